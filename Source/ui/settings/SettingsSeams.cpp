// Stand-ins for the export-naming services the settings window uses.

#include "ui/settings/SettingsSeams.h"

#include "export/ExportNaming.h"
#include "ui/toolkit/UiPreferences.h"

namespace zorvi::ui::seam
{
// Reads and writes the export naming template and its layout in the user preferences, and edits
// the template in a one-line field. The loaders fill a local string from inside the preferences
// callback, so a key that is missing or blank gives the default template or an empty layout. The
// field passes each edit to its callback and stores nothing itself.
juce::String loadSavedExportNamingTemplate()
{
    juce::String stored;
    readUiPreferences ([&stored] (juce::PropertiesFile& properties) { stored = properties.getValue ("exportNamingTemplate").trim(); });
    return stored.isNotEmpty() ? stored : juce::String (zorvi::exporting::defaultExportNamingTemplate);
}

juce::String loadSavedExportNamingLayout()
{
    juce::String stored;
    readUiPreferences ([&stored] (juce::PropertiesFile& properties) { stored = properties.getValue ("exportNamingLayoutV1").trim(); });
    return stored;
}

void saveExportNamingTemplate (const juce::String& namingTemplate, const juce::String& layoutXml)
{
    updateUiPreferences ([&] (juce::PropertiesFile& properties)
    {
        // The trimmed copy only decides whether the template is blank. The text is stored as
        // typed, so " A " keeps its spaces in the file and loads as "A".
        const auto trimmed = namingTemplate.trim();
        properties.setValue ("exportNamingTemplate", trimmed.isNotEmpty() ? namingTemplate
                                                                           : juce::String (zorvi::exporting::defaultExportNamingTemplate));
        if (layoutXml.trim().isEmpty())
            properties.removeValue ("exportNamingLayoutV1");
        else
            properties.setValue ("exportNamingLayoutV1", layoutXml);
    });
}

//==============================================================================
TokenNamingEditorComponent::TokenNamingEditorComponent (juce::String namingTemplate, juce::String,
                                                        std::function<void (const juce::String&, const juce::String&)> changed)
    : onChange (std::move (changed))
{
    // Filled without a change message, so showing the saved template does not count as an edit.
    editor.setText (namingTemplate.trim().isNotEmpty() ? namingTemplate : juce::String (zorvi::exporting::defaultExportNamingTemplate), false);
    editor.onTextChange = [this]
    {
        if (onChange)
            onChange (editor.getText(), {});
    };
    addAndMakeVisible (editor);
}

TokenNamingEditorComponent::~TokenNamingEditorComponent() = default;

void TokenNamingEditorComponent::setUiScale (float scale)
{
    // The height in resized() depends on this scale, hence the direct call below even when the
    // bounds stay the same.
    uiScale = juce::jmax (scale, 1.0f);
    editor.applyFontToAllText (juce::Font (11.0f * uiScale));
    resized();
}

void TokenNamingEditorComponent::resized()
{
    // At scale 1.5 the field is 36 pixels high, or the full height of a lower component.
    editor.setBounds (getLocalBounds().withHeight (juce::jmin (getHeight(), juce::roundToInt (24.0f * uiScale))));
}
} // namespace zorvi::ui::seam
