// Capture slots: setters and their limits, names, the effective lead, the routing snapshot, the
// standalone input map and the per-slot snapshot.

#include "support/ProcessorFixture.h"

#include "project/ReadLimits.h"

#include <gtest/gtest.h>

using Processor = ZorviQuendalAudioProcessor;
using zorvi::test::makePreparedProcessor;

namespace
{
void disableAllSlots (Processor& p)
{
    for (auto& slot : p.captureSlots)
        slot.enabled = false;
}

void learnAllFloors (Processor& p)
{
    for (int s = 0; s < 10; ++s)
    {
        p.noiseFloorDb[(size_t) s] = -60.0f;
        p.noiseFloorLearned[(size_t) s] = true;
    }
}
} // namespace

// Catches input limits that let a stereo pair run past input 31 or keep stereo on an unset input.
TEST (CaptureSlots, InputsStayInRangeAndAStereoPairFitsBelowTheLastInput)
{
    auto p = makePreparedProcessor();
    struct Case { int input; bool stereo; int storedInput; bool storedStereo; };
    for (const auto c : { Case { 31, true, 30, true }, Case { -5, true, -1, false }, Case { 40, false, 31, false },
                          Case { 7, true, 7, true }, Case { 0, false, 0, false } })
    {
        p->setCaptureSlotInput (3, c.input, c.stereo);
        EXPECT_EQ (p->captureSlots[3].input.load(), c.storedInput) << c.input;
        EXPECT_EQ (p->captureSlots[3].stereo.load(), c.storedStereo) << c.input;
    }
    p->setCaptureSlotInput (10, 4, false); // invalid slot index is ignored
    p->setCaptureSlotInput (-1, 4, false);
}

// Catches an input change that keeps a floor learned for the old input, or that forgets floors
// when nothing changed.
TEST (CaptureSlots, ChangingAnInputForgetsOnlyThatSlotsFloor)
{
    auto p = makePreparedProcessor (8);
    p->setCaptureSlotInput (1, 2, false);
    learnAllFloors (*p);

    p->setCaptureSlotInput (1, 2, false); // unchanged
    EXPECT_TRUE (p->noiseFloorLearned[1].load());

    p->setCaptureSlotInput (1, 3, false);
    EXPECT_FALSE (p->noiseFloorLearned[1].load());
    EXPECT_FLOAT_EQ (p->noiseFloorDb[1].load(), -80.0f);
    EXPECT_TRUE (p->noiseFloorLearned[0].load());
}

// Catches names that are not trimmed, legacy defaults that survive, or clashes left ambiguous.
TEST (CaptureSlots, NamesAreCleanedAndMadeUnique)
{
    auto p = makePreparedProcessor();
    struct Case { int slot; const char* name; const char* stored; };
    p->setCaptureSlotName (0, "KICK");
    for (const auto c : { Case { 2, " sl3 ", "SLOT3" }, Case { 2, "", "SLOT3" }, Case { 2, "   ", "SLOT3" },
                          Case { 4, "kick", "kick_5" }, Case { 0, "SL3", "SL3" }, Case { 1, " Snare Top ", "Snare Top" } })
    {
        p->setCaptureSlotName (c.slot, c.name);
        EXPECT_EQ (p->captureSlots[(size_t) c.slot].name, juce::String (c.stored)) << c.name;
    }
    // A name that clashes gets the slot number once; the result is free, so it stays.
    p->setCaptureSlotName (6, "KICK_5");
    EXPECT_EQ (p->captureSlots[6].name, "KICK_5_7");
}

// Catches two slots left with one name (one export folder for both) when the name made unique by
// the slot number is cut to the longest name and so equals another slot's name again, or when the
// suffixed name is taken already: every slot ends with a name of its own, within the longest name.
TEST (CaptureSlots, NamesMadeUniqueAreCheckedAgainAfterTheSuffix)
{
    const auto a126 = juce::String::repeatedString ("A", 126);
    const auto a128 = juce::String::repeatedString ("A", 128);
    struct Case
    {
        const char* what;
        std::vector<std::pair<int, juce::String>> others; // slots named before
        int slot;
        juce::String typed;
    };
    const Case cases[] = {
        { "cut to the other slot's name, suffixed to it again", { { 0, a126 + "_2" } }, 1, a126 + "_2tail" },
        { "the suffixed name is taken", { { 0, "KICK" }, { 2, "KICK_2" } }, 1, "kick" },
        { "the suffixed name and the next are taken", { { 0, "KICK" }, { 2, "KICK_2" }, { 3, "KICK_2_2" } }, 1, "KICK" },
        { "a full-length name, cut twice", { { 0, a128 }, { 2, a126 + "_2" } }, 1, a128 + "more" },
        { "every other slot holds a candidate",
          { { 0, "X" }, { 2, "X_2" }, { 3, "X_2_2" }, { 4, "X_2_3" }, { 5, "X_2_4" }, { 6, "X_2_5" }, { 7, "X_2_6" }, { 8, "X_2_7" }, { 9, "X_2_8" } },
          1, "x" },
    };
    for (const auto& c : cases)
    {
        auto p = makePreparedProcessor();
        for (const auto& [slot, name] : c.others)
            p->setCaptureSlotName (slot, name);
        p->setCaptureSlotName (c.slot, c.typed);
        const auto name = p->captureSlots[(size_t) c.slot].name;
        EXPECT_LE (name.length(), zorvi::project::maxNameLength) << c.what;
        for (int other = 0; other < ZorviQuendalAudioProcessor::numCaptureSlots; ++other)
        {
            if (other != c.slot)
            {
                EXPECT_FALSE (p->captureSlots[(size_t) other].name.equalsIgnoreCase (name)) << c.what << ": slot " << other << " is " << name;
            }
        }
        // The same rule for a name read from a state: the static helper the state reader uses.
        std::array<juce::String, ZorviQuendalAudioProcessor::numCaptureSlots> names;
        for (int s = 0; s < ZorviQuendalAudioProcessor::numCaptureSlots; ++s)
            names[(size_t) s] = p->captureSlots[(size_t) s].name;
        EXPECT_EQ (ZorviQuendalAudioProcessor::makeCaptureSlotName (c.slot, c.typed, names), name) << c.what;
    }
}

// Catches a routing that does not pack slots in slot order, mislabels the lead or exceeds 20.
TEST (CaptureSlots, RoutingPacksActiveSlotsInOrder)
{
    auto p = makePreparedProcessor (8);
    disableAllSlots (*p);
    p->captureSlots[0].enabled = true;
    p->setCaptureSlotInput (0, 0, true);
    p->captureSlots[3].enabled = true;
    p->setCaptureSlotInput (3, 6, false);
    p->captureSlots[5].enabled = true; // no input: not routed
    p->setLeadCaptureSlot (3);

    const auto routing = p->getCaptureRoutingSnapshot();
    EXPECT_EQ (routing.channelStart[0], 0);
    EXPECT_EQ (routing.channelCount[0], 2);
    EXPECT_EQ (routing.channelStart[3], 2);
    EXPECT_EQ (routing.channelCount[3], 1);
    EXPECT_EQ (routing.channelStart[5], -1);
    EXPECT_EQ (routing.channelCount[5], 0);
    EXPECT_EQ (routing.totalChannels, 3);
    EXPECT_EQ (routing.leadSlot, 3);
    EXPECT_EQ (routing.leadChannelStart, 2);
    EXPECT_EQ (routing.leadChannelCount, 1);
    EXPECT_EQ (routing.slotName[3], "SLOT4");

    disableAllSlots (*p);
    const auto empty = p->getCaptureRoutingSnapshot();
    EXPECT_EQ (empty.totalChannels, 0);
    EXPECT_EQ (empty.leadSlot, 0);
    EXPECT_EQ (empty.leadChannelStart, 0);
    EXPECT_EQ (empty.leadChannelCount, 1);

    for (int s = 0; s < 10; ++s)
    {
        p->captureSlots[(size_t) s].enabled = true;
        p->setCaptureSlotInput (s, 2 * s, true);
    }
    EXPECT_EQ (p->getCaptureRoutingSnapshot().totalChannels, 20);
    EXPECT_EQ (p->getCaptureRoutingSnapshot().channelStart[9], 18);
}

// Catches a lead resolution that does not wrap around, does not clamp, or picks an unusable slot.
TEST (CaptureSlots, EffectiveLeadResolution)
{
    auto p = makePreparedProcessor (16);
    disableAllSlots (*p);
    p->captureSlots[2].enabled = true;
    p->captureSlots[2].input = 2;
    p->captureSlots[9].enabled = true;
    p->captureSlots[9].input = 9;
    EXPECT_EQ (p->resolveEffectiveLeadSlot (7), 9);
    EXPECT_EQ (p->resolveEffectiveLeadSlot (3), 9);
    EXPECT_EQ (p->resolveEffectiveLeadSlot (0), 2);

    p->captureSlots[0].enabled = true;
    p->captureSlots[0].input = 0;
    EXPECT_EQ (p->resolveEffectiveLeadSlot (-3), 0);

    disableAllSlots (*p);
    EXPECT_EQ (p->resolveEffectiveLeadSlot (12), 9);

    // With imported stems, the stem mask decides.
    p->captureSlots[4].enabled = true;
    p->captureMode = 1;
    p->importedSlotMask = 1 << 4;
    EXPECT_EQ (p->resolveEffectiveLeadSlot (1), 4);
}

// Catches a lead that can be changed under a recorded library.
TEST (CaptureSlots, LeadChangesOnlyWithAnEmptyLibrary)
{
    auto p = makePreparedProcessor (4);
    p->setCaptureSlotInput (1, 1, false);
    p->setLeadCaptureSlot (1);
    EXPECT_EQ (p->leadSlot.load(), 1);
    EXPECT_EQ (p->effectiveLeadSlot.load(), 1);

    p->samples.emplace_back();
    p->setLeadCaptureSlot (0);
    EXPECT_EQ (p->leadSlot.load(), 1);
}

// Catches an input map that does not pack the active device inputs, or that forgets learned floors
// when the same inputs are set again.
TEST (CaptureSlots, InputMapFromActiveDeviceInputs)
{
    auto p = makePreparedProcessor (6);
    juce::BigInteger active;
    for (int bit : { 0, 1, 4, 5 })
        active.setBit (bit);
    p->setStandaloneInputChannelMap (active);

    const int expected[] = { 0, 1, -1, -1, 2, 3 };
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ (p->inputChannelMap[(size_t) i].load(), i < 6 ? expected[i] : -1) << i;

    learnAllFloors (*p);
    p->listening = true;
    p->setStandaloneInputChannelMap (active);
    EXPECT_TRUE (p->noiseFloorLearned[0].load());
    EXPECT_TRUE (p->listening.load());

    juce::BigInteger high;
    high.setBit (40); // bits above 31 are ignored
    high.setBit (3);
    p->setStandaloneInputChannelMap (high);
    EXPECT_EQ (p->inputChannelMap[3].load(), 0);
    EXPECT_EQ (p->inputChannelMap[31].load(), -1);
}

// Catches an input-set change (the settings window opening every input for its meters, or closing
// them again) that forgets the floors learned on the same inputs, keeps listening while the
// inputs move in the callback's buffer, or lets a learning run go on; the audio thread's own state
// is reset at its next block.
TEST (CaptureSlots, ChangedInputSetKeepsFloorsAndStopsListeningAndLearning)
{
    auto p = makePreparedProcessor (4);
    learnAllFloors (*p);
    p->listening = true;
    p->noiseFloorLearnRequest = 0;

    juce::BigInteger fewer;
    fewer.setRange (0, 2, true);
    p->setStandaloneInputChannelMap (fewer);

    EXPECT_FALSE (p->listening.load());
    EXPECT_EQ (p->noiseFloorLearnRequest.load(), -1);
    EXPECT_EQ (p->noiseFloorLearnMask.load(), 0);
    for (int s = 0; s < 10; ++s)
    {
        EXPECT_TRUE (p->noiseFloorLearned[(size_t) s].load());
        EXPECT_FLOAT_EQ (p->noiseFloorDb[(size_t) s].load(), -60.0f);
    }
}

// Catches a message-thread reset racing the audio thread: while the callback may run, a learning
// run in progress is stopped by the audio thread itself at the start of its next block.
TEST (CaptureSlots, LearningRunIsCancelledOnTheAudioThread)
{
    auto p = makePreparedProcessor (2);
    p->startNoiseFloorLearn (0);
    auto block = zorvi::test::makeBlock (*p, 512);
    block.setSample (0, 10, 0.01f);
    zorvi::test::runBlock (*p, block);
    ASSERT_NE (p->noiseFloorLearnMask.load(), 0);
    ASSERT_GT (p->noiseFloorLearnRemaining.load(), 0);

    juce::BigInteger one;
    one.setBit (0);
    p->setStandaloneInputChannelMap (one);
    EXPECT_EQ (p->noiseFloorLearnMask.load(), 0);

    // Run more than the learning length: the cancelled run must never finish and mark floors.
    for (int i = 0; i < 600; ++i)
    {
        block.clear();
        zorvi::test::runBlock (*p, block);
    }
    EXPECT_FALSE (p->noiseFloorLearned[0].load());
}

// Catches enabling a slot that has nothing to record or play, or a refused toggle that still
// changes the slot.
TEST (CaptureSlots, EnablingNeedsSomethingToRecordOrPlay)
{
    auto p = makePreparedProcessor (4);
    ASSERT_EQ (p->captureSlots[5].input.load(), -1);
    ASSERT_TRUE (p->captureSlots[5].enabled.load());
    p->toggleCaptureSlotEnabled (5);
    EXPECT_TRUE (p->captureSlots[5].enabled.load()) << "no input, no stem, no audio: refused";

    p->importedSlotMask = 1 << 5;
    p->toggleCaptureSlotEnabled (5);
    EXPECT_FALSE (p->captureSlots[5].enabled.load());
    p->importedSlotMask = 0;

    Processor::CapturedSample sample;
    sample.slotChannelCounts[5] = 1;
    p->samples.push_back (std::move (sample));
    p->toggleCaptureSlotEnabled (5);
    EXPECT_TRUE (p->captureSlots[5].enabled.load());

    p->noiseFloorLearned[0] = true;
    p->toggleCaptureSlotEnabled (0);
    EXPECT_FALSE (p->captureSlots[0].enabled.load());
    EXPECT_FALSE (p->noiseFloorLearned[0].load());
}

// Catches a polarity toggle that does not mark a recorded library as changed.
TEST (CaptureSlots, PolarityToggleMarksTheLibrary)
{
    auto p = makePreparedProcessor();
    const int generation = p->sampleEditGeneration.load();
    p->toggleCaptureSlotPolarity (0);
    EXPECT_TRUE (p->captureSlots[0].polarityInverted.load());
    EXPECT_FALSE (p->modifiedSinceExport.load());
    EXPECT_EQ (p->sampleEditGeneration.load(), generation + 1);

    p->matrixTable[7].sampleIndex = 0;
    p->toggleCaptureSlotPolarity (0);
    EXPECT_FALSE (p->captureSlots[0].polarityInverted.load());
    EXPECT_TRUE (p->modifiedSinceExport.load());
}

// Catches a slot snapshot that misreports availability, the lead or the meter.
TEST (CaptureSlots, SlotSnapshot)
{
    auto p = makePreparedProcessor (2);
    const auto info = p->getCaptureSlotInfo (0);
    EXPECT_TRUE (info.available);
    EXPECT_TRUE (info.enabled);
    EXPECT_TRUE (info.active);
    EXPECT_TRUE (info.lead);
    EXPECT_EQ (info.inputChannel, 0);
    EXPECT_EQ (info.name, "SLOT1");
    EXPECT_FLOAT_EQ (info.meterDb, -100.0f);

    const auto unused = p->getCaptureSlotInfo (4);
    EXPECT_FALSE (unused.available);
    EXPECT_TRUE (unused.enabled);
    EXPECT_FALSE (unused.active);

    const auto invalid = p->getCaptureSlotInfo (10);
    EXPECT_FALSE (invalid.available);
    EXPECT_EQ (invalid.inputChannel, -1);
    EXPECT_TRUE (invalid.name.isEmpty());

    auto block = zorvi::test::makeBlock (*p, 64);
    block.setSample (0, 3, 0.5f);
    zorvi::test::runBlock (*p, block);
    EXPECT_NEAR (p->getCaptureSlotInfo (0).meterDb, -6.0206f, 1.0e-3f);
    EXPECT_NEAR (p->getCaptureSlotInfo (0).meterDb, -6.0206f, 1.0e-3f) << "the snapshot reads without resetting";
    EXPECT_FLOAT_EQ (p->takeSlotPeak (0), 0.5f);
    EXPECT_FLOAT_EQ (p->getCaptureSlotInfo (0).meterDb, -100.0f);
}

// Catches a whole-bank snapshot or an any-slot check that answers otherwise than each slot's own
// snapshot: a library walk that stops before a late take, counts a slot it was not asked about, or
// misses a slot that only the library, a stem import or an input makes available.
TEST (CaptureSlots, TheBankSnapshotAndTheAnySlotCheckAnswerAsEachSlotsSnapshot)
{
    struct Case
    {
        const char* what;
        std::vector<int> inputs;     // slots given input 2 x slot (the others have none)
        int importedMask;
        std::vector<int> takeMasks;  // one take a mask: the slots it holds audio of
        std::vector<int> disabled;
    };
    const Case cases[] = {
        { "nothing anywhere", {}, 0, {}, {} },
        { "an input only", { 3 }, 0, {}, {} },
        { "stems only", {}, 1 << 7, {}, {} },
        { "audio only in the last of many takes", {}, 0, { 0, 0, 0, 0, 1 << 9 }, {} },
        { "audio of several slots over several takes", { 0 }, 0, { 1 << 2, 0, (1 << 5) | (1 << 8), 1 << 2 }, {} },
        { "audio only of a disabled slot", {}, 0, { 1 << 4 }, { 4 } },
        { "every source, some slots disabled", { 1, 6 }, 1 << 3, { 1 << 9, 1 << 0 }, { 1, 3, 9 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto p = makePreparedProcessor (32);
        for (int slot = 0; slot < Processor::numCaptureSlots; ++slot)
            p->captureSlots[(size_t) slot].input = -1;
        for (const int slot : c.inputs)
            p->captureSlots[(size_t) slot].input = 2 * slot;
        p->importedSlotMask = c.importedMask;
        for (const int mask : c.takeMasks)
        {
            Processor::CapturedSample sample;
            for (int slot = 0; slot < Processor::numCaptureSlots; ++slot)
                sample.slotChannelCounts[(size_t) slot] = ((mask >> slot) & 1) != 0 ? 1 : 0;
            p->samples.push_back (std::move (sample));
        }
        for (const int slot : c.disabled)
            p->captureSlots[(size_t) slot].enabled = false;

        const auto bank = p->getCaptureSlotInfos();
        bool anyAvailable = false, anyActive = false;
        for (int slot = 0; slot < Processor::numCaptureSlots; ++slot)
        {
            SCOPED_TRACE (slot);
            const auto one = p->getCaptureSlotInfo (slot);
            const auto& fromBank = bank[(size_t) slot];
            EXPECT_EQ (fromBank.available, one.available);
            EXPECT_EQ (fromBank.enabled, one.enabled);
            EXPECT_EQ (fromBank.active, one.active);
            EXPECT_EQ (fromBank.hasSamples, one.hasSamples);
            EXPECT_EQ (fromBank.inputChannel, one.inputChannel);
            EXPECT_EQ (fromBank.stereo, one.stereo);
            EXPECT_EQ (fromBank.lead, one.lead);
            EXPECT_EQ (fromBank.name, one.name);
            EXPECT_EQ (one.hasSamples, p->hasSamplesForSlot (slot));
            anyAvailable = anyAvailable || one.available;
            anyActive = anyActive || one.active;
        }
        EXPECT_EQ (p->isAnyCaptureSlotAvailable (false), anyAvailable);
        EXPECT_EQ (p->isAnyCaptureSlotAvailable (true), anyActive);
    }
}

// Catches a hosted-instrument route that does not stand in for the slot's own input.
TEST (CaptureSlots, InstrumentRouteStandsInForTheInput)
{
    auto p = makePreparedProcessor (2);
    p->sourceMode = Processor::InputSourceMode::VirtualInstrument;
    p->virtualInstrumentOutputRoute[6] = 0;
    p->virtualInstrumentOutputChannels[6] = 2;
    // Without a loaded instrument the route does not count.
    EXPECT_FALSE (p->getCaptureSlotInfo (6).available);
}

// Catches an input change under a learning run that lets the run go on measuring the old input
// (or keeps listening), an input change elsewhere that cancels it, and an enable toggle that
// cancels a run it must leave alone.
TEST (CaptureSlots, InputChangeOfALearnedSlotCancelsTheLearningRun)
{
    const auto startLearning = [] (Processor& p) {
        p.startNoiseFloorLearn (0);
        auto block = zorvi::test::makeBlock (p, 256);
        zorvi::test::runBlock (p, block);
        ASSERT_NE (p.noiseFloorLearnMask.load(), 0);
    };

    auto p = makePreparedProcessor (8);
    p->setCaptureSlotInput (1, 1, false);
    startLearning (*p);
    const int mask = p->noiseFloorLearnMask.load();
    ASSERT_EQ (mask, 0b11);
    p->noiseFloorDb[7] = -50.0f;
    p->noiseFloorLearned[7] = true;

    // A slot outside the run: only its own floor goes.
    p->setCaptureSlotInput (5, 3, false);
    EXPECT_EQ (p->noiseFloorLearnMask.load(), mask);
    EXPECT_TRUE (p->noiseFloorLearned[7].load());

    // Disabling a slot of the run does not cancel it.
    p->toggleCaptureSlotEnabled (1);
    EXPECT_EQ (p->noiseFloorLearnMask.load(), mask);

    // Moving a slot of the run cancels it and forgets every floor; listening stops.
    p->listening = true;
    p->setCaptureSlotInput (0, 2, false);
    EXPECT_EQ (p->noiseFloorLearnMask.load(), 0);
    EXPECT_EQ (p->noiseFloorLearnRequest.load(), -1);
    EXPECT_EQ (p->noiseFloorLearnRemaining.load(), 0);
    EXPECT_FALSE (p->listening.load());
    EXPECT_FALSE (p->noiseFloorLearned[7].load());
    EXPECT_FLOAT_EQ (p->noiseFloorDb[7].load(), -80.0f);

    // The cancelled run never completes on the audio thread.
    auto block = zorvi::test::makeBlock (*p, 512);
    for (int i = 0; i < 600; ++i)
    {
        block.clear();
        zorvi::test::runBlock (*p, block);
    }
    EXPECT_FALSE (p->noiseFloorLearned[0].load());
}

// Catches the message thread resetting the capture the audio thread is writing when the device's
// inputs change: listening stops at once, the capture is abandoned by the audio thread at its next
// block (and never filed), and only without a running callback is the detector reset directly.
TEST (CaptureSlots, InputSetChangeAbandonsACaptureOnTheAudioThread)
{
    auto p = makePreparedProcessor (2);
    learnAllFloors (*p);
    p->setListening (true);
    ASSERT_TRUE (p->listening.load());
    auto block = zorvi::test::makeBlock (*p, 256);
    zorvi::test::runBlock (*p, block); // quiet: the detector arms
    for (int i = 0; i < 256; ++i)
        block.setSample (0, i, 0.5f);
    zorvi::test::runBlock (*p, block);
    ASSERT_TRUE (p->capturing.load());

    juce::BigInteger firstInputOnly;
    firstInputOnly.setBit (0);
    p->setStandaloneInputChannelMap (firstInputOnly);
    EXPECT_FALSE (p->listening.load());
    EXPECT_TRUE (p->capturing.load()) << "the message thread reset the audio thread's capture";

    block.clear();
    zorvi::test::runBlock (*p, block);
    EXPECT_FALSE (p->capturing.load());
    ASSERT_TRUE (p->waitForCaptureFilings());
    EXPECT_EQ (p->getCaptureStats().sampleCount, 0) << "the abandoned capture was filed";

    // With no callback running the reset happens at once.
    p->releaseResources();
    p->detectorArmed = true;
    juce::BigInteger bothInputs;
    bothInputs.setRange (0, 2, true);
    p->setStandaloneInputChannelMap (bothInputs);
    EXPECT_FALSE (p->detectorArmed.load());
}
