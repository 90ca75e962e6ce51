/*
 * Holds the calculations behind sampling a hosted instrument: levels, trigger spacing, output
 * routing, offline render timing, audibility tests and the texts shown for silent slots and failed
 * builds. Apart from the message thread query, the functions work from their arguments and keep no
 * state between calls. For key detection, makeTrialSchedule places the notes of a trial,
 * SignalMeasurement gathers its blocks, isTrialAudible compares the totals, and findVelocityFloor
 * searches velocities through a callback. After a render, applyScheduleToAnalysis replaces the
 * detected hits with one per played trigger, using scheduleMatchWindowSamples to decide how far an
 * onset may lie from its note.
 */
#include "instrument/InstrumentSamplingRules.h"

#include <cmath>

namespace zorvi::instrument
{
// Asks for the manager without creating one, so the query has no side effect and answers false
// when none exists.
bool isOnMessageThread() noexcept
{
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    return manager != nullptr && manager->isThisTheMessageThread();
}

// Works through the channels four at a time in one pass over the samples. With 6 channels the
// second pass reads channels 4, 5, 5, 5 and stores only the first two results, so rms and peak
// need room for channelCount values and no more. Zero samples give zero levels.
void measureChannelLevels (const float* const* channels, int channelCount, int numSamples, float* rms, float* peak) noexcept
{
    constexpr int lanes = 4;
    for (int first = 0; first < channelCount; first += lanes)
    {
        // Lanes past the last channel repeat it and are not stored.
        std::array<const float*, lanes> data {};
        for (int k = 0; k < lanes; ++k)
            data[(size_t) k] = channels[juce::jmin (first + k, channelCount - 1)];
        // Summed in double, since a float total would lose small squares as it grows over a long
        // block.
        std::array<double, lanes> sum {};
        std::array<float, lanes> largest {};
        for (int i = 0; i < numSamples; ++i)
        {
            for (int k = 0; k < lanes; ++k)
            {
                const float sample = data[(size_t) k][i];
                const float square = sample * sample;
                sum[(size_t) k] += square;
                largest[(size_t) k] = juce::jmax (largest[(size_t) k], std::abs (sample));
            }
        }
        for (int k = 0; k < lanes && first + k < channelCount; ++k)
        {
            rms[first + k] = numSamples > 0 ? static_cast<float> (std::sqrt (sum[(size_t) k] / numSamples)) : 0.0f;
            peak[first + k] = largest[(size_t) k];
        }
    }
}

// Takes the longest sound plus 100 ms, or the user's interval if longer. 48000 samples at 48 kHz
// give 1100 ms; a user interval of 1500 ms wins over that. The result stays at least 10 ms above
// the note length and at most 10000 ms, so noteLengthMs must not exceed 9990.
int calibratedIntervalMs (int longestSoundSamples, double sampleRate, int userIntervalMs, int noteLengthMs) noexcept
{
    int ms = juce::roundToInt ((double) longestSoundSamples * 1000.0 / juce::jmax (sampleRate, 1.0)) + 100;
    ms = juce::jmax (ms, userIntervalMs);
    return juce::jlimit (noteLengthMs + 10, 10000, ms);
}

OutputRoute routeForBus (const std::vector<VirtualInstrumentHost::OutputBusInfo>& buses, int bus) noexcept
{
    OutputRoute route;
    if (bus < 0)
        return route;
    for (const auto& info : buses)
    {
        if (info.busIndex != bus || ! info.enabled || info.channelCount <= 0)
            continue;
        const int first = info.firstChannel;
        const int renderChannels = Processor::renderBufferChannels;
        route.firstChannel = first;
        // At most two channels are captured, fewer if the bus is mono or the render buffer ends
        // first: a stereo bus starting on the buffer's last channel yields 1, and one starting
        // beyond it yields 0.
        route.channelCount = first >= renderChannels ? 0 : juce::jmin (2, renderChannels - first, info.channelCount);
        break;
    }
    // Returns a fresh route instead of the half-filled one, so callers never see a first channel
    // without a usable width.
    if (route.firstChannel < 0 || route.channelCount < 1)
        return {};
    route.bus = bus;
    return route;
}

// Bit s of the mask stands for slot s, shown counting from 1: mask 10 lists SL2 and SL4. An
// unrouted slot, or one whose bus is not in the list, appears without a bus name.
juce::String describeSilentSlots (int mask, const std::array<int, Processor::numCaptureSlots>& slotBuses,
                                  const std::vector<VirtualInstrumentHost::OutputBusInfo>& buses)
{
    juce::StringArray entries;
    for (int s = 0; s < Processor::numCaptureSlots; ++s)
    {
        if (((mask >> s) & 1) == 0)
            continue;
        auto entry = "SL" + juce::String (s + 1);
        for (const auto& bus : buses)
            if (slotBuses[(size_t) s] >= 0 && bus.busIndex == slotBuses[(size_t) s])
            {
                entry << " " << bus.name;
                break;
            }
        entries.add (entry);
    }
    return entries.joinIntoString (", ");
}

//==============================================================================
OfflineRenderTiming offlineRenderTiming (double sampleRate, int blockSamples, int calibratedSoundLengthSamples) noexcept
{
    const auto samples = [sampleRate] (double seconds) { return (juce::int64) std::llround (seconds * sampleRate); };
    OfflineRenderTiming timing;
    timing.leadingSilenceSamples = (int) juce::jmax ((juce::int64) 1, samples (0.02));
    // The hold is never shorter than one block; at 48 kHz it is 16800 samples unless the block is
    // larger.
    timing.silenceHoldSamples = juce::jmax (samples (0.35), (juce::int64) juce::jmax (1, blockSamples));
    // Three seconds beyond the calibrated sound, kept between 10 and 60 s: a 5 s sound gets 10 s,
    // a 20 s sound gets 23 s.
    timing.tailLimitSamples = juce::jlimit (samples (10.0), samples (60.0), samples (3.0) + calibratedSoundLengthSamples);
    return timing;
}

juce::int64 scheduleMatchWindowSamples (int triggerIntervalMs, double sampleRate) noexcept
{
    // The factor is a fifth of the interval, converted from milliseconds to seconds: 500 ms gives
    // 0.1 s. Intervals below 150 ms stay at 0.03 s and those above 1250 ms at 0.25 s.
    const double seconds = juce::jlimit (0.03, 0.25, triggerIntervalMs * 0.0002);
    return juce::jmax ((juce::int64) 1, (juce::int64) std::llround (seconds * sampleRate));
}

void applyScheduleToAnalysis (Processor::OfflineImportAnalysis& analysis, const std::vector<RenderedTrigger>& triggers,
                              int velocityLayers, int roundRobins, int triggerIntervalMs, int latencySamples,
                              int calibratedInterval, double sampleRate)
{
    // Copied because the list is emptied and refilled below while the matching still reads the
    // detected onsets.
    const auto detected = analysis.hits;
    std::vector<bool> used (detected.size(), false);
    analysis.hits.clear();
    analysis.hits.reserve (triggers.size());

    analysis.velocityColumns = velocityLayers;
    analysis.roundRobinRows = roundRobins;
    analysis.layoutConfidence = 1.0f;
    analysis.midiScheduleAuthoritative = true;
    if (calibratedInterval > 0)
        analysis.automaticRetriggerMs = calibratedInterval;

    const juce::int64 latency = juce::jmax (0, latencySamples);
    const juce::int64 window = scheduleMatchWindowSamples (triggerIntervalMs, sampleRate);
    // Stays at 0 for an empty lead, so the limits given to jlimit below remain in order.
    const juce::int64 lastSample = juce::jmax ((juce::int64) 1, analysis.leadLengthSamples) - 1;

    for (const auto& trigger : triggers)
    {
        const juce::int64 expected = juce::jlimit ((juce::int64) 0, lastSample, trigger.position + latency);

        int nearest = -1;
        juce::int64 nearestDistance = 0;
        for (size_t k = 0; k < detected.size(); ++k)
        {
            // An onset serves one trigger at most, so two close notes cannot both claim it.
            // Triggers choose in schedule order, and onsets nobody claims are dropped from the
            // result.
            if (used[k] || detected[k].excludedByUser)
                continue;
            const juce::int64 distance = std::abs (detected[k].sourceSample - expected);
            // The strict comparison keeps the earlier entry when two are equally far away.
            if (distance <= window && (nearest < 0 || distance < nearestDistance))
            {
                nearest = (int) k;
                nearestDistance = distance;
            }
        }

        Processor::OfflineImportHit hit;
        if (nearest >= 0)
        {
            const auto& found = detected[(size_t) nearest];
            hit.sourceSample = found.sourceSample;
            hit.timeSeconds = found.timeSeconds;
            hit.peakDb = found.peakDb;
            hit.dynamicsDb = found.dynamicsDb;
            hit.linkedPeakDb = found.linkedPeakDb;
            hit.attackMass80Db = found.attackMass80Db;
            hit.impactScore = found.impactScore;
            used[(size_t) nearest] = true;
        }
        else
        {
            // No onset was found there: the hit stands where the note was played, at the level its
            // velocity implies.
            hit.sourceSample = expected;
            hit.timeSeconds = sampleRate > 0.0 ? (double) expected / sampleRate : 0.0;
            // Velocity 127 gives 0 dB and 64 about -5.9 dB; velocity 0 would give minus infinity
            // and is held at -100 dB.
            const float level = juce::jmax (20.0f * std::log10 ((float) trigger.velocity / 127.0f), -100.0f);
            hit.peakDb = hit.dynamicsDb = hit.linkedPeakDb = hit.attackMass80Db = level;
            hit.impactScore = 0.0f;
        }
        // Layer and round robin come from the schedule even for a matched onset; the measured
        // level does not decide the cell.
        hit.velocityColumn = trigger.velocityLayer;
        hit.roundRobinRow = trigger.roundRobin;
        hit.included = true;
        hit.excludedByUser = false;
        hit.automaticExtra = false;
        hit.manualAssignment = true;
        analysis.hits.push_back (hit);
    }
}

juce::String describeBuildFailure (const juce::String& pipelineMessage, int minimumVelocity)
{
    auto message = "Could not build the matrix: " + pipelineMessage;
    // The hint depends on this phrase in the pipeline's message, so rewording it there silently
    // removes the advice.
    if (pipelineMessage.containsIgnoreCase ("instrument returned usable audio"))
        message << ". Try increasing VELOCITY MIN above " << minimumVelocity << " and run again";
    return message;
}

//==============================================================================
void SignalMeasurement::add (const juce::AudioBuffer<float>& block, int numSamples) noexcept
{
    const int n = juce::jlimit (0, block.getNumSamples(), numSamples);
    for (int c = 0; c < block.getNumChannels(); ++c)
    {
        float channelPeak = 0.0f;
        double channelRms = 0.0;
        // A cleared or empty block skips the reading, but its samples still count below, so
        // silence lowers the overall RMS.
        if (! block.hasBeenCleared() && n > 0)
        {
            const auto range = juce::FloatVectorOperations::findMinAndMax (block.getReadPointer (c), n);
            channelPeak = juce::jmax (std::abs (range.getStart()), std::abs (range.getEnd()));
            channelRms = block.getRMSLevel (c, 0, n);
        }
        peak = juce::jmax (peak, channelPeak);
        // Squared RMS times n restores the sum of squares, so blocks of different lengths weigh
        // correctly: 100 samples at 0.5 add 25, and 300 silent ones after them bring the RMS to
        // 0.25.
        sumOfSquares += channelRms * channelRms * n;
        sampleCount += n;
    }
}

double SignalMeasurement::getRms() const noexcept
{
    return sampleCount > 0 ? std::sqrt (sumOfSquares / (double) sampleCount) : 0.0;
}

// The trial must exceed the louder of the two references, scaled by its factor, and an absolute
// floor. A floorDb of -60 sets the peak floor to 0.001 and the RMS floor 8 dB lower; at -100 or
// below a floor is off.
bool isTrialAudible (const SignalMeasurement& baseline, const SignalMeasurement& settle, const SignalMeasurement& trial,
                     float peakFactor, float rmsFactor, float floorDb) noexcept
{
    const float referencePeak = juce::jmax (settle.peak, baseline.peak);
    const float peakFloor = floorDb > -100.0f ? std::pow (10.0f, floorDb / 20.0f) : 0.0f;
    const float peakThreshold = juce::jmax (referencePeak * peakFactor, peakFloor);
    const float rmsFloorDb = floorDb - 8.0f;
    const double rmsFloor = rmsFloorDb > -100.0f ? std::pow (10.0, rmsFloorDb / 20.0) : 0.0;
    const double rmsThreshold = juce::jmax (juce::jmax (settle.getRms(), baseline.getRms()) * rmsFactor, rmsFloor);
    // A short click may have too little energy for the RMS test, so a peak above three times its
    // threshold passes alone. Strict comparisons keep pure silence inaudible even when the
    // thresholds are 0.
    return trial.peak > peakThreshold && (trial.getRms() > rmsThreshold || trial.peak > 3.0f * peakThreshold);
}

// At 48 kHz, 1000 ms gives 48000 samples with events at 12000, 21600 and 33600. The length is at
// least one block, and events are held inside it.
TrialSchedule makeTrialSchedule (int durationMs, double sampleRate, int blockSamples) noexcept
{
    TrialSchedule schedule;
    const int length = juce::jmax (juce::roundToInt (durationMs * sampleRate / 1000.0), blockSamples);
    schedule.lengthSamples = length;
    schedule.firstNoteOff = juce::jmin (juce::roundToInt (0.25 * length), length - 1);
    schedule.rehit = juce::jmin (juce::roundToInt (0.45 * length), length - 1);
    schedule.secondNoteOff = juce::jmin (juce::roundToInt (0.70 * length), length - 1);
    return schedule;
}

// Coarse probes bracket the floor, then halving narrows it, which relies on ascending probes and
// on louder velocities staying audible. An empty answer from audibleAt ends the search at once and
// is passed on.
std::optional<int> findVelocityFloor (const std::function<std::optional<bool> (int)>& audibleAt)
{
    int lastSilent = 0;
    int firstAudible = -1;
    for (const int probe : velocityProbes)
    {
        const auto audible = audibleAt (probe);
        if (! audible.has_value())
            return std::nullopt;
        if (*audible)
        {
            firstAudible = probe;
            break;
        }
        lastSilent = probe;
    }
    // No probe was heard: the result is 127, the same as for a floor found there.
    if (firstAudible < 0)
        return 127;

    // If 20 was silent and 40 heard, the search covers 21 to 40 and asks 30 next; heard makes 30
    // the upper end, silent makes 31 the lower.
    int low = lastSilent + 1;
    int high = firstAudible;
    while (low < high)
    {
        const int middle = low + (high - low) / 2;
        const auto audible = audibleAt (middle);
        if (! audible.has_value())
            return std::nullopt;
        if (*audible)
            high = middle;
        else
            low = middle + 1;
    }
    return high;
}
} // namespace zorvi::instrument
