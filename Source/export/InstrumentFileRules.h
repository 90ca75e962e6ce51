#pragma once

#include <JuceHeader.h>

#include "export/qli/QliRecords.h"

#include <array>
#include <cstdint>
#include <vector>

// The rules by which the export turns the matrix into an instrument file, as free functions on plain
// inputs: names, rates, velocity zones, the QLM microphones, memory estimates, the shared gain and its
// record, the float-to-24-bit conversion and the result line. Every refusal throws std::runtime_error
// carrying the user message; the export branch catches it and shows what(). Any thread; no state.
namespace zorvi::audio
{
/** Limits the export passes to the writer: 2 GiB file, 1 GiB decoded, 600 s per cell. */
tovrin::qli::Limits getInstrumentFileLimits();

/** The instrument name: the legal name of the export name (zorvi::exporting::legalNameOf), or
    "articulation" when that is empty. */
juce::String makeInstrumentName (const juce::String& exportName);

/** The file to write in folder: name.qli (or .qlm) when free, else name2, name3, ... with "_" before
    the number when the name ends in a digit (Kit1_2.qli) and brackets when it ends with ")". */
juce::File getUniqueInstrumentFile (const juce::File& folder, const juce::String& instrumentName, bool multiMicrophone);

/** Refuses "QLI requires a complete VV x RR matrix." unless itemCount is columns x rows. */
void checkCompleteInstrumentMatrix (int itemCount, int columns, int rows);

/** The settings' rate when above 0, else the first cell's source rate; refuses "Choose a supported
    export sample rate." unless finite, whole and within 8000..384000. */
double resolveInstrumentTargetRate (double settingsSampleRate, double firstSourceSampleRate);

/** With the settings' rate 0 or less (keep the source rates), every cell must already be at the
    target rate: refuses "Sources have different rates. Choose one QLI export sample rate.". */
void checkInstrumentCellRate (double settingsSampleRate, double cellSourceSampleRate, double targetSampleRate);

/** One velocity bound per column: c x 127 / columns rounded to the nearest, halves to even. */
std::vector<std::uint8_t> makeInstrumentVelocityZones (int columns);

/** A cell's source audio as the render estimate sees it. */
struct InstrumentCellExtent
{
    std::int64_t frames = 0;
    double sourceSampleRate = 0.0;
};

/** Estimate before any audio is rendered, with channelsPerFrame 2 for QLI and the microphones'
    channel total for QLM: refuses "Unsupported source sample rate." for a source rate that is not
    finite or outside 8000..768000, and "QLI exceeds the supported rendered memory limit." when the
    sum of max(1, round(frames x target / source)) x channelsPerFrame x 4 bytes exceeds 1 GiB. */
void checkInstrumentRenderEstimate (const std::vector<InstrumentCellExtent>& cells, double targetSampleRate, int channelsPerFrame);

/** After the render pass: refuses "QLI exceeds the supported decoded memory limit." when
    frameTotal x channels x 4 exceeds 1 GiB. */
void checkInstrumentDecodedSize (std::uint64_t frameTotal, int channels);

/** Refuses "MIX contains non-finite audio." when any sample is infinite or NaN. */
void checkInstrumentAudioFinite (const juce::AudioBuffer<float>& audio);

/** What the QLM microphone choice needs of one capture slot. */
struct InstrumentSlotInput
{
    bool enabled = false;
    juce::String name;
    float outputGainDb = 0.0f;
    bool polarityInverted = false;
    bool muted = false;
};

/** The microphones of a QLM file, in slot order, with their slots and channel total. */
struct InstrumentMicrophoneLayout
{
    std::vector<int> slots;
    std::vector<tovrin::qli::Microphone> microphones;
    int channelTotal = 0;
};

/** Chooses the microphones: every enabled slot that has channels in at least one cell (mute and solo
    do not exclude a slot). slotChannelsPerCell holds, per cell in export order, each slot's channel
    count. Refuses "QLM requires every enabled microphone in every cell." (none in the first cell),
    "QLM microphones must be mono or stereo." (3 or more), "QLM requires identical microphone layouts
    in every cell." (a cell differs from the first) and "QLM requires at least one enabled
    microphone.". Names: the slot's name without control characters, trimmed, else "Mic " and the
    slot number 1..10. */
InstrumentMicrophoneLayout chooseInstrumentMicrophones (const std::array<InstrumentSlotInput, 10>& slots,
                                                        const std::vector<std::array<int, 10>>& slotChannelsPerCell);

/** A slot's output gain in thousandths of a dB: the product in single precision, halves to even. */
std::int32_t toGainMilliDb (float outputGainDb);

/** The attenuation shared by all cells: ceiling / peak when the export peak is above the ceiling
    (the export's MIX ceiling), else 1, in single precision. */
float computeInstrumentSharedGain (float exportPeak, float ceiling);

/** QLM only: the shared gain as the file records it, round(-20 x log10(g) x 1,000,000) with halves
    away from zero, limited to 0..96,000,000 (0 when g is 1 or more). Refuses "QLM source exceeds
    supported PCM headroom." when g needs more than about 96 dB of attenuation. */
std::uint32_t computeQlmPcmGain (float sharedGain);

/** The summary's MIX reduction for the shared gain: 20 x log10(g) in single precision, at least
    -100 (-100 for g of 0 or less, 0 for g of 1). */
float computeInstrumentMixReductionDb (float sharedGain);

/** One float sample as a signed 24-bit value: -8,388,608 at or below -1, 8,388,607 at or above 1,
    0 for NaN, else round(x x 2,147,483,647) with halves to even, shifted right by 8. */
std::int32_t toPcm24 (float sample);

/** Fills frames x channels interleaved 24-bit values from audio starting at startFrame; output
    channel j reads channel min(j, audio channels - 1), so a mono cell fills every channel. Throws
    std::out_of_range when audio has no channels or is shorter than the block. */
void fillInstrumentPcmBlock (const juce::AudioBuffer<float>& audio, std::uint64_t startFrame, std::uint32_t frames,
                             int channels, std::int32_t* samples);

/** "Exported " + file name with extension + " (" + columns + " VV x " + rows + " RR)". */
juce::String makeInstrumentExportResultLine (const juce::File& file, int columns, int rows);
} // namespace zorvi::audio
