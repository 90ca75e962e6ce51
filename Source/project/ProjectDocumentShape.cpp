#include "project/ProjectDocumentShape.h"

#include "engine/PluginProcessor.h"
#include "import/StemAnalysis.h"
#include "project/EditorStateShape.h"
#include "project/ProjectEngineRecords.h"
#include "project/ProjectFieldSets.h"

namespace zorvi::project
{
namespace
{
using Processor = ZorviQuendalAudioProcessor;
using Attributes = std::vector<AttributeShape>;

Attributes numbers (std::initializer_list<const char*> names)
{
    Attributes attributes;
    for (const auto* name : names)
        attributes.push_back (numberAttribute (name));
    return attributes;
}

/** name_0 ... name_<count - 1>, as the field binder names an array's elements. */
void addIndexedNumbers (Attributes& attributes, const char* name, int count)
{
    for (int i = 0; i < count; ++i)
        attributes.push_back (numberAttribute (juce::String (name) + "_" + juce::String (i)));
}

Attributes rootAttributes()
{
    auto attributes = numbers ({ "version", "nextSourceOrder", "review", "preserveAssignments", "retakeStart", "retakeNext", "retakeEnd",
                                 "stopped", "lastRecording", "sourceMode", "captureMode", "importedSlotMask", "offlineRetrigger", "noiseMask" });
    // Compared whole with the product's name, which a cut one longer than it never equals.
    attributes.push_back (nameAttribute ("product"));
    addIndexedNumbers (attributes, "route", Processor::numCaptureSlots);
    addIndexedNumbers (attributes, "offlineNoise", Processor::numCaptureSlots);
    return attributes;
}

/** The processor's settings (readStateXml): its own values, its sampling plan and, of its SLOTS'
    children of any tag, the last of each slot's index. */
ElementShape stateShape()
{
    auto slotAttributes = numbers ({ "index", "enabled", "solo", "muted", "stereo", "input", "gainDb", "outputGainDb", "polarityInverted",
                                     "tailManual", "tailEndMs", "fadeOutMs", "fadeCurve", "appliedTailManual", "appliedTailEndMs",
                                     "appliedFadeOutMs", "appliedFadeCurve", "noiseFloorDb", "noiseFloorLearned" });
    slotAttributes.push_back (nameAttribute ("name"));
    const ElementShape slots { "SLOTS", 1, { { nullptr, 0, {}, slotAttributes, "index", Processor::numCaptureSlots } }, {} };
    return { "ZORVI_QUENDAL_STATE", 1, { samplingPlanShape(), slots },
             numbers ({ "schemaVersion", "columns", "rows", "clampVelocityStart", "clampVelocityEnd", "clampRoundRobinStart",
                        "clampRoundRobinEnd", "retriggerMs", "leadSlot", "uiScalePreset", "previewBpm", "previewDivision",
                        "sampleStartOffsetMs", "appliedSampleStartOffsetMs", "sampleFadeOutMs", "sampleFadeCurve",
                        "manualNoiseFloorEnabled", "manualNoiseFloorDb", "autoEndThresholdDb", "autoEndPadMs",
                        "appliedManualNoiseFloorEnabled", "appliedManualNoiseFloorDb", "appliedAutoEndThresholdDb",
                        "appliedAutoEndPadMs" }) };
}

ElementShape dynamicsShape()
{
    const auto settings = numbers ({ "adaptiveRr", "initialised", "curve", "low", "high", "amount", "tightness" });
    auto attributes = settings;
    attributes.push_back (numberAttribute ("pending"));
    return { "DYNAMICS", 1, { { "APPLIED", 1, {}, settings } }, attributes };
}

ElementShape matrixShape()
{
    Attributes cells;
    addIndexedNumbers (cells, "cell", Processor::matrixCellCount);
    return { "MATRIX", 1, {}, cells };
}

/** The analysis' fields and the import's own values, its SOURCEs' member path and file name, and
    its HITs' fields. One SOURCE and one HIT more than the open takes are built, so that it still
    refuses a document that holds more. */
ElementShape importShape()
{
    auto attributes = numbersWrittenBy ([] (juce::XmlElement& element) {
        Processor::OfflineImportAnalysis analysis;
        projectAnalysisFields (element, analysis, false);
    });
    for (const auto* name : { "lead", "offset", "fade", "curve", "noiseEnabled", "noise", "valid", "processingValid" })
        attributes.push_back (numberAttribute (name));
    const auto hitAttributes = numbersWrittenBy ([] (juce::XmlElement& element) {
        Processor::OfflineImportHit hit;
        projectHitFields (element, hit, false);
    });
    // A SOURCE's name is kept only whole: one longer than a file name is never a source's second
    // name (namedSourceFile), as a cut one would be another's.
    const Attributes sourceAttributes { pathAttribute ("path"), { "name", 255, AttributeShape::Longer::droppedPath } };
    return { "IMPORT", 1,
             { { "SOURCE", maxProjectSources + 1, {}, sourceAttributes }, { "HIT", zorvi::stemImport::maxImportedHits + 1, {}, hitAttributes } },
             attributes };
}

ElementShape midiShape()
{
    return { "MIDI", 1, {}, numbersWrittenBy ([] (juce::XmlElement& element) {
                 zorvi::MidiSamplingSettings settings;
                 projectMidiFields (element, settings, false);
             }) };
}

ElementShape punchShape()
{
    auto attributes = numbers ({ "targetModel", "active", "column", "row", "index" });
    const auto arrays = numbersWrittenBy ([] (juce::XmlElement& element) {
        Processor::PunchTargetSnapshot targets;
        projectPunchArrays (element, targets, true, false);
    });
    attributes.insert (attributes.end(), arrays.begin(), arrays.end());
    return { "PUNCH", 1, {}, attributes };
}
} // namespace

const ElementShape& projectDocumentShape()
{
    static const ElementShape shape { "ZORVI_PROJECT", 1,
                                      { stateShape(), dynamicsShape(), projectSampleShape(), matrixShape(), importShape(), midiShape(),
                                        punchShape(), editorStateShape() },
                                      rootAttributes() };
    return shape;
}
} // namespace zorvi::project
