/*
 * Binds a cell's draft to XML attributes in either direction, and rebuilds a draft from pending
 * processing values. One field list serves both reading and writing, so names and order stay the
 * same for both. The functions work on state the caller owns: a settings copy holding the wanted
 * values, and an edit record that pairs each value with a flag for whether it differs from the
 * cell's sample.
 */
#include "ui/project/ProjectInfoDrafts.h"
#include "project/Fields.h"

using Processor = ZorviQuendalAudioProcessor;

namespace zorvi::ui
{
void infoCellDraftFields (juce::XmlElement& element, bool& valid, Processor::CellProcessingSettings& settings,
                          Processor::CellProcessingEdits& edits, bool reading)
{
    zorvi::project::Fields fields (element, reading);
    fields.field ("valid", valid);
    fields.field ("offset", settings.offset);
    for (size_t i = 0; i < settings.tail.size(); ++i)
    {
        auto& tail = settings.tail[i];
        // The field's name follows the index directly, so slot 0 gives tail_0manual and tail_0end.
        const auto prefix = "tail_" + juce::String ((int) i);
        fields.field (prefix + "manual", tail.tailManual);
        fields.field (prefix + "end", tail.tailEndMs);
        fields.field (prefix + "fade", tail.fadeOutMs);
        fields.field (prefix + "curve", tail.fadeCurve);
    }
    fields.field ("updateOffset", edits.updateOffset);
    fields.field ("editOffset", edits.editOffset);
    fields.field ("updateManual", edits.updateManual);
    fields.field ("editManual", edits.editManual);
    fields.field ("updateEnd", edits.updateEnd);
    fields.field ("editEnd", edits.editEnd);
    fields.field ("updateFade", edits.updateFade);
    fields.field ("editFade", edits.editFade);
    fields.field ("updateCurve", edits.updateCurve);
    fields.field ("editCurve", edits.editCurve);
}

void reseedInfoCellDraft (const Processor::CellProcessingSettings& current, const Processor::SampleProcessingSettings& pending,
                          Processor::CellProcessingSettings& settings, Processor::CellProcessingEdits& edits)
{
    edits = {};
    settings.offset = pending.startOffsetMs;
    edits.editOffset = pending.startOffsetMs;
    edits.updateOffset = pending.startOffsetMs != current.offset;
    // The size of settings.tail bounds the loop, so pending.slots and current.tail must have at
    // least as many entries.
    for (size_t i = 0; i < settings.tail.size(); ++i)
    {
        const auto& wanted = pending.slots[i];
        const auto& now = current.tail[i];
        Processor::SlotTailSettings tail;
        tail.tailManual = wanted.tailManual;
        tail.tailEndMs = juce::jlimit (20, 5000, wanted.tailEndMs);
        tail.fadeOutMs = juce::jlimit (10, 5000, wanted.fadeOutMs);
        tail.fadeCurve = Processor::fadeCurveFromInt ((int) wanted.fadeCurve);
        settings.tail[i] = tail;

        edits.editManual[i] = tail.tailManual;
        edits.updateManual[i] = tail.tailManual != now.tailManual;
        edits.editEnd[i] = tail.tailEndMs;
        // The limited value is compared, not the requested one: a wanted 8000 ms becomes 5000, so
        // against a sample already at 5000 the flag stays false.
        edits.updateEnd[i] = tail.tailEndMs != now.tailEndMs;
        edits.editFade[i] = tail.fadeOutMs;
        edits.updateFade[i] = tail.fadeOutMs != now.fadeOutMs;
        edits.editCurve[i] = tail.fadeCurve;
        edits.updateCurve[i] = tail.fadeCurve != now.fadeCurve;
    }
}
} // namespace zorvi::ui
