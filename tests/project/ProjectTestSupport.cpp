/*
 * Fills processors with sample libraries in three ways (random buffers, live capture and stem
 * import), passes them through project files, and turns a processor's state into text that can be
 * compared. A typical path fills a processor, saves it, alters the archive with repack, opens the
 * result and compares describe before and after. The helpers reach straight into the processor's
 * members, so library and import lists are touched under their mutexes. Errors from saving and
 * opening travel back as text for the caller to check, while the repacking helpers report trouble
 * through gtest assertions or exceptions.
 */
#include "ProjectTestSupport.h"

#include "project/ProjectArchive.h"
#include "project/ProjectFieldSets.h"
#include "support/ProcessorDriver.h"
#include "support/SyntheticHits.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zorvi::projecttest
{
using zorvi::testing::framesFor;

// The result of the load is dropped, so a missing file gives an empty block and two missing files
// compare as equal.
juce::MemoryBlock readBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

std::unique_ptr<juce::XmlElement> makeEditorState()
{
    auto editor = std::make_unique<juce::XmlElement> ("EDITOR");
    editor->setAttribute ("selectedColumn", 1);
    // The quotes, angle brackets and ampersand have to be escaped in XML, so this value comes back
    // equal only if escaping and parsing match.
    editor->setAttribute ("preset", "Kick \"close\" <a&b>");
    editor->setAttribute ("viewEnd", 0.25);
    auto* setup = editor->createNewChildElement ("AUDIO_SETUP");
    setup->setAttribute ("inputDevice", "Fake In");
    auto* draft = editor->createNewChildElement ("DRAFT");
    draft->setAttribute ("cell", 13);
    draft->setAttribute ("valid", 1);
    return editor;
}

juce::String save (Processor& processor, const juce::File& target)
{
    juce::String error;
    const auto editor = makeEditorState();
    const bool ok = processor.saveProjectFile (target, *editor, error);
    // This checks only that the result and the text agree. A save that fails with a message passes
    // here, so a caller that needs success must compare the returned text with "".
    EXPECT_EQ (ok, error.isEmpty()) << error;
    return error;
}

juce::String saveWithHeldEditorState (Processor& processor, const juce::File& target)
{
    auto editor = juce::parseXML (processor.projectEditorStateXml.get());
    // Empty or malformed text parses to null. The function then returns a message of its own and
    // writes nothing to the target.
    if (editor == nullptr)
        return "no editor state held";
    juce::String error;
    // The boolean result is ignored here, so the returned text is the only sign of a failed save.
    processor.saveProjectFile (target, *editor, error);
    return error;
}

juce::String open (Processor& processor, const juce::File& file)
{
    juce::String error;
    const bool ok = processor.openProjectFile (file, error, {});
    EXPECT_EQ (ok, error.isEmpty()) << error;
    return error;
}

void fillLibrary (Processor& processor, int count, int frames, int seed)
{
    // One generator runs through the samples, channel by channel, so equal arguments give equal
    // audio. Another frame count shifts the values of everything after the first channel.
    juce::Random random (seed);
    const std::lock_guard<std::mutex> lock (processor.samplesMutex);
    for (int n = 0; n < count; ++n)
    {
        Processor::CapturedSample sample;
        sample.audio.writable().setSize (2, frames);
        // nextFloat gives values from 0 up to but not including 1, so the audio lies from -0.5 to
        // 0.5.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                sample.audio.writable().setSample (c, i, random.nextFloat() - 0.5f);
        sample.sampleRate = 48000.0;
        // Numbering starts at 0 on each call, so these orders are unique only when the library was
        // empty before.
        sample.sourceOrder = n;
        // The first slot owns both channels: it starts at channel 0 and spans 2.
        sample.slotChannelStarts[0] = 0;
        sample.slotChannelCounts[0] = 2;
        processor.samples.push_back (std::move (sample));
    }
}

//==============================================================================
std::unique_ptr<Processor> makeLiveProcessor()
{
    auto processor = std::make_unique<Processor>();
    // This driver ends with the function while the processor lives on. recordLiveTakes builds its
    // own driver for the same processor.
    zorvi::testing::ProcessorDriver driver (*processor, 2, 48000.0);
    processor->resetToDefaultPresetState();
    juce::BigInteger inputs;
    // Sets bits 0 and 1, the first two device inputs.
    inputs.setRange (0, 2, true);
    processor->setStandaloneInputChannelMap (inputs);
    // Slots count from zero here, so this puts the second slot on the second input. The first slot
    // keeps what the reset gave it.
    processor->setCaptureSlotInput (1, 1, false);
    driver.feedSilence (512);
    return processor;
}

void recordLiveTakes (Processor& processor, int count)
{
    constexpr double rate = 48000.0;
    zorvi::testing::ProcessorDriver driver (processor, 2, rate);
    zorvi::testing::ProcessorDriver::markFloorsLearned (processor);
    processor.setListening (true);

    // Leaves a tail after the last hit: with count 3 the hits start at 100, 800 and 1500 in a
    // length of 2600, which leaves 1100 for the last one to decay and be captured.
    auto input = zorvi::testing::makeSilence (2, framesFor (count * 700 + 500, rate));
    for (int i = 0; i < count; ++i)
    {
        const auto start = framesFor (100 + 700 * i, rate);
        // Both inputs are hit at the same frame with different noise. Levels rise per take, 0.2,
        // 0.25, 0.3 on the first input and 0.1, 0.14, 0.18 on the second. Up to 37 takes use no
        // seed twice, as the first input's seeds then end at 39.
        zorvi::testing::addDecayingNoiseHits (input, 0, rate, { { start, 0.2f + 0.05f * (float) i, 3.0 } }, (juce::uint32) i + 3);
        zorvi::testing::addDecayingNoiseHits (input, 1, rate, { { start, 0.1f + 0.04f * (float) i, 5.0 } }, (juce::uint32) i + 40);
    }
    driver.feed (input);
    processor.waitForCaptureFilings();
    processor.setListening (false);
}

juce::String importThreeStems (Processor& processor, const juce::File& folder)
{
    constexpr double rate = 16000.0;
    folder.createDirectory();
    const juce::Array<juce::File> stems { folder.getChildFile ("kick.wav"), folder.getChildFile ("snare.aiff"),
                                          folder.getChildFile ("room.wav") };
    for (int s = 0; s < stems.size(); ++s)
    {
        auto audio = zorvi::testing::makeSilence (1, framesFor (4 * 400.0 + 600.0, rate));
        std::vector<zorvi::testing::SyntheticHit> hits;
        // The hits start at 200, 600, 1000 and 1400 in every stem, so they line up across the
        // files. Dividing by s + 1 makes the first stem the loudest: its last hit has 0.65, that
        // of the second stem 0.325.
        for (int k = 0; k < 4; ++k)
            hits.push_back ({ framesFor (200.0 + 400.0 * k, rate), (0.2f + 0.15f * (float) k) / (float) (s + 1), 30.0 });
        zorvi::testing::addDecayingNoiseHits (audio, 0, rate, hits, (juce::uint32) s + 11);

        std::unique_ptr<juce::AudioFormat> format;
        if (stems[s].hasFileExtension ("aiff"))
            format = std::make_unique<juce::AiffAudioFormat>();
        else
            format = std::make_unique<juce::WavAudioFormat>();
        // FileOutputStream continues at the end of an existing file, so the folder must not
        // already hold a stem of this name.
        auto stream = std::make_unique<juce::FileOutputStream> (stems[s]);
        std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), rate, 1, 24, {}, 0));
        // The writer now owns the stream and deletes it. Without the release it would be freed
        // twice.
        stream.release();
        // The writer is destroyed at the end of each turn, which completes the file's header
        // before the import below reads it.
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    juce::String message;
    processor.processAudioStems (stems, 0, message, {}, nullptr, nullptr);

    // The stem readers choose a format by the extension, so the third stem is imported as
    // room.wav; the import then refers to a copy named "room" without one, as it does when a
    // stem was chosen under such a name.
    const auto bare = folder.getChildFile ("room");
    stems[2].copyFileTo (bare);
    {
        const std::lock_guard<std::mutex> lock (processor.importMutex);
        // With any other number of files the list stays as the import left it, and the caller has
        // the message to go by.
        if (processor.importedSourceFiles.size() == 3)
            processor.importedSourceFiles.set (2, bare);
    }
    return message;
}

//==============================================================================
void repack (const juce::File& project, const juce::File& result,
             const std::function<void (juce::XmlElement&)>& edit,
             const std::function<void (const juce::File&)>& editFiles)
{
    zorvi::project::Directory unpacked;
    const auto& folder = unpacked.getFolder();
    // A damaged archive makes readZip throw, which leaves this function before the result file is
    // touched.
    zorvi::project::readZip (project, folder, false, {});

    const auto document = folder.getChildFile ("project.xml");
    auto root = juce::parseXML (document);
    // A failed ASSERT returns from this function only. The calling test goes on, with any earlier
    // result file still in place.
    ASSERT_NE (root, nullptr);
    if (edit)
        edit (*root);
    // The document is written before editFiles runs, so editFiles can still replace project.xml.
    // repackWithText depends on this order.
    ASSERT_TRUE (root->writeTo (document));
    if (editFiles)
        editFiles (folder);

    // By now the project is fully unpacked, so project and result may be the same file.
    result.deleteFile();
    zorvi::project::writeZip (folder, result);
}

void repackWithText (const juce::File& project, const juce::File& result, const juce::String& text)
{
    // The project given must still hold a project.xml that parses, because repack reads it first.
    // The new text itself need not be valid XML.
    repack (project, result, {}, [&text] (const juce::File& folder) {
        // Written as UTF-8 without a byte order mark. Line feeds in the text become "\r\n", so the
        // member may differ from the text in its line ends.
        folder.getChildFile ("project.xml").replaceWithText (text, false, false, "\r\n");
    });
}

//==============================================================================
juce::uint64 audioChecksum (const juce::AudioBuffer<float>& audio)
{
    juce::uint64 h = 1469598103934665603ull;
    // The multiplier is odd and the arithmetic wraps at 64 bits, so a step never maps two
    // different inputs to one result. Two buffers of equal size that differ in a single sample
    // therefore give different checksums.
    const auto mix = [&h] (juce::uint64 value) { h = (h ^ value) * 1099511628211ull; };
    // The size goes in first, so a buffer without samples still gives a value, and the same
    // samples laid out as 1 x 4 or 2 x 2 do not start alike.
    mix ((juce::uint64) audio.getNumChannels());
    mix ((juce::uint64) audio.getNumSamples());
    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        const auto* data = audio.getReadPointer (c);
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            juce::uint32 bits;
            // Copying the bits keeps apart values that compare as equal, such as 0 and -0, and
            // gives NaN a definite value.
            std::memcpy (&bits, data + i, sizeof (bits));
            mix (bits);
        }
    }
    return h;
}

// The three mutexes are taken one after another, not together, so the text is one consistent state
// only while nothing else changes the processor.
juce::String describe (Processor& processor)
{
    juce::String text;
    text << processor.createStateXml()->toString() << "\n";
    {
        const std::lock_guard<std::mutex> lock (processor.samplesMutex);
        text << "samples " << (int) processor.samples.size() << " next " << processor.nextSourceOrder.load() << "\n";
        for (const auto& sample : processor.samples)
            text << sample.sourceOrder << " " << sample.assignedCell << " " << sample.sampleRate << " "
                 << juce::String::toHexString ((juce::int64) audioChecksum (sample.audio)) << " "
                 << juce::String::toHexString ((juce::int64) audioChecksum (sample.raw)) << "\n";
        text << "cells";
        for (const auto& cell : processor.matrixTable)
            text << " " << cell.sampleIndex;
        text << "\nundo " << (int) processor.liveReviewUndo.size() << "\n";
        const auto dynamics = [&text] (const Processor::DynamicsSettings& d) {
            text << (int) d.initialised << (int) d.adaptiveRr << " " << d.curve << " " << d.low << " " << d.high << " " << d.amount
                 << " " << d.tightness << " ";
        };
        text << "dynamics ";
        dynamics (processor.pendingDynamicsSettings);
        dynamics (processor.appliedDynamicsSettings);
        text << (int) processor.dynamicsPending.load() << " undo " << (int) processor.dynamicsGainUndoStack.size()
             << " punch " << (int) processor.punchTargetsValid.load() << " " << processor.punchTargetColumn.load() << " "
             << processor.punchTargetRow.load() << " " << processor.punchIndex.load() << " " << processor.targetedCaptureMode.load();
        // The length of target bounds all three arrays, so halfWidth and valid must be at least as
        // long.
        for (size_t k = 0; k < processor.punchTargets.target.size(); ++k)
            text << " " << processor.punchTargets.target[k] << "/" << processor.punchTargets.halfWidth[k] << "/"
                 << (int) processor.punchTargets.valid[k];
        text << " corridor " << (int) processor.activeCorridorValid.load() << " " << processor.activeTargetDb << "\n";
    }
    // Flags are printed as digits without separators, so "review 101" means in review, not opened,
    // stopped. After "filled" the last two digits are flags: 1210 is 12 cells, complete, not
    // modified.
    text << "review " << (int) processor.review.load() << (int) processor.reviewOpened.load() << (int) processor.stopped.load()
         << " retake " << processor.retakeStart.load() << " " << processor.retakeNext.load() << " " << processor.retakeEnd.load()
         << " " << processor.retakeCell.load() << " " << processor.retakeSourceOrder.load()
         << " last " << processor.lastRecording.load() << " preserve " << (int) processor.preserveAssignments.load()
         << " source " << (int) processor.sourceMode.load() << " capture " << processor.captureMode.load()
         << " filled " << processor.filledCellCount.load() << (int) processor.matrixComplete.load()
         << (int) processor.modifiedSinceExport.load() << " mask " << processor.importedSlotMask.load()
         << " retrigger " << processor.offlineRetrigger.load() << " noise " << processor.noiseMask;
    for (const float floor : processor.offlineNoise)
        text << " " << floor;
    text << " generation " << processor.sampleEditGeneration.load() << "\n";
    {
        const std::lock_guard<std::mutex> lock (processor.importMutex);
        text << "import";
        for (const auto& file : processor.importedSourceFiles)
            text << " " << file.getFullPathName();
        text << " lead " << processor.importLeadFileIndex << " valid " << (int) processor.importAnalysisValid
             << (int) processor.importProcessingValid << " hits " << (int) processor.offlineImportAnalysis.hits.size()
             << " columns " << processor.offlineImportAnalysis.velocityColumns << "\n";
    }
    {
        const std::lock_guard<std::mutex> lock (processor.samplingPlanMutex);
        juce::XmlElement midi ("MIDI");
        // projectMidiFields works on a copy, so taking the digest cannot alter the processor's own
        // settings.
        auto settings = processor.samplingSettings;
        zorvi::project::projectMidiFields (midi, settings, false);
        text << midi.toString (juce::XmlElement::TextFormat().singleLine()) << processor.samplingPlan.toXml()->toString() << "\n";
    }
    text << "routes";
    for (const auto& route : processor.virtualInstrumentOutputBus)
        text << " " << route.load();
    text << " monitor " << (int) processor.virtualInstrumentMonitor.load() << "\n";
    // Tells apart no staging folder, one still on disk and one held but deleted. As full paths are
    // part of the text, it suits comparing one processor before and after an open better than two
    // processors.
    const auto staging = processor.projectStagingDirectory.get();
    text << "project " << processor.currentProjectFile.get().getFullPathName() << " staging "
         << (staging != nullptr ? staging->getFolder().getFullPathName() + (staging->getFolder().isDirectory() ? " exists" : " gone") : "none")
         << "\n" << processor.projectEditorStateXml.get();
    return text;
}
} // namespace zorvi::projecttest
