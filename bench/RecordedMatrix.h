#pragma once

// The library the window benchmarks show: a complete 12 x 12 matrix recorded on all ten slots, each
// take with its slot levels and waveform overviews (its audio is silent), later takes louder.

#include "engine/PluginProcessor.h"

#include <cmath>
#include <mutex>

namespace zorvi::bench
{
/** Fills the processor's matrix as a live recording would leave it; with keptForReview the takes
    also stand on the live review's undo stack, as they do while a review waits for ACCEPT. */
inline void recordFullMatrix (ZorviQuendalAudioProcessor& processor, bool keptForReview)
{
    using Processor = ZorviQuendalAudioProcessor;
    processor.setMatrixDimensions (12, 12);

    const std::lock_guard<std::mutex> lock (processor.samplesMutex);
    for (int n = 0; n < Processor::matrixCellCount; ++n)
    {
        Processor::CapturedSample sample;
        sample.audio.writable().setSize (Processor::numCaptureSlots, 256);
        sample.audio.writable().clear();
        sample.sampleRate = 48000.0;
        for (int slot = 0; slot < Processor::numCaptureSlots; ++slot)
        {
            const float peak = 0.05f + 0.9f * (float) n / (float) Processor::matrixCellCount * (1.0f - 0.05f * (float) slot);
            sample.slotChannelStarts[(size_t) slot] = slot;
            sample.slotChannelCounts[(size_t) slot] = 1;
            sample.slotPeaks[(size_t) slot] = peak;
            sample.slotRms[(size_t) slot] = peak * 0.3f;
            for (int i = 0; i < Processor::waveformPointsPerSlot; ++i)
            {
                const float envelope = peak * std::exp (-(float) i / (40.0f + 10.0f * (float) slot)) * (0.6f + 0.4f * std::sin ((float) i * 0.3f));
                sample.slotWaveforms.writable().slotWaveformMinimum[(size_t) slot][(size_t) i] = -envelope;
                sample.slotWaveforms.writable().slotWaveformMaximum[(size_t) slot][(size_t) i] = envelope;
            }
        }
        sample.peak = sample.slotPeaks[0];
        sample.rms = sample.slotRms[0];
        sample.sourceOrder = n;
        processor.samples.push_back (std::move (sample));
        if (keptForReview)
            processor.liveReviewUndo.push_back ({ n, nullptr });
    }
    processor.nextSourceOrder = Processor::matrixCellCount;
    processor.lastRecording = Processor::matrixCellCount;
    processor.rebuildMatrixLocked();
    processor.filledCellCount = Processor::matrixCellCount;
    processor.matrixComplete = true;
}
} // namespace zorvi::bench
