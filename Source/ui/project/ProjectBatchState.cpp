#include "ui/project/ProjectBatchState.h"
#include "project/Fields.h"
#include "project/CheckedXml.h"
#include "project/ProjectFieldSets.h"
#include "project/ReadLimits.h"
#include "project/XmlLists.h"

#include <array>
#include <stdexcept>
#include <tuple>

namespace zorvi::ui
{
namespace
{
constexpr int maximumKeys = 128;
// A relative path would be read against whatever folder the program runs in, and a leading "~"
// as the home folder: neither is the folder the batch was saving into.
bool isPlainAbsolutePath (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) && ! path.startsWithChar ('~');
}

juce::String indexed (const char* name, int index) { return juce::String (name) + "_" + juce::String (index); }

// The attribute names of the per-key lists, in the binder's form for arrays (names_0 ..
// names_127, floors_0 ..), made once: the batch state is written on every check for unsaved
// changes, and each name made afresh costs a look-up in the framework's name pool.
struct KeyAttributeNames
{
    std::array<juce::Identifier, maximumKeys> names, floors;
};

const KeyAttributeNames& keyAttributeNames()
{
    static const KeyAttributeNames made = [] {
        KeyAttributeNames n;
        for (int i = 0; i < maximumKeys; ++i)
        {
            n.names[(size_t) i] = indexed ("names", i);
            n.floors[(size_t) i] = indexed ("floors", i);
        }
        return n;
    }();
    return made;
}
} // namespace

void writeBatchState (juce::XmlElement& batch, const VirtualInstrumentBatchSession& session)
{
    static_assert (std::tuple_size_v<decltype (session.request.noteNames)> == maximumKeys);
    static_assert (std::tuple_size_v<decltype (session.request.velocityFloors)> == maximumKeys);

    batch.addChildElement (session.request.plan.toXml().release());

    // The binder takes what it writes by reference: copies of the few values, not of the session.
    auto active = session.active, reviewing = session.reviewing;
    auto index = session.index, saved = session.saved, retry = session.retry;
    auto name = session.name;
    zorvi::project::Fields fields (batch, false);
    fields.field ("active", active);
    fields.field ("reviewing", reviewing);
    fields.field ("index", index);
    fields.field ("saved", saved);
    fields.field ("retry", retry);
    fields.field ("name", name);
    {
        // As the binder writes an array (a name as it is, a floor in decimal), appended after the
        // last attribute: the element started empty, so none of it has these names.
        const auto& keys = keyAttributeNames();
        zorvi::project::AttributeAppender appender (batch);
        for (size_t i = 0; i < (size_t) maximumKeys; ++i)
            appender.append (keys.names[i], session.request.noteNames[i]);
        for (size_t i = 0; i < (size_t) maximumKeys; ++i)
            appender.append (keys.floors[i], juce::String (session.request.velocityFloors[i]));
    }
    batch.setAttribute ("destination", session.request.destinationFolder);
    auto settings = session.request.settings;
    zorvi::project::projectMidiFields (batch, settings, false, zorvi::project::editorMidiFieldPrefix);

    zorvi::project::ChildAppender children (batch);
    for (int key : session.request.includedKeys)
        children.createNew ("NOTE")->setAttribute ("value", key);
}

VirtualInstrumentBatchSession readBatchState (const juce::XmlElement* stored, const zorvi::MidiSamplingSettings& currentSettings)
{
    VirtualInstrumentBatchSession session;
    if (stored == nullptr)
        return session;

    // The binder reads from a mutable element; the caller's stays as it is.
    juce::XmlElement batch (*stored);
    {
        zorvi::project::Fields fields (batch, true);
        zorvi::project::fieldOrKeep (fields, "active", session.active);
        zorvi::project::fieldOrKeep (fields, "reviewing", session.reviewing);
        zorvi::project::fieldOrKeep (fields, "index", session.index);
        zorvi::project::fieldOrKeep (fields, "saved", session.saved);
        zorvi::project::fieldOrKeep (fields, "retry", session.retry);
        zorvi::project::fieldOrKeep (fields, "name", session.name);
        for (int i = 0; i < maximumKeys; ++i)
        {
            zorvi::project::fieldOrKeep (fields, indexed ("names", i), session.request.noteNames[(size_t) i]);
            zorvi::project::fieldOrKeep (fields, indexed ("floors", i), session.request.velocityFloors[(size_t) i]);
        }
    }
    session.name = zorvi::project::limitNameLength (session.name);
    for (auto& name : session.request.noteNames)
        name = zorvi::project::limitNameLength (name);

    auto& request = session.request;
    request.plan = zorvi::MidiSamplingPlan::fromXml (zorvi::project::findChildIgnoringCase (batch, "SAMPLING_PLAN"));

    request.settings = currentSettings;
    try
    {
        auto settings = currentSettings;
        zorvi::project::projectMidiFields (batch, settings, true, zorvi::project::editorMidiFieldPrefix);
        request.settings = settings;
    }
    catch (const std::runtime_error&)
    {
    }

    const auto destination = batch.getStringAttribute ("destination");
    if (isPlainAbsolutePath (destination) && zorvi::project::fitsPathLength (destination))
        request.destinationFolder = destination;

    for (auto* child : batch.getChildIterator())
    {
        if ((int) request.includedKeys.size() >= maximumKeys)
            break;
        if (! child->getTagName().equalsIgnoreCase ("NOTE"))
            continue;
        long long value = 0;
        try
        {
            value = zorvi::project::readInteger64 (child->getStringAttribute ("value"));
        }
        catch (const std::runtime_error&)
        {
            continue;
        }
        request.includedKeys.push_back ((int) juce::jlimit (0LL, 127LL, value));
    }

    // A floor is a velocity; a larger one would overflow the floor arithmetic of a key's settings.
    for (auto& floor : request.velocityFloors)
        floor = juce::jlimit (0, 127, floor);

    const int keys = (int) request.includedKeys.size();
    session.index = juce::jlimit (0, keys, session.index);
    session.saved = juce::jlimit (0, keys, session.saved);
    session.retry = juce::jlimit (0, 3, session.retry);
    // A review needs a key to show; without one the batch resumes by sampling (and so finishes).
    session.reviewing = session.reviewing && session.active && session.index < keys;
    session.paused = session.active;
    session.pauseQueued = false;
    return session;
}

bool batchDestinationUsable (const juce::String& destinationFolder)
{
    return isPlainAbsolutePath (destinationFolder) && juce::File (destinationFolder).isDirectory();
}
} // namespace zorvi::ui
