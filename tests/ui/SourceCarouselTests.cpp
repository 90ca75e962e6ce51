// The source carousel of the standalone header: its ring and zones without a window, then arrows,
// centre and text buttons clicked through the window's peer.

#include "MainWindowHarness.h"
#include "ui/editor/SourceSelector.h"

using namespace zorvi::ui::testing;

namespace
{
// The carousel is (483, 14, 200, 27) in the logical layout: one carousel unit is one logical unit.
constexpr float carouselLeft = 483.0f, carouselMiddleY = 27.5f;
const juce::Point<float> leftArrow (carouselLeft + 46.0f, carouselMiddleY);
const juce::Point<float> rightArrow (carouselLeft + 160.0f, carouselMiddleY);
const juce::Point<float> centre (carouselLeft + 103.0f, carouselMiddleY);

const char* positionName (int position)
{
    static const char* const names[] = { "LIVE", "INSTR", "IMPORT", "EXPORT" };
    return names[position];
}

// A settings window in the editor's slot that notes being cancelled and closed.
struct SettingsWindowProbe
{
    explicit SettingsWindowProbe (Editor& editor)
    {
        zorvi::ui::testing::fillSettingsWindowSlot (editor);
        editor.audioSettingsWindow->onClose = [this] (bool confirmed) {
            ++closes;
            lastConfirmed = confirmed;
        };
    }
    int closes = 0;
    bool lastConfirmed = true;
};
} // namespace

// Catches a ring that steps out of order, a source shown at the wrong position, or zones that
// overlap or ignore an unavailable centre.
TEST (SourceCarouselRules, RingAndZones)
{
    using namespace zorvi::ui;
    EXPECT_EQ (carouselPositionFor (0, false), carouselLive);
    EXPECT_EQ (carouselPositionFor (1, false), carouselImport);
    EXPECT_EQ (carouselPositionFor (2, false), carouselInstrument);
    EXPECT_EQ (carouselPositionFor (2, true), carouselExport);

    int position = carouselLive;
    for (int expected : { carouselInstrument, carouselImport, carouselExport, carouselLive })
        EXPECT_EQ (position = steppedCarouselPosition (position, 1), expected);
    for (int expected : { carouselExport, carouselImport, carouselInstrument, carouselLive })
        EXPECT_EQ (position = steppedCarouselPosition (position, -7), expected) << "any negative step is one step back";
    EXPECT_EQ (sourceModeForCarouselPosition (carouselImport), 1);
    EXPECT_EQ (sourceModeForCarouselPosition (carouselInstrument), 2);
    EXPECT_EQ (sourceModeForCarouselPosition (carouselExport), -1);

    const struct
    {
        float x;
        bool centreAvailable;
        int zone;
    } zones[] = {
        { 31.0f, true, carouselLeftArrow }, { 61.0f, true, carouselLeftArrow }, { 61.5f, true, carouselNoZone },
        { 81.0f, true, carouselCentre }, { 125.0f, true, carouselCentre }, { 103.0f, false, carouselNoZone },
        { 145.0f, true, carouselRightArrow }, { 175.0f, true, carouselRightArrow }, { 175.5f, true, carouselNoZone },
    };
    for (const auto& z : zones)
        EXPECT_EQ (carouselZoneAtUnit (z.x, z.centreAvailable), z.zone) << z.x;
}

// Catches arrows that step the wrong way, switch the wrong source, or report the wrong status.
TEST (SourceCarousel, ArrowsWalkTheRing)
{
    struct Step
    {
        juce::Point<float> arrow;
        int position;
        int sourceMode;
        const char* status;
    };
    const Step right[] = { { rightArrow, 1, 2, "SOURCE VIRTUAL INSTRUMENT" }, { rightArrow, 2, 1, "SOURCE FILE" },
                           { rightArrow, 3, 1, "SOURCE FILE" }, { rightArrow, 0, 0, "SOURCE LIVE" } };
    const Step left[] = { { leftArrow, 3, 0, "READY" }, { leftArrow, 2, 1, "SOURCE FILE" },
                          { leftArrow, 1, 2, "SOURCE VIRTUAL INSTRUMENT" }, { leftArrow, 0, 0, "SOURCE LIVE" } };
    for (const auto* walk : { right, left })
    {
        MainWindowHarness window;
        auto& e = window.editor();
        for (int i = 0; i < 4; ++i)
        {
            const auto& step = walk[i];
            window.move (step.arrow);
            window.click (step.arrow);
            e.updateControlState();
            SCOPED_TRACE (positionName (step.position));
            EXPECT_EQ (e.sourceSelector.getCarouselPosition(), step.position);
            EXPECT_EQ ((int) window.processor().sourceMode.load(), step.sourceMode);
            EXPECT_EQ (e.statusText, step.status);
            EXPECT_EQ (e.sourceCentreButton.getButtonText(), positionName (step.position));
        }
    }
}

// Catches EXPORT changing the input source, a centre that can be clicked before the matrix is
// complete, or one that does not export after.
TEST (SourceCarousel, ExportKeepsTheSourceAndWaitsForACompleteMatrix)
{
    MainWindowHarness window;
    auto& e = window.editor();
    window.fill (2, 2, 3, false);
    window.click (leftArrow);
    EXPECT_EQ (e.sourceSelector.getCarouselPosition(), 3);
    EXPECT_EQ (window.processor().sourceMode.load(), Processor::InputSourceMode::LiveInputs);
    EXPECT_FALSE (e.sourceCentreButton.isEnabled());
    EXPECT_FALSE (e.sourceSelector.centreActionAvailable);
    EXPECT_EQ (e.sourceSelector.zoneAt ({ 103.0f, 13.0f }), 0) << "the dimmed centre is no zone";

    window.fill (2, 2, 4, false);
    e.updateControlState();
    EXPECT_EQ (e.sourceSelector.getCarouselPosition(), 3) << "EXPORT lasts while the source stays";
    EXPECT_TRUE (e.sourceCentreButton.isEnabled());
    EXPECT_TRUE (e.sourceSelector.centreActionAvailable);
    window.click (centre);
    EXPECT_NE (e.exportSettings, nullptr) << "the EXPORT centre opens the export card";
}

// Catches a refused switch that changes something or reports nothing, and a carousel that keeps a
// position the processor did not take.
TEST (SourceCarousel, RefusedSwitch)
{
    MainWindowHarness window;
    auto& e = window.editor();
    window.fill (5, 5, 3, true); // a live review with samples: only the live source is allowed
    ASSERT_FALSE (e.sourceSelector.isEnabled()) << "the carousel is locked during a review";

    e.stepInputSource (1);
    EXPECT_EQ (e.statusText, "VIRTUAL INSTRUMENT UNAVAILABLE");
    EXPECT_EQ (window.processor().sourceMode.load(), Processor::InputSourceMode::LiveInputs);
    EXPECT_EQ (e.sourceSelector.sourceIndex, 0);

    e.sourceSelector.exportSelected = true;
    e.stepInputSource (-1);
    EXPECT_EQ (e.statusText, "SOURCE UNAVAILABLE");
    EXPECT_EQ (window.processor().sourceMode.load(), Processor::InputSourceMode::LiveInputs);
    e.updateControlState();
    EXPECT_EQ (e.sourceSelector.getCarouselPosition(), 3);

    // A source changed elsewhere brings the carousel to it and leaves EXPORT.
    window.processor().review = false;
    ASSERT_TRUE (window.processor().setInputSourceMode (Processor::InputSourceMode::AudioStems));
    e.updateControlState();
    EXPECT_EQ (e.sourceSelector.getCarouselPosition(), 2);
}

// Catches a switch to files or the instrument that leaves RECORD RANGE open or the retake set up,
// and a switch to LIVE that closes them.
TEST (SourceCarousel, LeavingLiveEndsTheRangeSetUp)
{
    struct Row
    {
        const char* name;
        bool fromExport;
        int step;
        bool closes;
    };
    const Row rows[] = { { "INSTR", false, 1, true }, { "IMPORT", true, -1, true }, { "LIVE", true, 1, false } };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        MainWindowHarness window;
        auto& e = window.editor();
        window.learnFloors();
        window.fill (5, 5, 25, false);
        window.processor().setMatrixClamp (1, 5, 0, 5);
        e.recordStartColumn = 2;
        e.recordStartRow = 0;
        e.recordStartSet = true;
        e.showPunchRecordConfirmation();
        ASSERT_NE (e.punchDialog, nullptr);
        e.sourceSelector.exportSelected = r.fromExport;

        e.stepInputSource (r.step);
        EXPECT_EQ (e.punchDialog == nullptr, r.closes);
        EXPECT_EQ (e.recordStartSet, ! r.closes);
        EXPECT_EQ (e.isSpecialMatrixClamp(), ! r.closes);
    }
}

// Catches a release over another zone acting, and a click on a locked carousel acting.
TEST (SourceCarousel, OnlyAPressAndReleaseOnOneZoneActs)
{
    MainWindowHarness window;
    auto& e = window.editor();
    window.press (rightArrow);
    window.release (leftArrow);
    EXPECT_EQ (e.sourceSelector.getCarouselPosition(), 0);
    EXPECT_EQ (e.sourceSelector.pressedZone, 0);

    window.move (rightArrow);
    EXPECT_EQ (e.sourceSelector.hoverZone, 2);
    window.learnFloors();
    window.processor().setListening (true);
    e.updateControlState();
    EXPECT_FALSE (e.sourceSelector.isEnabled());
    EXPECT_EQ (e.sourceSelector.hoverZone, 0) << "hover cleared when locked";
    window.click (rightArrow);
    window.clickOn (e.sourceRightButton);
    EXPECT_EQ (e.sourceSelector.getCarouselPosition(), 0);
    EXPECT_EQ (window.processor().sourceMode.load(), Processor::InputSourceMode::LiveInputs);
}

// Catches text buttons that do not act as the arrows and the centre, and a LIVE centre that opens
// the settings window at once instead of through a posted SETTINGS click.
TEST (SourceCarousel, TextButtonsAndTheLiveCentre)
{
    MainWindowHarness window;
    auto& e = window.editor();
    window.clickOn (e.sourceRightButton);
    e.updateControlState();
    EXPECT_EQ (e.sourceSelector.getCarouselPosition(), 1);
    window.clickOn (e.sourceLeftButton);
    e.updateControlState();
    EXPECT_EQ (e.sourceSelector.getCarouselPosition(), 0);

    SettingsWindowProbe settings (e);
    window.click (centre);
    EXPECT_EQ (settings.closes, 0) << "the SETTINGS click is posted, not made at once";
    MainWindowHarness::deliverPostedMessages();
    EXPECT_EQ (settings.closes, 1);
    EXPECT_FALSE (settings.lastConfirmed);

    // A window closes once; the centre button cancels the next one.
    SettingsWindowProbe next (e);
    window.clickOn (e.sourceCentreButton);
    EXPECT_EQ (next.closes, 1);
    EXPECT_FALSE (next.lastConfirmed);
}
