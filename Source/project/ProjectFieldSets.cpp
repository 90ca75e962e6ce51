/*
 * Binds a captured sample, the import analysis, an analysed hit and the MIDI settings to the
 * attributes of an XML element, with the same list of calls saving and loading a record. Plain
 * members go straight through a Fields binder, while members with a special form or a limit of
 * their own take separate branches for the two directions. The sample's waveform overviews travel
 * as one text block in a child element, packed and unpacked by the helpers at the top. The shape
 * function runs the sample writer on a default sample to learn its attribute names, then adds by
 * hand those that such a run does not produce. The attribute names are the file format: a changed
 * name no longer finds what earlier files stored.
 */
#include "project/ProjectFieldSets.h"
#include "project/CheckedXml.h"
#include "project/Fields.h"
#include "project/ProjectFailure.h"
#include "project/ReadLimits.h"

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorvi::project
{
namespace
{
using Processor = ZorviQuendalAudioProcessor;

constexpr const char* waveformEncoding = "float32le-v1";
// The factor 2 stands for the two tables, minima and maxima. The writer and the reader both walk
// the tables in full, so this product has to match their real dimensions.
constexpr int waveformValueCount = 2 * Processor::numCaptureSlots * Processor::waveformPointsPerSlot;
constexpr size_t waveformBlockBytes = (size_t) waveformValueCount * 4;
// Has to stay at or above the length toBase64Text gives for waveformBlockBytes. If more slots or
// points make the block's text longer than this, the reader refuses what the writer has just
// saved.
constexpr int maxWaveformTextLength = 81920;
constexpr double maxDynamicsGainDb = 120.0;

// Marked as not returning, so the checks below need no else branch after a refusal. Callers pass
// audioDamaged for a bad waveform block and documentCheck for a refused attribute.
[[noreturn]] void fail (ProjectFailureKind kind, const char* message)
{
    failProject (kind, message);
}

// Slot 3 of "slotNames" becomes "slotNames_3". projectSampleShape finds the slot names again by
// the "slotNames_" start, so the separator must change in both places or in neither.
juce::String slotAttribute (const char* name, int slot)
{
    return juce::String (name) + "_" + juce::String (slot);
}

// An attribute read the way the C library's atoi reads it, where the value is then tested against
// a short list: text beyond 32 bits cannot be one of the accepted values, so it reads as INT_MIN.
int readTestedInteger (const juce::String& text)
{
    // Read wide first, because a direct cast to int could turn a wrong number into an accepted
    // one: 4294967312 is 2^32 + 16 and would wrap to a bit depth of 16.
    const auto wide = readInteger64 (text);
    if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::min();
    return (int) wide;
}

// Tested on reading alone; the writer stores whatever the sample holds. A new source format
// therefore has to be added here too, or projects saved with it are refused when they are opened.
bool isAcceptedSourceBitDepth (int value) noexcept
{
    switch (value)
    {
        case -64: case -32: case 0: case 8: case 16: case 24: case 32: case 64:
            return true;
        default:
            return false;
    }
}

// The text MemoryBlock::toBase64Encoding makes of `size` bytes: the byte count, a dot, then every 6
// bits from the lowest bit of the first byte on as one character of the framework's table, the
// last group short. Made three bytes (four characters) at a time instead of bit by bit.
juce::String toBase64Text (const std::uint8_t* bytes, size_t size)
{
    static constexpr char table[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    std::string text = std::to_string (size) + ".";
    const auto prefix = text.size();
    // Rounds the bit count up to whole characters: 4 bytes are 32 bits, and (32 + 5) / 6 gives 6,
    // four for the first three bytes and two for the one left over. The writes below go through a
    // bare pointer, so this length must match them exactly.
    text.resize (prefix + (size * 8 + 5) / 6);
    auto* out = &text[prefix];
    size_t i = 0;
    for (; i + 3 <= size; i += 3)
    {
        // The first byte takes the lowest bits, unlike standard Base64, where it takes the
        // highest. Bytes 1, 0, 0 make the group 1, whose lowest six bits pick "A" and the rest
        // ".", so the whole text is "3.A...".
        const std::uint32_t group = (std::uint32_t) bytes[i] | (std::uint32_t) bytes[i + 1] << 8 | (std::uint32_t) bytes[i + 2] << 16;
        *out++ = table[group & 63u];
        *out++ = table[(group >> 6) & 63u];
        *out++ = table[(group >> 12) & 63u];
        *out++ = table[group >> 18];
    }
    if (const auto left = size - i; left > 0)
    {
        // One byte left gives two characters, the second carrying 2 bits; two bytes left give
        // three, the last carrying 4 bits. A lone byte 255 splits into 63 and 3, which makes
        // "1.+C".
        const std::uint32_t group = (std::uint32_t) bytes[i] | (left > 1 ? (std::uint32_t) bytes[i + 1] << 8 : 0u);
        *out++ = table[group & 63u];
        *out++ = table[(group >> 6) & 63u];
        // The third character exists only when a second byte does. Writing it for a single byte
        // would run past the length set above.
        if (left > 1)
            *out++ = table[group >> 12];
    }
    return juce::String (text.data(), text.size());
}

void writeWaveforms (juce::XmlElement& element, const Processor::CapturedSample& sample)
{
    // Every value's bits as 4 little-endian bytes, minima then maxima, slot by slot.
    std::vector<std::uint8_t> block (waveformBlockBytes);
    // Advanced without a bounds check, so the two tables together must hold exactly
    // waveformValueCount values. The order of the loops is part of the format and is repeated in
    // readWaveforms.
    auto* out = block.data();
    const auto& tables = sample.slotWaveforms.get();
    for (const auto* overviews : { &tables.slotWaveformMinimum, &tables.slotWaveformMaximum })
    {
        for (const auto& slot : *overviews)
        {
            for (const float value : slot)
            {
                std::uint32_t bits;
                // Copying the bits keeps the value exact, and the shifts below make the byte order
                // independent of the machine: 1.0f is 0x3f800000 and is stored as 00 00 80 3f.
                std::memcpy (&bits, &value, sizeof (bits));
                for (int b = 0; b < 4; ++b)
                    *out++ = (std::uint8_t) (bits >> (8 * b));
            }
        }
    }

    auto* waveforms = element.createNewChildElement ("WAVEFORMS");
    waveforms->setAttribute ("encoding", waveformEncoding);
    waveforms->addTextElement (toBase64Text (block.data(), block.size()));
}

void readWaveforms (const juce::XmlElement& waveforms, Processor::CapturedSample& sample)
{
    // Tested before the text is looked at, so a block in another encoding is refused rather than
    // decoded as floats.
    if (waveforms.getStringAttribute ("encoding") != waveformEncoding)
        fail (ProjectFailureKind::audioDamaged, "Unsupported waveform encoding");

    const auto text = waveforms.getAllSubText();
    juce::MemoryBlock block;
    // The length is tested first, so overlong text is refused before any decoding. The decoded
    // size must then match exactly, since the loops below read a fixed number of values and do not
    // test for the end of the stream.
    if (text.length() > maxWaveformTextLength || ! readBase64Block (text, waveformBlockBytes, block) || block.getSize() != waveformBlockBytes)
        fail (ProjectFailureKind::audioDamaged, "Invalid waveform block");

    // The stream reads from the block without a copy of its own, so the block must outlive it. Its
    // readInt takes little-endian bytes, the order writeWaveforms stores.
    juce::MemoryInputStream in (block, false);
    auto& tables = sample.slotWaveforms.writable();
    for (auto* overviews : { &tables.slotWaveformMinimum, &tables.slotWaveformMaximum })
    {
        for (auto& slot : *overviews)
        {
            for (float& value : slot)
            {
                const auto bits = (juce::uint32) in.readInt();
                // An exponent of all ones means infinity or NaN. 0x7f800000, infinity, is refused,
                // while 0x7f7fffff, the largest finite float, masks to 0x7f000000 and passes.
                // Values stored before a refused one stay in the tables.
                if ((bits & 0x7f800000u) == 0x7f800000u)
                    fail (ProjectFailureKind::audioDamaged, "Invalid waveform value");
                std::memcpy (&value, &bits, sizeof (value));
            }
        }
    }
}
} // namespace

void projectSampleFields (juce::XmlElement& element, Processor::CapturedSample& sample, bool reading)
{
    Fields fields (element, reading);

    for (int s = 0; s < Processor::numCaptureSlots; ++s)
    {
        // Held by reference so that the cut below changes the member just read. Writing skips the
        // cut and stores the name as the sample holds it.
        auto& name = sample.slotNames[(size_t) s];
        fields.field (slotAttribute ("slotNames", s), name);
        if (reading)
            name = limitNameLength (name);
    }
    fields.field ("slotChannelStarts", sample.slotChannelStarts);
    fields.field ("slotChannelCounts", sample.slotChannelCounts);
    fields.field ("slotPeaks", sample.slotPeaks);
    fields.field ("slotRms", sample.slotRms);

    // The block wins when it is present: single overview attributes in the same element are then
    // not read. Without the child, the older form is read through the binder.
    if (! reading)
        writeWaveforms (element, sample);
    else if (const auto* waveforms = findChildIgnoringCase (element, "WAVEFORMS"))
        readWaveforms (*waveforms, sample);
    else
    {
        // Files older than the block stored every overview value as an attribute of its own.
        auto& tables = sample.slotWaveforms.writable();
        fields.field ("slotWaveformMinimum", tables.slotWaveformMinimum);
        fields.field ("slotWaveformMaximum", tables.slotWaveformMaximum);
    }

    fields.field ("peak", sample.peak);
    fields.field ("rms", sample.rms);
    fields.field ("sampleRate", sample.sampleRate);

    for (int s = 0; s < Processor::numCaptureSlots; ++s)
    {
        const auto name = slotAttribute ("sourceFormat", s);
        if (! reading)
        {
            element.setAttribute (name, sample.sourceFormat[(size_t) s]);
            continue;
        }
        // Parsed and tested before it is stored, so a refused bit depth leaves this slot's former
        // value in the sample.
        const int value = readTestedInteger (fields.valueFor (name));
        if (! isAcceptedSourceBitDepth (value))
            fail (ProjectFailureKind::documentCheck, "Invalid source bit depth");
        sample.sourceFormat[(size_t) s] = value;
    }

    fields.field ("sourceOrder", sample.sourceOrder);
    fields.field ("punchRecorded", sample.punchRecorded);

    // The mark of a take whose audio the device dropped cycles of. Written only on such a take, so
    // that a whole take is stored as before it existed; a file without it marks nothing.
    if (! reading)
    {
        if (sample.droppedDeviceCycles > 0)
            element.setAttribute ("droppedDeviceCycles", sample.droppedDeviceCycles);
    }
    else
    {
        // A missing attribute sets the count to 0 rather than keeping what the record held. Text
        // beyond 32 bits comes back as INT_MIN and is refused by the test for negative values.
        const int cycles = element.hasAttribute ("droppedDeviceCycles") ? readTestedInteger (fields.valueFor ("droppedDeviceCycles")) : 0;
        if (cycles < 0 || cycles > zorvi::maxCountedDroppedDeviceCycles)
            fail (ProjectFailureKind::documentCheck, "Invalid dropped device cycles");
        sample.droppedDeviceCycles = cycles;
    }

    fields.field ("appliedOffsetSamples", sample.appliedOffsetSamples);
    fields.field ("appliedFadeOutSamples", sample.appliedFadeOutSamples);
    fields.field ("slotAppliedEndSamples", sample.slotAppliedEndSamples);
    fields.field ("slotDetectedEndSamples", sample.slotDetectedEndSamples);
    fields.field ("slotAppliedFadeOutSamples", sample.slotAppliedFadeOutSamples);
    fields.field ("requestedOffsetMs", sample.requestedOffsetMs);
    fields.field ("requestedManualEnd", sample.requestedManualEnd);
    fields.field ("requestedEndMs", sample.requestedEndMs);
    fields.field ("requestedFadeOutMs", sample.requestedFadeOutMs);
    fields.field ("requestedSlotFadeOutMs", sample.requestedSlotFadeOutMs);
    fields.field ("requestedFadeCurve", sample.requestedFadeCurve);
    fields.field ("requestedSlotFadeCurve", sample.requestedSlotFadeCurve);
    fields.field ("requestedAutoEndThresholdDb", sample.requestedAutoEndThresholdDb);
    fields.field ("requestedAutoEndPadMs", sample.requestedAutoEndPadMs);
    fields.field ("liveSourceStartSearchSample", sample.liveSourceStartSearchSample);
    // Must be bound before the Auto Trim anchor, which is compared with the value read here. Bound
    // later, the anchor would be tested against whatever the record held before.
    fields.field ("sourceZeroStartSample", sample.sourceZeroStartSample);

    if (! reading)
    {
        element.setAttribute ("autoTrimZeroStartSample", sample.autoTrimZeroStartSample);
    }
    else
    {
        const auto text = fields.valueFor ("autoTrimZeroStartSample");
        // -1 stands for no anchor, and a file without the attribute gets it too.
        const int anchor = element.hasAttribute ("autoTrimZeroStartSample") ? readTestedInteger (text) : -1;
        // With a sourceZeroStartSample of 480, an anchor of 480 or -1 passes and 481 is refused.
        if (anchor != -1 && anchor != sample.sourceZeroStartSample)
            fail (ProjectFailureKind::documentCheck, "Invalid Auto Trim anchor");
        sample.autoTrimZeroStartSample = anchor;
    }

    fields.field ("sourceLeadSlot", sample.sourceLeadSlot);
    fields.field ("layerNormalizationGain", sample.layerNormalizationGain);

    if (! reading)
    {
        element.setAttribute ("dynamicsGainDb", (double) sample.dynamicsGainDb);
    }
    else
    {
        auto text = fields.valueFor ("dynamicsGainDb");
        // Points into text, which therefore has to stay alive as a named variable. readDoubleValue
        // moves the pointer forward as it parses, so it cannot be given a temporary.
        auto pointer = text.getCharPointer();
        const double gain = juce::CharacterFunctions::readDoubleValue (pointer);
        // Tested as a double, before the narrowing to float. The finite test is needed for NaN,
        // which compares false with any limit and would slip past the second condition. Gains of
        // exactly 120 and -120 pass.
        if (! std::isfinite (gain) || std::abs (gain) > maxDynamicsGainDb)
            fail (ProjectFailureKind::documentCheck, "Invalid dynamics gain");
        sample.dynamicsGainDb = (float) gain;
    }

    fields.field ("preserveAutomaticTailToBoundary", sample.preserveAutomaticTailToBoundary);
}

const ElementShape& projectSampleShape()
{
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid. Calls from several threads at once are safe, as the language initialises a
    // local static once.
    static const ElementShape shape = [] {
        // Names are taken from the real writer, so a member newly bound in projectSampleFields
        // appears here by itself. An attribute written under a condition that the default sample
        // does not meet has to be added by hand below.
        auto attributes = numbersWrittenBy ([] (juce::XmlElement& element) {
            Processor::CapturedSample sample;
            projectSampleFields (element, sample, false);
        });
        // The overviews one value per attribute, named as the binder names a nested array
        // (written through it, each name would be looked for among all those before it).
        for (const auto* name : { "slotWaveformMinimum", "slotWaveformMaximum" })
            for (int slot = 0; slot < Processor::numCaptureSlots; ++slot)
                for (int point = 0; point < Processor::waveformPointsPerSlot; ++point)
                {
                    // The longest name is 19 characters, two underscores and two numbers of at
                    // most 11 characters each, 44 bytes with the terminating zero, so nothing is
                    // cut.
                    char text[64];
                    std::snprintf (text, sizeof (text), "%s_%d_%d", name, slot, point);
                    attributes.push_back (numberAttribute (text));
                }
        // Written only on a take that is missing audio, never by the default sample above.
        attributes.push_back (numberAttribute ("droppedDeviceCycles"));
        // The slot names are names (read cut to maxNameLength).
        for (auto& attribute : attributes)
            if (attribute.name.startsWith ("slotNames_"))
                attribute = nameAttribute (attribute.name);
        // The media members' names: one longer than any member name can be stays longer.
        for (const auto* name : { "audio", "raw" })
            attributes.push_back ({ name, maxPathBytes + 1, AttributeShape::Longer::cut });
        ElementShape waveforms { "WAVEFORMS", 1, {}, { nameAttribute ("encoding") } };
        // One more than readWaveforms accepts, so overlong text still arrives too long and is
        // refused there, instead of being cut to a length that passes.
        waveforms.mostTextCharacters = maxWaveformTextLength + 1;
        return ElementShape { "SAMPLE", Processor::matrixCellCount + 1, { waveforms }, attributes };
    }();
    return shape;
}

// Adds no check of its own to what the binder does. A new member needs a single call, which then
// serves both saving and loading.
void projectAnalysisFields (juce::XmlElement& element, Processor::OfflineImportAnalysis& analysis, bool reading)
{
    Fields fields (element, reading);
    fields.field ("leadFileIndex", analysis.leadFileIndex);
    fields.field ("velocityColumns", analysis.velocityColumns);
    fields.field ("roundRobinRows", analysis.roundRobinRows);
    fields.field ("rawCandidateCount", analysis.rawCandidateCount);
    fields.field ("automaticRetriggerMs", analysis.automaticRetriggerMs);
    fields.field ("layoutConfidence", analysis.layoutConfidence);
    fields.field ("velocityImpactMinimum", analysis.velocityImpactMinimum);
    fields.field ("velocityImpactMaximum", analysis.velocityImpactMaximum);
    fields.field ("velocityNormalizationGainDb", analysis.velocityNormalizationGainDb);
    fields.field ("normalizeVelocityLayers", analysis.normalizeVelocityLayers);
    fields.field ("midiScheduleAuthoritative", analysis.midiScheduleAuthoritative);
    fields.field ("normalizationTargetDb", analysis.normalizationTargetDb);
    fields.field ("normalizationAmount", analysis.normalizationAmount);
    fields.field ("leadNoiseFloorGain", analysis.leadNoiseFloorGain);
    fields.field ("sampleRate", analysis.sampleRate);
    fields.field ("leadLengthSamples", analysis.leadLengthSamples);
}

// Handles one hit per call, so the caller supplies an element for each hit and pairs them up.
void projectHitFields (juce::XmlElement& element, Processor::OfflineImportHit& hit, bool reading)
{
    Fields fields (element, reading);
    fields.field ("sourceSample", hit.sourceSample);
    fields.field ("timeSeconds", hit.timeSeconds);
    fields.field ("peakDb", hit.peakDb);
    fields.field ("dynamicsDb", hit.dynamicsDb);
    fields.field ("linkedPeakDb", hit.linkedPeakDb);
    fields.field ("attackMass80Db", hit.attackMass80Db);
    fields.field ("impactScore", hit.impactScore);
    fields.field ("velocityColumn", hit.velocityColumn);
    fields.field ("roundRobinRow", hit.roundRobinRow);
    fields.field ("included", hit.included);
    fields.field ("excludedByUser", hit.excludedByUser);
    fields.field ("automaticExtra", hit.automaticExtra);
    fields.field ("manualAssignment", hit.manualAssignment);
}

// The prefix lets the settings share an element with other attributes: "midi_" turns midiNote into
// "midi_midiNote", and an empty prefix leaves the name as it is. Reading must use the prefix the
// element was written with.
void projectMidiFields (juce::XmlElement& element, zorvi::MidiSamplingSettings& settings, bool reading, const juce::String& prefix)
{
    Fields fields (element, reading);
    fields.field (prefix + "midiNote", settings.midiNote);
    fields.field (prefix + "midiNotes", settings.midiNotes);
    // Bound separately from midiNotes, so after reading the count and the notes may disagree until
    // the caller has made the settings valid.
    fields.field (prefix + "midiNoteCount", settings.midiNoteCount);
    fields.field (prefix + "midiChannel", settings.midiChannel);
    fields.field (prefix + "minimumVelocity", settings.minimumVelocity);
    fields.field (prefix + "maximumVelocity", settings.maximumVelocity);
    fields.field (prefix + "velocityLayers", settings.velocityLayers);
    fields.field (prefix + "customVelocityMap", settings.customVelocityMap);
    fields.field (prefix + "velocityPoints", settings.velocityPoints);
    fields.field (prefix + "repetitions", settings.repetitions);
    fields.field (prefix + "noteLengthMs", settings.noteLengthMs);
    fields.field (prefix + "triggerIntervalMs", settings.triggerIntervalMs);
    fields.field (prefix + "monitor", settings.monitor);
    fields.field (prefix + "autoPreRun", settings.autoPreRun);
    fields.field (prefix + "renderMode", settings.renderMode);
}
} // namespace zorvi::project
