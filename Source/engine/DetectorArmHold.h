#pragma once

#include <JuceHeader.h>

/** Decides when the live detector may arm: only once the lead's peak has stayed below the arm
    level for a short hold. A drum that still rings when a take ends (a capture that ran to its
    capacity, a drummer faster than the tails) crosses zero every few milliseconds, and a single
    quiet frame at such a crossing is no silence: arming there triggers a take on the tail's next
    swing, with no hit in it.

    The hold is 5 ms. Below the arm level (0.012) a tone that can still swing up to the trigger
    level (0.02) spends at most 2 x asin(0.6) / (2 pi f) per zero crossing, 0.205 / f seconds:
    2.6 ms at 80 Hz (a floor tom), 4.6 ms at 45 Hz (the lowest kick fundamentals); recorded tails
    dip for at most 1.5 ms. Every hit played in quiet has far more than 5 ms of quiet before it.

    Audio thread only: `prepare` runs in prepareToPlay before the callback, the rest inside it. */
class DetectorArmHold
{
public:
    /** Below this lead peak a frame counts as quiet (about -38.4 dBFS). */
    static constexpr float armLevel = 0.012f;
    static constexpr double holdSeconds = 0.005;

    /** Sets the hold's length in frames (holdSeconds at the device rate, rounded as every
        length on the capture path is) and forgets the frames seen so far. */
    void prepare (int frames) noexcept
    {
        holdFrames = juce::jmax (1, frames);
        reset();
    }

    /** Forgets the quiet frames seen so far: the next arming needs a whole hold again. */
    void reset() noexcept { quietFrames = 0; }

    /** Takes the lead peak of the next frame; true once this frame and the hold's frames before it
        were all below the arm level. */
    bool observe (float leadPeak) noexcept
    {
        quietFrames = leadPeak < armLevel ? juce::jmin (quietFrames + 1, holdFrames) : 0;
        return quietFrames >= holdFrames;
    }

    int getHoldFrames() const noexcept { return holdFrames; }

private:
    int holdFrames = 1;
    int quietFrames = 0;
};
