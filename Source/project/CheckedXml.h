#pragma once

#include <JuceHeader.h>

#include <memory>

// XML text from outside (a project document, a presets file, a stored naming layout) is scanned
// before the framework's parser sees it: the parser recurses once per nesting level, so a deeply
// nested text can exhaust the stack, and it follows a document type's entities, also to other
// files. Pure functions of their input; any thread.
namespace zorvi::project
{
/** Whether the XML parser may safely see the text: no element nested deeper than `maximumDepth`,
    and no "<!" construct other than comments and CDATA sections (so no document type and no entity
    declaration). One pass over the UTF-8 bytes (every markup character is ASCII, and no multi-byte
    sequence holds an ASCII byte). Text the parser will reject anyway (unterminated tags, stray
    closing tags) passes: it cannot make the parser recurse deeply. */
bool isShallowMarkup (const juce::String& text, int maximumDepth) noexcept;

/** The deepest element nesting any XML file of the program needs, with room to spare. */
constexpr int maxXmlNestingDepth = 16;

/** The size limit of "project.xml" and of the program's own XML files. */
constexpr juce::int64 maxProjectXmlBytes = 64 * 1024 * 1024;

/** Parses text that came from outside: nullptr when isShallowMarkup refuses it (depth
    maxXmlNestingDepth) or it has no parsable root. */
std::unique_ptr<juce::XmlElement> parseCheckedXml (const juce::String& text);

/** Reads at most maxBytes of a file as UTF-8 and parses it with parseCheckedXml; nullptr when the
    file is missing, larger, not valid UTF-8 or refused. */
std::unique_ptr<juce::XmlElement> readCheckedXmlFile (const juce::File& file, juce::int64 maxBytes);

/** The first child whose tag equals `tag` ignoring letter case, as every reader of the program's
    XML files finds an element; nullptr when there is none. */
const juce::XmlElement* findChildIgnoringCase (const juce::XmlElement& parent, juce::StringRef tag);
} // namespace zorvi::project
