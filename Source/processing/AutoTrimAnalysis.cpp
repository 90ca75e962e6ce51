// The Auto Trim onset detector: a moving-mean power envelope of the lead slot, a noise estimate
// from the pre-roll, and a walk back from the peak to the quiet stretch the attack rises from.

#include "processing/AutoTrimAnalysis.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zorvi::autoTrim
{
// Finds the sample where a hit begins in a raw capture, or gives the reason no onset can be named.
// analyse places a search window around the anchor with a noise region directly before it, builds
// the envelope up to the window's end, and measures noise, peak and attack from that one array.
// The stages run in a fixed order and the first failing check sets the reason reported. Window
// lengths come from durationSamples, so they scale with the sample rate.
const char* const insufficientPreRoll = "Insufficient pre-roll";
const char* const nonFiniteAudio = "Non-finite audio";
const char* const insufficientContrast = "Insufficient signal/noise contrast";
const char* const attackBeyondWindow = "Attack extends beyond search window";
const char* const noIsolatedAttack = "No isolated fast attack";
const char* const multipleCandidates = "Multiple attack candidates";
const char* const onsetProposed = "Onset proposed";

int durationSamples (double milliseconds, double sampleRate) noexcept
{
    const double samples = std::round (milliseconds * sampleRate / 1000.0);
    return samples < 2.0 ? 1 : (int) samples;
}

OnsetProposal analyse (const float* const* channels, int channelCount, int frames, double sampleRate, int anchor)
{
    const auto reject = [] (const char* reason) { return OnsetProposal { -1, reason }; };

    if (channels == nullptr || anchor >= frames || anchor < 0 || ! std::isfinite (sampleRate) || sampleRate > 768000.0
        || sampleRate < 8000.0)
        return reject (insufficientPreRoll);

    const int W = durationSamples (0.25, sampleRate);
    const int pre = durationSamples (30.0, sampleRate);
    const int post = durationSamples (40.0, sampleRate);
    const int noiseSpan = durationSamples (20.0, sampleRate);
    const int noiseMinimum = durationSamples (5.0, sampleRate);
    const int searchMinimum = durationSamples (10.0, sampleRate);
    const int Q = durationSamples (1.0, sampleRate);
    const int G = durationSamples (2.0, sampleRate);
    const int L = durationSamples (0.5, sampleRate);

    const int searchStart = std::max (W, anchor - pre);
    const int searchEnd = (int) std::min ((juce::int64) anchor + post, (juce::int64) frames);
    const int noiseStart = std::max (W, searchStart - noiseSpan);
    // The noise region ends where the search begins, so the anchor needs 30 + 5 + 0.25 ms before
    // it: at 48 kHz, 1440 + 240 + 12 = 1692 samples.
    if (searchStart - noiseStart < noiseMinimum)
        return reject (insufficientPreRoll);
    if (searchEnd - searchStart < searchMinimum)
        return reject (insufficientPreRoll);

    // Envelope from the start of the capture: the moving mean of the loudest channel's power.
    std::vector<double> env ((size_t) searchEnd);
    std::vector<double> ring ((size_t) W, 0.0);
    double sum = 0.0;
    for (int i = 0; i < searchEnd; ++i)
    {
        double power = 0.0;
        for (int c = 0; c < channelCount; ++c)
        {
            const double x = channels[c][i];
            if (! std::isfinite (x))
                return reject (nonFiniteAudio);
            power = std::max (power, x * x);
        }
        // The slot still holds the power from W samples ago, so the sum stays a W-sample total
        // without re-adding. The first entries average in zeros, which is why both regions start
        // at W or later.
        auto& slot = ring[(size_t) (i % W)];
        sum = sum + power - slot;
        slot = power;
        const double mean = sum / W;
        env[(size_t) i] = mean < 0.0 ? 0.0 : mean;
    }

    // Noise: the 70th percentile of the envelope over the noise region.
    std::vector<double> noiseRegion (env.begin() + noiseStart, env.begin() + searchStart);
    // For 960 samples this is index 672. Bursts filling less than 30% of the region barely move
    // the estimate.
    const auto rank = noiseRegion.begin() + (std::ptrdiff_t) (7 * noiseRegion.size() / 10);
    std::nth_element (noiseRegion.begin(), rank, noiseRegion.end());
    const double noise = std::max (*rank, 1.0e-18);

    int peakIndex = searchStart;
    for (int i = searchStart + 1; i < searchEnd; ++i)
        if (env[(size_t) i] > env[(size_t) peakIndex])
            peakIndex = i;
    const double peak = env[(size_t) peakIndex];
    if (peak < 1.0e-16 || peak < 100.0 * noise)
        return reject (insufficientContrast);
    if (peakIndex >= searchEnd - W)
        return reject (attackBeyondWindow);

    // Walk back from the peak to the first run of Q quiet samples.
    const double threshold = std::max (1.0e-4 * peak, 16.0 * noise);
    int run = 0;
    int quietStart = -1;
    for (int k = peakIndex; k >= searchStart + 1; --k)
    {
        run = env[(size_t) k] < threshold ? run + 1 : 0;
        if (run == Q)
        {
            quietStart = k;
            break;
        }
    }
    if (quietStart < 0 || peakIndex - quietStart > pre)
        return reject (noIsolatedAttack);
    // The walk stops at the earliest sample of the run, so this is the first sample that is no
    // longer quiet: quietStart 4853 with Q = 48 gives 4901.
    const int attack = quietStart + Q;

    for (int j = searchStart; j < attack - G; ++j)
        if (env[(size_t) j] > 0.25 * peak)
            return reject (multipleCandidates);

    run = 0;
    bool separated = false;
    for (int k = peakIndex + 1; k < searchEnd; ++k)
    {
        // Counts samples since the last loud one. Only 2 ms of unbroken quiet separates hits, so a
        // swell within the decay is not taken for a second one.
        ++run;
        const bool quiet = env[(size_t) k] < threshold;
        if (quiet && run >= G)
            separated = true;
        if (! quiet)
            run = 0;
        if (env[(size_t) k] > 0.25 * peak && separated)
            return reject (multipleCandidates);
    }

    // The envelope looks back over W samples, so the sound may start before it crosses the
    // threshold; L adds 0.5 ms of margin. At 48 kHz, 4901 - 12 - 24 = 4865.
    return { std::max (0, attack - W - L), onsetProposed };
}
} // namespace zorvi::autoTrim
