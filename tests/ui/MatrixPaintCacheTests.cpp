// The views the main window keeps as images: the matrix cells and their waveform rings, and the
// slot cards. A kept view shows the pixels a fresh paint shows, and every change of what it draws
// (a new take, a trim, the slot's gain or state, a flash, the matrix size, the UI scale) reaches the
// screen on the next paint.

#include "MainWindowHarness.h"
#include "ui/editor/ListenFacePicture.h"

#include <functional>
#include <optional>

using namespace zorvi::ui::testing;

namespace
{
// Pixels whose colour differs by more than 2 % in any channel (5 of 255 levels).
int countDifferentPixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
        return a.getWidth() * a.getHeight() + 1;
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
    {
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = da.getPixelColour (x, y), q = db.getPixelColour (x, y);
            const int worst = juce::jmax (std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                          std::abs (p.getBlue() - q.getBlue()));
            count += worst > 5 ? 1 : 0;
        }
    }
    return count;
}

// Pixels of an area (in the images' pixels) that differ at all.
int countDifferentPixelsIn (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return count;
}

// Paints until every unchanged cell comes from its kept image (the first paint draws, the second
// keeps the image, the third blends it).
juce::Image renderWarm (MainWindowHarness& window)
{
    window.render();
    window.render();
    return window.render();
}

// What the window shows with nothing kept: the cells drawn directly.
juce::Image renderFresh (MainWindowHarness& window)
{
    window.editor().matrixCellCache.clear();
    window.editor().waveformRingCache.clear();
    return window.render();
}

// What the window shows with nothing kept and nothing composed: every cell drawn by the renderer
// straight into the window.
juce::Image renderByTheRendererAlone (MainWindowHarness& window)
{
    auto& cells = window.editor().matrixCellCache;
    cells.composeInCanvas = false;
    const auto direct = renderFresh (window);
    cells.composeInCanvas = true;
    return direct;
}

// A recorded 5 x 5 matrix on slot 1 (slot 2 with an input but no audio), painted until kept.
void prepare (MainWindowHarness& window)
{
    window.learnFloors();
    window.processor().setCaptureSlotInput (1, 1, false);
    window.fill (5, 5, 25, false);
    renderWarm (window);
}

Processor::CapturedSample& sampleInCell (Processor& processor, int column, int row)
{
    const int index = processor.matrixTable[(size_t) (row * 12 + column)].sampleIndex;
    return processor.samples[(size_t) index];
}
} // namespace

// Catches a kept cell or ring that is blended off its pixel grid, at the wrong size or with the
// wrong opacity: the kept picture must be the one a direct paint gives, at every UI scale.
TEST (MatrixPaintCache, KeptCellsShowWhatADirectPaintShows)
{
    for (int preset : { 0, 1, 2 })
    {
        MainWindowHarness window (true, preset);
        prepare (window);
        const auto kept = window.render();
        EXPECT_EQ (window.editor().matrixCellCache.countImages(), 25) << "preset " << preset;
        EXPECT_EQ (countDifferentPixels (kept, renderFresh (window)), 0) << "preset " << preset;

        // A slot that is off draws its cells and rings at a fifth of their opacity.
        window.processor().toggleCaptureSlotEnabled (0);
        ASSERT_FALSE (window.processor().getCaptureSlotInfo (0).active);
        const auto faint = renderWarm (window);
        EXPECT_EQ (countDifferentPixels (faint, renderFresh (window)), 0) << "preset " << preset;
    }
}

// Catches a stale cell: after each change, the next paint of a window whose cells were all kept
// must show what a window with nothing kept shows, and the cell the change is about (where there is
// one) must show other pixels than before: a change the paint never showed would pass otherwise.
TEST (MatrixPaintCache, EveryChangeOfACellReachesTheNextPaint)
{
    struct Change
    {
        const char* name;
        std::function<void (MainWindowHarness&)> apply;
        std::optional<juce::Point<int>> probed = juce::Point<int> (2, 1); // column, row; none: the layout moves
    };
    const std::vector<Change> changes {
        { "a new take in a cell (level and ring)",
          [] (MainWindowHarness& w) {
              const std::lock_guard<std::mutex> lock (w.processor().samplesMutex);
              sampleInCell (w.processor(), 2, 1) = makeTestSample (0.95f, 99);
          } },
        { "a trimmed take (same level, shorter ring)",
          [] (MainWindowHarness& w) {
              const std::lock_guard<std::mutex> lock (w.processor().samplesMutex);
              auto& overviews = sampleInCell (w.processor(), 2, 1).slotWaveforms.writable();
              for (size_t i = 200; i < overviews.slotWaveformMinimum[0].size(); ++i)
                  overviews.slotWaveformMinimum[0][i] = overviews.slotWaveformMaximum[0][i] = 0.0f;
          } },
        { "the slot's output gain (colours and darkness)", [] (MainWindowHarness& w) { w.processor().captureSlots[0].outputGainDb = -30.0f; } },
        { "the slot switched off", [] (MainWindowHarness& w) { w.processor().toggleCaptureSlotEnabled (0); } },
        { "a cell auditioned (the flash)", [] (MainWindowHarness& w) { w.editor().cellFlash[1 * 12 + 2] = 0.9f; } },
        { "a cell selected", [] (MainWindowHarness& w) { w.editor().selectAndPreviewMatrixCell (3, 3, true); }, juce::Point<int> (3, 3) },
        { "another slot shown", [] (MainWindowHarness& w) {
              auto& e = w.editor();
              e.previousSelectedSlot = e.selectedSlot = 1;
              e.slotCrossfade = 1.0f;
          } },
        { "the middle of a slot change",
          [] (MainWindowHarness& w) {
              auto& e = w.editor();
              e.selectedSlot = 1;
              e.previousSelectedSlot = 0;
              e.slotCrossfade = 0.5f;
              e.slotCrossfadeStartMs = e.clock.nowMs() - 215.0;
          } },
        { "another matrix size (every cell moves)",
          [] (MainWindowHarness& w) {
              w.processor().setMatrixDimensions (4, 6);
              w.editor().resized();
          },
          std::nullopt },
        { "another UI scale (the window is resized)", [] (MainWindowHarness& w) { w.editor().applyUiScalePreset (Editor::uiScale100, false); },
          std::nullopt },
    };

    for (const auto& change : changes)
    {
        MainWindowHarness window (true, 2);
        prepare (window);
        ASSERT_EQ (window.editor().matrixCellCache.countImages(), 25) << change.name;
        const auto before = window.render();
        change.apply (window);
        const auto next = window.render();
        const auto later = window.render();
        const auto fresh = renderFresh (window);
        EXPECT_EQ (countDifferentPixels (next, fresh), 0) << change.name;
        EXPECT_EQ (countDifferentPixels (later, fresh), 0) << change.name << " (kept again)";
        if (change.probed.has_value())
        {
            auto& e = window.editor();
            const auto cell = (e.getCellBounds (e.matrixArea, change.probed->x, change.probed->y) * e.getUiScaleFactor()).getSmallestIntegerContainer();
            EXPECT_GT (countDifferentPixels (next.getClippedImage (cell), before.getClippedImage (cell)), 0) << change.name << ": the cell shows nothing new";
        }
    }
}

// Catches the ring cache growing without bound: going through every slot keeps only two slots'
// rings.
TEST (MatrixPaintCache, RingsOfAboutTwoSlotsAreKept)
{
    MainWindowHarness window (true, 0);
    window.learnFloors();
    window.fill (12, 12, 144, false);
    auto& e = window.editor();
    {
        // Audio for every slot, each in its own colour.
        const std::lock_guard<std::mutex> lock (window.processor().samplesMutex);
        for (auto& sample : window.processor().samples)
            for (int slot = 1; slot < Processor::numCaptureSlots; ++slot)
            {
                sample.slotChannelCounts[(size_t) slot] = 1;
                auto& overviews = sample.slotWaveforms.writable();
                overviews.slotWaveformMinimum[(size_t) slot] = overviews.slotWaveformMinimum[0];
                overviews.slotWaveformMaximum[(size_t) slot] = overviews.slotWaveformMaximum[0];
            }
    }
    for (int slot = 0; slot < Processor::numCaptureSlots; ++slot)
    {
        e.previousSelectedSlot = e.selectedSlot = slot;
        e.slotCrossfade = 1.0f;
        window.render();
        EXPECT_LE (e.waveformRingCache.size(), (size_t) (2 * Processor::matrixCellCount)) << "slot " << slot;
    }
    EXPECT_GT (e.waveformRingCache.size(), (size_t) Processor::matrixCellCount);
}

// Catches a window whose first paint still rasterises the matrix's rings (the costliest part of
// that paint), or rings made ahead of it that differ from the ones the paint would draw: at every
// UI scale the rings are made with the layout, the first paint makes none, and its picture is
// pixel for pixel the one a paint that draws every ring itself gives; a probe on one ring shows it
// is there.
TEST (MatrixPaintCache, RingsMadeWithTheLayoutAreTheOnesThePaintDraws)
{
    for (int preset : { 0, 1, 2 })
    {
        SCOPED_TRACE ("preset " + juce::String (preset));
        MainWindowHarness window (true, preset);
        window.learnFloors();
        window.fill (5, 5, 25, false);
        auto& e = window.editor();
        EXPECT_EQ (e.waveformRingCache.size(), 25u) << "rings kept before the first paint";
        const int made = e.waveformRingCache.rasterisedCount();
        const auto first = window.render();
        EXPECT_EQ (e.waveformRingCache.rasterisedCount(), made) << "the first paint rasterised rings";

        const auto fresh = renderFresh (window);
        ASSERT_EQ (first.getBounds(), fresh.getBounds());
        int different = 0;
        for (int y = 0; y < first.getHeight(); ++y)
            for (int x = 0; x < first.getWidth(); ++x)
                different += first.getPixelAt (x, y) != fresh.getPixelAt (x, y) ? 1 : 0;
        EXPECT_EQ (different, 0) << "pixels unlike a paint that draws its rings";

        // The ring of cell (2, 2) crosses the vertical through its centre a third of its side above
        // the centre; the cell's corner, outside the ring, shows the cell's background.
        const auto cell = e.getCellBounds (e.matrixArea, 2, 2);
        const float side = juce::jmin (cell.getWidth(), cell.getHeight()) - 2.0f;
        const auto centre = cell.getCentre();
        const auto onRing = window.pixelAt (first, centre - juce::Point<float> (0.0f, 0.33f * side));
        EXPECT_NE (onRing, window.pixelAt (first, cell.getBottomLeft() + juce::Point<float> (4.0f, -4.0f))) << "no ring where one is drawn";
        EXPECT_EQ (onRing, window.pixelAt (fresh, centre - juce::Point<float> (0.0f, 0.33f * side)));
    }
}

// Catches a slot change whose cross-fade paint still rasterises the new slot's rings (the costliest
// part of the first paint after the change), or rings made ahead of it that differ from the ones
// the paint would draw: at 100 % and 200 % the newly chosen slot's rings are made when it is
// chosen, the cross-fade's paint makes none, and its picture is pixel for pixel the one a paint
// that draws every ring itself gives at the same moment of the cross-fade.
TEST (MatrixPaintCache, ANewSlotsRingsAreMadeBeforeTheCrossFadeIsPainted)
{
    // Moments of the cross-fade in ticks after the change: its start, while old and new rings
    // blend, and its end.
    for (int preset : { 0, 2 })
    {
        for (const int ticks : { 0, 30, 120 })
        {
            SCOPED_TRACE ("preset " + juce::String (preset) + ", " + juce::String (ticks) + " ticks into the cross-fade");
            MainWindowHarness window (true, preset);
            window.learnFloors();
            window.processor().setCaptureSlotInput (1, 1, false);
            window.fill (5, 5, 25, false);
            // Slot 1 holds audio of its own in every take, with a waveform unlike slot 0's.
            window.giveSlotItsOwnWaveforms (1, 0.5f, false);
            window.uiTick();
            auto& e = window.editor();
            renderWarm (window);
            ASSERT_EQ (e.selectedSlot, 0);
            ASSERT_EQ (e.waveformRingCache.size(), 25u);

            e.selectCaptureSlot (1, false);
            ASSERT_EQ (e.selectedSlot, 1);
            EXPECT_EQ (e.waveformRingCache.size(), 50u) << "both slots' rings kept before the cross-fade's first paint";
            const int made = e.waveformRingCache.rasterisedCount();
            window.tick (ticks);
            const auto shown = window.render();
            EXPECT_EQ (e.waveformRingCache.rasterisedCount(), made) << "the cross-fade's paint rasterised rings";

            const auto fresh = renderFresh (window);
            EXPECT_GT (e.waveformRingCache.rasterisedCount(), made) << "the fresh paint draws rings of its own";
            EXPECT_EQ (countDifferentPixels (shown, fresh), 0) << "pixels unlike a paint that draws its rings";
        }
    }
}

namespace
{
// A window showing a recorded 5 x 5 matrix whose slot 1 holds audio of its own (a waveform unlike
// slot 0's), slot 0 shown and kept.
void prepareTwoSlots (MainWindowHarness& window)
{
    window.learnFloors();
    window.processor().setCaptureSlotInput (1, 1, false);
    window.fill (5, 5, 25, false);
    window.giveSlotItsOwnWaveforms (1, 0.4f, true);
    window.uiTick();
    renderWarm (window);
}

// ARGB pixels from a fixed seed, premultiplied as the renderer keeps them; about a third of them
// wholly transparent, as most of a ring's images are.
juce::Image makeNoiseImage (int width, int height, int seed)
{
    juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    juce::Random random (seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (random.nextInt (3) != 0)
                image.setPixelAt (x, y, juce::Colour ((juce::uint8) random.nextInt (256), (juce::uint8) random.nextInt (256),
                                                      (juce::uint8) random.nextInt (256), (juce::uint8) random.nextInt (256)));
    return image;
}
} // namespace

// Catches a canvas blend whose rounding, opacity or placement differs from the renderer's: over
// a table of opacities (none, faint, the renderer's two blends either side of 253, full) and
// placements (inside, across each edge), blending a ring's image into a canvas gives, bit for bit,
// the pixels that Graphics::setOpacity and drawImageAt give in that canvas.
TEST (MatrixPaintCache, ACanvasBlendGivesTheRenderersPixels)
{
    const auto source = makeNoiseImage (23, 17, 7);
    for (const float opacity : { 0.0f, 0.001f, 0.1f, 0.42f, 0.5f, 0.98f, 0.99f, 0.995f, 1.0f })
    {
        for (const auto offset : { juce::Point<int> (5, 6), juce::Point<int> (-7, -4), juce::Point<int> (30, 25), juce::Point<int> (-3, 28) })
        {
            SCOPED_TRACE ("opacity " + juce::String (opacity) + " at " + offset.toString());
            const auto below = makeNoiseImage (40, 36, 11);
            auto expected = below.createCopy();
            {
                juce::Graphics g (expected);
                g.setOpacity (opacity);
                g.drawImageAt (source, offset.x, offset.y);
            }
            // The canvas sits at a physical position of its own; the source is placed relative to it.
            // Blended over every pixel, and only over the image's coloured runs, as kept rings are.
            const auto runs = zorvi::ui::findColouredRuns (source);
            for (const auto* runsGiven : { (const std::vector<zorvi::ui::ColouredRun>*) nullptr, &runs })
            {
                const zorvi::ui::CellCanvas canvas { below.createCopy(), { 100, 200 } };
                zorvi::ui::blendIntoCanvas (canvas, source, canvas.origin + offset, opacity, runsGiven);
                // The stored (premultiplied) values, compared as they are.
                const juce::Image::BitmapData made (canvas.image, juce::Image::BitmapData::readOnly),
                    wanted (expected, juce::Image::BitmapData::readOnly);
                int different = 0;
                for (int y = 0; y < below.getHeight(); ++y)
                    for (int x = 0; x < below.getWidth(); ++x)
                        different += *reinterpret_cast<const juce::uint32*> (made.getPixelPointer (x, y))
                                             != *reinterpret_cast<const juce::uint32*> (wanted.getPixelPointer (x, y))
                                         ? 1
                                         : 0;
                EXPECT_EQ (different, 0) << (runsGiven != nullptr ? "over the coloured runs" : "over every pixel");
            }
        }
    }
}

namespace
{
// An image of raw stored values: most pixels premultiplied as the renderer makes them, some with a
// component above their alpha (which the blend clamps), some transparent; stretches of eight wholly
// opaque or wholly transparent pixels among them, as a kept cell's interior and margin are.
juce::Image makeRawNoiseImage (int width, int height, int seed)
{
    juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    juce::Random random (seed);
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
    {
        int stretch = 0, stretchKind = 0;
        for (int x = 0; x < width; ++x)
        {
            auto* pixel = reinterpret_cast<juce::uint32*> (pixels.getPixelPointer (x, y));
            if (stretch == 0)
            {
                stretch = 8;
                stretchKind = random.nextInt (4); // 0: transparent, 1: opaque, else mixed
            }
            --stretch;
            const int kind = stretchKind == 0 ? 0 : (stretchKind == 1 ? 3 : random.nextInt (5));
            if (kind == 3 && stretchKind == 1)
                *pixel = 0xff000000u | (juce::uint32) random.nextInt (0x1000000);
            else if (kind == 0)
                *pixel = 0;
            else if (kind == 1)
                *pixel = (juce::uint32) random.nextInt(); // any stored value
            else
                *pixel = juce::Colour ((juce::uint8) random.nextInt (256), (juce::uint8) random.nextInt (256), (juce::uint8) random.nextInt (256),
                                       (juce::uint8) random.nextInt (256))
                             .getPixelARGB()
                             .getNativeARGB();
        }
    }
    return image;
}

int countDifferentStoredValues (const juce::Image& a, const juce::Image& b)
{
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
    int different = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            different += *reinterpret_cast<const juce::uint32*> (da.getPixelPointer (x, y)) != *reinterpret_cast<const juce::uint32*> (db.getPixelPointer (x, y))
                             ? 1
                             : 0;
    return different;
}
} // namespace

// Catches a kept cell blended straight into the window's pixels other than the renderer blends it:
// placed off by a pixel, past the clip (a rectangle, a list of them with a hole as the window's
// children make, one partly off the image), rounded or clamped otherwise, at 100 %, 150 % and
// 200 % under a component's offset; and a clip the blend cannot follow (a path's) or another
// format left to the renderer.
TEST (MatrixPaintCache, AStraightBlendGivesTheRenderersPixels)
{
    // An ARGB image of raw values, and an opaque RGB one (the window's background is such).
    const auto argb = makeRawNoiseImage (37, 29, 3);
    const auto rgb = argb.convertedToFormat (juce::Image::RGB);
    struct Clip
    {
        const char* name;
        bool straight;
        std::function<void (juce::Graphics&)> apply;
    };
    const std::vector<Clip> clips {
        { "the whole image", true, [] (juce::Graphics&) {} },
        { "a rectangle", true, [] (juce::Graphics& g) { g.reduceClipRegion (juce::Rectangle<int> (8, 6, 30, 20)); } },
        { "rectangles round a hole", true, [] (juce::Graphics& g) { g.excludeClipRegion (juce::Rectangle<int> (10, 9, 7, 5)); } },
        { "a rectangle partly off the image", true, [] (juce::Graphics& g) { g.reduceClipRegion (juce::Rectangle<int> (-20, 20, 60, 80)); } },
        { "nothing", true, [] (juce::Graphics& g) { g.reduceClipRegion (juce::Rectangle<int> (500, 500, 4, 4)); } },
        { "a path", false, [] (juce::Graphics& g) {
             juce::Path ellipse;
             ellipse.addEllipse (3.0f, 4.0f, 30.0f, 22.0f);
             g.reduceClipRegion (ellipse);
         } },
    };
    for (const auto* source : { &argb, &rgb })
    for (const float scale : { 1.0f, 1.5f, 2.0f })
    {
        for (const auto& clip : clips)
        {
            for (const auto origin : { juce::Point<int> (9, 7), juce::Point<int> (-11, -5), juce::Point<int> (70, 48), juce::Point<int> (0, 0) })
            {
                SCOPED_TRACE (juce::String (source == &rgb ? "RGB, " : "ARGB, ") + juce::String (scale) + " x, " + clip.name + ", at " + origin.toString());
                const auto below = makeRawNoiseImage (96, 72, 19);
                auto expected = below.createCopy(), made = below.createCopy();
                // At low resampling quality, as kept cells are drawn: the renderer then places an
                // image at 150 % on the nearest whole pixel rather than resampling it.
                const auto prepare = [&] (juce::Graphics& g) {
                    g.addTransform (juce::AffineTransform::scale (scale));
                    g.setOrigin (2, 3);
                    clip.apply (g);
                    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
                };
                {
                    juce::Graphics g (expected);
                    prepare (g);
                    g.setOpacity (1.0f);
                    g.drawImageTransformed (*source, juce::AffineTransform::translation ((float) origin.x, (float) origin.y).scaled (1.0f / scale));
                }
                bool straight = false;
                {
                    juce::Graphics g (made);
                    prepare (g);
                    straight = zorvi::ui::blendStraightAtPixels (g, *source, origin, scale);
                }
                EXPECT_EQ (straight, clip.straight);
                if (straight)
                    EXPECT_EQ (countDifferentStoredValues (made, expected), 0);
                else
                    EXPECT_EQ (countDifferentStoredValues (made, below), 0) << "a refused blend drew something";
            }
        }
    }

    // An image of another format, a context whose opacity is not full, or a placement the renderer
    // would resample, is the renderer's.
    auto target = makeRawNoiseImage (20, 20, 5);
    juce::Graphics g (target);
    EXPECT_FALSE (zorvi::ui::blendStraightAtPixels (g, juce::Image (juce::Image::SingleChannel, 8, 8, true), { 1, 1 }, 1.0f));
    {
        const juce::Graphics::ScopedSaveState saved (g);
        g.setOpacity (0.5f); // the renderer would draw the image half faded
        EXPECT_FALSE (zorvi::ui::blendStraightAtPixels (g, argb, { 1, 1 }, 1.0f));
    }
    g.addTransform (juce::AffineTransform::translation (0.5f, 0.0f));
    EXPECT_FALSE (zorvi::ui::blendStraightAtPixels (g, argb, { 1, 1 }, 1.0f));
}

namespace
{
struct StraightFillCase
{
    float scale;
    juce::Rectangle<float> area;
    juce::Colour colour;
    bool straight;
};

// Each case filled by the renderer's fillRect and by a straight fill, over the same raw pixels, at
// its scale, with and without a hole in the clip: the straight fill must answer as the case says,
// and give the renderer's stored values where it draws, or leave every pixel as it was.
template <typename StraightFill>
void expectStraightFillsAsTheRenderer (const std::vector<StraightFillCase>& cases, StraightFill&& straightFill)
{
    for (const auto& c : cases)
    {
        for (const bool hole : { false, true })
        {
            SCOPED_TRACE (juce::String (c.scale) + " x, " + c.area.toString() + ", " + c.colour.toDisplayString (true) + (hole ? ", round a hole" : ""));
            const auto below = makeRawNoiseImage (96, 72, 23);
            auto expected = below.createCopy(), made = below.createCopy();
            const auto prepare = [&] (juce::Graphics& g) {
                g.setOrigin (1, 2);
                if (hole)
                    g.excludeClipRegion (juce::Rectangle<int> (20, 15, 9, 6));
                g.addTransform (juce::AffineTransform::scale (c.scale));
                g.setColour (c.colour);
            };
            {
                juce::Graphics g (expected);
                prepare (g);
                g.fillRect (c.area);
            }
            bool straight = false;
            {
                juce::Graphics g (made);
                prepare (g);
                straight = straightFill (g, c.area, c.colour);
            }
            EXPECT_EQ (straight, c.straight);
            EXPECT_EQ (countDifferentStoredValues (made, straight ? expected : below), 0);
        }
    }
}
} // namespace

// Catches an opaque fill put straight into the window's pixels other than the renderer fills it
// (off by a pixel, past the clip, another colour), and one that stands in where the renderer would
// blend (a translucent colour) or cover edge pixels in part (edges between pixels at 150 %).
TEST (MatrixPaintCache, AStraightFillGivesTheRenderersPixels)
{
    const juce::Colour opaque (0xff123456u), translucent (0x80123456u);
    expectStraightFillsAsTheRenderer ({
                                          { 1.0f, { 5.0f, 4.0f, 40.0f, 30.0f }, opaque, true },
                                          { 2.0f, { 5.0f, 4.0f, 40.0f, 30.0f }, opaque, true },
                                          { 2.0f, { -10.0f, -6.0f, 80.0f, 60.0f }, juce::Colours::black, true },
                                          { 1.5f, { 6.0f, 4.0f, 40.0f, 30.0f }, opaque, true },
                                          { 1.5f, { 5.0f, 4.0f, 41.0f, 30.0f }, opaque, false },
                                          { 2.0f, { 5.25f, 4.0f, 40.0f, 30.0f }, opaque, false },
                                          { 2.0f, { 5.0f, 4.0f, 40.0f, 30.0f }, translucent, false },
                                      },
                                      [] (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour) { return zorvi::ui::fillOpaqueStraight (g, area, colour); });
}

// Catches a translucent fill put straight into the window's pixels other than the renderer blends
// it (another rounding, off by a pixel, past the clip or through a hole in it), and one that stands
// in where the renderer would cover edge pixels in part (edges between pixels).
TEST (MatrixPaintCache, AStraightBlendedFillGivesTheRenderersPixels)
{
    expectStraightFillsAsTheRenderer ({
                                          { 1.0f, { 5.0f, 4.0f, 40.0f, 30.0f }, juce::Colour (0x2e000000u), true },
                                          { 2.0f, { 5.0f, 4.0f, 40.0f, 30.0f }, juce::Colour (0x2e000000u), true },
                                          { 1.0f, { 5.0f, 4.0f, 40.0f, 30.0f }, juce::Colour (0x80c0a040u), true },
                                          { 2.0f, { -10.0f, -6.0f, 80.0f, 60.0f }, juce::Colour (0xd0405060u), true },
                                          { 1.0f, { 5.0f, 4.0f, 40.0f, 30.0f }, juce::Colour (0xff123456u), true },
                                          { 1.5f, { 5.0f, 4.0f, 41.0f, 30.0f }, juce::Colour (0x80123456u), false },
                                          { 2.0f, { 5.25f, 4.0f, 40.0f, 30.0f }, juce::Colour (0x80123456u), false },
                                      },
                                      [] (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour) { return zorvi::ui::fillRectBlendedStraight (g, area, colour); });
}

// Catches a black plate left out where its fill would have changed a pixel: a pixel under the
// plate or its antialiased edge that is not opaque black (a colour, a black short of full alpha, a
// transparent one), at 100 %, 150 % and 200 % under an offset, in a clip with a hole; and a clip the
// check cannot read (a path) answered yes. Wherever it says yes, the renderer's fill of black at
// any opacity leaves every stored value as it was.
TEST (MatrixPaintCache, ABlackPlateIsLeftOutOnlyWhereItChangesNothing)
{
    const juce::Rectangle<float> plate (6.5f, 5.25f, 30.5f, 21.75f);
    struct Spot
    {
        const char* name;
        juce::Point<int> at; // in the image's pixels, scaled with the plate below
        juce::uint32 value;
    };
    const std::vector<std::optional<Spot>> spots {
        std::nullopt,
        Spot { "a colour inside", { 20, 15 }, 0xff102030u },
        Spot { "black short of full alpha inside", { 20, 15 }, 0xfe000000u },
        Spot { "a transparent pixel inside", { 20, 15 }, 0u },
        Spot { "a colour on or beside the antialiased left edge", { 6, 15 }, 0xff000001u },
        Spot { "a colour on or beside the antialiased bottom edge", { 20, 27 }, 0xff010000u },
    };
    for (const float scale : { 1.0f, 1.5f, 2.0f })
    {
        for (const bool hole : { false, true })
        {
            for (const auto& spot : spots)
            {
                SCOPED_TRACE (juce::String (scale) + " x" + (hole ? ", round a hole" : "") + ", " + (spot ? spot->name : "all black"));
                juce::Image below (juce::Image::ARGB, 96, 72, false, juce::SoftwareImageType());
                below.clear (below.getBounds(), juce::Colours::black);
                const juce::Point<int> offset (1, 2);
                std::optional<juce::Point<int>> spotAt;
                if (spot)
                {
                    spotAt = (spot->at.toFloat() * scale).toInt() + offset;
                    const juce::Image::BitmapData pixels (below, juce::Image::BitmapData::readWrite);
                    *reinterpret_cast<juce::uint32*> (pixels.getPixelPointer (spotAt->x, spotAt->y)) = spot->value;
                }
                // The hole covers the spot: what lies outside the clip is never drawn over.
                const auto holeArea = spotAt ? juce::Rectangle<int> (spotAt->x - 1 - offset.x, spotAt->y - 1 - offset.y, 3, 3)
                                             : juce::Rectangle<int> (20, 15, 9, 6);
                const auto prepare = [&] (juce::Graphics& g) {
                    g.setOrigin (offset);
                    if (hole)
                        g.excludeClipRegion (holeArea);
                    g.addTransform (juce::AffineTransform::scale (scale));
                };
                bool leftOut = false;
                {
                    auto copy = below.createCopy();
                    juce::Graphics g (copy);
                    prepare (g);
                    leftOut = zorvi::ui::showsOnlyOpaqueBlack (g, plate);
                }
                EXPECT_EQ (leftOut, ! spot.has_value() || hole);
                for (const juce::uint8 alpha : { (juce::uint8) 0xe0, (juce::uint8) 0x01, (juce::uint8) 0xff })
                {
                    auto filled = below.createCopy();
                    {
                        juce::Graphics g (filled);
                        prepare (g);
                        g.setColour (juce::Colours::black.withAlpha (alpha));
                        g.fillRoundedRectangle (plate, 4.0f);
                    }
                    if (leftOut)
                    {
                        EXPECT_EQ (countDifferentStoredValues (filled, below), 0) << "alpha " << (int) alpha;
                    }
                    else if (alpha == 0xe0 && juce::String (spot->name).endsWith ("inside"))
                    {
                        EXPECT_GT (countDifferentStoredValues (filled, below), 0) << "the spot lies outside what the fill changes";
                    }
                }
            }
        }
    }

    // A clip that is not a list of rectangles is not read.
    juce::Image black (juce::Image::ARGB, 40, 40, false, juce::SoftwareImageType());
    black.clear (black.getBounds(), juce::Colours::black);
    juce::Graphics g (black);
    juce::Path ellipse;
    ellipse.addEllipse (3.0f, 4.0f, 30.0f, 22.0f);
    g.reduceClipRegion (ellipse);
    EXPECT_FALSE (zorvi::ui::showsOnlyOpaqueBlack (g, plate));
}

// Catches a kept cell border that fills other pixels than Graphics::drawRect: its table built under
// another transform or clip, or kept past a change of either, the cell or the scale; at 100 %, 150 %
// and 200 %, in a canvas placed as the cache places one (a scale and a whole-pixel shift) and in a
// clip with a hole, in two colours from one table; a clip that is not rectangles is left to the
// renderer.
TEST (MatrixPaintCache, AKeptBorderFillsWhatDrawRectFills)
{
    zorvi::ui::MatrixCellCache cache;
    const std::vector<juce::Rectangle<float>> cells { { 3.3f, 2.7f, 21.45f, 17.9f }, { 10.0f, 6.0f, 20.0f, 16.0f }, { -4.6f, 9.25f, 30.1f, 12.3f } };
    for (const float scale : { 1.0f, 1.5f, 2.0f })
    {
        for (const int clipKind : { 0, 1, 2 })
        {
            for (size_t c = 0; c < cells.size(); ++c)
            {
                const auto cell = cells[c];
                SCOPED_TRACE (juce::String (scale) + " x, clip " + juce::String (clipKind) + ", " + cell.toString());
                const auto prepare = [&] (juce::Graphics& g) {
                    g.addTransform (juce::AffineTransform::scale (scale).translated (-5.0f, -3.0f));
                    if (clipKind == 1)
                        g.excludeClipRegion (juce::Rectangle<int> (14, 10, 12, 9));
                    else if (clipKind == 2)
                    {
                        juce::Path ellipse;
                        ellipse.addEllipse (2.0f, 2.0f, 30.0f, 24.0f);
                        g.reduceClipRegion (ellipse);
                    }
                };
                const int madeBefore = cache.borderTablesMade();
                for (const auto colour : { juce::Colour (0xc83a7bd5u), juce::Colour (0x5ff0a040u), juce::Colour (0xff20e0a0u) })
                {
                    const auto below = makeRawNoiseImage (80, 64, 31);
                    auto expected = below.createCopy(), made = below.createCopy();
                    {
                        juce::Graphics g (expected);
                        prepare (g);
                        g.setColour (colour);
                        g.drawRect (cell, 1.0f);
                    }
                    {
                        juce::Graphics g (made);
                        prepare (g);
                        cache.drawBorder (g, (int) c, cell, colour);
                    }
                    EXPECT_EQ (countDifferentStoredValues (made, expected), 0) << colour.toDisplayString (true);
                }
                EXPECT_EQ (cache.borderTablesMade() - madeBefore, clipKind == 2 ? 0 : 1) << "a table per cell, scale and clip, kept for the other colours";
            }
        }
    }
}

// Catches a cell composed in the canvas that shows other pixels than the renderer draws straight
// into the window (a ring blended off its grid, at another opacity, under the background or over
// the border, a label laid out anew at another place): along a running cross-fade at 100 % and
// 200 %, where every fading cell is composed so, the window's picture is the one a window that
// composes nothing gives.
TEST (MatrixPaintCache, CellsComposedInTheCanvasShowWhatTheRendererDraws)
{
    for (int preset : { 0, 2 })
    {
        MainWindowHarness window (true, preset);
        prepareTwoSlots (window);
        auto& e = window.editor();
        e.selectCaptureSlot (1, false);
        for (const int ticks : { 5, 25, 45, 70 })
        {
            SCOPED_TRACE ("preset " + juce::String (preset) + ", " + juce::String (ticks) + " ticks into the cross-fade");
            window.tick (ticks - (ticks == 5 ? 0 : 20));
            const int composed = e.matrixCellCache.canvasCellCount();
            const auto shown = window.render();
            EXPECT_GT (e.matrixCellCache.canvasCellCount(), composed) << "no fading cell was composed in the canvas";

            EXPECT_EQ (countDifferentPixels (shown, renderByTheRendererAlone (window)), 0);
        }
    }
}

// Catches a window whose first whole paint after it was shown draws every cell again (a press
// anywhere repaints it whole): the UI ticks after a paint make the images of the cells it drew
// without one, a few a tick, and the next paint blends them all, composing none, and shows what the
// renderer draws. Cells caught in a cross-fade get none ahead.
TEST (MatrixPaintCache, TicksKeepTheCellsAPaintDrewForTheNextPaint)
{
    for (int preset : { 0, 2 })
    {
        SCOPED_TRACE ("preset " + juce::String (preset));
        MainWindowHarness window (true, preset);
        auto& e = window.editor();
        window.learnFloors();
        window.processor().setCaptureSlotInput (1, 1, false);
        window.fill (5, 5, 25, false);
        window.giveSlotItsOwnWaveforms (1, 0.4f, true);
        window.tick (200); // every flash of the filled takes over
        e.matrixCellCache.clear();
        window.render(); // the first paint: every cell drawn, none kept
        EXPECT_EQ (e.matrixCellCache.countImages(), 0);
        window.uiTick();
        EXPECT_EQ (e.matrixCellCache.countImages(), zorvi::ui::cellImagesPerTick);
        for (int i = 0; i < 3; ++i)
            window.uiTick();
        EXPECT_EQ (e.matrixCellCache.countImages(), 25);
        const int composed = e.matrixCellCache.canvasCellCount();
        const auto shown = window.render();
        EXPECT_EQ (e.matrixCellCache.canvasCellCount(), composed) << "a cell was drawn again";
        EXPECT_EQ (countDifferentPixels (shown, renderByTheRendererAlone (window)), 0);

        // Half way along a slot change, the cells the wave has reached are fading: none is kept.
        e.selectCaptureSlot (1, false);
        window.tick (40);
        e.matrixCellCache.clear();
        window.render();
        e.matrixCellCache.keepAhead (100, [&e] (juce::Graphics& g, const zorvi::ui::MatrixCellLook& look, const zorvi::ui::CellCanvas* canvas) {
            e.drawMatrixCell (g, look, canvas);
        });
        const int kept = e.matrixCellCache.countImages();
        EXPECT_GT (kept, 0) << "the cells the wave has not reached or has passed are still";
        EXPECT_LT (kept, 25) << "a fading cell was kept ahead";
    }
}

// Catches a slot change whose first paints draw every cell anew: a cell the wave has not reached
// shows the previous slot exactly as before the change, so its kept image serves, and only the
// cells the wave has reached are composed; the picture is still the one the renderer draws.
TEST (MatrixPaintCache, CellsTheWaveHasNotReachedKeepTheirImages)
{
    for (int preset : { 0, 2 })
    {
        SCOPED_TRACE ("preset " + juce::String (preset));
        MainWindowHarness window (true, preset);
        prepareTwoSlots (window);
        auto& e = window.editor();
        ASSERT_EQ (e.matrixCellCache.countImages(), 25);
        e.selectCaptureSlot (1, false);
        window.uiTick();
        ASSERT_TRUE (e.slotCrossfade > 0.0f && e.slotCrossfade < 1.0f);
        // The cells the wave has reached: in a 5 x 5 matrix, indices row x 12 + column.
        int reached = 0;
        for (int row = 0; row < 5; ++row)
            for (int column = 0; column < 5; ++column)
                reached += zorvi::ui::slotCrossfadeWeight (row * 12 + column, (double) e.slotCrossfade * zorvi::ui::slotCrossfadeMs) > 0.0f ? 1 : 0;
        ASSERT_GT (reached, 0);
        ASSERT_LT (reached, 25);

        const int composed = e.matrixCellCache.canvasCellCount();
        const auto shown = window.render();
        EXPECT_EQ (e.matrixCellCache.canvasCellCount() - composed, reached);

        EXPECT_EQ (countDifferentPixels (shown, renderByTheRendererAlone (window)), 0);
    }
}

// Catches a tick of a running cross-fade that repaints fewer cells than its wave changed (a cell
// left showing an earlier moment of the wave, or a label's edge cut off at its cell): along a
// whole cross-fade at 100 % and 200 %, a picture repainted only where each tick asks stays, pixel
// for pixel, the one a whole paint gives; and in the middle of the wave a tick asks for less than
// the matrix.
TEST (MatrixPaintCache, ATickOfTheWaveRepaintsTheCellsItChanged)
{
    for (int preset : { 0, 2 })
    {
        SCOPED_TRACE ("preset " + juce::String (preset));
        MainWindowHarness window (true, preset);
        prepareTwoSlots (window);
        auto& e = window.editor();
        const float scale = e.getUiScaleFactor();
        juce::Image screen (juce::Image::ARGB, e.getWidth(), e.getHeight(), true, juce::SoftwareImageType());
        {
            juce::Graphics g (screen);
            e.paintEntireComponent (g, true);
        }
        juce::RectangleList<int> asked;
        e.onRepaintLogical = [&] (juce::Rectangle<int> area) { asked.add (zorvi::ui::logicalToWindowClipped (area, scale, e.getLocalBounds())); };
        window.uiTick();
        asked.clear();

        e.selectCaptureSlot (1, false);
        const auto matrixArea = zorvi::ui::logicalToWindowClipped (zorvi::ui::matrixViewArea (e.matrixArea), scale, e.getLocalBounds());
        int frames = 0, partialFrames = 0;
        while (e.slotCrossfade < 1.0f && frames < 60)
        {
            window.uiTick();
            ++frames;
            partialFrames += ! asked.isEmpty() && asked.containsRectangle (matrixArea) ? 0 : 1;
            {
                juce::Graphics g (screen);
                if (g.reduceClipRegion (asked))
                    e.paintEntireComponent (g, true);
            }
            asked.clear();
            ASSERT_EQ (countDifferentPixels (screen, window.render()), 0) << "frame " << frames;
        }
        window.uiTick(); // the cross-fade's end
        {
            juce::Graphics g (screen);
            if (g.reduceClipRegion (asked))
                e.paintEntireComponent (g, true);
        }
        EXPECT_EQ (countDifferentPixels (screen, window.render()), 0) << "after the cross-fade";
        EXPECT_GE (frames, 20);
        EXPECT_GT (partialFrames, frames / 2) << "the ticks of the wave repainted the whole matrix";
    }
}

// Catches a stale level text: the layouts of the cells' labels are made once and drawn again on
// the paints of a cross-fade, and every change of a label's text or box (a new take, another slot,
// another matrix size, another UI scale and so window size) makes the next paint show what a
// window with nothing kept shows.
TEST (MatrixPaintCache, LabelLayoutsAreKeptUntilTheirTextOrBoxChanges)
{
    struct Change
    {
        const char* name;
        std::function<void (MainWindowHarness&)> apply;
        bool newLayouts;
    };
    const std::vector<Change> changes {
        { "nothing", [] (MainWindowHarness&) {}, false },
        { "a new take in a cell (another level)",
          [] (MainWindowHarness& w) {
              const std::lock_guard<std::mutex> lock (w.processor().samplesMutex);
              sampleInCell (w.processor(), 1, 3) = makeTestSample (0.31f, 98);
              ++w.processor().sampleEditGeneration;
          },
          true },
        { "another slot shown",
          [] (MainWindowHarness& w) {
              auto& e = w.editor();
              e.previousSelectedSlot = e.selectedSlot = 1;
              e.slotCrossfade = 1.0f;
          },
          false },
        { "another matrix size (every box moves)",
          [] (MainWindowHarness& w) {
              w.processor().setMatrixDimensions (4, 6);
              w.editor().resized();
          },
          true },
        { "another UI scale (the window is resized)", [] (MainWindowHarness& w) { w.editor().applyUiScalePreset (Editor::uiScale100, false); },
          false },
    };
    for (const auto& change : changes)
    {
        MainWindowHarness window (true, 2);
        prepareTwoSlots (window);
        auto& e = window.editor();
        const int made = e.matrixCellCache.labelLayoutsMade();
        window.render();
        EXPECT_EQ (e.matrixCellCache.labelLayoutsMade(), made) << change.name << ": a paint of the same cells laid out a label again";

        change.apply (window);
        const auto next = window.render();
        if (change.newLayouts)
        {
            EXPECT_GT (e.matrixCellCache.labelLayoutsMade(), made) << change.name;
        }
        EXPECT_EQ (countDifferentPixels (next, renderFresh (window)), 0) << change.name;
    }
}

// Catches a slot card kept as a picture that shows other pixels than the card drawn directly, one
// made again while nothing changed, or one that keeps its old picture after a change of what it
// shows: at 100 % and 200 %, through the changes a user makes (solo, mute, the gain, another slot
// chosen), each of which shows on the next paints, which come from kept pictures again.
TEST (SlotCardPictures, ShowWhatTheCardsDrawAndFollowEveryChange)
{
    for (int preset : { 0, 2 })
    {
        MainWindowHarness window (true, preset);
        auto& e = window.editor();
        auto& p = window.processor();
        const auto direct = [&window, &e] {
            e.slotCardPictures.enabled = false;
            const auto shown = window.render();
            e.slotCardPictures.enabled = true;
            return shown;
        };
        prepareTwoSlots (window); // two slots with inputs, a recorded library
        const int made = e.slotCardPictures.imagesMade();
        EXPECT_GT (made, 0) << "preset " << preset << ": no card was kept";
        const auto kept = window.render();
        EXPECT_EQ (e.slotCardPictures.imagesMade(), made) << "preset " << preset << ": a picture was made again with nothing changed";
        EXPECT_EQ (countDifferentPixels (kept, direct()), 0) << "preset " << preset;

        const std::vector<std::pair<const char*, std::function<void()>>> changes {
            { "the first slot soloed", [&] { window.click (e.slotSoloAreas[0].toFloat().getCentre()); } },
            { "the second slot muted", [&] { window.click (e.slotMuteAreas[1].toFloat().getCentre()); } },
            { "the first slot's gain lowered", [&] { p.captureSlots[0].outputGainDb = -30.0f; } },
            { "the second slot chosen", [&] { e.selectCaptureSlot (1, false); } },
        };
        for (const auto& [name, change] : changes)
        {
            SCOPED_TRACE (juce::String ("preset ") + juce::String (preset) + ", " + name);
            const auto before = window.render();
            const int madeBefore = e.slotCardPictures.imagesMade();
            change();
            window.tick (40); // the selection outline's fade ends
            const auto after = renderWarm (window);
            EXPECT_GT (countDifferentPixels (after, before), 0) << "the change does not show";
            EXPECT_GT (e.slotCardPictures.imagesMade(), madeBefore) << "no card was kept anew";
            EXPECT_EQ (countDifferentPixels (after, direct()), 0);
        }
    }
}

// Catches a meter segment kept as a picture that shows other pixels than the segment drawn
// directly, or that keeps its lit picture once the level falls below it (its unlit one once the
// level comes back, the held peak's once the hold goes): at 100 % and 200 %, the level and the
// hold set as the UI tick sets them, rising, falling, between two segments and held, the meter
// compared pixel for pixel with the meter drawn with nothing kept; a level seen before finds its
// pictures kept.
TEST (SlotMeterPictures, ShowWhatTheSegmentsDrawAsTheLevelRisesAndFalls)
{
    for (int preset : { 0, 2 })
    {
        // The same window twice: one keeps its pictures, the other draws everything directly.
        MainWindowHarness window (true, preset), directWindow (true, preset);
        auto& e = window.editor();
        directWindow.editor().slotCardPictures.enabled = false;
        for (auto* w : { &window, &directWindow })
        {
            w->editor().selectCaptureSlot (0, false);
            w->tick (40);
        }
        const auto meter = (e.slotMeterAreas[0].toFloat() * e.getUiScaleFactor()).getSmallestIntegerContainer();
        const auto differences = [&meter] (const juce::Image& a, const juce::Image& b) { return countDifferentPixelsIn (a, b, meter); };
        struct Step
        {
            const char* name;
            float levelDb, holdDb;
            bool seenBefore;
        };
        const Step steps[] = {
            { "silent", -60.0f, -60.0f, false },
            { "risen", -20.0f, -60.0f, false },
            { "fallen", -46.0f, -60.0f, true },
            { "risen again", -20.0f, -60.0f, true },
            { "between two segments", -21.0f, -60.0f, false },
            { "held above", -20.0f, -8.0f, false },
            { "fallen, still held", -46.0f, -8.0f, false },
            { "the hold gone", -46.0f, -60.0f, false },
        };
        juce::Image previous;
        for (const auto& step : steps)
        {
            SCOPED_TRACE (juce::String ("preset ") + juce::String (preset) + ", " + step.name);
            for (auto* w : { &window, &directWindow })
            {
                w->editor().slotMeterDb[0] = step.levelDb;
                w->editor().slotPeakHoldDb[0] = step.holdDb;
            }
            const int madeBefore = e.slotCardPictures.imagesMade();
            const auto kept = renderWarm (window);
            if (step.seenBefore)
            {
                EXPECT_EQ (e.slotCardPictures.imagesMade(), madeBefore) << "the segments' pictures for a level seen before were made again";
            }
            EXPECT_EQ (differences (kept, directWindow.render()), 0);
            if (previous.isValid())
            {
                EXPECT_GT (differences (kept, previous), 0) << "the change does not show on the meter";
            }
            previous = kept;
        }
    }
}

// Catches the paint after a change of every cell (a new window, scale or matrix size) drawing the
// still cells again to keep their images (a whole paint three times the cost of a kept one): the
// first paint keeps what it composed, so the next paint, with no UI tick between, draws and
// composes no cell, blends all of them, and shows the first paint's pixels exactly. A cell the
// slot change is fading keeps nothing.
TEST (MatrixPaintCache, APaintKeepsWhatItComposedForTheNextPaint)
{
    for (int preset : { 0, 2 })
    {
        SCOPED_TRACE ("preset " + juce::String (preset));
        MainWindowHarness window (true, preset);
        auto& e = window.editor();
        window.learnFloors();
        window.processor().setCaptureSlotInput (1, 1, false);
        window.fill (5, 5, 25, false);
        window.giveSlotItsOwnWaveforms (1, 0.4f, true);
        window.tick (200);
        e.matrixCellCache.clear();
        const int composedBefore = e.matrixCellCache.canvasCellCount();
        const auto first = window.render();
        EXPECT_EQ (e.matrixCellCache.canvasCellCount() - composedBefore, 25);
        const int composed = e.matrixCellCache.canvasCellCount(), drawn = e.matrixCellCache.imagesDrawnCount();
        const auto second = window.render();
        EXPECT_EQ (e.matrixCellCache.countImages(), 25);
        EXPECT_EQ (e.matrixCellCache.canvasCellCount(), composed) << "a cell was composed again";
        EXPECT_EQ (e.matrixCellCache.imagesDrawnCount(), drawn) << "a cell was drawn again for its image";
        EXPECT_EQ (countDifferentStoredValues (second, first), 0);
        EXPECT_EQ (countDifferentPixels (second, renderByTheRendererAlone (window)), 0);

        // Half way along a slot change, a frame apart: the cells the wave is fading are composed
        // on every paint and get no image; the others keep theirs.
        e.selectCaptureSlot (1, false);
        window.tick (40);
        ASSERT_TRUE (e.slotCrossfade > 0.0f && e.slotCrossfade < 1.0f);
        e.matrixCellCache.clear();
        window.render();
        window.uiTick();
        ASSERT_TRUE (e.slotCrossfade > 0.0f && e.slotCrossfade < 1.0f);
        const auto during = window.render();
        const int kept = e.matrixCellCache.countImages();
        EXPECT_GT (kept, 0);
        EXPECT_LT (kept, 25) << "a fading cell was kept";
        EXPECT_EQ (countDifferentPixels (during, renderByTheRendererAlone (window)), 0);
    }
}


// Catches LISTEN's kept face showing other pixels than the face drawn in place, or an old face
// after a change of what it shows (its colour as playback turns it green, its dimming, the pulse
// that repaints it): at 100 % and 200 %, listening, the face and the glow over it compared pixel
// for pixel with the face drawn with nothing kept, at two moments of the pulse and after each
// change; a face drawn again with nothing changed comes from its picture.
TEST (ListenFacePicture, ShowsWhatTheFaceDrawsAndFollowsEveryChange)
{
    for (int preset : { 0, 2 })
    {
        MainWindowHarness window (true, preset);
        auto& e = window.editor();
        auto& picture = zorvi::ui::listenFacePicture();
        window.processor().listening = true;
        window.tick (40);
        const auto face = (e.listenFaceArea().toFloat() * e.getUiScaleFactor()).getSmallestIntegerContainer();
        const auto differences = [&face] (const juce::Image& a, const juce::Image& b) { return countDifferentPixelsIn (a, b, face); };
        const auto direct = [&window, &picture] {
            picture.enabled = false;
            const auto shown = window.render();
            picture.enabled = true;
            return shown;
        };
        const std::vector<std::pair<const char*, std::function<void()>>> steps {
            { "listening", [] {} },
            { "a later moment of the pulse", [&] { window.tick (30); } },
            { "dimmed", [&] { e.listenForceDimmed = true; } },
            { "playback turns it green", [&] {
                 e.listenForceDimmed = false;
                 e.playbackRunning = true;
             } },
            { "listening again", [&] { e.playbackRunning = false; } },
        };
        juce::Image previous;
        for (const auto& [name, change] : steps)
        {
            SCOPED_TRACE (juce::String ("preset ") + juce::String (preset) + ", " + name);
            change();
            const auto kept = renderWarm (window);
            const int made = picture.imagesMade();
            EXPECT_GT (made, 0) << "the face was never kept";
            EXPECT_EQ (differences (window.render(), kept), 0);
            EXPECT_EQ (picture.imagesMade(), made) << "a face drawn again with nothing changed made its picture again";
            EXPECT_EQ (differences (kept, direct()), 0);
            if (previous.isValid())
            {
                EXPECT_GT (differences (kept, previous), 0) << "the change does not show on the face";
            }
            previous = kept;
            renderWarm (window); // the picture kept again for the next change (the direct paint dropped it)
        }
    }
}
