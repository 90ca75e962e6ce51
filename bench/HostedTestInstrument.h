#pragma once

// The test instrument hosted by the program's own instrument host, for the benchmarks that hand it
// states: installed in a private home as the bundle whose name picks its behaviour, and loaded into
// the host's first slot. Message thread.

#include "PrivateHome.h"
#include "StateBlock.h"

#include "engine/PluginProcessor.h"
#include "instrument/VirtualInstrumentHost.h"

#include <chrono>
#include <memory>
#include <utility>
#include <thread>

namespace juce
{
// JUCE's Linux message queue step (what its own dispatch loop calls).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace zorvi::bench
{
/** The block the window handed the hosting before the decoded bytes were handed over in place:
    the framework's binary XML form with each part's base64 text as one CDATA section (which the
    hosting's parser copies in one piece), for a reference hand-over in the same run. */
inline juce::MemoryBlock blockHandedBefore (const zorvi::HostableInstrumentState& state)
{
    juce::MemoryOutputStream text;
    text << "<VST3PluginState>";
    const std::pair<const char*, const juce::MemoryBlock*> parts[] { { "IComponent", state.getComponentBytes() },
                                                                     { "IEditController", state.getControllerBytes() } };
    for (const auto& part : parts)
        if (part.second != nullptr)
            text << "<" << part.first << "><![CDATA[" << part.second->toBase64Encoding() << "]]></" << part.first << ">";
    text << "</VST3PluginState>";
    return stateBlockOf (text.getData(), text.getDataSize());
}

struct HostedTestInstrument
{
    zorvi::VirtualInstrumentHost host;
    bool loaded = false;

    /** Installs `library` in `home` as the bundle `bundleName` and loads it into slot 0, dispatching
        messages until the load has reported; `loaded` says whether it took. */
    HostedTestInstrument (const juce::File& home, const juce::String& bundleName, const juce::File& library)
    {
        const auto instrument = installTestInstrument (home, bundleName, library);
        if (instrument == nullptr)
            return;
        host.prepareAllSlots (48000.0, 512);
        bool done = false;
        host.loadInstrumentAsync (0, *instrument, [&] (bool ok, const juce::String&) {
            done = true;
            loaded = ok;
        });
        while (! done)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
};

/** The processor as the standalone application runs it, prepared at `sampleRate` and `blockSize`
    from its default state, with `library` installed in `home` as the bundle "drum" and loaded into
    SL1 (messages dispatched until the load has reported); null when it did not load. */
inline std::unique_ptr<ZorviQuendalAudioProcessor> makeProcessorWithTestInstrument (const juce::File& home, const juce::File& library,
                                                                                   double sampleRate, int blockSize)
{
    const auto instrument = installTestInstrument (home, "drum", library);
    if (instrument == nullptr)
        return nullptr;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    auto processor = std::make_unique<ZorviQuendalAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    processor->setPlayConfigDetails (2, 2, sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);
    processor->resetToDefaultPresetState();
    bool done = false, ok = false;
    processor->loadVirtualInstrumentAsync (0, *instrument, [&] (bool success, const juce::String&) {
        done = true;
        ok = success;
    });
    while (! done)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    return ok ? std::move (processor) : nullptr;
}
} // namespace zorvi::bench
