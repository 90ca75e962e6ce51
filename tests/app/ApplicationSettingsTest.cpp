// Where the application settings file lives and how concurrent writers share it.

#include "app/ApplicationSettings.h"
#include "project/RecentProjects.h"
#include "project/SettingsPresets.h"
#include "project/UnreadableFiles.h"
#include "support/OtherLockHolder.h"
#include "support/TestHelpers.h"
#include "ui/toolkit/UiPreferences.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <sys/file.h>
#include <unistd.h>

using namespace zorvi::standalone;
using zorvi::test::ScopedEnvironmentVariable;
using zorvi::test::ScopedSettingsSandbox;

// Catches a settings file written into the real home folder or JUCE's Linux default (~/<folder>).
TEST (ApplicationSettingsLocation, FollowsXdgConfigHomeThenHome)
{
    ScopedSettingsSandbox sandbox;
    const auto config = sandbox.root().getChildFile ("config");
    const auto home = sandbox.root().getChildFile ("home");

    struct Case { juce::String xdg; juce::File expectedFolder; };
    const Case cases[] = {
        { config.getFullPathName(), config },
        { {}, home.getChildFile (".config") },
        { "relative/folder", home.getChildFile (".config") },
    };
    for (const auto& c : cases)
    {
        ScopedEnvironmentVariable xdg ("XDG_CONFIG_HOME", c.xdg);
        EXPECT_EQ (getApplicationSupportFolder(), c.expectedFolder) << c.xdg;
        EXPECT_EQ (getApplicationSettingsOptions().getDefaultFile(), c.expectedFolder.getChildFile ("Zorvi Quendal.settings")) << c.xdg;
        EXPECT_EQ (getApplicationSettingsFile(), c.expectedFolder.getChildFile ("Zorvi Quendal.settings"));
    }
}

// Catches a storage definition that drifts from the file the program has always written.
TEST (ApplicationSettingsLocation, OptionsDescribeOneXmlFile)
{
    ScopedSettingsSandbox sandbox;
    const auto options = getApplicationSettingsOptions();
    EXPECT_EQ (options.applicationName, "Zorvi Quendal");
    EXPECT_EQ (options.filenameSuffix, ".settings");
    EXPECT_EQ (options.millisecondsBeforeSaving, 3000);
    EXPECT_EQ (options.storageFormat, juce::PropertiesFile::storeAsXML);
    EXPECT_FALSE (options.ignoreCaseOfKeyNames);
    EXPECT_FALSE (options.commonToAllUsers);
    EXPECT_EQ (options.processLock, nullptr) << "JUCE's lock would live under a predictable name in /var/tmp";
}

// Catches the lost-update fault: a writer that saves its whole stale table drops keys that
// another process (another copy, the scan worker) stored in the meantime.
TEST (SharedPropertiesFile, ConcurrentWritersKeepEachOthersKeys)
{
    ScopedSettingsSandbox sandbox;
    const auto options = getApplicationSettingsOptions();
    const auto file = options.getDefaultFile();

    {
        SharedPropertiesFile seed (options);
        seed.setValue ("untouched", "kept");
        seed.setValue ("removedByFirst", "old");
        seed.setValue ("sharedKey", "seed");
        ASSERT_TRUE (seed.saveMerged());
    }

    SharedPropertiesFile first (options);
    SharedPropertiesFile second (options);

    first.setValue ("followInterfaceSampleRate", false);
    first.removeValue ("removedByFirst");
    ASSERT_TRUE (first.saveMerged());

    second.setValue ("windowX", 120);
    second.setValue ("sharedKey", "second");
    ASSERT_TRUE (second.saveMerged());

    juce::PropertiesFile reader (file, options);
    EXPECT_EQ (reader.getValue ("untouched"), "kept");
    EXPECT_FALSE (reader.getBoolValue ("followInterfaceSampleRate", true)) << "the first writer's key was dropped";
    EXPECT_EQ (reader.getIntValue ("windowX"), 120);
    EXPECT_EQ (reader.getValue ("sharedKey"), "second");
    EXPECT_FALSE (reader.containsKey ("removedByFirst")) << "a stale copy brought a removed key back";

    // The second writer's table now also holds what the first stored.
    EXPECT_FALSE (second.getBoolValue ("followInterfaceSampleRate", true));
}

// Catches values written as XML (the device setup) being compared as changed at every save and
// so overwriting a newer value from another writer.
TEST (SharedPropertiesFile, UnchangedXmlValueDoesNotOverwriteANewerOne)
{
    ScopedSettingsSandbox sandbox;
    const auto options = getApplicationSettingsOptions();

    juce::XmlElement oldSetup ("DEVICESETUP");
    oldSetup.setAttribute ("audioInputDeviceName", "Old");
    {
        SharedPropertiesFile seed (options);
        seed.setValue ("audioSetup", &oldSetup);
        ASSERT_TRUE (seed.saveMerged());
    }

    SharedPropertiesFile stale (options);
    {
        SharedPropertiesFile newer (options);
        juce::XmlElement newSetup ("DEVICESETUP");
        newSetup.setAttribute ("audioInputDeviceName", "New");
        newer.setValue ("audioSetup", &newSetup);
        ASSERT_TRUE (newer.saveMerged());
    }

    stale.setValue ("windowY", 40);
    ASSERT_TRUE (stale.saveMerged());

    juce::PropertiesFile reader (options);
    auto setup = reader.getXmlValue ("audioSetup");
    ASSERT_NE (setup, nullptr);
    EXPECT_EQ (setup->getStringAttribute ("audioInputDeviceName"), "New");
    EXPECT_EQ (reader.getIntValue ("windowY"), 40);
}

// Catches a pending change lost when the object goes before its delayed save ran.
TEST (SharedPropertiesFile, DestructionSavesPendingChangesMerged)
{
    ScopedSettingsSandbox sandbox;
    const auto options = getApplicationSettingsOptions();
    {
        SharedPropertiesFile writer (options);
        SharedPropertiesFile other (options);
        other.setValue ("otherKey", 1);
        ASSERT_TRUE (other.saveMerged());
        writer.setValue ("pendingKey", 2);
    }
    juce::PropertiesFile reader (options);
    EXPECT_EQ (reader.getIntValue ("pendingKey"), 2);
    EXPECT_EQ (reader.getIntValue ("otherKey"), 1);
}

//==============================================================================
// Another holder of the file's lock

using zorvi::test::OtherLockHolder;

// Catches a save that cannot take the lock and writes its whole table anyway, unlocked and unmerged
// (the destructor after a failed merged save did): a key another instance stored since this one
// read the file is lost. Without the lock the file stays as it is; once the lock is free again the
// changes kept meanwhile are merged in.
TEST (SharedPropertiesFile, WithoutTheLockTheFileIsLeftAsItIs)
{
    ScopedSettingsSandbox sandbox;
    const auto options = getApplicationSettingsOptions();
    const auto file = options.getDefaultFile();
    {
        SharedPropertiesFile seed (options);
        seed.setValue ("seed", 1);
        ASSERT_TRUE (seed.saveMerged());
    }

    for (const bool destroyedWhileHeld : { true, false })
    {
        auto mine = std::make_unique<SharedPropertiesFile> (options);
        mine->setValue ("mine", destroyedWhileHeld ? "gone with the object" : "kept");
        {
            SharedPropertiesFile other (options);
            other.setValue ("theirs", destroyedWhileHeld ? "first" : "second");
            ASSERT_TRUE (other.saveMerged());
        }
        const auto before = file.loadFileAsString();
        {
            const OtherLockHolder holder (file);
            ASSERT_TRUE (holder.isHeld());
            EXPECT_FALSE (mine->saveMerged());
            EXPECT_EQ (file.loadFileAsString(), before) << "written without the lock";
            if (destroyedWhileHeld)
                mine.reset();
            EXPECT_EQ (file.loadFileAsString(), before) << "written without the lock when the object went";
        }
        if (mine != nullptr)
        {
            EXPECT_TRUE (mine->saveMerged()) << "the next save, with the lock free";
        }
        mine.reset();

        juce::PropertiesFile reader (options);
        EXPECT_EQ (reader.getValue ("theirs"), destroyedWhileHeld ? "first" : "second");
        EXPECT_EQ (reader.getIntValue ("seed"), 1);
        EXPECT_EQ (reader.getValue ("mine"), destroyedWhileHeld ? "" : "kept");
    }
}

// Catches an update of the UI preferences that writes the file without its lock, over what the
// holder may be storing at that moment.
TEST (UiPreferences, WithoutTheLockNothingIsWritten)
{
    ScopedSettingsSandbox sandbox;
    ASSERT_TRUE (zorvi::ui::updateUiPreferences ([] (juce::PropertySet& p) { p.setValue ("uiScalePreset", 0); }));
    const auto file = zorvi::ui::getUiPreferencesFile();
    const auto before = file.loadFileAsString();
    {
        const OtherLockHolder holder (file);
        ASSERT_TRUE (holder.isHeld());
        EXPECT_FALSE (zorvi::ui::updateUiPreferences ([] (juce::PropertySet& p) { p.setValue ("uiScalePreset", 2); }));
        EXPECT_EQ (file.loadFileAsString(), before);
    }
    EXPECT_TRUE (zorvi::ui::updateUiPreferences ([] (juce::PropertySet& p) { p.setValue ("uiScalePreset", 2); }));
    EXPECT_EQ (zorvi::ui::loadStoredUiScalePresetIndex(), std::optional<int> (2));
}

//==============================================================================
// Another process holding a file's lock while the window writes it

namespace
{
/** A file of the program's own that the window writes: how the window writes a value of its own, how
    the write is tried again (a timer of its own, or the user's next step), how another copy of the
    program writes it whole, and whether the file holds a value afterwards. */
struct LockedFileWriter
{
    const char* name;
    juce::File (*file)();
    /** The window's write of `value`. */
    std::function<void (const juce::String& value)> write;
    /** What makes the write happen again without another change, when nothing retries by itself. */
    std::function<void (const juce::String& value)> again;
    /** Another copy's whole file holding `value`. */
    std::function<void (const juce::String& value)> writeAsAnotherCopy;
    std::function<bool (const juce::String& value)> holds;
};

std::vector<LockedFileWriter> lockedFileWriters (std::unique_ptr<SharedPropertiesFile>& settings)
{
    const auto presetNamed = [] (const juce::String& name) {
        std::vector<zorvi::project::UserPreset> presets;
        presets.push_back ({ name, std::make_unique<juce::XmlElement> ("ZORVI_QUENDAL_STATE"), nullptr });
        return presets;
    };
    return {
        { "the application settings", &getApplicationSettingsFile,
          [&settings] (const juce::String& value) {
              auto options = getApplicationSettingsOptions();
              options.millisecondsBeforeSaving = 20;
              settings = std::make_unique<SharedPropertiesFile> (options);
              settings->setValue ("windowX", value);
          },
          {},
          [] (const juce::String& value) {
              SharedPropertiesFile other (getApplicationSettingsOptions());
              other.setValue ("lastStateFile", value);
              other.saveMerged();
          },
          [] (const juce::String& value) { return juce::PropertiesFile (getApplicationSettingsOptions()).getValue ("windowX") == value; } },
        { "the UI settings", &zorvi::ui::getUiPreferencesFile,
          [] (const juce::String& value) { zorvi::ui::updateUiPreferences ([&value] (juce::PropertySet& p) { p.setValue ("virtualInstrumentBatchFolder", value); }); },
          {},
          [] (const juce::String& value) {
              zorvi::ui::SettingsFile other (zorvi::ui::getUiPreferencesFile(), zorvi::ui::getUiPreferencesOptions());
              other.setValue ("lastImportFolder", value);
          },
          [] (const juce::String& value) {
              return zorvi::ui::SettingsFile (zorvi::ui::getUiPreferencesFile(), zorvi::ui::getUiPreferencesOptions()).getValue ("virtualInstrumentBatchFolder") == value;
          } },
        { "the presets", &zorvi::project::getUserPresetsFile,
          [presetNamed] (const juce::String& value) { zorvi::project::saveUserPresets (presetNamed (value), zorvi::project::getUserPresetsFile()); },
          [presetNamed] (const juce::String& value) { zorvi::project::saveUserPresets (presetNamed (value), zorvi::project::getUserPresetsFile()); },
          [presetNamed] (const juce::String& value) { zorvi::project::saveUserPresets (presetNamed (value), zorvi::project::getUserPresetsFile()); },
          [] (const juce::String& value) {
              const auto presets = zorvi::project::readUserPresets (zorvi::project::getUserPresetsFile());
              return presets.size() == 1 && presets[0].name == value;
          } },
        { "the recent list", &zorvi::project::getRecentProjectsFile,
          [] (const juce::String& value) {
              juce::StringArray list;
              zorvi::project::rememberProject (list, juce::File (value), zorvi::project::getRecentProjectsFile());
          },
          [] (const juce::String& value) {
              juce::StringArray list;
              zorvi::project::rememberProject (list, juce::File (value), zorvi::project::getRecentProjectsFile());
          },
          [] (const juce::String& value) {
              juce::StringArray list;
              zorvi::project::rememberProject (list, juce::File (value), zorvi::project::getRecentProjectsFile());
          },
          // The window's project goes in front of the other copy's, which stays.
          [] (const juce::String& value) { return zorvi::project::readRecentProjects (zorvi::project::getRecentProjectsFile())[0] == value; } },
    };
}
} // namespace

// Catches the window frozen while another copy of the program holds a file's lock (stopped in a
// debugger, or busy: the settings' delayed save waited two seconds of every three), a write made
// without the lock, and a good file another copy has just written set aside as unreadable (two
// copies saving presets or the recent list at once). For each of the program's files, starting from
// one its reader refuses: while another process holds the lock, the window's write on its message
// thread takes one try, writes nothing and sets nothing aside; the other copy then keeps the bad
// file aside and writes a good one; the window's write is made again (by its own retry for the
// settings files) and goes over that good file without setting it aside.
TEST (SettingsLocks, TheWindowNeverWaitsForAnotherCopyAndNeverSetsAsideItsGoodFile)
{
    ASSERT_TRUE (juce::MessageManager::existsAndIsCurrentThread());
    EXPECT_EQ (zorvi::ui::defaultSettingsLockWait(), zorvi::ui::SettingsLockWait::once) << "the window's thread";
    EXPECT_EQ (std::async (std::launch::async, [] { return zorvi::ui::defaultSettingsLockWait(); }).get(), zorvi::ui::SettingsLockWait::bounded)
        << "a thread with no window to freeze";

    std::unique_ptr<SharedPropertiesFile> settings;
    for (const auto& writer : lockedFileWriters (settings))
    {
        ScopedSettingsSandbox sandbox;
        const auto file = writer.file();
        ASSERT_TRUE (file.getParentDirectory().createDirectory()) << writer.name;
        ASSERT_TRUE (file.replaceWithText ("not a file of the program's")) << writer.name;
        const auto bad = file.loadFileAsString();
        zorvi::project::takeUnreadableFileNotices();
        const auto kept = file.getSiblingFile (file.getFileName() + ".unreadable");

        {
            const OtherLockHolder holder (file);
            ASSERT_TRUE (holder.isHeld()) << writer.name;
            {
                const zorvi::ui::SettingsFileLock once (file, zorvi::ui::SettingsLockWait::once);
                EXPECT_FALSE (once.isLocked()) << writer.name;
            }
            writer.write ("/mine");
            zorvi::test::pumpMessages (100); // the settings' delayed save and its retries
            EXPECT_EQ (file.loadFileAsString(), bad) << writer.name << ": written without the lock";
            EXPECT_FALSE (kept.exists()) << writer.name << ": set aside without the lock";
        }

        // The other copy ends its save: it keeps the bad file aside and writes a good one.
        writer.writeAsAnotherCopy ("/theirs");
        ASSERT_TRUE (kept.existsAsFile()) << writer.name;
        ASSERT_EQ (zorvi::project::takeUnreadableFileNotices().size(), 1u) << writer.name << ": the other copy's notice";

        // The window's write goes through now, over the good file.
        if (writer.again)
            writer.again ("/mine");
        EXPECT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return writer.holds ("/mine"); }, 20000)) << writer.name;
        EXPECT_FALSE (file.getSiblingFile (file.getFileName() + ".unreadable-2").exists()) << writer.name << ": a good file set aside";
        EXPECT_TRUE (zorvi::project::takeUnreadableFileNotices().empty()) << writer.name;
        if (! writer.again)
        {
            EXPECT_TRUE (zorvi::ui::SettingsFile (file, getApplicationSettingsOptions()).getAllProperties().size() >= 2)
                << writer.name << ": the other copy's value merged in";
        }
        settings.reset();
    }
}

//==============================================================================
// Several processes writing one file at the same time

namespace
{
constexpr int writerRounds = 25;
}

// Run only as a child of the test below: one writer process that stores a new key in every round.
TEST (DISABLED_SharedPropertiesFileWriterProcess, WritesItsKeys)
{
    const auto writer = juce::SystemStats::getEnvironmentVariable ("ZQ_SETTINGS_WRITER", {});
    ASSERT_TRUE (writer.isNotEmpty());
    for (int round = 0; round < writerRounds; ++round)
    {
        SharedPropertiesFile file (getApplicationSettingsOptions());
        file.setValue ("writer" + writer + "_" + juce::String (round), round);
        ASSERT_TRUE (file.saveMerged());
    }
}

// Catches a merge that is not serialised between processes: two processes reading the file at
// the same moment and writing one after the other would lose the first one's key.
TEST (SharedPropertiesFile, WritersInSeveralProcessesLoseNoKey)
{
    ScopedSettingsSandbox sandbox;
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    constexpr int writerCount = 4;

    std::vector<std::unique_ptr<zorvi::test::ScopedChildProcess>> writers;
    for (int w = 0; w < writerCount; ++w)
    {
        ScopedEnvironmentVariable id ("ZQ_SETTINGS_WRITER", juce::String (w));
        writers.push_back (std::make_unique<zorvi::test::ScopedChildProcess>());
        ASSERT_TRUE (writers.back()->start ({ self.getFullPathName(), "--gtest_also_run_disabled_tests",
                                              "--gtest_filter=DISABLED_SharedPropertiesFileWriterProcess.*" },
                                            sandbox.root().getChildFile ("writer" + juce::String (w) + ".log")));
    }
    for (auto& writer : writers)
        while (writer->isRunning())
            juce::Thread::sleep (10);

    juce::PropertiesFile reader (getApplicationSettingsOptions());
    int missing = 0;
    for (int w = 0; w < writerCount; ++w)
        for (int round = 0; round < writerRounds; ++round)
            missing += reader.containsKey ("writer" + juce::String (w) + "_" + juce::String (round)) ? 0 : 1;
    EXPECT_EQ (missing, 0) << sandbox.root().getChildFile ("writer0.log").loadFileAsString();
}
