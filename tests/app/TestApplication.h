#pragma once
// The application as the quit's tests run it: the real application object with its window, over the
// sandbox's settings and a fake audio interface, its quits counted and its standard error collected.

#include "app/StandaloneApp.h"
#include "support/FakeAudioDevice.h"
#include "support/TestHelpers.h"
#include "ui/editor/PluginEditor.h"

#include <memory>
#include <vector>

juce::JUCEApplicationBase* juce_CreateApplication();

namespace zorvi::test
{
/** The application over the sandbox's settings and a fake interface, its quits counted and its
    standard error lines collected. */
struct TestApplication
{
    explicit TestApplication (const juce::String& commandLine)
    {
        juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
        app = std::make_unique<StandaloneApp>();
        app->prepareDeviceManager = [] (juce::AudioDeviceManager& manager) {
            auto type = std::make_unique<FakeAudioDeviceType>();
            type->plugInput (device ("Interface", 8, 48000.0));
            type->plugOutput (device ("Interface", 2, 48000.0));
            manager.addAudioDeviceType (std::move (type));
        };
        app->showAlert = [this] (const juce::String& title, const juce::String& message) {
            alerts.add (title + "/" + message);
            alertKinds.push_back (zorvi::ui::AlertKind::failure);
        };
        app->stopDispatchLoop = [this] { ++quits; };
        app->tellOnStandardError = [this] (const juce::String& line) { lines.add (line); };
        app->initialise (commandLine);
        editor = app->getActiveEditor();
        if (editor != nullptr)
            editor->importAlertLauncher = [this] (zorvi::ui::AlertKind kind, const juce::String& title, const juce::String& message) {
                alerts.add (title + "/" + message);
                alertKinds.push_back (kind);
            };
    }

    ~TestApplication()
    {
        app->shutdown();
        pumpMessages (20);
        app.reset();
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        pumpMessages (20);
    }

    ZorviQuendalAudioProcessor& processor() { return *app->getProcessor(); }

    /** The user quits: the close button, and DON'T SAVE when the window asks. Whether the program
        then ended its loop. */
    bool quitLettingTheWorkGo()
    {
        app->systemRequestedQuit();
        if (! pumpMessagesUntil ([this] { return quits > 0 || (editor != nullptr && editor->confirmDialog != nullptr); }, 30000))
            return false;
        if (quits == 0)
            editor->confirmDialog->getSecondaryButton().triggerClick();
        return pumpMessagesUntil ([this] { return quits > 0; }, 30000);
    }

    std::unique_ptr<StandaloneApp> app;
    ZorviQuendalAudioProcessorEditor* editor = nullptr;
    int quits = 0;
    juce::StringArray lines, alerts;
    /** The window's alerts' kinds, in their order (the shell's are all failures). */
    std::vector<zorvi::ui::AlertKind> alertKinds;
};

} // namespace zorvi::test
