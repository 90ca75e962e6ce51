// A card (a question, a notice, the preset name) opened over a panel that covers the whole window
// (the import review, the settings window, the instrument setup panel, the About panel, a job's
// progress card): only the card is drawn, and the panel is back once the card closes. Driven through
// the application as a user starts it, on a fake audio device, at 100 % and 200 %.

#include "ProjectUiTestSupport.h"
#include "support/DrawnText.h"
#include "support/ProcessorFixture.h"
#include "ui/importreview/ImportReviewHarness.h"

#include <atomic>
#include <thread>

using namespace zorvi::projectui;

namespace
{
// Whether the window, painted as it is now, draws the text (spaces left out, as the recorder has it).
bool drawsText (Editor& e, const juce::String& text)
{
    const auto wanted = text.removeCharacters (" ");
    for (const auto& run : zorvi::test::recordDrawnText (e))
        if (run.text.contains (wanted))
            return true;
    return false;
}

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
