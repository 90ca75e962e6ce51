#pragma once

#include <JuceHeader.h>

#include <array>
#include <cstdint>

namespace zorvi
{

/** The message thread's snapshot of the hosted-instrument flow (ZorviQuendalAudioProcessor::
    getVirtualInstrumentState), polled by the editor, the processing overlay and the setup panel. */
struct VirtualInstrumentState
{
    bool standalone = false;
    bool instrumentLoaded = false;
    bool scanning = false;
    bool calibrating = false;
    /** Recording or calibrating, in the sequence or by the processor's flags, or rendering offline. */
    bool sampling = false;
    bool testing = false;
    bool complete = false;
    /** An offline render runs (key detection does not count). */
    bool offlineRendering = false;
    int triggersDone = 0;
    int triggersTotal = 0;
    int currentVelocity = 0;
    int currentLayer = 0;
    int currentRoundRobin = 0;
    int latencyMs = 0;
    int soundLengthMs = 0;
    int intervalMs = 0;
    float leadNoiseDb = -96.0f;
    int silentSlotMask = 0;
    /** "SL2 OUTPUT 2, SL4": the silent slots, each with its output bus's name when the instrument
        lists that bus. */
    juce::String silentSlots;
    juce::String renderError;
    juce::String renderNotice;
    juce::String instrumentName;
    juce::String scanStatus;
};

/** The result of the last key detection: which keys sound on its channel and the lowest velocity
    that still sounds on each. The processor keeps one under keyDetectionMutex; the detection task
    writes it in short updates, the message thread copies the whole record. */
struct KeyDetectionState
{
    enum KeyStatus : std::uint8_t
    {
        notTested = 0,
        silent = 1,
        audible = 2
    };

    std::array<std::uint8_t, 128> keyStatus {};
    /** Lowest velocity found audible; 0 when not determined. */
    std::array<int, 128> velocityFloors {};
    /** Started, and its offline lifecycle has not finished. */
    bool running = false;
    /** Ran to its end without cancel or error. */
    bool completed = false;
    bool calibratingFloors = false;
    int channel = 1;
    int progressDone = 0;
    int progressTotal = 128;
    int currentNote = -1;
    int audibleCount = 0;
    /** The last detection's error; empty when none. */
    juce::String statusText;
};

/** One trigger of an offline render's recorded schedule, in the order played. */
struct RenderedTrigger
{
    /** Where its note-on lies in the bounce files (the same place in every file). */
    juce::int64 position = 0;
    int velocityLayer = 0;
    int roundRobin = 0;
    int velocity = 1;
};

} // namespace zorvi
