#pragma once

#include <JuceHeader.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "app/StandaloneDeviceSync.h"
#include "engine/PluginProcessor.h"
#include "ui/settings/MinimalAudioSettingsLookAndFeel.h"
#include "ui/settings/SettingsChoices.h"
#include "ui/settings/SettingsLayout.h"
#include "ui/settings/TokenNamingEditorComponent.h"
#include "ui/settings/SettingsValueStepperComponent.h"

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace zorvi::stemImport
{
struct RebuildNotes;
}

/** The settings window: one panel the editor lays over its whole area. It sets what is configured
    rather than recorded: devices, rate and buffer, each slot's input (with live meters in its
    list), monitoring, playback tempo, the processing defaults and the naming template.

    It is a transaction. Device, monitoring, timing and naming choices act at once; processing edits
    go to the processor's pending settings; slot-input choices are only staged, metered with every
    device input open, and reach the slots on OK. OK keeps everything; CANCEL, Esc and the main
    window's SETTINGS button (cancelAndClose) write back what was in force when the window opened.
    The window stores nothing of its own: what persists does so through the holder's device state,
    the application settings and the user preferences.

    Code by role: MinimalAudioSettingsComponent.cpp (construction, OK, CANCEL, keys),
    SettingsAudioDevices.cpp (devices, rate, buffer, monitoring), SettingsSlotInputs.cpp (slot
    inputs and metering), SettingsProcessingControls.cpp (playback timing and processing defaults),
    SettingsWindowView.cpp (layout, painting, hit test).

    Message thread only. The window must not outlive the holder or the processor; it is deleted
    by a call posted after onClose, never inside its own handlers. */
class MinimalAudioSettingsComponent : public juce::Component,
                                      public juce::ChangeListener
{
public:
    using SlotInputSelection = zorvi::standalone::SlotInputSelection;
    using TokenNamingEditorComponent = zorvi::ui::TokenNamingEditorComponent;
    using SlotTailSettings = ZorviQuendalAudioProcessor::SlotTailSettings;
    using ReprocessCompletion = std::function<void (bool ok, const juce::String& message, const zorvi::stemImport::RebuildNotes& notes)>;

    /** initialSlot: the main window's selected slot (limited to 0..9) whose tail the SAMPLE TRIM
        controls show first. requestReprocess asks the editor to rebuild the library with the
        pending settings and to call the completion with (ok, message, notes); onEditorRefresh asks it to
        bring its controls in step; onClose tells it the window is finished (true after OK). */
    MinimalAudioSettingsComponent (juce::StandalonePluginHolder& holder, ZorviQuendalAudioProcessor& processor,
                                   int initialSlot, std::function<void (ReprocessCompletion)> requestReprocess,
                                   std::function<void()> onEditorRefresh, std::function<void (bool)> onClose);
    ~MinimalAudioSettingsComponent() override;

    //==============================================================================
    // Transaction

    /** Writes back the opening state and calls onClose (false), once: nothing after the first. */
    void cancelAndClose();
    /** OK: applies the devices the boxes show with the inputs the slots need and writes the edited
        slot inputs; a device error is shown and the window stays open with nothing written.
        Nothing once the window is closing. */
    void confirmAndClose();
    bool isClosing() const noexcept { return closing; }

    //==============================================================================
    // Alerts by owner

    /** Another project replaced the one the window was opened over: the window's own alerts about
        the old one (RELOAD AND APPLY's question, a rebuild's failure or notes) close, a question of
        them answered afterwards does nothing, and a rebuild of it that ends later tells nothing.
        The program's alerts (a device's) stay. */
    void closeProjectAlerts();

    //==============================================================================
    // Devices, rate and buffer (SettingsAudioDevices.cpp)

    /** Rebuilds every control from the device manager and the processor, without notifications. */
    void updateControls();
    /** Fills a device box from the current type; with several device types that list devices,
        every type's devices under a heading with its name (the current type first). Reads the
        lists as last scanned and scans nothing: updateControls scans every type first. */
    void updateDeviceBox (juce::ComboBox& box, juce::AudioIODeviceType* type, bool isInput);
    /** The input (true) or output device box changed; a device of another type switches the type. */
    void changeAudioDevice (bool isInput);
    /** Applies a setup (at the interface's rate while following it), then reopens every input of
        the device for metering, refreshes the processor's input map and the controls. True when
        the device took it; a refusal is shown. With a type other than the current one, the setup
        names devices of that type and the type is switched (the same refusal handling applies). */
    bool applySetup (const juce::AudioDeviceManager::AudioDeviceSetup& setup, juce::AudioIODeviceType* type = nullptr);
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    //==============================================================================
    // Slot inputs (SettingsSlotInputs.cpp)

    /** Rebuilds the ten slot boxes (rows with meters when a device with inputs is open). */
    void updateSlotInputBoxes();
    /** Reopens the current device with all its inputs (up to 32) for metering; a failure is shown
        in an alert, except at the window's opening when no device ran then or its JACK server does
        not answer (the device boxes show what became of the device, and the loss alert says it). */
    void applyMeteringInputChannels (bool opening = false);
    /** Writes into the setup the input mask the staged slot inputs need: inputs 0 up to the
        highest one used (none: an empty mask), never the device's default inputs. */
    void assignSelectedInputChannelsToSetup (juce::AudioDeviceManager::AudioDeviceSetup& setup) const;

    //==============================================================================
    // Playback timing and processing defaults (SettingsProcessingControls.cpp)

    void updateSampleProcessingCycleFields();
    /** RELOAD AND APPLY: asks for confirmation, then has the editor rebuild the library. */
    void confirmAndApplySampleProcessing();
    void resetProcessingDefaults();
    /** Enables the noise-floor field and RELOAD AND APPLY from the processor's settings. */
    void updateApplyState();
    /** The completion of a RELOAD AND APPLY the window asked for while projectSerial was
        `askedInProject`. */
    void handleReprocessCompleted (bool ok, const juce::String& message, const zorvi::stemImport::RebuildNotes& notes,
                                   juce::uint64 askedInProject);

    //==============================================================================
    // View (SettingsWindowView.cpp)

    bool hitTest (int x, int y) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;

    float getUiScale() const noexcept { return uiScale; }
    const std::array<SlotInputSelection, 10>& getSlotInputSelections() const noexcept { return slotInputSelections; }
    const std::array<bool, 10>& getSlotInputEdited() const noexcept { return slotInputEdited; }
    int getSelectedTailSlot() const noexcept { return selectedTailSlot; }

private:
    /** Wire the device, monitoring, timing and processing controls to their handlers. Every
        handler returns at once while updatingControls is set. */
    void attachDeviceHandlers();
    void attachProcessingHandlers();
    /** The type of the device manager's current type name, else its first type, else none;
        with full, the list is filled when needed and the type is scanned for devices again. */
    juce::AudioIODeviceType* findCurrentDeviceType (bool full);
    /** The device step shared by every apply: the rate rule, then the setup, on the given type (the
        current one when null); an apply that names a device but leaves none open fails, and the
        device and type that ran before are opened again. Empty on success. */
    juce::String applyDeviceSetup (const juce::AudioDeviceManager::AudioDeviceSetup& setup,
                                   juce::AudioIODeviceType* type = nullptr);
    /** Names in the setup the devices the boxes show but that are not in use (see
        outputDeviceShownUnapplied), as OK opens them; the type to open them on when it is not the
        current one, else null. */
    juce::AudioIODeviceType* takeShownDevices (juce::AudioDeviceManager::AudioDeviceSetup& setup);
    /** A setup for a device of another type chosen on one side: the other side takes the same
        device when the type lists it there, else the type's default. */
    static void nameDeviceOfAnotherType (juce::AudioDeviceManager::AudioDeviceSetup& setup, juce::AudioIODeviceType& type,
                                         bool isInput, const juce::String& deviceName);
    /** Widens the setup's inputs to every input of the open device, at most 32, when it names an
        input device. */
    void openAllInputs (juce::AudioDeviceManager::AudioDeviceSetup& setup) const;
    /** Shows a failed device step. */
    void showDeviceError (const juce::String& error);
    /** Whether the JACK server does not answer and the last device step went to the program's JACK
        type (the type it applied on or the one that ran before): only then is its failure the
        server's. A spell of another JACK call says nothing about a device of another type. */
    bool lastDeviceStepMetJackNotAnswering() const;
    /** After an applied buffer size or rate choice (0: none asked), says in the window's alert when
        the device runs at another one, as a JACK server keeps its own. */
    void sayWhatTheDeviceKept (int requestedBufferSize, double requestedRate);
    bool followsInterfaceSampleRate() const;
    void refreshProcessorInputMap();
    void handleSlotInputChosen (int slot);
    void writeSlotTail (int slot, const SlotTailSettings& tail);
    void stepSelectedSlotTail (const std::function<void (SlotTailSettings&)>& change);
    static void setButtonText (juce::Button& button, const juce::String& text);

public:
    //==============================================================================
    // Members, in the order the window builds them. Controls are public for the editor's help
    // texts and for tests; only the window's own handlers change them.

    MinimalAudioSettingsLookAndFeel lookAndFeel { 22.0f };
    juce::StandalonePluginHolder& holder;
    ZorviQuendalAudioProcessor& processor;
    juce::AudioDeviceManager& deviceManager;

    // The opening snapshot: written back by CANCEL; its processing part moves on with each
    // successful RELOAD AND APPLY.
    juce::AudioDeviceManager::AudioDeviceSetup initialAudioSetup;
    /** The device type in use at opening: CANCEL goes back to it with initialAudioSetup. */
    juce::String initialDeviceTypeName;
    /** Whether a device ran at opening: one missing then (gone, not answering, never opened) that
        CANCEL cannot open again either is not said again. */
    bool initialDeviceOpen = false;
    /** Whether the last applyDeviceSetup went to the program's JACK type (see
        lastDeviceStepMetJackNotAnswering). */
    bool lastDeviceStepReachedJack = false;
    bool initialFollowInterfaceSampleRate = true;
    std::array<SlotInputSelection, 10> slotInputSelections {};
    std::array<bool, 10> slotInputEdited {};
    bool initialOutputMuted = false;
    bool initialLiveMonitor = false;
    int initialPreviewBpm = 120;
    int initialPreviewDivision = 16;
    int initialStartOffsetMs = -5;
    std::array<SlotTailSettings, 10> initialSlotTails {};
    bool initialManualNoiseFloor = false;
    float initialNoiseFloorDb = -60.0f;
    int initialEndThresholdDb = 6;
    int initialEndPadMs = 180;
    juce::String initialNamingTemplate;
    juce::String initialNamingLayout;

    std::function<void (ReprocessCompletion)> requestReprocess;
    std::function<void()> onEditorRefresh;
    std::function<void (bool)> onClose;

    juce::ToggleButton liveMonitorToggle { "LIVE MONITOR" };
    juce::ToggleButton muteOutputToggle { "MUTE OUTPUT" };
    juce::Label outputDeviceLabel { {}, "OUTPUT DEVICE" };
    juce::ComboBox outputDeviceBox;
    juce::Label outputChannelsLabel { {}, "OUTPUT" };
    juce::ComboBox outputChannelsBox;
    juce::Label inputDeviceLabel { {}, "INPUT DEVICE" };
    juce::ComboBox inputDeviceBox;
    /** What the output and input device boxes list (headings and devices of every type); the box
        item identifiers index them. Rebuilt with the boxes. */
    std::vector<zorvi::ui::DeviceBoxEntry> outputDeviceEntries, inputDeviceEntries;
    /** The device a box shows while none of its list is in use: the current type's first device
        when the setup names none of them (none chosen, or the chosen one gone); when the current
        type lists no device at all and none was chosen, the first device of another type. Shown,
        not applied, until the user picks it or presses OK, which opens it: what the window shows
        is what OK leaves running. Empty while the box shows the device in use, or none. */
    zorvi::ui::DeviceBoxEntry outputDeviceShownUnapplied, inputDeviceShownUnapplied;
    std::array<juce::Label, 10> slotInputLabels;
    std::array<juce::ComboBox, 10> slotInputBoxes;
    juce::Label sampleRateLabel { {}, "SAMPLE RATE" };
    juce::ComboBox sampleRateBox;
    juce::Label bufferSizeLabel { {}, "BUFFER" };
    juce::ComboBox bufferSizeBox;
    juce::Label bpmLabel { {}, "BPM" };
    SettingsValueStepperComponent bpmStepper { 40, 300, 10, {}, 120, false, 1.0f, 0 };
    juce::Label divisionLabel { {}, "DIVISION" };
    juce::TextButton divisionButton { "1/16" };
    juce::Label startOffsetLabel { {}, "START OFFSET" };
    SettingsValueStepperComponent startOffsetStepper { -50, 20, 1, " ms", -5, true, 1.0f, 0 };
    juce::Label tailSlotLabel { {}, "PER-SLOT TAIL / END" };
    juce::TextButton tailSlotButton { "SL1" };
    juce::TextButton tailModeButton { "AUTO" };
    SettingsValueStepperComponent tailEndStepper { 20, 5000, 10, " ms", 1000, false, 1.0f, 0 };
    juce::Label noiseFloorLabel { {}, "NOISE FLOOR" };
    juce::TextButton noiseFloorModeButton { "AUTO" };
    SettingsValueStepperComponent noiseFloorStepper { -960, -100, 5, " dB", -600, false, 0.1f, 1 };
    juce::Label endThresholdLabel { {}, "END THRESHOLD" };
    SettingsValueStepperComponent endThresholdStepper { 0, 36, 1, " dB", 6, true, 1.0f, 0 };
    juce::Label endPadLabel { {}, "END PAD" };
    SettingsValueStepperComponent endPadStepper { 0, 1000, 10, " ms", 180, false, 1.0f, 0 };
    juce::Label fadeOutLabel { {}, "FADE OUT" };
    SettingsValueStepperComponent fadeOutStepper { 10, 5000, 10, " ms", 150, false, 1.0f, 0 };
    juce::Label curveLabel { {}, "CURVE" };
    juce::TextButton curveButton { "LINEAR" };
    std::unique_ptr<TokenNamingEditorComponent> namingEditor;
    juce::TextButton okButton { "OK" };
    juce::TextButton cancelButton { "CANCEL" };
    juce::TextButton reloadApplyButton { "RELOAD AND APPLY" };
    juce::TextButton resetDefaultsButton { "RESET DEFAULTS" };

    int selectedTailSlot = 0;
    /** Set while the window writes its own controls; every control handler returns at once. */
    bool updatingControls = false;
    /** Set by OK and CANCEL just before onClose. */
    bool closing = false;

    /** Counts the project changes since the window opened (closeProjectAlerts). */
    juce::uint64 projectSerial = 0;
    /** The alert windows about the project now shown (those the alerts made as windows). */
    std::vector<juce::Component::SafePointer<juce::Component>> projectAlertWindows;
    /** Shows an alert about the project asked for while projectSerial was `askedInProject`:
        nothing when another project came since, else kept for closeProjectAlerts. */
    void showProjectMessage (juce::uint64 askedInProject, const juce::String& title, const juce::String& message);
    void keepProjectAlert (juce::Component* shown);

    /** The window's width over 700, limited to 1..2, as of the last slot-box rebuild. */
    float uiScale = 1.0f;
    juce::Rectangle<int> inputsOutputsArea, sampleRateBufferArea, samplePlaybackArea, sampleTrimArea, namingArea;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MinimalAudioSettingsComponent)
};
