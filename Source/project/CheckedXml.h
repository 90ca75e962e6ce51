#pragma once

#include "project/ReadLimits.h"

#include <JuceHeader.h>

#include <atomic>
#include <limits>
#include <memory>
#include <vector>

// The one reader of XML text that comes from outside the process: project documents, plug-in and
// instrument states, presets, the recent-projects list, the settings files and the values stored in
// them. The framework's own parser recurses once per nesting level and follows a document type's
// entities (also to other files), so it never sees such text. This reader is expat, a streaming
// parser that keeps its own stack of open elements, building the framework's element tree with a
// stack of its own: no part of it recurses per level, and it stops at the first element deeper than
// its limit. A tree it returns is therefore never deeper than that limit, which is what keeps the
// framework's recursive tree code (destruction, comparison, writing) safe on it.
//
// What it accepts: well-formed XML 1.0 in UTF-8 (no other encoding, whatever a declaration says)
// without a document type, with names in ASCII. It reads everything the framework's writer produces
// back into the same tree: attribute order, whitespace-only text left out, a CDATA section as a
// text element of its own (a reference inside it is text), and the character references the writer
// makes for characters XML 1.0 cannot carry (most control characters, lone surrogates) read back as
// those characters. It reads a text in memory in pieces, and a token that does not end in one
// (a long value, say) about twice, however long. Pure functions of their input; any thread.
//
// The binary form of the framework's plug-in and instrument states is read and written by
// BinaryXml.h, on this reader.
namespace zorvi::project
{
/** The deepest element nesting any XML of the program needs (the root counts as level 1), with room
    to spare. */
constexpr int maxXmlNestingDepth = 16;

/** The most distinct attribute names one document may use, and the most distinct element names:
    three times what the program's widest documents use (an old project stores every point of its
    samples' overviews as an attribute of its own, about ten thousand names). Every name goes into
    the framework's pool of names, shared by the whole process, which takes time in proportion to its
    size for each new one (200,000 element names of their own took 3.3 s). */
constexpr int maxXmlAttributeNames = 32768;

/** The size limit of "project.xml" and of the program's own XML files. */
constexpr juce::int64 maxProjectXmlBytes = 64 * 1024 * 1024;

/** Why parseCheckedXml gave no tree. */
enum class XmlRefusal
{
    /** It gave one. */
    none,
    /** The text is not well-formed XML 1.0 in UTF-8 (another encoding, a zero byte), holds a
        document type or an entity declaration, has a name that is not ASCII (which the framework's
        parser refuses as well), or has no root element; or a file could not be read. */
    malformed,
    /** The text passes a bound: an element deeper than the caller's depth, more than
        maxXmlAttributeNames attribute or element names (or attributes on one element: the reader
        stops at its start tag before it reads them all), more elements or tree bytes than the
        caller allows, or a file larger than its limit. */
    overLimits,
    /** Memory ran out while it was read. */
    outOfMemory
};

/** A child of the root that a reader uses: its tag (letter case ignored), and the shape it is cut
    down to after the read (cutToShape), or null when it is used whole. */
struct BuiltRootChild
{
    const char* tag;
    const ElementShape* shape = nullptr;
};

/** What one text may build. The reader counts the tree as it builds it and stops at the first
    element past a bound, so a tree it returns never holds more than the caller allows. */
struct XmlReadLimits
{
    /** The deepest element nesting (the root is level 1); at least 1. */
    int maximumDepth = maxXmlNestingDepth;
    /** The most elements, text elements included. */
    size_t maximumElements = std::numeric_limits<size_t>::max();
    /** The most bytes of memory the tree may take: its elements, attributes, names and texts as the
        framework keeps them, including the allocator's own bytes for each. */
    size_t maximumTreeBytes = std::numeric_limits<size_t>::max();

    /** The same two bounds for each child element of the root with everything inside it (an entry
        of a list the program keeps, such as one preset). A child that passes either is left out of
        the tree, the rest of it unbuilt, and the text read on: the document is not refused for it
        (the count of children left out goes to the caller). Text directly under the root belongs
        to no child. */
    size_t maximumElementsPerRootChild = std::numeric_limits<size_t>::max();
    size_t maximumTreeBytesPerRootChild = std::numeric_limits<size_t>::max();

    /** When given, only the root's children that it names are built: each whole, or, with a shape,
        only what cutToShape to that shape keeps of it (the attributes it names, each built no
        further than its limit or not at all when its shape drops it, the children it keeps and the
        text it keeps). Everything else is read and counted against the bounds above as if it were
        built, so exactly the same texts are refused; the root's own attributes are built, its own
        text (CDATA sections included) is not. For a reader that uses only some of the root's
        children: its tree takes no more memory than it keeps, however much the text holds beside
        it. */
    const std::vector<BuiltRootChild>* builtRootChildren = nullptr;

    /** When given, the tree is built to this shape and nothing more (in place of
        builtRootChildren): what cutToShape to it keeps of the whole tree, the root's own attributes
        included, and nothing else, counted as above. What is not built is not copied either: a
        text (a CDATA section, say) nothing keeps takes no memory, however long. For a reader that
        uses only what its shape names (a project's open): the tree and the read take no more memory
        than that, whatever the text holds. */
    const ElementShape* documentShape = nullptr;

    /** When given and set (from another thread), the read stops soon and gives no tree: for a read
        on a thread of its own that is no longer wanted. */
    const std::atomic<bool>* abandon = nullptr;
};

/** The element tree of the text, or nullptr when the text is refused (the reason, when asked for,
    goes to `refusal`). See XmlRefusal for what is refused. `rootChildrenLeftOut`, when given, gets
    how many children of the root were left out for passing their own bounds. */
std::unique_ptr<juce::XmlElement> parseCheckedXml (const void* utf8, size_t numBytes, const XmlReadLimits& limits,
                                                   XmlRefusal* refusal = nullptr, size_t* rootChildrenLeftOut = nullptr);

/** The same for bytes the reader may let go of as soon as it has what it reads instead (a copy of
    them with the references it escapes rewritten): a document is then not held twice. */
std::unique_ptr<juce::XmlElement> parseCheckedXml (juce::MemoryBlock&& utf8, const XmlReadLimits& limits, XmlRefusal* refusal = nullptr);

/** The same within `maximumDepth` levels and no other bound of the caller's. */
std::unique_ptr<juce::XmlElement> parseCheckedXml (const juce::String& text, int maximumDepth = maxXmlNestingDepth);

/** The same for UTF-8 bytes (nothing is read beyond `numBytes`; a zero byte is refused). */
std::unique_ptr<juce::XmlElement> parseCheckedXml (const void* utf8, size_t numBytes, int maximumDepth = maxXmlNestingDepth);

/** Reads at most maxBytes of a file as UTF-8 and parses it with parseCheckedXml within
    `maximumDepth` levels; nullptr when the file is missing, no regular file (a named pipe, a device:
    never read nor waited on; OwnFileRead.h), larger, not valid UTF-8 or refused (the
    reason, when asked for, goes to `refusal`: overLimits for a file larger than maxBytes or nested
    deeper, outOfMemory when its bytes or its tree do not fit in memory). */
std::unique_ptr<juce::XmlElement> readCheckedXmlFile (const juce::File& file, juce::int64 maxBytes, XmlRefusal* refusal = nullptr,
                                                      int maximumDepth = maxXmlNestingDepth);
/** The same within the caller's limits. */
std::unique_ptr<juce::XmlElement> readCheckedXmlFile (const juce::File& file, juce::int64 maxBytes, const XmlReadLimits& limits,
                                                      XmlRefusal* refusal = nullptr);

/** Whether the framework's one-line writer (TextFormat::singleLine) can write the tree. It writes an
    element that follows text as if it were indented, and then writes the missing line end of the
    one-line form: a null text, which ends the program. So an element after text must have no
    children and at most one attribute (a line is wrapped, with a line end, before a later
    attribute). Every other writer of the program takes every tree the reader accepts. Without
    recursion: the tree may come from outside. */
bool canBeWrittenOnOneLine (const juce::XmlElement& root);

/** The first child whose tag equals `tag` ignoring letter case, as every reader of the program's
    XML files finds an element; nullptr when there is none. */
const juce::XmlElement* findChildIgnoringCase (const juce::XmlElement& parent, juce::StringRef tag);
/** The same in an element the caller may change. */
juce::XmlElement* findChildIgnoringCase (juce::XmlElement& parent, juce::StringRef tag);
} // namespace zorvi::project
