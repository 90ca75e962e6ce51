/*
 * Pure functions that turn a snapshot of a sampling run and a batch position into the overlay's
 * rectangles and strings. They keep no state, so each result depends on the arguments alone. The
 * button is placed from the card's rectangle, and the status line, detail line and button label
 * each test the error text and silent-slot mask themselves, so their orders of precedence have to
 * be changed together.
 */
#include "ui/toolkit/ProcessingOverlayText.h"

namespace zorvi::ui
{
juce::Rectangle<float> processingOverlayCard (bool virtualSamplingMode, bool hasCancelButton)
{
    const float width = virtualSamplingMode ? 404.0f : 344.0f;
    const float height = (virtualSamplingMode || hasCancelButton) ? 132.0f : 94.0f;
    // Centre (350, 286.5) is half of 700 x 573; the sampling card therefore starts at (148,
    // 220.5).
    return { 350.0f - width / 2.0f, 286.5f - height / 2.0f, width, height };
}

juce::Rectangle<float> processingOverlayButton (juce::Rectangle<float> card)
{
    // Leaves 16 units free to the right of the button and 10 below it.
    return { card.getRight() - 126.0f, card.getBottom() - 26.0f, 110.0f, 16.0f };
}

juce::String processingJobStatusText (const juce::String& phaseText, bool cancelRequested)
{
    return cancelRequested ? juce::String ("CANCELLING EXPORT") : phaseText;
}

juce::String processingOverlayTitle (bool virtualSamplingMode, const BatchOverlayPosition& batch)
{
    if (! virtualSamplingMode)
        return "PROCESSING AUDIO";
    // The index is 0-based: index 2 of 5 keys reads "3 / 5".
    if (batch.active)
        return "BATCH SAMPLING   " + juce::String (batch.currentKeyIndex + 1) + " / " + juce::String ((int) batch.keys.size());
    return "VIRTUAL INSTRUMENT SAMPLING";
}

juce::String virtualSamplingStatusText (const VirtualSamplingStatus& status, const BatchOverlayPosition& batch)
{
    // Compatibility counts only for offline runs, fallback only for realtime ones.
    const juce::String mode = status.offlineRender
                                  ? (status.offlineCompatibility ? "OFFLINE COMPATIBILITY" : "OFFLINE")
                                  : (status.realtimeFallback ? "REALTIME FALLBACK" : "REALTIME");
    // A total of zero is shown as 1, giving "0 / 1".
    const juce::String total (juce::jmax (status.totalCount, 1));

    juce::String text;
    // An error outranks silent slots, and both replace the mode and progress.
    if (status.errorText.isNotEmpty())
        text = "OFFLINE RENDER FAILED";
    else if (status.silentSlotMask != 0)
        text = "OUTPUT CHECK FAILED: " + status.silentSlotNames;
    else if (status.calibrating)
        text = mode + "   WARMING UP   HIT " + juce::String (status.doneCount) + " / " + total;
    else
        text = mode + "   SAMPLING " + juce::String (status.doneCount) + " / " + total + "   VEL "
               + juce::String (status.velocity) + "   RR " + juce::String (status.roundRobin + 1);

    // The range check guards the vector access; an index outside the keys, or an empty list, just
    // drops the MIDI prefix.
    if (batch.active && batch.currentKeyIndex >= 0 && batch.currentKeyIndex < (int) batch.keys.size())
        text = "MIDI " + juce::String (batch.keys[(size_t) batch.currentKeyIndex]) + "   /   " + text;
    return text;
}

juce::String virtualSamplingDetailText (const VirtualSamplingStatus& status)
{
    if (status.errorText.isNotEmpty())
        return status.errorText.toUpperCase();
    if (status.silentSlotMask != 0)
        return "NO SIGNAL: " + status.silentSlotNames + "   /   CHECK OR ENABLE THIS OUTPUT IN THE INSTRUMENT";
    // A notice hides the calibration text as well as the measurements.
    if (status.noticeText.isNotEmpty())
        return status.noticeText.toUpperCase();
    if (status.calibrating)
        return "ANALYSING ONSET / TAIL / NOISE FLOOR";
    return "RETRIGGER " + juce::String (status.retriggerMs) + " ms" + "   NF " + juce::String (status.leadLevelDb, 1)
           + " dBFS" + "   TAIL " + juce::String (status.tailMs) + " ms";
}

juce::String processingOverlayButtonLabel (bool virtualSamplingMode, bool batchActive, const VirtualSamplingStatus& status)
{
    if (! virtualSamplingMode)
        return "CANCEL";
    // Tested before the failure states, so an active batch keeps PAUSE even with an error set.
    if (batchActive)
        return "PAUSE";
    if (status.silentSlotMask != 0 || status.errorText.isNotEmpty())
        return "BACK TO SETUP";
    return "CANCEL";
}
} // namespace zorvi::ui
