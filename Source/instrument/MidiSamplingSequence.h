#pragma once

#include <JuceHeader.h>

#include <array>
#include <atomic>

namespace zorvi
{

/** One sampling run of the hosted instrument: the notes, channel, velocity layers (matrix columns),
    round robins (matrix rows), note length, trigger spacing and render mode. A plain copyable value
    of fixed size; every consumer works on the copy MidiSamplingSequence::sanitise returns. */
struct MidiSamplingSettings
{
    static constexpr int maxNotes = 12;
    static constexpr int maxLayers = 12;

    /** Root note, the note a test plays; after sanitising the lowest entry of midiNotes. */
    int midiNote = 36;
    /** The notes of the run; round robins alternate between them. */
    std::array<int, maxNotes> midiNotes { 36, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    int midiNoteCount = 1;
    int midiChannel = 1;
    int minimumVelocity = 1;
    int maximumVelocity = 127;
    int velocityLayers = 5;
    /** The layers' velocities come from velocityPoints instead of being spread evenly. */
    bool customVelocityMap = false;
    std::array<int, maxLayers> velocityPoints {};
    /** Round robins per layer. */
    int repetitions = 5;
    int noteLengthMs = 100;
    /** From one note-on to the next. */
    int triggerIntervalMs = 1800;
    bool monitor = true;
    bool autoPreRun = true;
    /** 0 automatic, 1 offline (both take the offline render), 2 real time. */
    int renderMode = 0;

    bool operator== (const MidiSamplingSettings& other) const noexcept;
    bool operator!= (const MidiSamplingSettings& other) const noexcept { return ! (*this == other); }
};

/** Plays a sampling run into the hosted instrument, block by block: note-ons, note-offs and the
    stop messages at their exact sample offsets, and the triggers each block started, so that the
    caller can tie the rendered audio to each trigger's matrix cell.

    The fields are changed only by whoever holds `busy`: the setups below, called by the message
    thread (start, test, cancel), the audio thread when a calibration ends, and the offline-render
    thread. processBlock only tries the lock and skips the block when it is held. `progress` is
    written under the lock and read without it by the interface's snapshot (a reader may see two
    successive updates mixed). Nothing here allocates. */
class MidiSamplingSequence
{
public:
    enum Mode : int
    {
        idle = 0,
        recording = 1,
        test = 2,
        calibration = 3
    };

    /** One trigger started in a block. In test and calibration runs roundRobin is the trigger
        number. */
    struct BlockEvent
    {
        int sampleOffset = 0;
        int triggerIndex = 0;
        int velocityLayer = 0;
        int roundRobin = 0;
        int velocity = 1;
        bool isTest = false;
        bool isCalibration = false;
    };

    /** What one block produced. At most one trigger starts per block; the array has room for two. */
    struct BlockEvents
    {
        std::array<BlockEvent, 2> entries {};
        int count = 0;
        /** The stop messages went out in this block. */
        bool allNotesOff = false;
        /** The run ended in this block (exactly once per run). */
        bool finished = false;
        /** The run that ended was a calibration run. */
        bool calibrationFinished = false;
    };

    /** The interface's view of the run; one plain copy of the atomics below. */
    struct Progress
    {
        bool recording = false;
        bool testing = false;
        bool calibrating = false;
        bool finished = false;
        int triggersDone = 0;
        int triggersTotal = 0;
        int currentVelocity = 0;
        int currentLayer = 0;
        int currentRoundRobin = 0;
    };

    /** Any thread, no lock: the normalised copy of a settings record (never fails). Pure. */
    static MidiSamplingSettings sanitise (MidiSamplingSettings settings) noexcept;

    /** Any thread, no lock: the MIDI velocity (1..127) of a 0-based velocity layer of the
        sanitised settings; the layer is clamped to the settings' layers. Pure. */
    static int velocityForLayer (const MidiSamplingSettings& settings, int layer) noexcept;

    /** The most one block adds to a MIDI buffer: a stop (a note-off, All Sound Off and All Notes
        Off) and a trigger (its note-on and note-off), three bytes each and the buffer's own six. */
    static constexpr int maximumBytesPerBlock = 5 * (3 + 6);

    /** Audio or render thread. Schedules one block of numSamples: adds its messages to midi (which
        the caller emptied and has reserved maximumBytesPerBlock in) and returns its events. captureIdle: the
        receiving side can take a new hit now; a recording trigger waits for it. Never blocks: when
        `busy` is held elsewhere the block carries nothing and no counter moves. */
    BlockEvents processBlock (int numSamples, bool captureIdle, juce::MidiBuffer& midi) noexcept;

    // The setups; the caller holds `busy`.

    /** Ends any run; the next block sends the note-off of a sounding note, All Notes Off and All
        Sound Off. */
    void applyStopSetup() noexcept;
    /** The trigger schedule: velocityLayers x repetitions triggers, lowest layer first. */
    void applyRecordingSetup (const MidiSamplingSettings& runSettings) noexcept;
    /** Three notes of the highest layer at least 5 s apart, cycling through the run's notes. */
    void applyCalibrationSetup (const MidiSamplingSettings& runSettings) noexcept;
    /** One root note at the highest layer. */
    void applyTestSetup (const MidiSamplingSettings& testSettings) noexcept;

    /** Refreshes `progress` from the fields; the caller holds `busy`. */
    void updateProgress (bool finished) noexcept;

    /** Any thread, no lock. */
    Progress getProgress() const noexcept;

    /** Caller holds `busy`. The device rate; 44100 when not positive. */
    void setSampleRate (double rate) noexcept { sampleRate = rate > 0.0 ? rate : 44100.0; }

    //==============================================================================
    juce::SpinLock busy;
    MidiSamplingSettings settings;
    int mode = idle;
    double sampleRate = 44100.0;
    int triggerCount = 0;
    int triggerTotal = 0;
    /** From the start of the next block to the next note-on; negative when overdue. */
    juce::int64 samplesToNextTrigger = 0;
    /** From the start of the next block to the sounding note's note-off. */
    juce::int64 samplesToNoteOff = 0;
    int soundingNote = -1;
    bool stopRequested = false;

private:
    juce::int64 millisecondsToSamples (int milliseconds) const noexcept;
    void beginRun (int newMode, int total) noexcept;

    struct AtomicProgress
    {
        std::atomic<bool> recording { false }, testing { false }, calibrating { false }, finished { false };
        std::atomic<int> triggersDone { 0 }, triggersTotal { 0 }, currentVelocity { 0 }, currentLayer { 0 }, currentRoundRobin { 0 };
    };
    AtomicProgress progress;
};

} // namespace zorvi
