#include "UiTestSupport.h"
#include "ui/toolkit/UiPreferences.h"
#include "ui/toolkit/UiScale.h"

#include <cstdlib>
#include <thread>

using namespace zorvi::ui;
using Editor = ZorviQuendalAudioProcessorEditor;

namespace
{
// Restores an environment variable when the test ends.
struct ScopedEnvironment
{
    ScopedEnvironment (const char* variableName, const char* value) : name (variableName)
    {
        if (const char* old = std::getenv (name))
            previous = juce::String (old);
        if (value != nullptr)
            ::setenv (name, value, 1);
        else
            ::unsetenv (name);
    }
    ~ScopedEnvironment()
    {
        if (previous.has_value())
            ::setenv (name, previous->toRawUTF8(), 1);
        else
            ::unsetenv (name);
    }
    const char* name;
    std::optional<juce::String> previous;
};

void removePreferencesFile()
{
    getUiPreferencesFile().deleteFile();
}
} // namespace

// Catches sizes rounded the wrong way (573 x 1.5 = 859.5 must give 860).
TEST (UiScalePresets, EditorSizes)
{
    EXPECT_EQ (uiScaleEditorSize (0), juce::Point<int> (700, 573));
    EXPECT_EQ (uiScaleEditorSize (1), juce::Point<int> (1050, 860));
    EXPECT_EQ (uiScaleEditorSize (2), juce::Point<int> (1400, 1146));
    EXPECT_EQ (uiScaleFactor (1), 1.5f);
}

// Catches a fit test that ignores the window decoration or tests the wrong side of the limit.
TEST (UiScalePresets, FitAgainstTheUserArea)
{
    const juce::Rectangle<int> laptop (0, 0, 1280, 800);
    EXPECT_TRUE (uiScalePresetFits (0, laptop, 24, 72));
    EXPECT_FALSE (uiScalePresetFits (1, laptop, 24, 72));
    EXPECT_FALSE (uiScalePresetFits (2, laptop, 24, 72));

    // Exactly at the limit fits; one pixel short does not.
    EXPECT_TRUE (uiScalePresetFits (2, { 0, 0, 1424, 1218 }, 24, 72));
    EXPECT_FALSE (uiScalePresetFits (2, { 0, 0, 1424, 1217 }, 24, 72));

    EXPECT_EQ (uiScaleWindowDecoration (true, {}, {}), juce::Point<int> (24, 72));
    EXPECT_EQ (uiScaleWindowDecoration (false, { 0, 0, 700, 573 }, { 0, 0, 710, 600 }), juce::Point<int> (24, 72));
    EXPECT_EQ (uiScaleWindowDecoration (false, { 0, 0, 700, 573 }, { 0, 0, 760, 700 }), juce::Point<int> (60, 127));
}

// Catches a stored out-of-range preset taken as it is, or no fallback to what fits.
TEST (UiScalePresets, StartupChoice)
{
    auto everything = [] (int) { return true; };
    auto only100 = [] (int preset) { return preset == 0; };
    auto upTo150 = [] (int preset) { return preset <= 1; };

    EXPECT_EQ (chooseStartupUiScalePreset (7, 0, everything), 2);
    EXPECT_EQ (chooseStartupUiScalePreset (7, 0, upTo150), 1);
    EXPECT_EQ (chooseStartupUiScalePreset (7, 0, only100), 0);
    EXPECT_EQ (chooseStartupUiScalePreset (-3, 2, everything), 0);
    EXPECT_EQ (chooseStartupUiScalePreset (std::nullopt, 2, everything), 2);
    EXPECT_EQ (chooseStartupUiScalePreset (std::nullopt, 9, upTo150), 1);
    EXPECT_EQ (chooseStartupUiScalePreset (std::nullopt, -1, everything), 0);
}

// Catches the preferences file written anywhere but the XDG config folder (or JUCE's ~/.folder default).
TEST (UiPreferencesFile, LocationFollowsXdgConfigHomeThenHome)
{
    const auto sandbox = juce::File::createTempFile ("zq-prefs-location");
    sandbox.createDirectory();
    {
        ScopedEnvironment config ("XDG_CONFIG_HOME", sandbox.getChildFile ("cfg").getFullPathName().toRawUTF8());
        EXPECT_EQ (getUiPreferencesFile().getFullPathName(),
                   sandbox.getChildFile ("cfg/TOVRIN Sound/Zorvi Quendal/Zorvi Quendal UI.settings").getFullPathName());
    }
    {
        ScopedEnvironment home ("HOME", sandbox.getChildFile ("home").getFullPathName().toRawUTF8());
        for (const char* value : { (const char*) nullptr, "", "relative/path" })
        {
            ScopedEnvironment config ("XDG_CONFIG_HOME", value);
            EXPECT_EQ (getUiPreferencesFile().getFullPathName(),
                       sandbox.getChildFile ("home/.config/TOVRIN Sound/Zorvi Quendal/Zorvi Quendal UI.settings").getFullPathName());
        }
    }
    sandbox.deleteRecursively();

    const auto options = getUiPreferencesOptions();
    EXPECT_EQ (options.millisecondsBeforeSaving, 0);
    EXPECT_EQ (options.storageFormat, juce::PropertiesFile::storeAsXML);
    EXPECT_FALSE (options.ignoreCaseOfKeyNames);
}

// Catches an out-of-range index stored as it is.
TEST (UiPreferencesFile, SaveUiScalePresetIndexStoresZeroOneOrTwo)
{
    removePreferencesFile();
    const std::pair<int, int> cases[] = { { 0, 0 }, { 1, 1 }, { 2, 2 }, { -1, 2 }, { 5, 2 } };
    for (auto [given, stored] : cases)
    {
        saveUiScalePresetIndex (given);
        EXPECT_EQ (loadStoredUiScalePresetIndex(), std::optional<int> (stored)) << given;
    }
    EXPECT_TRUE (getUiPreferencesFile().existsAsFile());
    EXPECT_TRUE (getUiPreferencesFile().loadFileAsString().contains ("uiScalePreset"));
}

// Catches concurrent writers dropping each other's keys (read, change and write must be one step).
TEST (UiPreferencesFile, ConcurrentWritersKeepEachOthersKeys)
{
    removePreferencesFile();
    constexpr int writesPerThread = 40;
    auto writer = [] (const juce::String& prefix)
    {
        for (int i = 0; i < writesPerThread; ++i)
            updateUiPreferences ([&] (juce::PropertySet& file) { file.setValue (prefix + juce::String (i), i); });
    };
    std::thread first (writer, "first");
    std::thread second (writer, "second");
    first.join();
    second.join();

    readUiPreferences ([] (juce::PropertySet& file)
    {
        for (int i = 0; i < writesPerThread; ++i)
        {
            EXPECT_TRUE (file.containsKey ("first" + juce::String (i))) << i;
            EXPECT_TRUE (file.containsKey ("second" + juce::String (i))) << i;
        }
    });
}

// The child half of the next test: runs only when started by it, in a second process.
TEST (UiPreferencesFile, ChildProcessWriter)
{
    const auto prefix = juce::SystemStats::getEnvironmentVariable ("ZQ_PREFS_CHILD_PREFIX", {});
    if (prefix.isEmpty())
        GTEST_SKIP() << "started only by ProcessesKeepEachOthersKeys";
    // A writer without a window, as the scan worker is: it waits for the lock.
    letMessageThreadWaitForSettingsLocks();
    for (int i = 0; i < 100; ++i)
        updateUiPreferences ([&] (juce::PropertySet& file) { file.setValue (prefix + juce::String (i), i); });
}

// Catches the scan worker and the window (two processes) dropping each other's keys.
TEST (UiPreferencesFile, ProcessesKeepEachOthersKeys)
{
    if (juce::SystemStats::getEnvironmentVariable ("ZQ_PREFS_CHILD_PREFIX", {}).isNotEmpty())
        GTEST_SKIP();
    removePreferencesFile();

    ::setenv ("ZQ_PREFS_CHILD_PREFIX", "child", 1);
    juce::ChildProcess child;
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    ASSERT_TRUE (child.start (juce::StringArray { self, "--gtest_filter=UiPreferencesFile.ChildProcessWriter" }));
    ::unsetenv ("ZQ_PREFS_CHILD_PREFIX");

    // Keep writing for as long as the child runs, so that the two processes' writes overlap. Each
    // write is followed by a short pause, as between any two real writes: a writer that re-takes the
    // lock within microseconds, thousands of times in a row, would starve the other process's lock
    // polling past its give-up time on a loaded machine, which no user action can do. The parent
    // writes its 100 keys over and over (the file keeps a bounded number of keys of other writers),
    // each time with a new value: a write dropped by the child leaves an older one.
    int parentWrites = 0;
    for (; parentWrites < 140 || (child.isRunning() && parentWrites < 20000); ++parentWrites)
    {
        updateUiPreferences ([&] (juce::PropertySet& file) { file.setValue ("parent" + juce::String (parentWrites % 100), parentWrites); });
        juce::Thread::sleep (1);
    }
    ASSERT_TRUE (child.waitForProcessToFinish (30000));
    EXPECT_EQ (child.getExitCode(), 0u);
    // The window's thread never waits for the lock: what it could not write yet, it writes now.
    EXPECT_TRUE (flushUiPreferences (SettingsLockWait::bounded));

    const juce::PropertiesFile file (getUiPreferencesFile(), getUiPreferencesOptions());
    int missing = 0;
    for (int key = 0; key < 100; ++key)
    {
        const int last = parentWrites - 1 - ((parentWrites - 1 - key) % 100);
        missing += file.getIntValue ("parent" + juce::String (key), -1) == last ? 0 : 1;
    }
    for (int i = 0; i < 100; ++i)
        missing += file.containsKey ("child" + juce::String (i)) ? 0 : 1;
    EXPECT_EQ (missing, 0);
}

// Catches an editor that does not fit itself to the screen, or does not store the preset it used.
// The screen comes through the display seam (the test main fixes 1280 x 800), so the outcome does
// not depend on the screen the tests happen to run on.
TEST (UiScaleEditor, StartsAtWhatFitsTheScreenAndStoresIt)
{
    struct Screen { int width, height; Editor::UiScalePreset largest; };
    const Screen screens[] = { { 1280, 800, Editor::uiScale100 }, { 1280, 1024, Editor::uiScale150 }, { 2560, 1440, Editor::uiScale200 } };
    const auto original = displayUserAreaSource();
    for (const auto& screen : screens)
    {
        displayUserAreaSource() = [screen] (juce::Rectangle<int>) -> std::optional<juce::Rectangle<int>> {
            return juce::Rectangle<int> (0, 0, screen.width, screen.height);
        };
        for (int stored : { 7, 2, -3 })
        {
            updateUiPreferences ([stored] (juce::PropertySet& file) { file.setValue ("uiScalePreset", stored); });
            zorvi::ui::testing::EditorFixture fixture;
            auto& editor = fixture.editor;
            const auto expected = stored < 1 ? Editor::uiScale100 : screen.largest;

            EXPECT_TRUE (editor.canUseUiScalePreset (Editor::uiScale100));
            EXPECT_EQ (editor.canUseUiScalePreset (Editor::uiScale150), screen.largest >= Editor::uiScale150);
            EXPECT_EQ (editor.canUseUiScalePreset (Editor::uiScale200), screen.largest == Editor::uiScale200);
            EXPECT_EQ (editor.uiScalePreset, expected) << screen.height << " " << stored;
            EXPECT_EQ (editor.getWidth(), uiScaleEditorSize ((int) expected).x);
            EXPECT_EQ (editor.getHeight(), uiScaleEditorSize ((int) expected).y);
            EXPECT_EQ (fixture.processor.uiScalePreset.load(), (int) expected);
            EXPECT_EQ (loadStoredUiScalePresetIndex(), std::optional<int> ((int) expected));
            const juce::File expectedFile (juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {})
                                           + "/TOVRIN Sound/Zorvi Quendal/Zorvi Quendal UI.settings");
            EXPECT_TRUE (expectedFile.existsAsFile());
            EXPECT_TRUE (expectedFile.loadFileAsString().contains ("uiScalePreset"));
            EXPECT_EQ ((double) editor.listenButton.getProperties()["uiScale"], (double) uiScaleFactor ((int) expected));
            EXPECT_TRUE (editor.uiScaleButton.getButtonText().isEmpty());

            // Asking for 200 % falls back silently to what fits.
            editor.applyUiScalePreset (Editor::uiScale200, true);
            EXPECT_EQ (editor.uiScalePreset, screen.largest);
        }
    }
    displayUserAreaSource() = original;
}

// Catches a window that grows past the screen's edge when a larger scale is chosen (its bottom, with
// SETTINGS and the scale button, out of reach), or one moved although it still fits where it is.
TEST (UiScaleEditor, AScaleChangeKeepsTheWindowInsideTheUserArea)
{
    EXPECT_EQ (windowPositionInsideUserArea ({ 600, 400, 1400, 1146 }, { 100, 50, 1500, 1250 }), juce::Point<int> (200, 154));
    EXPECT_EQ (windowPositionInsideUserArea ({ 150, 60, 700, 573 }, { 100, 50, 1500, 1250 }), juce::Point<int> (150, 60));
    EXPECT_EQ (windowPositionInsideUserArea ({ 0, 0, 2000, 2000 }, { 100, 50, 1500, 1250 }), juce::Point<int> (100, 50));

    const auto original = displayUserAreaSource();
    const juce::Rectangle<int> userArea (100, 50, 1500, 1250);
    displayUserAreaSource() = [userArea] (juce::Rectangle<int>) -> std::optional<juce::Rectangle<int>> { return userArea; };
    updateUiPreferences ([] (juce::PropertySet& file) { file.setValue ("uiScalePreset", 0); });
    {
        zorvi::ui::testing::EditorFixture fixture;
        auto& editor = fixture.editor;
        editor.addToDesktop (0);
        editor.setTopLeftPosition (600, 400);

        editor.applyUiScalePreset (Editor::uiScale200, true);
        ASSERT_EQ (editor.uiScalePreset, Editor::uiScale200);
        EXPECT_TRUE (userArea.contains (editor.getScreenBounds())) << editor.getScreenBounds().toString();

        // Back to 100 %: it still fits where it is and stays there.
        const auto position = editor.getScreenPosition();
        editor.applyUiScalePreset (Editor::uiScale100, true);
        EXPECT_EQ (editor.getScreenPosition(), position);
        editor.removeFromDesktop();
    }
    displayUserAreaSource() = original;
}
