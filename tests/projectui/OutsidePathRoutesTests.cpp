// Paths from outside the program, by every route the window takes them (the command line and a
// second copy, a drop, the open chooser, the recent projects; the import chooser and a drop for
// stems), of every kind a user's path can be (a project or stem, a named pipe, a socket, a folder, a
// link to /dev/zero, nothing, a name that is not UTF-8, a drive that stopped answering): what is
// refused is told in the command line's words (the import chooser's for stems) whatever the route,
// and nothing of it holds the window's thread.

#include "ProjectUiTestSupport.h"
#include "support/AudioFiles.h"
#include "support/CraftedAudioFiles.h"
#include "project/RecentProjects.h"
#include "support/HeldOutsidePaths.h"
#include "support/ProcessorFixture.h"
#include "support/StoppingFileSystem.h"
#include "ui/importreview/ImportReviewRules.h"
#include "ui/project/ProjectRules.h"
#include "ui/project/SaveWaits.h"
#include "ui/toolkit/OutsidePathWork.h"
#include "ui/toolkit/WaitBounds.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace zorvi::projectui;

namespace
{
/** A socket bound at a path for the object's life. */
struct BoundSocket
{
    explicit BoundSocket (const juce::File& path)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const auto raw = path.getFullPathName().toStdString();
        if (raw.size() >= sizeof (address.sun_path))
            return;
        std::memcpy (address.sun_path, raw.c_str(), raw.size() + 1);
        descriptor = ::socket (AF_UNIX, SOCK_STREAM, 0);
        if (descriptor >= 0 && ::bind (descriptor, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
        {
            ::close (descriptor);
            descriptor = -1;
        }
    }
    ~BoundSocket()
    {
        if (descriptor >= 0)
            ::close (descriptor);
    }
    int descriptor = -1;
};

/** One kind of outside path, as a route names it, and what the command line (or the import
    chooser) says of it; empty words: it is taken. */
struct Kind
{
    juce::String name;
    juce::File path;
    juce::String words;
};

/** The file name's bytes are not UTF-8; the path as the framework hands it over (the command line
    and a drop decode names as UTF-8). */
juce::File makeNonUtf8Name (const juce::File& folder, const char* stem, const char* extension, const juce::File& content)
{
    const auto raw = folder.getFullPathName().toStdString() + "/" + stem + "\xff\xfe" + extension;
    EXPECT_EQ (::rename (content.getFullPathName().toRawUTF8(), raw.c_str()), 0) << std::strerror (errno);
    return juce::File (juce::String::fromUTF8 (raw.c_str()));
}

class OutsidePaths
{
public:
    OutsidePaths()
    {
        const auto& f = folder.get();
        EXPECT_EQ (::mkfifo (f.getChildFile ("Pipe.zorvi").getFullPathName().toRawUTF8(), 0600), 0);
        EXPECT_EQ (::mkfifo (f.getChildFile ("Pipe.wav").getFullPathName().toRawUTF8(), 0600), 0);
        EXPECT_TRUE (f.getChildFile ("Folder.zorvi").createDirectory());
        EXPECT_TRUE (f.getChildFile ("Folder.wav").createDirectory());
        EXPECT_TRUE (juce::File ("/dev/zero").createSymbolicLink (f.getChildFile ("Zero.zorvi"), true));
        EXPECT_TRUE (juce::File ("/dev/zero").createSymbolicLink (f.getChildFile ("Zero.wav"), true));
        EXPECT_TRUE (f.getChildFile ("notes.txt").replaceWithText ("notes"));
        EXPECT_TRUE (hung.createDirectory());
    }

    zorvi::test::ScopedTemporaryFolder folder;
    juce::File hung = folder.get().getChildFile ("Stopped drive");
    BoundSocket projectSocket { folder.get().getChildFile ("Socket.zorvi") }, stemSocket { folder.get().getChildFile ("Socket.wav") };

    // Every kind a project path can be, but a project and a drive that stopped answering.
    std::vector<Kind> refusedProjects()
    {
        const auto& f = folder.get();
        const auto notAProject = [] (const juce::File& file) { return "Not a project file: " + file.getFullPathName(); };
        const auto notFound = [] (const juce::File& file) { return "Project file not found: " + file.getFullPathName(); };
        const auto kit = f.getChildFile ("Odd.zorvi");
        writeProject (kit, 2, 2, 1);
        const auto odd = makeNonUtf8Name (f, "Odd", ".zorvi", kit);
        return { { "a named pipe", f.getChildFile ("Pipe.zorvi"), notAProject (f.getChildFile ("Pipe.zorvi")) },
                 { "a socket", f.getChildFile ("Socket.zorvi"), notAProject (f.getChildFile ("Socket.zorvi")) },
                 { "a folder", f.getChildFile ("Folder.zorvi"), notAProject (f.getChildFile ("Folder.zorvi")) },
                 { "a link to /dev/zero", f.getChildFile ("Zero.zorvi"), notAProject (f.getChildFile ("Zero.zorvi")) },
                 { "nothing", f.getChildFile ("Missing.zorvi"), notFound (f.getChildFile ("Missing.zorvi")) },
                 { "a name that is not UTF-8", odd, {} } };
    }

    // Every kind a stem path can be, but a stem and a drive that stopped answering.
    std::vector<Kind> refusedStems()
    {
        const auto& f = folder.get();
        const juce::String choose (" Choose WAV, AIFF, FLAC, Ogg Vorbis or MP3 files.");
        const auto special = [&choose] (const char* name) {
            return "\"" + juce::String (name) + "\" is not a file that can be read (a named pipe, a device or a socket)." + choose;
        };
        const auto stem = writeStem (f.getChildFile ("Odd.wav"));
        const auto odd = makeNonUtf8Name (f, "Odd", ".wav", stem);
        return { { "a named pipe", f.getChildFile ("Pipe.wav"), special ("Pipe.wav") },
                 { "a socket", f.getChildFile ("Socket.wav"), special ("Socket.wav") },
                 { "a folder", f.getChildFile ("Folder.wav"), "\"Folder.wav\" is a folder." + choose },
                 { "a link to /dev/zero", f.getChildFile ("Zero.wav"), special ("Zero.wav") },
                 { "nothing", f.getChildFile ("Missing.wav"), "\"Missing.wav\" no longer exists." },
                 { "a name that is not UTF-8", odd, {} },
                 { "another kind of file", f.getChildFile ("notes.txt"), "\"notes.txt\" is not an audio stem that can be imported." + choose } };
    }

    static juce::File writeStem (const juce::File& file)
    {
        EXPECT_TRUE (zorvi::testing::writeAudioFile (file, zorvi::testing::makeTwelveHits (1, 48000.0, 1500.0), 48000.0, 16));
        return file;
    }
};

// The routes a project path comes by. Each names the path to the window as a user's step does.
struct ProjectRoute
{
    const char* name;
    std::function<void (ProjectAppHarness&, const juce::File&)> take;
};

std::vector<ProjectRoute> projectRoutes()
{
    return {
        { "the command line or a second copy",
          [] (ProjectAppHarness& app, const juce::File& path) { app.application().anotherInstanceStarted ("\"" + path.getFullPathName() + "\""); } },
        { "a drop", [] (ProjectAppHarness& app, const juce::File& path) {
              const juce::StringArray files (path.getFullPathName());
              EXPECT_TRUE (app.editor().isInterestedInFileDrag (files)) << "a drop the window would not take";
              app.editor().fileDragEnter (files, 10, 10);
              if (path.hasFileExtension ("zorvi")) // a name the framework can read
              {
                  EXPECT_EQ (app.editor().dropTitle, "OPEN PROJECT");
              }
              app.editor().filesDropped (files, 10, 10);
          } },
        { "the open chooser", [] (ProjectAppHarness& app, const juce::File& path) {
              const auto calls = app.seams().chooserCalls.size();
              app.editor().openProject ({});
              ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return app.seams().chooserCalls.size() > calls; }, 20000));
              app.seams().choose (path);
          } },
        // Picked as it was when the menu opened (it may have changed since).
        { "the recent projects", [] (ProjectAppHarness& app, const juce::File& path) {
              app.editor().rememberProject (path);
              ASSERT_TRUE (openProjectMenu (app.editor(), app.seams()));
              app.seams().pick (zorvi::ui::firstRecentProjectId);
          } },
    };
}

bool waitForAlerts (ProjectAppHarness& app, int count)
{
    return zorvi::test::pumpMessagesUntil ([&] { return app.seams().alerts.size() >= count; }, 30000);
}
} // namespace

// Catches a route that passes over a path it refuses in silence (a drop of a named pipe, a socket,
// a folder or a link to /dev/zero named as a project did nothing), that tells it in words of its own,
// or that opens or holds the open on it: from every route, each kind is refused before anything
// else happens, in the command line's words, and the open project stays. The recent projects
// show each disabled.
TEST (OutsidePathRoutes, ARefusedProjectIsToldInTheCommandLinesWordsFromEveryRoute)
{
    ProjectAppHarness app (2);
    if (! app.hasWindow())
        GTEST_SKIP() << "no display";
    OutsidePaths paths;
    ASSERT_GE (paths.projectSocket.descriptor, 0) << "no socket could be made";
    auto& e = app.editor();

    for (const auto& kind : paths.refusedProjects())
    {
        SCOPED_TRACE (kind.name);
        // A name that is not UTF-8 reaches the program as the framework hands it over, which
        // differs by route (the command line keeps its bytes in text the framework's own string
        // functions misread; a drop keeps them too): each route refuses it and says so, a drop in
        // the command line's words.
        const bool notUtf8 = kind.words.isEmpty();
        for (const auto& route : projectRoutes())
        {
            SCOPED_TRACE (route.name);
            app.seams().alerts.clear();
            route.take (app, kind.path);
            ASSERT_TRUE (waitForAlerts (app, 1)) << "nothing was said";
            zorvi::test::pumpMessages (20);
            if (notUtf8 && juce::String (route.name) == "a drop")
            {
                EXPECT_EQ (app.seams().alerts, juce::StringArray ("OPEN FAILED/Project file name is not UTF-8 text: "
                                                                  + paths.folder.get().getFullPathName() + "/Odd??.zorvi (rename the file to open it)"));
            }
            else if (notUtf8)
            {
                ASSERT_EQ (app.seams().alerts.size(), 1);
                EXPECT_TRUE (app.seams().alerts[0].startsWith ("OPEN FAILED/") || app.seams().alerts[0].startsWith ("UNSUPPORTED AUDIO STEM/"))
                    << app.seams().alerts[0];
            }
            else
            {
                EXPECT_EQ (app.seams().alerts, juce::StringArray ("OPEN FAILED/" + kind.words));
            }
            EXPECT_FALSE (e.processingActive) << "the open started";
            EXPECT_EQ (e.confirmDialog, nullptr) << "asked about replacing the project first";
            EXPECT_EQ (app.processor().currentProjectFile.get(), juce::File());
        }
        // Listed, and not offered.
        e.rememberProject (kind.path);
        ASSERT_TRUE (openProjectMenu (e, app.seams()));
        const auto* entry = app.seams().findItem (zorvi::ui::firstRecentProjectId);
        ASSERT_NE (entry, nullptr);
        EXPECT_FALSE (entry->isEnabled);
        if (! notUtf8)
        {
            EXPECT_EQ (entry->text, kind.path.getFileName());
        }
        app.seams().pick (0);
    }
}

// Catches a route that waits on the window's thread for a drive that stopped answering (the
// window froze and a quit was not acted on), that never tells the user, or that tells it in
// words of its own: from every route at once, the window keeps answering while each waits, and each
// is told "Project file did not answer" within its bound; the recent entry says it could not be
// checked. Once the drive answers again, the same project opens from the menu.
TEST (OutsidePathRoutes, ADriveThatStoppedAnsweringIsToldFromEveryRouteAndHoldsNothing)
{
    ProjectAppHarness app (2);
    if (! app.hasWindow())
        GTEST_SKIP() << "no display";
    OutsidePaths paths;
    auto& e = app.editor();
    const auto project = paths.hung.getChildFile ("Kit.zorvi");
    writeProject (project, 2, 2, 1);
    const auto words = "OPEN FAILED/" + zorvi::ui::projectNotAnsweringText (project);
    const zorvi::test::ScopedBound answerWait (zorvi::ui::outsidePathAnswerWait(), 300);
    const zorvi::test::ScopedBound menuWait (zorvi::ui::recentProjectsAnswerWait(), 300);

    zorvi::test::HeldOutsidePaths stopped (paths.hung);
    const auto routes = projectRoutes();
    for (size_t i = 0; i + 1 < routes.size(); ++i)
    {
        SCOPED_TRACE (routes[i].name);
        routes[i].take (app, project);
        // The window's thread goes on: a message posted now is delivered at once.
        bool delivered = false;
        juce::MessageManager::callAsync ([&delivered] { delivered = true; });
        ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return delivered; }, 2000)) << "the window waited";
    }
    ASSERT_TRUE (waitForAlerts (app, (int) routes.size() - 1));
    EXPECT_EQ (app.seams().alerts, (juce::StringArray { words, words, words }));
    EXPECT_FALSE (e.processingActive);

    // The menu: shown within its own bound, the entry not offered and said to be unchecked.
    app.seams().alerts.clear();
    e.recentProjects = { project.getFullPathName() };
    ASSERT_TRUE (openProjectMenu (e, app.seams()));
    EXPECT_GT (stopped.held(), 0);
    EXPECT_TRUE (describeMenu (app.seams().menu).contains ("-2000:Kit.zorvi (" + zorvi::ui::recentEntryNotCheckedNote() + ")"))
        << describeMenu (app.seams().menu).joinIntoString (" | ");
    // Picked all the same (the menu was open when the drive stopped): told as from the other routes.
    app.seams().pick (zorvi::ui::firstRecentProjectId);
    ASSERT_TRUE (waitForAlerts (app, 1));
    EXPECT_EQ (app.seams().alerts, juce::StringArray (words));

    // Each of them waits on a thread of its own; none more is started for the entry while its
    // check has not answered.
    const int running = zorvi::ui::countOutsidePathWorkRunning();
    ASSERT_TRUE (openProjectMenu (e, app.seams()));
    EXPECT_EQ (zorvi::ui::countOutsidePathWorkRunning(), running);

    // The drive answers again: the entry is offered, and opens.
    stopped.release();
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([] { return zorvi::ui::countOutsidePathWorkRunning() == 0; }, 20000));
    ASSERT_TRUE (openProjectMenu (e, app.seams()));
    EXPECT_TRUE (describeMenu (app.seams().menu).contains ("2000:Kit.zorvi"));
    app.seams().pick (zorvi::ui::firstRecentProjectId);
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return e.statusText == "PROJECT OPENED" && ! e.processingActive; }, 20000))
        << e.statusText;
    EXPECT_EQ (app.processor().currentProjectFile.get(), project);
}

// Catches a plain Save that started on a drive that stopped answering without a look at its file
// (only Save As looked): its first step waited in the system, "SAVING PROJECT 0 %" for ever, and a
// quit waited with it. The project's file is looked at off the window's thread first: the window
// answers meanwhile, the save is told as failed in the words Save As uses within the bound (short
// here), no job starts, and once the drive answers the same Save goes through.
TEST (OutsidePathRoutes, APlainSaveLooksAtItsFileFirstAndTellsADriveThatDoesNotAnswer)
{
    ProjectAppHarness app (2);
    if (! app.hasWindow())
        GTEST_SKIP() << "no display";
    OutsidePaths paths;
    auto& e = app.editor();
    const auto project = paths.hung.getChildFile ("Kit.zorvi");
    writeProject (project, 2, 2, 1);
    e.openProject (project);
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return e.statusText == "PROJECT OPENED" && ! e.processingActive; }, 20000)) << e.statusText;
    app.processor().setMatrixDimensions (5, 3);
    ASSERT_TRUE (e.hasUnsavedProjectChanges());

    auto& lookMs = zorvi::ui::saveTargetAnswerWait();
    const int productLookMs = lookMs.exchange (200);
    {
        zorvi::test::HeldOutsidePaths stopped (paths.hung);
        app.seams().alerts.clear();
        e.saveProject (false, nullptr);
        // The window's thread goes on: a message posted now is delivered at once.
        bool delivered = false;
        juce::MessageManager::callAsync ([&delivered] { delivered = true; });
        EXPECT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return delivered; }, 2000)) << "the window waited";
        ASSERT_TRUE (waitForAlerts (app, 1));
        EXPECT_EQ (app.seams().alerts, juce::StringArray ("SAVE FAILED/" + zorvi::ui::saveTargetNotAnsweringText (project)));
        EXPECT_FALSE (e.processingActive) << "a save started on the drive";
        EXPECT_FALSE (e.projectSaving);
        EXPECT_TRUE (e.hasUnsavedProjectChanges());
        EXPECT_GT (stopped.held(), 0);
    }
    lookMs = productLookMs;

    // The drive answers again: the same Save goes through.
    e.saveProject (false, nullptr);
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return e.statusText == "PROJECT SAVED" && ! e.processingActive; }, 20000)) << e.statusText;
    EXPECT_FALSE (e.hasUnsavedProjectChanges());
}

// Catches a project that a route refuses or opens twice: a project from every route opens (after
// the question about the one open).
TEST (OutsidePathRoutes, AProjectOpensFromEveryRoute)
{
    ProjectAppHarness app (2);
    if (! app.hasWindow())
        GTEST_SKIP() << "no display";
    OutsidePaths paths;
    auto& e = app.editor();
    int n = 0;
    for (const auto& route : projectRoutes())
    {
        SCOPED_TRACE (route.name);
        const auto project = paths.folder.get().getChildFile ("Kit " + juce::String (++n) + ".zorvi");
        writeProject (project, 2, n + 1, 1);
        route.take (app, project);
        ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return e.confirmDialog != nullptr || e.processingActive; }, 20000));
        if (e.confirmDialog != nullptr)
            e.confirmDialog->getPrimaryButton().triggerClick();
        ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return app.processor().currentProjectFile.get() == project && ! e.processingActive; },
                                                     20000))
            << e.statusText;
        EXPECT_EQ (app.processor().rows.load(), n + 1);
        EXPECT_TRUE (app.seams().alerts.isEmpty()) << app.seams().alerts.joinIntoString (" | ");
    }
}

// Catches a stem the import's routes pass over in silence (a dropped socket or folder did
// nothing), tell in words of their own, or hand to the analysis (a named pipe there ran as a job):
// from the import chooser and a drop, each kind is refused at once, in the same words.
TEST (OutsidePathRoutes, ARefusedStemIsToldInTheSameWordsFromTheChooserAndADrop)
{
    ProjectAppHarness app (2);
    if (! app.hasWindow())
        GTEST_SKIP() << "no display";
    OutsidePaths paths;
    auto& e = app.editor();
    std::function<void (const juce::Array<juce::File>&)> chooserAnswer;
    e.importChooserLauncher = [&] (const juce::String&, const juce::File&, const juce::String&, std::function<void (const juce::Array<juce::File>&)> onChosen) {
        chooserAnswer = std::move (onChosen);
    };
    ASSERT_GE (paths.stemSocket.descriptor, 0) << "no socket could be made";
    // Two stems: the first is the lead.
    e.leadMenuLauncher = [] (const juce::PopupMenu&, const juce::PopupMenu::Options&, std::function<void (int)> onResult) { onResult (1); };
    const auto stem = OutsidePaths::writeStem (paths.folder.get().getChildFile ("Kick.wav"));

    for (const auto& kind : paths.refusedStems())
    {
        SCOPED_TRACE (kind.name);
        for (const bool dropped : { false, true })
        {
            SCOPED_TRACE (dropped ? "a drop" : "the import chooser");
            app.seams().alerts.clear();
            // With a good stem beside it: the one refused is named.
            const juce::StringArray files { stem.getFullPathName(), kind.path.getFullPathName() };
            if (dropped)
            {
                EXPECT_TRUE (e.isInterestedInFileDrag (files));
                e.filesDropped (files, 10, 10);
            }
            else
            {
                chooserAnswer = nullptr;
                e.beginImportAudioStems ({}, false);
                ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return chooserAnswer != nullptr; }, 20000));
                chooserAnswer ({ stem, kind.path });
            }
            ASSERT_TRUE (waitForAlerts (app, 1)) << "nothing was said";
            zorvi::test::pumpMessages (20);
            // A name that is not UTF-8: the words the import chooser gives for the file the
            // framework names by it, and a drop's in the command line's words. A stem that is not
            // there is no unsupported kind: the import failed.
            const auto words = kind.words.isNotEmpty() ? kind.words : zorvi::ui::importReview::describeUnsupportedStem (kind.path);
            const juce::String title = words.endsWith ("no longer exists.") ? "IMPORT FAILED" : "UNSUPPORTED AUDIO STEM";
            if (kind.words.isEmpty() && dropped)
            {
                EXPECT_EQ (app.seams().alerts, juce::StringArray ("IMPORT FAILED/Stem file name is not UTF-8 text: " + paths.folder.get().getFullPathName()
                                                                  + "/Odd??.wav (rename the file to import it)"));
            }
            else
            {
                EXPECT_EQ (app.seams().alerts, juce::StringArray (title + "/" + words));
            }
            EXPECT_FALSE (e.processingActive) << "the analysis started";
        }
    }

    // A drive that stopped answering: told within the bound, from both routes at once, while the
    // window goes on.
    const auto hungStem = OutsidePaths::writeStem (paths.hung.getChildFile ("Snare.wav"));
    const zorvi::test::ScopedBound answerWait (zorvi::ui::outsidePathAnswerWait(), 300);
    zorvi::test::HeldOutsidePaths stopped (paths.hung);
    app.seams().alerts.clear();
    e.filesDropped ({ stem.getFullPathName(), hungStem.getFullPathName() }, 10, 10);
    chooserAnswer = nullptr;
    e.beginImportAudioStems ({}, false);
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return chooserAnswer != nullptr; }, 20000));
    chooserAnswer ({ stem, hungStem });
    EXPECT_TRUE (app.seams().alerts.isEmpty());
    ASSERT_TRUE (waitForAlerts (app, 2));
    const auto words = "IMPORT FAILED/" + zorvi::ui::importReview::stemNotAnsweringText (hungStem);
    EXPECT_EQ (app.seams().alerts, (juce::StringArray { words, words }));
    EXPECT_FALSE (e.processingActive);

    // The drive answers again: the same stems are analysed.
    stopped.release();
    e.filesDropped ({ stem.getFullPathName(), hungStem.getFullPathName() }, 10, 10);
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return e.processingActive; }, 20000)) << e.statusText;
}

namespace
{
// A click at the centre of a component of the application's window, through the window's peer.
void clickThroughWindow (ProjectAppHarness& app, juce::Component& component)
{
    auto* peer = app.application().getMainWindow()->getPeer();
    ASSERT_NE (peer, nullptr);
    const auto at = peer->getComponent().getLocalPoint (&component, component.getLocalBounds().getCentre()).toFloat();
    static juce::int64 time = juce::Time::currentTimeMillis();
    for (const auto mods : { juce::ModifierKeys(), juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), juce::ModifierKeys() })
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, mods, juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, time += 40);
}
} // namespace

// Catches a window held by a drive that stopped answering (the issue's own report: with a recent
// project on such a drive the start never showed its window, opening the project menu froze it,
// and SIGTERM was not acted on until the drive failed, losing the work a desktop session's kill
// then cut short). On a real file system that stops answering (served over the kernel's FUSE
// protocol; skipped where nothing may be mounted): the start's clean-up beside that project waits
// in the system while the window comes up; a file dragged from that drive over the window is taken
// by its name; the menu opens within its bound, the entry not offered and said to be unchecked;
// SIGTERM then saves the open project's change and ends the loop while every call on the drive
// still waits.
TEST (OutsidePathRoutes, ARecentProjectOnAStoppedDriveHoldsNeitherTheStartNorTheMenuNorTheQuit)
{
    zorvi::test::ScopedTemporaryFolder local;
    zorvi::test::StoppingFileSystem drive (local.get().getChildFile ("drive"));
    if (! drive.isMounted())
        GTEST_SKIP() << "no file system can be mounted here: " << drive.whyNotMounted();
    const auto built = local.get().getChildFile ("Far.zorvi");
    writeProject (built, 2, 2, 1);
    juce::MemoryBlock farBytes;
    ASSERT_TRUE (built.loadFileAsData (farBytes));
    const auto far = drive.addFile ("Far.zorvi", farBytes);
    ASSERT_TRUE (far.existsAsFile()) << "the drive does not answer before it is stopped";
    const auto work = local.get().getChildFile ("Work.zorvi");
    writeProject (work, 2, 2, 1);
    drive.stopAnswering();
    const zorvi::test::ScopedBound menuWait (zorvi::ui::recentProjectsAnswerWait(), 300);

    const auto startedAt = juce::Time::getMillisecondCounter();
    ProjectAppHarness app (2, [&] {
        juce::StringArray recent;
        ASSERT_TRUE (zorvi::project::rememberProject (recent, far, zorvi::project::getRecentProjectsFile()));
    });
    if (! app.hasWindow())
        GTEST_SKIP() << "no display";
    auto& e = app.editor();
    std::cerr << "[ measured ] the start took " << (juce::Time::getMillisecondCounter() - startedAt) << " ms" << std::endl;
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return drive.requestsHeld() > 0; }, 20000)) << "the clean-up never reached the drive";

    // Dragged over the window from the stopped drive: taken by its name, without a look at the path.
    auto* peer = app.application().getMainWindow()->getPeer();
    ASSERT_NE (peer, nullptr);
    juce::ComponentPeer::DragInfo drag;
    drag.files = { drive.getMountPoint().getChildFile ("Other.zorvi").getFullPathName() };
    drag.position = peer->getComponent().getLocalPoint (&e, juce::Point<int> (300, 300));
    EXPECT_TRUE (peer->handleDragMove (drag));
    EXPECT_TRUE (e.dropHover);
    peer->handleDragExit (drag);

    // The user's work: a project of the local disk, changed.
    e.openProject (work);
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return e.statusText == "PROJECT OPENED" && ! e.processingActive; }, 20000)) << e.statusText;
    app.processor().setMatrixDimensions (5, 3);

    // The project button, clicked: the menu comes within its bound.
    const auto clickedAt = juce::Time::getMillisecondCounter();
    clickThroughWindow (app, e.presetButton);
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return app.seams().menuCalls > 0; }, 20000));
    std::cerr << "[ measured ] the menu came " << (juce::Time::getMillisecondCounter() - clickedAt) << " ms after the click" << std::endl;
    const auto items = describeMenu (app.seams().menu);
    EXPECT_TRUE (items.contains ("2000:Work.zorvi")) << items.joinIntoString (" | ");
    EXPECT_TRUE (items.contains ("-2001:Far.zorvi (" + zorvi::ui::recentEntryNotCheckedNote() + ")")) << items.joinIntoString (" | ");

    // SIGTERM with the menu open: the change is saved and the loop ends while the drive still
    // holds every call made on it.
    const auto signalledAt = juce::Time::getMillisecondCounter();
    ::kill (::getpid(), SIGTERM);
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return app.quits > 0; }, StandaloneApp::signalSaveWaitLimitMs + 30000));
    std::cerr << "[ measured ] the quit's save ended " << (juce::Time::getMillisecondCounter() - signalledAt) << " ms after SIGTERM" << std::endl;
    EXPECT_GT (drive.requestsHeld(), 0);
    auto reopened = zorvi::test::makePreparedProcessor (2, 2, 48000.0, 480);
    juce::String error;
    ASSERT_TRUE (reopened->openProjectFile (work, error, {})) << error;
    EXPECT_EQ (reopened->columns.load(), 5);
    EXPECT_EQ (reopened->rows.load(), 3);
}
