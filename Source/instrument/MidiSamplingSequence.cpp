// The sampling run's settings normalisation and its block-by-block MIDI schedule.

#include "instrument/MidiSamplingSequence.h"

#include <algorithm>
#include <cmath>

namespace zorvi
{
namespace
{
// Normalises sampling settings and plays them as MIDI, one audio block at a time. A setup stores
// the sanitised settings and arms a run through beginRun; processBlock then counts two sample
// distances down, to the next note-on and to the sounding note's note-off, and emits what falls
// inside the block. Both distances are relative to the start of the next block, so each call must
// account for its own length. One note sounds at a time, and updateProgress copies the run's state
// into atomics for readers without the lock.
constexpr int calibrationTriggers = 3;
constexpr int calibrationMinimumIntervalMs = 5000;

// The status must already contain the channel. Masking the data to seven bits keeps a data byte
// from being taken for a status byte.
void addMessage (juce::MidiBuffer& midi, int status, int data1, int data2, int offset) noexcept
{
    const juce::uint8 bytes[3] { (juce::uint8) status, (juce::uint8) (data1 & 0x7f), (juce::uint8) (data2 & 0x7f) };
    midi.addEvent (bytes, 3, offset);
}

/** Layer i of an even spread from minimum to maximum (the layer count is at least 2). */
int evenlySpreadVelocity (int minimum, int maximum, int layer, int layers) noexcept
{
    // Both ends are hit exactly: four layers from 1 to 127 give 1, 43, 85 and 127. A range
    // narrower than the layer count makes neighbouring layers share a velocity.
    const double value = (double) (maximum - minimum) * ((double) layer / (double) (layers - 1)) + (double) minimum;
    return juce::jlimit (1, 127, juce::roundToInt (value));
}
} // namespace

bool MidiSamplingSettings::operator== (const MidiSamplingSettings& other) const noexcept
{
    // The arrays are compared whole, including entries beyond the counts. Sanitised records hold
    // zeros there, so leftovers cannot make two of them differ. A new field has to be added to
    // this list.
    return midiNote == other.midiNote && midiNotes == other.midiNotes && midiNoteCount == other.midiNoteCount
           && midiChannel == other.midiChannel && minimumVelocity == other.minimumVelocity
           && maximumVelocity == other.maximumVelocity && velocityLayers == other.velocityLayers
           && customVelocityMap == other.customVelocityMap && velocityPoints == other.velocityPoints
           && repetitions == other.repetitions && noteLengthMs == other.noteLengthMs
           && triggerIntervalMs == other.triggerIntervalMs && monitor == other.monitor && autoPreRun == other.autoPreRun
           && renderMode == other.renderMode;
}

//==============================================================================
MidiSamplingSettings MidiSamplingSequence::sanitise (MidiSamplingSettings s) noexcept
{
    s.midiNote = juce::jlimit (0, 127, s.midiNote);

    // Notes: the first entries in order, clamped, without repeats, then sorted.
    std::array<int, MidiSamplingSettings::maxNotes> notes {};
    int noteCount = 0;
    // An empty list falls back to the single note, which is why that note was clamped first.
    if (s.midiNoteCount <= 0)
    {
        notes[0] = s.midiNote;
        noteCount = 1;
    }
    else
    {
        const int taken = juce::jmin (s.midiNoteCount, MidiSamplingSettings::maxNotes);
        for (int i = 0; i < taken; ++i)
        {
            // Clamping comes before the search for repeats, so 127 and 130 count as one note.
            const int note = juce::jlimit (0, 127, s.midiNotes[(size_t) i]);
            if (std::find (notes.begin(), notes.begin() + noteCount, note) == notes.begin() + noteCount)
                notes[(size_t) noteCount++] = note;
        }
    }
    // Only the filled part is sorted; sorting the whole array would move the unused zeros to the
    // front. The input 60, 36, 60 ends as 36, 60 with a count of 2 and a root note of 36.
    std::sort (notes.begin(), notes.begin() + noteCount);
    s.midiNotes = notes;
    s.midiNoteCount = noteCount;
    s.midiNote = notes[0];

    s.midiChannel = juce::jlimit (1, 16, s.midiChannel);
    s.minimumVelocity = juce::jlimit (1, 127, s.minimumVelocity);
    // Relies on the minimum being clamped already. A minimum of 100 with a maximum of 40 gives 100
    // for both.
    s.maximumVelocity = s.maximumVelocity < s.minimumVelocity ? s.minimumVelocity : juce::jmin (s.maximumVelocity, 127);

    const int layers = juce::jlimit (1, MidiSamplingSettings::maxLayers, s.velocityLayers);
    s.velocityLayers = layers;

    if (s.customVelocityMap)
    {
        std::array<int, MidiSamplingSettings::maxLayers> points {};
        for (int i = 0; i < layers; ++i)
            points[(size_t) i] = juce::jlimit (s.minimumVelocity, s.maximumVelocity, s.velocityPoints[(size_t) i]);
        std::sort (points.begin(), points.begin() + layers);
        if (layers >= 2)
        {
            // Makes the sorted points strictly increasing, so that no two layers share a velocity:
            // 40, 40, 41 becomes 40, 41, 42.
            for (int i = 1; i < layers; ++i)
                points[(size_t) i] = juce::jmax (points[(size_t) i], points[(size_t) i - 1] + 1);
            for (int k = layers - 2; k >= 0; --k)
                points[(size_t) k] = juce::jmin (points[(size_t) k], points[(size_t) k + 1] - 1);
        }
        // The spacing can push the last point past the maximum: 126, 127, 127 becomes 126, 127,
        // 128, and with a maximum of 127 the custom map is given up.
        if (points[0] >= s.minimumVelocity && points[(size_t) layers - 1] <= s.maximumVelocity)
        {
            s.velocityPoints = points;
            // The range shrinks to the outer points, so 20, 64, 100 within 1 to 127 leaves 20 to
            // 100. Sanitising the result again changes nothing, which matters because
            // velocityForLayer sanitises settings that already are.
            s.minimumVelocity = points[0];
            s.maximumVelocity = points[(size_t) layers - 1];
        }
        else
        {
            s.customVelocityMap = false;
        }
    }

    // A separate test rather than an else, because a custom map rejected above must also get the
    // even spread.
    if (! s.customVelocityMap)
    {
        s.velocityPoints.fill (0);
        // A single layer plays the maximum; the even spread would divide by zero.
        if (layers == 1)
            s.velocityPoints[0] = s.maximumVelocity;
        else
            for (int i = 0; i < layers; ++i)
                s.velocityPoints[(size_t) i] = evenlySpreadVelocity (s.minimumVelocity, s.maximumVelocity, i, layers);
    }

    // At least one round robin per note, so that every layer plays every note: 7 notes with 5
    // repetitions give 7. The result is never below 1, which processBlock needs when it divides by
    // it.
    s.repetitions = s.repetitions < s.midiNoteCount ? s.midiNoteCount : juce::jmin (s.repetitions, 12);
    s.noteLengthMs = juce::jlimit (10, 5000, s.noteLengthMs);
    // Uses the clamped length and leaves at least 10 ms between a note-off and the next note-on: a
    // length of 100 with an interval of 50 gives 110.
    s.triggerIntervalMs = s.triggerIntervalMs < s.noteLengthMs + 10 ? s.noteLengthMs + 10 : juce::jmin (s.triggerIntervalMs, 10000);
    s.monitor = true;
    s.autoPreRun = true;
    if (s.renderMode < 0 || s.renderMode > 2)
        s.renderMode = 0;
    return s;
}

int MidiSamplingSequence::velocityForLayer (const MidiSamplingSettings& settings, int layer) noexcept
{
    const auto s = sanitise (settings);
    const int i = juce::jlimit (0, s.velocityLayers - 1, layer);
    if (s.customVelocityMap)
        return s.velocityPoints[(size_t) i];
    if (s.velocityLayers == 1)
        return s.maximumVelocity;
    return evenlySpreadVelocity (s.minimumVelocity, s.maximumVelocity, i, s.velocityLayers);
}

//==============================================================================
juce::int64 MidiSamplingSequence::millisecondsToSamples (int milliseconds) const noexcept
{
    // Rounds to the nearest sample: 15 ms at 44100 Hz is 661.5 and becomes 662.
    return (juce::int64) std::llround ((double) milliseconds * sampleRate / 1000.0);
}

MidiSamplingSequence::BlockEvents MidiSamplingSequence::processBlock (int numSamples, bool captureIdle, juce::MidiBuffer& midi) noexcept
{
    BlockEvents events;
    if (numSamples <= 0)
        return events;

    const juce::SpinLock::ScopedTryLockType lock (busy);
    if (! lock.isLocked())
        return events;

    const int n = numSamples;
    const int statusBase = settings.midiChannel - 1;

    // Cleared while a note sounds past this block, which holds the next trigger back.
    bool lineFree = true;
    // Also taken in the first block of a run, since beginRun sets the request. The messages go in
    // at offset 0 before any trigger, and a MidiBuffer keeps events of equal position in the order
    // they were added, so they cannot cut off the new note.
    if (stopRequested)
    {
        if (soundingNote >= 0)
            addMessage (midi, 0x80 + statusBase, soundingNote, 0, 0);
        addMessage (midi, 0xb0 + statusBase, 123, 0, 0);
        addMessage (midi, 0xb0 + statusBase, 120, 0, 0);
        soundingNote = -1;
        samplesToNoteOff = 0;
        stopRequested = false;
        events.allNotesOff = true;
    }
    else if (soundingNote >= 0)
    {
        // A distance equal to the block length belongs to the next block, at offset 0.
        if (samplesToNoteOff < n)
        {
            addMessage (midi, 0x80 + statusBase, soundingNote, 0, (int) juce::jlimit ((juce::int64) 0, (juce::int64) n - 1, samplesToNoteOff));
            soundingNote = -1;
            samplesToNoteOff = 0;
        }
        else
        {
            samplesToNoteOff -= n;
            lineFree = false;
        }
    }

    const bool modeMayTrigger = mode == test || mode == calibration || (mode == recording && captureIdle);
    if (lineFree && modeMayTrigger && triggerCount < triggerTotal && samplesToNextTrigger < n)
    {
        // A recording trigger that waited for captureIdle is overdue, so its distance is negative
        // and it starts at offset 0.
        const int offset = (int) juce::jlimit ((juce::int64) 0, (juce::int64) n - 1, samplesToNextTrigger);
        int layer, roundRobin;
        if (mode == recording)
        {
            // The round robin runs fastest: with 5 repetitions, trigger 7 is layer 1, round robin
            // 2.
            layer = triggerCount / settings.repetitions;
            roundRobin = triggerCount % settings.repetitions;
        }
        else
        {
            layer = juce::jmax (0, settings.velocityLayers - 1);
            roundRobin = triggerCount;
        }
        const int velocity = velocityForLayer (settings, layer);

        int note;
        if (mode == test)
        {
            note = settings.midiNote;
        }
        else
        {
            const int k = juce::jlimit (1, MidiSamplingSettings::maxNotes, settings.midiNoteCount);
            // The cycle starts again in each layer, so a given round robin has the same note in
            // all layers. Calibration with two notes plays first, second, first.
            note = settings.midiNotes[(size_t) (juce::jmax (0, roundRobin) % k)];
        }
        note = juce::jlimit (0, 127, note);

        addMessage (midi, 0x90 + statusBase, note, juce::jmin (velocity, 127), offset);
        soundingNote = note;

        // Measured from the start of this block. At 48000 Hz a 10 ms note is 480 samples; started
        // at offset 20 in a block of 512 it ends at 500, within the same block.
        const juce::int64 off = millisecondsToSamples (settings.noteLengthMs) + offset;
        if (off < n)
        {
            addMessage (midi, 0x80 + statusBase, note, 0, (int) juce::jlimit ((juce::int64) offset, (juce::int64) n - 1, off));
            soundingNote = -1;
            samplesToNoteOff = 0;
        }
        else
        {
            samplesToNoteOff = off - n;
        }
        // Still relative to this block, unlike samplesToNoteOff above; the subtraction below moves
        // it to the next one. The spacing counts from the actual start, so a late trigger delays
        // those after it.
        samplesToNextTrigger = millisecondsToSamples (settings.triggerIntervalMs) + offset;

        auto& entry = events.entries[(size_t) events.count++];
        entry = { offset, triggerCount, layer, roundRobin, velocity, mode == test, mode == calibration };
        ++triggerCount;
        updateProgress (false);
    }

    samplesToNextTrigger -= n;

    // The last note must have been released first. A recording then waits for captureIdle and a
    // calibration for one more full interval, while a test ends at once. Going idle keeps the end
    // from being reported twice.
    if (mode != idle && triggerCount >= triggerTotal && soundingNote < 0)
    {
        const bool ends = (mode == recording && captureIdle) || (mode == calibration && samplesToNextTrigger <= 0) || mode == test;
        if (ends)
        {
            events.calibrationFinished = mode == calibration;
            mode = idle;
            events.finished = true;
            updateProgress (true);
        }
    }
    return events;
}

//==============================================================================
void MidiSamplingSequence::applyStopSetup() noexcept
{
    // The sounding note is left in place, because the next block needs it for the note-off. The
    // mode is already idle by then, so a stopped run never reports itself as finished.
    stopRequested = true;
    mode = idle;
    progress.recording = false;
    progress.testing = false;
    progress.calibrating = false;
    progress.finished = false;
}

void MidiSamplingSequence::beginRun (int newMode, int total) noexcept
{
    triggerTotal = total;
    triggerCount = 0;
    // Zero puts the first trigger at the start of the next block that may trigger.
    samplesToNextTrigger = 0;
    samplesToNoteOff = 0;
    soundingNote = -1;
    stopRequested = true;
    mode = newMode;
}

void MidiSamplingSequence::applyRecordingSetup (const MidiSamplingSettings& runSettings) noexcept
{
    settings = sanitise (runSettings);
    const int total = settings.velocityLayers * settings.repetitions;
    beginRun (total > 0 ? recording : idle, total);
    // Has to follow beginRun, whose mode and counters it publishes.
    updateProgress (total < 1);
}

void MidiSamplingSequence::applyCalibrationSetup (const MidiSamplingSettings& runSettings) noexcept
{
    auto spaced = runSettings;
    // Raised before sanitising, so that the length rule still has the last word: a note of 5000 ms
    // ends with an interval of 5010.
    spaced.triggerIntervalMs = juce::jmax (spaced.triggerIntervalMs, calibrationMinimumIntervalMs);
    settings = sanitise (spaced);
    beginRun (calibration, calibrationTriggers);
    updateProgress (false);
}

void MidiSamplingSequence::applyTestSetup (const MidiSamplingSettings& testSettings) noexcept
{
    settings = sanitise (testSettings);
    beginRun (test, 1);
    updateProgress (false);
}

void MidiSamplingSequence::updateProgress (bool finished) noexcept
{
    progress.recording = mode == recording;
    progress.testing = mode == test;
    progress.calibrating = mode == calibration;
    progress.finished = finished;
    progress.triggersDone = triggerCount;
    progress.triggersTotal = triggerTotal;

    int layer = 0, roundRobin = 0;
    if (settings.repetitions > 0)
    {
        // Index of the trigger started last, held at 0 before the first one. With 5 repetitions, 6
        // started triggers give index 5, which is layer 1, round robin 0.
        const int last = juce::jmin (juce::jmax (triggerTotal, 1) - 1, juce::jmax (triggerCount, 1) - 1);
        layer = last / settings.repetitions;
        roundRobin = last % settings.repetitions;
    }
    progress.currentLayer = layer;
    progress.currentRoundRobin = roundRobin;
    progress.currentVelocity = velocityForLayer (settings, layer);
}

MidiSamplingSequence::Progress MidiSamplingSequence::getProgress() const noexcept
{
    // Relaxed loads order nothing else, so a caller that sees finished cannot conclude that other
    // data written by the run is visible to it.
    Progress copy;
    copy.recording = progress.recording.load (std::memory_order_relaxed);
    copy.testing = progress.testing.load (std::memory_order_relaxed);
    copy.calibrating = progress.calibrating.load (std::memory_order_relaxed);
    copy.finished = progress.finished.load (std::memory_order_relaxed);
    copy.triggersDone = progress.triggersDone.load (std::memory_order_relaxed);
    copy.triggersTotal = progress.triggersTotal.load (std::memory_order_relaxed);
    copy.currentVelocity = progress.currentVelocity.load (std::memory_order_relaxed);
    copy.currentLayer = progress.currentLayer.load (std::memory_order_relaxed);
    copy.currentRoundRobin = progress.currentRoundRobin.load (std::memory_order_relaxed);
    return copy;
}

} // namespace zorvi
