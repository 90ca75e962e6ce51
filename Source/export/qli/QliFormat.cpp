/*
 * Checks an instrument record and turns it into the metadata bytes and total size the writer
 * needs. Validation has to come first, because serialisation narrows text lengths and counts to
 * one or two bytes and relies on the ranges already enforced. The serialised length then feeds the
 * file size, which must agree with what the writer emits. Integers are stored low byte first, and
 * rejected input leaves as an Error through fail.
 */
#include "export/qli/QliRecords.h"

#include <sodium.h>

#include <limits>

namespace tovrin::qli
{
namespace
{
constexpr std::uint64_t maxSamplesPerCell = 4611686018427387903ull; // 2^62 - 1: 4 bytes each still fit
// Three times this value is exactly 2^64 - 1.
constexpr std::uint64_t maxPcmSamplesPerCell = 0x5555555555555555ull; // 3 bytes each still fit

bool allZero (const Identity& identity) noexcept
{
    for (auto byte : identity)
        if (byte != 0)
            return false;
    return true;
}

// Compares with the room left before adding, since an unsigned sum would wrap silently. On false
// the total keeps its old value.
bool addChecked (std::uint64_t& total, std::uint64_t amount) noexcept
{
    if (amount > std::numeric_limits<std::uint64_t>::max() - total)
        return false;
    total += amount;
    return true;
}

// 0x1234 is stored as 34 12.
void appendUint16 (std::vector<std::uint8_t>& out, std::uint16_t value)
{
    out.push_back (static_cast<std::uint8_t> (value & 0xff));
    out.push_back (static_cast<std::uint8_t> (value >> 8));
}

void appendUint32 (std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back (static_cast<std::uint8_t> ((value >> shift) & 0xff));
}

void appendUint64 (std::vector<std::uint8_t>& out, std::uint64_t value)
{
    for (int shift = 0; shift < 64; shift += 8)
        out.push_back (static_cast<std::uint8_t> ((value >> shift) & 0xff));
}

// Texts passed validation, so their length fits the uint16 prefix.
void appendText (std::vector<std::uint8_t>& out, const std::string& text)
{
    appendUint16 (out, static_cast<std::uint16_t> (text.size()));
    out.insert (out.end(), text.begin(), text.end());
}

bool validMicrophoneMix (const Microphone& microphone) noexcept
{
    return microphone.gainMilliDb >= -96000 && microphone.gainMilliDb <= 24000
        && microphone.pan >= -1000000 && microphone.pan <= 1000000;
}
} // namespace

Key::~Key()
{
    wipe();
}

bool Key::isInitialised() const noexcept
{
    std::uint8_t any = 0;
    // Folds all 32 bytes together without an early exit, so the number of steps does not depend on
    // where the first non-zero byte lies.
    for (auto byte : bytes)
        any = static_cast<std::uint8_t> (any | byte);
    return any != 0;
}

void Key::wipe() noexcept
{
    sodium_memzero (bytes.data(), bytes.size());
}

void fail (ErrorCode code, const std::string& message)
{
    throw Error (code, message);
}

bool validText (const std::string& text)
{
    if (text.size() > maxTextBytes)
        return false;

    const auto* bytes = reinterpret_cast<const unsigned char*> (text.data());
    const std::size_t size = text.size();
    std::size_t index = 0;

    while (index < size)
    {
        const unsigned lead = bytes[index];
        std::uint32_t codePoint = 0;
        std::size_t length = 0;
        std::uint32_t minimum = 0;

        // The lead byte fixes the length and the smallest code point allowed at that length.
        // 0x80..0xbf are continuation bytes, 0xc0 and 0xc1 could only encode values below 0x80,
        // and 0xf5 upwards would exceed U+10FFFF, so none of them may lead.
        if (lead <= 0x7f)                      { codePoint = lead;        length = 1; minimum = 0; }
        else if (lead >= 0xc2 && lead <= 0xdf) { codePoint = lead & 0x1f; length = 2; minimum = 0x80; }
        else if (lead >= 0xe0 && lead <= 0xef) { codePoint = lead & 0x0f; length = 3; minimum = 0x800; }
        else if (lead >= 0xf0 && lead <= 0xf4) { codePoint = lead & 0x07; length = 4; minimum = 0x10000; }
        else
            return false;

        // index is below size here, so the subtraction cannot wrap; a sequence cut off by the end
        // of the text is refused before its missing bytes are read.
        if (length > size - index)
            return false;

        // Each continuation adds six bits: e2 82 ac starts at 0x2, becomes 0x82 and ends at
        // 0x20ac.
        for (std::size_t k = 1; k < length; ++k)
        {
            const unsigned continuation = bytes[index + k];
            if (continuation < 0x80 || continuation > 0xbf)
                return false;
            codePoint = (codePoint << 6) | (continuation & 0x3f);
        }

        // Refuses overlong forms, such as e0 80 af, which decodes to 0x2f although three bytes
        // must reach 0x800, and values past the Unicode range, such as f4 90 80 80 for 0x110000.
        if (codePoint < minimum || codePoint > 0x10ffff)
            return false;
        if (codePoint < 0x20 || (codePoint >= 0x7f && codePoint <= 0x9f))
            return false;
        if ((codePoint >= 0xd800 && codePoint <= 0xdfff) || codePoint == 0xfffd)
            return false;

        index += length;
    }
    return true;
}

void validateInstrument (const Instrument& instrument, const Limits& limits)
{
    // fail throws, so a check below can rely on those above it: the cell loop divides by rows and
    // channels only after both are known to be non-zero.
    const auto invalid = [] (const char* message) { fail (ErrorCode::InvalidInput, message); };

    if (allZero (instrument.primaryId) || allZero (instrument.secondaryId))
        invalid ("Missing QLI identity");

    if (instrument.name.empty() || ! validText (instrument.name) || ! validText (instrument.secondaryName)
        || ! validText (instrument.extraText))
        invalid ("Invalid QLI UTF-8 metadata");

    if (instrument.sampleRate < 8000 || instrument.sampleRate > 384000)
        invalid ("Invalid QLI sample rate");

    if (instrument.isMultiMicrophone())
    {
        if (instrument.microphones.size() > 10)
            invalid ("QLM supports up to ten microphones");
        if (instrument.pcmGain > 96000000u)
            invalid ("Invalid QLM PCM gain");

        unsigned channelTotal = 0;
        for (const auto& microphone : instrument.microphones)
        {
            if (microphone.name.empty() || ! validText (microphone.name)
                || (microphone.channels != 1 && microphone.channels != 2))
                invalid ("Invalid QLM microphone");
            if (! validMicrophoneMix (microphone))
                invalid ("Invalid QLM mix parameters");
            channelTotal += microphone.channels;
        }
        if (channelTotal != instrument.channels)
            invalid ("QLM channel layout mismatch");
    }
    else if (instrument.channels != 1 && instrument.channels != 2)
    {
        invalid ("QLI requires mono or stereo");
    }

    if (instrument.columns < 1 || instrument.columns > 12 || instrument.rows < 1 || instrument.rows > 12)
        invalid ("QLI matrix exceeds 12 x 12");

    if (instrument.cells.size() != static_cast<std::size_t> (instrument.columns) * instrument.rows)
        invalid ("QLI requires a complete matrix");

    const auto& zones = instrument.velocityZones;
    if (zones.size() != instrument.columns)
        invalid ("Invalid MIDI velocity zones");
    // Each zone starts just above the previous bound: 40, 90, 127 gives 1..40, 41..90 and 91..127,
    // while 40, 40, 127 is refused because the second zone would be empty.
    for (std::size_t k = 0; k < zones.size(); ++k)
        if (zones[k] > 127 || (k == 0 ? zones[k] < 1 : zones[k] <= zones[k - 1]))
            invalid ("Invalid MIDI velocity zones");
    if (zones.back() != 127)
        invalid ("MIDI zones must cover 1..127");

    const std::uint64_t channels = instrument.channels;
    const std::uint64_t longestCell = static_cast<std::uint64_t> (limits.maxSampleSeconds) * instrument.sampleRate;
    std::uint64_t decodedTotal = 0;

    for (std::size_t i = 0; i < instrument.cells.size(); ++i)
    {
        const auto& cell = instrument.cells[i];
        // Requiring the exact coordinates of position i rules out gaps and duplicates at once:
        // with 3 rows, cell 7 must be column 2, row 1.
        if (cell.column != i / instrument.rows || cell.row != i % instrument.rows)
            invalid ("Duplicate, missing or unordered QLI coordinates");
        if (cell.frameCount == 0 || cell.markerFrame >= cell.frameCount)
            invalid ("Invalid QLI frame bounds");
        if (cell.frameCount > longestCell)
            fail (ErrorCode::LimitExceeded, "QLI sample is too long");

        // channels is 1..20 here; the sample count must leave room for 4 bytes per sample.
        if (cell.frameCount > maxSamplesPerCell / channels
            || ! addChecked (decodedTotal, 4 * channels * cell.frameCount))
            fail (ErrorCode::LimitExceeded, "QLI size overflow");
    }

    // The default limit of 1 GiB holds 134,217,728 stereo frames at 8 bytes each, about 46 minutes
    // at 48 kHz for all cells together.
    if (decodedTotal > limits.maxDecodedBytes)
        fail (ErrorCode::LimitExceeded, "QLI exceeds decoded memory limit");
}

std::vector<std::uint8_t> serialiseMetadata (const Instrument& instrument)
{
    std::vector<std::uint8_t> out;
    // Upper bound for a validated record: 20 bytes per cell, 12 besides the name per microphone,
    // and 64 covers the remaining fixed fields, length prefixes and zones, so the vector does not
    // reallocate while being filled.
    out.reserve (64 + 3 * maxTextBytes + instrument.cells.size() * 20 + instrument.microphones.size() * (maxTextBytes + 12));

    const bool multiMicrophone = instrument.isMultiMicrophone();
    const char* tag = multiMicrophone ? "QLMM" : "QLIM";
    out.insert (out.end(), tag, tag + 4);
    appendUint32 (out, 1);
    appendUint32 (out, instrument.sampleRate);
    out.push_back (instrument.channels);
    out.push_back (instrument.columns);
    out.push_back (instrument.rows);
    out.push_back (0);
    appendText (out, instrument.name);
    appendText (out, instrument.secondaryName);
    appendText (out, instrument.extraText);
    // No count precedes the zones; a reader takes it from the column byte, which validation has
    // made equal.
    out.insert (out.end(), instrument.velocityZones.begin(), instrument.velocityZones.end());

    appendUint16 (out, static_cast<std::uint16_t> (instrument.cells.size()));
    for (const auto& cell : instrument.cells)
    {
        out.push_back (cell.column);
        out.push_back (cell.row);
        appendUint16 (out, 0);
        appendUint64 (out, cell.frameCount);
        appendUint64 (out, cell.markerFrame);
    }

    if (multiMicrophone)
    {
        appendUint32 (out, instrument.pcmGain);
        out.push_back (static_cast<std::uint8_t> (instrument.microphones.size()));
        for (const auto& microphone : instrument.microphones)
        {
            appendText (out, microphone.name);
            out.push_back (microphone.channels);
            // Negative values keep their two's complement bits: -6000 becomes 0xffffe890, stored
            // as 90 e8 ff ff.
            appendUint32 (out, static_cast<std::uint32_t> (microphone.gainMilliDb));
            appendUint32 (out, static_cast<std::uint32_t> (microphone.pan));
            // Bit 0 is inverted polarity, bit 1 is mute; both together give 3.
            out.push_back (static_cast<std::uint8_t> ((microphone.polarityInverted ? 1 : 0) | (microphone.muted ? 2 : 0)));
        }
    }

    if (out.size() > maxMetadataBytes)
        fail (ErrorCode::LimitExceeded, "QLI metadata too large");
    return out;
}

std::uint64_t computeFileSize (const Instrument& instrument, std::uint64_t metadataLength, const Limits& limits)
{
    const auto overflow = [] { fail (ErrorCode::LimitExceeded, "QLI size overflow"); };

    std::uint64_t total = headerSize + tagSize;
    if (! addChecked (total, metadataLength))
        overflow();

    const std::uint64_t channels = instrument.channels;
    for (const auto& cell : instrument.cells)
    {
        if (channels != 0 && cell.frameCount > maxPcmSamplesPerCell / channels)
            overflow();
        // Rounds up without adding to frameCount, which could overflow. A stereo cell of 40,000
        // frames needs 3 blocks (16,384, 16,384 and 7,232), so it takes 240,000 bytes of audio
        // plus 48 of tags.
        const std::uint64_t blocks = cell.frameCount / framesPerBlock + (cell.frameCount % framesPerBlock != 0 ? 1 : 0);
        if (! addChecked (total, 3 * channels * cell.frameCount) || ! addChecked (total, tagSize * blocks))
            overflow();
    }

    if (total > limits.maxFileBytes)
        fail (ErrorCode::LimitExceeded, "QLI exceeds file size limit");
    return total;
}
} // namespace tovrin::qli
