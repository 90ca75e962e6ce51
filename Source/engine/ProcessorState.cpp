// Construction, lifecycle, the host-facing overrides and the plug-in state block of the processor.

#include "engine/PluginProcessor.h"
#include "project/BinaryXml.h"
#include "project/ReadLimits.h"
#include "ui/editor/PluginEditor.h"

#include <cmath>

namespace
{
/** The root attribute of a plug-in state that carries the host bypass: written as "1" while the
    bypass is on and left out otherwise, so that an unbypassed state is the settings element alone.
    Readers that do not know it ignore it. */
constexpr const char* bypassedAttribute = "bypassed";

/** The bypass parameter's ID. The VST3 wrapper gives a plug-in's own parameter the ID's hash as
    its host ID; this one hashes to 0x62797073 ('byps'), the host ID of the bypass the wrapper added
    itself in earlier versions, so a host's automation and saved values of the bypass still reach it. */
constexpr const char* bypassParameterId = "hostBypass9nzals";
} // namespace

//==============================================================================
ZorviQuendalAudioProcessor::ZorviQuendalAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      hostBypassParameter (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { bypassParameterId, 1 }, "Bypass", false))
{
    // Construction values: the standalone shell's factory reset gives names, inputs, floors and
    // tails their start-up values right after the device opens; the plug-in form takes them at the
    // end of construction, as no shell runs there.
    for (int s = 0; s < numCaptureSlots; ++s)
    {
        auto& slot = captureSlots[(size_t) s];
        slot.input = -1;
        slot.name = {};
        noiseFloorDb[(size_t) s] = 0.0f;
        noiseFloorLearned[(size_t) s] = false;
        tailManual[(size_t) s] = false;
        tailEndMs[(size_t) s] = 0;
        fadeOutMs[(size_t) s] = 0;
        fadeCurve[(size_t) s] = 0;
        appliedTailManual[(size_t) s] = false;
        appliedTailEndMs[(size_t) s] = 0;
        appliedFadeOutMs[(size_t) s] = 0;
        appliedFadeCurve[(size_t) s] = 0;
        slotPeak[(size_t) s] = 0.0f;
        setupPanelSlotPeak[(size_t) s] = 0.0f;
        virtualInstrumentOutputRoute[(size_t) s] = -1;
        virtualInstrumentOutputChannels[(size_t) s] = 0;
        virtualInstrumentOutputBus[(size_t) s] = -1;
        offlineNoise[(size_t) s] = -80.0f;
        instrumentNoiseGain[(size_t) s] = 1.58489319e-5f; // -96 dB until the instrument engine measures
    }

    // The default sampling plan selects its current key, as every plan read from a state does.
    samplingPlan.selection.setBit (samplingPlan.current);

    // An instrument that threw while it was prepared or rendering has been unloaded by the host.
    virtualInstrumentHost.onInstrumentFailure = [this] (int, const juce::String& message) {
        unloadVirtualInstrument (0);
        setVirtualInstrumentRenderError (message);
    };

    for (int i = 0; i < numLogicalInputs; ++i)
    {
        inputChannelMap[(size_t) i] = i;
        inputLevel[(size_t) i] = 0.0f;
    }
    for (auto& note : heldNotes)
        note = false;
    for (auto& point : waveformPoints)
        point = 0.0f;
    waveformLastIndex = -1;
    waveformCount = 0;
    noiseFloorLearnRequest = -1;

    // Storing a finished take must never move the library.
    samples.reserve ((size_t) matrixCellCount);

    // A new instance in a host can learn and record at once: slot 1 on the track's first input,
    // every slot named. The host's channels map straight to the logical inputs (the identity map).
    if (isPluginForm())
        resetToDefaultPresetState();
}

bool ZorviQuendalAudioProcessor::isPluginForm() const noexcept
{
    return wrapperType != wrapperType_Standalone && wrapperType != wrapperType_Undefined;
}

ZorviQuendalAudioProcessor::~ZorviQuendalAudioProcessor()
{
    prepareForStandaloneShutdown();
    stopCaptureWorkers();
}

//==============================================================================
const juce::String ZorviQuendalAudioProcessor::getName() const { return "Zorvi Quendal"; }
double ZorviQuendalAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool ZorviQuendalAudioProcessor::acceptsMidi() const { return false; }
bool ZorviQuendalAudioProcessor::producesMidi() const { return false; }
bool ZorviQuendalAudioProcessor::isMidiEffect() const { return false; }
bool ZorviQuendalAudioProcessor::hasEditor() const { return true; }
int ZorviQuendalAudioProcessor::getNumPrograms() { return 1; }
int ZorviQuendalAudioProcessor::getCurrentProgram() { return 0; }
void ZorviQuendalAudioProcessor::setCurrentProgram (int) {}
const juce::String ZorviQuendalAudioProcessor::getProgramName (int) { return {}; }
void ZorviQuendalAudioProcessor::changeProgramName (int, const juce::String&) {}

juce::AudioProcessorEditor* ZorviQuendalAudioProcessor::createEditor()
{
    return new ZorviQuendalAudioProcessorEditor (*this);
}

bool ZorviQuendalAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const int inputs = layouts.getMainInputChannels();
    const int outputs = layouts.getMainOutputChannels();
    return inputs >= 1 && inputs <= numLogicalInputs && outputs <= 2;
}

juce::AudioProcessorParameter* ZorviQuendalAudioProcessor::getBypassParameter() const
{
    return hostBypassParameter.get();
}

bool ZorviQuendalAudioProcessor::isHostBypassed() const noexcept
{
    return isPluginForm() && hostBypassParameter->get();
}

//==============================================================================
int ZorviQuendalAudioProcessor::roundHalfToEven (double value) noexcept
{
    return (int) std::nearbyint (value); // the default rounding mode rounds halves to even
}

float ZorviQuendalAudioProcessor::linearToDb (float magnitude) noexcept
{
    if (! (magnitude > 1.0e-9f))
        return -100.0f;
    return juce::jmax (-100.0f, 20.0f * std::log10 (magnitude));
}

float ZorviQuendalAudioProcessor::dbToGain (float gainDb) noexcept
{
    // Unity (the usual gain, asked for by every slot on every block of the monitor mix) is what
    // the power gives for 0 dB, without working it out.
    if (gainDb == 0.0f)
        return 1.0f;
    return gainDb > -100.0f ? std::pow (10.0f, gainDb / 20.0f) : 0.0f;
}

ZorviQuendalAudioProcessor::SampleFadeCurve ZorviQuendalAudioProcessor::fadeCurveFromInt (int value) noexcept
{
    if (value == 1)
        return SampleFadeCurve::Smooth;
    if (value == 2)
        return SampleFadeCurve::Exponential;
    return SampleFadeCurve::Linear;
}

const char* ZorviQuendalAudioProcessor::getFadeCurveLabel (SampleFadeCurve curve) noexcept
{
    switch (curve)
    {
        case SampleFadeCurve::Smooth: return "SMOOTH";
        case SampleFadeCurve::Exponential: return "EXPONENTIAL";
        case SampleFadeCurve::Linear: break;
    }
    return "LINEAR";
}

float ZorviQuendalAudioProcessor::CapturedSample::getSortLevel() const noexcept
{
    return (0.72f * peak + 0.28f * rms) * dbToGain (dynamicsGainDb);
}

int ZorviQuendalAudioProcessor::CapturedSample::getLeadSlot() const noexcept
{
    const int clamped = juce::jlimit (0, numCaptureSlots - 1, sourceLeadSlot);
    if (slotChannelStarts[(size_t) clamped] >= 0 && slotChannelCounts[(size_t) clamped] > 0)
        return clamped;
    for (int s = 0; s < numCaptureSlots; ++s)
        if (slotChannelCounts[(size_t) s] > 0)
            return s;
    return clamped;
}

//==============================================================================
void ZorviQuendalAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const double rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    currentSampleRate = rate;
    previewSampleRate = rate;

    stopPreview();

    monitorGain.reset (rate, 0.005);
    monitorGain.setCurrentAndTargetValue (0.0f);
    monitorRampSteps = (int) std::floor (0.005 * rate);

    captureChannelCount = juce::jmax (1, getCaptureRoutingSnapshot().totalChannels);

    const auto atLeastOne = [] (double v) { return juce::jmax (1, roundHalfToEven (v)); };
    captureLengthSamples = roundHalfToEven (5.0 * rate);
    preRollSamples = atLeastOne (50.0 * rate / 1000.0);
    detectorArmHold.prepare (atLeastOne (DetectorArmHold::holdSeconds * rate));
    shortestCaptureSamples = atLeastOne (0.03 * rate);
    waveformSamplesPerPoint = atLeastOne (0.005 * rate);
    waveformCountdown = waveformSamplesPerPoint;
    overlapFadeInSamples = atLeastOne (0.005 * rate);
    previewHoldSamples = atLeastOne (0.18 * rate);
    noiseFloorLearnLength = atLeastOne (5.0 * rate);
    noiseFloorLearnWindow = atLeastOne (0.05 * rate);
    waveformRunningMax = 0.0f;

    detectorFastCoefficient = std::exp (-1.0f / (0.012f * (float) rate));
    detectorSlowCoefficient = std::exp (-1.0f / (0.018f * (float) rate));

    captureBuffer.setSize (maxCaptureChannels, captureLengthSamples, false, true, true);
    captureBuffer.clear();
    prepareCaptureFiling();
    preRollBuffer.setSize (maxCaptureChannels, preRollSamples, false, true, true);
    preRollBuffer.clear();

    virtualInstrumentRenderBuffer.setSize (renderBufferChannels, juce::jmax (1, maximumExpectedSamplesPerBlock), false, true, true);
    virtualInstrumentRenderBuffer.clear();
    virtualInstrumentMidiBuffer.ensureSize ((size_t) virtualInstrumentMidiBufferBytes);

    {
        const juce::SpinLock::ScopedLockType sequenceLock (samplingSequence.busy);
        samplingSequence.setSampleRate (rate);
    }
    virtualInstrumentHost.prepareAllSlots (rate, juce::jmax (1, maximumExpectedSamplesPerBlock));

    // No callback runs during prepareToPlay, so the audio-side state can be reset directly; any
    // reset the message thread posted before is covered by this one.
    pendingAudioResets = 0;
    resetDetectorState();
    prepared = true;
}

void ZorviQuendalAudioProcessor::releaseResources()
{
    // Listening ends with the callback (the instrument's cancel below stops it). In the standalone
    // program that is a change of the device (a restart, or a device that went away), which the
    // window tells as the pause's reason.
    if (wrapperType == wrapperType_Standalone && sourceMode.load() == InputSourceMode::LiveInputs && (listening.load() || capturing.load()))
        listeningStoppedByDeviceChange = true;
    // A live take under way is kept, marked, rather than reset with the detector: the device
    // restarts (its channels changed) or went away, or the host stopped, in the middle of a hit.
    // A discard asked for before still holds (the pending resets are read first); the cancel below
    // would ask for one.
    keepTakeCutByDeviceStop();
    virtualInstrumentCancelRequested = true;
    cancelVirtualInstrumentSampling();
    waitForVirtualInstrumentOfflineRender();
    virtualInstrumentHost.releaseAllSlots();

    prepared = false;
    pendingAudioResets = 0;
    resetDetectorState();
    // Listening has stopped with the instrument work above: a live-review stop asked for before
    // ends now, rather than at a later stop nobody asked for.
    finishStopsWithoutAudioCallback();
}

void ZorviQuendalAudioProcessor::prepareForStandaloneShutdown()
{
    virtualInstrumentCancelRequested = true;
    cancelVirtualInstrumentSampling();
    waitForVirtualInstrumentOfflineRender();
    virtualInstrumentHost.hideInstrumentEditor (0);
    virtualInstrumentHost.unloadInstrument (0);
    replaceOfflineBounceFolder ({}, -1);
}

//==============================================================================
void ZorviQuendalAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto state = createStateXml())
    {
        if (hostBypassParameter->get())
            state->setAttribute (bypassedAttribute, 1);
        copyXmlToBinary (*state, destData);
    }
}

void ZorviQuendalAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A block larger than any state the program writes comes from no session of it: it is refused
    // before any of it is read, so that it cannot hold the host's message thread.
    if (data == nullptr || sizeInBytes <= 8 || sizeInBytes > zorvi::project::maxPlugInStateBytes)
        return;

    // The block comes from the host's session file: its text is read by the program's checked
    // reader, only up to the zero byte that ends it (so never past a block that holds one, whatever
    // its lengths say), and a block that is cut short, malformed or nested too deep changes
    // nothing, the bypass included. A state that is accepted sets the bypass to the value it carries (off when
    // it carries none).
    const auto element = zorvi::project::readBinaryXml (data, (size_t) sizeInBytes);
    if (element != nullptr && applyStateXml (*element))
        hostBypassParameter->setValueNotifyingHost (element->getBoolAttribute (bypassedAttribute) ? 1.0f : 0.0f);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ZorviQuendalAudioProcessor();
}
