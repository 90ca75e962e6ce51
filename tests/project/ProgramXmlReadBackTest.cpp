// Everything the program writes as XML reads back through the checked reader exactly as the
// framework's own parser read it before: project documents of both kinds of library, an old
// project's document, the plug-in state, the presets file, the recent list and a naming layout.

#include "ProjectTestSupport.h"

#include "project/CheckedXml.h"
#include "project/Fields.h"
#include "project/ProjectArchive.h"
#include "project/RecentProjects.h"
#include "project/SettingsPresets.h"
#include "support/ProcessorFixture.h"
#include "support/TestHelpers.h"
#include "ui/settings/NamingTemplateStorage.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace zorvi::projecttest;
namespace zp = zorvi::project;

namespace
{
void expectReadsBackIdentically (const juce::String& text, const juce::String& what)
{
    const auto ours = zp::parseCheckedXml (text);
    const auto framework = juce::parseXML (text);
    ASSERT_NE (framework, nullptr) << what;
    ASSERT_NE (ours, nullptr) << what << " was refused";
    EXPECT_TRUE (ours->isEquivalentTo (framework.get(), false)) << what;
    EXPECT_EQ (ours->toString(), framework->toString()) << what;
}

juce::String projectDocumentOf (const juce::File& project)
{
    zp::Directory unpacked;
    zp::readZip (project, unpacked.getFolder(), false, {});
    return unpacked.getFolder().getChildFile ("project.xml").loadFileAsString();
}

/** An editor state with everything the editor writes: its attributes, the audio setup, a draft, a
    batch with its plan and keys, and the hosted instrument with its description and state. */
std::unique_ptr<juce::XmlElement> makeFullEditorState (Processor& processor)
{
    auto editor = makeEditorState();
    auto* batch = editor->createNewChildElement ("BATCH");
    batch->setAttribute ("active", 1);
    batch->setAttribute ("name", juce::String::fromUTF8 ("Tom \xC3\xA9 \x0B\"floor\""));
    for (int key = 0; key < 128; ++key)
        batch->setAttribute ("names_" + juce::String (key), key % 3 == 0 ? juce::String ("N") + juce::String (key) : juce::String());
    batch->setAttribute ("destination", juce::String::fromUTF8 ("/home/user/Kits & Things/\xE2\x9C\x93"));
    {
        const std::lock_guard<std::mutex> lock (processor.samplingPlanMutex);
        if (auto plan = processor.samplingPlan.toXml())
            batch->addChildElement (plan.release());
    }
    batch->createNewChildElement ("NOTE")->setAttribute ("value", 36);
    auto* instrument = editor->createNewChildElement ("INSTRUMENT");
    instrument->setAttribute ("identifier", "VST3-Drum-1234-5678");
    instrument->setAttribute ("name", "Drum");
    instrument->setAttribute ("state", juce::MemoryBlock ("\x01\x02state<&>", 10).toBase64Encoding());
    juce::PluginDescription description;
    description.name = "Drum";
    description.pluginFormatName = "VST3";
    description.fileOrIdentifier = "/home/user/.vst3/Drum.vst3";
    description.isInstrument = true;
    instrument->addChildElement (description.createXml().release());
    return editor;
}

/** A 2 x 2 library of four accepted live takes. */
std::unique_ptr<Processor> makeAcceptedLiveLibrary()
{
    auto processor = makeLiveProcessor();
    processor->setMatrixDimensions (2, 2);
    recordLiveTakes (*processor, 4);
    EXPECT_TRUE (processor->acceptLiveReview());
    return processor;
}
} // namespace

// Catches a document the program writes that the checked reader refuses or reads into another tree
// than the framework's parser did: a project of live takes (slot names with markup characters, a
// control character and letters outside ASCII) and a stem import, the plug-in state and its block,
// presets, the recent list and a naming layout.
TEST (ProgramXml, EveryDocumentTheProgramWritesReadsBackIdentically)
{
    zorvi::test::ScopedTemporaryFolder folder;

    auto live = makeAcceptedLiveLibrary();
    live->setCaptureSlotName (1, juce::String::fromUTF8 ("Kick \xC3\xA9 & <Top> \"1\"\x0B"));
    const auto liveProject = folder.get().getChildFile ("live.zorvi");
    {
        juce::String error;
        ASSERT_TRUE (live->saveProjectFile (liveProject, *makeFullEditorState (*live), error)) << error;
    }
    expectReadsBackIdentically (projectDocumentOf (liveProject), "a project of live takes");

    auto stems = makeLiveProcessor();
    importThreeStems (*stems, folder.get().getChildFile ("stems"));
    const auto stemProject = folder.get().getChildFile ("stems.zorvi");
    ASSERT_EQ (save (*stems, stemProject), "");
    expectReadsBackIdentically (projectDocumentOf (stemProject), "a project of imported stems");

    const auto state = live->createStateXml();
    expectReadsBackIdentically (state->toString(), "the processor state");
    juce::MemoryBlock block;
    live->getStateInformation (block);
    expectReadsBackIdentically (juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9),
                                "the plug-in state block's text");

    std::vector<zp::UserPreset> presets;
    auto setup = std::make_unique<juce::XmlElement> ("AUDIO_SETUP");
    setup->setAttribute ("namingTemplate", "{instrument}_{rr}");
    setup->setAttribute ("namingLayoutV1", zorvi::ui::writeNamingLayout ({ { "{instrument}", true }, { "_&<\"", false } }));
    presets.push_back ({ "Room \"A\"", live->createStateXml(), std::move (setup) });
    const auto presetsFile = folder.get().getChildFile ("UserPresets.xml");
    ASSERT_TRUE (zp::saveUserPresets (presets, presetsFile));
    expectReadsBackIdentically (presetsFile.loadFileAsString(), "the presets file");

    const auto recentFile = folder.get().getChildFile ("RecentProjects.xml");
    juce::StringArray recent;
    ASSERT_TRUE (zp::rememberProject (recent, folder.get().getChildFile (juce::String::fromUTF8 ("Sessions/Kick \xC3\xA9 & \"Snare\".zorvi")), recentFile));
    expectReadsBackIdentically (recentFile.loadFileAsString(), "the recent list");

    expectReadsBackIdentically (zorvi::ui::writeNamingLayout ({ { "{instrument}", true }, { "_<a>&\"b\"", false }, { "{rr:02}", true } }),
                                "a naming layout");
}

// Catches an old project (every point of a sample's overviews an attribute of its own, over ten
// thousand on each sample) that the reader refuses or that opens with other overviews.
TEST (ProgramXml, AnOldProjectOpensWithItsOverviews)
{
    zorvi::test::ScopedTemporaryFolder folder;
    auto original = makeAcceptedLiveLibrary();
    {
        const std::lock_guard<std::mutex> lock (original->samplesMutex);
        const auto& overview = original->samples[0].slotWaveforms->slotWaveformMaximum[0];
        ASSERT_GT (*std::max_element (overview.begin(), overview.end()), 0.0f) << "overviews to compare";
    }
    const auto current = folder.get().getChildFile ("current.zorvi");
    ASSERT_EQ (save (*original, current), "");

    const auto old = folder.get().getChildFile ("old.zorvi");
    repack (current, old, [&original] (juce::XmlElement& root) {
        const std::lock_guard<std::mutex> lock (original->samplesMutex);
        size_t n = 0;
        for (auto* element : root.getChildWithTagNameIterator ("SAMPLE"))
        {
            element->deleteAllChildElementsWithTagName ("WAVEFORMS");
            auto overviews = original->samples[n++].slotWaveforms.get();
            zp::Fields fields (*element, false);
            fields.field ("slotWaveformMinimum", overviews.slotWaveformMinimum);
            fields.field ("slotWaveformMaximum", overviews.slotWaveformMaximum);
        }
    });
    const auto document = projectDocumentOf (old);
    ASSERT_FALSE (document.contains ("WAVEFORMS"));
    expectReadsBackIdentically (document, "an old project");

    auto reopened = makeLiveProcessor();
    ASSERT_EQ (open (*reopened, old), "");
    const std::lock_guard<std::mutex> lockA (original->samplesMutex);
    const std::lock_guard<std::mutex> lockB (reopened->samplesMutex);
    ASSERT_EQ (reopened->samples.size(), original->samples.size());
    for (size_t n = 0; n < original->samples.size(); ++n)
        for (int s = 0; s < Processor::numCaptureSlots; ++s)
            for (int i = 0; i < Processor::waveformPointsPerSlot; ++i)
            {
                ASSERT_FLOAT_EQ (reopened->samples[n].slotWaveforms->slotWaveformMinimum[(size_t) s][(size_t) i], original->samples[n].slotWaveforms->slotWaveformMinimum[(size_t) s][(size_t) i]);
                ASSERT_FLOAT_EQ (reopened->samples[n].slotWaveforms->slotWaveformMaximum[(size_t) s][(size_t) i], original->samples[n].slotWaveforms->slotWaveformMaximum[(size_t) s][(size_t) i]);
            }
}
