// The windowed-sinc sample-rate converter used by the preview and the export.
//
// The plain definition, which the tests keep as a reference: per output sample, a kernel
// interpolated in single precision between two neighbouring rows of the phase table, products of
// source and kernel formed in single precision and summed in double precision. The fast form below
// differs from it only in rounding, by far less than 1e-6 at full scale:
// - the kernel of an output sample is the same single-precision kernel, but when the two rates are
//   whole numbers the output samples cycle through a fixed set of fractional positions (44100 ->
//   48000 Hz is 147 : 160, so 160 of them), and each position's kernel is interpolated once per
//   conversion, with only the table rows those kernels use built (the dot-product form's layout
//   of them is kept by the thread for its next conversion at the same rates, while it is small);
// - source and kernel are widened to double before they are multiplied; the product of two floats
//   is exact in double, so each product carries no rounding at all where the definition rounds it
//   to single precision (at most 2^-24 of its size);
// - the first tap of every kernel lies a whole half length from the centre, where the window is
//   zero, so it is left out; taps past the source's ends read zeros, which add nothing to a sum;
// - the arithmetic runs in double-precision vectors (AVX-512, AVX2 with FMA, or SSE2 on any
//   processor), in one of these forms, chosen by the channel count and the ratio:
//   - several channels: consecutive output samples sit side by side in the vector lanes. The
//     kernels of one block of outputs are laid out row by row, each row holding the tap of every
//     output of the block that reads one source frame, so each source sample is broadcast once and
//     multiplied into a whole block of outputs; many channels share each row of the kernels. Each
//     output still adds its own taps in order, plus zeros where its taps have not started or have
//     ended (a block's outputs start a few frames apart). On AVX2, channels that fill at least two
//     vectors (every lane, or more channels than one pass of the form above takes) sit side by
//     side in the lanes instead, and each row's tap of each output is broadcast into them: the
//     same products summed in the same order, with fewer loads.
//   - one or two channels, three where the kernels repeat, any number where every output takes the
//     same kernel (the rate falls by a whole number), and on AVX2 any number that the block form
//     would broadcast each sample to where the rate falls over kernels that repeat: each output's
//     taps are summed as a dot product over contiguous source frames, a vector of taps at a time,
//     with several outputs in flight; each sum adds its taps in a few interleaved partial sums,
//     which changes only the rounding of the double sum. Where the kernels repeat, outputs one
//     period apart are summed together, sharing each kernel vector.
//   - exactly twice the source rate: both kernels (at the fractions 0 and 1/2) are symmetric, so
//     each pair of mirrored source frames is added before it is multiplied, half the multiply-adds;
//     the sum of two samples and its product are rounded in double precision, again a change in
//     rounding only. Channels that fill the vectors sit side by side in the lanes; fewer take one
//     channel at a time, with consecutive output pairs in the lanes (SSE2) or with the stretch cut
//     into as many segments as lanes, side by side (AVX2, AVX-512). Consecutive output pairs share
//     the frames they read where the registers hold them. Where the sums must be transposed into
//     each channel's order (AVX2, AVX-512), they are narrowed to float first, and each channel
//     takes eight outputs per store.
//   - exactly four times the source rate (AVX2): the kernels at the fractions 0 and 1/2 are
//     symmetric and those at 1/4 and 3/4 mirror each other, so the mirrored source frames are added
//     before they are multiplied for 0 and 1/2, and the sum and the difference of the outputs at
//     1/4 and 3/4 are summed from the sums and differences of their mirrored frames and taps, then
//     halved apart: half the multiply-adds, for any number of channels. One channel at a time,
//     consecutive source frames in the lanes, two vectors of them per pass; each frame's four
//     outputs are transposed into order. Sums, differences and halves are rounded in double
//     precision, again a change in rounding only. The block and dot-product forms, which take
//     this ratio elsewhere, measured slower here at every channel count.
//   - a fall in rate by a whole number (AVX2): every output takes the kernel at the fraction 0,
//     which is symmetric, so each pair of mirrored source frames is added before it is multiplied:
//     half the multiply-adds, for any number of channels. One channel at a time, its outputs cut
//     into as many segments as lanes, side by side; seven consecutive outputs of every segment per
//     pass, the taps taken one residue of the fall at a time, so that the frames on the right of
//     the outputs pass from one output to the next in registers. The sums of the pairs and their
//     products are rounded in double precision, again a change in rounding only. The dot-product
//     form, which takes this ratio elsewhere, measured slower here at every channel count: the
//     processor runs the adds of the pairs beside the multiply-adds, so half the multiply-adds
//     and as many adds take less time than all the multiply-adds.
//   The source is widened to double a stretch at a time, in the layout the form reads.

#include "engine/SampleRateConverter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <utility>
#include <vector>

#if defined(__linux__)
 #include <sys/mman.h>
#endif

#if defined(__GNUC__) && defined(__x86_64__)
 #define ZQ_RESAMPLER_HAS_X86_SIMD 1
#else
 #define ZQ_RESAMPLER_HAS_X86_SIMD 0
#endif

// The helpers that take and return vectors are always inlined into the loops of one instruction
// set, so no vector ever crosses a call: GCC's note that AVX vectors change the calling convention
// does not apply.
#if defined(__GNUC__) && ! defined(__clang__)
 #pragma GCC diagnostic ignored "-Wpsabi"
#endif

#define ZQ_INLINE inline __attribute__ ((always_inline))
#define ZQ_UNROLL _Pragma ("GCC unroll 32")

// Keeps a loaded vector in a register: without it the compiler folds the load into each
// multiply-add that uses the vector, one load per use, where the loads are what limits the loop.
#if ZQ_RESAMPLER_HAS_X86_SIMD
 #define ZQ_IN_REGISTER(v) __asm__ ("" : "+x"(v))
#else
 #define ZQ_IN_REGISTER(v) ((void) 0)
#endif

// Two-vector shuffles with constant lane indices, as each compiler spells them.
#if defined(__clang__)
 #define ZQ_SHUFFLE(IndexType, a, b, ...) __builtin_shufflevector (a, b, __VA_ARGS__)
#else
 #define ZQ_SHUFFLE(IndexType, a, b, ...) __builtin_shuffle (a, b, (IndexType) { __VA_ARGS__ })
#endif

namespace zorvi::audio
{
namespace
{
constexpr int phaseSteps = 1024; // the table holds phaseSteps + 1 rows, 0..1024
constexpr double zeroCrossingsPerSide = 32.0;
constexpr double lowestRateHz = 8000.0;
constexpr double highestRateHz = 768000.0;
/** The kernels of the cycling positions are kept while they take at most this much memory. */
constexpr double kernelTableBudgetBytes = 8.0 * 1024.0 * 1024.0;
/** Widened source frames per stretch, as bytes across all channels (a share of a core's L2). */
constexpr size_t stagedBytesPerStretch = 96 * 1024;
/** The dot-product form lays its kernels out per group of outputs (so that a group shares the
    source frames it reads) while they take at most this many times the result's memory: making
    them costs far less than the conversion they speed up. */
constexpr double groupedKernelsPerResult = 8.0;
/** ... or while the multiply-adds of the conversion read at least this many times their memory in
    kernel taps: laying them out then costs far less than the time they save (short conversions at
    steep falls in rate, whose outputs would otherwise each read source frames of their own). */
constexpr double groupedKernelReads = 8.0;
/** Over kernels that repeat, a stretch of the dot-product form holds this many periods of them,
    its widened source frames at most periodStretchBytes (a share of a core's L2). */
constexpr double periodsPerStretch = 32.0;
constexpr size_t periodStretchBytes = 1024 * 1024;
/** Kernels interpolated per stretch when the positions do not cycle, as bytes. */
constexpr size_t interpolatedKernelBytes = 256 * 1024;
/** Up to this many channels the dot-product form runs; above it the block or mirrored form,
    unless the kernels repeat after a few groups of outputs: then up to periodDotProductChannels,
    or any number where every output takes the same kernel. */
constexpr int dotProductChannels = 2;
constexpr int periodDotProductChannels = 3;

bool isUsableRate (double rateHz) noexcept
{
    return std::isfinite (rateHz) && rateHz >= lowestRateHz && rateHz <= highestRateHz;
}

#if defined(__linux__)
/** Whether the pages from pageBegin to pageEnd (whole pages, at least one) are mapped already,
    judged by a few of them spread over the range, the first and the last among them. */
bool pagesMapped (std::uintptr_t pageBegin, std::uintptr_t pageEnd, std::uintptr_t page) noexcept
{
    constexpr size_t samples = 8;
    const size_t pages = (pageEnd - pageBegin) / page;
    for (size_t i = 0; i < samples; ++i)
    {
        const size_t index = i * (pages - 1) / (samples - 1);
        unsigned char resident = 0;
        if (mincore (reinterpret_cast<void*> (pageBegin + index * page), (size_t) page, &resident) != 0 || (resident & 1) == 0)
            return false;
    }
    return true;
}
#endif

/** A large result is fresh memory that the conversion writes once, front to back: with 4 KB pages
    the first write to each page is a page fault, a third of the time of an upsampling, far more
    under a hypervisor. On Linux the block's whole 2 MB stretches are offered huge pages, one fault
    each, and all its pages are then mapped in one call instead of one fault at a time. Hints only:
    where the kernel declines, the pages fault in as before.
    Memory that the allocator hands out again (a result freed, then the next one of a run of
    conversions) is mapped already: asking for it to be mapped again walks every page of it for
    nothing, up to a tenth of a conversion's time, so a block whose pages are seen mapped is left
    as it is. */
void prepareResultPages (float* first, size_t bytes) noexcept
{
   #if defined(__linux__)
    constexpr size_t worthIt = 256u * 1024u; // smaller blocks mostly reuse mapped memory
    const auto start = reinterpret_cast<std::uintptr_t> (first);
    constexpr std::uintptr_t page = 4096u;
    const auto pageBegin = (start + page - 1) / page * page;
    const auto pageEnd = (start + bytes) / page * page;
    if (bytes < worthIt || pageEnd <= pageBegin || pagesMapped (pageBegin, pageEnd, page))
        return;
    #if defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t hugePage = 2u * 1024u * 1024u;
    const auto hugeBegin = (start + hugePage - 1) / hugePage * hugePage;
    const auto hugeEnd = (start + bytes) / hugePage * hugePage;
    if (hugeEnd > hugeBegin)
        madvise (reinterpret_cast<void*> (hugeBegin), hugeEnd - hugeBegin, MADV_HUGEPAGE);
    #endif
    #if defined(MADV_POPULATE_WRITE)
    madvise (reinterpret_cast<void*> (pageBegin), pageEnd - pageBegin, MADV_POPULATE_WRITE);
    #endif
   #else
    juce::ignoreUnused (first, bytes);
   #endif
}

/** Doubles aligned to 64 bytes (a cache line, and the widest vector), zero or left as they come.
    Zeroed blocks come from calloc, which hands out fresh pages without touching them: a large table
    costs a page fault only for the pages that are written. Throws std::bad_alloc. */
class AlignedDoubles
{
public:
    enum class Initial
    {
        zero,
        unset
    };

    AlignedDoubles() = default;
    AlignedDoubles (size_t count, Initial initial)
        : storage (initial == Initial::zero ? std::calloc (count + 8, sizeof (double)) : std::malloc ((count + 8) * sizeof (double)))
    {
        if (storage == nullptr)
            throw std::bad_alloc();
        const auto address = reinterpret_cast<std::uintptr_t> (storage.get());
        first = reinterpret_cast<double*> (address + (64 - address % 64) % 64);
    }
    double* data() noexcept { return first; }
    const double* data() const noexcept { return first; }

private:
    struct Free
    {
        void operator() (void* block) const noexcept { std::free (block); }
    };
    std::unique_ptr<void, Free> storage;
    double* first = nullptr;
};

/** The Blackman-windowed sinc taps at the fractional position p / 1024, each row normalised to
    sum to 1 (unity gain at every position) and stored as float. cutoff is a fraction of the
    source's Nyquist.
    Shared by the threads that convert with its cutoff: a row is built once, by the first thread
    that asks for it, under `building` (held for that row's sines and cosines, and by no thread
    but the converter's), and read without a lock once it is marked built; a built row never
    changes. */
class PhaseRows
{
public:
    PhaseRows (double cutoffFraction, int halfLengthTaps)
        : cutoff (cutoffFraction), halfLength (halfLengthTaps), taps (2 * halfLengthTaps + 1),
          // Left uninitialised: a row is written whole before it is first read.
          rows (new float[(size_t) (phaseSteps + 1) * (size_t) taps]), built (new std::atomic<bool>[(size_t) (phaseSteps + 1)]),
          scratch ((size_t) taps)
    {
        for (int p = 0; p <= phaseSteps; ++p)
            built[(size_t) p].store (false, std::memory_order_relaxed);
    }

    /** Row p, built on first use, together with its mirror image, row 1024 - p. */
    const float* row (int p)
    {
        float* out = rows.get() + (size_t) p * (size_t) taps;
        if (built[(size_t) p].load (std::memory_order_acquire))
            return out;

        const std::lock_guard<std::mutex> lock (building);
        if (built[(size_t) p].load (std::memory_order_relaxed))
            return out;

        for (int j = 0; j < taps; ++j)
            scratch[(size_t) j] = tap (j, p);
        normalise (p);

        // Row 1024 - p holds the same taps in reverse order: its tap j sits at -x of row p's tap
        // 2h + 1 - j (exactly: both positions are small whole numbers minus a multiple of 1/1024),
        // and the window and the sinc are even functions, which the maths library evaluates the
        // same at x and -x. Its first tap lies outside the window. Each row is normalised by its
        // own sum, added in its own order, so both rows are exactly the taps the definition gives,
        // for half the cosines and sines.
        const int mirror = phaseSteps - p;
        if (mirror != p && ! built[(size_t) mirror].load (std::memory_order_relaxed))
        {
            std::reverse (scratch.begin(), scratch.end()); // now tap j holds row p's tap 2h - j
            std::rotate (scratch.rbegin(), scratch.rbegin() + 1, scratch.rend()); // tap j: row p's tap 2h + 1 - j
            scratch[0] = tap (0, mirror);
            normalise (mirror);
        }
        return out;
    }

    /** The kernel at the fractional position `fraction` (0 <= fraction < 1), interpolated in single
        precision between its two neighbouring rows and widened to double: taps [first, first +
        count) of it go to kernel[0..count). */
    void interpolate (double fraction, double* kernel, int first, int count)
    {
        const double f = fraction * (double) phaseSteps;
        const int q = juce::jlimit (0, phaseSteps - 1, (int) f);
        const float mu = (float) (f - (double) q);
        const float* row0 = row (q) + first;
        if (mu == 0.0f)
        {
            // row0 + (row1 - row0) x 0 is row0 itself: the next row is not needed.
            for (int j = 0; j < count; ++j)
                kernel[j] = (double) row0[j];
            return;
        }
        const float* row1 = row (q + 1) + first;
        for (int j = 0; j < count; ++j)
            kernel[j] = (double) (row0[j] + (row1[j] - row0[j]) * mu);
    }

    int getTaps() const noexcept { return taps; }

    bool isFor (double cutoffFraction, int halfLengthTaps) const noexcept { return cutoff == cutoffFraction && halfLength == halfLengthTaps; }

    /** Memory the rows take once built. */
    size_t getBytes() const noexcept { return (size_t) (phaseSteps + 1) * (size_t) taps * sizeof (float); }

private:
    /** Tap j of row p before normalising: the Blackman window times the sinc times the cutoff. */
    double tap (int j, int p) const noexcept
    {
        constexpr double pi = juce::MathConstants<double>::pi;
        const double h = (double) halfLength;
        const double x = (double) j - h - (double) p / (double) phaseSteps;
        const double window = std::abs (x) < h ? 0.42 + 0.5 * std::cos (pi * x / h) + 0.08 * std::cos (2.0 * pi * x / h) : 0.0;
        const double y = pi * x * cutoff;
        const double sinc = std::abs (y) < 1e-12 ? 1.0 : std::sin (y) / y;
        return window * sinc * cutoff;
    }

    /** Row p from the unnormalised taps in scratch. */
    void normalise (int p)
    {
        double sum = 0.0;
        for (int j = 0; j < taps; ++j)
            sum += scratch[(size_t) j];
        float* out = rows.get() + (size_t) p * (size_t) taps;
        for (int j = 0; j < taps; ++j)
            out[j] = (float) (scratch[(size_t) j] / sum);
        built[(size_t) p].store (true, std::memory_order_release);
    }

    double cutoff;
    int halfLength, taps;
    std::unique_ptr<float[]> rows;
    std::unique_ptr<std::atomic<bool>[]> built;
    /** Held while a row is built; guards `scratch`. */
    std::mutex building;
    std::vector<double> scratch;
};

/** Tables that depend on their arguments alone, shared by every thread of the process: the few
    used last stay, so that conversions on any thread (an export's workers, each a thread of its
    own; the preview's on the message thread) find what an earlier one built. A thread that finds
    none builds its own, outside the lock, so that no thread waits for another's build, and offers
    it: should another thread have offered one for the same arguments meanwhile, that one is
    taken and the new one let go. The lock is held only to look through and change the short
    list. Never used on the audio thread: the converter allocates and is not called there (the
    preview's buffers are converted on the message thread before they are handed to it). */
template <typename Table>
class SharedTables
{
public:
    explicit SharedTables (size_t mostKept) : limit (mostKept) {}

    /** The kept table that `matches`, now the one used last; null when there is none. */
    template <typename Matches>
    std::shared_ptr<Table> find (const Matches& matches)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return findLocked (matches);
    }

    /** The kept table that `matches`, or `table`, kept from now on. Throws std::bad_alloc. */
    template <typename Matches>
    std::shared_ptr<Table> offer (std::shared_ptr<Table> table, const Matches& matches)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (auto found = findLocked (matches))
            return found;
        kept.insert (kept.begin(), table);
        if (kept.size() > limit)
            kept.pop_back();
        return table;
    }

    /** Lets go of every kept table; those in use stay with the conversions using them. */
    void clear()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        kept.clear();
    }

private:
    template <typename Matches>
    std::shared_ptr<Table> findLocked (const Matches& matches)
    {
        for (auto entry = kept.begin(); entry != kept.end(); ++entry)
            if (matches (**entry))
            {
                std::rotate (kept.begin(), entry, entry + 1);
                return kept.front();
            }
        return nullptr;
    }

    const size_t limit;
    std::mutex mutex;
    std::vector<std::shared_ptr<Table>> kept;
};

/** Tables of each kind the process keeps: enough for the preview's pair of rates and an export's
    beside it, and a few more. */
constexpr size_t keptTables = 4;

SharedTables<PhaseRows>& keptPhaseRows()
{
    static SharedTables<PhaseRows> kept (keptTables);
    return kept;
}

struct CyclingDotTable;
SharedTables<const CyclingDotTable>& keptCyclingTables();

/** The phase rows for a cutoff and half length. The process keeps the rows of the last cutoffs
    converted with while they are small (every upsampling shares one cutoff, and every fall in rate
    to at least 0.13 of the source's, 192000 -> 44100 Hz among them, fits), shared by every thread,
    so that conversions (an export's samples, one at a time, on several threads) build each row
    once rather than with the sines and cosines of every call or every thread; larger tables
    belong to the call alone. Throws std::bad_alloc. */
std::shared_ptr<PhaseRows> phaseRowsFor (double cutoff, int halfLength)
{
    constexpr size_t keptBytes = 2 * 1024 * 1024;
    auto& shared = keptPhaseRows();
    const auto matches = [cutoff, halfLength] (const PhaseRows& rows) { return rows.isFor (cutoff, halfLength); };
    if (auto found = shared.find (matches))
        return found;
    auto rows = std::make_shared<PhaseRows> (cutoff, halfLength);
    if (rows->getBytes() > keptBytes)
        return rows;
    return shared.offer (std::move (rows), matches);
}

/** Where output sample k sits in the source: k x from / to, as a whole frame and a fraction. When
    both rates are whole numbers the position is whole + residue / cycle exactly, with cycle =
    to / gcd and step = from / gcd source frames per cycle outputs, and the fraction takes only the
    `cycle` values residue / cycle. */
class Positions
{
public:
    Positions (double from, double to) : sourceRate (from), targetRate (to)
    {
        if (std::floor (from) == from && std::floor (to) == to)
        {
            const auto a = (long long) from, b = (long long) to;
            const long long divisor = std::gcd (a, b);
            step = a / divisor;
            cycle = b / divisor;
            whole = true;
        }
    }

    bool cycles() const noexcept { return whole; }
    long long getCycle() const noexcept { return cycle; }
    long long getStep() const noexcept { return step; }

    /** The whole part as k x step / cycle, exactly (whole-number rates only). */
    long long wholePart (long long k) const noexcept { return k * step / cycle; }

    /** The fraction as residue / cycle (whole-number rates only). */
    long long residue (long long k) const noexcept { return k * step % cycle; }

    /** Output k's position as the definition computes it, in double precision: whole frames and
        the fraction after them; for kernels interpolated one output at a time. */
    std::pair<long long, double> at (long long k) const noexcept
    {
        const double position = (double) k * sourceRate / targetRate;
        const auto wholeFrames = (long long) position;
        return { wholeFrames, position - (double) wholeFrames };
    }

    /** Source frames between the first and the last of `count` consecutive outputs, at most. */
    int spread (int count) const noexcept { return (int) std::ceil ((double) (count - 1) * sourceRate / targetRate) + 1; }

private:
    double sourceRate, targetRate;
    bool whole = false;
    long long step = 1, cycle = 1;
};

/** Whether every output takes the kernel at the same fractional position: the rate falls by a
    whole number (96000 -> 48000 Hz), so the dot-product form's kernels repeat after one group of
    outputs, whatever the number of lanes. */
bool oneKernel (const Positions& positions) noexcept
{
    return positions.cycles() && positions.getCycle() == 1;
}

// Vectors as the compiler's own vector extension: the same loops below become AVX-512, AVX2 or
// SSE2 code depending on the function they are inlined into.
// Memory is read and written through memcpy, so the vectors need no aliasing rights.
using Vector8 = double __attribute__ ((vector_size (64)));
using Vector4 = double __attribute__ ((vector_size (32)));
using Vector2 = double __attribute__ ((vector_size (16)));
using FloatVector8 = float __attribute__ ((vector_size (32)));
using FloatVector4 = float __attribute__ ((vector_size (16)));
using FloatVector2 = float __attribute__ ((vector_size (8)));
using Index8 = long long __attribute__ ((vector_size (64)));
using Index4 = long long __attribute__ ((vector_size (32)));
using Index2 = long long __attribute__ ((vector_size (16)));
using FloatIndex8 = int __attribute__ ((vector_size (32)));

template <typename V> struct Lanes;
template <> struct Lanes<Vector8> { static constexpr int count = 8; using Float = FloatVector8; };
template <> struct Lanes<Vector4> { static constexpr int count = 4; using Float = FloatVector4; };
template <> struct Lanes<Vector2> { static constexpr int count = 2; using Float = FloatVector2; };

template <typename V>
ZQ_INLINE V loadVector (const double* p) noexcept
{
    V v;
    __builtin_memcpy (&v, p, sizeof (V));
    return v;
}

/** As loadVector, from an address aligned to the vector's size. */
template <typename V>
ZQ_INLINE V loadAligned (const double* p) noexcept
{
    return loadVector<V> (static_cast<const double*> (__builtin_assume_aligned (p, sizeof (V))));
}

/** loadAligned or loadVector, as the caller knows. */
template <typename V, bool Aligned>
ZQ_INLINE V loadMaybeAligned (const double* p) noexcept
{
    if constexpr (Aligned)
        return loadAligned<V> (p);
    else
        return loadVector<V> (p);
}

/** Writes the lanes of `sums` to out[0..count) as floats: all of them, or the first `count` of
    them at the end of the output. */
template <typename V>
ZQ_INLINE void storeOutputs (float* out, V sums, int count) noexcept
{
    using Float = typename Lanes<V>::Float;
    const Float narrow = __builtin_convertvector (sums, Float);
    if (count >= Lanes<V>::count)
    {
        __builtin_memcpy (out, &narrow, sizeof (Float));
    }
    else
    {
        for (int lane = 0; lane < count; ++lane)
            out[lane] = narrow[lane];
    }
}

/** storeOutputs for one of many channels written side by side. Each channel is a stream of its
    own, more than the processor follows by itself: the cache line the channel's outputs reach a
    few blocks on is fetched now, ready to be written. */
template <typename V>
ZQ_INLINE void storeChannelOutputs (float* out, V sums, int count) noexcept
{
    constexpr int prefetchDistance = 64; // outputs ahead
    storeOutputs (out, sums, count);
    __builtin_prefetch (out + prefetchDistance, 1, 3);
}

/** sums = one vector whose lane n is the sum of the lanes of a[n]. */
ZQ_INLINE void sumAcross (const Vector2 (&a)[2], Vector2& sums) noexcept
{
    sums = ZQ_SHUFFLE (Index2, a[0], a[1], 0, 2) + ZQ_SHUFFLE (Index2, a[0], a[1], 1, 3);
}

ZQ_INLINE void sumAcross (const Vector4 (&a)[4], Vector4& sums) noexcept
{
    const Vector4 t0 = ZQ_SHUFFLE (Index4, a[0], a[1], 0, 4, 2, 6) + ZQ_SHUFFLE (Index4, a[0], a[1], 1, 5, 3, 7);
    const Vector4 t1 = ZQ_SHUFFLE (Index4, a[2], a[3], 0, 4, 2, 6) + ZQ_SHUFFLE (Index4, a[2], a[3], 1, 5, 3, 7);
    sums = ZQ_SHUFFLE (Index4, t0, t1, 0, 1, 4, 5) + ZQ_SHUFFLE (Index4, t0, t1, 2, 3, 6, 7);
}

ZQ_INLINE void sumAcross (const Vector8 (&a)[8], Vector8& sums) noexcept
{
    Vector8 t[4], u[2];
    for (int i = 0; i < 4; ++i)
        t[i] = ZQ_SHUFFLE (Index8, a[2 * i], a[2 * i + 1], 0, 8, 2, 10, 4, 12, 6, 14)
               + ZQ_SHUFFLE (Index8, a[2 * i], a[2 * i + 1], 1, 9, 3, 11, 5, 13, 7, 15);
    for (int i = 0; i < 2; ++i)
        u[i] = ZQ_SHUFFLE (Index8, t[2 * i], t[2 * i + 1], 0, 1, 8, 9, 4, 5, 12, 13)
               + ZQ_SHUFFLE (Index8, t[2 * i], t[2 * i + 1], 2, 3, 10, 11, 6, 7, 14, 15);
    sums = ZQ_SHUFFLE (Index8, u[0], u[1], 0, 1, 2, 3, 8, 9, 10, 11) + ZQ_SHUFFLE (Index8, u[0], u[1], 4, 5, 6, 7, 12, 13, 14, 15);
}

/** One stretch of a conversion, handed to the loops of one instruction set.

    Units are blocks of `lanes` consecutive outputs (block form), single outputs (dot-product form;
    their count is a whole number of lanes) or pairs of outputs (mirrored form; lanes / 2 of them
    at a time). Unit u reads `rows` source frames from starts[u] on, with kernels[u]: in the block
    form `rows` rows of `lanes` taps, one per output of the block; in the dot-product form `rows`
    taps; in the mirrored form the folded taps of both outputs. Source frames outside the source
    read as zero. */
struct Stretch
{
    const float* const* inputs = nullptr;
    float* const* outputs = nullptr;
    int channels = 0, length = 0, outputLength = 0;
    long long firstOutput = 0; // output index of the first unit's first sample
    long long sourceBegin = 0; // first source frame staged
    int sourceFrames = 0;
    int units = 0, rows = 0;
    // The mirrored form's units start one frame apart and share one kernel: only the first unit's
    // start and kernel are prepared, and unit u reads from starts[0] + u.
    const long long* starts = nullptr;
    const double* const* kernels = nullptr;
    double* staged = nullptr; // room for sourceFrames x channels widened samples (x 2 when duplicated)
    // Dot-product form: each group of lanes units (units are whole groups) reads from one start, and
    // its kernels are interleaved a vector of taps at a time, each unit's `lanes` doubles after the
    // one before it: group g's start and first kernel are entry g of starts and kernels.
    bool groupsShareStarts = false;
    int kernelPeriod = 0; // units after which the kernels repeat (a whole number of lanes), or 0
};

/** Transposes a square block of doubles held as row vectors into column vectors. */
ZQ_INLINE void transpose (Vector2 (&m)[2]) noexcept
{
    const Vector2 r0 = ZQ_SHUFFLE (Index2, m[0], m[1], 0, 2);
    m[1] = ZQ_SHUFFLE (Index2, m[0], m[1], 1, 3);
    m[0] = r0;
}

ZQ_INLINE void transpose (Vector4 (&m)[4]) noexcept
{
    const Vector4 t0 = ZQ_SHUFFLE (Index4, m[0], m[1], 0, 4, 2, 6), t1 = ZQ_SHUFFLE (Index4, m[0], m[1], 1, 5, 3, 7);
    const Vector4 t2 = ZQ_SHUFFLE (Index4, m[2], m[3], 0, 4, 2, 6), t3 = ZQ_SHUFFLE (Index4, m[2], m[3], 1, 5, 3, 7);
    m[0] = ZQ_SHUFFLE (Index4, t0, t2, 0, 1, 4, 5);
    m[1] = ZQ_SHUFFLE (Index4, t1, t3, 0, 1, 4, 5);
    m[2] = ZQ_SHUFFLE (Index4, t0, t2, 2, 3, 6, 7);
    m[3] = ZQ_SHUFFLE (Index4, t1, t3, 2, 3, 6, 7);
}

ZQ_INLINE void transpose (Vector8 (&m)[8]) noexcept
{
    Vector8 t[8], u[8];
    for (int i = 0; i < 8; i += 2)
    {
        t[i] = ZQ_SHUFFLE (Index8, m[i], m[i + 1], 0, 8, 2, 10, 4, 12, 6, 14);
        t[i + 1] = ZQ_SHUFFLE (Index8, m[i], m[i + 1], 1, 9, 3, 11, 5, 13, 7, 15);
    }
    for (int i = 0; i < 8; i += 4)
    {
        for (int j = 0; j < 2; ++j)
        {
            u[i + j] = ZQ_SHUFFLE (Index8, t[i + j], t[i + j + 2], 0, 1, 8, 9, 4, 5, 12, 13);
            u[i + j + 2] = ZQ_SHUFFLE (Index8, t[i + j], t[i + j + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        }
    }
    for (int j = 0; j < 4; ++j)
    {
        m[j] = ZQ_SHUFFLE (Index8, u[j], u[j + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        m[j + 4] = ZQ_SHUFFLE (Index8, u[j], u[j + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

/** Sets every accumulator of a pass to zero, in registers: an initialiser on the array would clear
    a copy of it in memory first, costly at the start of every short pass. */
template <typename V, int A, int B>
ZQ_INLINE void clearSums (V (&sums)[A][B]) noexcept
{
    ZQ_UNROLL
    for (int a = 0; a < A; ++a)
    {
        ZQ_UNROLL
        for (int b = 0; b < B; ++b)
            sums[a][b] = V {};
    }
}

/** Writes `lanes` consecutive output frames of the `lanes` channels from firstChannel, held one
    frame per vector (lane n is channel firstChannel + n): transposed, so that each channel's
    outputs are written at once, from output `first` on, `count` of them. Lanes past the last
    channel are padding and are dropped. */
template <typename V>
ZQ_INLINE void storeFramesOfChannels (const Stretch& s, V (&frames)[Lanes<V>::count], int firstChannel, long long first, int count) noexcept
{
    transpose (frames);
    for (int n = 0; n < Lanes<V>::count; ++n)
        if (firstChannel + n < s.channels)
            storeChannelOutputs (s.outputs[firstChannel + n] + first, frames[n], count);
}

/** low and high side by side in one vector, low first. */
ZQ_INLINE FloatVector8 join (FloatVector4 low, FloatVector4 high) noexcept
{
    return __builtin_shufflevector (low, high, 0, 1, 2, 3, 4, 5, 6, 7);
}

/** Eight rows of four doubles, narrowed to float and transposed: column n holds lane n of rows 0
    to 7. Narrowed first, so that the transpose moves floats, half the width of doubles. */
ZQ_INLINE void narrowTransposed (const Vector4 (&rows)[8], FloatVector8 (&columns)[4]) noexcept
{
    FloatVector4 narrow[8];
    ZQ_UNROLL
    for (int r = 0; r < 8; ++r)
        narrow[r] = __builtin_convertvector (rows[r], FloatVector4);
    // Rows r and r + 4 in the low and high halves; within each half, a 4 x 4 transpose.
    const FloatVector8 a = join (narrow[0], narrow[4]), b = join (narrow[1], narrow[5]);
    const FloatVector8 c = join (narrow[2], narrow[6]), d = join (narrow[3], narrow[7]);
    const FloatVector8 t0 = ZQ_SHUFFLE (FloatIndex8, a, b, 0, 8, 1, 9, 4, 12, 5, 13);
    const FloatVector8 t1 = ZQ_SHUFFLE (FloatIndex8, a, b, 2, 10, 3, 11, 6, 14, 7, 15);
    const FloatVector8 t2 = ZQ_SHUFFLE (FloatIndex8, c, d, 0, 8, 1, 9, 4, 12, 5, 13);
    const FloatVector8 t3 = ZQ_SHUFFLE (FloatIndex8, c, d, 2, 10, 3, 11, 6, 14, 7, 15);
    columns[0] = ZQ_SHUFFLE (FloatIndex8, t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
    columns[1] = ZQ_SHUFFLE (FloatIndex8, t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
    columns[2] = ZQ_SHUFFLE (FloatIndex8, t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
    columns[3] = ZQ_SHUFFLE (FloatIndex8, t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
}

/** The same for eight rows of eight doubles: column n holds lane n of rows 0 to 7. */
ZQ_INLINE void narrowTransposed (const Vector8 (&rows)[8], FloatVector8 (&columns)[8]) noexcept
{
    FloatVector8 narrow[8], t[8], u[8];
    ZQ_UNROLL
    for (int r = 0; r < 8; ++r)
        narrow[r] = __builtin_convertvector (rows[r], FloatVector8);
    ZQ_UNROLL
    for (int r = 0; r < 8; r += 2)
    {
        t[r] = ZQ_SHUFFLE (FloatIndex8, narrow[r], narrow[r + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[r + 1] = ZQ_SHUFFLE (FloatIndex8, narrow[r], narrow[r + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    // u[q + 4h] holds lanes q and q + 4 of rows 4h to 4h + 3.
    ZQ_UNROLL
    for (int h = 0; h < 2; ++h)
    {
        u[4 * h] = ZQ_SHUFFLE (FloatIndex8, t[4 * h], t[4 * h + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        u[4 * h + 1] = ZQ_SHUFFLE (FloatIndex8, t[4 * h], t[4 * h + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        u[4 * h + 2] = ZQ_SHUFFLE (FloatIndex8, t[4 * h + 1], t[4 * h + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        u[4 * h + 3] = ZQ_SHUFFLE (FloatIndex8, t[4 * h + 1], t[4 * h + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    ZQ_UNROLL
    for (int q = 0; q < 4; ++q)
    {
        columns[q] = ZQ_SHUFFLE (FloatIndex8, u[q], u[q + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        columns[q + 4] = ZQ_SHUFFLE (FloatIndex8, u[q], u[q + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

/** storeFramesOfChannels for eight whole output frames of four channels at once (lane n of frame
    f is channel firstChannel + n): each channel's eight outputs are written in one store. */
ZQ_INLINE void storeEightFramesOfChannels (const Stretch& s, const Vector4 (&frames)[8], int firstChannel, long long first) noexcept
{
    constexpr int prefetchDistance = 64; // outputs ahead, as storeChannelOutputs
    FloatVector8 columns[4];
    narrowTransposed (frames, columns);
    ZQ_UNROLL
    for (int n = 0; n < 4; ++n)
        if (firstChannel + n < s.channels)
        {
            float* out = s.outputs[firstChannel + n] + first;
            __builtin_memcpy (out, &columns[n], sizeof (FloatVector8));
            __builtin_prefetch (out + prefetchDistance, 1, 3);
        }
}

/** Widens `lanes` consecutive samples of each of `lanes` runs (run n from runs[n] on) to double and
    stores them transposed: vector n, at staged + n x frameStride, holds sample n of every run. */
template <typename V>
ZQ_INLINE void widenTransposed (const float* const (&runs)[Lanes<V>::count], double* staged, size_t frameStride) noexcept
{
    constexpr int lanes = Lanes<V>::count;
    using Float = typename Lanes<V>::Float;
    V m[lanes];
    ZQ_UNROLL
    for (int n = 0; n < lanes; ++n)
    {
        Float narrow;
        __builtin_memcpy (&narrow, runs[n], sizeof (Float));
        m[n] = __builtin_convertvector (narrow, V);
    }
    transpose (m);
    // Unrolled, so that each vector is stored from its register: as a loop, the compiler copies
    // the block through the stack.
    ZQ_UNROLL
    for (int n = 0; n < lanes; ++n)
        __builtin_memcpy (staged + (size_t) n * frameStride, &m[n], sizeof (V));
}

/** Widens the stretch's source frames to double, frame by frame with the channels side by side
    (block and mirrored forms), a square of lanes x lanes samples at a time; each frame takes
    paddedChannels places, silent past the last channel. With S a two-lane vector, each sample
    fills a whole vector, so that the SSE2 loop loads it ready to multiply. */
template <typename V, typename S>
ZQ_INLINE void stageFrames (const Stretch& s, int paddedChannels) noexcept
{
    constexpr int lanes = Lanes<V>::count;
    constexpr int copies = (int) (sizeof (S) / sizeof (double));
    const int channels = s.channels;
    const long long validBegin = std::max (0LL, -s.sourceBegin);
    const long long validEnd = std::max (validBegin, std::min ((long long) s.sourceFrames, (long long) s.length - s.sourceBegin));
    double* staged = s.staged;
    const size_t frameStride = (size_t) paddedChannels * copies;
    std::fill (staged, staged + (size_t) validBegin * frameStride, 0.0);
    std::fill (staged + (size_t) validEnd * frameStride, staged + (size_t) s.sourceFrames * frameStride, 0.0);
    for (long long f = validBegin; f < validEnd && paddedChannels > channels; ++f)
        std::fill (staged + (size_t) f * frameStride + (size_t) channels * copies, staged + (size_t) (f + 1) * frameStride, 0.0);

    int c = 0;
    if constexpr (copies == 1)
    {
        for (; c + lanes <= channels; c += lanes)
        {
            long long f = validBegin;
            for (; f + lanes <= validEnd; f += lanes)
            {
                const float* runs[lanes];
                for (int n = 0; n < lanes; ++n)
                    runs[n] = s.inputs[c + n] + s.sourceBegin + f;
                widenTransposed<V> (runs, staged + (size_t) f * frameStride + (size_t) c, frameStride);
            }
            for (; f < validEnd; ++f)
                for (int n = 0; n < lanes; ++n)
                    staged[(size_t) f * frameStride + (size_t) (c + n)] = (double) s.inputs[c + n][s.sourceBegin + f];
        }
    }
    for (; c < channels; ++c)
    {
        const float* in = s.inputs[c] + s.sourceBegin;
        double* out = staged + (size_t) c * copies;
        for (long long f = validBegin; f < validEnd; ++f)
            for (int copy = 0; copy < copies; ++copy)
                out[(size_t) f * frameStride + (size_t) copy] = (double) in[f];
    }
}

/** Widens the stretch's source frames to double a vector of channels at a time: vector g's frames
    start groupStride doubles after vector g - 1's, each frame a vector of `lanes` channels, silent
    past the last channel. */
template <typename V>
ZQ_INLINE void stageGroups (const Stretch& s, size_t groupStride) noexcept
{
    constexpr int lanes = Lanes<V>::count;
    const long long validBegin = std::max (0LL, -s.sourceBegin);
    const long long validEnd = std::max (validBegin, std::min ((long long) s.sourceFrames, (long long) s.length - s.sourceBegin));
    const int groups = (s.channels + lanes - 1) / lanes;
    for (int g = 0; g < groups; ++g)
    {
        double* staged = s.staged + (size_t) g * groupStride;
        std::fill (staged, staged + (size_t) validBegin * lanes, 0.0);
        std::fill (staged + (size_t) validEnd * lanes, staged + (size_t) s.sourceFrames * lanes, 0.0);
        const int first = g * lanes;
        long long f = validBegin;
        if (first + lanes <= s.channels)
        {
            for (; f + lanes <= validEnd; f += lanes)
            {
                const float* runs[lanes];
                for (int n = 0; n < lanes; ++n)
                    runs[n] = s.inputs[first + n] + s.sourceBegin + f;
                widenTransposed<V> (runs, staged + (size_t) f * lanes, lanes);
            }
        }
        for (; f < validEnd; ++f)
            for (int n = 0; n < lanes; ++n)
                staged[(size_t) f * lanes + (size_t) n] = first + n < s.channels ? (double) s.inputs[first + n][s.sourceBegin + f] : 0.0;
    }
}

/** Widens the stretch's source frames to double, channel by channel (dot-product form); each
    channel's frames start `stride` doubles after the last one's. */
ZQ_INLINE void stageChannels (const Stretch& s, size_t stride) noexcept
{
    const long long validBegin = std::max (0LL, -s.sourceBegin);
    const long long validEnd = std::max (validBegin, std::min ((long long) s.sourceFrames, (long long) s.length - s.sourceBegin));
    for (int c = 0; c < s.channels; ++c)
    {
        double* out = s.staged + (size_t) c * stride;
        const float* in = s.inputs[c] + s.sourceBegin;
        std::fill (out, out + validBegin, 0.0);
        for (long long f = validBegin; f < validEnd; ++f)
            out[f] = (double) in[f];
        std::fill (out + validEnd, out + s.sourceFrames, 0.0);
    }
}

/** Block form: B consecutive blocks of the stretch from unit u, for the C channels from
    `firstChannel`. Each row broadcasts one source sample per channel and block into a multiply-add
    with that row of the block's kernels; B x C accumulators stay in registers. */
template <typename V, typename S, int C, int B>
ZQ_INLINE void blockPass (const Stretch& s, int u, int firstChannel) noexcept
{
    constexpr int lanes = Lanes<V>::count;
    constexpr int copies = (int) (sizeof (S) / sizeof (double));
    const size_t frameStride = (size_t) s.channels * copies;
    const double* kernel[B];
    const double* source[B];
    for (int b = 0; b < B; ++b)
    {
        kernel[b] = s.kernels[u + b];
        source[b] = s.staged + (size_t) (s.starts[u + b] - s.sourceBegin) * frameStride + (size_t) firstChannel * copies;
    }

    V acc[B][C];
    clearSums (acc);
    const int rows = s.rows;
    for (int r = 0; r < rows; ++r)
    {
        ZQ_UNROLL
        for (int b = 0; b < B; ++b)
        {
            V k = loadAligned<V> (kernel[b] + (size_t) r * lanes);
            if constexpr (C > 1)
                ZQ_IN_REGISTER (k);
            const double* frame = source[b] + (size_t) r * frameStride;
            ZQ_UNROLL
            for (int c = 0; c < C; ++c)
            {
                if constexpr (copies == 1)
                    acc[b][c] += k * frame[c];
                else
                    acc[b][c] += k * loadAligned<S> (frame + c * copies);
            }
        }
    }

    for (int b = 0; b < B; ++b)
    {
        const long long first = s.firstOutput + (long long) (u + b) * lanes;
        const int count = (int) std::min ((long long) lanes, (long long) s.outputLength - first);
        for (int c = 0; c < C; ++c)
            storeChannelOutputs (s.outputs[firstChannel + c] + first, acc[b][c], count);
    }
}

/** Block form, channels [firstChannel, firstChannel + channels) of B blocks from unit u: picks the
    loop for that many channels (1 .. MaxChannels). */
template <typename V, typename S, int MaxChannels, int Budget, int C = 1>
ZQ_INLINE void blockPassFor (const Stretch& s, int u, int firstChannel, int channels, bool whole) noexcept
{
    if constexpr (C <= MaxChannels)
    {
        if (channels != C)
            return blockPassFor<V, S, MaxChannels, Budget, C + 1> (s, u, firstChannel, channels, whole);
        // Blocks per pass: enough accumulators to keep the multiply-add units busy.
        constexpr int blocks = std::max (1, std::min (4, Budget / C));
        if (whole)
            blockPass<V, S, C, blocks> (s, u, firstChannel);
        else
            blockPass<V, S, C, 1> (s, u, firstChannel);
    }
}

template <typename V, typename S, int MaxChannels, int Budget>
ZQ_INLINE void runBlocks (const Stretch& s) noexcept
{
    stageFrames<V, S> (s, s.channels);
    const int chunks = (s.channels + MaxChannels - 1) / MaxChannels;
    const int perChunk = s.channels / chunks, larger = s.channels % chunks;
    for (int u = 0; u < s.units;)
    {
        // The chunks may take different numbers of blocks per pass: advance by the smallest.
        int step = 0;
        for (int chunk = 0; chunk < chunks; ++chunk)
        {
            const int channels = perChunk + (chunk < larger ? 1 : 0);
            const int wanted = std::max (1, std::min (4, Budget / channels));
            const int taken = u + wanted <= s.units ? wanted : 1;
            step = step == 0 ? taken : std::min (step, taken);
        }
        for (int chunk = 0, first = 0; chunk < chunks; ++chunk)
        {
            const int channels = perChunk + (chunk < larger ? 1 : 0);
            const int wanted = std::max (1, std::min (4, Budget / channels));
            if (step == wanted)
                blockPassFor<V, S, MaxChannels, Budget> (s, u, first, channels, true);
            else
                for (int b = 0; b < step; ++b)
                    blockPassFor<V, S, MaxChannels, Budget> (s, u + b, first, channels, false);
            first += channels;
        }
        u += step;
    }
}

/** Block form with the channels side by side in the lanes, for channels that fill the vectors:
    one block of lanes outputs from unit u, for the W channel vectors from `group`. Each row loads
    one vector of frames per channel vector and broadcasts each output's tap into it, so that a
    row takes W + lanes loads for W x lanes multiply-adds; each output adds its taps in the same
    order as in blockPass. The outputs are transposed so that each channel's are written at once. */
template <typename V, int W>
ZQ_INLINE void blockAcrossPass (const Stretch& s, int u, int group, size_t groupStride) noexcept
{
    constexpr int lanes = Lanes<V>::count;
    constexpr size_t frameStride = lanes;
    const double* kernel = s.kernels[u];
    const double* source = s.staged + (size_t) (s.starts[u] - s.sourceBegin) * frameStride + (size_t) group * groupStride;
    V acc[lanes][W];
    clearSums (acc);
    const int rows = s.rows;
    for (int r = 0; r < rows; ++r)
    {
        V frames[W];
        ZQ_UNROLL
        for (int w = 0; w < W; ++w)
            frames[w] = loadAligned<V> (source + (size_t) r * frameStride + (size_t) w * groupStride);
        ZQ_UNROLL
        for (int o = 0; o < lanes; ++o)
        {
            const double k = kernel[(size_t) r * lanes + (size_t) o];
            ZQ_UNROLL
            for (int w = 0; w < W; ++w)
                acc[o][w] += k * frames[w];
        }
    }

    const long long first = s.firstOutput + (long long) u * lanes;
    const int count = (int) std::min ((long long) lanes, (long long) s.outputLength - first);
    for (int w = 0; w < W; ++w)
    {
        V frames[lanes];
        for (int o = 0; o < lanes; ++o)
            frames[o] = acc[o][w];
        storeFramesOfChannels (s, frames, (group + w) * lanes, first, count);
    }
}

template <typename V, int MaxVectors, int W = 1>
ZQ_INLINE void blockAcrossFor (const Stretch& s, int u, int group, int vectors, size_t groupStride) noexcept
{
    if constexpr (W <= MaxVectors)
    {
        if (vectors != W)
            return blockAcrossFor<V, MaxVectors, W + 1> (s, u, group, vectors, groupStride);
        blockAcrossPass<V, W> (s, u, group, groupStride);
    }
}

template <typename V, int MaxVectors>
ZQ_INLINE void runBlocksAcross (const Stretch& s) noexcept
{
    constexpr int lanes = Lanes<V>::count;
    const int groups = (s.channels + lanes - 1) / lanes;
    // Each channel vector's frames one after another: a pass reads whole cache lines of its own
    // channels only.
    const size_t groupStride = (size_t) s.sourceFrames * lanes;
    stageGroups<V> (s, groupStride);
    // Channel vectors in passes of nearly equal size.
    const int passes = (groups + MaxVectors - 1) / MaxVectors;
    for (int u = 0; u < s.units; ++u)
        for (int pass = 0, group = 0; pass < passes; ++pass)
        {
            const int vectors = groups / passes + (pass < groups % passes ? 1 : 0);
            blockAcrossFor<V, MaxVectors> (s, u, group, vectors, groupStride);
            group += vectors;
        }
}

/** Dot-product form: G x lanes consecutive outputs from unit u, for C channels. Each output's taps
    are multiplied a vector at a time with contiguous source frames; the lanes of each output's
    accumulator are summed at the end, lanes outputs into one vector. When each group of lanes
    outputs reads one run of source frames (Shared), each vector of it is loaded once per channel
    for all of them. */
template <typename V, int C, int G, bool Shared>
ZQ_INLINE void dotPass (const Stretch& s, int u, size_t stride) noexcept
{
    constexpr int lanes = Lanes<V>::count;
    constexpr int outputs = G * lanes;
    const double* kernel[outputs];
    const double* source[outputs];
    for (int o = 0; o < outputs; ++o)
    {
        if constexpr (Shared)
        {
            const int group = u / lanes + o / lanes;
            kernel[o] = s.kernels[group] + (size_t) (o % lanes) * (size_t) lanes;
            source[o] = s.staged + (s.starts[group] - s.sourceBegin);
        }
        else
        {
            kernel[o] = s.kernels[u + o];
            source[o] = s.staged + (s.starts[u + o] - s.sourceBegin);
        }
    }

    V acc[C][outputs];
    clearSums (acc);
    const int taps = s.rows;
    for (int t = 0; t < taps; t += lanes)
    {
        ZQ_UNROLL
        for (int g = 0; g < G; ++g)
        {
            V frames[C];
            if constexpr (Shared)
            {
                ZQ_UNROLL
                for (int c = 0; c < C; ++c)
                    frames[c] = loadVector<V> (source[g * lanes] + (size_t) c * stride + (size_t) t);
            }
            ZQ_UNROLL
            for (int n = 0; n < lanes; ++n)
            {
                const int o = g * lanes + n;
                // A group's kernels are interleaved a vector of taps at a time (see CyclingDotTable).
                V k = loadAligned<V> (kernel[o] + (Shared ? (size_t) t * lanes : (size_t) t));
                if constexpr (C > 1)
                    ZQ_IN_REGISTER (k);
                ZQ_UNROLL
                for (int c = 0; c < C; ++c)
                {
                    if constexpr (Shared)
                        acc[c][o] += k * frames[c];
                    else
                        acc[c][o] += k * loadVector<V> (source[o] + (size_t) c * stride + (size_t) t);
                }
            }
        }
    }

    for (int c = 0; c < C; ++c)
    {
        for (int g = 0; g < G; ++g)
        {
            V group[lanes];
            for (int n = 0; n < lanes; ++n)
                group[n] = acc[c][g * lanes + n];
            const long long first = s.firstOutput + u + g * lanes;
            const int count = (int) std::min ((long long) lanes, (long long) s.outputLength - first);
            V sums;
            sumAcross (group, sums);
            storeOutputs (s.outputs[c] + first, sums, count);
        }
    }
}

/** The multiply-adds of a pass over kernels that repeat: P runs of source frames, run p at
    frame + apart[p], each multiplied with the group's kernel vectors from kernelVector up to
    kernelEnd (at least one), into acc[p]. */
template <typename V, int P>
ZQ_INLINE void addPeriodTaps (V (&acc)[P][Lanes<V>::count], const double* kernelVector, const double* const kernelEnd, const double* frame,
                              const std::ptrdiff_t (&apart)[P]) noexcept
{
    constexpr int lanes = Lanes<V>::count;
    do
    {
        V frames[P];
        ZQ_UNROLL
        for (int p = 0; p < P; ++p)
            frames[p] = loadVector<V> (frame + apart[p]);
        ZQ_UNROLL
        for (int n = 0; n < lanes; ++n)
        {
            V k = loadAligned<V> (kernelVector + n * lanes);
            ZQ_IN_REGISTER (k);
            ZQ_UNROLL
            for (int p = 0; p < P; ++p)
                acc[p][n] += k * frames[p];
        }
        kernelVector += lanes * lanes;
        frame += lanes;
    } while (kernelVector != kernelEnd);
}

/** Dot-product form, P groups of lanes consecutive outputs, the groups `period` units apart from
    unit u, for every channel, one after another: the kernels repeat after `period` units, so the
    groups share every kernel vector, loaded once for all of them, while each reads its own run of
    source frames (the group's first start, as in dotPass with Shared). Each output adds its taps in
    the same order as in dotPass, into P x lanes accumulators, enough sums under way to keep the
    multiply-adds busy with one channel. The channels share the pass's kernels and starts, found
    once. */
template <typename V, int P>
ZQ_INLINE void dotPeriodPass (const Stretch& s, int u, int period, size_t stride) noexcept
{
    constexpr int lanes = Lanes<V>::count;
    // The group's kernels, interleaved: vector t of output n at t x lanes x lanes + n x lanes.
    const double* kernel[1] = { s.kernels[u / lanes] };
    const double* source[P];
    for (int p = 0; p < P; ++p)
        source[p] = s.staged + (size_t) (s.starts[(u + p * period) / lanes] - s.sourceBegin);
    // Held apart from the stretch, which the output stores could otherwise change for the compiler.
    const long long first = s.firstOutput + u;
    int count[P];
    for (int p = 0; p < P; ++p)
        count[p] = (int) std::min ((long long) lanes, (long long) s.outputLength - first - (long long) p * period);
    float* const* const outputs = s.outputs;
    const int taps = s.rows, channels = s.channels;

    for (int c = 0; c < channels; ++c)
    {
        const size_t offset = (size_t) c * stride;
        V acc[P][lanes];
        clearSums (acc);
        // One pointer into the source frames, the other groups' runs at fixed distances from it,
        // and one into the interleaved kernels: few instructions besides the loads and the
        // multiply-adds, which the processor issues a few at a time.
        const double* frame = source[0] + offset;
        std::ptrdiff_t apart[P];
        for (int p = 0; p < P; ++p)
            apart[p] = source[p] - source[0];
        addPeriodTaps<V, P> (acc, kernel[0], kernel[0] + (size_t) taps * lanes, frame, apart);

        float* out = outputs[c] + first;
        V sums[P];
        ZQ_UNROLL
        for (int p = 0; p < P; ++p)
            sumAcross (acc[p], sums[p]);
        ZQ_UNROLL
        for (int p = 0; p < P; ++p)
            storeOutputs (out + (size_t) p * (size_t) period, sums[p], count[p]);
    }
}

/** Brings the source frames that the next stretch widens into the core's second-level cache, a few
    lines at a time between the passes of this one, so that their wait on memory overlaps the
    multiply-adds instead of stalling the widening. The next stretch reads on from about where this
    one ends; hints only, never past the source's end. */
class NextSourcePrefetch
{
public:
    NextSourcePrefetch (const Stretch& s, long long calls) noexcept : inputs (s.inputs), channels (s.channels)
    {
        constexpr long long framesPerLine = 64 / (long long) sizeof (float);
        frame = std::max (0LL, s.sourceBegin + s.sourceFrames);
        end = std::min ((long long) s.length, frame + s.sourceFrames);
        const long long lines = end > frame ? (end - frame + framesPerLine - 1) / framesPerLine * channels : 0;
        perCall = calls > 0 ? (int) ((lines + calls - 1) / calls) : 0;
    }

    ZQ_INLINE void next() noexcept
    {
        constexpr long long framesPerLine = 64 / (long long) sizeof (float);
        for (int n = 0; n < perCall && frame < end; ++n)
        {
            __builtin_prefetch (inputs[channel] + frame, 0, 2);
            if (++channel == channels)
            {
                channel = 0;
                frame += framesPerLine;
            }
        }
    }

private:
    const float* const* inputs;
    int channels, channel = 0, perCall = 0;
    long long frame = 0, end = 0;
};

/** Passes of dotPeriodPass for one channel, from unit u on, P x period units apart, while every
    output of a pass lies inside the stretch and the result: the set-up that the passes share (the
    kernels, the same for all of them, their end, the place of the outputs) is done once for the
    run, and each pass finds only its source frames and stores whole vectors. Each output adds its
    taps in the same order as in dotPeriodPass. Returns the unit after the last pass run. */
template <typename V, int P>
ZQ_INLINE int dotPeriodRunOneChannel (const Stretch& s, int u, int period, NextSourcePrefetch& prefetch) noexcept
{
    constexpr int lanes = Lanes<V>::count;
    const double* const kernelBegin = s.kernels[u / lanes];
    const double* const kernelEnd = kernelBegin + (size_t) s.rows * lanes;
    const double* const staged = s.staged;
    const long long* const starts = s.starts;
    const long long sourceBegin = s.sourceBegin;
    const int groupsApart = period / lanes;
    float* const out = s.outputs[0] + s.firstOutput;
    // The last unit a whole pass can start at: its last group ends inside the stretch's units and
    // inside the result.
    const long long last = std::min ((long long) s.units, s.outputLength - s.firstOutput) - (long long) (P - 1) * period - lanes;
    if (u > last)
        return u;
    const int passes = (int) ((last - u) / (P * period)) + 1;
    const long long* groupStart = starts + u / lanes;
    float* place = out + u;
    for (int pass = 0; pass < passes; ++pass, groupStart += P * groupsApart, place += P * period)
    {
        prefetch.next();
        const double* frame = staged + (size_t) (groupStart[0] - sourceBegin);
        std::ptrdiff_t apart[P];
        ZQ_UNROLL
        for (int p = 0; p < P; ++p)
            apart[p] = (std::ptrdiff_t) (groupStart[p * groupsApart] - groupStart[0]);
        V acc[P][lanes];
        clearSums (acc);
        addPeriodTaps<V, P> (acc, kernelBegin, kernelEnd, frame, apart);
        ZQ_UNROLL
        for (int p = 0; p < P; ++p)
        {
            V sums;
            sumAcross (acc[p], sums);
            storeOutputs (place + (size_t) p * (size_t) period, sums, lanes);
        }
    }
    u += passes * P * period;
    return u;
}

template <typename V, bool Shared, int PeriodPasses>
ZQ_INLINE void runDotPasses (const Stretch& s, size_t stride) noexcept
{
    constexpr int lanes = Lanes<V>::count;
    // More channels than the other passes take come here only over kernels that repeat.
    const bool periodic = s.kernelPeriod > 0 && (s.kernelPeriod < s.units || s.channels > dotProductChannels);
    if (PeriodPasses > 0 && Shared && periodic)
    {
        // Units one period apart use the same kernels: PeriodPasses groups of them at a time, one
        // channel at a time, keep those kernels in the nearest cache and in registers while the
        // source frames stream past. The groups left over at the end of each run of them go on
        // with both channels at once where there are two, else in a pass of their own.
        const int period = s.kernelPeriod;
        // The next stretch's lines are asked for a few per pass: all at once would fill the
        // processor's queue of misses and hold up the loads of the passes behind them.
        constexpr int passes = std::max (1, PeriodPasses);
        NextSourcePrefetch prefetch (s, s.units / (passes * lanes) + 1);
        for (int start = 0; start < period; start += lanes)
        {
            int u = start;
            if (s.channels == 1)
                u = dotPeriodRunOneChannel<V, passes> (s, u, period, prefetch);
            for (; u + (passes - 1) * period < s.units; u += passes * period)
            {
                prefetch.next();
                dotPeriodPass<V, passes> (s, u, period, stride);
            }
            for (; u < s.units; u += period)
            {
                if (s.channels == 2)
                    dotPass<V, 2, 1, Shared> (s, u, stride);
                else
                    dotPeriodPass<V, 1> (s, u, period, stride);
            }
        }
    }
    else if (s.channels == 1)
    {
        // One channel: two groups of outputs in flight, for as many accumulators as two channels.
        int u = 0;
        for (; u + 2 * lanes <= s.units; u += 2 * lanes)
            dotPass<V, 1, 2, Shared> (s, u, stride);
        for (; u < s.units; u += lanes)
            dotPass<V, 1, 1, Shared> (s, u, stride);
    }
    else
    {
        // Units one period apart use the same kernels: taking them one after the other keeps
        // those kernels in the nearest cache while the source frames stream past, in place of a
        // new kernel for every unit.
        const int period = periodic ? s.kernelPeriod : s.units;
        for (int start = 0; start < period; start += lanes)
            for (int u = start; u < s.units; u += period)
                dotPass<V, 2, 1, Shared> (s, u, stride);
    }
}

template <typename V, int PeriodPasses>
ZQ_INLINE void runDotProducts (const Stretch& s) noexcept
{
    const size_t stride = ((size_t) s.sourceFrames + 7) / 8 * 8;
    stageChannels (s, stride);
    if (s.groupsShareStarts)
        runDotPasses<V, true, PeriodPasses> (s, stride);
    else
        runDotPasses<V, false, PeriodPasses> (s, stride);
}

/** Mirrored form (exactly twice the source rate): for P output pairs at once, the two outputs 2m
    and 2m + 1 around source frame m, for W vectors of channels side by side. Both kernels are
    symmetric (output 2m about frame m, output 2m + 1 about m + 1/2), so each pair of mirrored
    source frames is added first and multiplied once: frame m - e pairs with m + e for output 2m
    and with m + e + 1 for output 2m + 1, and each frame loaded on the right serves both.
    centres[p] points at pair p's frame m, first channel; coefficients[e] is output 2m's tap at
    distance e, coefficients[half + e] output 2m + 1's. */
template <typename V, int W, int P, bool Aligned = true>
ZQ_INLINE void mirroredPass (const double* const* centres, size_t frameStride, const double* coefficients, int half,
                             V (*even)[W], V (*odd)[W]) noexcept
{
    constexpr int lanes = Lanes<V>::count;
    const double* evenTaps = coefficients;
    const double* oddTaps = coefficients + half;
    V accEven[P][W], accOdd[P][W], right[P][W];
    ZQ_UNROLL
    for (int p = 0; p < P; ++p)
    {
        ZQ_UNROLL
        for (int w = 0; w < W; ++w)
        {
            const V left = loadMaybeAligned<V, Aligned> (centres[p] + w * lanes);
            right[p][w] = loadMaybeAligned<V, Aligned> (centres[p] + frameStride + (size_t) (w * lanes));
            accEven[p][w] = evenTaps[0] * left;
            accOdd[p][w] = oddTaps[0] * (left + right[p][w]);
        }
    }
    for (int e = 1; e < half; ++e)
    {
        const double evenTap = evenTaps[e], oddTap = oddTaps[e];
        ZQ_UNROLL
        for (int p = 0; p < P; ++p)
        {
            const double* leftFrame = centres[p] - (size_t) e * frameStride;
            const double* nextFrame = centres[p] + (size_t) (e + 1) * frameStride;
            ZQ_UNROLL
            for (int w = 0; w < W; ++w)
            {
                const V left = loadMaybeAligned<V, Aligned> (leftFrame + w * lanes);
                const V next = loadMaybeAligned<V, Aligned> (nextFrame + w * lanes);
                accEven[p][w] += evenTap * (left + right[p][w]);
                accOdd[p][w] += oddTap * (left + next);
                right[p][w] = next;
            }
        }
    }
    for (int p = 0; p < P; ++p)
        for (int w = 0; w < W; ++w)
        {
            even[p][w] = accEven[p][w];
            odd[p][w] = accOdd[p][w];
        }
}

/** Mirrored form for P consecutive output pairs, centred on consecutive frames from `centre` on:
    the same sums as mirroredPass, in the same order, but the pairs share the frames they read, so
    that each step loads only the one new frame on each side for all of them. At distance e, pair
    p reads frame m + p - e on the left, which pair p - 1 read one step before, and frames
    m + p + e and m + p + e + 1 on the right, which pair p + 1 reads one step later.
    With ReadLeft, only the right-hand frames are kept in registers and each left-hand frame is
    read from the nearest cache once, for both sums it enters: the room this leaves in the
    registers holds the sums of more pairs, enough sums under way to cover the multiply-adds'
    latency. */
template <typename V, int W, int P, bool ReadLeft = false>
ZQ_INLINE void mirroredConsecutivePass (const double* centre, size_t frameStride, const double* coefficients, int half,
                                        V (*even)[W], V (*odd)[W]) noexcept
{
    constexpr int lanes = Lanes<V>::count;
    const double* evenTaps = coefficients;
    const double* oddTaps = coefficients + half;
    // At distance e: left[p] is frame m + p - e, right[j] frame m + e + j.
    V accEven[P][W], accOdd[P][W], left[P][W], right[P + 1][W];
    ZQ_UNROLL
    for (int j = 0; j <= P; ++j)
    {
        ZQ_UNROLL
        for (int w = 0; w < W; ++w)
            right[j][w] = loadAligned<V> (centre + (size_t) j * frameStride + (size_t) (w * lanes));
    }
    ZQ_UNROLL
    for (int p = 0; p < P; ++p)
    {
        ZQ_UNROLL
        for (int w = 0; w < W; ++w)
        {
            left[p][w] = right[p][w];
            accEven[p][w] = evenTaps[0] * left[p][w];
            accOdd[p][w] = oddTaps[0] * (left[p][w] + right[p + 1][w]);
        }
    }
    const double* leftFrame = centre;
    const double* rightFrame = centre + (size_t) P * frameStride;
    for (int e = 1; e < half; ++e)
    {
        const double evenTap = evenTaps[e], oddTap = oddTaps[e];
        leftFrame -= frameStride;
        rightFrame += frameStride;
        // Hidden from the compiler, which would otherwise keep the left-hand frames in registers.
        const double* leftFrames = leftFrame;
        if constexpr (ReadLeft)
            __asm__ ("" : "+r"(leftFrames));
        ZQ_UNROLL
        for (int w = 0; w < W; ++w)
        {
            if constexpr (! ReadLeft)
            {
                ZQ_UNROLL
                for (int p = P - 1; p > 0; --p)
                    left[p][w] = left[p - 1][w];
                left[0][w] = loadAligned<V> (leftFrame + w * lanes);
            }
            ZQ_UNROLL
            for (int j = 0; j < P; ++j)
                right[j][w] = right[j + 1][w];
            right[P][w] = loadAligned<V> (rightFrame + w * lanes);
            ZQ_UNROLL
            for (int p = 0; p < P; ++p)
            {
                V l = ReadLeft ? loadAligned<V> (leftFrames + (size_t) p * frameStride + (size_t) (w * lanes)) : left[p][w];
                if constexpr (ReadLeft)
                    ZQ_IN_REGISTER (l);
                accEven[p][w] += evenTap * (l + right[p][w]);
                accOdd[p][w] += oddTap * (l + right[p + 1][w]);
            }
        }
    }
    for (int p = 0; p < P; ++p)
        for (int w = 0; w < W; ++w)
        {
            even[p][w] = accEven[p][w];
            odd[p][w] = accOdd[p][w];
        }
}

/** Consecutive output pairs that one pass of the mirrored form sums while they share the frames
    they read: the most, up to `pairs` and dividing it, whose sums and frames fit the registers (the
    budget is three quarters of them); 0 where fewer than two fit. */
template <int W, int Budget>
constexpr int sharedPairs (int pairs)
{
    for (int p = pairs; p >= 2; --p)
        if (pairs % p == 0 && 3 * (4 * p * W + W + 2) <= 4 * Budget)
            return p;
    return 0;
}

/** Mirrored form, channel vectors [group, group + W) of the K x lanes / 2 units (output pairs) from
    unit u: K x lanes consecutive output frames, transposed lanes frames at a time so that each
    channel's lanes outputs are written at once. Consecutive pairs share the frames they read
    where the registers hold them; otherwise the pairs are summed as many at a time as leave room
    in the registers (three vectors per channel vector and pair), so that enough sums are under way
    to keep the multiply-add units busy. */
template <typename V, int W, int Budget, int K, bool ReadLeft>
ZQ_INLINE void mirroredGroup (const Stretch& s, int u, int group, size_t frameStride, size_t groupStride) noexcept
{
    constexpr int lanes = Lanes<V>::count;
    constexpr int pairs = K * lanes / 2;
    constexpr int sharing = sharedPairs<W, Budget> (pairs);
    constexpr int together = std::max (1, std::min (pairs, Budget / (3 * W)));
    constexpr bool readLeft = ReadLeft && W == 1 && pairs % 4 == 0;
    constexpr int P = readLeft ? 4 : sharing > 0 ? sharing : (pairs % together == 0 ? together : 1);
    const int half = s.rows / 2;
    V frames[K * lanes][W];
    for (int i = 0; i < pairs; i += P)
    {
        // Unit u + i reads from frame m - half + 1 on: its centre frame m is half - 1 rows later.
        const double* centres[P];
        V even[P][W], odd[P][W];
        for (int p = 0; p < P; ++p)
            centres[p] = s.staged + (size_t) (u + i + p + half - 1) * frameStride + (size_t) group * groupStride;
        // Consecutive units are centred on consecutive frames.
        if constexpr (readLeft)
            mirroredConsecutivePass<V, W, P, true> (centres[0], frameStride, s.kernels[0], half, even, odd);
        else if constexpr (sharing > 0)
            mirroredConsecutivePass<V, W, P> (centres[0], frameStride, s.kernels[0], half, even, odd);
        else
            mirroredPass<V, W, P> (centres, frameStride, s.kernels[0], half, even, odd);
        for (int p = 0; p < P; ++p)
            for (int w = 0; w < W; ++w)
            {
                frames[2 * (i + p)][w] = even[p][w];
                frames[2 * (i + p) + 1][w] = odd[p][w];
            }
    }
    for (int k = 0; k < K; ++k)
    {
        const long long first = s.firstOutput + 2LL * u + (long long) k * lanes;
        const int count = (int) std::min ((long long) lanes, (long long) s.outputLength - first);
        if (count <= 0)
            break;
        if constexpr (lanes == 4 && K % 2 == 0)
        {
            // Two whole blocks of frames: each channel's eight outputs in one store.
            if (k % 2 == 0 && (long long) s.outputLength - first >= 2 * lanes)
            {
                for (int w = 0; w < W; ++w)
                {
                    Vector4 block[2 * lanes];
                    for (int f = 0; f < 2 * lanes; ++f)
                        block[f] = frames[k * lanes + f][w];
                    storeEightFramesOfChannels (s, block, (group + w) * lanes, first);
                }
                ++k;
                continue;
            }
        }
        for (int w = 0; w < W; ++w)
        {
            V block[lanes];
            for (int f = 0; f < lanes; ++f)
                block[f] = frames[k * lanes + f][w];
            storeFramesOfChannels (s, block, (group + w) * lanes, first, count);
        }
    }
}

template <typename V, int MaxVectors, int Budget, int K, bool ReadLeft, int W = 1>
ZQ_INLINE void mirroredGroupFor (const Stretch& s, int u, int group, int vectors, size_t frameStride, size_t groupStride) noexcept
{
    if constexpr (W <= MaxVectors)
    {
        if (vectors != W)
            return mirroredGroupFor<V, MaxVectors, Budget, K, ReadLeft, W + 1> (s, u, group, vectors, frameStride, groupStride);
        mirroredGroup<V, W, Budget, K, ReadLeft> (s, u, group, frameStride, groupStride);
    }
}

template <typename V, int MaxVectors, int Budget, int K, bool ReadLeft>
ZQ_INLINE void runMirrored (const Stretch& s) noexcept
{
    constexpr int lanes = Lanes<V>::count;
    const int groups = (s.channels + lanes - 1) / lanes;
    if constexpr (MaxVectors == 1)
    {
        // One channel vector per pass: each vector's frames are staged one after another, so that
        // a pass reads whole cache lines of its own channels only.
        const size_t groupStride = (size_t) s.sourceFrames * lanes;
        stageGroups<V> (s, groupStride);
        for (int u = 0; u < s.units; u += K * lanes / 2)
            for (int group = 0; group < groups; ++group)
                mirroredGroup<V, 1, Budget, K, ReadLeft> (s, u, group, lanes, groupStride);
    }
    else
    {
        const size_t frameStride = (size_t) groups * lanes;
        stageFrames<V, double> (s, groups * lanes);
        // Channel vectors in passes of nearly equal size: a pass of one vector left over would
        // have too few sums under way to keep the adds busy.
        const int passes = (groups + MaxVectors - 1) / MaxVectors;
        for (int u = 0; u < s.units; u += K * lanes / 2)
            for (int pass = 0, group = 0; pass < passes; ++pass)
            {
                const int vectors = groups / passes + (pass < groups % passes ? 1 : 0);
                mirroredGroupFor<V, MaxVectors, Budget, K, ReadLeft> (s, u, group, vectors, frameStride, lanes);
                group += vectors;
            }
    }
}

/** low and high = the lanes of a and b taken in turn: a[0], b[0], a[1], b[1], ... */
ZQ_INLINE void interleave (Vector8 a, Vector8 b, Vector8& low, Vector8& high) noexcept
{
    low = ZQ_SHUFFLE (Index8, a, b, 0, 8, 1, 9, 2, 10, 3, 11);
    high = ZQ_SHUFFLE (Index8, a, b, 4, 12, 5, 13, 6, 14, 7, 15);
}

ZQ_INLINE void interleave (Vector4 a, Vector4 b, Vector4& low, Vector4& high) noexcept
{
    low = ZQ_SHUFFLE (Index4, a, b, 0, 4, 1, 5);
    high = ZQ_SHUFFLE (Index4, a, b, 2, 6, 3, 7);
}

ZQ_INLINE void interleave (Vector2 a, Vector2 b, Vector2& low, Vector2& high) noexcept
{
    low = ZQ_SHUFFLE (Index2, a, b, 0, 2);
    high = ZQ_SHUFFLE (Index2, a, b, 1, 3);
}

/** Mirrored form along time, for channels too few to fill the lanes: W x lanes consecutive output
    pairs of one channel from unit u, side by side in the lanes, read from the channel's own widened
    frames (one frame apart); each lane's two outputs are interleaved as they are written. */
template <typename V, int W>
ZQ_INLINE void mirroredInTimePass (const Stretch& s, int u, const double* frames, float* out) noexcept
{
    constexpr int lanes = Lanes<V>::count;
    const int half = s.rows / 2;
    const double* centres[1] = { frames + (u + half - 1) };
    V even[1][W], odd[1][W];
    mirroredPass<V, W, 1, false> (centres, 1, s.kernels[0], half, even, odd);
    for (int w = 0; w < W; ++w)
    {
        const long long first = s.firstOutput + 2LL * (u + w * lanes);
        const long long left = (long long) s.outputLength - first;
        if (left <= 0)
            break;
        V low, high;
        interleave (even[0][w], odd[0][w], low, high);
        storeOutputs (out + first, low, (int) std::min ((long long) lanes, left));
        if (left > lanes)
            storeOutputs (out + first + lanes, high, (int) std::min ((long long) lanes, left - lanes));
    }
}

template <typename V, int W>
ZQ_INLINE void runMirroredInTime (const Stretch& s) noexcept
{
    constexpr int lanes = Lanes<V>::count;
    const size_t stride = ((size_t) s.sourceFrames + 7) / 8 * 8;
    stageChannels (s, stride);
    for (int c = 0; c < s.channels; ++c)
        for (int u = 0; u < s.units; u += W * lanes)
            mirroredInTimePass<V, W> (s, u, s.staged + (size_t) c * stride, s.outputs[c]);
}

/** Widens `frames` frames of each of `lanes` segments of one channel, `segment` frames apart from
    source frame `first` on, with the segments side by side: lane n of staged frame f is source
    frame first + n x segment + f, zero outside the source. Where every segment's frame lies inside
    the source, lanes frames of every segment at a time are widened and transposed. */
template <typename V>
ZQ_INLINE void stageSegments (const float* in, long long first, int segment, int frames, long long length, double* staged) noexcept
{
    constexpr int lanes = Lanes<V>::count;
    const auto stageOne = [&] (int f) {
        for (int n = 0; n < lanes; ++n)
        {
            const long long frame = first + (long long) n * segment + f;
            staged[(size_t) f * lanes + (size_t) n] = frame >= 0 && frame < length ? (double) in[frame] : 0.0;
        }
    };
    // The first segment starts earliest, the last ends latest.
    const int inside = (int) juce::jlimit (0LL, (long long) frames, -first);
    const int insideEnd = (int) juce::jlimit ((long long) inside, (long long) frames, length - first - (long long) (lanes - 1) * segment);
    int f = 0;
    for (; f < inside; ++f)
        stageOne (f);
    for (; f + lanes <= insideEnd; f += lanes)
    {
        const float* runs[lanes];
        for (int n = 0; n < lanes; ++n)
            runs[n] = in + first + (long long) n * segment + f;
        widenTransposed<V> (runs, staged + (size_t) f * lanes, lanes);
    }
    for (; f < frames; ++f)
        stageOne (f);
}

/** Mirrored form along time, in segments: the stretch's output pairs are cut into `lanes`
    segments of consecutive pairs, and lane n sums segment n. Each channel's frames are staged with
    the segments side by side (lane n of staged frame f is the segment's frame f), so that the
    vectors are aligned and P consecutive pairs of every segment share the right-hand frames they
    read, as across the channels. Pairs past the stretch's last unit are summed but not written. */
template <typename V, int P>
ZQ_INLINE void runMirroredSegments (const Stretch& s) noexcept
{
    constexpr int lanes = Lanes<V>::count;
    const int half = s.rows / 2;
    const int segment = (s.units + lanes * P - 1) / (lanes * P) * P; // pairs per segment
    const int frames = segment + s.rows;
    for (int c = 0; c < s.channels; ++c)
    {
        // Unit u reads frames u .. u + rows - 1 of the stretch.
        stageSegments<V> (s.inputs[c], s.sourceBegin, segment, frames, s.length, s.staged);
        float* out = s.outputs[c];
        for (int j = 0; j < segment; j += P)
        {
            V even[P][1], odd[P][1];
            mirroredConsecutivePass<V, 1, P, true> (s.staged + (size_t) (j + half - 1) * lanes, lanes, s.kernels[0], half, even, odd);
            // Lane n holds pairs n x segment + j .. + P - 1: 2 x P consecutive outputs, written
            // at once where every segment's all exist (the segments' ends grow with n, so the last
            // segment's decides), else one at a time.
            if constexpr (P == 4 && lanes >= 4)
            {
                const int lastUnit = (lanes - 1) * segment + j;
                if (lastUnit + P <= s.units && s.firstOutput + 2LL * (lastUnit + P) <= s.outputLength)
                {
                    // Pair p's even and odd outputs are rows 2p and 2p + 1.
                    V rows[8];
                    for (int p = 0; p < P; ++p)
                    {
                        rows[2 * p] = even[p][0];
                        rows[2 * p + 1] = odd[p][0];
                    }
                    FloatVector8 columns[lanes];
                    narrowTransposed (rows, columns);
                    ZQ_UNROLL
                    for (int n = 0; n < lanes; ++n)
                        __builtin_memcpy (out + s.firstOutput + 2LL * (n * segment + j), &columns[n], sizeof (FloatVector8));
                    continue;
                }
            }
            for (int n = 0; n < lanes; ++n)
                for (int p = 0; p < P; ++p)
                {
                    const int u = n * segment + j + p;
                    if (u >= s.units)
                        break;
                    const long long first = s.firstOutput + 2LL * u;
                    if (first < s.outputLength)
                        out[first] = (float) even[p][0][n];
                    if (first + 1 < s.outputLength)
                        out[first + 1] = (float) odd[p][0][n];
                }
        }
    }
}

/** The mirrored form along time: in segments where the path measured faster that way (SSE2, with
    two lanes, did not), else consecutive output pairs in the lanes. */
template <typename V, int W, bool Segments>
ZQ_INLINE void runAlongTime (const Stretch& s) noexcept
{
    if constexpr (Segments)
        runMirroredSegments<V, 4> (s);
    else
        runMirroredInTime<V, W> (s);
}

/** Four times the source rate, one channel at a time: output 4m + p sits at source frame m plus
    p / 4. The kernels at 0 and 1/2 are symmetric and those at 1/4 and 3/4 are each other's mirror
    image, so each pair of mirrored source frames is added (or subtracted) before it is multiplied:
    the fractions 0 and 1/2 take their folded taps, and the sum and the difference of the outputs
    at 1/4 and 3/4 take the sums and differences of their taps, half the multiply-adds of four
    outputs in all. Four consecutive source frames sit side by side in the lanes, and two such
    groups are summed per pass; the four outputs of each frame are transposed into order. The
    pairs and their products are rounded in double precision, a change in rounding only. */
struct QuadrupledJob
{
    const float* const* inputs = nullptr;
    float* const* outputs = nullptr;
    int channels = 0, length = 0, outputLength = 0, half = 0;
    // Per tap i = 1 .. half, four vectors of the lanes' width, each one coefficient repeated: the
    // fraction 0's folded tap, the fraction 1/2's, and the sum and the difference of the taps at 1/4.
    const double* coefficients = nullptr;
    double* staged = nullptr; // room for framesPerChunk + 2 x half + 8 widened frames
    int framesPerChunk = 0; // a whole number of passes
};

template <typename V>
ZQ_INLINE void runQuadrupled (const QuadrupledJob& job) noexcept
{
    constexpr int lanes = Lanes<V>::count;
    static_assert (lanes == 4, "the four outputs of a frame are transposed from four vectors");
    constexpr int groups = 2, framesPerPass = groups * lanes;
    const int h = job.half;
    const long long frames = ((long long) job.outputLength + 3) / 4;
    for (int c = 0; c < job.channels; ++c)
    {
        const float* in = job.inputs[c];
        float* out = job.outputs[c];
        for (long long m0 = 0; m0 < frames; m0 += job.framesPerChunk)
        {
            const int count = (int) std::min ((long long) job.framesPerChunk, frames - m0);
            const int passes = (count + framesPerPass - 1) / framesPerPass;
            // Frames m0 - h .. m0 + passes x framesPerPass + h, zero outside the source.
            const long long begin = m0 - h;
            const long long staged = passes * framesPerPass + 2 * h;
            const long long validBegin = std::clamp (-begin, 0LL, staged);
            const long long validEnd = std::clamp ((long long) job.length - begin, validBegin, staged);
            std::fill (job.staged, job.staged + validBegin, 0.0);
            for (long long f = validBegin; f < validEnd; ++f)
                job.staged[f] = (double) in[begin + f];
            std::fill (job.staged + validEnd, job.staged + staged, 0.0);
            for (int pass = 0; pass < passes; ++pass)
            {
                // Y_j of group g (frames m .. m + 3, m = m0 + pass x 8 + 4g) is frames m - h + j on.
                const double* base[groups];
                V acc[groups][4], previous[groups];
                ZQ_UNROLL
                for (int g = 0; g < groups; ++g)
                {
                    base[g] = job.staged + pass * framesPerPass + g * lanes;
                    previous[g] = loadVector<V> (base[g] + 2 * h); // Y_(2h + 1 - i) at i = 1
                }
                clearSums (acc);
                const auto add = [&] (int i, auto last) {
                    const double* coefficient = job.coefficients + (size_t) (i - 1) * 4 * lanes;
                    const V even = loadAligned<V> (coefficient), odd = loadAligned<V> (coefficient + lanes);
                    const V sum = loadAligned<V> (coefficient + 2 * lanes), difference = loadAligned<V> (coefficient + 3 * lanes);
                    ZQ_UNROLL
                    for (int g = 0; g < groups; ++g)
                    {
                        const V y = loadVector<V> (base[g] + i);
                        const V right = previous[g];
                        const V outer = y + right, inner = y - right;
                        if constexpr (decltype (last)::value)
                        {
                            acc[g][0] += even * y; // the centre tap of the fraction 0 has no mirror
                        }
                        else
                        {
                            const V mirror = loadVector<V> (base[g] + 2 * h - i);
                            acc[g][0] += even * (y + mirror);
                            previous[g] = mirror;
                        }
                        acc[g][1] += odd * outer;
                        acc[g][2] += sum * outer;
                        acc[g][3] += difference * inner;
                    }
                };
                for (int i = 1; i < h; ++i)
                    add (i, std::false_type {});
                add (h, std::true_type {});

                ZQ_UNROLL
                for (int g = 0; g < groups; ++g)
                {
                    V o[4] { acc[g][0], (acc[g][2] + acc[g][3]) * 0.5, acc[g][1], (acc[g][2] - acc[g][3]) * 0.5 };
                    transpose (o); // o[l]: the four outputs of frame m + l
                    const long long m = m0 + pass * framesPerPass + g * lanes;
                    ZQ_UNROLL
                    for (int l = 0; l < lanes; ++l)
                    {
                        const long long first = 4 * (m + l);
                        if (first < job.outputLength)
                            storeOutputs (out + first, o[l], (int) std::min (4LL, (long long) job.outputLength - first));
                    }
                }
            }
        }
    }
}

/** A fall in rate by a whole number D, one channel at a time: output k sits at source frame k x D,
    and every output takes the kernel at the fraction 0, which is symmetric about its centre tap,
    so each pair of mirrored source frames is added before it is multiplied: half the
    multiply-adds. A chunk's outputs are cut into `lanes` segments of consecutive outputs and lane n
    sums segment n, as the mirrored form along time does: the channel's frames are staged with the
    segments side by side, so that every vector read is aligned and serves every segment, and P
    consecutive outputs of each segment are summed per pass (see runWholeFallBy). The pairs and
    their products are rounded in double precision, a change in rounding only. */
struct WholeFallJob
{
    const float* const* inputs = nullptr;
    float* const* outputs = nullptr;
    int channels = 0, length = 0, outputLength = 0, half = 0, step = 0;
    // The kernel's taps from its centre on: coefficients[e] multiplies the two frames e either side
    // of an output's centre, e = 0 .. half - 1 (the taps half away lie where the window is zero).
    const double* coefficients = nullptr;
    double* staged = nullptr; // room for lanes x (outputsPerChunk / lanes x step + 2 x half) widened frames
    int outputsPerChunk = 0; // a whole number of passes in every segment
};

/** Consecutive outputs of each segment summed per pass of the fall by a whole number. */
constexpr int wholeFallOutputsPerPass = 7;

/** runWholeFall for the fall D (0: job.step, known only at run time), P outputs of each segment
    per pass. Loading two frames per sum would limit this loop more than its arithmetic does, so
    the taps are taken a residue of D at a time: at distance e + D, output p reads on the right the
    frame that output p + 1 read at distance e, so the right-hand frames stay in registers and each
    step loads one new one for all P outputs; each left-hand frame is read from the nearest cache
    for the one sum it enters (with seven outputs, their sums and right-hand frames fill the 16
    registers). With D known, the frames of a pass's outputs lie at fixed distances from one
    pointer on each side. */
template <typename V, int P, int D>
ZQ_INLINE void runWholeFallBy (const WholeFallJob& job) noexcept
{
    constexpr int lanes = Lanes<V>::count;
    static_assert (lanes == 4 && P <= 8, "up to eight outputs of four segments are narrowed and transposed at once");
    const int h = job.half;
    const int step = D > 0 ? D : job.step;
    const size_t apart = (size_t) step * lanes; // doubles between the centres of consecutive outputs
    const double* const taps = job.coefficients;
    for (int c = 0; c < job.channels; ++c)
    {
        const float* in = job.inputs[c];
        float* out = job.outputs[c];
        for (long long k0 = 0; k0 < job.outputLength; k0 += job.outputsPerChunk)
        {
            const int count = (int) std::min ((long long) job.outputsPerChunk, (long long) job.outputLength - k0);
            const int segment = (count + lanes * P - 1) / (lanes * P) * P; // outputs per segment
            // Output j of segment n (output k0 + n x segment + j) is centred on the segment's staged
            // frame j x step + h - 1 and reads the h - 1 frames either side of it.
            const int frames = (segment - 1) * step + 2 * h - 1;
            stageSegments<V> (in, k0 * step - (h - 1), segment * step, frames, job.length, job.staged);
            for (int j = 0; j < segment; j += P)
            {
                const double* const centre = job.staged + ((size_t) j * (size_t) step + (size_t) (h - 1)) * lanes;
                V acc[P];
                // Each sum starts from +0, as the definition's does, so that silence stays +0.
                ZQ_UNROLL
                for (int p = 0; p < P; ++p)
                    acc[p] = V {} + taps[0] * loadAligned<V> (centre + (size_t) p * apart);
                for (int residue = 0; residue < step; ++residue)
                {
                    int e = residue == 0 ? step : residue;
                    if (e >= h)
                        continue;
                    // right[p]: output p's frame e to the right of its centre.
                    V right[P];
                    ZQ_UNROLL
                    for (int p = 0; p < P; ++p)
                        right[p] = loadAligned<V> (centre + (size_t) p * apart + (size_t) e * lanes);
                    const double* leftFrame = centre - (size_t) e * lanes;
                    const double* nextRight = centre + (size_t) P * apart + (size_t) e * lanes;
                    for (; e < h; e += step)
                    {
                        const double tap = taps[e];
                        // Hidden from the compiler, which would otherwise try to keep the left-hand
                        // frames in registers too.
                        const double* left = leftFrame;
                        __asm__ ("" : "+r"(left));
                        ZQ_UNROLL
                        for (int p = 0; p < P; ++p)
                            acc[p] += tap * (loadAligned<V> (left + (size_t) p * apart) + right[p]);
                        ZQ_UNROLL
                        for (int p = 0; p + 1 < P; ++p)
                            right[p] = right[p + 1];
                        right[P - 1] = loadAligned<V> (nextRight);
                        leftFrame -= apart;
                        nextRight += apart;
                    }
                }

                // Lane n holds outputs j .. j + P - 1 of segment n: written at once where every
                // segment's all lie in the chunk (the last segment's decide), else one at a time.
                const int lastOutput = (lanes - 1) * segment + j;
                if (lastOutput + P <= count)
                {
                    V rows[8];
                    ZQ_UNROLL
                    for (int r = 0; r < 8; ++r)
                        rows[r] = acc[r < P ? r : 0];
                    FloatVector8 columns[lanes];
                    narrowTransposed (rows, columns);
                    ZQ_UNROLL
                    for (int n = 0; n < lanes; ++n)
                        __builtin_memcpy (out + k0 + (long long) n * segment + j, &columns[n], (size_t) P * sizeof (float));
                    continue;
                }
                for (int n = 0; n < lanes; ++n)
                    for (int p = 0; p < P; ++p)
                    {
                        const int u = n * segment + j + p;
                        if (u < count)
                            out[k0 + u] = (float) acc[p][n];
                    }
            }
        }
    }
}

template <typename V>
ZQ_INLINE void runWholeFall (const WholeFallJob& job) noexcept
{
    constexpr int P = wholeFallOutputsPerPass;
    switch (job.step)
    {
        case 2: return runWholeFallBy<V, P, 2> (job);
        case 3: return runWholeFallBy<V, P, 3> (job);
        case 4: return runWholeFallBy<V, P, 4> (job);
        default: return runWholeFallBy<V, P, 0> (job);
    }
}

/** The loops of one instruction set. */
struct PathFunctions
{
    void (*blocks) (const Stretch&);
    /** The block form with the channels in the lanes, where the path has it. */
    void (*blocksAcross) (const Stretch&);
    void (*dotProducts) (const Stretch&);
    void (*mirrored) (const Stretch&);
    void (*mirroredInTime) (const Stretch&);
    /** Output pairs per pass of the mirrored form along time. */
    int pairsInTime;
    /** Output pairs per pass of the mirrored form across the channels. */
    int pairsAcross;
    /** Outputs per block, the lanes of one vector. */
    int lanes;
    /** Doubles staged per sample in the block form. */
    int blockCopies;
    /** Groups of outputs one period apart per pass of the dot-product form, or 0. */
    int periodPasses;
    /** Four times the source rate with folded taps, where the path has it. */
    void (*quadrupled) (const QuadrupledJob&);
    /** A fall in rate by a whole number with folded taps, where the path has it. */
    void (*wholeFall) (const WholeFallJob&);
    /** Whether a fall in rate over kernels that repeat takes the dot-product passes over groups of
        outputs one period apart for every channel count that the block form would broadcast
        each sample to, not only up to periodDotProductChannels. */
    bool periodDotProductsOnFalls;
};

// Per pass of the block form: channels at most, and accumulators to aim for; per pass of the
// mirrored form: channel vectors at most, vectors of output frames, and whether one channel
// vector's pairs share only their right-hand frames in registers (AVX2 sums four pairs that way,
// eight sums under way); per pass of the dot-product form over kernels that repeat, groups of
// outputs one period apart (0 would take both channels of one group per pass instead; AVX-512
// measured fastest with three groups, 24 sums under way). AVX-512 has 32 vector registers, AVX2
// and SSE2 have 16 (SSE2 needs one more for the product before the add).
#define ZQ_CONVERTER_PATH(name, targetAttribute, VectorType, StagedType, maxChannels, budget, mirroredVectors, mirroredBlocks, readLeft, timeVectors, segments, periodPasses)     \
    targetAttribute void blocks##name (const Stretch& s) { runBlocks<VectorType, StagedType, maxChannels, budget> (s); }      \
    targetAttribute void dotProducts##name (const Stretch& s) { runDotProducts<VectorType, periodPasses> (s); }                            \
    targetAttribute void mirrored##name (const Stretch& s) { runMirrored<VectorType, mirroredVectors, budget, mirroredBlocks, readLeft> (s); }         \
    targetAttribute void mirroredInTime##name (const Stretch& s) { runAlongTime<VectorType, timeVectors, segments> (s); }

constexpr int periodPassesPortable = 4, periodPassesAvx2 = 3, periodPassesAvx512 = 3;
constexpr int blockChannelsAvx2 = 12;
ZQ_CONVERTER_PATH (Portable, , Vector2, Vector2, 12, 12, 3, 1, false, 3, false, periodPassesPortable)
#if ZQ_RESAMPLER_HAS_X86_SIMD
ZQ_CONVERTER_PATH (Avx2, __attribute__ ((target ("avx2,fma"))), Vector4, double, blockChannelsAvx2, 12, 1, 4, true, 4, true, periodPassesAvx2)
ZQ_CONVERTER_PATH (Avx512, __attribute__ ((target ("avx512f"))), Vector8, double, 24, 24, 8, 1, false, 8, true, periodPassesAvx512)
// With 16 registers, the block form's broadcast of each sample costs AVX2 a load per multiply-add;
// with the channels in the lanes (three channel vectors per pass) a row takes seven loads for
// twelve. AVX-512 and SSE2 measured slower that way: they keep the form above.
__attribute__ ((target ("avx2,fma"))) void blocksAcrossAvx2 (const Stretch& s) { runBlocksAcross<Vector4, 3> (s); }
__attribute__ ((target ("avx2,fma"))) void quadrupledAvx2 (const QuadrupledJob& job) { runQuadrupled<Vector4> (job); }
__attribute__ ((target ("avx2,fma"))) void wholeFallAvx2 (const WholeFallJob& job) { runWholeFall<Vector4> (job); }
#endif
#undef ZQ_CONVERTER_PATH

PathFunctions functionsFor (detail::ConverterPath path) noexcept
{
   #if ZQ_RESAMPLER_HAS_X86_SIMD
    if (path == detail::ConverterPath::avx512)
        return { blocksAvx512, nullptr, dotProductsAvx512, mirroredAvx512, mirroredInTimeAvx512, 8 * 8, 8 / 2, 8, 1, periodPassesAvx512, nullptr, nullptr, false };
    if (path == detail::ConverterPath::avx2)
        return { blocksAvx2, blocksAcrossAvx2, dotProductsAvx2, mirroredAvx2, mirroredInTimeAvx2, 4 * 4, 4 * 4 / 2, 4, 1, periodPassesAvx2, quadrupledAvx2, wholeFallAvx2, true };
   #endif
    juce::ignoreUnused (path);
    return { blocksPortable, nullptr, dotProductsPortable, mirroredPortable, mirroredInTimePortable, 3 * 2, 2 / 2, 2, 2, periodPassesPortable, nullptr, nullptr, false };
}

/** Units per stretch at most, so that the lists of starts and kernels stay small. */
constexpr int maxUnitsPerStretch = 4096;

/** Steps through the positions of outputs first, first + stride, first + 2 x stride, ... of
    whole-number rates without dividing: whole + residue / cycle source frames. */
class PositionSteps
{
public:
    PositionSteps (const Positions& positions, long long first, long long stride)
        : cycle (positions.getCycle()), wholeStep (stride * positions.getStep() / cycle), residueStep (stride * positions.getStep() % cycle),
          whole (positions.wholePart (first)), residue (positions.residue (first))
    {
    }

    ZQ_INLINE void next() noexcept
    {
        whole += wholeStep;
        residue += residueStep;
        if (residue >= cycle)
        {
            residue -= cycle;
            ++whole;
        }
    }

    const long long cycle, wholeStep, residueStep;
    long long whole, residue;
};

/** The kernels of a conversion and where each unit reads the source. Whole-number rates whose
    cycle of positions fits the budget get every kernel once, up front; other rates interpolate
    the kernels of each stretch's units as the stretch is prepared. */
class Kernels
{
public:
    virtual ~Kernels() = default;
    /** Source frames each unit reads, and the outputs per unit. */
    int rows = 0, outputsPerUnit = 1;
    /** Dot-product form: each group of `lanes` units reads from one start, and the kernels of its
        units are interleaved a vector of taps at a time, each `lanes` doubles after the one before
        it (vector t of unit n at t x lanes x lanes + n x lanes). Only that start and first kernel
        are prepared, one entry per group: group g of the units asked for is entry g. */
    bool groupsShareStarts = false;
    /** Most units that one stretch may hold. */
    int maxUnits = maxUnitsPerStretch;
    /** Units after which the kernels repeat, or 0 where they do not. */
    int period = 0;
    /** Each unit starts one source frame after the one before it and all share one kernel, so a
        stretch needs only its first unit prepared. */
    bool consecutiveStarts = false;
    /** For units [first, first + count): the first source frame each reads, and its kernel, which
        stays valid until the next call. */
    virtual void prepare (long long first, int count, long long* starts, const double** kernels) = 0;
};

/** The dot-product form's kernels of the cycling positions, laid out for groups of `group`
    outputs (see DotKernels), with what a conversion needs to step through them; and the
    conversion they were built for. A group's kernels are interleaved a vector of taps at a time,
    so that the loop reaches every output's next vector from one pointer, at fixed distances. */
struct CyclingDotTable
{
    double sourceRate = 0.0, targetRate = 0.0;
    int lanes = 0, group = 1;
    int rows = 0, firstRow = 0;
    long long patternShift = 1;
    AlignedDoubles table;
    size_t bytes = 0;

    bool isFor (double from, double to, int vectorLanes, int outputsPerGroup) const noexcept
    {
        return sourceRate == from && targetRate == to && lanes == vectorLanes && group == outputsPerGroup;
    }
};

SharedTables<const CyclingDotTable>& keptCyclingTables()
{
    static SharedTables<const CyclingDotTable> kept (keptTables);
    return kept;
}

/** The cycling table for a conversion and group size. The process keeps the last ones built while
    they are small, shared by every thread, so that a run of conversions at one pair of rates (an
    export's samples, one at a time, on threads of their own) lays the kernels out once rather than
    on every call or every thread; larger tables belong to the call alone. The table depends on the
    arguments alone and never changes once built. Throws std::bad_alloc. */
std::shared_ptr<const CyclingDotTable> cyclingDotTableFor (PhaseRows& rowsTable, const Positions& positions, double from, double to,
                                                           int lanes, int group)
{
    constexpr size_t keptBytes = 4 * 1024 * 1024;
    auto& shared = keptCyclingTables();
    const auto matches = [=] (const CyclingDotTable& table) { return table.isFor (from, to, lanes, group); };
    if (auto found = shared.find (matches))
        return found;

    auto built = std::make_shared<CyclingDotTable>();
    built->sourceRate = from;
    built->targetRate = to;
    built->lanes = lanes;
    built->group = group;
    const int taps = rowsTable.getTaps();
    const long long cycle = positions.getCycle();
    // Every position's kernel once, and the taps it does not leave at zero.
    AlignedDoubles phases ((size_t) cycle * (size_t) taps, AlignedDoubles::Initial::unset);
    std::vector<std::pair<int, int>> used ((size_t) cycle);
    for (long long m = 0; m < cycle; ++m)
    {
        double* kernel = phases.data() + (size_t) m * (size_t) taps;
        rowsTable.interpolate ((double) m / (double) cycle, kernel, 0, taps);
        int first = taps, last = -1;
        for (int j = 0; j < taps; ++j)
            if (kernel[j] != 0.0)
            {
                first = std::min (first, j);
                last = std::max (last, j);
            }
        used[(size_t) m] = { first, last };
    }

    // Groups start at multiples of `group`, so their first outputs take cycle / gcd
    // positions: each such pattern's kernels at their offsets, then only the columns that
    // some output does not leave at zero (the first tap of every kernel at least).
    built->patternShift = std::gcd (cycle, (long long) group);
    const long long patterns = cycle / built->patternShift, step = positions.getStep();
    const auto offsetOf = [&] (long long k0, int v) { return (int) ((k0 + v) * step / cycle - k0 * step / cycle); };
    int first = std::numeric_limits<int>::max(), last = -1;
    for (long long p = 0; p < patterns; ++p)
        for (int v = 0; v < group; ++v)
        {
            const auto [from, to] = used[(size_t) ((p * built->patternShift + v) * step % cycle)];
            if (from <= to)
            {
                first = std::min (first, offsetOf (p * built->patternShift, v) + from);
                last = std::max (last, offsetOf (p * built->patternShift, v) + to);
            }
        }
    if (last < first)
        first = last = 0;
    built->firstRow = first;
    const int rows = (last - first + 1 + lanes - 1) / lanes * lanes;
    built->rows = rows;
    const size_t count = (size_t) patterns * (size_t) group * (size_t) rows;
    built->table = AlignedDoubles (count, AlignedDoubles::Initial::zero);
    built->bytes = count * sizeof (double);
    for (long long p = 0; p < patterns; ++p)
        for (int v = 0; v < group; ++v)
        {
            const long long m = (p * built->patternShift + v) * step % cycle;
            const auto [from, to] = used[(size_t) m];
            // The group's kernels a vector of taps at a time: the first vector of every output's
            // kernel, then the second, and so on, so that one pointer reaches all of them.
            double* place = built->table.data() + (size_t) p * (size_t) group * (size_t) rows + (size_t) v * (size_t) lanes;
            for (int j = from; j <= to; ++j)
            {
                const auto tap = (size_t) (offsetOf (p * built->patternShift, v) + j - first);
                place[tap / (size_t) lanes * (size_t) (group * lanes) + tap % (size_t) lanes] = phases.data()[(size_t) m * (size_t) taps + (size_t) j];
            }
        }

    if (built->bytes > keptBytes)
        return built;
    return shared.offer (std::move (built), matches);
}

/** Dot-product form: one kernel per output, its taps padded with zeros to whole vectors. Where the
    kernels of the cycling positions fit the budget and cost little beside the conversion (they
    take no more memory than the result, or are read back many times over by its multiply-adds),
    the outputs go in groups of `lanes` consecutive ones (the units of a group are prepared
    together) that all read one run of source frames from the group's first start: each output's
    taps sit at its own offset in that run, zeros around them, so that the outputs of a group share
    every source vector they read. */
class DotKernels final : public Kernels
{
public:
    DotKernels (PhaseRows& phaseRows, const Positions& where, double from, double to, int halfLength, int lanes, long long outputs,
                int channels, double resultBytes)
        : rowsTable (phaseRows), positions (where), half (halfLength), taps (phaseRows.getTaps()), group (lanes)
    {
        outputsPerUnit = 1;
        const long long cycle = positions.getCycle();
        const auto tableBytes = [&] (int outputsPerGroup) {
            const int spread = positions.spread (outputsPerGroup);
            const int width = (taps + spread + lanes - 1) / lanes * lanes;
            return (double) (cycle / std::gcd (cycle, (long long) outputsPerGroup)) * outputsPerGroup * width * sizeof (double);
        };
        if (positions.cycles() && cycle <= outputs && tableBytes (1) <= kernelTableBudgetBytes)
        {
            // The kernel bytes that the conversion's multiply-adds read.
            const double readBytes = (double) outputs * channels * taps * sizeof (double);
            const double grouped = tableBytes (lanes);
            const bool pays = grouped <= std::max (groupedKernelsPerResult * resultBytes, 256.0 * 1024.0)
                              || (grouped <= readBytes / groupedKernelReads && grouped <= kernelTableBudgetBytes);
            group = pays ? lanes : 1;
            groupsShareStarts = group > 1;
            sharedTable = cyclingDotTableFor (rowsTable, positions, from, to, lanes, group);
            const auto& built = *sharedTable;
            cyclingTable = built.table.data();
            patternShift = built.patternShift;
            firstRow = built.firstRow;
            rows = built.rows;
            cycling = true;
            if (groupsShareStarts)
            {
                const long long units = std::lcm (cycle, (long long) group);
                period = units <= maxUnitsPerStretch ? (int) units : 0;
                // Room for the periods a stretch holds (see periodsPerStretch).
                if (period > 0)
                    maxUnits = std::max (maxUnitsPerStretch, (int) periodsPerStretch * period);
            }
        }
        else
        {
            group = 1;
            firstRow = 0;
            rows = (taps + lanes - 1) / lanes * lanes;
            maxUnits = juce::jlimit (lanes, maxUnitsPerStretch, (int) (interpolatedKernelBytes / ((size_t) rows * sizeof (double))) / lanes * lanes);
            maxUnits = (int) std::min ((long long) maxUnits, (outputs + lanes - 1) / lanes * lanes);
            table = AlignedDoubles ((size_t) maxUnits * (size_t) rows, AlignedDoubles::Initial::zero);
        }
    }

    void prepare (long long first, int count, long long* starts, const double** kernels) override
    {
        if (cycling)
        {
            // Groups of a known size, for the compiler to fold the steps through the table.
            switch (group)
            {
                case 1: return prepareCycling<1> (first, count, starts, kernels);
                case 2: return prepareCycling<2> (first, count, starts, kernels);
                case 4: return prepareCycling<4> (first, count, starts, kernels);
                case 8: return prepareCycling<8> (first, count, starts, kernels);
                default: break;
            }
            return prepareCycling<0> (first, count, starts, kernels);
        }
        for (int n = 0; n < count; ++n)
        {
            double* place = table.data() + (size_t) n * (size_t) rows;
            const auto [wholeFrames, fraction] = positions.at (first + n);
            rowsTable.interpolate (fraction, place, 0, rowsTable.getTaps());
            starts[n] = wholeFrames - half;
            kernels[n] = place;
        }
    }

private:
    /** prepare() from the table of the cycling positions, for groups of G units (0: of `group`). */
    template <int G>
    void prepareCycling (long long first, int count, long long* starts, const double** kernels) const noexcept
    {
        const int units = G > 0 ? G : group;
        const size_t groupStride = (size_t) units * (size_t) rows;
        // Held in a local: the stores through `kernels` could otherwise change it for the compiler.
        const double* const kernelTable = cyclingTable;
        // first and count are whole numbers of groups; group n starts at output first + n, a
        // multiple of `group`, whose pattern is (first + n) mod cycle / patternShift.
        // A group's units share its start, and their kernels follow its first one's: one entry
        // per group. The starts and the kernels are stepped through in loops of their own, each
        // with few enough values under way to stay in registers.
        const int groups = (count + units - 1) / units;
        PositionSteps steps (positions, first, units);
        const long long startOffset = firstRow - half;
        if (steps.residueStep == 0)
        {
            // Groups a whole number of source frames apart (48000 -> 192000 Hz, 96000 -> 48000 Hz).
            const long long firstStart = steps.whole + startOffset, step = steps.wholeStep;
            for (int g = 0; g < groups; ++g)
                starts[g] = firstStart + (long long) g * step;
        }
        else
        {
            for (int g = 0; g < groups; ++g, steps.next())
                starts[g] = steps.whole + startOffset;
        }
        const long long patterns = steps.cycle / patternShift, patternStep = (units / patternShift) % patterns;
        long long pattern = (first % steps.cycle) / patternShift;
        if (patternStep == 0)
        {
            // Every group takes the same kernels.
            std::fill (kernels, kernels + groups, kernelTable + (size_t) pattern * groupStride);
            return;
        }
        for (int g = 0; g < groups; ++g)
        {
            kernels[g] = kernelTable + (size_t) pattern * groupStride;
            pattern += patternStep;
            if (pattern >= patterns)
                pattern -= patterns;
        }
    }

    PhaseRows& rowsTable;
    const Positions& positions;
    int half, taps, group;
    int firstRow = 0;
    bool cycling = false;
    long long patternShift = 1;
    /** The cycling kernels (in sharedTable, held while this converts), or the kernels of one stretch. */
    const double* cyclingTable = nullptr;
    std::shared_ptr<const CyclingDotTable> sharedTable;
    AlignedDoubles table;
};

/** Block form: one kernel per block of `lanes` consecutive outputs, row by row: row r holds, for
    each output of the block, its tap that reads the block's r-th source frame (zero where the
    output's taps have not started or have ended). */
class BlockKernels final : public Kernels
{
public:
    BlockKernels (PhaseRows& phaseRows, const Positions& where, int halfLength, int vectorLanes, long long outputs)
        : rowsTable (phaseRows), positions (where), half (halfLength), lanes (vectorLanes), taps (phaseRows.getTaps()),
          fullRows (taps + where.spread (vectorLanes)), scratch ((size_t) taps)
    {
        outputsPerUnit = lanes;
        const long long cycle = positions.getCycle();
        // Blocks start at multiples of `lanes`, so their first outputs take cycle / gcd positions.
        patternShift = std::gcd (cycle, (long long) lanes);
        const long long patterns = cycle / patternShift;
        const long long blocks = (outputs + lanes - 1) / lanes;
        patternStride = (size_t) fullRows * (size_t) lanes;
        if (positions.cycles() && patterns <= blocks && (double) patterns * (double) patternStride * sizeof (double) <= kernelTableBudgetBytes)
        {
            // Every position's kernel once, then each pattern's block from them.
            AlignedDoubles phases ((size_t) cycle * (size_t) taps, AlignedDoubles::Initial::unset);
            for (long long m = 0; m < cycle; ++m)
                rowsTable.interpolate ((double) m / (double) cycle, phases.data() + (size_t) m * (size_t) taps, 0, taps);
            table = AlignedDoubles ((size_t) patterns * patternStride, AlignedDoubles::Initial::zero);
            const long long step = positions.getStep();
            int first = fullRows, last = -1;
            for (long long p = 0; p < patterns; ++p)
            {
                const long long k0 = p * patternShift;
                double* block = table.data() + (size_t) p * patternStride;
                for (int v = 0; v < lanes; ++v)
                {
                    const long long k = k0 + v;
                    const int offset = (int) (k * step / cycle - k0 * step / cycle);
                    const double* kernel = phases.data() + (size_t) (k * step % cycle) * (size_t) taps;
                    for (int j = 0; j < taps; ++j)
                    {
                        block[(size_t) (offset + j) * (size_t) lanes + (size_t) v] = kernel[j];
                        if (kernel[j] != 0.0)
                        {
                            first = std::min (first, offset + j);
                            last = std::max (last, offset + j);
                        }
                    }
                }
            }
            if (last < first)
                first = last = 0;
            firstRow = first;
            rows = last - first + 1;
            cycling = true;
        }
        else
        {
            firstRow = 0;
            rows = fullRows;
            maxUnits = juce::jlimit (1, maxUnitsPerStretch, (int) (interpolatedKernelBytes / (patternStride * sizeof (double))));
            maxUnits = (int) std::min ((long long) maxUnits, blocks);
            table = AlignedDoubles ((size_t) maxUnits * patternStride, AlignedDoubles::Initial::unset);
        }
    }

    void prepare (long long first, int count, long long* starts, const double** kernels) override
    {
        if (cycling)
        {
            PositionSteps steps (positions, first * lanes, lanes);
            long long pattern = (first * lanes % steps.cycle) / patternShift;
            const long long patterns = steps.cycle / patternShift, patternStep = (lanes / patternShift) % patterns;
            for (int n = 0; n < count; ++n, steps.next())
            {
                starts[n] = steps.whole - half + firstRow;
                kernels[n] = table.data() + (size_t) pattern * patternStride + (size_t) firstRow * (size_t) lanes;
                pattern += patternStep;
                if (pattern >= patterns)
                    pattern -= patterns;
            }
            return;
        }
        for (int n = 0; n < count; ++n)
        {
            const long long k0 = (first + n) * lanes;
            const long long whole0 = positions.at (k0).first;
            double* block = table.data() + (size_t) n * patternStride;
            std::fill (block, block + patternStride, 0.0);
            for (int v = 0; v < lanes; ++v)
            {
                const auto [wholeFrames, fraction] = positions.at (k0 + v);
                const int offset = (int) (wholeFrames - whole0);
                rowsTable.interpolate (fraction, scratch.data(), 0, taps);
                for (int j = 0; j < taps; ++j)
                    block[(size_t) (offset + j) * (size_t) lanes + (size_t) v] = scratch[(size_t) j];
            }
            starts[n] = whole0 - half;
            kernels[n] = block;
        }
    }

private:
    PhaseRows& rowsTable;
    const Positions& positions;
    int half, lanes, taps, fullRows;
    int firstRow = 0;
    bool cycling = false;
    long long patternShift = 1;
    size_t patternStride = 0;
    AlignedDoubles table;
    std::vector<double> scratch;
};
/** Mirrored form (exactly twice the source rate): unit u is the output pair 2u, 2u + 1 around
    source frame u, reading frames u - half + 1 .. u + half; every unit shares one list of folded
    taps. Usable only when both kernels are exactly symmetric, which make() checks. */
class MirroredKernels final : public Kernels
{
public:
    static std::unique_ptr<MirroredKernels> make (PhaseRows& phaseRows, int halfLength)
    {
        const int taps = phaseRows.getTaps();
        std::vector<double> even ((size_t) taps), odd ((size_t) taps);
        phaseRows.interpolate (0.0, even.data(), 0, taps);
        phaseRows.interpolate (0.5, odd.data(), 0, taps);
        // Output 2m's taps mirror about tap half, output 2m + 1's about half + 1/2; the first tap
        // of both, and output 2m's last, lie where the window is zero.
        if (taps != 2 * halfLength + 1 || even[0] != 0.0 || odd[0] != 0.0)
            return {};
        for (int j = 0; j <= 2 * halfLength; ++j)
            if (even[(size_t) j] != even[(size_t) (2 * halfLength - j)] || (j >= 1 && odd[(size_t) j] != odd[(size_t) (2 * halfLength + 1 - j)]))
                return {};

        auto kernels = std::unique_ptr<MirroredKernels> (new MirroredKernels (halfLength));
        for (int e = 0; e < halfLength; ++e)
        {
            kernels->coefficients[(size_t) e] = even[(size_t) (halfLength - e)];
            kernels->coefficients[(size_t) (halfLength + e)] = odd[(size_t) (halfLength - e)];
        }
        return kernels;
    }

    void prepare (long long first, int count, long long* starts, const double** kernels) override
    {
        // Held in locals: the stores through `kernels` could otherwise change them for the
        // compiler, which would then read them again for every unit.
        const double* const shared = coefficients.data();
        const long long firstStart = first - half + 1;
        for (int n = 0; n < count; ++n)
        {
            starts[n] = firstStart + n;
            kernels[n] = shared;
        }
    }

private:
    explicit MirroredKernels (int halfLength) : half (halfLength), coefficients ((size_t) (2 * halfLength))
    {
        rows = 2 * halfLength;
        outputsPerUnit = 2;
        consecutiveStarts = true;
    }

    int half;
    std::vector<double> coefficients;
};

/** The folded taps of four times the source rate (see runQuadrupled), or nothing where the
    kernels are not exactly symmetric and mirrored as the folding needs. */
AlignedDoubles makeQuadrupledTaps (PhaseRows& phaseRows, int halfLength, int lanes)
{
    const int taps = phaseRows.getTaps(), h = halfLength;
    if (taps != 2 * h + 1)
        return {};
    std::vector<double> k[4];
    for (int p = 0; p < 4; ++p)
    {
        k[p].resize ((size_t) taps);
        phaseRows.interpolate ((double) p / 4.0, k[p].data(), 0, taps);
        if (k[p][0] != 0.0) // the first tap lies where the window is zero
            return {};
    }
    // The fraction 0 mirrors about tap h, 1/2 about h + 1/2, and 3/4 is 1/4 mirrored about h + 1/2.
    for (int j = 1; j <= 2 * h; ++j)
        if (k[0][(size_t) j] != k[0][(size_t) (2 * h - j)] || k[2][(size_t) j] != k[2][(size_t) (2 * h + 1 - j)]
            || k[3][(size_t) j] != k[1][(size_t) (2 * h + 1 - j)])
            return {};
    AlignedDoubles coefficients ((size_t) h * 4 * (size_t) lanes, AlignedDoubles::Initial::unset);
    for (int i = 1; i <= h; ++i)
    {
        const double mirror = k[1][(size_t) (2 * h + 1 - i)];
        const double values[4] { k[0][(size_t) i], k[2][(size_t) i], k[1][(size_t) i] + mirror, k[1][(size_t) i] - mirror };
        for (int q = 0; q < 4; ++q)
            std::fill_n (coefficients.data() + ((size_t) (i - 1) * 4 + (size_t) q) * (size_t) lanes, lanes, values[q]);
    }
    return coefficients;
}

/** The folded taps of a fall in rate by a whole number (see runWholeFall): the kernel at the
    fraction 0 from its centre tap on, or nothing where it is not exactly symmetric about that tap
    with zeros at both ends, as the folding needs. */
std::vector<double> makeWholeFallTaps (PhaseRows& phaseRows, int halfLength)
{
    const int taps = phaseRows.getTaps(), h = halfLength;
    if (taps != 2 * h + 1)
        return {};
    std::vector<double> kernel ((size_t) taps);
    phaseRows.interpolate (0.0, kernel.data(), 0, taps);
    if (kernel[0] != 0.0)
        return {};
    for (int j = 0; j <= 2 * h; ++j)
        if (kernel[(size_t) j] != kernel[(size_t) (2 * h - j)])
            return {};
    return std::vector<double> (kernel.begin() + h, kernel.begin() + 2 * h);
}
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

/** The path that converts fastest on this processor: the first of the paths in the order they
    measured, by channel count, that the processor runs. Measured side by side (each conversion on
    one path, then on the other, in turns, median of 7 rounds) on 1, 2, 3, 10 and 20 channels and
    every pair of 44100, 48000, 88200, 96000, 176400 and 192000 Hz: AVX-512 was the faster on
    every channel count, in 24, 27, 26, 30 and 30 of the 30 pairs (since one channel's passes over
    kernels that repeat run in one loop on both paths, AVX2 is within 1.2-1.5x of it only at the
    pairs whose positions cycle through 147 kernels, where AVX-512's table of them is twice
    AVX2's: those pairs did not hold one way from run to run), and AVX2 ahead of the portable loop
    in every case; so the order is the same for every channel count. */
static ConverterPath chooseConverterPath()
{
    static constexpr ConverterPath fastestFirst[] { ConverterPath::avx512, ConverterPath::avx2, ConverterPath::portable };
    static const ConverterPath chosen = [] {
        const auto available = getAvailableConverterPaths();
        for (const auto path : fastestFirst)
            if (std::find (available.begin(), available.end(), path) != available.end())
                return path;
        return ConverterPath::portable;
    }();
    return chosen;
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
    prepareResultPages (outputs.front(), (size_t) (outputs.back() + outputLength - outputs.front()) * sizeof (float));

    if (source.hasBeenCleared())
    {
        for (auto* out : outputs)
            juce::FloatVectorOperations::clear (out, outputLength);
        return result;
    }

    const double cutoff = 0.95 * juce::jmin (targetRate / sourceRate, 1.0);
    const int halfLength = (int) std::ceil (zeroCrossingsPerSide / cutoff);
    const auto heldRows = phaseRowsFor (cutoff, halfLength);
    PhaseRows& phaseRows = *heldRows;
    const Positions positions (sourceRate, targetRate);
    const PathFunctions functions = functionsFor (path);
    const int lanes = functions.lanes;

    // Four times the source rate, on a path that folds its taps there (see runQuadrupled).
    if (functions.quadrupled != nullptr && positions.cycles() && positions.getCycle() == 4 && positions.getStep() == 1)
    {
        const AlignedDoubles folded = makeQuadrupledTaps (phaseRows, halfLength, lanes);
        if (folded.data() != nullptr)
        {
            constexpr int framesPerChunk = 2048; // widened frames of one channel that stay in the nearest cache
            AlignedDoubles stagedFrames ((size_t) (framesPerChunk + 2 * halfLength + 8), AlignedDoubles::Initial::unset);
            functions.quadrupled ({ source.getArrayOfReadPointers(), outputs.data(), numChannels, length, outputLength, halfLength, folded.data(),
                                    stagedFrames.data(), framesPerChunk });
            return result;
        }
    }

    // A fall in rate by a whole number, on a path that folds its taps there (see runWholeFall).
    if (functions.wholeFall != nullptr && oneKernel (positions) && positions.getStep() >= 2)
    {
        const auto folded = makeWholeFallTaps (phaseRows, halfLength);
        if (! folded.empty())
        {
            // About 8192 source frames per chunk (a share of a core's L2 once widened), a whole
            // number of passes in each of the lanes' segments.
            constexpr int outputsPerPass = wholeFallOutputsPerPass, framesPerChunk = 8192;
            const int step = (int) positions.getStep();
            const int passesPerSegment = std::max (1, framesPerChunk / (step * lanes * outputsPerPass));
            const int outputsPerChunk = passesPerSegment * outputsPerPass * lanes;
            AlignedDoubles stagedFrames ((size_t) lanes * ((size_t) passesPerSegment * outputsPerPass * (size_t) step + 2 * (size_t) halfLength) + 8,
                                         AlignedDoubles::Initial::unset);
            functions.wholeFall ({ source.getArrayOfReadPointers(), outputs.data(), numChannels, length, outputLength, halfLength, step,
                                   folded.data(), stagedFrames.data(), outputsPerChunk });
            return result;
        }
    }

    // The form: at exactly twice the source rate, the mirrored form, with the channels side by side
    // in the lanes where they fill at least two vectors, three quarters full (fewer would leave lanes
    // idle, or too few sums under way at once to keep the multiply-adds busy), else with each
    // channel's consecutive output pairs in the lanes. Otherwise dot products for one or two
    // channels; over kernels that repeat (groups of outputs one period apart share each kernel
    // vector), also for three channels, unless the rate rises and every block of outputs takes the
    // same kernels (48000 -> 192000 Hz: there each block's few taps cost less than a dot
    // product's sum across its lanes), and for any number where every output takes the same
    // kernel (the rate falls by a whole number, and one group's kernels serve every channel from the
    // nearest cache); on AVX2, also for a fall in rate over any number of channels that blocks of
    // outputs would broadcast each sample to (10 channels at 192000 -> 44100 Hz: the passes over
    // one channel at a time load seven vectors for twelve multiply-adds, the broadcast form eleven
    // for ten); all as measured against blocks of outputs, which take the rest.
    bool dotProduct = false;
    const int channelVectors = (numChannels + lanes - 1) / lanes;
    const bool mirroredPays = channelVectors >= 2 && 4 * numChannels >= 3 * channelVectors * lanes;
    // Channels in the lanes for the block form where they fill every lane, or are more than one
    // pass of the broadcast form takes: with lanes idle (10 channels in three vectors of four) the
    // broadcast form measured faster, its load more per row weighing less than the idle lanes.
    const bool blocksAcross = functions.blocksAcross != nullptr && mirroredPays && (numChannels % lanes == 0 || numChannels > blockChannelsAvx2);
    std::unique_ptr<Kernels> kernels;
    auto runStretch = functions.blocks;
    int copies = functions.blockCopies, unitGroup = 1, stagedChannels = numChannels;
    if (positions.cycles() && positions.getCycle() == 2 && positions.getStep() == 1
        && (kernels = MirroredKernels::make (phaseRows, halfLength)) != nullptr)
    {
        copies = 1;
        if (mirroredPays)
        {
            runStretch = functions.mirrored;
            unitGroup = functions.pairsAcross;
            stagedChannels = channelVectors * lanes;
        }
        else
        {
            runStretch = functions.mirroredInTime;
            unitGroup = functions.pairsInTime;
            // In segments, one channel at a time with its segments side by side.
            stagedChannels = std::max (lanes, numChannels);
        }
    }
    else if (numChannels <= dotProductChannels
             || (functions.periodPasses > 0 && positions.cycles()
                 && (oneKernel (positions)
                     || (numChannels <= periodDotProductChannels && ! (targetRate > sourceRate && lanes % positions.getCycle() == 0))
                     || (functions.periodDotProductsOnFalls && targetRate < sourceRate && ! blocksAcross))))
    {
        auto dotKernels = std::make_unique<DotKernels> (phaseRows, positions, sourceRate, targetRate, halfLength, lanes, outputLength, numChannels,
                                                        (double) outputLength * numChannels * sizeof (float));
        // More channels take only the passes over groups of outputs that share their kernels.
        dotProduct = numChannels <= dotProductChannels || (dotKernels->groupsShareStarts && dotKernels->period > 0);
        if (dotProduct)
        {
            kernels = std::move (dotKernels);
            runStretch = functions.dotProducts;
            copies = 1;
            // Units are prepared a vector's worth at a time.
            unitGroup = lanes;
        }
    }
    if (kernels == nullptr)
    {
        kernels = std::make_unique<BlockKernels> (phaseRows, positions, halfLength, lanes, outputLength);
        if (blocksAcross)
        {
            runStretch = functions.blocksAcross;
            copies = 1;
            stagedChannels = channelVectors * lanes;
        }
    }
    const int rows = kernels->rows;
    const int outputsPerUnit = kernels->outputsPerUnit;

    // A stretch holds up to maxFrames source frames, and at least a few units' worth.
    const double framesPerUnit = (double) outputsPerUnit * sourceRate / targetRate;
    const bool periodPasses = dotProduct && kernels->groupsShareStarts && kernels->period > 0 && functions.periodPasses > 0;
    size_t stretchBytes = stagedBytesPerStretch;
    if (periodPasses)
    {
        // Each group of kernels is loaded once per stretch and serves every period of it: enough
        // periods per stretch that long periods (tables far beyond the nearest caches) are read
        // from memory a few times per conversion, not once per output.
        const double wanted = (periodsPerStretch * kernels->period * framesPerUnit + rows) * (double) stagedChannels * sizeof (double);
        stretchBytes = (size_t) std::max ((double) stretchBytes, std::min ((double) periodStretchBytes, wanted));
    }
    const int maxFrames = (int) std::max ((size_t) (4 * rows + positions.spread (4 * lanes * outputsPerUnit)),
                                          stretchBytes / ((size_t) stagedChannels * (size_t) copies * sizeof (double)));
    const long long totalUnits = ((long long) outputLength + outputsPerUnit * unitGroup - 1) / (outputsPerUnit * unitGroup) * unitGroup;
    int unitsPerStretch = (int) std::min (totalUnits, (long long) std::max (unitGroup, std::min (kernels->maxUnits, (int) ((maxFrames - rows) / framesPerUnit)) / unitGroup * unitGroup));
    // The dot-product form sums several groups of outputs one period of the kernels apart per pass:
    // a stretch of a whole number of such runs leaves no group over to a slower pass of its own.
    if (periodPasses)
    {
        const int run = functions.periodPasses * kernels->period;
        if (unitsPerStretch >= run)
            unitsPerStretch = unitsPerStretch / run * run;
    }
    // Room for the largest stretch, no more than the whole conversion reads; written before read.
    const int stagedFrames = (int) std::min ((long long) maxFrames, (long long) std::ceil ((double) totalUnits * framesPerUnit) + rows + positions.spread (lanes) + 1);
    AlignedDoubles staged ((size_t) stagedChannels * (size_t) copies * ((size_t) stagedFrames + 8), AlignedDoubles::Initial::unset);
    // Each stretch's entries are written by prepare() before they are read, so they are not
    // cleared first (a short conversion's clearing of them was a few per cent of its instructions).
    const std::unique_ptr<long long[]> starts (new long long[(size_t) unitsPerStretch]);
    const std::unique_ptr<const double*[]> kernelOf (new const double*[(size_t) unitsPerStretch]);

    Stretch stretch;
    stretch.inputs = source.getArrayOfReadPointers();
    stretch.outputs = outputs.data();
    stretch.channels = numChannels;
    stretch.length = length;
    stretch.outputLength = outputLength;
    stretch.rows = rows;
    stretch.staged = staged.data();
    stretch.starts = starts.get();
    stretch.kernels = kernelOf.get();
    stretch.groupsShareStarts = kernels->groupsShareStarts;
    stretch.kernelPeriod = kernels->period;

    for (long long u = 0; u < totalUnits;)
    {
        int count = (int) std::min ((long long) unitsPerStretch, totalUnits - u);
        kernels->prepare (u, kernels->consecutiveStarts ? 1 : count, starts.get(), kernelOf.get());
        // Where a group of units shares one start, that is the group's only entry.
        const auto lastStart = [&] (int units) {
            if (kernels->consecutiveStarts)
                return starts[0] + units - 1;
            return starts[(size_t) (kernels->groupsShareStarts ? (units - 1) / unitGroup : units - 1)];
        };
        // Whole groups of units while their source frames fit (the first group always does).
        while (count > unitGroup && lastStart (count) + rows - starts[0] > stagedFrames)
            count -= unitGroup;

        stretch.firstOutput = u * outputsPerUnit;
        stretch.sourceBegin = starts[0];
        stretch.sourceFrames = (int) (lastStart (count) + rows - starts[0]);
        stretch.units = count;
        runStretch (stretch);
        u += count;
    }
    return result;
}

void forgetKeptTables()
{
    keptPhaseRows().clear();
    keptCyclingTables().clear();
}
} // namespace detail

juce::AudioBuffer<float> convertSampleRate (const juce::AudioBuffer<float>& source, double sourceRate, double targetRate)
{
    return detail::convertSampleRateUsing (detail::chooseConverterPath(), source, sourceRate, targetRate);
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
