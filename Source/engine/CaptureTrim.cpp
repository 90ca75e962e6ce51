// Capture trimming and sample building: the onset search, the per-slot ends and fades, the levels
// and waveform overviews of a sample, and filing a built sample into the library.

#include "engine/PluginProcessor.h"

#include <cmath>

namespace
{
// Computes the gain for sample j of a fade, falling from 1 at j = 0 to 0 at j = fadeLength - 1.
// The linear ramp g is worked out first and the curve then bends it. A fade of one sample has no
// ramp to divide by, so g is 0 and that sample is silenced.
float fadeGain (int j, int fadeLength, ZorviQuendalAudioProcessor::SampleFadeCurve curve) noexcept
{
    const float g = fadeLength >= 2 ? (float) (fadeLength - 1 - j) / (float) (fadeLength - 1) : 0.0f;
    switch (curve)
    {
        case ZorviQuendalAudioProcessor::SampleFadeCurve::Smooth:
        {
            // A smoothstep of the elapsed part x, turned upside down, which is flat at both ends.
            // With fadeLength 5 and j = 1, g is 0.75, x is 0.25 and the gain is 0.84375; the
            // exponential curve gives 0.5625 at the same place.
            const float x = 1.0f - g;
            return 1.0f - x * x * (3.0f - 2.0f * x);
        }
        case ZorviQuendalAudioProcessor::SampleFadeCurve::Exponential: return g * g;
        case ZorviQuendalAudioProcessor::SampleFadeCurve::Linear: break;
    }
    return g;
}

// Takes the loudest absolute value of one frame across channels first up to, but not including,
// end. The onset search uses it so that a hit on a single lead channel counts in full, without
// being averaged away by a quieter one.
float leadMagnitude (const juce::AudioBuffer<float>& buffer, int first, int end, int index) noexcept
{
    float magnitude = 0.0f;
    for (int c = first; c < end; ++c)
        magnitude = juce::jmax (magnitude, std::abs (buffer.getSample (c, index)));
    return magnitude;
}
} // namespace

// Picks a slot's noise floor as linear gain. The order of the tests is the priority: a manual
// setting beats the caller's override, which beats the gain held for a routed instrument output,
// and the slot's own dB value comes last. Only the manual and per-slot values are in dB and need
// converting.
float ZorviQuendalAudioProcessor::getSlotNoiseFloorLinear (int slot, const SampleProcessingSettings& settings,
                                                           const std::array<float, numCaptureSlots>* noiseFloorOverride) const noexcept
{
    slot = juce::jlimit (0, numCaptureSlots - 1, slot);
    float floor;
    if (settings.manualNoiseFloor)
        floor = std::pow (10.0f, juce::jlimit (-96.0f, -10.0f, settings.manualNoiseFloorDb) / 20.0f);
    else if (noiseFloorOverride != nullptr)
        floor = (*noiseFloorOverride)[(size_t) slot];
    else if (sourceMode.load() == InputSourceMode::VirtualInstrument && virtualInstrumentOutputRoute[(size_t) slot].load() >= 0
             && virtualInstrumentOutputChannels[(size_t) slot].load() > 0)
        floor = instrumentNoiseGain[(size_t) slot].load();
    else
        floor = std::pow (10.0f, juce::jlimit (-96.0f, -30.0f, noiseFloorDb[(size_t) slot].load()) / 20.0f);
    // Keeps the result above zero, because trimCapture divides by its square. The dB branches
    // cannot go below -96 dB, about 1.6e-5, so this bound matters for an override or an instrument
    // gain of 0.
    return juce::jmax (floor, 1.0e-6f);
}

// Finds the first sample of the hit in two passes: forward from searchStart to the first loud
// frame, then backward to the quiet just before it, so that a soft attack is kept. Returns -1 when
// the lead channels hold no usable hit.
int ZorviQuendalAudioProcessor::findCaptureZeroStart (const juce::AudioBuffer<float>& buffer, int length, int searchStart,
                                                      const CaptureRouting& routing, double sampleRate, float noiseFloorLinear,
                                                      bool lowOnsetFloor) const
{
    const int channels = buffer.getNumChannels();
    const int len = juce::jlimit (0, buffer.getNumSamples(), length);
    if (channels <= 0 || len <= 0 || buffer.hasBeenCleared())
        return -1;

    const int first = juce::jlimit (0, channels - 1, routing.leadChannelStart);
    const int end = juce::jmin (channels, first + juce::jmax (1, routing.leadChannelCount));

    // The peak is taken over the whole length, including anything before searchStart, so the hit
    // level below is relative to the loudest lead sample of the recording.
    float peak = 0.0f;
    for (int c = first; c < end; ++c)
    {
        const auto range = juce::FloatVectorOperations::findMinAndMax (buffer.getReadPointer (c), len);
        peak = juce::jmax (peak, std::abs (range.getStart()), std::abs (range.getEnd()));
    }
    if (peak <= 1.0e-6f)
        return -1;

    const int start = juce::jlimit (0, len - 1, searchStart);
    // A hit must reach 1.8 % of the peak, but not less than 0.0018 unless lowOnsetFloor is set. A
    // peak of 0.5 gives 0.009; a peak of 0.05 would give 0.0009 and is raised to 0.0018, so faint
    // takes need lowOnsetFloor to be judged by their own peak.
    const float hitLevel = juce::jmax (0.018f * peak, lowOnsetFloor ? 1.0e-6f : 0.0018f);
    // Quiet means below twice the noise floor (+6 dB), with a minimum of -96 dB. The cap at half
    // the hit level keeps the two levels apart on noisy input: a floor of 0.001 asks for about
    // 0.002, but with a hit level of 0.0018 the result is 0.0009.
    const float quietLevel = juce::jmin (juce::jmax (noiseFloorLinear * 1.99526238f, 1.58489256e-5f), 0.5f * hitLevel);

    int hit = -1;
    for (int i = start; i < len; ++i)
    {
        if (leadMagnitude (buffer, first, end, i) >= hitLevel)
        {
            hit = i;
            break;
        }
    }
    if (hit < 0)
        return -1;

    // The quiet has to last half a millisecond, 24 samples at 48 kHz, so that a zero crossing
    // inside the attack is not mistaken for the silence before it.
    const int hold = juce::jmax (1, roundHalfToEven (juce::jmax (sampleRate, 1.0) * 0.0005));
    int quiet = 0;
    // The walk back may pass searchStart and go as far as sample 0, since the attack can begin
    // before the point where the search started.
    for (int j = hit - 1; j >= 0; --j)
    {
        // One loud frame resets the run. When the run is long enough, j is its earliest sample, so
        // j + hold is the first frame after it: with hold 24 and quiet frames 950 to 973, the
        // onset is 974.
        quiet = leadMagnitude (buffer, first, end, j) < quietLevel ? quiet + 1 : 0;
        if (quiet >= hold)
            return j + hold;
    }
    // No long enough quiet was found before the hit, so the recording already starts inside the
    // sound and everything from its first sample is kept.
    return 0;
}

// Cuts a recording down to its hit: finds the onset, applies the start offset, works out an end
// and a fade for each routed slot, copies the slots into a new buffer and measures the lead
// channels. An empty buffer means nothing was found or nothing is routed; peak and rms are then 0.
juce::AudioBuffer<float> ZorviQuendalAudioProcessor::trimCapture (const juce::AudioBuffer<float>& source, int length, int searchStart,
                                                                  const CaptureRouting& routing, double sampleRate, float& peak, float& rms,
                                                                  const SampleProcessingSettings& settings,
                                                                  const std::array<float, numCaptureSlots>* noiseFloorOverride,
                                                                  int* appliedOffset, std::array<int, numCaptureSlots>* appliedEnds,
                                                                  std::array<int, numCaptureSlots>* appliedFades, bool keepFullLength,
                                                                  int* onset, std::array<int, numCaptureSlots>* detectedEnds,
                                                                  bool lowOnsetFloor, int givenOnset) const
{
    // The levels and per-slot results are reset before the first early return, so a failed trim
    // does not leave values of an earlier one. The onset and applied offset are written only once
    // an onset is known.
    peak = 0.0f;
    rms = 0.0f;
    if (appliedEnds != nullptr)
        appliedEnds->fill (0);
    if (appliedFades != nullptr)
        appliedFades->fill (0);
    if (detectedEnds != nullptr)
        detectedEnds->fill (0);

    const int channels = source.getNumChannels();
    const int len = juce::jlimit (0, source.getNumSamples(), length);
    if (channels <= 0 || len <= 0)
        return {};

    const int leadFirst = juce::jlimit (0, channels - 1, routing.leadChannelStart);
    const int leadEnd = juce::jmin (channels, leadFirst + juce::jmax (1, routing.leadChannelCount));
    const double sr = sampleRate;

    // An onset passed in is used as it stands if it lies inside the recording, which lets a caller
    // trim again from the same zero point. A value outside the range, such as -1, starts the
    // search.
    int zero = givenOnset;
    if (zero < 0 || zero >= len)
        zero = findCaptureZeroStart (source, len, searchStart, routing, sr,
                                     getSlotNoiseFloorLinear (juce::jlimit (0, numCaptureSlots - 1, routing.leadSlot), settings, noiseFloorOverride),
                                     lowOnsetFloor);
    if (zero < 0)
        return {};
    if (onset != nullptr)
        *onset = zero;

    // The offset may be negative and is clamped to the recording, so the shift reported below is
    // the one really applied. At 48 kHz an offset of -5 ms asks for -240 samples; with the onset
    // at 100 the start is 0 and the applied offset is -100.
    const int start = juce::jlimit (0, len - 1, zero + roundHalfToEven (settings.startOffsetMs * sr / 1000.0));
    if (appliedOffset != nullptr)
        *appliedOffset = start - zero;

    // The threshold is a ratio above the slot's noise floor, not an absolute level: 6 dB gives
    // about 2.0.
    const double threshold = std::pow (10.0, juce::jlimit (0, 36, settings.autoEndThresholdDb) / 20.0);
    const int pad = roundHalfToEven (juce::jlimit (0, 1000, settings.autoEndPadMs) * sr / 1000.0);
    // Coefficient of a one-pole smoother with a time constant of 18 ms, 864 samples at 48 kHz. It
    // stops a single click in the tail from being taken as the end of the sound.
    const double k = std::exp (-1.0 / (0.018 * juce::jmax (sr, 1.0)));
    const bool sourceClear = source.hasBeenCleared();

    std::array<int, numCaptureSlots> lengths {};
    std::array<int, numCaptureSlots> fades {};
    int outputLength = 0;
    for (int q = 0; q < numCaptureSlots; ++q)
    {
        const int first = routing.channelStart[(size_t) q];
        const int count = routing.channelCount[(size_t) q];
        if (first < 0 || count <= 0)
            continue;
        const auto& tail = settings.slots[(size_t) q];

        int detected, candidate;
        if (tail.tailManual)
        {
            // A manual end is counted from the onset, not from the shifted start, so changing the
            // start offset leaves the end at the same place in the recording. It gets no pad and
            // takes priority over keepFullLength.
            detected = candidate = zero + roundHalfToEven (tail.tailEndMs * sr / 1000.0);
        }
        else if (keepFullLength)
        {
            // The whole recording is kept, with neither decay search nor pad.
            detected = candidate = len;
        }
        else if (len - 1 <= start)
        {
            detected = len;
            candidate = len + pad;
        }
        else
        {
            // Follow the decay from the quiet end of the recording back towards the hit.
            const double floor = getSlotNoiseFloorLinear (q, settings, noiseFloorOverride);
            const int end = juce::jmin (channels, first + count);
            const int used = juce::jmax (0, end - first);
            // Kept in the squared domain (no square roots per frame): w^2 >= threshold^2 is the
            // same test as w >= threshold on the smoothed level ratio.
            const double floorSquared = floor * floor;
            const double thresholdSquared = threshold * threshold;
            const float* const* data = source.getArrayOfReadPointers();
            double w2 = 0.0;
            // Stands when the scan meets nothing above the threshold. The slot then keeps one
            // sample plus the pad.
            detected = start + 1;
            for (int m = len - 1; m > start; --m)
            {
                double r2 = 0.0;
                if (used > 0 && ! sourceClear)
                {
                    double sum = 0.0;
                    for (int c = first; c < end; ++c)
                    {
                        const double v = data[c][m];
                        sum += v * v;
                    }
                    // Mean power over the slot's channels, relative to the noise floor. Dividing
                    // by the channel count keeps a stereo slot from ending later than a mono one
                    // at the same level.
                    r2 = sum / used / floorSquared;
                }
                // The smoother starts from silence at the last frame and needs some frames to
                // rise. A tail stopping abruptly at ten times the floor has r2 = 100; against a 6
                // dB threshold (3.98 squared) at 48 kHz it crosses after 36 frames, so the
                // detected end lies slightly inside the sound and the pad extends it.
                w2 = w2 * k + r2 * (1.0 - k);
                if (w2 >= thresholdSquared)
                {
                    detected = m + 1;
                    break;
                }
            }
            candidate = detected + pad;
        }

        // Keeps each end within the recording and at least one sample after the start, so a routed
        // slot has a length of 1 or more even if a manual end lies before the start. From here on
        // lengths are counted from start.
        const int slotEnd = candidate <= start ? start + 1 : juce::jmin (candidate, len);
        const int applied = slotEnd - start;
        int fade = roundHalfToEven (tail.fadeOutMs * sr / 1000.0);
        if (fade <= 0)
            fade = 1;
        // A fade is at least one sample, which makes the slot's last sample zero even with no fade
        // requested, and at most the whole slot, which keeps the write index below from going
        // negative.
        fade = juce::jlimit (1, juce::jmax (1, applied), fade);

        lengths[(size_t) q] = applied;
        fades[(size_t) q] = fade;
        if (appliedEnds != nullptr)
            (*appliedEnds)[(size_t) q] = applied;
        // The detected end is reported without the pad, but limited to the applied length, so it
        // never points past the audio kept.
        if (detectedEnds != nullptr)
            (*detectedEnds)[(size_t) q] = juce::jmax (1, juce::jmin (applied, detected - start));
        if (appliedFades != nullptr)
            (*appliedFades)[(size_t) q] = fade;
        outputLength = juce::jmax (outputLength, applied);
    }

    if (outputLength <= 0)
        return {};

    // The result has the source's channel count, so the routing's channel numbers stay valid for
    // it. It is as long as the longest slot; clearing it first makes the rest of shorter slots,
    // and channels in no slot, silent.
    juce::AudioBuffer<float> result (channels, outputLength);
    result.clear();
    for (int q = 0; q < numCaptureSlots; ++q)
    {
        const int first = routing.channelStart[(size_t) q];
        const int count = routing.channelCount[(size_t) q];
        if (first < 0 || count <= 0)
            continue;
        const int applied = lengths[(size_t) q];
        const int fade = fades[(size_t) q];
        const auto curve = settings.slots[(size_t) q].fadeCurve;
        for (int c = first; c < juce::jmin (channels, first + count); ++c)
        {
            if (! sourceClear)
                result.copyFrom (c, 0, source, c, start, applied);
            auto* data = result.getWritePointer (c);
            // The fade covers the last samples before the slot's own end, not the end of the
            // buffer. With applied 1000 and fade 200 it runs over samples 800 to 999.
            for (int j = 0; j < fade; ++j)
                data[applied - fade + j] *= fadeGain (j, fade, curve);
        }
    }

    // Levels are measured after cutting and fading, on the lead channels only. Each channel counts
    // up to its slot's end, so the silence behind a short lead slot does not pull the RMS down; a
    // lead channel that no slot claims has length 0 and adds nothing.
    double sum = 0.0;
    juce::int64 summed = 0;
    for (int c = leadFirst; c < leadEnd; ++c)
    {
        int applied = 0;
        for (int q = 0; q < numCaptureSlots; ++q)
        {
            const int first = routing.channelStart[(size_t) q];
            if (first >= 0 && c >= first && c < first + routing.channelCount[(size_t) q])
                applied = lengths[(size_t) q];
        }
        const auto* data = result.getReadPointer (c);
        for (int i = 0; i < applied; ++i)
        {
            peak = juce::jmax (peak, std::abs (data[i]));
            sum += (double) data[i] * data[i];
        }
        summed += applied;
    }
    rms = summed > 0 ? (float) std::sqrt (sum / (double) summed) : 0.0f;
    return result;
}

// Recomputes from the sample's audio its peak and RMS, the levels of each slot and the waveform
// overviews. It also changes the routing: a slot found silent loses its channel count. Channel
// ranges and applied ends must be filled in before the call.
void ZorviQuendalAudioProcessor::updateCapturedSampleLevels (CapturedSample& sample) const
{
    sample.slotPeaks.fill (0.0f);
    sample.slotRms.fill (0.0f);
    // Written in place when the sample alone holds its overviews (any other holder keeps the ones
    // it shared).
    auto& overviews = sample.slotWaveforms.writable();
    for (auto& table : overviews.slotWaveformMinimum)
        table.fill (0.0f);
    for (auto& table : overviews.slotWaveformMaximum)
        table.fill (0.0f);

    const auto& audio = sample.audio;
    const int length = audio.getNumSamples();
    const int channels = audio.getNumChannels();
    const bool clear = audio.hasBeenCleared();

    // The sample's own peak and RMS are the lead slot's, over its applied end, measured as the trim
    // measures a fresh capture; the lead is chosen before a silent slot is dropped below.
    {
        const auto lead = (size_t) sample.getLeadSlot();
        const int first = sample.slotChannelStarts[lead];
        const int end = juce::jmin (channels, first + sample.slotChannelCounts[lead]);
        const int appliedEnd = sample.slotAppliedEndSamples[lead];
        // An applied end outside 1 to length is treated as not set, and the whole buffer is
        // measured instead.
        const int n = (appliedEnd >= 1 && appliedEnd <= length) ? appliedEnd : length;
        float peak = 0.0f;
        double sum = 0.0;
        juce::int64 summed = 0;
        for (int c = first; first >= 0 && ! clear && c < end; ++c)
        {
            const auto* data = audio.getReadPointer (c);
            for (int i = 0; i < n; ++i)
            {
                peak = juce::jmax (peak, std::abs (data[i]));
                sum += (double) data[i] * data[i];
            }
            summed += n;
        }
        sample.peak = peak;
        sample.rms = summed > 0 ? (float) std::sqrt (sum / (double) summed) : 0.0f;
    }

    for (int s = 0; s < numCaptureSlots; ++s)
    {
        const auto i = (size_t) s;
        const int first = sample.slotChannelStarts[i];
        const int count = sample.slotChannelCounts[i];
        if (first < 0 || count <= 0)
            continue;
        const int end = juce::jmin (channels, first + count);

        float peak = 0.0f;
        double sum = 0.0;
        int used = 0;
        for (int c = first; c < end; ++c, ++used)
        {
            if (clear || length <= 0)
                continue;
            const auto* data = audio.getReadPointer (c);
            for (int n = 0; n < length; ++n)
            {
                peak = juce::jmax (peak, std::abs (data[n]));
                sum += (double) data[n] * data[n];
            }
        }
        sample.slotPeaks[i] = peak;
        // Unlike the lead RMS above, this one covers the full buffer length. For a slot trimmed to
        // 1000 samples in a buffer of 4000, the silent remainder halves the figure; the slot peak
        // is not affected.
        sample.slotRms[i] = used > 0 && length > 0 ? (float) std::sqrt (sum / ((double) used * length)) : 0.0f;

        // A silent slot is marked as having no channels, which the checks for a positive count
        // elsewhere read as unused. Later calls skip it too, so it does not come back by itself if
        // the audio changes.
        if (peak <= 1.0e-7f)
        {
            sample.slotChannelCounts[i] = 0;
            sample.slotAppliedEndSamples[i] = 0;
            sample.slotDetectedEndSamples[i] = 0;
            sample.slotAppliedFadeOutSamples[i] = 0;
            continue;
        }

        const int appliedEnd = sample.slotAppliedEndSamples[i];
        const int n = (appliedEnd >= 1 && appliedEnd <= length) ? appliedEnd : length;
        for (int b = 0; b < waveformPointsPerSlot; ++b)
        {
            // Splits the applied part into equal ranges, multiplying in 64 bits so that long
            // samples do not overflow. Each point covers at least one sample: if there are four
            // times as many points as samples, four neighbouring points show the same one.
            const int from = (int) ((juce::int64) b * n / waveformPointsPerSlot);
            const int to = juce::jmin (n, juce::jmax (from + 1, (int) ((juce::int64) (b + 1) * n / waveformPointsPerSlot)));
            // Starting both at 0 makes every range include the zero line, so a stretch that is
            // wholly positive is still drawn from zero.
            float low = 0.0f, high = 0.0f;
            for (int c = first; c < end; ++c)
            {
                const auto* data = audio.getReadPointer (c);
                for (int k = from; k < to; ++k)
                {
                    low = juce::jmin (low, data[k]);
                    high = juce::jmax (high, data[k]);
                }
            }
            overviews.slotWaveformMinimum[i][(size_t) b] = low;
            overviews.slotWaveformMaximum[i][(size_t) b] = high;
        }
    }
}

// Bundles trimmed audio with its routing, the settings asked for and the values actually applied.
// Both are kept because they can differ: requests are in milliseconds and unclamped, applied
// values are in samples after the trim's limits.
ZorviQuendalAudioProcessor::CapturedSample ZorviQuendalAudioProcessor::makeCapturedSample (
    juce::AudioBuffer<float> trimmed, float peak, float rms, double sampleRate, const CaptureRouting& routing, int appliedOffset,
    const std::array<int, numCaptureSlots>& appliedEnds, const std::array<int, numCaptureSlots>& detectedEnds,
    const std::array<int, numCaptureSlots>& appliedFades, const SampleProcessingSettings& settings, int searchStart, int onset) const
{
    CapturedSample sample;
    for (int s = 0; s < numCaptureSlots; ++s)
    {
        const auto i = (size_t) s;
        const bool hasChannels = routing.channelStart[i] >= 0 && routing.channelCount[i] > 0;
        sample.sourceFormat[i] = (hasChannels && routing.sourceFormat[i] == 0) ? -32 : routing.sourceFormat[i];
        sample.slotNames[i] = routing.slotName[i];
        sample.slotChannelStarts[i] = routing.channelStart[i];
        sample.slotChannelCounts[i] = routing.channelCount[i];
        sample.requestedManualEnd[i] = settings.slots[i].tailManual;
        sample.requestedEndMs[i] = settings.slots[i].tailEndMs;
        sample.requestedSlotFadeOutMs[i] = settings.slots[i].fadeOutMs;
        sample.requestedSlotFadeCurve[i] = settings.slots[i].fadeCurve;
    }
    sample.audio = std::move (trimmed);
    sample.sampleRate = sampleRate;
    sample.appliedOffsetSamples = appliedOffset;
    sample.slotAppliedEndSamples = appliedEnds;
    sample.slotDetectedEndSamples = detectedEnds;
    sample.slotAppliedFadeOutSamples = appliedFades;
    // The sample-wide applied fade comes from the lead slot, while the sample-wide fade request
    // below is taken from slot 0.
    sample.appliedFadeOutSamples = appliedFades[(size_t) juce::jlimit (0, numCaptureSlots - 1, routing.leadSlot)];
    sample.requestedOffsetMs = settings.startOffsetMs;
    sample.requestedFadeOutMs = settings.slots[0].fadeOutMs;
    sample.requestedFadeCurve = settings.slots[0].fadeCurve;
    sample.requestedAutoEndThresholdDb = settings.autoEndThresholdDb;
    sample.requestedAutoEndPadMs = settings.autoEndPadMs;
    sample.liveSourceStartSearchSample = searchStart;
    sample.sourceZeroStartSample = onset;
    sample.sourceLeadSlot = routing.leadSlot;
    // Has to follow the assignments above, since it reads the audio, channel ranges and applied
    // ends, and may clear the entries of silent slots.
    updateCapturedSampleLevels (sample);
    // A new take keeps the levels its trim measured and handed over (the same rule on the same
    // audio); the recomputation serves later changes of the audio.
    sample.peak = peak;
    sample.rms = rms;
    return sample;
}

// Files a finished take by one of three routes: into a targeted cell, into the review list, or
// into the ordinary library. Returns true only if the sample was stored. False covers a rejected
// level, a missing cell and a full library; counters, and in some cases listening, may have
// changed even then.
bool ZorviQuendalAudioProcessor::appendCapturedSample (juce::AudioBuffer<float> trimmed, float peak, float rms, double sampleRate,
                                                       const CaptureRouting& routing, int appliedOffset,
                                                       const std::array<int, numCaptureSlots>& appliedEnds,
                                                       const std::array<int, numCaptureSlots>& detectedEnds,
                                                       const std::array<int, numCaptureSlots>& appliedFades,
                                                       const SampleProcessingSettings& settings, const juce::AudioBuffer<float>* rawCapture,
                                                       int searchStart, int onset)
{
    // Build the sample before taking the lock; the lock covers only the placement.
    CapturedSample sample = makeCapturedSample (std::move (trimmed), peak, rms, sampleRate, routing, appliedOffset, appliedEnds,
                                                detectedEnds, appliedFades, settings, searchStart, onset);
    // A take of the capture path is filed by the rules read when it began (its filing target);
    // anything else by the state of the moment.
    const auto& filing = currentFilingTarget();
    const bool filingOwnTake = filing.processor == this;
    const bool inReview = filingOwnTake ? filing.review : review.load();
    // A retake reuses the order number of the sample it replaces. Any other take draws a new
    // number here, before it is accepted, so rejected takes leave gaps in the numbering.
    if (inReview && retakeSourceOrder.load() >= 0)
        sample.sourceOrder = retakeSourceOrder.load();
    else
        sample.sourceOrder = nextSourceOrder.fetch_add (1);
    if (rawCapture != nullptr)
        sample.raw = *rawCapture;
    if (filingOwnTake)
    {
        sample.droppedDeviceCycles = filing.droppedDeviceCycles;
        currentFilingTarget().captureNumber = sample.sourceOrder + 1;
    }

    const int targetColumn = filingOwnTake ? filing.column : captureTargetColumn.load();
    const int targetRow = filingOwnTake ? filing.row : captureTargetRow.load();
    // Besides ending listening, this records that the filing caused it. It is called where a run
    // is finished or the library can take no more.
    const auto stopListening = [this] {
        listening = false;
        filingStoppedListening = true;
    };

    const std::lock_guard<std::mutex> lock (samplesMutex);

    // Slot names are read here, under the samples mutex every name writer holds; a routing taken
    // on the audio thread carries none.
    for (int s = 0; s < numCaptureSlots; ++s)
        if (routing.slotName[(size_t) s].isEmpty())
            sample.slotNames[(size_t) s] = captureSlots[(size_t) s].name;

    const int cols = columns.load();
    const int rowCount = rows.load();
    const int cells = cols * rowCount;
    const int mode = filingOwnTake ? filing.mode : targetedCaptureMode.load();
    const bool keepAssignments = filingOwnTake ? filing.preserveAssignments : preserveAssignments.load();

    if (mode != 0)
    {
        // A hosted-instrument take goes into the cell of the trigger it was captured for (chosen
        // when its capture began), so a take dropped as too quiet leaves its own cell empty instead
        // of shifting every later take one cell on. The run's end is the trigger sequence's.
        int column = -1, row = -1;
        if (mode == 3)
        {
            column = targetColumn;
            row = targetRow;
            if (column >= cols || row >= rowCount)
                column = -1;
        }
        else
        {
            // The punch index moves on only after an accepted take, so a rejected one leads to the
            // same cell being chosen again.
            chooseTargetedCell (punchIndex.load(), column, row);
        }
        if (column < 0 || row < 0)
            return false;

        // The level is judged on the lead slot. If that slot was dropped as silent, the first slot
        // that still has channels stands in, and -1 means there is none.
        int levelSlot = juce::jlimit (0, numCaptureSlots - 1, routing.leadSlot);
        if (sample.slotChannelCounts[(size_t) levelSlot] <= 0)
        {
            levelSlot = -1;
            for (int s = 0; s < numCaptureSlots && levelSlot < 0; ++s)
                if (sample.slotChannelCounts[(size_t) s] > 0)
                    levelSlot = s;
        }
        // Bounds the peak before the logarithm and the result at -100 dB, so silence gives a
        // finite level. A peak of 0.5 reads about -6 dB. The level and the take count are updated
        // before any rejection, so refused takes are reported as well.
        const float level = juce::jmax (-100.0f, 20.0f * std::log10 (juce::jmax (levelSlot >= 0 ? sample.slotPeaks[(size_t) levelSlot] : peak, 1.0e-9f)));
        lastTakeLevelDb = level;
        ++punchTakeCount;

        if (mode == 1)
        {
            if (! activeCorridorValid.load())
            {
                ++punchRejectedTakes;
                return false;
            }
            // The window starts as the active corridor and is narrowed by samples already filed:
            // the take must be louder than everything in the column to the left and quieter than
            // everything in the column to the right, in all rows and for the same slot.
            float low = activeMinimumDb;
            float high = activeMaximumDb;
            // A neighbour's level includes its Dynamics gain; one that is not finite (a broken peak
            // or gain) cannot bound the window.
            const auto neighbourAt = [this, levelSlot] (int neighbourColumn, int r, float& neighbourDb) {
                const int index = matrixTable[(size_t) (neighbourColumn + r * maxMatrixSize)].sampleIndex;
                if (index < 0 || index >= (int) samples.size() || samples[(size_t) index].slotChannelCounts[(size_t) levelSlot] <= 0)
                    return false;
                const auto& neighbour = samples[(size_t) index];
                const float slotPeak = neighbour.slotPeaks[(size_t) levelSlot];
                neighbourDb = (slotPeak > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (slotPeak)) : -100.0f) + neighbour.dynamicsGainDb;
                return std::isfinite (neighbourDb);
            };
            if (levelSlot >= 0 && levelSlot < numCaptureSlots)
            {
                for (int r = 0; r < rowCount; ++r)
                {
                    float neighbourDb = 0.0f;
                    // The 0.1 dB margin keeps neighbouring columns apart. With -20 dB as the
                    // loudest on the left and -14 dB as the quietest on the right, levels from
                    // -19.9 to -14.1 pass, if the corridor allows them.
                    if (column - 1 >= 0 && neighbourAt (column - 1, r, neighbourDb))
                        low = juce::jmax (low, neighbourDb + 0.1f);
                    if (column + 1 < cols && neighbourAt (column + 1, r, neighbourDb))
                        high = juce::jmin (high, neighbourDb - 0.1f);
                }
            }
            // Verdict 2 means too quiet and 3 too loud. If the neighbours leave no room, low
            // exceeds high and no level can pass.
            if (low > level || level > high)
            {
                lastTakeVerdict = low > level ? 2 : 3;
                ++punchRejectedTakes;
                return false;
            }
        }

        sample.punchRecorded = mode == 1;
        auto& cell = matrixTable[(size_t) (column + row * maxMatrixSize)];
        // An occupied cell has its sample overwritten in place, which keeps the indices held by
        // other cells valid. An empty one gets a new entry at the end, as long as the library is
        // below its limit.
        if (cell.sampleIndex >= 0 && cell.sampleIndex < (int) samples.size())
        {
            samples[(size_t) cell.sampleIndex] = std::move (sample);
        }
        else if ((int) samples.size() < matrixCellCount)
        {
            samples.push_back (std::move (sample));
            cell.sampleIndex = (int) samples.size() - 1;
        }
        else
        {
            return false;
        }

        modifiedSinceExport = true;
        filledCellCount = countFilledCellsLocked();
        // This mode returns before the punch index and its counters, because its cell was fixed
        // beforehand and no next target has to be chosen here.
        if (mode == 3)
        {
            matrixComplete = filledCellCount.load() >= cells;
            ++sampleEditGeneration;
            return true;
        }
        ++punchAcceptedTakes;
        lastTakeVerdict = 1;
        // fetch_add returns the old value, hence the + 1. A column still negative after the choice
        // means that no target is left and the run is over.
        const int nextIndex = punchIndex.fetch_add (1) + 1;
        int nextColumn = -1, nextRow = -1;
        chooseTargetedCell (nextIndex, nextColumn, nextRow);
        if (nextColumn >= 0)
        {
            punchTargetColumn = nextColumn;
            punchTargetRow = nextRow;
            // The level limits belong to the target cell, so they are reloaded after the new
            // target is set and while the samples mutex is still held.
            if (mode == 1)
                reloadActivePunchCorridorLocked();
        }
        else
        {
            if (mode == 1)
            {
                // Cleared whatever the range was: targets kept past the end of a whole-matrix punch
                // would describe no cell.
                punchTargetsValid = false;
                setMatrixClamp (0, cols, 0, rowCount);
                activeCorridorValid = false;
                ++punchPassesCompleted;
            }
            targetedCaptureMode = 0;
            punchTargetColumn = -1;
            punchTargetRow = -1;
            stopListening();
        }
        matrixComplete = filledCellCount.load() >= cells;
        ++sampleEditGeneration;
        return true;
    }

    if (inReview)
    {
        // Taking the retake order and clearing it in one step makes a request serve a single take.
        // It is used up even if the sample it names no longer exists and the take is refused.
        const int replacedOrder = retakeSourceOrder.exchange (-1);
        if (replacedOrder >= 0)
        {
            int replaced = -1;
            for (int i = 0; i < (int) samples.size() && replaced < 0; ++i)
                if (samples[(size_t) i].sourceOrder == replacedOrder)
                    replaced = i;
            if (replaced < 0)
                return false;
            auto& old = samples[(size_t) replaced];
            // The order was first read before the lock and may have changed since, so the value
            // taken here is the one that counts. Together with the old cell assignment it puts the
            // retake exactly where its predecessor was.
            sample.sourceOrder = replacedOrder;
            sample.assignedCell = old.assignedCell;
            // The undo entry must copy the old sample before it is overwritten. An added take gets
            // an entry with a null pointer instead, as there is no earlier sample to restore.
            liveReviewUndo.push_back ({ replacedOrder, std::make_unique<CapturedSample> (old) });
            old = std::move (sample);
        }
        else
        {
            if ((int) samples.size() >= cells)
                return false;
            if (keepAssignments)
                sample.assignedCell = targetColumn + maxMatrixSize * targetRow;
            liveReviewUndo.push_back ({ sample.sourceOrder, nullptr });
            samples.push_back (std::move (sample));
        }
        const int storedOrder = replacedOrder >= 0 ? replacedOrder : samples.back().sourceOrder;

        rebuildMatrixLocked();
        lastRecording = storedOrder + 1;
        matrixComplete = filledCellCount.load() >= cells;

        // A retake run goes through the matrix column by column, one position per stored take, up
        // to but not including retakeEnd.
        if (retakeNext.load() >= 0)
        {
            const int position = retakeNext.load() + 1;
            if (position < retakeEnd.load() && rowCount > 0)
            {
                retakeNext = position;
                // Turns a run position into a table index. With 4 rows, position 9 is column 2,
                // row 1, which is index 2 + maxMatrixSize. The table's row stride is always
                // maxMatrixSize, however many columns are active.
                const int cellIndex = position / rowCount + (position % rowCount) * maxMatrixSize;
                retakeCell = cellIndex;
                const int index = matrixTable[(size_t) cellIndex].sampleIndex;
                // If the next cell is empty there is nothing to replace; -1 then makes the
                // following take count as a new sample.
                retakeSourceOrder = (index >= 0 && index < (int) samples.size()) ? samples[(size_t) index].sourceOrder : -1;
            }
            else
            {
                retakeSourceOrder = -1;
                retakeStart = -1;
                retakeNext = -1;
                retakeEnd = -1;
                stopListening();
            }
        }
        else if (matrixComplete.load())
        {
            stopListening();
        }
        modifiedSinceExport = true;
        ++sampleEditGeneration;
        return true;
    }

    if (keepAssignments)
    {
        int column = targetColumn, row = targetRow;
        // The wanted cell is used only if it lies inside the active matrix and is empty. Otherwise
        // the take goes to the first empty cell, so existing assignments are not overwritten.
        const bool targetUsable = column >= 0 && column < cols && row >= 0 && row < rowCount
                                  && matrixTable[(size_t) (column + row * maxMatrixSize)].sampleIndex < 0;
        if (! targetUsable)
            findFirstEmptyActiveCellLocked (column, row);
        if (column < 0)
        {
            matrixComplete = true;
            stopListening();
            return false;
        }
        // The limit on samples is separate from the search for a free cell, so a take can be
        // dropped here although a cell was found.
        if ((int) samples.size() >= matrixCellCount)
        {
            ++droppedCaptures;
            stopListening();
            return false;
        }
        samples.push_back (std::move (sample));
        // Only this one cell is written and the matrix is not rebuilt, which leaves the other
        // assignments as they are. In the branch below, a rebuild places all samples anew.
        matrixTable[(size_t) (column + row * maxMatrixSize)].sampleIndex = (int) samples.size() - 1;
        modifiedSinceExport = true;
    }
    else
    {
        if ((int) samples.size() >= matrixCellCount)
        {
            ++droppedCaptures;
            matrixComplete = true;
            stopListening();
            return false;
        }
        samples.push_back (std::move (sample));
        modifiedSinceExport = true;
        rebuildMatrixLocked();
    }

    // The count is refreshed after the placement and before the completeness test, so the take
    // that fills the last cell also ends listening.
    filledCellCount = countFilledCellsLocked();
    matrixComplete = filledCellCount.load() >= cells;
    if (matrixComplete.load())
        stopListening();
    // Each stored take raises the generation once, on whichever route it was filed; refused takes
    // return earlier and leave it unchanged.
    ++sampleEditGeneration;
    return true;
}
