// What the stem-import review costs the message thread at 200 % (1400 x 1146): a full paint of the
// overlay with its waveform column cache cold (after a zoom, pan or resize) and warm (any other
// repaint), and one frame of the mini-matrix animation with all 144 tiles moving (the 16 ms timer
// repaints only the mini matrix). The analysis has 144 hits in a 12 x 12 matrix and a 10-minute lead
// with the largest overview (1,048,576 buckets). Each figure is the mean and the worst of its
// iterations, in milliseconds, next to the 16 ms of one frame.
//
// The program points HOME and the XDG folders at a private folder of its own (the editor writes its
// UI preferences) and fixes the screen at 2560 x 1440 so that 200 % can be used.

#include "ui/importreview/ImportReviewRules.h"
#include "ui/editor/PluginEditor.h"
#include "ui/toolkit/UiPreferences.h"
#include "ui/toolkit/UiScale.h"

#include "WindowPaintTiming.h"

#include <chrono>
#include <cmath>

namespace
{
using Processor = ZorviQuendalAudioProcessor;
using Editor = ZorviQuendalAudioProcessorEditor;

// 144 hits about 4 s apart over 10 minutes, in twelve loudness layers of twelve round robins.
Processor::OfflineImportAnalysis makeLongAnalysis()
{
    Processor::OfflineImportAnalysis analysis;
    constexpr double duration = 600.0;
    constexpr int buckets = 1048576;
    analysis.sourceFiles.add (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zq-bench-lead.wav"));
    analysis.sourceSizes = { 0 };
    analysis.sourceModificationTimes = { 0 };
    analysis.velocityColumns = 12;
    analysis.roundRobinRows = 12;
    analysis.layoutConfidence = 0.8f;
    analysis.sampleRate = 48000.0;
    analysis.leadLengthSamples = (juce::int64) (duration * analysis.sampleRate);
    for (int k = 0; k < 144; ++k)
    {
        Processor::OfflineImportHit hit;
        hit.timeSeconds = 1.0 + 4.1 * k;
        hit.sourceSample = (juce::int64) (hit.timeSeconds * analysis.sampleRate);
        hit.velocityColumn = k / 12;
        hit.roundRobinRow = k % 12;
        hit.peakDb = -36.0f + 3.0f * (float) hit.velocityColumn;
        hit.dynamicsDb = hit.peakDb - 4.0f;
        hit.impactScore = 8.0f * (float) hit.velocityColumn;
        hit.included = true;
        analysis.hits.push_back (hit);
    }

    Processor::OfflineImportWaveform wave;
    wave.name = "kick";
    wave.durationSeconds = duration;
    wave.hasData = true;
    wave.minimum.resize (buckets);
    wave.maximum.resize (buckets);
    size_t next = 0;
    juce::Random random (3);
    for (int b = 0; b < buckets; ++b)
    {
        const double t = duration * (b + 0.5) / buckets;
        while (next < analysis.hits.size() && analysis.hits[next].timeSeconds <= t)
            ++next;
        double level = 0.001;
        if (next > 0)
        {
            const auto& hit = analysis.hits[next - 1];
            level += std::pow (10.0, hit.peakDb / 40.0) * std::exp (-(t - hit.timeSeconds) / 0.3);
        }
        wave.maximum[(size_t) b] = (float) (level * (0.7 + 0.3 * random.nextFloat()));
        wave.minimum[(size_t) b] = -(float) (level * (0.7 + 0.3 * random.nextFloat()));
    }
    analysis.waveforms.push_back (std::move (wave));
    return analysis;
}

struct Review
{
    Review()
    {
        zorvi::ui::updateUiPreferences ([] (juce::PropertySet& file) { file.setValue ("uiScalePreset", 2); });
        processor = std::make_unique<Processor>();
        editor = std::make_unique<Editor> (*processor);
        editor->stopTimer();
        editor->clock.freezeAt (100000.0);
        editor->showImportAnalysis (makeLongAnalysis());
        overlay = editor->importAnalysis.get();
        overlay->selectedHits = { 40, 41, 42 };
        overlay->primaryHit = 42;
        const zorvi::bench::PaintBuffer buffer (overlay->getWidth(), overlay->getHeight());
        image = buffer.image;
        newBufferMs = buffer.firstTouchMs;
    }

    ~Review()
    {
        editor.reset();
        processor.reset();
    }

    // The overlay and its children, clipped to the region a repaint would cover.
    void paint (juce::Rectangle<int> region)
    {
        juce::Graphics g (image);
        g.reduceClipRegion (region);
        overlay->paintEntireComponent (g, true);
    }

    std::unique_ptr<Processor> processor;
    std::unique_ptr<Editor> editor;
    Editor::ImportAnalysisComponent* overlay = nullptr;
    juce::Image image;
    double newBufferMs = 0.0;
};

// The overlay's first paint (the fonts' glyphs made at its sizes, every image and column read) is
// reported apart as first_ms, and the first touch of a new window-sized paint buffer as
// new_buffer_ms; the iterations after it are the paints after a zoom, a pan or a resize.
void BM_FullPaintColdColumnCache (benchmark::State& state)
{
    Review review;
    const auto start = std::chrono::steady_clock::now();
    review.paint (review.overlay->getLocalBounds());
    state.counters["first_ms"] = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    state.counters["new_buffer_ms"] = review.newBufferMs;
    zorvi::bench::measureAgainstFrame (state, [&review] {
        review.overlay->cachedColumnCount = 0; // as after a zoom, a pan or a resize
        review.paint (review.overlay->getLocalBounds());
    });
}

void BM_FullPaintWarmColumnCache (benchmark::State& state)
{
    Review review;
    review.paint (review.overlay->getLocalBounds());
    zorvi::bench::measureAgainstFrame (state, [&review] { review.paint (review.overlay->getLocalBounds()); });
}

void BM_ColumnReductionOnly (benchmark::State& state)
{
    const auto analysis = makeLongAnalysis();
    std::vector<double> times;
    for (const auto& hit : analysis.hits)
        times.push_back (hit.timeSeconds);
    std::vector<float> low, high;
    zorvi::bench::measureAgainstFrame (state, [&] {
        zorvi::ui::importReview::reduceOverviewColumns (analysis.waveforms[0].minimum, analysis.waveforms[0].maximum, 600.0, 0.0, 600.0,
                                                        1304, times, low, high);
    });
}

void BM_AnimationFrame144MovingTiles (benchmark::State& state)
{
    Review review;
    auto& overlay = *review.overlay;
    const auto region = overlay.matrixArea.expanded (juce::roundToInt (4.0f * overlay.getScale())).getIntersection (overlay.getLocalBounds());
    int frame = 0;
    zorvi::bench::measureAgainstFrame (state, [&] {
        // Every tile half-way between two cells, as during an undo's glide.
        overlay.matrixAnimating = true;
        const float shift = 0.25f + 0.5f * (float) (frame++ % 2);
        for (size_t i = 0; i < overlay.displayedHitCells.size(); ++i)
            overlay.displayedHitCells[i] = overlay.targetHitCells[i] + juce::Point<float> (shift, -shift);
        review.paint (region);
    });
}
} // namespace

BENCHMARK (BM_FullPaintColdColumnCache)->Unit (benchmark::kMillisecond)->Iterations (30);
BENCHMARK (BM_FullPaintWarmColumnCache)->Unit (benchmark::kMillisecond)->Iterations (30);
BENCHMARK (BM_ColumnReductionOnly)->Unit (benchmark::kMillisecond)->Iterations (30);
BENCHMARK (BM_AnimationFrame144MovingTiles)->Unit (benchmark::kMillisecond)->Iterations (100);

int main (int argc, char** argv)
{
    return zorvi::bench::runWindowBenchmarks (argc, argv);
}
