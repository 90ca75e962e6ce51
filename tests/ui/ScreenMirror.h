#pragma once
#include <JuceHeader.h>

// What the screen shows of a window that is repainted only where it asks to be: a picture of the
// whole window, then, at each present(), the areas the window (or any child) asked to repaint since
// the last one painted over it, as the window's peer paints them. A window that forgets to repaint
// something it changed keeps showing the old pixels there, so the picture then differs from a whole
// new paint of the window. Message thread.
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

    // The pixels where the picture differs from a whole new paint of the window by more than
    // `tolerance` in a channel (blending a kept image and drawing afresh may differ by a unit or
    // two), with their bounds.
    struct Stale
    {
        int pixels = 0;
        juce::Rectangle<int> bounds;
    };
    Stale staleAgainstWholePaint (int tolerance = 3)
    {
        const auto whole = paintWhole();
        Stale stale;
        if (whole.getBounds() != picture.getBounds())
            return { whole.getWidth() * whole.getHeight(), whole.getBounds() };
        const juce::Image::BitmapData a (picture, juce::Image::BitmapData::readOnly), b (whole, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < whole.getHeight(); ++y)
        {
            for (int x = 0; x < whole.getWidth(); ++x)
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
