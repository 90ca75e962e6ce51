/*
 * Installs test instruments in the user's VST3 folder, loads them into a processor and drives that
 * processor from the test's thread. The usual path is install, describe, then load while messages
 * are pumped until the completion arrives. The raw hanging instrument is steered through functions
 * looked up by name in its library: a test holds a call, looks at what the program does, and
 * releases it. The helpers that hold something or change a shared setting put it back in their
 * destructors, so the order in which they are made and destroyed matters.
 */
#include "support/InstrumentTestSupport.h"
#include "support/ProcessorFixture.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <dlfcn.h>

namespace zorvi::test
{
juce::File getTestInstrumentLibrary()
{
    return juce::File (ZQ_TEST_INSTRUMENT_LIBRARY);
}

juce::File installTestInstrument (const juce::String& name)
{
    const auto bundle = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3").getChildFile (name + ".vst3");
    const auto library = bundle.getChildFile ("Contents/x86_64-linux").getChildFile (name + ".so");
    // A library already there is kept, so a repeated install leaves alone one that
    // replaceTestInstrumentLibrary has changed. The library bears the bundle's name, and the
    // functions below that rebuild its path from the bundle rely on that.
    if (! library.existsAsFile())
    {
        library.getParentDirectory().createDirectory();
        getTestInstrumentLibrary().copyFileTo (library);
    }
    return bundle;
}

namespace
{
/** Installs a built library as the bundle `name`.vst3 in ~/.vst3 of the current HOME. */
juce::File installBundle (const juce::String& name, const juce::File& builtLibrary)
{
    const auto bundle = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3/" + name + ".vst3");
    const auto library = bundle.getChildFile ("Contents/x86_64-linux/" + name + ".so");
    if (! library.existsAsFile())
    {
        library.getParentDirectory().createDirectory();
        builtLibrary.copyFileTo (library);
    }
    return bundle;
}
} // namespace

juce::File installRawStateInstrument()
{
    return installBundle ("ZqRawState", juce::File (ZQ_RAW_STATE_INSTRUMENT_LIBRARY));
}

juce::File installRawHangingInstrument()
{
    return installBundle ("ZqRawHang", juce::File (ZQ_RAW_HANGING_INSTRUMENT_LIBRARY));
}

HangingInstrumentControl::HangingInstrumentControl (const juce::File& bundle)
{
    // For a file this process has already loaded, dlopen returns the same library with its use
    // count raised, so the commands reach the very code the host runs. If it fails, the function
    // pointers stay null; the command methods call them unchecked, so isValid() has to be asked
    // first.
    const auto path = bundle.getChildFile ("Contents/x86_64-linux").getChildFile (bundle.getFileNameWithoutExtension() + ".so");
    library = ::dlopen (path.getFullPathName().toRawUTF8(), RTLD_NOW);
    if (library == nullptr)
        return;
    holdNext = reinterpret_cast<void (*)()> (::dlsym (library, "zqRawHangHoldNextProcess"));
    releaseHeld = reinterpret_cast<void (*)()> (::dlsym (library, "zqRawHangRelease"));
    isHeldNow = reinterpret_cast<bool (*)()> (::dlsym (library, "zqRawHangIsHeld"));
    holdNextState = reinterpret_cast<void (*)()> (::dlsym (library, "zqRawHangHoldNextGetState"));
    slowOffline = reinterpret_cast<void (*) (int, int)> (::dlsym (library, "zqRawHangSlowOfflineProcesses"));
    slowReset = reinterpret_cast<void (*) (int)> (::dlsym (library, "zqRawHangSlowNextReset"));
    isSlowNowCall = reinterpret_cast<bool (*)()> (::dlsym (library, "zqRawHangIsSlowNow"));
    holdNextPrepareCall = reinterpret_cast<void (*)()> (::dlsym (library, "zqRawHangHoldNextPrepare"));
    slowPrepare = reinterpret_cast<void (*) (int)> (::dlsym (library, "zqRawHangSlowNextPrepare"));
    statesTakenCall = reinterpret_cast<int (*)()> (::dlsym (library, "zqRawHangStatesTaken"));
}

// The exchange installs the new limit and fetches the old one in a single step. Nested objects
// must go in reverse order: 1000, then 200, then 50 returns to 200 and then to 1000.
ScopedInstrumentCallLimit::ScopedInstrumentCallLimit (int limitMs)
    : previous (zorvi::InstrumentRenderWatch::callLimitMs().exchange (limitMs))
{
}

ScopedInstrumentCallLimit::~ScopedInstrumentCallLimit()
{
    zorvi::InstrumentRenderWatch::callLimitMs() = previous;
}

ReleaseWatchdog::ReleaseWatchdog (HangingInstrumentControl& control, int releaseAfterMs)
    : thread ([this, &control, releaseAfterMs] {
          // The thread is the last member declared, so the mutex, condition and flag exist before
          // it runs. The predicate covers a stop() that comes before the wait as well as spurious
          // wake-ups; wait_for yields false only when the time is up and nobody has stopped it.
          std::unique_lock<std::mutex> lock (mutex);
          if (! changed.wait_for (lock, std::chrono::milliseconds (releaseAfterMs), [this] { return stopped; }))
          {
              // Set before the release, so that a test freed by it already sees fired() as true.
              releasedHeld = true;
              control.release();
          }
      })
{
}

ReleaseWatchdog::~ReleaseWatchdog()
{
    stop();
}

// May be called more than once: the destructor calls it again, and joinable() skips the second
// join. Once it returns the thread is gone and no longer touches the control, which therefore has
// to live until then.
void ReleaseWatchdog::stop()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        stopped = true;
    }
    changed.notify_all();
    if (thread.joinable())
        thread.join();
}

HangingInstrumentControl::~HangingInstrumentControl()
{
    // A held call is waiting inside the library's code, so it is let go before this object gives
    // up its hold on the library.
    if (releaseHeld != nullptr)
        releaseHeld();
    if (library != nullptr)
        ::dlclose (library);
}

// The members are built in the order of their declaration, so the bundle is installed before the
// control opens it. Destruction runs backwards: the watchdog stops, the limit returns, the control
// releases a held call, and only then does the processor go. After a failure the limit and
// watchdog stay empty.
LoadedHangingInstrument::LoadedHangingInstrument (int callLimitMs)
    : processor (makeStandaloneProcessor()), bundle (installRawHangingInstrument()), control (bundle)
{
    if (! control.isValid())
    {
        failure = "the hanging instrument's controls were not found";
        return;
    }
    if (const auto loaded = loadInstrument (*processor, describeTestInstrument (bundle)); ! loaded.first)
    {
        failure = "the hanging instrument did not load: " + loaded.second;
        return;
    }
    // Set after the load, so that loading itself runs under the limit that was in force before.
    limit.emplace (callLimitMs);
    watchdog.emplace (control, 60000);
}

void replaceTestInstrumentLibrary (const juce::File& bundle, const juce::String& behaviour)
{
    const auto library = bundle.getChildFile ("Contents/x86_64-linux").getChildFile (bundle.getFileNameWithoutExtension() + ".so");
    juce::MemoryBlock bytes;
    getTestInstrumentLibrary().loadFileAsData (bytes);
    // Bytes after the end of a shared library's image do not disturb its loading, so the marker
    // can simply be appended. 15 is its length without the terminating zero; the behaviour's name
    // then runs to the end of the file.
    bytes.append ("ZQTI-BEHAVIOUR:", 15);
    bytes.append (behaviour.toRawUTF8(), behaviour.getNumBytesAsUTF8());
    const auto modified = bundle.getLastModificationTime();
    library.replaceWithData (bytes.getData(), bytes.getSize());
    // An update in place as an installer may leave it: the bundle folder keeps its time.
    bundle.setLastModificationTime (modified);
}

juce::PluginDescription describeTestInstrument (const juce::File& bundle)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());
    // When nothing is found the default description comes back, whose isInstrument is false;
    // loadTestInstrument tests for exactly that.
    return found.isEmpty() ? juce::PluginDescription() : *found[0];
}

namespace
{
juce::File getBuildFolder()
{
    // The environment variable wins. Otherwise the folder is two levels above the executable:
    // build/tests/runner gives build.
    auto folder = juce::SystemStats::getEnvironmentVariable ("ZQ_BINARY_DIR", {});
    return folder.isNotEmpty() ? juce::File (folder)
                               : juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getParentDirectory();
}
} // namespace

juce::File getApplicationExecutable()
{
    return getBuildFolder().getChildFile ("ZorviQuendal_artefacts/Release/Standalone/Zorvi Quendal");
}

juce::File getPlugInBundle()
{
    return getBuildFolder().getChildFile ("ZorviQuendal_artefacts/Release/VST3/Zorvi Quendal.vst3");
}

std::unique_ptr<ZorviQuendalAudioProcessor> makeStandaloneProcessor (int numInputs, int numOutputs, double sampleRate, int blockSize)
{
    // The type is read while the processor is being constructed, so it is set before and reset
    // after; otherwise the next processor made would count as standalone too.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    auto processor = makePreparedProcessor (numInputs, numOutputs, sampleRate, blockSize);
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

namespace
{
template <typename Start>
std::pair<bool, juce::String> waitForLoad (Start&& start)
{
    bool done = false, ok = false;
    juce::String message;
    start ([&] (bool success, const juce::String& text) {
        done = true;
        ok = success;
        message = text;
    });
    // The completion arrives through the message loop, which this thread has to run itself. If it
    // has not come when the pumping ends, `ok` is still false and the fixed text replaces the
    // message.
    pumpMessagesUntil ([&] { return done; }, 20000);
    return { ok, done ? message : juce::String ("the load never completed") };
}
} // namespace

std::pair<bool, juce::String> loadInstrument (ZorviQuendalAudioProcessor& processor, const juce::PluginDescription& description)
{
    return waitForLoad ([&] (auto onDone) { processor.loadVirtualInstrumentAsync (0, description, onDone); });
}

std::pair<bool, juce::String> loadInstrument (zorvi::VirtualInstrumentHost& host, const juce::PluginDescription& description)
{
    return waitForLoad ([&] (auto onDone) { host.loadInstrumentAsync (0, description, onDone); });
}

void loadTestInstrument (ZorviQuendalAudioProcessor& processor, const juce::String& name)
{
    const auto description = describeTestInstrument (installTestInstrument (name));
    // ASSERT_TRUE leaves only this function. The calling test goes on unless it checks for a fatal
    // failure itself.
    ASSERT_TRUE (description.isInstrument) << name << " was not found";
    const auto result = loadInstrument (processor, description);
    ASSERT_TRUE (result.first) << result.second;
}

bool runBlocksUntil (ZorviQuendalAudioProcessor& processor, int blockSize, int maximumBlocks, const std::function<bool()>& condition)
{
    auto block = makeBlock (processor, blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < maximumBlocks; ++b)
    {
        // Tested before each block and once more after the last, so that block's effect counts,
        // and a maximum of 0 still reports the condition.
        if (condition())
            return true;
        block.clear();
        midi.clear();
        processor.processBlock (block, midi);
        letTheCaptureWorkersRun (processor);
    }
    return condition();
}

void finishOfflineWork (ZorviQuendalAudioProcessor& processor)
{
    processor.waitForVirtualInstrumentOfflineRender();
    pumpMessages (10);
}

HeldOfflineBuild::HeldOfflineBuild (ZorviQuendalAudioProcessor& p) : processor (p)
{
    processor.offlineBuildObserver = [this] {
        // Only the first build to arrive finds `taken` false and waits. A release() that comes
        // before the wait is not lost, because the shared future stays ready.
        if (taken.exchange (true))
            return;
        waiting = true;
        goSignal.wait();
    };
}

HeldOfflineBuild::~HeldOfflineBuild()
{
    // The release has to come first: a build still held here would never finish, and the wait
    // below would not return. The observer captures this object, so it is removed last, when no
    // build can be inside it.
    release();
    processor.waitForVirtualInstrumentOfflineRender(); // nothing calls the observer after this
    processor.offlineBuildObserver = nullptr;
}

void HeldOfflineBuild::release()
{
    // Setting a promise twice throws, and the destructor releases again after a test that already
    // did; the exchange lets just one call through.
    if (! released.exchange (true))
        go.set_value();
}

void ignoreXErrorsAsTheApplicationDoes()
{
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);
    // RTLD_NOLOAD finds the library only if it is already loaded, so a program without X gets
    // nothing new and this does nothing. It must therefore run after X11 has come in. The handler
    // replaces Xlib's default, which ends the process on an error.
    if (auto* library = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_NOLOAD))
        if (auto set = reinterpret_cast<SetHandler> (::dlsym (library, "XSetErrorHandler")))
            set ([] (void*, void*) { return 0; });
}

zorvi::MidiSamplingSettings makeRun (int layers, int roundRobins, int note, int minimumVelocity, int renderMode)
{
    zorvi::MidiSamplingSettings s;
    s.midiNote = note;
    // A run on a single key: the list and its count have to agree with midiNote.
    s.midiNotes[0] = note;
    s.midiNoteCount = 1;
    s.velocityLayers = layers;
    s.repetitions = roundRobins;
    s.minimumVelocity = minimumVelocity;
    s.maximumVelocity = 127;
    s.noteLengthMs = 100;
    s.triggerIntervalMs = 300;
    s.renderMode = renderMode;
    return zorvi::MidiSamplingSequence::sanitise (s);
}

VirtualInstrumentBatchRequest makeBatchRequest (std::vector<int> keys, int floor, const juce::String& destination, int renderMode)
{
    VirtualInstrumentBatchRequest request;
    request.plan.valid = true;
    request.plan.mode = 3;
    auto& s = request.plan.settings;
    s.velocityLayers = 2;
    s.repetitions = 1;
    s.minimumVelocity = 1;
    s.maximumVelocity = 127;
    s.noteLengthMs = 100;
    s.triggerIntervalMs = 300;
    s.renderMode = renderMode;
    s = zorvi::MidiSamplingSequence::sanitise (s);
    // Copied after sanitising, so the plan and the request carry identical settings.
    request.settings = s;
    request.includedKeys = std::move (keys);
    // Reads the request's list because `keys` has been moved from. Each key is used directly as an
    // index, so it must lie within the floors' range; keys not listed keep their default floor.
    for (int key : request.includedKeys)
        request.velocityFloors[(size_t) key] = floor;
    request.destinationFolder = destination;
    return request;
}
} // namespace zorvi::test
