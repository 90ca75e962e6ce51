#pragma once

#include "engine/PluginProcessor.h"

#include <array>
#include <optional>

/** The values of a ZORVI_QUENDAL_STATE element, read with their defaults and limits, ready to be
    stored. Every slot is complete: a slot the element does not name holds the slot defaults. A
    plain record owned by one thread. */
struct ZorviQuendalAudioProcessor::StateXmlValues
{
    struct Slot
    {
        juce::String name;
        bool enabled = true;
        bool solo = false;
        bool muted = false;
        bool stereo = false;
        int input = -1;
        float outputGainDb = 0.0f;
        bool polarityInverted = false;
        SlotTailSettings pending;
        SlotTailSettings applied;
        float noiseFloorDb = -80.0f;
        bool noiseFloorLearned = false;
    };

    /** schemaVersion missing or below 3: the applied settings become the pending ones. */
    bool legacy = false;
    int columns = 5;
    int rows = 5;
    int clampVelocityStart = 0;
    int clampRoundRobinStart = 0;
    /** Missing: the matrix size as installed. */
    std::optional<int> clampVelocityEnd;
    std::optional<int> clampRoundRobinEnd;
    int retriggerMs = 70;
    /** Missing: the processor keeps its index. */
    std::optional<int> uiScalePreset;
    int previewBpm = 120;
    int previewDivision = 16;
    int defaultFadeOutMs = 150;
    int defaultFadeCurve = 0;
    int startOffsetMs = -5;
    int appliedStartOffsetMs = -5;
    bool manualNoiseFloorEnabled = false;
    float manualNoiseFloorDb = -60.0f;
    bool appliedManualNoiseFloorEnabled = false;
    float appliedManualNoiseFloorDb = -60.0f;
    int autoEndThresholdDb = 6;
    int autoEndPadMs = 180;
    int appliedAutoEndThresholdDb = 6;
    int appliedAutoEndPadMs = 180;
    std::array<Slot, numCaptureSlots> slots {};
    /** Taken only while the library holds no sample. */
    int leadSlot = 0;
    /** The virtual-instrument sampling plan, always replaced. */
    zorvi::MidiSamplingPlan samplingPlan;
};
