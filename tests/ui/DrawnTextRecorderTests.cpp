// The drawn-text recorder of the test support: what it reports of texts that are cut short, spill
// out of their boxes, lie on a border or under a line, or over each other, declared by the painter
// or not, at 100 % and 200 %; and the allowance for a text that may end in "...".

#include "support/DrawnText.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using zorvi::test::findTextLayoutFaults;
using zorvi::test::recordDrawnText;

// A component that paints the texts it is given, each declared with its box, the way the INFO
// panel's painters do, at a scale of its own (as the editor scales its logical layout). Between two
// texts it draws a dot below the first (as buttons draw their shapes) unless told to draw nothing.
struct TextPainter : juce::Component
{
    struct Item
    {
        juce::String text;
        juce::Rectangle<int> box;
        bool fitted = true;
        bool declare = true;
        juce::Rectangle<int> frame = {}; // a one-unit border drawn round it first (none when empty)
        juce::Line<float> line = {};     // a marker line drawn after it (none when of no length)
    };

    TextPainter (std::vector<Item> itemsToDraw, float scaleToUse, bool separateTexts = true)
        : items (std::move (itemsToDraw)), scale (scaleToUse), separate (separateTexts)
    {
        setSize (juce::roundToInt (300 * scale), juce::roundToInt (100 * scale));
    }

    void paint (juce::Graphics& g) override
    {
        g.addTransform (juce::AffineTransform::scale (scale));
        g.setColour (juce::Colours::white);
        g.setFont (juce::Font (11.0f, juce::Font::bold));
        for (const auto& item : items)
        {
            if (! item.frame.isEmpty())
                g.drawRoundedRectangle (item.frame.toFloat().reduced (0.5f), 2.0f, 1.0f);
            else if (separate)
                g.fillRect (item.box.getX(), item.box.getBottom() + 1, 1, 1);
            if (item.declare)
                zorvi::test::declareDrawnText (item.text, item.box.toFloat());
            if (item.fitted)
                g.drawFittedText (item.text, item.box, juce::Justification::centredLeft, 1, 0.66f);
            else
                g.drawText (item.text, item.box, juce::Justification::centredLeft, false);
            if (item.line.getLength() > 0.0f)
                g.drawLine (item.line, 0.9f);
        }
    }

    std::vector<Item> items;
    float scale = 1.0f;
    bool separate = true;
};

std::vector<juce::String> faultsOf (std::vector<TextPainter::Item> items, float scale, bool separate = true)
{
    TextPainter painter (std::move (items), scale, separate);
    return findTextLayoutFaults (recordDrawnText (painter), {}, 0.5f * scale);
}

bool anyFaultContains (const std::vector<juce::String>& faults, const juce::String& part)
{
    for (const auto& fault : faults)
        if (fault.contains (part))
            return true;
    return false;
}

class DrawnTextRecorder : public ::testing::TestWithParam<float>
{
};
} // namespace

INSTANTIATE_TEST_SUITE_P (Scales, DrawnTextRecorder, ::testing::Values (1.0f, 2.0f));

// Catches a recorder that reports texts that are fine, or loses their characters and places: two
// texts apart, one inside a border with room to spare, and one beside a line that does not reach it.
TEST_P (DrawnTextRecorder, WholeSeparateTextsAreNoFault)
{
    const float scale = GetParam();
    TextPainter painter ({ { "OVERLAY", { 10, 10, 80, 14 } },
                           { "APPLY CELL", { 100, 10, 100, 14 } },
                           { "FIT", { 12, 40, 30, 14 }, true, true, { 9, 38, 40, 18 } },
                           { "0ms", { 60, 40, 30, 12 }, true, true, {}, { 55.0f, 30.0f, 55.0f, 60.0f } } },
                         scale);
    const auto runs = recordDrawnText (painter);
    ASSERT_EQ (runs.size(), 4u);
    EXPECT_EQ (runs[0].text, "OVERLAY");
    EXPECT_EQ (runs[1].text, "APPLYCELL") << "spaces draw nothing";
    EXPECT_TRUE (runs[1].declared);
    EXPECT_EQ (runs[1].box, (juce::Rectangle<float> (100.0f, 10.0f, 100.0f, 14.0f) * scale));
    EXPECT_TRUE (runs[1].box.contains (runs[1].ink));
    EXPECT_GT (runs[1].ink.getHeight(), 6.0f * scale) << "capitals of an 11-unit font";
    EXPECT_EQ (runs[2].outlines.size(), 1u) << "the border round FIT";
    const auto faults = findTextLayoutFaults (runs, {}, 0.5f * scale);
    EXPECT_TRUE (faults.empty()) << juce::StringArray (faults.data(), (int) faults.size()).joinIntoString ("\n");
}

// Catches each kind of fault going unreported: a fitted text cut to "...", a plain text curtailed
// or spilling out of its box, two texts over each other, a declared text that drew nothing.
TEST_P (DrawnTextRecorder, ReportsEachKindOfFault)
{
    const float scale = GetParam();
    const struct
    {
        const char* what;
        std::vector<TextPainter::Item> items;
        const char* fault;
    } cases[] = {
        { "a fitted text too long for its box", { { "SL1  #12 V2/RR3  308 ms  PAD 180 ms  PENDING", { 10, 10, 136, 12 } } }, "is cut short" },
        { "a plain text too long for its box", { { "48 kHz  |  32-bit float", { 10, 10, 40, 12 }, false } }, "is cut short" },
        { "a text taller than its row", { { "0ms", { 10, 10, 40, 3 } } }, "leaves its box" },
        { "two texts over each other", { { "0ms", { 10, 10, 40, 12 } }, { "OVERLAY", { 14, 12, 60, 12 } } }, "overlaps" },
        { "another text in the same place", { { "0.0", { 10, 10, 40, 12 } }, { "0.8", { 10, 10, 40, 12 } } }, "overlaps" },
        { "a text its box hides", { { "FIT", { 400, 10, 40, 12 } } }, "was not drawn" },
        { "a text fitted to its whole button, on its border", { { "APPLY CELL", { 100, 10, 48, 14 }, true, true, { 100, 10, 48, 14 } } },
          "lies on a border" },
        { "a text running on past its button's border", { { "OVERLAY", { 14, 10, 60, 14 }, false, true, { 10, 10, 30, 14 } } }, "lies on a border" },
        { "a marker line across a text", { { "0ms", { 10, 10, 40, 12 }, true, true, {}, { 16.0f, 2.0f, 16.0f, 30.0f } } }, "has a line over it" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto faults = faultsOf (c.items, scale);
        EXPECT_TRUE (anyFaultContains (faults, c.fault)) << juce::StringArray (faults.data(), (int) faults.size()).joinIntoString ("\n");
    }
}

// Catches two texts drawn one right after the other, with nothing drawn between, taken for one
// text, so that the second written over the end of the first goes unreported: declared or not.
TEST_P (DrawnTextRecorder, TextsDrawnBackToBackAreTwo)
{
    const float scale = GetParam();
    const juce::Font font (11.0f, juce::Font::bold);
    // The second text starts well inside the last glyph of the first (more than half its advance).
    const int secondX = 10 + juce::roundToInt (font.getStringWidthFloat ("0ms") - 0.6f * font.getStringWidthFloat ("s"));
    for (const bool declare : { true, false })
    {
        SCOPED_TRACE (declare ? "declared" : "undeclared");
        const auto faults = faultsOf ({ { "0ms", { 10, 10, 60, 12 }, true, declare }, { "OVERLAY", { secondX, 10, 60, 12 }, true, declare } }, scale, false);
        EXPECT_TRUE (anyFaultContains (faults, "overlaps")) << juce::StringArray (faults.data(), (int) faults.size()).joinIntoString ("\n");
        EXPECT_FALSE (anyFaultContains (faults, "cut short")) << "the second text taken as the end of the first";

        TextPainter painter ({ { "0ms", { 10, 10, 60, 12 }, true, declare }, { "OVERLAY", { secondX, 10, 60, 12 }, true, declare } }, scale, false);
        const auto runs = recordDrawnText (painter);
        ASSERT_EQ (runs.size(), 2u);
        EXPECT_EQ (runs[0].text, "0ms");
        EXPECT_EQ (runs[1].text, "OVERLAY");
    }
}

// Catches a text partly over an icon going unreported (a warning triangle, translucent, with its
// mark cut out, under a message's first letters), or a text beside an icon or wholly inside a
// badge reported as one.
TEST_P (DrawnTextRecorder, ATextPartlyOverAnIconIsAFault)
{
    struct IconAndText : juce::Component
    {
        IconAndText (bool triangle, juce::Rectangle<float> iconBox, juce::Rectangle<int> textBox, float scaleToUse)
            : isTriangle (triangle), icon (iconBox), text (textBox), scale (scaleToUse)
        {
            setSize (juce::roundToInt (200 * scale), juce::roundToInt (100 * scale));
        }
        void paint (juce::Graphics& g) override
        {
            g.addTransform (juce::AffineTransform::scale (scale));
            juce::Path shape;
            if (isTriangle)
                shape.addTriangle (icon.getCentreX(), icon.getY(), icon.getRight(), icon.getBottom(), icon.getX(), icon.getBottom());
            else
                shape.addEllipse (icon);
            juce::GlyphArrangement mark;
            mark.addFittedText (juce::Font (icon.getHeight() * 0.9f, juce::Font::bold), "!", icon.getX(), icon.getY(), icon.getWidth(),
                                icon.getHeight(), juce::Justification::centred, 1);
            mark.createPath (shape);
            shape.setUsingNonZeroWinding (false);
            g.setColour (juce::Colour (0x66ff2a00));
            g.fillPath (shape);
            g.setColour (juce::Colours::white);
            g.setFont (juce::Font (12.0f));
            g.drawText ("Could not save", text, juce::Justification::centredLeft, false);
        }
        bool isTriangle;
        juce::Rectangle<float> icon;
        juce::Rectangle<int> text;
        float scale;
    };

    const float scale = GetParam();
    const struct
    {
        const char* what;
        bool triangle;
        juce::Rectangle<float> icon;
        juce::Rectangle<int> text;
        bool fault;
    } cases[] = {
        { "the first letters over the triangle", true, { 0.0f, 0.0f, 80.0f, 80.0f }, { 50, 30, 120, 16 }, true },
        { "the text beside the triangle", true, { 4.0f, 4.0f, 40.0f, 40.0f }, { 56, 16, 120, 16 }, false },
        { "the text inside a disc", false, { 0.0f, 0.0f, 160.0f, 100.0f }, { 30, 40, 100, 16 }, false },
    };
    for (const auto& c : cases)
    {
        IconAndText painter (c.triangle, c.icon, c.text, scale);
        const auto faults = findTextLayoutFaults (recordDrawnText (painter), {}, 0.5f * scale);
        EXPECT_EQ (anyFaultContains (faults, "lies over an icon"), c.fault)
            << c.what << ":\n" << juce::StringArray (faults.data(), (int) faults.size()).joinIntoString ("\n");
    }
}

// Catches a line reported over a text that an opaque box between them hides (a tag over a meter's
// lines), or a line that shows through a faint box going unreported.
TEST (DrawnTextRecorder, ALineUnderAnOpaqueBoxIsHidden)
{
    struct Tag : juce::Component
    {
        explicit Tag (juce::uint8 boxAlpha) : alpha (boxAlpha) { setSize (100, 40); }
        void paint (juce::Graphics& g) override
        {
            g.setColour (juce::Colours::white);
            g.drawLine (0.0f, 16.0f, 100.0f, 16.0f, 1.0f); // the meter's line
            g.setColour (juce::Colours::black.withAlpha (alpha));
            g.fillRoundedRectangle (20.0f, 10.0f, 30.0f, 12.0f, 2.0f);
            g.setColour (juce::Colours::white);
            g.setFont (juce::Font (8.0f));
            g.drawFittedText ("V2", { 20, 10, 30, 12 }, juce::Justification::centred, 1);
        }
        juce::uint8 alpha;
    };
    Tag opaque (0xf5), faint (0x40);
    EXPECT_TRUE (findTextLayoutFaults (recordDrawnText (opaque)).empty());
    EXPECT_TRUE (anyFaultContains (findTextLayoutFaults (recordDrawnText (faint)), "has a line over it"));
}

// Catches undeclared text (a framework widget's) that is cut with "..." or spills out of its clip
// going unnoticed, and a recording that limits itself to an area but reports texts elsewhere.
TEST (DrawnTextRecorder, UndeclaredTextsAndTheAreaLookedAt)
{
    TextPainter painter ({ { "RECORDINGS 9 / 9", { 10, 10, 30, 12 }, true, false }, { "CHECK", { 100, 60, 60, 12 }, true, false } }, 1.0f);
    const auto runs = recordDrawnText (painter);
    ASSERT_EQ (runs.size(), 2u);
    EXPECT_FALSE (runs[0].declared);
    EXPECT_TRUE (runs[0].cutShort) << runs[0].text;
    EXPECT_TRUE (findTextLayoutFaults (runs, { 90.0f, 50.0f, 100.0f, 40.0f }).empty()) << "only the second text lies there";
    EXPECT_FALSE (findTextLayoutFaults (runs, { 0.0f, 0.0f, 60.0f, 40.0f }).empty());

    juce::Label label ({}, "A LABEL FAR TOO LONG FOR ITS WIDTH");
    label.setBounds (0, 0, 40, 20);
    const auto labelRuns = recordDrawnText (label);
    ASSERT_FALSE (labelRuns.empty());
    EXPECT_TRUE (anyFaultContains (findTextLayoutFaults (labelRuns), "is cut short"));
}

// Catches a two-tone readout (the same text drawn again on itself, in another colour through a
// clip, as the slot's gain value is over its bar) reported as two texts over each other, or its
// clipped copy as a text that leaves its box.
TEST (DrawnTextRecorder, ATextDrawnAgainOnItselfIsOneText)
{
    struct TwoTone : juce::Component
    {
        TwoTone() { setSize (100, 40); }
        void paint (juce::Graphics& g) override
        {
            g.setFont (juce::Font (11.0f, juce::Font::bold));
            g.setColour (juce::Colours::white);
            g.drawFittedText ("2 sec", { 10, 10, 40, 12 }, juce::Justification::centred, 1);
            const juce::Graphics::ScopedSaveState saved (g);
            g.reduceClipRegion (10, 10, 22, 12); // the bar, under part of the text
            g.setColour (juce::Colours::black);
            g.drawFittedText ("2 sec", { 10, 10, 40, 12 }, juce::Justification::centred, 1);
        }
    } painter;
    const auto runs = recordDrawnText (painter);
    ASSERT_EQ (runs.size(), 2u);
    EXPECT_FALSE (runs[1].box.contains (runs[1].ink)) << "the copy lies partly outside its clip";
    EXPECT_TRUE (findTextLayoutFaults (runs).empty());
}

// Catches an allowance for a text ending in "..." that lets pass a text cut down so far that it no
// longer tells which one it is ("M..." for "Mono 1: system:capture_1"), or refuses one that does.
TEST (DrawnTextRecorder, AnEllipsisKeepsEnoughToTellTheTextApart)
{
    using zorvi::ui::testing::EllipsisAllowed;
    using zorvi::ui::testing::mayEndInEllipsis;
    const auto cut = [] (const char* drawn) {
        zorvi::test::DrawnTextRun run;
        run.text = drawn;
        run.cutShort = true;
        return run;
    };
    const std::vector<EllipsisAllowed> name { { "Mono 1: system:capture_1" } };
    const std::vector<EllipsisAllowed> numbered { { "Mono 1: system:capture_1", "Mono 1:" } };
    EXPECT_FALSE (mayEndInEllipsis (cut ("M..."), name));
    EXPECT_FALSE (mayEndInEllipsis (cut ("Mon..."), name));
    EXPECT_TRUE (mayEndInEllipsis (cut ("Mono..."), name)) << "the first word kept";
    EXPECT_TRUE (mayEndInEllipsis (cut ("Unavailable..."), { { "Unavailable: Mono 1" } })) << "a word, without the colon after it";
    EXPECT_FALSE (mayEndInEllipsis (cut ("Mono..."), numbered)) << "the allowance asks for the channel number";
    EXPECT_TRUE (mayEndInEllipsis (cut ("Mono1:sys..."), numbered));
    EXPECT_FALSE (mayEndInEllipsis (cut ("Mono2:sys..."), numbered)) << "another text";
}
