/*
 * Turns sizes, sample counts and processor snapshots into the rectangles, time ranges and texts of
 * an info panel, without painting or keeping state between calls. makeInfoWaveformTimes puts the
 * snapshot on one axis in seconds; visibleInfoRange and the offset, fade and end texts then read
 * those times. Zoom and pan return a range together with a mode, and visibleInfoRange understands
 * both, so the caller can store them and pass them back. The later functions map dB levels to
 * pixels for a dynamics plot and a tuner meter, and place boxes within a row.
 */
#include "ui/info/InfoPanelRules.h"
#include "ui/editor/EditorRules.h"
#include "ui/settings/SettingsChoices.h"

#include <cmath>

namespace zorvi::ui::info
{
// Infinity and NaN give 0, so callers can pass the result of a division straight in.
int roundHalfEven (double value) noexcept
{
    if (! std::isfinite (value))
        return 0;
    // The limit of two billion stays inside a 32-bit int, whose maximum is 2147483647, so the
    // rounded value can be held.
    return Processor::roundHalfToEven (juce::jlimit (-2.0e9, 2.0e9, value));
}

// A handle with no width or height cannot be hit. That test has to come before the expansion,
// because growing an empty rectangle would give it a clickable area.
bool onHandle (juce::Rectangle<float> handle, juce::Point<float> p, float grow) noexcept
{
    return handle.getWidth() > 0.0f && handle.getHeight() > 0.0f && handle.expanded (grow).contains (p);
}

namespace
{
// A decimal with a fixed number of places; 0 places gives the integer (halves to even).
juce::String fixed (double value, int decimals)
{
    if (decimals <= 0)
        return juce::String (roundHalfEven (value));
    return juce::String (value, decimals);
}
} // namespace

//==================================================================================================
std::array<juce::Rectangle<int>, 2> infoTabAreas (int panelX, int ty, int contentWidth, int rowHeight)
{
    // Both tabs share at most 200 pixels. A contentWidth of 300 gives hw 100, so the tabs are 98
    // wide and start at panelX + 8 and panelX + 108, with a gap of 2 between them.
    const int full = juce::jmin (contentWidth, 200);
    const int hw = full / 2;
    // Takes one pixel off both sides of a cell; a cell under 3 pixels collapses to 0 rather than
    // going negative.
    const auto side = [] (int value) { return value < 3 ? 0 : value - 2; };
    const int height = side (rowHeight);
    return { juce::Rectangle<int> (panelX + 8, ty + 1, side (hw), height),
             juce::Rectangle<int> (panelX + 8 + hw, ty + 1, side (juce::jmin (full - hw, hw)), height) };
}

// Takes zero-based half-open ranges and prints one-based inclusive ones. The exclusive end already
// equals the one-based last index, so only the first gets + 1: columns 0 to 4 read V1-V4.
juce::String recordRangeLabel (int firstColumn, int endColumn, int firstRow, int endRow)
{
    return "RANGE  V" + juce::String (firstColumn + 1) + "-V" + juce::String (endColumn) + "  RR" + juce::String (firstRow + 1) + "-RR"
           + juce::String (endRow);
}

// The order of the tests is the priority of the messages. During review a requested pause wins
// over listening, and a missing audio device is reported only when no hit is being finished,
// nothing is listening and no accept is offered.
juce::String recordingStatusLine (const RecordingLineState& state)
{
    if (state.review)
    {
        if (state.pauseRequested || (state.capturing && ! state.listening))
            return "FINISHING HIT...";
        if (state.listening)
            return "RECORDING IN ORDER";
        if (state.acceptOffered)
            return "CHECK, THEN ACCEPT";
        if (state.audioDeviceMissing)
            return noAudioDeviceText();
        return state.pausedByDeviceChange ? pausedByDeviceChangeText() : juce::String ("PAUSED - REVIEW OR CONTINUE");
    }
    // The plus binds tighter than the conditional, so CELLS is appended to the count only and not
    // to the device message.
    return state.audioDeviceMissing ? noAudioDeviceText() : juce::String (state.rangeCellCount) + " CELLS";
}

//==================================================================================================
int infoControlPreferredWidth (int item) noexcept
{
    // Indexed by control number, so the order of the widths must follow the numbering of the
    // controls. An index out of range yields 0 instead of reading past the table.
    static constexpr int widths[infoControlCount] = { 43, 18, 14, 14, 22, 7, 30, 44, 48, 44, 52, 32, 34, 29, 42, 7 };
    return item >= 0 && item < infoControlCount ? widths[item] : 0;
}

// Shrinks preferred widths in proportion to fit the row, but never stretches them. The result has
// one rectangle per item in the same order, so callers can match them by index.
std::vector<juce::Rectangle<int>> layoutInfoButtonRow (juce::Rectangle<int> row, const int* items, int count)
{
    std::vector<juce::Rectangle<int>> result ((size_t) juce::jmax (0, count));
    if (count <= 0)
        return result;

    int sum = 0;
    for (int k = 0; k < count; ++k)
        sum += infoControlPreferredWidth (items[k]);
    // One pixel is reserved between neighbours. The lower bound of count leaves a pixel per button
    // for the scaling even when the row is too narrow.
    const int available = juce::jmax (row.getWidth() - (count - 1), count);
    const double scale = sum > 0 ? juce::jmin ((double) available / (double) sum, 1.0) : 1.0;

    std::vector<int> widths ((size_t) count);
    int total = 0;
    for (int k = 0; k < count; ++k)
    {
        widths[(size_t) k] = juce::jmax (1, juce::roundToInt (infoControlPreferredWidth (items[k]) * scale));
        total += widths[(size_t) k];
    }
    // Rounding can overshoot the space, so buttons give back one pixel from the right. Widths 7,
    // 14 and 14 in a row of 26 have 24 available: scaled they round to 5, 10 and 10, which is 25,
    // so the last becomes 9.
    for (int k = count - 1; k >= 0 && total > available; --k)
    {
        if (widths[(size_t) k] > 1)
        {
            --widths[(size_t) k];
            --total;
        }
    }

    int x = row.getX();
    for (int k = 0; k < count; ++k)
    {
        // In a row too narrow for the minimum widths, the remaining buttons shrink to width 0 at
        // the right edge instead of spilling out.
        const int room = juce::jmax (0, row.getRight() - x);
        const int width = juce::jmin (widths[(size_t) k], room);
        result[(size_t) k] = { x, row.getY(), width, row.getHeight() };
        x += width;
        if (k < count - 1)
            x += juce::jmin (1, juce::jmax (0, row.getRight() - x));
    }
    return result;
}

// Hands out the height in a fixed order of importance, after reserving the header and a waveform
// of 30. What is left over goes to the waveform. Changing the order of the take calls changes
// which parts vanish first in a low panel.
CompactInfoEditorParts compactInfoEditorParts (int height) noexcept
{
    constexpr int headerAndGap = 12 + 2, smallestWaveform = 30, rowHeight = 14, rowGap = 1, footerBand = 11 + 2;
    CompactInfoEditorParts parts;
    int room = height - headerAndGap - smallestWaveform;
    int used = 0, rows = 0;
    // A part that does not fit is skipped, but later ones are still tried. At height 72 the room
    // is 28: the view row takes 14, the next two need 15 and fail, and the footer still fits with
    // 13, leaving a waveform of 31.
    const auto take = [&] (bool& shown, int need) {
        if (room < need)
            return;
        shown = true;
        room -= need;
        used += need;
    };
    // The gap is charged only from the second visible row on, so rows counts the rows actually
    // shown and not those tried.
    const auto takeRow = [&] (bool& shown) {
        take (shown, rowHeight + (rows > 0 ? rowGap : 0));
        rows += shown ? 1 : 0;
    };
    takeRow (parts.viewRow);
    takeRow (parts.applyRow);
    takeRow (parts.tailRow);
    take (parts.footer, footerBand);
    takeRow (parts.autoTrimRow);
    // Below a height of 44 no optional part fits, and the waveform takes what the header leaves,
    // down to 0.
    parts.waveformHeight = juce::jmax (0, height - headerAndGap - used);
    return parts;
}

//==================================================================================================
InfoWaveformTimes makeInfoWaveformTimes (const Processor::InfoWaveformSnapshot& snapshot, int workingOffsetMs,
                                         const Processor::SlotTailSettings& tail)
{
    InfoWaveformTimes t;
    t.rate = snapshot.sampleRate;
    // Written as a negated comparison so that a NaN rate is rejected too. The caller then gets the
    // times without any of the values computed below.
    if (! (t.rate > 0.0))
        return t;
    const double rate = t.rate;
    t.displayStart = snapshot.displayStartSamples / rate;
    t.appliedStart = snapshot.appliedOffsetSamples / rate;
    // End positions count from the applied start, not from zero. At 48000 Hz an offset of 480 and
    // an end of 48000 samples put appliedEnd at 1.01 s. Manual tail ends are used on the axis
    // directly, without adding the offset.
    t.appliedEnd = t.appliedStart + snapshot.endSamples / rate;
    t.detectedEnd = t.appliedStart + snapshot.detectedEndSamples / rate;
    t.appliedFade = snapshot.fadeOutSamples / rate;
    t.appliedFadeStart = t.appliedEnd - t.appliedFade;
    t.workingOffset = workingOffsetMs / 1000.0;
    t.editedEnd = tail.tailManual ? tail.tailEndMs / 1000.0 : t.appliedEnd;
    t.pendingFadeStart = t.editedEnd - tail.fadeOutMs / 1000.0;
    // The bounds cover both the applied and the edited positions, so a marker for a pending change
    // stays within the full view. The upper bound is also never below zero.
    t.lo = juce::jmin (t.workingOffset, t.appliedStart, t.displayStart);
    t.hi = juce::jmax (t.editedEnd, juce::jmax (t.appliedEnd, 0.0));

    // The pending flags compare with the requested settings, not with the applied sample
    // positions, so converting milliseconds to samples cannot make an unchanged value look
    // pending.
    t.offsetPending = workingOffsetMs != snapshot.requestedOffsetMs;
    // A different end value counts only in manual mode; in automatic mode the stored number has no
    // effect.
    t.endChanged = tail.tailManual != snapshot.requestedManualEnd || (tail.tailManual && tail.tailEndMs != snapshot.requestedEndMs);
    t.fadeChanged = tail.fadeOutMs != snapshot.requestedFadeOutMs || tail.fadeCurve != snapshot.requestedFadeCurve;
    t.slotPending = t.endChanged || t.fadeChanged;
    // The pad is the stretch between the detected end and the applied end, so it is shown only for
    // an automatic end that lies after a detected one.
    t.padShown = ! snapshot.requestedManualEnd && snapshot.detectedEndSamples > 0 && snapshot.detectedEndSamples < snapshot.endSamples;
    return t;
}

int currentEndPositionMs (const Processor::InfoWaveformSnapshot& snapshot)
{
    return deriveManualTailMs (snapshot.valid, snapshot.endSamples, snapshot.appliedOffsetSamples, snapshot.sampleRate, 1000);
}

// Returns -1 when the slot has no usable end: an invalid snapshot, no sample rate, a slot out of
// range, or a slot without channels or length.
int slotEndPositionMs (const Processor::InfoWaveformSnapshot& snapshot, int slot)
{
    if (! snapshot.valid || ! (snapshot.sampleRate > 0.0) || slot < 0 || slot >= Processor::numCaptureSlots)
        return -1;
    const auto i = (size_t) slot;
    if (snapshot.slotChannelCounts[i] <= 0 || snapshot.slotAppliedEndSamples[i] <= 0)
        return -1;
    return deriveManualTailMs (true, snapshot.slotAppliedEndSamples[i], snapshot.appliedOffsetSamples, snapshot.sampleRate, 1000);
}

int slotsWithAudio (const Processor::InfoWaveformSnapshot& snapshot) noexcept
{
    int count = 0;
    for (const int channels : snapshot.slotChannelCounts)
        count += channels > 0 ? 1 : 0;
    return count;
}

// Mode 0 shows everything, 1 the 10 ms on either side of zero, 2 the fade at the end, and other
// modes the stored range. An empty stored range also shows everything, whatever the mode.
TimeRange visibleInfoRange (int mode, TimeRange stored, const InfoWaveformTimes& t, bool settingsLoaded, int workingFadeMs)
{
    if (mode == 0 || ! (stored.start < stored.end))
        return { t.lo, t.hi };
    if (mode == 1)
        return { -0.01, 0.01 };
    if (mode == 2)
    {
        // The view fits the longer of the applied and the working fade, with at least 10 ms. A
        // fade of 200 ms gets a lead-in of 30 ms, so the view opens 230 ms before the edited end,
        // but not before t.lo.
        const double fade = juce::jmax (t.appliedFade > 0.01 ? t.appliedFade : 0.01, settingsLoaded ? workingFadeMs / 1000.0 : 0.0);
        const double leadIn = juce::jmax (0.15 * fade, 0.01);
        return { juce::jmax (t.editedEnd - fade - leadIn, t.lo), t.editedEnd };
    }
    // The stored range may date from other bounds, so it is shortened and shifted to fit. With
    // bounds 0 to 2, a stored 1.5 to 2.5 becomes 1 to 2.
    const double width = juce::jmin (juce::jmax (t.hi - t.lo, 0.001), stored.end - stored.start);
    const double start = stored.start < t.lo ? t.lo : juce::jmin (juce::jmax (t.hi - width, t.lo), stored.start);
    return { start, start + width };
}

// Zooms around anchor, a fraction of the view width; a factor below 1 zooms in. In mode 0, or with
// an empty view, it starts from the full range.
ZoomResult zoomInfoRange (int mode, TimeRange view, double lo, double hi, double anchor, double factor)
{
    const double full = hi - lo;
    const double limit = juce::jmax (full, 0.001);
    double start = lo, span = full;
    if (mode != 0 && view.start < view.end)
    {
        start = view.start;
        span = view.end - view.start;
    }
    const double u = juce::jlimit (0.0, 1.0, anchor);
    const double wanted = juce::jlimit (0.1, 10.0, factor) * span;
    // The view cannot get narrower than 2 ms, except when the limit itself is smaller; taking the
    // minimum keeps the bounds in order.
    const double newSpan = juce::jlimit (juce::jmin (0.002, limit), limit, wanted);
    // Keeps the time under the anchor in place unless the bounds forbid it. From 0 to 2 with
    // anchor 0.25 and factor 0.5, the span becomes 1 and the start 0.25, so 0.5 s still sits a
    // quarter of the way in.
    const double newStart = juce::jlimit (lo, juce::jmax (hi - newSpan, lo), start + u * span - u * newSpan);
    // A span within 0.1 percent of the limit snaps back to mode 0, so the view follows the full
    // range again; otherwise mode 3 keeps the returned range.
    return { { newStart, newStart + newSpan }, newSpan >= 0.999 * limit ? 0 : 3 };
}

// Moves the view without changing its span. If the view is wider than the bounds, the upper limit
// falls back to lo and the view starts there.
ZoomResult panInfoRange (TimeRange view, double newStart, double lo, double hi)
{
    const double span = view.end - view.start;
    const double start = juce::jlimit (lo, juce::jmax (hi - span, lo), newStart);
    return { { start, start + span }, span >= 0.999 * (hi - lo) ? 0 : 3 };
}

//==================================================================================================
int gridDivisions (double plotWidth) noexcept
{
    const int n = (int) std::floor (plotWidth / 42.0);
    return juce::jmin (n < 2 ? 2 : n, 7);
}

TimeGrid makeTimeGrid (TimeRange view, double plotWidth)
{
    TimeGrid grid;
    const double span = juce::jmax (view.end - view.start, 1.0e-9);
    const double raw = juce::jmax (span * 1000.0 / gridDivisions (plotWidth), 1.0e-6);
    const double base = std::pow (10.0, std::floor (std::log10 (raw)));
    const double r = raw / base;
    // Rounds the step up to 1, 2, 5 or 10 times a power of ten, so ticks never come closer than
    // the raw step. One second across 200 pixels gives a raw step of 250, which becomes 500 ms.
    const double nice = r <= 1.0 ? 1.0 : (r <= 2.0 ? 2.0 : (r <= 5.0 ? 5.0 : 10.0));
    grid.stepMs = nice * base;
    // Uses just enough places to tell neighbouring ticks apart, up to 3: a step of 0.5 needs 1, a
    // step of 0.02 needs 2.
    grid.decimals = grid.stepMs >= 1.0 ? 0 : juce::jmax (1, juce::jmin ((int) std::ceil (-std::log10 (grid.stepMs)), 3));

    const double step = grid.stepMs;
    // The small tolerances here and in last keep a tick that lies exactly on the edge of the view
    // from being lost to rounding error.
    const double first = step * std::ceil ((view.start * 1000.0 - step * 1.0e-9) / step);
    const double last = view.end * 1000.0 + step * 1.0e-7;
    // The fixed limit ends the loop even if the comparison with last never becomes true, as with
    // NaN.
    for (int i = 0; i < 64; ++i)
    {
        // Multiplying instead of adding up the step keeps rounding errors from accumulating across
        // the ticks.
        const double tick = first + step * i;
        if (tick > last)
            break;
        grid.ticksMs.push_back (tick);
    }
    return grid;
}

// The tick at zero may come out as a tiny remainder, so it is judged relative to the step.
// tickLabel then prints an exact 0, which avoids a stray minus sign.
bool isZeroTick (double tickMs, const TimeGrid& grid) noexcept
{
    return std::abs (tickMs) < grid.stepMs * 1.0e-6;
}

juce::String tickLabel (double tickMs, const TimeGrid& grid)
{
    return fixed (isZeroTick (tickMs, grid) ? 0.0 : tickMs, grid.decimals) + "ms";
}

// Gain at the fraction b of a fade, falling from 1 to 0. Halfway, Smooth and Linear give 0.5 and
// Exponential 0.25. Unknown curves count as linear.
float fadeWeight (Processor::SampleFadeCurve curve, double b) noexcept
{
    b = juce::jlimit (0.0, 1.0, b);
    switch (curve)
    {
        case Processor::SampleFadeCurve::Smooth: return (float) (1.0 - b * b * (3.0 - 2.0 * b));
        case Processor::SampleFadeCurve::Exponential: return (float) ((1.0 - b) * (1.0 - b));
        case Processor::SampleFadeCurve::Linear:
        default: return (float) (1.0 - b);
    }
}

//==================================================================================================
juce::String formatInfoLength (double lengthMs)
{
    if (lengthMs < 1000.0)
        return fixed (lengthMs, 0) + " ms";
    return juce::String (lengthMs / 1000.0, 2) + " s";
}

juce::String audioMissingText() { return "AUDIO MISSING"; }

juce::String pausedByDeviceChangeText() { return "PAUSED - DEVICE CHANGED"; }

// Slot, column and row are zero-based and shown from one, while captureNumber is printed as it is.
// A live review leaves out the grid position.
juce::String infoHeaderText (int slot, int captureNumber, bool liveReview, int column, int row, double lengthMs, bool padShown,
                             int padMs, bool pending, bool audioMissing)
{
    juce::String text = "SL" + juce::String (slot + 1) + "  #" + juce::String (captureNumber);
    if (! liveReview)
        text << " V" << (column + 1) << "/RR" << (row + 1);
    if (audioMissing)
        text << "  " << audioMissingText();
    text << "  " << formatInfoLength (lengthMs);
    if (padShown)
        text << "  PAD " << padMs << " ms";
    if (pending)
        text << "  PENDING";
    return text;
}

// Tests the width at the smallest permitted scale: text 120 wide at a scale of 0.8 needs 96.
bool fitsOneLine (const juce::String& text, const juce::Font& font, float width, float minimumScale)
{
    return font.getStringWidthFloat (text.trim()) * minimumScale <= width;
}

juce::String autoTrimReport (const Processor::AutoTrimPlan& plan, bool startsMoved, const juce::String& outcome)
{
    constexpr auto reviewMark = " REVIEW TAKES: ";
    juce::StringArray lines;
    lines.add (plan.report.upToFirstOccurrenceOf ("\n", false, false));
    // The outcome is cut at its own review mark because the takes are added below from the plan;
    // otherwise they could appear twice.
    if (startsMoved)
        lines.add (outcome.upToFirstOccurrenceOf (reviewMark, false, false));
    if (plan.reviewTakes.isNotEmpty())
        lines.add (juce::String (reviewMark).trimStart() + plan.reviewTakes);
    return lines.joinIntoString ("\n");
}

// Uses the same two conditions that add lines to autoTrimReport after the first, so the two
// functions must change together.
bool autoTrimHasNews (const Processor::AutoTrimPlan& plan, bool startsMoved) noexcept
{
    return startsMoved || plan.reviewTakes.isNotEmpty();
}

juce::String infoFooterText (double sampleRate, int bitDepth)
{
    if (! (sampleRate > 0.0))
        return {};
    auto rate = juce::String (sampleRate / 1000.0, 3);
    // Zeros go first and the point after them, so the point protects the zeros of the whole
    // number: 44.100 becomes 44.1, and 100.000 becomes 100.
    while (rate.endsWithChar ('0'))
        rate = rate.dropLastCharacters (1);
    while (rate.endsWithChar ('.'))
        rate = rate.dropLastCharacters (1);
    juce::String depth;
    // The sign carries the format: a negative depth means floating point, a positive one integer,
    // and zero shows a dash.
    if (bitDepth < 0)
        depth = juce::String (-bitDepth) + "-bit float";
    else if (bitDepth > 0)
        depth = juce::String (bitDepth) + " bit";
    else
        depth = juce::String (juce::CharPointer_UTF8 ("bit depth \xe2\x80\x94"));
    return rate + " kHz  |  " + depth;
}

// Shows the applied value, then the working value with a P while a change is pending, as in OFFSET
// 10>12 P ms.
juce::String offsetValueText (const InfoWaveformTimes& t, int workingOffsetMs)
{
    juce::String text = "OFFSET " + juce::String (roundHalfEven (t.appliedStart * 1000.0));
    if (t.offsetPending)
        text << ">" << workingOffsetMs << " P";
    return text + " ms";
}

juce::String fadeValueText (const InfoWaveformTimes& t, int workingFadeMs)
{
    juce::String text = "FADE " + juce::String (roundHalfEven (t.appliedFade * 1000.0));
    if (t.fadeChanged)
        text << ">" << workingFadeMs << " P";
    return text + " ms";
}

juce::String endValueText (const InfoWaveformTimes& t, const Processor::SlotTailSettings& tail)
{
    juce::String text = "END ";
    if (tail.tailManual)
    {
        text << roundHalfEven (t.appliedEnd * 1000.0);
        if (t.endChanged)
            text << ">" << tail.tailEndMs << " P";
    }
    else
    {
        // In automatic mode editedEnd equals the applied end, so there is no separate working
        // number to show.
        text << "AUTO " << roundHalfEven (t.appliedEnd * 1000.0);
    }
    return text + " ms";
}

juce::String fadeCurveText (Processor::SampleFadeCurve curve)
{
    if (curve == Processor::SampleFadeCurve::Smooth)
        return "SMOOTH";
    if (curve == Processor::SampleFadeCurve::Exponential)
        return "EXP";
    return "LINEAR";
}

//==================================================================================================
float dynamicsRrRangeDb (float spreadDb) noexcept
{
    // Rounds twice the spread up to an even number of at least 4: a spread of 3.2 gives 8. The
    // small subtraction keeps a value just above an even number through float error from jumping a
    // whole step.
    return 2.0f * std::ceil ((juce::jmax (2.0f * spreadDb, 4.0f) - 0.00001f) * 0.5f);
}

float dynamicsScaleTopDb (float lowestDb, float highestDb, float spreadDb, float rrRangeDb) noexcept
{
    // The cap of 0.25 keeps the divisor below at 0.5 or more.
    const float f = juce::jmin (spreadDb / (2.0f * rrRangeDb), 0.25f);
    // Adds headroom equal to the fraction f of the whole extended range, then rounds up to a
    // multiple of 10. Levels from -40 to -10 with f 0.25 get 15 dB of headroom, reach 5 and give a
    // top of 10.
    return std::ceil (((highestDb - lowestDb) * f / (1.0f - 2.0f * f) + highestDb) / 10.0f) * 10.0f;
}

juce::String deltaAxisLabel (float valueDb)
{
    const int rounded = roundHalfEven (valueDb);
    return valueDb > 0.0f ? "+" + juce::String (rounded) : juce::String (rounded);
}

float dynamicsLevelY (juce::Rectangle<float> plot, float topDb, float levelDb) noexcept
{
    // Levels without a finite value sit on the bottom line at -60. The inner maximum keeps the
    // limits in order when topDb is lower than that.
    const float level = juce::jlimit (-60.0f, juce::jmax (topDb, -60.0f), std::isfinite (levelDb) ? levelDb : -60.0f);
    const float range = topDb + 60.0f;
    return plot.getBottom() - (range > 0.0f ? plot.getHeight() * (level + 60.0f) / range : 0.0f);
}

// The first and last columns lie on the plot edges; a single column sits on the left, which avoids
// dividing by zero.
float dynamicsColumnX (juce::Rectangle<float> plot, int columns, int column) noexcept
{
    return columns >= 2 ? plot.getX() + plot.getWidth() * (float) column / (float) (columns - 1) : plot.getX();
}

bool dynamicsColumnLabelled (int column, int columns, float columnSpacing) noexcept
{
    // Labels every n-th column so that labels are at least 18 pixels apart. The last column is
    // always labelled, so those too close before it are dropped: 12 columns at 10 pixels label 0,
    // 2, 4, 6, 8 and 11.
    const int n = juce::jmax (1, (int) std::ceil (18.0f / juce::jmax (columnSpacing, 1.0f)));
    return column == 0 || column == columns - 1 || (column % n == 0 && column <= columns - 1 - n);
}

// Draws a smooth curve through the levels that does not overshoot between two columns. A single
// column gives a path with only a start point.
juce::Path makeDynamicsCurvePath (const std::array<float, 12>& v, int columns, juce::Rectangle<float> plot, float topDb)
{
    juce::Path path;
    const int n = juce::jlimit (0, 12, columns);
    if (n < 1)
        return path;
    const auto x = [&] (int k) { return dynamicsColumnX (plot, n, k); };
    const auto y = [&] (float level) { return dynamicsLevelY (plot, topDb, level); };
    path.startNewSubPath (x (0), y (v[0]));
    if (n < 2)
        return path;

    std::array<float, 12> m {};
    m[0] = v[1] - v[0];
    m[(size_t) n - 1] = v[(size_t) n - 1] - v[(size_t) n - 2];
    for (int k = 1; k < n - 1; ++k)
    {
        const float before = v[(size_t) k] - v[(size_t) k - 1];
        const float after = v[(size_t) k + 1] - v[(size_t) k];
        // The harmonic mean leans towards the flatter side: slopes of 2 and 6 give 3. At a peak, a
        // dip or a flat step the slope is 0, which prevents overshoot and also a division by zero.
        m[(size_t) k] = before * after <= 0.0f ? 0.0f : 2.0f * before * after / (before + after);
    }
    for (int k = 0; k + 1 < n; ++k)
    {
        const auto i = (size_t) k;
        const float dx = x (k + 1) - x (k);
        // Slopes are in dB per column, so a third of the slope goes with a third of the column
        // distance for the control points.
        path.cubicTo (x (k) + dx / 3.0f, y (v[i] + m[i] / 3.0f), x (k + 1) - dx / 3.0f, y (v[i + 1] - m[i + 1] / 3.0f), x (k + 1), y (v[i + 1]));
    }
    return path;
}

// Reverses dynamicsLevelY when bottomDb is -60. Positions outside the plot count as its edge, and
// a plot without height gives bottomDb.
float dynamicsLevelAt (juce::Rectangle<float> plot, float bottomDb, float topDb, float y) noexcept
{
    const float clamped = juce::jlimit (plot.getY(), plot.getBottom(), y);
    return plot.getHeight() > 0.0f ? bottomDb + (plot.getBottom() - clamped) * (topDb - bottomDb) / plot.getHeight() : bottomDb;
}

//==================================================================================================
TunerScale tunerScaleFor (float boundA, float boundB) noexcept
{
    const float lo = juce::jmin (boundA, boundB), hi = juce::jmax (boundA, boundB);
    // Adds 5.5 percent on both sides, but at least 0.25 dB, so equal bounds still give a scale
    // with width. Bounds of -20 and -10 become -20.55 and -9.45.
    const float margin = juce::jmax (0.055f * (hi - lo), 0.25f);
    return { lo - margin, hi + margin };
}

float tunerLevelX (juce::Rectangle<int> meter, TunerScale scale, float levelDb) noexcept
{
    // Levels beyond the scale are held at the nearer end, so the marker stays on the meter.
    const float v = levelDb < scale.bottomDb ? scale.bottomDb : juce::jmin (scale.topDb, levelDb);
    const float range = scale.topDb - scale.bottomDb;
    return (float) meter.getX() + (range > 0.0f ? (float) meter.getWidth() * (v - scale.bottomDb) / range : 0.0f);
}

// The first matching state decides the text, so a pending dynamics preview hides an ordinary
// suggestion, and a missing corridor is reported only without either.
juce::String tunerSuggestionText (const Processor::PunchStats& stats)
{
    const auto one = [] (float v) { return juce::String (v, 1); };
    if (stats.dynamicsPending)
        return stats.previewValid ? "SUGGESTED PREVIEW " + one (stats.previewTargetDb) + " +/-" + one (stats.previewHalfWidthDb)
                                  : juce::String ("PREVIEW: NEIGHBOUR CONFLICT");
    // The tolerance is half the permitted span: limits of -14 and -10 show +/-2.0.
    if (stats.suggested)
        return "SUGGESTED " + one (stats.suggestionDb) + " +/-" + one ((stats.maximumDb - stats.minimumDb) / 2.0f);
    if (stats.corridorMissing)
        return "RECORD BLOCKED";
    return "NO RECOMMENDATION";
}

// Names the neighbour below a zero-based column. Column 2 is shown as V3, so its low tag is V2 and
// its high tag V4; the outer columns get LOW and HIGH instead.
juce::String tunerLowTagText (int column)
{
    return column > 0 ? "V" + juce::String (column) : juce::String ("LOW");
}

juce::String tunerHighTagText (int column, int columns)
{
    return column + 1 < columns ? "V" + juce::String (column + 2) : juce::String ("HIGH");
}

juce::Rectangle<int> boxCentredInRow (float centreX, int width, juce::Rectangle<int> row)
{
    width = juce::jmax (0, juce::jmin (width, row.getWidth()));
    // The box is shifted inwards if it would leave the row: width 20 centred at 95 in a row from 0
    // to 100 starts at 80 instead of 85.
    const int x = juce::jlimit (row.getX(), juce::jmax (row.getX(), row.getRight() - width), roundHalfEven (centreX - width / 2.0));
    return { x, row.getY(), width, row.getHeight() };
}

// Boxes that do not overlap stay untouched. Otherwise both are placed edge to edge and changed in
// place, with their widths kept.
void keepBoxesApart (juce::Rectangle<int>& a, juce::Rectangle<int>& b, juce::Rectangle<int> row)
{
    if (! a.intersects (b))
        return;
    // Each keeps its side: the box whose centre lies further left stays on the left.
    auto& left = a.getCentreX() <= b.getCentreX() ? a : b;
    auto& right = &left == &a ? b : a;
    // Must be read before either box moves, since left and right refer to the callers' rectangles.
    // Two boxes of width 20 at 40 and 50 meet at 55, so they move to 35 and 55.
    const int middle = (a.getCentreX() + b.getCentreX()) / 2;
    const int x = juce::jlimit (row.getX(), juce::jmax (row.getX(), row.getRight() - left.getWidth() - right.getWidth()),
                                middle - left.getWidth());
    left.setX (x);
    right.setX (x + left.getWidth());
}
} // namespace zorvi::ui::info
