#pragma once

#include <JuceHeader.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

namespace zorvi::punch
{
/** One hit seen by the input observer: its running number and its peak in dBFS (floor -100, no
    slot gain). */
struct PunchHitEvent
{
    int hitNumber = 0;
    float hitLevelDb = 0.0f;
};

/** What the processor resolves for the observer at the start of a block (audio thread, from
    atomics only). */
struct PunchObserverBlockSetup
{
    /** A punch target is set and the source is live inputs. */
    bool armed = false;
    /** Lead slot of the live routing; negative when no slot is active. */
    int leadSlot = -1;
    double sampleRate = 0.0;
    /** Noise floor of the lead slot in dB (the observer works with 10^(dB / 20), at least 1e-6). */
    float noiseFloorDb = -80.0f;
    /** Buffer channels of the lead slot's one or two inputs; -1 reads as silence. */
    int firstChannel = -1;
    int secondChannel = -1;
};

/** Follows the lead slot's input while a punch target is set, detects the start of each hit with
    its own detector (1 ms windows, 50 ms onset spacing, 80 ms of quiet end a hit) and publishes
    every hit's running number and peak level: the newest one as one 64-bit atomic pair, and each
    one through a 256-entry single-producer single-consumer ring.

    Threads: `processBlock` on the audio thread only (no allocation, no lock, one exponential per
    block and one logarithm per publication); `drain` on the message thread only; `getLastHit`
    from any thread. */
class PunchInputObserver
{
public:
    static constexpr int ringSize = 256;
    /** The most one drain takes: a full ring and the newest hit. */
    static constexpr int maximumDrainCount = ringSize + 1;

    /** Audio thread: one block of the device's input. Resets the state and returns while not armed. */
    void processBlock (const juce::AudioBuffer<float>& input, const PunchObserverBlockSetup& setup) noexcept;

    /** Message thread: takes at most maximumDrainCount hits, oldest first, handing each to
        `take`; once the ring is empty, the newest published hit is taken too when the consumer has
        not taken that pair before. Returns how many were taken. */
    int drain (const std::function<void (const PunchHitEvent&)>& take);

    /** The newest published hit as one consistent pair; both 0 until the first hit. */
    PunchHitEvent getLastHit() const noexcept;

    /** Audio thread (or while no callback runs): clears the detector for the given lead slot (-1
        for none), keeping the hit numbers, the ring and the newest hit. The onset spacing starts
        satisfied, so the first hit counts at once. */
    void reset (int leadSlot, double sampleRate) noexcept;

    // Detector state, written by the audio thread only.
    std::atomic<int> punchInputHitCount { 0 };
    float inputBackgroundRms = 0.0f;
    float inputHitPeak = 0.0f;
    float inputHitRms = 0.0f;
    double inputWindowSumSquares = 0.0;
    float inputWindowPeak = 0.0f;
    int inputWindowSamples = 0;
    int inputQuietSamples = 0;
    int inputSamplesSinceOnset = 0;
    int observedLeadSlot = -1;
    bool inputInHit = false;

    // The ring: the producer writes an entry, then the write index; the consumer reads the entry,
    // then moves the read index.
    std::array<PunchHitEvent, ringSize> punchHitEvents {};
    std::atomic<std::uint32_t> punchHitReadIndex { 0 };
    std::atomic<std::uint32_t> punchHitWriteIndex { 0 };
    /** The newest hit, level and number packed together so a reader never sees one without the
        other. */
    std::atomic<std::uint64_t> lastPunchHit { 0 };
    /** Message thread: the last pair the consumer took. */
    std::uint64_t lastConsumedPunchHit = 0;

    static std::uint64_t pack (const PunchHitEvent& hit) noexcept;
    static PunchHitEvent unpack (std::uint64_t packed) noexcept;

private:
    void publish (int hitNumber) noexcept;

    bool peakGrown = false;
    /** The last floor converted, so a steady floor costs no exponential per block. */
    float floorDb = 1.0f;
    float floorLinear = 1.0e-6f;
};
} // namespace zorvi::punch
