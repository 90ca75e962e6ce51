#include "ui/toolkit/DialogLayout.h"

#include <array>
#include <cctype>
#include <cmath>
#include <map>
#include <vector>

namespace zorvi::ui
{
namespace
{
juce::Rectangle<int> shrinkNotBelowZero (juce::Rectangle<int> r, int dx, int dy)
{
    return { r.getX() + dx, r.getY() + dy, juce::jmax (0, r.getWidth() - 2 * dx), juce::jmax (0, r.getHeight() - 2 * dy) };
}
// A string's characters, read by index in constant time.
struct CharsOf
{
    explicit CharsOf (const juce::String& s)
    {
        for (auto t = s.getCharPointer(); ! t.isEmpty();)
            chars.push_back (t.getAndAdvance());
    }
    int length() const noexcept { return (int) chars.size(); }
    juce::juce_wchar operator[] (int index) const noexcept { return juce::isPositiveAndBelow (index, length()) ? chars[(size_t) index] : 0; }
    juce::String substring (int start, int end) const
    {
        return juce::String (juce::CharPointer_UTF32 (chars.data() + start), juce::CharPointer_UTF32 (chars.data() + end));
    }
    std::vector<juce::juce_wchar> chars;
};
} // namespace

juce::String breakDialogSentences (const juce::String& message)
{
    // Read by index from UTF-32: the string's own index walks its UTF-8 from the start each time.
    const CharsOf text (message);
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

namespace
{
// Widths of a text's starts as juce::Font::getStringWidthFloat gives them, from one measurement of
// the text instead of one per start. The typeface sums from the left each character's advance with
// its kerning to the next character; a start's width is that sum up to its last character, plus its
// last character's advance alone, scaled as the font scales it. Checked against the font's own
// widths before use, so a typeface that sums otherwise falls back to measuring each start.
class StartWidths
{
public:
    explicit StartWidths (const juce::Font& f) : font (f), typeface (f.getTypefacePtr()) {}

    // Measures the text; false when the typeface does not give one position per character.
    bool measure (const juce::String& text)
    {
        glyphs.clearQuick();
        positions.clearQuick();
        alone.clearQuick();
        if (typeface == nullptr)
            return false;
        typeface->getGlyphPositions (text, glyphs, positions);
        if (positions.size() != text.length() + 1)
            return false;
        for (auto t = text.getCharPointer(); ! t.isEmpty();)
            alone.add (advanceAlone (t.getAndAdvance()));
        return true;
    }

    // The width of the first count characters of the measured text (count >= 1).
    float width (int count) const
    {
        auto w = positions.getUnchecked (count - 1) + alone.getUnchecked (count - 1);
        if (font.getExtraKerningFactor() != 0.0f)
            w += font.getExtraKerningFactor() * (float) count;
        return w * font.getHeight() * font.getHorizontalScale();
    }

    // The typeface's unscaled position of each character of the measured text, and after its end.
    const juce::Array<float>& unscaledPositions() const noexcept { return positions; }

private:
    float advanceAlone (juce::juce_wchar c)
    {
        if (juce::isPositiveAndBelow ((int) c, 128))
        {
            if (asciiAlone[(size_t) c] < 0.0f)
                asciiAlone[(size_t) c] = typeface->getStringWidth (juce::String::charToString (c));
            return asciiAlone[(size_t) c];
        }
        const auto found = otherAlone.find (c);
        if (found != otherAlone.end())
            return found->second;
        return otherAlone[c] = typeface->getStringWidth (juce::String::charToString (c));
    }

    juce::Font font;
    juce::Typeface::Ptr typeface;
    juce::Array<int> glyphs;
    juce::Array<float> positions, alone;
    std::array<float, 128> asciiAlone = filledWithMinusOne();
    std::map<juce::juce_wchar, float> otherAlone;

    static std::array<float, 128> filledWithMinusOne()
    {
        std::array<float, 128> a;
        a.fill (-1.0f);
        return a;
    }
};
} // namespace

juce::String breakLongWords (const juce::String& message, const juce::Font& font, float maxWidth)
{
    const CharsOf text (message);
    // A unit longer than this many lines shows its first and its last lines round an ellipsis.
    constexpr int mostLines = 6, firstLines = 2, lastLines = mostLines - firstLines - 1;
    const auto fits = [&font, maxWidth] (const juce::String& piece) { return font.getStringWidthFloat (piece) <= maxWidth; };
    StartWidths starts (font);

    // The longest start of the unit whose every start from two characters on fits (at least one
    // character): measured on a window of the unit's start that doubles until a start overflows.
    const auto fittingStart = [&] (const juce::String& unit) {
        const int length = unit.length();
        int fitting = 1;
        bool overflowed = false, measured = true;
        for (int window = juce::jmin (length, 64); ! overflowed && measured; window = juce::jmin (length, 2 * window))
        {
            measured = starts.measure (unit.substring (0, window));
            while (measured && fitting < window && ! overflowed)
            {
                if (starts.width (fitting + 1) <= maxWidth)
                    ++fitting;
                else
                    overflowed = true;
            }
            if (window == length)
                break;
        }
        // The font's own widths at the edge confirm it; otherwise each start is measured.
        const bool confirmed = measured && (fitting == 1 || fits (unit.substring (0, fitting)))
                               && (fitting == length || ! fits (unit.substring (0, fitting + 1)));
        if (! confirmed)
        {
            fitting = 1;
            while (fitting < length && fits (unit.substring (0, fitting + 1)))
                ++fitting;
        }
        return fitting;
    };

    // A unit too wide for a line in lines that fit: each ends after its last "/" or "\\" in its
    // second half, else after its last space there, else after its last character that fits.
    const auto breakUnit = [&] (juce::String unit) {
        if (unit.length() <= 1 || fits (unit))
            return unit;

        // Whether the rest of the unit from its character `start` on fits. The whole unit's
        // positions give its width to within the rounding of two sums of its advances; only a
        // rest whose width lies that near the limit is measured again.
        const bool whole = starts.measure (unit) && font.getExtraKerningFactor() == 0.0f;
        const auto positions = starts.unscaledPositions();
        std::vector<double> travelled ((size_t) positions.size(), 0.0);
        double furthest = 0.0;
        for (int i = 0; whole && i < positions.size(); ++i)
        {
            furthest = juce::jmax (furthest, std::abs ((double) positions[i]));
            if (i > 0)
                travelled[(size_t) i] = travelled[(size_t) i - 1] + std::abs ((double) positions[i] - (double) positions[i - 1]);
        }
        const double end = whole ? (double) positions.getLast() : 0.0;
        const auto restFits = [&] (int start, const juce::String& rest) {
            if (whole)
            {
                const double count = (double) rest.length(), ulp = std::ldexp (1.0, -24);
                const double approximate = end - (double) positions[start];
                const double spread = travelled.back() - travelled[(size_t) start] + count * ulp * furthest;
                const double slack = 2.0 * count * ulp * furthest + 4.0 * count * ulp * spread + 1.0e-6;
                const double scale = (double) font.getHeight() * (double) font.getHorizontalScale();
                if ((approximate - slack) * scale * (1.0 - 4.0 * ulp) > (double) maxWidth)
                    return false;
                if ((approximate + slack) * scale * (1.0 + 4.0 * ulp) < (double) maxWidth)
                    return true;
            }
            return fits (rest);
        };

        juce::StringArray pieces;
        int start = 0;
        while (unit.length() > 1 && ! restFits (start, unit))
        {
            const int fitting = fittingStart (unit);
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
            const auto rest = unit.substring (cut);
            unit = rest.trimStart();
            start += cut + rest.length() - unit.length();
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

const juce::TextLayout& DialogMessageLayoutCache::get (const juce::String& message, float maxWidth, float fontHeight)
{
    if (! laidOut || message != text || maxWidth != width || fontHeight != height)
    {
        layout = dialogMessageLayout (message, maxWidth, fontHeight);
        text = message;
        width = maxWidth;
        height = fontHeight;
        laidOut = true;
    }
    return layout;
}

ChoiceDialogGeometry choiceDialogGeometry (int width, int height, const juce::String& message)
{
    DialogMessageLayoutCache once;
    return choiceDialogGeometry (width, height, message, once);
}

ChoiceDialogGeometry choiceDialogGeometry (int width, int height, const juce::String& message, DialogMessageLayoutCache& layouts)
{
    ChoiceDialogGeometry g;
    const float s = dialogScale (width);
    g.scale = s;
    const int cardWidth = juce::jmin (juce::roundToInt (320.0f * s), width - juce::roundToInt (24.0f * s));
    const auto& layout = layouts.get (message, (float) cardWidth - 36.0f * s, 11.0f * s);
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
