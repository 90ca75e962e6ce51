// A project at a path the system takes is saved through the temporary file beside it: that file's
// path is kept within the longest path the system takes (4,095 bytes), and where the folder's own
// path leaves no room for it, the save says why before it writes anything.

#include "ProjectTestSupport.h"

#include "project/ProjectFileReplace.h"
#include "support/ProcessorFixture.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

using namespace zorvi::projecttest;

namespace
{
constexpr int longestPathBytes = 4095;

// A folder inside `base` whose own path is exactly `bytes` bytes long, made of names of at most 200
// bytes; its parents are made too.
juce::File folderOfPathBytes (const juce::File& base, int bytes)
{
    auto folder = base;
    while ((int) folder.getFullPathName().getNumBytesAsUTF8() + 1 < bytes)
    {
        const int left = bytes - (int) folder.getFullPathName().getNumBytesAsUTF8() - 1;
        // Never leave a last name of a single byte less than asked for: split what is left.
        const int name = left > 200 ? juce::jmin (200, left - 20) : left;
        folder = folder.getChildFile (juce::String::repeatedString ("d", name));
    }
    EXPECT_EQ ((int) folder.getFullPathName().getNumBytesAsUTF8(), bytes);
    EXPECT_TRUE (folder.createDirectory()) << folder.getFullPathName().getNumBytesAsUTF8();
    return folder;
}

juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& file : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
        names.add (file.getFileName());
    return names;
}
} // namespace

// Catches a project that opens at a path the system takes and cannot be saved there ("File name too
// long": the temporary name beside it made the path longer than the system takes), up to a target
// path of 4,095 bytes and for short and long names, in every folder that leaves the temporary file
// room; the saved project opens again.
TEST (ProjectSavePathLength, AProjectAtAnyPathTheSystemTakesIsSaved)
{
    zorvi::test::ScopedTemporaryFolder base;
    auto processor = zorvi::test::makePreparedProcessor();
    fillLibrary (*processor, 2, 480, 3);
    struct Case
    {
        int folderBytes;
        juce::String name;
    };
    // The folder leaves room for the shortest temporary name (31 bytes) up to 4,063 bytes.
    const Case cases[] = {
        { 4000, "Session.zorvi" },
        { longestPathBytes - 32, juce::String::repeatedString ("s", 25) + ".zorvi" }, // the target's path 4,095 bytes
        { longestPathBytes - 32, "S.zorvi" },
        { 3800, juce::String::repeatedString ("k", 280 - 6) + ".zorvi" },
    };
    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.folderBytes) + " + " + juce::String ((int) c.name.getNumBytesAsUTF8()));
        const auto folder = folderOfPathBytes (base.get().getChildFile (juce::String (++index)), c.folderBytes);
        const auto name = c.name.getNumBytesAsUTF8() > 255 ? c.name.substring (0, 249) + ".zorvi" : c.name;
        const auto target = folder.getChildFile (name);
        ASSERT_LE ((int) target.getFullPathName().getNumBytesAsUTF8(), longestPathBytes);
        EXPECT_EQ (zorvi::project::replacementFileProblem (target), "");
        EXPECT_EQ (save (*processor, target), "");
        auto reopened = zorvi::test::makePreparedProcessor();
        EXPECT_EQ (open (*reopened, target), "");
        EXPECT_EQ (reopened->samples.size(), 2u);
        EXPECT_EQ (save (*processor, target), "") << "saved over itself";
        EXPECT_EQ (namesIn (folder), juce::StringArray (name)) << "a temporary file was left";
    }
}

// Catches a save in a folder whose own path leaves no room for the temporary file that fails half
// way with the system's words, or writes anything: it is refused before it starts, saying why, and
// the file that was there stays as it was.
TEST (ProjectSavePathLength, AFolderPathWithNoRoomIsToldBeforeTheSaveStarts)
{
    zorvi::test::ScopedTemporaryFolder base;
    auto processor = zorvi::test::makePreparedProcessor();
    fillLibrary (*processor, 2, 480, 3);
    const auto folder = folderOfPathBytes (base.get(), longestPathBytes - 31);
    const auto target = folder.getChildFile ("K.zorvi");
    ASSERT_LE ((int) target.getFullPathName().getNumBytesAsUTF8(), longestPathBytes);
    ASSERT_TRUE (target.replaceWithText ("previous"));

    const juce::String said = "Cannot save K.zorvi: the path of its folder is too long for the temporary file the save writes beside it; "
                              "choose a folder with a shorter path";
    EXPECT_EQ (zorvi::project::replacementFileProblem (target), said);
    EXPECT_EQ (save (*processor, target), said);
    EXPECT_EQ (target.loadFileAsString(), "previous");
    EXPECT_EQ (namesIn (folder), juce::StringArray ("K.zorvi"));
}
