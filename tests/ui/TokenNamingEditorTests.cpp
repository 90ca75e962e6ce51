#include "TokenNamingTestHost.h"
#include "ui/toolkit/UiPreferences.h"

using namespace zorvi::ui;
using namespace zorvi::ui::testing;
using Chip = TokenNamingEditorComponent::Item;

namespace
{
const juce::String defaultTemplate ("{instrument}_{slot_name}_{velocity:02}_{rr:02}");
const juce::Colour gold (0xffd9c186);

juce::StringArray rawsOf (const std::vector<Chip>& chips)
{
    juce::StringArray list;
    for (const auto& chip : chips)
        list.add (chip.raw);
    return list;
}

bool offers (const TokenNamingEditorComponent& editor, const juce::String& raw)
{
    return rawsOf (editor.getAvailablePrototypes()).contains (raw);
}

struct ChipEditor : ::testing::Test
{
    void SetUp() override { getUiPreferencesFile().deleteFile(); }
    void TearDown() override { getUiPreferencesFile().deleteFile(); }
};
} // namespace

//==================================================================================================
// Model

// Catches a wrong cut of a template into chips: tokens run to the first "}", literals split at every
// "_" and "-", an unclosed brace stays literal, derived labels lose braces and underscores.
TEST (ChipModel, TemplatesCutIntoChips)
{
    struct Case
    {
        const char* text;
        juce::StringArray raws;
        juce::StringArray labels;
        juce::Array<bool> tokens;
    };
    const Case cases[] = {
        { "{instrument}_Kick-{rr:02}", { "{instrument}", "_", "Kick", "-", "{rr:02}" }, { "INSTRUMENT", "_", "Kick", "-", "RR01" },
          { true, false, false, false, true } },
        { "{a_b}", { "{a_b}" }, { "A B" }, { true } },
        { "x{abc", { "x", "{abc" }, { "x", "{abc" }, { false, false } },
        { "{}", { "{}" }, { "{}" }, { true } },
        { "{mode}{lead}{slot}{index}", { "{mode}", "{lead}", "{slot}", "{index}" }, { "MODE", "LEAD", "SLOT", "INDEX" }, { true, true, true, true } },
        { "a{b{c}d}", { "a", "{b{c}", "d}" }, { "a", "BC", "d}" }, { false, true, false } },
        { "__", { "_", "_" }, { "_", "_" }, { false, false } },
        { "", {}, {}, {} },
    };
    for (const auto& c : cases)
    {
        const auto chips = TokenNamingEditorComponent::parseTemplate (c.text);
        ASSERT_EQ ((int) chips.size(), c.raws.size()) << c.text;
        for (int i = 0; i < c.raws.size(); ++i)
        {
            EXPECT_EQ (chips[(size_t) i].raw, c.raws[i]) << c.text;
            EXPECT_EQ (chips[(size_t) i].label, c.labels[i]) << c.text;
            EXPECT_EQ (chips[(size_t) i].token, c.tokens[i]) << c.text;
        }
    }
}

// Catches a palette that doubles tokens, hides a format's alternate, or offers a used round robin.
TEST_F (ChipEditor, PaletteOffersWhatTheRowDoesNotHold)
{
    const auto allRaws = rawsOf (TokenNamingEditorComponent::getPrototypes());
    ASSERT_EQ (allRaws.size(), 14);
    EXPECT_EQ (allRaws.joinIntoString (" "), "{instrument} {slot_name} {velocity} {velocity:02} {midi_velocity} {rr} {rr:02} "
                                             "{index:03} {sample_rate} {peak} {date} {channel_format} _ -");

    TokenNamingEditorComponent withVelocity ("{velocity}_{rr}_{rr:02}_-", {}, {});
    EXPECT_FALSE (offers (withVelocity, "{velocity}"));
    EXPECT_TRUE (offers (withVelocity, "{velocity:02}"));
    EXPECT_FALSE (offers (withVelocity, "{rr}"));
    EXPECT_FALSE (offers (withVelocity, "{rr:02}"));
    EXPECT_TRUE (offers (withVelocity, "_")); // separators are always offered
    EXPECT_TRUE (offers (withVelocity, "-"));

    EXPECT_EQ (withVelocity.findAlternateFormatItemIndex ({ "{velocity:02}", "V01", true }), 0);
    EXPECT_EQ (withVelocity.findAlternateFormatItemIndex ({ "{velocity}", "V1", true }), -1); // same raw
    EXPECT_EQ (withVelocity.findAlternateFormatItemIndex ({ "{rr}", "RR1", true }), 4);       // the other format, {rr:02}
    EXPECT_EQ (withVelocity.findAlternateFormatItemIndex ({ "{velocity:02}", "V01", false }), -1);
    EXPECT_EQ (withVelocity.findAlternateFormatItemIndex ({ "{date}", "DATE", true }), -1);
}

// Catches a warning rule that is case-blind, misses a family prefix, or warns for an emptied row.
TEST (ChipModel, CollisionWarningRule)
{
    const std::pair<const char*, bool> cases[] = {
        { "{index}", false },
        { "{index:03}_Kick", false },
        { "{midi_velocity}_{rr}", false },
        { "{velocity:02}-{rr:02}", false },
        { "{instrument}_{velocity}", true },
        { "{VELOCITY}_{rr}", true },
        { "{instrument}_{rr}", true },
        { "Kick", true },
    };
    for (auto [text, warns] : cases)
        EXPECT_EQ (TokenNamingEditorComponent::templateTextMayCollide (text), warns) << text;

    // An emptied row stands for the default template, which never warns.
    TokenNamingEditorComponent editor ("Kick", {}, {});
    editor.eraseItem (0);
    EXPECT_TRUE (editor.getItems().empty());
    EXPECT_EQ (editor.getTemplate(), defaultTemplate);
    EXPECT_FALSE (editor.templateMayCollide());
}

// Catches a layout that is trusted when it spells another template, or ignored when it is right.
TEST (ChipModel, InitialChipsFromLayoutOrTemplate)
{
    const juce::String kickTop ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <NAMING_LAYOUT version=\"1\"><ITEM raw=\"Kick_Top\" token=\"0\"/></NAMING_LAYOUT>");
    const juce::String threeChips ("<NAMING_LAYOUT version=\"1\"><ITEM raw=\"{instrument}\" token=\"1\"/><ITEM raw=\"_\" token=\"0\"/>"
                                   "<ITEM raw=\"{rr}\" token=\"1\"/></NAMING_LAYOUT>");
    struct Case
    {
        const char* what;
        juce::String namingTemplate, layout;
        juce::StringArray raws;
    };
    const Case cases[] = {
        { "a custom chip holding an underscore", "Kick_Top", kickTop, { "Kick_Top" } },
        { "the same template without its layout", "Kick_Top", {}, { "Kick", "_", "Top" } },
        { "a layout that spells the template", "{instrument}_{rr}", threeChips, { "{instrument}", "_", "{rr}" } },
        { "a layout that spells another template", "{instrument}-{rr}", threeChips, { "{instrument}", "-", "{rr}" } },
        { "empty template and no layout", "", {}, { "{instrument}", "_", "{slot_name}", "_", "{velocity:02}", "_", "{rr:02}" } },
        { "a layout nested a hundred thousand levels deep",
          "{instrument}_{rr}", "<NAMING_LAYOUT version=\"1\">" + juce::String::repeatedString ("<ITEM raw=\"a\">", 100000),
          { "{instrument}", "_", "{rr}" } },
    };
    for (const auto& c : cases)
    {
        TokenNamingEditorComponent editor (c.namingTemplate, c.layout, {});
        EXPECT_EQ (rawsOf (editor.getItems()), c.raws) << c.what;
    }

    // Token chips from a layout take their labels from the raw text; literal chips show the raw.
    TokenNamingEditorComponent editor ("{instrument}_{rr}", threeChips, {});
    EXPECT_EQ (editor.getItems()[0].label, "INSTRUMENT");
    EXPECT_EQ (editor.getItems()[1].label, "_");
}

// Catches a change report with the wrong template, a layout text in another form, or custom text
// that can form a token; and an edit index that drifts when an earlier chip goes.
TEST (ChipModel, ChangeReportsAndCustomText)
{
    std::vector<std::pair<juce::String, juce::String>> reports;
    TokenNamingEditorComponent editor ("{instrument}_", {}, [&] (const juce::String& t, const juce::String& l) { reports.emplace_back (t, l); });
    editor.notifyNamingChanged();
    ASSERT_EQ (reports.size(), 1u);
    EXPECT_EQ (reports[0].first, "{instrument}_");
    EXPECT_EQ (reports[0].second, "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <NAMING_LAYOUT version=\"1\"><ITEM raw=\"{instrument}\" token=\"1\"/>"
                                  "<ITEM raw=\"_\" token=\"0\"/></NAMING_LAYOUT>");

    editor.getCustomTextEditor().setText (" {name} ", false);
    editor.commitCustomText();
    ASSERT_EQ (editor.getItems().size(), 3u);
    EXPECT_EQ (editor.getItems()[2].raw, "[name]");
    EXPECT_EQ (editor.getItems()[2].label, "[name]");
    EXPECT_FALSE (editor.getItems()[2].token);
    EXPECT_EQ (editor.getCustomTextEditor().getText(), "");
    EXPECT_EQ (reports.back().first, "{instrument}_[name]");

    // Blank text does nothing and keeps the field as it is.
    editor.getCustomTextEditor().setText ("   ", false);
    editor.commitCustomText();
    EXPECT_EQ (editor.getItems().size(), 3u);
    EXPECT_EQ (editor.getCustomTextEditor().getText(), "   ");
    EXPECT_EQ (reports.size(), 2u);

    // Custom text keeps "_" and "-" inside one chip.
    editor.getCustomTextEditor().setText ("a_b-c", false);
    editor.commitCustomText();
    EXPECT_EQ (editor.getItems().back().raw, "a_b-c");
}

//==================================================================================================
// Layout and painting

// Catches chip widths outside 30..108 at s = 1, and a flow that lets chips overlap or overflow.
TEST (ChipLayout, ChipSizesAndRowFlow)
{
    TokenNamingEditorComponent editor ("", {}, {});
    const auto [narrowWidth, narrowHeight] = editor.getChipSize ({ "_", "_", false });
    EXPECT_FLOAT_EQ (narrowWidth, 30.0f);
    EXPECT_FLOAT_EQ (narrowHeight, 18.0f);
    const auto [wideWidth, wideHeight] = editor.getChipSize ({ "x", juce::String::repeatedString ("WIDE ", 12), false });
    EXPECT_FLOAT_EQ (wideWidth, 108.0f);
    const auto [midWidth, midHeight] = editor.getChipSize ({ "{sample_rate}", "SAMPLE RATE", true });
    EXPECT_GT (midWidth, 30.0f);
    EXPECT_LT (midWidth, 108.0f);
    EXPECT_FLOAT_EQ (editor.getChipSize ({ " ", "   ", false }).first, 30.0f); // no visible glyph

    editor.uiScale = 2.0f;
    EXPECT_FLOAT_EQ (editor.getChipSize ({ "_", "_", false }).first, 60.0f);
    EXPECT_FLOAT_EQ (editor.getChipSize ({ "_", "_", false }).second, 36.0f);
    editor.uiScale = 1.0f;

    // A wide area: rows fill left to right with 3 px gaps, never past the right edge.
    const juce::Rectangle<float> area (10.0f, 20.0f, 200.0f, 40.0f);
    const auto chips = TokenNamingEditorComponent::getPrototypes();
    const auto rects = editor.layoutItems (chips, area);
    ASSERT_EQ (rects.size(), chips.size());
    EXPECT_EQ (rects[0].getPosition(), area.getPosition());
    for (size_t i = 1; i < rects.size(); ++i)
    {
        if (rects[i].getY() == rects[i - 1].getY())
            EXPECT_FLOAT_EQ (rects[i].getX(), rects[i - 1].getRight() + 3.0f);
        else
            EXPECT_FLOAT_EQ (rects[i].getY(), rects[i - 1].getY() + 23.0f); // 18 + 5 between rows
        EXPECT_LE (rects[i].getRight(), area.getRight());
    }
    EXPECT_GT (rects.back().getBottom(), area.getBottom()); // rows past the bottom are kept

    // An area narrower than one chip puts every chip on its own row.
    const auto narrow = editor.layoutItems (chips, { 0.0f, 0.0f, 20.0f, 10.0f });
    for (size_t i = 0; i < narrow.size(); ++i)
    {
        EXPECT_FLOAT_EQ (narrow[i].getX(), 0.0f);
        EXPECT_FLOAT_EQ (narrow[i].getY(), 23.0f * (float) i);
    }
}

// Catches a warning line that stays after the template became unique (or never opens), areas that
// move when it opens, and a preview that does not use the export's own expansion and legal name.
TEST_F (ChipEditor, WarningLineAndPreview)
{
    TokenNamingTestHost host (defaultTemplate, {});
    auto& editor = *host.editor;
    const auto templateArea = editor.getTemplateArea();
    const auto previewArea = editor.getPreviewArea();
    EXPECT_EQ (editor.getWarningArea().getHeight(), 0);
    EXPECT_EQ (editor.helpAt (editor.getWarningArea().getCentre().toFloat()),
               "Build a filename from tokens and custom text. Drag parts into the order you want.");

    editor.eraseItem (4); // {velocity:02}: no velocity left
    editor.resized();
    EXPECT_TRUE (editor.templateMayCollide());
    // 12 px at the bottom, or what the areas above leave of the editor's 227 px.
    const int left = editor.getHeight() - editor.getPreviewArea().getBottom();
    EXPECT_EQ (editor.getWarningArea(), juce::Rectangle<int> (0, editor.getHeight() - juce::jmin (12, left), editor.getWidth(), juce::jmin (12, left)));
    EXPECT_GT (editor.getWarningArea().getHeight(), 0);
    EXPECT_EQ (editor.getTemplateArea(), templateArea);
    EXPECT_EQ (editor.getPreviewArea(), previewArea);
    EXPECT_EQ (editor.helpAt (editor.getWarningArea().getCentre().toFloat()),
               "Include Velocity and RR, or Index, to avoid duplicate filenames.");

    struct Case
    {
        juce::String namingTemplate, preview;
    };
    const auto today = juce::Time::getCurrentTime().formatted ("%Y-%m-%d");
    const Case cases[] = {
        { defaultTemplate, "Snare_Top_V03_RR02.wav" },
        { "{mode}-{lead}", "LIVE-LEAD.wav" },
        { "{slot}_{velocity}_{midi_velocity}_{rr}_{index}_{index:03}", "SL1_V3_76_RR2_7_007.wav" },
        { "{sample_rate}_{peak}_{channel_format}", "48kHz_-4.2dB_STEREO.wav" },
        { "{date}", today + ".wav" },
        { "Kick:A*B?{unknown}", juce::File::createLegalFileName ("Kick:A*B?{unknown}") + ".wav" },
        { "../{instrument}/../x", "..Snare..x.wav" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (TokenNamingEditorComponent::makePreviewFileName (c.namingTemplate, today), c.preview) << c.namingTemplate;
}

// Catches an animation that never settles, a RESET that animates, and an insertion that jumps.
TEST_F (ChipEditor, ResetSnapsAndInsertionsGlide)
{
    TokenNamingTestHost host ("{instrument}_{rr}", {});
    auto& editor = *host.editor;

    editor.getResetButton().triggerClick();
    pumpMessagesFor (20); // the button click is delivered asynchronously
    EXPECT_EQ (host.raws().joinIntoString (""), defaultTemplate);
    EXPECT_EQ (editor.getCurrentRects(), editor.getTargetRects());
    ASSERT_FALSE (host.changes.empty());
    EXPECT_EQ (host.changes.back().first, defaultTemplate);

    const auto before = editor.getTargetRects();
    editor.insertItem (0, { "{date}", "DATE", true }, { 0.0f, 0.0f, 10.0f, 10.0f });
    const auto& current = editor.getCurrentRects();
    const auto& target = editor.getTargetRects();
    ASSERT_EQ (current.size(), 8u);
    EXPECT_EQ (current[1], before[0]); // the neighbours start where they stood
    EXPECT_NE (current[1], target[1]); // ... and glide aside

    int ticks = 0;
    while (editor.getCurrentRects() != editor.getTargetRects() && ticks < 500)
    {
        editor.timerCallback();
        ++ticks;
    }
    EXPECT_GT (ticks, 3);
    EXPECT_LT (ticks, 500);
}

// Probes: each chip body is its accent's edge mixed into the chip face; the warning is amber.
TEST_F (ChipEditor, ChipBodiesAndWarningColours)
{
    TokenNamingTestHost host ("{instrument}_{rr:02}_Kick", {}, 2.0f);
    auto& editor = *host.editor;
    const auto image = host.render();
    const juce::Colour window (0xff151714);
    const auto rowBackground = window.overlaidWith (juce::Colours::black.withAlpha ((juce::uint8) 0x57));

    const auto expectedBody = [] (juce::Colour accent, bool token, juce::Colour under)
    {
        const auto edge = accent.interpolatedWith (juce::Colour (0xff383934), 0.42f);
        return under.overlaidWith (juce::Colour (0xff252624).interpolatedWith (edge, token ? 0.26f : 0.12f).withAlpha ((juce::uint8) 0xe0));
    };
    const auto probe = [&] (juce::Rectangle<float> chipInEditor)
    {
        const auto p = host.inWindow ({ chipInEditor.getX() + 8.0f, chipInEditor.getCentreY() });
        return image.getPixelAt (juce::roundToInt (p.x), juce::roundToInt (p.y));
    };
    const auto near = [] (juce::Colour a, juce::Colour b)
    {
        return std::abs (a.getRed() - b.getRed()) <= 3 && std::abs (a.getGreen() - b.getGreen()) <= 3 && std::abs (a.getBlue() - b.getBlue()) <= 3;
    };

    struct Case
    {
        int item;
        juce::Colour accent;
        bool token;
    };
    const Case rowCases[] = { { 0, juce::Colour (0xffa83902), true }, { 1, juce::Colour (0xff9a9383), false },
                              { 2, juce::Colour (0xff00c179), true }, { 4, juce::Colour (0xff9a9383), false } };
    for (const auto& c : rowCases)
    {
        const auto seen = probe (editor.getCurrentRects()[(size_t) c.item]);
        const auto wanted = expectedBody (c.accent, c.token, rowBackground);
        EXPECT_TRUE (near (seen, wanted)) << c.item << ": " << seen.toDisplayString (false) << " vs " << wanted.toDisplayString (false);
    }

    const auto available = editor.getAvailablePrototypes();
    const std::pair<const char*, juce::Colour> paletteCases[] = { { "{slot_name}", juce::Colour (0xffa87102) },
                                                                   { "{velocity}", juce::Colour (0xffa2a802) },
                                                                   { "{midi_velocity}", juce::Colour (0xff7f9f02) },
                                                                   { "{index:03}", juce::Colour (0xffd264df) },
                                                                   { "{sample_rate}", juce::Colour (0xff4b91a8) },
                                                                   { "{peak}", juce::Colour (0xffa34c43) },
                                                                   { "{date}", juce::Colour (0xff78699d) },
                                                                   { "{channel_format}", juce::Colour (0xff4c8c79) } };
    for (auto [raw, accent] : paletteCases)
    {
        const int index = rawsOf (available).indexOf (raw);
        ASSERT_GE (index, 0) << raw;
        const auto seen = probe (editor.getPaletteRects()[(size_t) index]);
        const auto wanted = expectedBody (accent, true, window);
        EXPECT_TRUE (near (seen, wanted)) << raw << ": " << seen.toDisplayString (false) << " vs " << wanted.toDisplayString (false);
    }

    // The warning text: its most covered pixels are 0xf0b96a2e over the window.
    ASSERT_GT (editor.getWarningArea().getHeight(), 0);
    const auto warning = editor.getWarningArea() + editor.getPosition();
    juce::Colour brightest = window;
    for (int y = warning.getY(); y < warning.getBottom(); ++y)
        for (int x = warning.getX(); x < warning.getRight(); ++x)
            if (image.getPixelAt (x, y).getRed() > brightest.getRed())
                brightest = image.getPixelAt (x, y);
    EXPECT_TRUE (near (brightest, window.overlaidWith (juce::Colour (0xf0b96a2e)))) << brightest.toDisplayString (false);
}

//==================================================================================================
// Children and hover help

// Catches a field or button with the wrong text, colours, help or order, and help sentences
// that do not follow the region under the pointer.
TEST_F (ChipEditor, ChildrenAndHoverHelp)
{
    TokenNamingTestHost host ("{instrument}_Kick", {});
    auto& editor = *host.editor;
    auto& field = editor.getCustomTextEditor();

    ASSERT_EQ (editor.getNumChildComponents(), 3);
    EXPECT_EQ (editor.getChildComponent (0), &field);
    EXPECT_EQ (editor.getChildComponent (1), &editor.getAddButton());
    EXPECT_EQ (editor.getChildComponent (2), &editor.getResetButton());
    EXPECT_EQ (field.getTextToShowWhenEmpty(), "CUSTOM TEXT");
    EXPECT_FALSE (field.isMultiLine());
    EXPECT_EQ (field.findColour (juce::TextEditor::backgroundColourId), juce::Colours::black.withAlpha ((juce::uint8) 0x75));
    EXPECT_EQ (field.findColour (juce::TextEditor::outlineColourId), gold.withAlpha ((juce::uint8) 0x8a));
    EXPECT_EQ (field.findColour (juce::TextEditor::focusedOutlineColourId), gold);
    EXPECT_EQ (field.findColour (juce::TextEditor::textColourId), juce::Colour (0xfff6f1e2));
    EXPECT_EQ (field.findColour (juce::TextEditor::highlightColourId), gold.withAlpha ((juce::uint8) 0x47));
    EXPECT_EQ (field.getProperties()["helpText"].toString(), "Enter custom text to include in exported filenames.");
    EXPECT_EQ (editor.getAddButton().getButtonText(), "ADD");
    EXPECT_EQ (editor.getResetButton().getButtonText(), "RESET");
    for (auto* button : { &editor.getAddButton(), &editor.getResetButton() })
    {
        EXPECT_EQ (button->findColour (juce::TextButton::buttonColourId), juce::Colours::transparentBlack);
        EXPECT_EQ (button->findColour (juce::TextButton::textColourOffId), gold);
        EXPECT_EQ (button->findColour (juce::TextButton::textColourOnId), gold);
    }
    EXPECT_EQ (editor.getAddButton().getProperties()["helpText"].toString(), "Add this text to the filename, or update the text being edited.");
    EXPECT_EQ (editor.getResetButton().getProperties()["helpText"].toString(), "Restore the default filename pattern.");

    // The control row: RESET at the right, ADD beside it, the field filling the rest.
    EXPECT_EQ (editor.getResetButton().getRight(), editor.getWidth());
    EXPECT_EQ (editor.getResetButton().getWidth(), 47);
    EXPECT_EQ (editor.getAddButton().getWidth(), 49);
    EXPECT_EQ (editor.getResetButton().getX() - editor.getAddButton().getRight(), 8);
    EXPECT_EQ (field.getX(), 0);
    EXPECT_EQ (editor.getAddButton().getX() - field.getRight(), 8);

    const auto& rects = editor.getCurrentRects();
    const auto chip = rects[0];
    const auto palette = editor.getPaletteRects()[0]; // {slot_name}: {instrument} is in use
    struct Case
    {
        const char* what;
        juce::Point<float> point;
        juce::String help;
    };
    const Case cases[] = {
        { "palette chip", palette.getCentre(), "Add the slot name to identify the microphone or output. Click or drag to add." },
        { "row token", { chip.getX() + 10.0f, chip.getCentreY() }, "Add the instrument name to each filename. Drag to reorder; drag outside to remove." },
        { "remove zone", { chip.getRight() - 6.0f, chip.getCentreY() }, "Remove this part from the filename pattern." },
        { "separator", { rects[1].getX() + 5.0f, rects[1].getCentreY() }, "Separate filename parts with an underscore. Drag to reorder; drag outside to remove." },
        { "custom chip", { rects[2].getX() + 5.0f, rects[2].getCentreY() }, "Custom filename text. Double-click to edit it. Drag to reorder; drag outside to remove." },
        { "preview", editor.getPreviewArea().getCentre().toFloat(), "Example filename using the current pattern." },
        { "warning", editor.getWarningArea().getCentre().toFloat(), "Include Velocity and RR, or Index, to avoid duplicate filenames." },
        { "caption", { 5.0f, 5.0f }, "Build a filename from tokens and custom text. Drag parts into the order you want." },
    };
    for (const auto& c : cases)
        EXPECT_EQ (editor.helpAt (c.point), c.help) << c.what;
}

//==================================================================================================
// Interaction through the window's peer

// Catches a click that inserts anywhere but the end, a token offered twice, and a format change
// that adds a second velocity chip instead of replacing the first in place.
TEST_F (ChipEditor, PaletteClicksAppendOrReplaceTheirFormat)
{
    TokenNamingTestHost host ("{instrument}_{velocity}_", {});
    auto& editor = *host.editor;

    host.input.click (host.paletteChip ("{rr:02}"));
    host.settle();
    EXPECT_EQ (host.raws().joinIntoString (""), "{instrument}_{velocity}_{rr:02}");
    EXPECT_FALSE (offers (editor, "{rr:02}"));
    EXPECT_EQ (loadSavedExportNamingTemplate(), "{instrument}_{velocity}_{rr:02}");

    host.input.pause();
    host.input.click (host.paletteChip ("{velocity:02}"));
    host.settle();
    EXPECT_EQ (host.raws().joinIntoString (""), "{instrument}_{velocity:02}_{rr:02}");
    EXPECT_EQ (editor.getItems()[2].label, "V01");
    EXPECT_TRUE (offers (editor, "{velocity}"));
    EXPECT_FALSE (offers (editor, "{velocity:02}"));

    // Separators can be added many times.
    host.input.pause();
    host.input.click (host.paletteChip ("-"));
    host.settle();
    host.input.pause();
    host.input.click (host.paletteChip ("-"));
    EXPECT_EQ (host.raws().joinIntoString (""), "{instrument}_{velocity:02}_{rr:02}--");
    EXPECT_EQ (loadSavedExportNamingTemplate(), "{instrument}_{velocity:02}_{rr:02}--");
}

// Catches drops that ignore the 5 s gap zone, the 5..7 s start rule or the 7 s drop limit.
TEST_F (ChipEditor, PaletteDragsInsertByDistanceFromTheRow)
{
    for (float scale : { 1.0f, 2.0f })
    {
        SCOPED_TRACE (scale);
        getUiPreferencesFile().deleteFile();
        TokenNamingTestHost host ("{instrument}_{slot_name}_{velocity:02}_{rr:02}_{channel_format}_{midi_velocity}", {}, scale);
        auto& editor = *host.editor;
        const float s = editor.uiScale;
        const auto area = editor.getTemplateArea().toFloat();
        const auto targets = editor.getTargetRects();
        ASSERT_GT (targets.back().getY(), targets.front().getY()) << "the row needs two lines here";
        int secondRowStart = 0;
        while (targets[(size_t) secondRowStart].getY() == targets.front().getY())
            ++secondRowStart;
        const float firstRowY = targets.front().getCentreY();

        // Right of the first line, 4 s outside the row: the gap opens where the second line starts.
        const auto inGapZone = host.inWindow ({ area.getRight() + 4.0f * s, firstRowY });
        host.input.press (host.paletteChip ("{date}"));
        host.input.drag (inGapZone);
        EXPECT_EQ (editor.getInsertionIndex(), secondRowStart);
        EXPECT_NE (editor.getTargetRects()[(size_t) secondRowStart], targets[(size_t) secondRowStart]); // the gap
        host.input.release (inGapZone);
        EXPECT_EQ (editor.getItems()[(size_t) secondRowStart].raw, "{date}");
        EXPECT_EQ (editor.getInsertionIndex(), -1);
        host.settle();

        // 6 s outside: no gap while dragging, the chip goes to the start.
        host.input.pause();
        const auto inStartZone = host.inWindow ({ area.getRight() + 6.0f * s, firstRowY });
        host.input.press (host.paletteChip ("{peak}"));
        host.input.drag (inStartZone);
        EXPECT_EQ (editor.getInsertionIndex(), -1);
        host.input.release (inStartZone);
        EXPECT_EQ (editor.getItems().front().raw, "{peak}");
        host.settle();

        // 9 s outside: nothing is added.
        host.input.pause();
        const auto count = editor.getItems().size();
        const auto outside = host.inWindow ({ area.getRight() + 9.0f * s, firstRowY });
        host.input.dragAndRelease (host.paletteChip ("{sample_rate}"), outside);
        EXPECT_EQ (editor.getItems().size(), count);
        EXPECT_TRUE (offers (editor, "{sample_rate}"));
        EXPECT_EQ (loadSavedExportNamingTemplate(), editor.getTemplate());
    }
}

// Catches a reorder that is saved only on release, a drop outside that keeps the chip, and a press
// in the remove zone that waits for a drag.
TEST_F (ChipEditor, RowChipsReorderRemoveAndSaveEachStep)
{
    TokenNamingTestHost host ("{instrument}_{rr}_Kick", {});
    auto& editor = *host.editor;

    // Drag {instrument} to the right past the chips after it, in small steps.
    const auto start = host.rowChip (0);
    const auto end = host.inWindow ({ editor.getTargetRects()[4].getRight() - 2.0f, editor.getTargetRects()[4].getCentreY() });
    host.input.press (start);
    std::vector<juce::String> savedDuringDrag;
    for (int i = 1; i <= 12; ++i)
    {
        host.input.drag (start + (end - start) * ((float) i / 12.0f));
        savedDuringDrag.push_back (loadSavedExportNamingTemplate());
    }
    EXPECT_GE (host.changes.size(), 3u); // one report per step, before the release
    EXPECT_EQ (savedDuringDrag.back(), "_{rr}_Kick{instrument}");
    host.input.release (end);
    EXPECT_EQ (host.raws().joinIntoString (""), "_{rr}_Kick{instrument}");
    EXPECT_EQ (loadSavedExportNamingTemplate(), "_{rr}_Kick{instrument}");
    host.settle();

    // A chip dropped 8 px below the row is removed.
    host.input.pause();
    const auto below = host.inWindow ({ editor.getTargetRects()[1].getCentreX(), (float) editor.getTemplateArea().getBottom() + 8.0f });
    host.input.dragAndRelease (host.rowChip (1), below);
    EXPECT_EQ (host.raws().joinIntoString (""), "__Kick{instrument}");
    host.settle();

    // A press in the remove zone removes at once.
    host.input.pause();
    const auto chip = editor.getCurrentRects()[2];
    host.input.press (host.inWindow ({ chip.getRight() - 6.0f, chip.getCentreY() }));
    EXPECT_EQ (host.raws().joinIntoString (""), "__{instrument}");
    EXPECT_EQ (loadSavedExportNamingTemplate(), "__{instrument}");
    host.input.release (host.inWindow ({ chip.getRight() - 6.0f, chip.getCentreY() }));
    EXPECT_EQ (host.raws().joinIntoString (""), "__{instrument}");
}

// Catches a double click that edits tokens, a Return that appends instead of replacing, and an
// Escape that writes or reports the half-typed text.
TEST_F (ChipEditor, DoubleClickEditsCustomText)
{
    TokenNamingTestHost host ("{instrument}_Kick_{rr}", {});
    auto& editor = *host.editor;
    auto& field = editor.getCustomTextEditor();

    host.input.doubleClick (host.rowChip (0)); // a token: no editing
    EXPECT_EQ (editor.getEditingIndex(), -1);
    EXPECT_EQ (editor.getAddButton().getButtonText(), "ADD");

    host.input.pause();
    host.input.doubleClick (host.rowChip (2));
    ASSERT_EQ (editor.getEditingIndex(), 2);
    EXPECT_EQ (field.getText(), "Kick");
    EXPECT_EQ (field.getHighlightedText(), "Kick");
    EXPECT_EQ (editor.getAddButton().getButtonText(), "UPDATE");
    ASSERT_TRUE (field.hasKeyboardFocus (false));

    host.input.type ("Snare");
    EXPECT_TRUE (host.input.key (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_EQ (host.raws().joinIntoString (""), "{instrument}_Snare_{rr}");
    EXPECT_EQ (editor.getItems()[2].label, "Snare");
    EXPECT_EQ (editor.getEditingIndex(), -1);
    EXPECT_EQ (field.getText(), "");
    EXPECT_EQ (editor.getAddButton().getButtonText(), "ADD");
    EXPECT_EQ (loadSavedExportNamingTemplate(), "{instrument}_Snare_{rr}");

    host.input.pause();
    host.input.doubleClick (host.rowChip (2));
    ASSERT_EQ (editor.getEditingIndex(), 2);
    const auto reports = host.changes.size();
    host.input.type ("Tom");
    host.input.key (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_EQ (host.raws().joinIntoString (""), "{instrument}_Snare_{rr}");
    EXPECT_EQ (editor.getEditingIndex(), -1);
    EXPECT_EQ (field.getText(), "");
    EXPECT_EQ (editor.getAddButton().getButtonText(), "ADD");
    EXPECT_EQ (host.changes.size(), reports);

    // Removing a chip before the edited one keeps the editing on the same chip.
    host.input.pause();
    host.input.doubleClick (host.rowChip (2));
    editor.eraseItem (0);
    EXPECT_EQ (editor.getEditingIndex(), 1);
    EXPECT_EQ (editor.getItems()[1].raw, "Snare");
    // A single click on another chip ends the editing.
    host.input.pause();
    host.input.click (host.rowChip (2));
    EXPECT_EQ (editor.getEditingIndex(), -1);
    EXPECT_EQ (editor.getAddButton().getButtonText(), "ADD");
}

// Catches typed text that does not fly in as a new chip when nothing is being edited.
TEST_F (ChipEditor, TypedTextIsAppendedWithAdd)
{
    TokenNamingTestHost host ("{instrument}", {});
    auto& editor = *host.editor;
    host.input.click (host.inWindow (editor.getCustomTextEditor().getBounds().getCentre().toFloat()));
    host.input.type ("Top");
    host.input.click (host.inWindow (editor.getAddButton().getBounds().getCentre().toFloat()));
    EXPECT_EQ (host.raws().joinIntoString ("|"), "{instrument}|Top");
    EXPECT_NE (editor.getCurrentRects().back(), editor.getTargetRects().back()); // it flies in from the field
    EXPECT_EQ (loadSavedExportNamingTemplate(), "{instrument}Top");
}

//==================================================================================================
// Screenshots (written when ZQ_SCREENSHOT_DIR is set)

// Catches a state that cannot be rendered; the pictures are looked at by eye.
TEST_F (ChipEditor, SnapshotStates)
{
    for (float scale : { 1.0f, 2.0f })
    {
        const auto suffix = scale == 1.0f ? juce::String ("100") : juce::String ("200");
        const auto settle = [] (TokenNamingEditorComponent& editor)
        {
            for (int i = 0; i < 200; ++i)
                editor.timerCallback();
        };

        TokenNamingTestHost host (defaultTemplate, {}, scale);
        auto& editor = *host.editor;
        saveScreenshotIfRequested (host.render(), "chips-default-" + suffix);

        host.input.move (host.paletteChip ("{date}"));
        settle (editor);
        EXPECT_GE (editor.getHoveredPaletteIndex(), 0);
        saveScreenshotIfRequested (host.render(), "chips-hover-" + suffix);

        host.input.press (host.paletteChip ("{peak}"));
        host.input.drag (host.inWindow (editor.getTargetRects()[2].getCentre().translated (-2.0f, 0.0f)));
        settle (editor);
        EXPECT_EQ (editor.getInsertionIndex(), 2);
        saveScreenshotIfRequested (host.render(), "chips-drag-gap-" + suffix);
        host.input.release (host.inWindow ({ -50.0f, -50.0f }));

        editor.eraseItem (4);
        editor.getCustomTextEditor().setText ("Kick_Top", false);
        editor.commitCustomText();
        editor.resized();
        settle (editor);
        saveScreenshotIfRequested (host.render(), "chips-warning-" + suffix);

        host.input.pause();
        host.input.doubleClick (host.rowChip ((int) editor.getItems().size() - 1));
        EXPECT_GE (editor.getEditingIndex(), 0);
        settle (editor);
        saveScreenshotIfRequested (host.render(), "chips-editing-" + suffix);
    }
}
