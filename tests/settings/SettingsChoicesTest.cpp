// The settings window's pure rules: box items and selections, the stepper's grid, text and typed
// entry, the meters' motion, the manual tail, and the window's layout and hit test.

#include "ui/settings/SettingsChoices.h"
#include "ui/settings/SettingsLayout.h"

#include "support/JuceTestPrinters.h"

#include <gtest/gtest.h>

using namespace zorvi::ui;

namespace
{
juce::StringArray describe (const std::vector<SettingsBoxItem>& items)
{
    juce::StringArray lines;
    for (const auto& item : items)
        lines.add (juce::String (item.id) + ":" + item.text + (item.enabled ? "" : " (disabled)"));
    return lines;
}

juce::BigInteger channels (std::initializer_list<int> bits)
{
    juce::BigInteger mask;
    for (int bit : bits)
        mask.setBit (bit);
    return mask;
}
} // namespace

// Catches a JACK server's "system" listed with no heading when no sound card lists devices (a
// user cannot tell it is JACK), and headings where one non-JACK type alone lists devices.
TEST (DeviceBoxEntries, HeadingsWhenSeveralTypesOrJackListDevices)
{
    const juce::StringArray none, card { "hw:Interface" }, server { "system" };
    struct Case
    {
        const char* name;
        std::vector<DeviceTypeListing> types;
        juce::StringArray expected;
    };
    const Case cases[] = {
        { "sound card only", { { "ALSA", card } }, { "1:hw:Interface" } },
        { "sound card, JACK without a server", { { "ALSA", card }, { "JACK", none } }, { "1:hw:Interface" } },
        { "JACK only", { { "JACK", server } }, { "[JACK]", "1:system" } },
        { "JACK current, no sound card", { { "JACK", server }, { "ALSA", none } }, { "[JACK]", "1:system" } },
        { "no sound card, JACK after it", { { "ALSA", none }, { "JACK", server } }, { "[JACK]", "1:system" } },
        { "both", { { "ALSA", card }, { "JACK", server } }, { "[ALSA]", "1:hw:Interface", "[JACK]", "2:system" } },
    };
    for (const auto& c : cases)
    {
        juce::StringArray lines;
        for (const auto& entry : makeDeviceBoxEntries (c.types))
            lines.add (entry.heading ? "[" + entry.text + "]" : juce::String (entry.id) + ":" + entry.text);
        EXPECT_EQ (lines, c.expected) << c.name;
    }
}

// Catches output pairs formed only on even channels, mono items missing, or blank names shown
// blank instead of "Output n".
TEST (OutputChannelItems, OfferEveryChannelAndEveryOverlappingPair)
{
    const juce::StringArray names { " Main L ", "Main R", "", "Aux" };
    EXPECT_EQ (describe (makeOutputChannelItems (names)),
               juce::StringArray ({ "3000:Mono 1: Main L", "3001:Mono 2: Main R", "3002:Mono 3: Output 3", "3003:Mono 4: Aux",
                                    "4000:Stereo 1-2: Main L / Main R", "4001:Stereo 2-3: Main R / Output 3",
                                    "4002:Stereo 3-4: Output 3 / Aux" }));
}

// Catches the OUTPUT box selecting a pair when more than two outputs run, or the wrong channel.
TEST (OutputChannelItems, SelectionFollowsTheActiveChannels)
{
    struct Case { juce::BigInteger active; int expected; };
    const Case cases[] = {
        { channels ({}), 3000 },
        { channels ({ 0 }), 3000 },
        { channels ({ 0, 1 }), 4000 },
        { channels ({ 2, 3 }), 4002 },     // exactly outputs 3 and 4
        { channels ({ 0, 1, 2 }), 3000 },  // three outputs: the first one, mono
        { channels ({ 1, 3 }), 3001 },
        { channels ({ 5 }), 3005 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (chooseOutputChannelsItemId (c.active), c.expected) << c.active.toString (2);
}

// Catches overlapping input pairs, a pair for a lone last input, or rows the processor cannot
// record from offered as choices (it would record another input).
TEST (SlotInputItems, OfferNoneMonoRowsAndEvenPairsWithinTheRecordableInputs)
{
    EXPECT_EQ (describe (makeSlotInputItems ({ "In 1", "In 2", "In 3" })),
               juce::StringArray ({ "1:None", "1000:Mono 1: In 1", "1001:Mono 2: In 2", "1002:Mono 3: In 3",
                                    "2000:Stereo 1-2: In 1 / In 2" }));

    juce::StringArray forty;
    for (int c = 0; c < 40; ++c)
        forty.add ("In " + juce::String (c + 1));
    const auto items = makeSlotInputItems (forty);
    ASSERT_EQ (items.size(), (size_t) (1 + 40 + 20));
    for (const auto& item : items)
    {
        const int last = item.secondChannel >= 0 ? item.secondChannel : item.channel;
        EXPECT_EQ (item.enabled, last < 32) << item.text;
    }
    EXPECT_EQ (items[40].text, "Mono 40: In 40");
    EXPECT_EQ (items[40].channel, 39);
}

// Catches a slot choice mapped to the wrong row, or its unavailable text naming other inputs.
TEST (SlotInputItems, ChoiceIdentifiersAndUnavailableTexts)
{
    EXPECT_EQ (getSlotInputItemId (-1, true), 1);
    EXPECT_EQ (getSlotInputItemId (4, false), 1004);
    EXPECT_EQ (getSlotInputItemId (1, true), 2001);
    EXPECT_EQ (makeUnavailableSlotInputText (1, true), "Unavailable: Stereo 2-3");
    EXPECT_EQ (makeUnavailableSlotInputText (20, false), "Unavailable: Mono 21");
}

// Catches a rate text without its one decimal place.
TEST (SampleRateText, FollowingShowsTheInterfaceRateInKilohertz)
{
    EXPECT_EQ (makeFollowInterfaceRateText (44100.0), "AUTO 44.1 kHz");
    EXPECT_EQ (makeFollowInterfaceRateText (48000.0), "AUTO 48.0 kHz");
    EXPECT_EQ (makeFollowInterfaceRateText (96000.0), "AUTO 96.0 kHz");
}

//==============================================================================
// Stepper values

// Catches values off the grid (relative to the minimum), outside the range, or ties rounded away
// from the even multiple.
TEST (StepperValue, SnapsToTheGridFromTheMinimum)
{
    struct Case { int value, minimum, maximum, step, expected; };
    const Case cases[] = {
        { 33, 0, 1000, 10, 30 }, { 35, 0, 1000, 10, 40 }, { 25, 0, 1000, 10, 20 }, { -5, 0, 1000, 10, 0 },
        { 2000, 0, 1000, 10, 1000 }, { -102, -960, -100, 5, -100 }, { -605, -960, -100, 5, -605 },
        { -1000, -960, -100, 5, -960 }, { 305, 40, 300, 10, 300 }, { 45, 40, 300, 10, 40 }, { 7, 3, 100, 0, 7 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (snapStepperValue (c.value, c.minimum, c.maximum, c.step), c.expected)
            << c.value << " in " << c.minimum << ".." << c.maximum << " by " << c.step;
}

// Catches a plus sign on zero or negatives, missing decimals, or the display scale not applied.
TEST (StepperValue, TextShowsSignScaleDecimalsAndSuffix)
{
    struct Case { int value; bool plus; float scale; int decimals; const char* suffix; const char* expected; };
    const Case cases[] = {
        { 5, true, 1.0f, 0, " ms", "+5 ms" }, { 3, true, 1.0f, 0, " ms", "+3 ms" }, { 0, true, 1.0f, 0, " ms", "0 ms" },
        { -5, true, 1.0f, 0, " ms", "-5 ms" }, { -600, false, 0.1f, 1, " dB", "-60.0 dB" }, { -605, false, 0.1f, 1, " dB", "-60.5 dB" },
        { 0, true, 1.0f, 0, " dB", "0 dB" }, { 120, false, 1.0f, 0, "", "120" }, { -100, false, 0.1f, 1, "", "-10.0" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (formatStepperValue (c.value, c.plus, c.scale, c.decimals, c.suffix), c.expected) << c.value;
}

// Catches malformed entries accepted, decimal commas, the typographic minus or the unit refused,
// and huge numbers that overflow the rounding and land anywhere in the range.
TEST (StepperValue, TypedEntryParsesOrRejects)
{
    struct Case { const char* text; const char* suffix; float scale; int minimum, maximum; std::optional<int> expected; };
    const Case cases[] = {
        { "-60,5 dB", " dB", 0.1f, -960, -100, -605 },
        { "-10.2", " dB", 0.1f, -960, -100, -102 },  // the grid takes it to -100
        { "-99", " dB", 0.1f, -960, -100, -960 },
        { "33", " ms", 1.0f, 0, 1000, 33 },
        { " 1 000 ", " ms", 1.0f, 0, 1000, 1000 },
        { "+3 MS", " ms", 1.0f, -50, 20, 3 },
        { "\xe2\x88\x92" "12 ms", " ms", 1.0f, -50, 20, -12 },
        { ".5", " ms", 1.0f, 0, 10, 0 },
        { "3000000000", "", 1.0f, 40, 300, 300 },
        { "-3000000000", "", 1.0f, 40, 300, 40 },
        { "1e9", "", 1.0f, 40, 300, std::nullopt },
        { "-", " dB", 0.1f, -960, -100, std::nullopt },
        { "--5", " dB", 0.1f, -960, -100, std::nullopt },
        { "5-", " ms", 1.0f, -50, 20, std::nullopt },
        { "+-5", " ms", 1.0f, -50, 20, std::nullopt },
        { "++5", " ms", 1.0f, -50, 20, std::nullopt },
        { "1.2.3", " ms", 1.0f, 0, 1000, std::nullopt },
        { "abc", " ms", 1.0f, 0, 1000, std::nullopt },
        { "", " ms", 1.0f, 0, 1000, std::nullopt },
        { "5", " ms", 0.0f, 0, 1000, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseStepperEntry (juce::String::fromUTF8 (c.text), c.suffix, c.scale, c.minimum, c.maximum), c.expected)
            << "\"" << c.text << "\"";
}

// Catches a stepper whose buttons grow past their cap or whose value label loses its place.
TEST (StepperValue, GeometryOfA60By18Stepper)
{
    const auto layout = computeStepperLayout (60, 18);
    EXPECT_EQ (layout.minus, juce::Rectangle<int> (1, 1, 13, 16));
    EXPECT_EQ (layout.label, juce::Rectangle<int> (15, 1, 30, 16));
    EXPECT_EQ (layout.plus, juce::Rectangle<int> (46, 1, 13, 16));

    const auto tiny = computeStepperLayout (10, 4);
    EXPECT_GE (tiny.label.getWidth(), 0);
    EXPECT_LE (tiny.plus.getRight(), 10);
}

//==============================================================================
// Meters, tails and fades

// Catches meters that ignore the -60..0 dB span or that meter a channel the processor never reads
// (above 31 it must show nothing, not a third of the bar).
TEST (InputMeter, TargetSpansMinusSixtyToZeroDecibels)
{
    struct Case { int channel; float db; float expected; };
    const Case cases[] = { { 0, -30.0f, 0.5f }, { 0, 0.0f, 1.0f }, { 0, 6.0f, 1.0f }, { 31, -100.0f, 0.0f },
                           { 32, 0.0f, 0.0f }, { 32, -40.0f, 0.0f }, { -1, 0.0f, 0.0f } };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (getInputMeterTarget (c.channel, c.db), c.expected) << c.channel << " at " << c.db;
}

// Catches a meter that jumps, rises as slowly as it falls, or never settles at zero.
TEST (InputMeter, RisesQuicklyFallsSlowlyAndSettles)
{
    EXPECT_FLOAT_EQ (stepInputMeterLevel (0.0f, 0.5f), 0.29f);
    EXPECT_FLOAT_EQ (stepInputMeterLevel (0.29f, 0.5f), 0.29f + 0.21f * 0.58f);
    EXPECT_FLOAT_EQ (stepInputMeterLevel (0.5f, 0.0f), 0.44f);
    EXPECT_FLOAT_EQ (stepInputMeterLevel (0.002f, 0.0f), 0.0f);
    EXPECT_FLOAT_EQ (stepInputMeterLevel (0.0f, 0.003f), 0.0f);
}

// Catches a manual tail measured from the processed start instead of the zero onset, rounded the
// wrong way, or taken without audio.
TEST (ManualTail, ComesFromTheLibrarySampleOrKeepsTheSlotsTail)
{
    struct Case { bool hasAudio; int end, offset; double rate; int current, expected; };
    const Case cases[] = {
        { true, 44100, -220, 44100.0, 1000, 995 },
        { false, 44100, -220, 44100.0, 1000, 1000 },
        { true, 0, -220, 44100.0, 700, 700 },
        { true, 44100, 0, 0.0, 700, 700 },
        { true, 441000, 0, 44100.0, 1000, 5000 },
        { true, 441, -441, 44100.0, 1000, 20 },
        { false, 0, 0, 0.0, 5, 20 },
        { true, 25, 0, 1000.0, 1000, 25 },
        { true, 45, 0, 2000.0, 1000, 22 }, // 22.5 ms: halves go to the even neighbour
    };
    for (const auto& c : cases)
        EXPECT_EQ (deriveManualTailMs (c.hasAudio, c.end, c.offset, c.rate, c.current), c.expected) << c.end << " / " << c.rate;
}

// Catches a fade longer than a manual tail, or an automatic slot's fade cut to its unused tail.
TEST (ManualTail, FadeFollowsTheSlotTailRule)
{
    EXPECT_EQ (limitFadeOutMs (3000, true, 500), 500);
    EXPECT_EQ (limitFadeOutMs (3000, false, 500), 3000);
    EXPECT_EQ (limitFadeOutMs (6000, false, 500), 5000);
    EXPECT_EQ (limitFadeOutMs (5, false, 500), 10);
    EXPECT_EQ (limitFadeOutMs (100, true, 5), 10);
}

//==============================================================================
// Layout

// Catches any control or section out of its place, at 100 % and at 200 % (exactly doubled).
TEST (SettingsWindowLayout, BoundsAtScaleOneAndDoubledAtScaleTwo)
{
    using R = juce::Rectangle<int>;
    const auto one = computeSettingsLayout (1.0f);
    const auto two = computeSettingsLayout (2.0f);
    struct Case { const char* name; R SettingsLayout::* member; R expected; };
    const Case cases[] = {
        { "card", &SettingsLayout::card, { 6, 75, 688, 465 } },
        { "content", &SettingsLayout::content, { 14, 82, 672, 451 } },
        { "inputs / outputs", &SettingsLayout::inputsOutputsArea, { 14, 101, 286, 256 } },
        { "sample rate / buffer", &SettingsLayout::sampleRateBufferArea, { 14, 363, 286, 68 } },
        { "sample playback", &SettingsLayout::samplePlaybackArea, { 14, 437, 286, 68 } },
        { "naming", &SettingsLayout::namingArea, { 306, 101, 380, 256 } },
        { "sample trim", &SettingsLayout::sampleTrimArea, { 306, 363, 380, 142 } },
        { "live monitor", &SettingsLayout::liveMonitor, { 23, 122, 126, 22 } },
        { "mute output", &SettingsLayout::muteOutput, { 149, 122, 134, 22 } },
        { "output device label", &SettingsLayout::outputDeviceLabel, { 16, 147, 92, 22 } },
        { "output device box", &SettingsLayout::outputDeviceBox, { 113, 147, 170, 22 } },
        { "output label", &SettingsLayout::outputChannelsLabel, { 16, 172, 92, 22 } },
        { "output box", &SettingsLayout::outputChannelsBox, { 113, 172, 170, 22 } },
        { "input device label", &SettingsLayout::inputDeviceLabel, { 16, 197, 92, 22 } },
        { "input device box", &SettingsLayout::inputDeviceBox, { 113, 197, 170, 22 } },
        { "sample rate label", &SettingsLayout::sampleRateLabel, { 11, 383, 92, 18 } },
        { "sample rate box", &SettingsLayout::sampleRateBox, { 108, 383, 175, 18 } },
        { "buffer label", &SettingsLayout::bufferLabel, { 11, 403, 92, 18 } },
        { "buffer box", &SettingsLayout::bufferBox, { 108, 403, 175, 18 } },
        { "bpm label", &SettingsLayout::bpmLabel, { 11, 457, 92, 18 } },
        { "bpm stepper", &SettingsLayout::bpmStepper, { 108, 457, 175, 18 } },
        { "division label", &SettingsLayout::divisionLabel, { 11, 477, 92, 18 } },
        { "division button", &SettingsLayout::divisionButton, { 108, 477, 175, 18 } },
        { "naming editor", &SettingsLayout::namingEditor, { 313, 123, 366, 227 } },
        { "tail caption", &SettingsLayout::tailCaption, { 313, 385, 241, 9 } },
        { "tail slot button", &SettingsLayout::tailSlotButton, { 313, 395, 118, 17 } },
        { "tail mode button", &SettingsLayout::tailModeButton, { 436, 395, 42, 17 } },
        { "tail end stepper", &SettingsLayout::tailEndStepper, { 481, 395, 73, 17 } },
        { "start offset caption", &SettingsLayout::startOffsetCaption, { 559, 385, 120, 9 } },
        { "start offset stepper", &SettingsLayout::startOffsetStepper, { 559, 395, 120, 17 } },
        { "noise floor caption", &SettingsLayout::noiseFloorCaption, { 313, 414, 118, 9 } },
        { "noise floor mode", &SettingsLayout::noiseFloorModeButton, { 313, 424, 45, 17 } },
        { "noise floor stepper", &SettingsLayout::noiseFloorStepper, { 362, 424, 69, 17 } },
        { "end threshold caption", &SettingsLayout::endThresholdCaption, { 436, 414, 118, 9 } },
        { "end threshold stepper", &SettingsLayout::endThresholdStepper, { 436, 424, 118, 17 } },
        { "end pad caption", &SettingsLayout::endPadCaption, { 559, 414, 120, 9 } },
        { "end pad stepper", &SettingsLayout::endPadStepper, { 559, 424, 120, 17 } },
        { "fade out caption", &SettingsLayout::fadeOutCaption, { 313, 443, 118, 9 } },
        { "fade out stepper", &SettingsLayout::fadeOutStepper, { 313, 453, 118, 17 } },
        { "curve caption", &SettingsLayout::curveCaption, { 436, 443, 118, 9 } },
        { "curve button", &SettingsLayout::curveButton, { 436, 453, 118, 17 } },
        { "reload and apply", &SettingsLayout::reloadApplyButton, { 448, 483, 126, 17 } },
        { "reset defaults", &SettingsLayout::resetDefaultsButton, { 579, 483, 100, 17 } },
        { "cancel", &SettingsLayout::cancelButton, { 551, 513, 70, 20 } },
        { "ok", &SettingsLayout::okButton, { 628, 513, 58, 20 } },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (one.*c.member, c.expected) << c.name;
        const auto& e = c.expected;
        EXPECT_EQ (two.*c.member, R (e.getX() * 2, e.getY() * 2, e.getWidth() * 2, e.getHeight() * 2)) << c.name << " at 200 %";
    }

    for (int n = 0; n < 5; ++n)
    {
        EXPECT_EQ (one.slotLabels[(size_t) n], R (16, 222 + 25 * n, 28, 22)) << "SL" << n + 1;
        EXPECT_EQ (one.slotBoxes[(size_t) n], R (47, 222 + 25 * n, 95, 22)) << "SL" << n + 1;
        EXPECT_EQ (one.slotLabels[(size_t) n + 5], R (156, 222 + 25 * n, 28, 22)) << "SL" << n + 6;
        EXPECT_EQ (one.slotBoxes[(size_t) n + 5], R (187, 222 + 25 * n, 95, 22)) << "SL" << n + 6;
        EXPECT_EQ (two.slotBoxes[(size_t) n + 5], R (374, 444 + 50 * n, 190, 44)) << "SL" << n + 6 << " at 200 %";
    }
}

// Catches the window swallowing clicks meant for the main window's SETTINGS and hover-hint
// controls, or letting other clicks through, at any scale.
TEST (SettingsWindowLayout, HitTestLetsTheThreeHeaderSquaresThrough)
{
    struct Case { float scale; int x, y; bool taken; };
    const Case cases[] = {
        { 1.0f, 650, 560, false }, { 1.0f, 640, 560, true }, { 1.0f, 641, 550, false }, { 1.0f, 694, 567, false },
        { 1.0f, 695, 560, true }, { 1.0f, 660, 568, true }, { 1.0f, 660, 549, true },
        { 2.0f, 1300, 1120, false }, { 2.0f, 1280, 1120, true }, { 1.5f, 975, 840, false }, { 1.5f, 960, 840, true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (settingsWindowTakesPoint (c.x, c.y, c.scale), c.taken) << c.x << "," << c.y << " at " << c.scale;
    EXPECT_FLOAT_EQ (getSettingsWindowScale (700), 1.0f);
    EXPECT_FLOAT_EQ (getSettingsWindowScale (1050), 1.5f);
    EXPECT_FLOAT_EQ (getSettingsWindowScale (3000), 2.0f);
    EXPECT_FLOAT_EQ (getSettingsWindowScale (300), 1.0f);
}
