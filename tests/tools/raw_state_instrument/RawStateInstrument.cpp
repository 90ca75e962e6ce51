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
// One object is the component, the audio processor and the edit controller; it has one stereo
// output and one event input, no parameters and no editor, and renders silence.

#define INIT_CLASS_IID
#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Steinberg;

namespace
{
// The class id of the one instrument.
const TUID instrumentClassId = INLINE_UID (0x5A515253, 0x54415445, 0x4B455054, 0x52454144);

/** Copies an ASCII text into a fixed field of characters of the SDK's kind, cut to fit. */
template <typename Character>
void copyText (Character* destination, const char* text, size_t capacity)
{
    size_t i = 0;
    for (; text[i] != 0 && i + 1 < capacity; ++i)
        destination[i] = (Character) text[i];
    destination[i] = 0;
}

/** The counts the host reads back: what the reader thread read of the kept stream. */
struct ReaderReport
{
    std::uint64_t bytes = 0;
    std::uint64_t hash = 1469598103934665603ull;
    std::uint64_t length = 0;
};

class RawStateInstrument final : public Vst::IComponent, public Vst::IAudioProcessor, public Vst::IEditController
{
public:
    RawStateInstrument() = default;
    ~RawStateInstrument() { finishReader(); }

    //==============================================================================
    tresult PLUGIN_API queryInterface (const TUID iid, void** object) override
    {
        using FUnknownPrivate::iidEqual;
        *object = nullptr;
        if (iidEqual (iid, FUnknown::iid) || iidEqual (iid, IPluginBase::iid) || iidEqual (iid, Vst::IComponent::iid))
            *object = static_cast<Vst::IComponent*> (this);
        else if (iidEqual (iid, Vst::IAudioProcessor::iid))
            *object = static_cast<Vst::IAudioProcessor*> (this);
        else if (iidEqual (iid, Vst::IEditController::iid))
            *object = static_cast<Vst::IEditController*> (this);
        else
            return kNoInterface;
        addRef();
        return kResultOk;
    }
    uint32 PLUGIN_API addRef() override { return ++references; }
    uint32 PLUGIN_API release() override
    {
        const auto left = --references;
        if (left == 0)
            delete this;
        return left;
    }

    //==============================================================================
    // IPluginBase (the component's and the controller's alike)
    tresult PLUGIN_API initialize (FUnknown*) override { return kResultOk; }
    tresult PLUGIN_API terminate() override
    {
        finishReader();
        return kResultOk;
    }

    //==============================================================================
    // IComponent
    tresult PLUGIN_API getControllerClassId (TUID) override { return kNotImplemented; }
    tresult PLUGIN_API setIoMode (Vst::IoMode) override { return kResultOk; }
    int32 PLUGIN_API getBusCount (Vst::MediaType type, Vst::BusDirection direction) override
    {
        if (type == Vst::kAudio && direction == Vst::kOutput)
            return 1;
        if (type == Vst::kEvent && direction == Vst::kInput)
            return 1;
        return 0;
    }
    tresult PLUGIN_API getBusInfo (Vst::MediaType type, Vst::BusDirection direction, int32 index, Vst::BusInfo& bus) override
    {
        if (index != 0 || getBusCount (type, direction) == 0)
            return kInvalidArgument;
        bus = {};
        bus.mediaType = type;
        bus.direction = direction;
        bus.channelCount = type == Vst::kAudio ? 2 : 16;
        copyText (bus.name, type == Vst::kAudio ? "Output" : "MIDI", sizeof (bus.name) / sizeof (bus.name[0]));
        bus.busType = Vst::kMain;
        bus.flags = Vst::BusInfo::kDefaultActive;
        return kResultOk;
    }
    tresult PLUGIN_API getRoutingInfo (Vst::RoutingInfo&, Vst::RoutingInfo&) override { return kNotImplemented; }
    tresult PLUGIN_API activateBus (Vst::MediaType, Vst::BusDirection, int32, TBool) override { return kResultOk; }
    tresult PLUGIN_API setActive (TBool) override { return kResultOk; }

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

    //==============================================================================
    // IAudioProcessor
    tresult PLUGIN_API setBusArrangements (Vst::SpeakerArrangement*, int32 numIns, Vst::SpeakerArrangement* outputs, int32 numOuts) override
    {
        return numIns == 0 && numOuts == 1 && outputs[0] == Vst::SpeakerArr::kStereo ? kResultTrue : kResultFalse;
    }
    tresult PLUGIN_API getBusArrangement (Vst::BusDirection direction, int32 index, Vst::SpeakerArrangement& arrangement) override
    {
        if (direction != Vst::kOutput || index != 0)
            return kInvalidArgument;
        arrangement = Vst::SpeakerArr::kStereo;
        return kResultOk;
    }
    tresult PLUGIN_API canProcessSampleSize (int32 size) override { return size == Vst::kSample32 ? kResultTrue : kResultFalse; }
    uint32 PLUGIN_API getLatencySamples() override { return 0; }
    tresult PLUGIN_API setupProcessing (Vst::ProcessSetup&) override { return kResultOk; }
    tresult PLUGIN_API setProcessing (TBool) override { return kResultOk; }
    tresult PLUGIN_API process (Vst::ProcessData& data) override
    {
        for (int32 b = 0; b < data.numOutputs; ++b)
        {
            auto& bus = data.outputs[b];
            for (int32 c = 0; c < bus.numChannels; ++c)
                if (bus.channelBuffers32 != nullptr && bus.channelBuffers32[c] != nullptr)
                    std::memset (bus.channelBuffers32[c], 0, sizeof (float) * (size_t) data.numSamples);
            bus.silenceFlags = ~(uint64) 0;
        }
        return kResultOk;
    }
    uint32 PLUGIN_API getTailSamples() override { return 0; }

    //==============================================================================
    // IEditController (no parameters, no editor)
    tresult PLUGIN_API setComponentState (IBStream*) override { return kResultOk; }
    int32 PLUGIN_API getParameterCount() override { return 0; }
    tresult PLUGIN_API getParameterInfo (int32, Vst::ParameterInfo&) override { return kInvalidArgument; }
    tresult PLUGIN_API getParamStringByValue (Vst::ParamID, Vst::ParamValue, Vst::String128) override { return kInvalidArgument; }
    tresult PLUGIN_API getParamValueByString (Vst::ParamID, Vst::TChar*, Vst::ParamValue&) override { return kInvalidArgument; }
    Vst::ParamValue PLUGIN_API normalizedParamToPlain (Vst::ParamID, Vst::ParamValue value) override { return value; }
    Vst::ParamValue PLUGIN_API plainParamToNormalized (Vst::ParamID, Vst::ParamValue value) override { return value; }
    Vst::ParamValue PLUGIN_API getParamNormalized (Vst::ParamID) override { return 0.0; }
    tresult PLUGIN_API setParamNormalized (Vst::ParamID, Vst::ParamValue) override { return kInvalidArgument; }
    tresult PLUGIN_API setComponentHandler (Vst::IComponentHandler*) override { return kResultOk; }
    IPlugView* PLUGIN_API createView (FIDString) override { return nullptr; }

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

    std::atomic<uint32> references { 1 };
    std::mutex mutex;
    std::condition_variable changed;
    std::thread reader;
    IBStream* kept = nullptr;
    bool halfRead = false, goOn = false;
    ReaderReport report;
};

class Factory final : public IPluginFactory2
{
    /** The one class's id, kind and name, in either of the SDK's class records. */
    template <typename Info>
    static tresult describeClass (int32 index, Info& info)
    {
        if (index != 0)
            return kInvalidArgument;
        info = {};
        std::memcpy (info.cid, instrumentClassId, sizeof (TUID));
        info.cardinality = PClassInfo::kManyInstances;
        copyText (info.category, kVstAudioEffectClass, PClassInfo::kCategorySize);
        copyText (info.name, "ZQ Raw State Instrument", PClassInfo::kNameSize);
        return kResultOk;
    }

public:
    tresult PLUGIN_API queryInterface (const TUID iid, void** object) override
    {
        using FUnknownPrivate::iidEqual;
        *object = nullptr;
        if (! (iidEqual (iid, FUnknown::iid) || iidEqual (iid, IPluginFactory::iid) || iidEqual (iid, IPluginFactory2::iid)))
            return kNoInterface;
        *object = this;
        return kResultOk;
    }
    // One factory for the library's life.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override
    {
        *info = {};
        copyText (info->vendor, "Zorvi Tests", PFactoryInfo::kNameSize);
        copyText (info->url, "", PFactoryInfo::kURLSize);
        copyText (info->email, "", PFactoryInfo::kEmailSize);
        info->flags = PFactoryInfo::kNoFlags;
        return kResultOk;
    }
    int32 PLUGIN_API countClasses() override { return 1; }
    tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override { return describeClass (index, *info); }
    tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override
    {
        if (describeClass (index, *info) != kResultOk)
            return kInvalidArgument;
        copyText (info->subCategories, "Instrument", PClassInfo2::kSubCategoriesSize);
        copyText (info->vendor, "Zorvi Tests", PClassInfo2::kVendorSize);
        copyText (info->version, "1.0.0", PClassInfo2::kVersionSize);
        copyText (info->sdkVersion, "VST 3.7", PClassInfo2::kVersionSize);
        return kResultOk;
    }
    tresult PLUGIN_API createInstance (FIDString cid, FIDString iid, void** object) override
    {
        *object = nullptr;
        if (! FUnknownPrivate::iidEqual (cid, instrumentClassId))
            return kNoInterface;
        auto* made = new RawStateInstrument();
        const auto result = made->queryInterface (iid, object);
        made->release();
        return result;
    }
};
} // namespace

extern "C"
{
SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    static Factory factory;
    return &factory;
}

SMTG_EXPORT_SYMBOL bool ModuleEntry (void*)
{
    return true;
}

SMTG_EXPORT_SYMBOL bool ModuleExit()
{
    return true;
}
}
