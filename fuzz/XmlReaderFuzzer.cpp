// libFuzzer target for the reader of outside XML (Source/project/CheckedXml.cpp), built by
// scripts/fuzz-xml (never by the normal build). The input's first byte picks the depth limit
// (1 to the program's own); the rest is the text. The run aborts when the reader accepts a document
// deeper than that limit, or when a tree it accepted, written in any form the program writes such
// a tree (support/XmlWrittenForms.h: the default layout, the one-line layout where the settings
// file uses it, the binary form of plug-in and instrument states), ends the program, is refused
// when read back or reads back as another tree.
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

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const int limit = 1 + data[0] % zp::maxXmlNestingDepth;
    const auto tree = zp::parseCheckedXml (data + 1, size - 1, limit);
    if (tree == nullptr)
        return 0;

    const int depth = zorvi::test::elementDepthOf (*tree);
    if (depth > limit)
        std::abort();

    if (zorvi::test::firstWrittenFormNotReadBack (*tree, limit) != nullptr)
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
    write ("<R>t<S a=\"1\" b=\"2\"/><![CDATA[&#1;]]></R>");

    for (const auto& family : zorvi::test::hostileXmlFamilies())
        write (zorvi::test::withHostileMarkup ("<R><S/></R>", family, 20));
    return 0;
}

#endif
