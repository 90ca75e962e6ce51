/*
 * Turns blocks of stem samples into a noise floor, detection levels, onset positions, loudness
 * measures per hit and a drawable overview, and words the notices that go with them. The steps
 * chain through their arguments: collected noise windows give the floor pair, the floor and the
 * lead's peak give the detect and release levels, the scanner uses those to propose candidates,
 * and refinement moves each candidate to its attack before it is measured. The collector, the
 * scanner and the overview builder carry state from block to block, so each needs its own stem fed
 * in order; the free functions keep none.
 */
#include "import/StemAnalysis.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zorvi::stemImport
{
int windowSamples (double milliseconds, double sampleRate) noexcept
{
    // The floor of 1 keeps window lengths usable as divisors and loop steps, even for a rate of 0.
    return juce::jmax (1, (int) std::llround (milliseconds * sampleRate / 1000.0));
}

bool sampleRatesMatch (double first, double second) noexcept
{
    return std::abs (first - second) <= 0.5;
}

float noiseGainToDb (float gain) noexcept
{
    // The result is not monotonic at the bottom: 1e-9 gives -96 while 1e-6 (-120 dB) gives -100.
    // clampNoiseFloorGain lifts both to -96, so the step never reaches the floor pair.
    if (gain <= 1.0e-9f)
        return -96.0f;
    return juce::jmax (-100.0f, 20.0f * std::log10 (gain));
}

float clampNoiseFloorGain (float gain) noexcept
{
    // The limits correspond to gains of about 0.0000158 and 0.501, so digital silence still yields
    // a floor above zero that can be multiplied into thresholds.
    const float db = juce::jlimit (-96.0f, -6.0f, noiseGainToDb (gain));
    return std::pow (10.0f, db / 20.0f);
}

//==============================================================================
NoiseWindowCollector::NoiseWindowCollector (int length) : windowLength (juce::jmax (1, length)) {}

void NoiseWindowCollector::add (const float* const* channels, int channelCount, int frames)
{
    // closeWindow divides by this count, so it has to stay the same across all calls that fill one
    // window.
    channelsInWindow = juce::jmax (1, channelCount);
    // Window by window, channel by channel: the inner loops run over contiguous samples.
    for (int i = 0; i < frames;)
    {
        // Takes no more than the open window still lacks. With a window of 100 holding 60 frames,
        // a block of 65 is split into 40, which closes the window, and 25, which start the next.
        const int take = juce::jmin (frames - i, windowLength - framesInWindow);
        for (int c = 0; c < channelCount; ++c)
        {
            const float* data = channels[c] + i;
            double sum[4] = { 0.0, 0.0, 0.0, 0.0 };
            // Each lane starts from the window's running peak, so the maximum carries over from
            // earlier channels and earlier blocks.
            float peak[4] = { windowPeak, windowPeak, windowPeak, windowPeak };
            int j = 0;
            for (; j + 4 <= take; j += 4)
            {
                for (int lane = 0; lane < 4; ++lane)
                {
                    const float v = data[j + lane];
                    sum[lane] += (double) v * v;
                    peak[lane] = juce::jmax (peak[lane], std::abs (v));
                }
            }
            // The up to three samples left over after the groups of four go into lane 0.
            for (; j < take; ++j)
            {
                sum[0] += (double) data[j] * data[j];
                peak[0] = juce::jmax (peak[0], std::abs (data[j]));
            }
            sumSquares += (sum[0] + sum[1]) + (sum[2] + sum[3]);
            windowPeak = juce::jmax (juce::jmax (peak[0], peak[1]), juce::jmax (peak[2], peak[3]));
        }
        framesInWindow += take;
        i += take;
        if (framesInWindow == windowLength)
            closeWindow();
    }
    // Includes the window that is still open, so getPeak is right between blocks and not just
    // after a window closes.
    absolutePeak = juce::jmax (absolutePeak, windowPeak);
}

void NoiseWindowCollector::closeWindow()
{
    NoiseWindow w;
    // Divides by the frames actually held rather than windowLength, so a partial window from
    // finish gets a true RMS. There must be at least one frame; both callers check that.
    w.rms = (float) std::sqrt (sumSquares / ((double) framesInWindow * channelsInWindow));
    w.peak = windowPeak;
    absolutePeak = juce::jmax (absolutePeak, windowPeak);
    windows.push_back (w);
    framesInWindow = 0;
    sumSquares = 0.0;
    windowPeak = 0.0f;
}

std::vector<NoiseWindow> NoiseWindowCollector::finish()
{
    // The remainder is kept or dropped by length: with a window of 2205 frames, 551 are enough and
    // 550 are not. A dropped remainder still counts towards the absolute peak.
    if (framesInWindow > 0)
    {
        if (framesInWindow >= juce::jmax (1, windowLength / 4))
            closeWindow();
        else
        {
            absolutePeak = juce::jmax (absolutePeak, windowPeak);
            framesInWindow = 0;
            sumSquares = 0.0;
            windowPeak = 0.0f;
        }
    }
    // Hands the list over instead of copying it, so this is the last call on a collector; getPeak
    // stays valid afterwards.
    return std::move (windows);
}

std::pair<float, float> noiseFloorFromWindows (std::vector<NoiseWindow> windows)
{
    if (windows.empty())
        return { 0.0001f, 0.0001f };

    // Sorting by RMS puts the quiet windows first. For 20 windows, m is 6 and k is lround (0.8 *
    // 5) = 4, so the fifth quietest window sets the RMS floor. k never exceeds m - 1, which keeps
    // both lookups in range.
    std::stable_sort (windows.begin(), windows.end(), [] (const NoiseWindow& a, const NoiseWindow& b) { return a.rms < b.rms; });
    const int count = (int) windows.size();
    const int c = (int) std::ceil (0.3 * count);
    const int m = c == 0 ? 1 : juce::jmin (count, c);
    const int k = (int) std::lround (0.8 * (m - 1));

    const float rmsFloor = windows[(size_t) k].rms;
    // The peaks of the same m windows are sorted on their own, because the order by RMS need not
    // be the order by peak. The two floors can therefore come from different windows.
    std::vector<float> peaks;
    peaks.reserve ((size_t) m);
    for (int i = 0; i < m; ++i)
        peaks.push_back (windows[(size_t) i].peak);
    std::sort (peaks.begin(), peaks.end());
    const float peakFloor = peaks[(size_t) k];

    const float rmsGain = clampNoiseFloorGain (rmsFloor);
    const float peakGain = clampNoiseFloorGain (peakFloor);
    return { rmsGain, juce::jmax (peakGain, rmsGain) };
}

DetectionLevels detectionLevelsFor (float leadPeak, float rmsFloor, float peakFloor)
{
    DetectionLevels levels;
    // On either error both levels stay 0, so a caller has to look at the error text before using
    // them.
    if (leadPeak < 0.0018f)
    {
        levels.error = "No detectable audio in lead stem";
        return levels;
    }
    // The factors are 9 dB above the RMS floor and 3 dB above the peak floor, and the higher
    // result wins. Floors of 0.001 and 0.003 give 0.00282 and 0.00424, so the threshold is
    // 0.00424.
    const float threshold = juce::jmax (rmsFloor * 2.818383f, peakFloor * 1.4125376f);
    if (threshold >= 0.95f * leadPeak)
    {
        levels.error = "Lead stem signal is too close to its noise floor";
        return levels;
    }
    // Raising the level to 0.001 cannot put it out of reach, since a lead peak below 0.0018 was
    // already refused.
    levels.detect = juce::jmax (threshold, 0.001f);
    // Half of detect or 6 dB above the RMS floor, whichever is higher. It stays below detect,
    // which is at least 9 dB above that floor, and this gap is the hysteresis the scanner relies
    // on.
    levels.release = juce::jmax (0.5f * levels.detect, rmsFloor * 1.9952624f);
    return levels;
}

//==============================================================================
OnsetCandidateScanner::OnsetCandidateScanner (float detectLevel, float releaseLevel, int envelope, int rearm,
                                              int distance, int maximumCandidates)
    : detect (detectLevel), release (releaseLevel), envelopeSamples (juce::jmax (1, envelope)),
      rearmSamples (juce::jmax (1, rearm)), distanceSamples (juce::jmax (1, distance)), cap (maximumCandidates),
      detectSquared ((double) detectLevel * detectLevel), releaseSquared ((double) releaseLevel * releaseLevel),
      ring ((size_t) juce::jmax (1, envelope), 0.0), lastCandidate (-(juce::int64) juce::jmax (1, distance))
{
}

// Slides a mean-square window over the channel peak and records a candidate when it reaches detect
// while armed. The ring, the sum and the quiet count carry over between calls, so blocks must
// follow each other without gaps.
bool OnsetCandidateScanner::process (const float* const* channels, int channelCount, int frames, juce::int64 firstFrame)
{
    if (capped)
        return false;
    for (int i = 0; i < frames; ++i)
    {
        float p = 0.0f;
        for (int c = 0; c < channelCount; ++c)
            p = juce::jmax (p, std::abs (channels[c][i]));
        const double squared = (double) p * p;
        // The ring slot holds the square from envelopeSamples frames ago, or 0 before the ring has
        // filled, so swapping it out keeps the sum current without adding up the whole window.
        runningSum += squared - ring[(size_t) ringIndex];
        ring[(size_t) ringIndex] = squared;
        if (++ringIndex == envelopeSamples)
            ringIndex = 0;
        // Until the ring is full the mean is taken over the frames seen so far, so a hit at the
        // very start is not diluted by empty slots. The sum is held at 0 or above because repeated
        // subtraction can leave a tiny negative remainder.
        seen = juce::jmin (seen + 1, envelopeSamples);
        const int g = seen;
        // The envelope e = sqrt (mean); it is compared in the squared domain.
        const double meanSquare = juce::jmax (runningSum, 0.0) / juce::jmax (g, 1);

        if (meanSquare < releaseSquared)
            quiet = juce::jmin (quiet + 1, rearmSamples);
        else
            quiet = 0;

        const juce::int64 u = firstFrame + i;
        // After a candidate nothing can trigger until rearmSamples frames in a row fall below
        // release; one louder frame restarts the count. Once re-armed, the scanner stays armed
        // through later loud frames until the next candidate.
        if (! armed && quiet < rearmSamples)
            continue;
        if (u - lastCandidate >= distanceSamples && meanSquare >= detectSquared)
        {
            // Stores the start of the envelope window instead of the frame that crossed the level:
            // with 240 frames seen, a crossing at 1000 gives 761. The distance rule still counts
            // from the crossing itself, which lastCandidate keeps.
            candidates.push_back (juce::jmax ((juce::int64) 0, u - (g - 1)));
            lastCandidate = u;
            quiet = 0;
            armed = false;
            // Reaching the cap exactly already counts as capped, and further calls return at once.
            if ((int) candidates.size() >= cap)
            {
                capped = true;
                return false;
            }
        }
        else
        {
            armed = true;
        }
    }
    return true;
}

float attackQuietLevel (float rmsFloor, float detect) noexcept
{
    // Uses 6 dB above the RMS floor, but at least -96 dB and at most half of detect. The upper
    // bound keeps a frame that reaches detect from also counting as quiet.
    return juce::jmin (juce::jmax (rmsFloor * 1.9952624f, 1.5848926e-5f), 0.5f * detect);
}

juce::int64 refineAttackInWindow (const juce::AudioBuffer<float>& window, int frames, juce::int64 windowStart,
                                  int candidateOffset, float detect, float quiet, int quietRunSamples)
{
    frames = juce::jmin (frames, window.getNumSamples());
    if (frames <= 0)
        return -1;
    const int channels = window.getNumChannels();
    const auto magnitude = [&] (int index) {
        float m = 0.0f;
        for (int c = 0; c < channels; ++c)
            m = juce::jmax (m, std::abs (window.getSample (c, index)));
        return m;
    };

    // Searches forward for the first frame whose channel peak reaches detect. The scanner places
    // candidates at the start of its envelope, so the loud frame lies at or after the offset.
    int found = -1;
    for (int i = juce::jlimit (0, frames - 1, candidateOffset); i < frames && found < 0; ++i)
        if (magnitude (i) >= detect)
            found = i;
    if (found < 0)
        return -1;

    // Walks back from that frame until quietRunSamples quiet frames stand in a row, then returns
    // the first frame after them. If 479, 478 and 477 are quiet and the run is 3, i is 477 and the
    // attack is 480. Without such a run, the frame that reached detect is the answer.
    int run = 0;
    for (int i = found - 1; i >= 0; --i)
    {
        if (magnitude (i) < quiet)
        {
            if (++run >= quietRunSamples)
                return windowStart + i + run;
        }
        else
        {
            run = 0;
        }
    }
    return windowStart + found;
}

juce::String hitLimitError (int refinedHits, bool candidateScanCapped)
{
    if (candidateScanCapped || refinedHits > maxImportedHits)
        return "Detected more than " + juce::String (maxImportedHits) + " hits; reduce the source or import a selected range";
    return {};
}

AttackMeasures measureAttack (const juce::AudioBuffer<float>& slice, int sliceFrames, int onset, double sampleRate,
                              float rmsFloor)
{
    AttackMeasures m;
    const int channels = juce::jmax (1, slice.getNumChannels());
    sliceFrames = juce::jmin (sliceFrames, slice.getNumSamples());
    onset = juce::jlimit (0, juce::jmax (0, sliceFrames), onset);
    // The ends are cut to the slice, and the averages below divide by the frames really present,
    // so a hit near the end is not measured as softer. An onset at the slice's end leaves nothing
    // to read and gives level 0.
    const int end = juce::jmin (sliceFrames, onset + windowSamples (80.0, sampleRate));
    const int end10 = juce::jmin (end, onset + windowSamples (10.0, sampleRate));
    const int end50 = juce::jmin (end, onset + windowSamples (50.0, sampleRate));

    double sum10 = 0.0, sum50 = 0.0;
    for (int c = 0; c < slice.getNumChannels(); ++c)
    {
        const float* data = slice.getReadPointer (c);
        for (int i = onset; i < end; ++i)
        {
            const float a = std::abs (data[i]);
            m.peak80 = juce::jmax (m.peak80, a);
            const double sq = (double) data[i] * data[i];
            if (i < end10)
                sum10 += sq;
            if (i < end50)
                sum50 += sq;
            // Sums only what rises above the noise floor. It is a total and not a mean, so a hit
            // that sustains gathers more mass than a short click with the same peak.
            m.mass += juce::jmax (a - rmsFloor, 0.0f);
        }
    }
    const int n10 = (end10 - onset) * slice.getNumChannels();
    const int n50 = (end50 - onset) * slice.getNumChannels();
    m.rms10 = juce::jmax (1.0e-9f, n10 > 0 ? (float) std::sqrt (sum10 / n10) : 0.0f);
    m.rms50 = juce::jmax (1.0e-9f, n50 > 0 ? (float) std::sqrt (sum50 / n50) : 0.0f);

    // The weights add up to 1, so the blend stays on the dB scale of its inputs. Peak 0.5, rms10
    // 0.2 and rms50 0.1 give -3.31 - 4.19 - 3.00 = -10.5 dB, a level of about 0.298.
    const double blend = 0.55 * juce::jmax (20.0 * std::log10 (juce::jmax ((double) m.peak80, 1.0e-9)), -100.0)
                         + 0.30 * juce::jmax (20.0 * std::log10 ((double) m.rms10), -100.0)
                         + 0.15 * juce::jmax (20.0 * std::log10 ((double) m.rms50), -100.0);
    m.level = blend <= -100.0 ? 0.0f : (float) std::pow (10.0, blend / 20.0);
    m.attackMassDb = (float) juce::jmax (20.0 * std::log10 (juce::jmax (m.mass / channels, 1.0e-9)), -100.0);
    return m;
}

int automaticRetriggerMsFor (juce::int64 longestTrimSamples, double sampleRate) noexcept
{
    // The tiny subtraction stops a rounding error from pushing a whole number of milliseconds up
    // by one: 4410 samples at 44100 Hz stay 100, while 4411 become 101.
    const double ms = std::ceil ((double) longestTrimSamples * 1000.0 / juce::jmax (1.0, sampleRate) - 1.0e-9);
    return (int) juce::jlimit (20.0, 500.0, ms);
}

void limitToKeptMagnitude (float* const* channels, int channelCount, int frames) noexcept
{
    for (int c = 0; c < channelCount; ++c)
        if (auto* samples = channels[c])
            for (int i = 0; i < frames; ++i)
                if (std::abs (samples[i]) > largestKeptMagnitude)
                    samples[i] = std::copysign (largestKeptMagnitude, samples[i]);
}

juce::String overFullScaleNotice (const juce::StringArray& fileNames, const std::vector<float>& peaks)
{
    juce::StringArray clauses;
    const float limit = largestKeptMagnitude;
    for (int i = 0; i < fileNames.size() && i < (int) peaks.size(); ++i)
    {
        const float peak = peaks[(size_t) i];
        // Written as a negated comparison so that a NaN peak is skipped too.
        if (! (peak >= farAboveFullScale))
            continue;
        // Capping the peak first keeps the printed figure finite, at 120.4 dB, even for an
        // infinite peak.
        const auto db = juce::String ((double) gainToDbFloor100 (juce::jmin (peak, limit)), 1);
        clauses.add (peak >= limit ? fileNames[i] + " peaks beyond " + db + " dB over full scale, read as that limit"
                                   : fileNames[i] + " peaks " + db + " dB over full scale");
    }
    return clauses.joinIntoString ("; ");
}

juce::String overFullScaleBuildText (const juce::String& notice)
{
    return notice + ". The samples keep these overs: the matrix shows them at its highest level. Lower the slot's gain, or import "
           + "without the stem.";
}

juce::String rebuildNoticeText (const RebuildNotes& notes)
{
    juce::StringArray lines;
    if (notes.overFullScale.isNotEmpty())
        lines.add (overFullScaleBuildText (notes.overFullScale));
    if (notes.dynamicsReset)
        lines.add (juce::String (dynamicsResetNote) + ". The reloaded stems gave other hits than the library held: set up Dynamics again.");
    return lines.joinIntoString ("\n\n");
}

juce::String confidenceLabel (float confidence)
{
    // NaN fails both comparisons and so reads as LOW.
    if (confidence >= 0.7f)
        return "HIGH";
    if (confidence >= 0.45f)
        return "MEDIUM";
    return "LOW";
}

float gainToDbFloor100 (float gain) noexcept
{
    if (gain <= 0.0f)
        return -100.0f;
    return juce::jmax (-100.0f, 20.0f * std::log10 (gain));
}

//==============================================================================
LeadOverviewBuilder::LeadOverviewBuilder (juce::int64 lengthSamples, double sampleRate) : length (juce::jmax ((juce::int64) 1, lengthSamples))
{
    const double duration = (double) lengthSamples / juce::jmax (1.0, sampleRate);
    // Aims for 2000 buckets per second within fixed bounds: 10 s gives 20000, while 0.5 s would
    // give 1000 and is raised to 1024. A very short stem can have more buckets than frames.
    const double buckets = juce::jlimit (1024.0, 1048576.0, std::ceil (duration * 2000.0));
    // Starting with the minimum above the maximum marks a bucket as empty; finish tests for
    // exactly that.
    minimum.assign ((size_t) buckets, std::numeric_limits<float>::max());
    maximum.assign ((size_t) buckets, -std::numeric_limits<float>::max());
}

void LeadOverviewBuilder::seek (juce::int64 frame) noexcept
{
    const auto buckets = (juce::int64) minimum.size();
    nextFrame = frame;
    // The limit puts frames past the declared length into the last bucket. The end is a division
    // rounded up: for a length of 10 and 4 buckets, bucket 0 ends at 3, and frame 3 is indeed the
    // first where 3 * 4 / 10 gives 1.
    bucket = juce::jlimit ((juce::int64) 0, buckets - 1, frame * buckets / length);
    // First frame j with floor (j x buckets / length) > bucket.
    bucketEnd = ((bucket + 1) * length + buckets - 1) / buckets;
}

void LeadOverviewBuilder::add (const float* const* channels, int channelCount, int frames, juce::int64 firstFrame)
{
    const auto buckets = (juce::int64) minimum.size();
    // Frame 0 needs the seek even though nextFrame starts at 0, because bucketEnd is still 0 then
    // and the loop below would step past bucket 0.
    if (firstFrame != nextFrame || firstFrame == 0)
        seek (firstFrame);
    const float scale = 1.0f / (float) juce::jmax (1, channelCount);
    for (int i = 0; i < frames; ++i)
    {
        float sum = 0.0f;
        for (int c = 0; c < channelCount; ++c)
            sum += channels[c][i];
        const float v = sum * scale;
        // A loop rather than a single step, since one frame can pass several buckets when there
        // are more buckets than frames.
        while (firstFrame + i >= bucketEnd && bucket < buckets - 1)
        {
            ++bucket;
            bucketEnd = ((bucket + 1) * length + buckets - 1) / buckets;
        }
        const auto b = (size_t) bucket;
        minimum[b] = juce::jmin (minimum[b], v);
        maximum[b] = juce::jmax (maximum[b], v);
        largest = juce::jmax (largest, std::abs (v));
    }
    nextFrame = firstFrame + frames;
}

void LeadOverviewBuilder::finish (std::vector<float>& minimumOut, std::vector<float>& maximumOut)
{
    // Scales so that the largest channel average becomes 1; a lead at or below 1e-9 is left
    // unscaled instead of being blown up.
    const float factor = largest > 1.0e-9f ? 1.0f / largest : 1.0f;
    for (size_t b = 0; b < minimum.size(); ++b)
    {
        const bool received = minimum[b] <= maximum[b];
        const float lo = minimum[b] * factor;
        const float hi = maximum[b] * factor;
        if (! received || ! std::isfinite (lo) || ! std::isfinite (hi))
        {
            minimum[b] = 0.0f;
            maximum[b] = 0.0f;
        }
        else
        {
            minimum[b] = lo;
            maximum[b] = hi;
        }
    }
    // Moves both lists out, so finish is the last call and the bucket count has to be read before
    // it.
    minimumOut = std::move (minimum);
    maximumOut = std::move (maximum);
}
} // namespace zorvi::stemImport
