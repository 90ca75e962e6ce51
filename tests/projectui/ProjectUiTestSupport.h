#pragma once

// The main window's project and preset flows under test: the window with its chooser, alert and
// menu seams answered by the test, projects saved by the engine, and the whole application on a
// fake audio device for the flows that need the standalone holder.

#include "ui/MainWindowHarness.h"
#include "app/StandaloneApp.h"
#include "support/CapturedMenu.h"
#include "support/FakeAudioDevice.h"
#include "support/TestHelpers.h"
#include "ui/project/ProjectRules.h"

#include <functional>
#include <memory>
#include <vector>

namespace zorvi::projectui
{
using zorvi::ui::testing::Editor;
using zorvi::ui::testing::MainWindowHarness;
using zorvi::ui::testing::Processor;

// The editor's chooser, alert and menu, replaced by recorders; the test answers them.
struct ProjectSeams : zorvi::test::CapturedMenu
{
    explicit ProjectSeams (Editor& editor);

    // A chooser call: its title, start file and flags; the answer waits in `answer`.
    struct ChooserCall
    {
        juce::String title;
        juce::File start;
        int flags = 0;
    };
    std::vector<ChooserCall> chooserCalls;
    std::function<void (const juce::File&)> answer;
    // Answers the open chooser (an empty File dismisses it).
    void choose (const juce::File& file);

    juce::StringArray alerts;                // "title/message"
    std::vector<zorvi::ui::AlertKind> alertKinds; // what each alert told: information or a failure
};

// One item of a popup menu (submenus flattened in order): "id:text" with "-" for disabled and
// "+" for ticked items, " (note)" after an item with a note, "[text]" for a submenu and "---" for a
// separator.
juce::StringArray describeMenu (const juce::PopupMenu& menu);

// The project menu opened as a click opens it: once the recent entries' checks have answered (or
// their bound passed) it reaches the seam. False when it never did.
bool openProjectMenu (Editor& editor, zorvi::test::CapturedMenu& menu);

// An element's attribute names in their order.
juce::StringArray attributeNames (const juce::XmlElement& element);

// Restores an EDITOR element through the processor's held text, as an open does.
void restoreEditorState (Editor& editor, const juce::XmlElement& state);

// The windows on the desktop now.
juce::Array<juce::Component*> desktopWindows();

// Waits for a showing window that is not among `before` (a popup menu); null after a time-out.
juce::Component* waitForNewWindow (const juce::Array<juce::Component*>& before);

// Messages, then timer ticks until the job (and its completion) has run; false on a time-out.
bool finishJob (MainWindowHarness& window);

// Clicks a dialog button through the window and delivers its posted action and effect.
void clickDialogButton (MainWindowHarness& window, juce::Button& button);

// A project written by the engine from a processor with a `columns` x `rows` matrix and `takes`
// recorded takes, with the given EDITOR element (an empty one when null) and the instrument state it
// names as a member of its own (when given); `prepare` may change the processor before the save.
void writeProject (const juce::File& target, int columns, int rows, int takes, const juce::XmlElement* editorState = nullptr,
                   const std::function<void (Processor&)>& prepare = {}, zorvi::project::LargeInstrumentState* largeState = nullptr);

// The application started as a user starts it, windowed, on a fake device type with one device of
// the given inputs and 2 outputs; the editor's seams are the test's.
class ProjectAppHarness
{
public:
    // beforeStart runs in the settings sandbox before the application starts.
    explicit ProjectAppHarness (int deviceInputs, const std::function<void()>& beforeStart = {});
    ~ProjectAppHarness();

    bool hasWindow() const { return app->getMainWindow() != nullptr; }
    StandaloneApp& application() { return *app; }
    Editor& editor() { return *app->getActiveEditor(); }
    Processor& processor() { return *app->getProcessor(); }
    ProjectSeams& seams() { return *projectSeams; }
    juce::StringArray shellAlerts;
    int quits = 0;

private:
    zorvi::test::ScopedSettingsSandbox sandbox;
    std::unique_ptr<StandaloneApp> app;
    std::unique_ptr<ProjectSeams> projectSeams;
};
} // namespace zorvi::projectui
