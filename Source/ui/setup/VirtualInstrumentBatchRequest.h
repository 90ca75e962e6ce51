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

// The editor's batch: the request being processed and where the run stands. Message thread; the
// editor holds one, replaced by a default session when a batch starts, when its remaining queue is
// cancelled, for a new project and when a project's editor state is restored.
struct VirtualInstrumentBatchSession
{
    VirtualInstrumentBatchRequest request;
    // A batch is in progress.
    bool active = false;
    // The batch waits for RESUME PROCESSING (or, after a project restore, for RESUME BATCH).
    bool paused = false;
    // The current key's instrument waits in the review card.
    bool reviewing = false;
    // Pause as soon as the running save ends (set while a save runs).
    bool pauseQueued = false;
    // The current key's position in request.includedKeys.
    int index = 0;
    // Instruments saved in this batch.
    int saved = 0;
    // Automatic retries of the current key, 0..3.
    int retry = 0;
    // The current key's instrument name once a save was attempted; empty: the key's note name.
    juce::String name;
    // Files of this batch's saves written clipped at full scale (integer formats). Not stored with
    // a project (its BATCH element has a fixed form): a batch resumed from one counts anew.
    int clippedFiles = 0;
    // The processor's sample-edit generation when the batch last left the matrix (at its pause, or
    // as a project brought it back); -1: unknown. A matrix with samples at another generation
    // holds samples the batch did not make, and resuming asks before it replaces them.
    int matrixGeneration = -1;
};
