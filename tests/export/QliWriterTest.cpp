// The instrument-file writer: what it stores (read back by the test decoder), how it refuses bad
// input, and how it publishes, cancels and cleans up.

#include "QliTestSupport.h"

#include <sodium.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

using namespace tovrin::qli;
using namespace zorvi::test::qli;

namespace
{
constexpr std::uint32_t testKeyId = 0x5a17u;
// Frames of one stereo cell of 42 MB: the writer syncs such a file once while it is written and
// once before it is published.
constexpr std::uint64_t longFileFrames = 7000000;

// Runs the writer and returns the Error it throws; fails the test when it does not throw one.
Error expectError (const std::function<void()>& write)
{
    try
    {
        write();
    }
    catch (const Error& error)
    {
        return error;
    }
    ADD_FAILURE() << "no tovrin::qli::Error thrown";
    return Error (ErrorCode::InvalidInput, "<none>");
}

/** The SHA-256 of a file's bytes in lower-case hex, to pin a golden file in one line. */
std::string sha256Hex (const Bytes& bytes)
{
    std::uint8_t hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256 (hash, bytes.data(), bytes.size());
    return toHex (hash, sizeof (hash));
}

KeyBytes bytesOf (const Key& key)
{
    KeyBytes raw;
    std::copy (key.bytes.begin(), key.bytes.end(), raw.begin());
    return raw;
}

class QliWriter : public ::testing::Test
{
protected:
    TemporaryFolder folder;
    TestKey key;

    void write (const std::string& path, const Instrument& instrument, const tovrin::qli::AudioSource& source,
                const CancelCheck& cancel = {}, const Limits& limits = Limits {})
    {
        writeFile (path, instrument, source, testKeyId, key.key, false, limits, cancel);
    }

    DecodedFile decode (const std::string& path) { return decodeFile (readFileBytes (path), key.bytes); }
};
} // namespace

// Catches any field of header, metadata or audio that does not survive the round trip, chunk
// counters that restart per cell, and a total size that differs from the file.
TEST_F (QliWriter, SingleMixFileDecodesBitForBit)
{
    auto instrument = makeInstrument (2, 3, 1, 2);
    const std::uint64_t lengths[] = { 1, 16384, 16385, 40000, 7, 32768 };
    for (std::size_t i = 0; i < instrument.cells.size(); ++i)
        instrument.cells[i].frameCount = lengths[i];
    instrument.cells[3].markerFrame = 39999;
    instrument.extraText = "extra";
    instrument.sampleRate = 44100;

    const auto path = folder.path ("Snare.qli");
    write (path, instrument, makeTestSource (2));
    const auto decoded = decode (path);

    EXPECT_FALSE (decoded.multiMicrophone);
    EXPECT_EQ (decoded.headerVersion, 1);
    EXPECT_EQ (decoded.headerSize, 160);
    EXPECT_EQ (decoded.word12, 0u);
    EXPECT_EQ (decoded.word16, 1u);
    EXPECT_EQ (decoded.word20, 1u);
    EXPECT_EQ (decoded.framesPerBlock, 16384u);
    EXPECT_EQ (decoded.metadataVersion, 1u);
    EXPECT_EQ (decoded.metadataLength, serialiseMetadata (instrument).size());
    EXPECT_EQ (decoded.totalSize, computeFileSize (instrument, decoded.metadataLength, Limits {}));

    const auto& read = decoded.instrument;
    EXPECT_EQ (read.primaryId, instrument.primaryId);
    EXPECT_EQ (read.secondaryId, instrument.secondaryId);
    EXPECT_EQ (read.name, "Snare");
    EXPECT_EQ (read.secondaryName, "Snare");
    EXPECT_EQ (read.extraText, "extra");
    EXPECT_EQ (read.sampleRate, 44100u);
    EXPECT_EQ (read.channels, 2);
    EXPECT_EQ (read.columns, 2);
    EXPECT_EQ (read.rows, 3);
    EXPECT_EQ (read.velocityZones, instrument.velocityZones);
    ASSERT_EQ (read.cells.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ (read.cells[i].column, instrument.cells[i].column);
        EXPECT_EQ (read.cells[i].row, instrument.cells[i].row);
        EXPECT_EQ (read.cells[i].frameCount, lengths[i]);
        EXPECT_EQ (read.cells[i].markerFrame, instrument.cells[i].markerFrame);
    }

    // 1 + 1 + 2 + 3 + 1 + 2 audio blocks after the metadata chunk, counted straight through.
    std::vector<std::uint64_t> expectedCounters;
    for (std::uint64_t k = 0; k <= 10; ++k)
        expectedCounters.push_back (k);
    EXPECT_EQ (decoded.chunkCounters, expectedCounters);

    for (std::size_t cell = 0; cell < 6; ++cell)
    {
        const auto& samples = decoded.cellSamples[cell];
        ASSERT_EQ (samples.size(), lengths[cell] * 2);
        std::size_t mismatches = 0;
        for (std::uint64_t frame = 0; frame < lengths[cell]; ++frame)
            for (std::size_t channel = 0; channel < 2; ++channel)
                mismatches += samples[frame * 2 + channel] != testSample (cell, frame, channel) ? 1 : 0;
        EXPECT_EQ (mismatches, 0u) << "cell " << cell;
    }
}

// Catches a QLM file written with the QLI magic or tag, or microphones and pcmGain not stored.
TEST_F (QliWriter, MultiMicrophoneFileDecodes)
{
    auto instrument = makeInstrument (1, 2, 20000, 3);
    instrument.pcmGain = 3621825;
    Microphone overhead;
    overhead.name = "Overheads";
    overhead.channels = 2;
    overhead.gainMilliDb = -3000;
    overhead.polarityInverted = true;
    Microphone kick;
    kick.name = "Kick";
    kick.channels = 1;
    kick.gainMilliDb = 24000;
    kick.muted = true;
    instrument.microphones = { overhead, kick };

    const auto path = folder.path ("Kit.qlm");
    write (path, instrument, makeTestSource (3));
    const auto bytes = readFileBytes (path);
    EXPECT_EQ (std::string (bytes.begin(), bytes.begin() + 8), std::string ("TVRNQLM\x1a"));

    const auto decoded = decodeFile (bytes, key.bytes);
    EXPECT_TRUE (decoded.multiMicrophone);
    EXPECT_EQ (decoded.instrument.pcmGain, 3621825u);
    ASSERT_EQ (decoded.instrument.microphones.size(), 2u);
    const auto& first = decoded.instrument.microphones[0];
    const auto& second = decoded.instrument.microphones[1];
    EXPECT_EQ (first.name, "Overheads");
    EXPECT_EQ (first.channels, 2);
    EXPECT_EQ (first.gainMilliDb, -3000);
    EXPECT_TRUE (first.polarityInverted);
    EXPECT_FALSE (first.muted);
    EXPECT_EQ (second.name, "Kick");
    EXPECT_EQ (second.gainMilliDb, 24000);
    EXPECT_FALSE (second.polarityInverted);
    EXPECT_TRUE (second.muted);
    EXPECT_EQ (decoded.chunkCounters, (std::vector<std::uint64_t> { 0, 1, 2, 3, 4 }));
    EXPECT_EQ (decoded.cellSamples[1][3 * 19999 + 2], testSample (1, 19999, 2));
}

// Catches a wrong block split or a missing tag on the short last block.
TEST_F (QliWriter, OneMonoCellOf16385FramesHasTwoBlocks)
{
    const auto instrument = makeInstrument (1, 1, 16385, 1);
    const auto path = folder.path ("One.qli");
    write (path, instrument, makeTestSource (1));

    const auto bytes = readFileBytes (path);
    const auto metadataLength = serialiseMetadata (instrument).size();
    EXPECT_EQ (bytes.size(), 160 + metadataLength + 16 + 3 * 16385 + 2 * 16);
    const auto decoded = decodeFile (bytes, key.bytes);
    EXPECT_EQ (decoded.chunkLengths, (std::vector<std::uint32_t> { static_cast<std::uint32_t> (metadataLength), 3 * 16384, 3 }));
}

// Catches 24-bit samples stored in the wrong byte order, sign-extended wrongly or clipped.
TEST_F (QliWriter, PcmExtremesAreStoredAsLittleEndian24Bit)
{
    const auto instrument = makeInstrument (1, 1, 4, 1);
    const std::int32_t values[] = { 8388607, -8388608, -1, 0x123456 };
    const auto path = folder.path ("Edges.qli");
    write (path, instrument, [&values] (std::size_t, std::uint64_t, std::uint32_t frames, std::int32_t* samples)
    {
        std::copy (values, values + frames, samples);
    });

    const auto decoded = decode (path);
    EXPECT_EQ (decoded.firstAudioPlaintext, (Bytes { 0xff, 0xff, 0x7f, 0x00, 0x00, 0x80, 0xff, 0xff, 0xff, 0x56, 0x34, 0x12 }));
}

// Catches values outside 24 bits wrapped into the file, or a sample the source never wrote passing
// as whatever the buffer held; and a refused block leaving its partial file behind.
TEST_F (QliWriter, OutOfRangeOrUnwrittenPcmIsRefused)
{
    struct Case { const char* label; std::int32_t value; bool writeLast; };
    const Case cases[] = { { "8,388,608", 8388608, true }, { "-8,388,609", -8388609, true }, { "unwritten last sample", 0, false } };
    const auto instrument = makeInstrument (1, 1, 100, 2);

    for (const auto& c : cases)
    {
        const auto error = expectError ([&]
        {
            write (folder.path ("Bad.qli"), instrument, [&c] (std::size_t, std::uint64_t, std::uint32_t frames, std::int32_t* samples)
            {
                const std::size_t count = frames * 2u;
                std::fill (samples, samples + count - 1, 0);
                if (c.writeLast)
                    samples[count - 1] = c.value;
            });
        });
        EXPECT_EQ (error.code, ErrorCode::InvalidInput) << c.label;
        EXPECT_STREQ (error.what(), "Audio exceeds signed PCM24 range") << c.label;
        EXPECT_TRUE (folder.listNames().empty()) << c.label;
    }
}

// Catches a packing loop that checks or stores only some of the values it takes at a time: a value
// out of range, or left unwritten, at any place of a block (the whole groups of the vector loop and
// the values after them) is refused, and extremes at every place keep their bytes.
TEST_F (QliWriter, EveryPlaceOfABlockIsCheckedAndPacked)
{
    constexpr std::uint32_t frames = 19; // two groups of eight values, and three more
    const auto instrument = makeInstrument (1, 1, frames, 1);
    struct Case { const char* label; std::int32_t value; bool written; };
    const Case cases[] = { { "8,388,608", 8388608, true }, { "-8,388,609", -8388609, true }, { "unwritten", 0, false } };
    for (std::uint32_t place = 0; place < frames; ++place)
    {
        for (const auto& c : cases)
        {
            const auto error = expectError ([&]
            {
                write (folder.path ("Bad.qli"), instrument, [&c, place] (std::size_t, std::uint64_t, std::uint32_t count, std::int32_t* samples)
                {
                    for (std::uint32_t k = 0; k < count; ++k)
                        if (k != place)
                            samples[k] = 0;
                    if (c.written)
                        samples[place] = c.value;
                });
            });
            EXPECT_STREQ (error.what(), "Audio exceeds signed PCM24 range") << c.label << " at " << place;
        }
    }
    EXPECT_TRUE (folder.listNames().empty());

    const std::int32_t extremes[] = { 8388607, -8388608, -1, 0x123456, 0 };
    const auto path = folder.path ("Edges.qli");
    write (path, instrument, [&extremes] (std::size_t, std::uint64_t, std::uint32_t count, std::int32_t* samples)
    {
        for (std::uint32_t k = 0; k < count; ++k)
            samples[k] = extremes[k % 5];
    });
    const Bytes extremeBytes[] = { { 0xff, 0xff, 0x7f }, { 0x00, 0x00, 0x80 }, { 0xff, 0xff, 0xff }, { 0x56, 0x34, 0x12 }, { 0x00, 0x00, 0x00 } };
    Bytes expected;
    for (std::uint32_t k = 0; k < frames; ++k)
        expected.insert (expected.end(), extremeBytes[k % 5].begin(), extremeBytes[k % 5].end());
    EXPECT_EQ (decode (path).firstAudioPlaintext, expected);
}

// Catches a key wrap whose additional data does not cover the whole header before the wrapped key,
// so that a changed header field would go unnoticed.
TEST_F (QliWriter, AnyChangedHeaderByteBreaksTheKeyUnwrap)
{
    const auto path = folder.path ("Flip.qli");
    write (path, makeInstrument (1, 1, 10, 1), makeTestSource (1));
    const auto original = readFileBytes (path);
    ASSERT_TRUE (contentKeyUnwraps (original, key.bytes));

    int stillUnwrapping = 0;
    for (std::size_t index = 0; index < 160; ++index)
    {
        auto changed = original;
        changed[index] ^= 0x01;
        stillUnwrapping += contentKeyUnwraps (changed, key.bytes) ? 1 : 0;
    }
    EXPECT_EQ (stillUnwrapping, 0);

    TestKey otherKey;
    EXPECT_FALSE (contentKeyUnwraps (original, otherKey.bytes));
}

// Catches chunks that are not bound to their data: a changed audio byte must fail authentication.
TEST_F (QliWriter, ChangedAudioByteFailsToDecode)
{
    const auto path = folder.path ("Body.qli");
    write (path, makeInstrument (1, 1, 10, 1), makeTestSource (1));
    auto bytes = readFileBytes (path);
    bytes[bytes.size() - 20] ^= 0x40;
    EXPECT_THROW (decodeFile (bytes, key.bytes), std::runtime_error);
}

// Catches an existing file replaced or truncated, or the temporary file left behind after the
// refused publication.
TEST_F (QliWriter, ExistingTargetIsNeverReplaced)
{
    const auto path = folder.path ("Snare.qli");
    ASSERT_TRUE (juce::File (path).replaceWithText ("the old file"));

    const auto error = expectError ([&] { write (path, makeInstrument (1, 1, 20000, 1), makeTestSource (1)); });
    EXPECT_EQ (error.code, ErrorCode::TargetExists);
    EXPECT_STREQ (error.what(), "Cannot publish QLI file");
    EXPECT_EQ (juce::File (path).loadFileAsString(), "the old file");
    EXPECT_EQ (folder.listNames(), (std::vector<std::string> { "Snare.qli" }));
}

// Catches the cancel check not polled before each block, or a cancelled write leaving files.
TEST_F (QliWriter, CancelAtTheThirdBlockLeavesNothing)
{
    const auto instrument = makeInstrument (1, 1, 5 * 16384, 1);
    int polls = 0;
    int blocksRequested = 0;
    const auto source = makeTestSource (1);

    const auto error = expectError ([&]
    {
        // Poll 1 is the first check; polls 2, 3, 4 come before blocks 1, 2, 3.
        write (folder.path ("Cancelled.qli"), instrument,
               [&] (std::size_t cell, std::uint64_t start, std::uint32_t frames, std::int32_t* samples)
               {
                   ++blocksRequested;
                   source (cell, start, frames, samples);
               },
               [&polls] { return ++polls >= 4; });
    });
    EXPECT_EQ (error.code, ErrorCode::Cancelled);
    EXPECT_STREQ (error.what(), "QLI operation cancelled");
    EXPECT_EQ (blocksRequested, 2);
    EXPECT_TRUE (folder.listNames().empty());
}

// Catches the last cancel poll (after closing, before publication) missing.
TEST_F (QliWriter, CancelAfterTheLastBlockIsHonoured)
{
    int polls = 0;
    const auto error = expectError ([&]
    {
        write (folder.path ("Late.qli"), makeInstrument (1, 1, 100, 1), makeTestSource (1), [&polls] { return ++polls >= 3; });
    });
    EXPECT_EQ (error.code, ErrorCode::Cancelled);
    EXPECT_EQ (polls, 3);
    EXPECT_TRUE (folder.listNames().empty());
}

// Catches a source exception swallowed, replaced, or leaving the temporary file behind.
TEST_F (QliWriter, SourceExceptionPassesThroughAfterCleanUp)
{
    const auto source = makeTestSource (1);
    try
    {
        write (folder.path ("Throws.qli"), makeInstrument (1, 1, 40000, 1),
               [&source] (std::size_t cell, std::uint64_t start, std::uint32_t frames, std::int32_t* samples)
               {
                   if (start > 0)
                       throw std::logic_error ("source failed");
                   source (cell, start, frames, samples);
               });
        FAIL() << "no exception";
    }
    catch (const std::logic_error& error)
    {
        EXPECT_STREQ (error.what(), "source failed");
    }
    EXPECT_TRUE (folder.listNames().empty());
}

// Catches a published file readable by group or others.
TEST_F (QliWriter, PublishedFileIsOwnerOnly)
{
    const auto previousMask = ::umask (022);
    const auto path = folder.path ("Private.qli");
    write (path, makeInstrument (1, 1, 10, 1), makeTestSource (1));
    ::umask (previousMask);

    struct stat status {};
    ASSERT_EQ (::stat (path.c_str(), &status), 0);
    EXPECT_EQ (status.st_mode & 0777, 0600u);
    EXPECT_EQ (status.st_nlink, 1u); // the temporary name is gone
}

// Catches the path checks missing or coming after the cancel poll.
TEST_F (QliWriter, BadPathIsRefusedBeforeAnythingElse)
{
    bool cancelPolled = false;
    const CancelCheck cancel = [&cancelPolled] { cancelPolled = true; return true; };
    for (const auto& path : { std::string(), folder.path ("a") + std::string (1, '\0') + "b.qli" })
    {
        const auto error = expectError ([&] { write (path, makeInstrument (1, 1, 10, 1), makeTestSource (1), cancel); });
        EXPECT_EQ (error.code, ErrorCode::InvalidInput);
        EXPECT_STREQ (error.what(), "Invalid QLI path");
    }
    EXPECT_FALSE (cancelPolled);

    const auto cancelled = expectError ([&] { write (folder.path ("x.qli"), makeInstrument (1, 1, 10, 1), makeTestSource (1), cancel); });
    EXPECT_EQ (cancelled.code, ErrorCode::Cancelled);
}

// Catches the writer's own refusals out of order: record validation first, then source and key
// identifier, then the key itself; none of them may create a file.
TEST_F (QliWriter, RefusalsComeInOrderAndCreateNothing)
{
    const auto valid = makeInstrument (1, 1, 10, 1);
    auto invalid = valid;
    invalid.name.clear();
    Key zeroKey;
    const auto path = folder.path ("x.qli");

    struct Case { const char* label; std::function<void()> run; ErrorCode code; const char* message; };
    const Case cases[] = {
        { "invalid record with zero key", [&] { writeFile (path, invalid, {}, 0, zeroKey, false, Limits {}, {}); }, ErrorCode::InvalidInput, "Invalid QLI UTF-8 metadata" },
        { "missing source", [&] { writeFile (path, valid, {}, testKeyId, key.key, false, Limits {}, {}); }, ErrorCode::InvalidInput, "Missing QLI key ID or audio source" },
        { "key id zero", [&] { writeFile (path, valid, makeTestSource (1), 0, key.key, false, Limits {}, {}); }, ErrorCode::InvalidInput, "Missing QLI key ID or audio source" },
        { "zero key", [&] { writeFile (path, valid, makeTestSource (1), testKeyId, zeroKey, false, Limits {}, {}); }, ErrorCode::KeyUninitialized, "QLI wrapping key is uninitialized" },
    };
    for (const auto& c : cases)
    {
        const auto error = expectError (c.run);
        EXPECT_EQ (error.code, c.code) << c.label;
        EXPECT_STREQ (error.what(), c.message) << c.label;
    }

    Limits small;
    small.maxFileBytes = 1000;
    const auto tooLarge = expectError ([&] { write (path, makeInstrument (1, 1, 1000, 1), makeTestSource (1), {}, small); });
    EXPECT_EQ (tooLarge.code, ErrorCode::LimitExceeded);
    EXPECT_STREQ (tooLarge.what(), "QLI exceeds file size limit");
    EXPECT_TRUE (folder.listNames().empty());
}

// Catches the temporary file put somewhere other than the current folder for a bare file name.
TEST_F (QliWriter, BareFileNameWritesIntoTheCurrentFolder)
{
    const auto previous = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (folder.folder.setAsCurrentWorkingDirectory());
    std::vector<std::string> namesDuringWrite;
    const auto source = makeTestSource (1);
    write ("Bare.qli", makeInstrument (1, 1, 10, 1),
           [&] (std::size_t cell, std::uint64_t start, std::uint32_t frames, std::int32_t* samples)
           {
               namesDuringWrite = folder.listNames();
               source (cell, start, frames, samples);
           });
    previous.setAsCurrentWorkingDirectory();

    ASSERT_EQ (namesDuringWrite.size(), 1u);
    const auto& temporary = namesDuringWrite[0];
    EXPECT_EQ (temporary.size(), 5u + 32u + 4u);
    EXPECT_EQ (temporary.rfind (".qli-", 0), 0u);
    EXPECT_EQ (temporary.substr (37), ".tmp");
    EXPECT_EQ (temporary.find_first_not_of ("0123456789abcdef", 5), 37u);
    EXPECT_EQ (folder.listNames(), (std::vector<std::string> { "Bare.qli" }));
    EXPECT_NO_THROW (decode (folder.path ("Bare.qli")));
}

// Catches randomness not routed through the seam (or drawn in a different order), which would make
// a reproducible golden file impossible; and a format change that alters the stored bytes.
TEST_F (QliWriter, FixedRandomSourceGivesAGoldenFile)
{
    Key fixedKey;
    for (std::size_t k = 0; k < fixedKey.bytes.size(); ++k)
        fixedKey.bytes[k] = static_cast<std::uint8_t> (0xa0 + k);
    auto instrument = makeInstrument (2, 1, 16390, 2);
    instrument.cells[1].frameCount = 5;

    std::vector<Bytes> files;
    for (const char* name : { "Golden1.qli", "Golden2.qli" })
    {
        ScopedSystemCallsOverride deterministic (makeDeterministicEntropy (7));
        writeFile (folder.path (name), instrument, makeTestSource (2), testKeyId, fixedKey, false, Limits {}, {});
        files.push_back (readFileBytes (folder.path (name)));
    }
    ASSERT_EQ (files[0], files[1]);

    // Nonce prefix, key-wrap nonce and content key are drawn in this order from the seam.
    for (std::size_t k = 0; k < 16; ++k)
        EXPECT_EQ (files[0][72 + k], 7 + k);
    for (std::size_t k = 0; k < 24; ++k)
        EXPECT_EQ (files[0][88 + k], 7 + 16 + k);

    EXPECT_EQ (sha256Hex (files[0]), "73096d980b2bf7a1ccd11b2eceab84e22be2dc32ce89d449f6d926b533d1fd46");
    EXPECT_NO_THROW (decodeFile (files[0], bytesOf (fixedKey)));
}

// Catches chunks of a long file encrypted, tagged or written out of order, or with each other's
// counters, while several blocks are under way at once: a file of many blocks in cells of uneven
// lengths, byte for byte the file the writer has always produced.
TEST_F (QliWriter, ManyBlocksGiveTheSameBytesAsEver)
{
    Key fixedKey;
    for (std::size_t k = 0; k < fixedKey.bytes.size(); ++k)
        fixedKey.bytes[k] = static_cast<std::uint8_t> (0x31 * k + 5);
    auto instrument = makeInstrument (3, 2, 1, 2);
    const std::uint64_t lengths[] = { 16384 * 5 + 3, 1, 16384 * 4, 16384 * 6 + 16383, 2, 16384 * 3 + 100 };
    for (std::size_t i = 0; i < instrument.cells.size(); ++i)
        instrument.cells[i].frameCount = lengths[i];

    ScopedSystemCallsOverride deterministic (makeDeterministicEntropy (41));
    const auto path = folder.path ("Long.qli");
    writeFile (path, instrument, makeTestSource (2), testKeyId, fixedKey, false, Limits {}, {});
    const auto bytes = readFileBytes (path);

    EXPECT_EQ (sha256Hex (bytes), "8f501813bf13a22787dd90dad602aebf7fee6cefd647ebb61367887041d550dc");
    const auto decoded = decodeFile (bytes, bytesOf (fixedKey));
    EXPECT_EQ (decoded.chunkCounters.size(), 1u + 6 + 1 + 4 + 7 + 1 + 4);
}

// Catches a failing random source ignored (a file with predictable nonces or key).
TEST_F (QliWriter, RandomSourceFailureIsAnIoFailure)
{
    SystemCalls failing;
    failing.getEntropy = [] (void*, std::size_t) { errno = EIO; return -1; };
    ScopedSystemCallsOverride override (failing);

    const auto error = expectError ([&] { write (folder.path ("x.qli"), makeInstrument (1, 1, 10, 1), makeTestSource (1)); });
    EXPECT_EQ (error.code, ErrorCode::IoFailure);
    EXPECT_STREQ (error.what(), "System random generator failed");
    EXPECT_TRUE (folder.listNames().empty());

    const auto idError = expectError ([] { randomId(); });
    EXPECT_STREQ (idError.what(), "System random generator failed");
}

// Catches randomId returning the same or zero bytes.
TEST (QliRandomId, GivesFreshNonZeroIdentities)
{
    const auto first = randomId();
    const auto second = randomId();
    EXPECT_NE (first, second);
    EXPECT_NE (first, Identity {});
}

// Catches the data not made durable before the name appears, or the folder not synced after the
// link (a crash could then lose the published name or its blocks), and a long file made durable
// only at the end (the wait for the disk then comes on top of the whole write instead of beside it).
TEST_F (QliWriter, SyncsTheFileBeforePublishingAndTheFolderAfter)
{
    struct Case { const char* what; std::uint64_t frames; std::vector<std::string> events; };
    const Case cases[] = {
        { "a short file", 10, { "sync file", "link", "unlink", "sync folder" } },
        { "a long file, synced once while it is written", longFileFrames, { "sync file", "sync file", "link", "unlink", "sync folder" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<std::string> events;
        std::int64_t lastSyncedSize = -1;
        SystemCalls recording;
        recording.syncDescriptor = [&events, &lastSyncedSize] (int descriptor)
        {
            struct stat status {};
            ::fstat (descriptor, &status);
            events.push_back (S_ISDIR (status.st_mode) ? "sync folder" : "sync file");
            if (! S_ISDIR (status.st_mode))
                lastSyncedSize = static_cast<std::int64_t> (status.st_size);
            return ::fsync (descriptor);
        };
        recording.linkPath = [&events] (const char* from, const char* to) { events.push_back ("link"); return ::link (from, to); };
        recording.unlinkPath = [&events] (const char* path) { events.push_back ("unlink"); return ::unlink (path); };
        ScopedSystemCallsOverride override (recording);

        const auto path = folder.path ("Durable.qli");
        write (path, makeInstrument (1, 1, c.frames, 2), makeTestSource (2));
        struct stat written {};
        ASSERT_EQ (::stat (path.c_str(), &written), 0);
        EXPECT_EQ (events, c.events);
        EXPECT_EQ (lastSyncedSize, static_cast<std::int64_t> (written.st_size)) << "the whole file was not synced before it was published";
        ::unlink (path.c_str());
    }
}

// Catches a failed sync reported as success: before publication nothing may appear, after the link
// the published name is taken back. A long file is synced once while it is written: a failure there
// that is ignored would be lost, as the system may report a lost write to one sync only and the last
// sync would then succeed over missing blocks.
TEST_F (QliWriter, SyncFailureIsAnIoFailureAndLeavesNothing)
{
    struct Case { const char* what; std::uint64_t frames; int failingCall; const char* message; };
    const Case cases[] = {
        { "the sync of a short file", 10, 1, "Cannot flush QLI file" },
        { "the sync of the folder", 10, 2, "Cannot publish QLI file" },
        { "the sync while a long file is written", longFileFrames, 1, "Cannot flush QLI file" },
        { "the last sync of a long file", longFileFrames, 2, "Cannot flush QLI file" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        int calls = 0;
        SystemCalls failing;
        failing.syncDescriptor = [&calls, &c] (int descriptor)
        {
            if (++calls == c.failingCall)
            {
                errno = EIO;
                return -1;
            }
            return ::fsync (descriptor);
        };
        ScopedSystemCallsOverride override (failing);

        const auto error = expectError ([&] { write (folder.path ("Sync.qli"), makeInstrument (1, 1, c.frames, 2), makeTestSource (2)); });
        EXPECT_EQ (error.code, ErrorCode::IoFailure);
        EXPECT_STREQ (error.what(), c.message);
        EXPECT_TRUE (folder.listNames().empty());
    }
}

// Catches an ignored failure to remove the temporary name (a stray second copy reported as
// success), while a name that is already gone is not an error.
TEST_F (QliWriter, TemporaryUnlinkIsChecked)
{
    {
        int calls = 0;
        SystemCalls failing;
        failing.unlinkPath = [&calls] (const char* path)
        {
            if (++calls == 1)
            {
                errno = EACCES;
                return -1;
            }
            return ::unlink (path);
        };
        ScopedSystemCallsOverride override (failing);
        const auto error = expectError ([&] { write (folder.path ("Stuck.qli"), makeInstrument (1, 1, 10, 1), makeTestSource (1)); });
        EXPECT_EQ (error.code, ErrorCode::IoFailure);
        EXPECT_STREQ (error.what(), "Cannot remove QLI temporary file");
        EXPECT_TRUE (folder.listNames().empty());
    }
    {
        SystemCalls alreadyGone;
        alreadyGone.unlinkPath = [] (const char* path) { ::unlink (path); errno = ENOENT; return -1; };
        ScopedSystemCallsOverride override (alreadyGone);
        EXPECT_NO_THROW (write (folder.path ("Gone.qli"), makeInstrument (1, 1, 10, 1), makeTestSource (1)));
        EXPECT_EQ (folder.listNames(), (std::vector<std::string> { "Gone.qli" }));
    }
}

// Catches a publication failure other than an existing name reported as TargetExists.
TEST_F (QliWriter, OtherLinkFailureIsAnIoFailure)
{
    SystemCalls failing;
    failing.linkPath = [] (const char*, const char*) { errno = EXDEV; return -1; };
    ScopedSystemCallsOverride override (failing);
    const auto error = expectError ([&] { write (folder.path ("Link.qli"), makeInstrument (1, 1, 10, 1), makeTestSource (1)); });
    EXPECT_EQ (error.code, ErrorCode::IoFailure);
    EXPECT_STREQ (error.what(), "Cannot publish QLI file");
    EXPECT_TRUE (folder.listNames().empty());
}

// Catches a temporary file that cannot be created reported as anything but an IoFailure.
TEST_F (QliWriter, MissingFolderIsAnIoFailure)
{
    const auto error = expectError ([&] { write (folder.path ("missing/x.qli"), makeInstrument (1, 1, 10, 1), makeTestSource (1)); });
    EXPECT_EQ (error.code, ErrorCode::IoFailure);
    EXPECT_STREQ (error.what(), "Cannot create QLI temporary file");
}

// Catches a failed write of an audio block (here: the file-size limit of the process reached) lost
// on the way from the writing thread, reported as success, or leaving the temporary file behind.
TEST_F (QliWriter, FailedBlockWriteIsAnIoFailureAndLeavesNothing)
{
    struct rlimit previous {};
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &previous), 0);
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    struct rlimit limited = previous;
    limited.rlim_cur = 200000;
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &limited), 0);

    const auto error = expectError ([&] { write (folder.path ("Full.qli"), makeInstrument (2, 2, 40000, 2), makeTestSource (2)); });

    ::setrlimit (RLIMIT_FSIZE, &previous);
    std::signal (SIGXFSZ, previousHandler);
    EXPECT_EQ (error.code, ErrorCode::IoFailure);
    EXPECT_STREQ (error.what(), "Cannot write QLI file");
    EXPECT_TRUE (folder.listNames().empty());
}

// Catches an encryption call that is not the XChaCha20-Poly1305 (IETF) construction the player
// decrypts with (wrong variant or argument order): the published test vector of that construction.
TEST (QliEncryption, XChaChaPoly1305TestVector)
{
    ASSERT_GE (sodium_init(), 0);
    const std::string text = "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be it.";
    const std::uint8_t additionalData[] = { 0x50, 0x51, 0x52, 0x53, 0xc0, 0xc1, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7 };
    std::uint8_t key[32], nonce[24];
    for (int k = 0; k < 32; ++k)
        key[k] = static_cast<std::uint8_t> (0x80 + k);
    for (int k = 0; k < 24; ++k)
        nonce[k] = static_cast<std::uint8_t> (0x40 + k);

    Bytes cipher (text.size());
    std::uint8_t tag[16];
    crypto_aead_xchacha20poly1305_ietf_encrypt_detached (cipher.data(), tag, nullptr,
                                                         reinterpret_cast<const std::uint8_t*> (text.data()), text.size(),
                                                         additionalData, sizeof (additionalData), nullptr, nonce, key);
    EXPECT_EQ (toHex (tag, sizeof (tag)), "c0875924c1c7987947deafd8780acf49");
}
