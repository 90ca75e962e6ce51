// Paths that come from outside the program (the command line, a drop, the open and save choosers,
// the recent list, the stems a user imported): a named pipe, or a link to one, in a file's place is
// refused at once, told in the program's words, and left as it was. Opened for reading, such a pipe
// waited in the system for a writer: the open or save job never ended, and neither did the quit,
// which waits for the job.

#include "ProjectTestSupport.h"

#include "project/ProjectArchive.h"
#include "project/ProjectDocument.h"
#include "support/ProcessorFixture.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zorvi::projecttest;

namespace
{
bool isNamedPipe (const juce::File& file)
{
    struct stat status {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &status) == 0 && S_ISFIFO (status.st_mode);
}

/** Runs `work` on a thread of its own and returns its result once it ends. A call that waits in
    the system on the pipe is a failure: after a deadline far beyond any refusal's time, the pipe is
    opened for writing, which lets such a wait end, so the program is not left hanging. */
juce::String endsWithoutAWriter (const juce::File& pipe, std::function<juce::String()> work)
{
    auto result = std::async (std::launch::async, std::move (work));
    if (result.wait_for (std::chrono::seconds (120)) != std::future_status::ready)
    {
        ADD_FAILURE() << "the call waited on the named pipe";
        const int writer = ::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            ::close (writer);
    }
    return result.get();
}
} // namespace

// Catches a named pipe or a link to one taken for a project file by the command line and drops'
// check, which looked at existsAsFile (true for a pipe), while a regular file and a link to one
// still count.
TEST (OutsidePaths, OnlyARegularFileIsAProjectFile)
{
    zorvi::test::ScopedTemporaryFolder folder;
    const auto project = folder.get().getChildFile ("Kit.zorvi");
    ASSERT_TRUE (project.replaceWithText ("x"));
    const auto pipe = folder.get().getChildFile ("Pipe.zorvi");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto linkToPipe = folder.get().getChildFile ("PipeLink.zorvi");
    ASSERT_TRUE (pipe.createSymbolicLink (linkToPipe, true));
    const auto linkToProject = folder.get().getChildFile ("KitLink.zorvi");
    ASSERT_TRUE (project.createSymbolicLink (linkToProject, true));

    struct Case
    {
        const char* name;
        juce::File file;
        bool expected;
    };
    for (const auto& c : { Case { "a project", project, true }, Case { "a link to a project", linkToProject, true },
                           Case { "a named pipe", pipe, false }, Case { "a link to a named pipe", linkToPipe, false },
                           Case { "a folder", folder.get(), false } })
        EXPECT_EQ (zorvi::project::isProjectFile (c.file), c.expected) << c.name;
}

// Catches an open that waits in the system on a named pipe (or a link to one) named as the project
// from the chooser or the recent list: it is refused with "Not a project file" as soon as it is
// tried, the processor keeps what it held, and the pipe stays.
TEST (OutsidePaths, ANamedPipeIsNotOpenedAsAProject)
{
    zorvi::test::ScopedTemporaryFolder folder;
    auto processor = zorvi::test::makePreparedProcessor();
    fillLibrary (*processor, 2, 64, 7);
    const auto before = describe (*processor);

    const auto pipe = folder.get().getChildFile ("Kit.zorvi");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto link = folder.get().getChildFile ("Link.zorvi");
    ASSERT_TRUE (pipe.createSymbolicLink (link, true));

    for (const auto& file : { pipe, link })
    {
        SCOPED_TRACE (file.getFileName().toStdString());
        EXPECT_EQ (endsWithoutAWriter (pipe, [&] { return open (*processor, file); }), "Not a project file");
        EXPECT_EQ (describe (*processor), before) << "the refused open changed the session";
    }
    EXPECT_TRUE (isNamedPipe (pipe));
}

// Catches a save that waits in the system on a named pipe in the target's place (the save as
// chooser names any path) or in the place of an imported stem it copies into the project, and a
// pipe replaced by the project: the save to the pipe is refused in its own words, the one with a
// pipe for a stem goes without that stem (never reading it), and what was at the paths stays as it
// was. The user's next save to a regular file goes through.
TEST (OutsidePaths, ASaveWaitsOnNoNamedPipe)
{
    zorvi::test::ScopedTemporaryFolder folder;
    auto processor = makeLiveProcessor();
    ASSERT_TRUE (importThreeStems (*processor, folder.get().getChildFile ("stems")).startsWith ("Imported 3 stems"));

    const auto target = folder.get().getChildFile ("Kit.zorvi");
    ASSERT_EQ (::mkfifo (target.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (endsWithoutAWriter (target, [&] { return save (*processor, target); }), "Cannot replace project; previous file was preserved");
    EXPECT_TRUE (isNamedPipe (target)) << "the pipe in the target's place was replaced";

    const auto stem = folder.get().getChildFile ("stems/kick.wav");
    const auto keptStem = stem.getSiblingFile ("kick-kept.wav");
    ASSERT_TRUE (stem.moveFileTo (keptStem));
    ASSERT_EQ (::mkfifo (stem.getFullPathName().toRawUTF8(), 0600), 0);
    const auto other = folder.get().getChildFile ("Other.zorvi");
    // Saved without the stem in the pipe's place (never read from it).
    EXPECT_EQ (endsWithoutAWriter (stem, [&] { return save (*processor, other); }), "");
    EXPECT_TRUE (other.existsAsFile());
    EXPECT_TRUE (isNamedPipe (stem));
    ASSERT_TRUE (other.deleteFile());

    ASSERT_TRUE (stem.deleteFile());
    ASSERT_TRUE (keptStem.moveFileTo (stem));
    EXPECT_EQ (save (*processor, other), "");
    auto reopened = zorvi::test::makePreparedProcessor();
    EXPECT_EQ (open (*reopened, other), "");
}
