// What later features fill in. Every entry here is marked SEAM with its feature and gives the empty
// answer, so the main window runs complete without them: the code that calls these is final, only
// the bodies here change when the feature lands.

#include "ui/editor/PluginEditor.h"

using Editor = ZorviQuendalAudioProcessorEditor;

//==================================================================================================
// SEAM (instrument batch): its panel's slot stays empty.

void Editor::beginVirtualInstrumentBatch (const VirtualInstrumentBatchRequest&, bool) {} // SEAM (instrument batch)
void Editor::pauseBatchProcessing() {}                                          // SEAM (instrument batch)
void Editor::startCurrentBatchInstrument() {}                                   // SEAM (instrument batch)
void Editor::showBatchReview() {}                                               // SEAM (instrument batch)
