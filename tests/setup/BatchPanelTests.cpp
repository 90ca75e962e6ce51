// The setup panel's BATCH mode in the real editor under Xvfb: the range strip under the keyboard,
// the request it hands over, START with its folder choice and key detection, and the controls that
// follow the mode.

#include "setup/SetupPanelFixture.h"
#include "ui/setup/BatchRules.h"

namespace
{
class BatchPanel : public SetupPanel
{
protected:
    // The panel in BATCH mode with the octave from 48 in view; requests are kept, not run.
    Panel& openBatch()
    {
        auto& panel = open();
        panel.onStartBatch = [this] (const VirtualInstrumentBatchRequest& request) { requests.push_back (request); };
        panel.folderChooserLauncher = [this] (const juce::String& title, const juce::File& start, int flags,
                                              std::function<void (const juce::File&)> onChosen) {
            chooserTitle = title;
            chooserStart = start;
            chooserFlags = flags;
            ++chooserCalls;
            pendingChoice = std::move (onChosen);
        };
        panel.modeBox.setSelectedId (3, juce::sendNotificationSync);
        showMiddleKeys (panel);
        return panel;
    }

    // A point on the strip, in window coordinates, at strip x.
    juce::Point<float> onStrip (Panel& panel, float x)
    {
        auto& strip = *panel.batchRange;
        return editor().getLocalPoint (&strip, juce::Point<float> (x, (float) strip.getHeight() * 0.5f));
    }

    float centreOf (Panel& panel, int note) { return panel.batchRange->keyArea (note).getCentreX(); }

    bool preferenceStored (const juce::String& key)
    {
        bool stored = false;
        zorvi::ui::readUiPreferences ([&] (juce::PropertySet& file) { stored = file.containsKey (key); });
        return stored;
    }

    std::vector<VirtualInstrumentBatchRequest> requests;
    juce::String chooserTitle;
    juce::File chooserStart;
    int chooserFlags = 0, chooserCalls = 0;
    std::function<void (const juce::File&)> pendingChoice;
    juce::TemporaryFile destination { "zq-batch-destination" };
};
} // namespace

// Catches a press that moves the wrong end, a drag that passes the other end, a nearest key that
// skips black keys, a callback missing on a drag that changes nothing, and setRange past 0..127.
TEST_F (BatchPanel, TheStripMovesTheNearerEnd)
{
    auto& panel = openBatch();
    auto& strip = *panel.batchRange;
    ASSERT_TRUE (strip.isVisible());
    EXPECT_EQ (strip.getX(), panel.keyboard->getX());
    EXPECT_EQ (strip.getWidth(), panel.keyboard->getWidth());
    EXPECT_EQ (strip.getY(), panel.keyboard->getBottom());
    int calls = 0;
    auto forward = strip.onRangeChanged;
    strip.onRangeChanged = [&calls, forward] (int a, int b) {
        ++calls;
        forward (a, b);
    };
    const auto setRange = [&panel] (int start, int end) {
        panel.batchRangeStart = start;
        panel.batchRangeEnd = end;
        panel.updateBatchControls();
    };

    struct Press
    {
        const char* name;
        int start, end;
        float x;
        int expectedStart, expectedEnd;
    };
    const float boundaryDE = strip.keyArea (50).getRight(); // D3 | E3, where D#3 sits
    const Press presses[] = {
        { "on the start key's left edge", 52, 64, strip.keyArea (52).getX(), 51, 64 },
        { "left of the range", 52, 64, centreOf (panel, 50), 50, 64 },
        { "right of the range", 52, 64, centreOf (panel, 67), 52, 67 },
        { "inside, nearer the end", 52, 64, centreOf (panel, 62), 52, 62 },
        { "a black key's centre is nearest", 48, 64, boundaryDE, 51, 64 },
    };
    for (const auto& p : presses)
    {
        setRange (p.start, p.end);
        input->pause();
        input->click (onStrip (panel, p.x));
        EXPECT_EQ (panel.batchRangeStart, p.expectedStart) << p.name;
        EXPECT_EQ (panel.batchRangeEnd, p.expectedEnd) << p.name;
        EXPECT_EQ (strip.rangeStart, p.expectedStart) << p.name;
    }

    // The start dragged past the end stops on it; so does the end dragged below the start.
    setRange (52, 64);
    input->pause();
    calls = 0;
    input->press (onStrip (panel, centreOf (panel, 52)));
    input->drag (onStrip (panel, centreOf (panel, 72)));
    input->drag (onStrip (panel, centreOf (panel, 74)));
    input->release (onStrip (panel, centreOf (panel, 74)));
    EXPECT_EQ (panel.batchRangeStart, 64);
    EXPECT_EQ (panel.batchRangeEnd, 64);
    EXPECT_EQ (calls, 3) << "every press and drag reports, also when nothing changed";
    setRange (52, 64);
    input->pause();
    input->press (onStrip (panel, centreOf (panel, 67)));
    input->drag (onStrip (panel, centreOf (panel, 48)));
    input->release (onStrip (panel, centreOf (panel, 48)));
    EXPECT_EQ (panel.batchRangeStart, 52);
    EXPECT_EQ (panel.batchRangeEnd, 52);

    struct Range
    {
        int a, b, start, end;
    };
    for (const auto& r : { Range { 90, 30, 30, 90 }, Range { 130, 140, 127, 127 }, Range { -5, 10, 0, 10 } })
    {
        strip.setRange (r.a, r.b);
        EXPECT_EQ (strip.rangeStart, r.start) << r.a << "," << r.b;
        EXPECT_EQ (strip.rangeEnd, r.end) << r.a << "," << r.b;
    }
}

// Catches a key inspector that counts every key of the instrument while a batch samples only the
// keys of its range ("128 INCLUDED" and "3200 PLANNED TRIGGERS" for a range of 3 keys), and one
// that does not follow the range as it is dragged on the strip.
TEST_F (BatchPanel, TheInspectorCountsTheKeysOfTheRange)
{
    auto& panel = openBatch();
    pretendDetection (1, 0, 127, 20); // every key sounds
    panel.refreshMidiNoteMap();
    if (panel.inspectorEditsSelection)
        input->click (centre (panel.setGlobalButton));
    ASSERT_FALSE (panel.inspectorEditsSelection);
    ASSERT_EQ (panel.workingPlan.settings.velocityLayers * panel.workingPlan.settings.repetitions, 25);
    const auto times = juce::String::fromUTF8 (" \xc3\x97 ");

    // The range's end dragged from C5 down to D4: C4-D4, three keys.
    panel.batchRangeStart = 60;
    panel.batchRangeEnd = 72;
    panel.updateBatchControls();
    panel.refreshInspector();
    EXPECT_EQ (panel.inspectorStatusLabel.getText(), "13 INCLUDED  /  13 DETECTED  /  0 MANUAL  /  0 EXCLUDED");
    input->pause();
    input->press (onStrip (panel, centreOf (panel, 72)));
    input->drag (onStrip (panel, centreOf (panel, 66)));
    input->drag (onStrip (panel, centreOf (panel, 62)));
    input->release (onStrip (panel, centreOf (panel, 62)));
    ASSERT_EQ (panel.batchRangeStart, 60);
    ASSERT_EQ (panel.batchRangeEnd, 62);
    EXPECT_EQ (panel.inspectorStatusLabel.getText(), "3 INCLUDED  /  3 DETECTED  /  0 MANUAL  /  0 EXCLUDED");
    EXPECT_EQ (panel.keyMapStatusLabel.getText(), juce::String ("RANGE C4") + juce::String::fromUTF8 ("\xe2\x80\x93") + "D4  /  0 CUSTOM KEYS  /  CH 1");
    EXPECT_TRUE (panel.includedKeysLabel.getText().startsWith ("75 PLANNED TRIGGERS  /  VV 5" + times + "RR 5")) << panel.includedKeysLabel.getText();
    EXPECT_EQ (panel.batchFolderLabel.getText(), "3 INCLUDED KEYS  /  C4-D4") << "the mode line and the inspector disagree";

    // A key of the range excluded by hand: counted as excluded, its triggers gone.
    panel.workingPlan.keys[61].include = -1;
    panel.refreshInspector();
    EXPECT_EQ (panel.inspectorStatusLabel.getText(), "2 INCLUDED  /  3 DETECTED  /  0 MANUAL  /  1 EXCLUDED");
    EXPECT_TRUE (panel.includedKeysLabel.getText().startsWith ("50 PLANNED TRIGGERS")) << panel.includedKeysLabel.getText();

    // SINGLE mode samples from every key again.
    panel.modeBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (panel.inspectorStatusLabel.getText(), "127 INCLUDED  /  128 DETECTED  /  0 MANUAL  /  1 EXCLUDED");
    EXPECT_TRUE (panel.includedKeysLabel.getText().startsWith ("3175 PLANNED TRIGGERS")) << panel.includedKeysLabel.getText();
}

// Catches a bracket that disappears, leaves the strip or changes colour when its range is scrolled
// off either side.
TEST_F (BatchPanel, TheBracketStaysAtTheEdgeWhenScrolledOff)
{
    auto& panel = openBatch();
    auto& strip = *panel.batchRange;
    const auto close = [] (juce::Colour actual, juce::Colour expected) {
        return std::abs (actual.getRed() - expected.getRed()) <= 3 && std::abs (actual.getGreen() - expected.getGreen()) <= 3
               && std::abs (actual.getBlue() - expected.getBlue()) <= 3 && std::abs (actual.getAlpha() - expected.getAlpha()) <= 3;
    };
    const int middleY = strip.getHeight() / 2 - 1;
    const int w = strip.getWidth();
    // On the 9 px strip the bar under the keys spans the bracket's sides: a side is orange at 0xe0
    // under bright orange at 0x38.
    const auto bar = zorvi::ui::setup::brightOrange.withAlpha ((juce::uint8) 0x38);
    const auto orange = zorvi::ui::setup::orange.withAlpha ((juce::uint8) 0xe0).overlaidWith (bar);

    // Wholly left of the visible keys: a 1 px bracket at the left edge.
    strip.setRange (0, 10);
    auto image = renderComponent (strip);
    EXPECT_TRUE (close (image.getPixelAt (1, middleY), orange)) << image.getPixelAt (1, middleY).toDisplayString (true);
    EXPECT_EQ (image.getPixelAt (4, middleY).getAlpha(), 0) << "the bracket is wider than at the edge";

    // Wholly right of them: at the right edge.
    strip.setRange (120, 127);
    image = renderComponent (strip);
    EXPECT_TRUE (close (image.getPixelAt (w - 2, middleY), orange)) << image.getPixelAt (w - 2, middleY).toDisplayString (true);
    EXPECT_EQ (image.getPixelAt (w - 5, middleY).getAlpha(), 0);

    // On screen: the bar under the keys in bright orange.
    strip.setRange (50, 70);
    image = renderComponent (strip);
    const int barX = juce::roundToInt (centreOf (panel, 60));
    const int barY = strip.getHeight() - 6;
    EXPECT_TRUE (close (image.getPixelAt (barX, barY), bar)) << image.getPixelAt (barX, barY).toDisplayString (true);
}

// Catches a request with keys outside the range or out of order, floors kept from another channel,
// and an empty range that starts anything or stores the preferences.
TEST_F (BatchPanel, TheRequestTakesTheIncludedKeysOfTheRange)
{
    auto& panel = openBatch();
    panel.batchFolder = destination.getFile();
    pretendDetection (1, 36, 84, 20);
    panel.refreshMidiNoteMap();
    panel.noteNames[60] = "Kick";

    // Empty, inverted and all-excluded ranges: the error, nothing emitted, nothing stored.
    struct Empty
    {
        const char* name;
        int start, end, excluded;
    };
    for (const auto& c : { Empty { "no detected key", 100, 110, -1 }, Empty { "inverted", 62, 60, -1 }, Empty { "every key excluded", 61, 61, 61 } })
    {
        panel.batchRangeStart = c.start;
        panel.batchRangeEnd = c.end;
        if (c.excluded >= 0)
            panel.workingPlan.keys[(size_t) c.excluded].include = -1;
        panel.showStatus ({}, false);
        panel.emitBatchRequest();
        EXPECT_EQ (panel.statusLabel.getText(), "NO INCLUDED KEYS IN THE BATCH RANGE") << c.name;
        EXPECT_TRUE (panel.statusIsError) << c.name;
        panel.workingPlan.keys[61].include = 0;
    }
    EXPECT_TRUE (requests.empty());
    EXPECT_FALSE (preferenceStored ("virtualInstrumentBatchRangeStart")) << "an empty range stored the preferences";

    // 60..63 with 61 and 63 excluded: 60 and 62, ascending, with their floors.
    panel.batchRangeStart = 60;
    panel.batchRangeEnd = 63;
    panel.workingPlan.keys[61].include = -1;
    panel.workingPlan.keys[63].include = -1;
    panel.emitBatchRequest();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].includedKeys, (std::vector<int> { 60, 62 }));
    EXPECT_EQ (requests[0].velocityFloors[60], 20);
    EXPECT_EQ (requests[0].noteNames[60], "Kick");
    EXPECT_EQ (requests[0].destinationFolder, destination.getFile().getFullPathName());
    EXPECT_EQ (requests[0].plan.mode, 3);
    EXPECT_EQ (requests[0].plan.start, 60);
    EXPECT_EQ (requests[0].plan.end, 63);
    EXPECT_TRUE (preferenceStored ("virtualInstrumentBatchRangeStart"));

    // The panel on channel 2: the detection (channel 1) gives no floors; only keys included by
    // hand remain.
    panel.workingPlan.keys[62].include = 1;
    panel.channelBox.setSelectedId (2, juce::sendNotificationSync);
    panel.emitBatchRequest();
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_EQ (requests[1].includedKeys, (std::vector<int> { 62 }));
    EXPECT_EQ (requests[1].velocityFloors[62], 0);
}

// Catches START without a folder that does not ask (or asks "overwrite?" of a folder that is only
// written into) or does not go on after the choice, a key detection run when the detection is
// current or skipped when it is not, and a start that goes ahead after its detection was stopped.
TEST_F (BatchPanel, StartChoosesTheFolderAndDetectsKeysWhenNeeded)
{
    auto& panel = openBatch();
    loadDrum (panel);
    panel.batchRangeStart = 60;
    panel.batchRangeEnd = 62;

    // No folder: the chooser opens at Documents/"Zorvi Batch" (the user has a Documents folder)
    // and nothing else happens yet.
    zorvi::test::ScopedTemporaryFolder home;
    const zorvi::test::ScopedEnvironmentVariable homeVariable ("HOME", home.get().getFullPathName());
    ASSERT_TRUE (juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).createDirectory());
    panel.startBatchSampling();
    // The chooser opens once its start folder has been looked at off the window's thread.
    zorvi::test::pumpMessagesUntil ([&] { return chooserCalls > 0; }, 20000);
    ASSERT_EQ (chooserCalls, 1);
    EXPECT_EQ (chooserTitle, "Choose batch destination");
    EXPECT_EQ (chooserStart, juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Zorvi Batch"));
    EXPECT_NE (chooserFlags & juce::FileBrowserComponent::canSelectDirectories, 0);
    EXPECT_NE (chooserFlags & juce::FileBrowserComponent::saveMode, 0);
    EXPECT_EQ (chooserFlags & juce::FileBrowserComponent::warnAboutOverwriting, 0) << "an existing folder is only written into";
    EXPECT_TRUE (panel.batchStartPending);
    EXPECT_FALSE (processor().getKeyDetectionState().running);

    // The choice goes on with the start: the keys follow detection, none has run: it runs first.
    ASSERT_TRUE (destination.getFile().createDirectory());
    pendingChoice (destination.getFile());
    EXPECT_EQ (panel.batchFolder, destination.getFile());
    EXPECT_EQ (panel.chooseFolderButton.getButtonText(), zorvi::ui::batch::folderButtonText (destination.getFile()));
    EXPECT_TRUE (processor().getKeyDetectionState().running);
    EXPECT_EQ (panel.statusLabel.getText(), "DETECTING KEYS FOR BATCH  /  MONITOR MUTED");
    EXPECT_TRUE (requests.empty());

    // Its end emits the request.
    ASSERT_TRUE (settle ([this, &panel] {
        panel.timerCallback();
        return ! processor().getKeyDetectionState().running && ! panel.keyDetectionRequested;
    }, 120000));
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].includedKeys, (std::vector<int> { 60, 61, 62 }));
    EXPECT_EQ (requests[0].velocityFloors[61], 20);
    EXPECT_FALSE (panel.batchStartPending);

    // A current detection: START emits at once.
    panel.startBatchSampling();
    EXPECT_FALSE (processor().getKeyDetectionState().running);
    EXPECT_EQ (requests.size(), 2u);

    // Every key of the range included or excluded by hand: no detection needed, even on channel 2.
    panel.channelBox.setSelectedId (2, juce::sendNotificationSync);
    for (int n = 60; n <= 62; ++n)
        panel.workingPlan.keys[(size_t) n].include = n == 61 ? -1 : 1;
    panel.startBatchSampling();
    EXPECT_FALSE (processor().getKeyDetectionState().running);
    ASSERT_EQ (requests.size(), 3u);
    EXPECT_EQ (requests[2].includedKeys, (std::vector<int> { 60, 62 }));

    // On channel 2 with keys that follow detection: the channel-1 detection does not count; a
    // detection that is stopped drops the start.
    panel.workingPlan.keys[60].include = 0;
    panel.startBatchSampling();
    ASSERT_TRUE (processor().getKeyDetectionState().running);
    EXPECT_EQ (processor().getKeyDetectionState().channel, 2);
    panel.toggleKeyDetection();
    ASSERT_TRUE (settle ([this, &panel] {
        panel.timerCallback();
        return ! processor().getKeyDetectionState().running && ! panel.keyDetectionRequested;
    }, 60000));
    EXPECT_EQ (requests.size(), 3u) << "a stopped detection went on with the batch";
    EXPECT_FALSE (panel.batchStartPending);

    // A dismissed chooser drops a waiting start.
    panel.batchFolder = juce::File();
    panel.startBatchSampling();
    zorvi::test::pumpMessagesUntil ([&] { return chooserCalls > 1; }, 20000);
    ASSERT_EQ (chooserCalls, 2);
    pendingChoice (juce::File());
    EXPECT_FALSE (panel.batchStartPending);
    EXPECT_EQ (requests.size(), 3u);
}

// Catches batch controls that do not follow the mode, the folder and the detection.
TEST_F (BatchPanel, ControlsFollowTheMode)
{
    auto& panel = openBatch();
    panel.batchRangeStart = 60;
    panel.batchRangeEnd = 62;
    panel.updateBatchControls();
    EXPECT_EQ (panel.startButton.getButtonText(), "START BATCH");
    EXPECT_EQ (panel.chooseFolderButton.getButtonText(), "CHOOSE FOLDER");
    EXPECT_TRUE (panel.chooseFolderButton.isEnabled());
    EXPECT_TRUE (panel.batchRange->isVisible());
    EXPECT_EQ (panel.batchFolderLabel.getText(), "KEY SCAN RUNS AUTOMATICALLY  /  C4-D4");

    panel.batchFolder = destination.getFile().getSiblingFile ("Drums");
    pretendDetection (1, 36, 84, 20);
    panel.updateBatchControls();
    EXPECT_EQ (panel.chooseFolderButton.getButtonText(), "FOLDER  /  DRUMS");
    EXPECT_EQ (panel.batchFolderLabel.getText(), "3 INCLUDED KEYS  /  C4-D4");

    panel.modeBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (panel.startButton.getButtonText(), "START");
    EXPECT_FALSE (panel.batchRange->isVisible());
    EXPECT_FALSE (panel.chooseFolderButton.isEnabled());
    EXPECT_EQ (panel.batchFolderLabel.getText(), "CURRENT NOTE");
}
