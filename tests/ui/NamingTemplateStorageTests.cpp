#include "UiTestSupport.h"
#include "support/HostileXml.h"
#include "project/ReadLimits.h"
#include "ui/settings/NamingTemplateStorage.h"
#include "ui/toolkit/UiPreferences.h"

#include <thread>

using namespace zorvi::ui;

namespace
{
const juce::String defaultTemplate ("{instrument}_{slot_name}_{velocity:02}_{rr:02}");

struct NamingStorage : ::testing::Test
{
    void SetUp() override { getUiPreferencesFile().deleteFile(); }
    void TearDown() override { getUiPreferencesFile().deleteFile(); }

    static void storeRaw (const char* key, const juce::String& value)
    {
        updateUiPreferences ([&] (juce::PropertySet& p) { p.setValue (key, value); });
    }

    static juce::String readRaw (const char* key, const juce::String& fallback = "<missing>")
    {
        juce::String value;
        readUiPreferences ([&] (juce::PropertySet& p) { value = p.containsKey (key) ? p.getValue (key) : fallback; });
        return value;
    }
};
} // namespace

// Catches trimming on the wrong side (loading must trim, saving must keep the text as handed over),
// a legacy replacement that ignores case, blanks stored as they are, a blank layout left behind, a
// hostile value that the file cannot store or read back, and a template or layout kept at any length
// (the naming editor made a chip of every piece of it on the message thread).
TEST_F (NamingStorage, TemplateAndLayoutKeysReadAndWriteByTheirRules)
{
    struct Case
    {
        const char* what;
        juce::String storedTemplate;    // written straight into the file; "<none>" = key missing
        juce::String expectedLoad;
    };
    const Case loads[] = {
        { "blanks around a stored template", "  {instrument}_{rr}\t ", "{instrument}_{rr}" },
        { "missing key", "<none>", defaultTemplate },
        { "blank value", "   ", defaultTemplate },
        { "legacy default", "{instrument}_{slot_name}_V{velocity:02}_RR{rr:02}", defaultTemplate },
        { "legacy default with blanks", " {instrument}_{slot_name}_V{velocity:02}_RR{rr:02} ", defaultTemplate },
        { "legacy text in capitals", "{INSTRUMENT}_{slot_name}_V{velocity:02}_RR{rr:02}", "{INSTRUMENT}_{slot_name}_V{velocity:02}_RR{rr:02}" },
        { "legacy text with a token more", "{instrument}_{slot_name}_V{velocity:02}_RR{rr:02}_{date}",
          "{instrument}_{slot_name}_V{velocity:02}_RR{rr:02}_{date}" },
        { "a template longer than a file name, cut to its 128 characters", juce::String::repeatedString ("Kick_", 1000),
          juce::String::repeatedString ("Kick_", 1000).substring (0, 128) },
    };
    for (const auto& c : loads)
    {
        getUiPreferencesFile().deleteFile();
        if (c.storedTemplate != "<none>")
            storeRaw ("exportNamingTemplate", c.storedTemplate);
        EXPECT_EQ (loadSavedExportNamingTemplate(), c.expectedLoad) << c.what;
        // The file keeps a template no longer than a user can enter: it is read, and so written
        // back, cut to its 128 characters; nothing else of it changes.
        if (c.storedTemplate != "<none>")
        {
            EXPECT_EQ (readRaw ("exportNamingTemplate"), c.storedTemplate.substring (0, zorvi::project::maxNameLength))
                << c.what << ": reading rewrote the stored value";
        }
    }

    struct Save
    {
        const char* what;
        juce::String namingTemplate, layout;
        juce::String expectedTemplateKey, expectedLayoutKey;
    };
    // The file keeps an XML value as an element: it reads back on one line without its declaration.
    const juce::String layout ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <NAMING_LAYOUT version=\"1\"><ITEM raw=\"{index}\" token=\"1\"/></NAMING_LAYOUT>");
    const juce::String storedLayout ("<NAMING_LAYOUT version=\"1\"><ITEM raw=\"{index}\" token=\"1\"/></NAMING_LAYOUT>");
    const auto deepLayout = "<NAMING_LAYOUT version=\"1\">" + juce::String::repeatedString ("<ITEM raw=\"a\">", 500);
    const auto longLayout = "<NAMING_LAYOUT version=\"1\">" + juce::String::repeatedString ("<ITEM raw=\"a\">", 100000);
    const auto longTemplate = juce::String::repeatedString ("{index}_", 100);
    const Save saves[] = {
        { "blanks kept on saving", "  {instrument}_{rr} ", " " + layout + " ", "  {instrument}_{rr} ", storedLayout },
        { "empty template", "", layout, defaultTemplate, storedLayout },
        { "blank template", " \t ", layout, defaultTemplate, storedLayout },
        { "blank layout removes its key", "{index}", "  ", "{index}", "<missing>" },
        { "empty layout removes its key", "{index}", "", "{index}", "<missing>" },
        // Text the reader refuses is stored as it is, as text, and never breaks the file.
        { "a layout nested too deep to parse is kept as text", "{index}", deepLayout, "{index}", deepLayout },
        { "a template holding deep markup is kept as text", "<a>" + deepLayout, layout, ("<a>" + deepLayout).substring (0, 128), storedLayout },
        // Nothing longer than the reader takes is stored: a template is cut to a file name's 128
        // characters, a layout longer than any of such a template removes its key.
        { "a template longer than a file name is cut", longTemplate, layout, longTemplate.substring (0, 128), storedLayout },
        { "a layout longer than any template's removes its key", "{index}", longLayout, "{index}", "<missing>" },
    };
    for (const auto& c : saves)
    {
        getUiPreferencesFile().deleteFile();
        storeRaw ("exportNamingLayoutV1", "stale");
        saveExportNamingTemplate (c.namingTemplate, c.layout);
        EXPECT_EQ (readRaw ("exportNamingTemplate"), c.expectedTemplateKey) << c.what;
        EXPECT_EQ (readRaw ("exportNamingLayoutV1"), c.expectedLayoutKey) << c.what;
    }

    // The layout loads trimmed, and not at all when missing; what was saved still reads as a layout.
    getUiPreferencesFile().deleteFile();
    EXPECT_EQ (loadSavedExportNamingLayout(), "");
    saveExportNamingTemplate ("{index}", layout);
    EXPECT_EQ (readNamingLayout (loadSavedExportNamingLayout(), "{index}").size(), 1u);
    storeRaw ("exportNamingLayoutV1", "\n  plain text  ");
    EXPECT_EQ (loadSavedExportNamingLayout(), "plain text");
}

// Catches a layout accepted with the wrong version or root, a case-sensitive root test, raws that
// do not spell the template, empty raws counted, and token flags read other than as the format says.
TEST (NamingLayoutReading, OnlyALayoutThatSpellsTheTemplateIsUsed)
{
    const juce::String head ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> ");
    struct Case
    {
        const char* what;
        juce::String text;
        juce::String namingTemplate;
        juce::StringArray expectedRaws; // empty: no layout
        juce::Array<bool> expectedTokens;
    };
    const Case cases[] = {
        { "the format itself", head + "<NAMING_LAYOUT version=\"1\"><ITEM raw=\"{instrument}\" token=\"1\"/><ITEM raw=\"_\" token=\"0\"/>"
                                      "<ITEM raw=\"{rr}\" token=\"1\"/></NAMING_LAYOUT>",
          "{instrument}_{rr}", { "{instrument}", "_", "{rr}" }, { true, false, true } },
        { "raws spelling another template", head + "<NAMING_LAYOUT version=\"1\"><ITEM raw=\"{instrument}\" token=\"1\"/>"
                                                   "<ITEM raw=\"-\" token=\"0\"/><ITEM raw=\"{rr}\" token=\"1\"/></NAMING_LAYOUT>",
          "{instrument}_{rr}", {}, {} },
        { "version 2", "<NAMING_LAYOUT version=\"2\"><ITEM raw=\"Kick\" token=\"0\"/></NAMING_LAYOUT>", "Kick", {}, {} },
        { "version missing", "<NAMING_LAYOUT><ITEM raw=\"Kick\" token=\"0\"/></NAMING_LAYOUT>", "Kick", {}, {} },
        { "another root", "<LAYOUT version=\"1\"><ITEM raw=\"Kick\" token=\"0\"/></LAYOUT>", "Kick", {}, {} },
        { "lower-case root and items", "<naming_layout version=\"1\"><item raw=\"Kick_Top\" token=\"0\"/></naming_layout>",
          "Kick_Top", { "Kick_Top" }, { false } },
        { "empty and missing raws skipped, other children ignored",
          "<NAMING_LAYOUT version=\"1\"><ITEM raw=\"\" token=\"1\"/><ITEM token=\"1\"/><OTHER raw=\"x\"/>"
          "<ITEM raw=\"a\" token=\" yes\"/><ITEM raw=\"b\" token=\"T\"/><ITEM raw=\"c\" token=\"no\"/><ITEM raw=\"d\"/></NAMING_LAYOUT>",
          "abcd", { "a", "b", "c", "d" }, { true, true, false, false } },
        { "no chip at all", "<NAMING_LAYOUT version=\"1\"/>", "", {}, {} },
        { "not XML", "{instrument}_{rr}", "{instrument}_{rr}", {}, {} },
        { "blank", "  \n ", "", {}, {} },
        { "case of the template matters", "<NAMING_LAYOUT version=\"1\"><ITEM raw=\"Kick\" token=\"0\"/></NAMING_LAYOUT>", "kick", {}, {} },
        // A template is kept at 128 characters at most: a layout longer than any of one is none.
        { "longer than any layout of a template a file name can hold",
          "<NAMING_LAYOUT version=\"1\">" + juce::String::repeatedString ("<ITEM raw=\"a\" token=\"0\"/>", 2000) + "</NAMING_LAYOUT>",
          juce::String::repeatedString ("a", 2000), {}, {} },
    };
    for (const auto& c : cases)
    {
        const auto items = readNamingLayout (c.text, c.namingTemplate);
        ASSERT_EQ ((int) items.size(), c.expectedRaws.size()) << c.what;
        for (int i = 0; i < c.expectedRaws.size(); ++i)
        {
            EXPECT_EQ (items[(size_t) i].raw, c.expectedRaws[i]) << c.what;
            EXPECT_EQ (items[(size_t) i].token, c.expectedTokens[i]) << c.what;
        }
    }
}

// Catches a hostile stored layout that ends the program (a parser recursing once per level, or a
// depth check reading tags differently from its parser), or that yields chips: every malformed-tag
// family at 100,000 levels, stored and loaded as the editor loads it, is no layout, and the other
// keys of the file stay readable.
TEST_F (NamingStorage, HostileLayoutsAreNoLayout)
{
    const juce::String layout ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <NAMING_LAYOUT version=\"1\"><ITEM raw=\"a\" token=\"0\"/></NAMING_LAYOUT>");
    ASSERT_EQ (readNamingLayout (layout, "a").size(), 1u);
    for (const auto& family : zorvi::test::hostileXmlFamilies())
    {
        storeRaw ("uiScalePreset", "1");
        saveExportNamingTemplate ("a", zorvi::test::withHostileMarkup (layout, family));
        EXPECT_TRUE (readNamingLayout (loadSavedExportNamingLayout(), "a").empty()) << family.name;
        EXPECT_EQ (readRaw ("uiScalePreset"), "1") << family.name;
        EXPECT_EQ (loadSavedExportNamingTemplate(), "a") << family.name;
    }

    // Three levels written correctly is still deeper than the format, even as empty elements.
    EXPECT_TRUE (readNamingLayout ("<NAMING_LAYOUT version=\"1\"><ITEM raw=\"a\" token=\"0\"><X/></ITEM></NAMING_LAYOUT>", "a").empty());

    const juce::String recursiveEntity ("<?xml version=\"1.0\"?><!DOCTYPE NAMING_LAYOUT [<!ENTITY e \"&e;&e;\">]>"
                                        "<NAMING_LAYOUT version=\"1\"><ITEM raw=\"&e;\" token=\"0\"/></NAMING_LAYOUT>");
    EXPECT_TRUE (readNamingLayout (recursiveEntity, "x").empty());

    // Markup characters escaped in values and inside comments do not count as nesting.
    const juce::String quoted ("<!-- <a><b><c> --><NAMING_LAYOUT version=\"1\"><ITEM raw=\"&lt;x&gt;/\" token='0'/></NAMING_LAYOUT>");
    const auto items = readNamingLayout (quoted, "<x>/");
    ASSERT_EQ (items.size(), 1u);
    EXPECT_EQ (items[0].raw, "<x>/");
}

// Catches a writer that changes the stored format (line breaks, indentation, attribute order).
TEST (NamingLayoutWriting, SingleLineFormWithDeclaration)
{
    EXPECT_EQ (writeNamingLayout ({ { "{instrument}", true }, { "_", false } }),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <NAMING_LAYOUT version=\"1\"><ITEM raw=\"{instrument}\" token=\"1\"/>"
               "<ITEM raw=\"_\" token=\"0\"/></NAMING_LAYOUT>");

    // What is written reads back, escaping included.
    const std::vector<NamingLayoutItem> chips { { "A&B \"q\" <c>", false }, { "{rr}", true } };
    const auto back = readNamingLayout (writeNamingLayout (chips), "A&B \"q\" <c>{rr}");
    ASSERT_EQ (back.size(), 2u);
    EXPECT_EQ (back[0].raw, chips[0].raw);
    EXPECT_TRUE (back[1].token);
}

// Catches a save that rewrites the file from a stale copy, dropping keys another writer stored
// meanwhile (the preferences file is shared by the window, the instrument host and the scan worker).
TEST_F (NamingStorage, AnotherWritersKeysSurviveSaves)
{
    constexpr int rounds = 40;
    std::thread other ([]
    {
        for (int i = 0; i < rounds; ++i)
            updateUiPreferences ([i] (juce::PropertySet& p) { p.setValue ("otherWriterKey" + juce::String (i), i); });
    });
    for (int i = 0; i < rounds; ++i)
        saveExportNamingTemplate ("{instrument}_{rr}_" + juce::String (i), {});
    other.join();

    for (int i = 0; i < rounds; ++i)
        EXPECT_EQ (readRaw (("otherWriterKey" + juce::String (i)).toRawUTF8()), juce::String (i)) << i;
    EXPECT_EQ (loadSavedExportNamingTemplate(), "{instrument}_{rr}_" + juce::String (rounds - 1));
}
