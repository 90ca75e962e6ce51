// The editor's part in the hosted instrument's lifecycle: the first plug-in scan when it opens, and
// the end of the instrument's offline work (render or key detection) on its timer.

#include "ui/editor/PluginEditor.h"

using Editor = ZorviQuendalAudioProcessorEditor;

void Editor::startFirstVirtualInstrumentScanIfNeeded()
{
    if (processorRef.getVirtualInstrumentHost().getAvailableInstruments().empty() && ! processorRef.getVirtualInstrumentState().scanning)
        processorRef.scanVirtualInstrumentsAsync ([] (bool, const juce::String&) {});
}

void Editor::finishOfflineRenderIfReady()
{
    // The job set its finished flag just before it returned; once its future is ready too, it has
    // released everything, and the instrument returns to real time here on the message thread.
    std::future<void> finished;
    {
        const std::lock_guard<std::mutex> lock (processorRef.virtualInstrumentWorkerMutex);
        auto& job = processorRef.virtualInstrumentWorkerFuture;
        if (job.valid() && job.wait_for (std::chrono::seconds (0)) == std::future_status::ready)
            finished = std::move (job);
    }
    if (! finished.valid())
        return;
    finished.wait();
    processorRef.finishVirtualInstrumentOfflineLifecycle();
}
