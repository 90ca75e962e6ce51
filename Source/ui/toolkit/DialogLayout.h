#pragma once
#include <JuceHeader.h>

// Layout rules of the in-window dialogs, as plain functions of the editor's size and the texts.
namespace zorvi::ui
{
// The dialog message laid out centred, bold, in 0xe6f6f1e2: a sentence that ends with ".", "!" or
// "?" followed by spaces and a capital letter starts the next sentence on its own line.
juce::TextLayout dialogMessageLayout (const juce::String& text, float maxWidth, float fontHeight);

// The text dialogMessageLayout lays out: the message with those sentence breaks made line feeds.
juce::String breakDialogSentences (const juce::String& text);

// The text with every word (a run without spaces or line feeds), and every path (a word that
// starts with "/", with the words after it on its line up to one that ends with ":" or ";"), that is
// wider than maxWidth in the font broken by line feeds into lines that fit: after the last "/" or
// "\\" of a line when one lies in its second half, else after its last space there, else after its
// last character that fits; one of more than six such lines keeps its first two and its last three,
// with a line "…" between them (a path of 4,000 bytes keeps its start and its file name, and the
// text after it stays in sight). The framework's layout breaks lines only at spaces, so a long path
// would otherwise run past the card or alert, or make it taller than the window. Other words, the
// spaces and the text's own line feeds stay as they are.
juce::String breakLongWords (const juce::String& text, const juce::Font& font, float maxWidth);

// The message laid out by dialogMessageLayout, laid out again only when its text, width or font
// height changes: a card that paints again unchanged does not break and lay out its message again.
class DialogMessageLayoutCache
{
public:
    const juce::TextLayout& get (const juce::String& message, float maxWidth, float fontHeight);

private:
    juce::String text;
    float width = 0.0f, height = 0.0f;
    bool laidOut = false;
    juce::TextLayout layout;
};

// Dialog scale: editor width / 700, limited to 1..2.
float dialogScale (int editorWidth);

// Card and inner area of the choice dialog for an editor of width x height and a message.
struct ChoiceDialogGeometry
{
    float scale = 1.0f;
    juce::Rectangle<int> card;
    juce::Rectangle<int> inner;
};
ChoiceDialogGeometry choiceDialogGeometry (int width, int height, const juce::String& message);
// The same, with the message's layout for the card's size taken from (and kept in) layouts.
ChoiceDialogGeometry choiceDialogGeometry (int width, int height, const juce::String& message, DialogMessageLayoutCache& layouts);

// Bounds of the primary, secondary and (three-button layout only) tertiary button in the inner area.
struct ChoiceDialogButtonBounds
{
    juce::Rectangle<int> primary, secondary, tertiary;
};
ChoiceDialogButtonBounds choiceDialogButtonBounds (juce::Rectangle<int> inner, float scale, bool threeButtons);

// The "helpText" of a choice dialog button with the given text in a dialog with the given title.
juce::String choiceDialogButtonHelpText (const juce::String& dialogTitle, const juce::String& buttonText);

// Card (fixed size) and inner area of the text-input dialog.
struct TextInputDialogGeometry
{
    float scale = 1.0f;
    juce::Rectangle<int> card;
    juce::Rectangle<int> inner;
    juce::Rectangle<int> textField;
    juce::Rectangle<int> cancelButton;
    juce::Rectangle<int> okButton;
};
TextInputDialogGeometry textInputDialogGeometry (int width, int height);
} // namespace zorvi::ui
