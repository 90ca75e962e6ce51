// The hosted instrument's state in a project: small states in the document, large ones as an archive
// member of their own, which a project opens with again (its audio with it), a later save of the
// opened project stores again, and a restore reads only within the memory available.

#include "ProjectTestSupport.h"

#include "project/CheckedXml.h"
#include "project/ProjectArchive.h"
#include "project/ProjectInstrumentState.h"
#include "support/ProcessorFixture.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using namespace zorvi::projecttest;
namespace zp = zorvi::project;

namespace
{
constexpr size_t sixtyMebibytes = 60 * 1024 * 1024;

// A state as a sampler hands it over: 60 MiB that no two positions of the test would confuse.
juce::MemoryBlock makeLargeState (size_t bytes)
{
    juce::MemoryBlock state (bytes);
    auto* data = static_cast<juce::uint8*> (state.getData());
    for (size_t i = 0; i < bytes; ++i)
        data[i] = (juce::uint8) ((i * 2246822519u) >> 11);
    return state;
}

// The EDITOR element a save gets, with an INSTRUMENT element holding `state` as the save command
// puts it there.
std::unique_ptr<juce::XmlElement> makeEditorStateWith (juce::MemoryBlock state, zp::LargeInstrumentState& large)
{
    auto editor = makeEditorState();
    auto* instrument = editor->createNewChildElement ("INSTRUMENT");
    instrument->setAttribute ("identifier", "VST3-Big Sampler-1a2b3c4d-5e6f7a8b");
    instrument->setAttribute ("name", "Big Sampler");
    zp::setInstrumentState (*instrument, std::move (state), large);
    return editor;
}

std::unique_ptr<juce::XmlElement> heldInstrument (Processor& processor)
{
    auto held = juce::parseXML (processor.projectEditorStateXml.get());
    if (held == nullptr || held->getChildByName ("INSTRUMENT") == nullptr)
        return nullptr;
    return std::make_unique<juce::XmlElement> (*held->getChildByName ("INSTRUMENT"));
}

juce::uint64 libraryChecksum (Processor& processor)
{
    const std::lock_guard<std::mutex> lock (processor.samplesMutex);
    juce::uint64 sum = processor.samples.size();
    for (const auto& sample : processor.samples)
        sum = sum * 1099511628211ull + audioChecksum (sample.audio);
    return sum;
}

class ProjectInstrumentState : public ::testing::Test
{
protected:
    zorvi::test::ScopedTemporaryFolder folder;
};
} // namespace

// Catches a state that goes into the document whatever its size (a project that saves but never
// opens again, with all its audio), one that is lost on the way, and a member that earlier versions
// of the program would refuse (they could not open the project at all).
TEST_F (ProjectInstrumentState, ALargeStateIsStoredOnItsOwnAndOpensAgain)
{
    auto processor = zorvi::test::makePreparedProcessor();
    fillLibrary (*processor, 3, 4800, 7);
    const auto audio = libraryChecksum (*processor);
    const auto state = makeLargeState (sixtyMebibytes);

    zp::LargeInstrumentState large;
    const auto editor = makeEditorStateWith (state, large);
    ASSERT_NE (large.bytes, nullptr);
    const auto target = folder.get().getChildFile ("big.zorvi");
    juce::String error;
    ASSERT_TRUE (processor->saveProjectFile (target, *editor, large, error)) << error;
    EXPECT_EQ (large.bytes, nullptr) << "the save keeps 60 MiB in memory after writing them";
    ASSERT_NE (large.stored, nullptr);
    EXPECT_FALSE (large.leftOut);

    // What the archive holds: a small document, the state member, and only names that every version
    // of the program reads.
    zp::Directory unpacked;
    zp::readZip (target, unpacked.getFolder(), false, {});
    for (const auto& file : unpacked.getFolder().findChildFiles (juce::File::findFiles, true))
    {
        const auto name = file.getRelativePathFrom (unpacked.getFolder()).toStdString();
        EXPECT_TRUE (zp::isProjectMemberName (name.data(), name.size())) << name;
    }
    EXPECT_LT (unpacked.getFolder().getChildFile ("project.xml").getSize(), 1024 * 1024);
    EXPECT_TRUE (readBytes (unpacked.getFolder().getChildFile (zp::instrumentStateMemberName)) == state);

    auto reopened = zorvi::test::makePreparedProcessor();
    ASSERT_EQ (open (*reopened, target), "");
    EXPECT_EQ (libraryChecksum (*reopened), audio) << "the audio did not come back";
    const auto instrument = heldInstrument (*reopened);
    ASSERT_NE (instrument, nullptr);
    EXPECT_EQ (instrument->getStringAttribute ("stateMember"), zp::instrumentStateMemberName);
    EXPECT_FALSE (instrument->hasAttribute ("state"));
    const auto stored = reopened->projectInstrumentState.get();
    ASSERT_NE (stored, nullptr);
    EXPECT_TRUE (readBytes (stored->file) == state);

    // The opened project saved again with its instrument not loaded (the restore could not load
    // it): the stored state goes into the new file from the extracted one.
    const auto copy = folder.get().getChildFile ("copy.zorvi");
    auto held = juce::parseXML (reopened->projectEditorStateXml.get());
    ASSERT_NE (held, nullptr);
    zp::LargeInstrumentState again;
    again.stored = stored;
    ASSERT_TRUE (reopened->saveProjectFile (copy, *held, again, error)) << error;
    EXPECT_EQ (again.stored, stored);
    auto third = zorvi::test::makePreparedProcessor();
    ASSERT_EQ (open (*third, copy), "");
    ASSERT_NE (third->projectInstrumentState.get(), nullptr);
    EXPECT_TRUE (readBytes (third->projectInstrumentState.get()->file) == state);
    EXPECT_EQ (libraryChecksum (*third), audio);
}

// Catches a save that names a state member it could not store (the project would be refused as
// damaged) instead of saving without it and saying so.
TEST_F (ProjectInstrumentState, AStoredStateNoLongerAtHandIsLeftOutAndSaid)
{
    auto processor = zorvi::test::makePreparedProcessor();
    fillLibrary (*processor, 1, 480, 3);
    zp::LargeInstrumentState large;
    auto editor = makeEditorStateWith (makeLargeState (zp::maxInlineInstrumentStateBytes + 1), large);
    large.bytes = nullptr; // nothing to write, nothing stored before

    const auto target = folder.get().getChildFile ("without.zorvi");
    juce::String error;
    ASSERT_TRUE (processor->saveProjectFile (target, *editor, large, error)) << error;
    EXPECT_TRUE (large.leftOut);
    EXPECT_EQ (large.stored, nullptr);

    auto reopened = zorvi::test::makePreparedProcessor();
    ASSERT_EQ (open (*reopened, target), "");
    const auto instrument = heldInstrument (*reopened);
    ASSERT_NE (instrument, nullptr);
    EXPECT_FALSE (instrument->hasAttribute ("stateMember"));
    EXPECT_EQ (instrument->getStringAttribute ("name"), "Big Sampler");
    EXPECT_EQ (reopened->projectInstrumentState.get(), nullptr);
}

// Catches a limit between the document and the member that moved: states up to 4 MiB stay in the
// document, where every earlier version of the program reads them.
TEST_F (ProjectInstrumentState, StatesUpToFourMebibytesStayInTheDocument)
{
    struct Case
    {
        size_t bytes;
        bool inDocument;
    };
    for (const auto& c : { Case { 0, true }, Case { 8, true }, Case { zp::maxInlineInstrumentStateBytes, true },
                           Case { zp::maxInlineInstrumentStateBytes + 1, false } })
    {
        zp::LargeInstrumentState large;
        juce::XmlElement instrument ("INSTRUMENT");
        const auto state = makeLargeState (c.bytes);
        zp::setInstrumentState (instrument, juce::MemoryBlock (state), large);
        EXPECT_EQ (instrument.hasAttribute ("state"), c.inDocument) << c.bytes;
        EXPECT_EQ (instrument.hasAttribute ("stateMember"), ! c.inDocument) << c.bytes;
        EXPECT_EQ (large.bytes != nullptr, ! c.inDocument) << c.bytes;
        if (c.inDocument)
        {
            juce::MemoryBlock decoded;
            EXPECT_TRUE (decoded.fromBase64Encoding (instrument.getStringAttribute ("state")));
            EXPECT_TRUE (decoded == state) << c.bytes;
        }
        else
        {
            EXPECT_TRUE (*large.bytes == state);
        }
    }
}

// Catches a restore that takes whatever size a stored state has into memory, or a limit that
// leaves a copy out (a quarter of the memory available left out the instrument's own copy, and the
// restore took 1.18 times the memory available): the limit is the memory available over every copy
// the restore makes, and never passes what the host's interface carries.
TEST_F (ProjectInstrumentState, TheReadLimitFollowsTheMemoryAvailable)
{
    constexpr juce::int64 gibibyte = 1024 * 1024 * 1024;
    EXPECT_EQ (zp::instrumentStateRestorePeakMultiple, 6);
    struct Case
    {
        juce::int64 available, limit;
    };
    for (const auto& c : { Case { -1, 0 }, Case { 0, 0 }, Case { 5, 0 }, Case { 600, 100 }, Case { 605, 100 }, Case { 6 * gibibyte, gibibyte },
                           Case { 64 * gibibyte, std::numeric_limits<int>::max() } })
        EXPECT_EQ (zp::instrumentStateReadLimit (c.available), c.limit) << c.available;
}

// Catches a limit that does not follow the memory the system has available now: /proc/meminfo
// gives no size, and a reader going by the size read nothing, so the limit came from half the
// physical memory whatever was in use. Read from files of that form, so that nothing the rest of
// the system does meanwhile moves the figure.
TEST_F (ProjectInstrumentState, TheMemoryAvailableIsTheSystemsOwnFigure)
{
    const auto halfTheMemory = (juce::int64) juce::SystemStats::getMemorySizeInMegabytes() * 1024 * 1024 / 2;
    struct Case
    {
        const char* name;
        const char* text;
        juce::int64 expected;
    };
    const Case cases[] {
        { "the system's form", "MemTotal:       24568540 kB\nMemFree:         1204312 kB\nMemAvailable:    5578528 kB\nBuffers:           1 kB\n",
          5578528ll * 1024 },
        { "first line", "MemAvailable: 1 kB\n", 1024 },
        { "none", "MemTotal:       24568540 kB\nMemFree:         1204312 kB\n", halfTheMemory },
        { "zero", "MemAvailable:          0 kB\n", halfTheMemory },
        { "empty", "", halfTheMemory },
    };
    for (const auto& c : cases)
    {
        const auto file = folder.get().getChildFile ("meminfo");
        ASSERT_TRUE (file.replaceWithText (c.text));
        EXPECT_EQ (zp::readAvailableMemoryBytes (file), c.expected) << c.name;
    }
    EXPECT_EQ (zp::readAvailableMemoryBytes (folder.get().getChildFile ("missing")), halfTheMemory);

    // The system's own file is read (it has the line on every kernel the program runs on), and the
    // test seam takes its place only while it lives.
    EXPECT_GT (zp::availableMemoryBytes(), 0);
    {
        const zp::ScopedAvailableMemoryOverride override (12345);
        EXPECT_EQ (zp::availableMemoryBytes(), 12345);
    }
    EXPECT_NE (zp::availableMemoryBytes(), 12345);
}

// Catches a stored state read past its limit, or read short without a word.
TEST_F (ProjectInstrumentState, AStoredStateIsReadOnlyWithinItsLimit)
{
    const auto file = folder.get().getChildFile ("instrument.state");
    const auto state = makeLargeState (100000);
    ASSERT_TRUE (file.replaceWithData (state.getData(), state.getSize()));

    juce::MemoryBlock read ("previous", 8);
    juce::int64 size = 0;
    EXPECT_EQ (zp::readStoredInstrumentState (file, 99999, read, size), zp::StoredStateRead::tooLarge);
    EXPECT_EQ (size, 100000);
    EXPECT_TRUE (read.isEmpty());

    EXPECT_EQ (zp::readStoredInstrumentState (file, 100000, read, size), zp::StoredStateRead::read);
    EXPECT_TRUE (read == state);

    EXPECT_EQ (zp::readStoredInstrumentState (folder.get().getChildFile ("missing.state"), 100000, read, size),
               zp::StoredStateRead::unreadable);
    EXPECT_EQ (size, -1);
    EXPECT_TRUE (read.isEmpty());
}

// Catches a restore message that does not say which instrument, why, or that the audio is safe.
TEST_F (ProjectInstrumentState, AnUnreadStateIsSaidWithItsReason)
{
    EXPECT_EQ (zp::describeUnreadInstrumentState ("Big Sampler", zp::StoredStateRead::tooLarge, 312400000),
               "Instrument not restored: Big Sampler. Its state of 312 MB needs more memory than is available now. "
               "Recorded audio is available; instrument state is retained in the project.");
    EXPECT_EQ (zp::describeUnreadInstrumentState ("Big Sampler", zp::StoredStateRead::tooLarge, 4000),
               "Instrument not restored: Big Sampler. Its state of 1 MB needs more memory than is available now. "
               "Recorded audio is available; instrument state is retained in the project.");
    EXPECT_EQ (zp::describeUnreadInstrumentState ("Big Sampler", zp::StoredStateRead::unreadable, -1),
               "Instrument not restored: Big Sampler. Its state cannot be read. "
               "Recorded audio is available; instrument state is retained in the project.");
}

// Catches a save that reports success for a document the open refuses for its size (the project
// would never open again): it fails and leaves the previous file.
TEST_F (ProjectInstrumentState, ADocumentTheOpenWouldRefuseIsNotSaved)
{
    auto processor = zorvi::test::makePreparedProcessor();
    fillLibrary (*processor, 1, 480, 5);
    const auto target = folder.get().getChildFile ("kit.zorvi");
    ASSERT_EQ (save (*processor, target), "");
    const auto previous = readBytes (target);

    auto editor = makeEditorState();
    editor->setAttribute ("notes", juce::String::repeatedString ("x", (int) zp::maxProjectXmlBytes));
    juce::String error;
    EXPECT_FALSE (processor->saveProjectFile (target, *editor, error));
    EXPECT_EQ (error, "Project document is too large to be opened again; project was not saved");
    EXPECT_TRUE (readBytes (target) == previous);
}
