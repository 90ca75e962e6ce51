/*
 * Works out what an import review screen shows and allows, as free functions that read their
 * arguments and hold no state between calls. Paths are vetted first, by file kind and then by
 * extension. From a window size the layout code derives a scale and the rectangles, and the plot,
 * grid and bubble helpers refine those into drawing and hit-testing geometry. An Analysis, with
 * its hits placed in velocity columns and round robin rows, feeds the texts, the control states
 * and the preview of a cell exchange. The view functions zoom, pan and reduce the recording to
 * pixel columns and ruler ticks. Results are returned or written to output vectors, so applying
 * them is the caller's job.
 */
#include "ui/importreview/ImportReviewRules.h"
#include "ui/editor/EditorRules.h"
#include "import/StemAnalysis.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <sys/stat.h>

namespace zorvi::ui::importReview
{
namespace
{
bool validHit (const Analysis& analysis, int index)
{
    // The cast turns a negative index into a huge one (-1 becomes 4294967295), so a single
    // comparison rejects both ends of the range.
    return (size_t) (unsigned) index < analysis.hits.size();
}

float columnGainDb (const Analysis& analysis, int column)
{
    // A column outside the gain table counts as 0 dB, so a hit without a column can be passed in
    // without a check.
    return column >= 0 && column < (int) analysis.velocityNormalizationGainDb.size()
               ? analysis.velocityNormalizationGainDb[(size_t) column]
               : 0.0f;
}

int countIncluded (const Analysis& analysis)
{
    // Counts included hits wherever they sit, even outside the grid; hasCellConflict looks at the
    // positions.
    return (int) std::count_if (analysis.hits.begin(), analysis.hits.end(), [] (const Hit& h) { return h.included; });
}
} // namespace

//==================================================================================================
namespace
{
enum class StemPathKind
{
    regularFile,
    folder,
    otherKind,     // a named pipe, a device or a socket
    missing
};

// What the path leads to now (links followed), without opening it.
StemPathKind stemPathKind (const juce::File& file)
{
    struct stat status {};
    // An empty path, a dangling link and any other failure of stat all end up as missing.
    if (file.getFullPathName().isEmpty() || ::stat (file.getFullPathName().toRawUTF8(), &status) != 0)
        return StemPathKind::missing;
    if (S_ISDIR (status.st_mode))
        return StemPathKind::folder;
    return S_ISREG (status.st_mode) ? StemPathKind::regularFile : StemPathKind::otherKind;
}

juce::String stemName (const juce::File& file)
{
    // A path such as "/" has no last component, so the whole path stands in and the quotes in the
    // messages are not left empty.
    return file.getFileName().isNotEmpty() ? file.getFileName() : file.getFullPathName();
}
} // namespace

// Judges the path text alone and does not touch the disk. The dot is cut off and case is ignored,
// so "Kick.WAV" matches "wav"; a name without an extension matches nothing.
bool isImportableAudioStemName (const juce::File& file)
{
    static const juce::StringArray extensions { "wav", "wave", "aif", "aiff", "flac", "ogg", "mp3", "m4a" };
    return juce::File::isAbsolutePath (file.getFullPathName())
           && extensions.contains (file.getFileExtension().fromFirstOccurrenceOf (".", false, false), true);
}

bool isImportableAudioStemFile (const juce::File& file)
{
    // The name test comes first, so stat, which can block on a drive that does not respond, runs
    // only for paths with a listed extension.
    return isImportableAudioStemName (file) && stemPathKind (file) == StemPathKind::regularFile;
}

// Gives the title and words of a refusal, or an empty refusal when the file passes. The kind on
// disk is settled before the name, so a folder called "kick.wav" is reported as a folder and not
// accepted for its extension.
StemRefusal refuseUnsupportedStem (const juce::File& file)
{
    const auto name = stemName (file);
    // Only what this build reads is offered (an M4A file is accepted by its name, and reported as
    // unreadable by the import).
    const juce::String choose (" Choose WAV, AIFF, FLAC, Ogg Vorbis or MP3 files.");
    const juce::String unsupported ("UNSUPPORTED AUDIO STEM");
    switch (stemPathKind (file))
    {
        case StemPathKind::folder: return { unsupported, "\"" + name + "\" is a folder." + choose };
        case StemPathKind::missing: return { "IMPORT FAILED", "\"" + name + "\" no longer exists." };
        case StemPathKind::otherKind:
            return { unsupported, "\"" + name + "\" is not a file that can be read (a named pipe, a device or a socket)." + choose };
        // A regular file leaves the switch and still has to pass the extension test below.
        case StemPathKind::regularFile: break;
    }
    if (! isImportableAudioStemName (file))
        return { unsupported, "\"" + name + "\" is not an audio stem that can be imported." + choose };
    return {};
}

juce::String describeUnsupportedStem (const juce::File& file)
{
    return refuseUnsupportedStem (file).words;
}

StemRefusal refuseStemNotAnswering (const juce::File& file)
{
    return { "IMPORT FAILED", stemNotAnsweringText (file) };
}

// Builds the message from the path alone. Asking the disk for the kind here could stall on the
// very drive being reported.
juce::String stemNotAnsweringText (const juce::File& file)
{
    return "\"" + stemName (file) + "\" did not answer: its drive may have stopped responding.";
}

//==================================================================================================
float overlayScale (int width)
{
    // Widths up to 700 give 1, 1050 gives 1.5, and 1400 or more gives 2.
    return juce::jlimit (1.0f, 2.0f, (float) width / 700.0f);
}

int scaled (float k, float s)
{
    // For example 5 at scale 1.5 is 7.5 and becomes 8, while 19 at 1.5 is 28.5 and becomes 28.
    // Each measure is rounded by itself, so a sum of scaled parts can differ from the scaled sum.
    return (int) std::rint (k * s); // the default rounding mode sends halves to the even neighbour
}

juce::uint8 alphaByte (float fraction)
{
    // Written as a negated comparison so that NaN also gives 0 and does not reach the conversion
    // to an integer.
    if (! (fraction > 0.0f))
        return 0;
    if (fraction >= 1.0f)
        return 255;
    return (juce::uint8) juce::roundToInt (fraction * 255.0f);
}

juce::Colour layerColour (int column, int columns)
{
    // Runs from 0 at the first column to 1 at the last. A single column takes the middle, which
    // also avoids dividing by zero, and a column outside the range gets the colour of the nearest
    // end.
    const float t = columns < 2 ? 0.5f : (float) juce::jlimit (0, columns - 1, column) / (float) (columns - 1);
    // The hue falls from 0.53 to 0.08 across the columns; the middle one of five has t = 0.5 and
    // hue 0.305.
    return juce::Colour (0.53f - 0.45f * t, 0.82f, 0.86f, 1.0f);
}

//==================================================================================================
ReviewLayout computeReviewLayout (int width, int height)
{
    const float s = overlayScale (width);
    const auto R = [s] (float k) { return scaled (k, s); };
    ReviewLayout layout;

    // The two insets are rounded separately, so joining them into one inset of 22 could shift the
    // content by a pixel at fractional scales.
    layout.content = juce::Rectangle<int> (0, 0, width, height).reduced (R (10)).reduced (R (12));
    auto rest = layout.content;
    // Each strip takes at most the height that is left. In a very small window the later areas
    // shrink to nothing and do not overlap the earlier ones.
    layout.header = rest.removeFromTop (juce::jmin (R (38), rest.getHeight()));
    layout.footer = rest.removeFromBottom (juce::jmin (R (24), rest.getHeight()));
    rest.removeFromBottom (juce::jmin (R (12), rest.getHeight()));

    const int m = rest.getHeight();
    const int proportional = juce::roundToInt (0.34 * m);
    // The waveform gets 34% of the middle height, held between 150 and 270 scaled pixels. At scale
    // 1 a height of 600 gives 204, 300 gives 150 and 1000 gives 270. The next line caps this at
    // the height there is.
    const int waveformHeight = proportional < R (150) ? R (150) : juce::jmin (proportional, R (270));
    layout.waveformArea = rest.removeFromTop (juce::jmin (m, waveformHeight));
    rest.removeFromTop (juce::jmin (R (14), rest.getHeight()));

    const int bandWidth = rest.getWidth();
    // Half of the width after the gap, rounded down, so an odd pixel goes to the controls: 701
    // wide with a gap of 14 gives 343 for the matrix and 344 for the controls.
    layout.matrixArea = rest.removeFromLeft (juce::jmax (0, juce::jmin (bandWidth, (bandWidth - R (14)) / 2)));
    rest.removeFromLeft (juce::jmin (R (14), rest.getWidth()));
    layout.controlsArea = rest;

    // The controls panel: a title strip, the button block on the left, the knobs on the right, the
    // hit information below both.
    auto inner = layout.controlsArea.reduced (R (8));
    inner.removeFromTop (juce::jmin (R (21), inner.getHeight()));
    const int bodyTop = inner.getY();
    const int bodyHeight = inner.getHeight();
    const int bodyWidth = inner.getWidth();
    const int leftWidth = juce::jmax (0, juce::jmin (bodyWidth, (bodyWidth - R (12)) / 2));
    const int columnGap = juce::jmin (bodyWidth - leftWidth, R (12));
    const int rightX = inner.getX() + leftWidth + columnGap;
    const int rightWidth = bodyWidth - leftWidth - columnGap;

    // Two buttons and the gap of 6 share the left half. At scale 1 a body 320 wide gives (154 - 6)
    // / 2 = 74.
    const int buttonWidth = juce::jmax (1, (((bodyWidth - R (12)) / 2) - R (6)) / 2);
    // The 60 and 8 hold back room for the hit information and its gap, and 2 * 6 is for the gaps
    // between three rows. A body 250 high leaves 170 / 3 = 56, which the limit of half the button
    // width cuts to 37.
    const int buttonHeight = juce::jmax (1, juce::jmin (juce::jmax ((bodyHeight - R (60) - R (8) - 2 * R (6)) / 3, 1), buttonWidth / 2));
    const int knobSize = R (54);
    const int knobCell = knobSize + R (13);
    const int knobColumnHeight = 2 * knobCell + R (8);
    const int buttonBlockHeight = 3 * buttonHeight + 2 * R (6);
    // The knobs and the buttons share one band as high as the taller of them, and each is centred
    // in it. With the numbers above the knobs need 142 and the buttons 123, so the band is 142 and
    // the buttons start 9 lower.
    const int band = juce::jmin (bodyHeight, juce::jmax (knobColumnHeight, buttonBlockHeight));

    const int blockWidth = R (6) + 2 * buttonWidth;
    const int blockX = inner.getX() + (leftWidth - blockWidth) / 2;
    const int blockY = bodyTop + (band - buttonBlockHeight) / 2;
    const auto buttonAt = [&] (int row, int column) {
        return juce::Rectangle<int> (blockX + column * (buttonWidth + R (6)), blockY + row * (buttonHeight + R (6)), buttonWidth, buttonHeight);
    };
    layout.excludeButton = buttonAt (0, 0);
    layout.autoButton = buttonAt (0, 1);
    layout.velocityFewerButton = buttonAt (1, 0);
    layout.velocityMoreButton = buttonAt (1, 1);
    layout.roundRobinFewerButton = buttonAt (2, 0);
    layout.roundRobinMoreButton = buttonAt (2, 1);

    const int knobX = rightX + (rightWidth - knobSize) / 2;
    const int knobY = bodyTop + (band - knobColumnHeight) / 2;
    layout.amountKnob = { knobX, knobY, knobSize, knobSize };
    layout.targetKnob = { knobX, knobY + knobCell + R (8), knobSize, knobSize };

    // The information area gets what the band leaves over, first for the gap and then up to 60 for
    // itself. When the band fills the body both are 0.
    const int infoGap = juce::jmin (bodyHeight - band, R (8));
    layout.hitInfoArea = { inner.getX(), bodyTop + band + infoGap, bodyWidth,
                           juce::jmax (0, juce::jmin (bodyHeight - band - infoGap, R (60))) };

    // The zoom row at the bottom of the waveform area, centred.
    const auto& wave = layout.waveformArea;
    const int zoomSize = R (19);
    const int zoomGap = R (5);
    const int rowWidth = 4 * zoomSize + 3 * zoomGap;
    // Centres four buttons and three gaps between side margins of 8. At scale 1 the row is 91
    // wide, so in an area 700 wide it starts at 8 + (684 - 91) / 2 = 304.
    const int zoomX = wave.getX() + R (8) + (wave.getWidth() - 2 * R (8) - rowWidth) / 2;
    // The limit keeps the row from rising above the top of a waveform area that is too low for it.
    const int zoomY = juce::jmax (wave.getY(), wave.getBottom() - R (3) - zoomSize);
    layout.zoomOutButton = { zoomX, zoomY, zoomSize, zoomSize };
    layout.zoomInButton = layout.zoomOutButton.translated (zoomSize + zoomGap, 0);
    layout.fitButton = layout.zoomInButton.translated (zoomSize + zoomGap, 0);
    layout.auditionButton = layout.fitButton.translated (zoomSize + zoomGap, 0);

    // CANCEL and CONFIRM IMPORT, right-aligned in the footer.
    const int footerRow = juce::jmin (layout.content.getWidth(), R (5) + 2 * R (132));
    // CANCEL takes its width first and CONFIRM gets the rest. At scale 1 a content width of 200
    // gives 132 for CANCEL and 200 - 132 - 5 = 63 for CONFIRM.
    layout.cancelButton = { layout.content.getRight() - footerRow, layout.footer.getY(), juce::jmin (footerRow, R (132)),
                            layout.footer.getHeight() };
    layout.confirmButton = { layout.cancelButton.getRight() + R (5), layout.footer.getY(),
                             juce::jmax (0, footerRow - layout.cancelButton.getWidth() - R (5)), layout.footer.getHeight() };
    return layout;
}

// Takes a label strip off the top and room for the zoom row off the bottom. At scale 1 an area 204
// high has a label strip of 15 and a plot of 204 - 15 - 25 - 3 = 161. The 25 clears the zoom
// buttons, which take up the lowest 22, so it has to grow with them. Each subtraction stops at 0
// to keep the size from going negative.
juce::Rectangle<float> waveformPlot (juce::Rectangle<int> area, float s)
{
    const float h = (float) area.getHeight();
    const float labelHeight = juce::jmax (juce::jmin (15.0f * s, 0.4f * h), 0.0f);
    return { (float) area.getX() + 2.0f * s, (float) area.getY() + labelHeight + 1.5f * s, juce::jmax ((float) area.getWidth() - 4.0f * s, 0.0f),
             juce::jmax (juce::jmax (juce::jmax (h - labelHeight, 0.0f) - 25.0f * s, 0.0f) - 3.0f * s, 0.0f) };
}

//==================================================================================================
juce::Rectangle<float> MiniMatrixGrid::cellBounds (int column, int row, float s) const noexcept
{
    const float cw = cellWidth(), ch = cellHeight();
    return { x + (float) column * cw + s, y + (float) row * ch + s, juce::jmax (cw - 2.0f * s, 0.0f), juce::jmax (ch - 2.0f * s, 0.0f) };
}

juce::Point<int> MiniMatrixGrid::cellAt (juce::Point<float> p) const noexcept
{
    // The far edges are outside the grid, and the negated test also turns away NaN coordinates.
    // The answer (-1, -1) is what previewMatrixExchange takes as no target.
    if (columns <= 0 || rows <= 0 || ! (p.x >= x && p.x < x + width && p.y >= y && p.y < y + height))
        return { -1, -1 };
    // An offset of 160 in a grid 300 wide with 4 columns gives 2.13, so column 2. The limit
    // catches a quotient that rounds up to the column count just before the far edge.
    return { juce::jlimit (0, columns - 1, (int) ((p.x - x) * (float) columns / juce::jmax (width, 1.0f))),
             juce::jlimit (0, rows - 1, (int) ((p.y - y) * (float) rows / juce::jmax (height, 1.0f))) };
}

// Unlike cellAt, a point outside the grid goes to the nearest edge cell; only a grid without cells
// gives (-1, -1).
juce::Point<int> MiniMatrixGrid::clampedCellAt (juce::Point<float> p) const noexcept
{
    if (columns <= 0 || rows <= 0)
        return { -1, -1 };
    // The upper limit is the largest float below the far edge, because the edge itself would
    // already count as the next column.
    const float px = juce::jlimit (x, juce::jmax (x, std::nextafter (x + width, x)), p.x);
    const float py = juce::jlimit (y, juce::jmax (y, std::nextafter (y + height, y)), p.y);
    return { juce::jlimit (0, columns - 1, (int) ((px - x) * (float) columns / juce::jmax (width, 1.0f))),
             juce::jlimit (0, rows - 1, (int) ((py - y) * (float) rows / juce::jmax (height, 1.0f))) };
}

// Leaves margins of 15 on the left, 33 at the top and 7 at the right and bottom, all scaled. At
// scale 1 an area of 343 x 300 gives a grid of 321 x 260.
MiniMatrixGrid miniMatrixGrid (juce::Rectangle<int> area, float s, int columns, int rows)
{
    MiniMatrixGrid grid;
    grid.x = (float) area.getX() + 15.0f * s;
    grid.y = (float) area.getY() + 33.0f * s;
    grid.width = juce::jmax (juce::jmax ((float) area.getWidth() - 15.0f * s, 0.0f) - 7.0f * s, 0.0f);
    grid.height = juce::jmax (juce::jmax ((float) area.getHeight() - 33.0f * s, 0.0f) - 7.0f * s, 0.0f);
    grid.columns = columns;
    grid.rows = rows;
    return grid;
}

// When a cell holds two included hits the one with the lower index is returned. Hits that are not
// included are passed over whatever cell they carry; an empty cell gives -1.
int hitInCell (const Analysis& analysis, juce::Point<int> cell)
{
    for (size_t i = 0; i < analysis.hits.size(); ++i)
    {
        const auto& hit = analysis.hits[i];
        if (hit.included && hit.velocityColumn == cell.x && hit.roundRobinRow == cell.y)
            return (int) i;
    }
    return -1;
}

// Gives one answer for the whole matrix, measured with its widest value, so cells do not differ in
// how they show their text.
bool matrixValuesFitInline (const Analysis& analysis, juce::Rectangle<int> matrixArea, float s)
{
    const int columns = analysis.velocityColumns, rows = analysis.roundRobinRows;
    if (columns <= 0 || rows <= 0)
        return false;

    const juce::Font font (11.0f * s, juce::Font::bold);
    float widest = 0.0f;
    for (const auto& hit : analysis.hits)
        if (hit.included && hit.velocityColumn >= 0 && hit.velocityColumn < columns)
            widest = juce::jmax (widest, font.getStringWidthFloat (hitValueText (analysis, hit, hit.velocityColumn)));

    const auto grid = miniMatrixGrid (matrixArea, s, columns, rows);
    const int inset = juce::jmax (juce::roundToInt (2.0f * s), 1);
    // Repeats the arithmetic of cellBounds and cellTextBox, so a changed inset there has to be
    // changed here too. At scale 1 a cell 40 wide becomes a box of 38 with 34 left for text, which
    // fits a value up to 32 wide.
    const int roomX = juce::jmax (juce::roundToInt (juce::jmax (grid.cellWidth() - 2.0f * s, 0.0f)) - 2 * inset, 0);
    const int roomY = juce::jmax (juce::roundToInt (juce::jmax (grid.cellHeight() - 2.0f * s, 0.0f)) - 2, 0);
    return roomX >= (int) std::ceil (widest + 2.0f * s) && roomY >= (int) std::ceil (font.getHeight());
}

juce::Rectangle<int> cellTextBox (juce::Rectangle<float> box, float s)
{
    const int inset = juce::jmax (juce::roundToInt (2.0f * s), 1);
    return { juce::roundToInt (box.getX()) + inset, juce::roundToInt (box.getY()) + 1,
             juce::jmax (juce::roundToInt (box.getWidth()) - 2 * inset, 0), juce::jmax (juce::roundToInt (box.getHeight()) - 2, 0) };
}

// Grows a cell towards its bubble as v goes from 0 to 1, around the centre of the cell. At scale 1
// a cell 40 wide with text 30 wide aims for max(38, 66) = 66 and measures 53 at v = 0.5.
juce::Rectangle<float> hoverBubbleBounds (juce::Rectangle<float> cell, float textWidth, float fontHeight, float v, float s,
                                          const MiniMatrixGrid& grid)
{
    const float targetWidth = juce::jmin (juce::jmax (textWidth + 8.0f * s, 1.65f * cell.getWidth()), grid.width);
    const float targetHeight = juce::jmin (juce::jmax (fontHeight + 6.0f * s, 1.65f * cell.getHeight()), grid.height);
    const float w = cell.getWidth() + v * (targetWidth - cell.getWidth());
    const float h = cell.getHeight() + v * (targetHeight - cell.getHeight());
    // Pushes the bubble back inside the grid, so one over an edge cell grows inwards.
    const float x = juce::jlimit (grid.x, grid.x + juce::jmax (grid.width - w, 0.0f), cell.getX() + (cell.getWidth() - w) / 2.0f);
    const float y = juce::jlimit (grid.y, grid.y + juce::jmax (grid.height - h, 0.0f), cell.getY() + (cell.getHeight() - h) / 2.0f);
    return { x, y, w, h };
}

//==================================================================================================
juce::String statisticsLine (const Analysis& analysis)
{
    const int extras = (int) std::count_if (analysis.hits.begin(), analysis.hits.end(), [] (const Hit& h) { return h.automaticExtra; });
    const int columns = analysis.velocityColumns, rows = analysis.roundRobinRows;
    // The first number counts all hits, included or not, and the cell count is the size of the
    // grid, not how much of it is filled.
    return juce::String ((int) analysis.hits.size()) + " DETECTED   |   V" + juce::String (columns) + " x RR" + juce::String (rows) + " = "
           + juce::String (columns * rows) + " CELLS   |   EXTRA " + juce::String (extras) + "   |   "
           + zorvi::stemImport::confidenceLabel (analysis.layoutConfidence) + " CONFIDENCE";
}

// Looks for two included hits in the same cell and stops at the first pair. Hits outside the grid
// are skipped, which also keeps the index inside the table of counts.
bool hasCellConflict (const Analysis& analysis)
{
    const int columns = analysis.velocityColumns, rows = analysis.roundRobinRows;
    if (columns <= 0 || rows <= 0)
        return false;
    std::vector<int> counts ((size_t) (columns * rows), 0);
    for (const auto& hit : analysis.hits)
        if (hit.included && hit.velocityColumn >= 0 && hit.velocityColumn < columns && hit.roundRobinRow >= 0 && hit.roundRobinRow < rows)
            if (++counts[(size_t) (hit.roundRobinRow * columns + hit.velocityColumn)] >= 2)
                return true;
    return false;
}

juce::String assignmentWarning (const Analysis& analysis)
{
    // Comes before the counts because they can balance over a conflict: with 12 hits for 12 cells,
    // one cell may hold two hits while another is empty.
    if (hasCellConflict (analysis))
        return "CELL CONFLICT - ADJUST OR EXCLUDE A HIT";
    const int included = countIncluded (analysis);
    const int cells = analysis.velocityColumns * analysis.roundRobinRows;
    if (included < cells)
        return "INCOMPLETE MATRIX: " + juce::String (cells - included);
    // With conflicts ruled out, more hits than cells means that some included hit lies outside the
    // grid, or that the grid has no cells.
    if (included > cells)
        return "ASSIGNMENT ERROR: " + juce::String (included - cells);
    return {};
}

// The column is a separate argument, so a value can be asked for as it would read in another
// column. A peak of -12.3 dB with a column gain of 4.1 dB reads -8.2; without normalization the
// gain is left out.
juce::String hitValueText (const Analysis& analysis, const Hit& hit, int column)
{
    const double gain = analysis.normalizeVelocityLayers ? (double) columnGainDb (analysis, column) : 0.0;
    return juce::String ((double) hit.peakDb + gain, 1);
}

HitInformation hitInformation (const Analysis& analysis, int primaryHit, int selectedCount)
{
    HitInformation info;
    if (! validHit (analysis, primaryHit))
        return info;
    const auto& hit = analysis.hits[(size_t) primaryHit];

    juce::String label;
    // A multiple selection changes only this label. The cell and the figures still describe the
    // primary hit.
    if (selectedCount >= 2)
        label = juce::String (selectedCount) + " SELECTED";
    else
        label = hit.included ? "SELECTED  " : (hit.excludedByUser ? "EXCLUDED  " : "EXTRA  ");
    // Columns and rows count from 0 but are shown from 1 with two digits: column 0, row 2 reads
    // V01/RR03.
    const auto cell = hit.included ? "V" + juce::String (hit.velocityColumn + 1).paddedLeft ('0', 2) + "/RR"
                                         + juce::String (hit.roundRobinRow + 1).paddedLeft ('0', 2)
                                   : juce::String ("UNASSIGNED");
    info.line1 = label + "   " + juce::String (hit.timeSeconds, 3) + "s   " + cell;
    info.line1Colour = hit.included ? layerColour (hit.velocityColumn, analysis.velocityColumns).withAlpha ((juce::uint8) 0xF0)
                                    : juce::Colours::grey.withAlpha ((juce::uint8) 0xF0);

    // The score is shown as a whole number: the framework's text of a double "with zero decimals"
    // prints six significant digits instead.
    info.line2 = "SOURCE   PEAK " + juce::String ((double) hit.peakDb, 1) + " dB   DYN " + juce::String ((double) hit.dynamicsDb, 1)
                 + " dB   IMPACT " + juce::String (juce::roundToInt (hit.impactScore));

    // The gain belongs to a velocity column, so a hit that is not included has no normalized
    // figures. The same gain shifts peak and dynamics, and the plus sign is added by hand because
    // the number text brings only a minus.
    if (analysis.normalizeVelocityLayers && hit.included)
    {
        const double gain = columnGainDb (analysis, hit.velocityColumn);
        info.line3 = "NORMALIZED PEAK " + juce::String ((double) hit.peakDb + gain, 1) + "dB   DYN "
                     + juce::String ((double) hit.dynamicsDb + gain, 1) + "dB   V GAIN " + (gain >= 0.0 ? "+" : "")
                     + juce::String (gain, 1) + "dB   AMOUNT " + juce::String (juce::roundToInt (analysis.normalizationAmount * 100.0f))
                     + "%";
    }
    return info;
}

juce::String knobValueText (double value, bool amountKnob)
{
    return juce::String (value, 1) + (amountKnob ? "%" : " dB");
}

juce::String reviewHelpText (juce::Rectangle<int> waveformArea, juce::Rectangle<int> matrixArea, juce::Point<int> p)
{
    if (waveformArea.contains (p))
        return "Select hits or drag across them. Shift selects a range; Cmd/Ctrl adds hits. The waveform does not reorder samples.";
    if (matrixArea.contains (p))
        return "Select or box-select cells, then drag the selection to exchange sample assignments. Shift selects a block; Cmd/Ctrl adds cells.";
    return "Review detected hits before import. Excluded hits stay in the source files.";
}

//==================================================================================================
int countAvailableHits (const Analysis& analysis)
{
    // Also counts automatic extras that sit in no cell; they are the reserve that lets the grid
    // grow.
    return (int) std::count_if (analysis.hits.begin(), analysis.hits.end(), [] (const Hit& h) { return ! h.excludedByUser; });
}

ReviewControlStates computeReviewControlStates (const Analysis& analysis, const std::vector<int>& selectedHits, int primaryHit,
                                                double viewStartSeconds, double viewEndSeconds)
{
    ReviewControlStates states;
    // RESTORE is offered only if the whole selection was excluded by the user; a mixed selection
    // offers EXCLUDE. The test for empty is needed because all_of is true for an empty range.
    const bool restore = ! selectedHits.empty()
                         && std::all_of (selectedHits.begin(), selectedHits.end(), [&analysis] (int i) {
                                return validHit (analysis, i) && analysis.hits[(size_t) i].excludedByUser;
                            });
    states.excludeText = restore ? "RESTORE\nSELECTED" : "EXCLUDE\nSELECTED";

    const int available = countAvailableHits (analysis);
    const int columns = analysis.velocityColumns, rows = analysis.roundRobinRows;
    const double length = recordingLengthSeconds (analysis);
    const double span = juce::jmax (viewEndSeconds - viewStartSeconds, 0.001);

    states.exclude = ! selectedHits.empty();
    states.velocityFewer = columns >= 2;
    // Growing needs enough available hits to fill the larger grid, up to 12 columns. With 4
    // columns, 3 rows and 15 hits a fifth column fits (15 cells), but a fourth row (16 cells) does
    // not.
    states.velocityMore = columns <= 11 && (columns + 1) * rows <= available;
    states.roundRobinFewer = rows >= 2;
    states.roundRobinMore = rows <= 11 && (rows + 1) * columns <= available;
    // The small tolerances here and below keep rounding in the view times from leaving a button
    // enabled when it would change nothing.
    states.zoomIn = span > minimumViewSpanSeconds (analysis) + 0.0001;
    states.zoomOutAndFit = viewStartSeconds > 0.0001 || viewEndSeconds < length - 0.0001;
    states.audition = validHit (analysis, primaryHit) && (unsigned) analysis.leadFileIndex < (unsigned) analysis.sourceFiles.size();
    states.targetKnob = analysis.normalizationAmount > 0.0001f;
    // True exactly when assignmentWarning returns no text, so the two have to be changed together.
    states.confirm = countIncluded (analysis) == columns * rows && ! hasCellConflict (analysis);
    return states;
}

//==================================================================================================
double recordingLengthSeconds (const Analysis& analysis)
{
    // The first waveform sets the length. The floor of a millisecond keeps later divisions by the
    // length or span away from zero.
    return analysis.waveforms.empty() ? 0.001 : juce::jmax (analysis.waveforms.front().durationSeconds, 0.001);
}

double minimumViewSpanSeconds (const Analysis& analysis)
{
    if (analysis.waveforms.empty())
        return 0.001;
    const double length = recordingLengthSeconds (analysis);
    const auto points = analysis.waveforms.front().minimum.size();
    if (points == 0)
        return length;
    // The closest zoom spans 1024 overview points, but at least 0.05 s and at most the recording.
    // A 60 s recording with 100000 points gives 0.6144 s.
    return juce::jmin (juce::jmax (1024.0 * length / (double) points, 0.05), length);
}

// A factor below 1 zooms in. Without centreOnHit the given time keeps its relative place in the
// view: zooming 2-6 s by 0.5 around 3 s gives 2.5-4.5 s. With it the time moves to the middle,
// giving 2-4 s.
ViewRange zoomViewRange (ViewRange view, double factor, double centreSeconds, bool centreOnHit, double lengthSeconds,
                         double minimumSpanSeconds)
{
    const double span = juce::jmax (view.end - view.start, 0.001);
    double newSpan = factor * span;
    // The minimum wins over the length, so the minimum passed in should not exceed the length;
    // minimumViewSpanSeconds keeps to that.
    newSpan = newSpan < minimumSpanSeconds ? minimumSpanSeconds : juce::jmin (newSpan, lengthSeconds);
    const double centre = juce::jlimit (0.0, lengthSeconds, centreSeconds);
    double start = centreOnHit ? centre - newSpan / 2.0 : centre - (centre - view.start) / span * newSpan;
    start = juce::jlimit (0.0, juce::jmax (lengthSeconds - newSpan, 0.0), start);
    return { start, start + newSpan };
}

ViewRange panViewRange (ViewRange view, double delta, double lengthSeconds)
{
    const double span = juce::jmax (view.end - view.start, 0.001);
    // One unit of delta moves the view by 35% of its span, and a positive delta moves it earlier:
    // 4-8 s with delta 1 starts at 2.6 s. The limits stop it at both ends without changing the
    // span.
    const double start = juce::jlimit (0.0, juce::jmax (lengthSeconds - span, 0.0), view.start + delta * span * -0.35);
    return { start, start + span };
}

// Finds the hit whose stretch contains t, that is, the latest onset at or before it. With onsets
// at 1.0, 2.5 and 4.0 s, t = 3 picks 2.5, and t = 0.5, before them all, falls back to 1.0. The
// hits need not be sorted, equal onsets give the lower index, and an empty list gives -1.
int waveformHitAtTime (const std::vector<Hit>& hits, double t)
{
    int latest = -1, earliest = -1;
    for (size_t i = 0; i < hits.size(); ++i)
    {
        const double time = hits[i].timeSeconds;
        if (time <= t && (latest < 0 || time > hits[(size_t) latest].timeSeconds))
            latest = (int) i;
        if (earliest < 0 || time < hits[(size_t) earliest].timeSeconds)
            earliest = (int) i;
    }
    return latest >= 0 ? latest : earliest;
}

//==================================================================================================
MatrixExchange previewMatrixExchange (const Analysis& analysis, const std::vector<int>& selectedHits, juce::Point<int> pressCell,
                                      juce::Point<int> dragCell)
{
    MatrixExchange exchange;
    exchange.cells.reserve (analysis.hits.size());
    for (const auto& hit : analysis.hits)
        exchange.cells.push_back ({ hit.velocityColumn, hit.roundRobinRow });

    const int columns = analysis.velocityColumns, rows = analysis.roundRobinRows;
    const auto offset = dragCell - pressCell;
    if (dragCell == juce::Point<int> (-1, -1) || offset == juce::Point<int>() || selectedHits.empty() || columns <= 0 || rows <= 0)
        return exchange;
    // Moving is only possible once the assignment is free of conflicts.
    if (hasCellConflict (analysis))
        return exchange;

    auto moved = exchange.cells;
    std::vector<bool> selected (analysis.hits.size(), false);
    std::vector<int> sources, destinations;
    const auto cellIndex = [columns] (juce::Point<int> c) { return c.y * columns + c.x; };
    for (const int index : selectedHits)
    {
        // One selected hit that cannot move refuses the whole exchange, so a selection is not torn
        // apart. The same holds for a target outside the grid below; nothing wraps round.
        if (! validHit (analysis, index) || ! analysis.hits[(size_t) index].included)
            return exchange;
        const auto from = exchange.cells[(size_t) index];
        const auto to = from + offset;
        if (to.x < 0 || to.x >= columns || to.y < 0 || to.y >= rows)
            return exchange;
        moved[(size_t) index] = to;
        selected[(size_t) index] = true;
        sources.push_back (cellIndex (from));
        destinations.push_back (cellIndex (to));
    }

    // Collects the cells that selected hits leave and no other selected hit enters. Moving cells 0
    // and 1 right by one fills 1 and 2, so only 0 is vacated and the unselected hit from cell 2
    // goes there.
    std::vector<int> vacated;
    for (const int source : sources)
        if (std::find (destinations.begin(), destinations.end(), source) == destinations.end())
            vacated.push_back (source);
    std::sort (vacated.begin(), vacated.end());

    std::vector<std::pair<int, int>> displaced; // (cell index, hit index)
    for (size_t i = 0; i < analysis.hits.size(); ++i)
    {
        if (selected[i] || ! analysis.hits[i].included)
            continue;
        const int cell = cellIndex (exchange.cells[i]);
        if (std::find (destinations.begin(), destinations.end(), cell) != destinations.end())
            displaced.push_back ({ cell, (int) i });
    }
    // Both lists are now in cell order, row by row, so displaced hits keep their relative order
    // whatever order the selection was made in.
    std::sort (displaced.begin(), displaced.end());
    // The loop below takes one vacated cell for each displaced hit and would read past the end of
    // the list without this.
    if (displaced.size() > vacated.size())
        return exchange;

    // Turns a cell index back into column and row, the reverse of cellIndex: with 4 columns, index
    // 6 is column 2, row 1.
    for (size_t k = 0; k < displaced.size(); ++k)
        moved[(size_t) displaced[k].second] = { vacated[k] % columns, vacated[k] / columns };
    exchange.valid = true;
    exchange.cells = std::move (moved);
    return exchange;
}

//==================================================================================================
double overviewColumnEndSeconds (double viewStartSeconds, double viewEndSeconds, int column, int columnCount)
{
    const double span = juce::jmax (viewEndSeconds - viewStartSeconds, 0.001);
    const double end = viewStartSeconds + (double) (column + 1) * span / (double) columnCount;
    // One step below the start of the next column, so an onset exactly on the boundary belongs to
    // the next column and not to both.
    return std::nextafter (end, -std::numeric_limits<double>::infinity());
}

// Reduces overview buckets to one low and high per pixel column without mixing the sound before
// and after an onset. The hit times must be ascending, because the position in them only moves
// forward from column to column. Columns with nothing to show stay at 0.
void reduceOverviewColumns (const std::vector<float>& minimum, const std::vector<float>& maximum, double durationSeconds,
                            double viewStartSeconds, double viewEndSeconds, int columnCount,
                            const std::vector<double>& sortedHitTimes, std::vector<float>& columnMinimum,
                            std::vector<float>& columnMaximum)
{
    columnCount = juce::jmax (1, columnCount);
    columnMinimum.assign ((size_t) columnCount, 0.0f);
    columnMaximum.assign ((size_t) columnCount, 0.0f);
    const int n = (int) juce::jmin (minimum.size(), maximum.size());
    if (n == 0)
        return;

    const double duration = juce::jmax (durationSeconds, 0.001);
    const double span = juce::jmax (viewEndSeconds - viewStartSeconds, 0.001);
    const auto bucketOf = [n, duration] (double t) { return t / duration * (double) n; };
    size_t hitsUpToEnd = 0; // hits with an onset at or before the current column's end

    for (int k = 0; k < columnCount; ++k)
    {
        const double t0 = viewStartSeconds + (double) k * span / (double) columnCount;
        const double t1 = overviewColumnEndSeconds (viewStartSeconds, viewEndSeconds, k, columnCount);
        while (hitsUpToEnd < sortedHitTimes.size() && sortedHitTimes[hitsUpToEnd] <= t1)
            ++hitsUpToEnd;

        // If an onset falls inside the column, only the part from its latest onset on is used: a
        // column from 1.00 to 1.10 s with an onset at 1.04 starts at 1.04.
        const double lo = hitsUpToEnd > 0 ? juce::jmax (t0, sortedHitTimes[hitsUpToEnd - 1]) : t0;
        const int first = juce::jlimit (0, n - 1, (int) std::floor (bucketOf (lo)));
        const double lastBucket = std::ceil (bucketOf (t1));
        // The end is exclusive. With 1000 buckets over 10 s, a column from 2.003 to 2.047 s covers
        // buckets 200 to 204. If the rounding leaves no bucket, the first one is still taken.
        int end = first < lastBucket ? (int) juce::jmin ((double) n, lastBucket) : first + 1;
        // Stops before the bucket of the next onset, so its attack does not show up early. With an
        // onset at 2.032 s the example above ends at bucket 202. If that bucket is also the first,
        // the column stays at 0.
        if (hitsUpToEnd < sortedHitTimes.size())
            end = juce::jmin (end, (int) juce::jlimit (0.0, (double) n, std::floor (bucketOf (sortedHitTimes[hitsUpToEnd]))));
        if (t1 <= lo || first >= end)
            continue;

        float low = minimum[(size_t) first], high = maximum[(size_t) first];
        for (int b = first + 1; b < end; ++b)
        {
            low = juce::jmin (low, minimum[(size_t) b]);
            high = juce::jmax (high, maximum[(size_t) b]);
        }
        columnMinimum[(size_t) k] = low;
        columnMaximum[(size_t) k] = high;
    }
}

// Lays out a ruler in milliseconds counted from the hit, for the part of the hit that is in view.
// If none of it is in view, the ruler is returned without ticks.
TimeRuler computeTimeRuler (juce::Rectangle<float> plot, float s, double viewStartSeconds, double viewEndSeconds,
                            double hitSeconds, double endSeconds)
{
    TimeRuler ruler;
    const double span = juce::jmax (viewEndSeconds - viewStartSeconds, 0.001);
    const double a = juce::jmax (viewStartSeconds, hitSeconds);
    const double b = juce::jmin (viewEndSeconds, endSeconds);
    if (! (b > a))
        return ruler;

    const float px = plot.getX(), py = plot.getY(), pw = plot.getWidth(), ph = plot.getHeight();
    const auto xAt = [&] (double seconds) { return px + (float) ((seconds - viewStartSeconds) / span * (double) pw); };
    const double pixelsPerMs = (double) pw / (span * 1000.0);

    ruler.visible = true;
    ruler.baseline = py + ph - 11.0f * s;
    ruler.x0 = xAt (a);
    ruler.x1 = xAt (b);
    // Fades the whole ruler by the full length of the hit on screen, not the visible part: the
    // argument is 0 at 110 pixels and 1 at 190, both scaled.
    ruler.spanFade = zorvi::ui::smoothstep ((float) (((endSeconds - hitSeconds) * 1000.0 * pixelsPerMs - 110.0 * s) / (80.0 * s)));

    // A tick spacing in milliseconds, the pixel distances between which its ticks fade in, their
    // size, and whether they may carry labels.
    struct Interval
    {
        double ms;
        float low, high, size;
        bool labelled;
    };
    // Must stay ordered from coarse to fine. The first interval to reach a value owns its tick, so
    // 1000 ms is drawn as a 1000 ms tick and not again by the finer ones, and coarse labels claim
    // their room first.
    static constexpr Interval intervals[] = { { 5000, 48, 88, 4.0f, true }, { 2000, 48, 88, 4.0f, true }, { 1000, 48, 88, 4.0f, true },
                                              { 500, 48, 88, 4.0f, true },  { 200, 48, 88, 4.0f, true },  { 100, 48, 88, 4.0f, true },
                                              { 50, 48, 88, 3.1f, true },   { 20, 22, 48, 2.4f, false },  { 10, 22, 48, 1.7f, false } };

    const double startMs = (a - hitSeconds) * 1000.0;
    const double endMs = (b - hitSeconds) * 1000.0;
    const double lengthMs = (endSeconds - hitSeconds) * 1000.0;
    std::vector<double> drawnValues;
    std::vector<juce::Rectangle<float>> placedLabels;

    for (const auto& interval : intervals)
    {
        // At 0.68 pixels per millisecond, ticks 100 ms apart are 68 pixels apart, so at scale 1
        // the argument is (68 - 48) / 40 = 0.5.
        const float fade = zorvi::ui::smoothstep ((float) ((interval.ms * pixelsPerMs - interval.low * s) / ((interval.high - interval.low) * s)))
                           * ruler.spanFade;
        if (fade <= 0.001f)
            continue;

        // The first multiple at or after the visible start: from 230 ms, steps of 100 begin at
        // 300. The tiny allowance keeps a start that is a multiple, give or take rounding, from
        // being skipped.
        const double first = std::ceil ((startMs - 1e-9 * interval.ms) / interval.ms) * interval.ms;
        for (int i = 0; i < 4096; ++i)
        {
            // Multiplies afresh for each tick, so rounding errors do not add up along the ruler;
            // the loop count puts a ceiling on the work.
            const double v = first + (double) i * interval.ms;
            if (v > endMs + 1e-7 * interval.ms)
                break;
            if (v < -1e-6 || v > lengthMs + 1e-6)
                continue;
            // Multiples reached through different intervals may differ in their last bits, so they
            // are compared with a tolerance.
            if (std::any_of (drawnValues.begin(), drawnValues.end(), [v] (double d) { return std::abs (d - v) <= 1e-6; }))
                continue;
            drawnValues.push_back (v);
            if (v < startMs - 1e-6 || v > endMs + 1e-6)
                continue;

            RulerTick tick;
            tick.valueMs = v;
            tick.x = px + (float) ((v / 1000.0 + hitSeconds - viewStartSeconds) / span * (double) pw);
            tick.fade = fade;
            tick.size = interval.size;
            // Labels begin at 100 ms, with a little slack for rounding, so the 50 ms interval
            // labels just those of its values that reach it.
            if (interval.labelled && v >= 99.999999)
            {
                const float w = juce::jmin (46.0f * s, pw), h = juce::jmin (8.0f * s, ph);
                // Centres the box, 46 wide, on its tick and then holds it inside the plot, so a
                // label near an edge sits off centre.
                const float x = juce::jlimit (px, juce::jmax (px, px + pw - w), tick.x - 23.0f * s);
                const float y = juce::jlimit (py, juce::jmax (py, py + ph - h), ruler.baseline + 3.0f * s);
                const juce::Rectangle<float> box (x, y, w, h);
                // Placed labels are stored widened as well, so two boxes need a gap of about 5
                // scaled pixels. A label that does not fit is dropped, but its tick is still
                // drawn.
                const auto widened = box.expanded (2.5f * s, 0.0f);
                const bool overlaps = std::any_of (placedLabels.begin(), placedLabels.end(),
                                                   [&widened] (const juce::Rectangle<float>& placed) { return placed.intersects (widened); });
                if (! overlaps)
                {
                    placedLabels.push_back (widened);
                    tick.labelled = true;
                    tick.labelBox = box;
                }
            }
            ruler.ticks.push_back (tick);
        }
    }
    return ruler;
}
} // namespace zorvi::ui::importReview
