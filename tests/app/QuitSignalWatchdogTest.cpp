// The watchdog beside the quit signals: a signal the window's thread does not take is told within
// its bound, and a second one of its kind ends the program; a signal taken in time, or one that
// comes once the quit has begun, is never told.

#include "app/QuitSignalWatchdog.h"
#include "app/QuitSignals.h"
#include "support/QuitSignalWatchdogRecord.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using zorvi::standalone::QuitSignalWatchdog;
using zorvi::standalone::QuitSignalWatcher;
using zorvi::test::WatchdogRecord;

namespace
{
constexpr int boundMs = 200;

void sendToSelf (int signalNumber) { ASSERT_EQ (::kill (::getpid(), signalNumber), 0); }
} // namespace

// Catches a quit signal lost in silence while the window's thread waits on something outside the
// program (nothing tells it, and a desktop session's kill then ends the program without a word),
// a watchdog that ends the program on the first signal (the thread may answer and save), one that
// counts a logout's SIGTERM and SIGHUP as asking twice, and one that stays quiet on the next hold
// once the window answered. For each kind: told at the bound, not before; the window answers and
// takes it; held again, told again; a second signal of the kind ends with its number.
TEST (QuitSignalWatchdog, ASignalTheWindowDoesNotTakeIsToldAndASecondOfItsKindEndsTheProgram)
{
    for (const int kind : { SIGTERM, SIGHUP })
    {
        SCOPED_TRACE (kind == SIGTERM ? "SIGTERM" : "SIGHUP");
        const int other = kind == SIGTERM ? SIGHUP : SIGTERM;
        std::vector<int> taken;
        QuitSignalWatcher watcher ([&taken] (int signalNumber) { taken.push_back (signalNumber); });
        ASSERT_TRUE (watcher.isWatching (SIGTERM) && watcher.isWatching (SIGHUP)) << "the signals are not handled here";
        WatchdogRecord record;
        QuitSignalWatchdog watchdog ("Zorvi Quendal", boundMs, record.actions());

        const auto heldAt = juce::Time::getMillisecondCounterHiRes();
        sendToSelf (kind);
        ASSERT_TRUE (record.holdUntilLines (1)) << "a signal the window did not take was never told";
        EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - heldAt, boundMs) << "told before its bound";
        EXPECT_EQ (record.told().joinIntoString ("\n"), QuitSignalWatchdog::describeHeld ("Zorvi Quendal", kind, boundMs));

        // The window answers: the signal reaches it, and the next hold starts over.
        ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return taken.size() == 1; }, 20000));
        EXPECT_EQ (taken, std::vector<int> ({ kind }));
        sendToSelf (kind);
        sendToSelf (other); // a logout's pair: one request
        ASSERT_TRUE (record.holdUntilLines (2));
        EXPECT_EQ (record.holdFor (3 * boundMs).size(), 2) << record.told().joinIntoString ("\n");
        EXPECT_TRUE (record.ended().empty()) << "ended while the window may still answer and save";

        sendToSelf (kind);
        ASSERT_TRUE (record.holdUntilEnded()) << "asked again, the program did not end";
        EXPECT_EQ (record.ended(), std::vector<int> ({ kind }));
        EXPECT_EQ (record.told().size(), 3);
        EXPECT_EQ (record.told()[2], QuitSignalWatchdog::describeEnded ("Zorvi Quendal", kind));
        // What was sent still reaches the window (in the program, the process has ended).
        ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return taken.size() == 4; }, 20000));
    }
}

// Catches a watchdog that takes a busy moment for a held window (a signal taken before the bound
// is never told), and one that speaks after the quit has begun (the loop has stopped and the
// shutdown's saves run: the signal waits in the pipe by design and must end nothing).
TEST (QuitSignalWatchdog, ASignalTakenInTimeOrAfterTheQuitBeganIsNeverTold)
{
    std::vector<int> taken;
    QuitSignalWatcher watcher ([&taken] (int signalNumber) { taken.push_back (signalNumber); });
    ASSERT_TRUE (watcher.isWatching (SIGTERM));
    WatchdogRecord record;
    QuitSignalWatchdog watchdog ("Zorvi Quendal", boundMs, record.actions());

    for (int i = 0; i < 3; ++i)
    {
        sendToSelf (SIGTERM);
        ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return (int) taken.size() == i + 1; }, 20000));
    }
    zorvi::test::pumpMessages (3 * boundMs);
    EXPECT_TRUE (record.told().isEmpty()) << record.told().joinIntoString ("\n");

    watchdog.standDown();
    for (int i = 0; i < 2; ++i)
        sendToSelf (SIGTERM);
    EXPECT_TRUE (record.holdFor (3 * boundMs).isEmpty()) << record.told().joinIntoString ("\n");
    EXPECT_TRUE (record.ended().empty());
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return taken.size() == 5; }, 20000));
}
