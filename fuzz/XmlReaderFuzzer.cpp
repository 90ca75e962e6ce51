// libFuzzer target for the reader of outside XML (Source/project/CheckedXml.cpp), built by
// scripts/fuzz-xml (never by the normal build). The input's first byte picks the depth limit
// (1 to the program's own); the rest is the text. The run aborts when the reader accepts a document
// deeper than that limit, or when a tree it accepted, written in any form the program writes such
// a tree (support/XmlWrittenForms.h: the default layout, the one-line layout where the settings
// file uses it, the binary form of plug-in and instrument states), ends the program, is refused
// when read back or reads back as another tree; and when the same text read to a document shape (one
// of every kind of part a shape has) is refused where the whole read is not, or the reverse, or
// gives another tree than the whole tree cut down to that shape.
//
// Built with -DZQ_FUZZ_SEED_MAKER it is instead a small program that writes the seed corpus into
// the folder given as its argument: documents of the forms the program writes, and short forms of
// every malformed-tag family.

#include "project/CheckedXml.h"
#include "support/HostileXml.h"
#include "support/XmlWrittenForms.h"

#include <cstdint>
#include <cstdlib>

namespace zp = zorvi::project;

#ifndef ZQ_FUZZ_SEED_MAKER

namespace
{
/** Children kept to a count and by key (of any tag), a text kept in part, attributes cut, dropped
    and kept as paths; short names, so that the fuzzer comes upon them. */
const zp::ElementShape& documentShape()
{
    static const zp::ElementShape shape = [] {
        zp::ElementShape text { "t", 2, {}, { zp::nameAttribute ("n") } };
        text.mostTextCharacters = 5;
        const zp::ElementShape keyed { nullptr, 0, {}, { zp::numberAttribute ("k"), { "v", 4, zp::AttributeShape::Longer::dropped } }, "k", 3 };
        const zp::ElementShape inner { "a", 2, { text, keyed }, { zp::pathAttribute ("p"), { "c", 3, zp::AttributeShape::Longer::cut } } };
        return zp::ElementShape { "r", 1, { inner, text }, { zp::numberAttribute ("x") } };
    }();
    return shape;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const int limit = 1 + data[0] % zp::maxXmlNestingDepth;
    const auto tree = zp::parseCheckedXml (data + 1, size - 1, limit);
    zp::XmlReadLimits shaped;
    shaped.maximumDepth = limit;
    shaped.documentShape = &documentShape();
    const auto built = zp::parseCheckedXml (data + 1, size - 1, shaped);
    if ((tree == nullptr) != (built == nullptr))
        std::abort();
    if (tree == nullptr)
        return 0;

    const int depth = zorvi::test::elementDepthOf (*tree);
    if (depth > limit)
        std::abort();

    if (zorvi::test::firstWrittenFormNotReadBack (*tree, limit) != nullptr)
        std::abort();

    juce::XmlElement expected (*tree);
    zp::cutToShape (expected, documentShape());
    if (! built->isEquivalentTo (&expected, false))
        std::abort();
    return 0;
}

#else

int main (int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    folder.createDirectory();
    int count = 0;
    const auto write = [&] (const juce::String& text) {
        juce::MemoryBlock bytes;
        const char limit = (char) (zp::maxXmlNestingDepth - 1);
        bytes.append (&limit, 1);
        bytes.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
        folder.getChildFile ("seed-" + juce::String (count++)).replaceWithData (bytes.getData(), bytes.getSize());
    };

    // The forms the program writes: a state with slots and a sampling plan, presets, the recent
    // list, a naming layout, a settings file holding XML values, an instrument state.
    juce::XmlElement state ("ZORVI_QUENDAL_STATE");
    state.setAttribute ("schemaVersion", "5");
    state.setAttribute ("manualNoiseFloorDb", -60.0);
    auto* plan = state.createNewChildElement ("SAMPLING_PLAN");
    plan->setAttribute ("valid", 1);
    plan->createNewChildElement ("NOTE")->setAttribute ("key", 41);
    auto* slots = state.createNewChildElement ("SLOTS");
    for (int i = 0; i < 3; ++i)
    {
        auto* slot = slots->createNewChildElement ("SLOT");
        slot->setAttribute ("index", i);
        slot->setAttribute ("name", juce::String::fromUTF8 ("Kick \xC3\xA9 & <Top> \"1\"\x0b"));
    }
    write (state.toString());
    write (state.toString (juce::XmlElement::TextFormat().singleLine()));

    juce::XmlElement presets ("ZORVI_USER_PRESETS");
    auto* preset = presets.createNewChildElement ("PRESET");
    preset->setAttribute ("name", "Room");
    preset->addChildElement (new juce::XmlElement (state));
    preset->createNewChildElement ("AUDIO_SETUP")->setAttribute ("namingTemplate", "{instrument}_{rr}");
    write (presets.toString());

    juce::XmlElement recent ("RECENT_PROJECTS");
    recent.createNewChildElement ("FILE")->setAttribute ("path", "/home/user/Kick Session.zorvi");
    write (recent.toString());

    juce::XmlElement layout ("NAMING_LAYOUT");
    layout.setAttribute ("version", "1");
    layout.createNewChildElement ("ITEM")->setAttribute ("raw", "{instrument}");
    write (layout.toString (juce::XmlElement::TextFormat().singleLine()));

    juce::XmlElement properties ("PROPERTIES");
    auto* value = properties.createNewChildElement ("VALUE");
    value->setAttribute ("name", "audioSetup");
    value->createNewChildElement ("DEVICESETUP")->setAttribute ("deviceType", "JACK");
    write (properties.toString());

    juce::XmlElement instrument ("VST3PluginState");
    instrument.createNewChildElement ("IComponent")->addTextElement ("16.AAAAAAAAAAAAAAAAAAAAAA");
    write (instrument.toString());

    write ("<?xml version=\"1.0\"?><!-- c --><R a='1'><![CDATA[<x>]]>t&amp;&#1;&#xFDD0;<?p i?></R>");
    write ("<VST3PluginState>x<IComponent><a/></IComponent></VST3PluginState>");
    // The parts of the document shape the target reads to.
    write ("<r x='12'><a p='/p' c='long'><t n='n'>ab<e>cd</e><![CDATA[ef]]>&#11;g</t><b k='1' v='1234'/><c k='1' v='12345'/>"
           "<d k='2'/><e/></a><t>xyz</t></r>");
    write ("<R>t<S a=\"1\" b=\"2\"/><![CDATA[&#1;]]></R>");

    for (const auto& family : zorvi::test::hostileXmlFamilies())
        write (zorvi::test::withHostileMarkup ("<R><S/></R>", family, 20));
    return 0;
}

#endif
