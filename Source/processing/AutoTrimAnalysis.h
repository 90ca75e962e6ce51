#pragma once

#include <JuceHeader.h>

#include "engine/SampleAudio.h"
#include "engine/SampleOverviews.h"

#include <array>
#include <cstddef>
#include <vector>

/** Auto Trim: the onset detector and the records of a plan and its undo. */
namespace zorvi::autoTrim
{
constexpr int slotCount = 10;

/** The detector's reasons, exact texts. */
extern const char* const insufficientPreRoll;
extern const char* const nonFiniteAudio;
extern const char* const insufficientContrast;
extern const char* const attackBeyondWindow;
extern const char* const noIsolatedAttack;
extern const char* const multipleCandidates;
extern const char* const onsetProposed;

/** The detector's answer for one take: the proposed first sample of the attack (an index into
    the raw capture), or -1 with the reason the take was rejected. `reason` is one of the static
    texts below, never null. */
struct OnsetProposal
{
    int onset = -1;
    const char* reason = insufficientPreRoll;
};

/** A duration in samples: ms x rate / 1000 rounded half away from zero; below 2 it is 1. */
int durationSamples (double milliseconds, double sampleRate) noexcept;

/** Looks at the lead slot's channels of one raw capture around `anchor` and proposes the onset of
    its hit, or rejects the take. Conservative: it needs 5 ms of pre-roll for a noise estimate, a
    peak 100 times that noise, an attack rising out of 1 ms of quiet within 30 ms, and no second
    hit of comparable size in the window. Reads only the channel data (each array holds at least
    `frames` samples; `channelCount` is at least 1); any thread. Its temporary arrays may throw
    std::bad_alloc, the only exception that leaves it. */
OnsetProposal analyse (const float* const* channels, int channelCount, int frames, double sampleRate, int anchor);

/** One Auto Trim run's result, shared by the job that makes it and the one that applies it. */
struct AutoTrimPlan
{
    /** The sample-edit generation read while planning; the plan is valid only for it. */
    int generation = 0;
    /** Per library sample: the proposed new start as a raw-capture index, or -1. */
    std::vector<int> proposedOnsets;
    /** Per cell (row x 12 + column): (old zero start - proposed start) in ms; positive when the
        start moves earlier. */
    std::array<double, 144> cellShiftMs {};
    int proposalCount = 0;
    /** The summary line, a line feed, then one line per take. */
    juce::String report;
    /** Take numbers that need manual review, joined with ", ". */
    juce::String reviewTakes;
};

/** What one trimmed sample was before the trim; restored exactly by the undo. */
struct AutoTrimUndoEntry
{
    std::size_t sampleIndex = 0;
    /** The processed audio before the trim, moved out of the sample (still shared with any copy
        of the sample, such as a save's). */
    zorvi::audio::SampleAudio audio;
    float peak = 0.0f;
    float rms = 0.0f;
    std::array<float, slotCount> slotPeaks {};
    std::array<float, slotCount> slotRms {};
    /** The overviews before the trim (shared with any copy of the sample, as the audio is). */
    zorvi::audio::SampleOverviews slotWaveforms;
    int appliedOffsetSamples = 0;
    int sourceZeroStartSample = -1;
    int autoTrimZeroStartSample = -1;
    int requestedOffsetMs = 0;
    std::array<int, slotCount> requestedEndMs {};
    std::array<int, slotCount> slotAppliedEndSamples {};
    std::array<int, slotCount> slotDetectedEndSamples {};
    /** Kept as well because recomputing the trimmed sample's levels drops a slot that fell silent;
        the undo brings such a slot back. */
    std::array<int, slotCount> slotChannelCounts {};
    std::array<int, slotCount> slotAppliedFadeOutSamples {};
};
} // namespace zorvi::autoTrim
