#include "ui/project/ProjectBatchState.h"
#include "project/Fields.h"
#include "project/CheckedXml.h"
#include "project/ProjectFieldSets.h"
#include "project/ReadLimits.h"
#include "project/XmlLists.h"

#include <stdexcept>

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
} // namespace

void writeBatchState (juce::XmlElement& batch, const VirtualInstrumentBatchSession& session)
{
    batch.addChildElement (session.request.plan.toXml().release());

    auto copy = session;
    zorvi::project::Fields fields (batch, false);
    fields.field ("active", copy.active);
    fields.field ("reviewing", copy.reviewing);
    fields.field ("index", copy.index);
    fields.field ("saved", copy.saved);
    fields.field ("retry", copy.retry);
    fields.field ("name", copy.name);
    fields.field ("names", copy.request.noteNames);
    fields.field ("floors", copy.request.velocityFloors);
    batch.setAttribute ("destination", copy.request.destinationFolder);
    zorvi::project::projectMidiFields (batch, copy.request.settings, false, zorvi::project::editorMidiFieldPrefix);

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
