// The setup panel's construction: the controls with their texts, ranges, help and handlers, the
// widgets, the opening values (the processor's last run or the preferences, then its plan), and the
// start-up sequence; and its destruction.

#include "ui/setup/VirtualInstrumentSetupComponent.h"
#include "ui/toolkit/UiPreferences.h"

namespace zorvi::ui
{
using namespace setup;
using Panel = VirtualInstrumentSetupComponent;

namespace
{
// The text goes into the component's property set under "helpText", so whatever shows it can look
// it up on any component without knowing its type. This is separate from the tooltip, which some
// controls get as well.
void setHelp (juce::Component& component, const juce::String& text) { component.getProperties().set ("helpText", text); }

// A combo box shows its text in a child Label that covers much of the box and is what the mouse is
// over there. The loop gives that label the same tip, so that hovering over the text works like
// hovering over the arrow.
void setBoxTooltip (juce::ComboBox& box, const juce::String& text)
{
    box.setTooltip (text);
    for (auto* child : box.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            label->setTooltip (text);
}

// Reads the control's help as it stands at the moment of the call, so setHelp on the control has
// to come first. Text set on the control afterwards does not reach the label, and a control
// without help passes on an empty value.
void copyHelp (juce::Component& label, juce::Component& control)
{
    label.getProperties().set ("helpText", control.getProperties()["helpText"]);
}
} // namespace

Panel::VirtualInstrumentSetupComponent (Processor& p, std::function<void (const MidiSamplingSettings&)> start,
                                        std::function<void (const VirtualInstrumentBatchRequest&)> startBatch, std::function<void()> close,
                                        std::function<void (int, int)> matrixChanged)
    : processor (p),
      onStart (std::move (start)),
      onStartBatch (std::move (startBatch)),
      onClose (std::move (close)),
      onMatrixDimensionsChanged (std::move (matrixChanged)),
      setupLookAndFeel (std::make_unique<SetupLookAndFeel>())
{
    setOpaque (false);
    setWantsKeyboardFocus (true);
    setInterceptsMouseClicks (true, true);
    // With true, the panel also hears mouse events that land on its nested children, not just
    // those on its own surface. The destructor takes the registration back.
    addMouseListener (this, true);
    // Set on the panel, the look-and-feel is inherited by children that have none of their own.
    // The panel owns the object through setupLookAndFeel, so it has to be detached again before
    // that member dies.
    setLookAndFeel (setupLookAndFeel.get());
    // The order matters: buildControls creates the keyboard and velocity map and gives the sliders
    // their ranges, loadInitialValues fills them and completes workingPlan, and runStartupSequence
    // refreshes the views from that state. Loading first would dereference a null velocityMap and
    // have values clamped to the wrong ranges.
    buildControls();
    loadInitialValues();
    runStartupSequence();
}

Panel::~VirtualInstrumentSetupComponent()
{
    // Stops the ticks before anything is dismantled, so that no timer callback meets a panel whose
    // widgets have been reset.
    stopTimer();
    // This is a request only: the flag is raised for the key detection to notice, and the
    // destructor does not wait for it to end. With no detection active the flag is left alone, so
    // that nothing else is told to cancel.
    if (processor.keyDetectionActive.load())
        processor.virtualInstrumentCancelRequested = true;
    // Undoes the addListener call in buildControls, so that the keyboard state holds no pointer to
    // the panel while the widgets are torn down.
    keyboardState.removeListener (this);
    removeMouseListener (this);
    // Detaches the look-and-feel while it still exists. JUCE expects that no component refers to a
    // LookAndFeel when it is deleted.
    setLookAndFeel (nullptr);
    // The widgets go before the look-and-feel (declared earlier); the strip before the keyboard it
    // watches, the keyboard before its state.
    batchRange.reset();
    keyboard.reset();
    velocityMap.reset();
}

// Gives the boxes one shared appearance; only the strength of the outline is left to the caller.
// The instrument box is given 0xb8, the other boxes in buildControls 0x9e.
void Panel::styleBox (juce::ComboBox& box, int outlineAlpha)
{
    box.setColour (juce::ComboBox::backgroundColourId, juce::Colours::black);
    box.setColour (juce::ComboBox::textColourId, textColour);
    box.setColour (juce::ComboBox::arrowColourId, orange);
    box.setColour (juce::ComboBox::outlineColourId, atAlpha (orange, outlineAlpha));
}

// Sets text, colour, font and left justification in one go. Since the justification is overwritten
// here, a label that should be centred must be changed after this call, as buildControls does for
// the axis and count labels.
void Panel::configureLabel (juce::Label& label, const juce::String& text, bool heading)
{
    label.setText (text, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centredLeft);
    label.setColour (juce::Label::textColourId, heading ? atAlpha (brightOrange, 0xf5) : atAlpha (textColour, 0xe0));
    const juce::Font font (heading ? 12.5f : 10.5f, heading ? juce::Font::bold : juce::Font::plain);
    // Skips the font change when the label already has this font, so calling again just to replace
    // the text leaves the font untouched.
    if (label.getFont() != font)
        label.setFont (font);
}

// Sets the range as well as the look. A JUCE slider starts with the range 0 to 10 and clamps what
// it is given, so this has to run before the first setValue: a maximum velocity of 127 would
// otherwise end up as 10.
void Panel::configureSlider (juce::Slider& slider, double minimum, double maximum, double interval)
{
    slider.setSliderStyle (juce::Slider::LinearBar);
    slider.setRange (minimum, maximum, interval);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 78, 20);
    slider.setColour (juce::Slider::backgroundColourId, juce::Colours::black.withAlpha ((juce::uint8) 0xc7));
    slider.setColour (juce::Slider::trackColourId, atAlpha (orange, 0x6b));
    slider.setColour (juce::Slider::thumbColourId, orange);
    slider.setColour (juce::Slider::textBoxTextColourId, textColour);
    slider.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::black);
    slider.setColour (juce::Slider::textBoxOutlineColourId, atAlpha (orange, 0x8a));
}

//==================================================================================================
void Panel::buildControls()
{
    // Widgets.
    keyboard = std::make_unique<SamplingKeyboard> (keyboardState, [this] (int note, const juce::ModifierKeys& mods) { handleKeyClick (note, mods); });
    keyboard->onCopyKeySettings = [this] (int from, int to) { copyKeySettings (from, to); };
    keyboard->onAuditionNote = [this] (int note, int velocity) { auditionNote (note, velocity); };
    // The strip takes a reference to the keyboard, which therefore has to be built first. When its
    // ends move, the callback stores both before refreshing, because the refreshed views depend on
    // the new range.
    batchRange = std::make_unique<BatchRangeComponent> (*keyboard, [this] (int start, int end) {
        batchRangeStart = start;
        batchRangeEnd = end;
        updateBatchControls();
        refreshInspector(); // its counts cover the range
    });
    // The map's last argument, the array of twelve points, is left unnamed and not passed on; the
    // handler receives just the custom flag, the two ends and the point count.
    velocityMap = std::make_unique<VelocityMapComponent> ([this] (bool custom, int low, int high, int count, const std::array<int, 12>&) {
        handleVelocityMapChange (custom, low, high, count);
    });

    // Identifiers and properties.
    velocityMap->setComponentID ("velocityMap");
    evenButton.setComponentID ("velocityEven");
    customButton.setComponentID ("velocityCustom");
    velocityPointCountSlider.setComponentID ("velocityPointCount");
    roundRobinCountSlider.setComponentID ("roundRobinCount");
    channelSlider.setComponentID ("midiChannel");
    channelBox.setComponentID ("midiChannelMenu");
    inspectorStatusLabel.setComponentID ("midiInspectorStatus");
    for (auto* stepper : { &velocityPointMinusButton, &velocityPointPlusButton, &roundRobinMinusButton, &roundRobinPlusButton })
        stepper->getProperties().set ("axisArrow", true);
    velocityPointMinusButton.setComponentID ("velocityPointMinus");
    velocityPointPlusButton.setComponentID ("velocityPointPlus");
    roundRobinMinusButton.setComponentID ("roundRobinMinus");
    roundRobinPlusButton.setComponentID ("roundRobinPlus");
    keyboard->setTooltip ("Filled keys produced audio. Drag to audition; right-drag or scroll to navigate.");
    keyboardState.addListener (this);

    // Labels.
    configureLabel (titleLabel, "VIRTUAL INSTRUMENT SETUP", true);
    configureLabel (instrumentLabel, "INSTRUMENT", true);
    configureLabel (midiLabel, "MIDI", true);
    configureLabel (timingLabel, "TIMING", true);
    configureLabel (samplingLabel, "SAMPLING", true);
    configureLabel (routingLabel, "OUTPUT ROUTING  /  ONE INSTANCE  /  ENABLE OUTS IN PLUGIN UI", true);
    configureLabel (keyboardHintLabel, "CLICK SELECTS  /  CMD, CTRL OR SHIFT ADDS  /  Z X OCTAVE", false);
    configureLabel (channelLabel, "CH", false);
    configureLabel (velocityLabel, "VELOCITY", false);
    configureLabel (layerCountLabel, "POINTS", false);
    configureLabel (roundRobinLabel, "RR", false);
    configureLabel (inspectorScopeLabel, "GLOBAL", false);
    configureLabel (inspectorChannelLabel, "CH", false);
    configureLabel (inspectorRoundRobinLabel, "RR", false);
    configureLabel (inspectorNoteLabel, {}, false);
    configureLabel (roundRobinCountLabel, "5", false);
    configureLabel (velocityAxisLabel, "VELOCITY", false);
    configureLabel (roundRobinAxisLabel, "ROUND-ROBIN", false);
    configureLabel (inspectorStatusLabel, "GLOBAL DEFAULTS", false);
    configureLabel (keyMapStatusLabel, "KEY MAP NOT ANALYSED", false);
    configureLabel (includedKeysLabel, "NO INCLUDED KEYS", false);
    configureLabel (matrixSizeLabel, "VV 5  /  RR 5", false);
    configureLabel (inspectorHintLabel, "SELECT A KEY TO INSPECT OR EDIT IT", false);
    configureLabel (noteLengthLabel, "NOTE LENGTH", false);
    configureLabel (triggerIntervalLabel, "TRIGGER INTERVAL", false);
    configureLabel (renderModeLabel, "RENDER MODE", false);
    configureLabel (modeLabel, "MODE", false);
    configureLabel (batchFolderLabel, "OFF  /  NORMAL SAMPLING", false);
    configureLabel (statusLabel, "SELECT OR SCAN A VST3 INSTRUMENT", false);
    // The route arrays are indexed from 0 to 9 while the labels count from 1, so index 0 reads SL1
    // and index 9 reads SL10.
    for (int i = 0; i < 10; ++i)
        configureLabel (routeLabels[(size_t) i], "SL" + juce::String (i + 1), false);
    // Has to follow the configureLabel calls, which set every label they touch to the left.
    for (auto* centred : { &layerCountLabel, &roundRobinCountLabel, &velocityAxisLabel, &roundRobinAxisLabel })
        centred->setJustificationType (juce::Justification::centred);
    statusLabel.setJustificationType (juce::Justification::centredLeft);

    // Children, back to front.
    for (auto* label : { &titleLabel, &instrumentLabel, &midiLabel, &timingLabel, &samplingLabel, &routingLabel, &keyboardHintLabel,
                         &channelLabel, &velocityLabel, &layerCountLabel, &roundRobinLabel, &noteLengthLabel, &triggerIntervalLabel,
                         &renderModeLabel, &modeLabel, &batchFolderLabel, &statusLabel })
        addAndMakeVisible (*label);
    // The element type is spelled out because the list mixes boxes, buttons, sliders and widgets,
    // from which the compiler could not deduce a common type. The keyboard, strip and map are
    // dereferenced here, so they must exist by now.
    for (auto* control : std::initializer_list<juce::Component*> { &instrumentBox, &rescanButton, &pluginUiButton, &detectKeysButton,
                                                                   &channelSlider, &velocityPointCountSlider, &roundRobinCountSlider,
                                                                   &noteLengthSlider, &triggerIntervalSlider, &renderModeBox, &evenButton,
                                                                   &customButton, &testNoteButton, &modeBox, &chooseFolderButton,
                                                                   &cancelButton, &okButton, &startButton, keyboard.get(), batchRange.get(),
                                                                   velocityMap.get() })
        addAndMakeVisible (*control);
    // Added after the keyboard and the velocity map, so these controls lie in front of them where
    // they overlap. The hiding below must come after this, because addAndMakeVisible switches
    // visibility on.
    for (auto* control : std::initializer_list<juce::Component*> {
             &channelBox, &inspectorChannelBox, &inspectorRoundRobinBox, &inspectorInclusionBox, &inspectorScopeLabel, &inspectorChannelLabel,
             &inspectorRoundRobinLabel, &inspectorNoteLabel, &setGlobalButton, &selectedButton, &velocityPointMinusButton,
             &velocityPointPlusButton, &useGlobalButton, &resetSettingsButton, &copyButton, &pasteButton, &includeButton, &excludeButton,
             &useDetectedButton, &raisePointsButton, &roundRobinMinusButton, &roundRobinPlusButton, &roundRobinCountLabel,
             &velocityAxisLabel, &roundRobinAxisLabel, &inspectorStatusLabel, &keyMapStatusLabel, &includedKeysLabel, &matrixSizeLabel,
             &inspectorHintLabel })
        addAndMakeVisible (*control);

    // Hidden at the start.
    for (auto* hidden : std::initializer_list<juce::Component*> { &velocityLabel, &roundRobinLabel, &channelSlider, &inspectorChannelBox,
                                                                  &inspectorRoundRobinBox, &inspectorInclusionBox, &inspectorChannelLabel,
                                                                  &inspectorRoundRobinLabel, &selectedButton, &useGlobalButton,
                                                                  &resetSettingsButton, &useDetectedButton, &raisePointsButton,
                                                                  &velocityPointCountSlider, &roundRobinCountSlider, &evenButton,
                                                                  &customButton, &testNoteButton, &batchFolderLabel, batchRange.get() })
        hidden->setVisible (false);

    // Boxes.
    for (auto* box : { &channelBox, &inspectorChannelBox, &inspectorRoundRobinBox, &inspectorInclusionBox })
        box->setEditableText (false);
    // Item IDs equal the channel number, so the selected ID can be used directly as a channel.
    // JUCE reserves ID 0 for "nothing selected", which channels 1 to 16 avoid.
    for (int c = 1; c <= 16; ++c)
        channelBox.addItem (juce::String (c), c);
    // GLOBAL gets ID 100, well outside the channels 1 to 16 here and the counts 1 to 12 in the
    // round-robin box, so it cannot be mistaken for a real value.
    inspectorChannelBox.addItem ("GLOBAL", 100);
    for (int c = 1; c <= 16; ++c)
        inspectorChannelBox.addItem (juce::String (c), c);
    inspectorRoundRobinBox.addItem ("GLOBAL", 100);
    for (int r = 1; r <= 12; ++r)
        inspectorRoundRobinBox.addItem (juce::String (r), r);
    inspectorInclusionBox.addItem ("INCLUDE", 1);
    inspectorInclusionBox.addItem ("EXCLUDE", 2);
    // These IDs are one higher than the renderMode kept in the settings, since an ID cannot be 0.
    // OFFLINE, for example, is ID 2 here and renderMode 1 in the plan; loadInitialValues adds and
    // subtracts the one.
    renderModeBox.addItem ("AUTO  /  HIGH RELIABILITY OFFLINE", 1);
    renderModeBox.addItem ("OFFLINE", 2);
    renderModeBox.addItem ("REALTIME", 3);
    // Here the ID itself is the mode: workingPlan.mode takes it over without an offset, so SINGLE
    // is 1 in both places. Renumbering the items would change the meaning of the plan's mode.
    modeBox.addItem ("SINGLE", 1);
    modeBox.addItem ("ALTERNATE", 2);
    modeBox.addItem ("BATCH", 3);
    for (auto* box : { &channelBox, &inspectorChannelBox, &inspectorRoundRobinBox, &inspectorInclusionBox, &renderModeBox, &modeBox })
        styleBox (*box, 0x9e);
    styleBox (instrumentBox, 0xb8);

    // Handlers.
    setGlobalButton.onClick = [this] { setGlobalScope(); };
    channelBox.onChange = [this] { handleChannelBoxChange(); };
    inspectorChannelBox.onChange = [this] { handleInspectorChannelBox(); };
    inspectorRoundRobinBox.onChange = [this] { handleInspectorRoundRobinBox(); };
    inspectorInclusionBox.onChange = [this] { handleInspectorInclusionBox(); };
    // The three inclusion buttons share one method and differ in the argument: 1 includes the
    // selected keys, -1 excludes them, and 0 drops the manual choice so that the detected state
    // counts again.
    useDetectedButton.onClick = [this] { setSelectedInclusion (0); };
    useGlobalButton.onClick = [this] { useGlobalVelocity(); };
    resetSettingsButton.onClick = [this] { resetSelectedSettings(); };
    copyButton.onClick = [this] { copySelectedSettings(); };
    pasteButton.onClick = [this] { pasteSettings(); };
    includeButton.onClick = [this] { setSelectedInclusion (1); };
    excludeButton.onClick = [this] { setSelectedInclusion (-1); };
    // The step starts from the point count slider, which is hidden at the start but still holds
    // the current count. With its range of 1 to 12, the two buttons can ask the map for 0 or 13;
    // no limit is applied here.
    velocityPointMinusButton.onClick = [this] { velocityMap->setLayerCount (juce::roundToInt (velocityPointCountSlider.getValue()) - 1); };
    velocityPointPlusButton.onClick = [this] { velocityMap->setLayerCount (juce::roundToInt (velocityPointCountSlider.getValue()) + 1); };
    roundRobinMinusButton.onClick = [this] { stepRoundRobins (-1); };
    roundRobinPlusButton.onClick = [this] { stepRoundRobins (1); };
    raisePointsButton.onClick = [this] { raiseVelocityPoints(); };
    // The index is captured by value, so each box keeps its own slot number after the loop has
    // ended.
    for (int i = 0; i < 10; ++i)
        routeBoxes[(size_t) i].onChange = [this, i] { routeSlot (i); };
    noteSlider.textFromValueFunction = [] (double value) { return noteLabel (juce::roundToInt (value)); };
    evenButton.onClick = [this] { chooseEvenPoints(); };
    customButton.onClick = [this] { chooseCustomPoints(); };
    noteLengthSlider.onValueChange = [this] { handleNoteLengthChange(); };
    // While updatingVelocityControls is set, the new count is not sent on to the map, which keeps
    // a change made by code from echoing back. The matrix dimensions are applied in either case.
    // The null check covers a change that arrives when no map exists.
    velocityPointCountSlider.onValueChange = [this] {
        if (! updatingVelocityControls && velocityMap != nullptr)
            velocityMap->setLayerCount (juce::roundToInt (velocityPointCountSlider.getValue()));
        applyMatrixDimensionsFromControls();
    };
    roundRobinCountSlider.onValueChange = [this] { applyMatrixDimensionsFromControls(); };
    noteSlider.onValueChange = [this] { handleNoteSliderChange(); };
    channelSlider.onValueChange = [this] { refreshMidiNoteMap(); };
    // Refilling the list can change the selected item too. The flag separates that from a choice
    // by the user, so that a refresh does not load an instrument.
    instrumentBox.onChange = [this] {
        if (! updatingInstrumentList)
            loadSelectedInstrument (true);
    };
    rescanButton.onClick = [this] { startScan (true); };
    pluginUiButton.onClick = [this] { openInstrumentEditor(); };
    detectKeysButton.onClick = [this] { toggleKeyDetection(); };
    testNoteButton.onClick = [this] { playTestNote(); };
    modeBox.onChange = [this] { handleModeChange(); };
    renderModeBox.onChange = [this] { refreshInspector(); };
    chooseFolderButton.onClick = [this] { chooseBatchFolder(); };
    cancelButton.onClick = [this] { cancelAndRestoreSettings(); };
    okButton.onClick = [this] { keepSettings(); };
    startButton.onClick = [this] { startSampling(); };

    // Help texts and tooltips.
    setHelp (instrumentBox, "Choose the VST3 instrument to sample.");
    setHelp (rescanButton, "Search installed VST3 instruments and refresh this list.");
    setHelp (pluginUiButton, "Open the instrument interface to choose sounds and enable its outputs.");
    setHelp (detectKeysButton, "Find MIDI keys that produce sound. Run again after changing the instrument preset.");
    detectKeysButton.setTooltip ("Silently scan all MIDI notes and highlight keys that produce audio. Run again after changing the instrument preset");
    setHelp (channelSlider, "Choose the MIDI channel received by the instrument.");
    copyHelp (channelLabel, channelSlider);
    setBoxTooltip (channelBox, "Global MIDI channel used by every sampled note.");
    selectedButton.setTooltip ("Edit the selected note or every selected note. Changed values override GLOBAL.");
    useDetectedButton.setTooltip ("Remove manual inclusion overrides for the selected notes; keep their VV/RR/CH settings.");
    resetSettingsButton.setTooltip ("Return selected notes' VV, RR and CH to GLOBAL; keep their inclusion state.");
    useGlobalButton.setTooltip ("Return selected notes' velocity maps to GLOBAL.");
    copyButton.setTooltip ("Copy VV/RR from one selected key. Inclusion is not copied.");
    pasteButton.setTooltip ("Apply copied VV/RR to every selected key.");
    includeButton.setTooltip ("Manually include every selected key, even when DETECT KEYS found no audio.");
    excludeButton.setTooltip ("Exclude every selected key from sampling.");
    setHelp (velocityPointCountSlider, "Set the number of velocity points. CUSTOM points are editable on the velocity rail.");
    copyHelp (layerCountLabel, velocityPointCountSlider);
    setHelp (roundRobinCountSlider, "Record this many alternate takes at each velocity for round-robin playback.");
    copyHelp (roundRobinLabel, roundRobinCountSlider);
    setHelp (noteLengthSlider, "Set how long each MIDI note is held before note-off.");
    copyHelp (noteLengthLabel, noteLengthSlider);
    setHelp (triggerIntervalSlider, "Set the spacing between notes so previous tails can finish.");
    copyHelp (triggerIntervalLabel, triggerIntervalSlider);
    setHelp (renderModeBox, "Choose real-time or offline sampling according to instrument support.");
    copyHelp (renderModeLabel, renderModeBox);
    setHelp (testNoteButton, "Play the selected note to check the sound and output routing.");
    setHelp (modeBox, "Sample one selection, all detected keys, or detected keys within the marked range.");
    copyHelp (modeLabel, modeBox);
    const juce::String modeTip ("SINGLE: current note. ALTERNATE: selected notes in RR order with GLOBAL settings. BATCH: included keys inside the range, each with its own settings.");
    setHelp (modeBox, modeTip);
    setBoxTooltip (modeBox, modeTip);
    setHelp (chooseFolderButton, "Choose the destination for instruments saved during this batch.");
    setHelp (*batchRange, "BATCH samples included keys inside this range. Selection and per-note settings are preserved when moving the ends.");
    chooseFolderButton.setTooltip ("Choose one destination folder for all instruments saved by this batch");
    setHelp (cancelButton, "Close setup and restore the previous sampling settings.");
    setHelp (okButton, "Keep these settings without starting sampling.");
    setHelp (startButton, "Begin sampling with these notes, velocity layers and output routes.");
    evenButton.setTooltip ("Distribute the selected number of MIDI velocity points evenly between the two end handles");
    customButton.setTooltip ("Place each sampled MIDI velocity exactly on the velocity rail");
    setHelp (*keyboard, "Click selects; Cmd/Ctrl toggles selection; Shift selects a range. Z/X changes the computer-keyboard octave. "
                        "Use INCLUDE/EXCLUDE for manual key status. Option-drag copies VV/RR.");
    keyboard->setTooltip ("Click and drag auditions included notes. Cmd/Ctrl toggles selection; Shift selects a range. Z/X changes the "
                          "computer-keyboard octave. Use INCLUDE/EXCLUDE for manual key status; right-drag scrolls.");
    velocityMap->setTooltip ("VV runs left to right and RR bottom to top. Drag a VV column horizontally; use the VV and RR minus/plus "
                             "controls to change the grid up to 12 by 12.");

    // The ten route rows.
    for (int i = 0; i < 10; ++i)
    {
        addAndMakeVisible (routeLabels[(size_t) i]);
        addAndMakeVisible (routeBoxes[(size_t) i]);
        styleBox (routeBoxes[(size_t) i], 0x9e);
        setHelp (routeBoxes[(size_t) i], "Route an instrument output to this sample slot. Enable extra outputs in the instrument interface first.");
    }

    // Sliders.
    configureSlider (noteSlider, 0, 127, 1);
    configureSlider (channelSlider, 1, 16, 1);
    configureSlider (velocityMinSlider, 1, 127, 1);
    configureSlider (velocityMaxSlider, 1, 127, 1);
    configureSlider (velocityPointCountSlider, 1, 12, 1);
    configureSlider (roundRobinCountSlider, 1, 12, 1);
    // The step of 10 ms also applies to values set from code. A stored trigger interval of 1234
    // ms, for example, becomes 1230, and one of 5 ms is raised to the minimum of 20.
    configureSlider (noteLengthSlider, 10, 5000, 10);
    configureSlider (triggerIntervalSlider, 20, 10000, 10);
    // Narrows the value box from the 78 pixels that configureSlider has just set, so it must come
    // after those calls. These three sliders show two digits at most.
    for (auto* narrow : { &channelSlider, &velocityPointCountSlider, &roundRobinCountSlider })
        narrow->setTextBoxStyle (juce::Slider::TextBoxRight, false, 40, 20);
    noteLengthSlider.setTextValueSuffix (" ms");
    triggerIntervalSlider.setTextValueSuffix (" ms");
    evenButton.setClickingTogglesState (true);
    customButton.setClickingTogglesState (true);
    // Buttons with the same group ID under the same parent exclude each other, so switching EVEN
    // on switches CUSTOM off and the reverse. The number merely has to match on these two and
    // differ from other groups beside them.
    evenButton.setRadioGroupId (7701);
    customButton.setRadioGroupId (7701);
}

//==================================================================================================
void Panel::loadInitialValues()
{
    // The handlers are already attached at this point. Values are set silently, so that none of
    // them runs while half of the state is still missing.
    const auto dontNotify = juce::dontSendNotification;
    // Matrix size.
    savedMatrixColumns = processor.columns.load();
    // Columns stand for velocity points and rows for round-robins. The saved members keep the
    // processor's raw numbers, while the sliders clamp to 1 to 12: with 16 columns,
    // savedMatrixColumns would be 16 and the slider 12.
    savedMatrixRows = processor.rows.load();
    velocityPointCountSlider.setValue (savedMatrixColumns, dontNotify);
    roundRobinCountSlider.setValue (savedMatrixRows, dontNotify);

    // The source: the processor's last instrument run, else the preferences.
    const bool fromRun = processor.hasRecordedSamples() && processor.sourceMode.load() == Processor::InputSourceMode::VirtualInstrument;
    MidiSamplingSettings run;
    {
        // The lock guards the plan and settings shared with the processor. It is held for the copy
        // alone, so the preferences are read and the controls set without blocking anyone else.
        const std::lock_guard<std::mutex> lock (processor.samplingPlanMutex);
        run = processor.samplingSettings;
    }
    juce::String storedNotes, storedPoints, storedFolder;
    // These defaults apply if the lambda below is not run; the ones passed to getIntValue apply
    // when a key is missing. The two sets agree and have to be changed together.
    int storedNote = 36, storedChannel = 1, storedMin = 1, storedMax = 127, storedLength = 100, storedInterval = 1800, storedRender = 1;
    int storedStart = 0, storedEnd = 127;
    bool storedCustom = false;
    // The lambda writes to the locals by reference, and they are used right after the call, so the
    // reading has to be finished when readUiPreferences returns.
    readUiPreferences ([&] (juce::PropertySet& file) {
        storedNotes = file.getValue ("virtualInstrumentMidiNotes");
        storedNote = file.getIntValue ("virtualInstrumentMidiNote", 36);
        storedChannel = file.getIntValue ("virtualInstrumentMidiChannel", 1);
        storedMin = file.getIntValue ("virtualInstrumentVelocityMin", 1);
        storedMax = file.getIntValue ("virtualInstrumentVelocityMax", 127);
        storedPoints = file.getValue ("virtualInstrumentVelocityPoints");
        storedCustom = file.getBoolValue ("virtualInstrumentVelocityCustom", false);
        storedLength = file.getIntValue ("virtualInstrumentNoteLengthMs", 100);
        storedInterval = file.getIntValue ("virtualInstrumentTriggerIntervalMs", 1800);
        storedRender = file.getIntValue ("virtualInstrumentRenderMode", 1);
        storedStart = file.getIntValue ("virtualInstrumentBatchRangeStart", 0);
        storedEnd = file.getIntValue ("virtualInstrumentBatchRangeEnd", 127);
        storedFolder = file.getValue ("virtualInstrumentBatchFolder");
    });

    // Notes.
    selectedNotes.clear();
    if (fromRun)
    {
        // At most twelve entries are read, whatever the count says, and a count of zero or less
        // reads none. Notes are clamped and repeats merge into one bit: 36, 36 and 130 give the
        // set 36 and 127.
        for (int i = 0; i < juce::jmin (run.midiNoteCount, 12); ++i)
            selectedNotes.setBit (juce::jlimit (0, 127, run.midiNotes[(size_t) i]));
    }
    else
    {
        selectedNotes = parseStoredNotes (storedNotes);
    }
    // Guarantees at least one note, so the search for the lowest set bit below cannot return -1.
    // With notes 48 and 60 selected, the slider is set to 48.
    if (selectedNotes.isZero())
        selectedNotes.setBit (juce::jlimit (0, 127, fromRun ? run.midiNote : storedNote));
    noteSlider.setValue (selectedNotes.findNextSetBit (0), dontNotify);

    // Channel and velocity range.
    channelSlider.setValue (fromRun ? run.midiChannel : storedChannel, dontNotify);
    velocityMinSlider.setValue (fromRun ? run.minimumVelocity : storedMin, dontNotify);
    velocityMaxSlider.setValue (fromRun ? run.maximumVelocity : storedMax, dontNotify);

    // Velocity points.
    int pointCount = 0;
    // The parser also reports through pointCount how many points it found, which the next line
    // needs.
    auto points = parseStoredPoints (storedPoints, pointCount);
    // Stored custom points count only if there are enough for the present number of columns. With
    // 5 columns and 4 stored points the map opens evenly spaced. A previous run, handled next,
    // brings its own flag and points without this check.
    bool custom = storedCustom && pointCount >= juce::roundToInt (velocityPointCountSlider.getValue());
    if (fromRun)
    {
        custom = run.customVelocityMap;
        points = run.velocityPoints;
    }
    // The ends and the count are read back from the sliders rather than taken from the stored
    // numbers, so the map receives values within their ranges. The sliders must therefore be set
    // before this call.
    velocityMap->setModel (custom, juce::roundToInt (velocityMinSlider.getValue()), juce::roundToInt (velocityMaxSlider.getValue()),
                           juce::roundToInt (velocityPointCountSlider.getValue()), points);
    // The two states are set as opposites, so exactly one button is on whichever way custom falls,
    // and the silent setting keeps the click handlers out of it.
    evenButton.setToggleState (! custom, dontNotify);
    customButton.setToggleState (custom, dontNotify);

    // Timing, render mode, mode.
    noteLengthSlider.setValue (fromRun ? run.noteLengthMs : storedLength, dontNotify);
    triggerIntervalSlider.setValue (fromRun ? run.triggerIntervalMs : storedInterval, dontNotify);
    // A run holds the zero-based render mode and needs the one added, whereas the preference
    // already holds the item ID. Both pass through renderModeIdFor before they select an item.
    renderModeBox.setSelectedId (renderModeIdFor (fromRun ? run.renderMode + 1 : storedRender), dontNotify);
    modeBox.setSelectedId (1, dontNotify);

    // Batch range and folder (always from the preferences).
    batchRangeStart = juce::jlimit (0, 127, storedStart);
    // The start serves as the lower limit for the end, so the range cannot be reversed. A stored
    // range of 60 to 40 becomes 60 to 60.
    batchRangeEnd = juce::jlimit (batchRangeStart, 127, storedEnd);
    // juce::File expects an absolute path, so an empty or relative entry is ignored and
    // batchFolder stays as it was.
    if (storedFolder.isNotEmpty() && juce::File::isAbsolutePath (storedFolder))
        batchFolder = juce::File (storedFolder);

    // The processor's plan.
    {
        // The panel edits its own copy, workingPlan, taken under the lock, so changes made here do
        // not touch the processor's plan while it may be in use.
        const std::lock_guard<std::mutex> lock (processor.samplingPlanMutex);
        workingPlan = processor.samplingPlan;
    }
    // An existing plan takes precedence over the notes, channel, timing, render mode and range
    // loaded above. The velocity ends, the points and the matrix size are not taken from it and
    // keep their earlier values.
    if (workingPlan.valid)
    {
        selectedNotes = workingPlan.selection;
        noteSlider.setValue (workingPlan.current, dontNotify);
        channelSlider.setValue (workingPlan.settings.midiChannel, dontNotify);
        noteLengthSlider.setValue (workingPlan.settings.noteLengthMs, dontNotify);
        triggerIntervalSlider.setValue (workingPlan.settings.triggerIntervalMs, dontNotify);
        renderModeBox.setSelectedId (renderModeIdFor (workingPlan.settings.renderMode + 1), dontNotify);
        // The panel opens in SINGLE even if the plan was last used in another mode. Plan and box
        // are set together so that they do not disagree.
        workingPlan.mode = 1;
        modeBox.setSelectedId (1, dontNotify);
        batchRangeStart = juce::jlimit (0, 127, workingPlan.start);
        batchRangeEnd = juce::jlimit (batchRangeStart, 127, workingPlan.end);
    }
    else
    {
        // Without a plan, one is made from the controls and marked valid. Reading the controls
        // instead of the stored values means the plan starts with the same clamped numbers that
        // the sliders hold.
        workingPlan.valid = true;
        auto& g = workingPlan.settings;
        g.midiChannel = juce::roundToInt (channelSlider.getValue());
        g.minimumVelocity = juce::roundToInt (velocityMinSlider.getValue());
        g.maximumVelocity = juce::roundToInt (velocityMaxSlider.getValue());
        g.velocityLayers = juce::roundToInt (velocityPointCountSlider.getValue());
        g.repetitions = juce::roundToInt (roundRobinCountSlider.getValue());
        g.customVelocityMap = false;
        g.velocityPoints.fill (0);
        g.noteLengthMs = juce::roundToInt (noteLengthSlider.getValue());
        g.triggerIntervalMs = juce::roundToInt (triggerIntervalSlider.getValue());
        g.renderMode = renderModeBox.getSelectedId() - 1;
        workingPlan.selection = selectedNotes;
        workingPlan.current = juce::roundToInt (noteSlider.getValue());
        workingPlan.mode = modeBox.getSelectedId();
        workingPlan.start = batchRangeStart;
        workingPlan.end = batchRangeEnd;
    }

    rangeAnchorNote = juce::roundToInt (noteSlider.getValue());
    updateBatchControls();
}

void Panel::runStartupSequence()
{
    // The panel opens with no key selected and the inspector on the global settings. The notes
    // just loaded are not lost at this point: workingPlan.selection still holds them, and
    // noteSlider the current one.
    selectedNotes.clear();
    inspectorEditsSelection = false;
    // The keyboard draws from its own selectedKeys, so it has to be given the emptied set and
    // repainted whenever the selection is changed directly like this.
    keyboard->selectedKeys = selectedNotes;
    keyboard->repaint();
    refreshInspector();
    rememberOutputRoutes();
    // A scan running now refreshes the list when it ends, even before the first tick. One that has
    // ended is told (what it skipped) once the panel is laid out, so that the line holds as many
    // names as fit, and ahead of the automatic load posted next, which leaves that message be; or,
    // when the panel starts a scan of its own because no instrument is known, with that scan's
    // result, which would otherwise take its place.
    scanWasRunning = processor.getVirtualInstrumentState().scanning;
    auto& host = processor.getVirtualInstrumentHost();
    // Decided once, before anything below can start a scan or change the list, and used again at
    // the end. The panel scans by itself only when no scan is running and the host knows no
    // instruments.
    const bool scansItself = ! scanWasRunning && host.getAvailableInstruments().empty();
    if (scansItself)
    {
        // The report is kept only if it names skipped files; one without any has nothing to tell
        // and is dropped.
        if (auto untold = host.takeUntoldScanReport(); untold.has_value() && ! untold->skippedFiles.isEmpty())
            skippedBeforeOwnScan = std::move (untold);
    }
    else if (! scanWasRunning)
    {
        // The message runs after the constructor has returned, by which time the panel may be
        // gone; the SafePointer is null then. The other conditions are tested on arrival because a
        // task or scan may have started in between.
        juce::MessageManager::callAsync ([safeThis = juce::Component::SafePointer<VirtualInstrumentSetupComponent> (this)] {
            // Not for a panel closed meanwhile (the editor has taken it off already, and it may
            // outlive its processor until the close's own message has run).
            if (safeThis != nullptr && safeThis->getParentComponent() != nullptr && ! safeThis->instrumentTaskPending
                && ! safeThis->processor.getVirtualInstrumentState().scanning)
                safeThis->tellUntoldSkippedBundles();
        });
    }
    refreshInstrumentList();
    refreshOutputRouting();
    refreshMidiNoteMap();
    updateEnabledState();
    // Starts after the lists and the note map have been refreshed, so they are filled from the
    // state before the scan. The stored decision is used, since asking again here could give a
    // different answer.
    if (scansItself)
        startScan();
    // Ticks about twelve times a second. Started last, so the first tick finds the controls, the
    // plan and scanWasRunning already set.
    startTimer (83);
}
} // namespace zorvi::ui
