#pragma once

#include <JuceHeader.h>

#include <vector>

namespace zorvi::audio
{
/** The program's one resampler: a band-limited windowed-sinc interpolator (Blackman window, 32 zero
    crossings of the sinc on each side, 1025 precomputed fractional phases with linear interpolation
    between neighbouring phases, cutoff at 0.95 of the lower of the two Nyquist frequencies).

    Returns a new buffer with the source's channel count and round (samples x target / source)
    samples, at least 1. The result is empty (0 channels, 0 samples) when the source has no channels
    or no samples, when either rate is not finite or lies outside 8000..768000 Hz, or when the
    length would not fit an int. Rates less than 0.5 Hz apart give an exact copy.

    Thread-safe, and the result depends on the arguments alone: nothing is shared between threads;
    each thread keeps the phase table of its last cutoff and the kernels laid out for its last pair
    of rates while they are small, for its next call.
    Allocates (the table and the result), so never call it on the audio thread; allocation failure
    throws std::bad_alloc and returns nothing partial. */
juce::AudioBuffer<float> convertSampleRate (const juce::AudioBuffer<float>& source, double sourceRate, double targetRate);

/** Converts the preview's pair of buffers together: a 2-channel stereo buffer and a 1-channel level
    buffer of the same length. Rates less than 0.5 Hz apart change nothing and succeed. On success
    both buffers are replaced by their converted versions; on failure (the conversion is empty) both
    stay as they were and the result is false. A buffer marked clear contributes silence.
    Message thread or a background job; allocates. */
bool convertPreviewRate (juce::AudioBuffer<float>& stereo, juce::AudioBuffer<float>& level, double sourceRate, double targetRate);

namespace detail
{
/** The instruction sets the converter's inner loop is written for. convertSampleRate takes the
    one that measured fastest for the channel count and rates among those the processor runs;
    every one gives the same result within rounding. */
enum class ConverterPath
{
    avx512,
    avx2,
    portable
};

/** The paths this processor can run, widest first; the portable loop is always last. */
std::vector<ConverterPath> getAvailableConverterPaths();

/** convertSampleRate on a chosen path, so that each path can be checked on its own. */
juce::AudioBuffer<float> convertSampleRateUsing (ConverterPath path, const juce::AudioBuffer<float>& source, double sourceRate, double targetRate);
} // namespace detail
} // namespace zorvi::audio
