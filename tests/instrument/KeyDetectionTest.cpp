// Key detection on the test instrument: which keys sound and from which velocity, its cancel, its
// refusals, and the instrument's state around it.

#include "support/InstrumentTestSupport.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <thread>

using Processor = ZorviQuendalAudioProcessor;
using zorvi::KeyDetectionState;
using namespace zorvi::test;

namespace
{
/** Waits for the detection task (pumping messages) and finishes its lifecycle. */
void waitForDetection (Processor& processor)
{
    pumpMessagesUntil ([&processor] { return processor.offlineWorkFinished.load(); }, 240000);
    finishOfflineWork (processor);
}

juce::MemoryBlock instrumentState (Processor& processor)
{
    juce::MemoryBlock state;
    juce::String error;
    processor.getVirtualInstrumentHost().getInstrumentState (0, state, error);
    return state;
}
} // namespace

// Catches keys misjudged against the silenced instrument, floors not found by the probe search, a
// progress that does not reach its end, and a state not restored after probing (the test
// instrument's state counts the states applied to it: exactly one restore of the saved state).
TEST (KeyDetection, FindsTheSoundingKeysAndTheirFloors)
{
    auto processor = makeStandaloneProcessor();
    loadTestInstrument (*processor, "drum");
    ASSERT_FALSE (::testing::Test::HasFatalFailure());
    const auto before = instrumentState (*processor);

    juce::String error;
    ASSERT_TRUE (processor->startVirtualInstrumentKeyScan (1, error)) << error;
    EXPECT_TRUE (processor->getKeyDetectionState().running);
    EXPECT_TRUE (processor->keyDetectionActive.load());
    EXPECT_FALSE (processor->getVirtualInstrumentState().offlineRendering) << "key detection is not an offline render";
    waitForDetection (*processor);

    const auto result = processor->getKeyDetectionState();
    EXPECT_TRUE (result.completed);
    EXPECT_FALSE (result.running);
    EXPECT_FALSE (result.calibratingFloors);
    EXPECT_EQ (result.statusText, "");
    EXPECT_EQ (result.audibleCount, 49);
    EXPECT_EQ (result.progressDone, 128);
    EXPECT_EQ (result.progressTotal, 128);
    EXPECT_EQ (result.currentNote, -1);
    EXPECT_EQ (result.channel, 1);
    for (int note = 0; note < 128; ++note)
    {
        const bool sounds = note >= 36 && note <= 84;
        EXPECT_EQ (result.keyStatus[(size_t) note], sounds ? KeyDetectionState::audible : KeyDetectionState::silent) << "note " << note;
        EXPECT_EQ (result.velocityFloors[(size_t) note], sounds ? 20 : 0) << "note " << note;
    }
    EXPECT_FALSE (processor->keyDetectionActive.load());
    EXPECT_FALSE (processor->virtualInstrumentOfflineMode.load());
    EXPECT_FALSE (processor->savedInstrumentStateValid);

    // What one restore of the saved state gives, on a fresh instance of the same instrument.
    auto reference = makeStandaloneProcessor();
    loadTestInstrument (*reference, "drum");
    juce::String stateError;
    ASSERT_TRUE (reference->getVirtualInstrumentHost().setInstrumentState (0, before, stateError));
    EXPECT_EQ (instrumentState (*processor), instrumentState (*reference)) << "the saved state was not restored once";
}

// Catches a cancel that keeps part of the result, reports an error, or leaves the instrument in
// offline processing.
TEST (KeyDetection, CancelClearsEverything)
{
    auto processor = makeStandaloneProcessor();
    loadTestInstrument (*processor, "drum");
    ASSERT_FALSE (::testing::Test::HasFatalFailure());
    juce::String error;
    ASSERT_TRUE (processor->startVirtualInstrumentKeyScan (10, error)) << error;
    EXPECT_EQ (processor->getKeyDetectionState().channel, 10);
    ASSERT_TRUE (pumpMessagesUntil ([&processor] { return processor->getKeyDetectionState().calibratingFloors; }, 240000))
        << "the floor phase never started";
    processor->cancelVirtualInstrumentSampling();
    waitForDetection (*processor);

    const auto result = processor->getKeyDetectionState();
    EXPECT_FALSE (result.completed);
    EXPECT_FALSE (result.running);
    EXPECT_EQ (result.statusText, "");
    EXPECT_EQ (result.audibleCount, 0);
    EXPECT_EQ (result.progressDone, 0);
    for (int note = 0; note < 128; ++note)
    {
        EXPECT_EQ (result.keyStatus[(size_t) note], KeyDetectionState::notTested) << note;
        EXPECT_EQ (result.velocityFloors[(size_t) note], 0) << note;
    }
    EXPECT_FALSE (processor->getVirtualInstrumentHost().getSlot (0).offline);
    EXPECT_TRUE (processor->getVirtualInstrumentHost().getSlot (0).prepared);
}

// Catches a detection started from a background thread, or without an instrument.
TEST (KeyDetection, Refusals)
{
    auto processor = makeStandaloneProcessor();
    juce::String error;
    EXPECT_FALSE (processor->startVirtualInstrumentKeyScan (1, error));
    EXPECT_EQ (error, "Load a VST3 instrument first");

    loadTestInstrument (*processor, "drum");
    ASSERT_FALSE (::testing::Test::HasFatalFailure());
    bool started = true;
    std::thread ([&] { started = processor->startVirtualInstrumentKeyScan (1, error); }).join();
    EXPECT_FALSE (started);
    EXPECT_EQ (error, "Key detection must be started from the application thread");
    EXPECT_FALSE (processor->keyDetectionActive.load());
    EXPECT_FALSE (processor->virtualInstrumentOfflineMode.load());
    EXPECT_FALSE (processor->getKeyDetectionState().running);

    ZorviQuendalAudioProcessor plugin;
    EXPECT_FALSE (plugin.startVirtualInstrumentKeyScan (1, error));
    EXPECT_EQ (error, "Virtual Instrument hosting is available in Standalone only");
}

// Catches a detection that stops, or restores anything, when the instrument's state cannot be read
// before the run (restoring would fail with this instrument and show its message).
TEST (KeyDetection, AnUnreadableStateIsNotRestored)
{
    auto processor = makeStandaloneProcessor();
    loadTestInstrument (*processor, "throwstate");
    ASSERT_FALSE (::testing::Test::HasFatalFailure());
    juce::String error;
    ASSERT_TRUE (processor->startVirtualInstrumentKeyScan (1, error)) << error;
    EXPECT_FALSE (processor->savedInstrumentStateValid);
    ASSERT_TRUE (pumpMessagesUntil ([&processor] { return processor->getKeyDetectionState().progressDone > 2; }, 60000));
    processor->cancelVirtualInstrumentSampling();
    waitForDetection (*processor);
    EXPECT_EQ (processor->getKeyDetectionState().statusText, "") << "a state was restored";
    EXPECT_TRUE (processor->getVirtualInstrumentHost().isInstrumentLoaded (0));
}
