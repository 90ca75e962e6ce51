#pragma once

#include <JuceHeader.h>

#include <functional>

class ZorviQuendalAudioProcessor;

// Stand-ins for what the cell-processing engine and the export editor will provide, under the
// names they will have. Each goes when its owner lands; the window calls nothing else of theirs.
namespace zorvi::ui::seam
{
/** SEAM (cell processing): the part of the INFO waveform snapshot the settings window reads. */
struct InfoWaveformSnapshot
{
    bool valid = false;
    double sampleRate = 0.0;
    int appliedOffsetSamples = 0;
    int endSamples = 0;
};

/** SEAM (cell processing): the snapshot of a slot in the given cell; with a cell outside the
    matrix, in the first sample carrying the slot, searched from the highest velocity column down
    and, in a column, from the first round robin. Takes the samples mutex. Message thread. */
InfoWaveformSnapshot getInfoWaveformSnapshot (const ZorviQuendalAudioProcessor& processor, int slot, int column, int row);

/** SEAM (cell processing): whether the pending processing settings differ from the applied ones
    in a way re-processing would notice. Message thread. */
bool haveCurrentProcessingSettingsChanged (const ZorviQuendalAudioProcessor& processor);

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
