// Re-processing and Auto Trim on a full live library: 12 x 12 cells of ten mono slots, each with
// a 1.5 s raw capture at 48 kHz (50 ms of pre-roll, then a decaying hit).
//
// Figures, next to one pass that reads every raw capture once:
// - the library reload (every sample rebuilt from its raw capture under the samples mutex) and
//   APPLY ALL of one fade (trims on private copies, the mutex held only to copy and to write back):
//   time, ratio to the read pass (target: within 5x), the peak resident memory and its rise over
//   the resident memory before the run (memory the allocator kept from an earlier round is reused
//   and does not show), and the longest time another thread waited for the samples mutex;
// - Auto Trim analysis (target: under 10 ms) and application of that library.

#include "engine/PluginProcessor.h"

#include "JuceBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>

namespace
{
using Processor = ZorviQuendalAudioProcessor;
using Clock = std::chrono::steady_clock;
constexpr double rate = 48000.0;
constexpr int slots = 10;
constexpr int rawFrames = 72000;
constexpr int hitFrame = 2400;

/** A live library filed as the capture path files it: trimmed with the pending settings, the raw
    capture kept. Levels rise with the capture number. */
std::unique_ptr<Processor> makeLiveLibrary()
{
    auto processor = std::make_unique<Processor>();
    processor->setPlayConfigDetails (2, 2, rate, 512);
    processor->prepareToPlay (rate, 512);
    processor->resetToDefaultPresetState();
    processor->setMatrixDimensions (12, 12);
    for (int s = 0; s < Processor::numCaptureSlots; ++s)
    {
        processor->noiseFloorDb[(size_t) s] = -80.0f;
        processor->noiseFloorLearned[(size_t) s] = true;
    }

    Processor::CaptureRouting routing;
    for (int s = 0; s < slots; ++s)
    {
        routing.channelStart[(size_t) s] = s;
        routing.channelCount[(size_t) s] = 1;
    }
    routing.totalChannels = slots;
    const auto settings = processor->getProcessingSettings (false);
    juce::Random random (7);
    juce::AudioBuffer<float> raw (slots, rawFrames);
    for (int cell = 0; cell < 144; ++cell)
    {
        raw.clear();
        const float level = 0.05f + 0.004f * (float) cell;
        for (int c = 0; c < slots; ++c)
        {
            auto* data = raw.getWritePointer (c);
            for (int i = 0; i < rawFrames; ++i)
                data[i] = 1.0e-5f * (random.nextFloat() - 0.5f);
            float envelope = level * (1.0f - 0.05f * (float) c);
            const float decay = std::exp (-1.0f / (0.08f * (float) rate));
            for (int i = hitFrame; i < rawFrames; ++i, envelope *= decay)
                data[i] += envelope * (random.nextFloat() * 2.0f - 1.0f);
        }
        float peak = 0.0f, rms = 0.0f;
        int offset = 0, onset = -1;
        std::array<int, Processor::numCaptureSlots> ends {}, fades {}, detected {};
        auto trimmed = processor->trimCapture (raw, rawFrames, hitFrame, routing, rate, peak, rms, settings, nullptr, &offset, &ends, &fades,
                                               false, &onset, &detected, false, -1);
        processor->appendCapturedSample (std::move (trimmed), peak, rms, rate, routing, offset, ends, detected, fades, settings, &raw,
                                         hitFrame, onset);
    }
    return processor;
}

Processor& library()
{
    static const auto processor = makeLiveLibrary();
    return *processor;
}

/** Reads every raw sample of the library once. */
double readEveryRawCapture (const Processor& processor)
{
    double sum = 0.0;
    for (const auto& sample : processor.samples)
        for (int c = 0; c < sample.raw.getNumChannels(); ++c)
        {
            const auto* data = sample.raw.getReadPointer (c);
            for (int i = 0; i < sample.raw.getNumSamples(); ++i)
                sum += data[i];
        }
    return sum;
}

double readPassSeconds()
{
    static const double seconds = [] {
        double best = 1.0e9;
        for (int k = 0; k < 3; ++k)
        {
            const auto start = Clock::now();
            benchmark::DoNotOptimize (readEveryRawCapture (library()));
            best = std::min (best, std::chrono::duration<double> (Clock::now() - start).count());
        }
        return best;
    }();
    return seconds;
}

/** The process's resident and peak resident memory in MiB (Linux). */
double statusMiB (const char* key)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind (key, 0) == 0)
            return std::stod (line.substr (std::string (key).size())) / 1024.0;
    return 0.0;
}

/** Starts the peak-memory window: the kernel's peak resident set is reset to the current one. */
double startPeakWindow()
{
    std::ofstream ("/proc/self/clear_refs") << "5";
    return statusMiB ("VmRSS:");
}

/** While alive, a second thread takes the samples mutex every 100 us and records the longest it
    had to wait: the longest stretch another thread (the capture filing, the interface) would be
    held up. */
class MutexProbe
{
public:
    explicit MutexProbe (std::mutex& m) : mutex (m), thread ([this] { run(); }) {}
    ~MutexProbe() { stop(); }

    double stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
        return longestWait;
    }

private:
    void run()
    {
        while (running)
        {
            const auto start = Clock::now();
            {
                const std::lock_guard<std::mutex> lock (mutex);
            }
            longestWait = std::max (longestWait, std::chrono::duration<double> (Clock::now() - start).count());
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        }
    }

    std::mutex& mutex;
    std::atomic<bool> running { true };
    double longestWait = 0.0;
    std::thread thread;
};

/** Raw and processed audio of the library, MiB. */
double libraryMiB (const Processor& processor)
{
    double bytes = 0.0;
    for (const auto& sample : processor.samples)
        bytes += 4.0 * ((double) sample.raw.getNumChannels() * sample.raw.getNumSamples()
                        + (double) sample.audio.getNumChannels() * sample.audio.getNumSamples());
    return bytes / (1024.0 * 1024.0);
}

void report (benchmark::State& state, double seconds, double memoryBefore, double longestWait)
{
    state.counters["seconds"] = seconds;
    state.counters["read_pass_seconds"] = readPassSeconds();
    state.counters["ratio_to_read_pass"] = seconds / readPassSeconds();
    state.counters["library_MiB"] = libraryMiB (library());
    state.counters["peak_resident_MiB"] = statusMiB ("VmHWM:");
    state.counters["peak_memory_rise_MiB"] = statusMiB ("VmHWM:") - memoryBefore;
    state.counters["longest_mutex_wait_ms"] = longestWait * 1000.0;
}

void libraryReload (benchmark::State& state)
{
    auto& processor = library();
    readPassSeconds();
    int fade = 150;
    for (auto _ : state)
    {
        processor.fadeOutMs[1] = (fade = fade == 150 ? 120 : 150);
        juce::String message;
        const double memory = startPeakWindow();
        MutexProbe probe (processor.samplesMutex);
        const auto start = Clock::now();
        if (! processor.reapplyCurrentProcessingSettings (message, {}))
            state.SkipWithError (message.toRawUTF8());
        const double seconds = std::chrono::duration<double> (Clock::now() - start).count();
        report (state, seconds, memory, probe.stop());
    }
}

void applyAllOneFade (benchmark::State& state)
{
    auto& processor = library();
    readPassSeconds();
    int fade = 90;
    for (auto _ : state)
    {
        Processor::CellProcessingEdits edits;
        edits.updateFade[1] = true;
        edits.editFade[1] = (fade = fade == 90 ? 110 : 90);
        juce::String message;
        const double memory = startPeakWindow();
        MutexProbe probe (processor.samplesMutex);
        const auto start = Clock::now();
        if (! processor.reapplyCellProcessingSettingsInternal (-1, -1, true, edits, message, {}))
            state.SkipWithError (message.toRawUTF8());
        const double seconds = std::chrono::duration<double> (Clock::now() - start).count();
        report (state, seconds, memory, probe.stop());
    }
}

void autoTrim (benchmark::State& state)
{
    auto& processor = library();
    for (auto _ : state)
    {
        juce::String message;
        Processor::AutoTrimPlan plan;
        const double memory = startPeakWindow();
        auto start = Clock::now();
        if (! processor.analyseAutoTrim (plan, message, {}) || plan.proposalCount == 0)
            state.SkipWithError ("nothing to trim");
        const double analysis = std::chrono::duration<double> (Clock::now() - start).count();
        start = Clock::now();
        if (! processor.applyAutoTrim (plan, message, {}))
            state.SkipWithError (message.toRawUTF8());
        const double application = std::chrono::duration<double> (Clock::now() - start).count();
        state.counters["analysis_ms"] = analysis * 1000.0;
        state.counters["application_ms"] = application * 1000.0;
        state.counters["proposals"] = plan.proposalCount;
        state.counters["peak_memory_rise_MiB"] = statusMiB ("VmHWM:") - memory;
        if (! processor.undoAutoTrim (message)) // the next round trims the same library again
            state.SkipWithError (message.toRawUTF8());
    }
}
} // namespace

BENCHMARK (libraryReload)->Iterations (2)->Unit (benchmark::kMillisecond);
BENCHMARK (applyAllOneFade)->Iterations (2)->Unit (benchmark::kMillisecond);
BENCHMARK (autoTrim)->Iterations (3)->Unit (benchmark::kMillisecond);

ZQ_BENCHMARK_MAIN_WITH_JUCE()
