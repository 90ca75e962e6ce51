// The open reads a project's audio where it lies in the file it checked: nothing of the media is
// unpacked into the project's folder, and a file that changes between the check and the read is
// refused, with the processor as it was.

#include "ProjectTestSupport.h"

#include "project/ProjectArchive.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

using namespace zorvi::projecttest;

namespace
{
struct ProjectMediaInPlace : ::testing::Test
{
    zorvi::test::ScopedTemporaryFolder folder;
    juce::File project = folder.get().getChildFile ("kit.zorvi");
    Processor saved;

    void SetUp() override
    {
        saved.resetToDefaultPresetState();
        fillLibrary (saved, 3, 2000, 4);
        ASSERT_EQ (save (saved, project), "");
    }
};
} // namespace

// Catches an open that unpacks the library's audio into the project's folder, where it would lie
// as a second copy of the whole library for as long as the project is open.
TEST_F (ProjectMediaInPlace, TheOpenedFolderHoldsNoCopyOfTheMedia)
{
    Processor opened;
    opened.resetToDefaultPresetState();
    ASSERT_EQ (open (opened, project), "");
    // Every sample with a checksum of every bit of its audio, as saved.
    const auto samplesOf = [] (Processor& p) {
        return describe (p).fromFirstOccurrenceOf ("samples", false, false).fromFirstOccurrenceOf ("\n", false, false).upToFirstOccurrenceOf ("cells", false, false);
    };
    EXPECT_EQ (samplesOf (opened), samplesOf (saved));
    const auto staging = opened.projectStagingDirectory.get();
    ASSERT_NE (staging, nullptr);
    EXPECT_TRUE (staging->getFolder().getChildFile ("project.xml").existsAsFile()) << "the document is unpacked";
    EXPECT_TRUE (staging->getFolder().findChildFiles (juce::File::findFiles, true, "*.wav").isEmpty());
}

// Catches an open that reads audio from a file changed after its check (bytes nobody checked),
// or one that leaves anything changed when it refuses.
TEST_F (ProjectMediaInPlace, AFileChangedBetweenCheckAndReadIsRefused)
{
    Processor other;
    other.resetToDefaultPresetState();
    fillLibrary (other, 1, 100, 9);
    const auto before = describe (other);

    juce::String error;
    const bool ok = other.openProjectFile (project, error, [this] (float, const juce::String& phase) {
        if (phase == "READING SETTINGS")
        {
            juce::FileOutputStream out (project);
            ASSERT_TRUE (out.openedOk());
            out.writeByte (0);
        }
    });
    EXPECT_FALSE (ok);
    EXPECT_EQ (error, "Project checksum mismatch");
    EXPECT_EQ (describe (other), before);

    // The file as it is now (one byte longer, its end record no longer last) is refused as any
    // such file is; the user's next step, opening a sound file, works.
    Processor again;
    again.resetToDefaultPresetState();
    EXPECT_EQ (open (again, project), "Missing project commit record");
    ASSERT_EQ (save (saved, project), "");
    EXPECT_EQ (open (again, project), "");
}
