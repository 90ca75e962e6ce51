// What a quit waits for, in wall time: the takes still on their way to the library when it comes
// (1, 4 or 8 takes of ten slots that ended close together, as blocks run as fast as the processor
// runs them), which it waits for before it decides what to save; and its one bounded wait for the
// files several copies write (the presets, the recent list, the settings, the UI settings and the
// record of kept projects, each with a change waiting), when the locks are free, when another
// holder lets go of them 200 ms into the wait, and when it keeps them past the wait (the wait's
// bound, ApplicationQuit::ownFilesWaitMs, is then the figure).

#include "app/ApplicationQuit.h"
#include "app/ApplicationSettings.h"
#include "engine/PluginProcessor.h"
#include "project/KeptProjects.h"
#include "project/OwnFileWrites.h"
#include "project/RecentProjects.h"
#include "project/SettingsPresets.h"
#include "ui/toolkit/UiPreferences.h"

#include "JuceBenchmarkMain.h"
#include "ListeningProcessor.h"
#include "PrivateHome.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 128;
constexpr int inputs = 10;

/** Plays `takes` hits of decaying noise on every input, each to its end, blocks run as fast as the
    processor runs them: the takes end a few milliseconds apart and wait to be filed. */
void playTakes (ZorviQuendalAudioProcessor& processor, int takes, juce::Random& random)
{
    juce::AudioBuffer<float> block (inputs, blockSize);
    juce::MidiBuffer midi;
    for (int take = 0; take < takes; ++take)
    {
        // Silence arms the detector once it has lasted the arm hold, as between a drummer's hits.
        for (int guard = 0; guard < 64 && ! processor.detectorArmed.load(); ++guard)
        {
            block.clear();
            processor.processBlock (block, midi);
        }
        float level = 0.5f;
        for (int guard = 0; guard < 2000; ++guard)
        {
            for (int c = 0; c < inputs; ++c)
                for (int i = 0; i < blockSize; ++i)
                    block.setSample (c, i, level * (random.nextFloat() * 2.0f - 1.0f));
            level *= 0.93f;
            processor.processBlock (block, midi);
            if (guard > 4 && ! processor.capturing.load())
                break;
        }
        // The hand-over worker takes each take off the hand-over before the next ends, as it does
        // between a device's blocks.
        processor.waitForCaptureHandOver();
    }
}

void BM_QuitWaitsForTakesBeingFiled (benchmark::State& state)
{
    const int takes = (int) state.range (0);
    const auto listening = zorvi::bench::makeListeningProcessor (rate, blockSize);
    auto& processor = *listening;
    juce::Random random (7);
    int filed = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        processor.setMatrixDimensions (12, 12);
        processor.clearSamples();
        processor.setListening (true);
        playTakes (processor, takes, random);
        state.ResumeTiming();
        // What the quit does before it decides: every take that ended is filed.
        const auto start = std::chrono::steady_clock::now();
        processor.waitForCaptureFilings (zorvi::standalone::ApplicationQuit::takeFilingWaitMs);
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
        filed = processor.filledCellCount.load();
    }
    state.counters["takes filed"] = filed;
}
BENCHMARK (BM_QuitWaitsForTakesBeingFiled)->Arg (1)->Arg (4)->Arg (8)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);

/** Another holder of the files' locks: an flock of each "<file>.lock" through descriptors of its
    own (another process's hold, as far as the program's lock can tell). */
class HeldLocks
{
public:
    explicit HeldLocks (const std::vector<juce::File>& files)
    {
        for (const auto& file : files)
        {
            file.getParentDirectory().createDirectory();
            const int descriptor = ::open ((file.getFullPathName() + ".lock").toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (descriptor >= 0 && ::flock (descriptor, LOCK_EX | LOCK_NB) == 0)
                descriptors.push_back (descriptor);
        }
    }
    ~HeldLocks() { release(); }
    void release()
    {
        for (const int descriptor : descriptors)
            ::close (descriptor);
        descriptors.clear();
    }

private:
    std::vector<int> descriptors;
};

std::vector<juce::File> ownFiles()
{
    return { zorvi::project::getUserPresetsFile(), zorvi::project::getRecentProjectsFile(), zorvi::standalone::getApplicationSettingsFile(),
             zorvi::ui::getUiPreferencesFile(), zorvi::project::getKeptProjectsRecord() };
}

/** A change of each file that meets the held lock and waits, as the window's would. */
void makeWaitingChanges (zorvi::standalone::SharedPropertiesFile& settings, int round)
{
    namespace zp = zorvi::project;
    const auto name = "Round " + juce::String (round);
    auto presets = std::make_shared<std::vector<zp::UserPresetStore>>();
    presets->push_back ({ name, std::make_shared<juce::XmlElement> ("ZORVI_QUENDAL_STATE"), nullptr });
    zp::keepOwnFileChange ("bench presets", zp::getUserPresetsFile(), "the presets stored", [presets] (zorvi::ui::SettingsLockWait wait) {
        std::vector<zp::UserPreset> none;
        zp::UserPresetsFileReading fresh;
        return zp::writeUserPresetStores (none, fresh, *presets, zp::getUserPresetsFile(), wait);
    });
    auto recent = std::make_shared<std::pair<juce::StringArray, zp::RecentProjectsSync>>();
    recent->second.unwritten.add ("/projects/" + name + ".zorvi");
    zp::keepOwnFileChange ("bench recent", zp::getRecentProjectsFile(), "the recent list", [recent] (zorvi::ui::SettingsLockWait wait) {
        return zp::flushRecentProjects (recent->first, zp::getRecentProjectsFile(), recent->second, wait);
    });
    settings.setValue ("windowX", round);
    settings.saveMergedIfNeeded (zorvi::ui::SettingsLockWait::once);
    zorvi::ui::updateUiPreferences ([round] (juce::PropertySet& p) { p.setValue ("uiScalePreset", round % 3); });
    zp::recordKeptProject (zp::getProgramDataFolder().getChildFile (name + ".zorvi"));
}

/** 0: the locks are free at the quit; 1: their holder lets go 200 ms into its wait; 2: it keeps them. */
void BM_QuitWritesTheWaitingChangesOfEveryFile (benchmark::State& state)
{
    const int held = (int) state.range (0);
    zorvi::standalone::SharedPropertiesFile settings (zorvi::standalone::getApplicationSettingsOptions());
    int round = 0;
    size_t unwritten = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        HeldLocks locks (ownFiles());
        makeWaitingChanges (settings, ++round);
        if (held == 0)
            locks.release();
        std::thread letGo;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        if (held == 1)
            letGo = std::thread ([&locks] {
                std::this_thread::sleep_for (std::chrono::milliseconds (200));
                locks.release();
            });
        unwritten = zorvi::project::writeWaitingOwnFileChanges (zorvi::standalone::ApplicationQuit::ownFilesWaitMs).size();
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
        if (letGo.joinable())
            letGo.join();
    }
    state.counters["files not written"] = (double) unwritten;
}
BENCHMARK (BM_QuitWritesTheWaitingChangesOfEveryFile)->Arg (0)->Arg (1)->Arg (2)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);

} // namespace

int main (int argc, char** argv)
{
    // The files written are the benchmark's own, never the user's.
    const zorvi::bench::PrivateHome home ("zq-quit-bench");
    if (! home.exists())
        return 1;
    return zorvi::bench::runBenchmarksWithJuce (argc, argv);
}
