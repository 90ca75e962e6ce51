#include "support/HostileXml.h"

#include <utility>

namespace zorvi::test
{
namespace
{
juce::String repeated (const char* pattern, int levels)
{
    return juce::String::repeatedString (pattern, levels);
}

juce::String noDocumentType (int) { return {}; }
} // namespace

const std::vector<HostileXmlFamily>& hostileXmlFamilies()
{
    static const std::vector<HostileXmlFamily> families {
        { "a stray double quote after an unquoted value",
          [] (int n) { return "<X y=z\"" + repeated ("<a>", n) + "\"/>"; }, noDocumentType },
        { "a bare quote in a tag",
          [] (int n) { return "<X \"" + repeated ("<a>", n) + "\"/>"; }, noDocumentType },
        { "a single-quoted value holding the tags",
          [] (int n) { return "<X y='" + repeated ("<a>", n) + "'/>"; }, noDocumentType },
        { "a stray single quote after an unquoted value",
          [] (int n) { return "<X y=z'" + repeated ("<a>", n) + "'/>"; }, noDocumentType },
        { "a blank after the opening bracket",
          [] (int n) { return repeated ("< a>", n); }, noDocumentType },
        { "a tag left open",
          [] (int n) { return "<X" + repeated ("<a>", n); }, noDocumentType },
        { "a bracket inside values",
          [] (int n) { return repeated ("<a v=\"<\">", n) + repeated ("</a>", n); }, noDocumentType },
        { "a tag with no name",
          [] (int n) { return repeated ("<>", n); }, noDocumentType },
        { "a name starting with a digit",
          [] (int n) { return repeated ("<1>", n) + repeated ("</1>", n); }, noDocumentType },
        { "an entity whose text nests",
          [] (int) { return juce::String ("&e;"); },
          [] (int n) { return "<!DOCTYPE R [<!ENTITY e \"" + repeated ("<a>", n) + "\">]>"; } },
        { "well-formed nesting",
          [] (int n) { return repeated ("<a>", n) + repeated ("</a>", n); }, noDocumentType },
    };
    return families;
}

juce::String withHostileMarkup (const juce::String& document, const HostileXmlFamily& family, int levels)
{
    const auto closing = document.lastIndexOf ("</");
    jassert (closing > 0);
    auto text = document.substring (0, closing) + family.inside (levels) + document.substring (closing);

    const auto declarationEnd = text.startsWith ("<?xml") ? text.indexOf ("?>") + 2 : 0;
    return text.substring (0, declarationEnd) + family.beforeRoot (levels) + text.substring (declarationEnd);
}

int elementDepthOf (const juce::XmlElement& root)
{
    int deepest = 0;
    std::vector<std::pair<const juce::XmlElement*, int>> pending { { &root, 1 } };
    while (! pending.empty())
    {
        const auto [element, depth] = pending.back();
        pending.pop_back();
        deepest = juce::jmax (deepest, depth);
        for (const auto* child : element->getChildIterator())
            if (! child->isTextElement())
                pending.push_back ({ child, depth + 1 });
    }
    return deepest;
}
} // namespace zorvi::test
