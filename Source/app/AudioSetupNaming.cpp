/*
 * Keeps the export naming template and its layout in the user-preferences file: saving replaces
 * only blank text, while loading trims and turns the older default into the current one.
 */
#include "app/AudioSetupNaming.h"

#include "export/ExportNaming.h"
#include "ui/toolkit/UiPreferences.h"

namespace zorvi::standalone
{
namespace
{
constexpr const char* templateKey = "exportNamingTemplate";
constexpr const char* layoutKey = "exportNamingLayoutV1";
constexpr const char* legacyTemplate = "{instrument}_{slot_name}_V{velocity:02}_RR{rr:02}";
} // namespace

juce::String loadSavedExportNamingTemplate()
{
    // Stays empty if the callback never runs, which then yields the default below.
    juce::String stored;
    zorvi::ui::readUiPreferences ([&stored] (juce::PropertiesFile& file) {
        stored = file.getValue (templateKey, zorvi::exporting::defaultExportNamingTemplate).trim();
    });
    // The file keeps the older default; only the returned value changes.
    if (stored.isEmpty() || stored == legacyTemplate)
        return zorvi::exporting::defaultExportNamingTemplate;
    return stored;
}

juce::String loadSavedExportNamingLayout()
{
    juce::String stored;
    zorvi::ui::readUiPreferences ([&stored] (juce::PropertiesFile& file) { stored = file.getValue (layoutKey).trim(); });
    return stored;
}

void saveExportNamingTemplate (const juce::String& namingTemplate, const juce::String& layoutXml)
{
    zorvi::ui::updateUiPreferences ([&] (juce::PropertiesFile& file) {
        // Trimming only tests for blankness: " {rr:02} " is stored with its spaces.
        file.setValue (templateKey, namingTemplate.trim().isNotEmpty() ? namingTemplate
                                                                       : juce::String (zorvi::exporting::defaultExportNamingTemplate));
        // Removing the key keeps an earlier layout from staying beside a new template.
        if (layoutXml.trim().isNotEmpty())
            file.setValue (layoutKey, layoutXml);
        else
            file.removeValue (layoutKey);
    });
}
} // namespace zorvi::standalone
