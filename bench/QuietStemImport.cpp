// The two builds of a quiet stem: the dense snare lead of the import's users, 30 hits played as
// five velocity layers of six round robins, 150 ms apart, its peak at -40 dBFS (the softest layer
// near -54 dBFS), 48 kHz stereo 24 bit. Times its analysis, its direct build and the build of its
// unchanged review side by side. The analysis detects 25 of the 30 hits (five of the softest lie
// under its detection level, which follows the stem's own peak and floor); both builds store every
// hit it detected by one floor, so both give V5 x RR5 with 25 samples, which the labels state. A fourth row times RELOAD AND APPLY's job on
// the library built from it (a rebuild from the stem) with the words the window takes from its
// summary. The builds take the over-full-scale words beside their summary, as the window's import
// does. The stem goes to a private folder under $TMPDIR.

#include "engine/PluginProcessor.h"
#include "import/StemAnalysis.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

namespace
{
using Processor = ZorviQuendalAudioProcessor;
constexpr double rate = 48000.0;

const juce::File& quietStem()
{
    static const juce::File made = [] {
        const char* base = std::getenv ("TMPDIR");
        std::string pattern = std::string (base != nullptr && *base != 0 ? base : "/tmp") + "/zq-bench-quiet-XXXXXX";
        if (::mkdtemp (pattern.data()) == nullptr)
            std::abort();
        static juce::File folder { juce::String (pattern) };
        std::atexit ([] { folder.deleteRecursively(); });
        const auto file = folder.getChildFile ("snare lead.wav");

        const int hitSpacing = (int) (0.15 * rate), first = (int) (0.2 * rate);
        juce::AudioBuffer<float> audio (2, first + 30 * hitSpacing + (int) rate);
        audio.clear();
        juce::uint32 state = 7u;
        const auto uniform = [&state] {
            state = state * 1664525u + 1013904223u;
            return (float) ((state >> 8) & 0xffffff) / 8388607.5f - 1.0f;
        };
        for (int k = 0; k < 30; ++k)
        {
            // Layer k / 6 from -54 to -40 dBFS, each round robin 0.3 dB apart.
            const float peak = 0.01f * std::pow (10.0f, (-14.0f + 3.5f * (float) (k / 6) - 0.3f * (float) (k % 6)) / 20.0f);
            for (int i = 0; i < hitSpacing; ++i)
            {
                const float value = peak * std::exp (-(float) i / (0.02f * (float) rate)) * (i == 0 ? 1.0f : uniform());
                audio.setSample (0, first + k * hitSpacing + i, value);
                audio.setSample (1, first + k * hitSpacing + i, 0.8f * value);
            }
        }
        juce::WavAudioFormat wav;
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 24, {}, 0));
        stream.release();
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        return file;
    }();
    return made;
}

juce::String matrixOf (const Processor& processor)
{
    return "V" + juce::String (processor.columns.load()) + " x RR" + juce::String (processor.rows.load()) + ", "
           + juce::String ((int) processor.samples.size()) + " samples";
}

Processor::OfflineImportAnalysis analysed (Processor& processor)
{
    Processor::OfflineImportAnalysis analysis;
    juce::String message;
    processor.processAudioStems ({ quietStem() }, 0, message, nullptr, &analysis, nullptr);
    return analysis;
}

void BM_QuietStemAnalysis (benchmark::State& state)
{
    Processor processor;
    processor.resetToDefaultPresetState();
    size_t hits = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize (hits = analysed (processor).hits.size());
    state.SetLabel (std::to_string (hits) + " hits detected");
}

void BM_QuietStemDirectBuild (benchmark::State& state)
{
    Processor processor;
    processor.resetToDefaultPresetState();
    juce::String message, notice;
    for (auto _ : state)
        if (! processor.processAudioStems ({ quietStem() }, 0, message, nullptr, nullptr, nullptr, nullptr, &notice))
            state.SkipWithError (message.toRawUTF8());
    state.SetLabel (matrixOf (processor).toStdString());
}

void BM_QuietStemReviewedBuild (benchmark::State& state)
{
    Processor processor;
    processor.resetToDefaultPresetState();
    const auto review = analysed (processor);
    juce::String message, notice;
    for (auto _ : state)
        if (! processor.processAudioStems (review.sourceFiles, review.leadFileIndex, message, nullptr, nullptr, &review, nullptr, &notice))
            state.SkipWithError (message.toRawUTF8());
    state.SetLabel (matrixOf (processor).toStdString());
}
void BM_QuietStemRebuild (benchmark::State& state)
{
    Processor processor;
    processor.resetToDefaultPresetState();
    juce::String message;
    if (! processor.processAudioStems ({ quietStem() }, 0, message, nullptr, nullptr, nullptr))
        state.SkipWithError (message.toRawUTF8());
    zorvi::stemImport::RebuildNotes notes;
    for (auto _ : state)
    {
        if (! processor.reapplyCurrentProcessingSettings (message, {}, &notes))
            state.SkipWithError (message.toRawUTF8());
        benchmark::DoNotOptimize (zorvi::stemImport::rebuildNoticeText (notes).length());
    }
    state.SetLabel (matrixOf (processor).toStdString());
}
} // namespace

BENCHMARK (BM_QuietStemAnalysis)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_QuietStemDirectBuild)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_QuietStemReviewedBuild)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_QuietStemRebuild)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
