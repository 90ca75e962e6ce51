// The EDITOR element a project carries, at the open: everything the editor writes passes the open's
// cut unchanged, and an element far larger than the editor reads opens, restores and saves again
// bounded, through the editor's own commands.

#include "ProjectUiTestSupport.h"

#include "project/CheckedXml.h"
#include "project/EditorStateShape.h"
#include "project/ProjectArchive.h"
#include "project/ProjectInstrumentState.h"
#include "project/ReadLimits.h"
#include "project/XmlLists.h"
#include "ui/settings/NamingTemplateStorage.h"

using namespace zorvi::projectui;
namespace zp = zorvi::project;

namespace
{
juce::String repeated (const char* unit, int count) { return juce::String::repeatedString (unit, count); }

/** The INSTRUMENT element of a save, as the editor writes it for a loaded instrument. */
std::unique_ptr<juce::XmlElement> instrumentElement (const juce::String& name, const juce::String& descriptiveName)
{
    juce::PluginDescription description;
    description.name = name;
    description.descriptiveName = descriptiveName;
    description.pluginFormatName = "VST3";
    description.category = "Instrument|Synth";
    description.manufacturerName = "Far Makers";
    description.version = "1.2.3";
    description.fileOrIdentifier = "/usr/lib/vst3/Far Synth.vst3";
    description.uniqueId = 0x1a2b3c4d;
    description.deprecatedUid = 0x5e6f7a8b;
    description.isInstrument = true;
    description.numOutputChannels = 2;
    description.lastFileModTime = juce::Time (1700000000000);
    description.lastInfoUpdateTime = juce::Time (1700000001000);

    auto element = std::make_unique<juce::XmlElement> ("INSTRUMENT");
    element->setAttribute ("identifier", description.createIdentifierString());
    element->setAttribute ("name", description.name);
    element->addChildElement (description.createXml().release());
    zp::LargeInstrumentState large;
    zp::setInstrumentState (*element, juce::MemoryBlock (1000, true), large);
    return element;
}

/** `count` attributes no reader reads (x0, x1 ...), appended in one pass. */
void addUnread (juce::XmlElement& element, int count)
{
    zp::AttributeAppender appender (element);
    for (int n = 0; n < count; ++n)
        appender.append ("x" + juce::String (n), "1");
}

/** Whether the element's tree holds none of the unread attributes and its names, identifier and
    description are within their lengths. */
void expectBounded (const juce::XmlElement& editor, const char* where)
{
    SCOPED_TRACE (where);
    std::vector<const juce::XmlElement*> elements { &editor };
    for (size_t i = 0; i < elements.size(); ++i)
    {
        EXPECT_FALSE (elements[i]->hasAttribute ("x0")) << elements[i]->getTagName();
        for (auto* child : elements[i]->getChildIterator())
            elements.push_back (child);
    }
    EXPECT_EQ (editor.getStringAttribute ("preset").length(), zp::maxNameLength);
    const auto* instrument = zp::findChildIgnoringCase (editor, "INSTRUMENT");
    ASSERT_NE (instrument, nullptr);
    EXPECT_EQ (instrument->getStringAttribute ("identifier").length(), zp::maxPlugInIdentifierLength);
    const auto* plugin = zp::findChildIgnoringCase (*instrument, "PLUGIN");
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getStringAttribute ("descriptiveName").length(), zp::maxNameLength);
    EXPECT_EQ (plugin->getStringAttribute ("name"), "Far Synth");
}
} // namespace

// Catches an attribute or element the editor writes that the open does not keep (lost at the next
// open) or keeps changed: every cell's draft, an active batch of every key with the longest names
// and path, a sampling plan with an entry for every key, the audio setup of a device with its output
// channels and naming layout, and an instrument with its description all pass the cut unchanged.
TEST (ProjectEditorStateBounds, WhatTheEditorWritesPassesTheOpenUnchanged)
{
    ProjectAppHarness app (4);
    if (! app.hasWindow())
        GTEST_SKIP() << "no display";
    auto& e = app.editor();
    const auto longest = repeated ("n", zp::maxNameLength);
    zorvi::ui::saveExportNamingTemplate ("{instrument}_{rr:02}", "<NAMING_LAYOUT version=\"1\"/>");
    e.currentPresetName = longest;
    for (auto& draft : e.infoCellDrafts)
        draft.valid = true;
    auto& batch = e.batchSession;
    batch.active = true;
    batch.name = longest;
    batch.request.destinationFolder = "/" + repeated ("d", zp::maxPathBytes - 1);
    batch.request.plan.valid = true;
    for (int key = 0; key < zorvi::MidiSamplingPlan::keyCount; ++key)
    {
        batch.request.includedKeys.push_back (key);
        batch.request.noteNames[(size_t) key] = longest;
        batch.request.velocityFloors[(size_t) key] = 127;
        batch.request.plan.keys[(size_t) key].include = 1;
        batch.request.plan.keys[(size_t) key].ownVelocity = true;
    }

    auto state = e.createProjectEditorState();
    state->addChildElement (instrumentElement (longest, longest).release());
    const auto* setup = state->getChildByName ("AUDIO_SETUP");
    ASSERT_NE (setup, nullptr);
    ASSERT_NE (setup->getChildByName ("OUTPUT_CHANNELS"), nullptr);
    ASSERT_NE (setup->getChildByName ("OUTPUT_CHANNELS")->getChildByName ("CHANNEL"), nullptr);
    ASSERT_TRUE (setup->hasAttribute ("namingLayoutV1"));
    ASSERT_EQ (state->getChildByName ("BATCH")->getChildByName ("SAMPLING_PLAN")->getNumChildElements(), zorvi::MidiSamplingPlan::keyCount);

    // Nothing reads the input channels of a project's audio setup: the open leaves them out.
    juce::XmlElement expected (*state);
    expected.getChildByName ("AUDIO_SETUP")->deleteAllChildElementsWithTagName ("INPUT_CHANNELS");
    juce::XmlElement cut (*state);
    zp::cutToShape (cut, zp::editorStateShape());
    EXPECT_EQ (cut.toString(), expected.toString());
}

// Catches an EDITOR element far larger than the editor reads that holds the window after the open
// (ten DRAFTs of 30,000 attributes each took 17 to 22 s, an EDITOR or a BATCH of 30,000 attributes
// 3 s) or goes into every later save (a 60 MiB instrument identifier made every save a 63 MB
// project). Through the editor's open, its restore and its save, the project opens with what the
// editor reads, and what the open holds and the save writes is bounded.
TEST (ProjectEditorStateBounds, AnOversizedEditorElementOpensRestoresAndSavesBounded)
{
    MainWindowHarness window;
    auto& e = window.editor();
    ProjectSeams seams (e);
    zorvi::test::ScopedTemporaryFolder folder;

    auto state = e.createProjectEditorState();
    state->setAttribute ("preset", repeated ("p", 1 << 20));
    addUnread (*state, 30000);
    addUnread (*state->getChildByName ("BATCH"), 30000);
    for (int cell = 0; cell < 10; ++cell)
    {
        auto* draft = state->createNewChildElement ("DRAFT");
        draft->setAttribute ("cell", cell);
        draft->setAttribute ("valid", 1);
        draft->setAttribute ("updateOffset", 1);
        draft->setAttribute ("editOffset", 7 + cell);
        addUnread (*draft, 30000);
    }
    auto instrument = instrumentElement ("Far Synth", repeated ("d", 1 << 20));
    instrument->setAttribute ("identifier", "VST3-" + repeated ("i", 1 << 20) + "-1a2b3c4d-5e6f7a8b");
    state->addChildElement (instrument.release());
    const auto kit = folder.get().getChildFile ("Wide.zorvi");
    writeProject (kit, 2, 2, 4, state.get(), [] (Processor& p) { p.setCaptureSlotInput (0, -1, false); });

    e.openProject (kit);
    ASSERT_TRUE (finishJob (window)) << e.statusText;
    ASSERT_EQ (window.processor().currentProjectFile.get(), kit) << e.statusText;
    for (int cell = 0; cell < 10; ++cell)
    {
        EXPECT_TRUE (e.infoCellDrafts[(size_t) cell].valid) << cell;
        EXPECT_EQ (e.infoCellDrafts[(size_t) cell].edits.editOffset, 7 + cell) << cell;
    }
    EXPECT_EQ (e.currentPresetName, repeated ("p", zp::maxNameLength));
    const auto held = juce::parseXML (window.processor().projectEditorStateXml.get());
    ASSERT_NE (held, nullptr);
    expectBounded (*held, "held after the open");

    const auto again = folder.get().getChildFile ("Again.zorvi");
    e.saveProject (true, nullptr);
    MainWindowHarness::deliverPostedMessages(); // the chooser's start is looked at off the window's thread
    ASSERT_FALSE (seams.chooserCalls.empty());
    seams.choose (again);
    ASSERT_TRUE (finishJob (window)) << e.statusText;
    ASSERT_EQ (e.statusText, "PROJECT SAVED");

    zp::Directory unpacked;
    zp::readZip (again, unpacked.getFolder(), false, {});
    const auto document = unpacked.getFolder().getChildFile ("project.xml");
    EXPECT_LT (document.getSize(), 1 << 20) << "nothing of the unread attributes or the long values";
    const auto saved = zp::readCheckedXmlFile (document, zp::maxProjectXmlBytes);
    ASSERT_NE (saved, nullptr);
    const auto* savedEditor = zp::findChildIgnoringCase (*saved, "EDITOR");
    ASSERT_NE (savedEditor, nullptr);
    expectBounded (*savedEditor, "saved");
}
