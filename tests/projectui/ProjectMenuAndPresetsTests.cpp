// The project and preset menu (through its seam, and once clicked for real) and the settings
// presets behind it: storing under a typed name, applying DEFAULT or a user preset, the tick that
// follows changes, and a preset file that cannot be written.

#include "ProjectUiTestSupport.h"
#include "project/OwnFileWrites.h"
#include "project/RecentProjects.h"
#include "project/SettingsPresets.h"
#include "support/OtherLockHolder.h"
#include "ui/PeerInput.h"

#include <array>

using namespace zorvi::projectui;

namespace
{
struct CleanFiles
{
    CleanFiles()
    {
        // A store an earlier test's window could not write was handed over when it went, and is
        // tried again each second: it would write its presets into this test's file.
        zorvi::project::forgetAllOwnFileChanges();
        zorvi::project::getUserPresetsFile().getParentDirectory().deleteRecursively();
    }
};

// Runs a step once the files are clean and before the window reads them.
struct BeforeTheWindow
{
    explicit BeforeTheWindow (const std::function<void()>& step)
    {
        if (step)
            step();
    }
};

struct MenuWindow
{
    explicit MenuWindow (int preset = 0, const std::function<void()>& beforeTheWindow = {})
        : prepared (beforeTheWindow), window (true, preset) {}

    CleanFiles clean;
    BeforeTheWindow prepared;
    MainWindowHarness window;
    ProjectSeams seams { window.editor() };
    zorvi::test::ScopedTemporaryFolder folder;

    Editor& editor() { return window.editor(); }

    // The name dialog: types the text into its field through the window and presses Return.
    void typeName (const juce::String& text)
    {
        auto& field = editor().textInputDialog->getTextEditor();
        ASSERT_TRUE (field.hasKeyboardFocus (true));
        zorvi::ui::testing::PeerInput input (editor());
        // A display with no window manager can take the window's focus away between two keys (the
        // focus events of a window made or closed before arrive late on a loaded machine), and the
        // keys then reach the window instead of the field: the field is given the focus back before
        // each key, as a user would click into it.
        const auto keyIntoField = [&] (const juce::KeyPress& key)
        {
            if (! field.hasKeyboardFocus (true))
                field.grabKeyboardFocus();
            input.key (key);
        };
        field.selectAll();
        keyIntoField (juce::KeyPress (juce::KeyPress::deleteKey));
        for (auto c : text)
            keyIntoField (juce::KeyPress ((int) c, {}, c));
        keyIntoField (juce::KeyPress (juce::KeyPress::returnKey));
        MainWindowHarness::deliverPostedMessages();
    }

    // A user preset applied through the menu's answer.
    void pickFromMenu (int menuId)
    {
        ASSERT_TRUE (openProjectMenu (editor(), seams));
        seams.pick (menuId);
        MainWindowHarness::deliverPostedMessages();
    }
};

const juce::String ellipsis = juce::String::fromUTF8 ("\xe2\x80\xa6");
} // namespace

// Catches the menu shown at the wrong place or size for the scale, and its answers reaching the
// wrong command (or any command for a dismissed menu or a recent entry that is gone).
TEST (ProjectMenu, ShownAtTheButtonAndDispatched)
{
    MenuWindow w (1);
    auto& e = w.editor();
    const auto kit = w.folder.get().getChildFile ("Kit.zorvi");
    writeProject (kit, 2, 2, 2, nullptr, [] (Processor& p) { p.setCaptureSlotInput (0, -1, false); });
    e.recentProjects = { kit.getFullPathName(), w.folder.get().getChildFile ("Gone.zorvi").getFullPathName() };

    ASSERT_TRUE (openProjectMenu (e, w.seams));
    ASSERT_EQ (w.seams.menuCalls, 1);
    EXPECT_EQ (w.seams.options.getTargetComponent(), &e.presetButton);
    EXPECT_EQ (w.seams.options.getStandardItemHeight(), 33);
    EXPECT_EQ (w.seams.options.getMinimumWidth(), 315);
    const auto items = describeMenu (w.seams.menu);
    EXPECT_TRUE (items.contains ("2000:Kit.zorvi"));
    EXPECT_TRUE (items.contains ("-2001:Gone.zorvi")) << "a deleted recent project is shown disabled";
    EXPECT_TRUE (items.contains ("+1:DEFAULT"));
    w.seams.pick (0);
    EXPECT_TRUE (w.seams.chooserCalls.empty());

    const std::pair<int, const char*> choosers[] = { { 11, "Open Zorvi project" }, { 12, "Save Zorvi project" }, { 13, "Save Zorvi project" } };
    for (const auto& [id, title] : choosers)
    {
        ASSERT_TRUE (openProjectMenu (e, w.seams));
        w.seams.pick (id);
        MainWindowHarness::deliverPostedMessages(); // the chooser's start is looked at off the window's thread
        ASSERT_FALSE (w.seams.chooserCalls.empty()) << id;
        EXPECT_EQ (w.seams.chooserCalls.back().title, title) << id;
        w.seams.choose ({});
    }

    ASSERT_TRUE (openProjectMenu (e, w.seams));
    w.seams.pick (3);
    ASSERT_NE (e.textInputDialog, nullptr);
    e.textInputDialog.reset();

    const auto chooserCount = w.seams.chooserCalls.size();
    ASSERT_TRUE (openProjectMenu (e, w.seams));
    e.recentProjects.clear(); // the list changed while the menu was open
    w.seams.pick (2000);
    EXPECT_FALSE (e.processingActive);
    e.recentProjects = { kit.getFullPathName() };
    ASSERT_TRUE (openProjectMenu (e, w.seams));
    w.seams.pick (2000);
    ASSERT_TRUE (finishJob (w.window));
    EXPECT_EQ (w.window.processor().currentProjectFile.get(), kit);
    EXPECT_EQ (w.seams.chooserCalls.size(), chooserCount);

    ASSERT_TRUE (openProjectMenu (e, w.seams));
    w.seams.pick (10);
    EXPECT_EQ (w.window.processor().currentProjectFile.get(), juce::File());
}

// Catches a window whose menus show the lists it read at its start, and whose stores write them
// back over what another copy of the program added meanwhile (that copy's recent project and its
// preset "A1" gone without a word): the menu shows what the files hold when it opens, a preset of
// the other copy's applies, and the window's own project and preset are added beside the other
// copy's in the files.
TEST (ProjectMenu, ShowsWhatAnotherCopyWroteWhenItOpens)
{
    MenuWindow w;
    auto& e = w.editor();
    const auto theirs = w.folder.get().getChildFile ("Theirs.zorvi");
    ASSERT_TRUE (theirs.replaceWithText ("x"));

    // The other copy, started after this window: its own lists, read from the files at its start.
    {
        juce::StringArray recent;
        zorvi::project::RecentProjectsSync recentSync;
        zorvi::project::refreshRecentProjects (recent, zorvi::project::getRecentProjectsFile(), recentSync);
        ASSERT_FALSE (zorvi::project::rememberProject (recent, theirs, zorvi::project::getRecentProjectsFile(), recentSync).has_value());

        zorvi::project::UserPresetsFileReading reading;
        auto presets = zorvi::project::readUserPresets (zorvi::project::getUserPresetsFile(), reading);
        std::vector<zorvi::project::UserPresetStore> unwritten;
        auto state = std::shared_ptr<juce::XmlElement> (w.window.processor().createStateXml());
        state->setAttribute ("columns", 3);
        const auto stored = zorvi::project::storeUserPresetMerged (presets, reading, unwritten, { "A1", state, nullptr },
                                                                   zorvi::project::getUserPresetsFile());
        ASSERT_EQ (stored.name, "A1");
        ASSERT_FALSE (stored.failure.has_value());
    }

    ASSERT_TRUE (openProjectMenu (e, w.seams));
    auto items = describeMenu (w.seams.menu);
    EXPECT_TRUE (items.contains ("2000:Theirs.zorvi")) << items.joinIntoString (" | ");
    EXPECT_TRUE (items.contains ("1000:A1")) << items.joinIntoString (" | ");
    w.seams.pick (1000);
    MainWindowHarness::deliverPostedMessages();
    EXPECT_EQ (e.currentPresetName, "A1");
    EXPECT_EQ (w.window.processor().columns.load(), 3) << "the other copy's preset applied";

    // The window's own store and project go beside the other copy's.
    e.showSavePresetAsDialog();
    w.typeName ("B1");
    EXPECT_EQ (e.statusText, "PRESET SAVED");
    juce::StringArray names;
    for (const auto& preset : zorvi::project::readUserPresets (zorvi::project::getUserPresetsFile()))
        names.add (preset.name);
    EXPECT_EQ (names, juce::StringArray ({ "A1", "B1" }));

    const auto mine = w.folder.get().getChildFile ("Mine.zorvi");
    e.rememberProject (mine);
    EXPECT_EQ (zorvi::project::readRecentProjects (zorvi::project::getRecentProjectsFile()),
               juce::StringArray (mine.getFullPathName(), theirs.getFullPathName()));
    EXPECT_EQ (e.recentProjects, juce::StringArray (mine.getFullPathName(), theirs.getFullPathName()));
}

// Catches a project remembered while another copy of the program held the recent list's lock (it
// writes the list at that moment) that is lost: the window shows it at once, and it is written once
// the lock is free, also when the window went meanwhile.
TEST (ProjectMenu, AProjectRememberedWhileAnotherCopyWritesTheListIsWrittenLater)
{
    auto w = std::make_unique<MenuWindow>();
    const auto mine = w->folder.get().getChildFile ("Mine.zorvi");
    const auto listFile = zorvi::project::getRecentProjectsFile();
    ASSERT_TRUE (listFile.getParentDirectory().createDirectory());
    {
        const zorvi::test::OtherLockHolder otherCopy (listFile);
        ASSERT_TRUE (otherCopy.isHeld());
        w->editor().rememberProject (mine);
        EXPECT_EQ (w->editor().recentProjects, juce::StringArray (mine.getFullPathName())) << "shown at once";
        EXPECT_TRUE (zorvi::project::readRecentProjects (listFile).isEmpty()) << "written under the other copy's lock";
    }
    w.reset();
    EXPECT_TRUE (zorvi::ui::testing::pumpMessagesUntil (
        [&] { return zorvi::project::readRecentProjects (listFile) == juce::StringArray (mine.getFullPathName()); }, 10000.0))
        << zorvi::project::readRecentProjects (listFile).joinIntoString (", ");
}

// Catches a menu whose items cannot be clicked: the real menu under the button, its last item
// clicked through the menu's own window.
TEST (ProjectMenu, RealMenuIsClicked)
{
    MenuWindow w;
    auto& e = w.editor();
    e.presetMenuLauncher = nullptr;
    const auto before = desktopWindows();
    e.grabKeyboardFocus(); // a menu closes itself when no window of the program has the focus
    w.window.clickOn (e.presetButton);
    auto* menu = waitForNewWindow (before);
    ASSERT_NE (menu, nullptr);
    zorvi::ui::testing::pumpMessagesFor (300.0); // a menu ignores releases in its first 250 ms
    ASSERT_GT (menu->getNumChildComponents(), 0);
    auto* last = menu->getChildComponent (menu->getNumChildComponents() - 1);
    ASSERT_GE (last->getHeight(), 22);
    auto* peer = menu->getPeer();
    ASSERT_NE (peer, nullptr);
    const auto at = peer->getComponent().getLocalPoint (last, last->getLocalBounds().getCentre()).toFloat();
    // The menu reads the buttons from the current modifiers, as the window system leaves them.
    auto time = juce::Time::currentTimeMillis();
    for (const auto mods : { juce::ModifierKeys(), juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), juce::ModifierKeys() })
    {
        juce::ModifierKeys::currentModifiers = mods;
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, mods, juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, time += 40);
    }
    juce::ModifierKeys::currentModifiers = {};

    const bool opened = zorvi::ui::testing::pumpMessagesUntil ([&e] { return e.textInputDialog != nullptr; });
    juce::PopupMenu::dismissAllActiveMenus();
    ASSERT_TRUE (opened);
    EXPECT_EQ (e.textInputDialog->getTextEditor().getText(), "");
}

//==================================================================================================
// Presets

// Catches a name stored untrimmed or under "DEFAULT", a blank name stored, a second dialog opened
// over the first, a later name in another letter case stored twice, and a dialog that does not
// start with the current preset's name.
TEST (SettingsPresets, TheNameDialogStoresTrimmedNames)
{
    MenuWindow w;
    auto& e = w.editor();
    e.showSavePresetAsDialog();
    ASSERT_NE (e.textInputDialog, nullptr);
    auto* dialog = e.textInputDialog.get();
    EXPECT_EQ (dialog->getTextEditor().getText(), "") << "DEFAULT is not offered as a name";
    e.showSavePresetAsDialog();
    EXPECT_EQ (e.textInputDialog.get(), dialog);

    w.typeName ("  Kit  ");
    EXPECT_EQ (e.textInputDialog, nullptr);
    ASSERT_EQ (e.userPresets.size(), 1u);
    EXPECT_EQ (e.userPresets[0].name, "Kit");
    EXPECT_NE (e.userPresets[0].audioSetup, nullptr);
    EXPECT_EQ (e.currentPresetName, "Kit");
    EXPECT_EQ (e.statusText, "PRESET SAVED");
    EXPECT_EQ (zorvi::project::readUserPresets (zorvi::project::getUserPresetsFile()).size(), 1u);

    for (const char* refused : { "default", "   ", "DEFAULT " })
    {
        e.statusText = "READY";
        e.showSavePresetAsDialog();
        EXPECT_EQ (e.textInputDialog->getTextEditor().getText(), "Kit");
        w.typeName (refused);
        EXPECT_EQ (e.textInputDialog, nullptr) << refused;
        EXPECT_EQ (e.userPresets.size(), 1u) << refused;
        EXPECT_EQ (e.statusText, "READY") << refused;
    }

    e.showSavePresetAsDialog();
    w.typeName ("KIT");
    ASSERT_EQ (e.userPresets.size(), 1u);
    EXPECT_EQ (e.userPresets[0].name, "KIT");
}

// Catches a presets file of more presets than the menu tells apart read whole (a million of them
// held the start for seconds, took gigabytes and the menu seconds more) or shown with ids that run
// into the recent projects' (the thousand-and-first preset opened a recent project), and a new
// preset added past them: the window reads the first thousand, the menu shows each with an id of
// its own below the recent projects', a new name is refused with the reason, a name there replaces
// its preset, and that save keeps the longer file aside instead of dropping the rest.
TEST (SettingsPresets, NoMorePresetsThanTheMenuTellsApart)
{
    constexpr int written = zorvi::project::maxUserPresets + 500;
    juce::String text;
    const auto writeFile = [&text] {
        juce::MemoryOutputStream out;
        out << "<ZORVI_USER_PRESETS>";
        for (int i = 0; i < written; ++i)
            out << "<PRESET name=\"Preset " << i << "\"><ZORVI_QUENDAL_STATE schemaVersion=\"5\"/></PRESET>";
        out << "</ZORVI_USER_PRESETS>";
        text = out.toString();
        const auto file = zorvi::project::getUserPresetsFile();
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithText (text));
    };
    MenuWindow w (0, writeFile);
    auto& e = w.editor();
    ASSERT_EQ ((int) e.userPresets.size(), zorvi::project::maxUserPresets);
    EXPECT_EQ (e.userPresets.back().name, "Preset 999");

    ASSERT_TRUE (openProjectMenu (e, w.seams));
    const auto items = describeMenu (w.seams.menu);
    int presetItems = 0;
    for (const auto& item : items)
    {
        const auto id = item.trimCharactersAtStart ("+-").getIntValue();
        presetItems += id >= zorvi::ui::firstUserPresetId && id < zorvi::ui::firstRecentProjectId ? 1 : 0;
    }
    EXPECT_EQ (presetItems, zorvi::project::maxUserPresets);
    EXPECT_TRUE (items.contains ("1999:Preset 999"));
    w.seams.pick (0);

    const auto file = zorvi::project::getUserPresetsFile();
    e.showSavePresetAsDialog();
    w.typeName ("Kit");
    EXPECT_EQ (e.statusText, "PRESET SAVE FAILED: The preset menu holds 1000 presets");
    EXPECT_EQ (w.seams.alerts, juce::StringArray ("PRESET SAVE FAILED/The preset menu holds 1000 presets. Save under the name of one you "
                                                   "no longer need to replace it."));
    EXPECT_EQ ((int) e.userPresets.size(), zorvi::project::maxUserPresets);
    EXPECT_EQ (file.loadFileAsString(), text);

    e.showSavePresetAsDialog();
    w.typeName ("preset 7");
    EXPECT_EQ (e.statusText, "PRESET SAVED");
    EXPECT_EQ (e.userPresets[7].name, "preset 7");
    EXPECT_EQ (file.getSiblingFile ("UserPresets.xml.unreadable").loadFileAsString(), text) << "the presets past the thousandth, kept";
    bool moreThanKept = true;
    EXPECT_EQ ((int) zorvi::project::readUserPresets (file, &moreThanKept).size(), zorvi::project::maxUserPresets);
    EXPECT_FALSE (moreThanKept);
}

// Catches a preset whose file could not be written reported as saved (it would be gone at the next
// start) or only on the status line.
TEST (SettingsPresets, AFailedWriteIsReported)
{
    MenuWindow w;
    auto& e = w.editor();
    const auto folder = zorvi::project::getUserPresetsFile().getParentDirectory();
    ASSERT_TRUE (folder.getParentDirectory().createDirectory());
    ASSERT_TRUE (folder.replaceWithText ("a file where the folder belongs"));

    e.showSavePresetAsDialog();
    w.typeName ("Kit");
    EXPECT_EQ (e.statusText, "PRESET SAVE FAILED: Cannot write user presets file");
    EXPECT_EQ (w.seams.alerts, juce::StringArray ("PRESET SAVE FAILED/Cannot write user presets file"));
    EXPECT_EQ (w.seams.alertKinds, std::vector<zorvi::ui::AlertKind> { zorvi::ui::AlertKind::failure }) << "a failure shows the warning icon";
    ASSERT_EQ (e.userPresets.size(), 1u) << "the preset stays for this session";
    ASSERT_TRUE (openProjectMenu (e, w.seams));
    EXPECT_TRUE (describeMenu (w.seams.menu).contains ("+1000:Kit"));
    folder.deleteFile();
}

// Catches a preset tick that never goes when the settings change, or never comes back when the
// change is undone, and DEFAULT from the menu clearing the library.
TEST (SettingsPresets, TheTickFollowsTheSettings)
{
    MenuWindow w;
    auto& e = w.editor();
    auto& p = w.window.processor();
    e.showSavePresetAsDialog();
    w.typeName ("Kit");
    w.window.fill (2, 2, 4, false);
    w.window.processor().setMatrixDimensions (2, 2);

    w.pickFromMenu (1000);
    EXPECT_EQ (e.statusText, "PRESET LOADED");
    EXPECT_EQ (e.currentPresetName, "Kit");
    EXPECT_TRUE (p.hasRecordedSamples()) << "a preset changes settings only";
    if (e.presetFallbackDialog != nullptr)
        clickDialogButton (w.window, e.presetFallbackDialog->getSecondaryButton());
    ASSERT_TRUE (openProjectMenu (e, w.seams));
    EXPECT_TRUE (describeMenu (w.seams.menu).contains ("+1000:Kit"));
    w.seams.pick (0);

    const int retrigger = p.retriggerMs.load();
    p.retriggerMs = retrigger + 50;
    for (int block = 0; block < 240 && ! e.presetDirty; ++block)
        w.window.uiTick();
    EXPECT_TRUE (e.presetDirty) << "not within 240 interface blocks";
    ASSERT_TRUE (openProjectMenu (e, w.seams));
    EXPECT_TRUE (describeMenu (w.seams.menu).contains ("1000:Kit"));
    w.seams.pick (0);

    p.retriggerMs = retrigger;
    for (int block = 0; block < 240 && e.presetDirty; ++block)
        w.window.uiTick();
    EXPECT_FALSE (e.presetDirty);

    w.pickFromMenu (1);
    EXPECT_EQ (e.currentPresetName, "DEFAULT");
    EXPECT_TRUE (p.hasRecordedSamples());
    ASSERT_TRUE (openProjectMenu (e, w.seams));
    EXPECT_TRUE (describeMenu (w.seams.menu).contains ("+1:DEFAULT"));
    w.seams.pick (0);

    // A preset that no longer exists still refreshes the snapshot.
    p.retriggerMs = retrigger + 30;
    w.pickFromMenu (1005);
    EXPECT_FALSE (e.presetDirty);
    EXPECT_EQ (e.presetSnapshotXml, e.createCurrentPresetSnapshotXml());
}

// Catches a preset applied while a recording runs (the processor would refuse it), and one lost
// instead of applied once the recording has ended.
TEST (SettingsPresets, APresetChosenWhileListeningWaits)
{
    MenuWindow w;
    auto& e = w.editor();
    auto& p = w.window.processor();
    e.showSavePresetAsDialog();
    w.typeName ("Kit");
    e.currentPresetName = "DEFAULT";

    p.listening = true;
    w.pickFromMenu (1000);
    EXPECT_EQ (e.currentPresetName, "DEFAULT");
    EXPECT_EQ (e.statusText, juce::String::fromUTF8 ("PROJECT ACTION PENDING \xe2\x80\x94 FINISHING CURRENT OPERATION"));
    p.listening = false;
    w.window.tick();
    EXPECT_EQ (e.currentPresetName, "Kit");
    EXPECT_EQ (e.statusText, "PRESET LOADED");
    // Without a device every available slot's input is missing: the fallback dialog says so.
    ASSERT_NE (e.presetFallbackDialog, nullptr);
    EXPECT_TRUE (e.presetFallbackDialog->getMessage().contains ("input is temporarily unavailable; routing will be restored automatically"));
}

// Catches the name dialog's initial text left in the field's default font, so that at 200 % the
// name shows at half the size of what the user types (and not centred in the field).
TEST (SettingsPresets, TheInitialNameFollowsTheScale)
{
    std::array<int, 2> widths {};
    for (const int preset : { 0, 2 })
    {
        MenuWindow w (preset);
        w.editor().currentPresetName = "Studio A Drums";
        w.editor().showSavePresetAsDialog();
        ASSERT_NE (w.editor().textInputDialog, nullptr);
        auto& field = w.editor().textInputDialog->getTextEditor();
        EXPECT_EQ (field.getText(), "Studio A Drums");
        widths[preset == 0 ? 0 : 1] = field.getTextWidth();
    }
    EXPECT_NEAR ((double) widths[1] / (double) widths[0], 2.0, 0.1) << widths[0] << " and " << widths[1];
}
