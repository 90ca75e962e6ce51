// The bare application the start-up benchmark (measure-answer) measures the program beside: JUCE's
// application object, a window of the main window's size at 100 % under the native title bar, and
// the audio device opened from the same stored setup ("audioSetup" of the settings file in
// XDG_CONFIG_HOME) through the program's own device types (its JACK device), with a callback that
// does nothing with the audio. A click anywhere in the window opens a popup menu, as a click on the
// program's project button does: the answer the benchmark waits for.

#include "app/AudioDeviceStartup.h"
#include "app/JackAudioDevice.h"

#include <JuceHeader.h>

namespace
{
class SilentCallback final : public juce::AudioIODeviceCallback
{
public:
    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int outputCount, int samples,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        for (int channel = 0; channel < outputCount; ++channel)
            if (outputs[channel] != nullptr)
                juce::FloatVectorOperations::clear (outputs[channel], samples);
    }
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}
};

class MenuOnClick final : public juce::Component
{
public:
    MenuOnClick() { setSize (700, 573); }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff101418)); }

    void mouseDown (const juce::MouseEvent&) override
    {
        juce::PopupMenu menu;
        menu.addItem (1, "NEW PROJECT");
        menu.addItem (2, "OPEN PROJECT...");
        menu.addItem (3, "SAVE PROJECT");
        menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this));
    }
};

class BareWindow final : public juce::DocumentWindow
{
public:
    BareWindow()
        : juce::DocumentWindow ("Bare", juce::Colours::black, juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton)
    {
        setUsingNativeTitleBar (true);
        setContentOwned (new MenuOnClick(), true);
        if (const auto* primary = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            setCentrePosition (primary->userArea.getCentre());
        setVisible (true);
    }

    void closeButtonPressed() override { juce::JUCEApplication::quit(); }
};

class BareStandalone final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Bare Standalone"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        zorvi::standalone::addProgramAudioDeviceTypes (deviceManager);
        auto setup = std::make_unique<juce::XmlElement> ("DEVICESETUP");
        const auto settings = juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", "")).getChildFile ("Zorvi Quendal.settings");
        if (auto properties = juce::parseXML (settings))
            for (auto* value : properties->getChildWithTagNameIterator ("VALUE"))
                if (value->getStringAttribute ("name") == "audioSetup")
                    if (auto* device = value->getChildByName ("DEVICESETUP"))
                        setup = std::make_unique<juce::XmlElement> (*device);
        // The stored type's devices, each side's default where the stored name is not among them
        // (as the program repairs it), opened once.
        for (auto* type : deviceManager.getAvailableDeviceTypes())
        {
            if (type->getTypeName() != setup->getStringAttribute ("deviceType"))
                continue;
            type->scanForDevices();
            for (const bool input : { true, false })
            {
                const auto attribute = input ? "audioInputDeviceName" : "audioOutputDeviceName";
                const auto names = type->getDeviceNames (input);
                if (! names.contains (setup->getStringAttribute (attribute)))
                    setup->setAttribute (attribute, names[type->getDefaultDeviceIndex (input)]);
            }
        }
        deviceManager.initialise (zorvi::standalone::standaloneInputChannels, zorvi::standalone::standaloneOutputChannels, setup.get(), false);
        deviceManager.addAudioCallback (&callback);
        window = std::make_unique<BareWindow>();
    }

    void shutdown() override
    {
        window = nullptr;
        deviceManager.removeAudioCallback (&callback);
        deviceManager.closeAudioDevice();
    }

private:
    juce::AudioDeviceManager deviceManager;
    SilentCallback callback;
    std::unique_ptr<BareWindow> window;
};
} // namespace

int main (int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return new BareStandalone(); };
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
