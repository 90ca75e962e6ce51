// What the editor's periodic check costs the message thread: whether the controls still match the
// chosen preset and whether the project has unsaved changes (the project button's " *"). The
// editor runs it every few seconds while the window shows the project button, whatever else it
// does; here it is called back to back on an editor that changes nothing in between, the state the
// window is in most of the time, for two projects:
//   - empty: a new session, nothing recorded;
//   - full: a live review of a complete 12 x 12 matrix recorded on all ten slots, with a cell's
//     INFO draft and an instrument batch's per-key names and floors.
// Each case reports its time per check and the heap allocations one check makes on the message
// thread (allocations_per_check; the steady state should make none). For the instructions per
// check, run it under `valgrind --tool=callgrind` with --benchmark_filter=<case> and two iteration
// counts (ZQ_PRESET_CHECKS) and divide the difference.
//
// The program points HOME and the XDG folders at a private folder of its own (the editor reads and
// writes its UI preferences and the presets file).

#include "RecordedMatrix.h"
#include "WindowPaintTiming.h"

#include "support/AllocationCounter.h"
#include "ui/editor/PluginEditor.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace
{
using Processor = ZorviQuendalAudioProcessor;
using Editor = ZorviQuendalAudioProcessorEditor;

int checksPerCase()
{
    const char* text = std::getenv ("ZQ_PRESET_CHECKS");
    return text != nullptr && std::atoi (text) > 0 ? std::atoi (text) : 400;
}

void runChecks (benchmark::State& state, bool full)
{
    // The standalone application's editor: the one with the project button, whose snapshot of the
    // preset is taken when the window opens.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    auto processor = std::make_unique<Processor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    processor->setPlayConfigDetails (2, 2, 48000.0, 256);
    processor->prepareToPlay (48000.0, 256);
    processor->resetToDefaultPresetState();
    if (full)
    {
        processor->review = true;
        processor->reviewOpened = true;
        zorvi::bench::recordFullMatrix (*processor, true);
    }
    auto editor = std::make_unique<Editor> (*processor);
    editor->stopTimer();
    if (full)
    {
        // A cell's INFO panel draft and a batch that named its keys.
        editor->selectedColumn = 2;
        editor->selectedRow = 3;
        editor->loadSelectedCellProcessingSettings (false);
        for (size_t key = 0; key < editor->batchSession.request.noteNames.size(); ++key)
        {
            editor->batchSession.request.noteNames[key] = "Key " + juce::String ((int) key);
            editor->batchSession.request.velocityFloors[key] = (int) key % 100;
        }
        for (int key = 36; key < 48; ++key)
            editor->batchSession.request.includedKeys.push_back (key);
    }
    processor->savedProjectFingerprint = editor->projectFingerprint();

    const auto check = [&editor] { editor->checkPresetAndProjectChanges(); };
    check(); // the first one settles what is made once

    size_t allocations = 0, checks = 0;
    for (auto _ : state)
    {
        const zorvi::test::ScopedAllocationCounter counter;
        check();
        allocations += counter.getCount();
        ++checks;
    }
    state.counters["allocations_per_check"] = checks > 0 ? (double) allocations / (double) checks : 0.0;
    state.counters["dirty"] = editor->presetDirty ? 1.0 : 0.0;
    state.counters["unsaved"] = editor->hasUnsavedProjectChanges() ? 1.0 : 0.0;
    double load = 0.0;
    ::getloadavg (&load, 1);
    state.counters["load_1min"] = load;
    editor.reset();
    processor.reset();
}

void BM_PresetCheckEmpty (benchmark::State& state) { runChecks (state, false); }
void BM_PresetCheckFull (benchmark::State& state) { runChecks (state, true); }
} // namespace

BENCHMARK (BM_PresetCheckEmpty)->Unit (benchmark::kMicrosecond)->Iterations (checksPerCase());
BENCHMARK (BM_PresetCheckFull)->Unit (benchmark::kMicrosecond)->Iterations (checksPerCase());

int main (int argc, char** argv)
{
    return zorvi::bench::runWindowBenchmarks (argc, argv);
}
