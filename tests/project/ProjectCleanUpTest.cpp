// The start-up clean-up of other copies of the program beside this one's saves and opens: it
// removes only what nobody holds, so a staging folder or a temporary archive in use is never taken.

#include "ProjectTestSupport.h"

#include "project/ProjectArchive.h"
#include "project/ProjectFileReplace.h"
#include "project/PrivateTemporaryFolder.h"
#include "support/ProcessorFixture.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zorvi::projecttest;

namespace
{
// The clean-ups of other copies of the program, each in a tight loop on a thread of its own, until
// the object goes. Without an age limit, so that only the locks protect what is in use.
class CleanUpLoops
{
public:
    explicit CleanUpLoops (const juce::File& project)
    {
        for (int t = 0; t < 3; ++t)
            threads.emplace_back ([this, project] {
                while (! stop.load())
                {
                    zorvi::project::removeAbandonedStagingFolders (0);
                    zorvi::project::removeStaleProjectReplacementFiles ({ project.getFullPathName() }, 0);
                    ++rounds;
                }
            });
    }

    ~CleanUpLoops()
    {
        stop = true;
        for (auto& thread : threads)
            thread.join();
    }

    std::atomic<int> rounds { 0 };

private:
    std::atomic<bool> stop { false };
    std::vector<std::thread> threads;
};
} // namespace

// Catches a staging folder or a temporary archive that exists, unlocked, under a name the clean-up
// removes: a save fails, or an open succeeds in a folder that a later clean-up deletes, so that the
// next save of that project misses its imported sources.
TEST (ProjectCleanUp, NeverTakesWhatASaveOrAnOpenUses)
{
    zorvi::test::ScopedTemporaryFolder folder;
    const auto project = folder.get().getChildFile ("kit.zorvi");
    const auto copy = folder.get().getChildFile ("copy.zorvi");
    {
        auto processor = makeLiveProcessor();
        ASSERT_TRUE (importThreeStems (*processor, folder.get().getChildFile ("stems")).startsWith ("Imported 3 stems"));
        ASSERT_EQ (save (*processor, project), "");
    }

    juce::StringArray failures;
    int operations = 0;
    {
        CleanUpLoops cleanUps (project);
        for (int round = 0; round < 30; ++round)
        {
            auto processor = zorvi::test::makePreparedProcessor();
            const auto opened = open (*processor, project);
            // The folder of the open project, held until the processor goes, outlives more clean-ups.
            const auto saved = opened.isEmpty() ? saveWithHeldEditorState (*processor, copy) : juce::String ("not opened");
            const auto savedAgain = opened.isEmpty() ? saveWithHeldEditorState (*processor, project) : juce::String ("not opened");
            operations += 3;
            for (const auto& outcome : { opened, saved, savedAgain })
                if (outcome.isNotEmpty())
                    failures.add (juce::String (round) + ": " + outcome);
        }
        EXPECT_GT (cleanUps.rounds.load(), 0);
    }
    EXPECT_TRUE (failures.isEmpty()) << failures.size() << " of " << operations << " failed:\n" << failures.joinIntoString ("\n");
}

// Catches an entry that bears its final name before it is locked, a creation name left behind, and
// an entry made over one that exists.
TEST (ProjectCleanUp, AnEntryIsLockedBeforeItBearsItsName)
{
    namespace zp = zorvi::project;
    zorvi::test::ScopedTemporaryFolder folder;
    for (const auto kind : { zp::OwnEntryKind::plainFile, zp::OwnEntryKind::folder })
    {
        const bool isFolder = kind == zp::OwnEntryKind::folder;
        const auto entry = folder.get().getChildFile (isFolder ? "folder" : "file");
        const int descriptor = zp::createLockedEntry (entry, kind);
        ASSERT_GE (descriptor, 0) << std::strerror (errno);
        EXPECT_TRUE (isFolder ? entry.isDirectory() : entry.existsAsFile());
        EXPECT_FALSE (folder.get().getChildFile (entry.getFileName() + zp::entryCreationSuffix).exists());
        EXPECT_EQ (zp::lockAbandonedEntry (entry, kind, 0), -1) << "made without its lock";

        EXPECT_EQ (zp::createLockedEntry (entry, kind), -1);
        EXPECT_EQ (errno, EEXIST);
        EXPECT_TRUE (isFolder ? entry.isDirectory() : entry.existsAsFile());
        EXPECT_FALSE (folder.get().getChildFile (entry.getFileName() + zp::entryCreationSuffix).exists());

        ::close (descriptor);
        const int taken = zp::lockAbandonedEntry (entry, kind, 0);
        EXPECT_GE (taken, 0) << "the lock outlived its holder";
        ::close (taken);
    }
}

// Catches a start-up clean-up that removes a folder a program made a moment ago (it may not hold
// it yet), one it holds, or leaves one that a program killed while it made it left behind.
TEST (ProjectCleanUp, TheStagingCleanUpTakesOnlyOldFoldersNobodyHolds)
{
    namespace zp = zorvi::project;
    juce::String error;
    const auto make = [&error] (bool held, bool old) {
        auto made = zp::createPrivateTemporaryFolder ("zorvi-project-", error);
        EXPECT_GE (made.descriptor, 0) << error;
        if (! held)
        {
            ::close (made.descriptor);
            made.descriptor = -1;
        }
        if (old)
        {
            EXPECT_TRUE (zorvi::test::makeOld (made.entry));
        }
        return made;
    };
    const auto abandoned = make (false, true);
    const auto young = make (false, false);
    const auto held = make (true, true);
    const auto temporary = juce::File::getSpecialLocation (juce::File::tempDirectory);
    const auto killedMaking = temporary.getChildFile ("zorvi-project-0123456789abcdef0123456789abcdef" + juce::String (zp::entryCreationSuffix));
    const auto youngMaking = temporary.getChildFile ("zorvi-project-00000000000000000000000000000001" + juce::String (zp::entryCreationSuffix));
    const auto othersName = temporary.getChildFile ("zorvi-project-mine");
    for (const auto& folder : { killedMaking, youngMaking, othersName })
        ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (zorvi::test::makeOld (killedMaking));
    ASSERT_TRUE (zorvi::test::makeOld (othersName));

    EXPECT_GE (zp::removeAbandonedStagingFolders(), 2);
    EXPECT_FALSE (abandoned.entry.exists());
    EXPECT_FALSE (killedMaking.exists());
    EXPECT_TRUE (young.entry.isDirectory()) << "a folder made a moment ago went";
    EXPECT_TRUE (youngMaking.isDirectory());
    EXPECT_TRUE (held.entry.isDirectory()) << "a held folder went";
    EXPECT_TRUE (othersName.isDirectory());

    ::close (held.descriptor);
    for (const auto& folder : { young.entry, youngMaking, held.entry, othersName })
        folder.deleteRecursively();
}

namespace
{
namespace zp = zorvi::project;

/** What makes the program's moves take their fallbacks: the no-replace rename reports that the file
    system does not offer it (as NFS and SMB do), and, with `noLinks`, hard links are refused too (a
    file system without them). `competitor` names a path at which another process makes an entry
    the moment before the program's own step takes that name (a folder, or a file holding
    "theirs"). */
class FallbackFileSystem
{
public:
    explicit FallbackFileSystem (bool noLinks)
        : calls (makeCalls (noLinks, competitor))
    {
    }

    juce::String competitor;

private:
    static void makeCompetitor (const juce::String& competitor, const char* path, bool folder)
    {
        if (competitor.isEmpty() || competitor != juce::String::fromUTF8 (path) || juce::File (competitor).exists())
            return;
        if (folder)
            ::mkdir (path, 0755);
        else
            juce::File (competitor).replaceWithText ("theirs");
    }

    static zp::NoReplaceCalls makeCalls (bool noLinks, const juce::String& competitor)
    {
        zp::NoReplaceCalls replaced;
        replaced.renameNoReplace = [] (const char*, const char*) {
            errno = EINVAL;
            return -1;
        };
        replaced.link = [noLinks, &competitor] (const char* existing, const char* newName) {
            // A folder cannot be linked: its competitor comes when it is made under the name.
            if (! juce::File (juce::String::fromUTF8 (existing)).isDirectory())
                makeCompetitor (competitor, newName, false);
            if (noLinks)
            {
                errno = EPERM;
                return -1;
            }
            return ::link (existing, newName);
        };
        replaced.makeFolder = [&competitor] (const char* path, unsigned int mode) {
            makeCompetitor (competitor, path, true);
            return ::mkdir (path, (mode_t) mode);
        };
        replaced.createFile = [&competitor] (const char* path, int flags, unsigned int mode) {
            makeCompetitor (competitor, path, false);
            return ::open (path, flags, (mode_t) mode);
        };
        return replaced;
    }

    zp::ScopedNoReplaceCallsOverride calls;
};

/** The entry at `path` as it stands: its identity and, for a file, its bytes. */
juce::String identityOf (const juce::File& entry)
{
    struct stat info {};
    if (::lstat (entry.getFullPathName().toRawUTF8(), &info) != 0)
        return "missing";
    return juce::String ((juce::int64) info.st_ino) + (entry.existsAsFile() ? ":" + entry.loadFileAsString() : "/");
}
} // namespace

// Catches a fallback for file systems whose rename cannot refuse to replace (network file systems)
// that replaces an entry another process makes in between (the name was checked free, then renamed
// over: an empty folder made between the two steps was replaced): with the no-replace rename
// unsupported, and hard links too, no move or new entry ever replaces an entry it did not make,
// whenever that entry appears; what can be made is made, locked and under its name.
TEST (ProjectCleanUp, WithoutTheNoReplaceRenameNothingIsReplaced)
{
    zorvi::test::ScopedTemporaryFolder folder;
    for (const bool noLinks : { false, true })
    {
        SCOPED_TRACE (noLinks ? "no hard links" : "hard links");
        FallbackFileSystem fileSystem (noLinks);
        for (const auto kind : { zp::OwnEntryKind::plainFile, zp::OwnEntryKind::folder })
        {
            const bool isFolder = kind == zp::OwnEntryKind::folder;
            SCOPED_TRACE (isFolder ? "folder" : "file");

            // A free name: made there, locked, no creation name left.
            const auto entry = folder.get().getChildFile (juce::String (isFolder ? "folder" : "file") + (noLinks ? "-nolinks" : ""));
            const int descriptor = zp::createLockedEntry (entry, kind);
            ASSERT_GE (descriptor, 0) << std::strerror (errno);
            EXPECT_TRUE (isFolder ? entry.isDirectory() : entry.existsAsFile());
            EXPECT_FALSE (folder.get().getChildFile (entry.getFileName() + zp::entryCreationSuffix).exists());
            EXPECT_EQ (zp::lockAbandonedEntry (entry, kind, 0), -1) << "made without its lock";
            ::close (descriptor);

            // The name taken by another process at the last moment: refused, theirs untouched.
            const auto contested = folder.get().getChildFile (juce::String (isFolder ? "contested-folder" : "contested-file") + (noLinks ? "-nolinks" : ""));
            fileSystem.competitor = contested.getFullPathName();
            EXPECT_EQ (zp::createLockedEntry (contested, kind), -1);
            EXPECT_EQ (errno, EEXIST) << std::strerror (errno);
            fileSystem.competitor.clear();
            const auto theirs = identityOf (contested);
            EXPECT_NE (theirs, "missing");
            EXPECT_EQ (zp::createLockedEntry (contested, kind), -1);
            EXPECT_EQ (identityOf (contested), theirs) << "another process's entry was replaced";
            EXPECT_FALSE (folder.get().getChildFile (contested.getFileName() + zp::entryCreationSuffix).exists());
        }

        // Moves: a file to a free name, to one taken at the last moment, a folder anywhere.
        const auto from = folder.get().getChildFile (noLinks ? "from-nolinks" : "from");
        ASSERT_TRUE (from.replaceWithText ("ours"));
        const auto to = folder.get().getChildFile (noLinks ? "to-nolinks" : "to");
        fileSystem.competitor = to.getFullPathName();
        EXPECT_EQ (zp::renameWithoutReplacing (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()), -1);
        EXPECT_EQ (errno, noLinks ? EOPNOTSUPP : EEXIST);
        fileSystem.competitor.clear();
        EXPECT_EQ (to.loadFileAsString(), "theirs");
        EXPECT_EQ (from.loadFileAsString(), "ours");
        const auto free = folder.get().getChildFile (noLinks ? "free-nolinks" : "free");
        EXPECT_EQ (zp::renameWithoutReplacing (from.getFullPathName().toRawUTF8(), free.getFullPathName().toRawUTF8()), noLinks ? -1 : 0);
        EXPECT_EQ (free.existsAsFile(), ! noLinks);
        EXPECT_EQ (from.existsAsFile(), noLinks) << "a file that cannot be moved without the risk stays where it is";

        const auto aFolder = folder.get().getChildFile (noLinks ? "a-folder-nolinks" : "a-folder");
        ASSERT_TRUE (aFolder.createDirectory());
        const auto emptyFolder = folder.get().getChildFile (noLinks ? "empty-folder-nolinks" : "empty-folder");
        ASSERT_TRUE (emptyFolder.createDirectory());
        const auto emptyBefore = identityOf (emptyFolder);
        EXPECT_EQ (zp::renameWithoutReplacing (aFolder.getFullPathName().toRawUTF8(), emptyFolder.getFullPathName().toRawUTF8()), -1);
        EXPECT_EQ (identityOf (emptyFolder), emptyBefore) << "an empty folder was replaced";
        EXPECT_TRUE (aFolder.isDirectory());

        // The program's own folders and saves go on: a staging folder, a save and an open.
        juce::String error;
        auto staging = zp::createPrivateTemporaryFolder ("zorvi-fallback-", error);
        ASSERT_GE (staging.descriptor, 0) << error;
        EXPECT_TRUE (staging.entry.isDirectory());
        ::close (staging.descriptor);
        staging.entry.deleteRecursively();

        auto processor = zorvi::test::makePreparedProcessor();
        fillLibrary (*processor, 1, 64, 2);
        const auto project = folder.get().getChildFile (noLinks ? "kit-nolinks.zorvi" : "kit.zorvi");
        EXPECT_EQ (save (*processor, project), "");
        EXPECT_EQ (save (*processor, project), "") << "saved over itself";
        auto reopened = zorvi::test::makePreparedProcessor();
        EXPECT_EQ (open (*reopened, project), "");
    }
}
