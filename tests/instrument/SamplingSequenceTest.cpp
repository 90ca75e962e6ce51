// The trigger sequence: the MIDI of a run, block by block, and the triggers it reports.

#include "instrument/MidiSamplingSequence.h"

#include <gtest/gtest.h>

#include <vector>

using zorvi::MidiSamplingSequence;
using zorvi::MidiSamplingSettings;

namespace
{
/** One MIDI message sent by the sequence, at its absolute sample position. */
struct Sent
{
    juce::int64 sample;
    int status, data1, data2;
    bool operator== (const Sent& other) const
    {
        return sample == other.sample && status == other.status && data1 == other.data1 && data2 == other.data2;
    }
};

std::ostream& operator<< (std::ostream& out, const Sent& sent)
{
    return out << "{" << sent.sample << ", " << std::hex << sent.status << std::dec << ", " << sent.data1 << ", " << sent.data2 << "}";
}

/** Drives a sequence block by block at 48 kHz and keeps everything it sent and reported. */
struct Driver
{
    explicit Driver (int blockSize) : block (blockSize)
    {
        const juce::SpinLock::ScopedLockType lock (sequence.busy);
        sequence.setSampleRate (48000.0);
    }

    /** Applies one of the sequence's setups under its busy lock, as the processor does. */
    template <typename Setup>
    void setUp (Setup&& setup)
    {
        const juce::SpinLock::ScopedLockType lock (sequence.busy);
        setup (sequence);
    }

    MidiSamplingSequence::BlockEvents step (bool captureIdle = true)
    {
        juce::MidiBuffer midi;
        const auto events = sequence.processBlock (block, captureIdle, midi);
        for (const auto metadata : midi)
            sent.push_back ({ position + metadata.samplePosition, metadata.data[0], metadata.data[1], metadata.data[2] });
        for (int e = 0; e < events.count; ++e)
            triggers.push_back ({ position, events.entries[(size_t) e] });
        position += block;
        if (events.finished)
            finishedAt.push_back (blocks);
        ++blocks;
        return events;
    }

    std::vector<Sent> noteOns() const
    {
        std::vector<Sent> ons;
        for (const auto& s : sent)
            if ((s.status & 0xf0) == 0x90)
                ons.push_back (s);
        return ons;
    }

    struct Trigger
    {
        juce::int64 blockStart;
        MidiSamplingSequence::BlockEvent event;
    };

    MidiSamplingSequence sequence;
    int block;
    juce::int64 position = 0;
    int blocks = 0;
    std::vector<Sent> sent;
    std::vector<Trigger> triggers;
    std::vector<int> finishedAt;
};

MidiSamplingSettings run (int layers, int repetitions, int lengthMs, int intervalMs, std::vector<int> notes = { 60 })
{
    MidiSamplingSettings s;
    s.velocityLayers = layers;
    s.repetitions = repetitions;
    s.noteLengthMs = lengthMs;
    s.triggerIntervalMs = intervalMs;
    s.midiNotes.fill (0);
    for (size_t i = 0; i < notes.size(); ++i)
        s.midiNotes[i] = notes[i];
    s.midiNoteCount = (int) notes.size();
    return s;
}
} // namespace

// Catches a first block that does not silence the instrument before the first note, or note-offs
// and note-ons that drift from their exact sample.
TEST (SamplingSequence, FirstBlocksAndExactOffsetsAt48kHz)
{
    Driver driver (512);
    driver.setUp ([&] (MidiSamplingSequence& sequence) { sequence.applyRecordingSetup (run (1, 2, 100, 1800)); });
    const auto first = driver.step();
    EXPECT_TRUE (first.allNotesOff);
    ASSERT_GE (driver.sent.size(), 3u);
    EXPECT_EQ (driver.sent[0], (Sent { 0, 0xb0, 123, 0 }));
    EXPECT_EQ (driver.sent[1], (Sent { 0, 0xb0, 120, 0 }));
    EXPECT_EQ (driver.sent[2], (Sent { 0, 0x90, 60, 127 }));

    while (driver.blocks < 200)
        driver.step();
    const std::vector<Sent> expected {
        { 0, 0xb0, 123, 0 }, { 0, 0xb0, 120, 0 }, { 0, 0x90, 60, 127 },
        { 9 * 512 + 192, 0x80, 60, 0 },   // 4800 samples later
        { 168 * 512 + 384, 0x90, 60, 127 }, // 86400
        { 168 * 512 + 384 + 4800, 0x80, 60, 0 },
    };
    EXPECT_EQ (driver.sent, expected);
}

// Catches more than one trigger in a block when the interval is shorter than a block, or a
// delayed trigger that starts anywhere but at the start of the next block.
TEST (SamplingSequence, OneTriggerPerBlock)
{
    Driver driver (2048);
    driver.setUp ([&] (MidiSamplingSequence& sequence) { sequence.applyRecordingSetup (run (1, 4, 10, 20)); });
    for (int b = 0; b < 6; ++b)
        EXPECT_LE (driver.step().count, 1) << "block " << b;
    ASSERT_EQ (driver.triggers.size(), 4u);
    for (size_t t = 0; t < driver.triggers.size(); ++t)
    {
        EXPECT_EQ (driver.triggers[t].blockStart, (juce::int64) t * 2048);
        EXPECT_EQ (driver.triggers[t].event.sampleOffset, 0);
    }
}

// Catches layers or round robins in the wrong order, or alternate notes not cycling per round robin.
TEST (SamplingSequence, RecordingOrderWithTwoNotes)
{
    Driver driver (512);
    const auto settings = run (3, 2, 10, 30, { 48, 50 });
    driver.setUp ([&] (MidiSamplingSequence& sequence) { sequence.applyRecordingSetup (settings); });
    for (int b = 0; b < 40; ++b)
        driver.step();

    struct Expected { int layer, roundRobin, note; };
    const Expected expected[] = { { 0, 0, 48 }, { 0, 1, 50 }, { 1, 0, 48 }, { 1, 1, 50 }, { 2, 0, 48 }, { 2, 1, 50 } };
    const auto ons = driver.noteOns();
    ASSERT_EQ (driver.triggers.size(), 6u);
    ASSERT_EQ (ons.size(), 6u);
    for (size_t t = 0; t < 6; ++t)
    {
        const auto& event = driver.triggers[t].event;
        EXPECT_EQ (event.triggerIndex, (int) t);
        EXPECT_EQ (event.velocityLayer, expected[t].layer) << "trigger " << t;
        EXPECT_EQ (event.roundRobin, expected[t].roundRobin) << "trigger " << t;
        EXPECT_EQ (ons[t].data1, expected[t].note) << "trigger " << t;
        EXPECT_EQ (ons[t].data2, MidiSamplingSequence::velocityForLayer (settings, expected[t].layer));
        EXPECT_FALSE (event.isTest || event.isCalibration);
    }
    EXPECT_EQ (driver.finishedAt.size(), 1u) << "a run reports its end exactly once";
}

// Catches a recording trigger that starts while the capture side is busy, a run that ends before
// the last capture ended, or a countdown that stops while waiting.
TEST (SamplingSequence, RecordingWaitsForTheCaptureToBeIdle)
{
    Driver driver (512);
    driver.setUp ([&] (MidiSamplingSequence& sequence) { sequence.applyRecordingSetup (run (1, 2, 100, 20)); });
    driver.step (true); // first trigger
    for (int b = 0; b < 10; ++b)
        EXPECT_EQ (driver.step (false).count, 0) << "a trigger started while capturing";
    const auto resumed = driver.step (true);
    ASSERT_EQ (resumed.count, 1);
    EXPECT_EQ (resumed.entries[0].sampleOffset, 0) << "an overdue trigger starts at the block start";
    EXPECT_FALSE (resumed.finished);
    for (int b = 0; b < 15; ++b)
        EXPECT_FALSE (driver.step (false).finished) << "ended while the last capture ran";
    EXPECT_TRUE (driver.step (true).finished);
}

// Catches a calibration that ends before one whole interval has followed its third note, plays other
// than the highest layer, or a test that outlives its note-off.
TEST (SamplingSequence, CalibrationAndTestEnds)
{
    Driver calibration (512);
    const auto settings = run (4, 2, 100, 1000, { 40, 44 });
    calibration.setUp ([&] (MidiSamplingSequence& sequence) { sequence.applyCalibrationSetup (settings); });
    while (calibration.finishedAt.empty() && calibration.blocks < 2000)
        calibration.step (false); // calibration does not wait for the capture side
    ASSERT_EQ (calibration.triggers.size(), 3u);
    const auto ons = calibration.noteOns();
    EXPECT_EQ (ons[1].sample - ons[0].sample, 240000) << "calibration notes are at least 5 s apart";
    EXPECT_EQ (ons[0].data1, 40);
    EXPECT_EQ (ons[1].data1, 44);
    EXPECT_EQ (ons[2].data1, 40);
    for (const auto& on : ons)
        EXPECT_EQ (on.data2, MidiSamplingSequence::velocityForLayer (settings, 3));
    const juce::int64 endBlockStart = (juce::int64) calibration.finishedAt[0] * 512;
    EXPECT_LE (ons[2].sample + 240000, endBlockStart + 512);
    EXPECT_GT (ons[2].sample + 240000, endBlockStart) << "ended in the wrong block";
    for (const auto& trigger : calibration.triggers)
        EXPECT_TRUE (trigger.event.isCalibration);

    Driver test (512);
    const auto testSettings = run (3, 1, 30, 1000, { 62, 70 });
    test.setUp ([&] (MidiSamplingSequence& sequence) { sequence.applyTestSetup (testSettings); });
    while (test.finishedAt.empty() && test.blocks < 100)
        test.step (false);
    ASSERT_EQ (test.finishedAt.size(), 1u);
    const auto testOns = test.noteOns();
    ASSERT_EQ (testOns.size(), 1u);
    EXPECT_EQ (testOns[0].data1, 62) << "a test plays the root note";
    EXPECT_EQ (testOns[0].data2, MidiSamplingSequence::velocityForLayer (testSettings, 2));
    EXPECT_EQ (test.finishedAt[0], (int) (1440 / 512)) << "a test ends in the block of its note-off";
    EXPECT_TRUE (test.triggers[0].event.isTest);
}

// Catches a stop that leaves a note hanging: the next block sends its note-off, All Notes Off and
// All Sound Off at offset 0, and nothing more follows.
TEST (SamplingSequence, StopSilencesTheInstrumentInTheNextBlock)
{
    Driver driver (512);
    auto settings = run (1, 3, 1000, 2000);
    settings.midiChannel = 3;
    driver.setUp ([&] (MidiSamplingSequence& sequence) { sequence.applyRecordingSetup (settings); });
    driver.step();
    driver.step();
    driver.sent.clear();
    driver.setUp ([] (MidiSamplingSequence& sequence) { sequence.applyStopSetup(); });
    const auto events = driver.step();
    EXPECT_TRUE (events.allNotesOff);
    const juce::int64 at = 2 * 512;
    const std::vector<Sent> expected { { at, 0x82, 60, 0 }, { at, 0xb2, 123, 0 }, { at, 0xb2, 120, 0 } };
    EXPECT_EQ (driver.sent, expected);
    for (int b = 0; b < 400; ++b)
        EXPECT_EQ (driver.step().count, 0);
    EXPECT_FALSE (driver.sequence.getProgress().recording);
}

// Catches a block scheduled while another thread holds the busy lock: it must send nothing and
// move no counter, so the schedule slips by exactly one block.
TEST (SamplingSequence, ABusyBlockCarriesNothing)
{
    Driver driver (512);
    driver.setUp ([&] (MidiSamplingSequence& sequence) { sequence.applyRecordingSetup (run (1, 1, 10, 20)); });
    {
        const juce::SpinLock::ScopedLockType lock (driver.sequence.busy);
        const auto events = driver.step();
        EXPECT_EQ (events.count, 0);
        EXPECT_FALSE (events.allNotesOff);
    }
    EXPECT_TRUE (driver.sent.empty());
    EXPECT_EQ (driver.step().count, 1);
    EXPECT_EQ (driver.sequence.getProgress().triggersDone, 1);
}
