#pragma once
#include <JuceHeader.h>

#include <vector>

// The live waveform's two traces drawn by the program's own rasteriser: each trace a polyline
// stroked with rounded joints and ends, antialiased by the share of each pixel the stroke covers
// across its width, and the drop shadow under both made from the same coverage. The traces move
// by a fraction of a pixel on every frame; building a stroke outline and an edge table for each of
// them (and a third for the shadow's mask) costs several times the pixels they colour.
// Message thread only (the editor's paint).
namespace zorvi::ui
{
// The traces' points in the context's units: one point of each trace per entry, the upper and
// the lower one at the same x. A line breaks before each point whose index is in `starts`.
struct LiveTracePoints
{
    std::vector<float> x, upperY, lowerY;
    std::vector<int> starts;

    void clear()
    {
        x.clear();
        upperY.clear();
        lowerY.clear();
        starts.clear();
    }
    void add (float px, float upper, float lower, bool startsLine)
    {
        if (startsLine)
            starts.push_back ((int) x.size());
        x.push_back (px);
        upperY.push_back (upper);
        lowerY.push_back (lower);
    }
};

struct LiveTraceLook
{
    float upperWidth = 1.15f, lowerWidth = 1.0f;
    juce::Colour upper, lower, shadow;
    int shadowRadius = 8;
};

// Coverage of polylines stroked with rounded joints and ends, in a single-channel image whose
// pixel (0, 0) lies at `origin` (pixels of the scale the points are given in). A pixel takes the
// largest coverage of any segment's stroke: the coverage of the union of the segments.
class TraceCoverage
{
public:
    // Starts an empty (all zero) mask of the area; its image is kept between frames.
    void reset (juce::Rectangle<int> area);
    // Adds the stroke of one trace: points (x, y[i]) scaled by `scale`, lines breaking at `starts`.
    void addStroke (const LiveTracePoints&, bool upper, float width, float scale);
    // Takes over, pixel by pixel, the larger coverage of two masks of the same area.
    void addMaximumOf (const TraceCoverage&, const TraceCoverage&);
    // Marks every pixel as possibly coloured (the mask was changed from outside, as a blur does).
    void markWhollyColoured();
    // Each row's columns [first, end) that may hold colour (empty where first >= end).
    const std::vector<std::pair<int, int>>& rowSpans() const noexcept { return spans; }
    const juce::Image& image() const noexcept { return mask; }
    juce::Image& image() noexcept { return mask; }
    juce::Point<int> origin() const noexcept { return area.getPosition(); }

private:
    // Sets the coloured rows' columns back to zero (the rest already are).
    void clearSpans();

    juce::Image mask;
    juce::Rectangle<int> area;
    std::vector<std::pair<int, int>> spans;
};

// Draws the shadow under both traces, the lower trace and the upper trace over it, where the
// context maps its units to whole pixels at a scale of 1 or 2; false, drawing nothing, elsewhere
// (the caller then strokes the traces as paths).
bool drawLiveTraces (juce::Graphics&, const LiveTracePoints&, const LiveTraceLook&);
} // namespace zorvi::ui
