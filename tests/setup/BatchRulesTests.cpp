// The batch's rules without a window: the request, each key's settings with its velocity floor and
// retries, when a key is tried again, instrument names and folders, the texts, the range strip's
// geometry and the review's overview.

#include "ui/setup/BatchRules.h"

#include <gtest/gtest.h>

using namespace zorvi;
using namespace zorvi::ui;
using Processor = ZorviQuendalAudioProcessor;

namespace
{
// A plan whose GLOBAL settings sample channel 1 with 3 even layers from velocity 1.
MidiSamplingPlan basePlan()
{
    MidiSamplingPlan plan;
    plan.valid = true;
    plan.settings.midiChannel = 1;
    plan.settings.minimumVelocity = 1;
    plan.settings.maximumVelocity = 127;
    plan.settings.velocityLayers = 3;
    plan.settings.repetitions = 2;
    plan.mode = 3;
    return plan;
}

// A finished detection on a channel: keys first..last audible, each with the floor.
KeyDetectionState detection (int channel, int first, int last, int floor)
{
    KeyDetectionState d;
    d.channel = channel;
    d.completed = true;
    for (int n = first; n <= last; ++n)
    {
        d.keyStatus[(size_t) n] = KeyDetectionState::audible;
        d.velocityFloors[(size_t) n] = floor;
    }
    return d;
}

VirtualInstrumentBatchRequest requestWithFloor (int key, int floor)
{
    VirtualInstrumentBatchRequest request;
    request.plan = basePlan();
    request.includedKeys = { key };
    request.velocityFloors[(size_t) key] = floor;
    return request;
}
} // namespace

// Catches keys outside the range, out of order or excluded in the request, a range taken inverted,
// and floors handed over from a detection made on another channel.
TEST (BatchRequest, KeysAndFloors)
{
    struct Case
    {
        const char* name;
        int planChannel, rangeStart, rangeEnd, excluded, included;
        std::vector<int> keys;
        int floorOf60;
    };
    const Case cases[] = {
        { "the range's detected keys, ascending", 1, 60, 62, -1, -1, { 60, 61, 62 }, 40 },
        { "an excluded key is left out", 1, 60, 62, 61, -1, { 60, 62 }, 40 },
        { "a key included by hand outside detection", 1, 84, 90, -1, 88, { 84, 88 }, 40 },
        { "an inverted range finds nothing", 1, 62, 60, -1, -1, {}, 40 },
        { "every key excluded", 1, 61, 61, 61, -1, {}, 40 },
        { "another channel: only hand-included keys, no floors", 2, 60, 62, -1, 62, { 62 }, 0 },
    };
    for (const auto& c : cases)
    {
        batch::RequestInputs inputs;
        inputs.plan = basePlan();
        inputs.plan.settings.midiChannel = c.planChannel;
        if (c.excluded >= 0)
            inputs.plan.keys[(size_t) c.excluded].include = -1;
        if (c.included >= 0)
            inputs.plan.keys[(size_t) c.included].include = 1;
        inputs.detection = detection (1, 36, 84, 40);
        inputs.destinationFolder = "/tmp/batch";
        inputs.noteNames[60] = "Kick";
        inputs.rangeStart = c.rangeStart;
        inputs.rangeEnd = c.rangeEnd;
        const auto request = batch::makeRequest (inputs);
        EXPECT_EQ (request.includedKeys, c.keys) << c.name;
        EXPECT_EQ (request.velocityFloors[60], c.floorOf60) << c.name;
        EXPECT_EQ (request.noteNames[60], "Kick") << c.name;
        EXPECT_EQ (request.destinationFolder, "/tmp/batch") << c.name;
    }
}

// Catches a floor rule off by its steps, a fourth raise, a floor applied to a custom map or past
// 127, a key's own channel applied, and a key's own velocity map or round robins ignored.
TEST (BatchKeySettings, FloorsAndRetries)
{
    struct Case
    {
        const char* name;
        int floor, retry;
        int minimum, maximum;
    };
    const Case cases[] = {
        { "floor 40, first attempt", 40, 0, 42, 127 },
        { "first retry", 40, 1, 46, 127 },
        { "second retry", 40, 2, 50, 127 },
        { "third retry", 40, 3, 54, 127 },
        { "no fourth raise", 40, 4, 54, 127 },
        { "floor 0 keeps the minimum", 0, 0, 1, 127 },
        { "floor 0 on a retry", 0, 2, 1, 127 },
        { "floor 126 is capped at 127", 126, 0, 127, 127 },
    };
    for (const auto& c : cases)
    {
        const auto settings = batch::keySettings (requestWithFloor (60, c.floor), 60, c.retry);
        EXPECT_EQ (settings.minimumVelocity, c.minimum) << c.name;
        EXPECT_EQ (settings.maximumVelocity, c.maximum) << c.name;
        EXPECT_EQ (settings.midiNote, 60) << c.name;
        EXPECT_EQ (settings.midiNoteCount, 1) << c.name;
        EXPECT_EQ (settings.midiNotes[0], 60) << c.name;
    }

    // A custom map ignores the floor.
    auto custom = requestWithFloor (60, 40);
    custom.plan.settings.customVelocityMap = true;
    custom.plan.settings.velocityPoints = { 10, 60, 120 };
    const auto customSettings = batch::keySettings (custom, 60, 1);
    EXPECT_TRUE (customSettings.customVelocityMap);
    EXPECT_EQ (customSettings.minimumVelocity, 10);

    // The key's own channel never applies; its own velocity map and round robins do.
    auto own = requestWithFloor (60, 0);
    own.plan.keys[60].ownChannel = 5;
    own.plan.keys[60].ownRR = 4;
    own.plan.keys[60].ownVelocity = true;
    own.plan.keys[60].settings.velocityLayers = 2;
    own.plan.keys[60].settings.minimumVelocity = 30;
    own.plan.keys[60].settings.maximumVelocity = 90;
    const auto ownSettings = batch::keySettings (own, 60, 0);
    EXPECT_EQ (ownSettings.midiChannel, 1);
    EXPECT_EQ (ownSettings.repetitions, 4);
    EXPECT_EQ (ownSettings.velocityLayers, 2);
    EXPECT_EQ (ownSettings.minimumVelocity, 30);

    // Without a valid plan the request's settings are used, for the key alone.
    auto noPlan = requestWithFloor (62, 40);
    noPlan.plan.valid = false;
    noPlan.settings.velocityLayers = 7;
    noPlan.settings.midiNote = 36;
    const auto noPlanSettings = batch::keySettings (noPlan, 62, 0);
    EXPECT_EQ (noPlanSettings.velocityLayers, 7);
    EXPECT_EQ (noPlanSettings.midiNote, 62);
    EXPECT_EQ (noPlanSettings.minimumVelocity, 42);
}

// Catches a retry for failures a higher floor cannot mend, for a custom map, a silent slot, a run
// still sampling or a paused batch, a fourth retry, and a case-sensitive match of the message.
TEST (BatchRetry, Conditions)
{
    const juce::String build = "Could not build the matrix: The instrument returned usable audio for 4 / 6 MIDI triggers";
    struct Case
    {
        const char* name;
        bool running, sampling;
        int silent;
        juce::String error;
        bool custom;
        int retry;
        bool retries;
    };
    const Case cases[] = {
        { "matrix build", true, false, 0, build, false, 0, true },
        { "attack, any case", true, false, 0, "no clear attack found", false, 1, true },
        { "usable audio, any case", true, false, 0, "returned Usable Audio for 1 / 2", false, 2, true },
        { "third retry done", true, false, 0, build, false, 3, false },
        { "another failure", true, false, 0, "Offline render returned no audio", false, 0, false },
        { "no error", true, false, 0, {}, false, 0, false },
        { "silent slot", true, false, 1, build, false, 0, false },
        { "still sampling", true, true, 0, build, false, 0, false },
        { "custom map", true, false, 0, build, true, 0, false },
        { "batch paused or idle", false, false, 0, build, false, 0, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (batch::shouldRetryKey (c.running, c.sampling, c.silent, c.error, c.custom, c.retry), c.retries) << c.name;
}

// Catches the overlay showing a paused batch's title and PAUSE label over a run that is not the
// batch's.
TEST (BatchOverlay, OnlyARunningBatchHasAPosition)
{
    VirtualInstrumentBatchSession session;
    session.request.includedKeys = { 36, 38, 40 };
    session.index = 1;
    EXPECT_FALSE (batch::overlayPosition (session).active);
    session.active = true;
    const auto running = batch::overlayPosition (session);
    EXPECT_TRUE (running.active);
    EXPECT_EQ (running.currentKeyIndex, 1);
    EXPECT_EQ (running.keys, session.request.includedKeys);
    EXPECT_EQ (processingOverlayTitle (true, running), "BATCH SAMPLING   2 / 3");
    session.paused = true;
    EXPECT_FALSE (batch::overlayPosition (session).active);
    EXPECT_EQ (processingOverlayTitle (true, batch::overlayPosition (session)), "VIRTUAL INSTRUMENT SAMPLING");
}

// Catches names that leave the destination (the home folder's "~", the parent's "..") or make an
// unusable or hidden folder (leading dots), and a destination that is not an absolute path.
TEST (BatchNames, FoldersStayInsideTheDestination)
{
    const auto destination = juce::File ("/tmp/zq-batch-destination");
    struct Case
    {
        juce::String typed, name;
    };
    const Case cases[] = {
        { "..", {} },          { ".", {} },           { "...", {} },        { "/", {} },           { "   ", {} },
        { ". . .", {} },       { "../..", {} },       { "../evil", "evil" }, { ".hidden", "hidden" }, { " .. Kick", "Kick" },
        { "~", "~" },          { "~root", "~root" },  { "a/../b", "a..b" }, { " Kick ", "Kick" }, { "Snare: Top?", "Snare Top" },
        { "Tom.", "Tom." },
    };
    for (const auto& c : cases)
    {
        const auto name = batch::instrumentName (c.typed);
        EXPECT_EQ (name, c.name) << "[" << c.typed << "]";
        const auto folder = batch::instrumentFolder (destination.getFullPathName(), name);
        if (name.isEmpty())
        {
            EXPECT_EQ (folder, juce::File()) << c.typed;
            continue;
        }
        EXPECT_EQ (folder.getParentDirectory(), destination) << c.typed;
        EXPECT_EQ (folder.getFileName(), name) << c.typed;
    }
    EXPECT_EQ (batch::instrumentFolder ("relative/path", "Kick"), juce::File());
    EXPECT_EQ (batch::instrumentFolder ("~/batch", "Kick"), juce::File());
    EXPECT_EQ (batch::instrumentFolder ({}, "Kick"), juce::File());
}

// Catches a pasted control character kept in the instrument's name, which its instrument file refuses.
TEST (BatchNames, ControlCharactersAreDropped)
{
    EXPECT_EQ (batch::instrumentName ("Kick\t Room\n"), "Kick Room");
    EXPECT_EQ (batch::instrumentName ("\t\r\n"), "");
}

// Catches texts of the flow that differ from what the window shows and a naming template that
// leaves the instrument's name out of its files.
TEST (BatchTexts, Lines)
{
    EXPECT_EQ (batch::namingTemplate ("{slot_name}_{velocity:02}"), "{instrument}_{slot_name}_{velocity:02}");
    EXPECT_EQ (batch::namingTemplate ("{INSTRUMENT}-{rr:02}"), "{INSTRUMENT}-{rr:02}");
    EXPECT_EQ (batch::startStatus (0, 3, 60, 22), "BATCH 1 / 3  /  MIDI 60  /  MIN VEL 22");
    EXPECT_EQ (batch::retryStatus (61), "RETRYING MIDI 61 WITH A HIGHER VELOCITY FLOOR");
    EXPECT_EQ (batch::completeStatus (3), "BATCH PROCESSING COMPLETE  /  3 INSTRUMENTS SAVED");
    EXPECT_EQ (batch::completeStatus (1), "BATCH PROCESSING COMPLETE  /  1 INSTRUMENT SAVED");
    EXPECT_EQ (batch::cancelledStatus (2), "BATCH CANCELLED  /  2 INSTRUMENTS SAVED");
    EXPECT_EQ (batch::cancelledStatus (1), "BATCH CANCELLED  /  1 INSTRUMENT SAVED");
    EXPECT_EQ (batch::cancelledStatus (0), "BATCH CANCELLED  /  0 INSTRUMENTS SAVED");
    EXPECT_EQ (batch::pauseMessage (1, 62), "1 instrument saved.\nResume from MIDI 62 or cancel the remaining queue.");
    EXPECT_EQ (batch::pauseMessage (2, 62), "2 instruments saved.\nResume from MIDI 62 or cancel the remaining queue.");
    EXPECT_EQ (batch::endMessage (3, "/tmp/Drums"), "3 instruments saved in:\n/tmp/Drums");
    EXPECT_EQ (batch::endMessage (1, "/tmp/Drums"), "1 instrument saved in:\n/tmp/Drums");
    EXPECT_EQ (batch::folderExistsMessage ("Pluck C4"), "A FOLDER NAMED Pluck C4 EXISTS");
    EXPECT_EQ (batch::reviewKeyLine (36), "MIDI 36  /  C2");
    EXPECT_EQ (batch::saveButtonText (2, 8), "SAVE & NEXT");
    EXPECT_EQ (batch::saveButtonText (7, 8), "SAVE & FINISH");
    EXPECT_EQ (batch::folderButtonText (juce::File ("/tmp/Drums")), "FOLDER  /  DRUMS");
    EXPECT_EQ (batch::folderButtonText (juce::File()), "CHOOSE FOLDER");
}

// Catches a nearest-key search that prefers the higher key on a tie or skips keys, and a bracket
// that leaves the strip or vanishes when the range is scrolled off.
TEST (BatchStrip, NearestKeyAndBracket)
{
    // Centres 10 px apart from 5: x = 20 lies between keys 1 (15) and 2 (25).
    const auto centre = [] (int n) { return 5.0f + 10.0f * (float) n; };
    EXPECT_EQ (batch::nearestKey (centre, 20.0f), 1) << "a tie goes to the lower key";
    EXPECT_EQ (batch::nearestKey (centre, 21.0f), 2);
    EXPECT_EQ (batch::nearestKey (centre, -500.0f), 0);
    EXPECT_EQ (batch::nearestKey (centre, 5000.0f), 127);

    struct Case
    {
        const char* name;
        float left, right;
        int width;
        float scale, expectedLeft, expectedRight;
    };
    const Case cases[] = {
        { "on screen", 40.0f, 120.0f, 300, 1.0f, 40.0f, 120.0f },
        { "wholly left of the keys", -900.0f, -400.0f, 300, 1.0f, 1.0f, 2.0f },
        { "wholly right of the keys", 900.0f, 1400.0f, 300, 1.0f, 298.0f, 299.0f },
        { "partly off", -50.0f, 80.0f, 300, 1.0f, 1.0f, 80.0f },
        { "at 200 %", -900.0f, -400.0f, 600, 2.0f, 2.0f, 4.0f },
    };
    for (const auto& c : cases)
    {
        const auto span = batch::bracketSpan (c.left, c.right, c.width, c.scale);
        EXPECT_FLOAT_EQ (span.getStart(), c.expectedLeft) << c.name;
        EXPECT_FLOAT_EQ (span.getEnd(), c.expectedRight) << c.name;
    }
}

// Catches an overview taken from a quieter layer, a later round robin or a higher slot, and one
// that is not 512 points long.
TEST (BatchReviewOverview, LoudestLayerFirstRoundRobinLowestSlot)
{
    const auto cellWith = [] (float level) {
        Processor::MatrixCellWaveform cell;
        cell.valid = true;
        cell.minimum.fill (-level);
        cell.maximum.fill (level);
        return cell;
    };
    std::vector<std::vector<Processor::MatrixCellWaveform>> slots (10, std::vector<Processor::MatrixCellWaveform> (144));
    slots[1][(size_t) (1 + 12 * 0)] = cellWith (0.1f); // quieter layer
    slots[1][(size_t) (2 + 12 * 1)] = cellWith (0.3f); // loudest layer, second round robin
    slots[1][(size_t) (2 + 12 * 0)] = cellWith (0.5f); // loudest layer, first round robin
    slots[2][(size_t) (2 + 12 * 0)] = cellWith (0.9f); // a higher slot
    slots[1][(size_t) (5 + 12 * 0)] = cellWith (0.7f); // outside the 3 x 2 matrix
    const auto overview = batch::reviewOverview ([&slots] (int slot) { return slots[(size_t) slot]; }, 3, 2);
    ASSERT_EQ (overview.maximum.size(), 512u);
    ASSERT_EQ (overview.minimum.size(), 512u);
    EXPECT_FLOAT_EQ (overview.maximum[100], 0.5f);
    EXPECT_FLOAT_EQ (overview.minimum[100], -0.5f);

    const auto empty = batch::reviewOverview ([] (int) { return std::vector<Processor::MatrixCellWaveform> (144); }, 3, 2);
    ASSERT_EQ (empty.maximum.size(), 512u);
    EXPECT_FLOAT_EQ (empty.maximum[0], 0.0f);
}
