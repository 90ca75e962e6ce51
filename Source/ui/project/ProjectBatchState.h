#pragma once
#include <JuceHeader.h>
#include "instrument/MidiSamplingPlan.h"
#include "ui/setup/VirtualInstrumentBatchRequest.h"

// The instrument batch as a project keeps it, element BATCH inside EDITOR: no window needed. Plain
// functions of plain values; any thread, though the editor calls them on the message thread.
namespace zorvi::ui
{
// Fills an empty BATCH element from the session: the attributes active, reviewing, index, saved,
// retry, name, names_0..names_127, floors_0..floors_127, destination and the request's 15 "midi_"
// settings, in that order; then the request's plan as SAMPLING_PLAN and one NOTE (value) per key in
// list order. paused and pauseQueued are not stored.
void writeBatchState (juce::XmlElement& batch, const VirtualInstrumentBatchSession& session);

// The session a BATCH element gives back; a default session when there is none. The request's
// settings start from `currentSettings` (the processor's) and take the stored "midi_" values over
// them. Every stored value is held to what the batch can use, so a hand-edited or hostile file
// never derails it: at most 128 keys, each 0..127; index 0..key count; saved 0..key count; the
// retry 0..3; floors 0..127; reviewing only for an active batch whose index names a key; a
// destination that is not an absolute path (or starts with "~") is dropped, so RESUME BATCH… asks
// for a folder.
// A number the binder refuses keeps its default (for the "midi_" settings: `currentSettings`). An
// active batch comes back paused: it waits for RESUME BATCH….
VirtualInstrumentBatchSession readBatchState (const juce::XmlElement* batch, const zorvi::MidiSamplingSettings& currentSettings);

// Whether a stored destination is a folder the batch can save into as it stands: an absolute path
// (not "~") of an existing directory. Looks at the path, which is the user's on any drive: never on
// the window's thread.
bool batchDestinationUsable (const juce::String& destinationFolder);
} // namespace zorvi::ui
