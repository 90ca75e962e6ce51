// The windowed-sinc sample-rate converter used by the preview and the export.
//
// The plain definition, which the tests keep as a reference: per output sample, a kernel
// interpolated in single precision between two neighbouring rows of the phase table, products of
// source and kernel formed in single precision and summed in double precision. The fast path
// below differs from it only in rounding, by far less than 1e-6 at full scale:
// - the kernel of an output sample is the same single-precision kernel, but when the two rates are
//   whole numbers with a ratio of small terms (44100 -> 48000 Hz is 147 : 160) the output samples
//   cycle through a few fractional positions, so each position's kernel is interpolated once and
//   only the table rows those kernels use are built;
// - source and kernel are widened to double before they are multiplied; the product of two
//   floats is exact in double, so each product carries no rounding at all where the definition
//   rounds it to single precision (at most 2^-24 of its size);
// - the channels of a frame sit side by side in double-precision vector lanes (AVX-512, or AVX2
//   with FMA, when the processor has them; SSE2 otherwise), and each sum is split into partial
//   sums over interleaved taps, which changes only the order of the additions.

#include "engine/SampleRateConverter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

#if defined(__GNUC__) && defined(__x86_64__)
 #define ZQ_RESAMPLER_HAS_X86_SIMD 1
#else
 #define ZQ_RESAMPLER_HAS_X86_SIMD 0
#endif

// Two-vector shuffles with constant lane indices, as each compiler spells them.
#if defined(__clang__)
 #define ZQ_SHUFFLE8(a, b, ...) __builtin_shufflevector (a, b, __VA_ARGS__)
#else
 #define ZQ_SHUFFLE8(a, b, ...) __builtin_shuffle (a, b, (Index8) { __VA_ARGS__ })
#endif

namespace zorvi::audio
{
namespace
{
constexpr int phaseSteps = 1024; // the table holds phaseSteps + 1 rows, 0..1024
constexpr double zeroCrossingsPerSide = 32.0;
constexpr double lowestRateHz = 8000.0;
constexpr double highestRateHz = 768000.0;
/** Kernels of the cycling positions are kept while they take at most this much memory. */
constexpr double positionKernelBudgetBytes = 8.0 * 1024.0 * 1024.0;
/** Source frames widened to double at a time (at least four kernels' worth, at most the source). */
constexpr int stagedFramesAtLeast = 4096;

bool isUsableRate (double rateHz) noexcept
{
    return std::isfinite (rateHz) && rateHz >= lowestRateHz && rateHz <= highestRateHz;
}

/** The Blackman-windowed sinc taps at the fractional position p / 1024, each row normalised to
    sum to 1 (unity gain at every position) and stored as float. cutoff is a fraction of the
    source's Nyquist. */
class PhaseRows
{
public:
    PhaseRows (double cutoffFraction, int halfLengthTaps)
        : cutoff (cutoffFraction), halfLength (halfLengthTaps), taps (2 * halfLengthTaps + 1),
          // Left uninitialised: a row is written whole before it is first read.
          rows (new float[(size_t) (phaseSteps + 1) * (size_t) taps]), built ((size_t) (phaseSteps + 1), false), scratch ((size_t) taps)
    {
    }

    /** Row p, built on first use. */
    const float* row (int p)
    {
        float* out = rows.get() + (size_t) p * (size_t) taps;
        if (built[(size_t) p])
            return out;

        constexpr double pi = juce::MathConstants<double>::pi;
        const double h = (double) halfLength;
        double sum = 0.0;
        for (int j = 0; j < taps; ++j)
        {
            const double x = (double) j - h - (double) p / (double) phaseSteps;
            const double window = std::abs (x) < h ? 0.42 + 0.5 * std::cos (pi * x / h) + 0.08 * std::cos (2.0 * pi * x / h) : 0.0;
            const double y = pi * x * cutoff;
            const double sinc = std::abs (y) < 1e-12 ? 1.0 : std::sin (y) / y;
            scratch[(size_t) j] = window * sinc * cutoff;
            sum += scratch[(size_t) j];
        }
        for (int j = 0; j < taps; ++j)
            out[j] = (float) (scratch[(size_t) j] / sum);
        built[(size_t) p] = true;
        return out;
    }

    /** The kernel at the fractional position `fraction` (0 <= fraction < 1), interpolated in single
        precision between its two neighbouring rows and widened to double. */
    void interpolate (double fraction, double* kernel)
    {
        const double f = fraction * (double) phaseSteps;
        const int q = juce::jlimit (0, phaseSteps - 1, (int) f);
        const float mu = (float) (f - (double) q);
        const float* row0 = row (q);
        if (mu == 0.0f)
        {
            // row0 + (row1 - row0) x 0 is row0 itself: the next row is not needed.
            for (int j = 0; j < taps; ++j)
                kernel[j] = (double) row0[j];
            return;
        }
        const float* row1 = row (q + 1);
        for (int j = 0; j < taps; ++j)
            kernel[j] = (double) (row0[j] + (row1[j] - row0[j]) * mu);
    }

private:
    double cutoff;
    int halfLength, taps;
    std::unique_ptr<float[]> rows;
    std::vector<bool> built;
    std::vector<double> scratch;
};

/** Where each output sample reads the source, and with which kernel. Output k sits at source
    position k x from / to; its taps start at the whole part minus the half length. */
class OutputPositions
{
public:
    OutputPositions (double from, double to, double cutoff, int halfLengthTaps)
        : sourceRate (from), targetRate (to), halfLength (halfLengthTaps), taps (2 * halfLengthTaps + 1),
          paddedTaps ((taps + 7) / 8 * 8), rows (cutoff, halfLengthTaps)
    {
        // Whole-number rates step through source positions by sourceStep / targetStep; the
        // fractional part cycles through targetStep values, each with its own kernel.
        if (std::floor (from) == from && std::floor (to) == to)
        {
            const auto a = (long long) from, b = (long long) to;
            const long long divisor = std::gcd (a, b);
            sourceStep = a / divisor;
            targetStep = b / divisor;
            cycling = targetStep <= phaseSteps
                      && (double) targetStep * (double) paddedTaps * sizeof (double) <= positionKernelBudgetBytes;
        }

        if (cycling)
        {
            kernels.assign ((size_t) targetStep * (size_t) paddedTaps, 0.0);
            for (long long m = 0; m < targetStep; ++m)
                rows.interpolate ((double) m / (double) targetStep, kernels.data() + (size_t) m * (size_t) paddedTaps);
        }
        else
        {
            kernels.assign (2 * (size_t) paddedTaps, 0.0);
        }
    }

    /** The first source index of output k's taps, and its kernel (paddedTaps doubles, zero past
        the last tap). The kernel of a position that does not cycle is interpolated into one of two
        places, by the parity of k: it lives until the call for output k + 2. */
    long long firstTap (long long k, const double*& kernel)
    {
        if (cycling)
        {
            const long long scaled = k * sourceStep;
            kernel = kernels.data() + (size_t) (scaled % targetStep) * (size_t) paddedTaps;
            return scaled / targetStep - halfLength;
        }

        const double position = (double) k * sourceRate / targetRate;
        const auto whole = (long long) position;
        double* place = kernels.data() + (size_t) (k & 1) * (size_t) paddedTaps;
        rows.interpolate (position - (double) whole, place);
        kernel = place;
        return whole - halfLength;
    }

    int getTaps() const noexcept { return taps; }

private:
    double sourceRate, targetRate;
    int halfLength, taps, paddedTaps;
    PhaseRows rows;
    bool cycling = false;
    long long sourceStep = 1, targetStep = 1;
    std::vector<double> kernels;
};

/** The channels of a frame in groups of this many double lanes; the last group is padded with
    silent channels. */
constexpr int laneGroup = 8;
/** Output frames whose sums are gathered before they are written out channel by channel. */
constexpr int outputBlock = 8;

// Vectors as the compiler's own vector extension: the same loops below become AVX-512, AVX2 or
// SSE2 code depending on the function they are inlined into. Rows of the staged source are
// 64-byte aligned, so every vector load of them is aligned.
using Vector8 = double __attribute__ ((vector_size (64), may_alias));
using Vector4 = double __attribute__ ((vector_size (32), may_alias));
using Vector2 = double __attribute__ ((vector_size (16), may_alias));
using FloatVector8 = float __attribute__ ((vector_size (32), may_alias));
using Index8 = long long __attribute__ ((vector_size (64)));

/** acc[v] += k x row[v] for the W vectors of a row. */
template <typename V, int W>
inline __attribute__ ((always_inline)) void multiplyAdd (V* acc, double k, const double* row)
{
    constexpr int lanes = (int) (sizeof (V) / sizeof (double));
    for (int v = 0; v < W; ++v)
        acc[v] += k * *reinterpret_cast<const V*> (row + lanes * v);
}

/** The sums of G lane groups for N output frames (1 or 2) that read overlapping rows of the staged
    source: the first output's taps start at `rows`, the second's `offset` rows later
    (0 <= offset < taps). Every row is loaded once for both outputs, and each kernel value is
    broadcast once for all groups. The sums go to sums[n x sumsStride + lane]. */
template <typename V, int G, int N>
inline __attribute__ ((always_inline)) void accumulateGroups (const double* rows, size_t frameStride, const double* kernel0,
                                                              const double* kernel1, int offset, int taps, double* sums, size_t sumsStride)
{
    constexpr int lanes = (int) (sizeof (V) / sizeof (double));
    constexpr int width = G * laneGroup / lanes; // vectors per row
    // Two partial sums (even and odd taps) when there are few accumulators, so that the additions
    // of one sum overlap.
    constexpr int parts = N * width <= 6 ? 2 : 1;
    V acc[parts][N][width] {};

    int r = 0;
    if constexpr (N == 1)
    {
        for (; r + parts <= taps; r += parts)
            for (int part = 0; part < parts; ++part)
                multiplyAdd<V, width> (acc[part][0], kernel0[r + part], rows + (size_t) (r + part) * frameStride);
        for (; r < taps; ++r)
            multiplyAdd<V, width> (acc[0][0], kernel0[r], rows + (size_t) r * frameStride);
    }
    else
    {
        for (; r < offset; ++r) // rows before the second output's first tap feed the first output only
            multiplyAdd<V, width> (acc[0][0], kernel0[r], rows + (size_t) r * frameStride);
        for (; r + parts <= taps; r += parts)
        {
            for (int part = 0; part < parts; ++part)
            {
                const double* row = rows + (size_t) (r + part) * frameStride;
                multiplyAdd<V, width> (acc[part][0], kernel0[r + part], row);
                multiplyAdd<V, width> (acc[part][1], kernel1[r + part - offset], row);
            }
        }
        for (; r < taps; ++r)
        {
            const double* row = rows + (size_t) r * frameStride;
            multiplyAdd<V, width> (acc[0][0], kernel0[r], row);
            multiplyAdd<V, width> (acc[0][1], kernel1[r - offset], row);
        }
        for (; r < taps + offset; ++r)
            multiplyAdd<V, width> (acc[0][1], kernel1[r - offset], rows + (size_t) r * frameStride);
    }

    for (int n = 0; n < N; ++n)
    {
        for (int v = 0; v < width; ++v)
        {
            V sum = acc[0][n][v];
            for (int part = 1; part < parts; ++part)
                sum += acc[part][n][v];
            __builtin_memcpy (sums + (size_t) n * sumsStride + (size_t) (lanes * v), &sum, sizeof (V));
        }
    }
}

/** One or two output frames, as accumulateGroups, for every channel group: a few groups at a time,
    as many as the vector registers hold accumulators for. */
template <typename V, int MaxGroups>
inline __attribute__ ((always_inline)) void accumulateOutputs (const double* rows, int groups, const double* kernel0,
                                                               const double* kernel1, int offset, int taps, double* sums)
{
    const size_t stride = (size_t) groups * laneGroup;
    for (int g = 0; g < groups;)
    {
        const int count = juce::jmin (MaxGroups, groups - g);
        const double* in = rows + (size_t) g * laneGroup;
        double* out = sums + (size_t) g * laneGroup;
        if (count >= 3 && MaxGroups >= 3)
        {
            if (kernel1 != nullptr)
                accumulateGroups<V, 3, 2> (in, stride, kernel0, kernel1, offset, taps, out, stride);
            else
                accumulateGroups<V, 3, 1> (in, stride, kernel0, kernel1, offset, taps, out, stride);
            g += 3;
        }
        else if (count == 2 && MaxGroups >= 2)
        {
            if (kernel1 != nullptr)
                accumulateGroups<V, 2, 2> (in, stride, kernel0, kernel1, offset, taps, out, stride);
            else
                accumulateGroups<V, 2, 1> (in, stride, kernel0, kernel1, offset, taps, out, stride);
            g += 2;
        }
        else
        {
            if (kernel1 != nullptr)
                accumulateGroups<V, 1, 2> (in, stride, kernel0, kernel1, offset, taps, out, stride);
            else
                accumulateGroups<V, 1, 1> (in, stride, kernel0, kernel1, offset, taps, out, stride);
            g += 1;
        }
    }
}

/** Transposes an 8 x 8 block of doubles held as 8 row vectors into 8 column vectors. */
inline __attribute__ ((always_inline)) void transpose8x8 (Vector8 (&m)[8])
{
    Vector8 t[8], u[8];
    for (int i = 0; i < 8; i += 2)
    {
        t[i] = ZQ_SHUFFLE8 (m[i], m[i + 1], 0, 8, 2, 10, 4, 12, 6, 14);
        t[i + 1] = ZQ_SHUFFLE8 (m[i], m[i + 1], 1, 9, 3, 11, 5, 13, 7, 15);
    }
    for (int i = 0; i < 8; i += 4)
    {
        for (int j = 0; j < 2; ++j)
        {
            u[i + j] = ZQ_SHUFFLE8 (t[i + j], t[i + j + 2], 0, 1, 8, 9, 4, 5, 12, 13);
            u[i + j + 2] = ZQ_SHUFFLE8 (t[i + j], t[i + j + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        }
    }
    for (int j = 0; j < 4; ++j)
    {
        m[j] = ZQ_SHUFFLE8 (u[j], u[j + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        m[j + 4] = ZQ_SHUFFLE8 (u[j], u[j + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

/** Widens frames [start, start + count) of the channels to double into frame-major rows of
    `groups` x 8 lanes (silent lanes past the last channel), 8 frames x 8 channels at a time. */
inline __attribute__ ((always_inline)) void stageFrames (const float* const* channels, int numChannels, int groups,
                                                         int start, int count, double* rows)
{
    const size_t frameStride = (size_t) groups * laneGroup;
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        for (int g = 0; g < groups; ++g)
        {
            Vector8 m[8];
            for (int lane = 0; lane < 8; ++lane)
            {
                const int c = g * laneGroup + lane;
                if (c < numChannels)
                {
                    FloatVector8 narrow;
                    __builtin_memcpy (&narrow, channels[c] + start + i, sizeof (narrow));
                    m[lane] = __builtin_convertvector (narrow, Vector8);
                }
                else
                {
                    m[lane] = Vector8 {};
                }
            }
            transpose8x8 (m);
            for (int f = 0; f < 8; ++f)
                *reinterpret_cast<Vector8*> (rows + (size_t) (i + f) * frameStride + (size_t) g * laneGroup) = m[f];
        }
    }
    for (; i < count; ++i)
        for (int c = 0; c < numChannels; ++c)
            rows[(size_t) i * frameStride + (size_t) c] = (double) channels[c][start + i];
}

/** Writes the sums of `outputBlock` consecutive output frames (one row of `groups` x 8 lanes
    each) to the channels at output index k, 8 channels x 8 frames at a time. */
inline __attribute__ ((always_inline)) void writeOutputBlock (const double* sums, int groups, int numChannels, float* const* outputs, int k)
{
    const size_t frameStride = (size_t) groups * laneGroup;
    for (int g = 0; g < groups; ++g)
    {
        Vector8 m[8];
        for (int f = 0; f < 8; ++f)
            __builtin_memcpy (&m[f], sums + (size_t) f * frameStride + (size_t) g * laneGroup, sizeof (Vector8));
        transpose8x8 (m);
        for (int lane = 0; lane < 8; ++lane)
        {
            const int c = g * laneGroup + lane;
            if (c >= numChannels)
                break;
            const FloatVector8 narrow = __builtin_convertvector (m[lane], FloatVector8);
            __builtin_memcpy (outputs[c] + k, &narrow, sizeof (narrow));
        }
    }
}

/** The three loops of a conversion, compiled for one instruction set. */
struct PathFunctions
{
    /** One or two output frames whose taps all lie inside the source, for every channel at once:
        the channels sit side by side in the vector lanes, so each tap is one multiply-add per
        group of channels and no lane is ever summed across. `rows` points at the first output's
        first tap in the staged source (frame-major, `groups` x 8 channels per frame); kernel1 is
        null for a single output, else its taps start `offset` rows later. The sums go to `sums`,
        groups x 8 per output. */
    void (*accumulate) (const double* rows, int groups, const double* kernel0, const double* kernel1, int offset, int taps, double* sums);
    void (*stage) (const float* const* channels, int numChannels, int groups, int start, int count, double* rows);
    void (*write) (const double* sums, int groups, int numChannels, float* const* outputs, int k);
};

#define ZQ_CONVERTER_PATH(name, targetAttribute, VectorType, maxGroups)                                                         \
    targetAttribute void accumulate##name (const double* rows, int groups, const double* kernel0, const double* kernel1,       \
                                           int offset, int taps, double* sums)                                                 \
    {                                                                                                                          \
        accumulateOutputs<VectorType, maxGroups> (rows, groups, kernel0, kernel1, offset, taps, sums);                         \
    }                                                                                                                          \
    targetAttribute void stage##name (const float* const* channels, int numChannels, int groups, int start, int count,        \
                                      double* rows)                                                                            \
    {                                                                                                                          \
        stageFrames (channels, numChannels, groups, start, count, rows);                                                       \
    }                                                                                                                          \
    targetAttribute void write##name (const double* sums, int groups, int numChannels, float* const* outputs, int k)           \
    {                                                                                                                          \
        writeOutputBlock (sums, groups, numChannels, outputs, k);                                                              \
    }

ZQ_CONVERTER_PATH (Portable, , Vector2, 1)
#if ZQ_RESAMPLER_HAS_X86_SIMD
ZQ_CONVERTER_PATH (Avx2, __attribute__ ((target ("avx2,fma"))), Vector4, 2)
ZQ_CONVERTER_PATH (Avx512, __attribute__ ((target ("avx512f"))), Vector8, 3)
#endif
#undef ZQ_CONVERTER_PATH

PathFunctions functionsFor (detail::ConverterPath path) noexcept
{
   #if ZQ_RESAMPLER_HAS_X86_SIMD
    if (path == detail::ConverterPath::avx512)
        return { accumulateAvx512, stageAvx512, writeAvx512 };
    if (path == detail::ConverterPath::avx2)
        return { accumulateAvx2, stageAvx2, writeAvx2 };
   #endif
    juce::ignoreUnused (path);
    return { accumulatePortable, stagePortable, writePortable };
}

/** The source widened to double and laid out frame by frame (each frame's channels side by side,
    padded with silence to whole lane groups), a window of frames at a time. */
class StagedSource
{
public:
    StagedSource (const juce::AudioBuffer<float>& source, int taps, const PathFunctions& pathFunctions)
        : functions (pathFunctions), length (source.getNumSamples()), channels (source.getNumChannels()),
          groups ((channels + laneGroup - 1) / laneGroup),
          capacity (juce::jmin (juce::jmax (stagedFramesAtLeast, 4 * taps), source.getNumSamples())),
          inputs ((size_t) channels), storage ((size_t) capacity * (size_t) groups * laneGroup + laneGroup, 0.0)
    {
        for (int c = 0; c < channels; ++c)
            inputs[(size_t) c] = source.getReadPointer (c);
        // Each frame's lane groups start on a 64-byte boundary, so no load of a group straddles
        // two cache lines.
        const auto address = reinterpret_cast<std::uintptr_t> (storage.data());
        frames = storage.data() + ((64 - address % 64) % 64) / sizeof (double);
    }

    /** Makes the frames [first, first + count) available; returns the first one. */
    const double* window (long long first, int count)
    {
        if (first < start || first + count > end)
        {
            start = first;
            end = juce::jmin ((long long) length, first + (long long) capacity);
            functions.stage (inputs.data(), channels, groups, (int) start, (int) (end - start), frames);
        }
        return frames + (size_t) (first - start) * (size_t) groups * laneGroup;
    }

    int getGroups() const noexcept { return groups; }

private:
    const PathFunctions& functions;
    int length, channels, groups, capacity;
    std::vector<const float*> inputs;
    std::vector<double> storage;
    double* frames = nullptr;
    long long start = 0, end = 0;
};
} // namespace

namespace detail
{
std::vector<ConverterPath> getAvailableConverterPaths()
{
    std::vector<ConverterPath> paths;
   #if ZQ_RESAMPLER_HAS_X86_SIMD
    if (__builtin_cpu_supports ("avx512f"))
        paths.push_back (ConverterPath::avx512);
    if (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
        paths.push_back (ConverterPath::avx2);
   #endif
    paths.push_back (ConverterPath::portable);
    return paths;
}

juce::AudioBuffer<float> convertSampleRateUsing (ConverterPath path, const juce::AudioBuffer<float>& source, double sourceRate, double targetRate)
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

    const double cutoff = 0.95 * juce::jmin (targetRate / sourceRate, 1.0);
    const int halfLength = (int) std::ceil (zeroCrossingsPerSide / cutoff);
    OutputPositions positions (sourceRate, targetRate, cutoff, halfLength);
    const int taps = positions.getTaps();
    const PathFunctions functions = functionsFor (path);
    StagedSource staged (source, taps, functions);
    const int groups = staged.getGroups();
    const size_t sumsStride = (size_t) groups * laneGroup;
    // Sums of the output frames not yet written: one block, and one more frame when a pair
    // completes it.
    std::vector<double> sums ((size_t) (outputBlock + 1) * sumsStride);
    int pending = 0, pendingStart = 0;
    const auto writePending = [&] {
        if (pending == outputBlock)
        {
            functions.write (sums.data(), groups, numChannels, outputs.data(), pendingStart);
        }
        else
        {
            for (int n = 0; n < pending; ++n)
                for (int c = 0; c < numChannels; ++c)
                    outputs[(size_t) c][pendingStart + n] = (float) sums[(size_t) n * sumsStride + (size_t) c];
        }
        pending = 0;
    };
    const auto isInterior = [taps, length] (long long firstTap) { return firstTap >= 0 && firstTap + taps <= length; };

    for (int k = 0; k < outputLength; ++k)
    {
        const double* kernel = nullptr;
        const long long firstTap = positions.firstTap (k, kernel);
        if (isInterior (firstTap))
        {
            // The next output usually reads nearly the same rows: both in one pass.
            const double* nextKernel = nullptr;
            const long long nextFirstTap = k + 1 < outputLength ? positions.firstTap (k + 1, nextKernel) : -1;
            const long long offset = nextFirstTap - firstTap;
            const bool pair = isInterior (nextFirstTap) && offset >= 0 && offset < taps;

            if (pending == 0)
                pendingStart = k;
            functions.accumulate (staged.window (firstTap, taps + (pair ? (int) offset : 0)), groups, kernel,
                                  pair ? nextKernel : nullptr, pair ? (int) offset : 0, taps, sums.data() + (size_t) pending * sumsStride);
            pending += pair ? 2 : 1;
            if (pair)
                ++k;
            if (pending >= outputBlock)
            {
                const int extra = pending - outputBlock;
                pending = outputBlock;
                writePending();
                if (extra > 0)
                {
                    std::copy_n (sums.data() + (size_t) outputBlock * sumsStride, sumsStride, sums.data());
                    pending = extra;
                    pendingStart = k;
                }
            }
            continue;
        }

        writePending();
        // Near the ends only the taps inside the source take part.
        const int firstJ = (int) juce::jlimit (0LL, (long long) taps, -firstTap);
        const int endJ = (int) juce::jlimit (0LL, (long long) taps, (long long) length - firstTap);
        for (int c = 0; c < numChannels; ++c)
        {
            const float* in = source.getReadPointer (c);
            double sum = 0.0;
            for (int j = firstJ; j < endJ; ++j)
                sum += (double) in[firstTap + j] * kernel[j];
            outputs[(size_t) c][k] = (float) sum;
        }
    }
    writePending();
    return result;
}
} // namespace detail

juce::AudioBuffer<float> convertSampleRate (const juce::AudioBuffer<float>& source, double sourceRate, double targetRate)
{
    static const auto fastestPath = detail::getAvailableConverterPaths().front();
    return detail::convertSampleRateUsing (fastestPath, source, sourceRate, targetRate);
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
