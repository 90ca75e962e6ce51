#pragma once

#include <JuceHeader.h>

#include "project/ProjectInstrumentState.h"

namespace zorvi
{
class VirtualInstrumentHost;
}

// The hosted instrument's state in a save: asked of the instrument off the window's thread, within
// a bound, and what the save stores when the instrument gives none. A save never fails for it: it
// stores the state the instrument last gave, else the one the project holds for that instrument,
// else the project names the instrument without a state, and says which.
namespace zorvi::ui
{
/** Whether the stored INSTRUMENT element names the loaded instrument: the same identifier, or the
    same plug-in (its PLUGIN child's non-zero unique id, maker and format) found under another file,
    as an open matches it. Any thread. */
bool namesSameInstrument (const juce::XmlElement& stored, const juce::String& identifier, const juce::PluginDescription& loaded);

/** How long a save's job waits for the instrument's state: as long as the ask makes progress, up to
    the call limit for the ask itself and as much again for a call it waits behind. Any thread. */
int projectInstrumentStateWaitMs();

/** Completes the INSTRUMENT child of `editorState` when `large.stateToAsk`: asks the instrument of
    `host`'s first slot for its state (VirtualInstrumentHost::askInstrumentState, waiting
    waitLimitMs at most) and stores it; when it gives none, the state it last gave
    (`lastGivenStateTime`), else the project's for it (`heldElement`: `projectHeldState`), else none
    (`savedWithoutState`), with the reason in `noStateReason`. Never throws for the instrument. The
    save's job thread (or the window's at the program's end, with a short bound). */
void completeProjectInstrumentState (VirtualInstrumentHost& host, juce::XmlElement& editorState, zorvi::project::LargeInstrumentState& large,
                                     int waitLimitMs);

/** The status line and the alert's text of a save that stored the instrument's state otherwise
    than as the instrument gave it now; nothing when it gave it (or none is loaded, or the project
    held a state stored on its own that was no longer at hand: its own words). */
struct InstrumentStateSavedWords
{
    juce::String status, alert;
};
std::optional<InstrumentStateSavedWords> describeInstrumentStateSaved (const zorvi::project::LargeInstrumentState& large);
} // namespace zorvi::ui
