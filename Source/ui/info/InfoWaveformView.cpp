// The INFO panel's WAVEFORM editor view: the header, the zoomable waveform of the selected slot (and
// the other slots with OVERLAY) with its time grid, PAD region, fade preview and reference lines,
// the ruler and the OFFSET, END and fade-start markers. What it shows is the sample after the
// pending edits; nothing here changes it. Message thread.

#include "ui/editor/PluginEditor.h"
#include "ui/toolkit/ToolkitColours.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

using Editor = ZorviQuendalAudioProcessorEditor;
using zorvi::ui::atAlpha;
using zorvi::ui::atFraction;
using Processor = ZorviQuendalAudioProcessor;
namespace info = zorvi::ui::info;

namespace
{
const juce::Colour cream (0xfff1ead7u);

// Where the waveform draws: the plot, the visible range and the amplitude scale.
struct Plot
{
    juce::Rectangle<float> area;
    double start = 0.0, end = 0.0;
    float centreY = 0.0f;
    float scale = 1.0f;

    float xOf (double t) const { return area.getX() + (float) ((t - start) * area.getWidth() / (end - start)); }
    bool shows (double t) const { return t >= start && t <= end; }
    // A dashed vertical line over the plot at t (from `from` down to the plot's bottom).
    void dashAt (juce::Graphics& g, double t, float on, float off, float thickness, float from) const
    {
        const float dash[] = { on, off };
        const float x = xOf (t);
        g.drawDashedLine ({ x, from, x, area.getBottom() }, dash, 2, thickness);
    }
    // A one-unit vertical fill over the plot at t, on the nearest whole unit.
    void fillAt (juce::Graphics& g, double t) const
    {
        g.fillRect ((float) juce::roundToInt (xOf (t)), area.getY(), 1.0f, area.getHeight());
    }
};

// One slot's audio as the trace reads it: the channel mean of a frame.
struct SlotAudio
{
    const float* const* channels = nullptr;
    int first = 0, count = 0, frames = 0;

    float meanAt (int frame) const
    {
        float sum = 0.0f;
        for (int c = 0; c < count; ++c)
            sum += channels[first + c][frame];
        return sum / (float) count;
    }
};

// The fade window the raw audio is weighted with: full level before `start`, silent from `end`.
struct FadeWindow
{
    bool used = false;
    double start = 0.0, end = 0.0;
    Processor::SampleFadeCurve curve = Processor::SampleFadeCurve::Linear;

    float weightAt (double t) const
    {
        if (! used)
            return 1.0f;
        if (t >= end)
            return 0.0f;
        if (t < start)
            return 1.0f;
        return info::fadeWeight (curve, end > start ? (t - start) / (end - start) : 1.0);
    }
};

using TraceCache = ZorviQuendalAudioProcessorEditor::InfoTraceCache;

// The channel mean of every frame in [from, to) into means (from at index 0), summed in the
// trace's own order (0, then each channel in turn, then divided by the count) so that each value
// is the one SlotAudio::meanAt gives; channel by channel, so that the compiler takes many frames
// per instruction.
void fillChannelMeans (const SlotAudio& audio, int from, int to, std::vector<float>& means)
{
    const auto count = (size_t) juce::jmax (0, to - from);
    if (means.size() < count)
        means.resize (count);
    float* __restrict out = means.data();
    std::fill (out, out + count, 0.0f);
    for (int c = 0; c < audio.count; ++c)
    {
        const float* __restrict in = audio.channels[audio.first + c] + from;
        for (size_t i = 0; i < count; ++i)
            out[i] += in[i];
    }
    const float divisor = (float) audio.count;
    for (size_t i = 0; i < count; ++i)
        out[i] /= divisor;
}

// The extremes of the weighted channel mean per pixel column (zoomed out beyond 2 frames per
// pixel), into the slot's cache unless it already holds them for this view. Each column's means are
// made at once into `means` (kept by the caller, so that a paint allocates nothing once it has grown
// to a column's frames); a column before the fade takes its extremes from them as they stand, a
// column that meets the fade weights each one.
void fillTraceColumns (TraceCache& cache, int fetch, const Plot& plot, const SlotAudio& audio, double displayStart, double rate,
                       const FadeWindow& fade, std::vector<float>& means)
{
    const int width = (int) plot.area.getWidth();
    if (cache.fetch == fetch && cache.width == width && cache.start == plot.start && cache.end == plot.end && cache.fadeUsed == fade.used
        && cache.fadeStart == fade.start && cache.fadeEnd == fade.end && cache.curve == (int) fade.curve && (int) cache.low.size() == width)
        return;
    cache.fetch = fetch;
    cache.width = width;
    cache.start = plot.start;
    cache.end = plot.end;
    cache.fadeUsed = fade.used;
    cache.fadeStart = fade.start;
    cache.fadeEnd = fade.end;
    cache.curve = (int) fade.curve;
    cache.low.assign ((size_t) juce::jmax (0, width), 0.0f);
    cache.high.assign ((size_t) juce::jmax (0, width), 0.0f);

    const double span = plot.end - plot.start;
    for (int i = 0; i < width; ++i)
    {
        const double columnStart = (plot.start + i * span / plot.area.getWidth() - displayStart) * rate;
        const double columnEnd = (plot.start + (i + 1) * span / plot.area.getWidth() - displayStart) * rate;
        const int from = juce::jlimit (0, audio.frames, (int) std::floor (columnStart));
        const int to = juce::jlimit (0, audio.frames, (int) std::ceil (columnEnd));
        // Nothing to read outside the audio, or wholly after the fade's end (silent there).
        if (from >= to || (fade.used && displayStart + from / rate >= fade.end))
            continue;
        fillChannelMeans (audio, from, to, means);
        const bool weighted = fade.used && (displayStart + to / rate) >= fade.start;
        float low = 0.0f, high = 0.0f;
        if (! weighted)
        {
            const auto extremes = juce::FloatVectorOperations::findMinAndMax (means.data(), to - from);
            low = extremes.getStart();
            high = extremes.getEnd();
        }
        else
        {
            low = means[0] * fade.weightAt (displayStart + from / rate);
            high = low;
            for (int frame = from + 1; frame < to; ++frame)
            {
                const float value = means[(size_t) (frame - from)] * fade.weightAt (displayStart + frame / rate);
                low = juce::jmin (low, value);
                high = juce::jmax (high, value);
            }
        }
        cache.low[(size_t) i] = low;
        cache.high[(size_t) i] = high;
    }
}

// One slot's trace: points per pixel when zoomed in to 2 frames per pixel or closer, else a
// vertical min-max line per pixel column (from the cache).
void paintSlotTrace (juce::Graphics& g, const Plot& plot, const SlotAudio& audio, double displayStart, double rate,
                     const FadeWindow& fade, float gain, juce::Colour colour, bool highlighted, TraceCache& cache, int fetch,
                     std::vector<float>& means)
{
    const int width = (int) plot.area.getWidth();
    if (width <= 0 || audio.count <= 0 || audio.frames <= 0)
        return;
    const double span = plot.end - plot.start;
    const double perPixel = span * rate / plot.area.getWidth();
    const float factor = gain * plot.scale;
    g.setColour (colour);

    if (perPixel <= 2.0)
    {
        juce::Path path;
        bool open = false;
        for (int i = 0; i < width; ++i)
        {
            const double t = i * span / plot.area.getWidth() + plot.start;
            const int frame = juce::roundToInt ((t - displayStart) * rate);
            if (frame < 0 || frame >= audio.frames)
            {
                open = false;
                continue;
            }
            const float value = audio.meanAt (frame) * fade.weightAt (t);
            const juce::Point<float> point (plot.area.getX() + (float) i, plot.centreY - value * factor);
            if (open)
                path.lineTo (point);
            else
                path.startNewSubPath (point);
            open = true;
        }
        g.strokePath (path, juce::PathStrokeType (highlighted ? 1.0f : 0.65f));
        return;
    }

    // The vertical lines as one filled path of thin rectangles: far cheaper than a line each.
    fillTraceColumns (cache, fetch, plot, audio, displayStart, rate, fade, means);
    const float thickness = highlighted ? 0.9f : 0.55f;
    juce::Path lines;
    lines.preallocateSpace (width * 5 + 8);
    for (int i = 0; i < width; ++i)
    {
        const float x = plot.area.getX() + (float) i + 0.5f;
        const float top = plot.centreY - cache.high[(size_t) i] * factor, bottom = plot.centreY - cache.low[(size_t) i] * factor;
        lines.addRectangle (x - thickness * 0.5f, juce::jmin (top, bottom), thickness, std::abs (bottom - top));
    }
    g.fillPath (lines);
}
} // namespace

void Editor::drawInfoWaveformEditor (juce::Graphics& g, juce::Rectangle<int> area, const zorvi::ui::InfoPanelShown& shown)
{
    const auto& snapshot = infoWaveformSnapshot; // the fetch the value names (made by makeInfoPanelShown)
    const auto slot = zorvi::ui::getCaptureSlotPaletteColour (shown.slot);
    const int selected = shown.slot;
    const auto& tail = shown.tail;
    const auto times = info::makeInfoWaveformTimes (snapshot, shown.workingOffsetMs, shown.tail);
    const double rate = snapshot.sampleRate;
    const bool expandedLayout = shown.expanded;
    auto& regions = infoRegions;

    const int x = area.getX(), width = area.getWidth();
    int y = area.getY(), remaining = area.getHeight();
    const auto take = [&remaining] (int height) {
        const int h = juce::jmax (0, juce::jmin (remaining, height));
        remaining -= h;
        return h;
    };

    // Vertical layout: the footer's band at the bottom, the header, a gap, the waveform. The
    // compact editor shows what its height holds (all of it at the panel's usual height).
    const auto parts = expandedLayout ? info::CompactInfoEditorParts {} : info::compactInfoEditorParts (remaining);
    juce::Rectangle<int> footer;
    if (expandedLayout)
    {
        const int footerHeight = take (11);
        footer = { x, area.getBottom() - footerHeight, width, footerHeight };
    }
    else if (parts.footer)
    {
        const int footerHeight = take (11);
        const int gripX = regions.expandToggle.getX();
        const int footerX = juce::jmin (gripX - 3, x);
        footer = { footerX, area.getBottom() - footerHeight, gripX - 3 - footerX, footerHeight };
        take (2);
    }
    const juce::Rectangle<int> header (x, y, width, take (12));
    y = header.getBottom();
    y += take (2);
    int waveHeight = 0;
    if (! expandedLayout)
        waveHeight = parts.waveformHeight;
    else
        waveHeight = remaining < 51 ? 25 : (remaining < 90 ? remaining - 26 : 64);
    waveHeight = take (waveHeight);
    const int waveY = y;
    y += waveHeight;

    // Header. A header too long for the compact panel leaves out its PAD (the waveform shades the
    // pad), so that the length and PENDING stay whole.
    {
        const double lengthMs = snapshot.endSamples * 1000.0 / rate;
        const auto headerText = [&] (bool withPad) {
            return info::infoHeaderText (selected, shown.captureNumber, shown.review, snapshot.column, snapshot.row, lengthMs,
                                         withPad && times.padShown, snapshot.requestedAutoEndPadMs, shown.edits.hasChanges(), shown.audioMissing);
        };
        const juce::Font font (11.0f, juce::Font::bold);
        auto text = headerText (true);
        if (! info::fitsOneLine (text, font, (float) header.getWidth(), 0.66f))
            text = headerText (false);
        g.setColour (atAlpha (slot, 0xeb));
        g.setFont (font);
        drawInfoFittedText (g, text, header, juce::Justification::centredLeft, 1, 0.66f);
    }

    // The visible range (the value's, which its maker wrote back).
    const info::TimeRange view { shown.viewStartSeconds, shown.viewEndSeconds };

    // The waveform's frame, plot, tick-label row and handle strip.
    const juce::Rectangle<int> wave (x, waveY, width, waveHeight);
    regions.waveformArea = wave;
    for (int s = 0; s < numSlots; ++s)
        regions.shownCellSlotLengths[(size_t) s] = snapshot.slotChannelCounts[(size_t) s] > 0
                                                       ? juce::jmax (1, snapshot.slotAppliedEndSamples[(size_t) s])
                                                       : 0;
    const juce::Rectangle<float> frame ((float) x + 0.5f, (float) waveY + 0.5f, juce::jmax ((float) width - 1.0f, 0.0f),
                                        juce::jmax ((float) waveHeight - 1.0f, 0.0f));
    g.setColour (juce::Colour (0xeb000000u));
    g.fillRect (frame);
    g.setColour (atAlpha (slot, 0x47));
    g.drawRect (frame, 1.0f);

    Plot plot;
    plot.area = { (float) x + 0.5f, (float) waveY + 0.5f, (float) width - 1.0f, juce::jmax ((float) waveHeight - 1.0f - 17.0f, 0.0f) };
    plot.start = view.start;
    plot.end = view.end > view.start ? view.end : view.start + 1.0e-9;
    plot.centreY = (float) juce::roundToInt (plot.area.getY() + plot.area.getHeight() * 0.5f);
    const float plotBottom = plot.area.getBottom();
    const juce::Rectangle<float> strip ((float) x + 0.5f, plotBottom + 10.0f, (float) width - 1.0f, 7.0f);

    // Grid (none at zero: the time-zero line marks it).
    const auto grid = info::makeTimeGrid (view, plot.area.getWidth());
    g.setColour (atAlpha (slot, 0x13));
    for (const double tick : grid.ticksMs)
        if (! info::isZeroTick (tick, grid))
            plot.fillAt (g, tick / 1000.0);

    // The PAD after an automatic END.
    if (times.padShown && view.end > times.detectedEnd && view.start < times.appliedEnd)
    {
        const float from = plot.xOf (juce::jmax (times.detectedEnd, view.start));
        const float to = plot.xOf (juce::jmin (times.appliedEnd, view.end));
        g.setColour (atAlpha (slot, 0x13));
        g.fillRect (juce::Rectangle<float> (from, plot.area.getY(), juce::jmax (0.0f, to - from), plot.area.getHeight()));
        if (plot.shows (times.detectedEnd))
        {
            g.setColour (atAlpha (slot, 0x8a));
            plot.dashAt (g, times.detectedEnd, 3.0f, 2.0f, 0.8f, plot.area.getY());
        }
    }

    // The fade-out preview: strips fading from 0.18 at its start to 0.015 at its end.
    {
        const double regionStart = times.slotPending ? times.pendingFadeStart : times.appliedFadeStart;
        const double regionEnd = times.slotPending ? times.editedEnd : times.appliedEnd;
        const auto curve = times.slotPending ? tail.fadeCurve : snapshot.requestedFadeCurve;
        if (view.end > regionStart && regionEnd > view.start)
        {
            const float x0 = plot.xOf (juce::jmax (regionStart, view.start));
            const float x1 = plot.xOf (juce::jmin (regionEnd, view.end));
            if (x0 < x1)
            {
                const int strips = juce::jlimit (8, 256, (int) std::ceil (x1 - x0));
                for (int i = 0; i < strips; ++i)
                {
                    const float u0 = (float) i / (float) strips, u1 = (float) (i + 1) / (float) strips;
                    const float weight = info::fadeWeight (curve, juce::jlimit (0.0f, 1.0f, (u0 + u1) / 2.0f));
                    g.setColour (slot.withAlpha (weight * 0.165f + 0.015f));
                    g.fillRect (juce::Rectangle<float> (x0 + u0 * (x1 - x0), plot.area.getY(), (u1 - u0) * (x1 - x0) + 0.5f, plot.area.getHeight()));
                }
            }
        }
    }

    // Where a changed fade will start.
    if (times.fadeChanged && plot.shows (times.pendingFadeStart))
    {
        g.setColour (atAlpha (slot, 0x7a));
        plot.dashAt (g, times.pendingFadeStart, 2.0f, 2.0f, 0.8f, plot.area.getY());
    }

    // Centre line.
    g.setColour (atAlpha (slot, 0x29));
    g.fillRect (plot.area.getX(), plot.centreY, plot.area.getWidth(), 1.0f);

    // The loudest visible peak of the drawn slots reaches 44 % of the plot's height.
    const auto& audio = snapshot.audio;
    const int frames = audio.getNumSamples();
    const bool overlay = shown.overlay && info::slotsWithAudio (snapshot) >= 2;
    const auto drawn = [&] (int s) {
        const auto i = (size_t) s;
        return (s == selected || overlay) && snapshot.slotChannelStarts[i] >= 0 && snapshot.slotChannelCounts[i] > 0
               && snapshot.slotChannelStarts[i] + snapshot.slotChannelCounts[i] <= audio.getNumChannels();
    };
    std::array<float, Processor::numCaptureSlots> gains {};
    float peak = 0.0f;
    {
        const int i0 = juce::jlimit (0, frames, juce::roundToInt ((view.start - times.displayStart) * rate));
        const int i1 = juce::jlimit (i0, frames, juce::roundToInt ((view.end - times.displayStart) * rate));
        for (int s = 0; s < numSlots; ++s)
        {
            if (! drawn (s))
                continue;
            const auto i = (size_t) s;
            gains[i] = Processor::dbToGain (shown.outputGainDb[i]);
            auto& cache = infoTraceCache[i];
            if (cache.fetch != infoSnapshotFetches || cache.peakFrom != i0 || cache.peakTo != i1)
            {
                // A new key for the columns too: they belong to the same fetch and view.
                cache.fetch = infoSnapshotFetches;
                cache.width = -1;
                cache.peakFrom = i0;
                cache.peakTo = i1;
                cache.peak = 0.0f;
                if (! audio.hasBeenCleared() && i1 > i0)
                {
                    for (int c = 0; c < snapshot.slotChannelCounts[i]; ++c)
                    {
                        const auto range = juce::FloatVectorOperations::findMinAndMax (audio.getReadPointer (snapshot.slotChannelStarts[i] + c, i0), i1 - i0);
                        cache.peak = juce::jmax (cache.peak, std::abs (range.getStart()), std::abs (range.getEnd()));
                    }
                }
            }
            peak = juce::jmax (peak, cache.peak * gains[i]);
        }
    }
    plot.scale = plot.area.getHeight() * 0.44f / juce::jmax (peak, 1.0e-5f);

    // Traces: the other slots under the selected one.
    {
        const juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (plot.area.toNearestIntEdges());
        const auto trace = [&] (int s, bool highlighted) {
            const auto i = (size_t) s;
            SlotAudio slotAudio { audio.getArrayOfReadPointers(), snapshot.slotChannelStarts[i], snapshot.slotChannelCounts[i], frames };
            FadeWindow fade;
            if (snapshot.showsRawAudio)
            {
                fade.used = true;
                const int end = snapshot.slotAppliedEndSamples[i] > 0 ? snapshot.slotAppliedEndSamples[i] : frames;
                fade.end = end / rate + times.appliedStart;
                fade.start = fade.end - snapshot.slotAppliedFadeOutSamples[i] / rate;
                fade.curve = snapshot.requestedSlotFadeCurve[i];
                if (s == selected && times.slotPending)
                {
                    fade.start = times.pendingFadeStart;
                    fade.end = times.editedEnd;
                    fade.curve = tail.fadeCurve;
                }
            }
            const bool inverted = shown.polarityInverted[i];
            const auto colour = atAlpha (zorvi::ui::getCaptureSlotPaletteColour (s), highlighted ? 0xf0 : 0x57);
            paintSlotTrace (g, plot, slotAudio, times.displayStart, rate, fade, inverted ? -gains[i] : gains[i], colour, highlighted,
                            infoTraceCache[i], infoSnapshotFetches, infoTraceMeans);
        };
        if (overlay)
            for (int s = 0; s < numSlots; ++s)
                if (s != selected && drawn (s))
                    trace (s, false);
        if (drawn (selected))
            trace (selected, true);
    }

    // Time zero, the applied start, and a pending start.
    if (plot.shows (0.0))
    {
        g.setColour (juce::Colour (0x75f1ead7u));
        plot.fillAt (g, 0.0);
    }
    if (plot.shows (times.appliedStart))
    {
        g.setColour (atAlpha (slot, 0xf0));
        plot.fillAt (g, times.appliedStart);
    }
    if (times.offsetPending && plot.shows (times.workingOffset))
    {
        g.setColour (atAlpha (slot, 0x9e));
        plot.dashAt (g, times.workingOffset, 2.0f, 2.0f, 0.9f, plot.area.getY());
    }

    // Ruler (its labels only where the waveform's area holds their row).
    g.setColour (atAlpha (slot, 0x33));
    g.fillRect (plot.area.getX(), (float) juce::roundToInt (plotBottom), plot.area.getWidth(), 1.0f);
    const float plotRight = plot.area.getRight();
    const bool labelRowFits = waveHeight >= 18;
    // Where the labels' texts lie along the ruler: a marker passes behind them.
    const float labelTop = (float) juce::roundToInt (plotBottom + 1.0f), labelHeight = 9.0f;
    std::array<juce::Range<float>, 64> labelSpans {};
    size_t labelCount = 0;
    for (const double tick : grid.ticksMs)
    {
        const bool zero = info::isZeroTick (tick, grid);
        const float tx = plot.xOf (tick / 1000.0);
        const auto colour = zero ? atAlpha (cream, 0xb8) : atAlpha (slot, 0x85);
        g.setColour (colour);
        g.drawLine (tx, plotBottom, tx, plotBottom + 2.0f, zero ? 0.9f : 0.6f);
        float labelX = juce::jmax (plot.area.getX() + 1.0f, tx - 20.0f);
        float labelWidth = 40.0f;
        if (labelX + 40.0f > plotRight - 1.0f)
        {
            labelX = juce::jmin (plotRight - 1.0f, labelX);
            labelWidth = plotRight - 1.0f - labelX;
        }
        if (! labelRowFits)
            continue;
        const juce::Font font (8.0f, zero ? juce::Font::bold : juce::Font::plain);
        const auto label = info::tickLabel (tick, grid);
        const auto box = juce::Rectangle<float> (labelX, labelTop, labelWidth, labelHeight).toNearestInt();
        g.setFont (font);
        drawInfoFittedText (g, label, box, juce::Justification::centred, 1, 0.62f);
        const float halfText = juce::jmin (font.getStringWidthFloat (label), (float) box.getWidth()) * 0.5f;
        if (labelCount < labelSpans.size())
            labelSpans[labelCount++] = { box.toFloat().getCentreX() - halfText, box.toFloat().getCentreX() + halfText };
    }
    const auto behindLabel = [&labelSpans, labelCount] (float lineX, float thickness) {
        for (size_t i = 0; i < labelCount; ++i)
            if (labelSpans[i].expanded (thickness * 0.5f + 1.0f).contains (lineX))
                return true;
        return false;
    };

    // Markers: OFFSET (its handle only on the lead slot), END and the fade start.
    regions.offsetHandle = regions.endHandle = regions.fadeHandle = {};
    const auto marker = [&] (double t, bool active, juce::Rectangle<float>& handle, float alpha) {
        if (! plot.shows (t))
            return;
        g.setColour (atFraction (slot, alpha));
        const float mx = plot.xOf (t);
        const float thickness = active ? 0.9f : 0.55f;
        if (behindLabel (mx, thickness))
        {
            g.drawLine (mx, plot.area.getY(), mx, labelTop, thickness);
            g.drawLine (mx, labelTop + labelHeight, mx, strip.getBottom() - 1.0f, thickness);
        }
        else
        {
            g.drawLine (mx, plot.area.getY(), mx, strip.getBottom() - 1.0f, thickness);
        }
        handle = { mx - 5.0f, strip.getY() - 1.0f, 10.0f, strip.getHeight() + 2.0f };
        if (active)
        {
            juce::Path triangle;
            triangle.addTriangle (mx, strip.getY() + 1.0f, mx - 3.5f, strip.getBottom() - 1.0f, mx + 3.5f, strip.getBottom() - 1.0f);
            g.fillPath (triangle);
        }
    };
    const bool lead = selected == shown.leadSlot;
    marker (times.offsetPending ? times.workingOffset : times.appliedStart, lead, regions.offsetHandle, lead ? 0.92f : 0.38f);
    marker (times.endChanged ? times.editedEnd : times.appliedEnd, true, regions.endHandle, 0.92f);
    const double fadeStart = times.slotPending ? times.pendingFadeStart : times.appliedFadeStart;
    if (plot.shows (fadeStart))
    {
        const float fx = plot.xOf (fadeStart);
        g.setColour (atAlpha (slot, 0xa8));
        plot.dashAt (g, fadeStart, 2.0f, 2.0f, 0.8f, plot.area.getY() + 5.0f);
        juce::Path triangle;
        triangle.addTriangle (fx - 3.5f, plot.area.getY() + 1.0f, fx + 3.5f, plot.area.getY() + 1.0f, fx, plot.area.getY() + 6.0f);
        g.fillPath (triangle);
        regions.fadeHandle = { fx - 5.0f, plot.area.getY() - 1.0f, 10.0f, 10.0f };
    }

    // The value row, the controls and the footer below.
    drawInfoWaveformControls (g, shown, times, x, y, width, remaining, footer, parts);
}
