// Real-time sampling of the hosted instrument, driven through processBlock as the audio device
// does: the routing onto capture channels, the calibration pre-run, the recording of one cell per
// trigger, the refusals and the cancel.

#include "support/InstrumentTestSupport.h"
#include "support/AllocationCounter.h"
#include "support/ProcessorFixture.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <thread>

using Processor = ZorviQuendalAudioProcessor;
using zorvi::MidiSamplingSequence;
using namespace zorvi::test;

namespace
{
constexpr int blockSize = 512;

void route (Processor& processor, int slot, int firstChannel, int channels)
{
    processor.virtualInstrumentOutputRoute[(size_t) slot] = firstChannel;
    processor.virtualInstrumentOutputChannels[(size_t) slot] = channels;
}

/** Runs a real-time run to its end: true when the processor reports it complete. */
bool runToCompletion (Processor& processor, int maximumBlocks)
{
    const bool complete = runBlocksUntil (processor, blockSize, maximumBlocks, [&processor] {
        return processor.getVirtualInstrumentState().complete
               || (! processor.virtualInstrumentCalibrating.load() && ! processor.virtualInstrumentRecordingActive.load()
                   && ! processor.capturing.load());
    });
    processor.waitForCaptureFilings();
    return complete && processor.getVirtualInstrumentState().complete;
}

/** The level of a matrix cell's sample, or -1 when the cell is empty. */
float cellPeak (Processor& processor, int column, int row)
{
    const std::lock_guard<std::mutex> lock (processor.samplesMutex);
    const int index = processor.matrixTable[(size_t) (column + row * Processor::maxMatrixSize)].sampleIndex;
    return index >= 0 && index < (int) processor.samples.size() ? processor.samples[(size_t) index].peak : -1.0f;
}

/** The calibration state a real-time start leaves behind, for the given run settings. */
void beginCalibration (Processor& processor, const zorvi::MidiSamplingSettings& settings)
{
    {
        const juce::SpinLock::ScopedLockType lock (processor.virtualInstrumentRunSettingsLock);
        processor.virtualInstrumentRunSettings = settings;
    }
    processor.virtualInstrumentCalibrating = true;
    processor.calibrationHitActive = false;
    processor.calibrationMinOnset = processor.getCaptureLengthSamples();
    processor.calibrationMaxLength = 0;
    processor.calibrationMinRms.fill (1.0f);
    processor.calibrationPeak.fill (0.0f);
}

/** A calibration pre-run fed straight to the calibration step: three notes 5 s apart that sound on
    SL1 (render channels 0 and 1) for soundSamples after an onset delay, with SL3 (channels 2 and 3)
    silent unless soundOnSecondSlot; the run ends one interval after the third note. */
void calibrate (Processor& processor, int onsetSamples, int soundSamples, bool soundOnSecondSlot, int userIntervalMs)
{
    auto settings = makeRun (2, 2, 60, 1, 2);
    settings.triggerIntervalMs = userIntervalMs;
    beginCalibration (processor, MidiSamplingSequence::sanitise (settings));

    constexpr juce::int64 spacing = 240000;
    const juce::int64 end = 3 * spacing;
    juce::AudioBuffer<float> rendered (Processor::renderBufferChannels, blockSize);
    for (juce::int64 start = 0; start < end + blockSize; start += blockSize)
    {
        MidiSamplingSequence::BlockEvents events;
        rendered.clear();
        for (int i = 0; i < blockSize; ++i)
        {
            const juce::int64 sample = start + i;
            if (sample < end && sample % spacing == 0)
            {
                auto& entry = events.entries[(size_t) events.count++];
                entry.sampleOffset = i;
                entry.triggerIndex = (int) (sample / spacing);
                entry.isCalibration = true;
            }
            const juce::int64 sinceNote = sample % spacing;
            if (sample < end && sinceNote >= onsetSamples && sinceNote < onsetSamples + soundSamples)
            {
                const float value = (sinceNote % 2 == 0 ? 0.5f : -0.5f);
                rendered.setSample (0, i, value);
                rendered.setSample (1, i, value);
                if (soundOnSecondSlot)
                    rendered.setSample (2, i, value);
            }
        }
        events.calibrationFinished = start <= end && end < start + blockSize;
        events.finished = events.calibrationFinished;
        processor.processVirtualInstrumentCalibration (rendered, blockSize, events, false);
        if (events.calibrationFinished)
            break;
    }
}

/** Plays a whole calibration pre-run through the processor's own sequence, SL1 routed to render
    channels 0 and 1 and sounding for 100 ms from each note-on. Between the sequence's block and the
    calibration step, where the audio callback renders the instrument, inBetween sees each block's
    events. Returns false when the pre-run does not end. */
bool playPreRun (Processor& processor, const std::function<void (const MidiSamplingSequence::BlockEvents&)>& inBetween)
{
    route (processor, 0, 0, 2);
    const auto settings = MidiSamplingSequence::sanitise (makeRun (2, 2, 60, 1, 2));
    beginCalibration (processor, settings);
    {
        const juce::SpinLock::ScopedLockType lock (processor.samplingSequence.busy);
        processor.samplingSequence.applyCalibrationSetup (settings);
    }

    const int soundSamples = 4800;
    int sounding = 0;
    juce::AudioBuffer<float> rendered (Processor::renderBufferChannels, blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < 4000; ++b)
    {
        midi.clear();
        const auto events = processor.samplingSequence.processBlock (blockSize, true, midi);
        rendered.clear();
        for (int i = 0; i < blockSize; ++i)
        {
            for (int e = 0; e < events.count; ++e)
                if (events.entries[(size_t) e].sampleOffset == i)
                    sounding = soundSamples;
            if (sounding > 0)
            {
                --sounding;
                rendered.setSample (0, i, 0.5f);
                rendered.setSample (1, i, -0.5f);
            }
        }
        inBetween (events);
        processor.processVirtualInstrumentCalibration (rendered, blockSize, events, false);
        if (events.calibrationFinished)
            return true;
    }
    return false;
}
} // namespace

// Catches instrument outputs placed on the wrong capture channels, or a lead that is not the
// chosen slot when it is routed.
TEST (RealtimeSampling, RoutedSlotsTakeConsecutiveCaptureChannels)
{
    auto processor = makeStandaloneProcessor();
    route (*processor, 0, 0, 2);
    route (*processor, 2, 4, 2);
    processor->leadSlot = 2;
    const auto routing = processor->getVirtualInstrumentRoutingSnapshot();
    EXPECT_EQ (routing.totalChannels, 4);
    EXPECT_EQ (routing.channelStart[0], 0);
    EXPECT_EQ (routing.channelCount[0], 2);
    EXPECT_EQ (routing.channelStart[2], 2);
    EXPECT_EQ (routing.channelCount[2], 2);
    EXPECT_EQ (routing.channelStart[1], -1);
    EXPECT_EQ (routing.leadSlot, 2);
    EXPECT_EQ (routing.leadChannelStart, 2);

    processor->leadSlot = 5; // not routed: the first routed slot leads
    EXPECT_EQ (processor->getVirtualInstrumentRoutingSnapshot().leadSlot, 0);
    route (*processor, 0, -1, 0);
    route (*processor, 2, -1, 0);
    EXPECT_EQ (processor->getVirtualInstrumentRoutingSnapshot().leadSlot, -1);
    EXPECT_EQ (processor->getVirtualInstrumentRoutingSnapshot().totalChannels, 0);
}

// Catches a calibration that mismeasures the instrument: the recording interval from the longest
// sound, the onset latency, silent outputs and the noise level, and whether the recording starts.
TEST (RealtimeSampling, CalibrationMeasuresTheInstrument)
{
    struct Case
    {
        const char* name;
        int onset, sound;
        bool secondSlotSounds;
        int expectedInterval, expectedLatency, expectedLength, expectedSilentMask;
    };
    const Case cases[] = {
        { "a note of 2.3 s", 0, 110400, true, 2400, 0, 110400, 0 },
        { "a note of 50 ms keeps the user's interval", 144, 2400, true, 1800, 144, 2400, 0 },
        { "onset 25 ms late", 1200, 4800, true, 1800, 1200, 4800, 0 },
        { "an output silent all along", 0, 4800, false, 1800, 0, 4800, 1 << 2 },
        { "nothing audible at all", 0, 0, false, 1800, 0, 0, (1 << 0) | (1 << 2) },
    };
    for (const auto& c : cases)
    {
        auto processor = makeStandaloneProcessor();
        route (*processor, 0, 0, 2);
        route (*processor, 2, 2, 2);
        calibrate (*processor, c.onset, c.sound, c.secondSlotSounds, 1800);

        EXPECT_FALSE (processor->virtualInstrumentCalibrating.load()) << c.name;
        EXPECT_EQ (processor->virtualInstrumentIntervalMs.load(), c.expectedInterval) << c.name;
        EXPECT_EQ (processor->calibratedOnsetLatencySamples.load(), c.expectedLatency) << c.name;
        EXPECT_EQ (processor->calibratedSoundLengthSamples.load(), c.expectedLength) << c.name;
        EXPECT_EQ (processor->silentOutputMask.load(), c.expectedSilentMask) << c.name;
        const bool records = c.expectedSilentMask == 0;
        EXPECT_EQ (processor->virtualInstrumentRecordingActive.load(), records) << c.name;
        EXPECT_EQ (processor->listening.load(), records) << c.name;
        EXPECT_EQ (processor->samplingSequence.getProgress().recording, records) << c.name;
        if (records)
        {
            const juce::SpinLock::ScopedLockType lock (processor->samplingSequence.busy);
            EXPECT_EQ (processor->samplingSequence.settings.triggerIntervalMs, c.expectedInterval) << c.name << ": the recording's interval";
            EXPECT_EQ (processor->instrumentNoiseMask.load(), (1 << 0) | (1 << 2)) << c.name;
        }
        // Between the notes the outputs were digitally silent: the smallest noise level.
        EXPECT_FLOAT_EQ (processor->instrumentNoiseGain[0].load(), 0.000001f) << c.name;
    }
}

// Catches a snapshot that reports the run complete when only the pre-run has ended: the sequence
// says finished while the audio thread still renders the block whose calibration step starts the
// recording, and the interface (or a caller waiting for the run) would end it on an empty matrix.
TEST (RealtimeSampling, TheEndOfThePreRunIsNotTheEndOfTheRun)
{
    auto processor = makeStandaloneProcessor();
    int blocks = 0;
    const bool ended = playPreRun (*processor, [&] (const MidiSamplingSequence::BlockEvents& events) {
        const auto state = processor->getVirtualInstrumentState();
        EXPECT_FALSE (state.complete) << "block " << blocks << (events.calibrationFinished ? ", the pre-run's last" : "");
        EXPECT_TRUE (state.sampling) << "block " << blocks;
        EXPECT_TRUE (state.calibrating) << "block " << blocks;
        ++blocks;
    });
    ASSERT_TRUE (ended);
    ASSERT_FALSE (::testing::Test::HasFailure());

    const auto state = processor->getVirtualInstrumentState();
    EXPECT_TRUE (processor->virtualInstrumentRecordingActive.load());
    EXPECT_TRUE (processor->samplingSequence.getProgress().recording);
    EXPECT_FALSE (state.calibrating);
    EXPECT_TRUE (state.sampling);
    EXPECT_FALSE (state.complete);
    EXPECT_EQ (state.silentSlotMask, 0);
}

// Catches a cancel that lands while the last block of the pre-run is rendered and is then
// overridden by the calibration step, which would start the recording after the user stopped it.
TEST (RealtimeSampling, ACancelAsThePreRunEndsKeepsTheRecordingFromStarting)
{
    auto processor = makeStandaloneProcessor();
    const bool ended = playPreRun (*processor, [&] (const MidiSamplingSequence::BlockEvents& events) {
        if (events.calibrationFinished)
            processor->cancelVirtualInstrumentSampling();
    });
    ASSERT_TRUE (ended);

    const auto state = processor->getVirtualInstrumentState();
    EXPECT_FALSE (processor->virtualInstrumentRecordingActive.load());
    EXPECT_FALSE (processor->listening.load());
    EXPECT_FALSE (processor->samplingSequence.getProgress().recording);
    EXPECT_FALSE (state.sampling);
    EXPECT_FALSE (state.calibrating);
    EXPECT_FALSE (state.complete);
    juce::MidiBuffer midi;
    for (int b = 0; b < 200; ++b)
    {
        midi.clear();
        processor->samplingSequence.processBlock (blockSize, true, midi);
        for (const auto metadata : midi)
            ASSERT_FALSE (metadata.getMessage().isNoteOn()) << "a trigger of the recording went out in block " << b;
    }
}

namespace
{
/** The capture number (source order) of the take in a matrix cell, or -1 for an empty cell. */
int cellTake (Processor& processor, int column, int row)
{
    const std::lock_guard<std::mutex> lock (processor.samplesMutex);
    const int index = processor.matrixTable[(size_t) (column + row * Processor::maxMatrixSize)].sampleIndex;
    return index >= 0 && index < (int) processor.samples.size() ? processor.samples[(size_t) index].sourceOrder : -1;
}
} // namespace

namespace
{
/** The moments around the end of a run's last take at which the cancel comes. */
enum class CancelMoment
{
    /** The whole cancel while the take records: the take is discarded. */
    wholeWhileRecording,
    /** The cancel's writes while the take records, its lock (the audio thread's) after the take ended. */
    writesWhileRecordingLockAfterItsEnd,
    /** The take ended and its hand-over held: it is on its way to the filing. */
    whileHandedOver,
    /** The filing worker holds the take, about to file it. */
    whileBeingFiled,
    /** The take filed. */
    afterFiled
};

/** Plays blocks until the condition holds (at most maximumBlocks), without waiting for the
    capture workers between them: a hand-over the test holds is not waited for. */
bool playUntil (Processor& processor, int maximumBlocks, const std::function<bool()>& condition)
{
    auto block = makeBlock (processor, blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < maximumBlocks && ! condition(); ++b)
    {
        block.clear();
        midi.clear();
        processor.processBlock (block, midi);
    }
    return condition();
}

std::atomic<bool> filingHeldHere { false }, filingReachedHere { false };
void holdFilingHere()
{
    filingReachedHere = true;
    for (int i = 0; i < 20000 && filingHeldHere.load(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}
} // namespace

// Catches a take filed by the mode of its end instead of the mode it was recorded in: a cancel
// writes the live mode before it waits for the instrument's lock, which the audio thread holds
// through the block in which the run's last take ends. That take was then filed as a live take,
// and the live filing sorted the run's cells anew (V2RR1 came to hold take 3, and take 2 left
// it). At whatever moment around the take's end the cancel comes (while it records, as it ends,
// while it is handed over or filed, after), the take is discarded (a cancel that reset the
// detector while it recorded) or filed into its trigger's cell, and every take before it keeps its
// cell.
TEST (RealtimeSampling, ACancelAsTheLastTakeEndsLeavesEveryTakeInItsTriggersCell)
{
    const std::pair<CancelMoment, const char*> moments[] = {
        { CancelMoment::wholeWhileRecording, "the cancel takes its lock while the take records" },
        { CancelMoment::writesWhileRecordingLockAfterItsEnd, "the take ends while the cancel waits for its lock" },
        { CancelMoment::whileHandedOver, "the cancel while the ended take is handed over" },
        { CancelMoment::whileBeingFiled, "the cancel while the ended take is being filed" },
        { CancelMoment::afterFiled, "the cancel after the take was filed" },
    };
    for (const auto& [moment, what] : moments)
    {
        SCOPED_TRACE (what);
        auto processor = makeStandaloneProcessor();
        loadTestInstrument (*processor, "drum");
        ASSERT_FALSE (::testing::Test::HasFatalFailure());
        juce::String error;
        ASSERT_TRUE (processor->startVirtualInstrumentSampling (makeRun (2, 2, 60, 30, 2), error)) << error;
        ASSERT_TRUE (runBlocksUntil (*processor, blockSize, 20000, [&] {
            return processor->samplingSequence.getProgress().triggersDone >= 4 && processor->capturing.load();
        })) << "the last trigger's take did not begin";
        ASSERT_TRUE (processor->waitForCaptureFilings());

        std::unique_lock<std::mutex> handOverHeld;
        if (moment == CancelMoment::wholeWhileRecording)
        {
            processor->cancelVirtualInstrumentSampling();
        }
        else if (moment == CancelMoment::writesWhileRecordingLockAfterItsEnd)
        {
            // What the cancel has written when it waits for the lock the audio thread holds.
            processor->virtualInstrumentCancelRequested = true;
            processor->virtualInstrumentRecordingActive = false;
            processor->targetedCaptureMode = 0;
            processor->listening = false;
        }
        else if (moment == CancelMoment::whileHandedOver)
        {
            handOverHeld = std::unique_lock<std::mutex> (processor->captureQueueMutex);
        }
        else if (moment == CancelMoment::whileBeingFiled)
        {
            filingReachedHere = false;
            filingHeldHere = true;
            processor->beforeFilingCapture = &holdFilingHere;
        }
        ASSERT_TRUE (playUntil (*processor, 4000, [&] { return ! processor->capturing.load(); }));
        if (moment == CancelMoment::whileBeingFiled)
        {
            ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([] { return filingReachedHere.load(); }, 30000)) << "the filing never reached the take";
        }
        if (moment == CancelMoment::afterFiled)
        {
            ASSERT_TRUE (processor->waitForCaptureFilings());
        }
        if (moment != CancelMoment::wholeWhileRecording)
            processor->cancelVirtualInstrumentSampling();
        // Blocks after the cancel: a live mode written by it must not reach the take still on its way.
        playUntil (*processor, 8, [] { return false; });
        if (handOverHeld.owns_lock())
            handOverHeld.unlock();
        filingHeldHere = false;
        ASSERT_TRUE (processor->waitForCaptureFilings());
        processor->beforeFilingCapture = nullptr;

        const bool discarded = moment == CancelMoment::wholeWhileRecording;
        EXPECT_EQ (cellTake (*processor, 0, 0), 0) << "V1RR1";
        EXPECT_EQ (cellTake (*processor, 0, 1), 1) << "V1RR2";
        EXPECT_EQ (cellTake (*processor, 1, 0), 2) << "V2RR1 keeps take 2";
        EXPECT_EQ (cellTake (*processor, 1, 1), discarded ? -1 : 3) << "V2RR2: the last take, discarded or in its own cell";
        const std::lock_guard<std::mutex> lock (processor->samplesMutex);
        EXPECT_EQ ((int) processor->samples.size(), discarded ? 3 : 4);
    }
}

namespace
{
// A spin lock held by another thread (the message thread's part) until told to let go, or for 20 s
// at the most, so that a step that waits for it fails its test rather than hanging it.
class HeldElsewhere
{
public:
    explicit HeldElsewhere (juce::SpinLock& lockToHold)
    {
        auto taken = takenPromise.get_future();
        auto letGo = letGoPromise.get_future();
        holder = std::thread ([this, &lockToHold, letGo = std::move (letGo)] {
            lockToHold.enter();
            takenPromise.set_value();
            letGo.wait_for (std::chrono::seconds (20));
            released = true;
            lockToHold.exit();
        });
        taken.wait();
    }
    ~HeldElsewhere() { letGo(); }

    void letGo()
    {
        if (! holder.joinable())
            return;
        letGoPromise.set_value();
        holder.join();
    }
    std::atomic<bool> released { false };

private:
    std::promise<void> takenPromise, letGoPromise;
    std::thread holder;
};
} // namespace

// Catches an audio thread that waits for the message thread at the end of the pre-run (the run's
// settings and the sequence are locked by the message thread for a moment when a run starts or
// stops): while either is held elsewhere, the end returns at once and the run stays calibrating;
// the next block after the lock is free starts the recording.
TEST (RealtimeSampling, TheEndOfThePreRunWaitsForNoLock)
{
    for (const bool sequence : { false, true })
    {
        SCOPED_TRACE (sequence ? "the sequence held" : "the run's settings held");
        auto processor = makeStandaloneProcessor();
        auto& lock = sequence ? processor->samplingSequence.busy : processor->virtualInstrumentRunSettingsLock;
        std::unique_ptr<HeldElsewhere> held;
        const bool ended = playPreRun (*processor, [&] (const MidiSamplingSequence::BlockEvents& events) {
            if (events.calibrationFinished)
                held = std::make_unique<HeldElsewhere> (lock);
        });
        ASSERT_TRUE (ended);
        ASSERT_NE (held, nullptr);
        EXPECT_FALSE (held->released.load()) << "the end of the pre-run waited for the lock";
        EXPECT_TRUE (processor->virtualInstrumentCalibrating.load());
        EXPECT_FALSE (processor->virtualInstrumentRecordingActive.load());
        held->letGo();

        juce::AudioBuffer<float> silence (Processor::renderBufferChannels, blockSize);
        silence.clear();
        processor->processVirtualInstrumentCalibration (silence, blockSize, {}, false);
        EXPECT_FALSE (processor->virtualInstrumentCalibrating.load());
        EXPECT_TRUE (processor->virtualInstrumentRecordingActive.load());
        EXPECT_TRUE (processor->samplingSequence.getProgress().recording);
        EXPECT_EQ (processor->getVirtualInstrumentState().silentSlotMask, 0);
    }
}

// Catches starts and tests that proceed without what they need, with their messages.
TEST (RealtimeSampling, RefusalsOfStartAndTest)
{
    ZorviQuendalAudioProcessor plugin;
    juce::String error;
    EXPECT_FALSE (plugin.startVirtualInstrumentSampling (makeRun (1, 1, 60, 1, 2), error));
    EXPECT_EQ (error, "Virtual Instrument hosting is available in Standalone only");
    EXPECT_FALSE (plugin.testVirtualInstrument (makeRun (1, 1, 60, 1, 2), error));
    EXPECT_EQ (error, "Load a VST3 instrument first");

    auto processor = makeStandaloneProcessor();
    EXPECT_FALSE (processor->startVirtualInstrumentSampling (makeRun (1, 1, 60, 1, 2), error));
    EXPECT_EQ (error, "Load a VST3 instrument first");
    loadTestInstrument (*processor, "drum");
    ASSERT_FALSE (::testing::Test::HasFatalFailure());
    processor->setVirtualInstrumentOutputRoute (0, -1);
    EXPECT_FALSE (processor->startVirtualInstrumentSampling (makeRun (1, 1, 60, 1, 2), error));
    EXPECT_EQ (error, "Route at least one instrument output to a Zorvi slot");
    processor->setVirtualInstrumentOutputRoute (0, 0);

    processor->virtualInstrumentOfflineMode = true;
    EXPECT_FALSE (processor->testVirtualInstrument (makeRun (1, 1, 60, 1, 2), error));
    EXPECT_EQ (error, "Stop the offline render before auditioning notes");
    processor->virtualInstrumentOfflineMode = false;

    processor->releaseResources();
    EXPECT_FALSE (processor->startVirtualInstrumentSampling (makeRun (1, 1, 60, 1, 2), error));
    EXPECT_EQ (error, "Audio device is unavailable");
    EXPECT_FALSE (processor->testVirtualInstrument (makeRun (1, 1, 60, 1, 2), error));
    EXPECT_EQ (error, "Audio device is unavailable");
}

// Catches a recording that files takes into the record order instead of each trigger's cell: with
// layers from velocity 1 the softest layer stays silent (the instrument sounds from velocity 20),
// its cells stay empty, and every later take keeps its own layer and round robin, louder layer by
// layer.
TEST (RealtimeSampling, EveryTriggerFillsItsOwnCell)
{
    auto processor = makeStandaloneProcessor();
    loadTestInstrument (*processor, "drum");
    ASSERT_FALSE (::testing::Test::HasFatalFailure());

    juce::String error;
    ASSERT_TRUE (processor->startVirtualInstrumentSampling (makeRun (4, 2, 60, 1, 2), error)) << error;
    EXPECT_EQ (processor->columns.load(), 4);
    EXPECT_EQ (processor->rows.load(), 2);
    ASSERT_TRUE (runToCompletion (*processor, 8000)) << processor->getVirtualInstrumentState().renderError;

    EXPECT_FALSE (processor->listening.load());
    EXPECT_EQ (processor->virtualInstrumentIntervalMs.load() >= 300, true);
    for (int row = 0; row < 2; ++row)
        EXPECT_LT (cellPeak (*processor, 0, row), 0.0f) << "velocity 1 is silent: its cell must stay empty";
    for (int column = 1; column < 4; ++column)
    {
        for (int row = 0; row < 2; ++row)
        {
            EXPECT_GT (cellPeak (*processor, column, row), 0.0f) << "cell " << column << "," << row << " is empty";
            if (column > 1)
            {
                EXPECT_GT (cellPeak (*processor, column, row), cellPeak (*processor, column - 1, row) * 1.2f)
                    << "cell " << column << "," << row << " is not louder than the layer below";
            }
        }
    }
    EXPECT_EQ (processor->filledCellCount.load(), 6);
}

// Catches an onset mark that ignores the instrument's latency: 25 ms late at 48 kHz puts it 960
// samples after the pre-roll (5 ms before the measured onset).
TEST (RealtimeSampling, TheOnsetMarkFollowsTheMeasuredLatency)
{
    auto processor = makeStandaloneProcessor();
    loadTestInstrument (*processor, "latency");
    ASSERT_FALSE (::testing::Test::HasFatalFailure());
    juce::String error;
    ASSERT_TRUE (processor->startVirtualInstrumentSampling (makeRun (1, 1, 60, 100, 2), error)) << error;
    ASSERT_TRUE (runToCompletion (*processor, 6000));
    EXPECT_EQ (processor->calibratedOnsetLatencySamples.load(), 1200);
    EXPECT_EQ (processor->getVirtualInstrumentState().latencyMs, 25);

    const std::lock_guard<std::mutex> lock (processor->samplesMutex);
    ASSERT_EQ (processor->samples.size(), 1u);
    EXPECT_EQ (processor->samples[0].liveSourceStartSearchSample, processor->getPreRollSamples() + 960);
}

// Catches a run that records from an output that stayed silent through the pre-run; the snapshot
// names the slot with its bus.
TEST (RealtimeSampling, ASilentOutputStopsTheRunAfterCalibration)
{
    auto processor = makeStandaloneProcessor();
    loadTestInstrument (*processor, "silent");
    ASSERT_FALSE (::testing::Test::HasFatalFailure());
    juce::String error;
    ASSERT_TRUE (processor->startVirtualInstrumentSampling (makeRun (2, 2, 60, 30, 2), error)) << error;
    runBlocksUntil (*processor, blockSize, 3000, [&processor] { return ! processor->virtualInstrumentCalibrating.load(); });
    runBlocksUntil (*processor, blockSize, 200, [] { return false; });

    const auto state = processor->getVirtualInstrumentState();
    EXPECT_FALSE (state.calibrating);
    EXPECT_FALSE (processor->virtualInstrumentRecordingActive.load());
    EXPECT_EQ (state.silentSlotMask, 1);
    EXPECT_EQ (state.silentSlots, "SL1 MAIN");
    EXPECT_FALSE (processor->listening.load());
    EXPECT_EQ (processor->filledCellCount.load(), 0);
}

// Catches a cancel during calibration that lets the recording start later, or that leaves the
// instrument's notes hanging (the sequence's stop goes out with the next block).
TEST (RealtimeSampling, CancelDuringCalibration)
{
    auto processor = makeStandaloneProcessor();
    loadTestInstrument (*processor, "drum");
    ASSERT_FALSE (::testing::Test::HasFatalFailure());
    juce::String error;
    ASSERT_TRUE (processor->startVirtualInstrumentSampling (makeRun (2, 2, 60, 30, 2), error)) << error;
    runBlocksUntil (*processor, blockSize, 20, [] { return false; });
    EXPECT_TRUE (processor->getVirtualInstrumentState().calibrating);

    processor->cancelVirtualInstrumentSampling();
    EXPECT_TRUE (processor->samplingSequence.stopRequested);
    runBlocksUntil (*processor, blockSize, 1, [] { return false; });
    EXPECT_FALSE (processor->samplingSequence.stopRequested) << "the stop messages did not go out";
    runBlocksUntil (*processor, blockSize, 1500, [] { return false; });

    const auto state = processor->getVirtualInstrumentState();
    EXPECT_FALSE (state.calibrating);
    EXPECT_FALSE (state.sampling);
    EXPECT_FALSE (processor->virtualInstrumentRecordingActive.load());
    EXPECT_EQ (processor->filledCellCount.load(), 0);
}

// Catches a test note that does not replace a running run, or plays another note than the root.
TEST (RealtimeSampling, ATestNoteReplacesTheRun)
{
    auto processor = makeStandaloneProcessor();
    loadTestInstrument (*processor, "drum");
    ASSERT_FALSE (::testing::Test::HasFatalFailure());
    juce::String error;
    ASSERT_TRUE (processor->startVirtualInstrumentSampling (makeRun (2, 2, 60, 30, 2), error)) << error;
    runBlocksUntil (*processor, blockSize, 5, [] { return false; });
    ASSERT_TRUE (processor->testVirtualInstrument (makeRun (3, 1, 64, 30, 2), error)) << error;
    EXPECT_TRUE (processor->samplingSequence.getProgress().testing);
    EXPECT_TRUE (runBlocksUntil (*processor, blockSize, 2, [&processor] { return processor->isMidiNoteHeld (64); }))
        << "the root note was not sent";
    EXPECT_TRUE (runBlocksUntil (*processor, blockSize, 20, [&processor] { return processor->samplingSequence.getProgress().finished; }));
    const std::lock_guard<std::mutex> lock (processor->samplingPlanMutex);
    EXPECT_EQ (processor->samplingSettings.midiNote, 64);
}

// Catches allocation on the audio thread while the instrument is calibrated and recorded.
TEST (RealtimeSampling, NoAllocationInInstrumentMode)
{
    auto processor = makeStandaloneProcessor();
    loadTestInstrument (*processor, "drum");
    ASSERT_FALSE (::testing::Test::HasFatalFailure());
    juce::String error;
    ASSERT_TRUE (processor->startVirtualInstrumentSampling (makeRun (2, 2, 60, 30, 2), error)) << error;

    auto block = makeBlock (*processor, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (256);
    int allocatingBlocks = 0, recordedBlocks = 0;
    for (int b = 0; b < 3000 && ! processor->getVirtualInstrumentState().complete; ++b)
    {
        block.clear();
        midi.clear();
        // A device leaves the filing worker milliseconds between blocks to hand back a clean capture
        // buffer; this loop runs far faster than that.
        processor->waitForCaptureFilings();
        const ScopedAllocationCounter counter;
        processor->processBlock (block, midi);
        if (b >= 4 && counter.getCount() > 0)
        {
            ++allocatingBlocks;
            ADD_FAILURE() << "block " << b << " allocated " << counter.getCount() << " times; calibrating "
                          << processor->virtualInstrumentCalibrating.load() << ", recording "
                          << processor->virtualInstrumentRecordingActive.load() << ", capturing " << processor->capturing.load();
        }
        if (processor->virtualInstrumentRecordingActive.load())
            ++recordedBlocks;
    }
    EXPECT_GT (recordedBlocks, 0);
    EXPECT_EQ (allocatingBlocks, 0);
    processor->waitForCaptureFilings();
}

// Catches an offline bounce that clips what the instrument renders above full scale: with an
// instrument peaking near +3 dBFS, offline and real-time cells must hold the same peak.
TEST (RealtimeSampling, OfflineAndRealTimeCellsKeepPeaksAboveFullScale)
{
    const auto peakOfARun = [] (int renderMode) {
        auto processor = makeStandaloneProcessor (2, 2, 48000.0, blockSize);
        loadTestInstrument (*processor, "hot");
        juce::String error;
        EXPECT_TRUE (processor->startVirtualInstrumentSampling (makeRun (1, 1, 60, 127, renderMode), error)) << error;
        if (renderMode == 2)
            EXPECT_TRUE (runToCompletion (*processor, 3000));
        else
            finishOfflineWork (*processor);
        EXPECT_EQ (processor->getVirtualInstrumentState().renderError, "");
        return cellPeak (*processor, 0, 0);
    };
    const float offline = peakOfARun (1);
    const float realtime = peakOfARun (2);
    ASSERT_GT (realtime, 1.0f) << "the hot instrument does not pass full scale";
    ASSERT_GT (offline, 0.0f);
    EXPECT_NEAR (juce::Decibels::gainToDecibels (offline), juce::Decibels::gainToDecibels (realtime), 0.1);
}
