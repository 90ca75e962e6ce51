#pragma once

// Test-only reader of instrument files (libsodium decryption plus a parser of the format), and small
// builders of instruments, sources and keys. The program itself never reads these files back.

#include "export/qli/QliRecords.h"
#include "export/qli/QliWriter.h"

#include <JuceHeader.h>

#include <array>
#include <cstdint>
#include <memory>
#include <sys/types.h>
#include <string>
#include <vector>

namespace zorvi::test::qli
{
using Bytes = std::vector<std::uint8_t>;
using KeyBytes = std::array<std::uint8_t, 32>;

/** Everything read back from one file. */
struct DecodedFile
{
    bool multiMicrophone = false;
    std::uint16_t headerVersion = 0;
    std::uint16_t headerSize = 0;
    std::uint32_t word12 = 0, word16 = 0, word20 = 0;
    std::uint64_t totalSize = 0;
    std::uint32_t metadataLength = 0;
    std::uint32_t framesPerBlock = 0;
    std::uint32_t metadataVersion = 0;
    /** The record as parsed from the metadata (identities from the header). */
    tovrin::qli::Instrument instrument;
    /** Per cell, frame-interleaved signed 24-bit values as decoded. */
    std::vector<std::vector<std::int32_t>> cellSamples;
    /** The counter each chunk decrypted with, in file order (the metadata chunk first). */
    std::vector<std::uint64_t> chunkCounters;
    /** Plaintext length of each chunk, in file order. */
    std::vector<std::uint32_t> chunkLengths;
    /** The decrypted bytes of the first audio block, as stored. */
    Bytes firstAudioPlaintext;
};

/** Decodes a whole file; throws std::runtime_error naming the first thing that does not match the
    format (bad magic, failed key unwrap, failed chunk, trailing bytes, size mismatch, ...). */
DecodedFile decodeFile (const Bytes& file, const KeyBytes& wrappingKey);

/** True when the content key in the 160-byte header unwraps with the wrapping key. */
bool contentKeyUnwraps (const Bytes& file, const KeyBytes& wrappingKey);

Bytes readFileBytes (const std::string& path);

/** A random wrapping key held in a tovrin::qli::Key, with its raw bytes for the decoder. */
struct TestKey
{
    tovrin::qli::Key key;
    KeyBytes bytes {};
    TestKey();
};

/** A valid single-mix record: columns x rows cells of frameCount frames each, even velocity zones,
    fixed non-zero identities, name "Snare". */
tovrin::qli::Instrument makeInstrument (int columns, int rows, std::uint64_t frameCount, int channels = 1);

/** A deterministic signal: the value of (cell, frame, channel) spread over the whole 24-bit range. */
std::int32_t testSample (std::size_t cell, std::uint64_t frame, std::size_t channel);

/** A source that fills every block with testSample for the given channel count. */
tovrin::qli::AudioSource makeTestSource (std::size_t channels);

/** A fresh private folder under $TMPDIR, removed with its contents at the end of the test. */
struct TemporaryFolder
{
    juce::File folder;
    TemporaryFolder();
    ~TemporaryFolder();
    std::string path (const std::string& name) const;
    /** Names of the files in the folder, sorted. */
    std::vector<std::string> listNames() const;
};

/** Lowercase hexadecimal digits of the bytes, in order, high nibble first. */
std::string toHex (const std::uint8_t* bytes, std::size_t size);

/** Writes text as a new file at path (replacing an earlier one) and then sets its permission bits. */
void writeKeyFile (const std::string& path, const std::string& text, mode_t mode = 0600);

/** Sets the key-file setting of the user preferences for one test and removes it afterwards, so
    tests do not see each other's key. */
struct ScopedKeyFileSetting
{
    explicit ScopedKeyFileSetting (const juce::String& value);
    ~ScopedKeyFileSetting();
    ScopedKeyFileSetting (const ScopedKeyFileSetting&) = delete;
    ScopedKeyFileSetting& operator= (const ScopedKeyFileSetting&) = delete;
};

/** A random wrapping key written to a private key file that the setting names for as long as the
    object lives, so the processor's instrument export writes files the decoder can read. */
struct ScopedTestKeyFile
{
    ScopedTestKeyFile();

    TestKey key;
    TemporaryFolder folder;
    std::unique_ptr<ScopedKeyFileSetting> setting;
};

/** A random source for the writer's seam that counts upwards from the given seed byte, so two writes
    with the same seed produce the same file. */
tovrin::qli::SystemCalls makeDeterministicEntropy (std::uint8_t seed);
} // namespace zorvi::test::qli
