// The main window's inline value editors (slot name, typed slot gain, typed stepper value, INFO
// value) exist only while an edit is open, and JUCE's pointer poll, which every text editor keeps
// running while it exists, runs only then; opened by the user's clicks and ended by the keys or by
// a click elsewhere, each still commits or cancels what was typed as before.

#include "info/InfoPanelHarness.h"
#include "support/AllocationCounter.h"

using namespace zorvi::ui::testing;

namespace
{
// The text editors among the window's children, at any depth.
int textEditorsIn (juce::Component& parent)
{
    int count = 0;
    for (auto* child : parent.getChildren())
        count += (dynamic_cast<juce::TextEditor*> (child) != nullptr ? 1 : 0) + textEditorsIn (*child);
    return count;
}

// Whether JUCE polls the pointer's position (a round trip to the window system, ten times a second):
// the desktop's timer, which runs while any global mouse listener (every text editor) exists.
bool pointerPollRuns()
{
    return ((juce::Timer&) juce::Desktop::getInstance()).isTimerRunning();
}

// A key press to the editor being typed into: through the window's peer as the window system
// delivers it when the editor has the keyboard focus, else to the editor itself (a display without
// a window manager may not give the window the focus).
void typeKey (MainWindowHarness& window, juce::TextEditor& editor, const juce::KeyPress& key)
{
    if (editor.hasKeyboardFocus (false))
        window.pressKey (key);
    else
    {
        editor.keyPressed (key);
        MainWindowHarness::deliverPostedMessages();
    }
}

// Typed characters, straight to the editor: the display without a window manager takes the
// window's focus back once the posted messages are served, so the keys go in before they are.
void typeText (juce::TextEditor& editor, const juce::String& text)
{
    for (auto character : text)
        editor.keyPressed (juce::KeyPress (0, {}, character));
}

enum class Ending
{
    returnKey,
    escapeKey,
    clickElsewhere
};
} // namespace

// Catches an inline editor made with the window (or kept after its edit ended), which keeps JUCE
// polling the pointer ten times a second while the window stands idle, and an editor made on
// demand that no longer opens on the click, takes the typed keys, commits on Return or a click
// elsewhere, or cancels on Escape.
TEST (InlineEditors, ExistOnlyWhileAnEditIsOpenAndCommitOrCancelAsBefore)
{
    using Window = ZorviQuendalAudioProcessorEditor;
    const struct
    {
        const char* name;
        zorvi::ui::InlineTextEditor Window::*editor;
        std::function<void (InfoWindow&)> open;
        const char* typed;
        std::function<juce::String (InfoWindow&)> value; // what the model holds
        const char* committed;
    } editors[] = {
        { "slot name", &Window::slotNameEditor,
          [] (InfoWindow& w) {
              const auto name = InfoWindow::centre (w.editor().slotNameAreas[0]);
              w.click (name);
              w.editor().clock.advance (100.0);
              w.click (name);
          },
          "Kick In", [] (InfoWindow& w) { return w.processor().getCaptureSlotInfo (0).name; }, "Kick In" },
        { "slot gain", &Window::slotGainValueEditor, [] (InfoWindow& w) { w.doubleClick (InfoWindow::centre (w.editor().slotGainAreas[0])); },
          "-7.5", [] (InfoWindow& w) { return juce::String (w.processor().captureSlots[0].outputGainDb.load(), 1); }, "-7.5" },
        { "velocity stepper", &Window::stepperValueEditor,
          [] (InfoWindow& w) { w.doubleClick (zorvi::ui::stepperValueBox (w.editor().velocityStepperArea).toFloat().getCentre()); }, "5",
          [] (InfoWindow& w) { return juce::String (w.processor().columns.load()); }, "5" },
        { "INFO fade", &Window::infoValueEditor, [] (InfoWindow& w) { w.click (w.editor().infoRegions.fadeValue); }, "240",
          [] (InfoWindow& w) { return juce::String (w.editor().infoEditState.settings.tail[0].fadeOutMs); }, "240" },
    };
    for (const auto& row : editors)
    {
        for (const auto ending : { Ending::returnKey, Ending::escapeKey, Ending::clickElsewhere })
        {
            SCOPED_TRACE (juce::String (row.name) + (ending == Ending::returnKey ? ", Return" : ending == Ending::escapeKey ? ", Escape" : ", click elsewhere"));
            InfoWindow w;
            auto& e = w.editor();
            w.selectCell (1, 1);
            w.setExpanded (true);
            auto& inline_ = e.*(row.editor);
            EXPECT_EQ (textEditorsIn (e), 0) << "a text editor exists before any edit";
            EXPECT_FALSE (pointerPollRuns()) << "the pointer is polled while no edit is open";
            const auto before = row.value (w);

            row.open (w);
            ASSERT_TRUE (inline_.isOpen()) << "the click opens no editor";
            EXPECT_EQ (textEditorsIn (e), 1);
            EXPECT_TRUE (pointerPollRuns());
            auto& editor = *inline_;
            editor.selectAll();
            typeText (editor, row.typed);
            EXPECT_EQ (editor.getText(), row.typed) << "the typed keys reach the editor";

            if (ending == Ending::returnKey)
                typeKey (w.window, editor, juce::KeyPress (juce::KeyPress::returnKey));
            else if (ending == Ending::escapeKey)
                typeKey (w.window, editor, juce::KeyPress (juce::KeyPress::escapeKey));
            else
            {
                if (! editor.hasKeyboardFocus (false))
                    GTEST_SKIP() << "the display gives the window no keyboard focus";
                // The empty footer left of the project button takes the click and the focus.
                w.click (juce::Point<float> (200.0f, 562.0f));
            }
            MainWindowHarness::deliverPostedMessages();

            EXPECT_FALSE (inline_.isOpen()) << "the edit is still open";
            EXPECT_EQ (row.value (w), ending == Ending::escapeKey ? before : juce::String (row.committed)) << "what the model got";
            EXPECT_FALSE (inline_.exists()) << "the editor outlives its edit";
            EXPECT_EQ (textEditorsIn (e), 0);
            EXPECT_FALSE (pointerPollRuns()) << "the pointer is still polled once the edit ended";
        }
    }
}

// Catches an editor deleted while its own callback runs, or a closed editor's late loss of focus
// lost: an edit opened right after another (a second stepper's value typed right after the first)
// serves the first editor's messages before it goes, and the second takes its value.
TEST (InlineEditors, AnEditOpenedRightAfterAnotherKeepsWorking)
{
    InfoWindow w;
    auto& e = w.editor();
    w.doubleClick (zorvi::ui::stepperValueBox (e.velocityStepperArea).toFloat().getCentre());
    ASSERT_TRUE (e.stepperValueEditor.isOpen());
    e.stepperValueEditor->setText ("4", false);
    w.doubleClick (zorvi::ui::stepperValueBox (e.retriggerStepperArea).toFloat().getCentre());
    EXPECT_EQ (w.processor().columns.load(), 4) << "opening the second stepper commits the first";
    ASSERT_TRUE (e.stepperValueEditor.isOpen());
    EXPECT_EQ (e.editedStepper, &e.retriggerStepper);
    auto& editor = *e.stepperValueEditor;
    editor.setText ("150", false);
    typeKey (w.window, editor, juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (w.processor().retriggerMs.load(), 150);
    EXPECT_EQ (w.processor().columns.load(), 4);
    EXPECT_FALSE (e.stepperValueEditor.exists());
    EXPECT_EQ (textEditorsIn (e), 0);
}
