#include "ui/settings/NamingTemplateStorage.h"
#include "export/ExportNaming.h"
#include "ui/toolkit/UiPreferences.h"

#include <cstring>

namespace zorvi::ui
{
namespace
{
const char* const templateKey = "exportNamingTemplate";
const char* const layoutKey = "exportNamingLayoutV1";

// The layout's own depth: NAMING_LAYOUT and its ITEM children.
constexpr int maximumLayoutDepth = 2;
// A template is no markup, but the preferences file stores any value that parses as XML as an
// element (parsing it on every save): far more than any name needs, far less than exhausts a stack.
constexpr int maximumTemplateMarkupDepth = 64;

bool startsAt (const char* text, size_t length, size_t position, const char* prefix) noexcept
{
    const auto prefixLength = std::strlen (prefix);
    return position + prefixLength <= length && std::memcmp (text + position, prefix, prefixLength) == 0;
}

// Position just past the first `terminator` at or after `from`, or `length` when there is none.
size_t skipPast (const char* text, size_t length, size_t from, const char* terminator) noexcept
{
    const auto terminatorLength = std::strlen (terminator);
    for (size_t i = from; i + terminatorLength <= length; ++i)
        if (std::memcmp (text + i, terminator, terminatorLength) == 0)
            return i + terminatorLength;
    return length;
}

// Whether the XML parser may safely see the text: no element nested deeper than the layout format
// allows, and no declaration other than comments and CDATA sections. One pass over the UTF-8 bytes
// (every markup character is ASCII, and no multi-byte sequence holds an ASCII byte). Text the parser
// will reject anyway (unterminated tags, stray closing tags) passes: it cannot recurse deeply.
bool isShallowMarkup (const juce::String& text, int maximumDepth) noexcept
{
    const char* bytes = text.toRawUTF8();
    const size_t length = std::strlen (bytes);
    int depth = 0;

    for (size_t i = 0; i < length;)
    {
        if (bytes[i] != '<')
        {
            ++i;
            continue;
        }
        if (startsAt (bytes, length, i, "<?"))
        {
            i = skipPast (bytes, length, i + 2, "?>");
            continue;
        }
        if (startsAt (bytes, length, i, "<!--"))
        {
            i = skipPast (bytes, length, i + 4, "-->");
            continue;
        }
        if (startsAt (bytes, length, i, "<![CDATA["))
        {
            i = skipPast (bytes, length, i + 9, "]]>");
            continue;
        }
        if (startsAt (bytes, length, i, "<!"))
            return false; // a document type declaration: its entities would be expanded recursively
        if (startsAt (bytes, length, i, "</"))
        {
            depth = juce::jmax (0, depth - 1);
            i = skipPast (bytes, length, i + 2, ">");
            continue;
        }

        // An opening tag: find its end outside quoted attribute values.
        char quote = 0;
        size_t j = i + 1;
        for (; j < length; ++j)
        {
            const char c = bytes[j];
            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
            {
                quote = c;
            }
            else if (c == '>')
            {
                break;
            }
        }
        const bool selfClosing = j < length && j > i + 1 && bytes[j - 1] == '/';
        if (depth + 1 > maximumDepth)
            return false;
        if (! selfClosing)
            ++depth;
        i = j + 1;
    }
    return true;
}
} // namespace

juce::String loadSavedExportNamingTemplate()
{
    juce::String stored (exporting::defaultExportNamingTemplate);
    readUiPreferences ([&stored] (juce::PropertiesFile& properties)
    {
        stored = properties.getValue (templateKey, exporting::defaultExportNamingTemplate);
    });

    stored = stored.trim();
    if (stored == legacyExportNamingTemplate || stored.isEmpty())
        return exporting::defaultExportNamingTemplate;
    return stored;
}

juce::String loadSavedExportNamingLayout()
{
    juce::String stored;
    readUiPreferences ([&stored] (juce::PropertiesFile& properties) { stored = properties.getValue (layoutKey, {}); });
    return stored.trim();
}

void saveExportNamingTemplate (const juce::String& namingTemplate, const juce::String& layoutXml)
{
    // The preferences file hands every value that parses as XML to the XML parser, which recurses
    // once per level: a deeply nested text (a hostile project's audio setup writes both values) is
    // treated like a blank one instead of crashing the save.
    const bool usableTemplate = namingTemplate.trim().isNotEmpty() && isShallowMarkup (namingTemplate, maximumTemplateMarkupDepth);
    const bool usableLayout = layoutXml.trim().isNotEmpty() && isShallowMarkup (layoutXml, maximumLayoutDepth);

    updateUiPreferences ([&] (juce::PropertiesFile& properties)
    {
        properties.setValue (templateKey, usableTemplate ? namingTemplate : juce::String (exporting::defaultExportNamingTemplate));
        if (usableLayout)
            properties.setValue (layoutKey, layoutXml);
        else
            properties.removeValue (layoutKey);
    });
}

std::vector<NamingLayoutItem> readNamingLayout (const juce::String& layoutXml, const juce::String& namingTemplate)
{
    const auto text = layoutXml.trim();
    if (text.isEmpty() || ! isShallowMarkup (text, maximumLayoutDepth))
        return {};

    const auto root = juce::XmlDocument::parse (text);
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
    }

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
        child->setAttribute ("token", item.token ? 1 : 0);
    }
    return root.toString (juce::XmlElement::TextFormat().singleLine());
}
} // namespace zorvi::ui
