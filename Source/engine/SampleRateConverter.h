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

    Thread-safe, and the result depends on the arguments alone. The process keeps the phase tables
    of the last few cutoffs and the kernels laid out for the last few pairs of rates while they are
    small, shared by every thread, for the next call on any thread: a table is built once per
    process, not once per thread (an export's workers are new threads). A kept table never changes
    once built; a thread takes a short lock to find or offer one, and the lock that builds a row of
    a phase table is held for that row alone.
    Allocates (the table and the result) and takes those locks, so never call it on the audio
    thread; allocation failure throws std::bad_alloc and returns nothing partial. */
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

/** Lets go of the tables the process keeps (see convertSampleRate), so that a benchmark can time a
    conversion that builds its own, as the first at a pair of rates since the program started does.
    Tables in use stay with the conversions using them. Any thread but the audio thread. */
void forgetKeptTables();
} // namespace detail
} // namespace zorvi::audio
