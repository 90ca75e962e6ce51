#include "ui/editor/ResampledBackground.h"

#include <system_error>

namespace zorvi::ui
{
ResampledBackground::~ResampledBackground()
{
    if (pending.valid())
        pending.wait();
}

juce::Image ResampledBackground::resample (const juce::Image& original, int width, int height)
{
    width = juce::jmax (1, width);
    height = juce::jmax (1, height);
    const auto resampled = original.rescaled (width, height, juce::Graphics::highResamplingQuality);
    // As it shows over black, without an alpha channel: drawn over the black fill it gives the same
    // pixels, copied instead of blended.
    juce::Image opaque (juce::Image::RGB, width, height, false, juce::SoftwareImageType());
    juce::Graphics g (opaque);
    g.fillAll (juce::Colours::black);
    g.drawImageAt (resampled, 0, 0);
    return opaque;
}

void ResampledBackground::collect()
{
    if (pending.valid())
        made = pending.get();
}

void ResampledBackground::request (const juce::Image& original, int width, int height)
{
    if (! original.isValid())
        return;
    width = juce::jmax (1, width);
    height = juce::jmax (1, height);
    if (pending.valid() && pendingWidth == width && pendingHeight == height)
        return;
    if (! pending.valid() && made.getWidth() == width && made.getHeight() == height)
        return;

    collect(); // a resampling for another size finishes first (rare: the scale changed twice at once)
    pendingWidth = width;
    pendingHeight = height;
    try
    {
        pending = std::async (std::launch::async, [original, width, height] { return resample (original, width, height); });
    }
    catch (const std::system_error&)
    {
        // No thread to be had: the paint makes it in place, as it would have without a request.
        pending = {};
    }
}

juce::Image ResampledBackground::get (const juce::Image& original, int width, int height)
{
    if (! original.isValid())
        return {};
    width = juce::jmax (1, width);
    height = juce::jmax (1, height);
    collect();
    if (made.getWidth() != width || made.getHeight() != height)
    {
        made = resample (original, width, height);
        ++inPlaceCount;
    }
    return made;
}
} // namespace zorvi::ui
