// The setup panel's batch controls. The batch run itself (the request, the folder choice, the key
// detection it may need first) belongs to the batch flow.

#include "ui/setup/VirtualInstrumentSetupComponent.h"

namespace zorvi::ui
{
using namespace setup;
using Panel = VirtualInstrumentSetupComponent;

void Panel::updateBatchControls()
{
    const int mode = currentMode();
    const bool idle = ! instrumentTaskPending && ! processor.getVirtualInstrumentState().scanning && ! detectionCopy().running;

    // SEAM (instrument batch): the range strip and the folder button follow the mode once the
    // batch flow exists; until then BATCH offers nothing to choose.
    chooseFolderButton.setEnabled (false);
    const juce::String start = mode >= 3 ? "START BATCH" : "START";
    if (startButton.getButtonText() != start)
        startButton.setButtonText (start);

    juce::String text;
    if (mode == 2)
    {
        juce::StringArray names;
        for (int n = selectedNotes.findNextSetBit (0); n >= 0 && n < 128; n = selectedNotes.findNextSetBit (n + 1))
            names.add (noteName (n));
        text = "Alternating order: " + names.joinIntoString (" > ") + ". Uses GLOBAL VV/RR/CH.";
    }
    else if (mode == 1)
    {
        text = "CURRENT NOTE";
    }
    else
    {
        text = "KEY SCAN RUNS AUTOMATICALLY  /  " + noteName (batchRangeStart) + "-" + noteName (batchRangeEnd);
    }
    batchFolderLabel.setText (text, juce::dontSendNotification);
    selectedButton.setEnabled (mode != 2 && idle);
}

// SEAM (instrument batch): START in BATCH mode says that the batch is not available yet.
void Panel::startBatchSampling() { showStatus ("BATCH SAMPLING IS NOT AVAILABLE YET", true); }

// SEAM (instrument batch): no folder chooser yet.
void Panel::chooseBatchFolder() {}

// SEAM (instrument batch): builds no request and shows nothing.
void Panel::emitBatchRequest() {}
} // namespace zorvi::ui
