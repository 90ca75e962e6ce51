#pragma once

// The framework's binary form of a plug-in or instrument state around a text, for the benchmarks
// that hand states over.

#include <JuceHeader.h>

#include <string>

namespace zorvi::bench
{
/** The magic, the text's length without its terminating zero, the text and the zero. */
inline juce::MemoryBlock stateBlockOf (const void* text, size_t size)
{
    juce::MemoryBlock block;
    {
        // Written into the block, which the stream cuts to what it wrote when it goes.
        juce::MemoryOutputStream out (block, false);
        out.writeInt (0x21324356);
        out.writeInt ((int) size);
        out.write (text, size);
        out.writeByte (0);
    }
    return block;
}

inline juce::MemoryBlock stateBlockOf (const std::string& text)
{
    return stateBlockOf (text.data(), text.size());
}
} // namespace zorvi::bench
