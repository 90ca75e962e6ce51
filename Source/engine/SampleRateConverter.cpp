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
//   with FMA, when the processor has them; SSE2 otherwise), and several consecutive output
//   samples are summed in one pass over the source frames they share; each sum still adds its
//   own taps in order.

#include "engine/SampleRateConverter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

#if defined(__linux__)
 #include <sys/mman.h>
#endif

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
/** The most output frames one pass of the inner loop computes together. */
constexpr int maxBlockSize = 8;

bool isUsableRate (double rateHz) noexcept
{
    return std::isfinite (rateHz) && rateHz >= lowestRateHz && rateHz <= highestRateHz;
}

/** A result of many megabytes is fresh memory that the conversion writes once, front to back:
    with 4 KB pages the first write to each page is a page fault, a third of the time of an
    upsampling. On Linux the block's whole 2 MB stretches are offered huge pages instead, one
    fault each. A hint only: where the kernel declines, the pages fault in as before. */
void preferHugePages (float* first, size_t bytes) noexcept
{
   #if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t hugePage = 2u * 1024u * 1024u;
    const auto begin = (reinterpret_cast<std::uintptr_t> (first) + hugePage - 1) / hugePage * hugePage;
    const auto end = (reinterpret_cast<std::uintptr_t> (first) + bytes) / hugePage * hugePage;
    if (end > begin)
        madvise (reinterpret_cast<void*> (begin), end - begin, MADV_HUGEPAGE);
   #else
    juce::ignoreUnused (first, bytes);
   #endif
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
            wholeStep = sourceStep / targetStep;
            residueStep = sourceStep % targetStep;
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
            kernels.assign ((size_t) maxBlockSize * (size_t) paddedTaps, 0.0);
        }
    }

    /** The first source index of output k's taps, and its kernel (paddedTaps doubles, zero past
        the last tap). The kernel of a position that does not cycle is interpolated into one of
        maxBlockSize places, by k: it lives until the call for output k + maxBlockSize. */
    inline __attribute__ ((always_inline)) long long firstTap (long long k, const double*& kernel)
    {
        if (! cycling)
            return interpolatedFirstTap (k, kernel);

        // Outputs are asked for in order, so the whole and fractional parts of the position step
        // on from the last call without a division.
        if (k == nextOutput)
        {
            whole += wholeStep;
            residue += residueStep;
            if (residue >= targetStep)
            {
                residue -= targetStep;
                ++whole;
            }
        }
        else
        {
            whole = (k * sourceStep) / targetStep;
            residue = (k * sourceStep) % targetStep;
        }
        nextOutput = k + 1;
        kernel = kernels.data() + (size_t) residue * (size_t) paddedTaps;
        return whole - halfLength;
    }

    int getTaps() const noexcept { return taps; }

private:
    long long interpolatedFirstTap (long long k, const double*& kernel)
    {
        const double position = (double) k * sourceRate / targetRate;
        const auto wholePart = (long long) position;
        double* place = kernels.data() + (size_t) (k % maxBlockSize) * (size_t) paddedTaps;
        rows.interpolate (position - (double) wholePart, place);
        kernel = place;
        return wholePart - halfLength;
    }

    double sourceRate, targetRate;
    int halfLength, taps, paddedTaps;
    PhaseRows rows;
    bool cycling = false;
    long long sourceStep = 1, targetStep = 1, wholeStep = 0, residueStep = 0;
    std::vector<double> kernels;
    // Where the last output asked for sits, as whole + residue / targetStep source frames.
    long long nextOutput = -1, whole = 0, residue = 0;
};

/** The channels of a frame in groups of this many double lanes; the last group is padded with
    silent channels. */
constexpr int laneGroup = 8;
/** Output frames whose sums are gathered before they are written out channel by channel. */
constexpr int outputBlock = 8;

// Vectors as the compiler's own vector extension: the same loops below become AVX-512, AVX2 or
// SSE2 code depending on the function they are inlined into. Rows of the staged source are aligned
// to 64 bytes, so every vector load of them is aligned.
using Vector8 = double __attribute__ ((vector_size (64), may_alias));
using Vector4 = double __attribute__ ((vector_size (32), may_alias));
using Vector2 = double __attribute__ ((vector_size (16), may_alias));
using FloatVector8 = float __attribute__ ((vector_size (32), may_alias));
using Index8 = long long __attribute__ ((vector_size (64)));

/** The sums of G lane groups for B consecutive output frames that read overlapping rows of the
    staged source: output n's taps start offsets[n] rows after `rows` (0 = offsets[0] <=
    offsets[1] <= ... < taps) and use kernels[n]. Every row is loaded once for all B outputs and
    each kernel value is broadcast once for all groups; B x G accumulators stay in registers, so
    the loop runs on the multiply-add units rather than on the loads. Each output sums exactly its
    own taps, in order. The sums go to sums[n x sumsStride + lane]. */
template <typename V, int G, int B>
inline __attribute__ ((always_inline)) void accumulateBlock (const double* rows, size_t frameStride, const double* const* kernels,
                                                             const int* offsets, int taps, double* sums, size_t sumsStride)
{
    constexpr int lanes = (int) (sizeof (V) / sizeof (double));
    constexpr int width = G * laneGroup / lanes; // vectors per row
    V acc[B][width] {};

    const auto addRow = [&] (int r, auto takesPart) __attribute__ ((always_inline)) {
        const double* row = rows + (size_t) r * frameStride;
        V x[width];
        for (int v = 0; v < width; ++v)
            x[v] = *reinterpret_cast<const V*> (row + lanes * v);
        for (int n = 0; n < B; ++n)
        {
            if (! takesPart (n))
                continue;
            const double k = kernels[n][r - offsets[n]];
            for (int v = 0; v < width; ++v)
                acc[n][v] += k * x[v];
        }
    };

    const int last = offsets[B - 1];
    int r = 0;
    for (; r < last; ++r) // the later outputs' taps have not started yet
        addRow (r, [&] (int n) { return r >= offsets[n]; });
    for (; r < taps; ++r) // every output takes part
        addRow (r, [] (int) { return true; });
    for (; r < taps + last; ++r) // the earlier outputs' taps have ended
        addRow (r, [&] (int n) { return r < offsets[n] + taps; });

    for (int n = 0; n < B; ++n)
        for (int v = 0; v < width; ++v)
            __builtin_memcpy (sums + (size_t) n * sumsStride + (size_t) (lanes * v), &acc[n][v], sizeof (V));
}

/** B output frames (or one, when count is 1), as accumulateBlock, for every channel group: a few
    groups at a time, as many as the vector registers hold accumulators for. */
template <typename V, int MaxGroups, int B>
inline __attribute__ ((always_inline)) void accumulateOutputs (const double* rows, int groups, const double* const* kernels,
                                                               const int* offsets, int count, int taps, double* sums)
{
    const size_t stride = (size_t) groups * laneGroup;
    for (int g = 0; g < groups;)
    {
        const int chunk = juce::jmin (MaxGroups, groups - g);
        const double* in = rows + (size_t) g * laneGroup;
        double* out = sums + (size_t) g * laneGroup;
        const auto run = [&] (auto groupsNow) __attribute__ ((always_inline)) {
            constexpr int G = decltype (groupsNow)::value;
            if (count == B)
                accumulateBlock<V, G, B> (in, stride, kernels, offsets, taps, out, stride);
            else
                accumulateBlock<V, G, 1> (in, stride, kernels, offsets, taps, out, stride);
            g += G;
        };
        if constexpr (MaxGroups >= 3)
            if (chunk >= 3)
            {
                run (std::integral_constant<int, 3>());
                continue;
            }
        if constexpr (MaxGroups >= 2)
            if (chunk == 2)
            {
                run (std::integral_constant<int, 2>());
                continue;
            }
        run (std::integral_constant<int, 1>());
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
    /** Output frames whose taps all lie inside the source, `blockSize` of them or one, for every
        channel at once: the channels sit side by side in the vector lanes, so each tap is one
        multiply-add per group of channels and no lane is ever summed across. `rows` points at the
        first output's first tap in the staged source (frame-major, `groups` x 8 channels per
        frame); output n uses kernels[n] and its taps start offsets[n] rows later. The sums go to
        `sums`, groups x 8 per output. */
    void (*accumulate) (const double* rows, int groups, const double* const* kernels, const int* offsets, int count, int taps, double* sums);
    void (*stage) (const float* const* channels, int numChannels, int groups, int start, int count, double* rows);
    void (*write) (const double* sums, int groups, int numChannels, float* const* outputs, int k);
    /** Output frames per pass of `accumulate`: as many as leave room in the vector registers. */
    int blockSize;
};

#define ZQ_CONVERTER_PATH(name, targetAttribute, VectorType, maxGroups, block)                                                  \
    constexpr int blockSize##name = block;                                                                                     \
    static_assert (block <= maxBlockSize && outputBlock % block == 0);                                                         \
    targetAttribute void accumulate##name (const double* rows, int groups, const double* const* kernels, const int* offsets,  \
                                           int count, int taps, double* sums)                                                  \
    {                                                                                                                          \
        accumulateOutputs<VectorType, maxGroups, block> (rows, groups, kernels, offsets, count, taps, sums);                   \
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

// Accumulators per pass: AVX-512 has 32 registers (3 groups x 8 outputs); AVX2 and SSE2 have 16
// (1 group x 4 outputs, 1 group x 2 outputs).
ZQ_CONVERTER_PATH (Portable, , Vector2, 1, 2)
#if ZQ_RESAMPLER_HAS_X86_SIMD
ZQ_CONVERTER_PATH (Avx2, __attribute__ ((target ("avx2,fma"))), Vector4, 1, 4)
ZQ_CONVERTER_PATH (Avx512, __attribute__ ((target ("avx512f"))), Vector8, 3, 8)
#endif
#undef ZQ_CONVERTER_PATH

PathFunctions functionsFor (detail::ConverterPath path) noexcept
{
   #if ZQ_RESAMPLER_HAS_X86_SIMD
    if (path == detail::ConverterPath::avx512)
        return { accumulateAvx512, stageAvx512, writeAvx512, blockSizeAvx512 };
    if (path == detail::ConverterPath::avx2)
        return { accumulateAvx2, stageAvx2, writeAvx2, blockSizeAvx2 };
   #endif
    juce::ignoreUnused (path);
    return { accumulatePortable, stagePortable, writePortable, blockSizePortable };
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
    // JUCE keeps a buffer's channels back to back in one block.
    preferHugePages (outputs.front(), (size_t) (outputs.back() + outputLength - outputs.front()) * sizeof (float));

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
    const int blockSize = functions.blockSize;
    // Sums of the output frames not yet written: one block of outputBlock frames.
    std::vector<double> sums ((size_t) outputBlock * sumsStride);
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

    const double* kernels[maxBlockSize] {};
    long long firstTaps[maxBlockSize] {};
    int offsets[maxBlockSize] {};
    for (int k = 0; k < outputLength;)
    {
        firstTaps[0] = positions.firstTap (k, kernels[0]);
        if (! isInterior (firstTaps[0]))
        {
            writePending();
            // Near the ends only the taps inside the source take part.
            const long long firstTap = firstTaps[0];
            const int firstJ = (int) juce::jlimit (0LL, (long long) taps, -firstTap);
            const int endJ = (int) juce::jlimit (0LL, (long long) taps, (long long) length - firstTap);
            for (int c = 0; c < numChannels; ++c)
            {
                const float* in = source.getReadPointer (c);
                double sum = 0.0;
                for (int j = firstJ; j < endJ; ++j)
                    sum += (double) in[firstTap + j] * kernels[0][j];
                outputs[(size_t) c][k] = (float) sum;
            }
            ++k;
            continue;
        }

        // The next outputs read nearly the same rows: a whole block of them in one pass when they
        // all lie inside the source, else this one alone.
        int count = 1;
        if (k + blockSize <= outputLength)
        {
            while (count < blockSize)
            {
                firstTaps[count] = positions.firstTap (k + count, kernels[count]);
                const long long offset = firstTaps[count] - firstTaps[0];
                if (! isInterior (firstTaps[count]) || offset >= taps)
                    break;
                offsets[count++] = (int) offset;
            }
            if (count < blockSize)
                count = 1;
        }

        if (pending + count > outputBlock)
            writePending();
        if (pending == 0)
            pendingStart = k;
        functions.accumulate (staged.window (firstTaps[0], taps + offsets[count - 1]), groups, kernels, offsets, count, taps,
                              sums.data() + (size_t) pending * sumsStride);
        pending += count;
        k += count;
        if (pending == outputBlock)
            writePending();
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
