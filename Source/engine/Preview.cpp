// Preview playback: the main preview voice and the overlap voices that the audio callback mixes.
//
// A request prepares a stereo mix and a mono level signal on the message thread, converts both to
// the device rate and only then takes the preview mutex, for as long as a few buffer moves take.
// The buffers an install displaces, and those of voices that have ended, are freed on the message
// thread after the mutex is let go: the audio thread, which only tries the mutex, never frees one.

#include "audiofile/OutsideAudioFile.h"
#include "engine/PluginProcessor.h"
#include "engine/SampleRateConverter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

namespace
{
using Processor = ZorviQuendalAudioProcessor;

/** A slot's output gain as the preview applies it: linear, silent at -100 dB or below, negated
    when the slot's polarity is inverted. */
float slotPreviewGain (const Processor::CaptureSlotState& slot) noexcept
{
    const float gain = Processor::dbToGain (slot.outputGainDb.load());
    return slot.polarityInverted.load() ? -gain : gain;
}

/** Trims an import-hit slice as a live capture is trimmed (onset search, start offset, automatic
    end, fades), with the stem's own noise floors. */
juce::AudioBuffer<float> trimImportHitSlice (const Processor& processor, const juce::AudioBuffer<float>& slice, int searchStart,
                                             const Processor::CaptureRouting& routing, double sampleRate,
                                             const Processor::SampleProcessingSettings& settings,
                                             const std::array<float, Processor::numCaptureSlots>& noiseFloors)
{
    float peak = 0.0f, rms = 0.0f;
    return processor.trimCapture (slice, slice.getNumSamples(), searchStart, routing, sampleRate, peak, rms, settings,
                                  &noiseFloors, nullptr, nullptr, nullptr, false, nullptr, nullptr, false, -1);
}
} // namespace

// Returns true only once a new mix has been installed as the main voice. Every refusal but one
// leaves the running preview untouched; the exception is a cell whose slots are all silenced,
// which stops playback. A main voice that is still sounding is not cut off but handed on to an
// overlap voice.
bool ZorviQuendalAudioProcessor::requestPreviewCell (int column, int row, int slot)
{
    // Read once at the start, so both buffers are converted to the same rate. The value is
    // compared again under the preview mutex before the install.
    const double targetRate = previewSampleRate.load();

    // Both bounds: a negative column or row would address another cell, or memory outside the table.
    if (column < 0 || column >= maxMatrixSize || row < 0 || row >= maxMatrixSize)
        return false;
    // Row-major index: column 2 of row 1 is maxMatrixSize + 2.
    const int cellIndex = column + maxMatrixSize * row;

    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
    std::array<int, numCaptureSlots> channelStarts {};
    std::array<int, numCaptureSlots> channelCounts {};
    float gainDb = 0.0f;
    {
        // Everything needed from the sample is copied out under this lock, so mixing and rate
        // conversion run without it and later changes to the sample list cannot reach this
        // preview. The lock is released before the preview mutex is taken, so the two are never
        // held together here.
        const std::lock_guard<std::mutex> lock (samplesMutex);
        // The table entry may hold no sample or an index beyond the list, so it is checked from
        // both sides before use.
        const int index = matrixTable[(size_t) cellIndex].sampleIndex;
        if (index < 0 || index >= (int) samples.size())
            return false;
        const auto& sample = samples[(size_t) index];
        sampleRate = sample.sampleRate;
        audio = sample.audio;
        channelStarts = sample.slotChannelStarts;
        channelCounts = sample.slotChannelCounts;
        gainDb = sample.dynamicsGainDb;
        // The Dynamics preview plays the proposed gain, but only one the model would let APPLY
        // write (a usable, unlocked proposal without clipping); otherwise the stored gain stands.
        if (dynamicsPreviewActive.load())
            if (const auto model = getDynamicsSnapshotLocked (nullptr); model.valid && ! model.clipping && ! model.locked)
                gainDb = model.gainDb[(size_t) cellIndex];
    }

    const int numChannels = audio.getNumChannels();
    const int length = audio.getNumSamples();
    if (numChannels == 0 || length == 0)
        return false;
    // The gain goes onto the local copy, so the stored sample keeps its level. Applying it before
    // the slots are split means the level signal and the stereo mix both include it.
    audio.applyGain (Processor::dbToGain (gainDb));

    // A slot counts as present only if its first channel lies inside this sample's buffer and its
    // channel count is positive. The indexing further down relies on this test.
    const auto hasChannels = [&] (int s) {
        return channelStarts[(size_t) s] >= 0 && channelStarts[(size_t) s] < numChannels && channelCounts[(size_t) s] > 0;
    };
    // Solo counts only for an enabled slot that has channels in this sample, so a solo on a slot
    // the sample lacks does not silence the others. The mute flag is left out on purpose of this
    // test: if slot 0 is both soloed and muted and slot 1 is plain, nothing is audible.
    bool anySolo = false;
    for (int s = 0; s < numCaptureSlots; ++s)
        anySolo = anySolo || (hasChannels (s) && captureSlots[(size_t) s].enabled.load() && captureSlots[(size_t) s].solo.load());

    std::array<bool, numCaptureSlots> audible {};
    bool anyAudible = false;
    for (int s = 0; s < numCaptureSlots; ++s)
    {
        const auto& state = captureSlots[(size_t) s];
        // Mute wins over solo, and once any solo is in force an unsoloed slot drops out.
        audible[(size_t) s] = hasChannels (s) && state.enabled.load() && ! state.muted.load() && (! anySolo || state.solo.load());
        anyAudible = anyAudible || audible[(size_t) s];
    }

    // A slot argument outside the range, such as -1, means the slot currently shown in the
    // waveform display. The clamp then guards against that stored value being out of range too.
    const int requestedSlot = juce::jlimit (0, numCaptureSlots - 1, (slot >= 0 && slot < numCaptureSlots) ? slot : waveformDisplaySlot.load());
    int levelSlot = requestedSlot;
    // The level signal should follow something that is heard, so an inaudible requested slot gives
    // way to the lowest audible one. With slot 2 muted and slots 0 and 3 audible, a request for
    // slot 2 uses slot 0.
    if (! audible[(size_t) requestedSlot])
        for (int s = 0; s < numCaptureSlots; ++s)
            if (audible[(size_t) s])
            {
                levelSlot = s;
                break;
            }

    if (! anyAudible)
    {
        // Everything is silenced, including the waveform hold, so the live waveform resumes.
        stopPreview();
        return false;
    }

    // The level signal is mono and comes from levelSlot alone, while the stereo mix sums every
    // audible slot.
    juce::AudioBuffer<float> level (1, length);
    level.clear();
    if (hasChannels (levelSlot))
    {
        const float gain = slotPreviewGain (captureSlots[(size_t) levelSlot]);
        const int first = channelStarts[(size_t) levelSlot];
        if (channelCounts[(size_t) levelSlot] >= 2)
        {
            // If the sample claims two channels for the slot but ends after the first, the first
            // is used twice. With first = 3 and four channels, second is also 3, not an index past
            // the end.
            const int second = juce::jmin (first + 1, numChannels - 1);
            const float* a = audio.getReadPointer (first);
            const float* b = audio.getReadPointer (second);
            float* out = level.getWritePointer (0);
            // Averages the pair and applies the signed slot gain: gain 2 with samples 0.4 and 0.2
            // gives 0.5 * 2 * 0.6 = 0.6.
            for (int i = 0; i < length; ++i)
                out[i] = 0.5f * gain * (a[i] + b[i]);
        }
        else
        {
            level.copyFrom (0, 0, audio.getReadPointer (first), length, gain);
        }
    }

    juce::AudioBuffer<float> stereo (2, length);
    stereo.clear();
    // Slots are summed without scaling by their number, so the mix can exceed the level of a
    // single slot. A mono slot goes to both sides at full gain, and a slot with inverted polarity
    // is subtracted.
    for (int s = 0; s < numCaptureSlots; ++s)
    {
        if (! audible[(size_t) s])
            continue;
        const float gain = slotPreviewGain (captureSlots[(size_t) s]);
        const int first = channelStarts[(size_t) s];
        const int second = channelCounts[(size_t) s] >= 2 ? juce::jmin (first + 1, numChannels - 1) : first;
        stereo.addFrom (0, 0, audio, first, 0, length, gain);
        stereo.addFrom (1, 0, audio, second, 0, length, gain);
    }

    // Both buffers are converted in one call because one playback position serves them both. A
    // failure returns before any shared preview state has been touched.
    if (! zorvi::audio::convertPreviewRate (stereo, level, sampleRate, targetRate))
        return false;

    // These live outside the locked block below, so whatever is moved into them is released after
    // the mutex.
    juce::AudioBuffer<float> displacedOverlap, displacedStereo, displacedLevel;
    std::array<juce::AudioBuffer<float>, numOverlapVoices> endedOverlaps;
    {
        const std::lock_guard<std::mutex> lock (previewMutex);
        // If the device rate changed while the buffers were being prepared, they would play at the
        // wrong pitch. The request is dropped and the voices stay as they were.
        if (previewSampleRate.load() != targetRate)
            return false;

        // A negative playPosition marks a voice as free. Its old buffer is collected here, before
        // the search below can reuse the voice.
        for (size_t v = 0; v < endedOverlaps.size(); ++v)
            if (overlapVoices[v].playPosition < 0)
                endedOverlaps[v] = std::move (overlapVoices[v].audio);

        // Only a main voice with samples left to play moves to an overlap. One that is idle (-1)
        // or has reached its length is simply replaced.
        if (previewPosition >= 0 && previewPosition < previewStereo.getNumSamples())
        {
            int target = -1;
            for (int v = 0; v < numOverlapVoices && target < 0; ++v)
                if (overlapVoices[(size_t) v].playPosition < 0)
                    target = v;
            if (target < 0)
            {
                // All busy: the voice furthest along gives way (the lowest index among equals).
                target = 0;
                // The strict comparison keeps the lower index on a tie: positions 900, 4000 and
                // 4000 choose voice 1.
                for (int v = 1; v < numOverlapVoices; ++v)
                    if (overlapVoices[(size_t) v].playPosition > overlapVoices[(size_t) target].playPosition)
                        target = v;
            }
            auto& voice = overlapVoices[(size_t) target];
            // Holds the buffer of a busy voice that was cut off; for a free voice it stays empty,
            // since that buffer was collected above.
            displacedOverlap = std::move (voice.audio);
            voice.audio = std::move (previewStereo);
            // The voice carries on from the sample the main voice had reached, so the handover
            // leaves no gap or repeat. Only the stereo mix moves along; the old level signal is
            // displaced below.
            voice.playPosition = previewPosition;
        }

        // Empty if the mix has just gone to an overlap voice, because moving from a JUCE buffer
        // leaves it with no samples.
        displacedStereo = std::move (previewStereo);
        displacedLevel = std::move (previewLevel);
        previewStereo = std::move (stereo);
        previewLevel = std::move (level);
        previewPosition = 0;
        // Both slot fields take the slot that supplied the level signal, which may differ from the
        // one requested.
        previewSlot = levelSlot;
        waveformSlot = levelSlot;
        waveformActive = true;
        waveformFromPreview = true;
        previewHold = previewHoldSamples;
    }
    return true;
}

// Returns the stretch of the stem around one hit, at the file's own rate, with searchStart giving
// the hit's place inside it. Every failure returns an empty result, which
// playOfflineImportHitSlice recognises by its zero sample count.
ZorviQuendalAudioProcessor::ImportHitSlice ZorviQuendalAudioProcessor::readOfflineImportHitSlice (const juce::File& leadFile,
                                                                                                    juce::int64 sourceSample,
                                                                                                    const std::vector<juce::int64>& hitSamples)
{
    ImportHitSlice read;
    if (leadFile.getFullPathName().isEmpty() || ! leadFile.existsAsFile())
        return read;

    // The stem comes from outside: a file that cannot be read safely plays nothing. A compressed
    // stem is decoded in order up to the slice, so it sounds as its import read it.
    const auto reader = zorvi::audio::openOutsideAudioFile (leadFile, zorvi::audio::StreamCheck::asRead).reader;
    if (reader == nullptr || reader->sampleRate <= 0.0 || reader->lengthInSamples <= 0)
        return read;

    const double fileRate = reader->sampleRate;
    const juce::int64 fileLength = reader->lengthInSamples;
    // The length was checked to be positive above, so the clamp range is valid and the onset
    // always names an existing sample.
    const juce::int64 onset = std::clamp<juce::int64> (sourceSample, 0, fileLength - 1);
    juce::int64 nextHit = fileLength;
    // Finds the nearest hit strictly after the onset, so the list need not be sorted, and the hit
    // itself or a duplicate of it does not cut the slice to nothing. With no later hit, the end of
    // the file is the limit.
    for (const auto other : hitSamples)
        if (other > onset && other < nextHit)
            nextHit = other;
    // Takes 50 ms before the hit and at most 5 s after it. At 48 kHz these are 2400 and 240000
    // samples: a hit at 100000 with the next at 148000 gives the slice 97600 to 148000, 50400
    // samples long.
    const juce::int64 preRoll = std::max<juce::int64> (1, std::llround (0.05 * fileRate));
    const juce::int64 postRoll = std::max<juce::int64> (1, std::llround (5.0 * fileRate));
    const juce::int64 sliceStart = std::max<juce::int64> (0, onset - preRoll);
    const juce::int64 sliceEnd = std::min ({ onset + postRoll, nextHit, fileLength });
    if (sliceEnd <= sliceStart)
        return read;

    const int sliceLength = (int) (sliceEnd - sliceStart);
    const int sliceChannels = reader->numChannels >= 2 ? 2 : 1;
    juce::AudioBuffer<float> slice (sliceChannels, sliceLength);
    // Both the return value and the reader's failure flag are tested, so a partly read slice is
    // discarded.
    if (! reader->read (&slice, 0, sliceLength, sliceStart, true, sliceChannels > 1) || reader->hasFailed())
        return read;

    read.audio = std::move (slice);
    read.fileRate = fileRate;
    // Normally the full pre-roll, but less for a hit near the start of the file: at 48 kHz a hit
    // at sample 1000 starts its slice at 0, so the search starts at 1000 rather than 2400.
    read.searchStart = (int) juce::jmin (onset, preRoll);
    return read;
}

std::vector<juce::int64> ZorviQuendalAudioProcessor::offlineImportHitSamples (const OfflineImportAnalysis& analysis)
{
    std::vector<juce::int64> samples;
    samples.reserve (analysis.hits.size());
    for (const auto& hit : analysis.hits)
        samples.push_back (hit.sourceSample);
    return samples;
}

// Reads the slice and plays it in one synchronous call. Invalid indices leave the current preview
// running.
void ZorviQuendalAudioProcessor::requestOfflineImportHitPreview (const OfflineImportAnalysis& analysis, int hitIndex)
{
    if (hitIndex < 0 || (size_t) hitIndex >= analysis.hits.size())
        return;
    if (analysis.leadFileIndex < 0 || analysis.leadFileIndex >= analysis.sourceFiles.size())
        return;
    playOfflineImportHitSlice (analysis, hitIndex,
                               readOfflineImportHitSlice (analysis.sourceFiles.getReference (analysis.leadFileIndex),
                                                          analysis.hits[(size_t) hitIndex].sourceSample,
                                                          offlineImportHitSamples (analysis)));
}

// Takes the slice by value, so it can be read separately and handed over. The index is checked
// here again because this method can be called without requestOfflineImportHitPreview.
void ZorviQuendalAudioProcessor::playOfflineImportHitSlice (const OfflineImportAnalysis& analysis, int hitIndex, ImportHitSlice read)
{
    const double targetRate = previewSampleRate.load();
    if (hitIndex < 0 || (size_t) hitIndex >= analysis.hits.size() || read.audio.getNumSamples() == 0 || read.fileRate <= 0.0)
        return;

    const double fileRate = read.fileRate;
    const auto& hit = analysis.hits[(size_t) hitIndex];
    auto& slice = read.audio;
    const int sliceChannels = slice.getNumChannels();
    const auto routing = CaptureRouting::singleSlot (sliceChannels);

    std::array<float, numCaptureSlots> noiseFloors;
    // Only slot 0 carries the stem, so it gets the measured noise floor, kept at 1e-6 or above so
    // that it is never zero. The other slots hold a fixed 1e-4.
    noiseFloors.fill (1e-4f);
    noiseFloors[0] = juce::jmax (analysis.leadNoiseFloorGain, 1e-6f);

    const auto settings = getProcessingSettings (! reprocessBusy.load());
    const int searchStart = read.searchStart;
    const auto trimmed = trimImportHitSlice (*this, slice, searchStart, routing, fileRate, settings, noiseFloors);
    const int length = trimmed.getNumSamples();
    if (trimmed.getNumChannels() == 0 || length == 0)
        return;

    // A velocity column outside the matrix gets no normalization. Otherwise the two gains
    // multiply: +6 dB from the column and -6 dB on slot 0 with inverted polarity give about -1.
    float gain = 1.0f;
    if (analysis.normalizeVelocityLayers && hit.velocityColumn >= 0 && hit.velocityColumn < maxMatrixSize)
        gain = Processor::dbToGain (analysis.velocityNormalizationGainDb[(size_t) hit.velocityColumn]);
    gain *= slotPreviewGain (captureSlots[0]);

    const int second = trimmed.getNumChannels() >= 2 ? 1 : 0;
    juce::AudioBuffer<float> stereo (2, length);
    stereo.copyFrom (0, 0, trimmed.getReadPointer (0), length, gain);
    stereo.copyFrom (1, 0, trimmed.getReadPointer (second), length, gain);
    juce::AudioBuffer<float> level (1, length);
    if (second == 0)
    {
        level.copyFrom (0, 0, trimmed.getReadPointer (0), length, gain);
    }
    else
    {
        const float* a = trimmed.getReadPointer (0);
        const float* b = trimmed.getReadPointer (1);
        float* out = level.getWritePointer (0);
        for (int i = 0; i < length; ++i)
            out[i] = 0.5f * gain * (a[i] + b[i]);
    }

    // Conversion comes before the stop, so if it fails the sound already playing continues.
    if (! zorvi::audio::convertPreviewRate (stereo, level, fileRate, targetRate))
        return;

    // The import preview never overlaps: everything else is cut off first.
    stopPreview();

    juce::AudioBuffer<float> displacedStereo, displacedLevel;
    // stopPreview locks this same non-recursive mutex, so it must have returned before this point.
    // The lock is declared after the displaced buffers and is therefore released before they are
    // destroyed.
    const std::lock_guard<std::mutex> lock (previewMutex);
    // The earlier preview has already been stopped here, so a rate change at this moment leaves
    // silence.
    if (previewSampleRate.load() != targetRate)
        return;
    displacedStereo = std::move (previewStereo);
    displacedLevel = std::move (previewLevel);
    previewStereo = std::move (stereo);
    previewLevel = std::move (level);
    previewPosition = 0;
    previewSlot = 0;
    waveformSlot = 0;
    waveformActive = true;
    waveformFromPreview = true;
    previewHold = previewHoldSamples;
}

// Silences the main voice and all overlaps and gives up the waveform. It may be called when
// nothing plays, but not by a caller that already holds the preview mutex.
void ZorviQuendalAudioProcessor::stopPreview()
{
    // Declared before the lock, so freed after it is let go.
    juce::AudioBuffer<float> stereo, level;
    std::array<juce::AudioBuffer<float>, numOverlapVoices> overlaps;
    const std::lock_guard<std::mutex> lock (previewMutex);
    stereo = std::move (previewStereo);
    level = std::move (previewLevel);
    previewPosition = -1;
    previewSlot = -1;
    for (size_t v = 0; v < overlaps.size(); ++v)
    {
        overlaps[v] = std::move (overlapVoices[v].audio);
        // Marks the voice free, so the next overlapping request can take it without displacing
        // another.
        overlapVoices[v].playPosition = -1;
    }
    waveformActive = false;
    waveformFromPreview = false;
    previewHold = 0;
}

// Copies positions and lengths under one lock, so each position belongs to the length beside it. A
// position of -1 means the voice is idle, and an emptied buffer reports length 0.
ZorviQuendalAudioProcessor::PreviewVoicesSnapshot ZorviQuendalAudioProcessor::getPreviewVoicesSnapshot() const
{
    PreviewVoicesSnapshot snapshot;
    const std::lock_guard<std::mutex> lock (previewMutex);
    snapshot.mainPosition = previewPosition;
    snapshot.mainLength = previewStereo.getNumSamples();
    snapshot.previewSlot = previewSlot;
    for (int v = 0; v < numOverlapVoices; ++v)
    {
        snapshot.overlapPositions[(size_t) v] = overlapVoices[(size_t) v].playPosition;
        snapshot.overlapLengths[(size_t) v] = overlapVoices[(size_t) v].audio.getNumSamples();
    }
    return snapshot;
}
