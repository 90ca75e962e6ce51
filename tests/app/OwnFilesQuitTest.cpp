// Every file that several copies of the program write (the presets, the recent list, the settings,
// the UI settings, the record of kept projects), changed through the running program while another
// process holds the file's lock, and by two programs at once: what the user changed is retried
// until it is written while the program runs, written at the quit within one bounded wait, and
// what still cannot be written is told on standard error. A busy lock is never "Cannot write".

#include "app/ApplicationQuit.h"
#include "app/ApplicationSettings.h"
#include "app/TestApplication.h"
#include "project/KeptProjects.h"
#include "project/OwnFileWrites.h"
#include "project/RecentProjects.h"
#include "project/SettingsPresets.h"
#include "support/ChildProcess.h"
#include "support/FileSizeLimit.h"
#include "support/OtherLockHolder.h"
#include "support/TestHelpers.h"
#include "ui/toolkit/SettingsFile.h"
#include "ui/toolkit/UiPreferences.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <thread>

namespace zp = zorvi::project;
using zorvi::test::pumpMessages;
using zorvi::test::pumpMessagesUntil;
using zorvi::test::TestApplication;

namespace
{
/** One file several copies write, as the running program changes it and as the file holds it. */
struct OwnFile
{
    const char* name;
    juce::File (*file)();
    /** The user's change named `value`, made through the running program. */
    void (*change) (TestApplication&, const juce::String& value);
    /** Whether the file holds that change. */
    bool (*holds) (const juce::String& value);
};

juce::File keptProjectNamed (const juce::String& value)
{
    return zp::getProgramDataFolder().getChildFile (value + ".zorvi");
}

juce::StringArray settingsKeys (const juce::File& file, const zorvi::ui::SettingsRules& rules)
{
    return zorvi::ui::readSettingsFile (file, rules, false).values.getAllKeys();
}

const std::vector<OwnFile>& ownFiles()
{
    static const std::vector<OwnFile> files {
        { "the presets", &zp::getUserPresetsFile,
          [] (TestApplication& a, const juce::String& value) { a.editor->storeUserPresetNamed (value); },
          [] (const juce::String& value) {
              for (const auto& preset : zp::readUserPresets (zp::getUserPresetsFile()))
                  if (preset.name == value)
                      return true;
              return false;
          } },
        { "the recent list", &zp::getRecentProjectsFile,
          [] (TestApplication& a, const juce::String& value) { a.editor->rememberProject (juce::File ("/projects/" + value + ".zorvi")); },
          [] (const juce::String& value) { return zp::readRecentProjects (zp::getRecentProjectsFile()).contains ("/projects/" + value + ".zorvi"); } },
        { "the settings", &zorvi::standalone::getApplicationSettingsFile,
          [] (TestApplication& a, const juce::String& value) {
              auto& settings = a.app->getUserSettings();
              settings.setValue (value, 1);
              // What the delayed save does when it comes.
              settings.saveMergedIfNeeded (zorvi::ui::defaultSettingsLockWait());
          },
          [] (const juce::String& value) {
              return settingsKeys (zorvi::standalone::getApplicationSettingsFile(), zorvi::standalone::getApplicationSettingsRules()).contains (value);
          } },
        { "the UI settings", &zorvi::ui::getUiPreferencesFile,
          [] (TestApplication&, const juce::String& value) {
              zorvi::ui::updateUiPreferences ([&value] (juce::PropertySet& p) { p.setValue (value, 1); });
          },
          [] (const juce::String& value) { return settingsKeys (zorvi::ui::getUiPreferencesFile(), zorvi::ui::getUiPreferencesRules()).contains (value); } },
        { "the record of kept projects", &zp::getKeptProjectsRecord,
          [] (TestApplication&, const juce::String& value) { zp::recordKeptProject (keptProjectNamed (value)); },
          [] (const juce::String& value) {
              return juce::StringArray::fromLines (zp::getKeptProjectsRecord().loadFileAsString()).contains (keptProjectNamed (value).getFullPathName());
          } },
    };
    return files;
}

constexpr const char* lockedFilesVariable = "ZQ_LOCKED_FILES";
/** Set by the quit's wait for the files' locks as it begins (ownFileQuitWaitBeganForTests). */
std::atomic<bool> quitWaitBegan { false };
constexpr const char* copyFolderVariable = "ZQ_COPY_FOLDER";
constexpr const char* copyNameVariable = "ZQ_COPY_NAME";
// Five each: the recent list keeps the ten newest projects.
constexpr int changesPerCopy = 5;

/** Another process holding the locks of the files: the test program started again as
    DISABLED_OtherProcess.HoldsTheLocksUntilKilled. */
class OtherProcessHoldingLocks
{
public:
    explicit OtherProcessHoldingLocks (const std::vector<juce::File>& files)
    {
        juce::StringArray paths;
        for (const auto& file : files)
        {
            file.getParentDirectory().createDirectory();
            paths.add (file.getFullPathName());
        }
        marker = files.front().getSiblingFile ("locks held");
        marker.deleteFile();
        const zorvi::test::ScopedEnvironmentVariable variable (lockedFilesVariable, paths.joinIntoString ("\n"));
        started = child.start ({ juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                 "--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_OtherProcess.HoldsTheLocksUntilKilled" },
                               files.front().getSiblingFile ("lock holder.log"))
                  && pumpMessagesUntil ([this] { return marker.existsAsFile() || ! child.isRunning(); }, 60000) && child.isRunning();
    }

    bool isHolding() const noexcept { return started; }
    pid_t pid() const noexcept { return child.getPid(); }
    /** Ends the process: the kernel lets go of its locks. */
    void release() { child.stop (0, SIGKILL); }

private:
    zorvi::test::ScopedChildProcess child;
    juce::File marker;
    bool started = false;
};

std::vector<juce::File> allFiles()
{
    std::vector<juce::File> files;
    for (const auto& own : ownFiles())
        files.push_back (own.file());
    return files;
}
} // namespace

// Run only as a child of the tests below: another process that holds the files' locks until it is
// killed.
TEST (DISABLED_OtherProcess, HoldsTheLocksUntilKilled)
{
    std::vector<std::unique_ptr<zorvi::test::OtherLockHolder>> holders;
    juce::File first;
    for (const auto& path : juce::StringArray::fromLines (juce::SystemStats::getEnvironmentVariable (lockedFilesVariable, {})))
    {
        if (path.isEmpty())
            continue;
        holders.push_back (std::make_unique<zorvi::test::OtherLockHolder> (juce::File (path)));
        ASSERT_TRUE (holders.back()->isHeld()) << path;
        if (first == juce::File())
            first = juce::File (path);
    }
    ASSERT_TRUE (first.getSiblingFile ("locks held").replaceWithText ("held"));
    std::this_thread::sleep_for (std::chrono::minutes (10));
}

// Catches a change that meets another copy's lock and is then dropped, told as "Cannot write", or
// written only if the user happens to change the file again (a preset stored while another copy
// wrote the presets file was "PRESET SAVE FAILED: Cannot write user presets file", and gone after
// the quit): for every file, the change is shown as made, nothing says it failed, and it is written
// by itself once the other process lets go of the lock; a lock kept for long is told in the window
// once, as a wait and not a failure.
TEST (OwnFilesBesideAnotherCopy, AChangeThatMeetsABusyLockIsWrittenOnceTheLockIsFree)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display";
    const zorvi::test::ScopedSettingsSandbox sandbox;
    TestApplication running ({});
    ASSERT_NE (running.editor, nullptr);
    const auto toldAfter = zp::ownFileBusyToldAfterMs().load();
    zp::ownFileBusyToldAfterMs() = 300;
    const zorvi::test::ScopedBound retries (zp::ownFileRetryInterval(), 100);

    for (const auto& own : ownFiles())
    {
        SCOPED_TRACE (own.name);
        running.alerts.clear();
        running.alertKinds.clear();
        OtherProcessHoldingLocks other ({ own.file() });
        ASSERT_TRUE (other.isHolding());
        const juce::String value ("Busy" + juce::String (own.name).removeCharacters (" "));
        own.change (running, value);
        EXPECT_FALSE (own.holds (value)) << "written under another process's lock";
        if (juce::String (own.name) == "the presets")
        {
            EXPECT_EQ (running.editor->statusText, "PRESET SAVE WAITING: USER PRESETS FILE IN USE");
            EXPECT_EQ (running.editor->currentPresetName, value) << "the preset is not the current one";
        }

        // Kept long: the window says so once, as a wait.
        ASSERT_TRUE (pumpMessagesUntil ([&] { return ! running.alerts.isEmpty(); }, 20000)) << "the long wait was not told";
        pumpMessages (1500);
        ASSERT_EQ (running.alerts.size(), 1) << running.alerts.joinIntoString ("\n");
        EXPECT_TRUE (running.alerts[0].startsWith ("SETTINGS SAVE WAITING/" + own.file().getFileName() + " is in use")) << running.alerts[0];
        EXPECT_EQ (running.alertKinds[0], zorvi::ui::AlertKind::information);
        EXPECT_FALSE (running.alerts[0].contains ("Cannot write"));

        // The other process lets go: the change is written with nothing more done.
        other.release();
        EXPECT_TRUE (pumpMessagesUntil ([&] { return own.holds (value); }, 20000)) << "never written";
        EXPECT_EQ (zp::countWaitingOwnFileChanges(), 0);
        if (juce::String (own.name) == "the presets")
        {
            EXPECT_EQ (running.editor->statusText, "PRESET SAVED");
        }
        EXPECT_EQ (running.alerts.size(), 1) << running.alerts.joinIntoString ("\n");
    }
    zp::ownFileBusyToldAfterMs() = toldAfter;
}

// Catches a change that met a failure other than a lock (a folder where the file goes) and is then
// written only if the user happens to change the file again, or told as if it waited for another
// copy: for every file, the window says "Cannot write" with the file's name and that it is tried
// again, once; when the folder is gone the change is written by the program's own tries, with
// nothing more done.
TEST (OwnFilesBesideAnotherCopy, AChangeThatCouldNotBeWrittenIsWrittenOnceTheFileCanBe)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display";
    const zorvi::test::ScopedSettingsSandbox sandbox;
    const zorvi::test::ScopedBound retries (zp::ownFileRetryInterval(), 100), failedRetries (zp::ownFileFailedRetryInterval(), 300);
    TestApplication running ({});
    ASSERT_NE (running.editor, nullptr);
    for (const auto& own : ownFiles())
    {
        own.file().deleteRecursively();
        ASSERT_TRUE (own.file().getChildFile ("in the way").create()) << own.name;
    }
    running.alerts.clear();
    for (const auto& own : ownFiles())
        own.change (running, "Blocked");
    EXPECT_EQ (zp::countWaitingOwnFileChanges(), (int) ownFiles().size());
    ASSERT_TRUE (pumpMessagesUntil (
        [&] {
            const auto told = running.alerts.joinIntoString ("\n");
            for (const auto& own : ownFiles())
                if (! told.contains ("Cannot write " + own.file().getFileName()))
                    return false;
            return true;
        },
        20000))
        << running.alerts.joinIntoString ("\n");
    const auto told = running.alerts.joinIntoString ("\n");
    EXPECT_FALSE (told.contains ("is in use")) << told;
    EXPECT_TRUE (told.contains ("is tried again every few seconds until it is written")) << told;

    // The folders go: every change is written by itself.
    for (const auto& own : ownFiles())
        ASSERT_TRUE (own.file().deleteRecursively()) << own.name;
    for (const auto& own : ownFiles())
        EXPECT_TRUE (pumpMessagesUntil ([&] { return own.holds ("Blocked"); }, 60000)) << own.name << " never written";
    EXPECT_EQ (zp::countWaitingOwnFileChanges(), 0);
    pumpMessages (200);
    for (const auto& own : ownFiles())
        EXPECT_EQ (running.alerts.joinIntoString ("\n").indexOf ("Cannot write " + own.file().getFileName()),
                   running.alerts.joinIntoString ("\n").lastIndexOf ("Cannot write " + own.file().getFileName()))
            << own.name << " told more than once";
}

// Catches a quit that writes the files several copies write one after another, each with a wait of
// its own, or drops a change it could not write without a word (the window's place and the UI scale
// were lost when another writer held the lock for more than 2 s; a stored preset was never flushed
// at all): with every file's lock held by another process, the quit waits once, within its bound,
// for all of them; a lock let go during that wait has its change written; one kept past it is told
// on standard error with the file and what it would have held.
TEST (OwnFilesBesideAnotherCopy, TheQuitWritesEveryWaitingChangeWithinOneWait)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display";
    for (const bool letGoDuringTheWait : { true, false })
    {
        SCOPED_TRACE (letGoDuringTheWait ? "the locks let go during the quit's wait" : "the locks kept past it");
        // Locks kept past the wait are waited for a short while only.
        const auto waitMs = letGoDuringTheWait ? zorvi::standalone::ApplicationQuit::ownFilesWaitMs : 2000;
        const zorvi::test::ScopedBound quitWait (zorvi::standalone::ApplicationQuit::ownFilesWait(), waitMs);
        const zorvi::test::ScopedSettingsSandbox sandbox;
        TestApplication running ({});
        ASSERT_NE (running.editor, nullptr);
        // Every file is there before the locks are taken.
        for (const auto& own : ownFiles())
            own.change (running, "Before");

        OtherProcessHoldingLocks other (allFiles());
        ASSERT_TRUE (other.isHolding());
        for (const auto& own : ownFiles())
            own.change (running, "AtTheQuit");
        // The window's place, which the window stores as it goes.
        running.app->getMainWindow()->setTopLeftPosition (123, 77);
        pumpMessages (50);
        EXPECT_EQ (zp::countWaitingOwnFileChanges(), (int) ownFiles().size());

        ASSERT_TRUE (running.quitLettingTheWorkGo());
        std::thread letGo;
        quitWaitBegan = false;
        if (letGoDuringTheWait)
        {
            zp::ownFileQuitWaitBeganForTests = [] { quitWaitBegan = true; };
            letGo = std::thread ([pid = other.pid()] {
                for (int i = 0; i < 60000 && ! quitWaitBegan.load(); ++i)
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
                ::kill (pid, SIGKILL);
            });
        }
        const auto start = juce::Time::getMillisecondCounterHiRes();
        running.app->shutdown();
        const auto took = juce::Time::getMillisecondCounterHiRes() - start;
        if (letGo.joinable())
            letGo.join();
        zp::ownFileQuitWaitBeganForTests = nullptr;
        other.release();

        EXPECT_EQ (quitWaitBegan.load(), letGoDuringTheWait) << "the quit did not wait for the locks";
        EXPECT_LT (took, 3 * waitMs) << "the quit waited for each file in turn";
        for (const auto& own : ownFiles())
        {
            EXPECT_EQ (own.holds ("AtTheQuit"), letGoDuringTheWait) << own.name;
            EXPECT_TRUE (own.holds ("Before")) << own.name;
        }
        const auto stored = settingsKeys (zorvi::standalone::getApplicationSettingsFile(), zorvi::standalone::getApplicationSettingsRules());
        EXPECT_EQ (stored.contains ("windowX"), letGoDuringTheWait) << "the window's place";
        if (letGoDuringTheWait)
        {
            EXPECT_TRUE (running.lines.isEmpty()) << running.lines.joinIntoString ("\n");
            continue;
        }
        // One line per file, naming it; nothing says "Cannot write".
        ASSERT_EQ (running.lines.size(), (int) ownFiles().size()) << running.lines.joinIntoString ("\n");
        for (const auto& own : ownFiles())
        {
            const auto prefix = "Zorvi Quendal: not written to " + own.file().getFullPathName()
                                + " (another program kept the file's lock until the end of the quit's wait): ";
            bool told = false;
            for (const auto& line : running.lines)
                told = told || line.startsWith (prefix);
            EXPECT_TRUE (told) << own.name << "\n" << running.lines.joinIntoString ("\n");
        }
        EXPECT_FALSE (running.lines.joinIntoString ("\n").contains ("Cannot write"));
        EXPECT_EQ (zp::countWaitingOwnFileChanges(), 0);
    }
}

// Run only as a child of the test below: one copy of the program that makes its changes to every
// file while another copy makes its own, then quits.
TEST (DISABLED_CopyOfTheProgram, ChangesEveryFileThenQuits)
{
    const juce::File folder (juce::SystemStats::getEnvironmentVariable (copyFolderVariable, {}));
    const auto name = juce::SystemStats::getEnvironmentVariable (copyNameVariable, {});
    ASSERT_TRUE (folder.isDirectory());
    TestApplication running ({});
    ASSERT_NE (running.editor, nullptr);
    ASSERT_TRUE (folder.getChildFile ("ready " + name).replaceWithText ("ready"));
    // Both start together.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return folder.getChildFile ("go").exists(); }, 60000));
    for (int i = 0; i < changesPerCopy; ++i)
    {
        for (const auto& own : ownFiles())
            own.change (running, name + juce::String (i));
        pumpMessages (1);
    }
    ASSERT_TRUE (running.quitLettingTheWorkGo());
    running.app->shutdown();
    ASSERT_TRUE (folder.getChildFile ("done " + name).replaceWithText (running.lines.joinIntoString ("\n")));
}

// Catches two copies writing the same files at once that lose a change of either (the record of
// kept projects lost one of two lines in 127-168 of 400 rounds; a preset stored beside another
// copy's write was dropped): two programs, each in a process of its own, make five changes to
// every file at the same time and quit; every file holds every change of both.
TEST (OwnFilesBesideAnotherCopy, TwoCopiesChangingEveryFileAtOnceLoseNothing)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display";
    const zorvi::test::ScopedSettingsSandbox sandbox;
    const auto folder = sandbox.root().getChildFile ("copies");
    ASSERT_TRUE (folder.createDirectory());
    const zorvi::test::ScopedEnvironmentVariable folderVariable (copyFolderVariable, folder.getFullPathName());
    std::vector<std::unique_ptr<zorvi::test::ScopedChildProcess>> copies;
    const juce::StringArray names { "Left", "Right" };
    for (const auto& name : names)
    {
        const zorvi::test::ScopedEnvironmentVariable nameVariable (copyNameVariable, name);
        copies.push_back (std::make_unique<zorvi::test::ScopedChildProcess>());
        ASSERT_TRUE (copies.back()->start ({ juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                             "--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_CopyOfTheProgram.ChangesEveryFileThenQuits" },
                                           folder.getChildFile (name + ".log")));
    }
    for (const auto& name : names)
        ASSERT_TRUE (pumpMessagesUntil ([&] { return folder.getChildFile ("ready " + name).exists(); }, 120000))
            << name << ": " << folder.getChildFile (name + ".log").loadFileAsString();
    ASSERT_TRUE (folder.getChildFile ("go").replaceWithText ("go"));
    for (size_t c = 0; c < copies.size(); ++c)
    {
        const int status = copies[c]->waitForExit (180000);
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << folder.getChildFile (names[(int) c] + ".log").loadFileAsString();
        EXPECT_EQ (folder.getChildFile ("done " + names[(int) c]).loadFileAsString(), "") << "told at its quit";
    }
    for (const auto& own : ownFiles())
        for (const auto& name : names)
            for (int i = 0; i < changesPerCopy; ++i)
                EXPECT_TRUE (own.holds (name + juce::String (i))) << own.name << ": " << name << i << " lost";
}

namespace
{
constexpr const char* recordWriterVariable = "ZQ_RECORD_WRITER";
constexpr int recordLinesPerCopy = 300;

/** Kept projects that exist (the record offers only those), named for the copy and the line. */
juce::File keptTakes (const juce::String& copy, int line)
{
    return zp::getProgramDataFolder().getChildFile (copy + " " + juce::String (line) + ".zorvi");
}
} // namespace

// Run only as a child of the tests below: a copy of the program ending at a logout, adding its line
// to the record of kept projects, a few hundred times (the lines wait as they would).
TEST (DISABLED_KeptProjectsRecordWriter, AddsItsLines)
{
    const auto copy = juce::SystemStats::getEnvironmentVariable (recordWriterVariable, {});
    ASSERT_TRUE (copy.isNotEmpty());
    ASSERT_TRUE (pumpMessagesUntil ([] { return zp::getProgramDataFolder().getChildFile ("go").exists(); }, 60000));
    for (int line = 0; line < recordLinesPerCopy; ++line)
        zp::recordKeptProject (keptTakes (copy, line));
    for (const auto& unwritten : zp::writeWaitingOwnFileChanges (60000))
        ADD_FAILURE() << zp::describeUnwrittenAtQuit (unwritten);
}

// Catches the record of kept projects losing the line of one of two copies that end at once (an
// append through a stream that seeks to the end first lost one of two lines in 127-168 of 400
// rounds), and a start that takes the record away while another copy adds to it (a line added
// between the read and the removal was lost): two processes add 300 lines each at the same time
// while this one keeps answering the offer (it forgets kept projects, which rewrites the record);
// every line of both is offered afterwards, and none of those forgotten.
TEST (KeptProjectsRecord, TwoCopiesAddingWhileTheOfferIsAnsweredLoseNoLine)
{
    const zorvi::test::ScopedSettingsSandbox sandbox;
    const juce::StringArray copies { "Left", "Right" };
    ASSERT_TRUE (zp::getProgramDataFolder().createDirectory());
    for (const auto& copy : copies)
        for (int line = 0; line < recordLinesPerCopy; ++line)
            ASSERT_TRUE (keptTakes (copy, line).replaceWithText ("a project"));
    const std::vector<juce::File> forgotten { zp::getProgramDataFolder().getChildFile ("Forgotten 1.zorvi"),
                                              zp::getProgramDataFolder().getChildFile ("Forgotten 2.zorvi") };
    for (const auto& file : forgotten)
    {
        ASSERT_TRUE (file.replaceWithText ("a project"));
        ASSERT_TRUE (zp::recordKeptProject (file));
    }

    std::vector<std::unique_ptr<zorvi::test::ScopedChildProcess>> writers;
    for (const auto& copy : copies)
    {
        const zorvi::test::ScopedEnvironmentVariable variable (recordWriterVariable, copy);
        writers.push_back (std::make_unique<zorvi::test::ScopedChildProcess>());
        ASSERT_TRUE (writers.back()->start ({ juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                              "--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_KeptProjectsRecordWriter.AddsItsLines" },
                                            sandbox.root().getChildFile (copy + ".log")));
    }
    ASSERT_TRUE (zp::getProgramDataFolder().getChildFile ("go").replaceWithText ("go"));
    int answers = 0;
    std::vector<int> statuses (writers.size(), -1);
    const auto giveUpAt = juce::Time::getMillisecondCounter() + 120000;
    while ((statuses[0] == -1 || statuses[1] == -1) && juce::Time::getMillisecondCounter() < giveUpAt)
    {
        // The offer answered: a project no longer offered, while the others add theirs.
        zp::forgetKeptProjects ({ forgotten[(size_t) (answers++ % 2)] });
        pumpMessages (2);
        for (size_t w = 0; w < writers.size(); ++w)
            if (statuses[w] == -1)
                statuses[w] = writers[w]->waitForExit (0);
    }
    for (size_t w = 0; w < writers.size(); ++w)
        EXPECT_TRUE (WIFEXITED (statuses[w]) && WEXITSTATUS (statuses[w]) == 0)
            << sandbox.root().getChildFile (copies[(int) w] + ".log").loadFileAsString();
    EXPECT_GT (answers, 1);
    ASSERT_TRUE (pumpMessagesUntil ([] { return zp::countWaitingOwnFileChanges() == 0; }, 10000));

    const auto lines = juce::StringArray::fromLines (zp::getKeptProjectsRecord().loadFileAsString());
    int missing = 0;
    for (const auto& copy : copies)
        for (int line = 0; line < recordLinesPerCopy; ++line)
            missing += lines.contains (keptTakes (copy, line).getFullPathName()) ? 0 : 1;
    EXPECT_EQ (missing, 0) << "of " << copies.size() * recordLinesPerCopy << " lines";
    for (const auto& file : forgotten)
        EXPECT_FALSE (lines.contains (file.getFullPathName())) << "offered again after the user answered";
    EXPECT_FALSE (zp::getKeptProjectsRecord().getSiblingFile ("KeptProjects.untold.taken").exists());
}

// Catches a record of kept projects that a full disk cut short within a line: the retry appended
// the next line to the cut one, so that the line named no file and the project was never offered
// (3 of 3). A write cut short (the disk takes only a few bytes of the line) is taken back, and the
// retry writes whole lines; a record that ends within a line all the same (a crash in the middle of
// a write) gets the next line after a line break of its own. Every project is offered.
TEST (KeptProjectsRecord, AWriteCutShortLeavesEveryLineWhole)
{
    const zorvi::test::ScopedSettingsSandbox sandbox;
    ASSERT_TRUE (zp::getProgramDataFolder().createDirectory());
    std::vector<juce::File> projects;
    for (int n = 0; n < 3; ++n)
    {
        projects.push_back (zp::getProgramDataFolder().getChildFile ("Untitled takes " + juce::String (n) + ".zorvi"));
        ASSERT_TRUE (projects.back().replaceWithText ("a project"));
    }
    const auto record = zp::getKeptProjectsRecord();
    ASSERT_TRUE (zp::recordKeptProject (projects[0]));
    const auto before = record.getSize();
    {
        // The disk takes a few bytes of the line, no more.
        const zorvi::test::FileSizeLimit full ((rlim_t) before + 7);
        EXPECT_FALSE (zp::recordKeptProject (projects[1]));
        EXPECT_EQ (record.getSize(), before) << "the bytes written were not taken back";
    }
    // Room again: the waiting line is written whole.
    zp::retryWaitingOwnFileChanges (true);
    ASSERT_TRUE (pumpMessagesUntil ([] { return zp::countWaitingOwnFileChanges() == 0; }, 10000));

    // A record that ends within a line (a crash in the middle of a write).
    {
        juce::FileOutputStream out (record);
        ASSERT_TRUE (out.openedOk());
        out.setPosition (record.getSize());
        out.writeText ("/a/crash/cut/this", false, false, nullptr);
    }
    ASSERT_TRUE (zp::recordKeptProject (projects[2]));

    EXPECT_EQ (zp::readRecordedKeptProjects(), projects);
    for (const auto& line : juce::StringArray::fromLines (record.loadFileAsString()))
        EXPECT_TRUE (line.isEmpty() || line.startsWith ("/")) << "a line run into another: " << line;
}
