#pragma once
#include <JuceHeader.h>

#include <future>

// The window's background image resampled to the window's size with high-quality resampling, as it
// shows over black (opaque, no alpha). Resampling the large original takes tens of milliseconds at
// 200 %: it is made on a worker as soon as the window's size is known (construction, a new UI
// scale), so that the window's first paint finds it made, or waits only for what is left of it,
// instead of making it inside the paint.
//
// Message thread only (both calls). The worker reads only its own copy of the original (images are
// shared by reference and never changed after loading) and writes only the image it returns.
namespace zorvi::ui
{
class ResampledBackground
{
public:
    ResampledBackground() = default;
    ~ResampledBackground(); // waits for a resampling under way (bounded: one image of the window's size)

    // Starts resampling `original` to width x height on a worker unless that size is already made or
    // under way. An invalid original asks for nothing.
    void request (const juce::Image& original, int width, int height);

    // The original resampled to width x height: the one made for that size, waiting for the worker
    // if it is still making it, or made here when it was not asked for. Invalid when the original is.
    juce::Image get (const juce::Image& original, int width, int height);

    // How many images were resampled on the calling thread rather than by the worker (for tests).
    int madeInPlace() const noexcept { return inPlaceCount; }

    // The resampling itself: the original resampled and drawn over black into an opaque image.
    static juce::Image resample (const juce::Image& original, int width, int height);

private:
    void collect();

    std::future<juce::Image> pending;
    int pendingWidth = 0, pendingHeight = 0;
    juce::Image made;
    int inPlaceCount = 0;

    JUCE_DECLARE_NON_COPYABLE (ResampledBackground)
};
} // namespace zorvi::ui
