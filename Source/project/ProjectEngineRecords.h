#pragma once

#include "engine/PluginProcessor.h"

#include <array>

// The project's link to the Dynamics settings, the punch target, the MIDI sampling settings and
// the hosted instrument's output routes of the processor: the elements DYNAMICS, PUNCH and MIDI and
// the root's route_ attributes. The open reads and checks the elements into the plain records
// below in its reading phase and installs them in its commit with the install functions, which
// store only.
//
// Threads: the save and the open call these on the editor's job thread. The write functions take
// the samples mutex (Dynamics, punch) or the sampling-plan mutex (MIDI) themselves, each alone; the
// install functions expect the caller to hold what their comment names.
namespace zorvi::project
{
constexpr int punchColumnCount = ZorviQuendalAudioProcessor::maxMatrixSize;

/** The Dynamics settings as a project stores them (DYNAMICS and its APPLIED child). */
struct ProjectDynamics
{
    bool initialised = false;
    bool adaptiveRr = false;
    int curve = 0;
    float lowDb = -40.0f;
    float highDb = -6.0f;
    float amount = 0.0f;
    float tightness = 0.0f;
};

/** The punch target snapshot as a project stores it (PUNCH), one entry per velocity column. */
struct ProjectPunch
{
    std::array<float, punchColumnCount> current {}, target {}, minimum {}, maximum {}, suggestion {};
    std::array<float, punchColumnCount> lowerBound {}, upperBound {}, halfWidth {};
    std::array<bool, punchColumnCount> valid {}, editable {}, suggested {}, uncertain {};
    bool active = false;
    int column = -1;
    int row = -1;
    int index = 0;
    /** The file's targetModel; below 4 the bounds are derived again from the restored library. */
    int targetModel = 0;
};

void writePunchElement (ZorviQuendalAudioProcessor& processor, juce::XmlElement& root);
void writeDynamicsElement (ZorviQuendalAudioProcessor& processor, juce::XmlElement& root);
void writeMidiElement (ZorviQuendalAudioProcessor& processor, juce::XmlElement& root);
/** The hosted instrument's output bus routed into `slot`, -1 for none. */
int getInstrumentOutputRoute (const ZorviQuendalAudioProcessor& processor, int slot);
/** The change counter of the first hosted-instrument slot (loads, unloads, parameter and state
    changes); 0 when the host has no slot. */
juce::int64 getInstrumentChangeCount (const ZorviQuendalAudioProcessor& processor);

/** Caller holds the samples mutex. Installs both Dynamics copies and the pending flag, empties
    the Dynamics undo stacks and ends a preview with pending Dynamics gains. */
void installDynamicsLocked (ZorviQuendalAudioProcessor& processor, const ProjectDynamics& current,
                            const ProjectDynamics& applied, bool pending);
/** Caller holds the samples mutex. Installs the punch snapshot (deriving the bounds again for an
    older target model) and the current column's corridor, and marks the snapshot valid. */
void installPunchLocked (ZorviQuendalAudioProcessor& processor, const ProjectPunch& punch);
/** Stores the route numbers only; the channels behind them are resolved when the instrument is
    restored. */
void installInstrumentOutputRoutes (ZorviQuendalAudioProcessor& processor, const std::array<int, 10>& routes);
} // namespace zorvi::project
