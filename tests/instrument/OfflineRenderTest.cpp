// The offline render: the bounce files, the hits taken from the MIDI schedule, the build into the
// matrix, its publication on the message thread, and the ways a render ends early.

#include "project/PrivateTemporaryFolder.h"
#include "support/InstrumentTestSupport.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <future>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using Processor = ZorviQuendalAudioProcessor;
using namespace zorvi::test;

namespace
{
constexpr int offlineMode = 1;

struct WavInfo
{
    bool readable = false;
    int channels = 0;
    int bits = 0;
    double rate = 0.0;
    juce::int64 length = 0;
};

WavInfo readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (file), true));
    if (reader == nullptr)
        return {};
    return { true, (int) reader->numChannels, (int) reader->bitsPerSample, reader->sampleRate, reader->lengthInSamples };
}

juce::Array<juce::File> bounceFoldersIn (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findDirectories, false, "Zorvi-VE-Offline-Bounce-*");
}

/** A processor with the drum instrument loaded: SL1 takes its stereo bus, SL3 its mono ROOM bus. */
std::unique_ptr<Processor> makeDrumProcessor()
{
    auto processor = makeStandaloneProcessor();
    loadTestInstrument (*processor, "drum");
    processor->setVirtualInstrumentOutputRoute (2, 1);
    return processor;
}

juce::String slotName (Processor& processor, int slot)
{
    return processor.getCaptureSlotInfo (slot).name;
}

/** Waits for the task without finishing its lifecycle (what the editor's timer sees first). */
void waitForTheTaskOnly (Processor& processor)
{
    std::future<void> job;
    {
        const std::lock_guard<std::mutex> lock (processor.virtualInstrumentWorkerMutex);
        job = std::move (processor.virtualInstrumentWorkerFuture);
    }
    if (job.valid())
        job.wait();
    const std::lock_guard<std::mutex> lock (processor.virtualInstrumentWorkerMutex);
    processor.virtualInstrumentWorkerFuture = std::move (job);
}

class OfflineRenderFixture : public ::testing::Test
{
protected:
    ScopedTemporaryFolder temporary;
    ScopedEnvironmentVariable temporaryFolder { "TMPDIR", temporary.get().getFullPathName() };
};
} // namespace

// Catches bounce files of the wrong shape (channels, bit depth, rate, unequal lengths), a bounce
// folder with a predictable name or open to others, a build that misses cells, and publication of
// the names and noise levels from the render thread instead of the message thread.
TEST_F (OfflineRenderFixture, BouncesTheRoutedSlotsAndBuildsTheMatrix)
{
    auto processor = makeDrumProcessor();
    ASSERT_FALSE (HasFatalFailure());
    processor->setCaptureSlotName (0, "KICK IN");
    processor->setCaptureSlotName (2, "ROOM MIC");

    juce::String error;
    ASSERT_TRUE (processor->startVirtualInstrumentSampling (makeRun (2, 2, 60, 40, offlineMode), error)) << error;
    EXPECT_TRUE (processor->getVirtualInstrumentState().offlineRendering);
    waitForTheTaskOnly (*processor);

    // Built but not yet published: that happens on the message thread.
    EXPECT_EQ (processor->filledCellCount.load(), 4);
    EXPECT_FALSE (processor->getVirtualInstrumentState().complete);
    EXPECT_EQ (slotName (*processor, 1), "SLOT2");

    finishOfflineWork (*processor);
    const auto state = processor->getVirtualInstrumentState();
    EXPECT_EQ (state.renderError, "");
    EXPECT_EQ (state.renderNotice, "");
    EXPECT_TRUE (state.complete);
    EXPECT_FALSE (state.offlineRendering);
    EXPECT_FALSE (processor->virtualInstrumentOfflineMode.load());
    EXPECT_EQ (processor->sourceMode.load(), Processor::InputSourceMode::VirtualInstrument);
    // Capture slot k carries the name of the k-th routed output (made unique against the others).
    EXPECT_EQ (slotName (*processor, 0), "KICK IN");
    EXPECT_EQ (slotName (*processor, 1), "ROOM MIC_2");
    EXPECT_EQ (processor->instrumentNoiseMask.load(), (1 << 0) | (1 << 2));
    EXPECT_GT (processor->virtualInstrumentIntervalMs.load(), 0);

    const auto folder = processor->offlineBounceFolder;
    ASSERT_TRUE (folder.isDirectory());
    EXPECT_EQ (folder.getParentDirectory(), temporary.get());
    EXPECT_TRUE (folder.getFileName().startsWith ("Zorvi-VE-Offline-Bounce-"));
    EXPECT_EQ (folder.getFileName().length(), juce::String ("Zorvi-VE-Offline-Bounce-").length() + 32);
    struct stat info {};
    ASSERT_EQ (::stat (folder.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);

    const auto first = readWav (folder.getChildFile ("SL1.wav"));
    const auto third = readWav (folder.getChildFile ("SL3.wav"));
    ASSERT_TRUE (first.readable && third.readable)
        << "SL1.wav " << folder.getChildFile ("SL1.wav").getSize() << " bytes, SL3.wav "
        << folder.getChildFile ("SL3.wav").getSize() << " bytes, folder holds "
        << folder.findChildFiles (juce::File::findFiles, false).size() << " files";
    EXPECT_EQ (first.channels, 2);
    EXPECT_EQ (third.channels, 1);
    EXPECT_EQ (first.bits, 32);
    EXPECT_EQ (third.bits, 32);
    EXPECT_EQ (first.rate, 48000.0);
    EXPECT_EQ (first.length, third.length);
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false).size(), 2);

    // Each cell holds its trigger's hit: triggers sit one recording interval apart after 20 ms of
    // leading silence, lowest layer first, and louder layer by layer.
    const juce::int64 spacing = std::llround (processor->virtualInstrumentIntervalMs.load() * 48.0);
    const std::lock_guard<std::mutex> lock (processor->importMutex);
    const auto& hits = processor->offlineImportAnalysis.hits;
    ASSERT_EQ (hits.size(), 4u);
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_NEAR ((double) hits[(size_t) k].sourceSample, 960.0 + k * (double) spacing, 64.0) << "hit " << k;
        EXPECT_EQ (hits[(size_t) k].velocityColumn, k / 2) << "hit " << k;
        EXPECT_EQ (hits[(size_t) k].roundRobinRow, k % 2) << "hit " << k;
    }
    EXPECT_GT (hits[2].peakDb, hits[0].peakDb + 1.0f);
    EXPECT_TRUE (processor->offlineImportAnalysis.midiScheduleAuthoritative);
}

// Catches a bounce folder that stays in the temporary folder for good once its program ended during
// the render, and a clean-up that takes the folder of a program still running (this render's, held
// until the next render or the shutdown deletes it, or another program's) or a folder of another
// name.
TEST_F (OfflineRenderFixture, TheStartUpCleanUpRemovesBounceFoldersNobodyHolds)
{
    auto processor = makeDrumProcessor();
    ASSERT_FALSE (HasFatalFailure());
    juce::String error;
    ASSERT_TRUE (processor->startVirtualInstrumentSampling (makeRun (1, 1, 60, 40, offlineMode), error)) << error;
    finishOfflineWork (*processor);
    const auto rendered = processor->offlineBounceFolder;
    ASSERT_TRUE (rendered.isDirectory());

    // Left by a program that ended while it rendered: nobody holds it.
    const auto madeLeft = zorvi::project::createPrivateTemporaryFolder ("Zorvi-VE-Offline-Bounce-", error);
    ASSERT_GE (madeLeft.descriptor, 0) << error;
    ::close (madeLeft.descriptor);
    const auto left = madeLeft.entry;
    ASSERT_TRUE (left.getChildFile ("SL1.wav").replaceWithText ("a whole render"));
    // Another program's render, still running.
    const auto madeRunning = zorvi::project::createPrivateTemporaryFolder ("Zorvi-VE-Offline-Bounce-", error);
    ASSERT_GE (madeRunning.descriptor, 0) << error;
    const auto running = madeRunning.entry;
    const int runningLock = madeRunning.descriptor;
    const auto otherName = temporary.get().getChildFile ("Zorvi-VE-Offline-Bounce-mine");
    ASSERT_TRUE (otherName.createDirectory());
    for (const auto& folder : { left, running, rendered, otherName })
        ASSERT_TRUE (zorvi::test::makeOld (folder));

    EXPECT_EQ (Processor::removeAbandonedOfflineBounceFolders(), 1);
    EXPECT_FALSE (left.exists());
    EXPECT_TRUE (rendered.isDirectory()) << "the folder of this program's render went";
    EXPECT_TRUE (running.isDirectory()) << "the folder of another program's render went";
    EXPECT_TRUE (otherName.isDirectory());

    // Once the next render replaced it, the folder is gone, and so is its hold: a folder made at the
    // same place is nobody's.
    ASSERT_TRUE (processor->startVirtualInstrumentSampling (makeRun (1, 1, 60, 40, offlineMode), error)) << error;
    finishOfflineWork (*processor);
    EXPECT_FALSE (rendered.exists());
    ASSERT_TRUE (rendered.createDirectory());
    ASSERT_TRUE (zorvi::test::makeOld (rendered));
    ASSERT_TRUE (zorvi::test::makeOld (processor->offlineBounceFolder));
    EXPECT_EQ (Processor::removeAbandonedOfflineBounceFolders(), 1);
    EXPECT_FALSE (rendered.exists());
    EXPECT_TRUE (processor->offlineBounceFolder.isDirectory());
    ::close (runningLock);
}

// Catches a render that keeps every old bounce folder, or deletes the previous one before its own
// exists; and a lead slot that does not become capture slot 1.
TEST_F (OfflineRenderFixture, ASecondRenderReplacesTheFolderAndFollowsTheLead)
{
    auto processor = makeDrumProcessor();
    ASSERT_FALSE (HasFatalFailure());
    juce::String error;
    ASSERT_TRUE (processor->startVirtualInstrumentSampling (makeRun (1, 1, 60, 40, offlineMode), error)) << error;
    finishOfflineWork (*processor);
    const auto firstFolder = processor->offlineBounceFolder;
    ASSERT_TRUE (firstFolder.isDirectory());

    processor->setCaptureSlotName (0, "CLOSE");
    processor->setCaptureSlotName (2, "FAR");
    processor->leadSlot = 2;
    ASSERT_TRUE (processor->startVirtualInstrumentSampling (makeRun (1, 1, 60, 40, offlineMode), error)) << error;
    finishOfflineWork (*processor);
    EXPECT_EQ (processor->getVirtualInstrumentState().renderError, "");
    EXPECT_FALSE (firstFolder.exists());
    EXPECT_TRUE (processor->offlineBounceFolder.isDirectory());
    EXPECT_NE (processor->offlineBounceFolder, firstFolder);
    EXPECT_EQ (bounceFoldersIn (temporary.get()).size(), 1);
    EXPECT_EQ (slotName (*processor, 0), "FAR_1");
    EXPECT_EQ (slotName (*processor, 1), "CLOSE");

    processor->prepareForStandaloneShutdown();
    EXPECT_EQ (bounceFoldersIn (temporary.get()).size(), 0) << "shutdown left the bounce folder";
}

// Catches a render that runs forever (rendering and discarding blocks) when the pre-run found a
// silent output: it fails with the silent-output message and keeps the calibration's mask.
TEST_F (OfflineRenderFixture, ASilentOutputEndsTheRenderWithItsMessage)
{
    auto processor = makeStandaloneProcessor();
    loadTestInstrument (*processor, "silent");
    ASSERT_FALSE (HasFatalFailure());
    juce::String error;
    ASSERT_TRUE (processor->startVirtualInstrumentSampling (makeRun (2, 2, 60, 40, offlineMode), error)) << error;
    std::future<void> job;
    {
        const std::lock_guard<std::mutex> lock (processor->virtualInstrumentWorkerMutex);
        job = std::move (processor->virtualInstrumentWorkerFuture);
    }
    ASSERT_EQ (job.wait_for (std::chrono::seconds (60)), std::future_status::ready) << "the render never ended";
    finishOfflineWork (*processor);
    const auto state = processor->getVirtualInstrumentState();
    EXPECT_EQ (state.renderError, "Offline render returned no audio on one or more routed outputs");
    EXPECT_EQ (state.silentSlotMask, 1);
    EXPECT_FALSE (state.complete);
    EXPECT_EQ (processor->filledCellCount.load(), 0);
}

// Catches an instrument that stops rendering being taken for silence, or left loaded.
TEST_F (OfflineRenderFixture, AnInstrumentThatStopsRenderingEndsTheRun)
{
    auto processor = makeStandaloneProcessor();
    loadTestInstrument (*processor, "throwprocess");
    ASSERT_FALSE (HasFatalFailure());
    juce::String error;
    ASSERT_TRUE (processor->startVirtualInstrumentSampling (makeRun (1, 1, 60, 40, offlineMode), error)) << error;
    finishOfflineWork (*processor);
    pumpMessagesUntil ([&processor] { return ! processor->getVirtualInstrumentHost().isInstrumentLoaded (0); }, 5000);
    EXPECT_EQ (processor->getVirtualInstrumentState().renderError, "The instrument stopped producing render blocks");
    EXPECT_FALSE (processor->getVirtualInstrumentHost().isInstrumentLoaded (0));
    EXPECT_FALSE (processor->getVirtualInstrumentState().sampling);
}

// Catches a cancel in the tail that reports an error, builds the matrix, or leaves the files open;
// the folder stays until the next render or shutdown.
TEST_F (OfflineRenderFixture, CancelInTheTail)
{
    auto processor = makeDrumProcessor();
    ASSERT_FALSE (HasFatalFailure());

    // The render thread waits in its first tail block until the cancel has been requested, so the
    // cancel lands in the tail however fast or slow the machine renders.
    std::promise<void> tailReached, cancelRequested;
    auto tailReachedFuture = tailReached.get_future();
    auto cancelRequestedFuture = cancelRequested.get_future().share();
    std::atomic<bool> tailSeen { false };
    processor->offlineRenderBlockObserver = [&] (bool recordingTail)
    {
        if (recordingTail && ! tailSeen.exchange (true))
        {
            tailReached.set_value();
            cancelRequestedFuture.wait();
        }
    };

    juce::String error;
    ASSERT_TRUE (processor->startVirtualInstrumentSampling (makeRun (1, 2, 60, 40, offlineMode), error)) << error;
    const bool cancelled = tailReachedFuture.wait_for (std::chrono::seconds (60)) == std::future_status::ready;
    if (cancelled)
        processor->cancelVirtualInstrumentSampling();
    cancelRequested.set_value();
    ASSERT_TRUE (cancelled) << "the schedule never ended";
    finishOfflineWork (*processor);
    processor->offlineRenderBlockObserver = nullptr;

    const auto state = processor->getVirtualInstrumentState();
    EXPECT_EQ (state.renderError, "");
    EXPECT_EQ (state.renderNotice, "");
    EXPECT_FALSE (state.complete);
    EXPECT_EQ (processor->filledCellCount.load(), 0);
    ASSERT_TRUE (processor->offlineBounceFolder.isDirectory());
    const auto file = readWav (processor->offlineBounceFolder.getChildFile ("SL1.wav"));
    EXPECT_TRUE (file.readable) << "the file was not completed";
    EXPECT_GT (file.length, 960);
}

// Catches a run cancelled while its matrix is built that still fills the matrix afterwards: its
// canceller may already have emptied the matrix (a batch pause does), and the samples came back.
TEST_F (OfflineRenderFixture, ACancelWhileTheMatrixIsBuiltFilesNothing)
{
    auto processor = makeDrumProcessor();
    ASSERT_FALSE (HasFatalFailure());
    HeldOfflineBuild build (*processor);

    juce::String error;
    ASSERT_TRUE (processor->startVirtualInstrumentSampling (makeRun (2, 2, 60, 40, offlineMode), error)) << error;
    ASSERT_TRUE (pumpMessagesUntil ([&build] { return build.reached(); }, 60000)) << "the render never reached its build";
    processor->cancelVirtualInstrumentSampling();
    processor->clearSamples();
    const auto generation = processor->sampleEditGeneration.load();
    build.release();
    finishOfflineWork (*processor);

    EXPECT_FALSE (processor->hasRecordedSamples()) << "the cancelled run's samples were filed after the matrix was emptied";
    EXPECT_EQ (processor->filledCellCount.load(), 0);
    EXPECT_EQ (processor->sampleEditGeneration.load(), generation) << "the matrix was changed after it was emptied";
    const auto state = processor->getVirtualInstrumentState();
    EXPECT_EQ (state.renderError, "");
    EXPECT_FALSE (state.complete);
    EXPECT_FALSE (state.sampling);

    // The next run builds as before.
    ASSERT_TRUE (processor->startVirtualInstrumentSampling (makeRun (2, 2, 60, 40, offlineMode), error)) << error;
    finishOfflineWork (*processor);
    EXPECT_EQ (processor->filledCellCount.load(), 4);
    EXPECT_TRUE (processor->getVirtualInstrumentState().complete);
}

// Catches a render that leaves the folder it made behind when it fails before recording it, and
// one that goes on in a folder it could not hold (the start-up clean-up of another copy of the
// program could take it).
TEST_F (OfflineRenderFixture, AFolderOfARenderThatFailedEarlyIsRemoved)
{
    struct Case
    {
        int descriptorsAllowed; // above the lowest free one
        const char* error;
    };
    for (const auto& c : { Case { 0, "Could not create the offline bounce folder: Too many open files" },
                           Case { 1, "Could not create SL1.wav" } })
    {
        auto processor = makeDrumProcessor();
        ASSERT_FALSE (HasFatalFailure());

        // No descriptor beyond those allowed may be opened: the folder's hold, or the first bounce
        // file after it, cannot be made.
        int lowestFree = 3;
        while (::fcntl (lowestFree, F_GETFD) != -1)
            ++lowestFree;
        rlimit previous {};
        ASSERT_EQ (::getrlimit (RLIMIT_NOFILE, &previous), 0);
        rlimit tight = previous;
        tight.rlim_cur = (rlim_t) (lowestFree + c.descriptorsAllowed);
        ASSERT_EQ (::setrlimit (RLIMIT_NOFILE, &tight), 0);

        juce::String error;
        const bool started = processor->startVirtualInstrumentSampling (makeRun (1, 1, 60, 40, offlineMode), error);
        waitForTheTaskOnly (*processor);
        ::setrlimit (RLIMIT_NOFILE, &previous);
        ASSERT_TRUE (started) << error;
        finishOfflineWork (*processor);

        EXPECT_EQ (processor->getVirtualInstrumentState().renderError, c.error);
        EXPECT_EQ (bounceFoldersIn (temporary.get()).size(), 0) << c.error;
        EXPECT_EQ (processor->offlineBounceFolder, juce::File());
    }
}

// Catches an offline start off the message thread, and a lifecycle finished off it.
TEST_F (OfflineRenderFixture, TheMessageThreadOwnsTheLifecycle)
{
    auto processor = makeDrumProcessor();
    ASSERT_FALSE (HasFatalFailure());
    juce::String error;
    bool started = true;
    std::thread ([&] { started = processor->startVirtualInstrumentSampling (makeRun (1, 1, 60, 40, offlineMode), error); }).join();
    EXPECT_FALSE (started);
    EXPECT_EQ (error, "Offline render must be started from the application thread");
    EXPECT_FALSE (processor->virtualInstrumentOfflineMode.load());

    processor->offlineWorkFinished = true;
    processor->virtualInstrumentOfflineMode = true;
    std::thread ([&] { processor->finishVirtualInstrumentOfflineLifecycle(); }).join();
    EXPECT_TRUE (processor->offlineWorkFinished.load()) << "finished on a worker thread";
    processor->finishVirtualInstrumentOfflineLifecycle();
    EXPECT_FALSE (processor->offlineWorkFinished.load());
    EXPECT_FALSE (processor->virtualInstrumentOfflineMode.load());
    EXPECT_TRUE (processor->getVirtualInstrumentHost().isInstrumentLoaded (0));
}

// Catches capture slots named after the wrong routed outputs, or noise levels carried to the wrong
// slots: with SL2, SL5 and SL7 routed and SL5 leading, capture slots 1, 2 and 3 are built from SL5,
// SL2 and SL7 and their measured floors go back to slots 5, 2 and 7.
TEST_F (OfflineRenderFixture, TheLeadAndTheRoutedSlotsNameTheCaptureSlots)
{
    auto processor = makeStandaloneProcessor();
    loadTestInstrument (*processor, "drum");
    ASSERT_FALSE (HasFatalFailure());
    processor->setVirtualInstrumentOutputRoute (0, -1);
    processor->setVirtualInstrumentOutputRoute (1, 0);
    processor->setVirtualInstrumentOutputRoute (4, 1);
    processor->setVirtualInstrumentOutputRoute (6, 0);
    processor->setCaptureSlotName (1, "TWO");
    processor->setCaptureSlotName (4, "FIVE");
    processor->setCaptureSlotName (6, "SEVEN");
    processor->leadSlot = 4;
    for (auto& gain : processor->instrumentNoiseGain)
        gain = 0.5f;

    juce::String error;
    ASSERT_TRUE (processor->startVirtualInstrumentSampling (makeRun (1, 1, 60, 40, offlineMode), error)) << error;
    finishOfflineWork (*processor);
    ASSERT_EQ (processor->getVirtualInstrumentState().renderError, "");
    EXPECT_EQ (slotName (*processor, 0), "FIVE_1");
    EXPECT_EQ (slotName (*processor, 1), "TWO");
    EXPECT_EQ (slotName (*processor, 2), "SEVEN_3");
    EXPECT_EQ (processor->instrumentNoiseMask.load(), (1 << 4) | (1 << 1) | (1 << 6));
    for (const int slot : { 4, 1, 6 })
    {
        EXPECT_NE (processor->instrumentNoiseGain[(size_t) slot].load(), 0.5f) << "slot " << slot;
        EXPECT_LT (processor->instrumentNoiseGain[(size_t) slot].load(), 0.1f) << "slot " << slot;
    }
    EXPECT_EQ (processor->instrumentNoiseGain[0].load(), 0.5f) << "a slot not routed kept its level";
}

// Catches hits rebuilt from a schedule that lost a trigger: the run fails before building anything.
TEST_F (OfflineRenderFixture, AScheduleShortOfATriggerFailsBeforeTheBuild)
{
    auto processor = makeStandaloneProcessor();
    const auto file = temporary.get().getChildFile ("SL1.wav");
    {
        juce::AudioBuffer<float> audio (1, 48000 * 6);
        audio.clear();
        for (int hit = 0; hit < 12; ++hit)
            for (int i = 0; i < 4000; ++i)
                audio.setSample (0, 12000 + hit * 20000 + i, 0.5f * std::exp (-i / 600.0f) * (i % 2 == 0 ? 1.0f : -1.0f));
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 1, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }
    std::vector<zorvi::RenderedTrigger> triggers;
    for (int t = 0; t < 11; ++t)
        triggers.push_back ({ 12000 + t * 20000, t / 3, t % 3, 64 });

    const auto message = processor->buildMatrixFromOfflineRender ({ file }, 0, { { 0, "SLOT1" } }, triggers, makeRun (4, 3, 60, 1, offlineMode));
    EXPECT_EQ (message, "Offline MIDI schedule produced 11 / 12 triggers");
    EXPECT_EQ (processor->filledCellCount.load(), 0);
    const std::lock_guard<std::mutex> lock (processor->virtualInstrumentRenderTextMutex);
    EXPECT_FALSE (processor->offlineBuildPublication.pending);
}

// Catches a window held by the instrument while an offline run starts (its switch to offline
// processing was made on the window's thread: a prepare that hung froze the window for seconds, or
// for ever): the start returns before the instrument's call is made and shows the run. A prepare
// that never returns ends the run told "The instrument stopped answering" within the call limit
// (made short), and leaves the instrument back in real time once it returns; a slow one lets the
// run go on to render (the raw instrument's silence then ends it with its own text); a getState
// that would never return is not asked by the start at all.
TEST_F (OfflineRenderFixture, AnInstrumentThatHangsOrIsSlowHoldsNoWindow)
{
    struct Case
    {
        const char* what;
        int callLimitMs;
        void (*arm) (HangingInstrumentControl&);
        bool callMade;
        const char* renderError; // nullptr: the stopped-answering text
    };
    const char* const silent = "Offline render returned no audio on one or more routed outputs";
    const Case cases[] = {
        { "a prepare that never returns", 300, [] (HangingInstrumentControl& c) { c.holdNextPrepare(); }, true, nullptr },
        { "a prepare of 800 ms", 5000, [] (HangingInstrumentControl& c) { c.slowNextPrepare (800); }, true, silent },
        { "a getState that never returns", 300, [] (HangingInstrumentControl& c) { c.holdNextGetState(); }, false, silent },
    };
    const auto stopped = zorvi::VirtualInstrumentHost::getStoppedAnsweringMessage();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        LoadedHangingInstrument hanging (c.callLimitMs);
        ASSERT_TRUE (hanging.failure.isEmpty()) << hanging.failure;
        auto& processor = hanging.processor;

        c.arm (hanging.control);
        juce::String error;
        const auto startedAtMs = juce::Time::getMillisecondCounterHiRes();
        ASSERT_TRUE (processor->startVirtualInstrumentSampling (makeRun (1, 1, 60, 40, offlineMode), error)) << error;
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - startedAtMs, (double) zorvi::InstrumentRenderWatch::stoppedAnsweringMs)
            << "the start held the window's thread";
        EXPECT_TRUE (processor->getVirtualInstrumentState().sampling) << "the started run is not shown";
        const bool slowCall = c.callMade && c.renderError != nullptr;
        if (c.callMade)
        {
            ASSERT_TRUE (pumpMessagesUntil ([&] { return slowCall ? hanging.control.isSlowNow() : hanging.control.isHeld(); }, 20000))
                << "the instrument's call was made before the start returned";
        }

        ASSERT_TRUE (pumpMessagesUntil ([&processor] { return processor->offlineWorkFinished.load(); }, 120000)) << "the run never ended";
        const bool hangs = c.renderError == nullptr;
        if (hangs)
        {
            EXPECT_TRUE (hanging.control.isHeld()) << "the run waited for the held call";
        }
        finishOfflineWork (*processor);
        const auto state = processor->getVirtualInstrumentState();
        EXPECT_FALSE (state.sampling);
        EXPECT_FALSE (state.complete);
        EXPECT_EQ (state.renderError, hangs ? stopped : juce::String (c.renderError));
        EXPECT_FALSE (processor->virtualInstrumentOfflineMode.load());
        EXPECT_FALSE (processor->offlineLifecyclePending.load());
        if (! c.callMade)
        {
            EXPECT_FALSE (hanging.control.isHeld()) << "the start asked the instrument's state";
        }
        hanging.control.release();
        if (hangs)
        {
            EXPECT_TRUE (pumpMessagesUntil ([&processor] { return ! processor->hasInstrumentStoppedAnswering(); }, 20000))
                << "the instrument does not answer again after its call returned";
        }
        EXPECT_FALSE (hanging.slot().offline) << "the instrument was left in offline processing";
        EXPECT_TRUE (hanging.slot().prepared);
        hanging.watchdog->stop();
        EXPECT_FALSE (hanging.watchdog->fired()) << "something waited for the held call";
    }
}
