// What the editor does for the hosted instrument: the first scan when it opens, and the end of an
// offline job's lifecycle on its timer.

#include "support/InstrumentTestSupport.h"
#include "support/TestHelpers.h"
#include "ui/editor/PluginEditor.h"
#include "ui/toolkit/EmbeddedTypefaces.h"

#include <gtest/gtest.h>

#include <future>

using namespace zorvi::test;

// Catches a standalone editor that opens without looking for instruments, or a timer that never
// returns the instrument to real time once an offline job has ended.
TEST (EditorInstrumentLifecycle, FirstScanAndTheEndOfOfflineWork)
{
    ScopedSettingsSandbox sandbox;
    zorvi::ui::installEmbeddedInterTypefaces();
    auto processor = makeStandaloneProcessor();
    processor->getVirtualInstrumentHost().setScanWorkerExecutable (juce::File ("/bin/false"));
    auto editor = std::make_unique<ZorviQuendalAudioProcessorEditor> (*processor);
    EXPECT_TRUE (processor->getVirtualInstrumentState().scanning) << "no first scan without known instruments";
    pumpMessagesUntil ([&processor] { return ! processor->getVirtualInstrumentState().scanning; }, 20000);

    processor->virtualInstrumentOfflineMode = true;
    {
        const std::lock_guard<std::mutex> lock (processor->virtualInstrumentWorkerMutex);
        processor->virtualInstrumentWorkerFuture = std::async (std::launch::async, [] {});
    }
    processor->offlineWorkFinished = true;
    EXPECT_TRUE (pumpMessagesUntil ([&processor] { return ! processor->offlineWorkFinished.load(); }, 5000));
    EXPECT_FALSE (processor->virtualInstrumentOfflineMode.load());
    editor = nullptr;

    ZorviQuendalAudioProcessor plugin;
    ZorviQuendalAudioProcessorEditor pluginEditor (plugin);
    EXPECT_FALSE (plugin.getVirtualInstrumentState().scanning) << "the plug-in build scanned";
}
