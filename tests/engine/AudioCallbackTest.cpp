// The audio callback: held notes, meters, the live monitor mix, the output switches, the live
// waveform ring, the listening path's routing check, and real-time safety.

#include "support/AllocationCounter.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

using Processor = ZorviQuendalAudioProcessor;
using zorvi::test::makeBlock;
using zorvi::test::makePreparedProcessor;
using zorvi::test::runBlock;

namespace
{
void fill (juce::AudioBuffer<float>& buffer, int channel, float value)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        buffer.setSample (channel, i, value);
}

/** Runs enough silent-monitor blocks for the monitor ramp to reach its target. */
void settleMonitor (Processor& p, int numSamples = 512)
{
    auto block = makeBlock (p, numSamples);
    runBlock (p, block);
}

/** One block with constant inputs; returns the buffer after the callback. */
juce::AudioBuffer<float> process (Processor& p, std::initializer_list<float> inputs, int numSamples = 64)
{
    auto block = makeBlock (p, numSamples);
    int channel = 0;
    for (float v : inputs)
        fill (block, channel++, v);
    runBlock (p, block);
    return block;
}
} // namespace

//==============================================================================
// Catches a held-note table that treats velocity-0 note-ons as presses or ignores all-notes-off.
TEST (AudioCallback, HeldNoteTable)
{
    auto p = makePreparedProcessor();
    auto block = makeBlock (*p, 64);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 0);
    midi.addEvent (juce::MidiMessage::noteOn (10, 38, (juce::uint8) 1), 5);
    midi.addEvent (juce::MidiMessage::noteOn (2, 40, (juce::uint8) 90), 6);
    midi.addEvent (juce::MidiMessage::noteOff (2, 40), 7);
    runBlock (*p, block, midi);
    EXPECT_TRUE (p->isMidiNoteHeld (36));
    EXPECT_TRUE (p->isMidiNoteHeld (38));
    EXPECT_FALSE (p->isMidiNoteHeld (40));

    midi.clear();
    midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 0), 0);
    runBlock (*p, block, midi);
    EXPECT_FALSE (p->isMidiNoteHeld (36)) << "velocity 0 releases like a note-off";
    EXPECT_TRUE (p->isMidiNoteHeld (38));

    for (int controller : { 120, 123 })
    {
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (3, 50, (juce::uint8) 64), 0);
        midi.addEvent (juce::MidiMessage::controllerEvent (16, controller, 0), 1);
        runBlock (*p, block, midi);
        for (int note = 0; note < 128; ++note)
            EXPECT_FALSE (p->isMidiNoteHeld (note)) << "controller " << controller << " note " << note;
    }
    EXPECT_FALSE (p->isMidiNoteHeld (128));
    EXPECT_FALSE (p->isMidiNoteHeld (-1));
}

// Catches input meters that read unmapped inputs, or that keep stale values for an empty block.
TEST (AudioCallback, InputMetersFollowTheMap)
{
    auto p = makePreparedProcessor (4);
    juce::BigInteger active;
    for (int bit : { 0, 1, 4, 5 })
        active.setBit (bit);
    p->setStandaloneInputChannelMap (active);

    process (*p, { 0.5f, 0.0f, 0.1f, 1.0f });
    EXPECT_NEAR (p->getInputLevelDb (0), -6.0206f, 1e-3f);
    EXPECT_FLOAT_EQ (p->getInputLevelDb (1), -100.0f);
    EXPECT_FLOAT_EQ (p->getInputLevelDb (2), -100.0f);
    EXPECT_NEAR (p->getInputLevelDb (4), -20.0f, 1e-3f);
    EXPECT_NEAR (p->getInputLevelDb (5), 0.0f, 1e-4f);
    EXPECT_FLOAT_EQ (p->getInputLevelDb (6), -100.0f);
    EXPECT_FLOAT_EQ (p->getInputLevelDb (40), -100.0f);

    // An empty block: every level -100 and no peak accumulator moves.
    p->takeSlotPeak (0);
    p->takeInputPeakHold();
    juce::AudioBuffer<float> empty (4, 0);
    runBlock (*p, empty);
    for (int i = 0; i < 32; ++i)
        EXPECT_FLOAT_EQ (p->getInputLevelDb (i), -100.0f) << i;
    EXPECT_FLOAT_EQ (p->takeSlotPeak (0), 0.0f);
    EXPECT_FLOAT_EQ (p->takeInputPeakHold(), 0.0f);
}

// Catches slot meters that mix up the two reader sets or ignore a stereo slot's second input.
TEST (AudioCallback, SlotPeaksForBothReaders)
{
    auto p = makePreparedProcessor (4);
    p->setCaptureSlotInput (1, 2, true);
    process (*p, { 0.25f, 0.0f, 0.1f, -0.75f });

    EXPECT_FLOAT_EQ (p->takeSlotPeak (0), 0.25f);
    EXPECT_FLOAT_EQ (p->takeSlotPeak (1), 0.75f);
    EXPECT_FLOAT_EQ (p->takeSlotPeak (1), 0.0f) << "taking resets";
    EXPECT_FLOAT_EQ (p->takeSetupPanelSlotPeak (1), 0.75f) << "the setup panel has its own set";
    EXPECT_FLOAT_EQ (p->takeSlotPeak (2), 0.0f);
    EXPECT_FLOAT_EQ (p->takeInputPeakHold(), 0.75f);
}

//==============================================================================
// The live monitor mix

// Catches a mono slot heard on one side only, a wrong single-output fold-down or a monitor that
// opens without ramping.
TEST (AudioCallback, MonitorMixesMonoSlotsOnBothOutputs)
{
    auto p = makePreparedProcessor (2, 2);
    p->liveMonitorEnabled = true;

    auto first = process (*p, { 0.5f, 0.0f }, 512);
    const int ramp = p->getMonitorRampSteps();
    ASSERT_EQ (ramp, 240);
    EXPECT_NEAR (first.getSample (0, 0), 0.5f / ramp, 1e-6f);
    EXPECT_NEAR (first.getSample (0, ramp / 2 - 1), 0.5f * 0.5f, 1e-5f);
    EXPECT_NEAR (first.getSample (1, ramp - 1), 0.5f, 1e-5f);
    EXPECT_NEAR (first.getSample (0, 400), 0.5f, 1e-6f);
    EXPECT_NEAR (first.getSample (1, 400), 0.5f, 1e-6f);

    auto mono = makePreparedProcessor (2, 1);
    mono->liveMonitorEnabled = true;
    mono->setCaptureSlotInput (0, 0, true);
    settleMonitor (*mono);
    auto folded = process (*mono, { 0.6f, 0.2f });
    EXPECT_NEAR (folded.getSample (0, 10), 0.4f, 1e-6f) << "one output carries (L + R) / 2";
}

// Catches solo, mute, polarity and output gain being applied wrongly in the monitor.
TEST (AudioCallback, MonitorAppliesSoloMutePolarityAndGain)
{
    auto p = makePreparedProcessor (4, 2);
    p->setCaptureSlotInput (1, 1, false);
    p->setCaptureSlotInput (2, 2, false);
    p->liveMonitorEnabled = true;
    settleMonitor (*p);

    struct Case
    {
        const char* what;
        std::function<void (Processor&)> setUp;
        float expected;
    };
    const float in0 = 0.1f, in1 = 0.2f, in2 = 0.4f;
    const std::vector<Case> cases {
        { "all slots", [] (Processor&) {}, in0 + in1 + in2 },
        { "slot 1 muted", [] (Processor& q) { q.captureSlots[1].muted = true; }, in0 + in2 },
        { "slot 2 inverted", [] (Processor& q) { q.captureSlots[2].polarityInverted = true; }, in0 + in1 - in2 },
        { "slot 0 at -6.0206 dB", [] (Processor& q) { q.captureSlots[0].outputGainDb = -6.0206f; }, 0.5f * in0 + in1 + in2 },
        { "slot 0 at -100 dB", [] (Processor& q) { q.captureSlots[0].outputGainDb = -100.0f; }, in1 + in2 },
        { "slot 1 soloed", [] (Processor& q) { q.captureSlots[1].solo = true; }, in1 },
        { "slots 1 and 2 soloed", [] (Processor& q) { q.captureSlots[1].solo = true; q.captureSlots[2].solo = true; }, in1 + in2 },
        { "unusable slot soloed", [] (Processor& q) { q.captureSlots[7].solo = true; }, in0 + in1 + in2 },
        { "input gain plays no part", [] (Processor& q) { q.captureSlots[0].gainDb = 12.0f; }, in0 + in1 + in2 },
    };

    for (const auto& c : cases)
    {
        for (int s = 0; s < 10; ++s)
        {
            auto& slot = p->captureSlots[(size_t) s];
            slot.muted = false;
            slot.solo = false;
            slot.polarityInverted = false;
            slot.outputGainDb = 0.0f;
            slot.gainDb = 0.0f;
        }
        c.setUp (*p);
        const auto out = process (*p, { in0, in1, in2, 0.0f });
        EXPECT_NEAR (out.getSample (0, 20), c.expected, 1e-5f) << c.what;
        EXPECT_NEAR (out.getSample (1, 20), c.expected, 1e-5f) << c.what;
    }
}

// Catches an output mute or a source change that fades instead of silencing at once, and a monitor
// switched off without its ramp.
TEST (AudioCallback, OutputSwitches)
{
    auto p = makePreparedProcessor (2, 2);
    p->liveMonitorEnabled = true;
    settleMonitor (*p);
    EXPECT_NEAR (process (*p, { 0.5f, 0.0f }).getSample (0, 0), 0.5f, 1e-6f);

    p->outputMuted = true;
    auto muted = process (*p, { 0.5f, 0.0f });
    EXPECT_EQ (muted.getMagnitude (0, 0, muted.getNumSamples()), 0.0f);
    EXPECT_EQ (muted.getMagnitude (1, 0, muted.getNumSamples()), 0.0f);
    EXPECT_NEAR (p->getInputLevelDb (0), -6.0206f, 1e-3f) << "metering continues while muted";

    p->outputMuted = false;
    auto reopening = process (*p, { 0.5f, 0.0f });
    EXPECT_LT (reopening.getSample (0, 0), 0.01f) << "unmuting ramps the monitor in again";

    settleMonitor (*p);
    p->sourceMode = Processor::InputSourceMode::AudioStems;
    EXPECT_EQ (process (*p, { 0.5f, 0.0f }).getSample (0, 0), 0.0f);
    p->sourceMode = Processor::InputSourceMode::LiveInputs;

    settleMonitor (*p);
    process (*p, { 0.5f, 0.0f }, 512);
    p->liveMonitorEnabled = false;
    auto closing = process (*p, { 0.5f, 0.0f }, 512);
    EXPECT_NEAR (closing.getSample (0, 0), 0.5f * (1.0f - 1.0f / 240.0f), 1e-5f);
    EXPECT_EQ (closing.getSample (0, 300), 0.0f);

    auto silent = process (*p, { 0.5f, 0.0f });
    EXPECT_EQ (silent.getMagnitude (0, 0, silent.getNumSamples()), 0.0f) << "closed monitor clears the outputs";
}

// Catches the monitor reaching output channels beyond the first two.
TEST (AudioCallback, MonitorReachesOnlyTheFirstTwoOutputs)
{
    auto p = makePreparedProcessor (2, 2);
    p->liveMonitorEnabled = true;
    settleMonitor (*p);
    juce::AudioBuffer<float> wide (4, 64);
    wide.clear();
    fill (wide, 0, 0.5f);
    fill (wide, 2, 0.3f);
    fill (wide, 3, 0.3f);
    runBlock (*p, wide);
    EXPECT_NEAR (wide.getSample (0, 5), 0.5f, 1e-6f);
}

//==============================================================================
// Catches a ring that does not wrap, that overcounts, or that keeps the wrong slot.
TEST (AudioCallback, LiveWaveformRingWraps)
{
    auto p = makePreparedProcessor (2, 2, 48000.0, 480);
    ASSERT_EQ (p->getWaveformStepSamples(), 240);
    auto block = makeBlock (*p, 480);
    for (int i = 0; i < 100; ++i) // 200 points; the callback overwrites the inputs with outputs
    {
        fill (block, 0, 0.25f);
        runBlock (*p, block);
    }

    const auto snapshot = p->getWaveformDisplaySnapshot();
    EXPECT_EQ (snapshot.count, 192);
    EXPECT_EQ (snapshot.lastIndex, (202 - 1) % 192) << "the fixture's start-up block added two points";
    EXPECT_TRUE (snapshot.active);
    EXPECT_FALSE (snapshot.fromPreview);
    EXPECT_EQ (snapshot.slot, 0);
    EXPECT_FLOAT_EQ (snapshot.points[7], 0.25f);

    // The shown slot follows waveformDisplaySlot; an unreadable slot shows the loudest input.
    p->waveformDisplaySlot = 4;
    block.clear();
    fill (block, 1, 0.75f);
    runBlock (*p, block);
    const auto other = p->getWaveformDisplaySnapshot();
    EXPECT_EQ (other.slot, 4);
    EXPECT_FLOAT_EQ (other.points[(size_t) other.lastIndex], 0.75f);
}

// Catches listening that goes on with no routed channel (nothing could ever be captured).
TEST (AudioCallback, ListeningWithoutRoutedChannelsSwitchesOff)
{
    auto p = makePreparedProcessor (2);
    for (auto& slot : p->captureSlots)
        slot.enabled = false;
    p->listening = true;
    process (*p, { 0.0f, 0.0f });
    EXPECT_FALSE (p->listening.load());
}

// Catches meters or a learning run fed from inputs the device does not deliver.
TEST (AudioCallback, NoDeliveredInputsReadAsSilence)
{
    auto p = makePreparedProcessor (2, 2);
    p->setStandaloneInputChannelMap (juce::BigInteger());
    p->startNoiseFloorLearn (0);
    EXPECT_EQ (p->noiseFloorLearnRequest.load(), -1) << "no learnable slot: the request is refused";
    p->listening = true;
    process (*p, { 0.9f, 0.9f });
    for (int i = 0; i < 32; ++i)
        EXPECT_FLOAT_EQ (p->getInputLevelDb (i), -100.0f);
    EXPECT_FLOAT_EQ (p->takeSlotPeak (0), 0.0f);
    EXPECT_EQ (p->noiseFloorLearnMask.load(), 0);
}

// Catches a pause request that does not end listening at the next frame without a capture.
TEST (AudioCallback, PauseRequestStopsListening)
{
    auto p = makePreparedProcessor (2);
    p->listening = true;
    p->pauseRequested = true;
    p->reviewStopRequested = true;
    p->retakeStart = 3;
    process (*p, { 0.0f, 0.0f });
    EXPECT_FALSE (p->listening.load());
    EXPECT_FALSE (p->pauseRequested.load());
    EXPECT_TRUE (p->stopped.load());
    EXPECT_EQ (p->retakeStart.load(), -1);
}

// Catches a detector that arms above 0.012, on a quiet stretch shorter than the arm hold (a
// ringing tail's zero crossing), or stays armed while not ready.
TEST (AudioCallback, DetectorArmsAfterTheArmHoldBelowTheArmLevel)
{
    auto p = makePreparedProcessor (2);
    const int hold = p->getDetectorArmHoldSamples();
    EXPECT_EQ (hold, 240) << "5 ms at 48 kHz";
    p->noiseFloorLearned[0] = true;
    p->listening = true;
    process (*p, { 0.015f, 0.0f }, 2 * hold);
    EXPECT_FALSE (p->detectorArmed.load());
    process (*p, { 0.011f, 0.0f }, hold - 1);
    EXPECT_FALSE (p->detectorArmed.load()) << "one frame short of the hold";
    process (*p, { 0.013f, 0.0f }, 1);
    process (*p, { 0.011f, 0.0f }, hold - 1);
    EXPECT_FALSE (p->detectorArmed.load()) << "a frame at the arm level starts the hold again";
    process (*p, { 0.011f, 0.0f }, 1);
    EXPECT_TRUE (p->detectorArmed.load());

    p->noiseFloorLearned[0] = false; // not ready: no floors learned
    process (*p, { 0.001f, 0.0f });
    EXPECT_FALSE (p->detectorArmed.load());
}

//==============================================================================
// Catches any allocation on the audio thread in the steady state: listening with ten routed slots
// and the monitor on, idle metering, and the hosted-instrument source.
TEST (AudioCallback, ProcessBlockAllocatesNothing)
{
    auto p = makePreparedProcessor (10, 2, 48000.0, 256);
    for (int s = 0; s < 10; ++s)
    {
        p->captureSlots[(size_t) s].enabled = true;
        p->setCaptureSlotInput (s, s, false);
        p->noiseFloorDb[(size_t) s] = -70.0f;
        p->noiseFloorLearned[(size_t) s] = true;
    }
    p->liveMonitorEnabled = true;
    auto block = makeBlock (*p, 256);
    juce::MidiBuffer midi;
    midi.ensureSize (256);
    juce::Random random (7);

    const auto runSome = [&] (int blocks) {
        for (int b = 0; b < blocks; ++b)
        {
            for (int c = 0; c < 10; ++c)
                for (int i = 0; i < 256; ++i)
                    block.setSample (c, i, (random.nextFloat() - 0.5f) * 0.002f);
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 36 + b % 12, (juce::uint8) 100), 3);
            const zorvi::test::ScopedAllocationCounter counter;
            p->processBlock (block, midi);
            EXPECT_EQ (counter.getCount(), 0u) << "block " << b;
        }
    };

    runSome (4); // idle, metering only
    p->listening = true;
    runSome (8);
    p->startNoiseFloorLearn (0);
    runSome (4);
    p->listening = false;
    p->sourceMode = Processor::InputSourceMode::VirtualInstrument;
    runSome (4);
}

// Catches a counter that misses JUCE's own buffers, which allocate and free with malloc and free:
// without it the real-time tests would pass over allocating or freeing code.
TEST (AudioCallback, AllocationCounterSeesJuceBuffers)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer owns malloc: only new is counted in this build";
#endif
    const zorvi::test::ScopedAllocationCounter counter;
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::HeapBlock<char> block (100);
        buffer.clear();
        block[99] = 1;
        volatile float keep = buffer.getSample (1, 63) + block[99];
        juce::ignoreUnused (keep);
        EXPECT_GE (counter.getCount(), 2u);
        EXPECT_EQ (counter.getFreeCount(), 0u);
    }
    EXPECT_GE (counter.getFreeCount(), 2u);
}

//==============================================================================
// Catches an output mute that lets a preview run on unheard, or mixes it anyway: while muted the
// outputs are silent and the voices keep their positions; unmuted, the preview goes on from there.
// Also catches live input pushed into the waveform while the preview holds it.
TEST (AudioCallback, OutputMutePausesThePreviewAndThePreviewHoldsTheWaveform)
{
    auto p = makePreparedProcessor (2, 2);
    {
        Processor::CapturedSample sample;
        sample.audio.writable().setSize (1, 4000);
        juce::FloatVectorOperations::fill (sample.audio.writable().getWritePointer (0), 0.5f, 4000);
        sample.sampleRate = 48000.0;
        sample.peak = 0.5f;
        sample.rms = 0.5f;
        sample.slotChannelStarts[0] = 0;
        sample.slotChannelCounts[0] = 1;
        const std::lock_guard<std::mutex> lock (p->samplesMutex);
        sample.sourceOrder = p->nextSourceOrder++;
        p->samples.push_back (std::move (sample));
        p->rebuildMatrixLocked();
    }
    ASSERT_TRUE (p->requestPreviewCell (0, 0, 0));

    // Loud live input during the preview hold: the waveform shows the preview, not the input.
    auto block = makeBlock (*p, 256);
    fill (block, 0, 0.9f);
    runBlock (*p, block);
    const int position = p->getPreviewVoicesSnapshot().mainPosition;
    ASSERT_EQ (position, 256);
    EXPECT_GT (block.getMagnitude (0, 0, 256), 0.0f);
    const auto ring = p->getWaveformDisplaySnapshot();
    EXPECT_TRUE (ring.fromPreview);
    ASSERT_GE (ring.lastIndex, 0);
    for (int i = 0; i < ring.count; ++i)
        EXPECT_LT (ring.points[(size_t) i], 0.8f) << "a live point was pushed during the preview hold";

    p->outputMuted = true;
    for (int b = 0; b < 4; ++b)
    {
        block.clear();
        runBlock (*p, block);
        EXPECT_EQ (block.getMagnitude (0, 0, 256), 0.0f);
        EXPECT_EQ (block.getMagnitude (1, 0, 256), 0.0f);
    }
    EXPECT_EQ (p->getPreviewVoicesSnapshot().mainPosition, position) << "the preview ran on while muted";

    p->outputMuted = false;
    block.clear();
    runBlock (*p, block);
    EXPECT_EQ (p->getPreviewVoicesSnapshot().mainPosition, position + 256);
    EXPECT_GT (block.getSample (0, 0), 0.3f) << "the preview did not resume where it paused";
    EXPECT_GT (block.getSample (1, 0), 0.3f);
}
