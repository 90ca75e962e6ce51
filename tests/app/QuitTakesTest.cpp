// A quit at every moment of a take: listening before a hit (pre-roll), in the hit, in its tail, just
// ended (handed over, not taken by the hand-over worker yet) and being filed. Every quit waits until
// the take that has ended is in the library before it decides what is unsaved, then keeps it: a
// signal (SIGTERM, SIGHUP) sent by another process to a program running in a process of its own
// saves a titled project to its file and keeps an untitled project's takes in the data folder; the
// close button's question comes only once the take is filed, and its SAVE saves it.

#include "app/StandaloneApp.h"
#include "app/TestApplication.h"
#include "engine/PluginProcessor.h"
#include "project/KeptProjects.h"
#include "support/ChildProcess.h"
#include "support/HeldFiling.h"
#include "support/ProcessorDriver.h"
#include "support/ProcessorFixture.h"
#include "support/SyntheticHits.h"
#include "support/TestHelpers.h"
#include "ui/editor/PluginEditor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

using Editor = ZorviQuendalAudioProcessorEditor;
using zorvi::test::TestApplication;
using zorvi::test::pumpMessages;
using zorvi::test::pumpMessagesUntil;

namespace
{
using Moment = zorvi::test::TakeMoment;

constexpr Moment allMoments[] = { Moment::preRoll, Moment::inTheHit, Moment::inTheTail, Moment::justEnded, Moment::beingFiled };

const char* nameOf (Moment moment)
{
    switch (moment)
    {
        case Moment::preRoll: return "pre-roll";
        case Moment::inTheHit: return "in the hit";
        case Moment::inTheTail: return "in the tail";
        case Moment::justEnded: return "just ended";
        case Moment::beingFiled: return "being filed";
    }
    return "";
}


// The filing worker held inside a take (the moment "being filed") until the test lets it go.
std::atomic<bool> filingHeld { false };
std::atomic<bool> filingReached { false };

void holdFiling()
{
    filingReached = true;
    // The processor going asks its worker to end: a take never let go is filed then, as a slow one would be.
    while (filingHeld.load() && ! juce::Thread::currentThreadShouldExit())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

/** The takes in the library (filed to the matrix, or waiting in the live review). */
int takesIn (ZorviQuendalAudioProcessor& processor)
{
    const std::lock_guard<std::mutex> lock (processor.samplesMutex);
    return (int) processor.samples.size();
}

/** The program's device as the tests play it: blocks of its size through processBlock on the
    message thread (the fake device never calls back), a hit of decaying noise on the first input. */
class TakePlayer
{
public:
    explicit TakePlayer (ZorviQuendalAudioProcessor& p) : processor (p), rate (p.getSampleRate()), blockSize (juce::jmax (32, p.getBlockSize())) {}

    /** Listening (again): what LISTEN does. */
    ::testing::AssertionResult listenAgain()
    {
        processor.setListening (true);
        return check (processor.listening.load(), "listening");
    }

    /** Listening on the first input, on a 4 x 4 matrix with the floors learned. */
    ::testing::AssertionResult listen()
    {
        processor.captureSlots[0].enabled = true;
        processor.setCaptureSlotInput (0, 0, false);
        // The device's first input open, as the window's device step opens it for the slot.
        juce::BigInteger open;
        open.setBit (0);
        processor.setStandaloneInputChannelMap (open);
        zorvi::testing::ProcessorDriver::markFloorsLearned (processor);
        processor.setMatrixDimensions (4, 4);
        processor.setListening (true);
        if (! processor.listening.load())
        {
            juce::String why;
            for (const auto& info : processor.getCaptureSlotInfos())
                why << info.name << " input " << info.inputChannel << (info.available ? " available" : " unavailable") << "; ";
            return ::testing::AssertionFailure() << "listening did not start: " << why << " rate " << processor.getSampleRate()
                                                 << " dynamics " << (int) processor.dynamicsPending.load() << " targeted " << processor.targetedCaptureMode.load()
                                                 << " complete " << (int) processor.matrixComplete.load();
        }
        return ::testing::AssertionSuccess();
    }

    /** Plays silence, then a hit, and silence until the take is filed. */
    ::testing::AssertionResult recordATake()
    {
        const int before = takesIn (processor);
        playSilence (ms (30));
        startHit();
        play (ms (20));
        if (! processor.capturing.load())
            return ::testing::AssertionFailure() << "the hit was not taken";
        for (int guard = 0; processor.capturing.load() && guard < 10 * (int) rate / blockSize; ++guard)
            playSilence (blockSize);
        if (processor.capturing.load() || ! processor.waitForCaptureFilings (30000))
            return ::testing::AssertionFailure() << "the take did not end";
        if (takesIn (processor) != before + 1)
            return ::testing::AssertionFailure() << "the take was not filed: " << takesIn (processor);
        return ::testing::AssertionSuccess();
    }

    /** Brings a take to the moment, listening. What holds it there is let go by release(). */
    ::testing::AssertionResult reach (Moment moment)
    {
        playSilence (ms (30));
        if (moment == Moment::preRoll)
            return check (processor.listening.load() && ! processor.capturing.load(), "listening before a hit");
        startHit();
        play (ms (5));
        if (moment == Moment::inTheHit)
            return check (processor.capturing.load(), "in the hit");
        // The hit has died away below the floor; the take goes on with its tail.
        play (ms (150));
        if (moment == Moment::inTheTail)
            return check (processor.capturing.load(), "in the tail");

        // The recording was paused during the hit: once the take ends nothing is listening, and
        // only the take on its way to the library is left.
        processor.pauseRequested = true;
        if (moment == Moment::justEnded)
            handOverHeld = std::unique_lock<std::mutex> (processor.captureQueueMutex);
        else
        {
            filingReached = false;
            filingHeld = true;
            processor.beforeFilingCapture = &holdFiling;
        }
        for (int guard = 0; processor.capturing.load() && guard < 10 * (int) rate / blockSize; ++guard)
            playSilence (blockSize);
        if (moment == Moment::beingFiled && ! pumpMessagesUntil ([] { return filingReached.load(); }, 30000))
            return ::testing::AssertionFailure() << "the filing worker never reached the take";
        return check (! processor.listening.load() && ! processor.capturing.load() && processor.countCaptureFilings() == 1, nameOf (moment));
    }

    void release()
    {
        if (handOverHeld.owns_lock())
            handOverHeld.unlock();
        filingHeld = false;
    }

    ~TakePlayer()
    {
        if (processorGone)
            return;
        release();
        processor.beforeFilingCapture = nullptr;
    }

    /** The program ended and took the processor with it: nothing of it is touched any more. */
    void processorEnded() { processorGone = true; }

    /** One block of what is left of the played sound, or silence: what the device gives the
        program while the test waits. */
    void playBlock() { play (blockSize); }

private:
    int ms (double milliseconds) const { return zorvi::testing::framesFor (milliseconds, rate); }

    static ::testing::AssertionResult check (bool reached, const char* what)
    {
        return reached ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "the take is not " << what;
    }

    void startHit()
    {
        sound = zorvi::testing::makeSilence (1, ms (400));
        zorvi::testing::addDecayingNoiseHits (sound, 0, rate, { { 0, 0.5f, 15.0 } });
        soundPosition = 0;
    }

    void playSilence (int frames)
    {
        sound.setSize (1, 0);
        soundPosition = 0;
        play (frames);
    }

    void play (int frames)
    {
        auto block = zorvi::test::makeBlock (processor, blockSize);
        juce::MidiBuffer midi;
        for (int done = 0; done < frames; done += blockSize)
        {
            block.clear();
            const int fromSound = juce::jlimit (0, blockSize, sound.getNumSamples() - soundPosition);
            if (fromSound > 0)
                block.copyFrom (0, 0, sound, 0, soundPosition, fromSound);
            soundPosition += fromSound;
            processor.processBlock (block, midi);
        }
    }

    ZorviQuendalAudioProcessor& processor;
    const double rate;
    const int blockSize;
    juce::AudioBuffer<float> sound;
    int soundPosition = 0;
    std::unique_lock<std::mutex> handOverHeld;
    bool processorGone = false;
};

/** One row of the tables: a moment, in a project with a file or an untitled one. */
struct Row
{
    Moment moment;
    bool titled;

    juce::String describe() const { return juce::String (nameOf (moment)) + (titled ? ", titled" : ", untitled"); }

    /** A take recorded before the moment: saved to a project with a file (so that only the
        moment's take is unsaved); in an untitled project only before a pre-roll (so that there is
        something to keep), the moment's take being its first otherwise. */
    int takesBefore() const { return titled || moment == Moment::preRoll ? 1 : 0; }
    /** The takes in the library once the moment's take is filed. */
    int takesAfter() const { return takesBefore() + (moment == Moment::preRoll ? 0 : 1); }
};

std::vector<Row> allRows()
{
    std::vector<Row> rows;
    for (const bool titled : { true, false })
        for (const auto moment : allMoments)
            rows.push_back ({ moment, titled });
    return rows;
}

juce::File projectOf (const juce::File& folder, int row)
{
    return folder.getChildFile ("Takes " + juce::String (row) + ".zorvi");
}

/** An empty project with a file, to start a titled row with. */
::testing::AssertionResult makeProject (const juce::File& project)
{
    ZorviQuendalAudioProcessor maker;
    juce::String error;
    if (! maker.saveProjectFile (project, juce::XmlElement ("EDITOR"), error))
        return ::testing::AssertionFailure() << error;
    return ::testing::AssertionSuccess();
}

/** The takes a project file holds; -1 when it does not open. */
int takesIn (const juce::File& project)
{
    ZorviQuendalAudioProcessor reader;
    juce::String error;
    if (! reader.openProjectFile (project, error, {}))
        return -1;
    return takesIn (reader);
}

/** The row's application started, the takes before the moment recorded (and saved to a project
    with a file), then the moment reached. */
::testing::AssertionResult startRow (const Row& row, const juce::File& project, std::unique_ptr<TestApplication>& running,
                                     std::unique_ptr<TakePlayer>& player)
{
    running = std::make_unique<TestApplication> (row.titled ? "\"" + project.getFullPathName() + "\"" : juce::String());
    auto* editor = running->editor;
    if (editor == nullptr)
        return ::testing::AssertionFailure() << "no window";
    if (row.titled && ! pumpMessagesUntil ([editor] { return editor->statusText == "PROJECT OPENED"; }, 30000))
        return ::testing::AssertionFailure() << "not opened: " << editor->statusText;
    player = std::make_unique<TakePlayer> (running->processor());
    if (auto listening = player->listen(); ! listening)
        return listening;
    if (row.takesBefore() == 0)
        return player->reach (row.moment);
    if (auto recorded = player->recordATake(); ! recorded)
        return recorded;
    if (row.titled)
    {
        // The save pauses listening (after the hit under way) and waits for it.
        editor->saveProject (false, nullptr);
        if (! pumpMessagesUntil (
                [&] {
                    player->playBlock();
                    return editor->statusText == "PROJECT SAVED" && ! editor->projectSaving;
                },
                30000)
            || editor->hasUnsavedProjectChanges())
            return ::testing::AssertionFailure() << "the first take was not saved: " << editor->statusText;
        if (auto listening = player->listenAgain(); ! listening)
            return listening;
        if (editor->hasUnsavedProjectChanges())
            return ::testing::AssertionFailure() << "listening again changed the work";
    }
    return player->reach (row.moment);
}

/** Each row in turn, started in a project of its own in the folder (made first, empty, when the
    row is titled), then handed to `check` with its application and player. */
template <typename Check>
void forEachStartedRow (const juce::File& folder, Check&& check)
{
    const auto rows = allRows();
    for (int n = 0; n < (int) rows.size(); ++n)
    {
        const auto& row = rows[(size_t) n];
        SCOPED_TRACE (row.describe());
        const auto project = projectOf (folder, n);
        if (row.titled)
        {
            ASSERT_TRUE (makeProject (project));
        }
        std::unique_ptr<TestApplication> running;
        std::unique_ptr<TakePlayer> player;
        ASSERT_TRUE (startRow (row, project, running, player));
        check (n, row, project, *running, *player);
    }
}

constexpr const char* folderVariable = "ZQ_QUIT_TAKES_FOLDER";
} // namespace

// Run only as the child of the test below: the program, in a process of its own, brought to each
// row's moment; the parent sends the signal.
TEST (DISABLED_QuitTakesChild, RunsTheRowsTheParentSignals)
{
    const juce::File folder (juce::SystemStats::getEnvironmentVariable (folderVariable, {}));
    ASSERT_TRUE (folder.isDirectory());
    const auto rows = allRows();
    for (int n = 0; n < (int) rows.size(); ++n)
    {
        const auto& row = rows[(size_t) n];
        SCOPED_TRACE (row.describe());
        std::unique_ptr<TestApplication> running;
        std::unique_ptr<TakePlayer> player;
        ASSERT_TRUE (startRow (row, projectOf (folder, n), running, player));
        ASSERT_TRUE (folder.getChildFile ("ready " + juce::String (n)).replaceWithText ("ready"));

        // The signal comes; the program stays at the moment a while (the take cannot move on), and
        // must not end before the take is filed.
        ASSERT_TRUE (pumpMessagesUntil ([&] { return running->app->hasQuitSignal(); }, 60000)) << "no signal came";
        pumpMessages (100);
        const int endedEarly = running->quits;
        player->release();
        ASSERT_TRUE (pumpMessagesUntil (
            [&] {
                player->playBlock();
                return running->quits > 0;
            },
            60000))
            << running->editor->statusText;
        const auto report = "quits before the take was filed: " + juce::String (endedEarly) + "\n" + running->lines.joinIntoString ("\n");
        running.reset();
        ASSERT_TRUE (folder.getChildFile ("done " + juce::String (n)).replaceWithText (report));
    }
}

// Catches a quit signal that saves (or keeps) the work without a take that has ended, or that finds
// nothing unsaved while a take is still on its way to the library: the titled project lost its last
// take and the untitled one was "not kept" (1 of 6, 1 of 4 on a loaded machine). The program runs
// in a process of its own, another process sends SIGTERM (to a titled project) or SIGHUP (to an
// untitled one) at each moment of a take; the program ends only once the take is in the library,
// with it in the project's file or in the kept project of the data folder, which the next start
// offers.
TEST (QuitAtEveryMomentOfATake, ASignalFromAnotherProcessKeepsTheTake)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display";
    const zorvi::test::ScopedSettingsSandbox sandbox;
    const auto folder = sandbox.root().getChildFile ("rows");
    ASSERT_TRUE (folder.createDirectory());
    const auto rows = allRows();
    for (int n = 0; n < (int) rows.size(); ++n)
    {
        if (rows[(size_t) n].titled)
        {
            ASSERT_TRUE (makeProject (projectOf (folder, n)));
        }
    }

    const zorvi::test::ScopedEnvironmentVariable variable (folderVariable, folder.getFullPathName());
    zorvi::test::ScopedChildProcess child;
    const auto log = sandbox.root().getChildFile ("child.log");
    ASSERT_TRUE (child.start ({ juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                "--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_QuitTakesChild.RunsTheRowsTheParentSignals" },
                              log));

    for (int n = 0; n < (int) rows.size(); ++n)
    {
        const auto& row = rows[(size_t) n];
        SCOPED_TRACE (row.describe());
        ASSERT_TRUE (pumpMessagesUntil ([&] { return folder.getChildFile ("ready " + juce::String (n)).exists() || ! child.isRunning(); }, 120000));
        ASSERT_TRUE (child.isRunning()) << log.loadFileAsString();
        const auto keptBefore = zorvi::project::readRecordedKeptProjects();
        const int signalNumber = row.titled ? SIGTERM : SIGHUP;
        ::kill (child.getPid(), signalNumber);
        const auto done = folder.getChildFile ("done " + juce::String (n));
        ASSERT_TRUE (pumpMessagesUntil ([&] { return done.exists() || ! child.isRunning(); }, 120000));
        ASSERT_TRUE (done.exists()) << log.loadFileAsString();
        auto lines = juce::StringArray::fromLines (done.loadFileAsString());
        EXPECT_EQ (lines[0], "quits before the take was filed: 0") << "the program ended while the take was on its way";
        lines.remove (0);
        lines.removeEmptyStrings();

        const juce::String signalName (row.titled ? "SIGTERM" : "SIGHUP");
        if (row.titled)
        {
            EXPECT_EQ (takesIn (projectOf (folder, n)), row.takesAfter()) << "the project's file";
            EXPECT_TRUE (lines.isEmpty()) << lines.joinIntoString ("\n");
            continue;
        }
        ASSERT_EQ (lines.size(), 1) << lines.joinIntoString ("\n");
        const juce::String keptPrefix ("Zorvi Quendal: " + signalName + ": the recorded takes of the untitled project were kept in ");
        ASSERT_TRUE (lines[0].startsWith (keptPrefix)) << lines[0];
        const juce::File kept (lines[0].fromFirstOccurrenceOf (keptPrefix, false, false));
        EXPECT_EQ (takesIn (kept), row.takesAfter()) << "the kept project";
        const auto offered = zorvi::project::readRecordedKeptProjects();
        EXPECT_TRUE (std::find (offered.begin(), offered.end(), kept) != offered.end()) << "not offered at the next start";
        EXPECT_EQ (offered.size(), keptBefore.size() + 1);
    }
    const int status = child.waitForExit (120000);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << log.loadFileAsString();
}

// Catches a close button that quits at once, asking nothing, while a take is still on its way to
// the library (nothing was unsaved yet, so the take was lost), or whose question comes before the
// take is in the library (SAVE then saved the work without it): the question comes once the take
// is filed, and SAVE keeps it. Without anything unsaved once it is filed (before a hit), the program
// ends without a question.
TEST (QuitAtEveryMomentOfATake, TheCloseButtonsQuestionComesOnceTheTakeIsFiled)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display";
    const zorvi::test::ScopedSettingsSandbox sandbox;
    forEachStartedRow (sandbox.root(), [&] (int n, const Row& row, const juce::File& project, TestApplication& running, TakePlayer& player) {
        auto* editor = running.editor;
        const auto answer = sandbox.root().getChildFile ("Chosen " + juce::String (n) + ".zorvi");
        int chooserCalls = 0;
        editor->projectChooserLauncher = [&] (const juce::String&, const juce::File&, int, std::function<void (const juce::File&)> onChosen) {
            ++chooserCalls;
            onChosen (answer);
        };

        running.app->getMainWindow()->closeButtonPressed();
        pumpMessages (100);
        EXPECT_EQ (editor->confirmDialog, nullptr) << "asked before the take was filed";
        EXPECT_EQ (running.quits, 0) << "ended before the take was filed";
        player.release();
        const bool unsaved = ! (row.titled && row.moment == Moment::preRoll);
        ASSERT_TRUE (pumpMessagesUntil (
            [&] {
                player.playBlock();
                return editor->confirmDialog != nullptr || running.quits > 0;
            },
            60000));
        EXPECT_EQ (takesIn (running.processor()), row.takesAfter()) << "decided before the take was filed";
        if (! unsaved)
        {
            EXPECT_EQ (editor->confirmDialog, nullptr);
            EXPECT_EQ (running.quits, 1);
            EXPECT_EQ (takesIn (project), row.takesBefore());
            return;
        }
        ASSERT_NE (editor->confirmDialog, nullptr);
        EXPECT_EQ (editor->confirmDialog->getTitle(), "UNSAVED PROJECT");
        auto* save = &editor->confirmDialog->getPrimaryButton();
        save->triggerClick();
        ASSERT_TRUE (pumpMessagesUntil ([&] { return running.quits > 0; }, 60000)) << editor->statusText;
        EXPECT_EQ (chooserCalls, row.titled ? 0 : 1);
        EXPECT_EQ (takesIn (row.titled ? project : answer), row.takesAfter());
        EXPECT_TRUE (running.lines.isEmpty()) << running.lines.joinIntoString ("\n");
    });
}

// Catches the program's own end (the framework's quit, as on Ctrl+C or a lost display: no question,
// no signal) that saved while listening still ran: the save refused to start ("Pause capture before
// saving") and every take of the untitled project was lost ("not kept"), seen on a loaded machine.
// At each moment of a take, with the device still giving blocks while the end waits, the end files
// the take and keeps the work as a signal's quit keeps it.
TEST (QuitAtEveryMomentOfATake, TheProgramsOwnEndKeepsTheTake)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display";
    const zorvi::test::ScopedSettingsSandbox sandbox;
    forEachStartedRow (sandbox.root(), [&] (int, const Row& row, const juce::File& project, TestApplication& running, TakePlayer& player) {
        auto& processor = running.processor();
        player.release();

        // The device's thread: blocks until the take has ended and listening stopped, which the end
        // waits for (at most its bound) before it saves and before the processor goes.
        std::thread device ([&] {
            const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) zorvi::standalone::ApplicationQuit::takeFilingWaitMs;
            while ((processor.listening.load() || processor.capturing.load()) && juce::Time::getMillisecondCounter() < until)
            {
                player.playBlock();
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        });
        running.app->shutdown();
        device.join();
        player.processorEnded();

        const auto lines = running.lines;
        if (row.titled)
        {
            EXPECT_EQ (takesIn (project), row.takesAfter()) << "the project's file";
            EXPECT_TRUE (lines.isEmpty()) << lines.joinIntoString ("\n");
            return;
        }
        ASSERT_EQ (lines.size(), 1) << lines.joinIntoString ("\n");
        const juce::String keptPrefix ("Zorvi Quendal: the recorded takes of the untitled project were kept in ");
        ASSERT_TRUE (lines[0].startsWith (keptPrefix)) << lines[0];
        EXPECT_EQ (takesIn (juce::File (lines[0].fromFirstOccurrenceOf (keptPrefix, false, false))), row.takesAfter()) << "the kept project";
    });
}

namespace
{
enum class QuitKind
{
    signal,
    closeButton,
    programsEnd
};

const char* nameOf (QuitKind kind)
{
    switch (kind)
    {
        case QuitKind::signal: return "a signal";
        case QuitKind::closeButton: return "the close button";
        case QuitKind::programsEnd: return "the program's end";
    }
    return "";
}

/** The quit's waits for takes shortened while it lives, so that a take held in the filing worker
    outlasts them; set back when it goes. */
class ShortQuitWaits
{
public:
    explicit ShortQuitWaits (int limitMs)
    {
        Quit::signalSaveWaitLimit() = limitMs;
        Quit::takeFilingWait() = limitMs;
    }
    ~ShortQuitWaits()
    {
        Quit::signalSaveWaitLimit() = Quit::signalSaveWaitLimitMs;
        Quit::takeFilingWait() = Quit::takeFilingWaitMs;
    }

private:
    using Quit = zorvi::standalone::ApplicationQuit;
};
} // namespace

// Catches a quit that waits without bound for a take the filing worker does not finish (a loaded
// machine, a huge take), one that ends without a word about it, and one that loses it when it is
// filed after all: with the take held in the filing worker past the quit's bound, a signal saves
// the rest and says the take is not in the save, the close button decides without it, and the
// program's end says the take is not kept; a take filed during the end's own wait is saved to the
// project's file (a signal's quit then says so) or, untitled, kept in the data folder and offered.
TEST (QuitAtEveryMomentOfATake, ATakeNotFiledInTimeIsToldAndKeptIfFiledByTheEnd)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display";
    const zorvi::test::ScopedSettingsSandbox sandbox;
    constexpr int shortWaitMs = 300;
    const ShortQuitWaits shortWaits (shortWaitMs);
    int n = 0;
    for (const auto kind : { QuitKind::signal, QuitKind::closeButton, QuitKind::programsEnd })
        for (const bool titled : { true, false })
            for (const bool filedByTheEnd : { true, false })
            {
                // The program's end with a take filed during its wait: TheProgramsOwnEndKeepsTheTake.
                if (kind == QuitKind::programsEnd && filedByTheEnd)
                    continue;
                const Row row { Moment::beingFiled, titled };
                SCOPED_TRACE (juce::String (nameOf (kind)) + ", " + row.describe() + (filedByTheEnd ? ", filed by the end" : ", never filed"));
                const auto project = projectOf (sandbox.root(), n++);
                if (titled)
                {
                    ASSERT_TRUE (makeProject (project));
                }
                std::unique_ptr<TestApplication> running;
                std::unique_ptr<TakePlayer> player;
                ASSERT_TRUE (startRow (row, project, running, player));
                const auto keptBefore = zorvi::project::readRecordedKeptProjects();
                const juce::String signalName (titled ? "SIGTERM" : "SIGHUP");

                if (kind == QuitKind::signal)
                    running->app->handleQuitSignal (titled ? SIGTERM : SIGHUP);
                else if (kind == QuitKind::closeButton)
                    running->app->getMainWindow()->closeButtonPressed();
                if (kind != QuitKind::programsEnd)
                {
                    ASSERT_TRUE (pumpMessagesUntil ([&] { return running->quits > 0 || running->editor->confirmDialog != nullptr; }, 60000));
                    // A question about what else is unsaved: the work let go, as DON'T SAVE does.
                    if (running->quits == 0)
                    {
                        running->editor->confirmDialog->getSecondaryButton().triggerClick();
                        ASSERT_TRUE (pumpMessagesUntil ([&] { return running->quits > 0; }, 60000));
                    }
                    EXPECT_EQ (takesIn (running->processor()), row.takesBefore()) << "the take was filed while it was held";
                }
                if (filedByTheEnd)
                {
                    zorvi::standalone::ApplicationQuit::takeFilingWait() = 60000;
                    player->release();
                }
                running->app->shutdown();
                player->processorEnded();
                zorvi::standalone::ApplicationQuit::takeFilingWait() = shortWaitMs;

                const auto lines = running->lines;
                const juce::String prefix ("Zorvi Quendal: " + (kind == QuitKind::signal ? signalName + ": " : juce::String()));
                if (kind == QuitKind::signal)
                {
                    ASSERT_FALSE (lines.isEmpty());
                    EXPECT_EQ (lines[0], prefix + "a take still being filed is not in the save (it was not filed within 0.3 s)");
                }
                const auto offered = zorvi::project::readRecordedKeptProjects();
                if (! filedByTheEnd)
                {
                    EXPECT_TRUE (lines.contains (prefix + "a take still being recorded or filed when the program ended is not kept (it was not filed within 0.3 s)"))
                        << lines.joinIntoString ("\n");
                    if (titled)
                    {
                        EXPECT_EQ (lines.size(), kind == QuitKind::signal ? 2 : 1) << lines.joinIntoString ("\n");
                        EXPECT_EQ (takesIn (project), row.takesBefore()) << "the project's file";
                    }
                    EXPECT_EQ (offered.size(), keptBefore.size()) << "a kept project without the take offered";
                    continue;
                }
                if (titled)
                {
                    EXPECT_EQ (takesIn (project), row.takesAfter()) << "the project's file";
                    if (kind == QuitKind::signal)
                    {
                        ASSERT_EQ (lines.size(), 2) << lines.joinIntoString ("\n");
                        EXPECT_EQ (lines[1], prefix + "the take filed after the save is saved to " + project.getFullPathName());
                    }
                    else
                    {
                        EXPECT_TRUE (lines.isEmpty()) << lines.joinIntoString ("\n");
                    }
                    continue;
                }
                ASSERT_FALSE (lines.isEmpty());
                const juce::String keptPrefix (prefix + "the recorded takes of the untitled project were kept in ");
                ASSERT_TRUE (lines[lines.size() - 1].startsWith (keptPrefix)) << lines.joinIntoString ("\n");
                const juce::File kept (lines[lines.size() - 1].fromFirstOccurrenceOf (keptPrefix, false, false));
                EXPECT_EQ (takesIn (kept), row.takesAfter()) << "the kept project";
                EXPECT_TRUE (std::find (offered.begin(), offered.end(), kept) != offered.end()) << "not offered at the next start";
            }
}
