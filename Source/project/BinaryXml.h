#pragma once

#include "project/CheckedXml.h"

#include <JuceHeader.h>

#include <memory>

// The framework's binary XML form, in which the program's plug-in state and a hosted VST3
// instrument's state travel: the magic 0x21324356, the text's length in bytes (32 bits,
// little-endian), the UTF-8 text and its terminating zero byte. Its one reader and the one writer
// of such a block made from a tree that came from outside. Pure functions of their input; any thread.
namespace zorvi::project
{
/** Whether the block is in the binary XML form: longer than its 8-byte header and starting with
    the magic. */
bool isBinaryXml (const void* data, size_t size) noexcept;

/** The tree of a block in the binary XML form, read by parseCheckedXml within `limits`; nullptr
    when the block is not in that form or its text is refused (the reason, when asked for, goes to
    `refusal`). The text ends at its terminating zero byte, which must stand right after the length
    the header gives: the read stops at the first zero byte, so it never passes the end of a block
    that holds one, whatever the header or `size` claims (a host may hand over a size it never
    checked). A text with no zero byte within that length and `size`, or an earlier one, is refused. */
std::unique_ptr<juce::XmlElement> readBinaryXml (const void* data, size_t size, const XmlReadLimits& limits = XmlReadLimits(),
                                                 XmlRefusal* refusal = nullptr);

/** Writes the tree into `block` (replacing its content) in the binary XML form, with the text in
    the framework's default layout, which takes every tree the reader accepts (its one-line layout,
    which the framework's own binary writer uses, ends the program on an element with children
    after text). False, with the block empty, when the text would pass the 2^31 - 1 bytes the form's
    readers and the hosts' interface carry. */
bool writeBinaryXml (const juce::XmlElement& tree, juce::MemoryBlock& block);
} // namespace zorvi::project
