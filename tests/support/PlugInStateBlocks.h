#pragma once

// The state blocks a host keeps for the program's VST3 build, taken apart and forged as a session
// file could hand them over: the host's block (JUCE's hosting keeps the plug-in's component state
// in it as base64 text), and inside the component state the plug-in's own block followed by the
// private data of the framework's VST3 wrapper. Header only: the plug-in host test and the state
// restore benchmark both use it.

#include <JuceHeader.h>

namespace zorvi::test
{
/** The component state inside a host's state block. */
inline juce::MemoryBlock componentBytesOf (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock bytes;
    if (const auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (const auto* component = head->getChildByName ("IComponent"))
            bytes.fromBase64Encoding (component->getAllSubText());
    return bytes;
}

/** A host state block that hands the plug-in the given component state, as a session file would. */
inline juce::MemoryBlock hostStateAround (const juce::MemoryBlock& componentBytes)
{
    juce::XmlElement head ("VST3PluginState");
    head.createNewChildElement ("IComponent")->addTextElement (componentBytes.toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (head, block);
    return block;
}

/** The plug-in's own block at the start of a component state (magic, length, text and its
    terminating zero); the framework's VST3 wrapper puts data of its own behind it. */
inline juce::MemoryBlock ownBlockOf (const juce::MemoryBlock& componentBytes)
{
    if (componentBytes.getSize() <= 8)
        return {};
    const auto length = (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (componentBytes.getData()) + 4);
    return { componentBytes.getData(), juce::jmin (componentBytes.getSize(), length + 9) };
}

/** A component state as the framework's VST3 wrapper lays it out: the plug-in's block, eight zero
    bytes, the wrapper's private data, its size and the "JUCEPrivateData" mark. */
inline juce::MemoryBlock withFrameworkTrailer (const juce::MemoryBlock& ownBlock, const juce::MemoryBlock& privateData)
{
    juce::MemoryOutputStream out;
    out.write (ownBlock.getData(), ownBlock.getSize());
    out.writeInt64 (0);
    out.write (privateData.getData(), privateData.getSize());
    out.writeInt64 ((juce::int64) privateData.getSize());
    out << "JUCEPrivateData";
    return out.getMemoryBlock();
}

/** A component state as the framework's VST3 wrapper lays it out, without private data, whose
    length at the end is forged so that the wrapper, which subtracts it from the state's size
    unchecked, hands the plug-in `handedBytes` bytes from the state's start, however many it holds. */
inline juce::MemoryBlock withForgedFrameworkTrailer (const juce::MemoryBlock& ownBlock, juce::uint64 handedBytes)
{
    juce::MemoryOutputStream out;
    out.write (ownBlock.getData(), ownBlock.getSize());
    out.writeInt64 (0);
    // The wrapper hands over the state's size less this length, its own 8 + 8 bytes and the 15 of
    // the mark, modulo 2^64: the block's own size less this length.
    out.writeInt64 ((juce::int64) ((juce::uint64) ownBlock.getSize() - handedBytes));
    out << "JUCEPrivateData";
    return out.getMemoryBlock();
}

/** The private data earlier versions' wrapper wrote: a value tree holding the host's bypass. */
inline juce::MemoryBlock bypassPrivateData (bool bypassed)
{
    juce::ValueTree data ("JUCEPrivateData");
    data.setProperty ("Bypass", bypassed, nullptr);
    juce::MemoryOutputStream out;
    data.writeToStream (out);
    return out.getMemoryBlock();
}

/** Private data whose value tree is nested `levels` deep, in the framework's binary form (a type
    name, no properties, one child: five bytes a level). */
inline juce::MemoryBlock deeplyNestedPrivateData (int levels)
{
    juce::MemoryOutputStream out;
    out.writeString ("JUCEPrivateData");
    out.writeCompressedInt (0);
    out.writeCompressedInt (1);
    for (int level = 0; level < levels; ++level)
    {
        out.writeString ("a");
        out.writeCompressedInt (0);
        out.writeCompressedInt (level + 1 < levels ? 1 : 0);
    }
    return out.getMemoryBlock();
}

/** Private data whose Bypass value is an array nested `levels` deep (the framework's binary form
    of a var: its size, the array mark, the element count). */
inline juce::MemoryBlock deeplyNestedBypassValue (int levels)
{
    juce::MemoryOutputStream out;
    out.writeString ("JUCEPrivateData");
    out.writeCompressedInt (1);
    out.writeString ("Bypass");
    for (int level = 0; level < levels; ++level)
    {
        out.writeCompressedInt (1);
        out.writeByte (7);
        out.writeCompressedInt (1);
    }
    out.writeCompressedInt (1);
    out.writeByte (2);
    out.writeCompressedInt (0);
    return out.getMemoryBlock();
}
} // namespace zorvi::test
