// Capture slots: their setters, the effective lead, the live routing, the standalone input map and
// the per-slot snapshot. Message thread only; the audio thread reads the same atomics each block.

#include "engine/PluginProcessor.h"
#include "project/ReadLimits.h"

namespace
{
// Range guard for the entry points that take a slot from outside. They index fixed arrays and
// shift by the slot number, so the test has to come before either.
bool isValidSlot (int slot) noexcept { return slot >= 0 && slot < ZorviQuendalAudioProcessor::numCaptureSlots; }
} // namespace

// Matches one-based and per slot, ignoring case and outer blanks: for slotIndex 2, " sl3 " matches
// and "SL2" does not.
bool ZorviQuendalAudioProcessor::isLegacyDefaultCaptureSlotName (const juce::String& name, int slotIndex)
{
    return name.trim().equalsIgnoreCase ("SL" + juce::String (slotIndex + 1));
}

juce::String ZorviQuendalAudioProcessor::getDefaultCaptureSlotName (int slotIndex)
{
    return "SLOT" + juce::String (slotIndex + 1);
}

//==============================================================================
int ZorviQuendalAudioProcessor::resolveEffectiveLeadSlot (int requestedSlot) const
{
    // setLeadCaptureSlot stores the request unclamped, so the clamp here is what guarantees that
    // the result can index captureSlots.
    const int requested = juce::jlimit (0, numCaptureSlots - 1, requestedSlot);
    const bool stems = captureMode.load() == 1;
    const int stemMask = importedSlotMask.load();

    // The search starts at the request and wraps upward. With ten slots, a request for 8 and slot
    // 2 the sole usable one, it tries 8, 9, 0, 1, then returns 2.
    for (int k = 0; k < numCaptureSlots; ++k)
    {
        const int j = (requested + k) % numCaptureSlots;
        const auto& slot = captureSlots[(size_t) j];
        // With captureMode at 1 a slot's source is its bit in importedSlotMask and the live input
        // is ignored; otherwise a live input of 0 or more is needed.
        const bool hasSource = stems ? ((stemMask >> j) & 1) != 0 : slot.input.load() >= 0;
        if (slot.enabled.load() && hasSource)
            return j;
    }
    // No slot is both enabled and fed. The clamped request comes back, so callers get a valid
    // index but can't conclude from it that the slot delivers audio.
    return requested;
}

// Packs the enabled slots that have a live input into consecutive channels, in slot order. Slot 0
// mono and slot 2 stereo give starts 0 and 1, counts 1 and 2, and a total of 3. With withNames
// false the strings are not touched and slotName stays as the caller passed it.
void ZorviQuendalAudioProcessor::fillRoutingSnapshot (CaptureRouting& routing, bool withNames) const noexcept
{
    int position = 0;
    bool leadFound = false;
    const int lead = effectiveLeadSlot.load();

    for (int s = 0; s < numCaptureSlots; ++s)
    {
        const auto& slot = captureSlots[(size_t) s];
        if (withNames)
            routing.slotName[(size_t) s] = slot.name;
        // Written before the skip below, so a slot that is left out reads start -1 and count 0
        // even when the caller reuses a filled routing.
        routing.sourceFormat[(size_t) s] = 0;
        routing.channelStart[(size_t) s] = -1;
        routing.channelCount[(size_t) s] = 0;

        if (! slot.enabled.load() || slot.input.load() < 0)
            continue;

        const int count = slot.stereo.load() ? 2 : 1;
        if (position + count > maxCaptureChannels)
            continue; // ten slots of two channels fit exactly; this only guards the frame's bounds

        routing.channelStart[(size_t) s] = position;
        routing.channelCount[(size_t) s] = count;
        if (s == lead)
        {
            routing.leadSlot = s;
            routing.leadChannelStart = position;
            routing.leadChannelCount = count;
            leadFound = true;
        }
        position += count;
    }

    routing.totalChannels = juce::jmin (position, maxCaptureChannels);
    // With nothing routed the lead fields still name slot 0 and one channel, so a reader has to
    // check totalChannels before taking the lead as present.
    if (routing.totalChannels == 0)
    {
        routing.leadSlot = 0;
        routing.leadChannelStart = 0;
        routing.leadChannelCount = 1;
        return;
    }

    // The effective lead can lack live channels, for example when captureMode 1 resolved it to an
    // imported slot without an input. The lowest routed slot then stands in; one exists because
    // totalChannels is above zero here.
    if (! leadFound)
    {
        for (int s = 0; s < numCaptureSlots; ++s)
        {
            if (routing.channelCount[(size_t) s] > 0)
            {
                routing.leadSlot = s;
                routing.leadChannelStart = routing.channelStart[(size_t) s];
                routing.leadChannelCount = routing.channelCount[(size_t) s];
                break;
            }
        }
    }
}

ZorviQuendalAudioProcessor::CaptureRouting ZorviQuendalAudioProcessor::getCaptureRoutingSnapshot() const
{
    CaptureRouting routing;
    fillRoutingSnapshot (routing, true);
    return routing;
}

// The lead is fixed once the library holds samples: the call then returns without changing
// anything or telling the caller.
void ZorviQuendalAudioProcessor::setLeadCaptureSlot (int slot)
{
    {
        const std::lock_guard<std::mutex> lock (samplesMutex);
        if (! samples.empty())
            return;
    }
    // The request is kept beside the resolved slot. Later input and enable changes resolve again
    // from the request, so the lead returns to the requested slot once that one is usable.
    leadSlot = slot;
    effectiveLeadSlot = resolveEffectiveLeadSlot (slot);
}

// The caller holds samplesMutex and passes a slot in range, since it becomes a bit shift.
bool ZorviQuendalAudioProcessor::slotHasAudioLocked (int slot) const noexcept
{
    return slotsWithAudioLocked (1 << slot, true) != 0;
}

bool ZorviQuendalAudioProcessor::hasSamplesForSlot (int slot) const
{
    if (! isValidSlot (slot))
        return false;
    const std::lock_guard<std::mutex> lock (samplesMutex);
    return slotHasAudioLocked (slot);
}

// Returns the subset of slotsAsked that has channels in at least one sample; the caller holds
// samplesMutex. With anyIsEnough the walk ends at the first sample with a hit, so the mask may be
// incomplete and just its being non-zero counts.
int ZorviQuendalAudioProcessor::slotsWithAudioLocked (int slotsAsked, bool anyIsEnough) const noexcept
{
    // One walk of the library for all the slots asked, ended as soon as the answer is known.
    int found = 0;
    for (const auto& sample : samples)
    {
        for (int slot = 0; slot < numCaptureSlots; ++slot)
            if (((slotsAsked >> slot) & 1) != 0 && sample.slotChannelCounts[(size_t) slot] > 0)
                found |= 1 << slot;
        // Bits that weren't asked for are not added to found, which is why plain equality is
        // enough to tell that every asked slot has been seen.
        if (found == slotsAsked || (anyIsEnough && found != 0))
            break;
    }
    return found;
}

// The lock covers the library walk alone and is released before the rest of the info is gathered.
// A slot out of range yields a default-constructed info.
ZorviQuendalAudioProcessor::CaptureSlotInfo ZorviQuendalAudioProcessor::getCaptureSlotInfo (int slot) const
{
    if (! isValidSlot (slot))
        return {};
    bool hasAudio = false;
    {
        const std::lock_guard<std::mutex> lock (samplesMutex);
        hasAudio = slotHasAudioLocked (slot);
    }
    return makeCaptureSlotInfo (slot, hasAudio);
}

std::array<ZorviQuendalAudioProcessor::CaptureSlotInfo, ZorviQuendalAudioProcessor::numCaptureSlots>
ZorviQuendalAudioProcessor::getCaptureSlotInfos() const
{
    int audioMask = 0;
    {
        const std::lock_guard<std::mutex> lock (samplesMutex);
        // One bit for each slot: ten slots give 1023. Asking for them together costs one walk of
        // the library instead of one per slot.
        audioMask = slotsWithAudioLocked ((1 << numCaptureSlots) - 1, false);
    }
    return getCaptureSlotInfos (audioMask);
}

// Both answers are taken under one lock, so they describe the same state of the library. The
// withAudio mask suits the overloads that take slotsWithAudio.
ZorviQuendalAudioProcessor::LibrarySlots ZorviQuendalAudioProcessor::getLibrarySlots() const
{
    LibrarySlots library;
    const std::lock_guard<std::mutex> lock (samplesMutex);
    library.withAudio = slotsWithAudioLocked ((1 << numCaptureSlots) - 1, false);
    library.recorded = libraryHoldsSampleLocked();
    return library;
}

// Uses a mask the caller already has instead of walking the library, so hasSamples and
// availability are only as current as that mask.
ZorviQuendalAudioProcessor::CaptureSlotInfo ZorviQuendalAudioProcessor::getCaptureSlotInfo (int slot, int slotsWithAudio) const
{
    if (! isValidSlot (slot))
        return {};
    return makeCaptureSlotInfo (slot, ((slotsWithAudio >> slot) & 1) != 0);
}

std::array<ZorviQuendalAudioProcessor::CaptureSlotInfo, ZorviQuendalAudioProcessor::numCaptureSlots>
ZorviQuendalAudioProcessor::getCaptureSlotInfos (int slotsWithAudio) const
{
    std::array<CaptureSlotInfo, numCaptureSlots> infos;
    for (int slot = 0; slot < numCaptureSlots; ++slot)
        infos[(size_t) slot] = makeCaptureSlotInfo (slot, ((slotsWithAudio >> slot) & 1) != 0);
    return infos;
}

// Applies the same availability rule as makeCaptureSlotInfo, but stops at the first slot that
// passes. A new kind of source has to be added in both places.
bool ZorviQuendalAudioProcessor::isAnyCaptureSlotAvailable (bool activeOnly) const
{
    // The slots' own state first; the library is locked and walked only for the slots it alone
    // could make available.
    int needLibrary = 0;
    for (int slot = 0; slot < numCaptureSlots; ++slot)
    {
        const auto& state = captureSlots[(size_t) slot];
        int routeCount = 0;
        const bool instrumentRouted = isCaptureSlotRoutedToInstrument (slot, routeCount);
        // An instrument route counts as enabled, as it does in makeCaptureSlotInfo, so activeOnly
        // doesn't drop a slot whose own switch is off.
        if (activeOnly && ! (state.enabled.load() || instrumentRouted))
            continue;
        if (state.input.load() >= 0 || ((importedSlotMask.load() >> slot) & 1) != 0 || instrumentRouted)
            return true;
        needLibrary |= 1 << slot;
    }
    if (needLibrary == 0)
        return false;
    const std::lock_guard<std::mutex> lock (samplesMutex);
    return slotsWithAudioLocked (needLibrary, true) != 0;
}

// routeCount is written even when the result is false, so it means something to the caller only
// together with a true result. The slot must already be in range.
bool ZorviQuendalAudioProcessor::isCaptureSlotRoutedToInstrument (int slot, int& routeCount) const
{
    routeCount = virtualInstrumentOutputChannels[(size_t) slot].load();
    return sourceMode.load() == InputSourceMode::VirtualInstrument && routeCount > 0 && virtualInstrumentHost.isInstrumentLoaded (0);
}

// Expects a checked slot and the library answer in hasAudio. When the instrument feeds the slot,
// its routing replaces the slot's own enable switch, stereo flag, lead and input.
ZorviQuendalAudioProcessor::CaptureSlotInfo ZorviQuendalAudioProcessor::makeCaptureSlotInfo (int slot, bool hasAudio) const
{
    CaptureSlotInfo info;
    const auto& state = captureSlots[(size_t) slot];
    int routeCount = 0;
    const bool instrumentRouted = isCaptureSlotRoutedToInstrument (slot, routeCount);

    const int input = state.input.load();
    info.available = input >= 0 || ((importedSlotMask.load() >> slot) & 1) != 0 || hasAudio || instrumentRouted;
    info.enabled = state.enabled.load() || instrumentRouted;
    info.active = info.available && info.enabled;
    // The width comes from the routed channel count here, so two or more channels read as stereo
    // whatever the slot's own flag says.
    info.stereo = instrumentRouted ? routeCount >= 2 : state.stereo.load();
    info.lead = instrumentRouted ? getVirtualInstrumentRoutingSnapshot().leadSlot == slot
                                 : effectiveLeadSlot.load() == slot;
    info.solo = state.solo.load();
    info.muted = state.muted.load();
    info.hasSamples = hasAudio;
    info.gainDb = state.gainDb.load();
    info.outputGainDb = state.outputGainDb.load();
    info.name = state.name;
    // An input chosen earlier stays stored in the slot, but is reported as -1 while the instrument
    // is the source.
    info.inputChannel = instrumentRouted ? -1 : input;
    info.meterDb = linearToDb (slotPeak[(size_t) slot].load());
    return info;
}

juce::String ZorviQuendalAudioProcessor::makeCaptureSlotName (int slot, const juce::String& name,
                                                             const std::array<juce::String, numCaptureSlots>& names)
{
    // Trimmed, cut, trimmed again: the leading blanks are passed over without a copy and only the
    // kept characters are copied, so a long name costs no more than a short one.
    auto cleaned = juce::String (name.getCharPointer().findEndOfWhitespace(), (size_t) zorvi::project::maxNameLength).trim();
    // Just the slot's own old default is replaced: "SL1" on slot 0 becomes "SLOT1", while "SL3" on
    // slot 0 is kept as a chosen name.
    if (cleaned.isEmpty() || isLegacyDefaultCaptureSlotName (cleaned, slot))
        cleaned = getDefaultCaptureSlotName (slot);

    // Another slot's name, ignoring letter case, is told apart by the slot's number; the name that
    // makes is checked again, so that no two slots share a name (and an export folder).
    const auto isTaken = [slot, &names] (const juce::String& candidate) {
        // The slot's own entry is passed over, so giving a slot the name it already has isn't
        // treated as a clash.
        for (int other = 0; other < numCaptureSlots; ++other)
            if (other != slot && names[(size_t) other].equalsIgnoreCase (candidate))
                return true;
        return false;
    };
    return isTaken (cleaned) ? zorvi::project::makeNameUnique (cleaned, slot + 1, isTaken) : cleaned;
}

void ZorviQuendalAudioProcessor::setCaptureSlotName (int slot, const juce::String& name)
{
    if (! isValidSlot (slot))
        return;

    // Names are written on the message thread, so this thread can read them and build the new one
    // before locking. The mutex is then held for the assignment alone.
    std::array<juce::String, numCaptureSlots> names;
    for (int s = 0; s < numCaptureSlots; ++s)
        names[(size_t) s] = captureSlots[(size_t) s].name;
    const auto cleaned = makeCaptureSlotName (slot, name, names);
    const std::lock_guard<std::mutex> lock (samplesMutex); // the export and the filing read names under it
    captureSlots[(size_t) slot].name = cleaned;
}

void ZorviQuendalAudioProcessor::toggleCaptureSlotPolarity (int slot)
{
    if (! isValidSlot (slot))
        return;

    auto& state = captureSlots[(size_t) slot];
    // A separate load and store, not one atomic step; it is correct because the message thread is
    // the sole writer. The same goes for the enable toggle.
    state.polarityInverted = ! state.polarityInverted.load();

    bool holdsSamples = false;
    {
        const std::lock_guard<std::mutex> lock (samplesMutex);
        holdsSamples = libraryHoldsSampleLocked();
    }
    // Without samples there is nothing for an export to differ from, so the flag is left alone;
    // the edit generation advances either way.
    if (holdsSamples)
        modifiedSinceExport = true;
    ++sampleEditGeneration;
}

void ZorviQuendalAudioProcessor::setCaptureSlotInput (int slot, int input, bool stereo)
{
    if (! isValidSlot (slot))
        return;

    // Any negative input means none and becomes -1; one past the end is pulled back to the last
    // logical input.
    int newInput = input < 0 ? -1 : juce::jmin (input, numLogicalInputs - 1);
    const bool newStereo = stereo && newInput >= 0;
    // A stereo slot needs a second input after its first, so the last one can't start a pair. With
    // eight logical inputs, stereo on 7 becomes 6.
    if (newStereo && newInput == numLogicalInputs - 1)
        newInput = numLogicalInputs - 2;

    auto& state = captureSlots[(size_t) slot];
    // Compared after the corrections above, so a request that comes out as the current setting
    // keeps the learned floor and causes no reset.
    if (state.input.load() == newInput && state.stereo.load() == newStereo)
        return;

    state.input = newInput;
    state.stereo = newStereo;
    // The floor was learned on the previous input or width and says nothing about the new one.
    noiseFloorDb[(size_t) slot] = -80.0f;
    noiseFloorLearned[(size_t) slot] = false;

    int resets = resetDetectorRequest;
    // If this slot is part of a learning run, the whole run is cancelled, the floors of all slots
    // are dropped and listening stops. Otherwise the other slots keep theirs.
    if (((noiseFloorLearnMask.load() >> slot) & 1) != 0)
    {
        noiseFloorLearnRequest = -1;
        forgetAllNoiseFloors();
        listening = false;
        resets |= cancelLearningRequest;
    }

    // Has to follow the stores above, because the resolver reads the slot's new input.
    effectiveLeadSlot = resolveEffectiveLeadSlot (leadSlot.load());
    requestAudioReset (resets);
}

void ZorviQuendalAudioProcessor::setStandaloneInputChannelMap (const juce::BigInteger& activeInputs)
{
    std::array<int, numLogicalInputs> newMap {};
    int position = 0;
    // Open inputs are numbered without gaps, as the device callback delivers just the active
    // channels. With inputs 0, 2 and 3 open the map begins 0, -1, 1, 2.
    for (int i = 0; i < numLogicalInputs; ++i)
        newMap[(size_t) i] = activeInputs[i] ? position++ : -1;

    bool changed = false;
    for (int i = 0; i < numLogicalInputs; ++i)
        changed = changed || inputChannelMap[(size_t) i].load() != newMap[(size_t) i];
    // An identical map returns here, so a repeated call doesn't interrupt listening or a capture.
    if (! changed)
        return;

    for (int i = 0; i < numLogicalInputs; ++i)
        inputChannelMap[(size_t) i] = newMap[(size_t) i];

    // The inputs reach the callback at other places: a capture or a learning run in progress
    // would mix two layouts, so both end and listening stops. A learned floor belongs to its
    // logical input, which is the same device input as before, so it stays (the settings window
    // opens every input for its meters and narrows them again). The device sync forgets floors
    // when the device or its rate changes. The message thread clears what the interface reads at
    // once; the audio thread drops its own state at the start of its next block, so nothing it is
    // writing is reset under its feet.
    stopForAudioDeviceRestart();
}

// For a changed device or rate: besides stopping, it forgets the floors and cancels learning,
// where stopForAudioDeviceRestart keeps the floors and ends just the run.
void ZorviQuendalAudioProcessor::resetForAudioDeviceChange()
{
    // Must be read before listening is cleared below, or the stop would go unrecorded.
    if (listening.load() || capturing.load())
        listeningStoppedByDeviceChange = true;
    noiseFloorLearnRequest = -1;
    forgetAllNoiseFloors();
    listening = false;
    requestAudioReset (cancelLearningRequest | resetDetectorRequest);
}

void ZorviQuendalAudioProcessor::stopForAudioDeviceRestart()
{
    if (listening.load() || capturing.load())
        listeningStoppedByDeviceChange = true;
    noiseFloorLearnRequest = -1;
    listening = false;
    requestAudioReset (stopLearningRunRequest | resetDetectorRequest);
}

// A slot without any source can't be toggled in either direction, so one that lost its source
// while enabled stays enabled.
void ZorviQuendalAudioProcessor::toggleCaptureSlotEnabled (int slot)
{
    if (! isValidSlot (slot))
        return;

    auto& state = captureSlots[(size_t) slot];
    bool allowed = state.input.load() >= 0
                   || ((importedSlotMask.load() >> slot) & 1) != 0
                   || (sourceMode.load() == InputSourceMode::VirtualInstrument && virtualInstrumentOutputChannels[(size_t) slot].load() > 0);
    // The library is the last resort: the lock and the walk are spent only when no input, import
    // or instrument channel allows the toggle.
    if (! allowed)
    {
        const std::lock_guard<std::mutex> lock (samplesMutex);
        allowed = slotHasAudioLocked (slot);
    }
    if (! allowed)
        return;

    state.enabled = ! state.enabled.load();
    noiseFloorDb[(size_t) slot] = -80.0f;
    noiseFloorLearned[(size_t) slot] = false;
    // Switching the lead off moves the lead to the next usable slot, and switching it on again
    // brings it back, since leadSlot itself isn't changed.
    effectiveLeadSlot = resolveEffectiveLeadSlot (leadSlot.load());
    requestAudioReset (resetDetectorRequest);
}

//==============================================================================
void ZorviQuendalAudioProcessor::forgetAllNoiseFloors() noexcept
{
    // -80 dB with the learned flag off is the unlearned state, the same pair the input and enable
    // setters write for a single slot.
    for (int s = 0; s < numCaptureSlots; ++s)
    {
        noiseFloorDb[(size_t) s] = -80.0f;
        noiseFloorLearned[(size_t) s] = false;
    }
}

// Sets the slot's own fields and nothing else: the slot isn't range-checked, the effective lead
// isn't resolved again, and no floor is cleared or audio reset requested.
void ZorviQuendalAudioProcessor::setSlotDefaults (int slot)
{
    auto& state = captureSlots[(size_t) slot];
    {
        const std::lock_guard<std::mutex> lock (samplesMutex);
        state.name = getDefaultCaptureSlotName (slot);
    }
    state.enabled = true;
    state.solo = false;
    state.muted = false;
    state.stereo = false;
    // Each slot starts enabled, but slot 0 alone has an input. After defaults on all slots, the
    // live routing is therefore one mono channel.
    state.input = slot == 0 ? 0 : -1;
    state.gainDb = 0.0f;
    state.outputGainDb = 0.0f;
    state.polarityInverted = false;
}
