// The editor's 4 ms timer: everything the main window shows that changes by itself is found here by
// polling the processor. Every fourth tick is a UI tick (controls, meters, slow checks, and the
// repaint of the views that changed).

#include "ui/editor/PluginEditor.h"
#include "ui/toolkit/WaitBounds.h"
#include "ui/project/ProjectRules.h"
#include "ui/setup/BatchRules.h"
#include "ui/toolkit/UiScale.h"

#include <algorithm>
#include <cmath>
#include <utility>

using Editor = ZorviQuendalAudioProcessorEditor;

namespace
{
constexpr int uiTickEvery = 4;
constexpr int scaleFitEvery = 60;
constexpr int deviceSyncEvery = 30;
constexpr int presetCheckEvery = 240;
// Within the three seconds after which the framework on Linux gives back a window's paint buffer.
constexpr int paintBufferKeepEvery = 120;

// Counts a UI tick; true (and reset) when the counter had reached its period.
bool countTo (int& counter, int period)
{
    if (counter++ < period - 1)
        return false;
    counter = 0;
    return true;
}
} // namespace

void Editor::tellLostTakes()
{
    // The count told lives in the processor: a window that opens (the plug-in form's, after it
    // was closed) tells what was lost meanwhile, and nothing that an earlier window told.
    const int lost = processorRef.lostCaptures.load();
    const int told = processorRef.lostCapturesTold.exchange (lost);
    const int newlyLost = lost - told;
    if (newlyLost <= 0)
        return;
    showFailureAlert (programAlert(), "TAKE LOST", newlyLost == 1 ? juce::String ("A hit was recorded but could not be filed in time, so it is not in the "
                                                                  "library. Play it again.")
                                                  : juce::String (newlyLost) + " hits were recorded but could not be filed in time, so "
                                                                               "they are not in the library. Play them again.");
}

void Editor::tellDamagedTakes()
{
    // The count told lives in the processor, as for lost takes.
    using Processor = ZorviQuendalAudioProcessor;
    const int filed = processorRef.damagedTakesFiled.load (std::memory_order_acquire);
    const int told = processorRef.damagedTakesTold.exchange (filed);
    if (filed <= told)
        return;

    // A notice that was answered starts a new list; one still shown gains the new takes.
    if (damagedTakesNotice == nullptr || importAlertLauncher)
    {
        damagedTakesInNotice.clear();
        damagedTakesNotListed = 0;
    }
    const int kept = Processor::damagedTakeNumbersKept;
    const int first = juce::jmax (told, filed - kept);
    damagedTakesNotListed += first - told;
    for (int n = first; n < filed; ++n)
    {
        // A retake that was damaged again keeps its take's number: it is listed once.
        const int number = processorRef.damagedTakeNumbers[(size_t) (n % kept)].load (std::memory_order_relaxed);
        if (std::find (damagedTakesInNotice.begin(), damagedTakesInNotice.end(), number) == damagedTakesInNotice.end())
            damagedTakesInNotice.push_back (number);
    }

    // Each take by the cell it is in now (the matrix may have been sorted since it was filed).
    std::vector<zorvi::ui::DamagedTakeListing> listing;
    for (const int number : damagedTakesInNotice)
        listing.push_back ({ number, -1, -1 });
    const int columns = processorRef.columns.load(), rows = processorRef.rows.load();
    for (int column = 0; column < columns; ++column)
        for (int row = 0; row < rows; ++row)
            if (const auto info = processorRef.getCellInfo (column, row); info.hasSample && info.droppedDeviceCycles > 0)
                for (auto& take : listing)
                    if (take.number == info.captureNumber)
                        take = { take.number, column, row };

    const auto message = zorvi::ui::describeDamagedTakes (listing, damagedTakesNotListed);
    if (importAlertLauncher)
    {
        showFailureAlert (programAlert(), "TAKE MISSING AUDIO", message);
        return;
    }
    // Shown again in place, with every take: never a second notice.
    damagedTakesNotice.reset();
    showChoiceDialog (damagedTakesNotice, "TAKE MISSING AUDIO", message, "OK", {}, [this] {
        damagedTakesInNotice.clear();
        damagedTakesNotListed = 0;
    }, {});
}

void Editor::tellInstrumentStoppedAnswering()
{
    const bool stopped = processorRef.hasInstrumentStoppedAnswering();
    if (std::exchange (instrumentStoppedAnsweringTold, stopped) || ! stopped)
        return;
    processorRef.setVirtualInstrumentRenderError (zorvi::VirtualInstrumentHost::getStoppedAnsweringMessage());
    statusText = "INSTRUMENT STOPPED ANSWERING";
    showFailureAlert (programAlert(), "INSTRUMENT STOPPED ANSWERING",
                      zorvi::ui::instrumentStoppedAnsweringText (processorRef.getVirtualInstrumentHost().getInstrumentName (0)));
    repaint();
}

void Editor::timerCallback()
{
    const double now = clock.nowMs();

    // A finished offline render returns the instrument to real time, also on the ticks that a job
    // or the sampling overlay ends early below.
    if (processorRef.offlineWorkFinished.load())
        finishOfflineRenderIfReady();

    // A cover that came by a way that did not move the focus (a page shown, the about overlay
    // fading in) keeps its keys from the controls behind it from the next tick on. Checked only
    // when the focus, the cover or the window's showing changed.
    keepKeyboardFocusInFrontWhenChanged();

    // Space counts once per press.
    if (spaceHeld && ! inputState.isKeyDown (juce::KeyPress::spaceKey))
        spaceHeld = false;

    // A held stepper repeats.
    updateStepperHold();

    // A lost take is told at once, also while a job or instrument sampling runs; so is one that is
    // missing audio, and an instrument that stopped answering.
    tellLostTakes();
    tellDamagedTakes();
    tellInstrumentStoppedAnswering();

    // An instrument that threw while it rendered on the audio thread is only flagged there: it is
    // unloaded, and its failure reported, from here.
    if (auto& host = processorRef.getVirtualInstrumentHost(); host.hasUnhandledFailure())
        host.handleInstrumentFailures();

    // A menu, an alert or another window of the program that closed over the window has its area
    // repainted, at the UI tick's pace and also while a job runs.
    if (countTo (coverCheckCounter, uiTickEvery))
        coveringWindows.update();

    // Instrument sampling progress; a batch key that is sampled again ends the tick.
    if (virtualSamplingOverlayActive)
    {
        bool endTick = false;
        runVirtualSamplingOverlayStep (endTick);
        if (endTick)
            return;
    }

    // The quit's question about unsaved work waits for a job; one whose result the quit does not
    // need that has not ended within a few seconds of being asked is stuck in the system: it is
    // left behind, and the question comes.
    if (pendingProjectAction && quitQuestionParkedMs >= 0.0 && processingActive
        && clock.nowMs() - quitQuestionParkedMs >= (double) zorvi::ui::jobLeaveWait().load())
        leaveProcessingJob (0, false);

    // While a job runs, only its progress is served: nothing below runs.
    if (updateProcessingOperation())
        return;

    // Audition focus once a cell holds a sample.
    if (pendingAuditionFocus && isMatrixKeyboardAuditionAvailable())
    {
        pendingAuditionFocus = false;
        focusMatrixKeyboardAudition();
    }

    // A parked project action runs once the editor is idle, and ends the tick.
    if (pendingProjectAction && zorvi::ui::decideProjectGate (currentProjectActivity()) == zorvi::ui::ProjectGateDecision::runNow)
    {
        if (pauseRequested)
            completePendingRecordingPause();
        auto action = std::move (pendingProjectAction);
        pendingProjectAction = nullptr;
        quitQuestionParkedMs = -1.0;
        action();
        return;
    }

    // A finished punch pass leaves retake mode once the processor is idle.
    if (const int passes = processorRef.punchPassesCompleted.load(); passes != lastSampleCount)
    {
        if (processorRef.targetedCaptureMode.load() == 1)
        {
            lastSampleCount = passes;
        }
        else if (! processorRef.listening.load() && ! processorRef.capturing.load())
        {
            lastSampleCount = passes;
            rangeIndicatorAlpha = 0.0f;
            exitRecordingRetakeMode();
        }
    }

    // A requested pause completes once the processor has stopped.
    if (pauseRequested)
        completePendingRecordingPause();

    // The end of a recording run inside a live review. The three flags are read on their own: the
    // 4 ms tick stays cheap, and leaves the input's peak hold to the meter's read.
    if (processorRef.review.load())
    {
        const bool listening = processorRef.listening.load();
        const bool capturing = processorRef.capturing.load();
        if (wasRecording && ! listening && ! capturing)
            endRecordingRunInReview (processorRef.matrixComplete.load());
        wasRecording = listening || capturing;
    }
    else
    {
        wasRecording = false;
    }

    // Matrix playback, on its own schedule rather than the UI tick's.
    if (playbackRunning && now >= nextPlaybackStepMs)
    {
        advanceMatrixPlayback();
        nextPlaybackStepMs = zorvi::ui::advancePlaybackSchedule (nextPlaybackStepMs, getPlaybackStepMs(), now);
    }

    // The record-range indicator around LISTEN, repainted while it moves.
    {
        const bool target = isSpecialMatrixClamp() && ! processorRef.listening.load() && processorRef.hasRecordedSamples();
        const float before = rangeIndicatorAlpha;
        rangeIndicatorAlpha = zorvi::ui::approach (rangeIndicatorAlpha, target ? 1.0f : 0.0f, 0.1f, 0.075f, 0.002f);
        if (rangeIndicatorAlpha != before)
            refreshView (View::listenFace);
    }

    // The noise-floor hint bubble (its own component, which repaints itself while it fades).
    if (noiseFloorHintVisible && now >= noiseFloorHintUntilMs)
        noiseFloorHintVisible = false;
    noiseFloorHintAlpha = zorvi::ui::approach (noiseFloorHintAlpha, noiseFloorHintVisible ? 1.0f : 0.0f, 0.12f, 0.075f, 0.002f);
    noiseFloorHintBubble.show (learnButtonArea, getUiScaleFactor(), noiseFloorHintAlpha); // repaints itself when it changed

    // The tuner needle between hits.
    if (isRetakeTunerVisible())
    {
        if (tunerNeedle.active && tunerNeedle.advance (now))
            refreshView (View::tunerLevel);
    }
    else
    {
        tunerNeedle.active = false;
    }

    // Every fourth tick is also a UI tick.
    if (countTo (tickCounter, uiTickEvery))
        runUiTick();
}

void Editor::runVirtualSamplingOverlayStep (bool& endTick)
{
    const auto state = processorRef.getVirtualInstrumentState();
    bool autoPreRun = false, customVelocityMap = false;
    {
        const std::lock_guard<std::mutex> lock (processorRef.samplingPlanMutex);
        autoPreRun = processorRef.samplingSettings.autoPreRun;
        customVelocityMap = processorRef.samplingSettings.customVelocityMap;
    }
    const float target = zorvi::ui::virtualSamplingProgressTarget (state.calibrating, state.sampling, state.complete, state.triggersDone,
                                                                   state.triggersTotal, autoPreRun);
    processingDisplayedProgress = zorvi::ui::approach (processingDisplayedProgress, target, 0.22f, 0.002f);
    processingOverlay.repaint();

    // A run shown while a batch is paused (or after it) is not the batch's.
    const bool batchRun = batchSession.active && ! batchSession.paused;
    if (zorvi::ui::batch::shouldRetryKey (batchRun, state.sampling, state.silentSlotMask, state.renderError, customVelocityMap,
                                          batchSession.retry))
    {
        ++batchSession.retry;
        hideInstrumentRunOverlay();
        const auto& keys = batchSession.request.includedKeys;
        const int index = batchSession.index;
        const int key = index >= 0 && index < (int) keys.size() ? keys[(size_t) index] : 0;
        startCurrentBatchInstrument();
        // Said after the restart, whose own status would replace it at once; a start that failed
        // keeps its error.
        if (batchSession.active)
            statusText = zorvi::ui::batch::retryStatus (key);
        endTick = true;
        return;
    }

    if (! state.sampling && state.silentSlotMask == 0 && state.renderError.isEmpty())
    {
        hideInstrumentRunOverlay();
        if (batchRun && state.complete)
        {
            showBatchReview();
        }
        else if (batchRun)
        {
            // A key whose run stopped short without an error would leave the batch running with
            // nothing on screen to pause, resume or cancel it: it pauses, and RESUME samples the
            // key again.
            statusText = "VIRTUAL SAMPLING STOPPED";
            pauseBatchProcessing();
        }
        else
        {
            statusText = state.complete ? "VIRTUAL SAMPLING COMPLETE" : "VIRTUAL SAMPLING STOPPED";
        }
    }
}

void Editor::runUiTick()
{
    const double now = clock.nowMs();

    // Now and then: the scale still fits the display.
    if (countTo (scaleFitCounter, scaleFitEvery))
        applyUiScaleFit();

#if JUCE_LINUX
    // Now and then, on Linux: the window's paint buffer is kept. The framework gives it back after
    // three seconds in which it painted nothing, and the first paint after such a rest (a press on
    // an idle window) then writes into a new buffer of the window's size, whose first touch of
    // every page costs as much as the paint itself at 200 %. Carrying out the pending repaints
    // marks the buffer as used; with none pending (an idle window) nothing is painted.
    if (countTo (paintBufferKeepCounter, paintBufferKeepEvery))
        if (auto* peer = getPeer())
            peer->performAnyPendingRepaintsNow();
#endif

    // Hover help follows the pointer (nowhere: outside the window).
    if (helpMode)
        updateHelpTooltip (pointerOverWindow().value_or (juce::Point<float> (-1.0f, -1.0f)));

    // Standalone: a device that went away is told, and what ran on it shows stopped.
    followAudioDevice();

    // A file of the program's own that could not be read and was kept aside is told.
    tellUnreadableFilesKept();

    // The controls' enabled and visible states, and the About panel's fade.
    updateControlState();
    updateAboutFade();

    // Of the cards open, the front one shows (one closed or brought to the front anywhere since).
    showOnlyFrontCard();

    // Punch hits for the tuner's marker.
    drainPunchHits();

    // LEARN animation and the noise-floor read-out.
    updateLearningAnimation();
    updateNoiseFloorReadout();

    // Now and then, standalone: the audio device follows the slots.
    if (isStandalone() && countTo (deviceSyncCounter, deviceSyncEvery))
        syncStandaloneAudioDeviceState (true);

    // Now and then: whether the controls still match the chosen preset.
    if (presetButton.isVisible() && countTo (presetCheckCounter, presetCheckEvery))
        checkPresetAndProjectChanges();

    // A selected slot that became unavailable gives way to the first available one of the bank.
    // The library's part as kept for its generation: a tick where nothing changed locks nothing.
    const int slotsWithAudio = librarySlots().withAudio;
    if (! processorRef.getCaptureSlotInfo (selectedSlot, slotsWithAudio).available)
    {
        for (int slot = slotBank * 5; slot < slotBank * 5 + 5; ++slot)
        {
            if (processorRef.getCaptureSlotInfo (slot, slotsWithAudio).available)
            {
                selectCaptureSlot (slot, false);
                break;
            }
        }
    }

    // Cell flashes fade (a flash of 1 lasts 36 UI ticks).
    for (auto& flash : cellFlash)
        flash = juce::jmax (0.0f, flash - 0.028f);

    // Record-range handle highlights.
    const bool columnTarget = columnClampHover || matrixClampDragMode == 1 || matrixClampDragMode == 2;
    const bool rowTarget = rowClampHover || matrixClampDragMode == 3 || matrixClampDragMode == 4;
    columnClampHighlight = zorvi::ui::approach (columnClampHighlight, columnTarget ? 1.0f : 0.0f, 0.22f, 0.01f);
    rowClampHighlight = zorvi::ui::approach (rowClampHighlight, rowTarget ? 1.0f : 0.0f, 0.22f, 0.01f);

    // Slot emphasis and meters.
    updateSlotMeters();

    // The slot cross-fade.
    if (slotCrossfade < 1.0f)
    {
        slotCrossfade = (float) juce::jlimit (0.0, 1.0, (now - slotCrossfadeStartMs) / zorvi::ui::slotCrossfadeMs);
        if (slotCrossfade >= 1.0f)
            previousSelectedSlot = selectedSlot;
    }

    // The matrix's Dynamics preview fades.
    updateDynamicsPreview();

    // Takes filed or edited since the last tick: their rings are made before the paint that shows them.
    if (processorRef.sampleEditGeneration.load() != preparedRingsGeneration)
        prepareMatrixRings();

    // Cell images the last paints drew without (a new window's, scale's or matrix size's), made
    // between paints a few at a time, so that the next whole paint blends them.
    matrixCellCache.keepAhead (zorvi::ui::cellImagesPerTick,
                               [this] (juce::Graphics& g, const zorvi::ui::MatrixCellLook& look, const zorvi::ui::CellCanvas* canvas) {
                                   drawMatrixCell (g, look, canvas);
                               });

    // The views whose shown state this tick (or anything since the last one) changed.
    repaintChangedViews();
    ++uiTicksRun;
}

void Editor::drainPunchHits()
{
    const bool tunerVisible = isRetakeTunerVisible();
    // The lead slot's gain places a hit on the tuner; without the tuner the hits are only counted.
    const auto gain = tunerVisible ? processorRef.getCaptureSlotInfo (processorRef.getPunchStats().leadSlot).outputGainDb : 0.0f;
    const double now = clock.nowMs();

    // The handler takes the editor and one reference, so that it fits in the std::function without
    // an allocation on every UI tick.
    const struct
    {
        bool tunerVisible;
        float gain;
        double now;
    } drain { tunerVisible, gain, now };
    processorRef.drainPunchHitEvents ([this, &drain] (const Processor::PunchHitEvent& event) {
        const auto [tunerVisible, gain, now] = drain;
        if (! tunerVisible)
        {
            punchHitSequence = event.hitNumber;
            return;
        }
        if (event.hitNumber < punchHitSequence)
            return;
        const float level = event.hitLevelDb + gain;
        if (event.hitNumber != punchHitSequence)
        {
            punchHitSequence = event.hitNumber;
            punchHitDb = level;
            punchHitHoldUntilMs = now + 400.0;
            punchHitAlpha = 1.0f;
        }
        else if (level > punchHitDb)
        {
            punchHitDb = level;
            if (now > punchHitHoldUntilMs)
            {
                punchHitHoldUntilMs = now + 400.0;
                punchHitAlpha = 1.0f;
            }
        }
    });

    if (! tunerVisible)
        punchHitAlpha = 0.0f;
    else if (punchHitAlpha > 0.0f && now > punchHitHoldUntilMs)
        punchHitAlpha = (float) juce::jlimit (0.0, 1.0, 1.0 - (now - punchHitHoldUntilMs) / 500.0);
}

void Editor::updateLearningAnimation()
{
    const int slot = juce::jlimit (0, 9, selectedSlot);
    const bool live = processorRef.sourceMode.load() == Processor::InputSourceMode::LiveInputs;
    const bool manual = processorRef.manualNoiseFloorEnabled.load();
    const int remaining = processorRef.noiseFloorLearnRemaining.load();
    const bool learning = processorRef.noiseFloorLearnRequest.load() == slot
                          || (remaining > 0 && (processorRef.noiseFloorLearnSlot.load() == slot
                                                || (processorRef.noiseFloorLearnMask.load() & (1 << slot)) != 0));

    if (learning && live && ! manual)
    {
        learningRevealLevel += (1.0f - learningRevealLevel) * 0.42f;
        learningMessageLevel += ((learningRevealLevel > 0.72f ? 1.0f : 0.0f) - learningMessageLevel) * 0.18f;
    }
    else
    {
        learningMessageLevel += (0.0f - learningMessageLevel) * 0.24f;
        const float target = learningMessageLevel > 0.04f ? 1.0f : 0.0f;
        learningRevealLevel += (target - learningRevealLevel) * (target > learningRevealLevel ? 0.42f : 0.16f);
    }
    if (learningRevealLevel < 0.01f)
        learningRevealLevel = 0.0f;
    if (learningMessageLevel < 0.01f)
        learningMessageLevel = 0.0f;
}

void Editor::updateNoiseFloorReadout()
{
    const int slot = juce::jlimit (0, 9, selectedSlot);
    const auto mode = processorRef.sourceMode.load();
    const bool manual = processorRef.manualNoiseFloorEnabled.load();
    const auto rounded = [] (double value) { return (int) std::nearbyint (value); };

    int value = -9999;
    if (mode == Processor::InputSourceMode::LiveInputs)
    {
        if (manual)
            value = rounded (processorRef.manualNoiseFloorDb.load());
        else if (processorRef.noiseFloorLearned[(size_t) slot].load())
            value = rounded (processorRef.noiseFloorDb[(size_t) slot].load());
    }
    else if (mode == Processor::InputSourceMode::AudioStems)
    {
        if ((processorRef.noiseMask & (1 << slot)) != 0)
            value = rounded (manual ? processorRef.manualNoiseFloorDb.load() : processorRef.offlineNoise[(size_t) slot]);
    }
    else
    {
        const float level = processorRef.instrumentNoiseGain[(size_t) slot].load();
        if (level > 0.0f)
            value = rounded (juce::jlimit (-96.0, 0.0, 20.0 * std::log10 (juce::jmax ((double) level, 1.0e-6))));
    }

    const int remaining = processorRef.noiseFloorLearnRemaining.load();
    const bool learning = processorRef.noiseFloorLearnRequest.load() == slot
                          || (remaining > 0 && (processorRef.noiseFloorLearnSlot.load() == slot
                                                || (processorRef.noiseFloorLearnMask.load() & (1 << slot)) != 0));

    if (slot != floorReadoutSlot)
    {
        floorReadoutSlot = slot;
        floorReadoutValue = value;
        noiseFloorFlashLevel = 0.0f;
    }
    else if (manual && mode == Processor::InputSourceMode::LiveInputs)
    {
        floorReadoutValue = value;
    }
    else if (! learning && value != floorReadoutValue)
    {
        floorReadoutValue = value;
        noiseFloorFlashLevel = 1.0f;
    }
    else
    {
        noiseFloorFlashLevel *= 0.84f;
        if (noiseFloorFlashLevel < 0.02f)
            noiseFloorFlashLevel = 0.0f;
    }

    learnFlashLevel *= 0.78f;
    if (learnFlashLevel < 0.02f)
        learnFlashLevel = 0.0f;
}

void Editor::updateSlotMeters()
{
    const bool tunerVisible = isRetakeTunerVisible();
    // The lead slot's meter feeds the tuner while it shows.
    const int tunerSlot = tunerVisible ? processorRef.getPunchStats().leadSlot : -1;
    for (int slot = 0; slot < numSlots; ++slot)
    {
        const auto index = (size_t) slot;
        slotSelectionFade[index] = zorvi::ui::approach (slotSelectionFade[index], slot == selectedSlot ? 1.0f : 0.0f, 0.16f, 0.01f);

        const float peak = processorRef.takeSlotPeak (slot);
        const float level = peak > 1.0e-9f ? juce::jmax (-100.0f, 20.0f * std::log10 (peak)) : -100.0f;
        const float shown = juce::jmax (level, -60.0f);
        if (shown >= slotMeterDb[index])
            slotMeterDb[index] = shown;
        else
            slotMeterDb[index] += (shown - slotMeterDb[index]) * 0.16f;

        if (shown >= slotPeakHoldDb[index] || slotPeakHoldTicks[index] <= 0)
        {
            slotPeakHoldDb[index] = shown;
            slotPeakHoldTicks[index] = 600;
        }
        else
        {
            --slotPeakHoldTicks[index];
        }

        if (slot == tunerSlot)
        {
            const float gain = processorRef.captureSlots[index].outputGainDb.load();
            tunerInputDb = level + gain;
            tunerMeterDb = slotMeterDb[index] + gain;
            tunerNeedle.feed (tunerMeterDb, clock.nowMs());
        }
    }
}
