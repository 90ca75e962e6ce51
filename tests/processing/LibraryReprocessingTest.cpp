// Reloading the library-wide settings into the library: the empty library, live libraries rebuilt
// from their raw captures, and stem libraries imported again, with what a failure must keep.

#include "ProcessingTestSupport.h"

#include "support/AudioFiles.h"
#include "support/SyntheticHits.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

using namespace zorvi::processingtest;

namespace
{
struct ReloadFixture : OperationFixture
{

    bool reload (const Processor::ProgressCallback& callback = {})
    {
        progress.clear();
        return processor->reapplyCurrentProcessingSettings (message, callback ? callback : record);
    }
};

/** The pending and applied processing settings and the Dynamics state, as one text. */
juce::String settingsAndDynamics (const Processor& processor)
{
    juce::String text;
    for (const bool applied : { false, true })
    {
        const auto s = processor.getProcessingSettings (applied);
        text << s.startOffsetMs << "/" << (int) s.manualNoiseFloor << "/" << s.manualNoiseFloorDb << "/" << s.autoEndThresholdDb << "/"
             << s.autoEndPadMs;
        for (const auto& tail : s.slots)
            text << "/" << (int) tail.tailManual << ":" << tail.tailEndMs << ":" << tail.fadeOutMs << ":" << (int) tail.fadeCurve;
        text << "\n";
    }
    for (const auto* d : { &processor.pendingDynamicsSettings, &processor.appliedDynamicsSettings })
        text << (int) d->initialised << (int) d->adaptiveRr << d->curve << "/" << d->low << "/" << d->high << "/" << d->amount << "/"
             << d->tightness << "\n";
    text << (int) processor.dynamicsPending.load() << " " << (int) processor.dynamicsGainUndoStack.size();
    return text;
}

/** The stem import's record: sources, lead, stored analysis and the values it was built with. */
juce::String importRecord (Processor& processor)
{
    const std::lock_guard<std::mutex> lock (processor.importMutex);
    juce::String text;
    for (const auto& file : processor.importedSourceFiles)
        text << file.getFullPathName() << ";";
    const auto& built = processor.importProcessingSnapshot;
    text << processor.importLeadFileIndex << "/" << (int) processor.importAnalysisValid << "/" << (int) processor.offlineImportAnalysis.hits.size()
         << "/" << built.startOffsetMs << "/" << built.fadeOutMs << "/" << built.fadeCurve << "/" << (int) built.manualNoiseFloor << "/"
         << built.manualNoiseFloorDb;
    return text;
}
} // namespace

// Catches an empty library that is not simply given the pending settings.
TEST_F (ReloadFixture, AnEmptyLibraryOnlyPromotesTheSettings)
{
    processor->sampleStartOffsetMs = -7;
    const int generation = processor->sampleEditGeneration.load();
    ASSERT_TRUE (reload());
    EXPECT_EQ (message, "Processing settings applied");
    EXPECT_EQ (processor->appliedSampleStartOffsetMs.load(), -7);
    EXPECT_EQ (processor->sampleEditGeneration.load(), generation + 1);
    const std::vector<std::pair<float, juce::String>> expected { { 0.0f, "APPLYING SETTINGS" }, { 1.0f, "COMPLETE" } };
    EXPECT_EQ (progress, expected);
}

// Catches a live reload that misses samples, reports the wrong progress, or leaves the settings
// unapplied.
TEST_F (ReloadFixture, ALiveLibraryIsRebuiltFromItsRawCaptures)
{
    fillLiveLibrary (*processor, 4, 3);
    processor->fadeOutMs[1] = 90;
    processor->autoEndPadMs = 120;
    ASSERT_TRUE (processor->haveCurrentProcessingSettingsChanged());
    ASSERT_TRUE (reload()) << message;
    EXPECT_EQ (message, "Rebuilt 12 live samples");
    ASSERT_EQ (progress.size(), 15u);
    EXPECT_EQ (progress.front(), (std::pair<float, juce::String> { 0.0f, "REBUILDING LIVE SAMPLES" }));
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (progress[(size_t) i + 1].second, "REBUILDING LIVE SAMPLES " + juce::String (i + 1) + "/12");
    EXPECT_EQ (progress[13], (std::pair<float, juce::String> { 0.96f, "FINALIZING LIBRARY" }));
    EXPECT_FALSE (processor->haveCurrentProcessingSettingsChanged());
    for (const auto& sample : processor->samples)
    {
        EXPECT_EQ (sample.requestedSlotFadeOutMs[1], 90);
        EXPECT_EQ (sample.slotAppliedFadeOutSamples[1], 90 * 48);
        EXPECT_EQ (sample.requestedAutoEndPadMs, 120);
    }
}

// Catches a live reload that searches the zero start again for a take Auto Trim aligned, or that
// keeps an END a single cell was given.
TEST_F (ReloadFixture, AutoTrimStartsSurviveAndSingleCellEditsAreReplaced)
{
    fillLiveLibrary (*processor, 2, 2);
    Processor::AutoTrimPlan plan;
    ASSERT_TRUE (processor->analyseAutoTrim (plan, message, {}));
    ASSERT_TRUE (processor->applyAutoTrim (plan, message, {}));
    Processor::CellProcessingEdits edits;
    edits.updateManual[0] = edits.editManual[0] = true;
    edits.updateEnd[0] = true;
    edits.editEnd[0] = 300;
    ASSERT_TRUE (processor->reapplyCellProcessingSettingsInternal (1, 1, false, edits, message, {}));

    ASSERT_TRUE (reload()) << message;
    for (const auto& sample : processor->samples)
    {
        EXPECT_EQ (sample.sourceZeroStartSample, hitFrame - 36) << "the start Auto Trim found, not the searched 2400";
        EXPECT_EQ (sample.appliedOffsetSamples, -240);
        EXPECT_FALSE (sample.requestedManualEnd[0]);
        EXPECT_EQ (sample.requestedOffsetMs, -5);
    }
}

// Catches a failed live reload that writes part of the library or applies the settings.
TEST_F (ReloadFixture, AFailedLiveReloadChangesNothing)
{
    const struct
    {
        const char* name;
        std::function<void (Processor::CapturedSample&)> change;
        const char* message;
    } rows[] = {
        { "a sample without raw capture", [] (auto& s) { s.raw = {}; }, "Original live capture is not available" },
        { "a raw capture without a hit", [] (auto& s) { s.raw.writable().clear(); }, "Live sample could not be rebuilt" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        processor->clearSamples();
        fillLiveLibrary (*processor, 2, 2);
        processor->fadeOutMs[0] = 60;
        {
            const std::lock_guard<std::mutex> lock (processor->samplesMutex);
            row.change (processor->samples[3]);
        }
        const auto before = ProcessorState::of (*processor);
        const auto settings = settingsAndDynamics (*processor);
        EXPECT_FALSE (reload());
        EXPECT_EQ (message, row.message);
        EXPECT_TRUE (ProcessorState::of (*processor) == before);
        EXPECT_EQ (settingsAndDynamics (*processor), settings);
        EXPECT_TRUE (processor->haveCurrentProcessingSettingsChanged()) << "the settings window still shows them unapplied";
    }
}

//==============================================================================
namespace
{
constexpr double stemRate = 16000.0;

struct StemReloadFixture : ReloadFixture
{
    zorvi::test::ScopedTemporaryFolder folder;

    juce::File file (const juce::String& name) const { return folder.get().getChildFile (name); }

    /** Three stems (kick, snare, room) of `hits` hits 400 ms apart. */
    juce::Array<juce::File> writeStems (int hits)
    {
        juce::Array<juce::File> stems { file ("kick.wav"), file ("snare.wav"), file ("room.wav") };
        for (int s = 0; s < stems.size(); ++s)
        {
            std::vector<zorvi::testing::SyntheticHit> list;
            for (int k = 0; k < hits; ++k)
                list.push_back ({ zorvi::testing::framesFor (200.0 + 400.0 * k, stemRate), (0.1f + 0.06f * (float) k) / (float) (s + 1), 30.0 });
            auto audio = zorvi::testing::makeSilence (s == 2 ? 2 : 1, zorvi::testing::framesFor (400.0 * hits + 600.0, stemRate));
            for (int c = 0; c < audio.getNumChannels(); ++c)
                zorvi::testing::addDecayingNoiseHits (audio, c, stemRate, list, (juce::uint32) (s * 3 + c + 1));
            EXPECT_TRUE (zorvi::testing::writeAudioFile (stems.getReference (s), audio, stemRate, 24));
        }
        return stems;
    }

    /** Imports twelve hits through an analysis and a reviewed 3 x 4 build. */
    void importReviewed()
    {
        const auto stems = writeStems (12);
        Processor::OfflineImportAnalysis analysis;
        ASSERT_TRUE (processor->processAudioStems (stems, 0, message, {}, &analysis, nullptr)) << message;
        analysis.velocityColumns = 3;
        analysis.roundRobinRows = 4;
        for (size_t k = 0; k < analysis.hits.size(); ++k)
        {
            analysis.hits[k].included = true;
            analysis.hits[k].velocityColumn = (int) k % 3;
            analysis.hits[k].roundRobinRow = (int) k / 3;
        }
        ASSERT_TRUE (processor->processAudioStems (stems, 0, message, {}, nullptr, &analysis)) << message;
        ASSERT_EQ (processor->samples.size(), 12u);
    }

    /** Dynamics work to keep: initialised settings in both copies and one gain per hit. */
    void setUpDynamics()
    {
        const std::lock_guard<std::mutex> lock (processor->samplesMutex);
        processor->appliedDynamicsSettings = Processor::DynamicsSettings { true, true, 1, -30.0f, -8.0f, 0.4f, 0.2f };
        processor->pendingDynamicsSettings = Processor::DynamicsSettings { true, false, 2, -28.0f, -9.0f, 0.6f, 0.1f };
        processor->dynamicsPending = true;
        for (auto& sample : processor->samples)
            sample.dynamicsGainDb = 0.25f * (float) sample.sourceOrder - 1.0f;
    }

    std::map<int, float> gainsByHit() const
    {
        std::map<int, float> gains;
        for (const auto& sample : processor->samples)
            gains[sample.sourceOrder] = sample.dynamicsGainDb;
        return gains;
    }
};
} // namespace

// Catches a stem reload that loses the Dynamics work when the same hits come back, drops the
// applied settings, or leaves the import's processing record behind.
TEST_F (StemReloadFixture, TheSameHitsKeepTheirDynamicsGains)
{
    importReviewed();
    setUpDynamics();
    const auto gains = gainsByHit();
    const auto pending = processor->pendingDynamicsSettings;
    processor->fadeOutMs[0] = 80;
    processor->sampleStartOffsetMs = -3;

    ASSERT_TRUE (reload()) << message;
    EXPECT_TRUE (message.startsWith ("Imported 3 stems, sliced 12 hits")) << message;
    EXPECT_FALSE (message.contains ("Dynamics reset"));
    EXPECT_EQ (gainsByHit(), gains);
    EXPECT_EQ (processor->pendingDynamicsSettings.curve, pending.curve);
    EXPECT_EQ (processor->appliedDynamicsSettings.low, -30.0f);
    EXPECT_TRUE (processor->dynamicsPending.load());
    EXPECT_FALSE (processor->reprocessBusy.load());
    EXPECT_FALSE (processor->haveCurrentProcessingSettingsChanged());
    for (const auto& sample : processor->samples)
        EXPECT_EQ (sample.requestedSlotFadeOutMs[0], 80);
    EXPECT_EQ (processor->importProcessingSnapshot.fadeOutMs, 80);
    EXPECT_EQ (processor->importProcessingSnapshot.startOffsetMs, -3);
}

// Catches a reload that maps Dynamics gains onto different hits without saying so.
TEST_F (StemReloadFixture, AnotherHitCountResetsTheDynamicsAndSaysSo)
{
    const auto stems = writeStems (12);
    ASSERT_TRUE (processor->processAudioStems (stems, 0, message, {}, nullptr, nullptr)) << message;
    setUpDynamics();
    writeStems (10); // the direct build analyses the stems again: ten hits now
    ASSERT_TRUE (reload()) << message;
    EXPECT_EQ (processor->samples.size(), 10u);
    EXPECT_TRUE (message.endsWith ("; Dynamics reset: source hit mapping changed")) << message;
    EXPECT_FALSE (processor->pendingDynamicsSettings.initialised);
}

// Catches a failed stem reload that leaves anything changed: a missing source, a stem rewritten
// since its analysis (the import refuses it), or an exception from inside the import. Library,
// matrix, Dynamics state, import record and both settings copies stay as they were.
TEST_F (StemReloadFixture, AFailedStemReloadLeavesEverythingAsItWas)
{
    importReviewed();
    setUpDynamics();
    processor->fadeOutMs[0] = 80;

    const auto moveRoom = [this] { return file ("room.wav").moveFileTo (file ("moved.wav")); };
    const auto restoreRoom = [this] { file ("moved.wav").moveFileTo (file ("room.wav")); };
    const struct
    {
        const char* name;
        std::function<void()> prepare, undo;
        Processor::ProgressCallback progress;
        const char* message;
        bool throws;
    } rows[] = {
        { "third stem moved away", [&] { moveRoom(); }, restoreRoom, {}, "Source file is missing: room.wav", false },
        { "exception inside the import", {}, {},
          [] (float, const juce::String& text) {
              if (text.startsWith ("BUILDING SAMPLES"))
                  throw std::runtime_error ("disk gone");
          },
          nullptr, true },
        { "stems rewritten after the analysis", [this] { writeStems (13); }, {}, {},
          "Source files changed after analysis; analyze them again", false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto before = ProcessorState::of (*processor);
        const auto settings = settingsAndDynamics (*processor);
        const auto gains = gainsByHit();
        const auto record = importRecord (*processor);
        if (row.prepare)
            row.prepare();
        if (row.throws)
        {
            EXPECT_THROW (reload (row.progress), std::runtime_error);
        }
        else
        {
            EXPECT_FALSE (reload (row.progress));
            EXPECT_EQ (message, row.message);
        }
        EXPECT_TRUE (ProcessorState::of (*processor) == before);
        EXPECT_EQ (settingsAndDynamics (*processor), settings);
        EXPECT_EQ (gainsByHit(), gains);
        EXPECT_EQ (importRecord (*processor), record);
        EXPECT_FALSE (processor->reprocessBusy.load());
        if (row.undo)
            row.undo();
    }
}

// Catches Dynamics work lost when an exception leaves the import after it replaced the library.
TEST_F (StemReloadFixture, AnExceptionAfterTheImportCommittedStillKeepsTheDynamics)
{
    importReviewed();
    setUpDynamics();
    const auto gains = gainsByHit();
    EXPECT_THROW (reload ([] (float, const juce::String& text) {
                      if (text == "COMPLETE")
                          throw std::runtime_error ("late");
                  }),
                  std::runtime_error);
    EXPECT_EQ (gainsByHit(), gains);
    EXPECT_TRUE (processor->pendingDynamicsSettings.initialised);
    EXPECT_FALSE (processor->reprocessBusy.load());
}

// Catches a stem library reloaded without its sources.
TEST_F (StemReloadFixture, AStemLibraryNeedsItsSourceList)
{
    fillLiveLibrary (*processor, 2, 1);
    processor->captureMode = 1;
    const auto before = ProcessorState::of (*processor);
    EXPECT_FALSE (reload());
    EXPECT_EQ (message, "Original source files are not available");
    EXPECT_TRUE (ProcessorState::of (*processor) == before);
}
