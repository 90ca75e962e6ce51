// The built program with a recent project on a drive that stops answering: a real file system of the
// test's own (the kernel's FUSE protocol, no library) that answers nothing once stopped.

#include "app/ApplicationSettings.h"
#include "project/RecentProjects.h"
#include "support/ChildProcess.h"
#include "support/JackTestSupport.h"
#include "support/StoppingFileSystem.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
/** Whether a window named "Zorvi Quendal" is on the display, as the window system lists it. */
bool programWindowShown()
{
    int exitCode = -1;
    const auto tree = zorvi::test::runAndCapture ({ "xwininfo", "-root", "-tree" }, exitCode, 10000);
    return exitCode == 0 && tree.contains ("\"Zorvi Quendal\"");
}
} // namespace

// Catches a start held by a recent project on a drive that stopped answering (the start's clean-up
// listed that project's folder on the window's thread: no window came and SIGTERM was not acted on,
// so a desktop session's kill lost everything), and a quit that waits for that drive. The program
// shows its window while its clean-up waits in the system, and SIGTERM makes it write its settings
// at once; the process itself ends once the drive answers again (the system holds a thread that
// waits on it), with a status of 0.
TEST (StoppedDriveProgram, ARecentProjectOnAStoppedDriveHoldsNeitherTheStartNorTheQuit)
{
    const auto app = zorvi::test::jack::buildFolder().getChildFile ("ZorviQuendal_artefacts/Release/Standalone/Zorvi Quendal");
    if (! app.existsAsFile())
        GTEST_SKIP() << "the application is not built: " << app.getFullPathName();
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display";
    zorvi::test::ScopedSettingsSandbox sandbox;
    auto drive = std::make_unique<zorvi::test::StoppingFileSystem> (sandbox.root().getChildFile ("drive"));
    if (! drive->isMounted())
        GTEST_SKIP() << "no file system can be mounted here: " << drive->whyNotMounted();
    const auto far = drive->addFile ("Far.zorvi", juce::MemoryBlock ("not read", 8));
    juce::StringArray recent;
    ASSERT_TRUE (zorvi::project::rememberProject (recent, far, zorvi::project::getRecentProjectsFile()));
    drive->stopAnswering();

    zorvi::test::ScopedChildProcess program;
    const auto log = sandbox.root().getChildFile ("program.log");
    const auto startedAt = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (program.start ({ app.getFullPathName() }, log));
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([] { return programWindowShown(); }, 60000)) << "no window: " << log.loadFileAsString();
    std::cerr << "[ measured ] the window was shown " << (juce::Time::getMillisecondCounter() - startedAt) << " ms after the start" << std::endl;
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return drive->requestsHeld() > 0; }, 20000)) << "the clean-up never reached the drive";
    ASSERT_FALSE (zorvi::standalone::getApplicationSettingsFile().existsAsFile() && juce::PropertiesFile (zorvi::standalone::getApplicationSettingsOptions()).containsKey ("windowX"));

    const auto signalledAt = juce::Time::getMillisecondCounter();
    ::kill (program.getPid(), SIGTERM);
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil (
        [] { return juce::PropertiesFile (zorvi::standalone::getApplicationSettingsOptions()).containsKey ("windowX"); }, 20000))
        << "the quit did not write the settings: " << log.loadFileAsString();
    std::cerr << "[ measured ] the settings were written " << (juce::Time::getMillisecondCounter() - signalledAt) << " ms after SIGTERM" << std::endl;
    EXPECT_GT (drive->requestsHeld(), 0);

    // The drive answers again: what waited on it ends, and the process with it.
    drive.reset();
    const int status = program.waitForExit (30000);
    ASSERT_NE (status, -1) << "the program did not end: " << log.loadFileAsString();
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << log.loadFileAsString();
}
