// Restoring the hosted instrument an opened project names. Message thread: the call and the host's
// load completion; the state is applied by the host under its slot lock. The stored state is read
// and made ready to hand over before, on the open's job thread (prepareProjectInstrumentRestore).

#include "engine/PluginProcessor.h"
#include "instrument/VirtualInstrumentHost.h"
#include "project/CheckedXml.h"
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

/** The known instrument the element names, or none (no identifier, or none known matches). Any
    thread: the host reads its known list under the list's lock. */
std::optional<juce::PluginDescription> findElementsInstrument (const zorvi::VirtualInstrumentHost& host, const juce::XmlElement& instrument)
{
    const auto identifier = instrument.getStringAttribute ("identifier");
    if (identifier.isEmpty())
        return std::nullopt;
    juce::PluginDescription saved;
    if (const auto* plugin = zp::findChildIgnoringCase (instrument, "PLUGIN"))
        saved.loadFromXml (*plugin);
    const auto known = host.getAvailableInstruments();
    if (const auto* match = findSavedInstrument (known, identifier, saved))
        return *match;
    return std::nullopt;
}
} // namespace

namespace zorvi::project
{
/** The stored state of one INSTRUMENT element read and made ready: what the restore hands the
    instrument, or why it cannot. Made once, then only read. */
struct PreparedInstrumentRestore
{
    /** What the state was read from: the element's identifier, its own state text, the name of
        the state stored on its own and the file it was read from. */
    juce::String identifier, stateText, stateMember;
    std::shared_ptr<const StoredInstrumentState> stored;

    StoredStateRead outcome = StoredStateRead::unreadable;
    /** The stored state's size (-1 when its file could not be opened). */
    juce::int64 sizeBytes = -1;
    /** What the instrument is handed; null when the state was not read or is refused. */
    std::shared_ptr<const zorvi::HostableInstrumentState> hostable;

    bool isFor (const juce::XmlElement& instrument, const std::shared_ptr<const StoredInstrumentState>& storedNow) const
    {
        return identifier == instrument.getStringAttribute ("identifier") && stateMember == instrument.getStringAttribute ("stateMember")
               && stored == storedNow && stateText == instrument.getStringAttribute ("state");
    }

    /** Reads the element's state (`storedNow` holds it when the element names a state stored on
        its own) within what the memory allows now, and makes what the instrument is handed of it.
        Any thread. */
    static std::shared_ptr<const PreparedInstrumentRestore> make (const juce::XmlElement& instrument,
                                                                   std::shared_ptr<const StoredInstrumentState> storedNow)
    {
        auto prepared = std::make_shared<PreparedInstrumentRestore>();
        prepared->identifier = instrument.getStringAttribute ("identifier");
        prepared->stateText = instrument.getStringAttribute ("state");
        prepared->stateMember = instrument.getStringAttribute ("stateMember");
        prepared->stored = std::move (storedNow);

        juce::MemoryBlock state;
        if (instrument.hasAttribute ("stateMember"))
        {
            // Stored on its own: read from the project's folder, within what the memory allows now.
            prepared->outcome = prepared->stored == nullptr
                                    ? StoredStateRead::unreadable
                                    : readStoredInstrumentState (prepared->stored->file, instrumentStateReadLimit (availableMemoryBytes()), state,
                                                                 prepared->sizeBytes);
            if (prepared->outcome != StoredStateRead::read)
                return prepared;
        }
        else
        {
            // A state whose declared size the text cannot hold or no project can (a hand-edited or
            // hostile project; the open refuses the latter) is applied as an empty one rather than
            // allocated.
            readBase64Block (prepared->stateText, maxInstrumentStateBytes, state);
            prepared->sizeBytes = (juce::int64) state.getSize();
            prepared->outcome = StoredStateRead::read;
        }

        // Only what the hosting reads of the stored bytes is kept, and they go before the
        // instance is made.
        auto hostable = zorvi::HostableInstrumentState::make (state);
        state.reset();
        if (hostable.has_value())
            prepared->hostable = std::make_shared<const zorvi::HostableInstrumentState> (std::move (*hostable));
        else
            prepared->outcome = StoredStateRead::unreadable;
        return prepared;
    }
};
} // namespace zorvi::project

void ZorviQuendalAudioProcessor::prepareProjectInstrumentRestore()
{
    std::shared_ptr<const zp::PreparedInstrumentRestore> prepared;
    {
        // What an earlier open made goes first, so that two states are never held at once.
        const std::lock_guard<std::mutex> lock (preparedInstrumentRestoreMutex);
        preparedInstrumentRestore = nullptr;
    }
    try
    {
        const auto held = zp::parseCheckedXml (projectEditorStateXml.get());
        const auto* instrument = held != nullptr ? zp::findChildIgnoringCase (*held, "INSTRUMENT") : nullptr;
        if (instrument == nullptr || ! findElementsInstrument (virtualInstrumentHost, *instrument).has_value())
            return;
        prepared = zp::PreparedInstrumentRestore::make (*instrument, projectInstrumentState.get());
    }
    catch (const std::bad_alloc&)
    {
        // Left to the restore, which reads the state itself and says what became of it.
        return;
    }
    const std::lock_guard<std::mutex> lock (preparedInstrumentRestoreMutex);
    preparedInstrumentRestore = std::move (prepared);
}

void ZorviQuendalAudioProcessor::restoreProjectInstrumentState (const juce::XmlElement& instrument, std::function<void (juce::String)> onDone)
{
    const auto report = [&onDone] (const juce::String& text) {
        if (onDone)
            onDone (text);
    };

    // What the open's job made ready; taken whatever this restore does with it.
    std::shared_ptr<const zp::PreparedInstrumentRestore> prepared;
    {
        const std::lock_guard<std::mutex> lock (preparedInstrumentRestoreMutex);
        prepared = std::move (preparedInstrumentRestore);
        preparedInstrumentRestore = nullptr;
    }

    const auto identifier = instrument.getStringAttribute ("identifier");
    if (identifier.isEmpty())
    {
        unloadVirtualInstrument (0);
        report ({});
        return;
    }

    // The name is only shown, in the messages below.
    const auto name = zp::limitNameLength (instrument.getStringAttribute ("name"));

    const auto match = findElementsInstrument (virtualInstrumentHost, instrument);
    if (! match.has_value())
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
    // (the save writes the element again while no instrument is loaded). Checked before the load:
    // what the instance is handed is only what the hosting reads of the stored bytes, made before
    // the instance is. A state not made ready for this element by the open is read here.
    const auto storedNow = projectInstrumentState.get();
    if (prepared == nullptr || ! prepared->isFor (instrument, storedNow))
        prepared = zp::PreparedInstrumentRestore::make (instrument, storedNow);
    if (prepared->hostable == nullptr)
    {
        virtualInstrumentHost.unloadInstrument (0);
        report (zp::describeUnreadInstrumentState (name, prepared->outcome, prepared->sizeBytes));
        return;
    }
    auto handed = prepared->hostable;
    prepared = nullptr;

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
            virtualInstrumentHost.setInstrumentState (0, handed, outcome, zorvi::VirtualInstrumentHost::StateRestore::fromProject);
            handed.reset();
            for (int s = 0; s < numCaptureSlots; ++s)
                setVirtualInstrumentOutputRoute (s, routes[(size_t) s]);
        }
        if (onDone)
            onDone (outcome);
    });
}
