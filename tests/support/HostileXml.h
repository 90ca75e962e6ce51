#pragma once

#include <JuceHeader.h>

#include <vector>

// Malformed and over-deep markup for every reader of outside XML: each family is a way to make a
// parser that recurses once per element (the framework's) descend as far as the text goes, or a
// depth check that reads tags differently from its parser let such a text through.
namespace zorvi::test
{
struct HostileXmlFamily
{
    const char* name;
    /** The text that goes inside a document's root element, repeating its pattern `levels` times. */
    juce::String (*inside) (int levels);
    /** A document type that goes before the root element, or nothing. */
    juce::String (*beforeRoot) (int levels);
};

/** The families: a stray double quote, a bare quote, a single-quoted value holding the tags, a
    stray single quote, a blank after "<", a tag left open, "<" inside values, a tag with no name,
    a name no XML name may have, an entity whose text nests, and plain nesting. All but the
    single-quoted value and the nameless tag make the framework's parser descend once per level;
    those two are here for a depth check that would miscount them. */
const std::vector<HostileXmlFamily>& hostileXmlFamilies();

/** The levels every entry point is tested with. */
constexpr int hostileXmlLevels = 100000;

/** The document (ending with its root's closing tag, as the framework's writer writes it, optionally
    followed by line ends) with the family's text put before that closing tag and its document type
    after the XML declaration. */
juce::String withHostileMarkup (const juce::String& document, const HostileXmlFamily& family, int levels = hostileXmlLevels);

/** The deepest element nesting of a tree, the root being level 1 (text elements not counted),
    found without recursion. */
int elementDepthOf (const juce::XmlElement& root);

/** A way an XML file the program wrote comes to be refused whole by its reader, made from the
    file's bytes. */
struct RefusedFileForm
{
    const char* name;
    juce::MemoryBlock (*from) (const juce::MemoryBlock& written);
};

/** One zero byte before the root's closing tag, one element level over the deepest reader's limit, the
    file cut in half, bytes that are no XML at all, and the document under a root of another name. */
const std::vector<RefusedFileForm>& refusedFileForms();
} // namespace zorvi::test
