// The instrument-file branch of the export: turns the export's cell copies into one encrypted
// single-mix (.qli) or multi-microphone (.qlm) file. Runs on the export job's thread after the shared
// snapshot, without any processor lock. Every refusal is a std::runtime_error carrying the user
// message (the writer's own failures are tovrin::qli::Error); they are all caught here and become
// the export's message, so a failed export leaves the summary at zero and publishes no file.

#include "export/ExportEngine.h"

#include "export/InstrumentFileRules.h"
#include "export/InstrumentPcmSource.h"
#include "export/qli/QliWriter.h"

#include <stdexcept>

namespace zorvi::exporting
{
namespace
{
constexpr int singleMixFormat = 2;
constexpr int multiMicrophoneFormat = 3;

/** True when this is an instrument export and its cancel callback answers true. */
bool instrumentCancelRequested (const ZorviQuendalAudioProcessor::ExportSettings& settings, const std::function<bool()>& shouldCancel)
{
    const bool instrumentFormat = settings.format == singleMixFormat || settings.format == multiMicrophoneFormat;
    return instrumentFormat && shouldCancel && shouldCancel();
}

/** Throws "QLI export cancelled." when a cancel was requested. Polled at the start and before each
    cell of the render pass; the PCM source polls the same request for every block. */
void checkInstrumentCancel (const ZorviQuendalAudioProcessor::ExportSettings& settings, const std::function<bool()>& shouldCancel)
{
    if (instrumentCancelRequested (settings, shouldCancel))
        throw std::runtime_error ("QLI export cancelled.");
}

/** How the cells of one instrument export are rendered. Both the checking pass and the PCM source
    render through the same object, so the frame counts stored in the record are those of the PCM
    the writer is handed. */
struct InstrumentCellRendering
{
    bool multiMicrophone = false;
    /** QLM: the microphone slots in slot order and their channel total. */
    std::vector<int> microphoneSlots;
    int microphoneChannelTotal = 0;
    double targetSampleRate = 0.0;

    /** The cell at its source rate: QLI the cell's MIX (empty when no slot is audible), QLM every
        microphone slot's channels side by side, as recorded (no gain, polarity or mute). */
    juce::AudioBuffer<float> renderInstrumentCell (const Item& item) const
    {
        if (! multiMicrophone)
            return zorvi::audio::buildExportMix (item);

        std::vector<zorvi::audio::QlmSlotRange> ranges;
        ranges.reserve (microphoneSlots.size());
        for (const int slot : microphoneSlots)
        {
            const auto s = (size_t) slot;
            zorvi::audio::QlmSlotRange range;
            range.channelStart = item.channelStart[s];
            range.channelCount = item.channelCount[s];
            range.length = item.getSlotLength (slot);
            ranges.push_back (range);
        }
        return zorvi::audio::assembleQlmCell (item.audio, ranges, microphoneChannelTotal);
    }

    /** The cell at the export's target rate, without the shared gain. */
    juce::AudioBuffer<float> renderAtTargetRate (const Item& item) const
    {
        return convertToTargetRate (renderInstrumentCell (item), item.sourceSampleRate, targetSampleRate);
    }
};

std::array<zorvi::audio::InstrumentSlotInput, 10> toSlotInputs (const SlotSnapshots& slots)
{
    static_assert (ZorviQuendalAudioProcessor::numCaptureSlots == 10);
    std::array<zorvi::audio::InstrumentSlotInput, 10> inputs;
    for (size_t s = 0; s < inputs.size(); ++s)
    {
        inputs[s].enabled = slots[s].enabled;
        inputs[s].name = slots[s].name;
        inputs[s].outputGainDb = slots[s].outputGainDb;
        inputs[s].polarityInverted = slots[s].polarityInverted;
        inputs[s].muted = slots[s].muted;
    }
    return inputs;
}

/** Builds the record, checks every limit, renders each cell once for its length and the shared
    gain, then writes the file. Returns the result line; throws on every refusal or failure. */
juce::String writeInstrumentFile (ZorviQuendalAudioProcessor& processor, const juce::File& folder, const juce::String& name,
                                  const ZorviQuendalAudioProcessor::ExportSettings& settings, const std::vector<Item>& items,
                                  const SlotSnapshots& slots, int columns, int rows,
                                  ZorviQuendalAudioProcessor::ExportSummary& result, const std::function<bool()>& shouldCancel)
{
    using namespace zorvi::audio;

    checkInstrumentCancel (settings, shouldCancel);
    checkCompleteInstrumentMatrix ((int) items.size(), columns, rows);

    const bool multiMicrophone = settings.format == multiMicrophoneFormat;
    tovrin::qli::Instrument instrument;
    const auto instrumentName = makeInstrumentName (name);
    instrument.name = instrumentName.toStdString();
    instrument.secondaryName = instrument.name;
    instrument.primaryId = tovrin::qli::randomId();
    instrument.secondaryId = tovrin::qli::randomId();

    InstrumentCellRendering rendering;
    rendering.multiMicrophone = multiMicrophone;
    rendering.targetSampleRate = resolveInstrumentTargetRate (settings.sampleRate, items.front().sourceSampleRate);
    instrument.sampleRate = (std::uint32_t) rendering.targetSampleRate;

    if (multiMicrophone)
    {
        std::vector<std::array<int, 10>> slotChannelsPerCell;
        slotChannelsPerCell.reserve (items.size());
        for (const auto& item : items)
        {
            std::array<int, 10> counts {};
            for (size_t s = 0; s < counts.size(); ++s)
                counts[s] = item.channelCount[s];
            slotChannelsPerCell.push_back (counts);
        }
        auto layout = chooseInstrumentMicrophones (toSlotInputs (slots), slotChannelsPerCell);
        rendering.microphoneSlots = std::move (layout.slots);
        rendering.microphoneChannelTotal = layout.channelTotal;
        instrument.microphones = std::move (layout.microphones);
    }

    instrument.columns = (std::uint8_t) columns;
    instrument.rows = (std::uint8_t) rows;
    instrument.velocityZones = makeInstrumentVelocityZones (columns);

    std::vector<InstrumentCellExtent> extents;
    extents.reserve (items.size());
    for (const auto& item : items)
        extents.push_back ({ item.audio.getNumSamples(), item.sourceSampleRate });
    checkInstrumentRenderEstimate (extents, rendering.targetSampleRate, multiMicrophone ? rendering.microphoneChannelTotal : 2);

    // Each cell is rendered once here for its length, its channels and the export peak, and dropped
    // again: only one rendered cell is held at a time.
    int channels = 1;
    float exportPeak = 0.0f;
    std::uint64_t frameTotal = 0;
    instrument.cells.reserve (items.size());
    for (const auto& item : items)
    {
        checkInstrumentCancel (settings, shouldCancel);
        checkInstrumentCellRate (settings.sampleRate, item.sourceSampleRate, rendering.targetSampleRate);

        const auto rendered = rendering.renderAtTargetRate (item);
        if (rendered.getNumSamples() == 0)
            throw std::runtime_error ("Every QLI cell needs an audible slot selected for MIX.");
        channels = juce::jmax (channels, rendered.getNumChannels());
        checkInstrumentAudioFinite (rendered);
        exportPeak = juce::jmax (exportPeak, measureExportPeak (rendered));

        tovrin::qli::Cell cell;
        cell.column = (std::uint8_t) item.column;
        cell.row = (std::uint8_t) item.row;
        cell.frameCount = (std::uint64_t) rendered.getNumSamples();
        cell.markerFrame = 0;
        instrument.cells.push_back (cell);
        frameTotal += cell.frameCount;
    }
    instrument.channels = (std::uint8_t) channels;

    checkInstrumentDecodedSize (frameTotal, channels);

    const float sharedGain = computeInstrumentSharedGain (exportPeak, exportMixCeiling);
    instrument.pcmGain = multiMicrophone ? computeQlmPcmGain (sharedGain) : 0u;

    const auto file = getUniqueInstrumentFile (folder, instrumentName, multiMicrophone);

    InstrumentPcmSource source (items.size(),
                                [&items, &rendering] (std::size_t cellIndex) { return rendering.renderAtTargetRate (items[cellIndex]); },
                                sharedGain, channels,
                                [&settings, &shouldCancel] { return instrumentCancelRequested (settings, shouldCancel); });

    // The writer's option is reserved for the player; the bytes written do not depend on it.
    processor.writeQliInstrument (file, instrument, source.asAudioSource(), false, getInstrumentFileLimits(), shouldCancel);

    result.filesWritten = 1;
    result.filesAttempted = 1;
    result.cellsExported = (int) instrument.cells.size();
    result.activeSlotFiles = 0;
    result.mixFiles = 1;
    result.mixReductionDb = computeInstrumentMixReductionDb (sharedGain);
    return makeInstrumentExportResultLine (file, columns, rows);
}
} // namespace

bool exportInstrumentFile (ZorviQuendalAudioProcessor& processor, const juce::File& folder, const juce::String& name,
                           const ZorviQuendalAudioProcessor::ExportSettings& settings, std::vector<Item>& items,
                           const SlotSnapshots& slots, int columns, int rows, juce::String& message,
                           ZorviQuendalAudioProcessor::ExportSummary* summary, const std::function<bool()>& shouldCancel)
{
    try
    {
        ZorviQuendalAudioProcessor::ExportSummary result;
        const auto resultLine = writeInstrumentFile (processor, folder, name, settings, items, slots, columns, rows, result, shouldCancel);
        if (summary != nullptr)
            *summary = result;
        processor.modifiedSinceExport = false;
        message = resultLine;
        return true;
    }
    catch (const std::exception& error)
    {
        message = juce::String::fromUTF8 (error.what() != nullptr ? error.what() : "");
        return false;
    }
}
} // namespace zorvi::exporting
