// The memory and time of applying a hosted instrument's state stored on its own in a project, as
// the restore after an open does it: the stored state read into memory within its limit
// (readStoredInstrumentState), then handed to the loaded instrument (setInstrumentState: the
// checked read of its XML, the block written anew, the framework's hosting parsing that block,
// decoding the base64 and handing the bytes to the instrument, which keeps a copy). The instrument is
// the test instrument's "bigstate" bundle, which keeps the bytes of every state it is given.
//   state/<MiB>       a state in the form JUCE's VST3 hosting writes (one element whose text is the
//                     instrument's bytes in base64) of 64, 128 or 256 MiB on disk
//   small_elements    a 64 MiB state of small elements (<e/>, four bytes each), which grows more
//                     than tenfold as a tree
// Counters: the state's size, the process's peak resident memory during the step above its
// resident memory before it (peak_MiB), that peak as a multiple of the state's size (peak_to_state,
// the figure instrumentStateReadLimit divides the available memory by), and whether the instrument
// took the state. The instrument is loaded before the measurement; its load is not part of it.
// Settings, the plug-in cache and the states go to a private folder that is deleted afterwards.

#include "HostedTestInstrument.h"

#include "project/ProjectInstrumentState.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace
{
namespace zp = zorvi::project;
using Clock = std::chrono::steady_clock;

/** A field of /proc/self/status in bytes ("VmRSS", "VmHWM"). */
juce::int64 statusBytes (const char* field)
{
    long long kilobytes = 0;
    if (auto* status = std::fopen ("/proc/self/status", "r"))
    {
        const auto pattern = std::string (field) + ": %lld kB";
        char line[256];
        bool found = false;
        while (! found && std::fgets (line, sizeof (line), status) != nullptr)
            found = std::sscanf (line, pattern.c_str(), &kilobytes) == 1;
        std::fclose (status);
    }
    return (juce::int64) kilobytes * 1024;
}

/** Makes the peak resident memory start again from the present. */
void resetPeakMemory()
{
    if (auto* clear = std::fopen ("/proc/self/clear_refs", "w"))
    {
        std::fputs ("5", clear);
        std::fclose (clear);
    }
}

zorvi::bench::HostedTestInstrument* hostUnderTest = nullptr;
juce::File* privateFolder = nullptr;

/** A stored state of the hosting's form around `payloadBytes` bytes of the instrument's own. */
juce::File writeHostingState (size_t payloadBytes)
{
    juce::MemoryBlock component;
    component.append ("ZQTI", 4);
    const juce::int32 count = 0;
    component.append (&count, sizeof (count));
    component.setSize (component.getSize() + payloadBytes, true);
    auto* bytes = static_cast<juce::uint8*> (component.getData()) + 8;
    for (size_t i = 0; i < payloadBytes; ++i)
        bytes[i] = (juce::uint8) ((i * 2654435761u) >> 13);

    juce::XmlElement head ("VST3PluginState");
    head.createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());
    component.reset();
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (head, state);
    const auto file = privateFolder->getChildFile ("hosting-" + juce::String ((juce::int64) payloadBytes) + ".state");
    file.replaceWithData (state.getData(), state.getSize());
    return file;
}

/** A stored state of `bytes` bytes of text: small elements inside the hosting's root element. */
juce::File writeSmallElementsState (size_t bytes)
{
    juce::MemoryOutputStream text;
    text << "<VST3PluginState>";
    while (text.getDataSize() + 4 + 19 < bytes)
        text << "<e/>";
    text << "</VST3PluginState>";
    juce::MemoryBlock state;
    {
        juce::MemoryOutputStream out (state, false);
        out.writeInt ((int) 0x21324356);
        out.writeInt ((int) text.getDataSize());
        out.write (text.getData(), text.getDataSize());
        out.writeByte (0);
    }
    const auto file = privateFolder->getChildFile ("small-elements.state");
    file.replaceWithData (state.getData(), state.getSize());
    return file;
}

/** Reads the stored state and hands it to the instrument as the restore does, measuring it. */
void restore (benchmark::State& state, const juce::File& file)
{
    if (hostUnderTest == nullptr || ! hostUnderTest->loaded)
    {
        state.SkipWithError ("the test instrument did not load");
        return;
    }
    const auto stateBytes = file.getSize();
    double peakBytes = 0.0, seconds = 0.0;
    bool taken = false;
    for (auto _ : state)
    {
        ::malloc_trim (0);
        const auto before = statusBytes ("VmRSS");
        resetPeakMemory();
        const auto started = Clock::now();
        {
            juce::MemoryBlock stored;
            juce::int64 size = 0;
            juce::String error;
            taken = zp::readStoredInstrumentState (file, zp::instrumentStateReadLimit (zp::availableMemoryBytes()), stored, size)
                        == zp::StoredStateRead::read
                    && hostUnderTest->host.setInstrumentState (0, std::move (stored), error);
        }
        seconds = std::chrono::duration<double> (Clock::now() - started).count();
        peakBytes = (double) (statusBytes ("VmHWM") - before);
    }
    state.counters["state_MiB"] = (double) stateBytes / 1048576.0;
    state.counters["peak_MiB"] = peakBytes / 1048576.0;
    state.counters["peak_to_state"] = peakBytes / (double) stateBytes;
    state.counters["seconds"] = seconds;
    state.counters["taken"] = taken ? 1.0 : 0.0;
}

void hostingState (benchmark::State& state)
{
    // The base64 text is 4/3 of the instrument's bytes: a payload of 3/4 of the size on disk.
    const auto file = writeHostingState ((size_t) state.range (0) * 1048576 * 3 / 4);
    restore (state, file);
    file.deleteFile();
}

void smallElements (benchmark::State& state)
{
    const auto file = writeSmallElementsState ((size_t) 64 * 1048576);
    restore (state, file);
    file.deleteFile();
}
} // namespace

BENCHMARK (hostingState)->Name ("state")->Arg (64)->Arg (128)->Arg (256)->Iterations (1)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (smallElements)->Name ("small_elements")->Iterations (1)->UseRealTime()->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    zorvi::bench::PrivateHome home ("zq-restore-bench");
    {
        juce::ScopedJuceInitialiser_GUI juce;
        benchmark::Initialize (&argc, argv);
        juce::File folder = home.folder();
        privateFolder = &folder;
        {
            zorvi::bench::HostedTestInstrument host (home.home(), "bigstate", juce::File (ZQ_TEST_INSTRUMENT_LIBRARY));
            hostUnderTest = &host;
            benchmark::RunSpecifiedBenchmarks();
            hostUnderTest = nullptr;
        }
        privateFolder = nullptr;
        benchmark::Shutdown();
    }
    return 0;
}
