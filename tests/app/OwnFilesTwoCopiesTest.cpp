// The files two copies of the program write (the recent list, the settings presets, the application
// settings, the UI settings): every change is merged into what the file holds when it is written,
// so that no copy drops what another copy wrote; a file that cannot be written is left as it is, the
// user is told once, and what was to be stored stays for the next write; a value the file does not
// keep is dropped and the rest written; the settings lock's wait is bounded for another thread of
// the process as for another process.

#include "app/ApplicationSettings.h"
#include "project/PrivateTemporaryFolder.h"
#include "project/RecentProjects.h"
#include "project/SettingsPresets.h"
#include "project/UnreadableFiles.h"
#include "support/OtherLockHolder.h"
#include "support/TestHelpers.h"
#include "ui/toolkit/SettingsFile.h"
#include "ui/toolkit/SettingsFileLock.h"
#include "ui/toolkit/UiPreferences.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>

namespace zp = zorvi::project;
using zorvi::standalone::SharedPropertiesFile;
using zorvi::test::ScopedEnvironmentVariable;
using zorvi::test::ScopedSettingsSandbox;

namespace
{
/** What one copy of the program (a window) holds of its files from its start on. */
struct CopyOfTheProgram
{
    juce::StringArray recent;
    zp::RecentProjectsSync recentSync;
    std::vector<zp::UserPreset> presets;
    zp::UserPresetsFileReading presetsReading;
    std::vector<zp::UserPresetStore> unwrittenPresets;
    std::unique_ptr<SharedPropertiesFile> settings;
};

juce::String projectNamed (const juce::String& value)
{
    return "/projects/" + value + ".zorvi";
}

/** One file two copies write: how a copy reads it at its start, how it writes one change of its own
    (named by `value`: a project, a preset, a key), what it shows of the file (its menu, its table),
    and what the file holds. */
struct SharedFile
{
    const char* name;
    juce::File (*file)();
    void (*start) (CopyOfTheProgram&);
    bool (*write) (CopyOfTheProgram&, const juce::String& value);
    juce::StringArray (*shown) (CopyOfTheProgram&);
    juce::StringArray (*held)();
    /** A failed write is told by the flow that made it (the presets' "PRESET SAVE FAILED"), not
        queued with the files' notices. */
    bool toldByItsFlow = false;
};

juce::StringArray keysOf (const juce::StringPairArray& table)
{
    return table.getAllKeys();
}

const std::vector<SharedFile>& sharedFiles()
{
    static const std::vector<SharedFile> files {
        { "the recent list", &zp::getRecentProjectsFile,
          [] (CopyOfTheProgram& copy) { zp::refreshRecentProjects (copy.recent, zp::getRecentProjectsFile(), copy.recentSync); },
          [] (CopyOfTheProgram& copy, const juce::String& value) {
              return ! zp::rememberProject (copy.recent, juce::File (projectNamed (value)), zp::getRecentProjectsFile(), copy.recentSync).has_value();
          },
          [] (CopyOfTheProgram& copy) {
              juce::StringArray names;
              for (const auto& path : copy.recent)
                  names.add (juce::File (path).getFileNameWithoutExtension());
              return names;
          },
          [] {
              juce::StringArray names;
              for (const auto& path : zp::readRecentProjects (zp::getRecentProjectsFile()))
                  names.add (juce::File (path).getFileNameWithoutExtension());
              return names;
          } },
        { "the presets", &zp::getUserPresetsFile,
          [] (CopyOfTheProgram& copy) { copy.presets = zp::readUserPresets (zp::getUserPresetsFile(), copy.presetsReading); },
          [] (CopyOfTheProgram& copy, const juce::String& value) {
              auto state = std::make_shared<juce::XmlElement> ("ZORVI_QUENDAL_STATE");
              state->setAttribute ("columns", value.length());
              const auto result = zp::storeUserPresetMerged (copy.presets, copy.presetsReading, copy.unwrittenPresets,
                                                             { value, state, nullptr }, zp::getUserPresetsFile());
              return result.name == value && ! result.failure.has_value();
          },
          [] (CopyOfTheProgram& copy) {
              juce::StringArray names;
              for (const auto& preset : copy.presets)
                  names.add (preset.name);
              return names;
          },
          [] {
              juce::StringArray names;
              for (const auto& preset : zp::readUserPresets (zp::getUserPresetsFile()))
                  names.add (preset.name);
              return names;
          },
          true },
        { "the application settings", &zorvi::standalone::getApplicationSettingsFile,
          [] (CopyOfTheProgram& copy) { copy.settings = std::make_unique<SharedPropertiesFile> (zorvi::standalone::getApplicationSettingsOptions()); },
          [] (CopyOfTheProgram& copy, const juce::String& value) {
              copy.settings->setValue (value, 1);
              return copy.settings->saveMerged (zorvi::ui::defaultSettingsLockWait());
          },
          [] (CopyOfTheProgram& copy) { return keysOf (copy.settings->getAllProperties()); },
          [] {
              return keysOf (zorvi::ui::readSettingsFile (zorvi::standalone::getApplicationSettingsFile(),
                                                          zorvi::standalone::getApplicationSettingsRules(), false)
                                 .values);
          } },
        { "the UI settings", &zorvi::ui::getUiPreferencesFile,
          [] (CopyOfTheProgram&) { zorvi::ui::readUiPreferences ([] (juce::PropertySet&) {}); },
          [] (CopyOfTheProgram&, const juce::String& value) {
              return zorvi::ui::updateUiPreferences ([&value] (juce::PropertySet& p) { p.setValue (value, 1); });
          },
          [] (CopyOfTheProgram&) {
              juce::StringArray keys;
              zorvi::ui::readUiPreferences ([&keys] (juce::PropertySet& p) { keys = keysOf (p.getAllProperties()); });
              return keys;
          },
          [] { return keysOf (zorvi::ui::readSettingsFile (zorvi::ui::getUiPreferencesFile(), zorvi::ui::getUiPreferencesRules(), false).values); } },
    };
    return files;
}

const SharedFile* findSharedFile (const juce::String& name)
{
    for (const auto& shared : sharedFiles())
        if (name == shared.name)
            return &shared;
    return nullptr;
}

/** Another copy of the program, a process of its own running the program's file code: it starts,
    reads the file as a window does, writes one change named `value` and quits. */
bool runOtherCopy (const SharedFile& shared, const juce::String& value, juce::String& output)
{
    const ScopedEnvironmentVariable file ("ZQ_OTHER_COPY_FILE", shared.name), change ("ZQ_OTHER_COPY_VALUE", value);
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    int exitCode = -1;
    output = zorvi::test::runAndCapture ({ self.getFullPathName(), "--gtest_also_run_disabled_tests",
                                           "--gtest_filter=DISABLED_OtherCopyOfTheProgram.WritesOneChange" },
                                         exitCode, 300000, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
    return exitCode == 0;
}

juce::String describe (const juce::StringArray& values)
{
    return "[" + values.joinIntoString (", ") + "]";
}

/** The notices about files that could not be written (or were written without a value). */
std::vector<zp::UnreadableFileNotice> takeWriteFailureNotices (std::vector<zp::UnreadableFileNotice>* kept = nullptr)
{
    std::vector<zp::UnreadableFileNotice> failures;
    for (auto& notice : zp::takeUnreadableFileNotices())
    {
        if (zp::isWriteFailureNotice (notice))
            failures.push_back (notice);
        else if (kept != nullptr)
            kept->push_back (notice);
    }
    return failures;
}
} // namespace

// Run only as a child of the tests below: another copy of the program, writing one change.
TEST (DISABLED_OtherCopyOfTheProgram, WritesOneChange)
{
    const auto* shared = findSharedFile (juce::SystemStats::getEnvironmentVariable ("ZQ_OTHER_COPY_FILE", {}));
    const auto value = juce::SystemStats::getEnvironmentVariable ("ZQ_OTHER_COPY_VALUE", {});
    ASSERT_NE (shared, nullptr);
    ASSERT_TRUE (value.isNotEmpty());
    CopyOfTheProgram copy;
    shared->start (copy);
    ASSERT_TRUE (shared->write (copy, value)) << shared->name;
}

// Catches a copy of the program that writes its own list or table, read once at its start, over
// the file: each save of a project dropped the other copy's recent entry, a preset stored by one
// copy was lost when the other stored one ("A1" gone, no word), and a settings table refreshed from
// a failed save wrote another's value back. For every file two copies write: a window that has
// read the file at its start, and another copy (a process of its own) that writes a change of its
// own before each of the window's changes; after every round the file holds every change of both,
// and the window shows what the file holds.
TEST (TwoCopies, EachWriteKeepsWhatTheOtherCopyWrote)
{
    for (const auto& shared : sharedFiles())
    {
        const ScopedSettingsSandbox sandbox;
        zp::takeUnreadableFileNotices();
        CopyOfTheProgram window;
        shared.start (window);

        juce::StringArray written;
        for (int round = 0; round < 3; ++round)
        {
            const auto theirs = "Theirs" + juce::String (round);
            juce::String output;
            ASSERT_TRUE (runOtherCopy (shared, theirs, output)) << shared.name << ": " << output;
            const auto mine = "Mine" + juce::String (round);
            ASSERT_TRUE (shared.write (window, mine)) << shared.name << ", round " << round;
            written.add (theirs);
            written.add (mine);

            const auto held = shared.held();
            const auto shown = shared.shown (window);
            for (const auto& value : written)
            {
                EXPECT_TRUE (held.contains (value)) << shared.name << ", round " << round << ": " << value << " lost from " << describe (held);
                EXPECT_TRUE (shown.contains (value)) << shared.name << ", round " << round << ": " << value << " not shown in " << describe (shown);
            }
        }
        EXPECT_TRUE (zp::takeUnreadableFileNotices().empty()) << shared.name;
        window.settings.reset();
    }
}

// Catches a file of the program's own that cannot be written and is silently never written (a
// folder in its place; an unreadable file where the file system refuses both the no-replace rename
// and hard links, so that it cannot be kept aside), a notice at every retry, and a change lost on
// the way (the UI settings dropped their pending changes; the recent list and the presets showed
// what the next read of the file no longer had). For every file two copies write and every such
// fault (and another copy's lock, which is only waited out): the file stays as it was, the user is
// told once (not about the lock), the window keeps showing its changes, and once the fault is gone
// the next write holds every change made meanwhile; an unreadable file is kept aside then.
TEST (OwnFiles, AFileThatCannotBeWrittenIsToldOnceAndLosesNothing)
{
    struct Fault
    {
        const char* name;
        bool told;
    };
    const Fault faults[] = { { "a folder in its place", true },
                             { "an unreadable file that cannot be kept aside", true },
                             { "another copy holding its lock", false } };
    const juce::String unreadable ("not a file of the program's");

    for (const auto& shared : sharedFiles())
    {
        for (const auto& fault : faults)
        {
            const ScopedSettingsSandbox sandbox;
            const juce::String what = juce::String (shared.name) + ", " + fault.name;
            const auto file = shared.file();
            CopyOfTheProgram window;
            shared.start (window);
            ASSERT_TRUE (shared.write (window, "Seed")) << what;
            zp::takeUnreadableFileNotices();

            std::unique_ptr<zorvi::test::OtherLockHolder> lockHolder;
            std::unique_ptr<zp::ScopedNoReplaceCallsOverride> noMoves;
            juce::String before;
            if (juce::String (fault.name).startsWith ("a folder"))
            {
                ASSERT_TRUE (file.deleteFile()) << what;
                ASSERT_TRUE (file.createDirectory()) << what;
            }
            else if (juce::String (fault.name).startsWith ("an unreadable"))
            {
                ASSERT_TRUE (file.replaceWithText (unreadable)) << what;
                zp::NoReplaceCalls refused;
                refused.renameNoReplace = [] (const char*, const char*) {
                    errno = EINVAL;
                    return -1;
                };
                refused.link = [] (const char*, const char*) {
                    errno = EPERM;
                    return -1;
                };
                noMoves = std::make_unique<zp::ScopedNoReplaceCallsOverride> (refused);
            }
            else
            {
                lockHolder = std::make_unique<zorvi::test::OtherLockHolder> (file);
                ASSERT_TRUE (lockHolder->isHeld()) << what;
            }
            if (file.existsAsFile())
                before = file.loadFileAsString();

            for (const auto* value : { "First", "Second" })
                EXPECT_FALSE (shared.write (window, value)) << what << ": " << value;
            EXPECT_EQ (file.isDirectory(), juce::String (fault.name).startsWith ("a folder")) << what;
            if (before.isNotEmpty())
            {
                EXPECT_EQ (file.loadFileAsString(), before) << what << ": the file was changed";
            }
            EXPECT_FALSE (file.getSiblingFile (file.getFileName() + ".unreadable").exists()) << what;

            std::vector<zp::UnreadableFileNotice> kept;
            const auto told = takeWriteFailureNotices (&kept);
            EXPECT_TRUE (kept.empty()) << what;
            EXPECT_EQ (told.size(), fault.told && ! shared.toldByItsFlow ? 1u : 0u) << what << ": told once, at the first failure";
            for (const auto& notice : told)
            {
                EXPECT_EQ (notice.original, file) << what;
                EXPECT_TRUE (notice.problem.contains (file.getFileName())) << what << ": " << notice.problem;
            }
            const auto shown = shared.shown (window);
            for (const auto* value : { "First", "Second" })
                EXPECT_TRUE (shown.contains (value)) << what << ": " << value << " not kept in " << describe (shown);

            // The user's next step once the fault is gone: every change is written.
            lockHolder.reset();
            noMoves.reset();
            if (file.isDirectory())
            {
                ASSERT_TRUE (file.deleteRecursively()) << what;
            }
            ASSERT_TRUE (shared.write (window, "Third")) << what;
            const auto held = shared.held();
            for (const auto* value : { "First", "Second", "Third" })
                EXPECT_TRUE (held.contains (value)) << what << ": " << value << " lost from " << describe (held);
            const auto keptCopy = file.getSiblingFile (file.getFileName() + ".unreadable");
            if (juce::String (fault.name).startsWith ("an unreadable"))
            {
                EXPECT_EQ (keptCopy.loadFileAsString(), unreadable) << what << ": kept aside once it could be";
            }
            else
            {
                EXPECT_FALSE (keptCopy.exists()) << what;
            }
            takeWriteFailureNotices();

            // A later failure is told again: the file was written since.
            if (fault.told && ! shared.toldByItsFlow)
            {
                ASSERT_TRUE (file.deleteFile()) << what;
                ASSERT_TRUE (file.createDirectory()) << what;
                EXPECT_FALSE (shared.write (window, "Fourth")) << what;
                EXPECT_EQ (takeWriteFailureNotices().size(), 1u) << what << ": a new failure";
                ASSERT_TRUE (file.deleteRecursively()) << what;
            }
            window.settings.reset();
        }
    }
}

// Catches one value that breaks its key's rule failing the whole save of its file (the settings'
// timer then tried it forever, the other changes never written; the UI settings dropped it without
// a word): the value is left out (the file keeps what it held for that key), the other changes are
// written, the user is told once, and nothing waits to be saved again.
TEST (OwnFiles, AValueTheFileDoesNotKeepIsDroppedAndTheRestWritten)
{
    struct Case
    {
        const char* what;
        bool uiSettings;
        juce::String key;
        juce::String value;
    };
    const Case cases[] = {
        { "the application settings, a key of the program's", false, "windowX", juce::String::repeatedString ("9", 100) },
        { "the application settings, another writer's key", false, "someoneElses", juce::String::repeatedString ("x", 70 * 1024) },
        { "the UI settings, a key of the program's", true, "uiScalePreset", juce::String::repeatedString ("9", 100) },
        { "the UI settings, another writer's key", true, "someoneElses", juce::String::repeatedString ("x", 70 * 1024) },
    };
    for (const auto& c : cases)
    {
        const ScopedSettingsSandbox sandbox;
        zp::takeUnreadableFileNotices();
        std::unique_ptr<SharedPropertiesFile> settings;
        std::function<bool (const std::function<void (juce::PropertySet&)>&)> change;
        std::function<juce::StringPairArray()> held;
        if (c.uiSettings)
        {
            change = [] (const std::function<void (juce::PropertySet&)>& f) { return zorvi::ui::updateUiPreferences (f); };
            held = [] { return zorvi::ui::readSettingsFile (zorvi::ui::getUiPreferencesFile(), zorvi::ui::getUiPreferencesRules(), false).values; };
        }
        else
        {
            settings = std::make_unique<SharedPropertiesFile> (zorvi::standalone::getApplicationSettingsOptions());
            change = [&settings] (const std::function<void (juce::PropertySet&)>& f) {
                f (*settings);
                return settings->saveMerged (zorvi::ui::defaultSettingsLockWait());
            };
            held = [] {
                return zorvi::ui::readSettingsFile (zorvi::standalone::getApplicationSettingsFile(), zorvi::standalone::getApplicationSettingsRules(), false)
                    .values;
            };
        }
        const auto fileName = c.uiSettings ? zorvi::ui::getUiPreferencesFile().getFileName() : zorvi::standalone::getApplicationSettingsFile().getFileName();

        ASSERT_TRUE (change ([&c] (juce::PropertySet& p) { p.setValue (c.key, "1"); })) << c.what;
        change ([&c] (juce::PropertySet& p) {
            p.setValue (c.key, c.value);
            p.setValue ("beside", "written");
        });
        auto values = held();
        EXPECT_EQ (values["beside"], "written") << c.what << ": the other change was not written";
        EXPECT_EQ (values[c.key], "1") << c.what << ": the earlier value of the key was not kept";
        auto told = takeWriteFailureNotices();
        ASSERT_EQ (told.size(), 1u) << c.what;
        EXPECT_EQ (told[0].problem, fileName + " was written without the new value of \"" + c.key + "\": it is longer than the file keeps.");
        if (settings != nullptr)
        {
            EXPECT_FALSE (settings->needsToBeSaved()) << c.what << ": the save waits to be tried again";
            EXPECT_EQ (settings->getValue (c.key), "1") << c.what << ": the table holds what the file holds";
        }

        // The next change is written, and the refused value is not told again.
        change ([&c] (juce::PropertySet& p) {
            p.setValue (c.key, c.value);
            p.setValue ("next", "written");
        });
        values = held();
        EXPECT_EQ (values["next"], "written") << c.what;
        EXPECT_TRUE (takeWriteFailureNotices().empty()) << c.what << ": told once";
    }
}

// Catches a settings save that took the merged table as its own before the write failed: its next
// save took another copy's value, read during the failed save, for a change of its own and wrote it
// back over that copy's newer value. The save fails here for a file larger than the settings keep.
TEST (SharedPropertiesFile, AFailedSaveLeavesTheTableAsItWas)
{
    const ScopedSettingsSandbox sandbox;
    const auto options = zorvi::standalone::getApplicationSettingsOptions();
    {
        SharedPropertiesFile seed (options);
        seed.setValue ("shared", "first");
        ASSERT_TRUE (seed.saveMerged());
    }
    SharedPropertiesFile window (options);
    const auto writeShared = [&options] (const juce::String& value) {
        SharedPropertiesFile other (options);
        other.setValue ("shared", value);
        return other.saveMerged();
    };
    ASSERT_TRUE (writeShared ("second"));

    // Values that fit one by one but not together: the file would pass its size.
    const auto big = juce::String::repeatedString ("x", 60 * 1024);
    for (int i = 0; i < 100; ++i)
        window.setValue ("big" + juce::String (i), big);
    EXPECT_FALSE (window.saveMerged());
    EXPECT_EQ (window.getValue ("shared"), "first") << "the table took the file's values before the write";
    const auto told = takeWriteFailureNotices();
    ASSERT_EQ (told.size(), 1u);
    EXPECT_TRUE (told[0].problem.contains ("larger than the file keeps")) << told[0].problem;

    ASSERT_TRUE (writeShared ("third"));
    for (int i = 0; i < 100; ++i)
        window.removeValue ("big" + juce::String (i));
    window.setValue ("windowX", 10);
    ASSERT_TRUE (window.saveMerged());
    const auto values = zorvi::ui::readSettingsFile (zorvi::standalone::getApplicationSettingsFile(), zorvi::standalone::getApplicationSettingsRules(), false).values;
    EXPECT_EQ (values["shared"], "third") << "another copy's newer value was written over";
    EXPECT_EQ (values["windowX"], "10");
    EXPECT_FALSE (values.containsKey ("big0"));
}

// Catches the bounded settings-lock wait that is bounded only between processes: a thread of this
// process that holds a file's lock (itself waiting on a slow file system, or on another process)
// kept a bounded waiter of another thread waiting for good. The waiter gives up without the lock;
// once the holder lets go, the next waiter takes it.
TEST (SettingsLocks, TheBoundedWaitHoldsForAnotherThreadOfTheProcess)
{
    const ScopedSettingsSandbox sandbox;
    const auto file = zorvi::ui::getUiPreferencesFile();
    std::promise<void> release;
    std::promise<void> holding;
    auto holder = std::async (std::launch::async, [&file, &holding, done = release.get_future()] {
        const zorvi::ui::SettingsFileLock lock (file, zorvi::ui::SettingsLockWait::bounded);
        holding.set_value();
        done.wait();
        return lock.isLocked();
    });
    holding.get_future().wait();

    auto waiter = std::async (std::launch::async, [&file] {
        const zorvi::ui::SettingsFileLock lock (file, zorvi::ui::SettingsLockWait::bounded);
        return lock.isLocked();
    });
    const bool waiterEnded = waiter.wait_for (std::chrono::seconds (120)) == std::future_status::ready;
    release.set_value();
    ASSERT_TRUE (waiterEnded) << "the waiter still waits for the other thread";
    EXPECT_FALSE (waiter.get()) << "taken while another thread held it";
    EXPECT_TRUE (holder.get());

    auto next = std::async (std::launch::async, [&file] {
        const zorvi::ui::SettingsFileLock lock (file, zorvi::ui::SettingsLockWait::bounded);
        return lock.isLocked();
    });
    EXPECT_TRUE (next.get()) << "the lock stays taken after the holder let go";
}
