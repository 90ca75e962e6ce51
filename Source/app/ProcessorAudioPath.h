#pragma once

#include <JuceHeader.h>

#include "app/CallbackCycles.h"
#include "engine/DroppedDeviceCycles.h"
#include "engine/LiveMidiLimits.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

namespace zorvi::standalone
{
/** The program's own road from the audio device to the processor's processBlock, in place of the
    framework's processor player.

    Why the program has its own: the framework's road takes, in every cycle, the device manager's
    lock, the player's lock, its MIDI collector's lock and the processor's callback lock, which the
    message thread and the MIDI thread also take; and the player wraps the channels in a buffer
    that allocates once the processor has 32 channels or more. Here a cycle takes no lock and
    allocates nothing, for any channel count:
    - the processor, its channel counts and its buffers are published by the message thread with
      an atomic pointer; a cycle reads them once (see CallbackCycles.h). While a change is made the
      audio thread goes on with what it read, then plays silence until the prepared processor is
      published again; it never waits;
    - the device's inputs are copied into a buffer of the processor's own, sized for every channel
      when the device starts, and its outputs copied back (a few hundred samples a cycle);
    - MIDI from the inputs arrives through a fixed ring of bytes written by the MIDI thread and read
      by the audio thread, and goes into a MIDI buffer reserved for a full ring;
    - cycles the device dropped (an xrun: it ran periods without calling the path) are told to a
      processor that listens for them (engine/DroppedDeviceCycles.h), before the block after them;
    - with the program's JACK device the device's cycles call this path directly, not through the
      device manager (see attachDirectCallback in JackAudioDevice.h). Other devices call it
      through the manager, whose lock they then take.

    Registered with the device manager as an audio callback and as the callback of every enabled
    MIDI input while it lives; the manager tells it of every device start and stop, on which it
    prepares and releases the processor as the player did (the channel layout it asks the processor
    for is the player's choice: the device's channels, else for a device with one input or none the
    processor's default inputs, else as many inputs as outputs).

    Threads: constructed, destroyed and given its processor on the message thread; the device's
    start and stop arrive there too (a device that fails may report its stop on its own thread);
    the cycles run on the audio thread (and, while a device left in a cycle that does not end is
    kept open, the next device's cycles on a thread of their own: they play silence, and the
    processor is prepared again only by a start or change after that cycle ended), the MIDI on the
    MIDI thread. Lifetime: must not outlive the
    device manager or the processor it plays; one left in a cycle (isLeftInCycle) must not be
    destroyed at all. */
class ProcessorAudioPath final : public juce::AudioIODeviceCallback,
                                 public juce::MidiInputCallback
{
public:
    /** `muteInput`: the standalone holder's input mute, read in every cycle (inputs muted play as
        silence). */
    ProcessorAudioPath (juce::AudioDeviceManager& deviceManager, const std::atomic<bool>& muteInput);
    ~ProcessorAudioPath() override;

    /** Message thread: the processor to play, or null for none. A running device goes on without a
        wait: the old processor is released once no cycle uses it, the new one prepared for the
        device and published. */
    void setProcessor (juce::AudioProcessor* processorToPlay);
    juce::AudioProcessor* getProcessor() const noexcept { return processor; }

    /** Whether a cycle this path stopped waiting for is still running in it: the processor's code
        did not return (a hosted instrument that never returns from its render) for the cycle's
        limit (CallbackCycles). While it is, no processor is prepared, released or played, and this
        path, the processor it played and everything they hold must be kept alive, never destroyed
        (the thread may yet return into them). Any thread. */
    bool isLeftInCycle() const noexcept { return cycles.isCycleLeftUnderWay(); }

    /** How many cycles have ended in this path, on whatever device called it. Any thread. */
    std::uint32_t countEndedCycles() const noexcept { return cycles.getEnded(); }

    /** Message thread: whether the running device calls this path directly (the program's JACK
        device) rather than through the device manager. */
    bool isCalledDirectly() const noexcept { return attachedDirectly; }

    /** The bytes of MIDI the ring holds between two cycles; messages beyond are dropped. */
    static constexpr int midiRingBytes = zorvi::liveMidiRingBytes;
    /** The longest message the ring carries, wherever in the ring it lies. */
    static constexpr int longestMidiMessageBytes = zorvi::liveMidiLongestMessageBytes;
    /** The bytes reserved for one cycle's MIDI buffer, the most a cycle hands the processor (which
        reserves its own MIDI buffers for as much: engine/LiveMidiLimits.h). */
    static constexpr int midiBufferBytes = zorvi::liveMidiBufferBytes;

    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;

    /** The live MIDI messages dropped so far: longer than the ring carries, arriving while the ring
        had no room for them, or beyond what one cycle's buffer holds. Only grows. Any thread. */
    std::uint32_t countDroppedMidiMessages() const noexcept { return droppedMidiMessages.load (std::memory_order_relaxed); }
    /** Says what was dropped; standard error unless set. Called on the MIDI thread, at the first
        drop and then at most once a `droppedMidiTellEveryMs` (drops the audio thread counted are
        told with the next message that comes). Set on the message thread before MIDI arrives. */
    std::function<void (const juce::String&)> tellDroppedMidi;
    static constexpr double droppedMidiTellEveryMs = 1000.0;

private:
    /** Message thread: prepares the processor for the running device and publishes it. */
    void startPlaying();
    /** Takes the processor out of the cycles, waits for the cycle under way, releases it. A cycle
        that has not ended within its limit is left running: the processor is not released. */
    void stopPlaying();
    /** Audio thread: moves the MIDI waiting in the ring into `midi`, spread over `numSamples` by
        arrival (everything is taken even when there is no processor, so nothing arrives late). */
    void takeMidi (int numSamples) noexcept;

    juce::AudioDeviceManager& manager;
    const std::atomic<bool>& inputMuted;

    // Message thread.
    juce::AudioProcessor* processor = nullptr;
    juce::AudioIODevice* runningDevice = nullptr;
    bool attachedDirectly = false;
    /** The processor prepared for the running device, until it is released. */
    juce::AudioProcessor* preparedProcessor = nullptr;
    /** How long a stop waits for the cycle under way (CallbackCycles), for the device's periods. */
    int cycleEndLimitMs = CallbackCycles::findCycleEndLimitMs (0, 0.0);

    // Written by the message thread while no processor is published, read by the cycles.
    int processorInputs = 0, processorOutputs = 0, maximumBlockSize = 0;
    double cycleRate = 0.0;
    /** The processor, when it wants to know of the device's dropped cycles. */
    zorvi::DroppedDeviceCyclesListener* droppedCyclesListener = nullptr;
    juce::AudioBuffer<float> channels;
    juce::MidiBuffer midi;

    /** The prepared processor the cycles play; null while none is (see CallbackCycles.h). */
    std::atomic<juce::AudioProcessor*> playing { nullptr };
    CallbackCycles cycles;

    // MIDI ring: records of a header and the message's bytes, written by the MIDI thread (the
    // device manager calls its MIDI callbacks one at a time), read by the audio thread.
    struct MidiRecordHeader
    {
        double arrivalMs = 0.0;
        std::uint32_t size = 0;
    };
    static_assert (sizeof (MidiRecordHeader) == (size_t) zorvi::liveMidiRecordHeaderBytes, "the limits count this header");
    juce::AbstractFifo midiFifo { midiRingBytes };
    std::array<std::uint8_t, midiRingBytes> midiRing {};
    /** Audio thread: a message that wraps round the ring's end, put back in one piece for the
        MIDI buffer (as long as the longest the ring carries, so that none is dropped for it). */
    std::array<std::uint8_t, longestMidiMessageBytes> wrappedMessage {};
    std::atomic<std::uint32_t> droppedMidiMessages { 0 };
    /** MIDI thread: the drops told so far, and when the last were. */
    std::uint32_t droppedMidiMessagesTold = 0;
    double droppedMidiToldMs = 0.0;
    /** MIDI thread: tells the drops not yet told, unless some were told within the last second. */
    void tellDroppedMidiMessages();
    /** When the last cycle took its MIDI. Atomic (relaxed) only because the next device's cycles
        may follow, on a thread of their own, one left in a cycle that does not end. */
    std::atomic<double> lastCycleMs { 0.0 };
    /** The device's time of the last cycle that played the processor (0: none since it was
        published; reset by startPlaying while none is) and its length. Audio thread otherwise. */
    std::uint64_t lastCycleStartNs = 0;
    int lastCycleSamples = 0;
    /** Audio thread: the cycles the device dropped before this one, from the device's times of
        the cycles (where it gives them, as the program's JACK device and macOS's do): a cycle that
        starts more than half a period after the one before ended follows a gap. */
    int countDroppedCycles (const juce::AudioIODeviceCallbackContext& context, int numSamples) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProcessorAudioPath)
};
} // namespace zorvi::standalone
