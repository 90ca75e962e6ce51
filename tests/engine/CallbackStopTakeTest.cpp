// The audio callback stopping at every moment of a live take (the device restarting because its
// channels changed, a JACK server that went away, a host that stops processing): the take under way
// is ended where its audio stopped, filed and marked as missing audio; a take that had ended is
// filed whole and unmarked; nothing is filed from a pre-roll. The device started again records on.

#include "support/HeldFiling.h"
#include "support/ProcessorDriver.h"
#include "support/ProcessorFixture.h"
#include "support/SyntheticHits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using Processor = ZorviQuendalAudioProcessor;
using zorvi::testing::framesFor;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 128;

using Moment = zorvi::test::TakeMoment;

struct TakeFound
{
    int takes = 0;
    int marked = 0;
};

TakeFound findTakes (Processor& processor)
{
    TakeFound found;
    for (int column = 0; column < processor.columns.load(); ++column)
        for (int row = 0; row < processor.rows.load(); ++row)
            if (const auto info = processor.getCellInfo (column, row); info.hasSample)
            {
                ++found.takes;
                found.marked += info.droppedDeviceCycles > 0 ? 1 : 0;
            }
    return found;
}

/** A prepared processor listening on its first input, on a 4 x 4 matrix with the floors learned. */
std::unique_ptr<Processor> makeListeningProcessor()
{
    return zorvi::test::makeListeningProcessor (rate, blockSize);
}

/** Plays blocks of a sound (one hit of decaying noise from its first frame) and silence after it. */
struct Player
{
    explicit Player (Processor& p) : processor (p), block (2, blockSize) {}

    void startHit()
    {
        sound = zorvi::testing::makeSilence (1, framesFor (400.0, rate));
        zorvi::testing::addDecayingNoiseHits (sound, 0, rate, { { 0, 0.5f, 15.0 } });
        position = 0;
    }

    void play (double milliseconds)
    {
        for (int done = 0; done < framesFor (milliseconds, rate); done += blockSize)
        {
            block.clear();
            const int fromSound = juce::jlimit (0, blockSize, sound.getNumSamples() - position);
            if (fromSound > 0)
                block.copyFrom (0, 0, sound, 0, position, fromSound);
            position += fromSound;
            processor.processBlock (block, midi);
        }
    }

    void playUntilTheTakeEnds()
    {
        for (int guard = 0; processor.capturing.load() && guard < 10 * (int) rate / blockSize; ++guard)
            play (1000.0 * blockSize / rate);
    }

    Processor& processor;
    juce::AudioBuffer<float> block, sound;
    juce::MidiBuffer midi;
    int position = 0;
};
} // namespace

// Catches a take thrown away unfiled when the callback stops in the middle of it (a JACK
// connection change that restarts the device, a server that dies), one filed without the mark of
// its missing audio, a take that had ended marked as if it were cut, a take made of a pre-roll, and
// a processor that records nothing once the device is started again and listening with it.
TEST (CallbackStopTake, TheTakeUnderWayIsFiledAndMarkedAtEveryMoment)
{
    struct Case
    {
        const char* name;
        Moment moment;
        int takes;
        int marked;
    };
    const Case cases[] = {
        { "pre-roll", Moment::preRoll, 0, 0 },
        { "in the hit", Moment::inTheHit, 1, 1 },
        { "in the tail", Moment::inTheTail, 1, 1 },
        { "just ended (handed over)", Moment::justEnded, 1, 0 },
        { "being filed", Moment::beingFiled, 1, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto processor = makeListeningProcessor();
        ASSERT_TRUE (processor->listening.load());

        Player player (*processor);
        player.play (30.0);
        std::unique_lock<std::mutex> handOverHeld;
        if (c.moment != Moment::preRoll)
        {
            player.startHit();
            player.play (5.0);
            ASSERT_TRUE (processor->capturing.load()) << "the hit was not taken";
            if (c.moment != Moment::inTheHit)
                player.play (150.0);
            if (c.moment == Moment::justEnded)
                handOverHeld = std::unique_lock<std::mutex> (processor->captureQueueMutex);
            if (c.moment == Moment::beingFiled)
            {
                zorvi::test::HeldFiling::begin();
                processor->beforeFilingCapture = &zorvi::test::HeldFiling::hold;
            }
            if (c.moment == Moment::justEnded || c.moment == Moment::beingFiled)
                player.playUntilTheTakeEnds();
            ASSERT_EQ (processor->capturing.load(), c.moment == Moment::inTheHit || c.moment == Moment::inTheTail);
        }
        if (c.moment == Moment::beingFiled)
        {
            for (int guard = 0; ! zorvi::test::HeldFiling::reached.load() && guard < 30000; ++guard)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            ASSERT_TRUE (zorvi::test::HeldFiling::reached.load());
        }

        // The device stops (as a restart stops it, or a server that went away).
        processor->releaseResources();
        EXPECT_FALSE (processor->capturing.load());
        if (handOverHeld.owns_lock())
            handOverHeld.unlock();
        zorvi::test::HeldFiling::letGo();
        EXPECT_EQ (processor->takesCutByDeviceStop.load(), c.marked);

        // ... and starts again: the take is filed before the new start is prepared.
        processor->prepareToPlay (rate, blockSize);
        EXPECT_EQ (processor->countCaptureFilings(), 0) << "the take was not filed before the restart";
        processor->beforeFilingCapture = nullptr;
        const auto found = findTakes (*processor);
        EXPECT_EQ (found.takes, c.takes);
        EXPECT_EQ (found.marked, c.marked);
        EXPECT_EQ (processor->damagedTakesFiled.load(), c.marked);

        // Listening ended with the callback; started again, the next hit is a take of its own,
        // unmarked.
        EXPECT_FALSE (processor->listening.load());
        processor->setListening (true);
        ASSERT_TRUE (processor->listening.load());
        player.play (300.0);
        player.startHit();
        player.play (5.0);
        ASSERT_TRUE (processor->capturing.load()) << "no hit is taken after the restart";
        player.playUntilTheTakeEnds();
        ASSERT_TRUE (processor->waitForCaptureFilings());
        const auto after = findTakes (*processor);
        EXPECT_EQ (after.takes, c.takes + 1);
        EXPECT_EQ (after.marked, c.marked);
    }
}

// Catches a take kept that the user threw away (listening switched off during the hit) because the
// callback stopped before its next block could discard it, and a take kept after the callback has
// no capture left (a second stop).
TEST (CallbackStopTake, ADiscardAskedForBeforeTheStopStillHolds)
{
    auto processor = makeListeningProcessor();
    Player player (*processor);
    player.play (30.0);
    player.startHit();
    player.play (5.0);
    ASSERT_TRUE (processor->capturing.load());

    processor->setListening (false);
    processor->releaseResources();
    processor->releaseResources();
    processor->prepareToPlay (rate, blockSize);
    EXPECT_EQ (findTakes (*processor).takes, 0);
    EXPECT_EQ (processor->takesCutByDeviceStop.load(), 0);
}
