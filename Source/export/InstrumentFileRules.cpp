/*
 * Holds the numeric, naming and layout rules that an instrument export follows before and while
 * its samples are written. Refusals go through one throwing helper, so a caller can run the checks
 * in sequence and take a normal return as a pass. Size is checked twice: as an estimate from the
 * source lengths before rendering, then from the exact frame total after it. The export peak gives
 * one shared gain, which is recorded for QLM and reported in dB in the summary. Rendered cells are
 * turned block by block into interleaved 24-bit integers.
 */
#include "export/InstrumentFileRules.h"

#include "export/ExportNaming.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zorvi::audio
{
namespace
{
constexpr double renderedByteLimit = 1073741824.0;
constexpr std::uint64_t decodedByteLimit = 1073741824ull;
// Three float steps under the float nearest to 10^(-96/20): below this a cell would need more than
// about 96 dB of attenuation, which the file's pcmGain cannot record.
constexpr float smallestQlmSharedGain = 1.5848926e-05f;

[[noreturn]] void refuse (const char* message)
{
    throw std::runtime_error (message);
}
} // namespace

tovrin::qli::Limits getInstrumentFileLimits()
{
    tovrin::qli::Limits limits;
    limits.maxFileBytes = 2147483648ull;
    // Equals decodedByteLimit, so checkInstrumentDecodedSize can refuse an oversized export before
    // the writer is called; the two values need to change together.
    limits.maxDecodedBytes = 1073741824ull;
    limits.maxSampleSeconds = 600;
    return limits;
}

juce::String makeInstrumentName (const juce::String& exportName)
{
    const auto legal = zorvi::exporting::legalNameOf (exportName);
    return legal.isEmpty() ? juce::String ("articulation") : legal;
}

juce::File getUniqueInstrumentFile (const juce::File& folder, const juce::String& instrumentName, bool multiMicrophone)
{
    return folder.getNonexistentChildFile (instrumentName, multiMicrophone ? ".qlm" : ".qli", false);
}

void checkCompleteInstrumentMatrix (int itemCount, int columns, int rows)
{
    if (columns < 1 || rows < 1 || itemCount != columns * rows)
        refuse ("QLI requires a complete VV x RR matrix.");
}

double resolveInstrumentTargetRate (double settingsSampleRate, double firstSourceSampleRate)
{
    const double rate = settingsSampleRate > 0.0 ? settingsSampleRate : firstSourceSampleRate;
    // The whole-number test matters because the export stores this rate as a 32-bit integer, where
    // 44100.5 would lose its fraction.
    if (! std::isfinite (rate) || rate < 8000.0 || rate > 384000.0 || rate != std::floor (rate))
        refuse ("Choose a supported export sample rate.");
    return rate;
}

void checkInstrumentCellRate (double settingsSampleRate, double cellSourceSampleRate, double targetSampleRate)
{
    if (settingsSampleRate <= 0.0 && cellSourceSampleRate != targetSampleRate)
        refuse ("Sources have different rates. Choose one QLI export sample rate.");
}

std::vector<std::uint8_t> makeInstrumentVelocityZones (int columns)
{
    std::vector<std::uint8_t> zones;
    for (int c = 1; c <= columns; ++c)
    {
        // Integer arithmetic keeps ties exact. Four columns give 32, 64, 95 and 127: the second is
        // 254 / 4 = 63 remainder 2, a tie, and the odd 63 moves up to 64. The last bound is always
        // 127 because its remainder is 0.
        const int numerator = c * 127;
        int bound = numerator / columns;
        const int twiceRemainder = 2 * (numerator % columns);
        if (twiceRemainder > columns || (twiceRemainder == columns && (bound % 2) == 1))
            ++bound;
        zones.push_back (static_cast<std::uint8_t> (bound));
    }
    return zones;
}

void checkInstrumentRenderEstimate (const std::vector<InstrumentCellExtent>& cells, double targetSampleRate, int channelsPerFrame)
{
    double total = 0.0;
    for (const auto& cell : cells)
    {
        if (! std::isfinite (cell.sourceSampleRate) || cell.sourceSampleRate < 8000.0 || cell.sourceSampleRate > 768000.0)
            refuse ("Unsupported source sample rate.");
        // An empty cell still counts as one frame. One second at 44100 Hz converted to 48000 Hz
        // gives 48000 frames, or 384,000 bytes with two channels.
        const double frames = std::max (1.0, std::round (static_cast<double> (cell.frames) * targetSampleRate / cell.sourceSampleRate));
        total += frames * channelsPerFrame * 4.0;
    }
    if (! std::isfinite (total) || total > renderedByteLimit)
        refuse ("QLI exceeds the supported rendered memory limit.");
}

void checkInstrumentDecodedSize (std::uint64_t frameTotal, int channels)
{
    const auto perFrame = static_cast<std::uint64_t> (channels > 0 ? channels : 0) * 4u;
    // Dividing the limit avoids an overflow in frameTotal x perFrame. Stereo takes 8 bytes a
    // frame, so 134,217,728 frames pass and one more is refused.
    if (perFrame != 0 && frameTotal > decodedByteLimit / perFrame)
        refuse ("QLI exceeds the supported decoded memory limit.");
}

void checkInstrumentAudioFinite (const juce::AudioBuffer<float>& audio)
{
    // toPcm24 would quietly turn NaN into 0 and infinities into full scale, so such samples have
    // to be stopped here.
    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
    {
        const float* samples = audio.getReadPointer (channel);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (! std::isfinite (samples[i]))
                refuse ("MIX contains non-finite audio.");
    }
}

InstrumentMicrophoneLayout chooseInstrumentMicrophones (const std::array<InstrumentSlotInput, 10>& slots,
                                                        const std::vector<std::array<int, 10>>& slotChannelsPerCell)
{
    InstrumentMicrophoneLayout layout;
    for (int slot = 0; slot < 10; ++slot)
    {
        if (! slots[static_cast<std::size_t> (slot)].enabled)
            continue;
        // An enabled slot that has no channels in any cell is skipped, not refused. With no cells
        // at all, every slot is skipped, so front() below is not reached on an empty vector.
        bool recorded = false;
        for (const auto& cell : slotChannelsPerCell)
            recorded = recorded || cell[static_cast<std::size_t> (slot)] > 0;
        if (! recorded)
            continue;

        const int channels = slotChannelsPerCell.front()[static_cast<std::size_t> (slot)];
        if (channels <= 0)
            refuse ("QLM requires every enabled microphone in every cell.");
        if (channels >= 3)
            refuse ("QLM microphones must be mono or stereo.");
        for (const auto& cell : slotChannelsPerCell)
            if (cell[static_cast<std::size_t> (slot)] != channels)
                refuse ("QLM requires identical microphone layouts in every cell.");

        const auto& input = slots[static_cast<std::size_t> (slot)];
        tovrin::qli::Microphone microphone;
        // The file refuses control characters in its text, which a pasted slot name may hold.
        const auto name = zorvi::exporting::withoutControlCharacters (input.name).trim();
        microphone.name = (name.isNotEmpty() ? name : "Mic " + juce::String (slot + 1)).toStdString();
        microphone.channels = static_cast<std::uint8_t> (channels);
        microphone.gainMilliDb = toGainMilliDb (input.outputGainDb);
        microphone.pan = 0;
        microphone.polarityInverted = input.polarityInverted;
        microphone.muted = input.muted;

        // Both lists grow together, so entry i of each describes the same microphone, and their
        // order sets the channel order the export passes to assembleQlmCell.
        layout.slots.push_back (slot);
        layout.microphones.push_back (microphone);
        layout.channelTotal += channels;
    }
    if (layout.microphones.empty())
        refuse ("QLM requires at least one enabled microphone.");
    return layout;
}

std::int32_t toGainMilliDb (float outputGainDb)
{
    const float milliDb = outputGainDb * 1000.0f;
    return static_cast<std::int32_t> (std::nearbyint (milliDb));
}

float computeInstrumentSharedGain (float exportPeak, float ceiling)
{
    return exportPeak > ceiling ? ceiling / exportPeak : 1.0f;
}

std::uint32_t computeQlmPcmGain (float sharedGain)
{
    std::uint32_t pcmGain = 0;
    if (sharedGain < 1.0f)
    {
        // A gain of 0.5 is about 6.0206 dB of attenuation and is recorded as 6,020,600.
        const double attenuation = std::round (-20.0 * std::log10 (static_cast<double> (sharedGain)) * 1000000.0);
        // A gain of 0 makes the attenuation infinite; the replacement value keeps the cast defined
        // until the refusal below.
        pcmGain = static_cast<std::uint32_t> (std::clamp (std::isfinite (attenuation) ? attenuation : 96000000.0, 0.0, 96000000.0));
    }
    if (sharedGain < smallestQlmSharedGain)
        refuse ("QLM source exceeds supported PCM headroom.");
    return pcmGain;
}

float computeInstrumentMixReductionDb (float sharedGain)
{
    if (sharedGain == 1.0f)
        return 0.0f;
    // Written as a negation so that NaN also ends here.
    if (! (sharedGain > 0.0f))
        return -100.0f;
    return std::max (20.0f * std::log10 (sharedGain), -100.0f);
}

std::int32_t toPcm24 (float sample)
{
    // NaN fails both range tests below and would otherwise reach the integer cast, whose result is
    // then undefined.
    if (std::isnan (sample))
        return 0;
    if (sample <= -1.0f)
        return -8388608;
    if (sample >= 1.0f)
        return 8388607;
    // A double holds 2,147,483,647 exactly, a float does not. 0.5 becomes 1,073,741,824 and then
    // 4,194,304. The shift rounds down, so a scaled value of -1 gives -1 while +1 gives 0.
    const auto scaled = static_cast<std::int32_t> (std::nearbyint (static_cast<double> (sample) * 2147483647.0));
    return scaled >> 8;
}

void fillInstrumentPcmBlock (const juce::AudioBuffer<float>& audio, std::uint64_t startFrame, std::uint32_t frames,
                             int channels, std::int32_t* samples)
{
    if (frames == 0 || channels <= 0)
        return;
    const int sourceChannels = audio.getNumChannels();
    if (sourceChannels <= 0 || startFrame + frames > static_cast<std::uint64_t> (audio.getNumSamples()))
        throw std::out_of_range ("instrument block outside the rendered cell");

    // Each pass writes one output channel with a stride of channels: for stereo, j = 1 fills
    // samples[1], samples[3], samples[5] and so on.
    for (int j = 0; j < channels; ++j)
    {
        const float* source = audio.getReadPointer (std::min (j, sourceChannels - 1), static_cast<int> (startFrame));
        std::int32_t* out = samples + j;
        for (std::uint32_t i = 0; i < frames; ++i, out += channels)
            *out = toPcm24 (source[i]);
    }
}

juce::String makeInstrumentExportResultLine (const juce::File& file, int columns, int rows)
{
    return "Exported " + file.getFileName() + " (" + juce::String (columns) + " VV x " + juce::String (rows) + " RR)";
}
} // namespace zorvi::audio
