#include "project/ProjectEngineRecords.h"

namespace zorvi::project
{
namespace
{
void writeDynamicsAttributes (juce::XmlElement& element, const ProjectDynamics& settings)
{
    element.setAttribute ("adaptiveRr", settings.adaptiveRr ? "1" : "0");
    element.setAttribute ("initialised", settings.initialised ? "1" : "0");
    element.setAttribute ("curve", settings.curve);
    element.setAttribute ("low", (double) settings.lowDb);
    element.setAttribute ("high", (double) settings.highDb);
    element.setAttribute ("amount", (double) settings.amount);
    element.setAttribute ("tightness", (double) settings.tightness);
}
} // namespace

void writePunchElement (ZorviQuendalAudioProcessor& processor, juce::XmlElement& root)
{
    // SEAM (cell processing): the punch target snapshot arrives with the cell processing engine;
    // until then no snapshot is ever valid and no PUNCH element is written.
    juce::ignoreUnused (processor, root);
}

void writeDynamicsElement (ZorviQuendalAudioProcessor& processor, juce::XmlElement& root)
{
    // SEAM (cell processing): the Dynamics settings arrive with the cell processing engine; until
    // then both copies are the defaults.
    const ProjectDynamics current, applied;
    auto* dynamics = root.createNewChildElement ("DYNAMICS");
    writeDynamicsAttributes (*dynamics, current);
    dynamics->setAttribute ("pending", processor.dynamicsPending.load() ? "1" : "0");
    writeDynamicsAttributes (*dynamics->createNewChildElement ("APPLIED"), applied);
}

void writeMidiElement (ZorviQuendalAudioProcessor& processor, juce::XmlElement& root)
{
    // SEAM (instrument sampling): the MIDI sampling settings arrive with the instrument engine.
    juce::ignoreUnused (processor);
    root.createNewChildElement ("MIDI");
}

int getInstrumentOutputRoute (const ZorviQuendalAudioProcessor& processor, int slot)
{
    // SEAM (instrument sampling): the route numbers arrive with the instrument engine.
    juce::ignoreUnused (processor, slot);
    return -1;
}

juce::int64 getInstrumentChangeCount (const ZorviQuendalAudioProcessor& processor)
{
    // SEAM (instrument sampling): the host slots count their changes once the instrument engine
    // loads instruments.
    juce::ignoreUnused (processor);
    return 0;
}

void installDynamicsLocked (ZorviQuendalAudioProcessor& processor, const ProjectDynamics& current,
                            const ProjectDynamics& applied, bool pending)
{
    // SEAM (cell processing): the Dynamics settings and their undo stacks arrive with the cell
    // processing engine.
    juce::ignoreUnused (current, applied);
    processor.dynamicsPending = pending;
    processor.dynamicsPreview = false;
}

void installPunchLocked (ZorviQuendalAudioProcessor& processor, const ProjectPunch& punch)
{
    // SEAM (cell processing): the punch target snapshot arrives with the cell processing engine.
    juce::ignoreUnused (processor, punch);
}

void installInstrumentOutputRoutes (ZorviQuendalAudioProcessor& processor, const std::array<int, 10>& routes)
{
    // SEAM (instrument sampling): the route numbers arrive with the instrument engine.
    juce::ignoreUnused (processor, routes);
}
} // namespace zorvi::project
