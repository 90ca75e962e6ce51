// The program's settings files (user preferences, application settings): the same stored form as
// the framework's PropertiesFile both ways, and hostile files or values that are refused instead of
// reaching a parser that recurses once per level.

#include "instrument/VirtualInstrumentHost.h"
#include "project/CheckedXml.h"
#include "project/ReadLimits.h"
#include "support/HostileXml.h"
#include "support/TestHelpers.h"
#include "ui/settings/NamingTemplateStorage.h"
#include "ui/toolkit/SettingsFile.h"
#include "ui/toolkit/UiPreferences.h"
#include "project/UnreadableFiles.h"

#include <gtest/gtest.h>

#include <map>

#include <limits>

using zorvi::ui::SettingsFile;
using zorvi::test::ScopedSettingsSandbox;

namespace
{
juce::PropertiesFile::Options optionsFor (int millisecondsBeforeSaving = -1)
{
    auto options = zorvi::ui::getUiPreferencesOptions();
    options.millisecondsBeforeSaving = millisecondsBeforeSaving;
    return options;
}

juce::String nestedValue (int depth)
{
    return juce::String::repeatedString ("<E a=\"1\">", depth) + juce::String::repeatedString ("</E>", depth);
}

/** Values of every kind the program stores: plain text, paths, an XML element (the audio setup, the
    plug-in cache and the naming layout are stored so), characters outside ASCII and control
    characters, and XML as deep as the file can hold as an element. */
juce::StringPairArray sampleValues()
{
    juce::StringPairArray values (false);
    values.set ("uiScalePreset", "2");
    values.set ("lastImportFolder", juce::String::fromUTF8 ("/home/user/Drums \xC3\xA9t\xC3\xA9 & <kit> \"1\""));
    values.set ("controls", juce::String::fromUTF8 ("a\x01\x0b\x1f\tb\r\nc"));
    values.set ("audioSetup", "<DEVICESETUP deviceType=\"JACK\" audioInputDeviceName=\"system\"/>");
    values.set ("exportNamingLayoutV1", "<NAMING_LAYOUT version=\"1\"><ITEM raw=\"{instrument}\" token=\"1\"/><ITEM raw=\"_\" token=\"0\"/></NAMING_LAYOUT>");
    values.set ("deepestElement", nestedValue (zorvi::project::maxXmlNestingDepth - 2));
    values.set ("empty", "");
    return values;
}
} // namespace

// Catches a file that the framework's class (and so an older version of the program) reads
// differently from what this class stored, or the other way round: every value comes back the same,
// XML values as elements in the file; and XML too deep to be an element of a readable file is
// stored as its text, which both read back exactly.
TEST (SettingsFile, StoresValuesAsTheFrameworksPropertiesFileDoes)
{
    zorvi::test::ScopedTemporaryFolder folder;
    const auto ours = folder.get().getChildFile ("ours.settings");
    const auto theirs = folder.get().getChildFile ("theirs.settings");
    const auto values = sampleValues();
    {
        SettingsFile file (ours, optionsFor());
        juce::PropertiesFile framework (theirs, optionsFor());
        for (int i = 0; i < values.size(); ++i)
        {
            file.setValue (values.getAllKeys()[i], values.getAllValues()[i]);
            framework.setValue (values.getAllKeys()[i], values.getAllValues()[i]);
        }
        ASSERT_TRUE (file.save());
        ASSERT_TRUE (framework.save());
    }
    EXPECT_EQ (ours.loadFileAsString(), theirs.loadFileAsString()) << "the same file, byte for byte";
    EXPECT_TRUE (ours.loadFileAsString().contains ("<DEVICESETUP"));

    for (const auto& written : { ours, theirs })
    {
        SettingsFile file (written, optionsFor());
        juce::PropertiesFile framework (written, optionsFor());
        EXPECT_TRUE (file.isValidFile());
        for (int i = 0; i < values.size(); ++i)
        {
            const auto& key = values.getAllKeys()[i];
            EXPECT_EQ (file.getValue (key), framework.getValue (key)) << key;
            // An element reads back in its writer's one-line form, which the deep one is not in.
            if (key != "deepestElement")
            {
                EXPECT_EQ (file.getValue (key), values.getAllValues()[i]) << key;
            }
        }
    }

    const auto tooDeep = nestedValue (zorvi::project::maxXmlNestingDepth - 1);
    {
        SettingsFile file (ours, optionsFor());
        file.setValue ("tooDeepForAnElement", tooDeep);
    }
    EXPECT_TRUE (ours.loadFileAsString().contains ("val=\"&lt;E a=&quot;1&quot;&gt;"));
    EXPECT_EQ (SettingsFile (ours, optionsFor()).getValue ("tooDeepForAnElement"), tooDeep);
    EXPECT_EQ (juce::PropertiesFile (ours, optionsFor()).getValue ("tooDeepForAnElement"), tooDeep);
}

// Catches a settings file that the framework's PropertiesFile wrote for the program's own values
// (as earlier versions of the program wrote every settings file) refused whole, every value in it
// lost: the deepest values the program stores, made by the program's own code, written by the
// framework, read back the same; and a value deeper than a readable file can hold as an element.
TEST (SettingsFile, TheFrameworksFileOfTheDeepestStoredValuesReadsAgain)
{
    const zorvi::test::ScopedSettingsSandbox sandbox;

    // The plug-in cache as the scan stores it: a known type, a blacklisted file, and the library
    // fingerprint of a scanned file.
    juce::PluginDescription drum;
    drum.name = "Drum";
    drum.pluginFormatName = "VST3";
    drum.fileOrIdentifier = "/plugins/drum.vst3";
    drum.isInstrument = true;
    juce::KnownPluginList list;
    list.addType (drum);
    list.addToBlacklist ("/plugins/broken.vst3");
    zorvi::saveKnownPluginList (list);
    juce::String cache;
    zorvi::ui::readUiPreferences ([&cache] (juce::PropertySet& p) { cache = p.getValue ("virtualInstrumentVST3CacheV1"); });

    juce::StringPairArray values (false);
    values.set ("virtualInstrumentVST3CacheV1", cache);
    // The device setup as the device manager writes it, with its MIDI inputs.
    values.set ("audioSetup", "<DEVICESETUP deviceType=\"JACK\" audioInputDeviceName=\"system\" audioOutputDeviceName=\"system\" "
                              "audioDeviceRate=\"48000.0\" audioDeviceBufferSize=\"256\"><MIDIINPUT name=\"Keys\" identifier=\"1\"/>"
                              "<MIDIINPUT name=\"Pads\" identifier=\"2\"/></DEVICESETUP>");
    values.set ("exportNamingLayoutV1", zorvi::ui::writeNamingLayout ({ { "{instrument}", true }, { "_", false }, { "{slot_name}", true } }));
    values.set ("deepestElement", nestedValue (zorvi::project::maxXmlNestingDepth - 2));

    const auto path = sandbox.root().getChildFile ("framework.settings");
    {
        juce::PropertiesFile framework (path, optionsFor());
        for (int i = 0; i < values.size(); ++i)
            framework.setValue (values.getAllKeys()[i], values.getAllValues()[i]);
        ASSERT_TRUE (framework.save());
    }
    const auto written = zorvi::project::parseCheckedXml (path.loadFileAsString(), 1000);
    ASSERT_NE (written, nullptr);
    EXPECT_EQ (zorvi::test::elementDepthOf (*written), zorvi::project::maxXmlNestingDepth) << "the deepest file: every value an element";

    SettingsFile file (path, optionsFor());
    ASSERT_TRUE (file.isValidFile());
    juce::PropertiesFile framework (path, optionsFor());
    for (int i = 0; i < values.size(); ++i)
    {
        const auto& key = values.getAllKeys()[i];
        EXPECT_EQ (file.getValue (key), framework.getValue (key)) << key;
        const auto element = zorvi::project::parseCheckedXml (values.getAllValues()[i]);
        ASSERT_NE (element, nullptr) << key;
        if (key != "deepestElement")
        {
            EXPECT_LE (zorvi::test::elementDepthOf (*element), 2) << key << ": deeper than the program's values were";
        }
    }
}

// Catches a settings file that the framework's PropertiesFile wrote for the naming template refused
// whole (read at 16 levels, every setting lost): the framework stores the template as an element
// when its parser reads it as XML, and that parser closes every open element at a final "</", so
// the longest template the program keeps (128 characters) is 42 levels deep and its file 44.
TEST (SettingsFile, TheFrameworksFileOfTheDeepestNamingTemplateReadsAgain)
{
    const zorvi::test::ScopedSettingsSandbox sandbox;
    const struct
    {
        juce::String namingTemplate;
        int depth;
    } cases[] = {
        { juce::String::repeatedString ("<a>", 42) + "</", 42 },
        { juce::String::repeatedString ("<a>", 18) + "xy" + juce::String::repeatedString ("</a>", 18), 18 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.namingTemplate);
        ASSERT_EQ (c.namingTemplate.length(), zorvi::project::maxNameLength);
        ASSERT_EQ (zorvi::project::limitNameLength (c.namingTemplate), c.namingTemplate) << "a template the program keeps";

        const auto path = zorvi::ui::getUiPreferencesFile();
        {
            juce::PropertiesFile framework (path, optionsFor());
            framework.setValue ("uiScalePreset", 2);
            framework.setValue ("exportNamingTemplate", c.namingTemplate);
            ASSERT_TRUE (framework.save());
        }
        const auto written = zorvi::project::parseCheckedXml (path.loadFileAsString(), 1000);
        ASSERT_NE (written, nullptr);
        EXPECT_EQ (zorvi::test::elementDepthOf (*written), c.depth + 2) << "stored as an element";

        SettingsFile file (path, optionsFor());
        ASSERT_TRUE (file.isValidFile());
        juce::PropertiesFile framework (path, optionsFor());
        EXPECT_EQ (file.getValue ("exportNamingTemplate"), framework.getValue ("exportNamingTemplate"));
        EXPECT_EQ (file.getIntValue ("uiScalePreset"), 2);
        EXPECT_EQ (zorvi::ui::loadSavedExportNamingTemplate(),
                   zorvi::project::limitNameLength (framework.getValue ("exportNamingTemplate")).trim())
            << "the program's own read of the template";

        // The user's next step: the program saves its settings again, and reads them back.
        file.setValue ("uiScalePreset", 3);
        ASSERT_TRUE (file.save());
        SettingsFile again (path, optionsFor());
        ASSERT_TRUE (again.isValidFile());
        EXPECT_EQ (again.getValue ("exportNamingTemplate"), framework.getValue ("exportNamingTemplate"));
        EXPECT_EQ (again.getIntValue ("uiScalePreset"), 3);
    }
}

// Catches a hostile settings file that ends the program (a parser recursing once per level) or
// yields values, or that reading rewrites: every malformed-tag family at 100,000 levels inside a
// file the program wrote, read the way every part of the program reads the preferences.
TEST (SettingsFile, EveryMalformedFamilyIsAnUnreadableFile)
{
    const zorvi::test::ScopedSettingsSandbox sandbox;
    const auto file = zorvi::ui::getUiPreferencesFile();
    ASSERT_TRUE (zorvi::ui::updateUiPreferences ([] (juce::PropertySet& p) {
        p.setValue ("uiScalePreset", 1);
        p.setValue ("audioSetup", "<DEVICESETUP deviceType=\"JACK\"/>");
    }));
    const auto written = file.loadFileAsString();

    for (const auto& family : zorvi::test::hostileXmlFamilies())
    {
        const auto hostile = zorvi::test::withHostileMarkup (written, family);
        file.replaceWithText (hostile);
        int values = -1;
        zorvi::ui::readUiPreferences ([&values] (juce::PropertySet& p) { values = p.getAllProperties().size(); });
        EXPECT_EQ (values, 0) << family.name;
        EXPECT_FALSE (SettingsFile (file, optionsFor()).isValidFile()) << family.name;
        EXPECT_EQ (file.loadFileAsString(), hostile) << family.name;
    }
}

// Catches a hostile value (from a project's audio setup, or a file edited by hand) that reaches a
// recursive parser when the file is saved or read again: each family at 100,000 levels is kept as
// the exact text it was, and the file stays readable.
TEST (SettingsFile, AHostileValueIsKeptAsText)
{
    zorvi::test::ScopedTemporaryFolder folder;
    const auto path = folder.get().getChildFile ("values.settings");
    for (const auto& family : zorvi::test::hostileXmlFamilies())
    {
        const auto value = zorvi::test::withHostileMarkup ("<NAMING_LAYOUT version=\"1\"><ITEM raw=\"a\"/></NAMING_LAYOUT>", family);
        {
            SettingsFile file (path, optionsFor());
            file.setValue ("exportNamingLayoutV1", value);
            file.setValue ("uiScalePreset", 1);
            ASSERT_TRUE (file.save()) << family.name;
        }
        SettingsFile again (path, optionsFor());
        EXPECT_TRUE (again.isValidFile()) << family.name;
        EXPECT_TRUE (again.getValue ("exportNamingLayoutV1") == value) << family.name;
        EXPECT_EQ (again.getIntValue ("uiScalePreset"), 1) << family.name;
    }
}

// Catches a settings file that ends the program on a stored element the framework's one-line writer
// cannot write (an element with children after text: the writer writes a null line end), and such
// a value stored as an element instead of as its text.
TEST (SettingsFile, AnElementTheOneLineWriterCannotWriteIsNoValue)
{
    zorvi::test::ScopedTemporaryFolder folder;
    const auto path = folder.get().getChildFile ("mixed.settings");
    const juce::String mixed ("<A>text<B><C/></B></A>");
    path.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<PROPERTIES><VALUE name=\"mixed\">" + mixed
                          + "</VALUE><VALUE name=\"plain\" val=\"1\"/><VALUE name=\"fine\"><A>text<B/>more</A></VALUE></PROPERTIES>");
    {
        SettingsFile file (path, optionsFor());
        EXPECT_TRUE (file.isValidFile());
        EXPECT_EQ (file.getValue ("mixed", "missing"), "");
        EXPECT_EQ (file.getValue ("plain"), "1");
        EXPECT_EQ (file.getValue ("fine"), "<A>text<B/>more</A>");
        file.setValue ("mixed", mixed);
        ASSERT_TRUE (file.save());
    }
    EXPECT_EQ (SettingsFile (path, optionsFor()).getValue ("mixed"), mixed);
    EXPECT_TRUE (path.loadFileAsString().contains ("val=\"&lt;A&gt;text"));
}

// Catches a change that is not saved as the options say: at once with no delay, on the timer
// with one, never with doNotSave; and a destructor that drops a pending change.
TEST (SettingsFile, ChangesAreSavedAsTheOptionsSay)
{
    zorvi::test::ScopedTemporaryFolder folder;
    const auto path = folder.get().getChildFile ("timing.settings");
    {
        SettingsFile file (path, optionsFor (0));
        file.setValue ("a", 1);
        EXPECT_FALSE (file.needsToBeSaved());
        EXPECT_EQ (SettingsFile (path, optionsFor()).getIntValue ("a"), 1);
    }
    {
        SettingsFile file (path, optionsFor (60000));
        file.setValue ("b", 2);
        EXPECT_TRUE (file.needsToBeSaved());
        EXPECT_FALSE (SettingsFile (path, optionsFor()).containsKey ("b"));
    }
    EXPECT_EQ (SettingsFile (path, optionsFor()).getIntValue ("b"), 2) << "saved when it went";

    auto options = optionsFor (0);
    options.doNotSave = true;
    {
        SettingsFile file (path, options);
        file.setValue ("c", 3);
        EXPECT_FALSE (file.save());
    }
    EXPECT_FALSE (SettingsFile (path, optionsFor()).containsKey ("c"));
}

//==============================================================================
// What a settings file keeps

namespace
{
/** A PROPERTIES file of the entries, as the framework writes one. */
juce::String propertiesFile (const std::vector<std::pair<juce::String, juce::String>>& entries)
{
    juce::XmlElement document ("PROPERTIES");
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry)
    {
        auto* value = new juce::XmlElement ("VALUE");
        document.prependChildElement (value);
        value->setAttribute ("name", entry->first);
        value->setAttribute ("val", entry->second);
    }
    return document.toString();
}

zorvi::ui::SettingsRules smallRules()
{
    zorvi::ui::SettingsRules rules;
    rules.keys = { { "cut", 8, zorvi::ui::SettingsRules::OverLength::cut }, { "refused", 8 } };
    rules.maximumOtherKeys = 2;
    rules.maximumOtherValueLength = 16;
    rules.maximumFileBytes = 4096;
    rules.maximumElements = 8;
    return rules;
}
} // namespace

// Catches a settings file that keeps (and writes back) what nothing bounds: a value longer than its
// key takes, more keys of other writers than the file keeps, a file larger than the program writes.
// A value cut is the program's own to write; anything refused leaves the file partly read, and the
// first save keeps it aside (told: "Cannot read all of") before it writes what was read.
TEST (SettingsFile, KeepsWhatItsRulesKeep)
{
    using Reading = zorvi::ui::SettingsFileReading;
    const juce::String twenty ("abcdefghijklmnopqrst");
    const struct
    {
        const char* name;
        std::vector<std::pair<juce::String, juce::String>> entries;
        Reading reading;
        std::vector<std::pair<juce::String, juce::String>> kept;
    } cases[] = {
        { "everything within its bounds", { { "cut", "12345678" }, { "refused", "12345678" }, { "a", "x" }, { "b", twenty.substring (0, 16) } },
          Reading::whole, { { "cut", "12345678" }, { "refused", "12345678" }, { "a", "x" }, { "b", twenty.substring (0, 16) } } },
        { "a value cut to its key's length", { { "cut", twenty }, { "a", "x" } }, Reading::whole, { { "cut", "abcdefgh" }, { "a", "x" } } },
        { "a value longer than its key takes", { { "refused", "123456789" }, { "a", "x" } }, Reading::partly, { { "a", "x" } } },
        { "another writer's value too long", { { "a", twenty }, { "b", "y" } }, Reading::partly, { { "b", "y" } } },
        { "more keys of other writers than kept", { { "a", "1" }, { "b", "2" }, { "c", "3" }, { "cut", "k" }, { "a", "4" } }, Reading::partly,
          { { "a", "4" }, { "b", "2" }, { "cut", "k" } } },
        { "a file larger than the program writes", { { "a", juce::String::repeatedString ("x", 4096) } }, Reading::unreadable, {} },
    };

    const ScopedSettingsSandbox sandbox;
    const auto path = sandbox.root().getChildFile ("rules.settings");
    for (const auto& c : cases)
    {
        const auto text = propertiesFile (c.entries);
        ASSERT_TRUE (path.replaceWithText (text)) << c.name;
        ASSERT_TRUE (path.getSiblingFile ("rules.settings.unreadable").deleteFile()) << c.name;
        zorvi::project::takeUnreadableFileNotices();
        {
            SettingsFile file (path, optionsFor(), smallRules());
            EXPECT_EQ (file.getFileReading(), c.reading) << c.name;
            EXPECT_EQ (file.getAllProperties().size(), (int) c.kept.size()) << c.name;
            for (const auto& [key, value] : c.kept)
                EXPECT_EQ (file.getValue (key, "missing"), value) << c.name << ": " << key;

            // The user's next step: the program saves, and reads its file back.
            file.setValue ("refused", "new");
            ASSERT_TRUE (file.save()) << c.name;
        }
        const auto kept = path.getSiblingFile ("rules.settings.unreadable");
        const auto notices = zorvi::project::takeUnreadableFileNotices();
        if (c.reading == Reading::whole)
        {
            EXPECT_FALSE (kept.exists()) << c.name;
            EXPECT_TRUE (notices.empty()) << c.name;
        }
        else
        {
            EXPECT_EQ (kept.loadFileAsString(), text) << c.name << ": the original, kept";
            ASSERT_EQ (notices.size(), 1u) << c.name;
            EXPECT_EQ (notices[0].partlyRead, c.reading == Reading::partly) << c.name;
        }
        SettingsFile again (path, optionsFor(), smallRules());
        EXPECT_EQ (again.getFileReading(), Reading::whole) << c.name;
        EXPECT_EQ (again.getAllProperties().size(), (int) c.kept.size() + (c.reading == Reading::whole && c.entries[1].first == "refused" ? 0 : 1))
            << c.name;
        EXPECT_EQ (again.getValue ("refused"), "new") << c.name;
    }
}

// Catches a save that writes what its own reader would refuse (the next start would keep the file
// aside and lose the rest with it), and one such value that fails the whole save (the other changes
// never written): the refused value is left out, the rest is written and reads back whole, and the
// user is told once which key was not written.
TEST (SettingsFile, WritesNothingItsReaderWouldRefuse)
{
    const ScopedSettingsSandbox sandbox;
    const auto path = sandbox.root().getChildFile ("rules.settings");
    struct Case
    {
        std::function<void (SettingsFile&)> change;
        std::map<juce::String, juce::String> written;
        const char* refusedKey;
    };
    const Case cases[] = {
        { [] (SettingsFile& file) { file.setValue ("refused", "123456789"); }, { { "a", "kept" } }, "refused" },
        { [] (SettingsFile& file) { file.setValue ("b", "12345678901234567"); }, { { "a", "kept" } }, "b" },
        { [] (SettingsFile& file) { file.setValue ("b", "1"); file.setValue ("c", "2"); }, { { "a", "kept" }, { "b", "1" } }, "c" },
        { [] (SettingsFile& file) { file.setValue ("refused", "<x><y/></x>"); file.setValue ("b", "<x><y/><y/></x>"); },
          { { "a", "kept" }, { "b", "<x><y/><y/></x>" } }, "refused" },
    };
    int number = 0;
    for (const auto& c : cases)
    {
        // A file of its own for each: a refused key is told once for its file.
        const auto path = sandbox.root().getChildFile ("refusing" + juce::String (++number) + ".settings");
        {
            SettingsFile file (path, optionsFor(), smallRules());
            file.setValue ("a", "kept");
            ASSERT_TRUE (file.save());
        }
        zorvi::project::takeUnreadableFileNotices();
        SettingsFile file (path, optionsFor(), smallRules());
        c.change (file);
        EXPECT_TRUE (file.save()) << c.refusedKey << ": the rest is written";
        const auto read = zorvi::ui::readSettingsFile (path, smallRules(), false);
        EXPECT_EQ (read.reading, zorvi::ui::SettingsFileReading::whole) << c.refusedKey;
        std::map<juce::String, juce::String> held;
        for (int i = 0; i < read.values.size(); ++i)
            held[read.values.getAllKeys()[i]] = read.values.getAllValues()[i];
        EXPECT_EQ (held, c.written) << c.refusedKey;
        const auto notices = zorvi::project::takeUnreadableFileNotices();
        ASSERT_EQ (notices.size(), 1u) << c.refusedKey;
        EXPECT_TRUE (notices[0].problem.contains ("\"" + juce::String (c.refusedKey) + "\"")) << notices[0].problem;
    }
    SettingsFile file (path, optionsFor(), smallRules());
    file.setValue ("cut", "123456789");
    EXPECT_TRUE (file.save()) << "a value cut is written cut";
    EXPECT_EQ (SettingsFile (path, optionsFor(), smallRules()).getValue ("cut"), "12345678");
}

// Catches a settings file of more elements than the program writes parsed whole (a million empty
// elements inside one value held the start for a second or two): it reads as unreadable, and its
// first save keeps it aside; one of as many elements as the rules take reads whole.
TEST (SettingsFile, AFileOfMoreElementsThanItKeepsIsUnreadable)
{
    const ScopedSettingsSandbox sandbox;
    const auto path = sandbox.root().getChildFile ("rules.settings");
    // The root, two entries and their values' elements: eight, then nine.
    const juce::String within ("<PROPERTIES><VALUE name=\"a\"><x><y/></x></VALUE><VALUE name=\"b\"><x><y/><y/></x></VALUE></PROPERTIES>");
    const juce::String beyond ("<PROPERTIES><VALUE name=\"a\"><x><y/><y/></x></VALUE><VALUE name=\"b\"><x><y/><y/></x></VALUE></PROPERTIES>");
    ASSERT_TRUE (path.replaceWithText (within));
    EXPECT_EQ (SettingsFile (path, optionsFor(), smallRules()).getFileReading(), zorvi::ui::SettingsFileReading::whole);

    ASSERT_TRUE (path.replaceWithText (beyond));
    zorvi::project::takeUnreadableFileNotices();
    {
        SettingsFile file (path, optionsFor(), smallRules());
        EXPECT_EQ (file.getFileReading(), zorvi::ui::SettingsFileReading::unreadable);
        file.setValue ("a", "new");
        ASSERT_TRUE (file.save());
    }
    EXPECT_EQ (path.getSiblingFile ("rules.settings.unreadable").loadFileAsString(), beyond);
    EXPECT_EQ (zorvi::project::takeUnreadableFileNotices().size(), 1u);
    EXPECT_EQ (SettingsFile (path, optionsFor(), smallRules()).getValue ("a"), "new");
}

// Catches a settings file of many entries read or written at the square of their number (30,000
// entries held the start for 45 s): every entry of a large file reads back, in one pass, with the
// last of two equal keys winning as in the framework's reader, and is written back whole.
TEST (SettingsFile, ManyEntriesReadAndWriteBackWhole)
{
    const ScopedSettingsSandbox sandbox;
    const auto path = sandbox.root().getChildFile ("many.settings");
    std::vector<std::pair<juce::String, juce::String>> entries;
    for (int i = 0; i < 30000; ++i)
        entries.push_back ({ "key" + juce::String (i), juce::String (i) });
    entries.push_back ({ "key7", "last" });
    ASSERT_TRUE (path.replaceWithText (propertiesFile (entries)));
    {
        SettingsFile file (path, optionsFor());
        ASSERT_TRUE (file.isValidFile());
        EXPECT_EQ (file.getAllProperties().size(), 30000);
        EXPECT_EQ (file.getValue ("key29999"), "29999");
        EXPECT_EQ (file.getValue ("key7"), "last");
        file.setValue ("key0", "changed");
        ASSERT_TRUE (file.save());
    }
    // Written as the framework writes it: one VALUE per key (the framework's own reader takes the
    // square of their number to read them, so the document is looked at directly).
    const auto document = zorvi::project::parseCheckedXml (path.loadFileAsString());
    ASSERT_NE (document, nullptr);
    EXPECT_EQ (document->getNumChildElements(), 30000);
    SettingsFile again (path, optionsFor());
    EXPECT_EQ (again.getAllProperties().size(), 30000);
    EXPECT_EQ (again.getValue ("key0"), "changed");
    EXPECT_EQ (again.getValue ("key12345"), "12345");
}

//==============================================================================
// The UI preferences' rules and the process's copy of the file

// Catches a rule of the UI preferences shorter than what the program itself stores under the key
// (the file would be kept aside at the next start, every value with it): each key's longest value,
// stored by the program's own code, reads back as stored, and the file stays whole.
TEST (UiPreferences, TheProgramsLongestValuesReadBack)
{
    const ScopedSettingsSandbox sandbox;
    const auto longestTemplate = juce::String::repeatedString ("{x}", 42) + "ab";
    ASSERT_EQ (longestTemplate.length(), zorvi::project::maxNameLength);
    std::vector<zorvi::ui::NamingLayoutItem> chips;
    for (int i = 0; i < longestTemplate.length(); ++i)
        chips.push_back ({ juce::String::charToString (longestTemplate[i]), false });
    const auto layout = zorvi::ui::writeNamingLayout (chips);
    zorvi::ui::saveExportNamingTemplate (longestTemplate, layout);
    const auto longestPath = "/" + juce::String::repeatedString ("p", zorvi::project::maxPathBytes - 1);
    ASSERT_TRUE (zorvi::ui::updateUiPreferences ([&] (juce::PropertySet& p) {
        p.setValue ("lastImportFolder", longestPath);
        p.setValue ("virtualInstrumentBatchFolder", longestPath);
        p.setValue ("virtualInstrumentMidiNotes", juce::String::repeatedString ("127,", 11) + "127");
        p.setValue ("virtualInstrumentVelocityPoints", juce::String::repeatedString ("127,", 11) + "127");
        p.setValue ("virtualInstrumentMidiNote", std::numeric_limits<int>::min());
    }));

    SettingsFile file (zorvi::ui::getUiPreferencesFile(), optionsFor(), zorvi::ui::getUiPreferencesRules());
    EXPECT_TRUE (file.isValidFile());
    EXPECT_EQ (zorvi::ui::loadSavedExportNamingTemplate(), longestTemplate);
    EXPECT_EQ (zorvi::ui::readNamingLayout (zorvi::ui::loadSavedExportNamingLayout(), longestTemplate).size(), chips.size());
    EXPECT_EQ (file.getValue ("lastImportFolder"), longestPath);
    EXPECT_EQ (file.getValue ("virtualInstrumentBatchFolder"), longestPath);
    EXPECT_EQ (file.getIntValue ("virtualInstrumentMidiNote"), std::numeric_limits<int>::min());
}

// Catches a template longer than a user can enter kept in the preferences and written back at every
// save (a 60 MiB one made every start take seconds and wrote a 63 MB file): it reads cut to its 128
// characters, and the next write stores the cut one, keeping nothing aside.
TEST (UiPreferences, ATemplateLongerThanAUserCanEnterIsCut)
{
    const ScopedSettingsSandbox sandbox;
    const auto file = zorvi::ui::getUiPreferencesFile();
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    const auto huge = "{instrument}_" + juce::String::repeatedString ("x", 1024 * 1024);
    ASSERT_TRUE (file.replaceWithText (propertiesFile ({ { "exportNamingTemplate", huge }, { "uiScalePreset", "1" } })));
    zorvi::project::takeUnreadableFileNotices();

    EXPECT_EQ (zorvi::ui::loadSavedExportNamingTemplate(), huge.substring (0, zorvi::project::maxNameLength));
    zorvi::ui::saveUiScalePresetIndex (2);
    EXPECT_LT (file.getSize(), 4096);
    EXPECT_FALSE (file.getSiblingFile (file.getFileName() + ".unreadable").exists());
    EXPECT_TRUE (zorvi::project::takeUnreadableFileNotices().empty());
    SettingsFile again (file, optionsFor());
    EXPECT_EQ (again.getValue ("exportNamingTemplate"), huge.substring (0, zorvi::project::maxNameLength));
    EXPECT_EQ (again.getIntValue ("uiScalePreset"), 2);
}

// Catches the process's copy of the preferences taken for the file after another writer replaced
// it (another copy of the program, the scan worker): a replaced file is read again at the next read,
// also one of the same size written within the same tick of the file system's clock.
TEST (UiPreferences, AFileAnotherWriterReplacedIsReadAgain)
{
    const ScopedSettingsSandbox sandbox;
    const auto file = zorvi::ui::getUiPreferencesFile();
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    for (int round = 0; round < 20; ++round)
    {
        const auto value = juce::String (round % 10);
        ASSERT_TRUE (file.replaceWithText (propertiesFile ({ { "uiScalePreset", value } })));
        EXPECT_EQ (zorvi::ui::loadStoredUiScalePresetIndex(), std::optional<int> (round % 10)) << round;
    }
    // An update reads the file as it is under the lock, not the copy.
    ASSERT_TRUE (file.replaceWithText (propertiesFile ({ { "uiScalePreset", "1" }, { "lastImportFolder", "/theirs" } })));
    ASSERT_TRUE (zorvi::ui::updateUiPreferences ([] (juce::PropertySet& p) { p.setValue ("virtualInstrumentMidiNote", 40); }));
    SettingsFile written (file, optionsFor());
    EXPECT_EQ (written.getValue ("lastImportFolder"), "/theirs");
    EXPECT_EQ (written.getIntValue ("virtualInstrumentMidiNote"), 40);
}
