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

#include <gtest/gtest.h>

using zorvi::ui::SettingsFile;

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
