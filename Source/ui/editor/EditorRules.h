#pragma once
#include <JuceHeader.h>
#include "ui/editor/EditorGeometry.h"

#include <functional>
#include <optional>
#include <vector>

// The main window's rules that need no window: texts, colours, typed values, the LISTEN decision,
// matrix playback order and timing, and the small animations. Plain inputs, plain results.
namespace zorvi::ui
{
//==================================================================================================
// Texts

// A level in dB limited to -60..+12 with one decimal, "+" before positive values (so 3.5 gives
// "+3.5", 0 gives "0.0", -75 gives "-60.0").
juce::String formatMeterDb (float levelDb);

// An output gain rounded half away from zero to 0.1 dB, one decimal, "+" when above 0 ("+3.0",
// "0.0", "-12.5"; never "-0.0").
juce::String formatGainReadout (float gainDb);

// A 1-based cell number with at least two digits ("03", "12").
juce::String twoDigits (int number);

// What the program says wherever something needs the audio device and none runs (recording, the
// INFO line, the instrument setup's status line and START): "AUDIO DEVICE IS UNAVAILABLE", the
// processor's own refusal of a run, a key detection or a test note in the status lines' upper case.
juce::String noAudioDeviceText();

// The messages of the recording refusals told in a notice (the title is the refusal's status text).
inline constexpr const char* activeInputSlotsNotice =
    "Recording could not start. Switch on the slots you record with, and give them inputs in SETTINGS.";
inline constexpr const char* liveSourceNotice = "Recording over recorded cells needs the LIVE source. Choose LIVE first.";
inline constexpr const char* completeMatrixNotice = "A retake records over a complete matrix. Record every cell first.";
inline constexpr const char* neighbourBoundsNotice =
    "Recording cannot start at the REC START cell. Check the round-robin bounds of the cells beside it.";

// The carousel's texts left, centre and right for a centre position (0 LIVE, 1 INSTR, 2 IMPORT, 3
// EXPORT; the ring wraps).
std::array<juce::String, 3> carouselTexts (int centrePosition);

//==================================================================================================
// Typed values

// The text of a stepper's typed entry: trimmed, at least one digit, only "-+0123456789", at most one
// sign and only in front. Numbers beyond 32 bits saturate at the int range (the slider then clamps
// them). Nothing for text that breaks the rule.
std::optional<int> parseTypedStepperValue (const juce::String& text);

// The text of a slot's typed output gain: trimmed, "," read as ".", at least one digit, only
// "-+0123456789.", at most one sign and only in front, at most one point. The value is rounded half
// away from zero to 0.1 dB and limited to -68..+6 dB. Nothing for text that breaks the rule.
std::optional<float> parseTypedSlotGain (const juce::String& text);

//==================================================================================================
// Colours

// The colour of a level-meter segment whose centre level is centreDb.
juce::Colour meterSegmentColour (float centreDb);

// A slot's cell colour: its palette colour lightened to darkened along the velocity columns
// (fraction 0 first column, 1 last), darkened further by a negative output gain.
juce::Colour slotCellColour (int slot, float outputGainDb, float columnFraction);

//==================================================================================================
// Matrix view

// The number of points of a cell's waveform ring (36..512) for the ring's side and the matrix size.
int waveformRingPointCount (float side, int columns, int rows);

// The 512-point minima and maxima of a cell reduced to n buckets: low = min(0, minima), high =
// max(0, maxima) of each bucket.
struct RingBucket
{
    float low = 0.0f, high = 0.0f;
};
std::vector<RingBucket> reduceWaveformToRing (const float* minimum, const float* maximum, int pointCount, int buckets);

// t t (3 - 2 t) with t limited to 0..1.
float smoothstep (float t);

// The cross-fade weight of matrix cell index i (0..143) after a slot change elapsedMs ago: each cell
// fades over 150 ms, starting 280 x i / 143 ms after the change.
float slotCrossfadeWeight (int cellIndex, double elapsedMs);
// The whole cross-fade: the last cell's fade ends with it.
constexpr double slotCrossfadeMs = 430.0;

// Matrix cell images a UI tick makes between paints (each about a tenth of a millisecond at 200 %).
constexpr int cellImagesPerTick = 12;

//==================================================================================================
// Animations

// value moved towards target by rate of the difference, snapped to the target within snap.
float approach (float value, float target, float rate, float snap);
// The same with one rate while rising and another while falling.
float approach (float value, float target, float risingRate, float fallingRate, float snap);

// The REPLACE CURRENT MATRIX question: "The current matrix contains N [unexported ]samples.\n"
// followed by what the action will do.
juce::String replaceMatrixMessage (int sampleCount, bool unexported, const juce::String& consequence);

// A take filed with cycles the audio device dropped, as the TAKE MISSING AUDIO notice lists it: its
// capture number and its cell (column and row from 0; -1 when the take is no longer in the matrix).
struct DamagedTakeListing
{
    int number = 0;
    int column = -1;
    int row = -1;
};

// The most takes the notice names; those beyond are counted ("and 3 more").
constexpr int damagedTakesListedAtMost = 12;

// The TAKE MISSING AUDIO notice for `takes` (in the order they were filed) and `notListed` more
// that are only counted: which takes, by number and cell ("#2 (V01 RR02)"), that audio is missing,
// where it is marked and that they are to be taken again.
juce::String describeDamagedTakes (const std::vector<DamagedTakeListing>& takes, int notListed = 0);

// Where the instrument run's progress bar aims: calibration fills the first fifth; recording maps
// done / total (total taken as at least 2, else 1) to 0.8 x value + 0.2 when the pre-run is on; it
// aims at 1 once complete, else at 0.
float virtualSamplingProgressTarget (bool calibrating, bool sampling, bool complete, int triggersDone, int triggersTotal, bool autoPreRun);

// The next repeat interval of a held stepper: x0.88, never below 30 ms.
double nextStepperHoldInterval (double intervalMs);

// The punch tuner's needle: rising moves take 32 ms, falling ones 80 ms, both eased; a falling target
// waits for the move under way, a rising one interrupts it.
struct TunerNeedle
{
    float displayDb = -60.0f, fromDb = -60.0f, toDb = -60.0f, queuedDb = -60.0f;
    double startMs = 0.0;
    bool active = false;

    // Advances without a new target; returns whether the shown level changed.
    bool advance (double nowMs);
    // Feeds a new target level.
    void feed (float targetDb, double nowMs);
};

//==================================================================================================
// Matrix playback

// One step: (60000 / bpm) x (4 / division) ms, division 32 or else 16.
double playbackStepMs (int bpm, int division);

// The next step time after one at nextMs: one step later, or now + step when that would still lie
// more than two steps in the past (a stalled message thread resumes instead of bursting).
double advancePlaybackSchedule (double nextMs, double stepMs, double nowMs);

// The cells to play. During a live review: every filled cell, column by column. Otherwise within
// the range: mode 1 (VV) rows outer, columns inner; mode 2 (RR) and other values columns outer;
// mode 0 (RAND) one filled row per column drawn with the generator.
std::vector<juce::Point<int>> buildPlaybackSequence (int mode, int columns, int rows, const RecordRange& range, bool liveReview,
                                                     const std::function<bool (int column, int row)>& hasSample,
                                                     juce::Random& random);

//==================================================================================================
// LISTEN

// What the recording state says the LISTEN control should do.
enum class ListenAction
{
    cancelVirtualSampling,
    stopPlaybackKeepingPreview,
    startPlayback,
    importStems,
    showInstrumentSetup,
    resumeStoppedReview,
    acceptReview,
    continueReview,
    requestPause,
    resumePaused,
    confirmRecordRange,   // after the noise-floor check
    startFreshRecording   // after the noise-floor check
};

struct ListenState
{
    int sourceMode = 0;               // 0 live, 1 audio files, 2 virtual instrument
    bool instrumentWorkInProgress = false;
    bool playbackRunning = false;
    bool hasRecordedSamples = false;
    bool reviewActive = false;
    bool reviewStopped = false;
    bool matrixComplete = false;
    bool retakePending = false;
    bool listening = false;
    bool capturing = false;
    bool recordingPaused = false;
    bool samplesPresent = false;      // sample count or filled cells above 0
    bool partialRecordRange = false;
    bool recordStartSet = false;
};
ListenAction decideListenAction (const ListenState&);
} // namespace zorvi::ui
