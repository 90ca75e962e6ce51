#pragma once
// The small library the export tests of the main window work on.

#include "ui/MainWindowHarness.h"
#include "export/ExportTestSupport.h"

namespace zorvi::ui::testing
{
// A three-by-two library of two mono slots, "Kick" and "Room".
inline void fillKickAndRoom (MainWindowHarness& window)
{
    auto& p = window.processor();
    p.setMatrixDimensions (3, 2);
    p.setCaptureSlotName (0, "Kick");
    p.setCaptureSlotName (1, "Room");
    {
        const std::lock_guard<std::mutex> lock (p.samplesMutex);
        for (int n = 0; n < 6; ++n)
        {
            auto sample = zorvi::test::makeFixtureSample ({ 1, 1 }, 4800, 0.2f + 0.1f * (float) n, 48000.0);
            sample.sourceOrder = n;
            p.samples.push_back (std::move (sample));
        }
        p.nextSourceOrder = 6;
        p.rebuildMatrixLocked();
    }
    p.filledCellCount = 6;
    p.matrixComplete = true;
    window.editor().velocityStepper.setValue (3, juce::dontSendNotification);
    window.editor().roundRobinStepper.setValue (2, juce::dontSendNotification);
    window.editor().updateControlState();
    window.editor().resized();
}

} // namespace zorvi::ui::testing
