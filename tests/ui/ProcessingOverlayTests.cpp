/*
 * Checks the processing overlay from its pure helpers up to its pixels. The first tests call the
 * geometry and text functions directly and need no editor. The click and snapshot tests start a
 * real job that spins until the fixture releases it, so the overlay stays up while the test sends
 * mouse events or renders it. Expected positions are logical coordinates in the 700 x 573 view,
 * and a test that changes the UI scale multiplies them by it.
 */
#include "UiTestSupport.h"

using namespace zorvi::ui;
using namespace zorvi::ui::testing;
using Editor = ZorviQuendalAudioProcessorEditor;

// Catches wrong card sizes per mode or a card not centred in the 700 x 573 view.
TEST (ProcessingOverlayGeometry, CardSizesWithAndWithoutCancel)
{
    // Centring gives the origins: (700 - 344) / 2 = 178 and (573 - 94) / 2 = 239.5; a height of
    // 132 moves the top to 220.5, and a width of 404 moves the left edge to 148.
    EXPECT_EQ (processingOverlayCard (false, false), juce::Rectangle<float> (178.0f, 239.5f, 344.0f, 94.0f));
    EXPECT_EQ (processingOverlayCard (false, true), juce::Rectangle<float> (178.0f, 220.5f, 344.0f, 132.0f));
    EXPECT_EQ (processingOverlayCard (true, false), juce::Rectangle<float> (148.0f, 220.5f, 404.0f, 132.0f));
    // The button ends 16 short of the card's right edge (522 - 16 = 506) and 10 above its bottom
    // (352.5 - 10 = 342.5).
    EXPECT_EQ (processingOverlayButton (processingOverlayCard (false, true)), juce::Rectangle<float> (396.0f, 326.5f, 110.0f, 16.0f));
}

// Catches status and title texts of the sampling mode (batch prefix, 0 / 1 for a zero total).
TEST (ProcessingOverlayTexts, SamplingStatusTitleAndButton)
{
    // A default status has a round robin of 0, which is shown one-based as RR 1.
    VirtualSamplingStatus status;
    BatchOverlayPosition noBatch;
    EXPECT_EQ (virtualSamplingStatusText (status, noBatch), "REALTIME   SAMPLING 0 / 1   VEL 0   RR 1");
    status.calibrating = true;
    status.offlineRender = true;
    EXPECT_EQ (virtualSamplingStatusText (status, noBatch), "OFFLINE   WARMING UP   HIT 0 / 1");
    EXPECT_EQ (virtualSamplingDetailText (status), "ANALYSING ONSET / TAIL / NOISE FLOOR");

    // The batch position is zero-based: index 1 of five notes reads 2 / 5 and picks the second
    // note, MIDI 38.
    BatchOverlayPosition batch { true, 1, { 36, 38, 40, 42, 44 } };
    EXPECT_EQ (processingOverlayTitle (true, batch), "BATCH SAMPLING   2 / 5");
    EXPECT_TRUE (virtualSamplingStatusText (status, batch).startsWith ("MIDI 38   /   "));
    // Outside sampling mode the batch is ignored, although one is still passed.
    EXPECT_EQ (processingOverlayTitle (false, batch), "PROCESSING AUDIO");
    EXPECT_EQ (processingOverlayButtonLabel (true, true, status), "PAUSE");

    // Each reset drops the flags set before it, so the next texts depend only on the fields
    // assigned below.
    status = {};
    status.silentSlotMask = 2;
    status.silentSlotNames = "SL2";
    EXPECT_EQ (virtualSamplingStatusText (status, noBatch), "OUTPUT CHECK FAILED: SL2");
    EXPECT_EQ (processingOverlayButtonLabel (true, false, status), "BACK TO SETUP");
    status = {};
    status.retriggerMs = 250;
    status.tailMs = 900;
    // Shown with one decimal, so -61.26 becomes -61.3.
    status.leadLevelDb = -61.26f;
    status.doneCount = 3;
    status.totalCount = 12;
    status.velocity = 96;
    status.roundRobin = 2;
    status.realtimeFallback = true;
    EXPECT_EQ (virtualSamplingStatusText (status, noBatch), "REALTIME FALLBACK   SAMPLING 3 / 12   VEL 96   RR 3");
    EXPECT_EQ (virtualSamplingDetailText (status), "RETRIGGER 250 ms   NF -61.3 dBFS   TAIL 900 ms");
    // The counts and the fallback flag are still set here, which shows that an error text takes
    // precedence over both.
    status.errorText = "render failed";
    EXPECT_EQ (virtualSamplingStatusText (status, noBatch), "OFFLINE RENDER FAILED");
    EXPECT_EQ (virtualSamplingDetailText (status), "RENDER FAILED");
    EXPECT_EQ (processingJobStatusText ("WRITING FILES", true), "CANCELLING EXPORT");
    EXPECT_EQ (processingJobStatusText ("WRITING FILES", false), "WRITING FILES");
}

namespace
{
// Holds one job open for as long as a test needs the overlay. The worker polls `release`, which is
// atomic because the test thread sets it.
struct OverlayFixture : EditorFixture
{
    std::atomic<bool> release { false };
    int doneCalls = 0;

    // The job never looks at `cancel`, so a cancelled job keeps running until `release` is set,
    // and a test can inspect the cancelling state without racing the job's end.
    void startJob (std::shared_ptr<std::atomic<bool>> cancel)
    {
        editor.startProcessingOperation ("EXPORTING", [this] (const auto&, juce::String&)
        {
            while (! release.load())
                juce::Thread::sleep (1);
            return true;
        }, [this] (bool, const juce::String&) { ++doneCalls; }, false, std::move (cancel));
    }

    // Lets the job finish and pumps messages until the runner is idle. This has to happen here,
    // before the members and the base's editor are destroyed: the worker reads `release` and the
    // completion writes `doneCalls` through `this`.
    ~OverlayFixture()
    {
        release = true;
        pumpMessagesUntil ([this] { return ! editor.processingActive; });
    }
};
} // namespace

// Catches a CANCEL click that misses the flag, or a click that sets it when the job has no flag.
TEST (ProcessingOverlayClicks, CancelSetsTheFlagOnlyOnTheButton)
{
    {
        OverlayFixture fixture;
        auto cancel = std::make_shared<std::atomic<bool>> (false);
        fixture.startJob (cancel);
        auto& overlay = fixture.editor.processingOverlay;
        // The button spans x 396 to 506 and y 326.5 to 342.5, so 390 misses by 6 while 400 at the
        // same height hits.
        overlay.mouseUp (makeMouseEvent (overlay, { 390.0f, 330.0f })); // left of the button
        EXPECT_FALSE (cancel->load());
        overlay.mouseUp (makeMouseEvent (overlay, { 400.0f, 330.0f }));
        EXPECT_TRUE (cancel->load());
        EXPECT_TRUE (fixture.editor.processingActive); // the overlay stays until the job returns

        const auto image = renderComponent (overlay);
        saveScreenshotIfRequested (image, "processing-overlay-cancelling-100pct");
        EXPECT_GT (expectTextsWholeAndApart (overlay, "processing-overlay-cancelling-100pct", 1.0f), 0u);
    }
    {
        OverlayFixture fixture;
        fixture.startJob (nullptr);
        auto& overlay = fixture.editor.processingOverlay;
        // The same point hits the button when the job has a cancel flag.
        overlay.mouseUp (makeMouseEvent (overlay, { 400.0f, 330.0f }));
        EXPECT_EQ (fixture.editor.processingCancelFlag, nullptr);
        EXPECT_TRUE (fixture.editor.processingActive);
    }
}

// Catches a click test that forgets to divide by the UI scale.
TEST (ProcessingOverlayClicks, ClickPositionIsDividedByTheScale)
{
    OverlayFixture fixture;
    auto cancel = std::make_shared<std::atomic<bool>> (false);
    fixture.startJob (cancel);
    fixture.editor.uiScalePreset = Editor::uiScale150; // as on a larger screen
    auto& overlay = fixture.editor.processingOverlay;
    overlay.mouseUp (makeMouseEvent (overlay, { 400.0f, 330.0f })); // logical 266.7, 220: off the button
    EXPECT_FALSE (cancel->load());
    // Position 600, 495 divided by 1.5 is logical 400, 330, which is on the button.
    overlay.mouseUp (makeMouseEvent (overlay, { 400.0f * 1.5f, 330.0f * 1.5f }));
    EXPECT_TRUE (cancel->load());
    fixture.editor.uiScalePreset = Editor::uiScale100;
}

namespace
{
// Reads the overlay's pixels at a logical point of a snapshot taken at scale f.
juce::Colour pixelAt (const juce::Image& image, float x, float y, float f)
{
    // Rounding can shift the sample by up to half a pixel, so callers pick points several pixels
    // away from any edge they test.
    return image.getPixelAt (juce::roundToInt (x * f), juce::roundToInt (y * f));
}
} // namespace

// Snapshots of the overlay at 100 % and 200 %; catches a card drawn at the wrong size or scale.
TEST (ProcessingOverlaySnapshot, CardAndBarAtBothScales)
{
    for (auto preset : { Editor::uiScale100, Editor::uiScale200 })
        for (bool withCancel : { false, true })
        {
            OverlayFixture fixture;
            // The presence of a flag selects the card: 132 high with the button, 94 without.
            fixture.startJob (withCancel ? std::make_shared<std::atomic<bool>> (false) : nullptr);
            auto& editor = fixture.editor;
            editor.uiScalePreset = preset;
            const float f = preset == Editor::uiScale200 ? 2.0f : 1.0f;
            // The preset is assigned directly, so the test also sizes the overlay itself: 1400 x
            // 1146 at 200 %.
            editor.processingOverlay.setBounds (0, 0, juce::roundToInt (700 * f), juce::roundToInt (573 * f));
            // Set by hand because the held job reports no progress of its own.
            editor.processingDisplayedProgress = 0.42f;
            {
                // Progress reports from the worker thread change the phase text as well, so it is
                // only touched under its lock.
                const std::lock_guard<std::mutex> lock (editor.processingJob->textLock);
                editor.processingJob->phaseText = "WRITING SAMPLES";
            }
            const auto image = renderComponent (editor.processingOverlay);
            const auto picture = juce::String ("processing-overlay-") + (withCancel ? "cancel-" : "") + juce::String (juce::roundToInt (100 * f)) + "pct";
            saveScreenshotIfRequested (image, picture);
            EXPECT_GT (expectTextsWholeAndApart (editor.processingOverlay, picture, f), 0u);

            const auto card = processingOverlayCard (false, withCancel);
            // The corner lies outside every card, so it shows the backdrop's own alpha, 0xb8 of
            // 0xff.
            EXPECT_EQ (pixelAt (image, 5, 5, f).getAlpha(), 0xb8);
            // Eight pixels in is still within the card's 16 pixel side margin, clear of the bar;
            // the card must be nearly opaque there.
            EXPECT_GT (pixelAt (image, card.getX() + 8, card.getCentreY(), f).getAlpha(), 0xf0);
            // Just outside the card the backdrop shows.
            EXPECT_EQ (pixelAt (image, card.getX() - 3, card.getCentreY(), f).getAlpha(), 0xb8);
            // The bar's filled part: 42 % of the column.
            const float barY = card.getY() + 12 + 16 + 5 + 14 + 7 + 4;
            // The column is the card's width less 16 on each side: 344 - 32 = 312. At 42 % the
            // fill ends about 131 into it, so the sample at 20 % (62.4) is filled and the one at
            // 80 % (249.6) is empty.
            const auto filled = pixelAt (image, card.getX() + 16 + 0.2f * (card.getWidth() - 32), barY, f);
            const auto empty = pixelAt (image, card.getX() + 16 + 0.8f * (card.getWidth() - 32), barY, f);
            // Compares the two samples by a margin of 40 in red, so the test does not fix the
            // exact colours of the bar.
            EXPECT_GT (filled.getRed(), empty.getRed() + 40);
            editor.uiScalePreset = Editor::uiScale100;
        }
}
