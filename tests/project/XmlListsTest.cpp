// The one-pass walks over the framework's element lists, and the open's cut of an element to what
// its readers take: what each gives must be what the framework's own calls give.

#include "project/ReadLimits.h"
#include "project/XmlLists.h"

#include <gtest/gtest.h>

namespace zp = zorvi::project;

namespace
{
juce::StringArray attributeNames (const juce::XmlElement& element)
{
    juce::StringArray names;
    for (int i = 0; i < element.getNumAttributes(); ++i)
        names.add (element.getAttributeName (i));
    return names;
}
} // namespace

// Catches attributes visited out of order, twice or not at all, or values handed with another name.
TEST (XmlLists, EveryAttributeIsVisitedOnceInOrder)
{
    juce::XmlElement element ("E");
    for (int n = 0; n < 50; ++n)
        element.setAttribute ("a" + juce::String (n), juce::String (n * 3));
    juce::StringArray visited;
    zp::forEachAttribute (element, [&] (const juce::Identifier& name, const juce::String& value) {
        visited.add (name.toString() + "=" + value);
    });
    ASSERT_EQ (visited.size(), 50);
    for (int n = 0; n < 50; ++n)
        EXPECT_EQ (visited[n], "a" + juce::String (n) + "=" + juce::String (n * 3));
    int none = 0;
    zp::forEachAttribute (juce::XmlElement ("Empty"), [&none] (const juce::Identifier&, const juce::String&) { ++none; });
    EXPECT_EQ (none, 0);
}

// Catches appended attributes or children that land elsewhere than after the last one, lose one
// another, or make an element that the framework writes differently from one built with its own
// calls.
TEST (XmlLists, AppendersAddAfterTheLastAsTheFrameworksCallsDo)
{
    juce::XmlElement built ("E"), appended ("E");
    for (auto* element : { &built, &appended })
    {
        element->setAttribute ("first", "1");
        element->createNewChildElement ("FIRST");
        element->addTextElement ("text");
    }
    for (int n = 0; n < 20; ++n)
    {
        built.setAttribute ("a" + juce::String (n), n);
        built.createNewChildElement ("C")->setAttribute ("n", n);
    }
    {
        zp::AttributeAppender attributes (appended);
        zp::ChildAppender children (appended);
        for (int n = 0; n < 20; ++n)
        {
            attributes.append ("a" + juce::String (n), juce::String (n));
            children.createNew ("C")->setAttribute ("n", n);
        }
        auto* taken = new juce::XmlElement ("LAST");
        EXPECT_EQ (children.append (taken), taken);
    }
    built.createNewChildElement ("LAST");

    EXPECT_EQ (attributeNames (appended), attributeNames (built));
    EXPECT_TRUE (appended.isEquivalentTo (&built, false));
    EXPECT_EQ (appended.toString(), built.toString());

    juce::XmlElement empty ("E");
    zp::ChildAppender (empty).createNew ("ONLY");
    zp::AttributeAppender (empty).append ("only", "1");
    EXPECT_EQ (empty.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()), "<E only=\"1\"><ONLY/></E>");
}

// Catches a cut that keeps an attribute no reader reads, drops or changes one within its limit,
// keeps a value past its limit, cuts a path (which then names another file) instead of leaving it
// out, or changes the order of what it keeps.
TEST (XmlLists, TheCutKeepsEachReadAttributeWithinItsLimit)
{
    const zp::ElementShape shape { "E", 1, {},
                                   { zp::nameAttribute ("name"), zp::numberAttribute ("number"), zp::pathAttribute ("path"),
                                     { "layout", 10, zp::AttributeShape::Longer::dropped } } };
    struct Case
    {
        const char* what;
        const char* attribute;
        juce::String value;
        juce::String kept; // empty: not kept
    };
    const auto longName = juce::String::repeatedString ("n", 1000);
    const auto longestPath = "/" + juce::String::repeatedString ("p", zp::maxPathBytes - 1);
    const Case cases[] = {
        { "a name within its length", "name", "Kick", "Kick" },
        { "a name past its length", "name", longName, longName.substring (0, zp::maxNameLength) },
        { "a number", "number", "-12.5", "-12.5" },
        { "a number past any the program writes", "number", juce::String::repeatedString ("1", 100),
          juce::String::repeatedString ("1", zp::maxNumberLength) },
        { "the longest path", "path", longestPath, longestPath },
        { "a path one byte longer", "path", longestPath + "p", {} },
        { "a path of two-byte characters past the limit in bytes", "path", "/" + juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 2100), {} },
        { "a whole value within its length", "layout", "0123456789", "0123456789" },
        { "a whole value past its length", "layout", "0123456789a", {} },
        { "an attribute no reader reads", "other", "1", {} },
        { "a read name in another letter case", "Name", "Kick", {} },
    };
    for (const auto& c : cases)
    {
        juce::XmlElement element ("E");
        element.setAttribute (c.attribute, c.value);
        zp::cutToShape (element, shape);
        if (c.kept.isEmpty())
            EXPECT_EQ (element.getNumAttributes(), 0) << c.what;
        else
            EXPECT_EQ (element.getStringAttribute (c.attribute), c.kept) << c.what;
    }

    juce::XmlElement ordered ("E");
    for (const auto* name : { "path", "other", "number", "name" })
        ordered.setAttribute (name, "1");
    zp::cutToShape (ordered, shape);
    EXPECT_EQ (attributeNames (ordered), juce::StringArray ({ "path", "number", "name" }));
}

// Catches children kept past their count, out of document order, without their own cut, or with
// text left in.
TEST (XmlLists, TheCutKeepsTheFirstChildrenOfEachShapeInOrder)
{
    const zp::ElementShape shape { "E", 1, { { "A", 3, {}, { zp::numberAttribute ("n") } }, { "B", 1, {}, {} } }, {} };
    juce::XmlElement element ("E");
    element.addTextElement ("text");
    for (int n = 0; n < 10; ++n)
    {
        auto* child = element.createNewChildElement (n % 2 == 0 ? "A" : "a");
        child->setAttribute ("n", n);
        child->setAttribute ("other", n);
        child->createNewChildElement ("INSIDE");
        element.createNewChildElement ("B")->setAttribute ("n", n);
        element.createNewChildElement ("C");
    }
    zp::cutToShape (element, shape);
    EXPECT_EQ (element.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()),
               "<E><A n=\"0\"/><B/><a n=\"1\"/><A n=\"2\"/></E>");
}
