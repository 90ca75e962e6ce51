// The open reads a project's audio where it lies in the file it checked: nothing of the media is
// unpacked into the project's folder, and a file that changes between the check and the read is
// refused, with the processor as it was.

#include "ProjectTestSupport.h"

#include "project/ProjectArchive.h"
#include "project/ProjectMedia.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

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

// Catches a member read in place that differs in any bit, any refusal or any "as written" answer
// from the guarded reader reading the same bytes as a file: every channel count a member may have
// (each count has a copy of its own, which copies four frames and four channels at a time), at
// lengths of whole and partial blocks, with negative zero, a denormal, values beyond +-1,
// not-a-number and infinities (alone in any channel too); a member stated at another rate;
// members of other layouts, which take the guarded reader's own way.
TEST (ProjectMediaMember, ReadsInPlaceExactlyAsTheGuardedReaderReadsTheFile)
{
    namespace zp = zorvi::project;
    zorvi::test::ScopedTemporaryFolder folder;
    const auto scratch = folder.get().getChildFile ("scratch");
    ASSERT_TRUE (scratch.createDirectory());

    const auto makeBuffer = [] (int channels, bool finite, int frames = 70000) { // more than one block of the reader
        juce::AudioBuffer<float> buffer (channels, frames);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (c, i, 1.5f * std::sin (0.001f * (float) (i + 977 * c)));
        buffer.setSample (channels - 1, 3, -0.0f);
        buffer.setSample (0, 4, 1.0e-40f);
        if (! finite)
        {
            buffer.setSample (0, 5, std::numeric_limits<float>::quiet_NaN());
            buffer.setSample (channels - 1, frames - 1, -std::numeric_limits<float>::infinity());
        }
        return buffer;
    };
    // Only one sample not finite, in a channel of its own and at a frame a block copies in the
    // middle of its frames.
    const auto makeOneNotFinite = [&makeBuffer] (int channels, int frames) {
        auto buffer = makeBuffer (channels, true, frames);
        buffer.setSample ((channels * 7 + 3) % channels, 1001, std::numeric_limits<float>::infinity());
        return buffer;
    };

    struct Case
    {
        juce::String name;
        std::function<void (const juce::File&)> write;
        double documentRate;
    };
    std::vector<Case> cases;
    for (const int channels : { 1, 2, 3, 10, 32 })
        for (const bool finite : { true, false })
            cases.push_back ({ juce::String (channels) + (finite ? " finite" : " with non-finite"),
                               [=] (const juce::File& f) { zp::writeAudio (f, makeBuffer (channels, finite), 48000.0); }, 48000.0 });
    // Every channel count a member may have, at a length that is no whole number of blocks nor of
    // the frames a block copies at once.
    for (int channels = 1; channels <= 32; ++channels)
    {
        cases.push_back ({ juce::String (channels) + " finite, 9001 frames",
                           [=] (const juce::File& f) { zp::writeAudio (f, makeBuffer (channels, true, 9001), 48000.0); }, 48000.0 });
        cases.push_back ({ juce::String (channels) + " with non-finite, 9003 frames",
                           [=] (const juce::File& f) { zp::writeAudio (f, makeBuffer (channels, false, 9003), 48000.0); }, 48000.0 });
        cases.push_back ({ juce::String (channels) + " with one non-finite, 9002 frames",
                           [=] (const juce::File& f) { zp::writeAudio (f, makeOneNotFinite (channels, 9002), 48000.0); }, 48000.0 });
    }
    cases.push_back ({ "stated at another rate", [=] (const juce::File& f) { zp::writeAudio (f, makeBuffer (2, true), 44100.0); }, 48000.0 });
    cases.push_back ({ "16-bit", [=] (const juce::File& f) {
                          juce::WavAudioFormat wav;
                          f.deleteFile();
                          std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (f), 48000.0, 2, 16, {}, 0));
                          ASSERT_NE (writer, nullptr);
                          const auto buffer = makeBuffer (2, true);
                          writer->writeFromAudioSampleBuffer (buffer, 0, 100);
                      }, 48000.0 });
    cases.push_back ({ "with a chunk of its own", [=] (const juce::File& f) {
                          zp::writeAudio (f, makeBuffer (2, true), 48000.0);
                          juce::FileOutputStream out (f);
                          const char chunk[] = { 'J', 'U', 'N', 'K', 2, 0, 0, 0, 9, 9 };
                          out.write (chunk, sizeof (chunk));
                      }, 48000.0 });
    cases.push_back ({ "without frames", [=] (const juce::File& f) { zp::writeAudio (f, juce::AudioBuffer<float> (2, 0), 48000.0); }, 48000.0 });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name.toStdString());
        const auto file = folder.get().getChildFile ("member.wav");
        c.write (file);

        juce::String fileError, memberError;
        juce::AudioBuffer<float> fromFile, fromMember;
        bool fileAsWritten = false, memberAsWritten = false;
        try
        {
            fromFile = zp::readAudio (file, c.documentRate, &fileAsWritten);
        }
        catch (const std::runtime_error& e)
        {
            fileError = e.what();
        }
        const auto descriptor = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY);
        ASSERT_GE (descriptor, 0);
        const zp::ArchiveMember member { "media/0.wav", 0, file.getSize(), 0 };
        try
        {
            fromMember = zp::readAudioMember (descriptor, member, scratch, c.documentRate, &memberAsWritten);
        }
        catch (const std::runtime_error& e)
        {
            memberError = e.what();
        }
        ::close (descriptor);

        EXPECT_EQ (memberError, fileError);
        EXPECT_EQ (memberAsWritten, fileAsWritten);
        ASSERT_EQ (fromMember.getNumChannels(), fromFile.getNumChannels());
        ASSERT_EQ (fromMember.getNumSamples(), fromFile.getNumSamples());
        for (int ch = 0; ch < fromFile.getNumChannels(); ++ch)
            EXPECT_EQ (std::memcmp (fromMember.getReadPointer (ch), fromFile.getReadPointer (ch), sizeof (float) * (size_t) fromFile.getNumSamples()), 0);
        EXPECT_TRUE (scratch.findChildFiles (juce::File::findFiles, false).isEmpty()) << "a scratch copy stays behind";
    }
}
