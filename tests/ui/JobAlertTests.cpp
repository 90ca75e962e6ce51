// Background jobs that end with false: the main window draws no status line, so each failure is
// said in the one alert path of the main window, in the words the job gave, once; a success and a
// cancelled job say nothing there.

#include "ui/importreview/ImportReviewHarness.h"
#include "ui/export/KickAndRoomLibrary.h"
#include "ui/export/ExportSettingsComponent.h"
#include "ui/toolkit/UiPreferences.h"

#include <future>
#include <sys/stat.h>

using namespace zorvi::ui::testing;

namespace
{
using Alerts = std::vector<std::pair<juce::String, juce::String>>;

// The instrument files' wrapping key, written for the rows that need one.
juce::File writeWrappingKey()
{
    const auto keyFile = zorvi::ui::getUiPreferencesFile().getSiblingFile ("QliWrappingKey.hex");
    keyFile.getParentDirectory().createDirectory();
    keyFile.replaceWithText ("0000002a\n00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n");
    ::chmod (keyFile.getFullPathName().toRawUTF8(), 0600);
    return keyFile;
}

// An export with the given format (0 WAV, 2 QLI, 3 QLM) into a new folder; cancelled from the
// overlay's button before its worker runs when asked.
void runExport (ReviewWindow& w, const juce::File& folder, int format, bool cancel)
{
    auto& editor = w.editor();
    editor.exportChooserLauncher = [folder] (const juce::String&, const juce::File&, int, std::function<void (const juce::File&)> onChosen) { onChosen (folder); };
    Processor::ExportSettings settings;
    settings.format = format;
    settings.activeSlots = format != 2;
    settings.mix = format == 2;
    if (cancel)
    {
        std::promise<void> gate;
        auto opened = gate.get_future().share();
        editor.processingWorkerLauncher = [opened] (std::function<void()> work) { return std::async (std::launch::async, [opened, work] { opened.wait(); work(); }); };
        editor.beginSave (settings);
        MainWindowHarness::deliverPostedMessages(); // the chooser opens once its start folder has been looked at
        ASSERT_NE (editor.processingCancelFlag, nullptr);
        editor.processingCancelFlag->store (true);
        gate.set_value();
    }
    else
    {
        editor.beginSave (settings);
    }
    ASSERT_TRUE (w.finishJob());
}
} // namespace

// Catches a job that ends with false while nothing says why (the overlay closes, the status line is
// drawn nowhere), an alert with other words than the job's or under the wrong title or told as
// information, a failure said twice, and an alert after a success or a cancelled job.
TEST (JobAlerts, EveryFailedJobIsSaidOnceInItsOwnWords)
{
    zorvi::test::ScopedTemporaryFolder folder;
    const auto kick = writeHitStem (folder.get().getChildFile ("kick.wav"), threeLoudnessGroups(), 5200.0);
    const auto fast = writeHitStem (folder.get().getChildFile ("fast.wav"), threeLoudnessGroups(), 5200.0, 1, 16, 22050.0);
    const auto broken = folder.get().getChildFile ("broken.wav");
    broken.replaceWithText ("RIFF, but not a wave file");

    struct Row
    {
        const char* name;
        std::function<void (ReviewWindow&)> run;
        const char* title;   // null: no alert
        const char* message; // null: the job's own message, which the status line shows upper-cased
    };
    const std::vector<Row> rows {
        { "an unreadable stem", [broken] (ReviewWindow& w) { w.editor().beginImportAudioStems ({ broken }, true); ASSERT_TRUE (w.finishJob()); },
          "IMPORT FAILED", nullptr },
        { "stems at two rates", [kick, fast] (ReviewWindow& w) {
              w.editor().leadMenuLauncher = [] (const juce::PopupMenu&, const juce::PopupMenu::Options&, std::function<void (int)> onResult) { onResult (1); };
              w.editor().beginImportAudioStems ({ kick, fast }, true);
              ASSERT_TRUE (w.finishJob());
          }, "IMPORT FAILED", nullptr },
        { "a stem build that fails", [kick] (ReviewWindow& w) {
              w.editor().beginImportAudioStems ({ kick }, true);
              ASSERT_TRUE (w.finishJob());
              ASSERT_NE (w.editor().importAnalysis, nullptr);
              writeHitStem (kick, threeLoudnessGroups(), 6200.0); // the source rewritten after the analysis
              w.editor().confirmImportAnalysis();
              ASSERT_TRUE (w.finishJob());
          }, "IMPORT FAILED", "Source files changed after analysis; analyze them again" },
        { "a file that cannot be imported", [folder = folder.get()] (ReviewWindow& w) {
              w.editor().beginImportAudioStems ({ folder.getChildFile ("gone.wav") }, true);
              MainWindowHarness::deliverPostedMessages(); // the file is looked at off the window's thread first
          }, "IMPORT FAILED", "\"gone.wav\" no longer exists." },
        { "an instrument file without its key", [folder = folder.get()] (ReviewWindow& w) {
              fillKickAndRoom (w.harness());
              runExport (w, folder.getChildFile ("nokey"), 2, false);
          }, "EXPORT FAILED", "QLI wrapping key is uninitialized" },
        { "an instrument file without an audible slot", [folder = folder.get()] (ReviewWindow& w) {
              fillKickAndRoom (w.harness());
              const auto key = writeWrappingKey();
              for (int slot : { 0, 1 })
                  w.processor().captureSlots[(size_t) slot].muted = true;
              runExport (w, folder.getChildFile ("muted"), 2, false);
              key.deleteFile();
          }, "EXPORT FAILED", "Every QLI cell needs an audible slot selected for MIX." },
        { "nothing to export", [folder = folder.get()] (ReviewWindow& w) { runExport (w, folder.getChildFile ("empty"), 0, false); },
          "EXPORT FAILED", nullptr },
        { "a re-processing that fails", [] (ReviewWindow& w) {
              w.harness().fill (2, 2, 4, false);
              {
                  const std::lock_guard<std::mutex> lock (w.processor().samplesMutex);
                  w.processor().samples[0].raw.writable().setSize (0, 0);
              }
              w.processor().autoEndPadMs = 190;
              w.editor().beginApplySampleProcessing (nullptr);
              ASSERT_TRUE (w.finishJob());
          }, "PROCESSING FAILED", "Original live capture is not available" },
        { "a successful export", [folder = folder.get()] (ReviewWindow& w) {
              fillKickAndRoom (w.harness());
              runExport (w, folder.getChildFile ("done"), 0, false);
              EXPECT_NE (w.editor().exportDialog, nullptr) << "the result dialog tells";
          }, nullptr, nullptr },
        { "a cancelled instrument export", [folder = folder.get()] (ReviewWindow& w) {
              fillKickAndRoom (w.harness());
              const auto key = writeWrappingKey();
              runExport (w, folder.getChildFile ("cancelled"), 3, true);
              key.deleteFile();
          }, nullptr, nullptr },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        writeHitStem (kick, threeLoudnessGroups(), 5200.0);
        ReviewWindow window;
        Alerts alerts;
        std::vector<zorvi::ui::AlertKind> kinds;
        window.editor().importAlertLauncher = [&alerts, &kinds] (zorvi::ui::AlertKind kind, const juce::String& title, const juce::String& message) {
            alerts.push_back ({ title, message });
            kinds.push_back (kind);
        };
        row.run (window);
        if (HasFatalFailure())
            return;

        if (row.title == nullptr)
        {
            EXPECT_TRUE (alerts.empty()) << alerts.front().first << "/" << alerts.front().second;
            continue;
        }
        ASSERT_EQ (alerts.size(), 1u);
        EXPECT_EQ (alerts[0].first, row.title);
        EXPECT_EQ (kinds[0], zorvi::ui::AlertKind::failure) << "a failure shows the information icon";
        if (row.message != nullptr)
        {
            EXPECT_EQ (alerts[0].second, row.message);
        }
        EXPECT_TRUE (alerts[0].second.isNotEmpty());
        if (juce::String (row.title).endsWith ("FAILED"))
        {
            EXPECT_EQ (alerts[0].second.toUpperCase(), window.editor().statusText) << "the alert has other words than the job";
        }
        EXPECT_FALSE (window.editor().processingActive);
    }
}
