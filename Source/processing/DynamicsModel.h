#pragma once

#include <JuceHeader.h>

#include <array>

/** The Dynamics model: from the settings and the measured cell levels of a library, the proposed
    gain of every cell and the checks that decide whether it may be applied. A pure function of
    plain inputs; the processor gathers the inputs under its samples mutex and keeps the settings,
    the gains and the undo history (Source/processing/Dynamics.cpp). Any thread; it allocates a
    few small vectors and one string, so never the audio thread. */
namespace zorvi::dynamics
{
constexpr int slotCount = 10;
constexpr int matrixSize = 12;
constexpr int cellCount = matrixSize * matrixSize;

/** The Dynamics controls. A plain record; the field names are also the state's attribute names. */
struct DynamicsSettings
{
    /** False: `low` and `high` follow the measured column centres. */
    bool initialised = false;
    /** Round-robin tightening: true shrinks wide columns faster, false shrinks all evenly. */
    bool adaptiveRr = true;
    /** 0 LINEAR, 1 EXP, 2 LOG. */
    int curve = 0;
    /** Target level in dBFS of the softest and of the loudest column. */
    float low = -40.0f;
    float high = -6.0f;
    /** 0..1: how far column centres move to the curve, and takes to their column centre. */
    float amount = 0.0f;
    float tightness = 0.0f;
};

/** One step of the gain undo history, one per library sample in library order. */
struct DynamicsUndoGain
{
    int captureNumber = 0;
    float oldGainDb = 0.0f;
    float newGainDb = 0.0f;
};

/** The model's result for one set of settings. Per-column arrays are indexed by column, per-cell
    arrays by row x 12 + column. */
struct DynamicsSnapshot
{
    DynamicsSettings settings;
    int columns = 0;
    int rows = 0;
    int leadSlot = 0;
    bool valid = false;
    bool locked = false;
    bool canApply = false;
    bool hasGainChanges = false;
    bool overlap = false;
    bool clipping = false;
    bool undoAvailable = false;
    bool pending = false;
    float rrSpreadDb = 3.0f;
    juce::String status;
    std::array<float, matrixSize> currentCentreDb {}, currentMinDb {}, currentMaxDb {};
    std::array<float, matrixSize> appliedCentreDb {}, appliedMinDb {}, appliedMaxDb {};
    std::array<float, matrixSize> targetDb {};
    std::array<float, matrixSize> blendedDb {};
    std::array<float, matrixSize> newMinDb {}, newMaxDb {};
    std::array<float, cellCount> gainDb {};
    std::array<bool, cellCount> neighbourConflict {};
};

/** What the model reads of one matrix cell. */
struct DynamicsCellInput
{
    /** The cell holds a sample with the lead slot, whose lead peak is finite and above 1e-9. */
    bool measured = false;
    /** The lead slot's level in dB (peak, floor -100) plus the slot's output gain; never includes
        the Dynamics gain. */
    float levelDb = -100.0f;
    /** The sample's stored Dynamics gain. */
    float storedGainDb = 0.0f;
    /** Per slot with channels in the sample, its level in dB (as levelDb) for the clipping check. */
    std::array<bool, slotCount> slotPresent {};
    std::array<float, slotCount> slotLevelDb {};
};

/** Everything the model reads, gathered by the processor. */
struct DynamicsModelInput
{
    DynamicsSettings settings;
    int columns = 1;
    int rows = 1;
    int leadSlot = 0;
    bool listening = false;
    /** Recording, capture, live review or re-processing prevents editing. */
    bool locked = false;
    bool pending = false;
    bool undoAvailable = false;
    std::array<DynamicsCellInput, cellCount> cells {};
    std::array<juce::String, slotCount> slotNames;
};

/** Runs the model. Non-finite inputs never reach a sort: a proposed gain that is not finite
    counts as clipping, and stored gains that are not finite are left out of the applied levels. */
DynamicsSnapshot computeDynamicsSnapshot (const DynamicsModelInput& input);

/** The level shape from 0 at t = 0 to 1 at t = 1 for curve 0 LINEAR, 1 EXP and 2 LOG. */
float curveShape (int curve, float t) noexcept;
} // namespace zorvi::dynamics
