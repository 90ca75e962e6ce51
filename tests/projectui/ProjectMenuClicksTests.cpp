// The project menu opened by real clicks: the pointer's button pressed, held and released, and
// Escape pressed, through the X server of the test's own display (its test extension), so that the
// events reach the application's window as a user's do, with the window system's focus, stacking and
// timing between them. Each click opens the menu over the window and it stays open until Escape
// closes it, in every rhythm, with and without recent entries to check, idle and with every core
// busy.

#include "ProjectUiTestSupport.h"
#include "project/OwnFileWrites.h"
#include "project/RecentProjects.h"

#include <atomic>
#include <dlfcn.h>
#include <thread>

using namespace zorvi::projectui;

namespace
{
// The X server's test extension, through the libraries the framework loads: fake pointer and key
// events as if from the devices. Empty (usable() false) where there is no X display.
class FakeDeviceInput
{
public:
    FakeDeviceInput()
    {
        x11 = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        xtst = ::dlopen ("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (x11 == nullptr || xtst == nullptr)
            return;
        openDisplay = reinterpret_cast<void* (*) (const char*)> (::dlsym (x11, "XOpenDisplay"));
        closeDisplay = reinterpret_cast<int (*) (void*)> (::dlsym (x11, "XCloseDisplay"));
        sync = reinterpret_cast<int (*) (void*, int)> (::dlsym (x11, "XSync"));
        keysymToKeycode = reinterpret_cast<unsigned char (*) (void*, unsigned long)> (::dlsym (x11, "XKeysymToKeycode"));
        fakeMotion = reinterpret_cast<int (*) (void*, int, int, int, unsigned long)> (::dlsym (xtst, "XTestFakeMotionEvent"));
        fakeButton = reinterpret_cast<int (*) (void*, unsigned int, int, unsigned long)> (::dlsym (xtst, "XTestFakeButtonEvent"));
        fakeKey = reinterpret_cast<int (*) (void*, unsigned int, int, unsigned long)> (::dlsym (xtst, "XTestFakeKeyEvent"));
        queryTree = reinterpret_cast<int (*) (void*, unsigned long, unsigned long*, unsigned long*, unsigned long**, unsigned int*)> (
            ::dlsym (x11, "XQueryTree"));
        defaultRoot = reinterpret_cast<unsigned long (*) (void*)> (::dlsym (x11, "XDefaultRootWindow"));
        freeMemory = reinterpret_cast<int (*) (void*)> (::dlsym (x11, "XFree"));
        if (openDisplay != nullptr && closeDisplay != nullptr && sync != nullptr && keysymToKeycode != nullptr && fakeMotion != nullptr
            && fakeButton != nullptr && fakeKey != nullptr && queryTree != nullptr && defaultRoot != nullptr && freeMemory != nullptr)
            display = openDisplay (nullptr);
    }

    ~FakeDeviceInput()
    {
        if (display != nullptr)
            closeDisplay (display);
        if (xtst != nullptr)
            ::dlclose (xtst);
        if (x11 != nullptr)
            ::dlclose (x11);
    }

    bool usable() const { return display != nullptr; }

    void moveTo (juce::Point<int> screen)
    {
        fakeMotion (display, -1, screen.x, screen.y, 0);
        sync (display, 0);
    }

    // The button held for a moment, as a hand holds it (the server waits, not this thread).
    void click()
    {
        fakeButton (display, 1, 1, 0);
        fakeButton (display, 1, 0, holdMs);
        sync (display, 0);
    }
    static constexpr unsigned long holdMs = 80;

    void escape()
    {
        const auto code = keysymToKeycode (display, 0xff1b); // XK_Escape
        fakeKey (display, code, 1, 0);
        fakeKey (display, code, 0, 0);
        sync (display, 0);
    }

    // Whether the window `upper` is stacked above `lower` among the display's top-level windows, as
    // the server stacks them (a menu raised over the window, not hidden behind it).
    bool isStackedAbove (unsigned long upper, unsigned long lower)
    {
        sync (display, 0);
        // A window manager frames the program's window in a window of its own.
        upper = topLevelOf (upper);
        lower = topLevelOf (lower);
        unsigned long root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (queryTree (display, defaultRoot (display), &root, &parent, &children, &count) == 0)
            return false;
        int upperAt = -1, lowerAt = -1;
        for (unsigned int i = 0; i < count; ++i) // bottom first
        {
            if (children[i] == upper)
                upperAt = (int) i;
            if (children[i] == lower)
                lowerAt = (int) i;
        }
        if (children != nullptr)
            freeMemory (children);
        return upperAt >= 0 && lowerAt >= 0 && upperAt > lowerAt;
    }

private:
    unsigned long topLevelOf (unsigned long window)
    {
        for (int depth = 0; depth < 16 && window != 0; ++depth)
        {
            unsigned long root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (queryTree (display, window, &root, &parent, &children, &count) == 0)
                return 0;
            if (children != nullptr)
                freeMemory (children);
            if (parent == root)
                return window;
            window = parent;
        }
        return 0;
    }

    void* x11 = nullptr;
    void* xtst = nullptr;
    void* display = nullptr;
    void* (*openDisplay) (const char*) = nullptr;
    int (*closeDisplay) (void*) = nullptr;
    int (*sync) (void*, int) = nullptr;
    unsigned char (*keysymToKeycode) (void*, unsigned long) = nullptr;
    int (*fakeMotion) (void*, int, int, int, unsigned long) = nullptr;
    int (*fakeButton) (void*, unsigned int, int, unsigned long) = nullptr;
    int (*fakeKey) (void*, unsigned int, int, unsigned long) = nullptr;
    int (*queryTree) (void*, unsigned long, unsigned long*, unsigned long*, unsigned long**, unsigned int*) = nullptr;
    unsigned long (*defaultRoot) (void*) = nullptr;
    int (*freeMemory) (void*) = nullptr;
};

// Every core this process may use kept busy by a spinning thread while it lives.
class BusyCores
{
public:
    BusyCores()
    {
        const auto cores = juce::jmax (1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i)
            threads.emplace_back ([this] {
                volatile unsigned long long spins = 0;
                while (! stop.load (std::memory_order_relaxed))
                    ++spins;
            });
    }

    ~BusyCores()
    {
        stop = true;
        for (auto& thread : threads)
            thread.join();
    }

private:
    std::atomic<bool> stop { false };
    std::vector<std::thread> threads;
};

bool menuShowing()
{
    return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0;
}

unsigned long nativeWindowOf (juce::Component* component)
{
    auto* peer = component != nullptr ? component->getPeer() : nullptr;
    return peer != nullptr ? (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle() : 0;
}
} // namespace

// Catches a click on the project button that opens no menu, or a menu that closes by itself before
// the user closes it: the button clicked for real again and again, in quick and slow rhythms (the
// next click at once after Escape, or after a pause), with no recent entries and with recent
// entries to check, idle and with every core busy.
TEST (ProjectMenu, EveryRealClickOpensTheMenuUntilEscapeClosesIt)
{
    zorvi::project::forgetAllOwnFileChanges();
    FakeDeviceInput input;
    if (! input.usable())
        GTEST_SKIP() << "no X display with the test extension";

    struct Rhythm
    {
        const char* name;
        double openMs, closedMs; // how long the menu is left open, and the pause after Escape
    };
    const Rhythm rhythms[] = {
        { "at once", 0.0, 0.0 },
        { "quick", 60.0, 20.0 },
        { "a user's pace", 300.0, 250.0 },
    };
    constexpr int clicksPerRhythm = 8;

    for (const bool loaded : { false, true })
        for (const bool withRecent : { false, true })
        {
            SCOPED_TRACE (juce::String (loaded ? "every core busy" : "idle") + (withRecent ? ", recent entries" : ", no recent entries"));
            zorvi::test::ScopedTemporaryFolder folder;
            ProjectAppHarness app (2, [&folder, withRecent] {
                const auto listFile = zorvi::project::getRecentProjectsFile();
                listFile.deleteFile();
                if (! withRecent)
                    return;
                // Three projects and one entry whose file has gone.
                juce::StringArray list;
                ASSERT_TRUE (zorvi::project::rememberProject (list, folder.get().getChildFile ("Gone.zorvi"), listFile));
                for (int i = 0; i < 3; ++i)
                {
                    const auto project = folder.get().getChildFile ("Kit" + juce::String (i) + ".zorvi");
                    writeProject (project, 1, 1, 0);
                    ASSERT_TRUE (zorvi::project::rememberProject (list, project, listFile));
                }
            });
            if (! app.hasWindow())
                GTEST_SKIP() << "no display";
            ASSERT_EQ (app.editor().recentProjects.size(), withRecent ? 4 : 0);
            auto& e = app.editor();
            // The real menu, counted as it is shown and as it ends.
            int shown = 0, ended = 0;
            e.presetMenuLauncher = [&shown, &ended] (const juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
                                                     std::function<void (int)> onResult) {
                ++shown;
                juce::PopupMenu shownMenu (menu);
                shownMenu.showMenuAsync (options, [&ended, onResult] (int result) {
                    ++ended;
                    onResult (result);
                });
            };
            e.getTopLevelComponent()->toFront (true);
            e.grabKeyboardFocus(); // a menu closes itself when no window of the program has the focus
            zorvi::ui::testing::pumpMessagesUntil ([&e] { return e.hasKeyboardFocus (true); });
            zorvi::ui::testing::pumpMessagesFor (300.0); // a window manager places the window
            input.moveTo (e.presetButton.getScreenBounds().getCentre());

            std::unique_ptr<BusyCores> busy;
            if (loaded)
                busy = std::make_unique<BusyCores>();

            for (const auto& rhythm : rhythms)
                for (int click = 0; click < clicksPerRhythm; ++click)
                {
                    SCOPED_TRACE (juce::String (rhythm.name) + ", click " + juce::String (click + 1));
                    input.click();
                    ASSERT_TRUE (zorvi::ui::testing::pumpMessagesUntil (menuShowing, 20000.0))
                        << "the click opened no menu (" << (e.presetMenuWaiting ? "still waiting" : "not waiting") << ", shown " << shown
                        << ", ended " << ended << ", button at " << e.presetButton.getScreenBounds().toString() << ")";
                    zorvi::ui::testing::pumpMessagesFor (rhythm.openMs);
                    ASSERT_TRUE (menuShowing()) << "the menu closed by itself";
                    auto* menu = juce::Component::getCurrentlyModalComponent();
                    ASSERT_NE (menu, nullptr);
                    EXPECT_TRUE (menu->isShowing());
                    EXPECT_TRUE (input.isStackedAbove (nativeWindowOf (menu), nativeWindowOf (e.getTopLevelComponent())))
                        << "the menu is behind the window";
                    input.escape();
                    ASSERT_TRUE (zorvi::ui::testing::pumpMessagesUntil ([] { return ! menuShowing(); }, 20000.0))
                        << "Escape left the menu open";
                    zorvi::ui::testing::pumpMessagesFor (rhythm.closedMs);
                }
            busy.reset();
            juce::PopupMenu::dismissAllActiveMenus();
        }
}
