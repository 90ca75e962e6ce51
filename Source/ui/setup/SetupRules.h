#pragma once
#include <JuceHeader.h>
#include "instrument/InstrumentRecords.h"
#include "instrument/MidiSamplingPlan.h"
#include "ui/toolkit/ToolkitColours.h"

#include <array>
#include <functional>
#include <optional>
#include <vector>

// The instrument setup panel's rules that need no window: the palette, note names, a key's
// effective settings and inclusion, the velocity rail's arithmetic, the keyboard's velocity and
// scroll rules, the meters, the settings a run is composed from, the opening values and the panel's
// texts. Pure functions of plain inputs; any thread.
namespace zorvi::ui::setup
{
//==================================================================================================
// Palette

inline const juce::Colour cyan { 0xff25b8d7 };
inline const juce::Colour orange { 0xffc44b08 };
inline const juce::Colour brightOrange { 0xffff7540 };
inline const juce::Colour textColour { 0xffe97a48 };

// The panel's layout scale for its width (width / 700, limited to 1..2) and its text scale for a
// layout scale s: s itself, limited to 1..2, so that text grows with the boxes it sits in.
float layoutScaleForWidth (int panelWidth) noexcept;
float textScaleFor (float layoutScale) noexcept;
// The width the left text of a two-text line gets: half the line, unless one text needs more than
// its half and the other leaves that much room (then the line is shared by what each needs).
int leftShareOfLine (int lineWidth, int leftNeeds, int rightNeeds) noexcept;

//==================================================================================================
// Notes

// The MIDI note name with sharps and octave, middle C (60) being "C4"; notes clamped to 0..127.
juce::String noteName (int note);
// Name, " / ", number: "C2 / 36".
juce::String noteLabel (int note);
bool isBlackKey (int note) noexcept;

//==================================================================================================
// Keys of the plan

// A key's effective settings: the GLOBAL settings with its own velocity map when ownVelocity is set
// and its own round robins when ownRR > 0; root and single note = the key; the GLOBAL channel (the
// key's own channel is not applied); sanitised.
MidiSamplingSettings effectiveSettings (const MidiSamplingPlan& plan, int note);

// Included: include > 0, or include 0 and the detection (made on the key's effective channel)
// found the key audible.
bool isNoteIncluded (const MidiSamplingPlan& plan, const KeyDetectionState& detection, int note);

// The keys the inspector's GLOBAL counts cover, as a half-open range: what a run of the mode
// samples from, so in BATCH mode (3 and above) the batch range from its start to its end key
// (empty when the end lies below the start, as the batch then samples nothing), else every key.
juce::Range<int> inspectorCountedKeys (int mode, int batchRangeStart, int batchRangeEnd) noexcept;

// What START of a mode has to sample: SINGLE the current note, ALTERNATE the selection, BATCH the
// included keys of the range (with a key detection first when a key of the range follows one that
// is not current: detectionIsCurrent says whether the last detection ran on the panel's channel).
struct StartKeys
{
    int mode = 1;
    int currentNote = 36;
    juce::BigInteger selected;
    int batchRangeStart = 0, batchRangeEnd = 127;
    bool detectionIsCurrent = false;
};
// Why START of the mode finds no key to sample, in the words its click says it ("CURRENT NOTE IS
// EXCLUDED / INCLUDE IT TO SAMPLE", "ALTERNATE SELECTION CONTAINS EXCLUDED KEYS", "ALTERNATE: SELECT
// 2 TO 12 NOTES", "NO INCLUDED KEYS IN THE BATCH RANGE"); empty when it has one.
juce::String whyStartFindsNoKey (const MidiSamplingPlan& plan, const KeyDetectionState& detection, const StartKeys& keys);

// The settings a SINGLE or ALTERNATE run (and OK, TEST NOTE) uses. mode: 1 SINGLE, 2 ALTERNATE, 3
// BATCH. renderModeId 0 (nothing selected) composes renderMode 0.
struct RunControls
{
    int mode = 1;
    int currentNote = 36;
    juce::BigInteger selected;
    int noteLengthMs = 100;
    int triggerIntervalMs = 1800;
    int renderModeId = 1;
};
MidiSamplingSettings composeRunSettings (const MidiSamplingPlan& plan, const RunControls& controls);

// The settings the inspector shows: the lowest selected key's effective settings (key 0 when none
// is selected) in note scope, else the GLOBAL settings; sanitised.
MidiSamplingSettings composeDisplayedSettings (const MidiSamplingPlan& plan, const juce::BigInteger& selected, bool noteScope);

//==================================================================================================
// The velocity rail's model

struct VelocityMap
{
    bool custom = false;
    int velocityMin = 1;
    int velocityMax = 127;
    int layerCount = 5;
    std::array<int, 12> points { 1, 32, 64, 96, 127, 0, 0, 0, 0, 0, 0, 0 };
    int draggedIndex = -1;
};

// Loads a complete map: clamps, repairs a custom map (ascending, room for the rest below 128),
// spreads an even one between its ends (widening a range too narrow for its layers). Clears the
// grabbed point.
void setModel (VelocityMap& map, bool custom, int velocityMin, int velocityMax, int layerCount, const std::array<int, 12>& points);
// Grows (splitting the widest gap) or shrinks (the grabbed inner point first, else the inner point
// nearest a neighbour) to n limited to 2..12; afterwards custom with its ends as minimum and maximum.
// False when the count already was the target (nothing changed).
bool setLayerCount (VelocityMap& map, int n);
// EVEN: a custom map is spread evenly between its end points (widened when too narrow).
void makeEven (VelocityMap& map);
// RAISE POINTS: the displayed settings' points raised above the floor, each point i at least
// floor + i (floor limited to 128 - n); returns the repaired custom map.
VelocityMap raisePoints (const MidiSamplingSettings& displayed, int velocityFloor);
// The allowed range of point i: one above its lower neighbour to one below its upper neighbour.
juce::Range<int> allowedPointRange (const VelocityMap& map, int index);
// Double-click: point i back to its even place between minimum and maximum, within its range.
int evenPointValue (const VelocityMap& map, int index);

// The rail's geometry at scale s in a W x H rail.
struct RailGeometry
{
    float left = 0.0f, right = 0.0f, top = 0.0f, bottom = 0.0f;
    float span() const noexcept { return right - left; }
    float height() const noexcept { return bottom - top; }
};
RailGeometry railGeometry (float width, float height, float scale) noexcept;
float railXForVelocity (const RailGeometry& rail, int velocity) noexcept;
// The velocity under x, or nothing when the rail has no span.
std::optional<int> railVelocityForX (const RailGeometry& rail, float x) noexcept;
// The round-robin row j of n rows: row 0 at the bottom.
float railRowY (const RailGeometry& rail, int row, int rows) noexcept;
// The point nearest x within 8 s (the later one on a tie), or -1.
int railHitTest (const VelocityMap& map, const RailGeometry& rail, float x, float scale) noexcept;

//==================================================================================================
// The keyboard's rules

// The velocity a press at height y gives: 127 above the top, 1 + round (126 (1 - min (f, 1)))
// below, f = y / max (height, 1).
int rawVelocityForY (float y, float keyboardHeight) noexcept;
// The layer velocity of the key's sanitised settings nearest the raw velocity (the lower on a tie).
int snapVelocityToLayer (const MidiSamplingSettings& keySettings, int rawVelocity) noexcept;
// After a detection whose audible keys span first..last: 0 when first + last < 60, else
// min ((first + last) / 2, 97) - 30.
int lowestVisibleKeyAfterDetection (int firstAudible, int lastAudible) noexcept;
// Where a key's octave name goes: textWidth wide (narrower when the key's visible part is, down to
// minimumWidth, the name then squeezed), centred on the key and moved into the part of the key that
// the scroll buttons leave visible; nothing when that part is narrower than minimumWidth.
std::optional<juce::Range<float>> octaveLabelSpan (juce::Range<float> key, juce::Range<float> visible, float textWidth,
                                                   float minimumWidth) noexcept;

//==================================================================================================
// Meters

struct MeterState
{
    float levelDb = -60.0f;
    float peakDb = -60.0f;
    int holdTicks = 0;
};
// One timer tick with the slot's peak taken since the last tick; returns the target level.
float stepMeter (MeterState& meter, float peakLinear, bool available) noexcept;
// A 3 dB segment's colour by its middle value.
juce::Colour meterSegmentColour (float middleDb) noexcept;
// "-inf" at -59.5 dB or lower, else one decimal and " dB".
juce::String meterPeakText (float peakDb);

//==================================================================================================
// Opening values

// "virtualInstrumentMidiNotes": tokens split at ",", trimmed, read as integers (no digits reads 0);
// values 0..127 are taken, in list order, while fewer than 12 are taken.
juce::BigInteger parseStoredNotes (const juce::String& text);
// "virtualInstrumentVelocityPoints": at most 12 tokens; the count of tokens read.
std::array<int, 12> parseStoredPoints (const juce::String& text, int& count);
// RENDER MODE id for a stored or run value v (renderMode + 1): 1 for v <= 1, 2 for 2, 3 for v >= 3.
int renderModeIdFor (int storedValue) noexcept;

//==================================================================================================
// Texts

/** The idle status line while the open project keeps an instrument that is not loaded (missing,
    or its stored state not restored): "PROJECT KEEPS " and the name upper-cased (or "ITS
    INSTRUMENT" without one), then "  /  CHOOSING AN INSTRUMENT REPLACES IT". */
juce::String keptInstrumentStatus (const juce::String& instrumentName);

// The line under the keyboard for the selection (empty selection: empty text).
juce::String selectionText (const juce::BigInteger& selected, const std::array<juce::String, 128>& noteNames,
                            bool currentDetected, int currentFloor);
// "735 PLANNED TRIGGERS  /  VV 5 × RR 3  /  AUTO OFFLINE"
juce::String plannedTriggersLine (int planned, int layers, int roundRobins, int renderMode);
juce::String renderModeText (int renderMode);
// "VV: 1 · 32 · 64 · 96 · 127"
juce::String pointsText (const std::array<int, 12>& points, int layers);
// The key-detection status: the running progress, an error, or the completion; empty when none.
juce::String keyDetectionStatus (const KeyDetectionState& detection, bool& isError);
// A finished scan on the status line: "FOUND 1 VST3 INSTRUMENT  /  SCANNED 3 VST3 FILES", then,
// when files were skipped, "  /  SKIPPED 2: Broken.vst3, Crasher.vst3" with the names as they
// are written. The longest form that fits wins: all names; without the scanned count; the first
// names and "…"; only "…".
juce::String scanResultStatus (int found, int scanned, const juce::StringArray& skippedNames,
                               const std::function<bool (const juce::String&)>& fits);
} // namespace zorvi::ui::setup
