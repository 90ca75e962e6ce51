#pragma once

#include "ui/chooser/ChooserLooks.h"

#include <JuceHeader.h>

#include <functional>

// The program's own file chooser: a path box with the folders above the one shown, a list of the
// folder's entries, a line that tells what the chooser is doing or what did not answer, a name box,
// and the action and Cancel buttons. Every look at the file system (listing a folder, what a typed
// or chosen path is, whether a name to save exists) runs on the outside-path worker, bounded; the
// window's thread only shows answers. A folder that does not answer within the bound is told on
// the chooser's line, and the chooser stays usable: the user goes up, types another path, or
// cancels. Each file's row shows its size and modification date from the listing's own look. When
// the program becomes the active one again (the user comes back from another program, which may
// have changed the folder), the folder shown is read again the same way, keeping the selection
// and the scroll where their entries are still there. Message thread only.
namespace zorvi::ui::chooser
{
class FileChooserPanel : public juce::Component,
                         private juce::ListBoxModel,
                         private juce::FocusChangeListener
{
public:
    /** flags are juce::FileBrowserComponent's (open or save mode, files or folders, several items,
        the overwrite question); filePatterns apply to files ("" or "*": any). `start` is a folder to
        show, or a file (or a name to give) in the folder to show. */
    FileChooserPanel (const juce::File& start, const juce::String& filePatterns, int flags);
    ~FileChooserPanel() override;

    /** Called once the user has chosen (the files) or cancelled (none). */
    std::function<void (const juce::Array<juce::File>& chosen)> onFinished;
    /** The UI scale the overwrite question is shown at. */
    void setQuestionScale (float scale) noexcept { questionScale = scale; }

    /** The action button's text: "Open", "Save" or "Choose". */
    juce::String getActionVerb() const;

    /** Shows a folder: lists it through the worker. */
    void goTo (const juce::File& folder);
    /** Reads the folder shown again through the worker (the program became active again), unless
        a look is under way: the list keeps its selection and scroll where their entries are
        still there; a folder that does not answer or cannot be read now is told, its list kept. */
    void readAgain();
    /** As the action button: answers what the name box or the list's selection names, once the
        worker has said what it is. */
    void confirm();
    void cancel();

    // What the chooser shows (tests and screenshots read it).
    const juce::File& getShownFolder() const noexcept { return shownFolder; }
    const juce::Array<Entry>& getShownEntries() const noexcept { return shown; }
    /** Whether the program was the active one when the chooser last heard of a change of focus. */
    bool seesProgramActive() const noexcept { return programWasActive; }
    /** True while a look is under way. */
    bool isWaiting() const noexcept { return waiting; }
    /** The chooser's line: what it waits for, or what did not answer. */
    juce::String getStatusText() const { return status.getText(); }
    juce::TextEditor& getNameBox() noexcept { return nameBox; }
    juce::ComboBox& getPathBox() noexcept { return pathBox; }
    juce::ListBox& getList() noexcept { return list; }
    juce::Button& getUpButton() noexcept { return upButton; }
    /** The overwrite question while it is shown, else null. */
    juce::Component* getOverwriteQuestion() const noexcept { return question.getComponent(); }

    void resized() override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;

    /** The words told for a folder that did not answer within the worker's bound. */
    static juce::String notAnsweredText (const juce::File& path);
    /** The words told for a folder that cannot be read (gone, not a folder, no right to read it). */
    static juce::String cannotReadText (const juce::File& folder);

private:
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;
    void returnKeyPressed (int row) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void globalFocusChanged (juce::Component*) override;

    bool selectsFiles() const noexcept;
    bool selectsFolders() const noexcept;
    bool saving() const noexcept;
    /** Whether the list shows an entry: folders always, files when the chooser picks files and the
        name matches its patterns. Any thread. */
    static bool shows (const Entry& entry, bool selectsFiles, const juce::StringArray& patterns);
    using Then = std::function<void (FileChooserPanel&, const Look&)>;
    /** Looks at the path on the worker (with its folder's entries, or, with listParent, those of
        the folder it lies in) and gives `then` the answer, unless the user has asked for something
        else since; an answer not given within the worker's bound is told on the chooser's line. */
    void ask (const juce::File& path, bool listParent, const juce::String& doing, Then then);
    void showLook (const Look& look);
    void showAgain (const juce::File& folder, const Look& look);
    void setStatus (const juce::String& text, bool fault);
    void updatePathBox();
    void openRow (int row);
    void typedPathEntered();
    void answerTyped (const juce::File& target, const Look& look);
    void askOverwrite (const juce::File& target);
    void finish (const juce::Array<juce::File>& chosen);

    const int flags;
    const juce::StringArray patterns;
    juce::File shownFolder;
    juce::Array<Entry> shown;
    bool waiting = false;
    int generation = 0; // each look's answer is taken only while it is the latest
    bool finished = false;
    float questionScale = 1.0f;
    bool programWasActive = true; // as last seen: a change to active reads the folder again

    juce::ComboBox pathBox;
    juce::TextButton upButton { "Up" };
    juce::ListBox list { "entries", this };
    juce::Label status;
    juce::Label nameLabel;
    juce::TextEditor nameBox;
    juce::TextButton actionButton, cancelButton { "Cancel" };
    juce::Component::SafePointer<juce::Component> question;
    juce::Array<juce::File> pathBoxItems;

    JUCE_DECLARE_NON_COPYABLE (FileChooserPanel)
};
} // namespace zorvi::ui::chooser
