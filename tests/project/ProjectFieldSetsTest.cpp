// The field sets of the records a project stores as attributes: a sample survives writing and
// reading in every member and bit, and what the sample reader refuses or accepts at its limits.

#include "project/ProjectFieldSets.h"
#include "project/ReadLimits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

using Processor = ZorviQuendalAudioProcessor;
using zorvi::project::projectAnalysisFields;
using zorvi::project::projectHitFields;
using zorvi::project::projectSampleFields;

namespace
{
// Copies the bit pattern instead of converting the number: 0x80000000u becomes negative zero,
// where a cast would give 2147483648.0f. This lets the tests place exact bits in the overview
// tables.
float fromBits (juce::uint32 bits)
{
    float value;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

// The reverse of fromBits. Comparing bits rather than floats is what tells negative zero from
// zero, since -0.0f == 0.0f is true.
juce::uint32 bitsOf (float value)
{
    juce::uint32 bits;
    std::memcpy (&bits, &value, sizeof (bits));
    return bits;
}

// A sample whose every bound member holds a value of its own.
Processor::CapturedSample makeDistinctSample()
{
    Processor::CapturedSample s;
    for (int i = 0; i < Processor::numCaptureSlots; ++i)
    {
        const auto k = (size_t) i;
        // The quotes, angle brackets and ampersand all have a meaning in XML markup, so the name
        // checks that such characters come back as they were. The index tells the slots apart.
        s.slotNames[k] = "Slot \"" + juce::String (i) + "\" <&>";
        s.slotChannelStarts[k] = i;
        // The small cycles here and below cannot give every slot its own value, but two
        // neighbouring slots always differ, so a value read into the next slot still shows.
        s.slotChannelCounts[k] = i % 3;
        // The added constant keeps slot 0 away from zero. Without it, a peak that was lost and
        // read back as 0 would look right for that slot.
        s.slotPeaks[k] = 0.1f * (float) i + 0.013f;
        s.slotRms[k] = 0.01f * (float) i + 0.0007f;
        // Alternates between two values the reader accepts, the negative one standing for a
        // floating-point source. Any replacement must be an accepted depth too, or the reader
        // refuses the whole sample.
        s.sourceFormat[k] = i % 2 == 0 ? -32 : 24;
        s.slotAppliedEndSamples[k] = 1000 + i;
        s.slotDetectedEndSamples[k] = 2000 + i;
        s.slotAppliedFadeOutSamples[k] = 300 + i;
        s.requestedManualEnd[k] = i % 2 == 1;
        s.requestedEndMs[k] = 400 + i;
        s.requestedSlotFadeOutMs[k] = 50 + i;
        s.requestedSlotFadeCurve[k] = (Processor::SampleFadeCurve) (i % 3);
        for (size_t j = 0; j < Processor::waveformPointsPerSlot; ++j)
        {
            // Minimum and maximum mirror each other, so swapped tables show by sign: slot 3, point
            // 100 holds about -3.1 in one and 3.1 in the other. Slot number and point both enter
            // the value, so a shifted index shows as well.
            s.slotWaveforms.writable().slotWaveformMinimum[k][j] = -0.001f * (float) j - (float) i;
            s.slotWaveforms.writable().slotWaveformMaximum[k][j] = 0.001f * (float) j + (float) i;
        }
    }
    // Bits that text numbers lose unless they are kept as bits.
    s.slotWaveforms.writable().slotWaveformMinimum[2][7] = fromBits (0x80000000u);
    // The smallest positive denormal, placed in the last point of the last slot. The maximum table
    // follows the minimum table in the stored block, so these are also the block's final four
    // bytes.
    s.slotWaveforms.writable().slotWaveformMaximum[9][511] = fromBits (0x00000001u);
    s.peak = 0.987654321f;
    s.rms = 1.0e-7f;
    // The half keeps a reader that goes through a whole number from passing: it would return 44100
    // or 44101.
    s.sampleRate = 44100.5;
    s.sourceOrder = 17;
    s.punchRecorded = true;
    // Must be above zero here, because a count of zero is not written at all and would leave the
    // attribute untested.
    s.droppedDeviceCycles = 5;
    s.appliedOffsetSamples = -240;
    s.appliedFadeOutSamples = 7200;
    s.requestedOffsetMs = -7;
    s.requestedFadeOutMs = 210;
    s.requestedFadeCurve = Processor::SampleFadeCurve::Exponential;
    s.requestedAutoEndThresholdDb = 9;
    s.requestedAutoEndPadMs = 333;
    s.liveSourceStartSearchSample = 2205;
    s.sourceZeroStartSample = 2300;
    // Has to equal sourceZeroStartSample: the reader refuses an anchor of 2301 beside a start of
    // 2300. Change the two together, or every test that reads this sample back fails.
    s.autoTrimZeroStartSample = 2300;
    s.sourceLeadSlot = 4;
    s.layerNormalizationGain = 1.2589254f;
    // Has to stay within -120 to 120, the range the reader accepts. The value is exact in binary,
    // so it has no rounding of its own.
    s.dynamicsGainDb = -3.25f;
    s.preserveAutomaticTailToBoundary = true;
    return s;
}

// The field set serves both directions through one non-const reference, with the last argument
// choosing: false writes the members to the element, true reads them back. Taking the sample by
// value lets callers pass a const one and keeps theirs untouched.
juce::XmlElement writeSample (Processor::CapturedSample sample)
{
    juce::XmlElement element ("SAMPLE");
    projectSampleFields (element, sample, false);
    return element;
}

// Reads `element` over a default sample; the error text, or "" when it was accepted.
juce::String readSample (juce::XmlElement element, Processor::CapturedSample& sample)
{
    // Only std::runtime_error counts as a refusal and becomes text; any other kind of exception
    // leaves the function and fails the test. The element is a copy, so reading cannot alter the
    // one the caller goes on to inspect.
    try
    {
        projectSampleFields (element, sample, true);
        return {};
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
}

// Dereferences the child without a check, so the sample must still have its WAVEFORMS element. An
// edit that removes all children must not call this afterwards.
juce::XmlElement& waveformsOf (juce::XmlElement& sample)
{
    return *sample.getChildByName ("WAVEFORMS");
}

// Swaps the stored overview text for the encoding of `block` and leaves the attributes of the
// element alone. The encoding name therefore stays valid, and a case built with this fails or
// passes on the block alone.
void setBlock (juce::XmlElement& sample, const juce::MemoryBlock& block)
{
    auto& waveforms = waveformsOf (sample);
    // The text is itself a child element. Without this, the new text would be added after the old
    // one and the two would be read as one string.
    waveforms.deleteAllChildElements();
    waveforms.addTextElement (block.toBase64Encoding());
}

// Filled with zeros, which read as 0.0f everywhere. A block of the wrong size is thus refused for
// its size and not for a value in it.
juce::MemoryBlock blockOfSize (size_t bytes)
{
    juce::MemoryBlock block (bytes, true);
    return block;
}
} // namespace

// Catches a member the sample's field set forgets, writes in a lossy form, or reads back into the
// wrong member; overview bits (negative zero, denormals) included.
TEST (ProjectFieldSets, SampleSurvivesWritingAndReadingInEveryMember)
{
    const auto original = makeDistinctSample();
    auto element = writeSample (original);
    Processor::CapturedSample back;
    // Stops the test at once when the sample is refused, since the comparisons below would then
    // only report members that were never read.
    ASSERT_EQ (readSample (element, back), "");

    EXPECT_EQ (back.slotNames, original.slotNames);
    EXPECT_EQ (back.slotChannelStarts, original.slotChannelStarts);
    EXPECT_EQ (back.slotChannelCounts, original.slotChannelCounts);
    EXPECT_EQ (back.slotPeaks, original.slotPeaks);
    EXPECT_EQ (back.slotRms, original.slotRms);
    // Compares bytes, because comparing floats would accept a plain zero in place of the negative
    // zero set in slot 2.
    EXPECT_EQ (std::memcmp (&back.slotWaveforms.get(), &original.slotWaveforms.get(), sizeof (zorvi::audio::SampleOverviews::Tables)), 0);
    EXPECT_EQ (back.peak, original.peak);
    EXPECT_EQ (back.rms, original.rms);
    EXPECT_EQ (back.sampleRate, original.sampleRate);
    EXPECT_EQ (back.sourceFormat, original.sourceFormat);
    EXPECT_EQ (back.sourceOrder, original.sourceOrder);
    EXPECT_EQ (back.punchRecorded, original.punchRecorded);
    EXPECT_EQ (back.droppedDeviceCycles, original.droppedDeviceCycles);
    EXPECT_EQ (back.appliedOffsetSamples, original.appliedOffsetSamples);
    EXPECT_EQ (back.appliedFadeOutSamples, original.appliedFadeOutSamples);
    EXPECT_EQ (back.slotAppliedEndSamples, original.slotAppliedEndSamples);
    EXPECT_EQ (back.slotDetectedEndSamples, original.slotDetectedEndSamples);
    EXPECT_EQ (back.slotAppliedFadeOutSamples, original.slotAppliedFadeOutSamples);
    EXPECT_EQ (back.requestedOffsetMs, original.requestedOffsetMs);
    EXPECT_EQ (back.requestedManualEnd, original.requestedManualEnd);
    EXPECT_EQ (back.requestedEndMs, original.requestedEndMs);
    EXPECT_EQ (back.requestedFadeOutMs, original.requestedFadeOutMs);
    EXPECT_EQ (back.requestedSlotFadeOutMs, original.requestedSlotFadeOutMs);
    EXPECT_EQ (back.requestedFadeCurve, original.requestedFadeCurve);
    EXPECT_EQ (back.requestedSlotFadeCurve, original.requestedSlotFadeCurve);
    EXPECT_EQ (back.requestedAutoEndThresholdDb, original.requestedAutoEndThresholdDb);
    EXPECT_EQ (back.requestedAutoEndPadMs, original.requestedAutoEndPadMs);
    EXPECT_EQ (back.liveSourceStartSearchSample, original.liveSourceStartSearchSample);
    EXPECT_EQ (back.sourceZeroStartSample, original.sourceZeroStartSample);
    EXPECT_EQ (back.autoTrimZeroStartSample, original.autoTrimZeroStartSample);
    EXPECT_EQ (back.sourceLeadSlot, original.sourceLeadSlot);
    EXPECT_EQ (back.layerNormalizationGain, original.layerNormalizationGain);
    EXPECT_EQ (back.dynamicsGainDb, original.dynamicsGainDb);
    EXPECT_EQ (back.preserveAutomaticTailToBoundary, original.preserveAutomaticTailToBoundary);

    // The overviews are one block of 40,960 bytes, not 10,240 attributes.
    const auto& waveforms = waveformsOf (element);
    EXPECT_EQ (waveforms.getStringAttribute ("encoding"), "float32le-v1");
    // The length follows from the block: 40,960 bytes are 327,680 bits, which at six bits a
    // character need 54,614 characters, and the leading "40960." adds six more.
    EXPECT_EQ (waveforms.getAllSubText().length(), 54620);
    EXPECT_TRUE (waveforms.getAllSubText().startsWith ("40960."));
    // The per-value attributes are a form the reader still accepts, so writing them beside the
    // block would go unnoticed by the comparisons above.
    EXPECT_FALSE (element.hasAttribute ("slotWaveformMinimum_0_0"));
    // The first and last attribute names pin the order in which the members are written, which the
    // round trip alone would not notice.
    EXPECT_EQ (element.getAttributeName (0), "slotNames_0");
    EXPECT_EQ (element.getAttributeName (element.getNumAttributes() - 1), "preserveAutomaticTailToBoundary");
}

// Catches a missing-audio mark lost between save and open, one that the shape the open cuts a
// file to drops, and a whole take stored otherwise than before the mark was stored (a file of
// the older form must open as it did, with no take marked).
TEST (ProjectFieldSets, AMissingAudioMarkIsStoredOnlyOnADamagedTake)
{
    // Covers the count that means no damage, the smallest one that marks a take, an ordinary one,
    // and the highest the reader accepts.
    for (const int cycles : { 0, 1, 5, zorvi::maxCountedDroppedDeviceCycles })
    {
        SCOPED_TRACE (cycles);
        auto sample = makeDistinctSample();
        sample.droppedDeviceCycles = cycles;
        auto element = writeSample (sample);
        EXPECT_EQ (element.hasAttribute ("droppedDeviceCycles"), cycles > 0);
        // Cutting comes between writing and reading, so an attribute that the shape does not list
        // is gone before the read and the count comes back as 0.
        zorvi::project::cutToShape (element, zorvi::project::projectSampleShape());
        Processor::CapturedSample back;
        // A value that no case uses. With cycles at 0 the attribute is missing, and a reader that
        // merely left the member alone would return 99 instead of 0.
        back.droppedDeviceCycles = 99;
        ASSERT_EQ (readSample (element, back), "");
        EXPECT_EQ (back.droppedDeviceCycles, cycles);
    }
}

// One change to a valid written sample and what reading it must then give. `error` is the exact
// message, with "" meaning accepted; `check` looks at the values read and may be left empty, as it
// is for the refusals.
struct SampleReadCase
{
    // Becomes part of the test's name in GoogleTest, so it must be unique among the cases and made
    // of letters and digits, without spaces.
    const char* name;
    std::function<void (juce::XmlElement&)> edit;
    const char* error;
    std::function<void (const Processor::CapturedSample&)> check;
};

class ProjectSampleReading : public ::testing::TestWithParam<SampleReadCase>
{
};

// Catches a refusal that is missing, a value at the limit that is refused, and a missing
// attribute that reads as something else than its stated value.
TEST_P (ProjectSampleReading, RefusesOrAcceptsAtTheLimits)
{
    // Each case starts from a freshly written, fully valid sample, so the one edit is the only
    // possible reason for a refusal.
    auto element = writeSample (makeDistinctSample());
    GetParam().edit (element);
    Processor::CapturedSample sample;
    EXPECT_EQ (readSample (element, sample), GetParam().error);
    if (GetParam().check)
        GetParam().check (sample);
}

// Limits are tried in pairs, such as a gain of 120 accepted and 120.5 refused. The numbers beyond
// 32 bits are chosen for what they would wrap to: 4294967320 is 2^32 + 24 and would pass as a
// 24-bit source, and 4294967299 would pass as 3 dropped cycles. Missing attributes have stated
// values: 0 for depth, gain and dropped cycles, but -1 for the anchor.
INSTANTIATE_TEST_SUITE_P (
    Cases, ProjectSampleReading,
    ::testing::Values (
        SampleReadCase { "encodingInAnotherCase", [] (auto& e) { waveformsOf (e).setAttribute ("encoding", "float32LE-v1"); },
                         "Unsupported waveform encoding", {} },
        SampleReadCase { "encodingMissing", [] (auto& e) { waveformsOf (e).removeAttribute ("encoding"); }, "Unsupported waveform encoding", {} },
        SampleReadCase { "blockFourBytesShort", [] (auto& e) { setBlock (e, blockOfSize (40956)); }, "Invalid waveform block", {} },
        SampleReadCase { "blockFourBytesLong", [] (auto& e) { setBlock (e, blockOfSize (40964)); }, "Invalid waveform block", {} },
        SampleReadCase { "textTooLong", [] (auto& e) {
                             // The 81,921 characters are one more than twice the block's 40,960
                             // bytes, far above the 54,620 that a valid block takes.
                             auto& w = waveformsOf (e);
                             w.deleteAllChildElements();
                             w.addTextElement (juce::String::repeatedString ("A", 81921));
                         }, "Invalid waveform block", {} },
        SampleReadCase { "textWithoutByteCount", [] (auto& e) {
                             // Characters that are legal in the encoding but have no number and
                             // dot before them, so the size of the block cannot be known.
                             auto& w = waveformsOf (e);
                             w.deleteAllChildElements();
                             w.addTextElement ("ABCDEFGH");
                         }, "Invalid waveform block", {} },
        SampleReadCase { "overviewValueInfinite", [] (auto& e) {
                             // One infinity among zeros, at byte 2,800. That is value 700, which
                             // lies in the minimum table at slot 1, point 188, so a check of only
                             // the first slot or the ends of the block would miss it.
                             auto block = blockOfSize (40960);
                             const juce::uint32 infinity = 0x7f800000u;
                             block.copyFrom (&infinity, 4 * 700, 4);
                             setBlock (e, block);
                         }, "Invalid waveform value", {} },
        SampleReadCase { "overviewValueNotANumber", [] (auto& e) {
                             // All exponent bits set and a nonzero fraction make this a NaN. It
                             // fills bytes 40,956 to 40,959, the very last value, so a check that
                             // stops one value early lets it through.
                             auto block = blockOfSize (40960);
                             const juce::uint32 nan = 0xffc00001u;
                             block.copyFrom (&nan, 40956, 4);
                             setBlock (e, block);
                         }, "Invalid waveform value", {} },
        SampleReadCase { "waveformsTagInLowerCase", [] (auto& e) { waveformsOf (e).setTagName ("waveforms"); }, "",
                         [] (const auto& s) { EXPECT_EQ (bitsOf (s.slotWaveforms->slotWaveformMinimum[2][7]), 0x80000000u); } },
        SampleReadCase { "noOverviewsAtAll", [] (auto& e) { e.deleteAllChildElements(); }, "",
                         [] (const auto& s) { EXPECT_EQ (s.slotWaveforms->slotWaveformMaximum[9][511], 0.0f); EXPECT_EQ (s.slotWaveforms->slotWaveformMinimum[0][0], 0.0f); } },
        SampleReadCase { "legacyOverviewAttributes", [] (auto& e) {
                             // With the block gone, the reader takes overviews from one attribute
                             // per value, named by table, slot and point. The value 0.75 is exact
                             // in binary, so the check can ask for equality.
                             e.deleteAllChildElements();
                             e.setAttribute ("slotWaveformMaximum_3_100", 0.75);
                         }, "", [] (const auto& s) { EXPECT_EQ (s.slotWaveforms->slotWaveformMaximum[3][100], 0.75f); } },
        SampleReadCase { "floatingPointSourceAccepted", [] (auto& e) { e.setAttribute ("sourceFormat_3", -32); }, "",
                         [] (const auto& s) { EXPECT_EQ (s.sourceFormat[3], -32); } },
        SampleReadCase { "sourceDepth12", [] (auto& e) { e.setAttribute ("sourceFormat_3", 12); }, "Invalid source bit depth", {} },
        SampleReadCase { "sourceDepthMinus16", [] (auto& e) { e.setAttribute ("sourceFormat_3", -16); }, "Invalid source bit depth", {} },
        SampleReadCase { "sourceDepth20", [] (auto& e) { e.setAttribute ("sourceFormat_0", 20); }, "Invalid source bit depth", {} },
        SampleReadCase { "sourceDepthBeyond32Bits", [] (auto& e) { e.setAttribute ("sourceFormat_0", "4294967320"); }, "Invalid source bit depth", {} },
        SampleReadCase { "sourceDepthMissing", [] (auto& e) { e.removeAttribute ("sourceFormat_5"); }, "",
                         [] (const auto& s) { EXPECT_EQ (s.sourceFormat[5], 0); } },
        SampleReadCase { "anchorMissing", [] (auto& e) { e.removeAttribute ("autoTrimZeroStartSample"); }, "",
                         [] (const auto& s) { EXPECT_EQ (s.autoTrimZeroStartSample, -1); } },
        SampleReadCase { "anchorMinusTwo", [] (auto& e) { e.setAttribute ("autoTrimZeroStartSample", -2); }, "Invalid Auto Trim anchor", {} },
        SampleReadCase { "anchorElsewhere", [] (auto& e) { e.setAttribute ("autoTrimZeroStartSample", 2301); }, "Invalid Auto Trim anchor", {} },
        SampleReadCase { "anchorEmptyText", [] (auto& e) { e.setAttribute ("autoTrimZeroStartSample", ""); }, "Invalid Auto Trim anchor", {} },
        SampleReadCase { "gainPlus120", [] (auto& e) { e.setAttribute ("dynamicsGainDb", "120"); }, "",
                         [] (const auto& s) { EXPECT_EQ (s.dynamicsGainDb, 120.0f); } },
        SampleReadCase { "gainMinus120", [] (auto& e) { e.setAttribute ("dynamicsGainDb", "-120"); }, "", {} },
        SampleReadCase { "gain120Point5", [] (auto& e) { e.setAttribute ("dynamicsGainDb", "120.5"); }, "Invalid dynamics gain", {} },
        SampleReadCase { "gainInfinite", [] (auto& e) { e.setAttribute ("dynamicsGainDb", "inf"); }, "Invalid dynamics gain", {} },
        SampleReadCase { "gainMissing", [] (auto& e) { e.removeAttribute ("dynamicsGainDb"); }, "",
                         [] (const auto& s) { EXPECT_EQ (s.dynamicsGainDb, 0.0f); } },
        SampleReadCase { "droppedCyclesMissing", [] (auto& e) { e.removeAttribute ("droppedDeviceCycles"); }, "",
                         [] (const auto& s) { EXPECT_EQ (s.droppedDeviceCycles, 0); } },
        SampleReadCase { "droppedCyclesNegative", [] (auto& e) { e.setAttribute ("droppedDeviceCycles", -1); }, "Invalid dropped device cycles", {} },
        SampleReadCase { "droppedCyclesBeyondTheCount", [] (auto& e) { e.setAttribute ("droppedDeviceCycles", (1 << 30) + 1); },
                         "Invalid dropped device cycles", {} },
        SampleReadCase { "droppedCyclesBeyond32Bits", [] (auto& e) { e.setAttribute ("droppedDeviceCycles", "4294967299"); },
                         "Invalid dropped device cycles", {} },
        SampleReadCase { "peakNotANumber", [] (auto& e) { e.setAttribute ("peak", "nan"); }, "Invalid project number", {} },
        SampleReadCase { "fadeCurveOutOfRangeKept", [] (auto& e) { e.setAttribute ("requestedFadeCurve", 7); }, "",
                         [] (const auto& s) { EXPECT_EQ ((int) s.requestedFadeCurve, 7); } },
        // A slot name is cut to the 128 characters of a legal file name, as the slot's own.
        SampleReadCase { "slotNameCutToAFileNamesLength", [] (auto& e) { e.setAttribute ("slotNames_4", juce::String::repeatedString ("Room ", 1000)); }, "",
                         [] (const auto& s) { EXPECT_EQ (s.slotNames[4], juce::String::repeatedString ("Room ", 1000).substring (0, 128)); } }),
    [] (const auto& info) { return std::string (info.param.name); });

// Catches a hit reader that keeps the default record's values for missing attributes, or an
// analysis binding that drops the 64-bit lead length.
TEST (ProjectFieldSets, HitAndAnalysisReadEveryMemberThroughTheBinder)
{
    // The element has no attributes at all, while the record is given values other than zero and
    // false first. Reading must overwrite them, not leave them standing.
    juce::XmlElement bare ("HIT");
    Processor::OfflineImportHit hit;
    hit.peakDb = -100.0f;
    hit.included = true;
    projectHitFields (bare, hit, true);
    EXPECT_EQ (hit.peakDb, 0.0f);
    EXPECT_FALSE (hit.included);
    EXPECT_EQ (hit.sourceSample, 0);

    Processor::OfflineImportAnalysis analysis;
    // Larger than 32 bits can hold: cut to 32 bits it would become 705032704.
    analysis.leadLengthSamples = 5000000000LL;
    analysis.velocityNormalizationGainDb[11] = -2.5f;
    analysis.sampleRate = 96000.0;
    juce::XmlElement element ("IMPORT");
    projectAnalysisFields (element, analysis, false);
    // Checks the stored text before reading it back, so a loss in writing is told apart from a
    // loss in reading.
    EXPECT_EQ (element.getStringAttribute ("leadLengthSamples"), "5000000000");
    Processor::OfflineImportAnalysis back;
    projectAnalysisFields (element, back, true);
    EXPECT_EQ (back.leadLengthSamples, 5000000000LL);
    EXPECT_EQ (back.velocityNormalizationGainDb[11], -2.5f);
    EXPECT_EQ (back.sampleRate, 96000.0);
    EXPECT_EQ (element.getAttributeName (0), "leadFileIndex");
}

// Catches MIDI settings limited while they are read (the caller makes them valid), or a member
// the MIDI field set forgets.
TEST (ProjectFieldSets, MidiSettingsAreReadAsStored)
{
    // Starts from settings that are already valid, then changes a few members so that their values
    // can be recognised after reading.
    auto settings = zorvi::MidiSamplingSequence::sanitise ({});
    settings.midiNotes[3] = 77;
    settings.velocityPoints[11] = 99;
    settings.monitor = false;
    juce::XmlElement element ("MIDI");
    zorvi::project::projectMidiFields (element, settings, false);
    // The sum is 37. Counting the attributes catches a forgotten member even when its value is not
    // among those compared below; a new member in the field set must be added here.
    EXPECT_EQ (element.getNumAttributes(), 1 + 12 + 5 + 1 + 12 + 6);
    EXPECT_EQ (element.getAttributeName (0), "midiNote");
    EXPECT_EQ (element.getAttributeName (element.getNumAttributes() - 1), "renderMode");

    // Overwrites two stored values after the count was taken. MIDI has 16 channels, so 40 is out
    // of range and would come back changed if the reader limited it.
    element.setAttribute ("renderMode", 9);
    element.setAttribute ("midiChannel", 40);
    zorvi::MidiSamplingSettings back;
    zorvi::project::projectMidiFields (element, back, true);
    EXPECT_EQ (back.renderMode, 9);
    EXPECT_EQ (back.midiChannel, 40);
    EXPECT_EQ (back.midiNotes[3], 77);
    EXPECT_EQ (back.velocityPoints[11], 99);
    EXPECT_FALSE (back.monitor);
}

// Catches overview text that is not the framework's encoding of the block (a group of bits taken
// in the wrong order, the short last group, the length before the dot): the stored text of tables
// of arbitrary bits is exactly what MemoryBlock::toBase64Encoding makes of their bytes.
TEST (ProjectFieldSets, OverviewTextIsTheFrameworksEncodingOfTheBlock)
{
    // Fixed seeds give the same tables on each run, so a failure can be repeated from the seed in
    // its message.
    for (const int seed : { 1, 2, 3 })
    {
        auto sample = makeDistinctSample();
        auto& tables = sample.slotWaveforms.writable();
        juce::Random random (seed);
        std::vector<std::uint8_t> bytes;
        // This order is the layout of the block: the whole minimum table, then the whole maximum
        // table, each slot by slot and point by point. Changing it here or in the writer alone
        // breaks the comparison.
        for (auto* overviews : { &tables.slotWaveformMinimum, &tables.slotWaveformMaximum })
            for (auto& slot : *overviews)
                for (float& value : slot)
                {
                    // Any of the 2^32 patterns may come up, infinities and NaNs included. The
                    // reader refuses those, so this test only writes and never reads the sample
                    // back.
                    value = fromBits ((juce::uint32) random.nextInt());
                    const auto bits = bitsOf (value);
                    // Lowest byte first, whatever the byte order of the machine: the bits
                    // 0x12345678 are added as 78, 56, 34, 12.
                    for (int b = 0; b < 4; ++b)
                        bytes.push_back ((std::uint8_t) (bits >> (8 * b)));
                }
        const auto element = writeSample (sample);
        // The block's 327,680 bits do not divide by six: 54,613 full groups leave two bits over,
        // so each seed also exercises the short last character.
        const juce::MemoryBlock block (bytes.data(), bytes.size());
        EXPECT_EQ (element.getChildByName ("WAVEFORMS")->getAllSubText(), block.toBase64Encoding()) << "seed " << seed;
    }
}
