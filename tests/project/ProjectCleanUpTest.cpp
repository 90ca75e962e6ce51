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
