#include "project/CheckedXml.h"

#include <cstring>

namespace zorvi::project
{
namespace
{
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

} // namespace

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

std::unique_ptr<juce::XmlElement> parseCheckedXml (const juce::String& text)
{
    if (! isShallowMarkup (text, maxXmlNestingDepth))
        return nullptr;

    juce::XmlDocument document (text);
    return document.getDocumentElement();
}

std::unique_ptr<juce::XmlElement> readCheckedXmlFile (const juce::File& file, juce::int64 maxBytes)
{
    juce::FileInputStream in (file);
    if (! in.openedOk() || in.getTotalLength() > maxBytes)
        return nullptr;

    juce::MemoryBlock bytes;
    if (in.readIntoMemoryBlock (bytes, maxBytes + 1) > (size_t) maxBytes)
        return nullptr;

    const auto* data = static_cast<const char*> (bytes.getData());
    const auto size = (int) bytes.getSize();
    if (! juce::CharPointer_UTF8::isValidString (data, size))
        return nullptr;

    return parseCheckedXml (juce::String::fromUTF8 (data, size));
}

const juce::XmlElement* findChildIgnoringCase (const juce::XmlElement& parent, juce::StringRef tag)
{
    for (auto* child : parent.getChildIterator())
        if (child->getTagName().equalsIgnoreCase (tag))
            return child;
    return nullptr;
}
} // namespace zorvi::project
