#pragma once

// The framework's binary form of a plug-in or instrument state around a text, for the benchmarks
// that hand states over.

#include <JuceHeader.h>

#include <string>

namespace zorvi::bench
{
/** The magic, the text's length without its terminating zero, the text and the zero. */
inline juce::MemoryBlock stateBlockOf (const std::string& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}
} // namespace zorvi::bench
