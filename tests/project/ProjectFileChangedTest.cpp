// A save over the open project's file replaces it only while it is the file this copy opened or
// last saved there: what another copy of the program or another program wrote there since is
// never replaced unasked, before the save or while it runs; the user's own saves, a Save As, and
// what changes nothing of the file's content (its permissions) pass; the user's choice to replace
// replaces exactly the file found.

#include "ProjectTestSupport.h"

#include "project/ProjectFileReplace.h"
#include "project/StoredMedia.h"
#include "support/ProcessorFixture.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace zorvi::projecttest;
namespace zp = zorvi::project;

namespace
{
/** A plain Save of the processor's work to `target`, with the rule the Save command gives it; the
    error text ("" on success). */
juce::String saveOver (Processor& processor, const juce::File& target, zp::ChangedSaveTarget* changed = nullptr)
{
    zp::LargeInstrumentState none;
    juce::String error;
    processor.saveProjectFile (target, *makeEditorState(), none, zp::ruleForSavingOver (processor.projectStoredMedia.get().get(), target),
                               error, nullptr, changed);
    return error;
}

/** A save with an explicit rule. */
juce::String saveUnder (Processor& processor, const juce::File& target, const zp::SaveTargetRule& rule)
{
    zp::LargeInstrumentState none;
    juce::String error;
    processor.saveProjectFile (target, *makeEditorState(), none, rule, error);
    return error;
}

int samplesIn (const juce::File& project)
{
    auto reader = zorvi::test::makePreparedProcessor();
    if (open (*reader, project).isNotEmpty())
        return -1;
    const std::lock_guard<std::mutex> lock (reader->samplesMutex);
    return (int) reader->samples.size();
}

/** Writes `bytes` over the file's first bytes, in place (the same file, the same size). */
void writeInPlace (const juce::File& file, const char* bytes)
{
    const int descriptor = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY);
    ASSERT_GE (descriptor, 0);
    ASSERT_EQ (::pwrite (descriptor, bytes, std::strlen (bytes), 0), (ssize_t) std::strlen (bytes));
    ::close (descriptor);
}

/** Another program's rewrite of the file in place with `bytes` (the same file, the same size),
    its modification time then set back to what it was, as a sync client that restores a file
    does: only the change time tells it. */
void rewriteInPlaceKeepingTimes (const juce::File& file, const juce::MemoryBlock& bytes)
{
    struct stat before {};
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &before), 0);
    ASSERT_EQ ((juce::int64) before.st_size, (juce::int64) bytes.getSize()) << "the rewrite must keep the size";
    const int descriptor = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY);
    ASSERT_GE (descriptor, 0);
    ASSERT_EQ (::pwrite (descriptor, bytes.getData(), bytes.getSize(), 0), (ssize_t) bytes.getSize());
    const timespec times[2] { before.st_atim, before.st_mtim };
    ASSERT_EQ (::futimens (descriptor, times), 0);
    ::close (descriptor);
    struct stat after {};
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &after), 0);
    ASSERT_EQ (after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    ASSERT_EQ (after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

/** The file system's creation of a save's temporary file, with `meanwhile` run at the moment the
    save beside `target` makes its own: after the save's first look, before its move. */
class WhileTheSaveRuns
{
public:
    WhileTheSaveRuns (const juce::File& target, std::function<void()> meanwhile)
    {
        zp::NoReplaceCalls calls;
        calls.createFile = [target, meanwhile, done = std::make_shared<bool> (false)] (const char* path, int flags, unsigned int mode) {
            if (! *done && juce::File (juce::String::fromUTF8 (path)).getParentDirectory() == target.getParentDirectory())
            {
                *done = true;
                meanwhile();
            }
            return ::open (path, flags, (mode_t) mode);
        };
        override = std::make_unique<zp::ScopedNoReplaceCallsOverride> (calls);
    }

private:
    std::unique_ptr<zp::ScopedNoReplaceCallsOverride> override;
};

class ProjectFileChanged : public ::testing::Test
{
protected:
    /** A folder of the case's own holding song.zorvi, a project of two samples (and, with
        `elsewhere`, the same as elsewhere.zorvi beside it); returns the project. */
    juce::File makeProject (const juce::String& caseFolder, bool elsewhere = false)
    {
        const auto place = folder.get().getChildFile (caseFolder);
        EXPECT_TRUE (place.createDirectory());
        const auto project = place.getChildFile ("song.zorvi");
        auto maker = zorvi::test::makePreparedProcessor();
        fillLibrary (*maker, 2, 64, 1);
        EXPECT_EQ (save (*maker, project), "");
        if (elsewhere)
        {
            EXPECT_EQ (save (*maker, place.getChildFile ("elsewhere.zorvi")), "");
        }
        return project;
    }

    /** A save stopped by a changed file: it said so, left `theirs` in place, told what it found;
        then the user's next step, REPLACE, replaces exactly that file with this copy's work of
        `oursCount` samples, and a further Save is a plain one again. */
    static void expectToldThenReplaced (Processor& ours, const juce::File& project, const juce::String& error,
                                        const zp::ChangedSaveTarget& changed, const juce::MemoryBlock& theirs, int oursCount)
    {
        EXPECT_EQ (error, zp::targetChangedSinceMessage (project));
        EXPECT_EQ (readBytes (project), theirs) << "the other file was replaced";
        const auto found = zp::identifySavedFile (project);
        ASSERT_TRUE (changed.found.has_value());
        ASSERT_TRUE (found.has_value());
        EXPECT_TRUE (zp::isSameSavedFile (*changed.found, *found)) << "the save did not tell what it found";

        EXPECT_EQ (saveUnder (ours, project, zp::SaveTargetRule::unchangedFile (changed.found)), "");
        EXPECT_EQ (samplesIn (project), oursCount);
        EXPECT_EQ (saveOver (ours, project), "");
    }

    zorvi::test::ScopedTemporaryFolder folder;
};
} // namespace

// Catches a Save over the open project's file that replaces the work another copy of the program
// saved there (both windows then showed their work as saved, one of them lost), or what another
// program wrote there (in place or by a file put in its place), before the save or while it runs;
// and one that asks when nothing but this copy wrote the file (opened then saved, saved twice, Save
// As then saved) or when only its permissions, its times or its links changed, or fails when the
// file went. A rewrite in place to the same size with the modification time set back is seen too
// (only the change time moves), and the samples saved after REPLACE are this copy's, not bytes
// taken from the rewritten file.
TEST_F (ProjectFileChanged, ASaveReplacesOnlyTheFileThisCopyOpenedOrSaved)
{
    enum class Outcome
    {
        saved,
        asked
    };
    struct Case
    {
        const char* name;
        // What this copy did with `project` before the save (the other copy's file is made first).
        std::function<void (Processor& ours, const juce::File& project)> before;
        // What another copy or another program does to `project` before the save, and while it runs.
        std::function<void (const juce::File& project)> meanwhile, whileSaving;
        Outcome outcome;
    };
    const auto anotherCopySaves = [] (const juce::File& project) {
        auto theirs = zorvi::test::makePreparedProcessor();
        ASSERT_EQ (open (*theirs, project), "");
        fillLibrary (*theirs, 4, 64, 9);
        ASSERT_EQ (saveOver (*theirs, project), "");
    };
    const auto anotherProgramPutsAFileThere = [] (const juce::File& project) {
        const auto other = project.getSiblingFile ("other.tmp");
        ASSERT_TRUE (other.replaceWithText ("another program's file"));
        ASSERT_EQ (std::rename (other.getFullPathName().toRawUTF8(), project.getFullPathName().toRawUTF8()), 0);
    };
    // Another project of the same size (as many samples, as long), with other audio.
    const auto anotherProgramRewritesInPlace = [this] (const juce::File& project) {
        const auto other = folder.get().getChildFile ("same size " + project.getParentDirectory().getFileName() + ".zorvi");
        auto maker = zorvi::test::makePreparedProcessor();
        fillLibrary (*maker, 2, 64, 7);
        ASSERT_EQ (save (*maker, other), "");
        const auto bytes = readBytes (other);
        ASSERT_NE (bytes, readBytes (project));
        rewriteInPlaceKeepingTimes (project, bytes);
    };
    const auto opened = [] (Processor& ours, const juce::File& project) { ASSERT_EQ (open (ours, project), ""); };
    const auto nothing = [] (const juce::File&) {};
    const std::vector<Case> cases {
        { "opened, then saved", opened, nothing, nothing, Outcome::saved },
        { "saved twice", [] (Processor& ours, const juce::File& project) {
              ASSERT_EQ (open (ours, project), "");
              ASSERT_EQ (saveOver (ours, project), "");
          }, nothing, nothing, Outcome::saved },
        { "Save As, then saved", [] (Processor& ours, const juce::File& project) {
              const auto elsewhere = project.getSiblingFile ("elsewhere.zorvi");
              ASSERT_EQ (open (ours, elsewhere), "");
              ASSERT_EQ (saveUnder (ours, project, zp::SaveTargetRule::confirmedFile (*zp::identifyEntry (project))), "");
          }, nothing, nothing, Outcome::saved },
        { "only its permissions changed", opened, [] (const juce::File& project) {
              ASSERT_EQ (::chmod (project.getFullPathName().toRawUTF8(), 0600), 0);
          }, nothing, Outcome::saved },
        { "only its times set again, as they were", opened, [] (const juce::File& project) { rewriteInPlaceKeepingTimes (project, readBytes (project)); },
          nothing, Outcome::saved },
        { "a hard link made to it", opened, [] (const juce::File& project) {
              ASSERT_EQ (::link (project.getFullPathName().toRawUTF8(), project.getSiblingFile ("link.zorvi").getFullPathName().toRawUTF8()), 0);
          }, nothing, Outcome::saved },
        { "deleted meanwhile", opened, [] (const juce::File& project) { ASSERT_TRUE (project.deleteFile()); }, nothing, Outcome::saved },
        { "another copy saved", opened, anotherCopySaves, nothing, Outcome::asked },
        { "another program wrote in place", opened, [] (const juce::File& project) { writeInPlace (project, "PK\x03\x04 theirs"); }, nothing,
          Outcome::asked },
        { "another program put a file there", opened, anotherProgramPutsAFileThere, nothing, Outcome::asked },
        { "another program rewrote it in place, same size, its time set back", opened, anotherProgramRewritesInPlace, nothing, Outcome::asked },
        { "saved, then rewritten in place, same size, its time set back", [] (Processor& ours, const juce::File& project) {
              ASSERT_EQ (open (ours, project), "");
              ASSERT_EQ (saveOver (ours, project), "");
          }, anotherProgramRewritesInPlace, nothing, Outcome::asked },
        { "rewritten in place, same size, its time set back, while the save ran", opened, nothing, anotherProgramRewritesInPlace,
          Outcome::asked },
        { "another copy saved while the save ran", opened, nothing, anotherCopySaves, Outcome::asked },
        { "another program wrote in place while the save ran", opened, nothing,
          [] (const juce::File& project) { writeInPlace (project, "PK\x03\x04 theirs"); }, Outcome::asked },
        { "saved, then another copy saved", [] (Processor& ours, const juce::File& project) {
              ASSERT_EQ (open (ours, project), "");
              ASSERT_EQ (saveOver (ours, project), "");
          }, anotherCopySaves, nothing, Outcome::asked },
    };
    for (size_t n = 0; n < cases.size(); ++n)
    {
        const auto& c = cases[n];
        SCOPED_TRACE (c.name);
        const auto project = makeProject ("case " + juce::String ((int) n), true);
        const auto place = project.getParentDirectory();

        auto ours = zorvi::test::makePreparedProcessor();
        c.before (*ours, project);
        fillLibrary (*ours, 1, 64, 5); // this copy's unsaved work: one more sample
        const int oursCount = [&] {
            const std::lock_guard<std::mutex> lock (ours->samplesMutex);
            return (int) ours->samples.size();
        }();
        c.meanwhile (project);
        auto theirs = project.existsAsFile() ? readBytes (project) : juce::MemoryBlock();

        zp::ChangedSaveTarget changed;
        juce::String error;
        {
            const WhileTheSaveRuns running (project, [&] {
                c.whileSaving (project);
                theirs = readBytes (project);
            });
            error = saveOver (*ours, project, &changed);
        }
        for (const auto& entry : juce::RangedDirectoryIterator (place, false, "*", juce::File::findFiles))
            EXPECT_FALSE (entry.getFile().getFileName().endsWith (".partial")) << "the save left its archive behind";

        if (c.outcome == Outcome::saved)
        {
            EXPECT_EQ (error, "");
            EXPECT_EQ (samplesIn (project), oursCount);
            continue;
        }

        expectToldThenReplaced (*ours, project, error, changed, theirs, oursCount);
    }
}

// Catches a REPLACE that replaces whatever is there by the time the user answers: the file found
// when the save stopped is replaced, one changed again since is asked about again.
TEST_F (ProjectFileChanged, ReplaceReplacesOnlyTheFileTheUserWasToldOf)
{
    const auto project = folder.get().getChildFile ("song.zorvi");
    {
        auto maker = zorvi::test::makePreparedProcessor();
        fillLibrary (*maker, 2, 64, 1);
        ASSERT_EQ (save (*maker, project), "");
    }
    auto ours = zorvi::test::makePreparedProcessor();
    ASSERT_EQ (open (*ours, project), "");
    fillLibrary (*ours, 1, 64, 5);
    writeInPlace (project, "PK\x03\x04 first");

    zp::ChangedSaveTarget changed;
    ASSERT_EQ (saveOver (*ours, project, &changed), zp::targetChangedSinceMessage (project));
    ASSERT_TRUE (changed.found.has_value());
    writeInPlace (project, "PK\x03\x04 again");
    const auto again = readBytes (project);

    zp::ChangedSaveTarget changedAgain;
    juce::String error;
    zp::LargeInstrumentState none;
    ours->saveProjectFile (project, *makeEditorState(), none, zp::SaveTargetRule::unchangedFile (changed.found), error, nullptr, &changedAgain);
    EXPECT_EQ (error, zp::targetChangedSinceMessage (project));
    EXPECT_EQ (readBytes (project), again);
    ASSERT_TRUE (changedAgain.found.has_value());
    EXPECT_EQ (saveUnder (*ours, project, zp::SaveTargetRule::unchangedFile (changedAgain.found)), "");
    EXPECT_EQ (samplesIn (project), 3);
}

namespace
{
/** The swap of the save's new file with the open project's file, with `meanwhile` run at the
    moment of the first swap: after the save's last look at the file, before the swap itself.
    With `swapRefused`, the file system offers no swap (as FAT and some network file systems). */
class AtTheMove
{
public:
    AtTheMove (std::function<void()> meanwhile, bool swapRefused = false)
    {
        zp::NoReplaceCalls calls;
        calls.exchange = [meanwhile, swapRefused, done = std::make_shared<bool> (false)] (const char* from, const char* to) {
            if (! *done)
            {
                *done = true;
                meanwhile();
            }
            if (swapRefused)
            {
                errno = EINVAL;
                return -1;
            }
            return ::renameat2 (AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE);
        };
        override = std::make_unique<zp::ScopedNoReplaceCallsOverride> (calls);
    }

private:
    std::unique_ptr<zp::ScopedNoReplaceCallsOverride> override;
};
} // namespace

// Catches a Save that replaces what another copy or another program put at the open project's
// file in the moment between the save's last look at it and its move (two copies quitting at a
// logout save together): the file found there keeps its name and its bytes, the save says so and
// names what it found, REPLACE then replaces it; with nothing put there the save goes ahead, also
// where the file system cannot swap names.
TEST_F (ProjectFileChanged, AFilePutThereAtTheMomentOfTheMoveIsNeverReplaced)
{
    struct Case
    {
        const char* name;
        std::function<void (const juce::File& project)> atTheMove;
        bool swapRefused;
        bool asked;
    };
    const std::vector<Case> cases {
        { "nothing", [] (const juce::File&) {}, false, false },
        { "nothing, no swap on this file system", [] (const juce::File&) {}, true, false },
        { "another copy's save moved in", [] (const juce::File& project) {
              const auto theirs = project.getSiblingFile ("theirs.zorvi");
              auto other = zorvi::test::makePreparedProcessor();
              fillLibrary (*other, 4, 64, 9);
              ASSERT_EQ (save (*other, theirs), "");
              ASSERT_EQ (std::rename (theirs.getFullPathName().toRawUTF8(), project.getFullPathName().toRawUTF8()), 0);
          }, false, true },
        { "another program wrote in place", [] (const juce::File& project) { writeInPlace (project, "PK\x03\x04 theirs"); }, false, true },
    };
    for (size_t n = 0; n < cases.size(); ++n)
    {
        const auto& c = cases[n];
        SCOPED_TRACE (c.name);
        const auto project = makeProject ("moment " + juce::String ((int) n));
        const auto place = project.getParentDirectory();
        auto ours = zorvi::test::makePreparedProcessor();
        ASSERT_EQ (open (*ours, project), "");
        fillLibrary (*ours, 1, 64, 5);

        juce::MemoryBlock theirs;
        zp::ChangedSaveTarget changed;
        juce::String error;
        {
            const AtTheMove moment ([&] {
                c.atTheMove (project);
                theirs = readBytes (project);
            }, c.swapRefused);
            error = saveOver (*ours, project, &changed);
        }
        for (const auto& entry : juce::RangedDirectoryIterator (place, false, "*", juce::File::findFiles))
            EXPECT_FALSE (entry.getFile().getFileName().endsWith (".partial")) << "a file was left under the save's temporary name";
        if (! c.asked)
        {
            EXPECT_EQ (error, "");
            EXPECT_EQ (samplesIn (project), 3);
            continue;
        }

        expectToldThenReplaced (*ours, project, error, changed, theirs, 3);
    }
}

// Catches two copies that both replace the project they opened when they save it at the same
// moment (each looked, saw the file it opened, then moved its own over it: the first one's work
// lost, both told it was saved): over many rounds of two moves released together, exactly one
// replaces the file, and the other is told it changed and leaves the winner's file in place.
TEST_F (ProjectFileChanged, TwoCopiesSavingAtOnceNeverBothReplace)
{
    const auto project = folder.get().getChildFile ("song.zorvi");
    ASSERT_TRUE (project.replaceWithText ("the file both copies opened"));
    constexpr int rounds = 300;
    for (int round = 0; round < rounds; ++round)
    {
        SCOPED_TRACE ("round " + juce::String (round));
        // As the program notes the file it opened or saved: with the digest of its content (isSameSavedFile).
        const auto seen = zp::identifySavedFile (project);
        ASSERT_TRUE (seen.has_value());
        std::array<std::unique_ptr<zp::ReplacementFile>, 2> saves;
        for (int copy = 0; copy < 2; ++copy)
        {
            saves[(size_t) copy] = std::make_unique<zp::ReplacementFile> (project);
            ASSERT_TRUE (saves[(size_t) copy]->getFile().replaceWithText ("copy " + juce::String (copy) + " round " + juce::String (round)));
        }
        std::atomic<int> ready { 0 };
        std::array<juce::String, 2> errors;
        const auto move = [&] (int copy) {
            ++ready;
            while (ready.load() < 2)
                std::this_thread::yield();
            try
            {
                saves[(size_t) copy]->replaceTarget (zp::SaveTargetRule::unchangedFile (seen));
            }
            catch (const std::exception& e)
            {
                errors[(size_t) copy] = e.what();
            }
        };
        std::thread other (move, 1);
        move (0);
        other.join();
        saves = {};

        const int replaced = (errors[0].isEmpty() ? 1 : 0) + (errors[1].isEmpty() ? 1 : 0);
        ASSERT_EQ (replaced, 1) << errors[0] << " / " << errors[1];
        const int winner = errors[0].isEmpty() ? 0 : 1;
        EXPECT_EQ (errors[(size_t) (1 - winner)], zp::targetChangedSinceMessage (project));
        EXPECT_EQ (project.loadFileAsString(), "copy " + juce::String (winner) + " round " + juce::String (round));
        zp::waitUntilLaterWritesShow (*zp::identifyOwnFile (project));
    }
    int left = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (folder.get(), false, "*", juce::File::findFiles))
        left += entry.getFile().getFileName().endsWith (".partial") ? 1 : 0;
    EXPECT_EQ (left, 0);
}
