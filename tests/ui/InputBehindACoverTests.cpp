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

// The window system tells a new window that it has the keyboard after the window first took it,
// and the framework then gives the keyboard to the window itself, as it remembers no control of
// it. The framework handles that focus-in only once something more arrives from the window system
// (the X library may already have read it while it waited for a reply): a moment later, or at
// some later key or repaint. A test that plays the window system's own focus changes has it
// handled first, so that it does not come among them as a second focus-in with no focus-out
// between (which the window system never sends). Whether it came.
bool windowSystemHasGivenTheKeyboard (MainWindowHarness& window)
{
    auto& editor = window.editor();
    editor.clearButton.grabKeyboardFocus();
    if (juce::Component::getCurrentlyFocusedComponent() != &editor.clearButton
        || ! zorvi::test::sendWindowOneMoreEvent ((unsigned long) (juce::pointer_sized_uint) editor.getPeer()->getNativeHandle()))
        return false;
    return pumpMessagesUntil ([&editor] { return juce::Component::getCurrentlyFocusedComponent() == &editor; }, 20000.0);
}

// Tab, many times over, walks the card's three buttons and never leaves the card.
void expectTabStaysInCard (MainWindowHarness& window, Editor::ChoiceDialogComponent& card)
{
    std::set<juce::Component*> reached;
    for (int i = 0; i < 12; ++i)
    {
        window.pressKey (tabKey);
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        ASSERT_NE (focused, nullptr);
        EXPECT_TRUE (card.isParentOf (focused)) << (focused == &window.editor() ? "the window itself" : focused->getName());
        reached.insert (focused);
    }
    EXPECT_TRUE (reached.count (&card.getPrimaryButton()) && reached.count (&card.getSecondaryButton())
                 && reached.count (&card.getTertiaryButton()));
}

// Return on CANCEL closes the card and changes nothing; a job held behind it then ends.
void expectCancelClosesTheCard (MainWindowHarness& window, Editor::ChoiceDialogComponent& card, bool duringJob)
{
    card.getTertiaryButton().grabKeyboardFocus();
    window.pressKey (returnKey);
    EXPECT_EQ (window.editor().clearDialog, nullptr);
    EXPECT_EQ (sampleCount (window.processor()), 6);
    if (duringJob)
    {
        EXPECT_TRUE (window.runJobs());
    }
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
        ASSERT_TRUE (windowSystemHasGivenTheKeyboard (window)) << "the window system never gave the window the keyboard";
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
        expectTabStaysInCard (window, card);
        expectCancelClosesTheCard (window, card, duringJob);
    }
}

// Catches a card in front that loses the keys when the keyboard comes to the window: the window
// system's focus-in after the card took the keys (the framework, which remembers no control of the
// window, gives them to the window itself), the window's own request for the keys at its
// activation, and a focus given back at activation to the control it had behind the card (the card
// opened while another window had the keyboard) all left the keys on the window or behind the card,
// where Tab reached nothing of the card and Return pressed none of its buttons.
TEST (KeysBehindACover, TheCardInFrontTakesTheKeysWhenTheKeyboardComesToTheWindow)
{
    enum class Moment { windowSystemFocusIn, windowTakesTheKeys, focusGivenBackBehindTheCard };
    for (const bool duringJob : { false, true })
        for (const auto moment : { Moment::windowSystemFocusIn, Moment::windowTakesTheKeys, Moment::focusGivenBackBehindTheCard })
        {
            SCOPED_TRACE (juce::String (duringJob ? "card over a job, moment " : "card over the window, moment ") + juce::String ((int) moment));
            MainWindowHarness window;
            window.fill (4, 4, 6, false);
            ASSERT_TRUE (windowSystemHasGivenTheKeyboard (window)) << "the window system never gave the window the keyboard";
            auto& editor = window.editor();
            auto* peer = editor.getPeer();
            ASSERT_NE (peer, nullptr);
            if (moment == Moment::focusGivenBackBehindTheCard)
            {
                editor.clearButton.grabKeyboardFocus();
                ASSERT_EQ (juce::Component::getCurrentlyFocusedComponent(), &editor.clearButton);
                peer->handleFocusLoss(); // another window takes the keyboard; the framework remembers CLEAR
            }
            if (duringJob)
                startHeldJob (window);
            editor.showClearDialog();
            ASSERT_NE (editor.clearDialog, nullptr);
            auto& card = *editor.clearDialog;
            switch (moment)
            {
                case Moment::windowSystemFocusIn:
                    // The card holds the keys; the window system's focus-in is a framework focus gain
                    // with no control remembered.
                    card.getPrimaryButton().grabKeyboardFocus();
                    ASSERT_TRUE (card.isParentOf (juce::Component::getCurrentlyFocusedComponent()));
                    peer->handleFocusGain();
                    break;
                case Moment::windowTakesTheKeys:
                    card.getPrimaryButton().grabKeyboardFocus();
                    ASSERT_TRUE (card.isParentOf (juce::Component::getCurrentlyFocusedComponent()));
                    editor.grabKeyboardFocus();
                    break;
                case Moment::focusGivenBackBehindTheCard:
                    // The card opened while the window had no keyboard: its own grab found none.
                    if (auto* focused = juce::Component::getCurrentlyFocusedComponent())
                        focused->giveAwayKeyboardFocus();
                    ASSERT_EQ (juce::Component::getCurrentlyFocusedComponent(), nullptr);
                    peer->handleFocusGain();
                    break;
            }
            auto* focused = juce::Component::getCurrentlyFocusedComponent();
            ASSERT_NE (focused, nullptr);
            EXPECT_TRUE (card.isParentOf (focused)) << (focused == &editor ? "the window itself" : focused->getName());
            expectTabStaysInCard (window, card);

            for (int i = 0; i < 3 && juce::Component::getCurrentlyFocusedComponent() != &card.getTertiaryButton(); ++i)
                window.pressKey (tabKey);
            EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), &card.getTertiaryButton()) << "Tab did not reach CANCEL";
            expectCancelClosesTheCard (window, card, duringJob);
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
