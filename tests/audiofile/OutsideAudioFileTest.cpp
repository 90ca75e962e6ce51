// The guarded opening of outside audio files: what it refuses and why, how it bounds what headers
// claim, that valid files read exactly as the framework's readers read them, and that compressed
// streams read the same in every pass however they are damaged.

#include "audiofile/OutsideAudioFile.h"
#include "support/AudioFiles.h"
#include "support/CraftedAudioFiles.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace zorvi::testing;
using zorvi::audio::AudioFileProblem;
using zorvi::audio::openOutsideAudioFile;
using zorvi::audio::StreamCheck;

namespace
{
constexpr double rate = 16000.0;

struct Folder
{
    zorvi::test::ScopedTemporaryFolder temporary;
    juce::File operator/ (const juce::String& name) const { return temporary.get().getChildFile (name); }
    juce::File write (const juce::String& name, const AudioBytes& bytes) const
    {
        const auto file = *this / name;
        writeAudioBytes (file, bytes);
        return file;
    }
};

/** Every frame of every channel, read through the reader's float interface. */
juce::AudioBuffer<float> readAll (juce::AudioFormatReader& reader)
{
    juce::AudioBuffer<float> audio ((int) reader.numChannels, (int) reader.lengthInSamples);
    EXPECT_TRUE (reader.read (audio.getArrayOfWritePointers(), audio.getNumChannels(), 0, audio.getNumSamples()));
    return audio;
}

bool sameBits (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int frames = -1)
{
    if (a.getNumChannels() != b.getNumChannels())
        return false;
    if (frames < 0)
    {
        if (a.getNumSamples() != b.getNumSamples())
            return false;
        frames = a.getNumSamples();
    }
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) frames) != 0)
            return false;
    return true;
}

AudioBytes hits16 (int channels = 1) { return interleavedSamples (makeTwelveHits (channels, rate, 1000.0), 16, true); }

AudioBytes aiffRate (std::uint32_t exponentAndSign, std::uint64_t mantissa)
{
    AudioBytes raw;
    appendBe16 (raw, exponentAndSign);
    appendBe32 (raw, (std::uint32_t) (mantissa >> 32));
    appendBe32 (raw, (std::uint32_t) mantissa);
    return raw;
}
} // namespace

// Catches a file that reaches a decoder although its header is unusable, hostile or not audio at
// all, and a pipe or device that blocks the opening or reads forever.
TEST (OutsideAudioFile, UnusableFilesAreRefusedWithTheirReason)
{
    Folder folder;
    const auto samples = hits16();
    auto wav = [&] (std::function<void (WavSpec&)> change) {
        WavSpec shape;
        shape.samples = samples;
        change (shape);
        return makeWav (shape);
    };
    auto aiff = [&] (std::function<void (AiffSpec&)> change) {
        AiffSpec shape;
        shape.samples = interleavedSamples (makeTwelveHits (1, rate, 1000.0), 16, false);
        shape.frames = (std::uint32_t) shape.samples.size() / 2;
        change (shape);
        return makeAiff (shape);
    };

    struct Case { const char* label; AudioBytes bytes; AudioFileProblem problem; };
    const std::vector<Case> cases {
        { "128-bit samples, rate 0xFFFFFFFF, byte rate 0x80000000",
          wav ([] (WavSpec& s) { s.bitsPerSample = 128; s.sampleRate = 0xFFFFFFFFu; s.byteRate = 0x80000000u; s.blockAlign = 16; }),
          AudioFileProblem::unusableHeader },
        { "7-bit WAV", wav ([] (WavSpec& s) { s.bitsPerSample = 7; s.blockAlign = 1; }), AudioFileProblem::unusableHeader },
        { "13-bit WAV", wav ([] (WavSpec& s) { s.bitsPerSample = 13; s.blockAlign = 2; }), AudioFileProblem::unusableHeader },
        { "7-bit AIFF", aiff ([] (AiffSpec& s) { s.bitsPerSample = 7; }), AudioFileProblem::unusableHeader },
        { "13-bit AIFF", aiff ([] (AiffSpec& s) { s.bitsPerSample = 13; }), AudioFileProblem::unusableHeader },
        { "WAV at 1 Hz", wav ([] (WavSpec& s) { s.sampleRate = 1; }), AudioFileProblem::unusableHeader },
        { "WAV at 2,147,483,647 Hz", wav ([] (WavSpec& s) { s.sampleRate = 2147483647u; }), AudioFileProblem::unusableHeader },
        { "WAV at 0 Hz", wav ([] (WavSpec& s) { s.sampleRate = 0; }), AudioFileProblem::unusableHeader },
        { "WAV of no channels", wav ([] (WavSpec& s) { s.channels = 0; }), AudioFileProblem::unusableHeader },
        { "WAV of 16-bit float", wav ([] (WavSpec& s) { s.formatTag = 3; }), AudioFileProblem::unusableHeader },
        { "WAV holding MPEG audio", wav ([] (WavSpec& s) { s.formatTag = 0x55; }), AudioFileProblem::unusableHeader },
        { "AIFF at NaN Hz", aiff ([] (AiffSpec& s) { s.rawRate = aiffRate (0x7FFF, 0xC000000000000000ull); }), AudioFileProblem::unusableHeader },
        { "AIFF at infinite Hz", aiff ([] (AiffSpec& s) { s.rawRate = aiffRate (0x7FFF, 0x8000000000000000ull); }), AudioFileProblem::unusableHeader },
        { "AIFF at 0 Hz", aiff ([] (AiffSpec& s) { s.rawRate = aiffRate (0, 0); }), AudioFileProblem::unusableHeader },
        { "AIFF at a negative rate", aiff ([] (AiffSpec& s) { s.rawRate = aiffRate (0x800E, 0xFA00000000000000ull); }), AudioFileProblem::unusableHeader },
        { "AIFF with COMM but no SSND", aiff ([] (AiffSpec& s) { s.withSound = false; }), AudioFileProblem::unusableHeader },
        { "AIFC of mu-law", aiff ([] (AiffSpec& s) { s.aifc = true; s.compression = "ulaw"; }), AudioFileProblem::unusableHeader },
        { "WAV header cut after 20 bytes", wav ([] (WavSpec&) {}).substr (0, 20), AudioFileProblem::unusableHeader },
        { "RF64 without ds64", [&] { auto b = wav ([] (WavSpec&) {}); b.replace (0, 4, "RF64"); return b; }(), AudioFileProblem::unusableHeader },
        { "text named .wav", "not audio at all, just words", AudioFileProblem::unknownFormat },
        { "MPEG-4 audio", AudioBytes ("\0\0\0\x20" "ftypM4A \0\0\0\0", 16), AudioFileProblem::unknownFormat },
        { "empty file", "", AudioFileProblem::unknownFormat },
    };

    for (const auto& c : cases)
    {
        const auto file = folder.write ("case.wav", c.bytes);
        const auto opened = openOutsideAudioFile (file, StreamCheck::wholeStream);
        EXPECT_EQ (opened.reader, nullptr) << c.label;
        EXPECT_EQ ((int) opened.problem, (int) c.problem) << c.label;
    }

    const auto fifo = folder / "kick.wav";
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    struct Special { const char* label; juce::File file; AudioFileProblem problem; };
    const Special specials[] {
        { "missing file", folder / "missing.wav", AudioFileProblem::cannotOpen },
        { "folder", folder.temporary.get(), AudioFileProblem::notARegularFile },
        { "pipe without a writer", fifo, AudioFileProblem::notARegularFile },
        { "endless device", juce::File ("/dev/zero"), AudioFileProblem::notARegularFile },
        { "empty path", juce::File(), AudioFileProblem::cannotOpen },
    };
    for (const auto& s : specials)
    {
        const auto opened = openOutsideAudioFile (s.file, StreamCheck::asRead);
        EXPECT_EQ (opened.reader, nullptr) << s.label;
        EXPECT_EQ ((int) opened.problem, (int) s.problem) << s.label;
    }
}

// Catches a header's claim taken as the length (hours of silence, reads past the end, a length
// that never ends) instead of what the file holds.
TEST (OutsideAudioFile, ClaimsBeyondTheFileAreClampedToWhatItHolds)
{
    Folder folder;
    const auto audio = makeTwelveHits (2, rate, 1000.0);
    const auto samples = interleavedSamples (audio, 24, true);
    const int frames = audio.getNumSamples();

    auto wav = [&] (std::function<void (WavSpec&)> change) {
        WavSpec shape;
        shape.channels = 2;
        shape.bitsPerSample = 24;
        shape.samples = samples;
        change (shape);
        return makeWav (shape);
    };
    AiffSpec longAiff;
    longAiff.channels = 2;
    longAiff.bitsPerSample = 24;
    longAiff.samples = interleavedSamples (audio, 24, false);
    longAiff.frames = 0x7FFFFFFF;

    struct Case { const char* label; AudioBytes bytes; int frames; bool clamped; };
    const std::vector<Case> cases {
        { "data size 2 GiB", wav ([] (WavSpec& s) { s.claimedDataBytes = 0x80000000u; }), frames, true },
        { "data size 4 GiB", wav ([] (WavSpec& s) { s.claimedDataBytes = 0xFFFFFFFFu; }), frames, true },
        { "RF64 data size 2^40", wav ([] (WavSpec& s) { s.rf64 = true; s.ds64DataBytes = 1ull << 40; }), frames, true },
        { "RF64 data size 2^62", wav ([] (WavSpec& s) { s.rf64 = true; s.ds64DataBytes = 1ull << 62; }), frames, true },
        { "RF64 of the true size", wav ([&] (WavSpec& s) { s.rf64 = true; s.ds64DataBytes = samples.size(); }), frames, false },
        { "recording cut short mid-frame", wav ([] (WavSpec&) {}).substr (0, 44 + 6 * 1000 + 4), 1000, true },
        { "AIFF claiming 2^31 frames", makeAiff (longAiff), frames, true },
        { "odd data size padded", wav ([] (WavSpec& s) { s.samples += "\x01"; }), frames, false },
    };

    for (const auto& c : cases)
    {
        const auto file = folder.write ("case.wav", c.bytes);
        const auto opened = openOutsideAudioFile (file, StreamCheck::wholeStream);
        ASSERT_NE (opened.reader, nullptr) << c.label;
        EXPECT_EQ (opened.reader->lengthInSamples, c.frames) << c.label;
        EXPECT_EQ (opened.reader->wasClampedToFile(), c.clamped) << c.label;
        const auto read = readAll (*opened.reader);
        EXPECT_FALSE (opened.reader->hasFailed()) << c.label;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < c.frames; i += 97)
                ASSERT_NEAR (read.getSample (ch, i), audio.getSample (ch, i), 1.0e-6f) << c.label << " frame " << i;
    }
}

// Catches metadata parsed at all (a LIST of label chunks each claiming 4 GiB cost gigabytes), a
// data chunk before "fmt " refused, and a walk with no bound on its chunk count.
TEST (OutsideAudioFile, MetadataChunksAreSkippedUnread)
{
    Folder folder;
    const auto audio = makeTwelveHits (1, rate, 1000.0);

    AudioBytes labels = "adtl";
    while (labels.size() < 1 << 20)
        labels += AudioBytes ("labl\xFF\xFF\xFF\xFF\x01\0\0\0", 12);
    WavSpec withLabels;
    withLabels.samples = interleavedSamples (audio, 16, true);
    withLabels.chunksBeforeData = riffChunk ("LIST", labels) + riffChunk ("bext", AudioBytes (602, 'b')) + riffChunk ("smpl", AudioBytes (3, 's'));

    WavSpec dataFirst = withLabels;
    dataFirst.dataBeforeFormat = true;

    WavSpec tooManyChunks;
    tooManyChunks.samples = withLabels.samples;
    for (int i = 0; i < 1100; ++i)
        tooManyChunks.chunksBeforeData += riffChunk ("JUNK", "");

    const auto labelled = openOutsideAudioFile (folder.write ("labels.wav", makeWav (withLabels)), StreamCheck::wholeStream);
    ASSERT_NE (labelled.reader, nullptr);
    EXPECT_EQ (labelled.reader->lengthInSamples, audio.getNumSamples());

    const auto reordered = openOutsideAudioFile (folder.write ("data-first.wav", makeWav (dataFirst)), StreamCheck::wholeStream);
    ASSERT_NE (reordered.reader, nullptr);
    EXPECT_TRUE (sameBits (readAll (*labelled.reader), readAll (*reordered.reader)));

    EXPECT_EQ (openOutsideAudioFile (folder.write ("junk.wav", makeWav (tooManyChunks)), StreamCheck::wholeStream).reader, nullptr);
}

// Catches any change in what a valid file reads as: every format and width the framework reads
// must come out with the same bits, rate, length and sample format as through its own reader.
TEST (OutsideAudioFile, ValidFilesReadBitForBitAsTheFrameworkReadsThem)
{
    Folder folder;
    const auto audio = makeTwelveHits (2, 44100.0, 700.0);
    struct Case { const char* name; int bits; };
    const Case written[] { { "8.wav", 8 }, { "16.wav", 16 }, { "24.wav", 24 }, { "32.wav", 32 }, { "8.aiff", 8 }, { "16.aiff", 16 },
                           { "24.aiff", 24 }, { "16.flac", 16 }, { "24.flac", 24 }, { "16.ogg", 16 } };
    std::vector<juce::File> files;
    for (const auto& c : written)
    {
        files.push_back (folder / c.name);
        ASSERT_TRUE (writeAudioFile (files.back(), audio, 44100.0, c.bits)) << c.name;
    }
    // Layouts the framework's writers do not make but its readers read (AIFF of 32-bit integers,
    // little-endian and float AIFC, WAV of 32-bit floats).
    AiffSpec sowt { 2, (std::uint32_t) audio.getNumSamples(), 16, 44100.0, {}, true, "sowt", interleavedSamples (audio, 16, true) };
    AiffSpec fl32 { 2, (std::uint32_t) audio.getNumSamples(), 32, 44100.0, {}, true, "fl32", interleavedSamples (audio, 32, false, true) };
    WavSpec floatWav;
    floatWav.formatTag = 3;
    floatWav.channels = 2;
    floatWav.sampleRate = 44100;
    floatWav.bitsPerSample = 32;
    floatWav.samples = interleavedSamples (audio, 32, true, true);
    WavSpec extensible = floatWav;
    extensible.formatTag = 0xFFFE;
    extensible.subFormat = 3;
    WavSpec extensiblePcm;
    extensiblePcm.formatTag = 0xFFFE;
    extensiblePcm.channels = 2;
    extensiblePcm.sampleRate = 44100;
    extensiblePcm.bitsPerSample = 24;
    extensiblePcm.samples = interleavedSamples (audio, 24, true);
    WavSpec ambisonicPcm = extensiblePcm;
    ambisonicPcm.ambisonicSubFormat = true;
    AiffSpec int32 { 2, (std::uint32_t) audio.getNumSamples(), 32, 44100.0, {}, false, "NONE", interleavedSamples (audio, 32, false) };
    files.push_back (folder.write ("32.aiff", makeAiff (int32)));
    files.push_back (folder.write ("sowt.aiff", makeAiff (sowt)));
    files.push_back (folder.write ("fl32.aiff", makeAiff (fl32)));
    files.push_back (folder.write ("float.wav", makeWav (floatWav)));
    files.push_back (folder.write ("extensible-float.wav", makeWav (extensible)));
    files.push_back (folder.write ("extensible-24.wav", makeWav (extensiblePcm)));
    files.push_back (folder.write ("ambisonic-24.wav", makeWav (ambisonicPcm)));

    for (const auto& file : files)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> framework (formats.createReaderFor (file));
        ASSERT_NE (framework, nullptr) << file.getFileName();
        const auto opened = openOutsideAudioFile (file, StreamCheck::wholeStream);
        ASSERT_NE (opened.reader, nullptr) << file.getFileName();
        auto& ours = *opened.reader;
        EXPECT_EQ (ours.sampleRate, framework->sampleRate) << file.getFileName();
        EXPECT_EQ (ours.numChannels, framework->numChannels) << file.getFileName();
        EXPECT_EQ (ours.lengthInSamples, framework->lengthInSamples) << file.getFileName();
        EXPECT_EQ (ours.bitsPerSample, framework->bitsPerSample) << file.getFileName();
        EXPECT_EQ (ours.usesFloatingPointData, framework->usesFloatingPointData) << file.getFileName();
        EXPECT_TRUE (sameBits (readAll (ours), readAll (*framework))) << file.getFileName();

        // The two-channel buffer read the preview uses, from the middle.
        juce::AudioBuffer<float> a (2, 5000), b (2, 5000);
        ASSERT_TRUE (ours.read (&a, 0, 5000, 12345, true, true));
        ASSERT_TRUE (framework->read (&b, 0, 5000, 12345, true, true));
        EXPECT_TRUE (sameBits (a, b)) << file.getFileName();
    }
}

// Catches legal files of a supported format refused because the framework's reader refuses them:
// the content decides the format, not the extension.
TEST (OutsideAudioFile, LegalFilesTheFrameworkRefusedAreRead)
{
    Folder folder;
    const auto audio = makeTwelveHits (2, rate, 600.0);
    WavSpec doubles;
    doubles.formatTag = 3;
    doubles.channels = 2;
    doubles.bitsPerSample = 64;
    doubles.samples = interleavedSamples (audio, 64, true, true);
    WavSpec dataFirst;
    dataFirst.channels = 2;
    dataFirst.bitsPerSample = 32;
    dataFirst.formatTag = 3;
    dataFirst.samples = interleavedSamples (audio, 32, true, true);
    dataFirst.dataBeforeFormat = true;
    AiffSpec fl64 { 2, (std::uint32_t) audio.getNumSamples(), 64, rate, {}, true, "fl64", interleavedSamples (audio, 64, false, true) };
    WavSpec ambisonic;
    ambisonic.formatTag = 0xFFFE;
    ambisonic.subFormat = 3;
    ambisonic.ambisonicSubFormat = true;
    ambisonic.channels = 2;
    ambisonic.bitsPerSample = 32;
    ambisonic.samples = interleavedSamples (audio, 32, true, true);

    const auto flacNamedWav = folder / "flac.wav";
    {
        const auto flac = folder / "real.flac";
        ASSERT_TRUE (writeAudioFile (flac, audio, rate, 24));
        ASSERT_TRUE (flac.moveFileTo (flacNamedWav));
    }
    const auto wavNamedMp3 = folder.write ("wave.mp3", makeWav (dataFirst));

    struct Case { const char* label; juce::File file; float tolerance; };
    const Case cases[] {
        { "64-bit float WAV", folder.write ("64.wav", makeWav (doubles)), 0.0f },
        { "data chunk before fmt", folder.write ("first.wav", makeWav (dataFirst)), 0.0f },
        { "AIFC of 64-bit floats", folder.write ("64.aifc", makeAiff (fl64)), 0.0f },
        { "FLAC named .wav", flacNamedWav, 1.0e-6f },
        { "WAV named .mp3", wavNamedMp3, 0.0f },
    };
    for (const auto& c : cases)
    {
        const auto opened = openOutsideAudioFile (c.file, StreamCheck::wholeStream);
        ASSERT_NE (opened.reader, nullptr) << c.label;
        ASSERT_EQ (opened.reader->lengthInSamples, audio.getNumSamples()) << c.label;
        EXPECT_EQ (opened.reader->sampleRate, rate) << c.label;
        const auto read = readAll (*opened.reader);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                ASSERT_NEAR (read.getSample (ch, i), audio.getSample (ch, i), c.tolerance) << c.label << " frame " << i;
    }
    // The extensible sub-format in the ambisonic namespace is PCM only.
    EXPECT_EQ (openOutsideAudioFile (folder.write ("ambi.wav", makeWav (ambisonic)), StreamCheck::wholeStream).reader, nullptr);
}

// Catches NaN or infinity reaching the library (one +Inf in the lead stopped hit detection), and a
// 64-bit value no float can hold becoming infinity.
TEST (OutsideAudioFile, NonFiniteSamplesReadAsSilence)
{
    Folder folder;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    juce::AudioBuffer<float> audio (1, 8);
    const float values[] { 0.5f, nan, -0.25f, inf, -inf, -0.0f, 2.0f, -nan };
    for (int i = 0; i < 8; ++i)
        audio.setSample (0, i, values[i]);
    const float expected[] { 0.5f, 0.0f, -0.25f, 0.0f, 0.0f, -0.0f, 2.0f, 0.0f };

    WavSpec float32;
    float32.formatTag = 3;
    float32.bitsPerSample = 32;
    float32.samples = interleavedSamples (audio, 32, true, true);
    WavSpec float64 = float32;
    float64.bitsPerSample = 64;
    float64.samples = interleavedSamples (audio, 64, true, true);
    // A double far beyond the float range.
    const double huge = 1.0e300;
    std::memcpy (float64.samples.data() + 6 * 8, &huge, 8);
    AiffSpec aifc { 1, 8, 32, rate, {}, true, "fl32", interleavedSamples (audio, 32, false, true) };

    for (const auto& file : { folder.write ("32.wav", makeWav (float32)), folder.write ("64.wav", makeWav (float64)),
                              folder.write ("32.aifc", makeAiff (aifc)) })
    {
        const auto opened = openOutsideAudioFile (file, StreamCheck::wholeStream);
        ASSERT_NE (opened.reader, nullptr) << file.getFileName();
        const auto read = readAll (*opened.reader);
        for (int i = 0; i < 8; ++i)
        {
            const float want = file.getFileName() == "64.wav" && i == 6 ? 0.0f : expected[i];
            EXPECT_EQ (std::signbit (read.getSample (0, i)), std::signbit (want)) << file.getFileName() << " " << i;
            EXPECT_EQ (read.getSample (0, i), want) << file.getFileName() << " " << i;
        }
    }
}

namespace
{
/** Reads the whole stream once in order and then in shuffled slices; both must agree, exactly
    unless a tolerance is given. */
void expectEveryPassReadsTheSame (juce::AudioFormatReader& reader, const char* label, float tolerance = 0.0f)
{
    const auto whole = readAll (reader);
    std::mt19937 random (5);
    std::vector<int> starts;
    for (int start = 0; start < whole.getNumSamples(); start += 1789)
        starts.push_back (start);
    std::shuffle (starts.begin(), starts.end(), random);
    for (const int start : starts)
    {
        const int frames = juce::jmin (3001, whole.getNumSamples() - start);
        juce::AudioBuffer<float> slice (whole.getNumChannels(), frames);
        ASSERT_TRUE (reader.read (slice.getArrayOfWritePointers(), slice.getNumChannels(), start, frames)) << label;
        for (int c = 0; c < whole.getNumChannels(); ++c)
        for (int c = 0; c < whole.getNumChannels(); ++c)
        {
            if (tolerance == 0.0f)
            {
                ASSERT_EQ (std::memcmp (slice.getReadPointer (c), whole.getReadPointer (c, start), sizeof (float) * (size_t) frames), 0)
                    << label << " slice at " << start;
                continue;
            }
            for (int i = 0; i < frames; ++i)
                ASSERT_NEAR (slice.getSample (c, i), whole.getSample (c, start + i), tolerance) << label << " frame " << start + i;
        }
    }
}
} // namespace

// Catches a damaged FLAC read as audio once and as silence the next time (every seek failing after
// the first error), or audio after a skipped frame shifted in time.
TEST (OutsideAudioFile, DamagedFlacEndsAtItsFirstBadFrameInEveryPass)
{
    Folder folder;
    const auto audio = makeTwelveHits (1, rate, 5200.0);
    const auto intact = folder / "intact.flac";
    ASSERT_TRUE (writeAudioFile (intact, audio, rate, 16));
    const auto original = readWithFramework (intact);
    const auto bytes = readAudioBytes (intact);
    const auto half = bytes.size() / 2;

    auto flipped = bytes;
    for (auto i = half; i < flipped.size(); i += 301)
        flipped[i] = (char) (flipped[i] ^ 0x10);
    auto badFrame = bytes;
    for (auto i = half; i < half + 40; ++i)
        badFrame[i] = (char) 0xA5;

    struct Case { const char* label; AudioBytes bytes; };
    const Case cases[] { { "cut in half", bytes.substr (0, half) }, { "bit-flipped second half", flipped }, { "one bad frame", badFrame } };
    for (const auto& c : cases)
    {
        const auto file = folder.write ("damaged.flac", c.bytes);
        const auto opened = openOutsideAudioFile (file, StreamCheck::wholeStream);
        ASSERT_NE (opened.reader, nullptr) << c.label;
        auto& reader = *opened.reader;
        const auto length = (int) reader.lengthInSamples;
        EXPECT_GT (length, audio.getNumSamples() / 4) << c.label;
        EXPECT_LT (length, audio.getNumSamples() * 3 / 4) << c.label;

        // What decodes is the file's own audio, in place.
        const auto read = readAll (reader);
        EXPECT_EQ (std::memcmp (read.getReadPointer (0), original.getReadPointer (0), sizeof (float) * (size_t) length), 0) << c.label;
        expectEveryPassReadsTheSame (reader, c.label);
        EXPECT_FALSE (reader.hasFailed()) << c.label;

        // Opened for one read, a slice beyond the damage is silence; one before it is the audio.
        const auto once = openOutsideAudioFile (file, StreamCheck::asRead);
        ASSERT_NE (once.reader, nullptr);
        juce::AudioBuffer<float> after (1, 500), before (1, 500);
        ASSERT_TRUE (once.reader->read (after.getArrayOfWritePointers(), 1, length + 100, 500));
        EXPECT_EQ (after.getMagnitude (0, 500), 0.0f) << c.label;
        ASSERT_TRUE (once.reader->read (before.getArrayOfWritePointers(), 1, length / 2, 500));
        EXPECT_EQ (std::memcmp (before.getReadPointer (0), original.getReadPointer (0, length / 2), sizeof (float) * 500), 0) << c.label;
    }
}

// Catches compressed readers whose seeks land elsewhere than decoding in order does.
TEST (OutsideAudioFile, CompressedStreamsReadTheSameInEveryPass)
{
    Folder folder;
    const auto audio = makeTwelveHits (2, rate, 5200.0);
    const auto flac = folder / "s.flac";
    const auto ogg = folder / "s.ogg";
    ASSERT_TRUE (writeAudioFile (flac, audio, rate, 24));
    ASSERT_TRUE (writeAudioFile (ogg, audio, rate, 16));
    ASSERT_TRUE (mp3HitsFixture().existsAsFile()) << mp3HitsFixture().getFullPathName();

    // libmpg123's filter banks after a seek are not bit-identical to decoding in order: MPEG audio
    // agrees to within float rounding.
    const std::pair<juce::File, float> files[] { { flac, 0.0f }, { ogg, 0.0f }, { mp3HitsFixture(), 1.0e-6f } };
    for (const auto& [file, tolerance] : files)
    {
        const auto opened = openOutsideAudioFile (file, StreamCheck::wholeStream);
        ASSERT_NE (opened.reader, nullptr) << file.getFileName();
        EXPECT_TRUE (opened.reader->isLengthConfirmed());
        expectEveryPassReadsTheSame (*opened.reader, file.getFileName().toRawUTF8(), tolerance);
    }

    // The MP3 is the 5.2 s of hits it was encoded from, without the encoder's delay and padding.
    const auto mp3 = openOutsideAudioFile (mp3HitsFixture(), StreamCheck::asRead);
    ASSERT_NE (mp3.reader, nullptr);
    EXPECT_EQ (mp3.reader->sampleRate, 16000.0);
    EXPECT_EQ (mp3.reader->numChannels, 1u);
    EXPECT_EQ (mp3.reader->lengthInSamples, 83200);
}

// Catches a cut MP3 whose audio moves later than in the whole file it was cut from (the decoder
// dropped the encoder's delay only while the file held as many frames as its Info frame says: a
// cut file's hits landed 1,105 samples late): cut anywhere, with or without a tag before its first
// frame, a cut file reads the whole file's samples at the same times, through seeks too. A stream
// without an Info frame, whole or cut, reads as it decodes.
TEST (OutsideAudioFile, ACutMp3KeepsTheWholeFilesTiming)
{
    Folder folder;
    ASSERT_TRUE (mp3HitsFixture().existsAsFile());
    const auto fixture = readAudioBytes (mp3HitsFixture());
    // An ID3v2.4 tag of 100 bytes of padding before the first frame.
    AudioBytes tag ("ID3\x04\x00\x00\x00\x00\x00\x64", 10);
    tag += AudioBytes (100, '\0');

    struct Stream
    {
        const char* label;
        AudioBytes bytes;
    };
    const Stream streams[] = { { "encoded", fixture }, { "tagged", tag + fixture }, { "without its Info frame", withoutFirstMpegFrame (fixture) } };
    for (const auto& stream : streams)
    {
        SCOPED_TRACE (stream.label);
        const auto wholeFile = folder.write ("whole.mp3", stream.bytes);
        const auto whole = openOutsideAudioFile (wholeFile, StreamCheck::wholeStream);
        ASSERT_NE (whole.reader, nullptr);
        const auto wholeAudio = readAll (*whole.reader);
        const auto frames = mpegFrameSpans (stream.bytes);
        ASSERT_GT (frames.size(), 40u);

        // Cut after a quarter, half and most of the frames, and in the middle of a frame.
        for (const auto cut : { frames[frames.size() / 4].offset, frames[frames.size() / 2].offset, frames[frames.size() * 9 / 10].offset,
                                frames[frames.size() / 3].offset + frames[frames.size() / 3].length / 2 })
        {
            SCOPED_TRACE (cut);
            const auto cutFile = folder.write ("cut.mp3", stream.bytes.substr (0, cut));
            const auto opened = openOutsideAudioFile (cutFile, StreamCheck::wholeStream);
            ASSERT_NE (opened.reader, nullptr);
            const auto cutAudio = readAll (*opened.reader);
            ASSERT_LT (cutAudio.getNumSamples(), wholeAudio.getNumSamples());
            // The frames before the cut decode as in the whole file; the last two before it may
            // lack what the next frame's overlap adds.
            const int compared = cutAudio.getNumSamples() - 2 * 576;
            ASSERT_GT (compared, 8000);
            float largest = 0.0f;
            for (int i = 0; i < compared; ++i)
                largest = juce::jmax (largest, std::abs (cutAudio.getSample (0, i) - wholeAudio.getSample (0, i)));
            EXPECT_LE (largest, 1.0e-6f);
            // Through seeks, as every pass reads it.
            expectEveryPassReadsTheSame (*opened.reader, stream.label, 1.0e-6f);
        }
    }
}

// Catches a cut stem of any other format whose audio moves against the whole file it was cut
// from (a stem beside it, whole, would then be out of time), as a cut MP3's did: WAV, AIFF, FLAC
// and Ogg Vorbis cut inside a frame or page after a quarter and half of their bytes read the whole
// file's samples at the same times, up to the last block before the cut.
TEST (OutsideAudioFile, ACutStemOfEveryFormatKeepsTheWholeFilesTiming)
{
    Folder folder;
    const auto audio = makeTwelveHits (2, rate, 5200.0);
    for (const auto* name : { "s.wav", "s.aiff", "s.flac", "s.ogg" })
    {
        SCOPED_TRACE (name);
        const auto wholeFile = folder / name;
        ASSERT_TRUE (writeAudioFile (wholeFile, audio, rate, juce::String (name).endsWith (".ogg") ? 16 : 24));
        const auto whole = openOutsideAudioFile (wholeFile, StreamCheck::wholeStream);
        ASSERT_NE (whole.reader, nullptr);
        const auto wholeAudio = readAll (*whole.reader);
        const auto bytes = readAudioBytes (wholeFile);
        for (const auto part : { 4, 2 })
        {
            const auto cut = bytes.size() / (size_t) part + 7; // mid-frame, mid-page
            SCOPED_TRACE (cut);
            const auto opened = openOutsideAudioFile (folder.write (juce::String ("cut-") + name, bytes.substr (0, cut)), StreamCheck::wholeStream);
            ASSERT_NE (opened.reader, nullptr);
            const auto cutAudio = readAll (*opened.reader);
            ASSERT_LT (cutAudio.getNumSamples(), wholeAudio.getNumSamples());
            // The last block before the cut (an Ogg page, a FLAC frame) may be left out or lack
            // what follows it.
            const int compared = cutAudio.getNumSamples() - 4096;
            ASSERT_GT (compared, 8000);
            float largest = 0.0f;
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < compared; ++i)
                    largest = juce::jmax (largest, std::abs (cutAudio.getSample (channel, i) - wholeAudio.getSample (channel, i)));
            EXPECT_EQ (largest, 0.0f);
        }
    }
}

// Catches a decoder fed random MPEG frames writing out of bounds (the sanitizer build) or handing
// out values that are not finite.
TEST (OutsideAudioFile, RandomMpegFramesDecodeToFiniteValuesOrAreRefused)
{
    Folder folder;
    for (std::uint32_t seed = 1; seed <= 4; ++seed)
    {
        const auto file = folder.write ("random.mp3", randomMpegFrames (60, seed));
        const auto opened = openOutsideAudioFile (file, StreamCheck::wholeStream);
        if (opened.reader == nullptr)
            continue;
        const auto read = readAll (*opened.reader);
        for (int c = 0; c < read.getNumChannels(); ++c)
            for (int i = 0; i < read.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (read.getSample (c, i))) << seed;
    }
}

// Catches a file cut short after it was opened read as silence instead of failing the reader.
TEST (OutsideAudioFile, FileCutAfterOpeningFailsTheReader)
{
    Folder folder;
    const auto file = folder / "cut.wav";
    ASSERT_TRUE (writeAudioFile (file, makeTwelveHits (1, rate, 1000.0), rate, 16));
    const auto opened = openOutsideAudioFile (file, StreamCheck::wholeStream);
    ASSERT_NE (opened.reader, nullptr);
    ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), 1000), 0);

    juce::AudioBuffer<float> audio (1, 2000);
    EXPECT_FALSE (opened.reader->read (audio.getArrayOfWritePointers(), 1, 10000, 2000));
    EXPECT_TRUE (opened.reader->hasFailed());
    EXPECT_EQ (audio.getMagnitude (0, 2000), 0.0f);
    // Even the part that is still there reads as silence once the reader failed.
    EXPECT_FALSE (opened.reader->read (audio.getArrayOfWritePointers(), 1, 0, 100));
}

// Catches a wide file read a frame at a time forever (2000 channels of 24 bits gave an endless
// loop) or read whole to use its first channels.
TEST (OutsideAudioFile, ManyChannelsReadOnlyWhatIsAsked)
{
    Folder folder;
    juce::AudioBuffer<float> audio (2000, 40);
    for (int c = 0; c < 2000; ++c)
        for (int i = 0; i < 40; ++i)
            audio.setSample (c, i, (float) ((c * 7 + i) % 100) / 128.0f - 0.4f);
    WavSpec shape;
    shape.channels = 2000;
    shape.bitsPerSample = 24;
    shape.samples = interleavedSamples (audio, 24, true);
    const auto opened = openOutsideAudioFile (folder.write ("wide.wav", makeWav (shape)), StreamCheck::wholeStream);
    ASSERT_NE (opened.reader, nullptr);
    ASSERT_EQ (opened.reader->lengthInSamples, 40);
    juce::AudioBuffer<float> firstTwo (2, 40);
    ASSERT_TRUE (opened.reader->read (firstTwo.getArrayOfWritePointers(), 2, 0, 40));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 40; ++i)
            ASSERT_NEAR (firstTwo.getSample (c, i), audio.getSample (c, i), 1.0e-6f);
}

// Catches the bulk path for 32-bit floats in memory's byte order (a whole channel read in one
// call, interleaved channels copied out of blocks) reading other bits than the framework's reader,
// shifting a slice read from the middle, writing a channel the caller left out, or leaving a
// channel the file lacks unwritten; and a reader that does not tell it replaced a non-finite sample.
TEST (OutsideAudioFile, FloatsAsMemoryHoldsThemReadInBulkBitForBit)
{
    Folder folder;
    for (const int channels : { 1, 2, 5 })
    {
        SCOPED_TRACE (channels);
        juce::AudioBuffer<float> audio (channels, 150001); // beyond one 256 KiB block for every count
        juce::Random random (channels);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                audio.setSample (c, i, (random.nextFloat() - 0.5f) * 3.0f);
        audio.setSample (channels - 1, 17, -0.0f);
        WavSpec spec;
        spec.formatTag = 3;
        spec.channels = channels;
        spec.sampleRate = 48000;
        spec.bitsPerSample = 32;
        spec.samples = interleavedSamples (audio, 32, true, true);
        const auto file = folder.write ("float" + juce::String (channels) + ".wav", makeWav (spec));

        const auto opened = openOutsideAudioFile (file, StreamCheck::asRead);
        ASSERT_NE (opened.reader, nullptr);
        auto& reader = *opened.reader;
        EXPECT_TRUE (sameBits (readAll (reader), audio));
        EXPECT_FALSE (reader.hasReplacedNonFinite());

        // A slice from the middle into more channels than the file has, one of them left out.
        const int start = 70001, frames = 50000;
        juce::AudioBuffer<float> slice (channels + 1, frames);
        for (int c = 0; c <= channels; ++c)
            juce::FloatVectorOperations::fill (slice.getWritePointer (c), 9.0f, frames);
        std::vector<float*> pointers (slice.getArrayOfWritePointers(), slice.getArrayOfWritePointers() + channels + 1);
        const int leftOut = channels > 1 ? 1 : -1;
        if (leftOut >= 0)
            pointers[(size_t) leftOut] = nullptr;
        ASSERT_TRUE (reader.readSamples (reinterpret_cast<int* const*> (pointers.data()), channels + 1, 0, start, frames));
        for (int c = 0; c < channels; ++c)
        {
            if (c == leftOut)
                EXPECT_EQ (slice.getSample (c, 0), 9.0f) << "a channel left out is not written";
            else
                EXPECT_EQ (std::memcmp (slice.getReadPointer (c), audio.getReadPointer (c, start), sizeof (float) * (size_t) frames), 0) << c;
        }
        EXPECT_EQ (slice.getMagnitude (channels, 0, frames), 0.0f) << "the channel the file lacks is silence";
    }

    juce::AudioBuffer<float> withNan (2, 4);
    withNan.clear();
    withNan.setSample (1, 2, std::numeric_limits<float>::quiet_NaN());
    WavSpec spec;
    spec.formatTag = 3;
    spec.channels = 2;
    spec.bitsPerSample = 32;
    spec.samples = interleavedSamples (withNan, 32, true, true);
    const auto opened = openOutsideAudioFile (folder.write ("nan.wav", makeWav (spec)), StreamCheck::asRead);
    ASSERT_NE (opened.reader, nullptr);
    const auto read = readAll (*opened.reader);
    EXPECT_EQ (read.getSample (1, 2), 0.0f);
    EXPECT_TRUE (opened.reader->hasReplacedNonFinite());
}
