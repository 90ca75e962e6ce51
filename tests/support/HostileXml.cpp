/*
 * Builds malformed, damaged or over-deep XML and measures the depth of a parsed tree. Two tables
 * of plain functions do the work: the families make text for a given number of levels, which
 * withHostileMarkup splices into a document, and the refused forms turn a written file's bytes
 * into a spoilt copy. Most insertions go right before the last "</", so the input has to end with
 * its root's closing tag. No text is parsed here; elementDepthOf takes a tree its caller already
 * has.
 */
#include "support/HostileXml.h"

#include "project/CheckedXml.h"
#include "project/ReadLimits.h"

#include <utility>

namespace zorvi::test
{
namespace
{
juce::String repeated (const char* pattern, int levels)
{
    return juce::String::repeatedString (pattern, levels);
}

// Stands in for beforeRoot where a family has no document type, so that withHostileMarkup can call
// the pointer without a null check.
juce::String noDocumentType (int) { return {}; }

/** The bytes with `inserted` put before the root's closing tag. */
juce::MemoryBlock insertedBeforeClosingTag (const juce::MemoryBlock& written, const juce::MemoryBlock& inserted)
{
    // The text serves only to find the place. Its index counts characters while the block counts
    // bytes, so the part before the tag is measured again in UTF-8: with one two-byte letter ahead
    // of it, a tag at character 40 starts at byte 41. Joining bytes instead of strings also keeps
    // an inserted zero byte, which would end a juce::String.
    const auto text = written.toString();
    const auto closing = text.lastIndexOf ("</");
    jassert (closing > 0);
    const auto at = (size_t) text.substring (0, closing).getNumBytesAsUTF8();
    juce::MemoryBlock result (written.getData(), at);
    result.append (inserted.getData(), inserted.getSize());
    result.append (static_cast<const char*> (written.getData()) + at, written.getSize() - at);
    return result;
}
} // namespace

const std::vector<HostileXmlFamily>& hostileXmlFamilies()
{
    // With n = 2 the first family gives <X y=z"<a><a>"/>. The entity family splits its work:
    // `inside` is a bare reference that ignores n, and the nesting sits in the entity declared by
    // `beforeRoot`, so both results must reach the same document.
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
    // Searched in the document before the family's text goes in, since several families bring
    // closing tags of their own.
    const auto closing = document.lastIndexOf ("</");
    jassert (closing > 0);
    auto text = document.substring (0, closing) + family.inside (levels) + document.substring (closing);

    // An XML declaration must be the very first thing in a document, so the document type goes
    // after its "?>" (hence the + 2). Without a declaration the offset is 0 and the document type
    // comes first.
    const auto declarationEnd = text.startsWith ("<?xml") ? text.indexOf ("?>") + 2 : 0;
    return text.substring (0, declarationEnd) + family.beforeRoot (levels) + text.substring (declarationEnd);
}

const std::vector<RefusedFileForm>& refusedFileForms()
{
    static const std::vector<RefusedFileForm> forms {
        { "a zero byte",
          [] (const juce::MemoryBlock& written) { return insertedBeforeClosingTag (written, juce::MemoryBlock (1, true)); } },
        { "one level deeper than its reader takes",
          [] (const juce::MemoryBlock& written) {
              // Below the root, so the deepest element is one level past the deepest reader's limit
              // (the settings files' deeper one included).
              const auto levels = juce::jmax (zorvi::project::maxXmlNestingDepth, zorvi::project::maxSettingsFileDepth);
              // The root is level 1, so `levels` nested elements inside it end at levels + 1: were
              // the larger limit 3, the innermost <a> would be at level 4.
              const auto nesting = juce::String::repeatedString ("<a>", levels) + juce::String::repeatedString ("</a>", levels);
              return insertedBeforeClosingTag (written, juce::MemoryBlock (nesting.toRawUTF8(), nesting.getNumBytesAsUTF8()));
          } },
        { "truncated", [] (const juce::MemoryBlock& written) { return juce::MemoryBlock (written.getData(), written.getSize() / 2); } },
        { "not XML",
          [] (const juce::MemoryBlock&) {
              // The written bytes are ignored. The literal's own terminating zero is left off by
              // the - 1, which keeps this form distinct from the zero byte one.
              const char bytes[] = "PK\x03\x04 not a settings file \xff\xfe\n";
              return juce::MemoryBlock (bytes, sizeof (bytes) - 1);
          } },
        { "another root",
          [] (const juce::MemoryBlock& written) {
              // The same document under a root of another name: another file of the program's
              // copied in its place reads so.
              const auto text = written.toString();
              const auto declarationEnd = text.startsWith ("<?xml") ? text.indexOf ("?>") + 2 : 0;
              // Starting after the declaration skips its "<". The next one is taken for the
              // root's, so no comment or document type may stand between the two.
              const auto open = text.indexOf (declarationEnd, "<");
              const auto openNameEnd = text.indexOfAnyOf (" />\r\n\t", open + 1);
              const auto close = text.lastIndexOf ("</");
              const auto closeNameEnd = text.indexOf (close, ">");
              jassert (open >= 0 && openNameEnd > open && close > openNameEnd && closeNameEnd > close);
              // Both tags get the new name and everything between them is kept, so the result is
              // still well formed: <A b="1"><c/></A> becomes <ANOTHER_ROOT
              // b="1"><c/></ANOTHER_ROOT>.
              const auto renamed = text.substring (0, open + 1) + "ANOTHER_ROOT" + text.substring (openNameEnd, close + 2) + "ANOTHER_ROOT"
                                 + text.substring (closeNameEnd);
              return juce::MemoryBlock (renamed.toRawUTF8(), renamed.getNumBytesAsUTF8());
          } },
    };
    return forms;
}

int elementDepthOf (const juce::XmlElement& root)
{
    int deepest = 0;
    // A stack on the heap takes the place of recursion, so a very deep tree cannot exhaust the
    // call stack. Each entry carries its own depth, which makes the order of visits irrelevant.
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
