#include "KickAndRoomLibrary.h"
#include "ui/MainWindowHarness.h"
#include "ui/info/InfoPanelHarness.h"
#include "ui/editor/SourceSelector.h"
#include "ui/TokenNamingTestHost.h"
#include "export/ExportTestSupport.h"
#include "ui/export/ExportReport.h"
#include "ui/export/ExportSettingsComponent.h"
#include "ui/settings/NamingTemplateStorage.h"
#include "ui/toolkit/ProcessingOverlayText.h"
#include "ui/toolkit/UiPreferences.h"

#include <algorithm>
#include <future>
#include <sys/stat.h>
#include <thread>

using namespace zorvi::ui;
using namespace zorvi::ui::testing;
using Settings = Processor::ExportSettings;

namespace
{
// What the export flow asked of the destination chooser, and the answer the test gives.
struct ChooserSeam
{
    int launches = 0;
    juce::String title;
    juce::File start;
    int flags = 0;
    juce::File answer; // a default File: the user cancelled

    void install (Editor& editor)
    {
        editor.exportChooserLauncher = [this] (const juce::String& t, const juce::File& s, int f, std::function<void (const juce::File&)> onChosen)
        {
            ++launches;
            title = t;
            start = s;
            flags = f;
            onChosen (answer);
        };
    }
};

// The window over the Kick and Room library; its destination chooser answers a new folder "Kit"
// inside a private folder.
struct KitExportWindow
{
    KitExportWindow()
    {
        fillKickAndRoom (window);
        chooser.answer = kit;
        chooser.install (window.editor());
    }

    MainWindowHarness window { false };
    zorvi::test::TemporaryFolder output;
    juce::File kit = output.folder.getChildFile ("Kit");
    ChooserSeam chooser;
};

// The centre of a child control of the editor, in the harness's logical units.
juce::Point<float> logicalCentreOf (MainWindowHarness& window, juce::Component& control)
{
    const auto inEditor = window.editor().getLocalArea (&control, control.getLocalBounds()).getCentre().toFloat();
    return inEditor / window.editor().getUiScaleFactor();
}

// Steps the editor's timer until the background job has ended and its completion ran.
bool finishJob (MainWindowHarness& window)
{
    for (int i = 0; i < 5000; ++i)
    {
        window.tick();
        MainWindowHarness::deliverPostedMessages(); // the worker reports its result through the message loop
        if (! window.editor().processingActive)
            return true;
        juce::Thread::sleep (1);
    }
    return false;
}

// Opens the combo box's menu through the window and picks the item `steps` entries below the
// current one with the keys.
void chooseFromMenu (MainWindowHarness& window, juce::ComboBox& box, int steps)
{
    window.click (logicalCentreOf (window, box));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return box.isPopupActive(); }, 2000));
    juce::Component* menu = nullptr;
    ASSERT_TRUE (pumpMessagesUntil ([&]
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = desktop.getNumComponents(); --i >= 0;)
            if (auto* c = desktop.getComponent (i); c != &window.editor() && c->isShowing() && c->getPeer() != nullptr
                                                   && (c->getPeer()->getStyleFlags() & juce::ComponentPeer::windowIsTemporary) != 0)
                menu = c;
        return menu != nullptr;
    }, 2000));
    PeerInput keys (*menu);
    for (int i = 0; i < steps; ++i)
        keys.key (juce::KeyPress (juce::KeyPress::downKey));
    keys.key (juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! box.isPopupActive(); }, 2000));
    PeerInput::deliverPendingMessages();
}

// The standalone window's header has no IMPORT and EXPORT buttons: its source carousel's left
// arrow steps to the position, and its centre runs it.
void runFromTheCarousel (MainWindowHarness& window, int position)
{
    auto& editor = window.editor();
    for (int i = 0; i < 4 && editor.sourceSelector.getCarouselPosition() != position; ++i)
        window.click (logicalCentreOf (window, editor.sourceLeftButton));
    ASSERT_EQ (editor.sourceSelector.getCarouselPosition(), position);
    window.click (logicalCentreOf (window, editor.sourceCentreButton));
}

void clickImport (MainWindowHarness& window)
{
    if (window.editor().isStandalone())
        runFromTheCarousel (window, zorvi::ui::carouselImport);
    else
        window.click (logicalCentreOf (window, window.editor().headerImportButton));
}

void clickExport (MainWindowHarness& window)
{
    if (window.editor().isStandalone())
        runFromTheCarousel (window, zorvi::ui::carouselExport);
    else
        window.click (logicalCentreOf (window, window.editor().headerExportButton));
}

// Writes the wrapping key an instrument file is encrypted with beside the UI preferences, where
// the export looks for it; returns the file, for the test to delete.
juce::File installWrappingKey()
{
    const auto keyFile = getUiPreferencesFile().getSiblingFile ("QliWrappingKey.hex");
    keyFile.getParentDirectory().createDirectory();
    EXPECT_TRUE (keyFile.replaceWithText ("0000002a\n00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n"));
    ::chmod (keyFile.getFullPathName().toRawUTF8(), 0600);
    return keyFile;
}

// The REPLACE CURRENT MATRIX question IMPORT asks over the library, answered CANCEL.
juce::String replaceQuestion (MainWindowHarness& window)
{
    auto& editor = window.editor();
    clickImport (window);
    EXPECT_NE (editor.importDialog, nullptr) << editor.statusText;
    const auto message = editor.importDialog != nullptr ? editor.importDialog->getMessage() : juce::String();
    if (editor.importDialog != nullptr)
        window.click (logicalCentreOf (window, editor.importDialog->getSecondaryButton()));
    MainWindowHarness::deliverPostedMessages();
    return message;
}

juce::String replaceQuestionFor (int samples, bool unexported)
{
    return "The current matrix contains " + juce::String (samples) + (unexported ? " unexported" : "")
           + " samples.\nLoading new audio will replace the entire matrix.";
}

juce::StringArray filesBelow (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, "*"))
        names.add (file.getRelativePathFrom (folder));
    names.sort (false);
    return names;
}

juce::String soxi (const char* option, const juce::File& file)
{
    int exitCode = -1;
    return zorvi::test::runAndCapture ({ "soxi", option, file.getFullPathName() }, exitCode).trim();
}
} // namespace

//==================================================================================================
// The flow up to the job

// Catches a card opened over running playback, or a second card stacked on the first.
TEST (ExportFlow, PlaybackStopsBeforeTheCardOpens)
{
    MainWindowHarness window (false);
    fillKickAndRoom (window);
    auto& editor = window.editor();
    editor.startMatrixPlayback();
    ASSERT_TRUE (editor.playbackRunning);

    window.click (logicalCentreOf (window, editor.headerExportButton));
    EXPECT_FALSE (editor.playbackRunning);
    EXPECT_EQ (editor.statusText, "PLAYBACK STOPPED");
    ASSERT_NE (editor.exportSettings, nullptr);
    EXPECT_EQ (editor.exportSettings->getBounds(), editor.getLocalBounds());
    EXPECT_EQ (editor.exportSettings->getParentComponent(), &editor);

    auto* card = editor.exportSettings.get();
    editor.beginSave();
    EXPECT_EQ (editor.exportSettings.get(), card);

    // CANCEL closes the card and changes nothing else.
    window.click (logicalCentreOf (window, card->getCancelButton()));
    EXPECT_EQ (editor.exportSettings, nullptr);
    EXPECT_TRUE (window.processor().hasRecordedSamples());
}

// Catches a chooser with another title, start or mode, a cancelled chooser that starts a job or
// forgets the card's choices, and a job over an empty matrix that opens a dialog.
TEST (ExportFlow, ChooserRequestCancelAndEmptyMatrix)
{
    MainWindowHarness window (false);
    fillKickAndRoom (window);
    auto& editor = window.editor();
    ChooserSeam chooser;
    chooser.install (editor);

    // The user has a Documents folder: the chooser proposes a library folder in it.
    zorvi::test::ScopedTemporaryFolder home;
    const zorvi::test::ScopedEnvironmentVariable homeVariable ("HOME", home.get().getFullPathName());
    ASSERT_TRUE (juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).createDirectory());
    window.click (logicalCentreOf (window, editor.headerExportButton));
    ASSERT_NE (editor.exportSettings, nullptr);
    editor.exportSettings->getFormatBox().setSelectedId (2, juce::sendNotificationSync); // AIFF
    window.click (logicalCentreOf (window, editor.exportSettings->getExportButton()));
    // The chooser opens once its start folder has been looked at off the window's thread.
    MainWindowHarness::deliverPostedMessages();

    EXPECT_EQ (chooser.launches, 1);
    EXPECT_EQ (chooser.title, "Export library as");
    EXPECT_EQ (chooser.start, juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("autosample_library"));
    EXPECT_EQ (chooser.flags, juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectDirectories)
        << "the chooser asks whether to overwrite, and the export writes nothing over";
    EXPECT_EQ (editor.exportSettings, nullptr);
    EXPECT_FALSE (editor.processingActive);
    EXPECT_EQ (editor.exportDialog, nullptr);
    EXPECT_EQ (editor.lastExportSettings.format, 1);
    EXPECT_TRUE (window.processor().hasRecordedSamples());

    // The card opens again with the choices made.
    window.click (logicalCentreOf (window, editor.headerExportButton));
    ASSERT_NE (editor.exportSettings, nullptr);
    EXPECT_EQ (editor.exportSettings->getFormatBox().getSelectedId(), 2);
    window.click (logicalCentreOf (window, editor.exportSettings->getCancelButton()));

    // Nothing recorded (the header's EXPORT is off then; the flow itself still reports it): no
    // dialog, the main window's alert tells.
    window.processor().resetSamplesToReadyState();
    zorvi::test::TemporaryFolder output;
    chooser.answer = output.folder.getChildFile ("Out");
    editor.beginSave();
    ASSERT_NE (editor.exportSettings, nullptr);
    window.click (logicalCentreOf (window, editor.exportSettings->getExportButton()));
    ASSERT_TRUE (finishJob (window));
    EXPECT_EQ (editor.statusText, "NO SAMPLES TO EXPORT");
    EXPECT_EQ (editor.exportDialog, nullptr);
    EXPECT_EQ (window.alerts, juce::StringArray ("EXPORT FAILED/No samples to export"));
}

// Catches an instrument export the overlay cannot stop, a dialog after a cancelled export, and a
// file left behind.
TEST (ExportFlow, InstrumentExportCancelledFromTheOverlay)
{
    // The wrapping key the instrument file would be encrypted with.
    const auto keyFile = installWrappingKey();

    KitExportWindow setup;
    auto& window = setup.window;
    auto& editor = window.editor();

    // The job's worker waits until the test has pressed the overlay's cancel.
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    editor.processingWorkerLauncher = [opened] (std::function<void()> work)
    {
        return std::async (std::launch::async, [opened, work] { opened.wait(); work(); });
    };

    window.click (logicalCentreOf (window, editor.headerExportButton));
    ASSERT_NE (editor.exportSettings, nullptr);
    editor.exportSettings->getFormatBox().setSelectedId (4, juce::sendNotificationSync); // QLM
    window.click (logicalCentreOf (window, editor.exportSettings->getExportButton()));
    MainWindowHarness::deliverPostedMessages(); // the chooser opens once its start has been looked at
    ASSERT_TRUE (editor.processingActive);
    ASSERT_NE (editor.processingCancelFlag, nullptr);

    const auto button = processingOverlayButton (processingOverlayCard (false, true));
    window.click ({ button.getCentreX(), 334.0f });
    EXPECT_TRUE (editor.processingCancelFlag->load());
    gate.set_value();

    ASSERT_TRUE (finishJob (window));
    EXPECT_EQ (editor.statusText, "QLI EXPORT CANCELLED.");
    EXPECT_EQ (editor.exportDialog, nullptr);
    EXPECT_TRUE (filesBelow (setup.output.folder).isEmpty()) << filesBelow (setup.output.folder).joinIntoString (" ");
    keyFile.deleteFile();
}

//==================================================================================================
// The result dialog

// Catches a NEW SESSION that keeps samples, names, the waveform or the slot page, closes the name
// editor, or a CLOSE that changes anything.
TEST (ExportFlow, NewSessionAndClose)
{
    MainWindowHarness window (false);
    fillKickAndRoom (window);
    auto& editor = window.editor();
    auto& processor = window.processor();
    Processor::ExportSummary summary;
    summary.filesWritten = summary.filesAttempted = summary.activeSlotFiles = 12;

    editor.showExportCompleteDialog (summary, juce::File ("/tmp/Kit"), Settings(), true);
    ASSERT_NE (editor.exportDialog, nullptr);
    EXPECT_EQ (editor.exportDialog->getBounds(), editor.getLocalBounds());
    EXPECT_EQ (editor.exportDialog->getPrimaryButton().getButtonText(), "NEW SESSION");
    EXPECT_EQ (editor.exportDialog->getSecondaryButton().getButtonText(), "CLOSE");
    EXPECT_EQ (editor.exportDialog->getPrimaryButton().getProperties()["helpText"].toString(), "Start a new empty session after export.");
    EXPECT_EQ (editor.exportDialog->getSecondaryButton().getProperties()["helpText"].toString(),
               "Close this report and keep the current matrix.");
    const auto status = editor.statusText;
    window.click (logicalCentreOf (window, editor.exportDialog->getSecondaryButton()));
    MainWindowHarness::deliverPostedMessages();
    EXPECT_EQ (editor.exportDialog, nullptr);
    EXPECT_TRUE (processor.hasRecordedSamples());
    EXPECT_EQ (processor.getCaptureSlotInfo (0).name, "Kick");
    EXPECT_EQ (editor.statusText, status);

    // NEW SESSION from the second slot page, with the name editor of slot 7 open.
    editor.selectCaptureSlot (6, true);
    ASSERT_EQ (editor.slotBank, 1);
    editor.showExportCompleteDialog (summary, juce::File ("/tmp/Kit"), Settings(), true);
    window.click (logicalCentreOf (window, editor.exportDialog->getPrimaryButton()));
    MainWindowHarness::deliverPostedMessages();
    window.uiTick();
    EXPECT_EQ (editor.exportDialog, nullptr);
    EXPECT_FALSE (processor.hasRecordedSamples());
    for (int slot = 0; slot < 10; ++slot)
        EXPECT_EQ (processor.getCaptureSlotInfo (slot).name, "SLOT" + juce::String (slot + 1));
    EXPECT_EQ (processor.waveformDisplaySlot.load(), 0);
    EXPECT_EQ (editor.selectedSlot, 0);
    EXPECT_EQ (editor.slotBank, 0);
    EXPECT_TRUE (editor.slotBank1Button.getToggleState());
    EXPECT_FALSE (editor.slotBank2Button.getToggleState());
    EXPECT_EQ (editor.bankSelectedSlot[0], 0);
    EXPECT_EQ (editor.bankSelectedSlot[1], 5);
    EXPECT_EQ (editor.statusText, "NEW SESSION");

    // With the name editor open for slot 3, it stays open and shows the new name.
    fillKickAndRoom (window);
    processor.setCaptureSlotName (2, "Overhead");
    editor.selectCaptureSlot (2, true);
    editor.showExportCompleteDialog (summary, juce::File ("/tmp/Kit"), Settings(), true);
    editor.beginSlotNameEdit (2);
    ASSERT_EQ (editor.slotNameEditor.getText(), "Overhead");
    editor.slotNameEditor->insertTextAtCaret ("Typed");
    // Activated without taking the keyboard focus from the name editor (a click would commit and
    // close it first).
    editor.exportDialog->getPrimaryButton().triggerClick();
    pumpMessagesUntil ([&] { return editor.exportDialog == nullptr; }, 2000);
    EXPECT_EQ (editor.slotNameEditSlot, 2);
    EXPECT_TRUE (editor.slotNameEditor.isOpen());
    EXPECT_EQ (editor.slotNameEditor.getText(), "SLOT3");
    EXPECT_EQ (editor.selectedSlot, 0);
}

// Catches NEW SESSION offered after an export that did not write every file (it would clear
// samples that are on no disk), a failed export called incomplete or without its folder and the
// system's reason, and a CLOSE that changes the library. The disk's refusal is real: a file size
// limit makes every write fail (root may write anywhere, so permissions cannot stand in for it).
TEST (ExportFlow, AFailedOrPartialExportOffersOnlyClose)
{
    KitExportWindow setup;
    auto& window = setup.window;
    auto& editor = window.editor();
    auto& processor = window.processor();

    window.click (logicalCentreOf (window, editor.headerExportButton));
    ASSERT_NE (editor.exportSettings, nullptr);
    {
        zorvi::test::FileSizeLimit limit (64);
        window.click (logicalCentreOf (window, editor.exportSettings->getExportButton()));
        ASSERT_TRUE (finishJob (window));
    }
    ASSERT_NE (editor.exportDialog, nullptr);
    EXPECT_EQ (editor.exportDialog->getTitle(), "EXPORT FAILED");
    EXPECT_EQ (editor.exportDialog->getMessage(),
               "Exported 0 of 12 WAV files.\nFolder: Kit\nNo file could be written to " + setup.kit.getFullPathName() + ": File too large.\n");
    EXPECT_EQ (editor.statusText, "EXPORTED 0 / 12 WAV FILES");
    const auto& only = editor.exportDialog->getPrimaryButton();
    EXPECT_EQ (only.getButtonText(), "CLOSE");
    EXPECT_EQ (only.getProperties()["helpText"].toString(), "Close this report and keep the current matrix.");
    EXPECT_FALSE (editor.exportDialog->getSecondaryButton().isVisible()) << "a second button (NEW SESSION) is offered";
    EXPECT_NEAR (only.getBounds().getCentreX(), editor.exportDialog->getWidth() / 2, 2) << "the one button is not centred";
    window.click (logicalCentreOf (window, editor.exportDialog->getPrimaryButton()));
    MainWindowHarness::deliverPostedMessages();
    EXPECT_EQ (editor.exportDialog, nullptr);
    EXPECT_TRUE (processor.hasRecordedSamples());
    EXPECT_EQ (processor.getCaptureSlotInfo (0).name, "Kick");

    // A partial export: the Kick folder is blocked by a file of its name.
    setup.kit.deleteRecursively();
    ASSERT_TRUE (setup.kit.createDirectory());
    ASSERT_TRUE (setup.kit.getChildFile ("Kick").replaceWithText ("in the way"));
    window.click (logicalCentreOf (window, editor.headerExportButton));
    window.click (logicalCentreOf (window, editor.exportSettings->getExportButton()));
    ASSERT_TRUE (finishJob (window));
    ASSERT_NE (editor.exportDialog, nullptr);
    EXPECT_EQ (editor.exportDialog->getTitle(), "EXPORT INCOMPLETE");
    EXPECT_EQ (editor.exportDialog->getMessage(), "Exported 6 of 12 WAV files.\nFolder: Kit\nSome files could not be written.\n");
    EXPECT_EQ (editor.exportDialog->getPrimaryButton().getButtonText(), "CLOSE");
    EXPECT_FALSE (editor.exportDialog->getSecondaryButton().isVisible());
    window.click (logicalCentreOf (window, editor.exportDialog->getPrimaryButton()));
    MainWindowHarness::deliverPostedMessages();
    EXPECT_EQ (editor.exportDialog, nullptr);
    EXPECT_TRUE (processor.hasRecordedSamples());

    // A destination that cannot become a folder: nothing was attempted, the alert names the folder
    // and the reason.
    juce::String alertTitle, alertMessage;
    editor.importAlertLauncher = [&] (zorvi::ui::AlertKind, const juce::String& title, const juce::String& message)
    {
        alertTitle = title;
        alertMessage = message;
    };
    const auto blocker = setup.output.folder.getChildFile ("a file");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    setup.chooser.answer = blocker.getChildFile ("Kit");
    window.click (logicalCentreOf (window, editor.headerExportButton));
    window.click (logicalCentreOf (window, editor.exportSettings->getExportButton()));
    ASSERT_TRUE (finishJob (window));
    EXPECT_EQ (editor.exportDialog, nullptr);
    EXPECT_EQ (alertTitle, "EXPORT FAILED");
    EXPECT_EQ (alertMessage, "Cannot create output folder " + blocker.getChildFile ("Kit").getFullPathName() + ": Not a directory");
    EXPECT_TRUE (processor.hasRecordedSamples());
}

// Catches a count the window states that is not the model's: the result dialog's slot and MIX
// counts (files written; an instrument file of either kind is one MIX file) differing from the
// files on disk, and the next REPLACE CURRENT MATRIX calling the samples just exported
// "unexported" (while a change after the export is still called so).
TEST (ExportFlow, CountsTheWindowStatesAreTheModels)
{
    struct Case
    {
        const char* what;
        bool kickAndRoom; // else one slot of nine cells
        bool slots, mix;
        int format = 0; // 0 WAV, 2 QLI, 3 QLM
    };
    const Case cases[] = {
        { "one slot of nine cells", false, true, false },
        { "one slot of nine cells with its MIX", false, true, true },
        { "the MIX alone", false, false, true },
        { "two slots of six cells", true, true, false },
        { "two slots of six cells with their MIX", true, true, true },
        { "a QLI file of nine cells", false, true, false, 2 },
        { "a QLM file of two slots of six cells", true, true, false, 3 },
    };
    const auto keyFile = installWrappingKey();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MainWindowHarness window (false);
        if (c.kickAndRoom)
            fillKickAndRoom (window);
        else
            window.fill (3, 3, 9, false);
        auto& editor = window.editor();
        auto& processor = window.processor();
        processor.modifiedSinceExport = true;
        zorvi::test::TemporaryFolder output;
        ChooserSeam chooser;
        chooser.answer = output.folder.getChildFile ("Kit");
        chooser.install (editor);
        editor.lastExportSettings.activeSlots = c.slots;
        editor.lastExportSettings.mix = c.mix;

        window.click (logicalCentreOf (window, editor.headerExportButton));
        ASSERT_NE (editor.exportSettings, nullptr);
        if (c.format != 0)
            editor.exportSettings->getFormatBox().setSelectedId (c.format + 1, juce::sendNotificationSync);
        window.click (logicalCentreOf (window, editor.exportSettings->getExportButton()));
        ASSERT_TRUE (finishJob (window));
        ASSERT_NE (editor.exportDialog, nullptr) << editor.statusText;
        EXPECT_EQ (editor.exportDialog->getTitle(), "EXPORT COMPLETE");

        // The model: the files the export wrote, under the slots' folders and under MIX, or the
        // one instrument file.
        int slotFiles = 0, mixFiles = 0;
        const auto written = c.format == 0 ? filesBelow (chooser.answer) : filesBelow (output.folder);
        for (const auto& name : written)
            (name.startsWith ("MIX/") || name.endsWith (".qli") || name.endsWith (".qlm") ? mixFiles : slotFiles)++;
        const int cells = (int) processor.samples.size();
        const juce::String word = c.format == 2 ? "QLI" : (c.format == 3 ? "QLM" : "WAV");
        if (c.format == 0)
        {
            EXPECT_EQ (slotFiles, c.slots ? cells * (c.kickAndRoom ? 2 : 1) : 0);
            EXPECT_EQ (mixFiles, c.mix ? cells : 0);
        }
        else
        {
            ASSERT_EQ (written.size(), 1) << written.joinIntoString (" ");
            EXPECT_TRUE (written[0].endsWith ("." + word.toLowerCase())) << written[0];
        }
        // (A MIX that needed clipping protection says so on a line of its own after these.)
        const auto counts = "Exported " + juce::String (slotFiles + mixFiles) + " of " + juce::String (slotFiles + mixFiles) + " "
                            + word + " files.\nFolder: Kit\nActive Slots: " + juce::String (slotFiles) + " | Mix: " + juce::String (mixFiles)
                            + "\n";
        EXPECT_TRUE (editor.exportDialog->getMessage().startsWith (counts)) << editor.exportDialog->getMessage();
        window.click (logicalCentreOf (window, editor.exportDialog->getSecondaryButton()));
        MainWindowHarness::deliverPostedMessages();
        ASSERT_EQ (editor.exportDialog, nullptr);

        // The next question counts the same samples, now exported.
        EXPECT_EQ (replaceQuestion (window), replaceQuestionFor (cells, false));
        processor.toggleCaptureSlotPolarity (0);
        EXPECT_EQ (replaceQuestion (window), replaceQuestionFor (cells, true));
    }
    keyFile.deleteFile();
}

// Catches the replace question calling just-exported samples "unexported" after the user only
// looked around (a press that leaves a setting as it was marked the library changed): the INFO
// panel shown and laid out again, the DYNAMICS tab, a Dynamics slider pressed at its value, RESET
// with nothing to reset, Settings and the setup panel opened and cancelled, the window resized.
// The steps that do change something (a Dynamics edit, a slider moved, a slot's polarity, RESET of
// applied gains) are still called unexported.
TEST (ExportFlow, StepsThatChangeNothingLeaveTheExportCurrent)
{
    using Step = std::function<void (InfoWindow&)>;
    using Regions = Editor::InfoPanelRegions;
    // A press on a control of the INFO panel, and one on the amount slider at a fraction of its width.
    const auto pressOn = [] (juce::Rectangle<int> Regions::*control) -> Step {
        return [control] (InfoWindow& w) { w.click (w.editor().infoRegions.*control); };
    };
    const auto amountAt = [] (float fraction) -> Step {
        return [fraction] (InfoWindow& w) {
            const auto area = w.editor().infoRegions.dynamicsAmount.toFloat();
            w.click (juce::Point<float> (area.getX() + fraction * area.getWidth(), area.getCentreY()));
        };
    };
    struct Case
    {
        const char* what;
        bool inDynamics; // the step starts in the DYNAMICS view of a cell
        Step step;
        bool changes;
    };
    const Case cases[] = {
        { "a cell shown in the INFO panel", false, [] (InfoWindow& w) { w.selectCell (1, 1); }, false },
        { "the INFO panel expanded and compact again", false,
          [] (InfoWindow& w) {
              w.selectCell (0, 2);
              w.setExpanded (! w.editor().expanded);
              w.setExpanded (! w.editor().expanded);
          },
          false },
        { "the DYNAMICS tab and back to WAVEFORM", true, pressOn (&Regions::waveformTab), false },
        { "the amount slider pressed at its value", true, amountAt (0.0f), false },
        { "RESET with nothing to reset", true, pressOn (&Regions::dynamicsReset), false },
        { "Settings opened and cancelled", false,
          [] (InfoWindow& w) {
              fillSettingsWindowSlot (w.editor());
              w.editor().addAndMakeVisible (*w.editor().audioSettingsWindow);
              w.render();
              w.window.clickOn (w.editor().audioSettingsWindow->cancelButton);
              ASSERT_TRUE (pumpMessagesUntil ([&] { return w.editor().audioSettingsWindow == nullptr; }));
          },
          false },
        { "the setup panel opened and cancelled", false,
          [] (InfoWindow& w) {
              runFromTheCarousel (w.window, zorvi::ui::carouselInstrument);
              ASSERT_NE (w.editor().virtualInstrumentSetup, nullptr);
              w.window.clickOn (w.editor().virtualInstrumentSetup->cancelButton);
              ASSERT_TRUE (pumpMessagesUntil ([&] { return w.editor().virtualInstrumentSetup == nullptr; }));
          },
          false },
        { "the window resized and laid out again", false,
          [] (InfoWindow& w) {
              w.selectCell (2, 0);
              w.editor().setSize (w.editor().getWidth() + 60, w.editor().getHeight() + 40);
              w.window.tick (50);
              w.render();
          },
          false },
        { "a Dynamics curve step", true, pressOn (&Regions::dynamicsCurve), true },
        { "the amount slider moved", true, amountAt (0.5f), true },
        { "RESET of applied Dynamics gains", true,
          [&] (InfoWindow& w) {
              amountAt (0.9f) (w);
              ASSERT_TRUE (w.processor().getDynamicsSnapshot().canApply) << w.processor().getDynamicsSnapshot().status;
              w.click (w.editor().infoRegions.dynamicsApply);
              ASSERT_TRUE (w.processor().getDynamicsSnapshot().undoAvailable);
              w.processor().modifiedSinceExport = false; // as if exported with the gains applied
              w.click (w.editor().infoRegions.dynamicsReset);
          },
          true },
        { "a slot's polarity inverted in the INFO panel", false,
          [] (InfoWindow& w) {
              w.selectCell (1, 1);
              w.click (w.editor().infoRegions.phaseButton);
          },
          true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        InfoWindow w;
        auto& editor = w.editor();
        zorvi::test::TemporaryFolder output;
        ChooserSeam chooser;
        chooser.answer = output.folder.getChildFile ("Kit");
        chooser.install (editor);
        ASSERT_TRUE (w.processor().modifiedSinceExport.load());

        clickExport (w.window);
        ASSERT_NE (editor.exportSettings, nullptr);
        w.window.click (logicalCentreOf (w.window, editor.exportSettings->getExportButton()));
        ASSERT_TRUE (finishJob (w.window));
        ASSERT_NE (editor.exportDialog, nullptr);
        ASSERT_EQ (editor.exportDialog->getTitle(), "EXPORT COMPLETE");
        w.window.click (logicalCentreOf (w.window, editor.exportDialog->getSecondaryButton()));
        MainWindowHarness::deliverPostedMessages();
        ASSERT_FALSE (w.processor().modifiedSinceExport.load());

        if (c.inDynamics)
        {
            w.selectCell (1, 1);
            w.click (editor.infoRegions.dynamicsTab);
            ASSERT_TRUE (editor.dynamicsTab);
            ASSERT_TRUE (w.processor().getDynamicsSnapshot().valid);
        }
        c.step (w);
        if (c.inDynamics)
        {
            // The press reached its control: an edit is pending until it is applied.
            EXPECT_EQ (w.processor().dynamicsPending.load(), c.changes && ! w.processor().getDynamicsSnapshot().undoAvailable);
        }
        w.window.tick (300); // the window's own refreshes after the step
        const int samples = (int) w.processor().samples.size();
        EXPECT_EQ (replaceQuestion (w.window), replaceQuestionFor (samples, c.changes));
    }
}

// Catches peaks above full scale written clipped without a word, or a 32-bit float export that
// says so although it keeps them (the file read back holds the +2 dBFS peak).
TEST (ExportFlow, ClippedFilesAreSaidAndFloatKeepsThePeak)
{
    KitExportWindow setup;
    auto& window = setup.window;
    auto& editor = window.editor();
    auto& processor = window.processor();
    const float plus2Db = std::pow (10.0f, 2.0f / 20.0f);
    {
        const std::lock_guard<std::mutex> lock (processor.samplesMutex);
        processor.samples[3].audio.writable().setSample (0, 10, plus2Db); // one cell's Kick peaks at +2 dBFS
    }

    for (const int bits : { 24, 32 })
    {
        SCOPED_TRACE (bits);
        const auto kit = setup.output.folder.getChildFile ("Kit" + juce::String (bits));
        setup.chooser.answer = kit;
        editor.lastExportSettings.bitDepth = bits;
        window.click (logicalCentreOf (window, editor.headerExportButton));
        window.click (logicalCentreOf (window, editor.exportSettings->getExportButton()));
        ASSERT_TRUE (finishJob (window));
        ASSERT_NE (editor.exportDialog, nullptr);
        EXPECT_EQ (editor.exportDialog->getTitle(), "EXPORT COMPLETE");
        const juce::String counts = "Exported 12 of 12 WAV files.\nFolder: Kit" + juce::String (bits) + "\nActive Slots: 12 | Mix: 0\n";
        EXPECT_EQ (editor.exportDialog->getMessage(),
                   bits == 24 ? counts + "1 file clipped above full scale; choose 32 BIT to keep the peaks.\n" : counts);
        EXPECT_EQ (editor.exportDialog->getSecondaryButton().getButtonText(), "CLOSE");

        float loudest = 0.0f;
        for (const auto& file : kit.getChildFile ("Kick").findChildFiles (juce::File::findFiles, false, "*.wav"))
        {
            const auto audio = zorvi::test::readAudioFile (file);
            loudest = juce::jmax (loudest, audio.getMagnitude (0, audio.getNumSamples()));
        }
        if (bits == 32)
            EXPECT_EQ (loudest, plus2Db) << "the float file lost the peak";
        else
            EXPECT_NEAR (loudest, 1.0f, 1.0e-6f) << "the 24-bit file holds the peak at full scale";
        window.click (logicalCentreOf (window, editor.exportDialog->getSecondaryButton()));
        MainWindowHarness::deliverPostedMessages();
    }
}

// Catches a NEW SESSION that leaves old peaks in the live waveform while the audio callback runs
// (the ring belongs to the audio thread: the clear is posted to it).
TEST (ExportFlow, NewSessionEmptiesTheLiveWaveformDuringCallbacks)
{
    MainWindowHarness window (false);
    auto& processor = window.processor();
    auto loud = zorvi::test::makeBlock (processor, 480);
    juce::FloatVectorOperations::fill (loud.getWritePointer (0), 0.5f, loud.getNumSamples());
    for (int i = 0; i < 120; ++i)
    {
        auto block = loud;
        zorvi::test::runBlock (processor, block);
    }
    const auto isEmpty = [&]
    {
        const auto waveform = processor.getWaveformDisplaySnapshot();
        return std::all_of (waveform.points.begin(), waveform.points.end(), [] (float p) { return p == 0.0f; });
    };
    ASSERT_FALSE (isEmpty());

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        auto silence = zorvi::test::makeBlock (processor, 480);
        while (running.load())
        {
            auto block = silence;
            zorvi::test::runBlock (processor, block);
            ++blocks;
        }
    });

    auto& editor = window.editor();
    editor.showExportCompleteDialog ({}, juce::File ("/tmp/Kit"), Settings(), true);
    window.click (logicalCentreOf (window, editor.exportDialog->getPrimaryButton()));
    MainWindowHarness::deliverPostedMessages();
    const int after = blocks.load();
    while (blocks.load() < after + 2)
        std::this_thread::yield();
    running = false;
    audio.join();

    EXPECT_EQ (editor.statusText, "NEW SESSION");
    EXPECT_TRUE (isEmpty());
}

//==================================================================================================
// End to end: the chip editor, then an export through the window

// Catches a template built in the chip editor that is not the one the export names its files with,
// combo choices that do not reach the export, files at another rate, depth or format, and a report
// that does not match what was written.
TEST (ExportEndToEnd, ChipsThenAnAiffExport)
{
    getUiPreferencesFile().deleteFile();
    {
        TokenNamingTestHost chips (loadSavedExportNamingTemplate(), loadSavedExportNamingLayout());
        auto& editor = *chips.editor;
        const auto removeZoneOf = [&] (int index)
        {
            const auto chip = editor.getCurrentRects()[(size_t) index];
            return chips.inWindow ({ chip.getRight() - 6.0f, chip.getCentreY() });
        };
        ASSERT_EQ (editor.getItems()[2].raw, "{slot_name}");
        chips.input.click (removeZoneOf (2));
        chips.settle();
        ASSERT_EQ (editor.getItems()[2].raw, "_");
        chips.input.pause();
        chips.input.click (removeZoneOf (2));
        chips.settle();
        chips.input.pause();
        chips.input.click (chips.paletteChip ("-"));
        chips.settle();
        chips.input.pause();
        chips.input.click (chips.inWindow (editor.getCustomTextEditor().getBounds().getCentre().toFloat()));
        chips.input.type ("Top");
        chips.input.key (juce::KeyPress (juce::KeyPress::returnKey));
        EXPECT_EQ (loadSavedExportNamingTemplate(), "{instrument}_{velocity:02}_{rr:02}-Top");
    }

    KitExportWindow setup;
    auto& window = setup.window;
    auto& editor = window.editor();
    const auto& kit = setup.kit;

    window.click (logicalCentreOf (window, editor.headerExportButton));
    ASSERT_NE (editor.exportSettings, nullptr);
    chooseFromMenu (window, editor.exportSettings->getFormatBox(), 1);     // WAV -> AIFF
    chooseFromMenu (window, editor.exportSettings->getSampleRateBox(), 1); // ORIGINAL -> 44.1 kHz
    EXPECT_EQ (editor.exportSettings->getFormatBox().getText(), "AIFF");
    EXPECT_EQ (editor.exportSettings->getSampleRateBox().getText(), "44.1 kHz");
    window.click (logicalCentreOf (window, editor.exportSettings->getExportButton()));
    ASSERT_TRUE (finishJob (window));

    juce::StringArray expected;
    for (const char* slot : { "Kick", "Room" })
        for (int v = 1; v <= 3; ++v)
            for (int rr = 1; rr <= 2; ++rr)
                expected.add (juce::String (slot) + "/Kit_V0" + juce::String (v) + "_RR0" + juce::String (rr) + "-Top.aiff");
    expected.sort (false);
    EXPECT_EQ (filesBelow (kit), expected);
    for (const auto& name : expected)
    {
        const auto file = kit.getChildFile (name);
        EXPECT_EQ (soxi ("-r", file), "44100") << name;
        EXPECT_EQ (soxi ("-b", file), "24") << name;
        EXPECT_EQ (soxi ("-t", file), "aiff") << name;
    }

    ASSERT_NE (editor.exportDialog, nullptr);
    EXPECT_EQ (editor.exportDialog->getTitle(), "EXPORT COMPLETE");
    EXPECT_EQ (editor.exportDialog->getMessage(), "Exported 12 of 12 AIFF files.\nFolder: Kit\nActive Slots: 12 | Mix: 0\n");
    EXPECT_EQ (editor.statusText, "EXPORTED 12 / 12 AIFF FILES");
    EXPECT_EQ (editor.lastExportSettings.format, 1);
    EXPECT_EQ (editor.lastExportSettings.sampleRate, 44100.0);
}

// Catches a stored template with parent-folder steps that opens no chip editor or writes outside
// the chosen folder.
TEST (ExportEndToEnd, ParentStepsInTheTemplateStayInsideTheFolder)
{
    getUiPreferencesFile().deleteFile();
    saveExportNamingTemplate ("../{instrument}/../x_{rr}", {});
    {
        TokenNamingTestHost chips (loadSavedExportNamingTemplate(), loadSavedExportNamingLayout());
        EXPECT_EQ (chips.editor->getTemplate(), "../{instrument}/../x_{rr}");
        EXPECT_FALSE (chips.editor->getItems().empty());
        EXPECT_TRUE (chips.editor->isShowing());
    }

    KitExportWindow setup;
    auto& window = setup.window;
    auto& editor = window.editor();

    window.click (logicalCentreOf (window, editor.headerExportButton));
    window.click (logicalCentreOf (window, editor.exportSettings->getExportButton()));
    ASSERT_TRUE (finishJob (window));

    const auto everything = filesBelow (setup.output.folder);
    EXPECT_EQ (everything.size(), 12) << everything.joinIntoString (" ");
    for (const auto& name : everything)
        EXPECT_TRUE (name.startsWith ("Kit/Kick/") || name.startsWith ("Kit/Room/")) << name;
    EXPECT_EQ (editor.statusText, "EXPORTED 12 / 12 WAV FILES");
}

//==================================================================================================
// Screenshots (written when ZQ_SCREENSHOT_DIR is set)

// The window as it shows, written when pictures are asked for; what is on top (the dialog, the
// card) shows its texts whole, inside their controls and apart.
namespace
{
void saveAndCheck (MainWindowHarness& window, const juce::String& picture, int preset)
{
    saveScreenshotIfRequested (window.render(), picture);
    EXPECT_GT (expectTextsWholeAndApart (frontmostCover (window.editor()), picture, preset == 2 ? 2.0f : 1.0f), 0u) << picture;
}
} // namespace

// Catches a result dialog or the card over the window showing a text cut short, out of its
// control or over another (the pictures are written for a look by eye too).
TEST (ExportFlowSnapshot, ResultDialogs)
{
    for (int preset : { 0, 2 })
    {
        MainWindowHarness window (false, preset);
        fillKickAndRoom (window);
        auto& editor = window.editor();
        Processor::ExportSummary summary;
        summary.filesWritten = summary.filesAttempted = 24;
        summary.activeSlotFiles = 16;
        summary.mixFiles = 8;
        summary.mixReductionDb = -2.34f;
        const auto suffix = preset == 0 ? juce::String ("100") : juce::String ("200");

        editor.showExportCompleteDialog (summary, juce::File ("/tmp/Kit"), Settings(), true);
        saveAndCheck (window, "dialog-complete-" + suffix, preset);
        summary.filesWritten = 20;
        editor.showExportCompleteDialog (summary, juce::File ("/tmp/Kit"), Settings(), false);
        saveAndCheck (window, "dialog-incomplete-" + suffix, preset);
        EXPECT_EQ (editor.exportDialog->getTitle(), "EXPORT INCOMPLETE");
        summary.filesWritten = 0;
        summary.failureReason = "No space left on device";
        editor.showExportCompleteDialog (summary, juce::File ("/home/user/Music/Sample libraries/Kit"), Settings(), false);
        saveAndCheck (window, "dialog-failed-" + suffix, preset);
        EXPECT_EQ (editor.exportDialog->getTitle(), "EXPORT FAILED");
        summary.filesWritten = 24;
        summary.clippedFiles = 3;
        editor.showExportCompleteDialog (summary, juce::File ("/tmp/Kit"), Settings(), true);
        saveAndCheck (window, "dialog-clipped-" + suffix, preset);
        EXPECT_TRUE (editor.exportDialog->getMessage().contains ("3 files clipped"));
        summary.clippedFiles = 0;
        summary.filesWritten = 24;
        summary.numberedForExistingFiles = 24;
        editor.showExportCompleteDialog (summary, juce::File ("/tmp/Kit"), Settings(), true);
        saveAndCheck (window, "dialog-numbered-" + suffix, preset);
        summary.numberedForExistingFiles = 0;
        summary.damagedTakes = { { 2, 0, 1, { "Kick/Kit_Kick_V01_RR02.wav", "Room/Kit_Room_V01_RR02.wav", "MIX/Kit_MIX_V01_RR02.wav" } },
                                 { 7, 2, 0, { "Kick/Kit_Kick_V03_RR01.wav", "Room/Kit_Room_V03_RR01.wav", "MIX/Kit_MIX_V03_RR01.wav" } } };
        editor.showExportCompleteDialog (summary, juce::File ("/tmp/Kit"), Settings(), true);
        saveAndCheck (window, "dialog-audio-missing-" + suffix, preset);
        EXPECT_TRUE (editor.exportDialog->getMessage().contains ("#7 V03 RR01: Kick/Kit_Kick_V03_RR01.wav"));
        // As many takes and files as the report names, and more (the rest counted), with every
        // other line the report can have.
        summary.damagedTakes.clear();
        summary.numberedForExistingFiles = 24;
        summary.clippedFiles = 3;
        for (int take = 1; take <= zorvi::ui::damagedExportTakesListed + 3; ++take)
        {
            juce::StringArray files;
            for (int slot = 1; slot <= 11; ++slot)
                files.add ("Overhead " + juce::String (slot) + "/Kit_Overhead_" + juce::String (slot) + "_V12_RR" + juce::String (take) + ".wav");
            summary.damagedTakes.push_back ({ 100 + take, 11, take - 1, files });
        }
        editor.showExportCompleteDialog (summary, juce::File ("/tmp/Kit"), Settings(), true);
        saveAndCheck (window, "dialog-audio-missing-many-" + suffix, preset);
        EXPECT_TRUE (editor.exportDialog->getMessage().contains ("and 3 more takes.")) << editor.exportDialog->getMessage();
        summary.damagedTakes.clear();
        summary.numberedForExistingFiles = summary.clippedFiles = 0;

        editor.exportDialog.reset();
        window.click (logicalCentreOf (window, editor.headerExportButton));
        saveAndCheck (window, "card-over-window-" + suffix, preset);
    }
}
