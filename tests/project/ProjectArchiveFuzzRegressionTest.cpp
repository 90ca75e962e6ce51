#include "project/ProjectArchive.h"
#include "project/ArchiveBytes.h"

#include <gtest/gtest.h>

using namespace zorvi::project;
using namespace zorvi::project::testing;

namespace
{
std::string outcome (const juce::File& archive, const juce::File& destination, bool verifyOnly)
{
    try
    {
        readZip (archive, destination, verifyOnly, [] (float fraction)
        {
            ASSERT_GE (fraction, 0.0f);
            ASSERT_LT (fraction, 1.0f);
        });
        return "accepted";
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
}
} // namespace

// Replays every input the archive fuzzer (scripts/fuzz-archive) ever flagged, plus the seeds kept
// beside them: each must end in a clear verdict, the same in verify-only and extracting mode, and
// leave only project members in the destination. Catches a reintroduced crash or disagreement.
TEST (ProjectArchiveFuzzRegressions, EveryKeptInputEndsInTheSameClearVerdict)
{
    const char* sourceDir = std::getenv ("ZQ_SOURCE_DIR");
    if (sourceDir == nullptr)
        GTEST_SKIP() << "ZQ_SOURCE_DIR is not set (ctest sets it)";

    const auto folder = juce::File (juce::String (sourceDir)).getChildFile ("tests/project/fuzz-regressions");
    const auto inputs = folder.findChildFiles (juce::File::findFiles, false, "*");
    ASSERT_FALSE (inputs.isEmpty()) << folder.getFullPathName();

    ScratchFolder scratch;
    for (const auto& input : inputs)
    {
        if (input.getFileName() == "README.md")
            continue;

        SCOPED_TRACE (input.getFileName().toStdString());
        const auto destination = scratch / "dest";
        destination.deleteRecursively();
        destination.createDirectory();

        const auto verified = outcome (input, {}, true);
        EXPECT_EQ (outcome (input, destination, false), verified);

        for (const auto& path : treeBelow (destination))
            EXPECT_TRUE (path == "media" || path == "sources" || isProjectMemberName (path.data(), path.size())) << path;
        for (const auto& path : treeBelow (scratch.folder))
            EXPECT_EQ (path.rfind ("dest", 0), 0u) << "created outside the destination: " << path;
    }
}
