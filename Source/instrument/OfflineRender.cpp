// The offline render of the hosted instrument: on a background task it plays the calibration
// pre-run and the trigger schedule into the instrument as fast as it renders, bounces every routed
// slot into its own 32-bit float WAV file, then turns the files into matrix cells through the stem
// pipeline with one hit per played trigger. Also the instrument's offline lifecycle, which key
// detection shares: the one worker future, the render texts, and the return to real time.

#include "engine/PluginProcessor.h"
#include "instrument/BounceWriter.h"
#include "instrument/InstrumentSamplingRules.h"
#include "instrument/OfflineSwitch.h"
#include "project/PrivateTemporaryFolder.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <unistd.h>

namespace
{
using Processor = ZorviQuendalAudioProcessor;
using zorvi::RenderedTrigger;

constexpr int fileStreamBufferBytes = 32768;
const char* const diskWriteFailed = "Disk write failed during offline bounce";
const char* const offlineBounceFolderPrefix = "Zorvi-VE-Offline-Bounce-";
constexpr float quietMarginGain = 1.9952623f; // +6 dB over the measured noise
constexpr float silentFilePeak = 0.000001f;

/** One routed slot being bounced. */
struct RenderedSlot
{
    int firstChannel = 0;
    int channelCount = 1;
    int slotIndex = 0;
    float peak = 0.0f;
    juce::String name;
    juce::File file;
    std::unique_ptr<juce::AudioFormatWriter> writer;
};
} // namespace

//==============================================================================
juce::String zorvi::instrument::switchToOfflineProcessing (ZorviQuendalAudioProcessor& processor, const OfflineSwitchTexts& texts)
{
    enum : int
    {
        underWay,
        ended,
        leftBehind
    };
    struct Switch
    {
        std::atomic<int> progress { underWay };
        juce::String error;
    };
    auto& host = processor.getVirtualInstrumentHost();
    auto shared = std::make_shared<Switch>();
    std::future<void> switching;
    try
    {
        switching = std::async (std::launch::async, [&host, shared, texts] {
            juce::String error;
            bool switched = false;
            try
            {
                switched = host.beginOfflineRender (0, error);
            }
            catch (const std::exception& e)
            {
                switched = false;
                error = texts.exceptionPrefix.isNotEmpty() ? texts.exceptionPrefix + juce::String (e.what()) : texts.rejected;
            }
            catch (...)
            {
                switched = false;
                error = texts.rejected;
            }
            if (! switched && error.isEmpty())
                error = texts.rejected;
            shared->error = error;
            int expected = underWay;
            if (! shared->progress.compare_exchange_strong (expected, ended) && switched)
                host.endOfflineRender (0); // nobody renders it offline now
        });
    }
    catch (...)
    {
        return texts.notStarted;
    }

    for (;;)
    {
        if (switching.wait_for (std::chrono::milliseconds (5)) == std::future_status::ready)
            return shared->error;
        if (host.hasInstrumentStoppedAnswering (0))
        {
            int expected = underWay;
            if (shared->progress.compare_exchange_strong (expected, leftBehind))
            {
                const std::lock_guard<std::mutex> lock (processor.virtualInstrumentWorkerMutex);
                processor.leftInstrumentWork.push_back (std::move (switching));
                return zorvi::VirtualInstrumentHost::getStoppedAnsweringMessage();
            }
        }
    }
}

//==============================================================================
void ZorviQuendalAudioProcessor::setVirtualInstrumentRenderError (const juce::String& text)
{
    const std::lock_guard<std::mutex> lock (virtualInstrumentRenderTextMutex);
    virtualInstrumentRenderError = text;
}

void ZorviQuendalAudioProcessor::setVirtualInstrumentRenderNotice (const juce::String& text)
{
    const std::lock_guard<std::mutex> lock (virtualInstrumentRenderTextMutex);
    virtualInstrumentRenderNotice = text;
}

bool ZorviQuendalAudioProcessor::launchVirtualInstrumentOfflineRender (const zorvi::MidiSamplingSettings& settings, bool automatic,
                                                                       juce::String& error)
{
    try
    {
        const std::lock_guard<std::mutex> lock (virtualInstrumentWorkerMutex);
        // Replacing a future from an earlier job waits for that job.
        virtualInstrumentWorkerFuture = std::async (std::launch::async, [this, settings, automatic] {
            runVirtualInstrumentOfflineRender (settings, automatic);
        });
    }
    catch (const std::exception& e)
    {
        error = "Could not start offline render: " + juce::String (e.what());
        setVirtualInstrumentRenderError (error);
        return false;
    }
    catch (...)
    {
        error = "Could not start offline render";
        setVirtualInstrumentRenderError (error);
        return false;
    }
    error.clear();
    return true;
}

void ZorviQuendalAudioProcessor::replaceOfflineBounceFolder (const juce::File& folder, int lock)
{
    const std::lock_guard<std::mutex> guard (offlineBounceFolderMutex);
    if (offlineBounceFolder != juce::File() && offlineBounceFolder.isDirectory())
        offlineBounceFolder.deleteRecursively();
    if (offlineBounceFolderLock >= 0)
        ::close (offlineBounceFolderLock); // after the deletion: nobody else may take the folder first
    offlineBounceFolder = folder;
    offlineBounceFolderLock = lock;
}

int ZorviQuendalAudioProcessor::removeAbandonedOfflineBounceFolders()
{
    return zorvi::project::removeAbandonedPrivateFolders (offlineBounceFolderPrefix);
}

void ZorviQuendalAudioProcessor::waitForVirtualInstrumentOfflineRender()
{
    std::future<void> job;
    {
        const std::lock_guard<std::mutex> lock (virtualInstrumentWorkerMutex);
        job = std::move (virtualInstrumentWorkerFuture);
    }
    // A job whose instrument stopped answering (its render, or the real-time one it waits for,
    // never returned) is not waited for: it is kept, never destroyed (the future would wait for
    // it), and so is the processor it works in (hasInstrumentStoppedAnswering). An offline block is
    // judged by its own, longer limit: the window's thread waits no longer than the real-time one,
    // and leaves the job to end by itself after that.
    const bool onWindowThread = zorvi::instrument::isOnMessageThread();
    const auto leaveAtMs = juce::Time::getMillisecondCounter() + (juce::uint32) virtualInstrumentHost.getStoppedAnsweringLimitMs();
    while (job.valid() && job.wait_for (std::chrono::milliseconds (20)) != std::future_status::ready)
    {
        if (virtualInstrumentHost.hasInstrumentStoppedAnswering (0)
            || (onWindowThread && (juce::int32) (juce::Time::getMillisecondCounter() - leaveAtMs) >= 0))
        {
            const std::lock_guard<std::mutex> lock (virtualInstrumentWorkerMutex);
            leftInstrumentWork.push_back (std::move (job));
        }
    }
    if (zorvi::instrument::isOnMessageThread())
        finishVirtualInstrumentOfflineLifecycle();
}

void ZorviQuendalAudioProcessor::finishVirtualInstrumentOfflineLifecycle()
{
    if (! zorvi::instrument::isOnMessageThread())
        return;

    const bool restoreState = instrumentStateRestorePending.exchange (false);
    const bool returnToRealtime = offlineLifecyclePending.exchange (false);

    if (returnToRealtime && virtualInstrumentHost.getNumSlots() > 0)
    {
        try
        {
            virtualInstrumentHost.endOfflineRender (0);
        }
        catch (...)
        {
            setVirtualInstrumentRenderError ("The instrument could not return to realtime mode");
        }
    }

    if (restoreState)
    {
        if (savedInstrumentStateValid)
        {
            juce::String error;
            if (! virtualInstrumentHost.setInstrumentState (0, savedInstrumentState, error))
            {
                const std::lock_guard<std::mutex> lock (keyDetectionMutex);
                keyDetectionState.statusText = error;
            }
        }
        savedInstrumentState.reset();
        savedInstrumentStateValid = false;
        keyDetectionActive = false;
        const std::lock_guard<std::mutex> lock (keyDetectionMutex);
        keyDetectionState.running = false;
    }

    // A finished build's slot setup first (it may still be queued), then what the render adds to
    // it: names after the routed outputs, their noise levels, the interval.
    applyPendingStemImportSlotSetup();
    OfflineBuildPublication publication;
    {
        const std::lock_guard<std::mutex> lock (virtualInstrumentRenderTextMutex);
        publication = offlineBuildPublication;
        offlineBuildPublication = OfflineBuildPublication();
    }
    if (publication.pending)
    {
        for (int k = 0; k < publication.routedCount; ++k)
            setCaptureSlotName (k, publication.names[(size_t) k]);
        sourceMode = InputSourceMode::VirtualInstrument;
        virtualInstrumentIntervalMs = publication.intervalMs;
        int mask = 0;
        for (int k = 0; k < publication.routedCount; ++k)
        {
            const int slot = publication.routedSlots[(size_t) k];
            const float db = offlineNoise[(size_t) k];
            instrumentNoiseGain[(size_t) slot] = db <= -100.0f ? 0.0f : std::pow (10.0f, db / 20.0f);
            mask |= 1 << slot;
        }
        instrumentNoiseMask = mask;
        listening = false;
        targetedCaptureMode = 0;
        virtualInstrumentSamplingComplete = publication.complete;
    }

    offlineWorkFinished = false;
    virtualInstrumentOfflineMode = false;
}

//==============================================================================
void ZorviQuendalAudioProcessor::runVirtualInstrumentOfflineRender (zorvi::MidiSamplingSettings settings, bool)
{
    // The switch to offline processing is made here, never on the window's thread that started
    // the run: an instrument whose prepare hangs or is slow holds this task alone. Its failure ends
    // the run with its text, as a failure while rendering does; once switched, the return to real
    // time is the lifecycle's.
    juce::String error;
    if (! virtualInstrumentCancelRequested.load())
    {
        error = zorvi::instrument::switchToOfflineProcessing (
            *this, { "The instrument rejected offline rendering", "Could not initialise offline rendering: ", "Could not start offline render" });
        if (error.isEmpty())
            offlineLifecyclePending = true;
    }

    // Held by a real-time render that never returned, the instrument is not rendered here either.
    std::unique_lock<std::mutex> instrumentLock (virtualInstrumentMutex, std::defer_lock);
    if (error.isEmpty() && ! virtualInstrumentHost.lockUnlessStoppedAnswering (instrumentLock, 0))
        error = zorvi::VirtualInstrumentHost::getStoppedAnsweringMessage();

    std::vector<RenderedSlot> renderedSlots;
    renderedSlots.reserve ((size_t) numCaptureSlots);
    std::vector<RenderedTrigger> triggers;
    int leadIndex = 0;

    std::unique_ptr<zorvi::BounceWriter> bounce;

    const auto stop = [this, &renderedSlots, &bounce, &error] {
        virtualInstrumentRecordingActive = false;
        virtualInstrumentCalibrating = false;
        {
            const juce::SpinLock::ScopedLockType sequenceLock (samplingSequence.busy);
            samplingSequence.applyStopSetup();
        }
        if (bounce != nullptr && ! bounce->finish() && error.isEmpty())
            error = diskWriteFailed;
        bounce = nullptr;
        for (auto& slot : renderedSlots)
            slot.writer = nullptr; // completes and closes the file
    };

    try
    {
        const double rate = getCurrentSampleRate();
        CaptureRouting routing;
        fillVirtualInstrumentRouting (routing, false);

        // Held from its making on: a program that ends while it renders leaves the folder unheld,
        // and the next start removes it.
        // A run that has failed already makes none.
        juce::String folderError;
        zorvi::project::LockedEntry made;
        if (error.isEmpty())
            made = zorvi::project::createPrivateTemporaryFolder (offlineBounceFolderPrefix, folderError);
        const auto folder = made.entry;
        const int folderLock = made.descriptor;
        if (error.isEmpty() && folderLock < 0)
            error = "Could not create the offline bounce folder: " + folderError;

        std::array<juce::String, numCaptureSlots> slotNames;
        {
            const std::lock_guard<std::mutex> namesLock (samplesMutex);
            for (int s = 0; s < numCaptureSlots; ++s)
                slotNames[(size_t) s] = captureSlots[(size_t) s].name;
        }

        const int block = juce::jmax (1, virtualInstrumentRenderBuffer.getNumSamples());
        for (int s = 0; s < numCaptureSlots && error.isEmpty(); ++s)
        {
            if (virtualInstrumentOutputRoute[(size_t) s].load() < 0 || routing.channelCount[(size_t) s] <= 0)
                continue;
            RenderedSlot slot;
            slot.firstChannel = virtualInstrumentOutputRoute[(size_t) s].load();
            slot.channelCount = routing.channelCount[(size_t) s];
            slot.slotIndex = s;
            slot.name = slotNames[(size_t) s];
            slot.file = folder.getChildFile ("SL" + juce::String (s + 1) + ".wav");
            auto stream = std::make_unique<juce::FileOutputStream> (slot.file, fileStreamBufferBytes);
            if (stream->failedToOpen())
            {
                error = "Could not create " + slot.file.getFileName();
                break;
            }
            juce::WavAudioFormat wav;
            // Floating point, so that an instrument whose peaks pass full scale keeps them, as the
            // real-time path does; the bounce is read back only by the analysis.
            slot.writer.reset (wav.createWriterFor (stream.get(), rate, (unsigned int) slot.channelCount, 32, {}, 0));
            if (slot.writer == nullptr)
            {
                error = "Could not open " + slot.file.getFileName() + " for offline rendering";
                break;
            }
            stream.release(); // the writer owns it now
            if (s == routing.leadSlot)
                leadIndex = (int) renderedSlots.size();
            renderedSlots.push_back (std::move (slot));
        }
        if (error.isEmpty() && renderedSlots.empty())
            error = "No instrument outputs are routed";

        if (error.isNotEmpty())
        {
            // A folder this render made but never recorded would otherwise stay behind.
            renderedSlots.clear();
            if (folder != juce::File())
                folder.deleteRecursively();
            if (folderLock >= 0)
                ::close (folderLock);
        }
        else
        {
            replaceOfflineBounceFolder (folder, folderLock);
        }

        // The files are written on a thread of their own; the loop hands each block over.
        std::vector<zorvi::BounceWriter::File> files;
        int bounceChannels = 0;
        for (const auto& slot : renderedSlots)
        {
            files.push_back ({ slot.writer.get(), slot.channelCount });
            bounceChannels += slot.channelCount;
        }
        std::vector<const float*> sources ((size_t) juce::jmax (1, bounceChannels), nullptr);
        std::vector<float> peaks (sources.size(), 0.0f);
        if (error.isEmpty())
            bounce = std::make_unique<zorvi::BounceWriter> (std::move (files), block);

        // The render fills only the channels some slot takes: clearing all 64 channels of the render
        // buffer for every block would cost more than the instrument itself.
        int usedChannels = 1;
        for (const auto& slot : renderedSlots)
            usedChannels = juce::jmax (usedChannels, slot.firstChannel + slot.channelCount);
        usedChannels = juce::jmin (usedChannels, virtualInstrumentRenderBuffer.getNumChannels());
        juce::AudioBuffer<float> rendered (virtualInstrumentRenderBuffer.getArrayOfWritePointers(), usedChannels, block);

        const auto timing = zorvi::instrument::offlineRenderTiming (rate, block, calibratedSoundLengthSamples.load());
        if (error.isEmpty())
            setVirtualInstrumentRenderNotice ("OFFLINE RENDER");

        juce::int64 position = 0;
        juce::int64 silentRun = 0, tailRun = 0;
        bool recordingStarted = false, scheduleFinished = false;
        for (juce::int64 blockCount = 0; error.isEmpty() && ! virtualInstrumentCancelRequested.load(); ++blockCount)
        {
            const bool calibratingBefore = virtualInstrumentCalibrating.load();
            virtualInstrumentMidiBuffer.clear();
            const auto events = samplingSequence.processBlock (block, true, virtualInstrumentMidiBuffer);
            if (! virtualInstrumentHost.renderSlot (0, rendered, block, virtualInstrumentMidiBuffer, true))
            {
                error = "The instrument stopped producing render blocks";
                break;
            }

            if (calibratingBefore)
            {
                processVirtualInstrumentCalibration (rendered, block, events, true);
                if (events.calibrationFinished && ! virtualInstrumentRecordingActive.load())
                {
                    // An output stayed silent through the pre-run: nothing would ever be recorded.
                    error = "Offline render returned no audio on one or more routed outputs";
                    break;
                }
            }
            else if (virtualInstrumentRecordingActive.load())
            {
                if (! recordingStarted)
                {
                    recordingStarted = true;
                    std::fill (sources.begin(), sources.end(), nullptr);
                    for (int written = 0; written < timing.leadingSilenceSamples && error.isEmpty();)
                    {
                        const int count = juce::jmin (block, timing.leadingSilenceSamples - written);
                        if (! bounce->add (sources.data(), count))
                            error = diskWriteFailed;
                        written += count;
                    }
                    position += timing.leadingSilenceSamples;
                    if (error.isNotEmpty())
                        break;
                }

                for (int e = 0; e < events.count; ++e)
                {
                    const auto& event = events.entries[(size_t) e];
                    if (! event.isTest && ! event.isCalibration)
                        triggers.push_back ({ position + event.sampleOffset, event.velocityLayer, event.roundRobin, event.velocity });
                }

                const bool renderCleared = rendered.hasBeenCleared();
                const int renderChannels = rendered.getNumChannels();
                size_t channel = 0;
                for (const auto& slot : renderedSlots)
                {
                    for (int c = 0; c < slot.channelCount; ++c, ++channel)
                    {
                        const int source = slot.firstChannel + c;
                        const bool silent = source >= renderChannels || renderCleared;
                        sources[channel] = silent ? nullptr : rendered.getReadPointer (source);
                    }
                }
                // The writer measures each channel's peak while it copies the block.
                if (! bounce->add (sources.data(), block, peaks.data()))
                {
                    error = diskWriteFailed;
                    break;
                }

                bool allQuiet = true;
                channel = 0;
                for (auto& slot : renderedSlots)
                {
                    float blockPeak = 0.0f;
                    for (int c = 0; c < slot.channelCount; ++c, ++channel)
                        blockPeak = juce::jmax (blockPeak, peaks[channel]);
                    slot.peak = juce::jmax (slot.peak, blockPeak);
                    const float quietLimit = juce::jmax (instrumentNoiseGain[(size_t) slot.slotIndex].load() * quietMarginGain, 0.00001f);
                    allQuiet = allQuiet && blockPeak <= quietLimit;
                }
                position += block;

                if (scheduleFinished)
                {
                    silentRun = allQuiet ? silentRun + block : 0;
                    tailRun += block;
                    if (silentRun >= timing.silenceHoldSamples || tailRun >= timing.tailLimitSamples)
                        break;
                }
            }

            if (events.finished && ! events.calibrationFinished)
                scheduleFinished = true;
            if (offlineRenderBlockObserver)
                offlineRenderBlockObserver (recordingStarted && scheduleFinished);
            if ((blockCount + 1) % 64 == 0)
                std::this_thread::yield();
        }

        stop();

        if (error.isEmpty() && ! virtualInstrumentCancelRequested.load())
        {
            int silent = 0;
            for (const auto& slot : renderedSlots)
                if (slot.peak < silentFilePeak)
                    silent |= 1 << slot.slotIndex;
            silentOutputMask = silent;
            if (silent != 0)
                error = "Offline render returned no audio on one or more routed outputs";
        }

        if (error.isEmpty() && ! virtualInstrumentCancelRequested.load())
        {
            juce::Array<juce::File> files;
            std::vector<std::pair<int, juce::String>> routed;
            for (const auto& slot : renderedSlots)
            {
                files.add (slot.file);
                routed.emplace_back (slot.slotIndex, slot.name);
            }
            error = buildMatrixFromOfflineRender (files, leadIndex, routed, triggers, settings);
        }
    }
    catch (const std::exception& e)
    {
        error = "Offline render failed: " + juce::String (e.what());
        stop();
    }
    catch (...)
    {
        error = "Offline render failed inside the instrument";
        stop();
    }

    if (virtualInstrumentCancelRequested.load())
    {
        setVirtualInstrumentRenderNotice ({});
        virtualInstrumentSamplingComplete = false;
        const std::lock_guard<std::mutex> lock (virtualInstrumentRenderTextMutex);
        offlineBuildPublication.complete = false;
    }
    else if (error.isNotEmpty())
    {
        setVirtualInstrumentRenderNotice ({});
        setVirtualInstrumentRenderError (error);
        virtualInstrumentSamplingComplete = false;
        listening = false;
        targetedCaptureMode = 0;
    }
    else
    {
        setVirtualInstrumentRenderNotice ({});
        setVirtualInstrumentRenderError ({});
    }
    renderedSlots.clear();
    offlineWorkFinished = true;
}

//==============================================================================
juce::String ZorviQuendalAudioProcessor::buildMatrixFromOfflineRender (const juce::Array<juce::File>& files, int leadIndex,
                                                                       const std::vector<std::pair<int, juce::String>>& routedSlots,
                                                                       const std::vector<zorvi::RenderedTrigger>& triggers,
                                                                       const zorvi::MidiSamplingSettings& settings)
{
    const auto progress = [this] (float, const juce::String& phase) { setVirtualInstrumentRenderNotice (phase); };

    // Analysis: the bounce files as stems, for their noise floors, onsets and levels.
    OfflineImportAnalysis analysis;
    setVirtualInstrumentRenderNotice ("OFFLINE ANALYSIS");
    juce::String message;
    if (! processAudioStems (files, leadIndex, message, progress, &analysis, nullptr))
        return "Offline analysis failed: " + message;

    const int expected = settings.velocityLayers * settings.repetitions;
    if ((int) triggers.size() != expected)
        return "Offline MIDI schedule produced " + juce::String ((int) triggers.size()) + " / " + juce::String (expected) + " triggers";

    // The schedule, not the detector, decides the hits.
    zorvi::instrument::applyScheduleToAnalysis (analysis, triggers, settings.velocityLayers, settings.repetitions,
                                                settings.triggerIntervalMs, calibratedOnsetLatencySamples.load(),
                                                virtualInstrumentIntervalMs.load(), getCurrentSampleRate());

    setVirtualInstrumentRenderNotice ("BUILDING MATRIX");
    if (offlineBuildObserver)
        offlineBuildObserver();
    // A run cancelled while it builds files nothing: whoever cancelled it may already have emptied
    // the matrix (a batch pause does) and must not find the cancelled run's samples there later.
    message.clear();
    if (! processAudioStems (analysis.sourceFiles, analysis.leadFileIndex, message, progress, nullptr, &analysis,
                             &virtualInstrumentCancelRequested))
        return zorvi::instrument::describeBuildFailure (message, settings.minimumVelocity);

    // Published on the message thread once the job has ended: capture slot k was built from the
    // k-th file in the pipeline's order, the lead first.
    OfflineBuildPublication publication;
    publication.pending = true;
    publication.complete = true;
    publication.intervalMs = analysis.automaticRetriggerMs;
    const auto addRouted = [&publication] (const std::pair<int, juce::String>& slot) {
        if (publication.routedCount >= numCaptureSlots)
            return;
        publication.routedSlots[(size_t) publication.routedCount] = slot.first;
        publication.names[(size_t) publication.routedCount] = slot.second;
        ++publication.routedCount;
    };
    if (leadIndex >= 0 && leadIndex < (int) routedSlots.size())
        addRouted (routedSlots[(size_t) leadIndex]);
    for (int k = 0; k < (int) routedSlots.size(); ++k)
        if (k != leadIndex)
            addRouted (routedSlots[(size_t) k]);

    const std::lock_guard<std::mutex> lock (virtualInstrumentRenderTextMutex);
    offlineBuildPublication = publication;
    return {};
}
