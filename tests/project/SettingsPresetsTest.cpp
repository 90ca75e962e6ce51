// Settings presets and recent projects: the files' reading rules, storing a preset, the snapshot
// text, the engine steps of DEFAULT, the full reset and a user preset, and the recent list.

#include "ui/settings/NamingTemplateStorage.h"
#include "project/ReadLimits.h"
#include "project/RecentProjects.h"
#include "project/SettingsPresets.h"
#include "project/UnreadableFiles.h"
#include "instrument/MidiSamplingPlan.h"
#include "project/CheckedXml.h"
#include "support/FakeAudioDevice.h"
#include "support/HostileXml.h"
#include "support/ProcessorFixture.h"
#include "support/TestHelpers.h"
#include "ui/toolkit/UiPreferences.h"

#include <gtest/gtest.h>

namespace zp = zorvi::project;
using Processor = ZorviQuendalAudioProcessor;
using zorvi::standalone::StandaloneDeviceContext;
using zorvi::standalone::StandaloneDeviceSync;

namespace
{
juce::StringArray namesOf (const std::vector<zp::UserPreset>& presets)
{
    juce::StringArray names;
    for (const auto& preset : presets)
        names.add (preset.name + (preset.audioSetup != nullptr ? "+setup" : ""));
    return names;
}

std::unique_ptr<juce::XmlElement> stateWithColumns (int columns)
{
    auto state = std::make_unique<juce::XmlElement> ("ZORVI_QUENDAL_STATE");
    state->setAttribute ("schemaVersion", "5");
    state->setAttribute ("columns", columns);
    return state;
}

void putSample (Processor& processor)
{
    Processor::CapturedSample sample;
    sample.audio.writable().setSize (1, 8);
    sample.audio.writable().clear();
    sample.sampleRate = 48000.0;
    const std::lock_guard<std::mutex> lock (processor.samplesMutex);
    processor.samples.push_back (std::move (sample));
    processor.matrixTable[0].sampleIndex = 0;
}

class SettingsPresetsFile : public ::testing::Test
{
protected:
    zorvi::test::ScopedTemporaryFolder folder;
    juce::File file = folder.get().getChildFile ("UserPresets.xml");
};
} // namespace

// Catches presets read from a file they do not belong to, or kept without a name or a state.
TEST_F (SettingsPresetsFile, ReadingRules)
{
    struct Case
    {
        const char* what;
        juce::String text;
        juce::StringArray names;
    };
    const Case cases[] = {
        { "missing file", {}, {} },
        { "not XML", "presets", {} },
        { "another root", "<OTHER><PRESET name=\"A\"><ZORVI_QUENDAL_STATE/></PRESET></OTHER>", {} },
        { "root and children in any case, names trimmed, audio setup optional",
          "<zorvi_user_presets><preset name=\" Kick \"><zorvi_quendal_state/><audio_setup/></preset>"
          "<PRESET name=\"Snare\"><ZORVI_QUENDAL_STATE/></PRESET></zorvi_user_presets>",
          { "Kick+setup", "Snare" } },
        { "blank, reserved or stateless presets skipped, other children ignored",
          "<ZORVI_USER_PRESETS><PRESET name=\"  \"><ZORVI_QUENDAL_STATE/></PRESET><PRESET name=\"default\"><ZORVI_QUENDAL_STATE/></PRESET>"
          "<PRESET name=\"NoState\"><AUDIO_SETUP/></PRESET><OTHER name=\"X\"><ZORVI_QUENDAL_STATE/></OTHER>"
          "<PRESET><ZORVI_QUENDAL_STATE/></PRESET><PRESET name=\"Kept\"><ZORVI_QUENDAL_STATE/></PRESET></ZORVI_USER_PRESETS>",
          { "Kept" } },
        { "same name twice stays twice",
          "<ZORVI_USER_PRESETS><PRESET name=\"A\"><ZORVI_QUENDAL_STATE/></PRESET><PRESET name=\"A\"><ZORVI_QUENDAL_STATE/></PRESET></ZORVI_USER_PRESETS>",
          { "A", "A" } },
        { "document type refused",
          "<!DOCTYPE ZORVI_USER_PRESETS [<!ENTITY x SYSTEM \"/etc/hostname\">]><ZORVI_USER_PRESETS><PRESET name=\"&x;\"><ZORVI_QUENDAL_STATE/></PRESET></ZORVI_USER_PRESETS>",
          {} },
        { "nesting deeper than presets need refused",
          "<ZORVI_USER_PRESETS><PRESET name=\"A\"><ZORVI_QUENDAL_STATE/>" + juce::String::repeatedString ("<E>", 50000)
              + juce::String::repeatedString ("</E>", 50000) + "</PRESET></ZORVI_USER_PRESETS>",
          {} },
    };
    for (const auto& c : cases)
    {
        file.deleteFile();
        if (c.text.isNotEmpty())
            file.replaceWithText (c.text);
        EXPECT_EQ (namesOf (zp::readUserPresets (file)), c.names) << c.what;
    }
    EXPECT_TRUE (zp::readUserPresets (folder.get()).empty()) << "a folder";
}

// Catches a hostile presets file that ends the program or yields presets, or that the reading
// rewrites: every malformed-tag family at 100,000 levels inside a file the program wrote.
TEST_F (SettingsPresetsFile, EveryMalformedFamilyReadsAsNoPresets)
{
    std::vector<zp::UserPreset> presets;
    presets.push_back ({ "Kick", stateWithColumns (3), std::make_unique<juce::XmlElement> ("AUDIO_SETUP") });
    ASSERT_TRUE (zp::saveUserPresets (presets, file));
    const auto written = file.loadFileAsString();
    ASSERT_EQ (namesOf (zp::readUserPresets (file)), juce::StringArray ("Kick+setup"));

    for (const auto& family : zorvi::test::hostileXmlFamilies())
    {
        const auto hostile = zorvi::test::withHostileMarkup (written, family);
        file.replaceWithText (hostile);
        EXPECT_TRUE (zp::readUserPresets (file).empty()) << family.name;
        EXPECT_EQ (file.loadFileAsString(), hostile) << family.name;
    }
}

// Catches a preset stored under an untrimmed or reserved name, a second entry where the first match
// should be overwritten, or the overwritten preset keeping its old letter case.
TEST_F (SettingsPresetsFile, StoringOverwritesTheFirstMatchIgnoringCase)
{
    std::vector<zp::UserPreset> presets;
    EXPECT_EQ (zp::storeUserPreset (presets, "  Kick  ", stateWithColumns (3), nullptr), "Kick");
    EXPECT_EQ (zp::storeUserPreset (presets, "Snare", stateWithColumns (4), nullptr), "Snare");
    presets.push_back ({ "kick", stateWithColumns (9), nullptr });
    EXPECT_EQ (zp::storeUserPreset (presets, "KICK", stateWithColumns (6), std::make_unique<juce::XmlElement> ("AUDIO_SETUP")), "KICK");
    EXPECT_EQ (namesOf (presets), juce::StringArray ({ "KICK+setup", "Snare", "kick" }));
    EXPECT_EQ (presets[0].state->getIntAttribute ("columns"), 6);
    EXPECT_EQ (presets[2].state->getIntAttribute ("columns"), 9);

    EXPECT_EQ (zp::storeUserPreset (presets, "Default", stateWithColumns (2), nullptr), "");
    EXPECT_EQ (zp::storeUserPreset (presets, "   ", stateWithColumns (2), nullptr), "");
    EXPECT_EQ (presets.size(), 3u);

    ASSERT_TRUE (zp::saveUserPresets (presets, file));
    EXPECT_EQ (namesOf (zp::readUserPresets (file)), juce::StringArray ({ "KICK+setup", "Snare", "kick" }));
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_TRUE (text.contains ("\r\n"));
}

// Catches a preset name kept at any length from the file (it is shown in the menu and on the project
// button, and saved again) and a typed name longer than the file reads back: both are cut to the
// 128 characters of a legal file name.
TEST_F (SettingsPresetsFile, ANameIsCutToTheLengthOfAFileName)
{
    const auto longName = juce::String::repeatedString ("Toms ", 100);
    const auto kept = longName.substring (0, zp::maxNameLength);
    ASSERT_TRUE (kept.endsWith ("Tom"));
    file.replaceWithText ("<ZORVI_USER_PRESETS><PRESET name=\"" + longName + "\"><ZORVI_QUENDAL_STATE/></PRESET></ZORVI_USER_PRESETS>");
    EXPECT_EQ (namesOf (zp::readUserPresets (file)), juce::StringArray (kept));

    std::vector<zp::UserPreset> presets;
    EXPECT_EQ (zp::storeUserPreset (presets, longName, stateWithColumns (3), nullptr), kept);
    ASSERT_TRUE (zp::saveUserPresets (presets, file));
    EXPECT_EQ (namesOf (zp::readUserPresets (file)), juce::StringArray (kept)) << "stored and read back alike";
}

// Catches presets whose names an earlier version kept longer than 128 characters collapsing into
// one name when cut (the second then hidden: storing that name replaced only the first), and the
// suffix given to a name that was not cut: a cut name equal to another's, ignoring case, gets "_"
// and its place in the list within the 128 characters, checked again so that the suffixed name is
// no other preset's either; names written alike stay alike; every preset survives a save and a
// second read unchanged.
TEST_F (SettingsPresetsFile, CutNamesAreToldApartAsSlotNamesAre)
{
    const auto base = juce::String::repeatedString ("Snare ", 22); // 132 characters
    const auto cut = base.substring (0, zp::maxNameLength).trim();
    const auto a126 = juce::String::repeatedString ("A", 126), a128 = juce::String::repeatedString ("A", 128);
    const auto suffixed = [] (const juce::String& name, int place) {
        const auto suffix = "_" + juce::String (place);
        return name.substring (0, zp::maxNameLength - suffix.length()) + suffix;
    };
    struct Case
    {
        const char* what;
        juce::StringArray written;
        juce::StringArray read;
    };
    const Case cases[] = {
        { "two long names that differ past the cut", { base + "Top", base + "Bottom" }, { cut, suffixed (cut, 2) } },
        { "a long name equal to a later short one, ignoring case", { base + "Top", cut.toUpperCase() }, { suffixed (cut, 1), cut.toUpperCase() } },
        { "three long names, one short of another name between them", { base + "A", "Kick", base + "B", base + "C" },
          { cut, "Kick", suffixed (cut, 3), suffixed (cut, 4) } },
        { "two short names written alike", { "Kick", "KICK" }, { "Kick", "KICK" } },
        { "one long name", { base + "Top" }, { cut } },
        // The suffixed name is checked again: it is another preset's name, so the next one is taken.
        { "a cut name whose suffixed form is another's name", { a126 + "_2", a126 + "_2tail" }, { a126 + "_2", a126.substring (0, 124) + "_2_2" } },
        { "a cut name whose suffixed form is a later name", { a128 + "x", a128, a126 + "_1" }, { a126.substring (0, 124) + "_1_2", a128, a126 + "_1" } },
    };
    for (const auto& c : cases)
    {
        juce::String text = "<ZORVI_USER_PRESETS>";
        for (const auto& name : c.written)
            text << "<PRESET name=\"" << name << "\"><ZORVI_QUENDAL_STATE/></PRESET>";
        text << "</ZORVI_USER_PRESETS>";
        ASSERT_TRUE (file.replaceWithText (text)) << c.what;

        auto presets = zp::readUserPresets (file);
        EXPECT_EQ (namesOf (presets), c.read) << c.what;
        for (const auto& preset : presets)
            EXPECT_LE (preset.name.length(), zp::maxNameLength) << c.what;

        ASSERT_TRUE (zp::saveUserPresets (presets, file)) << c.what;
        EXPECT_EQ (namesOf (zp::readUserPresets (file)), c.read) << c.what << ": saved and read again";
        EXPECT_FALSE (file.getSiblingFile (file.getFileName() + ".unreadable").exists()) << c.what;
    }
}

// Catches a preset past the bounds of one preset (a million elements, a value of megabytes, as an
// earlier version or a hand let into the file) that is built and written back whole, or that costs
// the presets beside it; the widest preset the program writes left out; and a store that writes over
// the file the left-out preset is in. For each form: the others are read, the file reads as read
// in part, and the next store keeps the original bytes aside before writing the others and the new.
TEST_F (SettingsPresetsFile, APresetPastItsBoundsIsLeftOutAndItsFileKeptAtTheNextStore)
{
    // The widest preset the program writes: every key of the sampling plan its own, slot names of
    // 128 characters the writer escapes, device names of maxDeviceNameLength such characters,
    // every logical input and 1,024 outputs in use.
    Processor processor;
    auto widest = std::make_unique<juce::XmlElement> ("PRESET");
    widest->setAttribute ("name", "Widest");
    {
        auto state = processor.createStateXml();
        zorvi::MidiSamplingPlan plan;
        for (auto& entry : plan.keys)
        {
            entry.include = 1;
            entry.ownVelocity = true;
        }
        state->removeChildElement (zp::findChildIgnoringCase (*state, "SAMPLING_PLAN"), true);
        state->addChildElement (plan.toXml().release());
        const auto wideName = juce::String::repeatedString (juce::String::charToString ((juce::juce_wchar) 0x1F941), zp::maxNameLength);
        for (auto* slot : zp::findChildIgnoringCase (*state, "SLOTS")->getChildIterator())
            slot->setAttribute ("name", wideName);
        widest->addChildElement (state.release());
        auto* setup = widest->createNewChildElement ("AUDIO_SETUP");
        const auto deviceName = juce::String::repeatedString (juce::String::charToString ((juce::juce_wchar) 0x1F941), zp::maxDeviceNameLength);
        setup->setAttribute ("inputDevice", deviceName);
        setup->setAttribute ("outputDevice", deviceName);
        setup->setAttribute ("namingTemplate", wideName);
        auto* inputs = setup->createNewChildElement ("INPUT_CHANNELS");
        for (int i = 0; i < Processor::numLogicalInputs; ++i)
            inputs->createNewChildElement ("CHANNEL")->setAttribute ("index", i);
        auto* outputs = setup->createNewChildElement ("OUTPUT_CHANNELS");
        for (int i = 0; i < zp::maxOutputChannels; ++i)
            outputs->createNewChildElement ("CHANNEL")->setAttribute ("index", i);
    }
    const auto preset = [] (const juce::String& name, const juce::String& inside) {
        return "<PRESET name=\"" + name + "\"><ZORVI_QUENDAL_STATE columns=\"3\">" + inside + "</ZORVI_QUENDAL_STATE></PRESET>";
    };
    struct Case
    {
        const char* what;
        juce::String middle;
        bool leftOut;
    };
    const Case cases[] = {
        { "the widest preset the program writes", widest->toString (juce::XmlElement::TextFormat().withoutHeader()), false },
        { "elements inside its state past the bound",
          preset ("Big", juce::String::repeatedString ("<a/>", (int) zp::maxPresetElements)), true },
        { "a million elements inside its state", preset ("Big", juce::String::repeatedString ("<a/>", 1000000)), true },
        { "a value of eight megabytes", "<PRESET name=\"Big\" note=\"" + juce::String::repeatedString ("v", 8 << 20) + "\"><ZORVI_QUENDAL_STATE/></PRESET>", true },
        { "a text of a megabyte in its audio setup",
          "<PRESET name=\"Big\"><ZORVI_QUENDAL_STATE/><AUDIO_SETUP>" + juce::String::repeatedString ("t", 1 << 20) + "</AUDIO_SETUP></PRESET>", true },
        { "another element of the root, past the bound", "<NOTES>" + juce::String::repeatedString ("<a/>", 100000) + "</NOTES>", true },
    };
    for (const auto& c : cases)
    {
        const auto text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ZORVI_USER_PRESETS>" + preset ("Kick", "") + c.middle
                        + preset ("Snare", "") + "</ZORVI_USER_PRESETS>\r\n";
        const auto kept = file.getSiblingFile ("UserPresets.xml.unreadable");
        kept.deleteFile();
        ASSERT_TRUE (file.replaceWithText (text)) << c.what;

        zp::UserPresetsFileReading reading;
        auto presets = zp::readUserPresets (file, reading);
        const auto widestKept = juce::StringArray ({ "Kick", "Widest+setup", "Snare" });
        EXPECT_EQ (namesOf (presets), c.leftOut ? juce::StringArray ({ "Kick", "Snare" }) : widestKept) << c.what;
        EXPECT_TRUE (reading.readable) << c.what;
        EXPECT_EQ (reading.whole, ! c.leftOut) << c.what;

        // The user's next step: a new preset stored. The file with what was left out is kept
        // aside, byte for byte; the new file holds the others and the new one, and reads whole.
        ASSERT_EQ (zp::storeUserPreset (presets, "Toms", stateWithColumns (4), nullptr), "Toms") << c.what;
        ASSERT_TRUE (zp::saveUserPresets (presets, file, &reading)) << c.what;
        EXPECT_EQ (kept.existsAsFile(), c.leftOut) << c.what;
        if (c.leftOut)
        {
            EXPECT_TRUE (kept.loadFileAsString() == text) << c.what << ": the original bytes";
        }
        zp::UserPresetsFileReading again;
        const auto written = zp::readUserPresets (file, again);
        auto names = c.leftOut ? juce::StringArray ({ "Kick", "Snare" }) : widestKept;
        names.add ("Toms");
        EXPECT_EQ (namesOf (written), names) << c.what;
        EXPECT_TRUE (again.whole) << c.what;
        EXPECT_TRUE (again.identity == reading.identity) << c.what << ": the store knows the file it wrote";
    }
}

// Catches a store that goes by an earlier read of the presets file after another writer replaced
// the file (an unreadable one then written over).
TEST_F (SettingsPresetsFile, AStoreReadsTheFileAgainOnlyWhenAnotherReplacedIt)
{
    file.replaceWithText ("<ZORVI_USER_PRESETS><PRESET name=\"Kick\"><ZORVI_QUENDAL_STATE/></PRESET></ZORVI_USER_PRESETS>");
    zp::UserPresetsFileReading reading;
    auto presets = zp::readUserPresets (file, reading);
    ASSERT_TRUE (reading.whole);

    // Replaced by another writer with a file this program cannot read: kept aside, not written over.
    const auto unreadable = juce::String ("<ZORVI_USER_PRESETS><PRESET name=\"Kick\">");
    ASSERT_TRUE (file.getSiblingFile ("other.xml").replaceWithText (unreadable));
    ASSERT_TRUE (file.getSiblingFile ("other.xml").moveFileTo (file));
    zp::storeUserPreset (presets, "Toms", stateWithColumns (4), nullptr);
    ASSERT_TRUE (zp::saveUserPresets (presets, file, &reading));
    EXPECT_EQ (file.getSiblingFile ("UserPresets.xml.unreadable").loadFileAsString(), unreadable);
    EXPECT_EQ (namesOf (zp::readUserPresets (file)), juce::StringArray ({ "Kick", "Toms" }));
}

// Catches a failed write reported as success or one that damages the previous file, and presets
// without a name or state that are written.
TEST_F (SettingsPresetsFile, SavingReportsWhetherItWrote)
{
    std::vector<zp::UserPreset> presets;
    presets.push_back ({ "Kick", stateWithColumns (3), nullptr });
    presets.push_back ({ " ", stateWithColumns (3), nullptr });
    presets.push_back ({ "Stateless", nullptr, nullptr });
    ASSERT_TRUE (zp::saveUserPresets (presets, file));
    EXPECT_EQ (namesOf (zp::readUserPresets (file)), juce::StringArray ({ "Kick" }));
    const auto previous = file.loadFileAsString();

    // A file where the folder should be: nothing can be written below it.
    const auto blocked = folder.get().getChildFile ("blocked");
    blocked.replaceWithText ("a file");
    EXPECT_FALSE (zp::saveUserPresets (presets, blocked.getChildFile ("UserPresets.xml")));

    // A folder in the file's place stays, and so does the previous file elsewhere.
    const auto occupied = folder.get().getChildFile ("occupied.xml");
    occupied.createDirectory();
    EXPECT_FALSE (zp::saveUserPresets (presets, occupied));
    EXPECT_TRUE (occupied.isDirectory());
    EXPECT_EQ (file.loadFileAsString(), previous);

    EXPECT_EQ (zp::getUserPresetsFile(), zorvi::ui::getUserLibraryFolder().getChildFile ("TOVRIN/ZorviQuendal/UserPresets.xml"));
    EXPECT_TRUE (zp::getUserPresetsFile().getFullPathName().startsWith (juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", "?")));
}

// Catches a snapshot that spans lines, drops the declaration, or changes with nothing changed.
TEST (SettingsPresetSnapshot, IsOneLineOfBothElements)
{
    auto processor = zorvi::test::makePreparedProcessor();
    const juce::XmlElement setup ("AUDIO_SETUP");
    const auto text = zp::createPresetSnapshotText (*processor->createStateXml(), &setup);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    EXPECT_TRUE (text.contains ("<ZORVI_PRESET_SNAPSHOT><ZORVI_QUENDAL_STATE "));
    EXPECT_TRUE (text.contains ("<AUDIO_SETUP/></ZORVI_PRESET_SNAPSHOT>"));
    EXPECT_EQ (zp::createPresetSnapshotText (*processor->createStateXml(), &setup), text);
    processor->retriggerMs = 90;
    EXPECT_NE (zp::createPresetSnapshotText (*processor->createStateXml(), &setup), text);
}

// Catches a comparison that answers otherwise than comparing the snapshot texts would (a text
// that is only the start of the current one, or goes on past it, taken for a match), or that keeps
// the lent elements linked into the snapshot or changes them.
TEST (SettingsPresetSnapshot, MatchingWhileWrittenAnswersAsComparingTheTexts)
{
    auto processor = zorvi::test::makePreparedProcessor();
    juce::XmlElement setup ("AUDIO_SETUP");
    setup.setAttribute ("inputDevice", juce::String::fromUTF8 ("Interface \xc3\xa9 <2>"));
    const auto state = processor->createStateXml();
    const auto current = zp::createPresetSnapshotText (*state, &setup);
    const auto withoutSetup = zp::createPresetSnapshotText (*state, nullptr);

    struct Case { const char* name; juce::String stored; bool withSetup; };
    const Case cases[] = {
        { "the same text", current, true },
        { "the same text, no setup", withoutSetup, false },
        { "a setup the stored text lacks", withoutSetup, true },
        { "no setup where the stored text has one", current, false },
        { "its start only", current.dropLastCharacters (1), true },
        { "more after it", current + " ", true },
        { "one character other", current.replaceSection (current.indexOf ("retriggerMs") + 13, 1, "9"), true },
        { "empty", {}, true },
    };
    const auto stateText = state->toString();
    for (const auto& c : cases)
    {
        auto* lentSetup = c.withSetup ? &setup : nullptr;
        EXPECT_EQ (zp::presetSnapshotTextMatches (c.stored, *state, lentSetup), zp::createPresetSnapshotText (*state, lentSetup) == c.stored)
            << c.name;
        EXPECT_EQ (state->toString(), stateText) << c.name;
        EXPECT_EQ (state->getNextElement(), nullptr) << c.name;
        EXPECT_EQ (setup.getNextElement(), nullptr) << c.name;
    }
    EXPECT_TRUE (zp::presetSnapshotTextMatches (current, *state, &setup));
    processor->retriggerMs = processor->retriggerMs.load() + 10;
    EXPECT_FALSE (zp::presetSnapshotTextMatches (current, *processor->createStateXml(), &setup));
}

//==============================================================================
namespace
{
class PresetEngine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        manager = zorvi::test::makeFakeDeviceManager (type);
        type->plugInput (zorvi::test::device ("Interface", 8, 48000.0));
        type->plugOutput (zorvi::test::device ("Interface", 2, 48000.0));
        juce::AudioDeviceManager::AudioDeviceSetup setup;
        setup.inputDeviceName = "Interface";
        setup.outputDeviceName = "Interface";
        manager->initialise (32, 2, nullptr, false, {}, &setup);
        ASSERT_NE (manager->getCurrentAudioDevice(), nullptr);
        processor = zorvi::test::makePreparedProcessor();
    }

    StandaloneDeviceContext context() { return { *manager, &settings, {} }; }

    zorvi::test::FakeAudioDeviceType* type = nullptr;
    std::unique_ptr<zorvi::test::FakeDeviceManager> manager;
    juce::PropertySet settings;
    std::unique_ptr<Processor> processor;
};
} // namespace

// Catches the menu's DEFAULT clearing the library or touching the audio setup and template, and a
// full reset that keeps the library or the user's template.
TEST_F (PresetEngine, DefaultKeepsTheLibraryWhileTheFullResetClearsIt)
{
    StandaloneDeviceSync sync (*processor);
    zorvi::ui::saveExportNamingTemplate ("{instrument}-{rr}", {});
    putSample (*processor);
    processor->retriggerMs = 300;
    sync.outputDevicePending = true;

    zp::applyBuiltInSettingsPreset (*processor);
    EXPECT_TRUE (processor->hasRecordedSamples());
    EXPECT_EQ (processor->retriggerMs.load(), 70);
    EXPECT_EQ (zorvi::ui::loadSavedExportNamingTemplate(), "{instrument}-{rr}");
    EXPECT_TRUE (sync.outputDevicePending);

    const auto ctx = context();
    EXPECT_EQ (zp::resetEngineToDefaultPreset (*processor, sync, &ctx), "");
    EXPECT_FALSE (processor->hasRecordedSamples());
    EXPECT_EQ (zorvi::ui::loadSavedExportNamingTemplate(), "{instrument}_{slot_name}_{velocity:02}_{rr:02}");
    EXPECT_FALSE (sync.outputDevicePending);
    EXPECT_EQ (processor->columns.load(), 5);
}

// Catches slot inputs that the open device lacks not being listed, a stereo slot's second channel
// not counted, or slots without a route listed.
TEST_F (PresetEngine, AUserPresetListsSlotInputsTheDeviceLacks)
{
    StandaloneDeviceSync sync (*processor);
    zp::UserPreset preset;
    preset.name = "Kit";
    preset.state = processor->createStateXml();
    auto* slots = preset.state->getChildByName ("SLOTS");
    const auto route = [slots] (int slot, int input, bool stereo, const char* name) {
        auto* element = slots->getChildElement (slot);
        element->setAttribute ("input", input);
        element->setAttribute ("stereo", stereo ? 1 : 0);
        element->setAttribute ("name", name);
    };
    route (0, 0, false, "Kick");
    route (1, 8, false, "Room");
    route (2, 7, true, "Overheads");
    route (3, 6, true, "Toms");
    route (4, -1, false, "Unused");
    preset.audioSetup = std::make_unique<juce::XmlElement> ("AUDIO_SETUP");
    preset.audioSetup->setAttribute ("outputDevice", "Gone");

    const auto ctx = context();
    const auto messages = zp::applyUserPresetToEngine (*processor, sync, &ctx, preset);
    EXPECT_EQ (messages, juce::StringArray ({ "Output device unavailable: Gone",
                                              "Room input is temporarily unavailable; routing will be restored automatically",
                                              "Overheads input is temporarily unavailable; routing will be restored automatically" }));
    EXPECT_EQ (processor->getCaptureSlotInfo (3).name, "Toms");

    zp::UserPreset stateless;
    EXPECT_TRUE (zp::applyUserPresetToEngine (*processor, sync, &ctx, stateless).isEmpty());
}

//==============================================================================
// Catches a recent list that duplicates a project, grows past ten, compares paths ignoring case,
// drops entries it does not recognise when reading, or takes a file of another root for a list (and
// writes over it).
TEST (RecentProjects, RememberingAndReading)
{
    zorvi::test::ScopedTemporaryFolder folder;
    const auto listFile = folder.get().getChildFile ("list/RecentProjects.xml");
    juce::StringArray list;
    for (int i = 0; i < 11; ++i)
        ASSERT_TRUE (zp::rememberProject (list, folder.get().getChildFile ("p" + juce::String (i) + ".zorvi"), listFile));
    EXPECT_EQ (list.size(), 10);
    EXPECT_TRUE (list[0].endsWith ("p10.zorvi"));
    EXPECT_TRUE (list[9].endsWith ("p1.zorvi")) << "the oldest, p0, goes";
    EXPECT_EQ (zp::readRecentProjects (listFile), list);

    zp::rememberProject (list, folder.get().getChildFile ("p5.zorvi"), listFile);
    EXPECT_EQ (list.size(), 10);
    EXPECT_TRUE (list[0].endsWith ("p5.zorvi"));
    EXPECT_TRUE (list[1].endsWith ("p10.zorvi"));
    zp::rememberProject (list, folder.get().getChildFile ("P5.zorvi"), listFile);
    EXPECT_TRUE (list[1].endsWith ("p5.zorvi")) << "another letter case is another project";

    // The children's tags are not tested: an element without a path is an empty entry.
    juce::String entries;
    for (int i = 0; i < 8; ++i)
        entries << "<FILE path=\"/x/" << i << ".zorvi\"/>";
    entries << "<ENTRY/>";
    listFile.replaceWithText ("<recent_projects>" + entries + "</recent_projects>");
    auto read = zp::readRecentProjects (listFile);
    EXPECT_EQ (read.size(), 9);
    EXPECT_EQ (read[8], "");
    zp::rememberProject (read, juce::File ("/x/new.zorvi"), listFile);
    EXPECT_EQ (zp::readRecentProjects (listFile).size(), 10);

    // Another root is no list (another file of the program's copied there): it reads as empty, and
    // the next remember keeps it aside, told, instead of writing over it.
    const auto other = "<OTHER>" + entries + "</OTHER>";
    listFile.replaceWithText (other);
    EXPECT_TRUE (zp::readRecentProjects (listFile).isEmpty());
    zp::takeUnreadableFileNotices();
    juce::StringArray fresh;
    ASSERT_TRUE (zp::rememberProject (fresh, juce::File ("/x/new.zorvi"), listFile));
    EXPECT_EQ (listFile.getSiblingFile ("RecentProjects.xml.unreadable").loadFileAsString(), other);
    EXPECT_EQ (zp::takeUnreadableFileNotices().size(), 1u);
    EXPECT_EQ (zp::readRecentProjects (listFile), fresh);

    EXPECT_TRUE (zp::readRecentProjects (folder.get().getChildFile ("missing.xml")).isEmpty());
    EXPECT_EQ (zp::getRecentProjectsFile(), zp::getUserPresetsFile().getSiblingFile ("RecentProjects.xml"));
}

// Catches a recent list read at any length (a list of millions of entries held the window as it
// was read and as the menu was built from it) and a path no file can have kept as an entry (its
// menu item laid out at any length): the list reads at most the ten entries it holds, and a path
// longer than PATH_MAX is no entry.
TEST (RecentProjects, ReadsNoMoreThanTheListHolds)
{
    zorvi::test::ScopedTemporaryFolder folder;
    const auto listFile = folder.get().getChildFile ("RecentProjects.xml");
    const auto longest = "/" + juce::String::repeatedString ("p", zp::maxPathBytes - 1);
    juce::MemoryOutputStream text;
    text << "<RECENT_PROJECTS><FILE path=\"" << longest << "x\"/><FILE path=\"" << longest << "\"/>";
    for (int i = 0; i < 100000; ++i)
        text << "<FILE path=\"/x/" << i << ".zorvi\"/>";
    text << "</RECENT_PROJECTS>";
    listFile.replaceWithText (text.toString());

    const auto read = zp::readRecentProjects (listFile);
    ASSERT_EQ (read.size(), 10);
    EXPECT_EQ (read[0], longest) << "a path of PATH_MAX bytes is kept";
    EXPECT_EQ (read[1], "/x/0.zorvi");
    EXPECT_EQ (read[9], "/x/8.zorvi");

    auto remembered = read;
    ASSERT_TRUE (zp::rememberProject (remembered, juce::File ("/x/new.zorvi"), listFile));
    EXPECT_EQ (zp::readRecentProjects (listFile), remembered) << "what the list writes it reads back";
}

// Catches a recent list whose first entries hold more than any list the program writes parsed whole
// on the window's thread (one entry of a 58 MB value, or a million elements inside one, held it for
// one to two seconds) or written over: such a list reads as no list, and the next remember keeps it
// aside unchanged and writes a new one.
TEST (RecentProjects, FirstEntriesLongerThanTheListWritesAreRefusedAndKept)
{
    zorvi::test::ScopedTemporaryFolder folder;
    const auto listFile = folder.get().getChildFile ("RecentProjects.xml");
    const auto kept = listFile.getSiblingFile ("RecentProjects.xml.unreadable");
    const std::pair<const char*, juce::String> cases[] = {
        { "a value of two megabytes", "<FILE path=\"/" + juce::String::repeatedString ("p", 2 << 20) + "\"/>" },
        { "elements inside an entry", "<FILE path=\"/a.zorvi\">" + juce::String::repeatedString ("<e/>", 300000) + "</FILE>" },
    };
    for (const auto& [what, first] : cases)
    {
        kept.deleteFile();
        const auto text = "<RECENT_PROJECTS>" + first + "<FILE path=\"/b.zorvi\"/></RECENT_PROJECTS>";
        ASSERT_TRUE (listFile.replaceWithText (text)) << what;
        zp::takeUnreadableFileNotices();
        EXPECT_TRUE (zp::readRecentProjects (listFile).isEmpty()) << what;

        juce::StringArray list;
        ASSERT_TRUE (zp::rememberProject (list, juce::File ("/x/new.zorvi"), listFile)) << what;
        EXPECT_EQ (kept.loadFileAsString(), text) << what;
        EXPECT_EQ (zp::takeUnreadableFileNotices().size(), 1u) << what;
        EXPECT_EQ (zp::readRecentProjects (listFile), juce::StringArray ("/x/new.zorvi")) << what;
    }
}

// Catches a hostile recent-projects list that ends the program or yields entries, or that the
// reading rewrites: every malformed-tag family at 100,000 levels inside a list the program wrote.
TEST (RecentProjects, EveryMalformedFamilyReadsAsAnEmptyList)
{
    zorvi::test::ScopedTemporaryFolder folder;
    const auto listFile = folder.get().getChildFile ("RecentProjects.xml");
    juce::StringArray list;
    ASSERT_TRUE (zp::rememberProject (list, folder.get().getChildFile ("Kick.zorvi"), listFile));
    const auto written = listFile.loadFileAsString();
    ASSERT_EQ (zp::readRecentProjects (listFile), list);

    for (const auto& family : zorvi::test::hostileXmlFamilies())
    {
        const auto hostile = zorvi::test::withHostileMarkup (written, family);
        listFile.replaceWithText (hostile);
        EXPECT_TRUE (zp::readRecentProjects (listFile).isEmpty()) << family.name;
        EXPECT_EQ (listFile.loadFileAsString(), hostile) << family.name;
    }
}
