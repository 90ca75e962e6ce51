// Real-time sampling of the hosted instrument: start, test note and cancel on the message thread;
// the calibration pre-run and the recording on the audio thread; the routing of the instrument's
// outputs onto capture channels and the snapshot the interface polls.

#include "engine/PluginProcessor.h"
#include "instrument/InstrumentSamplingRules.h"

#include <cmath>

namespace
{
using Processor = ZorviQuendalAudioProcessor;
constexpr float audibleCalibrationLevel = 0.0000316228f; // -90 dBFS
constexpr float silentOutputPeak = 0.00001f;             // -100 dBFS
constexpr float smallestNoiseGain = 0.000001f;
} // namespace

//==============================================================================
void ZorviQuendalAudioProcessor::fillVirtualInstrumentRouting (CaptureRouting& routing, bool withNames) const noexcept
{
    routing.channelStart.fill (-1);
    routing.channelCount.fill (0);
    routing.sourceFormat.fill (0);
    routing.totalChannels = 0;
    routing.leadSlot = -1;
    routing.leadChannelStart = 0;
    routing.leadChannelCount = 0;

    for (int s = 0; s < numCaptureSlots; ++s)
    {
        if (withNames)
            routing.slotName[(size_t) s] = captureSlots[(size_t) s].name;
        const int first = virtualInstrumentOutputRoute[(size_t) s].load (std::memory_order_relaxed);
        const int count = virtualInstrumentOutputChannels[(size_t) s].load (std::memory_order_relaxed);
        if (first < 0 || count < 1 || routing.totalChannels + count > maxCaptureChannels)
            continue;
        routing.channelStart[(size_t) s] = routing.totalChannels;
        routing.channelCount[(size_t) s] = count;
        routing.totalChannels += count;
    }

    int lead = leadSlot.load (std::memory_order_relaxed);
    if (lead < 0 || lead >= numCaptureSlots || routing.channelCount[(size_t) lead] <= 0)
    {
        lead = -1;
        for (int s = 0; s < numCaptureSlots && lead < 0; ++s)
            if (routing.channelCount[(size_t) s] > 0)
                lead = s;
    }
    routing.leadSlot = lead;
    if (lead >= 0)
    {
        routing.leadChannelStart = routing.channelStart[(size_t) lead];
        routing.leadChannelCount = routing.channelCount[(size_t) lead];
    }
}

ZorviQuendalAudioProcessor::CaptureRouting ZorviQuendalAudioProcessor::getVirtualInstrumentRoutingSnapshot() const
{
    // The names are written on the message thread; other threads take the routing without them
    // (the filing of a take reads them under the samples mutex).
    CaptureRouting routing;
    fillVirtualInstrumentRouting (routing, zorvi::instrument::isOnMessageThread());
    return routing;
}

//==============================================================================
juce::String ZorviQuendalAudioProcessor::checkVirtualInstrumentReady() const
{
    if (wrapperType != wrapperType_Standalone)
        return "Virtual Instrument hosting is available in Standalone only";
    if (! prepared.load())
        return "Audio device is unavailable";
    if (! virtualInstrumentHost.isInstrumentLoaded (0))
        return "Load a VST3 instrument first";
    if (hasInstrumentStoppedAnswering())
        return zorvi::VirtualInstrumentHost::getStoppedAnsweringMessage();
    return {};
}

bool ZorviQuendalAudioProcessor::startVirtualInstrumentSampling (const zorvi::MidiSamplingSettings& settings, juce::String& error)
{
    error = checkVirtualInstrumentReady();
    if (error.isEmpty() && getVirtualInstrumentRoutingSnapshot().totalChannels <= 0)
        error = "Route at least one instrument output to a Zorvi slot";
    if (error.isNotEmpty())
        return false;

    // Whatever runs stops first.
    cancelVirtualInstrumentSampling();
    waitForVirtualInstrumentOfflineRender();

    const auto s = zorvi::MidiSamplingSequence::sanitise (settings);
    setVirtualInstrumentRenderError ({});
    setVirtualInstrumentRenderNotice ({});
    virtualInstrumentCancelRequested = false;
    offlineWorkFinished = false;
    const bool offline = s.renderMode != 2;
    virtualInstrumentOfflineMode = offline;

    {
        std::unique_lock<std::mutex> instrumentLock (virtualInstrumentMutex, std::defer_lock);
        if (! virtualInstrumentHost.lockUnlessStoppedAnswering (instrumentLock, 0))
        {
            virtualInstrumentOfflineMode = false;
            error = zorvi::VirtualInstrumentHost::getStoppedAnsweringMessage();
            return false;
        }
        {
            const std::lock_guard<std::mutex> planLock (samplingPlanMutex);
            samplingSettings = s;
        }
        virtualInstrumentMonitor = s.monitor;

        resetSamplesToReadyState();
        setMatrixDimensions (s.velocityLayers, s.repetitions);
        setMatrixClamp (0, s.velocityLayers, 0, s.repetitions);
        sourceMode = InputSourceMode::VirtualInstrument;
        targetedCaptureMode = 3;
        punchIndex = 0;
        pauseRequested = false;
        detectorArmed = false;
        retakeStart.exchange (-1);
        retakeNext.exchange (-1);
        retakeEnd.exchange (-1);
        retakeCell.exchange (-1);
        waveformDisplaySlot = 0;
        silentOutputMask = 0;
        instrumentNoiseMask = 0;

        // The calibration pre-run.
        virtualInstrumentIntervalMs = 0;
        virtualInstrumentRecordingActive = false;
        virtualInstrumentCalibrating = true;
        requestAudioReset (resetDetectorRequest);
        listening = false;
        {
            const juce::SpinLock::ScopedLockType runLock (virtualInstrumentRunSettingsLock);
            virtualInstrumentRunSettings = s;
        }
        calibrationHitActive = false;
        calibrationHitPosition = 0;
        calibrationFirstAudible = -1;
        calibrationLastAudible = -1;
        calibrationMinOnset = juce::jmax (1, captureLengthSamples);
        calibrationMaxLength = 0;
        calibrationMinRms.fill (1.0f);
        calibrationPeak.fill (0.0f);
        calibrationEndPending = false;

        const juce::SpinLock::ScopedLockType sequenceLock (samplingSequence.busy);
        samplingSequence.applyCalibrationSetup (s);
    }

    if (offline)
    {
        const auto abandon = [this, &error] (const juce::String& message) {
            virtualInstrumentOfflineMode = false;
            error = message;
            cancelVirtualInstrumentSampling();
            return false;
        };
        if (! zorvi::instrument::isOnMessageThread())
            return abandon ("Offline render must be started from the application thread");

        // The instrument is switched to offline processing by the render's task, which this thread
        // never waits for: an instrument whose prepare hangs or is slow holds no window, and a
        // switch that fails ends the run with its text, shown where a render's failure is.
        if (! launchVirtualInstrumentOfflineRender (s, s.renderMode == 0, error))
        {
            finishVirtualInstrumentOfflineLifecycle();
            const auto message = error;
            return abandon (message);
        }
    }

    error.clear();
    return true;
}

bool ZorviQuendalAudioProcessor::testVirtualInstrument (const zorvi::MidiSamplingSettings& settings, juce::String& error)
{
    if (wrapperType != wrapperType_Standalone || ! virtualInstrumentHost.isInstrumentLoaded (0))
    {
        error = "Load a VST3 instrument first";
        return false;
    }
    if (! prepared.load())
    {
        error = "Audio device is unavailable";
        return false;
    }
    if (virtualInstrumentOfflineMode.load())
    {
        error = "Stop the offline render before auditioning notes";
        return false;
    }
    if (hasInstrumentStoppedAnswering())
    {
        error = zorvi::VirtualInstrumentHost::getStoppedAnsweringMessage();
        return false;
    }

    const auto s = zorvi::MidiSamplingSequence::sanitise (settings);
    {
        const std::lock_guard<std::mutex> planLock (samplingPlanMutex);
        samplingSettings = s;
    }
    virtualInstrumentMonitor = s.monitor;
    sourceMode = InputSourceMode::VirtualInstrument;
    {
        const juce::SpinLock::ScopedLockType sequenceLock (samplingSequence.busy);
        samplingSequence.applyTestSetup (s);
    }
    error.clear();
    return true;
}

void ZorviQuendalAudioProcessor::cancelVirtualInstrumentSampling (bool)
{
    virtualInstrumentCancelRequested = true;
    {
        const juce::SpinLock::ScopedLockType sequenceLock (samplingSequence.busy);
        samplingSequence.applyStopSetup();
    }
    virtualInstrumentRecordingActive = false;
    virtualInstrumentCalibrating = false;
    virtualInstrumentSamplingComplete = false;
    if (targetedCaptureMode.load() == 3)
        targetedCaptureMode = 0;
    listening = false;

    if (! virtualInstrumentOfflineMode.load())
    {
        // A render that never returned holds the lock for ever; nothing renders to take a reset.
        std::unique_lock<std::mutex> lock (virtualInstrumentMutex, std::defer_lock);
        if (virtualInstrumentHost.lockUnlessStoppedAnswering (lock, 0) && capturing.load())
            requestAudioReset (resetDetectorRequest);
    }
}

//==============================================================================
void ZorviQuendalAudioProcessor::processVirtualInstrumentCalibration (const juce::AudioBuffer<float>& rendered, int numSamples,
                                                                      const zorvi::MidiSamplingSequence::BlockEvents& events, bool mayWait) noexcept
{
    const int n = juce::jmin (numSamples, rendered.getNumSamples());
    if (n <= 0)
        return;
    CaptureRouting routing;
    fillVirtualInstrumentRouting (routing, false);
    if (routing.totalChannels <= 0)
        return;

    const bool cleared = rendered.hasBeenCleared();
    const int renderChannels = rendered.getNumChannels();
    const auto routedChannel = [this, renderChannels] (int slot, int k) {
        const int channel = virtualInstrumentOutputRoute[(size_t) slot].load (std::memory_order_relaxed) + k;
        return channel >= 0 && channel < renderChannels ? channel : -1;
    };

    // The routed channels in slot order, with each one's slot and levels in this block.
    std::array<const float*, maxCaptureChannels> channels {};
    std::array<int, maxCaptureChannels> channelSlot {};
    int channelCount = 0;
    if (! cleared)
        for (int s = 0; s < numCaptureSlots; ++s)
            for (int k = 0; k < routing.channelCount[(size_t) s] && channelCount < maxCaptureChannels; ++k)
                if (const int channel = routedChannel (s, k); channel >= 0)
                {
                    channelSlot[(size_t) channelCount] = s;
                    channels[(size_t) channelCount++] = rendered.getReadPointer (channel);
                }
    std::array<float, maxCaptureChannels> channelRms {}, channelPeak {};
    zorvi::instrument::measureChannelLevels (channels.data(), channelCount, n, channelRms.data(), channelPeak.data());

    for (int s = 0; s < numCaptureSlots; ++s)
    {
        if (routing.channelCount[(size_t) s] <= 0)
            continue;
        float slotRms = 0.0f, slotPeak = 0.0f;
        for (int c = 0; c < channelCount; ++c)
        {
            if (channelSlot[(size_t) c] != s)
                continue;
            slotRms = juce::jmax (slotRms, channelRms[(size_t) c]);
            slotPeak = juce::jmax (slotPeak, channelPeak[(size_t) c]);
        }
        if (calibrationHitActive)
            calibrationMinRms[(size_t) s] = juce::jmin (calibrationMinRms[(size_t) s], slotRms);
        calibrationPeak[(size_t) s] = juce::jmax (calibrationPeak[(size_t) s], slotPeak);
    }

    const auto endMeasurement = [this] {
        if (calibrationHitActive && calibrationFirstAudible >= 0 && calibrationLastAudible >= calibrationFirstAudible)
        {
            calibrationMinOnset = juce::jmin (calibrationMinOnset, calibrationFirstAudible);
            calibrationMaxLength = juce::jmax (calibrationMaxLength, calibrationLastAudible - calibrationFirstAudible + 1);
        }
    };

    // Whether any routed channel reaches the audible level at a sample; in a block whose peaks all
    // stay below it (the long quiet ends of the pre-run's notes) no sample does.
    bool blockAudible = false;
    for (int c = 0; c < channelCount; ++c)
        blockAudible = blockAudible || channelPeak[(size_t) c] >= audibleCalibrationLevel;
    const auto audibleAt = [&channels, channelCount] (int d) noexcept {
        for (int c = 0; c < channelCount; ++c)
            if (std::abs (channels[(size_t) c][d]) >= audibleCalibrationLevel)
                return true;
        return false;
    };

    // The block in segments between calibration note-ons: each note-on ends the measurement of the
    // note before and starts a new one; within a segment only the first and the last audible
    // sample matter.
    for (int d = 0; d < n;)
    {
        for (int e = 0; e < events.count; ++e)
        {
            const auto& event = events.entries[(size_t) e];
            if (event.sampleOffset != d || ! event.isCalibration)
                continue;
            endMeasurement();
            calibrationHitActive = true;
            calibrationHitPosition = 0;
            calibrationFirstAudible = -1;
            calibrationLastAudible = -1;
        }
        int end = n;
        for (int e = 0; e < events.count; ++e)
            if (const auto& event = events.entries[(size_t) e]; event.isCalibration && event.sampleOffset > d && event.sampleOffset < end)
                end = event.sampleOffset;

        if (calibrationHitActive)
        {
            if (calibrationFirstAudible < 0 && blockAudible)
            {
                for (int i = d; i < end; ++i)
                {
                    if (audibleAt (i))
                    {
                        calibrationFirstAudible = calibrationHitPosition + (i - d);
                        break;
                    }
                }
            }
            if (calibrationFirstAudible >= 0 && blockAudible)
            {
                for (int i = end - 1; i >= d; --i)
                {
                    if (audibleAt (i))
                    {
                        calibrationLastAudible = juce::jmax (calibrationLastAudible, calibrationHitPosition + (i - d));
                        break;
                    }
                }
            }
            calibrationHitPosition += end - d;
        }
        d = end;
    }

    if (events.calibrationFinished)
    {
        endMeasurement();
        calibrationHitActive = false;
        calibrationEndPending = true;
    }
    if (! calibrationEndPending)
        return;

    // The end, from the measurements alone, so that a block that finds a lock held leaves it whole
    // for the next one. The locks are taken one at a time.
    const auto take = [mayWait] (juce::SpinLock& lock) noexcept {
        if (! mayWait)
            return lock.tryEnter();
        lock.enter();
        return true;
    };
    zorvi::MidiSamplingSettings run;
    if (! take (virtualInstrumentRunSettingsLock))
        return;
    run = virtualInstrumentRunSettings;
    virtualInstrumentRunSettingsLock.exit();
    const double rate = getCurrentSampleRate();
    calibratedOnsetLatencySamples = calibrationMinOnset < captureLengthSamples ? calibrationMinOnset : 0;
    calibratedSoundLengthSamples = calibrationMaxLength;
    virtualInstrumentIntervalMs = zorvi::instrument::calibratedIntervalMs (calibrationMaxLength, rate, run.triggerIntervalMs, run.noteLengthMs);

    int silent = 0, noisy = 0;
    for (int s = 0; s < numCaptureSlots; ++s)
    {
        if (routing.channelCount[(size_t) s] <= 0)
            continue;
        if (calibrationPeak[(size_t) s] < silentOutputPeak)
            silent |= 1 << s;
        else
            noisy |= 1 << s;
        const float minimumRms = calibrationMinRms[(size_t) s];
        const bool measured = minimumRms >= smallestNoiseGain && minimumRms < 1.0f;
        instrumentNoiseGain[(size_t) s] = measured ? juce::jmin (minimumRms, 0.1f) : smallestNoiseGain;
    }
    silentOutputMask = silent;
    instrumentNoiseMask = noisy;

    if (silent != 0)
    {
        // Nothing is recorded; the interface names the silent outputs.
        calibrationEndPending = false;
        virtualInstrumentRecordingActive = false;
        listening = false;
        targetedCaptureMode = 0;
        virtualInstrumentCalibrating = false;
        return;
    }

    // The recording takes over before the calibration flag drops: the sequence already reports the
    // pre-run finished, and a snapshot taken on the message thread between the two would show a
    // run that is neither calibrating nor recording, that is, one that has ended.
    // A cancel raises its request before it takes the sequence lock for its stop, so under that
    // lock either the request is seen here and the recording never starts, or the cancel's stop
    // and flag resets come after this and end it.
    auto recording = run;
    recording.triggerIntervalMs = virtualInstrumentIntervalMs.load();
    if (! take (samplingSequence.busy))
        return;
    if (! virtualInstrumentCancelRequested.load())
    {
        virtualInstrumentRecordingActive = true;
        listening = true;
        samplingSequence.applyRecordingSetup (recording);
    }
    samplingSequence.busy.exit();
    calibrationEndPending = false;
    virtualInstrumentCalibrating = false;
}

void ZorviQuendalAudioProcessor::processVirtualInstrumentRecording (const juce::AudioBuffer<float>& rendered, int numSamples,
                                                                    const zorvi::MidiSamplingSequence::BlockEvents& events) noexcept
{
    const int n = juce::jmin (numSamples, rendered.getNumSamples());
    if (n <= 0 || rendered.getNumChannels() <= 0)
        return;
    auto& routing = blockRouting;
    fillVirtualInstrumentRouting (routing, false);
    if (routing.totalChannels <= 0)
        return;

    captureChannelCount = routing.totalChannels;
    const bool cleared = rendered.hasBeenCleared();
    const int renderChannels = rendered.getNumChannels();
    const double rate = getCurrentSampleRate();
    const int onsetIndex = preRollSamples + juce::jmax (0, calibratedOnsetLatencySamples.load() - juce::roundToInt (0.005 * rate));

    std::array<float, numCaptureSlots> blockSlotPeak {};
    float blockOverall = 0.0f;
    std::array<float, maxCaptureChannels> frame {};

    for (int i = 0; i < n; ++i)
    {
        frame.fill (0.0f);
        float framePeak = 0.0f, leadPeak = 0.0f;
        for (int s = 0; s < numCaptureSlots; ++s)
        {
            const int count = routing.channelCount[(size_t) s];
            if (count <= 0)
                continue;
            float slotSamplePeak = 0.0f;
            for (int k = 0; k < count; ++k)
            {
                const int channel = virtualInstrumentOutputRoute[(size_t) s].load (std::memory_order_relaxed) + k;
                const float value = (! cleared && channel >= 0 && channel < renderChannels) ? rendered.getSample (channel, i) : 0.0f;
                frame[(size_t) (routing.channelStart[(size_t) s] + k)] = value;
                slotSamplePeak = juce::jmax (slotSamplePeak, std::abs (value));
            }
            blockSlotPeak[(size_t) s] = juce::jmax (blockSlotPeak[(size_t) s], slotSamplePeak);
            framePeak = juce::jmax (framePeak, slotSamplePeak);
            if (s == routing.leadSlot)
                leadPeak = slotSamplePeak;
        }
        blockOverall = juce::jmax (blockOverall, framePeak);

        for (int e = 0; e < events.count; ++e)
        {
            const auto& event = events.entries[(size_t) e];
            if (event.sampleOffset != i || event.isTest || event.isCalibration)
                continue;
            if (virtualInstrumentRecordingActive.load (std::memory_order_relaxed) && ! captureActive)
            {
                // The capture's onset mark sits 5 ms before the instrument's measured onset, and the
                // take goes into the cell of this trigger.
                punchIndex = event.triggerIndex;
                beginCapture (onsetIndex, &routing);
            }
        }

        if (captureActive)
        {
            appendCaptureSample (frame, routing.totalChannels, leadPeak, framePeak);
            continue;
        }
        writePreRollFrame (frame, routing.totalChannels);
        if (previewHold.load (std::memory_order_relaxed) <= 0)
            pushWaveformPoint (leadPeak, juce::jlimit (0, numCaptureSlots - 1, routing.leadSlot), false);
    }

    raisePeak (inputPeakHold, blockOverall);
    for (int s = 0; s < numCaptureSlots; ++s)
        raiseSlotPeaks (s, blockSlotPeak[(size_t) s]);
}

//==============================================================================
bool ZorviQuendalAudioProcessor::samplingFrom (const zorvi::MidiSamplingSequence::Progress& progress, bool recordingFlag,
                                               bool calibratingFlag, bool offlineRendering) const noexcept
{
    // The run's last take may still be recording its tail, or be on its way to the library, after
    // the sequence has finished: the run is not over until it is filed.
    const bool lastTakesPending = sourceMode.load() == InputSourceMode::VirtualInstrument
                                  && (capturing.load() || pendingCaptureFilings.load() > 0);
    return progress.recording || progress.calibrating || recordingFlag || calibratingFlag || offlineRendering || lastTakesPending;
}

bool ZorviQuendalAudioProcessor::isVirtualInstrumentSampling() const noexcept
{
    // Read in the order getVirtualInstrumentState reads them.
    const bool calibratingFlag = virtualInstrumentCalibrating.load();
    const bool recordingFlag = virtualInstrumentRecordingActive.load();
    const auto progress = samplingSequence.getProgress();
    const bool offlineRendering = virtualInstrumentOfflineMode.load() && ! keyDetectionActive.load();
    return samplingFrom (progress, recordingFlag, calibratingFlag, offlineRendering);
}

ZorviQuendalAudioProcessor::VirtualInstrumentState ZorviQuendalAudioProcessor::getVirtualInstrumentState() const
{
    VirtualInstrumentState state;
    // The flags are read before the sequence's progress, the reverse of the order in which the end
    // of the calibration writes them (the recording's flag and setup first, the calibration flag
    // last): once the calibration flag is seen down, the recording that replaced it is seen too.
    // While that flag is up, a finished sequence is the end of the pre-run, not of the run.
    const bool calibratingFlag = virtualInstrumentCalibrating.load();
    const bool recordingFlag = virtualInstrumentRecordingActive.load();
    const auto progress = samplingSequence.getProgress();
    const double rate = juce::jmax (getCurrentSampleRate(), 1.0);

    state.standalone = wrapperType == wrapperType_Standalone;
    state.instrumentLoaded = virtualInstrumentHost.isInstrumentLoaded (0);
    state.scanning = virtualInstrumentHost.isScanRunning();
    state.offlineRendering = virtualInstrumentOfflineMode.load() && ! keyDetectionActive.load();
    state.calibrating = progress.calibrating || calibratingFlag;
    state.sampling = samplingFrom (progress, recordingFlag, calibratingFlag, state.offlineRendering);
    state.testing = progress.testing;
    state.complete = (progress.finished && ! calibratingFlag) || virtualInstrumentSamplingComplete.load();
    state.triggersDone = progress.triggersDone;
    state.triggersTotal = progress.triggersTotal;
    state.currentVelocity = progress.currentVelocity;
    state.currentLayer = progress.currentLayer;
    state.currentRoundRobin = progress.currentRoundRobin;
    state.latencyMs = juce::roundToInt (calibratedOnsetLatencySamples.load() * 1000.0 / rate);
    state.soundLengthMs = juce::roundToInt (calibratedSoundLengthSamples.load() * 1000.0 / rate);
    state.intervalMs = virtualInstrumentIntervalMs.load();

    const auto routing = getVirtualInstrumentRoutingSnapshot();
    const int lead = routing.leadSlot >= 0 ? routing.leadSlot : 0;
    const float noise = juce::jmax (instrumentNoiseGain[(size_t) lead].load(), 0.000001f);
    state.leadNoiseDb = juce::jlimit (-96.0f, 0.0f, 20.0f * std::log10 (noise));

    state.silentSlotMask = silentOutputMask.load();
    std::array<int, numCaptureSlots> buses {};
    for (int s = 0; s < numCaptureSlots; ++s)
        buses[(size_t) s] = virtualInstrumentOutputBus[(size_t) s].load();
    state.silentSlots = zorvi::instrument::describeSilentSlots (state.silentSlotMask, buses, virtualInstrumentHost.getOutputBuses (0));

    {
        const std::lock_guard<std::mutex> lock (virtualInstrumentRenderTextMutex);
        state.renderError = virtualInstrumentRenderError;
        state.renderNotice = virtualInstrumentRenderNotice;
    }
    state.instrumentName = virtualInstrumentHost.getInstrumentName (0);
    state.scanStatus = virtualInstrumentHost.getScanStatus();
    return state;
}
