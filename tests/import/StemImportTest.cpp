// The stem import on a processor: refusals, progress, noise floors, routing, analysis results,
// reviewed and direct builds, and what a failed build must leave alone. Stems are written by the
// tests at low sample rates into a private folder.

#include "engine/PluginProcessor.h"
#include "support/AudioFiles.h"
#include "support/CraftedAudioFiles.h"
#include "support/SyntheticHits.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>

using Processor = ZorviQuendalAudioProcessor;
using zorvi::testing::framesFor;
using zorvi::testing::SyntheticHit;

namespace
{
constexpr double rate = 16000.0;

/** Writes `audio` as a stem file; the format follows the extension. */
void writeStem (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bits)
{
    ASSERT_TRUE (zorvi::testing::writeAudioFile (file, audio, sampleRate, bits));
}

juce::AudioBuffer<float> readBack (const juce::File& file)
{
    return zorvi::testing::readWithFramework (file);
}

/** Twelve hits of rising level 400 ms apart from 200 ms, in digital silence. */
std::vector<SyntheticHit> twelveHits()
{
    std::vector<SyntheticHit> hits;
    for (int k = 0; k < 12; ++k)
        hits.push_back ({ framesFor (200.0 + 400.0 * k, rate), 0.1f + 0.06f * (float) k, 30.0 });
    return hits;
}

juce::AudioBuffer<float> makeHits (int channels, const std::vector<SyntheticHit>& hits, double lengthMs, float gain = 1.0f,
                                   juce::uint32 seed = 1)
{
    auto audio = zorvi::testing::makeSilence (channels, framesFor (lengthMs, rate));
    auto scaled = hits;
    for (auto& h : scaled)
        h.peakLevel *= gain;
    for (int c = 0; c < channels; ++c)
        zorvi::testing::addDecayingNoiseHits (audio, c, rate, scaled, seed + (juce::uint32) c);
    return audio;
}

struct StemImportFixture : ::testing::Test
{
    zorvi::test::ScopedTemporaryFolder folder;
    Processor processor;
    std::vector<std::pair<float, juce::String>> progress;
    std::function<void (float, const juce::String&)> recordProgress = [this] (float f, const juce::String& t) { progress.push_back ({ f, t }); };

    void SetUp() override { processor.resetToDefaultPresetState(); }

    juce::File file (const juce::String& name) const { return folder.get().getChildFile (name); }

    /** A 16-bit mono lead ("kick.wav") and a 24-bit stereo room stem ("room.wav") of twelve hits. */
    juce::Array<juce::File> writeKickAndRoom()
    {
        writeStem (file ("kick.wav"), makeHits (1, twelveHits(), 5200.0), rate, 16);
        writeStem (file ("room.wav"), makeHits (2, twelveHits(), 5200.0, 0.5f, 11), rate, 24);
        return { file ("kick.wav"), file ("room.wav") };
    }

    bool run (const juce::Array<juce::File>& stems, int lead, juce::String& message, Processor::OfflineImportAnalysis* out = nullptr,
              const Processor::OfflineImportAnalysis* reviewed = nullptr)
    {
        progress.clear();
        return processor.processAudioStems (stems, lead, message, recordProgress, out, reviewed);
    }

    /** The analysis reassigned to a complete VV x RR matrix in onset order. */
    static Processor::OfflineImportAnalysis reviewedAs (Processor::OfflineImportAnalysis analysis, int columns, int rows)
    {
        analysis.velocityColumns = columns;
        analysis.roundRobinRows = rows;
        for (size_t k = 0; k < analysis.hits.size(); ++k)
        {
            auto& hit = analysis.hits[k];
            hit.included = (int) k < columns * rows;
            hit.velocityColumn = (int) k % columns;
            hit.roundRobinRow = (int) k / columns;
        }
        return analysis;
    }

    /** Fills the library with a successful direct build of a one-stem import. */
    void buildSomething()
    {
        writeStem (file ("previous.wav"), makeHits (1, { { 1600, 0.5f, 30.0 }, { 8000, 0.7f, 30.0 } }, 1000.0), rate, 16);
        juce::String message;
        ASSERT_TRUE (run ({ file ("previous.wav") }, 0, message)) << message;
    }

    std::vector<int> matrixIndices() const
    {
        std::vector<int> cells;
        for (const auto& cell : processor.matrixTable)
            cells.push_back (cell.sampleIndex);
        return cells;
    }
};

void expectProgressRules (const std::vector<std::pair<float, juce::String>>& progress)
{
    ASSERT_FALSE (progress.empty());
    EXPECT_EQ (progress.front().first, 0.0f);
    EXPECT_EQ (progress.front().second, "LOADING FILES");
    for (size_t i = 1; i < progress.size(); ++i)
    {
        ASSERT_GE (progress[i].first, progress[i - 1].first) << progress[i].second << " after " << progress[i - 1].second;
        ASSERT_LE (progress[i].first, 1.0f);
    }
}

/** The confidence label the summaries use. */
juce::String labelFor (float confidence)
{
    return confidence >= 0.7f ? "HIGH" : (confidence >= 0.45f ? "MEDIUM" : "LOW");
}

bool hasPhase (const std::vector<std::pair<float, juce::String>>& progress, const juce::String& phase, float fraction = -1.0f)
{
    for (const auto& p : progress)
        if (p.second == phase && (fraction < 0.0f || std::abs (p.first - fraction) < 1.0e-6f))
            return true;
    return false;
}
} // namespace

// Catches a refusal with the wrong text, made in the wrong order, or one that touches the processor.
TEST_F (StemImportFixture, RefusalsHaveTheirTexts)
{
    writeStem (file ("a.wav"), makeHits (1, twelveHits(), 5200.0), rate, 16);
    writeStem (file ("b48.wav"), makeHits (1, twelveHits(), 1000.0), 48000.0, 16);
    writeStem (file ("b44.wav"), makeHits (1, twelveHits(), 1000.0), 44100.0, 16);
    writeStem (file ("silent.wav"), zorvi::testing::makeSilence (1, 16000), rate, 16);
    {
        auto noise = zorvi::testing::makeSilence (1, 16000);
        zorvi::testing::addSteadyNoise (noise, 0, 0.01f);
        writeStem (file ("noise.wav"), noise, rate, 16);
    }
    {
        // One click too short for the 5 ms envelope to reach the detection level.
        auto click = zorvi::testing::makeSilence (1, 16000);
        click.setSample (0, 8000, 0.002f);
        writeStem (file ("click.wav"), click, rate, 24);
    }
    // Hits that are detected but whose trimmed peaks stay below the level a sample needs.
    writeStem (file ("faint.wav"), makeHits (1, twelveHits(), 5200.0, 0.004f / 0.76f), rate, 24);
    file ("junk.wav").replaceWithText ("not audio at all");
    file ("take.m4a").replaceWithText ("....ftypM4A ");

    juce::Array<juce::File> eleven;
    for (int i = 0; i < 11; ++i)
        eleven.add (file ("a.wav"));

    struct Case { juce::Array<juce::File> stems; int lead; juce::String text; };
    const std::vector<Case> cases {
        { {}, 0, "Choose from 1 to 10 audio stems" },
        { eleven, 0, "Choose from 1 to 10 audio stems" },
        { { file ("a.wav") }, -1, "Choose a lead stem" },
        { { file ("a.wav") }, 1, "Choose a lead stem" },
        { { file ("a.wav"), file ("junk.wav") }, 0, "Cannot read junk.wav" },
        { { file ("a.wav"), file ("take.m4a") }, 0, "Cannot read take.m4a" },
        { { file ("missing.wav") }, 0, "Cannot read missing.wav" },
        { { file ("b44.wav"), file ("b48.wav") }, 0, "All stems must use the same sample rate" },
        { { file ("silent.wav") }, 0, "No detectable audio in lead stem" },
        { { file ("noise.wav") }, 0, "Lead stem signal is too close to its noise floor" },
        { { file ("click.wav") }, 0, "No hits detected in lead stem" },
        { { file ("faint.wav") }, 0, "Detected hits could not be measured" },
    };
    for (const auto& c : cases)
    {
        Processor::OfflineImportAnalysis analysis;
        analysis.rawCandidateCount = 77;
        juce::String message;
        EXPECT_FALSE (run (c.stems, c.lead, message, &analysis)) << c.text;
        EXPECT_EQ (message, c.text);
        EXPECT_EQ (analysis.rawCandidateCount, 77) << "a failed analysis must leave its output alone";
        EXPECT_TRUE (processor.samples.empty());
    }
}

// Catches rates compared exactly: AIFF stems 0.4 Hz apart are one recording.
TEST_F (StemImportFixture, NearlyEqualAiffRatesAreAccepted)
{
    writeStem (file ("a.aiff"), makeHits (1, twelveHits(), 5200.0), 44100.0, 16);
    writeStem (file ("b.aiff"), makeHits (1, twelveHits(), 5200.0), 44100.4, 16);
    Processor::OfflineImportAnalysis analysis;
    juce::String message;
    EXPECT_TRUE (run ({ file ("a.aiff"), file ("b.aiff") }, 0, message, &analysis)) << message;
}

// Catches a failed analysis that leaves listening or a retake armed.
TEST_F (StemImportFixture, FailedAnalysisStillStopsLiveInput)
{
    writeStem (file ("silent.wav"), zorvi::testing::makeSilence (1, 16000), rate, 16);
    processor.listening = true;
    processor.retakeCell = 5;
    processor.retakeStart = 3;
    juce::String message;
    Processor::OfflineImportAnalysis analysis;
    EXPECT_FALSE (run ({ file ("silent.wav") }, 0, message, &analysis));
    EXPECT_FALSE (processor.listening.load());
    EXPECT_EQ (processor.retakeCell.load(), -1);
    EXPECT_EQ (processor.retakeStart.load(), -1);
}

// Catches another stem's trimmed peaks credited to the wrong hits, or one stem's peaks lost: each
// hit's linked peak is the loudest among the stems at that hit, here the lead on some hits, the
// stereo room on others and a third stem on every third hit.
TEST_F (StemImportFixture, LinkedPeakIsTheLoudestStemAtEachHit)
{
    const auto leadHits = twelveHits();
    auto roomHits = leadHits, overheadHits = leadHits;
    for (size_t k = 0; k < leadHits.size(); ++k)
    {
        roomHits[k].peakLevel = 0.9f - 0.06f * (float) k;
        overheadHits[k].peakLevel = k % 3 == 1 ? 0.95f : 0.05f;
    }
    writeStem (file ("kick.wav"), makeHits (1, leadHits, 5200.0), rate, 24);
    writeStem (file ("room.wav"), makeHits (2, roomHits, 5200.0, 1.0f, 11), rate, 24);
    writeStem (file ("overhead.wav"), makeHits (1, overheadHits, 5200.0, 1.0f, 21), rate, 24);

    Processor::OfflineImportAnalysis analysis;
    juce::String message;
    ASSERT_TRUE (run ({ file ("kick.wav"), file ("room.wav"), file ("overhead.wav") }, 0, message, &analysis)) << message;
    ASSERT_EQ (analysis.hits.size(), leadHits.size());
    for (size_t k = 0; k < leadHits.size(); ++k)
    {
        const float loudest = std::max ({ leadHits[k].peakLevel, roomHits[k].peakLevel, overheadHits[k].peakLevel });
        EXPECT_NEAR (analysis.hits[k].linkedPeakDb, 20.0f * std::log10 (loudest), 0.01f) << "hit " << k;
    }
}

// Catches a wrong analysis result: hits, positions, measures, source records, overview, message
// and the phases of its progress.
TEST_F (StemImportFixture, AnalysisResultAndProgress)
{
    const auto stems = writeKickAndRoom();
    Processor::OfflineImportAnalysis analysis;
    analysis.normalizeVelocityLayers = true; // kept from the caller
    juce::String message;
    ASSERT_TRUE (run (stems, 0, message, &analysis)) << message;

    const int vv = analysis.velocityColumns, rr = analysis.roundRobinRows;
    EXPECT_EQ (message, "Detected 12 hits, V" + juce::String (vv) + " x RR" + juce::String (rr) + ", " + juce::String (12 - vv * rr)
                            + " extra (" + labelFor (analysis.layoutConfidence) + " confidence)");
    ASSERT_EQ (analysis.hits.size(), 12u);
    EXPECT_EQ (analysis.rawCandidateCount, 12);
    EXPECT_TRUE (analysis.normalizeVelocityLayers);
    EXPECT_EQ (analysis.sourceFiles, stems);
    EXPECT_EQ (analysis.sourceSizes, (std::vector<juce::int64> { stems[0].getSize(), stems[1].getSize() }));
    EXPECT_EQ (analysis.sampleRate, rate);
    EXPECT_EQ (analysis.leadLengthSamples, framesFor (5200.0, rate));
    const auto hits = twelveHits();
    for (size_t k = 0; k < hits.size(); ++k)
    {
        const auto& hit = analysis.hits[k];
        EXPECT_EQ (hit.sourceSample, hits[k].startFrame) << k;
        EXPECT_DOUBLE_EQ (hit.timeSeconds, hit.sourceSample / rate);
        EXPECT_NEAR (hit.peakDb, 20.0f * std::log10 (hits[k].peakLevel), 0.01f);
        EXPECT_LT (hit.dynamicsDb, hit.peakDb);
        EXPECT_GE (hit.linkedPeakDb, hit.peakDb - 0.2f);
        EXPECT_GE (hit.impactScore, 0.0f) << "the classification scores every hit 0..100";
        EXPECT_LE (hit.impactScore, 100.0f);
    }
    ASSERT_EQ (analysis.waveforms.size(), 1u);
    EXPECT_EQ (analysis.waveforms[0].name, "kick");
    EXPECT_EQ (analysis.waveforms[0].minimum.size(), 10400u);
    EXPECT_TRUE (analysis.waveforms[0].hasData);
    EXPECT_GE (analysis.automaticRetriggerMs, 20);
    EXPECT_LE (analysis.automaticRetriggerMs, 500);

    expectProgressRules (progress);
    for (const auto& phase : { "LOADING FILES 1/2", "LOADING FILES 2/2", "ANALYZING NOISE 1/2", "ANALYZING NOISE 2/2",
                               "SCANNING LEAD STEM", "ANALYZING STRUCTURE", "REFINING ATTACKS", "MEASURING TAILS 1/12",
                               "MEASURING TAILS 12/12" })
        EXPECT_TRUE (hasPhase (progress, phase)) << phase;
    EXPECT_TRUE (hasPhase (progress, "CLASSIFYING DYNAMICS", 0.76f));
    EXPECT_TRUE (hasPhase (progress, "BUILDING LEAD OVERVIEW", 0.98f));
    EXPECT_EQ (progress.back().second, "ANALYSIS READY");
    EXPECT_EQ (progress.back().first, 1.0f);
    EXPECT_TRUE (processor.samples.empty()) << "an analysis builds nothing";
}

// Catches the import placing a stem played at a few levels in any order by its recording order
// (one snare at -24, -18, -12 and -6 dB, three times each, shuffled, became V12 x RR1 in recording
// order), through the whole path from the file: each level is a velocity layer, and the direct
// build fills each column with one level.
TEST_F (StemImportFixture, AShuffledStemIsPlacedByLoudness)
{
    const float levelDb[] = { -24.0f, -18.0f, -12.0f, -24.0f, -6.0f, -12.0f, -24.0f, -12.0f, -6.0f, -18.0f, -6.0f, -18.0f };
    std::vector<SyntheticHit> hits;
    for (int k = 0; k < 12; ++k)
        hits.push_back ({ framesFor (200.0 + 400.0 * k, rate), juce::Decibels::decibelsToGain (levelDb[k]), 30.0 });
    writeStem (file ("snare.wav"), makeHits (1, hits, 5200.0), rate, 24);

    Processor::OfflineImportAnalysis analysis;
    juce::String message;
    ASSERT_TRUE (run ({ file ("snare.wav") }, 0, message, &analysis)) << message;
    ASSERT_EQ (analysis.hits.size(), 12u);
    EXPECT_EQ (analysis.velocityColumns, 4) << message;
    EXPECT_EQ (analysis.roundRobinRows, 3) << message;
    for (size_t k = 0; k < 12; ++k)
    {
        EXPECT_TRUE (analysis.hits[k].included) << k;
        EXPECT_EQ (analysis.hits[k].velocityColumn, (int) (levelDb[k] + 24.0f) / 6) << k;
    }
}

// Catches the manual floor ignored or converted wrongly: -60 dB gives 0.001 for every stem.
TEST_F (StemImportFixture, ManualNoiseFloorGivesItsGain)
{
    const auto stems = writeKickAndRoom();
    processor.manualNoiseFloorEnabled = true;
    processor.manualNoiseFloorDb = -60.0f;
    Processor::OfflineImportAnalysis analysis;
    juce::String message;
    ASSERT_TRUE (run (stems, 0, message, &analysis)) << message;
    EXPECT_NEAR (analysis.leadNoiseFloorGain, 0.001f, 1.0e-7f);
    EXPECT_TRUE (hasPhase (progress, "ANALYZING NOISE 2/2", 0.30f));
}

// Catches a measured floor that ignores the quiet windows: steady noise of 0.002 under the hits.
TEST_F (StemImportFixture, MeasuredNoiseFloorOfTheLead)
{
    auto audio = makeHits (1, twelveHits(), 5200.0);
    zorvi::testing::addSteadyNoise (audio, 0, 0.002f);
    writeStem (file ("noisy.wav"), audio, rate, 24);
    Processor::OfflineImportAnalysis analysis;
    juce::String message;
    ASSERT_TRUE (run ({ file ("noisy.wav") }, 0, message, &analysis)) << message;
    EXPECT_NEAR (analysis.leadNoiseFloorGain, 0.002f, 0.00002f);
}

// Catches a source that is cut to its first hits: more hits than the library holds must fail.
TEST_F (StemImportFixture, TooManyHitsFailWithTheLimit)
{
    std::vector<SyntheticHit> hits;
    for (int k = 0; k < 300; ++k)
        hits.push_back ({ framesFor (100.0 + 150.0 * k, rate), 0.5f, 5.0 });
    writeStem (file ("many.wav"), makeHits (1, hits, 300 * 150.0 + 500.0), rate, 16);
    for (const bool analysisMode : { true, false })
    {
        Processor::OfflineImportAnalysis analysis;
        juce::String message;
        EXPECT_FALSE (run ({ file ("many.wav") }, 0, message, analysisMode ? &analysis : nullptr));
        EXPECT_EQ (message, "Detected more than 144 hits; reduce the source or import a selected range");
        EXPECT_TRUE (hasPhase (progress, "ANALYZING STRUCTURE", 0.47f));
        EXPECT_TRUE (processor.samples.empty());
    }
}

// Catches wrong slicing or routing: a 16-bit mono lead and a 24-bit stereo room give 3-channel
// samples whose raw channels are the stems from p - 50 ms; the commit and the summary.
TEST_F (StemImportFixture, ReviewedBuildSlicesEveryStem)
{
    const auto stems = writeKickAndRoom();
    Processor::OfflineImportAnalysis analysis;
    juce::String message;
    ASSERT_TRUE (run (stems, 0, message, &analysis)) << message;
    const auto reviewed = reviewedAs (analysis, 3, 4);

    processor.captureSlots[5].name = "KEEP";
    processor.captureSlots[5].enabled = false;
    ASSERT_TRUE (run (stems, 0, message, nullptr, &reviewed)) << message;
    EXPECT_EQ (message, "Imported 2 stems, sliced 12 hits into V3 x RR4 (" + labelFor (analysis.layoutConfidence)
                            + " layout confidence, AUTO retrigger " + juce::String (analysis.automaticRetriggerMs) + " ms)");

    const auto kick = readBack (stems[0]);
    const auto room = readBack (stems[1]);
    const int preRoll = framesFor (50.0, rate);
    ASSERT_EQ (processor.samples.size(), 12u);
    for (const auto& sample : processor.samples)
    {
        const auto p = analysis.hits[(size_t) sample.sourceOrder].sourceSample;
        ASSERT_EQ (sample.audio.getNumChannels(), 3);
        ASSERT_EQ (sample.raw.getNumChannels(), 3);
        EXPECT_EQ (sample.slotChannelStarts[0], 0);
        EXPECT_EQ (sample.slotChannelCounts[0], 1);
        EXPECT_EQ (sample.slotChannelStarts[1], 1);
        EXPECT_EQ (sample.slotChannelCounts[1], 2);
        EXPECT_EQ (sample.sourceFormat[0], 16);
        EXPECT_EQ (sample.sourceFormat[1], 24);
        for (int i = 0; i < sample.raw.getNumSamples(); i += 7)
        {
            ASSERT_EQ (sample.raw.getSample (0, i), kick.getSample (0, (int) p - preRoll + i));
            ASSERT_EQ (sample.raw.getSample (2, i), room.getSample (1, (int) p - preRoll + i));
        }
        // The reviewed cell holds the sample of that hit.
        const auto& hit = reviewed.hits[(size_t) sample.sourceOrder];
        EXPECT_EQ (processor.samples[(size_t) processor.matrixTable[(size_t) (hit.velocityColumn + hit.roundRobinRow * 12)].sampleIndex].sourceOrder,
                   sample.sourceOrder);
    }
    EXPECT_EQ (processor.columns.load(), 3);
    EXPECT_EQ (processor.rows.load(), 4);
    EXPECT_TRUE (processor.matrixComplete.load());
    EXPECT_EQ (processor.filledCellCount.load(), 12);

    EXPECT_EQ (processor.captureSlots[0].name, "kick");
    EXPECT_EQ (processor.captureSlots[1].name, "room");
    EXPECT_FALSE (processor.captureSlots[0].stereo.load());
    EXPECT_TRUE (processor.captureSlots[1].stereo.load());
    EXPECT_EQ (processor.captureSlots[5].name, "KEEP");
    EXPECT_FALSE (processor.captureSlots[5].enabled.load()) << "a slot without a stem keeps its setup";
    EXPECT_TRUE (processor.captureSlots[0].enabled.load());
    EXPECT_TRUE (processor.captureSlots[1].enabled.load());
    EXPECT_EQ (processor.importedSlotMask.load(), 3);
    EXPECT_EQ (processor.noiseMask, 3);
    EXPECT_LT (processor.offlineNoise[0], -80.0f); // near-silence between hits
    EXPECT_GE (processor.offlineNoise[0], -96.0f);
    EXPECT_EQ (processor.offlineNoise[5], -80.0f);
    EXPECT_EQ (processor.captureMode.load(), 1);
    EXPECT_EQ (processor.sourceMode.load(), Processor::InputSourceMode::AudioStems);
    EXPECT_EQ (processor.offlineRetrigger.load(), analysis.automaticRetriggerMs);
    {
        const std::lock_guard<std::mutex> lock (processor.importMutex);
        EXPECT_TRUE (processor.importAnalysisValid);
        EXPECT_TRUE (processor.importProcessingValid);
        EXPECT_EQ (processor.importedSourceFiles, stems);
        EXPECT_TRUE (processor.offlineImportAnalysis.waveforms.empty());
        EXPECT_EQ (processor.offlineImportAnalysis.hits.size(), 12u);
    }

    expectProgressRules (progress);
    EXPECT_FALSE (hasPhase (progress, "ANALYZING STRUCTURE"));
    EXPECT_FALSE (hasPhase (progress, "REFINING ATTACKS"));
    EXPECT_TRUE (hasPhase (progress, "BUILDING SAMPLES 1/12", 0.76f + 0.22f * 0.5f / 12.0f));
    EXPECT_TRUE (hasPhase (progress, "BUILDING SAMPLES 12/12", 0.98f));
    EXPECT_TRUE (hasPhase (progress, "FINALIZING LIBRARY", 0.98f));
    EXPECT_EQ (progress.back().second, "COMPLETE");
}

// Catches the lead not going to slot 0, and channels beyond the second of a file being used.
TEST_F (StemImportFixture, RoutingOfOneToFourChannelFiles)
{
    writeStem (file ("overheads.wav"), makeHits (4, twelveHits(), 5200.0, 0.5f, 3), rate, 16);
    writeStem (file ("snare.wav"), makeHits (1, twelveHits(), 5200.0), rate, 16);
    writeStem (file ("room.wav"), makeHits (2, twelveHits(), 5200.0, 0.3f, 5), rate, 16);
    const juce::Array<juce::File> stems { file ("overheads.wav"), file ("snare.wav"), file ("room.wav") };
    juce::String message;
    ASSERT_TRUE (run (stems, 1, message)) << message;
    ASSERT_FALSE (processor.samples.empty());
    const auto& sample = processor.samples.front();
    EXPECT_EQ (sample.audio.getNumChannels(), 5);
    EXPECT_EQ (sample.slotChannelCounts[0], 1);
    EXPECT_EQ (sample.slotChannelCounts[1], 2);
    EXPECT_EQ (sample.slotChannelStarts[2], 3);
    EXPECT_EQ (sample.slotChannelCounts[2], 2);
    EXPECT_EQ (processor.captureSlots[0].name, "snare");
    EXPECT_EQ (processor.captureSlots[1].name, "overheads");
    EXPECT_EQ (processor.captureSlots[2].name, "room");
    EXPECT_EQ (processor.importedSlotMask.load(), 7);
    EXPECT_TRUE (message.startsWith ("Imported 3 stems, sliced 12 hits into V" + juce::String (processor.columns.load()) + " x RR"
                                      + juce::String (processor.rows.load()) + " ("))
        << message;
    EXPECT_TRUE (message.endsWith (" layout confidence, AUTO retrigger " + juce::String (processor.offlineRetrigger.load()) + " ms)"))
        << message;
}

// Catches compressed stems that cannot be built from: a FLAC lead and an Ogg Vorbis room.
TEST_F (StemImportFixture, CompressedStemsBuild)
{
    writeStem (file ("kick.flac"), makeHits (1, twelveHits(), 5200.0), rate, 16);
    writeStem (file ("room.ogg"), makeHits (2, twelveHits(), 5200.0, 0.5f, 9), rate, 16);
    juce::String message;
    ASSERT_TRUE (run ({ file ("kick.flac"), file ("room.ogg") }, 0, message)) << message;
    EXPECT_EQ (processor.samples.size(), 12u);
    EXPECT_EQ (processor.samples.front().audio.getNumChannels(), 3);
}

// Catches a build from stale analysis, and a failed build that damages the previous library.
TEST_F (StemImportFixture, ReviewedBuildRefusalsLeaveTheLibraryAlone)
{
    buildSomething();
    const auto stems = writeKickAndRoom();
    Processor::OfflineImportAnalysis analysis;
    juce::String message;
    ASSERT_TRUE (run (stems, 0, message, &analysis)) << message;
    const auto librarySize = processor.samples.size();
    const auto cells = matrixIndices();
    const int columns = processor.columns.load();
    const int retrigger = processor.offlineRetrigger.load();
    const auto leadName = processor.captureSlots[0].name;
    const auto importedFiles = [this] {
        const std::lock_guard<std::mutex> lock (processor.importMutex);
        return processor.importedSourceFiles;
    };
    const auto filesBefore = importedFiles();
    ASSERT_EQ (leadName, "previous");

    auto good = reviewedAs (analysis, 3, 4);
    auto incomplete = reviewedAs (analysis, 3, 4);
    incomplete.hits[11].included = false;
    auto badRow = reviewedAs (analysis, 3, 4);
    badRow.hits[4].roundRobinRow = -1;
    auto twoInOneCell = reviewedAs (analysis, 3, 4);
    twoInOneCell.hits[5].velocityColumn = 0;
    twoInOneCell.hits[5].roundRobinRow = 0;
    auto oneHitTwoCells = reviewedAs (analysis, 3, 4);
    oneHitTwoCells.hits[1].sourceSample = oneHitTwoCells.hits[0].sourceSample;
    auto otherLead = good;
    otherLead.leadFileIndex = 1;
    auto shortfall = good;
    shortfall.hits[7].sourceSample = framesFor (5100.0, rate); // digital silence: no sample
    auto instrument = shortfall;
    instrument.midiScheduleAuthoritative = true;

    struct Case { const Processor::OfflineImportAnalysis* reviewed; juce::String text; };
    const std::vector<Case> cases {
        { &otherLead, "Source files changed after analysis; analyze them again" },
        { &badRow, "Import analysis contains an invalid hit assignment; analyze again" },
        { &twoInOneCell, "Import analysis assigns multiple hits to one cell" },
        { &oneHitTwoCells, "Import analysis assigns one hit to multiple cells; analyze again" },
        { &incomplete, "Import analysis matrix is incomplete; choose a smaller matrix or refit" },
        { &shortfall, "Could only build 11 / 12 reviewed audio hits" },
        { &instrument, "The instrument returned usable audio for 11 / 12 MIDI triggers" },
    };
    for (const auto& c : cases)
    {
        EXPECT_FALSE (run (stems, 0, message, nullptr, c.reviewed)) << c.text;
        EXPECT_EQ (message, c.text);
        EXPECT_EQ (processor.samples.size(), librarySize) << c.text;
        EXPECT_EQ (matrixIndices(), cells) << c.text;
        EXPECT_EQ (processor.columns.load(), columns) << c.text;
        EXPECT_EQ (processor.offlineRetrigger.load(), retrigger) << c.text;
        EXPECT_EQ (processor.captureSlots[0].name, leadName) << c.text;
        EXPECT_EQ (importedFiles(), filesBefore) << c.text;
    }

    // A stem re-saved after the analysis.
    stems[1].setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::hours (1));
    EXPECT_FALSE (run (stems, 0, message, nullptr, &good));
    EXPECT_EQ (message, "Source files changed after analysis; analyze them again");
    EXPECT_EQ (processor.samples.size(), librarySize);
    EXPECT_EQ (matrixIndices(), cells);
}

// Catches a store floor of the direct build's own: a hit of peak 0.005 (below the live capture's
// 0.006) is detected, and stored by the direct build as by the reviewed one, so the direct build
// sizes its matrix from every hit, as the review's proposal does.
TEST_F (StemImportFixture, AQuietHitIsStoredByBothBuilds)
{
    auto hits = twelveHits();
    hits[6].peakLevel = 0.005f;
    writeStem (file ("quiet.wav"), makeHits (1, hits, 5200.0), rate, 24);
    const juce::Array<juce::File> stems { file ("quiet.wav") };

    Processor::OfflineImportAnalysis analysis;
    juce::String message;
    ASSERT_TRUE (run (stems, 0, message, &analysis)) << message;
    ASSERT_EQ (analysis.hits.size(), 12u);

    ASSERT_TRUE (run (stems, 0, message)) << message;
    EXPECT_EQ (processor.samples.size(), 12u);
    EXPECT_TRUE (message.startsWith ("Imported 1 stems, sliced 12 hits into V" + juce::String (processor.columns.load()) + " x RR"
                                      + juce::String (processor.rows.load()) + " ("))
        << message;
    EXPECT_GE (processor.columns.load() * processor.rows.load(), 12);
    EXPECT_EQ (processor.filledCellCount.load(), 12);
    {
        const std::lock_guard<std::mutex> lock (processor.importMutex);
        EXPECT_FALSE (processor.importAnalysisValid) << "a direct build keeps no reviewed analysis";
        EXPECT_TRUE (processor.offlineImportAnalysis.hits.empty());
    }

    const auto reviewed = reviewedAs (analysis, 4, 3);
    ASSERT_TRUE (run (stems, 0, message, nullptr, &reviewed)) << message;
    EXPECT_EQ (processor.samples.size(), 12u);
}

// Catches normalisation gains not applied or not recorded per column.
TEST_F (StemImportFixture, VelocityLayerNormalisation)
{
    const auto stems = writeKickAndRoom();
    Processor::OfflineImportAnalysis analysis;
    juce::String message;
    ASSERT_TRUE (run (stems, 0, message, &analysis)) << message;
    auto reviewed = reviewedAs (analysis, 3, 4);
    reviewed.normalizeVelocityLayers = true;
    reviewed.velocityNormalizationGainDb = { -3.0f, 0.0f, -120.0f };
    reviewed.normalizationTargetDb = -1.0f;
    reviewed.normalizationAmount = 0.8f;
    ASSERT_TRUE (run (stems, 0, message, nullptr, &reviewed)) << message;
    EXPECT_TRUE (message.contains (", layers normalized to -1.0 dBFS at 80% (" + labelFor (analysis.layoutConfidence) + " layout confidence"))
        << message;
    for (int column = 0; column < 3; ++column)
    {
        const float expected = column == 0 ? 0.70794576f : (column == 1 ? 1.0f : 0.0f);
        for (int row = 0; row < 4; ++row)
        {
            const int index = processor.matrixTable[(size_t) (column + row * 12)].sampleIndex;
            ASSERT_GE (index, 0);
            EXPECT_NEAR (processor.samples[(size_t) index].layerNormalizationGain, expected, 1.0e-6f);
        }
    }
}

// Catches slot names written from the job thread: they are applied on the message thread.
TEST_F (StemImportFixture, SlotSetupOfABackgroundBuildArrivesOnTheMessageThread)
{
    const auto stems = writeKickAndRoom();
    processor.captureSlots[0].name = "BEFORE";
    auto job = std::async (std::launch::async, [&] {
        juce::String message;
        return processor.processAudioStems (stems, 0, message, nullptr, nullptr, nullptr);
    });
    ASSERT_TRUE (job.get());
    EXPECT_EQ (processor.captureSlots[0].name, "BEFORE") << "written off the message thread";
    EXPECT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return processor.captureSlots[0].name == "kick"; }, 5000));
    EXPECT_EQ (processor.captureSlots[1].name, "room");
    EXPECT_EQ (processor.noiseMask, 3);
}

// 24 hits recorded as four blocks of six, each block about 6 dB louder
// than the one before, become V4 x RR6 with the blocks as columns in recording order, in the
// analysis and in a direct build.
TEST_F (StemImportFixture, AnalysisClassifiesBlocksByLoudness)
{
    std::vector<SyntheticHit> hits;
    const float levels[] = { 0.05f, 0.1f, 0.2f, 0.4f };
    for (int block = 0; block < 4; ++block)
        for (int k = 0; k < 6; ++k)
            hits.push_back ({ framesFor (200.0 + 3600.0 * block + 400.0 * k, rate), levels[block], 30.0 });
    writeStem (file ("blocks.wav"), makeHits (1, hits, 15000.0), rate, 24);
    Processor::OfflineImportAnalysis analysis;
    juce::String message;
    ASSERT_TRUE (run ({ file ("blocks.wav") }, 0, message, &analysis)) << message;
    EXPECT_TRUE (message.startsWith ("Detected 24 hits, V4 x RR6, 0 extra (")) << message;
    ASSERT_EQ (analysis.hits.size(), 24u);
    for (int k = 0; k < 24; ++k)
    {
        EXPECT_EQ (analysis.hits[(size_t) k].velocityColumn, k / 6) << k;
        EXPECT_EQ (analysis.hits[(size_t) k].roundRobinRow, k % 6) << k;
        EXPECT_TRUE (analysis.hits[(size_t) k].included);
    }

    ASSERT_TRUE (run ({ file ("blocks.wav") }, 0, message)) << message;
    EXPECT_TRUE (message.startsWith ("Imported 1 stems, sliced 24 hits into V4 x RR6 (")) << message;
}

namespace
{
/** Splits "PHASE i/n" into its index and count; both 0 for a phase without a count. */
std::pair<int, int> countOf (const juce::String& phase)
{
    const auto tail = phase.fromLastOccurrenceOf (" ", false, false);
    if (! tail.containsChar ('/'))
        return { 0, 0 };
    return { tail.upToFirstOccurrenceOf ("/", false, false).getIntValue(), tail.fromFirstOccurrenceOf ("/", false, false).getIntValue() };
}

/** Checks every report against its phase's formula and the order of the phases. */
void expectPhaseFormulas (const std::vector<std::pair<float, juce::String>>& progress, const std::vector<juce::String>& order,
                          int stems)
{
    expectProgressRules (progress);
    size_t position = 0;
    for (const auto& [fraction, phase] : progress)
    {
        SCOPED_TRACE (phase + " at " + juce::String (fraction, 5));
        // Phases come in the listed order; a phase may repeat but never return after a later one.
        while (position < order.size() && ! phase.startsWith (order[position]))
            ++position;
        ASSERT_LT (position, order.size()) << "phase out of order or unknown";

        const auto [i, n] = countOf (phase);
        constexpr float tolerance = 1.0e-5f;
        float low = 0.0f, high = 1.0f; // the range every report of the phase must lie in
        if (phase.startsWith ("LOADING FILES"))
        {
            low = high = n > 0 ? 0.05f * (float) i / (float) n : 0.0f;
        }
        else if (phase.startsWith ("ANALYZING NOISE"))
        {
            low = 0.05f + 0.25f * (float) (i - 1) / (float) n;
            high = 0.05f + 0.25f * (float) i / (float) n;
        }
        else if (phase == "SCANNING LEAD STEM")
        {
            low = 0.30f;
            high = 0.36f;
        }
        else if (phase == "ANALYZING STRUCTURE")
        {
            low = 0.36f;
            high = 0.47f;
        }
        else if (phase == "REFINING ATTACKS")
        {
            low = 0.47f + tolerance;
            high = 0.48f;
        }
        else if (phase.startsWith ("MEASURING TAILS"))
        {
            low = high = 0.48f + 0.18f * (float) i / (float) n;
        }
        else if (phase == "CLASSIFYING DYNAMICS")
        {
            low = high = 0.76f;
        }
        else if (phase.startsWith ("BUILDING SAMPLES"))
        {
            // After each stem s of hit i: 0.76 + 0.22 x (i - 1 + s / stems) / n for some s in 1..stems.
            bool matches = false;
            for (int s = 1; s <= stems; ++s)
                matches = matches || std::abs (fraction - (0.76f + 0.22f * ((float) (i - 1) + (float) s / (float) stems) / (float) n)) < tolerance;
            EXPECT_TRUE (matches);
        }
        else if (phase == "BUILDING LEAD OVERVIEW" || phase == "FINALIZING LIBRARY")
        {
            low = high = 0.98f;
        }
        else if (phase == "ANALYSIS READY" || phase == "COMPLETE")
        {
            low = high = 1.0f;
        }
        EXPECT_GE (fraction, low - tolerance);
        EXPECT_LE (fraction, high + tolerance);
    }
}
} // namespace

// Catches a phase reported with the wrong fraction, out of its order, or a stem or hit count that
// is not the one the phase counts, in the analysis and in the direct build.
TEST_F (StemImportFixture, ProgressFollowsEachPhaseFormula)
{
    const auto stems = writeKickAndRoom();
    Processor::OfflineImportAnalysis analysis;
    juce::String message;
    ASSERT_TRUE (run (stems, 0, message, &analysis)) << message;
    expectPhaseFormulas (progress,
                         { "LOADING FILES", "ANALYZING NOISE", "SCANNING LEAD STEM", "ANALYZING STRUCTURE", "REFINING ATTACKS",
                           "MEASURING TAILS", "CLASSIFYING DYNAMICS", "BUILDING LEAD OVERVIEW", "ANALYSIS READY" },
                         2);
    EXPECT_TRUE (hasPhase (progress, "LOADING FILES 2/2", 0.05f));
    EXPECT_TRUE (hasPhase (progress, "ANALYZING NOISE 1/2", 0.175f));
    EXPECT_TRUE (hasPhase (progress, "ANALYZING NOISE 2/2", 0.30f));
    EXPECT_TRUE (hasPhase (progress, "REFINING ATTACKS", 0.48f));
    EXPECT_TRUE (hasPhase (progress, "ANALYZING STRUCTURE", 0.47f)) << "the whole lead was scanned";

    ASSERT_TRUE (run (stems, 0, message)) << message;
    expectPhaseFormulas (progress,
                         { "LOADING FILES", "ANALYZING NOISE", "SCANNING LEAD STEM", "ANALYZING STRUCTURE", "REFINING ATTACKS",
                           "MEASURING TAILS", "CLASSIFYING DYNAMICS", "BUILDING SAMPLES", "FINALIZING LIBRARY", "COMPLETE" },
                         2);
    for (int k = 1; k <= 12; ++k)
        EXPECT_TRUE (hasPhase (progress, "BUILDING SAMPLES " + juce::String (k) + "/12", 0.76f + 0.22f * (float) k / 12.0f)) << k;

    // With the manual floor the noise phase is one report per stem and the lead's peak is a pass of its own.
    processor.manualNoiseFloorEnabled = true;
    processor.manualNoiseFloorDb = -60.0f;
    ASSERT_TRUE (run (stems, 0, message, &analysis)) << message;
    expectPhaseFormulas (progress,
                         { "LOADING FILES", "ANALYZING NOISE", "SCANNING LEAD STEM", "ANALYZING STRUCTURE", "REFINING ATTACKS",
                           "MEASURING TAILS", "CLASSIFYING DYNAMICS", "BUILDING LEAD OVERVIEW", "ANALYSIS READY" },
                         2);
    EXPECT_TRUE (hasPhase (progress, "ANALYZING NOISE 1/2", 0.175f));
    EXPECT_TRUE (hasPhase (progress, "SCANNING LEAD STEM", 0.36f));
}

// Catches a noise floor that is not the window at 80 % of the quietest 30 %, through the whole
// import: 40 windows of 50 ms, 30 of them steady at distinct levels in shuffled order, 10 with hits;
// the 10th quietest level is the floor. Also the clamps: a silent stem gives -96 dB, a stem that is
// loud throughout -6 dB.
TEST_F (StemImportFixture, NoiseFloorOfEveryStemFollowsTheWindowRule)
{
    const int window = framesFor (50.0, rate);
    auto lead = zorvi::testing::makeSilence (1, 40 * window);
    const auto levelOf = [] (int rank) { return 0.0005f * (1.0f + 0.1f * (float) rank); };
    for (int w = 0; w < 30; ++w)
    {
        const float level = levelOf ((w * 7) % 30); // every rank 0..29 once, shuffled
        for (int i = 0; i < window; ++i)
            lead.setSample (0, w * window + i, (i % 2 == 0 ? 1.0f : -1.0f) * level);
    }
    std::vector<SyntheticHit> hits;
    for (int w = 30; w < 40; ++w)
        hits.push_back ({ w * window, 0.5f, 8.0 });
    zorvi::testing::addDecayingNoiseHits (lead, 0, rate, hits, 3);
    writeStem (file ("lead.wav"), lead, rate, 24);

    auto silent = zorvi::testing::makeSilence (1, 40 * window);
    zorvi::testing::addDecayingNoiseHits (silent, 0, rate, hits, 4);
    writeStem (file ("silent.wav"), silent, rate, 24);

    auto loud = zorvi::testing::makeSilence (2, 40 * window);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < loud.getNumSamples(); ++i)
            loud.setSample (c, i, (i % 2 == 0 ? 0.8f : -0.8f));
    writeStem (file ("loud.wav"), loud, rate, 24);

    const juce::Array<juce::File> stems { file ("lead.wav"), file ("silent.wav"), file ("loud.wav") };
    const float expected = levelOf (9); // c = ceil (0.3 x 40) = 12, k = round (0.8 x 11) = 9

    Processor::OfflineImportAnalysis analysis;
    juce::String message;
    ASSERT_TRUE (run (stems, 0, message, &analysis)) << message;
    EXPECT_NEAR (analysis.leadNoiseFloorGain, expected, 2.0e-6f);

    ASSERT_TRUE (run (stems, 0, message)) << message;
    EXPECT_NEAR (processor.offlineNoise[0], 20.0f * std::log10 (expected), 0.01f);
    EXPECT_FLOAT_EQ (processor.offlineNoise[1], -96.0f);
    EXPECT_FLOAT_EQ (processor.offlineNoise[2], -6.0f);
    EXPECT_EQ (processor.noiseMask, 7);
}

// Catches the manual floor applied to the lead only: with it at -60 dB every stem's floor is 0.001.
TEST_F (StemImportFixture, ManualNoiseFloorAppliesToEveryStem)
{
    const auto stems = writeKickAndRoom();
    processor.manualNoiseFloorEnabled = true;
    processor.manualNoiseFloorDb = -60.0f;
    juce::String message;
    ASSERT_TRUE (run (stems, 0, message)) << message;
    EXPECT_NEAR (processor.offlineNoise[0], -60.0f, 1.0e-4f);
    EXPECT_NEAR (processor.offlineNoise[1], -60.0f, 1.0e-4f);
}

// Catches a limit off by one: 144 hits are imported, 145 refused, in both modes.
TEST_F (StemImportFixture, HitLimitIsOneHundredAndFortyFour)
{
    for (const int count : { 144, 145 })
    {
        SCOPED_TRACE (juce::String (count) + " hits");
        std::vector<SyntheticHit> hits;
        for (int k = 0; k < count; ++k)
            hits.push_back ({ framesFor (100.0 + 150.0 * k, rate), 0.3f + 0.002f * (float) (k % 50), 5.0 });
        const auto name = "hits" + juce::String (count) + ".wav";
        writeStem (file (name), makeHits (1, hits, count * 150.0 + 500.0), rate, 16);

        Processor::OfflineImportAnalysis analysis;
        juce::String message;
        const bool analysed = run ({ file (name) }, 0, message, &analysis);
        if (count == 144)
        {
            ASSERT_TRUE (analysed) << message;
            EXPECT_EQ (analysis.hits.size(), 144u);
            EXPECT_TRUE (message.startsWith ("Detected 144 hits, V")) << message;
            ASSERT_TRUE (run ({ file (name) }, 0, message)) << message;
            EXPECT_EQ (processor.samples.size(), 144u);
        }
        else
        {
            EXPECT_FALSE (analysed);
            EXPECT_EQ (message, "Detected more than 144 hits; reduce the source or import a selected range");
            EXPECT_FALSE (run ({ file (name) }, 0, message));
            EXPECT_EQ (message, "Detected more than 144 hits; reduce the source or import a selected range");
            EXPECT_EQ (processor.samples.size(), 144u) << "the refused import keeps the library it found";
        }
    }
}

// Catches compressed stems reopened per hit or per pass: once the stems are open, moving the files
// away must not change what the analysis or the build reads.
TEST_F (StemImportFixture, CompressedStemsAreReadThroughTheReadersOpenedFirst)
{
    writeStem (file ("kick.flac"), makeHits (1, twelveHits(), 5200.0), rate, 16);
    writeStem (file ("room.ogg"), makeHits (2, twelveHits(), 5200.0, 0.5f, 9), rate, 16);
    const juce::Array<juce::File> stems { file ("kick.flac"), file ("room.ogg") };
    const auto kick = readBack (stems[0]);
    const auto room = readBack (stems[1]);

    Processor::OfflineImportAnalysis reference;
    juce::String message;
    ASSERT_TRUE (run (stems, 0, message, &reference)) << message;

    const auto moveAway = [&] {
        for (const auto& stem : stems)
        {
            if (stem.existsAsFile())
            {
                EXPECT_TRUE (stem.moveFileTo (stem.withFileExtension (".moved")));
            }
        }
    };
    const auto moveBack = [&] {
        for (const auto& stem : stems)
        {
            if (! stem.existsAsFile())
            {
                EXPECT_TRUE (stem.withFileExtension (".moved").moveFileTo (stem));
            }
        }
    };
    const auto runMovingAwayAt = [&] (const juce::String& phase, Processor::OfflineImportAnalysis* out) {
        bool moved = false;
        juce::String text;
        const bool ok = processor.processAudioStems (stems, 0, text, [&] (float, const juce::String& reported) {
            if (! moved && reported == phase)
            {
                moved = true;
                moveAway();
            }
        }, out, nullptr);
        moveBack();
        EXPECT_TRUE (moved) << phase;
        return std::make_pair (ok, text);
    };

    Processor::OfflineImportAnalysis analysis;
    const auto analysed = runMovingAwayAt ("LOADING FILES 2/2", &analysis);
    ASSERT_TRUE (analysed.first) << analysed.second;
    EXPECT_EQ (analysed.second, message);
    ASSERT_EQ (analysis.hits.size(), reference.hits.size());
    for (size_t k = 0; k < analysis.hits.size(); ++k)
    {
        EXPECT_EQ (analysis.hits[k].sourceSample, reference.hits[k].sourceSample);
        EXPECT_EQ (analysis.hits[k].linkedPeakDb, reference.hits[k].linkedPeakDb);
    }

    const auto built = runMovingAwayAt ("BUILDING SAMPLES 1/12", nullptr);
    ASSERT_TRUE (built.first) << built.second;
    ASSERT_EQ (processor.samples.size(), 12u);
    const int preRoll = framesFor (50.0, rate);
    for (const auto& sample : processor.samples)
    {
        const auto p = reference.hits[(size_t) sample.sourceOrder].sourceSample;
        ASSERT_EQ (sample.raw.getNumChannels(), 3);
        for (int i = 0; i < sample.raw.getNumSamples(); i += 5)
        {
            ASSERT_EQ (sample.raw.getSample (0, i), kick.getSample (0, (int) p - preRoll + i));
            ASSERT_EQ (sample.raw.getSample (1, i), room.getSample (0, (int) p - preRoll + i));
        }
    }
}
