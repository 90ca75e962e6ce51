// What the main window costs the message thread: one full paint at 100 % and 200 % of a 12 x 12
// matrix recorded on all ten slots, idle, in the middle of a slot cross-fade (two waveform
// snapshots, two cell passes), along a running cross-fade (a new frame of the wave on every paint)
// and the same running cross-fade as the UI tick repaints it (only the views it changed), and while
// a hit is captured (the markers, the listening frame and the live input ring); the frames of a
// window listening with its meters, live waveform and LISTEN's pulse moving, as the UI tick
// repaints them (only the views that changed); the whole window on the display painted after a
// rest, as the window system paints it; one UI tick of the editor timer; and the context-help
// lookup, which runs on every mouse move, over a grid of points across the window. Each figure is the mean and the worst of its iterations (of
// its calls, for the lookup), in milliseconds, next to the 16 ms the UI tick allows; the paints
// also give their first iteration on its own (a new window: no cell or ring image is kept yet);
// their mean and worst are those of the later iterations; cpu_mean_ms and cpu_worst_ms give the
// painting thread's processor time alike.
// The idle paint also gives the first touch of a new paint buffer of the window's size
// (new_buffer_ms), which the window system pays when it makes one, and the wait for the
// background's resampling (background_wait_ms, below); the paints go into a buffer written before,
// as the window's own is.
//
// The program points HOME and the XDG folders at a private folder of its own (the editor writes its
// UI preferences) and fixes the screen at 2560 x 1440 so that 200 % can be used.

#include "ListeningProcessor.h"
#include "RecordedMatrix.h"
#include "WindowPaintTiming.h"

#include "ui/editor/EditorGeometry.h"
#include "ui/editor/PluginEditor.h"
#include "ui/toolkit/UiPreferences.h"
#include "ui/toolkit/UiScale.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
using Processor = ZorviQuendalAudioProcessor;
using Editor = ZorviQuendalAudioProcessorEditor;
constexpr double uiTickMs = 16.0;

// A 12 x 12 library with audio, levels and waveforms on all ten slots.
std::unique_ptr<Processor> makeRecordedProcessor()
{
    auto processor = std::make_unique<Processor>();
    processor->setPlayConfigDetails (20, 2, 48000.0, 256);
    processor->prepareToPlay (48000.0, 256);
    processor->resetToDefaultPresetState();
    juce::BigInteger inputs;
    inputs.setRange (0, 20, true);
    processor->setStandaloneInputChannelMap (inputs);
    for (int slot = 0; slot < Processor::numCaptureSlots; ++slot)
        processor->setCaptureSlotInput (slot, 2 * slot, false);
    zorvi::bench::recordFullMatrix (*processor, false);
    return processor;
}

struct Window
{
    explicit Window (int preset, std::function<std::unique_ptr<Processor>()> makeProcessor = makeRecordedProcessor)
    {
        zorvi::ui::updateUiPreferences ([preset] (juce::PropertySet& file) { file.setValue ("uiScalePreset", preset); });
        processor = makeProcessor();
        editor = std::make_unique<Editor> (*processor);
        editor->stopTimer();
        editor->clock.freezeAt (100000.0);
        // The background for the window's size, resampled on a worker since the editor was sized,
        // is made by the time the window shows; the longest the first paint could wait for it
        // (were it painted the moment the editor is sized) is reported as background_wait_ms.
        const auto start = std::chrono::steady_clock::now();
        editor->resampledBackground.get (editor->backgroundImage, editor->getWidth(), editor->getHeight());
        backgroundWaitMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
        const zorvi::bench::PaintBuffer buffer (editor->getWidth(), editor->getHeight());
        image = buffer.image;
        newBufferMs = buffer.firstTouchMs;
    }

    // Out of line, so that a profiler can single out the frames (callgrind --toggle-collect).
    [[gnu::noinline]] void paint()
    {
        juce::Graphics g (image);
        editor->paintEntireComponent (g, true);
    }

    std::unique_ptr<Processor> processor;
    std::unique_ptr<Editor> editor;
    juce::Image image;
    juce::Image regionImage; // the peer's image of the areas a frame repaints
    double newBufferMs = 0.0, backgroundWaitMs = 0.0;
};

// Times each iteration and reports, in milliseconds, the first and the mean and the worst of the
// others, and the mean's share of the 16 ms UI tick; beside them the same of the processor time the
// painting thread used (cpu_*), which a loaded machine's waits for a core do not inflate.
static double threadCpuMs()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec * 1000.0 + (double) now.tv_nsec / 1.0e6;
}

template <typename Before, typename Work>
void measure (benchmark::State& state, Before&& before, Work&& work)
{
    double first = 0.0, worst = 0.0, total = 0.0;
    double cpuFirst = 0.0, cpuWorst = 0.0, cpuTotal = 0.0;
    std::int64_t count = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        before();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadCpuMs();
        work();
        const double cpuMs = threadCpuMs() - cpuStart;
        const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
        if (count++ == 0)
        {
            first = ms;
            cpuFirst = cpuMs;
            continue;
        }
        worst = std::max (worst, ms);
        total += ms;
        cpuWorst = std::max (cpuWorst, cpuMs);
        cpuTotal += cpuMs;
    }
    const double mean = count > 1 ? total / (double) (count - 1) : first;
    state.counters["mean_ms"] = mean;
    state.counters["first_ms"] = first;
    state.counters["worst_ms"] = worst;
    state.counters["cpu_mean_ms"] = count > 1 ? cpuTotal / (double) (count - 1) : cpuFirst;
    state.counters["cpu_worst_ms"] = cpuWorst;
    state.counters["share_of_16ms"] = mean / uiTickMs;
}

template <typename Work>
void measure (benchmark::State& state, Work&& work)
{
    measure (state, [] {}, std::forward<Work> (work));
}

void BM_PaintIdle (benchmark::State& state)
{
    Window window ((int) state.range (0));
    measure (state, [&window] { window.paint(); });
    state.counters["new_buffer_ms"] = window.newBufferMs;
    state.counters["background_wait_ms"] = window.backgroundWaitMs;
}

void BM_PaintDuringSlotCrossfade (benchmark::State& state)
{
    Window window ((int) state.range (0));
    auto& editor = *window.editor;
    // Slot 1 is chosen as a click on its card chooses it (its rings are made then, before the
    // first paint of the wave); slot_change_ms is that choice's own time.
    const auto changeStart = std::chrono::steady_clock::now();
    editor.selectCaptureSlot (1, false);
    state.counters["slot_change_ms"] = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - changeStart).count();
    measure (state, [&window, &editor] {
        // The middle of the 430 ms wave: both slots' snapshots and rings are drawn.
        editor.selectedSlot = 1;
        editor.previousSelectedSlot = 0;
        editor.slotCrossfade = 0.5f;
        editor.slotCrossfadeStartMs = editor.clock.nowMs() - 215.0;
        window.paint();
    });
}

// The wave as it runs: 16 ms between paints, so the cells that fade change on every paint; a new
// slot change (to and fro between the first two slots) starts whenever the last one has finished.
// A click on a card makes the rings of the slot it chooses before the wave starts, outside any
// paint: both slots' rings are made so here, untimed.
void startWave (Editor& editor)
{
    for (const int slot : { 1, 0 })
    {
        editor.selectedSlot = slot;
        editor.prepareMatrixRings();
    }
    editor.previousSelectedSlot = 0;
    editor.slotCrossfade = 1.0f;
}

void stepWave (Editor& editor)
{
    editor.clock.advance (16.0);
    if (editor.slotCrossfade >= 1.0f)
    {
        editor.previousSelectedSlot = editor.selectedSlot;
        editor.selectedSlot = 1 - editor.selectedSlot;
        editor.slotCrossfadeStartMs = editor.clock.nowMs();
    }
    editor.slotCrossfade = (float) juce::jlimit (0.0, 1.0, (editor.clock.nowMs() - editor.slotCrossfadeStartMs) / 430.0);
}

// The window as a user finds it when choosing a slot: shown and painted whole before (the first
// paints of a new window draw every cell and keep its image, a few dozen a paint; BM_PaintIdle
// times those), so that the wave's paints are timed, not a new window's.
void paintUntilKept (Window& window)
{
    for (int i = 0; i < 5; ++i)
        window.paint();
}

// The window painted clipped to the areas the UI tick asked for, as the window's peer paints them:
// into an image of the asked areas' bounds, kept from frame to frame (made again only when it is
// too small), whose asked areas are cleared first, through a context whose origin is the bounds'
// corner and whose clip is the asked areas. Out of line, so that a profiler can single out the
// frames (callgrind --toggle-collect).
[[gnu::noinline]] void paintAsked (Window& window, const juce::RectangleList<int>& asked)
{
    const auto total = asked.getBounds();
    if (total.isEmpty())
        return;
    auto& image = window.regionImage;
    if (image.isNull() || image.getWidth() < total.getWidth() || image.getHeight() < total.getHeight())
        image = juce::Image (juce::Image::ARGB, total.getWidth(), total.getHeight(), true);
    juce::RectangleList<int> inImage (asked);
    inImage.offsetAll (-total.getX(), -total.getY());
    for (const auto& area : inImage)
        image.clear (area);
    auto context = window.editor->getLookAndFeel().createGraphicsContext (image, -total.getPosition(), inImage);
    juce::Graphics g (*context);
    window.editor->paintEntireComponent (g, true);
}

// The wave painted whole on every frame.
void BM_PaintDuringSlotCrossfadeWave (benchmark::State& state)
{
    Window window ((int) state.range (0));
    auto& editor = *window.editor;
    startWave (editor);
    paintUntilKept (window);
    measure (state, [&window, &editor] {
        stepWave (editor);
        window.paint();
    });
}

// The same wave as the window's UI tick paints it: the tick repaints only the views whose shown
// state changed (during the wave, the matrix view), so each frame paints the window clipped to
// what the tick asked for; the tick's own step is timed with it. repainted_share is the part of
// the window's area the last frame repainted.
void BM_RepaintDuringSlotCrossfadeWave (benchmark::State& state)
{
    Window window ((int) state.range (0));
    auto& editor = *window.editor;
    startWave (editor);
    juce::RectangleList<int> asked;
    editor.onRepaintLogical = [&asked, &editor] (juce::Rectangle<int> area) {
        asked.add (zorvi::ui::logicalToWindowClipped (area, editor.getUiScaleFactor(), editor.getLocalBounds()));
    };
    paintUntilKept (window); // what the screen shows before the wave starts
    measure (state, [&window, &editor, &asked] {
        stepWave (editor);
        asked.clear();
        editor.repaintChangedViews();
        paintAsked (window, asked);
    });
    double area = 0.0;
    for (const auto& r : asked)
        area += (double) r.getWidth() * (double) r.getHeight();
    state.counters["repainted_share"] = area / ((double) editor.getWidth() * (double) editor.getHeight());
}

// A window listening on ten slots, their input below the floors (ListeningInput): between frames
// the device's 16 ms of blocks go through the processor (untimed); each frame is the UI tick, which
// repaints the views whose shown state changed (the selected slot's meter, the live waveform; the
// live review listening opens shows STOP and PAUSE, not LISTEN's pulsing face), and the window's
// paint clipped to what it asked for, as the window system paints it. repainted_share is the part of the window's area the last frame repainted.
void BM_RepaintWhileListening (benchmark::State& state)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    Window window ((int) state.range (0), [] {
        auto processor = zorvi::bench::makeListeningProcessor (rate, blockSize);
        zorvi::bench::openLiveReviewAsListeningDoes (*processor);
        for (auto& floor : processor->noiseFloorDb)
            floor = -30.0f;
        return processor;
    });
    auto& processor = *window.processor;
    auto& editor = *window.editor;
    zorvi::bench::ListeningInput input (rate);
    juce::AudioBuffer<float> block (Processor::numCaptureSlots, blockSize);
    juce::MidiBuffer midi;
    const auto feed = [&] {
        for (int i = 0; i < 3; ++i) // 16 ms of input
        {
            input.fill (block);
            processor.processBlock (block, midi);
        }
    };
    juce::RectangleList<int> asked;
    editor.onRepaintLogical = [&asked, &editor] (juce::Rectangle<int> area) {
        asked.add (zorvi::ui::logicalToWindowClipped (area, editor.getUiScaleFactor(), editor.getLocalBounds()));
    };
    // The window as the screen shows it once listening has run a while.
    for (int i = 0; i < 20; ++i)
    {
        feed();
        editor.clock.advance (16.0);
        editor.runUiTick();
    }
    paintUntilKept (window);
    const int capturesBefore = processor.nextSourceOrder.load();
    measure (state, feed, [&window, &editor, &asked] {
        editor.clock.advance (16.0);
        asked.clear();
        editor.runUiTick();
        paintAsked (window, asked);
    });
    double area = 0.0;
    for (const auto& r : asked)
        area += (double) r.getWidth() * (double) r.getHeight();
    state.counters["repainted_share"] = area / ((double) editor.getWidth() * (double) editor.getHeight());
    state.counters["captures"] = (double) (processor.nextSourceOrder.load() - capturesBefore);
}

void BM_PaintDuringCapture (benchmark::State& state)
{
    Window window ((int) state.range (0));
    auto& processor = *window.processor;
    auto& editor = *window.editor;

    // A full live ring: the input fills it while nothing is listened to.
    juce::AudioBuffer<float> block (20, 256);
    juce::MidiBuffer midi;
    for (int b = 0; b < 200; ++b)
    {
        block.clear();
        for (int i = 0; i < 256; ++i)
            block.setSample (0, i, 0.4f * std::sin (0.05f * (float) (b * 256 + i)) * std::exp (-(float) ((b % 16) * 256 + i) / 1500.0f));
        processor.processBlock (block, midi);
    }
    processor.listening = true;
    editor.updateControlState();
    editor.capturing = true;
    editor.capturingColumn = 5;
    editor.capturingRow = 7;
    editor.selectedColumn = 2;
    editor.selectedRow = 3;
    measure (state, [&window, &editor] {
        editor.clock.advance (16.0);
        window.paint();
    });
}

// The lookup at every 5th logical unit across the window, help on, the pointer over the header,
// the slot strip, the steppers and the matrix; the figures are per call.
void BM_HelpTextForPosition (benchmark::State& state)
{
    Window window (0);
    auto& editor = *window.editor;
    editor.setVisible (true);
    editor.helpMode = true;
    double worst = 0.0, total = 0.0;
    std::int64_t calls = 0;
    for (auto _ : state)
    {
        for (int y = 0; y < 573; y += 5)
        {
            for (int x = 0; x < 700; x += 5)
            {
                const auto start = std::chrono::steady_clock::now();
                benchmark::DoNotOptimize (editor.getHelpTextForPosition ({ (float) x, (float) y }));
                const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
                worst = std::max (worst, ms);
                total += ms;
                ++calls;
            }
        }
    }
    state.counters["calls"] = (double) calls;
    state.counters["mean_ms"] = calls > 0 ? total / (double) calls : 0.0;
    state.counters["worst_ms"] = worst;
}

// The whole window as the window system paints it when a press comes after the window has shown
// nothing new for a while (rest_ms): the editor on the display with its own timer and the message
// loop served meanwhile, then the whole window repainted and the repaint carried out at once. The
// framework on Linux gives back the buffer a window paints into after three seconds without a
// repaint; a paint after a longer rest writes into a new one. page_faults is the mean number the
// process took during a timed paint.
void BM_WholePaintAfterRest (benchmark::State& state)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        state.SkipWithError ("no display: run it on Xvfb (tests/tools/own-display)");
        return;
    }
    const int preset = (int) state.range (0), restMs = (int) state.range (1);
    zorvi::ui::updateUiPreferences ([preset] (juce::PropertySet& file) { file.setValue ("uiScalePreset", preset); });
    auto processor = makeRecordedProcessor();
    auto editor = std::make_unique<Editor> (*processor);
    editor->addToDesktop (0);
    editor->setTopLeftPosition (0, 0);
    editor->setVisible (true);
    zorvi::bench::runMessageLoopFor (1500); // mapped, painted, its cells kept
    auto* peer = editor->getPeer();
    double faults = 0.0;
    int paints = 0;
    const auto pageFaults = [] {
        rusage usage {};
        ::getrusage (RUSAGE_SELF, &usage);
        return (double) (usage.ru_minflt + usage.ru_majflt);
    };
    measure (state, [restMs] { zorvi::bench::runMessageLoopFor (restMs); },
             [&] {
                 const double before = pageFaults();
                 editor->repaint();
                 if (peer != nullptr)
                     peer->performAnyPendingRepaintsNow();
                 faults += pageFaults() - before;
                 ++paints;
             });
    state.counters["page_faults"] = paints > 0 ? faults / paints : 0.0;
    editor->removeFromDesktop();
}

void BM_UiTick (benchmark::State& state)
{
    Window window (0);
    auto& editor = *window.editor;
    measure (state, [&editor] {
        editor.clock.advance (16.0);
        editor.runUiTick();
    });
}
} // namespace

BENCHMARK (BM_PaintIdle)->Arg (0)->Arg (2)->Unit (benchmark::kMillisecond)->Iterations (40);
BENCHMARK (BM_PaintDuringSlotCrossfade)->Arg (0)->Arg (2)->Unit (benchmark::kMillisecond)->Iterations (40);
BENCHMARK (BM_PaintDuringSlotCrossfadeWave)->Arg (0)->Arg (2)->Unit (benchmark::kMillisecond)->Iterations (54);
BENCHMARK (BM_RepaintDuringSlotCrossfadeWave)->Arg (0)->Arg (2)->Unit (benchmark::kMillisecond)->Iterations (54);
BENCHMARK (BM_RepaintWhileListening)->Arg (0)->Arg (2)->Unit (benchmark::kMillisecond)->Iterations (120);
BENCHMARK (BM_PaintDuringCapture)->Arg (2)->Unit (benchmark::kMillisecond)->Iterations (40);
BENCHMARK (BM_WholePaintAfterRest)->Args ({ 2, 500 })->Args ({ 2, 3500 })->Unit (benchmark::kMillisecond)->Iterations (6);
BENCHMARK (BM_UiTick)->Unit (benchmark::kMillisecond)->Iterations (200);
BENCHMARK (BM_HelpTextForPosition)->Unit (benchmark::kMillisecond)->Iterations (5);

juce::JUCEApplicationBase* juce_CreateApplication();

int main (int argc, char** argv)
{
    // Counted as the JUCE application it is, so that JUCE installs its X error handlers before the
    // first window on the display (a bare Xvfb lacks window-manager atoms the window touches).
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return zorvi::bench::runWindowBenchmarks (argc, argv);
}
