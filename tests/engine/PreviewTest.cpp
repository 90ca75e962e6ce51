#include "engine/SampleRateConverter.h"
#include "support/AllocationCounter.h"
#include "support/CraftedAudioFiles.h"
#include "support/ProcessorFixture.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <mutex>
#include <sys/stat.h>

namespace
{
using Processor = ZorviQuendalAudioProcessor;
using zorvi::test::makeBlock;
using zorvi::test::makePreparedProcessor;
using zorvi::test::runBlock;

constexpr double deviceRate = 48000.0;

/** A sample whose channels each hold a constant value (DC), so the mixed output is easy to predict. */
Processor::CapturedSample makeSample (std::initializer_list<float> channelValues, int length, double rate)
{
    Processor::CapturedSample sample;
    sample.audio.writable().setSize ((int) channelValues.size(), length);
    int channel = 0;
    for (const float value : channelValues)
        juce::FloatVectorOperations::fill (sample.audio.writable().getWritePointer (channel++), value, length);
    sample.sampleRate = rate;
    sample.peak = 0.5f;
    sample.rms = 0.3f;
    return sample;
}

void giveSlotChannels (Processor::CapturedSample& sample, int slot, int firstChannel, int channelCount)
{
    sample.slotChannelStarts[(size_t) slot] = firstChannel;
    sample.slotChannelCounts[(size_t) slot] = channelCount;
}

/** Files a hand-built sample as the next capture and rebuilds the matrix, as the capture path does. */
void addToLibrary (Processor& processor, Processor::CapturedSample sample)
{
    const std::lock_guard<std::mutex> lock (processor.samplesMutex);
    sample.sourceOrder = processor.nextSourceOrder++;
    processor.samples.push_back (std::move (sample));
    processor.rebuildMatrixLocked();
}

/** Runs one silent block and returns what the voices wrote to the outputs. */
juce::AudioBuffer<float> playBlock (Processor& processor, int numSamples)
{
    auto buffer = makeBlock (processor, numSamples);
    runBlock (processor, buffer);
    return buffer;
}

float fadeGain (const Processor& processor, int position)
{
    const int fadeIn = processor.getOverlapFadeInSamples();
    return position < fadeIn ? 0.85f * juce::jmin (1.0f, (float) (position + 1) / (float) fadeIn) : 0.85f;
}

int countBusyOverlapVoices (const Processor::PreviewVoicesSnapshot& snapshot)
{
    int busy = 0;
    for (const int position : snapshot.overlapPositions)
        busy += position >= 0 ? 1 : 0;
    return busy;
}

/** One mono slot (slot 0, the factory's enabled slot) with a long DC sample in cell (0, 0). */
std::unique_ptr<Processor> makeProcessorWithOneCell (float value = 0.5f, int length = 4000, double rate = deviceRate)
{
    auto processor = makePreparedProcessor (2, 2, deviceRate, 512);
    auto sample = makeSample ({ value }, length, rate);
    giveSlotChannels (sample, 0, 0, 1);
    addToLibrary (*processor, std::move (sample));
    return processor;
}

/** A small WAV file, deleted when the holder goes. */
struct TemporaryWav
{
    juce::File file;

    TemporaryWav (const juce::AudioBuffer<float>& audio, double rate)
        : file (juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getChildFile ("zq-preview-test-" + juce::String (juce::Random::getSystemRandom().nextInt64()) + ".wav"))
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate,
                                                                              (unsigned int) audio.getNumChannels(), 24, {}, 0));
        if (writer != nullptr)
            writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    ~TemporaryWav() { file.deleteFile(); }
};

/** A stereo stem at 44.1 kHz with silence and two hits (at 1000 and 3000): a burst of 0.5 that decays. */
juce::AudioBuffer<float> makeStem()
{
    juce::AudioBuffer<float> stem (2, 10000);
    stem.clear();
    for (const int start : { 1000, 3000 })
        for (int i = 0; i < 1500; ++i)
        {
            const float value = 0.5f * std::exp (-(float) i / 300.0f) * (i % 2 == 0 ? 1.0f : -1.0f);
            stem.setSample (0, start + i, value);
            stem.setSample (1, start + i, value);
        }
    return stem;
}

Processor::OfflineImportAnalysis makeAnalysis (const juce::File& lead)
{
    Processor::OfflineImportAnalysis analysis;
    analysis.sourceFiles.add (lead);
    analysis.leadFileIndex = 0;
    for (const auto& [start, column] : { std::pair<juce::int64, int> { 1000, 0 }, { 3000, 1 } })
    {
        Processor::OfflineImportHit hit;
        hit.sourceSample = start;
        hit.velocityColumn = column;
        analysis.hits.push_back (hit);
    }
    return analysis;
}

float outputPeak (const juce::AudioBuffer<float>& buffer)
{
    return juce::jmax (buffer.getMagnitude (0, 0, buffer.getNumSamples()), buffer.getMagnitude (1, 0, buffer.getNumSamples()));
}
} // namespace

// Catches a new preview that cuts the previous one off, or an overlap pool that is not reused.
TEST (Preview, QuickRequestsKeepTwentyFourOverlapVoicesAndReplaceTheOneFurthestAlong)
{
    auto processor = makeProcessorWithOneCell();
    for (int request = 1; request <= 25; ++request)
    {
        ASSERT_TRUE (processor->requestPreviewCell (0, 0, 0)) << request;
        playBlock (*processor, 10);
    }

    auto snapshot = processor->getPreviewVoicesSnapshot();
    ASSERT_EQ (countBusyOverlapVoices (snapshot), 24);
    EXPECT_EQ (snapshot.mainPosition, 10);
    // Voice v started as the main voice of request v + 1, so voice 0 has played longest.
    for (int v = 0; v < 24; ++v)
        EXPECT_EQ (snapshot.overlapPositions[(size_t) v], 10 * (25 - v)) << v;

    // The 26th request moves the main voice over the voice that has played longest.
    ASSERT_TRUE (processor->requestPreviewCell (0, 0, 0));
    snapshot = processor->getPreviewVoicesSnapshot();
    EXPECT_EQ (countBusyOverlapVoices (snapshot), 24);
    EXPECT_EQ (snapshot.overlapPositions[0], 10);
    EXPECT_EQ (snapshot.overlapPositions[1], 240);
    EXPECT_EQ (snapshot.mainPosition, 0);

    // Next time the longest is voice 1, not the lowest index and not the newest.
    playBlock (*processor, 10);
    ASSERT_TRUE (processor->requestPreviewCell (0, 0, 0));
    snapshot = processor->getPreviewVoicesSnapshot();
    EXPECT_EQ (snapshot.overlapPositions[0], 20);
    EXPECT_EQ (snapshot.overlapPositions[1], 10);
    EXPECT_EQ (snapshot.overlapPositions[2], 240);
}

// Catches overlap voices that are not heard: every busy voice adds its audio at 0.85.
TEST (Preview, OverlapVoicesRingOnInTheOutput)
{
    auto processor = makeProcessorWithOneCell (0.01f);
    const int fadeIn = processor->getOverlapFadeInSamples();
    ASSERT_TRUE (processor->requestPreviewCell (0, 0, 0));
    playBlock (*processor, fadeIn + 10);
    ASSERT_TRUE (processor->requestPreviewCell (0, 0, 0));
    playBlock (*processor, fadeIn + 10);
    ASSERT_TRUE (processor->requestPreviewCell (0, 0, 0));
    const auto out = playBlock (*processor, fadeIn + 10);
    // Two voices past their fade-in plus the new main voice at the start of its own.
    EXPECT_NEAR (out.getSample (0, 0), 0.01f * (0.85f * 2.0f + fadeGain (*processor, 0)), 1e-6f);
    EXPECT_NEAR (out.getSample (1, fadeIn + 5), 0.01f * 0.85f * 3.0f, 1e-6f);
}

// Catches a muted cell that leaves earlier previews (or the waveform hold) running.
TEST (Preview, AllSlotsMutedStopsEverythingAndReturnsFalse)
{
    auto processor = makeProcessorWithOneCell();
    ASSERT_TRUE (processor->requestPreviewCell (0, 0, 0));
    playBlock (*processor, 512);
    ASSERT_TRUE (processor->requestPreviewCell (0, 0, 0));
    playBlock (*processor, 512);
    ASSERT_EQ (countBusyOverlapVoices (processor->getPreviewVoicesSnapshot()), 1);

    processor->captureSlots[0].muted = true;
    EXPECT_FALSE (processor->requestPreviewCell (0, 0, 0));
    const auto snapshot = processor->getPreviewVoicesSnapshot();
    EXPECT_EQ (snapshot.mainPosition, -1);
    EXPECT_EQ (snapshot.previewSlot, -1);
    EXPECT_EQ (countBusyOverlapVoices (snapshot), 0);
    EXPECT_FALSE (processor->getWaveformDisplaySnapshot().fromPreview);
    EXPECT_EQ (outputPeak (playBlock (*processor, 256)), 0.0f);

    // The preview no longer holds the waveform: live input is drawn again at once.
    const int before = processor->getWaveformDisplaySnapshot().count;
    auto input = makeBlock (*processor, 2 * processor->getWaveformStepSamples());
    juce::FloatVectorOperations::fill (input.getWritePointer (0), 0.25f, input.getNumSamples());
    runBlock (*processor, input);
    const auto waveform = processor->getWaveformDisplaySnapshot();
    EXPECT_EQ (waveform.count, before + 2);
    EXPECT_FALSE (waveform.fromPreview);
}

// Catches solo ignored in the preview mix, or a level slot that follows a silent slot.
TEST (Preview, SoloAndTheLevelSlotFallback)
{
    auto processor = makePreparedProcessor (2, 2, deviceRate, 512);
    auto sample = makeSample ({ 0.1f, 0.2f, 0.4f }, 2000, deviceRate);
    giveSlotChannels (sample, 0, 0, 1);
    giveSlotChannels (sample, 1, 1, 1);
    giveSlotChannels (sample, 2, 2, 1);
    addToLibrary (*processor, std::move (sample));
    const int fadeIn = processor->getOverlapFadeInSamples();

    struct Case { const char* name; bool solo1; bool mute0; int requestedSlot; float expectedMix; int expectedLevelSlot; };
    const Case cases[] {
        { "all audible", false, false, 0, 0.7f, 0 },
        { "slot 1 soloed", true, false, 1, 0.2f, 1 },
        { "soloed slot 1 wins over the requested slot", true, false, 0, 0.2f, 1 },
        { "muted requested slot falls back to the first audible", false, true, 0, 0.6f, 1 },
        { "requested slot outside 0..9 follows the waveform slot", false, false, 42, 0.7f, 2 },
    };
    for (const auto& c : cases)
    {
        processor->captureSlots[1].solo = c.solo1;
        processor->captureSlots[0].muted = c.mute0;
        processor->waveformDisplaySlot = 2;
        ASSERT_TRUE (processor->requestPreviewCell (0, 0, c.requestedSlot)) << c.name;
        EXPECT_EQ (processor->getPreviewVoicesSnapshot().previewSlot, c.expectedLevelSlot) << c.name;
        EXPECT_EQ (processor->getWaveformDisplaySnapshot().slot, c.expectedLevelSlot) << c.name;
        processor->stopPreview();
        ASSERT_TRUE (processor->requestPreviewCell (0, 0, c.requestedSlot));
        const auto out = playBlock (*processor, fadeIn + 4);
        EXPECT_NEAR (out.getSample (0, fadeIn + 1), c.expectedMix * 0.85f, 1e-6f) << c.name;
        EXPECT_NEAR (out.getSample (1, fadeIn + 1), c.expectedMix * 0.85f, 1e-6f) << c.name;
        processor->stopPreview();
    }
}

// Catches a two-channel slot mixed to one side only, gains or polarity ignored, or a level signal
// that is not the average of the slot's channels.
TEST (Preview, SlotGainPolarityAndTwoChannelSlots)
{
    auto processor = makePreparedProcessor (2, 2, deviceRate, 512);
    auto sample = makeSample ({ 0.4f, 0.2f, 0.1f }, 2000, deviceRate);
    giveSlotChannels (sample, 3, 0, 2);
    giveSlotChannels (sample, 4, 2, 1);
    addToLibrary (*processor, std::move (sample));
    processor->captureSlots[3].outputGainDb = -6.0206f; // x 0.5
    processor->captureSlots[4].polarityInverted = true;
    const int fadeIn = processor->getOverlapFadeInSamples();

    ASSERT_TRUE (processor->requestPreviewCell (0, 0, 3));
    processor->takeSlotPeak (3);
    const auto out = playBlock (*processor, fadeIn + 4);
    EXPECT_NEAR (out.getSample (0, fadeIn + 1), (0.4f * 0.5f - 0.1f) * 0.85f, 1e-5f);
    EXPECT_NEAR (out.getSample (1, fadeIn + 1), (0.2f * 0.5f - 0.1f) * 0.85f, 1e-5f);
    // The slot meter shows the level signal: 0.5 x gain x (first + second channel), at 0.85.
    EXPECT_NEAR (processor->takeSlotPeak (3), 0.5f * 0.5f * 0.6f * 0.85f, 1e-5f);

    processor->captureSlots[3].outputGainDb = -100.0f;
    ASSERT_TRUE (processor->requestPreviewCell (0, 0, 3));
    processor->stopPreview();
    ASSERT_TRUE (processor->requestPreviewCell (0, 0, 3));
    const auto quiet = playBlock (*processor, fadeIn + 4);
    EXPECT_NEAR (quiet.getSample (0, fadeIn + 1), -0.1f * 0.85f, 1e-5f);
}

// Catches a preview that starts at full level (a click): the first 5 ms ramp up from 1 / fade-in.
TEST (Preview, EveryPreviewFadesInLinearly)
{
    auto processor = makeProcessorWithOneCell (0.5f);
    const int fadeIn = processor->getOverlapFadeInSamples();
    ASSERT_EQ (fadeIn, 240);
    ASSERT_TRUE (processor->requestPreviewCell (0, 0, 0));
    const auto out = playBlock (*processor, fadeIn + 10);
    for (const int i : { 0, 1, 119, 239, 240, 249 })
        EXPECT_NEAR (out.getSample (0, i), 0.5f * fadeGain (*processor, i), 1e-6f) << i;
    EXPECT_NEAR (out.getSample (0, 0), 0.5f * 0.85f / 240.0f, 1e-7f);
}

// Catches a preview played at the sample's own rate instead of the device's.
TEST (Preview, PlaysAtTheDeviceRateThroughTheConverter)
{
    auto processor = makePreparedProcessor (2, 2, deviceRate, 512);
    auto sample = makeSample ({ 0.0f }, 441, 44100.0);
    for (int i = 0; i < 441; ++i)
        sample.audio.writable().setSample (0, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / 44100.0));
    giveSlotChannels (sample, 0, 0, 1);
    juce::AudioBuffer<float> expected (2, 441), expectedLevel (1, 441);
    for (int c = 0; c < 2; ++c)
        expected.copyFrom (c, 0, sample.audio, 0, 0, 441);
    expectedLevel.copyFrom (0, 0, sample.audio, 0, 0, 441);
    ASSERT_TRUE (zorvi::audio::convertPreviewRate (expected, expectedLevel, 44100.0, deviceRate));
    addToLibrary (*processor, std::move (sample));

    ASSERT_TRUE (processor->requestPreviewCell (0, 0, 0));
    EXPECT_EQ (processor->getPreviewVoicesSnapshot().mainLength, 480);
    const auto out = playBlock (*processor, 512);
    for (int i = 0; i < 480; ++i)
        ASSERT_NEAR (out.getSample (1, i), expected.getSample (1, i) * fadeGain (*processor, i), 1e-6f) << i;
    for (int i = 480; i < 512; ++i)
        ASSERT_EQ (out.getSample (0, i), 0.0f) << i;
}

// Catches a sample rate the converter refuses being played anyway.
TEST (Preview, UnconvertibleSampleRateIsRefused)
{
    auto processor = makeProcessorWithOneCell (0.5f, 100, 4000.0);
    EXPECT_FALSE (processor->requestPreviewCell (0, 0, 0));
    EXPECT_EQ (processor->getPreviewVoicesSnapshot().mainPosition, -1);
}

// Catches cells outside the table (a negative column or row addresses another cell or memory
// outside the table), empty cells and empty samples being played.
TEST (Preview, CellsOutsideTheTableOrEmptyAreRefused)
{
    auto processor = makeProcessorWithOneCell();
    {
        // Cell (11, 0) also holds a sample: column -1 of row 1 would land on it (index 11).
        const std::lock_guard<std::mutex> lock (processor->samplesMutex);
        auto sample = makeSample ({ 0.5f }, 100, deviceRate);
        giveSlotChannels (sample, 0, 0, 1);
        processor->samples.push_back (std::move (sample));
        processor->matrixTable[11].sampleIndex = 1;
    }
    const std::pair<int, int> refused[] { { -1, 1 }, { 1, -1 }, { -1, -1 }, { 12, 0 }, { 0, 12 }, { 1, 0 }, { 0, 1 } };
    for (const auto& [column, row] : refused)
    {
        EXPECT_FALSE (processor->requestPreviewCell (column, row, 0)) << column << ", " << row;
        EXPECT_EQ (processor->getPreviewVoicesSnapshot().mainPosition, -1);
    }
    EXPECT_TRUE (processor->requestPreviewCell (11, 0, 0));

    {
        const std::lock_guard<std::mutex> lock (processor->samplesMutex);
        processor->samples[0].audio.writable().setSize (0, 0);
    }
    EXPECT_FALSE (processor->requestPreviewCell (0, 0, 0));
}

// Catches the Dynamics gain ignored, or a gain at the -100 dB floor that still sounds.
TEST (Preview, DynamicsGainOfTheSampleIsApplied)
{
    auto processor = makeProcessorWithOneCell (0.5f);
    const int fadeIn = processor->getOverlapFadeInSamples();
    const std::pair<float, float> cases[] { { 0.0f, 0.5f }, { -6.0206f, 0.25f }, { 6.0206f, 1.0f }, { -100.0f, 0.0f } };
    for (const auto& [gainDb, expected] : cases)
    {
        {
            const std::lock_guard<std::mutex> lock (processor->samplesMutex);
            processor->samples[0].dynamicsGainDb = gainDb;
        }
        processor->stopPreview();
        ASSERT_TRUE (processor->requestPreviewCell (0, 0, 0));
        const auto out = playBlock (*processor, fadeIn + 2);
        EXPECT_NEAR (out.getSample (0, fadeIn + 1), expected * 0.85f, 1e-5f) << gainDb;
    }
}

// Catches a callback that allocates or frees while mixing, or when a voice reaches its end, and
// ended voices whose buffers are never given back: the message thread's next request or stop
// frees them.
TEST (Preview, MixingAndEndingVoicesNeitherAllocateNorFree)
{
    auto processor = makeProcessorWithOneCell (0.5f, 300);
    auto buffer = makeBlock (*processor, 512);
    for (const bool byRequest : { true, false })
    {
        ASSERT_TRUE (processor->requestPreviewCell (0, 0, 0));
        playBlock (*processor, 100);
        ASSERT_TRUE (processor->requestPreviewCell (0, 0, 0));
        {
            const zorvi::test::ScopedAllocationCounter counter;
            runBlock (*processor, buffer);
            EXPECT_EQ (counter.getCount(), 0u);
            EXPECT_EQ (counter.getFreeCount(), 0u) << "the callback freed a voice's buffer";
        }
        auto snapshot = processor->getPreviewVoicesSnapshot();
        EXPECT_EQ (snapshot.mainPosition, -1);
        EXPECT_EQ (countBusyOverlapVoices (snapshot), 0);

        if (byRequest)
        {
            // The new main voice replaces the ended one; the ended overlap voice is given back.
            ASSERT_TRUE (processor->requestPreviewCell (0, 0, 0));
            snapshot = processor->getPreviewVoicesSnapshot();
            EXPECT_EQ (snapshot.mainPosition, 0);
        }
        else
        {
            processor->stopPreview();
            snapshot = processor->getPreviewVoicesSnapshot();
            EXPECT_EQ (snapshot.mainLength, 0);
        }
        for (int v = 0; v < Processor::numOverlapVoices; ++v)
            EXPECT_EQ (snapshot.overlapLengths[(size_t) v], 0) << (byRequest ? "request, voice " : "stop, voice ") << v;
        processor->stopPreview();
    }
}

// Catches an audio thread that waits for the preview lock: while another thread holds it,
// processBlock returns at once and plays no preview; the preview goes on from where it was once the
// lock is free again.
TEST (Preview, ProcessBlockDoesNotWaitWhileAnotherThreadHoldsThePreviewLock)
{
    auto processor = makeProcessorWithOneCell (0.5f);
    const int fadeIn = processor->getOverlapFadeInSamples();
    ASSERT_TRUE (processor->requestPreviewCell (0, 0, 0));
    playBlock (*processor, fadeIn + 10);
    const int position = processor->getPreviewVoicesSnapshot().mainPosition;
    ASSERT_EQ (position, fadeIn + 10);

    std::unique_lock<std::mutex> held (processor->previewMutex);
    auto block = makeBlock (*processor, 256);
    auto audioThread = std::async (std::launch::async, [&processor, &block] { runBlock (*processor, block); });
    // A generous bound: the block takes microseconds when it does not wait.
    const bool returned = audioThread.wait_for (std::chrono::seconds (20)) == std::future_status::ready;
    held.unlock();
    audioThread.wait();
    ASSERT_TRUE (returned) << "processBlock waited for the preview lock";
    EXPECT_EQ (outputPeak (block), 0.0f) << "a preview was mixed without the lock";

    EXPECT_EQ (processor->getPreviewVoicesSnapshot().mainPosition, position) << "the preview moved on unheard";
    const auto out = playBlock (*processor, 16);
    EXPECT_NEAR (out.getSample (0, 0), 0.5f * 0.85f, 1e-6f);
    EXPECT_EQ (processor->getPreviewVoicesSnapshot().mainPosition, position + 16);
}

// Catches an import-hit preview that overlaps earlier previews instead of cutting them off.
TEST (Preview, ImportHitPreviewCutsEveryOtherVoice)
{
    auto processor = makeProcessorWithOneCell();
    ASSERT_TRUE (processor->requestPreviewCell (0, 0, 0));
    playBlock (*processor, 64);
    ASSERT_TRUE (processor->requestPreviewCell (0, 0, 0));
    playBlock (*processor, 64);
    ASSERT_EQ (countBusyOverlapVoices (processor->getPreviewVoicesSnapshot()), 1);

    const TemporaryWav stem (makeStem(), 44100.0);
    processor->waveformDisplaySlot = 4;
    processor->requestOfflineImportHitPreview (makeAnalysis (stem.file), 0);

    const auto snapshot = processor->getPreviewVoicesSnapshot();
    EXPECT_EQ (countBusyOverlapVoices (snapshot), 0);
    EXPECT_EQ (snapshot.mainPosition, 0);
    EXPECT_GT (snapshot.mainLength, 0);
    EXPECT_EQ (snapshot.previewSlot, 0);
    const auto waveform = processor->getWaveformDisplaySnapshot();
    EXPECT_TRUE (waveform.fromPreview);
    EXPECT_EQ (waveform.slot, 0);
}

// Catches an import-hit preview that disturbs the running preview when it cannot play.
TEST (Preview, ImportHitPreviewDoesNothingForABadHitOrFile)
{
    auto processor = makeProcessorWithOneCell();
    const TemporaryWav stem (makeStem(), 44100.0);
    ASSERT_TRUE (processor->requestPreviewCell (0, 0, 0));
    playBlock (*processor, 64);

    auto analysis = makeAnalysis (stem.file);
    processor->requestOfflineImportHitPreview (analysis, 2);
    processor->requestOfflineImportHitPreview (analysis, -1);
    auto badLead = analysis;
    badLead.leadFileIndex = 1;
    processor->requestOfflineImportHitPreview (badLead, 0);
    auto missing = analysis;
    missing.sourceFiles.set (0, stem.file.getSiblingFile ("zq-no-such-stem.wav"));
    processor->requestOfflineImportHitPreview (missing, 0);
    auto folder = analysis;
    folder.sourceFiles.set (0, stem.file.getParentDirectory());
    processor->requestOfflineImportHitPreview (folder, 0);
    auto notAudio = analysis;
    const juce::File text = stem.file.withFileExtension ("txt");
    text.replaceWithText ("not audio");
    notAudio.sourceFiles.set (0, text);
    processor->requestOfflineImportHitPreview (notAudio, 0);
    text.deleteFile();

    const auto snapshot = processor->getPreviewVoicesSnapshot();
    EXPECT_EQ (snapshot.mainPosition, 64);
    EXPECT_EQ (snapshot.mainLength, 4000);
}

// Catches a hostile or unusable stem reaching a decoder (a division by zero, a pipe that blocks,
// an absurd rate) instead of playing nothing, and a legal stem the framework refused left silent.
TEST (Preview, ImportHitPreviewOfAnUnusableStemPlaysNothing)
{
    using namespace zorvi::testing;
    auto processor = makeProcessorWithOneCell();
    ASSERT_TRUE (processor->requestPreviewCell (0, 0, 0));
    playBlock (*processor, 64);

    const zorvi::test::ScopedTemporaryFolder folder;
    const auto stemAudio = makeStem();
    auto wav = [&] (const char* name, std::function<void (WavSpec&)> change) {
        WavSpec shape;
        shape.channels = 2;
        shape.sampleRate = 44100;
        shape.samples = interleavedSamples (stemAudio, 16, true);
        change (shape);
        const auto file = folder.get().getChildFile (name);
        writeAudioBytes (file, makeWav (shape));
        return file;
    };
    const auto fifo = folder.get().getChildFile ("fifo.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    AiffSpec noSound { 2, 8000, 16, 44100.0, {}, false, "NONE", {}, false };
    const auto aiff = folder.get().getChildFile ("no-sound.aiff");
    writeAudioBytes (aiff, makeAiff (noSound));

    for (const auto& stem : { wav ("fmt128.wav", [] (WavSpec& s) { s.bitsPerSample = 128; s.sampleRate = 0xFFFFFFFFu; s.byteRate = 0x80000000u; }),
                              wav ("1hz.wav", [] (WavSpec& s) { s.sampleRate = 1; }), wav ("7bit.wav", [] (WavSpec& s) { s.bitsPerSample = 7; }),
                              fifo, aiff })
    {
        processor->requestOfflineImportHitPreview (makeAnalysis (stem), 0);
        const auto snapshot = processor->getPreviewVoicesSnapshot();
        EXPECT_EQ (snapshot.mainPosition, 64) << stem.getFileName();
        EXPECT_EQ (snapshot.mainLength, 4000) << stem.getFileName();
    }

    // 64-bit floats with the data before the format: legal, so it plays.
    const auto legal = wav ("legal.wav", [&] (WavSpec& s) {
        s.formatTag = 3;
        s.bitsPerSample = 64;
        s.samples = interleavedSamples (stemAudio, 64, true, true);
        s.dataBeforeFormat = true;
    });
    processor->requestOfflineImportHitPreview (makeAnalysis (legal), 0);
    EXPECT_EQ (processor->getPreviewVoicesSnapshot().mainPosition, 0);
    EXPECT_GT (processor->getPreviewVoicesSnapshot().mainLength, 0);
}

// Catches the slice running past the next hit (two hits heard at once) or the device rate ignored.
TEST (Preview, ImportHitSliceEndsAtTheNextHitAndPlaysAtTheDeviceRate)
{
    auto processor = makePreparedProcessor (2, 2, deviceRate, 512);
    const TemporaryWav stem (makeStem(), 44100.0);
    processor->requestOfflineImportHitPreview (makeAnalysis (stem.file), 0);
    const int length = processor->getPreviewVoicesSnapshot().mainLength;
    // The slice is at most 3000 samples of the stem (it stops at the second hit), at 48 kHz.
    EXPECT_GT (length, 0);
    EXPECT_LE (length, (int) std::lround (3000.0 * deviceRate / 44100.0));
    const auto out = playBlock (*processor, juce::jmax (length, 1));
    EXPECT_GT (outputPeak (out), 0.1f);
}

// Catches the velocity-layer normalisation or slot 0's output gain and polarity ignored.
TEST (Preview, ImportHitPreviewAppliesTheLayerGainAndSlotZeroGain)
{
    auto processor = makePreparedProcessor (2, 2, deviceRate, 512);
    const TemporaryWav stem (makeStem(), 44100.0);
    auto analysis = makeAnalysis (stem.file);

    const auto peakOf = [&] (const Processor::OfflineImportAnalysis& a) {
        processor->requestOfflineImportHitPreview (a, 1);
        const int length = processor->getPreviewVoicesSnapshot().mainLength;
        auto out = playBlock (*processor, juce::jmax (1, length));
        processor->stopPreview();
        return std::pair<float, float> (outputPeak (out), juce::FloatVectorOperations::findMinimum (out.getReadPointer (0), out.getNumSamples()));
    };
    const float plain = peakOf (analysis).first;
    ASSERT_GT (plain, 0.1f);

    analysis.normalizeVelocityLayers = true;
    analysis.velocityNormalizationGainDb[1] = -6.0206f;
    EXPECT_NEAR (peakOf (analysis).first, 0.5f * plain, 0.01f * plain);
    analysis.velocityNormalizationGainDb[1] = -100.0f;
    EXPECT_EQ (peakOf (analysis).first, 0.0f);

    // A column outside the table gets no gain.
    analysis.hits[1].velocityColumn = 12;
    EXPECT_NEAR (peakOf (analysis).first, plain, 1e-6f);
    analysis.hits[1].velocityColumn = -1;
    EXPECT_NEAR (peakOf (analysis).first, plain, 1e-6f);

    processor->captureSlots[0].outputGainDb = -6.0206f;
    EXPECT_NEAR (peakOf (analysis).first, 0.5f * plain, 0.01f * plain);
}

// Catches an import-hit preview that plays the raw slice instead of the trimmed hit: the hit must
// start within the start offset (5 ms) of the preview, not after the 50 ms of pre-roll silence.
TEST (Preview, ImportHitPreviewPlaysTheTrimmedHit)
{
    auto processor = makePreparedProcessor (2, 2, deviceRate, 512);
    const TemporaryWav stem (makeStem(), 44100.0);
    processor->requestOfflineImportHitPreview (makeAnalysis (stem.file), 0);
    const auto out = playBlock (*processor, 4096);
    int firstLoud = -1;
    for (int i = 0; i < out.getNumSamples() && firstLoud < 0; ++i)
        if (std::abs (out.getSample (0, i)) > 0.01f)
            firstLoud = i;
    ASSERT_GE (firstLoud, 0);
    EXPECT_LT (firstLoud, 400);
}

// Catches a mono stem heard on one side only.
TEST (Preview, ImportHitPreviewOfAMonoStemPlaysOnBothSides)
{
    auto processor = makePreparedProcessor (2, 2, deviceRate, 512);
    auto stereoStem = makeStem();
    juce::AudioBuffer<float> monoStem (1, stereoStem.getNumSamples());
    monoStem.copyFrom (0, 0, stereoStem, 0, 0, stereoStem.getNumSamples());
    const TemporaryWav stem (monoStem, 44100.0);
    processor->requestOfflineImportHitPreview (makeAnalysis (stem.file), 0);
    const int length = processor->getPreviewVoicesSnapshot().mainLength;
    ASSERT_GT (length, 0);
    const auto out = playBlock (*processor, length);
    EXPECT_GT (outputPeak (out), 0.1f);
    for (int i = 0; i < length; ++i)
        ASSERT_EQ (out.getSample (0, i), out.getSample (1, i)) << i;
}
