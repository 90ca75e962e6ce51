// A VST3 instrument written against the SDK's interfaces alone (test target only, never installed),
// for what an instrument built with the framework never does: it keeps the state stream the host
// hands it beyond the call, and reads it on a thread of its own after the call has ended.
//
// setState (the component's) takes a reference to the stream and starts a reader thread, which
// reads the first half of the stream and waits; setState returns once that half is read, or, when
// the state's first byte is 'T', throws instead. The reader goes on with the second half only when
// the host next asks for the state (getState), so that half is read after the host's call has ended
// and after the host has let go of whatever it held for it. getState then reports what the reader
// saw: "ZQRS", the bytes it read, their FNV-1a hash and the stream's length (little-endian 64-bit
// each). A later setState first finishes the reader before it.
//
// Otherwise it is the plain raw instrument (tools/raw_instrument/RawInstrument.h): it renders silence.

#define INIT_CLASS_IID
#include "../raw_instrument/RawInstrument.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Steinberg;

namespace
{
// The class id of the one instrument.
const TUID instrumentClassId = INLINE_UID (0x5A515253, 0x54415445, 0x4B455054, 0x52454144);

/** The counts the host reads back: what the reader thread read of the kept stream. */
struct ReaderReport
{
    std::uint64_t bytes = 0;
    std::uint64_t hash = 1469598103934665603ull;
    std::uint64_t length = 0;
};

class RawStateInstrument final : public zorvi::test::raw::RawInstrument
{
public:
    RawStateInstrument() = default;
    ~RawStateInstrument() override { finishReader(); }

    tresult PLUGIN_API terminate() override
    {
        finishReader();
        return kResultOk;
    }

    /** The component's state, and the controller's (one object): see the file's comment. */
    tresult PLUGIN_API setState (IBStream* state) override
    {
        if (state == nullptr)
            return kInvalidArgument;
        finishReader();

        Steinberg::int64 length = 0;
        state->seek (0, IBStream::kIBSeekEnd, &length);
        state->seek (0, IBStream::kIBSeekSet, nullptr);
        char first = 0;
        int32 got = 0;
        state->read (&first, 1, &got);
        state->seek (0, IBStream::kIBSeekSet, nullptr);

        state->addRef();
        {
            const std::lock_guard<std::mutex> lock (mutex);
            kept = state;
            report = {};
            report.length = (std::uint64_t) length;
            halfRead = false;
            goOn = false;
        }
        reader = std::thread ([this, length] { readKeptStream (length); });
        {
            std::unique_lock<std::mutex> lock (mutex);
            changed.wait (lock, [this] { return halfRead; });
        }
        if (got == 1 && first == 'T')
            throw std::runtime_error ("this state is refused after it was kept");
        return kResultOk;
    }

    tresult PLUGIN_API getState (IBStream* state) override
    {
        if (state == nullptr)
            return kInvalidArgument;
        finishReader();
        ReaderReport seen;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            seen = report;
        }
        unsigned char bytes[4 + 3 * 8];
        std::memcpy (bytes, "ZQRS", 4);
        const std::uint64_t values[] = { seen.bytes, seen.hash, seen.length };
        for (int v = 0; v < 3; ++v)
            for (int b = 0; b < 8; ++b)
                bytes[4 + v * 8 + b] = (unsigned char) (values[v] >> (8 * b));
        int32 written = 0;
        return state->write (bytes, (int32) sizeof (bytes), &written) == kResultOk && written == (int32) sizeof (bytes) ? kResultOk
                                                                                                                   : kResultFalse;
    }

private:
    /** The reader thread: the first half, then (once told to go on) the rest, each piece sought to
        where the last ended, as the host may move the stream meanwhile. */
    void readKeptStream (Steinberg::int64 length)
    {
        std::vector<unsigned char> piece (4096);
        Steinberg::int64 position = 0;
        const auto readUpTo = [&] (Steinberg::int64 end) {
            while (position < end)
            {
                kept->seek (position, IBStream::kIBSeekSet, nullptr);
                int32 got = 0;
                if (kept->read (piece.data(), (int32) std::min<Steinberg::int64> ((Steinberg::int64) piece.size(), end - position), &got) != kResultOk
                    || got <= 0)
                    return;
                const std::lock_guard<std::mutex> lock (mutex);
                for (int32 i = 0; i < got; ++i)
                    report.hash = (report.hash ^ piece[(size_t) i]) * 1099511628211ull;
                report.bytes += (std::uint64_t) got;
                position += got;
            }
        };

        readUpTo (length / 2);
        {
            std::unique_lock<std::mutex> lock (mutex);
            halfRead = true;
            changed.notify_all();
            changed.wait (lock, [this] { return goOn; });
        }
        readUpTo (length);
    }

    /** Lets the reader read the rest, waits for it, and lets go of the kept stream. */
    void finishReader()
    {
        if (! reader.joinable())
            return;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            goOn = true;
        }
        changed.notify_all();
        reader.join();
        kept->release();
        kept = nullptr;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::thread reader;
    IBStream* kept = nullptr;
    bool halfRead = false, goOn = false;
    ReaderReport report;
};
} // namespace

ZQ_RAW_INSTRUMENT_ENTRY_POINTS ([] {
    static zorvi::test::raw::Factory<RawStateInstrument> factory (instrumentClassId, "ZQ Raw State Instrument");
    return &factory;
}())
