/*
 * Finds where the root of an XML text gets one element child too many, and cuts the text there
 * before a tree is built from it. The scanner goes from one '<' to the next, tracks the nesting
 * depth and gives up with nothing when the text is not plain enough to follow. The reader loads
 * the bytes with readOwnFile, shortens them at the offset found, adds the root's end tag and
 * passes the result to parseCheckedXml. Without a cut the bytes go there unchanged, provided the
 * file was read whole.
 */
#include "project/XmlFirstChildren.h"

#include "project/OwnFileRead.h"

#include <cstring>

namespace zorvi::project
{
namespace
{
bool isNameStart (char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

bool isNameCharacter (char c) noexcept
{
    return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

/** The offset just past `terminator` at or after `from`, or nothing. */
std::optional<size_t> pastNext (const char* text, size_t numBytes, size_t from, const char* terminator)
{
    const auto length = std::strlen (terminator);
    // The terminator must not be empty, as its first byte is what memchr looks for. After a false
    // start the search moves on by one byte: in "--->" the match for "-->" fails at 0 and succeeds
    // at 1, giving 4. The loop's condition also keeps numBytes - at from wrapping round when
    // `from` lies past the end.
    for (auto at = from; at + length <= numBytes;)
    {
        const auto* found = static_cast<const char*> (std::memchr (text + at, terminator[0], numBytes - at));
        if (found == nullptr)
            return std::nullopt;
        at = (size_t) (found - text);
        if (at + length <= numBytes && std::memcmp (found, terminator, length) == 0)
            return at + length;
        ++at;
    }
    return std::nullopt;
}

bool startsWith (const char* text, size_t numBytes, size_t at, const char* prefix)
{
    const auto length = std::strlen (prefix);
    // The length is tested first, so a text that ends inside the prefix is no match and memcmp
    // stays within the bytes.
    return at + length <= numBytes && std::memcmp (text + at, prefix, length) == 0;
}
} // namespace

std::optional<RootChildCut> findRootChildCut (const char* text, size_t numBytes, int mostChildren)
{
    // The number of elements open at `at`: 0 outside the root, 1 directly inside it, where its
    // children begin.
    int depth = 0;
    int children = 0;
    std::string rootName;
    for (size_t at = 0; at < numBytes;)
    {
        // Text up to the next markup.
        const auto* bracket = static_cast<const char*> (std::memchr (text + at, '<', numBytes - at));
        if (bracket == nullptr)
            return std::nullopt;
        at = (size_t) (bracket - text);
        if (at + 1 >= numBytes)
            return std::nullopt;

        std::optional<size_t> next;
        const char kind = text[at + 1];
        // Instructions, comments and CDATA are passed over in one step, so a "<b>" written inside
        // one does not count as a child.
        if (kind == '?')
            next = pastNext (text, numBytes, at + 2, "?>");
        else if (startsWith (text, numBytes, at, "<!--"))
            next = pastNext (text, numBytes, at + 4, "-->");
        else if (startsWith (text, numBytes, at, "<![CDATA["))
            next = pastNext (text, numBytes, at + 9, "]]>");
        else if (kind == '/')
        {
            // An end tag: a name and blanks, then '>'.
            next = pastNext (text, numBytes, at + 2, ">");
            if (--depth <= 0)
                return std::nullopt; // the root ended (or the text is malformed) within the kept children
        }
        else if (isNameStart (kind))
        {
            auto nameEnd = at + 1;
            while (nameEnd < numBytes && isNameCharacter (text[nameEnd]))
                ++nameEnd;
            // With mostChildren 2, the third start tag at depth 1 makes 3 > 2 and its "<" is the
            // cut. The depth is tested first, so grandchildren do not raise the count, and the
            // rest of this tag need not be there.
            if (depth == 1 && ++children > mostChildren)
                return RootChildCut { at, rootName };

            // The tag runs to the first '>' outside a quoted value.
            char quote = 0;
            auto end = nameEnd;
            for (; end < numBytes; ++end)
            {
                const char c = text[end];
                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0;
                }
                else if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '<')
                    return std::nullopt;
                else if (c == '>')
                    break;
            }
            if (end >= numBytes)
                return std::nullopt;
            // `<a/>` has the slash right before the '>', while `<a b="x/">` has the closing quote
            // there and stays open.
            const bool empty = text[end - 1] == '/';
            if (depth == 0)
            {
                if (empty)
                    return std::nullopt;
                rootName.assign (text + at + 1, nameEnd - at - 1);
            }
            if (! empty)
                ++depth;
            next = end + 1;
        }
        else
        {
            // A document type, or a '<' no markup begins with: the checked reader's to refuse.
            return std::nullopt;
        }

        if (! next.has_value())
            return std::nullopt;
        at = *next;
    }
    return std::nullopt;
}

std::unique_ptr<juce::XmlElement> readCheckedXmlFileFirstChildren (const juce::File& file, juce::int64 maxBytes, int mostChildren, bool& cut,
                                                                   XmlRefusal* refusal, juce::int64 mostKeptBytes, const XmlReadLimits& limits,
                                                                   size_t* rootChildrenLeftOut)
{
    cut = false;
    if (rootChildrenLeftOut != nullptr)
        *rootChildrenLeftOut = 0;
    juce::MemoryBlock bytes;
    FileIdentity identity;
    // The kept text and the next child's "<": as much as is read.
    const auto mostRead = mostKeptBytes < std::numeric_limits<juce::int64>::max() ? mostKeptBytes + 1 : mostKeptBytes;
    switch (readOwnFile (file, maxBytes, bytes, &identity, mostRead))
    {
        case OwnFileStatus::read: break;
        case OwnFileStatus::tooLarge:
            if (refusal != nullptr)
                *refusal = XmlRefusal::overLimits;
            return nullptr;
        case OwnFileStatus::outOfMemory:
            if (refusal != nullptr)
                *refusal = XmlRefusal::outOfMemory;
            return nullptr;
        case OwnFileStatus::missing:
        case OwnFileStatus::notRegular:
        case OwnFileStatus::failed:
            if (refusal != nullptr)
                *refusal = XmlRefusal::malformed;
            return nullptr;
    }
    const bool whole = (juce::int64) bytes.getSize() == (juce::int64) identity.size;

    if (const auto found = findRootChildCut (static_cast<const char*> (bytes.getData()), bytes.getSize(), mostChildren))
    {
        // The kept children, closed as the root closes: the rest of the file is dropped unread.
        const auto closing = "</" + found->rootName + ">";
        // For `<R><a/><b/><c/></R>` and two children the offset is 11, the "<" of c: the text
        // becomes `<R><a/><b/>` and then gets `</R>`. The root's name is a copy of its own, so
        // shortening the bytes does not touch it.
        bytes.setSize (found->offset);
        bytes.append (closing.data(), closing.size());
        cut = true;
    }
    else if (! whole)
    {
        // The kept children run past what is kept of them.
        if (refusal != nullptr)
            *refusal = XmlRefusal::overLimits;
        return nullptr;
    }

    // A copy, since the caller's limits are const and their depth is replaced here.
    auto within = limits;
    within.maximumDepth = maxXmlNestingDepth;
    auto tree = parseCheckedXml (bytes.getData(), bytes.getSize(), within, refusal, rootChildrenLeftOut);
    // A refused text leaves `cut` false, so a caller that sees it true also has a tree.
    cut = cut && tree != nullptr;
    return tree;
}
} // namespace zorvi::project
