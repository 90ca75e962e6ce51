#pragma once

#include <JuceHeader.h>

#include <optional>
#include <vector>

// The pure rules of the settings window: the items its device, channel and slot-input boxes list,
// which item a device state selects, the stepper's value grid, text and typed entry, the input
// meters' motion and the manual tail a slot takes from the library. Plain inputs, plain results,
// no device, processor or window; any thread.
namespace zorvi::ui
{
/** One item of a settings combo box. For slot-input rows, the metered channels (-1 none). */
struct SettingsBoxItem
{
    int id = 0;
    juce::String text;
    bool enabled = true;
    int channel = -1;
    int secondChannel = -1;
};

/** Item identifiers of the boxes. */
namespace settingsItemId
{
constexpr int systemDefault = 1;    // device boxes without a device, "System Default"
constexpr int defaultOutput = 1;    // output channels without a device, "Default Output"
constexpr int monoOutput = 3000;    // + channel
constexpr int stereoOutput = 4000;  // + first channel
constexpr int followInterface = 1;  // sample rate box, "FOLLOW INTERFACE"
constexpr int noInput = 1;          // slot boxes, "None"
constexpr int monoInput = 1000;     // + channel
constexpr int stereoInput = 2000;   // + first (even) channel
} // namespace settingsItemId

/** Inputs the processor can record from (0..31); rows of higher device inputs are shown but not
    offered. */
constexpr int selectableInputChannels = 32;

/** The buffer sizes the BUFFER box offers, whatever the device lists. */
const std::vector<int>& getSettingsBufferSizes();

/** A device channel's name with surrounding white space removed; an empty name becomes
    fallbackPrefix + the channel number counted from 1 ("Output 3"). */
juce::String makeChannelDisplayName (const juce::String& deviceName, const juce::String& fallbackPrefix, int channel);

/** The name of the JACK device type. */
constexpr const char* jackDeviceTypeName = "JACK";

/** The devices one device type lists for a device box. */
struct DeviceTypeListing
{
    juce::String typeName;
    juce::StringArray deviceNames;
};

/** One entry of a device box: a section heading (id 0, the type's name) or a device of a type. */
struct DeviceBoxEntry
{
    int id = 0;
    juce::String text;
    juce::String typeName;
    bool heading = false;
};

/** The entries of an input or output device box: the devices of every type as items 1, 2, ...
    numbered on from one type to the next, so that an identifier names one device of one type.
    When more than one type lists devices, or when the JACK type lists any, each type's devices
    come under a heading with its name; otherwise there are no headings. */
std::vector<DeviceBoxEntry> makeDeviceBoxEntries (const std::vector<DeviceTypeListing>& types);

/** The item of a type's device among the entries, or nothing. */
const DeviceBoxEntry* findDeviceBoxEntry (const std::vector<DeviceBoxEntry>& entries, int id);
const DeviceBoxEntry* findDeviceBoxEntry (const std::vector<DeviceBoxEntry>& entries, const juce::String& typeName,
                                          const juce::String& deviceName);

/** The OUTPUT box: one mono item per channel, then a stereo item at every channel that has a
    next one (pairs overlap: 4 outputs give 1-2, 2-3 and 3-4). */
std::vector<SettingsBoxItem> makeOutputChannelItems (const juce::StringArray& outputChannelNames);

/** The OUTPUT item a set of active output channels selects: none gives mono 1; a first active
    channel c whose partner c + 1 is the only other active one gives stereo c; anything else gives
    mono c. */
int chooseOutputChannelsItemId (const juce::BigInteger& activeOutputChannels);

/** The rows of a slot-input box: "None", one mono row per input, then a stereo row per even input
    that has a partner (pairs do not overlap). Rows that reach beyond the inputs the processor can
    record from are disabled. */
std::vector<SettingsBoxItem> makeSlotInputItems (const juce::StringArray& inputChannelNames);

/** The identifier a slot's choice selects: no input "None", else its stereo or mono row. */
int getSlotInputItemId (int inputChannel, bool stereo);

/** "Unavailable: Mono 3" or "Unavailable: Stereo 2-3": a choice the device does not offer. */
juce::String makeUnavailableSlotInputText (int inputChannel, bool stereo);

/** A device box's text for a chosen device its type no longer lists: "system — unavailable", or
    "system — not answering" for a server that stopped answering. */
juce::String describeMissingDevice (const juce::String& deviceName, bool notAnswering);

/** What the device took instead of a buffer size or rate that was asked for (0: not asked):
    "The audio interface kept 256 samples." or "The audio interface kept 48.0 kHz."; empty when it
    took what was asked. The buffer size is said first when both differ. */
juce::String describeKeptDeviceChoice (int requestedBufferSize, int runningBufferSize, double requestedRate, double runningRate);

/** The rate box's text while following the interface: "AUTO 44.1 kHz", "AUTO 48.0 kHz". */
juce::String makeFollowInterfaceRateText (double sampleRate);

//==============================================================================
// Stepper values

/** A raw value on the stepper's grid minimum + n x step, inside the range. */
int snapStepperValue (int value, int minimum, int maximum, int step);

/** The shown value: "+" before positive values when asked, value x displayScale with the given
    decimals ("120", "-5", "-60.0"), then the suffix when one is given. */
juce::String formatStepperValue (int value, bool showPlus, float displayScale, int decimals, const juce::String& suffix);

/** A typed entry as a raw value, or nothing when it is rejected. The text may carry the suffix
    (in any case), spaces, a decimal comma and the minus sign U+2212; a number outside the
    stepper's range is clamped to it before it is rounded, so that no entry can overflow. The
    result is not yet on the grid. */
std::optional<int> parseStepperEntry (const juce::String& text, const juce::String& suffix, float displayScale,
                                      int minimum, int maximum);

/** Where a stepper of W x H pixels puts its minus button, value label and plus button. */
struct StepperLayout
{
    juce::Rectangle<int> minus, label, plus;
};
StepperLayout computeStepperLayout (int width, int height);

//==============================================================================
// Input meters

/** The meter height a peak level of an input gives: -60..0 dB over 0..1. An input the processor
    does not meter (above 31, or none) gives 0. */
float getInputMeterTarget (int channel, float peakDb);

/** One 33 ms step of a row meter towards its target: a quick rise, a slow fall, and nothing
    below 0.002. */
float stepInputMeterLevel (float level, float target);

//==============================================================================
// Processing values

/** The manual tail a slot takes when it is switched from AUTO to MAN: the end of the library's
    sample measured from its zero onset, in ms (halves to even), when the sample has audio, an end
    and a rate; else the slot's current tail. Limited to 20..5000 ms. */
int deriveManualTailMs (bool hasAudio, int slotEndSamples, int appliedOffsetSamples, double sampleRate, int currentTailMs);

/** A fade length under the slot-tail rule: 10..5000 ms, and at most the tail (itself 10..5000)
    while the tail is manual. */
int limitFadeOutMs (int fadeOutMs, bool tailManual, int tailEndMs);
} // namespace zorvi::ui
