// The stem import given whatever an outside folder holds: broken, hostile and unusual files, each
// alone as the lead and as a second stem beside a good lead. Every one ends in its refusal or its
// analysis; none may crash, hang (the test runner's timeout catches that), exhaust memory, read
// silence without a word, or change the session.

#include "engine/PluginProcessor.h"
#include "support/AudioFiles.h"
#include "support/CraftedAudioFiles.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using Processor = ZorviQuendalAudioProcessor;
using namespace zorvi::testing;

namespace
{
constexpr double rate = 16000.0;
constexpr int stemFrames = 83200; // 5.2 s

struct OutsideStemFiles : ::testing::Test
{
    zorvi::test::ScopedTemporaryFolder folder;
    Processor processor;

    void SetUp() override { processor.resetToDefaultPresetState(); }

    juce::File file (const juce::String& name) const { return folder.get().getChildFile (name); }
    juce::File write (const juce::String& name, const AudioBytes& bytes) const
    {
        writeAudioBytes (file (name), bytes);
        return file (name);
    }

    /** The good lead beside which every case is also tried as a second stem. */
    juce::File goodLead()
    {
        const auto lead = file ("kick.wav");
        if (! lead.existsAsFile())
        {
            EXPECT_TRUE (writeAudioFile (lead, makeTwelveHits (1, rate), rate, 16));
        }
        return lead;
    }

    juce::String analyse (const juce::Array<juce::File>& stems, Processor::OfflineImportAnalysis* analysis = nullptr)
    {
        Processor::OfflineImportAnalysis local;
        juce::String message;
        processor.processAudioStems (stems, 0, message, nullptr, analysis != nullptr ? analysis : &local, nullptr);
        return message;
    }
};

WavSpec hitsWav (int bits = 16, bool floating = false)
{
    WavSpec shape;
    shape.formatTag = floating ? 3 : 1;
    shape.bitsPerSample = (std::uint32_t) bits;
    shape.samples = interleavedSamples (makeTwelveHits (1, rate), bits, true, floating);
    return shape;
}

const juce::String twelveHits = "Detected 12 hits";
} // namespace

// Catches any class of outside file that crashes, hangs, reads hours of silence, lets NaN stop the
// hit detection, or is imported silent without a word; and clean refusals that lost their text.
TEST_F (OutsideStemFiles, EveryFileEndsInItsRefusalOrItsAnalysis)
{
    const auto lead = goodLead();
    const auto flac = file ("intact.flac");
    ASSERT_TRUE (writeAudioFile (flac, makeTwelveHits (1, rate), rate, 16));
    const auto flacBytes = readAudioBytes (flac);

    // Float samples with a NaN and an infinity after the second hit.
    auto nonFinite = hitsWav (32, true);
    for (const float bad : { std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN() })
    {
        const auto offset = (size_t) (bad != bad ? 11000 : 10000) * 4;
        std::memcpy (nonFinite.samples.data() + offset, &bad, 4);
    }

    AudioBytes labels = "adtl";
    while (labels.size() < 1 << 20)
        labels += AudioBytes ("labl\xFF\xFF\xFF\xFF\x01\0\0\0", 12);

    WavSpec wide;
    wide.channels = 2000;
    wide.bitsPerSample = 24;
    wide.samples = AudioBytes ((size_t) 2000 * 3 * 400, '\0');

    AiffSpec noSound { 1, 1000, 16, rate, {}, false, "NONE", {}, false };
    AiffSpec thirteen { 1, 1000, 13, rate, {}, false, "NONE", AudioBytes (2000, '\0') };
    AiffSpec nanRate { 1, 1000, 16, rate, AudioBytes ("\x7F\xFF\xC0\0\0\0\0\0\0\0", 10), false, "NONE", AudioBytes (2000, '\0') };

    auto half = flacBytes.substr (0, flacBytes.size() / 2);
    auto flipped = flacBytes;
    for (auto i = flacBytes.size() / 2; i < flipped.size(); i += 301)
        flipped[i] = (char) (flipped[i] ^ 0x10);
    auto badFrame = flacBytes;
    for (auto i = flacBytes.size() / 2; i < flacBytes.size() / 2 + 40; ++i)
        badFrame[i] = (char) 0xA5;

    ASSERT_EQ (::mkfifo (file ("fifo.wav").getFullPathName().toRawUTF8(), 0600), 0);
    file ("folder.wav").createDirectory();
    const auto flacNamedWav = write ("flac-named.wav", flacBytes);

    struct Case
    {
        juce::File stem;
        juce::String alone;     ///< the message as the only stem (a prefix for an analysis)
        juce::String beside;    ///< the message as a second stem beside the good lead
    };
    auto cannotRead = [] (const juce::File& f) { return "Cannot read " + f.getFileName(); };
    auto refused = [&] (const juce::String& name, const AudioBytes& bytes) {
        const auto f = write (name, bytes);
        return Case { f, cannotRead (f), cannotRead (f) };
    };
    auto read = [&] (const juce::String& name, const AudioBytes& bytes, const juce::String& alone) {
        return Case { write (name, bytes), alone, twelveHits };
    };

    const std::vector<Case> cases {
        refused ("fmt128.wav", [] { auto s = hitsWav(); s.bitsPerSample = 128; s.sampleRate = 0xFFFFFFFFu; s.byteRate = 0x80000000u; s.blockAlign = 16; return makeWav (s); }()),
        read ("labels.wav", [&] { auto s = hitsWav(); s.chunksBeforeData = riffChunk ("LIST", labels); return makeWav (s); }(), twelveHits),
        read ("wide.wav", makeWav (wide), "No detectable audio in lead stem"),
        read ("rf64-40.wav", [] { auto s = hitsWav(); s.rf64 = true; s.ds64DataBytes = 1ull << 40; return makeWav (s); }(), twelveHits),
        read ("rf64-62.wav", [] { auto s = hitsWav(); s.rf64 = true; s.ds64DataBytes = 1ull << 62; return makeWav (s); }(), twelveHits),
        { file ("fifo.wav"), cannotRead (file ("fifo.wav")), cannotRead (file ("fifo.wav")) },
        read ("claims-2GiB.wav", [] { auto s = hitsWav(); s.claimedDataBytes = 0x80000000u; return makeWav (s); }(), twelveHits),
        read ("claims-4GiB.wav", [] { auto s = hitsWav(); s.claimedDataBytes = 0xFFFFFFFFu; return makeWav (s); }(), twelveHits),
        read ("nan-inf.wav", makeWav (nonFinite), twelveHits),
        read ("cut.flac", half, "Detected "),
        read ("flipped.flac", flipped, "Detected "),
        read ("bad-frame.flac", badFrame, "Detected "),
        // Random MPEG frames decode to noise of their own rate.
        { write ("random.mp3", randomMpegFrames (200, 3)), "Detected ", "All stems must use the same sample rate" },
        refused ("no-ssnd.aiff", makeAiff (noSound)),
        refused ("7bit.wav", [] { auto s = hitsWav(); s.bitsPerSample = 7; s.blockAlign = 1; return makeWav (s); }()),
        refused ("13bit.aiff", makeAiff (thirteen)),
        refused ("1hz.wav", [] { auto s = hitsWav(); s.sampleRate = 1; return makeWav (s); }()),
        refused ("max-rate.wav", [] { auto s = hitsWav(); s.sampleRate = 2147483647u; return makeWav (s); }()),
        // The clean refusals.
        refused ("no-channels.wav", [] { auto s = hitsWav(); s.channels = 0; return makeWav (s); }()),
        refused ("zero-rate.wav", [] { auto s = hitsWav(); s.sampleRate = 0; return makeWav (s); }()),
        refused ("nan-rate.aiff", makeAiff (nanRate)),
        refused ("truncated.wav", makeWav (hitsWav()).substr (0, 30)),
        refused ("text.wav", "RIFF? no, just text"),
        { file ("missing.wav"), cannotRead (file ("missing.wav")), cannotRead (file ("missing.wav")) },
        { file ("folder.wav"), cannotRead (file ("folder.wav")), cannotRead (file ("folder.wav")) },
        // Legal files the framework's readers refused: the content decides.
        read ("data-first.wav", [] { auto s = hitsWav(); s.dataBeforeFormat = true; return makeWav (s); }(), twelveHits),
        read ("double.wav", makeWav (hitsWav (64, true)), twelveHits),
        { flacNamedWav, twelveHits, twelveHits },
        { mp3HitsFixture(), twelveHits, twelveHits },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stem.getFileName().toStdString());
        Processor::OfflineImportAnalysis analysis;
        const auto alone = analyse ({ c.stem }, &analysis);
        EXPECT_TRUE (alone.startsWith (c.alone)) << alone;
        if (alone.startsWith ("Detected") && analysis.sampleRate == rate)
        {
            // The length is what the file holds, never a header's claim.
            EXPECT_LE (analysis.leadLengthSamples, stemFrames);
            for (const auto& hit : analysis.hits)
                EXPECT_LT (hit.sourceSample, analysis.leadLengthSamples);
        }
        const auto beside = analyse ({ lead, c.stem });
        EXPECT_TRUE (beside.startsWith (c.beside)) << beside;
        EXPECT_TRUE (processor.samples.empty());
    }
}

// Catches a damaged FLAC read as audio in one pass and silence in the next ("No hits detected" for
// a file whose first half holds hits), or imported silent as a second stem.
TEST_F (OutsideStemFiles, DamagedFlacIsReadUpToItsDamageInEveryPass)
{
    const auto lead = goodLead();
    const auto intactFile = file ("room.flac");
    ASSERT_TRUE (writeAudioFile (intactFile, makeTwelveHits (1, rate), rate, 16));
    Processor::OfflineImportAnalysis intact;
    ASSERT_TRUE (analyse ({ intactFile }, &intact).startsWith (twelveHits));

    const auto bytes = readAudioBytes (intactFile);
    const auto cut = write ("cut.flac", bytes.substr (0, bytes.size() / 2));
    Processor::OfflineImportAnalysis damaged;
    const auto message = analyse ({ cut }, &damaged);
    ASSERT_TRUE (message.startsWith ("Detected ")) << message;
    ASSERT_GE (damaged.hits.size(), 3u);
    ASSERT_LT (damaged.hits.size(), 12u);
    for (size_t k = 0; k < damaged.hits.size(); ++k)
        EXPECT_EQ (damaged.hits[k].sourceSample, intact.hits[k].sourceSample) << k;

    // As a second stem, its first hits are built with its audio, the later ones with its silence.
    juce::String built;
    ASSERT_TRUE (processor.processAudioStems ({ lead, cut }, 0, built, nullptr, nullptr, nullptr)) << built;
    ASSERT_EQ (processor.samples.size(), 12u);
    int audible = 0;
    for (const auto& sample : processor.samples)
        audible += sample.raw.getMagnitude (1, 0, sample.raw.getNumSamples()) > 0.01f ? 1 : 0;
    EXPECT_EQ (audible, (int) damaged.hits.size());
}

// Catches a read failure in the middle of a build (here the second stem is cut short while the
// samples are built) that is imported as silence, or that replaces the library.
TEST_F (OutsideStemFiles, StemThatFailsDuringABuildIsRefusedAndTheLibraryKept)
{
    const auto lead = goodLead();
    const auto room = file ("room.wav");
    ASSERT_TRUE (writeAudioFile (room, makeTwelveHits (1, rate), rate, 24));
    juce::String message;
    ASSERT_TRUE (processor.processAudioStems ({ lead }, 0, message, nullptr, nullptr, nullptr)) << message;
    const auto before = processor.samples.size();
    const auto firstPeak = processor.samples.front().peak;

    bool cut = false;
    const bool ok = processor.processAudioStems ({ lead, room }, 0, message, [&] (float, const juce::String& phase) {
        if (! cut && phase == "BUILDING SAMPLES 1/12")
        {
            cut = true;
            EXPECT_EQ (::truncate (room.getFullPathName().toRawUTF8(), 2000), 0);
        }
    }, nullptr, nullptr);
    EXPECT_TRUE (cut);
    EXPECT_FALSE (ok);
    EXPECT_EQ (message, "Cannot read room.wav");
    EXPECT_EQ (processor.samples.size(), before);
    EXPECT_EQ (processor.samples.front().peak, firstPeak);
}
