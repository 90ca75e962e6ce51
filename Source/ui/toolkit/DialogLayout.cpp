#include "ui/toolkit/DialogLayout.h"

#include <cctype>

namespace zorvi::ui
{
namespace
{
juce::Rectangle<int> shrinkNotBelowZero (juce::Rectangle<int> r, int dx, int dy)
{
    return { r.getX() + dx, r.getY() + dy, juce::jmax (0, r.getWidth() - 2 * dx), juce::jmax (0, r.getHeight() - 2 * dy) };
}
} // namespace

juce::String breakDialogSentences (const juce::String& text)
{
    juce::String result;
    const int length = text.length();
    int index = 0;
    while (index < length)
    {
        const auto c = text[index++];
        result += juce::String::charToString (c);
        if (c != '.' && c != '!' && c != '?')
            continue;

        int runEnd = index;
        while (runEnd < length && text[runEnd] == ' ')
            ++runEnd;

        if (runEnd > index && runEnd < length)
        {
            const auto next = text[runEnd];
            // The C library's rule: a code point the default C locale lowers, i.e. ASCII A..Z.
            const bool lowerable = next >= 0 && next <= 0xff && (int) std::tolower ((int) next) != (int) next;
            if (lowerable)
            {
                result += "\n";
                index = runEnd;
            }
        }
    }
    return result;
}

juce::String breakLongWords (const juce::String& text, const juce::Font& font, float maxWidth)
{
    // A unit longer than this many lines shows its first and its last lines round an ellipsis.
    constexpr int mostLines = 6, firstLines = 2, lastLines = mostLines - firstLines - 1;
    const auto fits = [&font, maxWidth] (const juce::String& piece) { return font.getStringWidthFloat (piece) <= maxWidth; };

    // A unit too wide for a line in lines that fit: each ends after its last "/" or "\\" in its
    // second half, else after its last space there, else after its last character that fits.
    const auto breakUnit = [&] (juce::String unit) {
        juce::StringArray pieces;
        while (unit.length() > 1 && ! fits (unit))
        {
            int fitting = 1;
            while (fitting < unit.length() && fits (unit.substring (0, fitting + 1)))
                ++fitting;
            int cut = fitting;
            for (const juce::String marks : { "/\\", " " })
            {
                int found = -1;
                for (int i = fitting; i > fitting / 2 && found < 0; --i)
                    if (marks.containsChar (unit[i - 1]))
                        found = i;
                if (found > 0)
                {
                    cut = found;
                    break;
                }
            }
            pieces.add (unit.substring (0, cut).trimEnd());
            unit = unit.substring (cut).trimStart();
        }
        pieces.add (unit);
        if (pieces.size() > mostLines)
        {
            pieces.removeRange (firstLines, pieces.size() - firstLines - lastLines);
            pieces.insert (firstLines, juce::String::fromUTF8 ("\xe2\x80\xa6"));
        }
        return pieces.joinIntoString ("\n");
    };

    // The units: single words, and paths (a word that starts with "/" with the words after it on
    // its line, up to one that ends with ":" or ";"), which may hold spaces.
    juce::String result;
    const int length = text.length();
    for (int i = 0; i < length;)
    {
        if (juce::CharacterFunctions::isWhitespace (text[i]))
        {
            result << juce::String::charToString (text[i++]);
            continue;
        }
        int end = i;
        while (end < length && ! juce::CharacterFunctions::isWhitespace (text[end]))
            ++end;
        if (text[i] == '/')
        {
            while (end < length && text[end - 1] != ':' && text[end - 1] != ';')
            {
                int next = end;
                while (next < length && text[next] == ' ')
                    ++next;
                if (next == end || next >= length || juce::CharacterFunctions::isWhitespace (text[next]))
                    break;
                end = next;
                while (end < length && ! juce::CharacterFunctions::isWhitespace (text[end]))
                    ++end;
            }
        }
        result << breakUnit (text.substring (i, end));
        i = end;
    }
    return result;
}

juce::TextLayout dialogMessageLayout (const juce::String& text, float maxWidth, float fontHeight)
{
    juce::AttributedString attributed;
    attributed.setJustification (juce::Justification::centred);
    attributed.setWordWrap (juce::AttributedString::byWord);
    attributed.setLineSpacing (0.0f);
    const juce::Font font (fontHeight, juce::Font::bold);
    attributed.append (breakLongWords (breakDialogSentences (text), font, maxWidth), font, juce::Colour (0xe6f6f1e2u));

    juce::TextLayout layout;
    layout.createLayout (attributed, maxWidth);
    return layout;
}

float dialogScale (int editorWidth)
{
    return juce::jlimit (1.0f, 2.0f, (float) editorWidth / 700.0f);
}

ChoiceDialogGeometry choiceDialogGeometry (int width, int height, const juce::String& message)
{
    ChoiceDialogGeometry g;
    const float s = dialogScale (width);
    g.scale = s;
    const int cardWidth = juce::jmin (juce::roundToInt (320.0f * s), width - juce::roundToInt (24.0f * s));
    const auto layout = dialogMessageLayout (message, (float) cardWidth - 36.0f * s, 11.0f * s);
    const int cardHeight = juce::jmax (juce::roundToInt (132.0f * s), juce::roundToInt (80.0f * s + layout.getHeight()));
    g.card = { (width - cardWidth) / 2, (height - cardHeight) / 2, cardWidth, cardHeight };
    g.inner = shrinkNotBelowZero (g.card, juce::roundToInt (18.0f * s), juce::roundToInt (13.0f * s));
    return g;
}

ChoiceDialogButtonBounds choiceDialogButtonBounds (juce::Rectangle<int> inner, float s, bool threeButtons)
{
    const int rowHeight = juce::roundToInt (22.0f * s);
    auto strip = inner.removeFromBottom (rowHeight);
    const int buttonWidth = juce::roundToInt ((threeButtons ? 74.0f : 104.0f) * s);
    const int gap = juce::roundToInt ((threeButtons ? 8.0f : 12.0f) * s);
    const int rowWidth = threeButtons ? 3 * buttonWidth + 2 * gap : 2 * buttonWidth + gap;
    auto row = strip.withSizeKeepingCentre (rowWidth, rowHeight);

    ChoiceDialogButtonBounds bounds;
    if (threeButtons)
    {
        bounds.tertiary = row.removeFromLeft (buttonWidth);
        row.removeFromLeft (gap);
    }
    bounds.secondary = row.removeFromLeft (buttonWidth);
    row.removeFromLeft (gap);
    bounds.primary = row.removeFromLeft (buttonWidth);
    return bounds;
}

juce::String choiceDialogButtonHelpText (const juce::String& dialogTitle, const juce::String& buttonText)
{
    if (buttonText.equalsIgnoreCase ("CANCEL"))
        return dialogTitle == "BATCH PROCESSING PAUSED"
                   ? "Cancel the remaining batch. Already saved instruments are kept."
                   : "Close this dialog without performing the requested action.";
    if (buttonText.equalsIgnoreCase ("SETTINGS"))
        return "Open Settings to review audio devices and slot routing.";
    if (buttonText.equalsIgnoreCase ("OK"))
        return "Acknowledge this message and close the dialog.";

    static const std::pair<const char*, const char*> exact[] = {
        { "RESET ALL", "Clear samples and restore the working session to defaults. Keep UI scale." },
        { "CLEAR MATRIX", "Remove samples while keeping matrix size, slot names and settings." },
        { "NEW SESSION", "Start a new empty session after export." },
        { "CLOSE", "Close this report and keep the current matrix." },
        { "REPLACE", "Replace the current matrix with the new source. Unexported samples will be lost." },
        { "START BATCH", "Replace the current matrix and sample the queued instruments one by one." },
        { "RESUME PROCESSING", "Continue the remaining batch from where it was paused." },
        { "RECORD", "Start recording from the selected cell and overwrite through the end of the selected range." },
        { "LOAD", "Load this settings preset. Current unexported samples will be cleared." },
        { "DELETE", "Permanently delete this user preset from disk." },
    };
    // The project file's question is not about the matrix that the other REPLACE replaces.
    if (dialogTitle == "REPLACE PROJECT" && buttonText == "REPLACE")
        return "Overwrite the existing project file with the current project.";
    for (const auto& [text, help] : exact)
        if (buttonText == text)
            return help;
    return "Perform the action described in this dialog.";
}

TextInputDialogGeometry textInputDialogGeometry (int width, int height)
{
    TextInputDialogGeometry g;
    const float s = dialogScale (width);
    g.scale = s;
    const int cardWidth = juce::roundToInt (308.0f * s);
    const int cardHeight = juce::roundToInt (128.0f * s);
    g.card = { (width - cardWidth) / 2, (height - cardHeight) / 2, cardWidth, cardHeight };
    g.inner = shrinkNotBelowZero (g.card, juce::roundToInt (18.0f * s), juce::roundToInt (13.0f * s));

    const int fieldOffset = juce::jmin (juce::roundToInt (48.0f * s), g.inner.getHeight());
    const int fieldHeight = juce::jmin (juce::roundToInt (23.0f * s), g.inner.getHeight() - fieldOffset);
    g.textField = { g.inner.getX(), g.inner.getY() + fieldOffset, g.inner.getWidth(), fieldHeight };

    auto strip = g.inner.withTop (juce::jmax (g.inner.getY(), g.inner.getBottom() - juce::roundToInt (22.0f * s)));
    const int buttonWidth = juce::roundToInt (82.0f * s);
    const int gap = juce::roundToInt (10.0f * s);
    auto row = strip.withSizeKeepingCentre (2 * buttonWidth + gap, juce::roundToInt (22.0f * s));
    g.cancelButton = row.removeFromLeft (buttonWidth);
    row.removeFromLeft (gap);
    g.okButton = row.removeFromLeft (buttonWidth);
    return g;
}
} // namespace zorvi::ui
