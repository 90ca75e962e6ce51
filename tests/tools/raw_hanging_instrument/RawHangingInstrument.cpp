// A VST3 instrument written against the SDK's interfaces alone (test target only, never installed)
// whose render stops returning on command: a hosted instrument whose process() never ends, as one
// stuck in a bug or in a lock of its own does.
//
// The test commands it through the functions its library exports (the test opens the library the
// host loaded, by its path): zqRawHangHoldNextProcess makes the next process() call, on whichever
// thread the host renders, wait until zqRawHangRelease; zqRawHangIsHeld tells whether a call waits
// now. Its state changes with every call that gives it, so that a state given earlier is told from
// a later one: getState (the component's and the controller's alike) writes "ZQRH" and the number of
// getState calls of the instance so far, this one included (little-endian 64-bit); setState takes
// any state and keeps nothing of it, and zqRawHangStatesTaken counts its calls in the library.
//
// Slow but answering, on command: zqRawHangSlowOfflineProcesses (count, ms) makes the next `count`
// process() calls in offline mode take `ms` each (as a sampler that loads from its disk when it is
// not played in real time); zqRawHangSlowNextReset (ms) makes the next reset the host makes (its
// setProcessing (false), which the framework's reset() starts with) take `ms`; zqRawHangIsSlowNow
// tells whether such a call runs now. zqRawHangHoldNextGetState makes the next getState wait until
// zqRawHangRelease, as the render's hold does (zqRawHangIsHeld tells either). The host's prepare
// (its setupProcessing, which the framework's prepareToPlay starts with) waits the same way after
// zqRawHangHoldNextPrepare, and takes `ms` after zqRawHangSlowNextPrepare (ms).
//
// Otherwise it is the plain raw instrument (tools/raw_instrument/RawInstrument.h): it renders silence.

#define INIT_CLASS_IID
#include "../raw_instrument/RawInstrument.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

using namespace Steinberg;

namespace
{
const TUID instrumentClassId = INLINE_UID (0x5A515248, 0x414E4749, 0x4E47494E, 0x53545255);

/** The hold, for the whole library. */
struct Hold
{
    std::mutex lock;
    std::condition_variable changed;
    std::atomic<bool> requested { false }, stateRequested { false }, prepareRequested { false };
    bool released = true;
    std::atomic<bool> held { false };
    std::atomic<int> slowOfflineCount { 0 }, slowOfflineMs { 0 }, slowResetMs { 0 }, slowPrepareMs { 0 };
    std::atomic<bool> slowNow { false };
    std::atomic<int> statesTaken { 0 };

    /** Waits until released, telling it meanwhile. */
    void waitForRelease()
    {
        std::unique_lock<std::mutex> guard (lock);
        held = true;
        changed.notify_all();
        changed.wait (guard, [this] { return released; });
        held = false;
    }

    /** Takes `ms`, telling it meanwhile. */
    void takeTime (int ms)
    {
        slowNow = true;
        std::this_thread::sleep_for (std::chrono::milliseconds (ms));
        slowNow = false;
    }
};

Hold& hold()
{
    static Hold h;
    return h;
}

class RawHangingInstrument final : public zorvi::test::raw::RawInstrument
{
public:
    tresult PLUGIN_API setState (IBStream* state) override
    {
        ++hold().statesTaken;
        return state != nullptr ? kResultOk : kInvalidArgument;
    }

    tresult PLUGIN_API setProcessing (TBool on) override
    {
        if (! on)
            if (const int ms = hold().slowResetMs.exchange (0); ms > 0)
                hold().takeTime (ms);
        return kResultOk;
    }

    tresult PLUGIN_API setupProcessing (Vst::ProcessSetup&) override
    {
        if (hold().prepareRequested.exchange (false))
            hold().waitForRelease();
        if (const int ms = hold().slowPrepareMs.exchange (0); ms > 0)
            hold().takeTime (ms);
        return kResultOk;
    }

    tresult PLUGIN_API getState (IBStream* state) override
    {
        if (state == nullptr)
            return kInvalidArgument;
        if (hold().stateRequested.exchange (false))
            hold().waitForRelease();
        const auto count = ++statesGiven;
        unsigned char bytes[4 + 8];
        std::memcpy (bytes, "ZQRH", 4);
        for (int b = 0; b < 8; ++b)
            bytes[4 + b] = (unsigned char) (count >> (8 * b));
        int32 written = 0;
        return state->write (bytes, (int32) sizeof (bytes), &written) == kResultOk && written == (int32) sizeof (bytes) ? kResultOk
                                                                                                                   : kResultFalse;
    }

    tresult PLUGIN_API process (Vst::ProcessData& data) override
    {
        auto& h = hold();
        if (h.requested.exchange (false))
            h.waitForRelease();
        if (data.processMode == Vst::kOffline)
        {
            int count = h.slowOfflineCount.load();
            while (count > 0 && ! h.slowOfflineCount.compare_exchange_weak (count, count - 1))
            {
            }
            if (count > 0)
                h.takeTime (h.slowOfflineMs.load());
        }
        return RawInstrument::process (data);
    }

private:
    std::atomic<std::uint64_t> statesGiven { 0 };
};
} // namespace

extern "C"
{
SMTG_EXPORT_SYMBOL void zqRawHangHoldNextProcess()
{
    auto& h = hold();
    const std::lock_guard<std::mutex> lock (h.lock);
    h.released = false;
    h.requested = true;
}

SMTG_EXPORT_SYMBOL void zqRawHangHoldNextGetState()
{
    auto& h = hold();
    const std::lock_guard<std::mutex> lock (h.lock);
    h.released = false;
    h.stateRequested = true;
}

SMTG_EXPORT_SYMBOL void zqRawHangHoldNextPrepare()
{
    auto& h = hold();
    const std::lock_guard<std::mutex> lock (h.lock);
    h.released = false;
    h.prepareRequested = true;
}

SMTG_EXPORT_SYMBOL void zqRawHangSlowNextPrepare (int ms)
{
    hold().slowPrepareMs = ms;
}

SMTG_EXPORT_SYMBOL void zqRawHangRelease()
{
    auto& h = hold();
    {
        const std::lock_guard<std::mutex> lock (h.lock);
        h.released = true;
        h.requested = false;
        h.stateRequested = false;
        h.prepareRequested = false;
    }
    h.changed.notify_all();
}

SMTG_EXPORT_SYMBOL void zqRawHangSlowOfflineProcesses (int count, int ms)
{
    hold().slowOfflineMs = ms;
    hold().slowOfflineCount = count;
}

SMTG_EXPORT_SYMBOL void zqRawHangSlowNextReset (int ms)
{
    hold().slowResetMs = ms;
}

SMTG_EXPORT_SYMBOL bool zqRawHangIsSlowNow()
{
    return hold().slowNow.load();
}

SMTG_EXPORT_SYMBOL int zqRawHangStatesTaken()
{
    return hold().statesTaken.load();
}

SMTG_EXPORT_SYMBOL bool zqRawHangIsHeld()
{
    return hold().held.load();
}
}

ZQ_RAW_INSTRUMENT_ENTRY_POINTS ([] {
    static zorvi::test::raw::Factory<RawHangingInstrument> factory (instrumentClassId, "ZQ Raw Hanging Instrument");
    return &factory;
}())
