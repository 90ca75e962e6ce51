// The framework's ALSA devices as the program gives them to its device manager: their cycles reach
// the processor through the program's own road, and a cycle that never ends (a hosted instrument's
// render that does not return) holds neither a device change nor the device's close, as with the
// program's JACK devices. Runs on a device of ALSA's null kind (it discards what is played, at no
// pace of its own), defined for the test in a configuration file of its own: no sound card needed.
#include "app/JackAudioDevice.h"
#include "app/LeavableAudioDevice.h"
#include "app/ProcessorAudioPath.h"
#include "support/HoldingProcessor.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace
{
using zorvi::standalone::ProcessorAudioPath;
using zorvi::test::HoldingProcessor;

constexpr const char* testDeviceName = "Zorvi test null device";

/** A device manager with the program's device types, on an ALSA device of the null kind (output
    only), which ALSA reads from a configuration file given beside its own. */
class NullAlsaDevice : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto systemConfig = juce::File ("/usr/share/alsa/alsa.conf");
        if (! systemConfig.existsAsFile())
            GTEST_SKIP() << "no ALSA configuration here";
        const auto config = folder.get().getChildFile ("null-device.conf");
        ASSERT_TRUE (config.replaceWithText (juce::String ("pcm.zorvitest {\n    type null\n    hint {\n        show on\n        description \"")
                                             + testDeviceName + "\"\n    }\n}\n"));
        configPath = std::make_unique<zorvi::test::ScopedEnvironmentVariable> (
            "ALSA_CONFIG_PATH", systemConfig.getFullPathName() + ":" + config.getFullPathName());

        zorvi::standalone::addProgramAudioDeviceTypes (manager);
        for (auto* type : manager.getAvailableDeviceTypes())
            if (type->getTypeName() == "ALSA")
                alsa = type;
        ASSERT_NE (alsa, nullptr) << "no ALSA type";
        alsa->scanForDevices();
        ASSERT_TRUE (alsa->getDeviceNames (false).contains (testDeviceName)) << alsa->getDeviceNames (false).joinIntoString (", ");
        manager.setCurrentAudioDeviceType ("ALSA", true);
    }

    void TearDown() override { manager.closeAudioDevice(); }

    /** Opens the null device at the block size; returns the manager's error. */
    juce::String open (int blockSize)
    {
        auto setup = manager.getAudioDeviceSetup();
        setup.outputDeviceName = testDeviceName;
        setup.inputDeviceName = {};
        setup.sampleRate = 48000.0;
        setup.bufferSize = blockSize;
        setup.useDefaultOutputChannels = true;
        return manager.setAudioDeviceSetup (setup, true);
    }

    bool waitForBlocks (const HoldingProcessor& processor, int count)
    {
        const int target = processor.blocks.load() + count;
        return zorvi::test::pumpMessagesUntil ([&] { return processor.blocks.load() >= target; }, 20000);
    }

    zorvi::test::ScopedTemporaryFolder folder;
    std::unique_ptr<zorvi::test::ScopedEnvironmentVariable> configPath;
    juce::AudioDeviceManager manager;
    juce::AudioIODeviceType* alsa = nullptr;
    std::atomic<bool> muted { false };
};
} // namespace

// Catches a wrapped ALSA type that lists or plays otherwise than the framework's: its name and
// devices, a processor reached through the program's road, a setup change and a close that go
// through the framework's device and leave nothing behind.
TEST_F (NullAlsaDevice, PlaysThroughTheProgramsRoadAndClosesWhole)
{
    EXPECT_TRUE (zorvi::standalone::isLeavableDeviceType (*alsa));
    const int typesBefore = manager.getAvailableDeviceTypes().size();
    zorvi::standalone::addProgramAudioDeviceTypes (manager);
    EXPECT_EQ (manager.getAvailableDeviceTypes().size(), typesBefore) << "a second call added a second ALSA type";
    EXPECT_EQ (manager.getAvailableDeviceTypes().getFirst(), alsa) << "ALSA no longer comes before JACK";

    HoldingProcessor processor;
    {
        ProcessorAudioPath path (manager, muted);
        path.setProcessor (&processor);
        ASSERT_EQ (open (256), "");
        auto* device = manager.getCurrentAudioDevice();
        ASSERT_NE (device, nullptr);
        EXPECT_EQ (device->getTypeName(), "ALSA");
        EXPECT_EQ (alsa->getIndexOfDevice (device, false), alsa->getDeviceNames (false).indexOf (testDeviceName));
        EXPECT_TRUE (device->isPlaying());
        ASSERT_TRUE (waitForBlocks (processor, 20)) << "no cycle reached the processor";
        EXPECT_EQ (processor.prepares.load(), 1);

        ASSERT_EQ (open (512), "");
        ASSERT_TRUE (waitForBlocks (processor, 20)) << "no cycle after the change";
        EXPECT_EQ (manager.getCurrentAudioDevice()->getCurrentBufferSizeSamples(), 512);
        EXPECT_EQ (processor.prepares.load(), 2);
        EXPECT_EQ (processor.releases.load(), 1);

        manager.closeAudioDevice();
        EXPECT_EQ (processor.releases.load(), 2);
        EXPECT_EQ (zorvi::standalone::countLeftFrameworkDevices(), 0);
        const int blocksAfterClose = processor.blocks.load();
        juce::Thread::sleep (50);
        EXPECT_EQ (processor.blocks.load(), blocksAfterClose) << "cycles went on after the close";
        path.setProcessor (nullptr);
    }
}

// Catches the framework's ALSA device holding its lock around a cycle that never ends: its stop
// (a device change) and its close (the quit) waited on that lock for as long as the instrument's
// render did not return. Now the cycle is left with its device, the change and the close go
// through while it is held, the next device opens, and once the cycle ends the next change frees
// the left device and the processor plays again.
TEST_F (NullAlsaDevice, ACycleThatNeverEndsHoldsNeitherAChangeNorTheClose)
{
    HoldingProcessor processor;
    ProcessorAudioPath path (manager, muted);
    path.setProcessor (&processor);
    ASSERT_EQ (open (256), "");
    ASSERT_TRUE (waitForBlocks (processor, 5));

    processor.hold.holdNext();
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return processor.hold.isHeld(); }, 20000));
    // Should a wait regress to waiting for the cycle, it ends by this release instead of never.
    std::atomic<bool> done { false };
    std::thread lastResort ([&] {
        for (int i = 0; i < 300 && ! done.load(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        processor.hold.release();
    });

    ASSERT_EQ (open (512), "") << "the device change failed";
    EXPECT_TRUE (processor.hold.isHeld()) << "the device change waited for the held cycle";
    EXPECT_TRUE (path.isLeftInCycle());
    EXPECT_EQ (zorvi::standalone::countLeftFrameworkDevices(), 1);
    ASSERT_NE (manager.getCurrentAudioDevice(), nullptr);
    EXPECT_TRUE (manager.getCurrentAudioDevice()->isOpen()) << "the next device did not open";

    manager.closeAudioDevice();
    EXPECT_TRUE (processor.hold.isHeld()) << "the close waited for the held cycle";
    EXPECT_EQ (processor.releases.load(), 0) << "released under the held cycle";

    done = true;
    processor.hold.release();
    lastResort.join();
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return ! path.isLeftInCycle(); }, 20000));

    ASSERT_EQ (open (256), "");
    EXPECT_EQ (zorvi::standalone::countLeftFrameworkDevices(), 0) << "the device whose cycle ended was kept";
    EXPECT_TRUE (waitForBlocks (processor, 5)) << "the processor did not play again";
    manager.closeAudioDevice();
    path.setProcessor (nullptr);
}
