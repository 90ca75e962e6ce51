#pragma once
// The setup panel in the real editor, shown in a window under Xvfb over a standalone processor with
// the `drum` test instrument known to the host; mouse and keys go through the window's peer.

#include "support/InstrumentTestSupport.h"
#include "ui/MainWindowHarness.h"
#include "ui/PeerInput.h"

#include <gtest/gtest.h>

namespace zorvi::ui::testing
{
using Panel = zorvi::ui::VirtualInstrumentSetupComponent;
using zorvi::test::ScopedSettingsSandbox;
using namespace zorvi::test;

// The panel over a window of its own at a UI scale preset, in a fresh sandbox, its timer stopped.
struct PanelAtPreset
{
    explicit PanelAtPreset (int preset) : window (true, preset)
    {
        window.editor().showVirtualInstrumentSetup();
        panel().stopTimer();
    }
    Panel& panel() { return *window.editor().virtualInstrumentSetup; }

    ScopedSettingsSandbox sandbox;
    MainWindowHarness window;
};

class SetupPanel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ignoreXErrorsAsTheApplicationDoes();
        bundle = installTestInstrument (bundleName);
        juce::KnownPluginList list;
        list.addType (describeTestInstrument (bundle));
        zorvi::saveKnownPluginList (list);
        window = std::make_unique<MainWindowHarness>();
        input = std::make_unique<PeerInput> (window->editor());
    }

    void TearDown() override
    {
        input.reset();
        window.reset();
    }

    Editor& editor() { return window->editor(); }
    Processor& processor() { return window->processor(); }

    Panel& open()
    {
        editor().showVirtualInstrumentSetup();
        auto* panel = editor().virtualInstrumentSetup.get();
        EXPECT_NE (panel, nullptr);
        // Its 83 ms timer is stepped by hand, so that a status is read before a tick replaces it.
        panel->stopTimer();
        return *panel;
    }

    bool settle (const std::function<bool()>& condition, int timeoutMs = 20000)
    {
        return pumpMessagesUntil ([&] {
            window->tick();
            return condition();
        }, timeoutMs);
    }

    // Loads the instrument the box shows (as choosing it in the box does) and waits for the load.
    void loadDrum (Panel& panel)
    {
        ASSERT_EQ (panel.instrumentBox.getSelectedId(), 1);
        panel.loadSelectedInstrument (true);
        ASSERT_TRUE (settle ([&panel] { return ! panel.instrumentTaskPending; }));
        processor().getVirtualInstrumentHost().hideInstrumentEditor (0);
    }

    void detectKeys (Panel& panel)
    {
        input->click (centre (panel.detectKeysButton));
        EXPECT_EQ (panel.detectKeysButton.getButtonText(), "STOP");
        ASSERT_TRUE (settle ([this, &panel] {
            panel.timerCallback();
            return ! processor().getKeyDetectionState().running && ! panel.keyDetectionRequested;
        }, 60000));
        panel.timerCallback();
    }

    juce::Point<float> centre (juce::Component& component)
    {
        return editor().getLocalArea (&component, component.getLocalBounds()).toFloat().getCentre();
    }

    // A point on a key, at a fraction of the keyboard's height, in window coordinates.
    juce::Point<float> onKey (Panel& panel, int note, float heightFraction = 0.9f)
    {
        auto& keyboard = *panel.keyboard;
        const auto key = keyboard.getRectangleForKey (note).translated (-keyboard.subKeyOffset, 0.0f);
        const juce::Point<float> local (key.getCentreX(), (float) keyboard.getHeight() * heightFraction);
        return editor().getLocalPoint (&keyboard, local);
    }

    // Scrolls so that the octave from 48 up is in view.
    void showMiddleKeys (Panel& panel)
    {
        panel.keyboard->subKeyOffset = 0.0f;
        panel.keyboard->setLowestVisibleKey (48);
        panel.keyboard->syncSmoothPosition();
    }

    // A finished key detection on a channel, as if it had run: keys first..last audible, each
    // with the floor.
    void pretendDetection (int channel, int first, int last, int floor)
    {
        const std::lock_guard<std::mutex> lock (processor().keyDetectionMutex);
        auto& state = processor().keyDetectionState;
        state = {};
        state.channel = channel;
        state.completed = true;
        for (int n = first; n <= last; ++n)
        {
            state.keyStatus[(size_t) n] = zorvi::KeyDetectionState::audible;
            state.velocityFloors[(size_t) n] = floor;
        }
    }

    // The panel on the loaded `drum` whose keys 36..84 a detection on channel 1 found sounding
    // (floor 20), its key map and inspector refreshed: START can start.
    Panel& openReadyToSample()
    {
        auto& panel = open();
        loadDrum (panel);
        pretendDetection (1, 36, 84, 20);
        panel.refreshMidiNoteMap();
        panel.refreshInspector();
        return panel;
    }

    // Chooses the entry a box shows from its open list, as a user does (Return on the entry the
    // list opens on), and lets the answers arrive.
    void chooseShownEntry (juce::ComboBox& box)
    {
        auto* list = openList (box);
        ASSERT_NE (list, nullptr);
        list->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        closeLists();
        pumpMessages (20);
    }

    // The test instrument bundle the host knows (a derived fixture may choose another).
    juce::String bundleName { "drum" };
    ScopedSettingsSandbox sandbox;
    juce::File bundle;
    std::unique_ptr<MainWindowHarness> window;
    std::unique_ptr<PeerInput> input;
};
} // namespace zorvi::ui::testing

using namespace zorvi::ui::testing;
using namespace zorvi::test;
