#pragma once

// A filled matrix for the export benchmarks: every cell holds decaying noise on every slot channel,
// one level per cell, at a fixed seed, so each run exports the same library.

#include "engine/PluginProcessor.h"

#include <cmath>
#include <memory>
#include <mutex>

namespace zorvi::bench
{
struct SyntheticLibrarySize
{
    int columns = 12;
    int rows = 12;
    int slots = 10;
    int channelsPerSlot = 1;
    int cellFrames = 72000;
    double sampleRate = 48000.0;
    float firstCellLevel = 0.2f;  // the level of cell 0's first sample
    float levelStepPerCell = 0.005f;
    int seed = 7;
};

/** A prepared processor at factory state whose first `slots` slots are enabled and whose matrix is
    full, cells in column-major order. */
inline std::unique_ptr<ZorviQuendalAudioProcessor> makeSyntheticLibrary (const SyntheticLibrarySize& size)
{
    using Processor = ZorviQuendalAudioProcessor;
    auto p = std::make_unique<Processor>();
    p->setPlayConfigDetails (2, 2, size.sampleRate, 512);
    p->prepareToPlay (size.sampleRate, 512);
    p->resetToDefaultPresetState();
    p->columns = size.columns;
    p->rows = size.rows;
    for (int s = 0; s < Processor::numCaptureSlots; ++s)
        p->captureSlots[(size_t) s].enabled = s < size.slots;

    juce::Random random (size.seed);
    const float decay = std::exp (-5.0f / (float) size.cellFrames);
    const std::lock_guard<std::mutex> lock (p->samplesMutex);
    for (int cell = 0; cell < size.columns * size.rows; ++cell)
    {
        Processor::CapturedSample sample;
        auto& audio = sample.audio.writable();
        audio.setSize (size.slots * size.channelsPerSlot, size.cellFrames);
        for (int s = 0; s < size.slots; ++s)
        {
            sample.slotChannelStarts[(size_t) s] = s * size.channelsPerSlot;
            sample.slotChannelCounts[(size_t) s] = size.channelsPerSlot;
        }
        for (int channel = 0; channel < audio.getNumChannels(); ++channel)
        {
            auto* data = audio.getWritePointer (channel);
            float level = size.firstCellLevel + size.levelStepPerCell * (float) cell;
            for (int i = 0; i < size.cellFrames; ++i, level *= decay)
                data[i] = level * (random.nextFloat() * 2.0f - 1.0f);
        }
        sample.sampleRate = size.sampleRate;
        sample.sourceOrder = cell;
        p->samples.push_back (std::move (sample));
        const int column = cell / size.rows, row = cell % size.rows;
        p->matrixTable[(size_t) (column + row * Processor::maxMatrixSize)].sampleIndex = cell;
    }
    return p;
}
} // namespace zorvi::bench
