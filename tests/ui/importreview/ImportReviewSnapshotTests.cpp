// Pictures of the stem-import review in its states at 100 % and 200 %, for a look by eye
// (scripts/screenshots-import-review). Each state is also checked for a few things it must show,
// and for its texts: whole, inside their controls and apart.

#include "ImportReviewHarness.h"
#include "import/StemAnalysis.h"
#include "ui/importreview/LeadStemPopupItem.h"

using namespace zorvi::ui::testing;

namespace
{
juce::String suffix (int preset)
{
    return preset == 0 ? "100" : "200";
}

// The picture, written when asked for; what is on top of the window (the review) shows its texts
// whole, inside their controls and apart.
void save (ReviewWindow& window, const juce::String& state, int preset)
{
    const auto picture = "import-review-" + state + "-" + suffix (preset);
    saveScreenshotIfRequested (window.harness().render(), picture);
    EXPECT_GT (expectTextsWholeAndApart (frontmostCover (window.editor()), picture, preset == 0 ? 1.0f : 2.0f), 0u) << picture;
}

// A real analysis of a test-made lead: twelve hits in three loudness groups.
Analysis analyseKick (Processor& processor, const juce::File& folder)
{
    const auto kick = writeHitStem (folder.getChildFile ("kick.wav"), threeLoudnessGroups(), 5200.0);
    Analysis analysis;
    juce::String message;
    EXPECT_TRUE (processor.processAudioStems ({ kick }, 0, message, nullptr, &analysis, nullptr)) << message;
    return analysis;
}
} // namespace

// Catches a state of the review that fails to draw (and writes its pictures when asked).
TEST (ImportReviewSnapshot, States)
{
    zorvi::test::ScopedTemporaryFolder folder;
    for (const int preset : { 0, 2 })
    {
        SCOPED_TRACE (preset);
        const float s = preset == 0 ? 1.0f : 2.0f;
        {
            ReviewWindow window (false, preset);
            auto& overlay = window.open (analyseKick (window.processor(), folder.get()));
            EXPECT_EQ (overlay.getWidth(), preset == 0 ? 700 : 1400);
            save (window, "fresh", preset);

            // Three hits selected with a drag band over the waveform.
            const auto& hits = overlay.analysis.hits;
            window.dragAndRelease (window.waveformPoint (hits[3].timeSeconds - 0.05), window.waveformPoint (hits[5].timeSeconds + 0.05));
            EXPECT_EQ (overlay.selectedHits.size(), 3u);
            save (window, "three-selected", preset);

            // Normalisation on: the dim source level under the normalised one, line 3 of the hit.
            overlay.normalizeAmountKnob.setValue (80.0, juce::sendNotificationSync);
            window.click (window.waveformPoint (hits[6].timeSeconds + 0.02));
            EXPECT_TRUE (overlay.analysis.normalizeVelocityLayers);
            save (window, "normalisation", preset);

            // Zoomed in around the primary hit: the ruler with its labels.
            window.clickButton (overlay.zoomInButton);
            window.clickButton (overlay.zoomInButton);
            window.clickButton (overlay.zoomInButton);
            EXPECT_TRUE (overlay.fitButton.isEnabled());
            save (window, "zoomed-ruler", preset);
        }
        {
            ReviewWindow window (false, preset);
            auto conflict = makeSyntheticAnalysis (3, 4, 14);
            conflict.hits[4].velocityColumn = 0;
            conflict.hits[4].roundRobinRow = 1;
            auto& overlay = window.open (conflict);
            EXPECT_FALSE (overlay.confirmButton.isEnabled());
            save (window, "conflict", preset);
        }
        {
            ReviewWindow window (false, preset);
            auto& overlay = window.open (makeSyntheticAnalysis (3, 4, 12));
            window.click (window.cellCentre (1, 0), commandKey); // V1 RR1 and V2 RR1 selected
            const auto from = window.cellCentre (0, 0);
            window.press (from);
            window.drag (window.cellCentre (1, 1) + juce::Point<float> (6.0f * s, 4.0f * s));
            EXPECT_TRUE (overlay.matrixDragPreviewValid);
            window.editor().clock.advance (400.0);
            overlay.timerCallback(); // the displaced hits have glided into the vacated cells
            save (window, "drag-valid", preset);
            window.drag (window.cellCentre (2, 0) + juce::Point<float> (0.0f, 12.0f * s)); // V2 would leave the grid
            window.editor().clock.advance (400.0);
            overlay.timerCallback();
            EXPECT_FALSE (overlay.matrixDragPreviewValid);
            save (window, "drag-invalid", preset);
            window.release (window.cellCentre (2, 0) + juce::Point<float> (0.0f, 12.0f * s));
        }
        {
            ReviewWindow window (false, preset);
            auto analysis = makeSyntheticAnalysis (3, 4, 12);
            analysis.hits[0].included = false;
            auto& overlay = window.open (analysis);
            window.press (window.cellCentre (0, 0));
            window.drag (window.cellCentre (1, 2));
            EXPECT_TRUE (overlay.boxSelecting);
            save (window, "box-selection", preset);
            window.release (window.cellCentre (1, 2));
        }
        {
            ReviewWindow window (false, preset);
            auto& overlay = window.open (makeSyntheticAnalysis (12, 12, 144));
            window.move (window.cellCentre (11, 10));
            window.editor().clock.advance (400.0);
            overlay.timerCallback();
            EXPECT_EQ (overlay.cellHoverAmounts[(size_t) (10 * 12 + 11)], 1.0f);
            save (window, "bubble", preset);
        }
        {
            // Two stems that decode far above full scale, told beside the title.
            ReviewWindow window (false, preset);
            auto& overlay = window.open (makeSyntheticAnalysis (3, 4, 12));
            overlay.getProperties().set (zorvi::stemImport::overFullScaleNoticeProperty,
                                         "room.mp3 peaks 119.0 dB over full scale; kick.wav peaks 8.2 dB over full scale");
            overlay.repaint();
            save (window, "over-full-scale", preset);
            // Once built, the window's alert names them.
            zorvi::ui::testing::saveAlert ({ "STEMS OVER FULL SCALE/"
                                             + zorvi::stemImport::overFullScaleBuildText (
                                                 "room.mp3 peaks 119.0 dB over full scale; kick.wav peaks 8.2 dB over full scale") },
                                           "import-review-over-full-scale-built", preset);
        }
        {
            // The lead menu, as the window system shows it.
            ReviewWindow window (true, preset);
            const auto kick = writeHitStem (folder.get().getChildFile ("kick.wav"), threeLoudnessGroups(), 5200.0);
            const auto snare = writeHitStem (folder.get().getChildFile ("snare top.wav"), threeLoudnessGroups (0.6f), 5200.0);
            const auto room = writeHitStem (folder.get().getChildFile ("room far stereo pair.wav"), threeLoudnessGroups (0.3f), 5200.0);
            window.editor().beginImportAudioStems ({ kick, snare, room }, false);
            zorvi::ui::LeadStemPopupItem* item = nullptr;
            pumpMessagesUntil ([&item] {
                std::function<zorvi::ui::LeadStemPopupItem* (juce::Component&)> search = [&search] (juce::Component& c) -> zorvi::ui::LeadStemPopupItem* {
                    if (auto* lead = dynamic_cast<zorvi::ui::LeadStemPopupItem*> (&c); lead != nullptr && lead->getStemName() == "snare top")
                        return lead;
                    for (auto* child : c.getChildren())
                        if (auto* found = search (*child))
                            return found;
                    return nullptr;
                };
                for (int i = 0; i < juce::Desktop::getInstance().getNumComponents() && item == nullptr; ++i)
                    item = search (*juce::Desktop::getInstance().getComponent (i));
                return item != nullptr && item->isShowing();
            });
            ASSERT_NE (item, nullptr);
            pumpMessagesFor (50.0);
            item->setHighlighted (true); // shown as under the pointer
            auto* menuWindow = item->getTopLevelComponent();
            saveScreenshotIfRequested (menuWindow->createComponentSnapshot (menuWindow->getLocalBounds()), "import-review-lead-menu-" + suffix (preset));
            EXPECT_GT (expectTextsWholeAndApart (*menuWindow, "import-review-lead-menu-" + suffix (preset), preset == 0 ? 1.0f : 2.0f), 0u);
            juce::PopupMenu::dismissAllActiveMenus();
            pumpMessagesFor (50.0);
        }
    }
}
