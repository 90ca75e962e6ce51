#pragma once
#include <JuceHeader.h>
#include "engine/PluginProcessor.h"
#include "instrument/InstrumentRecords.h"
#include "instrument/MidiSamplingPlan.h"
#include "ui/setup/VirtualInstrumentBatchRequest.h"
#include "ui/toolkit/ProcessingOverlayText.h"

#include <array>
#include <functional>
#include <vector>

// The batch's rules that need no window: the request the setup panel hands over, the settings of
// each key with its velocity floor and retries, when a failed key is tried again, where an
// instrument is saved, the texts of the flow, the range strip's geometry and the review's overview.
// Pure functions of plain inputs; any thread.
namespace zorvi::ui::batch
{
//==================================================================================================
// The request

// What the panel knows when START in BATCH mode emits a request.
struct RequestInputs
{
    MidiSamplingSettings settings;           // the panel's settings (readSettings)
    MidiSamplingPlan plan;                   // the panel's plan with its frame brought up to date
    KeyDetectionState detection;             // the last key detection
    juce::String destinationFolder;          // full path of the chosen folder
    std::array<juce::String, 128> noteNames;
    int rangeStart = 0, rangeEnd = 127;
    bool batchMode = true;                   // only keys inside the range count in BATCH mode
};

// The request: every included key in ascending order (inside the range in BATCH mode, none for an
// inverted range); the detection's velocity floors, 0 for every key whose effective channel is not
// the one the detection ran on.
VirtualInstrumentBatchRequest makeRequest (const RequestInputs& inputs);

//==================================================================================================
// One key

// The settings a key of the batch is sampled with: with a valid plan the key's effective settings
// (GLOBAL with its own velocity map and round robins; its own channel never applies), else the
// request's settings; then, unless the map is custom, the minimum velocity is lifted to the key's
// floor + 2 + 4 x min (retry, 3) (at most 127, nothing for a floor of 0) and the maximum to at
// least the minimum; the key alone, sanitised.
MidiSamplingSettings keySettings (const VirtualInstrumentBatchRequest& request, int key, int retry);

// Whether a run that ended this way is tried again with a higher floor: only while a batch runs
// (active and not paused), for a finished run with no silent slot whose error names the attack,
// usable audio or the matrix build (any case), without a custom map, and at most three times.
bool shouldRetryKey (bool batchRunning, bool sampling, int silentSlotMask, const juce::String& renderError,
                     bool customVelocityMap, int retry);

// The processing overlay's view of a session: the batch's position while it runs, none while it
// is paused or idle (a run shown then is not the batch's).
BatchOverlayPosition overlayPosition (const VirtualInstrumentBatchSession& session);

//==================================================================================================
// Saving

// The instrument name a typed name gives: its legal name (zorvi::exporting::legalNameOf) without
// leading dots (a hidden folder is no instrument's: "../evil" gives "evil"), or empty when nothing
// usable is left (a name of only dots). An empty result counts as blank.
juce::String instrumentName (const juce::String& typed);

// The review card's error line when the destination already holds an entry of the name.
juce::String folderExistsMessage (const juce::String& name);

// The instrument's folder directly inside the destination, or a default File when the name is
// unusable, the destination is not an absolute path or the result would not lie inside it.
juce::File instrumentFolder (const juce::String& destinationFolder, const juce::String& name);

// The export template of a batch: the stored one, with "{instrument}_" in front when it does not
// name the instrument (any case), so every instrument's files carry its name.
juce::String namingTemplate (const juce::String& storedTemplate);

//==================================================================================================
// Texts

// "BATCH 1 / 3  /  MIDI 60  /  MIN VEL 22"
juce::String startStatus (int index, int count, int key, int minimumVelocity);
// "RETRYING MIDI 61 WITH A HIGHER VELOCITY FLOOR"
juce::String retryStatus (int key);
// "BATCH PROCESSING COMPLETE  /  3 INSTRUMENTS SAVED"
juce::String completeStatus (int saved);
// "BATCH CANCELLED  /  2 INSTRUMENTS SAVED"
juce::String cancelledStatus (int saved);
// The message of the alert that ends a batch ("BATCH COMPLETE" or "BATCH CANCELLED"): one line
// per fact, the instruments saved and the folder they are in.
juce::String endMessage (int saved, const juce::String& destinationFolder);
// The pause dialog's message: the count saved, then the key the batch resumes from.
juce::String pauseMessage (int saved, int resumeKey);
// "MIDI 36  /  C2"
juce::String reviewKeyLine (int midiNote);
// "SAVE & NEXT" before the last key, "SAVE & FINISH" on it.
juce::String saveButtonText (int index, int count);
// The batch folder button: "FOLDER  /  " + the folder's name in upper case, or "CHOOSE FOLDER".
juce::String folderButtonText (const juce::File& folder);

//==================================================================================================
// The range strip

// The key whose centre lies nearest x (all 128, black keys included); the lower one on a tie.
int nearestKey (const std::function<float (int)>& keyCentre, float x);

// The bracket's ends on a strip of the given width for the range's left and right edges: at least
// `scale` px wide and inside the strip (a 1 px bracket at an edge at 100 %), also when the range
// lies partly or wholly off the visible keys.
juce::Range<float> bracketSpan (float rangeLeft, float rangeRight, int stripWidth, float scale = 1.0f) noexcept;

//==================================================================================================
// The review's overview

struct Overview
{
    std::vector<float> minimum, maximum; // 512 values each
};

// The first waveform found scanning the slots in order, in each the columns from the loudest down
// and, within a column, the rows from the first: the loudest layer's first round robin of the
// lowest slot that has one. Zeros when none is found. snapshotOf (slot) gives the slot's 144 cells
// (column + 12 x row).
Overview reviewOverview (const std::function<std::vector<ZorviQuendalAudioProcessor::MatrixCellWaveform> (int slot)>& snapshotOf,
                         int columns, int rows);
} // namespace zorvi::ui::batch
