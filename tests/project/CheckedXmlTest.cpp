// The one reader of XML from outside: what it refuses (malformed markup of every family, document
// types, nesting past its limit, other encodings) and why, the bounds a caller sets on the tree,
// and that whatever the framework's writer produces reads back as the same tree the framework's own
// parser would build.

#include "project/CheckedXml.h"
#include "project/XmlLists.h"
#include "support/AllocationCounter.h"
#include "support/HostileXml.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <string>
#include <vector>

namespace zp = zorvi::project;

namespace
{
juce::String nested (int depth)
{
    return juce::String::repeatedString ("<E>", depth) + juce::String::repeatedString ("</E>", depth);
}

juce::String fromCharacters (std::initializer_list<juce::juce_wchar> characters)
{
    std::vector<juce::juce_wchar> text (characters);
    text.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (reinterpret_cast<const juce::CharPointer_UTF32::CharType*> (text.data())));
}

/** Our tree and the framework parser's tree of the same text, side by side. */
void expectSameTreeAsTheFramework (const juce::String& text, const char* what)
{
    const auto ours = zp::parseCheckedXml (text);
    const auto framework = juce::parseXML (text);
    ASSERT_NE (framework, nullptr) << what;
    ASSERT_NE (ours, nullptr) << what;
    EXPECT_TRUE (ours->isEquivalentTo (framework.get(), false)) << what << "\n" << ours->toString() << "\n" << framework->toString();
}
} // namespace

// Catches a reader that lets through malformed markup of any family (at 100,000 levels or at three)
// or a document type, and one that refuses plain nesting within its limit.
TEST (CheckedXml, RefusesEveryMalformedFamily)
{
    const juce::String document ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<R a=\"1\">\r\n  <S/>\r\n</R>\r\n");
    ASSERT_NE (zp::parseCheckedXml (document), nullptr);
    for (const auto& family : zorvi::test::hostileXmlFamilies())
    {
        EXPECT_EQ (zp::parseCheckedXml (zorvi::test::withHostileMarkup (document, family)), nullptr) << family.name;
        const auto shallow = zorvi::test::withHostileMarkup (document, family, 3);
        if (juce::String (family.name) == "well-formed nesting")
            EXPECT_NE (zp::parseCheckedXml (shallow), nullptr) << family.name;
        else
            EXPECT_EQ (zp::parseCheckedXml (shallow), nullptr) << family.name;
    }
}

// Catches a depth limit that is off by one, ignored, or counted on something other than elements,
// and a tree deeper than the limit handed back; and a reader slowed down by many siblings.
TEST (CheckedXml, NestingStopsAtTheLimit)
{
    for (const int limit : { 1, 2, zp::maxXmlNestingDepth })
    {
        const auto atLimit = zp::parseCheckedXml (nested (limit), limit);
        ASSERT_NE (atLimit, nullptr) << limit;
        EXPECT_EQ (zorvi::test::elementDepthOf (*atLimit), limit);
        EXPECT_EQ (zp::parseCheckedXml (nested (limit + 1), limit), nullptr) << limit;
    }
    EXPECT_NE (zp::parseCheckedXml (nested (zp::maxXmlNestingDepth)), nullptr);
    EXPECT_EQ (zp::parseCheckedXml (nested (zp::maxXmlNestingDepth + 1)), nullptr);
    EXPECT_EQ (zp::parseCheckedXml (nested (1000000)), nullptr);

    // Text, comments and self-closed elements at the deepest level add no level.
    const auto text = juce::String::repeatedString ("<E>", zp::maxXmlNestingDepth - 1) + "x<!-- <E> --><E/><![CDATA[<E>]]>"
                      + juce::String::repeatedString ("</E>", zp::maxXmlNestingDepth - 1);
    const auto full = zp::parseCheckedXml (text);
    ASSERT_NE (full, nullptr);
    EXPECT_EQ (zorvi::test::elementDepthOf (*full), zp::maxXmlNestingDepth);

    const auto wide = zp::parseCheckedXml ("<R>" + juce::String::repeatedString ("<S a=\"1\"/>", 200000) + "</R>");
    ASSERT_NE (wide, nullptr);
    EXPECT_EQ (wide->getNumChildElements(), 200000);
}

// Catches a reader that drops, reorders or changes anything the framework's writer produces:
// attributes in order, escaped markup characters, line ends, characters outside ASCII (written as
// references), control characters and lone surrogates (which XML 1.0 has no room for), the escape
// marker the reader itself uses, text beside elements, and every width of element the program writes.
TEST (CheckedXml, WhatTheFrameworkWritesReadsBackIdentically)
{
    const juce::String awkward = fromCharacters ({ 'a', 1, 8, 0x0B, 0x0C, 0x1F, 9, 0x7F, 0x85, '&', '<', '>', '"', '\'', ']', ']', '>',
                                                   0xE9, 0x1F600, 0xFDD0, 0xF0001, 0xFDD0, 0xF0000 + 0x0B, 0xFFFD, 0xFFFE, 0xFFFF,
                                                   0xD800, 0xDFFF, 'z' });

    juce::XmlElement root ("ROOT");
    root.setAttribute ("plain", "value");
    root.setAttribute ("awkward", awkward);
    root.setAttribute ("lineEnds", "a\nb\r\nc\rd\te");
    root.setAttribute ("blanks", "  two  ");
    root.setAttribute ("empty", "");
    // As wide as an old project's sample (every overview point an attribute of its own), values
    // holding what the element's own reading has to carry; and elements just either side of the
    // width at which attributes stop being set one by one.
    auto* wide = root.createNewChildElement ("WIDE");
    for (int i = 0; i < 12000; ++i)
        wide->setAttribute ("wave_" + juce::String (i / 512) + "_" + juce::String (i % 512), i % 7 == 0 ? awkward : juce::String (i * 0.5));
    for (const int width : { 32, 33 })
    {
        auto* element = root.createNewChildElement ("W" + juce::String (width));
        for (int i = width; --i >= 0;)
            element->setAttribute ("a" + juce::String (i), i % 2 == 0 ? awkward : juce::String (i));
    }
    auto* texts = root.createNewChildElement ("TEXTS");
    texts->addTextElement (awkward);
    texts->createNewChildElement ("BETWEEN")->setAttribute ("x", 1);
    texts->addTextElement ("line one\nline two\nend  ");
    root.createNewChildElement ("name-with.odd_chars:1")->addTextElement ("  blanks around  ");
    auto* deep = &root;
    for (int level = 2; level <= zp::maxXmlNestingDepth; ++level)
        deep = deep->createNewChildElement ("L" + juce::String (level));

    for (const auto& format : { juce::XmlElement::TextFormat(), juce::XmlElement::TextFormat().singleLine(),
                                juce::XmlElement::TextFormat().withoutHeader() })
    {
        const auto written = root.toString (format);
        const auto read = zp::parseCheckedXml (written);
        ASSERT_NE (read, nullptr) << written;
        EXPECT_EQ (read->toString (format), written);
        EXPECT_TRUE (read->isEquivalentTo (&root, false));
        EXPECT_TRUE (read->isEquivalentTo (juce::parseXML (written).get(), false));
        EXPECT_EQ (read->getStringAttribute ("awkward"), awkward);
        EXPECT_EQ (read->getChildByName ("TEXTS")->getFirstChildElement()->getText(), awkward);
    }

    // Whitespace alone between elements is layout: left out by both readers.
    juce::XmlElement spaced ("R");
    spaced.addTextElement ("  \r\n ");
    spaced.createNewChildElement ("S");
    const auto read = zp::parseCheckedXml (spaced.toString());
    ASSERT_NE (read, nullptr);
    EXPECT_EQ (read->getNumChildElements(), 1);
    EXPECT_TRUE (read->isEquivalentTo (juce::parseXML (spaced.toString()).get(), false));
}

// Catches a reader that builds another tree than the framework's parser from markup the program
// does not write but a person or another program may: declarations, comments, processing
// instructions, CDATA, references in every form, single quotes, and text that looks like the
// reader's own escapes.
TEST (CheckedXml, ReadsOtherWellFormedMarkupAsTheFrameworkDoes)
{
    struct Case
    {
        const char* what;
        juce::String text;
    };
    const Case cases[] = {
        { "blank lines before the declaration", "\r\n  <?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<R/>" },
        { "another encoding declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><R a=\"b\"/>" },
        { "comments around and inside text", "<!-- <E><E> --><R>one <!-- <E> --> two<S/>three</R><!-- end -->" },
        { "CDATA sections, empty, blank and holding markup", "<R>a<![CDATA[]]><![CDATA[  ]]><![CDATA[<E>&amp;]]>b</R>" },
        { "references in every form", "<R a=\"&amp;&lt;&gt;&quot;&apos;&#65;&#x42;&#x0043;&#0068;\">&#x1F600;&#233;&#10;&#9;</R>" },
        { "references to control characters", "<R a=\"&#1;&#x1f;&#0000011;\">&#12;&#xFFFE;&#55296;</R>" },
        { "single quotes and markup characters in values", "<R a='x > \"y\"' b=\"/>\" c='&lt;'/>" },
        { "the escape marker and its payload as plain text",
          juce::String::fromUTF8 ("<R a=\"\xEF\xB7\x90\xF3\xB0\x80\x81\">\xEF\xB7\x90\xF3\xB0\x80\x8B&#64976;&#xfdd0;&#983041;</R>") },
        { "the escape marker at the end", juce::String::fromUTF8 ("<R a=\"x\xEF\xB7\x90\">y\xEF\xB7\x90</R>") },
        { "characters outside ASCII as they are", juce::String::fromUTF8 ("<R a=\"\xC3\xA9\xF0\x9F\xA5\x81\">\xE2\x82\xAC</R>") },
        { "line ends in text", "<R>a\r\nb\rc\nd</R>" },
        { "names with colons, dots and hyphens", "<a:b c.d=\"1\" e-f=\"2\"><_g/></a:b>" },
        { "an element holding only blanks", "<R>  <S>   </S>\r\n</R>" },
    };
    for (const auto& c : cases)
        expectSameTreeAsTheFramework (c.text, c.what);
}

// Catches a document of many megabytes, which the reader hands the parser in pieces, read otherwise
// than the framework reads it where something spans the seam between two pieces: long texts with
// line ends and references, comments, CDATA sections and long values; with and without the
// characters the reader escapes before parsing.
TEST (CheckedXml, ADocumentOfManyMegabytesReadsAsTheFrameworkReadsIt)
{
    for (const bool withEscapes : { false, true })
    {
        juce::Random random (7);
        juce::MemoryOutputStream text;
        text << "<R>";
        for (int i = 0; i < 3000; ++i)
        {
            text << "<E a=\"" << juce::String::repeatedString ("v", random.nextInt (3000)) << "&amp;&#233;\">";
            text << juce::String::repeatedString ("text ", random.nextInt (400)) << "\r\nline&#10;&lt;";
            if (withEscapes && i % 5 == 0)
                text << "&#1;" << juce::String::fromUTF8 ("\xEF\xB7\x90");
            if (i % 7 == 0)
                text << "<!-- " << juce::String::repeatedString ("c", random.nextInt (2000)) << " -->";
            if (i % 11 == 0)
                text << "<![CDATA[" << juce::String::repeatedString ("d<", random.nextInt (2000)) << "]]>";
            text << "</E>";
        }
        text << "<L v=\"" << juce::String::repeatedString ("long ", 600000) << "\"/></R>";
        ASSERT_GT (text.getDataSize(), (size_t) 8 << 20);
        expectSameTreeAsTheFramework (text.toUTF8(), withEscapes ? "with escapes" : "without escapes");
    }
}

// Catches a reader that loops for ever on text after a processing instruction inside an element
// (the framework's parser does: it steps back before the instruction each time it meets the text).
TEST (CheckedXml, TextAfterAProcessingInstructionIsRead)
{
    const auto read = zp::parseCheckedXml ("<R>one<?pi <E> ?>two<S/></R>");
    ASSERT_NE (read, nullptr);
    ASSERT_EQ (read->getNumChildElements(), 3);
    EXPECT_EQ (read->getChildElement (0)->getText(), "one");
    EXPECT_EQ (read->getChildElement (1)->getText(), "two");
    EXPECT_TRUE (read->getChildElement (2)->hasTagName ("S"));
}

// Catches a reader that accepts what is not well-formed XML, a document type in any form, an
// entity it cannot know, text beyond the root, invalid UTF-8, a zero byte, a name the framework's
// parser would not read, or more attribute names than it allows.
TEST (CheckedXml, RefusesWhatIsNotWellFormedXml)
{
    struct Case
    {
        const char* what;
        std::string bytes;
    };
    // Distinct attribute names one more than allowed, in elements of a thousand each.
    const auto withNames = [] (int names) {
        std::string text ("<R>");
        for (int i = 0; i < names; ++i)
            text += (i % 1000 == 0 ? std::string (i == 0 ? "<E" : "/><E") : std::string()) + " a" + std::to_string (i) + "=\"\"";
        return text + "/></R>";
    };
    const auto manyNames = withNames (zp::maxXmlAttributeNames + 1);
    const Case cases[] = {
        { "empty", "" },
        { "blanks", " \r\n\t " },
        { "no markup", "not a document" },
        { "an internal subset with an entity", "<?xml version=\"1.0\"?><!DOCTYPE R [<!ENTITY x \"y\">]><R>&x;</R>" },
        { "an external entity", "<?xml version=\"1.0\"?><!DOCTYPE R [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><R>&x;</R>" },
        { "an external document type", "<!DOCTYPE R SYSTEM \"other.dtd\"><R/>" },
        { "a bare document type", "<!DOCTYPE R><R/>" },
        { "nested entities", "<!DOCTYPE R [<!ENTITY a \"aa\"><!ENTITY b \"&a;&a;\"><!ENTITY c \"&b;&b;\">]><R>&c;</R>" },
        { "an entity declaration in the content", "<R><!ENTITY x \"y\"></R>" },
        { "an unknown entity", "<R>&x;</R>" },
        { "a standard entity in capitals", "<R>&AMP;</R>" },
        { "a reference to character zero", "<R>&#0;</R>" },
        { "a reference beyond Unicode", "<R>&#x110000;</R>" },
        { "a second root", "<R/><S/>" },
        { "text after the root", "<R/>x" },
        { "a root that never closes", "<R><S/>" },
        { "closing tags that do not match", "<R><S></R></S>" },
        { "an attribute twice", "<R a=\"1\" a=\"2\"/>" },
        { "a bracket in a value", "<R a=\"<\"/>" },
        { "an unquoted value", "<R a=1/>" },
        { "invalid UTF-8", std::string ("<R a=\"\xC3\x28\"/>") },
        { "an overlong UTF-8 form", std::string ("<R a=\"\xC0\xBC\"/>") },
        { "a zero byte", std::string ("<R>a\0b</R>", 10) },
        { "a raw control character", std::string ("<R>a\x01</R>") },
        { "one attribute name too many", manyNames },
        { "an element name outside ASCII", std::string ("<R><\xC3\xA9/></R>") },
        { "an attribute name outside ASCII", std::string ("<R a\xC3\xA9=\"1\"/>") },
    };
    for (const auto& c : cases)
        EXPECT_EQ (zp::parseCheckedXml (c.bytes.data(), c.bytes.size()), nullptr) << c.what;

    // As many names as allowed are accepted; a name used again is no new name.
    const auto allowed = withNames (zp::maxXmlAttributeNames);
    EXPECT_NE (zp::parseCheckedXml (allowed.data(), allowed.size()), nullptr);
    juce::String element ("<E");
    for (int i = 0; i < 1000; ++i)
        element << " a" << i << "=\"\"";
    element << "/>";
    const auto sameNamesAgain = zp::parseCheckedXml ("<R>" + juce::String::repeatedString (element, 100) + "</R>");
    ASSERT_NE (sameNamesAgain, nullptr);
    EXPECT_EQ (sameNamesAgain->getNumChildElements(), 100);

    // Names outside ASCII: the framework's parser refuses them too.
    EXPECT_EQ (juce::parseXML (juce::String::fromUTF8 ("<R><\xC3\xA9/></R>")), nullptr);
    EXPECT_EQ (juce::parseXML (juce::String::fromUTF8 ("<R a\xC3\xA9=\"1\"/>")), nullptr);
}

// Catches a file read past its size limit, a missing file that is not refused, and a file whose
// bytes are not UTF-8.
TEST (CheckedXml, FilesAreReadWithinTheirSizeLimit)
{
    zorvi::test::ScopedTemporaryFolder folder;
    const auto file = folder.get().getChildFile ("doc.xml");
    file.replaceWithText ("<R/>");
    EXPECT_NE (zp::readCheckedXmlFile (file, 100), nullptr);
    EXPECT_NE (zp::readCheckedXmlFile (file, 4), nullptr);
    EXPECT_EQ (zp::readCheckedXmlFile (file, 3), nullptr);
    EXPECT_EQ (zp::readCheckedXmlFile (folder.get().getChildFile ("missing.xml"), 100), nullptr);
    EXPECT_EQ (zp::readCheckedXmlFile (folder.get(), 100), nullptr);
    const char invalidUtf8[] = { '<', 'R', ' ', 'a', '=', '"', (char) 0xC3, (char) 0x28, '"', '/', '>' };
    file.replaceWithData (invalidUtf8, sizeof (invalidUtf8));
    EXPECT_EQ (zp::readCheckedXmlFile (file, 100), nullptr);
}

// Catches a reader that takes another encoding than UTF-8 (the parser reads UTF-16 from its
// byte-order mark or from "<" followed by a zero byte; the rewrite of references did not follow it,
// so a user's U+FDD0 U+F0001 read back as U+0001), and one that refuses UTF-8 with its mark.
TEST (CheckedXml, RefusesEveryEncodingButUtf8)
{
    const auto utf16 = [] (const juce::String& text, bool bigEndian, bool withMark) {
        std::string bytes;
        if (withMark)
            bytes += bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = (juce::uint32) p.getAndAdvance();
            const auto appendUnit = [&] (juce::uint32 unit) {
                bytes.push_back ((char) (bigEndian ? unit >> 8 : unit & 0xFF));
                bytes.push_back ((char) (bigEndian ? unit & 0xFF : unit >> 8));
            };
            if (c < 0x10000)
            {
                appendUnit (c);
            }
            else
            {
                appendUnit (0xD800 + ((c - 0x10000) >> 10));
                appendUnit (0xDC00 + ((c - 0x10000) & 0x3FF));
            }
        }
        return bytes;
    };
    const auto userText = "<R a=\"" + fromCharacters ({ 0xFDD0, 0xF0001 }) + "\"/>";
    struct Case
    {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        { "UTF-16LE with its mark", utf16 (userText, false, true) },
        { "UTF-16BE with its mark", utf16 (userText, true, true) },
        { "UTF-16LE without a mark", utf16 (userText, false, false) },
        { "UTF-16BE without a mark", utf16 (userText, true, false) },
        { "UTF-16LE declared as such", utf16 ("<?xml version=\"1.0\" encoding=\"UTF-16\"?><R/>", false, true) },
        { "UTF-32LE", std::string ("<\0\0\0R\0\0\0/\0\0\0>\0\0\0", 16) },
    };
    for (const auto& c : cases)
    {
        auto refusal = zp::XmlRefusal::none;
        EXPECT_EQ (zp::parseCheckedXml (c.bytes.data(), c.bytes.size(), zp::XmlReadLimits(), &refusal), nullptr) << c.what;
        EXPECT_EQ (refusal, zp::XmlRefusal::malformed) << c.what;
    }

    const auto utf8 = std::string ("\xEF\xBB\xBF") + userText.toStdString();
    const auto read = zp::parseCheckedXml (utf8.data(), utf8.size());
    ASSERT_NE (read, nullptr);
    EXPECT_EQ (read->getStringAttribute ("a"), fromCharacters ({ 0xFDD0, 0xF0001 })) << "the user's characters as they were";
}

// Catches a reader that takes a reference inside a CDATA section, a comment or a processing
// instruction for a character (in a CDATA section "&#1;" is four characters of text), and one
// misled by markup-like text inside a comment about where a CDATA section begins.
TEST (CheckedXml, ReferencesAreReadOnlyWhereTheyAreReferences)
{
    const juce::String marker = fromCharacters ({ 0xFDD0, 0xF0001 });
    struct Case
    {
        const char* what;
        juce::String text;
        juce::String expected;
    };
    const Case cases[] = {
        { "a control character's reference in CDATA", "<R><![CDATA[&#1;]]></R>", "&#1;" },
        { "references of every kind in CDATA", "<R><![CDATA[&#x1F;&#xFDD0;&#65;&amp;]]></R>", "&#x1F;&#xFDD0;&#65;&amp;" },
        { "the reader's marker in CDATA", "<R><![CDATA[" + marker + "]]></R>", marker },
        { "a reference after a comment that mentions CDATA", "<R><!-- <![CDATA[ -->&#1;</R>", fromCharacters ({ 1 }) },
        { "a reference after an instruction holding one", "<R><?pi &#1; ?>&#2;</R>", fromCharacters ({ 2 }) },
        { "a reference after a comment holding one", "<R><!-- &#1; -->&#3;</R>", fromCharacters ({ 3 }) },
        { "a reference after a CDATA section", "<R><![CDATA[&#1;]]>&#4;</R>", "&#1;" + fromCharacters ({ 4 }) },
    };
    for (const auto& c : cases)
    {
        const auto read = zp::parseCheckedXml (c.text);
        ASSERT_NE (read, nullptr) << c.what;
        EXPECT_EQ (read->getAllSubText(), c.expected) << c.what;
    }
}

// Catches a refusal whose reason is lost or wrong (the open then says the project is damaged when
// memory ran out), for each kind of refusal.
TEST (CheckedXml, SaysWhyItRefused)
{
    const auto withElementNames = [] (int names) {
        std::string text ("<R>");
        for (int i = 0; i < names; ++i)
            text += "<e" + std::to_string (i) + "/>";
        return text + "</R>";
    };
    struct Case
    {
        const char* what;
        std::string text;
        zp::XmlRefusal expected;
    };
    const Case cases[] = {
        { "a document", "<R><S a=\"1\"/></R>", zp::XmlRefusal::none },
        { "no document", "text", zp::XmlRefusal::malformed },
        { "a document type", "<!DOCTYPE R><R/>", zp::XmlRefusal::malformed },
        { "a name outside ASCII", "<R><\xC3\xA9/></R>", zp::XmlRefusal::malformed },
        { "an element one level too deep", nested (zp::maxXmlNestingDepth + 1).toStdString(), zp::XmlRefusal::overLimits },
        { "as many element names as allowed", withElementNames (zp::maxXmlAttributeNames - 1), zp::XmlRefusal::none },
        { "one element name too many", withElementNames (zp::maxXmlAttributeNames), zp::XmlRefusal::overLimits },
    };
    for (const auto& c : cases)
    {
        auto refusal = zp::XmlRefusal::outOfMemory;
        const auto tree = zp::parseCheckedXml (c.text.data(), c.text.size(), zp::XmlReadLimits(), &refusal);
        EXPECT_EQ (refusal, c.expected) << c.what;
        EXPECT_EQ (tree != nullptr, c.expected == zp::XmlRefusal::none) << c.what;
    }
}

// Catches memory running out while a text is read that is reported as a malformed text, or that
// ends the program: a document of one 60 MB attribute, read with the address space used up.
TEST (CheckedXml, MemoryRunningOutIsSaidAsMemory)
{
    const auto text = "<R a=\"" + std::string (60000000, 'x') + "\"/>";
    auto refusal = zp::XmlRefusal::none;
    std::unique_ptr<juce::XmlElement> tree;
    {
        const zorvi::test::ScopedAddressSpaceLimit limit (48u << 20);
        if (! limit.holds())
            GTEST_SKIP() << "the address-space limit is not enforced here";
        tree = zp::parseCheckedXml (text.data(), text.size(), zp::XmlReadLimits(), &refusal);
    }
    EXPECT_EQ (tree, nullptr);
    EXPECT_EQ (refusal, zp::XmlRefusal::outOfMemory);

    // With the memory there, the same text reads.
    tree = zp::parseCheckedXml (text.data(), text.size(), zp::XmlReadLimits(), &refusal);
    ASSERT_NE (tree, nullptr);
    EXPECT_EQ (tree->getStringAttribute ("a").length(), 60000000);
}

namespace
{
/** The bytes the allocator has handed out on this thread's heap, large blocks included. */
size_t heapBytesInUse()
{
    const auto info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}
} // namespace

// Catches a tree that grows past the caller's bounds: more elements than allowed, or more memory
// than the bytes allowed (a text of small elements grows more than tenfold as a tree), for
// documents of every shape; and a count so far above what the tree takes that a bound refuses
// documents it could hold.
TEST (CheckedXml, TheTreeStaysWithinTheCallersBounds)
{
    const auto repeated = [] (const std::string& part, int times) {
        std::string text ("<R>");
        for (int i = 0; i < times; ++i)
            text += part;
        return text + "</R>";
    };
    std::string wide ("<R>");
    for (int e = 0; e < 100; ++e)
    {
        wide += "<W";
        for (int a = 0; a < 100; ++a)
            wide += " a" + std::to_string (a) + "=\"" + std::to_string (e * a) + "\"";
        wide += "/>";
    }
    wide += "</R>";
    struct Case
    {
        const char* what;
        std::string text;
        size_t elements;
    };
    const Case cases[] = {
        { "small elements", repeated ("<E/>", 200000), 200001 },
        { "elements with short attributes", repeated ("<E a=\"1\" b=\"x\"/>", 100000), 100001 },
        { "wide elements", wide, 101 },
        { "texts between elements", repeated ("t<E/>", 100000), 200001 },
        { "CDATA sections", repeated ("<![CDATA[c]]>", 100000), 100001 },
        { "one long text", "<R>" + std::string (20000000, 'x') + "</R>", 2 },
        { "one long attribute", "<R a=\"" + std::string (20000000, 'x') + "\"/>", 1 },
    };
    for (const auto& c : cases)
    {
        // Once unbounded (which also puts its names in the framework's pool), measuring the tree.
        zp::parseCheckedXml (c.text.data(), c.text.size());
        const auto before = heapBytesInUse();
        auto tree = zp::parseCheckedXml (c.text.data(), c.text.size());
        ASSERT_NE (tree, nullptr) << c.what;
        const auto treeBytes = heapBytesInUse() - before;
        tree.reset();

        const auto readWithin = [&c] (size_t elements, size_t bytes) {
            zp::XmlReadLimits limits;
            limits.maximumElements = elements;
            limits.maximumTreeBytes = bytes;
            auto refusal = zp::XmlRefusal::none;
            const auto read = zp::parseCheckedXml (c.text.data(), c.text.size(), limits, &refusal);
            EXPECT_EQ (read == nullptr, refusal == zp::XmlRefusal::overLimits) << c.what;
            return read != nullptr;
        };
        EXPECT_TRUE (readWithin (c.elements, treeBytes + treeBytes / 10)) << c.what << ": " << treeBytes << " bytes";
        EXPECT_FALSE (readWithin (c.elements - 1, treeBytes + treeBytes / 10)) << c.what;
        EXPECT_FALSE (readWithin (c.elements, treeBytes - treeBytes / 20)) << c.what << ": " << treeBytes << " bytes";
    }
}

// Catches a child of the root past its own bounds that refuses the whole document (losing its
// neighbours), is built anyway (a value of megabytes copied, a million elements made), or leaves
// part of itself or of its neighbours in the tree; and one within its bounds that is left out.
TEST (CheckedXml, ARootChildPastItsOwnBoundsIsLeftOutAndTheOthersRead)
{
    constexpr size_t mostElements = 8;
    constexpr size_t mostBytes = 64 * 1024;
    const auto elements = [] (int count, const std::string& element) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += element;
        return text;
    };
    struct Case
    {
        const char* what;
        std::string middle; // the second child of the root, between two small ones
        bool leftOut;
    };
    const Case cases[] = {
        { "within both bounds", "<B>" + elements (6, "<E a=\"1\"/>") + "</B>", false },
        { "at the element bound, text elements counted", "<B>t" + elements (3, "<E/>t") + "</B>", false },
        { "one element past the bound", "<B>" + elements (8, "<E/>") + "</B>", true },
        { "a million elements", "<B>" + elements (1000000, "<E/>") + "</B>", true },
        { "elements nested past the reader's depth", "<B>" + elements (100, "<E>") + elements (100, "</E>") + "</B>", true },
        { "a long value on the child itself", "<B a=\"" + std::string (4000000, 'v') + "\"/>", true },
        { "a long value deeper in", "<B><E/><E><F a=\"" + std::string (100000, 'v') + "\"/></E></B>", true },
        { "a long text", "<B><E>" + std::string (100000, 't') + "</E></B>", true },
        { "a long CDATA section", "<B><![CDATA[" + std::string (100000, 'c') + "]]></B>", true },
        { "text after the part past the bound", "<B><E>" + std::string (100000, 't') + "</E>more text<E/><![CDATA[x]]></B>", true },
    };
    for (const auto& c : cases)
    {
        const auto text = "<R><A k=\"1\"><E/></A>\n" + c.middle + "\n<C k=\"3\"><E/>tail</C></R>";
        zp::XmlReadLimits limits;
        limits.maximumElementsPerRootChild = mostElements;
        limits.maximumTreeBytesPerRootChild = mostBytes;
        size_t leftOut = 99;
        auto refusal = zp::XmlRefusal::malformed;
        const auto tree = zp::parseCheckedXml (text.data(), text.size(), limits, &refusal, &leftOut);
        ASSERT_NE (tree, nullptr) << c.what;
        EXPECT_EQ (refusal, zp::XmlRefusal::none) << c.what;
        EXPECT_EQ (leftOut, c.leftOut ? 1u : 0u) << c.what;

        const auto unbounded = zp::parseCheckedXml (text.data(), text.size(), 1000);
        ASSERT_NE (unbounded, nullptr) << c.what;
        if (c.leftOut)
            unbounded->removeChildElement (unbounded->getChildElement (1), true);
        EXPECT_TRUE (tree->isEquivalentTo (unbounded.get(), false)) << c.what;
    }

    // The document's own bounds still hold over the children kept.
    const std::string many = "<R>" + elements (100, "<A><E/></A>") + "</R>";
    zp::XmlReadLimits limits;
    limits.maximumElementsPerRootChild = mostElements;
    limits.maximumElements = 150;
    auto refusal = zp::XmlRefusal::none;
    EXPECT_EQ (zp::parseCheckedXml (many.data(), many.size(), limits, &refusal), nullptr);
    EXPECT_EQ (refusal, zp::XmlRefusal::overLimits);
}

namespace
{
const zp::ElementShape keyShape { "K", 2, {}, { zp::nameAttribute ("n") } };
const zp::ElementShape shapedChild {
    "S", 1,
    { keyShape, { "L", 1, { keyShape }, { zp::numberAttribute ("v") } } },
    { zp::nameAttribute ("name"), { "layout", 8, zp::AttributeShape::Longer::dropped }, zp::pathAttribute ("path") }
};
const std::vector<zp::BuiltRootChild> builtChildren { { "W" }, { "S", &shapedChild } };

std::string times (const std::string& unit, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += unit;
    return text;
}

/** The whole tree of the text with the root children the caller does not build and the root's own
    text taken out, and the shaped ones cut down to their shapes: what a read that builds only those
    must give, once cut. */
std::unique_ptr<juce::XmlElement> wholeTreeCutDown (const std::string& text)
{
    auto tree = zp::parseCheckedXml (text.data(), text.size());
    if (tree == nullptr)
        return nullptr;
    std::vector<juce::XmlElement*> unbuilt;
    for (auto* child : tree->getChildIterator())
    {
        if (child->isTextElement())
        {
            unbuilt.push_back (child);
            continue;
        }
        if (child->getTagName().equalsIgnoreCase ("S"))
            zp::cutToShape (*child, shapedChild);
        else if (! child->getTagName().equalsIgnoreCase ("W"))
            unbuilt.push_back (child);
    }
    for (auto* child : unbuilt)
        tree->removeChildElement (child, true);
    return tree;
}
} // namespace

// Catches a read that builds only some of the root's children and gives another tree than the whole
// read cut down would: a child of another tag kept, a shaped child's attribute, child or text kept
// that the cut drops, the root's own text or CDATA sections built (a project of 5 million CDATA
// sections beside its elements took over 380 MiB that nothing read), a long value cut at another
// character (multibyte characters, escaped control characters and literal escape markers at the
// cut) or dropped before the caller could judge it.
TEST (CheckedXml, RootChildrenBuiltToTheirShapesAreTheWholeTreeCutDown)
{
    const std::string marker = "\xEF\xB7\x90"; // U+FDD0, the reader's own escape marker, as text
    const std::string cases[] = {
        "<U a=\"1\"><V>t<![CDATA[c]]></V></U>text<W a=\"1\"><V b=\"2\">t</V><![CDATA[kept]]></W><U/>",
        "<![CDATA[root]]><![CDATA[]]><W/>" + times ("<![CDATA[x]]>", 1000) + "more text<![CDATA[ ]]>",
        "<w x=\"1\"/><s name=\"a\" other=\"2\"/><u><S name=\"inside\"/></u>",
        "<S name=\"n\" other=\"o\" x1=\"1\">text<K n=\"k\" m=\"2\"/><Q><K n=\"q\"/></Q><K n=\"k2\">t</K><k n=\"k3\"/>"
        "<L v=\"1\" z=\"2\"><K n=\"z\">deep</K><K/><K/></L><L v=\"2\"/><![CDATA[c]]></S><S name=\"second\"/>",
        "<S name=\"" + times ("a", 300) + "\" other=\"" + times ("b", 300) + "\"/>",
        "<S name=\"" + times ("\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E", 100) + "\"/>",
        "<S name=\"" + times ("&#1;", 300) + "\"/>",
        "<S name=\"" + times ("a", 127) + "&#1;&#2;" + times ("b", 10) + "\"/>",
        "<S name=\"" + times ("a", 127) + marker + "b" + marker + "\"/>",
        "<S name=\"" + times ("a", 126) + marker + marker + times ("c", 5) + "\"/>&#1;",
        "<S name=\"" + times ("a", 128) + "\"/><S name=\"" + times ("a", 129) + "\"/><S name=\"" + times ("a", 127) + "\"/>",
        "<S layout=\"12345678\"/><S layout=\"123456789\" path=\"/" + times ("p", 5000) + "\"/><S path=\"/p\"/>",
        "<S name=\"&amp;&lt;" + times ("&amp;", 200) + "\"/>",
    };
    for (const auto& body : cases)
    {
        const auto text = "<R version=\"1\">\n" + body + "\nroot text</R>";
        zp::XmlReadLimits limits;
        limits.builtRootChildren = &builtChildren;
        const auto built = zp::parseCheckedXml (text.data(), text.size(), limits);
        const auto expected = wholeTreeCutDown (text);
        ASSERT_NE (expected, nullptr) << body;
        ASSERT_NE (built, nullptr) << body;
        // The caller cuts what it built as it cut the whole tree (a value the cut drops is judged there).
        for (auto* child : built->getChildWithTagNameIterator ("S"))
            zp::cutToShape (*child, shapedChild);
        for (auto* child : built->getChildWithTagNameIterator ("s"))
            zp::cutToShape (*child, shapedChild);
        EXPECT_EQ (built->toString(), expected->toString()) << body;
        EXPECT_TRUE (built->isEquivalentTo (expected.get(), false)) << body;
    }
}

// Catches a read that builds only some of the root's children and so refuses another set of
// documents: what it does not build still counts against every bound and is checked as strictly.
TEST (CheckedXml, ChildrenNotBuiltAreRefusedAsIfBuilt)
{
    struct Case
    {
        const char* what;
        std::string body;
        size_t maximumElements;
        size_t maximumTreeBytes;
        zp::XmlRefusal refusal;
    };
    const Case cases[] = {
        { "more elements than allowed", times ("<U><V/>t</U>", 100), 250, 1u << 30, zp::XmlRefusal::overLimits },
        { "just within the element bound", times ("<U><V/>t</U>", 100), 302, 1u << 30, zp::XmlRefusal::none },
        { "more bytes than allowed", "<U a=\"" + times ("v", 200000) + "\"/>", 1000, 100000, zp::XmlRefusal::overLimits },
        { "a shaped child's unread attribute past the bytes", "<S other=\"" + times ("v", 200000) + "\"/>", 1000, 100000, zp::XmlRefusal::overLimits },
        { "a cut value past the bytes", "<S name=\"" + times ("v", 200000) + "\"/>", 1000, 100000, zp::XmlRefusal::overLimits },
        { "a shaped child's extra children", "<S>" + times ("<K/>", 300) + "</S>", 250, 1u << 30, zp::XmlRefusal::overLimits },
        { "deeper than allowed", times ("<U>", 20) + times ("</U>", 20), 1000, 1u << 30, zp::XmlRefusal::overLimits },
        { "a name that is not ASCII", "<U><V\xC3\xA9/></U>", 1000, 1u << 30, zp::XmlRefusal::malformed },
        { "an attribute name that is not ASCII", "<S \xC3\xA9=\"1\"/>", 1000, 1u << 30, zp::XmlRefusal::malformed },
        { "more names than allowed", "<U " + [] {
              std::string attributes;
              for (int i = 0; i <= zp::maxXmlAttributeNames; ++i)
                  attributes += " a" + std::to_string (i) + "=\"1\"";
              return attributes;
          }() + "/>", 1u << 20, 1u << 30, zp::XmlRefusal::overLimits },
    };
    for (const auto& c : cases)
    {
        const auto text = "<R>" + c.body + "<W/></R>";
        zp::XmlReadLimits limits;
        limits.maximumElements = c.maximumElements;
        limits.maximumTreeBytes = c.maximumTreeBytes;
        auto whole = zp::XmlRefusal::malformed;
        const auto wholeTree = zp::parseCheckedXml (text.data(), text.size(), limits, &whole);
        limits.builtRootChildren = &builtChildren;
        auto some = zp::XmlRefusal::malformed;
        const auto someTree = zp::parseCheckedXml (text.data(), text.size(), limits, &some);
        EXPECT_EQ (whole, c.refusal) << c.what;
        EXPECT_EQ (some, c.refusal) << c.what;
        EXPECT_EQ (someTree != nullptr, c.refusal == zp::XmlRefusal::none) << c.what;
    }
}

namespace
{
/** The attributes of every element of the tree, in document order, as "name=value" lines. */
std::vector<std::string> attributesOfEveryElement (const juce::XmlElement& root)
{
    std::vector<std::string> lines;
    std::function<void (const juce::XmlElement&)> visit = [&] (const juce::XmlElement& element) {
        if (element.isTextElement())
            return;
        lines.push_back ("<" + element.getTagName().toStdString());
        // One walk of the list (getAttributeName (i) walks it from its start for each).
        zp::forEachAttribute (element, [&lines] (const juce::Identifier& name, const juce::String& value) {
            lines.push_back (name.toString().toStdString() + "=" + value.toStdString());
        });
        for (auto* child : element.getChildIterator())
            visit (*child);
    };
    visit (root);
    return lines;
}

/** `count` attributes named by `name (i)`, each valued by its index and the element's. */
std::string attributeList (int count, int element, const std::function<std::string (int)>& name)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += " " + name (i) + "=\"" + std::to_string (element) + "." + std::to_string (i) + "\"";
    return text;
}
} // namespace

// Catches a read of elements with many attributes that loses, renames, reorders or mixes up the
// values of any of them (names made in another order than the document's, a name found by its
// place in the element before that is not that name), or refuses another set of documents: every
// case reads to the framework parser's tree, attribute by attribute, and writes back its bytes.
TEST (CheckedXml, ElementsOfManyAttributesReadAsTheFrameworkReadsThem)
{
    const auto numbered = [] (int i) { return "x" + std::to_string (i); };
    const auto backwards = [] (int i) { return "b" + std::to_string (30000 - i); };
    const auto shuffled = [] (int i) { return "s" + std::to_string ((i * 7919) % 5003); };
    // Names this program uses elsewhere (already in the framework's pool) among new ones.
    const auto mixed = [] (int i) { return i % 3 == 0 ? std::string ("name") + std::to_string (i) : (i % 3 == 1 ? "val" + std::to_string (i) : "zz" + std::to_string (i)); };

    struct Case
    {
        const char* what;
        std::string body;
    };
    const auto repeated = [&] (int elements, int count, const std::function<std::string (int, int)>& name) {
        std::string text;
        for (int e = 0; e < elements; ++e)
            text += "<E" + attributeList (count, e, [&] (int i) { return name (e, i); }) + "/>";
        return text;
    };
    const Case cases[] = {
        { "30,000 attributes new to the document, in order", "<E" + attributeList (30000, 0, numbered) + "/>" },
        { "30,000 attributes whose names fall in the other order", "<E" + attributeList (30000, 0, backwards) + "/>" },
        { "5,003 attributes in no order", "<E" + attributeList (5003, 0, shuffled) + "/>" },
        { "names the program holds already among new ones", "<E" + attributeList (3000, 0, mixed) + "/>" },
        { "200 elements of the same 500 attributes in the same order",
          repeated (200, 500, [&] (int, int i) { return numbered (i); }) },
        { "elements of the same names in other places, some left out, some new",
          repeated (60, 400, [&] (int e, int i) { return e % 4 == 0 ? numbered ((i + e) % 400) : (e % 4 == 1 ? numbered (400 - i) : (e % 4 == 2 ? "n" + std::to_string (e) + "_" + std::to_string (i) : numbered (i))); }) },
        { "elements of fewer, more or no attributes between",
          "<E" + attributeList (300, 0, numbered) + "/><E/><E" + attributeList (100, 1, numbered) + "/><F" + attributeList (600, 2, numbered)
              + "><G" + attributeList (300, 3, numbered) + "/>text</F><E" + attributeList (300, 4, numbered) + "/>" },
        { "the same names on the root and on its children",
          "<E" + attributeList (1000, 0, numbered) + "><E" + attributeList (1000, 1, numbered) + "/></E>" },
    };
    for (const auto& c : cases)
    {
        const auto text = "<R" + attributeList (50, 99, numbered) + ">" + c.body + "</R>";
        auto refusal = zp::XmlRefusal::malformed;
        const auto ours = zp::parseCheckedXml (text.data(), text.size(), zp::XmlReadLimits(), &refusal);
        const auto framework = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
        ASSERT_NE (framework, nullptr) << c.what;
        ASSERT_NE (ours, nullptr) << c.what;
        EXPECT_EQ (refusal, zp::XmlRefusal::none) << c.what;
        EXPECT_EQ (attributesOfEveryElement (*ours), attributesOfEveryElement (*framework)) << c.what;
        EXPECT_EQ (ours->toString(), framework->toString()) << c.what;
    }

    // What is refused is refused as before, for the first name in the document's order that fails.
    const auto withNames = [] (int count, const std::string& before, const std::string& after) {
        std::string text = "<R><E" + before;
        for (int i = 0; i < count; ++i)
            text += " a" + std::to_string (i) + "=\"1\"";
        return text + after + "/></R>";
    };
    struct Refused
    {
        const char* what;
        std::string text;
        zp::XmlRefusal refusal;
    };
    const Refused refusedCases[] = {
        { "as many attribute names as allowed", withNames (zp::maxXmlAttributeNames, "", ""), zp::XmlRefusal::none },
        { "one attribute name too many", withNames (zp::maxXmlAttributeNames + 1, "", ""), zp::XmlRefusal::overLimits },
        { "one too many on a second element", "<R><E" + attributeList (zp::maxXmlAttributeNames - 1, 0, numbered) + "/><E y=\"1\" x0=\"2\" z=\"3\"/></R>",
          zp::XmlRefusal::overLimits },
        { "a name outside ASCII before the one too many", withNames (zp::maxXmlAttributeNames + 1, " \xC3\xA9=\"1\"", ""), zp::XmlRefusal::malformed },
        { "a name outside ASCII after the one too many", withNames (zp::maxXmlAttributeNames + 1, "", " \xC3\xA9=\"1\""), zp::XmlRefusal::overLimits },
        { "a name outside ASCII among many", withNames (20000, "", " \xC3\xA9=\"1\""), zp::XmlRefusal::malformed },
        { "a name given twice among many", withNames (20000, "", " a17=\"2\""), zp::XmlRefusal::malformed },
    };
    for (const auto& c : refusedCases)
    {
        auto refusal = zp::XmlRefusal::outOfMemory;
        const auto tree = zp::parseCheckedXml (c.text.data(), c.text.size(), zp::XmlReadLimits(), &refusal);
        EXPECT_EQ (refusal, c.refusal) << c.what;
        EXPECT_EQ (tree != nullptr, c.refusal == zp::XmlRefusal::none) << c.what;
    }
}

//==============================================================================
// Reading to a document shape: what is built, and that nothing else is built or copied.

namespace
{
const zp::ElementShape anyKeyed { nullptr, 0, {}, { zp::numberAttribute ("k"), zp::nameAttribute ("n") }, "k", 4 };
const zp::ElementShape keyedNote { "N", 0, {}, { zp::numberAttribute ("p"), zp::nameAttribute ("v") }, "p", 3 };

zp::ElementShape textShape()
{
    zp::ElementShape shape { "T", 2, {}, { zp::nameAttribute ("e") } };
    shape.mostTextCharacters = 10;
    return shape;
}

const zp::ElementShape documentShape {
    "R", 1,
    { { "S", 1,
        { { "L", 1, { anyKeyed }, {} }, keyedNote, textShape() },
        { zp::nameAttribute ("name"), { "layout", 8, zp::AttributeShape::Longer::dropped }, zp::pathAttribute ("path") } },
      { "W", 2, {}, { zp::numberAttribute ("a") } } },
    { zp::numberAttribute ("version"), zp::nameAttribute ("product") }
};

/** The whole tree of the text cut down to the document shape: what a read to that shape must give. */
std::unique_ptr<juce::XmlElement> wholeTreeCutToShape (const std::string& text)
{
    auto tree = zp::parseCheckedXml (text.data(), text.size());
    if (tree != nullptr)
        zp::cutToShape (*tree, documentShape);
    return tree;
}

std::unique_ptr<juce::XmlElement> readToShape (const std::string& text, zp::XmlRefusal* refusal = nullptr)
{
    zp::XmlReadLimits limits;
    limits.documentShape = &documentShape;
    return zp::parseCheckedXml (text.data(), text.size(), limits, refusal);
}
} // namespace

// Catches a read to a document shape that gives another tree than the whole read cut down to it:
// the root's unread attributes built, a keyed child kept that a later one of its key replaces (or
// one of no key, or of a key outside the shape's, or a keyed child lost), text kept other than the
// first characters of everything inside an element that keeps text (its children's text, CDATA
// sections, blank runs left out as the reader leaves them out, escaped control characters, a cut
// inside a character), a value the shape drops kept or one it keeps dropped (escaped characters
// and multibyte ones at the limit).
TEST (CheckedXml, ADocumentShapeBuildsWhatTheWholeTreeCutDownKeeps)
{
    const std::string marker = "\xEF\xB7\x90"; // the reader's own escape marker, as text
    const std::string cases[] = {
        "<R version=\"3\" product=\"p\" other=\"o\" x1=\"1\"><W a=\"1\" b=\"2\"/>text<W/><W a=\"3\"/><U a=\"1\"/></R>",
        "<R><S><L><A k=\"1\" n=\"first\"/><B k=\"1\" n=\"second\"/><A k=\"0\"/><A k=\"4\" n=\"out\"/><A n=\"none\"/><A k=\"-1\"/>"
        "<A k=\" 2\" n=\"blank\"/><A k=\"3x\" n=\"x\"/>t<![CDATA[c]]><A k=\"0\" n=\"last\"><Q k=\"1\"/></A></L></S></R>",
        "<R><S><N p=\"2\" v=\"a\"/><M p=\"1\"/><N p=\"2\" v=\"b\"/><N p=\"3\"/><N p=\"0\"/><n p=\"1\" v=\"lower\"/></S></R>",
        "<R><S><L>" + times ("<A k=\"1\"/><A k=\"2\"/>", 500) + "<A k=\"1\" n=\"end\"/></L></S></R>",
        "<R><S><T e=\"x\">ab<Q>cd<Q>ef</Q></Q>gh<![CDATA[ij]]>kl</T></S></R>",
        "<R><S><T>   \n  <Q/>a b</T><T>x</T><T>y</T></S></R>",
        "<R><S><T><![CDATA[ ]]><![CDATA[]]>x</T></S></R>",
        "<R><S><T>&#11;&#12;<Q/>a</T></S></R>",
        "<R><S><T>&#11;x&#1;&#2;&#3;&#4;&#5;&#6;&#7;&#8;&#14;&#15;</T></S></R>",
        "<R><S><T>" + marker + marker + "abc" + marker + "</T></S></R>",
        "<R><S><T>123456789\xC3\xA9\xE2\x82\xAC</T></S></R>",
        "<R><S><T>" + times ("&amp;", 100) + "</T></S></R>",
        "<R><S><T>" + times ("x", 3000000) + "</T></S></R>",
        "<R><S><T><![CDATA[" + times ("\xF0\x9D\x84\x9E", 100000) + "]]></T></S></R>",
        "<R><S layout=\"1234567&#1;\" path=\"/p\"/></R>",
        "<R><S layout=\"12345678&#1;\"/></R>",
        "<R><S layout=\"" + times ("\xC3\xA9", 8) + "\" path=\"/" + times ("\xE2\x82\xAC", 1364) + "\"/></R>",
        "<R><S layout=\"" + times ("\xC3\xA9", 9) + "\" path=\"/" + times ("\xE2\x82\xAC", 1365) + "\"/></R>",
        "<R><S name=\"" + times ("a", 127) + "&#1;&#2;\" layout=\"&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;\"/></R>",
        "<R><S name=\"" + times ("a", 127) + marker + "b\"/><S name=\"second\"/></R>",
    };
    for (const auto& text : cases)
    {
        const auto expected = wholeTreeCutToShape (text);
        ASSERT_NE (expected, nullptr) << text.substr (0, 200);
        const auto built = readToShape (text);
        ASSERT_NE (built, nullptr) << text.substr (0, 200);
        EXPECT_EQ (built->toString(), expected->toString()) << text.substr (0, 200);
        EXPECT_TRUE (built->isEquivalentTo (expected.get(), false)) << text.substr (0, 200);
    }
}

// Catches a read to a document shape that refuses another set of texts than the whole read: what it
// does not build is checked as strictly.
TEST (CheckedXml, ADocumentShapeRefusesWhatTheWholeReadRefuses)
{
    const std::string cases[] = {
        "<R><U>" + times ("<E>", 20) + times ("</E>", 20) + "</U></R>",
        "<R><S><T>" + times ("<E>", 20) + times ("</E>", 20) + "</T></S></R>",
        "<R><S><L><A k=\"1\">" + times ("<E>", 20) + times ("</E>", 20) + "</A></L></S></R>",
        "<R><S><T>text &undefined; text</T></S></R>",
        "<R><U><![CDATA[x]]></V></U></R>",
        "<R><S><L><A k=\"1\" \xC3\xA9=\"1\"/></L></S></R>",
        "<R a=\"1\" a=\"2\"/>",
    };
    for (const auto& text : cases)
    {
        auto whole = zp::XmlRefusal::none, shaped = zp::XmlRefusal::none;
        EXPECT_EQ (zp::parseCheckedXml (text.data(), text.size(), zp::XmlReadLimits(), &whole), nullptr) << text.substr (0, 100);
        EXPECT_EQ (readToShape (text, &shaped), nullptr) << text.substr (0, 100);
        EXPECT_EQ (shaped, whole) << text.substr (0, 100);
    }
}

// Catches a read to a document shape that builds or copies what the shape leaves out, wherever it
// lies: a 4 MB CDATA section or text (with references, which the parser hands over in pieces) in
// the root, in an element not read or in one read to a shape; a million small elements or elements
// nested 14 deep inside one read to a shape; a text kept only in its first characters; 250,000
// children of which a keyed shape keeps four. Each such text built whole or copied takes its size
// again or more; read to the shape, the heap grows by the parser's buffer (about 140 KB) and little
// else.
TEST (CheckedXml, NothingTheDocumentShapeLeavesOutIsBuiltOrCopied)
{
    if (! zorvi::test::ScopedHeapPeak::isAvailable())
        GTEST_SKIP() << "the heap is not measured under a sanitizer";
    constexpr size_t size = 4u << 20;
    const auto nestedElements = [] (size_t bytes) {
        const auto unit = times ("<E>", 14) + times ("</E>", 14);
        return times (unit, (int) (bytes / unit.size()));
    };
    struct Case
    {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        { "CDATA in the root", "<R><![CDATA[" + std::string (size, 'c') + "]]><W/></R>" },
        { "CDATA in an element not read", "<R><U><![CDATA[" + std::string (size, 'c') + "]]></U></R>" },
        { "CDATA in an element read to a shape", "<R><S name=\"n\"><![CDATA[" + std::string (size, 'c') + "]]></S></R>" },
        { "a text of references in an element read to a shape", "<R><S>" + times ("&amp;", (int) (size / 5)) + "</S></R>" },
        { "a text of line ends in the root", "<R>" + times ("x\r\n", (int) (size / 3)) + "</R>" },
        { "small elements in an element read to a shape", "<R><S>" + times ("<a/>", (int) (size / 4)) + "</S></R>" },
        { "nesting in an element read to a shape", "<R><S>" + nestedElements (size) + "</S></R>" },
        { "nesting in an element that keeps text", "<R><S><T>" + times ("<E>text</E>", (int) (size / 11)) + "</T></S></R>" },
        { "a long text in an element that keeps text", "<R><S><T><![CDATA[" + std::string (size, 't') + "]]>" + times ("x&amp;", (int) (size / 12)) + "</T></S></R>" },
        { "keyed children", "<R><S><L>" + times ("<A k=\"1\" n=\"a\"/>", (int) (size / 18)) + "</L></S></R>" },
    };
    for (const auto& c : cases)
    {
        std::unique_ptr<juce::XmlElement> tree;
        size_t peak = 0;
        {
            const zorvi::test::ScopedHeapPeak heap;
            tree = readToShape (c.text);
            peak = heap.getPeakBytes();
        }
        ASSERT_NE (tree, nullptr) << c.what;
        EXPECT_LT (peak, c.text.size() / 8) << c.what << ": " << peak << " bytes for a text of " << c.text.size();
    }
}

// Catches a start tag of more attributes than a document may name that is read to its end before it
// is refused (the parser keeps every one of them, in memory of its own: 4 million took over 800 MB
// and two minutes), on the root or on an element inside; and one of fewer, over several of the
// parser's pieces, that is refused.
TEST (CheckedXml, AStartTagOfMoreAttributesThanADocumentNamesIsRefusedBeforeItEnds)
{
    if (! zorvi::test::ScopedHeapPeak::isAvailable())
        GTEST_SKIP() << "the heap is not measured under a sanitizer";
    const auto attributes = [] (int count, const std::string& value) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += " x" + std::to_string (i) + "=\"" + value + "\"";
        return text;
    };
    const auto many = attributes (1000000, "1");
    for (const auto& text : { "<R" + many + "/>", "<R><U" + many + "/></R>", "<R><S name='a'" + many + "></S></R>" })
    {
        auto refusal = zp::XmlRefusal::none;
        size_t peak = 0;
        {
            const zorvi::test::ScopedHeapPeak heap;
            EXPECT_EQ (zp::parseCheckedXml (text.data(), text.size(), zp::XmlReadLimits(), &refusal), nullptr);
            peak = heap.getPeakBytes();
        }
        EXPECT_EQ (refusal, zp::XmlRefusal::overLimits);
        EXPECT_LT (peak, text.size() / 2) << peak << " bytes for a text of " << text.size();
    }

    // As many as a document may name, with values long enough to take several pieces, are read.
    const auto most = "<R><U" + attributes (zp::maxXmlAttributeNames, std::string (100, 'v')) + "/></R>";
    auto refusal = zp::XmlRefusal::outOfMemory;
    const auto tree = zp::parseCheckedXml (most.data(), most.size(), zp::XmlReadLimits(), &refusal);
    ASSERT_NE (tree, nullptr);
    EXPECT_EQ (tree->getChildElement (0)->getNumAttributes(), zp::maxXmlAttributeNames);
}

// Catches a start tag that the reader hands the parser to its end at once (a long one) read other
// than the framework reads it: a long value on the root, on an element that starts anywhere among
// the parser's pieces or right after another long one, a ">" inside a value, references in one, a
// long comment (no start tag) beside them; and one that never ends, or holds a "<", that is not
// refused.
TEST (CheckedXml, LongStartTagsReadAsTheFrameworkReadsThem)
{
    const auto value = [] (size_t bytes) { return std::string (bytes, 'v'); };
    const std::string cases[] = {
        "<R long=\"" + value (1u << 20) + "\"><W a=\"1\"/>text</R>",
        "<R>" + times ("<W a=\"1\"/>", 20011) + "<S name='n' long='" + value (300000) + "'>in</S><W/></R>",
        "<R><S a=\"" + value (200000) + "\"/><S b=\"" + value (400000) + "\"/>" + "<S c=\"" + value (100) + "\"/></R>",
        "<R><S a='" + value (150000) + ">" + value (150000) + "' b=\">\">after</S></R>",
        "<R><S a=\"" + times ("&amp;x&#65;", 60000) + "\"/></R>",
        "<R><!--" + value (500000) + "--><S a=\"" + value (500000) + "\"/><!--" + value (200000) + "--></R>",
        "<R>" + times ("<W/>", 31000) + "<S a=\"1\"\n b=\"" + value (20) + "\" c=\"" + value (700000) + "\"   ></S></R>",
    };
    for (const auto& text : cases)
    {
        auto refusal = zp::XmlRefusal::malformed;
        const auto ours = zp::parseCheckedXml (text.data(), text.size(), zp::XmlReadLimits(), &refusal);
        const auto framework = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
        ASSERT_NE (framework, nullptr) << text.substr (0, 80);
        ASSERT_NE (ours, nullptr) << text.substr (0, 80);
        EXPECT_EQ (refusal, zp::XmlRefusal::none);
        EXPECT_TRUE (ours->isEquivalentTo (framework.get(), false)) << text.substr (0, 80);
    }

    for (const auto& text : { "<R><S a=\"" + value (300000) + "/></R>", "<R><S a=\"" + value (300000) + "<\"/></R>",
                              "<R><S a=\"" + value (300000) + "\"" })
    {
        auto refusal = zp::XmlRefusal::none;
        EXPECT_EQ (zp::parseCheckedXml (text.data(), text.size(), zp::XmlReadLimits(), &refusal), nullptr) << text.substr (0, 80);
        EXPECT_EQ (refusal, zp::XmlRefusal::malformed);
    }
}

namespace
{
/** The process's resident bytes under `field` ("VmRSS:", "VmHWM:") of /proc/self/status. */
size_t residentBytes (const char* field)
{
    const auto status = juce::File ("/proc/self/status").loadFileAsString();
    const auto at = status.indexOf (field);
    return at < 0 ? 0 : (size_t) status.substring (at + (int) std::strlen (field)).trim().getLargeIntValue() * 1024;
}
} // namespace

// Catches a reader that reads the text of a long start tag after it gave its pages back (what it
// kept as a view of the text, or a value, would read as zeros), and one that gives back text that
// is not its own: the text each reader holds a copy of (the file's bytes it was handed, and the copy
// with escapes) reads into the same tree, or refusal, as the caller's text, with long tags beside
// texts the reader keeps as views, one after another, as the root, with references, and broken.
TEST (CheckedXml, ALongStartTagReadsTheSameWhenItsTextIsGivenBack)
{
    const auto value = [] (size_t bytes) { return std::string (bytes, 'v'); };
    const std::string before (5000, 'b'), after (5000, 'a');
    const std::string cases[] = {
        "<R long=\"" + value (3u << 20) + "\">" + after + "<W a=\"1\"/></R>",
        "<R>" + before + "<S a=\"" + value (2u << 20) + "\" b=\"x\">" + after + "</S>" + before + "</R>",
        "<R>" + before + "<S a=\"" + value (1u << 20) + "\"/><S b=\"" + value (3u << 20) + "\">" + after + "</S></R>",
        "<R><S a=\"" + times ("&amp;x&#65;", 400000) + "\">&#x1;" + after + "</S></R>",
        "<R>" + before + "<S a=\"" + value (2u << 20) + "<\"/></R>",
        "<R>" + before + "<S a=\"" + value (2u << 20) + "\" a=\"twice\"/></R>",
    };
    for (const auto& text : cases)
    {
        auto expected = zp::XmlRefusal::none;
        const auto fromCallers = zp::parseCheckedXml (text.data(), text.size(), zp::XmlReadLimits(), &expected);
        auto refusal = zp::XmlRefusal::none;
        const auto fromOwn = zp::parseCheckedXml (juce::MemoryBlock (text.data(), text.size()), zp::XmlReadLimits(), &refusal);
        EXPECT_EQ (refusal, expected) << text.substr (0, 80);
        ASSERT_EQ (fromOwn == nullptr, fromCallers == nullptr) << text.substr (0, 80);
        if (fromOwn != nullptr)
        {
            EXPECT_TRUE (fromOwn->isEquivalentTo (fromCallers.get(), false)) << text.substr (0, 80);
        }
    }
    EXPECT_EQ (cases[0].substr (0, 9), "<R long=\""); // the caller's text is left as it was
    EXPECT_EQ (cases[1][cases[1].size() / 2], 'v');
}

// Catches a long value nothing reads that takes its document three times over at once (the file's
// bytes, the parser's copy of the tag and the value it builds from it): the text of the tag is given
// back once the parser holds it, so reading takes about twice the document, not three times (the
// parser's growing value may be copied once by the allocator as it grows: a little more than twice).
TEST (CheckedXml, ALongValueTakesAboutTwiceItsDocumentWhileRead)
{
    if (! zorvi::test::ScopedHeapPeak::isAvailable())
        GTEST_SKIP() << "memory is not measured under a sanitizer";
    constexpr size_t valueBytes = 60u << 20;
    const std::string head = "<R><S a=\"", tail = "\"/></R>";
    const auto documentBytes = head.size() + valueBytes + tail.size();
    ::malloc_trim (0);
    const auto residentBefore = residentBytes ("VmRSS:");
    juce::MemoryBlock bytes (documentBytes);
    auto* at = static_cast<char*> (bytes.getData());
    std::memcpy (at, head.data(), head.size());
    std::memset (at + head.size(), 'v', valueBytes);
    std::memcpy (at + head.size() + valueBytes, tail.data(), tail.size());
    if (auto* file = std::fopen ("/proc/self/clear_refs", "w"))
    {
        std::fputs ("5", file);
        std::fclose (file);
    }
    else
    {
        GTEST_SKIP() << "the resident peak cannot be reset here";
    }
    zp::XmlReadLimits limits;
    limits.maximumTreeBytes = 1u << 20; // the value is refused after the parser built it
    auto refusal = zp::XmlRefusal::none;
    EXPECT_EQ (zp::parseCheckedXml (std::move (bytes), limits, &refusal), nullptr);
    EXPECT_EQ (refusal, zp::XmlRefusal::overLimits);
    const auto grown = residentBytes ("VmHWM:") - residentBefore;
    EXPECT_LT (grown, documentBytes * 11 / 4) << grown << " bytes more at the peak, for a document of " << documentBytes;
}
