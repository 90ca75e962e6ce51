// The processor's settings as one XML element (plug-in state, project state, presets), the factory
// state and applying a preset. Message thread, or the project job thread.

#include "project/ProcessorStateValues.h"
#include "project/CheckedXml.h"
#include "project/ReadLimits.h"

namespace
{
using zorvi::project::findChildIgnoringCase;

// Written exactly so, but read with case ignored: readStateXml compares the root tag that way and
// looks up SLOTS through findChildIgnoringCase.
const juce::Identifier stateTag ("ZORVI_QUENDAL_STATE");
const juce::Identifier slotsTag ("SLOTS"), slotTag ("SLOT");

// The attribute names the state is written with, made once: the state is written on every check
// of the preset and of unsaved changes, and a name made from text costs a look-up in the
// framework's name pool each time.
namespace attribute
{
// readStateXml, readSlot and applySettingsPreset use the same names as plain string literals. A
// name changed here must change there too, or the stored value is missed and its default is taken
// instead.
const juce::Identifier schemaVersion ("schemaVersion"),
    columns ("columns"),
    rows ("rows"),
    clampVelocityStart ("clampVelocityStart"),
    clampVelocityEnd ("clampVelocityEnd"),
    clampRoundRobinStart ("clampRoundRobinStart"),
    clampRoundRobinEnd ("clampRoundRobinEnd"),
    retriggerMs ("retriggerMs"),
    leadSlot ("leadSlot"),
    uiScalePreset ("uiScalePreset"),
    previewBpm ("previewBpm"),
    previewDivision ("previewDivision"),
    sampleStartOffsetMs ("sampleStartOffsetMs"),
    appliedSampleStartOffsetMs ("appliedSampleStartOffsetMs"),
    sampleFadeOutMs ("sampleFadeOutMs"),
    sampleFadeCurve ("sampleFadeCurve"),
    manualNoiseFloorEnabled ("manualNoiseFloorEnabled"),
    manualNoiseFloorDb ("manualNoiseFloorDb"),
    autoEndThresholdDb ("autoEndThresholdDb"),
    autoEndPadMs ("autoEndPadMs"),
    appliedManualNoiseFloorEnabled ("appliedManualNoiseFloorEnabled"),
    appliedManualNoiseFloorDb ("appliedManualNoiseFloorDb"),
    appliedAutoEndThresholdDb ("appliedAutoEndThresholdDb"),
    appliedAutoEndPadMs ("appliedAutoEndPadMs"),
    index ("index"),
    name ("name"),
    enabled ("enabled"),
    solo ("solo"),
    muted ("muted"),
    stereo ("stereo"),
    input ("input"),
    gainDb ("gainDb"),
    outputGainDb ("outputGainDb"),
    polarityInverted ("polarityInverted"),
    tailManual ("tailManual"),
    tailEndMs ("tailEndMs"),
    fadeOutMs ("fadeOutMs"),
    fadeCurve ("fadeCurve"),
    appliedTailManual ("appliedTailManual"),
    appliedTailEndMs ("appliedTailEndMs"),
    appliedFadeOutMs ("appliedFadeOutMs"),
    appliedFadeCurve ("appliedFadeCurve"),
    noiseFloorDb ("noiseFloorDb"),
    noiseFloorLearned ("noiseFloorLearned");
} // namespace attribute
// The reader tells only versions below 3 apart, so 5 reads as a current state whose applied
// settings stand on their own.
constexpr const char* schemaVersionText = "5";

// An unknown curve becomes 0 rather than the nearest valid one: 3 gives 0, not 2.
int clampFadeCurve (int value) noexcept { return (value == 1 || value == 2) ? value : 0; }

/** dB attributes compare numerically; a not-a-number written by hand falls back to the default. */
float readDb (const juce::XmlElement& e, const char* name, double fallback, float low, float high)
{
    double value = e.getDoubleAttribute (name, fallback);
    // A not-a-number would slip through jlimit, because both of its comparisons are false for it,
    // and would end up in the settings.
    if (std::isnan (value))
        value = fallback;
    // The fallback passes through the limits as well. With limits -68 and 6, a stored 20 becomes
    // 6.
    return juce::jlimit (low, high, (float) value);
}
} // namespace

//==============================================================================
std::unique_ptr<juce::XmlElement> ZorviQuendalAudioProcessor::createStateXml() const
{
    // Numbers are limited here much as readStateXml limits them, so that a state written, read and
    // written again gives the same text. Comparing two states as XML relies on that; change a
    // limit on both sides together.
    auto root = std::make_unique<juce::XmlElement> (stateTag);
    root->setAttribute (attribute::schemaVersion, schemaVersionText);

    {
        // The lock covers just the conversion of the plan. release() hands the new element to
        // root, which deletes it with its other children.
        const std::lock_guard<std::mutex> lock (samplingPlanMutex);
        root->addChildElement (samplingPlan.toXml().release());
    }

    // Fetched once, so that the four clamp attributes below come from one reading.
    const auto clamp = getMatrixClamp();
    root->setAttribute (attribute::columns, columns.load());
    root->setAttribute (attribute::rows, rows.load());
    root->setAttribute (attribute::clampVelocityStart, clamp.velocityStart);
    root->setAttribute (attribute::clampVelocityEnd, clamp.velocityEnd);
    root->setAttribute (attribute::clampRoundRobinStart, clamp.roundRobinStart);
    root->setAttribute (attribute::clampRoundRobinEnd, clamp.roundRobinEnd);
    root->setAttribute (attribute::retriggerMs, retriggerMs.load());
    root->setAttribute (attribute::leadSlot, leadSlot.load());
    root->setAttribute (attribute::uiScalePreset, juce::jlimit (0, 2, uiScalePreset.load()));
    root->setAttribute (attribute::previewBpm, previewBpm.load());
    // The reader knows two divisions, 32 and 16; a value other than 32 is written as 16, which is
    // what it would be read as.
    root->setAttribute (attribute::previewDivision, previewDivision.load() == 32 ? 32 : 16);
    root->setAttribute (attribute::sampleStartOffsetMs, sampleStartOffsetMs.load());
    root->setAttribute (attribute::appliedSampleStartOffsetMs, appliedSampleStartOffsetMs.load());
    // The root's fade-out and curve come from slot 0, not from sampleFadeOutMs and
    // sampleFadeCurve. On reading they are the fallback for a SLOT element without its own fade;
    // the slots written below each carry one.
    root->setAttribute (attribute::sampleFadeOutMs, juce::jlimit (10, 5000, fadeOutMs[0].load()));
    root->setAttribute (attribute::sampleFadeCurve, clampFadeCurve (fadeCurve[0].load()));
    root->setAttribute (attribute::manualNoiseFloorEnabled, manualNoiseFloorEnabled.load());
    root->setAttribute (attribute::manualNoiseFloorDb, (double) manualNoiseFloorDb.load());
    root->setAttribute (attribute::autoEndThresholdDb, autoEndThresholdDb.load());
    root->setAttribute (attribute::autoEndPadMs, autoEndPadMs.load());
    root->setAttribute (attribute::appliedManualNoiseFloorEnabled, appliedManualNoiseFloorEnabled.load());
    root->setAttribute (attribute::appliedManualNoiseFloorDb, (double) appliedManualNoiseFloorDb.load());
    root->setAttribute (attribute::appliedAutoEndThresholdDb, appliedAutoEndThresholdDb.load());
    root->setAttribute (attribute::appliedAutoEndPadMs, appliedAutoEndPadMs.load());

    auto* slotsElement = root->createNewChildElement (slotsTag);
    for (int s = 0; s < numCaptureSlots; ++s)
    {
        const auto i = (size_t) s;
        const auto& slot = captureSlots[i];
        auto* e = slotsElement->createNewChildElement (slotTag);
        // The index ties the element to its slot on reading; the position in the list and the tag
        // name play no part there.
        e->setAttribute (attribute::index, s);
        e->setAttribute (attribute::name, slot.name);
        e->setAttribute (attribute::enabled, slot.enabled.load());
        e->setAttribute (attribute::solo, slot.solo.load());
        e->setAttribute (attribute::muted, slot.muted.load());
        e->setAttribute (attribute::stereo, slot.stereo.load());
        e->setAttribute (attribute::input, slot.input.load());
        e->setAttribute (attribute::gainDb, (double) slot.gainDb.load());
        e->setAttribute (attribute::outputGainDb, (double) slot.outputGainDb.load());
        e->setAttribute (attribute::polarityInverted, slot.polarityInverted.load());
        e->setAttribute (attribute::tailManual, tailManual[i].load());
        // The same limits as in readSlot: 20 to 5000 ms for a tail end, 10 to 5000 ms for a
        // fade-out.
        e->setAttribute (attribute::tailEndMs, juce::jlimit (20, 5000, tailEndMs[i].load()));
        e->setAttribute (attribute::fadeOutMs, juce::jlimit (10, 5000, fadeOutMs[i].load()));
        e->setAttribute (attribute::fadeCurve, clampFadeCurve (fadeCurve[i].load()));
        e->setAttribute (attribute::appliedTailManual, appliedTailManual[i].load());
        e->setAttribute (attribute::appliedTailEndMs, juce::jlimit (20, 5000, appliedTailEndMs[i].load()));
        e->setAttribute (attribute::appliedFadeOutMs, juce::jlimit (10, 5000, appliedFadeOutMs[i].load()));
        e->setAttribute (attribute::appliedFadeCurve, clampFadeCurve (appliedFadeCurve[i].load()));
        e->setAttribute (attribute::noiseFloorDb, (double) noiseFloorDb[i].load());
        e->setAttribute (attribute::noiseFloorLearned, noiseFloorLearned[i].load());
    }
    return root;
}

//==============================================================================
namespace
{
using Values = ZorviQuendalAudioProcessor::StateXmlValues;

// Fills one slot in an order that matters: stereo before input, the tail before the fade it
// limits, and the pending settings before the applied ones, which fall back to them. The root's
// fade values stand in for missing pending ones.
void readSlot (Values::Slot& slot, int index, const juce::XmlElement& e, int rootFadeOutMs, int rootFadeCurve)
{
    // As stored; the slot naming rule is applied once every slot is read.
    slot.name = e.getStringAttribute ("name", ZorviQuendalAudioProcessor::getDefaultCaptureSlotName (index));
    slot.enabled = e.getBoolAttribute ("enabled", true);
    slot.solo = e.getBoolAttribute ("solo", false);
    slot.muted = e.getBoolAttribute ("muted", false);
    slot.stereo = e.getBoolAttribute ("stereo", false);
    // The first slot defaults to input 0, the others to -1. Depends on slot.stereo, read just
    // above: a stored 40 becomes 30 for a stereo slot and 31 for a mono one, and a stereo slot
    // stored with 31 also becomes 30. Values below 31, negative ones included, stay as they are.
    int input = e.getIntAttribute ("input", index == 0 ? 0 : -1);
    if (input >= 31)
        input = slot.stereo ? 30 : 31;
    slot.input = input;
    slot.outputGainDb = readDb (e, "outputGainDb", 0.0, -68.0f, 6.0f);
    slot.polarityInverted = e.getBoolAttribute ("polarityInverted", false);

    auto& pending = slot.pending;
    pending.tailManual = e.getBoolAttribute ("tailManual", false);
    pending.tailEndMs = juce::jlimit (20, 5000, e.getIntAttribute ("tailEndMs", 1000));
    // With a manual tail the fade-out may not be longer than the tail: tailEndMs 400 and fadeOutMs
    // 1000 give 400. The tail end is at least 20, so the upper limit cannot fall below the lower
    // one of 10.
    pending.fadeOutMs = juce::jlimit (10, pending.tailManual ? pending.tailEndMs : 5000, e.getIntAttribute ("fadeOutMs", rootFadeOutMs));
    pending.fadeCurve = (ZorviQuendalAudioProcessor::SampleFadeCurve) clampFadeCurve (e.getIntAttribute ("fadeCurve", rootFadeCurve));

    auto& applied = slot.applied;
    // A missing applied attribute takes the pending value after its limits, not the raw text. An
    // element with just a manual tail of 400 and a fade-out of 1000 thus gets 400 for both applied
    // times.
    applied.tailManual = e.getBoolAttribute ("appliedTailManual", pending.tailManual);
    applied.tailEndMs = juce::jlimit (20, 5000, e.getIntAttribute ("appliedTailEndMs", pending.tailEndMs));
    // Limited by the applied tail, not the pending one: an applied manual tail of 300 cuts an
    // applied fade-out of 600 to 300, whatever the pending tail is.
    applied.fadeOutMs = juce::jlimit (10, applied.tailManual ? applied.tailEndMs : 5000, e.getIntAttribute ("appliedFadeOutMs", pending.fadeOutMs));
    applied.fadeCurve = (ZorviQuendalAudioProcessor::SampleFadeCurve) clampFadeCurve (e.getIntAttribute ("appliedFadeCurve", (int) pending.fadeCurve));

    slot.noiseFloorDb = readDb (e, "noiseFloorDb", -80.0, -96.0f, -30.0f);
    // Without the flag, a stored noise floor counts as learned; with neither attribute the slot
    // holds -80 dB and counts as not learned.
    slot.noiseFloorLearned = e.getBoolAttribute ("noiseFloorLearned", e.hasAttribute ("noiseFloorDb"));
}

// The slot defaults: these slots do not take the root's fade-out or curve.
void defaultSlot (Values::Slot& slot, int index)
{
    // Clears whatever the record held, so the pending and applied settings start from the defaults
    // of SlotTailSettings. The name and input depend on the index and follow the same defaults as
    // in readSlot.
    slot = {};
    slot.name = ZorviQuendalAudioProcessor::getDefaultCaptureSlotName (index);
    slot.input = index == 0 ? 0 : -1;
}
} // namespace

// Turns an element into a complete set of values without changing the processor. A wrong root tag
// is the one reason for refusal; missing or out-of-range attributes are replaced or limited.
// Everything is gathered in a local record and moved to `out` at the end, so `out` is untouched
// when this returns false.
bool ZorviQuendalAudioProcessor::readStateXml (const juce::XmlElement& state, StateXmlValues& out) const
{
    if (! state.getTagName().equalsIgnoreCase (stateTag.toString()))
        return false;

    StateXmlValues v;
    // A version that is not a number reads as 0 and so counts as legacy too.
    v.legacy = ! state.hasAttribute ("schemaVersion") || state.getIntAttribute ("schemaVersion") < 3;

    v.samplingPlan = zorvi::MidiSamplingPlan::fromXml (findChildIgnoringCase (state, "SAMPLING_PLAN"));
    // A plan read from XML selects at least one key; the default plan does too, so that the state
    // reads back as it was written.
    if (v.samplingPlan.selection.isZero())
        v.samplingPlan.selection.setBit (v.samplingPlan.current);

    v.columns = juce::jlimit (1, maxMatrixSize, state.getIntAttribute ("columns", 5));
    v.rows = juce::jlimit (1, maxMatrixSize, state.getIntAttribute ("rows", 5));
    // The clamp starts are passed on as stored, without limits; they go to setMatrixClamp on
    // installing, once the matrix size is set.
    v.clampVelocityStart = state.getIntAttribute ("clampVelocityStart", 0);
    v.clampRoundRobinStart = state.getIntAttribute ("clampRoundRobinStart", 0);
    // Left empty when missing, rather than filled from v.columns here, so that
    // installStateXmlValues can take the size the processor really has by then.
    if (state.hasAttribute ("clampVelocityEnd"))
        v.clampVelocityEnd = state.getIntAttribute ("clampVelocityEnd");
    if (state.hasAttribute ("clampRoundRobinEnd"))
        v.clampRoundRobinEnd = state.getIntAttribute ("clampRoundRobinEnd");

    v.retriggerMs = juce::jlimit (20, 500, state.getIntAttribute ("retriggerMs", 70));
    if (state.hasAttribute ("uiScalePreset"))
        v.uiScalePreset = juce::jlimit (0, 2, state.getIntAttribute ("uiScalePreset"));
    v.previewBpm = juce::jlimit (40, 300, state.getIntAttribute ("previewBpm", 120));
    v.previewDivision = state.getIntAttribute ("previewDivision", 16) == 32 ? 32 : 16;

    // Kept as stored, because each slot applies its own limit: a root value of 9000 becomes 400 in
    // a slot with a manual tail of 400, and 5000 in v.defaultFadeOutMs.
    const int rootFadeOutMs = state.getIntAttribute ("sampleFadeOutMs", 150);
    const int rootFadeCurve = state.getIntAttribute ("sampleFadeCurve", 0);

    v.startOffsetMs = juce::jlimit (-50, 20, state.getIntAttribute ("sampleStartOffsetMs", -5));
    // As with the slots, a missing applied value takes the pending one already limited: a pending
    // offset of -80 gives -50 for both.
    v.appliedStartOffsetMs = juce::jlimit (-50, 20, state.getIntAttribute ("appliedSampleStartOffsetMs", v.startOffsetMs));
    v.defaultFadeOutMs = juce::jlimit (10, 5000, rootFadeOutMs);
    v.defaultFadeCurve = clampFadeCurve (rootFadeCurve);

    v.manualNoiseFloorDb = readDb (state, "manualNoiseFloorDb", -60.0, -96.0f, -10.0f);
    v.manualNoiseFloorEnabled = state.getBoolAttribute ("manualNoiseFloorEnabled", false);
    // The pending floor must be read first, since it is the fallback both for a missing attribute
    // and for one that is not a number.
    v.appliedManualNoiseFloorDb = readDb (state, "appliedManualNoiseFloorDb", v.manualNoiseFloorDb, -96.0f, -10.0f);
    v.appliedManualNoiseFloorEnabled = state.getBoolAttribute ("appliedManualNoiseFloorEnabled", v.manualNoiseFloorEnabled);
    v.autoEndThresholdDb = juce::jlimit (0, 36, state.getIntAttribute ("autoEndThresholdDb", 6));
    v.autoEndPadMs = juce::jlimit (0, 1000, state.getIntAttribute ("autoEndPadMs", 180));
    v.appliedAutoEndThresholdDb = juce::jlimit (0, 36, state.getIntAttribute ("appliedAutoEndThresholdDb", v.autoEndThresholdDb));
    v.appliedAutoEndPadMs = juce::jlimit (0, 1000, state.getIntAttribute ("appliedAutoEndPadMs", v.autoEndPadMs));

    // Every child counts, whatever its name; a later one with the same index wins. Only the winner
    // of each slot is read, so a list of any length costs at most ten slots' reading.
    std::array<const juce::XmlElement*, numCaptureSlots> slotElements {};
    // Without a SLOTS child all the pointers stay null, and every slot gets its defaults below.
    if (const auto* slotsElement = findChildIgnoringCase (state, "SLOTS"))
    {
        for (auto* child : slotsElement->getChildIterator())
        {
            if (! child->hasAttribute ("index"))
                continue;
            const int index = child->getIntAttribute ("index", -1);
            // The range check keeps a foreign index from writing outside the array; such a child
            // is ignored.
            if (index >= 0 && index < numCaptureSlots)
                slotElements[(size_t) index] = child;
        }
    }
    for (int s = 0; s < numCaptureSlots; ++s)
    {
        if (const auto* element = slotElements[(size_t) s])
            readSlot (v.slots[(size_t) s], s, *element, rootFadeOutMs, rootFadeCurve);
        else
            defaultSlot (v.slots[(size_t) s], s);
    }
    // The names as the program gives them when a user types them into the slots in order: cut to
    // the length of a file name, and one equal to an earlier slot's (two that differed only past
    // the cut, say) told apart by its slot's suffix, so that no two slots export into one name.
    std::array<juce::String, numCaptureSlots> names;
    // Must run in slot order: `names` holds the finished names of the earlier slots and empty
    // strings for the later ones, and each new name joins it before the next slot is named.
    for (int s = 0; s < numCaptureSlots; ++s)
        names[(size_t) s] = v.slots[(size_t) s].name = makeCaptureSlotName (s, v.slots[(size_t) s].name, names);

    const int lead = state.getIntAttribute ("leadSlot", 0);
    // A lead slot out of range becomes 0 instead of the nearest slot: -1 and numCaptureSlots both
    // give 0.
    v.leadSlot = (lead < 0 || lead >= numCaptureSlots) ? 0 : lead;

    out = std::move (v);
    return true;
}

// Stores values that readStateXml has already limited. The order counts: matrix size before clamp,
// slots before the effective lead slot, and all pending settings before a legacy state promotes
// them. Afterwards `v` holds the previous sampling plan, so it cannot be installed a second time.
void ZorviQuendalAudioProcessor::installStateXmlValues (StateXmlValues& v)
{
    {
        const std::lock_guard<std::mutex> lock (samplingPlanMutex);
        // Swapped rather than copied, which keeps the lock short: the old plan is destroyed with
        // `v`, after the lock is released.
        std::swap (samplingPlan, v.samplingPlan);
    }

    // Must come before the clamp, whose missing ends are taken from columns and rows as they stand
    // after this call.
    setMatrixDimensions (v.columns, v.rows);
    setMatrixClamp (v.clampVelocityStart, v.clampVelocityEnd.value_or (columns.load()),
                    v.clampRoundRobinStart, v.clampRoundRobinEnd.value_or (rows.load()));

    retriggerMs = v.retriggerMs;
    if (v.uiScalePreset.has_value())
        uiScalePreset = *v.uiScalePreset;
    previewBpm = v.previewBpm;
    previewDivision = v.previewDivision;

    sampleStartOffsetMs = v.startOffsetMs;
    appliedSampleStartOffsetMs = v.appliedStartOffsetMs;
    sampleFadeOutMs = v.defaultFadeOutMs;
    sampleFadeCurve = v.defaultFadeCurve;

    manualNoiseFloorDb = v.manualNoiseFloorDb;
    manualNoiseFloorEnabled = v.manualNoiseFloorEnabled;
    requestAudioReset (resetDetectorRequest);

    appliedManualNoiseFloorDb = v.appliedManualNoiseFloorDb;
    appliedManualNoiseFloorEnabled = v.appliedManualNoiseFloorEnabled;
    autoEndThresholdDb = v.autoEndThresholdDb;
    autoEndPadMs = v.autoEndPadMs;
    appliedAutoEndThresholdDb = v.appliedAutoEndThresholdDb;
    appliedAutoEndPadMs = v.appliedAutoEndPadMs;

    for (int s = 0; s < numCaptureSlots; ++s)
    {
        const auto i = (size_t) s;
        const auto& slot = v.slots[i];
        auto& state = captureSlots[i];
        {
            const std::lock_guard<std::mutex> lock (samplesMutex); // the export and the filing read names under it
            state.name = slot.name;
        }
        // These fields are atomics stored one after another without the lock, so another thread
        // may briefly see a slot with some old and some new settings.
        state.enabled = slot.enabled;
        state.solo = slot.solo;
        state.muted = slot.muted;
        state.stereo = slot.stereo;
        state.input = slot.input;
        // Not taken from the element: StateXmlValues has no such field, so installing sets it to 0
        // whatever the attribute says.
        state.gainDb = 0.0f;
        state.outputGainDb = slot.outputGainDb;
        state.polarityInverted = slot.polarityInverted;
        tailManual[i] = slot.pending.tailManual;
        tailEndMs[i] = slot.pending.tailEndMs;
        fadeOutMs[i] = slot.pending.fadeOutMs;
        fadeCurve[i] = (int) slot.pending.fadeCurve;
        appliedTailManual[i] = slot.applied.tailManual;
        appliedTailEndMs[i] = slot.applied.tailEndMs;
        appliedFadeOutMs[i] = slot.applied.fadeOutMs;
        appliedFadeCurve[i] = (int) slot.applied.fadeCurve;
        noiseFloorDb[i] = slot.noiseFloorDb;
        noiseFloorLearned[i] = slot.noiseFloorLearned;
    }

    bool libraryEmpty = false;
    {
        const std::lock_guard<std::mutex> lock (samplesMutex);
        // The result is carried out of the block so that samplesMutex is free again before
        // resolveEffectiveLeadSlot is called.
        libraryEmpty = samples.empty();
    }
    if (libraryEmpty)
    {
        leadSlot = v.leadSlot;
        // Called after the loop above, so that any slot settings it consults are the new ones.
        effectiveLeadSlot = resolveEffectiveLeadSlot (v.leadSlot);
    }

    // Has to follow the loop that stores the pending settings; earlier, it would promote those of
    // the previous state.
    if (v.legacy)
        promotePendingProcessingSettings();

    // Requested again although it was requested above: a reset carried out while the slots were
    // still being stored is followed by one after the last setting.
    requestAudioReset (resetDetectorRequest);
}

// Reads the whole element before anything is installed, so a refused one leaves the processor as
// it was.
bool ZorviQuendalAudioProcessor::applyStateXml (const juce::XmlElement& state)
{
    StateXmlValues values;
    if (! readStateXml (state, values))
        return false;
    installStateXmlValues (values);
    return true;
}

//==============================================================================
void ZorviQuendalAudioProcessor::resetToDefaultPresetState()
{
    // Listening is switched off before the samples are cleared. The pending values set below
    // repeat the defaults of readStateXml (offset -5, fade-out 150, tail end 1000, floor -60,
    // threshold 6, pad 180); keep both in step, or an empty state element and the factory state
    // would differ.
    listening = false;
    captureMode = 0;
    importedSlotMask = 0;
    offlineRetrigger = 0;
    clearSamples();
    setMatrixDimensions (5, 5);
    retriggerMs = 70;
    previewBpm = 120;
    previewDivision = 16;
    sampleStartOffsetMs = -5;
    sampleFadeOutMs = 150;
    sampleFadeCurve = 0;
    for (size_t s = 0; s < (size_t) numCaptureSlots; ++s)
    {
        fadeOutMs[s] = 150;
        fadeCurve[s] = 0;
        tailManual[s] = false;
        tailEndMs[s] = 1000;
    }
    manualNoiseFloorEnabled = false;
    manualNoiseFloorDb = -60.0f;
    requestAudioReset (resetDetectorRequest);
    autoEndThresholdDb = 6;
    autoEndPadMs = 180;
    // Brings the applied settings in line, which is why none is assigned here by hand. It must
    // stay below the pending assignments above.
    promotePendingProcessingSettings();

    {
        const std::lock_guard<std::mutex> lock (importMutex);
        clearImportState();
    }

    // Learning is called off before the loop below puts the floors back to -80 dB and marks them
    // as not learned.
    noiseFloorLearnRequest = -1;
    requestAudioReset (cancelLearningRequest);

    for (int s = 0; s < numCaptureSlots; ++s)
    {
        setSlotDefaults (s);
        noiseFloorDb[(size_t) s] = -80.0f;
        noiseFloorLearned[(size_t) s] = false;
        slotPeak[(size_t) s] = 0.0f;
        setupPanelSlotPeak[(size_t) s] = 0.0f;
    }
    // Both are set directly, without resolveEffectiveLeadSlot, since the slots have just been
    // given their defaults.
    leadSlot = 0;
    effectiveLeadSlot = 0;

    inputPeakHold = 0.0f;
    waveformDisplaySlot = 0;
    // The requests are bit flags, so one call can ask for several resets.
    requestAudioReset (clearWaveformRequest | resetDetectorRequest);
}

// Applies a preset through applyStateXml, after overwriting in a copy what a library with samples
// must keep. The matrix table and the preserve flag are saved before and put back after, whether
// or not there are samples.
void ZorviQuendalAudioProcessor::applySettingsPreset (const juce::XmlElement& presetState)
{
    // Returns without a message while listening or capturing; the caller is not told that the
    // preset was not applied.
    if (listening.load() || capturing.load())
        return;

    juce::XmlElement copy (presetState);

    bool libraryEmpty = true;
    {
        const std::lock_guard<std::mutex> lock (samplesMutex);
        // Needs samplesMutex held by the caller, as here.
        libraryEmpty = ! libraryHoldsSampleLocked();
    }

    // With samples present, the matrix size and clamp stay those of the library: a preset with 5
    // columns applied to a matrix of 8 is changed to say 8.
    if (! libraryEmpty)
    {
        const auto clamp = getMatrixClamp();
        copy.setAttribute ("columns", columns.load());
        copy.setAttribute ("rows", rows.load());
        copy.setAttribute ("clampVelocityStart", clamp.velocityStart);
        copy.setAttribute ("clampVelocityEnd", clamp.velocityEnd);
        copy.setAttribute ("clampRoundRobinStart", clamp.roundRobinStart);
        copy.setAttribute ("clampRoundRobinEnd", clamp.roundRobinEnd);

        // The current state in XML form serves as the source, so applied values are copied as text
        // under the same names. Without them, readStateXml would take the preset's own applied
        // values or fall back to its pending ones.
        const auto current = createStateXml();
        for (auto* name : { "appliedSampleStartOffsetMs", "appliedManualNoiseFloorEnabled", "appliedManualNoiseFloorDb",
                            "appliedAutoEndThresholdDb", "appliedAutoEndPadMs" })
            copy.setAttribute (name, current->getStringAttribute (name));

        const auto* currentSlots = current->getChildByName ("SLOTS");
        if (auto* copySlots = findChildIgnoringCase (copy, "SLOTS"); copySlots != nullptr && currentSlots != nullptr)
        {
            for (auto* slot : copySlots->getChildIterator())
            {
                // A child without an index is treated as slot 0 here, but to no effect:
                // readStateXml skips it.
                const int index = slot->getIntAttribute ("index", 0);
                for (auto* source : currentSlots->getChildIterator())
                {
                    if (source->getIntAttribute ("index", -1) != index)
                        continue;
                    for (auto* name : { "appliedTailManual", "appliedTailEndMs", "appliedFadeOutMs", "appliedFadeCurve" })
                        slot->setAttribute (name, source->getStringAttribute (name));
                    // createStateXml writes one element per index, so the first match is the right
                    // one.
                    break;
                }
            }
        }
    }

    std::array<MatrixCell, matrixCellCount> savedTable;
    {
        // Held just for the copy. It must be released before applyStateXml, because
        // installStateXmlValues locks samplesMutex itself and a std::mutex cannot be locked twice
        // by one thread.
        const std::lock_guard<std::mutex> lock (samplesMutex);
        savedTable = matrixTable;
    }
    const bool savedPreserve = preserveAssignments.load();

    applyStateXml (copy);

    {
        const std::lock_guard<std::mutex> lock (samplesMutex);
        matrixTable = savedTable;
    }
    // Put back last, like the table, so that a change made to either while the preset was
    // installed does not last.
    preserveAssignments = savedPreserve;
}
