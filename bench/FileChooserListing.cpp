// What the program's file chooser spends on a folder of the user's, whose every look runs on the
// outside-path worker:
//
//   - BM_ChooserLook/<entries>: the worker's look at a folder of that many files (and a tenth as
//     many folders): what it is, its entries, sorted. CPU time of the look.
//   - BM_FrameworkListing/<entries>: the anchor, the listing the framework's file browser made of
//     the same folder (its iterator with each entry's folder flag, size and times, then a sort by
//     name), on the window's thread.
//   - BM_ChooserShowsFolder/<entries>: a chooser made on that folder until it shows the entries:
//     the look on the worker and the answer taken on the message thread (wall time; the thread
//     switch and the answer's poll included).

#include "JuceBenchmarkMain.h"

#include "ui/chooser/ChooserLooks.h"
#include "ui/chooser/FileChooserPanel.h"

#include <benchmark/benchmark.h>

namespace juce
{
// JUCE's Linux message queue step (what its own dispatch loop calls).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
/** A folder of `files` files and files / 10 folders, made once per size. */
juce::File folderOf (int files)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zq-chooser-bench-" + juce::String (files));
    if (! folder.getChildFile ("done").existsAsFile())
    {
        folder.deleteRecursively();
        folder.createDirectory();
        for (int i = 0; i < files; ++i)
            folder.getChildFile ("Take " + juce::String (i) + ".wav").create();
        for (int i = 0; i < files / 10; ++i)
            folder.getChildFile ("Session " + juce::String (i)).createDirectory();
        folder.getChildFile ("done").create();
    }
    return folder;
}

void BM_ChooserLook (benchmark::State& state)
{
    const auto folder = folderOf ((int) state.range (0));
    for (auto _ : state)
    {
        auto look = zorvi::ui::chooser::lookAt (folder, true, false);
        benchmark::DoNotOptimize (look.entries.size());
    }
}

void BM_FrameworkListing (benchmark::State& state)
{
    const auto folder = folderOf ((int) state.range (0));
    struct Row
    {
        juce::String name;
        bool folder;
        juce::int64 size;
        juce::Time modified, created;
        bool readOnly;
    };
    for (auto _ : state)
    {
        std::vector<Row> rows;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
            if (! entry.isHidden())
                rows.push_back ({ entry.getFile().getFileName(), entry.isDirectory(), entry.getFileSize(), entry.getModificationTime(),
                                  entry.getCreationTime(), entry.isReadOnly() });
        std::sort (rows.begin(), rows.end(), [] (const Row& a, const Row& b) { return a.name.compareIgnoreCase (b.name) < 0; });
        benchmark::DoNotOptimize (rows.size());
    }
}

void BM_ChooserShowsFolder (benchmark::State& state)
{
    const auto folder = folderOf ((int) state.range (0));
    for (auto _ : state)
    {
        zorvi::ui::chooser::FileChooserPanel panel (folder, "*.wav", juce::FileBrowserComponent::openMode
                                                                        | juce::FileBrowserComponent::canSelectFiles);
        while (panel.isWaiting())
            juce::dispatchNextMessageOnSystemQueue (false);
        if (panel.getShownEntries().isEmpty())
            state.SkipWithError ("nothing listed");
    }
}
} // namespace

BENCHMARK (BM_ChooserLook)->Arg (100)->Arg (1000)->Arg (10000)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_FrameworkListing)->Arg (100)->Arg (1000)->Arg (10000)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ChooserShowsFolder)->Arg (100)->Arg (1000)->Arg (10000)->Unit (benchmark::kMicrosecond)->UseRealTime();

ZQ_BENCHMARK_MAIN_WITH_JUCE()
