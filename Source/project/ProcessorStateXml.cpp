// The processor's settings as one XML element (plug-in state, project state, presets), the factory
// state and applying a preset. Message thread, or the project job thread.

#include "engine/PluginProcessor.h"

namespace
{
const juce::Identifier stateTag ("ZORVI_QUENDAL_STATE");
constexpr const char* schemaVersionText = "5";

int clampFadeCurve (int value) noexcept { return (value == 1 || value == 2) ? value : 0; }

const juce::XmlElement* findChildIgnoringCase (const juce::XmlElement& parent, const juce::String& name)
{
    for (auto* child : parent.getChildIterator())
        if (child->getTagName().equalsIgnoreCase (name))
            return child;
    return nullptr;
}

/** dB attributes compare numerically; a not-a-number written by hand falls back to the default. */
float readDb (const juce::XmlElement& e, const char* name, double fallback, float low, float high)
{
    double value = e.getDoubleAttribute (name, fallback);
    if (std::isnan (value))
        value = fallback;
    return juce::jlimit (low, high, (float) value);
}
} // namespace

//==============================================================================
std::unique_ptr<juce::XmlElement> ZorviQuendalAudioProcessor::createStateXml() const
{
    auto root = std::make_unique<juce::XmlElement> (stateTag);
    root->setAttribute ("schemaVersion", schemaVersionText);

    {
        const std::lock_guard<std::mutex> lock (samplingPlanMutex);
        root->addChildElement (samplingPlan.toXml().release());
    }

    const auto clamp = getMatrixClamp();
    root->setAttribute ("columns", columns.load());
    root->setAttribute ("rows", rows.load());
    root->setAttribute ("clampVelocityStart", clamp.velocityStart);
    root->setAttribute ("clampVelocityEnd", clamp.velocityEnd);
    root->setAttribute ("clampRoundRobinStart", clamp.roundRobinStart);
    root->setAttribute ("clampRoundRobinEnd", clamp.roundRobinEnd);
    root->setAttribute ("retriggerMs", retriggerMs.load());
    root->setAttribute ("leadSlot", leadSlot.load());
    root->setAttribute ("uiScalePreset", juce::jlimit (0, 2, uiScalePreset.load()));
    root->setAttribute ("previewBpm", previewBpm.load());
    root->setAttribute ("previewDivision", previewDivision.load() == 32 ? 32 : 16);
    root->setAttribute ("sampleStartOffsetMs", sampleStartOffsetMs.load());
    root->setAttribute ("appliedSampleStartOffsetMs", appliedSampleStartOffsetMs.load());
    root->setAttribute ("sampleFadeOutMs", juce::jlimit (10, 5000, fadeOutMs[0].load()));
    root->setAttribute ("sampleFadeCurve", clampFadeCurve (fadeCurve[0].load()));
    root->setAttribute ("manualNoiseFloorEnabled", manualNoiseFloorEnabled.load());
    root->setAttribute ("manualNoiseFloorDb", (double) manualNoiseFloorDb.load());
    root->setAttribute ("autoEndThresholdDb", autoEndThresholdDb.load());
    root->setAttribute ("autoEndPadMs", autoEndPadMs.load());
    root->setAttribute ("appliedManualNoiseFloorEnabled", appliedManualNoiseFloorEnabled.load());
    root->setAttribute ("appliedManualNoiseFloorDb", (double) appliedManualNoiseFloorDb.load());
    root->setAttribute ("appliedAutoEndThresholdDb", appliedAutoEndThresholdDb.load());
    root->setAttribute ("appliedAutoEndPadMs", appliedAutoEndPadMs.load());

    auto* slotsElement = root->createNewChildElement ("SLOTS");
    for (int s = 0; s < numCaptureSlots; ++s)
    {
        const auto i = (size_t) s;
        const auto& slot = captureSlots[i];
        auto* e = slotsElement->createNewChildElement ("SLOT");
        e->setAttribute ("index", s);
        e->setAttribute ("name", slot.name);
        e->setAttribute ("enabled", slot.enabled.load());
        e->setAttribute ("solo", slot.solo.load());
        e->setAttribute ("muted", slot.muted.load());
        e->setAttribute ("stereo", slot.stereo.load());
        e->setAttribute ("input", slot.input.load());
        e->setAttribute ("gainDb", (double) slot.gainDb.load());
        e->setAttribute ("outputGainDb", (double) slot.outputGainDb.load());
        e->setAttribute ("polarityInverted", slot.polarityInverted.load());
        e->setAttribute ("tailManual", tailManual[i].load());
        e->setAttribute ("tailEndMs", juce::jlimit (20, 5000, tailEndMs[i].load()));
        e->setAttribute ("fadeOutMs", juce::jlimit (10, 5000, fadeOutMs[i].load()));
        e->setAttribute ("fadeCurve", clampFadeCurve (fadeCurve[i].load()));
        e->setAttribute ("appliedTailManual", appliedTailManual[i].load());
        e->setAttribute ("appliedTailEndMs", juce::jlimit (20, 5000, appliedTailEndMs[i].load()));
        e->setAttribute ("appliedFadeOutMs", juce::jlimit (10, 5000, appliedFadeOutMs[i].load()));
        e->setAttribute ("appliedFadeCurve", clampFadeCurve (appliedFadeCurve[i].load()));
        e->setAttribute ("noiseFloorDb", (double) noiseFloorDb[i].load());
        e->setAttribute ("noiseFloorLearned", noiseFloorLearned[i].load());
    }
    return root;
}

//==============================================================================
void ZorviQuendalAudioProcessor::applySlotXml (int slot, const juce::XmlElement& e, int rootFadeOutMs, int rootFadeCurve)
{
    const auto i = (size_t) slot;
    auto& state = captureSlots[i];

    auto name = e.getStringAttribute ("name", getDefaultCaptureSlotName (slot)).trim();
    if (name.isEmpty() || isLegacyDefaultCaptureSlotName (name, slot))
        name = getDefaultCaptureSlotName (slot);
    {
        const std::lock_guard<std::mutex> lock (samplesMutex); // the export and the filing read names under it
        state.name = name;
    }
    state.enabled = e.getBoolAttribute ("enabled", true);
    state.solo = e.getBoolAttribute ("solo", false);
    state.muted = e.getBoolAttribute ("muted", false);
    const bool stereo = e.getBoolAttribute ("stereo", false);
    state.stereo = stereo;
    int input = e.getIntAttribute ("input", slot == 0 ? 0 : -1);
    if (input >= 31)
        input = stereo ? 30 : 31;
    state.input = input;
    state.gainDb = 0.0f;
    state.outputGainDb = readDb (e, "outputGainDb", 0.0, -68.0f, 6.0f);
    state.polarityInverted = e.getBoolAttribute ("polarityInverted", false);

    const bool manual = e.getBoolAttribute ("tailManual", false);
    const int tailEnd = juce::jlimit (20, 5000, e.getIntAttribute ("tailEndMs", 1000));
    const int fadeOut = juce::jlimit (10, manual ? tailEnd : 5000, e.getIntAttribute ("fadeOutMs", rootFadeOutMs));
    const int curve = clampFadeCurve (e.getIntAttribute ("fadeCurve", rootFadeCurve));
    tailManual[i] = manual;
    tailEndMs[i] = tailEnd;
    fadeOutMs[i] = fadeOut;
    fadeCurve[i] = curve;

    const bool appliedManual = e.getBoolAttribute ("appliedTailManual", manual);
    const int appliedTailEnd = juce::jlimit (20, 5000, e.getIntAttribute ("appliedTailEndMs", tailEnd));
    appliedTailManual[i] = appliedManual;
    appliedTailEndMs[i] = appliedTailEnd;
    appliedFadeOutMs[i] = juce::jlimit (10, appliedManual ? appliedTailEnd : 5000, e.getIntAttribute ("appliedFadeOutMs", fadeOut));
    appliedFadeCurve[i] = clampFadeCurve (e.getIntAttribute ("appliedFadeCurve", curve));

    noiseFloorDb[i] = readDb (e, "noiseFloorDb", -80.0, -96.0f, -30.0f);
    noiseFloorLearned[i] = e.getBoolAttribute ("noiseFloorLearned", e.hasAttribute ("noiseFloorDb"));
}

bool ZorviQuendalAudioProcessor::applyStateXml (const juce::XmlElement& state)
{
    if (! state.getTagName().equalsIgnoreCase (stateTag.toString()))
        return false;

    const bool legacy = ! state.hasAttribute ("schemaVersion") || state.getIntAttribute ("schemaVersion") < 3;

    {
        auto plan = zorvi::MidiSamplingPlan::fromXml (findChildIgnoringCase (state, "SAMPLING_PLAN"));
        // A plan read from XML selects at least one key; the default plan does too, so that the
        // state reads back as it was written.
        if (plan.selection.isZero())
            plan.selection.setBit (plan.current);
        const std::lock_guard<std::mutex> lock (samplingPlanMutex);
        samplingPlan = std::move (plan);
    }

    setMatrixDimensions (state.getIntAttribute ("columns", 5), state.getIntAttribute ("rows", 5));
    setMatrixClamp (state.getIntAttribute ("clampVelocityStart", 0), state.getIntAttribute ("clampVelocityEnd", columns.load()),
                    state.getIntAttribute ("clampRoundRobinStart", 0), state.getIntAttribute ("clampRoundRobinEnd", rows.load()));

    retriggerMs = juce::jlimit (20, 500, state.getIntAttribute ("retriggerMs", 70));
    uiScalePreset = juce::jlimit (0, 2, state.getIntAttribute ("uiScalePreset", uiScalePreset.load()));
    previewBpm = juce::jlimit (40, 300, state.getIntAttribute ("previewBpm", 120));
    previewDivision = state.getIntAttribute ("previewDivision", 16) == 32 ? 32 : 16;

    const int rootFadeOutMs = state.getIntAttribute ("sampleFadeOutMs", 150);
    const int rootFadeCurve = state.getIntAttribute ("sampleFadeCurve", 0);

    const int startOffset = juce::jlimit (-50, 20, state.getIntAttribute ("sampleStartOffsetMs", -5));
    sampleStartOffsetMs = startOffset;
    appliedSampleStartOffsetMs = juce::jlimit (-50, 20, state.getIntAttribute ("appliedSampleStartOffsetMs", startOffset));

    sampleFadeOutMs = juce::jlimit (10, 5000, rootFadeOutMs);
    sampleFadeCurve = clampFadeCurve (rootFadeCurve);
    for (int s = 0; s < numCaptureSlots; ++s)
    {
        fadeOutMs[(size_t) s] = sampleFadeOutMs.load();
        fadeCurve[(size_t) s] = sampleFadeCurve.load();
    }

    const float manualDb = readDb (state, "manualNoiseFloorDb", -60.0, -96.0f, -10.0f);
    const bool manualOn = state.getBoolAttribute ("manualNoiseFloorEnabled", false);
    manualNoiseFloorDb = manualDb;
    manualNoiseFloorEnabled = manualOn;
    requestAudioReset (resetDetectorRequest);

    appliedManualNoiseFloorDb = readDb (state, "appliedManualNoiseFloorDb", manualDb, -96.0f, -10.0f);
    appliedManualNoiseFloorEnabled = state.getBoolAttribute ("appliedManualNoiseFloorEnabled", manualOn);
    const int threshold = juce::jlimit (0, 36, state.getIntAttribute ("autoEndThresholdDb", 6));
    const int pad = juce::jlimit (0, 1000, state.getIntAttribute ("autoEndPadMs", 180));
    autoEndThresholdDb = threshold;
    autoEndPadMs = pad;
    appliedAutoEndThresholdDb = juce::jlimit (0, 36, state.getIntAttribute ("appliedAutoEndThresholdDb", threshold));
    appliedAutoEndPadMs = juce::jlimit (0, 1000, state.getIntAttribute ("appliedAutoEndPadMs", pad));

    std::array<bool, numCaptureSlots> seen {};
    if (const auto* slotsElement = findChildIgnoringCase (state, "SLOTS"))
    {
        for (auto* child : slotsElement->getChildIterator())
        {
            if (! child->hasAttribute ("index"))
                continue;
            const int index = child->getIntAttribute ("index", -1);
            if (index < 0 || index >= numCaptureSlots)
                continue;
            seen[(size_t) index] = true;
            applySlotXml (index, *child, rootFadeOutMs, rootFadeCurve);
        }
    }
    for (int s = 0; s < numCaptureSlots; ++s)
    {
        if (seen[(size_t) s])
            continue;
        setSlotDefaults (s);
        const auto i = (size_t) s;
        tailManual[i] = false;
        tailEndMs[i] = 1000;
        fadeOutMs[i] = 150;
        fadeCurve[i] = 0;
        appliedTailManual[i] = false;
        appliedTailEndMs[i] = 1000;
        appliedFadeOutMs[i] = 150;
        appliedFadeCurve[i] = 0;
        noiseFloorDb[i] = -80.0f;
        noiseFloorLearned[i] = false;
    }

    bool libraryEmpty = false;
    {
        const std::lock_guard<std::mutex> lock (samplesMutex);
        libraryEmpty = samples.empty();
    }
    if (libraryEmpty)
    {
        int lead = state.getIntAttribute ("leadSlot", 0);
        if (lead < 0 || lead >= numCaptureSlots)
            lead = 0;
        leadSlot = lead;
        effectiveLeadSlot = resolveEffectiveLeadSlot (lead);
    }

    if (legacy)
        promotePendingProcessingSettings();

    requestAudioReset (resetDetectorRequest);
    return true;
}

//==============================================================================
void ZorviQuendalAudioProcessor::resetToDefaultPresetState()
{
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
    promotePendingProcessingSettings();

    {
        const std::lock_guard<std::mutex> lock (importMutex);
        clearImportState();
    }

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
    leadSlot = 0;
    effectiveLeadSlot = 0;

    inputPeakHold = 0.0f;
    waveformDisplaySlot = 0;
    requestAudioReset (clearWaveformRequest | resetDetectorRequest);
}

void ZorviQuendalAudioProcessor::applySettingsPreset (const juce::XmlElement& presetState)
{
    if (listening.load() || capturing.load())
        return;

    juce::XmlElement copy (presetState);

    bool libraryEmpty = true;
    {
        const std::lock_guard<std::mutex> lock (samplesMutex);
        libraryEmpty = ! libraryHoldsSampleLocked();
    }

    if (! libraryEmpty)
    {
        const auto clamp = getMatrixClamp();
        copy.setAttribute ("columns", columns.load());
        copy.setAttribute ("rows", rows.load());
        copy.setAttribute ("clampVelocityStart", clamp.velocityStart);
        copy.setAttribute ("clampVelocityEnd", clamp.velocityEnd);
        copy.setAttribute ("clampRoundRobinStart", clamp.roundRobinStart);
        copy.setAttribute ("clampRoundRobinEnd", clamp.roundRobinEnd);

        const auto current = createStateXml();
        for (auto* name : { "appliedSampleStartOffsetMs", "appliedManualNoiseFloorEnabled", "appliedManualNoiseFloorDb",
                            "appliedAutoEndThresholdDb", "appliedAutoEndPadMs" })
            copy.setAttribute (name, current->getStringAttribute (name));

        const auto* currentSlots = current->getChildByName ("SLOTS");
        if (auto* copySlots = const_cast<juce::XmlElement*> (findChildIgnoringCase (copy, "SLOTS")); copySlots != nullptr && currentSlots != nullptr)
        {
            for (auto* slot : copySlots->getChildIterator())
            {
                const int index = slot->getIntAttribute ("index", 0);
                for (auto* source : currentSlots->getChildIterator())
                {
                    if (source->getIntAttribute ("index", -1) != index)
                        continue;
                    for (auto* name : { "appliedTailManual", "appliedTailEndMs", "appliedFadeOutMs", "appliedFadeCurve" })
                        slot->setAttribute (name, source->getStringAttribute (name));
                    break;
                }
            }
        }
    }

    std::array<MatrixCell, matrixCellCount> savedTable;
    {
        const std::lock_guard<std::mutex> lock (samplesMutex);
        savedTable = matrixTable;
    }
    const bool savedPreserve = preserveAssignments.load();

    applyStateXml (copy);

    {
        const std::lock_guard<std::mutex> lock (samplesMutex);
        matrixTable = savedTable;
    }
    preserveAssignments = savedPreserve;
}
