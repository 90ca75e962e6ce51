#pragma once
#include <JuceHeader.h>
#include "ui/editor/EditorGeometry.h"

// The rules of the RECORD RANGE confirmation, without a window.
namespace zorvi::ui
{
// Where a record-range recording starts: the REC START cell when it lies inside the range,
// otherwise (a cell of -1 included) the range's first cell.
juce::Point<int> recordRangeStartCell (const RecordRange& range, int column, int row);

// "Recording starts at V01 / RR03 and overwrites cells in order through the end of the clamp
// range." for column 0, row 2.
juce::String recordRangeConfirmationMessage (int column, int row);
} // namespace zorvi::ui
