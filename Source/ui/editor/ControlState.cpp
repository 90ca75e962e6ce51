// The control state of the main window: enabled, toggle, dimming and texts of the fixed controls,
// the live-review buttons and the retake tuner's visibility, all derived from the processor.

#include "ui/editor/PluginEditor.h"
#include "ui/toolkit/HeaderStyling.h"

#include <optional>

using Editor = ZorviQuendalAudioProcessorEditor;
namespace property = zorvi::ui::headerProperty;

namespace
{
// Writes a button's text only when it changes (and so repaints it only then); true when it changed.
bool setTextIfChanged (juce::Button& button, const juce::String& text)
{
    if (button.getButtonText() == text)
        return false;
    button.setButtonText (text);
    return true;
}

// setEnabled acts (and repaints) only when the component's own flag changes.
void setEnabledIfChanged (juce::Component& component, bool enabled)
{
    component.setEnabled (enabled);
}

// A colour of a component, set only when it differs from the one this editor set last (`kept`):
// asking the component (findColour) or setting it builds the colour's property name through
// JUCE's string pool on every call, which the UI tick would pay 60 times a second.
void setColourIfChanged (juce::Component& component, int colourId, juce::Colour colour, std::optional<juce::Colour>& kept)
{
    if (kept == colour)
        return;
    component.setColour (colourId, colour);
    kept = colour;
}

// The texts the control state writes on every UI tick, built once.
struct ControlTexts
{
    const juce::String reset { "RESET" };
    const juce::String pause { juce::CharPointer_UTF8 ("\xe2\x85\xa1 PAUSE") };
    const juce::String accept { "ACCEPT & DISTRIBUTE" };
    const juce::String resume { juce::CharPointer_UTF8 ("\xe2\x96\xb6 CONTINUE") };
    const juce::String stop { juce::CharPointer_UTF8 ("\xe2\x96\xa0 STOP") };
    const juce::String fromHere { "FROM HERE" };
    const juce::String oneCell { "ONE CELL" };
    const juce::String acceptTip { "Accept and distribute permanently. Review history will be cleared." };
    const juce::String pauseTip { "Pause after the current tail, or resume the unfinished recording operation." };
};

const ControlTexts& controlTexts()
{
    static const ControlTexts texts;
    return texts;
}
} // namespace

void Editor::updateControlState()
{
    using Mode = Processor::InputSourceMode;

    // The capture, source and instrument state the controls below derive from; the capture
    // and next cells are kept for the matrix. This is the input meter's read, the one that takes
    // the input's peak hold.
    const auto stats = processorRef.getCaptureStats();
    const auto mode = processorRef.sourceMode.load();
    const bool instrumentSampling = processorRef.isVirtualInstrumentSampling();
    capturing = stats.capturing;
    statsReady = stats.readyToTrigger;
    nextTargetColumn = stats.nextColumn;
    nextTargetRow = stats.nextRow;
    capturingColumn = stats.captureColumn;
    capturingRow = stats.captureRow;

    // An open slot-name editor shows the slot's current name unless it is being typed into.
    updateSelectedSlotNameEditorText();

    // Whether any slot is active.
    const bool anyActive = processorRef.isAnyCaptureSlotAvailable (true);

    const bool live = mode == Mode::LiveInputs;
    const bool listening = stats.listening;
    const bool hasSamples = stats.sampleCount > 0 || stats.filledCellCount > 0;
    const bool review = processorRef.review.load();
    const auto range = zorvi::ui::normaliseRecordRange (processorRef.clampVelocityStart.load(), processorRef.clampVelocityEnd.load(),
                                                        processorRef.clampRoundRobinStart.load(), processorRef.clampRoundRobinEnd.load(),
                                                        stats.columns, stats.rows);
    const bool rangeAll = ! (stats.matrixComplete && hasSamples) || range.coversWholeMatrix (stats.columns, stats.rows);
    const bool completeAndIdle = ! listening && ! recordingPaused && ! pauseRequested && hasSamples && ! recordStartSet && rangeAll
                                 && stats.matrixComplete;
    const bool idle = ! listening && ! stats.capturing && ! recordingPaused && ! pauseRequested && ! processingActive;
    const bool instrumentBusy = instrumentSampling || processorRef.keyDetectionActive.load();
    const bool sourceLocked = ! idle || instrumentBusy;
    const bool steppersAllowed = idle && ! instrumentBusy;

    // The input meter the retake tuner takes over.
    const float peak = juce::jlimit (-60.0f, 12.0f, stats.peakHoldDb);
    if (peak >= inputMeterDb)
    {
        inputMeterDb = peak;
        inputMeterHold = 2;
    }
    else if (inputMeterHold > 0)
    {
        --inputMeterHold;
    }
    else
    {
        inputMeterDb = zorvi::ui::approach (inputMeterDb, peak, 0.32f, 0.12f);
    }
    if (! isRetakeTunerVisible())
        tunerInputDb = inputMeterDb;

    // LISTEN: never toggled, no text; dimmed while the floors are missing.
    listenButton.setToggleState (false, juce::dontSendNotification);
    setTextIfChanged (listenButton, {});
    // The dimming is kept by the editor too (the LISTEN face's value reads it there): this is the
    // property's one writer, and it writes only a change.
    const bool listenDimmed = live && ! completeAndIdle && anyActive && ! stats.noiseFloorsLearned && ! listening;
    if (listenDimmed != listenForceDimmed)
    {
        listenForceDimmed = listenDimmed;
        listenButton.getProperties().set (property::forceDimmed, listenDimmed);
    }
    setEnabledIfChanged (listenButton, live ? (completeAndIdle || listening || anyActive) : true);

    // The playback-order button and RESET.
    setEnabledIfChanged (randButton, hasSamples && ! listening && (! recordingPaused || review) && ! pauseRequested && ! recordStartSet);
    setEnabledIfChanged (clearButton, ! stats.capturing && ! listening);
    setTextIfChanged (clearButton, controlTexts().reset);

    // The live-review buttons, and the recording controls they stand in for.
    updateLiveReviewControls();

    // The plug-in header's icon buttons.
    setEnabledIfChanged (headerImportButton, idle && ! instrumentBusy && (! isStandalone() || mode == Mode::AudioStems));
    setEnabledIfChanged (headerExportButton, stats.filledCellCount > 0 && ! review);

    // The carousel shows the processor's source.
    const int modeIndex = (int) mode;
    if (sourceSelector.sourceIndex != modeIndex)
    {
        sourceSelector.sourceIndex = modeIndex;
        sourceSelector.exportSelected = false;
        sourceSelector.repaint();
    }
    setEnabledIfChanged (sourceSelector, ! sourceLocked && ! review);

    // The carousel's three texts around its centre position. This is the three buttons' only text
    // writer: they are looked at only when the position moved from the one last written for.
    const int centre = sourceSelector.getCarouselPosition();
    bool centreChanged = false;
    if (centre != carouselTextsPosition)
    {
        const auto texts = zorvi::ui::carouselTexts (centre);
        setTextIfChanged (sourceLeftButton, texts[0]);
        centreChanged = setTextIfChanged (sourceCentreButton, texts[1]);
        setTextIfChanged (sourceRightButton, texts[2]);
        carouselTextsPosition = centre;
    }
    setEnabledIfChanged (sourceLeftButton, sourceSelector.isEnabled());
    setEnabledIfChanged (sourceRightButton, sourceSelector.isEnabled());
    setEnabledIfChanged (sourceCentreButton, ! sourceLocked && ! review && (centre != 3 || stats.matrixComplete));
    centreActionEnabled = sourceCentreButton.isEnabled();
    if (sourceSelector.centreActionAvailable != centreActionEnabled)
    {
        sourceSelector.centreActionAvailable = centreActionEnabled;
        sourceSelector.repaint();
    }
    if (centreChanged)
        resized();

    // Steppers.
    for (juce::Component* control : { static_cast<juce::Component*> (&velocityStepper), static_cast<juce::Component*> (&velocityStepperLabel),
                                      static_cast<juce::Component*> (&roundRobinStepper), static_cast<juce::Component*> (&roundRobinStepperLabel) })
        setEnabledIfChanged (*control, live && steppersAllowed);
    setEnabledIfChanged (retriggerStepper, live);
    setEnabledIfChanged (retriggerStepperLabel, live);
}

//==================================================================================================
void Editor::updateLiveReviewControls()
{
    const bool reviewMode = processorRef.review.load() && ! processorRef.stopped.load()
                            && processorRef.sourceMode.load() == Processor::InputSourceMode::LiveInputs;
    const bool listening = processorRef.listening.load();
    const bool capturingNow = processorRef.capturing.load();
    const bool busy = listening || capturingNow;
    // A review stopped with its matrix full still asks for ACCEPT: the button stays, on its own.
    const bool acceptOffered = liveReviewAcceptOffered();
    const bool readyToAccept = reviewMode && acceptOffered;
    const bool acceptAfterStop = ! reviewMode && acceptOffered;

    // The INFO panel makes room for ACCEPT; the layout follows when that changes here rather than
    // through an action (the processor ends a recording, or finishes a stop, by itself).
    if (acceptOffered != layoutLeavesRoomForAccept && ! relayingOutForAccept)
    {
        const juce::ScopedValueSetter<bool> once (relayingOutForAccept, true);
        resized(); // places the INFO panel and the matrix, then the buttons through this function
        repaint();
        return;
    }

    // The recording controls give way to the review buttons.
    for (auto* control : { &listenButton, &randButton, &clearButton })
        control->setVisible (! reviewMode);

    // Placement and visibility. The bounds are set on every tick (a button keeps them when they are
    // the same), but worked out only when what they follow moved.
    const LiveReviewPlacement placement { retriggerStepperArea, velocityStepperArea, roundRobinStepperArea, readyToAccept, acceptAfterStop,
                                          getUiScaleFactor() };
    if (! liveReviewPlacement.has_value() || ! (*liveReviewPlacement == placement))
    {
        auto areas = zorvi::ui::liveReviewButtonAreas (retriggerStepperArea, velocityStepperArea, roundRobinStepperArea, readyToAccept);
        if (acceptAfterStop)
            areas[0] = zorvi::ui::stoppedReviewAcceptArea (roundRobinStepperArea);
        for (size_t i = 0; i < areas.size(); ++i)
            liveReviewBounds[i] = toWindowBounds (areas[i].toFloat());
        liveReviewPlacement = placement;
    }
    for (int i = 0; i < 6; ++i)
    {
        auto& button = liveReviewButtons[(size_t) i];
        button.setBounds (liveReviewBounds[(size_t) i]);
        button.setVisible (reviewMode || (i == 0 && acceptAfterStop));
    }

    // Which review buttons can be pressed.
    std::array<bool, 6> enabled {};
    enabled[0] = acceptAfterStop && ! processingActive;
    if (reviewMode && ! processingActive)
    {
        enabled[0] = ! pauseRequested && (listening || ! capturingNow);
        enabled[5] = ! pauseRequested;
        if (! busy)
        {
            const bool selectedHasSample = processorRef.getCellInfo (selectedColumn, selectedRow).hasSample;
            enabled[1] = selectedHasSample;
            enabled[3] = selectedHasSample;
            enabled[2] = true;
            enabled[4] = liveReviewUndoAvailable();
        }
    }
    for (int i = 0; i < 6; ++i)
        setEnabledIfChanged (liveReviewButtons[(size_t) i], enabled[(size_t) i]);

    // Continue, pause or accept. Colours, tooltips and fixed texts are written only when they
    // change: the buttons keep them between ticks.
    const auto& texts = controlTexts();
    auto& primary = liveReviewButtons[0];
    // The texts and the tooltip are written only here (and the texts once by the constructor, before
    // any tick): the one last written is kept, and a button is looked at only when it changes.
    const auto& primaryText = busy ? texts.pause : (readyToAccept || acceptAfterStop ? texts.accept : texts.resume);
    if (liveReviewTextsSet.primary != &primaryText)
    {
        setTextIfChanged (primary, primaryText);
        liveReviewTextsSet.primary = &primaryText;
    }
    const juce::Colour primaryColour (busy ? 0xffffb34fu : 0xffe8bb70u);
    setColourIfChanged (primary, juce::TextButton::buttonColourId, primaryColour, liveReviewColoursSet[0]);
    setColourIfChanged (primary, juce::TextButton::textColourOffId, primaryColour, liveReviewColoursSet[1]);
    const auto& primaryTip = acceptOffered ? texts.acceptTip : texts.pauseTip;
    if (liveReviewTextsSet.primaryTip != &primaryTip)
    {
        if (primary.getTooltip() != primaryTip)
            primary.setTooltip (primaryTip);
        liveReviewTextsSet.primaryTip = &primaryTip;
    }
    const auto& retakeText = retakeFromHere ? texts.fromHere : texts.oneCell;
    if (liveReviewTextsSet.retake != &retakeText)
    {
        setTextIfChanged (liveReviewButtons[2], retakeText);
        liveReviewTextsSet.retake = &retakeText;
    }

    if (liveReviewFixedLookSet)
        return;
    liveReviewFixedLookSet = true;
    primary.getProperties().set (property::borderUsesButtonColour, true);

    // Stop.
    auto& stop = liveReviewButtons[5];
    setTextIfChanged (stop, texts.stop);
    stop.getProperties().set (property::borderUsesButtonColour, true);
    stop.setColour (juce::TextButton::buttonColourId, juce::Colour (0xffffb34fu));
    stop.setColour (juce::TextButton::textColourOffId, juce::Colour (0xffffb34fu));
    stop.setTooltip ("Finish the current hit and return to the original controls. Recordings and undo history are kept.");

    // The other buttons' tooltips.
    liveReviewButtons[1].setTooltip ("Replace the selected take, or record from it to the end when FROM HERE is selected.");
    liveReviewButtons[2].setTooltip ("Click to switch RETAKE between one cell and all cells from the selection to the end, down columns.");
    liveReviewButtons[3].setTooltip ("Delete only the selected recording. Cancels an unfinished retake range.");
    liveReviewButtons[4].setTooltip ("Undo the last captured hit, replacement or deletion. Cancels an unfinished retake range.");
}

bool Editor::liveReviewUndoAvailable()
{
    // The undo stack and the library change together, each time with the edit generation: while
    // it stands still the answer stands too, and the library is not locked and searched again.
    const int generation = processorRef.sampleEditGeneration.load();
    const bool review = processorRef.review.load();
    if (generation == liveReviewUndoGeneration && review == liveReviewUndoReview)
        return liveReviewUndoAnswer;

    bool available = false;
    {
        const std::lock_guard<std::mutex> lock (processorRef.samplesMutex);
        const auto& undo = processorRef.liveReviewUndo;
        if (review && ! undo.empty())
        {
            const auto& top = undo.back();
            bool present = false;
            for (const auto& sample : processorRef.samples)
                present = present || sample.sourceOrder == top.sourceOrder;
            available = top.sample == nullptr
                        || (int) processorRef.samples.size() < processorRef.columns.load() * processorRef.rows.load() || present;
        }
    }
    liveReviewUndoGeneration = generation;
    liveReviewUndoReview = review;
    liveReviewUndoAnswer = available;
    return available;
}

bool Editor::isRetakeTunerVisible() const
{
    if (processorRef.review.load() || processorRef.sourceMode.load() != Processor::InputSourceMode::LiveInputs
        || ! processorRef.matrixComplete.load())
        return false;
    return isSpecialMatrixClamp() || recordStartSet || recordingPaused || pauseRequested || processorRef.targetedCaptureMode.load() == 1;
}

void Editor::clearSelectedMatrixCell()
{
    // The processor's punch state.
    resetProcessorPunchState();

    // The editor's selection and recording flags.
    selectedColumn = selectedRow = -1;
    recordStartColumn = recordStartRow = -1;
    recordStartSet = recordingPaused = pauseRequested = pausedDuringPunch = false;
    leaveRetakeAfterPause = false;
    pendingAuditionFocus = true;

    // Every INFO draft back to its defaults; the next refresh fetches a new waveform.
    infoEditState = {};
    infoCellDrafts.fill ({});
    forgetInfoWaveformSnapshot();
}

void Editor::updateSelectedSlotNameEditorText()
{
    if (slotNameEditSlot < 0 || slotNameEditSlot >= numSlots)
        return;
    const auto name = processorRef.getCaptureSlotInfo (slotNameEditSlot).name;
    if (auto* editor = slotNameEditor.get(); editor != nullptr && editor->getText() != name && ! editor->hasKeyboardFocus (true))
        editor->setText (name, false);
}
