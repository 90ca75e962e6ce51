#include "UiTestSupport.h"
#include "BinaryData.h"
#include "ui/toolkit/EmbeddedTypefaces.h"

namespace
{
const char* const svgNames[] = { "zorviquendal_svg", "iconimport_svg", "iconexport_svg", "iconsettings_svg",
                                 "iconphase_svg", "sourcelive_svg", "sourcefile_svg", "sourcevirtual_svg",
                                 "sourcearrowleft_svg", "sourcearrowright_svg", "smiley_svg", "tovrinlogo_svg",
                                 "zorviflower_svg" };

// The lookup's documented hash: 31 x hash + each byte as a signed char, wrapping at 32 bits.
juce::uint32 resourceNameHash (const char* name)
{
    juce::uint32 hash = 0;
    for (; *name != 0; ++name)
        hash = 31u * hash + (juce::uint32) (juce::int32) (signed char) *name;
    return hash;
}
} // namespace

// Catches a resource missing from the table, or artwork that no longer parses.
TEST (EmbeddedResources, EveryLookupNameFindsItsResource)
{
    for (auto* name : svgNames)
    {
        int size = 0;
        const auto* data = BinaryData::getNamedResource (name, size);
        ASSERT_NE (data, nullptr) << name;
        EXPECT_GT (size, 0) << name;
        EXPECT_NE (juce::Drawable::createFromImageData (data, (size_t) size), nullptr) << name;
    }

    int size = 0;
    const auto* png = BinaryData::getNamedResource ("zorviuixl_png", size);
    ASSERT_NE (png, nullptr);
    const auto background = juce::ImageFileFormat::loadFrom (png, (size_t) size);
    EXPECT_EQ (background.getWidth(), 2800);
    EXPECT_EQ (background.getHeight(), 2292);

    for (auto* name : { "InterRegular_ttf", "InterBold_ttf" })
    {
        EXPECT_NE (BinaryData::getNamedResource (name, size), nullptr) << name;
        EXPECT_GT (size, 100000) << name;
    }
    EXPECT_EQ (BinaryData::namedResourceListSize, 16);
    EXPECT_STREQ (BinaryData::namedResourceList[0], "zorviquendal_svg");
    EXPECT_STREQ (BinaryData::namedResourceList[15], "InterBold_ttf");
}

// Catches a lookup that ignores case, accepts file names, or crashes on null and empty names.
TEST (EmbeddedResources, LookupIsCaseSensitiveAndIgnoresFileNames)
{
    for (auto* name : { "icon-import.svg", "ICONIMPORT_SVG", "IconImport_svg", "interregular_ttf", "" })
    {
        int size = 123;
        EXPECT_EQ (BinaryData::getNamedResource (name, size), nullptr) << name;
        EXPECT_EQ (size, 0) << name;
    }
    int size = 123;
    EXPECT_EQ (BinaryData::getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);
}

// Catches table names whose hashes collide (the lookup compares hashes only).
TEST (EmbeddedResources, LookupNamesHaveDistinctHashes)
{
    std::set<juce::uint32> hashes;
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
        hashes.insert (resourceNameHash (BinaryData::namedResourceList[i]));
    EXPECT_EQ ((int) hashes.size(), BinaryData::namedResourceListSize);
}

// Catches fonts that do not resolve to the embedded Inter, or a registry rebuilt per editor.
TEST (EmbeddedTypefaces, DefaultSansSerifFontsAreInter)
{
    ASSERT_TRUE (zorvi::ui::installEmbeddedInterTypefaces());
    const auto regular = zorvi::ui::getEmbeddedInterTypeface (false);
    const auto bold = zorvi::ui::getEmbeddedInterTypeface (true);
    ASSERT_NE (regular, nullptr);
    ASSERT_NE (bold, nullptr);

    EXPECT_EQ (juce::Font (11.0f).getTypefacePtr(), regular);
    EXPECT_EQ (juce::Font (11.0f, juce::Font::bold).getTypefacePtr(), bold);
    EXPECT_EQ (juce::Font (11.0f).getTypefacePtr()->getName(), "Inter");

    ASSERT_TRUE (zorvi::ui::installEmbeddedInterTypefaces());
    EXPECT_EQ (zorvi::ui::getEmbeddedInterTypeface (false), regular);

    zorvi::ui::testing::EditorFixture fixture;
    EXPECT_EQ (zorvi::ui::getEmbeddedInterTypeface (true), bold);
}

// Catches a symbol used in labels (play, pause, stop, dot, star) that Inter cannot draw.
TEST (EmbeddedTypefaces, LabelSymbolsHaveGlyphs)
{
    ASSERT_TRUE (zorvi::ui::installEmbeddedInterTypefaces());
    for (auto bold : { false, true })
        for (juce::juce_wchar symbol : { 0x25B6, 0x2161, 0x25A0, 0x25CF, 0x2605 })
        {
            juce::GlyphArrangement glyphs;
            glyphs.addLineOfText (juce::Font (20.0f, bold ? juce::Font::bold : juce::Font::plain), juce::String::charToString (symbol), 0, 20);
            juce::Path outline;
            glyphs.createPath (outline);
            EXPECT_FALSE (outline.isEmpty()) << std::hex << symbol << " bold " << bold;
        }
}
