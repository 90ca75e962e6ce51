// The program's own file chooser: every look at the file system on the outside-path worker.

#include "ui/chooser/FileChooserPanel.h"
#include "ui/toolkit/OutsidePathWork.h"
#include "ui/toolkit/ScaledDialogs.h"
#include "ui/toolkit/WaitBounds.h"

#include <cmath>
#include <set>

namespace zorvi::ui::chooser
{
namespace
{
constexpr int margin = 8;
constexpr int rowHeight = 26;
constexpr int buttonHeight = 28;
constexpr int statusLineHeight = 18; // three lines: a long path and the words after it
constexpr int listRowHeight = 22;
constexpr float textHeight = 14.0f;
constexpr float detailHeight = 12.0f; // a file's size and date, after its name
constexpr int columnGap = 12;
constexpr int narrowestName = 120; // a row narrower than this with the columns shows the name alone

// A told fault on the chooser's line: warm, readable on the dialog's dark face.
const juce::Colour faultColour (0xffff8a70u);

juce::Font textFont()
{
    return juce::Font (textHeight);
}

juce::Font detailFont()
{
    return juce::Font (detailHeight);
}

/** The widths of the size and date columns: their widest texts in the detail font (measured once:
    the sizes are the chooser's own, which the UI scale then scales). */
int sizeColumnWidth()
{
    // Measured at the first call and kept. Rounding up and the 2 extra pixels leave room for the
    // text at its full width.
    static const int width = [] {
        float widest = 0.0f;
        for (const char* text : { "1023 bytes", "1023.9 KB", "1023.9 MB", "1023.9 GB", "1023.9 TB" })
            widest = juce::jmax (widest, detailFont().getStringWidthFloat (text));
        return (int) std::ceil (widest) + 2;
    }();
    return width;
}

int dateColumnWidth()
{
    static const int width = [] {
        float widest = 0.0f;
        // Month names differ in width, so the twelve are tried, counted from 0 as juce::Time does.
        // Day 28 exists in each of them and hour 20 has two digits. The entry is no folder and its
        // time is not negative, or modifiedText would give an empty text.
        for (int month = 0; month < 12; ++month)
            widest = juce::jmax (widest, detailFont().getStringWidthFloat (modifiedText ({ {}, false, 0, juce::Time (2000, month, 28, 20, 0).toMilliseconds() })));
        return (int) std::ceil (widest) + 2;
    }();
    return width;
}

juce::String shownName (const juce::File& path)
{
    const auto name = path.getFileName();
    // The root folder has an empty file name, so its full path stands in.
    return name.isNotEmpty() ? name : path.getFullPathName();
}

using Work = std::function<Look (const juce::File&)>;
} // namespace

FileChooserPanel::FileChooserPanel (const juce::File& start, const juce::String& filePatterns, int browserFlags)
    : flags (browserFlags), patterns (patternsOf (filePatterns))
{
    pathBox.setEditableText (true);
    pathBox.onChange = [this] { typedPathEntered(); };
    addAndMakeVisible (pathBox);

    upButton.onClick = [this] {
        if (! shownFolder.isRoot() && shownFolder.getFullPathName().isNotEmpty())
            goTo (shownFolder.getParentDirectory());
    };
    addAndMakeVisible (upButton);

    list.setRowHeight (listRowHeight);
    // With several rows selected, confirm answers from the list and not from the name box.
    list.setMultipleSelectionEnabled ((flags & juce::FileBrowserComponent::canSelectMultipleItems) != 0);
    list.setOutlineThickness (1);
    addAndMakeVisible (list);

    status.setFont (textFont());
    // At scale 1 a long text is not squeezed sideways: it wraps onto the lines that resized leaves
    // for the status.
    status.setMinimumHorizontalScale (1.0f);
    addAndMakeVisible (status);

    nameLabel.setText (selectsFiles() ? "File:" : "Folder:", juce::dontSendNotification);
    nameLabel.setFont (textFont());
    nameLabel.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (nameLabel);

    nameBox.setFont (textFont());
    nameBox.onReturnKey = [this] { confirm(); };
    nameBox.onEscapeKey = [this] { cancel(); };
    addAndMakeVisible (nameBox);

    actionButton.setButtonText (getActionVerb());
    actionButton.onClick = [this] { confirm(); };
    addAndMakeVisible (actionButton);
    cancelButton.onClick = [this] { cancel(); };
    addAndMakeVisible (cancelButton);

    setWantsKeyboardFocus (true);
    // Set before the listener is added, so the first focus change is compared with the real state
    // and does not read the folder again for nothing.
    programWasActive = juce::Process::isForegroundProcess();
    juce::Desktop::getInstance().addFocusChangeListener (this);

    // The start: a folder is shown; a file or a name to give is shown in its folder, named in the
    // name box (a name that is not there yet is the save's suggestion).
    const auto first = start.getFullPathName().isNotEmpty() ? start : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    shownFolder = first;
    updatePathBox();
    // `first` is captured by value because the answer arrives after the constructor has returned.
    // The parent is asked for as well, so a start that is no folder still gets a list. The name
    // box is filled when files can be chosen or the chooser saves.
    ask (first, true, "Reading " + first.getFullPathName() + "...", [first] (FileChooserPanel& panel, const Look& look) {
        panel.showLook (look);
        if (look.kind != PathKind::folder && look.listed == first.getParentDirectory() && (panel.selectsFiles() || panel.saving()))
            panel.nameBox.setText (first.getFileName(), false);
    });
}

// The one way the panel looks at the disk. A call outdates the look before it: the number taken
// here must still be the current one when the answer comes, or the answer is dropped together with
// its `then`. So two quick moves to folders A and B show B, whichever answers first. An empty
// `doing` leaves the status line as it is.
void FileChooserPanel::ask (const juce::File& path, bool listParent, const juce::String& doing, Then then)
{
    ++generation;
    waiting = true;
    if (doing.isNotEmpty())
        setStatus (doing, false);
    juce::Component::SafePointer<FileChooserPanel> safeThis (this);
    const int asked = generation;
    // The entries the list shows are picked on the worker too: the window's thread only takes them.
    askOutsidePath<Look> (path, Work ([listParent, files = selectsFiles(), patterns = patterns] (const juce::File& p) {
                              auto look = lookAt (p, true, listParent);
                              look.entries.removeIf ([&] (const Entry& entry) { return ! shows (entry, files, patterns); });
                              return look;
                          }),
                          [safeThis, asked, path, then = std::move (then)] (std::optional<Look> look) {
                              auto* panel = safeThis.getComponent();
                              if (panel == nullptr || asked != panel->generation)
                                  return; // gone, or the user has asked for something else since
                              // Cleared before `then` runs, because `then` may start another look,
                              // which sets it again, or finish and destroy the panel.
                              panel->waiting = false;
                              if (look.has_value())
                                  then (*panel, *look);
                              else
                                  panel->setStatus (notAnsweredText (path), true);
                          },
                          outsidePathAnswerWait().load());
}

FileChooserPanel::~FileChooserPanel()
{
    // The desktop keeps a plain pointer to the listener, so it has to be removed before the panel
    // goes.
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    if (auto* shownQuestion = question.getComponent())
    {
        // The question ends with 0, the result that does not overwrite, so closing the panel under
        // an open question cannot be taken for a yes.
        if (shownQuestion->isCurrentlyModal (false))
            shownQuestion->exitModalState (0);
        delete shownQuestion;
    }
}

// showAgain builds this text and cannotReadText's again and compares them with the status line to
// know whether a fault is over. A fault text put together elsewhere would not be recognised there.
juce::String FileChooserPanel::notAnsweredText (const juce::File& path)
{
    return path.getFullPathName() + " did not answer within " + juce::String (outsidePathAnswerMs / 1000)
           + " seconds (its drive may have stopped). Go up, choose another folder, or cancel.";
}

juce::String FileChooserPanel::cannotReadText (const juce::File& folder)
{
    return folder.getFullPathName() + " cannot be read (it is gone, is not a folder, or may not be read).";
}

bool FileChooserPanel::selectsFiles() const noexcept
{
    return (flags & juce::FileBrowserComponent::canSelectFiles) != 0;
}

bool FileChooserPanel::selectsFolders() const noexcept
{
    return (flags & juce::FileBrowserComponent::canSelectDirectories) != 0;
}

bool FileChooserPanel::saving() const noexcept
{
    return (flags & juce::FileBrowserComponent::saveMode) != 0;
}

juce::String FileChooserPanel::getActionVerb() const
{
    // A chooser that saves but selects folders alone falls through to "Choose".
    if (saving() && selectsFiles())
        return "Save";
    return selectsFiles() ? "Open" : "Choose";
}

// Folders are listed whatever the patterns say, as the user has to pass through them to reach a
// file. It takes its flags as arguments because it runs in the worker's part of ask, without the
// panel.
bool FileChooserPanel::shows (const Entry& entry, bool selectsFiles, const juce::StringArray& patterns)
{
    return entry.folder || (selectsFiles && nameMatches (entry.name, patterns));
}

void FileChooserPanel::setStatus (const juce::String& text, bool fault)
{
    status.setText (text, juce::dontSendNotification);
    // The colour is looked up on the panel and set on the label, so the fading starts from the
    // same colour at each call and does not add up.
    status.setColour (juce::Label::textColourId, fault ? faultColour : findColour (juce::Label::textColourId).withAlpha (0.75f));
}

void FileChooserPanel::updatePathBox()
{
    pathBox.clear (juce::dontSendNotification);
    pathBoxItems = pathBoxFolders (shownFolder);
    // Item ids are the index plus 1, since a ComboBox uses 0 for nothing selected;
    // typedPathEntered takes the 1 off again. The box is filled without notification, or its
    // onChange would call typedPathEntered and set off a new look.
    for (int i = 0; i < pathBoxItems.size(); ++i)
        pathBox.addItem (pathBoxItems.getReference (i).getFullPathName(), i + 1);
    pathBox.setText (shownFolder.getFullPathName(), juce::dontSendNotification);
}

void FileChooserPanel::showLook (const Look& look)
{
    // A look that listed no folder changes nothing here, not even the status line.
    if (look.listed.getFullPathName().isEmpty())
        return;
    shownFolder = look.listed;
    updatePathBox();
    // When the folder could not be read the entries are empty, so the list goes blank and the
    // status says why.
    shown = look.entries;
    list.deselectAllRows();
    list.updateContent();
    list.repaint();
    if (look.listedReadable)
        setStatus ({}, false);
    else
        setStatus (cannotReadText (look.listed), true);
}

void FileChooserPanel::globalFocusChanged (juce::Component*)
{
    // Called as focus moves and as the program's windows become active or not: a change from
    // another program's turn to the program's reads the folder again (the other may have changed it).
    const bool active = juce::Process::isForegroundProcess();
    if (active && ! programWasActive)
        readAgain();
    programWasActive = active;
}

void FileChooserPanel::readAgain()
{
    // A new look would also outdate the one under way and drop what its answer still has to do,
    // such as filling the name box.
    if (finished || waiting || shownFolder.getFullPathName().isEmpty())
        return; // a look under way shows the folder as it is now
    const auto folder = shownFolder;
    ask (folder, false, {}, [folder] (FileChooserPanel& panel, const Look& look) { panel.showAgain (folder, look); });
}

// Takes a silent re-read of the folder already shown, changing as little as it can. The order
// matters: the selected rows and the top row are indexes into the old entries, so their names are
// taken before `shown` is replaced and looked up in the new entries afterwards.
void FileChooserPanel::showAgain (const juce::File& folder, const Look& look)
{
    if (look.kind != PathKind::folder || ! look.listedReadable)
    {
        setStatus (cannotReadText (folder), true); // what it held before stays listed
        return;
    }
    const auto statusText = status.getText();
    // These two faults are over now that the folder has answered. Other words on the line, such as
    // the hint to choose a file, stay.
    if (statusText == notAnsweredText (folder) || statusText == cannotReadText (folder))
        setStatus ({}, false); // it answers again
    // The comparison covers sizes and times too, so a file that grew still refreshes its row.
    if (look.entries == shown)
        return;

    // The selection and the row at the top, by name: kept where those entries are still there.
    std::set<juce::String> selectedNames;
    const auto rows = list.getSelectedRows();
    for (int i = 0; i < rows.size(); ++i)
        if (juce::isPositiveAndBelow (rows[i], shown.size()))
            selectedNames.insert (shown.getReference (rows[i]).name);
    auto* viewport = list.getViewport();
    // At a view position of 50 with rows of 22, the top row is 2 and 6 pixels of it are scrolled
    // off. If that entry is now row 5, the view goes to 5 * 22 + 6 = 116. If the entry is gone,
    // the old position is asked for again.
    const int viewY = viewport != nullptr ? viewport->getViewPositionY() : 0;
    const int topRow = viewY / list.getRowHeight();
    const auto topName = juce::isPositiveAndBelow (topRow, shown.size()) ? shown.getReference (topRow).name : juce::String();

    shown = look.entries;
    list.updateContent();
    juce::SparseSet<int> keep;
    int newTop = -1;
    for (int i = 0; i < shown.size(); ++i)
    {
        const auto& name = shown.getReference (i).name;
        if (selectedNames.count (name) != 0)
            keep.addRange ({ i, i + 1 });
        if (name == topName)
            newTop = i;
    }
    // A notification would reach selectedRowsChanged, which could write a file's name over what
    // the user is typing.
    list.setSelectedRows (keep, juce::dontSendNotification);
    if (viewport != nullptr)
        viewport->setViewPosition (viewport->getViewPositionX(),
                                   newTop >= 0 ? newTop * list.getRowHeight() + viewY % list.getRowHeight() : viewY);
    list.repaint();
}

void FileChooserPanel::goTo (const juce::File& folder)
{
    if (finished || folder.getFullPathName().isEmpty())
        return;
    // The folder counts as shown before its look has answered, so Up and typed names already work
    // from it, and a drive that does not answer can be left.
    shownFolder = folder;
    // A name picked from the old folder's list means nothing in the new one; a name typed to save
    // is kept, to be saved wherever the user goes.
    if (! (saving() && selectsFiles()))
        nameBox.clear();
    // The old rows go at once: a click on one before the answer would otherwise join an old name
    // to the new folder.
    shown.clearQuick();
    list.deselectAllRows();
    list.updateContent();
    list.repaint();
    updatePathBox();
    ask (folder, false, "Reading " + folder.getFullPathName() + "...", [folder] (FileChooserPanel& panel, const Look& look) {
        if (look.kind != PathKind::folder)
            panel.setStatus ("There is no folder " + folder.getFullPathName() + ".", true);
        else
            panel.showLook (look);
    });
}

void FileChooserPanel::typedPathEntered()
{
    // The id is 0 when the text in the box is not that of the selected item, which means a path
    // was typed and has to be resolved.
    const int id = pathBox.getSelectedId();
    if (id > 0 && id <= pathBoxItems.size())
    {
        goTo (pathBoxItems[id - 1]);
        return;
    }
    const auto target = resolveTyped (pathBox.getText(), shownFolder);
    if (target.getFullPathName().isEmpty() || target == shownFolder)
        return;
    // A typed file: shown in its folder and named in the name box (or chosen: the name box decides).
    if (selectsFiles() && ! pathBox.getText().endsWithChar ('/'))
    {
        ask (target, true, "Looking at " + target.getFullPathName() + "...", [target] (FileChooserPanel& panel, const Look& look) {
            // When saving, a missing file is a name to give: its folder is shown and the name goes
            // into the name box.
            if (look.kind == PathKind::missing && ! panel.saving())
                panel.setStatus ("There is no " + target.getFullPathName() + ".", true);
            else
            {
                panel.showLook (look);
                if (look.kind != PathKind::folder)
                    panel.nameBox.setText (target.getFileName(), false);
            }
        });
        return;
    }
    goTo (target);
}

void FileChooserPanel::confirm()
{
    // While the overwrite question is open, a second Return or click starts nothing.
    if (finished || question != nullptr)
        return;
    const auto rows = list.getSelectedRows();
    // Rows of a kind this chooser does not give are left out. If none remains, or a single row is
    // selected, the name box decides; selectedRowsChanged has put the name of a suitable single
    // row there.
    if (rows.size() > 1)
    {
        juce::Array<juce::File> chosen;
        for (int i = 0; i < rows.size(); ++i)
            if (const int row = rows[i]; juce::isPositiveAndBelow (row, shown.size()))
                if (const auto& entry = shown.getReference (row); entry.folder ? selectsFolders() : selectsFiles())
                    chosen.add (shownFolder.getChildFile (entry.name));
        if (! chosen.isEmpty())
        {
            finish (chosen);
            return;
        }
    }
    const auto text = nameBox.getText().trim();
    if (text.isEmpty())
    {
        // With nothing named, a chooser of folders answers with the folder it shows.
        if (selectsFolders())
            finish ({ shownFolder });
        else
            setStatus ("Choose a file, or type its name.", false);
        return;
    }

    // What the typed name is decides the answer: looked at on the worker, as every other look.
    const auto target = resolveTyped (text, shownFolder);
    ask (target, false, "Looking at " + target.getFullPathName() + "...",
         [target] (FileChooserPanel& panel, const Look& look) { panel.answerTyped (target, look); });
}

// Turns the kind found into an answer, a question, a step into a folder or a fault. A branch that
// calls finish must not touch the panel afterwards, as the callback may have destroyed it.
void FileChooserPanel::answerTyped (const juce::File& target, const Look& look)
{
    switch (look.kind)
    {
        case PathKind::folder:
            if (selectsFolders())
                finish ({ target });
            else
            {
                // A folder named where a file is asked for: the chooser goes into it.
                showLook (look);
                // Left in place, the name would be resolved against the new folder at the next
                // Return: "Drums" would then mean Drums/Drums.
                nameBox.clear();
            }
            return;
        case PathKind::file:
            if (! selectsFiles())
                setStatus (target.getFileName() + " is a file: choose a folder.", true);
            else if (saving() && (flags & juce::FileBrowserComponent::warnAboutOverwriting) != 0)
                askOverwrite (target);
            else
                finish ({ target });
            return;
        case PathKind::missing:
            if (saving())
                finish ({ target });
            else
                setStatus ("There is no " + shownName (target) + " in " + target.getParentDirectory().getFullPathName() + ".", true);
            return;
    }
}

void FileChooserPanel::askOverwrite (const juce::File& target)
{
    setStatus ({}, false);
    juce::Component::SafePointer<FileChooserPanel> safeThis (this);
    question = showScaledOkCancelBox (juce::MessageBoxIconType::WarningIcon, "File already exists",
                                      "There's already a file called: " + target.getFullPathName() + "\n\nAre you sure you want to overwrite it?",
                                      "Overwrite", "Cancel", questionScale, getTopLevelComponent(), [safeThis, target] (int result) {
                                          if (auto* panel = safeThis.getComponent())
                                          {
                                              // Reset before finish, which may destroy the panel.
                                              // After a Cancel this also lets confirm work again.
                                              panel->question = nullptr;
                                              if (result != 0)
                                                  panel->finish ({ target });
                                          }
                                      });
}

void FileChooserPanel::cancel()
{
    finish ({});
}

// The single way out, for a choice as for a cancel, which gives an empty array. `finished` is set
// before the callback, so a call made from inside it does nothing. The callback is copied to a
// local first: destroying the panel destroys onFinished, which must not happen to a function while
// it runs.
void FileChooserPanel::finish (const juce::Array<juce::File>& chosen)
{
    if (finished)
        return;
    finished = true;
    ++generation; // an answer still under way is dropped
    waiting = false;
    // The answer goes once; the callback may destroy this panel.
    if (auto callback = onFinished)
        callback (chosen);
}

//==================================================================================================
int FileChooserPanel::getNumRows()
{
    return shown.size();
}

void FileChooserPanel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    // A ListBox may ask for rows past the last entry, to fill the space below; they stay blank.
    if (! juce::isPositiveAndBelow (row, shown.size()))
        return;
    const auto& entry = shown.getReference (row);
    if (selected)
        g.fillAll (findColour (juce::TextEditor::highlightColourId));
    auto area = juce::Rectangle<int> (0, 0, width, height).reduced (4, 0);
    // The icon's square is cut off the row inside this condition, so a look-and-feel without an
    // icon leaves that width to the name. In a row of 22 it is 16 pixels wide.
    if (auto* icon = entry.folder ? getLookAndFeel().getDefaultFolderImage() : getLookAndFeel().getDefaultDocumentFileImage())
        icon->drawWithin (g, area.removeFromLeft (height).reduced (3).toFloat(), juce::RectanglePlacement::centred, 1.0f);
    area.removeFromLeft (6);
    const auto textColour = findColour (juce::ListBox::textColourId);
    // A file's size and date, right-aligned after its name, where the row leaves the name room.
    if (! entry.folder && area.getWidth() >= narrowestName + 2 * columnGap + sizeColumnWidth() + dateColumnWidth())
    {
        // Cut from the right edge inwards: the date is outermost, then the size, and the name gets
        // what is left.
        const auto date = area.removeFromRight (dateColumnWidth());
        area.removeFromRight (columnGap);
        const auto size = area.removeFromRight (sizeColumnWidth());
        area.removeFromRight (columnGap);
        g.setColour (textColour.withMultipliedAlpha (0.7f));
        g.setFont (detailFont());
        g.drawFittedText (sizeText (entry), size, juce::Justification::centredRight, 1, 1.0f);
        g.drawFittedText (modifiedText (entry), date, juce::Justification::centredRight, 1, 1.0f);
    }
    g.setColour (textColour);
    g.setFont (textFont());
    g.drawFittedText (entry.name, area, juce::Justification::centredLeft, 1, 1.0f);
}

void FileChooserPanel::openRow (int row)
{
    if (! juce::isPositiveAndBelow (row, shown.size()))
        return;
    // A copy, because goTo empties `shown` and a reference into it would be left hanging.
    const auto entry = shown[row];
    if (entry.folder)
        goTo (shownFolder.getChildFile (entry.name));
    else
    {
        // confirm reads the name box, so the name has to be there first. The file then gets the
        // same look and the same overwrite question as a typed name.
        nameBox.setText (entry.name, false);
        confirm();
    }
}

void FileChooserPanel::listBoxItemDoubleClicked (int row, const juce::MouseEvent&)
{
    openRow (row);
}

void FileChooserPanel::returnKeyPressed (int row)
{
    openRow (row);
}

// Keeps the name box in step with the selection. Several rows cannot be one name, so the box is
// cleared and confirm reads the rows. An empty selection, or a single row of a kind that cannot be
// chosen, leaves the typed text alone.
void FileChooserPanel::selectedRowsChanged (int)
{
    const auto rows = list.getSelectedRows();
    if (rows.size() > 1)
        nameBox.clear();
    else if (rows.size() == 1 && juce::isPositiveAndBelow (rows[0], shown.size()))
        if (const auto& entry = shown.getReference (rows[0]); entry.folder ? selectsFolders() : selectsFiles())
            nameBox.setText (entry.name, false);
}

//==================================================================================================
void FileChooserPanel::resized()
{
    // Each strip is cut from what the ones before it left, so the order of the calls is the
    // layout. The list comes last and takes the rest: in a panel 500 high the margins and strips
    // use 174 and the list gets 326.
    auto area = getLocalBounds().reduced (margin);
    auto top = area.removeFromTop (rowHeight);
    upButton.setBounds (top.removeFromRight (56));
    top.removeFromRight (margin);
    pathBox.setBounds (top);
    area.removeFromTop (margin);

    auto buttons = area.removeFromBottom (buttonHeight);
    cancelButton.setBounds (buttons.removeFromRight (96));
    buttons.removeFromRight (margin);
    actionButton.setBounds (buttons.removeFromRight (96));
    area.removeFromBottom (margin);
    auto name = area.removeFromBottom (rowHeight);
    nameLabel.setBounds (name.removeFromLeft (64));
    name.removeFromLeft (4);
    nameBox.setBounds (name);
    area.removeFromBottom (4);
    status.setBounds (area.removeFromBottom (3 * statusLineHeight));
    area.removeFromBottom (4);
    list.setBounds (area);
}

void FileChooserPanel::paint (juce::Graphics& g)
{
    g.fillAll (findColour (juce::AlertWindow::backgroundColourId));
}

bool FileChooserPanel::keyPressed (const juce::KeyPress& key)
{
    // Serves the keys that the focused child did not use; the name box has its own handler for
    // Escape. Returning true stops the key here, and the others go on to the parent.
    if (key == juce::KeyPress::escapeKey)
    {
        cancel();
        return true;
    }
    return false;
}
} // namespace zorvi::ui::chooser
