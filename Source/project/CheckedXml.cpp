#include "project/CheckedXml.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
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
// replaces, so it changes no markup: the structure the parser sees is the text's own.
constexpr juce::uint32 escapeMarker = 0xFDD0;
constexpr juce::uint32 escapedPlane = 0xF0000;
constexpr char escapeMarkerUtf8[] = "\xEF\xB7\x90";

bool isUnrepresentableInXml (juce::uint32 c) noexcept
{
    return (c >= 1 && c < 0x20 && c != 0x9 && c != 0xA && c != 0xD)
        || (c >= 0xD800 && c <= 0xDFFF)
        || c == 0xFFFE || c == 0xFFFF;
}

void appendUtf8 (std::string& out, juce::uint32 c)
{
    if (c < 0x80)
    {
        out += (char) c;
    }
    else if (c < 0x800)
    {
        out += (char) (0xC0 | (c >> 6));
        out += (char) (0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        out += (char) (0xE0 | (c >> 12));
        out += (char) (0x80 | ((c >> 6) & 0x3F));
        out += (char) (0x80 | (c & 0x3F));
    }
    else
    {
        out += (char) (0xF0 | (c >> 18));
        out += (char) (0x80 | ((c >> 12) & 0x3F));
        out += (char) (0x80 | ((c >> 6) & 0x3F));
        out += (char) (0x80 | (c & 0x3F));
    }
}

void appendEscaped (std::string& out, juce::uint32 c)
{
    appendUtf8 (out, escapeMarker);
    appendUtf8 (out, escapedPlane + c);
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

/** Fills `out` with the text, its unrepresentable references and escape markers escaped; false,
    with `out` untouched, when the text holds neither. */
bool escapeUnrepresentableCharacters (const char* text, size_t size, std::string& out)
{
    bool escaped = false;
    size_t copiedUpTo = 0;
    const auto replace = [&] (size_t start, size_t end, juce::uint32 value) {
        if (! escaped)
            out.reserve (size + 64);
        escaped = true;
        out.append (text + copiedUpTo, start - copiedUpTo);
        appendEscaped (out, value);
        copiedUpTo = end;
    };

    for (size_t i = 0; i < size; ++i)
    {
        if (text[i] == '&' && i + 1 < size && text[i + 1] == '#')
        {
            const auto reference = readCharacterReference (text, size, i);
            if (reference && (isUnrepresentableInXml (reference->value) || reference->value == escapeMarker))
            {
                replace (i, reference->end, reference->value);
                i = reference->end - 1;
            }
        }
        else if (text[i] == escapeMarkerUtf8[0] && i + 2 < size && text[i + 1] == escapeMarkerUtf8[1] && text[i + 2] == escapeMarkerUtf8[2])
        {
            replace (i, i + 3, escapeMarker);
            i += 2;
        }
    }
    if (escaped)
        out.append (text + copiedUpTo, size - copiedUpTo);
    return escaped;
}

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

juce::String decodeParsedText (const XML_Char* text)
{
    return decodeParsedText (text, std::strlen (text));
}

//==============================================================================
/** Builds the element tree from the parser's events. Open elements are a stack of frames whose
    finished children wait in a list; an element gets its children when it closes (prepended in
    reverse, so each costs the same whatever their number). Nothing here recurses. */
class TreeBuilder
{
public:
    TreeBuilder (XML_Parser parserToUse, int maximumDepthToUse) : parser (parserToUse), maximumDepth (maximumDepthToUse)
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

    /** The root, once the whole text has been parsed without a refusal. */
    std::unique_ptr<juce::XmlElement> takeRoot() { return refused ? nullptr : std::move (root); }

private:
    struct OpenElement
    {
        std::unique_ptr<juce::XmlElement> element;
        std::vector<std::unique_ptr<juce::XmlElement>> children;
    };

    static TreeBuilder& of (void* userData) { return *static_cast<TreeBuilder*> (userData); }

    void refuse()
    {
        refused = true;
        XML_StopParser (parser, XML_FALSE);
    }

    void addChild (std::unique_ptr<juce::XmlElement> child)
    {
        if (! open.empty())
            open.back().children.push_back (std::move (child));
    }

    // Text between two pieces of markup is one text element, as the framework's parser makes it;
    // a run of whitespace alone is left out, as that parser does by default (it is the layout the
    // framework's writer puts between elements).
    void flushText()
    {
        if (pendingText.empty())
            return;
        const bool asciiBlanks = std::all_of (pendingText.begin(), pendingText.end(), [] (char c) {
            return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\v' || c == '\f';
        });
        if (! asciiBlanks)
        {
            auto text = decodeParsedText (pendingText.data(), pendingText.size());
            if (text.containsNonWhitespaceChars())
                addChild (std::unique_ptr<juce::XmlElement> (juce::XmlElement::createTextElement (text)));
        }
        pendingText.clear();
    }

    static void XMLCALL startElement (void* userData, const XML_Char* name, const XML_Char** attributes)
    {
        auto& self = of (userData);
        if (self.refused)
            return;
        self.flushText();

        if ((int) self.open.size() >= self.maximumDepth || ! isAsciiName (name))
        {
            self.refuse();
            return;
        }
        auto element = self.makeElement (decodeParsedText (name), attributes);
        if (element == nullptr)
        {
            self.refuse();
            return;
        }
        self.open.push_back ({ std::move (element), {} });
    }

    /** The element with its attributes in document order, or nullptr when a name is not ASCII or
        the document names more attributes than allowed. Setting an attribute on the framework's
        element looks through those already set, so a wide element (old projects store every point
        of a sample's overviews as an attribute: over ten thousand) gets its attributes appended in
        one pass by the framework's parser from a single empty tag written here: ASCII names, which
        it reads as its own, and values with "&" and the quote escaped, which it reads back as they
        are. That tag holds no element and no markup in its values, so the parser returns from it
        without descending. */
    std::unique_ptr<juce::XmlElement> makeElement (const juce::String& tagName, const XML_Char** attributes)
    {
        int count = 0;
        for (; attributes[2 * count] != nullptr; ++count)
            if (! isAsciiName (attributes[2 * count]) || ! noteAttributeName (attributes[2 * count]))
                return nullptr;

        constexpr int attributesSetOneByOne = 32;
        if (count <= attributesSetOneByOne)
        {
            auto element = std::make_unique<juce::XmlElement> (tagName);
            for (int i = 0; i < count; ++i)
                element->setAttribute (juce::Identifier (attributes[2 * i]), decodeParsedText (attributes[2 * i + 1]));
            return element;
        }

        std::string tag ("<E");
        for (int i = 0; i < count; ++i)
        {
            tag.append (" ").append (attributes[2 * i]).append ("=\"");
            const auto* value = attributes[2 * i + 1];
            const auto length = std::strlen (value);
            const bool escaped = ::memmem (value, length, escapeMarkerUtf8, 3) != nullptr;
            const auto decoded = escaped ? decodeParsedText (value, length) : juce::String();
            for (const auto* c = escaped ? decoded.toRawUTF8() : value; *c != 0; ++c)
            {
                if (*c == '&')
                    tag.append ("&amp;");
                else if (*c == '"')
                    tag.append ("&quot;");
                else
                    tag.push_back (*c);
            }
            tag.push_back ('"');
        }
        tag.append ("/>");
        auto element = juce::parseXML (juce::String::fromUTF8 (tag.data(), (int) tag.size()));
        if (element == nullptr || element->getNumAttributes() != count)
            return nullptr;
        element->setTagName (tagName);
        return element;
    }

    /** Counts a new attribute name; false when the document has used as many as allowed. */
    bool noteAttributeName (const XML_Char* name)
    {
        const std::string_view view (name);
        if (attributeNames.count (view) != 0)
            return true;
        if ((int) attributeNames.size() >= maxXmlAttributeNames)
            return false;
        attributeNameTexts.emplace_back (view);
        attributeNames.insert (attributeNameTexts.back());
        return true;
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
        if (self.refused || self.open.empty())
            return;
        self.flushText();

        auto closed = std::move (self.open.back());
        self.open.pop_back();
        for (auto child = closed.children.rbegin(); child != closed.children.rend(); ++child)
            closed.element->prependChildElement (child->release());

        if (self.open.empty())
            self.root = std::move (closed.element);
        else
            self.addChild (std::move (closed.element));
    }

    static void XMLCALL characterData (void* userData, const XML_Char* text, int length)
    {
        auto& self = of (userData);
        if (! self.refused)
            (self.inCdata ? self.cdataText : self.pendingText).append (text, (size_t) length);
    }

    // A CDATA section is a text element of its own, kept even when it is empty or blank.
    static void XMLCALL startCdata (void* userData)
    {
        auto& self = of (userData);
        self.flushText();
        self.inCdata = true;
        self.cdataText.clear();
    }

    static void XMLCALL endCdata (void* userData)
    {
        auto& self = of (userData);
        self.inCdata = false;
        if (! self.refused)
            self.addChild (std::unique_ptr<juce::XmlElement> (
                juce::XmlElement::createTextElement (decodeParsedText (self.cdataText.data(), self.cdataText.size()))));
        self.cdataText.clear();
    }

    static void XMLCALL processingInstruction (void* userData, const XML_Char*, const XML_Char*) { of (userData).flushText(); }

    // No document type: its entities could expand to anything, also to other files.
    static void XMLCALL startDoctype (void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int) { of (userData).refuse(); }

    static void XMLCALL entityDeclaration (void* userData, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                                           const XML_Char*, const XML_Char*)
    {
        of (userData).refuse();
    }

    XML_Parser parser;
    const int maximumDepth;
    std::vector<OpenElement> open;
    std::unique_ptr<juce::XmlElement> root;
    std::string pendingText, cdataText;
    // The attribute names met so far: each new one makes the framework's pool of names, which the
    // whole process shares, larger.
    std::deque<std::string> attributeNameTexts;
    std::unordered_set<std::string_view> attributeNames;
    bool inCdata = false;
    bool refused = false;
};

struct ParserDeleter
{
    void operator() (XML_Parser parser) const noexcept { XML_ParserFree (parser); }
};
} // namespace

std::unique_ptr<juce::XmlElement> parseCheckedXml (const void* utf8, size_t numBytes, int maximumDepth)
{
    if (utf8 == nullptr || maximumDepth < 1)
        return nullptr;

    const auto* text = static_cast<const char*> (utf8);
    // Blank lines before the declaration, which the framework's parser passes over, are no error.
    while (numBytes > 0 && (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n'))
    {
        ++text;
        --numBytes;
    }

    std::string escaped;
    if (escapeUnrepresentableCharacters (text, numBytes, escaped))
    {
        text = escaped.data();
        numBytes = escaped.size();
    }

    // The encoding is UTF-8 whatever a declaration says, as the program reads and writes it.
    const std::unique_ptr<XML_ParserStruct, ParserDeleter> parser (XML_ParserCreate ("UTF-8"));
    if (parser == nullptr)
        return nullptr;
    TreeBuilder builder (parser.get(), maximumDepth);

    constexpr size_t chunkBytes = 1 << 20;
    size_t offset = 0;
    do
    {
        const auto length = std::min (chunkBytes, numBytes - offset);
        const bool last = offset + length == numBytes;
        if (XML_Parse (parser.get(), text + offset, (int) length, last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK)
            return nullptr;
        offset += length;
    } while (offset < numBytes);

    return builder.takeRoot();
}

std::unique_ptr<juce::XmlElement> parseCheckedXml (const juce::String& text, int maximumDepth)
{
    return parseCheckedXml (text.toRawUTF8(), text.getNumBytesAsUTF8(), maximumDepth);
}

std::unique_ptr<juce::XmlElement> readCheckedXmlFile (const juce::File& file, juce::int64 maxBytes)
{
    juce::FileInputStream in (file);
    if (! in.openedOk() || in.getTotalLength() > maxBytes)
        return nullptr;

    juce::MemoryBlock bytes;
    if (in.readIntoMemoryBlock (bytes, maxBytes + 1) > (size_t) maxBytes)
        return nullptr;

    return parseCheckedXml (bytes.getData(), bytes.getSize());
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
