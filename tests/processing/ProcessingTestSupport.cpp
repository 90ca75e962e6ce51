/*
 * Builds the prepared processors, raw captures and sample libraries that the processing tests run
 * on, and reduces a library to a short text that can be compared before and after an operation. A
 * live library takes the long path: synthetic raw audio is trimmed by the processor and then
 * appended with its raw capture. A level library skips that path and writes samples and matrix
 * cells straight into the processor under samplesMutex. For comparison, the matrix and samples are
 * serialised into a byte stream and hashed, and ProcessorState adds the edit generation and two
 * undo flags.
 */
#include "ProcessingTestSupport.h"

#include "support/ProcessorDriver.h"
#include "support/ProcessorFixture.h"
#include "support/SyntheticHits.h"

#include <cmath>
#include <cstdint>

namespace zorvi::processingtest
{
std::unique_ptr<Processor> makeProcessor()
{
    auto processor = zorvi::test::makePreparedProcessor (2, 2, rate, 512);
    zorvi::testing::ProcessorDriver::markFloorsLearned (*processor, -80.0f);
    return processor;
}

// Slot s reads channel s alone, so a raw buffer used with this routing needs at least `slots`
// channels.
Processor::CaptureRouting monoRouting (int slots)
{
    Processor::CaptureRouting routing;
    for (int s = 0; s < slots; ++s)
    {
        routing.channelStart[(size_t) s] = s;
        routing.channelCount[(size_t) s] = 1;
        routing.slotName[(size_t) s] = Processor::getDefaultCaptureSlotName (s);
    }
    routing.totalChannels = slots;
    return routing;
}

juce::AudioBuffer<float> makeRawCapture (int slots, float level, juce::uint32 seed)
{
    auto raw = zorvi::testing::makeSilence (slots, rawFrames);
    for (int s = 0; s < slots; ++s)
        zorvi::testing::addDecayingNoiseHits (raw, s, rate, { { hitFrame, level * (1.0f - 0.1f * (float) s), 20.0 } },
                                              seed * 31u + (juce::uint32) s);
    return raw;
}

// Trims with the pending settings and hands that same copy to the append, so the sample is
// recorded with the values it was really cut with. The raw buffer and hitFrame go along because a
// later rebuild starts from them.
bool fileTake (Processor& processor, const juce::AudioBuffer<float>& raw, int slots)
{
    const auto routing = monoRouting (slots);
    const auto settings = processor.getProcessingSettings (false);
    float peak = 0.0f, rms = 0.0f;
    int appliedOffset = 0, onset = -1;
    std::array<int, Processor::numCaptureSlots> ends {}, fades {}, detected {};
    auto trimmed = processor.trimCapture (raw, raw.getNumSamples(), hitFrame, routing, rate, peak, rms, settings, nullptr, &appliedOffset,
                                          &ends, &fades, false, &onset, &detected, false, -1);
    // An empty trim result means there is nothing to file, so the append is not reached.
    if (trimmed.getNumSamples() == 0)
        return false;
    return processor.appendCapturedSample (std::move (trimmed), peak, rms, rate, routing, appliedOffset, ends, detected, fades, settings,
                                           &raw, hitFrame, onset);
}

// Levels rise by 0.02 per take, so a 4 x 3 library runs from 0.05 to 0.27, and each take gets its
// own seed.
void fillLiveLibrary (Processor& processor, int columns, int rows, int slots)
{
    processor.setMatrixDimensions (columns, rows);
    for (int k = 0; k < columns * rows; ++k)
        fileTake (processor, makeRawCapture (slots, 0.05f + 0.02f * (float) k, (juce::uint32) k + 1), slots);
}

// Each inner vector is one column of levels in dB, and the longest sets the row count. Levels
// {-30, -20} and {-10} give a 2 x 2 matrix with three filled cells, which is not complete.
void fillLevelLibrary (Processor& processor, const std::vector<std::vector<float>>& columnLevelsDb, int slots)
{
    int rows = 1;
    for (const auto& column : columnLevelsDb)
        rows = juce::jmax (rows, (int) column.size());
    processor.setMatrixDimensions ((int) columnLevelsDb.size(), rows);

    const std::lock_guard<std::mutex> lock (processor.samplesMutex);
    processor.samples.clear();
    // Cells refer to samples by index, so an index left from the old library would point into the
    // emptied vector.
    for (auto& cell : processor.matrixTable)
        cell.sampleIndex = -1;
    int filled = 0;
    for (size_t c = 0; c < columnLevelsDb.size(); ++c)
    {
        for (size_t r = 0; r < columnLevelsDb[c].size(); ++r)
        {
            Processor::CapturedSample sample;
            sample.audio.writable().setSize (slots, 512);
            for (int s = 0; s < slots; ++s)
            {
                sample.slotChannelStarts[(size_t) s] = s;
                sample.slotChannelCounts[(size_t) s] = 1;
                // Each slot sits 1 dB below the one before: a level of -20 dB gives 0.1 in slot 0
                // and about 0.089 in slot 1.
                sample.slotPeaks[(size_t) s] = std::pow (10.0f, (columnLevelsDb[c][r] - 1.0f * (float) s) / 20.0f);
                juce::FloatVectorOperations::fill (sample.audio.writable().getWritePointer (s), sample.slotPeaks[(size_t) s], 512);
            }
            sample.peak = sample.slotPeaks[0];
            sample.sampleRate = rate;
            sample.sourceOrder = (int) processor.samples.size();
            processor.samples.push_back (std::move (sample));
            // The table has a fixed stride of maxMatrixSize whatever the current dimensions are,
            // so a column's next row is that many entries further on.
            processor.matrixTable[c + r * Processor::maxMatrixSize].sampleIndex = (int) processor.samples.size() - 1;
            ++filled;
        }
    }
    processor.nextSourceOrder = (int) processor.samples.size();
    processor.filledCellCount = filled;
    processor.matrixComplete = filled == (int) columnLevelsDb.size() * rows;
}

// Measures only up to the slot's applied end and pools the slot's channels into one RMS. A
// constant 0.4 beside a silent channel gives peak 0.4 and RMS about 0.283; an end of zero gives
// zero for both.
std::pair<float, float> levelsOfSlot (const Processor::CapturedSample& sample, int slot)
{
    const int first = sample.slotChannelStarts[(size_t) slot];
    const int n = sample.slotAppliedEndSamples[(size_t) slot];
    float peak = 0.0f;
    double sum = 0.0;
    for (int c = first; c < first + sample.slotChannelCounts[(size_t) slot]; ++c)
    {
        for (int i = 0; i < n; ++i)
        {
            const float v = sample.audio.getSample (c, i);
            peak = juce::jmax (peak, std::abs (v));
            sum += (double) v * v;
        }
    }
    const int summed = n * sample.slotChannelCounts[(size_t) slot];
    return { peak, summed > 0 ? (float) std::sqrt (sum / summed) : 0.0f };
}

namespace
{
/** Raw bytes of plain values, so no difference hides behind a printed precision. */
template <typename... Values>
void writeValues (juce::MemoryOutputStream& out, const Values&... values)
{
    (out.write (&values, sizeof (values)), ...);
}

// Needs contiguous storage of plain values, since the elements are copied as raw bytes. A pointer
// inside an element would make equal contents hash differently.
template <typename Array>
void writeArray (juce::MemoryOutputStream& out, const Array& values)
{
    out.write (values.data(), sizeof (values[0]) * values.size());
}

// The shape goes in before the audio, so one channel of four samples differs from two channels of
// two with the same data.
void writeBuffer (juce::MemoryOutputStream& out, const juce::AudioBuffer<float>& buffer)
{
    writeValues (out, buffer.getNumChannels(), buffer.getNumSamples(), buffer.hasBeenCleared());
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        out.write (buffer.getReadPointer (c), sizeof (float) * (size_t) buffer.getNumSamples());
}

void writeSample (juce::MemoryOutputStream& out, const Processor::CapturedSample& s)
{
    writeBuffer (out, s.audio);
    writeBuffer (out, s.raw);
    writeArray (out, s.sourceFormat);
    for (const auto& name : s.slotNames)
        out << name;
    writeArray (out, s.slotChannelStarts);
    writeArray (out, s.slotChannelCounts);
    writeArray (out, s.slotPeaks);
    writeArray (out, s.slotRms);
    // Writes the table contents rather than the pointer, so a rebuilt table with equal values
    // leaves the hash unchanged.
    for (const auto& table : s.slotWaveforms->slotWaveformMinimum)
        writeArray (out, table);
    for (const auto& table : s.slotWaveforms->slotWaveformMaximum)
        writeArray (out, table);
    writeValues (out, s.peak, s.rms, s.sampleRate, s.sourceOrder, s.assignedCell, s.punchRecorded, s.appliedOffsetSamples,
                 s.appliedFadeOutSamples);
    writeArray (out, s.slotAppliedEndSamples);
    writeArray (out, s.slotDetectedEndSamples);
    writeArray (out, s.slotAppliedFadeOutSamples);
    writeValues (out, s.requestedOffsetMs, s.requestedFadeOutMs, s.requestedFadeCurve, s.requestedAutoEndThresholdDb,
                 s.requestedAutoEndPadMs);
    writeArray (out, s.requestedManualEnd);
    writeArray (out, s.requestedEndMs);
    writeArray (out, s.requestedSlotFadeOutMs);
    writeArray (out, s.requestedSlotFadeCurve);
    writeValues (out, s.liveSourceStartSearchSample, s.sourceZeroStartSample, s.autoTrimZeroStartSample, s.sourceLeadSlot,
                 s.layerNormalizationGain, s.dynamicsGainDb, s.preserveAutomaticTailToBoundary);
}

/** FNV-1a over every byte: equal texts for equal contents, short enough to print. */
juce::String hashOf (const juce::MemoryOutputStream& out)
{
    std::uint64_t hash = 14695981039346656037ull;
    const auto* bytes = static_cast<const std::uint8_t*> (out.getData());
    for (size_t i = 0; i < out.getDataSize(); ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    // The cast keeps all 64 bits, so the text shows the full hash.
    return juce::String::toHexString ((juce::int64) hash);
}
} // namespace

juce::String fingerprint (const Processor::CapturedSample& sample)
{
    juce::MemoryOutputStream out;
    writeSample (out, sample);
    return hashOf (out);
}

// Takes samplesMutex itself, so the caller must not already hold it. Cell indices are hashed as
// well as samples, so moving a sample to another cell changes the result.
juce::String fingerprint (const Processor& processor)
{
    juce::MemoryOutputStream out;
    const std::lock_guard<std::mutex> lock (processor.samplesMutex);
    for (const auto& cell : processor.matrixTable)
        writeValues (out, cell.sampleIndex);
    for (const auto& sample : processor.samples)
        writeSample (out, sample);
    return hashOf (out) + " / " + juce::String ((int) processor.samples.size()) + " samples";
}

// The fields are read one after another, not under one lock, so the processor should be idle.
// Because the generation is included, an edit that restores identical audio but advances the
// counter still compares as a change.
ProcessorState ProcessorState::of (const Processor& processor)
{
    ProcessorState state;
    state.library = fingerprint (processor);
    state.generation = processor.sampleEditGeneration.load();
    state.canUndoAutoTrim = processor.canUndoAutoTrim();
    state.dynamicsUndoAvailable = processor.getDynamicsSnapshot().undoAvailable;
    return state;
}

bool ProcessorState::operator== (const ProcessorState& other) const
{
    return library == other.library && generation == other.generation && canUndoAutoTrim == other.canUndoAutoTrim
           && dynamicsUndoAvailable == other.dynamicsUndoAvailable;
}
} // namespace zorvi::processingtest
