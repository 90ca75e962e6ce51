// File and folder names of a sample-folder export.

#include "export/ExportNaming.h"
#include "ExportTestSupport.h"

#include <gtest/gtest.h>

using namespace zorvi::exporting;

namespace
{
NamingContext makeContext (const juce::String& namingTemplate, int columns = 12)
{
    NamingContext context;
    context.namingTemplate = namingTemplate;
    context.baseName = "Snare";
    context.dateText = "2026-12-12";
    context.modeText = "LIVE";
    context.columnCount = columns;
    return context;
}

FileNamingInputs makeInputs (int column = 2, int row = 1)
{
    FileNamingInputs inputs;
    inputs.column = column;
    inputs.row = row;
    inputs.slotName = "Top";
    inputs.slotToken = "SL3";
    inputs.isLead = true;
    inputs.channelFormat = "STEREO";
    inputs.peakDb = -4.2f;
    inputs.index = 7;
    inputs.targetRate = 44100.0;
    return inputs;
}
} // namespace

// Catches a default template that drifts from the one projects and presets fall back to.
TEST (ExportNaming, DefaultTemplateNamesTheCell)
{
    EXPECT_EQ (juce::String (defaultExportNamingTemplate), "{instrument}_{slot_name}_{velocity:02}_{rr:02}");
    EXPECT_EQ (expandNamingTemplate (makeContext (defaultExportNamingTemplate), makeInputs (2, 1)), "Snare_Top_V03_RR02");
    EXPECT_EQ (expandNamingTemplate (makeContext ("{instrument}_{velocity}_{rr}"), makeInputs (9, 11)), "Snare_V10_RR12");
}

// Catches a token that expands to the wrong text or is not replaced at all.
TEST (ExportNaming, EveryTokenExpands)
{
    struct Case
    {
        const char* token;
        const char* expected;
    };
    const Case cases[] = {
        { "{instrument}", "Snare" },     { "{slot_name}", "Top" },       { "{slot}", "SL3" },
        { "{velocity}", "V3" },          { "{velocity:02}", "V03" },     { "{midi_velocity}", "32" },
        { "{rr}", "RR2" },               { "{rr:02}", "RR02" },          { "{index}", "7" },
        { "{index:03}", "007" },         { "{sample_rate}", "44.1kHz" }, { "{peak}", "-4.2dB" },
        { "{date}", "2026-12-12" },      { "{channel_format}", "STEREO" }, { "{mode}", "LIVE" },
        { "{lead}", "LEAD" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (expandNamingTemplate (makeContext (juce::String ("x_") + c.token), makeInputs()), juce::String ("x_") + c.expected) << c.token;

    auto notLead = makeInputs();
    notLead.isLead = false;
    EXPECT_EQ (expandNamingTemplate (makeContext ("{instrument}{lead}"), notLead), "Snare");
    auto offline = makeContext ("{mode}");
    offline.modeText = "OFFLINE";
    EXPECT_EQ (expandNamingTemplate (offline, makeInputs()), "OFFLINE");
}

// Catches a running number that is cut or not padded.
TEST (ExportNaming, IndexIsPaddedButNeverCut)
{
    auto inputs = makeInputs();
    inputs.index = 7;
    EXPECT_EQ (expandNamingTemplate (makeContext ("{index:03}"), inputs), "007");
    inputs.index = 1000;
    EXPECT_EQ (expandNamingTemplate (makeContext ("{index:03}"), inputs), "1000");
    EXPECT_EQ (padNumber (100, 2), "100");
}

// Catches an empty file name (a file called ".wav") when the template leaves nothing.
TEST (ExportNaming, BlankOrIllegalTemplateFallsBackToBaseAndIndex)
{
    for (const auto* blank : { "   ", "///", "\\:/", "{lead}" })
    {
        auto inputs = makeInputs();
        inputs.isLead = false;
        EXPECT_EQ (expandNamingTemplate (makeContext (blank), inputs), "Snare_007") << blank;
    }
    auto context = makeContext ("  ");
    context.baseName = "autosample";
    EXPECT_EQ (expandNamingTemplate (context, makeInputs()), "autosample_007");
}

// Catches a template that the export uses trimmed, or a blank one it does not replace.
TEST (ExportNaming, TemplateAndBaseNameResolution)
{
    EXPECT_EQ (resolveNamingTemplate ("   "), defaultExportNamingTemplate);
    EXPECT_EQ (resolveNamingTemplate (""), defaultExportNamingTemplate);
    EXPECT_EQ (resolveNamingTemplate (" {rr} "), " {rr} ");
    EXPECT_EQ (makeExportBaseName ("  Big: Snare?  "), "Big Snare");
    EXPECT_EQ (makeExportBaseName (" /// "), "autosample");
}

// Catches rates written with the wrong rounding or a stray ".0".
TEST (ExportNaming, SampleRateToken)
{
    const std::pair<double, const char*> cases[] = {
        { 44100.0, "44.1kHz" }, { 48000.0, "48kHz" },   { 22050.0, "22.1kHz" }, { 88200.0, "88.2kHz" },
        { 96000.0, "96kHz" },   { 176400.0, "176.4kHz" }, { 192000.0, "192kHz" }, { 48000.05, "48kHz" },
    };
    for (const auto& [rate, expected] : cases)
        EXPECT_EQ (formatSampleRateToken (rate), expected) << rate;
}

// Catches a missing plus sign or a plus on zero.
TEST (ExportNaming, PeakToken)
{
    const std::pair<float, const char*> cases[] = {
        { -4.2f, "-4.2dB" }, { 0.0f, "0.0dB" }, { 0.3f, "+0.3dB" }, { -100.0f, "-100.0dB" }, { -0.06f, "-0.1dB" },
    };
    for (const auto& [peak, expected] : cases)
        EXPECT_EQ (formatPeakToken (peak), expected) << peak;
}

// Catches velocities that are not spread evenly up to 127.
TEST (ExportNaming, MidiVelocityPerColumn)
{
    const int expected12[] = { 11, 21, 32, 42, 53, 64, 74, 85, 95, 106, 116, 127 };
    for (int c = 0; c < 12; ++c)
        EXPECT_EQ (midiVelocityForColumn (c, 12), expected12[c]) << c;
    EXPECT_EQ (midiVelocityForColumn (0, 2), 64);
    EXPECT_EQ (midiVelocityForColumn (1, 2), 127);
    EXPECT_EQ (midiVelocityForColumn (0, 3), 42);
    EXPECT_EQ (midiVelocityForColumn (1, 3), 85);
    EXPECT_EQ (midiVelocityForColumn (2, 3), 127);
    EXPECT_EQ (midiVelocityForColumn (0, 0), 127); // no columns counts as one
}

// Catches tokens matched without regard to case or width, or replaced out of order.
TEST (ExportNaming, OnlyExactTokensAreReplacedInTableOrder)
{
    EXPECT_EQ (expandNamingTemplate (makeContext ("{Velocity}_{rr:2}_{foo}"), makeInputs()), "{Velocity}_{rr2}_{foo}");
    auto context = makeContext ("{instrument}");
    context.baseName = "Kit{date}";
    EXPECT_EQ (expandNamingTemplate (context, makeInputs()), "Kit2026-12-12");
}

// Catches two slots writing into one folder, or a folder name that leaves the export folder.
TEST (ExportNaming, SlotFolderNamesAreUniqueAndStayInside)
{
    std::array<juce::String, 10> names { "Room", "Room", "Room", "", "..", ".", "   ", "....", "Kick/In", "~" };
    const auto folders = makeSlotFolderNames (names);
    const juce::String expected[] = { "Room", "Room_02", "Room_03", "SLOT4", "SLOT5", "SLOT6", "SLOT7", "SLOT8", "KickIn", "~" };
    for (size_t s = 0; s < folders.size(); ++s)
        EXPECT_EQ (folders[s], expected[s]) << s;

    std::array<juce::String, 10> caseOnly { "Room", "room" };
    EXPECT_EQ (makeSlotFolderNames (caseOnly)[1], "room_02");
    std::array<juce::String, 10> clash { "SLOT2", "" };
    EXPECT_EQ (makeSlotFolderNames (clash)[1], "SLOT2_02");
}

// Catches exported folder and file names that carry a slot name's tab or line feed, or a hidden
// folder made of a name of dots; each row is a slot name, the folder it gives and the file name of
// the default template.
TEST (ExportNaming, ControlCharactersAndDotsLeaveNoTraceInExportedNames)
{
    struct Row { const char* slotName; const char* folder; const char* file; };
    const Row rows[] = {
        { "Kick\tIn", "KickIn", "Kit_KickIn_V01_RR01" },
        { "Snare\nTop", "SnareTop", "Kit_SnareTop_V01_RR01" },
        { "\x1b[31mTom", "[31mTom", "Kit_[31mTom_V01_RR01" },
        { "Room\x7f", "Room", "Kit_Room_V01_RR01" },
        { ".\t.", "SLOT1", "Kit_SLOT1_V01_RR01" },
        { ". . .", "SLOT1", "Kit_SLOT1_V01_RR01" },
        { "\t\n\r", "SLOT1", "Kit_SLOT1_V01_RR01" },
        { "Hat.Open", "Hat.Open", "Kit_Hat.Open_V01_RR01" },
    };
    for (const auto& row : rows)
    {
        std::array<juce::String, 10> names;
        names[0] = row.slotName;
        const auto folder = makeSlotFolderNames (names)[0];
        EXPECT_EQ (folder, row.folder) << row.folder;

        NamingContext context;
        context.baseName = makeExportBaseName ("Kit\t");
        FileNamingInputs inputs;
        inputs.slotName = folder;
        EXPECT_EQ (expandNamingTemplate (context, inputs), row.file) << row.folder;
    }
    NamingContext tabbedTemplate;
    tabbedTemplate.namingTemplate = "{instrument}\t_{rr}\n";
    EXPECT_EQ (expandNamingTemplate (tabbedTemplate, {}), "autosample_RR1");
}

// Catches path components that the file constructor would resolve outside the folder.
TEST (ExportNaming, ChildInsideFolderRefusesEscapes)
{
    const juce::File folder ("/tmp/zq-export-folder");
    for (const auto* bad : { "", ".", "..", "...", "a/b", "../x" })
        EXPECT_EQ (childInsideFolder (folder, bad), juce::File()) << bad;
    for (const auto* good : { "~", "~root", "..wav", "a b", "x..y" })
    {
        const auto child = childInsideFolder (folder, good);
        EXPECT_EQ (child.getParentDirectory(), folder) << good;
        EXPECT_EQ (child.getFileName(), juce::String (good)) << good;
    }
}

// Catches a second file overwriting the first, or names compared with case within one folder.
TEST (ExportNaming, UniqueFilesAgainstThisExportAndTheDisk)
{
    zorvi::test::TemporaryFolder temp;
    ExportFileNamer namer (".wav");
    EXPECT_EQ (namer.makeUniqueExportFile (temp.folder, "Top", "name").getFileName(), "name.wav");
    EXPECT_EQ (namer.makeUniqueExportFile (temp.folder, "Top", "NAME").getFileName(), "NAME_02.wav");
    EXPECT_EQ (namer.makeUniqueExportFile (temp.folder, "MIX", "name").getFileName(), "name.wav");
    EXPECT_TRUE (namer.getUsedExportNames().contains ("Top/name.wav"));

    // On disk: a file, a folder and a dangling link all count as taken.
    temp.folder.getChildFile ("disk.wav").replaceWithText ("x");
    temp.folder.getChildFile ("disk_02.wav").createDirectory();
    temp.folder.getChildFile ("nowhere").createSymbolicLink (temp.folder.getChildFile ("disk_03.wav"), true);
    ExportFileNamer second (".wav");
    EXPECT_EQ (second.makeUniqueExportFile (temp.folder, "Top", "disk").getFileName(), "disk_04.wav");

    ExportFileNamer many (".aiff");
    juce::String last;
    for (int i = 0; i < 10; ++i)
        last = many.makeUniqueExportFile (temp.folder, "S", "n").getFileName();
    EXPECT_EQ (last, "n_10.aiff");
}
