// The program's file chooser, driven as a user drives it (keys, the buttons, the path and name
// boxes) in its real window: what it lists, where it goes, what it answers in each mode, and, on a
// drive that stops answering, that it tells so and stays usable while the window's thread runs on.

#include "support/DrawnText.h"
#include "support/HeldOutsidePaths.h"
#include "support/StoppingFileSystem.h"
#include "support/TestHelpers.h"
#include "ui/ScreenScaleRender.h"
#include "ui/UiTestSupport.h"
#include "ui/chooser/ChooserLooks.h"
#include "ui/chooser/FileChooserPanel.h"
#include "ui/toolkit/OutsidePathWork.h"
#include "ui/toolkit/ScaledDialogs.h"
#include "ui/toolkit/WaitBounds.h"

#include <atomic>
#include <optional>
#include <thread>

#include <dlfcn.h>
#include <unistd.h>

using zorvi::test::pumpMessagesUntil;
using zorvi::ui::chooser::Entry;
using zorvi::ui::chooser::FileChooserPanel;
using namespace zorvi::ui::testing;

namespace
{
constexpr int open = juce::FileBrowserComponent::openMode;
constexpr int save = juce::FileBrowserComponent::saveMode;
constexpr int files = juce::FileBrowserComponent::canSelectFiles;
constexpr int folders = juce::FileBrowserComponent::canSelectDirectories;
constexpr int several = juce::FileBrowserComponent::canSelectMultipleItems;
constexpr int overwriteQuestion = juce::FileBrowserComponent::warnAboutOverwriting;

/** A chooser shown in its window, with what it answered. */
struct ShownChooser
{
    ShownChooser (const juce::File& start, const juce::String& patterns, int flags, float scale = 1.0f)
        : chooser (std::make_unique<zorvi::ui::ScaledFileChooser> ("Choose", start, patterns, flags, scale))
    {
        chooser->launchAsync ([this] (const juce::Array<juce::File>& chosen) { answer = chosen; });
    }

    FileChooserPanel& panel() { return chooser->getBrowser(); }

    /** Waits until no look is under way (bounded by the worker's own bound). */
    bool settled() { return pumpMessagesUntil ([this] { return ! panel().isWaiting(); }, 20000); }

    juce::StringArray names()
    {
        juce::StringArray names;
        for (const auto& entry : panel().getShownEntries())
            names.add (entry.name + (entry.folder ? "/" : ""));
        return names;
    }

    int rowOf (const juce::String& name)
    {
        const auto& entries = panel().getShownEntries();
        for (int i = 0; i < entries.size(); ++i)
            if (entries.getReference (i).name == name)
                return i;
        return -1;
    }

    void pressReturnOn (const juce::String& name)
    {
        panel().getList().selectRow (rowOf (name));
        panel().getList().keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    }

    void type (const juce::String& text)
    {
        panel().getNameBox().setText (text, true);
        panel().getNameBox().keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        afterPostedMessages();
    }

    /** The text box and the buttons act on a message they post: this waits until it has run. */
    static void afterPostedMessages()
    {
        bool ran = false;
        juce::MessageManager::callAsync ([&ran] { ran = true; });
        pumpMessagesUntil ([&ran] { return ran; }, 20000);
    }

    void typePath (const juce::String& text)
    {
        panel().getPathBox().setText (text, juce::sendNotificationSync);
    }

    void click (const juce::String& button)
    {
        auto* dialog = chooser->getDialogBox();
        ASSERT_NE (dialog, nullptr);
        auto* found = findTextButton (*dialog, button);
        ASSERT_NE (found, nullptr) << button;
        found->triggerClick();
        afterPostedMessages();
    }

    std::unique_ptr<zorvi::ui::ScaledFileChooser> chooser;
    std::optional<juce::Array<juce::File>> answer;
};

/** A folder of a user's: two folders, files of several kinds, a hidden one. */
struct UserFolder
{
    UserFolder()
    {
        for (const char* name : { "a.wav", "b.wav", "10.wav", "2.wav", "notes.txt", ".hidden.wav" })
            EXPECT_TRUE (folder.get().getChildFile (name).replaceWithText ("x"));
        EXPECT_TRUE (folder.get().getChildFile ("snares").createDirectory());
        EXPECT_TRUE (folder.get().getChildFile ("Kicks").getChildFile ("k1.wav").create());
    }
    juce::File operator/ (const juce::String& name) const { return folder.get().getChildFile (name); }

    zorvi::test::ScopedTemporaryFolder folder;
};
} // namespace

// Catches a typed path read wrongly (a name taken from the wrong folder, "~" left as a name), a
// pattern list not split as choosers write it, and a path box that lacks the folders above.
TEST (ChooserLooks, TypedPathsPatternsAndThePathBoxReadAsAUserMeansThem)
{
    const juce::File shown ("/data/kits");
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const struct
    {
        const char* typed;
        juce::File expected;
    } typed[] = { { "Kick.wav", shown.getChildFile ("Kick.wav") }, { "  sub/Kick.wav ", shown.getChildFile ("sub/Kick.wav") },
                  { "/mnt/far/a.zorvi", juce::File ("/mnt/far/a.zorvi") }, { "~", home }, { "~/Music", home.getChildFile ("Music") },
                  { "..", juce::File ("/data") }, { "", juce::File() } };
    for (const auto& row : typed)
        EXPECT_EQ (zorvi::ui::chooser::resolveTyped (row.typed, shown), row.expected) << row.typed;

    const auto patterns = zorvi::ui::chooser::patternsOf ("*.wav; *.AIF,*.flac");
    EXPECT_EQ (patterns, juce::StringArray ({ "*.wav", "*.AIF", "*.flac" }));
    EXPECT_TRUE (zorvi::ui::chooser::nameMatches ("Snare.WAV", patterns));
    EXPECT_TRUE (zorvi::ui::chooser::nameMatches ("x.aif", patterns));
    EXPECT_FALSE (zorvi::ui::chooser::nameMatches ("x.txt", patterns));
    for (const char* any : { "", "*", "*.*" })
        EXPECT_TRUE (zorvi::ui::chooser::nameMatches ("x.txt", zorvi::ui::chooser::patternsOf (any))) << any;

    const auto box = zorvi::ui::chooser::pathBoxFolders (shown);
    EXPECT_EQ (box[0], shown);
    EXPECT_TRUE (box.contains (juce::File ("/data")));
    EXPECT_TRUE (box.contains (juce::File ("/")));
    EXPECT_TRUE (box.contains (home));
}

// Catches a chooser that lists what it should not (hidden files, files outside its patterns, files
// where a folder is asked for), in an order a user cannot scan, or that does not go where the user
// sends it: into a folder (Return on its row), up, to a typed path, to its start's folder with the
// start's name in the name box.
TEST (FileChooser, ListsAFolderAndGoesWhereTheUserSendsIt)
{
    UserFolder f;
    {
        ShownChooser c (f.folder.get(), "*.wav", open | files | several);
        ASSERT_TRUE (c.settled());
        EXPECT_EQ (c.names(), juce::StringArray ({ "Kicks/", "snares/", "2.wav", "10.wav", "a.wav", "b.wav" }));
        EXPECT_EQ (c.panel().getStatusText(), "");

        c.pressReturnOn ("Kicks");
        ASSERT_TRUE (c.settled());
        EXPECT_EQ (c.panel().getShownFolder(), f / "Kicks");
        EXPECT_EQ (c.names(), juce::StringArray ({ "k1.wav" }));

        c.click ("Up");
        ASSERT_TRUE (c.settled());
        EXPECT_EQ (c.panel().getShownFolder(), f.folder.get());
        EXPECT_EQ (c.names().size(), 6);

        c.typePath ((f / "snares").getFullPathName() + "/");
        ASSERT_TRUE (c.settled());
        EXPECT_EQ (c.panel().getShownFolder(), f / "snares");
        EXPECT_TRUE (c.names().isEmpty());

        // A typed file: shown in its folder, named in the name box.
        c.typePath ((f / "b.wav").getFullPathName());
        ASSERT_TRUE (c.settled());
        EXPECT_EQ (c.panel().getShownFolder(), f.folder.get());
        EXPECT_EQ (c.panel().getNameBox().getText(), "b.wav");

        c.typePath ((f / "gone").getFullPathName());
        ASSERT_TRUE (c.settled());
        EXPECT_TRUE (c.panel().getStatusText().startsWith ("There is no ")) << c.panel().getStatusText();
        EXPECT_FALSE (c.answer.has_value());
    }
    {
        ShownChooser c (f.folder.get(), {}, open | folders);
        ASSERT_TRUE (c.settled());
        EXPECT_EQ (c.names(), juce::StringArray ({ "Kicks/", "snares/" }));
        // The row's name, taken into the name box by its selection, is not carried into the folder.
        c.pressReturnOn ("Kicks");
        ASSERT_TRUE (c.settled());
        EXPECT_EQ (c.panel().getNameBox().getText(), "");
        c.click ("Choose");
        ASSERT_TRUE (c.settled());
        EXPECT_EQ (c.answer, (juce::Array<juce::File> { f / "Kicks" }));
    }
    // A start that is a file, or a name to give: its folder, and the name in the name box.
    for (const auto& start : { f / "a.wav", f / "Untitled.zorvi" })
    {
        ShownChooser c (start, "*.zorvi", save | files | overwriteQuestion);
        ASSERT_TRUE (c.settled());
        EXPECT_EQ (c.panel().getShownFolder(), f.folder.get()) << start.getFileName();
        EXPECT_EQ (c.panel().getNameBox().getText(), start.getFileName());
    }
}

// Catches an answer a mode should not give (a file where a folder is asked for, a missing file to
// open, an existing file replaced without the question) or one it should give and does not: one
// file, several, the folder shown, a typed new name, a typed folder gone into, the question's
// answers, and Cancel, Escape and the close button as a cancel.
TEST (FileChooser, AnswersWhatItsModeAllows)
{
    UserFolder f;
    const struct
    {
        const char* what;
        int flags;
        std::function<void (ShownChooser&)> act;
        std::optional<juce::Array<juce::File>> answer;
        const char* told;
    } rows[] = {
        { "one file", open | files, [] (ShownChooser& c) { c.panel().getList().selectRow (c.rowOf ("a.wav")); c.click ("Open"); },
          juce::Array<juce::File> { f / "a.wav" }, "" },
        { "two files", open | files | several,
          [] (ShownChooser& c) {
              c.panel().getList().selectRow (c.rowOf ("a.wav"));
              c.panel().getList().selectRow (c.rowOf ("b.wav"), false, false);
              c.click ("Open");
          },
          juce::Array<juce::File> { f / "a.wav", f / "b.wav" }, "" },
        { "Return on a file", open | files, [] (ShownChooser& c) { c.pressReturnOn ("2.wav"); }, juce::Array<juce::File> { f / "2.wav" }, "" },
        { "a missing file typed", open | files, [] (ShownChooser& c) { c.type ("missing.wav"); }, std::nullopt, "There is no missing.wav" },
        { "a folder typed for a file", open | files, [] (ShownChooser& c) { c.type ("Kicks"); }, std::nullopt, "" },
        { "the folder shown", open | folders, [] (ShownChooser& c) { c.click ("Choose"); }, juce::Array<juce::File> { f.folder.get() }, "" },
        { "a folder selected", open | folders, [] (ShownChooser& c) { c.panel().getList().selectRow (c.rowOf ("Kicks")); c.click ("Choose"); },
          juce::Array<juce::File> { f / "Kicks" }, "" },
        { "a file typed for a folder", open | folders, [] (ShownChooser& c) { c.type ("a.wav"); }, std::nullopt, "a.wav is a file" },
        { "a new name", save | files | overwriteQuestion, [] (ShownChooser& c) { c.type ("new.wav"); }, juce::Array<juce::File> { f / "new.wav" }, "" },
        { "an existing name, no question asked for", save | files, [] (ShownChooser& c) { c.type ("a.wav"); },
          juce::Array<juce::File> { f / "a.wav" }, "" },
        { "a new folder's name", save | folders, [] (ShownChooser& c) { c.type ("Export 1"); }, juce::Array<juce::File> { f / "Export 1" }, "" },
        { "Cancel", open | files, [] (ShownChooser& c) { c.click ("Cancel"); }, juce::Array<juce::File>(), "" },
        { "Escape", open | files, [] (ShownChooser& c) {
              c.panel().getNameBox().keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
              ShownChooser::afterPostedMessages();
          },
          juce::Array<juce::File>(), "" },
        { "the close button", save | files,
          [] (ShownChooser& c) { dynamic_cast<juce::DocumentWindow*> (c.chooser->getDialogBox())->closeButtonPressed(); },
          juce::Array<juce::File>(), "" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        ShownChooser c (f.folder.get(), "*.wav", row.flags);
        ASSERT_TRUE (c.settled());
        row.act (c);
        ASSERT_TRUE (c.settled());
        zorvi::test::pumpMessages (20);
        EXPECT_EQ (c.answer, row.answer);
        EXPECT_TRUE (c.panel().getStatusText().contains (row.told)) << c.panel().getStatusText();
        if (! row.answer.has_value())
            EXPECT_NE (c.chooser->getDialogBox(), nullptr) << "a chooser without an answer closed";
        else
            EXPECT_EQ (c.chooser->getDialogBox(), nullptr);
    }
    {
        SCOPED_TRACE ("a folder typed for a file is gone into");
        ShownChooser c (f.folder.get(), "*.wav", open | files);
        ASSERT_TRUE (c.settled());
        c.type ("Kicks");
        ASSERT_TRUE (c.settled());
        EXPECT_EQ (c.panel().getShownFolder(), f / "Kicks");
    }
    // The overwrite question: Cancel keeps the chooser up, unanswered; Overwrite answers the name.
    {
        ShownChooser c (f.folder.get(), "*.wav", save | files | overwriteQuestion, 2.0f);
        ASSERT_TRUE (c.settled());
        for (const char* button : { "Cancel", "Overwrite" })
        {
            SCOPED_TRACE (button);
            c.type ("a.wav");
            ASSERT_TRUE (c.settled());
            auto* question = c.panel().getOverwriteQuestion();
            ASSERT_NE (question, nullptr);
            EXPECT_FLOAT_EQ (question->getDesktopScaleFactor(), 2.0f * juce::Desktop::getInstance().getGlobalScaleFactor());
            auto* answer = findTextButton (*question, button);
            ASSERT_NE (answer, nullptr);
            answer->triggerClick();
            ASSERT_TRUE (pumpMessagesUntil ([&c] { return c.panel().getOverwriteQuestion() == nullptr; }, 5000));
            zorvi::test::pumpMessages (20);
        }
        EXPECT_EQ (c.answer, (juce::Array<juce::File> { f / "a.wav" }));
    }
    // A chooser destroyed with its question up takes the question with it and answers nothing.
    {
        auto c = std::make_unique<ShownChooser> (f.folder.get(), "*.wav", save | files | overwriteQuestion);
        ASSERT_TRUE (c->settled());
        c->type ("a.wav");
        ASSERT_TRUE (c->settled());
        ASSERT_NE (c->panel().getOverwriteQuestion(), nullptr);
        c.reset();
        zorvi::test::pumpMessages (50);
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    }
}

namespace
{
/** The text runs a chooser's list draws, spaces left out (as the recorder gives them). */
juce::StringArray listTexts (ShownChooser& c)
{
    juce::StringArray texts;
    for (const auto& run : zorvi::test::recordDrawnText (c.panel().getList()))
        texts.add (run.text);
    return texts;
}

juce::String unspaced (const juce::String& text)
{
    return text.removeCharacters (" ");
}
} // namespace

// Catches a listing that gives a file no size or date, or another file's (a link's own instead of
// what it leads to, a made-up one for a link that leads nowhere), and rows that show them for
// folders, in another form than the framework's list gave, not at all, or over each other, at
// either scale.
TEST (FileChooser, FileRowsShowTheirSizeAndDateFromTheListing)
{
    zorvi::test::ScopedTemporaryFolder folder;
    const auto f = folder.get();
    const juce::Time when (2026, 2, 7, 14, 5); // 7 March 2026, 14:05 local time
    ASSERT_TRUE (f.getChildFile ("small.wav").replaceWithText ("abc"));
    ASSERT_TRUE (f.getChildFile ("big.wav").replaceWithData (juce::HeapBlock<char> (1536, true), 1536));
    ASSERT_TRUE (f.getChildFile ("empty.wav").create());
    ASSERT_TRUE (f.getChildFile ("Kit").createDirectory());
    ASSERT_EQ (::symlink ("big.wav", f.getChildFile ("link.wav").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("nowhere.wav", f.getChildFile ("broken.wav").getFullPathName().toRawUTF8()), 0);
    for (const char* name : { "small.wav", "big.wav", "empty.wav" })
        ASSERT_TRUE (f.getChildFile (name).setLastModificationTime (when));

    const auto look = zorvi::ui::chooser::lookAt (f, true, false);
    const struct
    {
        const char* name;
        bool folder;
        juce::int64 size;
        bool dated;
        const char* sizeShown;
    } rows[] = {
        { "Kit", true, -1, false, "" },           { "big.wav", false, 1536, true, "1.5 KB" }, { "broken.wav", false, -1, false, "" },
        { "empty.wav", false, 0, true, "0 bytes" }, { "link.wav", false, 1536, true, "1.5 KB" }, { "small.wav", false, 3, true, "3 bytes" },
    };
    ASSERT_EQ (look.entries.size(), (int) std::size (rows));
    for (int i = 0; i < look.entries.size(); ++i)
    {
        const auto& entry = look.entries.getReference (i);
        const auto& row = rows[i];
        SCOPED_TRACE (row.name);
        EXPECT_EQ (entry.name, row.name);
        EXPECT_EQ (entry.folder, row.folder);
        EXPECT_EQ (entry.size, row.size);
        if (row.dated)
            EXPECT_EQ (entry.modifiedMs, juce::File (f.getChildFile (row.name)).getLastModificationTime().toMilliseconds());
        else
            EXPECT_EQ (entry.modifiedMs, -1);
        EXPECT_EQ (zorvi::ui::chooser::sizeText (entry), row.sizeShown);
    }
    const auto small = look.entries[look.entries.size() - 1];
    EXPECT_EQ (zorvi::ui::chooser::modifiedText (small), "07 Mar '26 14:05");

    // The rows as drawn: each file with its size and date, a folder with neither, at both scales.
    for (const float scale : { 1.0f, 2.0f })
    {
        SCOPED_TRACE (scale);
        ShownChooser c (f, "*.wav", open | files, scale);
        ASSERT_TRUE (c.settled());
        const auto texts = listTexts (c);
        for (const char* shown : { "Kit", "big.wav", "empty.wav", "small.wav", "link.wav", "broken.wav", "3bytes", "1.5KB", "0bytes" })
            EXPECT_TRUE (texts.contains (shown)) << shown << " in " << texts.joinIntoString (" | ");
        EXPECT_EQ (texts.size(), 6 + 4 + 4) << texts.joinIntoString (" | ") << ": six names, four files' sizes and dates";
        EXPECT_TRUE (texts.contains (unspaced (zorvi::ui::chooser::modifiedText (small))));
        EXPECT_TRUE (zorvi::test::textLayoutFaults (c.panel().getList()).empty());
    }
}

namespace
{
/** The user turns to another program and back, as the X server tells it: over a connection of the
    test's own, the keyboard's focus goes to no window at all (the program is no longer the active
    one), then to the chooser's window. The X library is the one the framework loads. */
class OtherProgramsTurn
{
public:
    OtherProgramsTurn()
    {
        library = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;
        openDisplay = reinterpret_cast<void* (*) (const char*)> (::dlsym (library, "XOpenDisplay"));
        setInputFocus = reinterpret_cast<int (*) (void*, unsigned long, int, unsigned long)> (::dlsym (library, "XSetInputFocus"));
        sync = reinterpret_cast<int (*) (void*, int)> (::dlsym (library, "XSync"));
        closeDisplay = reinterpret_cast<int (*) (void*)> (::dlsym (library, "XCloseDisplay"));
        moveWindow = reinterpret_cast<int (*) (void*, unsigned long, int, int)> (::dlsym (library, "XMoveWindow"));
        if (openDisplay != nullptr && setInputFocus != nullptr && sync != nullptr && closeDisplay != nullptr && moveWindow != nullptr)
            display = openDisplay (nullptr);
    }
    ~OtherProgramsTurn()
    {
        if (display != nullptr)
            closeDisplay (display);
        if (library != nullptr)
            ::dlclose (library);
    }
    bool usable() const { return display != nullptr; }

    /** Another program's turn: the program's windows lose the keyboard; waits until the chooser has
        seen that the program is no longer active, and has taken what it read then. */
    bool away (juce::Component& window, FileChooserPanel& panel)
    {
        return turnUntil ([&] { return giveKeyboardTo (window) && (focusOn (0), nudge (window)); },
                          [&panel] { return ! juce::Process::isForegroundProcess() && ! panel.seesProgramActive() && ! panel.isWaiting(); });
    }

    /** Back: the chooser's window has the keyboard again; waits until the chooser has seen it. */
    bool back (juce::Component& window, FileChooserPanel& panel)
    {
        return turnUntil ([&] { return giveKeyboardTo (window); },
                          [&panel] { return juce::Process::isForegroundProcess() && panel.seesProgramActive(); });
    }

private:
    /** Makes the turn and waits until the chooser shows it; the framework on a loaded machine may
        now and then take a window's focus back by itself meanwhile, so a turn not seen is made
        again, a few times at most. */
    static bool turnUntil (const std::function<bool()>& turn, const std::function<bool()>& seen)
    {
        for (int attempt = 0; attempt < 5; ++attempt)
            if (turn() && pumpMessagesUntil (seen, 4000))
                return true;
        ADD_FAILURE() << "the chooser never saw the turn";
        return false;
    }

    /** Gives the window the keyboard from no window, and waits until the framework has read both
        steps: it takes a window's loss of the keyboard as the program's only from a window it saw
        receive it, and a window given the keyboard it already has receives nothing. The
        framework's events may lie in the X library's queue until more come on the connection, so
        after each step the window is moved by a few pixels: once the framework has the move, it
        has read what came before it. */
    bool giveKeyboardTo (juce::Component& window)
    {
        auto* peer = window.getPeer();
        if (peer == nullptr)
            return false;
        focusOn (0);
        if (! nudge (window))
            return false;
        focusOn ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle());
        return nudge (window);
    }

    /** Moves the window by a few pixels and waits until the framework has the move (and so every
        event the server sent it before). */
    bool nudge (juce::Component& window)
    {
        auto* peer = window.getPeer();
        if (peer == nullptr)
            return false;
        const auto handle = (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle();
        const int before = window.getX();
        const float scale = window.getDesktopScaleFactor();
        step = -step;
        moveWindow (display, handle, juce::roundToInt ((float) (before + step) * scale), juce::roundToInt ((float) window.getY() * scale));
        sync (display, 0);
        return pumpMessagesUntil ([&window, before] { return window.getX() != before; }, 20000);
    }

    void focusOn (unsigned long window)
    {
        setInputFocus (display, window, 0 /* RevertToNone */, 0 /* CurrentTime */);
        sync (display, 0);
    }

    void* library = nullptr;
    void* display = nullptr;
    void* (*openDisplay) (const char*) = nullptr;
    int (*setInputFocus) (void*, unsigned long, int, unsigned long) = nullptr;
    int (*sync) (void*, int) = nullptr;
    int (*closeDisplay) (void*) = nullptr;
    int (*moveWindow) (void*, unsigned long, int, int) = nullptr;
    int step = 4;
};
} // namespace

// Catches a chooser that shows a folder as it was when it opened though the user changed it in
// another program meanwhile, one that reads it again on the window's thread or loses the user's
// place doing so (the selection, the rows scrolled past), one that shows hidden files then, and
// one that, when the folder does not answer at that moment or is gone, drops what it listed or
// says nothing.
TEST (FileChooser, ReadsItsFolderAgainWhenTheProgramIsActiveAgain)
{
    zorvi::test::ScopedTemporaryFolder folder;
    const auto f = folder.get();
    for (int i = 10; i < 70; ++i)
        ASSERT_TRUE (f.getChildFile ("Take " + juce::String (i) + ".wav").replaceWithText ("x"));

    ShownChooser c (f, "*.wav", open | files | several);
    ASSERT_TRUE (c.settled());
    OtherProgramsTurn turn;
    if (! turn.usable())
        GTEST_SKIP() << "no X display of the test's own";
    auto* window = c.chooser->getDialogBox();
    ASSERT_NE (window, nullptr);
    ASSERT_TRUE (turn.back (*window, c.panel())) << "the chooser's window never became active";
    ASSERT_TRUE (c.settled());

    // The user's place: two takes selected, the list scrolled so that "Take 40" is at the top.
    auto& list = c.panel().getList();
    list.selectRow (c.rowOf ("Take 42.wav"));
    list.selectRow (c.rowOf ("Take 45.wav"), false, false);
    ASSERT_NE (list.getViewport(), nullptr);
    list.getViewport()->setViewPosition (0, c.rowOf ("Take 40.wav") * list.getRowHeight());
    zorvi::test::pumpMessages (20);
    const auto typed = c.panel().getNameBox().getText();

    // Meanwhile, in another program: files added before and after, one removed, one grown, a hidden one.
    ASSERT_TRUE (turn.away (*window, c.panel()));
    for (const char* name : { "Take 01.wav", "Take 02.wav", "Take 99.wav", ".Take 00.wav" })
        ASSERT_TRUE (f.getChildFile (name).replaceWithText ("x"));
    ASSERT_TRUE (f.getChildFile ("Take 45.wav").deleteFile());
    ASSERT_TRUE (f.getChildFile ("Take 42.wav").replaceWithText ("grown"));
    zorvi::test::pumpMessages (20);
    EXPECT_FALSE (c.names().contains ("Take 01.wav")) << "read again while the program was not active";

    ASSERT_TRUE (turn.back (*window, c.panel()));
    ASSERT_TRUE (pumpMessagesUntil ([&c] { return c.names().contains ("Take 99.wav") && ! c.panel().isWaiting(); }, 20000));
    EXPECT_TRUE (c.names().contains ("Take 01.wav"));
    EXPECT_FALSE (c.names().contains ("Take 45.wav"));
    EXPECT_FALSE (c.names().contains (".Take 00.wav"));
    EXPECT_EQ (c.names().size(), 60 + 3 - 1);
    EXPECT_EQ (list.getNumSelectedRows(), 1);
    EXPECT_EQ (list.getSelectedRow (0), c.rowOf ("Take 42.wav"));
    EXPECT_EQ (list.getViewport()->getViewPositionY(), c.rowOf ("Take 40.wav") * list.getRowHeight()) << "the rows scrolled past moved";
    EXPECT_EQ (c.panel().getShownEntries()[c.rowOf ("Take 42.wav")].size, 5) << "the grown file keeps its old size";
    EXPECT_EQ (c.panel().getNameBox().getText(), typed);
    EXPECT_EQ (c.panel().getStatusText(), "");

    // The folder does not answer at the next return: told, and the list kept as it was.
    const auto before = c.names();
    {
        ASSERT_TRUE (turn.away (*window, c.panel()));
        const zorvi::test::ScopedBound bound (zorvi::ui::outsidePathAnswerWait(), 300);
        zorvi::test::HeldOutsidePaths held (f);
        ASSERT_TRUE (f.getChildFile ("Take 03.wav").replaceWithText ("x"));
        ASSERT_TRUE (turn.back (*window, c.panel()));
        ASSERT_TRUE (pumpMessagesUntil ([&held] { return held.held() > 0; }, 20000)) << "not read again";
        bool ran = false;
        juce::MessageManager::callAsync ([&ran] { ran = true; });
        EXPECT_TRUE (pumpMessagesUntil ([&ran] { return ran; }, 1000)) << "the window's thread waited on the folder";
        ASSERT_TRUE (c.settled());
        EXPECT_EQ (c.panel().getStatusText(), FileChooserPanel::notAnsweredText (f));
        EXPECT_EQ (c.names(), before);
        EXPECT_EQ (list.getSelectedRow (0), c.rowOf ("Take 42.wav"));
    }
    // It answers again at the return after: read, and the words taken back.
    ASSERT_TRUE (turn.away (*window, c.panel()));
    ASSERT_TRUE (turn.back (*window, c.panel()));
    ASSERT_TRUE (pumpMessagesUntil ([&c] { return c.names().contains ("Take 03.wav") && ! c.panel().isWaiting(); }, 20000));
    EXPECT_EQ (c.panel().getStatusText(), "");

    // The folder is gone at the return after that: told, and the list kept.
    ASSERT_TRUE (turn.away (*window, c.panel()));
    const auto kept = c.names();
    ASSERT_TRUE (f.deleteRecursively());
    ASSERT_TRUE (turn.back (*window, c.panel()));
    ASSERT_TRUE (pumpMessagesUntil ([&c, &f] { return c.panel().getStatusText() == FileChooserPanel::cannotReadText (f) && ! c.panel().isWaiting(); },
                                    20000))
        << c.panel().getStatusText();
    EXPECT_EQ (c.names(), kept);
    EXPECT_FALSE (c.answer.has_value());
}

namespace
{
/** Lets a drive answer again if the window's thread stops turning (the fault these tests catch):
    the held calls then fail, the thread comes back, and the test fails instead of hanging. */
class HeldWindowRelease
{
public:
    explicit HeldWindowRelease (zorvi::test::StoppingFileSystem& drive)
        : watcher ([this, &drive] {
              while (! done.load())
              {
                  if (juce::Time::getMillisecondCounter() - lastTurn.load() > 15000)
                  {
                      held = true;
                      drive.answerAgain();
                      return;
                  }
                  std::this_thread::sleep_for (std::chrono::milliseconds (50));
              }
          })
    {
    }
    ~HeldWindowRelease()
    {
        done = true;
        watcher.join();
    }

    /** The window's thread turned (called from the tests' message pumping). */
    void turned() { lastTurn = juce::Time::getMillisecondCounter(); }
    bool windowWasHeld() const { return held.load(); }

private:
    std::atomic<juce::uint32> lastTurn { juce::Time::getMillisecondCounter() };
    std::atomic<bool> done { false }, held { false };
    std::thread watcher;
};

/** A message posted now runs: the window's thread is free. */
bool windowAnswers (HeldWindowRelease& release)
{
    bool ran = false;
    juce::MessageManager::callAsync ([&ran] { ran = true; });
    return pumpMessagesUntil ([&] {
        release.turned();
        return ran;
    }, 20000);
}
} // namespace

// Catches a chooser that looks at a path on the window's thread: on a drive that stops answering
// (served over the kernel's FUSE protocol; skipped where nothing may be mounted), going into one of
// its folders, going up to it, typing its path, choosing a file on it by name, a save's start on it
// and reading the folder shown again each leave the window's thread free, are told on the chooser's
// line in its words (a list read again is kept), and leave the chooser usable: the user goes
// elsewhere and chooses there, or cancels.
TEST (FileChooser, AStoppedDriveIsToldAndTheChooserStaysUsable)
{
    zorvi::test::ScopedTemporaryFolder local;
    zorvi::test::StoppingFileSystem drive (local.get().getChildFile ("mnt").getChildFile ("drive"));
    if (! drive.isMounted())
        GTEST_SKIP() << "no file system can be mounted here: " << drive.whyNotMounted();
    drive.addFile ("Far.zorvi", juce::MemoryBlock ("x", 1));
    const auto sub = drive.addFolder ("Sub");
    const auto work = local.get().getChildFile ("work");
    ASSERT_TRUE (work.createDirectory());
    ASSERT_TRUE (work.getChildFile ("Near.zorvi").replaceWithText ("x"));
    const auto mount = drive.getMountPoint();

    ShownChooser c (mount, "*.zorvi", open | files);
    ASSERT_TRUE (c.settled());
    ASSERT_EQ (c.names(), juce::StringArray ({ "Sub/", "Far.zorvi" })) << "the drive does not answer before it is stopped";

    drive.stopAnswering();
    HeldWindowRelease release (drive);
    const auto settle = [&] {
        return pumpMessagesUntil ([&] {
            release.turned();
            return ! c.panel().isWaiting();
        }, 20000);
    };
    // What waits for the stopped drive sits out a short bound; what the local folder answers has
    // the program's own.
    auto stoppedDriveBound = std::make_unique<zorvi::test::ScopedBound> (zorvi::ui::outsidePathAnswerWait(), 300);

    // Read again (the program became active again) while the drive is stopped: told, the list kept.
    c.panel().readAgain();
    ASSERT_TRUE (windowAnswers (release));
    ASSERT_TRUE (settle());
    EXPECT_EQ (c.panel().getStatusText(), FileChooserPanel::notAnsweredText (mount));
    EXPECT_EQ (c.names(), juce::StringArray ({ "Sub/", "Far.zorvi" }));

    const struct
    {
        const char* what;
        std::function<void()> act;
        juce::File told;
    } steps[] = {
        { "into a folder of the drive", [&] { c.pressReturnOn ("Sub"); }, sub },
        { "up to the drive", [&] { c.click ("Up"); }, mount },
        { "its path typed", [&] { c.typePath (sub.getFullPathName() + "/"); }, sub },
        { "a file on it typed", [&] { c.typePath (mount.getChildFile ("Far.zorvi").getFullPathName()); }, mount.getChildFile ("Far.zorvi") },
        { "a file on it chosen by name", [&] { c.type (mount.getChildFile ("Far.zorvi").getFullPathName()); }, mount.getChildFile ("Far.zorvi") },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.act();
        ASSERT_TRUE (windowAnswers (release));
        ASSERT_TRUE (settle());
        EXPECT_EQ (c.panel().getStatusText(), FileChooserPanel::notAnsweredText (step.told));
        EXPECT_FALSE (c.answer.has_value());
        EXPECT_NE (c.chooser->getDialogBox(), nullptr);
        EXPECT_GT (drive.requestsHeld(), 0);
    }

    // Elsewhere: listed and chosen as ever.
    stoppedDriveBound.reset();
    c.typePath (work.getFullPathName() + "/");
    ASSERT_TRUE (settle());
    EXPECT_EQ (c.panel().getStatusText(), "");
    EXPECT_EQ (c.names(), juce::StringArray ({ "Near.zorvi" }));
    c.pressReturnOn ("Near.zorvi");
    ASSERT_TRUE (settle());
    zorvi::test::pumpMessages (20);
    EXPECT_EQ (c.answer, (juce::Array<juce::File> { work.getChildFile ("Near.zorvi") }));

    // A save that starts on the drive: told; Cancel answers at once.
    {
        const zorvi::test::ScopedBound bound (zorvi::ui::outsidePathAnswerWait(), 300);
        ShownChooser s (mount.getChildFile ("New.zorvi"), "*.zorvi", save | files | overwriteQuestion);
        ASSERT_TRUE (pumpMessagesUntil ([&] {
            release.turned();
            return ! s.panel().isWaiting();
        }, 20000));
        EXPECT_EQ (s.panel().getStatusText(), FileChooserPanel::notAnsweredText (mount.getChildFile ("New.zorvi")));
        s.type ("New.zorvi");
        ASSERT_TRUE (windowAnswers (release));
        ASSERT_TRUE (pumpMessagesUntil ([&] {
            release.turned();
            return ! s.panel().isWaiting();
        }, 20000));
        EXPECT_FALSE (s.answer.has_value());
        s.click ("Cancel");
        EXPECT_EQ (s.answer, juce::Array<juce::File>());
    }
    EXPECT_FALSE (release.windowWasHeld()) << "the window's thread was held by the drive";
}


// Catches a chooser whose 200 % picture is not its 100 % one doubled, whose words are cut short
// (but for a name too long for its row, elided), or whose names, sizes and dates lie over each
// other (pictures of a folder listed, the chooser at its narrowest, a folder that did not answer,
// one that did not answer when read again, a save with a name typed and the overwrite question,
// written for a look by eye).
TEST (FileChooserSnapshot, StatesAtBothScales)
{
    zorvi::test::ScopedTemporaryFolder folder;
    const juce::String longName ("Overheads and Room Microphones, Left and Right, Take 12 (final, kept).zorvi");
    int bytes = 700;
    for (const auto& name : { juce::String ("Snare Kit.zorvi"), juce::String ("Toms.zorvi"), juce::String ("Room Kit.zorvi"), longName,
                              juce::String ("kick.wav") })
    {
        const auto file = folder.get().getChildFile (name);
        ASSERT_TRUE (file.replaceWithText (juce::String::repeatedString ("x", bytes)));
        ASSERT_TRUE (file.setLastModificationTime (juce::Time (2026, 10, 3, 9, 41)));
        bytes *= 37;
    }
    for (const char* name : { "Sessions", "Far Share" })
        ASSERT_TRUE (folder.get().getChildFile (name).createDirectory());

    struct State
    {
        const char* picture;
        int flags;
        std::function<void (ShownChooser&)> act;
    };
    const State states[] = {
        { "chooser-listed", open | files, [] (ShownChooser& c) { c.panel().getList().selectRow (c.rowOf ("Snare Kit.zorvi")); } },
        { "chooser-not-answered", open | files,
          [&folder] (ShownChooser& c) {
              zorvi::test::HeldOutsidePaths held (folder.get().getChildFile ("Far Share"));
              c.pressReturnOn ("Far Share");
              ASSERT_TRUE (c.settled());
          } },
        { "chooser-narrow", open | files, [] (ShownChooser& c) { c.chooser->getDialogBox()->setSize (340, 420); } },
        { "chooser-read-again-not-answered", open | files,
          [&folder] (ShownChooser& c) {
              c.panel().getList().selectRow (c.rowOf ("Toms.zorvi"));
              zorvi::test::HeldOutsidePaths held (folder.get());
              c.panel().readAgain();
              ASSERT_TRUE (c.settled());
              EXPECT_EQ (c.panel().getStatusText(), FileChooserPanel::notAnsweredText (folder.get()));
          } },
        { "chooser-save-named", save | files | overwriteQuestion, [] (ShownChooser& c) { c.panel().getNameBox().setText ("New Kit.zorvi"); } },
        { "chooser-overwrite-question", save | files | overwriteQuestion, [] (ShownChooser& c) { c.type ("Toms.zorvi"); } },
    };
    for (const auto& state : states)
    {
        juce::Rectangle<int> sizeAt100;
        for (const int percent : { 100, 200 })
        {
            SCOPED_TRACE (juce::String (state.picture) + " at " + juce::String (percent));
            ShownChooser c (folder.get(), "*.zorvi", state.flags, (float) percent / 100.0f);
            ASSERT_TRUE (c.settled());
            auto* dialog = c.chooser->getDialogBox();
            ASSERT_NE (dialog, nullptr);
            dialog->setSize (600, 500); // its full size on the small test screen
            state.act (c);
            ASSERT_TRUE (c.settled());
            zorvi::test::pumpMessages (30);
            const auto name = juce::String (state.picture) + "-" + juce::String (percent);
            auto image = renderAtScreenScale (*dialog);
            if (auto* question = c.panel().getOverwriteQuestion())
            {
                // The question over the chooser, as the screen shows them.
                const auto over = renderAtScreenScale (*question);
                juce::Graphics g (image);
                g.drawImageAt (over, (image.getWidth() - over.getWidth()) / 2, (image.getHeight() - over.getHeight()) / 2);
            }
            saveScreenshotIfRequested (image, name);
            if (percent == 100)
                sizeAt100 = image.getBounds();
            else
                EXPECT_EQ (image.getBounds(), sizeAt100 * 2);
            // Only the long name is cut short (its end elided), and, in the narrow window, the path
            // box's long path; no text lies over another: the names, sizes and dates keep apart.
            for (const auto& run : zorvi::test::recordDrawnText (c.panel()))
            {
                const auto shownPart = run.text.upToFirstOccurrenceOf ("...", false, false);
                EXPECT_TRUE (! run.cutShort || unspaced (longName).startsWith (shownPart)
                             || (juce::String (state.picture) == "chooser-narrow" && unspaced (folder.get().getFullPathName()).startsWith (shownPart)))
                    << run.text;
            }
            for (const auto& fault : zorvi::test::textLayoutFaults (c.panel().getList()))
                EXPECT_TRUE (fault.contains ("cut short")) << fault;
        }
    }
}
