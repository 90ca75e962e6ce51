#include "support/DrawnText.h"

#include <algorithm>
#include <map>

namespace zorvi::test
{
namespace
{
using Renderer = juce::LowLevelGraphicsSoftwareRenderer;

/** The software renderer, noting every glyph it draws: the font's height, the glyph's ink in device
    pixels, and which run it belongs to; and the outlines and thin lines among the other shapes. It
    follows the context's transform itself (the renderer keeps it private), so positions are those
    of the pixels. Every drawing call of another kind, and every change of the transform, ends the
    run being collected. */
class TextRecorder : public Renderer
{
public:
    explicit TextRecorder (const juce::Image& image) : Renderer (image) {}

    ~TextRecorder() override
    {
        if (active == this)
            active = nullptr;
    }

    static inline TextRecorder* active = nullptr;

    std::vector<float> heights;
    std::vector<DrawnGlyph> glyphs;
    std::vector<DrawnTextRun> runs;
    bool screenPixels = false; // heights in device pixels (the context's scale applied), not in the font's units

    // Ends the last run and gives every run the outlines and lines drawn over its ink: not those
    // an opaque fill drawn after them hides where they meet the text, nor those drawn after an
    // opaque fill over (most of) the text, which hides the text. A line under the baseline (an
    // underline) meets the descenders only.
    void finish()
    {
        closeRun();
        const auto hidden = [this] (juce::Rectangle<float> area, int after, int before, float share) {
            for (const auto& cover : covers)
            {
                const auto covered = cover.area.getIntersection (area);
                if (cover.sequence > after && cover.sequence < before
                    && covered.getWidth() * covered.getHeight() >= share * area.getWidth() * area.getHeight())
                    return true;
            }
            return false;
        };
        for (size_t i = 0; i < runs.size(); ++i)
        {
            auto& r = runs[i];
            if (r.ink.isEmpty())
                continue;
            const int drawnAt = runSequences[i];
            // Whether a shape shows where it meets the text.
            const auto shown = [&] (const Shape& shape) {
                return shape.sequence < drawnAt ? ! hidden (shape.area.getIntersection (r.ink), shape.sequence, drawnAt, 1.0f)
                                                : ! hidden (r.ink, drawnAt, shape.sequence, 0.75f);
            };
            for (const auto& outline : outlines)
                if (outline.area.intersects (r.ink) && shown (outline))
                    r.outlines.push_back ({ outline.area, outline.inner });
            for (const auto& line : thinShapes)
            {
                const bool underline = line.area.getWidth() > line.area.getHeight() && line.area.getY() >= runBaselines[i];
                if (line.area.intersects (r.ink) && ! underline && juce::jmin (line.area.getWidth(), line.area.getHeight()) <= r.fontHeight / 3.0f
                    && shown (line))
                    r.lines.push_back (line.area);
            }
            for (const auto& icon : icons)
                if (icon.area.intersects (r.ink) && shown (icon))
                    r.icons.push_back (icon.area);
        }
    }

    void declare (const juce::String& text, juce::Rectangle<float> box)
    {
        closeRun();
        open = true;
        run = {};
        run.declared = true;
        run.declaredText = text;
        run.box = box.transformedBy (current);
        expectedGlyphs = visibleGlyphsOf (getFont(), text);
    }

    //----------------------------------------------------------------------------------------------
    void drawGlyph (int glyphNumber, const juce::AffineTransform& transform) override
    {
        // A glyph drawn wholly transparent is not seen (an alert's copy of its text for screen
        // readers is such a label).
        if (fill.alpha() > 0.0f)
        {
            const auto& font = getFont();
            heights.push_back (font.getHeight() * (screenPixels ? getPhysicalPixelScaleFactor() : 1.0f));
            noteGlyph (font, glyphNumber, transform);
        }
        Renderer::drawGlyph (glyphNumber, transform);
    }

    void setOrigin (juce::Point<int> origin) override
    {
        closeRun();
        current = juce::AffineTransform::translation ((float) origin.x, (float) origin.y).followedBy (current);
        Renderer::setOrigin (origin);
    }
    void addTransform (const juce::AffineTransform& transform) override
    {
        closeRun();
        current = transform.followedBy (current);
        Renderer::addTransform (transform);
    }
    void saveState() override
    {
        saved.push_back ({ current, fill });
        Renderer::saveState();
    }
    void restoreState() override
    {
        closeRun();
        popState();
        Renderer::restoreState();
    }
    void beginTransparencyLayer (float opacity) override
    {
        closeRun();
        saved.push_back ({ current, fill });
        fill.layer *= opacity;
        Renderer::beginTransparencyLayer (opacity);
    }
    void endTransparencyLayer() override
    {
        closeRun();
        popState();
        Renderer::endTransparencyLayer();
    }

    void setFill (const juce::FillType& newFill) override
    {
        closeRun();
        fill.solid = newFill.isColour();
        fill.opacity = newFill.getOpacity();
        fill.brightness = newFill.isColour() ? newFill.colour.getBrightness() : 1.0f;
        Renderer::setFill (newFill);
    }
    void setOpacity (float opacity) override
    {
        closeRun();
        fill.opacity = opacity;
        Renderer::setOpacity (opacity);
    }
    void fillRect (const juce::Rectangle<int>& r, bool replace) override
    {
        closeRun();
        ++sequence;
        noteCover (r.toFloat().transformedBy (current));
        Renderer::fillRect (r, replace);
    }
    void fillRect (const juce::Rectangle<float>& r) override
    {
        closeRun();
        ++sequence;
        noteThinShape (r.transformedBy (current));
        noteCover (r.transformedBy (current));
        Renderer::fillRect (r);
    }
    void fillRectList (const juce::RectangleList<float>& list) override
    {
        closeRun();
        ++sequence;
        noteRectangles (list);
        Renderer::fillRectList (list);
    }
    void fillPath (const juce::Path& path, const juce::AffineTransform& transform) override
    {
        closeRun();
        ++sequence;
        notePath (path, transform.followedBy (current));
        Renderer::fillPath (path, transform);
    }
    void drawImage (const juce::Image& image, const juce::AffineTransform& transform) override
    {
        closeRun();
        ++sequence;
        Renderer::drawImage (image, transform);
    }
    void drawLine (const juce::Line<float>& line) override
    {
        closeRun();
        ++sequence;
        juce::Path path; // as the renderer draws it: one unit thick
        path.addLineSegment (line, 1.0f);
        notePath (path, current);
        Renderer::drawLine (line);
    }

private:
    // The clip region's bounds in device pixels.
    juce::Rectangle<float> deviceClip() { return getClipBounds().toFloat().transformedBy (current); }

    // A filled shape much longer than it is wide (a line, a rule, one side of a frame), as far as
    // the clip lets it show. Whether it is thin next to a text is judged against the text's size.
    // A faint line, or a black one (a notch or a shadow on the dark face), is no mark on a text.
    void noteThinShape (juce::Rectangle<float> device)
    {
        const auto shown = device.getIntersection (deviceClip());
        if (! shown.isEmpty() && juce::jmin (shown.getWidth(), shown.getHeight()) * 4.0f <= juce::jmax (shown.getWidth(), shown.getHeight())
            && fill.alpha() >= 0.2f && fill.brightness >= 0.15f)
            thinShapes.push_back ({ shown, {}, sequence });
    }

    void noteOutline (juce::Rectangle<float> outer, juce::Rectangle<float> inner)
    {
        const auto shown = outer.getIntersection (deviceClip());
        if (! shown.isEmpty())
            outlines.push_back ({ shown, inner, sequence });
    }

    // A filled shape about as wide as it is high (at most twice), as far as the clip lets it show:
    // an icon, or a badge or face round a text. A faint or black one is no mark on a text.
    void noteIcon (juce::Rectangle<float> device)
    {
        const auto shown = device.getIntersection (deviceClip());
        if (! shown.isEmpty() && juce::jmax (device.getWidth(), device.getHeight()) <= 2.0f * juce::jmin (device.getWidth(), device.getHeight())
            && fill.alpha() >= 0.2f && fill.brightness >= 0.15f)
            icons.push_back ({ shown, {}, sequence });
    }

    // A fill in a colour of at least three quarters' alpha hides what lies under it.
    void noteCover (juce::Rectangle<float> device)
    {
        const auto shown = device.getIntersection (deviceClip());
        if (! shown.isEmpty() && fill.solid && fill.alpha() >= 0.75f)
            covers.push_back ({ shown, {}, sequence });
    }

    // drawRect's four sides (top, bottom, left, right) make an outline; other lists are shapes.
    void noteRectangles (const juce::RectangleList<float>& list)
    {
        if (list.getNumRectangles() == 4)
        {
            const auto top = list.getRectangle (0), bottom = list.getRectangle (1), left = list.getRectangle (2),
                       right = list.getRectangle (3);
            const auto outer = list.getBounds();
            if (top.getY() == outer.getY() && top.getWidth() == outer.getWidth() && bottom.getBottom() == outer.getBottom()
                && bottom.getWidth() == outer.getWidth() && left.getX() == outer.getX() && right.getRight() == outer.getRight())
            {
                const juce::Rectangle<float> inner (left.getRight(), top.getBottom(), right.getX() - left.getRight(), bottom.getY() - top.getBottom());
                if (! inner.isEmpty())
                {
                    noteOutline (outer.transformedBy (current), inner.transformedBy (current));
                    return;
                }
            }
        }
        for (const auto& r : list)
            noteThinShape (r.transformedBy (current));
    }

    // A stroked closed shape (an outer and an inner closed sub-path, one round the other) is an
    // outline; one closed sub-path of four corners is a straight line when it is thin.
    void notePath (const juce::Path& path, const juce::AffineTransform& toDevice)
    {
        struct SubPath
        {
            float left = 0.0f, top = 0.0f, right = 0.0f, bottom = 0.0f;
            int points = 0;
            bool closed = false;
            juce::Rectangle<float> bounds() const { return { left, top, right - left, bottom - top }; }
        };
        std::vector<SubPath> subPaths;
        const auto add = [&subPaths, &toDevice] (float x, float y) {
            if (subPaths.empty())
                subPaths.emplace_back();
            auto& sub = subPaths.back();
            toDevice.transformPoint (x, y);
            if (sub.points++ == 0)
            {
                sub.left = sub.right = x;
                sub.top = sub.bottom = y;
            }
            sub.left = juce::jmin (sub.left, x);
            sub.right = juce::jmax (sub.right, x);
            sub.top = juce::jmin (sub.top, y);
            sub.bottom = juce::jmax (sub.bottom, y);
        };
        for (juce::Path::Iterator element (path); element.next();)
        {
            switch (element.elementType)
            {
                case juce::Path::Iterator::startNewSubPath:
                    subPaths.emplace_back();
                    add (element.x1, element.y1);
                    break;
                case juce::Path::Iterator::lineTo:
                    add (element.x1, element.y1);
                    break;
                case juce::Path::Iterator::quadraticTo:
                    add (element.x1, element.y1);
                    add (element.x2, element.y2);
                    break;
                case juce::Path::Iterator::cubicTo:
                    add (element.x1, element.y1);
                    add (element.x2, element.y2);
                    add (element.x3, element.y3);
                    break;
                case juce::Path::Iterator::closePath:
                    if (! subPaths.empty())
                        subPaths.back().closed = true;
                    break;
            }
        }
        if (subPaths.size() == 2 && subPaths[0].closed && subPaths[1].closed)
        {
            const auto a = subPaths[0].bounds(), b = subPaths[1].bounds();
            if (a != b && a.contains (b) && ! b.isEmpty())
                return noteOutline (a, b);
            if (a != b && b.contains (a) && ! a.isEmpty())
                return noteOutline (b, a);
        }
        if (subPaths.size() == 1 && subPaths[0].closed && subPaths[0].points <= 5)
            noteThinShape (subPaths[0].bounds());
        if (subPaths.size() == 1)
            noteCover (subPaths[0].bounds());
        if (! subPaths.empty())
        {
            auto bounds = subPaths[0].bounds();
            for (const auto& sub : subPaths)
                bounds = bounds.getUnion (sub.bounds());
            noteIcon (bounds);
        }
    }

    // The glyph numbers a text is drawn with, whitespace left out (it draws nothing).
    static juce::Array<int> visibleGlyphsOf (const juce::Font& font, const juce::String& text)
    {
        juce::Array<int> glyphs, visible;
        juce::Array<float> offsets;
        font.getGlyphPositions (text, glyphs, offsets);
        auto character = text.getCharPointer();
        for (int i = 0; i < glyphs.size() && ! character.isEmpty(); ++i)
        {
            const auto c = character.getAndAdvance();
            if (! juce::CharacterFunctions::isWhitespace (c) && c != 0xa0)
                visible.add (glyphs.getUnchecked (i));
        }
        return visible;
    }

    juce::juce_wchar characterOf (const juce::Font& font, int glyphNumber)
    {
        auto typeface = font.getTypefacePtr();
        if (typeface == nullptr)
            return '?';
        const auto key = typeface->getName() + "/" + typeface->getStyle();
        auto found = characterMaps.find (key);
        if (found == characterMaps.end())
        {
            std::map<int, juce::juce_wchar> map;
            const juce::String extra (juce::CharPointer_UTF8 ("\xe2\x80\xa6\xe2\x80\x94\xe2\x80\x93\xce\x94\xc2\xb1\xc2\xb0\xc3\x97\xe2\x96\xb6\xe2\x85\xa1\xe2\x96\xa0"));
            juce::String characters;
            for (juce::juce_wchar c = 0x21; c < 0x7f; ++c)
                characters += juce::String::charToString (c);
            characters += extra;
            for (auto p = characters.getCharPointer(); ! p.isEmpty();)
            {
                const auto c = p.getAndAdvance();
                juce::Array<int> glyphs;
                juce::Array<float> offsets;
                typeface->getGlyphPositions (juce::String::charToString (c), glyphs, offsets);
                if (glyphs.size() == 1)
                    map.emplace (glyphs.getFirst(), c);
            }
            found = characterMaps.emplace (key, std::move (map)).first;
        }
        const auto c = found->second.find (glyphNumber);
        return c != found->second.end() ? c->second : (juce::juce_wchar) '?';
    }

    void noteGlyph (const juce::Font& font, int glyphNumber, const juce::AffineTransform& transform)
    {
        const auto toDevice = transform.followedBy (current);
        const auto pen = juce::Point<float>().transformedBy (toDevice);
        juce::Rectangle<float> ink;
        if (auto typeface = font.getTypefacePtr())
        {
            juce::Path outline;
            typeface->getOutlineForGlyph (glyphNumber, outline);
            ink = outline.getBoundsTransformed (
                juce::AffineTransform::scale (font.getHeight() * font.getHorizontalScale(), font.getHeight()).followedBy (toDevice));
        }
        const float deviceHeight = font.getHeight() * std::sqrt (std::abs (toDevice.getDeterminant()));
        glyphs.push_back ({ pen.x, pen.y, font.getHeight() });
        const auto character = characterOf (font, glyphNumber);

        // A glyph on the run's baseline that starts back over the one before it (short of its
        // advance by more than kerning takes) is another text drawn over this one.
        const bool drawnBack = open && ! drawnGlyphs.isEmpty() && std::abs (pen.y - runBaseline) <= 0.5f
                               && pen.x < lastAdvanceEnd - 0.15f * deviceHeight;
        // Undeclared glyphs start a new run on another font, another baseline, a step back or a
        // wide gap. A squeezed line keeps its run: JUCE's "..." comes in the unsqueezed font. A
        // declared run ends with its text: what follows is another text.
        if (open && ! run.declared
            && (font.withHorizontalScale (1.0f) != runFont.withHorizontalScale (1.0f) || std::abs (pen.y - runBaseline) > 0.5f
                || pen.x < lastPen.x || drawnBack || pen.x - lastInkRight > deviceHeight))
            closeRun();
        if (open && run.declared && (drawnBack || (! drawnGlyphs.isEmpty() && drawnGlyphs == expectedGlyphs)))
            closeRun();
        if (! open)
        {
            open = true;
            run = {};
            run.box = getClipBounds().toFloat().transformedBy (current);
        }
        if (drawnGlyphs.isEmpty())
        {
            runFont = font;
            runBaseline = pen.y;
            run.fontHeight = deviceHeight;
            runSequence = ++sequence;
        }
        drawnGlyphs.add (glyphNumber);
        run.text += juce::String::charToString (character);
        if (! ink.isEmpty())
            run.ink = run.ink.isEmpty() ? ink : run.ink.getUnion (ink);
        lastPen = pen;
        lastInkRight = ink.isEmpty() ? pen.x : ink.getRight();
        // Where the next glyph of the same text begins at the earliest (the ink's end for a glyph
        // whose character is not known).
        lastAdvanceEnd = character == '?' ? lastInkRight
                                          : juce::Point<float> (font.getStringWidthFloat (juce::String::charToString (character)), 0.0f)
                                                .transformedBy (toDevice)
                                                .x;
    }

    void closeRun()
    {
        if (! open)
            return;
        if (run.declared)
            run.cutShort = drawnGlyphs != expectedGlyphs;
        else
            run.cutShort = run.text.endsWith ("...");
        if (run.declared || ! drawnGlyphs.isEmpty())
        {
            runs.push_back (run);
            runSequences.push_back (drawnGlyphs.isEmpty() ? ++sequence : runSequence);
            runBaselines.push_back (runBaseline);
        }
        open = false;
        run = {};
        drawnGlyphs.clearQuick();
        expectedGlyphs.clearQuick();
    }

    void popState()
    {
        if (! saved.empty())
        {
            current = saved.back().transform;
            fill = saved.back().fill;
            saved.pop_back();
        }
    }

    // How opaque the current fill paints: its colour's alpha, its opacity and the layers' opacity.
    struct Fill
    {
        bool solid = true;          // one colour (a gradient or an image hides nothing for certain)
        float opacity = 1.0f;       // the colour's alpha, or a gradient's or image's opacity
        float layer = 1.0f;         // the transparency layers' opacity
        float brightness = 1.0f;    // of its colour (1 for a gradient or an image)
        float alpha() const { return opacity * layer; }
    };
    struct Saved
    {
        juce::AffineTransform transform;
        Fill fill;
    };
    // A shape drawn, in device pixels, and when: every drawing call counts one on.
    struct Shape
    {
        juce::Rectangle<float> area, inner;
        int sequence = 0;
    };
    juce::AffineTransform current;
    Fill fill;
    std::vector<Saved> saved;
    int sequence = 0, runSequence = 0;
    std::vector<int> runSequences;  // beside runs: when each was drawn
    std::vector<float> runBaselines; // beside runs: the baseline of each
    std::vector<Shape> outlines, thinShapes, covers, icons;
    std::map<juce::String, std::map<int, juce::juce_wchar>> characterMaps;

    bool open = false;
    DrawnTextRun run;
    juce::Array<int> drawnGlyphs, expectedGlyphs;
    juce::Font runFont;
    float runBaseline = 0.0f, lastInkRight = 0.0f, lastAdvanceEnd = 0.0f;
    juce::Point<float> lastPen;
};

// Paints the component into a recorder of its size.
template <typename Use>
void paintThroughRecorder (juce::Component& component, Use&& use)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, component.getWidth()), juce::jmax (1, component.getHeight()), true);
    TextRecorder recorder (image);
    TextRecorder::active = &recorder;
    {
        juce::Graphics g (recorder);
        component.paintEntireComponent (g, true);
    }
    recorder.finish();
    TextRecorder::active = nullptr;
    use (recorder);
}

juce::String describe (juce::Rectangle<float> r)
{
    return "(" + juce::String (r.getX(), 1) + ", " + juce::String (r.getY(), 1) + ", " + juce::String (r.getWidth(), 1) + " x "
           + juce::String (r.getHeight(), 1) + ")";
}

juce::String nameOf (const DrawnTextRun& run)
{
    return "\"" + (run.declared ? run.declaredText : run.text) + "\"";
}
} // namespace

std::vector<float> drawnGlyphHeights (juce::Component& component)
{
    std::vector<float> heights;
    paintThroughRecorder (component, [&heights] (TextRecorder& recorder) { heights = recorder.heights; });
    return heights;
}

std::vector<DrawnGlyph> drawnGlyphs (juce::Component& component)
{
    std::vector<DrawnGlyph> glyphs;
    paintThroughRecorder (component, [&glyphs] (TextRecorder& recorder) { glyphs = recorder.glyphs; });
    return glyphs;
}

std::vector<float> drawnGlyphScreenHeights (juce::Component& window)
{
    const float scale = window.getDesktopScaleFactor();
    juce::Image image (juce::Image::ARGB, juce::jmax (1, juce::roundToInt ((float) window.getWidth() * scale)),
                       juce::jmax (1, juce::roundToInt ((float) window.getHeight() * scale)), true);
    TextRecorder recorder (image);
    recorder.screenPixels = true;
    {
        juce::Graphics g (recorder);
        g.addTransform (juce::AffineTransform::scale (scale));
        window.paintEntireComponent (g, true);
    }
    recorder.finish();
    return recorder.heights;
}

float largestDrawnTextHeight (juce::Component& component)
{
    const auto heights = drawnGlyphHeights (component);
    return heights.empty() ? 0.0f : *std::max_element (heights.begin(), heights.end());
}

std::vector<DrawnTextRun> recordDrawnText (juce::Component& component)
{
    std::vector<DrawnTextRun> runs;
    paintThroughRecorder (component, [&runs] (TextRecorder& recorder) { runs = recorder.runs; });
    return runs;
}

void declareDrawnText (const juce::String& text, juce::Rectangle<float> box)
{
    if (TextRecorder::active != nullptr)
        TextRecorder::active->declare (text, box);
}

std::vector<juce::String> findTextLayoutFaults (const std::vector<DrawnTextRun>& runs, juce::Rectangle<float> within, float tolerance)
{
    std::vector<const DrawnTextRun*> shown;
    std::vector<juce::String> faults;
    // The same text drawn again on its own ink (a two-tone readout: once more in another colour
    // through a clip) is one text, judged where it was drawn first.
    const auto drawnAgain = [&shown, tolerance] (const DrawnTextRun& run) {
        for (const auto* earlier : shown)
            if (earlier->text == run.text && earlier->ink.expanded (tolerance).contains (run.ink) && run.ink.expanded (tolerance).contains (earlier->ink))
                return true;
        return false;
    };
    for (const auto& run : runs)
    {
        const bool drawn = ! run.ink.isEmpty();
        const bool inside = within.isEmpty() || (drawn ? run.ink.intersects (within) : run.box.intersects (within));
        if (! inside)
            continue;
        if (! drawn)
        {
            if (run.declared && run.declaredText.trim().isNotEmpty() && ! run.box.isEmpty())
                faults.push_back (nameOf (run) + " was not drawn in its box " + describe (run.box));
            continue;
        }
        if (drawnAgain (run))
            continue;
        shown.push_back (&run);
        if (run.cutShort)
            faults.push_back (nameOf (run) + " is cut short: drawn as \"" + run.text + "\"");
        if (! run.box.expanded (tolerance).contains (run.ink))
            faults.push_back (nameOf (run) + " leaves its box: ink " + describe (run.ink) + ", box " + describe (run.box));
        // Ink that reaches into an outline's border is on it, or past it.
        for (const auto& outline : run.outlines)
        {
            const auto reached = run.ink.getIntersection (outline.outer);
            if (reached.getWidth() > tolerance && reached.getHeight() > tolerance && ! outline.inner.expanded (tolerance).contains (reached))
                faults.push_back (nameOf (run) + " lies on a border: ink " + describe (run.ink) + ", border from " + describe (outline.outer)
                                  + " in to " + describe (outline.inner));
        }
        for (const auto& line : run.lines)
        {
            const auto crossed = run.ink.getIntersection (line);
            if (juce::jmax (crossed.getWidth(), crossed.getHeight()) > tolerance)
                faults.push_back (nameOf (run) + " has a line over it: ink " + describe (run.ink) + ", line " + describe (line));
        }
        // Text partly on an icon reads over its shape; text wholly inside one is on a badge. Only
        // the ink inside the run's box counts (a row's text cut by a list's edge, over its face).
        const auto boxedInk = run.box.intersects (run.ink) ? run.box.getIntersection (run.ink) : run.ink;
        for (const auto& icon : run.icons)
        {
            const auto met = boxedInk.getIntersection (icon);
            if (met.getWidth() > tolerance && met.getHeight() > tolerance && ! icon.expanded (tolerance).contains (boxedInk))
                faults.push_back (nameOf (run) + " lies over an icon: ink " + describe (run.ink) + ", icon " + describe (icon));
        }
    }
    for (size_t i = 0; i < shown.size(); ++i)
    {
        for (size_t j = i + 1; j < shown.size(); ++j)
        {
            const auto overlap = shown[i]->ink.getIntersection (shown[j]->ink);
            if (overlap.getWidth() > tolerance && overlap.getHeight() > tolerance)
                faults.push_back (nameOf (*shown[i]) + " overlaps " + nameOf (*shown[j]) + " by " + describe (overlap));
        }
    }
    return faults;
}

std::vector<juce::String> textLayoutFaults (juce::Component& component, juce::Rectangle<float> within, float tolerance)
{
    return findTextLayoutFaults (recordDrawnText (component), within, tolerance);
}
} // namespace zorvi::test
