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
// any state and keeps nothing of it.
//
// Otherwise it is the plain raw instrument (tools/raw_instrument/RawInstrument.h): it renders silence.

#define INIT_CLASS_IID
#include "../raw_instrument/RawInstrument.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

using namespace Steinberg;

namespace
{
const TUID instrumentClassId = INLINE_UID (0x5A515248, 0x414E4749, 0x4E47494E, 0x53545255);

/** The hold, for the whole library. */
struct Hold
{
    std::mutex lock;
    std::condition_variable changed;
    std::atomic<bool> requested { false };
    bool released = true;
    std::atomic<bool> held { false };
};

Hold& hold()
{
    static Hold h;
    return h;
}

class RawHangingInstrument final : public zorvi::test::raw::RawInstrument
{
public:
    tresult PLUGIN_API setState (IBStream* state) override { return state != nullptr ? kResultOk : kInvalidArgument; }

    tresult PLUGIN_API getState (IBStream* state) override
    {
        if (state == nullptr)
            return kInvalidArgument;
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
        {
            std::unique_lock<std::mutex> lock (h.lock);
            h.held = true;
            h.changed.notify_all();
            h.changed.wait (lock, [&h] { return h.released; });
            h.held = false;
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

SMTG_EXPORT_SYMBOL void zqRawHangRelease()
{
    auto& h = hold();
    {
        const std::lock_guard<std::mutex> lock (h.lock);
        h.released = true;
        h.requested = false;
    }
    h.changed.notify_all();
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
