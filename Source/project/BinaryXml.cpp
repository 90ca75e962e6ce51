/*
 * Converts between XML trees and length-prefixed binary blocks. Reading checks the frame first and
 * hands only the text to parseCheckedXml; writing puts down a zero length, streams the text after
 * it and fills the length in once it is known.
 */
#include "project/BinaryXml.h"

#include <cstring>
#include <limits>

namespace zorvi::project
{
namespace
{
constexpr juce::uint32 binaryXmlMagic = 0x21324356;
constexpr size_t headerBytes = 8;
} // namespace

bool isBinaryXml (const void* data, size_t size) noexcept
{
    return data != nullptr && size > headerBytes && juce::ByteOrder::littleEndianInt (data) == binaryXmlMagic;
}

std::unique_ptr<juce::XmlElement> readBinaryXml (const void* data, size_t size, const XmlReadLimits& limits, XmlRefusal* refusal)
{
    // Set first because the early returns below never reach the parser, which otherwise reports
    // its own result.
    if (refusal != nullptr)
        *refusal = XmlRefusal::malformed;
    if (! isBinaryXml (data, size))
        return nullptr;

    const auto* text = static_cast<const char*> (data) + headerBytes;
    const auto textBytes = (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (data) + 4);
    // Up to the first zero byte, and never past the zero byte the length puts the end at.
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, std::min (textBytes + 1, size - headerBytes)));
    // With a header length of 5, the first zero byte must be at text[5]; one at text[3] is
    // refused.
    if (zero == nullptr || (size_t) (zero - text) != textBytes)
        return nullptr;
    return parseCheckedXml (text, textBytes, limits, refusal);
}

bool writeBinaryXml (const juce::XmlElement& tree, juce::MemoryBlock& block)
{
    block.reset();
    {
        juce::MemoryOutputStream out (block, false);
        out.writeInt ((int) binaryXmlMagic);
        out.writeInt (0);
        tree.writeTo (out, juce::XmlElement::TextFormat());
        out.writeByte (0);
    }
    // The stream's scope has ended, which trims the block to the bytes written: 29 bytes mean 29 -
    // 8 - 1 = 20 of text.
    const auto textBytes = block.getSize() - headerBytes - 1;
    if (block.getSize() > (size_t) std::numeric_limits<int>::max())
    {
        block.reset();
        return false;
    }
    const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) textBytes);
    std::memcpy (static_cast<char*> (block.getData()) + 4, &length, sizeof (length));
    return true;
}
} // namespace zorvi::project
