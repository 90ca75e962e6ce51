#pragma once

#include <JuceHeader.h>

#include <atomic>

namespace zorvi
{

/** Schedules the MIDI of a hosted-instrument sampling run, block by block.

    This is the part of the scheduler the processor's lifecycle and audio callback drive: its busy
    flag, its rate, its stop and its per-block step. The sampling plan, the note timing and the
    trigger reporting are filled in by the instrument-sampling engine; until a run is set up the
    sequence is idle and a block produces no MIDI and no events.

    Threads: the message thread and the offline-render thread enter the busy flag to change the
    sequence; the audio thread only tries it in processBlock and skips the block when it is held.
*/
class MidiSamplingSequence
{
public:
    /** What one audio block of the sequence produced. Zeroed at the start of every block, with both
        event velocities 1. */
    struct BlockEvents
    {
        int triggerCount = 0;
        int triggerOffsets[2] {};
        int triggerVelocities[2] { 1, 1 };
        int triggerColumns[2] { -1, -1 };
        int triggerRows[2] { -1, -1 };
        bool allNotesOff = false;
        bool finished = false;
        bool calibrationFinished = false;
    };

    /** The busy flag. Message and render threads enter it; the audio thread only tries it. */
    juce::SpinLock& getBusyLock() noexcept { return busyLock; }

    /** Caller holds the busy flag. */
    void setSampleRate (double newRate) noexcept { sampleRate = newRate > 0.0 ? newRate : 44100.0; }
    double getSampleRate() const noexcept { return sampleRate; }

    /** Caller holds the busy flag: ends any run and forgets its progress. */
    void stop() noexcept { running = false; }
    void clearProgress() noexcept { blocksRun = 0; }

    /** Audio thread. Tries the busy flag; when another thread holds it, returns zeroed events and
        writes no MIDI. Never allocates beyond the MIDI buffer's reserved room. */
    BlockEvents processBlock (int numSamples, bool noCaptureInProgress, juce::MidiBuffer& midiOut) noexcept
    {
        juce::ignoreUnused (noCaptureInProgress, midiOut);
        BlockEvents events;
        const juce::SpinLock::ScopedTryLockType tryLock (busyLock);
        if (! tryLock.isLocked() || ! running || numSamples <= 0)
            return events;
        ++blocksRun;
        return events;
    }

    bool isRunning() const noexcept { return running; }

private:
    juce::SpinLock busyLock;
    double sampleRate = 44100.0;
    bool running = false;
    juce::int64 blocksRun = 0;
};

} // namespace zorvi
