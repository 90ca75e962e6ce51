// The memory and time of applying a hosted instrument's state, as the restore after an open does it.
//   state/<MiB>       the restore's own step: a state stored on its own read into memory within its
//                     limit (readStoredInstrumentState) and what the hosting reads of it made
//                     (HostableInstrumentState: the checked read of its XML and the decoding of the
//                     instrument's bytes), which the open's job thread does (prepare_s), then handed
//                     to the loaded instrument on the message thread (window_s: the hosting hands the
//                     decoded bytes over in place, juce::setVST3StateFromDecodedBytes, and the
//                     instrument reads them and keeps its copy); a state in the form JUCE's VST3
//                     hosting writes (one element whose text is the instrument's bytes in base64) of
//                     64, 128 or 256 MiB on disk. For reference, in the same run and on the same
//                     instrument, the hand-over as the hosting makes it from a state block
//                     (setStateInformation of the block the window handed it before the decoded
//                     bytes were handed over, blockHandedBefore): block_window_s, and of it the
//                     hosting's own part replayed after it without the instrument (block_hosting_s:
//                     the parse of the block, the decoding and the copy into the stream). instrument_s is
//                     block_window_s less block_hosting_s: the instrument's own setState and copies,
//                     which stay on the window whichever way the state comes; hosting_s is window_s
//                     less instrument_s, what remains of the hosting's part in the hand-over now. The
//                     instrument ("bigstate") is loaded before and already holds a payload of its
//                     own, so this leaves out the instance's first copy.
//   small_elements    a 64 MiB state of small elements (<e/>, four bytes each), which grows more
//                     than tenfold as a tree
//   open/state/<MiB>  the real open of a project whose instrument ("bigstate", installed and known)
//                     keeps such a state as an archive member: openProjectFile into a new processor
//                     and prepareProjectInstrumentRestore, as the editor's open job does (open_s,
//                     prepare_s), then restoreProjectInstrumentState until it reports, which loads a
//                     new instance and hands it the state, all on the message thread (window_s).
//                     Every copy counts here, the instance's own included;
//                     0 MiB (a state of a few bytes, kept in the document) gives what making the
//                     instance takes on its own (the test instrument makes a default state of 60 MiB).
//   open/references/<count>
//                     the real open of a project whose instrument ("drum") state is the hosting's
//                     own with an attribute on its root that holds <count> "&amp;" references (five
//                     bytes each: 540,000 make a state of 2.7 MB, 1,000,000 one of 5 MB)
// Counters: the state's size, the process's peak resident memory during the step above its
// resident memory before it (peak_MiB), that peak as a multiple of the state's size (peak_to_state,
// the figure instrumentStateReadLimit divides the available memory by), the seconds of the restore
// (seconds: prepare_s and window_s together; for open/: window_s runs from the restore's call to its
// report), and whether the instrument took the state. Settings, the plug-in cache, projects and states go to a private folder
// that is deleted afterwards.

#include "HostedTestInstrument.h"

#include "engine/PluginProcessor.h"
#include "project/ProjectInstrumentState.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace
{
namespace zp = zorvi::project;
using Processor = ZorviQuendalAudioProcessor;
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
/** The instruments the open/ cases restore, known to every new processor's host. */
std::unique_ptr<juce::PluginDescription> bigStateInstrument, drumInstrument;

/** Runs the message loop until `done`. */
template <typename Condition>
void dispatchUntil (Condition&& done)
{
    while (! done())
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

/** A state of the hosting's form around `payloadBytes` bytes of the instrument's own, with an
    attribute on its root that holds `references` "&amp;" references. */
juce::MemoryBlock makeHostingState (size_t payloadBytes, int references = 0)
{
    juce::MemoryBlock component;
    component.append ("ZQTI", 4);
    const juce::int32 count = 0;
    component.append (&count, sizeof (count));
    component.setSize (component.getSize() + payloadBytes, true);
    auto* bytes = static_cast<juce::uint8*> (component.getData()) + 8;
    for (size_t i = 0; i < payloadBytes; ++i)
        bytes[i] = (juce::uint8) ((i * 2654435761u) >> 13);

    // Written by hand: the framework's writer would take a minute over so many references.
    juce::MemoryOutputStream text;
    text << "<VST3PluginState";
    if (references > 0)
    {
        text << " a=\"";
        for (int i = 0; i < references; ++i)
            text << "&amp;";
        text << "\"";
    }
    text << "><IComponent>" << component.toBase64Encoding() << "</IComponent></VST3PluginState>";
    component.reset();
    juce::MemoryBlock state;
    {
        juce::MemoryOutputStream out (state, false);
        out.writeInt ((int) 0x21324356);
        out.writeInt ((int) text.getDataSize());
        out.write (text.getData(), text.getDataSize());
        out.writeByte (0);
    }
    return state;
}

/** A stored state of the hosting's form around `payloadBytes` bytes of the instrument's own. */
juce::File writeHostingState (size_t payloadBytes)
{
    const auto state = makeHostingState (payloadBytes);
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

/** The seconds of the framework's hosting's own part of a hand-over, replayed with its public calls
    and without the instrument: the parse of the block, the decoding of the component's text and the
    copy into the stream it hands the instrument. */
double replayHosting (const juce::MemoryBlock& block)
{
    const auto started = Clock::now();
    if (const auto head = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize()))
        if (const auto* component = head->getChildByName ("IComponent"))
        {
            juce::MemoryBlock decoded;
            if (decoded.fromBase64Encoding (component->getAllSubText()))
            {
                const juce::MemoryBlock stream (decoded.getData(), decoded.getSize());
                benchmark::DoNotOptimize (stream.getData());
            }
        }
    return std::chrono::duration<double> (Clock::now() - started).count();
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
    double peakBytes = 0.0, seconds = 0.0, prepareSeconds = 0.0, windowSeconds = 0.0, blockWindowSeconds = 0.0, blockHostingSeconds = 0.0;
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
            if (zp::readStoredInstrumentState (file, zp::instrumentStateReadLimit (zp::availableMemoryBytes()), stored, size)
                == zp::StoredStateRead::read)
            {
                // As the restore does: the stored bytes go once what the hosting reads is made of them.
                auto made = zorvi::HostableInstrumentState::make (stored);
                stored.reset();
                auto hostable = made.has_value() ? std::make_shared<const zorvi::HostableInstrumentState> (std::move (*made)) : nullptr;
                made.reset();
                prepareSeconds = std::chrono::duration<double> (Clock::now() - started).count();
                const auto handing = Clock::now();
                taken = hostable != nullptr
                        && hostUnderTest->host.setInstrumentState (0, hostable, error, zorvi::VirtualInstrumentHost::StateRestore::fromProject);
                windowSeconds = std::chrono::duration<double> (Clock::now() - handing).count();
                seconds = prepareSeconds + windowSeconds;
                peakBytes = (double) (statusBytes ("VmHWM") - before);

                // The reference, outside the peak: the same state handed over as a block, as the
                // window did before, then the hosting's own part of that replayed.
                if (hostable != nullptr)
                {
                    auto block = zorvi::bench::blockHandedBefore (*hostable);
                    hostable.reset();
                    auto& instance = *hostUnderTest->host.getSlot (0).instance;
                    const auto byBlock = Clock::now();
                    instance.setStateInformation (block.getData(), (int) block.getSize());
                    blockWindowSeconds = std::chrono::duration<double> (Clock::now() - byBlock).count();
                    blockHostingSeconds = replayHosting (block);
                }
            }
        }
    }
    state.counters["prepare_s"] = prepareSeconds;
    state.counters["window_s"] = windowSeconds;
    state.counters["block_window_s"] = blockWindowSeconds;
    state.counters["block_hosting_s"] = blockHostingSeconds;
    state.counters["instrument_s"] = blockWindowSeconds - blockHostingSeconds;
    state.counters["hosting_s"] = windowSeconds - (blockWindowSeconds - blockHostingSeconds);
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

/** Saves a small project whose INSTRUMENT element names `instrument` with `hostState` (in the
    document or, when large, as a member of its own); returns the project, or none. */
juce::File writeProjectWith (const juce::PluginDescription& instrument, juce::MemoryBlock&& hostState)
{
    juce::XmlElement editor ("EDITOR");
    auto* element = editor.createNewChildElement ("INSTRUMENT");
    element->setAttribute ("identifier", instrument.createIdentifierString());
    element->setAttribute ("name", instrument.name);
    element->addChildElement (instrument.createXml().release());
    zp::LargeInstrumentState large;
    zp::setInstrumentState (*element, std::move (hostState), large);

    const auto project = privateFolder->getChildFile ("restore.zorvi");
    Processor processor;
    processor.resetToDefaultPresetState();
    juce::String error;
    if (! processor.saveProjectFile (project, editor, large, error))
        return {};
    return project;
}

/** Opens the project into a new processor and restores its instrument, as the editor does after an
    open, measuring the restore. */
void openAndRestore (benchmark::State& state, const juce::File& project, double stateBytes)
{
    if (project == juce::File())
    {
        state.SkipWithError ("the project was not saved");
        return;
    }
    double peakBytes = 0.0, wholePeakBytes = 0.0, seconds = 0.0, openSeconds = 0.0, prepareSeconds = 0.0;
    bool taken = false;
    for (auto _ : state)
    {
        ::malloc_trim (0);
        const auto beforeOpen = statusBytes ("VmRSS");
        resetPeakMemory();
        const auto opening = Clock::now();
        auto processor = std::make_unique<Processor>();
        processor->resetToDefaultPresetState();
        juce::String error;
        if (! processor->openProjectFile (project, error, {}))
        {
            state.SkipWithError (error.toRawUTF8());
            return;
        }
        openSeconds = std::chrono::duration<double> (Clock::now() - opening).count();
        const auto held = juce::parseXML (processor->projectEditorStateXml.get());
        const auto* instrument = held != nullptr ? held->getChildByName ("INSTRUMENT") : nullptr;
        if (instrument == nullptr)
        {
            state.SkipWithError ("the project holds no instrument");
            return;
        }

        ::malloc_trim (0);
        const auto beforeRestore = statusBytes ("VmRSS");
        const auto openPeak = statusBytes ("VmHWM");
        resetPeakMemory();
        // The peak counts what the open's job makes ready, which the restore holds.
        const auto preparing = Clock::now();
        processor->prepareProjectInstrumentRestore();
        prepareSeconds = std::chrono::duration<double> (Clock::now() - preparing).count();
        bool reported = false;
        juce::String outcome;
        const auto started = Clock::now();
        processor->restoreProjectInstrumentState (*instrument, [&] (juce::String text) {
            reported = true;
            outcome = text;
        });
        dispatchUntil ([&] { return reported; });
        seconds = std::chrono::duration<double> (Clock::now() - started).count();
        const auto restorePeak = statusBytes ("VmHWM");
        peakBytes = (double) (restorePeak - beforeRestore);
        wholePeakBytes = (double) (juce::jmax (openPeak, restorePeak) - beforeOpen);
        taken = outcome.isEmpty() && processor->virtualInstrumentHost.isInstrumentLoaded (0);
        state.PauseTiming();
        processor.reset();
        state.ResumeTiming();
    }
    state.counters["state_MiB"] = stateBytes / 1048576.0;
    state.counters["peak_MiB"] = peakBytes / 1048576.0;
    state.counters["peak_to_state"] = peakBytes / stateBytes;
    state.counters["open_and_restore_peak_to_state"] = wholePeakBytes / stateBytes;
    state.counters["seconds"] = prepareSeconds + seconds;
    state.counters["window_s"] = seconds;
    state.counters["prepare_s"] = prepareSeconds;
    state.counters["open_s"] = openSeconds;
    state.counters["taken"] = taken ? 1.0 : 0.0;
}

void openLargeState (benchmark::State& state)
{
    if (bigStateInstrument == nullptr)
        return state.SkipWithError ("the test instrument was not installed");
    auto hostState = makeHostingState ((size_t) state.range (0) * 1048576 * 3 / 4);
    const auto bytes = (double) hostState.getSize();
    openAndRestore (state, writeProjectWith (*bigStateInstrument, std::move (hostState)), bytes);
}

void openReferences (benchmark::State& state)
{
    if (drumInstrument == nullptr)
        return state.SkipWithError ("the test instrument was not installed");
    auto hostState = makeHostingState (64, (int) state.range (0));
    const auto bytes = (double) hostState.getSize();
    openAndRestore (state, writeProjectWith (*drumInstrument, std::move (hostState)), bytes);
}
} // namespace

BENCHMARK (hostingState)->Name ("state")->Arg (64)->Arg (128)->Arg (256)->Iterations (1)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (smallElements)->Name ("small_elements")->Iterations (1)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (openLargeState)->Name ("open/state")->Arg (0)->Arg (64)->Arg (128)->Arg (256)->Iterations (1)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (openReferences)->Name ("open/references")->Arg (540000)->Arg (1000000)->Arg (1400000)->Iterations (1)->UseRealTime()->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    zorvi::bench::PrivateHome home ("zq-restore-bench");
    {
        juce::ScopedJuceInitialiser_GUI juce;
        benchmark::Initialize (&argc, argv);
        juce::File folder = home.folder();
        privateFolder = &folder;
        {
            // Installed and known before the first host reads its cache.
            bigStateInstrument = zorvi::bench::installTestInstrument (home.home(), "bigstate", juce::File (ZQ_TEST_INSTRUMENT_LIBRARY));
            drumInstrument = zorvi::bench::installTestInstrument (home.home(), "drum", juce::File (ZQ_TEST_INSTRUMENT_LIBRARY));
            juce::KnownPluginList known;
            for (const auto* description : { bigStateInstrument.get(), drumInstrument.get() })
                if (description != nullptr)
                    known.addType (*description);
            zorvi::saveKnownPluginList (known);

            zorvi::bench::HostedTestInstrument host (home.home(), "bigstate", juce::File (ZQ_TEST_INSTRUMENT_LIBRARY));
            hostUnderTest = &host;
            benchmark::RunSpecifiedBenchmarks();
            hostUnderTest = nullptr;
            bigStateInstrument = nullptr;
            drumInstrument = nullptr;
        }
        privateFolder = nullptr;
        benchmark::Shutdown();
    }
    return 0;
}
