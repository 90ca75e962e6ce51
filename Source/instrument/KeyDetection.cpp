// Key detection: which keys of the loaded instrument sound on a channel, and the lowest velocity
// that still sounds on each. A background task renders short trial notes offline and compares
// their level with the silenced instrument's; the instrument's state is saved before and restored
// after, since probing may change it.

#include "engine/PluginProcessor.h"
#include "instrument/InstrumentSamplingRules.h"
#include "instrument/OfflineSwitch.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

namespace
{
using zorvi::instrument::SignalMeasurement;

// Packs a three-byte channel message at a sample offset within the block. Channels count from 1
// while the status byte's low four bits count from 0, so a note-on (0x90) on channel 3 becomes
// 0x92. Masking keeps both data bytes within the 0 to 127 that MIDI allows.
void addChannelMessage (juce::MidiBuffer& midi, int status, int channel, int data1, int data2, int offset)
{
    const juce::uint8 bytes[3] { (juce::uint8) (status + channel - 1), (juce::uint8) (data1 & 0x7f), (juce::uint8) (data2 & 0x7f) };
    midi.addEvent (bytes, 3, offset);
}

/** The passes of one detection, on the task's thread while it holds the instrument. */
class KeyDetectionRun
{
public:
    // The block length is fixed here from the processor's render buffer, and each render of the
    // run asks for at most that many samples. The lower bounds of 1 keep the rate usable and let
    // the loop in trial() advance.
    KeyDetectionRun (ZorviQuendalAudioProcessor& owner, int midiChannel)
        : processor (owner),
          host (owner.getVirtualInstrumentHost()),
          channel (midiChannel),
          rate (juce::jmax (owner.getCurrentSampleRate(), 1.0)),
          block (juce::jmax (1, owner.virtualInstrumentRenderBuffer.getNumSamples()))
    {
    }

    // Measures the baseline, scans all keys quickly, scans the silent ones again with longer notes
    // and lower thresholds, then searches the velocity floors. The caller must hold the
    // instrument's lock throughout. A pass starts only while nothing was cancelled and no error is
    // set.
    void run()
    {
        buffer.setSize (ZorviQuendalAudioProcessor::renderBufferChannels, block);
        midi.ensureSize (64);

        // The rounds add up in one measurement, so the baseline covers up to four separately
        // silenced blocks and keeps the loudest peak among them.
        for (int i = 0; i < 4 && ! isCancelled(); ++i)
            if (! settle (baseline))
                break;

        if (! isStopped())
            scanKeys (420, false, 2.2f, 1.6f, -104.0f);
        if (! isStopped())
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
            scanKeys (900, true, 1.3f, 1.18f, -112.0f);
        }
        if (! isStopped())
            findFloors();
        // Runs after a cancellation too, so no trial note is left sounding; after an error the
        // instrument is not called again.
        if (errorText.isEmpty())
        {
            SignalMeasurement silenced;
            settle (silenced);
        }
    }

    // Empty while nothing has failed. A text here stops the passes, and the task that owns the run
    // copies it into the status shown to the user.
    juce::String errorText;

private:
    bool isCancelled() const noexcept { return processor.virtualInstrumentCancelRequested.load(); }
    bool isStopped() const noexcept { return isCancelled() || errorText.isNotEmpty(); }

    // The way the passes reach the shared detection state. The change runs under the lock, so it
    // must stay short and never render or call update() again, as the mutex is not recursive.
    template <typename Change>
    void update (Change&& change)
    {
        const std::lock_guard<std::mutex> lock (processor.keyDetectionMutex);
        change (processor.keyDetectionState);
    }

    // Renders one block with the pending MIDI and adds its level to the measurement, if one is
    // given. A failure leaves its text in errorText, which ends the run.
    bool renderAndMeasure (int samples, SignalMeasurement* measurement)
    {
        if (! host.renderSlot (0, buffer, samples, midi, true))
        {
            errorText = "The instrument stopped producing output during key detection";
            return false;
        }
        if (measurement != nullptr)
            measurement->add (buffer, samples);
        // Events left in the buffer would be played again with the next block.
        midi.clear();
        return true;
    }

    /** Silences the instrument and measures one block of what it still makes. */
    bool settle (SignalMeasurement& measurement)
    {
        juce::String error;
        if (! host.resetInstrument (0, error))
        {
            errorText = error;
            return false;
        }
        midi.clear();
        // Controllers 123 (all notes off) and 120 (all sound off) go to the tested channel. The
        // first block carries them and is not measured, since it may still hold the sound being
        // cut; the second one is.
        addChannelMessage (midi, 0xb0, channel, 123, 0, 0);
        addChannelMessage (midi, 0xb0, channel, 120, 0, 0);
        return renderAndMeasure (block, nullptr) && renderAndMeasure (block, &measurement);
    }

    // Plays one note from a silenced instrument and compares its level with both references. False
    // can also mean that rendering failed, and a cancelled trial is judged on a partial
    // measurement, so callers must check isStopped() before using the answer.
    bool trial (int note, int durationMs, int velocity, int rehitVelocity, float peakFactor, float rmsFactor, float floorDb)
    {
        SignalMeasurement settled;
        if (! settle (settled))
            return false;

        const auto schedule = zorvi::instrument::makeTrialSchedule (durationMs, rate, block);
        // A note-on with velocity 0 counts as a note-off in MIDI, hence the minimum of 1. The
        // re-hit has no such minimum, because 0 or less leaves it out.
        velocity = juce::jlimit (1, 127, velocity);
        rehitVelocity = juce::jmin (rehitVelocity, 127);

        SignalMeasurement measured;
        for (int start = 0; start < schedule.lengthSamples && ! isCancelled(); start += block)
        {
            const int samples = juce::jmin (block, schedule.lengthSamples - start);
            // Adds the event only in the block that contains its position. With blocks of 512,
            // position 9072 falls in the block starting at 8704, at offset 368.
            const auto place = [&] (int position, int status, int value) {
                if (position >= start && position < start + samples)
                    addChannelMessage (midi, status, channel, note, value, position - start);
            };
            midi.clear();
            place (0, 0x90, velocity);
            place (schedule.firstNoteOff, 0x80, 0);
            if (rehitVelocity > 0)
            {
                place (schedule.rehit, 0x90, rehitVelocity);
                place (schedule.secondNoteOff, 0x80, 0);
            }
            if (! renderAndMeasure (samples, &measured))
                return false;
        }
        return zorvi::instrument::isTrialAudible (baseline, settled, measured, peakFactor, rmsFactor, floorDb);
    }

    // With verifyOnly, tests just the keys marked silent and can only turn them audible; otherwise
    // clears the earlier results and tests all 128.
    void scanKeys (int durationMs, bool verifyOnly, float peakFactor, float rmsFactor, float floorDb)
    {
        // A copy taken under the lock, so the loop can pick its keys without locking. It stays
        // valid because each key is visited once.
        std::array<std::uint8_t, 128> status {};
        update ([&] (zorvi::KeyDetectionState& state) {
            if (! verifyOnly)
            {
                state.audibleCount = 0;
                state.keyStatus.fill (zorvi::KeyDetectionState::notTested);
                state.progressTotal = 128;
            }
            else
            {
                // If the first scan found 88 audible keys, the second one counts its progress to
                // 40.
                state.progressTotal = (int) std::count (state.keyStatus.begin(), state.keyStatus.end(), zorvi::KeyDetectionState::silent);
            }
            state.progressDone = 0;
            state.currentNote = -1;
            status = state.keyStatus;
        });

        for (int note = 127; note >= 0 && ! isStopped(); --note)
        {
            if (verifyOnly && status[(size_t) note] != zorvi::KeyDetectionState::silent)
                continue;
            update ([note] (zorvi::KeyDetectionState& state) { state.currentNote = note; });
            const bool audible = trial (note, durationMs, 127, 64, peakFactor, rmsFactor, floorDb);
            if (isStopped())
                break; // the key stays as it was
            update ([note, audible] (zorvi::KeyDetectionState& state) {
                state.keyStatus[(size_t) note] = audible ? zorvi::KeyDetectionState::audible : zorvi::KeyDetectionState::silent;
                // No key is counted twice: the full scan starts from zero, and the second scan
                // visits only keys that were silent.
                if (audible)
                    ++state.audibleCount;
                ++state.progressDone;
            });
            std::this_thread::yield();
        }
    }

    // Searches the lowest sounding velocity of each audible key, from the highest key down. A stop
    // keeps the floors found so far and leaves 0 for the remaining keys.
    void findFloors()
    {
        std::vector<int> audibleNotes;
        update ([&audibleNotes] (zorvi::KeyDetectionState& state) {
            for (int note = 127; note >= 0; --note)
                if (state.keyStatus[(size_t) note] == zorvi::KeyDetectionState::audible)
                    audibleNotes.push_back (note);
            state.calibratingFloors = true;
            state.progressDone = 0;
            state.progressTotal = (int) audibleNotes.size();
            state.currentNote = -1;
            state.velocityFloors.fill (0);
        });

        int done = 0;
        for (const int note : audibleNotes)
        {
            if (isStopped())
                break;
            update ([note] (zorvi::KeyDetectionState& state) { state.currentNote = note; });
            // If velocity 16 is silent and 24 sounds, the bisection narrows the floor within 17 to
            // 24. An empty answer ends the search, so a trial cut short is never taken for a
            // silent one.
            const auto floor = zorvi::instrument::findVelocityFloor ([this, note] (int velocity) -> std::optional<bool> {
                if (isStopped())
                    return std::nullopt;
                // Both strikes use the probed velocity, so a louder re-hit cannot make a silent
                // velocity seem audible.
                const bool audible = trial (note, 620, velocity, velocity, 1.25f, 1.15f, -112.0f);
                if (isStopped())
                    return std::nullopt;
                return audible;
            });
            if (! floor.has_value() || isStopped())
                break;
            ++done;
            update ([note, done, value = *floor] (zorvi::KeyDetectionState& state) {
                state.velocityFloors[(size_t) note] = value;
                state.progressDone = done;
            });
            std::this_thread::yield();
        }
        update ([] (zorvi::KeyDetectionState& state) { state.calibratingFloors = false; });
    }

    ZorviQuendalAudioProcessor& processor;
    zorvi::VirtualInstrumentHost& host;
    const int channel;
    const double rate;
    const int block;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    // Level of the silenced instrument from the start of the run, the reference shared by all
    // trials beside each one's own settle measurement.
    SignalMeasurement baseline;
};
} // namespace

//==============================================================================
ZorviQuendalAudioProcessor::KeyDetectionState ZorviQuendalAudioProcessor::getKeyDetectionState() const
{
    // Returns a copy made under the lock, so the caller sees no half-written update from the task.
    const std::lock_guard<std::mutex> lock (keyDetectionMutex);
    return keyDetectionState;
}

// True means only that the task was started. Its progress, outcome and any later error arrive
// through getKeyDetectionState().
bool ZorviQuendalAudioProcessor::startVirtualInstrumentKeyScan (int channel, juce::String& error)
{
    error = checkVirtualInstrumentReady();
    if (error.isEmpty() && ! zorvi::instrument::isOnMessageThread())
        error = "Key detection must be started from the application thread";
    if (error.isNotEmpty())
        return false;

    const int midiChannel = juce::jlimit (1, 16, channel);
    cancelVirtualInstrumentSampling();
    waitForVirtualInstrumentOfflineRender();

    {
        const std::lock_guard<std::mutex> lock (keyDetectionMutex);
        keyDetectionState = KeyDetectionState();
        keyDetectionState.running = true;
        keyDetectionState.channel = midiChannel;
    }

    // These flags are set before the launch because the task reads and writes some of them;
    // clearing offlineWorkFinished afterwards could erase the task's own signal.
    keyDetectionActive = true;
    instrumentStateRestorePending = false;
    virtualInstrumentCancelRequested = false;
    offlineWorkFinished = false;
    virtualInstrumentOfflineMode = true;
    {
        const juce::SpinLock::ScopedLockType sequenceLock (samplingSequence.busy);
        samplingSequence.applyStopSetup();
    }
    // Dropping the earlier state first means that a task cancelled before it reads a new one
    // leaves nothing old to restore.
    savedInstrumentState.reset();
    savedInstrumentStateValid = false;

    // Everything that calls into the instrument runs on the task, which this thread never waits
    // for: its state, its switch to offline processing, the probing. What fails there ends the run
    // with its text, as a failure while probing does.
    try
    {
        const std::lock_guard<std::mutex> lock (virtualInstrumentWorkerMutex);
        // The async policy forces a separate thread; the default policy could defer the work until
        // someone waits on the future.
        virtualInstrumentWorkerFuture = std::async (std::launch::async, [this, midiChannel] {
            KeyDetectionRun detection (*this, midiChannel);
            if (! virtualInstrumentCancelRequested.load())
            {
                // Probing may change the instrument; without a readable state it is not restored
                // afterwards. Asked before any note is probed.
                juce::MemoryBlock state;
                juce::String stateError;
                const bool given = virtualInstrumentHost.askInstrumentState (0, state, stateError,
                                                                             2 * zorvi::InstrumentRenderWatch::callLimitMs().load())
                                   && state.getSize() > 0;
                savedInstrumentState = std::move (state);
                savedInstrumentStateValid = given;
            }
            if (! virtualInstrumentCancelRequested.load())
            {
                detection.errorText = zorvi::instrument::switchToOfflineProcessing (
                    *this, { "The instrument rejected offline key detection", {}, "Could not start offline key detection" });
                if (detection.errorText.isEmpty())
                    offlineLifecyclePending = true;
                else
                {
                    // No key was probed when the switch failed, so there is no change to undo.
                    savedInstrumentState.reset();
                    savedInstrumentStateValid = false;
                }
            }

            if (detection.errorText.isEmpty() && ! virtualInstrumentCancelRequested.load())
            {
                // Held by a real-time render that never returned, the instrument is not probed either.
                std::unique_lock<std::mutex> instrumentLock (virtualInstrumentMutex, std::defer_lock);
                const bool instrumentHeld = virtualInstrumentHost.lockUnlessStoppedAnswering (instrumentLock, 0);
                // An exception leaving the task would be stored in the future and skip the final
                // state and flags below, so it becomes an error text instead.
                try
                {
                    if (instrumentHeld)
                        detection.run();
                    else
                        detection.errorText = zorvi::VirtualInstrumentHost::getStoppedAnsweringMessage();
                }
                catch (const std::exception& e)
                {
                    detection.errorText = "Key detection failed: " + juce::String (e.what());
                }
                catch (...)
                {
                    detection.errorText = "Key detection failed inside the instrument";
                }
            }

            // Read once, so that completed and the branch below agree even if a cancellation
            // arrives in between.
            const bool cancelled = virtualInstrumentCancelRequested.load();
            {
                const std::lock_guard<std::mutex> lock (keyDetectionMutex);
                auto& state = keyDetectionState;
                state.currentNote = -1;
                state.calibratingFloors = false;
                state.completed = ! cancelled && detection.errorText.isEmpty();
                // Cancelling discards partial results and takes precedence over an error text. A
                // failure instead keeps the keys tested so far and shows its text.
                if (cancelled)
                {
                    state.progressDone = 0;
                    state.audibleCount = 0;
                    state.keyStatus.fill (KeyDetectionState::notTested);
                    state.velocityFloors.fill (0);
                    state.statusText.clear();
                }
                else
                {
                    state.audibleCount = (int) std::count (state.keyStatus.begin(), state.keyStatus.end(), KeyDetectionState::audible);
                    // The floor search leaves the total at the number of audible keys, say 88, so
                    // a finished run is set to 128 of 128.
                    if (detection.errorText.isEmpty())
                        state.progressDone = state.progressTotal = 128;
                    state.statusText = detection.errorText;
                }
            }
            instrumentStateRestorePending = true;
            // Raised last, after the results and the restore request are written.
            offlineWorkFinished = true;
        });
    }
    catch (...)
    {
        // Reached when the thread could not be started: no task will report an end, so the flags
        // and the state are settled here.
        keyDetectionActive = false;
        finishVirtualInstrumentOfflineLifecycle();
        const juce::String message ("Could not start offline key detection");
        {
            const std::lock_guard<std::mutex> lock (keyDetectionMutex);
            keyDetectionState.running = false;
            keyDetectionState.statusText = message;
        }
        error = message;
        return false;
    }

    error.clear();
    return true;
}
