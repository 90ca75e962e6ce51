#pragma once
#include <JuceHeader.h>

#include <functional>
#include <initializer_list>
#include <memory>

// The program's file chooser and the framework's alert windows, drawn at the UI scale. Each is a window of
// its own whose desktop scale is the UI scale: everything in it (fonts, rows, buttons, the window's
// size) is its 100 % picture times the scale, as the editor's own dialogs are.
// Message thread only.
namespace zorvi::ui
{
namespace chooser
{
class FileChooserPanel;
}

/** The program's file chooser (chooser::FileChooserPanel, whose every look at the file system runs
    on the outside-path worker) in a window of its own, at the UI scale. One dialog per object: a
    second launch while one is shown, or after its answer, does nothing. Destroying the object closes a shown dialog without an
    answer. Shown centred on the program's active window, else on the display the program's windows
    are on, and wholly on that display (smaller than its default size where the display is). */
class ScaledFileChooser
{
public:
    /** browserFlags are juce::FileBrowserComponent's (open or save mode, files or folders,
        several items, the overwrite warning); filePatterns apply to files ("" or "*": any). */
    ScaledFileChooser (const juce::String& title, const juce::File& start, const juce::String& filePatterns, int browserFlags,
                       float uiScale);
    ~ScaledFileChooser();

    /** Shows the dialog (it enters the modal state and returns at once); onChosen receives the
        chosen files later, none when the dialog was cancelled or closed. It may destroy this
        object. */
    void launchAsync (std::function<void (const juce::Array<juce::File>&)> onChosen);

    /** The dialog's window while it is shown, else null. */
    juce::ResizableWindow* getDialogBox() const noexcept;
    /** The chooser inside the dialog. */
    chooser::FileChooserPanel& getBrowser() noexcept;

private:
    class DialogBox;
    void finished (const juce::Array<juce::File>& chosen);

    std::unique_ptr<chooser::FileChooserPanel> panel;
    std::unique_ptr<DialogBox> dialog;
    std::function<void (const juce::Array<juce::File>&)> onChosen;
    float scale = 1.0f;
    bool launched = false;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE (ScaledFileChooser)
};

/** A place a chooser may start: `start` (a file or a folder) when `folder` (the folder it lies in,
    or itself) is a folder. */
struct ChooserStart
{
    juce::File start, folder;

    /** A folder as the start. */
    static ChooserStart inFolder (const juce::File& folder) { return { folder, folder }; }
    /** A file (or a name to give) in a folder as the start. */
    static ChooserStart named (const juce::File& folder, const juce::String& name) { return { folder.getChildFile (name), folder }; }
    /** A file of the user's as the start, in its own folder. */
    static ChooserStart at (const juce::File& file) { return { file, file.getParentDirectory() }; }
};

/** Message thread: where a chooser starts, found off the window's thread. The framework's chooser
    looks at its start and lists its folder on the window's thread, where a drive that stops
    answering would hold it; so the candidates' folders are looked at first, each on a thread of its
    own: the first candidate (in order) whose folder is a folder and answered within
    chooserStartAnswerMs is given to `then`, else the user's home folder (a fresh account or a
    minimal desktop may have no Documents or Music folder, and a chooser on a missing folder shows
    nothing and offers no way to make it). `then` runs later on the message thread, never in this
    call. */
void findChooserStart (const juce::Array<ChooserStart>& candidates, std::function<void (const juce::File& start)> then);

/** The framework's alert window at a UI scale. A word of its message too long for a line (a path)
    is broken over lines (breakLongWords), as the framework would otherwise run it past the alert. */
class ScaledAlertWindow : public juce::AlertWindow
{
public:
    ScaledAlertWindow (const juce::String& title, const juce::String& message, juce::MessageBoxIconType icon,
                       juce::Component* associatedComponent, float uiScale);

    /** The message as the alert shows it: its long words and paths broken (and shortened). */
    static juce::String messageAsShown (const juce::String& message);
    float getDesktopScaleFactor() const override;

    /** Before it is shown, once laid out: centred on its component, else on the program's active
        window, else on the display the program's windows are on (the framework would centre a
        window without one on the main display's middle in its own units, which its scale moves
        away from the middle and off the display), and wholly on that display: one larger than the
        display at its scale is shown at a smaller scale. */
    void placeWhollyOnScreen();

private:
    float scale = 1.0f;
    juce::Component::SafePointer<juce::Component> associated;
};

/** Draws an alert window's face, icon and text as the framework's look-and-feel does, except that
    the icon stands in the column the alert's layout keeps free left of the text (80 units), beside
    the text, instead of a large translucent shape reaching under its first letters. The program's
    default look-and-feel draws every alert window with it. Message thread. */
void drawAlertBoxWithIconBeside (juce::Graphics& g, juce::AlertWindow& alert, juce::TextLayout& textLayout, int buttonHeight);

/** What an alert tells the user: information (a result, a summary, a refused choice), or a
    failure (something asked for did not happen: a save, an open, an export, a job). */
enum class AlertKind
{
    information,
    failure
};

/** The icon of an alert of that kind: the information icon, or the warning icon for a failure. */
juce::MessageBoxIconType alertIconFor (AlertKind kind) noexcept;

/** The one-button alert of that kind ("OK" when buttonText is empty) at the UI scale, as
    showScaledMessageBox shows it. */
ScaledAlertWindow* showScaledAlert (AlertKind kind, const juce::String& title, const juce::String& message, const juce::String& buttonText,
                                    float uiScale, juce::Component* associatedComponent = nullptr, std::function<void()> onClosed = {});

/** A message box with one button ("OK" when buttonText is empty) at the UI scale, shown
    asynchronously; onClosed (may be empty) runs once it is dismissed. Returns the window, which
    deletes itself when dismissed. */
ScaledAlertWindow* showScaledMessageBox (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                                         const juce::String& buttonText, float uiScale, juce::Component* associatedComponent = nullptr,
                                         std::function<void()> onClosed = {});

/** An OK/Cancel box at the UI scale: onResult (may be empty) receives 1 for the first button, 0
    for the second or a dismissal. Returns the window, which deletes itself when dismissed. */
ScaledAlertWindow* showScaledOkCancelBox (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                                          const juce::String& okText, const juce::String& cancelText, float uiScale,
                                          juce::Component* associatedComponent, std::function<void (int)> onResult);
} // namespace zorvi::ui
