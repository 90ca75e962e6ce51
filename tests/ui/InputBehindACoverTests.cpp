// Keys and the wheel reach only what a click could reach: nothing behind a running job's overlay or
// behind the card in front takes a key, whichever way the focus came to rest there, nor a wheel.

#include "MainWindowHarness.h"
#include "info/InfoPanelHarness.h"
#include "support/WindowSystemFocus.h"

#include <set>

using namespace zorvi::ui::testing;

namespace
{
const juce::KeyPress tabKey (juce::KeyPress::tabKey), shiftTabKey (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0),
    returnKey (juce::KeyPress::returnKey);

int sampleCount (Processor& p)
{
    const std::lock_guard<std::mutex> lock (p.samplesMutex);
    return (int) p.samples.size();
}

// Return on whatever has the focus, then Tab (now and then back), many times over: every control
// the keyboard can reach is pressed.
void pressEverythingReachable (MainWindowHarness& window)
{
    for (int i = 0; i < 60; ++i)
    {
        window.pressKey (returnKey);
        window.pressKey (i % 7 == 6 ? shiftTabKey : tabKey);
    }
}

void startHeldJob (MainWindowHarness& window)
{
    window.holdJobs();
    window.editor().startProcessingOperation ("APPLYING", [] (const auto&, juce::String&) { return true; }, [] (bool, const juce::String&) {},
                                              false, nullptr);
}
} // namespace

// Catches a key that presses a control behind a running job's overlay: a focus left on a window
// button or on a card's button when the job started, or given back to it when the window is
// activated again (also at a moment when the window system has given the keyboard to no window,
// where the framework moves no focus), and Tab walking to the others; Return then cleared the
// matrix (CLEAR MATRIX) or reset everything (RESET ALL) in the middle of the job.
TEST (KeysBehindACover, NothingBehindTheOverlayTakesAKey)
{
    enum class FocusOn { windowButton, cardButton, cardButtonGivenBackAtActivation, cardButtonGivenBackWhileNoWindowHasTheKeyboard };
    for (const auto focusOn : { FocusOn::windowButton, FocusOn::cardButton, FocusOn::cardButtonGivenBackAtActivation,
                                FocusOn::cardButtonGivenBackWhileNoWindowHasTheKeyboard })
    {
        SCOPED_TRACE ((int) focusOn);
        MainWindowHarness window;
        window.fill (4, 4, 6, false);
        auto& editor = window.editor();
        juce::Component* focused = &editor.clearButton;
        if (focusOn != FocusOn::windowButton)
        {
            editor.showClearDialog();
            ASSERT_NE (editor.clearDialog, nullptr);
            focused = &editor.clearDialog->getPrimaryButton(); // RESET ALL
        }
        focused->grabKeyboardFocus();
        ASSERT_EQ (juce::Component::getCurrentlyFocusedComponent(), focused);

        auto* peer = editor.getPeer();
        ASSERT_NE (peer, nullptr);
        const bool givenBack = focusOn == FocusOn::cardButtonGivenBackAtActivation || focusOn == FocusOn::cardButtonGivenBackWhileNoWindowHasTheKeyboard;
        if (givenBack)
            peer->handleFocusLoss(); // another window of the program is active when the job starts
        startHeldJob (window);
        if (focusOn == FocusOn::cardButtonGivenBackWhileNoWindowHasTheKeyboard)
        {
            ASSERT_TRUE (zorvi::test::focusNoWindow ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle()));
        }
        if (givenBack)
            peer->handleFocusGain();

        EXPECT_NE (juce::Component::getCurrentlyFocusedComponent(), focused);
        pressEverythingReachable (window);
        EXPECT_EQ (sampleCount (window.processor()), 6);
        EXPECT_EQ (editor.clearDialog != nullptr, focusOn != FocusOn::windowButton);
        EXPECT_TRUE (editor.processingActive);
        EXPECT_TRUE (window.runJobs());
        EXPECT_EQ (sampleCount (window.processor()), 6);
    }
}

// Catches a slot name still being typed behind a job's overlay: the typing went on into the hidden
// editor during the job. A job that covers the window ends the edit as a click elsewhere does (what
// was typed is kept), and the keys that follow change nothing.
TEST (KeysBehindACover, ANameBeingTypedIsKeptWhenAJobCoversTheWindow)
{
    MainWindowHarness window;
    auto& editor = window.editor();
    editor.beginSlotNameEdit (0);
    ASSERT_TRUE (editor.slotNameEditor.isOpen());
    if (! editor.slotNameEditor->hasKeyboardFocus (true))
        GTEST_SKIP() << "the window system gave the name editor no keyboard focus";
    editor.slotNameEditor->setText ("KICK IN", false);

    startHeldJob (window);
    MainWindowHarness::deliverPostedMessages();
    EXPECT_FALSE (editor.slotNameEditor.isOpen());
    EXPECT_EQ (window.processor().getCaptureSlotInfo (0).name, "KICK IN");

    for (const auto key : { juce::KeyPress ('x', {}, 'x'), returnKey, tabKey })
        window.pressKey (key);
    EXPECT_TRUE (window.runJobs());
    EXPECT_EQ (window.processor().getCaptureSlotInfo (0).name, "KICK IN");
}

// Catches a cover that keeps keys from what lies in front of it: the card in front takes Tab and
// Return, also a card opened over a running job, and Tab never leaves it for the window behind.
TEST (KeysBehindACover, TheCardInFrontStillTakesItsKeys)
{
    for (const bool duringJob : { false, true })
    {
        SCOPED_TRACE (duringJob ? "card over a job" : "card over the window");
        MainWindowHarness window;
        window.fill (4, 4, 6, false);
        auto& editor = window.editor();
        if (duringJob)
            startHeldJob (window);
        editor.showClearDialog();
        ASSERT_NE (editor.clearDialog, nullptr);
        auto& card = *editor.clearDialog;
        card.getPrimaryButton().grabKeyboardFocus();

        std::set<juce::Component*> reached;
        for (int i = 0; i < 12; ++i)
        {
            window.pressKey (tabKey);
            auto* focused = juce::Component::getCurrentlyFocusedComponent();
            ASSERT_NE (focused, nullptr);
            EXPECT_TRUE (card.isParentOf (focused)) << focused->getName();
            reached.insert (focused);
        }
        EXPECT_TRUE (reached.count (&card.getPrimaryButton()) && reached.count (&card.getSecondaryButton())
                     && reached.count (&card.getTertiaryButton()));

        // Return on CANCEL closes the card and changes nothing.
        card.getTertiaryButton().grabKeyboardFocus();
        window.pressKey (returnKey);
        EXPECT_EQ (editor.clearDialog, nullptr);
        EXPECT_EQ (sampleCount (window.processor()), 6);
        if (duringJob)
        {
            EXPECT_TRUE (window.runJobs());
        }
    }
}

// Catches a wheel over a card or a job's overlay that zooms the INFO panel's waveform behind it
// (the overlay hands the wheel on to the window), while the same wheel zooms it with nothing over it.
TEST (WheelBehindACover, TheWaveformBehindACoverIsNotZoomed)
{
    enum class Cover { none, card, job };
    for (const auto cover : { Cover::none, Cover::card, Cover::job })
    {
        SCOPED_TRACE ((int) cover);
        InfoWindow w;
        auto& e = w.editor();
        w.selectCell (2, 0);
        const auto wave = e.infoRegions.waveformArea;
        ASSERT_FALSE (wave.isEmpty());
        if (cover == Cover::card)
            e.showClearDialog();
        if (cover == Cover::job)
            startHeldJob (w.window);
        const double start = e.infoViewStartSeconds, end = e.infoViewEndSeconds;
        const auto at = w.window.toWindow (wave.getCentre().toFloat());
        sendWheel (*e.getPeer(), at, juce::Time::currentTimeMillis(), 0.0f, 0.5f);
        e.getPeer()->handleMagnifyGesture (juce::MouseInputSource::InputSourceType::mouse, at, juce::Time::currentTimeMillis() + 10, 2.0f);
        const bool zoomed = e.infoViewEndSeconds - e.infoViewStartSeconds < end - start;
        EXPECT_EQ (zoomed, cover == Cover::none);
        if (cover == Cover::job)
        {
            EXPECT_TRUE (w.window.runJobs());
        }
    }
}
