/*
 * Computes what the editor shows and which step it takes next from plain arguments, without
 * touching a component. The free functions leave changing state with the caller, who passes in the
 * previous value, the time or the random generator and keeps the result. TunerNeedle is the
 * exception: feed sets its targets, advance moves it along with the clock, and until the first
 * feed advance does nothing. smoothstep eases both that needle and the matrix cross-fade, whose
 * weights the matrix repaint compares at two times to find the cells that changed.
 */
#include "ui/editor/EditorRules.h"
#include "ui/toolkit/ToolkitColours.h"

#include <cmath>
#include <limits>

namespace zorvi::ui
{
namespace
{
// A value with one decimal, never "-0.0".
juce::String oneDecimal (double value)
{
    // Rounding comes before the zero test so that a small negative value loses its sign: -0.04
    // becomes -0.4 tenths, rounds to -0.0, which equals 0.0, and reads "0.0".
    const double tenths = std::round (value * 10.0);
    if (tenths == 0.0)
        return "0.0";
    const auto text = juce::String (tenths / 10.0, 1);
    return tenths > 0.0 ? "+" + text : text;
}
} // namespace

juce::String formatMeterDb (float levelDb)
{
    // NaN and both infinities read as the bottom of the scale, so plus infinity gives "-60.0", not
    // "+12.0".
    const float clamped = std::isfinite (levelDb) ? juce::jlimit (-60.0f, 12.0f, levelDb) : -60.0f;
    return oneDecimal ((double) clamped);
}

juce::String formatGainReadout (float gainDb)
{
    return oneDecimal (std::isfinite (gainDb) ? (double) gainDb : 0.0);
}

juce::String twoDigits (int number)
{
    return juce::String (number).paddedLeft ('0', 2);
}

juce::String noAudioDeviceText()
{
    return "AUDIO DEVICE IS UNAVAILABLE";
}

std::array<juce::String, 3> carouselTexts (int centrePosition)
{
    // Kept, so that the UI tick's copies share them instead of building the texts anew.
    static const juce::String ring[] = { "LIVE", "INSTR", "IMPORT", "EXPORT" };
    // % keeps the sign of a negative operand, hence the added 4 and the second %. Position -1
    // gives 3: EXPORT in the centre, IMPORT left, LIVE right.
    const int centre = ((centrePosition % 4) + 4) % 4;
    return { ring[(centre + 3) % 4], ring[centre], ring[(centre + 1) % 4] };
}

//==================================================================================================
std::optional<int> parseTypedStepperValue (const juce::String& text)
{
    const auto trimmed = text.trim();
    // The digit test also turns away empty text, so trimmed[0] below has a character to read.
    if (! trimmed.containsAnyOf ("0123456789") || ! trimmed.containsOnly ("-+0123456789"))
        return std::nullopt;
    const int signs = trimmed.length() - trimmed.removeCharacters ("-+").length();
    const bool leadingSign = trimmed[0] == '-' || trimmed[0] == '+';
    if (signs > 1 || (signs == 1 && ! leadingSign))
        return std::nullopt;

    // Accumulate with saturation: a number too long for 32 bits reads as the nearest int.
    const bool negative = trimmed[0] == '-';
    long long value = 0;
    for (int i = leadingSign ? 1 : 0; i < trimmed.length(); ++i)
    {
        value = value * 10 + (trimmed[i] - '0');
        // The limit is one above the largest int so that "-2147483648" is still read exactly.
        // Stopping here also keeps value far from overflowing a long long: "99999999999" stops
        // after ten digits and is limited to 2147483647 below.
        if (value > (long long) std::numeric_limits<int>::max() + 1)
            break;
    }
    value = negative ? -value : value;
    return (int) juce::jlimit ((long long) std::numeric_limits<int>::min(), (long long) std::numeric_limits<int>::max(), value);
}

std::optional<float> parseTypedSlotGain (const juce::String& text)
{
    const auto trimmed = text.trim().replaceCharacter (',', '.');
    if (! trimmed.containsAnyOf ("0123456789") || ! trimmed.containsOnly ("-+0123456789."))
        return std::nullopt;
    const int signs = trimmed.length() - trimmed.removeCharacters ("-+").length();
    const int points = trimmed.length() - trimmed.removeCharacters (".").length();
    const bool leadingSign = trimmed[0] == '-' || trimmed[0] == '+';
    // Because commas have already become points, a thousands separator fails here: "1,234.5" has
    // two points and gives nothing.
    if (signs > 1 || (signs == 1 && ! leadingSign) || points > 1)
        return std::nullopt;

    const double value = trimmed.getDoubleValue();
    // A result that is not finite is refused rather than limited to the nearest end of the range.
    if (! std::isfinite (value))
        return std::nullopt;
    const double rounded = std::round (value * 10.0) / 10.0;
    return (float) juce::jlimit (-68.0, 6.0, rounded);
}

//==================================================================================================
juce::Colour meterSegmentColour (float centreDb)
{
    if (centreDb > 0.0f)
        return juce::Colour (0xff9b292du);
    // Neighbouring blends share their end colour, so there is no jump at -12 or -36 dB. A centre
    // of -6 dB lies halfway through this blend; 0 dB is its far end, and only levels above 0
    // switch to red.
    if (centreDb >= -12.0f)
        return juce::Colour (0xffc6bf3cu).interpolatedWith (juce::Colour (0xffd88926u), (centreDb + 12.0f) / 12.0f);
    if (centreDb >= -36.0f)
        return juce::Colour (0xff44bf35u).interpolatedWith (juce::Colour (0xffc6bf3cu), (centreDb + 36.0f) / 24.0f);
    return juce::Colour (0xff44bf35u);
}

juce::Colour slotCellColour (int slot, float outputGainDb, float columnFraction)
{
    // Slots from 9 upwards share the palette's entry 9.
    const auto base = getCaptureSlotPaletteColour (juce::jmin (slot, 9));
    const auto light = base.interpolatedWith (juce::Colours::white, 0.34f);
    const auto dark = base.interpolatedWith (juce::Colours::black, 0.18f);
    const auto shaded = light.interpolatedWith (dark, juce::jlimit (0.0f, 1.0f, columnFraction));
    // The gain darkens in proportion, up to 62 % towards black at -68 dB: -34 dB gives 0.5 x 0.62
    // = 0.31. Zero and positive gains leave the colour alone.
    if (outputGainDb < 0.0f)
        return shaded.interpolatedWith (juce::Colours::black, juce::jmin (1.0f, outputGainDb / -68.0f) * 0.62f);
    return shaded;
}

//==================================================================================================
int waveformRingPointCount (float side, int columns, int rows)
{
    // A matrix of 144 cells has scale 1, and fewer cells get finer rings. With a side of 40, 12 x
    // 12 cells give 80 points and 4 x 4 cells give 40 x 2 x 3 = 240.
    const double scale = std::sqrt (144.0 / (double) juce::jmax (1, columns * rows));
    const int count = juce::jmin (512, (int) std::lround ((double) side * 2.0 * scale));
    return count < 37 ? 36 : count;
}

std::vector<RingBucket> reduceWaveformToRing (const float* minimum, const float* maximum, int pointCount, int buckets)
{
    std::vector<RingBucket> ring ((size_t) juce::jmax (0, buckets));
    for (int j = 0; j < buckets; ++j)
    {
        const int first = (int) std::floor ((double) j * pointCount / buckets);
        // Each bucket ends where the next begins: 512 points in 36 buckets give points 0 to 13,
        // then 14 to 27. With more buckets than points, first + 1 still gives a bucket one point,
        // so neighbours may repeat it.
        const int end = juce::jmin (pointCount, juce::jmax (first + 1, (int) std::floor ((double) (j + 1) * pointCount / buckets)));
        // Starting from 0 keeps zero inside every bucket's span, and a bucket without points stays
        // flat at 0.
        float low = 0.0f, high = 0.0f;
        for (int i = first; i < end; ++i)
        {
            low = juce::jmin (low, minimum[i]);
            high = juce::jmax (high, maximum[i]);
        }
        ring[(size_t) j] = { low, high };
    }
    return ring;
}

float smoothstep (float t)
{
    t = juce::jlimit (0.0f, 1.0f, t);
    return t * t * (3.0f - 2.0f * t);
}

float slotCrossfadeWeight (int cellIndex, double elapsedMs)
{
    const double start = 280.0 * (double) cellIndex / 143.0;
    // The limiting in smoothstep makes the weight exactly 0 before a cell's start and exactly 1
    // after its end. The matrix repaint relies on this when it compares weights with !=, so cells
    // that are waiting or finished are not repainted.
    return smoothstep ((float) ((elapsedMs - start) / 150.0));
}

//==================================================================================================
float approach (float value, float target, float rate, float snap)
{
    const float moved = value + (target - value) * rate;
    // Each call covers only a share of the remaining distance, so the snap is what lands the value
    // on the target. The test is strict: a snap of 0 never applies.
    return std::abs (target - moved) < snap ? target : moved;
}

juce::String replaceMatrixMessage (int sampleCount, bool unexported, const juce::String& consequence)
{
    return "The current matrix contains " + juce::String (sampleCount) + (unexported ? " unexported samples.\n" : " samples.\n") + consequence;
}

juce::String describeDamagedTakes (const std::vector<DamagedTakeListing>& takes, int notListed)
{
    const auto named = [] (const DamagedTakeListing& take) {
        juce::String text = "#" + juce::String (take.number);
        if (take.column >= 0 && take.row >= 0)
            text << " (V" << twoDigits (take.column + 1) << " RR" << twoDigits (take.row + 1) << ")";
        return text;
    };
    const juce::String cause = "audio device skipped part of the audio (the computer was too busy) or stopped during the take.";
    const int listed = juce::jmin ((int) takes.size(), damagedTakesListedAtMost);
    // Takes beyond the naming limit count together with notListed: 14 takes and 3 not listed make
    // 17, of which 12 are named, followed by "and 5 more".
    const int count = (int) takes.size() + juce::jmax (0, notListed);
    // Testing listed as well keeps front() away from an empty list when the single take is only
    // counted.
    if (count == 1 && listed == 1)
        return "Take " + named (takes.front()) + " is missing audio: the " + cause + " Its cell is marked AUDIO MISSING in red. Retake it.";

    juce::String text = juce::String (count) + " takes are missing audio";
    if (listed > 0)
    {
        juce::StringArray names;
        for (int i = 0; i < listed; ++i)
            names.add (named (takes[(size_t) i]));
        text << ": " << names.joinIntoString (", ");
        if (count > listed)
            text << " and " << (count - listed) << " more";
    }
    return text + ". The " + cause + " Their cells are marked AUDIO MISSING in red. Retake them.";
}

float virtualSamplingProgressTarget (bool calibrating, bool sampling, bool complete, int triggersDone, int triggersTotal, bool autoPreRun)
{
    const float total = triggersTotal >= 2 ? (float) triggersTotal : 1.0f;
    if (calibrating)
        return 0.2f * (float) triggersDone / total;
    if (sampling)
    {
        const float value = (float) triggersDone / total;
        // The pre-run's fifth stays filled while recording takes the rest: 12 of 48 triggers give
        // 0.8 x 0.25 + 0.2 = 0.4.
        return autoPreRun ? 0.8f * value + 0.2f : value;
    }
    return complete ? 1.0f : 0.0f;
}

float approach (float value, float target, float risingRate, float fallingRate, float snap)
{
    return approach (value, target, target > value ? risingRate : fallingRate, snap);
}

double nextStepperHoldInterval (double intervalMs)
{
    return juce::jmax (intervalMs * 0.88, 30.0);
}

bool TunerNeedle::advance (double nowMs)
{
    if (! active)
        return false;
    const float before = displayDb;
    // One late call may finish a move and enter the queued one. With a fall from -10 to -20 begun
    // at 0 ms and -40 queued, a call at 100 ms ends the first at 80 ms and stands a quarter of the
    // way, before easing, into the second. The cap also ends the loop for a NaN target, which
    // never equals itself.
    for (int guard = 0; guard < 4; ++guard)
    {
        const double duration = toDb >= fromDb ? 32.0 : 80.0;
        const double t = juce::jlimit (0.0, 1.0, (nowMs - startMs) / duration);
        if (t < 1.0)
        {
            displayDb = fromDb + (toDb - fromDb) * smoothstep ((float) t);
            break;
        }
        displayDb = toDb;
        if (queuedDb == toDb)
            break;
        // The next queued move starts where the finished one ended.
        startMs += duration;
        fromDb = toDb;
        toDb = queuedDb;
    }
    return displayDb != before;
}

void TunerNeedle::feed (float targetDb, double nowMs)
{
    // The first level is shown at once instead of sweeping up from the initial -60.
    if (! active)
    {
        displayDb = fromDb = toDb = queuedDb = targetDb;
        startMs = nowMs;
        active = true;
        return;
    }
    // Only the latest target is kept, so a newer one replaces a fall still waiting for advance to
    // start it.
    queuedDb = targetDb;
    const bool reached = displayDb == toDb;
    // Rising is judged against the current move's end, not the shown level. During a fall to -40
    // that shows -15, a target of -20 interrupts and becomes a shorter fall from -15. The exact
    // comparison in reached works because advance assigns toDb when a move ends.
    if (targetDb != toDb && (targetDb > toDb || reached))
    {
        fromDb = displayDb;
        toDb = targetDb;
        startMs = nowMs;
    }
}

//==================================================================================================
double playbackStepMs (int bpm, int division)
{
    const double beats = division == 32 ? 32.0 : 16.0;
    // At 120 bpm a beat is 500 ms, so a step is 125 ms for sixteenths and 62.5 ms for division 32.
    return (60000.0 / (double) juce::jmax (1, bpm)) * (4.0 / beats);
}

double advancePlaybackSchedule (double nextMs, double stepMs, double nowMs)
{
    // Stepping from nextMs rather than from now keeps late ticks from slowing the tempo. With
    // nextMs 1000 and steps of 125, now 1300 gives 1125, a step to catch up; now 1400 gives 1525,
    // dropping the missed ones.
    if (nextMs + stepMs < nowMs - 2.0 * stepMs)
        return nowMs + stepMs;
    return nextMs + stepMs;
}

std::vector<juce::Point<int>> buildPlaybackSequence (int mode, int columns, int rows, const RecordRange& range, bool liveReview,
                                                     const std::function<bool (int, int)>& hasSample, juce::Random& random)
{
    std::vector<juce::Point<int>> sequence;
    // A live review ignores both mode and range and walks the whole matrix.
    if (liveReview)
    {
        for (int c = 0; c < columns; ++c)
            for (int r = 0; r < rows; ++r)
                if (hasSample (c, r))
                    sequence.push_back ({ c, r });
        return sequence;
    }

    if (mode == 1)
    {
        for (int r = range.rowStart; r < range.rowEnd; ++r)
            for (int c = range.columnStart; c < range.columnEnd; ++c)
                if (hasSample (c, r))
                    sequence.push_back ({ c, r });
    }
    else if (mode == 0)
    {
        for (int c = range.columnStart; c < range.columnEnd; ++c)
        {
            std::vector<int> filledRows;
            for (int r = range.rowStart; r < range.rowEnd; ++r)
                if (hasSample (c, r))
                    filledRows.push_back (r);
            // Columns without a filled cell are skipped, which also keeps nextInt from being given
            // an empty range. The draw picks a position in filledRows, not a row: with rows 0 and
            // 2 filled, position 1 plays row 2.
            if (! filledRows.empty())
                sequence.push_back ({ c, filledRows[(size_t) random.nextInt ((int) filledRows.size())] });
        }
    }
    else
    {
        for (int c = range.columnStart; c < range.columnEnd; ++c)
            for (int r = range.rowStart; r < range.rowEnd; ++r)
                if (hasSample (c, r))
                    sequence.push_back ({ c, r });
    }
    return sequence;
}

//==================================================================================================
ListenAction decideListenAction (const ListenState& s)
{
    // The first matching rule wins, so the order of the tests is part of the decision. Running
    // instrument work comes before playback, and thus the control cancels it even while the matrix
    // plays.
    if (s.sourceMode == 2 && s.instrumentWorkInProgress)
        return ListenAction::cancelVirtualSampling;

    if (s.sourceMode != 0)
    {
        if (s.playbackRunning)
            return ListenAction::stopPlaybackKeepingPreview;
        if (s.hasRecordedSamples)
            return ListenAction::startPlayback;
        return s.sourceMode == 1 ? ListenAction::importStems : ListenAction::showInstrumentSetup;
    }

    if (s.reviewStopped)
        return ListenAction::resumeStoppedReview;
    // A finished review is accepted only when nothing is pending or running; otherwise the next
    // rule continues it, or, while listening, the one after asks for a pause.
    if (s.reviewActive && s.matrixComplete && ! s.retakePending && ! s.listening && ! s.capturing)
        return ListenAction::acceptReview;
    if (s.reviewActive && ! s.listening)
        return ListenAction::continueReview;
    if (s.listening)
        return ListenAction::requestPause;
    if (s.recordingPaused)
        return ListenAction::resumePaused;
    if (s.playbackRunning)
        return ListenAction::stopPlaybackKeepingPreview;
    if (s.samplesPresent && s.matrixComplete && ! s.partialRecordRange && ! s.recordStartSet)
        return ListenAction::startPlayback;
    // Reached with a complete matrix when the rule above declined it. A set record start is enough
    // by itself, while a partial range also needs samples; with neither, a fresh recording starts.
    if (s.matrixComplete && (s.recordStartSet || (s.samplesPresent && s.partialRecordRange)))
        return ListenAction::confirmRecordRange;
    return ListenAction::startFreshRecording;
}
} // namespace zorvi::ui
