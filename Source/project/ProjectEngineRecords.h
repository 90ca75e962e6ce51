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
using DynamicsSettings = ZorviQuendalAudioProcessor::DynamicsSettings;

/** The Dynamics settings a DYNAMICS element without a value gives. */
DynamicsSettings projectDynamicsDefaults();

/** The punch target snapshot as a project stores it (PUNCH). */
struct ProjectPunch
{
    ZorviQuendalAudioProcessor::PunchTargetSnapshot targets;
    bool active = false;
    int column = -1;
    int row = -1;
    int index = 0;
    /** The file's targetModel; below 4 the bounds are derived again from the restored library. */
    int targetModel = 0;
};

/** The field list of PUNCH's twelve-entry arrays, in both directions; the bounds (lowerBound,
    upperBound, halfWidth) only `withBounds`. A missing entry reads as 0 or false. */
void projectPunchArrays (juce::XmlElement& element, ZorviQuendalAudioProcessor::PunchTargetSnapshot& targets,
                         bool withBounds, bool reading);

/** What the punch checks compare against: the matrix, its record range and the review. */
struct PunchContext
{
    int columns = 0;
    int rows = 0;
    int filledCells = 0;
    bool review = false;
    long long velocityStart = 0, velocityEnd = 0, roundRobinStart = 0, roundRobinEnd = 0;
};

/** The refusal a punch snapshot earns against `context` ("Invalid Punch bounds", "... checkpoint",
    "... position", "... corridor"), or nullptr when the open would take it. The bounds are checked
    only for a target model of 2 or more. */
const char* findPunchProblem (const ProjectPunch& punch, const PunchContext& context);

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
void installDynamicsLocked (ZorviQuendalAudioProcessor& processor, const DynamicsSettings& current,
                            const DynamicsSettings& applied, bool pending);
/** Caller holds the samples mutex. Installs the punch snapshot and the current column's corridor
    and marks the snapshot valid. For a target model below 4 the snapshot is derived again from the
    restored library, keeping each saved target clamped into its new bounds; should that fail, the
    project is left without a punch target. */
void installPunchLocked (ZorviQuendalAudioProcessor& processor, const ProjectPunch& punch) noexcept;
/** Stores the route numbers only; the channels behind them are resolved when the instrument is
    restored. */
void installInstrumentOutputRoutes (ZorviQuendalAudioProcessor& processor, const std::array<int, 10>& routes);
/** Stores the (sanitised) MIDI sampling settings under the sampling-plan mutex and the
    instrument-monitoring flag with them. */
void installSamplingSettings (ZorviQuendalAudioProcessor& processor, const zorvi::MidiSamplingSettings& settings);
} // namespace zorvi::project
