// Samples whose audio and overviews are shared with copies held elsewhere (a save's snapshot, an undo
// entry): every operation that changes the library's audio leaves each held copy exactly as it was
// (its overviews included) and gives each sample it changed audio of a new identity, so a save
// never writes audio changed after its snapshot and never takes a changed sample's member from the
// previous file.

#include "ProcessingTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace zorvi::processingtest;

namespace
{
constexpr int proposedOnset = hitFrame - 36;

Processor::CellProcessingEdits offsetEdit (int offsetMs)
{
    Processor::CellProcessingEdits edits;
    edits.updateOffset = true;
    edits.editOffset = offsetMs;
    return edits;
}

struct Writer
{
    const char* name;
    std::function<bool (Processor&, juce::String&)> run;
    int renewedSamples; // how many samples' processed audio the operation changes (an undo: none, it
                        // brings back the buffers held before, identities included)
};

bool autoTrim (Processor& processor, juce::String& message)
{
    {
        const std::lock_guard<std::mutex> lock (processor.samplesMutex);
        // Every take starts 1 ms late: each gets a proposal.
        for (auto& sample : processor.samples)
            sample.sourceZeroStartSample = proposedOnset + 48 + 240;
    }
    Processor::AutoTrimPlan plan;
    return processor.analyseAutoTrim (plan, message, {}) && processor.applyAutoTrim (plan, message, {});
}
} // namespace

// Catches any writer of sample audio or overviews that writes through a buffer or tables a copy
// still holds (the copy would change under the save writing it), or that keeps the old identity for
// new audio (the next save would copy the stale member from the previous file).
TEST (SharedSampleAudio, EveryWriterLeavesHeldCopiesAloneAndRenewsWhatItChanges)
{
    const std::vector<Writer> writers {
        { "apply cell", [] (Processor& p, juce::String& m) { return p.reapplyCellProcessingSettingsInternal (0, 0, false, offsetEdit (-10), m, {}); }, 1 },
        { "apply all", [] (Processor& p, juce::String& m) { return p.reapplyCellProcessingSettingsInternal (-1, -1, true, offsetEdit (-10), m, {}); }, 4 },
        { "reload library", [] (Processor& p, juce::String& m) {
             p.fadeOutMs[1] = 90;
             return p.reapplyCurrentProcessingSettings (m, {});
         }, 4 },
        { "auto trim", autoTrim, 4 },
        { "auto trim undo", [] (Processor& p, juce::String& m) { return autoTrim (p, m) && p.undoAutoTrim (m); }, 0 },
    };

    for (const auto& writer : writers)
    {
        SCOPED_TRACE (writer.name);
        auto processor = makeProcessor();
        fillLiveLibrary (*processor, 2, 2);

        std::vector<Processor::CapturedSample> held;
        std::vector<juce::String> before;
        {
            const std::lock_guard<std::mutex> lock (processor->samplesMutex);
            held.assign (processor->samples.begin(), processor->samples.end());
            for (const auto& sample : held)
                before.push_back (fingerprint (sample));
        }
        for (const auto& sample : held)
        {
            ASSERT_TRUE (sample.audio.isShared()) << "the copy shares the sample's buffer";
            ASSERT_TRUE (sample.slotWaveforms.isShared()) << "the copy shares the sample's overviews";
        }

        juce::String message;
        ASSERT_TRUE (writer.run (*processor, message)) << message;

        int renewed = 0;
        const std::lock_guard<std::mutex> lock (processor->samplesMutex);
        ASSERT_EQ (processor->samples.size(), held.size());
        for (size_t k = 0; k < held.size(); ++k)
        {
            SCOPED_TRACE (k);
            EXPECT_EQ (fingerprint (held[k]), before[k]) << "a held copy changed";
            const auto& now = processor->samples[k];
            const bool sameAudio = now.audio.get().getNumSamples() == held[k].audio.getNumSamples()
                                   && now.audio.getReadPointer (0) == held[k].audio.getReadPointer (0);
            if (now.audio.getIdentity() != held[k].audio.getIdentity())
                ++renewed;
            else
                EXPECT_TRUE (sameAudio) << "an unchanged identity is the very same buffer";
            EXPECT_EQ (now.raw.getIdentity(), held[k].raw.getIdentity()) << "no writer changes a raw capture";
        }
        EXPECT_EQ (renewed, writer.renewedSamples);
    }
}
