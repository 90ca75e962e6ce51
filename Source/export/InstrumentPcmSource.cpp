/*
 * Feeds the writer 24-bit blocks on demand from a cache of one rendered cell. A request for
 * another cell renders it and applies the shared gain once; further blocks of that cell come from
 * the cache, so reading cell by cell renders each one a single time. The QLM assembly packs the
 * chosen slots' channels side by side into one buffer.
 */
#include "export/InstrumentPcmSource.h"

#include "export/InstrumentFileRules.h"

#include <stdexcept>

namespace zorvi::audio
{
// cachedIndex starts at numberOfCells, one past the last valid index, which marks the cache as
// empty.
InstrumentPcmSource::InstrumentPcmSource (std::size_t numberOfCells, InstrumentCellRenderer cellRenderer, float gain,
                                          int instrumentChannels, std::function<bool()> cancel)
    : cellCount (numberOfCells),
      renderer (std::move (cellRenderer)),
      sharedGain (gain),
      channels (instrumentChannels),
      cancelCheck (std::move (cancel)),
      cachedIndex (numberOfCells)
{
}

void InstrumentPcmSource::operator() (std::size_t cellIndex, std::uint64_t startFrame, std::uint32_t frameCount, std::int32_t* samples)
{
    if (cancelCheck && cancelCheck())
        throw std::runtime_error ("QLI export cancelled.");

    if (cellIndex != cachedIndex)
    {
        if (cellIndex >= cellCount)
            throw std::out_of_range ("instrument cell index out of range");
        // Freeing the old cell first avoids holding two at once, and marking the cache empty means
        // a renderer that throws leaves no stale samples behind.
        cachedCell = juce::AudioBuffer<float>();
        cachedIndex = cellCount;
        auto rendered = renderer (cellIndex);
        if (rendered.getNumChannels() > 0 && ! rendered.hasBeenCleared())
            rendered.applyGain (sharedGain);
        cachedCell = std::move (rendered);
        cachedIndex = cellIndex;
    }

    fillInstrumentPcmBlock (cachedCell, startFrame, frameCount, channels, samples);
}

tovrin::qli::AudioSource InstrumentPcmSource::asAudioSource()
{
    // Captures this, so the source must outlive the returned function and stay at the same
    // address.
    return [this] (std::size_t cellIndex, std::uint64_t startFrame, std::uint32_t frameCount, std::int32_t* samples)
    {
        (*this) (cellIndex, startFrame, frameCount, samples);
    };
}

juce::AudioBuffer<float> assembleQlmCell (const juce::AudioBuffer<float>& cellAudio,
                                          const std::vector<QlmSlotRange>& microphoneSlots, int channelTotal)
{
    juce::AudioBuffer<float> cell (channelTotal, cellAudio.getNumSamples());
    // Samples past the end of a shorter slot keep this zero.
    cell.clear();

    int position = 0;
    for (const auto& slot : microphoneSlots)
    {
        if (slot.channelStart < 0 || slot.channelStart + slot.channelCount > cellAudio.getNumChannels())
            throw std::runtime_error ("Invalid QLM source channels.");
        if (slot.channelCount <= 0)
            continue;
        if (position + slot.channelCount > channelTotal)
            throw std::runtime_error ("Invalid QLM source channels.");

        const int length = std::min (slot.length, cellAudio.getNumSamples());
        if (length > 0 && ! cellAudio.hasBeenCleared())
            for (int c = 0; c < slot.channelCount; ++c)
                cell.copyFrom (position + c, 0, cellAudio, slot.channelStart + c, 0, length);
        // A stereo slot followed by a mono one takes channels 0 and 1, then 2.
        position += slot.channelCount;
    }
    return cell;
}
} // namespace zorvi::audio
