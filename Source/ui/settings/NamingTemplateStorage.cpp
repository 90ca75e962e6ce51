/*
 * Keeps the export file-name template and its chip layout in the UI preferences, and converts the
 * layout between XML text and a list of chips. Loading and saving treat the layout as plain text;
 * only the reader parses it, and it compares the chips with the template its caller passes in.
 * That comparison is exact, so a template that was trimmed or cut on the way through storage no
 * longer matches a layout spelling the longer text.
 */
#include "ui/settings/NamingTemplateStorage.h"
#include "export/ExportNaming.h"
#include "project/CheckedXml.h"
#include "project/ReadLimits.h"
#include "ui/toolkit/UiPreferences.h"

namespace zorvi::ui
{
namespace
{
const char* const templateKey = "exportNamingTemplate";
const char* const layoutKey = "exportNamingLayoutV1";

// The layout's own depth: NAMING_LAYOUT and its ITEM children.
constexpr int maximumLayoutDepth = 2;

// The longest layout text kept (the open of a project keeps no longer one either).
constexpr int maximumLayoutLength = zorvi::project::maxNamingLayoutLength;

// The template as it is kept: a file name is cut to maxNameLength characters, and so is the
// template that makes it.
juce::String keptTemplate (const juce::String& namingTemplate)
{
    return zorvi::project::limitNameLength (namingTemplate);
}

} // namespace

juce::String loadSavedExportNamingTemplate()
{
    // Starts as the default, so the result is still usable if the callback never runs.
    juce::String stored (exporting::defaultExportNamingTemplate);
    readUiPreferences ([&stored] (juce::PropertySet& properties)
    {
        stored = properties.getValue (templateKey, exporting::defaultExportNamingTemplate);
    });

    // Trimming follows the cut because the cut may fall just after a space and leave it at the
    // end.
    stored = keptTemplate (stored).trim();
    if (stored == legacyExportNamingTemplate || stored.isEmpty())
        return exporting::defaultExportNamingTemplate;
    return stored;
}

juce::String loadSavedExportNamingLayout()
{
    juce::String stored;
    readUiPreferences ([&stored] (juce::PropertySet& properties) { stored = properties.getValue (layoutKey, {}); });
    return stored.trim();
}

void saveExportNamingTemplate (const juce::String& namingTemplate, const juce::String& layoutXml)
{
    const auto kept = keptTemplate (namingTemplate);
    const bool usableTemplate = kept.trim().isNotEmpty();
    // The length counts surrounding whitespace here, while readNamingLayout measures the trimmed
    // text.
    const bool usableLayout = layoutXml.trim().isNotEmpty() && layoutXml.length() <= maximumLayoutLength;

    updateUiPreferences ([&] (juce::PropertySet& properties)
    {
        properties.setValue (templateKey, usableTemplate ? kept : juce::String (exporting::defaultExportNamingTemplate));
        // Removing the key keeps a layout saved for an earlier template from outliving it.
        if (usableLayout)
            properties.setValue (layoutKey, layoutXml);
        else
            properties.removeValue (layoutKey);
    });
}

std::vector<NamingLayoutItem> readNamingLayout (const juce::String& layoutXml, const juce::String& namingTemplate)
{
    const auto text = layoutXml.trim();
    if (text.isEmpty() || text.length() > maximumLayoutLength)
        return {};

    const auto root = zorvi::project::parseCheckedXml (text, maximumLayoutDepth);
    // A missing version attribute reads as 0 and is rejected like any other unknown version.
    if (root == nullptr || ! root->getTagName().equalsIgnoreCase ("NAMING_LAYOUT") || root->getIntAttribute ("version", 0) != 1)
        return {};

    std::vector<NamingLayoutItem> items;
    juce::String concatenation;
    for (auto* child : root->getChildIterator())
    {
        if (! child->getTagName().equalsIgnoreCase ("ITEM"))
            continue;
        const auto raw = child->getStringAttribute ("raw");
        if (raw.isEmpty())
            continue;
        items.push_back ({ raw, child->getBoolAttribute ("token", false) });
        concatenation += raw;
        // Chips are never empty: once they spell more than the template, no later one mends it.
        if (concatenation.length() > namingTemplate.length())
            return {};
    }

    // The check in the loop only catches too much text. Chips "{rr}" and "_" against the template
    // "{rr}_A" pass it with 5 of 6 characters and are rejected here.
    if (items.empty() || concatenation != namingTemplate)
        return {};
    return items;
}

juce::String writeNamingLayout (const std::vector<NamingLayoutItem>& items)
{
    juce::XmlElement root ("NAMING_LAYOUT");
    root.setAttribute ("version", "1");
    for (const auto& item : items)
    {
        auto* child = root.createNewChildElement ("ITEM");
        child->setAttribute ("raw", item.raw);
        // Written as 1 or 0, which getBoolAttribute reads back as true or false.
        child->setAttribute ("token", item.token ? 1 : 0);
    }
    return root.toString (juce::XmlElement::TextFormat().singleLine());
}
} // namespace zorvi::ui
