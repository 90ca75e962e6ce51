// The standalone device kept in step with the capture slots and with pending device requests.

#include "app/StandaloneDeviceSync.h"

#include "app/AudioDeviceLossGuard.h"
#include "app/AudioDeviceStartup.h"
#include "app/ApplicationQuit.h"
#include "app/JackAudioDevice.h"
#include "ui/settings/NamingTemplateStorage.h"
#include "app/StandaloneApp.h"
#include "project/CheckedXml.h"
#include "project/ReadLimits.h"
#include "engine/PluginProcessor.h"
#include "export/ExportNaming.h"

#include <limits>

namespace zorvi::standalone
{
// Callers get what the open device really delivers, which can be less than the setup asked for.
// The sync and apply methods pass this result to the processor's input map, so that the map
// describes the buffer the callback receives.
juce::BigInteger getActiveStandaloneInputChannels (juce::AudioDeviceManager& deviceManager)
{
    if (auto* device = deviceManager.getCurrentAudioDevice())
        return device->getActiveInputChannels();

    const auto setup = deviceManager.getAudioDeviceSetup();
    return setup.useDefaultInputChannels ? juce::BigInteger() : setup.inputChannels;
}

juce::BigInteger makeStandaloneInputMaskForSlots (const ZorviQuendalAudioProcessor& processor, int deviceInputCount)
{
    std::vector<SlotInputSelection> selections;
    const auto infos = processor.getCaptureSlotInfos();
    for (const auto& info : infos)
    {
        // An unavailable slot adds no selection, so its input cannot widen the mask even if it
        // still holds a channel number.
        if (info.available)
            selections.push_back ({ info.inputChannel, info.stereo });
    }
    return makeStandaloneInputMask (selections, deviceInputCount);
}

// Only the highest usable input matters, and everything below it is opened too. With 8 device
// inputs, a mono slot on 0 and a stereo slot on 4 give highest = 5 and the mask 0..5. With 5
// device inputs the stereo slot's last channel, 5, is out of range, so the mask is input 0 alone.
juce::BigInteger makeStandaloneInputMask (const std::vector<SlotInputSelection>& selections, int deviceInputCount)
{
    int highest = -1;
    for (const auto& selection : selections)
    {
        if (selection.inputChannel < 0)
            continue;
        const int last = selection.inputChannel + (selection.stereo ? 1 : 0);
        if (last < deviceInputCount)
            highest = juce::jmax (highest, last);
    }

    juce::BigInteger mask;
    // setRange takes a start and a count, hence the + 1 after the cap: a highest input of 5 sets
    // six bits, and one of 40 is capped to 31 and sets 32. With highest still -1 the mask stays
    // empty.
    if (highest >= 0)
        mask.setRange (0, juce::jmin (highest, ZorviQuendalAudioProcessor::numLogicalInputs - 1) + 1, true);
    return mask;
}

int getStandaloneDeviceInputCount (juce::AudioDeviceManager* deviceManager)
{
    if (deviceManager != nullptr)
        if (auto* device = deviceManager->getCurrentAudioDevice())
            return device->getInputChannelNames().size();
    // Reached for a null manager as well as for one with no open device. The full logical count
    // then lets the slots' inputs pass the range check instead of dropping them.
    return ZorviQuendalAudioProcessor::numLogicalInputs;
}

void assignStandaloneInputMaskForSlots (const ZorviQuendalAudioProcessor& processor,
                                        juce::AudioDeviceManager* deviceManager,
                                        juce::AudioDeviceManager::AudioDeviceSetup& setup)
{
    setup.inputChannels = makeStandaloneInputMaskForSlots (processor, getStandaloneDeviceInputCount (deviceManager));
    // The flag has to be cleared along with setting the mask: while it is set, the device manager
    // opens its own default inputs and ignores the mask.
    setup.useDefaultInputChannels = false;
}

// Input "Mic", output "Line", a buffer of 256 and inputs 0 and 1 active give "Mic|Line|", the
// formatted rate, "|256|11" and thirty zeros. The separators are written even when no device is
// open, so a signature is never empty; the sync relies on this to recognise its first run.
juce::String makeDeviceStateSignature (const juce::AudioDeviceManager::AudioDeviceSetup& setup,
                                       const juce::BigInteger& activeInputs)
{
    juce::String signature;
    signature << setup.inputDeviceName << "|" << setup.outputDeviceName << "|" << formatSampleRate (setup.sampleRate)
              << "|" << juce::String (setup.bufferSize) << "|";
    for (int input = 0; input < ZorviQuendalAudioProcessor::numLogicalInputs; ++input)
        signature << (activeInputs[input] ? "1" : "0");
    return signature;
}

bool shouldFollowInterfaceSampleRate (const juce::PropertySet* settings)
{
    return settings == nullptr || settings->getBoolValue ("followInterfaceSampleRate", true);
}

//==============================================================================
StandaloneDeviceSync::StandaloneDeviceSync (ZorviQuendalAudioProcessor& processorToUse)
    : processor (processorToUse)
{
    // Outside the standalone application, or without a holder, nothing is followed:
    // followedDeviceManager stays null and the destructor has nothing to undo.
    if (processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone)
        if (auto* holder = getCurrentPluginHolder())
            followDeviceStarts (holder->deviceManager);
}

// Both registered callbacks hold a reference to the processor, so they are taken back here while
// it still exists. The followed manager is used through a plain pointer and must therefore still
// be alive as well.
StandaloneDeviceSync::~StandaloneDeviceSync()
{
    if (followedDeviceManager != nullptr)
    {
        setAudioDeviceStartListener (*followedDeviceManager, {});
        setJackRestartHold ({}, 0);
    }
}

bool StandaloneDeviceSync::followDeviceStarts (juce::AudioDeviceManager& deviceManager)
{
    // A start after the device's connections changed carries its inputs packed anew: the map
    // moves with them before a cycle can play them (a change stops listening, and says so).
    auto& target = processor;
    // The callback captures the processor and not this object. If the listener is refused, the
    // method leaves before the JACK hold is set and before the manager is remembered, so the
    // destructor will not try to remove anything.
    if (! setAudioDeviceStartListener (deviceManager, [&target] (juce::AudioIODevice& device) {
            target.setStandaloneInputChannelMap (device.getActiveInputChannels());
        }))
        return false;
    // A JACK device whose channels changed under it waits for the take under way to end, as a quit
    // waits for it, before it restarts: the take is then whole (one that lost an input is cut at
    // once, and kept marked).
    setJackRestartHold ([&target] { return target.capturing.load(); }, ApplicationQuit::takeFilingWait().load());
    // Remembered only once the listener is in place; the destructor takes a non-null pointer as
    // the sign that there are callbacks to remove.
    followedDeviceManager = &deviceManager;
    return true;
}

juce::String StandaloneDeviceSync::applyCurrentSlotInputsToAudioDevice (const StandaloneDeviceContext& context)
{
    auto& deviceManager = context.deviceManager;
    if (deviceManager.getCurrentAudioDevice() == nullptr)
    {
        // With no device open there are no inputs to open, and touching the device manager would
        // replace the state that shutdown compares to keep a failed start's stored setup.
        processor.setStandaloneInputChannelMap (getActiveStandaloneInputChannels (deviceManager));
        return {};
    }

    // This is a copy of the current setup. Only its input fields are changed below, so the
    // devices, buffer size and output channels are requested as they already are.
    auto setup = deviceManager.getAudioDeviceSetup();
    assignStandaloneInputMaskForSlots (processor, &deviceManager, setup);

    const auto error = applyAudioDeviceSetup (deviceManager, deviceManager.getCurrentDeviceTypeObject(),
                                              shouldFollowInterfaceSampleRate (context.settings), setup);

    // Done whether or not the setup succeeded, and before the error is returned: the active inputs
    // are read back from the device, so the map follows what is open now and not what was asked
    // for.
    processor.setStandaloneInputChannelMap (getActiveStandaloneInputChannels (deviceManager));
    return error;
}

juce::String StandaloneDeviceSync::applyCurrentSlotInputsToAudioDevice()
{
    // An empty result here means there was nothing to do, which a caller cannot tell apart from
    // success.
    if (processor.wrapperType != juce::AudioProcessor::wrapperType_Standalone)
        return {};
    if (const auto context = getCurrentDeviceContext())
        return applyCurrentSlotInputsToAudioDevice (*context);
    return {};
}

StandaloneDeviceSync::DeviceChange StandaloneDeviceSync::syncStandaloneAudioDeviceState (bool resetOnDeviceChange)
{
    if (processor.wrapperType != juce::AudioProcessor::wrapperType_Standalone)
        return DeviceChange::none;
    if (const auto context = getCurrentDeviceContext())
        return syncStandaloneAudioDeviceState (*context, resetOnDeviceChange);
    return DeviceChange::none;
}

namespace
{
using zorvi::project::findChildIgnoringCase;
/** "type|input device|rate": what a learned noise floor depends on besides its slot's input. */
juce::String makeNoiseFloorContext (const juce::String& deviceTypeName, const juce::AudioDeviceManager::AudioDeviceSetup& setup)
{
    // The output device and the buffer size are left out on purpose of the comparison: going from
    // 256 to 512 samples gives an equal text, so the learned floors survive, while another input
    // device or rate gives a different one.
    return deviceTypeName + "|" + setup.inputDeviceName + "|" + formatSampleRate (setup.sampleRate);
}

// The manager's current device type, or its first one; null when it has none.
juce::AudioIODeviceType* findCurrentDeviceType (juce::AudioDeviceManager& deviceManager)
{
    const auto& types = deviceManager.getAvailableDeviceTypes();
    for (auto* candidate : types)
        if (candidate->getTypeName() == deviceManager.getCurrentAudioDeviceType())
            return candidate;
    // getFirst returns null for an empty list, so callers must be ready for a null type.
    return types.getFirst();
}

// Applies a setup as chosen by the user, first taking the interface's own rate unless the
// settings say otherwise; the error of whichever call ran last.
juce::String applyDeviceSetup (const StandaloneDeviceContext& context, juce::AudioIODeviceType* type,
                               const juce::AudioDeviceManager::AudioDeviceSetup& setup)
{
    return applyAudioDeviceSetup (context.deviceManager, type, shouldFollowInterfaceSampleRate (context.settings), setup);
}

void appendChannels (juce::XmlElement& parent, const juce::BigInteger& channels, int limit)
{
    // The limit is exclusive, and findNextSetBit returns -1 after the last set bit, which ends the
    // loop. Bits 0, 1 and 5 with a limit of 32 write three CHANNEL children with the indexes 0, 1
    // and 5.
    for (int bit = channels.findNextSetBit (0); bit >= 0 && bit < limit; bit = channels.findNextSetBit (bit + 1))
        parent.createNewChildElement ("CHANNEL")->setAttribute ("index", bit);
}
} // namespace

// The two devices are handled separately: whichever has come back is applied now and the other
// stays pending. The device manager is changed only if at least one part can be applied, and flags
// are cleared only after that worked.
void StandaloneDeviceSync::applyPendingDeviceRequest (const StandaloneDeviceContext& context)
{
    auto& deviceManager = context.deviceManager;
    auto* type = findCurrentDeviceType (deviceManager);
    if (type == nullptr)
        return;

    // The names must be scanned afresh before they are read, otherwise a device plugged in since
    // the last scan would not be found.
    type->scanForDevices();
    const auto inputNames = type->getDeviceNames (true);
    const auto outputNames = type->getDeviceNames (false);

    const bool inputFound = inputDevicePending && inputNames.contains (pendingInputDeviceName);
    bool outputFound = false, outputMissing = false, applyOutput = false;
    // Wanted output channels belong to the wanted output device, so while that device is missing
    // they wait with it. If only the channels are pending, they go to the output device already in
    // the setup.
    if (outputDevicePending)
    {
        outputFound = ! outputNames.isEmpty() && outputNames.contains (pendingOutputDeviceName);
        applyOutput = outputFound;
        outputMissing = ! outputFound;
    }
    else
    {
        applyOutput = outputChannelsPending;
    }

    // This keeps a sync from setting up the running device again each time while the wanted one is
    // still absent.
    if (! inputFound && ! applyOutput)
        return;

    auto setup = deviceManager.getAudioDeviceSetup();
    if (inputFound)
        setup.inputDeviceName = pendingInputDeviceName;
    if (outputFound)
        setup.outputDeviceName = pendingOutputDeviceName;

    // Rate and buffer size were asked for with both devices in place. If the input is back but the
    // output is not, the input is switched at the current rate, and the pending rate and size are
    // applied once the output is found too.
    const bool somethingStillMissing = outputMissing || (inputDevicePending && ! inputFound);
    if (! somethingStillMissing)
    {
        // Zero or less means no particular rate was asked for, and the current one stays; the
        // buffer size below follows the same rule.
        if (pendingSampleRate > 0.0)
            setup.sampleRate = pendingSampleRate;
        if (pendingBufferSize > 0)
            setup.bufferSize = pendingBufferSize;
    }

    if (applyOutput)
    {
        setup.outputChannels = pendingOutputChannels;
        setup.useDefaultOutputChannels = pendingUseDefaultOutputChannels;
    }

    if (inputFound)
    {
        // The new input device is not open yet: its channel count is unknown, so every logical
        // input counts.
        setup.inputChannels = makeStandaloneInputMaskForSlots (processor, ZorviQuendalAudioProcessor::numLogicalInputs);
        setup.useDefaultInputChannels = false;
    }
    else
    {
        // The input device is unchanged here, so the channel count of the open device is the right
        // bound for the mask.
        assignStandaloneInputMaskForSlots (processor, &deviceManager, setup);
    }

    // On an error the request stays pending and is tried again at the next sync, silently.
    if (applyDeviceSetup (context, type, setup).isNotEmpty())
        return;

    if (inputFound)
        inputDevicePending = false;
    // The device and its channels were applied in one setup, so both flags fall together. An
    // output that is still missing leaves applyOutput false and keeps both.
    if (applyOutput)
    {
        outputDevicePending = false;
        outputChannelsPending = false;
    }
    processor.setStandaloneInputChannelMap (getActiveStandaloneInputChannels (deviceManager));
    // The callback may be empty, and calling an empty std::function throws.
    if (context.saveAudioDeviceState)
        context.saveAudioDeviceState();
}

StandaloneDeviceSync::DeviceChange StandaloneDeviceSync::syncStandaloneAudioDeviceState (const StandaloneDeviceContext& context,
                                                                                        bool resetOnDeviceChange)
{
    // A device lost since the last sync goes first, so that the change below sees it gone.
    releaseLostAudioDevice (context.deviceManager);
    // Applied before the state is read below, so a device that has just come back is noticed as a
    // change in this same sync.
    if (inputDevicePending || outputDevicePending || outputChannelsPending)
        applyPendingDeviceRequest (context);

    auto& deviceManager = context.deviceManager;
    const auto setup = deviceManager.getAudioDeviceSetup();
    const auto activeInputs = getActiveStandaloneInputChannels (deviceManager);
    const auto signature = makeDeviceStateSignature (setup, activeInputs);
    // Handed over on every sync, even if the signature turns out unchanged.
    processor.setStandaloneInputChannelMap (activeInputs);

    if (signature == deviceStateSignature)
        return DeviceChange::none;
    // Must be read before the next line stores the new signature, which is never empty.
    const bool firstSync = deviceStateSignature.isEmpty();
    deviceStateSignature = signature;

    const auto floorContext = makeNoiseFloorContext (deviceManager.getCurrentAudioDeviceType(), setup);
    // Compared before the stored context is overwritten; in the other order the two would always
    // match and no floor would ever be forgotten.
    const bool sameFloorContext = floorContext == noiseFloorContext;
    noiseFloorContext = floorContext;
    // The new state is already stored at this point, so a change seen with resetOnDeviceChange
    // false is not reported by a later sync.
    if (firstSync || ! resetOnDeviceChange)
        return DeviceChange::none;

    // A floor measures the room through one input of one device at one rate: it is kept while
    // those stay, however the buffer size or the set of open inputs changed.
    if (sameFloorContext)
    {
        processor.stopForAudioDeviceRestart();
        return DeviceChange::restarted;
    }
    processor.resetForAudioDeviceChange();
    return DeviceChange::replaced;
}
//==============================================================================
void StandaloneDeviceSync::clearPendingDeviceFlags() noexcept
{
    // Only the flags are lowered. The pending names, rate, size and channels keep their values,
    // but they are not applied or written to the element while no flag is set.
    inputDevicePending = false;
    outputDevicePending = false;
    outputChannelsPending = false;
}

// Works by comparing counts. With two losses so far, the first call stores 2 and reports none;
// when the count reaches 3, the next call reports the last device. Several losses between two
// calls are told as one, the latest.
StandaloneDeviceSync::DeviceLoss StandaloneDeviceSync::takeUnreportedDeviceLoss (juce::AudioDeviceManager& deviceManager)
{
    const auto losses = getAudioDeviceLosses (deviceManager);
    const bool first = reportedDeviceLosses < 0;
    const bool unreported = ! first && losses.count != reportedDeviceLosses;
    reportedDeviceLosses = losses.count;
    if (! unreported)
        return {};
    return { losses.lastDevice, losses.lastNotAnswering };
}

StandaloneDeviceSync::DeviceLoss StandaloneDeviceSync::takeUnreportedDeviceLoss()
{
    if (processor.wrapperType != juce::AudioProcessor::wrapperType_Standalone)
        return {};
    if (auto* holder = getCurrentPluginHolder())
        return takeUnreportedDeviceLoss (holder->deviceManager);
    return {};
}

std::unique_ptr<juce::XmlElement> StandaloneDeviceSync::createCurrentAudioSetupXml (const StandaloneDeviceContext* context,
                                                                                 std::optional<juce::BigInteger> inputChannelsInUse) const
{
    auto element = std::make_unique<juce::XmlElement> ("AUDIO_SETUP");
    // The caller gets a bare AUDIO_SETUP element and not null, so it can be added to a document
    // without a check.
    if (context == nullptr)
        return element;

    const auto setup = context->deviceManager.getAudioDeviceSetup();
    const bool deviceMissing = inputDevicePending || outputDevicePending;
    element->setAttribute ("inputDevice", inputDevicePending ? pendingInputDeviceName : setup.inputDeviceName);
    element->setAttribute ("outputDevice", outputDevicePending ? pendingOutputDeviceName : setup.outputDeviceName);
    // One missing device is enough to write the wanted rate, because the fallback setup was opened
    // without it. The buffer size on the next line is chosen the same way.
    element->setAttribute ("sampleRate", deviceMissing && pendingSampleRate > 0.0 ? pendingSampleRate : setup.sampleRate);
    element->setAttribute ("bufferSize", deviceMissing && pendingBufferSize > 0 ? pendingBufferSize : setup.bufferSize);
    // Written as a constant; applyAudioSetupXml reads muteInput only as a stand-by when
    // outputMuted is absent.
    element->setAttribute ("muteInput", "0");
    element->setAttribute ("outputMuted", processor.outputMuted.load() ? "1" : "0");
    element->setAttribute ("namingTemplate", zorvi::ui::loadSavedExportNamingTemplate());
    if (const auto layout = zorvi::ui::loadSavedExportNamingLayout(); layout.isNotEmpty())
        element->setAttribute ("namingLayoutV1", layout);

    // Without an override the setup's own mask is written, limited to the logical inputs.
    // applyAudioSetupXml does not read this child.
    appendChannels (*element->createNewChildElement ("INPUT_CHANNELS"), inputChannelsInUse.value_or (setup.inputChannels),
                    ZorviQuendalAudioProcessor::numLogicalInputs);

    const bool outputsWanted = outputDevicePending || outputChannelsPending;
    auto* outputs = element->createNewChildElement ("OUTPUT_CHANNELS");
    outputs->setAttribute ("useDefault", (outputsWanted ? pendingUseDefaultOutputChannels : setup.useDefaultOutputChannels) ? "1" : "0");
    // The outputs have no limit when written; the limit on channel indexes is applied when the
    // element is read back.
    appendChannels (*outputs, outputsWanted ? pendingOutputChannels : setup.outputChannels, std::numeric_limits<int>::max());
    return element;
}

void StandaloneDeviceSync::applyAudioSetupXml (const StandaloneDeviceContext* context, const juce::XmlElement* element,
                                               juce::StringArray& messages)
{
    if (context == nullptr || element == nullptr)
        return;

    auto& deviceManager = context->deviceManager;
    releaseLostAudioDevice (deviceManager);
    // Starts from the current setup, so whatever the element leaves out stays as it is. Read after
    // the lost device was released, so that it does not describe that device as open.
    auto setup = deviceManager.getAudioDeviceSetup();

    // A device name longer than any device has is cut: it is shown in the fallback messages.
    const auto deviceName = [element] (const char* attribute) {
        return element->getStringAttribute (attribute).substring (0, zorvi::project::maxDeviceNameLength);
    };
    pendingInputDeviceName = deviceName ("inputDevice");
    pendingOutputDeviceName = deviceName ("outputDevice");
    // An element without a rate or buffer size yields the current values, which makes the later
    // steps keep them.
    pendingSampleRate = element->getDoubleAttribute ("sampleRate", setup.sampleRate);
    pendingBufferSize = element->getIntAttribute ("bufferSize", setup.bufferSize);
    // Reset before reading, so that channels of an earlier request cannot mix with these. An
    // element without OUTPUT_CHANNELS then asks for the default outputs.
    pendingOutputChannels.clear();
    pendingUseDefaultOutputChannels = true;
    if (const auto* outputs = findChildIgnoringCase (*element, "OUTPUT_CHANNELS"))
    {
        pendingUseDefaultOutputChannels = outputs->getBoolAttribute ("useDefault", true);
        for (auto* channel : outputs->getChildIterator())
        {
            if (! channel->getTagName().equalsIgnoreCase ("CHANNEL") || ! channel->hasAttribute ("index"))
                continue;
            const int index = channel->getIntAttribute ("index");
            // The bound matters because the index comes from a document: setBit enlarges the
            // number to hold whatever bit it is given.
            if (index >= 0 && index < zorvi::project::maxOutputChannels)
                pendingOutputChannels.setBit (index);
        }
    }
    // An earlier request is dropped as a whole before fallBack raises the flags for this one;
    // clearing them any later would lose the new request.
    clearPendingDeviceFlags();

    auto* type = findCurrentDeviceType (deviceManager);
    if (type != nullptr)
    {
        type->scanForDevices();
        // If "Studio" is wanted and the list holds "A" and "B", the request becomes pending and a
        // message is added. A current choice of "B" is kept, while a current "C" that is no longer
        // listed becomes "A". An empty wanted name keeps the current device and leaves nothing
        // pending; an empty list leaves the choice untouched.
        const auto fallBack = [&messages] (const juce::String& wanted, juce::String& chosen, const juce::StringArray& names,
                                           bool& pending, const char* message) {
            if (wanted.isEmpty())
                return;
            if (names.contains (wanted))
            {
                chosen = wanted;
                return;
            }
            pending = true;
            messages.add (message + wanted);
            if (! names.contains (chosen) && ! names.isEmpty())
                chosen = names[0];
        };
        fallBack (pendingOutputDeviceName, setup.outputDeviceName, type->getDeviceNames (false), outputDevicePending,
                  "Output device unavailable: ");
        fallBack (pendingInputDeviceName, setup.inputDeviceName, type->getDeviceNames (true), inputDevicePending,
                  "Input device unavailable: ");
    }

    if (outputDevicePending)
    {
        // The stored channel mask was meant for the missing device, so the fallback device opens
        // its defaults, and the wanted channels stay pending until that device is back.
        setup.useDefaultOutputChannels = true;
        setup.outputChannels.clear();
        outputChannelsPending = true;
    }
    else
    {
        setup.useDefaultOutputChannels = pendingUseDefaultOutputChannels;
        setup.outputChannels = pendingOutputChannels;
        // Rate and buffer size are taken now only if neither device is missing; otherwise
        // applyPendingDeviceRequest sets them once both are there.
        if (! inputDevicePending)
        {
            if (pendingSampleRate > 0.0)
                setup.sampleRate = pendingSampleRate;
            if (pendingBufferSize > 0)
                setup.bufferSize = pendingBufferSize;
        }
    }

    const auto error = applyDeviceSetup (*context, type, setup);
    // The map is refreshed after a failed setup too, since the device may have been left open,
    // changed or closed.
    processor.setStandaloneInputChannelMap (getActiveStandaloneInputChannels (deviceManager));
    if (error.isNotEmpty())
        messages.add ("Audio setup fallback: " + error);

    // The mute and the naming template are restored even when the device setup failed. For
    // example, an element with only muteInput="1" mutes the output, and one with neither attribute
    // unmutes it.
    processor.outputMuted = element->getBoolAttribute ("outputMuted", element->getBoolAttribute ("muteInput", false));
    zorvi::ui::saveExportNamingTemplate (element->getStringAttribute ("namingTemplate", zorvi::exporting::defaultExportNamingTemplate),
                              element->getStringAttribute ("namingLayoutV1"));

    // Switched off before the save below, so that the saved state has it off.
    if (context->switchOffInputMuting)
        context->switchOffInputMuting();
    if (context->saveAudioDeviceState)
        context->saveAudioDeviceState();
}

std::unique_ptr<juce::XmlElement> StandaloneDeviceSync::createCurrentAudioSetupXml (std::optional<juce::BigInteger> inputChannelsInUse) const
{
    if (processor.wrapperType != juce::AudioProcessor::wrapperType_Standalone)
        return createCurrentAudioSetupXml (nullptr);
    const auto context = getCurrentDeviceContext();
    // The pointer refers to the local context and is good only for the length of this call.
    return createCurrentAudioSetupXml (context ? &*context : nullptr, inputChannelsInUse);
}

void StandaloneDeviceSync::applyAudioSetupXml (const juce::XmlElement* element, juce::StringArray& messages)
{
    if (processor.wrapperType != juce::AudioProcessor::wrapperType_Standalone)
        return;
    if (const auto context = getCurrentDeviceContext())
        applyAudioSetupXml (&*context, element, messages);
}
} // namespace zorvi::standalone
