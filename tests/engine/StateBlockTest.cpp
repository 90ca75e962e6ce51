// The plug-in state block: JUCE's binary XML (magic, length, UTF-8 text, NUL) around the state XML,
// and how much of one is read.

#include "project/ReadLimits.h"
#include "support/HostileXml.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include <sys/mman.h>
#include <unistd.h>

using Processor = ZorviQuendalAudioProcessor;

namespace
{
juce::MemoryBlock stateOf (Processor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

juce::String stateText (Processor& processor) { return processor.createStateXml()->toString(); }

juce::MemoryBlock blockAround (const juce::String& text) { return zorvi::test::makeStateBlock (text); }

bool bypassOf (Processor& processor) { return processor.getBypassParameter()->getValue() >= 0.5f; }
} // namespace

// Catches a state block that does not carry the settings from one processor to another.
TEST (StateBlock, RoundTripsTheSettings)
{
    auto source = zorvi::test::makePreparedProcessor (4, 2);
    source->setMatrixDimensions (7, 4);
    source->setMatrixClamp (1, 6, 0, 3);
    source->retriggerMs = 150;
    source->setCaptureSlotInput (1, 2, true);
    source->setCaptureSlotName (1, "Overheads");
    source->captureSlots[1].outputGainDb = -6.5f;
    source->noiseFloorDb[1] = -55.25f;
    source->noiseFloorLearned[1] = true;
    source->tailManual[1] = true;
    source->tailEndMs[1] = 800;
    source->manualNoiseFloorEnabled = true;
    source->manualNoiseFloorDb = -42.0f;

    const auto block = stateOf (*source);
    ASSERT_GT (block.getSize(), 8u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (block.getData()), 0x21324356u);
    const auto length = juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + 4);
    EXPECT_EQ (block.getSize(), (size_t) length + 9u) << "magic, length, text and a terminating zero";
    EXPECT_EQ (static_cast<const char*> (block.getData())[block.getSize() - 1], 0);

    auto target = zorvi::test::makePreparedProcessor (4, 2);
    target->setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (stateText (*target), stateText (*source));
    EXPECT_EQ (target->columns.load(), 7);
    EXPECT_EQ (target->captureSlots[1].name, "Overheads");
    EXPECT_EQ (target->captureSlots[1].input.load(), 2);
    EXPECT_TRUE (target->captureSlots[1].stereo.load());
    EXPECT_FLOAT_EQ (target->noiseFloorDb[1].load(), -55.25f);
}

// Catches a reader that half-applies, crashes on or trusts blocks that are not ours: each broken
// block must leave the processor exactly as it was.
TEST (StateBlock, BrokenBlocksChangeNothing)
{
    auto source = zorvi::test::makePreparedProcessor();
    source->setMatrixDimensions (9, 9);
    const auto good = stateOf (*source);

    const auto withBytes = [] (std::initializer_list<juce::uint8> bytes) {
        juce::MemoryBlock b;
        for (auto v : bytes)
            b.append (&v, 1);
        return b;
    };

    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
    };
    std::vector<Case> cases;
    cases.push_back ({ "eight bytes", withBytes ({ 0x56, 0x43, 0x32, 0x21, 4, 0, 0, 0 }) });
    cases.push_back ({ "empty", juce::MemoryBlock() });
    {
        auto b = good;
        static_cast<char*> (b.getData())[0] ^= 0x01;
        cases.push_back ({ "wrong magic", b });
    }
    {
        auto b = good;
        static_cast<char*> (b.getData())[4] = 0;
        static_cast<char*> (b.getData())[5] = 0;
        static_cast<char*> (b.getData())[6] = 0;
        static_cast<char*> (b.getData())[7] = 0;
        cases.push_back ({ "zero length", b });
    }
    cases.push_back ({ "unparsable text", blockAround ("<ZORVI_QUENDAL_STATE columns=\"3\"") });
    cases.push_back ({ "not XML", blockAround ("columns=3") });
    cases.push_back ({ "another root", blockAround ("<OTHER_STATE columns=\"3\"/>") });
    // A session file's state nested 30,000 levels deep: the framework's parser would recurse once
    // per level and overflow the host's stack.
    cases.push_back ({ "nested 30,000 levels deep", blockAround (zorvi::test::makeDeeplyNestedStateText (30000)) });
    cases.push_back ({ "a document type with an entity",
                       blockAround ("<!DOCTYPE z [<!ENTITY e \"3\">]><ZORVI_QUENDAL_STATE schemaVersion=\"5\" columns=\"&e;\"/>") });
    // Cut after a complete child element: the root never closes.
    cases.push_back ({ "text cut after a child",
                       blockAround (source->createStateXml()->toString().upToFirstOccurrenceOf ("</SLOTS>", true, false)) });
    {
        // A length far beyond the block must not make the reader run past its end.
        auto b = good;
        static_cast<juce::uint8*> (b.getData())[7] = 0x7f;
        b.setSize (20, false);
        cases.push_back ({ "length beyond the block, text cut", b });
    }
    {
        // The text ends with its zero byte right at its length, or the block is refused.
        const auto textLength = juce::ByteOrder::littleEndianInt (static_cast<const char*> (good.getData()) + 4);
        const auto withLength = [] (juce::MemoryBlock b, juce::uint32 length) {
            const auto stored = juce::ByteOrder::swapIfBigEndian (length);
            b.copyFrom (&stored, 4, sizeof (stored));
            return b;
        };
        auto unterminated = good;
        static_cast<char*> (unterminated.getData())[unterminated.getSize() - 1] = ' ';
        cases.push_back ({ "no zero byte after the text", unterminated });
        auto zeroLater = unterminated;
        zeroLater.append ("\0", 1);
        cases.push_back ({ "the zero byte one past the length", zeroLater });
        auto zeroEarlier = withLength (good, textLength + 1);
        zeroEarlier.append ("garbage", 8);
        cases.push_back ({ "the zero byte one before the length", zeroEarlier });
    }

    for (auto& c : cases)
    {
        auto target = zorvi::test::makePreparedProcessor();
        target->getBypassParameter()->setValueNotifyingHost (1.0f);
        const auto before = stateText (*target);
        target->setStateInformation (c.block.getData(), (int) c.block.getSize());
        EXPECT_EQ (stateText (*target), before) << c.what;
        EXPECT_TRUE (bypassOf (*target)) << c.what << ": the host's bypass stays as it was";
    }
}

namespace
{
/** A copy of a block placed at the end of readable memory, right before a page that cannot be
    read: a read past the block's end faults. */
class BlockBeforeAnUnreadablePage
{
public:
    explicit BlockBeforeAnUnreadablePage (const juce::MemoryBlock& block)
    {
        const auto page = (size_t) ::sysconf (_SC_PAGESIZE);
        readableBytes = (block.getSize() + page - 1) / page * page;
        mappedBytes = readableBytes + page;
        mapping = static_cast<char*> (::mmap (nullptr, mappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (mapping == MAP_FAILED || ::mprotect (mapping + readableBytes, page, PROT_NONE) != 0)
            return;
        start = mapping + readableBytes - block.getSize();
        std::memcpy (start, block.getData(), block.getSize());
    }

    ~BlockBeforeAnUnreadablePage()
    {
        if (mapping != MAP_FAILED)
            ::munmap (mapping, mappedBytes);
    }

    /** The block's first byte, or null when the memory could not be set up. */
    char* data() const noexcept { return start; }

private:
    char* mapping = static_cast<char*> (MAP_FAILED);
    char* start = nullptr;
    size_t readableBytes = 0, mappedBytes = 0;
};
} // namespace

// Catches a read of the text past the block when the block's length claims more text than it
// holds and the host hands over as many bytes (a session file forged in the state's length and in
// the framework wrapper's length at its end): 2 GB ended the host, 1 MB was read from beyond the
// block and accepted. The read stops at the text's zero byte; the block is refused and changes
// nothing, and the same block with its own lengths is read as before.
TEST (StateBlock, AForgedTextLengthIsRefusedWithoutReadingPastTheBlock)
{
    auto source = zorvi::test::makePreparedProcessor();
    source->setMatrixDimensions (9, 9);
    const auto good = stateOf (*source);

    for (const juce::uint32 claimedBytes : { 0x7FFFFFF0u, 1u << 20 })
    {
        SCOPED_TRACE (claimedBytes);
        auto forged = good;
        const auto claimedText = juce::ByteOrder::swapIfBigEndian (claimedBytes - 9);
        forged.copyFrom (&claimedText, 4, sizeof (claimedText));
        const BlockBeforeAnUnreadablePage placed (forged);
        ASSERT_NE (placed.data(), nullptr);

        auto target = zorvi::test::makePreparedProcessor();
        target->getBypassParameter()->setValueNotifyingHost (1.0f);
        const auto before = stateText (*target);
        target->setStateInformation (placed.data(), (int) claimedBytes);
        EXPECT_EQ (stateText (*target), before);
        EXPECT_TRUE (bypassOf (*target));

        const BlockBeforeAnUnreadablePage honest (good);
        target->setStateInformation (honest.data(), (int) good.getSize());
        EXPECT_EQ (target->columns.load(), 9) << "the next state is read";
    }
}

// Catches a plug-in state from a session file that ends the host (a parser recursing once per
// level, or a depth check reading tags differently from its parser) or changes anything: every
// malformed-tag family at 100,000 levels inside a state that would otherwise set nine columns.
TEST (StateBlock, EveryMalformedFamilyIsRefusedAndChangesNothing)
{
    auto source = zorvi::test::makePreparedProcessor();
    source->setMatrixDimensions (9, 9);
    const auto sourceText = source->createStateXml()->toString();

    for (const auto& family : zorvi::test::hostileXmlFamilies())
    {
        auto target = zorvi::test::makePreparedProcessor();
        const auto before = stateText (*target);
        const auto block = blockAround (zorvi::test::withHostileMarkup (sourceText, family));
        target->setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (stateText (*target), before) << family.name;
    }
}

// Catches a reader that stalls on text after a processing instruction inside an element (the
// framework's parser loops there for ever): such a state is read like any other.
TEST (StateBlock, TextAfterAProcessingInstructionIsRead)
{
    auto source = zorvi::test::makePreparedProcessor();
    source->setMatrixDimensions (9, 9);
    const auto text = source->createStateXml()->toString().replace ("</SLOTS>", "<?note a?>text</SLOTS>");
    ASSERT_TRUE (text.contains ("<?note a?>text"));

    auto target = zorvi::test::makePreparedProcessor();
    const auto block = blockAround (text);
    target->setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (target->columns.load(), 9);
}

// Catches a reader that ignores a block whose stored length is shorter than the text: only the
// stored length of text counts.
TEST (StateBlock, OnlyTheStoredLengthOfTextIsRead)
{
    auto source = zorvi::test::makePreparedProcessor();
    source->setMatrixDimensions (3, 3);
    auto block = stateOf (*source);
    block.append ("garbage after the text", 22);

    auto target = zorvi::test::makePreparedProcessor();
    target->setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (target->columns.load(), 3);
}

namespace
{
/** The state block of a new instance as a host creates it, after another instance's block was
    restored into it when `restored` holds one. */
juce::MemoryBlock freshInstanceState (const juce::MemoryBlock* restored)
{
    auto instance = zorvi::test::makeBareProcessor();
    if (restored != nullptr)
        instance->setStateInformation (restored->getData(), (int) restored->getSize());
    return stateOf (*instance);
}

juce::String textOf (const juce::MemoryBlock& block)
{
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
}
} // namespace

// Catches a session that changes on its first save and reopen: a new instance's state, restored
// into another new instance, is saved again byte for byte.
TEST (StateBlock, ANewInstancesStateSurvivesSaveAndReopen)
{
    const auto saved = freshInstanceState (nullptr);
    const auto reopened = freshInstanceState (&saved);
    EXPECT_EQ (textOf (reopened), textOf (saved));
    EXPECT_TRUE (reopened == saved);
}

// Catches a restore that replaces a value the processor may hold: every setting moved away from
// its default, to the ends of its range where it has one, comes back byte for byte.
TEST (StateBlock, EveryValidSettingSurvivesSaveAndReopen)
{
    auto source = zorvi::test::makeBareProcessor();
    source->setMatrixDimensions (12, 1);
    source->setMatrixClamp (11, 12, 0, 1);
    source->retriggerMs = 500;
    source->leadSlot = 9;
    source->uiScalePreset = 2;
    source->previewBpm = 300;
    source->previewDivision = 32;
    source->sampleStartOffsetMs = -50;
    source->manualNoiseFloorEnabled = true;
    source->manualNoiseFloorDb = -96.0f;
    source->autoEndThresholdDb = 36;
    source->autoEndPadMs = 1000;
    for (int s = 0; s < 10; ++s)
    {
        const auto i = (size_t) s;
        source->tailManual[i] = s % 2 == 0;
        source->tailEndMs[i] = s == 0 ? 5000 : 20 + 37 * s;
        source->fadeOutMs[i] = s == 0 ? 5000 : 10 + s;
        source->fadeCurve[i] = s % 3;
    }
    // The applied copy differs from the pending one.
    source->promotePendingProcessingSettings();
    source->sampleStartOffsetMs = 20;
    source->manualNoiseFloorDb = -10.0f;
    source->autoEndThresholdDb = 0;
    source->autoEndPadMs = 0;
    source->tailManual[3] = true;
    source->fadeCurve[3] = 1;

    const char* names[] = { "Kick In", "Snare \"Top\" & <Bottom>", "Hi-Hat", "Tom 1", "Ünïcödé", "OH L", "OH R", "Room", "SL3", "SLOT2" };
    for (int s = 0; s < 10; ++s)
        source->setCaptureSlotName (s, names[s]);
    source->setCaptureSlotInput (0, 31, false);
    source->setCaptureSlotInput (1, 30, true);
    source->setCaptureSlotInput (2, 5, false);
    source->captureSlots[1].outputGainDb = -68.0f;
    source->captureSlots[2].outputGainDb = 6.0f;
    source->captureSlots[3].outputGainDb = -0.1f;
    source->captureSlots[4].enabled = false;
    source->captureSlots[5].solo = true;
    source->captureSlots[6].muted = true;
    source->captureSlots[7].polarityInverted = true;
    source->noiseFloorDb[0] = -96.0f;
    source->noiseFloorLearned[0] = true;
    source->noiseFloorDb[2] = -30.0f;
    source->noiseFloorLearned[2] = true;
    source->noiseFloorDb[5] = -61.37f;
    source->noiseFloorLearned[5] = true;

    const auto saved = stateOf (*source);
    const auto reopened = freshInstanceState (&saved);
    EXPECT_EQ (textOf (reopened), textOf (saved));
    EXPECT_TRUE (reopened == saved);
}

// Catches a host bypass lost on a session's save and reopen, a state that does not restore it (or
// that keeps it on when the state says off), and a bypass that leaks into presets, projects or the
// unsaved-change fingerprint (all built from the settings element) or is changed by them.
TEST (StateBlock, TheBypassTravelsInThePlugInStateAlone)
{
    auto source = zorvi::test::makeBareProcessor();
    source->setMatrixDimensions (6, 3);
    source->getBypassParameter()->setValueNotifyingHost (1.0f);
    const auto bypassed = stateOf (*source);
    EXPECT_TRUE (textOf (bypassed).contains ("bypassed=\"1\""));
    EXPECT_FALSE (source->createStateXml()->hasAttribute ("bypassed"));
    EXPECT_TRUE (freshInstanceState (&bypassed) == bypassed) << "saved again byte for byte";

    source->getBypassParameter()->setValueNotifyingHost (0.0f);
    const auto unbypassed = stateOf (*source);
    EXPECT_EQ (textOf (unbypassed), source->createStateXml()->toString (juce::XmlElement::TextFormat().singleLine()))
        << "an unbypassed state is the settings alone";

    auto target = zorvi::test::makeBareProcessor();
    target->setStateInformation (bypassed.getData(), (int) bypassed.getSize());
    EXPECT_TRUE (bypassOf (*target));
    EXPECT_EQ (target->columns.load(), 6);
    target->setStateInformation (unbypassed.getData(), (int) unbypassed.getSize());
    EXPECT_FALSE (bypassOf (*target)) << "a state without the bypass (an older version's too) leaves it off";

    const auto elementWithBypass = juce::parseXML (textOf (bypassed));
    ASSERT_NE (elementWithBypass, nullptr);
    target->applyStateXml (*elementWithBypass);
    target->applySettingsPreset (*elementWithBypass);
    EXPECT_FALSE (bypassOf (*target)) << "a project's or a preset's element never switches it on";
    target->getBypassParameter()->setValueNotifyingHost (1.0f);
    target->applyStateXml (*source->createStateXml());
    target->applySettingsPreset (*source->createStateXml());
    target->resetToDefaultPresetState();
    EXPECT_TRUE (bypassOf (*target)) << "nor off";
}

//==============================================================================
// How much of a state is read

namespace
{
/** A processor holding the largest state the program writes: ten slot names of the longest length
    kept, in characters the writer escapes widest (ten bytes each), and a key map that sets every
    key with settings of its own, each at its widest value. */
std::unique_ptr<Processor> makeLargestState()
{
    auto processor = zorvi::test::makeBareProcessor();
    for (int s = 0; s < Processor::numCaptureSlots; ++s)
        processor->setCaptureSlotName (s, juce::String::repeatedString (juce::String::charToString ((juce::juce_wchar) (0x10fff0 + s)),
                                                                        zorvi::project::maxNameLength + 50));

    zorvi::MidiSamplingSettings widest;
    widest.midiChannel = widest.repetitions = widest.minimumVelocity = widest.maximumVelocity = std::numeric_limits<int>::max();
    widest.velocityLayers = widest.noteLengthMs = widest.triggerIntervalMs = widest.renderMode = std::numeric_limits<int>::max();
    widest.customVelocityMap = true;
    widest.velocityPoints.fill (std::numeric_limits<int>::max());
    widest = zorvi::MidiSamplingSequence::sanitise (widest);

    const std::lock_guard<std::mutex> lock (processor->samplingPlanMutex);
    auto& plan = processor->samplingPlan;
    plan.valid = true;
    plan.settings = widest;
    plan.selection.setRange (0, zorvi::MidiSamplingPlan::keyCount, true);
    for (auto& key : plan.keys)
        key = { -1, true, 16, 12, widest };
    return processor;
}
} // namespace

// Catches a size limit that refuses a state the program itself writes (a session would no longer
// reopen): the largest one it can write is read back byte for byte, far below the limit.
TEST (StateBlock, TheLargestStateTheProgramWritesIsReadBack)
{
    const auto source = makeLargestState();
    const auto saved = stateOf (*source);
    EXPECT_LT (saved.getSize(), (size_t) zorvi::project::maxPlugInStateBytes / 8) << "the limit leaves room to spare";
    EXPECT_TRUE (textOf (saved).contains (juce::String::repeatedString ("&#1114105;", zorvi::project::maxNameLength)));
    EXPECT_TRUE (freshInstanceState (&saved) == saved) << "read back byte for byte";
}

// Catches a block far larger than any state the program writes that is read all the same: a
// session file's 10,000,000 empty elements (40 MB) held the host's message thread 10 to 50 s and
// took 843 MB, a 64 MB slot name 35 s and went into every later save of the session. Such a block
// changes nothing; one of the limit's size is still read.
TEST (StateBlock, ABlockLargerThanTheLimitIsRefused)
{
    constexpr auto limit = (size_t) zorvi::project::maxPlugInStateBytes;
    const juce::String state ("<ZORVI_QUENDAL_STATE schemaVersion=\"5\" columns=\"3\"/>");
    // The state followed by blanks (XML allows them after the root element), to a block of the
    // given size: magic, length, text and its terminating zero.
    const auto padded = [&state] (size_t blockBytes) {
        return blockAround (state + juce::String::repeatedString (" ", (int) (blockBytes - 9 - (size_t) state.length())));
    };

    const auto fits = padded (limit);
    ASSERT_EQ (fits.getSize(), limit);
    auto reader = zorvi::test::makeBareProcessor();
    reader->setStateInformation (fits.getData(), (int) fits.getSize());
    EXPECT_EQ (reader->columns.load(), 3) << "a block of the limit's size is read";

    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
    };
    std::vector<Case> cases;
    cases.push_back ({ "one byte over the limit", padded (limit + 1) });
    cases.push_back ({ "a slot name of 64 MB", blockAround ("<ZORVI_QUENDAL_STATE schemaVersion=\"5\" columns=\"3\"><SLOTS><SLOT index=\"0\" name=\""
                                                          + juce::String::repeatedString ("k", 64000000) + "\"/></SLOTS></ZORVI_QUENDAL_STATE>") });
    cases.push_back ({ "10,000,000 empty elements", blockAround ("<ZORVI_QUENDAL_STATE schemaVersion=\"5\" columns=\"3\">"
                                                               + juce::String::repeatedString ("<a/>", 10000000) + "</ZORVI_QUENDAL_STATE>") });
    for (auto& c : cases)
    {
        auto target = zorvi::test::makeBareProcessor();
        target->setMatrixDimensions (9, 9);
        const auto before = stateText (*target);
        target->setStateInformation (c.block.getData(), (int) c.block.getSize());
        EXPECT_EQ (stateText (*target), before) << c.what;
        EXPECT_LT (stateOf (*target).getSize(), (size_t) 1000000) << c.what << ": the state given back";
    }
}

// Catches a slot name kept at any length from a state (a 64 MB one froze the window 107 s laying its
// text out, and went into every later save), and a typed name longer than a state reads back (a
// session would change on reopening): both are cut to the 128 characters of a legal file name, a
// duplicate's suffix included.
TEST (StateBlock, ASlotNameIsCutToTheLengthOfAFileName)
{
    const auto longName = juce::String::repeatedString ("Kick ", 100);
    const auto kept = longName.substring (0, zorvi::project::maxNameLength);
    ASSERT_EQ (kept.length(), 128);

    auto reader = zorvi::test::makeBareProcessor();
    const auto block = blockAround ("<ZORVI_QUENDAL_STATE schemaVersion=\"5\"><SLOTS><SLOT index=\"1\" name=\"" + longName
                                    + "\"/></SLOTS></ZORVI_QUENDAL_STATE>");
    reader->setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (reader->captureSlots[1].name, kept);
    const auto saved = stateOf (*reader);
    EXPECT_TRUE (freshInstanceState (&saved) == saved) << "the cut name reads back as it was given back";

    auto typed = zorvi::test::makeBareProcessor();
    typed->setCaptureSlotName (2, longName);
    EXPECT_EQ (typed->captureSlots[2].name, kept);
    typed->setCaptureSlotName (3, longName);
    EXPECT_EQ (typed->captureSlots[3].name, kept.substring (0, 126) + "_4") << "the suffix that tells it from slot 3's fits";
    const auto typedState = stateOf (*typed);
    EXPECT_TRUE (freshInstanceState (&typedState) == typedState);
}
