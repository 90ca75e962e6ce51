// How the program reads a file of its own: only a regular file, never waiting on what is not one,
// and a list no further than the entries it keeps.

#include "project/CheckedXml.h"
#include "project/OwnFileRead.h"
#include "project/XmlFirstChildren.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace zp = zorvi::project;
using zorvi::test::ScopedTemporaryFolder;

// Catches a file of its own read through whatever is at its path: a named pipe with no writer (the
// read waits for ever), a device, a folder; or a regular file refused. Links are followed to what
// they lead to.
TEST (OwnFileRead, OnlyARegularFileIsRead)
{
    ScopedTemporaryFolder folder;
    const auto regular = folder.get().getChildFile ("regular.xml");
    ASSERT_TRUE (regular.replaceWithText ("<A/>"));
    const auto pipe = folder.get().getChildFile ("pipe.xml");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto linkToRegular = folder.get().getChildFile ("link.xml");
    ASSERT_TRUE (regular.createSymbolicLink (linkToRegular, true));
    const auto linkToPipe = folder.get().getChildFile ("link-to-pipe.xml");
    ASSERT_TRUE (pipe.createSymbolicLink (linkToPipe, true));
    const auto linkToDevice = folder.get().getChildFile ("link-to-device.xml");
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (linkToDevice, true));

    const struct
    {
        juce::File file;
        juce::int64 maxBytes;
        zp::OwnFileStatus expected;
    } cases[] = {
        { regular, 64, zp::OwnFileStatus::read },
        { linkToRegular, 64, zp::OwnFileStatus::read },
        { regular, 3, zp::OwnFileStatus::tooLarge },
        { folder.get().getChildFile ("missing.xml"), 64, zp::OwnFileStatus::missing },
        { folder.get(), 64, zp::OwnFileStatus::notRegular },
        { pipe, 64, zp::OwnFileStatus::notRegular },
        { linkToPipe, 64, zp::OwnFileStatus::notRegular },
        { linkToDevice, 64, zp::OwnFileStatus::notRegular },
    };
    for (const auto& c : cases)
    {
        juce::MemoryBlock bytes;
        zp::FileIdentity identity;
        EXPECT_EQ (zp::readOwnFile (c.file, c.maxBytes, bytes, &identity), c.expected) << c.file.getFileName();
        EXPECT_EQ (bytes.toString(), c.expected == zp::OwnFileStatus::read ? "<A/>" : "") << c.file.getFileName();
        if (c.expected == zp::OwnFileStatus::read)
        {
            EXPECT_EQ (zp::identifyOwnFile (c.file), std::optional (identity)) << c.file.getFileName();
        }
    }
    EXPECT_EQ (zp::readCheckedXmlFile (pipe, 64), nullptr);
    EXPECT_NE (zp::readCheckedXmlFile (linkToRegular, 64), nullptr);
    EXPECT_FALSE (zp::identifyOwnFile (folder.get().getChildFile ("missing.xml")).has_value());

    // A file replaced has another identity, even with the same size.
    const auto before = zp::identifyOwnFile (regular);
    ASSERT_TRUE (regular.replaceWithText ("<B/>"));
    EXPECT_NE (zp::identifyOwnFile (regular), before);
}

// Catches a list file read past the entries the program keeps (a million presets held the window
// for seconds and took gigabytes) or cut where the kept part no longer parses, and a cut taken for
// a text the checked reader would have to decide on: the first children are read exactly as the
// whole document has them, and what the scan cannot tell plainly is left to the reader whole.
TEST (XmlFirstChildren, ReadsTheRootsFirstChildrenOnly)
{
    const juce::String declaration ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- a comment <X> -->\r\n");
    const juce::String children ("<A v=\"a>b\" w='<'/>"
                                 "<B><C>text &amp; <![CDATA[<D>]]></C><?pi <E>?></B>"
                                 "<F/>");
    const struct
    {
        const char* name;
        juce::String text;
        int most;
        std::optional<size_t> cutBefore; // the part of the text before the cut, when it is cut
    } cases[] = {
        { "three children, two kept", declaration + "<ROOT a=\"1\">" + children + "</ROOT>", 2,
          (size_t) (declaration + "<ROOT a=\"1\"><A v=\"a>b\" w='<'/><B><C>text &amp; <![CDATA[<D>]]></C><?pi <E>?></B>").getNumBytesAsUTF8() },
        { "three children, three kept", declaration + "<ROOT a=\"1\">" + children + "</ROOT>", 3, std::nullopt },
        { "none kept", "<ROOT>" + children + "</ROOT>", 0, (size_t) 6 },
        { "a document type", "<!DOCTYPE R [<!ENTITY e \"x\">]><ROOT>" + children + "</ROOT>", 1, std::nullopt },
        { "a tag with a blank after its bracket", "<ROOT>< A/>" + children + "</ROOT>", 1, std::nullopt },
        { "a tag left open", "<ROOT><A" + children + "</ROOT>", 1, std::nullopt },
        { "an empty root", "<ROOT/>", 0, std::nullopt },
        { "no root", "text", 0, std::nullopt },
    };
    for (const auto& c : cases)
    {
        const auto found = zp::findRootChildCut (c.text.toRawUTF8(), c.text.getNumBytesAsUTF8(), c.most);
        ASSERT_EQ (found.has_value(), c.cutBefore.has_value()) << c.name;
        if (found.has_value())
        {
            EXPECT_EQ (found->offset, *c.cutBefore) << c.name;
            EXPECT_EQ (found->rootName, "ROOT") << c.name;
        }
    }

    // Through a file: the kept children are the document's first ones, to the byte.
    ScopedTemporaryFolder folder;
    const auto file = folder.get().getChildFile ("list.xml");
    juce::String list ("<LIST>");
    for (int i = 0; i < 5000; ++i)
        list << "<ITEM n=\"" << i << "\"><SUB/></ITEM>";
    list << "</LIST>";
    ASSERT_TRUE (file.replaceWithText (list));
    const auto whole = zp::parseCheckedXml (list);
    ASSERT_NE (whole, nullptr);
    for (const int most : { 0, 1, 10, 4999, 5000, 6000 })
    {
        bool cut = false;
        const auto read = zp::readCheckedXmlFileFirstChildren (file, zp::maxProjectXmlBytes, most, cut);
        ASSERT_NE (read, nullptr) << most;
        EXPECT_EQ (cut, most < 5000) << most;
        ASSERT_EQ (read->getNumChildElements(), juce::jmin (most, 5000)) << most;
        auto* expected = whole->getFirstChildElement();
        for (auto* child : read->getChildIterator())
        {
            EXPECT_TRUE (child->isEquivalentTo (expected, false)) << most;
            expected = expected->getNextElement();
        }
    }

    // A malformed text beyond the kept children is never seen; within them it refuses the file.
    ASSERT_TRUE (file.replaceWithText ("<LIST><ITEM/><ITEM/><ITEM a=\"1\" a=\"2\"/></LIST>"));
    bool cut = false;
    EXPECT_NE (zp::readCheckedXmlFileFirstChildren (file, zp::maxProjectXmlBytes, 2, cut), nullptr);
    EXPECT_TRUE (cut);
    EXPECT_EQ (zp::readCheckedXmlFileFirstChildren (file, zp::maxProjectXmlBytes, 3, cut), nullptr);
    EXPECT_FALSE (cut);
}
