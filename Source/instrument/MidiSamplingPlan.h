#pragma once

#include "instrument/MidiSamplingSequence.h"

#include <array>
#include <memory>

namespace zorvi
{

/** The key map of the instrument setup: the GLOBAL settings, per MIDI key whether it is sampled
    and which of its own settings replace the global ones, and the keyboard selection, current key,
    sampling mode and batch range that travel with it. A copyable value (the selection owns heap
    memory when it grows) with no locking of its own: the processor keeps its copy under
    samplingPlanMutex. Its one persistent form is the SAMPLING_PLAN element. */
struct MidiSamplingPlan
{
    static constexpr int keyCount = 128;

    struct KeyEntry
    {
        /** -1 excluded, 0 follows key detection, 1 included by hand. */
        int include = 0;
        /** The key's velocity layers, range, custom flag and points replace the global ones. */
        bool ownVelocity = false;
        /** 0: the global channel; 1..16 the key's own. */
        int ownChannel = 0;
        /** 0: the global round robins; 1..12 the key's own count. */
        int ownRR = 0;
        MidiSamplingSettings settings = MidiSamplingSequence::sanitise ({});

        /** Only non-default entries are written; the settings alone do not count. */
        bool isDefault() const noexcept { return include == 0 && ! ownVelocity && ownChannel == 0 && ownRR == 0; }
    };

    /** The per-key data is in use. A default-constructed plan is not valid; one read from an element
        without the attribute is. */
    bool valid = false;
    /** The record's defaults, normalised as every stored settings record is. */
    MidiSamplingSettings settings = MidiSamplingSequence::sanitise ({});
    std::array<KeyEntry, keyCount> keys {};
    juce::BigInteger selection;
    int current = 36;
    /** 1 single, 2 alternate, 3 batch. */
    int mode = 1;
    int start = 0;
    int end = 127;

    /** The SAMPLING_PLAN element. Never fails. */
    std::unique_ptr<juce::XmlElement> toXml() const;
    /** The plan an element describes, every value clamped; the default plan for a null element or
        one of another name. Never fails. */
    static MidiSamplingPlan fromXml (const juce::XmlElement* element);

    /** The settings attributes: channel, rr, min, max, count, custom, length, interval, render,
        v0..v11. */
    static void writeSettings (juce::XmlElement& element, const MidiSamplingSettings& settings);
    /** The settings attributes with their defaults; notes {36} and both flags on; sanitised. */
    static MidiSamplingSettings readSettings (const juce::XmlElement& element);
};

} // namespace zorvi
