#pragma once

#include <JuceHeader.h>

#include <cstdint>
#include <utility>
#include <vector>

/** The pure steps of the stem analysis: noise windows, the onset-candidate envelope, attack
    refinement, the per-hit loudness measures and the lead overview. They take plain buffers and
    numbers so they can be tested without a processor or a file; the processor's stem import reads
    the files and feeds them block by block. Any thread; no shared state. */
namespace zorvi::stemImport
{
/** Stems read per call and the block length every pass reads with. */
constexpr int maxStemCount = 10;
constexpr int readBlockSamples = 65536;
/** The scan keeps at most this many candidates; one more than the library holds, so a source
    with more hits than cells is recognised. */
constexpr int candidateCap = 145;
constexpr int maxImportedHits = 144;

/** Milliseconds to samples at the given rate, rounded to the nearest integer, at least 1. */
int windowSamples (double milliseconds, double sampleRate) noexcept;

/** Two stem rates count as one when they differ by at most 0.5 Hz. */
bool sampleRatesMatch (double first, double second) noexcept;

/** 20 log10 of a linear value: -96 for 1e-9 or less, else at least -100. */
float noiseGainToDb (float gain) noexcept;
/** A measured floor clamped to -96..-6 dB and returned as a gain. */
float clampNoiseFloorGain (float gain) noexcept;

struct NoiseWindow
{
    float rms = 0.0f;
    float peak = 0.0f;
};

/** Cuts one stem into windows of `windowLength` frames as it is fed block by block. The last,
    partial window counts when it holds at least a quarter of a window. */
class NoiseWindowCollector
{
public:
    explicit NoiseWindowCollector (int windowLength);
    void add (const float* const* channels, int channelCount, int frames);
    /** Closes the last window; returns every window in order. */
    std::vector<NoiseWindow> finish();
    /** The largest absolute sample fed so far. */
    float getPeak() const noexcept { return absolutePeak; }

private:
    void closeWindow();
    int windowLength;
    int framesInWindow = 0;
    int channelsInWindow = 1;
    double sumSquares = 0.0;
    float windowPeak = 0.0f;
    float absolutePeak = 0.0f;
    std::vector<NoiseWindow> windows;
};

/** The stem's floor pair (RMS floor, peak floor), both linear and clamped: the quiet 30 % of the
    windows, taken at 80 % of the way through them. No window gives 0.0001 for both. The second
    value is never below the first. */
std::pair<float, float> noiseFloorFromWindows (std::vector<NoiseWindow> windows);

/** The lead stem's detection levels, or an error text when the lead cannot be analysed. */
struct DetectionLevels
{
    float detect = 0.0f;
    float release = 0.0f;
    juce::String error;
};
DetectionLevels detectionLevelsFor (float leadPeak, float rmsFloor, float peakFloor);

/** The onset-candidate scan of the lead stem: a 5 ms RMS of the per-sample channel peak against
    `detect`, re-armed only after `rearmSamples` in a row below `release`. Fed block by block. */
class OnsetCandidateScanner
{
public:
    OnsetCandidateScanner (float detect, float release, int envelopeSamples, int rearmSamples, int distanceSamples,
                           int cap = candidateCap);
    /** Feeds frames starting at absolute position `firstFrame`. Returns false once the cap is
        reached; the rest of the stem is then never examined. */
    bool process (const float* const* channels, int channelCount, int frames, juce::int64 firstFrame);
    const std::vector<juce::int64>& getCandidates() const noexcept { return candidates; }
    bool reachedCap() const noexcept { return capped; }

private:
    float detect, release;
    int envelopeSamples, rearmSamples, distanceSamples, cap;
    double detectSquared, releaseSquared;
    std::vector<double> ring;
    int ringIndex = 0;
    double runningSum = 0.0;
    int seen = 0;
    int quiet = 0;
    bool armed = true;
    juce::int64 lastCandidate;
    std::vector<juce::int64> candidates;
    bool capped = false;
};

/** The level below which a frame counts as quiet before an attack. */
float attackQuietLevel (float rmsFloor, float detect) noexcept;

/** Refines one candidate inside its search window (frames of the lead, `windowStart` absolute).
    `candidateOffset` is the candidate's place in the window. Returns the absolute attack, or -1
    when no frame of the window from the candidate on reaches `detect`. */
juce::int64 refineAttackInWindow (const juce::AudioBuffer<float>& window, int frames, juce::int64 windowStart,
                                  int candidateOffset, float detect, float quiet, int quietRunSamples);

/** The hit-limit refusal, or an empty text. A scan stopped at its cap never examined the rest of
    the source, so it is refused whatever refinement left of it. */
juce::String hitLimitError (int refinedHits, bool candidateScanCapped);

struct AttackMeasures
{
    float peak80 = 0.0f;
    float rms10 = 1.0e-9f;
    float rms50 = 1.0e-9f;
    double mass = 0.0;
    /** 10^(blended dB / 20); 0 when the blend is -100 dB or lower. */
    float level = 0.0f;
    float attackMassDb = -100.0f;
};

/** Loudness measures over the 80 ms from `onset` of a lead slice (all its channels). */
AttackMeasures measureAttack (const juce::AudioBuffer<float>& slice, int sliceFrames, int onset, double sampleRate,
                              float rmsFloor);

/** ceil(longest trim in ms), clamped to 20..500. */
int automaticRetriggerMsFor (juce::int64 longestTrimSamples, double sampleRate) noexcept;

/** "HIGH" from 0.7, "MEDIUM" from 0.45, else "LOW". */
juce::String confidenceLabel (float confidence);

/** Linear to dB with a -100 floor (-100 for 0 or less). */
float gainToDbFloor100 (float gain) noexcept;

/** A stem whose audio reaches this magnitude (6 dB over full scale) is told: no recording, and no
    lossy decode of one, goes that far over; garbage frames or damaged float data do. */
constexpr float farAboveFullScale = 2.0f;

/** The import keeps a stem's samples as they decode up to this magnitude (about 120 dB over full
    scale) and reads larger ones as this limit with their sign, so that every level, sum and gain
    computed from the samples it builds stays a finite number. */
constexpr float largestKeptMagnitude = 1048576.0f;

/** Limits `frames` samples of each of `channelCount` channels (null ones skipped) to
    largestKeptMagnitude, keeping their sign. */
void limitToKeptMagnitude (float* const* channels, int channelCount, int frames) noexcept;

/** The word for stems that go far above full scale, one clause per such stem in the given order,
    joined by "; " ("kick.mp3 peaks 119.0 dB over full scale"; a stem read at the reader's limit
    "peaks beyond 120.4 dB over full scale, read as that limit"); empty when none does. `peaks`
    holds each stem's largest magnitude, in the order of `fileNames`. */
juce::String overFullScaleNotice (const juce::StringArray& fileNames, const std::vector<float>& peaks);

/** What the window tells once such stems are built into the library: the word, a full stop, and
    that the samples keep the overs ("room.wav peaks 119.0 dB over full scale. The samples keep
    these overs: the matrix shows them at its highest level. Lower the slot's gain, or import
    without the stem."). */
juce::String overFullScaleBuildText (const juce::String& notice);

/** The note a rebuild of the library from its stems puts after its summary (after a "; ", behind
    the word for stems over full scale) when the reloaded stems gave other hits than the library
    held and the Dynamics work that was set up on those hits is gone. */
inline constexpr const char* dynamicsResetNote = "Dynamics reset: source hit mapping changed";

/** What a rebuild of the library from its stems has to tell, passed beside its summary: the
    window's words are made from these, never read back out of the summary's text. */
struct RebuildNotes
{
    /** The word for the stems over full scale (overFullScaleNotice), empty when none is. */
    juce::String overFullScale;
    /** The reloaded stems gave other hits than the library held, and the Dynamics work set up on
        those hits is gone. */
    bool dynamicsReset = false;
};

/** What the window tells once the library has been rebuilt from its stems: the stems over full
    scale (as overFullScaleBuildText) and the Dynamics work reset, each a paragraph of its own; empty
    when the notes hold neither. */
juce::String rebuildNoticeText (const RebuildNotes& notes);

/** The review overlay's component property that holds that word for the stems it reviews. */
inline constexpr const char* overFullScaleNoticeProperty = "overFullScaleNotice";

/** The lead overview: per bucket the lowest and highest channel average, built frame by frame. */
class LeadOverviewBuilder
{
public:
    LeadOverviewBuilder (juce::int64 lengthSamples, double sampleRate);
    void add (const float* const* channels, int channelCount, int frames, juce::int64 firstFrame);
    /** Scales the buckets; a bucket that received no frame, or whose scaled values are not
        finite, holds 0 in both. */
    void finish (std::vector<float>& minimum, std::vector<float>& maximum);
    int getBucketCount() const noexcept { return (int) minimum.size(); }

private:
    juce::int64 length;
    std::vector<float> minimum, maximum;
    float largest = 0.0f;
    /** The bucket of frame `nextFrame` and the first frame of the bucket after it, so frames fed in
        order need no division each. */
    juce::int64 nextFrame = 0;
    juce::int64 bucket = 0;
    juce::int64 bucketEnd = 0;
    void seek (juce::int64 frame) noexcept;
};
} // namespace zorvi::stemImport
