// The steppers lit under the pointer: repaints only when the hover changes, both flags in one
// repaint when the pointer goes from one stepper to the next, and nothing lit under the About panel
// or once a stem import starts.

#include "MainWindowHarness.h"

using namespace zorvi::ui::testing;

namespace
{
// Counts the repaints of the steppers' area.
struct RepaintCounter
{
    explicit RepaintCounter (Editor& e) : editor (e)
    {
        editor.onRepaintLogical = [this] (juce::Rectangle<int> area) {
            if (area == editor.stepperHoverRepaintArea())
                ++count;
        };
    }
    ~RepaintCounter() { editor.onRepaintLogical = nullptr; }

    Editor& editor;
    int count = 0;
};

std::array<bool, 3> hovered (bool velocity, bool roundRobin, bool retrigger)
{
    return { velocity, roundRobin, retrigger };
}
} // namespace

// Catches repaints on every move inside a stepper, two repaints for one change of stepper, or a
// right or bottom edge that counts as inside.
TEST (StepperHover, RepaintsOnlyWhenTheHoverChanges)
{
    for (const int preset : { 0, 2 })
    {
        SCOPED_TRACE (preset);
        MainWindowHarness window (true, preset);
        auto& e = window.editor();
        RepaintCounter repaints (e);
        const auto velocity = e.velocityStepperArea.toFloat();
        const auto roundRobin = e.roundRobinStepperArea.toFloat();

        window.move (velocity.getCentre());
        EXPECT_EQ (e.stepperPanelHovered, hovered (true, false, false));
        EXPECT_EQ (repaints.count, 1);
        window.move (velocity.getCentre().translated (3.0f, 1.0f));
        window.move (velocity.getCentre().translated (-5.0f, 2.0f));
        EXPECT_EQ (repaints.count, 1) << "moving within one stepper repaints nothing";

        window.move (roundRobin.getCentre());
        EXPECT_EQ (e.stepperPanelHovered, hovered (false, true, false));
        EXPECT_EQ (repaints.count, 2) << "one repaint with both flags changed";

        window.move ({ roundRobin.getRight(), roundRobin.getCentreY() });
        EXPECT_EQ (e.stepperPanelHovered, hovered (false, false, false)) << "the right edge is outside";
        window.move ({ roundRobin.getCentreX(), roundRobin.getBottom() - 0.01f });
        EXPECT_EQ (e.stepperPanelHovered, hovered (false, true, false));

        // A press clears the hover.
        window.press ({ roundRobin.getCentreX(), roundRobin.getBottom() - 0.01f });
        EXPECT_EQ (e.stepperPanelHovered, hovered (false, false, false));
        window.release ({ roundRobin.getCentreX(), roundRobin.getBottom() - 0.01f });
    }
}

// Catches a stepper lit under the About panel, or left lit when a stem import starts.
TEST (StepperHover, AboutAndAStemImportClearIt)
{
    MainWindowHarness window;
    auto& e = window.editor();
    const auto retrigger = e.retriggerStepperArea.toFloat().getCentre();
    window.move (retrigger);
    ASSERT_EQ (e.stepperPanelHovered, hovered (false, false, true));

    e.openAboutOverlay();
    EXPECT_EQ (e.stepperPanelHovered, hovered (false, false, false));
    e.updateManualControlHover (retrigger);
    EXPECT_EQ (e.stepperPanelHovered, hovered (false, false, false)) << "nothing lights under About";
    e.hideAboutOverlayAtOnce();

    e.updateManualControlHover (retrigger);
    ASSERT_EQ (e.stepperPanelHovered, hovered (false, false, true));
    e.importChooserLauncher = [] (const juce::String&, const juce::File&, const juce::String&, std::function<void (const juce::Array<juce::File>&)>) {};
    e.beginImportAudioStems ({}, false);
    EXPECT_EQ (e.stepperPanelHovered, hovered (false, false, false));
}
