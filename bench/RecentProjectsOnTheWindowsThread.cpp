// What the window's thread spends on the recent projects' paths, which are the user's and may lie on
// a drive that stops answering, when the project menu opens and when the program starts:
//
//   - BM_MenuOpens/<entries>/<not answering>: one click on the project button (showPresetMenu) until
//     the menu is handed over to be shown, with that many recent projects, the last ones on a folder
//     whose every look waits (as on a drive that stopped answering) and whose first check has passed
//     its bound (the state after the first opening). Wall time per opening; counters: the longest
//     the window's thread was busy in one call of the opening (windowThreadMs), and the threads
//     left waiting on the drive (leftWaiting: one per entry, however often the menu opens).
//   - BM_MenuOpensAsBefore/<entries>: the anchor, the menu's checks as they were made before, on the
//     window's thread (an lstat of each entry while the menu is built); with an entry on a drive
//     that does not answer this never ends, so it runs over reachable entries only.
//   - BM_MenuOpensAsTheDriveStops/<entries>: the first opening after the drive stopped (its checks
//     start with it): the menu waits for them up to its bound, the window's thread free meanwhile.
//   - BM_StartCleanUp/<folders>/<not answering>: the start's clean-up beside the recent projects
//     (each folder holding 200 files and one left by a killed save): the window's thread hands each
//     folder to a thread of its own (windowThreadMs per start) and the clean-ups end on their own
//     (doneMs, for the folders that answer).
//   - BM_StartCleanUpAsBefore/<folders>: the anchor, the same clean-up run on the window's thread.
//
// The program points HOME and the XDG folders at a private folder of its own.

#include "WindowPaintTiming.h"

#include "project/PrivateTemporaryFolder.h"
#include "project/ProjectFileReplace.h"
#include "project/RecentProjects.h"
#include "ui/editor/PluginEditor.h"
#include "ui/toolkit/OutsidePathWork.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace juce
{
// JUCE's Linux message queue step (what its own dispatch loop calls).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using Processor = ZorviQuendalAudioProcessor;
using Editor = ZorviQuendalAudioProcessorEditor;
using Clock = std::chrono::steady_clock;

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

// The folder whose paths do not answer: every look at one waits until the program ends.
std::mutex stoppedLock;
std::condition_variable stoppedChanged;
juce::String stoppedFolder;
bool released = false;

void waitWhileStopped (const juce::File& path)
{
    std::unique_lock<std::mutex> guard (stoppedLock);
    if (stoppedFolder.isNotEmpty() && (path.getFullPathName() + "/").startsWith (stoppedFolder))
        stoppedChanged.wait (guard, [] { return released; });
}

juce::File benchFolder()
{
    static const juce::File folder = [] {
        auto made = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("recent-bench");
        made.createDirectory();
        return made;
    }();
    return folder;
}

juce::File stopped()
{
    static const juce::File folder = [] {
        auto made = benchFolder().getChildFile ("stopped drive");
        made.createDirectory();
        {
            const std::lock_guard<std::mutex> guard (stoppedLock);
            stoppedFolder = made.getFullPathName() + "/";
        }
        zorvi::ui::outsidePathHeldForTests = &waitWhileStopped;
        return made;
    }();
    return folder;
}

// `entries` recent projects, the last `notAnswering` of them on the stopped folder.
juce::StringArray recentList (int entries, int notAnswering, const juce::String& tag)
{
    juce::StringArray list;
    for (int i = 0; i < entries; ++i)
    {
        const bool far = i >= entries - notAnswering;
        const auto file = (far ? stopped() : benchFolder()).getChildFile (tag + " " + juce::String (i) + ".zorvi");
        if (! far)
            file.replaceWithText ("x");
        list.add (file.getFullPathName());
    }
    return list;
}

void pumpUntil (const std::function<bool()>& done)
{
    while (! done())
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

struct MenuWindow
{
    MenuWindow()
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
        processor = std::make_unique<Processor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        editor = std::make_unique<Editor> (*processor);
        editor->stopTimer();
        editor->presetMenuLauncher = [this] (const juce::PopupMenu&, const juce::PopupMenu::Options&, std::function<void (int)>) {
            ++shown;
        };
    }

    // One opening: its wall time, and the longest single call of the window's thread in it.
    std::pair<double, double> open()
    {
        const int before = shown;
        const auto start = Clock::now();
        editor->showPresetMenu();
        double longest = millisecondsSince (start);
        while (shown == before)
        {
            const auto step = Clock::now();
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
            longest = std::max (longest, millisecondsSince (step));
        }
        return { millisecondsSince (start), longest };
    }

    std::unique_ptr<Processor> processor;
    std::unique_ptr<Editor> editor;
    int shown = 0;
};

void reportLoad (benchmark::State& state)
{
    double load = 0.0;
    ::getloadavg (&load, 1);
    state.counters["load_1min"] = load;
}

void BM_MenuOpens (benchmark::State& state)
{
    const int entries = (int) state.range (0), notAnswering = (int) state.range (1);
    MenuWindow window;
    window.editor->recentProjects = recentList (entries, notAnswering, "Menu " + juce::String (entries) + "-" + juce::String (notAnswering));
    // The first opening starts the checks; the ones on the stopped drive pass their bound.
    window.open();
    const int leftBefore = zorvi::ui::countOutsidePathWorkRunning();
    double longest = 0.0;
    for (auto _ : state)
    {
        const auto [wall, busiest] = window.open();
        state.SetIterationTime (wall / 1000.0);
        longest = std::max (longest, busiest);
    }
    state.counters["windowThreadMs"] = longest;
    state.counters["leftWaiting"] = zorvi::ui::countOutsidePathWorkRunning() - leftBefore + notAnswering;
    reportLoad (state);
}

void BM_MenuOpensAsTheDriveStops (benchmark::State& state)
{
    const int entries = (int) state.range (0);
    int round = 0;
    double longest = 0.0;
    for (auto _ : state)
    {
        MenuWindow window;
        // A list whose last entry lies on the drive that stopped, never looked at before.
        window.editor->recentProjects = recentList (entries, 1, "Stops " + juce::String (entries) + "-" + juce::String (round++));
        const auto [wall, busiest] = window.open();
        state.SetIterationTime (wall / 1000.0);
        longest = std::max (longest, busiest);
    }
    state.counters["windowThreadMs"] = longest;
    reportLoad (state);
}

void BM_MenuOpensAsBefore (benchmark::State& state)
{
    const auto list = recentList ((int) state.range (0), 0, "Before");
    for (auto _ : state)
    {
        // What the menu's build did for its recent entries on the window's thread.
        juce::PopupMenu recent;
        int i = 0;
        for (const auto& path : list)
        {
            const juce::File file (path);
            const auto identity = zorvi::project::identifyOwnFile (file);
            recent.addItem (2000 + i++, file.getFileName(), identity.has_value() && identity->regularFile);
        }
        benchmark::DoNotOptimize (recent);
    }
    reportLoad (state);
}

// `folders` folders of recent projects, 200 files each and one left by a killed save; the last
// `notAnswering` on the stopped drive.
juce::StringArray cleanUpList (int folders, int notAnswering)
{
    juce::StringArray list;
    for (int i = 0; i < folders; ++i)
    {
        const bool far = i >= folders - notAnswering;
        const auto folder = (far ? stopped() : benchFolder()).getChildFile ("Projects " + juce::String (i));
        if (! far && ! folder.isDirectory())
        {
            folder.createDirectory();
            for (int n = 0; n < 200; ++n)
                folder.getChildFile ("take " + juce::String (n) + ".wav").replaceWithText ("x");
        }
        list.add (folder.getChildFile ("song.zorvi").getFullPathName());
    }
    return list;
}

void leaveKilledSaves (const juce::StringArray& list)
{
    for (const auto& path : list)
    {
        const auto folder = juce::File (path).getParentDirectory();
        if (folder.isAChildOf (stopped()))
            continue;
        const auto left = folder.getChildFile (".song.zorvi.00000000deadbeef.partial");
        left.replaceWithText ("partial");
        left.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::minutes (5));
    }
}

void BM_StartCleanUp (benchmark::State& state)
{
    const auto list = cleanUpList ((int) state.range (0), (int) state.range (1));
    double doneMs = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        leaveKilledSaves (list);
        const int running = zorvi::ui::countOutsidePathWorkRunning();
        state.ResumeTiming();
        const auto start = Clock::now();
        // As the start hands the clean-up over.
        for (const auto& folder : zorvi::project::foldersOfProjects (list))
            zorvi::ui::runOutsidePathWork (folder, [] (const juce::File& projectFolder) {
                zorvi::project::removeStaleProjectReplacementFilesIn (projectFolder);
            });
        state.PauseTiming();
        pumpUntil ([&] { return zorvi::ui::countOutsidePathWorkRunning() <= running + state.range (1); });
        doneMs = std::max (doneMs, millisecondsSince (start));
        state.ResumeTiming();
    }
    state.counters["doneMs"] = doneMs;
    reportLoad (state);
}

void BM_StartCleanUpAsBefore (benchmark::State& state)
{
    const auto list = cleanUpList ((int) state.range (0), 0);
    for (auto _ : state)
    {
        state.PauseTiming();
        leaveKilledSaves (list);
        state.ResumeTiming();
        zorvi::project::removeStaleProjectReplacementFiles (list);
    }
    reportLoad (state);
}
} // namespace

BENCHMARK (BM_MenuOpens)->Args ({ 10, 0 })->Args ({ 10, 3 })->Args ({ 10, 10 })->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (50);
BENCHMARK (BM_MenuOpensAsBefore)->Arg (10)->Unit (benchmark::kMillisecond)->Iterations (50);
BENCHMARK (BM_MenuOpensAsTheDriveStops)->Arg (10)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (BM_StartCleanUp)->Args ({ 10, 0 })->Args ({ 10, 3 })->Unit (benchmark::kMillisecond)->Iterations (20);
BENCHMARK (BM_StartCleanUpAsBefore)->Arg (10)->Unit (benchmark::kMillisecond)->Iterations (20);

int main (int argc, char** argv)
{
    const int status = zorvi::bench::runWindowBenchmarks (argc, argv);
    // What waits on the stopped folder goes on now, and the program ends.
    {
        const std::lock_guard<std::mutex> guard (stoppedLock);
        released = true;
    }
    stoppedChanged.notify_all();
    for (int i = 0; i < 5000 && zorvi::ui::countOutsidePathWorkRunning() > 0; ++i)
        juce::Thread::sleep (1);
    return status;
}
