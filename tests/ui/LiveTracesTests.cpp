// The live waveform's traces drawn by the program's own rasteriser: each stroke covers its width
// wherever it runs, breaks where a line ends, is rounded at its ends, lands where the framework's
// own stroke of the same path lands (at 100 % and 200 %), keeps the trace's colour, and its shadow
// stays within the shadow's reach.

#include "ui/editor/LiveTraces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
using zorvi::ui::LiveTracePoints;
using zorvi::ui::TraceCoverage;

// The coverage of one column of a mask, in pixels (255 is one whole pixel).
double columnCoverage (const juce::Image& mask, int x)
{
    double sum = 0.0;
    for (int y = 0; y < mask.getHeight(); ++y)
        sum += (double) mask.getPixelAt (x, y).getAlpha() / 255.0;
    return sum;
}

// A straight trace from (x0, y0) to (x1, y1) as a line of points one unit apart.
LiveTracePoints straightTrace (float x0, float y0, float x1, float y1)
{
    LiveTracePoints points;
    const int steps = (int) std::ceil (x1 - x0);
    for (int i = 0; i <= steps; ++i)
    {
        const float t = (float) i / (float) steps;
        const float y = y0 + t * (y1 - y0);
        points.add (x0 + t * (x1 - x0), y, y, i == 0);
    }
    return points;
}

// A waveform-like envelope of 96 points about a centre line, as the recording view gives it.
LiveTracePoints envelope (float phase)
{
    LiveTracePoints points;
    for (int i = 0; i < 96; ++i)
    {
        const float amplitude = 1.0f + 14.0f * std::abs (std::sin (0.21f * (float) i + phase));
        points.add (8.0f + 1.2f * (float) i, 30.0f - amplitude, 30.0f + 0.72f * amplitude, i == 0);
    }
    return points;
}
} // namespace

// Catches a stroke that is too thin or too thick, or thins where it runs between pixels or slants
// (a coverage rule that takes the distance without the pixel's own width, or a mask offset by half
// a pixel): inside the line, the columns hold the width of the stroke across it (its width over
// the cosine of its slope), at every position and scale.
TEST (LiveTraceCoverage, AStrokeCoversItsWidthInEveryColumn)
{
    struct Row
    {
        float y0, y1, width, scale;
    };
    const Row rows[] = {
        { 20.5f, 20.5f, 1.0f, 1.0f },  { 20.0f, 20.0f, 1.0f, 1.0f }, { 20.3f, 20.3f, 1.15f, 1.0f }, { 20.75f, 20.75f, 1.15f, 2.0f },
        { 10.0f, 40.0f, 1.15f, 1.0f }, { 15.2f, 30.9f, 1.0f, 2.0f },  { 32.0f, 12.5f, 2.3f, 1.0f },
    };
    for (const auto& row : rows)
    {
        const auto points = straightTrace (4.0f, row.y0, 44.0f, row.y1);
        TraceCoverage coverage;
        coverage.reset ({ 0, 0, (int) (50 * row.scale), (int) (50 * row.scale) });
        coverage.addStroke (points, true, row.width, row.scale);
        const float slope = (row.y1 - row.y0) / 40.0f;
        const double expected = row.width * row.scale * std::sqrt (1.0 + slope * slope);
        // A slanted line's columns cut its pixels differently in turn: each within a tenth, their
        // mean within 2 %.
        double sum = 0.0;
        int columns = 0;
        for (int x = (int) (10 * row.scale); x < (int) (38 * row.scale); ++x, ++columns)
        {
            const double covered = columnCoverage (coverage.image(), x);
            sum += covered;
            EXPECT_NEAR (covered, expected, 0.1 * expected)
                << "from y " << row.y0 << " to " << row.y1 << ", width " << row.width << " at " << row.scale << "x, column " << x;
        }
        EXPECT_NEAR (sum / columns, expected, 0.02 * expected) << "from y " << row.y0 << " to " << row.y1 << " at " << row.scale << "x";
    }
}

// Catches a line that runs on across a break (the learning band's gap drawn over), a flat or
// missing end, or a stroke drawn beyond the mask: two lines with a gap between them leave the
// gap's columns empty, each end reaches half the width beyond its last point and no further, and
// points far outside the mask colour nothing and write nothing out of it.
TEST (LiveTraceCoverage, ALineBreakLeavesAGapWithRoundedEnds)
{
    LiveTracePoints points;
    for (int i = 0; i <= 10; ++i)
        points.add (5.0f + (float) i, 20.5f, 20.5f, i == 0);
    for (int i = 0; i <= 10; ++i)
        points.add (25.0f + (float) i, 20.5f, 20.5f, i == 0);
    points.add (-400.0f, -300.0f, -300.0f, true);
    points.add (-380.0f, 900.0f, 900.0f, false);
    TraceCoverage coverage;
    coverage.reset ({ 0, 0, 40, 40 });
    coverage.addStroke (points, true, 2.0f, 1.0f);
    const auto& mask = coverage.image();
    EXPECT_NEAR (columnCoverage (mask, 10), 2.0, 0.05);
    EXPECT_NEAR (columnCoverage (mask, 30), 2.0, 0.05);
    for (int x = 17; x <= 22; ++x)
        EXPECT_EQ (columnCoverage (mask, x), 0.0) << "column " << x << " lies in the gap";
    // The first line ends at x = 15: its cap covers the column from 15 to 16 about the line's
    // centre, rounded (less than a whole column at its middle row, more than nothing).
    EXPECT_GT (mask.getPixelAt (15, 20).getAlpha(), 128);
    EXPECT_EQ (mask.getPixelAt (16, 18).getAlpha(), 0) << "the cap is round, not square";
    EXPECT_EQ (columnCoverage (mask, 0), 0.0);
    EXPECT_EQ (columnCoverage (mask, 39), 0.0);
}

namespace
{
// The coverage a pixel takes by the rule the rasteriser keeps: the largest, over the segments, of
// the part of the pixel's width across the segment (at its nearest point) the stroke covers.
int definedCoverage (const LiveTracePoints& points, const std::vector<float>& ys, float r, float scale, int px, int py)
{
    int best = 0;
    const float reach = r + 0.5f, inner = r - 0.5f, innerSquared = inner > 0.0f ? inner * inner : -1.0f;
    for (size_t i = 0; i + 1 < points.x.size(); ++i)
    {
        if (std::find (points.starts.begin(), points.starts.end(), (int) i + 1) != points.starts.end())
            continue;
        const float ax = points.x[i] * scale, ay = ys[i] * scale, dx = points.x[i + 1] * scale - ax, dy = ys[i + 1] * scale - ay;
        const float lengthSquared = dx * dx + dy * dy;
        const float inverse = lengthSquared > 1.0e-12f ? 1.0f / lengthSquared : 0.0f;
        const float cx = (float) px + 0.5f - ax, cy = (float) py + 0.5f - ay;
        const float t = juce::jlimit (0.0f, 1.0f, (cx * dx + cy * dy) * inverse);
        const float ex = cx - t * dx, ey = cy - t * dy;
        const float distanceSquared = ex * ex + ey * ey;
        if (distanceSquared >= reach * reach)
            continue;
        int value = 255;
        if (distanceSquared > innerSquared)
        {
            const float distance = std::sqrt (distanceSquared);
            value = juce::jlimit (0, 255, (int) ((std::min (distance + 0.5f, r) - std::max (distance - 0.5f, -r)) * 255.0f + 0.5f));
        }
        best = std::max (best, value);
    }
    return best;
}
} // namespace

// Every `step`-th point of an envelope: segments several pixels long, wider than the rasteriser
// takes as narrow.
LiveTracePoints everyNthPoint (const LiveTracePoints& all, int step)
{
    LiveTracePoints points;
    for (size_t i = 0; i < all.x.size(); i += (size_t) step)
        points.add (all.x[i], all.upperY[i], all.lowerY[i], i == 0);
    return points;
}

// Catches a pixel the rasteriser's rows leave out or colour by another rule than the others (a
// column group that stops short of a row's end or runs past it, a lane out of place, a pair of rows
// taken together whose second row lies past the segment's, a row's span that misses a coloured
// pixel): every pixel of the mask, and only pixels within the spans, hold
// exactly the coverage the rule gives, for both traces of a moving envelope with a break, at both
// scales and widths, the mask placed off the origin, with points about a pixel apart (narrow
// segments) and with every seventh of them (segments that run over many columns).
TEST (LiveTraceCoverage, EveryPixelHoldsTheCoverageItsNearestSegmentGives)
{
    for (const int step : { 1, 7 })
        for (const float scale : { 1.0f, 2.0f })
            for (const float phase : { 0.0f, 0.37f, 1.9f })
            {
                auto points = everyNthPoint (envelope (phase), step);
                points.starts.push_back (40 / step); // a break, as the learning band leaves
                const juce::Rectangle<int> area ((int) (3 * scale), (int) (9 * scale), (int) (118 * scale), (int) (44 * scale));
                for (const bool upper : { true, false })
                {
                    const float width = upper ? 1.15f : 1.0f;
                    TraceCoverage coverage;
                    coverage.reset (area);
                    coverage.addStroke (points, upper, width, scale);
                    const auto& ys = upper ? points.upperY : points.lowerY;
                    int wrong = 0;
                    for (int y = 0; y < area.getHeight(); ++y)
                    {
                        const auto span = coverage.rowSpans()[(size_t) y];
                        for (int x = 0; x < area.getWidth(); ++x)
                        {
                            const int expected = definedCoverage (points, ys, 0.5f * width * scale, scale, x + area.getX(), y + area.getY());
                            const int got = coverage.image().getPixelAt (x, y).getAlpha();
                            if (got != expected || (expected > 0 && (x < span.first || x >= span.second)))
                                if (++wrong <= 5)
                                    ADD_FAILURE() << "every " << step << " points, scale " << scale << ", phase " << phase << (upper ? ", upper" : ", lower") << ": pixel (" << x
                                                  << ", " << y << ") holds " << got << ", the rule gives " << expected << ", row span "
                                                  << span.first << ".." << span.second;
                        }
                    }
                    EXPECT_EQ (wrong, 0);
                }
            }
}

// Catches traces drawn in the wrong place, at the wrong scale or in the wrong colour: drawn over
// black, the traces with no shadow land where the framework's stroke of the same lines lands
// (each pixel within a fifth of full colour, their sums within a few per cent), at 100 % and
// 200 %, and a pixel the upper trace covers wholly has the trace's own colour.
TEST (LiveTraces, LandWhereTheFrameworksStrokeLandsInTheTracesColour)
{
    for (const float scale : { 1.0f, 2.0f })
        for (const float phase : { 0.0f, 1.3f })
        {
            const auto points = envelope (phase);
            zorvi::ui::LiveTraceLook look;
            look.upper = juce::Colour (0xf5d8e6f2u);
            look.lower = juce::Colour (0x47c0d0e0u);
            look.shadow = juce::Colours::transparentBlack;
            const auto render = [&] (bool own) {
                juce::Image image (juce::Image::ARGB, (int) (140 * scale), (int) (64 * scale), true, juce::SoftwareImageType());
                juce::Graphics g (image);
                g.fillAll (juce::Colours::black);
                g.addTransform (juce::AffineTransform::scale (scale));
                if (own)
                {
                    EXPECT_TRUE (zorvi::ui::drawLiveTraces (g, points, look));
                    return image;
                }
                juce::Path upper, lower;
                for (size_t i = 0; i < points.x.size(); ++i)
                {
                    if (i == 0)
                    {
                        upper.startNewSubPath (points.x[i], points.upperY[i]);
                        lower.startNewSubPath (points.x[i], points.lowerY[i]);
                        continue;
                    }
                    upper.lineTo (points.x[i], points.upperY[i]);
                    lower.lineTo (points.x[i], points.lowerY[i]);
                }
                g.setColour (look.lower);
                g.strokePath (lower, juce::PathStrokeType (look.lowerWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
                g.setColour (look.upper);
                g.strokePath (upper, juce::PathStrokeType (look.upperWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
                return image;
            };
            const auto own = render (true), stock = render (false);
            double ownSum = 0.0, stockSum = 0.0;
            int far = 0;
            for (int y = 0; y < own.getHeight(); ++y)
                for (int x = 0; x < own.getWidth(); ++x)
                {
                    const int a = own.getPixelAt (x, y).getGreen(), b = stock.getPixelAt (x, y).getGreen();
                    ownSum += a;
                    stockSum += b;
                    far += std::abs (a - b) > 51 ? 1 : 0;
                }
            EXPECT_NEAR (ownSum, stockSum, 0.05 * stockSum) << scale << "x, phase " << phase;
            EXPECT_LE (far, (int) (0.01 * own.getWidth() * own.getHeight())) << scale << "x, phase " << phase;

            // A flat upper trace through the middle of a row of pixels covers them wholly: they
            // take the trace's colour over black.
            const auto flat = straightTrace (10.0f, 20.5f, 60.0f, 20.5f);
            juce::Image image (juce::Image::ARGB, (int) (140 * scale), (int) (64 * scale), true, juce::SoftwareImageType());
            {
                juce::Graphics g (image);
                g.fillAll (juce::Colours::black);
                g.addTransform (juce::AffineTransform::scale (scale));
                auto upperOnly = look;
                upperOnly.lower = juce::Colours::transparentBlack;
                EXPECT_TRUE (zorvi::ui::drawLiveTraces (g, flat, upperOnly));
            }
            const auto probe = image.getPixelAt ((int) (30 * scale), (int) (20 * scale));
            const auto expected = juce::Colours::black.overlaidWith (look.upper);
            EXPECT_NEAR (probe.getRed(), expected.getRed(), 3) << scale << "x";
            EXPECT_NEAR (probe.getGreen(), expected.getGreen(), 3) << scale << "x";
            EXPECT_NEAR (probe.getBlue(), expected.getBlue(), 3) << scale << "x";
        }
}

// Catches a shadow that is missing, or reaches beyond the blur's radius from the traces (it would
// be left behind by the repaint of the live waveform's band): drawn alone, it colours the pixels
// beside the traces and none further than radius + 2 units from their points' bounds.
TEST (LiveTraces, TheShadowStaysWithinItsReach)
{
    for (const float scale : { 1.0f, 2.0f })
    {
        const auto points = envelope (0.4f);
        zorvi::ui::LiveTraceLook look;
        look.upper = look.lower = juce::Colours::transparentBlack;
        look.shadow = juce::Colour (0x824fa3e0u);
        juce::Image image (juce::Image::ARGB, (int) (160 * scale), (int) (80 * scale), true, juce::SoftwareImageType());
        {
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale (scale));
            EXPECT_TRUE (zorvi::ui::drawLiveTraces (g, points, look));
        }
        float top = 1.0e9f, bottom = -1.0e9f;
        for (size_t i = 0; i < points.x.size(); ++i)
        {
            top = std::min (top, points.upperY[i]);
            bottom = std::max (bottom, points.lowerY[i]);
        }
        const auto reach = juce::Rectangle<float>::leftTopRightBottom (points.x.front(), top, points.x.back(), bottom)
                               .expanded ((float) look.shadowRadius + 2.0f) * scale;
        int outside = 0, coloured = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > 0)
                    ++(reach.contains ((float) x + 0.5f, (float) y + 0.5f) ? coloured : outside);
        EXPECT_EQ (outside, 0) << scale << "x";
        EXPECT_GT (image.getPixelAt ((int) (40 * scale), (int) (30 * scale)).getAlpha(), 0) << scale << "x: between the traces";
        EXPECT_GT (coloured, 1000) << scale << "x";
    }
}
