#pragma once
#include <JuceHeader.h>
#include "instrument/MidiSamplingPlan.h"

#include <array>
#include <vector>

// What the setup panel hands to the editor's batch flow: a whole batch, one instrument per key.
// A plain copyable value; the editor keeps its own copy, so the panel may go as soon as it is handed
// over. Message thread.
struct VirtualInstrumentBatchRequest
{
    // The panel's settings at the start; the batch uses them only when the plan is not valid.
    zorvi::MidiSamplingSettings settings;
    // Absolute path of the folder that receives one sub-folder per instrument.
    juce::String destinationFolder;
    // The keys to sample, ascending, each 0..127.
    std::vector<int> includedKeys;
    // Each key's display name (a key's default instrument name).
    std::array<juce::String, 128> noteNames;
    // Per key the lowest audible velocity found by key detection; 0 when none is known for the
    // batch's channel.
    std::array<int, 128> velocityFloors {};
    // The panel's plan at the start (mode 3).
    zorvi::MidiSamplingPlan plan;
};
