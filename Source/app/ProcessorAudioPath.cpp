#include "app/ProcessorAudioPath.h"

#include "app/JackAudioDevice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <vector>

namespace zorvi::standalone
{
namespace
{
struct ChannelCounts
{
    int ins = 0, outs = 0;

    juce::AudioProcessor::BusesLayout toLayout() const
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (ins));
        layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (outs));
        return layout;
    }
};

/** The layout the processor is asked for: the device's channels when it takes them; for a device
    with one input or none, its default inputs, else as many inputs as outputs; else the device's. */
ChannelCounts findLayoutFor (const juce::AudioProcessor& processor, ChannelCounts device)
{
    std::vector<ChannelCounts> candidates { device };
    if (device.ins == 0 || device.ins == 1)
    {
        const auto defaults = processor.getBusesLayout();
        candidates.push_back ({ defaults.getMainInputChannels(), device.outs });
        candidates.push_back ({ device.outs, device.outs });
    }
    for (const auto& candidate : candidates)
        if (processor.checkBusesLayoutSupported (candidate.toLayout()))
            return candidate;
    return device;
}

/** Copies bytes into (or out of) a ring at a logical position, across its end. */
void copyIntoRing (std::uint8_t* ring, int ringSize, int position, const void* source, int bytes) noexcept
{
    const auto* from = static_cast<const std::uint8_t*> (source);
    const int first = std::min (bytes, ringSize - position);
    std::memcpy (ring + position, from, (size_t) first);
    std::memcpy (ring, from + first, (size_t) (bytes - first));
}

void copyOutOfRing (const std::uint8_t* ring, int ringSize, int position, void* destination, int bytes) noexcept
{
    auto* to = static_cast<std::uint8_t*> (destination);
    const int first = std::min (bytes, ringSize - position);
    std::memcpy (to, ring + position, (size_t) first);
    std::memcpy (to + first, ring, (size_t) (bytes - first));
}
} // namespace

ProcessorAudioPath::ProcessorAudioPath (juce::AudioDeviceManager& deviceManager, const std::atomic<bool>& muteInput)
    : manager (deviceManager), inputMuted (muteInput)
{
    manager.addAudioCallback (this);
    manager.addMidiInputDeviceCallback ({}, this);
}

ProcessorAudioPath::~ProcessorAudioPath()
{
    manager.removeMidiInputDeviceCallback ({}, this);
    // A running device tells this path that it stopped (the processor is released then).
    manager.removeAudioCallback (this);
    setProcessor (nullptr);
}

void ProcessorAudioPath::setProcessor (juce::AudioProcessor* processorToPlay)
{
    if (processorToPlay == processor)
        return;
    stopPlaying();
    processor = processorToPlay;
    if (runningDevice != nullptr)
        startPlaying();
}

void ProcessorAudioPath::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    stopPlaying();
    runningDevice = device;
    startPlaying();
    // The device calls this path directly from then on, if it can; its cycles do not run the
    // manager's other callbacks (which only ever write silence) meanwhile.
    attachedDirectly = device != nullptr && attachDirectCallback (*device, this);
}

void ProcessorAudioPath::audioDeviceStopped()
{
    if (attachedDirectly && runningDevice != nullptr)
        attachDirectCallback (*runningDevice, nullptr);
    attachedDirectly = false;
    stopPlaying();
    runningDevice = nullptr;
}

void ProcessorAudioPath::startPlaying()
{
    if (processor == nullptr || runningDevice == nullptr || isLeftInCycle())
        return;

    const double sampleRate = runningDevice->getCurrentSampleRate();
    const int blockSize = runningDevice->getCurrentBufferSizeSamples();
    if (sampleRate <= 0.0 || blockSize <= 0)
        return;
    const ChannelCounts device { runningDevice->getActiveInputChannels().countNumberOfSetBits(),
                                 runningDevice->getActiveOutputChannels().countNumberOfSetBits() };
    const auto layout = findLayoutFor (*processor, device);

    processor->setPlayConfigDetails (layout.ins, layout.outs, sampleRate, blockSize);
    processor->setProcessingPrecision (juce::AudioProcessor::singlePrecision);
    processor->prepareToPlay (sampleRate, blockSize);
    preparedProcessor = processor;
    cycleEndLimitMs = CallbackCycles::findCycleEndLimitMs (blockSize, sampleRate);

    // Everything a cycle uses is sized here, for every channel the processor has.
    processorInputs = processor->getTotalNumInputChannels();
    processorOutputs = processor->getTotalNumOutputChannels();
    maximumBlockSize = blockSize;
    cycleRate = sampleRate;
    droppedCyclesListener = dynamic_cast<zorvi::DroppedDeviceCyclesListener*> (processor);
    lastCycleStartNs = 0; // the pause before this processor plays is no gap of its own
    channels.setSize (std::max ({ processorInputs, processorOutputs, 1 }), blockSize);
    channels.clear();
    midi.ensureSize ((size_t) midiBufferBytes);
    midi.clear();

    playing.store (processor, std::memory_order_seq_cst);
}

void ProcessorAudioPath::stopPlaying()
{
    playing.store (nullptr, std::memory_order_seq_cst);
    // A cycle that does not end (a hosted instrument that never returns from its render) still
    // uses the processor it read and this path's buffers: the processor is neither released nor
    // prepared again while it runs (see isLeftInCycle), and stays prepared as it is.
    if (! cycles.waitForCyclesUnderWay (cycleEndLimitMs))
        return;
    if (preparedProcessor != nullptr)
        preparedProcessor->releaseResources();
    preparedProcessor = nullptr;
}

int ProcessorAudioPath::countDroppedCycles (const juce::AudioIODeviceCallbackContext& context, int numSamples) noexcept
{
    if (context.hostTimeNs == nullptr || numSamples <= 0 || cycleRate <= 0.0)
    {
        lastCycleStartNs = 0;
        return 0;
    }
    const auto startNs = *context.hostTimeNs;
    int dropped = 0;
    if (lastCycleStartNs != 0)
    {
        const double expectedNs = (double) lastCycleStartNs + lastCycleSamples * 1.0e9 / cycleRate;
        const double periodNs = numSamples * 1.0e9 / cycleRate;
        const double lateNs = (double) startNs - expectedNs;
        if (lateNs > 0.5 * periodNs)
            dropped = (int) std::min (std::llround (lateNs / periodNs), (long long) std::numeric_limits<int>::max());
    }
    lastCycleStartNs = startNs;
    lastCycleSamples = numSamples;
    return dropped;
}

void ProcessorAudioPath::audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                                           float* const* outputChannelData, int numOutputChannels, int numSamples,
                                                           const juce::AudioIODeviceCallbackContext& context)
{
    const auto place = cycles.begin();
    auto* target = playing.load (std::memory_order_seq_cst);
    // What startPlaying sized is read only once its processor is seen published: while none is,
    // the message thread may be writing it.
    takeMidi (target != nullptr ? std::max (1, std::min (numSamples, maximumBlockSize)) : 0);

    if (target != nullptr)
        if (const int dropped = countDroppedCycles (context, numSamples); dropped > 0 && droppedCyclesListener != nullptr)
            droppedCyclesListener->noteDroppedDeviceCycles (dropped);

    if (target == nullptr || target->isSuspended() || numSamples <= 0)
    {
        for (int c = 0; c < numOutputChannels; ++c)
            if (outputChannelData[c] != nullptr)
                juce::FloatVectorOperations::clear (outputChannelData[c], std::max (0, numSamples));
        cycles.end (place);
        return;
    }

    const bool muted = inputMuted.load (std::memory_order_relaxed);
    const int bufferChannels = channels.getNumChannels();
    // A device block longer than the one prepared for is played in parts of at most that length.
    for (int done = 0; done < numSamples;)
    {
        const int count = std::min (maximumBlockSize, numSamples - done);
        if (channels.getNumSamples() != count)
            channels.setSize (bufferChannels, count, false, false, true); // within what was allocated
        for (int c = 0; c < bufferChannels; ++c)
        {
            const float* source = nullptr;
            if (c < processorInputs && ! muted && numInputChannels > 0)
                source = inputChannelData[c % numInputChannels];
            if (source != nullptr)
                channels.copyFrom (c, 0, source + done, count);
            else
                juce::FloatVectorOperations::clear (channels.getWritePointer (c), count);
        }

        target->processBlock (channels, midi);
        midi.clear();

        for (int c = 0; c < numOutputChannels; ++c)
        {
            if (outputChannelData[c] == nullptr)
                continue;
            if (c < processorOutputs)
                juce::FloatVectorOperations::copy (outputChannelData[c] + done, channels.getReadPointer (c), count);
            else
                juce::FloatVectorOperations::clear (outputChannelData[c] + done, count);
        }
        done += count;
    }
    cycles.end (place);
}

void ProcessorAudioPath::takeMidi (int numSamples) noexcept
{
    const double now = juce::Time::getMillisecondCounterHiRes();
    const double last = lastCycleMs.load (std::memory_order_relaxed);
    const double since = last > 0.0 ? last : now;
    const double elapsed = std::max (now - since, 1.0e-3);
    lastCycleMs.store (now, std::memory_order_relaxed);

    int readStart = 0, firstBlock = 0, secondStart = 0, secondBlock = 0;
    midiFifo.prepareToRead (midiFifo.getNumReady(), readStart, firstBlock, secondStart, secondBlock);
    const int available = firstBlock + secondBlock;
    int taken = 0;
    while (available - taken >= (int) sizeof (MidiRecordHeader))
    {
        const int start = (readStart + taken) % midiRingBytes;
        MidiRecordHeader header;
        copyOutOfRing (midiRing.data(), midiRingBytes, start, &header, (int) sizeof (header));
        const int size = (int) header.size;
        taken += (int) sizeof (header) + size;

        // Messages go in whole while the reserved buffer has room (a full ring always has; a
        // cycle without a processor plays no MIDI, and drops it). One in one piece is read in
        // place; one that wraps round the ring's end is put back in one piece first.
        const bool fits = numSamples > 0 && midi.data.size() + size + zorvi::midiBufferEventOverheadBytes <= midiBufferBytes;
        if (size <= 0 || size > longestMidiMessageBytes)
            continue;
        if (! fits)
        {
            droppedMidiMessages.fetch_add (1, std::memory_order_relaxed);
            continue;
        }
        const int dataStart = (start + (int) sizeof (header)) % midiRingBytes;
        const std::uint8_t* bytes = midiRing.data() + dataStart;
        if (dataStart + size > midiRingBytes)
        {
            copyOutOfRing (midiRing.data(), midiRingBytes, dataStart, wrappedMessage.data(), size);
            bytes = wrappedMessage.data();
        }
        const int position = juce::jlimit (0, numSamples - 1, juce::roundToInt ((header.arrivalMs - since) / elapsed * numSamples));
        midi.addEvent (bytes, size, position);
    }
    if (taken > 0)
        midiFifo.finishedRead (taken);
}

void ProcessorAudioPath::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
{
    const int size = message.getRawDataSize();
    const int bytes = (int) sizeof (MidiRecordHeader) + size;
    if (size <= 0)
        return;
    int start = 0, firstBlock = 0, secondStart = 0, secondBlock = 0;
    if (size <= longestMidiMessageBytes)
        midiFifo.prepareToWrite (bytes, start, firstBlock, secondStart, secondBlock);
    if (firstBlock + secondBlock < bytes)
    {
        // Longer than the ring carries, or the ring is full: the message is dropped, never waited for.
        droppedMidiMessages.fetch_add (1, std::memory_order_relaxed);
        tellDroppedMidiMessages();
        return;
    }

    const MidiRecordHeader header { juce::Time::getMillisecondCounterHiRes(), (std::uint32_t) size };
    copyIntoRing (midiRing.data(), midiRingBytes, start, &header, (int) sizeof (header));
    copyIntoRing (midiRing.data(), midiRingBytes, (start + (int) sizeof (header)) % midiRingBytes, message.getRawData(), size);
    midiFifo.finishedWrite (bytes);
    tellDroppedMidiMessages();
}

void ProcessorAudioPath::tellDroppedMidiMessages()
{
    const auto dropped = droppedMidiMessages.load (std::memory_order_relaxed);
    if (dropped == droppedMidiMessagesTold)
        return;
    const double now = juce::Time::getMillisecondCounterHiRes();
    if (droppedMidiToldMs > 0.0 && now - droppedMidiToldMs < droppedMidiTellEveryMs)
        return;
    const auto count = dropped - droppedMidiMessagesTold;
    droppedMidiMessagesTold = dropped;
    droppedMidiToldMs = now;
    const auto line = juce::String (JucePlugin_Name) + ": live MIDI: " + juce::String (count) + (count == 1 ? " message" : " messages")
                      + " dropped (a message longer than " + juce::String (longestMidiMessageBytes)
                      + " bytes, or more MIDI between two audio cycles than the " + juce::String (midiRingBytes) + " bytes the program holds)";
    if (tellDroppedMidi)
        tellDroppedMidi (line);
    else
        std::cerr << line << std::endl;
}
} // namespace zorvi::standalone
