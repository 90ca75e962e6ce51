#pragma once
#include <JuceHeader.h>
#include <vector>

// Geometry and texts of the processing overlay, in the editor's 700 x 573 logical space.
namespace zorvi::ui
{
// What the overlay shows of a hosted-instrument sampling run (the processor's instrument snapshot).
struct VirtualSamplingStatus
{
    bool calibrating = false;
    bool offlineRender = false;
    bool offlineCompatibility = false;
    bool realtimeFallback = false;
    int doneCount = 0;
    int totalCount = 0;
    int velocity = 0;
    int roundRobin = 0; // 0-based
    int retriggerMs = 0;
    int tailMs = 0;
    float leadLevelDb = -96.0f;
    juce::uint32 silentSlotMask = 0;
    juce::String silentSlotNames;
    juce::String errorText;
    juce::String noticeText;
};

// The batch position the overlay reports (batch active, current key, the batch's MIDI notes).
struct BatchOverlayPosition
{
    bool active = false;
    int currentKeyIndex = 0;
    std::vector<int> keys;
};

// The card: 404 x 132 in sampling mode, 344 x 132 for a job with a cancel flag, else 344 x 94,
// centred in the 700 x 573 view.
juce::Rectangle<float> processingOverlayCard (bool virtualSamplingMode, bool hasCancelButton);

// The button rectangle (card right - 126, card bottom - 26, 110, 16).
juce::Rectangle<float> processingOverlayButton (juce::Rectangle<float> card);

// Job mode status line: "CANCELLING EXPORT" once cancel was requested, else the phase text.
juce::String processingJobStatusText (const juce::String& phaseText, bool cancelRequested);

juce::String processingOverlayTitle (bool virtualSamplingMode, const BatchOverlayPosition& batch);
juce::String virtualSamplingStatusText (const VirtualSamplingStatus& status, const BatchOverlayPosition& batch);
juce::String virtualSamplingDetailText (const VirtualSamplingStatus& status);
juce::String processingOverlayButtonLabel (bool virtualSamplingMode, bool batchActive, const VirtualSamplingStatus& status);
} // namespace zorvi::ui
