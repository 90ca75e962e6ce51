/*
 * Sets up real settings windows over fake audio devices and gives tests the means to drive and
 * read them. Both harnesses first write a stored device setup to the application settings, then
 * create the shell with a hook that plugs fake devices into its device manager, because the shell
 * reads both while it starts. One harness stops at the plug-in holder and opens windows directly;
 * the other initialises the whole application and sends input through its main window's peer.
 * Alerts go to a recorder instead of the screen, and posted messages are delivered explicitly so
 * that their effects are visible when a call returns. The free functions turn combo boxes and
 * processor state into text that tests can compare, or feed in levels and clicks.
 */
#include "SettingsTestSupport.h"

#include "app/ApplicationSettings.h"
#include "ui/editor/PluginEditor.h"
#include "ui/settings/InputChannelPopupItem.h"

namespace juce
{
// JUCE defines this function but does not declare it in its public headers, so the declaration
// here must match JUCE's signature.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace zorvi::test
{
namespace
{
/** Delivers the messages already posted (the shell's start-up alert, posted closes), without
    waiting for more. */
void deliverPostedMessages()
{
    // Passing true makes the call return false once the queue is empty, which ends the loop. The
    // cap of 200 ends it too when handlers keep posting new messages.
    for (int i = 0; i < 200 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}
} // namespace

// Replaces the shared alert functions with ones that capture this recorder, so it must outlive
// every window that can raise an alert. Two recorders cannot work side by side, since the later
// one takes over both functions.
SettingsAlertRecorder::SettingsAlertRecorder()
{
    auto& alerts = zorvi::ui::getSettingsAlerts();
    alerts.showMessage = [this] (const juce::String& title, const juce::String& message, juce::Component*) -> juce::Component*
    {
        messages.add (title + "/" + message);
        return nullptr;
    };
    // The result callback is stored, not run, so the code under test stays in its waiting state
    // until the test calls answer().
    alerts.showOkCancel = [this] (const juce::String& title, const juce::String& message, const juce::String& ok,
                                  const juce::String& cancel, juce::Component*, std::function<void (int)> onResult) -> juce::Component*
    {
        confirmations.add (title + "/" + message + "/" + ok + "/" + cancel);
        pending.push_back (std::move (onResult));
        return nullptr;
    };
}

// Installs the defaults rather than whatever was set before the constructor ran.
SettingsAlertRecorder::~SettingsAlertRecorder()
{
    zorvi::ui::getSettingsAlerts() = zorvi::ui::SettingsAlerts::makeDefault();
}

bool SettingsAlertRecorder::answer (int result)
{
    if (pending.empty())
        return false;
    // The callback leaves the queue before it runs, because it may raise another confirmation and
    // so append to the same vector.
    auto callback = std::move (pending.front());
    pending.erase (pending.begin());
    if (callback)
        callback (result);
    return true;
}

//==============================================================================
SettingsHarness::SettingsHarness (SettingsDeviceScript script)
{
    {
        // The attributes go into the XML as they stand, so the script must supply them quoted and
        // escaped. The inner scope closes the file before the application object exists.
        zorvi::standalone::SharedPropertiesFile file (zorvi::standalone::getApplicationSettingsOptions());
        file.setValue ("audioSetup", "<DEVICESETUP deviceType=\"" + script.deviceType + "\" " + script.storedSetupAttributes + "/>");
        if (script.followInterfaceSampleRate.has_value())
            file.setValue ("followInterfaceSampleRate", *script.followInterfaceSampleRate);
        file.saveMerged();
    }

    app = std::make_unique<StandaloneApp>();
    if (script.deviceType == "Fake")
    {
        // Must be set before createPluginHolder(). The script is captured by value because the
        // constructor's parameter is gone once the constructor returns, while the hook stays with
        // the application.
        app->prepareDeviceManager = [this, script] (juce::AudioDeviceManager& manager)
        {
            auto type = std::make_unique<FakeAudioDeviceType>();
            type->separateInputsAndOutputs = script.separateInputsAndOutputs;
            for (const auto& profile : script.inputs)
                type->plugInput (profile);
            for (const auto& profile : script.outputs)
                type->plugOutput (profile);
            // The raw pointer is taken before ownership moves to the device manager, so it is
            // valid only as long as the holder's manager keeps the type. The removal loop below
            // has to run before the fake type is added, or it would delete that type as well.
            fakeType = type.get();
            if (script.secondTypeName.isNotEmpty())
            {
                // Only the two fake types: what the machine's own types list plays no part.
                while (! manager.getAvailableDeviceTypes().isEmpty())
                    manager.removeAudioDeviceType (manager.getAvailableDeviceTypes().getFirst());
            }
            manager.addAudioDeviceType (std::move (type));
            if (script.secondTypeName.isNotEmpty())
            {
                auto second = std::make_unique<FakeAudioDeviceType> (script.secondTypeName);
                for (const auto& profile : script.secondTypeDevices)
                {
                    second->plugInput (profile);
                    second->plugOutput (profile);
                }
                secondType = second.get();
                manager.addAudioDeviceType (std::move (second));
            }
        };
    }
    // Captures the shared list rather than the harness, so the hook keeps its target alive by
    // itself. Alerts the shell posts are delivered at the end of this constructor, which makes
    // startupAlerts() complete for the test's first check.
    app->showAlert = [alerts = shellAlerts] (const juce::String& title, const juce::String& message)
    {
        alerts->add (title + "/" + message);
    };
    pluginHolder = app->createPluginHolder();
    deliverPostedMessages();
}

// Messages still queued may refer to the holder, so they are delivered while it exists. The holder
// then goes before the application that made it. Windows from openWindow() refer to both the
// holder and this harness and must be destroyed earlier.
SettingsHarness::~SettingsHarness()
{
    deliverPostedMessages();
    pluginHolder.reset();
    app.reset();
}

ZorviQuendalAudioProcessor& SettingsHarness::processor()
{
    return *dynamic_cast<ZorviQuendalAudioProcessor*> (pluginHolder->processor.get());
}

// The callbacks only record: a reprocess completion is kept until the test runs it, so the test
// decides when the work counts as finished. The size is 700 x 573 times the scale, so 1.5 gives
// 1050 x 860, with 859.5 rounded up.
std::unique_ptr<MinimalAudioSettingsComponent> SettingsHarness::openWindow (int initialSlot, float scale)
{
    auto window = std::make_unique<MinimalAudioSettingsComponent> (
        *pluginHolder, processor(), initialSlot,
        [this] (MinimalAudioSettingsComponent::ReprocessCompletion completion) { reprocessRequests.push_back (std::move (completion)); },
        [this] { ++editorRefreshes; },
        [this] (bool ok) { closes.push_back (ok); });
    window->setBounds (0, 0, juce::roundToInt (700.0f * scale), juce::roundToInt (573.0f * scale));
    return window;
}

//==============================================================================
SettingsAppHarness::SettingsAppHarness (SettingsDeviceScript script)
{
    {
        zorvi::standalone::SharedPropertiesFile file (zorvi::standalone::getApplicationSettingsOptions());
        file.setValue ("audioSetup", "<DEVICESETUP deviceType=\"Fake\" " + script.storedSetupAttributes + "/>");
        file.saveMerged();
    }
    app = std::make_unique<StandaloneApp>();
    app->prepareDeviceManager = [script] (juce::AudioDeviceManager& manager)
    {
        auto type = std::make_unique<FakeAudioDeviceType>();
        for (const auto& profile : script.inputs)
            type->plugInput (profile);
        for (const auto& profile : script.outputs)
            type->plugOutput (profile);
        manager.addAudioDeviceType (std::move (type));
    };
    // These hooks must be in place before initialise(). With an empty stopDispatchLoop, the
    // application cannot end the message loop the tests still need through that hook.
    app->showAlert = [] (const juce::String&, const juce::String&) {};
    app->stopDispatchLoop = [] {};
    app->initialise ({});
    // The timer's periodic work (device sync, scale fit) is not part of these tests.
    editor().stopTimer();
    settle();
}

// Lets posted closes and results arrive while the main window and editor still exist, then shuts
// down before deleting the application.
SettingsAppHarness::~SettingsAppHarness()
{
    settle();
    app->shutdown();
    app.reset();
}

// Usable only between initialise() and shutdown(), as it goes through the main window.
ZorviQuendalAudioProcessorEditor& SettingsAppHarness::editor()
{
    return *dynamic_cast<ZorviQuendalAudioProcessorEditor*> (app->getMainWindow()->getActiveEditor());
}

ZorviQuendalAudioProcessor& SettingsAppHarness::processor()
{
    return *app->getProcessor();
}

// Sends a move, a press and a release in the peer's coordinates. Event times run ahead of the
// clock: the first click uses offsets 1010, 1020 and 1030 ms, the second 2040, 2050 and 2060. A
// missing peer records a fatal failure but returns only from this function, so the test itself
// carries on.
void SettingsAppHarness::clickAt (juce::Point<int> editorPosition)
{
    auto* peer = editor().getPeer();
    ASSERT_NE (peer, nullptr);
    const auto point = peer->getComponent().getLocalPoint (&editor(), editorPosition).toFloat();
    const auto send = [&] (juce::ModifierKeys mods)
    {
        eventTime += 10;
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, point, mods, juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis() + eventTime);
    };
    eventTime += 1000; // never part of a double click
    send (juce::ModifierKeys());
    send (juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
    send (juce::ModifierKeys());
    deliverPostedMessages();
}

void SettingsAppHarness::click (juce::Component& component)
{
    clickAt (editor().getLocalPoint (&component, component.getLocalBounds().getCentre()));
}

// False means either that nothing used the key or that the editor has no peer.
bool SettingsAppHarness::pressKey (const juce::KeyPress& key)
{
    auto* peer = editor().getPeer();
    const bool used = peer != nullptr && peer->handleKeyPress (key);
    deliverPostedMessages();
    return used;
}

void SettingsAppHarness::settle()
{
    pumpMessages (30);
}

// Lists the top level only, without entering submenus. A separator is not a heading and has
// identifier 0, so it appears as "0:".
juce::StringArray describeMenu (juce::ComboBox& box)
{
    juce::StringArray entries;
    for (juce::PopupMenu::MenuItemIterator iterator (*box.getRootMenu()); iterator.next();)
    {
        const auto& item = iterator.getItem();
        entries.add (item.isSectionHeader ? "[" + item.text + "]" : juce::String (item.itemID) + ":" + item.text);
    }
    return entries;
}

// Unlike describeMenu(), this leaves out headings and separators, because the combo box counts
// only entries with a non-zero identifier.
juce::StringArray describeItems (juce::ComboBox& box)
{
    juce::StringArray items;
    for (int i = 0; i < box.getNumItems(); ++i)
        items.add (juce::String (box.getItemId (i)) + ":" + box.getItemText (i));
    return items;
}

// The script's defaults contain an "Interface" device on both sides and in the stored setup, so
// all three must be overridden.
SettingsDeviceScript noDeviceYet (const juce::String& secondTypeName)
{
    SettingsDeviceScript script;
    script.inputs.clear();
    script.outputs.clear();
    script.storedSetupAttributes = "audioInputDeviceName=\"\" audioOutputDeviceName=\"\"";
    script.secondTypeName = secondTypeName;
    return script;
}

// Both sides are plugged under the same name even when a channel count is 0.
void plugDevice (FakeAudioDeviceType& type, const juce::String& name, int inputs, int outputs)
{
    type.plugInput (device (name, inputs, 48000.0, { 48000.0 }));
    type.plugOutput (device (name, outputs, 48000.0, { 48000.0 }));
}

// Identifier 0 with text means the text was set without matching an item, and it still counts as
// shown. A selected item with an empty text gives an empty string, not the placeholder.
juce::String shownText (const juce::ComboBox& box)
{
    return box.getSelectedId() != 0 || box.getText().isNotEmpty() ? box.getText() : box.getTextWhenNothingSelected();
}

// Puts a single sample on each mapped channel of an otherwise silent 64-sample block; -30 dB
// becomes a gain of about 0.032. The block is wide enough for the processor's inputs and outputs,
// which share it. An input mapped to a negative channel or one beyond the block is skipped without
// a failure, and when two inputs share a channel the later peak wins.
void feedInputPeaks (ZorviQuendalAudioProcessor& processor, const std::vector<std::pair<int, float>>& inputPeaksDb, int inputChannels)
{
    const int channels = juce::jmax (inputChannels, processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels(), 2);
    juce::AudioBuffer<float> block (channels, 64);
    block.clear();
    for (const auto& [input, peakDb] : inputPeaksDb)
    {
        const int channel = processor.inputChannelMap[(size_t) input].load();
        if (channel >= 0 && channel < channels)
            block.setSample (channel, 10, juce::Decibels::decibelsToGain (peakDb));
    }
    juce::MidiBuffer midi;
    processor.processBlock (block, midi);
}

// Calls the component's handlers directly, so it needs no window or peer, but mouse listeners
// attached to the component hear nothing. Posted messages are not delivered here; the caller must
// pump them.
void click (juce::Component& component)
{
    const auto centre = component.getLocalBounds().getCentre().toFloat();
    const auto now = juce::Time::getCurrentTime();
    const auto event = [&] (juce::ModifierKeys mods)
    {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), centre, mods,
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                 juce::MouseInputSource::defaultTiltY, &component, &component, now, centre, now, 1, false);
    };
    component.mouseDown (event (juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)));
    component.mouseUp (event (juce::ModifierKeys()));
}

// The slot indexes the processor's arrays unchecked, so it must be a valid slot.
juce::String describeTail (ZorviQuendalAudioProcessor& processor, int slot)
{
    const auto s = (size_t) slot;
    return juce::String (processor.tailManual[s].load() ? "MAN " : "AUTO ") + juce::String (processor.tailEndMs[s].load()) + " / "
           + juce::String (processor.fadeOutMs[s].load()) + " / " + juce::String (processor.fadeCurve[s].load());
}

// Entries without an InputChannelPopupItem are skipped, so an index counts these rows and not menu
// entries. The menu's items own the rows; fetch the pointers again after the box is refilled.
std::vector<InputChannelPopupItem*> getPopupRows (juce::ComboBox& box)
{
    std::vector<InputChannelPopupItem*> rows;
    for (juce::PopupMenu::MenuItemIterator iterator (*box.getRootMenu()); iterator.next();)
        if (auto* row = dynamic_cast<InputChannelPopupItem*> (iterator.getItem().customComponent.get()))
            rows.push_back (row);
    return rows;
}
} // namespace zorvi::test
