/*
 * Builds inputs for QLI export tests and decodes finished files straight from their bytes, so
 * results can be checked against known values. Decoding takes the fixed 160-byte header, unwraps
 * the content key with the wrapping key, then decrypts the metadata chunk and the audio chunks in
 * file order under one running counter. Sample data comes from a pure function of cell, frame and
 * channel, so a test can recompute what any decoded sample must be. The scoped helpers keep
 * folders, key files and the key file setting alive for one test and undo them in their
 * destructors.
 */
#include "QliTestSupport.h"

#include "export/qli/QliKeyFile.h"
#include "ui/toolkit/UiPreferences.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace zorvi::test::qli
{
namespace
{
// Cursor over decrypted metadata. Integers are little-endian, and each read checks the remaining
// length before touching the buffer, so a truncated field throws instead of reading past the end.
class Reader
{
public:
    Reader (const std::uint8_t* data, std::size_t size) : bytes (data), length (size) {}

    std::uint8_t u8() { need (1); return bytes[position++]; }
    std::uint16_t u16() { need (2); std::uint16_t v = static_cast<std::uint16_t> (bytes[position] | (bytes[position + 1] << 8)); position += 2; return v; }
    // Starts at the highest byte and shifts down to the lowest: bytes 2a 00 00 00 give 0x2a.
    std::uint32_t u32() { need (4); std::uint32_t v = 0; for (int k = 3; k >= 0; --k) v = (v << 8) | bytes[position + static_cast<std::size_t> (k)]; position += 4; return v; }
    std::uint64_t u64() { need (8); std::uint64_t v = 0; for (int k = 7; k >= 0; --k) v = (v << 8) | bytes[position + static_cast<std::size_t> (k)]; position += 8; return v; }
    // A string is a 16-bit byte count followed by that many bytes with no terminator, so an empty
    // string takes two bytes.
    std::string text() { const auto n = u16(); need (n); std::string s (reinterpret_cast<const char*> (bytes + position), n); position += n; return s; }
    bool atEnd() const { return position == length; }

private:
    void need (std::size_t n) const
    {
        // Position never exceeds length, so the subtraction cannot wrap, whereas adding n to
        // position could for a huge n.
        if (length - position < n)
            throw std::runtime_error ("metadata cut short");
    }

    // Borrowed, not copied: the buffer must outlive the reader.
    const std::uint8_t* bytes;
    std::size_t length;
    std::size_t position = 0;
};

// Writes the lowest byte first and drops whatever does not fit: 0x1234 in 2 bytes becomes 34 12.
void putLe (std::uint8_t* out, std::uint64_t value, int bytes)
{
    for (int k = 0; k < bytes; ++k)
        out[k] = static_cast<std::uint8_t> ((value >> (8 * k)) & 0xff);
}

std::uint64_t getLe (const std::uint8_t* in, int bytes)
{
    std::uint64_t value = 0;
    for (int k = bytes - 1; k >= 0; --k)
        value = (value << 8) | in[k];
    return value;
}

// A chunk is length bytes of ciphertext followed by a 16-byte tag. Counter and length are both
// authenticated, so a chunk that was moved, repeated or resized fails here rather than yielding
// wrong samples.
Bytes decryptChunk (const Bytes& file, std::size_t offset, std::uint32_t length, std::uint64_t counter,
                    const std::uint8_t* contentKey)
{
    if (file.size() < offset + length + 16)
        throw std::runtime_error ("file cut short at chunk " + std::to_string (counter));
    // The 24-byte nonce is 16 bytes from header offset 72 followed by the 8-byte counter, which
    // gives each chunk of a file its own nonce.
    std::uint8_t nonce[24];
    std::memcpy (nonce, file.data() + 72, 16);
    putLe (nonce + 16, counter, 8);
    // 160 header bytes, 8 of counter and 4 of length make 172. Binding the whole header to each
    // chunk means a change to any header byte breaks them all.
    std::uint8_t additional[172];
    std::memcpy (additional, file.data(), 160);
    putLe (additional + 160, counter, 8);
    putLe (additional + 168, length, 4);

    Bytes plain (length);
    if (crypto_aead_xchacha20poly1305_ietf_decrypt_detached (plain.data(), nullptr, file.data() + offset, length,
                                                             file.data() + offset + length, additional,
                                                             sizeof (additional), nonce, contentKey) != 0)
        throw std::runtime_error ("chunk " + std::to_string (counter) + " does not authenticate");
    return plain;
}

// The wrapped key fills the header's tail: nonce at 88 to 111, 32 encrypted key bytes at 112, tag
// at 144 to 159. The 112 bytes before the key, nonce included, are the authenticated data. A short
// file or a wrong key gives false, not an exception.
bool unwrap (const Bytes& file, const KeyBytes& wrappingKey, std::uint8_t* contentKey)
{
    if (file.size() < 160)
        return false;
    return crypto_aead_xchacha20poly1305_ietf_decrypt_detached (contentKey, nullptr, file.data() + 112, 32,
                                                                file.data() + 144, file.data(), 112,
                                                                file.data() + 88, wrappingKey.data()) == 0;
}
} // namespace

bool contentKeyUnwraps (const Bytes& file, const KeyBytes& wrappingKey)
{
    std::uint8_t contentKey[32];
    return unwrap (file, wrappingKey, contentKey);
}

// Throws std::runtime_error at the first departure from the format. The order matters: header
// fields are needed to find and size the chunks, and the metadata must be parsed before the audio,
// since it holds the channel and frame counts that determine each audio chunk's length.
DecodedFile decodeFile (const Bytes& file, const KeyBytes& wrappingKey)
{
    if (sodium_init() < 0)
        throw std::runtime_error ("libsodium unavailable");
    if (file.size() < 160)
        throw std::runtime_error ("shorter than the header");

    DecodedFile decoded;
    // Byte 6 selects the variant: 'I' for a plain instrument, 'M' for one with a microphone list
    // at the end of its metadata.
    if (std::memcmp (file.data(), "TVRNQL", 6) != 0 || file[7] != 0x1a || (file[6] != 'I' && file[6] != 'M'))
        throw std::runtime_error ("bad magic");
    decoded.multiMicrophone = file[6] == 'M';
    decoded.headerVersion = static_cast<std::uint16_t> (getLe (file.data() + 8, 2));
    decoded.headerSize = static_cast<std::uint16_t> (getLe (file.data() + 10, 2));
    decoded.word12 = static_cast<std::uint32_t> (getLe (file.data() + 12, 4));
    decoded.word16 = static_cast<std::uint32_t> (getLe (file.data() + 16, 4));
    decoded.word20 = static_cast<std::uint32_t> (getLe (file.data() + 20, 4));
    decoded.totalSize = getLe (file.data() + 24, 8);
    decoded.metadataLength = static_cast<std::uint32_t> (getLe (file.data() + 32, 4));
    decoded.framesPerBlock = static_cast<std::uint32_t> (getLe (file.data() + 36, 4));
    std::copy_n (file.begin() + 40, 16, decoded.instrument.primaryId.begin());
    std::copy_n (file.begin() + 56, 16, decoded.instrument.secondaryId.begin());
    if (decoded.totalSize != file.size())
        throw std::runtime_error ("header size field does not match the file");
    // The audio loop advances by this value, so zero would keep it from ever ending.
    if (decoded.framesPerBlock == 0)
        throw std::runtime_error ("zero frames per block");

    std::uint8_t contentKey[32];
    if (! unwrap (file, wrappingKey, contentKey))
        throw std::runtime_error ("content key does not unwrap");

    std::size_t offset = 160;
    // Chunk 0 is the metadata; audio chunks continue from 1 across all cells without restarting.
    std::uint64_t counter = 0;
    const auto metadata = decryptChunk (file, offset, decoded.metadataLength, counter, contentKey);
    decoded.chunkCounters.push_back (counter++);
    decoded.chunkLengths.push_back (decoded.metadataLength);
    offset += decoded.metadataLength + 16;

    Reader reader (metadata.data(), metadata.size());
    auto& instrument = decoded.instrument;
    char tag[4];
    for (auto& c : tag)
        c = static_cast<char> (reader.u8());
    // The tag inside the encrypted metadata has to agree with the variant announced by the header.
    const std::string expectedTag = decoded.multiMicrophone ? "QLMM" : "QLIM";
    if (std::string (tag, 4) != expectedTag)
        throw std::runtime_error ("metadata tag does not match the magic");
    decoded.metadataVersion = reader.u32();
    instrument.sampleRate = reader.u32();
    instrument.channels = reader.u8();
    instrument.columns = reader.u8();
    instrument.rows = reader.u8();
    if (reader.u8() != 0)
        throw std::runtime_error ("reserved metadata byte set");
    instrument.name = reader.text();
    instrument.secondaryName = reader.text();
    instrument.extraText = reader.text();
    instrument.velocityZones.clear();
    // One zone byte per column, with no count of its own, so columns must already have been read.
    for (int c = 0; c < instrument.columns; ++c)
        instrument.velocityZones.push_back (reader.u8());
    const auto cellCount = reader.u16();
    for (int i = 0; i < cellCount; ++i)
    {
        tovrin::qli::Cell cell;
        cell.column = reader.u8();
        cell.row = reader.u8();
        if (reader.u16() != 0)
            throw std::runtime_error ("reserved cell word set");
        cell.frameCount = reader.u64();
        cell.markerFrame = reader.u64();
        instrument.cells.push_back (cell);
    }
    if (decoded.multiMicrophone)
    {
        instrument.pcmGain = reader.u32();
        const auto microphoneCount = reader.u8();
        for (int m = 0; m < microphoneCount; ++m)
        {
            tovrin::qli::Microphone microphone;
            microphone.name = reader.text();
            microphone.channels = reader.u8();
            // Stored as a 32-bit two's complement pattern; the cast restores negative values, so
            // 0xffffffff becomes -1.
            microphone.gainMilliDb = static_cast<std::int32_t> (reader.u32());
            microphone.pan = static_cast<std::int32_t> (reader.u32());
            const auto flags = reader.u8();
            // Bit 0 is inverted polarity and bit 1 is mute; any higher bit is refused.
            if ((flags & ~3u) != 0)
                throw std::runtime_error ("unknown microphone flags");
            microphone.polarityInverted = (flags & 1) != 0;
            microphone.muted = (flags & 2) != 0;
            instrument.microphones.push_back (microphone);
        }
    }
    // Leftover bytes would mean that writer and decoder disagree about the layout.
    if (! reader.atEnd())
        throw std::runtime_error ("trailing metadata bytes");

    const std::size_t channels = instrument.channels;
    for (const auto& cell : instrument.cells)
    {
        std::vector<std::int32_t> samples;
        samples.reserve (cell.frameCount * channels);
        // Blocks never span cells, so a cell's last block may be short: 100 frames at 64 per block
        // give chunks of 64 and 36. A cell with no frames has no chunk but still gets an empty
        // entry in cellSamples, keeping the indexes aligned with the cells.
        for (std::uint64_t start = 0; start < cell.frameCount; start += decoded.framesPerBlock)
        {
            const auto frames = static_cast<std::uint32_t> (std::min<std::uint64_t> (decoded.framesPerBlock, cell.frameCount - start));
            const auto length = static_cast<std::uint32_t> (frames * channels * 3);
            const auto plain = decryptChunk (file, offset, length, counter, contentKey);
            decoded.chunkCounters.push_back (counter++);
            decoded.chunkLengths.push_back (length);
            offset += length + 16;
            // Two counters recorded means metadata plus the first audio chunk, so this is true
            // only once.
            if (decoded.chunkCounters.size() == 2)
                decoded.firstAudioPlaintext = plain;
            for (std::size_t k = 0; k < plain.size(); k += 3)
            {
                // Samples are packed 24-bit little-endian. Bit 23 is the sign, so ff ff ff reads
                // as 16777215 and becomes -1 after subtracting 0x1000000.
                auto value = static_cast<std::int32_t> (plain[k] | (plain[k + 1] << 8) | (plain[k + 2] << 16));
                if (value & 0x800000)
                    value -= 0x1000000;
                samples.push_back (value);
            }
        }
        decoded.cellSamples.push_back (std::move (samples));
    }
    if (offset != file.size())
        throw std::runtime_error ("trailing bytes after the last chunk");
    sodium_memzero (contentKey, sizeof (contentKey));
    return decoded;
}

Bytes readFileBytes (const std::string& path)
{
    std::ifstream stream (path, std::ios::binary);
    if (! stream)
        throw std::runtime_error ("cannot read " + path);
    return Bytes ((std::istreambuf_iterator<char> (stream)), std::istreambuf_iterator<char>());
}

TestKey::TestKey()
{
    if (sodium_init() < 0)
        throw std::runtime_error ("libsodium unavailable");
    // Draws again on an all-zero result, because the key file loader treats such a key as
    // uninitialised.
    do
        randombytes_buf (bytes.data(), bytes.size());
    while (std::all_of (bytes.begin(), bytes.end(), [] (auto b) { return b == 0; }));
    key.bytes = bytes;
}

// Each cell has the same frame count. At least one column is needed, since the last velocity zone
// is accessed unconditionally.
tovrin::qli::Instrument makeInstrument (int columns, int rows, std::uint64_t frameCount, int channels)
{
    tovrin::qli::Instrument instrument;
    instrument.primaryId.fill (0x11);
    instrument.secondaryId.fill (0x22);
    instrument.name = "Snare";
    instrument.secondaryName = "Snare";
    instrument.sampleRate = 48000;
    instrument.channels = static_cast<std::uint8_t> (channels);
    instrument.columns = static_cast<std::uint8_t> (columns);
    instrument.rows = static_cast<std::uint8_t> (rows);
    instrument.velocityZones.clear();
    // Upper zone limits spread evenly over 1 to 127 with rounding: three columns give 42, 85 and
    // 127.
    for (int c = 1; c <= columns; ++c)
        instrument.velocityZones.push_back (static_cast<std::uint8_t> ((c * 127 + columns / 2) / columns));
    instrument.velocityZones.back() = 127;
    for (int i = 0; i < columns * rows; ++i)
    {
        tovrin::qli::Cell cell;
        // Rows vary fastest: with 3 rows, cell 4 is column 1, row 1.
        cell.column = static_cast<std::uint8_t> (i / rows);
        cell.row = static_cast<std::uint8_t> (i % rows);
        cell.frameCount = frameCount;
        instrument.cells.push_back (cell);
    }
    return instrument;
}

std::int32_t testSample (std::size_t cell, std::uint64_t frame, std::size_t channel)
{
    // A multiplicative hash folded into 24 bits reaches both ends of the range and differs per cell,
    // frame and channel, so a swapped, shifted or dropped sample shows.
    const std::uint64_t mixed = (cell * 1000003u + frame * 7919u + channel * 104729u + 12345u) * 0x9e3779b97f4a7c15ull;
    // The top 24 bits minus 8388608 give the signed 24-bit range, -8388608 to 8388607.
    return static_cast<std::int32_t> ((mixed >> 40) & 0xffffff) - 8388608;
}

// Fills interleaved samples from the absolute frame number, so the result does not depend on how
// the caller splits a cell into blocks.
tovrin::qli::AudioSource makeTestSource (std::size_t channels)
{
    return [channels] (std::size_t cell, std::uint64_t start, std::uint32_t frames, std::int32_t* samples)
    {
        for (std::uint32_t i = 0; i < frames; ++i)
            for (std::size_t c = 0; c < channels; ++c)
                samples[i * channels + c] = testSample (cell, start + i, c);
    };
}

TemporaryFolder::TemporaryFolder()
{
    auto base = juce::File::getSpecialLocation (juce::File::tempDirectory);
    if (const char* tmp = std::getenv ("TMPDIR"); tmp != nullptr && juce::File::isAbsolutePath (tmp))
        base = juce::File (tmp);
    // mkdtemp replaces the X characters in place, so the string must be writable and the folder is
    // taken from it afterwards.
    std::string pattern = (base.getFullPathName() + "/qli-test-XXXXXX").toStdString();
    if (::mkdtemp (pattern.data()) == nullptr)
        throw std::runtime_error ("mkdtemp failed");
    folder = juce::File (pattern);
}

TemporaryFolder::~TemporaryFolder()
{
    // Clears read-only flags recursively first, so that a test which set them does not leave its
    // folder behind.
    folder.setReadOnly (false, true);
    folder.deleteRecursively();
}

std::string TemporaryFolder::path (const std::string& name) const
{
    return folder.getChildFile (name).getFullPathName().toStdString();
}

std::vector<std::string> TemporaryFolder::listNames() const
{
    std::vector<std::string> names;
    // Hidden names included: the writer's temporary files begin with a dot.
    for (const auto& entry : std::filesystem::directory_iterator (folder.getFullPathName().toStdString()))
        names.push_back (entry.path().filename().string());
    // Directory iteration has no defined order; sorting lets tests compare whole lists.
    std::sort (names.begin(), names.end());
    return names;
}

tovrin::qli::SystemCalls makeDeterministicEntropy (std::uint8_t seed)
{
    tovrin::qli::SystemCalls calls;
    // The counter is shared, so copies of the callable continue one sequence instead of each
    // restarting at the seed. It wraps after 255: seed 254 yields 254, 255, 0, 1.
    auto next = std::make_shared<std::uint8_t> (seed);
    calls.getEntropy = [next] (void* buffer, std::size_t length)
    {
        auto* bytes = static_cast<std::uint8_t*> (buffer);
        for (std::size_t k = 0; k < length; ++k)
            bytes[k] = (*next)++;
        return 0;
    };
    return calls;
}
std::string toHex (const std::uint8_t* bytes, std::size_t size)
{
    static const char* const digits = "0123456789abcdef";
    std::string text;
    for (std::size_t k = 0; k < size; ++k)
    {
        text += digits[bytes[k] >> 4];
        text += digits[bytes[k] & 15];
    }
    return text;
}

void writeKeyFile (const std::string& path, const std::string& text, mode_t mode)
{
    ::unlink (path.c_str());
    // O_EXCL insists on a new file, which is why any earlier one is unlinked first; a leftover
    // with mode 0400 could not be reopened for writing by an ordinary user.
    const int descriptor = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE (descriptor, 0);
    ASSERT_EQ (::write (descriptor, text.data(), text.size()), static_cast<ssize_t> (text.size()));
    ::close (descriptor);
    // The mode is set separately because the umask can strip bits passed to open, and the
    // permission tests need the exact mode.
    ASSERT_EQ (::chmod (path.c_str(), mode), 0);
}

ScopedKeyFileSetting::ScopedKeyFileSetting (const juce::String& value)
{
    zorvi::ui::updateUiPreferences ([&value] (juce::PropertySet& p) { p.setValue (tovrin::qli::wrappingKeyFileSetting, value); });
}

// Removes the setting instead of restoring an earlier value, so nested instances would leave none
// set once the inner one ends.
ScopedKeyFileSetting::~ScopedKeyFileSetting()
{
    zorvi::ui::updateUiPreferences ([] (juce::PropertySet& p) { p.removeValue (tovrin::qli::wrappingKeyFileSetting); });
}

// Writes the key under identifier 0x2a, which is 42, and only then points the setting at the file.
ScopedTestKeyFile::ScopedTestKeyFile()
{
    const auto path = folder.path ("wrap.hex");
    writeKeyFile (path, "0000002a " + toHex (key.bytes.data(), key.bytes.size()) + "\n");
    setting = std::make_unique<ScopedKeyFileSetting> (juce::String (path));
}
} // namespace zorvi::test::qli
