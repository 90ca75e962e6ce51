// The windowed-sinc sample-rate converter used by the preview and the export.
//
// The arithmetic follows one plain definition: per output sample, a kernel interpolated (in single
// precision) between two neighbouring rows of the phase table, products formed in single precision
// and summed in double precision. The fast path below computes that kernel once per output sample
// and shares it between all channels, and sums the products in several double-precision lanes at
// once; only the order of the double additions differs from the plain definition, which the tests
// keep as a reference.

#include "engine/SampleRateConverter.h"

#include <cmath>
#include <vector>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
 #include <immintrin.h>
 #define ZQ_RESAMPLER_HAS_X86_SIMD 1
#else
 #define ZQ_RESAMPLER_HAS_X86_SIMD 0
#endif

namespace zorvi::audio
{
namespace
{
constexpr int phaseSteps = 1024; // the table holds phaseSteps + 1 rows, 0..1024
constexpr double zeroCrossingsPerSide = 32.0;
constexpr double lowestRateHz = 8000.0;
constexpr double highestRateHz = 768000.0;

bool isUsableRate (double rateHz) noexcept
{
    return std::isfinite (rateHz) && rateHz >= lowestRateHz && rateHz <= highestRateHz;
}

struct PhaseTable
{
    int halfLength = 0;
    int taps = 0;
    std::vector<float> rows; // (phaseSteps + 1) rows of `taps` floats

    const float* row (int phase) const noexcept { return rows.data() + (size_t) phase * (size_t) taps; }
};

/** Rows of Blackman-windowed sinc taps, one per fractional position p / 1024, each normalised to
    sum to 1 so that every position has unity gain. cutoff is a fraction of the source's Nyquist. */
PhaseTable buildPhaseTable (double cutoff)
{
    constexpr double pi = juce::MathConstants<double>::pi;

    PhaseTable table;
    table.halfLength = (int) std::ceil (zeroCrossingsPerSide / cutoff);
    table.taps = 2 * table.halfLength + 1;
    table.rows.resize ((size_t) (phaseSteps + 1) * (size_t) table.taps);

    const double h = (double) table.halfLength;
    std::vector<double> taps ((size_t) table.taps);
    for (int p = 0; p <= phaseSteps; ++p)
    {
        double sum = 0.0;
        for (int j = 0; j < table.taps; ++j)
        {
            const double x = (double) j - h - (double) p / (double) phaseSteps;
            const double window = std::abs (x) < h ? 0.42 + 0.5 * std::cos (pi * x / h) + 0.08 * std::cos (2.0 * pi * x / h) : 0.0;
            const double y = pi * x * cutoff;
            const double sinc = std::abs (y) < 1e-12 ? 1.0 : std::sin (y) / y;
            taps[(size_t) j] = window * sinc * cutoff;
            sum += taps[(size_t) j];
        }
        float* out = table.rows.data() + (size_t) p * (size_t) table.taps;
        for (int j = 0; j < table.taps; ++j)
            out[j] = (float) (taps[(size_t) j] / sum);
    }
    return table;
}

void interpolateKernel (const float* row0, const float* row1, float mu, float* kernel, int taps) noexcept
{
    for (int j = 0; j < taps; ++j)
        kernel[j] = row0[j] + (row1[j] - row0[j]) * mu;
}

/** One output frame whose taps all lie inside the source: for every channel, the sum of
    source x kernel over the taps, each product in single precision, summed in double. */
using FullFrameFunction = void (*) (const float* const* inputs, float* const* outputs, int numChannels,
                                    long long firstTap, int outputIndex, const float* kernel, int taps);

[[maybe_unused]] void convertFullFrameScalar (const float* const* inputs, float* const* outputs, int numChannels,
                             long long firstTap, int outputIndex, const float* kernel, int taps)
{
    for (int c = 0; c < numChannels; ++c)
    {
        const float* in = inputs[c] + firstTap;
        double lane0 = 0.0, lane1 = 0.0, lane2 = 0.0, lane3 = 0.0;
        int j = 0;
        for (; j + 4 <= taps; j += 4)
        {
            lane0 += (double) (in[j] * kernel[j]);
            lane1 += (double) (in[j + 1] * kernel[j + 1]);
            lane2 += (double) (in[j + 2] * kernel[j + 2]);
            lane3 += (double) (in[j + 3] * kernel[j + 3]);
        }
        double sum = (lane0 + lane1) + (lane2 + lane3);
        for (; j < taps; ++j)
            sum += (double) (in[j] * kernel[j]);
        outputs[c][outputIndex] = (float) sum;
    }
}

#if ZQ_RESAMPLER_HAS_X86_SIMD
__attribute__ ((target ("avx"))) void convertFullFrameAvx (const float* const* inputs, float* const* outputs, int numChannels,
                                                            long long firstTap, int outputIndex, const float* kernel, int taps)
{
    for (int c = 0; c < numChannels; ++c)
    {
        const float* in = inputs[c] + firstTap;
        __m256d lane0 = _mm256_setzero_pd(), lane1 = _mm256_setzero_pd();
        __m256d lane2 = _mm256_setzero_pd(), lane3 = _mm256_setzero_pd();
        int j = 0;
        for (; j + 16 <= taps; j += 16)
        {
            const __m256 products0 = _mm256_mul_ps (_mm256_loadu_ps (in + j), _mm256_loadu_ps (kernel + j));
            const __m256 products1 = _mm256_mul_ps (_mm256_loadu_ps (in + j + 8), _mm256_loadu_ps (kernel + j + 8));
            lane0 = _mm256_add_pd (lane0, _mm256_cvtps_pd (_mm256_castps256_ps128 (products0)));
            lane1 = _mm256_add_pd (lane1, _mm256_cvtps_pd (_mm256_extractf128_ps (products0, 1)));
            lane2 = _mm256_add_pd (lane2, _mm256_cvtps_pd (_mm256_castps256_ps128 (products1)));
            lane3 = _mm256_add_pd (lane3, _mm256_cvtps_pd (_mm256_extractf128_ps (products1, 1)));
        }
        for (; j + 8 <= taps; j += 8)
        {
            const __m256 products = _mm256_mul_ps (_mm256_loadu_ps (in + j), _mm256_loadu_ps (kernel + j));
            lane0 = _mm256_add_pd (lane0, _mm256_cvtps_pd (_mm256_castps256_ps128 (products)));
            lane1 = _mm256_add_pd (lane1, _mm256_cvtps_pd (_mm256_extractf128_ps (products, 1)));
        }
        const __m256d lanes = _mm256_add_pd (_mm256_add_pd (lane0, lane1), _mm256_add_pd (lane2, lane3));
        const __m128d pair = _mm_add_pd (_mm256_castpd256_pd128 (lanes), _mm256_extractf128_pd (lanes, 1));
        double sum = _mm_cvtsd_f64 (pair) + _mm_cvtsd_f64 (_mm_unpackhi_pd (pair, pair));
        for (; j < taps; ++j)
            sum += (double) (in[j] * kernel[j]);
        outputs[c][outputIndex] = (float) sum;
    }
}

void convertFullFrameSse2 (const float* const* inputs, float* const* outputs, int numChannels,
                           long long firstTap, int outputIndex, const float* kernel, int taps)
{
    for (int c = 0; c < numChannels; ++c)
    {
        const float* in = inputs[c] + firstTap;
        __m128d lane0 = _mm_setzero_pd(), lane1 = _mm_setzero_pd(), lane2 = _mm_setzero_pd(), lane3 = _mm_setzero_pd();
        int j = 0;
        for (; j + 8 <= taps; j += 8)
        {
            const __m128 products0 = _mm_mul_ps (_mm_loadu_ps (in + j), _mm_loadu_ps (kernel + j));
            const __m128 products1 = _mm_mul_ps (_mm_loadu_ps (in + j + 4), _mm_loadu_ps (kernel + j + 4));
            lane0 = _mm_add_pd (lane0, _mm_cvtps_pd (products0));
            lane1 = _mm_add_pd (lane1, _mm_cvtps_pd (_mm_movehl_ps (products0, products0)));
            lane2 = _mm_add_pd (lane2, _mm_cvtps_pd (products1));
            lane3 = _mm_add_pd (lane3, _mm_cvtps_pd (_mm_movehl_ps (products1, products1)));
        }
        const __m128d pair = _mm_add_pd (_mm_add_pd (lane0, lane1), _mm_add_pd (lane2, lane3));
        double sum = _mm_cvtsd_f64 (pair) + _mm_cvtsd_f64 (_mm_unpackhi_pd (pair, pair));
        for (; j < taps; ++j)
            sum += (double) (in[j] * kernel[j]);
        outputs[c][outputIndex] = (float) sum;
    }
}
#endif

FullFrameFunction chooseFullFrameFunction() noexcept
{
   #if ZQ_RESAMPLER_HAS_X86_SIMD
    if (__builtin_cpu_supports ("avx"))
        return convertFullFrameAvx;
    return convertFullFrameSse2;
   #else
    return convertFullFrameScalar;
   #endif
}
} // namespace

juce::AudioBuffer<float> convertSampleRate (const juce::AudioBuffer<float>& source, double sourceRate, double targetRate)
{
    const int numChannels = source.getNumChannels();
    const int length = source.getNumSamples();
    if (numChannels <= 0 || length <= 0 || ! isUsableRate (sourceRate) || ! isUsableRate (targetRate))
        return {};

    if (std::abs (sourceRate - targetRate) < 0.5)
        return juce::AudioBuffer<float> (source);

    const double roundedLength = std::round ((double) length * targetRate / sourceRate);
    if (roundedLength > 2147483647.0)
        return {};
    const int outputLength = juce::jmax (1, (int) roundedLength);

    const double cutoff = 0.95 * juce::jmin (targetRate / sourceRate, 1.0);
    const PhaseTable table = buildPhaseTable (cutoff);
    const int halfLength = table.halfLength;
    const int taps = table.taps;

    juce::AudioBuffer<float> result (numChannels, outputLength);
    std::vector<float*> outputs ((size_t) numChannels);
    for (int c = 0; c < numChannels; ++c)
        outputs[(size_t) c] = result.getWritePointer (c);

    if (source.hasBeenCleared())
    {
        for (auto* out : outputs)
            juce::FloatVectorOperations::clear (out, outputLength);
        return result;
    }

    std::vector<const float*> inputs ((size_t) numChannels);
    for (int c = 0; c < numChannels; ++c)
        inputs[(size_t) c] = source.getReadPointer (c);

    const FullFrameFunction convertFullFrame = chooseFullFrameFunction();
    std::vector<float> kernel ((size_t) taps);

    for (int k = 0; k < outputLength; ++k)
    {
        const double position = (double) k * sourceRate / targetRate;
        const auto whole = (long long) position;
        const double fraction = (position - (double) whole) * (double) phaseSteps;
        const int phase = juce::jmin ((int) fraction, phaseSteps - 1);
        const float mu = (float) (fraction - (double) phase);
        interpolateKernel (table.row (phase), table.row (phase + 1), mu, kernel.data(), taps);

        const long long firstTap = whole - halfLength;
        if (firstTap >= 0 && firstTap + taps <= length)
        {
            convertFullFrame (inputs.data(), outputs.data(), numChannels, firstTap, k, kernel.data(), taps);
            continue;
        }

        // Near the ends only the taps inside the source take part.
        const int firstJ = (int) juce::jmax (0LL, (long long) halfLength - whole);
        const int endJ = (int) juce::jlimit (0LL, (long long) taps, (long long) halfLength - whole + length);
        for (int c = 0; c < numChannels; ++c)
        {
            double sum = 0.0;
            for (int j = firstJ; j < endJ; ++j)
                sum += (double) (inputs[(size_t) c][firstTap + j] * kernel[(size_t) j]);
            outputs[(size_t) c][k] = (float) sum;
        }
    }
    return result;
}

bool convertPreviewRate (juce::AudioBuffer<float>& stereo, juce::AudioBuffer<float>& level, double sourceRate, double targetRate)
{
    if (std::abs (sourceRate - targetRate) < 0.5)
        return true;

    const int length = stereo.getNumSamples();
    juce::AudioBuffer<float> joined (3, length);
    joined.clear();
    for (int c = 0; c < juce::jmin (2, stereo.getNumChannels()); ++c)
        joined.copyFrom (c, 0, stereo, c, 0, length);
    if (level.getNumChannels() > 0)
        joined.copyFrom (2, 0, level, 0, 0, juce::jmin (length, level.getNumSamples()));

    auto converted = convertSampleRate (joined, sourceRate, targetRate);
    const int convertedLength = converted.getNumSamples();
    if (converted.getNumChannels() == 0 || convertedLength == 0)
        return false;

    if (stereo.getNumChannels() != 2 || stereo.getNumSamples() != convertedLength)
        stereo.setSize (2, convertedLength);
    if (level.getNumChannels() != 1 || level.getNumSamples() != convertedLength)
        level.setSize (1, convertedLength);
    stereo.copyFrom (0, 0, converted, 0, 0, convertedLength);
    stereo.copyFrom (1, 0, converted, 1, 0, convertedLength);
    level.copyFrom (0, 0, converted, 2, 0, convertedLength);
    return true;
}
} // namespace zorvi::audio
