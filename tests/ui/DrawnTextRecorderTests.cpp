// The drawn-text recorder of the test support: what it reports of texts that are cut short, spill
// out of their boxes or lie over each other, declared by the painter or not, at 100 % and 200 %.

#include "support/DrawnText.h"

#include <gtest/gtest.h>

namespace
{
using zorvi::test::findTextLayoutFaults;
using zorvi::test::recordDrawnText;

// A component that paints the texts it is given, each declared with its box, the way the INFO
// panel's painters do, at a scale of its own (as the editor scales its logical layout).
struct TextPainter : juce::Component
{
    struct Item
    {
        juce::String text;
        juce::Rectangle<int> box;
        bool fitted = true;
        bool declare = true;
    };

    TextPainter (std::vector<Item> itemsToDraw, float scaleToUse) : items (std::move (itemsToDraw)), scale (scaleToUse)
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
            g.drawRect (item.box); // something drawn between the texts, as buttons are
            if (item.declare)
                zorvi::test::declareDrawnText (item.text, item.box.toFloat());
            if (item.fitted)
                g.drawFittedText (item.text, item.box, juce::Justification::centredLeft, 1, 0.66f);
            else
                g.drawText (item.text, item.box, juce::Justification::centredLeft, false);
        }
    }

    std::vector<Item> items;
    float scale = 1.0f;
};

std::vector<juce::String> faultsOf (std::vector<TextPainter::Item> items, float scale)
{
    TextPainter painter (std::move (items), scale);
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

// Catches a recorder that reports texts that are fine, or loses their characters and places.
TEST_P (DrawnTextRecorder, WholeSeparateTextsAreNoFault)
{
    const float scale = GetParam();
    TextPainter painter ({ { "OVERLAY", { 10, 10, 80, 14 } }, { "APPLY CELL", { 100, 10, 100, 14 } } }, scale);
    const auto runs = recordDrawnText (painter);
    ASSERT_EQ (runs.size(), 2u);
    EXPECT_EQ (runs[0].text, "OVERLAY");
    EXPECT_EQ (runs[1].text, "APPLYCELL") << "spaces draw nothing";
    EXPECT_TRUE (runs[1].declared);
    EXPECT_EQ (runs[1].box, (juce::Rectangle<float> (100.0f, 10.0f, 100.0f, 14.0f) * scale));
    EXPECT_TRUE (runs[1].box.contains (runs[1].ink));
    EXPECT_GT (runs[1].ink.getHeight(), 6.0f * scale) << "capitals of an 11-unit font";
    EXPECT_TRUE (findTextLayoutFaults (runs, {}, 0.5f * scale).empty());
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
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto faults = faultsOf (c.items, scale);
        EXPECT_TRUE (anyFaultContains (faults, c.fault)) << juce::StringArray (faults.data(), (int) faults.size()).joinIntoString ("\n");
    }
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
