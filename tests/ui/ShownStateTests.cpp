// The repaint policy's bookkeeping, without a window: the digest of what a view shows, and the
// record of what each view showed at its last repaint.

#include "ui/editor/ShownState.h"

#include <gtest/gtest.h>

#include <vector>

using zorvi::ui::ShownState;

namespace
{
enum class TestView
{
    first,
    second,
    count
};
using Views = zorvi::ui::ShownViews<TestView, (size_t) TestView::count>;

std::uint64_t digestOf (const std::function<void (ShownState&)>& feed)
{
    ShownState shown;
    feed (shown);
    return shown.digest();
}

// The state of a view that shows one number, and two places it may lie.
ShownState state (int value)
{
    ShownState s;
    s << value;
    return s;
}
const juce::Rectangle<int> here (10, 10, 20, 20), there (40, 10, 20, 20);
} // namespace

// Catches a digest that misses a change a painter would draw: another value of any kind, the same
// values in another order, a float that moved by its last bit.
TEST (ShownState, EveryDifferenceChangesTheDigest)
{
    const auto base = digestOf ([] (auto& s) { s << 1 << 2.5f << true << juce::String ("REC START") << juce::Rectangle<int> (1, 2, 3, 4); });
    EXPECT_EQ (base, digestOf ([] (auto& s) { s << 1 << 2.5f << true << juce::String ("REC START") << juce::Rectangle<int> (1, 2, 3, 4); }));

    const std::vector<std::function<void (ShownState&)>> others = {
        [] (auto& s) { s << 2 << 2.5f << true << juce::String ("REC START") << juce::Rectangle<int> (1, 2, 3, 4); },
        [] (auto& s) { s << 1 << std::nextafter (2.5f, 3.0f) << true << juce::String ("REC START") << juce::Rectangle<int> (1, 2, 3, 4); },
        [] (auto& s) { s << 1 << 2.5f << false << juce::String ("REC START") << juce::Rectangle<int> (1, 2, 3, 4); },
        [] (auto& s) { s << 1 << 2.5f << true << juce::String ("REC PAUSED") << juce::Rectangle<int> (1, 2, 3, 4); },
        [] (auto& s) { s << 1 << 2.5f << true << juce::String ("REC START") << juce::Rectangle<int> (1, 2, 4, 3); },
        [] (auto& s) { s << 2.5f << 1 << true << juce::String ("REC START") << juce::Rectangle<int> (1, 2, 3, 4); },
        [] (auto& s) { s << 1 << 2.5f << true << juce::String ("REC START"); },
    };
    for (size_t i = 0; i < others.size(); ++i)
        EXPECT_NE (base, digestOf (others[i])) << "variant " << i;

    // Areas and points count every coordinate, each in its place: a coordinate that moved, or two
    // that traded places, changes the digest.
    const std::vector<std::pair<std::function<void (ShownState&)>, std::function<void (ShownState&)>>> placed = {
        { [] (auto& s) { s << juce::Rectangle<int> (1, 2, 3, 4); }, [] (auto& s) { s << juce::Rectangle<int> (2, 1, 3, 4); } },
        { [] (auto& s) { s << juce::Rectangle<int> (1, 2, 3, 4); }, [] (auto& s) { s << juce::Rectangle<int> (1, 2, 3, 5); } },
        { [] (auto& s) { s << juce::Rectangle<int> (-1, 2, 3, 4); }, [] (auto& s) { s << juce::Rectangle<int> (1, 2, 3, 4); } },
        { [] (auto& s) { s << juce::Rectangle<float> (1.0f, 2.0f, 3.0f, 4.0f); },
          [] (auto& s) { s << juce::Rectangle<float> (1.0f, 2.0f, std::nextafter (3.0f, 4.0f), 4.0f); } },
        { [] (auto& s) { s << juce::Rectangle<float> (1.0f, 2.0f, 3.0f, 4.0f); }, [] (auto& s) { s << juce::Rectangle<float> (2.0f, 1.0f, 3.0f, 4.0f); } },
        { [] (auto& s) { s << juce::Point<int> (5, 6); }, [] (auto& s) { s << juce::Point<int> (6, 5); } },
        { [] (auto& s) { s << juce::Point<int> (5, 6); }, [] (auto& s) { s << juce::Point<int> (5, -6); } },
        { [] (auto& s) { s << juce::Point<float> (5.0f, 6.0f); }, [] (auto& s) { s << juce::Point<float> (5.0f, std::nextafter (6.0f, 7.0f)); } },
        { [] (auto& s) { s << juce::Point<float> (0.0f, 6.0f); }, [] (auto& s) { s << juce::Point<float> (-0.0f, 6.0f); } },
        { [] (auto& s) { s << 2.0; }, [] (auto& s) { s << std::nextafter (2.0, 3.0); } },
    };
    for (size_t i = 0; i < placed.size(); ++i)
    {
        EXPECT_EQ (digestOf (placed[i].first), digestOf (placed[i].first)) << "pair " << i;
        EXPECT_NE (digestOf (placed[i].first), digestOf (placed[i].second)) << "pair " << i;
    }

    // Arrays count element by element.
    std::array<float, 3> levels { -60.0f, -12.0f, 0.0f };
    const auto before = digestOf ([&levels] (auto& s) { s << levels; });
    levels[2] = -0.5f;
    EXPECT_NE (before, digestOf ([&levels] (auto& s) { s << levels; }));
}

// Catches a view repainted while it shows the same, not repainted when it changed, or repainted
// only where it lies now after it moved (its old place would keep the old picture).
TEST (ShownViews, RepaintsAViewWhereItWasAndIsOnlyWhenItChanged)
{
    Views views;
    std::vector<juce::Rectangle<int>> repainted;
    const auto repaint = [&repainted] (juce::Rectangle<int> area) { repainted.push_back (area); };

    EXPECT_TRUE (views.refresh (TestView::first, state (1), here, repaint)) << "a view is painted the first time it is seen";
    EXPECT_EQ (repainted, std::vector<juce::Rectangle<int>> { here });

    repainted.clear();
    EXPECT_FALSE (views.refresh (TestView::first, state (1), here, repaint));
    EXPECT_TRUE (repainted.empty());

    EXPECT_TRUE (views.refresh (TestView::first, state (2), here, repaint));
    EXPECT_EQ (repainted, std::vector<juce::Rectangle<int>> { here });

    repainted.clear();
    EXPECT_TRUE (views.refresh (TestView::first, state (2), there, repaint)) << "the same picture elsewhere";
    EXPECT_EQ (repainted, (std::vector<juce::Rectangle<int>> { here, there }));

    repainted.clear();
    EXPECT_TRUE (views.refresh (TestView::first, state (3), {}, repaint)) << "a view that is no longer shown";
    EXPECT_EQ (repainted, std::vector<juce::Rectangle<int>> { there });

    // Each view keeps its own record.
    repainted.clear();
    EXPECT_TRUE (views.refresh (TestView::second, state (3), here, repaint));
    EXPECT_FALSE (views.refresh (TestView::second, state (3), here, repaint));
    EXPECT_FALSE (views.refresh (TestView::first, state (3), {}, repaint));
    EXPECT_EQ (repainted, std::vector<juce::Rectangle<int>> { here });
}

// Catches a record that keeps a value the screen no longer shows: a paint of another value than the
// one on record (the model moved between the tick and the paint) must make the next comparison
// repaint the view whole even when the model has come back to the recorded value; a paint of the
// recorded value changes nothing.
TEST (ShownViews, APaintOfAnotherValueIsRepaintedWholeByTheNextComparison)
{
    Views views;
    std::vector<juce::Rectangle<int>> repainted;
    const auto repaint = [&repainted] (juce::Rectangle<int> area) { repainted.push_back (area); };
    views.refresh (TestView::first, state (1), here, repaint);
    views.painted (TestView::first, state (1));
    EXPECT_TRUE (views.isKnown (TestView::first)) << "the recorded value painted";

    // Drawn dim between the change and the change back: the screen shows 2, the model 1 again.
    views.painted (TestView::first, state (2));
    EXPECT_FALSE (views.isKnown (TestView::first));
    repainted.clear();
    EXPECT_TRUE (views.refresh (TestView::first, state (1), here, repaint));
    EXPECT_EQ (repainted, std::vector<juce::Rectangle<int>> { here });
    EXPECT_TRUE (views.isKnown (TestView::first));
    EXPECT_FALSE (views.refresh (TestView::first, state (1), here, repaint));

    // An unknown picture that has moved is repainted where it was and where it is.
    views.painted (TestView::first, state (3));
    repainted.clear();
    EXPECT_TRUE (views.refresh (TestView::first, state (3), there, repaint));
    EXPECT_EQ (repainted, (std::vector<juce::Rectangle<int>> { here, there }));

    // A view whose area follows what it shows (a pulsing glow, a moving envelope) may have been
    // drawn from the other value beyond the recorded area, where the region being painted reached:
    // the next comparison repaints that too, even when the view is back where it was.
    views.refresh (TestView::first, state (4), here, repaint);
    const juce::Rectangle<int> wider (5, 5, 30, 30);
    views.painted (TestView::first, state (6), wider);
    views.painted (TestView::first, state (7), there);
    repainted.clear();
    EXPECT_TRUE (views.refresh (TestView::first, state (4), here, repaint));
    EXPECT_EQ (repainted, (std::vector<juce::Rectangle<int>> { wider.getUnion (there), here }));
    repainted.clear();
    views.painted (TestView::first, state (4), wider);
    EXPECT_FALSE (views.refresh (TestView::first, state (4), here, repaint)) << "the recorded value drawn: nothing to mend";

    // A paint before the first comparison records nothing: the first comparison paints anyway.
    views.painted (TestView::second, state (5));
    repainted.clear();
    EXPECT_TRUE (views.refresh (TestView::second, state (5), here, repaint));
    EXPECT_EQ (repainted, std::vector<juce::Rectangle<int>> { here });
}

// Catches a view repainted only in parts when the screen's picture is not the value the parts are
// told apart from: the parts alone only when the picture is known, in place, and of `before`; the
// view whole when it was painted from another value, moved, or was never seen; nothing when the
// value is the one on record.
TEST (ShownViews, RepaintsOnlyThePartsThatMovedWhenTheRestIsWhatTheScreenShows)
{
    const std::vector<juce::Rectangle<int>> parts { { 12, 12, 4, 4 }, { 20, 20, 4, 4 } };
    struct Case
    {
        const char* name;
        std::function<void (Views&)> before;
        int recordedBefore;
        juce::Rectangle<int> area;
        std::vector<juce::Rectangle<int>> expected;
    };
    const auto refreshedAt1 = [] (Views& views) { views.refresh (TestView::first, state (1), here, [] (auto) {}); };
    const std::vector<Case> cases {
        { "the parts of the picture on record", refreshedAt1, 1, here, parts },
        { "never seen", [] (Views&) {}, 1, here, { here } },
        { "the record is another value", refreshedAt1, 7, here, { here } },
        { "painted from another value meanwhile",
          [refreshedAt1] (Views& views) {
              refreshedAt1 (views);
              views.painted (TestView::first, state (5));
          },
          1, here, { here } },
        { "the view moved", refreshedAt1, 1, there, { here, there } },
    };
    for (const auto& c : cases)
    {
        Views views;
        c.before (views);
        std::vector<juce::Rectangle<int>> repainted;
        EXPECT_TRUE (views.refreshParts (TestView::first, state (2), state (c.recordedBefore), c.area, parts,
                                         [&repainted] (juce::Rectangle<int> area) { repainted.push_back (area); }))
            << c.name;
        EXPECT_EQ (repainted, c.expected) << c.name;
        EXPECT_FALSE (views.refresh (TestView::first, state (2), c.area, [] (auto) {})) << c.name << ": the new value is on record";
    }

    // The value on record already: nothing to repaint.
    Views views;
    refreshedAt1 (views);
    EXPECT_FALSE (views.refreshParts (TestView::first, state (1), state (1), here, parts, [] (auto) { FAIL() << "repainted"; }));
}
