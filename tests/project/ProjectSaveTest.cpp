// Saving a project: refusals, what a failed save leaves behind (nothing but the previous file),
// sources copied from wherever the open project keeps them, and a target that is always one
// complete archive, even when the saving process is killed.

#include "ProjectTestSupport.h"

#include "project/ProjectArchive.h"
#include "project/ProjectFileReplace.h"
#include "support/ProcessorDriver.h"
#include "support/ProcessorFixture.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace zorvi::projecttest;

namespace
{
juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& file : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
        names.add (file.getFileName());
    names.sort (false);
    return names;
}

juce::File temporaryFolder()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory);
}

int countStagingFolders()
{
    return temporaryFolder().findChildFiles (juce::File::findDirectories, false, "zorvi-project-*").size();
}

class ProjectSave : public ::testing::Test
{
protected:
    // Starts this program as a saver that saves two projects alternately into `loop` (see
    // DISABLED_ProjectSaveLoop) and waits until it saves in its loop; false with the saver's log
    // when it never got there.
    ::testing::AssertionResult startSaver (zorvi::test::ScopedChildProcess& saver, const juce::File& loop)
    {
        loop.getChildFile ("ready").deleteFile();
        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
        const auto log = folder.get().getChildFile ("saver.log");
        if (! saver.start ({ self.getFullPathName(), "--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_ProjectSaveLoop.*" }, log))
            return ::testing::AssertionFailure() << "the saver did not start";
        zorvi::test::pumpMessagesUntil ([&] { return loop.getChildFile ("ready").exists() || ! saver.isRunning(); }, 30000);
        if (! loop.getChildFile ("ready").exists() || ! saver.isRunning())
            return ::testing::AssertionFailure() << log.loadFileAsString();
        return ::testing::AssertionSuccess();
    }

    zorvi::test::ScopedTemporaryFolder folder;
};
} // namespace

// Catches a save that starts while recording, or leaves a staging folder or touches the target
// when it refuses.
TEST_F (ProjectSave, RefusedWhileListening)
{
    auto processor = makeLiveProcessor();
    zorvi::testing::ProcessorDriver::markFloorsLearned (*processor);
    processor->setListening (true);
    ASSERT_TRUE (processor->listening.load());

    const auto target = folder.get().getChildFile ("take.zorvi");
    target.replaceWithText ("previous");
    const int stagingBefore = countStagingFolders();
    EXPECT_EQ (save (*processor, target), "Pause capture before saving");
    EXPECT_EQ (target.loadFileAsString(), "previous");
    EXPECT_EQ (countStagingFolders(), stagingBefore);
    EXPECT_EQ (namesIn (folder.get()), juce::StringArray ({ "take.zorvi" }));
}

// Catches a missing stem that is saved as nothing (a member of no bytes), or one that fails the
// whole save: the save goes without it, keeps every cell and the other stems, leaves no temporary
// file behind, and the project opens.
// (A stem the previous file holds is taken from there: ProjectSaveSourcesTest.)
TEST_F (ProjectSave, AMissingStemIsLeftOutAndEverythingElseSaved)
{
    const auto target = folder.get().getChildFile ("kit.zorvi");
    {
        auto earlier = zorvi::test::makePreparedProcessor();
        fillLibrary (*earlier, 2, 64, 3);
        ASSERT_EQ (save (*earlier, target), "");
    }
    auto processor = makeLiveProcessor();
    importThreeStems (*processor, folder.get().getChildFile ("stems"));

    const auto snare = folder.get().getChildFile ("stems/snare.aiff");
    snare.deleteFile();
    const int stagingBefore = countStagingFolders();
    EXPECT_EQ (save (*processor, target), "");
    EXPECT_EQ (countStagingFolders(), stagingBefore);
    EXPECT_EQ (namesIn (folder.get()), juce::StringArray ({ "kit.zorvi", "stems" }));

    auto reopened = zorvi::test::makePreparedProcessor();
    EXPECT_EQ (open (*reopened, target), "");
    {
        const std::lock_guard<std::mutex> lock (reopened->samplesMutex);
        const std::lock_guard<std::mutex> held (processor->samplesMutex);
        EXPECT_EQ (reopened->samples.size(), processor->samples.size());
    }
    const std::lock_guard<std::mutex> lock (reopened->importMutex);
    ASSERT_EQ (reopened->importedSourceFiles.size(), 2);
    EXPECT_FALSE (reopened->importAnalysisValid) << "the analysis of three stems applied to two";
    for (const auto& source : reopened->importedSourceFiles)
        EXPECT_GT (source.getSize(), 0) << source.getFullPathName();
}

// Catches a save of an opened project that still reaches for the stems it was first made from, or
// that disturbs the open project's own folder when it saves over the opened file.
TEST_F (ProjectSave, AnOpenedProjectSavesWithoutItsOriginalStems)
{
    const auto first = folder.get().getChildFile ("first.zorvi");
    {
        auto processor = makeLiveProcessor();
        importThreeStems (*processor, folder.get().getChildFile ("stems"));
        ASSERT_EQ (save (*processor, first), "");
    }
    folder.get().getChildFile ("stems").deleteRecursively();

    auto processor = zorvi::test::makePreparedProcessor();
    ASSERT_EQ (open (*processor, first), "");
    const auto staging = processor->projectStagingDirectory.get()->getFolder();
    const auto stagedFiles = staging.findChildFiles (juce::File::findFiles, true).size();

    const auto copy = folder.get().getChildFile ("copy.zorvi");
    EXPECT_EQ (saveWithHeldEditorState (*processor, copy), "");
    EXPECT_EQ (saveWithHeldEditorState (*processor, first), "");
    EXPECT_TRUE (readBytes (copy) == readBytes (first));
    EXPECT_EQ (staging.findChildFiles (juce::File::findFiles, true).size(), stagedFiles);
    EXPECT_EQ (namesIn (folder.get()), juce::StringArray ({ "copy.zorvi", "first.zorvi" }));
}

// Catches a save that leaves its temporary archive or staging folder behind, on success and on
// every kind of failure at the target.
TEST_F (ProjectSave, LeavesNothingButTheTarget)
{
    auto processor = zorvi::test::makePreparedProcessor();
    fillLibrary (*processor, 2, 64, 1);
    const int stagingBefore = countStagingFolders();

    const auto target = folder.get().getChildFile ("kit.zorvi");
    EXPECT_EQ (save (*processor, target), "");
    EXPECT_EQ (namesIn (folder.get()), juce::StringArray ({ "kit.zorvi" }));

    // A target that cannot be written is named with the system's reason.
    const auto missing = folder.get().getChildFile ("missing/kit.zorvi");
    EXPECT_EQ (save (*processor, missing), "Cannot write " + missing.getFullPathName() + ": No such file or directory");
    const auto plain = folder.get().getChildFile ("plain");
    ASSERT_TRUE (plain.replaceWithText ("a file, not a folder"));
    const auto underAFile = plain.getChildFile ("kit.zorvi");
    EXPECT_EQ (save (*processor, underAFile), "Cannot write " + underAFile.getFullPathName() + ": Not a directory");
    plain.deleteFile();

    // A folder in the target's place stays a folder.
    const auto occupied = folder.get().getChildFile ("taken.zorvi");
    occupied.createDirectory();
    occupied.getChildFile ("inside").replaceWithText ("kept");
    EXPECT_EQ (save (*processor, occupied), "Cannot replace project; previous file was preserved");
    EXPECT_EQ (occupied.getChildFile ("inside").loadFileAsString(), "kept");

    EXPECT_EQ (namesIn (folder.get()), juce::StringArray ({ "kit.zorvi", "taken.zorvi" }));
    EXPECT_EQ (countStagingFolders(), stagingBefore);
}

// Catches a save or the start-up clean-up that deletes files a user named (versions such as
// "song_temp1.zorvi" were taken for temporary files), names close to the temporary form, or a
// running save's file, and one that leaves a killed save's temporary file behind.
TEST_F (ProjectSave, OnlyTheTemporaryFilesOfKilledSavesAreRemoved)
{
    const auto song = folder.get().getChildFile ("song.zorvi");
    const juce::StringArray usersOwn {
        "song_temp1.zorvi", "song_tempcafe.zorvi", "song_temp2024.zorvi", "song_temp.zorvi", "song_tempABCDEF.zorvi",
        "song_temp0123456789abcdef.zorvi",
        // Close to the temporary form, but no name the program gives.
        ".song.zorvi.0123456789ABCDEF.partial", ".song.zorvi.0123456789abcde.partial", ".song.zorvi.0123456789abcdef0.partial",
        ".song.zorvi.0123456789abcdeg.partial", "song.zorvi.0123456789abcdef.partial", ".song.zorvi.0123456789abcdef.partial.zorvi",
        ".song.zorvi.0123456789abcdef.part", "..0123456789abcdef.partial", ".notes.txt.0123456789abcdef.partial"
    };
    for (const auto& name : usersOwn)
        ASSERT_TRUE (folder.get().getChildFile (name).replaceWithText (name));

    // What killed saves left (nobody holds them), of this project and of another one here, one of
    // them killed while it made its file (still under its creation name).
    const auto killed = folder.get().getChildFile (".song.zorvi.00000000deadbeef.partial");
    const auto killedMaking = folder.get().getChildFile (".song.zorvi.00000000deadbee0.partial.new");
    const auto killedOther = folder.get().getChildFile (".Other Take.ZORVI.0123456789abcdef.partial");
    for (const auto& file : { killed, killedMaking, killedOther })
    {
        ASSERT_TRUE (file.replaceWithText ("partial"));
        ASSERT_TRUE (zorvi::test::makeOld (file));
    }
    // An unheld file that was made a moment ago: its save may be about to lock it.
    const auto young = folder.get().getChildFile (".song.zorvi.0000000000000001.partial");
    ASSERT_TRUE (young.replaceWithText ("just made"));
    // A running save's file, held under its lock, and a folder of the same form.
    const auto running = folder.get().getChildFile (".song.zorvi.0000000000c0ffee.partial");
    ASSERT_TRUE (running.replaceWithText ("being written"));
    ASSERT_TRUE (zorvi::test::makeOld (running));
    const int runningDescriptor = ::open (running.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE (runningDescriptor, 0);
    ASSERT_EQ (::flock (runningDescriptor, LOCK_EX | LOCK_NB), 0);
    const auto aFolder = folder.get().getChildFile (".song.zorvi.1111111111111111.partial");
    ASSERT_TRUE (aFolder.createDirectory());
    ASSERT_TRUE (zorvi::test::makeOld (aFolder));

    auto processor = zorvi::test::makePreparedProcessor();
    fillLibrary (*processor, 1, 64, 4);
    ASSERT_EQ (save (*processor, song), "");
    EXPECT_FALSE (killed.exists()) << "the save of song.zorvi keeps its killed save's file";
    EXPECT_FALSE (killedMaking.exists());
    EXPECT_TRUE (killedOther.existsAsFile()) << "another project's file is not this save's business";
    EXPECT_TRUE (young.existsAsFile()) << "a file made a moment ago went";
    EXPECT_TRUE (running.existsAsFile());
    EXPECT_TRUE (aFolder.isDirectory());
    for (const auto& name : usersOwn)
        EXPECT_EQ (folder.get().getChildFile (name).loadFileAsString(), name) << name;

    // The start-up clean-up, beside the projects of the recent list (a stored path that is not a
    // full one is skipped).
    zorvi::test::ScopedTemporaryFolder elsewhere;
    const auto notListed = elsewhere.get().getChildFile (".song.zorvi.00000000deadbeef.partial");
    ASSERT_TRUE (notListed.replaceWithText ("partial"));
    ASSERT_TRUE (zorvi::test::makeOld (notListed));
    EXPECT_EQ (zorvi::project::removeStaleProjectReplacementFiles ({ "song.zorvi", song.getFullPathName(), song.getFullPathName() }), 1);
    EXPECT_FALSE (killedOther.exists());
    EXPECT_TRUE (notListed.existsAsFile()) << "a folder of no recent project";
    EXPECT_TRUE (young.existsAsFile());
    EXPECT_TRUE (running.existsAsFile());
    EXPECT_TRUE (aFolder.isDirectory());
    for (const auto& name : usersOwn)
        EXPECT_EQ (folder.get().getChildFile (name).loadFileAsString(), name) << name;

    // The lock gone (its save was killed), the next save takes the file away; so it does with the
    // young one once it has been left for long enough.
    ::close (runningDescriptor);
    ASSERT_TRUE (zorvi::test::makeOld (young));
    ASSERT_EQ (save (*processor, song), "");
    EXPECT_FALSE (running.exists());
    EXPECT_FALSE (young.exists());
}

//==============================================================================
namespace
{
constexpr const char* loopFolderVariable = "ZQ_PROJECT_SAVE_LOOP";
}

// Run only as a child of the test below: saves two projects alternately onto one target until it
// is killed. Before the loop it saves each once as a reference and once onto the target, and opens
// the first, as a program with an open project holds its staging folder (a save makes none).
TEST (DISABLED_ProjectSaveLoop, SavesTwoProjectsAlternately)
{
    const juce::File loop (juce::SystemStats::getEnvironmentVariable (loopFolderVariable, {}));
    ASSERT_TRUE (loop.isDirectory());
    auto first = zorvi::test::makePreparedProcessor();
    auto second = zorvi::test::makePreparedProcessor();
    fillLibrary (*first, 6, 24000, 1);
    fillLibrary (*second, 3, 36000, 2);

    const auto target = loop.getChildFile ("target.zorvi");
    ASSERT_EQ (save (*first, loop.getChildFile ("first.zorvi")), "");
    ASSERT_EQ (save (*second, loop.getChildFile ("second.zorvi")), "");
    ASSERT_EQ (save (*first, target), "");
    auto opened = zorvi::test::makePreparedProcessor();
    ASSERT_EQ (open (*opened, loop.getChildFile ("first.zorvi")), "");
    loop.getChildFile ("ready").create();

    for (int round = 0;; ++round)
        ASSERT_EQ (save (round % 2 == 0 ? *second : *first, target), "");
}

// Catches a replace that can leave the target partly written, empty or missing: the saving
// process is killed at random moments, and the target must each time be one of the two complete
// archives it alternates between.
TEST_F (ProjectSave, AKilledSaveLeavesOneCompleteTarget)
{
    const auto loop = folder.get().getChildFile ("loop");
    loop.createDirectory();
    zorvi::test::ScopedEnvironmentVariable variable (loopFolderVariable, loop.getFullPathName());
    juce::Random random (20240611);

    for (int kill = 0; kill < 20; ++kill)
    {
        zorvi::test::ScopedChildProcess saver;
        ASSERT_TRUE (startSaver (saver, loop));

        juce::Thread::sleep (random.nextInt (120));
        ::kill (saver.getPid(), SIGKILL);
        saver.stop();

        const auto target = readBytes (loop.getChildFile ("target.zorvi"));
        EXPECT_TRUE (target == readBytes (loop.getChildFile ("first.zorvi")) || target == readBytes (loop.getChildFile ("second.zorvi")))
            << "kill " << kill << ": " << target.getSize() << " bytes";
    }
    // What the killed saver left is not this test's subject (see the next one).
    zorvi::project::removeAbandonedStagingFolders (0);
}

// Catches a killed save whose temporary archive beside the target and staging folder (its open
// project's) stay for good (each as large as the project): the next save of the target and the
// start of the program remove its temporary files, the start of the program the staging folders,
// but never those of a save that still runs.
TEST_F (ProjectSave, WhatAKilledSaveLeavesIsRemovedLater)
{
    const auto loop = folder.get().getChildFile ("loop");
    loop.createDirectory();
    const auto target = loop.getChildFile ("target.zorvi");
    zorvi::test::ScopedEnvironmentVariable variable (loopFolderVariable, loop.getFullPathName());
    const auto temporaryArchives = [&loop] { return loop.findChildFiles (juce::File::findFiles, false, ".target.zorvi.*.partial"); };
    const auto stagingFolders = [] { return temporaryFolder().findChildFiles (juce::File::findDirectories, false, "zorvi-project-*"); };

    // A save of this process that is still running holds its staging folder and temporary file.
    const auto running = std::make_shared<zorvi::project::Directory>();
    ASSERT_TRUE (zorvi::test::makeOld (running->getFolder()));
    const auto runningArchive = loop.getChildFile (".target.zorvi.0000000000abc123.partial");
    ASSERT_TRUE (runningArchive.replaceWithText ("being written"));
    ASSERT_TRUE (zorvi::test::makeOld (runningArchive));
    const int runningDescriptor = ::open (runningArchive.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE (runningDescriptor, 0);
    ASSERT_EQ (::flock (runningDescriptor, LOCK_EX | LOCK_NB), 0);

    // The saver is killed while it writes its temporary archive (tried until a kill lands there);
    // the staging folders it leaves are collected.
    juce::Array<juce::File> leftFolders;
    const auto killInsideASave = [&] {
        for (int attempt = 0; attempt < 10 && (temporaryArchives().size() < 2 || leftFolders.isEmpty()); ++attempt)
        {
            const auto before = stagingFolders();
            zorvi::test::ScopedChildProcess saver;
            ASSERT_TRUE (startSaver (saver, loop));
            zorvi::test::pumpMessagesUntil ([&] { return temporaryArchives().size() >= 2; }, 5000);
            ::kill (saver.getPid(), SIGKILL);
            saver.stop();
            for (const auto& left : stagingFolders())
                if (! before.contains (left))
                    leftFolders.add (left);
        }
        ASSERT_GE (temporaryArchives().size(), 2) << "no kill landed inside a save";
        // As a later start finds them.
        for (const auto& left : leftFolders)
        {
            if (left.exists())
            {
                ASSERT_TRUE (zorvi::test::makeOld (left));
            }
        }
        for (const auto& archive : temporaryArchives())
            ASSERT_TRUE (zorvi::test::makeOld (archive));
    };
    const auto leftNames = [&] {
        juce::StringArray names;
        for (const auto& archive : temporaryArchives())
            names.add (archive.getFileName());
        return names;
    };

    killInsideASave();
    ASSERT_FALSE (leftFolders.isEmpty()) << "no kill left a staging folder";

    // The start-up clean-up: every folder of the killed saver goes, the running one stays; its
    // temporary files beside the recent project go, the running save's stays.
    zorvi::project::removeAbandonedStagingFolders();
    for (const auto& left : leftFolders)
        EXPECT_FALSE (left.exists()) << left.getFullPathName();
    EXPECT_TRUE (running->getFolder().isDirectory());
    zorvi::project::removeStaleProjectReplacementFiles ({ target.getFullPathName() });
    EXPECT_EQ (leftNames(), juce::StringArray (runningArchive.getFileName()));

    // Killed again: the next save of the target removes its stale temporary files, the running
    // one's stays, and the old form of temporary names, which users give their versions too, and
    // the other target's are not its business.
    killInsideASave();
    zorvi::project::removeAbandonedStagingFolders();
    const auto otherTargets = loop.getChildFile (".other.zorvi.000000000000001f.partial");
    ASSERT_TRUE (otherTargets.replaceWithText ("x"));
    const auto oldForm = loop.getChildFile ("target_temp1f.zorvi");
    ASSERT_TRUE (oldForm.replaceWithText ("x"));
    auto processor = zorvi::test::makePreparedProcessor();
    fillLibrary (*processor, 1, 64, 3);
    EXPECT_EQ (save (*processor, target), "");
    EXPECT_EQ (leftNames(), juce::StringArray (runningArchive.getFileName()));
    EXPECT_TRUE (otherTargets.existsAsFile());
    EXPECT_TRUE (oldForm.existsAsFile());
    ::close (runningDescriptor);
}

namespace
{
// A name of exactly `bytes` bytes of UTF-8: `unit` repeated, filled up with "x", then `extension`.
juce::String nameOfBytes (const juce::String& unit, size_t bytes, const juce::String& extension = ".zorvi")
{
    juce::String name;
    const auto room = bytes - extension.getNumBytesAsUTF8();
    while (name.getNumBytesAsUTF8() + unit.getNumBytesAsUTF8() <= room)
        name << unit;
    while (name.getNumBytesAsUTF8() < room)
        name << "x";
    return name + extension;
}

// Writes the text into the file in place: the framework's replaceWithText writes beside it under a
// longer name first, which a name of 255 bytes leaves no room for.
bool writeInPlace (const juce::File& file, const juce::String& text)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && out.writeText (text, false, false, nullptr) && (out.flush(), out.getStatus().wasOk());
}
} // namespace

// Catches a save that fails under a legal name of 226 to 255 bytes ("Cannot write ...: File name too
// long": the temporary name adds 30 bytes to the target's), in one-, two- and three-byte characters
// and without an extension, and a project that does not open again under such a name.
TEST_F (ProjectSave, EveryNameTheFileSystemTakesCanBeSaved)
{
    auto processor = zorvi::test::makePreparedProcessor();
    fillLibrary (*processor, 2, 480, 9);
    const juce::String twoBytes = juce::String::fromUTF8 ("\xc3\xa9"), threeBytes = juce::String::fromUTF8 ("\xe2\x82\xac");
    struct Case
    {
        juce::String name;
        size_t bytes;
    };
    for (const auto& c : { Case { nameOfBytes ("a", 225), 225 }, Case { nameOfBytes ("a", 226), 226 }, Case { nameOfBytes ("b", 240), 240 },
                           Case { nameOfBytes ("c", 255), 255 }, Case { nameOfBytes (twoBytes, 255), 255 }, Case { nameOfBytes (threeBytes, 255), 255 },
                           Case { nameOfBytes ("d", 255, ""), 255 } })
    {
        const auto& name = c.name;
        SCOPED_TRACE (juce::String ((int) c.bytes) + " bytes: " + name.substring (0, 3));
        ASSERT_EQ (name.getNumBytesAsUTF8(), c.bytes);
        const auto target = folder.get().getChildFile (name);
        ASSERT_TRUE (writeInPlace (target, "previous")) << "a name the file system does not take";
        EXPECT_EQ (save (*processor, target), "");
        auto reopened = zorvi::test::makePreparedProcessor();
        EXPECT_EQ (open (*reopened, target), "");
        EXPECT_EQ (reopened->samples.size(), 2u);
        EXPECT_EQ (save (*processor, target), "") << "saved over itself";
    }
    for (const auto& left : namesIn (folder.get()))
        EXPECT_FALSE (left.endsWith (".partial") || left.endsWith (".new")) << left;
}

// Catches a killed save of a long name whose temporary file stays for good (the clean-ups find the
// temporary files by the target's name in theirs, which is cut there), or a clean-up that takes
// another long name's file that a save holds.
TEST_F (ProjectSave, WhatAKilledSaveOfALongNameLeavesIsRemovedLater)
{
    const auto target = folder.get().getChildFile (nameOfBytes ("a", 255));
    const auto other = folder.get().getChildFile (nameOfBytes ("o", 250));
    // What a killed save of each left: its temporary file, as the save names it, that nobody holds.
    const auto leftBy = [] (const juce::File& saved) {
        juce::File left;
        {
            zorvi::project::ReplacementFile replacement (saved);
            left = replacement.getFile();
        }
        EXPECT_TRUE (left.getFileName().endsWith (".partial")) << left.getFileName();
        EXPECT_LE (left.getFileName().getNumBytesAsUTF8() + 4, 255u);
        EXPECT_TRUE (writeInPlace (left, "partial"));
        EXPECT_TRUE (zorvi::test::makeOld (left));
        return left;
    };
    // A running save of the other target holds its file.
    zorvi::project::ReplacementFile running (other);
    const auto killed = leftBy (target), killedOther = leftBy (other);

    auto processor = zorvi::test::makePreparedProcessor();
    fillLibrary (*processor, 1, 64, 4);
    ASSERT_EQ (save (*processor, target), "");
    EXPECT_FALSE (killed.exists()) << "the save of the target keeps its killed save's file";
    EXPECT_TRUE (killedOther.existsAsFile()) << "another project's file is not this save's business";

    ASSERT_TRUE (zorvi::test::makeOld (running.getFile()));
    EXPECT_EQ (zorvi::project::removeStaleProjectReplacementFiles ({ other.getFullPathName() }), 1);
    EXPECT_FALSE (killedOther.exists());
    EXPECT_TRUE (running.getFile().existsAsFile()) << "a running save's file went";
}

namespace
{
/** Saves with the rule; the error text ("" on success). */
juce::String saveUnder (Processor& processor, const juce::File& target, const zorvi::project::SaveTargetRule& rule)
{
    zorvi::project::LargeInstrumentState none;
    juce::String error;
    processor.saveProjectFile (target, *makeEditorState(), none, rule, error);
    return error;
}

/** The file system's moves as a save meets them, with another program that makes `competitor`
    (a plain file holding "theirs") just before the save moves its archive there. */
class CompetingFileSystem
{
public:
    enum class Moves
    {
        noReplaceRename,  // the rename refuses a taken name itself (local file systems)
        linkFallback,     // no such rename, hard links (network file systems)
        neither           // neither (a file system without hard links)
    };

    explicit CompetingFileSystem (Moves moves)
    {
        zorvi::project::NoReplaceCalls replaced;
        replaced.renameNoReplace = [this, moves] (const char* from, const char* to) {
            compete (to);
            if (moves != Moves::noReplaceRename)
            {
                errno = EINVAL;
                return -1;
            }
            return ::renameat2 (AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
        };
        replaced.link = [this, moves] (const char* existing, const char* newName) {
            compete (newName);
            if (moves == Moves::neither)
            {
                errno = EPERM;
                return -1;
            }
            return ::link (existing, newName);
        };
        calls = std::make_unique<zorvi::project::ScopedNoReplaceCallsOverride> (replaced);
    }

    juce::File competitor;

private:
    void compete (const char* path)
    {
        if (competitor != juce::File() && competitor.getFullPathName() == juce::String::fromUTF8 (path) && ! competitor.exists())
            competitor.replaceWithText ("theirs");
    }

    std::unique_ptr<zorvi::project::ScopedNoReplaceCallsOverride> calls;
};
} // namespace

// Catches a Save As that replaces a file another program made under the chosen name while the save
// ran (the name was free when chosen, so nobody confirmed replacing anything), on every kind of
// file system the move meets, and a confirmed replace that replaces another file than the one the
// user confirmed (replaced by another program meanwhile): the other file stays byte for byte, the
// save says so and leaves no archive behind; a free name, the confirmed file, or a confirmed file
// gone meanwhile are saved.
TEST_F (ProjectSave, ASaveReplacesOnlyWhatItMayReplace)
{
    namespace zp = zorvi::project;
    auto processor = zorvi::test::makePreparedProcessor();
    fillLibrary (*processor, 1, 64, 3);
    using Moves = CompetingFileSystem::Moves;
    for (const auto moves : { Moves::noReplaceRename, Moves::linkFallback, Moves::neither })
    {
        const auto name = juce::String (moves == Moves::noReplaceRename ? "rename" : moves == Moves::linkFallback ? "link" : "neither");
        SCOPED_TRACE (name);
        CompetingFileSystem fileSystem (moves);
        const auto place = folder.get().getChildFile (name);
        ASSERT_TRUE (place.createDirectory());

        // A free name: a new file.
        const auto fresh = place.getChildFile ("fresh.zorvi");
        EXPECT_EQ (saveUnder (*processor, fresh, zp::SaveTargetRule::newFileOnly()), "");
        auto reopened = zorvi::test::makePreparedProcessor();
        EXPECT_EQ (open (*reopened, fresh), "");

        // Made by another program while the save ran: kept, and the save says so.
        const auto contested = place.getChildFile ("contested.zorvi");
        fileSystem.competitor = contested;
        EXPECT_EQ (saveUnder (*processor, contested, zp::SaveTargetRule::newFileOnly()), zp::targetCreatedMeanwhileMessage (contested));
        fileSystem.competitor = juce::File();
        EXPECT_EQ (contested.loadFileAsString(), "theirs") << "another program's file was replaced";
        EXPECT_EQ (namesIn (place), juce::StringArray ({ "contested.zorvi", "fresh.zorvi" })) << "the refused archive was left behind";
    }

    // A confirmed replace: the confirmed file is replaced; another file in its place is not; a
    // confirmed file gone meanwhile leaves a free name.
    struct Case
    {
        const char* name;
        std::function<void (const juce::File&)> meanwhile;
        bool saved;
    };
    const std::vector<Case> cases {
        { "the confirmed file", [] (const juce::File&) {}, true },
        { "the confirmed file written in place", [] (const juce::File& f) {
              juce::FileOutputStream out (f);
              out.writeText ("more", false, false, nullptr);
          }, true },
        { "replaced by another file", [] (const juce::File& f) {
              const auto other = f.getSiblingFile ("other");
              other.replaceWithText ("theirs");
              ASSERT_EQ (::rename (other.getFullPathName().toRawUTF8(), f.getFullPathName().toRawUTF8()), 0);
          }, false },
        { "gone", [] (const juce::File& f) { f.deleteFile(); }, true },
    };
    for (size_t n = 0; n < cases.size(); ++n)
    {
        const auto& c = cases[n];
        SCOPED_TRACE (c.name);
        const auto place = folder.get().getChildFile ("confirmed " + juce::String ((int) n));
        ASSERT_TRUE (place.createDirectory());
        const auto target = place.getChildFile ("song.zorvi");
        ASSERT_TRUE (target.replaceWithText ("the confirmed file"));
        const auto confirmed = zp::identifyEntry (target);
        ASSERT_TRUE (confirmed.has_value());
        c.meanwhile (target);
        const auto before = target.existsAsFile() ? target.loadFileAsString() : juce::String();
        const auto error = saveUnder (*processor, target, zp::SaveTargetRule::confirmedFile (*confirmed));
        if (c.saved)
        {
            EXPECT_EQ (error, "");
            auto reopened = zorvi::test::makePreparedProcessor();
            EXPECT_EQ (open (*reopened, target), "");
        }
        else
        {
            EXPECT_EQ (error, zp::targetReplacedMeanwhileMessage (target));
            EXPECT_EQ (target.loadFileAsString(), before) << "a file the user did not confirm was replaced";
        }
        EXPECT_EQ (namesIn (place), juce::StringArray ({ "song.zorvi" }));
    }
}
