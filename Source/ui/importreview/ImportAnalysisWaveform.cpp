// The review overlay's waveform view: the lead overview across the visible range, every pixel column
// coloured by the hit it belongs to, the drag band and the time ruler of the primary hit.

#include "ui/importreview/ImportAnalysisComponent.h"
#include "ui/importreview/ImportReviewRules.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace zorvi::ui
{
namespace rules = importReview;

namespace
{
// The hexadecimal literals further down repeat this colour with other alpha values, so a change of
// accent has to reach them too.
const juce::Colour accent (0xffa83902u);
const juce::Colour lightText (0xfff6f1e2u);

// A vertical line at x from y0 to y1 (either order) of the given thickness.
void fillVerticalLine (juce::Graphics& g, float x, float y0, float y1, float thickness)
{
    // Centred on x, so that lines of different thickness in the same column cover each other
    // evenly.
    g.fillRect (juce::Rectangle<float> (x - thickness / 2.0f, juce::jmin (y0, y1), thickness, std::abs (y1 - y0)));
}
} // namespace

// Paints from back to front: outline, label, centre line, columns, drag band, ruler. The order
// matters, as the translucent band has to lie over the columns. Without an overview it stops after
// the outline, and without a valid primary hit before the ruler.
void ImportAnalysisComponent::drawWaveforms (juce::Graphics& g, juce::Rectangle<int> area, float s)
{
    const float x = (float) area.getX(), y = (float) area.getY(), w = (float) area.getWidth(), h = (float) area.getHeight();

    // The outline (the panel under it is filled with the card, see paint).
    const juce::Rectangle<float> background (x + 0.5f, y + 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f));
    g.setColour (juce::Colour (0x94a83902u));
    g.drawRoundedRectangle (background, 3.0f * s, 0.8f * s);

    // Nothing more without an overview.
    if (analysis.waveforms.empty())
        return;
    const auto& wave = analysis.waveforms.front();

    // Label.
    const float labelHeight = juce::jmax (juce::jmin (15.0f * s, 0.4f * h), 0.0f);
    g.setColour (juce::Colour (0xf5a83902u));
    g.setFont (juce::Font (11.0f * s, juce::Font::bold));
    // The label's height is capped at 40% of the area's, so at scale 1 an area 30 pixels high
    // allows 12 pixels instead of 15. A long name is squeezed to 0.68 of its width before it is
    // shortened.
    g.drawFittedText ("LEAD  " + juce::String (wave.channelCount >= 2 ? "STEREO  " : "MONO  ") + wave.name + "  "
                          + juce::String (juce::CharPointer_UTF8 ("\xe2\x98\x85")),
                      juce::roundToInt (x + 4.0f * s), juce::roundToInt (y + 0.5f * s), juce::roundToInt (juce::jmax (w - 8.0f * s, 0.0f)),
                      juce::roundToInt (juce::jmax (labelHeight - s, 0.0f)), juce::Justification::centredLeft, 1, 0.68f);

    const auto plot = rules::waveformPlot (area, s);
    const float px = plot.getX(), py = plot.getY(), pw = plot.getWidth(), ph = plot.getHeight();
    const float centreY = py + 0.5f * ph;
    // A full-scale sample reaches 43% of the plot's height to either side of the centre; in a plot
    // 100 pixels high the peaks stay 7 pixels from the edges.
    const float amplitude = 0.43f * ph;

    // Centre line.
    if (pw > 0.0f)
    {
        g.setColour (juce::Colour (0x29a83902u));
        // Rounded to a whole pixel, so that the line stays one crisp row instead of being smeared
        // over two.
        g.fillRect (juce::Rectangle<float> (px, (float) juce::roundToInt (centreY), pw, 1.0f));
    }

    // The hits in time order (stable: equal times keep index order), and who is selected.
    std::vector<int> order (analysis.hits.size());
    std::iota (order.begin(), order.end(), 0);
    // The column loop below advances through the hits without going back, which works only when
    // the onsets ascend.
    std::stable_sort (order.begin(), order.end(),
                      [this] (int a, int b) { return analysis.hits[(size_t) a].timeSeconds < analysis.hits[(size_t) b].timeSeconds; });
    // A flag per hit spares the column loop a search through selectedHits for each pixel.
    std::vector<bool> selected (analysis.hits.size(), false);
    for (const int i : selectedHits)
        if (isValidHit (i))
            selected[(size_t) i] = true;

    // Columns.
    const size_t buckets = juce::jmin (wave.minimum.size(), wave.maximum.size());
    if (buckets > 0)
    {
        // At least one column, even for a plot with hardly any width.
        const int columnCount = juce::roundToInt (pw) < 2 ? 1 : juce::roundToInt (pw);
        // The key is the column count and the visible range. The overview data and the hit onsets
        // are not compared, so a change to either also needs the cache to be invalidated.
        const bool cached = columnCount == cachedColumnCount && std::abs (cachedViewStartSeconds - viewStartSeconds) <= 1e-9
                            && std::abs (cachedViewEndSeconds - viewEndSeconds) <= 1e-9;
        if (! cached)
        {
            // The onsets go in ascending order, the same order the ownership sweep below uses.
            std::vector<double> times;
            times.reserve (order.size());
            for (const int i : order)
                times.push_back (analysis.hits[(size_t) i].timeSeconds);
            rules::reduceOverviewColumns (wave.minimum, wave.maximum, wave.durationSeconds, viewStartSeconds, viewEndSeconds,
                                          columnCount, times, columnMinimum, columnMaximum);
            cachedColumnCount = columnCount;
            cachedViewStartSeconds = viewStartSeconds;
            cachedViewEndSeconds = viewEndSeconds;
        }

        const int columns = analysis.velocityColumns;
        size_t owners = 0; // hits in time order with an onset at or before the column's end
        for (int k = 0; k < columnCount; ++k)
        {
            const double columnEnd = rules::overviewColumnEndSeconds (viewStartSeconds, viewEndSeconds, k, columnCount);
            // The count carries over from column to column, so the hits are walked once for the
            // whole plot. With onsets at 1.0 and 1.5 s and columns ending at 0.9, 1.2 and 1.6 s it
            // becomes 0, 1 and 2.
            while (owners < order.size() && analysis.hits[(size_t) order[owners]].timeSeconds <= columnEnd)
                ++owners;

            const float lineX = px + (float) k + 0.5f;
            // Screen y grows downwards, so the column's maximum gives the upper end.
            const float top = centreY - columnMaximum[(size_t) k] * amplitude;
            const float bottom = centreY - columnMinimum[(size_t) k] * amplitude;
            // Sound before the first onset belongs to no hit and gets a neutral tint.
            if (owners == 0)
            {
                g.setColour (juce::Colour (0x57a83902u));
                fillVerticalLine (g, lineX, top, bottom, 0.8f * s);
                continue;
            }

            // The latest onset so far owns the column; if several fall into one column, the last
            // of them colours it.
            const int owner = order[owners - 1];
            const auto& hit = analysis.hits[(size_t) owner];
            const bool isOwnerSelected = selected[(size_t) owner];
            if (hit.included && analysis.normalizeVelocityLayers)
            {
                g.setColour (juce::Colour (0x21a83902u));
                fillVerticalLine (g, lineX, top, bottom, juce::jmax (0.65f * s, 0.5f));

                // The level after normalisation over the dim source level.
                const float gainDb = hit.velocityColumn >= 0 && hit.velocityColumn < (int) analysis.velocityNormalizationGainDb.size()
                                         ? analysis.velocityNormalizationGainDb[(size_t) hit.velocityColumn]
                                         : 0.0f;
                // Gains of -100 dB or less count as silence; otherwise -6 dB gives about 0.5 and
                // +6 dB about 2. A hit whose column has no gain entry was given 0 dB above and
                // keeps its level.
                const float gain = gainDb <= -100.0f ? 0.0f : std::pow (10.0f, gainDb / 20.0f);
                // A boost can push a peak out of the plot: in a plot 100 pixels high, a peak of
                // 0.8 at gain 2 would rise 68.8 pixels above the centre, but only 50 are
                // available.
                const float normalisedTop = juce::jlimit (py, py + ph, centreY - columnMaximum[(size_t) k] * amplitude * gain);
                const float normalisedBottom = juce::jlimit (py, py + ph, centreY - columnMinimum[(size_t) k] * amplitude * gain);
                if (isOwnerSelected)
                {
                    g.setColour (lightText);
                    fillVerticalLine (g, lineX, normalisedTop, normalisedBottom, 1.2f * s);
                }
                else
                {
                    g.setColour (rules::layerColour (hit.velocityColumn, columns).withAlpha ((juce::uint8) 0xF0));
                    fillVerticalLine (g, lineX, normalisedTop, normalisedBottom, juce::jmax (0.95f * s, 0.8f));
                }
                continue;
            }

            // Reached by excluded hits, and by all hits while normalisation is off. Selection is
            // tested first, so a selected hit is drawn light even when it is excluded.
            float thickness = 0.8f * s;
            if (isOwnerSelected)
            {
                g.setColour (lightText);
                thickness = 1.2f * s;
            }
            else if (! hit.included)
            {
                // Hits the user excluded are fainter, at about 26% opacity, than those excluded
                // otherwise, at about 44%.
                g.setColour (juce::Colours::grey.withAlpha ((juce::uint8) (hit.excludedByUser ? 0x42 : 0x70)));
            }
            else
            {
                g.setColour (rules::layerColour (hit.velocityColumn, columns).withAlpha ((juce::uint8) 0xE6));
            }
            fillVerticalLine (g, lineX, top, bottom, thickness);
        }
    }

    // The drag band.
    if (waveformDragging)
    {
        // Clamped against the plot as it is now, which may differ from the one the positions were
        // taken in.
        const float a = juce::jlimit (px, px + pw, waveformPressPosition.x);
        const float b = juce::jlimit (px, px + pw, waveformDragPosition.x);
        const juce::Rectangle<float> band (juce::jmin (a, b), py, std::abs (b - a), ph);
        g.setColour (juce::Colour (0x1aa83902u));
        g.fillRect (band);
        g.setColour (juce::Colour (0xb8a83902u));
        g.drawRect (band, juce::jmax (0.8f * s, 0.7f));
    }

    // The time ruler from the primary hit to the next hit (or the end of the recording).
    if (! isValidHit (primaryHit))
        return;
    const double duration = juce::jmax (wave.durationSeconds, 0.001);
    const double hitTime = analysis.hits[(size_t) primaryHit].timeSeconds;
    // The nearest later onset wins, found without relying on the order of the hits. Onsets equal
    // to the primary hit's are skipped, or the ruler would have no length: with hits at 1.0, 1.0
    // and 1.4 s it ends at 1.4 s.
    double rulerEnd = duration;
    for (const auto& other : analysis.hits)
        if (other.timeSeconds > hitTime + 1e-9)
            rulerEnd = juce::jmin (rulerEnd, other.timeSeconds);

    const auto ruler = rules::computeTimeRuler (plot, s, viewStartSeconds, viewEndSeconds, hitTime, rulerEnd);
    if (! ruler.visible)
        return;
    g.setColour (accent.withAlpha (rules::alphaByte (0.28f * ruler.spanFade)));
    g.drawLine (ruler.x0, ruler.baseline, ruler.x1, ruler.baseline, juce::jmax (0.65f * s, 0.5f));
    const juce::Font labelFont (8.0f * s, juce::Font::plain);
    for (const auto& tick : ruler.ticks)
    {
        g.setColour (accent.withAlpha (rules::alphaByte (0.62f * tick.fade)));
        g.drawLine (tick.x, ruler.baseline, tick.x, ruler.baseline + tick.size * s, juce::jmax (0.72f * s, 0.5f));
        // Unlabelled ticks are done once their line is drawn.
        if (! tick.labelled)
            continue;
        g.setColour (accent.withAlpha (rules::alphaByte (0.72f * tick.fade)));
        g.setFont (labelFont);
        g.drawFittedText (juce::String (juce::roundToInt (tick.valueMs)) + "ms", tick.labelBox.toNearestInt(), juce::Justification::centred,
                          1, 0.6f);
    }
}
} // namespace zorvi::ui
