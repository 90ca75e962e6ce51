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

// Catches a window held by the instrument while key detection starts (its state was asked, and its
// switch to offline processing made, on the window's thread: a getState or a prepare that hung
// froze the window for seconds, or for ever): the start returns before the instrument's call is
// made, and the window's thread goes on answering while it runs. A call that never returns ends
// the run told "The instrument stopped answering" within the call limit (made short), hands the
// instrument nothing while it does not answer, and leaves it back in real time once the call
// returns; a slow one lets the run complete and the state given before probing is handed back.
TEST (KeyDetection, AnInstrumentThatHangsOrIsSlowHoldsNoWindow)
{
    struct Case
    {
        const char* what;
        int callLimitMs;
        void (*arm) (HangingInstrumentControl&);
        bool hangs;
        bool releaseOnceHeld;
    };
    const Case cases[] = {
        { "a getState that never returns", 300, [] (HangingInstrumentControl& c) { c.holdNextGetState(); }, true, false },
        { "a prepare that never returns", 300, [] (HangingInstrumentControl& c) { c.holdNextPrepare(); }, true, false },
        { "a getState that returns once the start has returned", 5000, [] (HangingInstrumentControl& c) { c.holdNextGetState(); }, false,
          true },
        { "a prepare of 800 ms", 5000, [] (HangingInstrumentControl& c) { c.slowNextPrepare (800); }, false, false },
    };
    const auto stopped = zorvi::VirtualInstrumentHost::getStoppedAnsweringMessage();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        LoadedHangingInstrument hanging (c.callLimitMs);
        ASSERT_TRUE (hanging.failure.isEmpty()) << hanging.failure;
        auto& processor = hanging.processor;
        const int statesTakenBefore = hanging.control.statesTaken();

        c.arm (hanging.control);
        juce::String error;
        const auto startedAtMs = juce::Time::getMillisecondCounterHiRes();
        ASSERT_TRUE (processor->startVirtualInstrumentKeyScan (1, error)) << error;
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - startedAtMs, (double) zorvi::InstrumentRenderWatch::stoppedAnsweringMs)
            << "the start held the window's thread";
        EXPECT_TRUE (processor->getKeyDetectionState().running);
        const bool slowCall = ! c.hangs && ! c.releaseOnceHeld;
        ASSERT_TRUE (pumpMessagesUntil ([&] { return slowCall ? hanging.control.isSlowNow() : hanging.control.isHeld(); }, 20000))
            << "the instrument's call was made before the start returned";
        if (c.releaseOnceHeld)
        {
            EXPECT_TRUE (processor->getKeyDetectionState().running);
            hanging.control.release();
        }

        ASSERT_TRUE (pumpMessagesUntil ([&processor] { return processor->offlineWorkFinished.load(); }, 120000)) << "the run never ended";
        if (c.hangs)
        {
            EXPECT_TRUE (hanging.control.isHeld()) << "the run waited for the held call";
        }
        finishOfflineWork (*processor);
        const auto result = processor->getKeyDetectionState();
        EXPECT_FALSE (result.running);
        EXPECT_FALSE (processor->keyDetectionActive.load());
        EXPECT_FALSE (processor->virtualInstrumentOfflineMode.load());
        EXPECT_FALSE (processor->savedInstrumentStateValid);
        if (c.hangs)
        {
            EXPECT_FALSE (result.completed);
            EXPECT_EQ (result.statusText, stopped);
            EXPECT_EQ (hanging.control.statesTaken(), statesTakenBefore) << "a state was handed to the instrument while it did not answer";
            hanging.control.release();
            EXPECT_TRUE (pumpMessagesUntil ([&processor, &hanging] { return ! processor->hasInstrumentStoppedAnswering() && hanging.slot().stateAsks.load() == 0; },
                                            20000))
                << "the instrument does not answer again after its call returned";
        }
        else
        {
            EXPECT_TRUE (result.completed) << result.statusText;
            EXPECT_EQ (result.statusText, "");
            EXPECT_GT (hanging.control.statesTaken(), statesTakenBefore) << "the state given before probing was not handed back";
        }
        EXPECT_FALSE (hanging.slot().offline) << "the instrument was left in offline processing";
        EXPECT_TRUE (hanging.slot().prepared);
        hanging.watchdog->stop();
        EXPECT_FALSE (hanging.watchdog->fired()) << "something waited for the held call";
    }
}
