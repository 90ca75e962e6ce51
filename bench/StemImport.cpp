// The stem import at full size: ten stereo stems of five minutes at 48 kHz / 24 bit with 144
// hits. Times the analysis next to one plain decode pass of the same files and prints the ratio
// (target: within 2x), then builds the 144 samples and prints the build's peak heap next to the
// size of the library it produced (target: within 1.2x). The stems are generated into a private
// folder under $TMPDIR and deleted afterwards.

#include "engine/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

//==============================================================================
// Heap accounting: every allocation of the process, by usable size, so the build's peak can be
// compared with what it leaves behind. glibc only.
extern "C"
{
// glibc's own entry points. The replacements below call these, because calling malloc or free from
// inside them would recurse without end.
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void __libc_free (void*);
void* __libc_memalign (size_t, size_t);
}

namespace
{
// Bytes live now and the highest value reached since the last reset. Both are
// constant-initialised, so allocations made before main, during static construction, already find
// them ready.
std::atomic<long long> heapCurrent { 0 };
std::atomic<long long> heapPeak { 0 };

// Adds the block's usable size, which can exceed the requested size. noteFreed reads the same
// figure, so a block adds and removes equal amounts.
void noteAllocated (void* p) noexcept
{
    if (p == nullptr)
        return;
    // fetch_add returns the total from before the addition, so the size is added once more to get
    // this thread's new total.
    const auto now = heapCurrent.fetch_add ((long long) malloc_usable_size (p)) + (long long) malloc_usable_size (p);
    auto peak = heapPeak.load();
    // A failed exchange reloads peak with the stored value, so the loop ends once this total is
    // stored or another thread has stored one at least as high.
    while (now > peak && ! heapPeak.compare_exchange_weak (peak, now)) {}
}

// Must run while the block is still allocated, since its size is read from the allocator.
void noteFreed (void* p) noexcept
{
    if (p != nullptr)
        heapCurrent.fetch_sub ((long long) malloc_usable_size (p));
}
} // namespace

extern "C"
{
void* malloc (size_t size)
{
    void* p = __libc_malloc (size);
    noteAllocated (p);
    return p;
}
void* calloc (size_t count, size_t size)
{
    void* p = __libc_calloc (count, size);
    noteAllocated (p);
    return p;
}
void* realloc (void* old, size_t size)
{
    // The old block is taken off the count first, because its size can't be read once realloc may
    // have moved or released it.
    noteFreed (old);
    void* p = __libc_realloc (old, size);
    // If realloc fails for a nonzero size, the old block is still alive and is counted again. With
    // size 0, a null result means the old block was freed, so nothing is added back.
    noteAllocated (p != nullptr ? p : (size == 0 ? nullptr : old));
    return p;
}
void free (void* p)
{
    noteFreed (p);
    __libc_free (p);
}
void* memalign (size_t alignment, size_t size)
{
    void* p = __libc_memalign (alignment, size);
    noteAllocated (p);
    return p;
}
void* aligned_alloc (size_t alignment, size_t size)
{
    // Goes through the memalign above, which does the counting; noting the block here too would
    // count it twice.
    return memalign (alignment, size);
}
int posix_memalign (void** out, size_t alignment, size_t size)
{
    void* p = __libc_memalign (alignment, size);
    // Failure is reported by the return value, and *out is left untouched.
    if (p == nullptr)
        return ENOMEM;
    noteAllocated (p);
    *out = p;
    return 0;
}
}

//==============================================================================
namespace
{
using Processor = ZorviQuendalAudioProcessor;
constexpr double rate = 48000.0;
constexpr int stemCount = 10;
constexpr int hitCount = 144;
constexpr double lengthSeconds = 300.0;

// What the stages hand on to one another: generateStems fills the files, the two benchmarks store
// their best times and the analysis, and measureBuildMemory builds from that analysis.
struct StemSet
{
    juce::File folder;
    juce::Array<juce::File> files;
    Processor::OfflineImportAnalysis analysis;
    // Both times start far above any real result, so the first std::min replaces them, and main
    // can tell from a value still above 1.0e8 that a benchmark didn't finish a pass.
    double bestDecodeSeconds = 1.0e9;
    double bestAnalysisSeconds = 1.0e9;
};

StemSet& stems()
{
    static StemSet set;
    return set;
}

juce::File makePrivateFolder()
{
    const char* base = std::getenv ("TMPDIR");
    juce::String pattern = juce::String (base != nullptr && *base != 0 ? base : "/tmp") + "/zq-stem-bench-XXXXXX";
    // mkdtemp overwrites the X characters in place, so it needs a writable copy; the + 1 includes
    // the terminating zero.
    std::vector<char> buffer (pattern.toRawUTF8(), pattern.toRawUTF8() + pattern.getNumBytesAsUTF8() + 1);
    if (mkdtemp (buffer.data()) == nullptr)
        return {};
    return juce::File (juce::String (buffer.data()));
}

/** One stem: steady noise at -70 dB under 144 decaying-noise hits, 2.05 s apart from 1 s. */
void writeStem (const juce::File& file, int stem)
{
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 24, {}, 0));
    // The writer now owns the stream and deletes it, so the unique_ptr has to let go.
    stream.release();

    const auto total = (juce::int64) (lengthSeconds * rate);
    const double decaySamples = (0.06 + 0.02 * stem) * rate;
    // Ten time constants. Stem 0 decays over 0.06 s and its hits last 0.6 s; stem 9 decays over
    // 0.24 s, giving 2.4 s, which is longer than the 2.05 s between hits.
    const auto hitLength = (juce::int64) (decaySamples * 10.0);
    const float stemGain = 0.9f / (1.0f + 0.3f * (float) stem);
    // A fixed seed for each stem makes the noise differ between stems but repeat from run to run.
    // The unsigned arithmetic wraps at 32 bits.
    juce::uint32 state = 12345u + (juce::uint32) stem * 7919u;
    const auto uniform = [&state] {
        state = state * 1664525u + 1013904223u;
        // Takes the upper 24 bits, 0 to 16777215, and maps them to -1 to 1.
        return (float) ((state >> 8) & 0xffffff) / 8388607.5f - 1.0f;
    };

    juce::AudioBuffer<float> block (2, 65536);
    for (juce::int64 first = 0; first < total; first += 65536)
    {
        const int frames = (int) std::min<juce::int64> (65536, total - first);
        for (int i = 0; i < frames; ++i)
        {
            const auto t = first + i;
            float value = 0.000316f * uniform();
            // Index of the latest hit begun by frame t, negative during the first second. Only
            // that hit sounds, so a longer tail is cut where the next one starts. The last, k =
            // 143, starts at 294.15 s, inside the 300 s file.
            const auto k = (juce::int64) std::floor ((t - rate) / (2.05 * rate));
            if (k >= 0 && k < hitCount)
            {
                const auto start = (juce::int64) (rate + k * 2.05 * rate);
                const auto age = t - start;
                if (age >= 0 && age < hitLength)
                {
                    // 37 and 144 share no factor, so the 144 hits get 144 different levels in
                    // scattered order: k = 0 gives 0.1, k = 1 about 0.31, and the highest is about
                    // 0.89, all times stemGain.
                    const float peak = stemGain * (0.1f + 0.8f * (float) ((k * 37) % hitCount) / hitCount);
                    value += peak * (float) std::exp (-(double) age / decaySamples) * uniform();
                }
            }
            block.setSample (0, i, value);
            block.setSample (1, i, 0.8f * value + 0.0002f * uniform());
        }
        writer->writeFromAudioSampleBuffer (block, 0, frames);
    }
}

void generateStems()
{
    auto& set = stems();
    set.folder = makePrivateFolder();
    for (int s = 0; s < stemCount; ++s)
    {
        auto file = set.folder.getChildFile ("stem" + juce::String (s + 1) + ".wav");
        writeStem (file, s);
        set.files.add (file);
    }
}

void BM_DecodePassOfTenStems (benchmark::State& state)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    juce::AudioBuffer<float> block (2, 65536);
    for (auto _ : state)
    {
        const auto began = std::chrono::steady_clock::now();
        double sum = 0.0;
        for (const auto& file : stems().files)
        {
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
            for (juce::int64 p = 0; p < reader->lengthInSamples; p += 65536)
            {
                const int frames = (int) std::min<juce::int64> (65536, reader->lengthInSamples - p);
                reader->read (block.getArrayOfWritePointers(), 2, p, frames);
                // Using one sample of each block gives the pass a result, which DoNotOptimize
                // below then keeps alive.
                sum += block.getSample (0, 0);
            }
        }
        benchmark::DoNotOptimize (sum);
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - began).count();
        // Repetitions run this function again, so the minimum is kept in the shared set and covers
        // all three.
        stems().bestDecodeSeconds = std::min (stems().bestDecodeSeconds, seconds);
    }
}

void BM_AnalysisOfTenStems (benchmark::State& state)
{
    Processor processor;
    processor.resetToDefaultPresetState();
    for (auto _ : state)
    {
        Processor::OfflineImportAnalysis analysis;
        juce::String message;
        const auto began = std::chrono::steady_clock::now();
        const bool ok = processor.processAudioStems (stems().files, 0, message, nullptr, &analysis, nullptr);
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - began).count();
        // The build needs exactly 144 hits to fill its 12 x 12 grid, so any other count is an
        // error and leaves the stored analysis alone.
        if (! ok || analysis.hits.size() != (size_t) hitCount)
        {
            state.SkipWithError (("analysis failed: " + message).toRawUTF8());
            return;
        }
        stems().bestAnalysisSeconds = std::min (stems().bestAnalysisSeconds, seconds);
        // Copied after the clock has been read, so the printed ratio leaves the copy out, though
        // the benchmark's own reported time includes it.
        stems().analysis = analysis;
    }
}

BENCHMARK (BM_DecodePassOfTenStems)->Unit (benchmark::kMillisecond)->Iterations (1)->Repetitions (3)->UseRealTime();
BENCHMARK (BM_AnalysisOfTenStems)->Unit (benchmark::kMillisecond)->Iterations (1)->Repetitions (3)->UseRealTime();

/** Builds the 144 samples from the reviewed analysis (12 x 12 in onset order) and reports the
    build's peak heap over what it started with, next to the heap the new library keeps. */
void measureBuildMemory()
{
    auto reviewed = stems().analysis;
    if (reviewed.hits.size() != (size_t) hitCount)
    {
        std::printf ("build memory: no analysis to build from\n");
        return;
    }
    reviewed.velocityColumns = 12;
    reviewed.roundRobinRows = 12;
    for (size_t k = 0; k < reviewed.hits.size(); ++k)
    {
        reviewed.hits[k].included = true;
        // Hit 13 goes to column 1, row 1 and hit 143 to column 11, row 11, so no two hits share a
        // cell.
        reviewed.hits[k].velocityColumn = (int) k % 12;
        reviewed.hits[k].roundRobinRow = (int) k / 12;
    }
    reviewed.waveforms.clear();

    auto processor = std::make_unique<Processor>();
    processor->resetToDefaultPresetState();
    juce::String message;
    // Read after the processor and the reviewed copy exist, so neither counts towards the build.
    const long long before = heapCurrent.load();
    // The peak only rises by itself; without this reset it would still hold the highest point of
    // the earlier benchmarks.
    heapPeak = before;
    const auto began = std::chrono::steady_clock::now();
    const bool ok = processor->processAudioStems (stems().files, 0, message, nullptr, nullptr, &reviewed);
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - began).count();
    const long long peak = heapPeak.load() - before;
    // Taken while the processor is alive, so the samples it holds are included.
    const long long kept = heapCurrent.load() - before;

    // A cross-check from the records themselves: four bytes per float sample, with 4LL keeping the
    // products in 64 bits.
    long long libraryBytes = 0;
    for (const auto& sample : processor->samples)
        libraryBytes += (long long) sizeof (sample)
                        + 4LL * sample.audio.getNumChannels() * sample.audio.getNumSamples()
                        + 4LL * sample.raw.getNumChannels() * sample.raw.getNumSamples();
    std::printf ("build: %s (%s) in %.2f s\n", ok ? "ok" : "FAILED", message.toRawUTF8(), seconds);
    std::printf ("build peak heap %.1f MB, heap kept by the library %.1f MB (audio and records %.1f MB): ratio %.3f\n",
                 peak / 1.0e6, kept / 1.0e6, libraryBytes / 1.0e6, kept > 0 ? (double) peak / (double) kept : 0.0);
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    // The benchmarks read these files, so they must exist before the run starts.
    generateStems();
    benchmark::RunSpecifiedBenchmarks();
    // A command-line filter can leave one of the benchmarks out; no ratio is printed then.
    if (stems().bestAnalysisSeconds < 1.0e8 && stems().bestDecodeSeconds < 1.0e8)
        std::printf ("analysis %.3f s, decode pass %.3f s: ratio %.2f (best of each)\n", stems().bestAnalysisSeconds,
                     stems().bestDecodeSeconds, stems().bestAnalysisSeconds / stems().bestDecodeSeconds);
    // Reads the stems again and needs the stored analysis, so it comes after the benchmarks and
    // before the folder is deleted.
    measureBuildMemory();
    benchmark::Shutdown();
    stems().folder.deleteRecursively();
    return 0;
}
