// What the program's file chooser spends on a folder of the user's, whose every look runs on the
// outside-path worker:
//
//   - BM_ChooserLook/<entries>: the worker's look at a folder of that many files (and a tenth as
//     many folders): what it is, its entries with each file's size and modification time (one stat
//     per file), sorted. CPU time of the look.
//   - BM_FrameworkListing/<entries>: the anchor, the listing the framework's file browser made of
//     the same folder (its iterator with each entry's folder flag, size and times, then a sort by
//     name), on the window's thread.
//   - BM_ChooserShowsFolder/<entries>: a chooser made on that folder until it shows the entries:
//     the look on the worker and the answer taken on the message thread (wall time; the thread
//     switch and the answer's poll included).
//   - BM_ChooserReadsAgain/<entries>: a chooser showing that folder reads it again (as when the
//     program becomes active again) until the list is taken: wall time, and in `window_us` the
//     CPU time the window's thread spent per reading (the worker's look is not on it).
//   - BM_ChooserPaintsRows/<entries>: the list painted once, rows with name, size and date (a
//     screenful: the window's thread's cost of the new columns). CPU time.

#include "JuceBenchmarkMain.h"

#include "ui/chooser/ChooserLooks.h"
#include "ui/chooser/FileChooserPanel.h"

#include <benchmark/benchmark.h>

#include <ctime>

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
double threadCpuMicroseconds()
{
    timespec t {};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1.0e6 + (double) t.tv_nsec / 1.0e3;
}

/** A chooser of 600 x 500 showing the folder of that many files, once it has listed it. */
std::unique_ptr<zorvi::ui::chooser::FileChooserPanel> shownChooser (int files)
{
    auto panel = std::make_unique<zorvi::ui::chooser::FileChooserPanel> (
        folderOf (files), "*.wav", juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles);
    panel->setSize (600, 500);
    while (panel->isWaiting())
        juce::dispatchNextMessageOnSystemQueue (false);
    return panel;
}

void BM_ChooserReadsAgain (benchmark::State& state)
{
    auto shown = shownChooser ((int) state.range (0));
    auto& panel = *shown;
    double windowMicroseconds = 0.0;
    for (auto _ : state)
    {
        const double before = threadCpuMicroseconds();
        panel.readAgain();
        while (panel.isWaiting())
            juce::dispatchNextMessageOnSystemQueue (false);
        windowMicroseconds += threadCpuMicroseconds() - before;
    }
    if (panel.getShownEntries().isEmpty())
        state.SkipWithError ("nothing listed");
    state.counters["window_us"] = benchmark::Counter (windowMicroseconds / (double) state.iterations());
}

void BM_ChooserPaintsRows (benchmark::State& state)
{
    auto shown = shownChooser ((int) state.range (0));
    auto& panel = *shown;
    juce::Image image (juce::Image::ARGB, 600, 500, true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        panel.getList().paintEntireComponent (g, true);
    }
}
} // namespace

BENCHMARK (BM_ChooserLook)->Arg (100)->Arg (1000)->Arg (10000)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_FrameworkListing)->Arg (100)->Arg (1000)->Arg (10000)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ChooserShowsFolder)->Arg (100)->Arg (1000)->Arg (10000)->Unit (benchmark::kMicrosecond)->UseRealTime();
BENCHMARK (BM_ChooserReadsAgain)->Arg (100)->Arg (10000)->Unit (benchmark::kMicrosecond)->UseRealTime();
BENCHMARK (BM_ChooserPaintsRows)->Arg (100)->Unit (benchmark::kMicrosecond);

ZQ_BENCHMARK_MAIN_WITH_JUCE()
