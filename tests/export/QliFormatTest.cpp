// The instrument file's text rule, record validation, metadata layout and size computation.

#include "QliTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tovrin::qli;
using zorvi::test::qli::makeInstrument;

namespace
{
// One row of the table for validText. The test name is built from the row's position, so the label
// is the part of a failure message that tells a reader which rule broke.
struct TextCase
{
    const char* label;
    // This is a std::string because one row holds a NUL in the middle and passes its length of 3.
    // Held as a plain C string it would end after "a", which is valid text, and the row would no
    // longer test anything.
    std::string text;
    bool valid;
};

// The fixture has no state of its own. It gives TEST_P a suite name to bind the table rows to, and
// each row runs as a separate test.
class TextRule : public ::testing::TestWithParam<TextCase>
{
};

// Sets just the name and the channel count and leaves gain, pan, mute and polarity at their
// defaults. The metadata test relies on this when it expects a pan of 0 for the first microphone.
Microphone makeMicrophone (const char* name, int channels)
{
    Microphone microphone;
    microphone.name = name;
    // The narrowing is explicit because callers pass plain ints. The count must fit in eight bits,
    // and the callers here use 1 and 2.
    microphone.channels = static_cast<std::uint8_t> (channels);
    return microphone;
}

// A valid QLM record with a stereo and a mono microphone.
Instrument makeMultiMicrophone()
{
    // The 3 must equal the sum of the microphones' channels, here 2 + 1. Validation compares the
    // two and refuses a difference with "QLM channel layout mismatch", so a test that changes one
    // has to change the other.
    auto instrument = makeInstrument (2, 2, 100, 3);
    // A non-empty microphone list is what turns the record into a QLM: the same builder without it
    // serialises with the tag QLIM, with it QLMM. It also lifts the mono-or-stereo rule that
    // applies to a QLI.
    instrument.microphones = { makeMicrophone ("OH", 2), makeMicrophone ("Kick", 1) };
    return instrument;
}

// One row of the validation table: how to build a record and which failure it must give. Code and
// text are both compared, since many different failures share InvalidInput and only the text tells
// them apart.
struct ValidationCase
{
    const char* label;
    // A function rather than a finished record, so the record is built inside the running test and
    // not while the table is being registered.
    std::function<Instrument()> make;
    // Not looked at when message is nullptr. Valid rows carry InvalidInput merely to fill the
    // field.
    ErrorCode code;
    const char* message; // nullptr: the record is valid
};

class RecordValidation : public ::testing::TestWithParam<ValidationCase>
{
};

// Takes the instrument by value, so the change is made to a private copy and rows cannot affect
// each other. The changed copy is returned.
Instrument with (Instrument instrument, const std::function<void (Instrument&)>& change)
{
    change (instrument);
    return instrument;
}

// Starts from a valid 2 x 2 record and applies one change, so a refusal can be traced to that
// change. A row that breaks two rules on purpose, such as "identity before name", fixes the order
// of the checks.
Instrument qli (const std::function<void (Instrument&)>& change) { return with (makeInstrument (2, 2, 100), change); }
// The same for the stereo plus mono record. Rows that alter microphone channels also adjust the
// total, for example 2 + 3 = 5, so that the microphone check fails and not the layout check.
Instrument qlm (const std::function<void (Instrument&)>& change) { return with (makeMultiMicrophone(), change); }

// Reads size bytes, at most 8, as a little-endian unsigned number. There is no bounds check, so
// callers first assert the total length. Signed fields need a cast afterwards.
std::uint64_t readLe (const std::vector<std::uint8_t>& bytes, std::size_t offset, int size)
{
    std::uint64_t value = 0;
    // Goes from the highest byte down, so each step shifts the more significant part up. The bytes
    // 80 bb give 0xbb, then 0xbb80 = 48000. The counter must be signed, because an unsigned one
    // would never fall below zero and end the loop.
    for (int k = size - 1; k >= 0; --k)
        value = (value << 8) | bytes[offset + static_cast<std::size_t> (k)];
    return value;
}
} // namespace

// Catches a decoder that lets control characters, overlong forms, surrogates, U+FFFD or cut-off
// sequences into the player's metadata, or refuses ordinary non-ASCII names.
TEST_P (TextRule, AcceptsOnlyStrictPrintableUtf8)
{
    // The empty string is valid here. Texts that must not be empty, such as the instrument name,
    // are refused by validateInstrument instead.
    EXPECT_EQ (validText (GetParam().text), GetParam().valid) << GetParam().label;
}

// The rows sit on both sides of each boundary. U+009F is refused and U+00A0 accepted; f4 8f bf bf
// is U+10FFFF and f4 90 80 80 is one above it. The overlong rows spell a character in more bytes
// than it needs, as c0 af does for "/". The length limit of 1024 counts bytes, not characters.
// Names use the index because labels contain spaces and signs that a test name may not have.
INSTANTIATE_TEST_SUITE_P (Texts, TextRule, ::testing::Values (
    TextCase { "empty", "", true },
    TextCase { "ascii", "Snare Top", true },
    TextCase { "1024 bytes", std::string (1024, 'a'), true },
    TextCase { "1025 bytes", std::string (1025, 'a'), false },
    TextCase { "non-ascii letters and a 4-byte symbol", "Caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9d\x84\x9e", true },
    TextCase { "U+00A0 after the C1 block", "\xc2\xa0", true },
    TextCase { "U+10FFFF", "\xf4\x8f\xbf\xbf", true },
    TextCase { "tab", "a\tb", false },
    TextCase { "NUL", std::string ("a\0b", 3), false },
    TextCase { "U+007F", "a\x7f", false },
    TextCase { "U+0085", "a\xc2\x85", false },
    TextCase { "U+009F", "\xc2\x9f", false },
    TextCase { "U+FFFD", "\xef\xbf\xbd", false },
    TextCase { "surrogate U+D800", "\xed\xa0\x80", false },
    TextCase { "surrogate U+DFFF", "\xed\xbf\xbf", false },
    TextCase { "overlong 2-byte", "\xc0\xaf", false },
    TextCase { "overlong 3-byte", "\xe0\x80\xaf", false },
    TextCase { "overlong 4-byte", "\xf0\x8f\xbf\xbf", false },
    TextCase { "above U+10FFFF", "\xf4\x90\x80\x80", false },
    TextCase { "lead byte F5", "\xf5\x80\x80\x80", false },
    TextCase { "bare continuation", "\x80", false },
    TextCase { "cut off", "ab\xe6\x97", false },
    TextCase { "bad continuation", "\xc3\x28", false }),
    [] (const auto& info) { return "case" + std::to_string (info.index); });

// Catches a check missing, a wrong code or message, or a bound off by one in the validation table.
TEST_P (RecordValidation, GivesTheFirstFailureWithItsCodeAndText)
{
    const auto& c = GetParam();
    const auto instrument = c.make();
    // A null message marks a record that must pass. It has to be handled first, because the
    // comparison below needs a real text.
    if (c.message == nullptr)
    {
        // Default limits are used on purpose: the rows for 600 seconds and for 1 GiB depend on
        // those defaults.
        EXPECT_NO_THROW (validateInstrument (instrument, Limits {})) << c.label;
        return;
    }
    try
    {
        // Validation stops at the first failure, so a record that breaks several rules reports the
        // one checked earliest. Reordering the checks can change the expected text even when the
        // same records are refused.
        validateInstrument (instrument, Limits {});
        ADD_FAILURE() << c.label << ": no failure";
    }
    catch (const Error& error)
    {
        EXPECT_EQ (error.code, c.code) << c.label;
        EXPECT_STREQ (error.what(), c.message) << c.label;
    }
}

// Most rows sit on or just past a bound: 600 s x 48000 = 28,800,000 frames pass, one more fails.
// The 1 GiB row raises the rate to 96000 so that 40,000,000 frames last about 417 s and pass the
// length check; four cells x 2 channels x 4 bytes then make 1,280,000,000 bytes, above
// 1,073,741,824. Cells are stored column by column, so swapping cells 1 and 2 of a 2 x 2 matrix
// gives the refused row order.
INSTANTIATE_TEST_SUITE_P (Records, RecordValidation, ::testing::Values (
    ValidationCase { "1x1 QLI", [] { return makeInstrument (1, 1, 1); }, ErrorCode::InvalidInput, nullptr },
    ValidationCase { "12x12 QLI", [] { return makeInstrument (12, 12, 10, 2); }, ErrorCode::InvalidInput, nullptr },
    ValidationCase { "primary id zero", [] { return qli ([] (auto& i) { i.primaryId.fill (0); }); }, ErrorCode::InvalidInput, "Missing QLI identity" },
    ValidationCase { "secondary id zero", [] { return qli ([] (auto& i) { i.secondaryId.fill (0); }); }, ErrorCode::InvalidInput, "Missing QLI identity" },
    ValidationCase { "identity before name", [] { return qli ([] (auto& i) { i.primaryId.fill (0); i.name.clear(); }); }, ErrorCode::InvalidInput, "Missing QLI identity" },
    ValidationCase { "empty name", [] { return qli ([] (auto& i) { i.name.clear(); }); }, ErrorCode::InvalidInput, "Invalid QLI UTF-8 metadata" },
    ValidationCase { "1024-byte name", [] { return qli ([] (auto& i) { i.name = std::string (1024, 'n'); }); }, ErrorCode::InvalidInput, nullptr },
    ValidationCase { "name with tab", [] { return qli ([] (auto& i) { i.name = "Sn\tare"; }); }, ErrorCode::InvalidInput, "Invalid QLI UTF-8 metadata" },
    ValidationCase { "secondary name with U+0085", [] { return qli ([] (auto& i) { i.secondaryName = "a\xc2\x85"; }); }, ErrorCode::InvalidInput, "Invalid QLI UTF-8 metadata" },
    ValidationCase { "extra text with U+FFFD", [] { return qli ([] (auto& i) { i.extraText = "\xef\xbf\xbd"; }); }, ErrorCode::InvalidInput, "Invalid QLI UTF-8 metadata" },
    ValidationCase { "empty secondary texts", [] { return qli ([] (auto& i) { i.secondaryName.clear(); i.extraText.clear(); }); }, ErrorCode::InvalidInput, nullptr },
    ValidationCase { "rate 7999", [] { return qli ([] (auto& i) { i.sampleRate = 7999; }); }, ErrorCode::InvalidInput, "Invalid QLI sample rate" },
    ValidationCase { "rate 8000", [] { return qli ([] (auto& i) { i.sampleRate = 8000; }); }, ErrorCode::InvalidInput, nullptr },
    ValidationCase { "rate 384000", [] { return qli ([] (auto& i) { i.sampleRate = 384000; }); }, ErrorCode::InvalidInput, nullptr },
    ValidationCase { "rate 384001", [] { return qli ([] (auto& i) { i.sampleRate = 384001; }); }, ErrorCode::InvalidInput, "Invalid QLI sample rate" },
    ValidationCase { "QLM 2+1 channels", [] { return makeMultiMicrophone(); }, ErrorCode::InvalidInput, nullptr },
    ValidationCase { "QLM 11 microphones", [] { return qlm ([] (auto& i) { i.microphones.assign (11, makeMicrophone ("M", 1)); i.channels = 11; }); }, ErrorCode::InvalidInput, "QLM supports up to ten microphones" },
    ValidationCase { "QLM 20 channels", [] { return qlm ([] (auto& i) { i.microphones.assign (10, makeMicrophone ("M", 2)); i.channels = 20; }); }, ErrorCode::InvalidInput, nullptr },
    ValidationCase { "QLM pcmGain 96,000,000", [] { return qlm ([] (auto& i) { i.pcmGain = 96000000u; }); }, ErrorCode::InvalidInput, nullptr },
    ValidationCase { "QLM pcmGain 96,000,001", [] { return qlm ([] (auto& i) { i.pcmGain = 96000001u; }); }, ErrorCode::InvalidInput, "Invalid QLM PCM gain" },
    ValidationCase { "microphone without name", [] { return qlm ([] (auto& i) { i.microphones[1].name.clear(); }); }, ErrorCode::InvalidInput, "Invalid QLM microphone" },
    ValidationCase { "microphone name with tab", [] { return qlm ([] (auto& i) { i.microphones[0].name = "O\tH"; }); }, ErrorCode::InvalidInput, "Invalid QLM microphone" },
    ValidationCase { "microphone with 3 channels", [] { return qlm ([] (auto& i) { i.microphones[1].channels = 3; i.channels = 5; }); }, ErrorCode::InvalidInput, "Invalid QLM microphone" },
    ValidationCase { "microphone with 0 channels", [] { return qlm ([] (auto& i) { i.microphones[1].channels = 0; i.channels = 2; }); }, ErrorCode::InvalidInput, "Invalid QLM microphone" },
    ValidationCase { "gain -96,000", [] { return qlm ([] (auto& i) { i.microphones[0].gainMilliDb = -96000; }); }, ErrorCode::InvalidInput, nullptr },
    ValidationCase { "gain 24,000", [] { return qlm ([] (auto& i) { i.microphones[0].gainMilliDb = 24000; }); }, ErrorCode::InvalidInput, nullptr },
    ValidationCase { "gain -96,001", [] { return qlm ([] (auto& i) { i.microphones[0].gainMilliDb = -96001; }); }, ErrorCode::InvalidInput, "Invalid QLM mix parameters" },
    ValidationCase { "gain 24,001", [] { return qlm ([] (auto& i) { i.microphones[1].gainMilliDb = 24001; }); }, ErrorCode::InvalidInput, "Invalid QLM mix parameters" },
    ValidationCase { "pan 1,000,001", [] { return qlm ([] (auto& i) { i.microphones[0].pan = 1000001; }); }, ErrorCode::InvalidInput, "Invalid QLM mix parameters" },
    ValidationCase { "pan -1,000,000", [] { return qlm ([] (auto& i) { i.microphones[0].pan = -1000000; }); }, ErrorCode::InvalidInput, nullptr },
    ValidationCase { "QLM 2+1 channels declared 2", [] { return qlm ([] (auto& i) { i.channels = 2; }); }, ErrorCode::InvalidInput, "QLM channel layout mismatch" },
    ValidationCase { "QLI 3 channels", [] { return qli ([] (auto& i) { i.channels = 3; }); }, ErrorCode::InvalidInput, "QLI requires mono or stereo" },
    ValidationCase { "QLI 0 channels", [] { return qli ([] (auto& i) { i.channels = 0; }); }, ErrorCode::InvalidInput, "QLI requires mono or stereo" },
    ValidationCase { "13 columns", [] { return qli ([] (auto& i) { i.columns = 13; }); }, ErrorCode::InvalidInput, "QLI matrix exceeds 12 x 12" },
    ValidationCase { "0 rows", [] { return qli ([] (auto& i) { i.rows = 0; }); }, ErrorCode::InvalidInput, "QLI matrix exceeds 12 x 12" },
    ValidationCase { "missing cell", [] { return qli ([] (auto& i) { i.cells.pop_back(); }); }, ErrorCode::InvalidInput, "QLI requires a complete matrix" },
    ValidationCase { "zones {0, 127}", [] { return qli ([] (auto& i) { i.velocityZones = { 0, 127 }; }); }, ErrorCode::InvalidInput, "Invalid MIDI velocity zones" },
    ValidationCase { "zones {64, 64}", [] { return qli ([] (auto& i) { i.velocityZones = { 64, 64 }; }); }, ErrorCode::InvalidInput, "Invalid MIDI velocity zones" },
    ValidationCase { "zones {64, 200}", [] { return qli ([] (auto& i) { i.velocityZones = { 64, 200 }; }); }, ErrorCode::InvalidInput, "Invalid MIDI velocity zones" },
    ValidationCase { "one zone for two columns", [] { return qli ([] (auto& i) { i.velocityZones = { 127 }; }); }, ErrorCode::InvalidInput, "Invalid MIDI velocity zones" },
    ValidationCase { "zones {40, 100}", [] { return qli ([] (auto& i) { i.velocityZones = { 40, 100 }; }); }, ErrorCode::InvalidInput, "MIDI zones must cover 1..127" },
    ValidationCase { "zones {1, 127}", [] { return qli ([] (auto& i) { i.velocityZones = { 1, 127 }; }); }, ErrorCode::InvalidInput, nullptr },
    ValidationCase { "row-major cells", [] { return qli ([] (auto& i) { std::swap (i.cells[1], i.cells[2]); }); }, ErrorCode::InvalidInput, "Duplicate, missing or unordered QLI coordinates" },
    ValidationCase { "duplicate cell", [] { return qli ([] (auto& i) { i.cells[3] = i.cells[2]; }); }, ErrorCode::InvalidInput, "Duplicate, missing or unordered QLI coordinates" },
    ValidationCase { "zero frames", [] { return qli ([] (auto& i) { i.cells[2].frameCount = 0; }); }, ErrorCode::InvalidInput, "Invalid QLI frame bounds" },
    ValidationCase { "marker at the end", [] { return qli ([] (auto& i) { i.cells[0].markerFrame = i.cells[0].frameCount; }); }, ErrorCode::InvalidInput, "Invalid QLI frame bounds" },
    ValidationCase { "marker on the last frame", [] { return qli ([] (auto& i) { i.cells[0].markerFrame = i.cells[0].frameCount - 1; }); }, ErrorCode::InvalidInput, nullptr },
    ValidationCase { "600 s at 48 kHz", [] { return qli ([] (auto& i) { i.cells[0].frameCount = 28800000; }); }, ErrorCode::InvalidInput, nullptr },
    ValidationCase { "600 s plus one frame", [] { return qli ([] (auto& i) { i.cells[0].frameCount = 28800001; }); }, ErrorCode::LimitExceeded, "QLI sample is too long" },
    ValidationCase { "decoded total above 1 GiB", [] { return qli ([] (auto& i) { i.channels = 2; i.sampleRate = 96000; for (auto& c : i.cells) c.frameCount = 40000000; }); }, ErrorCode::LimitExceeded, "QLI exceeds decoded memory limit" }),
    [] (const auto& info) { return "case" + std::to_string (info.index); });

// Catches a decoded-size sum that wraps around instead of failing: 144 cells of 20 channels at the
// longest length the sample-length check lets through overflow 64 bits.
TEST (RecordValidationLimits, RunningDecodedTotalOverflowIsRefused)
{
    // The ten stereo microphones set below account for the 20 channels; without them the record
    // would be refused for its channel count before any size is added up.
    auto instrument = makeInstrument (12, 12, 1, 20);
    instrument.microphones.assign (10, makeMicrophone ("M", 2));
    instrument.sampleRate = 384000;
    Limits limits;
    // Both limits are opened fully, so neither the length check nor the memory limit can refuse
    // the record before the sum overflows.
    limits.maxSampleSeconds = 0xffffffffu;
    limits.maxDecodedBytes = ~0ull;
    // This is exactly the longest length allowed at 384000 Hz. One cell takes
    // 131,941,395,302,400,000 bytes (20 channels x 4 bytes), which still fits in 64 bits. The sum
    // passes 2^64 at the 140th of the 144 cells, so it is the addition that must be checked, not
    // just each product.
    for (auto& cell : instrument.cells)
        cell.frameCount = 0xffffffffull * 384000u;

    try
    {
        validateInstrument (instrument, limits);
        FAIL() << "no failure";
    }
    catch (const Error& error)
    {
        EXPECT_EQ (error.code, ErrorCode::LimitExceeded);
        EXPECT_STREQ (error.what(), "QLI size overflow");
    }
}

// Catches a decoded limit compared with >= instead of >, or the caller's limit ignored.
TEST (RecordValidationLimits, DecodedLimitIsInclusive)
{
    // 1000 frames x 2 channels x 4 bytes per decoded sample = 8000 bytes, so the limits 8000 and
    // 7999 lie on either side of the rule.
    auto instrument = makeInstrument (1, 1, 1000, 2);
    Limits limits;
    limits.maxDecodedBytes = 8000;
    EXPECT_NO_THROW (validateInstrument (instrument, limits));
    limits.maxDecodedBytes = 7999;
    EXPECT_THROW (validateInstrument (instrument, limits), Error);
}

// Catches fields written at the wrong offset, in the wrong byte order or width, or the QLM tail
// missing or written into a QLI file.
TEST (Metadata, SingleMixLayoutMatchesTheTable)
{
    auto instrument = makeInstrument (2, 1, 70000, 2);
    instrument.name = "Kit";
    instrument.secondaryName = "K2";
    instrument.extraText = "";
    instrument.velocityZones = { 64, 127 };
    // Five different bytes show both the byte order and a field cut to 32 bits. The marker lies
    // far beyond the 70000 frames, which works because serialiseMetadata does not validate the
    // record.
    instrument.cells[1].markerFrame = 0x0102030405ull;

    const auto bytes = serialiseMetadata (instrument);
    // Numbers are little-endian: 80 bb 00 00 is 48000. Each text follows a two-byte length, so the
    // empty extraText still takes two zero bytes. The velocity zones are one byte each.
    const std::vector<std::uint8_t> expectedStart { 'Q', 'L', 'I', 'M', 1, 0, 0, 0, 0x80, 0xbb, 0, 0, 2, 2, 1, 0,
                                                    3, 0, 'K', 'i', 't', 2, 0, 'K', '2', 0, 0, 64, 127, 2, 0 };
    // 31 bytes of start plus two cell records of 20 bytes make 71. It is an ASSERT because the
    // reads below would run past the end of a shorter result.
    ASSERT_EQ (bytes.size(), expectedStart.size() + 2 * 20);
    EXPECT_TRUE (std::equal (expectedStart.begin(), expectedStart.end(), bytes.begin()));
    // Skips the first cell record. The second is the useful one, as its column is 1 and a swapped
    // column and row would show.
    const std::size_t cell1 = expectedStart.size() + 20;
    EXPECT_EQ (bytes[cell1], 1);
    EXPECT_EQ (bytes[cell1 + 1], 0);
    // Two zero bytes follow column and row, which puts the 8-byte frame count at offset 4 and the
    // 8-byte marker at offset 12.
    EXPECT_EQ (readLe (bytes, cell1 + 2, 2), 0u);
    EXPECT_EQ (readLe (bytes, cell1 + 4, 8), 70000u);
    EXPECT_EQ (readLe (bytes, cell1 + 12, 8), 0x0102030405ull);
}

// Catches a wrong QLM tag, pcmGain or microphone field width, sign handling or flag bits.
TEST (Metadata, MultiMicrophoneTailMatchesTheTable)
{
    // Each microphone gets different non-default values, so a field written to the wrong
    // microphone or the wrong offset gives a visible difference.
    auto instrument = makeMultiMicrophone();
    instrument.pcmGain = 3621825;
    instrument.microphones[0].gainMilliDb = -6500;
    instrument.microphones[0].polarityInverted = true;
    instrument.microphones[1].pan = 250000;
    instrument.microphones[1].muted = true;

    const auto bytes = serialiseMetadata (instrument);
    EXPECT_EQ (std::string (bytes.begin(), bytes.begin() + 4), "QLMM");
    // Offset where the QLM part begins: 16 fixed bytes, two five-byte texts with their lengths,
    // the empty text's length, two zones, a two-byte field and four cells, 116 in all. It depends
    // on the names that makeInstrument gives.
    const std::size_t tail = 16 + (2 + 5) * 2 + 2 + 2 + 2 + 4 * 20;
    // After pcmGain (4) and the microphone count (1), a record is name length, name, channels,
    // gain, pan and flags. "OH" takes 14 bytes and "Kick" 16, for a total of 151.
    ASSERT_EQ (bytes.size(), tail + 4 + 1 + (2 + 2 + 1 + 4 + 4 + 1) + (2 + 4 + 1 + 4 + 4 + 1));
    EXPECT_EQ (readLe (bytes, tail, 4), 3621825u);
    EXPECT_EQ (bytes[tail + 4], 2);
    std::size_t m = tail + 5;
    EXPECT_EQ (readLe (bytes, m, 2), 2u);
    EXPECT_EQ (std::string (bytes.begin() + static_cast<long> (m) + 2, bytes.begin() + static_cast<long> (m) + 4), "OH");
    EXPECT_EQ (bytes[m + 4], 2);
    // readLe returns 4294960796 for these four bytes; the cast to a signed 32-bit value turns it
    // back into -6500.
    EXPECT_EQ (static_cast<std::int32_t> (readLe (bytes, m + 5, 4)), -6500);
    EXPECT_EQ (readLe (bytes, m + 9, 4), 0u);
    // Bit 0 of the flags is inverted polarity and bit 1 is mute, so the second microphone's byte
    // is 2.
    EXPECT_EQ (bytes[m + 13], 1);
    // Moves on by the 14 bytes of the "OH" record. Names vary in length, so a record can be found
    // only by walking through those before it.
    m += 14;
    EXPECT_EQ (std::string (bytes.begin() + static_cast<long> (m) + 2, bytes.begin() + static_cast<long> (m) + 6), "Kick");
    EXPECT_EQ (bytes[m + 6], 1);
    EXPECT_EQ (readLe (bytes, m + 11, 4), 250000u);
    EXPECT_EQ (bytes[m + 15], 2);
}

// Catches the metadata bound checked with >= or not at all (exactly 65,536 bytes pass).
TEST (Metadata, SizeLimitIsInclusive)
{
    auto instrument = makeInstrument (1, 1, 1);
    instrument.secondaryName.clear();
    // A name of 65,491 bytes is far above the 1024 that validation allows, but serialising checks
    // just the total. It still fits the two-byte length field, also with one letter more, so the
    // refusal below comes from the total limit.
    instrument.name = std::string (65536 - 45, 'a'); // 45 bytes of fixed fields for a 1x1 QLI
    EXPECT_EQ (serialiseMetadata (instrument).size(), 65536u);

    instrument.name += 'a';
    try
    {
        serialiseMetadata (instrument);
        FAIL() << "no failure";
    }
    catch (const Error& error)
    {
        EXPECT_EQ (error.code, ErrorCode::LimitExceeded);
        EXPECT_STREQ (error.what(), "QLI metadata too large");
    }
}

// Catches a wrong block count (ceil), a missing tag per block or the metadata tag left out.
TEST (FileSize, FollowsTheFormula)
{
    // One frame more than the 16384 that a block holds, so the cell needs two blocks and two
    // 16-byte tags. The audio takes 3 bytes per sample, here 49,155.
    const auto oneCell = makeInstrument (1, 1, 16385, 1);
    const auto metadataLength = serialiseMetadata (oneCell).size();
    EXPECT_EQ (computeFileSize (oneCell, metadataLength, Limits {}), 160 + metadataLength + 16 + 3 * 16385 + 2 * 16);

    // Blocks are counted in frames, not samples: 16384 stereo frames are 32768 samples but still
    // one block and one tag per cell. The sum is 196,916 bytes.
    const auto twoCells = makeInstrument (2, 1, 16384, 2);
    EXPECT_EQ (computeFileSize (twoCells, 100, Limits {}), 160 + 100 + 16 + 2 * (3 * 2 * 16384 + 16));
}

// Catches the file-size limit compared with >= or ignored.
TEST (FileSize, LimitIsInclusive)
{
    const auto instrument = makeInstrument (1, 1, 1000, 2);
    Limits limits;
    // The exact size, 160 + 60 + 16 + 6000 + 16 = 6252 bytes, becomes the limit, so it must pass,
    // and one byte less must fail.
    limits.maxFileBytes = computeFileSize (instrument, 60, Limits {});
    EXPECT_NO_THROW (computeFileSize (instrument, 60, limits));
    limits.maxFileBytes -= 1;
    try
    {
        computeFileSize (instrument, 60, limits);
        FAIL() << "no failure";
    }
    catch (const Error& error)
    {
        EXPECT_EQ (error.code, ErrorCode::LimitExceeded);
        EXPECT_STREQ (error.what(), "QLI exceeds file size limit");
    }
}

// Catches PCM byte counts that wrap around 64 bits instead of failing.
TEST (FileSize, OverflowIsRefused)
{
    auto instrument = makeInstrument (1, 2, 1, 2);
    // The smallest frame count whose size overflows: times 2 channels and 3 bytes it is 2^64 + 2.
    // Wrapped, it would look like 2 bytes and pass the file limit, which is why the text must name
    // the overflow.
    instrument.cells[0].frameCount = 0x5555555555555555ull / 2 + 1;
    try
    {
        computeFileSize (instrument, 60, Limits {});
        FAIL() << "no failure";
    }
    catch (const Error& error)
    {
        EXPECT_EQ (error.code, ErrorCode::LimitExceeded);
        EXPECT_STREQ (error.what(), "QLI size overflow");
    }
}

// Catches a Key that keeps its bytes after destruction or reports a zero key as usable.
TEST (KeyRecord, ZeroMeansUninitialisedAndWipeClears)
{
    Key key;
    EXPECT_FALSE (key.isInitialised());
    // Sets a single byte at index 31 and leaves the others zero, so isInitialised has to look that
    // far and cannot judge by the first bytes.
    key.bytes[31] = 1;
    EXPECT_TRUE (key.isInitialised());
    key.wipe();
    EXPECT_FALSE (key.isInitialised());
}
