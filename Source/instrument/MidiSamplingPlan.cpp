// The sampling plan's one persistent form, the SAMPLING_PLAN element.

#include "instrument/MidiSamplingPlan.h"

namespace zorvi
{
namespace
{
// Turns a sampling plan into XML and back. The root element carries the plan-wide values and the
// global settings, and each key that differs from the default adds a child element with its own
// overrides. toXml and fromXml put both levels through the same pair, writeSettings and
// readSettings, so an attribute name or fallback changed in one must be changed in the other.
// Reading repairs instead of rejecting: numbers are clamped, and each settings record passes
// through MidiSamplingSequence::sanitise before it is stored.
const juce::String planTag ("SAMPLING_PLAN");
const juce::String noteTag ("NOTE");

// Reduces a stored number to the three states of KeyEntry::include, so a 7 in the element reads as
// 1 and a -3 as -1.
int signOf (int value) noexcept { return value < 0 ? -1 : (value > 0 ? 1 : 0); }
} // namespace

void MidiSamplingPlan::writeSettings (juce::XmlElement& element, const MidiSamplingSettings& s)
{
    element.setAttribute ("channel", s.midiChannel);
    element.setAttribute ("rr", s.repetitions);
    element.setAttribute ("min", s.minimumVelocity);
    element.setAttribute ("max", s.maximumVelocity);
    element.setAttribute ("count", s.velocityLayers);
    element.setAttribute ("custom", s.customVelocityMap ? 1 : 0);
    element.setAttribute ("length", s.noteLengthMs);
    element.setAttribute ("interval", s.triggerIntervalMs);
    element.setAttribute ("render", s.renderMode);
    // All the points are written, whatever the layer count, so the set of attributes never depends
    // on the settings.
    for (int i = 0; i < MidiSamplingSettings::maxLayers; ++i)
        element.setAttribute ("v" + juce::String (i), s.velocityPoints[(size_t) i]);
}

MidiSamplingSettings MidiSamplingPlan::readSettings (const juce::XmlElement& element)
{
    MidiSamplingSettings s;
    s.midiChannel = element.getIntAttribute ("channel", 1);
    s.repetitions = element.getIntAttribute ("rr", 5);
    s.minimumVelocity = element.getIntAttribute ("min", 1);
    s.maximumVelocity = element.getIntAttribute ("max", 127);
    s.velocityLayers = element.getIntAttribute ("count", 5);
    s.customVelocityMap = element.getBoolAttribute ("custom", false);
    s.noteLengthMs = element.getIntAttribute ("length", 100);
    s.triggerIntervalMs = element.getIntAttribute ("interval", 1800);
    s.renderMode = element.getIntAttribute ("render", 0);
    // A missing point reads as 0. Without the custom flag sanitise recomputes the points anyway;
    // with it, three missing points over the range 1 to 127 are clamped to 1, 1, 1 and then spaced
    // to 1, 2, 3.
    for (int i = 0; i < MidiSamplingSettings::maxLayers; ++i)
        s.velocityPoints[(size_t) i] = element.getIntAttribute ("v" + juce::String (i), 0);

    // The notes and the two flags are not stored.
    s.midiNote = 36;
    s.midiNotes.fill (0);
    s.midiNotes[0] = 36;
    s.midiNoteCount = 1;
    s.monitor = true;
    s.autoPreRun = true;
    return MidiSamplingSequence::sanitise (s);
}

std::unique_ptr<juce::XmlElement> MidiSamplingPlan::toXml() const
{
    auto element = std::make_unique<juce::XmlElement> (planTag);
    element->setAttribute ("valid", valid ? 1 : 0);
    // Hexadecimal with bit n standing for key n: key 36 alone gives a 1 followed by nine zeros.
    element->setAttribute ("selection", selection.toString (16));
    element->setAttribute ("current", current);
    element->setAttribute ("mode", mode);
    element->setAttribute ("start", start);
    element->setAttribute ("end", end);
    writeSettings (*element, settings);

    for (int key = 0; key < keyCount; ++key)
    {
        const auto& entry = keys[(size_t) key];
        // An entry whose settings were edited but whose override fields are all at their defaults
        // is dropped here, and those settings come back as defaults.
        if (entry.isDefault())
            continue;
        auto* note = element->createNewChildElement (noteTag);
        writeSettings (*note, entry.settings);
        note->setAttribute ("pitch", key);
        note->setAttribute ("include", entry.include);
        note->setAttribute ("ownVelocity", entry.ownVelocity ? 1 : 0);
        note->setAttribute ("ownChannel", entry.ownChannel);
        note->setAttribute ("ownRR", entry.ownRR);
    }
    return element;
}

MidiSamplingPlan MidiSamplingPlan::fromXml (const juce::XmlElement* element)
{
    MidiSamplingPlan plan;
    if (element == nullptr || ! element->getTagName().equalsIgnoreCase (planTag))
        return plan;

    plan.valid = element->getBoolAttribute ("valid", true);
    plan.settings = readSettings (*element);
    plan.current = juce::jlimit (0, 127, element->getIntAttribute ("current", 36));
    plan.mode = juce::jlimit (1, 3, element->getIntAttribute ("mode", 1));
    plan.start = juce::jlimit (0, 127, element->getIntAttribute ("start", 0));
    // Start has to be read first because it is the lower limit here: a start of 60 with an end of
    // 40 gives 60 to 60.
    plan.end = juce::jlimit (plan.start, 127, element->getIntAttribute ("end", 127));

    // 32 hexadecimal digits are 128 bits, one per key, so no longer text can select a key above
    // 127.
    plan.selection.parseString (element->getStringAttribute ("selection").substring (0, 32), 16);
    // The selection is never left empty; the fallback uses the current key, which must already be
    // clamped.
    if (plan.selection.isZero())
        plan.selection.setBit (plan.current);

    // A later NOTE of the same key wins; only the winner of each key is read, so a list of any
    // length costs at most one reading per key.
    std::array<const juce::XmlElement*, keyCount> notes {};
    for (auto* child : element->getChildIterator())
    {
        // The default of -1 makes a child without a pitch fail the range test below.
        const int pitch = child->getIntAttribute ("pitch", -1);
        if (child->getTagName().equalsIgnoreCase (noteTag) && pitch >= 0 && pitch < keyCount)
            notes[(size_t) pitch] = child;
    }
    for (int pitch = 0; pitch < keyCount; ++pitch)
    {
        const auto* child = notes[(size_t) pitch];
        if (child == nullptr)
            continue;
        auto& entry = plan.keys[(size_t) pitch];
        entry.include = signOf (child->getIntAttribute ("include", 0));
        entry.ownVelocity = child->getBoolAttribute ("ownVelocity", false);
        entry.ownChannel = juce::jlimit (0, 16, child->getIntAttribute ("ownChannel", 0));
        entry.ownRR = juce::jlimit (0, 12, child->getIntAttribute ("ownRR", 0));
        // Attributes missing from the child take the fixed defaults of readSettings, not the
        // global values of this plan.
        entry.settings = readSettings (*child);
    }
    return plan;
}

} // namespace zorvi
