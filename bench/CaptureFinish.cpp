// What a finishing capture costs the audio thread: the worst processBlock time when a 20-channel,
// 5-second capture at 48 kHz ends (128-frame blocks), next to the cost of building and filing that
// take in one go, which is what the audio thread would pay if it built the sample itself; and the
// longest block while hits come back to back and another thread holds the library for 1.5 s or
// 3 s (as a library reload on the message thread does), with blocks paced as a device paces them
// and with blocks run as fast as the processor runs them (the takes then end far closer together
// than a drummer can play them). What the audio thread did that it must not (an allocation, a
// free, a blocking lock, a wait) is counted by the tests' real-time check.

#include "engine/PluginProcessor.h"

#include "JuceBenchmarkMain.h"
#include "support/RealtimeCheck.h"

#include <benchmark/benchmark.h>

#include <atomic>

#include <chrono>
#include <thread>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 128;
constexpr int inputs = 20;
constexpr double blockPeriodMicroseconds = 1.0e6 * blockSize / rate;
/** How long a take of the hits below lasts: the tail's level falls below the end threshold about
    280 ms after the hit, then come 50 ms of quiet and the 180 ms end pad. */
constexpr double takeMs = 510.0;

void setUpTwentyChannels (ZorviQuendalAudioProcessor& processor)
{
    processor.resetToDefaultPresetState();
    for (int s = 0; s < ZorviQuendalAudioProcessor::numCaptureSlots; ++s)
        processor.setCaptureSlotInput (s, 2 * s, true);
    processor.setPlayConfigDetails (inputs, 2, rate, blockSize);
    processor.prepareToPlay (rate, blockSize);
    processor.setMatrixDimensions (12, 12);
    for (int s = 0; s < ZorviQuendalAudioProcessor::numCaptureSlots; ++s)
    {
        processor.noiseFloorDb[(size_t) s] = -80.0f;
        processor.noiseFloorLearned[(size_t) s] = true;
    }
}

void fillLoud (juce::AudioBuffer<float>& block, juce::Random& random)
{
    for (int c = 0; c < inputs; ++c)
        for (int i = 0; i < blockSize; ++i)
            block.setSample (c, i, 0.3f * (random.nextFloat() * 2.0f - 1.0f) + (random.nextBool() ? 0.1f : -0.1f));
}

void BM_ProcessBlockWhenAFiveSecondCaptureFinishes (benchmark::State& state)
{
    ZorviQuendalAudioProcessor processor;
    setUpTwentyChannels (processor);
    juce::AudioBuffer<float> block (inputs, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (1);

    double worstFinishMicroseconds = 0.0, worstOtherMicroseconds = 0.0, worstBeginMicroseconds = 0.0;
    for (auto _ : state)
    {
        processor.clearSamples();
        processor.setListening (true);
        // Silence arms the detector once it has lasted the arm hold.
        for (int guard = 0; guard < 16 && ! processor.detectorArmed.load(); ++guard)
        {
            block.clear();
            processor.processBlock (block, midi);
        }
        if (! processor.detectorArmed.load())
        {
            state.SkipWithError ("silence did not arm the detector");
            break;
        }

        double finishMicroseconds = 0.0;
        for (int guard = 0; guard < 4000; ++guard)
        {
            fillLoud (block, random);
            const bool wasCapturing = processor.capturing.load();
            const auto start = std::chrono::steady_clock::now();
            processor.processBlock (block, midi);
            const double elapsed = std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count();
            if (wasCapturing && ! processor.capturing.load())
            {
                finishMicroseconds = elapsed;
                break;
            }
            if (! wasCapturing)
                worstBeginMicroseconds = juce::jmax (worstBeginMicroseconds, elapsed);
            else
                worstOtherMicroseconds = juce::jmax (worstOtherMicroseconds, elapsed);
        }
        worstFinishMicroseconds = juce::jmax (worstFinishMicroseconds, finishMicroseconds);
        state.SetIterationTime (finishMicroseconds * 1.0e-6);

        state.PauseTiming();
        processor.waitForCaptureFilings (60000);
        processor.setListening (false);
        state.ResumeTiming();
    }

    state.counters["worst_finish_block_us"] = worstFinishMicroseconds;
    state.counters["finish_pct_of_period"] = 100.0 * worstFinishMicroseconds / blockPeriodMicroseconds;
    state.counters["worst_begin_block_us"] = worstBeginMicroseconds;
    state.counters["worst_capturing_block_us"] = worstOtherMicroseconds;
    state.counters["block_period_us"] = blockPeriodMicroseconds;
}

/** Hits on every input every `spacingMs`, from 100 ms in, each with room for its take to end
    before `lengthMs`. */
juce::AudioBuffer<float> makeHitsBackToBack (double lengthMs, double spacingMs)
{
    const int frames = (int) std::lround (lengthMs * rate / 1000.0);
    juce::AudioBuffer<float> input (inputs, frames);
    input.clear();
    juce::Random random (3);
    const int decayFrames = (int) std::lround (0.003 * rate);
    for (double start = 100.0; start + takeMs < lengthMs; start += spacingMs)
    {
        const int first = (int) std::lround (start * rate / 1000.0);
        for (int c = 0; c < inputs; ++c)
            for (int i = 0; first + i < frames && i < 12 * decayFrames; ++i)
                input.setSample (c, first + i, (c == 0 ? 0.5f : 0.25f) * std::exp (-(float) i / (float) decayFrames)
                                                   * (random.nextBool() ? 1.0f : -1.0f));
    }
    return input;
}

int countHits (double lengthMs, double spacingMs)
{
    int hits = 0;
    for (double start = 100.0; start + takeMs < lengthMs; start += spacingMs)
        ++hits;
    return hits;
}

void BM_LongestBlockWhileTheLibraryIsHeld (benchmark::State& state)
{
    const int holdMs = (int) state.range (0);
    const bool paced = state.range (1) != 0;
    const double lengthMs = juce::jmax (holdMs, 1500) + 1000.0;
    const double spacingMs = takeMs + 30.0; // one take ends, the next begins
    const auto input = makeHitsBackToBack (lengthMs, spacingMs);
    const int hitsPlayed = countHits (lengthMs, spacingMs);

    double longestMs = 0.0;
    int overruns = 0, filed = 0, lost = 0;
    zorvi::test::takeRealtimeViolations (false);
    for (auto _ : state)
    {
        ZorviQuendalAudioProcessor processor;
        setUpTwentyChannels (processor);
        juce::AudioBuffer<float> block (inputs, blockSize);
        juce::MidiBuffer midi;
        processor.setListening (true);

        std::atomic<bool> held { false };
        std::thread holder ([&] {
            const std::lock_guard<std::mutex> hold (processor.samplesMutex);
            held = true;
            if (holdMs > 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (holdMs));
        });
        while (! held.load())
            std::this_thread::yield();

        // Each block starts at its period, as the device's callback does, or at once when the one
        // before overran.
        const auto period = std::chrono::duration<double> (blockSize / rate);
        auto next = std::chrono::steady_clock::now();
        for (int start = 0; start + blockSize <= input.getNumSamples(); start += blockSize)
        {
            if (paced)
                std::this_thread::sleep_until (next);
            for (int c = 0; c < inputs; ++c)
                block.copyFrom (c, 0, input, c, start, blockSize);
            const auto began = std::chrono::steady_clock::now();
            {
                const zorvi::test::ScopedAudioThread audioThread;
                processor.processBlock (block, midi);
            }
            const auto ended = std::chrono::steady_clock::now();
            const double ms = std::chrono::duration<double, std::milli> (ended - began).count();
            longestMs = juce::jmax (longestMs, ms);
            if (ended - began > period)
                ++overruns;
            next = juce::jmax (next + std::chrono::duration_cast<std::chrono::steady_clock::duration> (period), ended);
        }
        holder.join();
        processor.waitForCaptureFilings (60000);
        filed += processor.getCaptureStats().sampleCount;
        lost += processor.droppedCaptures.load();
        state.SetIterationTime (longestMs * 1.0e-3);
    }

    const double iterations = (double) state.iterations();
    state.counters["longest_block_ms"] = longestMs;
    state.counters["blocks_over_period"] = overruns / iterations;
    state.counters["hits_played"] = hitsPlayed;
    state.counters["takes_filed"] = filed / iterations;
    state.counters["takes_lost"] = lost / iterations;
    // Allocations, frees, blocking locks, waits and yields on the audio thread, over the run.
    state.counters["audio_thread_forbidden_calls"] = (double) zorvi::test::countRealtimeViolations() / iterations;
}

void BM_BuildAndFileAFiveSecondTwentyChannelTake (benchmark::State& state)
{
    ZorviQuendalAudioProcessor processor;
    setUpTwentyChannels (processor);
    const auto routing = processor.getCaptureRoutingSnapshot();
    const auto settings = processor.getProcessingSettings (false);
    const int length = 240000;
    juce::AudioBuffer<float> recording (inputs, length);
    juce::Random random (2);
    for (int c = 0; c < inputs; ++c)
        for (int i = 0; i < length; ++i)
            recording.setSample (c, i, i < 2400 ? 0.0f : 0.3f * (random.nextFloat() * 2.0f - 1.0f));

    double worstMicroseconds = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        // What the finishing step does for a take: copy the recording out, trim it, build the
        // sample and file it.
        juce::AudioBuffer<float> copy (recording);
        float peak = 0.0f, rms = 0.0f;
        int offset = 0, onset = -1;
        std::array<int, 10> ends {}, fades {}, detected {};
        auto trimmed = processor.trimCapture (copy, length, 2400, routing, rate, peak, rms, settings, nullptr, &offset, &ends, &fades,
                                              false, &onset, &detected, false, -1);
        processor.appendCapturedSample (std::move (trimmed), peak, rms, rate, routing, offset, ends, detected, fades, settings, &copy, 2400, onset);
        const double elapsed = std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count();
        worstMicroseconds = juce::jmax (worstMicroseconds, elapsed);
        state.SetIterationTime (elapsed * 1.0e-6);

        state.PauseTiming();
        processor.clearSamples();
        state.ResumeTiming();
    }
    state.counters["worst_build_us"] = worstMicroseconds;
    state.counters["build_pct_of_period"] = 100.0 * worstMicroseconds / blockPeriodMicroseconds;
}
} // namespace

BENCHMARK (BM_ProcessBlockWhenAFiveSecondCaptureFinishes)->UseManualTime()->Iterations (8)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_LongestBlockWhileTheLibraryIsHeld)
    ->ArgNames ({ "hold_ms", "paced" })
    ->Args ({ 0, 1 })
    ->Args ({ 1500, 1 })
    ->Args ({ 3000, 1 })
    ->Args ({ 1500, 0 })
    ->Args ({ 3000, 0 })
    ->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_BuildAndFileAFiveSecondTwentyChannelTake)->UseManualTime()->Iterations (8)->Unit (benchmark::kMicrosecond);

ZQ_BENCHMARK_MAIN_WITH_JUCE()
