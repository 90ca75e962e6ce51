// The unsaved-change fingerprint and the project button's label: which changes count as project
// content and which only change the view.

#include "project/ProjectFingerprint.h"
#include "project/ProjectEngineRecords.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace zp = zorvi::project;
using Processor = ZorviQuendalAudioProcessor;

namespace
{
std::unique_ptr<juce::XmlElement> makeEditorElement()
{
    auto editor = std::make_unique<juce::XmlElement> ("EDITOR");
    editor->setAttribute ("selectedColumn", 1);
    editor->setAttribute ("selectedRow", 2);
    editor->setAttribute ("selectedSlot", 0);
    editor->setAttribute ("slotBank", 0);
    editor->setAttribute ("fromHere", 0);
    editor->setAttribute ("expanded", 0);
    editor->setAttribute ("dynamicsTab", 0);
    editor->setAttribute ("overlay", 0);
    editor->setAttribute ("view", 0);
    editor->setAttribute ("viewStart", 0.0);
    editor->setAttribute ("viewEnd", 0.5);
    editor->setAttribute ("playbackMode", 0);
    editor->setAttribute ("preset", "DEFAULT");
    editor->setAttribute ("exportRate", 0.0);
    editor->setAttribute ("exportBits", 24);
    editor->setAttribute ("exportFormat", 0);
    editor->setAttribute ("exportSlots", 1);
    editor->setAttribute ("exportMix", 0);
    editor->setAttribute ("punchPaused", 0);
    editor->setAttribute ("punchColumn", -1);
    editor->setAttribute ("punchRow", -1);
    editor->createNewChildElement ("AUDIO_SETUP")->setAttribute ("inputDevice", "Interface");
    auto* looked = editor->createNewChildElement ("DRAFT");
    looked->setAttribute ("cell", 3);
    looked->setAttribute ("offset", -5);
    editor->createNewChildElement ("BATCH")->setAttribute ("active", 0);
    return editor;
}

struct FingerprintCase
{
    const char* name;
    std::function<void (juce::XmlElement&, Processor&)> change;
    bool counts;
};

class ProjectFingerprintChange : public ::testing::TestWithParam<FingerprintCase>
{
};

// Cells 20 and 21 have pending INFO edits; every other cell's draft only copies its settings.
bool hasPendingEdit (int cell)
{
    return cell == 20 || cell == 21;
}

// The fingerprint as the text it hashes: the element copied, its view-only parts and unchanged
// drafts removed, the processor's state and counters added, the whole text made and hashed.
juce::String fingerprintOfTheText (const juce::XmlElement& editorState, const Processor& processor)
{
    juce::XmlElement element (editorState);
    for (const auto* name : { "selectedColumn", "selectedRow", "selectedSlot", "slotBank", "expanded", "overlay", "view",
                              "viewStart", "viewEnd" })
        element.removeAttribute (name);
    for (auto* child = element.getFirstChildElement(); child != nullptr;)
    {
        auto* next = child->getNextElement();
        if (child->getTagName().equalsIgnoreCase ("DRAFT") && child->hasAttribute ("cell"))
        {
            const int cell = child->getIntAttribute ("cell");
            if (cell >= 0 && cell < Processor::matrixCellCount && ! hasPendingEdit (cell))
                element.removeChildElement (child, true);
        }
        child = next;
    }
    element.addChildElement (processor.createStateXml().release());
    element.setAttribute ("samplesRevision", processor.sampleEditGeneration.load());
    element.setAttribute ("review", processor.review.load() ? 1 : 0);
    element.setAttribute ("stopped", processor.stopped.load() ? 1 : 0);
    element.setAttribute ("retake", processor.retakeNext.load());
    element.setAttribute ("source", (int) processor.sourceMode.load());
    for (int s = 0; s < Processor::numCaptureSlots; ++s)
        element.setAttribute ("route_" + juce::String (s), zp::getInstrumentOutputRoute (processor, s));
    element.setAttribute ("instrumentRevision", juce::String (zp::getInstrumentChangeCount (processor)));
    return zp::hashProjectText (element.toString());
}

juce::XmlElement& draft (juce::XmlElement& editor, const juce::var& cell)
{
    auto* element = editor.createNewChildElement ("DRAFT");
    if (! cell.isVoid())
        element->setAttribute ("cell", cell.toString());
    element->setAttribute ("offset", -5);
    return *element;
}
} // namespace

// Catches a view-only change that marks the project unsaved, or a content change that does not.
TEST_P (ProjectFingerprintChange, CountsOnlyProjectContent)
{
    auto processor = zorvi::test::makePreparedProcessor();
    auto editor = makeEditorElement();
    const auto before = zp::projectFingerprint (*editor, *processor, hasPendingEdit);
    EXPECT_EQ (zp::projectFingerprint (*editor, *processor, hasPendingEdit), before) << "not repeatable";

    GetParam().change (*editor, *processor);
    const auto after = zp::projectFingerprint (*editor, *processor, hasPendingEdit);
    EXPECT_EQ (after != before, GetParam().counts);
    EXPECT_EQ (after, fingerprintOfTheText (*editor, *processor)) << "not the hash of the text";

    // Made in place from an element of its own and the processor's state, lent and given back.
    juce::XmlElement own (*editor);
    const auto state = processor->createStateXml();
    const auto stateText = state->toString();
    EXPECT_EQ (zp::projectFingerprintInPlace (own, *state, *processor, hasPendingEdit), after);
    EXPECT_EQ (state->toString(), stateText);
    EXPECT_EQ (state->getNextElement(), nullptr);
    EXPECT_EQ (own.getChildByName ("ZORVI_QUENDAL_STATE"), nullptr) << "the state stays linked";
}

INSTANTIATE_TEST_SUITE_P (
    Changes, ProjectFingerprintChange,
    ::testing::Values (
        FingerprintCase { "selectedCell", [] (auto& e, auto&) { e.setAttribute ("selectedColumn", 4); e.setAttribute ("selectedRow", 0); }, false },
        FingerprintCase { "selectedSlotAndBank", [] (auto& e, auto&) { e.setAttribute ("selectedSlot", 7); e.setAttribute ("slotBank", 1); }, false },
        FingerprintCase { "expandedAndOverlay", [] (auto& e, auto&) { e.setAttribute ("expanded", 1); e.setAttribute ("overlay", 1); }, false },
        FingerprintCase { "waveformZoom", [] (auto& e, auto&) { e.setAttribute ("view", 2); e.setAttribute ("viewStart", 0.1); e.setAttribute ("viewEnd", 0.2); }, false },
        FingerprintCase { "draftWithoutPendingEdit", [] (auto& e, auto&) { draft (e, 40); }, false },
        FingerprintCase { "presetName", [] (auto& e, auto&) { e.setAttribute ("preset", "Kick"); }, true },
        FingerprintCase { "exportChoice", [] (auto& e, auto&) { e.setAttribute ("exportBits", 16); }, true },
        FingerprintCase { "playbackMode", [] (auto& e, auto&) { e.setAttribute ("playbackMode", 2); }, true },
        FingerprintCase { "dynamicsTab", [] (auto& e, auto&) { e.setAttribute ("dynamicsTab", 1); }, true },
        FingerprintCase { "fromHere", [] (auto& e, auto&) { e.setAttribute ("fromHere", 1); }, true },
        FingerprintCase { "recordingCursor", [] (auto& e, auto&) { e.setAttribute ("punchColumn", 2); }, true },
        FingerprintCase { "audioSetup", [] (auto& e, auto&) { e.getChildByName ("AUDIO_SETUP")->setAttribute ("bufferSize", 64); }, true },
        FingerprintCase { "draftWithPendingEdit", [] (auto& e, auto&) { draft (e, 20); }, true },
        FingerprintCase { "draftWithoutCell", [] (auto& e, auto&) { draft (e, juce::var()); }, true },
        FingerprintCase { "draftOutsideTheMatrix", [] (auto& e, auto&) { draft (e, 144); }, true },
        FingerprintCase { "recordedSamplesChanged", [] (auto&, auto& p) { ++p.sampleEditGeneration; }, true },
        FingerprintCase { "settingChanged", [] (auto&, auto& p) { p.retriggerMs = 90; }, true },
        FingerprintCase { "liveReview", [] (auto&, auto& p) { p.review = true; }, true },
        FingerprintCase { "reviewStopped", [] (auto&, auto& p) { p.stopped = true; }, true },
        FingerprintCase { "retakeArmed", [] (auto&, auto& p) { p.retakeNext = 3; }, true },
        FingerprintCase { "inputSource", [] (auto&, auto& p) { p.sourceMode = Processor::InputSourceMode::AudioStems; }, true },
        FingerprintCase { "instrumentOutputRoute", [] (auto&, auto& p) { p.virtualInstrumentOutputBus[3] = p.virtualInstrumentOutputBus[3].load() + 1; }, true },
        FingerprintCase { "instrumentRevision", [] (auto&, auto& p) { ++p.getVirtualInstrumentHost().getSlot (0).changeCounter; }, true }),
    [] (const auto& info) { return std::string (info.param.name); });

// Catches a hash that is not the documented one, so fingerprints of equal states would differ
// between builds of the same run's code, or printed with leading zeros or in upper case.
TEST (ProjectFingerprint, HashOfTheText)
{
    EXPECT_EQ (zp::hashProjectText (""), "0");
    EXPECT_EQ (zp::hashProjectText ("ab"), "26a7");
    EXPECT_EQ (zp::hashProjectText ("a"), "61");
    // Code points, not UTF-8 bytes: U+00E9 is one step.
    EXPECT_EQ (zp::hashProjectText (juce::String::fromUTF8 ("\xc3\xa9")), "e9");
    // Wraps modulo 2^64 and prints all sixteen digits when they are needed.
    EXPECT_EQ (zp::hashProjectText (juce::String::repeatedString ("z", 40)).length(), 16);
}

// Catches a hash taken while the text is written that differs from the hash of the text itself:
// bytes of a character counted one by one, an escaped character, a line break, the header or a
// nested element dropped.
TEST (ProjectFingerprint, HashOfAnElementIsTheHashOfItsText)
{
    const auto withChildren = [] {
        auto e = std::make_unique<juce::XmlElement> ("EDITOR");
        e->setAttribute ("preset", juce::String::fromUTF8 ("Kick \xe2\x80\x94 \"room\" & <close>"));
        e->setAttribute ("viewEnd", 0.1);
        auto* child = e->createNewChildElement ("DRAFT");
        child->setAttribute ("cell", 3);
        child->createNewChildElement ("DEEP")->setAttribute ("line", "a\r\nb");
        e->createNewChildElement ("EMPTY");
        return e;
    };
    const auto withText = [] {
        auto e = std::make_unique<juce::XmlElement> ("NOTES");
        e->addTextElement (juce::String::fromUTF8 ("first\nline \xf0\x9f\xa5\x81 & more"));
        e->createNewChildElement ("AFTER");
        e->addTextElement ("tail");
        return e;
    };
    const auto nonAsciiNames = [] {
        auto e = std::make_unique<juce::XmlElement> (juce::String::fromUTF8 ("\xc3\xa9l\xc3\xa9ment"));
        e->setAttribute (juce::Identifier (juce::String::fromUTF8 ("n\xe2\x82\xacme")), 1);
        e->createNewChildElement (juce::String::fromUTF8 ("\xf0\x9f\xa5\x81"));
        return e;
    };
    const std::function<std::unique_ptr<juce::XmlElement>()> makers[] = {
        [] { return std::make_unique<juce::XmlElement> ("E"); },
        withChildren,
        withText,
        nonAsciiNames,
        [] {
            auto e = std::make_unique<juce::XmlElement> ("LONG");
            for (int i = 0; i < 300; ++i)
                e->setAttribute ("a" + juce::String (i), juce::String::repeatedString ("x", i));
            return e;
        },
    };
    for (const auto& make : makers)
    {
        const auto element = make();
        EXPECT_EQ (zp::hashProjectElement (*element), zp::hashProjectText (element->toString())) << element->getTagName();
    }
}

// Catches a label that shows the unsaved mark during a save, forgets the triangle, or names an
// untitled project after anything but "Untitled".
TEST (ProjectFingerprint, ButtonLabel)
{
    const juce::File kick ("/music/Kick.zorvi");
    EXPECT_EQ (zp::makeProjectButtonLabel ({}, false, false), juce::String::fromUTF8 ("Untitled \xe2\x96\xbe"));
    EXPECT_EQ (zp::makeProjectButtonLabel (kick, false, false), juce::String::fromUTF8 ("Kick \xe2\x96\xbe"));
    EXPECT_EQ (zp::makeProjectButtonLabel (kick, false, true), juce::String::fromUTF8 ("Kick * \xe2\x96\xbe"));
    EXPECT_EQ (zp::makeProjectButtonLabel (kick, true, true), juce::String::fromUTF8 ("Kick \xe2\x80\x94 Saving\xe2\x80\xa6 \xe2\x96\xbe"));
    EXPECT_STREQ (zp::projectButtonTooltip, "Project: New, Open, Save and settings presets");
}
