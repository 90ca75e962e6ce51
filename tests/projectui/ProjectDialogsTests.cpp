// The cards of the main window over a project's life: of the cards open only the front one is drawn,
// a card hides the panel it opens over (the import review, the settings window, the instrument setup
// panel, the About panel, a job's progress card), and a new project, an open, RESET ALL and NEW
// SESSION close every card and page the work that was there had open, while the program's own (TAKES
// KEPT) stays. Driven through the real window on a processor of the tests' own (the panels through
// the application as a user starts it); projects are real files written by the engine.

#include "ProjectUiTestSupport.h"
#include "support/DrawnText.h"
#include "ui/importreview/ImportReviewHarness.h"
#include "ui/project/ProjectRules.h"
#include "support/AudioFiles.h"
#include "support/CraftedAudioFiles.h"
#include "support/ProcessorFixture.h"

#include <atomic>
#include <thread>

using namespace zorvi::projectui;

namespace
{
struct DialogsWindow
{
    MainWindowHarness window;
    ProjectSeams seams { window.editor() };
    zorvi::test::ScopedTemporaryFolder folder;

    DialogsWindow()
    {
        zorvi::project::getUserPresetsFile().deleteFile();
        zorvi::project::getRecentProjectsFile().deleteFile();
    }

    Editor& editor() { return window.editor(); }
    Processor& processor() { return window.processor(); }

    juce::File project (const char* name)
    {
        const auto target = folder.get().getChildFile (name);
        writeProject (target, 2, 2, 4, nullptr, [] (Processor& p) { p.setCaptureSlotInput (0, -1, false); });
        return target;
    }

    // Recorded takes and a change since the baseline: a project change asks first.
    void makeUnsavedWork()
    {
        window.fill (2, 2, 4, false);
        processor().setMatrixDimensions (2, 3);
        ASSERT_TRUE (editor().hasUnsavedProjectChanges());
    }
};

bool isCard (juce::Component& child)
{
    return dynamic_cast<Editor::ChoiceDialogComponent*> (&child) != nullptr || dynamic_cast<Editor::TextInputDialogComponent*> (&child) != nullptr
           || dynamic_cast<zorvi::ui::ExportSettingsComponent*> (&child) != nullptr
           || dynamic_cast<zorvi::ui::BatchReviewComponent*> (&child) != nullptr;
}

// The cards the window shows now, front first.
std::vector<juce::Component*> shownCards (Editor& e)
{
    std::vector<juce::Component*> cards;
    for (int i = e.getNumChildComponents(); --i >= 0;)
        if (auto* child = e.getChildComponent (i); child != nullptr && isCard (*child) && child->isVisible())
            cards.push_back (child);
    return cards;
}

// Whether the window, painted as it is now, draws the text (spaces left out, as the recorder has it).
bool drawsText (Editor& e, const juce::String& text)
{
    const auto wanted = text.removeCharacters (" ");
    for (const auto& run : zorvi::test::recordDrawnText (e))
        if (run.text.contains (wanted))
            return true;
    return false;
}

Processor::ExportSummary allWritten()
{
    Processor::ExportSummary summary;
    summary.filesWritten = summary.filesAttempted = summary.activeSlotFiles = 4;
    return summary;
}

// One card of the family, opened as its flow opens it: its title as drawn, and its slot.
struct CardOpener
{
    const char* name;
    const char* title;
    std::function<void (DialogsWindow&)> open;
    std::function<juce::Component*(Editor&)> card;
    bool ofTheProject = true;
};

std::vector<CardOpener> cardFamily()
{
    return {
        { "EXPORT COMPLETE", "EXPORT COMPLETE",
          [] (DialogsWindow& w) { w.editor().showExportCompleteDialog (allWritten(), w.folder.get().getChildFile ("Export"), {}, true); },
          [] (Editor& e) -> juce::Component* { return e.exportDialog.get(); } },
        { "PRESET FALLBACK", "PRESET FALLBACK", [] (DialogsWindow& w) { w.editor().showPresetFallbackDialog ({ "KICK input 9 is unavailable" }); },
          [] (Editor& e) -> juce::Component* { return e.presetFallbackDialog.get(); } },
        { "a refusal notice", "CLEAR TO CHANGE LEAD",
          [] (DialogsWindow& w) { w.editor().showRefusalNotice ("CLEAR TO CHANGE LEAD", "CLEAR TO CHANGE LEAD", "Clear the matrix first."); },
          [] (Editor& e) -> juce::Component* { return e.noticeDialog.get(); } },
        { "the export settings card", "EXPORT", [] (DialogsWindow& w) { w.editor().showExportSettings(); },
          [] (Editor& e) -> juce::Component* { return e.exportSettings.get(); } },
        { "RESET", "RESET", [] (DialogsWindow& w) { w.editor().showClearDialog(); },
          [] (Editor& e) -> juce::Component* { return e.clearDialog.get(); } },
        { "the preset name", "SAVE PRESET", [] (DialogsWindow& w) { w.editor().showSavePresetAsDialog(); },
          [] (Editor& e) -> juce::Component* { return e.textInputDialog.get(); } },
        { "TAKES KEPT", "TAKES KEPT",
          [] (DialogsWindow& w) { w.editor().offerKeptProjects ({ w.folder.get().getChildFile ("Kept.zorvi") }); },
          [] (Editor& e) -> juce::Component* { return e.keptProjectsDialog.get(); }, false },
    };
}
} // namespace

// Catches a card drawn over another, whose text and buttons then show through it (UNSAVED PROJECT
// over EXPORT COMPLETE): over the whole family of cards, each opened over each other one, only the
// front card is drawn, and the one behind comes back, drawn alone, once the front one closes.
TEST (ProjectDialogs, CardsAreNeverDrawnOverEachOther)
{
    const auto family = cardFamily();
    for (const auto& behind : family)
    {
        DialogsWindow w;
        auto& e = w.editor();
        w.window.fill (2, 2, 4, false);
        behind.open (w);
        ASSERT_NE (behind.card (e), nullptr);
        for (const auto& front : family)
        {
            if (&behind == &front)
                continue;
            SCOPED_TRACE (juce::String (front.name) + " over " + behind.name);
            front.open (w);
            ASSERT_NE (front.card (e), nullptr);
            auto cards = shownCards (e);
            ASSERT_EQ (cards.size(), 1u);
            EXPECT_EQ (cards[0], front.card (e));
            EXPECT_TRUE (drawsText (e, front.title));
            // (The window's own header draws EXPORT and RESET under every card.)
            const juce::String behindTitle (behind.title);
            if (behindTitle != "EXPORT" && behindTitle != "RESET" && ! juce::String (front.title).contains (behindTitle))
            {
                EXPECT_FALSE (drawsText (e, behindTitle)) << "the card behind shows through";
            }

            // The front card goes (as its own flow or a UI tick finds it gone): the one behind is back.
            auto* frontCard = front.card (e);
            if (frontCard == e.exportSettings.get())
                e.exportSettings.reset();
            else if (frontCard == e.textInputDialog.get())
                e.textInputDialog.reset();
            else
                for (auto* slot : { &e.exportDialog, &e.presetFallbackDialog, &e.noticeDialog, &e.clearDialog, &e.keptProjectsDialog })
                    if (slot->get() == frontCard)
                        slot->reset();
            w.window.uiTick();
            cards = shownCards (e);
            ASSERT_EQ (cards.size(), 1u);
            EXPECT_EQ (cards[0], behind.card (e));
        }
    }
}

// Catches the user's step from the issue: Ctrl+N while EXPORT COMPLETE is open drew UNSAVED PROJECT
// over the export card, and after DON'T SAVE the new empty project still showed the old project's
// EXPORT COMPLETE. CANCEL leaves everything as it was.
TEST (ProjectDialogs, NewWhileExportCompleteIsOpenAsksAloneAndLeavesNothingOfTheOldProject)
{
    for (const int preset : { 0, 2 })
    {
        SCOPED_TRACE (preset == 0 ? "100 %" : "200 %");
        zorvi::test::ScopedSettingsSandbox sandbox;
        MainWindowHarness window (true, preset);
        ProjectSeams seams (window.editor());
        auto& e = window.editor();
        window.fill (2, 2, 4, false);
        window.processor().setMatrixDimensions (2, 3);
        e.showExportCompleteDialog (allWritten(), juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("Export"), {}, true);
        e.grabKeyboardFocus();

        const auto command = juce::ModifierKeys::commandModifier;
        ASSERT_TRUE (window.pressKey (juce::KeyPress ('n', command, 'n')));
        ASSERT_NE (e.confirmDialog, nullptr);
        ASSERT_EQ (shownCards (e), std::vector<juce::Component*> { e.confirmDialog.get() });
        EXPECT_TRUE (drawsText (e, "UNSAVED PROJECT"));
        EXPECT_FALSE (drawsText (e, "EXPORT COMPLETE"));

        clickDialogButton (window, e.confirmDialog->getTertiaryButton()); // CANCEL
        window.uiTick();
        ASSERT_NE (e.exportDialog, nullptr) << "CANCEL changed nothing";
        EXPECT_EQ (shownCards (e), std::vector<juce::Component*> { e.exportDialog.get() });

        ASSERT_TRUE (window.pressKey (juce::KeyPress ('n', command, 'n')));
        ASSERT_NE (e.confirmDialog, nullptr);
        clickDialogButton (window, e.confirmDialog->getSecondaryButton()); // DON'T SAVE
        window.uiTick();
        EXPECT_EQ (e.exportDialog, nullptr);
        EXPECT_TRUE (shownCards (e).empty());
        EXPECT_FALSE (drawsText (e, "EXPORT COMPLETE"));
        EXPECT_FALSE (window.processor().hasRecordedSamples());
    }
}

// Catches a card or page of the old work that outlives it: over every change that leaves the work
// (New with its question, an open, RESET ALL, NEW SESSION after an export) and every card and page
// a project may have open, the change closes them all; TAKES KEPT, the program's offer, stays.
TEST (ProjectDialogs, AProjectChangeClosesWhatTheOldProjectHadOpen)
{
    struct Change
    {
        const char* name;
        std::function<void (DialogsWindow&)> run;
    };
    const Change changes[] = {
        { "New", [] (DialogsWindow& w) {
             w.makeUnsavedWork();
             w.editor().newProject();
             ASSERT_NE (w.editor().confirmDialog, nullptr);
             clickDialogButton (w.window, w.editor().confirmDialog->getSecondaryButton());
         } },
        { "an open", [] (DialogsWindow& w) {
             w.window.fill (2, 2, 4, false);
             const auto kit = w.project ("Kit.zorvi");
             w.editor().openProject (kit);
             MainWindowHarness::deliverPostedMessages(); // the question comes once the file has been looked at
             ASSERT_NE (w.editor().confirmDialog, nullptr);
             // UNSAVED PROJECT: DON'T SAVE; OPEN PROJECT: OPEN.
             auto& question = *w.editor().confirmDialog;
             clickDialogButton (w.window, question.getTitle() == "UNSAVED PROJECT" ? question.getSecondaryButton() : question.getPrimaryButton());
             MainWindowHarness::deliverPostedMessages();
             ASSERT_EQ (w.editor().confirmDialog, nullptr) << "the question took no click";
             ASSERT_TRUE (finishJob (w.window)) << w.editor().statusText;
             ASSERT_EQ (w.processor().currentProjectFile.get(), kit) << w.editor().statusText;
         } },
        { "RESET ALL", [] (DialogsWindow& w) {
             w.editor().showClearDialog();
             ASSERT_NE (w.editor().clearDialog, nullptr);
             w.editor().clearDialog->toFront (false);
             w.editor().showOnlyFrontCard();
             clickDialogButton (w.window, w.editor().clearDialog->getPrimaryButton());
             ASSERT_EQ (w.editor().statusText, "DEFAULTS RESTORED");
         } },
        { "NEW SESSION", [] (DialogsWindow& w) {
             w.editor().showExportCompleteDialog (allWritten(), w.folder.get().getChildFile ("Export"), {}, true);
             clickDialogButton (w.window, w.editor().exportDialog->getPrimaryButton());
             ASSERT_EQ (w.editor().statusText, "NEW SESSION");
         } },
    };
    const auto family = cardFamily();
    for (const auto& change : changes)
        for (const auto& opener : family)
        {
            // A question of the project holds a project change back until it is answered: the
            // changes that come through the project gate meet the cards that let them through.
            const juce::String name (opener.name);
            if ((name == "RESET" || name == "the preset name") && juce::String (change.name) != "NEW SESSION"
                && juce::String (change.name) != "RESET ALL")
                continue;
            SCOPED_TRACE (juce::String (change.name) + " with " + opener.name + " open");
            DialogsWindow w;
            auto& e = w.editor();
            w.window.fill (2, 2, 4, false);
            opener.open (w);
            ASSERT_NE (opener.card (e), nullptr);
            change.run (w);
            w.window.uiTick();
            if (opener.ofTheProject)
            {
                EXPECT_EQ (opener.card (e), nullptr) << "outlived the project";
            }
            else
            {
                ASSERT_NE (opener.card (e), nullptr) << "the program's offer went with the project";
                EXPECT_EQ (shownCards (e), std::vector<juce::Component*> { opener.card (e) });
            }
            EXPECT_LE (shownCards (e).size(), 1u);
        }

    // The pages of the work: the import review and the instrument setup.
    DialogsWindow w;
    auto& e = w.editor();
    e.showImportAnalysis (zorvi::ui::testing::makeSyntheticAnalysis (3, 4, 12));
    e.showVirtualInstrumentSetup();
    ASSERT_NE (e.importAnalysis, nullptr);
    e.newProject();
    if (e.confirmDialog != nullptr)
        clickDialogButton (w.window, e.confirmDialog->getSecondaryButton());
    w.window.uiTick();
    EXPECT_EQ (e.importAnalysis, nullptr);
    EXPECT_EQ (e.virtualInstrumentSetup, nullptr);
}

// Catches a chooser of the old work left open over the project that replaced it (a project opened
// from a second copy comes in while it waits, and with nothing unsaved no question holds it back):
// a folder chosen there got the opened project's export, a name its Save As. Each such chooser
// (the framework's own window) closes, as if cancelled, when the open finishes.
TEST (ProjectDialogs, AnOpenFromASecondCopyClosesTheOldWorksChoosers)
{
    struct Chooser
    {
        const char* name;
        std::function<void (Editor&)> launch;
        std::function<zorvi::ui::ScaledFileChooser*(Editor&)> slot;
    };
    const Chooser choosers[] = {
        { "the export chooser", [] (Editor& e) { e.launchExportChooser ("Export library as", juce::File::getSpecialLocation (juce::File::tempDirectory),
                                                                        juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectDirectories,
                                                                        [] (const juce::File&) { ADD_FAILURE() << "a folder was chosen"; }); },
          [] (Editor& e) { return e.exportChooser.get(); } },
        { "the Save As chooser", [] (Editor& e) {
             e.projectChooserLauncher = nullptr;
             e.saveProject (true, nullptr);
         },
          [] (Editor& e) { return e.projectChooser.get(); } },
    };
    for (const auto& chooser : choosers)
    {
        SCOPED_TRACE (chooser.name);
        DialogsWindow w;
        auto& e = w.editor();
        const auto kit = w.project ("Kit.zorvi");
        chooser.launch (e);
        MainWindowHarness::deliverPostedMessages(); // a chooser opens once its start folder has been looked at
        ASSERT_NE (chooser.slot (e), nullptr);
        ASSERT_NE (chooser.slot (e)->getDialogBox(), nullptr);
        ASSERT_TRUE (chooser.slot (e)->getDialogBox()->isCurrentlyModal (false));

        // The second copy hands its file over; nothing unsaved, so no question.
        e.openProject (kit);
        MainWindowHarness::deliverPostedMessages();
        ASSERT_TRUE (finishJob (w.window)) << e.statusText;
        ASSERT_EQ (w.processor().currentProjectFile.get(), kit) << e.statusText;
        EXPECT_EQ (chooser.slot (e), nullptr) << "outlived the project";
        zorvi::test::pumpMessages (50);
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    }
}

namespace
{
// The program's alert windows now on the screen, by title.
juce::StringArray shownAlertTitles()
{
    juce::StringArray titles;
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<zorvi::ui::ScaledAlertWindow*> (juce::Desktop::getInstance().getComponent (i)); alert != nullptr && alert->isVisible())
            titles.add (alert->getName());
    return titles;
}

void closeShownAlerts()
{
    for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
        if (auto* alert = dynamic_cast<zorvi::ui::ScaledAlertWindow*> (juce::Desktop::getInstance().getComponent (i)))
            delete alert;
    zorvi::test::pumpMessages (20);
}

// The question a project change may ask (UNSAVED PROJECT: DON'T SAVE; OPEN PROJECT: OPEN), answered
// by its button's own click, which a modal alert in front does not hold back.
void letTheChangeThrough (DialogsWindow& w)
{
    if (w.editor().confirmDialog == nullptr)
        return;
    auto& question = *w.editor().confirmDialog;
    (question.getTitle() == "UNSAVED PROJECT" ? question.getSecondaryButton() : question.getPrimaryButton()).triggerClick();
    MainWindowHarness::deliverPostedMessages();
    ASSERT_EQ (w.editor().confirmDialog, nullptr) << "the question took no click";
}

// A project change of the family, run as its flow runs it once the user let it through.
struct ProjectChange
{
    const char* name;
    std::function<void (DialogsWindow&)> run;
};

std::vector<ProjectChange> projectChanges()
{
    return {
        // A second copy hands its file over: it comes in whatever modal alert the window shows.
        { "an open from a second copy", [] (DialogsWindow& w) {
             const auto kit = w.project ("Kit.zorvi");
             w.editor().openProject (kit);
             MainWindowHarness::deliverPostedMessages();
             letTheChangeThrough (w);
             ASSERT_TRUE (finishJob (w.window)) << w.editor().statusText;
             ASSERT_EQ (w.processor().currentProjectFile.get(), kit) << w.editor().statusText;
         } },
        { "New", [] (DialogsWindow& w) {
             w.editor().newProject();
             letTheChangeThrough (w);
         } },
        { "RESET ALL", [] (DialogsWindow& w) { w.editor().resetAllToDefaults(); } },
        { "NEW SESSION", [] (DialogsWindow& w) { w.editor().startNewSessionAfterExport(); } },
    };
}
} // namespace

// Catches an alert about the old work left over the project that replaced it (STEMS OVER FULL
// SCALE, AUTO TRIM, an export's failure over a project opened from a second copy), and a
// program-wide alert (a take lost) closed with the project although what it says stays true: each
// alert raised where its flow raises it, the framework's own window, over every project change; the
// window answers afterwards once the program's alert is dismissed. (A take missing audio is told in
// the window itself, and stays as well: DamagedTake tests.)
TEST (ProjectDialogs, AProjectChangeClosesTheOldProjectsAlertsAndKeepsThePrograms)
{
    struct Raised
    {
        const char* title;
        std::function<void (DialogsWindow&)> raise;
        bool ofTheProject;
    };
    const Raised family[] = {
        { "TOO MANY AUDIO FILES", [] (DialogsWindow& w) {
             juce::Array<juce::File> stems;
             for (int i = 0; i < 11; ++i)
                 stems.add (w.folder.get().getChildFile ("stem" + juce::String (i) + ".wav"));
             w.editor().beginImportAudioStems (stems, true);
         }, true },
        { "UNSUPPORTED AUDIO STEM", [] (DialogsWindow& w) {
             const auto notes = w.folder.get().getChildFile ("notes.txt");
             ASSERT_TRUE (notes.replaceWithText ("not audio"));
             w.editor().beginImportAudioStems ({ notes }, true);
             MainWindowHarness::deliverPostedMessages(); // the stem is looked at off the window's thread
         }, true },
        { "EXPORT FAILED", [] (DialogsWindow& w) { w.editor().reportJobEnd ("EXPORT FAILED", false, "The drive is full."); }, true },
        { "TAKE LOST", [] (DialogsWindow& w) {
             w.processor().lostCaptures.store (w.processor().lostCapturesTold.load() + 1);
             w.editor().tellLostTakes();
         }, false },
    };
    for (const auto& change : projectChanges())
        for (const auto& raised : family)
        {
            SCOPED_TRACE (juce::String (raised.title) + " over " + change.name);
            DialogsWindow w;
            auto& e = w.editor();
            e.importAlertLauncher = nullptr; // the framework's alert windows, as the program shows them
            raised.raise (w);
            ASSERT_EQ (shownAlertTitles(), juce::StringArray (raised.title)) << "raised where its flow raises it";
            change.run (w);
            w.window.uiTick();
            zorvi::test::pumpMessages (20);
            if (raised.ofTheProject)
            {
                EXPECT_TRUE (shownAlertTitles().isEmpty()) << "outlived the project";
                EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0) << "the window does not answer";
            }
            else
            {
                EXPECT_EQ (shownAlertTitles(), juce::StringArray (raised.title)) << "the program's alert went with the project";
            }
            closeShownAlerts();
            EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
        }

    // Both at once: the old project's alert goes, the program's stays, in either order of raising.
    for (const bool programFirst : { false, true })
    {
        SCOPED_TRACE (programFirst ? "program's alert first" : "project's alert first");
        DialogsWindow w;
        auto& e = w.editor();
        e.importAlertLauncher = nullptr;
        const auto raiseProgram = [&] {
            w.processor().lostCaptures.store (w.processor().lostCapturesTold.load() + 1);
            e.tellLostTakes();
        };
        if (programFirst)
            raiseProgram();
        e.reportJobEnd ("IMPORT FAILED", false, "kick.wav cannot be read.");
        if (! programFirst)
            raiseProgram();
        ASSERT_EQ (shownAlertTitles().size(), 2);
        projectChanges()[0].run (w);
        zorvi::test::pumpMessages (20);
        EXPECT_EQ (shownAlertTitles(), juce::StringArray ("TAKE LOST"));
        closeShownAlerts();
    }
}

// Catches work asked for in the old project that ends after the change and acts on the new one:
// stems dropped (or chosen) just before a project came in from a second copy were looked at
// meanwhile, and then their refusal was told over the new project, or (for good stems) their
// analysis started on it, replacing its samples without the question the new project's samples
// would have asked.
TEST (ProjectDialogs, AnImportAskedForInTheOldProjectEndsWithItsProject)
{
    struct Stems
    {
        const char* name;
        std::function<juce::File (DialogsWindow&)> write;
    };
    const Stems cases[] = {
        { "a refused stem", [] (DialogsWindow& w) {
             const auto notes = w.folder.get().getChildFile ("notes.txt");
             notes.replaceWithText ("not audio");
             return notes;
         } },
        { "a good stem", [] (DialogsWindow& w) {
             const auto kick = w.folder.get().getChildFile ("kick.wav");
             zorvi::testing::writeAudioFile (kick, zorvi::testing::makeTwelveHits (1, 48000.0), 48000.0, 24);
             return kick;
         } },
    };
    for (const auto& change : projectChanges())
        for (const auto& stems : cases)
        {
            // (An open's own look at its file answers in any order with the stems'; the changes
            // that run at once put the change between the look and its answer every time.)
            if (juce::String (change.name) == "an open from a second copy")
                continue;
            SCOPED_TRACE (juce::String (stems.name) + " across " + change.name);
            DialogsWindow w;
            auto& e = w.editor();
            e.importAlertLauncher = nullptr;
            const auto stem = stems.write (w);
            // The look at the stem starts; the change comes before its answer is handled.
            e.beginImportAudioStems ({ stem }, true);
            ASSERT_GT (zorvi::ui::countOutsideWorkWaiting(), 0);
            // Nothing unsaved, so New asks nothing and the change comes at once (an UNSAVED PROJECT
            // question holds it back, and the old work then rightly ends in the old project).
            e.markProjectSaved();
            change.run (w);
            MainWindowHarness::deliverPostedMessages();
            w.window.uiTick();
            EXPECT_TRUE (shownAlertTitles().isEmpty()) << "the old project's refusal told over the new one";
            EXPECT_FALSE (e.processingActive) << "the old project's import ran on the new one";
            EXPECT_EQ (e.importAnalysis, nullptr);
            closeShownAlerts();

            // The user's next step: the same stem, asked for in the new project, is looked at and taken.
            e.beginImportAudioStems ({ stem }, true);
            MainWindowHarness::deliverPostedMessages();
            if (juce::String (stems.name) == "a refused stem")
            {
                EXPECT_EQ (shownAlertTitles(), juce::StringArray ("UNSUPPORTED AUDIO STEM"));
            }
            else
            {
                EXPECT_TRUE (e.processingActive || e.importAnalysis != nullptr) << e.statusText;
                EXPECT_TRUE (finishJob (w.window));
            }
            closeShownAlerts();
        }
}

// Catches a chooser asked for in the old project that opens over the one that replaced it: its
// start folder is looked at off the window's thread first, and a project that came in meanwhile
// got the stems, the export or the Save As name chosen there. Asked for again in the new project,
// each opens.
TEST (ProjectDialogs, AChooserAskedForInTheOldProjectDoesNotOpenOverTheNewOne)
{
    struct Asked
    {
        const char* name;
        std::function<void (Editor&)> ask;
    };
    const Asked choosers[] = {
        { "the import chooser", [] (Editor& e) { e.beginImportAudioStems ({}, true); } },
        { "the export chooser", [] (Editor& e) { e.beginSave (Processor::ExportSettings {}); } },
        { "the Save As chooser", [] (Editor& e) { e.saveProject (true, nullptr); } },
    };
    for (const auto& change : projectChanges())
        for (const auto& chooser : choosers)
        {
            if (juce::String (change.name) == "an open from a second copy")
                continue; // its own look at its file answers in any order with the chooser's
            SCOPED_TRACE (juce::String (chooser.name) + " across " + change.name);
            DialogsWindow w;
            auto& e = w.editor();
            int opened = 0;
            e.importChooserLauncher = [&opened] (auto&&...) { ++opened; };
            e.exportChooserLauncher = [&opened] (auto&&...) { ++opened; };
            e.projectChooserLauncher = [&opened] (auto&&...) { ++opened; };
            chooser.ask (e);
            e.markProjectSaved(); // New asks nothing: the change comes at once
            change.run (w);
            MainWindowHarness::deliverPostedMessages();
            EXPECT_EQ (opened, 0) << "opened over the new project";

            chooser.ask (e);
            MainWindowHarness::deliverPostedMessages();
            EXPECT_EQ (opened, 1) << "the new project's own ask did not open it";
        }
}

namespace
{
juce::String allDrawnText (Editor& e)
{
    juce::StringArray runs;
    for (const auto& run : zorvi::test::recordDrawnText (e))
        runs.add (run.text);
    return runs.joinIntoString ("|");
}

// A job that runs until the test lets it end.
std::shared_ptr<std::atomic<bool>> startHeldJob (Editor& e)
{
    auto finish = std::make_shared<std::atomic<bool>> (false);
    e.startProcessingOperation (
        "WORKING",
        [finish] (const Editor::ProcessingProgress&, juce::String&) {
            while (! finish->load())
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            return true;
        },
        [] (bool, const juce::String&) {}, false, nullptr);
    return finish;
}

struct Panel
{
    const char* name;
    const char* words; // words the panel draws, and nothing else in the window does
    std::function<void (ProjectAppHarness&)> open;
    bool backAfterTheCard = true; // the About panel closes at any click, and under a card
    bool jobRuns = false;         // project commands wait for the job: no UNSAVED PROJECT over it
};

struct Card
{
    const char* name;
    const char* title;
    std::function<void (ProjectAppHarness&)> open;
    std::function<void (Editor&)> close; // as its CANCEL or OK does
    bool projectCommand = false;
};
} // namespace

// Catches a card drawn over a panel that is no card, whose words then show through it (UNSAVED
// PROJECT over the import review, "EXCLUDE SELECTED" and "AUTO" read through the card; the same over
// the settings window): over every panel that covers the window and every kind of card opened over
// it, at both scales, only the card's words are drawn while it is open, and the panel's are drawn
// again once it closes.
TEST (ProjectDialogs, ACardHidesThePanelBehindIt)
{
    const Panel panels[] = {
        { "the import review", "CONFIRM IMPORT",
          [] (ProjectAppHarness& app) { app.editor().showImportAnalysis (zorvi::ui::testing::makeSyntheticAnalysis (3, 4, 12)); } },
        { "the settings window", "RELOAD AND APPLY", [] (ProjectAppHarness& app) { app.editor().showStandaloneAudioSettings(); } },
        { "the instrument setup panel", "VIRTUAL INSTRUMENT", [] (ProjectAppHarness& app) { app.editor().showVirtualInstrumentSetup(); } },
        { "the About panel", "SPECIAL THANKS", [] (ProjectAppHarness& app) {
             app.editor().openAboutOverlay();
             zorvi::test::pumpMessagesUntil ([&app] { return app.editor().aboutAlpha >= 0.99f; }, 20000);
         }, false },
        { "a job's progress card", "WORKING", [] (ProjectAppHarness&) {}, true, true },
    };
    const Card cards[] = {
        { "UNSAVED PROJECT", "UNSAVED PROJECT", [] (ProjectAppHarness& app) {
             app.editor().getPeer()->handleKeyPress (juce::KeyPress ('n', juce::ModifierKeys::commandModifier, 'n'));
             MainWindowHarness::deliverPostedMessages();
         },
          [] (Editor& e) { e.confirmDialog->getTertiaryButton().triggerClick(); }, true },
        { "a refusal notice", "FINISH CURRENT OPERATION BEFORE IMPORT", [] (ProjectAppHarness& app) {
             app.editor().showRefusalNotice ("FINISH CURRENT OPERATION BEFORE IMPORT", "FINISH CURRENT OPERATION BEFORE IMPORT",
                                             "The dropped stems were not imported. Drop them again once the current operation has ended.");
         },
          [] (Editor& e) { e.noticeDialog->getPrimaryButton().triggerClick(); } },
        { "the preset name", "SAVE PRESET", [] (ProjectAppHarness& app) { app.editor().showSavePresetAsDialog(); },
          [] (Editor& e) { e.textInputDialog->getCancelButton().triggerClick(); } },
    };

    for (const int preset : { 0, 2 })
    {
        ProjectAppHarness app (2, [preset] {
            zorvi::ui::updateUiPreferences ([preset] (juce::PropertySet& file) { file.setValue ("uiScalePreset", preset); });
        });
        if (! app.hasWindow())
            GTEST_SKIP() << "no display";
        auto& e = app.editor();
        // Work that New asks about.
        for (int take = 0; take < 3; ++take)
            ASSERT_TRUE (zorvi::test::fileTake (app.processor(), 0.5f, 256, 48000.0));
        app.processor().setMatrixDimensions (2, 3);

        for (const auto& panel : panels)
            for (const auto& card : cards)
            {
                if (card.projectCommand && panel.jobRuns)
                    continue;
                SCOPED_TRACE (juce::String (card.name) + " over " + panel.name + (preset == 0 ? " at 100 %" : " at 200 %"));
                std::shared_ptr<std::atomic<bool>> job;
                if (panel.jobRuns)
                    job = startHeldJob (e);
                panel.open (app);
                zorvi::test::pumpMessages (40);
                ASSERT_TRUE (drawsText (e, panel.words)) << allDrawnText (e);

                card.open (app);
                zorvi::test::pumpMessages (40); // the window's ticks too
                ASSERT_TRUE (drawsText (e, card.title)) << allDrawnText (e);
                EXPECT_FALSE (drawsText (e, panel.words)) << "the panel shows through the card: " << allDrawnText (e);

                card.close (e);
                MainWindowHarness::deliverPostedMessages();
                zorvi::test::pumpMessages (40);
                EXPECT_FALSE (drawsText (e, card.title));
                EXPECT_EQ (drawsText (e, panel.words), panel.backAfterTheCard)
                    << allDrawnText (e) << " / progress " << (int) e.processingOverlay.isVisible() << " " << e.processingOverlay.getAlpha()
                    << " active " << (int) e.processingActive;

                // The panel goes as its own flow ends it.
                if (job != nullptr)
                {
                    job->store (true);
                    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&e] { return ! e.processingActive; }, 20000));
                }
                e.importAnalysis.reset();
                e.closeStandaloneAudioSettings();
                e.closeVirtualInstrumentSetup (false);
                e.hideAboutOverlayAtOnce();
                MainWindowHarness::deliverPostedMessages();
                zorvi::test::pumpMessages (40);
                EXPECT_FALSE (drawsText (e, panel.words));
            }
    }
}
