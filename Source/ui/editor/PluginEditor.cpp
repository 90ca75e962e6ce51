#include "ui/editor/PluginEditor.h"
#include "ui/toolkit/EmbeddedTypefaces.h"
#include "ui/toolkit/HeaderStyling.h"
#include "ui/toolkit/UiPreferences.h"
#include "ui/toolkit/UiScale.h"

namespace property = zorvi::ui::headerProperty;

ZorviQuendalAudioProcessorEditor::ZorviQuendalAudioProcessorEditor (ZorviQuendalAudioProcessor& p)
    : ZorviQuendalAudioProcessorEditor (p, zorvi::ui::makeProcessorLink (p))
{
}

ZorviQuendalAudioProcessorEditor::ZorviQuendalAudioProcessorEditor (ZorviQuendalAudioProcessor& p,
                                                                    std::unique_ptr<zorvi::ui::ProcessorLink> link)
    : AudioProcessorEditor (p),
      audioProcessor (p),
      processorLink (link != nullptr ? std::move (link) : zorvi::ui::makeProcessorLink (p))
{
    zorvi::ui::installEmbeddedInterTypefaces();
    setWantsKeyboardFocus (true);

    headerLookAndFeel.setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff050604u));
    headerLookAndFeel.setColour (juce::PopupMenu::textColourId, zorvi::ui::optionsGold);
    headerLookAndFeel.setColour (juce::PopupMenu::highlightedBackgroundColourId, zorvi::ui::optionsGold.withAlpha ((juce::uint8) 0x33));
    headerLookAndFeel.setColour (juce::PopupMenu::highlightedTextColourId, juce::Colour (0xfff6f1e2u));

    processingWorkerLauncher = [] (std::function<void()> work) { return std::async (std::launch::async, std::move (work)); };

    // SEAM (header controls): the LISTEN toggle and the UI-scale button are the two header controls
    // the toolkit touches; the rest of the header and its layout belong to the main window.
    configureButton (listenButton);
    listenButton.setClickingTogglesState (true);
    addAndMakeVisible (listenButton);

    configureButton (uiScaleButton);
    uiScaleButton.setComponentID ("uiScaleButton");
    auto& scaleProperties = uiScaleButton.getProperties();
    scaleProperties.set (property::transparentFill, true);
    scaleProperties.set (property::borderUsesButtonColour, true);
    scaleProperties.set (property::buttonCornerSize, 2.0);
    scaleProperties.set (property::hoverFillAlpha, 0.0);
    scaleProperties.set (property::pressedFillAlpha, 0.0);
    scaleProperties.set (property::borderAlpha, 0.72);
    for (auto id : { juce::TextButton::buttonColourId, juce::TextButton::buttonOnColourId,
                     juce::TextButton::textColourOffId, juce::TextButton::textColourOnId })
        uiScaleButton.setColour (id, zorvi::ui::optionsGold);
    uiScaleButton.onClick = [this] { showUiScaleMenu(); };
    addAndMakeVisible (uiScaleButton);

    processingOverlay.setOpaque (false);
    processingOverlay.setInterceptsMouseClicks (true, true);
    addChildComponent (processingOverlay);

    // Start at the stored scale, or what the processor remembers, reduced to what fits; then store
    // the preset actually used.
    const auto preset = zorvi::ui::chooseStartupUiScalePreset (zorvi::ui::loadStoredUiScalePresetIndex(),
                                                               processorLink->getUiScalePreset(),
                                                               [this] (int candidate) { return canUseUiScalePreset ((UiScalePreset) candidate); });
    applyUiScalePreset ((UiScalePreset) preset, false);
    processorLink->setUiScalePreset ((int) uiScalePreset);
    zorvi::ui::saveUiScalePresetIndex ((int) uiScalePreset);

    // A first scan when no instrument is known yet (the standalone application hosts instruments).
    if (p.wrapperType == juce::AudioProcessor::wrapperType_Standalone && p.getVirtualInstrumentHost().getAvailableInstruments().empty()
        && ! p.getVirtualInstrumentState().scanning)
        p.scanVirtualInstrumentsAsync ({});

    startTimer (4);
}

ZorviQuendalAudioProcessorEditor::~ZorviQuendalAudioProcessorEditor()
{
    // A running job may still report progress into this object: ask it to stop, then wait for it
    // before any member goes away. Its completion post then finds the editor gone.
    if (processingCancelFlag != nullptr)
        processingCancelFlag->exchange (true);
    stopTimer();
    if (processingFuture.valid())
        processingFuture.wait();

    textInputDialog.reset();
    choiceDialog.reset();
}

void ZorviQuendalAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff020304u));
}

void ZorviQuendalAudioProcessorEditor::resized()
{
    const float factor = zorvi::ui::uiScaleFactor ((int) uiScalePreset);
    auto logical = [factor] (float x, float y, float w, float h)
    {
        return juce::Rectangle<float> (x * factor, y * factor, w * factor, h * factor).getSmallestIntegerContainer();
    };
    // SEAM (layout): placeholder positions until the main window's layout exists.
    listenButton.setBounds (logical (20.0f, 12.0f, 60.0f, 22.0f));
    uiScaleButton.setBounds (logical (652.0f, 12.0f, 22.0f, 22.0f));

    processingOverlay.setBounds (getLocalBounds());
    if (choiceDialog != nullptr)
        choiceDialog->setBounds (getLocalBounds());
    if (textInputDialog != nullptr)
        textInputDialog->setBounds (getLocalBounds());
}

void ZorviQuendalAudioProcessorEditor::timerCallback()
{
    // The instrument's offline work (render or key detection) has ended: once its future is ready,
    // return the instrument to real time here, on the message thread.
    if (audioProcessor.offlineWorkFinished.load())
    {
        std::future<void> finished;
        {
            const std::lock_guard<std::mutex> lock (audioProcessor.virtualInstrumentWorkerMutex);
            auto& job = audioProcessor.virtualInstrumentWorkerFuture;
            if (job.valid() && job.wait_for (std::chrono::seconds (0)) == std::future_status::ready)
                finished = std::move (job);
        }
        if (finished.valid())
        {
            finished.wait();
            audioProcessor.finishVirtualInstrumentOfflineLifecycle();
        }
    }

    // SEAM (editor timer): the instrument-sampling overlay step and the regular polling come from the
    // main window; while a job is active the job runner ends the tick.
    if (updateProcessingOperation())
        return;
}

void ZorviQuendalAudioProcessorEditor::cancelVirtualInstrumentSamplingOverlay()
{
    if (! virtualSamplingOverlayActive)
        return;
    virtualSamplingOverlayActive = false;
    processingOverlay.setVisible (false);
    processingDisplayedProgress = 0.0f;
    repaint();
}

void ZorviQuendalAudioProcessorEditor::stopMatrixPlayback (bool)
{
    const bool wasRunning = playbackRunning;
    playbackRunning = false;
    nextPlaybackStepMs = -1.0;
    playbackIndex = 0;
    playbackList.clear();
    auditionColumn = -1;
    auditionRow = -1;
    processorLink->stopPreview();
    if (wasRunning)
        statusMessage = "PLAYBACK STOPPED";
    updateControlState();
    repaint();
}

void ZorviQuendalAudioProcessorEditor::updateControlState() {}

void ZorviQuendalAudioProcessorEditor::closeInfoValueEditorWithoutCommit() {}
