#pragma once
#include <JuceHeader.h>
#include "engine/PluginProcessor.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

// What keeps the main window's paint inside the UI tick at 200 %: matrix cells and their waveform
// rings rasterised once and blended from images, and drop shadows blurred within their own area.
// Message thread only: both belong to the editor's paint.
namespace zorvi::ui
{
// A drop shadow of a path, as juce::DropShadow::drawForPath draws it. Under a scaling transform
// (every UI scale but 100 %) JUCE composes the blurred mask through the whole clip region, which
// for a full paint is the whole window; the clip is first narrowed to the shadow's own reach. At
// 200 % the mask is enlarged to the window's pixels once, to the values JUCE's resampling gives,
// rather than resampled at every pixel as it is composed.
void drawDropShadowForPath (juce::Graphics&, const juce::DropShadow&, const juce::Path&);

// The same drop shadow with its whole mask whatever the clip: the stock shadow crops its mask to
// the clip grown by the radius and one while its blur reaches twice the radius, so a clip that
// cuts across the shadow leaves the pixels just inside the cut a unit or so off what a paint of
// the whole shadow gives there. For a shadow whose part may be repainted alone (a child drawn over
// by the window's own repaints), so that the part matches the whole.
void drawWholeDropShadowForPath (juce::Graphics&, const juce::DropShadow&, const juce::Path&);

// A drop shadow of a shape given as its coverage: a single-channel mask in the context's units
// (not yet blurred), its top-left at `origin`, over the area the shadow's mask takes (the shape's
// bounds grown by the radius and one). The mask is blurred in place as drawDropShadowForPath blurs
// the path's, and filled with the colour as it fills it.
void drawDropShadowOfMask (juce::Graphics&, juce::Image& mask, juce::Point<int> origin, int radius, juce::Colour);

// Graphics::drawRoundedRectangle to the same pixels, the stroked outline kept between paints for
// the same rectangle, corner, line thickness and pixel scale (a rounded frame repainted with what
// moves over or under it is then filled, not stroked again). Message thread only.
void drawRoundedRectangleKept (juce::Graphics&, juce::Rectangle<float> area, float cornerSize, float lineThickness);

// Graphics::fillRoundedRectangle to the same pixels, its shape's fill kept between paints for the
// same rectangle, corner and transform, and the clip within its reach (the rows of a plate's corners
// repainted under a band that moves). Message thread only.
void fillRoundedRectangleKept (juce::Graphics&, juce::Rectangle<float> area, float cornerSize);

// Graphics::drawLine to the same pixels, the line's fill kept between paints for the same line,
// thickness and transform, and the clip within its reach (a centre line under the band of the live
// traces, repainted many times a second). Message thread only.
void drawLineKept (juce::Graphics&, juce::Line<float> line, float lineThickness);

// Graphics::strokePath with a plain stroke of a thickness (mitred joints, butt ends, no
// transform) to the same pixels, the stroked outline kept between paints for the same path,
// thickness and pixel scale. Message thread only.
void strokePathKept (juce::Graphics&, const juce::Path&, float lineThickness);

// A drop shadow drawn as drawDropShadowForPath draws it, its blurred mask kept while the path, the
// radius, the offset and the part of the mask the clip leaves stay the same: a shape whose glow
// pulses through a few radii (LISTEN's bars: eight) then costs only the mask's composition on each
// paint (at 200 %, with the mask kept enlarged too). The colour is applied when drawn, so it may
// change freely. One mask per radius.
class KeptDropShadow
{
public:
    void draw (juce::Graphics&, const juce::DropShadow&, const juce::Path&);

    // Masks made since the start (for tests): a mask drawn again from what is kept adds none.
    int masksMade() const noexcept { return made; }
    // Masks enlarged for 200 % since the start (for tests): drawing a kept one again adds none.
    int masksEnlarged() const noexcept { return enlargedCount; }

private:
    struct Entry
    {
        juce::Path path;
        juce::Point<int> offset;
        juce::Rectangle<int> area;
        juce::Image mask;
        juce::Image enlarged; // at twice the size, once drawn at 200 %
    };
    std::map<int, Entry> entries;
    int made = 0, enlargedCount = 0;
};

// An image a matrix cell is being composed in, its top-left pixel at a physical position of the
// window (the clip of its Graphics is the image's whole area). Kept rings are blended straight
// into its pixels, with the renderer's own blend and rounding, and the transparent pixels of a
// ring's images (most of its stroke's, the hole and the corners of its fill) are passed over: the
// renderer would blend every pixel of both images' whole areas.
struct CellCanvas
{
    juce::Image image;
    juce::Point<int> origin;
};

// A stretch of one row of an image, from its first coloured pixel to the one after its last.
struct ColouredRun
{
    int y = 0, start = 0, end = 0;
};
// The stretches of an ARGB image's rows that hold any colour, top to bottom and left to right:
// what a blend of the image has to visit (a transparent pixel keeps the one below as it is).
std::vector<ColouredRun> findColouredRuns (const juce::Image&);

// Blends an image made at the canvas's pixel scale into the canvas at an opacity, its top-left
// pixel at a physical position: to the values Graphics::setOpacity and drawImageTransformed give
// for a whole-pixel placement. With the image's coloured runs (findColouredRuns), only they are
// visited; the pixels are the same.
void blendIntoCanvas (const CellCanvas&, const juce::Image& source, juce::Point<int> sourceOrigin, float opacity,
                      const std::vector<ColouredRun>* runs = nullptr);

// Blends an image made at the context's pixel scale, its top-left pixel at a physical position,
// straight into the software renderer's target: the pixels drawImageTransformed gives for that
// whole-pixel placement, a whole row at a time (the renderer blends them one by one, which is most
// of a 200 % window's paint). An RGB image is opaque and copied. False, drawing nothing, where it
// cannot (another renderer, a clip that is not a list of rectangles, another pixel format, a
// placement the renderer would resample, an opacity that is not full): draw through the renderer.
bool blendStraightAtPixels (juce::Graphics&, const juce::Image&, juce::Point<int> origin, float pixelScale);

// Fills a rectangle (the context's units) with an opaque colour straight into the software
// renderer's target, as fillRect does where the rectangle's edges fall on whole pixels. False,
// drawing nothing, where it cannot (a colour that is not opaque, edges between pixels, as above).
bool fillOpaqueStraight (juce::Graphics&, juce::Rectangle<float> area, juce::Colour);

// fillMaskStraight where each row of the mask holds colour only in its columns [first, end) of
// `spans` (one entry per row): the rest of each row is passed over. The same pixels.
bool fillMaskSpansStraight (juce::Graphics&, const juce::Image& mask, juce::Point<int> position, const std::vector<std::pair<int, int>>& spans);

// Fills a rectangle (the context's units) with a colour, opaque or not, straight into the software
// renderer's target, as fillRect does where the rectangle's edges fall on whole pixels: the colour
// blended over every pixel inside, a row at a time. False, drawing nothing, where it cannot (edges
// between pixels, a target that is not ARGB, as blendStraightAtPixels).
bool fillRectBlendedStraight (juce::Graphics&, juce::Rectangle<float> area, juce::Colour);

// Whether every pixel of the software renderer's target that an area (the context's units) touches
// within the clip is opaque black: there a fill of black at any opacity, antialiased edges too,
// leaves every pixel as it is (the renderer's blend of black over opaque black gives opaque black),
// and need not be drawn. False where it cannot tell (another renderer, a rotation, a clip that is
// not a list of rectangles): draw then.
bool showsOnlyOpaqueBlack (juce::Graphics&, juce::Rectangle<float> area);

// Fills a single-channel mask (a shadow's) with the current colour straight into the software
// renderer's target, its top-left pixel at a position in the context's units: the pixels
// Graphics::drawImageAt (mask, x, y, true) gives where that places the mask on whole pixels (the
// renderer takes the mask as the clip's coverage and fills the clip, pixel by pixel). False,
// drawing nothing, where it cannot (another renderer or fill, a clip that is not a list of
// rectangles or has two of them in one row of the mask, a placement the renderer would resample).
bool fillMaskStraight (juce::Graphics&, const juce::Image& mask, juce::Point<int> position);

// The mini waveform rings of the matrix cells, each kept as two images (its fill and its stroke)
// at the physical resolution of the context it was drawn into. A paint then blends two small
// images per ring instead of filling and stroking a closed path of up to 1024 points; at full
// opacity the pixels are the ones the path would give, since the blend is the same over.
//
// An entry holds everything its pixels depend on: the cell rectangle, the waveform itself, the
// point count, the two colours with the stroke thickness and the physical pixel scale. Any change
// of them rebuilds it, so a new take, another slot colour, a new matrix size or another UI scale
// can never show a stale ring. The cache keeps the rings of about two slots: at the end of a pass
// (beginPass to endPass) the rings that were least recently drawn or touched leave it, so a slot
// change back and forth finds both slots' rings, while a third slot pushes the oldest out.
class WaveformRingCache
{
public:
    using Waveform = ZorviQuendalAudioProcessor::MatrixCellWaveform;

    struct Look
    {
        juce::Colour fill, stroke; // alphas as at full opacity
        float strokeThickness = 1.0f;
        bool operator== (const Look& other) const noexcept
        {
            return fill == other.fill && stroke == other.stroke && strokeThickness == other.strokeThickness;
        }
    };

    void beginPass() noexcept;
    void endPass();

    // Draws a kept ring at the opacity and returns true; also true, drawing nothing, when the cell
    // lies outside the clip (a kept ring then stays). False when no image matches: build the path
    // and call drawAndKeep.
    // With a canvas, the Graphics draws into it and the ring is blended into its pixels.
    bool drawKept (juce::Graphics&, juce::Rectangle<float> cell, const Waveform&, int pointCount, const Look&, float opacity,
                   const CellCanvas* canvas = nullptr);

    // Rasterises the ring (a closed path in the same logical units as the cell) with the look,
    // keeps its images and draws them at the opacity.
    void drawAndKeep (juce::Graphics&, juce::Rectangle<float> cell, const Waveform&, int pointCount, const Look&, float opacity,
                      const juce::Path& ring, const CellCanvas* canvas = nullptr);

    // Whether a ring is kept as a paint at this physical pixel scale would find it.
    bool holds (juce::Rectangle<float> cell, const Waveform&, int pointCount, const Look&, float pixelScale) const;

    // Rasterises and keeps the ring for paints at this physical pixel scale, drawing nothing: the
    // rings a paint is about to need are made ahead of it.
    void keep (juce::Rectangle<float> cell, const Waveform&, int pointCount, const Look&, float pixelScale, const juce::Path& ring);

    // Marks a kept ring as still shown (its cell came from the cell cache's image, so the ring was
    // not drawn), so that it is not the one to leave.
    void touch (juce::Rectangle<float> cell, juce::Colour fill) noexcept;

    size_t size() const noexcept { return entries.size(); }
    void clear() { entries.clear(); }
    // Rings rasterised so far (drawn or made ahead).
    int rasterisedCount() const noexcept { return rasterised; }

private:
    struct Entry
    {
        juce::Rectangle<float> cell;
        Waveform waveform;
        int pointCount = 0;
        Look look;
        float pixelScale = 1.0f;
        juce::Point<int> origin; // physical position of the images' top-left pixel
        juce::Image fill, stroke;
        std::vector<ColouredRun> fillRuns, strokeRuns; // most of a ring's box is transparent
        std::uint64_t lastPass = 0;
    };
    // Where a ring sits: the cell's position and its fill colour (the slot's, so the two rings of a
    // cross-fade keep apart).
    using Key = std::tuple<int, int, juce::uint32>;
    static Key keyOf (juce::Rectangle<float> cell, juce::Colour fill) noexcept;
    static Key keyOf (juce::Rectangle<float> cell, const Look&) noexcept;
    static bool matches (const Entry&, juce::Rectangle<float> cell, const Waveform&, int pointCount, const Look&, float pixelScale) noexcept;
    Entry& rasterise (juce::Rectangle<float> cell, const Waveform&, int pointCount, const Look&, float pixelScale, const juce::Path& ring);
    static void blend (juce::Graphics&, const Entry&, float opacity, const CellCanvas*);

    std::map<Key, Entry> entries;
    std::uint64_t pass = 0;
    int rasterised = 0;
};

//==================================================================================================
// Small pictures of the window (the slot cards) kept as images at the context's physical
// resolution, each under a key and a digest of everything it draws (a ShownState digest). While the
// digest stays, the picture is blended from its image, straight into the window's pixels where the
// renderer allows; as the matrix cells are, a picture seen for the first time is drawn directly and
// its image made when the next paint brings the same digest, so a picture that changes on every
// paint never pays for one. The context draws at whole pixels of its scale, as the editor's views do.
class KeptPictures
{
public:
    using Painter = std::function<void (juce::Graphics&)>;

    // Draws the picture under the key through paint, or from its kept image: `area` (the context's
    // units) holds everything paint draws. True when the pixels came from the kept image.
    bool draw (juce::Graphics&, int key, std::uint64_t digest, juce::Rectangle<float> area, const Painter& paint);
    void clear() { entries.clear(); }

    // Images made since the start (for tests): a picture drawn again from its image adds none.
    int imagesMade() const noexcept { return made; }
    // Off, every picture is drawn through its painter, as tests compare.
    bool enabled = true;

private:
    struct Entry
    {
        std::uint64_t digest = 0;
        float pixelScale = 0.0f;
        juce::Rectangle<float> area;
        juce::Point<int> origin;
        juce::Image image;
    };
    std::map<int, Entry> entries;
    int made = 0;
};

//==================================================================================================
// Everything one cell of the matrix view draws, worked out by the cell pass from the editor's and
// the processor's state. Drawing a cell reads nothing else (the rings' point count follows the
// matrix size held here), so two equal looks give the same pixels.
struct MatrixCellLook
{
    using Waveform = ZorviQuendalAudioProcessor::MatrixCellWaveform;

    struct Ring
    {
        const Waveform* waveform = nullptr; // none when null; points into the paint's snapshot
        juce::Colour colour;
        float opacity = 0.0f;
    };
    struct Label
    {
        juce::String text; // empty: not drawn
        juce::Colour colour;
    };

    juce::Rectangle<float> cell;
    int cellIndex = -1; // row x 12 + column: where the cell cache keeps its label texts
    int columns = 1, rows = 1;
    juce::Colour background, border;
    std::array<Ring, 2> rings;       // the previous slot's, then the shown slot's
    bool filled = false;             // the flash and the labels belong to filled cells only
    float flash = 0.0f, activity = 1.0f;
    juce::Colour flashHighlight;
    juce::Rectangle<int> textBox;
    Label previousLabel, shownLabel;
    bool morph = false;              // the shown label rises over the Dynamics preview line
    Label previewLabel;
    float previewAmount = 0.0f, morphGap = 3.0f;
    bool punchCorner = false;
};

// The matrix cells kept as images at the context's physical resolution, one per cell index. A cell
// is blended from its image while its look stays the same; a look seen for the first time is
// drawn directly and kept, and its image is made when the next paint brings the same look again,
// so cells that change on every paint (the wave of a slot cross-fade, a Dynamics preview fading
// in) never pay for an image. A look that holds still keeps a copy of the pixels its first paint
// composed, and that copy becomes its image, so no cell is drawn twice for it. A pass draws at
// most imagesPerPass other images, so the paint after a change of every cell (a new window, scale
// or matrix size) costs little more than a direct one.
// A flashing cell is always drawn directly: its glow reaches over the neighbouring cells, which
// are drawn after it. Any other cell not blended from its image is composed in one image kept for
// the purpose (its rings blended into its pixels, see CellCanvas) and blended from there, as a kept
// image is: the pixels a kept image of the same look gives.
// The cells' level texts are kept laid out (see drawLabel), for the cells drawn on every paint.
class MatrixCellCache
{
public:
    static constexpr int imagesPerPass = 48;
    // Draws a cell: into the Graphics, and with a canvas, into the canvas that Graphics paints.
    using CellPainter = std::function<void (juce::Graphics&, const CellCanvas*)>;

    // Starts a paint of the matrix (the image budget).
    void beginPass() noexcept { imagesLeft = imagesPerPass; }

    // Makes, away from any paint, the images of up to `budget` cells whose look a paint drew without
    // one and that holds still (no cross-fade, flash or Dynamics morph in it): the images the next
    // paint of the same looks would make (from what that paint composed, where it was kept). The
    // first whole paint after a new window, scale or matrix size was shown (a press anywhere) then
    // blends them instead of drawing every cell. Returns how many were made; cheap when there is
    // none to make.
    using LookPainter = std::function<void (juce::Graphics&, const MatrixCellLook&, const CellCanvas*)>;
    int keepAhead (int budget, const LookPainter& drawLook);
    // Draws the cell at the index (row x 12 + column) through drawCell, which paints the look into
    // the Graphics it is given. True when the pixels came from the kept image (drawCell not run).
    bool draw (juce::Graphics&, int cellIndex, const MatrixCellLook&, const CellPainter& drawCell);
    void clear();

    // Draws a level text of a cell (which: 0 the previous slot's, 1 the shown slot's) in the
    // current colour, fitted into the box on one line at a horizontal scale of at least 0.64, as
    // Graphics::drawFittedText draws it, from a layout kept while the text, the box and the font
    // stay the same (the framework's own cache of layouts is searched by comparing texts, which
    // cost more than the drawing on a paint of a cross-fade).
    void drawLabel (juce::Graphics&, int cellIndex, int which, const juce::String& text, juce::Rectangle<int> box, const juce::Font&);
    // Label layouts made since the start (for tests): drawing a kept one again adds none.
    int labelLayoutsMade() const noexcept { return layoutsMade; }

    // Draws a cell's border in a colour, as Graphics::drawRect (cell, 1) draws it: through the
    // renderer's own fill, from the edge table it would build for the border (the four sides under
    // the context's transform, cut to its clip), kept while the cell, the transform and the clip
    // stay the same. A fading cell is composed anew on every paint, always in the same place of the
    // canvas, and building that table costs more than filling it.
    void drawBorder (juce::Graphics&, int cellIndex, juce::Rectangle<float> cell, juce::Colour);
    // Border tables built since the start (for tests): drawing a kept one again adds none.
    int borderTablesMade() const noexcept { return bordersMade; }
    // Cells composed in the canvas since the start (for tests).
    int canvasCellCount() const noexcept { return canvasCells; }
    // Cell images drawn since the start (for tests): one made from what a paint composed adds none.
    int imagesDrawnCount() const noexcept { return imagesDrawn; }

    // Whether the cells not blended from a kept image are composed in the canvas (and kept images
    // get their rings blended into their pixels): off, they and their rings are drawn by the
    // renderer straight into the window, as tests compare.
    bool composeInCanvas = true;
    // Cells with an image (for tests).
    int countImages() const noexcept;

private:
    struct Entry
    {
        bool seen = false;
        MatrixCellLook look;                        // the ring pointers are not kept: see waveforms
        std::array<MatrixCellLook::Waveform, 2> waveforms;
        float pixelScale = 1.0f;
        juce::Point<int> origin;
        juce::Image image;
        // A still look as the paint that first saw it composed it in the canvas: the pixels its
        // image would have, which become its image when the look is drawn again or a tick keeps
        // it ahead, without drawing the cell again.
        juce::Point<int> composedOrigin;
        juce::Image composed;
    };
    static bool sameLook (const Entry&, const MatrixCellLook&, float pixelScale);
    static void keep (Entry&, const MatrixCellLook&, float pixelScale);
    // Whether a look holds still from one paint to the next (no cross-fade, flash or Dynamics
    // morph in it): the looks whose images are made ahead.
    static bool holdsStill (const MatrixCellLook&) noexcept;
    // Draws the entry's look into a new image of its own, as a paint keeps it (from what the paint
    // that first saw it composed, where that is kept).
    void makeImage (Entry&, const CellPainter& drawCell);

    struct Label
    {
        juce::String text;
        juce::Rectangle<int> box;
        juce::Font font;
        juce::GlyphArrangement glyphs;
    };
    // Composes the cell in the canvas image (grown as needed, never shrunk) and blends it; with an
    // entry, keeps a copy of what it composed as the entry's composed pixels.
    void drawThroughCanvas (juce::Graphics&, const MatrixCellLook&, float pixelScale, const CellPainter&, Entry* keepIn = nullptr);

    struct Border
    {
        juce::Rectangle<float> cell;
        juce::AffineTransform transform;
        bool onlyTranslated = true;
        juce::RectangleList<int> clip;
        std::optional<juce::EdgeTable> table; // none: not built, or nothing of it lies in the clip
        bool built = false;
    };

    std::vector<Entry> entries;
    std::vector<Label> labels; // two per cell index
    std::vector<Border> borders; // one per cell index
    juce::Image canvas;
    int imagesLeft = imagesPerPass;
    bool imagesWanted = false; // a paint drew a cell that has no image
    int layoutsMade = 0, canvasCells = 0, bordersMade = 0, imagesDrawn = 0;
};
} // namespace zorvi::ui
