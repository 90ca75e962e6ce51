// The review overlay's mini matrix: where every hit will land, with cell values, conflicts, hover
// bubbles, the moving tiles of a drag or glide, the drop target and the box-selection marquee.

#include "ui/importreview/ImportAnalysisComponent.h"
#include "ui/importreview/ImportReviewRules.h"

#include <cmath>

namespace zorvi::ui
{
namespace rules = importReview;

namespace
{
// The alpha sits in the top byte of these colours, so each is translucent by itself unless
// withAlpha replaces that byte.
const juce::Colour valueText (0xebf1ead7u);
const juce::Colour lightText (0xfff6f1e2u);
// Carries the alpha 0xEB that an occupied cell's outline gets below, so a conflict differs from it
// in hue and not in strength.
const juce::Colour conflictOutline (0xebd86a3au);

// One cell of the static picture.
struct CellVisual
{
    int column = 0;
    int row = 0;
    // Counts only included hits whose assignment lies inside the current grid.
    int hitCount = 0;
    // True as soon as one of the cell's hits is selected, even if others in the same cell are not.
    bool selected = false;
    juce::Rectangle<float> bounds;
    // The last hit counted for the cell, null while it is empty. It points into analysis.hits and
    // is read only where hitCount is exactly 1, so which of several hits it names does not matter.
    const ZorviQuendalAudioProcessor::OfflineImportHit* hit = nullptr;
};
} // namespace

// The answer rests on the matrixArea member and not on an area argument. paint refreshes that
// member and passes the same rectangle to drawMiniMatrix, which keeps this test and the drawn
// cells in step.
bool ImportAnalysisComponent::matrixValuesFitInline (float s) const
{
    return rules::matrixValuesFitInline (analysis, matrixArea, s);
}

// Draws in one of two ways: resting cells with hover bubbles, or, while a drag or glide runs, an
// empty grid with tiles at their fractional positions. matrixLayers can split the second way into
// a still part, which is cached, and a moving part, which is drawn per frame; the two parts
// together must give the same picture as MatrixLayers::all.
void ImportAnalysisComponent::drawMiniMatrix (juce::Graphics& g, juce::Rectangle<int> area, float s)
{
    const auto R = [s] (float k) { return rules::scaled (k, s); };
    const int columns = analysis.velocityColumns, rows = analysis.roundRobinRows;
    const auto grid = rules::miniMatrixGrid (area, s, columns, rows);
    const float cw = grid.cellWidth(), ch = grid.cellHeight();
    const juce::Font font (11.0f * s, juce::Font::bold);

    // With MatrixLayers::all both flags are true, and each of the other two values clears one of
    // them. Whatever is drawn below without testing a flag would appear in both parts, and so
    // twice in an animation frame.
    const bool underlay = matrixLayers != MatrixLayers::overUnderlay; // what does not move
    const bool moving = matrixLayers != MatrixLayers::underlayOnly;

    // Panel outline and title (the panel under them is filled with the card, see paint).
    const auto panel = area.toFloat();
    if (underlay)
    {
        g.setColour (juce::Colour (0x57a83902u));
        g.drawRoundedRectangle (panel, 4.0f * s, juce::jmax (0.7f * s, 0.6f));
        // The resting cells further down write their values in this font too. They are drawn only
        // outside a drag or glide, when paintMatrixFrameFromUnderlay leaves the layers at all and
        // this block runs.
        g.setFont (font);
        g.setColour (juce::Colour (0xf0a83902u));
        g.drawFittedText ("DETECTED MATRIX PREVIEW", area.getX() + R (8), area.getY(), juce::jmax (area.getWidth() - 2 * R (8), 0),
                          juce::jmin (area.getHeight(), R (17)), juce::Justification::centredLeft, 1, 0.92f);

        // Column and row labels.
        for (int c = 0; c < columns; ++c)
        {
            // The labels keep clear of the grid: a column label starts 17 s above it and is 16 s
            // high, a row number ends 2 s left of it. The grid's clip and dark fill below
            // therefore never touch them.
            g.setColour (rules::layerColour (c, columns).withAlpha ((juce::uint8) 0xE6));
            g.drawFittedText ("V" + juce::String (c + 1), juce::roundToInt (grid.x + (float) c * cw), juce::roundToInt (grid.y - 17.0f * s),
                              juce::roundToInt (cw), juce::roundToInt (16.0f * s), juce::Justification::centred, 1, 0.94f);
        }
        g.setColour (juce::Colour (0xada83902u));
        for (int r = 0; r < rows; ++r)
            g.drawFittedText (juce::String (r + 1), juce::roundToInt (grid.x - 14.0f * s), juce::roundToInt (grid.y + (float) r * ch),
                              juce::roundToInt (12.0f * s), juce::roundToInt (ch), juce::Justification::centredRight, 1, 0.92f);
    }

    // Whether the cells can show their values.
    const bool fits = matrixValuesFitInline (s);
    // One flag per hit, so that the loops below need no search through selectedHits. Indices that
    // are no longer valid are dropped here.
    std::vector<bool> selected (analysis.hits.size(), false);
    for (const int i : selectedHits)
        if (isValidHit (i))
            selected[(size_t) i] = true;

    // The static cells and their hover bubbles.
    if (! matrixDragging && ! matrixAnimating && columns > 0 && rows > 0)
    {
        // Row by row, so a cell's index is row * columns + column: with 4 columns, row 2, column 1
        // is entry 9. The hit loop below relies on this order.
        std::vector<CellVisual> cells;
        cells.reserve ((size_t) (columns * rows));
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
                cells.push_back ({ c, r, 0, false, grid.cellBounds (c, r, s), nullptr });
        for (size_t i = 0; i < analysis.hits.size(); ++i)
        {
            const auto& hit = analysis.hits[i];
            // Excluded hits land nowhere, and an assignment outside the grid has no entry in
            // cells; without this test the index below could leave the vector.
            if (! hit.included || hit.velocityColumn < 0 || hit.velocityColumn >= columns || hit.roundRobinRow < 0
                || hit.roundRobinRow >= rows)
                continue;
            auto& cell = cells[(size_t) (hit.roundRobinRow * columns + hit.velocityColumn)];
            ++cell.hitCount;
            cell.selected = cell.selected || selected[i];
            cell.hit = &hit;
        }

        for (const auto& cell : cells)
        {
            const auto layer = rules::layerColour (cell.column, columns);
            // An empty cell keeps a trace of its layer's colour, so the grid stays readable where
            // nothing lands.
            g.setColour (layer.withAlpha ((juce::uint8) (cell.hitCount == 0 ? 0x06 : 0x33)));
            g.fillRect (cell.bounds);
            juce::Colour outline;
            // A conflict outranks the selection in colour, but the line width below still follows
            // the selection: a selected conflict gets the conflict colour at 1.4 s instead of 0.6
            // s.
            if (cell.hitCount >= 2)
                outline = conflictOutline; // two hits compete for the cell
            else if (cell.selected)
                outline = lightText.withAlpha ((juce::uint8) (cell.hitCount == 0 ? 0x38 : 0xEB));
            else
                outline = layer.withAlpha ((juce::uint8) (cell.hitCount == 0 ? 0x38 : 0xEB));
            g.setColour (outline);
            g.drawRect (cell.bounds, cell.selected ? 1.4f * s : 0.6f * s);
            // A cell with two or more hits shows no value, since no single one would be right for
            // it.
            if (fits && cell.hitCount == 1)
            {
                g.setColour (valueText);
                g.drawFittedText (rules::hitValueText (analysis, *cell.hit, cell.column), rules::cellTextBox (cell.bounds, s),
                                  juce::Justification::centred, 1, 1.0f);
            }
        }

        // A second pass over the cells, because a bubble may reach over its neighbours and would
        // be painted over by those drawn after it.
        if (! fits)
        {
            for (const auto& cell : cells)
            {
                if (cell.hitCount != 1)
                    continue;
                // The hover amounts use the fixed stride of the largest matrix, not the current
                // column count as cells does. With the stride of 12, row 2, column 3 is entry 27,
                // whatever the matrix size.
                const float v = cellHoverAmounts[(size_t) (cell.row * Processor::maxMatrixSize + cell.column)];
                if (v <= 0.001f)
                    continue;
                const auto text = rules::hitValueText (analysis, *cell.hit, cell.column);
                const auto bubble = rules::hoverBubbleBounds (cell.bounds, font.getStringWidthFloat (text), font.getHeight(), v, s, grid);
                g.setColour (juce::Colours::black.withAlpha (rules::alphaByte (0.92f * v)));
                g.fillRoundedRectangle (bubble, 2.0f * s);
                g.setColour (rules::layerColour (cell.column, columns).withAlpha (rules::alphaByte (0.98f * v)));
                g.drawRoundedRectangle (bubble, 2.0f * s, 1.2f * s);
                // The text starts later than its bubble and fades in over the rest of the way: at
                // v = 0.65 it has (0.65 - 0.3) / 0.7 = 0.5 of its 0.92, an alpha of 0.46.
                if (v > 0.3f)
                {
                    g.setColour (juce::Colour (0xfff1ead7u).withAlpha (rules::alphaByte (juce::jmin (1.0f, (v - 0.3f) / 0.7f) * 0.92f)));
                    g.drawFittedText (text, rules::cellTextBox (bubble, s), juce::Justification::centred, 1, 1.0f);
                }
            }
        }
    }

    // Moving tiles while a drag or a glide runs, over the static cells.
    if (matrixDragging || matrixAnimating)
    {
        // A tile's image holds the tile at (margin, margin) with room for its growth and shadow.
        const float tileWidth = juce::jmax (cw - 2.0f * s, 0.0f), tileHeight = juce::jmax (ch - 2.0f * s, 0.0f);
        // A selected tile grows by 1.5 s on each side and its shadow falls 2 s lower, which makes
        // 3.5 s at the bottom; one pixel is added to each. At s = 1 the margins are 3 and 5
        // pixels.
        const int margin = (int) std::ceil (1.5f * s) + 1;
        const int bottomMargin = (int) std::ceil (3.5f * s) + 1;
        // TileLook holds no sizes, so images of another geometry have to go or they would be
        // reused at the wrong size. The limit of 1024 bounds the memory when values keep changing;
        // it is tested once per call, before a tile is fetched.
        if (tileImageGeometry != std::make_tuple (tileWidth, tileHeight, s, columns) || tileImages.size() > 1024)
        {
            tileImages.clear();
            tileImageGeometry = { tileWidth, tileHeight, s, columns };
        }
        const auto tileImage = [&] (const TileLook& look) -> const juce::Image& {
            // The first request inserts an invalid image, which marks the look as not drawn yet.
            // The returned reference stays good while other looks are added, because a std::map
            // does not move its entries.
            auto& image = tileImages[look];
            if (image.isValid())
                return image;
            // With s = 1 and a cell 40.5 wide, the tile is 38.5 and the image 39 + 6 = 45 pixels
            // wide. Even a tile of zero size leaves the margins, so the image is valid and is not
            // built again on each request.
            image = juce::Image (juce::Image::ARGB, (int) std::ceil (tileWidth) + 2 * margin, (int) std::ceil (tileHeight) + margin + bottomMargin, true);
            juce::Graphics t (image);
            auto tile = juce::Rectangle<float> ((float) margin, (float) margin, tileWidth, tileHeight);
            const auto layer = rules::layerColour (look.column, columns);
            juce::uint8 fillAlpha = 0x38;
            if (look.selected)
            {
                // Grown before the shadow is drawn, so that shadow, fill, outline and text all
                // follow the larger shape.
                tile = tile.expanded (1.5f * s);
                t.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x9E));
                t.fillRoundedRectangle (tile.translated (0.0f, 2.0f * s), 2.0f * s);
                fillAlpha = 0x57;
            }
            t.setColour (layer.withAlpha (fillAlpha));
            t.fillRoundedRectangle (tile, 1.5f * s);
            t.setColour ((look.selected ? lightText : layer).withAlpha ((juce::uint8) (look.dimmed ? 0x85 : 0xFA)));
            t.drawRoundedRectangle (tile, 1.5f * s, look.selected ? 1.5f * s : 0.8f * s);
            t.setColour (valueText);
            t.setFont (font);
            t.drawFittedText (look.value, rules::cellTextBox (tile, s), juce::Justification::centred, 1, 1.0f);
            return image;
        };

        const auto drawMovingHit = [&] (int i) {
            // A hit may have no displayed position yet when displayedHitCells is shorter than the
            // hit list; it is skipped then.
            if (! isValidHit (i) || ! analysis.hits[(size_t) i].included || (size_t) i >= displayedHitCells.size())
                return;
            const auto p = displayedHitCells[(size_t) i];
            TileLook look;
            // A gliding tile takes the colour and value of the nearest column: at p.x = 1.6 it
            // already looks like column 2. The limit keeps the column inside the grid at the
            // edges.
            look.column = juce::jlimit (0, juce::jmax (0, columns - 1), juce::roundToInt (p.x));
            look.selected = selected[(size_t) i];
            // All tiles dim while the current drop is not possible; a glide never dims them.
            look.dimmed = matrixDragging && ! matrixDragPreviewValid;
            look.value = rules::hitValueText (analysis, analysis.hits[(size_t) i], look.column);
            // The position is rounded first and the margin taken off after, so the tile's own
            // corner falls on a whole pixel. With grid.x = 20, cw = 40, p.x = 1.5, s = 1 and
            // margin 3, the image goes to 81 - 3 = 78.
            g.drawImageAt (tileImage (look), juce::roundToInt (grid.x + p.x * cw + s) - margin, juce::roundToInt (grid.y + p.y * ch + s) - margin);
        };

        // Ends the clip with this block, so the marquee below is not cut by it.
        juce::Graphics::ScopedSaveState saved (g);
        // Keeps the growth and shadow of tiles in the outer cells from spilling over the labels.
        g.reduceClipRegion (grid.bounds().toNearestInt());
        if (underlay)
        {
            g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xF5));
            g.fillRect (grid.bounds());
        }
        // The empty grid a column at a time: its cells share no pixel, so one fill per column draws
        // what one fill per cell would.
        for (int c = 0; underlay && c < columns; ++c)
        {
            juce::RectangleList<float> fills, outlines;
            for (int r = 0; r < rows; ++r)
            {
                auto bounds = grid.cellBounds (c, r, s);
                fills.addWithoutMerging (bounds);
                const float t = 0.6f * s; // the four strips of a drawn rectangle
                // Each call also shrinks bounds, so the side strips run only between the top and
                // bottom ones and no corner is covered twice by the translucent outline. The fill
                // above must be added before bounds shrinks.
                outlines.addWithoutMerging (bounds.removeFromTop (t));
                outlines.addWithoutMerging (bounds.removeFromBottom (t));
                outlines.addWithoutMerging (bounds.removeFromLeft (t));
                outlines.addWithoutMerging (bounds.removeFromRight (t));
            }
            const auto layer = rules::layerColour (c, columns);
            g.setColour (layer.withAlpha ((juce::uint8) 0x06));
            g.fillRectList (fills);
            g.setColour (layer.withAlpha ((juce::uint8) 0x38));
            g.fillRectList (outlines);
        }
        g.setOpacity (1.0f); // images are drawn with the current colour's opacity
        for (int i = 0; moving && i < (int) analysis.hits.size(); ++i)
            if (! selected[(size_t) i])
                drawMovingHit (i);
        // Drawn in selection order, so where tiles overlap the hit selected last lies on top.
        for (const int i : selectedHits)
            if (moving)
                drawMovingHit (i); // selected hits on top
        // A negative column means that the drag has no cell under it, and no drop target is shown.
        if (moving && matrixDragging && matrixDragCell.x >= 0)
        {
            const juce::Rectangle<float> target (grid.x + (float) matrixDragCell.x * cw + 2.0f * s, grid.y + (float) matrixDragCell.y * ch + 2.0f * s,
                                                 juce::jmax (cw - 4.0f * s, 0.0f), juce::jmax (ch - 4.0f * s, 0.0f));
            g.setColour (juce::Colour (matrixDragPreviewValid ? 0xf0f6f1e2u : 0xf0d86a3au));
            g.drawRoundedRectangle (target, 2.0f * s, 1.5f * s);
        }
    }

    // The box-selection marquee, over everything else.
    if (moving && boxSelecting)
    {
        // The box may be drawn in any direction, and both end cells belong to it. From column 3
        // back to column 1, c0 = 1 and c1 = 3, so the marquee is 3 columns wide: 118 at cw = 40
        // and s = 1.
        const int c0 = juce::jmin (boxStartCell.x, boxEndCell.x), c1 = juce::jmax (boxStartCell.x, boxEndCell.x);
        const int r0 = juce::jmin (boxStartCell.y, boxEndCell.y), r1 = juce::jmax (boxStartCell.y, boxEndCell.y);
        const juce::Rectangle<float> marquee (grid.x + (float) c0 * cw + s, grid.y + (float) r0 * ch + s,
                                              juce::jmax ((float) (c1 - c0 + 1) * cw - 2.0f * s, 0.0f),
                                              juce::jmax ((float) (r1 - r0 + 1) * ch - 2.0f * s, 0.0f));
        g.setColour (juce::Colour (0x1aa83902u));
        g.fillRect (marquee);
        g.setColour (juce::Colour (0xc7f6f1e2u));
        g.drawRect (marquee, juce::jmax (s, 0.8f));
    }
}
} // namespace zorvi::ui
