#pragma once
#include "engine/PluginProcessor.h"

// The INFO panel's cell drafts as a project keeps them, and as a settings preset re-seeds them: no
// window needed. A draft is the cell's settings copy with the user's changes (`settings`) and which
// of them differ from the cell's sample (`edits`).
namespace zorvi::ui
{
// The field list of one DRAFT element (its attributes after "cell"), in their order: valid, offset,
// per slot tail_<i>manual, tail_<i>end, tail_<i>fade, tail_<i>curve, then the edit record
// (updateOffset, editOffset and the flag and value arrays, each as name_<index>). Writing stores the
// three; reading loads them back without limits (a curve outside 0..2 stays as read and counts as
// LINEAR wherever it is used). Throws std::runtime_error "Invalid project number" for a number the
// binder refuses; what was bound before it keeps its new value.
void infoCellDraftFields (juce::XmlElement& element, bool& valid, ZorviQuendalAudioProcessor::CellProcessingSettings& settings,
                          ZorviQuendalAudioProcessor::CellProcessingEdits& edits, bool reading);

// A recorded cell's draft after a settings preset: its settings copy takes the pending processing
// values (END length limited to 20..5000 ms, fade to 10..5000 ms, a curve other than 1 or 2 read as
// LINEAR), and each value becomes an edit, flagged where it differs from `current` (the cell's
// sample; END lengths compared whatever the END mode).
void reseedInfoCellDraft (const ZorviQuendalAudioProcessor::CellProcessingSettings& current,
                          const ZorviQuendalAudioProcessor::SampleProcessingSettings& pending,
                          ZorviQuendalAudioProcessor::CellProcessingSettings& settings,
                          ZorviQuendalAudioProcessor::CellProcessingEdits& edits);
} // namespace zorvi::ui
