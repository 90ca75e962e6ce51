// The audio callback: held MIDI notes, input and slot metering, the live path (learning, detection,
// capture), the hosted-instrument path, the live monitor mix (in the plug-in form the track's own
// audio instead), the instrument output and the preview voices, in that order; a plug-in the host
// has bypassed passes the track's audio through and does nothing else. Audio thread only, except
// the snapshot getters and the reset hand-over at the top, which the message thread uses.

#include "engine/PluginProcessor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <thread>
#include <utility>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace
{
float blockMagnitude (const juce::AudioBuffer<float>& buffer, int channel, int numSamples) noexcept
{
    if (buffer.hasBeenCleared())
        return 0.0f;
    const auto range = juce::FloatVectorOperations::findMinAndMax (buffer.getReadPointer (channel), numSamples);
    return juce::jmax (std::abs (range.getStart()), std::abs (range.getEnd()));
}

/** A listening frame whose lead slot peaks at this level or above triggers an armed detector. */
constexpr float triggerLevel = 0.02f;

/** The levels of a chunk of listening frames, found a vector of frames at a time: per routed slot
    the peak of each frame (the largest magnitude of the slot's channels) and the largest of them,
    the lead slot's, and the largest of all slots' (found only for chunks whose frames go one by
    one: only a take uses it). Each is the running maximum from zero the frame loop formed, in the
    same order, so the values are the same. */
struct ListeningLevels
{
    static constexpr int frames = 64;
    using Slots = std::array<std::array<const float*, 2>, ZorviQuendalAudioProcessor::numCaptureSlots>;

    std::array<std::array<float, frames>, ZorviQuendalAudioProcessor::numCaptureSlots> slot;
    std::array<float, frames> lead, maximum;
    /** Per routed slot, and for the lead, the largest peak of the measured frames. */
    std::array<float, ZorviQuendalAudioProcessor::numCaptureSlots> slotLargest;
    float leadLargest = 0.0f;

    /** The levels of frames [first, first + length) (length at most `frames`). */
    void measure (const Slots& inputs, const ZorviQuendalAudioProcessor::CaptureRouting& routing, int first, int length) noexcept
    {
        for (size_t s = 0; s < inputs.size(); ++s)
        {
            const int count = routing.channelCount[s];
            if (count <= 0)
                continue;
            const float* left = inputs[s][0] != nullptr ? inputs[s][0] + first : nullptr;
            const float* right = count > 1 && inputs[s][1] != nullptr ? inputs[s][1] + first : nullptr;
            slotLargest[s] = measurePeaks (left, right, slot[s].data(), length);
        }

        const auto leadSlot = (size_t) routing.leadSlot;
        const bool leadRouted = leadSlot < slot.size() && routing.channelCount[leadSlot] > 0;
        if (leadRouted)
            std::copy (slot[leadSlot].begin(), slot[leadSlot].begin() + length, lead.begin());
        else
            std::fill (lead.begin(), lead.begin() + length, 0.0f);
        leadLargest = leadRouted ? slotLargest[leadSlot] : 0.0f;
    }

    /** peak[f] = the larger magnitude of first[f] and second[f], never below zero: a null channel,
        and a NaN sample, read as silence (the frame loop's maximum kept its first argument against a
        NaN). Returns the largest peak (the peaks are never NaN, so in any order the same). */
    static float measurePeaks (const float* first, const float* second, float* peak, int length) noexcept
    {
        int f = 0;
        float largest = 0.0f;
       #if defined(__SSE2__)
        // MAXPS gives its second operand when either is NaN: the sample goes first, the peak second.
        const __m128 magnitudeBits = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        __m128 lanes = _mm_setzero_ps();
        for (; f + 4 <= length; f += 4)
        {
            __m128 p = _mm_setzero_ps();
            if (first != nullptr)
                p = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (first + f), magnitudeBits), p);
            if (second != nullptr)
                p = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (second + f), magnitudeBits), p);
            _mm_storeu_ps (peak + f, p);
            lanes = _mm_max_ps (p, lanes);
        }
        alignas (16) float lane[4];
        _mm_store_ps (lane, lanes);
        largest = juce::jmax (lane[0], lane[1], lane[2], lane[3]);
       #endif
        for (; f < length; ++f)
        {
            float p = first != nullptr ? juce::jmax (0.0f, std::abs (first[f])) : 0.0f;
            if (second != nullptr)
                p = juce::jmax (p, std::abs (second[f]));
            peak[f] = p;
            largest = juce::jmax (largest, p);
        }
        return largest;
    }

    /** The largest of all routed slots' peaks in each of the measured frames [0, length), the
        slots taken in order from zero. */
    void measureMaximum (const ZorviQuendalAudioProcessor::CaptureRouting& routing, int length) noexcept
    {
        std::fill (maximum.begin(), maximum.begin() + length, 0.0f);
        for (size_t s = 0; s < slot.size(); ++s)
            if (routing.channelCount[s] > 0)
                for (int f = 0; f < length; ++f)
                    maximum[(size_t) f] = juce::jmax (maximum[(size_t) f], slot[s][(size_t) f]);
    }

    /** The running maximum from `from` over values[0, count). The levels are never NaN (a NaN
        sample counts as silence), so the vector maximum, in any order, is the same. */
    static float largest (float from, const float* values, int count) noexcept
    {
        return count > 0 ? juce::jmax (from, juce::FloatVectorOperations::findMaximum (values, count)) : from;
    }
};

/** Whether the live detector may arm and trigger: listening and not recording a take, with room
    for one (a retake, a targeted take, or a matrix with an empty cell), a channel routed, and every
    active slot's floor learned (`floorsLearned`, as the caller keeps it). */
bool isDetectorReady (const ZorviQuendalAudioProcessor& processor, const ZorviQuendalAudioProcessor::CaptureRouting& routing, bool floorsLearned) noexcept
{
    const int cells = processor.columns.load (std::memory_order_relaxed) * processor.rows.load (std::memory_order_relaxed);
    return processor.listening.load (std::memory_order_relaxed)
           && ! processor.capturing.load (std::memory_order_relaxed)
           && (processor.retakeSourceOrder.load (std::memory_order_relaxed) >= 0
               || processor.targetedCaptureMode.load (std::memory_order_relaxed) == 1
               || (! processor.matrixComplete.load (std::memory_order_relaxed)
                   && processor.filledCellCount.load (std::memory_order_relaxed) < cells))
           && routing.totalChannels > 0
           && floorsLearned;
}

/** Writes frames [first, first + count) of the inputs into a ring of `channels` channels and
    `length` frames from `writeIndex` on, as writing them a frame at a time does (an input at or past
    `inputCount`, or a null one, writes silence), a run of frames per channel at a time; returns the
    next write index. A write index at or past the length (the ring was shortened) takes one frame
    and wraps, as the frame step does. */
int writeRingFrames (float* const* ring, int channels, int length, int writeIndex,
                     const std::array<const float*, ZorviQuendalAudioProcessor::maxCaptureChannels>& inputs, int inputCount,
                     int first, int count) noexcept
{
    for (int done = 0; done < count;)
    {
        const int run = writeIndex < length ? juce::jmin (count - done, length - writeIndex) : 1;
        for (int c = 0; c < channels; ++c)
        {
            float* destination = ring[c] + writeIndex;
            if (const float* samples = c < inputCount ? inputs[(size_t) c] : nullptr; samples != nullptr)
                std::copy (samples + first + done, samples + first + done + run, destination);
            else
                std::fill (destination, destination + run, 0.0f);
        }
        done += run;
        const int next = writeIndex + run;
        writeIndex = next < length ? next : next % length;
    }
    return writeIndex;
}

/** sum[f] += gain * samples[f] for f in [0, count), a vector of frames at a time. */
void addScaled (float* __restrict sum, const float* __restrict samples, float gain, int count) noexcept
{
    for (int f = 0; f < count; ++f)
        sum[f] += gain * samples[f];
}

/** The buffer channel of a logical input, or -1 when the device does not deliver it. */
int mappedChannel (const std::array<std::atomic<int>, 32>& map, int logicalInput, int numIns) noexcept
{
    if (logicalInput < 0 || logicalInput > 31)
        return -1;
    const int channel = map[(size_t) logicalInput].load (std::memory_order_relaxed);
    return (channel >= 0 && channel < numIns) ? channel : -1;
}
} // namespace

//==============================================================================
// Resets handed from the message thread to the audio thread

void ZorviQuendalAudioProcessor::requestAudioReset (int requestMask)
{
    if ((requestMask & (cancelLearningRequest | stopLearningRunRequest)) != 0)
    {
        // What the interface shows changes at once; the accumulators follow on the audio thread.
        // The floors are forgotten here, not on the audio thread: a cancellation applied there a
        // block later would also wipe floors that the state reader restored in the meantime.
        noiseFloorLearnCancelGeneration.fetch_add (1);
        noiseFloorLearnRequest = -1;
        noiseFloorLearnSlot = -1;
        noiseFloorLearnMask = 0;
        noiseFloorLearnRemaining = 0;
        while (noiseFloorCommitBusy.load())
            std::this_thread::yield();
        if ((requestMask & cancelLearningRequest) != 0)
            forgetAllNoiseFloors();
    }

    if (prepared.load())
        pendingAudioResets.fetch_or (requestMask);
    else
        applyAudioResets (requestMask);
}

void ZorviQuendalAudioProcessor::clearLiveWaveformHistory()
{
    requestAudioReset (clearWaveformRequest);
}

void ZorviQuendalAudioProcessor::applyAudioResets (int requestMask) noexcept
{
    if ((requestMask & (cancelLearningRequest | stopLearningRunRequest)) != 0)
    {
        noiseFloorLearnSlot = -1;
        noiseFloorLearnMask = 0;
        noiseFloorLearnRemaining = 0;
        resetNoiseFloorLearnAccumulators();
    }
    if ((requestMask & resetDetectorRequest) != 0)
        resetDetectorState();
    if ((requestMask & clearWaveformRequest) != 0)
        clearWaveformRing (true);
}

void ZorviQuendalAudioProcessor::resetCaptureProgress() noexcept
{
    captureWriteIndex = 0;
    tailRemaining = 0;
    endDetected = false;
    hitStart = 0;
    quietCount = 0;
    smoothedRatio = 0.0f;
}

void ZorviQuendalAudioProcessor::resetDetectorState() noexcept
{
    captureActive = false;
    pauseRequested = false;
    capturing = false;
    detectorArmed = false;
    captureTargetColumn = -1;
    captureTargetRow = -1;
    preRollWriteIndex = 0;
    resetCaptureProgress();
    captureProvisional = false;
    captureTargetDeferred = false;
    detectorArmHold.reset();

    clearWaveformRing (false);

    releaseUsedCaptureBuffer();
    if (! preRollBuffer.hasBeenCleared())
        preRollBuffer.clear();
}

void ZorviQuendalAudioProcessor::clearWaveformRing (bool evenWhilePreviewShown) noexcept
{
    if (! evenWhilePreviewShown && waveformFromPreview.load())
        return;

    for (auto& point : waveformPoints)
        point.store (0.0f, std::memory_order_relaxed);
    waveformWriteIndex = 0;
    waveformLastIndex = -1;
    waveformCount = 0;
    waveformActive = false;
    waveformFromPreview = false;
    previewHold = 0;
    waveformRunningMax = 0.0f;
    waveformCountdown = juce::jmax (1, waveformSamplesPerPoint);
}

//==============================================================================
// Meters and snapshots

void ZorviQuendalAudioProcessor::raisePeak (std::atomic<float>& accumulator, float value) noexcept
{
    value = juce::jmax (value, 0.0f);
    float current = accumulator.load (std::memory_order_relaxed);
    while (value > current && ! accumulator.compare_exchange_weak (current, value, std::memory_order_relaxed))
    {
    }
}

void ZorviQuendalAudioProcessor::raiseSlotPeaks (int slot, float value) noexcept
{
    raisePeak (slotPeak[(size_t) slot], value);
    raisePeak (setupPanelSlotPeak[(size_t) slot], value);
}

float ZorviQuendalAudioProcessor::getInputLevelDb (int logicalInput) const noexcept
{
    if (logicalInput < 0 || logicalInput >= numLogicalInputs)
        return -100.0f;
    return linearToDb (inputLevel[(size_t) logicalInput].load (std::memory_order_relaxed));
}

float ZorviQuendalAudioProcessor::takeSlotPeak (int slot) noexcept
{
    return (slot >= 0 && slot < numCaptureSlots) ? slotPeak[(size_t) slot].exchange (0.0f) : 0.0f;
}

float ZorviQuendalAudioProcessor::takeSetupPanelSlotPeak (int slot) noexcept
{
    return (slot >= 0 && slot < numCaptureSlots) ? setupPanelSlotPeak[(size_t) slot].exchange (0.0f) : 0.0f;
}

float ZorviQuendalAudioProcessor::takeInputPeakHold() noexcept { return inputPeakHold.exchange (0.0f); }

bool ZorviQuendalAudioProcessor::isMidiNoteHeld (int note) const noexcept
{
    return note >= 0 && note < midiNoteCount && heldNotes[(size_t) note].load (std::memory_order_relaxed);
}

ZorviQuendalAudioProcessor::WaveformDisplaySnapshot ZorviQuendalAudioProcessor::getWaveformDisplaySnapshot (bool withPoints) const
{
    WaveformDisplaySnapshot snapshot;
    if (withPoints)
        for (int i = 0; i < waveformRingSize; ++i)
            snapshot.points[(size_t) i] = waveformPoints[(size_t) i].load (std::memory_order_relaxed);
    snapshot.lastIndex = waveformLastIndex.load();
    snapshot.count = waveformCount.load();
    snapshot.slot = waveformSlot.load();
    snapshot.active = waveformActive.load();
    snapshot.fromPreview = waveformFromPreview.load();
    return snapshot;
}

void ZorviQuendalAudioProcessor::pushWaveformPoint (float level, int slot, bool fromPreview) noexcept
{
    waveformSlot.store (slot, std::memory_order_relaxed);
    waveformActive.store (true, std::memory_order_relaxed);
    waveformFromPreview.store (fromPreview, std::memory_order_relaxed);
    waveformRunningMax = juce::jmax (waveformRunningMax, juce::jlimit (0.0f, 1.0f, level));

    const int before = waveformCountdown--;
    if (before > 1)
        return;

    const int index = waveformWriteIndex.load (std::memory_order_relaxed);
    waveformPoints[(size_t) index].store (waveformRunningMax, std::memory_order_relaxed);
    waveformLastIndex.store (index, std::memory_order_relaxed);
    waveformCount.store (juce::jmin (waveformCount.load (std::memory_order_relaxed), waveformRingSize - 1) + 1, std::memory_order_relaxed);
    waveformWriteIndex.store ((index + 1) % waveformRingSize, std::memory_order_relaxed);
    waveformRunningMax = 0.0f;
    waveformCountdown = juce::jmax (1, waveformSamplesPerPoint);
}

void ZorviQuendalAudioProcessor::pushLiveWaveformFromInputBuffer (const juce::AudioBuffer<float>& buffer, int numIns) noexcept
{
    const int numSamples = buffer.getNumSamples();
    if (numIns < 1 || numSamples < 1 || previewHold.load() > 0)
        return;

    const int slot = juce::jlimit (0, numCaptureSlots - 1, waveformDisplaySlot.load());
    const auto& state = captureSlots[(size_t) slot];
    const int channels = juce::jmin (numIns, buffer.getNumChannels());
    int left = -1, right = -1;
    if (state.enabled.load() && state.input.load() >= 0)
    {
        left = mappedChannel (inputChannelMap, state.input.load(), channels);
        if (state.stereo.load())
            right = mappedChannel (inputChannelMap, state.input.load() + 1, channels);
    }
    const bool cleared = buffer.hasBeenCleared();

    for (int i = 0; i < numSamples; ++i)
    {
        float v = 0.0f;
        if (! cleared)
        {
            if (left >= 0)
                v = std::abs (buffer.getSample (left, i));
            if (right >= 0)
                v = juce::jmax (v, std::abs (buffer.getSample (right, i)));
            if (v == 0.0f)
                for (int c = 0; c < channels; ++c)
                    v = juce::jmax (v, std::abs (buffer.getSample (c, i)));
        }
        if (previewHold.load() > 0)
            return;
        pushWaveformPoint (v, slot, false);
    }
}

//==============================================================================
// One block

void ZorviQuendalAudioProcessor::noteDroppedDeviceCycles (int cycles) noexcept
{
    if (cycles <= 0)
        return;
    droppedDeviceCycles.fetch_add ((std::uint32_t) cycles);
    lastDroppedCycles = (std::uint32_t) cycles;
    lastDroppedCycleFrame = inputFramesSeen; // where the next block begins
}

void ZorviQuendalAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;

    const int numIns = getTotalNumInputChannels();
    const int numOuts = getTotalNumOutputChannels();
    const int numSamples = buffer.getNumSamples();
    currentBlockStartFrame = inputFramesSeen;
    inputFramesSeen += juce::jmax (0, numSamples);

    // Outputs beyond the inputs start silent (the inputs are read below, never these).
    for (int c = numIns; c < numOuts && c < buffer.getNumChannels(); ++c)
        buffer.clear (c, 0, numSamples);

    // Bypassed by the host, the plug-in does no work of its own (as the framework's bypass did)
    // and the track sounds as it does through the unbypassed plug-in's pass-through, mute and
    // preview aside: nothing of the plug-in is heard while it is switched out.
    if (isHostBypassed())
    {
        copyTrackAudioToOutputs (buffer, numIns, numOuts, numSamples);
        inputSkippedByBypass = true;
        return;
    }

    // Taken (an exchange, which locks the bus) only when a reset is waiting: most blocks find none.
    if (pendingAudioResets.load (std::memory_order_relaxed) != 0)
        if (const int resets = pendingAudioResets.exchange (0); resets != 0)
            applyAudioResets (resets);

    // The input skipped the blocks the plug-in was bypassed for: a take or a pre-roll from before
    // them would be spliced onto what follows, so they are dropped.
    if (std::exchange (inputSkippedByBypass, false))
        resetDetectorState();

    updateHeldNotes (midi);
    updateInputMeters (buffer, numIns, numSamples);

    const bool instrumentMode = sourceMode.load() == InputSourceMode::VirtualInstrument && wrapperType == wrapperType_Standalone;
    const bool offlineRendering = virtualInstrumentOfflineMode.load();
    std::unique_lock<std::mutex> instrumentLock (virtualInstrumentMutex, std::defer_lock);
    if (instrumentMode && ! offlineRendering)
        instrumentLock.try_lock();
    const bool instrumentBusy = instrumentMode && (offlineRendering || ! instrumentLock.owns_lock());
    const bool calibrationAtStart = virtualInstrumentCalibrating.load();

    bool rendered = false;
    if (instrumentMode && instrumentBusy)
    {
        // The instrument is busy elsewhere: no input work this block.
    }
    else if (instrumentMode && prepared.load() && virtualInstrumentRenderBuffer.getNumSamples() >= numSamples)
    {
        rendered = processInstrumentBlock (buffer, midi, numSamples, calibrationAtStart);
    }
    else if (listening.load())
    {
        processListeningBlock (buffer, numIns, numSamples);
    }
    else
    {
        processIdleInputBlock (buffer, numIns, numSamples);
    }

    if (isPluginForm())
        passHostAudioThrough (buffer, numIns, numOuts, numSamples);
    else
        processOutputStage (buffer, numIns, numOuts, numSamples);

    if (outputMuted.load())
        return;

    const int n = juce::jmin (buffer.getNumChannels(), numOuts);
    if (instrumentMode && rendered && ! offlineRendering && virtualInstrumentMonitor.load() && ! calibrationAtStart && n > 0)
        addInstrumentOutput (buffer, n, numSamples);

    mixPreviewVoices (buffer, numOuts, numSamples);
}

void ZorviQuendalAudioProcessor::updateHeldNotes (const juce::MidiBuffer& midi) noexcept
{
    for (const auto metadata : midi)
    {
        const auto* data = metadata.data;
        if (metadata.numBytes < 1)
            continue;
        const int status = data[0] & 0xf0;
        if (metadata.numBytes >= 3 && (status == 0x90 || status == 0x80))
        {
            const int note = data[1];
            if (note >= midiNoteCount)
                continue;
            heldNotes[(size_t) note].store (status == 0x90 && data[2] > 0, std::memory_order_relaxed);
        }
        else if (metadata.numBytes >= 2 && status == 0xb0 && (data[1] == 120 || data[1] == 123))
        {
            for (auto& held : heldNotes)
                held.store (false, std::memory_order_relaxed);
        }
    }
}

void ZorviQuendalAudioProcessor::updateInputMeters (const juce::AudioBuffer<float>& buffer, int numIns, int numSamples) noexcept
{
    const int channels = juce::jmin (numIns, buffer.getNumChannels());
    for (int i = 0; i < numLogicalInputs; ++i)
    {
        // Kept linear: the dB a meter shows is worked out when the window asks, not on every block.
        float level = 0.0f;
        const int channel = mappedChannel (inputChannelMap, i, channels);
        if (channel >= 0 && numSamples > 0 && ! buffer.hasBeenCleared())
            level = blockMagnitude (buffer, channel, numSamples);
        inputLevel[(size_t) i].store (level, std::memory_order_relaxed);
    }
}

void ZorviQuendalAudioProcessor::processListeningBlock (juce::AudioBuffer<float>& buffer, int numIns, int numSamples) noexcept
{
    if (numIns <= 0 || numSamples <= 0)
        return;

    observePunchInput (buffer, numIns);

    // Only a slot's request is taken (the rest of the time the value is -1, what taking it leaves).
    const int request = noiseFloorLearnRequest.load (std::memory_order_relaxed) >= 0 ? noiseFloorLearnRequest.exchange (-1) : -1;
    if (request >= 0 && request < numCaptureSlots)
        if (const int mask = getNoiseFloorLearnSlotMask(); mask != 0)
            startNoiseFloorLearnRun (request, mask);

    fillRoutingSnapshot (blockRouting, false);
    const auto& routing = blockRouting;
    if (routing.totalChannels == 0)
    {
        listening = false;
        return;
    }
    captureChannelCount = routing.totalChannels;

    const int channels = juce::jmin (numIns, buffer.getNumChannels());
    const bool cleared = buffer.hasBeenCleared();
    std::array<float, numCaptureSlots> blockSlotPeak {};
    float blockOverall = 0.0f;

    // Per slot, the buffer channels of its one or two logical inputs (-1: reads as silence).
    std::array<std::array<int, 2>, numCaptureSlots> slotChannels {};
    for (int s = 0; s < numCaptureSlots; ++s)
    {
        const int input = captureSlots[(size_t) s].input.load (std::memory_order_relaxed);
        for (int c = 0; c < 2; ++c)
            slotChannels[(size_t) s][(size_t) c] = c < routing.channelCount[(size_t) s] ? mappedChannel (inputChannelMap, input + c, channels) : -1;
    }

    // Whether every active slot's floor is learned changes on the message thread (read once a
    // block, as every setting is) and here only when a learning run ends in this block.
    bool floorsLearned = areActiveNoiseFloorsLearned();

    // Per slot, the samples of its channels, and per place of the frame, the samples it takes
    // (null: reads as silence).
    std::array<std::array<const float*, 2>, numCaptureSlots> slotInputs {};
    std::array<const float*, maxCaptureChannels> frameInputs {};
    for (int s = 0; s < numCaptureSlots; ++s)
        for (int c = 0; c < routing.channelCount[(size_t) s]; ++c)
        {
            const int channel = slotChannels[(size_t) s][(size_t) c];
            const float* samples = channel >= 0 && ! cleared ? buffer.getReadPointer (channel) : nullptr;
            slotInputs[(size_t) s][(size_t) c] = samples;
            frameInputs[(size_t) (routing.channelStart[(size_t) s] + c)] = samples;
        }

    // Listening with nothing else under way (no take, no learning run, no stop asked for), a frame
    // below the trigger level, or any frame while the detector cannot trigger, only moves the arm
    // hold, feeds the waveform and goes into the pre-roll ring. Such frames at the start of a chunk
    // go through together: the hold and the detector's flag frame by frame, the waveform and the ring
    // a run of frames at a time. The settings are read once for them, as a block reads them; what
    // another thread changes in the meantime is taken at the next chunk, as if it had come then.
    // Returns the frames taken; the frame-by-frame step goes on from there.
    const auto listenThroughQuietFrames = [&] (const ListeningLevels& chunkLevels, float leadLargest, int chunk, int chunkLength) noexcept {
        if (! listening.load (std::memory_order_relaxed) || captureActive || pauseRequested.load() || dynamicsPending.load()
            || noiseFloorLearnMask.load (std::memory_order_relaxed) != 0)
            return 0;

        // The hold and the flag are kept here while the frames go through (only this thread arms
        // the detector; a disarming by another thread is seen by the frame-by-frame step, or at the
        // next chunk). The flag is stored when it changes, as the detection step stores it.
        // With every frame of the chunk below the arm level none can trigger, and once the hold is
        // full it stays full and the flag stays where that frame left it: the frames after it
        // change nothing.
        const bool ready = isDetectorReady (*this, routing, floorsLearned);
        const bool allQuiet = leadLargest < DetectorArmHold::armLevel;
        bool armed = detectorArmed.load (std::memory_order_relaxed);
        auto hold = detectorArmHold;
        int taken = 0;
        for (; taken < chunkLength; ++taken)
        {
            // The frame that triggers is the frame-by-frame step's (its hold step cannot arm).
            const float leadLevel = chunkLevels.lead[(size_t) taken];
            if (ready && armed && leadLevel >= triggerLevel)
                break;
            const bool leadQuietForHold = hold.observe (leadLevel);
            if (ready ? leadQuietForHold && ! armed : armed)
            {
                armed = ready;
                detectorArmed = armed;
            }
            if (allQuiet && leadQuietForHold)
            {
                taken = chunkLength;
                break;
            }
        }
        detectorArmHold = hold;
        if (taken == 0)
            return 0;

        if (previewHold.load (std::memory_order_relaxed) <= 0)
        {
            int shown = juce::jlimit (0, numCaptureSlots - 1, waveformDisplaySlot.load (std::memory_order_relaxed));
            if (routing.channelCount[(size_t) shown] <= 0)
                shown = routing.leadSlot;
            const float* shownLevels = routing.channelCount[(size_t) shown] > 0 ? chunkLevels.slot[(size_t) shown].data() : chunkLevels.lead.data();
            // Up to each point's frame the levels only raise the running maximum (never NaN, never
            // below zero: the largest of a run is the same), so pushWaveformPoint takes each point's
            // last frame, and the run's last frame, with the rest of the run folded in before it.
            for (int done = 0; done < taken;)
            {
                const int run = juce::jmin (taken - done, juce::jmax (1, waveformCountdown));
                if (run > 1)
                {
                    const float largest = juce::FloatVectorOperations::findMaximum (shownLevels + done, run - 1);
                    waveformRunningMax = juce::jmax (waveformRunningMax, juce::jmin (1.0f, largest));
                    waveformCountdown -= run - 1;
                }
                pushWaveformPoint (shownLevels[done + run - 1], shown, false);
                done += run;
            }
        }

        if (const int ringLength = juce::jmin (preRollSamples, preRollBuffer.getNumSamples()); ringLength > 0)
        {
            const int ringChannels = juce::jmin (captureChannelCount, preRollBuffer.getNumChannels());
            preRollWriteIndex = writeRingFrames (ringChannels > 0 ? preRollBuffer.getArrayOfWritePointers() : nullptr, ringChannels, ringLength,
                                                 preRollWriteIndex, frameInputs, routing.totalChannels, chunk, taken);
        }
        return taken;
    };

    // The frames go a chunk at a time: the chunk's levels are found first, a vector of frames at a
    // time, then its frames are taken together while they can be, and stepped through one by one
    // from the first that cannot.
    std::array<float, maxCaptureChannels> frame {};
    ListeningLevels levels;
    bool ended = false;
    for (int chunk = 0; chunk < numSamples && ! ended; chunk += ListeningLevels::frames)
    {
        const int chunkLength = juce::jmin (ListeningLevels::frames, numSamples - chunk);
        levels.measure (slotInputs, routing, chunk, chunkLength);
        int taken = listenThroughQuietFrames (levels, levels.leadLargest, chunk, chunkLength);
        if (taken < chunkLength)
            levels.measureMaximum (routing, chunkLength);
        for (; taken < chunkLength; ++taken)
        {
            const int i = chunk + taken;
            if (! listening.load (std::memory_order_relaxed) && ! captureActive)
            {
                ended = true;
                break;
            }

            if (! captureActive && (pauseRequested.load() || dynamicsPending.load()))
            {
                runCaptureStopStep();
                ended = true;
                break;
            }

            const float leadLevel = levels.lead[(size_t) taken];
            const float maximumLevel = levels.maximum[(size_t) taken];
            for (int c = 0; c < routing.totalChannels; ++c)
                frame[(size_t) c] = frameInputs[(size_t) c] != nullptr ? frameInputs[(size_t) c][i] : 0.0f;

            if (noiseFloorLearnMask.load (std::memory_order_relaxed) != 0)
            {
                processNoiseFloorLearnSample (buffer, numIns, i);
                if (noiseFloorLearnRemaining.load (std::memory_order_relaxed) <= 0)
                    floorsLearned = areActiveNoiseFloorsLearned(); // the run ended: its floors are written
            }

            const bool leadQuietForHold = detectorArmHold.observe (leadLevel);

            if (captureActive)
            {
                appendCaptureSample (frame, routing.totalChannels, leadLevel, maximumLevel);
                continue;
            }

            if (previewHold.load (std::memory_order_relaxed) <= 0)
            {
                int shown = juce::jlimit (0, numCaptureSlots - 1, waveformDisplaySlot.load (std::memory_order_relaxed));
                if (routing.channelCount[(size_t) shown] <= 0)
                    shown = routing.leadSlot;
                // The shown slot's peak: the largest magnitude of its channels in this frame.
                const float level = routing.channelCount[(size_t) shown] > 0 ? levels.slot[(size_t) shown][(size_t) taken] : leadLevel;
                pushWaveformPoint (level, shown, false);
            }

            runDetectionStep (frame, routing, leadLevel, maximumLevel, leadQuietForHold, floorsLearned);
        }

        // A whole chunk's largest peaks were found as it was measured.
        const bool whole = taken == chunkLength;
        for (int s = 0; s < numCaptureSlots; ++s)
            if (routing.channelCount[(size_t) s] > 0)
                blockSlotPeak[(size_t) s] = whole ? juce::jmax (blockSlotPeak[(size_t) s], levels.slotLargest[(size_t) s])
                                                  : ListeningLevels::largest (blockSlotPeak[(size_t) s], levels.slot[(size_t) s].data(), taken);
        blockOverall = whole ? juce::jmax (blockOverall, levels.leadLargest) : ListeningLevels::largest (blockOverall, levels.lead.data(), taken);
    }

    raisePeak (inputPeakHold, blockOverall);
    for (int s = 0; s < numCaptureSlots; ++s)
        raiseSlotPeaks (s, blockSlotPeak[(size_t) s]);
}

void ZorviQuendalAudioProcessor::processIdleInputBlock (const juce::AudioBuffer<float>& buffer, int numIns, int numSamples) noexcept
{
    observePunchInput (buffer, numIns);

    const int channels = juce::jmin (numIns, buffer.getNumChannels());
    float overall = 0.0f;
    if (numSamples > 0)
        for (int c = 0; c < channels; ++c)
            overall = juce::jmax (overall, blockMagnitude (buffer, c, numSamples));
    raisePeak (inputPeakHold, overall);

    for (int s = 0; s < numCaptureSlots; ++s)
    {
        const auto& state = captureSlots[(size_t) s];
        float peak = 0.0f;
        const int input = state.input.load (std::memory_order_relaxed);
        if (state.enabled.load (std::memory_order_relaxed) && input >= 0 && numSamples > 0)
        {
            if (const int left = mappedChannel (inputChannelMap, input, channels); left >= 0)
                peak = blockMagnitude (buffer, left, numSamples);
            if (state.stereo.load (std::memory_order_relaxed))
                if (const int right = mappedChannel (inputChannelMap, input + 1, channels); right >= 0)
                    peak = juce::jmax (peak, blockMagnitude (buffer, right, numSamples));
        }
        raiseSlotPeaks (s, peak);
    }

    if (captureActive)
        resetDetectorState();

    processNoiseFloorLearnFromInputBuffer (buffer, numIns);
    pushLiveWaveformFromInputBuffer (buffer, numIns);
}

bool ZorviQuendalAudioProcessor::processInstrumentBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                                         int numSamples, bool calibrationAtStart) noexcept
{
    virtualInstrumentMidiBuffer.clear();
    const auto events = samplingSequence.processBlock (numSamples, ! captureActive, virtualInstrumentMidiBuffer);

    if (! captureActive && ! virtualInstrumentRecordingActive.load() && virtualInstrumentMonitor.load())
    {
        // Within the room reserved: the road from the device never hands more, and whatever a
        // caller hands beyond it is dropped rather than made room for here.
        for (const auto metadata : midi)
        {
            if (metadata.samplePosition >= numSamples)
                break;
            if (metadata.samplePosition < 0)
                continue;
            if (virtualInstrumentMidiBuffer.data.size() + metadata.numBytes + zorvi::midiBufferEventOverheadBytes > virtualInstrumentMidiBufferBytes)
                break;
            virtualInstrumentMidiBuffer.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition);
        }
    }
    // The held-note flags follow what the instrument is sent, the sequence's notes included; the
    // instrument may consume its buffer, so they are taken before it renders.
    updateHeldNotes (virtualInstrumentMidiBuffer);

    const bool rendered = virtualInstrumentHost.renderSlot (0, virtualInstrumentRenderBuffer, numSamples, virtualInstrumentMidiBuffer, false);

    if (calibrationAtStart)
    {
        processVirtualInstrumentCalibration (virtualInstrumentRenderBuffer, numSamples, events, false);
    }
    else if (virtualInstrumentRecordingActive.load() || captureActive)
    {
        processVirtualInstrumentRecording (virtualInstrumentRenderBuffer, numSamples, events);
    }
    else
    {
        // Monitoring only: meter each routed slot and follow the shown slot in the waveform.
        const bool renderCleared = virtualInstrumentRenderBuffer.hasBeenCleared();
        const int renderChannels = virtualInstrumentRenderBuffer.getNumChannels();
        float overall = 0.0f;
        for (int s = 0; s < numCaptureSlots; ++s)
        {
            const int first = virtualInstrumentOutputRoute[(size_t) s].load (std::memory_order_relaxed);
            const int count = virtualInstrumentOutputChannels[(size_t) s].load (std::memory_order_relaxed);
            float peak = 0.0f;
            if (first >= 0 && count > 0 && rendered && ! renderCleared)
                for (int c = first; c < first + count && c < renderChannels; ++c)
                    peak = juce::jmax (peak, blockMagnitude (virtualInstrumentRenderBuffer, c, numSamples));
            raiseSlotPeaks (s, peak);
            overall = juce::jmax (overall, peak);
        }
        raisePeak (inputPeakHold, overall);

        const int shown = juce::jlimit (0, numCaptureSlots - 1, waveformDisplaySlot.load (std::memory_order_relaxed));
        const int first = virtualInstrumentOutputRoute[(size_t) shown].load (std::memory_order_relaxed);
        const int count = virtualInstrumentOutputChannels[(size_t) shown].load (std::memory_order_relaxed);
        for (int i = 0; i < numSamples; ++i)
        {
            if (previewHold.load (std::memory_order_relaxed) > 0)
                break;
            float level = 0.0f;
            if (first >= 0 && count > 0 && ! renderCleared)
                for (int c = first; c < first + count && c < renderChannels; ++c)
                    level = juce::jmax (level, std::abs (virtualInstrumentRenderBuffer.getSample (c, i)));
            pushWaveformPoint (level, shown, false);
        }
    }

    if (events.finished && ! events.calibrationFinished && virtualInstrumentRecordingActive.exchange (false))
    {
        listening = false;
        targetedCaptureMode = 0;
        virtualInstrumentSamplingComplete = true;
    }
    juce::ignoreUnused (buffer);
    return rendered;
}

void ZorviQuendalAudioProcessor::processOutputStage (juce::AudioBuffer<float>& buffer, int numIns, int numOuts, int numSamples) noexcept
{
    const int n = juce::jmin (buffer.getNumChannels(), numOuts);
    if (n <= 0)
        return;

    if (sourceMode.load() != InputSourceMode::LiveInputs || outputMuted.load())
    {
        monitorGain.setCurrentAndTargetValue (0.0f);
    }
    else
    {
        const float target = liveMonitorEnabled.load() ? 1.0f : 0.0f;
        if (! juce::approximatelyEqual (target, monitorGain.getTargetValue()))
            monitorGain.setTargetValue (target);
    }

    if (! monitorGain.isSmoothing() && monitorGain.getCurrentValue() == 0.0f)
    {
        for (int c = 0; c < n; ++c)
            buffer.clear (c, 0, numSamples);
        return;
    }

    // Usable slots with their gains; fixed storage, nothing allocated.
    struct MixSlot
    {
        int left, right;
        float gain;
    };
    std::array<MixSlot, numCaptureSlots> mix {};
    std::array<bool, numCaptureSlots> soloed {};
    int usableCount = 0;
    bool anySolo = false;
    const int channels = juce::jmin (buffer.getNumChannels(), numIns);

    for (int s = 0; s < numCaptureSlots; ++s)
    {
        const auto& state = captureSlots[(size_t) s];
        const int input = state.input.load (std::memory_order_relaxed);
        if (! state.enabled.load (std::memory_order_relaxed) || input < 0)
            continue;
        const bool stereo = state.stereo.load (std::memory_order_relaxed);
        if (stereo && input + 1 > 31)
            continue;
        const int left = mappedChannel (inputChannelMap, input, channels);
        const int right = stereo ? mappedChannel (inputChannelMap, input + 1, channels) : left;
        if (left < 0 || right < 0)
            continue;

        float gain = 0.0f;
        const float outputGainDb = state.outputGainDb.load (std::memory_order_relaxed);
        if (! state.muted.load (std::memory_order_relaxed))
            gain = dbToGain (outputGainDb);
        if (state.polarityInverted.load (std::memory_order_relaxed))
            gain = -gain;

        soloed[(size_t) usableCount] = state.solo.load (std::memory_order_relaxed);
        anySolo = anySolo || soloed[(size_t) usableCount];
        mix[(size_t) usableCount++] = { left, right, gain };
    }

    int mixedCount = 0;
    for (int k = 0; k < usableCount; ++k)
        if (! anySolo || soloed[(size_t) k])
            mix[(size_t) mixedCount++] = mix[(size_t) k];

    // When every mixed slot reads one channel for both sides, each adds the same to both, so the
    // right sum is the left one and is not formed twice.
    bool sidesAlike = true;
    for (int k = 0; k < mixedCount; ++k)
        sidesAlike = sidesAlike && mix[(size_t) k].left == mix[(size_t) k].right;

    // A chunk of frames at a time, a slot at a time: each frame still sums its slots in the same
    // order from zero, so the sums are the same, and a chunk's inputs are all read before its
    // outputs (which may be input channels) are written.
    constexpr int chunkFrames = 64;
    const bool inputCleared = buffer.hasBeenCleared();
    auto* out0 = buffer.getWritePointer (0);
    auto* out1 = n > 1 ? buffer.getWritePointer (1) : nullptr;
    std::array<float, chunkFrames> left, rightOwn, gain;
    const auto& right = sidesAlike ? left : rightOwn;
    for (int chunk = 0; chunk < numSamples; chunk += chunkFrames)
    {
        const int length = juce::jmin (chunkFrames, numSamples - chunk);
        std::fill (left.begin(), left.begin() + length, 0.0f);
        if (! sidesAlike)
            std::fill (rightOwn.begin(), rightOwn.begin() + length, 0.0f);
        if (! inputCleared)
        {
            for (int k = 0; k < mixedCount; ++k)
            {
                const auto& slot = mix[(size_t) k];
                addScaled (left.data(), buffer.getReadPointer (slot.left, chunk), slot.gain, length);
                if (! sidesAlike)
                    addScaled (rightOwn.data(), buffer.getReadPointer (slot.right, chunk), slot.gain, length);
            }
        }
        if (monitorGain.isSmoothing())
            for (int f = 0; f < length; ++f)
                gain[(size_t) f] = monitorGain.getNextValue();
        else
            std::fill (gain.begin(), gain.begin() + length, monitorGain.getTargetValue()); // what getNextValue gives

        if (out1 == nullptr)
        {
            for (int f = 0; f < length; ++f)
                out0[chunk + f] = (left[(size_t) f] + right[(size_t) f]) * 0.5f * gain[(size_t) f];
        }
        else
        {
            for (int f = 0; f < length; ++f)
            {
                out0[chunk + f] = left[(size_t) f] * gain[(size_t) f];
                out1[chunk + f] = right[(size_t) f] * gain[(size_t) f];
            }
        }
    }

    for (int c = 2; c < n; ++c)
        buffer.clear (c, 0, numSamples);
}

void ZorviQuendalAudioProcessor::passHostAudioThrough (juce::AudioBuffer<float>& buffer, int numIns, int numOuts, int numSamples) noexcept
{
    const int n = juce::jmin (buffer.getNumChannels(), numOuts);
    if (n <= 0)
        return;

    if (outputMuted.load())
    {
        for (int c = 0; c < n; ++c)
            buffer.clear (c, 0, numSamples);
        return;
    }

    copyTrackAudioToOutputs (buffer, numIns, numOuts, numSamples);
}

void ZorviQuendalAudioProcessor::copyTrackAudioToOutputs (juce::AudioBuffer<float>& buffer, int numIns, int numOuts, int numSamples) noexcept
{
    // The input channels already hold the track's audio; outputs beyond the inputs were cleared.
    // A mono input on a stereo output feeds both sides, so the track keeps its sound on both.
    const int n = juce::jmin (buffer.getNumChannels(), numOuts);
    if (numIns == 1)
        for (int c = 1; c < n; ++c)
            buffer.copyFrom (c, 0, buffer, 0, 0, numSamples);
}

void ZorviQuendalAudioProcessor::addInstrumentOutput (juce::AudioBuffer<float>& buffer, int n, int numSamples) noexcept
{
    if (virtualInstrumentRenderBuffer.hasBeenCleared())
        return;
    for (int c = 0; c < juce::jmin (2, n, virtualInstrumentRenderBuffer.getNumChannels()); ++c)
        buffer.addFrom (c, 0, virtualInstrumentRenderBuffer, c, 0, numSamples);
}

void ZorviQuendalAudioProcessor::mixPreviewVoices (juce::AudioBuffer<float>& buffer, int numOuts, int numSamples) noexcept
{
    // Never waits for the message thread: a block it holds the voices in plays no preview.
    const std::unique_lock<std::mutex> lock (previewMutex, std::try_to_lock);
    if (! lock.owns_lock())
        return;

    const int mainLength = previewStereo.getNumSamples();
    const bool mainActive = previewPosition >= 0 && mainLength > 0;
    bool anyActive = mainActive;
    for (const auto& voice : overlapVoices)
        anyActive = anyActive || (voice.playPosition >= 0 && voice.playPosition < voice.audio.getNumSamples());
    if (numOuts <= 0 || ! anyActive)
        return;

    const int n = juce::jmin (buffer.getNumChannels(), numOuts);
    const int fadeIn = juce::jmax (1, overlapFadeInSamples);
    const auto voiceGain = [fadeIn] (int position) {
        return position < fadeIn ? 0.85f * juce::jmin (1.0f, (float) (position + 1) / (float) fadeIn) : 0.85f;
    };

    float previewMaximum = 0.0f;
    for (int i = 0; i < numSamples; ++i)
    {
        for (auto& voice : overlapVoices)
        {
            const int length = voice.audio.getNumSamples();
            if (voice.playPosition < 0 || voice.playPosition >= length)
                continue;
            const float gain = voiceGain (voice.playPosition);
            const int voiceChannels = voice.audio.getNumChannels();
            for (int c = 0; c < n; ++c)
                buffer.addSample (c, i, voice.audio.getSample (juce::jmin (c, voiceChannels - 1), voice.playPosition) * gain);
            // An ended voice keeps its buffer: the message thread frees it, not the callback.
            if (++voice.playPosition >= length)
                voice.playPosition = -1;
        }

        if (previewPosition >= 0 && mainLength > 0)
        {
            if (previewPosition >= mainLength)
            {
                previewPosition = -1;
                waveformActive = false;
                waveformFromPreview = false;
                previewHold = 0;
                continue;
            }
            const float gain = voiceGain (previewPosition);
            const float d = previewPosition < previewLevel.getNumSamples() && previewLevel.getNumChannels() > 0
                                ? std::abs (previewLevel.getSample (0, previewPosition))
                                : 0.0f;
            previewMaximum = juce::jmax (previewMaximum, d * gain);
            const int voiceChannels = previewStereo.getNumChannels();
            for (int c = 0; c < n; ++c)
                buffer.addSample (c, i, previewStereo.getSample (juce::jmin (c, voiceChannels - 1), previewPosition) * gain);

            if (previewHold.load() > 0)
            {
                const int slot = juce::jlimit (0, numCaptureSlots - 1, previewSlot >= 0 ? previewSlot : waveformDisplaySlot.load());
                pushWaveformPoint (juce::jmin (1.0f, d), slot, true);
                if (previewHold.fetch_sub (1) - 1 <= 0)
                    waveformFromPreview = false;
            }
            ++previewPosition;
        }
    }

    if (previewSlot >= 0 && previewSlot < numCaptureSlots)
        raiseSlotPeaks (previewSlot, previewMaximum);
}

//==============================================================================
// Live capture steps. The detector's arm-and-trigger logic lives here; starting, following and
// filing a capture belong to the capture path.

void ZorviQuendalAudioProcessor::runCaptureStopStep() noexcept
{
    detectorArmed = false;
    listening = false;
    pauseRequested = false;
    if (! capturing.load() && reviewStopRequested.exchange (false))
    {
        retakeSourceOrder = -1;
        retakeStart = -1;
        retakeNext = -1;
        retakeEnd = -1;
        stopped = true;
    }
}

void ZorviQuendalAudioProcessor::runDetectionStep (const std::array<float, maxCaptureChannels>& frame, const CaptureRouting& routing,
                                                   float leadLevel, float maximumLevel, bool leadQuietForHold, bool floorsLearned) noexcept
{
    const bool ready = isDetectorReady (*this, routing, floorsLearned);

    // The flag is stored only when it changes: a store that orders memory costs as much as the
    // rest of the frame's work, and an unchanged value tells the other threads nothing new.
    if (ready)
    {
        // A single quiet frame may be a ringing tail's zero crossing: the lead must have stayed
        // below the arm level for the whole hold.
        if (leadQuietForHold && ! detectorArmed.load (std::memory_order_relaxed))
            detectorArmed = true;
        if (detectorArmed.load (std::memory_order_relaxed) && leadLevel >= triggerLevel)
        {
            detectorArmed = false;
            // The triggering frame goes into the capture, not into the pre-roll ring.
            beginCapture (-1, nullptr);
            appendCaptureSample (frame, routing.totalChannels, leadLevel, maximumLevel);
            return;
        }
    }
    else if (detectorArmed.load (std::memory_order_relaxed))
    {
        detectorArmed = false;
    }

    writePreRollFrame (frame, routing.totalChannels);
}

void ZorviQuendalAudioProcessor::writePreRollFrame (const std::array<float, maxCaptureChannels>& frame, int channelCount) noexcept
{
    const int length = juce::jmin (preRollSamples, preRollBuffer.getNumSamples());
    if (length <= 0)
        return;
    const int channels = juce::jmin (captureChannelCount, preRollBuffer.getNumChannels());
    if (channels > 0)
    {
        float* const* ring = preRollBuffer.getArrayOfWritePointers();
        for (int c = 0; c < channels; ++c)
            ring[c][preRollWriteIndex] = c < channelCount ? frame[(size_t) c] : 0.0f;
    }
    const int next = preRollWriteIndex + 1;
    preRollWriteIndex = next < length ? next : next % length;
}
