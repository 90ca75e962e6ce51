#pragma once

#include <JuceHeader.h>

#include "export/qli/QliRecords.h"

#include <functional>
#include <vector>

// The audio side of an instrument export: the writer asks for the PCM of one block at a time, and
// this source renders each cell once, keeps only that cell, applies the shared gain and converts it
// to interleaved 24-bit values. Used on the export job's thread only, for the duration of one write.
namespace zorvi::audio
{
/** Renders the cell at the given index at the target rate (the export's MIX for QLI, the microphone
    channels for QLM). May throw; the exception leaves through the writer. */
using InstrumentCellRenderer = std::function<juce::AudioBuffer<float> (std::size_t cellIndex)>;

class InstrumentPcmSource
{
public:
    /** cancelCheck may be empty; when it answers true a block request throws std::runtime_error
        "QLI export cancelled.". sharedGain is applied to every rendered cell that has channels and
        is not marked clear; channels is the instrument's channel count. */
    InstrumentPcmSource (std::size_t cellCount, InstrumentCellRenderer renderer, float sharedGain, int channels,
                         std::function<bool()> cancelCheck);

    /** The writer's audio source contract: fills frameCount x channels interleaved 24-bit values of
        the block starting at startFrame of the cell. Renders a cell whenever the requested index
        differs from the cached one; an index at or beyond the cell count throws std::out_of_range. */
    void operator() (std::size_t cellIndex, std::uint64_t startFrame, std::uint32_t frameCount, std::int32_t* samples);

    /** A tovrin::qli::AudioSource that calls this object, which must outlive it. */
    tovrin::qli::AudioSource asAudioSource();

private:
    std::size_t cellCount;
    InstrumentCellRenderer renderer;
    float sharedGain;
    int channels;
    std::function<bool()> cancelCheck;
    juce::AudioBuffer<float> cachedCell;
    std::size_t cachedIndex;
};

/** Where one microphone slot lies in a cell's copied audio. */
struct QlmSlotRange
{
    int channelStart = 0;
    int channelCount = 0;
    /** The slot's usable frames in this cell (the export's clamped length). */
    int length = 0;
};

/** A QLM cell: channelTotal channels of the cell's full length, cleared, then each microphone slot's
    channels copied side by side in slot order (silent when the cell's audio is marked clear, silent
    channels for a slot with no usable length). No gain, polarity or mute is applied: the microphone
    records carry those for the player. Throws std::runtime_error "Invalid QLM source channels." when
    a slot's channel range lies outside the cell's audio. */
juce::AudioBuffer<float> assembleQlmCell (const juce::AudioBuffer<float>& cellAudio,
                                          const std::vector<QlmSlotRange>& microphoneSlots, int channelTotal);
} // namespace zorvi::audio
