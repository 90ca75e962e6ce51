// The settings window driven as a user drives it: synthesized mouse and key events delivered by
// the X window of an editor on the (virtual) desktop, through the framework's own hit-testing and
// popup menus.

#include "SettingsTestSupport.h"

#include "ui/settings/InputChannelPopupItem.h"

using zorvi::test::getPopupRows;
using zorvi::test::pumpMessages;
using zorvi::test::pumpMessagesUntil;
using zorvi::test::SettingsHarness;

namespace
{
/** A top-level component standing in for the editor: records the clicks that reach it. */
class EditorStandIn : public juce::Component
{
public:
    void mouseDown (const juce::MouseEvent& event) override { clicks.add (event.getPosition()); }
    juce::Array<juce::Point<int>> clicks;
};

/** Mouse and keys through a top-level component's peer, as the X server's events arrive. */
class PeerEvents
{
public:
    explicit PeerEvents (juce::Component& topLevel) : top (topLevel) {}

    void clickAt (juce::Point<int> position)
    {
        auto* peer = top.getPeer();
        ASSERT_NE (peer, nullptr);
        const auto point = position.toFloat();
        const auto send = [&] (juce::ModifierKeys mods)
        {
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, point, mods, juce::MouseInputSource::defaultPressure,
                                    juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
        };
        send (juce::ModifierKeys());
        send (juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
        send (juce::ModifierKeys());
        pumpMessages (5);
    }

    void click (juce::Component& control)
    {
        clickAt (top.getLocalPoint (&control, control.getLocalBounds().getCentre()));
    }

    static bool pressKey (juce::Component& topLevel, const juce::KeyPress& key)
    {
        auto* peer = topLevel.getPeer();
        return peer != nullptr && peer->handleKeyPress (key);
    }

private:
    juce::Component& top;
};

/** The open popup menu's window, found through one of its rows. */
juce::Component* findOpenPopup (juce::ComboBox& box)
{
    for (auto* row : getPopupRows (box))
        if (row->getParentComponent() != nullptr)
            return row->getTopLevelComponent();
    return nullptr;
}
} // namespace

// Catches a window that cannot be worked with the mouse and keys as the user does: steppers,
// cycling buttons, a choice in a slot's popup, OK; then Esc cancelling a second window; and the
// clicks on the main window's header squares passing through.
TEST (SettingsInteraction, MouseAndKeysOnTheRealWindow)
{
    SettingsHarness harness;
    auto& processor = harness.processor();

    EditorStandIn editor;
    editor.setSize (700, 573);
    editor.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
    editor.setVisible (true);
    PeerEvents desktop (editor);

    auto window = harness.openWindow();
    editor.addAndMakeVisible (*window);
    window->grabKeyboardFocus();

    desktop.click (window->bpmStepper.getPlusButton());
    EXPECT_EQ (processor.previewBpm.load(), 130);
    desktop.click (window->curveButton);
    desktop.click (window->curveButton);
    EXPECT_EQ (window->curveButton.getButtonText(), "EXPONENTIAL");
    EXPECT_EQ (processor.fadeCurve[0].load(), 2);

    // The header squares the window lets through reach the editor below; the rest is the window's.
    desktop.clickAt ({ 650, 560 });
    desktop.clickAt ({ 640, 560 });
    ASSERT_EQ (editor.clicks.size(), 1);
    EXPECT_EQ (editor.clicks[0], juce::Point<int> (650, 560));

    // SL2's popup: the box opens it, the keys move to "Mono 3" and choose it.
    auto& box = window->slotInputBoxes[1];
    desktop.click (box);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return findOpenPopup (box) != nullptr; }, 3000)) << "the popup did not open";
    auto* popup = findOpenPopup (box);
    EXPECT_TRUE (getPopupRows (box)[1]->isMeterRunning()) << "the rows of an open popup do not meter";
    pumpMessages (300); // the popup ignores keys in its first moments
    for (int step = 0; step < 3; ++step)
        PeerEvents::pressKey (*popup, juce::KeyPress (juce::KeyPress::downKey));
    PeerEvents::pressKey (*popup, juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return findOpenPopup (box) == nullptr; }, 3000)) << "the popup stayed open";
    EXPECT_EQ (box.getSelectedId(), 1002);
    EXPECT_EQ (window->getSlotInputSelections()[1].inputChannel, 2);
    for (auto* row : getPopupRows (box))
        EXPECT_FALSE (row->isMeterRunning()) << "a row kept metering after its popup closed";

    desktop.click (window->okButton);
    ASSERT_EQ (harness.closes, std::vector<bool> { true });
    EXPECT_EQ (processor.getCaptureSlotInfo (1).inputChannel, 2);
    editor.removeChildComponent (window.get());
    window.reset();

    // A second window: a change, then Esc brings it back.
    window = harness.openWindow();
    editor.addAndMakeVisible (*window);
    window->grabKeyboardFocus();
    desktop.click (window->endPadStepper.getPlusButton());
    EXPECT_EQ (processor.autoEndPadMs.load(), 190);
    window->grabKeyboardFocus();
    EXPECT_TRUE (PeerEvents::pressKey (editor, juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (harness.closes, (std::vector<bool> { true, false }));
    EXPECT_EQ (processor.autoEndPadMs.load(), 180);
    EXPECT_EQ (processor.previewBpm.load(), 130) << "the first window's OK was undone";
    editor.removeChildComponent (window.get());
}
