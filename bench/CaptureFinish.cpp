// What a finishing capture costs the audio thread: the worst processBlock time when a 20-channel,
// 5-second capture at 48 kHz ends (128-frame blocks), next to the cost of building and filing that
// take in one go, which is what the audio thread would pay if it built the sample itself.

#include "engine/PluginProcessor.h"

#include "JuceBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 128;
constexpr int inputs = 20;
constexpr double blockPeriodMicroseconds = 1.0e6 * blockSize / rate;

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
BENCHMARK (BM_BuildAndFileAFiveSecondTwentyChannelTake)->UseManualTime()->Iterations (8)->Unit (benchmark::kMicrosecond);

ZQ_BENCHMARK_MAIN_WITH_JUCE()
