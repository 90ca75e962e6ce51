// Whole projects through save and open: libraries made by the processor's own operations come back
// exactly, and saving the opened project again gives the same archive byte for byte.

#include "ProjectTestSupport.h"

#include "project/ProjectArchive.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace zorvi::projecttest;

namespace
{
// Selects how the test builds its library. Both kinds then go through the same edits of the first
// sample and the same save, open, save and comparison, so a new kind needs only its own branch at
// the start of the test and an entry in the instantiation.
enum class Library
{
    liveTakes,
    stemImport
};

struct RoundTripCase
{
    // Becomes the suffix of the test's name, so it must be unique and hold only characters
    // GoogleTest accepts there: letters, digits and underscores.
    const char* name;
    Library library;
};

// GoogleTest builds a new fixture for each parameter, so the two libraries never share a folder
// and can both write first.zorvi and second.zorvi.
class ProjectRoundTrip : public ::testing::TestWithParam<RoundTripCase>
{
protected:
    zorvi::test::ScopedTemporaryFolder folder;
};

// Copies the bits instead of converting the number: 0x80000000 gives negative zero, where a cast
// would give 2147483648.0.
float fromBits (juce::uint32 bits)
{
    float value;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}
} // namespace

// Catches any member, sample field, audio bit, cell, import record or flag (a take's missing-audio
// mark included) that the save drops or the open restores differently, and any nondeterminism in
// what the save writes.
TEST_P (ProjectRoundTrip, OpenedAndSavedAgainGivesTheSameArchive)
{
    auto original = makeLiveProcessor();
    if (GetParam().library == Library::liveTakes)
    {
        // A finished live library with applied and pending Dynamics edits and a punch target.
        original->setMatrixDimensions (2, 2);
        recordLiveTakes (*original, 4);
        ASSERT_EQ (original->getCaptureStats().sampleCount, 4);
        ASSERT_TRUE (original->acceptLiveReview());
        original->setCaptureSlotName (1, "Snare Top");
        original->setMatrixClamp (1, 3, 0, 2);

        auto dynamics = original->getDynamicsSnapshot().settings;
        // These settings are applied first and tightness is changed only afterwards. That order
        // leaves applied and pending settings that differ, so the project has to carry both;
        // applying last would leave nothing pending.
        dynamics.amount = 0.6f;
        dynamics.curve = 1;
        original->setDynamicsSettings (dynamics);
        original->applyDynamics();
        dynamics.tightness = 0.25f;
        original->setDynamicsSettings (dynamics);
        ASSERT_TRUE (original->dynamicsPending.load());
        ASSERT_TRUE (original->appliedDynamicsSettings.initialised);

        original->preparePunchTarget (1, 1);
        ASSERT_TRUE (original->punchTargetsValid.load());

        // Instrument sampling settings and plan, and routes as an opened project holds them before
        // its instrument is back.
        {
            // This lock ends with its block, before samplesMutex is taken below, so the two are
            // not held together here.
            const std::lock_guard<std::mutex> lock (original->samplingPlanMutex);
            auto settings = original->samplingSettings;
            settings.midiNote = 40;
            settings.velocityLayers = 3;
            settings.repetitions = 4;
            settings.renderMode = 2;
            original->samplingSettings = zorvi::MidiSamplingSequence::sanitise (settings);
            original->samplingPlan.valid = true;
            // Two neighbouring keys each get a different field set, so a restore that drops a
            // field or shifts the keys by one shows up when the plans' XML is compared.
            original->samplingPlan.keys[41].include = 1;
            original->samplingPlan.keys[42].ownRR = 3;
            original->samplingPlan.current = 41;
        }
        original->virtualInstrumentOutputBus[0] = 1;
        original->virtualInstrumentOutputBus[7] = 0;

        // A take the device dropped cycles of keeps its mark.
        const std::lock_guard<std::mutex> lock (original->samplesMutex);
        // Only this sample gets the value 3, which the count over the matrix near the end relies
        // on. The lock is released at the end of this branch; the block after it takes the same
        // mutex, which is not recursive.
        original->samples[1].droppedDeviceCycles = 3;
    }
    else
    {
        importThreeStems (*original, folder.get().getChildFile ("stems"));
        ASSERT_GT (original->getCaptureStats().sampleCount, 0);
        ASSERT_EQ (original->importedSourceFiles.size(), 3);
    }

    // Values no recording produces: negative zero, denormals and values beyond 1. (Samples that
    // are not finite are read as silence: media come from outside, and the reader of outside audio
    // lets no infinity or not-a-number into the library.)
    {
        const std::lock_guard<std::mutex> lock (original->samplesMutex);
        auto& sample = original->samples.front();
        ASSERT_GT (sample.raw.getNumSamples(), 8);
        // The stored audio and the raw audio are checked separately after the open, so both get
        // the special values.
        for (auto* audio : { &sample.audio, &sample.raw })
        {
            auto* buffer = &audio->writable();
            // Negative zero equals zero in a float comparison, so losing its sign shows only in
            // the bits. The next two patterns are the smallest positive denormal and the negative
            // denormal furthest from zero, which any flush to zero would wipe out.
            buffer->setSample (0, 0, fromBits (0x80000000u));
            buffer->setSample (0, 1, fromBits (0x00000001u));
            buffer->setSample (0, 2, fromBits (0x807fffffu));
            buffer->setSample (0, 3, -1.0e30f);
            buffer->setSample (0, 4, 3.5f);
        }
    }

    const auto first = folder.get().getChildFile ("first.zorvi");
    ASSERT_EQ (save (*original, first), "");

    auto reopened = makeLiveProcessor();
    ASSERT_EQ (open (*reopened, first), "");
    const auto second = folder.get().getChildFile ("second.zorvi");
    ASSERT_EQ (saveWithHeldEditorState (*reopened, second), "");

    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole archives.
    EXPECT_TRUE (readBytes (first) == readBytes (second));

    // Equal archives alone prove too little: a field the save leaves out would be missing from
    // both files and they would still match. From here on the reopened processor is compared with
    // the original in memory.
    EXPECT_EQ (reopened->createStateXml()->toString(), original->createStateXml()->toString());
    {
        const std::lock_guard<std::mutex> lockA (original->samplesMutex);
        const std::lock_guard<std::mutex> lockB (reopened->samplesMutex);
        // Stops the test on a mismatch, because the loop below uses the original's indices on the
        // reopened samples.
        ASSERT_EQ (reopened->samples.size(), original->samples.size());
        for (size_t n = 0; n < original->samples.size(); ++n)
        {
            const auto& a = original->samples[n];
            const auto& b = reopened->samples[n];
            EXPECT_EQ (audioChecksum (b.audio), audioChecksum (a.audio)) << n;
            EXPECT_EQ (audioChecksum (b.raw), audioChecksum (a.raw)) << n;
            EXPECT_EQ (b.sourceOrder, a.sourceOrder);
            EXPECT_EQ (b.droppedDeviceCycles, a.droppedDeviceCycles) << "the missing-audio mark of sample " << n;
            EXPECT_EQ (b.slotNames, a.slotNames);
            // Compares the whole member byte for byte, with no tolerance for rounding.
            EXPECT_EQ (std::memcmp (&b.slotWaveforms->slotWaveformMaximum, &a.slotWaveforms->slotWaveformMaximum, sizeof (a.slotWaveforms->slotWaveformMaximum)), 0);
        }
        // Cells name their sample by index, so equal indices mean the same take only because the
        // loop above found the samples in the same order.
        for (size_t cell = 0; cell < original->matrixTable.size(); ++cell)
            EXPECT_EQ (reopened->matrixTable[cell].sampleIndex, original->matrixTable[cell].sampleIndex) << cell;
        EXPECT_EQ (reopened->nextSourceOrder.load(), original->nextSourceOrder.load());
    }
    {
        const std::lock_guard<std::mutex> lockA (original->importMutex);
        const std::lock_guard<std::mutex> lockB (reopened->importMutex);
        EXPECT_EQ (reopened->offlineImportAnalysis.hits.size(), original->offlineImportAnalysis.hits.size());
        ASSERT_EQ (reopened->importedSourceFiles.size(), original->importedSourceFiles.size());
        for (int k = 0; k < original->importedSourceFiles.size(); ++k)
        {
            // The copies live in the open project's folder under their own names.
            const auto& copy = reopened->importedSourceFiles[k];
            EXPECT_EQ (copy.getFileName(), original->importedSourceFiles[k].getFileName());
            EXPECT_TRUE (copy.isAChildOf (reopened->projectStagingDirectory.get()->getFolder()));
            EXPECT_TRUE (readBytes (copy) == readBytes (original->importedSourceFiles[k]));
        }
        EXPECT_EQ (reopened->importLeadFileIndex, original->importLeadFileIndex);
        EXPECT_EQ (reopened->importProcessingValid, original->importProcessingValid);
    }
    if (GetParam().library == Library::liveTakes)
    {
        // One matching cell is the only right answer: zero means the mark was lost on the way to
        // the matrix, more than one that it spread to other takes.
        int marked = 0;
        for (int column = 0; column < reopened->columns.load(); ++column)
            for (int row = 0; row < reopened->rows.load(); ++row)
                marked += reopened->getCellInfo (column, row).droppedDeviceCycles == 3 ? 1 : 0;
        EXPECT_EQ (marked, 1) << "the reopened matrix shows the damaged take as whole";
    }
    // Compares just the rest of the line after the word "dynamics". The original's undo count of 1
    // is rewritten to 0 before comparing; where that text is absent, the replacement changes
    // nothing.
    EXPECT_EQ (describe (*reopened).fromFirstOccurrenceOf ("dynamics", false, false).upToFirstOccurrenceOf ("\n", false, false),
               describe (*original).fromFirstOccurrenceOf ("dynamics", false, false).upToFirstOccurrenceOf ("\n", false, false).replace (
                   " undo 1 ", " undo 0 "))
        << "Dynamics settings, the punch target and its corridor come back; the undo history does not";
    {
        const std::lock_guard<std::mutex> lockA (original->samplingPlanMutex);
        const std::lock_guard<std::mutex> lockB (reopened->samplingPlanMutex);
        EXPECT_TRUE (reopened->samplingSettings == original->samplingSettings);
        EXPECT_EQ (reopened->samplingPlan.toXml()->toString(), original->samplingPlan.toXml()->toString());
    }
    for (size_t s = 0; s < 10; ++s)
        EXPECT_EQ (reopened->virtualInstrumentOutputBus[s].load(), original->virtualInstrumentOutputBus[s].load()) << s;
    EXPECT_EQ (reopened->captureMode.load(), original->captureMode.load());
    EXPECT_EQ (reopened->importedSlotMask.load(), original->importedSlotMask.load());
    // Still the first file, although the second was written since: the helper's save does not move
    // the processor to its target.
    EXPECT_EQ (reopened->currentProjectFile.get(), first);
    EXPECT_FALSE (reopened->listening.load());
    // An opened project counts as modified since export exactly when at least one cell is filled,
    // so an empty matrix would have to give false.
    EXPECT_EQ (reopened->modifiedSinceExport.load(), reopened->filledCellCount.load() >= 1);
}

// The last argument names each case after its label instead of its index, as in
// Libraries/ProjectRoundTrip.OpenedAndSavedAgainGivesTheSameArchive/stemImport, which a test
// filter can select.
INSTANTIATE_TEST_SUITE_P (Libraries, ProjectRoundTrip,
                          ::testing::Values (RoundTripCase { "liveTakes", Library::liveTakes },
                                             RoundTripCase { "stemImport", Library::stemImport }),
                          [] (const auto& info) { return std::string (info.param.name); });
