// The program's own files that it reads and writes: one its reader refuses is moved aside to a kept
// name before it is written again, and the user gets a notice; a readable, missing or empty file is
// written as before.

#include "ProjectTestSupport.h"
#include "app/ApplicationSettings.h"
#include "instrument/VirtualInstrumentHost.h"
#include "project/RecentProjects.h"
#include "project/SettingsPresets.h"
#include "project/UnreadableFiles.h"
#include "support/HostileXml.h"
#include "support/TestHelpers.h"
#include "ui/settings/NamingTemplateStorage.h"
#include "ui/toolkit/UiPreferences.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace zp = zorvi::project;
using zorvi::test::ScopedSettingsSandbox;
using zorvi::test::ScopedTemporaryFolder;

namespace
{
juce::String describe (const std::vector<zp::UnreadableFileNotice>& notices)
{
    juce::StringArray lines;
    for (const auto& notice : notices)
        lines.add (notice.original.getFileName() + " -> " + notice.kept.getFileName());
    return lines.joinIntoString (", ");
}

/** One writer of a file of the program's own: the file, how the test fills it with good values,
    the program's own write, and whether that write is in the file afterwards. */
struct Writer
{
    const char* name;
    juce::File (*file)();
    void (*seed)();
    bool (*write)();
    bool (*holdsTheWrite)();
};

const juce::String drumPlugIn ("/plugins/drum.vst3");

zp::UserPreset presetNamed (const juce::String& name)
{
    return { name, std::make_unique<juce::XmlElement> ("ZORVI_QUENDAL_STATE"), nullptr };
}

const std::vector<Writer>& writers()
{
    static const std::vector<Writer> list {
        { "the application settings", &zorvi::standalone::getApplicationSettingsFile,
          [] {
              zorvi::standalone::SharedPropertiesFile file (zorvi::standalone::getApplicationSettingsOptions());
              file.setValue ("windowX", 30);
              file.setValue ("audioSetup", "<DEVICESETUP deviceType=\"Fake\"/>");
              file.saveMerged();
          },
          [] {
              zorvi::standalone::SharedPropertiesFile file (zorvi::standalone::getApplicationSettingsOptions());
              file.setValue ("windowY", 40);
              return file.saveMerged();
          },
          [] {
              return zorvi::ui::SettingsFile (zorvi::standalone::getApplicationSettingsFile(), zorvi::standalone::getApplicationSettingsOptions())
                         .getIntValue ("windowY") == 40;
          } },
        { "the UI settings", &zorvi::ui::getUiPreferencesFile,
          [] { zorvi::ui::updateUiPreferences ([] (juce::PropertySet& p) { p.setValue ("uiScalePreset", 2); p.setValue ("lastImportFolder", "/kits"); }); },
          [] {
              zorvi::ui::saveUiScalePresetIndex (1);
              return true;
          },
          [] { return zorvi::ui::loadStoredUiScalePresetIndex() == std::optional<int> (1); } },
        { "the naming layout", &zorvi::ui::getUiPreferencesFile,
          [] { zorvi::ui::saveExportNamingTemplate ("{instrument}", zorvi::ui::writeNamingLayout ({ { "{instrument}", true } })); },
          [] {
              zorvi::ui::saveExportNamingTemplate ("{instrument}_x", zorvi::ui::writeNamingLayout ({ { "{instrument}", true }, { "_x", false } }));
              return true;
          },
          [] { return zorvi::ui::readNamingLayout (zorvi::ui::loadSavedExportNamingLayout(), "{instrument}_x").size() == 2; } },
        { "the plug-in cache", &zorvi::ui::getUiPreferencesFile,
          [] {
              juce::KnownPluginList list;
              list.addToBlacklist ("/plugins/old.vst3");
              zorvi::saveKnownPluginList (list);
          },
          [] {
              juce::KnownPluginList list;
              list.addToBlacklist (drumPlugIn);
              zorvi::saveKnownPluginList (list);
              return true;
          },
          [] {
              zorvi::KnownPlugins list;
              return zorvi::loadKnownPluginList (list) && list.getBlacklistedFiles() == std::vector<juce::String> { drumPlugIn };
          } },
        { "the recent list", &zp::getRecentProjectsFile,
          [] {
              juce::StringArray list;
              zp::rememberProject (list, juce::File ("/projects/old.zorvi"), zp::getRecentProjectsFile());
          },
          [] {
              juce::StringArray list;
              return zp::rememberProject (list, juce::File ("/projects/new.zorvi"), zp::getRecentProjectsFile());
          },
          // The write is the list's first entry (a readable list keeps the seed's behind it).
          [] { return zp::readRecentProjects (zp::getRecentProjectsFile())[0] == "/projects/new.zorvi"; } },
        { "the presets", &zp::getUserPresetsFile,
          [] {
              std::vector<zp::UserPreset> presets;
              presets.push_back (presetNamed ("Old"));
              zp::saveUserPresets (presets, zp::getUserPresetsFile());
          },
          [] {
              std::vector<zp::UserPreset> presets;
              presets.push_back (presetNamed ("New"));
              return zp::saveUserPresets (presets, zp::getUserPresetsFile());
          },
          [] {
              const auto presets = zp::readUserPresets (zp::getUserPresetsFile());
              return presets.size() == 1 && presets[0].name == "New";
          } },
    };
    return list;
}
} // namespace

// Catches a kept copy written over an earlier one (the user's first damaged file would be lost the
// second time), or a copy that is not the file's exact bytes.
TEST (UnreadableFiles, AKeptCopyTakesTheFirstFreeNameAndKeepsTheBytes)
{
    ScopedTemporaryFolder folder;
    const auto file = folder.get().getChildFile ("Zorvi Quendal.settings");
    struct Case { juce::StringArray earlier; const char* kept; };
    const Case cases[] = {
        { {}, "Zorvi Quendal.settings.unreadable" },
        { { "Zorvi Quendal.settings.unreadable" }, "Zorvi Quendal.settings.unreadable-2" },
        { { "Zorvi Quendal.settings.unreadable", "Zorvi Quendal.settings.unreadable-2" }, "Zorvi Quendal.settings.unreadable-3" },
        { { "Zorvi Quendal.settings.unreadable-2" }, "Zorvi Quendal.settings.unreadable" },
    };
    for (const auto& c : cases)
    {
        for (const auto& earlier : folder.get().findChildFiles (juce::File::findFiles, false))
            earlier.deleteFile();
        for (const auto& name : c.earlier)
            ASSERT_TRUE (folder.get().getChildFile (name).replaceWithText ("earlier " + name));
        ASSERT_TRUE (file.replaceWithText ("<PROPERTIES><VALUE"));
        const auto original = zorvi::projecttest::readBytes (file);

        ASSERT_TRUE (zp::setAsideUnreadableFile (file)) << c.kept;
        const auto kept = folder.get().getChildFile (c.kept);
        EXPECT_FALSE (file.exists()) << c.kept;
        EXPECT_EQ (zorvi::projecttest::readBytes (kept), original) << c.kept;
        for (const auto& name : c.earlier)
            EXPECT_EQ (folder.get().getChildFile (name).loadFileAsString(), "earlier " + name) << c.kept;
        const auto notices = zp::takeUnreadableFileNotices();
        ASSERT_EQ (notices.size(), 1u) << c.kept;
        EXPECT_EQ (notices[0].original, file);
        EXPECT_EQ (notices[0].kept, kept);
        EXPECT_FALSE (zp::hasUnreadableFileNotices()) << "told once";
    }

    // Every kept name taken: the file stays where it is, and the writer must not write.
    for (int number = 1; number <= 100; ++number)
        folder.get().getChildFile ("full.settings.unreadable" + (number == 1 ? juce::String() : "-" + juce::String (number))).create();
    const auto full = folder.get().getChildFile ("full.settings");
    ASSERT_TRUE (full.replaceWithText ("x"));
    EXPECT_FALSE (zp::setAsideUnreadableFile (full));
    EXPECT_EQ (full.loadFileAsString(), "x");
    EXPECT_FALSE (zp::hasUnreadableFileNotices());
}

// Catches a notice at a first start (no file yet), a message about an empty file that held nothing,
// and a folder moved away or written over.
TEST (UnreadableFiles, OnlyAFileThatHoldsSomethingIsMovedAside)
{
    ScopedTemporaryFolder folder;
    const auto missing = folder.get().getChildFile ("missing.settings");
    EXPECT_TRUE (zp::setAsideUnreadableFile (missing));

    const auto empty = folder.get().getChildFile ("empty.settings");
    ASSERT_TRUE (empty.create());
    EXPECT_TRUE (zp::setAsideUnreadableFile (empty));
    EXPECT_TRUE (empty.existsAsFile());

    const auto aFolder = folder.get().getChildFile ("folder.settings");
    ASSERT_TRUE (aFolder.createDirectory());
    EXPECT_FALSE (zp::setAsideUnreadableFile (aFolder));
    EXPECT_TRUE (aFolder.isDirectory());

    EXPECT_FALSE (zp::hasUnreadableFileNotices());
    EXPECT_EQ (folder.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
}

// Catches a writer of the program's own files that writes over one its reader refuses (every value
// in it lost, without a word): for each writer and each refused form, the original bytes survive
// under the kept name, the user gets one notice, and the write is in the new file. A readable file is
// written as it always was, and the next write after a kept one keeps nothing more.
TEST (UnreadableFiles, EveryWriterKeepsARefusedFileAndTellsOnce)
{
    for (const auto& writer : writers())
    {
        for (int form = -1; form < (int) zorvi::test::refusedFileForms().size(); ++form)
        {
            const ScopedSettingsSandbox sandbox;
            const juce::String what = juce::String (writer.name) + ", "
                                    + (form < 0 ? "a readable file" : zorvi::test::refusedFileForms()[(size_t) form].name);
            const auto file = writer.file();
            writer.seed();
            ASSERT_TRUE (file.existsAsFile()) << what;
            auto original = zorvi::projecttest::readBytes (file);
            if (form >= 0)
                original = zorvi::test::refusedFileForms()[(size_t) form].from (original);
            ASSERT_TRUE (file.replaceWithData (original.getData(), original.getSize())) << what;
            zp::takeUnreadableFileNotices();

            EXPECT_TRUE (writer.write()) << what;
            EXPECT_TRUE (writer.holdsTheWrite()) << what;
            const auto kept = file.getSiblingFile (file.getFileName() + ".unreadable");
            const auto notices = zp::takeUnreadableFileNotices();
            if (form < 0)
            {
                EXPECT_FALSE (kept.exists()) << what;
                EXPECT_TRUE (notices.empty()) << what << ": " << describe (notices);
                continue;
            }
            EXPECT_EQ (zorvi::projecttest::readBytes (kept), original) << what;
            ASSERT_EQ (notices.size(), 1u) << what << ": " << describe (notices);
            EXPECT_EQ (notices[0].original, file) << what;
            EXPECT_EQ (notices[0].kept, kept) << what;

            EXPECT_TRUE (writer.write()) << what;
            EXPECT_FALSE (file.getSiblingFile (file.getFileName() + ".unreadable-2").exists()) << what;
            EXPECT_TRUE (zp::takeUnreadableFileNotices().empty()) << what;
        }
    }
}

// Catches a presets file of another root (a file the program cannot read as presets) written over
// by the next stored preset.
TEST (UnreadableFiles, APresetsFileOfAnotherRootIsKept)
{
    const ScopedSettingsSandbox sandbox;
    const auto file = zp::getUserPresetsFile();
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText ("<?xml version=\"1.0\"?>\n<RECENT_PROJECTS><FILE path=\"/a.zorvi\"/></RECENT_PROJECTS>\n"));
    const auto original = zorvi::projecttest::readBytes (file);
    zp::takeUnreadableFileNotices();

    std::vector<zp::UserPreset> presets;
    presets.push_back (presetNamed ("Kit"));
    ASSERT_TRUE (zp::saveUserPresets (presets, file));
    EXPECT_EQ (zorvi::projecttest::readBytes (file.getSiblingFile ("UserPresets.xml.unreadable")), original);
    EXPECT_EQ (zp::takeUnreadableFileNotices().size(), 1u);
    EXPECT_EQ (zp::readUserPresets (file).size(), 1u);
}

// Catches a message that does not say which file was set aside or where its copy is, or that says a
// file read in part could not be read at all.
TEST (UnreadableFiles, TheMessageNamesEachFileAndWhereItWasKept)
{
    const std::vector<zp::UnreadableFileNotice> notices {
        { juce::File ("/home/u/.config/Zorvi Quendal.settings"), juce::File ("/home/u/.config/Zorvi Quendal.settings.unreadable") },
        { juce::File ("/home/u/.local/share/TOVRIN/ZorviQuendal/UserPresets.xml"),
          juce::File ("/home/u/.local/share/TOVRIN/ZorviQuendal/UserPresets.xml.unreadable-2") },
        { juce::File ("/home/u/.config/Zorvi Quendal UI.settings"), juce::File ("/home/u/.config/Zorvi Quendal UI.settings.unreadable"), true },
    };
    EXPECT_EQ (zp::describeUnreadableFiles (notices),
               "Cannot read Zorvi Quendal.settings. It was kept as /home/u/.config/Zorvi Quendal.settings.unreadable; a new file takes "
               "its place.\n\nCannot read UserPresets.xml. It was kept as "
               "/home/u/.local/share/TOVRIN/ZorviQuendal/UserPresets.xml.unreadable-2; a new file takes its place.\n\n"
               "Cannot read all of Zorvi Quendal UI.settings. It was kept as /home/u/.config/Zorvi Quendal UI.settings.unreadable; a new "
               "file takes its place with what could be read.");
    EXPECT_STREQ (zp::unreadableFilesTitle, "UNREADABLE FILE KEPT");
}

// Catches a named pipe (or any file that is not a regular file) in the place of a file of the
// program's own that its reader opens and waits on forever (the program hung at start with no
// window), or that a writer writes over or leaves in place: for each writer the pipe is never read,
// it is kept under the kept name (still a pipe), the user gets one notice, and the write is in the
// new file.
TEST (UnreadableFiles, AFileThatIsNoRegularFileIsKeptUnread)
{
    for (const auto& writer : writers())
    {
        const ScopedSettingsSandbox sandbox;
        const auto file = writer.file();
        writer.seed();
        ASSERT_TRUE (file.deleteFile()) << writer.name;
        ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0) << writer.name;
        zp::takeUnreadableFileNotices();

        EXPECT_TRUE (writer.write()) << writer.name;
        EXPECT_TRUE (writer.holdsTheWrite()) << writer.name;
        struct stat kept {};
        ASSERT_EQ (::lstat (file.getSiblingFile (file.getFileName() + ".unreadable").getFullPathName().toRawUTF8(), &kept), 0) << writer.name;
        EXPECT_TRUE (S_ISFIFO (kept.st_mode)) << writer.name;
        EXPECT_EQ (zp::takeUnreadableFileNotices().size(), 1u) << writer.name;
    }
}

// Catches a file kept aside when no window is left to tell it in (at the quit) that the next start
// never tells: the notice waits beside the file, the next start's queue has it once (the kept copy's
// path, and whether the file was read in part), and the start after that has nothing. A notice
// whose kept copy the user removed meanwhile is not told.
TEST (UnreadableFiles, ANoticeLeftAtTheQuitIsToldAtTheNextStart)
{
    const ScopedSettingsSandbox sandbox;
    const auto settings = zorvi::standalone::getApplicationSettingsFile();
    const auto presets = zp::getUserPresetsFile();
    for (const auto& file : { settings, presets })
    {
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithText ("not XML"));
    }
    zp::takeUnreadableFileNotices();
    ASSERT_TRUE (zp::setAsideUnreadableFile (settings, true));
    ASSERT_TRUE (zp::setAsideUnreadableFile (presets));
    const auto stored = zp::storeUntoldUnreadableFileNotices();
    EXPECT_EQ (stored.size(), 2u);
    EXPECT_FALSE (zp::hasUnreadableFileNotices());

    // The kept presets file is removed before the next start: nothing is left to tell about it.
    ASSERT_TRUE (presets.getSiblingFile ("UserPresets.xml.unreadable").deleteFile());
    const std::vector<juce::File> ownFiles { settings, zorvi::ui::getUiPreferencesFile(), presets, zp::getRecentProjectsFile() };
    zp::queueStoredUnreadableFileNotices (ownFiles);
    const auto told = zp::takeUnreadableFileNotices();
    ASSERT_EQ (told.size(), 1u) << describe (told);
    EXPECT_EQ (told[0].original, settings);
    EXPECT_EQ (told[0].kept, settings.getSiblingFile ("Zorvi Quendal.settings.unreadable"));
    EXPECT_TRUE (told[0].partlyRead);

    zp::queueStoredUnreadableFileNotices (ownFiles);
    EXPECT_FALSE (zp::hasUnreadableFileNotices()) << "told once";
}
