// The punch input observer: a hit detector on the lead slot's input, independent of the capture
// detector, and the lock-free hand-over of its hits to the message thread.

#include "processing/PunchInputObserver.h"

#include <cmath>
#include <cstring>

namespace zorvi::punch
{
namespace
{
// Rounds to the nearest sample and never returns less than 1, because the result divides the
// window's energy and sets how many samples fill a window. At 44100 Hz, 1 ms gives 44 samples and
// 50 ms gives 2205.
int windowLength (double milliseconds, double sampleRate) noexcept
{
    return juce::jmax (1, juce::roundToInt (milliseconds * 0.001 * sampleRate));
}
} // namespace

// The number fills the high 32 bits and the float's bit pattern the low 32, so hit 3 at -6 dB
// becomes 0x00000003C0C00000. The inner unsigned cast keeps a sign from spreading into the upper
// half.
std::uint64_t PunchInputObserver::pack (const PunchHitEvent& hit) noexcept
{
    std::uint32_t levelBits = 0;
    std::memcpy (&levelBits, &hit.hitLevelDb, sizeof (levelBits));
    return ((std::uint64_t) (std::uint32_t) hit.hitNumber << 32) | levelBits;
}

PunchHitEvent PunchInputObserver::unpack (std::uint64_t packed) noexcept
{
    PunchHitEvent hit;
    hit.hitNumber = (int) (std::uint32_t) (packed >> 32);
    const auto levelBits = (std::uint32_t) (packed & 0xffffffffu);
    std::memcpy (&hit.hitLevelDb, &levelBits, sizeof (levelBits));
    return hit;
}

PunchHitEvent PunchInputObserver::getLastHit() const noexcept
{
    return unpack (lastPunchHit.load (std::memory_order_acquire));
}

void PunchInputObserver::reset (int leadSlot, double sampleRate) noexcept
{
    inputBackgroundRms = 0.0f;
    inputHitPeak = 0.0f;
    inputHitRms = 0.0f;
    inputWindowSumSquares = 0.0;
    inputWindowPeak = 0.0f;
    inputWindowSamples = 0;
    inputQuietSamples = 0;
    // A full second of samples exceeds the 50 ms spacing checked in processBlock.
    inputSamplesSinceOnset = (int) sampleRate;
    inputInHit = false;
    observedLeadSlot = leadSlot;
    peakGrown = false;
}

// Called with the current number again when a hit's peak has grown, so a consumer can see the same
// number twice with a higher level. The level comes from inputHitPeak, which must be set before
// the call.
void PunchInputObserver::publish (int hitNumber) noexcept
{
    const float level = inputHitPeak > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (inputHitPeak)) : -100.0f;
    const PunchHitEvent hit { hitNumber, level };
    punchInputHitCount.exchange (hitNumber);
    lastPunchHit.store (pack (hit), std::memory_order_release);

    const auto write = punchHitWriteIndex.load (std::memory_order_relaxed);
    // The unsigned difference is the number of unread entries and stays right when the indices
    // wrap. With 256 unread the entry is left out of the ring, and only lastPunchHit carries it.
    if (write - punchHitReadIndex.load (std::memory_order_acquire) <= (std::uint32_t) ringSize - 1)
    {
        punchHitEvents[write % ringSize] = hit;
        punchHitWriteIndex.store (write + 1, std::memory_order_release);
    }
}

void PunchInputObserver::processBlock (const juce::AudioBuffer<float>& input, const PunchObserverBlockSetup& setup) noexcept
{
    if (! setup.armed)
    {
        // Slot -1 differs from any usable lead slot, so the next armed block with a slot starts
        // from a fresh detector.
        reset (-1, setup.sampleRate);
        return;
    }
    if (setup.leadSlot < 0 || setup.sampleRate <= 0.0)
        return;
    if (setup.leadSlot != observedLeadSlot)
        reset (setup.leadSlot, setup.sampleRate);

    const double sr = setup.sampleRate;
    const int window = windowLength (1.0, sr);
    const int quietLength = windowLength (80.0, sr);
    const int spacing = windowLength (50.0, sr);
    if (setup.noiseFloorDb != floorDb)
    {
        floorDb = setup.noiseFloorDb;
        floorLinear = juce::jmax (std::pow (10.0f, floorDb / 20.0f), 1.0e-6f);
    }
    // The threshold lies about 12 dB above the noise floor: a floor of -80 dB is 0.0001 linear and
    // gives 0.0004.
    const float threshold = juce::jmax (4.0f * floorLinear, 3.0e-5f);
    // Per-window factor for a 40 ms time constant, about 0.975 with 1 ms windows.
    const float decay = (float) std::exp (-(double) window / (0.04 * sr));

    const bool cleared = input.hasBeenCleared();
    const float* first = (! cleared && setup.firstChannel >= 0) ? input.getReadPointer (setup.firstChannel) : nullptr;
    const float* second = (! cleared && setup.secondChannel >= 0) ? input.getReadPointer (setup.secondChannel) : nullptr;
    const int frames = input.getNumSamples();

    for (int n = 0; n < frames; ++n)
    {
        float v = first != nullptr ? std::abs (first[n]) : 0.0f;
        if (second != nullptr)
            v = juce::jmax (v, std::abs (second[n]));

        inputWindowSumSquares += (double) v * v;
        inputWindowPeak = juce::jmax (inputWindowPeak, v);
        // The window sums are members, so a window left unfinished by one block is completed by
        // the next.
        if (++inputWindowSamples < window)
            continue;

        const float rms = (float) std::sqrt (inputWindowSumSquares / window);
        const int since = inputSamplesSinceOnset + window;
        // Capping at the spacing keeps the counter from overflowing in long silences without
        // changing the comparison below.
        inputSamplesSinceOnset = juce::jmin (since, spacing);
        inputQuietSamples = rms < threshold ? juce::jmin (inputQuietSamples + window, quietLength) : 0;

        // Within a sounding hit, the background must first have fallen below 75% of the hit's
        // loudest RMS, then this window must exceed it by 25%. With a hit RMS of 0.4 and a
        // background of 0.2, a window above 0.25 qualifies if its peak also passes 3% of the hit's
        // peak.
        const bool reattack = rms > 1.25f * inputBackgroundRms && 0.75f * inputHitRms > inputBackgroundRms
                              && inputWindowPeak > 0.03f * inputHitPeak;
        const bool onset = rms >= threshold && since >= spacing && (! inputInHit || reattack);
        if (inputQuietSamples >= quietLength)
            inputInHit = false;

        if (onset)
        {
            // The old hit's final peak goes out under its own number before the new hit overwrites
            // inputHitPeak.
            if (peakGrown)
                publish (punchInputHitCount.load (std::memory_order_relaxed));
            inputHitPeak = inputWindowPeak;
            inputHitRms = rms;
            inputSamplesSinceOnset = 0;
            inputInHit = true;
            publish (punchInputHitCount.load (std::memory_order_relaxed) + 1);
            peakGrown = false;
        }
        else if (inputInHit && inputWindowPeak > inputHitPeak)
        {
            inputHitPeak = inputWindowPeak;
            // Only marked here; publishing waits for the block end or the next onset, which saves
            // a logarithm per window.
            peakGrown = true;
        }
        if (inputInHit)
            inputHitRms = juce::jmax (rms, inputHitRms);

        // Updated after the onset test, so that a window is compared with the level before it and
        // not with itself.
        inputBackgroundRms = juce::jmax (inputBackgroundRms * decay, rms);
        inputWindowSumSquares = 0.0;
        inputWindowPeak = 0.0f;
        inputWindowSamples = 0;
    }

    // Looks into the unfinished window too, so a peak in the block's last samples is reported now
    // and not one block later.
    if (inputInHit && inputWindowPeak > inputHitPeak)
    {
        inputHitPeak = inputWindowPeak;
        publish (punchInputHitCount.load (std::memory_order_relaxed));
    }
    else if (peakGrown)
    {
        publish (punchInputHitCount.load (std::memory_order_relaxed));
    }
    peakGrown = false;
}

int PunchInputObserver::drain (const std::function<void (const PunchHitEvent&)>& take)
{
    int taken = 0;
    while (taken < maximumDrainCount)
    {
        const auto read = punchHitReadIndex.load (std::memory_order_relaxed);
        PunchHitEvent hit;
        if (read != punchHitWriteIndex.load (std::memory_order_acquire))
        {
            hit = punchHitEvents[read % ringSize];
            punchHitReadIndex.store (read + 1, std::memory_order_release);
            // Remembering the pair stops the newest-hit branch from delivering it again once the
            // ring is empty.
            lastConsumedPunchHit = pack (hit);
        }
        else
        {
            const auto newest = lastPunchHit.load (std::memory_order_acquire);
            if (newest == 0 || newest == lastConsumedPunchHit)
                break;
            hit = unpack (newest);
            lastConsumedPunchHit = newest;
        }
        ++taken;
        if (take)
            take (hit);
    }
    return taken;
}
} // namespace zorvi::punch
