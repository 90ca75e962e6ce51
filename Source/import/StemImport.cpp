// The stem import: one operation that opens the stems, measures their noise floors, finds and
// measures the hits of the lead stem, and either returns an analysis for review or slices every
// stem at the hits into a new library. Runs on a background job; see processAudioStems.

#include "audiofile/OutsideAudioFile.h"
#include "engine/JobCommitGate.h"
#include "engine/PluginProcessor.h"
#include "import/MatrixLayoutEstimation.h"
#include "import/StemAnalysis.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <optional>

namespace
{
using Processor = ZorviQuendalAudioProcessor;
namespace zi = zorvi::stemImport;

/** One open stem. Only its first two channels are used. The reader was opened once, for every
    pass of the call, and a compressed stem was decoded through once, so every pass reads the same
    audio. */
struct Stem
{
    juce::File file;
    std::unique_ptr<zorvi::audio::OutsideAudioReader> reader;
    int channels = 1;
    juce::int64 length = 0;
};

/** Reads `count` frames from `start` of the stem's used channels into `buffer` (channels from
    `firstChannel`, frames from `destStart`). Frames past the stem's end read as zero; a read that
    fails reads as zero too and leaves the reader failed, which the call checks after each pass.
    Values beyond the import's largest kept magnitude read as that limit. */
void readStem (Stem& stem, juce::AudioBuffer<float>& buffer, int firstChannel, int destStart, juce::int64 start, int count)
{
    if (count <= 0)
        return;
    float* destination[2] = { nullptr, nullptr };
    for (int c = 0; c < stem.channels; ++c)
        destination[c] = buffer.getWritePointer (firstChannel + c, destStart);
    stem.reader->read (destination, stem.channels, start, count);
    if (stem.reader->usesFloatingPointData)
        zi::limitToKeptMagnitude (destination, stem.channels, count);
}

/** The first stem whose reader failed in a pass (its file changed or could not be read), or null. */
const Stem* firstFailedStem (const std::vector<Stem>& stems)
{
    for (const auto& stem : stems)
        if (stem.reader != nullptr && stem.reader->hasFailed())
            return &stem;
    return nullptr;
}

/** Reads the whole stem in blocks of 65,536 frames into one reused buffer and hands every block
    to `consume (channels, channelCount, frames, firstFrame)`; stops early when it returns false. */
template <typename Consumer>
void forEachBlock (Stem& stem, juce::AudioBuffer<float>& block, Consumer&& consume)
{
    block.setSize (2, zi::readBlockSamples, false, false, true);
    for (juce::int64 position = 0; position < stem.length; position += zi::readBlockSamples)
    {
        const int frames = (int) juce::jmin ((juce::int64) zi::readBlockSamples, stem.length - position);
        readStem (stem, block, 0, 0, position, frames);
        if (! consume (block.getArrayOfReadPointers(), stem.channels, frames, position))
            return;
    }
}

juce::String counted (const juce::String& phase, int index, int count)
{
    return phase + " " + juce::String (index) + "/" + juce::String (count);
}

/** The validation of a reviewed analysis against the stems of this call. */
juce::String validateReviewedAnalysis (const Processor::OfflineImportAnalysis& reviewed, const juce::Array<juce::File>& stems,
                                       int leadIndex, double rate, juce::int64 leadLength,
                                       std::vector<juce::int64>& positions)
{
    const juce::String changed = "Source files changed after analysis; analyze them again";
    const int n = stems.size();
    if (reviewed.sourceFiles.size() != n || (int) reviewed.sourceSizes.size() != n
        || (int) reviewed.sourceModificationTimes.size() != n)
        return changed;
    for (int i = 0; i < n; ++i)
    {
        const auto& file = reviewed.sourceFiles.getReference (i);
        if (file.getFullPathName() != stems.getReference (i).getFullPathName()
            || file.getSize() != reviewed.sourceSizes[(size_t) i]
            || file.getLastModificationTime().toMilliseconds() != reviewed.sourceModificationTimes[(size_t) i])
            return changed;
    }
    if (reviewed.leadFileIndex != leadIndex || ! zi::sampleRatesMatch (reviewed.sampleRate, rate)
        || reviewed.leadLengthSamples != leadLength)
        return changed;

    const int vv = juce::jlimit (1, Processor::maxMatrixSize, reviewed.velocityColumns);
    const int rr = juce::jlimit (1, Processor::maxMatrixSize, reviewed.roundRobinRows);
    std::vector<bool> taken ((size_t) (vv * rr), false);
    std::vector<juce::int64> included;
    for (const auto& hit : reviewed.hits)
    {
        if (! hit.included)
            continue;
        if (hit.sourceSample < 0 || hit.sourceSample >= leadLength || hit.velocityColumn < 0 || hit.velocityColumn >= vv
            || hit.roundRobinRow < 0 || hit.roundRobinRow >= rr)
            return "Import analysis contains an invalid hit assignment; analyze again";
        const auto cell = (size_t) (hit.velocityColumn + hit.roundRobinRow * vv);
        if (taken[cell])
            return "Import analysis assigns multiple hits to one cell";
        // One position builds one sample, so a second cell for it would stay empty.
        if (std::find (included.begin(), included.end(), hit.sourceSample) != included.end())
            return "Import analysis assigns one hit to multiple cells; analyze again";
        taken[cell] = true;
        included.push_back (hit.sourceSample);
    }
    if (std::find (taken.begin(), taken.end(), false) != taken.end())
        return "Import analysis matrix is incomplete; choose a smaller matrix or refit";

    std::sort (included.begin(), included.end());
    included.erase (std::unique (included.begin(), included.end()), included.end());
    positions = std::move (included);
    return {};
}
} // namespace

//==============================================================================
bool ZorviQuendalAudioProcessor::storeImportedCapture (juce::AudioBuffer<float> slice, int length, int onset, double sampleRate,
                                                       const CaptureRouting& routing,
                                                       const std::array<float, numCaptureSlots>& noiseFloors,
                                                       const SampleProcessingSettings& settings,
                                                       std::vector<CapturedSample>& staging) const
{
    // One floor for both builds: every hit the analysis detected is stored by the direct build as
    // by the build of its unchanged review, so both give one matrix. The live capture's 0.006
    // would leave out the soft layers of a quiet stem (one that peaks at -40 dBFS), and the
    // direct build would then estimate its matrix from the rest.
    constexpr float storedPeakFloor = 1.0e-6f;
    float peak = 0.0f, rms = 0.0f;
    int appliedOffset = 0, foundStart = -1;
    std::array<int, numCaptureSlots> appliedEnds {}, appliedFades {}, detectedEnds {};
    auto trimmed = trimCapture (slice, length, onset, routing, sampleRate, peak, rms, settings, &noiseFloors, &appliedOffset,
                                &appliedEnds, &appliedFades, false, &foundStart, &detectedEnds, true, -1);
    if (trimmed.getNumSamples() <= 0 || trimmed.getNumChannels() <= 0)
        return false;
    if (peak < storedPeakFloor)
        return false;

    auto sample = makeCapturedSample (std::move (trimmed), peak, rms, sampleRate, routing, appliedOffset, appliedEnds,
                                      detectedEnds, appliedFades, settings, onset, foundStart);
    sample.sourceOrder = (int) staging.size();
    if (slice.getNumSamples() != length)
        slice.setSize (slice.getNumChannels(), length, true, false, false);
    sample.raw = std::move (slice);
    staging.push_back (std::move (sample));
    return true;
}

void ZorviQuendalAudioProcessor::applyPendingStemImportSlotSetup()
{
    PendingStemImportSlotSetup setup;
    {
        const std::lock_guard<std::mutex> lock (importMutex);
        if (! pendingStemImportSlotSetup.pending)
            return;
        setup = pendingStemImportSlotSetup;
        pendingStemImportSlotSetup = PendingStemImportSlotSetup();
    }
    {
        // Threads other than this one (export, filing) read the names under the samples mutex.
        const std::lock_guard<std::mutex> lock (samplesMutex);
        for (int s = 0; s < setup.stemCount; ++s)
            captureSlots[(size_t) s].name = setup.names[(size_t) s];
    }
    offlineNoise = setup.offlineNoiseDb;
    noiseMask = setup.noiseMask;
}

//==============================================================================
bool ZorviQuendalAudioProcessor::processAudioStems (const juce::Array<juce::File>& stemFiles, int leadIndex, juce::String& message,
                                                    const std::function<void (float, const juce::String&)>& progress,
                                                    OfflineImportAnalysis* analysisOut, const OfflineImportAnalysis* reviewed,
                                                    const std::atomic<bool>* abandoned, juce::String* overFullScaleNotice)
{
    if (overFullScaleNotice != nullptr)
        overFullScaleNotice->clear();
    const auto report = [&progress] (double fraction, const juce::String& phase) {
        if (progress)
            progress ((float) juce::jlimit (0.0, 1.0, fraction), phase);
    };
    const auto fail = [&message] (const juce::String& text) {
        message = text;
        return false;
    };
    const bool analysisMode = analysisOut != nullptr;
    const bool reviewedBuild = ! analysisMode && reviewed != nullptr;

    report (0.0, "LOADING FILES");
    const int n = stemFiles.size();
    if (n < 1 || n > zi::maxStemCount)
        return fail ("Choose from 1 to " + juce::String (zi::maxStemCount) + " audio stems");
    if ((unsigned int) leadIndex >= (unsigned int) n)
        return fail ("Choose a lead stem");

    // Opening: every reader stays open until the call returns.
    std::vector<Stem> opened ((size_t) n);
    double rate = 0.0;
    for (int i = 0; i < n; ++i)
    {
        auto& stem = opened[(size_t) i];
        stem.file = stemFiles.getReference (i);
        stem.reader = zorvi::audio::openOutsideAudioFile (stem.file, zorvi::audio::StreamCheck::wholeStream).reader;
        if (stem.reader == nullptr || stem.reader->numChannels < 1 || stem.reader->lengthInSamples < 1)
            return fail ("Cannot read " + stem.file.getFileName());
        if (i == 0)
            rate = stem.reader->sampleRate;
        else if (! zi::sampleRatesMatch (stem.reader->sampleRate, rate))
            return fail ("All stems must use the same sample rate");
        stem.channels = stem.reader->numChannels >= 2 ? 2 : 1;
        stem.length = stem.reader->lengthInSamples;
        report (0.05 * (i + 1) / n, counted ("LOADING FILES", i + 1, n));
    }

    // Opening reset: nothing live may run while the stems are analysed or built.
    listening = false;
    detectorArmed = false;
    pauseRequested = false;
    retakeCell.exchange (-1);
    retakeStart.exchange (-1);
    retakeNext.exchange (-1);
    retakeEnd.exchange (-1);
    requestAudioReset (resetDetectorRequest);

    // Slot order: the lead first, then the others in list order.
    std::vector<Stem*> slots;
    slots.push_back (&opened[(size_t) leadIndex]);
    for (int i = 0; i < n; ++i)
        if (i != leadIndex)
            slots.push_back (&opened[(size_t) i]);

    CaptureRouting routing;
    int channelCursor = 0;
    for (int s = 0; s < n; ++s)
    {
        const auto& reader = *slots[(size_t) s]->reader;
        const int bits = (int) reader.bitsPerSample;
        routing.sourceFormat[(size_t) s] = reader.usesFloatingPointData ? -bits : bits;
        routing.channelStart[(size_t) s] = channelCursor;
        routing.channelCount[(size_t) s] = slots[(size_t) s]->channels;
        routing.slotName[(size_t) s] = slots[(size_t) s]->file.getFileNameWithoutExtension();
        channelCursor += slots[(size_t) s]->channels;
    }
    routing.totalChannels = channelCursor;
    routing.leadChannelStart = 0;
    routing.leadChannelCount = slots[0]->channels;
    routing.leadSlot = 0;

    auto& lead = *slots[0];
    const juce::int64 leadLength = lead.length;
    const auto pendingSettings = getProcessingSettings (false);

    // Noise floors, slot by slot. The lead's noise pass also finds its peak.
    std::array<float, numCaptureSlots> rmsFloors, peakFloors;
    rmsFloors.fill (0.0001f);
    peakFloors.fill (0.0001f);
    juce::AudioBuffer<float> block;
    float leadPeak = -1.0f;
    if (pendingSettings.manualNoiseFloor)
    {
        const float level = pendingSettings.manualNoiseFloorDb;
        const float gain = level <= -100.0f ? 0.0f : std::pow (10.0f, level / 20.0f);
        for (int s = 0; s < n; ++s)
        {
            rmsFloors[(size_t) s] = peakFloors[(size_t) s] = gain;
            report (0.05 + 0.25 * (s + 1) / n, counted ("ANALYZING NOISE", s + 1, n));
        }
    }
    else
    {
        const int window = zi::windowSamples (50.0, rate);
        const auto measureNoise = [window] (Stem& stem, juce::AudioBuffer<float>& ownBlock, const std::function<void (juce::int64)>& afterBlock) {
            zi::NoiseWindowCollector collector (window);
            forEachBlock (stem, ownBlock, [&] (const float* const* data, int channels, int frames, juce::int64 first) {
                collector.add (data, channels, frames);
                afterBlock (first + frames);
                return true;
            });
            const float peak = collector.getPeak();
            return std::make_pair (zi::noiseFloorFromWindows (collector.finish()), peak);
        };

        // The other stems are measured on threads of their own (each reader is used by one thread
        // only) while the lead is measured here; progress is still reported stem by stem, in slot
        // order, on this thread.
        struct NoiseJob
        {
            std::atomic<juce::int64> framesRead { 0 };
            std::future<std::pair<std::pair<float, float>, float>> result;
        };
        std::vector<std::unique_ptr<NoiseJob>> jobs ((size_t) n);
        for (int s = 1; s < n; ++s)
        {
            jobs[(size_t) s] = std::make_unique<NoiseJob>();
            auto* job = jobs[(size_t) s].get();
            auto* stem = slots[(size_t) s];
            job->result = std::async (std::launch::async, [measureNoise, job, stem] {
                juce::AudioBuffer<float> ownBlock;
                return measureNoise (*stem, ownBlock, [job] (juce::int64 read) { job->framesRead = read; });
            });
        }

        for (int s = 0; s < n; ++s)
        {
            auto& stem = *slots[(size_t) s];
            const auto phase = counted ("ANALYZING NOISE", s + 1, n);
            const auto fraction = [&stem, s, n] (juce::int64 read) { return 0.05 + 0.25 * (s + (double) read / (double) stem.length) / n; };
            std::pair<std::pair<float, float>, float> measured;
            if (s == 0)
            {
                measured = measureNoise (stem, block, [&] (juce::int64 read) { report (fraction (read), phase); });
                leadPeak = measured.second;
            }
            else
            {
                auto& job = *jobs[(size_t) s];
                while (job.result.wait_for (std::chrono::milliseconds (10)) != std::future_status::ready)
                    report (fraction (job.framesRead.load()), phase);
                measured = job.result.get();
                report (fraction (stem.length), phase);
            }
            rmsFloors[(size_t) s] = measured.first.first;
            peakFloors[(size_t) s] = measured.first.second;
        }
    }

    // The lead's peak sets the detection levels.
    if (leadPeak < 0.0f)
    {
        leadPeak = 0.0f;
        forEachBlock (lead, block, [&] (const float* const* data, int channels, int frames, juce::int64 first) {
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < frames; ++i)
                    leadPeak = juce::jmax (leadPeak, std::abs (data[c][i]));
            report (0.30 + 0.06 * (double) (first + frames) / (double) leadLength, "SCANNING LEAD STEM");
            return true;
        });
    }
    else
    {
        report (0.36, "SCANNING LEAD STEM");
    }
    // A stem that failed while it was read is refused, as if it could not be opened: its audio
    // would otherwise count as silence.
    if (const auto* unreadable = firstFailedStem (opened))
        return fail ("Cannot read " + unreadable->file.getFileName());
    const auto levels = zi::detectionLevelsFor (leadPeak, rmsFloors[0], peakFloors[0]);
    if (levels.error.isNotEmpty())
        return fail (levels.error);

    const int w20 = zi::windowSamples (20.0, rate);
    const int w50 = zi::windowSamples (50.0, rate);
    const int w100 = zi::windowSamples (100.0, rate);
    const int w5s = zi::windowSamples (5000.0, rate);

    std::vector<juce::int64> positions;
    int rawCandidates = 0;
    std::unique_ptr<zi::LeadOverviewBuilder> overview;
    if (reviewedBuild)
    {
        const auto error = validateReviewedAnalysis (*reviewed, stemFiles, leadIndex, rate, leadLength, positions);
        if (error.isNotEmpty())
            return fail (error);
    }
    else
    {
        // Candidate scan; in analysis mode the same pass builds the lead overview.
        zi::OnsetCandidateScanner scanner (levels.detect, levels.release, zi::windowSamples (5.0, rate), w100, w20);
        if (analysisMode)
            overview = std::make_unique<zi::LeadOverviewBuilder> (leadLength, rate);
        bool scanning = true;
        forEachBlock (lead, block, [&] (const float* const* data, int channels, int frames, juce::int64 first) {
            if (overview != nullptr)
                overview->add (data, channels, frames, first);
            if (scanning)
            {
                scanning = scanner.process (data, channels, frames, first);
                report (scanning ? 0.36 + 0.11 * (double) (first + frames) / (double) leadLength : 0.47, "ANALYZING STRUCTURE");
            }
            return scanning || overview != nullptr;
        });
        const auto& candidates = scanner.getCandidates();
        rawCandidates = (int) candidates.size();

        // Attack refinement.
        const float quiet = zi::attackQuietLevel (rmsFloors[0], levels.detect);
        const int quietRun = zi::windowSamples (0.5, rate);
        juce::AudioBuffer<float> window (lead.channels, w20 + w100);
        for (int i = 0; i < rawCandidates; ++i)
        {
            const juce::int64 c = candidates[(size_t) i];
            const juce::int64 start = juce::jmax ((juce::int64) 0, c - w20);
            const juce::int64 next = i + 1 < rawCandidates ? candidates[(size_t) i + 1] : leadLength;
            const juce::int64 end = juce::jmin (c + w100, juce::jmin (next, leadLength));
            const int frames = (int) juce::jmax ((juce::int64) 0, end - start);
            if (frames > 0)
            {
                window.setSize (lead.channels, frames, false, false, true);
                readStem (lead, window, 0, 0, start, frames);
                const auto attack = zi::refineAttackInWindow (window, frames, start, (int) juce::jmin (c - start, (juce::int64) frames - 1),
                                                              levels.detect, quiet, quietRun);
                if (attack >= 0 && (positions.empty() || attack > positions.back()))
                    positions.push_back (attack);
            }
            report (0.47 + 0.01 * (i + 1) / rawCandidates, "REFINING ATTACKS");
        }
        if (const auto* unreadable = firstFailedStem (opened))
            return fail ("Cannot read " + unreadable->file.getFileName());
        if (positions.empty())
            return fail ("No hits detected in lead stem");
        const auto limit = zi::hitLimitError ((int) positions.size(), scanner.reachedCap());
        if (limit.isNotEmpty())
            return fail (limit);
    }

    // Measuring every hit on the lead (and, for the analysis, the other stems' trimmed peaks).
    const auto measureSettings = reprocessBusy.load() ? pendingSettings : getProcessingSettings (true);
    const int hitCount = (int) positions.size();
    std::vector<float> hitLevels ((size_t) hitCount), hitPeaks ((size_t) hitCount), hitLinked ((size_t) hitCount),
        hitMassDb ((size_t) hitCount);
    juce::int64 longestTrim = 0;
    // The window of hit i: from 50 ms before it to 5 s after it, or to the next hit, or to the end
    // of the lead; the hit's place in it.
    const auto hitWindow = [&positions, hitCount, leadLength, w50, w5s] (int i, juce::int64& s, int& frames, int& onset) {
        const juce::int64 p = positions[(size_t) i];
        const juce::int64 q = i + 1 < hitCount ? positions[(size_t) i + 1] : leadLength;
        s = juce::jmax ((juce::int64) 0, p - w50);
        const juce::int64 e = juce::jmin (p + w5s, juce::jmin (q, leadLength));
        frames = (int) juce::jmax ((juce::int64) 0, e - s);
        onset = (int) juce::jlimit ((juce::int64) 0, (juce::int64) juce::jmax (0, frames - 1), p - s);
    };

    // Every other stem's trimmed peaks, hit after hit, on a thread of its own while the lead is
    // measured here: each reader is used by one thread only and reads its stem front to back, and
    // trimCapture touches no shared state.
    std::vector<std::future<std::vector<float>>> otherPeaks;
    if (analysisMode)
    {
        for (int k = 1; k < n; ++k)
        {
            auto* stem = slots[(size_t) k];
            auto settings = measureSettings;
            settings.slots[0] = measureSettings.slots[(size_t) k];
            auto floors = rmsFloors;
            floors[0] = rmsFloors[(size_t) k];
            otherPeaks.push_back (std::async (std::launch::async, [this, stem, hitCount, hitWindow, rate, settings, floors] {
                std::vector<float> peaks ((size_t) hitCount, 0.0f);
                juce::AudioBuffer<float> other;
                for (int i = 0; i < hitCount; ++i)
                {
                    juce::int64 s = 0;
                    int frames = 0, onset = 0;
                    hitWindow (i, s, frames, onset);
                    const int available = (int) juce::jlimit ((juce::int64) 0, (juce::int64) frames, stem->length - s);
                    if (available <= 0)
                        continue;
                    other.setSize (stem->channels, available, false, false, true);
                    readStem (*stem, other, 0, 0, s, available);
                    float otherRms = 0.0f;
                    trimCapture (other, available, juce::jmin (onset, available - 1), Processor::CaptureRouting::singleSlot (stem->channels), rate,
                                 peaks[(size_t) i], otherRms, settings, &floors, nullptr, nullptr, nullptr, false, nullptr, nullptr, false, -1);
                }
                return peaks;
            }));
        }
    }

    juce::AudioBuffer<float> slice;
    for (int i = 0; i < hitCount; ++i)
    {
        juce::int64 s = 0;
        int frames = 0, onset = 0;
        hitWindow (i, s, frames, onset);

        slice.setSize (lead.channels, juce::jmax (1, frames), false, false, true);
        slice.clear();
        readStem (lead, slice, 0, 0, s, frames);

        std::array<float, numCaptureSlots> floorOverride = rmsFloors;
        float trimmedPeak = 0.0f, trimmedRms = 0.0f;
        const auto leadRouting = Processor::CaptureRouting::singleSlot (lead.channels);
        const auto trimmed = trimCapture (slice, frames, onset, leadRouting, rate, trimmedPeak, trimmedRms, measureSettings,
                                          &floorOverride, nullptr, nullptr, nullptr, false, nullptr, nullptr, false, -1);
        if (trimmedPeak >= 0.006f)
            longestTrim = juce::jmax (longestTrim, (juce::int64) trimmed.getNumSamples());

        const auto measures = zi::measureAttack (slice, frames, onset, rate, rmsFloors[0]);
        hitLevels[(size_t) i] = measures.level;
        hitPeaks[(size_t) i] = measures.peak80;
        hitMassDb[(size_t) i] = measures.attackMassDb;

        hitLinked[(size_t) i] = trimmedPeak;
        report (0.48 + 0.18 * (i + 1) / hitCount, counted ("MEASURING TAILS", i + 1, hitCount));
    }
    for (auto& stemPeaks : otherPeaks)
    {
        const auto peaks = stemPeaks.get();
        for (int i = 0; i < hitCount; ++i)
            hitLinked[(size_t) i] = juce::jmax (hitLinked[(size_t) i], peaks[(size_t) i]);
    }

    if (const auto* unreadable = firstFailedStem (opened))
        return fail ("Cannot read " + unreadable->file.getFileName());
    if (longestTrim < 1)
        return fail ("Detected hits could not be measured");
    const int retrigger = zi::automaticRetriggerMsFor (longestTrim, rate);

    auto layout = zorvi::stemImport::analyseOfflineMatrixLayout (positions, hitLevels, rate);
    if (reviewedBuild)
    {
        layout = {};
        layout.velocityColumns = juce::jlimit (1, maxMatrixSize, reviewed->velocityColumns);
        layout.roundRobinRows = juce::jlimit (1, maxMatrixSize, reviewed->roundRobinRows);
        layout.confidence = reviewed->layoutConfidence;
        layout.hasColumnAssignment = true;
        for (const auto p : positions)
        {
            for (const auto& hit : reviewed->hits)
            {
                if (hit.included && hit.sourceSample == p)
                {
                    layout.columnOfHit.push_back (juce::jlimit (0, layout.velocityColumns - 1, hit.velocityColumn));
                    layout.rowOfHit.push_back (juce::jlimit (0, layout.roundRobinRows - 1, hit.roundRobinRow));
                    break;
                }
            }
        }
    }
    report (0.76, "CLASSIFYING DYNAMICS");

    // The matrix the review opens with: the measured hits (those of `hitIndices`), first placed by
    // the layout estimate, then classified. The direct build places its hits by the same proposal
    // whenever it places every one of them, so a stem imported directly and the same stem built
    // from its unchanged review give one answer.
    const auto proposeMatrix = [&] (OfflineImportAnalysis& result, const std::vector<int>& hitIndices,
                                    const zorvi::stemImport::OfflineMatrixLayout& estimate) {
        const int count = (int) hitIndices.size();
        result.velocityColumns = juce::jlimit (1, maxMatrixSize, estimate.velocityColumns);
        result.roundRobinRows = juce::jlimit (1, maxMatrixSize, estimate.roundRobinRows);
        result.layoutConfidence = estimate.confidence;
        result.hits.clear();
        result.hits.reserve ((size_t) count);
        std::array<int, maxMatrixSize> rowCounters {};
        const bool perHitColumns = estimate.hasColumnAssignment && (int) estimate.columnOfHit.size() == count;
        for (int k = 0; k < count; ++k)
        {
            const auto i = (size_t) hitIndices[(size_t) k];
            OfflineImportHit hit;
            hit.sourceSample = positions[i];
            hit.timeSeconds = (double) hit.sourceSample / rate;
            hit.peakDb = zi::gainToDbFloor100 (hitPeaks[i]);
            hit.dynamicsDb = zi::gainToDbFloor100 (hitLevels[i]);
            hit.linkedPeakDb = zi::gainToDbFloor100 (hitLinked[i]);
            hit.attackMass80Db = hitMassDb[i];
            hit.impactScore = 0.0f;
            hit.included = true;
            int column = juce::jmin (k / juce::jmax (result.roundRobinRows, 1), result.velocityColumns - 1);
            if (perHitColumns)
                column = juce::jlimit (0, result.velocityColumns - 1, estimate.columnOfHit[(size_t) k]);
            hit.velocityColumn = column;
            hit.roundRobinRow = rowCounters[(size_t) column]++;
            result.hits.push_back (hit);
        }
        reclassifyOfflineImportAnalysis (result);
    };
    const auto allHits = [] (int count) {
        std::vector<int> indices ((size_t) count);
        for (int k = 0; k < count; ++k)
            indices[(size_t) k] = k;
        return indices;
    };

    // Every stem's largest magnitude as read so far, in the caller's order, and the word for those
    // far above full scale (told in the review and in the build's summary).
    const auto decodedPeaks = [&opened] {
        std::vector<float> peaks;
        for (const auto& stem : opened)
            peaks.push_back (stem.reader->getLargestMagnitudeRead());
        return peaks;
    };
    const auto fileNames = [&stemFiles] {
        juce::StringArray names;
        for (const auto& file : stemFiles)
            names.add (file.getFileName());
        return names;
    };
    // The notice goes to the caller as it is, and after "; " on the summary for the status line.
    const auto withNotice = [&] (juce::String summary) {
        const auto notice = zi::overFullScaleNotice (fileNames(), decodedPeaks());
        if (overFullScaleNotice != nullptr)
            *overFullScaleNotice = notice;
        return notice.isEmpty() ? summary : summary + "; " + notice;
    };

    //==========================================================================
    // Analysis result
    if (analysisMode)
    {
        OfflineImportAnalysis result = *analysisOut;
        result.sourceFiles = stemFiles;
        result.sourceSizes.clear();
        result.sourceModificationTimes.clear();
        for (const auto& file : stemFiles)
        {
            result.sourceSizes.push_back (file.getSize());
            result.sourceModificationTimes.push_back (file.getLastModificationTime().toMilliseconds());
        }
        result.leadFileIndex = leadIndex;
        result.sampleRate = rate;
        result.leadLengthSamples = leadLength;
        result.leadNoiseFloorGain = rmsFloors[0];
        result.rawCandidateCount = rawCandidates;
        result.automaticRetriggerMs = retrigger;
        proposeMatrix (result, allHits (hitCount), layout);

        result.waveforms.clear();
        OfflineImportWaveform waveform;
        waveform.name = lead.file.getFileNameWithoutExtension();
        waveform.durationSeconds = (double) leadLength / rate;
        waveform.channelCount = lead.channels;
        overview->finish (waveform.minimum, waveform.maximum);
        waveform.hasData = true;
        result.waveforms.push_back (std::move (waveform));
        report (0.98, "BUILDING LEAD OVERVIEW");

        const int vv = result.velocityColumns, rr = result.roundRobinRows;
        message = withNotice ("Detected " + juce::String (hitCount) + " hits, V" + juce::String (vv) + " x RR" + juce::String (rr) + ", "
                              + juce::String (hitCount - vv * rr) + " extra (" + zi::confidenceLabel (result.layoutConfidence)
                              + " confidence)");
        *analysisOut = std::move (result);
        report (1.0, "ANALYSIS READY");
        return true;
    }

    //==========================================================================
    // The proposal for the hits of `hitIndices` as a layout the build can place by (each hit's
    // cell), when it places every one of them; nothing when it would leave one over.
    const auto proposalPlacingEvery = [&] (const std::vector<int>& hitIndices, const zorvi::stemImport::OfflineMatrixLayout& estimate)
        -> std::optional<zorvi::stemImport::OfflineMatrixLayout> {
        OfflineImportAnalysis proposal;
        proposeMatrix (proposal, hitIndices, estimate);
        zorvi::stemImport::OfflineMatrixLayout placed;
        placed.velocityColumns = proposal.velocityColumns;
        placed.roundRobinRows = proposal.roundRobinRows;
        placed.confidence = proposal.layoutConfidence;
        placed.hasColumnAssignment = true;
        for (const auto& hit : proposal.hits)
        {
            if (! hit.included)
                return std::nullopt;
            placed.columnOfHit.push_back (hit.velocityColumn);
            placed.rowOfHit.push_back (hit.roundRobinRow);
        }
        return placed;
    };

    // Build: slice every stem at every position (each slice ends at the next position) into a
    // staging list. The library is replaced only after every check has passed, so a failed build
    // leaves the previous one in place.
    std::vector<CapturedSample> staging;
    staging.reserve ((size_t) hitCount);
    std::vector<int> storedHits;
    const auto buildPhase = [hitCount] (int k) { return counted ("BUILDING SAMPLES", k + 1, hitCount); };
    for (int k = 0; k < hitCount; ++k)
    {
        const juce::int64 p = positions[(size_t) k];
        const juce::int64 q = k + 1 < hitCount ? positions[(size_t) k + 1] : leadLength;
        const juce::int64 s = juce::jmax ((juce::int64) 0, p - w50);
        const juce::int64 e = juce::jmin (p + w5s, juce::jmin (q, leadLength));
        const int frames = (int) juce::jmax ((juce::int64) 0, e - s);
        if (frames <= 0)
            continue;

        juce::AudioBuffer<float> buffer (routing.totalChannels, frames);
        buffer.clear();
        for (int st = 0; st < n; ++st)
        {
            auto& stem = *slots[(size_t) st];
            const int available = (int) juce::jlimit ((juce::int64) 0, (juce::int64) frames, stem.length - s);
            readStem (stem, buffer, routing.channelStart[(size_t) st], 0, s, available);
            report (0.76 + 0.22 * (k + (double) (st + 1) / n) / hitCount, buildPhase (k));
        }
        if (storeImportedCapture (std::move (buffer), frames, (int) juce::jmin (p, (juce::int64) w50), rate, routing, rmsFloors,
                                  pendingSettings, staging))
            storedHits.push_back (k);
    }

    if (const auto* unreadable = firstFailedStem (opened))
        return fail ("Cannot read " + unreadable->file.getFileName());
    const int stored = (int) staging.size();
    if (stored == 0)
        return fail ("Detected hits could not be sliced");
    if (reviewedBuild && stored < hitCount)
    {
        if (reviewed->midiScheduleAuthoritative)
            return fail ("The instrument returned usable audio for " + juce::String (stored) + " / " + juce::String (hitCount)
                         + " MIDI triggers");
        return fail ("Could only build " + juce::String (stored) + " / " + juce::String (hitCount) + " reviewed audio hits");
    }
    report (0.98, "FINALIZING LIBRARY");

    // A direct build keeps every hit it stored. It places them by the proposal the review would
    // open with for the same hits when that proposal places every one of them (so a stem imported
    // directly and built from its unchanged review give one matrix); when the proposal would leave
    // a stored hit over, by the layout estimate of what it stored, grown below when it is too small.
    if (! reviewedBuild)
    {
        if (stored < hitCount)
        {
            std::vector<juce::int64> storedPositions;
            std::vector<float> storedLevels;
            for (const int i : storedHits)
            {
                storedPositions.push_back (positions[(size_t) i]);
                storedLevels.push_back (hitLevels[(size_t) i]);
            }
            layout = zorvi::stemImport::analyseOfflineMatrixLayout (storedPositions, storedLevels, rate);
        }
        if (auto proposal = proposalPlacingEvery (storedHits, layout))
            layout = std::move (*proposal);
    }

    // Matrix size.
    zorvi::stemImport::growLayoutToHold (layout, stored);
    const int vv = layout.velocityColumns;
    const int rr = layout.roundRobinRows;

    // Swap the staged library in, unless the build was abandoned meanwhile: its owner may already
    // have emptied the library and must not find these samples there later.
    const auto isAbandoned = [abandoned] { return abandoned != nullptr && abandoned->load(); };
    if (isAbandoned())
        return fail ("The build was cancelled");
    // A build that a quit left behind (a stem's read stuck in the system) changes nothing from
    // here on; the gate is held until the call returns, so the quit's save never sees half of it.
    std::unique_lock<std::mutex> commitHold;
    if (! zorvi::JobCommitGate::enterForCallingThread (commitHold))
        return fail ("The build was cancelled");
    clearSamples();
    setMatrixDimensions (vv, rr);
    setMatrixClamp (0, vv, 0, rr);
    {
        const std::lock_guard<std::mutex> lock (samplesMutex);
        if (isAbandoned())
            return fail ("The build was cancelled");
        samples = std::move (staging);
        nextSourceOrder = stored;
        if (layout.hasColumnAssignment && (int) layout.columnOfHit.size() == stored)
        {
            for (auto& cell : matrixTable)
                cell.sampleIndex = -1;
            const bool perHitRows = (int) layout.rowOfHit.size() == stored;
            std::array<int, maxMatrixSize> nextRow {};
            int filled = 0;
            for (int k = 0; k < stored; ++k)
            {
                const int column = layout.columnOfHit[(size_t) k];
                if (column < 0 || column >= maxMatrixSize)
                    continue;
                const int row = perHitRows ? layout.rowOfHit[(size_t) k] : nextRow[(size_t) column]++;
                if (column < vv && row >= 0 && row < rr && matrixTable[(size_t) (column + row * maxMatrixSize)].sampleIndex < 0)
                {
                    matrixTable[(size_t) (column + row * maxMatrixSize)].sampleIndex = k;
                    ++filled;
                }
            }
            filledCellCount = filled;
        }
        else
        {
            rebuildMatrixLocked();
            filledCellCount = countFilledCellsLocked();
        }
        matrixComplete = filledCellCount.load() >= vv * rr;

        if (reviewedBuild && reviewed->normalizeVelocityLayers)
        {
            for (int c = 0; c < vv; ++c)
            {
                const float db = reviewed->velocityNormalizationGainDb[(size_t) c];
                const float gain = db <= -100.0f ? 0.0f : std::pow (10.0f, db / 20.0f);
                for (int r = 0; r < rr; ++r)
                {
                    const int index = matrixTable[(size_t) (c + r * maxMatrixSize)].sampleIndex;
                    if (index < 0 || index >= (int) samples.size())
                        continue;
                    auto& sample = samples[(size_t) index];
                    sample.layerNormalizationGain = gain;
                    sample.audio.writable().applyGain (gain);
                    sample.peak *= gain;
                    sample.rms *= gain;
                    updateCapturedSampleLevels (sample);
                }
            }
        }
        modifiedSinceExport = true;
        ++sampleEditGeneration;
    }

    // Commit the slot setup, modes and import state.
    PendingStemImportSlotSetup setup;
    setup.pending = true;
    setup.stemCount = n;
    setup.offlineNoiseDb.fill (-80.0f);
    for (int s = 0; s < n; ++s)
    {
        setup.names[(size_t) s] = slots[(size_t) s]->file.getFileNameWithoutExtension();
        captureSlots[(size_t) s].stereo = slots[(size_t) s]->channels == 2;
        captureSlots[(size_t) s].enabled = true;
        const float floorGain = rmsFloors[(size_t) s];
        const float db = floorGain > 1.0e-9f ? juce::jmax (-96.0f, 20.0f * std::log10 (floorGain)) : -96.0f;
        setup.offlineNoiseDb[(size_t) s] = juce::jmin (db, -6.0f);
        setup.noiseMask |= 1 << s;
    }
    importedSlotMask = (1 << n) - 1;
    offlineRetrigger = retrigger;
    captureMode = 1;
    sourceMode = InputSourceMode::AudioStems;
    leadSlot = 0;
    effectiveLeadSlot = 0;
    {
        const std::lock_guard<std::mutex> lock (importMutex);
        importedSourceFiles = stemFiles;
        importLeadFileIndex = leadIndex;
        importProcessingSnapshot.startOffsetMs = pendingSettings.startOffsetMs;
        importProcessingSnapshot.fadeOutMs = pendingSettings.slots[0].fadeOutMs;
        importProcessingSnapshot.fadeCurve = (int) pendingSettings.slots[0].fadeCurve;
        importProcessingSnapshot.manualNoiseFloor = pendingSettings.manualNoiseFloor;
        importProcessingSnapshot.manualNoiseFloorDb = pendingSettings.manualNoiseFloorDb;
        importProcessingValid = true;
        importAnalysisValid = reviewedBuild;
        if (reviewedBuild)
        {
            offlineImportAnalysis = *reviewed;
            offlineImportAnalysis.waveforms.clear();
        }
        else
        {
            offlineImportAnalysis = OfflineImportAnalysis();
        }
        pendingStemImportSlotSetup = setup;
    }

    message = "Imported " + juce::String (n) + " stems, sliced " + juce::String (stored) + " hits into V" + juce::String (vv)
              + " x RR" + juce::String (rr);
    if (reviewedBuild && reviewed->normalizeVelocityLayers)
        message << ", layers normalized to " << juce::String (reviewed->normalizationTargetDb, 1) << " dBFS at "
                << juce::String (juce::roundToInt (reviewed->normalizationAmount * 100.0f)) << "%";
    message << " (" << zi::confidenceLabel (layout.confidence) << " layout confidence, AUTO retrigger " << juce::String (retrigger)
            << " ms)";
    message = withNotice (message);

    promotePendingProcessingSettings();

    // Slot names and stem floors are read on the message thread without a lock: apply them there.
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager != nullptr && messageManager->isThisTheMessageThread())
    {
        applyPendingStemImportSlotSetup();
    }
    else if (messageManager != nullptr)
    {
        std::weak_ptr<char> alive = stemImportLifetime;
        juce::MessageManager::callAsync ([this, alive] {
            if (alive.lock() != nullptr)
                applyPendingStemImportSlotSetup();
        });
    }
    report (1.0, "COMPLETE");
    return true;
}
