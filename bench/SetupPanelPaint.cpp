// What the instrument setup panel costs the message thread at 100 % and 200 %: a full paint of the
// panel with all its children, a keyboard repaint while it scrolls with the ten meters moving, and
// one 83 ms timer tick with a 128-key detection result (every key audible, a key map to refresh).
// Each figure is the mean and the worst of its iterations in milliseconds; the targets at 200 % are
// a repaint under 4 ms and a tick under 1 ms.
//
// The program points HOME and the XDG folders at a private folder of its own and fixes the screen
// at 2560 x 1440 so that 200 % can be used.

#include "ui/editor/PluginEditor.h"
#include "ui/toolkit/UiPreferences.h"

#include "WindowPaintTiming.h"

#include <chrono>

namespace
{
using Processor = ZorviQuendalAudioProcessor;
using Editor = ZorviQuendalAudioProcessorEditor;
using Panel = zorvi::ui::VirtualInstrumentSetupComponent;

struct Setup
{
    explicit Setup (int preset)
    {
        zorvi::ui::updateUiPreferences ([preset] (juce::PropertySet& file) { file.setValue ("uiScalePreset", preset); });
        processor = std::make_unique<Processor>();
        editor = std::make_unique<Editor> (*processor);
        editor->stopTimer();
        editor->clock.freezeAt (100000.0);
        // The panel itself (the editor opens it only in the standalone application).
        editor->virtualInstrumentSetup = std::make_unique<Panel> (*processor, nullptr, nullptr, nullptr, nullptr);
        panel = editor->virtualInstrumentSetup.get();
        editor->addAndMakeVisible (*panel);
        panel->setBounds (editor->getLocalBounds());
        panel->stopTimer();

        // A detection that found every key, some keys with their own settings, a selection.
        {
            const std::lock_guard<std::mutex> lock (processor->keyDetectionMutex);
            auto& d = processor->keyDetectionState;
            d.keyStatus.fill (zorvi::KeyDetectionState::audible);
            d.velocityFloors.fill (12);
            d.completed = true;
            d.channel = 1;
            d.audibleCount = 128;
        }
        for (int n = 30; n < 90; n += 7)
            panel->workingPlan.keys[(size_t) n].ownRR = 3;
        panel->handleKeyClick (60, {});
        panel->refreshInspector();
        const zorvi::bench::PaintBuffer buffer (panel->getWidth(), panel->getHeight());
        image = buffer.image;
        newBufferMs = buffer.firstTouchMs;
    }

    ~Setup()
    {
        editor.reset();
        processor.reset();
    }

    void paint (juce::Rectangle<int> region)
    {
        juce::Graphics g (image);
        g.reduceClipRegion (region);
        panel->paintEntireComponent (g, true);
    }

    std::unique_ptr<Processor> processor;
    std::unique_ptr<Editor> editor;
    Panel* panel = nullptr;
    juce::Image image;
    double newBufferMs = 0.0;
};

// The panel's first paint (the fonts' glyphs made at its sizes) is reported apart as first_ms, and
// the first touch of a new paint buffer of the panel's size as new_buffer_ms.
void BM_FullPanelPaint (benchmark::State& state)
{
    Setup setup ((int) state.range (0));
    const auto start = std::chrono::steady_clock::now();
    setup.paint (setup.panel->getLocalBounds());
    state.counters["first_ms"] = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    state.counters["new_buffer_ms"] = setup.newBufferMs;
    zorvi::bench::measureAgainstFrame (state, [&setup] { setup.paint (setup.panel->getLocalBounds()); });
}

void BM_KeyboardScrollWithMovingMeters (benchmark::State& state)
{
    Setup setup ((int) state.range (0));
    auto& keyboard = *setup.panel->keyboard;
    const auto keys = setup.panel->getLocalArea (&keyboard, keyboard.getLocalBounds());
    const auto meters = setup.panel->sectionBounds[1].expanded (2);
    int frame = 0;
    zorvi::bench::measureAgainstFrame (state, [&] {
        // A smooth scroll step and a falling meter, then the two regions they repaint.
        keyboard.smoothPosition.setPosition (200.0 + 37.0 * (frame % 40));
        for (auto& meter : setup.panel->meters)
        {
            meter.levelDb = -6.0f - (float) (frame % 30);
            meter.peakDb = -3.0f;
        }
        ++frame;
        setup.paint (keys);
        setup.paint (meters);
    });
}

void BM_TimerTickWith128KeyDetection (benchmark::State& state)
{
    Setup setup ((int) state.range (0));
    zorvi::bench::measureAgainstFrame (state, [&setup] {
        // As each tick after a detection ended: the key states are new and the key map refreshes.
        setup.panel->keyboard->detectionStates.fill (0);
        setup.panel->keyDetectionRequested = true;
        setup.panel->timerCallback();
    });
}
} // namespace

BENCHMARK (BM_FullPanelPaint)->Arg (0)->Arg (2)->Unit (benchmark::kMillisecond)->Iterations (40);
BENCHMARK (BM_KeyboardScrollWithMovingMeters)->Arg (0)->Arg (2)->Unit (benchmark::kMillisecond)->Iterations (100);
BENCHMARK (BM_TimerTickWith128KeyDetection)->Arg (0)->Arg (2)->Unit (benchmark::kMillisecond)->Iterations (100);

int main (int argc, char** argv)
{
    return zorvi::bench::runWindowBenchmarks (argc, argv);
}
