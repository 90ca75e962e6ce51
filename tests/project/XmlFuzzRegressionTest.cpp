// Replays every input the XML reader's fuzzer (scripts/fuzz-xml) flagged, with the fuzzer's own
// checks (every form the program writes an accepted tree in reads back), and hands each accepted
// tree to the settings file as a stored value, where the framework's one-line writer once ended the
// program on one of them.

#include "project/CheckedXml.h"
#include "support/HostileXml.h"
#include "support/TestHelpers.h"
#include "support/XmlWrittenForms.h"
#include "ui/toolkit/SettingsFile.h"
#include "ui/toolkit/UiPreferences.h"

#include <gtest/gtest.h>


namespace zp = zorvi::project;

// Catches a reintroduced fault on any kept input: a tree deeper than the limit, a form the program
// writes the tree in that ends the program or reads back otherwise (the binary form of an
// instrument's state once did), or a settings file that ends the program on a stored element the
// one-line writer cannot write, or loses the value.
TEST (XmlFuzzRegressions, EveryKeptInputKeepsTheReadersPromises)
{
    const char* sourceDir = std::getenv ("ZQ_SOURCE_DIR");
    if (sourceDir == nullptr)
        GTEST_SKIP() << "ZQ_SOURCE_DIR is not set (ctest sets it)";
    const auto folder = juce::File (juce::String (sourceDir)).getChildFile ("tests/project/xml-fuzz-regressions");
    const auto inputs = folder.findChildFiles (juce::File::findFiles, false, "crash-*");
    ASSERT_FALSE (inputs.isEmpty()) << folder.getFullPathName();

    zorvi::test::ScopedTemporaryFolder work;
    const auto settings = work.get().getChildFile ("values.settings");
    for (const auto& input : inputs)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (input.loadFileAsData (bytes));
        ASSERT_GT (bytes.getSize(), 0u);
        const auto* data = static_cast<const juce::uint8*> (bytes.getData());
        const int limit = 1 + data[0] % zp::maxXmlNestingDepth;
        const auto tree = zp::parseCheckedXml (data + 1, bytes.getSize() - 1, limit);
        if (tree == nullptr)
            continue;
        EXPECT_LE (zorvi::test::elementDepthOf (*tree), limit) << input.getFileName();
        const auto* failedForm = zorvi::test::firstWrittenFormNotReadBack (*tree, limit);
        EXPECT_EQ (failedForm, nullptr) << input.getFileName() << ": " << (failedForm != nullptr ? failedForm : "");
        const auto written = tree->toString();
        const auto again = zp::parseCheckedXml (written, limit);
        ASSERT_NE (again, nullptr) << input.getFileName();

        // The tree as a stored element of a settings file, and its text as a value.
        juce::XmlElement file ("PROPERTIES");
        auto* value = file.createNewChildElement ("VALUE");
        value->setAttribute ("name", "stored");
        value->addChildElement (new juce::XmlElement (*tree));
        ASSERT_TRUE (file.writeTo (settings));
        const zorvi::ui::SettingsFile reader (settings, zorvi::ui::getUiPreferencesOptions());
        EXPECT_TRUE (reader.isValidFile()) << input.getFileName();

        {
            auto options = zorvi::ui::getUiPreferencesOptions();
            options.millisecondsBeforeSaving = -1;
            zorvi::ui::SettingsFile writer (settings, options);
            writer.setValue ("text", written);
            ASSERT_TRUE (writer.save());
        }
        const auto readBack = zp::parseCheckedXml (zorvi::ui::SettingsFile (settings, zorvi::ui::getUiPreferencesOptions()).getValue ("text"));
        ASSERT_NE (readBack, nullptr) << input.getFileName();
        EXPECT_TRUE (readBack->isEquivalentTo (again.get(), false)) << input.getFileName();
    }
}
