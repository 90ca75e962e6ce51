#include "support/DrawnText.h"

#include <algorithm>
#include <map>

namespace zorvi::test
{
namespace
{
using Renderer = juce::LowLevelGraphicsSoftwareRenderer;

/** The software renderer, noting every glyph it draws: the font's height, the glyph's ink in device
    pixels, and which run it belongs to. It follows the context's transform itself (the renderer
    keeps it private), so positions are those of the pixels. Every drawing call of another kind,
    and every change of the transform, ends the run being collected. */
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

    void finish() { closeRun(); }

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
        const auto& font = getFont();
        heights.push_back (font.getHeight() * (screenPixels ? getPhysicalPixelScaleFactor() : 1.0f));
        noteGlyph (font, glyphNumber, transform);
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
        saved.push_back (current);
        Renderer::saveState();
    }
    void restoreState() override
    {
        closeRun();
        popTransform();
        Renderer::restoreState();
    }
    void beginTransparencyLayer (float opacity) override
    {
        closeRun();
        saved.push_back (current);
        Renderer::beginTransparencyLayer (opacity);
    }
    void endTransparencyLayer() override
    {
        closeRun();
        popTransform();
        Renderer::endTransparencyLayer();
    }

    void setFill (const juce::FillType& fill) override
    {
        closeRun();
        Renderer::setFill (fill);
    }
    void setOpacity (float opacity) override
    {
        closeRun();
        Renderer::setOpacity (opacity);
    }
    void fillRect (const juce::Rectangle<int>& r, bool replace) override
    {
        closeRun();
        Renderer::fillRect (r, replace);
    }
    void fillRect (const juce::Rectangle<float>& r) override
    {
        closeRun();
        Renderer::fillRect (r);
    }
    void fillRectList (const juce::RectangleList<float>& list) override
    {
        closeRun();
        Renderer::fillRectList (list);
    }
    void fillPath (const juce::Path& path, const juce::AffineTransform& transform) override
    {
        closeRun();
        Renderer::fillPath (path, transform);
    }
    void drawImage (const juce::Image& image, const juce::AffineTransform& transform) override
    {
        closeRun();
        Renderer::drawImage (image, transform);
    }
    void drawLine (const juce::Line<float>& line) override
    {
        closeRun();
        Renderer::drawLine (line);
    }

private:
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

        // Undeclared glyphs start a new run on another font, another baseline, a step back or a
        // wide gap. A squeezed line keeps its run: JUCE's "..." comes in the unsqueezed font.
        if (open && ! run.declared
            && (font.withHorizontalScale (1.0f) != runFont.withHorizontalScale (1.0f) || std::abs (pen.y - runBaseline) > 0.5f
                || pen.x < lastPen.x || pen.x - lastInkRight > deviceHeight))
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
        }
        drawnGlyphs.add (glyphNumber);
        run.text += juce::String::charToString (characterOf (font, glyphNumber));
        if (! ink.isEmpty())
            run.ink = run.ink.isEmpty() ? ink : run.ink.getUnion (ink);
        lastPen = pen;
        lastInkRight = ink.isEmpty() ? pen.x : ink.getRight();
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
            runs.push_back (run);
        open = false;
        run = {};
        drawnGlyphs.clearQuick();
        expectedGlyphs.clearQuick();
    }

    void popTransform()
    {
        if (! saved.empty())
        {
            current = saved.back();
            saved.pop_back();
        }
    }

    juce::AffineTransform current;
    std::vector<juce::AffineTransform> saved;
    std::map<juce::String, std::map<int, juce::juce_wchar>> characterMaps;

    bool open = false;
    DrawnTextRun run;
    juce::Array<int> drawnGlyphs, expectedGlyphs;
    juce::Font runFont;
    float runBaseline = 0.0f, lastInkRight = 0.0f;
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
