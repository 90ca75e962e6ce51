// Stems whose audio goes far above full scale (damaged float data, garbage frames an MP3 decoder
// turns into huge values): the reader keeps what decodes up to its limit, and the import tells them
// by name in its analysis (which the review shows) and in the build's summary.

#include "audiofile/OutsideAudioFile.h"
#include "engine/PluginProcessor.h"
#include "import/StemAnalysis.h"
#include "support/AudioFiles.h"
#include "support/CraftedAudioFiles.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using Processor = ZorviQuendalAudioProcessor;
using namespace zorvi::testing;

namespace
{
constexpr double rate = 16000.0;
constexpr float limit = zorvi::stemImport::largestKeptMagnitude;

/** The twelve hits with one sample of `value` late in the stem (after the last hit's tail). */
juce::AudioBuffer<float> hitsWithOneValue (float value)
{
    auto audio = makeTwelveHits (1, rate);
    audio.setSample (0, audio.getNumSamples() - 100, value);
    return audio;
}

AudioBytes floatWav (const juce::AudioBuffer<float>& audio, int bits)
{
    WavSpec shape;
    shape.formatTag = 3;
    shape.bitsPerSample = (std::uint32_t) bits;
    shape.samples = interleavedSamples (audio, bits, true, true);
    return makeWav (shape);
}

AudioBytes floatAiff (const juce::AudioBuffer<float>& audio)
{
    AiffSpec shape;
    shape.aifc = true;
    shape.compression = "fl32";
    shape.bitsPerSample = 32;
    shape.frames = (std::uint32_t) audio.getNumSamples();
    shape.samples = interleavedSamples (audio, 32, false, true);
    return makeAiff (shape);
}

/** A float64 WAV whose one late sample is `value` (beyond what a float holds when asked). */
AudioBytes doubleWavWith (double value)
{
    auto audio = makeTwelveHits (1, rate);
    auto bytes = interleavedSamples (audio, 64, true, true);
    const auto offset = (size_t) (audio.getNumSamples() - 100) * 8;
    std::memcpy (bytes.data() + offset, &value, 8);
    WavSpec shape;
    shape.formatTag = 3;
    shape.bitsPerSample = 64;
    shape.samples = bytes;
    return makeWav (shape);
}
} // namespace

// Catches the reader changing finite values a float file holds (a project keeps what it saved,
// also beyond full scale) or not telling the largest magnitude it read: float WAV of 32 and 64
// bits and float AIFF; and the import's limit on what it builds from them.
TEST (StemsAboveFullScale, ReaderTellsTheLargestMagnitudeItRead)
{
    zorvi::test::ScopedTemporaryFolder folder;
    struct Case
    {
        const char* name;
        AudioBytes bytes;
        float value; ///< the late sample as written (and read)
    };
    const Case cases[] = {
        { "hot.wav", floatWav (hitsWithOneValue (1.41f), 32), 1.41f },
        { "garbage.wav", floatWav (hitsWithOneValue (890247.0f), 32), 890247.0f },
        { "negative.wav", floatWav (hitsWithOneValue (-2.6e38f), 32), -2.6e38f },
        { "double.wav", doubleWavWith (2.6e38), 2.6e38f },
        { "garbage.aiff", floatAiff (hitsWithOneValue (-890247.0f)), -890247.0f },
        { "huge.aiff", floatAiff (hitsWithOneValue (2.6e38f)), 2.6e38f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.get().getChildFile (c.name);
        writeAudioBytes (file, c.bytes);
        auto opened = zorvi::audio::openOutsideAudioFile (file, zorvi::audio::StreamCheck::wholeStream);
        ASSERT_NE (opened.reader, nullptr);
        auto& reader = *opened.reader;
        juce::AudioBuffer<float> audio (1, (int) reader.lengthInSamples);
        ASSERT_TRUE (reader.read (&audio, 0, audio.getNumSamples(), 0, true, false));
        const int late = audio.getNumSamples() - 100;
        EXPECT_EQ (audio.getSample (0, late), c.value);
        EXPECT_EQ (reader.getLargestMagnitudeRead(), std::abs (c.value));

        // What the import builds from it is limited, and sums to a finite number.
        zorvi::stemImport::limitToKeptMagnitude (audio.getArrayOfWritePointers(), 1, audio.getNumSamples());
        EXPECT_EQ (audio.getSample (0, late), std::abs (c.value) > limit ? std::copysign (limit, c.value) : c.value);
        EXPECT_EQ (audio.getSample (0, 10), zorvi::testing::makeTwelveHits (1, rate).getSample (0, 10));
        double sumOfSquares = 0.0;
        for (int i = 0; i < audio.getNumSamples(); ++i)
            sumOfSquares += (double) audio.getSample (0, i) * audio.getSample (0, i);
        EXPECT_TRUE (std::isfinite (sumOfSquares));
        EXPECT_TRUE (std::isfinite (audio.getRMSLevel (0, 0, audio.getNumSamples())));
    }
}

// Catches a stem far above full scale imported without a word, a word for a stem that is merely
// hot (+3 dB) or integer, the wrong stem named, or a word lost between the analysis (what the review
// shows) and the build's summary, reviewed or direct; the stem alone and beside a clean lead.
TEST (StemsAboveFullScale, AreNamedInTheAnalysisAndTheBuild)
{
    zorvi::test::ScopedTemporaryFolder folder;
    Processor processor;
    processor.resetToDefaultPresetState();
    const auto lead = folder.get().getChildFile ("kick.wav");
    ASSERT_TRUE (writeAudioFile (lead, makeTwelveHits (1, rate), rate, 24));

    struct Case
    {
        const char* name;
        AudioBytes bytes;
        juce::String notice; ///< empty: no word
    };
    const Case cases[] = {
        { "room.wav", floatWav (hitsWithOneValue (890247.0f), 32), "room.wav peaks 119.0 dB over full scale" },
        { "room64.wav", doubleWavWith (2.6e38), "room64.wav peaks beyond 120.4 dB over full scale, read as that limit" },
        { "room.aiff", floatAiff (hitsWithOneValue (-890247.0f)), "room.aiff peaks 119.0 dB over full scale" },
        { "overs.wav", floatWav (hitsWithOneValue (2.2f), 32), "overs.wav peaks 6.8 dB over full scale" },
        // Garbage frames behind intact headers: what the decoder makes of them depends on its build
        // (its float rounding), so only the start of the word is fixed here.
        { "garbage.mp3", withGarbageMpegFrames (readAudioBytes (mp3HitsFixture()), 6, 1), "garbage.mp3 peaks " },
        { "hot.wav", floatWav (hitsWithOneValue (1.41f), 32), {} },
        { "integer.wav", {}, {} },
    };
    for (const auto& c : cases)
    {
        const auto stem = folder.get().getChildFile (c.name);
        if (c.bytes.empty())
            ASSERT_TRUE (writeAudioFile (stem, makeTwelveHits (1, rate), rate, 24));
        else
            writeAudioBytes (stem, c.bytes);

        for (const juce::Array<juce::File>& stems : { juce::Array<juce::File> { stem }, juce::Array<juce::File> { lead, stem } })
        {
            SCOPED_TRACE ((juce::String (c.name) + " of " + juce::String (stems.size()) + " stems").toStdString());
            Processor::OfflineImportAnalysis analysis;
            juce::String message;
            // The word also comes beside the message, as it is: the window reads it from there.
            juce::String beside = "left over";
            ASSERT_TRUE (processor.processAudioStems (stems, 0, message, nullptr, &analysis, nullptr, nullptr, &beside)) << message;
            EXPECT_TRUE (message.startsWith ("Detected 1")) << message;
            const auto notice = beside;
            if (c.notice.endsWith ("peaks "))
                EXPECT_TRUE (notice.startsWith (c.notice) && notice.endsWith (" dB over full scale")) << message;
            else
                EXPECT_EQ (notice, c.notice) << message;
            // The summary's own words still carry it, after a "; ".
            EXPECT_TRUE (notice.isEmpty() ? ! message.contains ("; ") : message.endsWith ("; " + notice)) << message;
            const auto ending = notice.isEmpty() ? juce::String (" ms)") : "; " + notice;

            beside = "left over";
            ASSERT_TRUE (processor.processAudioStems (stems, 0, message, nullptr, nullptr, &analysis, nullptr, &beside)) << message;
            EXPECT_TRUE (message.startsWith ("Imported ")) << message;
            EXPECT_TRUE (message.endsWith (ending)) << message;
            EXPECT_EQ (beside, notice);

            beside = "left over";
            ASSERT_TRUE (processor.processAudioStems (stems, 0, message, nullptr, nullptr, nullptr, nullptr, &beside)) << message;
            EXPECT_TRUE (message.endsWith (ending)) << message;
            EXPECT_EQ (beside, notice);
            // What was built is finite: levels and audio alike.
            for (const auto& sample : processor.samples)
            {
                EXPECT_TRUE (std::isfinite (sample.peak) && std::isfinite (sample.rms));
                for (int channel = 0; channel < sample.raw.getNumChannels(); ++channel)
                    EXPECT_LE (sample.raw.getMagnitude (channel, 0, sample.raw.getNumSamples()), limit);
                EXPECT_TRUE (std::isfinite (sample.raw.get().getRMSLevel (sample.raw.getNumChannels() - 1, 0, sample.raw.getNumSamples())));
            }
        }
    }

    // A run that fails leaves no word of an earlier one beside its message.
    juce::String message, beside = "room.wav peaks 119.0 dB over full scale";
    EXPECT_FALSE (processor.processAudioStems ({ folder.get().getChildFile ("gone.wav") }, 0, message, nullptr, nullptr, nullptr, nullptr, &beside));
    EXPECT_EQ (beside, "");
}

// Catches the word's text: clauses in the given order, the limit's own wording, and nothing for
// stems at or below 6 dB over full scale.
TEST (StemsAboveFullScale, NoticeWords)
{
    using zorvi::stemImport::overFullScaleNotice;
    EXPECT_EQ (overFullScaleNotice ({ "a.wav", "b.mp3", "c.ogg" }, { 1.0f, 890247.0f, 3.0f }),
               "b.mp3 peaks 119.0 dB over full scale; c.ogg peaks 9.5 dB over full scale");
    EXPECT_EQ (overFullScaleNotice ({ "a.wav" }, { limit }), "a.wav peaks beyond 120.4 dB over full scale, read as that limit");
    EXPECT_EQ (overFullScaleNotice ({ "a.wav", "b.wav" }, { 1.99f, 0.0f }), "");
    EXPECT_EQ (overFullScaleNotice ({ "a.wav" }, {}), "");
}

// Catches a rebuild from the stems whose notes reach no one, or notes of an earlier run told
// again: the rebuild passes back, beside its summary, the stems over full scale and the Dynamics
// work gone with the hits it was set up on (the stem changed on disk, so the reload gives other
// hits); the summary's words stay as they were; a failed rebuild passes back no note.
TEST (StemsAboveFullScale, ARebuildFromTheStemsCarriesItsNotesToTheWindowsWords)
{
    using zorvi::stemImport::RebuildNotes;
    zorvi::test::ScopedTemporaryFolder folder;
    Processor processor;
    processor.resetToDefaultPresetState();
    const auto stem = folder.get().getChildFile ("room.wav");
    writeAudioBytes (stem, floatWav (hitsWithOneValue (890247.0f), 32));
    juce::String message;
    ASSERT_TRUE (processor.processAudioStems ({ stem }, 0, message, nullptr, nullptr, nullptr)) << message;
    const auto hitsBefore = processor.samples.size();
    const auto setUpDynamics = [&processor] {
        const std::lock_guard<std::mutex> lock (processor.samplesMutex);
        processor.pendingDynamicsSettings.initialised = true;
    };
    setUpDynamics();
    const juce::String overs ("room.wav peaks 119.0 dB over full scale");
    const juce::String dynamicsWords = juce::String (zorvi::stemImport::dynamicsResetNote)
                                       + ". The reloaded stems gave other hits than the library held: set up Dynamics again.";

    // The same stem rebuilt: its overs are told again, the Dynamics work stays.
    RebuildNotes notes { "left over", true };
    ASSERT_TRUE (processor.reapplyCurrentProcessingSettings (message, {}, &notes)) << message;
    EXPECT_EQ (notes.overFullScale, overs);
    EXPECT_FALSE (notes.dynamicsReset);
    EXPECT_TRUE (message.endsWith ("; " + overs)) << message;
    EXPECT_EQ (zorvi::stemImport::rebuildNoticeText (notes), zorvi::stemImport::overFullScaleBuildText (overs));

    // The stem's second half gone: other hits, so the Dynamics work goes and the words say so.
    auto fewer = hitsWithOneValue (890247.0f);
    fewer.clear (0, fewer.getNumSamples() / 2, fewer.getNumSamples() / 2 - 200);
    writeAudioBytes (stem, floatWav (fewer, 32));
    setUpDynamics();
    ASSERT_TRUE (processor.reapplyCurrentProcessingSettings (message, {}, &notes)) << message;
    ASSERT_NE (processor.samples.size(), hitsBefore);
    EXPECT_EQ (notes.overFullScale, overs);
    EXPECT_TRUE (notes.dynamicsReset);
    EXPECT_TRUE (message.endsWith ("; " + overs + "; " + zorvi::stemImport::dynamicsResetNote)) << message;
    EXPECT_EQ (zorvi::stemImport::rebuildNoticeText (notes), zorvi::stemImport::overFullScaleBuildText (overs) + "\n\n" + dynamicsWords);

    // The stem gone: the rebuild fails and tells none of the notes of the run before.
    ASSERT_TRUE (stem.deleteFile());
    EXPECT_FALSE (processor.reapplyCurrentProcessingSettings (message, {}, &notes)) << message;
    EXPECT_EQ (notes.overFullScale, "");
    EXPECT_FALSE (notes.dynamicsReset);
}

// Catches the rebuild's words: nothing without notes, each note a paragraph of its own, and the
// Dynamics note alone without an empty word for stems over full scale before it.
TEST (StemsAboveFullScale, RebuildNoticeWords)
{
    using zorvi::stemImport::rebuildNoticeText;
    const auto dynamicsLine = juce::String (zorvi::stemImport::dynamicsResetNote)
                              + ". The reloaded stems gave other hits than the library held: set up Dynamics again.";
    const juce::String overs ("a.wav peaks 9.5 dB over full scale; b.ogg peaks 7.0 dB over full scale");
    const auto oversLine = zorvi::stemImport::overFullScaleBuildText (overs);
    struct Case
    {
        zorvi::stemImport::RebuildNotes notes;
        juce::String words;
    };
    const Case cases[] = {
        { {}, "" },
        { { {}, true }, dynamicsLine },
        { { overs, false }, oversLine },
        { { overs, true }, oversLine + "\n\n" + dynamicsLine },
    };
    for (const auto& c : cases)
        EXPECT_EQ (rebuildNoticeText (c.notes), c.words) << c.notes.overFullScale << " / " << (int) c.notes.dynamicsReset;
}
