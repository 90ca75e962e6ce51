// Renders the project and preset flows at 100 % and 200 %: the menu with its recent projects (one
// deleted, one on a drive that does not answer) and its presets, drops refused, the questions (UNSAVED
// PROJECT, OPEN PROJECT, REPLACE PROJECT, PROJECT FILE CHANGED, and REPLACE CURRENT MATRIX of RESUME
// BATCH… over samples the batch did not make), the
// PRESET FALLBACK dialog with its lines and with its summary, the SAVE PRESET name dialog, the
// alerts about an instrument state that is not restored or not saved, about an instrument that
// stopped answering and the save that kept its last state, and about a presets file that could not
// be read and was kept aside, UNSAVED PROJECT alone over EXPORT COMPLETE, a card and the
// SAVE FAILED alerts with a path of 4,000 bytes, OPEN FAILED for a file changed while it was read
// and for a name that is not UTF-8, the job overlays of a save,
// an open and an instrument restore, and the project button's three labels.
// With ZQ_SCREENSHOT_DIR set (scripts/screenshots-projects) the pictures are written for a look
// by eye; in every run each render is checked for its size and for its texts (the menus, what is
// on top of the window, the button's strip): whole, inside their controls and apart.

#include "ProjectUiTestSupport.h"
#include "instrument/VirtualInstrumentHost.h"
#include "project/KeptProjects.h"
#include "project/ProjectFileReplace.h"
#include "project/UnreadableFiles.h"
#include "support/HeldOutsidePaths.h"
#include "ui/importreview/ImportReviewHarness.h"
#include "ui/project/ProjectInstrumentSave.h"
#include "ui/project/ProjectOpenWords.h"

#include <sys/stat.h>

using namespace zorvi::projectui;

namespace
{
juce::String suffixFor (int preset)
{
    return preset == 2 ? "-200" : "-100";
}

void saveWindow (MainWindowHarness& window, const juce::String& name, int preset)
{
    const auto image = window.render();
    EXPECT_EQ (image.getWidth(), preset == 2 ? 1400 : 700) << name;
    zorvi::ui::testing::saveScreenshotIfRequested (image, name + suffixFor (preset));
    EXPECT_GT (zorvi::ui::testing::expectTextsWholeAndApart (zorvi::ui::testing::frontmostCover (window.editor()), name + suffixFor (preset),
                                                             preset == 2 ? 2.0f : 1.0f),
               0u)
        << name;
}

// The footer strip with the project button, twice its height above and below.
void saveButton (MainWindowHarness& window, const juce::String& name, int preset)
{
    auto& e = window.editor();
    const auto area = e.presetButton.getBounds().expanded (e.presetButton.getHeight() * 2);
    const auto image = e.createComponentSnapshot (area, true, 1.0f);
    EXPECT_EQ (image.getWidth(), area.getWidth()) << name;
    zorvi::ui::testing::saveScreenshotIfRequested (image, name + suffixFor (preset));
    EXPECT_GT (zorvi::ui::testing::expectTextsWholeAndApart (e, name + suffixFor (preset), preset == 2 ? 2.0f : 1.0f, {},
                                                             area.toFloat()),
               0u)
        << name;
}

// The popup windows on the desktop that were not there before, drawn where they are on screen.
juce::Image renderMenus (const juce::Array<juce::Component*>& before)
{
    juce::Array<juce::Component*> menus;
    juce::Rectangle<int> area;
    for (auto* c : desktopWindows())
        if (! before.contains (c) && c->isShowing())
        {
            menus.add (c);
            area = area.isEmpty() ? c->getScreenBounds() : area.getUnion (c->getScreenBounds());
        }
    juce::Image image (juce::Image::ARGB, juce::jmax (1, area.getWidth()), juce::jmax (1, area.getHeight()), true);
    juce::Graphics g (image);
    for (auto* menu : menus)
        g.drawImageAt (menu->createComponentSnapshot (menu->getLocalBounds(), true, 1.0f), menu->getScreenX() - area.getX(),
                       menu->getScreenY() - area.getY());
    return image;
}

// The real menu under the button, with the submenu that `downs` presses of the down key reach
// opened by the right key (the keys, not the pointer: the display is shared with other test
// programs, whose popups the pointer would disturb).
void saveMenu (MainWindowHarness& window, int downs, const juce::String& name, int preset)
{
    auto& e = window.editor();
    e.presetMenuLauncher = nullptr;
    const auto before = desktopWindows();
    e.grabKeyboardFocus();
    e.showPresetMenu();
    auto* menu = waitForNewWindow (before);
    ASSERT_NE (menu, nullptr) << name;
    zorvi::ui::testing::pumpMessagesFor (150.0);
    auto* peer = menu->getPeer();
    ASSERT_NE (peer, nullptr);
    for (int i = 0; i < downs; ++i)
        peer->handleKeyPress (juce::KeyPress (juce::KeyPress::downKey));
    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::rightKey));
    zorvi::ui::testing::pumpMessagesFor (200.0);

    const auto image = renderMenus (before);
    EXPECT_GE (image.getWidth(), zorvi::ui::projectMenuMinimumWidth (preset)) << name;
    zorvi::ui::testing::saveScreenshotIfRequested (image, name + suffixFor (preset));
    for (auto* c : desktopWindows())
    {
        if (! before.contains (c) && c->isShowing())
        {
            EXPECT_GT (zorvi::ui::testing::expectTextsWholeAndApart (*c, name + suffixFor (preset), preset == 2 ? 2.0f : 1.0f), 0u) << name;
        }
    }
    juce::PopupMenu::dismissAllActiveMenus();
    zorvi::ui::testing::pumpMessagesFor (100.0);
}

// The job overlay of a project flow, as its phase text shows it.
void saveOverlay (MainWindowHarness& window, const juce::String& phase, const juce::String& name, int preset)
{
    auto& e = window.editor();
    e.processingActive = true;
    e.processingResultReady = false;
    {
        const std::lock_guard<std::mutex> lock (e.processingJob->textLock);
        e.processingJob->phaseText = phase;
    }
    e.processingDisplayedProgress = 0.45f;
    e.processingOverlay.setVisible (true);
    e.processingOverlay.toFront (false);
    saveWindow (window, name, preset);
    e.processingOverlay.setVisible (false);
    e.processingActive = false;
    e.processingDisplayedProgress = 0.0f;
}
} // namespace

// Catches a project dialog, menu, overlay or label that fails to render at either scale, or shows a
// text cut short, out of its control or over another.
TEST (ProjectScreenshots, MenuQuestionsFallbacksOverlaysAndLabels)
{
    for (const int preset : { 0, 2 })
    {
        SCOPED_TRACE (preset);
        zorvi::project::getUserPresetsFile().getParentDirectory().deleteRecursively();
        zorvi::test::ScopedTemporaryFolder folder;
        MainWindowHarness window (true, preset);
        auto& e = window.editor();
        ProjectSeams seams (e);
        window.fill (4, 3, 12, false);

        // The menu: one recent project deleted, two user presets, the current one ticked (the tick
        // is not drawn).
        const auto kick = folder.get().getChildFile ("Kick.zorvi");
        ASSERT_TRUE (kick.replaceWithText ("x"));
        e.recentProjects = { kick.getFullPathName(), folder.get().getChildFile ("Old Snare Session.zorvi").getFullPathName() };
        for (const auto* name : { "Studio A Drums", "Overheads Only" })
            e.userPresets.push_back ({ name, e.processorRef.createStateXml(), nullptr });
        e.currentPresetName = "Studio A Drums";
        saveMenu (window, 3, "menu-recent", preset);
        // A recent project on a drive that stopped answering: shown, not offered, and said to be
        // unchecked.
        {
            const auto stopped = folder.get().getChildFile ("Network share");
            ASSERT_TRUE (stopped.createDirectory());
            zorvi::test::HeldOutsidePaths held (stopped);
            e.recentProjects.add (stopped.getChildFile ("Live Room Overheads.zorvi").getFullPathName());
            saveMenu (window, 3, "menu-recent-unchecked", preset);
            e.recentProjects.remove (e.recentProjects.size() - 1);
        }
        saveMenu (window, 6, "menu-presets", preset);
        // A batch that waits: RESUME BATCH… after the recent projects, highlighted.
        e.batchSession.active = e.batchSession.paused = true;
        saveMenu (window, 4, "menu-resume-batch", preset);
        // RESUME BATCH… over samples the batch did not leave in the matrix: the replace question.
        e.resumeBatchProcessing();
        ASSERT_NE (e.batchPauseDialog, nullptr);
        EXPECT_EQ (e.batchPauseDialog->getTitle(), "REPLACE CURRENT MATRIX");
        saveWindow (window, "resume-batch-replace", preset);
        e.batchPauseDialog.reset();
        e.batchSession = {};

        // The questions.
        e.processorRef.savedProjectFingerprint = "changed";
        e.newProject();
        ASSERT_NE (e.confirmDialog, nullptr);
        saveWindow (window, "unsaved-project", preset);
        e.confirmDialog.reset();

        // New while EXPORT COMPLETE is open: the question alone, the export card hidden behind it
        // (and gone with the old project once the new one starts).
        {
            Processor::ExportSummary summary;
            summary.filesWritten = summary.filesAttempted = summary.activeSlotFiles = 12;
            e.showExportCompleteDialog (summary, folder.get().getChildFile ("Kit export"), {}, true);
            saveWindow (window, "export-complete", preset);
            e.newProject();
            ASSERT_NE (e.confirmDialog, nullptr);
            saveWindow (window, "unsaved-project-over-export-complete", preset);
            e.confirmDialog.reset();
            e.exportDialog.reset();
            e.showOnlyFrontCard();
        }

        // New over the import review: the question alone, the review hidden behind it.
        e.showImportAnalysis (zorvi::ui::testing::makeSyntheticAnalysis (3, 4, 12));
        e.newProject();
        ASSERT_NE (e.confirmDialog, nullptr);
        saveWindow (window, "unsaved-project-over-import-review", preset);
        e.confirmDialog.reset();
        e.importAnalysis.reset();
        e.showOnlyFrontCard();

        // A card and alerts naming a path of 4,000 bytes: broken over lines at its slashes.
        {
            juce::String deep = "/home/someone/Sessions";
            while (deep.getNumBytesAsUTF8() < 3980)
                deep << "/Drum Recordings " << juce::String (deep.length());
            Processor::ExportSummary summary;
            summary.filesAttempted = 12;
            summary.failureReason = "File name too long";
            e.showExportCompleteDialog (summary, juce::File (deep), {}, false);
            saveWindow (window, "export-failed-long-path", preset);
            e.exportDialog.reset();
            e.showOnlyFrontCard();
            zorvi::ui::testing::saveAlert ({ "SAVE FAILED/Cannot write " + deep + "/Kit.zorvi: File name too long" }, "save-failed-long-path",
                                           preset, zorvi::ui::AlertKind::failure);
            // A folder whose own path leaves no room for the temporary file beside the project.
            const auto deeper = deep + "/Overheads " + juce::String::repeatedString ("0", 90);
            const auto noRoom = zorvi::project::replacementFileProblem (juce::File (deeper + "/Kit.zorvi"));
            EXPECT_NE (noRoom, "");
            zorvi::ui::testing::saveAlert ({ "SAVE FAILED/" + noRoom }, "save-failed-folder-too-long", preset, zorvi::ui::AlertKind::failure);
        }

        // OPEN FAILED for a file changed while it was read, and for a name that is not UTF-8.
        zorvi::ui::testing::saveAlert ({ "OPEN FAILED/"
                                         + zorvi::ui::projectOpenFailureText (kick, zorvi::project::ProjectFailureKind::changedMeanwhile,
                                                                              "Project checksum mismatch") },
                                       "open-failed-changed-meanwhile", preset, zorvi::ui::AlertKind::failure);
        {
            const char* arguments[] = { "ZorviQuendal", "/home/someone/Sessions/Caf\xe9 Kit.zorvi" };
            zorvi::ui::testing::saveAlert ({ "OPEN FAILED/" + zorvi::standalone::describeArgumentsNotUtf8 (2, arguments) },
                                           "open-failed-not-utf8", preset, zorvi::ui::AlertKind::failure);
        }

        e.processorRef.currentProjectFile.set (kick);
        e.processorRef.savedProjectFingerprint = e.projectFingerprint();
        e.openProject (kick);
        MainWindowHarness::deliverPostedMessages(); // the file is looked at off the window's thread first
        ASSERT_NE (e.confirmDialog, nullptr);
        saveWindow (window, "open-project", preset);
        e.confirmDialog.reset();

        e.saveProject (true, nullptr);
        MainWindowHarness::deliverPostedMessages(); // the chooser's start and the target are looked at off the window's thread
        seams.choose (kick);
        MainWindowHarness::deliverPostedMessages();
        ASSERT_NE (e.replaceProjectDialog, nullptr);
        saveWindow (window, "replace-project", preset);
        e.replaceProjectDialog.reset();

        // Drops refused: a named pipe dropped as a project, a folder dropped as a stem, told in the
        // command line's and the import chooser's words.
        const auto pipe = folder.get().getChildFile ("Session Backup.zorvi");
        ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
        const int alertsBeforeDrops = seams.alerts.size();
        e.filesDropped ({ pipe.getFullPathName() }, 10, 10);
        ASSERT_TRUE (zorvi::ui::testing::pumpMessagesUntil ([&] { return seams.alerts.size() > alertsBeforeDrops; }, 20000.0));
        ASSERT_TRUE (seams.alerts[seams.alerts.size() - 1].startsWith ("OPEN FAILED/")) << seams.alerts[seams.alerts.size() - 1];
        zorvi::ui::testing::saveAlert (seams.alerts, "drop-refused-project", preset, zorvi::ui::AlertKind::failure);
        // Over the recorded samples too, the folder is refused before anything is asked or changed.
        const auto stems = folder.get().getChildFile ("Kick Takes.wav");
        ASSERT_TRUE (stems.createDirectory());
        const int alertsBeforeStem = seams.alerts.size();
        e.filesDropped ({ stems.getFullPathName() }, 10, 10);
        ASSERT_TRUE (zorvi::ui::testing::pumpMessagesUntil ([&] { return seams.alerts.size() > alertsBeforeStem; }, 20000.0));
        ASSERT_TRUE (seams.alerts[seams.alerts.size() - 1].startsWith ("UNSUPPORTED AUDIO STEM/")) << seams.alerts[seams.alerts.size() - 1];
        EXPECT_EQ (e.importDialog, nullptr) << "asked to replace the matrix for a stem it refuses";
        zorvi::ui::testing::saveAlert (seams.alerts, "drop-refused-stem", preset, zorvi::ui::AlertKind::failure);
        // A stem whose name is not UTF-8 text, as the framework hands a drop over: told as the
        // command line tells such a project.
        const int alertsBeforeName = seams.alerts.size();
        e.filesDropped ({ juce::URL::removeEscapeChars (folder.get().getFullPathName() + "/Caisse Claire %E9t%E9.wav") }, 10, 10);
        ASSERT_TRUE (zorvi::ui::testing::pumpMessagesUntil ([&] { return seams.alerts.size() > alertsBeforeName; }, 20000.0));
        ASSERT_TRUE (seams.alerts[seams.alerts.size() - 1].startsWith ("IMPORT FAILED/Stem file name is not UTF-8 text:"))
            << seams.alerts[seams.alerts.size() - 1];
        zorvi::ui::testing::saveAlert (seams.alerts, "drop-refused-stem-not-utf8", preset, zorvi::ui::AlertKind::failure);
        pipe.deleteFile();
        stems.deleteRecursively();

        // A Save over a project file another copy of the program changed since it was opened here.
        const auto session = folder.get().getChildFile ("Studio A Drums - Overheads Session.zorvi");
        ASSERT_TRUE (session.replaceWithText ("another copy's save"));
        e.processorRef.currentProjectFile.set (session);
        e.processorRef.projectStoredMedia.set (nullptr);
        e.saveProject (false, nullptr);
        ASSERT_TRUE (finishJob (window)) << e.statusText;
        ASSERT_NE (e.replaceProjectDialog, nullptr);
        EXPECT_EQ (e.replaceProjectDialog->getTitle(), "PROJECT FILE CHANGED");
        saveWindow (window, "project-changed", preset);
        e.replaceProjectDialog.reset();
        e.processorRef.currentProjectFile.set (kick);

        // The fallback dialog, with two lines and with the summary for three.
        e.showPresetFallbackDialog ({ "Output device unavailable: Studio Interface (USB)",
                                      "SLOT3: saved input is unavailable. Review input routing before recording." });
        saveWindow (window, "preset-fallback-lines", preset);
        e.presetFallbackDialog.reset();
        e.showPresetFallbackDialog ({ "one", "two", "three" });
        saveWindow (window, "preset-fallback-summary", preset);
        e.presetFallbackDialog.reset();

        // The offer of the takes an earlier quit by a signal kept, one and several.
        const auto dataFolder = zorvi::project::getProgramDataFolder();
        e.offerKeptProjects ({ dataFolder.getChildFile ("Untitled takes 2026-12-15 23-40-12.zorvi") });
        ASSERT_NE (e.keptProjectsDialog, nullptr);
        saveWindow (window, "takes-kept", preset);
        e.keptProjectsDialog.reset();
        e.offerKeptProjects ({ dataFolder.getChildFile ("Untitled takes 2026-12-14 08-02-51.zorvi"),
                               dataFolder.getChildFile ("Untitled takes 2026-12-15 23-40-12.zorvi") });
        saveWindow (window, "takes-kept-several", preset);
        e.keptProjectsDialog.reset();

        // The name dialog.
        e.showSavePresetAsDialog();
        ASSERT_NE (e.textInputDialog, nullptr);
        saveWindow (window, "save-preset", preset);
        e.textInputDialog.reset();

        // The alerts about an instrument state stored on its own: not restored for want of memory,
        // and a save that had to leave it out.
        zorvi::ui::testing::saveAlert ({ "INSTRUMENT NOT RESTORED/"
                                         + zorvi::project::describeUnreadInstrumentState ("Grand Piano Library XL", zorvi::project::StoredStateRead::tooLarge,
                                                                                          1873400000) },
                                       "instrument-state-too-large", preset, zorvi::ui::AlertKind::failure);
        e.processorRef.currentProjectFile.set ({});
        juce::XmlElement held ("EDITOR");
        auto* instrument = held.createNewChildElement ("INSTRUMENT");
        instrument->setAttribute ("identifier", "VST3-Grand Piano Library XL-1-2");
        instrument->setAttribute ("stateMember", zorvi::project::instrumentStateMemberName);
        e.processorRef.projectEditorStateXml.set (held.toString());
        e.saveProject (true, nullptr);
        MainWindowHarness::deliverPostedMessages();
        seams.choose (folder.get().getChildFile ("Without.zorvi"));
        ASSERT_TRUE (finishJob (window)) << e.statusText;
        zorvi::ui::testing::saveAlert (seams.alerts, "saved-without-instrument-state", preset, zorvi::ui::AlertKind::failure);
        e.processorRef.projectEditorStateXml.set ({});

        // The alerts about an instrument that stopped answering, and a save that kept the state it
        // last gave (at a time of the day before, and without one: the project's own).
        zorvi::ui::testing::saveAlert ({ "INSTRUMENT STOPPED ANSWERING/" + zorvi::ui::instrumentStoppedAnsweringText ("Grand Piano Library XL") },
                                       "instrument-stopped-answering", preset, zorvi::ui::AlertKind::failure);
        zorvi::ui::testing::saveAlert ({ "PROJECT SAVED/"
                                         + zorvi::ui::savedWithLastInstrumentStateText (juce::Time::getCurrentTime() - juce::RelativeTime::days (1)) },
                                       "saved-with-last-instrument-state", preset, zorvi::ui::AlertKind::failure);
        zorvi::ui::testing::saveAlert ({ "PROJECT SAVED/" + zorvi::ui::savedWithLastInstrumentStateText (std::nullopt) },
                                       "saved-with-project-instrument-state", preset, zorvi::ui::AlertKind::failure);
        // And a save whose instrument never gave a state: the project without it.
        zorvi::project::LargeInstrumentState givenNone;
        givenNone.noStateReason = zorvi::VirtualInstrumentHost::getStoppedAnsweringMessage();
        givenNone.savedWithoutState = true;
        zorvi::ui::testing::saveAlert ({ "PROJECT SAVED/" + zorvi::ui::describeInstrumentStateSaved (givenNone)->alert },
                                       "saved-instrument-without-state", preset, zorvi::ui::AlertKind::failure);

        // The alert about a presets file that could not be read, kept aside when a preset is stored.
        const auto presetsFile = zorvi::project::getUserPresetsFile();
        ASSERT_TRUE (presetsFile.getParentDirectory().createDirectory());
        ASSERT_TRUE (presetsFile.replaceWithText ("<ZORVI_USER_PRESETS><PRESET name=\"Studio A"));
        e.showSavePresetAsDialog();
        ASSERT_NE (e.textInputDialog, nullptr);
        e.textInputDialog->getTextEditor().setText ("Kit");
        e.textInputDialog->getOkButton().triggerClick();
        MainWindowHarness::deliverPostedMessages();
        ASSERT_EQ (e.statusText, "PRESET SAVED");
        window.uiTick();
        ASSERT_TRUE (seams.alerts[seams.alerts.size() - 1].startsWith ("UNREADABLE FILE KEPT/Cannot read UserPresets.xml. It was kept as "));
        zorvi::ui::testing::saveAlert (seams.alerts, "unreadable-file-kept", preset, zorvi::ui::AlertKind::failure);
        presetsFile.getSiblingFile ("UserPresets.xml.unreadable").deleteFile();

        // The alert about a file of the program's own that cannot be written: a folder where the
        // recent list belongs. Taken as written afterwards, so that the next scale tells it anew.
        const auto recentFile = zorvi::project::getRecentProjectsFile();
        recentFile.deleteFile();
        ASSERT_TRUE (recentFile.createDirectory());
        e.rememberProject (kick);
        window.uiTick();
        ASSERT_TRUE (seams.alerts[seams.alerts.size() - 1].startsWith ("SETTINGS SAVE FAILED/Cannot write RecentProjects.xml: "))
            << seams.alerts[seams.alerts.size() - 1];
        zorvi::ui::testing::saveAlert (seams.alerts, "own-file-not-written", preset, zorvi::ui::AlertKind::failure);
        ASSERT_TRUE (recentFile.deleteRecursively());
        zorvi::project::noteOwnFileWritten (recentFile);

        // The job overlays.
        saveOverlay (window, "SAVING PROJECT", "overlay-saving", preset);
        saveOverlay (window, "OPENING PROJECT", "overlay-opening", preset);
        saveOverlay (window, "RESTORING INSTRUMENT", "overlay-restoring", preset);

        // The button's three labels.
        e.processorRef.currentProjectFile.set ({});
        e.processorRef.savedProjectFingerprint = e.projectFingerprint();
        e.refreshPresetButtonText();
        saveButton (window, "button-untitled", preset);
        e.processorRef.currentProjectFile.set (kick);
        e.processorRef.savedProjectFingerprint = "changed";
        e.refreshPresetButtonText();
        ASSERT_TRUE (e.presetButton.getButtonText().contains ("*"));
        saveButton (window, "button-unsaved", preset);
        e.projectSaving = true;
        e.refreshPresetButtonText();
        saveButton (window, "button-saving", preset);
        e.projectSaving = false;
    }
}
