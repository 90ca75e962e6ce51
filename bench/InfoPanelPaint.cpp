// What the INFO panel costs the message thread: one paint of the panel (its shown-state value made, then drawn)
// showing a 5-second take at 48 kHz recorded on ten stereo slots with OVERLAY on, at FIT (cold:
// every frame of every slot read; warm: the traces' columns kept from the paint before) and zoomed
// to 2 ms, at 100 % and 200 %; one paint of the DYNAMICS view
// of a 12 x 12 library; and one step of an END drag (the handler alone, and with the panel's
// repaint). Each figure is the mean and the worst of its iterations in milliseconds, next to the
// 16 ms of a frame.

#include "WindowPaintTiming.h"

#include "ui/editor/PluginEditor.h"
#include "ui/toolkit/UiPreferences.h"

#include <cmath>

namespace
{
using Processor = ZorviQuendalAudioProcessor;
using Editor = ZorviQuendalAudioProcessorEditor;
constexpr double rate = 48000.0;

std::unique_ptr<Processor> makeProcessor (int inputs)
{
    auto processor = std::make_unique<Processor>();
    processor->setPlayConfigDetails (inputs, 2, rate, 256);
    processor->prepareToPlay (rate, 256);
    processor->resetToDefaultPresetState();
    return processor;
}

// One take of ten stereo slots, 5 s of raw capture with a decaying noise hit at 50 ms, filed as a
// live take is (trimmed with the default settings, raw kept).
std::unique_ptr<Processor> makeStereoTake()
{
    auto processor = makeProcessor (20);
    processor->setMatrixDimensions (1, 1);
    constexpr int slots = Processor::numCaptureSlots, frames = 5 * 48000, hit = 2400;
    Processor::CaptureRouting routing;
    for (int s = 0; s < slots; ++s)
    {
        routing.channelStart[(size_t) s] = 2 * s;
        routing.channelCount[(size_t) s] = 2;
        routing.slotName[(size_t) s] = Processor::getDefaultCaptureSlotName (s);
    }
    routing.totalChannels = 2 * slots;
    routing.leadChannelCount = 2;

    juce::AudioBuffer<float> raw (2 * slots, frames);
    raw.clear();
    juce::Random random (3);
    for (int channel = 0; channel < raw.getNumChannels(); ++channel)
    {
        auto* data = raw.getWritePointer (channel);
        const float level = 0.6f - 0.02f * (float) channel;
        for (int i = hit; i < frames; ++i)
            data[i] = level * std::exp (-(float) (i - hit) / 40000.0f) * (random.nextFloat() * 2.0f - 1.0f);
    }

    const auto settings = processor->getProcessingSettings (false);
    float peak = 0.0f, rms = 0.0f;
    int offset = 0, onset = -1;
    std::array<int, slots> ends {}, fades {}, detected {};
    auto trimmed = processor->trimCapture (raw, frames, hit, routing, rate, peak, rms, settings, nullptr, &offset, &ends, &fades, false, &onset,
                                           &detected, false, -1);
    processor->appendCapturedSample (std::move (trimmed), peak, rms, rate, routing, offset, ends, detected, fades, settings, &raw, hit, onset);
    return processor;
}

// A full 12 x 12 library of bare levels on one slot, rising along the columns.
std::unique_ptr<Processor> makeLevelLibrary()
{
    auto processor = makeProcessor (2);
    processor->setMatrixDimensions (12, 12);
    const std::lock_guard<std::mutex> lock (processor->samplesMutex);
    for (int column = 0; column < 12; ++column)
    {
        for (int row = 0; row < 12; ++row)
        {
            Processor::CapturedSample sample;
            sample.audio.writable().setSize (1, 16);
            sample.audio.writable().clear();
            sample.slotChannelStarts[0] = 0;
            sample.slotChannelCounts[0] = 1;
            sample.slotPeaks[0] = std::pow (10.0f, (-40.0f + 3.0f * (float) column + 0.2f * (float) row) / 20.0f);
            sample.peak = sample.slotPeaks[0];
            sample.sampleRate = rate;
            sample.sourceOrder = (int) processor->samples.size();
            processor->samples.push_back (std::move (sample));
            processor->matrixTable[(size_t) (column + row * 12)].sampleIndex = (int) processor->samples.size() - 1;
        }
    }
    processor->nextSourceOrder = 144;
    processor->filledCellCount = 144;
    processor->matrixComplete = true;
    return processor;
}

struct Panel
{
    Panel (std::unique_ptr<Processor> p, int preset) : processor (std::move (p))
    {
        zorvi::ui::updateUiPreferences ([preset] (juce::PropertySet& file) { file.setValue ("uiScalePreset", preset); });
        editor = std::make_unique<Editor> (*processor);
        editor->stopTimer();
        editor->clock.freezeAt (100000.0);
        editor->expanded = true;
        editor->resized();
        image = zorvi::bench::PaintBuffer (editor->getWidth(), editor->getHeight()).image;
    }

    void paint()
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (editor->getUiScaleFactor()));
        editor->drawInformationPanel (g, editor->makeInfoPanelShown(), editor->makeTunerLevelShown());
    }

    std::unique_ptr<Processor> processor;
    std::unique_ptr<Editor> editor;
    juce::Image image;
};

// The take at cell (0, 0), slot 1, all ten slots overlaid; zoomed: 2 ms from time zero.
std::unique_ptr<Panel> makeOverlayPanel (int preset, bool zoomed)
{
    auto panel = std::make_unique<Panel> (makeStereoTake(), preset);
    auto& editor = *panel->editor;
    editor.selectAndPreviewMatrixCell (0, 0, true);
    editor.processorRef.stopPreview();
    editor.infoOverlayEnabled = true;
    panel->paint();
    if (zoomed)
    {
        editor.infoWaveformZoomMode = 3;
        editor.infoViewStartSeconds = 0.0;
        editor.infoViewEndSeconds = 0.002;
    }
    return panel;
}

// Arguments: the UI scale preset, zoomed to 2 ms (1) or FIT (0), and cold (1: every paint reads
// the audio again, as after a new snapshot or view; 0: the traces' columns are kept).
void BM_WaveformOverlayPaint (benchmark::State& state)
{
    auto panel = makeOverlayPanel ((int) state.range (0), state.range (1) != 0);
    const bool cold = state.range (2) != 0;
    zorvi::bench::measureAgainstFrame (state, [&panel, cold] {
        if (cold)
            ++panel->editor->infoSnapshotFetches;
        panel->paint();
    });
}

void BM_DynamicsPaint (benchmark::State& state)
{
    Panel panel (makeLevelLibrary(), (int) state.range (0));
    panel.editor->dynamicsTab = true;
    zorvi::bench::measureAgainstFrame (state, [&panel] { panel.paint(); });
}

// The END marker dragged to and fro across the waveform: each step makes the tail manual at the
// pointer, lowers the fade, and reconciles the edits with the processor.
void BM_EndDragStep (benchmark::State& state)
{
    auto panel = makeOverlayPanel (0, false);
    auto& editor = *panel->editor;
    const bool withPaint = state.range (0) != 0;
    const auto area = editor.infoRegions.waveformArea.toFloat();
    editor.infoDragMode = 3;
    int step = 0;
    zorvi::bench::measureAgainstFrame (state, [&] {
        const float u = 0.2f + 0.6f * (float) (step++ % 17) / 16.0f;
        editor.dragInfoWaveform ({ area.getX() + area.getWidth() * u, area.getCentreY() });
        if (withPaint)
            panel->paint();
    });
}
} // namespace

BENCHMARK (BM_WaveformOverlayPaint)
    ->Args ({ 0, 0, 0 })
    ->Args ({ 0, 0, 1 })
    ->Args ({ 0, 1, 0 })
    ->Args ({ 2, 0, 0 })
    ->Args ({ 2, 0, 1 })
    ->Args ({ 2, 1, 0 })->Unit (benchmark::kMillisecond)->Iterations (30);
BENCHMARK (BM_DynamicsPaint)->Arg (0)->Arg (2)->Unit (benchmark::kMillisecond)->Iterations (60);
BENCHMARK (BM_EndDragStep)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (60);

int main (int argc, char** argv)
{
    return zorvi::bench::runWindowBenchmarks (argc, argv);
}
