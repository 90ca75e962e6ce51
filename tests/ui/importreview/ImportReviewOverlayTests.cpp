// The stem-import review overlay on a real editor in a window: its controls, model, keys, pointer
// gestures through the window's peer, painting caches and pixel probes, and the handlers that close
// it from inside themselves.

#include "ImportReviewHarness.h"

using namespace zorvi::ui::testing;

namespace
{
// Drives the import review from outside and checks the state it leaves behind. Tests open an
// Analysis in a ReviewWindow, act through its clicks, drags, wheel and keys or set overlay fields
// directly, then read those fields or painted pixels. Synthetic hits fill the matrix column by
// column: in a 3 x 4 matrix hit 4 sits in column 1, row 0 and hit 10 in column 2, row 2, and many
// expected numbers rest on that. cellsOf reduces an analysis to one (column, row) point per hit,
// in hit order, so that whole assignments can be compared before and after an action.
std::vector<juce::Point<int>> cellsOf (const Analysis& analysis)
{
    std::vector<juce::Point<int>> cells;
    for (const auto& hit : analysis.hits)
        cells.push_back ({ hit.velocityColumn, hit.roundRobinRow });
    return cells;
}

// Hits a, b, c in cells 0, 1, 2 of a 3 x 1 matrix.
Analysis threeInARow()
{
    auto analysis = makeSyntheticAnalysis (3, 1, 3);
    for (int k = 0; k < 3; ++k)
        analysis.hits[(size_t) k].velocityColumn = k;
    return analysis;
}

// An image of the overlay's size, opaque black, with one of its views painted into it.
juce::Image paintedOnBlack (Overlay& overlay, const std::function<void (juce::Graphics&)>& paint)
{
    juce::Image image (juce::Image::ARGB, overlay.getWidth(), overlay.getHeight(), true);
    juce::Graphics g (image);
    // The opaque ground turns each translucent colour the view paints into a fully opaque pixel,
    // so a caller can work out the expected value by chaining overlaidWith on black, in the order
    // in which the view paints.
    g.fillAll (juce::Colours::black);
    paint (g);
    return image;
}

// Compares the four channels one by one, and the tolerance is inclusive: with 2, an expected 100
// accepts 98 to 102. A miss does not stop the test, so the remaining probes of the same image
// still report.
void expectPixelNear (const juce::Image& image, int x, int y, juce::Colour expected, int tolerance = 2)
{
    const auto actual = image.getPixelAt (x, y);
    const auto near = [tolerance] (int a, int b) { return std::abs (a - b) <= tolerance; };
    EXPECT_TRUE (near (actual.getRed(), expected.getRed()) && near (actual.getGreen(), expected.getGreen())
                 && near (actual.getBlue(), expected.getBlue()) && near (actual.getAlpha(), expected.getAlpha()))
        << "at " << x << ", " << y << ": " << actual.toString() << " instead of " << expected.toString();
}

// Drags the hit in one mini-matrix cell to another through the peer.
void dragCell (ReviewWindow& window, juce::Point<int> from, juce::Point<int> to)
{
    // The points are zero-based, x the velocity column and y the round-robin row. Centres are
    // taken from the open review, so the same cell numbers work for each matrix size.
    window.dragAndRelease (window.cellCentre (from.x, from.y), window.cellCentre (to.x, to.y));
}
} // namespace

//==================================================================================================
// Tree

// Catches controls built in the wrong order or without their texts, help, icons and IDs, an overlay
// that does not cover the editor or take the focus, and one that keeps its layout after a UI-scale
// change.
TEST (ImportReviewOverlay, ControlsFocusAndScale)
{
    ReviewWindow window (false, 1);
    // The scale is set before the review opens, so the pixel numbers below are those of s = 1
    // whatever preset the window started with.
    window.editor().applyUiScalePreset (Editor::uiScale100, false);
    auto& overlay = window.open (makeSyntheticAnalysis (3, 4, 14));
    EXPECT_EQ (overlay.getBounds(), window.editor().getLocalBounds());
    EXPECT_EQ (window.editor().getLocalBounds(), juce::Rectangle<int> (0, 0, 700, 573));
    // The true also accepts focus on a child of the overlay. The lifetime test asks the stricter
    // question, with false, after a control has been clicked.
    EXPECT_TRUE (overlay.hasKeyboardFocus (true));
    EXPECT_EQ (window.editor().getIndexOfChildComponent (&overlay), window.editor().getNumChildComponents() - 1) << "on top";

    // One row per child, in child order. A null text marks a knob, whose text and icon are not
    // read at all; a null icon on a button means that its icon property has to be empty. The help
    // is matched by its beginning only, so the rest of the sentence can change freely.
    struct Expected
    {
        juce::Component* control;
        const char* text;
        const char* icon;
        const char* helpStart;
    };
    const Expected expected[] = {
        { &overlay.excludeButton, "EXCLUDE\nSELECTED", nullptr, "Exclude selected hits" },
        { &overlay.autoButton, "AUTO", nullptr, "Choose velocity layers" },
        { &overlay.velocityFewerButton, "VEL-", nullptr, "Use fewer velocity layers" },
        { &overlay.velocityMoreButton, "VEL+", nullptr, "Use more velocity layers" },
        { &overlay.roundRobinFewerButton, "RR-", nullptr, "Use fewer alternate takes" },
        { &overlay.roundRobinMoreButton, "RR+", nullptr, "Use more alternate takes" },
        { &overlay.zoomOutButton, "", "zoomOut", "Zoom out" },
        { &overlay.zoomInButton, "", "zoomIn", "Zoom in" },
        { &overlay.fitButton, "", "fit", "Show the full recording" },
        { &overlay.auditionButton, "", "audition", "Turn audition on or off" },
        { &overlay.normalizeAmountKnob, nullptr, nullptr, "Blend in velocity-level normalization." },
        { &overlay.normalizeTargetKnob, nullptr, nullptr, "Set the target level" },
        { &overlay.cancelButton, "CANCEL", nullptr, "Cancel this import" },
        { &overlay.confirmButton, "CONFIRM IMPORT", nullptr, "Create the matrix" },
    };
    // A different count ends the test here, because each index below would otherwise be paired
    // with the wrong control and bury the cause under follow-on failures.
    ASSERT_EQ (overlay.getNumChildComponents(), 14);
    for (int i = 0; i < 14; ++i)
    {
        const auto& e = expected[i];
        SCOPED_TRACE (i);
        EXPECT_EQ (overlay.getChildComponent (i), e.control);
        EXPECT_TRUE (e.control->isVisible());
        EXPECT_TRUE (e.control->getProperties()["helpText"].toString().startsWith (e.helpStart));
        // Only the text buttons carry a text, an icon property and the header look; the two knobs
        // fail the cast and skip these checks.
        if (auto* button = dynamic_cast<juce::TextButton*> (e.control))
        {
            EXPECT_EQ (button->getButtonText(), e.text);
            // A property that was never set reads as an empty string, so a button without an icon
            // passes whether the property is empty or absent. The null is swapped for "" because
            // it could not be compared as text.
            EXPECT_EQ (button->getProperties()["importAnalysisIcon"].toString(), e.icon == nullptr ? "" : e.icon);
            EXPECT_EQ (&button->getLookAndFeel(), &window.editor().headerLookAndFeel);
            EXPECT_EQ (button->findColour (juce::TextButton::buttonColourId).getARGB(), 0xffa83902u);
        }
    }
    EXPECT_EQ (overlay.normalizeAmountKnob.getComponentID(), "importNormalizeAmount");
    EXPECT_EQ (overlay.normalizeTargetKnob.getComponentID(), "importNormalizeTarget");
    EXPECT_EQ (overlay.normalizeAmountKnob.getMaximum(), 100.0);
    EXPECT_EQ (overlay.normalizeTargetKnob.getMinimum(), -12.0);
    EXPECT_TRUE (overlay.auditionButton.getClickingTogglesState());
    EXPECT_EQ (overlay.excludeButton.getBounds(), juce::Rectangle<int> (365, 270, 70, 35));

    // The help of its own areas.
    EXPECT_TRUE (overlay.helpAt ({ 100, 100 }).startsWith ("Select hits or drag across them."));
    EXPECT_TRUE (overlay.helpAt ({ 100, 300 }).startsWith ("Select or box-select cells"));
    EXPECT_TRUE (overlay.helpAt ({ 5, 5 }).startsWith ("Review detected hits"));

    // 200 %: the overlay follows the editor and lays itself out at s = 2.
    window.editor().applyUiScalePreset (Editor::uiScale200, false);
    EXPECT_EQ (overlay.getBounds(), juce::Rectangle<int> (0, 0, 1400, 1146));
    // Twice the 365, 270, 70, 35 checked at 100 %. The review is still the one opened before the
    // change, so these bounds can only come from a new layout of the open overlay.
    EXPECT_EQ (overlay.excludeButton.getBounds(), juce::Rectangle<int> (730, 540, 140, 70));
    // The odd 1139 and 665 cannot be whole-pixel bounds of the 100 % layout doubled. Positions
    // have to be computed from the scale and rounded afterwards, not scaled up after rounding.
    EXPECT_EQ (overlay.normalizeTargetKnob.getBounds(), juce::Rectangle<int> (1139, 665, 108, 108));
    EXPECT_EQ (overlay.confirmButton.getBounds(), juce::Rectangle<int> (1092, 1054, 264, 48));
    EXPECT_EQ (overlay.matrixArea, juce::Rectangle<int> (44, 457, 642, 573));
    EXPECT_EQ ((float) overlay.confirmButton.getProperties()["uiScale"], 2.0f);
}

// Catches a fresh review that selects nothing, shows part of the recording or a normalisation the
// analysis does not use.
TEST (ImportReviewOverlay, FreshState)
{
    ReviewWindow window;
    auto& overlay = window.open (makeSyntheticAnalysis (3, 4, 14));
    // A fresh review starts with hit 0 as primary and only selected hit. The key tests rely on
    // this when they press Delete without selecting anything first.
    EXPECT_EQ (overlay.primaryHit, 0);
    EXPECT_EQ (overlay.selectedHits, std::vector<int> { 0 });
    EXPECT_EQ (overlay.viewStartSeconds, 0.0);
    EXPECT_EQ (overlay.viewEndSeconds, 7.5);
    EXPECT_EQ (overlay.normalizeAmountKnob.getValue(), 0.0);
    EXPECT_FALSE (overlay.normalizeTargetKnob.isEnabled());
    EXPECT_FALSE (overlay.zoomOutButton.isEnabled());
    EXPECT_FALSE (overlay.fitButton.isEnabled());
    EXPECT_TRUE (overlay.zoomInButton.isEnabled());
    // There is one displayed position per hit, not per cell: 3 x 4 has 12 cells, and the two hits
    // beyond them are counted as well.
    EXPECT_EQ (overlay.displayedHitCells.size(), 14u);

    auto normalised = makeSyntheticAnalysis (3, 4, 14);
    normalised.normalizeVelocityLayers = true;
    normalised.normalizationAmount = 0.6f;
    normalised.normalizationTargetDb = -3.0f;
    auto& second = window.open (normalised);
    // The knob shows percent and the analysis holds a fraction, so 0.6 has to appear as 60. The
    // comparison is loose because 0.6f is not exact in binary; -3 is, so the target below is
    // compared exactly.
    EXPECT_NEAR (second.normalizeAmountKnob.getValue(), 60.0, 1e-4);
    EXPECT_EQ (second.normalizeTargetKnob.getValue(), -3.0);
    EXPECT_TRUE (second.normalizeTargetKnob.isEnabled());

    auto empty = Analysis();
    auto& none = window.open (empty);
    // With no hits there is nothing to select: the primary index is -1 and the buttons that act on
    // a selected hit are disabled. Code that indexes hits with primaryHit has to test for -1
    // first.
    EXPECT_EQ (none.primaryHit, -1);
    EXPECT_TRUE (none.selectedHits.empty());
    EXPECT_FALSE (none.excludeButton.isEnabled());
    EXPECT_FALSE (none.auditionButton.isEnabled());
}

//==================================================================================================
// Model

// Catches an enabling rule of the review's controls that the overlay applies wrongly.
TEST (ImportReviewModel, EnableStates)
{
    // act may be null; it runs after the review has opened and gets the window, so that it can
    // click. check then judges the overlay. A case without act tests the state straight after
    // opening.
    struct Case
    {
        const char* name;
        Analysis analysis;
        std::function<void (ReviewWindow&)> act;
        std::function<void (Overlay&)> check;
    };
    auto shared = makeSyntheticAnalysis (3, 4, 12);
    // Hit 1 moves from row 1 to row 0 of the first column, where hit 0 already sits. That leaves
    // one cell with two hits and another with none, while the number of hits still equals the
    // number of cells.
    shared.hits[1].roundRobinRow = 0;
    const std::vector<Case> cases {
        { "VV 12 disables VEL+", makeSyntheticAnalysis (12, 1, 40), nullptr, [] (Overlay& o) {
              // 40 hits against 12 cells leave plenty to spare, so only the limit of 12 columns
              // can switch VEL+ off. RR+ staying enabled shows that it is not a lack of hits.
              EXPECT_FALSE (o.velocityMoreButton.isEnabled());
              EXPECT_TRUE (o.roundRobinMoreButton.isEnabled());
          } },
        { "VV x RR = available disables VEL+ and RR+", makeSyntheticAnalysis (3, 4, 12), nullptr, [] (Overlay& o) {
              // All 12 hits are needed for the 3 x 4 cells, so neither direction can grow.
              // Shrinking needs no further hits, and each cell has exactly one, so VEL- and
              // CONFIRM IMPORT stay enabled.
              EXPECT_FALSE (o.velocityMoreButton.isEnabled());
              EXPECT_FALSE (o.roundRobinMoreButton.isEnabled());
              EXPECT_TRUE (o.velocityFewerButton.isEnabled());
              EXPECT_TRUE (o.confirmButton.isEnabled());
          } },
        { "a shared cell disables CONFIRM IMPORT", shared, nullptr, [] (Overlay& o) { EXPECT_FALSE (o.confirmButton.isEnabled()); } },
        { "normalisation off shows 0 and disables TARGET", makeSyntheticAnalysis (3, 4, 12), nullptr, [] (Overlay& o) {
              EXPECT_EQ (o.normalizeAmountKnob.getValue(), 0.0);
              EXPECT_FALSE (o.normalizeTargetKnob.isEnabled());
          } },
        { "turning the amount up enables TARGET", makeSyntheticAnalysis (3, 4, 12),
          [] (ReviewWindow& w) { w.overlay().normalizeAmountKnob.setValue (50.0, juce::sendNotificationSync); }, [] (Overlay& o) {
              // The value was set with a synchronous notification, so the knob's handler has
              // already run here. It has to switch normalisation on as well as store the amount,
              // and 50 on the knob becomes 0.5 in the analysis.
              EXPECT_TRUE (o.normalizeTargetKnob.isEnabled());
              EXPECT_TRUE (o.analysis.normalizeVelocityLayers);
              EXPECT_FLOAT_EQ (o.analysis.normalizationAmount, 0.5f);
          } },
        { "excluding lowers the available hits", makeSyntheticAnalysis (3, 4, 15), [] (ReviewWindow& w) {
              // 15 hits against 12 cells leave room to grow. Excluding four of them leaves 11,
              // fewer than the cells, and then both buttons have to be off.
              EXPECT_TRUE (w.overlay().velocityMoreButton.isEnabled() || w.overlay().roundRobinMoreButton.isEnabled());
              w.overlay().selectedHits = { 0, 1, 2, 3 };
              w.clickButton (w.overlay().excludeButton);
          }, [] (Overlay& o) {
              EXPECT_FALSE (o.velocityMoreButton.isEnabled());
              EXPECT_FALSE (o.roundRobinMoreButton.isEnabled());
          } },
        { "only excluded selected reads RESTORE", makeSyntheticAnalysis (3, 4, 14), [] (ReviewWindow& w) {
              // Hits 12 and 13 are the two that the 12 cells cannot take. The click still marks
              // them as excluded by the user, so being left over does not count as excluded when
              // the button decides between EXCLUDE and RESTORE.
              w.overlay().selectedHits = { 12, 13 };
              w.clickButton (w.overlay().excludeButton);
          }, [] (Overlay& o) {
              EXPECT_EQ (o.excludeButton.getButtonText(), "RESTORE\nSELECTED");
              EXPECT_TRUE (o.analysis.hits[12].excludedByUser);
          } },
        { "a mixed selection excludes all", makeSyntheticAnalysis (3, 4, 14), [] (ReviewWindow& w) {
              w.overlay().selectedHits = { 13 };
              w.clickButton (w.overlay().excludeButton);
              w.overlay().selectedHits = { 13, 5 };
              // Assigning selectedHits directly does not refresh the controls. Without this call
              // the button would still read RESTORE from the selection of hit 13 alone, and the
              // next check would judge a stale label.
              w.overlay().updateButtons();
              EXPECT_EQ (w.overlay().excludeButton.getButtonText(), "EXCLUDE\nSELECTED");
              w.clickButton (w.overlay().excludeButton);
          }, [] (Overlay& o) {
              EXPECT_TRUE (o.analysis.hits[13].excludedByUser);
              EXPECT_TRUE (o.analysis.hits[5].excludedByUser);
              // Excluding sets two flags: excludedByUser records the user's choice, and included
              // has to go false with it so that the hit drops out of the matrix.
              EXPECT_FALSE (o.analysis.hits[5].included);
              EXPECT_EQ (o.excludeButton.getButtonText(), "RESTORE\nSELECTED");
          } },
        { "restoring clears the user's flags", makeSyntheticAnalysis (3, 4, 14), [] (ReviewWindow& w) {
              w.overlay().selectedHits = { 13 };
              w.clickButton (w.overlay().excludeButton);
              // The same button does the opposite the second time: hit 13 is still selected and
              // now excluded, so the click restores it.
              w.clickButton (w.overlay().excludeButton);
          }, [] (Overlay& o) {
              EXPECT_FALSE (o.analysis.hits[13].excludedByUser);
              EXPECT_EQ (o.excludeButton.getButtonText(), "EXCLUDE\nSELECTED");
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ReviewWindow window;
        window.open (c.analysis);
        if (c.act)
            c.act (window);
        c.check (window.overlay());
    }
}

// Catches ZOOM+ that goes below 1024 overview points or 50 ms, and a zoom that loses the primary hit.
TEST (ImportReviewModel, ZoomStopsAtTheMinimumSpanAroundThePrimaryHit)
{
    // The two sizes make a different limit decide. With 4096 points over 7.5 s, 1024 points last
    // 1.875 s, which is the larger limit. With 262144 points they last about 29 ms, so the 50 ms
    // floor applies instead.
    for (const int points : { 4096, 262144 })
    {
        SCOPED_TRACE (points);
        ReviewWindow window;
        auto& overlay = window.open (makeSyntheticAnalysis (3, 4, 14, points));
        // A click picks the hit at or before the pointer, so aiming 10 ms after its start selects
        // hit 5 and not hit 4, even if the pixel position is rounded slightly.
        window.click (window.waveformPoint (overlay.analysis.hits[5].timeSeconds + 0.01));
        ASSERT_EQ (overlay.primaryHit, 5);

        int clicks = 0;
        // The bound of 40 only keeps the loop finite if the button never disables. Halving from
        // 7.5 s reaches 1.875 s in two clicks, and the 50 ms floor on the eighth, as seven
        // halvings leave about 59 ms.
        while (overlay.zoomInButton.isEnabled() && clicks < 40)
        {
            window.clickButton (overlay.zoomInButton);
            ++clicks;
            const double centre = (overlay.viewStartSeconds + overlay.viewEndSeconds) / 2.0;
            // This holds from the first click on, because hit 5 lies far enough from both ends for
            // even a 3.75 s view to be centred on it. The last part of the test covers a hit that
            // does not.
            EXPECT_NEAR (centre, overlay.analysis.hits[5].timeSeconds, 1e-9) << "the view stays centred on the primary hit";
        }
        const double expectedSpan = points == 4096 ? 1024.0 * 7.5 / 4096.0 : 0.05;
        EXPECT_NEAR (overlay.viewEndSeconds - overlay.viewStartSeconds, expectedSpan, 1e-9);
        EXPECT_FALSE (overlay.zoomInButton.isEnabled());
        EXPECT_TRUE (overlay.fitButton.isEnabled());

        window.clickButton (overlay.fitButton);
        EXPECT_EQ (overlay.viewStartSeconds, 0.0);
        EXPECT_EQ (overlay.viewEndSeconds, 7.5);
        EXPECT_FALSE (overlay.zoomOutButton.isEnabled());
    }

    // At the start of the recording the view is centred as far as the ends allow.
    ReviewWindow window;
    auto& overlay = window.open (makeSyntheticAnalysis (3, 4, 14));
    window.clickButton (overlay.zoomInButton);
    // The primary hit is hit 0, close to the start, so a centred view would begin before 0. The
    // view is shifted instead of shortened: it keeps its full 3.75 s and runs from 0 to 3.75.
    EXPECT_EQ (overlay.viewStartSeconds, 0.0);
    EXPECT_EQ (overlay.viewEndSeconds, 3.75);
    window.clickButton (overlay.zoomOutButton);
    EXPECT_EQ (overlay.viewEndSeconds, 7.5);
}

// Catches an undo stack that grows past 32, forgets the manual flags, or survives the actions that
// change what a snapshot cannot hold.
TEST (ImportReviewModel, UndoKeepsThirtyTwoMovesAndIsClearedByEveryOtherEdit)
{
    ReviewWindow window;
    auto two = makeSyntheticAnalysis (2, 1, 2); // a in V1, b in V2
    auto& overlay = window.open (two);
    const auto original = cellsOf (overlay.analysis);
    // The direction alternates, 0 to 1 and then 1 to 0, so the same hit is dragged each time and
    // each drag swaps the pair. An odd number of drags ends swapped, and the 33rd pushes the
    // oldest snapshot out of the stack of 32.
    for (int drag = 0; drag < 33; ++drag)
        dragCell (window, { drag % 2, 0 }, { 1 - drag % 2, 0 });
    EXPECT_EQ (overlay.undoSnapshots.size(), 32u);
    const std::vector<juce::Point<int>> swapped { { 1, 0 }, { 0, 0 } };
    EXPECT_EQ (cellsOf (overlay.analysis), swapped);

    const juce::KeyPress undo ('z', juce::ModifierKeys::commandModifier, 'z');
    for (size_t left = 32; left > 0; --left)
    {
        EXPECT_TRUE (window.key (undo));
        // An assertion that ends the test, because the later checks mean nothing once a key press
        // has taken off more or less than one snapshot.
        ASSERT_EQ (overlay.undoSnapshots.size(), left - 1) << "one move per undo";
    }
    // 32 undos lead back to the state after the first drag, not to the start, since the snapshot
    // taken before that drag was dropped. Swapped is therefore right here, and the flag below is
    // still set because the first drag had already made the assignment manual.
    EXPECT_EQ (cellsOf (overlay.analysis), swapped) << "the oldest move is beyond the stack";
    EXPECT_TRUE (overlay.analysis.hits[0].manualAssignment);
    EXPECT_TRUE (window.key (undo)) << "consumed even with an empty stack";
    EXPECT_EQ (cellsOf (overlay.analysis), swapped) << "an empty stack changes nothing";
    // Guards the test itself: if the two layouts were equal, the checks against swapped could not
    // tell a lost snapshot from a kept one.
    EXPECT_NE (swapped, original);

    struct Case
    {
        const char* name;
        std::function<void (Overlay&)> action;
    };
    const std::vector<Case> clearing {
        { "AUTO", [&window] (Overlay& o) { window.clickButton (o.autoButton); } },
        { "VEL-", [&window] (Overlay& o) { window.clickButton (o.velocityFewerButton); } },
        { "RR+", [&window] (Overlay& o) { window.clickButton (o.roundRobinMoreButton); } },
        { "EXCLUDE", [&window] (Overlay& o) { window.clickButton (o.excludeButton); } },
    };
    for (const auto& c : clearing)
    {
        SCOPED_TRACE (c.name);
        // 2 x 2 with 6 hits suits each action: there is a column to give up for VEL-, and there
        // are more hits than cells, so RR+ is enabled and its click takes effect.
        auto& fresh = window.open (makeSyntheticAnalysis (2, 2, 6));
        dragCell (window, { 0, 0 }, { 1, 0 });
        // Makes sure there was something to clear. If the drag had been refused, the stack would
        // be empty anyway and the check after the action would prove nothing.
        ASSERT_EQ (fresh.undoSnapshots.size(), 1u);
        c.action (fresh);
        EXPECT_TRUE (fresh.undoSnapshots.empty());
        // Taken after the action, because changing the matrix can itself move hits. Only what the
        // undo key does from here on is judged.
        const auto before = cellsOf (fresh.analysis);
        window.key (undo);
        EXPECT_EQ (cellsOf (fresh.analysis), before) << "nothing to undo";
    }
}

//==================================================================================================
// Keys

// Catches a key that acts or is consumed against the review's key table.
TEST (ImportReviewKeys, KeyTable)
{
    // consumed is what the key press has to return; an unconsumed key is left for others to
    // handle. check takes the window and not the overlay, because the key may have closed the
    // review, and then there is no overlay to pass.
    struct Case
    {
        const char* name;
        Analysis analysis;
        std::function<void (ReviewWindow&)> setup;
        juce::KeyPress key;
        bool consumed;
        std::function<void (ReviewWindow&)> check;
    };
    auto incomplete = makeSyntheticAnalysis (3, 4, 12);
    // Leaves the last cell, column 2 and row 3, without an included hit, which disables CONFIRM
    // IMPORT. Return then neither builds nor is consumed.
    incomplete.hits[11].included = false;
    const auto excludedFirst = [] (ReviewWindow& w) { EXPECT_TRUE (w.overlay().analysis.hits[0].excludedByUser); };
    const auto untouched = [] (ReviewWindow& w) {
        // Stops the lambda before overlay() is used on a review that has been closed. It also
        // makes each untouched case prove that its key did not close the review.
        ASSERT_NE (w.editor().importAnalysis, nullptr);
        EXPECT_FALSE (w.overlay().analysis.hits[0].excludedByUser);
    };
    const std::vector<Case> cases {
        { "Return while CONFIRM is disabled", incomplete, nullptr, juce::KeyPress (juce::KeyPress::returnKey), false, untouched },
        { "Backspace", makeSyntheticAnalysis (3, 4, 14), nullptr, juce::KeyPress (juce::KeyPress::backspaceKey), true, excludedFirst },
        { "Delete", makeSyntheticAnalysis (3, 4, 14), nullptr, juce::KeyPress (juce::KeyPress::deleteKey), true, excludedFirst },
        { "Shift+Backspace", makeSyntheticAnalysis (3, 4, 14), nullptr,
          juce::KeyPress (juce::KeyPress::backspaceKey, juce::ModifierKeys::shiftModifier, 0), false, untouched },
        { "x with Cmd", makeSyntheticAnalysis (3, 4, 14), nullptr, juce::KeyPress ('x', juce::ModifierKeys::commandModifier, 'x'), true,
          excludedFirst },
        { "X", makeSyntheticAnalysis (3, 4, 14), nullptr, juce::KeyPress ('X', juce::ModifierKeys::shiftModifier, 'X'), true, excludedFirst },
        { "Space with audition off", makeSyntheticAnalysis (3, 4, 14), nullptr, juce::KeyPress (juce::KeyPress::spaceKey), false, untouched },
        { "Space with audition on", makeSyntheticAnalysis (3, 4, 14), [] (ReviewWindow& w) { w.clickButton (w.overlay().auditionButton); },
          juce::KeyPress (juce::KeyPress::spaceKey), true, [] (ReviewWindow& w) { EXPECT_TRUE (w.overlay().auditionEnabled); } },
        { "Cmd+Z", makeSyntheticAnalysis (3, 4, 14), nullptr, juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 'z'), true, untouched },
        { "a plain letter", makeSyntheticAnalysis (3, 4, 14), nullptr, juce::KeyPress ('q', {}, 'q'), false, untouched },
        { "Escape during a drag cancels only the drag", makeSyntheticAnalysis (3, 4, 12), [] (ReviewWindow& w) {
              // Pressed and dragged but not released, so the key arrives in the middle of the
              // gesture. The assertion confirms that a drag is under way; otherwise Escape would
              // take its other meaning and close the review.
              w.press (w.cellCentre (0, 0));
              w.drag (w.cellCentre (1, 1));
              ASSERT_TRUE (w.overlay().matrixDragging);
          }, juce::KeyPress (juce::KeyPress::escapeKey), true, [] (ReviewWindow& w) {
              ASSERT_NE (w.editor().importAnalysis, nullptr);
              EXPECT_FALSE (w.overlay().matrixDragging);
              EXPECT_FALSE (w.overlay().matrixPressOnSelection);
              EXPECT_TRUE (w.overlay().matrixDragPreviewCells.empty());
              // The button is still down when Escape cancels the drag, so its release arrives
              // afterwards. The overlay has to have dropped the press as well as the drag, or this
              // release could be taken for a drop on cell (1, 1).
              w.release (w.cellCentre (1, 1));
              EXPECT_EQ (w.overlay().analysis.hits[0].velocityColumn, 0) << "the drop after Escape moves nothing";
              EXPECT_TRUE (w.key (juce::KeyPress (juce::KeyPress::escapeKey)));
              EXPECT_EQ (w.editor().importAnalysis, nullptr) << "a second Escape closes";
          } },
        { "Escape closes", makeSyntheticAnalysis (3, 4, 12), nullptr, juce::KeyPress (juce::KeyPress::escapeKey), true,
          [] (ReviewWindow& w) { EXPECT_EQ (w.editor().importAnalysis, nullptr); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ReviewWindow window;
        window.open (c.analysis);
        if (c.setup)
            c.setup (window);
        EXPECT_EQ (window.key (c.key), c.consumed);
        c.check (window);
    }
}

//==================================================================================================
// Pointer

// Catches drags through the window that move the wrong hits, move anything on an invalid drop, or
// forget the manual flags and the undo step.
TEST (ImportReviewPointer, DragExchangesCells)
{
    using P = juce::Point<int>;
    // expected lists the cells of a, b and c in hit order, not the hits in column order. For c, b,
    // a from left to right, a is in column 2, b in 1 and c in 0. manual is read only where
    // something is expected to change.
    struct Case
    {
        const char* name;
        std::function<void (Analysis&)> change;
        std::vector<P> selectClicks; // cells clicked, the first plainly, the others with Cmd
        P from;
        std::optional<P> to;          // nothing: dropped outside the grid
        std::vector<P> expected;      // empty: nothing changes
        std::vector<bool> manual;
    };
    // Moving a by two puts c into the cell a left, and b keeps its place and its flag. Moving a
    // and b by one sends a to 1 and b to 2, and the displaced c takes the freed 0. In the
    // pushed-out case b and c move by one, c would land in column 3 of a three-column grid, and
    // the whole drop is refused, not just c's part.
    const std::vector<Case> cases {
        { "a two to the right: c, b, a", nullptr, { { 0, 0 } }, { 0, 0 }, P { 2, 0 }, { { 2, 0 }, { 1, 0 }, { 0, 0 } }, { true, false, true } },
        { "a and b one to the right: c, a, b", nullptr, { { 0, 0 }, { 1, 0 } }, { 0, 0 }, P { 1, 0 }, { { 1, 0 }, { 2, 0 }, { 0, 0 } },
          { true, true, true } },
        { "outside the grid", nullptr, { { 0, 0 } }, { 0, 0 }, std::nullopt, {}, {} },
        { "the start cell", nullptr, { { 0, 0 } }, { 0, 0 }, P { 0, 0 }, {}, {} },
        { "a selected hit pushed out", nullptr, { { 1, 0 }, { 2, 0 } }, { 1, 0 }, P { 2, 0 }, {}, {} },
        { "a shared cell anywhere", [] (Analysis& a) {
              // Adds an empty fourth column and a copy of c, so two hits share column 2. Dropping
              // a on the free column 3 does not touch them, yet it has to be refused while a
              // shared cell exists anywhere.
              a.velocityColumns = 4;
              a.hits.push_back (a.hits[2]);
          }, { { 0, 0 } }, { 0, 0 }, P { 3, 0 }, {}, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ReviewWindow window;
        auto analysis = threeInARow();
        if (c.change)
            c.change (analysis);
        auto& overlay = window.open (analysis);
        const auto before = cellsOf (overlay.analysis);
        // The plain click replaces the selection of hit 0 that a fresh review starts with. Only
        // then do the Cmd clicks add the others, so exactly the listed cells are selected.
        window.click (window.cellCentre (c.selectClicks[0].x, c.selectClicks[0].y));
        for (size_t i = 1; i < c.selectClicks.size(); ++i)
            window.click (window.cellCentre (c.selectClicks[i].x, c.selectClicks[i].y), commandKey);

        const auto from = window.cellCentre (c.from.x, c.from.y);
        // The start cell is reached by a drag that leaves the press point but not the cell.
        auto to = c.to ? window.cellCentre (c.to->x, c.to->y) : juce::Point<float> (5.0f, 5.0f);
        // An empty optional never equals a point, so the drop outside the grid does not get this
        // offset. 12 by 8 is about 14 px, well past the click threshold, which lies between 3 and
        // 5 px, so the gesture counts as a drag.
        if (c.to == c.from)
            to += juce::Point<float> (12.0f, 8.0f);
        window.dragAndRelease (from, to);
        EXPECT_FALSE (overlay.matrixDragging);
        if (c.expected.empty())
        {
            EXPECT_EQ (cellsOf (overlay.analysis), before);
            EXPECT_TRUE (overlay.undoSnapshots.empty());
            for (const auto& hit : overlay.analysis.hits)
                EXPECT_FALSE (hit.manualAssignment);
            // Also proves that a drag really took place. Had the gesture been taken for a click,
            // the unchanged cells above would have passed for the wrong reason.
            EXPECT_TRUE (overlay.matrixAnimating) << "the dragged hits glide back";
            continue;
        }
        EXPECT_EQ (cellsOf (overlay.analysis), c.expected);
        ASSERT_EQ (overlay.undoSnapshots.size(), 1u);
        // The snapshot holds the cells from before the move, which is what an undo has to put
        // back.
        EXPECT_EQ (overlay.undoSnapshots[0].cells, before);
        for (size_t k = 0; k < c.manual.size(); ++k)
            EXPECT_EQ (overlay.analysis.hits[k].manualAssignment, c.manual[k]) << k;
        // Compares the count: a displaced hit such as c must not join the selection, and a moved
        // one must not leave it.
        EXPECT_EQ (overlay.selectedHits.size(), c.selectClicks.size()) << "moved hits stay selected";
    }
}

// Catches a click that does not audition, a drag that does, or a threshold not scaled to the window.
TEST (ImportReviewPointer, PlainClickAuditionsDragNever)
{
    // Auditioning needs audio that can be read, so this test analyses a real file instead of a
    // synthetic recording. The folder is declared before the window, so it is destroyed after it
    // and the stem exists for as long as the window may read it.
    zorvi::test::ScopedTemporaryFolder folder;
    const auto lead = writeHitStem (folder.get().getChildFile ("lead.wav"), threeLoudnessGroups(), 5200.0);
    ReviewWindow window;
    Analysis analysis;
    juce::String message;
    ASSERT_TRUE (window.processor().processAudioStems ({ lead }, 0, message, nullptr, &analysis, nullptr)) << message;
    ASSERT_GE (analysis.hits.size(), 4u);

    struct Case
    {
        const char* name;
        bool onMatrix;
        float distance;
        bool auditions;
    };
    // 3 and 5 px lie on either side of the threshold at which a press becomes a drag, once on the
    // matrix and once on the waveform, as each has its own press handling.
    const Case cases[] = { { "matrix, 3 px", true, 3.0f, true },
                           { "matrix, 5 px", true, 5.0f, false },
                           { "waveform, 3 px", false, 3.0f, true },
                           { "waveform, 5 px", false, 5.0f, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& overlay = window.open (analysis);
        window.clickButton (overlay.auditionButton);
        ASSERT_TRUE (overlay.auditionEnabled);
        // Silences what an earlier case may have left playing. Without it a drag could seem to
        // audition because the preceding click is still sounding.
        window.processor().stopPreview();

        // An included hit other than the first, which is selected already.
        int target = 1;
        while (! overlay.analysis.hits[(size_t) target].included)
            ++target;
        const auto& hit = overlay.analysis.hits[(size_t) target];
        // On the waveform the aim is 20 ms after the hit's start, since a click there belongs to
        // the last hit that began before it.
        const auto start = c.onMatrix ? window.cellCentre (hit.velocityColumn, hit.roundRobinRow)
                                      : window.waveformPoint (hit.timeSeconds + 0.02);
        window.press (start);
        window.drag (start + juce::Point<float> (c.distance, 0.0f));
        window.release (start + juce::Point<float> (c.distance, 0.0f));
        MainWindowHarness::deliverPostedMessages(); // the hit's audio is read off the window's thread
        EXPECT_EQ (overlay.primaryHit, target);
        const auto voices = window.processor().getPreviewVoicesSnapshot();
        EXPECT_EQ (voices.mainLength > 0, c.auditions);
        EXPECT_EQ (cellsOf (overlay.analysis), cellsOf (analysis)) << "a short drag moves nothing";
    }

    // Turning AUDITION off stops a hit that plays; closing the review does too.
    auto& overlay = window.open (analysis);
    window.clickButton (overlay.auditionButton);
    // Space plays the primary hit, which is hit 0 of the fresh review, so no pointer gesture is
    // needed to get something sounding before AUDITION is switched off.
    window.key (juce::KeyPress (juce::KeyPress::spaceKey));
    ASSERT_GT (window.processor().getPreviewVoicesSnapshot().mainLength, 0);
    window.clickButton (overlay.auditionButton);
    EXPECT_EQ (window.processor().getPreviewVoicesSnapshot().mainLength, 0);
    window.clickButton (overlay.auditionButton);
    window.key (juce::KeyPress (juce::KeyPress::spaceKey));
    ASSERT_GT (window.processor().getPreviewVoicesSnapshot().mainLength, 0);
    // This closes the review, so the overlay reference must not be used afterwards; the last check
    // asks the processor instead.
    window.editor().importAnalysis.reset();
    EXPECT_EQ (window.processor().getPreviewVoicesSnapshot().mainLength, 0);
}

// Catches waveform clicks that select the later hit, Shift ranges or Cmd toggles that pick the
// wrong hits, and a drag band that misses hits under it.
TEST (ImportReviewPointer, WaveformSelection)
{
    ReviewWindow window;
    auto& overlay = window.open (makeSyntheticAnalysis (3, 4, 14));
    const auto& hits = overlay.analysis.hits;

    // Halfway between two hits neither is nearer, so the result shows the rule: a position belongs
    // to the hit that started last, up to the start of the next one.
    window.click (window.waveformPoint ((hits[2].timeSeconds + hits[3].timeSeconds) / 2.0));
    EXPECT_EQ (overlay.selectedHits, std::vector<int> { 2 });
    EXPECT_EQ (overlay.primaryHit, 2);
    window.click (window.waveformPoint (0.05));
    EXPECT_EQ (overlay.selectedHits, std::vector<int> { 0 }) << "before the first hit: the first";

    window.click (window.waveformPoint (hits[3].timeSeconds + 0.01));
    window.click (window.waveformPoint (hits[7].timeSeconds + 0.01), shiftKey);
    // The range runs from the primary hit, 3, to the clicked one, with both ends included, and the
    // clicked hit becomes the new primary.
    EXPECT_EQ (overlay.selectedHits, (std::vector<int> { 3, 4, 5, 6, 7 }));
    EXPECT_EQ (overlay.primaryHit, 7);
    EXPECT_FALSE (overlay.waveformPressActive);

    window.click (window.waveformPoint (hits[9].timeSeconds + 0.01), commandKey);
    EXPECT_EQ (overlay.selectedHits, (std::vector<int> { 3, 4, 5, 6, 7, 9 }));
    // Cmd on a selected hit removes only that one. The primary must not stay on the removed hit 4,
    // so it has to be one that is still selected.
    window.click (window.waveformPoint (hits[4].timeSeconds + 0.01), commandKey);
    EXPECT_EQ (overlay.selectedHits, (std::vector<int> { 3, 5, 6, 7, 9 }));
    EXPECT_EQ (overlay.primaryHit, 9) << "the last remaining selected hit";

    // A band from before hit 10 to after hit 12 selects 10 to 12.
    window.dragAndRelease (window.waveformPoint (hits[10].timeSeconds - 0.05), window.waveformPoint (hits[12].timeSeconds + 0.05));
    // Without a modifier the band replaces the five hits selected before it. Its ends lie 50 ms
    // outside hits 10 and 12, so both are inside it, and the last one becomes the primary.
    EXPECT_EQ (overlay.selectedHits, (std::vector<int> { 10, 11, 12 }));
    EXPECT_EQ (overlay.primaryHit, 12);
    EXPECT_FALSE (overlay.waveformDragging);
}

// Catches a box selection that stops at the pointer's last cell inside the grid, ignores Cmd, or
// keeps the old selection without it.
TEST (ImportReviewPointer, BoxSelectionPastTheGridEdge)
{
    ReviewWindow window;
    auto analysis = makeSyntheticAnalysis (3, 4, 12);
    analysis.hits[0].included = false; // cell V1 RR1 is empty
    auto& overlay = window.open (analysis);
    const auto grid = rules::miniMatrixGrid (overlay.matrixArea, 1.0f, 3, 4);

    // Hit 0 is not included, so its cell counts as empty and the press starts a box. On an
    // occupied cell the same gesture would drag the hit.
    window.press (window.cellCentre (0, 0));
    EXPECT_TRUE (overlay.selectedHits.empty()) << "the press on an empty cell clears the selection";
    EXPECT_EQ (overlay.primaryHit, -1);
    window.drag (window.cellCentre (1, 1));
    window.drag ({ grid.x + grid.width + 40.0f, grid.y + grid.height + 40.0f });
    EXPECT_TRUE (overlay.boxSelecting);
    // The pointer is 40 px beyond the lower right corner, yet the box ends at the last column and
    // row. Clamping the position, instead of ignoring moves outside the grid, is what carries the
    // box from cell (1, 1) to the corner.
    EXPECT_EQ (overlay.boxEndCell, juce::Point<int> (2, 3));
    window.release ({ grid.x + grid.width + 40.0f, grid.y + grid.height + 40.0f });
    // The box covers all 12 cells, but hit 0 is not included and so is not selected, which leaves
    // 11.
    EXPECT_EQ (overlay.selectedHits.size(), 11u);
    EXPECT_FALSE (overlay.boxSelecting);

    // With Cmd a box adds to the selection: one cell, then a box over column 3 from the empty cell's row.
    // (A plain press on a selected hit keeps the selection for a drag: an empty cell clears it first.)
    window.click (window.cellCentre (0, 0));
    EXPECT_TRUE (overlay.selectedHits.empty());
    window.click (window.cellCentre (1, 0));
    ASSERT_EQ (overlay.selectedHits.size(), 1u);
    // Empties column 2, row 2, so that the press below starts a box there. Hit 11 in the row
    // beneath stays included and is the one the box has to find.
    overlay.analysis.hits[10].included = false; // V3 RR3 empty
    window.press (window.cellCentre (2, 2), commandKey);
    EXPECT_EQ (overlay.selectedHits.size(), 1u);
    window.drag ({ grid.x + grid.width - 2.0f, grid.y + grid.height + 30.0f }, commandKey);
    window.release ({ grid.x + grid.width - 2.0f, grid.y + grid.height + 30.0f }, commandKey);
    // 4 is the hit clicked in column 1, row 0, kept because of Cmd. The box covers rows 2 and 3 of
    // the last column, where only hit 11 is included.
    EXPECT_EQ (overlay.selectedHits, (std::vector<int> { 4, 11 }));
}

// Catches a wheel that zooms by the wrong factor, pans by the wrong share, or acts off the plot.
TEST (ImportReviewPointer, WheelZoomsAndPans)
{
    ReviewWindow window;
    auto& overlay = window.open (makeSyntheticAnalysis (3, 4, 14, 262144)); // a minimum span of 50 ms
    // The zoom buttons centre on the primary hit. With no selection and no primary, only the
    // pointer can decide which time stays in place.
    overlay.selectedHits.clear();
    overlay.primaryHit = -1;
    overlay.viewStartSeconds = 2.0;
    overlay.viewEndSeconds = 3.0;
    const auto onPlot = window.waveformPoint (2.5);

    window.wheel (onPlot, 0.0f, 1.0f);
    // A positive step widens the view by a factor of 2 to the power 1.5, from 1 s to about 2.83 s.
    // Around 2.5 s that is roughly 1.09 to 3.91 s, clear of both ends of the recording, so no
    // clamping disturbs the centre.
    EXPECT_NEAR (overlay.viewEndSeconds - overlay.viewStartSeconds, std::pow (2.0, 1.5), 1e-9);
    EXPECT_NEAR ((overlay.viewStartSeconds + overlay.viewEndSeconds) / 2.0, 2.5, 1e-6) << "the time under the pointer stays";
    window.wheel (onPlot, 0.0f, -1.0f);
    EXPECT_NEAR (overlay.viewEndSeconds - overlay.viewStartSeconds, 1.0, 1e-9);

    const double start = overlay.viewStartSeconds;
    window.wheel (onPlot, 0.0f, 1.0f, shiftKey);
    // With Shift one step pans by 0.35 of the visible span. The span is 1 s here, so the share is
    // also the number of seconds.
    EXPECT_NEAR (overlay.viewStartSeconds, start - 0.35, 1e-9);
    EXPECT_NEAR (overlay.viewEndSeconds - overlay.viewStartSeconds, 1.0, 1e-9);
    window.wheel (onPlot, -2.0f, 0.5f, shiftKey);
    // The horizontal -2 outweighs the vertical 0.5 in size and is used alone: 2 times 0.35 moves
    // the view 0.7 s the other way. Adding the two deltas up would give 0.525 s.
    EXPECT_NEAR (overlay.viewStartSeconds, start - 0.35 + 0.7, 1e-9) << "the larger horizontal delta pans";

    // The pair holds copies of the two ends, so it keeps the view from before the wheel turns over
    // the matrix.
    const auto view = std::pair { overlay.viewStartSeconds, overlay.viewEndSeconds };
    window.wheel (window.cellCentre (1, 1), 0.0f, 1.0f);
    EXPECT_EQ (std::pair (overlay.viewStartSeconds, overlay.viewEndSeconds), view) << "off the plot the wheel does nothing here";
}

// Catches a hover emphasis shown where the values fit, or one that never eases in.
TEST (ImportReviewPointer, HoverOnlyWhereValuesDoNotFit)
{
    ReviewWindow window;
    auto& small = window.open (makeSyntheticAnalysis (12, 12, 144));
    window.move (window.cellCentre (11, 11));
    // Cells are numbered with a single index of row times columns plus column, so the last of 144
    // cells is 143.
    EXPECT_EQ (small.hoveredCell, 11 * 12 + 11);
    // The clock is moved on by hand and the timer called directly, so the easing is judged after
    // exactly 200 ms without waiting or depending on the machine's speed.
    window.editor().clock.advance (200.0);
    small.timerCallback();
    EXPECT_GT (small.cellHoverAmounts[(size_t) (11 * 12 + 11)], 0.99f);
    window.move ({ 5.0f, 5.0f });
    EXPECT_EQ (small.hoveredCell, -1);

    auto& large = window.open (makeSyntheticAnalysis (3, 4, 12));
    window.move (window.cellCentre (1, 1));
    // In 3 x 4 the cells are large enough to show their values, so the pointer over one leaves the
    // index at -1 and there is nothing to emphasise.
    EXPECT_EQ (large.hoveredCell, -1);
}

//==================================================================================================
// Waveform cache

// Catches a column cache rebuilt on every paint, or kept over a zoom or a width change.
TEST (ImportReviewWaveform, ColumnCacheFollowsWidthAndRangeOnly)
{
    ReviewWindow window (false, 1);
    window.editor().applyUiScalePreset (Editor::uiScale100, false);
    auto& overlay = window.open (makeSyntheticAnalysis (3, 4, 14));
    const auto render = [&overlay] { renderComponent (overlay); };
    render();
    ASSERT_EQ (overlay.cachedColumnCount, 652);
    overlay.columnMaximum[100] = 0.123f; // a marker only a rebuild would remove

    // Selecting changes what is painted but not the visible range or the width, the two things the
    // columns depend on, so the marker has to survive this paint.
    window.click (window.waveformPoint (overlay.analysis.hits[4].timeSeconds + 0.01));
    render();
    EXPECT_EQ (overlay.columnMaximum[100], 0.123f) << "a new selection keeps the cache";

    window.clickButton (overlay.zoomInButton);
    render();
    EXPECT_NE (overlay.columnMaximum[100], 0.123f);
    EXPECT_EQ (overlay.cachedViewEndSeconds, overlay.viewEndSeconds);

    // The zoom's rebuild has wiped the marker, so it is set again; otherwise its absence after the
    // scale change would prove nothing.
    overlay.columnMaximum[100] = 0.123f;
    window.editor().applyUiScalePreset (Editor::uiScale150, false);
    render();
    EXPECT_EQ (overlay.cachedColumnCount, juce::roundToInt (rules::waveformPlot (overlay.waveformArea, 1.5f).getWidth()));
    // Makes sure that the two scales really differ in width. With equal counts the test could pass
    // without the width ever having changed.
    EXPECT_NE (overlay.cachedColumnCount, 652);
    EXPECT_NE (overlay.columnMaximum[100], 0.123f);
}

// Catches an animation frame whose still layers, drawn once, differ from a full paint (at 100 % and
// 200 %), or are kept after the matrix size changed.
TEST (ImportReviewMatrix, AnimationFrameMatchesAFullPaint)
{
    for (const int preset : { 0, 2 })
    {
        SCOPED_TRACE (preset);
        ReviewWindow window (false, preset);
        auto& overlay = window.open (makeSyntheticAnalysis (3, 4, 12));
        // The mini matrix's repaint area, as the animation timer repaints it.
        const auto region = overlay.matrixArea.expanded (juce::roundToInt (4.0f * overlay.getScale())).getIntersection (overlay.getLocalBounds());

        const auto compareFrame = [&overlay, &region] {
            overlay.matrixAnimating = true;
            for (size_t i = 0; i < overlay.displayedHitCells.size(); ++i)
                overlay.displayedHitCells[i] = overlay.targetHitCells[i] + juce::Point<float> (0.25f, -0.25f);
            juce::Image full (juce::Image::ARGB, overlay.getWidth(), overlay.getHeight(), true);
            juce::Image frame (juce::Image::ARGB, overlay.getWidth(), overlay.getHeight(), true);
            {
                juce::Graphics g (full);
                overlay.paint (g);
            }
            {
                juce::Graphics g (frame);
                // The narrowed clip is what makes this an animation frame: the same paint call,
                // limited to the repaint area, may use the still layers, while the unclipped one
                // above paints everything afresh.
                g.reduceClipRegion (region);
                overlay.paint (g);
            }
            EXPECT_TRUE (overlay.matrixUnderlay.isValid()) << "the frame came from the underlay";
            int worst = 0;
            // Only the region is compared, because the frame was never painted outside it. The
            // worst difference is kept and judged once, instead of reporting a failure for each
            // pixel.
            for (int y = region.getY(); y < region.getBottom(); ++y)
                for (int x = region.getX(); x < region.getRight(); ++x)
                {
                    const auto a = full.getPixelAt (x, y), b = frame.getPixelAt (x, y);
                    for (const int d : { a.getAlpha() - b.getAlpha(), a.getRed() - b.getRed(), a.getGreen() - b.getGreen(),
                                         a.getBlue() - b.getBlue() })
                        worst = juce::jmax (worst, std::abs (d));
                }
            EXPECT_LE (worst, 2) << "largest channel difference";
        };
        compareFrame();
        // The underlay from the first comparison still shows three columns and their labels. If
        // the size change did not discard it, the second comparison would differ far beyond the
        // tolerance.
        window.clickButton (overlay.velocityFewerButton); // 2 x 4: new labels and grid
        ASSERT_EQ (overlay.analysis.velocityColumns, 2);
        compareFrame();
    }
}

//==================================================================================================
// Pixels

// Catches colours of the review that differ from the system's: backdrop, columns before the first
// hit, a selected excluded hit, a conflict outline, an invalid drop target, a disabled knob.
TEST (ImportReviewPixels, Probes)
{
    {
        ReviewWindow window;
        auto& overlay = window.open (makeSyntheticAnalysis (3, 4, 14));
        const auto image = renderComponent (overlay);
        // Rendered without a ground, so the backdrop's own alpha is kept: 199 of 255, a black of
        // about 78 % over the editor.
        EXPECT_EQ (image.getPixelAt (3, 3).getARGB(), 0xc7000000u);
    }
    {
        // s = 1: each column line is 0.8 px wide in its own pixel; the selected line 1.2 px covers it.
        ReviewWindow window;
        auto analysis = makeSyntheticAnalysis (3, 4, 14);
        auto& wave = analysis.waveforms[0];
        // The first sixtieth of the 7.5 s is 0.125 s, about 11 of the plot's 652 columns, ahead of
        // the first hit. The probe three pixels in lies well inside it.
        for (size_t b = 0; b < wave.minimum.size() / 60; ++b)
        {
            wave.minimum[b] = -0.5f;
            wave.maximum[b] = 0.5f;
        }
        analysis.hits[5].included = false;
        analysis.hits[5].excludedByUser = true;
        auto& overlay = window.open (analysis);
        overlay.selectedHits = { 5 };
        overlay.primaryHit = -1;
        const auto image = paintedOnBlack (overlay, [&overlay] (juce::Graphics& g) { overlay.drawWaveforms (g, overlay.waveformArea, 1.0f); });
        const auto plot = rules::waveformPlot (overlay.waveformArea, 1.0f);
        // A fifth of the plot's height above the centre: far enough out to miss anything drawn
        // along the middle, and still within a column that reaches half amplitude.
        const int y = juce::roundToInt (plot.getCentreY() - 0.2f * plot.getHeight());
        expectPixelNear (image, (int) plot.getX() + 3, y, juce::Colours::black.overlaidWith (juce::Colour (0x57a83902u).withMultipliedAlpha (0.8f)));
        const int x = juce::roundToInt (window.waveformPoint (analysis.hits[5].timeSeconds + 0.02).x);
        // The hit is excluded as well as selected, and the selected colour has to win. It is
        // opaque and its line covers the whole pixel, so nothing is blended and the tolerance can
        // be 1.
        expectPixelNear (image, x, juce::roundToInt (plot.getCentreY() - 2.0f), juce::Colour (0xfff6f1e2u), 1);
    }
    {
        // A conflict: two hits in the one cell, the first selected (its outline 1.4 px).
        ReviewWindow window;
        auto analysis = makeSyntheticAnalysis (1, 1, 2);
        // One cell takes only one of the two hits, and the other is left over. Marking it as
        // included and no longer extra forces both into the cell, which is what makes a conflict.
        analysis.hits[1].included = true;
        analysis.hits[1].automaticExtra = false;
        auto& overlay = window.open (analysis);
        const auto image = paintedOnBlack (overlay, [&overlay] (juce::Graphics& g) { overlay.drawMiniMatrix (g, overlay.matrixArea, 1.0f); });
        const auto cell = rules::miniMatrixGrid (overlay.matrixArea, 1.0f, 1, 1).cellBounds (0, 0, 1.0f);
        // The layers are listed in painting order: the cell's fill at 0x33, about 20 %, and over
        // it the conflict outline at 0xeb, about 92 %. Swapping them would give a different
        // colour.
        const auto expected = juce::Colours::black.overlaidWith (rules::layerColour (0, 1).withAlpha ((juce::uint8) 0x33))
                                  .overlaidWith (juce::Colour (0xebd86a3au));
        expectPixelNear (image, (int) cell.getX(), (int) cell.getCentreY(), expected);
    }
    {
        // s = 2, 2 x 1: a drag while two hits share V1 is invalid; the target outline in V2 is 3 px.
        ReviewWindow window (false, 2);
        auto analysis = makeSyntheticAnalysis (2, 1, 2);
        // Both hits now share the first column and the second is empty. The drop target is free,
        // so only the shared cell can make the drag invalid.
        analysis.hits[1].velocityColumn = 0;
        auto& overlay = window.open (analysis);
        ASSERT_EQ (overlay.getWidth(), 1400);
        const auto grid = rules::miniMatrixGrid (overlay.matrixArea, 2.0f, 2, 1);
        const auto from = window.cellCentre (0, 0);
        window.press (from);
        // 1.6 cell widths from the left edge of the grid lies inside the second of the two
        // columns, so that one becomes the target.
        window.drag ({ grid.x + grid.cellWidth() * 1.6f, from.y });
        ASSERT_TRUE (overlay.matrixDragging);
        ASSERT_FALSE (overlay.matrixDragPreviewValid);
        const auto image = paintedOnBlack (overlay, [&overlay] (juce::Graphics& g) { overlay.drawMiniMatrix (g, overlay.matrixArea, 2.0f); });
        const int x = (int) (grid.x + grid.cellWidth() + 4.0f);
        const auto expected = juce::Colours::black.overlaidWith (rules::layerColour (1, 2).withAlpha ((juce::uint8) 0x06))
                                  .overlaidWith (juce::Colour (0xf0d86a3au));
        expectPixelNear (image, x, (int) from.y, expected);

        // The dragged (selected) tile at full strength: its 3 px light outline on its grown left edge.
        const auto shown = overlay.displayedHitCells[0];
        // The tile's position is read from displayedHitCells because during a drag it hangs at the
        // pointer and not on a cell; the rest steps from there to the outline.
        const int edge = juce::roundToInt (grid.x + shown.x * grid.cellWidth() + 2.0f) - 3;
        // The tile is expected in the second column's colour, although hit 0 still belongs to the
        // first: during the drag it is painted for the place it is shown at, and the analysis
        // stays unchanged until a valid drop.
        const auto tileColour = juce::Colours::black.overlaidWith (rules::layerColour (1, 2).withAlpha ((juce::uint8) 0x57))
                                    .overlaidWith (juce::Colour (0x85f6f1e2u));
        expectPixelNear (image, edge, (int) from.y, tileColour, 3);
        window.release ({ grid.x + grid.cellWidth() * 1.6f, from.y });
        EXPECT_EQ (overlay.analysis.hits[0].velocityColumn, 0);
    }
    {
        // A disabled knob at 32 % of its alphas.
        ReviewWindow window;
        auto& overlay = window.open (makeSyntheticAnalysis (3, 4, 12));
        auto& knob = overlay.normalizeTargetKnob;
        // Normalisation is off in this analysis, so the knob starts out disabled. It is switched
        // by hand to render the same knob in both states.
        knob.setEnabled (true);
        const auto enabled = renderComponent (knob);
        knob.setEnabled (false);
        const auto disabled = renderComponent (knob);
        const int cx = knob.getWidth() / 2, below = knob.getHeight() / 2 + knob.getHeight() / 4;
        EXPECT_NEAR (enabled.getPixelAt (cx, below).getAlpha(), 199, 1);
        // 32 % of the enabled alpha: 199 times 0.32 is 63.7, rounded to 64. The probe sits on the
        // vertical centre line, three quarters of the way down.
        EXPECT_NEAR (disabled.getPixelAt (cx, below).getAlpha(), 64, 1);
    }
}

//==================================================================================================
// Lifetime

// Catches a handler that reads the overlay (or its own captures) after destroying it: CANCEL,
// CONFIRM IMPORT, Escape and Return close the review from inside themselves (run it under the
// address sanitizer).
TEST (ImportReviewLifetime, HandlersThatCloseTheReview)
{
    // close takes the window, since the overlay is gone when the handler returns. startsBuild says
    // whether this way out confirms, and so has to leave a build running, or only discards the
    // review.
    struct Case
    {
        const char* name;
        std::function<void (ReviewWindow&)> close;
        bool startsBuild;
    };
    const Case cases[] = {
        { "CANCEL", [] (ReviewWindow& w) { w.clickButton (w.overlay().cancelButton); }, false },
        { "CONFIRM IMPORT", [] (ReviewWindow& w) { w.clickButton (w.overlay().confirmButton); }, true },
        { "Escape", [] (ReviewWindow& w) { EXPECT_TRUE (w.key (juce::KeyPress (juce::KeyPress::escapeKey))); }, false },
        { "Return", [] (ReviewWindow& w) { EXPECT_TRUE (w.key (juce::KeyPress (juce::KeyPress::returnKey))); }, true },
        { "Return after a click on a control", [] (ReviewWindow& w) {
              // Two clicks leave audition off, as it was. What remains is their effect on the
              // focus, which has to be back on the overlay itself, or Return would go to the
              // button instead of confirming.
              w.clickButton (w.overlay().auditionButton);
              w.clickButton (w.overlay().auditionButton);
              EXPECT_TRUE (w.overlay().hasKeyboardFocus (false)) << "a clicked control leaves the keys to the review";
              EXPECT_TRUE (w.key (juce::KeyPress (juce::KeyPress::returnKey)));
          }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ReviewWindow window;
        window.open (makeSyntheticAnalysis (3, 4, 12));
        c.close (window);
        EXPECT_EQ (window.editor().importAnalysis, nullptr);
        EXPECT_EQ (window.editor().processingActive, c.startsBuild);
        if (c.startsBuild)
        {
            // Waits for the build to end, so the status text and the closed review are judged
            // after its result has reached the editor. The synthetic analysis names a stem that is
            // not on disk, which makes the failure certain.
            ASSERT_TRUE (window.finishJob());
            EXPECT_EQ (window.editor().statusText, "CANNOT READ ZQ-MISSING-LEAD.WAV") << "the build of missing stems fails";
            EXPECT_EQ (window.editor().importAnalysis, nullptr) << "a failed build does not reopen the review";
        }
    }

    // Without a review, confirming does nothing.
    ReviewWindow window;
    window.editor().confirmImportAnalysis();
    EXPECT_FALSE (window.editor().processingActive);
}
