#pragma once

#include <JuceHeader.h>

#include <functional>

// Stand-ins for what the export editor will provide, under the names it will have. They go when
// it lands; the window calls nothing else of it.
namespace zorvi::ui::seam
{
/** SEAM (export naming): the naming template and layout in the user preferences
    ("exportNamingTemplate", the default template when missing; "exportNamingLayoutV1", empty
    when missing), and their store (a blank template stores the default, a blank layout removes
    the key). Any thread. */
juce::String loadSavedExportNamingTemplate();
juce::String loadSavedExportNamingLayout();
void saveExportNamingTemplate (const juce::String& namingTemplate, const juce::String& layoutXml);

/** SEAM (export naming): the token chip editor, here a single line holding the template. Calls
    onChange with the template and an empty layout after every edit. Message thread. */
class TokenNamingEditorComponent : public juce::Component
{
public:
    TokenNamingEditorComponent (juce::String namingTemplate, juce::String layoutXml,
                                std::function<void (const juce::String& namingTemplate, const juce::String& layoutXml)> onChange);
    ~TokenNamingEditorComponent() override;

    /** The window's scale (at least 1): the text is plain 11 at that scale. */
    void setUiScale (float scale);
    void resized() override;

    juce::TextEditor& getTextEditor() noexcept { return editor; }

private:
    juce::TextEditor editor;
    float uiScale = 1.0f;
    std::function<void (const juce::String&, const juce::String&)> onChange;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TokenNamingEditorComponent)
};
} // namespace zorvi::ui::seam
