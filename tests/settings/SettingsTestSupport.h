#pragma once

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "app/StandaloneApp.h"
#include "engine/PluginProcessor.h"
#include "support/FakeAudioDevice.h"
#include "support/JuceTestPrinters.h"
#include "support/TestHelpers.h"
#include "ui/editor/PluginEditor.h"
#include "ui/settings/MinimalAudioSettingsComponent.h"
#include "ui/settings/SettingsAlerts.h"

#include <memory>
#include <optional>
#include <vector>

class InputChannelPopupItem;

namespace zorvi::test
{
/** The devices a test starts with: what the fake type lists, how it opens, and what the
    application settings hold before the holder is made. */
struct SettingsDeviceScript
{
    std::vector<FakeDeviceProfile> inputs { device ("Interface", 8, 48000.0) };
    std::vector<FakeDeviceProfile> outputs { device ("Interface", 2, 48000.0) };
    bool separateInputsAndOutputs = true;
    /** The device type; only "Fake" adds the fake type (any other uses the machine's types). */
    juce::String deviceType = "Fake";
    /** The stored "audioSetup" attributes (the device type is added). */
    juce::String storedSetupAttributes = "audioInputDeviceName=\"Interface\" audioOutputDeviceName=\"Interface\"";
    /** Written as "followInterfaceSampleRate" when set. */
    std::optional<bool> followInterfaceSampleRate;
    /** When not empty: a second fake type of this name, listing these devices as inputs and
        outputs, and no other type of the machine's. */
    juce::String secondTypeName;
    std::vector<FakeDeviceProfile> secondTypeDevices;
};

/** A start before any device was there: the fake type and a second type of the given name list
    no device, none is stored; a test plugs devices into either type afterwards (as a JACK server
    started after the program). */
SettingsDeviceScript noDeviceYet (const juce::String& secondTypeName);

/** Plugs a device of the given name, inputs and outputs into a fake type. */
void plugDevice (FakeAudioDeviceType& type, const juce::String& name, int inputs, int outputs);

/** Records the settings window's alerts and answers its confirmations. Puts JUCE's alerts back
    when it goes. */
class SettingsAlertRecorder
{
public:
    SettingsAlertRecorder();
    ~SettingsAlertRecorder();

    /** "title/message" of every message box shown. */
    juce::StringArray messages;
    /** "title/message/ok/cancel" of every confirmation shown. */
    juce::StringArray confirmations;
    /** Answers the oldest open confirmation (1 APPLY, 0 CANCEL); false when none is open. */
    bool answer (int result);

private:
    std::vector<std::function<void (int)>> pending;
};

/** The real plug-in holder, made by the shell's createPluginHolder on a fake device type inside a
    private settings folder, and the settings windows opened over it. */
class SettingsHarness
{
public:
    explicit SettingsHarness (SettingsDeviceScript script = {});
    ~SettingsHarness();

    ZorviQuendalAudioProcessor& processor();
    juce::StandalonePluginHolder& holder() { return *pluginHolder; }
    juce::AudioDeviceManager& manager() { return pluginHolder->deviceManager; }
    /** The fake type (only with the "Fake" device type). */
    FakeAudioDeviceType& type() { return *fakeType; }
    /** The script's second fake type, or null. */
    FakeAudioDeviceType* secondFakeType() { return secondType; }
    juce::PropertySet& settings() { return *pluginHolder->settings; }
    /** The start-up alerts the shell posted ("title/message"). */
    const juce::StringArray& startupAlerts() const { return *shellAlerts; }

    /** A window at the editor's size for the scale, with recording callbacks. */
    std::unique_ptr<MinimalAudioSettingsComponent> openWindow (int initialSlot = 0, float scale = 1.0f);

    /** Calls of the window's onClose: true for OK, false for CANCEL. */
    std::vector<bool> closes;
    int editorRefreshes = 0;
    /** Completions the window handed to its reprocess request, oldest first. */
    std::vector<MinimalAudioSettingsComponent::ReprocessCompletion> reprocessRequests;
    SettingsAlertRecorder alerts;

private:
    ScopedSettingsSandbox sandbox;
    std::shared_ptr<juce::StringArray> shellAlerts = std::make_shared<juce::StringArray>();
    std::unique_ptr<StandaloneApp> app;
    FakeAudioDeviceType* fakeType = nullptr;
    FakeAudioDeviceType* secondType = nullptr;
    std::unique_ptr<juce::StandalonePluginHolder> pluginHolder;
};

/** The whole application started as a user starts it (windowed, under Xvfb) on a fake device
    type: the main window with the editor, whose SETTINGS button opens the real settings window.
    Mouse and keys go through the main window's peer, as the X server delivers them. */
class SettingsAppHarness
{
public:
    explicit SettingsAppHarness (SettingsDeviceScript script = {});
    ~SettingsAppHarness();

    StandaloneApp& application() { return *app; }
    ZorviQuendalAudioProcessorEditor& editor();
    ZorviQuendalAudioProcessor& processor();
    MinimalAudioSettingsComponent* settingsWindow() { return editor().audioSettingsWindow.get(); }

    /** A click at the centre of a component inside the main window. */
    void click (juce::Component& component);
    /** A click at a point of the editor, in the editor's pixels. */
    void clickAt (juce::Point<int> editorPosition);
    /** A key through the main window's peer, to the component with the keyboard focus. */
    bool pressKey (const juce::KeyPress& key);
    /** Delivers posted messages (a posted close, a popup's result) for a short while. */
    void settle();

    SettingsAlertRecorder alerts;

private:
    std::unique_ptr<StandaloneApp> app;
    juce::int64 eventTime = 0;
};

/** A combo box's popup as listed: "[heading]" for a section heading, else "id:text". */
juce::StringArray describeMenu (juce::ComboBox& box);

/** The identifiers and texts of a combo box's items, "id:text" in order. */
juce::StringArray describeItems (juce::ComboBox& box);

/** The text a combo box shows: its item's or its own, else the text shown when nothing is selected. */
juce::String shownText (const juce::ComboBox& box);

/** Runs the processor's audio callback once with the given peak on each listed input, so that its
    per-input meters read those levels. The input map must include the inputs. */
void feedInputPeaks (ZorviQuendalAudioProcessor& processor, const std::vector<std::pair<int, float>>& inputPeaksDb,
                     int inputChannels);

/** A click on a component: a synthesized mouse down and up at its centre, delivered to the
    component itself (as its peer would after hit-testing). */
void click (juce::Component& component);

/** A slot's pending tail settings as text ("MAN 500 / 150 / 1": mode, tail, fade, curve). */
juce::String describeTail (ZorviQuendalAudioProcessor& processor, int slot);

/** The popup rows of a slot box, in order. */
std::vector<InputChannelPopupItem*> getPopupRows (juce::ComboBox& box);
} // namespace zorvi::test
