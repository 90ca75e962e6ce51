// The program's sample-rate converter side by side with libsoxr (one thread: HQ, VHQ, and at the
// program's quality) and libsamplerate (SINC_BEST_QUALITY), which are linked into this benchmark only.
//
// Each case converts 5 s of 20 channels (an export of ten stereo slots), 10 (ten mono slots), 3 (a
// preview: stereo and its level), 2 (one mix) or 1 channel (a mono slot) in one call, or 0.5 s of
// one channel (a short mono hit, "1ch_short", every pair on every path), at the rate
// pairs the preview and the export meet (the device's and the export's rates). The main pairs
// (44100 <-> 48000, 48000 -> 96000, 96000 -> 44100, 96000 -> 48000, 44100 -> 96000, 48000 -> 192000,
// 192000 -> 48000 Hz) run the program's converter on every instruction-set path this processor has
// (AVX-512, AVX2 with FMA, portable) and on the path convertSampleRate chooses for the channel
// count and the rates ("chosen"); every other pair of 44100, 48000, 88200, 96000, 176400 and
// 192000 Hz runs the chosen path alone (with its references, as below). Channel 0 carries a stepped sine sweep, channel 1 a 1 kHz sine,
// the others noise; a mono case has the sweep alone.
//
// soxr at the program's quality ("soxr_matched"): soxr's HQ recipe with 15 bits of precision, the
// passband ending at 0.90 and the stopband beginning at 1.0 of the lower Nyquist frequency, a
// filter at least as good as the program's on every image, edge and ripple figure; it is the
// anchor the converter must beat on every path it is dispatched to.
//
// Timing: a case runs in rounds, and each round times the converter, soxr HQ and soxr matched one
// after the other on the same signal, in turns (the references first in even rounds, last in odd
// ones), so that all see the same state of the machine: a clock that changes speed, another
// process taking the core for a while. Each side of a round converts as many times as fill at least
// `minRoundSeconds` (a 2-channel conversion takes about 2 ms, far too short to time on its own). A
// round's ratio is a reference's time per conversion over the converter's; the case reports the
// median of its rounds' ratios and their spread:
// - samples_per_s: input samples (frames x channels) converted per second of the thread's CPU time,
//   the median over the rounds (freed memory stays mapped, so a new result reuses the pages of the
//   conversion before, for every converter alike);
// - x_soxr_HQ: the median of the rounds' ratios (the figure to compare on a shared machine), with
//   x_soxr_HQ_min, _q1, _q3 and _max, the smallest, the quartiles and the largest of them, and
//   soxr_HQ_samples_per_s, soxr HQ's median in the same rounds;
// - x_soxr_matched: the same against soxr at the program's quality (the figure the converter must
//   keep at 1.0 or above), with x_soxr_matched_min and _max, and soxr_matched_samples_per_s;
// - alias_dB: worst step of the sweep, energy that is not the tone relative to the tone. When
//   downsampling the sweep lies wholly in the stopband (1.1 x the target Nyquist up to 0.95 x the
//   source Nyquist), so everything that comes out is alias; otherwise the sweep covers 0.05 to 0.9
//   of the source Nyquist and the residual after removing the tone holds the images;
// - thdn_dB: THD+N of the 1 kHz sine at -6 dBFS (everything but the fitted tone, relative to it);
//   both quality figures come from the output of the last timed conversion.
// The soxr_HQ row times soxr HQ alone, in as many rounds; the soxr_matched row is timed against soxr
// HQ only. soxr VHQ and libsamplerate run at 20 and 2 channels and the first three rate pairs only;
// libsamplerate (about a second a conversion) runs fewer rounds; it reads and writes interleaved
// frames (its own layout, prepared outside the timing), the others one buffer per channel. The Time
// column is the median time of one conversion.
//
// The rows on each instruction-set path run the main pairs; with --every-pair they run every pair,
// as the chosen path's do, so that the whole sweep of a path the dispatch takes elsewhere (AVX2,
// where the processor has no AVX-512) can be run here.
//
// First conversions ("first/..."): 5 s of one channel (and of ten) at a pair of rates, converted
// once on a thread that has converted nothing before, as each worker of an export is (an export
// starts threads of its own), by the program's converter and by soxr at the program's quality, in
// turns (soxr first in even rounds), 15 rounds; x_soxr_matched is the median of the rounds' ratios
// of soxr's time over the converter's, with _min and _max, and each side's median milliseconds:
// - new_thread: the process converted at that pair before (an export's second sample, or a second
//   export), so the tables it keeps are found;
// - new_tables: the tables the process keeps are let go before every round
//   (detail::forgetKeptTables), so the conversion builds them, as the first one at that pair since
//   the program started does.
// soxr keeps nothing between calls: every call of it builds its filter.
//
// With --output-hash, nothing is timed: the program's converter runs 432 conversions on every path
// (12 rate pairs x 12 channel counts from 1 to 25 x 3 lengths, seeded noise) and prints a hash of
// the output bytes per path and over all of them, so that a change to the converter can show that
// its output stays the same bit for bit.

#include "engine/SampleRateConverter.h"

#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <soxr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
 #include <malloc.h>
#endif

namespace
{
constexpr int maxChannels = 20;
constexpr double durationSeconds = 5.0;
/** A short conversion: one mono hit of about half a second, where the converter's set-up counts. */
constexpr double shortDurationSeconds = 0.5;
constexpr int sweepSteps = 50;
constexpr float toneAmplitude = 0.5f;
/** Least time each side of a round converts for, in seconds of the thread's CPU time. */
constexpr double minRoundSeconds = 0.025;
/** Rounds per case, and for a converter that takes about a second a conversion. */
constexpr int rounds = 15;
constexpr int slowRounds = 3;

enum class Converter
{
    zorvi, // on the path in Case::path
    zorviChosen, // convertSampleRate, on the path it chooses
    soxrHighQuality,
    soxrMatched,
    soxrVeryHighQuality,
    libsamplerateBestSinc
};

struct Case
{
    Converter converter = Converter::zorvi;
    zorvi::audio::detail::ConverterPath path = zorvi::audio::detail::ConverterPath::portable;
};

struct TestSignal
{
    int numChannels = 0;
    double fromHz = 0.0;
    double toHz = 0.0;
    juce::AudioBuffer<float> split;
    std::vector<float> interleaved;
    std::vector<double> stepFrequenciesHz;
    int stepLength = 0;
    bool sweepInStopband = false;
};

TestSignal makeSignal (double fromHz, double toHz, int numChannels, double seconds)
{
    TestSignal signal;
    signal.numChannels = numChannels;
    signal.fromHz = fromHz;
    signal.toHz = toHz;
    const int length = (int) std::lround (seconds * fromHz);
    signal.stepLength = length / sweepSteps;
    signal.sweepInStopband = toHz < fromHz;

    const double sourceNyquist = 0.5 * fromHz;
    const double lowHz = signal.sweepInStopband ? 1.1 * 0.5 * toHz : 0.05 * sourceNyquist;
    const double highHz = signal.sweepInStopband ? 0.95 * sourceNyquist : 0.9 * sourceNyquist;
    for (int k = 0; k < sweepSteps; ++k)
        signal.stepFrequenciesHz.push_back (lowHz * std::pow (highHz / lowHz, (double) k / (sweepSteps - 1)));

    signal.split.setSize (numChannels, length);
    double phase = 0.0; // continuous across the steps
    for (int i = 0; i < length; ++i)
    {
        const int step = juce::jmin (i / signal.stepLength, sweepSteps - 1);
        signal.split.setSample (0, i, toneAmplitude * (float) std::sin (phase));
        phase += 2.0 * juce::MathConstants<double>::pi * signal.stepFrequenciesHz[(size_t) step] / fromHz;
        if (numChannels > 1)
            signal.split.setSample (1, i, toneAmplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / fromHz));
    }
    juce::Random random (7);
    for (int c = 2; c < numChannels; ++c)
        for (int i = 0; i < length; ++i)
            signal.split.setSample (c, i, 0.25f * (random.nextFloat() * 2.0f - 1.0f));

    signal.interleaved.resize ((size_t) length * numChannels);
    for (int i = 0; i < length; ++i)
        for (int c = 0; c < numChannels; ++c)
            signal.interleaved[(size_t) i * numChannels + (size_t) c] = signal.split.getSample (c, i);
    return signal;
}

/** Output channels 0 and 1 (the tone, where the signal has it) of one conversion, and its length. */
struct Converted
{
    std::vector<float> sweep;
    std::vector<float> tone;
    int length = 0;
};

struct Workspace
{
    juce::AudioBuffer<float> splitOutput;
    std::vector<float> interleavedOutput;
};

int capacityFor (const TestSignal& signal)
{
    return (int) std::ceil (signal.split.getNumSamples() * signal.toHz / signal.fromHz) + 64;
}

/** One timed conversion of all channels; returns the output length. */
int convert (const Case& which, const TestSignal& signal, Workspace& work)
{
    const int length = signal.split.getNumSamples();
    const int numChannels = signal.numChannels;
    switch (which.converter)
    {
        case Converter::zorvi:
            work.splitOutput = zorvi::audio::detail::convertSampleRateUsing (which.path, signal.split, signal.fromHz, signal.toHz);
            return work.splitOutput.getNumSamples();

        case Converter::zorviChosen:
            work.splitOutput = zorvi::audio::convertSampleRate (signal.split, signal.fromHz, signal.toHz);
            return work.splitOutput.getNumSamples();

        case Converter::soxrHighQuality:
        case Converter::soxrVeryHighQuality:
        case Converter::soxrMatched:
        {
            std::array<const float*, maxChannels> inputs {};
            std::array<float*, maxChannels> outputs {};
            for (int c = 0; c < numChannels; ++c)
            {
                inputs[(size_t) c] = signal.split.getReadPointer (c);
                outputs[(size_t) c] = work.splitOutput.getWritePointer (c);
            }
            const auto io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);
            auto quality = soxr_quality_spec (which.converter == Converter::soxrVeryHighQuality ? SOXR_VHQ : SOXR_HQ, 0);
            if (which.converter == Converter::soxrMatched)
            {
                quality.precision = 15.0;
                quality.passband_end = 0.90;
                quality.stopband_begin = 1.0;
            }
            const auto runtime = soxr_runtime_spec (1);
            size_t used = 0, produced = 0;
            const auto error = soxr_oneshot (signal.fromHz, signal.toHz, numChannels, inputs.data(), (size_t) length, &used,
                                             outputs.data(), (size_t) work.splitOutput.getNumSamples(), &produced, &io, &quality, &runtime);
            return error == nullptr ? (int) produced : 0;
        }

        case Converter::libsamplerateBestSinc:
        {
            SRC_DATA data {};
            data.data_in = signal.interleaved.data();
            data.input_frames = length;
            data.data_out = work.interleavedOutput.data();
            data.output_frames = (long) (work.interleavedOutput.size() / numChannels);
            data.src_ratio = signal.toHz / signal.fromHz;
            return src_simple (&data, SRC_SINC_BEST_QUALITY, numChannels) == 0 ? (int) data.output_frames_gen : 0;
        }
    }
    return 0;
}

Converted collect (Converter converter, const Workspace& work, int length, int numChannels)
{
    Converted result;
    result.length = length;
    result.sweep.resize ((size_t) length);
    result.tone.resize ((size_t) length);
    const int toneChannel = juce::jmin (1, numChannels - 1);
    for (int i = 0; i < length; ++i)
    {
        if (converter == Converter::libsamplerateBestSinc)
        {
            result.sweep[(size_t) i] = work.interleavedOutput[(size_t) i * numChannels];
            result.tone[(size_t) i] = work.interleavedOutput[(size_t) i * numChannels + (size_t) toneChannel];
        }
        else
        {
            result.sweep[(size_t) i] = work.splitOutput.getSample (0, i);
            result.tone[(size_t) i] = work.splitOutput.getSample (toneChannel, i);
        }
    }
    return result;
}

/** Energy left in x[from, to) after a least-squares fit of a sine of the given frequency (with
    offset) is removed, and the energy of the fitted sine; both as mean squares. */
std::pair<double, double> residualAfterTone (const std::vector<float>& x, int from, int to, double frequencyHz, double rateHz)
{
    const double w = 2.0 * juce::MathConstants<double>::pi * frequencyHz / rateHz;
    double m[3][3] {};
    double v[3] {};
    for (int i = from; i < to; ++i)
    {
        const double basis[3] { std::sin (w * i), std::cos (w * i), 1.0 };
        for (int r = 0; r < 3; ++r)
        {
            v[r] += basis[r] * x[(size_t) i];
            for (int c = 0; c < 3; ++c)
                m[r][c] += basis[r] * basis[c];
        }
    }
    // Gaussian elimination of the 3 x 3 normal equations.
    for (int p = 0; p < 3; ++p)
        for (int r = p + 1; r < 3; ++r)
        {
            const double f = m[r][p] / m[p][p];
            for (int c = p; c < 3; ++c)
                m[r][c] -= f * m[p][c];
            v[r] -= f * v[p];
        }
    double coefficients[3] {};
    for (int r = 2; r >= 0; --r)
    {
        double sum = v[r];
        for (int c = r + 1; c < 3; ++c)
            sum -= m[r][c] * coefficients[c];
        coefficients[r] = sum / m[r][r];
    }
    double residual = 0.0, tone = 0.0;
    for (int i = from; i < to; ++i)
    {
        const double fitted = coefficients[0] * std::sin (w * i) + coefficients[1] * std::cos (w * i);
        const double error = x[(size_t) i] - fitted - coefficients[2];
        residual += error * error;
        tone += fitted * fitted;
    }
    const double n = juce::jmax (1, to - from);
    return { residual / n, tone / n };
}

double toDb (double powerRatio)
{
    return 10.0 * std::log10 (juce::jmax (powerRatio, 1e-30));
}

double worstAliasDb (const TestSignal& signal, const Converted& out)
{
    const double ratio = signal.toHz / signal.fromHz;
    const double reference = 0.5 * (double) toneAmplitude * toneAmplitude;
    double worst = -300.0;
    for (int k = 0; k < sweepSteps; ++k)
    {
        // The middle half of each step, clear of the transients at the step edges.
        const int stepStart = (int) std::lround (k * signal.stepLength * ratio);
        const int stepOutLength = (int) std::lround (signal.stepLength * ratio);
        const int from = stepStart + stepOutLength / 4;
        const int to = juce::jmin (out.length, stepStart + 3 * stepOutLength / 4);
        if (to <= from)
            continue;
        double aliasPower = 0.0;
        if (signal.sweepInStopband)
        {
            for (int i = from; i < to; ++i)
                aliasPower += (double) out.sweep[(size_t) i] * out.sweep[(size_t) i];
            aliasPower /= (to - from);
        }
        else
        {
            aliasPower = residualAfterTone (out.sweep, from, to, signal.stepFrequenciesHz[(size_t) k], signal.toHz).first;
        }
        worst = juce::jmax (worst, toDb (aliasPower / reference));
    }
    return worst;
}

double thdPlusNoiseDb (const TestSignal& signal, const Converted& out)
{
    const int margin = (int) (0.5 * signal.toHz);
    const auto [residual, tone] = residualAfterTone (out.tone, margin, out.length - margin, 1000.0, signal.toHz);
    return toDb (residual / tone);
}

/** CPU time of this thread (page faults of a new result included), in seconds. */
double threadSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1e-9 * (double) now.tv_nsec;
}

/** One converter's conversions of the test signal, into a workspace of its own. */
class Runner
{
public:
    Runner (const Case& which, const TestSignal& source) : which_ (which), signal (source)
    {
        const int capacity = capacityFor (signal);
        work.splitOutput.setSize (signal.numChannels, capacity);
        work.interleavedOutput.resize ((size_t) capacity * (size_t) signal.numChannels);
        // One untimed conversion first, so that no case pays for what the process does only once
        // (the first large allocation, the first use of huge pages, the converter's first call).
        length = convertOnce();
    }

    /** Converts `times` times; returns the thread's CPU seconds taken by the conversions alone. */
    double run (int times)
    {
        double seconds = 0.0;
        for (int n = 0; n < times; ++n)
        {
            // The program's converter returns a new buffer: the one before is freed untimed, so
            // that the new result lands in memory a conversion has used already, as in a run of
            // conversions (an export), and every conversion of a round finds it the same way.
            if (which_.converter == Converter::zorvi || which_.converter == Converter::zorviChosen)
                work.splitOutput = juce::AudioBuffer<float>();
            const double started = threadSeconds();
            length = convertOnce();
            benchmark::DoNotOptimize (length);
            benchmark::ClobberMemory();
            seconds += threadSeconds() - started;
        }
        return seconds;
    }

    /** Conversions that take at least `seconds`, judged by one timed conversion. */
    int timesFor (double seconds) { return juce::jlimit (1, 1000, (int) std::ceil (seconds / juce::jmax (1e-6, run (1)))); }

    int getLength() const noexcept { return length; }
    const Workspace& getWork() const noexcept { return work; }

private:
    int convertOnce() { return convert (which_, signal, work); }

    Case which_;
    const TestSignal& signal;
    Workspace work;
    int length = 0;
};

/** The q-quantile (0..1) of `values`, linearly between the two nearest; values is reordered. */
double quantile (std::vector<double>& values, double q)
{
    std::sort (values.begin(), values.end());
    const double at = q * (double) (values.size() - 1);
    const auto below = (size_t) std::floor (at);
    const auto above = std::min (values.size() - 1, below + 1);
    return values[below] + (values[above] - values[below]) * (at - (double) below);
}

/** The rounds' ratios of a reference's time per conversion over the measured converter's. */
struct Reference
{
    Reference (const char* referenceName, Converter converter, const TestSignal& signal)
        : name (referenceName), runner ({ converter, {} }, signal), times (runner.timesFor (minRoundSeconds))
    {
    }

    const char* name;
    Runner runner;
    int times = 0;
    std::vector<double> seconds, ratios;

    void report (benchmark::State& state, double inputSamples, bool withQuartiles)
    {
        const juce::String prefix = juce::String ("x_") + name;
        state.counters[(juce::String (name) + "_samples_per_s").toStdString()] = inputSamples / juce::jmax (1e-12, quantile (seconds, 0.5));
        state.counters[prefix.toStdString()] = quantile (ratios, 0.5);
        state.counters[(prefix + "_min").toStdString()] = quantile (ratios, 0.0);
        if (withQuartiles)
        {
            state.counters[(prefix + "_q1").toStdString()] = quantile (ratios, 0.25);
            state.counters[(prefix + "_q3").toStdString()] = quantile (ratios, 0.75);
        }
        state.counters[(prefix + "_max").toStdString()] = quantile (ratios, 1.0);
    }
};

void convertSeconds (benchmark::State& state, Case which, double fromHz, double toHz, int numChannels, double seconds)
{
    const TestSignal signal = makeSignal (fromHz, toHz, numChannels, seconds);
    const Converter converter = which.converter;
    const int roundCount = converter == Converter::libsamplerateBestSinc ? slowRounds : rounds;

    Runner measured (which, signal);
    const int times = measured.timesFor (minRoundSeconds);
    // The references each round is timed against: soxr HQ, and soxr at the program's quality for
    // the program's converter; none for soxr HQ itself.
    std::vector<std::unique_ptr<Reference>> references;
    if (converter != Converter::soxrHighQuality)
        references.push_back (std::make_unique<Reference> ("soxr_HQ", Converter::soxrHighQuality, signal));
    if (converter == Converter::zorvi || converter == Converter::zorviChosen)
        references.push_back (std::make_unique<Reference> ("soxr_matched", Converter::soxrMatched, signal));

    std::vector<double> secondsPerConversion;
    for (auto _ : state)
    {
        for (int round = 0; round < roundCount; ++round)
        {
            std::vector<double> referenceSeconds (references.size());
            const auto timeReferences = [&] (bool forwards) {
                for (size_t n = 0; n < references.size(); ++n)
                {
                    const size_t r = forwards ? n : references.size() - 1 - n;
                    referenceSeconds[r] = references[r]->runner.run (references[r]->times) / references[r]->times;
                }
            };
            if (round % 2 == 0)
                timeReferences (true);
            const double seconds = measured.run (times) / times;
            if (round % 2 == 1)
                timeReferences (false);
            secondsPerConversion.push_back (seconds);
            for (size_t r = 0; r < references.size(); ++r)
            {
                references[r]->seconds.push_back (referenceSeconds[r]);
                references[r]->ratios.push_back (referenceSeconds[r] / juce::jmax (1e-12, seconds));
            }
        }
        state.SetIterationTime (quantile (secondsPerConversion, 0.5));
    }

    const int length = measured.getLength();
    const int expected = (int) std::lround (signal.split.getNumSamples() * toHz / fromHz);
    if (std::abs (length - expected) > 2)
    {
        state.SkipWithError ("unexpected output length");
        return;
    }

    const Converted out = collect (converter, measured.getWork(), length, numChannels);
    const double inputSamples = (double) signal.split.getNumSamples() * numChannels;
    state.counters["samples_per_s"] = inputSamples / juce::jmax (1e-12, quantile (secondsPerConversion, 0.5));
    state.counters["rounds"] = roundCount;
    for (size_t r = 0; r < references.size(); ++r)
        references[r]->report (state, inputSamples, r == 0);
    state.counters["alias_dB"] = worstAliasDb (signal, out);
    if (numChannels > 1)
        state.counters["thdn_dB"] = thdPlusNoiseDb (signal, out);
}

/** The CPU seconds `work` takes on a new thread of its own. */
template <typename Work>
double secondsOnNewThread (const Work& work)
{
    double seconds = 0.0;
    std::thread thread ([&] {
        const double started = threadSeconds();
        work();
        seconds = threadSeconds() - started;
    });
    thread.join();
    return seconds;
}

/** See "First conversions" at the top. */
void firstConversions (benchmark::State& state, double fromHz, double toHz, int numChannels, bool forgetTables)
{
    const TestSignal signal = makeSignal (fromHz, toHz, numChannels, durationSeconds);
    const Case ours { Converter::zorviChosen, {} }, soxr { Converter::soxrMatched, {} };
    Workspace soxrWork;
    soxrWork.splitOutput.setSize (numChannels, capacityFor (signal));
    // One conversion of each on this thread first: the process has met the pair, and the memory
    // the conversions take has been used once.
    {
        Workspace warm;
        convert (ours, signal, warm);
        convert (soxr, signal, soxrWork);
    }
    std::vector<double> ourSeconds, soxrSeconds, ratios;
    int length = 0;
    for (auto _ : state)
    {
        for (int round = 0; round < rounds; ++round)
        {
            if (forgetTables)
                zorvi::audio::detail::forgetKeptTables();
            double mine = 0.0, theirs = 0.0;
            const auto runSoxr = [&] { theirs = secondsOnNewThread ([&] { convert (soxr, signal, soxrWork); }); };
            if (round % 2 == 0)
                runSoxr();
            {
                Workspace work;
                mine = secondsOnNewThread ([&] { length = convert (ours, signal, work); });
            }
            if (round % 2 == 1)
                runSoxr();
            ourSeconds.push_back (mine);
            soxrSeconds.push_back (theirs);
            ratios.push_back (theirs / juce::jmax (1e-12, mine));
        }
        state.SetIterationTime (quantile (ourSeconds, 0.5));
    }
    if (std::abs (length - (int) std::lround (signal.split.getNumSamples() * toHz / fromHz)) > 2)
        state.SkipWithError ("unexpected output length");
    state.counters["ms"] = 1000.0 * quantile (ourSeconds, 0.5);
    state.counters["soxr_matched_ms"] = 1000.0 * quantile (soxrSeconds, 0.5);
    state.counters["x_soxr_matched"] = quantile (ratios, 0.5);
    state.counters["x_soxr_matched_min"] = quantile (ratios, 0.0);
    state.counters["x_soxr_matched_max"] = quantile (ratios, 1.0);
    state.counters["rounds"] = rounds;
}

const char* pathName (zorvi::audio::detail::ConverterPath path)
{
    switch (path)
    {
        case zorvi::audio::detail::ConverterPath::avx512: return "avx512";
        case zorvi::audio::detail::ConverterPath::avx2: return "avx2";
        case zorvi::audio::detail::ConverterPath::portable: return "portable";
    }
    return "?";
}

/** registerCases (everyPairOnEveryPath): every path's rows at every pair, as the chosen path's, so
    that a path the dispatch takes on another processor (AVX2 where there is no AVX-512) can be
    swept whole here. */
void registerCases (bool everyPairOnEveryPath)
{
    // Where a converter runs: every rate pair, the main pairs, or the first three at 20 and 2 channels.
    enum class Reach { allPairs, mainPairs, firstPairs };
    struct Named { juce::String name; Case which; Reach reach; };
    std::vector<Named> converters { { "soxr_HQ", { Converter::soxrHighQuality, {} }, Reach::mainPairs },
                                    { "soxr_matched", { Converter::soxrMatched, {} }, Reach::mainPairs },
                                    { "zorvi_chosen", { Converter::zorviChosen, {} }, Reach::allPairs } };
    for (const auto path : zorvi::audio::detail::getAvailableConverterPaths())
        converters.push_back ({ juce::String ("zorvi_") + pathName (path), { Converter::zorvi, path },
                                everyPairOnEveryPath ? Reach::allPairs : Reach::mainPairs });
    converters.push_back ({ "soxr_VHQ", { Converter::soxrVeryHighQuality, {} }, Reach::firstPairs });
    converters.push_back ({ "libsamplerate_SINC_BEST", { Converter::libsamplerateBestSinc, {} }, Reach::firstPairs });

    // The main pairs first, then every other pair of the rates the program records and exports at.
    std::vector<std::pair<double, double>> rates { { 44100.0, 48000.0 }, { 48000.0, 96000.0 }, { 96000.0, 44100.0 }, { 48000.0, 44100.0 },
                                                   { 96000.0, 48000.0 }, { 44100.0, 96000.0 }, { 48000.0, 192000.0 }, { 192000.0, 48000.0 } };
    const size_t mainRates = rates.size();
    constexpr size_t firstRates = 3; // the pairs soxr VHQ and libsamplerate run at too
    const double programRates[] { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
    for (const double from : programRates)
        for (const double to : programRates)
            if (from != to && std::find (rates.begin(), rates.end(), std::make_pair (from, to)) == rates.end())
                rates.push_back ({ from, to });
    for (const int numChannels : { maxChannels, 10, 3, 2, 1 })
        for (size_t pair = 0; pair < rates.size(); ++pair)
            for (const auto& named : converters)
            {
                if ((named.reach == Reach::mainPairs && pair >= mainRates)
                    || (named.reach == Reach::firstPairs && (pair >= firstRates || (numChannels != maxChannels && numChannels != 2))))
                    continue;
                const auto [fromHz, toHz] = rates[pair];
                const auto name = juce::String ("SampleRateConversion/") + juce::String (numChannels) + "ch/" + juce::String ((int) fromHz) + "_to_"
                                  + juce::String ((int) toHz) + "/" + named.name;
                const Case which = named.which;
                const double from = fromHz, to = toHz;
                benchmark::RegisterBenchmark (name.toRawUTF8(), [which, from, to, numChannels] (benchmark::State& state) {
                    convertSeconds (state, which, from, to, numChannels, durationSeconds);
                })->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (1);
            }

    // Short mono conversions (one hit), where the converter's set-up weighs most: every pair, on
    // the chosen path and on every path this processor has.
    for (const auto& [fromHz, toHz] : rates)
        for (const auto& named : converters)
        {
            if (named.which.converter != Converter::zorvi && named.which.converter != Converter::zorviChosen)
                continue;
            const auto name = juce::String ("SampleRateConversion/1ch_short/") + juce::String ((int) fromHz) + "_to_" + juce::String ((int) toHz) + "/"
                              + named.name;
            const Case which = named.which;
            const double from = fromHz, to = toHz;
            benchmark::RegisterBenchmark (name.toRawUTF8(), [which, from, to] (benchmark::State& state) {
                convertSeconds (state, which, from, to, 1, shortDurationSeconds);
            })->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (1);
        }
}
/** The first conversions' rows: the pair the preview and an export of a 192 kHz recording for a
    44.1 kHz release meet, and two of the main pairs, at one and ten channels. */
void registerFirstConversions()
{
    const std::pair<double, double> pairs[] { { 192000.0, 44100.0 }, { 44100.0, 48000.0 }, { 96000.0, 44100.0 } };
    for (const int numChannels : { 1, 10 })
        for (const auto& [fromHz, toHz] : pairs)
            for (const bool forget : { false, true })
            {
                const auto name = juce::String ("SampleRateConversion/first/") + (forget ? "new_tables/" : "new_thread/") + juce::String (numChannels)
                                  + "ch/" + juce::String ((int) fromHz) + "_to_" + juce::String ((int) toHz);
                const double from = fromHz, to = toHz;
                benchmark::RegisterBenchmark (name.toRawUTF8(), [from, to, numChannels, forget] (benchmark::State& state) {
                    firstConversions (state, from, to, numChannels, forget);
                })->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (1);
            }
}

/** FNV-1a over the bytes of every output sample of a fixed set of conversions; see the top. */
void printOutputHashes()
{
    const std::pair<double, double> pairs[] { { 44100.0, 48000.0 }, { 48000.0, 44100.0 }, { 48000.0, 96000.0 }, { 44100.0, 88200.0 },
                                              { 96000.0, 44100.0 }, { 88200.0, 44100.0 }, { 96000.0, 48000.0 }, { 768000.0, 8000.0 },
                                              { 44100.0, 44099.0 }, { 8000.0, 44100.0 }, { 48000.0, 32000.0 }, { 44100.5, 48000.0 } };
    const int channelCounts[] { 1, 2, 3, 4, 5, 7, 8, 9, 12, 16, 20, 25 };
    const int lengths[] { 7, 1000, 20011 };
    constexpr std::uint64_t basis = 1469598103934665603ull, prime = 1099511628211ull;
    std::uint64_t all = basis;
    int conversions = 0;
    for (const auto path : zorvi::audio::detail::getAvailableConverterPaths())
    {
        std::uint64_t hash = basis;
        for (const auto& [fromHz, toHz] : pairs)
            for (const int numChannels : channelCounts)
                for (const int length : lengths)
                {
                    juce::AudioBuffer<float> source (numChannels, length);
                    auto seed = 12345u + (std::uint32_t) numChannels * 7919u + (std::uint32_t) length;
                    for (int c = 0; c < numChannels; ++c)
                        for (int i = 0; i < length; ++i)
                        {
                            seed = seed * 1664525u + 1013904223u;
                            source.setSample (c, i, ((float) (seed >> 8) / 8388608.0f - 1.0f) * 0.9f);
                        }
                    const auto out = zorvi::audio::detail::convertSampleRateUsing (path, source, fromHz, toHz);
                    for (int c = 0; c < out.getNumChannels(); ++c)
                    {
                        const auto* bytes = reinterpret_cast<const unsigned char*> (out.getReadPointer (c));
                        for (size_t i = 0; i < (size_t) out.getNumSamples() * sizeof (float); ++i)
                        {
                            hash = (hash ^ bytes[i]) * prime;
                            all = (all ^ bytes[i]) * prime;
                        }
                    }
                    ++conversions;
                }
        std::printf ("path %d: %016llx\n", (int) path, (unsigned long long) hash);
    }
    std::printf ("all %d conversions: %016llx\n", conversions, (unsigned long long) all);
}
} // namespace
int main (int argc, char** argv)
{
    if (argc == 2 && std::string (argv[1]) == "--output-hash")
    {
        printOutputHashes();
        return 0;
    }

   #if defined(__GLIBC__)
    // Memory a converter frees stays mapped for the next one: soxr allocates its working buffers
    // inside every call, and whether they came back as fresh pages (a page fault each, costly and
    // erratic under a hypervisor) or as reused ones depended on what the cases before had freed,
    // which moved its figure several times over from run to run. With nothing handed back, the
    // untimed conversion before each case maps what the timed ones use, for every converter.
    mallopt (M_MMAP_THRESHOLD, 1 << 30);
    mallopt (M_TRIM_THRESHOLD, -1);
   #endif
    // --every-pair: each instruction-set path at every pair of rates too (about six times the cases).
    bool everyPair = false;
    for (int n = 1; n < argc; ++n)
        if (std::string (argv[n]) == "--every-pair")
        {
            everyPair = true;
            std::copy (argv + n + 1, argv + argc, argv + n);
            --argc;
            break;
        }
    juce::ScopedJuceInitialiser_GUI juce;
    registerFirstConversions();
    registerCases (everyPair);
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
