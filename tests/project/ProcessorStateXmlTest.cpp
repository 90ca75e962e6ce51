// The processor state element: what it writes, how every value is read back with its default and
// limit, legacy files, and applying a settings preset over a recorded library.

#include "ProjectTestSupport.h"
#include "support/ProcessorFixture.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

using Processor = ZorviQuendalAudioProcessor;
using zorvi::test::makePreparedProcessor;

namespace
{
// Parses with the framework's own parser, which gives null for malformed text. Callers use the
// result at once, so the texts passed here must be well formed; the expectation prints the one
// that is not.
std::unique_ptr<juce::XmlElement> parse (const juce::String& text)
{
    auto element = juce::parseXML (text);
    EXPECT_NE (element, nullptr) << text;
    return element;
}

// Passes on the verdict of applyStateXml. The parsed element is a temporary that lives until the
// call has returned.
bool apply (Processor& p, const juce::String& text) { return p.applyStateXml (*parse (text)); }
} // namespace

// Catches a writer whose attribute order, names or root differ from what files and presets hold.
TEST (ProcessorStateXml, WritesTheRootAndTenSlotsInOrder)
{
    auto p = makePreparedProcessor();
    const auto state = p->createStateXml();
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (state->getTagName(), "ZORVI_QUENDAL_STATE");
    EXPECT_EQ (state->getStringAttribute ("schemaVersion"), "5");

    // XmlElement keeps attributes in the order they were set, so reading them back by position
    // checks the order of the writer's calls as well as the names.
    const juce::StringArray rootOrder { "schemaVersion", "columns", "rows", "clampVelocityStart", "clampVelocityEnd",
                                        "clampRoundRobinStart", "clampRoundRobinEnd", "retriggerMs", "leadSlot", "uiScalePreset",
                                        "previewBpm", "previewDivision", "sampleStartOffsetMs", "appliedSampleStartOffsetMs",
                                        "sampleFadeOutMs", "sampleFadeCurve", "manualNoiseFloorEnabled", "manualNoiseFloorDb",
                                        "autoEndThresholdDb", "autoEndPadMs", "appliedManualNoiseFloorEnabled",
                                        "appliedManualNoiseFloorDb", "appliedAutoEndThresholdDb", "appliedAutoEndPadMs" };
    // The count comes first because the loop below walks only the expected names: an extra
    // attribute at the end would go unseen without it.
    ASSERT_EQ (state->getNumAttributes(), rootOrder.size());
    for (int i = 0; i < rootOrder.size(); ++i)
        EXPECT_EQ (state->getAttributeName (i), rootOrder[i]);

    const auto* slots = state->getChildByName ("SLOTS");
    ASSERT_NE (slots, nullptr);
    // A slot is written whether or not it was ever set up, so a fresh processor already gives all
    // ten.
    ASSERT_EQ (slots->getNumChildElements(), 10);
    const juce::StringArray slotOrder { "index", "name", "enabled", "solo", "muted", "stereo", "input", "gainDb", "outputGainDb",
                                        "polarityInverted", "tailManual", "tailEndMs", "fadeOutMs", "fadeCurve", "appliedTailManual",
                                        "appliedTailEndMs", "appliedFadeOutMs", "appliedFadeCurve", "noiseFloorDb", "noiseFloorLearned" };
    // One slot from the middle stands for the rest; its index attribute must match its position
    // among the children.
    const auto* slot3 = slots->getChildElement (3);
    ASSERT_EQ (slot3->getNumAttributes(), slotOrder.size());
    for (int i = 0; i < slotOrder.size(); ++i)
        EXPECT_EQ (slot3->getAttributeName (i), slotOrder[i]);
    EXPECT_EQ (slot3->getIntAttribute ("index"), 3);
    // Compared as text, since files hold a flag as "1" and not as a word.
    EXPECT_EQ (slot3->getStringAttribute ("enabled"), "1");
}

// Catches a reader that refuses the root name in another case or accepts another root.
TEST (ProcessorStateXml, RootNameIsComparedIgnoringCase)
{
    auto p = makePreparedProcessor();
    // Three columns differ from the default of five, so the check on the next line shows that the
    // element was applied and not merely accepted.
    EXPECT_TRUE (apply (*p, "<zorvi_quendal_state schemaVersion=\"5\" columns=\"3\"/>"));
    EXPECT_EQ (p->columns.load(), 3);
    // The whole state is kept as text, so a refused root that changed even one value before the
    // refusal is caught.
    const auto before = p->createStateXml()->toString();
    EXPECT_FALSE (apply (*p, "<OTHER columns=\"7\"/>"));
    EXPECT_EQ (p->createStateXml()->toString(), before);
}

// Catches missing defaults: an element with only the schema gives the factory settings.
TEST (ProcessorStateXml, BareElementGivesDefaults)
{
    auto p = makePreparedProcessor();
    // Each value set here differs from its default (9 by 9 against 5 by 5, 400 against 70, "Room"
    // against "SLOT5"), so the checks below can pass only if the missing attributes reset them.
    p->setMatrixDimensions (9, 9);
    p->retriggerMs = 400;
    p->setCaptureSlotName (4, "Room");
    ASSERT_TRUE (apply (*p, "<ZORVI_QUENDAL_STATE schemaVersion=\"5\"/>"));
    EXPECT_EQ (p->columns.load(), 5);
    EXPECT_EQ (p->rows.load(), 5);
    EXPECT_EQ (p->retriggerMs.load(), 70);
    EXPECT_EQ (p->previewBpm.load(), 120);
    EXPECT_EQ (p->previewDivision.load(), 16);
    // With false this gives the pending settings; with true, as in the legacy test below, the
    // applied ones.
    const auto pending = p->getProcessingSettings (false);
    EXPECT_EQ (pending.startOffsetMs, -5);
    EXPECT_EQ (pending.autoEndThresholdDb, 6);
    EXPECT_EQ (pending.autoEndPadMs, 180);
    EXPECT_FALSE (pending.manualNoiseFloor);
    EXPECT_FLOAT_EQ (pending.manualNoiseFloorDb, -60.0f);
    EXPECT_EQ (p->captureSlots[4].name, "SLOT5");
    // The input default depends on the slot: the first slot gets input 0, while the fifth gets -1.
    EXPECT_EQ (p->captureSlots[0].input.load(), 0);
    EXPECT_EQ (p->captureSlots[4].input.load(), -1);
}

// Catches values read without their limits.
TEST (ProcessorStateXml, RootValuesAreLimited)
{
    // The attributes are pasted into the root tag as they stand, and `read` picks the single value
    // the case is about.
    struct Case { const char* attributes; std::function<int (Processor&)> read; int expected; };
    // Numbers outside a range mostly stop at its nearer end: 20 columns become 12 and 0 rows
    // become 1. A lead slot of 14 falls back to 0 instead of the last slot, a division of 8 reads
    // as 16, and " 12ab" counts as 12 because the leading blank and the trailing letters are
    // passed over.
    const std::vector<Case> cases {
        { "previewDivision=\"8\"", [] (Processor& q) { return q.previewDivision.load(); }, 16 },
        { "previewDivision=\"32\"", [] (Processor& q) { return q.previewDivision.load(); }, 32 },
        { "previewBpm=\"10\"", [] (Processor& q) { return q.previewBpm.load(); }, 40 },
        { "retriggerMs=\"1000\"", [] (Processor& q) { return q.retriggerMs.load(); }, 500 },
        { "columns=\"20\"", [] (Processor& q) { return q.columns.load(); }, 12 },
        { "rows=\"0\"", [] (Processor& q) { return q.rows.load(); }, 1 },
        { "sampleStartOffsetMs=\"-90\"", [] (Processor& q) { return q.sampleStartOffsetMs.load(); }, -50 },
        { "autoEndPadMs=\"5000\"", [] (Processor& q) { return q.autoEndPadMs.load(); }, 1000 },
        { "autoEndThresholdDb=\"40\"", [] (Processor& q) { return q.autoEndThresholdDb.load(); }, 36 },
        { "uiScalePreset=\"9\"", [] (Processor& q) { return q.uiScalePreset.load(); }, 2 },
        { "leadSlot=\"14\"", [] (Processor& q) { return q.leadSlot.load(); }, 0 },
        { "columns=\" 12ab\"", [] (Processor& q) { return q.columns.load(); }, 12 },
    };
    for (const auto& c : cases)
    {
        // A new processor for each case keeps a value left by one case from passing for the result
        // of the next.
        auto p = makePreparedProcessor();
        ASSERT_TRUE (apply (*p, juce::String ("<ZORVI_QUENDAL_STATE schemaVersion=\"5\" ") + c.attributes + "/>"));
        EXPECT_EQ (c.read (*p), c.expected) << c.attributes;
    }

    auto p = makePreparedProcessor();
    // The end lies before the start here. The start keeps its 4 and the end comes out as 5, so the
    // range never runs backwards and the two are not swapped.
    apply (*p, "<ZORVI_QUENDAL_STATE schemaVersion=\"5\" columns=\"5\" clampVelocityStart=\"4\" clampVelocityEnd=\"2\"/>");
    const auto clamp = p->getMatrixClamp();
    EXPECT_EQ (clamp.velocityStart, 4);
    EXPECT_EQ (clamp.velocityEnd, 5);
}

// Catches slot values read without their limits, slots without a valid index applied, or a later
// slot of the same index that does not replace every value of the earlier one.
TEST (ProcessorStateXml, SlotValuesAreLimited)
{
    auto p = makePreparedProcessor();
    // Each slot tries a different rule, and the attributes it leaves out must take their defaults.
    // The three named "Ghost" have an index past the last slot, a negative one and none at all.
    ASSERT_TRUE (apply (*p, R"(<ZORVI_QUENDAL_STATE schemaVersion="5"><SLOTS>
        <SLOT index="0" name="SL1"/>
        <SLOT index="1" name="  Kick  " input="31" stereo="1" gainDb="-12" outputGainDb="20"/>
        <SLOT index="2" name="" input="45"/>
        <SLOT index="3" input="-7" noiseFloorDb="-120"/>
        <SLOT index="4" tailManual="1" tailEndMs="300" fadeOutMs="800"/>
        <SLOT index="5" tailManual="0" fadeOutMs="800" fadeCurve="7"/>
        <SLOT index="7" name="First" input="3" muted="1"/>
        <SLOT index="12" name="Ghost"/>
        <SLOT index="-1" name="Ghost"/>
        <SLOT name="Ghost"/>
        <OTHER index="6" name="Any element name counts"/>
        <SLOT index="7" name="Second"/>
        </SLOTS></ZORVI_QUENDAL_STATE>)"));

    // "SL1" in the first slot is an old default name and becomes the present one. This also shows
    // that the "Ghost" without an index was not read as index 0, where it would have replaced this
    // name.
    EXPECT_EQ (p->captureSlots[0].name, "SLOT1");
    EXPECT_EQ (p->captureSlots[1].name, "Kick");
    // A stereo slot's input stops at 30, one lower than the 31 that the mono slot 2 gets for its
    // 45.
    EXPECT_EQ (p->captureSlots[1].input.load(), 30);
    // Both gains stop at a limit: -12 rises to 0 and 20 drops to 6.
    EXPECT_FLOAT_EQ (p->captureSlots[1].gainDb.load(), 0.0f);
    EXPECT_FLOAT_EQ (p->captureSlots[1].outputGainDb.load(), 6.0f);
    EXPECT_EQ (p->captureSlots[2].name, "SLOT3");
    EXPECT_EQ (p->captureSlots[2].input.load(), 31);
    // Negative inputs are kept as stored, not raised to 0 or to the default of -1.
    EXPECT_EQ (p->captureSlots[3].input.load(), -7);
    EXPECT_FLOAT_EQ (p->noiseFloorDb[3].load(), -96.0f);
    // Slot 3 stores a noise floor but no learned flag, and counts as learned; slot 2 stores
    // neither, so it is not learned and has the default of -80.
    EXPECT_TRUE (p->noiseFloorLearned[3].load());
    EXPECT_FALSE (p->noiseFloorLearned[2].load());
    EXPECT_FLOAT_EQ (p->noiseFloorDb[2].load(), -80.0f);
    // With a manual tail the fade cannot be longer than the tail, so 800 is cut to 300. Slot 5 has
    // the same fade with the manual tail off and keeps its 800.
    EXPECT_EQ (p->fadeOutMs[4].load(), 300);
    EXPECT_EQ (p->fadeOutMs[5].load(), 800);
    // An unknown curve number falls back to 0.
    EXPECT_EQ (p->fadeCurve[5].load(), 0);
    // Only the index decides where a child goes; its tag name is not looked at.
    EXPECT_EQ (p->captureSlots[6].name, "Any element name counts");
    EXPECT_EQ (p->captureSlots[7].name, "Second") << "a later slot of the same index wins";
    // The first element for slot 7 gave input 3 and muted. The second gives neither, so both
    // return to their defaults instead of staying behind.
    EXPECT_EQ (p->captureSlots[7].input.load(), -1) << "with every value its own";
    EXPECT_FALSE (p->captureSlots[7].muted.load());
    for (int s = 8; s < 10; ++s)
        EXPECT_EQ (p->captureSlots[(size_t) s].name, "SLOT" + juce::String (s + 1));
}

// Catches old files whose applied settings are trusted instead of taken from the pending ones.
TEST (ProcessorStateXml, LegacyFilesPromotePendingSettings)
{
    // A state without a schema version is treated like an old one.
    for (const char* schema : { "schemaVersion=\"2\"", "" })
    {
        auto p = makePreparedProcessor();
        ASSERT_TRUE (apply (*p, juce::String ("<ZORVI_QUENDAL_STATE ") + schema
                                     + " sampleStartOffsetMs=\"3\" appliedSampleStartOffsetMs=\"-20\" autoEndPadMs=\"400\""
                                       " appliedAutoEndPadMs=\"10\"><SLOTS><SLOT index=\"2\" tailManual=\"1\" tailEndMs=\"600\""
                                       " appliedTailManual=\"0\"/></SLOTS></ZORVI_QUENDAL_STATE>"));
        // The pending 3 and 400 must win over the stored applied -20 and 10, and slot 2's manual
        // tail over its applied flag of 0.
        const auto applied = p->getProcessingSettings (true);
        EXPECT_EQ (applied.startOffsetMs, 3) << schema;
        EXPECT_EQ (applied.autoEndPadMs, 400) << schema;
        EXPECT_TRUE (applied.slots[2].tailManual) << schema;
        EXPECT_EQ (applied.slots[2].tailEndMs, 600) << schema;
    }

    // The counterpart: with the present schema the applied value is read as stored, even where it
    // differs from the pending one.
    auto current = makePreparedProcessor();
    apply (*current, "<ZORVI_QUENDAL_STATE schemaVersion=\"5\" sampleStartOffsetMs=\"3\" appliedSampleStartOffsetMs=\"-20\"/>");
    EXPECT_EQ (current->getProcessingSettings (true).startOffsetMs, -20);
}

// Catches a stored lead slot taking over while samples are recorded.
TEST (ProcessorStateXml, LeadSlotOnlyWithAnEmptyLibrary)
{
    auto p = makePreparedProcessor (4);
    const char* text = R"(<ZORVI_QUENDAL_STATE schemaVersion="5" leadSlot="2"><SLOTS>
        <SLOT index="2" input="2"/></SLOTS></ZORVI_QUENDAL_STATE>)";
    apply (*p, text);
    EXPECT_EQ (p->leadSlot.load(), 2);
    EXPECT_EQ (p->effectiveLeadSlot.load(), 2);

    // A default sample is enough, since what counts is that the library is no longer empty.
    p->samples.emplace_back();
    // Slot 0 is a valid lead slot, so only the recorded sample can be the reason that 2 stays.
    apply (*p, juce::String (text).replace ("leadSlot=\"2\"", "leadSlot=\"0\""));
    EXPECT_EQ (p->leadSlot.load(), 2);
}

// Catches a preset that drags a recorded library's matrix, range, applied settings or cells along.
TEST (ProcessorStateXml, PresetKeepsWhatARecordedLibraryDependsOn)
{
    auto p = makePreparedProcessor (4);
    // The matrix, the range and the applied values below all differ from what the preset holds or
    // would default to, so any of them taken over shows.
    p->setMatrixDimensions (4, 3);
    p->setMatrixClamp (1, 3, 0, 2);
    p->appliedAutoEndPadMs = 250;
    p->appliedTailEndMs[1] = 777;
    {
        // One sample with one cell pointing at it: resizing or rebuilding the matrix would lose
        // the link in cell 5.
        Processor::CapturedSample sample;
        p->samples.push_back (std::move (sample));
        p->matrixTable[5].sampleIndex = 0;
    }

    // The preset mixes values that must be held back (matrix size, applied pad and tail) with ones
    // that must be taken (retrigger time, pending pad, slot name).
    p->applySettingsPreset (*parse (R"(<ZORVI_QUENDAL_STATE schemaVersion="5" columns="8" rows="8" retriggerMs="90"
        autoEndPadMs="300" appliedAutoEndPadMs="300"><SLOTS><SLOT index="1" name="Snare" appliedTailEndMs="100"/></SLOTS>
        </ZORVI_QUENDAL_STATE>)"));

    EXPECT_EQ (p->columns.load(), 4);
    EXPECT_EQ (p->rows.load(), 3);
    const auto clamp = p->getMatrixClamp();
    EXPECT_EQ (clamp.velocityStart, 1);
    EXPECT_EQ (clamp.velocityEnd, 3);
    EXPECT_EQ (p->appliedAutoEndPadMs.load(), 250);
    EXPECT_EQ (p->appliedTailEndMs[1].load(), 777);
    // The pending pad takes the preset's 300 while the applied one above stays at 250, so the two
    // may differ after a preset.
    EXPECT_EQ (p->autoEndPadMs.load(), 300);
    EXPECT_EQ (p->retriggerMs.load(), 90);
    EXPECT_EQ (p->captureSlots[1].name, "Snare");
    EXPECT_EQ (p->matrixTable[5].sampleIndex, 0);

    // Only the flag is set; no capture is started. The 200 below is within the limit of 500, so a
    // value still at 90 means the preset was turned away.
    p->listening = true;
    p->applySettingsPreset (*parse ("<ZORVI_QUENDAL_STATE schemaVersion=\"5\" retriggerMs=\"200\"/>"));
    EXPECT_EQ (p->retriggerMs.load(), 90) << "a preset does nothing while listening";
}

// Catches a writer and reader that disagree: what is written reads back to the same element.
TEST (ProcessorStateXml, WriteReadWriteIsStable)
{
    auto p = makePreparedProcessor (8);
    p->setMatrixDimensions (6, 4);
    p->setCaptureSlotInput (2, 4, true);
    p->setCaptureSlotName (2, "OH");
    // Halves such as -61.5 and -33.5 are exact in binary, so rounding cannot upset the comparison
    // of texts.
    p->noiseFloorDb[2] = -61.5f;
    p->noiseFloorLearned[2] = true;
    p->tailManual[2] = true;
    p->tailEndMs[2] = 2000;
    p->fadeCurve[2] = 2;
    p->manualNoiseFloorDb = -33.5f;
    const auto first = p->createStateXml();

    // A second, fresh processor can have these values only from the element, not from the setters
    // above.
    auto q = makePreparedProcessor (8);
    ASSERT_TRUE (q->applyStateXml (*first));
    // Comparing the texts covers the order of attributes too, and so the form in which a file
    // would hold them.
    EXPECT_EQ (q->createStateXml()->toString(), first->toString());
}

namespace
{
// The SLOTS of a state whose slots 0.. hold the given names ("<none>" leaves a slot's name out).
juce::String slotsWithNames (const juce::StringArray& names)
{
    // Built as elements and not by joining strings, so that markup characters in a name are
    // escaped.
    juce::XmlElement slots ("SLOTS");
    for (int s = 0; s < names.size(); ++s)
    {
        auto* slot = slots.createNewChildElement ("SLOT");
        slot->setAttribute ("index", s);
        if (names[s] != "<none>")
            slot->setAttribute ("name", names[s]);
    }
    // The header is left out because the text goes inside another element, where an XML
    // declaration is not allowed.
    return slots.toString (juce::XmlElement::TextFormat().withoutHeader().singleLine());
}

juce::StringArray slotNamesOf (Processor& p)
{
    juce::StringArray names;
    for (const auto& slot : p.captureSlots)
        names.add (slot.name);
    return names;
}
} // namespace

// Catches names read from a state or project that keep apart less than the program's own rule does:
// two names that differed past the 128 characters a name keeps became one name (and one export
// name), where a typed name equal to another slot's gets "_" and its slot number. Names unique as
// stored stay as they were.
TEST (ProcessorStateXml, SlotNamesReadKeepTheRuleOfTypedNames)
{
    // 126 is the 128 characters a name keeps less the two that "_2" takes.
    const auto a128 = juce::String::repeatedString ("a", 128), b126 = juce::String::repeatedString ("b", 126);
    // The default names of the slots from `from` to the last, used to fill up a case that lists
    // only the first few.
    const auto defaults = [] (int from) {
        juce::StringArray names;
        for (int s = from; s < Processor::numCaptureSlots; ++s)
            names.add ("SLOT" + juce::String (s + 1));
        return names;
    };
    struct Case
    {
        const char* name;
        juce::StringArray stored, read; // the first slots; the others keep their default names
    };
    // In the second case all three names are cut to the same 128 letters; the first keeps them,
    // and the others drop to 126 and add "_2" and "_3", which makes 128 again. Blanks go before
    // the cut: cutting first would leave 125 letters and hide the clash. An old default is renewed
    // only in its own slot, so "SL1" in the third stays.
    const std::vector<Case> cases {
        { "unique names stay", { "Kick", "Snare", "  Room  " }, { "Kick", "Snare", "Room" } },
        { "differing past the cut", { a128 + "1", a128 + "2", a128 + "3" }, { a128, a128.substring (0, 126) + "_2", a128.substring (0, 126) + "_3" } },
        { "equal ignoring case", { "Kick", "KICK", "kick " }, { "Kick", "KICK_2", "kick_3" } },
        { "blanks before a name that differs past the cut", { b126 + "xy1", "   " + b126 + "xy2" }, { b126 + "xy", b126 + "_2" } },
        { "a default name taken before", { "SLOT2", "<none>", "" }, { "SLOT2", "SLOT2_2", "SLOT3" } },
        { "legacy defaults", { "SL1", "sl2", "SL1" }, { "SLOT1", "SLOT2", "SL1" } },
    };
    for (const auto& c : cases)
    {
        auto p = makePreparedProcessor();
        ASSERT_TRUE (apply (*p, "<ZORVI_QUENDAL_STATE schemaVersion=\"5\">" + slotsWithNames (c.stored) + "</ZORVI_QUENDAL_STATE>")) << c.name;
        auto expected = c.read;
        expected.addArray (defaults (c.read.size()));
        EXPECT_EQ (slotNamesOf (*p), expected) << c.name;

        // The same names typed into the slots in that order, each beside the ones before it.
        auto typed = makePreparedProcessor();
        // The names are emptied first because a new processor already holds the defaults: "SLOT2"
        // typed into the first slot would otherwise clash with the second slot's own name and get
        // a suffix.
        for (int s = 0; s < Processor::numCaptureSlots; ++s)
            typed->captureSlots[(size_t) s].name = {};
        // A name left out is typed as the slot's default, which is what the reader takes in its
        // place; an empty one is typed as it is.
        for (int s = 0; s < Processor::numCaptureSlots; ++s)
            typed->setCaptureSlotName (s, s < c.stored.size() && c.stored[s] != "<none>" ? c.stored[s] : "SLOT" + juce::String (s + 1));
        EXPECT_EQ (slotNamesOf (*typed), expected) << c.name << ": not the rule of typed names";
    }
}

// Catches a project an earlier version wrote whose slot names differed past the cut and that opens
// with two slots of one name, or whose names change again at every save.
TEST (ProcessorStateXml, AProjectsSlotNamesAreToldApartAndSavedAsRead)
{
    zorvi::test::ScopedTemporaryFolder folder;
    const auto a128 = juce::String::repeatedString ("a", 128);
    auto writer = makePreparedProcessor();
    zorvi::projecttest::fillLibrary (*writer, 2, 480, 5);
    const auto written = folder.get().getChildFile ("written.zorvi");
    ASSERT_EQ (zorvi::projecttest::save (*writer, written), "");
    const auto earlier = folder.get().getChildFile ("earlier.zorvi");
    // The setter limits names, so the overlong ones are put straight into the project's document:
    // 128 equal letters, then "Close" or "Far", which differ only in the part that is cut.
    zorvi::projecttest::repack (written, earlier, [&a128] (juce::XmlElement& root) {
        auto* slots = root.getChildByName ("ZORVI_QUENDAL_STATE")->getChildByName ("SLOTS");
        for (auto* slot : slots->getChildIterator())
            if (slot->getIntAttribute ("index") < 2)
                slot->setAttribute ("name", a128 + (slot->getIntAttribute ("index") == 0 ? "Close" : "Far"));
    });

    auto reader = makePreparedProcessor();
    ASSERT_EQ (zorvi::projecttest::open (*reader, earlier), "");
    EXPECT_EQ (reader->captureSlots[0].name, a128);
    // The second slot gives way, as it is read after the first: 126 letters and "_2".
    EXPECT_EQ (reader->captureSlots[1].name, a128.substring (0, 126) + "_2");

    const auto saved = folder.get().getChildFile ("saved.zorvi");
    ASSERT_EQ (zorvi::projecttest::save (*reader, saved), "");
    auto again = makePreparedProcessor();
    ASSERT_EQ (zorvi::projecttest::open (*again, saved), "");
    // Both names are now unique and exactly 128 characters long, so another round of saving and
    // opening has nothing to cut or tell apart.
    EXPECT_EQ (slotNamesOf (*again), slotNamesOf (*reader));
}
