/*
 * Folds the values that the editor's views paint from into a running ShownState digest.
 * shownStateOf starts a fresh digest and calls the value's feed, which streams its members;
 * members that are processor structs go through the operators at the top. Several feeds hash a
 * flag first and the fields behind it only when it is set, so those fields must not affect the
 * painting while the flag is off. Bulky tables are stood for by a generation or revision number.
 * The areaOf overloads at the end serve the views whose rectangle is not simply an area member.
 */
#include "ui/editor/ShownValues.h"

#include <algorithm>

namespace zorvi::ui
{
ShownState& operator<< (ShownState& digest, const ShownProcessor::SlotTailSettings& tail)
{
    return digest << tail.tailManual << tail.tailEndMs << tail.fadeOutMs << tail.fadeCurve;
}

ShownState& operator<< (ShownState& digest, const ShownProcessor::CellInfo& cell)
{
    return digest << cell.valid << cell.hasSample << cell.punchRecorded << cell.captureNumber << cell.droppedDeviceCycles << cell.dynamicsGainDb
                  << cell.peakLinear;
}

ShownState& operator<< (ShownState& digest, const ShownProcessor::PunchStats& s)
{
    // Every field but the live input level and hit count, which the tuner draws from the meters
    // (TunerLevelShown) instead.
    return digest << s.active << s.column << s.row << s.index << s.rangeCells << s.rejectedTakes << s.corridorValid << s.currentDb
                  << s.suggestionDb << s.editable << s.suggested << s.uncertain << s.edgeColumn << s.corridorMissing << s.targetDb
                  << s.minimumDb << s.maximumDb << s.lowerBoundDb << s.upperBoundDb << s.dynamicsPending << s.previewValid
                  << s.previewMovesTarget << s.previewLowerBoundDb << s.previewUpperBoundDb << s.previewTargetDb << s.previewHalfWidthDb
                  << s.lastTakeDb << s.leadSlot << s.takeCount << s.lastTakeVerdict;
}

ShownState& operator<< (ShownState& digest, const ShownProcessor::CellProcessingSettings& settings)
{
    digest << settings.offset;
    // Each tail goes through the SlotTailSettings overload above, so a field added to that struct
    // needs adding only there.
    for (const auto& tail : settings.tail)
        digest << tail;
    return digest;
}

ShownState& operator<< (ShownState& digest, const ShownProcessor::CellProcessingEdits& edits)
{
    // The edited values go in even while their update flags are off, so a change to either one is
    // fed.
    return digest << edits.updateOffset << edits.editOffset << edits.updateManual << edits.editManual << edits.updateEnd << edits.editEnd
                  << edits.updateFade << edits.editFade << edits.updateCurve << edits.editCurve;
}

//==================================================================================================
void RecordingViewShown::feed (ShownState& digest) const
{
    digest << area << learnArea << slot << reveal << message << floorFlash << learnFlash << learning << learnAvailable << secondsDigit
           << progress << floorText;
}

void LiveWaveformShown::feed (ShownState& digest) const
{
    // hasLevels itself is always fed, so gaining or losing the levels still counts although the
    // ring is skipped without them.
    digest << area << hasLevels;
    if (hasLevels) // the maker sets them only then
        digest << levels;
    digest << levelsSlot << levelsActive << levelsFromPreview;
}

juce::Rectangle<int> SteppersShown::area() const
{
    // getUnion ignores an empty rectangle, so a control that is not laid out does not stretch the
    // result towards the origin.
    return velocityArea.getUnion (roundRobinArea).getUnion (retriggerArea).getUnion (playbackArea);
}

void SteppersShown::feed (ShownState& digest) const
{
    digest << shown << live << velocityArea << roundRobinArea << retriggerArea << playbackArea << velocity << roundRobin << retrigger
           << hovered << playbackText << playbackHovered;
}

void ListenFaceShown::feed (ShownState& digest) const
{
    digest << shown << button << area << dimmed << hovered << transport << playbackRunning << listening << recordingPaused << rangeIndicator;
}

void ListenPulseShown::feed (ShownState& digest) const
{
    digest << area << pulse;
}

void SlotCardShown::feed (ShownState& digest) const
{
    // Another bank's card: the maker fills nothing else, and nothing of it is drawn.
    digest << card << selectionFade;
    // The two fields above are fed before this exit, so a card that comes or goes with its bank
    // still counts.
    if (card.isEmpty())
        return;
    // The eight flags in one word, each its own bit.
    const int flags = (available ? 1 : 0) | (active ? 2 : 0) | (stereo ? 4 : 0) | (lead ? 8 : 0) | (solo ? 16 : 0) | (muted ? 32 : 0)
                      | (hasSamples ? 64 : 0) | (polarityInverted ? 128 : 0);
    // An available, active and muted slot, for example, feeds flags as 1 + 2 + 32 = 35.
    digest << leadStarArea << polarityArea << soloArea << muteArea << nameArea << gainArea << meterArea << flags << outputGainDb << nameText;
}

void SlotCardsShown::feed (ShownState& digest) const
{
    digest << selected << recorded << nameEditSlot;
    for (const auto& card : cards)
        card.feed (digest);
    digest << area;
}

// The stack is 35 * 5 + 3 = 178 units high, hence the 89 above the middle. In a strip at y 100
// with height 200, segment 0 starts at 111 and segment 35 at 286, ending at 289. Nothing is
// clipped here: in a strip lower than 178 the outer boxes reach past its ends.
juce::Rectangle<int> SlotMeterShown::segmentBox (juce::Rectangle<int> strip, int segment)
{
    // 36 segments 3 units high, 5 apart, centred on the strip.
    return { strip.getX(), strip.getY() + strip.getHeight() / 2 - 89 + 5 * segment, strip.getWidth(), 3 };
}

void SlotMeterShown::feed (ShownState& digest) const
{
    digest << slot << strip << area << levelDb << holdDb;
}

void InfoPanelShown::feed (ShownState& digest) const
{
    digest << area << expanded << dynamicsTab << tuner << review << slot << selectedColumn << selectedRow << gripHovered;
    digest << filledCellCount << capacity << listening << capturing << pauseRequested << acceptOffered << deviceMissing << pausedByDeviceChange << columns << rows
           << rangeColumnStart << rangeColumnEnd << rangeRowStart << rangeRowEnd;
    // The maker fills each block below only for the view it shows (the others keep their
    // defaults), so only that block is hashed.
    digest << waveformShown;
    if (waveformShown)
        digest << snapshotFetch << captureNumber << audioMissing << editValid << settings << edits << tail << workingOffsetMs << leadSlot << zoomMode
               << viewStartSeconds << viewEndSeconds << overlay << valueEditField << valueEditorVisible << pressedControl << polarityInverted
               << outputGainDb << autoTrimAvailable << canUndoAutoTrim << hovered;
    // The tuner shows Dynamics content as well, so either flag brings these fields in; the punch
    // values below belong to the tuner alone.
    if (dynamicsTab || tuner)
        digest << dynamicsGeneration << dynamicsLocked << dynamicsPreviewActive << dynamicsDragHandle << dynamicsScaleTopDb << dynamicsRrRangeDb;
    if (tuner)
        digest << punch << targetDragActive << recordStartColumn << recordStartRow;
}

void TunerLevelShown::feed (ShownState& digest) const
{
    digest << area << needleDb << hitAlpha << hitDb;
}

// neighbourConflict, previewLabels and table are left out of the digest. Whoever replaces one of
// them must also move dynamicsGeneration, previewLabelsRevision or cellsRevision, or the digest
// stays the same and the change goes unnoticed.
void MatrixShown::feed (ShownState& digest) const
{
    digest << area << columns << rows << slot << previousSlot << crossfading << crossfadeElapsedMs << anySlotAvailable << slotActive
           << previousSlotActive << slotGainDb << previousSlotGainDb << waveformGeneration << morphGap;
    // The cells, the conflicts and the preview texts by the reading they come from: the tables
    // themselves are not hashed on every tick.
    digest << previewAmount << dynamicsValid << dynamicsLocked << dynamicsGeneration << previewLabelsRevision << cellsRevision;
    digest << reviewRunning << retakeFirst << retakeEnd << retakeCurrent << selectedColumn << selectedRow << review << listening;
    digest << rangeShown << rangeColumnStart << rangeColumnEnd << rangeRowStart << rangeRowEnd << recorded << partial << columnHighlight
           << rowHighlight;
}

void CellFlashesShown::feed (ShownState& digest) const
{
    // Without a flash (almost always) the values need not be hashed one by one.
    digest << area << flashing;
    if (flashing)
        digest << flash;
}

void MarkersShown::feed (ShownState& digest) const
{
    digest << matrixArea << columns << rows << count;
    // All three entries are hashed whatever count says, so a stale value left in an unused entry
    // would change the digest.
    for (const auto& marker : markers)
        digest << marker.cell << marker.text << marker.recording << marker.pulse;
    digest << captureShown << ringShown;
    if (ringShown) // the maker sets the ring only then
        digest << ringLevels << ringNewest << ringCount;
    digest << area;
}

void HelpBoxShown::feed (ShownState& digest) const
{
    digest << shown << text << anchor << area;
}

void DropHighlightShown::feed (ShownState& digest) const
{
    digest << shown << title << detail << area;
}

//==================================================================================================
juce::Rectangle<int> areaOf (const SteppersShown& value)
{
    // SteppersShown has area as a method, so the areaOf template, which returns a data member,
    // cannot serve it.
    return value.area();
}

juce::Rectangle<int> matrixViewArea (juce::Rectangle<int> matrix)
{
    // Without this exit an empty matrix would grow into a box 14 units wide and high.
    if (matrix.isEmpty())
        return matrix;
    // A matrix from (100, 50) to (300, 150) gives (95, 41) to (309, 155).
    return juce::Rectangle<int>::leftTopRightBottom (matrix.getX() - 5, matrix.getY() - 9, matrix.getRight() + 9, matrix.getBottom() + 5);
}

juce::Rectangle<int> areaOf (const MatrixShown& value)
{
    return matrixViewArea (value.area);
}
} // namespace zorvi::ui
