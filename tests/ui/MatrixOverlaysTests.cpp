// The matrix overlays: marker and live-ring geometry and the retake cells without a window, then
// pixel probes of the frames, fills and markers the window draws in each recording state.

#include "MainWindowHarness.h"
#include "ui/editor/MatrixOverlays.h"

using namespace zorvi::ui::testing;

namespace
{
// A colour drawn over another, as the renderer composes it.
juce::Colour over (juce::Colour below, juce::uint32 argb)
{
    return below.overlaidWith (juce::Colour (argb));
}

void expectNear (juce::Colour actual, juce::Colour expected, int tolerance = 3)
{
    EXPECT_NEAR (actual.getRed(), expected.getRed(), tolerance) << actual.toDisplayString (true) << " vs " << expected.toDisplayString (true);
    EXPECT_NEAR (actual.getGreen(), expected.getGreen(), tolerance) << actual.toDisplayString (true) << " vs " << expected.toDisplayString (true);
    EXPECT_NEAR (actual.getBlue(), expected.getBlue(), tolerance) << actual.toDisplayString (true) << " vs " << expected.toDisplayString (true);
}

bool sameImage (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

juce::Image drawMarker (juce::Rectangle<float> cell, const juce::String& text)
{
    juce::Image image (juce::Image::ARGB, 120, 90, true);
    juce::Graphics g (image);
    zorvi::ui::drawCellMarker (g, cell, text, false, 0.0f);
    return image;
}

std::array<float, 192> ringOf (int count, float level)
{
    std::array<float, 192> values {};
    for (int i = 0; i < count; ++i)
        values[(size_t) i] = level * (0.5f + 0.5f * (float) (i % 7) / 6.0f);
    return values;
}
} // namespace

//==================================================================================================
// Geometry

// Catches a retake cell computed row-major, or a FROM HERE range that does not run to the end.
TEST (MatrixOverlayGeometry, RetakeCellsRunDownTheColumns)
{
    EXPECT_EQ (zorvi::ui::retakeIndexToCell (5, 4), juce::Point<int> (1, 1));
    EXPECT_EQ (zorvi::ui::retakeIndexToCell (0, 4), juce::Point<int> (0, 0));
    EXPECT_EQ (zorvi::ui::retakeIndexToCell (11, 4), juce::Point<int> (2, 3));

    struct Row
    {
        const char* name;
        int first, next, end, column, row;
        bool fromHere;
        int expectFirst, expectEnd, expectCurrent;
    };
    const Row rows[] = {
        { "armed range wins", 2, 3, 6, 0, 0, true, 2, 6, 3 },
        { "from here, nothing armed", -1, -1, -1, 1, 2, true, 1 * 4 + 2, 3 * 4, -1 },
        { "one cell, nothing armed", -1, -1, -1, 1, 2, false, -1, -1, -1 },
        { "no selection", -1, -1, -1, -1, -1, true, -1, -1, -1 },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        const auto range = zorvi::ui::retakeOverlayRange (r.first, r.next, r.end, r.column, r.row, r.fromHere, 3, 4);
        EXPECT_EQ (range.first, r.expectFirst);
        EXPECT_EQ (range.end, r.expectEnd);
        EXPECT_EQ (range.current, r.expectCurrent);
        EXPECT_EQ (range.isEmpty(), r.expectFirst < 0);
    }
}

// Catches marker brackets that do not follow the cell's size, or a text that a small cell shows.
TEST (MatrixOverlayGeometry, MarkerSizesFollowTheCell)
{
    const auto small = zorvi::ui::cellMarkerGeometry ({ 10.0f, 10.0f, 60.0f, 40.0f }, false, 0.0f);
    EXPECT_FLOAT_EQ (small.armLength, 7.2f);
    EXPECT_FLOAT_EQ (small.inset, 3.0f);
    EXPECT_EQ (small.brackets, juce::Rectangle<float> (13.0f, 13.0f, 54.0f, 34.0f));
    EXPECT_FLOAT_EQ (small.coreWidth, 1.1f);
    EXPECT_FLOAT_EQ (small.glowWidth, 10.0f);
    EXPECT_FALSE (small.hasRoomForText);

    const auto large = zorvi::ui::cellMarkerGeometry ({ 0.0f, 0.0f, 100.0f, 80.0f }, true, 1.0f);
    EXPECT_FLOAT_EQ (large.inset, 5.2f);
    EXPECT_FLOAT_EQ (large.coreWidth, 1.85f);
    EXPECT_FLOAT_EQ (large.glowWidth, 2.0f * (0.055f * 80.0f + 2.0f));
    EXPECT_FLOAT_EQ (large.glowStrength, 0.08f);
    EXPECT_TRUE (large.hasRoomForText);
    EXPECT_FLOAT_EQ (large.fontHeight, 11.0f);
    EXPECT_EQ (large.textBox, juce::Rectangle<int> (7, 7, 86, 16));

    // Brackets and glow, but no text, on a 60 x 40 cell; an 80 x 50 cell shows its text.
    const juce::Rectangle<float> smallCell (20.0f, 20.0f, 60.0f, 40.0f), roomyCell (20.0f, 20.0f, 80.0f, 50.0f);
    EXPECT_TRUE (sameImage (drawMarker (smallCell, zorvi::ui::recStartMarkerText()), drawMarker (smallCell, {})));
    EXPECT_FALSE (sameImage (drawMarker (smallCell, {}), juce::Image (juce::Image::ARGB, 120, 90, true))) << "no brackets drawn";
    EXPECT_FALSE (sameImage (drawMarker (roomyCell, zorvi::ui::recStartMarkerText()), drawMarker (roomyCell, {})));
}

// Catches a ring that does not start at twelve o'clock, runs anticlockwise, or scales a half ring
// to a full circle.
TEST (MatrixOverlayGeometry, HalfRingRunsClockwiseFromTwelveToSix)
{
    const juce::Rectangle<float> cell (0.0f, 0.0f, 100.0f, 100.0f);
    const zorvi::ui::LiveRing ring (ringOf (96, 0.4f), 95, 96, cell);
    ASSERT_EQ (ring.size(), 96);
    ASSERT_TRUE (ring.isDrawable());
    const auto centre = ring.getCentre();
    EXPECT_FLOAT_EQ (ring.getBaseRadius(), 24.5f);
    EXPECT_FLOAT_EQ (ring.getAmplitude(), 12.5f);

    const auto first = ring.liveRingPoint (0);
    EXPECT_NEAR (first.x, centre.x, 0.001f);
    EXPECT_LT (first.y, centre.y) << "position 0 is at twelve o'clock";
    const auto last = ring.liveRingPoint (95);
    EXPECT_NEAR (last.x, centre.x, 1.5f);
    EXPECT_GT (last.y, centre.y) << "the newest of 96 values is just before six o'clock";
    for (int i = 1; i < 96; ++i)
        EXPECT_GE (ring.liveRingPoint (i).x, centre.x - 0.001f) << "position " << i << " left of the centre: the arc runs anticlockwise";
    EXPECT_LE (ring.createPath().getBounds().getX(), centre.x + 0.001f);
    EXPECT_GE (ring.createPath().getBounds().getX(), centre.x - ring.getBaseRadius() * 0.05f);

    // The loudest value reaches the outer limit (0.58 of the amplitude beyond the base radius).
    const float outer = ring.liveRingPoint (6).getDistanceFrom (centre);
    EXPECT_NEAR (outer, 24.5f + 12.5f * 0.58f, 0.01f);
}

// Catches a full ring read from the wrong end, a scale that a single spike sets, and a quiet
// input that divides by zero instead of drawing.
TEST (MatrixOverlayGeometry, RingOrderAndScale)
{
    std::array<float, 192> values {};
    for (int i = 0; i < 192; ++i)
        values[(size_t) i] = (float) i;
    const zorvi::ui::LiveRing full (values, 49, 300, { 0.0f, 0.0f, 40.0f, 40.0f });
    EXPECT_EQ (full.size(), 192);
    EXPECT_FLOAT_EQ (full.valueAt (0), 50.0f) << "the oldest value follows the newest";
    EXPECT_FLOAT_EQ (full.valueAt (191), 49.0f);

    auto spiky = ringOf (100, 0.01f);
    spiky[50] = 1.0f;
    const zorvi::ui::LiveRing spike (spiky, 99, 100, { 0.0f, 0.0f, 40.0f, 40.0f });
    EXPECT_FLOAT_EQ (spike.getScale(), 0.18f) << "18 % of the spike outranks the 97th percentile";

    std::array<float, 192> quiet {};
    quiet.fill (0.0000003f);
    const zorvi::ui::LiveRing silent (quiet, 9, 10, { 0.0f, 0.0f, 40.0f, 40.0f });
    EXPECT_FLOAT_EQ (silent.getScale(), 0.000001f);
    ASSERT_TRUE (silent.isDrawable());
    EXPECT_FALSE (silent.createPath().isEmpty());
    EXPECT_GT (silent.liveRingPoint (3).getDistanceFrom (silent.getCentre()), silent.getBaseRadius());

    const zorvi::ui::LiveRing one (quiet, 0, 1, { 0.0f, 0.0f, 40.0f, 40.0f });
    EXPECT_FALSE (one.isDrawable());
    EXPECT_TRUE (one.createPath().isEmpty());
    EXPECT_FLOAT_EQ (one.strokeWidth(), 0.55f);
}

//==================================================================================================
// Pixel probes in the window (at 200 %, so that every probed line covers whole pixels)

namespace
{
juce::Rectangle<float> cellOf (MainWindowHarness& window, int column, int row)
{
    return window.editor().getCellBounds (window.editor().matrixArea, column, row);
}
} // namespace

// Catches a listening frame that is missing, in the wrong colour or not outside the matrix.
TEST (MatrixOverlayPixels, ListeningFrameTwoUnitsOutsideTheMatrix)
{
    MainWindowHarness window (true, 2);
    window.learnFloors();
    window.fill (5, 5, 3, true);
    const auto area = window.editor().matrixArea.toFloat();
    const juce::Point<float> probe (area.getX() - 1.0f, area.getCentreY());
    const auto before = window.pixelAt (window.render(), probe);

    window.processor().setListening (true);
    ASSERT_TRUE (window.processor().listening.load());
    window.editor().updateControlState();
    const auto image = window.render();
    expectNear (window.pixelAt (image, probe), over (before, 0xe68f2f2fu));
    expectNear (window.pixelAt (image, { area.getX() - 3.0f, area.getCentreY() }), window.pixelAt (window.render(), { area.getX() - 3.0f, area.getCentreY() }));
    EXPECT_NE (window.pixelAt (image, { area.getX() - 3.0f, area.getCentreY() }), window.pixelAt (image, probe)) << "the frame is wider than two units";
}

// Catches a selection frame in the wrong colour or one the retake range covers.
TEST (MatrixOverlayPixels, SelectionFrameOverTheRetakeRange)
{
    MainWindowHarness window (true, 2);
    window.fill (3, 4, 12, true);
    auto& e = window.editor();
    e.selectedColumn = 1;
    e.selectedRow = 1;
    e.retakeFromHere = true;
    const auto cell = cellOf (window, 1, 1);
    const juce::Point<float> probe (cell.getX() + 1.125f, cell.getCentreY());
    const auto image = window.render();
    const auto pixel = window.pixelAt (image, probe);
    EXPECT_GE (pixel.getRed(), 0xe0);
    EXPECT_GE (pixel.getGreen(), 0xe0);
    EXPECT_GE (pixel.getBlue(), 0xd0);
}

// Catches retake fills in the wrong colour, the current cell not told apart, or a FROM HERE range
// that misses the cells after the selection.
TEST (MatrixOverlayPixels, RetakeRangeFills)
{
    MainWindowHarness window (true, 2);
    window.fill (3, 4, 12, true);
    auto& e = window.editor();
    e.selectedColumn = e.selectedRow = -1;
    const auto probeIn = [&window] (int column, int row) {
        const auto cell = cellOf (window, column, row);
        return juce::Point<float> (cell.getX() + 6.0f, cell.getBottom() - 6.0f);
    };
    const auto before = window.render();

    // An armed range of indexes 4..7 (column 1), its next index 5 = column 1, row 1.
    window.processor().retakeStart = 4;
    window.processor().retakeNext = 5;
    window.processor().retakeEnd = 8;
    auto image = window.render();
    expectNear (window.pixelAt (image, probeIn (1, 1)), over (window.pixelAt (before, probeIn (1, 1)), 0x3de8bb70u));
    expectNear (window.pixelAt (image, probeIn (1, 2)), over (window.pixelAt (before, probeIn (1, 2)), 0x1ae8bb70u));
    expectNear (window.pixelAt (image, probeIn (0, 3)), window.pixelAt (before, probeIn (0, 3)), 0);
    expectNear (window.pixelAt (image, probeIn (2, 0)), window.pixelAt (before, probeIn (2, 0)), 0);

    // Nothing armed, FROM HERE on (2, 1): that cell to the last one.
    window.processor().retakeStart = window.processor().retakeNext = window.processor().retakeEnd = -1;
    e.selectedColumn = 2;
    e.selectedRow = 1;
    e.retakeFromHere = true;
    image = window.render();
    for (int row : { 2, 3 })
        expectNear (window.pixelAt (image, probeIn (2, row)), over (window.pixelAt (before, probeIn (2, row)), 0x1ae8bb70u));
    expectNear (window.pixelAt (image, probeIn (2, 0)), window.pixelAt (before, probeIn (2, 0)), 0);
}

// Catches a REC START bracket that is missing, not red, or drawn during a live review.
TEST (MatrixOverlayPixels, RecStartBracketOnTheRecordStartCell)
{
    MainWindowHarness window (true, 2);
    window.learnFloors();
    window.fill (3, 3, 9, false);
    auto& e = window.editor();
    e.recordStartColumn = 1;
    e.recordStartRow = 1;
    const auto cell = cellOf (window, 1, 1);
    const auto geometry = zorvi::ui::cellMarkerGeometry (cell, false, 0.0f);
    const juce::Point<float> onArm (geometry.brackets.getX(), geometry.brackets.getY() + geometry.armLength / 2.0f);
    const auto plain = window.render();

    e.recordStartSet = true;
    const auto marked = window.render();
    const auto pixel = window.pixelAt (marked, onArm);
    EXPECT_GE (pixel.getRed(), 0xd0) << pixel.toDisplayString (true);
    EXPECT_LE (pixel.getGreen(), 0x70);
    EXPECT_LE (pixel.getBlue(), 0x70);
    EXPECT_FALSE (sameImage (plain, marked));

    // In a live review the same flags draw nothing.
    window.processor().review = true;
    window.processor().stopped = true; // no review buttons over the left column, the same picture otherwise
    e.updateControlState();
    e.recordStartSet = false;
    const auto reviewPlain = window.render();
    e.recordStartSet = true;
    EXPECT_TRUE (sameImage (reviewPlain, window.render()));
}

// Catches markers of the armed and the captured cell that do not follow the recording state, and
// a live ring drawn for another slot than the shown one.
TEST (MatrixOverlayPixels, ArmedAndCapturedCellMarkers)
{
    MainWindowHarness window (true, 2);
    window.learnFloors();
    window.fill (3, 3, 2, true);
    auto& p = window.processor();
    auto& e = window.editor();
    p.setCaptureSlotInput (1, 1, false);
    p.noiseFloorLearned[1] = true;

    // The live ring fills from the input before listening starts.
    auto block = zorvi::test::makeBlock (p, 480);
    for (int b = 0; b < 40; ++b)
    {
        for (int i = 0; i < 480; ++i)
            block.setSample (0, i, 0.2f * std::sin (0.07f * (float) (b * 480 + i)));
        zorvi::test::runBlock (p, block);
    }
    p.setListening (true);
    ASSERT_TRUE (p.listening.load());
    const auto snapshot = p.getWaveformDisplaySnapshot();
    ASSERT_GE (snapshot.count, 60);
    ASSERT_EQ (snapshot.slot, 0);

    // Armed on (0, 2): the REC START brackets.
    e.updateControlState();
    e.statsReady = true;
    e.capturing = false;
    e.nextTargetColumn = 0;
    e.nextTargetRow = 2;
    const auto cell = cellOf (window, 0, 2);
    const auto geometry = zorvi::ui::cellMarkerGeometry (cell, false, 0.15f);
    const juce::Point<float> onArm (geometry.brackets.getX(), geometry.brackets.getY() + geometry.armLength / 2.0f);
    EXPECT_GE (window.pixelAt (window.render(), onArm).getRed(), 0xd0);

    // Capturing (0, 2): the ring of the shown slot is drawn, another slot's is not.
    e.statsReady = false;
    e.capturing = true;
    e.capturingColumn = 0;
    e.capturingRow = 2;
    const zorvi::ui::LiveRing ring (snapshot.points, snapshot.lastIndex, snapshot.count, cell);
    const int position = snapshot.count / 2;
    const auto probe = (ring.liveRingPoint (position) + ring.innerRingPoint (position)) / 2.0f;
    const auto shown = window.pixelAt (window.render(), probe);
    EXPECT_GE (shown.getRed(), 0xb0) << shown.toDisplayString (true);
    EXPECT_GE (shown.getGreen(), 0x60) << "the ring's pale red fill";

    e.selectedSlot = 1;
    e.previousSelectedSlot = 1;
    const auto other = window.pixelAt (window.render(), probe);
    EXPECT_LT (other.getGreen(), 0x50) << other.toDisplayString (true);
}
