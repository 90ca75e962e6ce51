// What documents from outside that hold far more than the program's model can cost the threads that
// read them. Real time per case, one iteration each (the slowest run for a minute).
//   project_drafts/<n>          a project whose EDITOR element holds n DRAFT children (the program
//                               writes at most one per matrix cell, 144). The time is the editor's
//                               restore of its view after the open (the message thread: the window
//                               waits all of it); the counter open_job_s is the open itself, on the
//                               editor's job thread.
//   state_long_slot_name        a plug-in state whose first slot name is 64,000,000 characters long
//                               (64 MB), restored with setStateInformation as a host restores a
//                               session (on the message thread).
//   state_empty_elements/<n>    a plug-in state of n empty elements under its root: 10,000,000 make
//                               40 MB, 262,000 about 1 MiB.
// The program points HOME and the XDG folders at a private folder of its own, where the projects
// are written too; it is deleted at the end. The window's editor needs an X display (scripts/bench
// gives each program its own).

#include "StateBlock.h"
#include "WindowPaintTiming.h"

#include "ui/editor/PluginEditor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

namespace
{
using zorvi::bench::stateBlockOf;
using Processor = ZorviQuendalAudioProcessor;
using Editor = ZorviQuendalAudioProcessorEditor;
using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

/** A project of an empty 5 x 5 matrix whose EDITOR element holds `drafts` DRAFT children, naming
    the cells in turn; written once per count into the program's private folder. */
juce::File projectWithDrafts (int drafts)
{
    static std::map<int, juce::File> written;
    if (const auto found = written.find (drafts); found != written.end())
        return found->second;

    const auto target = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("drafts-" + juce::String (drafts) + ".zorvi");
    // Prepended from the last, as appending walks the whole list each time.
    juce::XmlElement editorState ("EDITOR");
    for (int n = drafts; --n >= 0;)
    {
        auto* draft = new juce::XmlElement ("DRAFT");
        draft->setAttribute ("cell", n % Processor::matrixCellCount);
        editorState.prependChildElement (draft);
    }
    Processor processor;
    juce::String error;
    if (! processor.saveProjectFile (target, editorState, error))
        return {};
    written[drafts] = target;
    return target;
}

void BM_ProjectDrafts (benchmark::State& state)
{
    const auto drafts = (int) state.range (0);
    const auto project = projectWithDrafts (drafts);
    if (project == juce::File())
    {
        state.SkipWithError ("the project could not be written");
        return;
    }
    Processor processor;
    Editor editor (processor);
    editor.stopTimer();
    double openSeconds = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        juce::String error;
        const auto opening = Clock::now();
        const bool opened = processor.openProjectFile (project, error, {});
        openSeconds = secondsSince (opening);
        state.ResumeTiming();
        if (! opened)
        {
            state.SkipWithError (error.toRawUTF8());
            break;
        }
        benchmark::DoNotOptimize (editor.restoreProjectEditorState());
    }
    state.counters["open_job_s"] = openSeconds;
    state.counters["held_text_bytes"] = (double) processor.projectEditorStateXml.get().getNumBytesAsUTF8();
}

void BM_StateLongSlotName (benchmark::State& state)
{
    const auto block = stateBlockOf ("<ZORVI_QUENDAL_STATE schemaVersion=\"5\"><SLOTS><SLOT index=\"0\" name=\"" + std::string (64000000, 'k')
                                     + "\"/></SLOTS></ZORVI_QUENDAL_STATE>");
    Processor processor;
    for (auto _ : state)
        processor.setStateInformation (block.getData(), (int) block.getSize());
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    state.counters["state_bytes"] = (double) block.getSize();
    state.counters["state_given_back_bytes"] = (double) saved.getSize();
}

void BM_StateEmptyElements (benchmark::State& state)
{
    const auto elements = (size_t) state.range (0);
    std::string text ("<ZORVI_QUENDAL_STATE schemaVersion=\"5\" columns=\"3\">");
    text.reserve (text.size() + 4 * elements + 32);
    for (size_t n = 0; n < elements; ++n)
        text += "<a/>";
    text += "</ZORVI_QUENDAL_STATE>";
    const auto block = stateBlockOf (text);
    Processor processor;
    for (auto _ : state)
        processor.setStateInformation (block.getData(), (int) block.getSize());
    state.counters["state_bytes"] = (double) block.getSize();
    state.counters["columns_after"] = (double) processor.columns.load();
}
} // namespace

BENCHMARK (BM_ProjectDrafts)->Arg (400000)->Arg (2000000)->Iterations (1)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_StateLongSlotName)->Iterations (1)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_StateEmptyElements)->Arg (262000)->Arg (10000000)->Iterations (1)->UseRealTime()->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    return zorvi::bench::runWindowBenchmarks (argc, argv);
}
