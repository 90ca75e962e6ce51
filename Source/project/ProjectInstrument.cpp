// Restoring the hosted instrument an opened project names. Message thread: the call and the host's
// load completion; the state is applied by the host under its slot lock.

#include "engine/PluginProcessor.h"
#include "instrument/VirtualInstrumentHost.h"
#include "project/Fields.h"
#include "project/ProjectDocument.h"
#include "project/ProjectInstrumentState.h"
#include "project/ReadLimits.h"

namespace
{
namespace zp = zorvi::project;

// The known instrument a project names: the first with the saved identifier string; failing that,
// the first with the saved plug-in's non-zero unique id, maker and format (the same plug-in found
// under another file). The exact identifier wins even over an earlier same-id entry, so a plug-in
// installed twice loads from the file that was saved.
const juce::PluginDescription* findSavedInstrument (const std::vector<juce::PluginDescription>& known, const juce::String& identifier,
                                                    const juce::PluginDescription& saved)
{
    for (const auto& candidate : known)
        if (candidate.createIdentifierString() == identifier)
            return &candidate;
    if (saved.uniqueId != 0)
        for (const auto& candidate : known)
            if (saved.uniqueId == candidate.uniqueId && saved.manufacturerName == candidate.manufacturerName
                && saved.pluginFormatName == candidate.pluginFormatName)
                return &candidate;
    return nullptr;
}
} // namespace

void ZorviQuendalAudioProcessor::restoreProjectInstrumentState (const juce::XmlElement& instrument, std::function<void (juce::String)> onDone)
{
    const auto report = [&onDone] (const juce::String& text) {
        if (onDone)
            onDone (text);
    };

    const auto identifier = instrument.getStringAttribute ("identifier");
    if (identifier.isEmpty())
    {
        unloadVirtualInstrument (0);
        report ({});
        return;
    }

    juce::PluginDescription saved;
    if (const auto* plugin = zp::findChildIgnoringCase (instrument, "PLUGIN"))
        saved.loadFromXml (*plugin);
    // The name is only shown, in the messages below.
    const auto name = zp::limitNameLength (instrument.getStringAttribute ("name"));

    const auto known = virtualInstrumentHost.getAvailableInstruments();
    const auto* match = findSavedInstrument (known, identifier, saved);
    if (match == nullptr)
    {
        // The project keeps the description; its recorded audio needs no instrument.
        virtualInstrumentHost.unloadInstrument (0);
        report ("Instrument unavailable: " + name
                + ". Recorded audio is available; instrument state is retained in the project.");
        return;
    }

    // A stored state the restore cannot take (it does not fit in the memory available now, cannot
    // be read, or is refused) leaves the instrument unloaded, so that the next save does not store
    // the instrument's default state in its place: the project keeps the stored state as it is
    // (the save writes the element again while no instrument is loaded).
    juce::MemoryBlock state;
    juce::int64 sizeBytes = -1;
    const auto keepStoredState = [this, &report, &name, &sizeBytes] (zp::StoredStateRead outcome) {
        virtualInstrumentHost.unloadInstrument (0);
        report (zp::describeUnreadInstrumentState (name, outcome, sizeBytes));
    };

    if (instrument.hasAttribute ("stateMember"))
    {
        // Stored on its own: read from the project's folder, within what the memory allows now.
        const auto stored = projectInstrumentState.get();
        const auto outcome = stored == nullptr ? zp::StoredStateRead::unreadable
                                               : zp::readStoredInstrumentState (stored->file, zp::instrumentStateReadLimit (zp::availableMemoryBytes()),
                                                                                state, sizeBytes);
        if (outcome != zp::StoredStateRead::read)
            return keepStoredState (outcome);
    }
    else
    {
        // A state whose declared size the text cannot hold or no project can (a hand-edited or
        // hostile project; the open refuses the latter) is applied as an empty one rather than
        // allocated.
        zp::readBase64Block (instrument.getStringAttribute ("state"), zp::maxInstrumentStateBytes, state);
        sizeBytes = (juce::int64) state.getSize();
    }

    // Checked before the load, and the stored bytes let go before the instance is made: what the
    // instance is handed is only what the hosting reads of them.
    auto hostable = zorvi::HostableInstrumentState::make (state);
    state.reset();
    if (! hostable.has_value())
        return keepStoredState (zp::StoredStateRead::unreadable);
    auto handed = std::make_shared<zorvi::HostableInstrumentState> (std::move (*hostable));

    // The completion applies what the project held when the load began, whatever changes meanwhile.
    std::array<int, numCaptureSlots> routes {};
    for (size_t s = 0; s < routes.size(); ++s)
        routes[s] = virtualInstrumentOutputBus[s].load();

    // The processor's own load also stops sampling first and forgets the key detection of the
    // instrument it replaces.
    loadVirtualInstrumentAsync (0, *match, [this, handed, routes, onDone = std::move (onDone)] (bool ok, const juce::String& message) mutable {
        auto outcome = message;
        if (ok)
        {
            virtualInstrumentHost.setInstrumentState (0, *handed, outcome);
            handed.reset();
            for (int s = 0; s < numCaptureSlots; ++s)
                setVirtualInstrumentOutputRoute (s, routes[(size_t) s]);
        }
        if (onDone)
            onDone (outcome);
    });
}
