// The setup panel's BATCH mode: the controls that follow the mode, the destination folder, the key
// detection a batch may need first and the request handed to the editor, which runs the batch.

#include "ui/setup/BatchRules.h"
#include "ui/setup/VirtualInstrumentSetupComponent.h"
#include "ui/toolkit/CountText.h"

namespace zorvi::ui
{
using namespace setup;
using Panel = VirtualInstrumentSetupComponent;

// Brings the strip, folder button, START text and mode line into step with the mode, selection and
// detection. It only reads the plan, so it can be called after any change to them.
void Panel::updateBatchControls()
{
    const int mode = currentMode();
    const auto detection = detectionCopy();
    // Any pending task, running scan or running key detection locks the range, folder and
    // selection controls.
    const bool idle = ! instrumentTaskPending && ! processor.getVirtualInstrumentState().scanning && ! detection.running;
    const bool batchMode = mode >= 3;

    // The strip.
    if (batchRange != nullptr)
    {
        batchRange->setVisible (batchMode);
        batchRange->setEnabled (batchMode && idle);
        batchRange->setRange (batchRangeStart, batchRangeEnd);
    }

    // CHOOSE FOLDER.
    chooseFolderButton.setEnabled (batchMode && idle);
    const auto folderText = batch::folderButtonText (batchFolder);
    // The text is compared first, so frequent calls do not repaint an unchanged button.
    if (chooseFolderButton.getButtonText() != folderText)
    {
        chooseFolderButton.setButtonText (folderText);
        chooseFolderButton.repaint();
    }

    // START.
    const juce::String start = batchMode ? "START BATCH" : "START";
    if (startButton.getButtonText() != start)
        startButton.setButtonText (start);

    // The mode line.
    juce::String text;
    if (mode == 2)
    {
        juce::StringArray names;
        // Names are gathered from the lowest note up, whatever order the keys were clicked in.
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
        // A finished detection counts only for the channel it was made on. After a channel change
        // the line announces a new scan instead of showing an outdated count.
        const bool current = detection.completed && detection.channel == currentChannel();
        if (current)
        {
            int included = 0;
            // Both ends belong to the range, so 60 to 62 checks three keys. An inverted range
            // checks none and shows a count of 0.
            for (int n = batchRangeStart; n <= batchRangeEnd; ++n)
                included += setup::isNoteIncluded (workingPlan, detection, n) ? 1 : 0;
            text = countText (included, "INCLUDED KEY", "INCLUDED KEYS");
        }
        else
        {
            text = "KEY SCAN RUNS AUTOMATICALLY";
        }
        text << "  /  " << noteName (batchRangeStart) << "-" << noteName (batchRangeEnd);
    }
    batchFolderLabel.setText (text, juce::dontSendNotification);

    // Mode 2 is the only mode that disables this button while the panel is idle.
    selectedButton.setEnabled (mode != 2 && idle);
}

// Runs again from the top when the folder has been chosen, so every condition is checked afresh.
// Each missing piece starts its own asynchronous step and returns; the request goes out only when
// nothing is left to wait for.
void Panel::startBatchSampling()
{
    // The destination first; the chooser's answer comes back here.
    if (batchFolder.getFullPathName().isEmpty())
    {
        // Must be set before the chooser opens, because its callback uses the flag to tell a
        // waiting start from a plain folder choice.
        batchStartPending = true;
        chooseBatchFolder();
        return;
    }

    // An inverted range finds no key: no detection for it.
    const auto detection = detectionCopy();
    const int channel = currentChannel();
    if (batchRangeEnd < batchRangeStart)
    {
        // A request that comes back without keys ends in the status message of emitBatchRequest.
        emitBatchRequest();
        return;
    }

    // Keys that follow the detection need a current one.
    bool followsDetection = false;
    // An include of 0 leaves the decision to the detection, and one such key is enough to need a
    // scan. If every key in the range is 1 or -1, the batch goes ahead without one.
    for (int n = batchRangeStart; n <= batchRangeEnd && ! followsDetection; ++n)
        followsDetection = workingPlan.keys[(size_t) n].include == 0;
    const bool current = detection.completed && detection.channel == channel;
    if (followsDetection && ! current)
    {
        batchStartPending = true;
        juce::String error;
        if (processor.startVirtualInstrumentKeyScan (channel, error))
        {
            keyDetectionRequested = true;
            showProgress ("DETECTING KEYS FOR BATCH  /  MONITOR MUTED");
            updateEnabledState();
        }
        else
        {
            // No scan is running, so the start must not stay pending; otherwise a later folder
            // choice would launch the batch unasked.
            batchStartPending = false;
            showStatus (error.toUpperCase(), true);
        }
        return;
    }

    emitBatchRequest();
}

void Panel::chooseBatchFolder()
{
    // The chosen folder again, else "Zorvi Batch" in the documents (or home) folder, each looked at
    // off the window's thread.
    const juce::Component::SafePointer<Panel> self (this);
    findChooserStart ({ ChooserStart::inFolder (batchFolder),
                        ChooserStart::named (juce::File::getSpecialLocation (juce::File::userDocumentsDirectory), "Zorvi Batch"),
                        ChooserStart::named (juce::File::getSpecialLocation (juce::File::userHomeDirectory), "Zorvi Batch") },
                      [self] (const juce::File& start) {
                          if (auto* panel = self.getComponent())
                              panel->launchBatchFolderChooser (start);
                      });
}

void Panel::launchBatchFolderChooser (const juce::File& start)
{
    // No "overwrite?" question: the chosen folder is only written into, one new folder per
    // instrument.
    const int flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectDirectories;
    const juce::Component::SafePointer<Panel> self (this);
    auto onChosen = [self] (const juce::File& chosen) {
        auto* panel = self.getComponent();
        if (panel == nullptr)
            return;
        // An empty path means the chooser was cancelled. The old folder is kept and the waiting
        // start is dropped.
        if (chosen.getFullPathName().isEmpty())
        {
            panel->batchStartPending = false;
            return;
        }
        // The folder is stored before the start resumes, since startBatchSampling would otherwise
        // find it empty and open the chooser again.
        panel->batchFolder = chosen;
        panel->updateBatchControls();
        if (panel->batchStartPending)
            panel->startBatchSampling();
    };

    // A launcher that has been set replaces the built-in chooser but receives the same callback,
    // so both ways end alike.
    if (folderChooserLauncher)
    {
        folderChooserLauncher ("Choose batch destination", start, flags, std::move (onChosen));
        return;
    }
    // The panel's layout scale is the UI scale (the panel covers the editor).
    folderChooser = std::make_unique<zorvi::ui::ScaledFileChooser> ("Choose batch destination", start, juce::String(), flags,
                                                                    setup::layoutScaleForWidth (getWidth()));
    // The chooser is held in a member because it has to outlive this asynchronous call. A
    // cancelled dialog gives an empty list, which is passed on as an empty file.
    folderChooser->launchAsync ([onChosen = std::move (onChosen)] (const juce::Array<juce::File>& chosen) {
        onChosen (chosen.isEmpty() ? juce::File() : chosen.getFirst());
    });
}

// Gathers the detection, settings, plan, folder and range into one set of inputs, from which the
// request is made.
void Panel::emitBatchRequest()
{
    batch::RequestInputs inputs;
    inputs.detection = detectionCopy();
    inputs.settings = readSettings();
    // The frame has to be written before the plan is copied on the next line, or the request would
    // carry the earlier one.
    writePlanFrame (workingPlan);
    inputs.plan = workingPlan;
    inputs.destinationFolder = batchFolder.getFullPathName();
    inputs.noteNames = noteNames;
    inputs.rangeStart = batchRangeStart;
    inputs.rangeEnd = batchRangeEnd;
    inputs.batchMode = currentMode() >= 3;
    const auto request = batch::makeRequest (inputs);

    // Checked before saving, so a batch with no keys neither writes the preferences nor reaches
    // onStartBatch.
    if (request.includedKeys.empty())
    {
        showStatus ("NO INCLUDED KEYS IN THE BATCH RANGE", true);
        return;
    }
    savePreferences (inputs.settings);
    if (onStartBatch)
        onStartBatch (request);
}
} // namespace zorvi::ui
