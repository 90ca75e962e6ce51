// Live takes on a real JACK device (a server of the test's own, dummy backend) while the world
// around the program changes: other clients connect to the program's ports, leave them and rename
// theirs during the hits; an input the program opened loses its connection at each moment of a
// take (the device restarts); the server is killed at each moment of a take. Hits are played into
// the program's first input by the project's own JACK player, the connections changed by jack_connect
// and jack_disconnect and by a client of the test's own.

#include "app/AudioDeviceLossGuard.h"
#include "app/AudioDeviceStartup.h"
#include "app/JackAudioDevice.h"
#include "app/ProcessorAudioPath.h"
#include "app/StandaloneDeviceSync.h"
#include "engine/PluginProcessor.h"
#include "support/HeldFiling.h"
#include "support/JackTestSupport.h"
#include "support/ProcessorDriver.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <mutex>
#include <thread>

using namespace zorvi::standalone;
using namespace zorvi::test::jack;
using zorvi::test::pumpMessagesUntil;
using zorvi::test::ScopedChildProcess;

namespace
{
/** The program's first and second inputs, named for the test's server. */
juce::String firstInput() { return programPort ("in_1"); }
juce::String secondInput() { return programPort ("in_2"); }

/** Counts the starts and stops of the device (a restart is one of each). */
struct StartCounter final : juce::AudioIODeviceCallback
{
    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int outputCount, int samples,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        for (int channel = 0; channel < outputCount; ++channel)
            juce::FloatVectorOperations::clear (outputs[channel], samples);
    }
    void audioDeviceAboutToStart (juce::AudioIODevice*) override { ++starts; }
    void audioDeviceStopped() override
    {
        ++stops;
        if (processor != nullptr && processor->capturing.load())
            ++stopsInATake;
    }

    int starts = 0, stops = 0, stopsInATake = 0;
    /** The processor whose takes a stop may cut. */
    const ZorviQuendalAudioProcessor* processor = nullptr;
};

/** The standalone program's audio side on the JACK server's "system" device: the device manager with
    the program's device types and loss guard, the processor played through the program's own path,
    and the device sync following the device's starts. The processor listens on its first input, on
    a 4 x 4 matrix with the floors learned; the device opens `openInputs` inputs. */
struct ListeningProgram
{
    explicit ListeningProgram (int openInputs)
    {
        addProgramAudioDeviceTypes (manager);
        guard = std::make_unique<AudioDeviceLossGuard> (manager);
        manager.addAudioCallback (&counter);
        manager.setCurrentAudioDeviceType ("JACK", false);
        manager.getCurrentDeviceTypeObject()->scanForDevices();
        juce::AudioDeviceManager::AudioDeviceSetup setup;
        setup.inputDeviceName = setup.outputDeviceName = "system";
        setup.useDefaultInputChannels = false;
        setup.inputChannels.setRange (0, openInputs, true);
        openingError = manager.setAudioDeviceSetup (setup, true);

        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
        processor = std::make_unique<ZorviQuendalAudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        counter.processor = processor.get();
        sync = std::make_unique<StandaloneDeviceSync> (*processor);
        followsStarts = sync->followDeviceStarts (manager);
        processor->setStandaloneInputChannelMap (getActiveStandaloneInputChannels (manager));
        path = std::make_unique<ProcessorAudioPath> (manager, muteInput);
        path->setProcessor (processor.get());
    }

    ~ListeningProgram()
    {
        path = nullptr;
        sync = nullptr;
        manager.removeAudioCallback (&counter);
        manager.closeAudioDevice();
    }

    ::testing::AssertionResult listen()
    {
        if (openingError.isNotEmpty() || manager.getCurrentAudioDevice() == nullptr)
            return ::testing::AssertionFailure() << "the device did not open: " << openingError;
        if (! followsStarts)
            return ::testing::AssertionFailure() << "the sync does not follow the device's starts";
        processor->captureSlots[0].enabled = true;
        processor->setCaptureSlotInput (0, 0, false);
        zorvi::testing::ProcessorDriver::markFloorsLearned (*processor, -70.0f);
        processor->setMatrixDimensions (4, 4);
        processor->setListening (true);
        if (! processor->listening.load())
            return ::testing::AssertionFailure() << "listening did not start";
        return ::testing::AssertionSuccess();
    }

    juce::BigInteger activeInputs()
    {
        auto* device = manager.getCurrentAudioDevice();
        return device != nullptr ? device->getActiveInputChannels() : juce::BigInteger();
    }

    /** Whether the takes are as expected: `filed` of them, `cut` of them cut short by a device stop
        and marked; any other mark must come from cycles a loaded server dropped (which it does, at
        load, whatever the test does). */
    ::testing::AssertionResult takesAre (int filed, int cut)
    {
        const auto [found, marked] = takes();
        const int cutFound = processor->takesCutByDeviceStop.load();
        const bool dropped = processor->droppedDeviceCycles.load() > 0;
        if (found == filed && cutFound == cut && marked >= cut && (marked == cut || dropped))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << found << " takes filed (" << filed << " expected), " << cutFound << " cut (" << cut
                                             << " expected), " << marked << " marked, " << processor->droppedDeviceCycles.load()
                                             << " cycles dropped";
    }

    /** The filed takes and how many of them are marked as missing audio. */
    std::pair<int, int> takes()
    {
        int filed = 0, marked = 0;
        for (int column = 0; column < processor->columns.load(); ++column)
            for (int row = 0; row < processor->rows.load(); ++row)
                if (const auto info = processor->getCellInfo (column, row); info.hasSample)
                {
                    ++filed;
                    marked += info.droppedDeviceCycles > 0 ? 1 : 0;
                }
        return { filed, marked };
    }

    juce::AudioDeviceManager manager;
    std::unique_ptr<AudioDeviceLossGuard> guard;
    StartCounter counter;
    std::unique_ptr<ZorviQuendalAudioProcessor> processor;
    std::unique_ptr<StandaloneDeviceSync> sync;
    std::atomic<bool> muteInput { false };
    std::unique_ptr<ProcessorAudioPath> path;
    juce::String openingError;
    bool followsStarts = false;
};

/** A JACK client of the test's own with one output, connected to the program's first input; its port
    is renamed on request while it stays connected. */
class RenamingClient
{
public:
    RenamingClient()
    {
        jack_status_t status {};
        client = jack_client_open (testClientName ("zq_renaming").toRawUTF8(), JackNoStartServer, &status);
        if (client == nullptr)
            return;
        port = jack_port_register (client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback (client, silence, this);
        connected = jack_activate (client) == 0 && jack_connect (client, jack_port_name (port), firstInput().toRawUTF8()) == 0;
    }

    ~RenamingClient()
    {
        if (client != nullptr)
        {
            jack_deactivate (client);
            jack_client_close (client);
        }
    }

    bool isConnected() const noexcept { return connected; }
    bool rename (int number) { return jack_port_rename (client, port, ("out_" + juce::String (number)).toRawUTF8()) == 0; }

private:
    static int silence (jack_nframes_t frames, void* argument)
    {
        auto* self = static_cast<RenamingClient*> (argument);
        juce::FloatVectorOperations::clear (static_cast<float*> (jack_port_get_buffer (self->port, frames)), (int) frames);
        return 0;
    }

    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    bool connected = false;
};

/** A JACK client of the test's own that changes connections between other clients' ports at once
    (jack_disconnect's process would start too late for a moment inside a hit on a loaded machine). */
class Patchbay
{
public:
    Patchbay()
    {
        jack_status_t status {};
        client = jack_client_open (testClientName ("zq_patchbay").toRawUTF8(), JackNoStartServer, &status);
    }
    ~Patchbay()
    {
        if (client != nullptr)
            jack_client_close (client);
    }
    bool disconnect (const juce::String& source, const juce::String& destination)
    {
        return client != nullptr && jack_disconnect (client, source.toRawUTF8(), destination.toRawUTF8()) == 0;
    }
    bool connect (const juce::String& source, const juce::String& destination)
    {
        return client != nullptr && jack_connect (client, source.toRawUTF8(), destination.toRawUTF8()) == 0;
    }

private:
    jack_client_t* client = nullptr;
};

/** A 48 kHz mono WAV: half a second of quiet, then a hit that stays loud for three seconds (a 180 Hz
    tone at half of full scale), so that a take stays in its hit long enough for a change made from
    outside to land in it, then a second of quiet. */
juce::File writeLongHitFile (const juce::File& file)
{
    const int lead = (int) (0.5 * serverRate), hit = (int) (3.0 * serverRate), length = lead + hit + (int) serverRate;
    juce::AudioBuffer<float> audio (1, length);
    audio.clear();
    for (int i = 0; i < hit; ++i)
        audio.setSample (0, lead + i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 180.0 * i / serverRate));
    return writeMonoWav (file, audio);
}

enum class Moment
{
    preRoll,
    inTheHit,
    justEnded,
    beingFiled
};

const char* nameOf (Moment moment)
{
    switch (moment)
    {
        case Moment::preRoll: return "pre-roll";
        case Moment::inTheHit: return "in the hit";
        case Moment::justEnded: return "just ended (handed over)";
        case Moment::beingFiled: return "being filed";
    }
    return "";
}

/** Brings a take of the playing hit to a moment, and holds it there (a take that ended is held on
    its way to the library) until the device's callback has stopped (`stopped`), on a thread of its
    own: the message thread must run the device's restart, which waits for the take to be filed. */
class MomentHolder
{
public:
    MomentHolder (ZorviQuendalAudioProcessor& p, Moment m) : processor (p), moment (m)
    {
        if (moment == Moment::beingFiled)
        {
            zorvi::test::HeldFiling::begin();
            processor.beforeFilingCapture = &zorvi::test::HeldFiling::hold;
        }
        if (moment == Moment::justEnded)
            holder = std::thread ([this] {
                std::unique_lock<std::mutex> handOver (processor.captureQueueMutex);
                handOverHeld = true;
                waitUntil ([this] { return release.load(); });
            });
    }

    ~MomentHolder()
    {
        letGo();
        processor.beforeFilingCapture = nullptr;
    }

    /** Whether the take is at the moment (polled on the message thread while the hit plays). */
    bool reached()
    {
        switch (moment)
        {
            case Moment::preRoll: return processor.listening.load() && ! processor.capturing.load();
            case Moment::inTheHit: return processor.capturing.load();
            case Moment::justEnded: return handOverHeld.load() && ! processor.capturing.load() && processor.countCaptureFilings() == 1;
            case Moment::beingFiled: return zorvi::test::HeldFiling::reached.load();
        }
        return false;
    }

    void letGo()
    {
        release = true;
        zorvi::test::HeldFiling::letGo();
        if (holder.joinable())
            holder.join();
    }

private:
    template <typename Condition>
    static void waitUntil (Condition&& condition)
    {
        for (int guard = 0; ! condition() && guard < 60000; ++guard)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    ZorviQuendalAudioProcessor& processor;
    const Moment moment;
    std::thread holder;
    std::atomic<bool> handOverHeld { false }, release { false };
};
} // namespace

// Catches a device restarted by a connection change that leaves the program's channel set as it is:
// another client connecting to the input a take is recorded from, to an input the program did not
// open, to an output, leaving them again, and renaming its port, over and over during six hits. Every
// hit must be filed (none lost, none cut by a restart), listening must go on, and the device must
// not restart once.
TEST_F (LosslessJackServerFixture, OtherClientsConnectingDuringHitsTouchNoTake)
{
    const auto player = buildFolder().getChildFile ("tests/zq_jack_player");
    if (! player.existsAsFile())
        GTEST_SKIP() << "the test player is not built";

    ListeningProgram program (1);
    ASSERT_TRUE (program.listen());
    RenamingClient renaming;
    ASSERT_TRUE (renaming.isConnected());
    const auto inputsBefore = program.activeInputs();
    const int startsBefore = program.counter.starts;

    // The changes go on, one after another, for as long as the hits play: each lands at another
    // moment of a take.
    const auto hits = writeHitsFile (sandbox.root().getChildFile ("hits.wav"), std::vector<float> (6, 0.5f));
    std::atomic<bool> playing { true };
    std::atomic<int> changes { 0 }, failedCalls { 0 };
    std::thread changer ([&] {
        const std::pair<juce::String, juce::String> routes[] = { { "system:capture_2", firstInput() },
                                                                 { "system:capture_3", secondInput() },
                                                                 { programPort ("out_1"), "system:playback_2" } };
        for (int round = 0; playing.load(); ++round)
        {
            const auto& route = routes[(size_t) round % std::size (routes)];
            failedCalls += runPortTool (true, route.first, route.second) ? 0 : 1;
            renaming.rename (round);
            failedCalls += runPortTool (false, route.first, route.second) ? 0 : 1;
            changes += 3;
        }
    });
    ScopedChildProcess playback;
    const auto log = sandbox.root().getChildFile ("player.log");
    ASSERT_TRUE (playback.start (makePlayerCommand (hits, firstInput()), log));
    const bool ended = pumpMessagesUntil ([&] { return ! playback.isRunning(); }, 120000);
    playing = false;
    changer.join();
    ASSERT_TRUE (ended) << "the player did not end";
    ASSERT_TRUE (pumpMessagesUntil ([&] { return program.takes().first >= 6 || ! program.processor->listening.load(); }, 20000));
    program.processor->waitForCaptureFilings();

    EXPECT_GT (changes.load(), 12) << "too few changes to land in the takes";
    EXPECT_EQ (failedCalls.load(), 0);
    EXPECT_EQ (program.counter.starts, startsBefore) << "a connection change restarted the device";
    EXPECT_EQ (program.activeInputs(), inputsBefore);
    EXPECT_TRUE (program.processor->listening.load()) << "listening paused";
    EXPECT_TRUE (program.takesAre (6, 0));
    EXPECT_EQ (program.processor->lostCaptures.load(), 0);
}

// Catches a take thrown away unfiled (or filed without its mark) when an input the program opened
// loses its connection at a moment of the take (the device restarts: its channels change), a take
// that had ended marked as cut, and listening that pauses without saying why. Input 2 is opened
// and fed by the server's second capture port; the hit plays into input 1.
TEST_F (LosslessJackServerFixture, AnOpenedInputThatGoesAwayKeepsTheTakeUnderWay)
{
    const auto player = buildFolder().getChildFile ("tests/zq_jack_player");
    if (! player.existsAsFile())
        GTEST_SKIP() << "the test player is not built";

    struct Case
    {
        Moment moment;
        int takes, marked;
    };
    const Case cases[] = { { Moment::preRoll, 0, 0 }, { Moment::inTheHit, 1, 1 }, { Moment::justEnded, 1, 0 }, { Moment::beingFiled, 1, 0 } };
    const auto hit = writeLongHitFile (sandbox.root().getChildFile ("hit.wav"));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (nameOf (c.moment));
        ListeningProgram program (2);
        ASSERT_TRUE (program.listen());
        ASSERT_EQ (program.activeInputs().toString (2), "11");
        const int stopsBefore = program.counter.stops;
        Patchbay patchbay;

        // Before a hit the change comes before the player starts; at the other moments, once the
        // take is there.
        MomentHolder holder (*program.processor, c.moment);
        ScopedChildProcess playback;
        const auto startPlayer = [&] { return playback.start (makePlayerCommand (hit, firstInput()), sandbox.root().getChildFile ("player.log")); };
        if (c.moment != Moment::preRoll)
        {
            ASSERT_TRUE (startPlayer());
        }
        ASSERT_TRUE (pumpMessagesUntil ([&] { return holder.reached(); }, 30000)) << "the take never reached the moment";

        // Another client takes the second input's only connection away: the device restarts with
        // one input, and the take is filed before the restart is done.
        ASSERT_TRUE (patchbay.disconnect ("system:capture_2", secondInput()));
        std::thread letGo ([&] {
            for (int guard = 0; program.processor->isAudioCallbackPrepared() && guard < 60000; ++guard)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            holder.letGo();
        });
        const bool restarted = pumpMessagesUntil ([&] { return program.activeInputs().toString (2) == "1"; }, 30000);
        letGo.join();
        ASSERT_TRUE (restarted) << "the device did not take the input out";
        EXPECT_EQ (program.counter.stops, stopsBefore + 1);
        EXPECT_EQ (program.processor->countCaptureFilings(), 0) << "the take was not filed before the restart";

        if (c.moment == Moment::preRoll)
        {
            ASSERT_TRUE (startPlayer());
        }
        ASSERT_TRUE (pumpMessagesUntil ([&] { return ! playback.isRunning(); }, 60000));
        program.processor->waitForCaptureFilings();
        EXPECT_TRUE (program.takesAre (c.takes, c.marked));
        // The inputs moved before the restarted device's first cycle: listening paused, and says why.
        EXPECT_EQ (program.processor->inputChannelMap[1].load(), -1);
        EXPECT_FALSE (program.processor->listening.load());
        EXPECT_TRUE (program.processor->listeningStoppedByDeviceChange.load());
    }
}

// Catches a take dropped without a word when the JACK server is killed (or stalls: a suspended
// server process) at a moment of it, one kept without its mark, and a loss message that does not say
// what was kept.
TEST_F (LosslessJackServerFixture, AServerKilledDuringATakeKeepsItMarked)
{
    const auto player = buildFolder().getChildFile ("tests/zq_jack_player");
    if (! player.existsAsFile())
        GTEST_SKIP() << "the test player is not built";

    struct Case
    {
        Moment moment;
        bool stalled;
        int takes, marked;
    };
    const Case cases[] = { { Moment::preRoll, false, 0, 0 }, { Moment::inTheHit, false, 1, 1 }, { Moment::beingFiled, false, 1, 0 },
                           { Moment::inTheHit, true, 1, 1 } };
    const auto hit = writeLongHitFile (sandbox.root().getChildFile ("hit.wav"));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (nameOf (c.moment)) + (c.stalled ? ", server stalled" : ", server killed"));
        if (! server.isRunning())
        {
            ASSERT_TRUE (startServer (serverRate)) << describeServer();
        }
        ListeningProgram program (1);
        ASSERT_TRUE (program.listen());

        MomentHolder holder (*program.processor, c.moment);
        ScopedChildProcess playback;
        ASSERT_TRUE (playback.start (makePlayerCommand (hit, firstInput()), sandbox.root().getChildFile ("player.log")));
        ASSERT_TRUE (pumpMessagesUntil ([&] { return holder.reached(); }, 30000)) << "the take never reached the moment";

        std::unique_ptr<SuspendedServer> suspended;
        if (c.stalled)
            suspended = std::make_unique<SuspendedServer> (server.getPid(), 60000);
        else
        {
            ::kill (server.getPid(), SIGKILL);
            server.stop();
        }
        const bool letGo = pumpMessagesUntil ([&] { return program.manager.getCurrentAudioDevice() == nullptr; }, 30000);
        holder.letGo();
        if (suspended != nullptr)
        {
            suspended->resume();
            EXPECT_FALSE (suspended->watchdogFired());
            server.stop();
        }
        ASSERT_TRUE (letGo) << "the device of the lost server was kept";
        playback.stop();
        ASSERT_TRUE (program.processor->waitForCaptureFilings());

        EXPECT_TRUE (program.takesAre (c.takes, c.marked));
        const bool cut = program.processor->takesCutByDeviceStop.load() > 0;
        EXPECT_EQ (cut, c.marked > 0);
        const auto losses = getAudioDeviceLosses (program.manager);
        EXPECT_EQ (losses.count, 1);
        EXPECT_EQ (losses.lastNotAnswering, c.stalled);
        const auto message = makeAudioDeviceLostMessage (losses.lastDevice, losses.lastNotAnswering, cut);
        EXPECT_EQ (message.contains ("take under way marked AUDIO MISSING"), c.marked > 0) << message;
        EXPECT_TRUE (message.contains ("Recorded takes are kept")) << message;
    }
}

// Catches a restart that cuts a take it could have waited for: a channel set that changes without
// taking an input away (an opened input gaining its first connection, an opened output losing its
// last one) during a hit must wait for the take to end, so that the take is filed whole, then
// restart; listening then pauses, saying why.
TEST_F (LosslessJackServerFixture, ARestartThatLosesNoInputWaitsForTheTakeUnderWay)
{
    const auto player = buildFolder().getChildFile ("tests/zq_jack_player");
    if (! player.existsAsFile())
        GTEST_SKIP() << "the test player is not built";

    struct Case
    {
        const char* name;
        juce::String source;
        juce::String destination;
        bool connect;
        const char* inputsAfter;
    };
    const Case cases[] = {
        { "an opened input gains its first connection", "system:capture_2", secondInput(), true, "11" },
        { "an opened output loses its last connection", programPort ("out_1"), "system:playback_1", false, "1" },
    };
    const auto hit = writeLongHitFile (sandbox.root().getChildFile ("hit.wav"));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ListeningProgram program (2);
        Patchbay patchbay;
        // The second input opened but fed by nothing: the device delivers the first alone.
        ASSERT_TRUE (patchbay.disconnect ("system:capture_2", secondInput()));
        ASSERT_TRUE (pumpMessagesUntil ([&] { return program.activeInputs().toString (2) == "1"; }, 30000));
        ASSERT_TRUE (program.listen());
        const int startsBefore = program.counter.starts;

        ScopedChildProcess playback;
        ASSERT_TRUE (playback.start (makePlayerCommand (hit, firstInput()), sandbox.root().getChildFile ("player.log")));
        ASSERT_TRUE (pumpMessagesUntil ([&] { return program.processor->capturing.load(); }, 30000)) << "the hit was not taken";
        ASSERT_TRUE (c.connect ? patchbay.connect (c.source, c.destination) : patchbay.disconnect (c.source, c.destination));

        ASSERT_TRUE (pumpMessagesUntil ([&] { return program.counter.starts > startsBefore; }, 30000)) << "the device never restarted";
        ASSERT_TRUE (pumpMessagesUntil ([&] { return ! playback.isRunning(); }, 60000));
        program.processor->waitForCaptureFilings();
        EXPECT_EQ (program.counter.stopsInATake, 0) << "the restart cut the take under way";
        EXPECT_EQ (program.counter.starts, startsBefore + 1);
        EXPECT_TRUE (program.takesAre (1, 0));
        EXPECT_EQ (program.activeInputs().toString (2), c.inputsAfter);
        EXPECT_FALSE (program.processor->listening.load());
        EXPECT_TRUE (program.processor->listeningStoppedByDeviceChange.load());
    }
}
