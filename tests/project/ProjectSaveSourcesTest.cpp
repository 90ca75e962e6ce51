// Where a save takes the imported sources and the instrument's stored state from: where the work
// names them (the open project's extracted folder, the user's stems) or, no longer at hand there
// (removed, moved, a clean-up of temporary files took the whole folder), from the project file
// last opened or saved while it is unchanged; a full temporary folder stops no save; a save that
// has neither saves everything else, every cell included, names the true cause, and saves the
// source again once the file is back.

#include "ProjectTestSupport.h"

#include "project/PrivateTemporaryFolder.h"
#include "project/ProjectArchive.h"
#include "project/ProjectFileReplace.h"
#include "project/ProjectInstrumentState.h"
#include "project/SaveParts.h"
#include "support/ChildProcess.h"
#include "support/FullTemporaryFolder.h"
#include "support/ProcessorFixture.h"
#include "support/SmallDrive.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace zorvi::projecttest;
namespace zp = zorvi::project;

namespace
{
// A state larger than a document holds itself: stored as a member of its own.
constexpr size_t stateBytes = zp::maxInlineInstrumentStateBytes + 4096;

juce::MemoryBlock makeState()
{
    juce::MemoryBlock state (stateBytes);
    auto* data = static_cast<juce::uint8*> (state.getData());
    for (size_t i = 0; i < stateBytes; ++i)
        data[i] = (juce::uint8) ((i * 2654435761u) >> 13);
    return state;
}

using zorvi::test::FullTemporaryFolder;

/** What a save of the processor's work did: the error ("" on success) and whether the instrument's
    state had to be left out. The EDITOR element and the stored state are the ones the processor
    holds, as the save command gives them while no instrument is loaded; `hostState`, when given, is
    handed over as a loaded instrument's. */
struct Saved
{
    juce::String error;
    bool leftOut = false;
};

Saved saveWork (Processor& processor, const juce::File& target, const zp::SaveTargetRule& rule, const juce::MemoryBlock* hostState = nullptr,
                zp::SaveParts* parts = nullptr)
{
    auto editor = juce::parseXML (processor.projectEditorStateXml.get());
    if (editor == nullptr)
        editor = makeEditorState();
    zp::LargeInstrumentState large;
    if (hostState != nullptr)
    {
        auto* instrument = editor->getChildByName ("INSTRUMENT");
        if (instrument == nullptr)
            instrument = editor->createNewChildElement ("INSTRUMENT");
        instrument->setAttribute ("identifier", "VST3-Big Sampler-1a2b3c4d-5e6f7a8b");
        zp::setInstrumentState (*instrument, juce::MemoryBlock (*hostState), large);
    }
    else
    {
        large.stored = processor.projectInstrumentState.get();
    }
    Saved saved;
    if (processor.saveProjectFile (target, *editor, large, rule, saved.error, nullptr, nullptr, parts))
    {
        // As the save command's completion does.
        processor.projectEditorStateXml.set (editor->toString());
        processor.projectInstrumentState.set (large.stored);
        processor.currentProjectFile.set (target);
    }
    saved.leftOut = large.leftOut;
    return saved;
}

/** The sources and the stored instrument state a project file holds, as an open gives them. */
struct Held
{
    std::vector<juce::MemoryBlock> sources;
    juce::MemoryBlock state;
};

Held heldBy (const juce::File& project)
{
    Held held;
    auto reader = zorvi::test::makePreparedProcessor();
    if (open (*reader, project).isNotEmpty())
        return held;
    {
        const std::lock_guard<std::mutex> lock (reader->importMutex);
        for (const auto& source : reader->importedSourceFiles)
            held.sources.push_back (readBytes (source));
    }
    if (const auto stored = reader->projectInstrumentState.get())
        held.state = readBytes (stored->file);
    return held;
}

juce::Array<juce::File> sourcesOf (Processor& processor)
{
    const std::lock_guard<std::mutex> lock (processor.importMutex);
    return processor.importedSourceFiles;
}

class ProjectSaveSources : public ::testing::Test
{
protected:
    /** A processor whose work has three imported stems (read from stems/) and a hosted
        instrument's state stored on its own, saved as kit.zorvi when `saved`; `original` gets the
        stems' bytes. */
    std::unique_ptr<Processor> makeWork (bool saved)
    {
        kit.deleteFile();
        stems.deleteRecursively();
        stems.getSiblingFile ("stems moved").deleteRecursively();
        auto processor = makeLiveProcessor();
        importThreeStems (*processor, stems);
        original.clear();
        for (const auto& source : sourcesOf (*processor))
            original.push_back (readBytes (source));
        if (saved)
        {
            const auto state = makeState();
            EXPECT_EQ (saveWork (*processor, kit, zp::SaveTargetRule::anyFile(), &state).error, "");
        }
        return processor;
    }

    /** The project kit.zorvi opened into a new processor (its sources and state in the open's
        temporary folder). */
    std::unique_ptr<Processor> openKit()
    {
        makeWork (true);
        auto processor = zorvi::test::makePreparedProcessor();
        EXPECT_EQ (open (*processor, kit), "");
        return processor;
    }

    void expectHoldsTheWork (const juce::File& project)
    {
        const auto held = heldBy (project);
        ASSERT_EQ (held.sources.size(), original.size());
        for (size_t k = 0; k < original.size(); ++k)
            EXPECT_TRUE (held.sources[k] == original[k]) << "source " << (int) k;
        EXPECT_TRUE (held.state == makeState()) << "the instrument's state";
    }

    zorvi::test::ScopedTemporaryFolder folder;
    juce::File stems = folder.get().getChildFile ("stems");
    juce::File kit = folder.get().getChildFile ("kit.zorvi");
    std::vector<juce::MemoryBlock> original;
};

enum class Fault
{
    fileRemoved,
    folderRemoved,
    folderMoved,
    temporaryFolderFull
};

const char* nameOf (Fault fault)
{
    switch (fault)
    {
        case Fault::fileRemoved: return "a file removed";
        case Fault::folderRemoved: return "its folder removed";
        case Fault::folderMoved: return "its folder moved";
        case Fault::temporaryFolderFull: return "the temporary folder full";
    }
    return "";
}

/** Makes the fault happen to the file (and its folder); a full temporary folder is returned to
    hold for the save. */
std::unique_ptr<FullTemporaryFolder> makeFault (Fault fault, const juce::File& file, const juce::File& itsFolder)
{
    switch (fault)
    {
        case Fault::fileRemoved:
            EXPECT_TRUE (file.deleteFile());
            break;
        case Fault::folderRemoved:
            EXPECT_TRUE (itsFolder.deleteRecursively());
            break;
        case Fault::folderMoved:
            EXPECT_TRUE (itsFolder.moveFileTo (itsFolder.getSiblingFile (itsFolder.getFileName() + " moved")));
            break;
        case Fault::temporaryFolderFull:
            return std::make_unique<FullTemporaryFolder>();
    }
    return nullptr;
}
} // namespace

// Catches a save of an opened project that fails for good once its temporary folder went (a
// clean-up of temporary files, "An imported source is missing or unreadable" for every save and
// Save As, a quit signal's save lost) or whose source or state file went, or that needs room in a
// full temporary folder: the sources and the state come from the project file while it is
// unchanged, as they were, for a Save and a Save As, and the next save works as well.
TEST_F (ProjectSaveSources, AnOpenedProjectSavesWithoutItsTemporaryFolder)
{
    for (const auto fault : { Fault::fileRemoved, Fault::folderRemoved, Fault::folderMoved, Fault::temporaryFolderFull })
    {
        for (const bool saveAs : { false, true })
        {
            SCOPED_TRACE (juce::String (nameOf (fault)) + (saveAs ? ", Save As" : ", Save"));
            auto processor = openKit();
            const auto staging = processor->projectStagingDirectory.get()->getFolder();
            const auto source = sourcesOf (*processor)[1];
            ASSERT_TRUE (source.isAChildOf (staging));
            if (fault == Fault::fileRemoved)
            {
                EXPECT_TRUE (processor->projectInstrumentState.get()->file.deleteFile());
            }
            auto full = makeFault (fault, source, staging);

            const auto target = saveAs ? folder.get().getChildFile ("copy.zorvi") : kit;
            const auto rule = saveAs ? zp::SaveTargetRule::newFileOnly() : zp::ruleForSavingOver (processor->projectStoredMedia.get().get(), kit);
            const auto saved = saveWork (*processor, target, rule);
            full.reset(); // the open that checks the file needs the temporary folder
            EXPECT_EQ (saved.error, "");
            EXPECT_FALSE (saved.leftOut);
            expectHoldsTheWork (target);

            // The next save, from the file just written.
            EXPECT_EQ (saveWork (*processor, target, zp::ruleForSavingOver (processor->projectStoredMedia.get().get(), target)).error, "");
            expectHoldsTheWork (target);
            folder.get().getChildFile ("copy.zorvi").deleteFile();
        }
    }
}

// Catches a save that failed whole for one source it could not have (a stem imported, then moved
// or deleted before the first save: Save As named the cause, but the cells built from it could be
// saved nowhere, and a quit signal dropped them). The save now writes everything else, every cell
// included, names each source it went without by its true cause, and the project opens again with
// the sources it kept (its import no longer pointing at the one it lost); the source back where it
// was is saved again.
TEST_F (ProjectSaveSources, ASaveWithoutASourceKeepsEveryCellAndNamesTheTrueCause)
{
    const auto cellsIn = [] (const juce::File& project) {
        auto reader = zorvi::test::makePreparedProcessor();
        if (open (*reader, project).isNotEmpty())
            return -1;
        const std::lock_guard<std::mutex> lock (reader->samplesMutex);
        return (int) reader->samples.size();
    };
    const auto cellsOf = [] (Processor& processor) {
        const std::lock_guard<std::mutex> lock (processor.samplesMutex);
        return (int) processor.samples.size();
    };

    // A stem imported, not saved yet: moved, or deleted.
    for (const bool moved : { true, false })
    {
        SCOPED_TRACE (moved ? "a stem moved" : "a stem deleted");
        auto processor = makeWork (false);
        ASSERT_GT (cellsOf (*processor), 0);
        const auto snare = sourcesOf (*processor)[1];
        const auto aside = folder.get().getChildFile ("aside.aiff");
        const auto bytes = readBytes (snare);
        if (moved)
        {
            ASSERT_TRUE (snare.moveFileTo (aside));
        }
        else
        {
            ASSERT_TRUE (snare.deleteFile());
        }
        zp::SaveParts parts;
        EXPECT_EQ (saveWork (*processor, kit, zp::SaveTargetRule::newFileOnly(), nullptr, &parts).error, "");
        EXPECT_EQ (parts.sourcesLeftOut, juce::StringArray ("The imported stem " + snare.getFullPathName() + " was moved or deleted"));
        EXPECT_TRUE (zp::describeSourcesLeftOut (parts).contains (snare.getFullPathName())) << zp::describeSourcesLeftOut (parts);
        EXPECT_EQ (cellsIn (kit), cellsOf (*processor)) << "the cells built from the stem";
        const auto held = heldBy (kit);
        ASSERT_EQ (held.sources.size(), 2u);
        EXPECT_TRUE (held.sources[0] == original[0]);
        EXPECT_TRUE (held.sources[1] == original[2]);
        kit.deleteFile();

        // Back where it was, the stem is saved.
        if (moved)
        {
            ASSERT_TRUE (aside.moveFileTo (snare));
        }
        else
        {
            ASSERT_TRUE (snare.replaceWithData (bytes.getData(), bytes.getSize()));
        }
        zp::SaveParts whole;
        EXPECT_EQ (saveWork (*processor, kit, zp::SaveTargetRule::newFileOnly(), nullptr, &whole).error, "");
        EXPECT_TRUE (whole.sourcesLeftOut.isEmpty()) << whole.sourcesLeftOut.joinIntoString ("; ");
        EXPECT_EQ (heldBy (kit).sources.size(), original.size());
        kit.deleteFile();
    }

    // An opened project whose temporary folder went while another program changed its file: a
    // Save As has the sources nowhere, says why, and keeps every cell.
    {
        auto processor = openKit();
        const auto staging = processor->projectStagingDirectory.get()->getFolder();
        const auto kick = sourcesOf (*processor)[0];
        ASSERT_TRUE (staging.deleteRecursively());
        {
            const int descriptor = ::open (kit.getFullPathName().toRawUTF8(), O_WRONLY);
            ASSERT_GE (descriptor, 0);
            ASSERT_EQ (::pwrite (descriptor, "PK", 2, 0), 2);
            ::close (descriptor);
        }
        const auto copy = folder.get().getChildFile ("copy.zorvi");
        zp::SaveParts parts;
        EXPECT_EQ (saveWork (*processor, copy, zp::SaveTargetRule::newFileOnly(), nullptr, &parts).error, "");
        ASSERT_EQ (parts.sourcesLeftOut.size(), 3);
        EXPECT_EQ (parts.sourcesLeftOut[0], "The open project's temporary folder " + staging.getFullPathName()
                                                + " was removed (a clean-up of temporary files does that), and with it the imported source "
                                                + kick.getFileName() + "; kit.zorvi, which held a copy, changed since it was opened or saved here");
        EXPECT_EQ (cellsIn (copy), cellsOf (*processor));
        EXPECT_TRUE (heldBy (copy).sources.empty());
    }

    // A stem that cannot be read: the system's reason.
    {
        auto processor = makeWork (false);
        const auto room = sourcesOf (*processor)[2];
        ASSERT_TRUE (room.deleteFile());
        ASSERT_TRUE (room.createDirectory());
        zp::SaveParts parts;
        EXPECT_EQ (saveWork (*processor, kit, zp::SaveTargetRule::newFileOnly(), nullptr, &parts).error, "");
        EXPECT_EQ (parts.sourcesLeftOut, juce::StringArray ("The imported stem " + room.getFullPathName() + " is no longer a file"));
        EXPECT_EQ (cellsIn (kit), cellsOf (*processor));
    }
}

// Catches a stem saved once that is needed again where the user left it (moved, deleted) for every
// later save, and a save that needs room in the temporary folder for its sources or a host's large
// state: the project file last saved holds them, and a full temporary folder keeps the state in the
// project file alone, from which the next save takes it.
TEST_F (ProjectSaveSources, StemsSavedOnceAndAFullTemporaryFolderStopNoSave)
{
    for (const auto fault : { Fault::fileRemoved, Fault::folderMoved, Fault::temporaryFolderFull })
    {
        SCOPED_TRACE (nameOf (fault));
        auto processor = makeWork (true);
        auto full = makeFault (fault, sourcesOf (*processor)[0], stems);
        const auto state = makeState();
        EXPECT_EQ (saveWork (*processor, kit, zp::ruleForSavingOver (processor->projectStoredMedia.get().get(), kit), &state).error, "");
        if (fault == Fault::temporaryFolderFull)
        {
            EXPECT_EQ (processor->projectInstrumentState.get(), nullptr) << "the state was kept in a full temporary folder";
        }
        // No instrument loaded now: the state as the project file holds it.
        const auto saved = saveWork (*processor, kit, zp::ruleForSavingOver (processor->projectStoredMedia.get().get(), kit));
        full.reset(); // the open that checks the file needs the temporary folder
        EXPECT_EQ (saved.error, "");
        EXPECT_FALSE (saved.leftOut);
        expectHoldsTheWork (kit);
    }
}

namespace
{
// The small drive of its own a save meets full: the folder where the test mounts it.
const char* const fullDriveVariable = "ZQ_TEST_FULL_DRIVE";

} // namespace

// Not a test of its own: the part of ASaveToAFullDriveNamesItAndChangesNothingThere that runs with
// the full drive mounted (in a user and mount namespace of its own).
TEST_F (ProjectSaveSources, DISABLED_OnTheFullDriveNamedInTheEnvironment)
{
    const juce::File drive (juce::SystemStats::getEnvironmentVariable (fullDriveVariable, {}));
    ASSERT_TRUE (drive.isDirectory());
    const auto earlier = drive.getChildFile ("kit.zorvi");
    {
        auto maker = zorvi::test::makePreparedProcessor();
        fillLibrary (*maker, 1, 64, 1);
        ASSERT_EQ (save (*maker, earlier), "");
    }
    const auto earlierBytes = readBytes (earlier);
    ASSERT_TRUE (zorvi::test::fillDrive (drive));

    struct Location
    {
        const char* name;
        std::function<std::unique_ptr<Processor>()> make;
    };
    const std::vector<Location> locations {
        { "stems where the user left them", [this] { return makeWork (false); } },
        { "the project file last saved, the stems gone", [this] {
              auto processor = makeWork (true);
              EXPECT_TRUE (stems.deleteRecursively());
              return processor;
          } },
        { "the opened project's temporary folder", [this] { return openKit(); } },
        { "the project file opened, its temporary folder gone", [this] {
              auto processor = openKit();
              EXPECT_TRUE (processor->projectStagingDirectory.get()->getFolder().deleteRecursively());
              return processor;
          } },
    };
    for (const auto& location : locations)
    {
        SCOPED_TRACE (location.name);
        auto processor = location.make();
        for (const auto& target : { earlier, drive.getChildFile ("new.zorvi") })
        {
            const auto rule = target.exists() ? zp::SaveTargetRule::confirmedFile (*zp::identifyEntry (target)) : zp::SaveTargetRule::newFileOnly();
            EXPECT_EQ (saveWork (*processor, target, rule).error, zp::noRoomToSaveMessage (target));
        }
        EXPECT_TRUE (readBytes (earlier) == earlierBytes) << "the file on the full drive was changed";
        EXPECT_FALSE (drive.getChildFile ("new.zorvi").exists());
        for (const auto& entry : juce::RangedDirectoryIterator (drive, false, "*", juce::File::findFiles))
            EXPECT_FALSE (entry.getFile().getFileName().endsWith (".partial")) << "the save left its archive behind";

        // The user's next step: Save As elsewhere saves every source.
        const auto elsewhere = folder.get().getChildFile ("elsewhere.zorvi");
        elsewhere.deleteFile();
        EXPECT_EQ (saveWork (*processor, elsewhere, zp::SaveTargetRule::newFileOnly()).error, "");
        const auto held = heldBy (elsewhere);
        ASSERT_EQ (held.sources.size(), original.size());
        for (size_t k = 0; k < original.size(); ++k)
            EXPECT_TRUE (held.sources[k] == original[k]) << "source " << (int) k;
    }
}

// Catches a save to a drive with no room left that says "Project write failed" or "An imported
// source is missing or unreadable" whatever the cause, or that changes what was on that drive:
// from every place its sources lie, the save names the full drive's folder, leaves the earlier file
// and no partial file there, and a Save As elsewhere then saves everything. The drive is a small
// memory file system mounted in a user and mount namespace of the test's own; where the system
// lets no user make one, the test is skipped.
TEST_F (ProjectSaveSources, ASaveToAFullDriveNamesItAndChangesNothingThere)
{
    const auto log = folder.get().getChildFile ("full drive.log");
    if (const auto why = zorvi::test::findWhyNoSmallDrive (log))
        GTEST_SKIP() << *why;
    const auto drive = folder.get().getChildFile ("small drive");
    ASSERT_TRUE (drive.createDirectory());
    EXPECT_TRUE (zorvi::test::runOnSmallDrive (drive, "256k", fullDriveVariable, "ProjectSaveSources.DISABLED_OnTheFullDriveNamedInTheEnvironment", log))
        << log.loadFileAsString();
}
