#include "project/CheckedXml.h"
#include "project/OwnFileRead.h"
#include "project/XmlLists.h"

#include <expat.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zorvi::project
{
namespace
{
//==============================================================================
// The framework's writer turns every character outside printable ASCII into a numeric reference,
// also those XML 1.0 has no room for (control characters other than tab and the line ends, lone
// surrogates, U+FFFE and U+FFFF), which a strict parser refuses. Before parsing, each such
// reference becomes an escape marker (U+FDD0, a noncharacter reserved for a program's internal use)
// followed by the value moved into a private-use plane; every text the parser hands back has the
// pairs turned into the characters again. A marker already in the text is escaped the same way, so
// decoding is exact. The rewrite touches neither "<", ">", quotes nor "&" outside the references it
// replaces, so it changes no markup: the structure the parser sees is the text's own. It follows
// the text as the parser reads it: a reference inside a CDATA section is text, not a reference, and
// stays as it is (a marker there is still escaped, since the section's text is decoded as well);
// comments and processing instructions are left as they are, since nothing of them is kept.
constexpr juce::uint32 escapeMarker = 0xFDD0;
constexpr juce::uint32 escapedPlane = 0xF0000;
constexpr char escapeMarkerUtf8[] = "\xEF\xB7\x90";
/** A marker and the escaped value as UTF-8: three bytes, and four for a value of the plane. */
constexpr size_t escapedBytes = 7;

bool isUnrepresentableInXml (juce::uint32 c) noexcept
{
    return (c >= 1 && c < 0x20 && c != 0x9 && c != 0xA && c != 0xD)
        || (c >= 0xD800 && c <= 0xDFFF)
        || c == 0xFFFE || c == 0xFFFF;
}

/** Writes the marker and the escaped value (at most 0xFFFF) as UTF-8: escapedBytes bytes. */
char* writeEscaped (char* out, juce::uint32 c) noexcept
{
    const auto value = escapedPlane + c;
    std::memcpy (out, escapeMarkerUtf8, 3);
    out[3] = (char) (0xF0 | (value >> 18));
    out[4] = (char) (0x80 | ((value >> 12) & 0x3F));
    out[5] = (char) (0x80 | ((value >> 6) & 0x3F));
    out[6] = (char) (0x80 | (value & 0x3F));
    return out + escapedBytes;
}

struct CharacterReference
{
    juce::uint32 value = 0;
    size_t end = 0; // just past the ";"
};

/** The numeric character reference that starts with "&#" at `from`, in XML's forms ("&#" and
    decimal digits, or "&#x" and hex digits, then ";"); nothing when the text there is no such
    reference of at most eight significant digits. */
std::optional<CharacterReference> readCharacterReference (const char* text, size_t size, size_t from)
{
    size_t i = from + 2;
    const bool hex = i < size && text[i] == 'x';
    if (hex)
        ++i;
    const size_t digitsStart = i;
    while (i < size && text[i] == '0')
        ++i;

    juce::uint64 value = 0;
    int significantDigits = 0;
    for (; i < size && text[i] != ';'; ++i)
    {
        const auto c = text[i];
        const int digit = hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) c)
                              : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (digit < 0 || ++significantDigits > 8)
            return std::nullopt;
        value = value * (hex ? 16u : 10u) + (juce::uint64) digit;
    }
    if (i >= size || i == digitsStart || value > 0xFFFFFFFFu)
        return std::nullopt;
    return CharacterReference { (juce::uint32) value, i + 1 };
}

bool startsWith (const char* text, size_t size, size_t at, std::string_view prefix) noexcept
{
    return size - at >= prefix.size() && std::memcmp (text + at, prefix.data(), prefix.size()) == 0;
}

/** Where `what` starts at or after `from`, or `size` when it does not. */
size_t find (const char* text, size_t size, size_t from, std::string_view what) noexcept
{
    const auto* found = static_cast<const char*> (::memmem (text + from, size - from, what.data(), what.size()));
    return found == nullptr ? size : (size_t) (found - text);
}

bool isMarkerAt (const char* text, size_t size, size_t at) noexcept
{
    return startsWith (text, size, at, std::string_view (escapeMarkerUtf8, 3));
}

/** Hands `sink` the text in order: runs to keep as they are (keep) and characters to escape
    (escape). Only "&", "<" and a marker's first byte start anything to look at. */
template <typename Sink>
void rewriteUnrepresentable (const char* text, size_t size, Sink& sink)
{
    static constexpr auto interesting = [] {
        std::array<bool, 256> table {};
        table['&'] = table['<'] = table[0xEF] = true;
        return table;
    }();

    size_t kept = 0;
    const auto escapeAt = [&] (size_t start, size_t end, juce::uint32 value) {
        sink.keep (text + kept, start - kept);
        sink.escape (value);
        kept = end;
    };
    // The markers in [from, to), a CDATA section's text.
    const auto escapeMarkersIn = [&] (size_t from, size_t to) {
        for (auto at = find (text, to, from, std::string_view (escapeMarkerUtf8, 3)); at < to;
             at = find (text, to, at + 3, std::string_view (escapeMarkerUtf8, 3)))
            escapeAt (at, at + 3, escapeMarker);
    };

    size_t i = 0;
    while (i < size)
    {
        const auto c = (unsigned char) text[i];
        if (! interesting[c])
        {
            ++i;
        }
        else if (c == '&')
        {
            const auto reference = i + 1 < size && text[i + 1] == '#' ? readCharacterReference (text, size, i) : std::nullopt;
            if (reference && (isUnrepresentableInXml (reference->value) || reference->value == escapeMarker))
            {
                escapeAt (i, reference->end, reference->value);
                i = reference->end;
            }
            else
            {
                ++i;
            }
        }
        else if (c == 0xEF)
        {
            if (isMarkerAt (text, size, i))
            {
                escapeAt (i, i + 3, escapeMarker);
                i += 3;
            }
            else
            {
                ++i;
            }
        }
        else if (startsWith (text, size, i, "<![CDATA["))
        {
            const auto end = find (text, size, i + 9, "]]>");
            escapeMarkersIn (i + 9, end);
            i = std::min (size, end + 3);
        }
        else if (startsWith (text, size, i, "<!--"))
        {
            i = std::min (size, find (text, size, i + 4, "-->") + 3);
        }
        else if (startsWith (text, size, i, "<?"))
        {
            i = std::min (size, find (text, size, i + 2, "?>") + 2);
        }
        else
        {
            ++i;
        }
    }
    sink.keep (text + kept, size - kept);
}

/** How long the rewritten text is, and whether anything in it is escaped. */
struct RewriteSize
{
    size_t bytes = 0;
    bool escapes = false;

    void keep (const char*, size_t n) noexcept { bytes += n; }
    void escape (juce::uint32) noexcept
    {
        bytes += escapedBytes;
        escapes = true;
    }
};

/** Writes the rewritten text into a buffer of its size. */
struct RewriteInto
{
    char* out;

    void keep (const char* from, size_t n) noexcept
    {
        std::memcpy (out, from, n);
        out += n;
    }
    void escape (juce::uint32 value) noexcept { out = writeEscaped (out, value); }
};

/** A name, value or text the parser handed back (UTF-8), with escaped characters restored. */
juce::String decodeParsedText (const char* utf8, size_t size)
{
    if (size == 0)
        return {};
    if (::memmem (utf8, size, escapeMarkerUtf8, 3) == nullptr)
        return juce::String::fromUTF8 (utf8, (int) size);

    juce::MemoryOutputStream decoded (size);
    const auto* const end = utf8 + size;
    juce::CharPointer_UTF8 p (utf8);
    while (p.getAddress() < end)
    {
        auto c = p.getAndAdvance();
        if ((juce::uint32) c == escapeMarker && p.getAddress() < end)
        {
            const auto payload = (juce::uint32) *p;
            if (payload >= escapedPlane && payload <= escapedPlane + 0xFFFF)
            {
                ++p;
                c = (juce::juce_wchar) (payload - escapedPlane);
            }
        }
        decoded.appendUTF8Char (c);
    }
    return decoded.toUTF8();
}

/** Where the text's first `count` characters end (all of it when it has no more). */
size_t bytesOfFirstCharacters (const char* utf8, size_t size, size_t count) noexcept
{
    size_t counted = 0;
    for (size_t i = 0; i < size; ++i)
        if (((unsigned char) utf8[i] & 0xC0) != 0x80 && counted++ == count)
            return i;
    return size;
}

/** The first `maxChars` characters of such a text, decoded no further than they need: the same
    as the whole text decoded and cut to them. An escaped character takes two characters of the
    text (the marker and the value), so its first 2 * maxChars characters hold them all. */
juce::String decodeParsedPrefix (const char* utf8, size_t size, int maxChars, bool mayHoldEscapes)
{
    const auto count = (size_t) juce::jmax (0, maxChars);
    if (! mayHoldEscapes)
        return juce::String::fromUTF8 (utf8, (int) bytesOfFirstCharacters (utf8, size, count));
    return decodeParsedText (utf8, bytesOfFirstCharacters (utf8, size, 2 * count)).substring (0, maxChars);
}

/** Whether two ASCII names are equal ignoring letter case (every name the reader builds is ASCII). */
bool equalsIgnoringAsciiCase (std::string_view a, const char* b) noexcept
{
    const auto lower = [] (char c) { return c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c; };
    size_t i = 0;
    for (; i < a.size(); ++i)
        if (b[i] == 0 || lower (a[i]) != lower (b[i]))
            return false;
    return b[i] == 0;
}

//==============================================================================
// The tree's bytes as the reader counts them against a caller's bound: what the framework's tree
// holds on the heap, each block with the allocator's own bytes. A small block takes a word more,
// in 16-byte steps (at least 32); a large one, which the allocator may map on its own, whole pages
// and two words more.
constexpr size_t heapBytes (size_t size) noexcept
{
    constexpr size_t largeBlock = 128 * 1024, page = 4096;
    if (size >= largeBlock)
        return (size + 2 * sizeof (size_t) + page - 1) & ~(page - 1);
    return std::max<size_t> (32, (size + sizeof (size_t) + 15) & ~(size_t) 15);
}

/** A text of the framework: a reference count and its size (three words with the first
    character), then the UTF-8 bytes and a zero, in steps of four. */
constexpr size_t stringBytes (size_t utf8Bytes) noexcept
{
    return utf8Bytes == 0 ? 0 : heapBytes (3 * sizeof (size_t) - 1 + ((utf8Bytes + 1 + 3) & ~(size_t) 3));
}

constexpr size_t elementBytes = heapBytes (sizeof (juce::XmlElement));
/** An attribute: the link to the next one, its name and its value (a text of its own). */
constexpr size_t attributeBytes = heapBytes (3 * sizeof (void*));

//==============================================================================
/** Builds the element tree from the parser's events. Open elements are a stack of frames; the
    finished children of all of them wait on one stack, in blocks of a fixed size (a list that
    doubled would give back large blocks as it grows, which makes the allocator hand memory back to
    the system and take it again). An element gets its children when it closes (prepended in
    reverse, so each costs the same whatever their number). Nothing here recurses. Every element
    and text is counted before it is made, so the tree stops at the caller's bounds. */
class TreeBuilder
{
public:
    TreeBuilder (XML_Parser parserToUse, const XmlReadLimits& limitsToUse) : parser (parserToUse), limits (limitsToUse)
    {
        XML_SetUserData (parser, this);
        XML_SetElementHandler (parser, startElement, endElement);
        XML_SetCharacterDataHandler (parser, characterData);
        XML_SetCdataSectionHandler (parser, startCdata, endCdata);
        XML_SetProcessingInstructionHandler (parser, processingInstruction);
        XML_SetStartDoctypeDeclHandler (parser, startDoctype);
        XML_SetEntityDeclHandler (parser, entityDeclaration);
        XML_SetParamEntityParsing (parser, XML_PARAM_ENTITY_PARSING_NEVER);
    }

    /** The text the parser is handed, in pieces, from its start; it stays in place until the
        parse ends (but for the inside of a long start tag the parser holds whole, which nothing
        here reads: see readTree). A run of text the parser hands back as it stands in its input is kept as a view
        of this text until it is made an element, rather than copied. Only a text that holds
        escapes needs them restored in what the parser hands back. */
    void setSource (const char* begin, size_t size, bool holdsEscapes)
    {
        source = begin;
        sourceSize = size;
        textHasEscapes = holdsEscapes;
    }

    /** The root, once the whole text has been parsed without a refusal; otherwise nullptr and the
        reason. `parsed` tells whether the parser itself reached the end without an error. */
    std::unique_ptr<juce::XmlElement> takeRoot (bool parsed, XmlRefusal& why)
    {
        if (refusal != XmlRefusal::none)
            why = refusal;
        else if (! parsed)
            why = XML_GetErrorCode (parser) == XML_ERROR_NO_MEMORY ? XmlRefusal::outOfMemory : XmlRefusal::malformed;
        else if (root == nullptr)
            why = XmlRefusal::malformed;
        else
            return std::move (root);
        return nullptr;
    }

private:
    /** Keeps the text gathered so far in a copy of its own, to which more is added. */
    void holdPendingText()
    {
        if (pendingView.data() != nullptr)
            pendingText.assign (pendingView.data(), pendingView.size());
        pendingView = {};
    }

    static constexpr size_t none = std::numeric_limits<size_t>::max();

    struct OpenElement
    {
        /** Null for an element that is only read and counted, not built (nor anything inside it). */
        std::unique_ptr<juce::XmlElement> element;
        /** Where its children begin on the stack of waiting children. */
        size_t firstChild = 0;
        /** The shape it is built to (BuiltRootChild, documentShape), or null when it is built
            whole; and how many children of each of the shape's children it has built. */
        const ElementShape* shape = nullptr;
        std::vector<int> taken;
        /** Of a shape of keyed children (ElementShape::keyAttribute), where the last built child of
            each key of each such shape waits (none: no child yet; made with the first such child);
            how many of its waiting children have been left out since (each waits as null); and, for
            an element of such a shape, its key. */
        std::unique_ptr<std::vector<std::vector<size_t>>> lastOfKey;
        size_t leftOutWaiting = 0;
        int key = -1;
        /** The tag of its last child and the shape of its children that the tag has (none: no
            shape), so that a run of children of one tag finds it once. */
        const juce::Identifier* lastChildTag = nullptr;
        size_t lastChildShape = none;
    };

    /** Whether an element of the tag, inside the open ones, is built, and to which shape (null:
        whole). The root is built, to the caller's documentShape when there is one, and each element
        inside a built one, except where the caller named the root's children it builds
        (BuiltRootChild) and inside an element built to a shape: there only the children that
        cutToShape would keep, in document order (a child of a keyed shape is built, and left out
        again when a later one of the same key closes; one without a key is not, makeElement). */
    std::pair<bool, const ElementShape*> whatIsBuilt (std::string_view tag, const juce::Identifier* pooledTag)
    {
        if (open.empty())
            return { true, limits.documentShape };
        auto& parent = open.back();
        if (parent.element == nullptr)
            return { false, nullptr };
        if (open.size() == 1 && limits.builtRootChildren != nullptr && limits.documentShape == nullptr)
        {
            for (const auto& child : *limits.builtRootChildren)
                if (equalsIgnoringAsciiCase (tag, child.tag))
                    return { true, child.shape };
            return { false, nullptr };
        }
        if (parent.shape == nullptr)
            return { true, nullptr };
        const auto& shapes = parent.shape->children;
        if (pooledTag != parent.lastChildTag)
        {
            parent.lastChildTag = pooledTag;
            parent.lastChildShape = none;
            for (size_t s = 0; s < shapes.size() && parent.lastChildShape == none; ++s)
                if (shapes[s].tag == nullptr || equalsIgnoringAsciiCase (tag, shapes[s].tag))
                    parent.lastChildShape = s;
        }
        const auto s = parent.lastChildShape;
        if (s == none)
            return { false, nullptr };
        if (shapes[s].keyAttribute != nullptr)
            return { true, &shapes[s] };
        if (parent.taken[s] >= shapes[s].most)
            return { false, nullptr };
        ++parent.taken[s];
        return { true, &shapes[s] };
    }

    /** The shape's attribute of the name, or null when it names none (letter case counts). */
    const AttributeShape* attributeShape (const ElementShape& shape, std::string_view name)
    {
        auto& byName = shapeAttributes[&shape];
        if (byName.empty())
            for (const auto& attribute : shape.attributes)
                byName.emplace (std::string_view (attribute.name.toRawUTF8(), attribute.name.getNumBytesAsUTF8()), &attribute);
        const auto found = byName.find (name);
        return found == byName.end() ? nullptr : found->second;
    }

    static TreeBuilder& of (void* userData) { return *static_cast<TreeBuilder*> (userData); }

    void refuse (XmlRefusal why)
    {
        if (refusal == XmlRefusal::none)
            refusal = why;
        XML_StopParser (parser, XML_FALSE);
    }

    bool refused() const noexcept { return refusal != XmlRefusal::none; }

    /** Counts what one more element of `bytes` makes of the tree (`inRootChild`: it belongs to a
        child of the root, or is one); false when the caller's bounds do not allow it: the parse is
        refused, or the root child it belongs to is left out when that child passes its own bounds. */
    bool admit (size_t bytes, bool inRootChild)
    {
        if (inRootChild
            && (childElements >= limits.maximumElementsPerRootChild
                || bytes > limits.maximumTreeBytesPerRootChild - std::min (childBytes, limits.maximumTreeBytesPerRootChild)))
        {
            leaveOutRootChild();
            return false;
        }
        if (elements >= limits.maximumElements || bytes > limits.maximumTreeBytes - std::min (treeBytes, limits.maximumTreeBytes))
        {
            refuse (XmlRefusal::overLimits);
            return false;
        }
        ++elements;
        treeBytes += bytes;
        if (inRootChild)
        {
            ++childElements;
            childBytes += bytes;
        }
        return true;
    }

    /** Drops the root child being built, with everything of it built so far, and reads on without
        building anything until it ends: its open elements are counted down by their end tags. */
    void leaveOutRootChild()
    {
        skippedOpen = open.size() - 1;
        if (open.size() > 1)
            waitingChildren.erase (waitingChildren.begin() + (std::ptrdiff_t) open[1].firstChild, waitingChildren.end());
        open.resize (1);
        elements -= std::min (elements, childElements);
        treeBytes -= std::min (treeBytes, childBytes);
        pendingView = {};
        pendingText.clear();
        runOpen = false;
        if (textOwner != none && textOwner >= open.size())
        {
            textOwner = none;
            keptText.clear();
            keptCharacters = 0;
        }
        skipping = true;
    }

    /** An end tag inside a child left out; the child is done with at its own. */
    void endSkipped() noexcept
    {
        if (skippedOpen > 0 && --skippedOpen == 0)
        {
            skipping = false;
            ++leftOut;
        }
    }

public:
    size_t rootChildrenLeftOut() const noexcept { return leftOut; }

    /** Refuses the text for what was found outside the parser's events. */
    void refuseFor (XmlRefusal why) { refuse (why); }

private:

    /** Runs a handler's work; memory running out there refuses the text as out of memory (an
        exception must not pass through the parser, which is C). */
    template <typename Work>
    void handle (Work&& work) noexcept
    {
        if (refused())
            return;
        try
        {
            work();
        }
        catch (const std::bad_alloc&)
        {
            refuse (XmlRefusal::outOfMemory);
        }
        catch (...)
        {
            refuse (XmlRefusal::malformed);
        }
    }

    void addChild (std::unique_ptr<juce::XmlElement> child)
    {
        if (! open.empty() && child != nullptr)
            waitingChildren.push_back (std::move (child));
    }

    /** Whether a text inside the innermost open element is built: cutToShape keeps no text, and a
        reader that names the root's children it builds reads no text of the root's own. */
    bool textIsBuilt() const noexcept
    {
        return ! open.empty() && open.back().element != nullptr && open.back().shape == nullptr
               && ! (open.size() == 1 && limits.builtRootChildren != nullptr);
    }

    /** What becomes of a text inside the innermost open element: an element of its own (built),
        a part of the text of the element around it whose shape keeps text, while that has room
        (kept), or nothing: it is only counted, and not even copied. */
    enum class TextUse
    {
        built,
        kept,
        counted
    };

    TextUse textUse() const noexcept
    {
        if (textOwner != none)
            return keptRoom() > 0 ? TextUse::kept : TextUse::counted;
        return textIsBuilt() ? TextUse::built : TextUse::counted;
    }

    /** How many more characters the element that keeps text takes. */
    int keptRoom() const noexcept
    {
        return open[textOwner].shape->mostTextCharacters - keptCharacters;
    }

    /** The bytes a text element of `size` bytes of text takes. */
    static constexpr size_t textElementBytes (size_t size) noexcept { return elementBytes + attributeBytes + stringBytes (size); }

    /** A text element of the text (UTF-8 as the parser handed it back), counted before it is made;
        one that decodes to whitespace alone is left out, unless it is a CDATA section's. */
    void addTextElement (const char* utf8, size_t size, bool evenIfBlank)
    {
        if (! admit (textElementBytes (size), open.size() > 1) || ! textIsBuilt())
            return;
        auto text = decode (utf8, size);
        if (evenIfBlank || text.containsNonWhitespaceChars())
            addChild (std::unique_ptr<juce::XmlElement> (juce::XmlElement::createTextElement (text)));
    }

    /** Adds the first of a text (UTF-8 as the parser handed it back, at least as much of it as the
        room left needs: keptBytesFor) to the text the element that keeps text has kept. */
    void keepText (const char* utf8, size_t size)
    {
        const auto piece = decodeParsedPrefix (utf8, size, keptRoom(), textHasEscapes);
        keptText += piece;
        keptCharacters += piece.length();
    }

    /** The most bytes of a text that a kept text of `room` characters can need: each character is
        at most two as the parser hands them back (an escape marker and the escaped value), each at
        most four bytes. */
    static size_t keptBytesFor (int room) noexcept { return 8 * (size_t) juce::jmax (0, room) + 8; }

    /** Adds to `copy` as much of the parser's text as a kept text can need. */
    void copyForKeeping (std::string& copy, const char* text, size_t size) const
    {
        const auto most = keptBytesFor (keptRoom());
        if (copy.size() < most)
            copy.append (text, std::min (size, most - copy.size()));
    }

    static bool isAsciiBlank (char c) noexcept { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\v' || c == '\f'; }

    /** Follows whether a run's text, decoded, is whitespace alone so far (as
        juce::String::containsNonWhitespaceChars tells of it), up to its first other character. */
    void followBlankness (const char* utf8, size_t size) noexcept
    {
        const auto* const end = utf8 + size;
        for (juce::CharPointer_UTF8 p (utf8); runDecodedBlank && p.getAddress() < end;)
        {
            auto c = (juce::uint32) p.getAndAdvance();
            if (runAfterMarker)
            {
                runAfterMarker = false;
                if (c >= escapedPlane && c <= escapedPlane + 0xFFFF)
                    c -= escapedPlane;
                else
                    runDecodedBlank = false; // the marker stays a character of its own
            }
            else if (textHasEscapes && c == escapeMarker)
            {
                runAfterMarker = true;
                continue;
            }
            if (! juce::CharacterFunctions::isWhitespace ((juce::juce_wchar) c))
                runDecodedBlank = false;
        }
    }

    // Text between two pieces of markup is one text element, as the framework's parser makes it;
    // a run of whitespace alone is left out, as that parser does by default (it is the layout the
    // framework's writer puts between elements).
    void flushText()
    {
        if (skipping || ! runOpen)
            return;
        runOpen = false;
        if (runUse != TextUse::built)
        {
            // Counted as the element it would be; kept in part, or not at all.
            if (! runAsciiBlank && admit (textElementBytes (runBytes), open.size() > 1) && runUse == TextUse::kept
                && (! runDecodedBlank || runAfterMarker))
                keepText (pendingText.data(), pendingText.size());
            pendingText.clear();
            return;
        }
        const auto text = pendingView.data() != nullptr ? pendingView : std::string_view (pendingText);
        if (text.empty())
            return;
        if (! std::all_of (text.begin(), text.end(), isAsciiBlank))
            addTextElement (text.data(), text.size(), false);
        pendingView = {};
        pendingText.clear();
        // A large text's copy goes now, not when the document ends.
        if (pendingText.capacity() > (1u << 20))
            std::string().swap (pendingText);
    }

    static void XMLCALL startElement (void* userData, const XML_Char* name, const XML_Char** attributes)
    {
        auto& self = of (userData);
        self.handle ([&] {
            if (self.limits.abandon != nullptr && self.limits.abandon->load (std::memory_order_relaxed))
                return self.refuse (XmlRefusal::malformed);
            self.flushText();
            if (self.refused())
                return;
            // Nothing inside a root child left out is built (nor its depth looked at): its start
            // tags are only counted, to find its end.
            if (! self.skipping)
            {
                if ((int) self.open.size() >= self.limits.maximumDepth)
                    return self.refuse (XmlRefusal::overLimits);
                OpenElement made;
                if (self.makeElement (name, attributes, made))
                {
                    made.firstChild = self.waitingChildren.size();
                    if (made.element != nullptr && made.shape != nullptr && made.shape->mostTextCharacters > 0)
                        self.textOwner = self.open.size();
                    self.open.push_back (std::move (made));
                }
            }
            if (self.skipping)
                ++self.skippedOpen;
        });
    }

    /** The element with its attributes in document order, or, when it is not built (whatIsBuilt),
        only counted; false, with the parse refused, when a name is not ASCII, the document names
        more elements or attributes than allowed or the element passes the caller's bounds (or with
        the root child it belongs to left out). An element not built, or built to a shape, is
        counted as if built whole. */
    bool makeElement (const XML_Char* tagName, const XML_Char** attributes, OpenElement& made)
    {
        size_t bytes = elementBytes;
        // The lengths first: an element past its bounds (one long value, say) makes no text.
        for (auto** attribute = attributes; *attribute != nullptr; attribute += 2)
            bytes += attributeBytes + stringBytes (std::strlen (attribute[1]));
        if (! open.empty() && open.size() == 1)
            childElements = childBytes = 0; // a new child of the root
        const bool inRootChild = ! open.empty();
        if (inRootChild
            && (childElements >= limits.maximumElementsPerRootChild
                || bytes > limits.maximumTreeBytesPerRootChild - std::min (childBytes, limits.maximumTreeBytesPerRootChild)))
        {
            leaveOutRootChild();
            return false;
        }
        bytes = elementBytes;
        const auto* tag = nameIn (elementNames, tagName, bytes);
        if (tag == nullptr)
            return false;
        const auto [built, shape] = whatIsBuilt (tagName, tag);
        elementAttributes.clear();
        newAttributeNames.clear();
        currentNames.clear();
        for (auto** attribute = attributes; *attribute != nullptr; attribute += 2)
        {
            const auto* name = knownAttributeName (attribute[0], currentNames.size());
            if (name == nullptr && ! admitNewAttributeName (attribute[0]))
                return false;
            currentNames.push_back ({ attribute[0], name });
            const auto length = std::strlen (attribute[1]);
            bytes += attributeBytes + stringBytes (length);
            const auto* attributeShapeOf = shape != nullptr ? this->attributeShape (*shape, attribute[0]) : nullptr;
            const bool kept = built && (shape == nullptr || attributeShapeOf != nullptr);
            if (kept)
                elementAttributes.push_back ({ name, attribute[1], length, attributeShapeOf });
            if (name == nullptr)
                newAttributeNames.push_back ({ attribute[0], kept ? elementAttributes.size() - 1 : noAttribute, currentNames.size() - 1 });
        }
        makeNewAttributeNames (bytes);
        if (! currentNames.empty())
            std::swap (previousNames, currentNames);
        if (! admit (bytes, inRootChild))
            return false;
        if (! built)
            return true;

        // The parser has refused a name given twice in one element, so each attribute is appended
        // without setAttribute's look for one of the same name (n * n / 2 steps for n attributes).
        made.element = std::make_unique<juce::XmlElement> (*tag);
        made.shape = shape;
        if (shape != nullptr)
            made.taken.assign (shape->children.size(), 0);
        AttributeAppender appender (*made.element);
        for (const auto& attribute : elementAttributes)
            if (auto value = shapedValue (attribute))
                appender.append (*attribute.name, *value);

        // Of a keyed shape, a child without a key is only counted.
        if (shape != nullptr && shape->keyAttribute != nullptr)
        {
            made.key = keyOf (*made.element, *shape);
            if (made.key < 0)
                made.element.reset();
        }
        return true;
    }

    /** A name the parser handed back, as the text every element or attribute of that name shares
        (the framework puts each new name in its pool, shared by the whole process, which takes
        time in proportion to the pool's size), its text counted in the tree's bytes when it is
        new. Null, with the parse refused, when the name is not ASCII or the document has used as
        many names of the kind as allowed. */
    template <typename NameTable>
    const juce::Identifier* nameIn (NameTable& table, const XML_Char* name, size_t& bytes)
    {
        const std::string_view view (name);
        if (const auto known = table.find (view); known != table.end())
            return known->second.get();
        if (! isAsciiName (name))
        {
            refuse (XmlRefusal::malformed);
            return nullptr;
        }
        if ((int) table.size() >= maxXmlAttributeNames)
        {
            refuse (XmlRefusal::overLimits);
            return nullptr;
        }
        auto identifier = std::make_unique<juce::Identifier> (name);
        bytes += stringBytes (view.size());
        const auto* stored = identifier.get();
        table.emplace (std::string_view (stored->getCharPointer().getAddress(), view.size()), std::move (identifier));
        return stored;
    }

    /** The attribute name met before in this document, or null for a new one; `position` is the
        attribute's place in its element. Elements of one kind (thousands of DRAFTs or HITs) carry
        the same names in the same order, and the parser mostly hands every attribute of one name
        the same text: a name at the address the element before had in that place is most likely
        that one's, found without hashing (for an element of thousands of attributes, the table's
        entries are spread over more memory than the caches hold). An address alone proves
        nothing (a parser may reuse one buffer for different names, as expat's namespace mode
        does), so the text is compared to confirm it. */
    const juce::Identifier* knownAttributeName (const XML_Char* name, size_t position)
    {
        if (position < previousNames.size() && previousNames[position].text == name && previousNames[position].name != nullptr
            && std::strcmp (previousNames[position].name->getCharPointer().getAddress(), name) == 0)
            return previousNames[position].name;
        const auto known = attributeNames.find (std::string_view (name));
        return known == attributeNames.end() ? nullptr : known->second.get();
    }

    /** Whether a name new to the document may be made, checked as nameIn checks it (with the
        element's other new names counted); false, with the parse refused, when not. */
    bool admitNewAttributeName (const XML_Char* name)
    {
        // The parser has refused a name given twice in one element: each new name here is new once.
        if (! isAsciiName (name))
        {
            refuse (XmlRefusal::malformed);
            return false;
        }
        if (attributeNames.size() + newAttributeNames.size() >= (size_t) maxXmlAttributeNames)
        {
            refuse (XmlRefusal::overLimits);
            return false;
        }
        return true;
    }

    /** Makes the element's new attribute names, in the order of the framework's pool: the pool is a
        sorted array, each name new to it inserted in its place, so that names made in document
        order (x0, x1, ... x29999) each move the part of the pool after them, n * n / 2 moves for n
        names; made in the pool's order, each moves only the names that were there before. */
    void makeNewAttributeNames (size_t& bytes)
    {
        if (newAttributeNames.empty())
            return;
        std::sort (newAttributeNames.begin(), newAttributeNames.end(),
                   [] (const NewAttributeName& a, const NewAttributeName& b) { return std::strcmp (a.name, b.name) < 0; });
        for (const auto& fresh : newAttributeNames)
        {
            const auto* name = nameIn (attributeNames, fresh.name, bytes);
            currentNames[fresh.position].name = name;
            if (fresh.attribute != noAttribute)
                elementAttributes[fresh.attribute].name = name;
        }
    }

    /** A value or text the parser handed back, with the characters the rewrite escaped restored
        when the text had any. */
    juce::String decode (const char* utf8, size_t size) const
    {
        return textHasEscapes ? decodeParsedText (utf8, size) : juce::String::fromUTF8 (utf8, (int) size);
    }

    // Names are ASCII, as the framework's parser reads them (it refuses other letters); so every
    // name the reader accepts is one the framework reads back from what its writer makes.
    static bool isAsciiName (const XML_Char* name) noexcept
    {
        for (; *name != 0; ++name)
            if ((unsigned char) *name >= 0x80)
                return false;
        return true;
    }

    static void XMLCALL endElement (void* userData, const XML_Char*)
    {
        auto& self = of (userData);
        self.handle ([&] {
            if (self.open.empty())
                return;
            self.flushText();
            if (self.refused())
                return;
            if (self.skipping)
                return self.endSkipped();

            auto closed = std::move (self.open.back());
            self.open.pop_back();
            auto& children = self.waitingChildren;
            // An element not built has no children waiting; a keyed child left out for a later one
            // waits as null.
            for (auto i = children.size(); i > closed.firstChild; --i)
                if (children[i - 1] != nullptr)
                    closed.element->prependChildElement (children[i - 1].release());
            children.erase (children.begin() + (std::ptrdiff_t) closed.firstChild, children.end());
            if (self.textOwner == self.open.size())
            {
                self.textOwner = none;
                if (self.keptText.isNotEmpty())
                    closed.element->addTextElement (self.keptText);
                self.keptText.clear();
                self.keptCharacters = 0;
            }

            if (self.open.empty())
            {
                self.root = std::move (closed.element);
                return;
            }
            self.replaceEarlierOfKey (closed);
            self.addChild (std::move (closed.element));
        });
    }

    /** For an element of a keyed shape about to wait for its parent: leaves out the one of the same
        key before it, which waits too, and notes where this one waits. */
    void replaceEarlierOfKey (const OpenElement& closed)
    {
        if (closed.key < 0 || closed.element == nullptr)
            return;
        auto& parent = open.back();
        const auto& shapes = parent.shape->children;
        const auto s = (size_t) (closed.shape - shapes.data());
        if (parent.lastOfKey == nullptr)
            parent.lastOfKey = std::make_unique<std::vector<std::vector<size_t>>> (shapes.size());
        auto& last = (*parent.lastOfKey)[s];
        last.resize ((size_t) closed.shape->keys, none);
        if (auto& at = last[(size_t) closed.key]; at != none)
        {
            waitingChildren[at].reset();
            at = none;
            // Its place goes too once the left-out outnumber the rest, so that a list of any length
            // takes the room of the children kept.
            if (++parent.leftOutWaiting > 64 && 2 * parent.leftOutWaiting > waitingChildren.size() - parent.firstChild)
                closeUpWaiting (parent);
        }
        last[(size_t) closed.key] = waitingChildren.size();
    }

    /** Takes the places of the parent's left-out children off the stack of waiting children. */
    void closeUpWaiting (OpenElement& parent)
    {
        const auto first = parent.firstChild;
        std::vector<size_t> movedTo (waitingChildren.size() - first, none);
        auto to = first;
        for (auto from = first; from < waitingChildren.size(); ++from)
        {
            if (waitingChildren[from] == nullptr)
                continue;
            movedTo[from - first] = to;
            if (to != from)
                waitingChildren[to] = std::move (waitingChildren[from]);
            ++to;
        }
        waitingChildren.erase (waitingChildren.begin() + (std::ptrdiff_t) to, waitingChildren.end());
        for (auto& places : *parent.lastOfKey)
            for (auto& at : places)
                if (at != none)
                    at = movedTo[at - first];
        parent.leftOutWaiting = 0;
    }

    /** Where a run of text the parser hands back stands in the source, or null when it is not a
        piece of its input as it stands there (a line end or reference the parser turned into a
        character of its own). The parser reports such a run from the place of its event. */
    const char* findInSource (const XML_Char* text, size_t size) const noexcept
    {
        int offset = 0, bufferSize = 0;
        const auto* buffer = XML_GetInputContext (parser, &offset, &bufferSize);
        if (source == nullptr || buffer == nullptr || text != buffer + offset)
            return nullptr;
        const auto index = XML_GetCurrentByteIndex (parser);
        if (index < 0 || (size_t) index > sourceSize || size > sourceSize - (size_t) index)
            return nullptr;
        return source + index;
    }

    static void XMLCALL characterData (void* userData, const XML_Char* text, int length)
    {
        auto& self = of (userData);
        self.handle ([&] {
            const auto size = (size_t) length;
            if (self.skipping)
                return;
            if (self.inCdata)
            {
                self.cdataBytes += size;
                if (self.cdataUse == TextUse::built)
                    self.cdataText.append (text, size);
                else if (self.cdataUse == TextUse::kept)
                    self.copyForKeeping (self.cdataText, text, size);
                return;
            }
            if (! self.runOpen)
            {
                self.runOpen = true;
                self.runUse = self.textUse();
                self.runBytes = 0;
                self.runAsciiBlank = self.runDecodedBlank = true;
                self.runAfterMarker = false;
            }
            if (self.runUse != TextUse::built)
            {
                // Only what the count and a kept text need: no copy of a text nothing keeps.
                self.runBytes += size;
                if (self.runAsciiBlank)
                    self.runAsciiBlank = std::all_of (text, text + size, isAsciiBlank);
                if (self.runUse == TextUse::kept)
                {
                    self.followBlankness (text, size);
                    self.copyForKeeping (self.pendingText, text, size);
                }
                return;
            }
            // A short run (the layout between elements, mostly) is copied: finding it costs more.
            constexpr size_t shortRun = 256;
            const bool mayBeViewed = self.pendingText.empty() && (size >= shortRun || self.pendingView.data() != nullptr);
            const auto* inSource = mayBeViewed ? self.findInSource (text, size) : nullptr;
            if (inSource != nullptr && self.pendingView.data() == nullptr)
                self.pendingView = std::string_view (inSource, size);
            else if (inSource != nullptr && inSource == self.pendingView.data() + self.pendingView.size())
                self.pendingView = std::string_view (self.pendingView.data(), self.pendingView.size() + size);
            else
            {
                self.holdPendingText();
                self.pendingText.append (text, size);
            }
        });
    }

    // A CDATA section is a text element of its own, kept even when it is empty or blank.
    static void XMLCALL startCdata (void* userData)
    {
        auto& self = of (userData);
        self.handle ([&] {
            self.flushText();
            self.inCdata = true;
            self.cdataText.clear();
            self.cdataBytes = 0;
            self.cdataUse = self.textUse();
        });
    }

    static void XMLCALL endCdata (void* userData)
    {
        auto& self = of (userData);
        self.inCdata = false;
        self.handle ([&] {
            if (self.skipping)
                return;
            if (self.cdataUse == TextUse::built)
                self.addTextElement (self.cdataText.data(), self.cdataText.size(), true);
            else if (self.admit (textElementBytes (self.cdataBytes), self.open.size() > 1) && self.cdataUse == TextUse::kept)
                self.keepText (self.cdataText.data(), self.cdataText.size());
            self.cdataText.clear();
            if (self.cdataText.capacity() > (1u << 20))
                std::string().swap (self.cdataText);
        });
    }

    static void XMLCALL processingInstruction (void* userData, const XML_Char*, const XML_Char*)
    {
        auto& self = of (userData);
        self.handle ([&] { self.flushText(); });
    }

    // No document type: its entities could expand to anything, also to other files.
    static void XMLCALL startDoctype (void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        of (userData).refuse (XmlRefusal::malformed);
    }

    static void XMLCALL entityDeclaration (void* userData, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                                           const XML_Char*, const XML_Char*)
    {
        of (userData).refuse (XmlRefusal::malformed);
    }

    XML_Parser parser;
    const XmlReadLimits limits;
    std::vector<OpenElement> open;
    std::deque<std::unique_ptr<juce::XmlElement>> waitingChildren;
    std::unique_ptr<juce::XmlElement> root;
    // Text since the last markup: a view of the document while it is one run of it, else a copy.
    std::string_view pendingView;
    std::string pendingText, cdataText;
    // The text since the last markup when it is not built (TextUse): what becomes of it, its
    // length, whether it is ASCII blanks alone so far and, for a kept one, whether it decodes to
    // whitespace alone so far (followBlankness). The same for a CDATA section's.
    bool runOpen = false;
    TextUse runUse = TextUse::built;
    size_t runBytes = 0;
    bool runAsciiBlank = true, runDecodedBlank = true, runAfterMarker = false;
    TextUse cdataUse = TextUse::built;
    size_t cdataBytes = 0;
    // The open element whose shape keeps its text (none: no such element is open), and the text it
    // has kept so far with its length in characters.
    size_t textOwner = none;
    juce::String keptText;
    int keptCharacters = 0;
    const char* source = nullptr;
    size_t sourceSize = 0;
    // The names met so far, each looked up in the framework's pool once; the views are of the
    // pooled texts themselves.
    std::unordered_map<std::string_view, std::unique_ptr<juce::Identifier>> attributeNames, elementNames;
    // The attribute names of the element being made and of the last one made with any, in order,
    // each with the address of the parser's text of it (knownAttributeName).
    struct PlacedName
    {
        const XML_Char* text;
        const juce::Identifier* name;
    };
    std::vector<PlacedName> currentNames, previousNames;
    // The names of the element being made that are new to the document, with the kept attribute of
    // each (noAttribute when that attribute is not kept) and its place in currentNames.
    static constexpr size_t noAttribute = std::numeric_limits<size_t>::max();
    struct NewAttributeName
    {
        const XML_Char* name;
        size_t attribute;
        size_t position;
    };
    std::vector<NewAttributeName> newAttributeNames;
    // The attributes of the element being made (kept, so that it is not made anew for each).
    struct Attribute
    {
        const juce::Identifier* name;
        const XML_Char* value;
        size_t length;
        /** The shape's attribute, when the element is built to a shape. */
        const AttributeShape* shape;
    };
    std::unordered_map<const ElementShape*, std::unordered_map<std::string_view, const AttributeShape*>> shapeAttributes;
    std::vector<Attribute> elementAttributes;

    /** An attribute's value as it is built: whole, cut to its shape's limit, or nothing when the
        shape drops it for being longer. Only as much of it is decoded as the limit needs. */
    std::optional<juce::String> shapedValue (const Attribute& attribute) const
    {
        if (attribute.shape == nullptr)
            return decode (attribute.value, attribute.length);
        const auto most = attribute.shape->maximumLength;
        if (attribute.shape->longer == AttributeShape::Longer::cut)
            return decodeParsedPrefix (attribute.value, attribute.length, most, textHasEscapes);
        // One character past the limit tells whether the whole value is longer: a value of at
        // most `most` bytes has at most as many characters.
        auto value = decodeParsedPrefix (attribute.value, attribute.length, most + 1, textHasEscapes);
        const bool longer = attribute.shape->longer == AttributeShape::Longer::dropped ? value.length() > most
                                                                                         : value.getNumBytesAsUTF8() > (size_t) most;
        if (longer)
            return std::nullopt;
        return value;
    }

    bool textHasEscapes = true;
    size_t elements = 0, treeBytes = 0;
    // The root child being built (its elements and bytes), and one left out: whether one is being
    // read past, how many of its elements are open, and how many were left out.
    size_t childElements = 0, childBytes = 0;
    bool skipping = false;
    size_t skippedOpen = 0, leftOut = 0;
    bool inCdata = false;
    XmlRefusal refusal = XmlRefusal::none;
};

struct ParserDeleter
{
    void operator() (XML_Parser parser) const noexcept { XML_ParserFree (parser); }
};

/** The parser's memory. Small blocks come from the C library's allocator; a large one (the buffer
    that holds a long token whole, the pool a long value is built in) is mapped on its own, grows by
    being remapped rather than copied, and goes back to the system when freed. The parser grows such
    blocks by doubling: from the C library's heap every smaller step would stay behind in memory,
    freed but held, beside the last, where here only the pages the last one has written are. */
namespace parserMemory
{
constexpr size_t mappedFrom = 256 * 1024;

/** Before each block: its size (of the whole mapping, for a mapped one) and whether it is mapped;
    sixteen bytes, so that what follows keeps the allocator's alignment. */
struct alignas (16) Header
{
    size_t size;
    size_t mapped;
};

size_t mappingBytes (size_t size) noexcept
{
    static const auto pageBytes = (size_t) ::sysconf (_SC_PAGESIZE);
    return (size + sizeof (Header) + pageBytes - 1) / pageBytes * pageBytes;
}

void* allocate (size_t size)
{
    if (size > std::numeric_limits<size_t>::max() / 2)
        return nullptr;
    if (size >= mappedFrom)
    {
        const auto bytes = mappingBytes (size);
        auto* mapped = ::mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            return nullptr;
        auto* header = static_cast<Header*> (mapped);
        *header = { bytes, 1 };
        return header + 1;
    }
    auto* header = static_cast<Header*> (std::malloc (size + sizeof (Header)));
    if (header == nullptr)
        return nullptr;
    *header = { size, 0 };
    return header + 1;
}

void release (void* block)
{
    if (block == nullptr)
        return;
    auto* header = static_cast<Header*> (block) - 1;
    if (header->mapped != 0)
        ::munmap (header, header->size);
    else
        std::free (header);
}

void* resize (void* block, size_t size)
{
    if (block == nullptr)
        return allocate (size);
    if (size > std::numeric_limits<size_t>::max() / 2)
        return nullptr;
    auto* header = static_cast<Header*> (block) - 1;
    if (header->mapped != 0)
    {
        const auto bytes = mappingBytes (size);
        auto* moved = ::mremap (header, header->size, bytes, MREMAP_MAYMOVE);
        if (moved == MAP_FAILED)
            return nullptr;
        header = static_cast<Header*> (moved);
        header->size = bytes;
        return header + 1;
    }
    if (size < mappedFrom)
    {
        auto* grown = static_cast<Header*> (std::realloc (header, size + sizeof (Header)));
        if (grown == nullptr)
            return nullptr;
        grown->size = size;
        return grown + 1;
    }
    auto* mapped = allocate (size);
    if (mapped == nullptr)
        return nullptr;
    std::memcpy (mapped, block, header->size);
    std::free (header);
    return mapped;
}

const XML_Memory_Handling_Suite suite { allocate, resize, release };
} // namespace parserMemory

/** The parser is handed the text in pieces of at least this size: with what it keeps of the
    piece before (a kilobyte, and a token that did not end there) it fits in the buffer the parser
    makes for the first, so that buffer is not made again for every piece. */
constexpr size_t basePieceBytes = (1u << 17) - (1u << 12);
/** ... and of at most this size: its buffer doubles up to the size it needs, held in an int. */
constexpr size_t maxPieceBytes = (1u << 30) - (1u << 16);

/** Whether the text from `tag` on starts with a start tag of more attributes than one document may
    name, which the reader refuses whatever else it holds (overLimits; malformed when a name that is
    not ASCII comes first, as the reader finds it first); none when not. The parser takes every
    attribute of a start tag in, in memory of its own, before a handler sees any (4 million of them
    took over 800 MB and two minutes), so a start tag the parser holds unfinished at the end of a
    piece is looked at to its end before the parser reads on. One that ends within a piece holds
    fewer: an attribute takes at least five bytes. `length` is set to the start tag's length up to
    its ">", or 0 when the text does not start with a start tag ending there. */
XmlRefusal refusalOfLongStartTag (const char* tag, size_t size, size_t& length) noexcept
{
    length = 0;
    static_assert (basePieceBytes < 5 * ((size_t) maxXmlAttributeNames + 1));
    if (size < 2 || tag[0] != '<' || tag[1] == '/' || tag[1] == '!' || tag[1] == '?')
        return XmlRefusal::none;
    size_t attributes = 0;
    for (size_t i = 1; i < size; ++i)
    {
        const auto c = (unsigned char) tag[i];
        if (c == '"' || c == '\'')
        {
            const auto* close = static_cast<const char*> (std::memchr (tag + i + 1, c, size - i - 1));
            if (close == nullptr)
                break;
            i = (size_t) (close - tag);
        }
        else if (c == '=')
        {
            if (++attributes > (size_t) maxXmlAttributeNames)
                return XmlRefusal::overLimits;
        }
        else if (c >= 0x80)
        {
            return XmlRefusal::malformed; // outside a value, a letter of a name
        }
        else if (c == '>' || c == '<')
        {
            if (c == '>')
                length = i + 1;
            break;
        }
    }
    return XmlRefusal::none;
}

/** A start tag at least this long has the pages of the text it stands on given back to the system
    once the parser holds it (where the text is the reader's own): the parser keeps such a tag
    whole in a buffer of its own and builds every value in it in memory of its own before a
    handler sees any, so the text, that buffer and those values would each hold it at once. */
constexpr size_t releasedStartTagBytes = 1u << 20;

/** Gives back to the system the whole pages inside [begin, end) of memory the caller allocated and
    no longer reads: they read as zeros afterwards, and the allocation stays the caller's to free. */
void releaseWholePagesWithin (const char* begin, const char* end) noexcept
{
    static const auto pageBytes = (std::uintptr_t) ::sysconf (_SC_PAGESIZE);
    if (pageBytes == 0 || (pageBytes & (pageBytes - 1)) != 0)
        return;
    const auto first = ((std::uintptr_t) begin + pageBytes - 1) & ~(pageBytes - 1);
    const auto last = (std::uintptr_t) end & ~(pageBytes - 1);
    if (last > first)
        ::madvise (reinterpret_cast<void*> (first), last - first, MADV_DONTNEED);
}

/** `owned`, when given, holds the text, and is let go of once a copy with escapes is read instead. */
std::unique_ptr<juce::XmlElement> readTree (const char* text, size_t numBytes, const XmlReadLimits& limits, XmlRefusal& why,
                                            size_t& rootChildrenLeftOut, juce::MemoryBlock* owned = nullptr)
{
    why = XmlRefusal::malformed;
    if (text == nullptr || limits.maximumDepth < 1)
        return nullptr;

    // Blank lines before the declaration, which the framework's parser passes over, are no error.
    while (numBytes > 0 && (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n'))
    {
        ++text;
        --numBytes;
    }

    // UTF-8 only, whatever a declaration says, as the program reads and writes it: a byte-order
    // mark of UTF-16 or a zero byte (as every other encoding of "<" has) would make the parser
    // read another encoding, whose text the rewrite of references above does not follow.
    const auto first = numBytes > 0 ? (unsigned char) text[0] : 0u;
    const auto second = numBytes > 1 ? (unsigned char) text[1] : 0u;
    if (numBytes == 0 || std::memchr (text, 0, numBytes) != nullptr || (first == 0xFE && second == 0xFF) || (first == 0xFF && second == 0xFE))
        return nullptr;

    RewriteSize rewritten;
    rewriteUnrepresentable (text, numBytes, rewritten);
    std::string escaped;
    if (rewritten.escapes)
    {
        escaped.resize (rewritten.bytes);
        RewriteInto into { escaped.data() };
        rewriteUnrepresentable (text, numBytes, into);
        text = escaped.data();
        numBytes = escaped.size();
        if (owned != nullptr)
            owned->reset();
    }

    // Text this reader holds a copy of (the owned block, or the copy with escapes) may have pages
    // of a long start tag given back once handed over; text of the caller's is only read.
    const bool textIsOwn = rewritten.escapes || owned != nullptr;

    const std::unique_ptr<XML_ParserStruct, ParserDeleter> parser (XML_ParserCreate_MM ("UTF-8", &parserMemory::suite, nullptr));
    if (parser == nullptr)
    {
        why = XmlRefusal::outOfMemory;
        return nullptr;
    }
    TreeBuilder builder (parser.get(), limits);
    builder.setSource (text, numBytes, rewritten.escapes);

    // The parser copies each piece into a buffer of its own, which stays small while tokens do. A
    // token that does not end in a piece (a start tag, a comment) it reads again from its start
    // with the next one, so the next piece is at least as long as what it still holds: such a
    // token is read about twice whatever its length, rather than once per piece. A start tag is
    // handed over to its end at once (its values may be long): the parser's buffer then grows once
    // to the tag's size, and the tag is read twice. Once the parser holds a long tag whole, the
    // text it stands on is read by nothing else (its values come from the parser, and the text
    // before it that a handler keeps a view of ends before it): where the text is this reader's
    // own, its pages are given back before the parser builds the values.
    bool parsed = true;
    size_t tagLookedAt = numBytes;
    for (size_t offset = 0, pending = 0, tagRest = 0, tagBytes = 0; parsed && offset < numBytes;)
    {
        if (limits.abandon != nullptr && limits.abandon->load (std::memory_order_relaxed))
            return nullptr;
        const auto wanted = tagRest > 0 ? tagRest : pending;
        tagRest = 0;
        const auto length = std::min ({ numBytes - offset, std::max (basePieceBytes, wanted), maxPieceBytes });
        const bool endsTag = tagBytes > 0 && offset + length >= tagLookedAt + tagBytes;
        const bool last = offset + length == numBytes;
        // As the parser's own XML_Parse does it: the piece copied into the parser's buffer, then parsed.
        auto* buffer = XML_GetBuffer (parser.get(), (int) length);
        if (buffer == nullptr)
        {
            builder.refuseFor (XmlRefusal::outOfMemory);
            parsed = false;
            break;
        }
        std::memcpy (buffer, text + offset, length);
        if (endsTag && textIsOwn && tagBytes >= releasedStartTagBytes)
            releaseWholePagesWithin (text + tagLookedAt, text + tagLookedAt + tagBytes);
        if (endsTag)
            tagBytes = 0;
        parsed = XML_ParseBuffer (parser.get(), (int) length, last ? XML_TRUE : XML_FALSE) == XML_STATUS_OK;
        offset += length;
        // The place of the last event: what follows it is what the parser still holds.
        const auto lastEvent = XML_GetCurrentByteIndex (parser.get());
        pending = lastEvent >= 0 && (size_t) lastEvent <= offset ? offset - (size_t) lastEvent : offset;
        if (const auto held = offset - pending; parsed && ! last && pending > 0 && held != tagLookedAt)
        {
            tagLookedAt = held;
            size_t tagLength = 0;
            if (const auto refused = refusalOfLongStartTag (text + held, numBytes - held, tagLength); refused != XmlRefusal::none)
            {
                builder.refuseFor (refused);
                parsed = false;
            }
            else if (tagLength > pending)
            {
                tagRest = tagLength - pending;
                tagBytes = tagLength;
            }
        }
    }
    rootChildrenLeftOut = builder.rootChildrenLeftOut();
    return builder.takeRoot (parsed, why);
}
} // namespace

namespace
{
std::unique_ptr<juce::XmlElement> parse (const char* text, size_t numBytes, const XmlReadLimits& limits, XmlRefusal* refusal,
                                         size_t* rootChildrenLeftOut, juce::MemoryBlock* owned)
{
    auto why = XmlRefusal::malformed;
    std::unique_ptr<juce::XmlElement> tree;
    size_t leftOut = 0;
    try
    {
        tree = readTree (text, numBytes, limits, why, leftOut, owned);
    }
    catch (const std::bad_alloc&)
    {
        tree = nullptr;
        why = XmlRefusal::outOfMemory;
    }
    if (refusal != nullptr)
        *refusal = tree != nullptr ? XmlRefusal::none : why;
    if (rootChildrenLeftOut != nullptr)
        *rootChildrenLeftOut = tree != nullptr ? leftOut : 0;
    return tree;
}
} // namespace

std::unique_ptr<juce::XmlElement> parseCheckedXml (const void* utf8, size_t numBytes, const XmlReadLimits& limits, XmlRefusal* refusal,
                                                   size_t* rootChildrenLeftOut)
{
    return parse (static_cast<const char*> (utf8), numBytes, limits, refusal, rootChildrenLeftOut, nullptr);
}

std::unique_ptr<juce::XmlElement> parseCheckedXml (juce::MemoryBlock&& utf8, const XmlReadLimits& limits, XmlRefusal* refusal)
{
    auto bytes = std::move (utf8);
    return parse (static_cast<const char*> (bytes.getData()), bytes.getSize(), limits, refusal, nullptr, &bytes);
}

std::unique_ptr<juce::XmlElement> parseCheckedXml (const void* utf8, size_t numBytes, int maximumDepth)
{
    XmlReadLimits limits;
    limits.maximumDepth = maximumDepth;
    return parseCheckedXml (utf8, numBytes, limits);
}

std::unique_ptr<juce::XmlElement> parseCheckedXml (const juce::String& text, int maximumDepth)
{
    return parseCheckedXml (text.toRawUTF8(), text.getNumBytesAsUTF8(), maximumDepth);
}

std::unique_ptr<juce::XmlElement> readCheckedXmlFile (const juce::File& file, juce::int64 maxBytes, const XmlReadLimits& limits, XmlRefusal* refusal)
{
    // Only a regular file is read (a named pipe in its place would hold the thread): OwnFileRead.h.
    juce::MemoryBlock bytes;
    if (! readOwnXmlBytes (file, maxBytes, bytes, refusal))
        return nullptr;
    return parseCheckedXml (std::move (bytes), limits, refusal);
}

std::unique_ptr<juce::XmlElement> readCheckedXmlFile (const juce::File& file, juce::int64 maxBytes, XmlRefusal* refusal, int maximumDepth)
{
    XmlReadLimits limits;
    limits.maximumDepth = maximumDepth;
    return readCheckedXmlFile (file, maxBytes, limits, refusal);
}

bool canBeWrittenOnOneLine (const juce::XmlElement& root)
{
    std::vector<const juce::XmlElement*> pending { &root };
    while (! pending.empty())
    {
        const auto* element = pending.back();
        pending.pop_back();
        bool afterText = false;
        for (const auto* child : element->getChildIterator())
        {
            if (child->isTextElement())
            {
                afterText = true;
                continue;
            }
            if (afterText && (child->getFirstChildElement() != nullptr || child->getNumAttributes() > 1))
                return false;
            if (! afterText)
                pending.push_back (child);
            afterText = false;
        }
    }
    return true;
}

const juce::XmlElement* findChildIgnoringCase (const juce::XmlElement& parent, juce::StringRef tag)
{
    for (auto* child : parent.getChildIterator())
        if (child->getTagName().equalsIgnoreCase (tag))
            return child;
    return nullptr;
}

juce::XmlElement* findChildIgnoringCase (juce::XmlElement& parent, juce::StringRef tag)
{
    return const_cast<juce::XmlElement*> (findChildIgnoringCase (std::as_const (parent), tag));
}
} // namespace zorvi::project
