#include "UiTestSupport.h"
#include "ui/toolkit/DialogLayout.h"

using namespace zorvi::ui;
using namespace zorvi::ui::testing;
using Editor = ZorviQuendalAudioProcessorEditor;

// Catches a card that does not scale with the editor, keeps growing past 200 %, or overflows below 700.
TEST (ChoiceDialogGeometry, CardWidthFollowsTheEditorWidth)
{
    const std::pair<int, int> cases[] = { { 700, 320 }, { 1050, 480 }, { 1400, 640 }, { 2000, 640 }, { 600, 320 }, { 300, 276 } };
    for (auto [editorWidth, cardWidth] : cases)
    {
        const auto g = choiceDialogGeometry (editorWidth, 573, "Short.");
        EXPECT_EQ (g.card.getWidth(), cardWidth) << editorWidth;
        EXPECT_EQ (g.card.getX(), (editorWidth - cardWidth) / 2) << editorWidth;
        EXPECT_GE (g.card.getHeight(), juce::roundToInt (132.0f * g.scale));
    }

    // A long message makes the card taller, never shorter than its content.
    const auto tall = choiceDialogGeometry (700, 573, juce::String::repeatedString ("Many words here. ", 40));
    EXPECT_GT (tall.card.getHeight(), 132);
}

// Catches wrong button widths, gaps or order (primary rightmost, tertiary leftmost).
TEST (ChoiceDialogGeometry, TwoAndThreeButtonRows)
{
    for (float s : { 1.0f, 2.0f })
    {
        const juce::Rectangle<int> inner (100, 100, juce::roundToInt (284 * s), juce::roundToInt (106 * s));
        const auto two = choiceDialogButtonBounds (inner, s, false);
        EXPECT_EQ (two.primary.getWidth(), juce::roundToInt (104 * s));
        EXPECT_EQ (two.primary.getX() - two.secondary.getRight(), juce::roundToInt (12 * s));
        EXPECT_EQ (two.primary.getBottom(), inner.getBottom());
        EXPECT_EQ (two.primary.getHeight(), juce::roundToInt (22 * s));
        EXPECT_EQ (two.secondary.getX() - inner.getX(), inner.getRight() - two.primary.getRight());

        const auto three = choiceDialogButtonBounds (inner, s, true);
        EXPECT_EQ (three.tertiary.getWidth(), juce::roundToInt (74 * s));
        EXPECT_EQ (three.secondary.getX() - three.tertiary.getRight(), juce::roundToInt (8 * s));
        EXPECT_EQ (three.primary.getX() - three.secondary.getRight(), juce::roundToInt (8 * s));
        EXPECT_LT (three.tertiary.getX(), three.secondary.getX());
    }
}

// Catches a help text matched with the wrong case rule, the batch variant shown in other dialogs, or
// the project file's REPLACE explained as replacing the matrix.
TEST (ChoiceDialogHelpTexts, LookedUpByButtonTextAndTitle)
{
    struct Case { const char* title; const char* button; const char* help; };
    const Case cases[] = {
        { "BATCH PROCESSING PAUSED", "cancel", "Cancel the remaining batch. Already saved instruments are kept." },
        { "RESET", "Cancel", "Close this dialog without performing the requested action." },
        { "X", "settings", "Open Settings to review audio devices and slot routing." },
        { "X", "ok", "Acknowledge this message and close the dialog." },
        { "X", "RESET ALL", "Clear samples and restore the working session to defaults. Keep UI scale." },
        { "X", "Reset All", "Perform the action described in this dialog." },
        { "X", "DELETE", "Permanently delete this user preset from disk." },
        { "REPLACE CURRENT MATRIX", "REPLACE", "Replace the current matrix with the new source. Unexported samples will be lost." },
        { "REPLACE PROJECT", "REPLACE", "Overwrite the existing project file with the current project." },
        { "X", "", "Perform the action described in this dialog." },
    };
    for (const auto& c : cases)
        EXPECT_EQ (choiceDialogButtonHelpText (c.title, c.button), c.help) << c.title << " / " << c.button;

    Editor::ChoiceDialogComponent dialog ("BATCH PROCESSING PAUSED", "Paused.", "RESUME PROCESSING", "CANCEL", {}, {}, {}, {});
    EXPECT_EQ (dialog.getSecondaryButton().getProperties()["helpText"].toString(),
               "Cancel the remaining batch. Already saved instruments are kept.");
    EXPECT_EQ (dialog.getPrimaryButton().getProperties()["helpText"].toString(),
               "Continue the remaining batch from where it was paused.");
    EXPECT_EQ (dialog.getTertiaryButton().getParentComponent(), nullptr); // empty tertiary text: never added
}

// Catches sentence breaks at decimal points, lower-case continuations or missing spaces.
TEST (DialogMessageLayout, EachFollowingSentenceStartsOnItsOwnLine)
{
    const std::pair<const char*, const char*> cases[] = {
        { "Export finished. Open the folder?", "Export finished.\nOpen the folder?" },
        { "Done!   Next step.", "Done!\nNext step." },
        { "Level 0.5 dB. ok then", "Level 0.5 dB. ok then" },
        { "No space.After", "No space.After" },
        { "Ends here. ", "Ends here. " },
        { "Really? Yes. No.", "Really?\nYes.\nNo." },
        { "e.g. Snare", "e.g.\nSnare" },
    };
    for (auto [input, expected] : cases)
        EXPECT_EQ (breakDialogSentences (input), expected) << input;

    const auto twoLines = dialogMessageLayout ("First sentence here. Second one.", 400.0f, 11.0f);
    EXPECT_EQ (twoLines.getNumLines(), 2);
    const auto oneLine = dialogMessageLayout ("First sentence here. second one.", 400.0f, 11.0f);
    EXPECT_EQ (oneLine.getNumLines(), 1);
}

// Catches a path (one word to the framework's layout) that runs past the card or alert and cuts off
// the words after it: a long word is broken at its slashes into lines that fit, one of 4,000 bytes
// keeps its start and its file name round an ellipsis, and every other word, space and line feed
// stays as it was.
TEST (DialogMessageLayout, ALongPathIsBrokenIntoLinesThatFit)
{
    const juce::Font font (11.0f, juce::Font::bold);
    const float width = 280.0f;
    const auto lines = [] (const juce::String& text) { return juce::StringArray::fromLines (text); };

    EXPECT_EQ (breakLongWords ("Cannot write /home/u/Kit.zorvi: Permission denied\nTry again.", font, width),
               "Cannot write /home/u/Kit.zorvi: Permission denied\nTry again.");

    juce::String medium = "/home/someone/Sessions";
    for (int k = 0; k < 6; ++k)
        medium << "/Drum Recordings " << k;
    medium = medium.replace (" ", "_") + "/Kit.zorvi";
    const auto broken = breakLongWords ("Cannot write " + medium + ": File name too long", font, width);
    EXPECT_EQ (broken.removeCharacters ("\n"), "Cannot write " + medium + ": File name too long");
    const auto brokenLines = lines (broken);
    EXPECT_GT (brokenLines.size(), 1);
    for (const auto& line : brokenLines)
    {
        for (const auto& word : juce::StringArray::fromTokens (line, " ", {}))
            EXPECT_LE (font.getStringWidthFloat (word), width) << word;
        if (line != brokenLines[brokenLines.size() - 1] && line.containsChar ('/'))
        {
            EXPECT_TRUE (line.endsWithChar ('/') || line.endsWith ("Sessions")) << line; // broken after a slash
        }
    }

    juce::String deep = "/home/someone/Sessions";
    while (deep.getNumBytesAsUTF8() < 4000)
        deep << "/Drum_Recordings_" << deep.length();
    deep << "/Kit.zorvi";
    const auto shortened = lines (breakLongWords (deep + ": File name too long", font, width));
    ASSERT_EQ (shortened.size(), 6);
    EXPECT_TRUE (deep.startsWith (shortened[0] + shortened[1]));
    EXPECT_EQ (shortened[2], juce::String::fromUTF8 ("\xe2\x80\xa6"));
    EXPECT_TRUE ((deep + ": File name too long").endsWith (shortened[3] + shortened[4] + shortened[5]));
    EXPECT_TRUE (shortened[5].endsWith ("/Kit.zorvi: File name too long")) << shortened[5];
    for (const auto& line : shortened)
        for (const auto& word : juce::StringArray::fromTokens (line, " ", {}))
            EXPECT_LE (font.getStringWidthFloat (word), width) << word;

    // A path with spaces in its names is one path too: broken and shortened alike, its start and
    // its file name kept, the words after it on its last line.
    juce::String spaced = "/home/someone/Sessions";
    while (spaced.getNumBytesAsUTF8() < 4000)
        spaced << "/Drum Recordings " << spaced.length();
    const auto spacedLines = lines (breakLongWords ("Cannot write " + spaced + "/Kit.zorvi: File name too long", font, width));
    ASSERT_EQ (spacedLines.size(), 6);
    EXPECT_TRUE (spacedLines[0].startsWith ("Cannot write /home/someone/Sessions/Drum Recordings"));
    EXPECT_EQ (spacedLines[2], juce::String::fromUTF8 ("\xe2\x80\xa6"));
    EXPECT_TRUE (spacedLines[5].endsWith ("/Kit.zorvi: File name too long")) << spacedLines[5];
    for (int i = 1; i < 5; ++i)
        EXPECT_LE (font.getStringWidthFloat (spacedLines[i]), width) << spacedLines[i];
}

namespace
{
struct DialogFixture : EditorFixture
{
    int primaryRuns = 0;
    int secondaryRuns = 0;
    int tertiaryRuns = 0;

    void open (bool threeButtons = false)
    {
        editor.showChoiceDialog (editor.choiceDialog, "CLEAR MATRIX", "Remove every sample. Keep the settings.", "CLEAR MATRIX", "CANCEL",
                                 [this] { ++primaryRuns; }, [this] { ++secondaryRuns; },
                                 threeButtons ? "RESET ALL" : "", [this] { ++tertiaryRuns; });
    }
};
} // namespace

// Catches a double click running the dialog's action twice (the second call once found an empty slot).
TEST (ChoiceDialogClicks, TwoQuickClicksRunTheActionOnce)
{
    DialogFixture fixture;
    fixture.open();
    auto* dialog = fixture.editor.choiceDialog.get();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getBounds(), fixture.editor.getLocalBounds());

    dialog->getPrimaryButton().onClick();
    dialog->getPrimaryButton().onClick();
    EXPECT_EQ (fixture.primaryRuns, 0); // clicks only post
    pumpMessagesFor (30);
    EXPECT_EQ (fixture.primaryRuns, 1);
    EXPECT_EQ (fixture.editor.choiceDialog, nullptr);
}

// Catches a posted action of a replaced dialog acting on the dialog that replaced it.
TEST (ChoiceDialogClicks, ClickOnAReplacedDialogDoesNothing)
{
    DialogFixture fixture;
    fixture.open();
    fixture.editor.choiceDialog->getSecondaryButton().onClick();
    fixture.open(); // a new dialog takes the slot before the posted call runs
    pumpMessagesFor (30);
    EXPECT_EQ (fixture.secondaryRuns, 0);
    EXPECT_NE (fixture.editor.choiceDialog, nullptr);

    fixture.editor.choiceDialog->getSecondaryButton().onClick();
    pumpMessagesFor (30);
    EXPECT_EQ (fixture.secondaryRuns, 1);
}

// Catches a posted click of a closed dialog acting on the dialog opened after it in the same memory.
TEST (ChoiceDialogClicks, ClickOnAClosedDialogNeverReachesItsSuccessor)
{
    DialogFixture fixture;
    for (int opening = 0; opening < 4; ++opening)
    {
        fixture.open();
        fixture.editor.choiceDialog->getPrimaryButton().onClick();
        fixture.editor.choiceDialog.reset(); // closed by something else before the posted call runs
    }
    fixture.open();
    auto* last = fixture.editor.choiceDialog.get();
    pumpMessagesFor (30);
    EXPECT_EQ (fixture.primaryRuns, 0);
    EXPECT_EQ (fixture.editor.choiceDialog.get(), last);
}

// Catches a three-button dialog that loses its tertiary action or lays buttons out in the wrong order.
TEST (ChoiceDialogClicks, ThreeButtonDialogRunsTheTertiaryAction)
{
    DialogFixture fixture;
    fixture.open (true);
    auto* dialog = fixture.editor.choiceDialog.get();
    EXPECT_LT (dialog->getTertiaryButton().getX(), dialog->getSecondaryButton().getX());
    EXPECT_LT (dialog->getSecondaryButton().getX(), dialog->getPrimaryButton().getX());
    EXPECT_EQ (dialog->getTertiaryButton().getWidth(), 74);
    dialog->getTertiaryButton().onClick();
    pumpMessagesFor (30);
    EXPECT_EQ (fixture.tertiaryRuns, 1);
    EXPECT_EQ (fixture.primaryRuns + fixture.secondaryRuns, 0);
}

// Catches backdrop clicks that reach the editor or close the dialog.
TEST (ChoiceDialogClicks, BackdropClickDoesNothing)
{
    DialogFixture fixture;
    fixture.open();
    auto* dialog = fixture.editor.choiceDialog.get();
    EXPECT_EQ (dialog->getComponentAt (5, 5), dialog);
    dialog->mouseDown (makeMouseEvent (*dialog, { 5.0f, 5.0f }));
    dialog->mouseUp (makeMouseEvent (*dialog, { 5.0f, 5.0f }));
    pumpMessagesFor (20);
    EXPECT_EQ (fixture.editor.choiceDialog.get(), dialog);
    EXPECT_EQ (fixture.primaryRuns + fixture.secondaryRuns, 0);
}

// Catches a dialog that draws no backdrop or card, or the wrong accent (snapshots at 100 % and 200 %).
TEST (ChoiceDialogSnapshot, BackdropCardAndAccent)
{
    for (int width : { 700, 1400 })
        for (bool orange : { false, true })
        {
            Editor::ChoiceDialogComponent dialog ("CLEAR MATRIX", "Remove every sample from the matrix. Matrix size and slot names stay.",
                                                  "CLEAR MATRIX", "CANCEL", {}, {}, orange ? "" : "RESET ALL", {});
            if (orange)
                dialog.setOrangeTheme (true);
            dialog.setSize (width, juce::roundToInt (573.0f * (float) width / 700.0f));
            const auto image = renderComponent (dialog);
            saveScreenshotIfRequested (image, juce::String ("choice-dialog-") + (orange ? "orange-" : "") + juce::String (width / 7) + "pct");

            EXPECT_EQ (image.getPixelAt (2, 2).getAlpha(), 0x9e);
            const auto geometry = choiceDialogGeometry (dialog.getWidth(), dialog.getHeight(), "x");
            const auto frame = image.getPixelAt (geometry.card.getCentreX(), geometry.card.getY());
            // Gold has green close to red; the orange accent has far less green than red.
            const float greenToRed = (float) frame.getGreen() / (float) juce::jmax (1, (int) frame.getRed());
            EXPECT_GT (frame.getRed(), frame.getBlue()) << width << orange;
            if (orange)
                EXPECT_LT (greenToRed, 0.55f) << width;
            else
                EXPECT_GT (greenToRed, 0.75f) << width;
        }
}
