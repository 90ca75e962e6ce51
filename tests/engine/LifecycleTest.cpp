// Construction, prepareToPlay's derived lengths, bus layouts, host-facing answers and shutdown.

#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

using Processor = ZorviQuendalAudioProcessor;

namespace
{
struct PrepareCase
{
    double rate;
    int captureLength, preRoll, shortest, waveformStep, fadeIn, previewHold, learnLength, learnWindow, monitorRamp, armHold;
};

class PrepareLengths : public ::testing::TestWithParam<PrepareCase>
{
};
} // namespace

// Catches lengths computed with the wrong rounding (halves must go to even) or a rate of 0 not
// treated as 44100 Hz.
TEST_P (PrepareLengths, DerivedLengthsFollowTheRate)
{
    const auto c = GetParam();
    Processor processor;
    processor.prepareToPlay (c.rate, 512);

    EXPECT_EQ (processor.getCaptureLengthSamples(), c.captureLength);
    EXPECT_EQ (processor.getPreRollSamples(), c.preRoll);
    EXPECT_EQ (processor.getShortestCaptureSamples(), c.shortest);
    EXPECT_EQ (processor.getWaveformStepSamples(), c.waveformStep);
    EXPECT_EQ (processor.getOverlapFadeInSamples(), c.fadeIn);
    EXPECT_EQ (processor.getPreviewHoldSamples(), c.previewHold);
    EXPECT_EQ (processor.getNoiseFloorLearnLength(), c.learnLength);
    EXPECT_EQ (processor.getNoiseFloorLearnWindow(), c.learnWindow);
    EXPECT_EQ (processor.getMonitorRampSteps(), c.monitorRamp);
    EXPECT_EQ (processor.getDetectorArmHoldSamples(), c.armHold);
    EXPECT_EQ (processor.getCaptureBufferChannels(), 20);
    EXPECT_EQ (processor.getCaptureBufferSamples(), c.captureLength);
    EXPECT_EQ (processor.getPreRollBufferSamples(), c.preRoll);
    EXPECT_DOUBLE_EQ (processor.getCurrentSampleRate(), c.rate > 0 ? c.rate : 44100.0);
    EXPECT_TRUE (processor.isAudioCallbackPrepared());

    const double rate = c.rate > 0 ? c.rate : 44100.0;
    EXPECT_FLOAT_EQ (processor.getDetectorFastCoefficient(), std::exp (-1.0f / (0.012f * (float) rate)));
    EXPECT_FLOAT_EQ (processor.getDetectorSlowCoefficient(), std::exp (-1.0f / (0.018f * (float) rate)));
}

INSTANTIATE_TEST_SUITE_P (Rates, PrepareLengths,
                          ::testing::Values (PrepareCase { 0.0, 220500, 2205, 1323, 220, 220, 7938, 220500, 2205, 220, 220 },
                                             PrepareCase { 44100.0, 220500, 2205, 1323, 220, 220, 7938, 220500, 2205, 220, 220 },
                                             PrepareCase { 48000.0, 240000, 2400, 1440, 240, 240, 8640, 240000, 2400, 240, 240 },
                                             PrepareCase { 96000.0, 480000, 4800, 2880, 480, 480, 17280, 480000, 4800, 480, 480 }));

// Catches a layout check that accepts a device the processor cannot route (no input, more than 32
// inputs, more than two outputs) or refuses an input-only device.
TEST (ProcessorLifecycle, BusLayoutsAcceptedAndRefused)
{
    Processor processor;
    const auto layout = [] (int ins, int outs) {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (juce::AudioChannelSet::discreteChannels (ins));
        if (outs >= 0)
            l.outputBuses.add (juce::AudioChannelSet::discreteChannels (outs));
        return l;
    };

    struct Case { int ins, outs; bool accepted; };
    for (const auto c : { Case { 1, 2, true }, Case { 32, 2, true }, Case { 1, 0, true }, Case { 2, 1, true },
                          Case { 0, 2, false }, Case { 33, 2, false }, Case { 2, 3, false }, Case { 1, -1, true } })
        EXPECT_EQ (processor.isBusesLayoutSupported (layout (c.ins, c.outs)), c.accepted) << c.ins << " in, " << c.outs << " out";
}

// Catches host-facing answers that would make a host treat the program as an instrument or a MIDI
// effect, or offer programs it does not have.
TEST (ProcessorLifecycle, HostFacingAnswers)
{
    Processor processor;
    EXPECT_EQ (processor.getName(), "Zorvi Quendal");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_TRUE (processor.getProgramName (0).isEmpty());
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
}

// Catches construction values leaking into the running session: the shell's factory reset must
// give names, inputs and tails their start-up values, and construction must leave them unset.
TEST (ProcessorLifecycle, ConstructionThenFactoryResetGivesStartUpDefaults)
{
    Processor processor;
    EXPECT_TRUE (processor.captureSlots[0].name.isEmpty());
    EXPECT_EQ (processor.captureSlots[0].input.load(), -1);
    EXPECT_EQ (processor.tailEndMs[3].load(), 0);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ (processor.inputChannelMap[(size_t) i].load(), i);
    EXPECT_EQ (processor.samples.capacity(), 144u);

    processor.resetToDefaultPresetState();
    for (int s = 0; s < 10; ++s)
    {
        const auto& slot = processor.captureSlots[(size_t) s];
        EXPECT_EQ (slot.name, "SLOT" + juce::String (s + 1));
        EXPECT_EQ (slot.input.load(), s == 0 ? 0 : -1);
        EXPECT_TRUE (slot.enabled.load());
        EXPECT_FALSE (slot.stereo.load());
        EXPECT_FLOAT_EQ (processor.noiseFloorDb[(size_t) s].load(), -80.0f);
        EXPECT_FALSE (processor.noiseFloorLearned[(size_t) s].load());
        const auto tail = processor.getSlotTailSettings (s, true);
        EXPECT_FALSE (tail.tailManual);
        EXPECT_EQ (tail.tailEndMs, 1000);
        EXPECT_EQ (tail.fadeOutMs, 150);
        EXPECT_EQ (tail.fadeCurve, Processor::SampleFadeCurve::Linear);
    }
    EXPECT_EQ (processor.columns.load(), 5);
    EXPECT_EQ (processor.rows.load(), 5);
    EXPECT_EQ (processor.retriggerMs.load(), 70);
    EXPECT_EQ (processor.previewBpm.load(), 120);
    EXPECT_EQ (processor.previewDivision.load(), 16);
    const auto applied = processor.getProcessingSettings (true);
    EXPECT_EQ (applied.startOffsetMs, -5);
    EXPECT_FALSE (applied.manualNoiseFloor);
    EXPECT_FLOAT_EQ (applied.manualNoiseFloorDb, -60.0f);
    EXPECT_EQ (applied.autoEndThresholdDb, 6);
    EXPECT_EQ (applied.autoEndPadMs, 180);
    EXPECT_GT (processor.sampleEditGeneration.load(), 1);
}

// Catches a factory reset that forgets the library, the range, the lead or the floors, or that
// touches what it must leave alone (source mode, UI scale, output mute).
TEST (ProcessorLifecycle, FactoryResetRestoresTheSessionButKeepsItsSettings)
{
    auto processor = zorvi::test::makePreparedProcessor();
    processor->setMatrixDimensions (8, 3);
    processor->setMatrixClamp (2, 4, 1, 2);
    processor->retriggerMs = 300;
    processor->captureSlots[2].input = 4;
    processor->setCaptureSlotName (2, "Snare");
    processor->setLeadCaptureSlot (2);
    processor->noiseFloorDb[0] = -50.0f;
    processor->noiseFloorLearned[0] = true;
    processor->uiScalePreset = 2;
    processor->outputMuted = true;
    processor->sourceMode = Processor::InputSourceMode::AudioStems;
    processor->captureMode = 1;
    processor->importedSlotMask = 3;
    processor->listening = true;

    processor->resetToDefaultPresetState();

    EXPECT_FALSE (processor->listening.load());
    EXPECT_EQ (processor->captureMode.load(), 0);
    EXPECT_EQ (processor->importedSlotMask.load(), 0);
    EXPECT_EQ (processor->columns.load(), 5);
    EXPECT_EQ (processor->rows.load(), 5);
    const auto clamp = processor->getMatrixClamp();
    EXPECT_EQ (clamp.velocityStart, 0);
    EXPECT_EQ (clamp.velocityEnd, 5);
    EXPECT_EQ (clamp.roundRobinStart, 0);
    EXPECT_EQ (clamp.roundRobinEnd, 5);
    EXPECT_EQ (processor->retriggerMs.load(), 70);
    EXPECT_EQ (processor->captureSlots[2].input.load(), -1);
    EXPECT_EQ (processor->captureSlots[2].name, "SLOT3");
    EXPECT_EQ (processor->leadSlot.load(), 0);
    EXPECT_EQ (processor->effectiveLeadSlot.load(), 0);
    EXPECT_FALSE (processor->noiseFloorLearned[0].load());
    EXPECT_EQ (processor->uiScalePreset.load(), 2);
    EXPECT_TRUE (processor->outputMuted.load());
    EXPECT_EQ (processor->sourceMode.load(), Processor::InputSourceMode::AudioStems);
}

// Catches a shutdown that fails to remove the offline-bounce folder or leaves listening on, or that
// cannot run a second time (the destructor runs it again).
TEST (ProcessorLifecycle, ShutdownRemovesTheBounceFolder)
{
    auto processor = zorvi::test::makePreparedProcessor();
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zq-bounce-test-" + juce::String (juce::Random::getSystemRandom().nextInt64()));
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (folder.getChildFile ("take.wav").replaceWithText ("x"));
    processor->offlineBounceFolder = folder;
    processor->listening = true;

    processor->prepareForStandaloneShutdown();
    EXPECT_FALSE (folder.exists());
    EXPECT_EQ (processor->offlineBounceFolder, juce::File());
    EXPECT_FALSE (processor->listening.load());
    EXPECT_FALSE (processor->getVirtualInstrumentHost().isInstrumentLoaded (0));

    processor->prepareForStandaloneShutdown(); // the destructor runs it once more
    EXPECT_EQ (processor->offlineBounceFolder, juce::File());
}

// Catches releaseResources leaving the processor marked prepared (message-thread resets would then
// wait for a callback that never comes) or leaving listening on.
TEST (ProcessorLifecycle, ReleaseResourcesStopsListeningAndUnprepares)
{
    auto processor = zorvi::test::makePreparedProcessor();
    processor->listening = true;
    processor->targetedCaptureMode = 3;
    processor->releaseResources();
    EXPECT_FALSE (processor->isAudioCallbackPrepared());
    EXPECT_FALSE (processor->listening.load());
    EXPECT_EQ (processor->targetedCaptureMode.load(), 0);
}

// Catches a factory reset that leaves part of the previous session behind: the library and its
// cells, the stem import, a pending learning request, slot flags and gains, pending processing
// values that never reach the applied set, the preview tempo, the meters or the live waveform.
TEST (ProcessorLifecycle, FactoryResetLeavesNothingOfThePreviousSession)
{
    auto p = zorvi::test::makePreparedProcessor (4);

    // A session in use: a library, an import, a learning request, edited slots and settings.
    {
        Processor::CapturedSample sample;
        sample.slotChannelCounts[0] = 1;
        p->samples.push_back (std::move (sample));
        p->matrixTable[3].sampleIndex = 0;
    }
    p->importedSourceFiles.add (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("stem.wav"));
    p->importLeadFileIndex = 0;
    p->offlineRetrigger = 120;
    p->noiseFloorLearnRequest = 2;
    for (auto& slot : p->captureSlots)
    {
        slot.solo = true;
        slot.muted = true;
        slot.stereo = true;
        slot.polarityInverted = true;
        slot.outputGainDb = -12.0f;
        slot.enabled = false;
        slot.input = 6;
    }
    p->sampleStartOffsetMs = -20;
    p->manualNoiseFloorEnabled = true;
    p->manualNoiseFloorDb = -40.0f;
    p->autoEndThresholdDb = 12;
    p->autoEndPadMs = 500;
    p->sampleFadeOutMs = 900;
    p->sampleFadeCurve = 2;
    p->tailManual[4] = true;
    p->tailEndMs[4] = 300;
    p->fadeOutMs[4] = 40;
    p->fadeCurve[4] = 1;
    p->appliedAutoEndPadMs = 0;
    p->previewBpm = 200;
    p->previewDivision = 32;
    p->waveformDisplaySlot = 6;

    auto block = zorvi::test::makeBlock (*p, 512);
    for (int i = 0; i < 512; ++i)
        block.setSample (0, i, 0.5f);
    zorvi::test::runBlock (*p, block); // meters raised, waveform points written
    ASSERT_GT (p->getWaveformDisplaySnapshot().count, 0);

    p->resetToDefaultPresetState();
    // The device runs on: an empty block applies what the reset handed to the audio thread
    // without pushing new waveform points or raising meters.
    juce::AudioBuffer<float> empty (4, 0);
    zorvi::test::runBlock (*p, empty);

    EXPECT_TRUE (p->samples.empty());
    EXPECT_EQ (p->matrixTable[3].sampleIndex, -1);
    EXPECT_EQ (p->filledCellCount.load(), 0);
    EXPECT_TRUE (p->importedSourceFiles.isEmpty());
    EXPECT_EQ (p->importLeadFileIndex, -1);
    EXPECT_EQ (p->offlineRetrigger.load(), 0);
    EXPECT_EQ (p->noiseFloorLearnRequest.load(), -1);
    EXPECT_EQ (p->noiseFloorLearnMask.load(), 0);

    for (int s = 0; s < 10; ++s)
    {
        const auto& slot = p->captureSlots[(size_t) s];
        EXPECT_TRUE (slot.enabled.load()) << s;
        EXPECT_FALSE (slot.solo.load()) << s;
        EXPECT_FALSE (slot.muted.load()) << s;
        EXPECT_FALSE (slot.stereo.load()) << s;
        EXPECT_FALSE (slot.polarityInverted.load()) << s;
        EXPECT_EQ (slot.outputGainDb.load(), 0.0f) << s;
        EXPECT_EQ (slot.gainDb.load(), 0.0f) << s;
        EXPECT_EQ (slot.input.load(), s == 0 ? 0 : -1) << s;
        EXPECT_EQ (p->takeSlotPeak (s), 0.0f) << s;
        EXPECT_EQ (p->takeSetupPanelSlotPeak (s), 0.0f) << s;

        for (const bool applied : { false, true })
        {
            const auto tail = p->getSlotTailSettings (s, applied);
            EXPECT_FALSE (tail.tailManual) << s;
            EXPECT_EQ (tail.tailEndMs, 1000) << s;
            EXPECT_EQ (tail.fadeOutMs, 150) << s;
            EXPECT_EQ (tail.fadeCurve, Processor::SampleFadeCurve::Linear) << s;
        }
    }
    EXPECT_EQ (p->takeInputPeakHold(), 0.0f);

    for (const bool applied : { false, true })
    {
        const auto settings = p->getProcessingSettings (applied);
        EXPECT_EQ (settings.startOffsetMs, -5) << applied;
        EXPECT_FALSE (settings.manualNoiseFloor) << applied;
        EXPECT_FLOAT_EQ (settings.manualNoiseFloorDb, -60.0f) << applied;
        EXPECT_EQ (settings.autoEndThresholdDb, 6) << applied;
        EXPECT_EQ (settings.autoEndPadMs, 180) << applied;
    }
    EXPECT_EQ (p->sampleFadeOutMs.load(), 150);
    EXPECT_EQ (p->sampleFadeCurve.load(), 0);
    EXPECT_EQ (p->previewBpm.load(), 120);
    EXPECT_EQ (p->previewDivision.load(), 16);
    EXPECT_EQ (p->waveformDisplaySlot.load(), 0);

    const auto ring = p->getWaveformDisplaySnapshot();
    EXPECT_EQ (ring.count, 0);
    EXPECT_EQ (ring.lastIndex, -1);
    EXPECT_FALSE (ring.active);
    EXPECT_FALSE (ring.fromPreview);
    for (float point : ring.points)
        EXPECT_EQ (point, 0.0f);
}
