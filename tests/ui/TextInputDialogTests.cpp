#include "UiTestSupport.h"
#include "ui/toolkit/DialogLayout.h"

using namespace zorvi::ui;
using namespace zorvi::ui::testing;
using Editor = ZorviQuendalAudioProcessorEditor;

namespace
{
struct PromptFixture : EditorFixture
{
    juce::StringArray accepted;
    int cancelled = 0;

    std::unique_ptr<Editor::TextInputDialogComponent> makeDialog (int width, int height, const juce::String& initial = "KIT A")
    {
        auto dialog = std::make_unique<Editor::TextInputDialogComponent> (
            editor, "SAVE PRESET", "Save current parameters, routing, and audio setup.", initial,
            [this] (juce::String text) { accepted.add (text); }, [this] { ++cancelled; });
        dialog->setSize (width, height);
        return dialog;
    }
};
} // namespace

// Catches a card that grows with the subtitle or does not stop scaling at 200 %.
TEST (TextInputDialogGeometry, FixedCardSizePerScale)
{
    const std::tuple<int, int, int> cases[] = { { 700, 308, 128 }, { 1400, 616, 256 }, { 2100, 616, 256 }, { 500, 308, 128 } };
    for (auto [width, cardWidth, cardHeight] : cases)
    {
        const auto g = textInputDialogGeometry (width, 1146);
        EXPECT_EQ (g.card.getWidth(), cardWidth) << width;
        EXPECT_EQ (g.card.getHeight(), cardHeight) << width;
    }
    const auto g = textInputDialogGeometry (1400, 1146);
    EXPECT_EQ (g.okButton.getWidth(), 164);
    EXPECT_EQ (g.okButton.getX() - g.cancelButton.getRight(), 20);
    EXPECT_EQ (g.textField.getY() - g.inner.getY(), 96);
    EXPECT_EQ (g.textField.getHeight(), 46);
}

// Catches an outside-click test with the wrong edges (left and top belong to the card, right and bottom not).
TEST (TextInputDialogMouse, ClicksOutsideTheCardCancelOnEdgesInside)
{
    PromptFixture fixture;
    auto dialog = fixture.makeDialog (700, 573);
    const auto card = textInputDialogGeometry (700, 573).card;

    const std::pair<juce::Point<float>, bool> cases[] = {
        { { (float) card.getX(), (float) card.getY() }, false },
        { { (float) card.getRight() - 1, (float) card.getBottom() - 1 }, false },
        { { (float) card.getRight(), (float) card.getCentreY() }, true },
        { { (float) card.getCentreX(), (float) card.getBottom() }, true },
        { { (float) card.getX() - 1, (float) card.getCentreY() }, true },
        { { 3.0f, 3.0f }, true },
    };
    for (auto [point, cancels] : cases)
    {
        const int before = fixture.cancelled;
        dialog->mouseDown (makeMouseEvent (*dialog, point));
        EXPECT_EQ (fixture.cancelled - before, cancels ? 1 : 0) << point.x << "," << point.y;
    }
}

// Catches Return or Escape that reach the editor, or a typed text that is trimmed before it is handed on.
TEST (TextInputDialogKeys, ReturnAcceptsAsTypedAndEscapeCancels)
{
    PromptFixture fixture;
    auto dialog = fixture.makeDialog (700, 573);
    auto& field = dialog->getTextEditor();
    field.setText ("  Snare Top  ", false);
    EXPECT_TRUE (field.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    pumpMessagesFor (20); // the text field delivers Return and Escape as posted commands
    ASSERT_EQ (fixture.accepted.size(), 1);
    EXPECT_EQ (fixture.accepted[0], "  Snare Top  ");

    EXPECT_TRUE (field.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    pumpMessagesFor (20);
    EXPECT_EQ (fixture.cancelled, 1);

    dialog->getOkButton().onClick();
    dialog->getCancelButton().onClick();
    EXPECT_EQ (fixture.accepted.size(), 2);
    EXPECT_EQ (fixture.cancelled, 2);
    EXPECT_EQ (dialog->getOkButton().getProperties()["helpText"].toString(), "Save the entered preset name and close this dialog.");
}

// Catches a second opening replacing the first prompt, a prompt that does not select its text, and
// Return pressed twice saving twice.
TEST (TextInputDialogOpening, SecondOpeningOnlyBringsTheFirstToFront)
{
    EditorFixture fixture;
    auto& editor = fixture.editor;
    juce::StringArray accepted;
    editor.showTextInputDialog ("SAVE PRESET", "First.", "KIT A", [&] (juce::String t) { accepted.add (t); }, {});
    auto* first = editor.textInputDialog.get();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->getTextEditor().getHighlightedRegion(), juce::Range<int> (0, 5));

    editor.showTextInputDialog ("SAVE PRESET", "Second.", "KIT B", [&] (juce::String t) { accepted.add ("second " + t); }, {});
    EXPECT_EQ (editor.textInputDialog.get(), first);
    EXPECT_EQ (first->getTextEditor().getText(), "KIT A");

    first->getTextEditor().keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    first->getTextEditor().keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    pumpMessagesFor (30);
    EXPECT_EQ (accepted, juce::StringArray ("KIT A"));
    EXPECT_EQ (editor.textInputDialog, nullptr);
}

// Catches a posted answer of a closed prompt acting on the prompt opened after it: the new prompt is
// usually allocated where the old one was, so comparing addresses alone would let it through.
TEST (TextInputDialogOpening, AnswerOfAClosedPromptNeverReachesItsSuccessor)
{
    EditorFixture fixture;
    auto& editor = fixture.editor;
    juce::StringArray accepted;
    int firstCancelled = 0;
    editor.showTextInputDialog ("SAVE PRESET", "First.", "KIT A", [&] (juce::String t) { accepted.add ("first " + t); },
                                [&] { ++firstCancelled; });
    editor.textInputDialog->getTextEditor().keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    editor.textInputDialog->getOkButton().onClick(); // both answers are posted, neither has run yet
    editor.textInputDialog.reset();                   // something else closes the prompt meanwhile

    for (int opening = 0; opening < 4; ++opening)
    {
        editor.showTextInputDialog ("SAVE PRESET", "Next.", "KIT B", [&] (juce::String t) { accepted.add ("next " + t); }, {});
        auto* next = editor.textInputDialog.get();
        pumpMessagesFor (30);
        EXPECT_EQ (editor.textInputDialog.get(), next) << "opening " << opening;
        EXPECT_TRUE (accepted.isEmpty()) << accepted.joinIntoString (", ");
        EXPECT_EQ (firstCancelled, 0);
        editor.textInputDialog->getOkButton().onClick();
        editor.textInputDialog.reset();
    }
    pumpMessagesFor (30);
    EXPECT_TRUE (accepted.isEmpty()) << accepted.joinIntoString (", ");
}

// Snapshots of the prompt at 100 % and 200 %; catches a missing backdrop or card.
TEST (TextInputDialogSnapshot, BackdropAndCard)
{
    PromptFixture fixture;
    for (int width : { 700, 1400 })
    {
        auto dialog = fixture.makeDialog (width, juce::roundToInt (573.0f * (float) width / 700.0f));
        const auto image = renderComponent (*dialog);
        saveScreenshotIfRequested (image, "text-input-dialog-" + juce::String (width / 7) + "pct");
        EXPECT_EQ (image.getPixelAt (2, 2).getAlpha(), 0x9e);
        const auto card = textInputDialogGeometry (dialog->getWidth(), dialog->getHeight()).card;
        EXPECT_GT (image.getPixelAt (card.getX() + card.getWidth() / 4, card.getCentreY()).getAlpha(), 0xe0);
    }
}
