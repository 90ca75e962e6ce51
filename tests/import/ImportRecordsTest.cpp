// The analysis records carried from the analysis to the review and back to the build: their
// defaults, the packed hit, and copies that are independent of their source.

#include "engine/PluginProcessor.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <utility>

namespace
{
using Processor = ZorviQuendalAudioProcessor;
using Analysis = Processor::OfflineImportAnalysis;
using Hit = Processor::OfflineImportHit;
using Waveform = Processor::OfflineImportWaveform;

/** An analysis as large as a long session leaves it: several hundred hits and a full overview. */
Analysis makeLargeAnalysis()
{
    Analysis analysis;
    analysis.sourceFiles.add (juce::File ("/stems/kick.wav"));
    analysis.sourceFiles.add (juce::File ("/stems/room.wav"));
    analysis.sourceSizes = { 1000, 2000 };
    analysis.sourceModificationTimes = { 111, 222 };
    Waveform overview;
    overview.name = "kick";
    overview.minimum.assign (1048576, -0.5f);
    overview.maximum.assign (1048576, 0.5f);
    overview.durationSeconds = 600.0;
    overview.channelCount = 2;
    overview.hasData = true;
    analysis.waveforms.push_back (overview);
    for (int k = 0; k < 400; ++k)
    {
        Hit hit;
        hit.sourceSample = 1000 * (k + 1);
        hit.timeSeconds = hit.sourceSample / 48000.0;
        hit.peakDb = -6.0f - (float) (k % 12);
        hit.velocityColumn = k % 12;
        hit.roundRobinRow = k / 12;
        hit.included = k < 144;
        analysis.hits.push_back (hit);
    }
    analysis.leadFileIndex = 1;
    analysis.velocityColumns = 12;
    analysis.roundRobinRows = 12;
    analysis.rawCandidateCount = 145;
    analysis.automaticRetriggerMs = 230;
    analysis.layoutConfidence = 0.8f;
    analysis.velocityNormalizationGainDb[3] = -2.5f;
    analysis.normalizeVelocityLayers = true;
    analysis.midiScheduleAuthoritative = true;
    analysis.normalizationTargetDb = -3.0f;
    analysis.normalizationAmount = 0.5f;
    analysis.leadNoiseFloorGain = 0.002f;
    analysis.sampleRate = 48000.0;
    analysis.leadLengthSamples = 48000 * 600;
    return analysis;
}

void expectSameScalars (const Analysis& a, const Analysis& b)
{
    EXPECT_EQ (a.leadFileIndex, b.leadFileIndex);
    EXPECT_EQ (a.velocityColumns, b.velocityColumns);
    EXPECT_EQ (a.roundRobinRows, b.roundRobinRows);
    EXPECT_EQ (a.rawCandidateCount, b.rawCandidateCount);
    EXPECT_EQ (a.automaticRetriggerMs, b.automaticRetriggerMs);
    EXPECT_EQ (a.layoutConfidence, b.layoutConfidence);
    EXPECT_EQ (a.velocityNormalizationGainDb, b.velocityNormalizationGainDb);
    EXPECT_EQ (a.normalizeVelocityLayers, b.normalizeVelocityLayers);
    EXPECT_EQ (a.midiScheduleAuthoritative, b.midiScheduleAuthoritative);
    EXPECT_EQ (a.normalizationTargetDb, b.normalizationTargetDb);
    EXPECT_EQ (a.normalizationAmount, b.normalizationAmount);
    EXPECT_EQ (a.leadNoiseFloorGain, b.leadNoiseFloorGain);
    EXPECT_EQ (a.sampleRate, b.sampleRate);
    EXPECT_EQ (a.leadLengthSamples, b.leadLengthSamples);
}
} // namespace

// Catches a wrong default that a fresh analysis or a stored project would inherit.
TEST (ImportRecords, DefaultAnalysis)
{
    const Analysis analysis;
    EXPECT_EQ (analysis.velocityColumns, 1);
    EXPECT_EQ (analysis.roundRobinRows, 1);
    EXPECT_EQ (analysis.automaticRetriggerMs, 70);
    EXPECT_EQ (analysis.layoutConfidence, 0.0f);
    EXPECT_FALSE (analysis.normalizeVelocityLayers);
    EXPECT_FALSE (analysis.midiScheduleAuthoritative);
    EXPECT_EQ (analysis.normalizationTargetDb, -1.0f);
    EXPECT_EQ (analysis.normalizationAmount, 1.0f);
    EXPECT_EQ (analysis.leadNoiseFloorGain, 0.0001f);
    EXPECT_EQ (analysis.sampleRate, 0.0);
    EXPECT_EQ (analysis.leadLengthSamples, 0);
    EXPECT_EQ (analysis.leadFileIndex, 0);
    EXPECT_EQ (analysis.rawCandidateCount, 0);
    EXPECT_TRUE (analysis.sourceFiles.isEmpty());
    EXPECT_TRUE (analysis.sourceSizes.empty());
    EXPECT_TRUE (analysis.sourceModificationTimes.empty());
    EXPECT_TRUE (analysis.waveforms.empty());
    EXPECT_TRUE (analysis.hits.empty());
    for (int c = 0; c < 12; ++c)
    {
        EXPECT_EQ (analysis.velocityImpactMinimum[(size_t) c], 0.0f);
        EXPECT_EQ (analysis.velocityImpactMaximum[(size_t) c], 0.0f);
        EXPECT_EQ (analysis.velocityNormalizationGainDb[(size_t) c], 0.0f);
    }
}

// Catches a hit that stops being a plain packed value (padding, a pointer or an owning member).
TEST (ImportRecords, HitIsAPackedPlainValue)
{
    EXPECT_TRUE (std::is_trivially_copyable_v<Hit>);
    EXPECT_EQ (sizeof (Hit), 48u);
    const Hit hit;
    EXPECT_EQ (hit.impactScore, 0.0f);
    EXPECT_FALSE (hit.included || hit.excludedByUser || hit.automaticExtra || hit.manualAssignment);
}

// Catches a shallow or partial copy: the copy equals the source, and editing it leaves the source
// as it was (the review edits its own copy while the processor keeps the stored one).
TEST (ImportRecords, CopiesAreEqualAndIndependent)
{
    const auto source = makeLargeAnalysis();
    for (const bool assign : { false, true })
    {
        SCOPED_TRACE (assign ? "copy assignment" : "copy construction");
        Analysis copy;
        if (assign)
            copy = source;
        else
            copy = Analysis (source);

        EXPECT_EQ (copy.sourceFiles, source.sourceFiles);
        EXPECT_EQ (copy.sourceSizes, source.sourceSizes);
        EXPECT_EQ (copy.sourceModificationTimes, source.sourceModificationTimes);
        ASSERT_EQ (copy.waveforms.size(), 1u);
        EXPECT_EQ (copy.waveforms[0].name, "kick");
        EXPECT_EQ (copy.waveforms[0].minimum, source.waveforms[0].minimum);
        EXPECT_EQ (copy.waveforms[0].maximum, source.waveforms[0].maximum);
        EXPECT_EQ (copy.waveforms[0].durationSeconds, 600.0);
        EXPECT_EQ (copy.waveforms[0].channelCount, 2);
        EXPECT_TRUE (copy.waveforms[0].hasData);
        ASSERT_EQ (copy.hits.size(), source.hits.size());
        for (size_t k = 0; k < copy.hits.size(); ++k)
        {
            EXPECT_EQ (copy.hits[k].sourceSample, source.hits[k].sourceSample);
            EXPECT_EQ (copy.hits[k].included, source.hits[k].included);
        }
        expectSameScalars (copy, source);

        copy.hits[10].velocityColumn = 7;
        copy.hits[10].excludedByUser = true;
        copy.waveforms[0].maximum[5] = 0.9f;
        EXPECT_EQ (source.hits[10].velocityColumn, 10);
        EXPECT_FALSE (source.hits[10].excludedByUser);
        EXPECT_EQ (source.waveforms[0].maximum[5], 0.5f);
    }
}

// Catches a move that drops or resets the scalar fields of the target.
TEST (ImportRecords, MoveKeepsTheScalars)
{
    const auto reference = makeLargeAnalysis();
    auto source = reference;
    Analysis target;
    target = std::move (source);
    expectSameScalars (target, reference);
    EXPECT_EQ (target.hits.size(), reference.hits.size());
    ASSERT_EQ (target.waveforms.size(), 1u);
    EXPECT_EQ (target.waveforms[0].minimum.size(), 1048576u);
}
