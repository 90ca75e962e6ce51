#pragma once
#include <JuceHeader.h>

// What the screen shows of a window that is repainted only where it asks to be: a picture of the
// whole window, then, at each present(), the areas the window (or any child) asked to repaint since
// the last one painted over it, as the window's peer paints them. A window that forgets to repaint
// something it changed keeps showing the old pixels there, so the picture then differs from a whole
// new paint of the window. Another window of the program shown over it (a menu, an alert) can be put
// on the picture too: once it closes, its pixels stay there until the window repaints that area, as
// on a screen whose window system does not ask for it. Message thread.
namespace zorvi::ui::testing
{
class ScreenMirror
{
public:
    // Starts recording the window's repaint requests (through the window's cached-image hook, which
    // every repaint of the window and of its children passes; a window on the desktop never paints
    // through it) and takes the first picture.
    explicit ScreenMirror (juce::Component& windowToMirror) : window (windowToMirror)
    {
        window.setCachedComponentImage (new Recorder (*this));
        requested.clear(); // the hook's own installation repaints the window
        picture = paintWhole();
    }

    ~ScreenMirror() { window.setCachedComponentImage (nullptr); }

    // Paints what was asked for since the last call over the picture and returns it (window pixels).
    juce::RectangleList<int> present()
    {
        auto region = requested;
        requested.clear();
        region.clipTo (window.getLocalBounds());
        if (picture.getBounds() != window.getLocalBounds())
        {
            picture = paintWhole();
            return region;
        }
        if (! region.isEmpty())
        {
            for (const auto& area : region)
                picture.clear (area);
            juce::Graphics g (picture);
            g.reduceClipRegion (region);
            window.paintEntireComponent (g, true);
        }
        return region;
    }

    // What was asked for since the last present().
    const juce::RectangleList<int>& pending() const noexcept { return requested; }

    // Puts another top-level window of the program on the picture where it lies over the window,
    // as it looks now.
    void showCovering (juce::Component& other)
    {
        const auto area = window.getLocalArea (nullptr, other.getScreenBounds());
        if (area.getIntersection (window.getLocalBounds()).isEmpty())
            return;
        const auto look = other.createComponentSnapshot (other.getLocalBounds(), true, 1.0f);
        juce::Graphics g (picture);
        g.drawImage (look, area.toFloat());
    }

    // The pixels where the picture differs from a whole new paint of the window by more than
    // `tolerance` in a channel (blending a kept image and drawing afresh may differ by a unit or
    // two), with their bounds.
    struct Stale
    {
        int pixels = 0;
        juce::Rectangle<int> bounds;
    };
    // Only the pixels within `area` (window pixels) count when it is not empty.
    Stale staleAgainstWholePaint (int tolerance = 3, juce::Rectangle<int> area = {})
    {
        const auto whole = paintWhole();
        Stale stale;
        if (whole.getBounds() != picture.getBounds())
            return { whole.getWidth() * whole.getHeight(), whole.getBounds() };
        const auto counted = area.isEmpty() ? whole.getBounds() : area.getIntersection (whole.getBounds());
        const juce::Image::BitmapData a (picture, juce::Image::BitmapData::readOnly), b (whole, juce::Image::BitmapData::readOnly);
        for (int y = counted.getY(); y < counted.getBottom(); ++y)
        {
            for (int x = counted.getX(); x < counted.getRight(); ++x)
            {
                const auto p = a.getPixelColour (x, y), q = b.getPixelColour (x, y);
                const auto off = [tolerance] (juce::uint8 u, juce::uint8 v) { return std::abs ((int) u - (int) v) > tolerance; };
                if (off (p.getRed(), q.getRed()) || off (p.getGreen(), q.getGreen()) || off (p.getBlue(), q.getBlue())
                    || off (p.getAlpha(), q.getAlpha()))
                {
                    ++stale.pixels;
                    const juce::Rectangle<int> pixel (x, y, 1, 1);
                    stale.bounds = stale.bounds.isEmpty() ? pixel : stale.bounds.getUnion (pixel);
                }
            }
        }
        return stale;
    }

    const juce::Image& getPicture() const noexcept { return picture; }

private:
    struct Recorder : juce::CachedComponentImage
    {
        explicit Recorder (ScreenMirror& m) : mirror (m) {}
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override
        {
            mirror.requested.add (mirror.window.getLocalBounds());
            return true;
        }
        bool invalidate (const juce::Rectangle<int>& area) override
        {
            mirror.requested.add (area);
            return true;
        }
        void releaseResources() override {}
        ScreenMirror& mirror;
    };

    juce::Image paintWhole()
    {
        juce::Image image (juce::Image::ARGB, juce::jmax (1, window.getWidth()), juce::jmax (1, window.getHeight()), true);
        juce::Graphics g (image);
        window.paintEntireComponent (g, true);
        return image;
    }

    juce::Component& window;
    juce::Image picture;
    juce::RectangleList<int> requested;

    JUCE_DECLARE_NON_COPYABLE (ScreenMirror)
};
} // namespace zorvi::ui::testing
