// SEAM (punch, hosted instrument): the processor operations the main window calls before the
// cell-processing feature (punch targets, tuner feed) and the instrument engine (state, scan,
// cancel) exist. Each gives the empty answer; the features replace this file's entries.

#include "engine/PluginProcessor.h"

ZorviQuendalAudioProcessor::PunchStats ZorviQuendalAudioProcessor::getPunchStats() const
{
    PunchStats stats;
    stats.active = targetedCaptureMode.load() == 1;
    stats.column = punchColumn.load();
    stats.row = punchRow.load();
    stats.leadSlot = juce::jmax (0, effectiveLeadSlot.load());
    return stats;
}

bool ZorviQuendalAudioProcessor::takePunchHitEvent (PunchHitEvent&)
{
    return false; // no input observer publishes hits yet
}

void ZorviQuendalAudioProcessor::preparePunchTarget (int column, int row)
{
    // The least a target needs: the cell. Its level corridor comes with the punch feature.
    if (sourceMode.load() != InputSourceMode::LiveInputs || targetedCaptureMode.load() == 1)
        return;
    punchColumn = column;
    punchRow = row;
}

bool ZorviQuendalAudioProcessor::beginPunchCapture (int, int)
{
    return false; // no corridor can be computed yet, so no punch can start
}

void ZorviQuendalAudioProcessor::capturePunchDynamicTargetSnapshotLocked()
{
}

bool ZorviQuendalAudioProcessor::suggestPunchTarget()
{
    return false;
}

bool ZorviQuendalAudioProcessor::setPunchTargetDb (float)
{
    return false;
}

ZorviQuendalAudioProcessor::VirtualInstrumentState ZorviQuendalAudioProcessor::getVirtualInstrumentState() const
{
    return {}; // idle: no scan, no sampling
}

void ZorviQuendalAudioProcessor::scanVirtualInstrumentsAsync (std::function<void (bool, const juce::String&)>)
{
}

void ZorviQuendalAudioProcessor::cancelVirtualInstrumentSampling()
{
}
