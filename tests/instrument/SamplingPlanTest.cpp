// The sampling plan and its SAMPLING_PLAN element, and the element's place in the processor state.

#include "engine/PluginProcessor.h"
#include "instrument/MidiSamplingPlan.h"

#include <gtest/gtest.h>

using zorvi::MidiSamplingPlan;
using zorvi::MidiSamplingSettings;

namespace
{
MidiSamplingPlan read (const juce::String& xml)
{
    const auto element = juce::parseXML (xml);
    return MidiSamplingPlan::fromXml (element.get());
}
} // namespace

// Catches a missing or foreign element read as a valid plan, or an empty element that does not
// select its current key.
TEST (SamplingPlan, MissingForeignAndEmptyElements)
{
    const auto missing = MidiSamplingPlan::fromXml (nullptr);
    EXPECT_FALSE (missing.valid);
    EXPECT_TRUE (missing.selection.isZero());

    const auto foreign = read ("<PLAN valid=\"1\" current=\"50\"/>");
    EXPECT_FALSE (foreign.valid);
    EXPECT_TRUE (foreign.selection.isZero());
    EXPECT_EQ (foreign.current, 36);

    const auto empty = read ("<sampling_plan/>");
    EXPECT_TRUE (empty.valid) << "a plan element without the attribute is valid";
    EXPECT_EQ (empty.current, 36);
    EXPECT_TRUE (empty.selection[36]);
    EXPECT_EQ (empty.selection.countNumberOfSetBits(), 1);
    EXPECT_EQ (empty.mode, 1);
    EXPECT_EQ (empty.start, 0);
    EXPECT_EQ (empty.end, 127);
    EXPECT_EQ (empty.settings, zorvi::MidiSamplingSequence::sanitise (MidiSamplingSettings()));
}

// Catches out-of-range values read unclamped.
TEST (SamplingPlan, ValuesAreClampedWhenRead)
{
    struct Case
    {
        const char* xml;
        int mode, start, end, include, ownChannel, ownRR;
    };
    const Case cases[] = {
        { "<SAMPLING_PLAN mode=\"0\" start=\"100\" end=\"20\"><NOTE pitch=\"5\" include=\"5\" ownChannel=\"40\" ownRR=\"-2\"/></SAMPLING_PLAN>", 1, 100, 100, 1, 16, 0 },
        { "<SAMPLING_PLAN mode=\"7\" start=\"-4\" end=\"300\"><NOTE pitch=\"5\" include=\"-3\" ownChannel=\"3\" ownRR=\"40\"/></SAMPLING_PLAN>", 3, 0, 127, -1, 3, 12 },
        { "<SAMPLING_PLAN mode=\"two\"><NOTE pitch=\"5\" include=\"x\"/></SAMPLING_PLAN>", 1, 0, 127, 0, 0, 0 },
    };
    for (const auto& c : cases)
    {
        const auto plan = read (c.xml);
        EXPECT_EQ (plan.mode, c.mode) << c.xml;
        EXPECT_EQ (plan.start, c.start) << c.xml;
        EXPECT_EQ (plan.end, c.end) << c.xml;
        EXPECT_EQ (plan.keys[5].include, c.include) << c.xml;
        EXPECT_EQ (plan.keys[5].ownChannel, c.ownChannel) << c.xml;
        EXPECT_EQ (plan.keys[5].ownRR, c.ownRR) << c.xml;
    }
}

// Catches NOTE children without a usable pitch taken as keys, a selection read beyond 32 digits,
// or a later child with the same pitch that does not replace the earlier one.
TEST (SamplingPlan, NotesAndSelectionEdgeCases)
{
    const auto plan = read ("<SAMPLING_PLAN selection=\"1" + juce::String::repeatedString ("0", 39) + "\">"
                            "<NOTE include=\"1\"/><NOTE pitch=\"128\" include=\"1\"/><OTHER pitch=\"3\" include=\"1\"/>"
                            "<NOTE pitch=\"9\" include=\"1\"/><note pitch=\"9\" include=\"-1\" rr=\"3\"/></SAMPLING_PLAN>");
    EXPECT_EQ (plan.selection.countNumberOfSetBits(), 1);
    EXPECT_TRUE (plan.selection[124]) << "the first 32 hexadecimal digits select key 124";
    int changed = 0;
    for (int key = 0; key < 128; ++key)
        changed += plan.keys[(size_t) key].isDefault() ? 0 : 1;
    EXPECT_EQ (changed, 1);
    EXPECT_EQ (plan.keys[9].include, -1) << "a later child replaces an earlier one";
    EXPECT_EQ (plan.keys[9].settings.repetitions, 3);
}

// Catches a default entry written to XML because its settings differ, or an override that stays
// written after it was cleared; and a written NOTE that carries the key's own notes or flags back.
TEST (SamplingPlan, OnlyNonDefaultKeysAreWritten)
{
    MidiSamplingPlan plan;
    plan.keys[40].settings.repetitions = 9; // settings alone do not count
    plan.keys[41].ownRR = 3;
    plan.keys[41].settings.midiNotes = { 41, 43 };
    plan.keys[41].settings.midiNoteCount = 2;
    plan.keys[41].settings.monitor = false;

    auto xml = plan.toXml();
    ASSERT_EQ (xml->getNumChildElements(), 1);
    const auto* note = xml->getChildElement (0);
    EXPECT_EQ (note->getIntAttribute ("pitch"), 41);
    for (const char* name : { "channel", "rr", "min", "max", "count", "custom", "length", "interval", "render", "v0", "v11" })
        EXPECT_TRUE (note->hasAttribute (name)) << name;

    const auto back = MidiSamplingPlan::fromXml (xml.get());
    EXPECT_EQ (back.keys[41].settings.midiNoteCount, 1);
    EXPECT_EQ (back.keys[41].settings.midiNotes[0], 36);
    EXPECT_TRUE (back.keys[41].settings.monitor);

    plan.keys[41].ownRR = 0;
    EXPECT_EQ (plan.toXml()->getNumChildElements(), 0);
}

// Catches a field lost between writing and reading a plan.
TEST (SamplingPlan, RoundTrip)
{
    MidiSamplingPlan plan;
    plan.valid = true;
    plan.selection.setBit (3);
    plan.selection.setBit (100);
    plan.current = 100;
    plan.mode = 3;
    plan.start = 24;
    plan.end = 96;
    plan.settings.midiChannel = 10;
    plan.settings.velocityLayers = 4;
    plan.settings.customVelocityMap = true;
    plan.settings.velocityPoints = { 5, 40, 90, 120 };
    plan.settings.minimumVelocity = 5;
    plan.settings.maximumVelocity = 120;
    plan.settings.repetitions = 7;
    plan.settings.noteLengthMs = 250;
    plan.settings.triggerIntervalMs = 3000;
    plan.settings.renderMode = 2;
    plan.settings = zorvi::MidiSamplingSequence::sanitise (plan.settings);
    plan.keys[60].include = 1;
    plan.keys[60].ownVelocity = true;
    plan.keys[60].settings.velocityLayers = 2;
    plan.keys[60].settings = zorvi::MidiSamplingSequence::sanitise (plan.keys[60].settings);
    plan.keys[61].include = -1;
    plan.keys[62].ownChannel = 4;

    const auto back = MidiSamplingPlan::fromXml (plan.toXml().get());
    EXPECT_EQ (back.valid, plan.valid);
    EXPECT_EQ (back.selection, plan.selection);
    EXPECT_EQ (back.current, plan.current);
    EXPECT_EQ (back.mode, plan.mode);
    EXPECT_EQ (back.start, plan.start);
    EXPECT_EQ (back.end, plan.end);
    EXPECT_EQ (back.settings, plan.settings);
    for (int key = 0; key < 128; ++key)
    {
        const auto& a = plan.keys[(size_t) key];
        const auto& b = back.keys[(size_t) key];
        EXPECT_EQ (a.include, b.include) << key;
        EXPECT_EQ (a.ownVelocity, b.ownVelocity) << key;
        EXPECT_EQ (a.ownChannel, b.ownChannel) << key;
        EXPECT_EQ (a.ownRR, b.ownRR) << key;
        if (! a.isDefault())
        {
            EXPECT_EQ (b.settings, zorvi::MidiSamplingSequence::sanitise (a.settings)) << key;
        }
    }
}

// Catches a processor state that drops the plan, or a state without the element that keeps the
// previous plan instead of the default one.
TEST (SamplingPlan, TravelsWithTheProcessorState)
{
    ZorviQuendalAudioProcessor processor;
    {
        const std::lock_guard<std::mutex> lock (processor.samplingPlanMutex);
        processor.samplingPlan.valid = true;
        processor.samplingPlan.current = 72;
        processor.samplingPlan.keys[72].include = 1;
    }
    const auto state = processor.createStateXml();
    ASSERT_NE (state->getChildByName ("SAMPLING_PLAN"), nullptr);

    ZorviQuendalAudioProcessor other;
    ASSERT_TRUE (other.applyStateXml (*state));
    {
        const std::lock_guard<std::mutex> lock (other.samplingPlanMutex);
        EXPECT_EQ (other.samplingPlan.current, 72);
        EXPECT_EQ (other.samplingPlan.keys[72].include, 1);
    }

    auto withoutPlan = processor.createStateXml();
    withoutPlan->removeChildElement (withoutPlan->getChildByName ("SAMPLING_PLAN"), true);
    ASSERT_TRUE (other.applyStateXml (*withoutPlan));
    const std::lock_guard<std::mutex> lock (other.samplingPlanMutex);
    EXPECT_FALSE (other.samplingPlan.valid);
    EXPECT_EQ (other.samplingPlan.keys[72].include, 0);
}
