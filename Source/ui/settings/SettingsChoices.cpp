// The pure rules of the settings window's boxes, steppers, meters and tails.

#include "ui/settings/SettingsChoices.h"

#include "engine/PluginProcessor.h"

#include <algorithm>

namespace zorvi::ui
{
// Turns plain values into what the settings window shows, and the user's entries back into values.
// The channel and slot-input lists take their names from makeChannelDisplayName and build their
// ids as a settingsItemId base plus a channel; chooseOutputChannelsItemId and getSlotInputItemId
// add up the same sums, so a device state can be matched to its row. Device entries use running
// ids instead and are found again with findDeviceBoxEntry. For a stepper, parseStepperEntry gives
// a raw value that still has to go through snapStepperValue, while formatStepperValue makes the
// text.
const std::vector<int>& getSettingsBufferSizes()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<int> sizes { 32, 64, 128, 256, 512, 1024, 2048 };
    return sizes;
}

juce::String makeChannelDisplayName (const juce::String& deviceName, const juce::String& fallbackPrefix, int channel)
{
    // Trimming comes before the test, so a name of nothing but spaces also gets the fallback.
    const auto trimmed = deviceName.trim();
    return trimmed.isNotEmpty() ? trimmed : fallbackPrefix + " " + juce::String (channel + 1);
}

std::vector<DeviceBoxEntry> makeDeviceBoxEntries (const std::vector<DeviceTypeListing>& types)
{
    std::vector<DeviceBoxEntry> entries;
    // Counts the types that have devices, not the types: one full type beside two empty ones gives
    // 1 and by itself asks for no headings.
    const auto listing = std::count_if (types.begin(), types.end(), [] (const DeviceTypeListing& type) { return ! type.deviceNames.isEmpty(); });
    // A JACK server's devices ("system") do not say that they are JACK's: its heading shows even
    // when it is the only type with devices.
    const bool jackListed = std::any_of (types.begin(), types.end(), [] (const DeviceTypeListing& type)
                                         { return type.typeName == jackDeviceTypeName && ! type.deviceNames.isEmpty(); });
    const bool withHeadings = listing > 1 || jackListed;
    int id = 1;
    for (const auto& type : types)
    {
        // A type without devices gets no heading even when the others do.
        if (withHeadings && ! type.deviceNames.isEmpty())
            entries.push_back ({ 0, type.typeName, type.typeName, true });
        // Only devices advance the id. Types A (x, y) and B (z) give heading 0, x 1, y 2, heading
        // 0, z 3. The ids follow the listing's order, so an id only has meaning for the entries it
        // was made with.
        for (const auto& name : type.deviceNames)
            entries.push_back ({ id++, name, type.typeName, false });
    }
    return entries;
}

// The result points into the caller's vector: it dangles once that vector is changed or destroyed,
// so never pass a temporary. Headings are skipped, which means id 0 finds nothing.
const DeviceBoxEntry* findDeviceBoxEntry (const std::vector<DeviceBoxEntry>& entries, int id)
{
    for (const auto& entry : entries)
        if (! entry.heading && entry.id == id)
            return &entry;
    return nullptr;
}

// Both type and name must match, as two types may list a device of the same name. If one type
// lists a name twice, the first entry wins.
const DeviceBoxEntry* findDeviceBoxEntry (const std::vector<DeviceBoxEntry>& entries, const juce::String& typeName,
                                          const juce::String& deviceName)
{
    for (const auto& entry : entries)
        if (! entry.heading && entry.typeName == typeName && entry.text == deviceName)
            return &entry;
    return nullptr;
}

std::vector<SettingsBoxItem> makeOutputChannelItems (const juce::StringArray& outputChannelNames)
{
    // The names are made ready first because a stereo row also needs the name of the channel after
    // its own.
    juce::StringArray names;
    for (int c = 0; c < outputChannelNames.size(); ++c)
        names.add (makeChannelDisplayName (outputChannelNames[c], "Output", c));

    std::vector<SettingsBoxItem> items;
    for (int c = 0; c < names.size(); ++c)
        items.push_back ({ settingsItemId::monoOutput + c, "Mono " + juce::String (c + 1) + ": " + names[c] });
    // The last channel starts no pair, so a single output gives no stereo row. Three outputs give
    // mono ids 3000 to 3002 and stereo ids 4000 and 4001.
    for (int c = 0; c + 1 < names.size(); ++c)
        items.push_back ({ settingsItemId::stereoOutput + c,
                           "Stereo " + juce::String (c + 1) + "-" + juce::String (c + 2) + ": " + names[c] + " / " + names[c + 1] });
    return items;
}

int chooseOutputChannelsItemId (const juce::BigInteger& activeOutputChannels)
{
    const int first = activeOutputChannels.findNextSetBit (0);
    if (first < 0)
        return settingsItemId::monoOutput;
    // The highest bit shows whether anything is active beyond the pair. Channels 2 and 3 give
    // 4002; channels 2, 3 and 5 give 3002, the mono row of the first one.
    const bool pairOnly = activeOutputChannels[first + 1] && activeOutputChannels.getHighestBit() == first + 1;
    return (pairOnly ? settingsItemId::stereoOutput : settingsItemId::monoOutput) + first;
}

// The rows carry their channels as well as their ids, so a meter can be drawn without decoding the
// id; "None" keeps -1 for both.
std::vector<SettingsBoxItem> makeSlotInputItems (const juce::StringArray& inputChannelNames)
{
    const int count = inputChannelNames.size();
    juce::StringArray names;
    for (int c = 0; c < count; ++c)
        names.add (makeChannelDisplayName (inputChannelNames[c], "Input", c));

    std::vector<SettingsBoxItem> items;
    items.push_back ({ settingsItemId::noInput, "None" });
    for (int c = 0; c < count; ++c)
    {
        SettingsBoxItem item { settingsItemId::monoInput + c, "Mono " + juce::String (c + 1) + ": " + names[c] };
        item.channel = c;
        // With 33 inputs the last mono row, channel 32, is listed but cannot be chosen.
        item.enabled = c < selectableInputChannels;
        items.push_back (item);
    }
    // Steps by two, so stereo ids are even offsets: 2000, 2002 and so on. An odd last input is
    // left without a pair.
    for (int c = 0; c + 1 < count; c += 2)
    {
        SettingsBoxItem item { settingsItemId::stereoInput + c,
                               "Stereo " + juce::String (c + 1) + "-" + juce::String (c + 2) + ": " + names[c] + " / " + names[c + 1] };
        item.channel = c;
        item.secondChannel = c + 1;
        // The second channel decides, since both must be within the limit: the pair 30 and 31 is
        // enabled, 32 and 33 is not.
        item.enabled = c + 1 < selectableInputChannels;
        items.push_back (item);
    }
    return items;
}

// Does not check that the row exists. Channel 1 in stereo gives 2001, which makeSlotInputItems
// never makes because its pairs start at even channels.
int getSlotInputItemId (int inputChannel, bool stereo)
{
    if (inputChannel < 0)
        return settingsItemId::noInput;
    return (stereo ? settingsItemId::stereoInput : settingsItemId::monoInput) + inputChannel;
}

// Expects a real input, 0 or above; channels are counted from 0 here and from 1 in the text.
juce::String makeUnavailableSlotInputText (int inputChannel, bool stereo)
{
    if (stereo)
        return "Unavailable: Stereo " + juce::String (inputChannel + 1) + "-" + juce::String (inputChannel + 2);
    return "Unavailable: Mono " + juce::String (inputChannel + 1);
}

juce::String describeMissingDevice (const juce::String& deviceName, bool notAnswering)
{
    // The dash is written as its UTF-8 bytes, hence fromUTF8 rather than the plain String
    // constructor, which expects ASCII.
    return deviceName + juce::String::fromUTF8 (notAnswering ? " \xe2\x80\x94 not answering" : " \xe2\x80\x94 unavailable");
}

juce::String describeKeptDeviceChoice (int requestedBufferSize, int runningBufferSize, double requestedRate, double runningRate)
{
    // A size of 0 or less on either side counts as unknown and gives no message.
    if (requestedBufferSize > 0 && runningBufferSize > 0 && runningBufferSize != requestedBufferSize)
        return "The audio interface kept " + juce::String (runningBufferSize) + " samples.";
    // Rates are compared in whole hertz, so 44099.9999 running against 44100 asked is no
    // difference.
    if (requestedRate > 0.0 && runningRate > 0.0 && juce::roundToInt (runningRate) != juce::roundToInt (requestedRate))
        return "The audio interface kept " + juce::String (runningRate / 1000.0, 1) + " kHz.";
    return {};
}

juce::String makeFollowInterfaceRateText (double sampleRate)
{
    return "AUTO " + juce::String (sampleRate / 1000.0, 1) + " kHz";
}

//==============================================================================
int snapStepperValue (int value, int minimum, int maximum, int step)
{
    // Keeps a step of 0 or less from dividing by zero or turning the grid round.
    step = juce::jmax (1, step);
    const int offset = value < minimum ? 0 : juce::jmin (value, maximum) - minimum;
    const int steps = juce::roundToInt ((float) offset / (float) step);
    if (steps * step < 0)
        return minimum;
    // The maximum wins over the grid when it is not a whole number of steps away. With 0..28 and
    // step 10, a value of 28 rounds to 3 steps, 30, and comes back as 28.
    return juce::jmin (minimum + steps * step, maximum);
}

juce::String formatStepperValue (int value, bool showPlus, float displayScale, int decimals, const juce::String& suffix)
{
    juce::String text;
    // The raw value decides on the plus sign, not the scaled one.
    if (showPlus && value > 0)
        text << "+";
    const double shown = (double) value * (double) displayScale;
    if (decimals <= 0)
        text << juce::String (juce::roundToInt (shown));
    else
        text << juce::String (shown, decimals);
    return text + suffix;
}

std::optional<int> parseStepperEntry (const juce::String& text, const juce::String& suffix, float displayScale,
                                      int minimum, int maximum)
{
    // The decimal comma and U+2212 are turned into '.' and '-' first, so that the checks below
    // need to know only the ASCII forms. "−60,5 dB" with scale 0.1 becomes "-60.5", then the raw
    // value -605.
    auto entry = text.trim().replaceCharacter (',', '.').replaceCharacter ((juce::juce_wchar) 0x2212, '-');
    const auto unit = suffix.trim();
    if (unit.isNotEmpty() && entry.endsWithIgnoreCase (unit))
        entry = entry.dropLastCharacters (unit.length()).trim();
    // Removed after the unit, so "- 60" and "1 000" are accepted too.
    entry = entry.removeCharacters (" ");

    // Letters are refused, which also rules out exponents such as "1e9". The scale must be
    // positive because the result is divided by it.
    if (! entry.containsAnyOf ("0123456789") || ! entry.containsOnly ("-+0123456789.") || displayScale <= 0.0f)
        return std::nullopt;
    const auto countOf = [&entry] (juce::juce_wchar c) { return entry.length() - entry.removeCharacters (juce::String::charToString (c)).length(); };
    if (countOf ('.') > 1 || countOf ('-') > 1 || countOf ('+') > 1)
        return std::nullopt;
    if ((entry.containsChar ('-') && ! entry.startsWithChar ('-')) || (entry.containsChar ('+') && ! entry.startsWithChar ('+')))
        return std::nullopt;

    const bool negative = entry.startsWithChar ('-');
    // The sign was noted above and is put back in the clamp below; only the digits and the point
    // are read here.
    const double magnitude = entry.trimCharactersAtStart ("+-").getDoubleValue();
    const double lowest = (double) minimum * displayScale, highest = (double) maximum * displayScale;
    const double number = juce::jlimit (juce::jmin (lowest, highest), juce::jmax (lowest, highest), negative ? -magnitude : magnitude);
    return juce::roundToInt ((float) number / displayScale);
}

StepperLayout computeStepperLayout (int width, int height)
{
    const int innerWidth = juce::jmax (width - 2, 0), innerHeight = juce::jmax (height - 2, 0);
    const int largest = juce::jmax (juce::roundToInt (0.72 * height), 10);
    const int labelRoom = juce::jmax (juce::roundToInt (1.65 * height), 30);
    // Each button takes half of what the label leaves, but at least 9 and at most `largest`.
    const int button = juce::jmin (juce::jmax ((innerWidth - labelRoom) / 2, 9), largest);

    StepperLayout layout;
    // A third for minus, then half of the rest for plus, keeps very narrow steppers from
    // overlapping. At 100 x 17 both buttons are 12 wide: minus spans 1..13, the label 14..86 and
    // plus 87..99.
    const int minusWidth = juce::jmin (innerWidth / 3, button, innerWidth);
    layout.minus = { 1, 1, minusWidth, innerHeight };
    const int rest = innerWidth - minusWidth;
    const int plusWidth = juce::jmin (rest / 2, button, rest);
    layout.plus = { innerWidth - plusWidth + 1, 1, plusWidth, innerHeight };
    layout.label = { minusWidth + 2, 1, juce::jmax (rest - plusWidth, 2) - 2, innerHeight };
    return layout;
}

//==============================================================================
float getInputMeterTarget (int channel, float peakDb)
{
    if (channel < 0 || channel >= selectableInputChannels)
        return 0.0f;
    // For example -30 dB gives 0.5; peaks above 0 dB stay at 1.
    return juce::jlimit (0.0f, 1.0f, (peakDb + 60.0f) / 60.0f);
}

float stepInputMeterLevel (float level, float target)
{
    // Moves by a share of the remaining distance: from 0 towards 1 it goes 0.58, then about 0.82;
    // from 1 towards 0 it goes 0.88, then about 0.77. Such a fall never reaches 0 by itself, hence
    // the cut-off below.
    level += (target - level) * (target > level ? 0.58f : 0.12f);
    return level < 0.002f ? 0.0f : level;
}

//==============================================================================
int deriveManualTailMs (bool hasAudio, int slotEndSamples, int appliedOffsetSamples, double sampleRate, int currentTailMs)
{
    int tail = currentTailMs;
    // An end of 24000 with an offset of -240 at 48000 Hz gives 23760 samples, 495 ms.
    if (hasAudio && slotEndSamples > 0 && sampleRate > 0.0)
        tail = ZorviQuendalAudioProcessor::roundHalfToEven ((double) (slotEndSamples + appliedOffsetSamples) * 1000.0 / sampleRate);
    return juce::jlimit (20, 5000, tail);
}

int limitFadeOutMs (int fadeOutMs, bool tailManual, int tailEndMs)
{
    // The limit cannot drop below 10, so the range of the clamp below stays valid. A manual tail
    // of 200 cuts a fade of 350 to 200.
    const int limit = tailManual ? juce::jlimit (10, 5000, tailEndMs) : 5000;
    return juce::jlimit (10, limit, fadeOutMs);
}
} // namespace zorvi::ui
