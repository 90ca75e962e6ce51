#pragma once
#include "PeerInput.h"
#include "UiTestSupport.h"
#include "ui/settings/MinimalAudioSettingsLookAndFeel.h"
#include "ui/settings/NamingTemplateStorage.h"
#include "ui/settings/TokenNamingEditorComponent.h"

#include <memory>
#include <utility>
#include <vector>

namespace zorvi::ui::testing
{
// A desktop window that hosts the chip editor the way the settings window does: the editor at
// (8, 8, 366, 227) times the window scale, its `uiScale` the scale (never below 1), the custom-text
// field in a plain font of 11 x uiScale, a change callback that saves both values at once, and the
// window's look-and-feel drawing the field and buttons.
// Every change is also recorded, in order.
class TokenNamingTestHost : public juce::Component
{
public:
    TokenNamingTestHost (const juce::String& namingTemplate, const juce::String& layoutXml, float scale = 1.0f)
        : windowScale (scale)
    {
        editor = std::make_unique<TokenNamingEditorComponent> (namingTemplate, layoutXml,
                                                               [this] (const juce::String& t, const juce::String& layout)
                                                               {
                                                                   changes.emplace_back (t, layout);
                                                                   saveExportNamingTemplate (t, layout);
                                                               });
        editor->getProperties().set ("settingsHelpText", "Drag tokens to build filenames. Reorder or remove tokens; "
                                                         "double-click custom text to edit. Preview shows the result.");
        setLookAndFeel (&lookAndFeel);
        addAndMakeVisible (*editor);
        setSize (juce::roundToInt (382.0f * scale), juce::roundToInt (243.0f * scale));
        addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        setVisible (true);
    }

    ~TokenNamingTestHost() override
    {
        editor = nullptr;
        setLookAndFeel (nullptr);
    }

    void resized() override
    {
        const float s = juce::jmax (1.0f, windowScale);
        lookAndFeel.setUiScale (s, 11.0f * s);
        editor->uiScale = s;
        auto& field = editor->getCustomTextEditor();
        field.setFont (juce::Font (11.0f * s));
        field.applyFontToAllText (juce::Font (11.0f * s));
        editor->resized();
        editor->setBounds (juce::Rectangle<int> (8, 8, 366, 227) * windowScale);
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff151714)); }

    // An editor point in the window's (the peer's) coordinates.
    juce::Point<float> inWindow (juce::Point<float> editorPoint) const { return editorPoint + editor->getPosition().toFloat(); }

    juce::Point<float> paletteChip (const juce::String& raw) const
    {
        const auto available = editor->getAvailablePrototypes();
        for (size_t i = 0; i < available.size(); ++i)
            if (available[i].raw == raw)
                return inWindow (editor->getPaletteRects()[i].getCentre());
        ADD_FAILURE() << "palette does not offer " << raw;
        return {};
    }

    juce::Point<float> rowChip (int index) const { return inWindow (editor->getCurrentRects()[(size_t) index].getCentre()); }

    juce::StringArray raws() const
    {
        juce::StringArray list;
        for (const auto& item : editor->getItems())
            list.add (item.raw);
        return list;
    }

    // Runs animation steps until every chip stands at its place (the timer's work, without waiting).
    void settle()
    {
        for (int i = 0; i < 500 && editor->getCurrentRects() != editor->getTargetRects(); ++i)
            editor->timerCallback();
    }

    // Renders the window over opaque black, for pixel probes and screenshots.
    juce::Image render()
    {
        juce::Image image (juce::Image::RGB, getWidth(), getHeight(), true);
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        paintEntireComponent (g, true);
        return image;
    }

    float windowScale;
    MinimalAudioSettingsLookAndFeel lookAndFeel { 22.0f };
    std::unique_ptr<TokenNamingEditorComponent> editor;
    std::vector<std::pair<juce::String, juce::String>> changes;
    PeerInput input { *this };
};
} // namespace zorvi::ui::testing
