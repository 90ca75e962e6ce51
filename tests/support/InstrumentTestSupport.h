#pragma once

#include "engine/PluginProcessor.h"
#include "ui/setup/VirtualInstrumentBatchRequest.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace zorvi::test
{
/** The test instrument's library as the build left it (tests/tools/test_instrument). */
juce::File getTestInstrumentLibrary();

/** Installs the test instrument as "<name>.vst3" in ~/.vst3 of the current HOME (the program's
    private folder); the bundle's name picks its behaviour. Returns the bundle folder. */
juce::File installTestInstrument (const juce::String& name);

/** Installs the raw test instrument (tests/tools/raw_state_instrument: it keeps the state stream it
    is handed and reads it on a thread of its own after the call) as "ZqRawState.vst3" in ~/.vst3 of
    the current HOME. Returns the bundle folder. */
juce::File installRawStateInstrument();

/** Installs the raw hanging instrument (tests/tools/raw_hanging_instrument: its process() stops
    returning on command) as "ZqRawHang.vst3" in ~/.vst3 of the current HOME. Returns the bundle. */
juce::File installRawHangingInstrument();

/** The command of the raw hanging instrument's render, through the functions its library exports,
    in the library a host of this process loaded from the bundle (or loads later: the same file is
    one library). Releases a held render when it goes. */
class HangingInstrumentControl
{
public:
    explicit HangingInstrumentControl (const juce::File& bundle);
    ~HangingInstrumentControl();
    HangingInstrumentControl (const HangingInstrumentControl&) = delete;
    HangingInstrumentControl& operator= (const HangingInstrumentControl&) = delete;

    /** Whether the library and its functions were found. */
    bool isValid() const noexcept
    {
        return holdNext != nullptr && releaseHeld != nullptr && isHeldNow != nullptr && holdNextState != nullptr && slowOffline != nullptr
               && slowReset != nullptr && isSlowNowCall != nullptr && holdNextPrepareCall != nullptr && slowPrepare != nullptr
               && statesTakenCall != nullptr;
    }
    /** The next render, on whichever thread, waits until release(). */
    void holdNextProcess() { holdNext(); }
    /** The next getState, on whichever thread, waits until release(). */
    void holdNextGetState() { holdNextState(); }
    /** The next prepare (its setupProcessing), on whichever thread, waits until release(). */
    void holdNextPrepare() { holdNextPrepareCall(); }
    void release() { releaseHeld(); }
    /** Whether a render, a getState or a prepare waits now. */
    bool isHeld() const { return isHeldNow(); }
    /** The next `count` offline renders take `ms` each; the next reset takes `ms`. */
    void slowOfflineProcesses (int count, int ms) { slowOffline (count, ms); }
    void slowNextReset (int ms) { slowReset (ms); }
    /** The next prepare takes `ms`. */
    void slowNextPrepare (int ms) { slowPrepare (ms); }
    /** Whether such a slow call runs now. */
    bool isSlowNow() const { return isSlowNowCall(); }
    /** How many states the instrument was handed (its setState calls) in this library. */
    int statesTaken() const { return statesTakenCall(); }

private:
    void* library = nullptr;
    void (*holdNext)() = nullptr;
    void (*releaseHeld)() = nullptr;
    bool (*isHeldNow)() = nullptr;
    void (*holdNextState)() = nullptr;
    void (*slowOffline) (int, int) = nullptr;
    void (*slowReset) (int) = nullptr;
    bool (*isSlowNowCall)() = nullptr;
    void (*holdNextPrepareCall)() = nullptr;
    void (*slowPrepare) (int) = nullptr;
    int (*statesTakenCall)() = nullptr;
};

/** Sets the limit of an instrument's offline block and of its calls that no device waits for
    (InstrumentRenderWatch::callLimitMs) for the object's life, so that a test does not wait out
    the program's. */
class ScopedInstrumentCallLimit
{
public:
    explicit ScopedInstrumentCallLimit (int limitMs);
    ~ScopedInstrumentCallLimit();
    ScopedInstrumentCallLimit (const ScopedInstrumentCallLimit&) = delete;
    ScopedInstrumentCallLimit& operator= (const ScopedInstrumentCallLimit&) = delete;

private:
    int previous;
};

/** Replaces an installed bundle's library, in place, by the test instrument's library marked to
    behave as the bundle `behaviour` would (the bundle folder itself is left as it is). */
void replaceTestInstrumentLibrary (const juce::File& bundle, const juce::String& behaviour);

/** The description of an installed bundle, read in this process (only for bundles that neither
    crash nor hang). */
juce::PluginDescription describeTestInstrument (const juce::File& bundle);

/** The built application, which the scanning host starts as its worker. */
juce::File getApplicationExecutable();

/** The built VST3 bundle of the program itself, as a host finds it. */
juce::File getPlugInBundle();

/** A processor constructed as the standalone application's and prepared as the shell leaves it. */
std::unique_ptr<ZorviQuendalAudioProcessor> makeStandaloneProcessor (int numInputs = 2, int numOutputs = 2,
                                                                    double sampleRate = 48000.0, int blockSize = 512);

/** Releases a held render of the raw hanging instrument after a while, should the test wait for it
    (a call that waits without a bound would otherwise hold the test program for ever), unless it
    is stopped first; whether it had to. */
class ReleaseWatchdog
{
public:
    ReleaseWatchdog (HangingInstrumentControl& control, int releaseAfterMs);
    ~ReleaseWatchdog();
    ReleaseWatchdog (const ReleaseWatchdog&) = delete;
    ReleaseWatchdog& operator= (const ReleaseWatchdog&) = delete;

    void stop();
    bool fired() const noexcept { return releasedHeld.load(); }

private:
    std::atomic<bool> releasedHeld { false };
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;
    std::thread thread;
};

/** A standalone processor with the raw hanging instrument loaded in its first slot, then the
    instrument call limit set for the object's life and a watchdog that releases a held call after
    a minute; undone in the reverse order. `failure` says what could not be set up (empty when all
    was): a test asserts it is empty before it uses the rest. */
class LoadedHangingInstrument
{
public:
    explicit LoadedHangingInstrument (int callLimitMs);
    LoadedHangingInstrument (const LoadedHangingInstrument&) = delete;
    LoadedHangingInstrument& operator= (const LoadedHangingInstrument&) = delete;

    zorvi::VirtualInstrumentHost::Slot& slot() { return processor->getVirtualInstrumentHost().getSlot (0); }

    juce::String failure;
    std::unique_ptr<ZorviQuendalAudioProcessor> processor;
    const juce::File bundle;
    HangingInstrumentControl control;
    std::optional<ScopedInstrumentCallLimit> limit;
    std::optional<ReleaseWatchdog> watchdog;
};

/** Loads and waits for the completion (pumping messages); the outcome and message. */
std::pair<bool, juce::String> loadInstrument (ZorviQuendalAudioProcessor& processor, const juce::PluginDescription& description);
std::pair<bool, juce::String> loadInstrument (zorvi::VirtualInstrumentHost& host, const juce::PluginDescription& description);

/** Installs, describes and loads a test instrument into the processor; fails the test when the
    load fails. */
void loadTestInstrument (ZorviQuendalAudioProcessor& processor, const juce::String& name);

/** Runs silent input blocks through processBlock until the condition holds or the block limit
    passes; returns the condition. */
bool runBlocksUntil (ZorviQuendalAudioProcessor& processor, int blockSize, int maximumBlocks,
                     const std::function<bool()>& condition);

/** Waits for an offline job on the message thread (this test thread), which finishes its
    lifecycle as the editor's timer would. */
void finishOfflineWork (ZorviQuendalAudioProcessor& processor);

/** Holds the processor's first offline matrix build, once the render has been analysed, until
    release() or the destructor; later builds run freely. Whatever the test does meanwhile lands
    while that build is under way, however fast or slow the machine is. Made before the render
    starts; the processor must outlive it. */
class HeldOfflineBuild
{
public:
    explicit HeldOfflineBuild (ZorviQuendalAudioProcessor& processor);
    ~HeldOfflineBuild();
    /** True once the build waits. */
    bool reached() const { return waiting.load(); }
    void release();

private:
    ZorviQuendalAudioProcessor& processor;
    std::atomic<bool> taken { false }, waiting { false }, released { false };
    std::promise<void> go;
    std::shared_future<void> goSignal { go.get_future().share() };
};

/** Makes X errors non-fatal in this program, as they are in the application (JUCE installs its
    own handler only there): a window manager's missing atom must not end a test program. Only
    windows need it. */
void ignoreXErrorsAsTheApplicationDoes();

/** MIDI settings of a small run on the test instrument's keys. */
zorvi::MidiSamplingSettings makeRun (int layers, int roundRobins, int note, int minimumVelocity, int renderMode);

/** A batch of short runs (2 layers, 1 round robin, a valid plan in BATCH mode) over the keys, each
    with the velocity floor, into the destination; offline unless another render mode is asked for. */
VirtualInstrumentBatchRequest makeBatchRequest (std::vector<int> keys, int floor, const juce::String& destination, int renderMode = 1);
} // namespace zorvi::test
