// Auto Trim on the library: planning a new start for every take from its raw capture, applying a
// plan all at once (every buffer built before the first sample changes), and undoing the last
// application while nothing else changed. Background job thread, except canUndoAutoTrim.

#include "engine/PluginProcessor.h"

#include <new>

using Processor = ZorviQuendalAudioProcessor;

namespace
{
/** A new start keeps every slot's tail: manual ENDs stay within 20..5000 ms and the start stays
    before every fade-out and detected end. */
bool trimKeepsTails (const Processor::CapturedSample& sample, int onset)
{
    // The samples between the start now in use and the proposed one, both as raw capture
    // positions. Positive removes audio and negative restores it: with zero start 4800 and offset
    // 480, onset 5760 gives 480, while onset 4800 gives -480.
    const int shift = onset - (sample.sourceZeroStartSample + sample.appliedOffsetSamples);
    // Measured from the zero start alone, without the applied offset, because the commit makes the
    // onset the new zero start and clears the offset. At 48000 Hz, zero start 4800 and onset 5760
    // give -20 ms, so a manual END of 500 would become 480.
    const double tailShiftMs = (sample.sourceZeroStartSample - onset) * 1000.0 / sample.sampleRate;
    // At least one processed sample has to survive. Restoring passes here, since its shift is
    // negative.
    if (shift >= sample.audio.getNumSamples())
        return false;
    for (int s = 0; s < Processor::numCaptureSlots; ++s)
    {
        const auto i = (size_t) s;
        if (sample.slotChannelCounts[i] <= 0)
            continue;
        if (sample.requestedManualEnd[i])
        {
            const double end = sample.requestedEndMs[i] + tailShiftMs;
            // Written as a negated range so that a NaN end is refused as well.
            if (! (end >= 20.0 && end <= 5000.0))
                return false;
        }
        // The fade-out begins its own length before the applied end. With an end of 24000 and a
        // fade of 480, a shift of 23519 passes this part and 23520 is refused.
        if (shift >= sample.slotAppliedEndSamples[i] - sample.slotAppliedFadeOutSamples[i] || shift >= sample.slotDetectedEndSamples[i])
            return false;
    }
    return true;
}

bool instrumentWorkRunning (const Processor& processor)
{
    return processor.virtualInstrumentRecordingActive.load() || processor.virtualInstrumentCalibrating.load() || processor.virtualInstrumentOfflineMode.load();
}

// The flags are separate atomics read one after another, so the answer holds only for the moment
// of reading. That is why applyAutoTrim asks again just before its commit.
bool libraryBusy (const Processor& processor)
{
    return processor.listening.load() || processor.capturing.load() || processor.review.load();
}

// One sample's finished replacement, waiting for the commit. The list of these runs parallel to
// the list of undo entries.
struct StagedTrim
{
    std::size_t sampleIndex = 0;
    int newStart = 0;
    int shiftSamples = 0;
    double tailShiftMs = 0.0;
    /** The trimmed audio and overviews of the sample's own, both made here so that the commit
        allocates nothing (the undo entry keeps the overviews it shared). */
    zorvi::audio::SampleAudio audio;
    zorvi::audio::SampleOverviews slotWaveforms;
};
} // namespace

// Changes only the plan and the message, not the samples. The mutex is held throughout, also while
// progress is called, so the callback must not call anything that locks samplesMutex, such as
// canUndoAutoTrim.
bool Processor::analyseAutoTrim (AutoTrimPlan& plan, juce::String& message, const ProgressCallback& progress)
{
    // Reset before the checks, so a refused analysis does not leave the caller holding an earlier
    // plan.
    plan = AutoTrimPlan();

    const std::lock_guard<std::mutex> lock (samplesMutex);
    if (libraryBusy (*this) || samples.empty() || instrumentWorkRunning (*this))
    {
        message = "Auto Trim requires recorded samples in an idle matrix.";
        return false;
    }

    const int n = (int) samples.size();
    // Ties the plan to this state of the library; applyAutoTrim refuses it once the generation has
    // moved on.
    plan.generation = sampleEditGeneration.load();
    // One slot per sample, where -1 means no proposal, so plan indexes match sample indexes.
    plan.proposedOnsets.assign ((size_t) n, -1);
    int already = 0;
    juce::StringArray takeLines, reviewList;
    for (int i = 0; i < n; ++i)
    {
        const auto& sample = samples[(size_t) i];
        juce::String status = "Raw source or lead slot unavailable";
        // Clamped so that the array lookups below stay in range whatever lead slot is stored.
        const int lead = juce::jlimit (0, numCaptureSlots - 1, sample.sourceLeadSlot);
        const int first = sample.slotChannelStarts[(size_t) lead];
        const int count = sample.slotChannelCounts[(size_t) lead];
        int onset = -1;
        // The lead slot's channels must lie wholly inside the raw capture. Otherwise the initial
        // status stands and the take goes to manual review.
        if (first >= 0 && count > 0 && first + count <= sample.raw.getNumChannels() && sample.sourceZeroStartSample >= 0
            && sample.sampleRate > 0.0)
        {
            // Works on the raw capture rather than the processed audio, so the onset is a raw
            // position and may lie before the current start.
            const auto proposal = zorvi::autoTrim::analyse (sample.raw.getArrayOfReadPointers() + first, count, sample.raw.getNumSamples(),
                                                            sample.sampleRate, sample.liveSourceStartSearchSample);
            status = proposal.reason;
            onset = proposal.onset;
        }

        if (onset >= 0)
        {
            const int shift = onset - (sample.sourceZeroStartSample + sample.appliedOffsetSamples);
            if (shift == 0)
            {
                status = "Already at proposed start";
                ++already;
            }
            else if (trimKeepsTails (sample, onset))
            {
                plan.proposedOnsets[(size_t) i] = onset;
                ++plan.proposalCount;
                // A shift of -960 samples at 48000 Hz reads "restore 20.00 ms".
                status = (shift > 0 ? "remove " : "restore ") + juce::String (std::abs (shift) * 1000.0 / sample.sampleRate, 2) + " ms";
            }
            else
            {
                status = "Trim would cross a tail/fade boundary; inspect manually";
            }
        }

        const juce::String take (sample.sourceOrder + 1);
        takeLines.add ("Take " + take + ": " + status);
        // The status is compared by its text, so this literal must stay identical to the one
        // assigned above, or takes already in place would be listed for review.
        if (plan.proposedOnsets[(size_t) i] < 0 && status != "Already at proposed start")
            reviewList.add (take);
        if (progress)
            progress ((float) (i + 1) / (float) n, "ANALYSING ONSETS");
    }

    for (int r = 0; r < juce::jmin (rows.load(), maxMatrixSize); ++r)
    {
        for (int c = 0; c < juce::jmin (columns.load(), maxMatrixSize); ++c)
        {
            // The row stride is the fixed maxMatrixSize, not the current column count: row 2,
            // column 3 is cell 3 + 2 * maxMatrixSize. Cells that share a sample each receive its
            // shift.
            const auto cell = (size_t) (c + r * maxMatrixSize);
            const int index = matrixTable[cell].sampleIndex;
            if (index < 0 || index >= n || plan.proposedOnsets[(size_t) index] < 0)
                continue;
            const auto& sample = samples[(size_t) index];
            // Negative when the start moves later: zero start 4800 and onset 5280 at 48000 Hz give
            // -10 ms.
            plan.cellShiftMs[cell] = (sample.sourceZeroStartSample - plan.proposedOnsets[(size_t) index]) * 1000.0 / sample.sampleRate;
        }
    }

    plan.report = juce::String (plan.proposalCount) + " proposed; " + juce::String (already) + " already at proposed start; "
                  + juce::String (n - plan.proposalCount - already) + " need manual review.\n" + takeLines.joinIntoString ("\n");
    plan.reviewTakes = reviewList.joinIntoString (", ");
    message = plan.report;
    return true;
}

// Works in three stages under one lock: check the plan, build all new buffers and undo entries
// aside, then swap them in. A refusal in the first two leaves every sample as it was.
bool Processor::applyAutoTrim (const AutoTrimPlan& plan, juce::String& message, const ProgressCallback& progress)
{
    stopPreview();
    const std::lock_guard<std::mutex> lock (samplesMutex);
    // The size check keeps the plan's indexes in step with samples.
    if (libraryBusy (*this) || sampleEditGeneration.load() != plan.generation || plan.proposedOnsets.size() != samples.size()
        || plan.proposalCount < 1)
    {
        message = "No proposals, or matrix changed. Analyse again.";
        return false;
    }

    const int n = (int) samples.size();
    std::vector<StagedTrim> staged;
    std::vector<AutoTrimUndoEntry> entries;
    try
    {
        staged.reserve ((size_t) plan.proposalCount);
        entries.reserve ((size_t) plan.proposalCount);
        for (int k = 0; k < n; ++k)
        {
            const int onset = plan.proposedOnsets[(size_t) k];
            if (onset < 0)
                continue;
            const auto& sample = samples[(size_t) k];
            const auto& raw = sample.raw;
            const auto& processed = sample.audio;
            const int current = sample.sourceZeroStartSample + sample.appliedOffsetSamples;
            // The plan's onsets are tested again before use. Having current inside the raw capture
            // keeps the lead-in read, from onset up to current, within bounds, and equal channel
            // counts let one index serve both buffers.
            if (onset >= raw.getNumSamples() || onset == current || current < 0 || current >= raw.getNumSamples()
                || processed.getNumChannels() != raw.getNumChannels() || ! trimKeepsTails (sample, onset))
            {
                message = "Unsafe trim proposal. Nothing was applied.";
                return false;
            }

            StagedTrim trim;
            trim.sampleIndex = (std::size_t) k;
            trim.newStart = onset;
            trim.shiftSamples = onset - current;
            trim.tailShiftMs = (sample.sourceZeroStartSample - onset) * 1000.0 / sample.sampleRate;
            // Removing shortens and restoring lengthens: 48000 samples become 47520 with a shift
            // of 480, and 48480 with -480.
            const int length = processed.getNumSamples() - trim.shiftSamples;
            auto& audio = trim.audio.writable();
            audio.setSize (processed.getNumChannels(), length);
            for (int c = 0; c < processed.getNumChannels(); ++c)
            {
                if (trim.shiftSamples > 0)
                {
                    audio.copyFrom (c, 0, processed, c, trim.shiftSamples, length);
                }
                else
                {
                    // The lead-in comes from the raw capture, scaled as the processed audio is.
                    const int leadIn = -trim.shiftSamples;
                    audio.copyFrom (c, 0, raw.getReadPointer (c, onset), leadIn, sample.layerNormalizationGain);
                    audio.copyFrom (c, leadIn, processed, c, 0, processed.getNumSamples());
                }
            }
            trim.slotWaveforms.writable();
            staged.push_back (std::move (trim));

            // Holds the values the commit will overwrite. Its audio stays unset until then, when
            // the old buffer is moved in instead of copied.
            AutoTrimUndoEntry entry;
            entry.sampleIndex = (std::size_t) k;
            entry.peak = sample.peak;
            entry.rms = sample.rms;
            entry.slotPeaks = sample.slotPeaks;
            entry.slotRms = sample.slotRms;
            entry.slotWaveforms = sample.slotWaveforms;
            entry.appliedOffsetSamples = sample.appliedOffsetSamples;
            entry.sourceZeroStartSample = sample.sourceZeroStartSample;
            entry.autoTrimZeroStartSample = sample.autoTrimZeroStartSample;
            entry.requestedOffsetMs = sample.requestedOffsetMs;
            entry.requestedEndMs = sample.requestedEndMs;
            entry.slotAppliedEndSamples = sample.slotAppliedEndSamples;
            entry.slotDetectedEndSamples = sample.slotDetectedEndSamples;
            entry.slotChannelCounts = sample.slotChannelCounts;
            entry.slotAppliedFadeOutSamples = sample.slotAppliedFadeOutSamples;
            entries.push_back (std::move (entry));

            // Reached only for samples with a proposal, so the last value can be below 1: if the
            // last proposal of 10 samples has index 6, it is 0.7.
            if (progress)
                progress ((float) (k + 1) / (float) n, "APPLYING AUTO TRIM");
        }
    }
    catch (const std::bad_alloc&)
    {
        message = "Not enough memory to stage Auto Trim. Nothing was applied.";
        return false;
    }

    // The generation and the busy flags are atomics that may have changed during the long staging,
    // so both are tested once more before the first write.
    if (sampleEditGeneration.load() != plan.generation || libraryBusy (*this))
    {
        message = "Matrix changed. Nothing was applied.";
        return false;
    }

    // Commit: moves only, nothing here can fail.
    for (size_t t = 0; t < staged.size(); ++t)
    {
        auto& trim = staged[t];
        auto& sample = samples[trim.sampleIndex];
        // The old audio must move into the undo entry before the next line replaces it. Both lists
        // were filled in the same pass, so index t means the same sample in each.
        entries[t].audio = std::move (sample.audio);
        sample.audio = std::move (trim.audio);
        sample.slotWaveforms = std::move (trim.slotWaveforms);
        for (int s = 0; s < numCaptureSlots; ++s)
        {
            const auto i = (size_t) s;
            if (sample.slotChannelCounts[i] <= 0)
                continue;
            // Rounding loses the fraction, so undo puts back the saved value instead of
            // subtracting the shift.
            if (sample.requestedManualEnd[i])
                sample.requestedEndMs[i] = roundHalfToEven (sample.requestedEndMs[i] + trim.tailShiftMs);
            // The tail ends keep their places in the raw capture.
            sample.slotAppliedEndSamples[i] -= trim.shiftSamples;
            sample.slotDetectedEndSamples[i] -= trim.shiftSamples;
        }
        // The zero start plus the offset must still name the raw position of the first processed
        // sample, so the offset goes to zero as the new start takes over.
        sample.sourceZeroStartSample = sample.autoTrimZeroStartSample = trim.newStart;
        sample.requestedOffsetMs = 0;
        sample.appliedOffsetSamples = 0;
        // Comes last, once the sample's audio, ends and start agree with one another.
        updateCapturedSampleLevels (sample);
    }

    // Replaces any earlier entries, so only the latest application can be undone.
    autoTrimUndoEntries = std::move (entries);
    // Raising the generation makes the plan stale, so it cannot be applied twice. A plan made at 7
    // leaves both values at 8, and undo is possible while they stay equal.
    autoTrimGeneration = ++sampleEditGeneration;
    modifiedSinceExport = true;
    message = "AUTO TRIM: " + juce::String (plan.proposalCount) + " CELLS. RAW RETAINED.";
    return true;
}

bool Processor::undoAutoTrim (juce::String& message)
{
    stopPreview();
    const std::lock_guard<std::mutex> lock (samplesMutex);
    // The matching generation is also what lets the stored sample indexes be used below without a
    // range check.
    if (autoTrimUndoEntries.empty() || sampleEditGeneration.load() != autoTrimGeneration || libraryBusy (*this))
    {
        message = "Auto Trim undo unavailable after other sample edits.";
        return false;
    }

    for (auto& entry : autoTrimUndoEntries)
    {
        auto& sample = samples[entry.sampleIndex];
        // Moved, not copied, so the entries are spent afterwards and are cleared below.
        sample.audio = std::move (entry.audio);
        sample.peak = entry.peak;
        sample.rms = entry.rms;
        sample.slotPeaks = entry.slotPeaks;
        sample.slotRms = entry.slotRms;
        sample.slotWaveforms = std::move (entry.slotWaveforms);
        sample.appliedOffsetSamples = entry.appliedOffsetSamples;
        sample.sourceZeroStartSample = entry.sourceZeroStartSample;
        sample.autoTrimZeroStartSample = entry.autoTrimZeroStartSample;
        sample.requestedOffsetMs = entry.requestedOffsetMs;
        sample.requestedEndMs = entry.requestedEndMs;
        sample.slotAppliedEndSamples = entry.slotAppliedEndSamples;
        sample.slotDetectedEndSamples = entry.slotDetectedEndSamples;
        sample.slotChannelCounts = entry.slotChannelCounts;
        sample.slotAppliedFadeOutSamples = entry.slotAppliedFadeOutSamples;
    }
    autoTrimUndoEntries.clear();
    autoTrimGeneration = 0;
    // Counts on rather than back (7, 8, then 9), so the plan that was undone stays stale and a new
    // analysis is needed.
    ++sampleEditGeneration;
    modifiedSinceExport = true;
    message = "AUTO TRIM UNDONE";
    return true;
}

// Waits on the mutex while an analysis, application or undo is running. The answer can be outdated
// once the lock is released, so undoAutoTrim repeats the same tests.
bool Processor::canUndoAutoTrim() const
{
    const std::lock_guard<std::mutex> lock (samplesMutex);
    return ! autoTrimUndoEntries.empty() && sampleEditGeneration.load() == autoTrimGeneration && ! libraryBusy (*this);
}
