// Construction, control wiring and teardown of the main window.

#include "ui/editor/PluginEditor.h"
#include "app/AudioDeviceStartup.h"
#include "app/JackAudioDevice.h"
#include "app/StandaloneApp.h"
#include "project/RecentProjects.h"
#include "project/UnreadableFiles.h"
#include "ui/info/InfoPanelRules.h"
#include "ui/toolkit/EmbeddedTypefaces.h"
#include "ui/toolkit/HeaderStyling.h"
#include "ui/toolkit/UiPreferences.h"
#include "ui/toolkit/UiScale.h"

#include <thread>

using Editor = ZorviQuendalAudioProcessorEditor;
namespace property = zorvi::ui::headerProperty;

namespace
{
const juce::Colour lightText (0xfff6f1e2u);
const juce::Colour captionBlue (0xff86c1d9u);

// A drawable from the embedded resources: its identifier-style name first, then its file name;
// only data of positive size. Empty when neither exists or the data does not parse.
std::unique_ptr<juce::Drawable> loadEmbeddedDrawable (const char* identifierName, const char* fileName)
{
    for (const char* name : { identifierName, fileName })
    {
        int size = 0;
        if (const char* data = BinaryData::getNamedResource (name, size); data != nullptr && size > 0)
            if (auto drawable = juce::Drawable::createFromImageData (data, (size_t) size))
                return drawable;
    }
    return nullptr;
}

// The export icon of the carousel: an upward arrow over an open tray, drawn in 0xff33363f.
const char* const exportIconSvg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" width=\"24\" height=\"24\">"
    "<path d=\"M12 15V4M7.5 8.5L12 4l4.5 4.5M4 14v4.5A1.5 1.5 0 0 0 5.5 20h13a1.5 1.5 0 0 0 1.5-1.5V14\" fill=\"none\" "
    "stroke=\"#33363F\" stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/></svg>";

std::unique_ptr<juce::Drawable> copyOf (const std::unique_ptr<juce::Drawable>& drawable)
{
    return drawable != nullptr ? drawable->createCopy() : nullptr;
}

void setTextButtonColours (juce::TextButton& button, juce::Colour colour)
{
    for (auto id : { juce::TextButton::buttonColourId, juce::TextButton::buttonOnColourId,
                     juce::TextButton::textColourOffId, juce::TextButton::textColourOnId })
        button.setColour (id, colour);
}

void setEditorColours (juce::TextEditor& editor, juce::Colour background, juce::Colour accent, juce::uint8 outlineAlpha)
{
    editor.setColour (juce::TextEditor::backgroundColourId, background);
    editor.setColour (juce::TextEditor::textColourId, lightText);
    editor.setColour (juce::TextEditor::highlightedTextColourId, lightText);
    editor.setColour (juce::TextEditor::focusedOutlineColourId, accent);
    editor.setColour (juce::TextEditor::highlightColourId, accent.withAlpha ((juce::uint8) 0x57));
    editor.setColour (juce::TextEditor::outlineColourId, accent.withAlpha (outlineAlpha));
}

// An inline value editor: one line, all text selected on focus; Return and the loss of focus
// commit, Escape cancels.
void configureValueEditor (juce::TextEditor& editor, juce::Justification justification, int leftIndent, int topIndent,
                           std::function<void()> commit, std::function<void()> cancel)
{
    editor.setMultiLine (false);
    editor.setJustification (justification);
    editor.setIndents (leftIndent, topIndent);
    editor.setSelectAllWhenFocused (true);
    editor.setReturnKeyStartsNewLine (false);
    editor.setEscapeAndReturnKeysConsumed (true);
    editor.onReturnKey = commit;
    editor.onFocusLost = commit;
    editor.onEscapeKey = std::move (cancel);
}
} // namespace

//==================================================================================================
Editor::ZorviQuendalAudioProcessorEditor (ZorviQuendalAudioProcessor& p)
    : AudioProcessorEditor (p),
      processorRef (p)
{
    // The header's popup menus take the window's colours; the launchers start real jobs, choosers
    // and web pages until a test replaces them; the meters start silent.
    headerLookAndFeel.setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff050604u));
    headerLookAndFeel.setColour (juce::PopupMenu::textColourId, zorvi::ui::optionsGold);
    headerLookAndFeel.setColour (juce::PopupMenu::highlightedBackgroundColourId, zorvi::ui::optionsGold.withAlpha ((juce::uint8) 0x33));
    headerLookAndFeel.setColour (juce::PopupMenu::highlightedTextColourId, lightText);
    processingWorkerLauncher = [] (std::function<void()> work) {
        // A thread of its own, detached: its future is a promise's, which never waits when it goes.
        auto done = std::make_shared<std::promise<void>>();
        auto future = done->get_future();
        std::thread ([work = std::move (work), done] {
            work();
            done->set_value();
        }).detach();
        return future;
    };
    exportChooserLauncher = [this] (const juce::String& title, const juce::File& start, int flags,
                                    std::function<void (const juce::File&)> onChosen)
    { launchExportChooser (title, start, flags, std::move (onChosen)); };
    webPageLauncher = [] (const juce::URL& url) { url.launchInDefaultBrowser(); };
    startRangeListening = [this] {
        processorRef.setListening (true);
        return processorRef.listening.load();
    };
    slotMeterDb.fill (-60.0f);
    slotPeakHoldDb.fill (-60.0f);

    // The embedded typefaces, before the controls are set up (once per process; "Inter" becomes
    // the default sans-serif when both exist).
    zorvi::ui::installEmbeddedInterTypefaces();

    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (true);

    // The standalone wrapper never mutes the live input: it is what the window records.
    if (auto* holder = zorvi::standalone::getCurrentPluginHolder())
        holder->getMuteInputValue().setValue (false);

    // Standalone: the audio device follows the slots' inputs, and a first instrument scan starts
    // when no instrument is known yet.
    if (isStandalone())
    {
        applyCurrentSlotInputsToAudioDevice();
        deviceSync.syncStandaloneAudioDeviceState (false);
        deviceSync.takeUnreportedDeviceLoss(); // losses before this window are not its to tell
        startFirstVirtualInstrumentScanIfNeeded();
    }

    // Images and icons come before the controls: the header's icon buttons take their drawables
    // when they are built.
    loadImagesAndIcons();

    // The matrix's cell entries are made now, not in the window's first paint.
    matrixCellCache.clear();

    // The processor's live waveform and previews follow the selected slot.
    processorRef.waveformDisplaySlot = juce::jlimit (0, 9, selectedSlot);

    // Controls, user presets and overlays, the overlays stacked on top.
    createControls();

    // The UI scale sets the window's size, so it comes once the controls exist: the layout it
    // triggers places them.
    applyStartupUiScale();

    // The selected slot starts fully emphasised, with no fade from another slot.
    slotSelectionFade.fill (0.0f);
    slotSelectionFade[(size_t) selectedSlot] = 1.0f;
    previousSelectedSlot = selectedSlot;

    // Punch events already published are not shown again; meters start silent.
    const auto punchStats = processorRef.getPunchStats();
    seenPunchCount = punchStats.inputHitCount;
    punchHitSequence = seenPunchCount;
    lastSampleCount = processorRef.punchPassesCompleted.load();
    slotMeterDb.fill (-60.0f);
    slotPeakHoldDb.fill (-60.0f);
    slotPeakHoldTicks.fill (0);

    // A narrowed record range of a recorded live matrix restores its REC START cell.
    prepareStartupPunchTarget();

    // Captures filed before the window opened count as already seen.
    seenCaptureCount = processorRef.nextSourceOrder.load();

    refreshRecentProjectsFromFile();

    // The project's editor state, then the unsaved-changes baseline: taken after the restore, the
    // restored view does not count as unsaved work.
    restoreProjectEditorState();
    takeUnsavedChangesBaseline();

    // Hover looks follow the pointer from every mouse event of the window and its children.
    pointerTracker.onMove = [this] { followPointer(); };

    // Once everything they read exists: the project button's label, the timer, and the controls'
    // first enabled and visible states.
    refreshPresetButtonText();
    startTimer (4);
    updateControlState();
}

Editor::~ZorviQuendalAudioProcessorEditor()
{
    // Later auditions use the applied Dynamics gains again.
    processorRef.dynamicsPreviewActive.exchange (false);

    // A running job is asked to stop, and the timer stops: nothing polls this editor (nor follows
    // the pointer for it) while it is taken down.
    if (processingCancelFlag != nullptr)
        processingCancelFlag->exchange (true);
    stopTimer();
    pointerTracker.onMove = nullptr;

    // The instrument panels go first, while everything they may call back into still exists.
    closingChildren.clear();
    batchReview.reset();
    batchPauseDialog.reset();
    virtualInstrumentDialog.reset();
    virtualInstrumentSetup.reset();

    // Held steppers and open value edits end without applying.
    releaseStepperHold();
    cancelStepperValueEdit();
    cancelSlotGainValueEdit();

    // A running job may still touch the processor: it is waited for (a quit of the standalone
    // program has already left behind one stuck in the system; see leaveProcessingJob). Its
    // completion callback is not run. Jobs left behind touch only their own state.
    if (processingFuture.valid())
        processingFuture.wait();

    // The remaining full-window children.
    audioSettingsWindow.reset();
    textInputDialog.reset();
    confirmDialog.reset();
    replaceProjectDialog.reset();
    presetFallbackDialog.reset();
    choiceDialog.reset();
    noticeDialog.reset();
    clearDialog.reset();
    exportDialog.reset();
    punchDialog.reset();
    importDialog.reset();
    exportSettings.reset();
    importAnalysis.reset();

    // No control keeps a pointer to a look-and-feel that goes before it.
    for (auto* child : getChildren())
        child->setLookAndFeel (nullptr);

    // Projects remembered and presets stored that their files do not hold yet (another copy held
    // a lock): the program's own-file writes keep them, for their next tries and the quit's last.
    handOverWaitingOwnFileChanges();
}

bool Editor::isStandalone() const
{
    return processorRef.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
}

//==================================================================================================
void Editor::loadImagesAndIcons()
{
    // Background image: the first name that exists and decodes.
    for (const char* name : { "zorviuixl_png", "zorvi_ui_xl_png", "zorvi-ui-xl.png", "bgnew3ddisplay_png", "bg_new_3d_display_png",
                              "bg-new-3d-display.png", "newbg_png", "new-bg.png", "bg_png", "bg.png" })
    {
        int size = 0;
        if (const char* data = BinaryData::getNamedResource (name, size); data != nullptr && size > 0)
        {
            backgroundImage = juce::ImageFileFormat::loadFrom (data, (size_t) size);
            if (backgroundImage.isValid())
                break;
        }
    }

    // The logos and the header's icons.
    logoDrawable = loadEmbeddedDrawable ("zorviquendal_svg", "zorvi-quendal.svg");
    makerLogoDrawable = loadEmbeddedDrawable ("tovrinlogo_svg", "tovrin-logo.svg");
    flowerDrawable = loadEmbeddedDrawable ("zorviflower_svg", "zorvi-flower.svg");
    smileyDrawable = loadEmbeddedDrawable ("smiley_svg", "smiley.svg");
    importIcon = loadEmbeddedDrawable ("iconimport_svg", "icon-import.svg");
    exportIcon = loadEmbeddedDrawable ("iconexport_svg", "icon-export.svg");
    settingsIcon = loadEmbeddedDrawable ("iconsettings_svg", "icon-settings.svg");
    phaseIcon = loadEmbeddedDrawable ("iconphase_svg", "icon-phase.svg");

    // The carousel's icons: LIVE, INSTR, IMPORT, EXPORT, left and right arrow.
    auto liveIcon = loadEmbeddedDrawable ("sourcelive_svg", "source-live.svg");
    auto fileIcon = loadEmbeddedDrawable ("sourcefile_svg", "source-file.svg");
    auto virtualIcon = loadEmbeddedDrawable ("sourcevirtual_svg", "source-virtual.svg");
    auto leftIcon = loadEmbeddedDrawable ("sourcearrowleft_svg", "source-arrow-left.svg");
    auto rightIcon = loadEmbeddedDrawable ("sourcearrowright_svg", "source-arrow-right.svg");
    std::unique_ptr<juce::Drawable> carouselExport;
    if (auto svg = juce::parseXML (exportIconSvg))
        carouselExport = juce::Drawable::createFromSVG (*svg);
    if (carouselExport != nullptr)
        carouselExport->replaceColour (juce::Colour (0xff33363fu), zorvi::ui::optionsGold);
    sourceSelector.carouselIcons[0] = copyOf (liveIcon);
    sourceSelector.carouselIcons[1] = copyOf (virtualIcon);
    sourceSelector.carouselIcons[2] = copyOf (fileIcon);
    sourceSelector.carouselIcons[3] = copyOf (carouselExport);
    sourceSelector.carouselIcons[4] = copyOf (leftIcon);
    sourceSelector.carouselIcons[5] = copyOf (rightIcon);
    sourceSelector.repaint();

    // One polarity icon per slot, black turned into the slot's colour.
    if (phaseIcon != nullptr)
    {
        for (int slot = 0; slot < numSlots; ++slot)
        {
            slotPhaseIcons[(size_t) slot] = phaseIcon->createCopy();
            slotPhaseIcons[(size_t) slot]->replaceColour (juce::Colours::black, zorvi::ui::getCaptureSlotPaletteColour (slot));
        }
    }
}

void Editor::configureStepper (juce::Slider& slider, juce::Label& caption, const juce::String& captionText)
{
    caption.setText (captionText, juce::dontSendNotification);
    caption.setJustificationType (juce::Justification::centred);
    caption.setColour (juce::Label::textColourId, captionBlue);
    caption.setFont (juce::Font (11.0f, juce::Font::plain));
    caption.setLookAndFeel (&headerLookAndFeel);
    slider.setLookAndFeel (&headerLookAndFeel);
    slider.setSliderStyle (juce::Slider::IncDecButtons);
    slider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 34, 24);
    slider.setColour (juce::Slider::textBoxTextColourId, lightText);
    slider.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    slider.setColour (juce::Slider::backgroundColourId, juce::Colours::transparentBlack);
    slider.setColour (juce::Slider::thumbColourId, zorvi::ui::lightGold);
    slider.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    slider.setColour (juce::TextButton::buttonOnColourId, zorvi::ui::lightGold);
    slider.setColour (juce::TextButton::textColourOffId, lightText);
    slider.setColour (juce::TextButton::textColourOnId, lightText);
}

void Editor::createControls()
{
    const bool standalone = isStandalone();

    // Live-review buttons (hidden).
    const char* reviewTexts[] = { "CONTINUE", "RETAKE", "ONE CELL", "DELETE", "UNDO", "STOP" };
    for (int i = 0; i < (int) liveReviewButtons.size(); ++i)
    {
        auto& button = liveReviewButtons[(size_t) i];
        button.setButtonText (reviewTexts[i]);
        configureButton (button);
        button.onClick = [this, i] { handleLiveReviewButton (i); };
        addChildComponent (button);
    }
    liveReviewButtons[2].getProperties().set (property::secondaryLabel, "RETAKE MODE");

    // Header buttons.
    configureButton (listenButton);
    listenButton.getProperties().set (property::transparentFill, true);
    listenButton.getProperties().set (property::borderAlpha, 0.0);
    listenButton.setClickingTogglesState (false);
    listenButton.setButtonText ({});
    listenButton.onClick = [this] { handleListenClick(); };

    configureButton (clearButton);
    clearButton.setButtonText ("RESET");
    clearButton.onClick = [this] { showClearDialog(); };

    configureButton (randButton);
    randButton.getProperties().set (property::transparentFill, true);
    randButton.getProperties().set (property::borderAlpha, 0.0);
    randButton.setButtonText ({});
    randButton.onClick = [this] { handlePlaybackModeClick(); };

    for (auto* bank : { &slotBank1Button, &slotBank2Button })
    {
        configureButton (*bank);
        bank->setComponentID ("slotBankSelector");
        auto& props = bank->getProperties();
        props.set (property::transparentFill, true);
        props.set (property::borderAlpha, 0.0);
        props.set (property::hoverFillAlpha, 0.0);
        props.set (property::pressedFillAlpha, 0.0);
        props.set (property::activeFillAlpha, 0.0);
        bank->setClickingTogglesState (false);
        bank->setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        bank->setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
        bank->setColour (juce::TextButton::textColourOffId, juce::Colour (0x5786c1d9u));
        bank->setColour (juce::TextButton::textColourOnId, captionBlue);
    }
    slotBank1Button.setToggleState (slotBank == 0, juce::dontSendNotification);
    slotBank2Button.setToggleState (slotBank == 1, juce::dontSendNotification);
    slotBank1Button.onClick = [this] { setVisibleSlotBank (0); };
    slotBank2Button.onClick = [this] { setVisibleSlotBank (1); };

    configureIconButton (headerImportButton, importIcon.get());
    configureIconButton (headerExportButton, exportIcon.get());
    headerImportButton.onClick = [this] { beginImportAudioStems ({}, false); };
    headerExportButton.onClick = [this] { beginSave(); };

    // The source carousel and its three text buttons.
    sourceSelector.onStep = [this] (int direction) { stepInputSource (direction); };
    sourceSelector.onCentreAction = [this] { runSourceCentreAction(); };
    for (auto* side : { &sourceLeftButton, &sourceCentreButton, &sourceRightButton })
    {
        configureButton (*side);
        auto& props = side->getProperties();
        props.set (property::headerTextOnly, true);
        props.set (property::transparentFill, true);
        props.set (property::borderUsesButtonColour, true);
        props.set (property::borderAlpha, 0.0);
        props.set (property::hoverFillAlpha, 0.08);
        props.set (property::pressedFillAlpha, 0.14);
        if (side != &sourceCentreButton)
            props.set (property::carouselSideAction, true);
        setTextButtonColours (*side, zorvi::ui::optionsGold);
    }
    sourceLeftButton.onClick = [this] {
        if (sourceSelector.isEnabled() && sourceSelector.onStep)
            sourceSelector.onStep (-1);
    };
    sourceRightButton.onClick = [this] {
        if (sourceSelector.isEnabled() && sourceSelector.onStep)
            sourceSelector.onStep (1);
    };
    sourceCentreButton.onClick = [this] {
        if (sourceSelector.onCentreAction)
            sourceSelector.onCentreAction();
    };

    // Footer buttons.
    for (auto* footer : { &helpButton, &uiScaleButton })
    {
        configureButton (*footer);
        auto& props = footer->getProperties();
        props.set (property::transparentFill, true);
        props.set (property::borderUsesButtonColour, true);
        props.set (property::buttonCornerSize, 2.0);
        props.set (property::hoverFillAlpha, 0.0);
        props.set (property::pressedFillAlpha, 0.0);
        props.set (property::borderAlpha, 0.72);
        setTextButtonColours (*footer, zorvi::ui::optionsGold);
    }
    helpButton.setComponentID ("helpButton");
    helpButton.setClickingTogglesState (true);
    helpButton.setToggleState (false, juce::dontSendNotification);
    helpButton.onClick = [this] { toggleHelpMode(); };
    uiScaleButton.setComponentID ("uiScaleButton");
    uiScaleButton.setClickingTogglesState (false);
    uiScaleButton.onClick = [this] { showUiScaleMenu(); };

    // The four inline value editors, each made when its edit opens.
    slotNameEditor.setConfiguration ([this] (juce::TextEditor& editor) {
        configureValueEditor (editor, juce::Justification::centredLeft, 4, 1, [this] { commitSlotNameEdit(); }, [this] { cancelSlotNameEdit(); });
        editor.setFont (juce::Font (13.0f, juce::Font::bold));
        setEditorColours (editor, juce::Colour (0xf5050505u), zorvi::ui::optionsGold, 0x99);
    });
    slotGainValueEditor.setConfiguration ([this] (juce::TextEditor& editor) {
        configureValueEditor (editor, juce::Justification::centred, 1, 0, [this] { commitSlotGainValueEdit(); },
                              [this] { cancelSlotGainValueEdit(); });
        editor.setInputRestrictions (7, "-+0123456789.,");
        setEditorColours (editor, juce::Colour (0xfa050505u), zorvi::ui::optionsGold, 0xb8);
    });
    infoValueEditor.setConfiguration ([this] (juce::TextEditor& editor) {
        configureValueEditor (editor, juce::Justification::centred, 2, 0, [this] { commitInfoValueEdit(); }, [this] {
            if (infoValueEditField != 0)
                closeInfoValueEditorWithoutCommit();
        });
        setEditorColours (editor, juce::Colour (0xfa050505u), zorvi::ui::optionsGold, 0x9e);
    });
    stepperValueEditor.setConfiguration ([this] (juce::TextEditor& editor) {
        configureValueEditor (editor, juce::Justification::centred, 2, 0, [this] { commitStepperValueEdit(); },
                              [this] { cancelStepperValueEdit(); });
        editor.setInputRestrictions (6, "-+0123456789");
        setEditorColours (editor, juce::Colour (0xfa050505u), zorvi::ui::controlBlue, 0xb8);
    });

    // The preset and settings buttons: only the standalone shows them and reads the user presets.
    configureButton (presetButton);
    {
        auto& props = presetButton.getProperties();
        props.set (property::transparentFill, true);
        props.set (property::borderUsesButtonColour, true);
        props.set (property::hoverFillAlpha, 0.0);
        props.set (property::pressedFillAlpha, 0.0);
        props.set (property::borderAlpha, 0.86);
        props.set (property::buttonCornerSize, 7.0);
        setTextButtonColours (presetButton, zorvi::ui::optionsGold);
    }
    presetButton.onClick = [this] { showPresetMenu(); };
    configureIconButton (settingsButton, settingsIcon.get());
    {
        auto& props = settingsButton.getProperties();
        props.set (property::buttonCornerSize, 2.0);
        props.set (property::hoverFillAlpha, 0.0);
        props.set (property::pressedFillAlpha, 0.0);
        props.set (property::borderAlpha, 0.72);
    }
    settingsButton.onClick = [this] { handleSettingsButtonClick(); };
    if (standalone)
    {
        addAndMakeVisible (presetButton);
        addAndMakeVisible (settingsButton);
        // A large presets file is read on a thread of its own: the window does not wait for it.
        userPresetsLoader = zorvi::project::startReadingUserPresets (
            zorvi::project::getUserPresetsFile(),
            [this] (std::vector<UserPreset> presets, const zorvi::project::UserPresetsFileReading& reading) {
                takeReadUserPresets (std::move (presets), reading);
            });
        presetSnapshotXml = createCurrentPresetSnapshotXml();
        refreshPresetButtonText();
    }

    // The header, in its stacking order.
    for (juce::Component* control : { static_cast<juce::Component*> (&listenButton), static_cast<juce::Component*> (&clearButton),
                                      static_cast<juce::Component*> (&randButton), static_cast<juce::Component*> (&slotBank1Button),
                                      static_cast<juce::Component*> (&slotBank2Button), static_cast<juce::Component*> (&headerImportButton),
                                      static_cast<juce::Component*> (&headerExportButton), static_cast<juce::Component*> (&sourceSelector),
                                      static_cast<juce::Component*> (&sourceLeftButton), static_cast<juce::Component*> (&sourceCentreButton),
                                      static_cast<juce::Component*> (&sourceRightButton) })
        addAndMakeVisible (*control);
    headerImportButton.setVisible (! standalone);
    headerExportButton.setVisible (! standalone);
    for (juce::Component* carousel : { static_cast<juce::Component*> (&sourceSelector), static_cast<juce::Component*> (&sourceLeftButton),
                                       static_cast<juce::Component*> (&sourceCentreButton), static_cast<juce::Component*> (&sourceRightButton) })
        carousel->setVisible (standalone);
    addAndMakeVisible (helpButton);
    addAndMakeVisible (uiScaleButton);

    // Steppers: values from the processor without notification, so building the window resizes
    // nothing and changes no retrigger time.
    configureStepper (velocityStepper, velocityStepperLabel, "VELOCITY");
    configureStepper (roundRobinStepper, roundRobinStepperLabel, "ROUND ROBIN");
    configureStepper (retriggerStepper, retriggerStepperLabel, "RETRIGGER");
    velocityStepper.setRange (1.0, 12.0, 1.0);
    roundRobinStepper.setRange (1.0, 12.0, 1.0);
    retriggerStepper.setRange (20.0, 500.0, 10.0);
    velocityStepper.setValue (processorRef.columns.load(), juce::dontSendNotification);
    roundRobinStepper.setValue (processorRef.rows.load(), juce::dontSendNotification);
    retriggerStepper.setValue (processorRef.retriggerMs.load(), juce::dontSendNotification);
    velocityStepper.onValueChange = [this] { applyMainMatrixDimensionsFromControls(); };
    roundRobinStepper.onValueChange = [this] { applyMainMatrixDimensionsFromControls(); };
    retriggerStepper.onValueChange = [this] { applyRetriggerFromControl(); };
    for (auto* slider : { &velocityStepper, &roundRobinStepper, &retriggerStepper })
        addChildComponent (*slider);
    for (auto* caption : { &velocityStepperLabel, &roundRobinStepperLabel, &retriggerStepperLabel, &spareHiddenLabel })
        addChildComponent (*caption);

    // The noise-floor hint's bubble over the controls; the overlays, the dialogs and the settings
    // window, all added later, lie over it.
    addChildComponent (noiseFloorHintBubble);

    // Overlays on top, the processing overlay above everything.
    addChildComponent (aboutOverlay);
    aboutOverlay.toFront (false);
    processingOverlay.setOpaque (false);
    processingOverlay.setInterceptsMouseClicks (true, true);
    addChildComponent (processingOverlay);
    processingOverlay.toFront (false);
}

void Editor::applyStartupUiScale()
{
    // The stored preferences decide, else the processor's index; reduced to what fits, and the
    // preset actually used is written back.
    const auto preset = zorvi::ui::chooseStartupUiScalePreset (zorvi::ui::loadStoredUiScalePresetIndex(),
                                                               processorRef.uiScalePreset.load(),
                                                               [this] (int candidate) { return canUseUiScalePreset ((UiScalePreset) candidate); });
    applyUiScalePreset ((UiScalePreset) preset, false);
    processorRef.uiScalePreset = (int) uiScalePreset;
    zorvi::ui::saveUiScalePresetIndex ((int) uiScalePreset);
}

void Editor::prepareStartupPunchTarget()
{
    if (processorRef.sourceMode.load() != Processor::InputSourceMode::LiveInputs || ! processorRef.hasRecordedSamples())
        return;

    const int columns = processorRef.columns.load(), rows = processorRef.rows.load();
    const auto clamp = processorRef.getMatrixClamp();
    const int firstColumn = clamp.velocityStart < 0 ? 0 : juce::jmin (clamp.velocityStart, columns - 1);
    const int endColumn = juce::jlimit (1, columns, clamp.velocityEnd);
    const int firstRow = juce::jlimit (0, rows - 1, clamp.roundRobinStart);
    int endRow = juce::jmin (clamp.roundRobinEnd, rows);
    if (endRow <= firstRow)
        endRow = firstRow + 1;
    if (firstColumn == 0 && endColumn == columns && firstRow == 0 && endRow == rows)
        return;

    recordStartColumn = juce::jmax (0, juce::jmin (clamp.velocityStart, columns - 1));
    recordStartRow = juce::jmax (0, juce::jmin (clamp.roundRobinStart, rows - 1));
    processorRef.preparePunchTarget (recordStartColumn, recordStartRow);
}

//==================================================================================================
void Editor::applyCurrentSlotInputsToAudioDevice()
{
    if (! isStandalone())
        return;
    if (const auto fallback = deviceSync.applyCurrentSlotInputsToAudioDevice(); fallback.isNotEmpty())
    {
        statusText = "AUDIO FALLBACK";
        // What the device could not take is told, as when a preset asks for it.
        showPresetFallbackDialog (juce::StringArray (fallback));
        repaint();
    }
}

void Editor::syncStandaloneAudioDeviceState (bool resetOnDeviceChange)
{
    if (! isStandalone())
        return;
    const auto change = deviceSync.syncStandaloneAudioDeviceState (resetOnDeviceChange);
    if (change == zorvi::standalone::StandaloneDeviceSync::DeviceChange::none)
        return;
    // A take a restart cut short is told as a damaged take; a device that goes away later does
    // not tell it again.
    if (! isAudioDeviceMissing())
        processorRef.takesCutByDeviceStopTold = processorRef.takesCutByDeviceStop.load();
    // The read-out pulses only when the floors must be learned again.
    if (change == zorvi::standalone::StandaloneDeviceSync::DeviceChange::replaced)
        learnFlashLevel = 1.0f;
    // Listening the change stopped is not the user's pause: the window says why (a live review's
    // line says it there).
    if (processorRef.listeningStoppedByDeviceChange.load() && ! processorRef.listening.load())
    {
        listenLatched = false;
        statusText = zorvi::ui::info::pausedByDeviceChangeText();
    }
    updateControlState();
    repaint();
}

bool Editor::isAudioDeviceMissing() const
{
    // The processor is prepared exactly while the device runs its callback.
    return isStandalone() && ! processorRef.isAudioCallbackPrepared();
}

void Editor::followAudioDevice()
{
    if (! isStandalone())
        return;

    const auto loss = deviceSync.takeUnreportedDeviceLoss();
    if (loss.device.isEmpty())
        return;
    // The take the device cut short when it went is kept (filed, marked): the alert says so. A take
    // still under way here (its callback's stop not done yet, as when the stop waits for a cycle
    // left running) is kept when that stop comes.
    const int cut = processorRef.takesCutByDeviceStop.load();
    const bool takeUnderWayKept = cut != processorRef.takesCutByDeviceStopTold.exchange (cut) || processorRef.capturing.load();

    // Listening ended with the device; playback and a learning run end here, so that nothing
    // shows as running that cannot run.
    stopMatrixPlayback();
    if (isAudioDeviceMissing())
        processorRef.stopForAudioDeviceRestart();
    listenLatched = false;
    statusText = zorvi::ui::noAudioDeviceText();
    updateControlState();
    repaint();
    // A server that stopped answering is told once, by whoever meets it first (Settings may have).
    if (! loss.notAnswering || zorvi::standalone::claimJackServerNotAnsweringAlert())
        showFailureAlert (programAlert(), zorvi::standalone::getAudioInterfaceUnavailableTitle(),
                          zorvi::standalone::makeAudioDeviceLostMessage (loss.device, loss.notAnswering, takeUnderWayKept));
}

void Editor::tellUnreadableFilesKept()
{
    if (! zorvi::project::hasUnreadableFileNotices())
        return;
    // Files kept aside in one message, files that could not be written in another, and files whose
    // lock another copy keeps (nothing failed: what waits is written once it lets go) in a third.
    std::vector<zorvi::project::UnreadableFileNotice> kept, unwritten, waiting;
    for (auto& notice : zorvi::project::takeUnreadableFileNotices())
        (notice.waitingForLock ? waiting : zorvi::project::isWriteFailureNotice (notice) ? unwritten : kept).push_back (std::move (notice));
    for (const auto* notices : { &kept, &unwritten })
        if (! notices->empty())
            showFailureAlert (programAlert(), zorvi::project::titleOfFileNotices (*notices), zorvi::project::describeUnreadableFiles (*notices));
    if (! waiting.empty())
        showAlert (programAlert(), zorvi::ui::AlertKind::information, zorvi::project::titleOfFileNotices (waiting), zorvi::project::describeUnreadableFiles (waiting));
}

zorvi::ui::VirtualSamplingStatus Editor::getVirtualSamplingStatus() const
{
    const auto state = processorRef.getVirtualInstrumentState();
    zorvi::ui::VirtualSamplingStatus status;
    status.calibrating = state.calibrating;
    status.offlineRender = state.offlineRendering;
    status.doneCount = state.triggersDone;
    status.totalCount = state.triggersTotal;
    status.velocity = state.currentVelocity;
    status.roundRobin = state.currentRoundRobin;
    status.retriggerMs = state.intervalMs;
    status.tailMs = state.soundLengthMs;
    status.leadLevelDb = state.leadNoiseDb;
    status.silentSlotMask = (juce::uint32) state.silentSlotMask;
    status.silentSlotNames = state.silentSlots;
    status.errorText = state.renderError;
    status.noticeText = state.renderNotice;
    return status;
}

void Editor::cancelVirtualInstrumentSamplingOverlay()
{
    if (! virtualSamplingOverlayActive)
        return;
    if (batchSession.active && ! batchSession.paused)
    {
        pauseBatchProcessing();
        return;
    }
    const auto state = processorRef.getVirtualInstrumentState();
    processorRef.cancelVirtualInstrumentSampling();
    hideInstrumentRunOverlay();
    if (state.renderError.isNotEmpty())
        statusText = state.renderError.toUpperCase();
    else if (state.silentSlotMask != 0)
        statusText = "NO SIGNAL: " + state.silentSlots;
    else
        statusText = "VIRTUAL SAMPLING CANCELLED";
    updateControlState();
    if (state.renderError.isNotEmpty() || state.silentSlotMask != 0)
    {
        showVirtualInstrumentSetup();
        if (state.renderError.isNotEmpty() && virtualInstrumentSetup != nullptr)
            virtualInstrumentSetup->showStatus (state.renderError.toUpperCase(), true);
    }
    else
        focusMatrixKeyboardAudition();
    repaint();
}
