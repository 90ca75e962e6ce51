// The quit of the program on a JACK server: from the quit on, no cycle of the server reaches the
// framework's processor player (its road takes the device manager's lock, the player's and its MIDI
// collector's, and once allocates); the program's own path plays until the device stops.

#include "app/ApplicationSettings.h"
#include "app/StandaloneApp.h"
#include "engine/PluginProcessor.h"
#include "support/JackTestSupport.h"
#include "support/RealtimeCheck.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

juce::JUCEApplicationBase* juce_CreateApplication();

using zorvi::test::ScopedJackCycleCheck;
using namespace zorvi::test::jack;

// Catches JACK cycles that ran through the framework's player while the program ended (1-6 cycles
// in 5 of 13 quits: the program's path left the device before the framework's teardown took the
// player away, so the device manager called the player, with three blocking locks a cycle and once
// an allocation). The program, opened on the server's "system" device as it opens it at its start,
// ends three times; no cycle during its end passes through the player or the manager's road, and
// none is forbidden.
TEST_F (JackServerFixture, NoCycleReachesTheFrameworksPlayerFromTheQuitOn)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display";
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    {
        juce::PropertiesFile settings (zorvi::standalone::getApplicationSettingsOptions());
        settings.setValue ("audioSetup", "<DEVICESETUP deviceType=\"JACK\" audioInputDeviceName=\"system\" audioOutputDeviceName=\"system\"/>");
        ASSERT_TRUE (settings.saveIfNeeded());
    }
    for (int quit = 0; quit < 3; ++quit)
    {
        SCOPED_TRACE ("quit " + juce::String (quit + 1));
        auto app = std::make_unique<StandaloneApp>();
        juce::StringArray alerts;
        app->showAlert = [&alerts] (const juce::String& title, const juce::String& message) { alerts.add (title + "/" + message); };
        app->stopDispatchLoop = [] {};
        app->tellOnStandardError = [] (const juce::String&) {};
        app->initialise ({});
        ASSERT_NE (app->getActiveEditor(), nullptr);
        auto* holder = app->getPluginHolder();
        ASSERT_NE (holder, nullptr);
        auto* device = holder->deviceManager.getCurrentAudioDevice();
        ASSERT_NE (device, nullptr) << alerts.joinIntoString ("\n");
        ASSERT_EQ (device->getTypeName(), "JACK");

        const ScopedJackCycleCheck check;
        const long before = ScopedJackCycleCheck::countCheckedCycles();
        ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([before] { return ScopedJackCycleCheck::countCheckedCycles() >= before + 20; }, 30000))
            << "no cycle ran marked";
        zorvi::test::takeRealtimeViolations();

        app->shutdown();
        app.reset();
        for (const auto& violation : zorvi::test::takeRealtimeViolations())
        {
            EXPECT_FALSE (violation.passesThrough ("juce::AudioProcessorPlayer")) << violation.describe();
            EXPECT_FALSE (violation.passesThrough ("juce::AudioDeviceManager")) << violation.describe();
            if (! violation.isTheHostedPlugInsOwn())
                ADD_FAILURE() << "while the program ended: " << violation.describe();
        }
    }
}
