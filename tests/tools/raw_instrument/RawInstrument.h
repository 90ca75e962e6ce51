// What the raw test instruments (test targets only, never installed) share: VST3 instruments written
// against the SDK's interfaces alone, with nothing of the framework, for what an instrument built
// with the framework never does. Each is one object that is the component, the audio processor and
// the edit controller, with one stereo output and one event input, no parameters and no editor; it
// says what it does with its state and its render, and its library's file defines INIT_CLASS_IID
// before it includes this header (the SDK's interface ids are defined once per library).

#pragma once

#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>

#include <atomic>
#include <cstring>

namespace zorvi::test::raw
{
using namespace Steinberg;

/** Copies an ASCII text into a fixed field of characters of the SDK's kind, cut to fit. */
template <typename Character>
void copyText (Character* destination, const char* text, size_t capacity)
{
    size_t i = 0;
    for (; text[i] != 0 && i + 1 < capacity; ++i)
        destination[i] = (Character) text[i];
    destination[i] = 0;
}

/** One stereo output, one event input, no parameters, no editor; renders silence. The state
    (setState and getState, the component's and the controller's alike) is the instrument's own. */
class RawInstrument : public Vst::IComponent, public Vst::IAudioProcessor, public Vst::IEditController
{
public:
    virtual ~RawInstrument() = default;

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
    tresult PLUGIN_API terminate() override { return kResultOk; }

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
    std::atomic<uint32> references { 1 };
};

/** The factory of a library's one instrument class: `Instrument`, made with new, under the class id
    and name given. */
template <typename Instrument>
class Factory final : public IPluginFactory2
{
public:
    Factory (const TUID id, const char* className) : name (className) { std::memcpy (classId, id, sizeof (TUID)); }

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
        if (! FUnknownPrivate::iidEqual (cid, classId))
            return kNoInterface;
        auto* made = new Instrument();
        const auto result = made->queryInterface (iid, object);
        made->release();
        return result;
    }

private:
    /** The one class's id, kind and name, in either of the SDK's class records. */
    template <typename Info>
    tresult describeClass (int32 index, Info& info) const
    {
        if (index != 0)
            return kInvalidArgument;
        info = {};
        std::memcpy (info.cid, classId, sizeof (TUID));
        info.cardinality = PClassInfo::kManyInstances;
        copyText (info.category, kVstAudioEffectClass, PClassInfo::kCategorySize);
        copyText (info.name, name, PClassInfo::kNameSize);
        return kResultOk;
    }

    TUID classId {};
    const char* name;
};
} // namespace zorvi::test::raw

/** The entry points of a raw instrument's library, over its factory. */
#define ZQ_RAW_INSTRUMENT_ENTRY_POINTS(factoryExpression)                  \
    extern "C"                                                             \
    {                                                                      \
    SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory() \
    {                                                                      \
        return factoryExpression;                                          \
    }                                                                      \
    SMTG_EXPORT_SYMBOL bool ModuleEntry (void*) { return true; }           \
    SMTG_EXPORT_SYMBOL bool ModuleExit() { return true; }                  \
    }
