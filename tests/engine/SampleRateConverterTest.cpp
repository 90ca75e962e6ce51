#include "engine/SampleRateConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace
{
using zorvi::audio::convertPreviewRate;
using zorvi::audio::convertSampleRate;

/** The plain definition's phase rows (1025 rows of 2h + 1 taps) for a pair of rates, and h. */
std::vector<std::vector<float>> referenceRows (double from, double to, int& h)
{
    constexpr double pi = juce::MathConstants<double>::pi;
    const double c = 0.95 * juce::jmin (to / from, 1.0);
    h = (int) std::ceil (32.0 / c);
    const int taps = 2 * h + 1;

    std::vector<std::vector<float>> rows (1025, std::vector<float> ((size_t) taps));
    for (int p = 0; p <= 1024; ++p)
    {
        std::vector<double> row ((size_t) taps);
        double sum = 0.0;
        for (int j = 0; j < taps; ++j)
        {
            const double x = j - h - p / 1024.0;
            const double w = std::abs (x) < h ? 0.42 + 0.5 * std::cos (pi * x / h) + 0.08 * std::cos (2.0 * pi * x / h) : 0.0;
            const double y = pi * x * c;
            const double s = std::abs (y) < 1e-12 ? 1.0 : std::sin (y) / y;
            row[(size_t) j] = w * s * c;
            sum += row[(size_t) j];
        }
        for (int j = 0; j < taps; ++j)
            rows[(size_t) p][(size_t) j] = (float) (row[(size_t) j] / sum);
    }
    return rows;
}

/** The converter's plain definition, kept as the reference that the fast path must match: one
    kernel interpolated per output sample and channel, taps summed strictly in order. */
juce::AudioBuffer<float> referenceConvert (const juce::AudioBuffer<float>& source, double from, double to)
{
    const int channels = source.getNumChannels();
    const int length = source.getNumSamples();
    const int outputLength = juce::jmax (1, (int) std::round ((double) length * to / from));
    int h = 0;
    const auto rows = referenceRows (from, to, h);
    const int taps = 2 * h + 1;

    juce::AudioBuffer<float> result (channels, outputLength);
    for (int k = 0; k < outputLength; ++k)
    {
        const double t = (double) k * from / to;
        const int i = (int) t;
        const double f = (t - i) * 1024.0;
        const int q = juce::jmin ((int) f, 1023);
        const float mu = (float) (f - q);
        for (int ch = 0; ch < channels; ++ch)
        {
            double sum = 0.0;
            for (int j = juce::jmax (0, h - i); j < juce::jmin (taps, h - i + length); ++j)
            {
                const float kernel = rows[(size_t) q][(size_t) j] + (rows[(size_t) q + 1][(size_t) j] - rows[(size_t) q][(size_t) j]) * mu;
                sum += (double) (source.getSample (ch, i - h + j) * kernel);
            }
            result.setSample (ch, k, (float) sum);
        }
    }
    return result;
}

juce::AudioBuffer<float> makeNoise (int channels, int length, int seed)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
    return buffer;
}

juce::AudioBuffer<float> makeSine (double frequencyHz, double rateHz, int length, float amplitude = 0.5f)
{
    juce::AudioBuffer<float> buffer (1, length);
    for (int i = 0; i < length; ++i)
        buffer.setSample (0, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequencyHz * i / rateHz));
    return buffer;
}

/** Peak amplitude of a steady sine, from the RMS of the middle of the buffer. */
double sineAmplitude (const juce::AudioBuffer<float>& buffer, int margin)
{
    double sum = 0.0;
    int count = 0;
    for (int i = margin; i < buffer.getNumSamples() - margin; ++i, ++count)
        sum += (double) buffer.getSample (0, i) * buffer.getSample (0, i);
    return std::sqrt (2.0 * sum / juce::jmax (1, count));
}

bool isEmpty (const juce::AudioBuffer<float>& buffer)
{
    return buffer.getNumChannels() == 0 && buffer.getNumSamples() == 0;
}
} // namespace

// Catches a conversion (and its filtering) run for rates that are the same within half a hertz.
TEST (SampleRateConverter, RatesLessThanHalfAHertzApartGiveAnExactCopy)
{
    const auto source = makeNoise (3, 777, 1);
    const auto result = convertSampleRate (source, 48000.0, 48000.4);
    ASSERT_EQ (result.getNumChannels(), 3);
    ASSERT_EQ (result.getNumSamples(), 777);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 777; ++i)
            ASSERT_EQ (result.getSample (c, i), source.getSample (c, i));
}

// Catches a length that rounds down to nothing for a very short sample.
TEST (SampleRateConverter, OneSampleDownsampledStaysOneSample)
{
    juce::AudioBuffer<float> source (2, 1);
    source.setSample (0, 0, 0.5f);
    source.setSample (1, 0, -0.25f);
    const auto result = convertSampleRate (source, 48000.0, 8000.0);
    EXPECT_EQ (result.getNumChannels(), 2);
    EXPECT_EQ (result.getNumSamples(), 1);
}

// Catches phase rows that are not normalised (gain that wobbles with the fractional position).
TEST (SampleRateConverter, DirectCurrentStaysAtUnityInTheInterior)
{
    const std::vector<std::pair<double, double>> pairs { { 44100.0, 48000.0 }, { 48000.0, 96000.0 }, { 96000.0, 44100.0 }, { 48000.0, 8000.0 }, { 22050.0, 768000.0 } };
    for (const auto& [from, to] : pairs)
    {
        juce::AudioBuffer<float> source (1, 4000);
        for (int i = 0; i < source.getNumSamples(); ++i)
            source.setSample (0, i, 1.0f);
        const auto result = convertSampleRate (source, from, to);
        const int h = (int) std::ceil (32.0 / (0.95 * juce::jmin (to / from, 1.0)));
        const int margin = (int) std::ceil ((h + 1) * to / from) + 1;
        ASSERT_GT (result.getNumSamples(), 2 * margin) << from << " -> " << to;
        for (int i = margin; i < result.getNumSamples() - margin; ++i)
            ASSERT_NEAR (result.getSample (0, i), 1.0f, 2e-5f) << from << " -> " << to << " at " << i;
        // Near the ends taps fall outside the source, so the level there is lower.
        EXPECT_LT (result.getSample (0, 0), 0.99f) << from << " -> " << to;
    }
}

// Catches a converter that accepts rates it cannot filter for, or garbage rates.
TEST (SampleRateConverter, RatesOutsideTheSupportedRangeGiveAnEmptyResult)
{
    const auto source = makeNoise (2, 100, 2);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<double, double>> refused {
        { 7999.0, 48000.0 }, { 48000.0, 7999.0 }, { 768001.0, 48000.0 }, { 48000.0, 768001.0 },
        { nan, 48000.0 }, { 48000.0, nan }, { inf, 48000.0 }, { 48000.0, -inf }, { 0.0, 48000.0 }, { -48000.0, -48000.0 }, { nan, nan }
    };
    for (const auto& [from, to] : refused)
        EXPECT_TRUE (isEmpty (convertSampleRate (source, from, to))) << from << " -> " << to;

    EXPECT_FALSE (isEmpty (convertSampleRate (source, 8000.0, 768000.0)));
    EXPECT_FALSE (isEmpty (convertSampleRate (source, 768000.0, 8000.0)));
}

// Catches a conversion of nothing that invents a sample.
TEST (SampleRateConverter, EmptySourceGivesAnEmptyResult)
{
    EXPECT_TRUE (isEmpty (convertSampleRate (juce::AudioBuffer<float> (), 44100.0, 48000.0)));
    EXPECT_TRUE (isEmpty (convertSampleRate (juce::AudioBuffer<float> (2, 0), 44100.0, 48000.0)));
    EXPECT_TRUE (isEmpty (convertSampleRate (juce::AudioBuffer<float> (0, 10), 44100.0, 48000.0)));
}

// Catches an off-by-one or truncation in the output length.
TEST (SampleRateConverter, OutputLengthIsTheRoundedRatio)
{
    struct Case { int length; double from; double to; int expected; };
    const std::vector<Case> cases {
        { 1000, 48000.0, 96000.0, 2000 }, { 1001, 48000.0, 96000.0, 2002 }, { 44100, 44100.0, 48000.0, 48000 },
        { 3, 96000.0, 64000.0, 2 }, { 5, 48000.0, 52800.0, 6 }, { 1, 48000.0, 44100.0, 1 }, { 7, 44100.0, 8000.0, 1 },
    };
    for (const auto& c : cases)
    {
        const auto result = convertSampleRate (makeNoise (2, c.length, 3), c.from, c.to);
        EXPECT_EQ (result.getNumSamples(), c.expected) << c.length << " at " << c.from << " -> " << c.to;
        EXPECT_EQ (result.getNumChannels(), 2);
    }
}

// Catches a vector path drifting from the plain definition: one or two channels (each output's taps
// summed a vector at a time) and more (blocks of outputs side by side in the lanes, channels in
// passes of several, a remainder), kernels shared by the outputs at the same fractional position,
// blocks whose outputs start and end their taps at different source frames, the staged stretch of
// the source moving on, the edge taps, doubling the rate with mirrored taps (channels in the lanes
// where they fill the vectors, consecutive output pairs of one channel where they do not),
// quadrupling it with folded taps (the sum and the difference of the outputs at 1/4 and 3/4),
// falling by a whole number with folded taps (every output on one symmetric kernel, by two, three,
// four and six, the last known to the loop only at run time), groups of outputs one period of the
// kernels apart summed together (on AVX2 also where the rate falls over more than three channels
// that the block form would broadcast each sample to, 5 and 9 here). Whole-number rates with a
// ratio of small terms take the shared kernels; 44100 -> 44099 Hz and rates with a fraction
// interpolate a kernel per output.
TEST (SampleRateConverter, EveryPathMatchesThePlainDefinition)
{
    const std::vector<std::pair<double, double>> pairs { { 44100.0, 48000.0 }, { 48000.0, 96000.0 }, { 96000.0, 44100.0 },
                                                         { 48000.0, 8000.0 }, { 8000.0, 48000.0 }, { 44100.0, 44099.0 },
                                                         { 192000.0, 176400.0 }, { 44100.5, 48000.0 }, { 48000.0, 22050.25 },
                                                         { 32000.0, 48000.0 }, { 48000.0, 32000.0 }, { 48000.0, 192000.0 },
                                                         { 96000.0, 48000.0 }, { 96000.0, 32000.0 }, { 192000.0, 48000.0 },
                                                         { 192000.0, 44100.0 } };
    auto source = makeNoise (27, 5000, 4); // longer than the converter's staged window of 4096 frames
    for (const auto& [from, to] : pairs)
    {
        const auto plain = referenceConvert (source, from, to);
        for (const int channels : { 1, 2, 3, 5, 8, 9, 13, 17, 20, 25, 27 })
        {
            const juce::AudioBuffer<float> firstChannels (source.getArrayOfWritePointers(), channels, source.getNumSamples());
            // Every path's result is kept until all are checked: a path that left a channel unwritten
            // could otherwise be handed the memory of the path before it, holding the right samples.
            std::vector<juce::AudioBuffer<float>> results;
            for (const auto path : zorvi::audio::detail::getAvailableConverterPaths())
            {
                const auto& fast = results.emplace_back (zorvi::audio::detail::convertSampleRateUsing (path, firstChannels, from, to));
                ASSERT_EQ (fast.getNumSamples(), plain.getNumSamples());
                ASSERT_EQ (fast.getNumChannels(), channels);
                float worst = 0.0f;
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < fast.getNumSamples(); ++i)
                        worst = juce::jmax (worst, std::abs (fast.getSample (c, i) - plain.getSample (c, i)));
                EXPECT_LE (worst, 1e-6f) << "path " << (int) path << ", " << channels << " channels, " << from << " -> " << to;
            }
        }
    }
}

/** True when a and b are the same sum rounded apart: the paths add the same exact products in
    double precision, in orders that differ only in how the lanes of a vector split the taps, so
    their results differ at most by the float rounding of sums a few double roundings apart. */
bool sameWithinRounding (float a, float b)
{
    return std::abs (a - b) <= std::numeric_limits<float>::epsilon() * juce::jmax (std::abs (a), std::abs (b)) + 1e-12f;
}

// Catches an instruction-set path that differs from the portable one anywhere: the first and last
// samples (taps off the source's ends), the last block when the output length is not a whole number
// of blocks, lengths around the kernel's length, several stretches of staged source, channel counts
// on both sides of each pass's width (1-2 channels take the dot-product loop, more the block loop;
// at twice the rate the mirrored loop, along time for a few channels, across them for more; at four
// times the rate, and where the rate falls by a whole number, the folded taps where the path has
// them, over chunks of the source),
// whole-number ratios small and large, ratios whose kernels are interpolated per output, kernels
// that repeat after a few outputs (32000 <-> 48000 Hz: one or two channels take several groups of
// outputs that share their kernels per pass, and the groups left over after them), and kernels that
// repeat after many (96000 -> 44100 Hz, 147 outputs) with a stereo source long enough for the groups
// of outputs to share their source frames there: passes of both channels over many stretches,
// ending in a partial period; and on AVX2, falls in rate over such kernels with five channels
// (96000 and 192000 -> 44100 Hz), which take those passes one channel at a time.
TEST (SampleRateConverter, EveryPathMatchesThePortablePath)
{
    const std::vector<std::pair<double, double>> pairs { { 44100.0, 48000.0 }, { 48000.0, 96000.0 }, { 96000.0, 44100.0 },
                                                         { 48000.0, 8000.0 }, { 8000.0, 48000.0 }, { 44100.0, 44099.0 },
                                                         { 192000.0, 176400.0 }, { 44100.5, 48000.0 }, { 48000.0, 22050.25 },
                                                         { 22050.0, 96000.0 }, { 768000.0, 8000.0 }, { 32000.0, 48000.0 }, { 48000.0, 32000.0 },
                                                         { 44100.0, 176400.0 }, { 88200.0, 44100.0 }, { 96000.0, 32000.0 }, { 176400.0, 44100.0 },
                                                         { 192000.0, 44100.0 } };
    const auto paths = zorvi::audio::detail::getAvailableConverterPaths();
    ASSERT_EQ (paths.back(), zorvi::audio::detail::ConverterPath::portable);
    auto source = makeNoise (25, 210001, 11);
    struct Shape { int channels; int length; };
    std::vector<Shape> shapes;
    for (const int channels : { 1, 2, 3, 5, 13, 25 })
        for (const int length : { 1, 2, 3, 7, 8, 9, 68, 69, 70, 149, 150, 1001, 5003 })
            shapes.push_back ({ channels, length });
    for (const int channels : { 1, 2, 3 })
        shapes.push_back ({ channels, 20000 });
    shapes.push_back ({ 2, 210001 });

    for (const auto& [from, to] : pairs)
    {
        for (const auto& shape : shapes)
        {
            const juce::AudioBuffer<float> input (source.getArrayOfWritePointers(), shape.channels, shape.length);
            const auto portable = zorvi::audio::detail::convertSampleRateUsing (zorvi::audio::detail::ConverterPath::portable, input, from, to);
            ASSERT_EQ (portable.getNumChannels(), shape.channels);
            // All results stay alive together, so that no path's result lands in memory that held
            // another path's correct samples.
            std::vector<juce::AudioBuffer<float>> results;
            for (const auto path : paths)
                results.push_back (zorvi::audio::detail::convertSampleRateUsing (path, input, from, to));
            for (size_t n = 0; n < paths.size(); ++n)
            {
                const auto path = paths[n];
                const auto& fast = results[n];
                ASSERT_EQ (fast.getNumChannels(), shape.channels);
                ASSERT_EQ (fast.getNumSamples(), portable.getNumSamples());
                for (int c = 0; c < shape.channels; ++c)
                    for (int i = 0; i < fast.getNumSamples(); ++i)
                        ASSERT_PRED2 (sameWithinRounding, fast.getSample (c, i), portable.getSample (c, i))
                            << "path " << (int) path << ", " << shape.channels << " channels of " << shape.length << " samples, "
                            << from << " -> " << to << ", channel " << c << " at " << i;
            }
        }
    }
}

// Catches a fault in the one-channel passes over kernels that repeat, on every path: a source run
// or kernel taken from the wrong group, groups a whole number of frames apart (the rate rises or
// falls by a whole number) or not, kernels the same for every group or cycling, the last passes
// that reach past the result's end or the stretch's units (left to the passes that store part of
// a vector), and many stretches.
TEST (SampleRateConverter, OneChannelOverRepeatingKernelsMatchesThePlainDefinition)
{
    const std::pair<double, double> pairs[] { { 48000.0, 192000.0 }, { 96000.0, 48000.0 }, { 44100.0, 48000.0 },
                                              { 48000.0, 44100.0 }, { 192000.0, 44100.0 }, { 44100.0, 176400.0 } };
    auto source = makeNoise (1, 20011, 21);
    for (const auto& [from, to] : pairs)
        for (const int length : { 1, 5, 67, 68, 69, 1001, 4099, 20011 })
        {
            const juce::AudioBuffer<float> input (source.getArrayOfWritePointers(), 1, length);
            const auto plain = referenceConvert (input, from, to);
            for (const auto path : zorvi::audio::detail::getAvailableConverterPaths())
            {
                const auto fast = zorvi::audio::detail::convertSampleRateUsing (path, input, from, to);
                ASSERT_EQ (fast.getNumSamples(), plain.getNumSamples());
                float worst = 0.0f;
                for (int i = 0; i < fast.getNumSamples(); ++i)
                    worst = juce::jmax (worst, std::abs (fast.getSample (0, i) - plain.getSample (0, i)));
                EXPECT_LE (worst, 1e-6f) << "path " << (int) path << ", " << length << " samples, " << from << " -> " << to;
            }
        }
}

// Catches a large result left partly unwritten when it lands in memory that held an earlier
// result (the converter leaves the pages of memory handed out again as they are): each path's
// second conversion, of other samples into the freed block of its first, matches the portable path.
TEST (SampleRateConverter, LargeResultInReusedMemoryIsWrittenWhole)
{
    const std::vector<std::pair<double, double>> pairs { { 48000.0, 96000.0 }, { 96000.0, 44100.0 }, { 44100.0, 48000.0 } };
    struct Shape { int channels; int length; };
    const std::vector<Shape> shapes { { 2, 80000 }, { 20, 12000 } }; // results of 290 KB to 1.9 MB
    for (const auto& [from, to] : pairs)
        for (const auto& shape : shapes)
        {
            const auto earlier = makeNoise (shape.channels, shape.length, 21);
            const auto later = makeNoise (shape.channels, shape.length, 22);
            const auto expected = zorvi::audio::detail::convertSampleRateUsing (zorvi::audio::detail::ConverterPath::portable, later, from, to);
            for (const auto path : zorvi::audio::detail::getAvailableConverterPaths())
            {
                zorvi::audio::detail::convertSampleRateUsing (path, earlier, from, to); // freed at once
                const auto result = zorvi::audio::detail::convertSampleRateUsing (path, later, from, to);
                ASSERT_EQ (result.getNumChannels(), shape.channels);
                ASSERT_EQ (result.getNumSamples(), expected.getNumSamples());
                for (int c = 0; c < shape.channels; ++c)
                    for (int i = 0; i < result.getNumSamples(); ++i)
                        ASSERT_PRED2 (sameWithinRounding, result.getSample (c, i), expected.getSample (c, i))
                            << "path " << (int) path << ", " << shape.channels << " channels, " << from << " -> " << to << ", channel " << c << " at " << i;
            }
        }
}

// Catches the fast path reading past the source, or mixing up outputs, when only a few outputs
// (fewer than one pass computes) have all their taps inside the source: lengths just around the
// kernel's length (69 taps from 48000 Hz up, 149 from 96000 Hz down to 44100 Hz).
TEST (SampleRateConverter, ShortSourcesMatchThePlainDefinition)
{
    struct Case { double from; double to; int length; };
    const std::vector<Case> cases { { 48000.0, 96000.0, 68 }, { 48000.0, 96000.0, 69 }, { 48000.0, 96000.0, 70 }, { 48000.0, 96000.0, 73 },
                                    { 48000.0, 96000.0, 77 }, { 44100.0, 48000.0, 75 }, { 96000.0, 44100.0, 150 }, { 96000.0, 44100.0, 166 } };
    for (const auto& c : cases)
    {
        const auto source = makeNoise (9, c.length, 10);
        const auto plain = referenceConvert (source, c.from, c.to);
        for (const auto path : zorvi::audio::detail::getAvailableConverterPaths())
        {
            const auto fast = zorvi::audio::detail::convertSampleRateUsing (path, source, c.from, c.to);
            ASSERT_EQ (fast.getNumSamples(), plain.getNumSamples());
            for (int ch = 0; ch < 9; ++ch)
                for (int i = 0; i < fast.getNumSamples(); ++i)
                    ASSERT_NEAR (fast.getSample (ch, i), plain.getSample (ch, i), 1e-6f)
                        << "path " << (int) path << ", " << c.length << " samples " << c.from << " -> " << c.to << ", channel " << ch << " at " << i;
        }
    }
}

// Catches a conversion that depends on what the same thread converted before it (the phase rows a
// thread keeps between calls used for another cutoff, or only partly built): each conversion after
// others on one thread equals the same conversion on a thread of its own, bit for bit.
TEST (SampleRateConverter, ResultDoesNotDependOnEarlierConversions)
{
    const auto source = makeNoise (2, 3000, 12);
    const std::vector<std::pair<double, double>> pairs { { 44100.0, 48000.0 }, { 96000.0, 44100.0 }, { 48000.0, 96000.0 },
                                                         { 44100.0, 22050.0 }, { 96000.0, 44100.0 }, { 22050.0, 48000.0 } };
    for (const auto& [from, to] : pairs)
    {
        const auto afterOthers = convertSampleRate (source, from, to);
        juce::AudioBuffer<float> fresh;
        std::thread ([&fresh, &source, from = from, to = to] { fresh = convertSampleRate (source, from, to); }).join();
        ASSERT_EQ (afterOthers.getNumSamples(), fresh.getNumSamples());
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < fresh.getNumSamples(); ++i)
                ASSERT_EQ (afterOthers.getSample (c, i), fresh.getSample (c, i)) << from << " -> " << to << ", channel " << c << " at " << i;
    }

    // One pair of rates at lengths whose kernels are laid out apart (per output) and in groups, in
    // turns, so that the kernel table a thread keeps from the conversion before is of the other
    // layout, then of the same.
    for (const int length : { 96000, 3000, 96000, 96000, 3000, 3000 })
    {
        const auto mono = makeNoise (1, length, 13);
        const auto afterOthers = convertSampleRate (mono, 192000.0, 44100.0);
        juce::AudioBuffer<float> fresh;
        std::thread ([&fresh, &mono] { fresh = convertSampleRate (mono, 192000.0, 44100.0); }).join();
        ASSERT_EQ (afterOthers.getNumSamples(), fresh.getNumSamples());
        for (int i = 0; i < fresh.getNumSamples(); ++i)
            ASSERT_EQ (afterOthers.getSample (0, i), fresh.getSample (0, i)) << length << " samples, at " << i;
    }
}

// Catches a table the process shares between threads that one thread reads before another has
// built it whole, one built for other rates, or one let go while a conversion still reads it: with
// the kept tables let go first, eight threads convert at once, each through pairs of more cutoffs
// than the process keeps (every form: repeating kernels in one and in groups, blocks, mirrored,
// fourfold, whole falls, rates whose kernels do not repeat) in an order of its own, and every
// result equals the same conversion made alone, bit for bit.
TEST (SampleRateConverter, ConversionsOnManyThreadsAtOnceMatchThoseMadeAlone)
{
    struct Conversion
    {
        int channels;
        double from, to;
    };
    const std::vector<Conversion> conversions { { 1, 192000.0, 44100.0 }, { 2, 44100.0, 48000.0 }, { 10, 96000.0, 44100.0 },
                                                { 3, 48000.0, 96000.0 },  { 2, 48000.0, 192000.0 }, { 4, 96000.0, 48000.0 },
                                                { 1, 44100.5, 48000.0 },  { 2, 48000.0, 32000.0 },  { 1, 48000.0, 44100.0 },
                                                { 1, 768000.0, 8000.0 } };
    std::vector<juce::AudioBuffer<float>> sources, alone;
    for (size_t k = 0; k < conversions.size(); ++k)
    {
        sources.push_back (makeNoise (conversions[k].channels, 20011, 40 + (int) k));
        zorvi::audio::detail::forgetKeptTables();
        alone.push_back (convertSampleRate (sources[k], conversions[k].from, conversions[k].to));
    }

    zorvi::audio::detail::forgetKeptTables();
    constexpr int threadCount = 8;
    std::vector<std::vector<juce::AudioBuffer<float>>> results ((size_t) threadCount, std::vector<juce::AudioBuffer<float>> (conversions.size()));
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back ([&, t] {
            for (size_t n = 0; n < conversions.size(); ++n)
            {
                const auto k = (n + (size_t) t * 3) % conversions.size();
                results[(size_t) t][k] = convertSampleRate (sources[k], conversions[k].from, conversions[k].to);
            }
        });
    for (auto& thread : threads)
        thread.join();

    for (int t = 0; t < threadCount; ++t)
        for (size_t k = 0; k < conversions.size(); ++k)
        {
            const auto& result = results[(size_t) t][k];
            const auto& expected = alone[k];
            ASSERT_EQ (result.getNumChannels(), expected.getNumChannels());
            ASSERT_EQ (result.getNumSamples(), expected.getNumSamples());
            for (int c = 0; c < expected.getNumChannels(); ++c)
                ASSERT_EQ (std::memcmp (result.getReadPointer (c), expected.getReadPointer (c), sizeof (float) * (size_t) expected.getNumSamples()), 0)
                    << conversions[k].from << " -> " << conversions[k].to << " on thread " << t << ", channel " << c;
        }
}

// Catches the kernels of a short conversion at a steep fall in rate laid out wrong where they are
// laid out in groups of outputs that share their source frames (half a second, one and three
// channels), or a kernel table kept from the call before that does not fit this one: every path
// twice in a row matches the plain definition.
TEST (SampleRateConverter, ShortConversionsAtSteepFallsMatchThePlainDefinition)
{
    const std::vector<std::pair<double, double>> pairs { { 192000.0, 44100.0 }, { 96000.0, 44100.0 }, { 192000.0, 88200.0 } };
    for (const auto& [from, to] : pairs)
        for (const int channels : { 1, 3 })
        {
            const auto source = makeNoise (channels, (int) (from / 2), 14);
            const auto plain = referenceConvert (source, from, to);
            for (const auto path : zorvi::audio::detail::getAvailableConverterPaths())
                for (int call = 0; call < 2; ++call)
                {
                    const auto fast = zorvi::audio::detail::convertSampleRateUsing (path, source, from, to);
                    ASSERT_EQ (fast.getNumSamples(), plain.getNumSamples());
                    float worst = 0.0f;
                    for (int c = 0; c < channels; ++c)
                        for (int i = 0; i < fast.getNumSamples(); ++i)
                            worst = juce::jmax (worst, std::abs (fast.getSample (c, i) - plain.getSample (c, i)));
                    EXPECT_LE (worst, 1e-6f) << "path " << (int) path << ", " << channels << " channels, " << from << " -> " << to << ", call " << call;
                }
        }
}

// Catches silence written as -0 where the plain definition gives +0 (a sum started from a product
// instead of from +0 keeps the product's sign while it is zero): a silent source whose zeros carry
// the signs that make every product of one output -0 (the other sign from its kernel's taps, -0
// where it reads no tap), at pairs that take the dot-product form over kernels that repeat (one or
// three channels), the block form (three or five) and the folded taps of four times the rate
// (48000 -> 192000 Hz where the path has them), on every path, gives +0 wherever the
// definition does. (At twice the rate the mirrored form starts its sums from the first products
// and may write such silence as -0.)
TEST (SampleRateConverter, SilenceIsWrittenAsPositiveZeroOnEveryPath)
{
    const std::pair<double, double> pairs[] { { 48000.0, 192000.0 }, { 96000.0, 48000.0 }, { 44100.0, 48000.0 }, { 192000.0, 44100.0 } };
    constexpr int length = 3000;
    for (const auto& [from, to] : pairs)
    {
        // Output k0's kernel, as the definition interpolates it, and the source frames it reads.
        int h = 0;
        const auto rows = referenceRows (from, to, h);
        const int k0 = (int) std::round ((double) length * to / from) / 2;
        const double t = (double) k0 * from / to;
        const int i0 = (int) t;
        const int q = juce::jmin ((int) ((t - i0) * 1024.0), 1023);
        const float mu = (float) ((t - i0) * 1024.0 - q);
        for (const int channels : { 1, 3, 5 })
        {
            juce::AudioBuffer<float> source (channels, length);
            for (int i = 0; i < length; ++i)
            {
                const int j = i - i0 + h;
                float kernel = 0.0f;
                if (j >= 0 && j <= 2 * h)
                    kernel = rows[(size_t) q][(size_t) j] + (rows[(size_t) q + 1][(size_t) j] - rows[(size_t) q][(size_t) j]) * mu;
                for (int c = 0; c < channels; ++c)
                    source.setSample (c, i, kernel < 0.0f ? 0.0f : -0.0f);
            }
            const auto plain = referenceConvert (source, from, to);
            ASSERT_EQ (plain.getSample (0, k0), 0.0f);
            for (const auto path : zorvi::audio::detail::getAvailableConverterPaths())
            {
                const auto fast = zorvi::audio::detail::convertSampleRateUsing (path, source, from, to);
                ASSERT_EQ (fast.getNumSamples(), plain.getNumSamples());
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < fast.getNumSamples(); ++i)
                        ASSERT_EQ (std::signbit (fast.getSample (c, i)), std::signbit (plain.getSample (c, i)))
                            << "path " << (int) path << ", " << channels << " channels, " << from << " -> " << to << ", channel " << c << " at " << i;
            }
        }
    }
}

// Catches a silent (cleared) source read as garbage.
TEST (SampleRateConverter, ClearedSourceGivesSilence)
{
    juce::AudioBuffer<float> source (2, 300);
    source.clear();
    const auto result = convertSampleRate (source, 44100.0, 48000.0);
    ASSERT_EQ (result.getNumSamples(), 327);
    EXPECT_FALSE (result.hasBeenCleared());
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (result.getMagnitude (c, 0, result.getNumSamples()), 0.0f);
}

// Catches a cutoff or window that dulls the top of the band or lets aliases through. Frequencies
// are fractions of the lower of the two Nyquist frequencies.
TEST (SampleRateConverter, SineLevelsInThePassbandAndTheStopband)
{
    struct Case { double from; double to; double fractionOfLowerNyquist; double minDb; double maxDb; };
    const std::vector<Case> cases {
        // passband: flat within 0.1 dB below 0.9 of the lower Nyquist
        { 44100.0, 48000.0, 0.05, -0.1, 0.1 }, { 44100.0, 48000.0, 0.5, -0.1, 0.1 }, { 44100.0, 48000.0, 0.8, -0.1, 0.1 },
        { 44100.0, 48000.0, 0.89, -0.1, 0.1 }, { 48000.0, 96000.0, 0.25, -0.1, 0.1 }, { 48000.0, 96000.0, 0.89, -0.1, 0.1 },
        { 96000.0, 44100.0, 0.1, -0.1, 0.1 }, { 96000.0, 44100.0, 0.7, -0.1, 0.1 }, { 96000.0, 44100.0, 0.89, -0.1, 0.1 },
        { 48000.0, 8000.0, 0.5, -0.1, 0.1 }, { 48000.0, 8000.0, 0.89, -0.1, 0.1 },
        // the transition band starts at 0.9: the cutoff sits at 0.95 of the lower Nyquist
        { 44100.0, 48000.0, 0.9, -0.4, -0.1 }, { 96000.0, 44100.0, 0.9, -0.4, -0.1 },
        // stopband: what lies above the target's Nyquist is removed, not folded back
        { 96000.0, 44100.0, 1.05, -300.0, -75.0 }, { 96000.0, 44100.0, 1.1, -300.0, -75.0 }, { 96000.0, 44100.0, 1.5, -300.0, -75.0 },
        { 96000.0, 44100.0, 2.0, -300.0, -75.0 }, { 48000.0, 44100.0, 1.05, -300.0, -75.0 }, { 48000.0, 8000.0, 1.2, -300.0, -75.0 },
        { 48000.0, 8000.0, 2.7, -300.0, -75.0 },
    };
    for (const auto& c : cases)
    {
        const double lowerNyquist = 0.5 * juce::jmin (c.from, c.to);
        const double frequency = c.fractionOfLowerNyquist * lowerNyquist;
        const auto source = makeSine (frequency, c.from, (int) (c.from / 4));
        const auto result = convertSampleRate (source, c.from, c.to);
        const double levelDb = 20.0 * std::log10 (juce::jmax (1e-12, sineAmplitude (result, (int) (result.getNumSamples() / 8)) / 0.5));
        EXPECT_GE (levelDb, c.minDb) << c.from << " -> " << c.to << " at " << frequency << " Hz";
        EXPECT_LE (levelDb, c.maxDb) << c.from << " -> " << c.to << " at " << frequency << " Hz";
    }
}

// Catches the preview pair converted apart (different lengths) or half-replaced on failure.
TEST (SampleRateConverter, PreviewPairIsConvertedTogether)
{
    juce::AudioBuffer<float> stereo = makeNoise (2, 441, 5);
    juce::AudioBuffer<float> level = makeNoise (1, 441, 6);
    const auto expectedStereo = convertSampleRate (stereo, 44100.0, 48000.0);
    const auto expectedLevel = convertSampleRate (level, 44100.0, 48000.0);

    ASSERT_TRUE (convertPreviewRate (stereo, level, 44100.0, 48000.0));
    ASSERT_EQ (stereo.getNumChannels(), 2);
    ASSERT_EQ (level.getNumChannels(), 1);
    ASSERT_EQ (stereo.getNumSamples(), 480);
    ASSERT_EQ (level.getNumSamples(), 480);
    for (int i = 0; i < 480; ++i)
    {
        EXPECT_FLOAT_EQ (stereo.getSample (0, i), expectedStereo.getSample (0, i));
        EXPECT_FLOAT_EQ (stereo.getSample (1, i), expectedStereo.getSample (1, i));
        EXPECT_FLOAT_EQ (level.getSample (0, i), expectedLevel.getSample (0, i));
    }
}

// Catches a failed conversion that still replaces (or empties) the buffers.
TEST (SampleRateConverter, PreviewPairUnchangedWhenTheRateIsRefused)
{
    juce::AudioBuffer<float> stereo = makeNoise (2, 100, 7);
    juce::AudioBuffer<float> level = makeNoise (1, 100, 8);
    const juce::AudioBuffer<float> stereoBefore (stereo), levelBefore (level);

    EXPECT_FALSE (convertPreviewRate (stereo, level, 44100.0, 1000000.0));
    ASSERT_EQ (stereo.getNumSamples(), 100);
    ASSERT_EQ (level.getNumSamples(), 100);
    for (int i = 0; i < 100; ++i)
    {
        EXPECT_EQ (stereo.getSample (1, i), stereoBefore.getSample (1, i));
        EXPECT_EQ (level.getSample (0, i), levelBefore.getSample (0, i));
    }

    // Same rate: nothing to do, and that is a success.
    EXPECT_TRUE (convertPreviewRate (stereo, level, 48000.0, 48000.3));
    EXPECT_EQ (stereo.getNumSamples(), 100);
}

// Catches a buffer marked clear read as whatever its memory holds instead of silence.
TEST (SampleRateConverter, PreviewPairTreatsAClearedBufferAsSilence)
{
    juce::AudioBuffer<float> stereo (2, 441);
    stereo.clear();
    juce::AudioBuffer<float> level = makeNoise (1, 441, 9);
    const auto expectedLevel = convertSampleRate (level, 44100.0, 48000.0);

    ASSERT_TRUE (convertPreviewRate (stereo, level, 44100.0, 48000.0));
    ASSERT_EQ (stereo.getNumSamples(), 480);
    EXPECT_EQ (stereo.getMagnitude (0, 480), 0.0f);
    for (int i = 0; i < 480; ++i)
        EXPECT_FLOAT_EQ (level.getSample (0, i), expectedLevel.getSample (0, i));
}
