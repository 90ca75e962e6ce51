/*
 * Fills in the hosted instrument's state during a project save and words the outcome for the user.
 * The result travels in LargeInstrumentState: completion clears the request flag, then records
 * either the fresh state or which fallback was used and why. The description only reads those
 * records, so it has to run after completion. Matching a stored element to the loaded plug-in is a
 * separate check that touches none of them.
 */
#include "ui/project/ProjectInstrumentSave.h"

#include "instrument/VirtualInstrumentHost.h"
#include "project/CheckedXml.h"
#include "ui/project/ProjectRules.h"

namespace zorvi::ui
{
bool namesSameInstrument (const juce::XmlElement& stored, const juce::String& identifier, const juce::PluginDescription& loaded)
{
    if (stored.getStringAttribute ("identifier") == identifier)
        return true;
    juce::PluginDescription saved;
    if (const auto* plugin = zorvi::project::findChildIgnoringCase (stored, "PLUGIN"))
        saved.loadFromXml (*plugin);
    // Without a PLUGIN child the saved description keeps its default id of 0, and the non-zero
    // test stops two missing ids from counting as a match.
    return saved.uniqueId != 0 && saved.uniqueId == loaded.uniqueId && saved.manufacturerName == loaded.manufacturerName
           && saved.pluginFormatName == loaded.pluginFormatName;
}

int projectInstrumentStateWaitMs()
{
    // The limit is loaded at each call, so a changed limit counts from the next call on; 10000 ms
    // gives 20000 ms plus the stopped-answering time.
    return 2 * InstrumentRenderWatch::callLimitMs().load() + InstrumentRenderWatch::stoppedAnsweringMs;
}

void completeProjectInstrumentState (VirtualInstrumentHost& host, juce::XmlElement& editorState, zorvi::project::LargeInstrumentState& large,
                                     int waitLimitMs)
{
    if (! large.stateToAsk)
        return;
    // Cleared before the later returns, so a second call with the same record does not ask the
    // instrument again.
    large.stateToAsk = false;
    auto* instrument = zorvi::project::findChildIgnoringCase (editorState, "INSTRUMENT");
    if (instrument == nullptr)
        return;

    juce::MemoryBlock state;
    juce::String error;
    if (host.askInstrumentState (0, state, error, waitLimitMs))
    {
        zorvi::project::setInstrumentState (*instrument, std::move (state), large);
        return;
    }

    // The instrument gave none now: it stopped answering, stayed busy for longer than the save
    // waits, threw, or went. What the save stores instead, and says.
    large.noStateReason = error == VirtualInstrumentHost::getStoppedAnsweringMessage() ? error
                          : error == VirtualInstrumentHost::getBusyMessage()          ? juce::String ("The instrument stayed busy")
                                                                                      : juce::String ("The instrument gave no state");
    juce::Time givenAt;
    if (host.getKeptInstrumentState (0, state, givenAt))
    {
        zorvi::project::setInstrumentState (*instrument, std::move (state), large);
        large.lastGivenStateTime = givenAt;
        return;
    }
    if (const auto held = large.heldElement)
    {
        // The held element has either a stateMember name, for which heldStored must move along
        // into stored, or the state inline, where copying the attribute is enough.
        if (held->hasAttribute ("stateMember"))
        {
            instrument->setAttribute ("stateMember", held->getStringAttribute ("stateMember"));
            large.stored = large.heldStored;
        }
        else
        {
            instrument->setAttribute ("state", held->getStringAttribute ("state"));
        }
        large.projectHeldState = true;
        return;
    }
    large.savedWithoutState = true;
}

std::optional<InstrumentStateSavedWords> describeInstrumentStateSaved (const zorvi::project::LargeInstrumentState& large)
{
    if (large.leftOut)
        return std::nullopt;
    // The reason opens the alert's sentence, as in "The instrument stayed busy and had given no
    // state", so it must carry no full stop of its own.
    if (large.savedWithoutState)
        return InstrumentStateSavedWords { "PROJECT SAVED WITHOUT INSTRUMENT STATE",
                                           large.noStateReason + " and had given no state the program could keep: the project was saved "
                                                                 "without the instrument's state." };
    if (large.lastGivenStateTime.has_value() || large.projectHeldState)
        return InstrumentStateSavedWords { "PROJECT SAVED WITH THE INSTRUMENT'S LAST STATE",
                                           savedWithLastInstrumentStateText (large.lastGivenStateTime, large.noStateReason) };
    return std::nullopt;
}
} // namespace zorvi::ui
