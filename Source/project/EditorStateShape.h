#pragma once

#include "project/ReadLimits.h"

// What the open keeps of a project's EDITOR element: what the editor's restore and the later steps
// of an open read of it (its own attributes, the cell drafts, the batch run with its sampling plan
// and keys, the audio setup with its output channels, the hosted instrument with its description),
// each attribute within what the model holds. So the text the message thread reads after an open,
// and every later save, holds no more than the editor can use, whatever the file held. Everything
// the editor writes stays within it, so its own state reads back unchanged. Any thread.
namespace zorvi::project
{
const ElementShape& editorStateShape();

/** What MidiSamplingPlan::fromXml reads of a SAMPLING_PLAN: its own settings and the last NOTE of
    each key. */
const ElementShape& samplingPlanShape();
} // namespace zorvi::project
