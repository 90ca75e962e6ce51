// The stem import in the editor: drops, the source switch, the replace question, the chooser and
// its folder, the file checks, the lead menu (through its seam and once for real), the analysis and
// build jobs, the stop of a capture in progress, and the whole road from a drop to a built matrix.

#include "ImportReviewHarness.h"
#include "support/CapturedMenu.h"
#include "support/CraftedAudioFiles.h"
#include "support/DrawnText.h"
#include "ui/export/ExportSettingsComponent.h"
#include "ui/importreview/LeadStemPopupItem.h"
#include "ui/toolkit/UiPreferences.h"

#include <atomic>
#include <thread>

using namespace zorvi::ui::testing;

namespace
{
// The chooser, alert and lead menu of the editor, replaced by recorders the test answers.
struct FlowSeams : zorvi::test::CapturedMenu
{
    int chooserCalls = 0;
    juce::String chooserTitle, chooserPatterns;
    juce::File chooserStart;
    std::function<void (const juce::Array<juce::File>&)> chooserAnswer;
    std::vector<std::pair<juce::String, juce::String>> alerts;

    explicit FlowSeams (Editor& editor)
    {
        editor.importChooserLauncher = [this] (const juce::String& title, const juce::File& start, const juce::String& patterns,
                                               std::function<void (const juce::Array<juce::File>&)> onChosen) {
            ++chooserCalls;
            chooserTitle = title;
            chooserStart = start;
            chooserPatterns = patterns;
            chooserAnswer = std::move (onChosen);
        };
        editor.importAlertLauncher = [this] (zorvi::ui::AlertKind, const juce::String& title, const juce::String& message) { alerts.push_back ({ title, message }); };
        editor.leadMenuLauncher = launcher();
    }

    // The user's answer, delivered later on the message thread as the real ones are.
    void choose (const juce::Array<juce::File>& files)
    {
        // The chooser opens once its start folder has been looked at off the window's thread.
        MainWindowHarness::deliverPostedMessages();
        pumpMessagesUntil ([this] { return chooserAnswer != nullptr; }, 20000.0);
        ASSERT_TRUE (chooserAnswer != nullptr);
        auto answer = std::move (chooserAnswer);
        chooserAnswer = nullptr;
        answer (files);
        // The chosen stems are looked at off the window's thread before the import goes on.
        MainWindowHarness::deliverPostedMessages();
    }
};

// Two stems of one recording: "kick.wav" (mono, 16 bit) and "room.wav" (stereo, 24 bit).
juce::Array<juce::File> writeKickAndRoom (const juce::File& folder)
{
    return { writeHitStem (folder.getChildFile ("kick.wav"), threeLoudnessGroups(), 5200.0, 1, 16),
             writeHitStem (folder.getChildFile ("room.wav"), threeLoudnessGroups (0.5f), 5200.0, 2, 24) };
}

void clickDialogButton (ReviewWindow& window, juce::Button& button)
{
    window.clickButton (button);
    MainWindowHarness::deliverPostedMessages();
}

juce::String storedImportFolder()
{
    juce::String path;
    zorvi::ui::readUiPreferences ([&path] (juce::PropertySet& file) { path = file.getValue ("lastImportFolder"); });
    return path;
}

// What a failed or abandoned import must leave alone.
struct SessionState
{
    size_t samples = 0;
    std::vector<int> cells;
    int columns = 0, rows = 0;
    juce::StringArray slotNames;
    std::array<float, Processor::numCaptureSlots> offlineNoise {};
    int noiseMask = 0;
    juce::Array<juce::File> importedFiles;
    bool importAnalysisValid = false;
    size_t importHits = 0;
    bool modified = false;

    static SessionState of (Processor& p)
    {
        SessionState s;
        {
            const std::lock_guard<std::mutex> lock (p.samplesMutex);
            s.samples = p.samples.size();
            for (const auto& cell : p.matrixTable)
                s.cells.push_back (cell.sampleIndex);
        }
        s.columns = p.columns.load();
        s.rows = p.rows.load();
        for (int slot = 0; slot < Processor::numCaptureSlots; ++slot)
            s.slotNames.add (p.getCaptureSlotInfo (slot).name);
        s.offlineNoise = p.offlineNoise;
        s.noiseMask = p.noiseMask;
        {
            const std::lock_guard<std::mutex> lock (p.importMutex);
            s.importedFiles = p.importedSourceFiles;
            s.importAnalysisValid = p.importAnalysisValid;
            s.importHits = p.offlineImportAnalysis.hits.size();
        }
        s.modified = p.modifiedSinceExport.load();
        return s;
    }

    void expectEqual (const SessionState& o) const
    {
        EXPECT_EQ (samples, o.samples);
        EXPECT_EQ (cells, o.cells);
        EXPECT_EQ (columns, o.columns);
        EXPECT_EQ (rows, o.rows);
        EXPECT_EQ (slotNames, o.slotNames);
        EXPECT_EQ (offlineNoise, o.offlineNoise);
        EXPECT_EQ (noiseMask, o.noiseMask);
        EXPECT_EQ (importedFiles, o.importedFiles);
        EXPECT_EQ (importAnalysisValid, o.importAnalysisValid);
        EXPECT_EQ (importHits, o.importHits);
        EXPECT_EQ (modified, o.modified);
    }
};

// Finds a lead-menu item on the desktop by its stem name.
zorvi::ui::LeadStemPopupItem* findLeadItem (const juce::String& name)
{
    std::function<zorvi::ui::LeadStemPopupItem* (juce::Component&)> search = [&] (juce::Component& c) -> zorvi::ui::LeadStemPopupItem* {
        if (auto* item = dynamic_cast<zorvi::ui::LeadStemPopupItem*> (&c); item != nullptr && item->getStemName() == name)
            return item;
        for (auto* child : c.getChildren())
            if (auto* found = search (*child))
                return found;
        return nullptr;
    };
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* found = search (*juce::Desktop::getInstance().getComponent (i)))
            return found;
    return nullptr;
}
} // namespace

//==================================================================================================
// Drops

// Catches a drop of a repeated path, too many files or a folder taken as stems, and an extension
// compared with its case. The drag's highlight goes by the names alone (the window's thread never
// looks at a dropped path): a missing file with a stem's name is taken here and refused by the
// import's own look at the files, which the chosen-files table below covers.
TEST (ImportFlowDrops, WhichSetsAreStems)
{
    zorvi::test::ScopedTemporaryFolder folder;
    const auto stem = [&folder] (const juce::String& name) {
        const auto file = folder.get().getChildFile (name);
        file.replaceWithText ("x");
        return file.getFullPathName();
    };
    juce::StringArray eleven;
    for (int i = 0; i < 11; ++i)
        eleven.add (stem ("s" + juce::String (i) + ".wav"));
    juce::StringArray ten (eleven);
    ten.remove (10);

    struct Case
    {
        const char* name;
        juce::StringArray paths;
        int accepted; // stems, 0 for none
    };
    const std::vector<Case> cases {
        { "one in capitals", { stem ("KICK.WAV") }, 1 },
        { "every extension", { stem ("a.wave"), stem ("b.aif"), stem ("c.AIFF"), stem ("d.flac"), stem ("e.ogg"), stem ("f.mp3"), stem ("g.m4a") }, 7 },
        { "ten", ten, 10 },
        { "eleven", eleven, 0 },
        { "a repeated path", { stem ("kick.wav"), stem ("room.wav"), stem ("kick.wav") }, 0 },
        { "a folder with a file", { folder.get().getFullPathName(), stem ("kick.wav") }, 0 },
        { "a missing file (told by the import)", { stem ("kick.wav"), folder.get().getChildFile ("gone.wav").getFullPathName() }, 2 },
        { "another kind", { stem ("kick.wav"), stem ("notes.txt") }, 0 },
        { "an empty path", { stem ("kick.wav"), "" }, 0 },
        { "nothing", {}, 0 },
    };
    for (const auto& c : cases)
    {
        const auto stems = Editor::droppedAudioStemFiles (c.paths);
        EXPECT_EQ (stems.size(), c.accepted) << c.name;
        for (int i = 0; i < stems.size(); ++i)
            EXPECT_EQ (stems[i].getFullPathName(), c.paths[i]) << c.name << ": the given order";
    }
}

//==================================================================================================
// Starting an import

// Catches an import started while the processor refuses the file source.
TEST (ImportFlow, SourceSwitchRefused)
{
    ReviewWindow window;
    FlowSeams seams (window.editor());
    window.harness().fill (3, 3, 5, true); // a live review holds samples
    window.clickButton (window.editor().headerImportButton);
    EXPECT_EQ (window.editor().statusText, "SOURCE IMPORT UNAVAILABLE");
    EXPECT_EQ (seams.chooserCalls, 0);
    EXPECT_EQ (window.editor().importDialog, nullptr);
    EXPECT_EQ (window.processor().sourceMode.load(), Processor::InputSourceMode::LiveInputs);
}

// Catches a replace question with the wrong text, a second question for one request, and stems
// chosen after REPLACE that are asked about again.
TEST (ImportFlow, ReplaceQuestion)
{
    zorvi::test::ScopedTemporaryFolder folder;
    const auto stems = writeKickAndRoom (folder.get());
    for (const bool unexported : { true, false })
    {
        SCOPED_TRACE (unexported);
        ReviewWindow window;
        FlowSeams seams (window.editor());
        auto& e = window.editor();
        window.harness().fill (3, 3, 9, false);
        window.processor().modifiedSinceExport = unexported;

        window.clickButton (e.headerImportButton);
        ASSERT_NE (e.importDialog, nullptr);
        auto* dialog = e.importDialog.get();
        EXPECT_EQ (dialog->getTitle(), "REPLACE CURRENT MATRIX");
        EXPECT_EQ (dialog->getMessage(), juce::String ("The current matrix contains 9 ") + (unexported ? "unexported " : "")
                                             + "samples.\nLoading new audio will replace the entire matrix.");
        EXPECT_EQ (dialog->getPrimaryButton().getButtonText(), "REPLACE");
        EXPECT_EQ (dialog->getSecondaryButton().getButtonText(), "CANCEL");
        EXPECT_FALSE (dialog->getTertiaryButton().isVisible());
        EXPECT_EQ (dialog->getBounds(), e.getLocalBounds());
        EXPECT_EQ (e.statusText, "SOURCE STEMS / IMPORT");
        EXPECT_EQ (window.processor().sourceMode.load(), Processor::InputSourceMode::AudioStems);
        EXPECT_EQ (seams.chooserCalls, 0);

        // A second request only brings the question to the front.
        e.beginImportAudioStems ({}, false);
        EXPECT_EQ (e.importDialog.get(), dialog);
        EXPECT_EQ (e.getIndexOfChildComponent (dialog), e.getNumChildComponents() - 1);

        clickDialogButton (window, dialog->getPrimaryButton());
        MainWindowHarness::deliverPostedMessages(); // the chooser opens once its start has been looked at
        EXPECT_EQ (e.importDialog, nullptr);
        ASSERT_EQ (seams.chooserCalls, 1);
        EXPECT_EQ (seams.chooserTitle, "Load audio stems");
        EXPECT_EQ (seams.chooserPatterns, "*.wav;*.wave;*.aif;*.aiff;*.flac;*.ogg;*.mp3;*.m4a");

        seams.choose (stems);
        EXPECT_EQ (e.importDialog, nullptr) << "the chosen stems are not asked about again";
        EXPECT_EQ (seams.menuCalls, 1);
    }
}

// Catches a chooser that forgets the last import folder, or opens in a folder that is gone (a
// deleted import folder, a music folder the user never had).
TEST (ImportFlow, ChooserFolder)
{
    zorvi::test::ScopedTemporaryFolder folder;
    const auto stemsFolder = folder.get().getChildFile ("session");
    stemsFolder.createDirectory();
    const auto stem = writeHitStem (stemsFolder.getChildFile ("kick.wav"), threeLoudnessGroups(), 5200.0);
    const auto music = juce::File::getSpecialLocation (juce::File::userMusicDirectory);

    ReviewWindow window;
    FlowSeams seams (window.editor());
    zorvi::ui::updateUiPreferences ([] (juce::PropertySet& file) { file.removeValue ("lastImportFolder"); });
    const bool musicExisted = music.isDirectory();
    if (! musicExisted)
    {
        window.clickButton (window.editor().headerImportButton);
        MainWindowHarness::deliverPostedMessages(); // the chooser opens once its start has been looked at
        EXPECT_EQ (seams.chooserStart, juce::File::getSpecialLocation (juce::File::userHomeDirectory)) << "no music folder: the home folder";
        ASSERT_TRUE (music.createDirectory());
    }
    window.clickButton (window.editor().headerImportButton);
    MainWindowHarness::deliverPostedMessages();
    EXPECT_EQ (seams.chooserStart, music);

    seams.choose ({ stem });
    EXPECT_EQ (storedImportFolder(), stemsFolder.getFullPathName());
    ASSERT_TRUE (window.finishJob());

    window.editor().importAnalysis.reset();
    window.clickButton (window.editor().headerImportButton);
    MainWindowHarness::deliverPostedMessages();
    EXPECT_EQ (seams.chooserStart, stemsFolder);

    stemsFolder.deleteRecursively();
    window.clickButton (window.editor().headerImportButton);
    MainWindowHarness::deliverPostedMessages();
    EXPECT_EQ (seams.chooserStart, music) << "a deleted folder opens the music folder";
    if (! musicExisted)
        music.deleteRecursively();
}

// Catches chosen file lists that reach the analysis although they are too many or not audio, and a
// refused file that nothing names (the main window draws no status line).
TEST (ImportFlow, ChosenFilesAreChecked)
{
    zorvi::test::ScopedTemporaryFolder folder;
    const auto stem = writeHitStem (folder.get().getChildFile ("kick.wav"), threeLoudnessGroups(), 5200.0);
    const auto text = folder.get().getChildFile ("notes.txt");
    text.replaceWithText ("notes");
    juce::Array<juce::File> eleven;
    for (int i = 0; i < 11; ++i)
        eleven.add (stem);

    struct Case
    {
        const char* name;
        juce::Array<juce::File> files;
        juce::String status;
        juce::String alertTitle, alertMessage;
    };
    const std::vector<Case> cases {
        { "eleven files", eleven, "SOURCE STEMS / IMPORT", "TOO MANY AUDIO FILES", "Choose no more than 10 mono or stereo audio files." },
        { "a text file", { stem, text }, "UNSUPPORTED AUDIO STEM", "UNSUPPORTED AUDIO STEM",
          "\"notes.txt\" is not an audio stem that can be imported. Choose WAV, AIFF, FLAC, Ogg Vorbis or MP3 files." },
        { "a missing file", { stem, folder.get().getChildFile ("gone.wav") }, "\"GONE.WAV\" NO LONGER EXISTS.", "IMPORT FAILED",
          "\"gone.wav\" no longer exists." },
        { "a folder", { folder.get() }, "UNSUPPORTED AUDIO STEM", "UNSUPPORTED AUDIO STEM",
          "\"" + folder.get().getFileName() + "\" is a folder. Choose WAV, AIFF, FLAC, Ogg Vorbis or MP3 files." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ReviewWindow window;
        FlowSeams seams (window.editor());
        window.clickButton (window.editor().headerImportButton);
        seams.choose (c.files);
        EXPECT_EQ (window.editor().statusText, c.status);
        EXPECT_EQ (seams.menuCalls, 0);
        EXPECT_FALSE (window.editor().processingActive);
        ASSERT_EQ (seams.alerts.size(), 1u);
        EXPECT_EQ (seams.alerts[0].first, c.alertTitle);
        EXPECT_EQ (seams.alerts[0].second, c.alertMessage);
    }
}

//==================================================================================================
// Lead stem

// Catches a lead menu shown for one stem, items with the wrong ids or size, and a pick or a dismissal
// that does the wrong thing.
TEST (ImportFlow, LeadMenuThroughItsSeam)
{
    zorvi::test::ScopedTemporaryFolder folder;
    const auto kick = writeHitStem (folder.get().getChildFile ("kick.wav"), threeLoudnessGroups(), 5200.0);
    const auto snare = writeHitStem (folder.get().getChildFile ("snare.wav"), threeLoudnessGroups (0.7f), 5200.0);
    const auto room = writeHitStem (folder.get().getChildFile ("room.wav"), threeLoudnessGroups (0.4f), 5200.0);

    {
        ReviewWindow window;
        FlowSeams seams (window.editor());
        window.clickButton (window.editor().headerImportButton);
        seams.choose ({ snare });
        EXPECT_EQ (seams.menuCalls, 0) << "one stem is its own lead";
        EXPECT_TRUE (window.editor().processingActive);
        ASSERT_TRUE (window.finishJob());
        ASSERT_NE (window.editor().importAnalysis, nullptr);
        EXPECT_EQ (window.overlay().analysis.leadFileIndex, 0);
    }
    for (const int preset : { 0, 2 })
    {
        SCOPED_TRACE (preset);
        ReviewWindow window (true, preset);
        FlowSeams seams (window.editor());
        window.editor().beginImportAudioStems ({ kick, snare, room }, false);
        MainWindowHarness::deliverPostedMessages(); // the stems are looked at off the window's thread first
        ASSERT_EQ (seams.menuCalls, 1);
        juce::StringArray names;
        std::vector<int> ids;
        bool header = false;
        for (juce::PopupMenu::MenuItemIterator it (seams.menu); it.next();)
        {
            const auto& item = it.getItem();
            if (item.isSectionHeader)
            {
                header = item.text == "CHOOSE LEAD STEM";
                continue;
            }
            auto* lead = dynamic_cast<zorvi::ui::LeadStemPopupItem*> (item.customComponent.get());
            ASSERT_NE (lead, nullptr);
            names.add (lead->getStemName());
            ids.push_back (item.itemID);
            int w = 0, h = 0;
            lead->getIdealSize (w, h);
            EXPECT_EQ (w, preset == 0 ? 190 : 380);
            EXPECT_EQ (h, preset == 0 ? 22 : 44);
        }
        EXPECT_TRUE (header);
        EXPECT_EQ (names, juce::StringArray ({ "kick", "snare", "room" }));
        EXPECT_EQ (ids, (std::vector<int> { 1, 2, 3 }));
        EXPECT_EQ (seams.options.getStandardItemHeight(), preset == 0 ? 22 : 44);
        EXPECT_EQ (seams.options.getMinimumWidth(), preset == 0 ? 190 : 380);
        EXPECT_EQ (seams.options.getTargetComponent(), &window.editor().sourceCentreButton) << "the carousel's centre when shown";

        seams.pick (0);
        EXPECT_EQ (window.editor().statusText, "SOURCE STEMS / IMPORT") << "a dismissed menu changes nothing";
        EXPECT_FALSE (window.editor().processingActive);

        window.editor().beginImportAudioStems ({ kick, snare, room }, false);
        MainWindowHarness::deliverPostedMessages(); // the stems are looked at off the window's thread first
        seams.pick (2);
        ASSERT_TRUE (window.finishJob());
        ASSERT_NE (window.editor().importAnalysis, nullptr);
        EXPECT_EQ (window.overlay().analysis.leadFileIndex, 1);
        EXPECT_EQ (window.overlay().analysis.waveforms[0].name, "snare");
    }

    ReviewWindow plugin (false);
    FlowSeams seams (plugin.editor());
    plugin.editor().beginImportAudioStems ({ kick, snare }, false);
    MainWindowHarness::deliverPostedMessages(); // the stems are looked at off the window's thread first
    EXPECT_EQ (seams.options.getTargetComponent(), &plugin.editor().headerImportButton);
}

// Catches a lead menu whose items cannot be clicked: the real menu, clicked through its window.
TEST (ImportFlow, RealLeadMenuIsClicked)
{
    zorvi::test::ScopedTemporaryFolder folder;
    const auto kick = writeHitStem (folder.get().getChildFile ("kick.wav"), threeLoudnessGroups(), 5200.0);
    const auto snare = writeHitStem (folder.get().getChildFile ("snare.wav"), threeLoudnessGroups (0.7f), 5200.0);
    ReviewWindow window;
    window.editor().grabKeyboardFocus();
    window.editor().beginImportAudioStems ({ kick, snare }, false);
    MainWindowHarness::deliverPostedMessages(); // the stems are looked at off the window's thread first

    zorvi::ui::LeadStemPopupItem* item = nullptr;
    ASSERT_TRUE (pumpMessagesUntil ([&item] { return (item = findLeadItem ("snare")) != nullptr && item->isShowing(); }));
    pumpMessagesFor (300.0); // a menu ignores releases in its first 250 ms
    item = findLeadItem ("snare");
    ASSERT_NE (item, nullptr);
    auto* peer = item->getPeer();
    ASSERT_NE (peer, nullptr);
    const auto at = peer->getComponent().getLocalPoint (item, item->getLocalBounds().getCentre()).toFloat();
    const auto time = juce::Time::currentTimeMillis();
    const auto send = [peer, at] (juce::ModifierKeys mods, juce::int64 when) {
        juce::ModifierKeys::currentModifiers = mods;
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, mods, juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, when);
    };
    send ({}, time);
    send (juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), time + 40);
    send ({}, time + 80);
    juce::ModifierKeys::currentModifiers = {};

    ASSERT_TRUE (pumpMessagesUntil ([&window] { return window.editor().processingActive; }));
    ASSERT_TRUE (window.finishJob());
    ASSERT_NE (window.editor().importAnalysis, nullptr);
    EXPECT_EQ (window.overlay().analysis.leadFileIndex, 1);
}

//==================================================================================================
// Jobs

// Catches a failed analysis whose message is not shown, or that opens a review anyway.
TEST (ImportFlow, FailedAnalysis)
{
    zorvi::test::ScopedTemporaryFolder folder;
    const auto a = writeHitStem (folder.get().getChildFile ("a.wav"), threeLoudnessGroups(), 5200.0, 1, 16, 16000.0);
    const auto b = writeHitStem (folder.get().getChildFile ("b.wav"), threeLoudnessGroups(), 5200.0, 1, 16, 22050.0);
    ReviewWindow window;
    FlowSeams seams (window.editor());
    window.editor().beginImportAudioStems ({ a, b }, false);
    MainWindowHarness::deliverPostedMessages(); // the stems are looked at off the window's thread first
    seams.pick (1);
    ASSERT_TRUE (window.finishJob());
    EXPECT_EQ (window.editor().statusText, "ALL STEMS MUST USE THE SAME SAMPLE RATE");
    EXPECT_EQ (window.editor().importAnalysis, nullptr);
}

// Catches a build that leaves the old slot, steppers, selection or focus behind.
TEST (ImportFlow, BuildSelectsSlotOneSetsTheSteppersAndFocusesTheMatrix)
{
    zorvi::test::ScopedTemporaryFolder folder;
    const auto stems = writeKickAndRoom (folder.get());
    ReviewWindow window;
    auto& e = window.editor();
    FlowSeams seams (e);
    e.selectCaptureSlot (7, true);
    ASSERT_EQ (e.slotBank, 1);
    e.selectedColumn = e.selectedRow = 2;

    e.beginImportAudioStems (stems, false);
    MainWindowHarness::deliverPostedMessages(); // the stems are looked at off the window's thread first
    seams.pick (1);
    ASSERT_TRUE (window.finishJob());
    ASSERT_NE (e.importAnalysis, nullptr);
    EXPECT_TRUE (e.statusText.startsWith ("DETECTED 12 HITS, V")) << e.statusText;
    ASSERT_TRUE (window.overlay().confirmButton.isEnabled());
    EXPECT_TRUE (window.key (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_EQ (e.importAnalysis, nullptr);
    ASSERT_TRUE (window.finishJob());

    EXPECT_TRUE (e.statusText.startsWith ("IMPORTED 2 STEMS, SLICED ")) << e.statusText;
    EXPECT_EQ (e.selectedSlot, 0);
    EXPECT_EQ (e.previousSelectedSlot, 0);
    EXPECT_EQ (e.slotBank, 0);
    EXPECT_EQ (e.bankSelectedSlot, (std::array<int, 2> { 0, 5 }));
    EXPECT_TRUE (e.slotBank1Button.getToggleState());
    EXPECT_FALSE (e.slotBank2Button.getToggleState());
    EXPECT_EQ (window.processor().waveformDisplaySlot.load(), 0);
    EXPECT_EQ (e.slotCrossfade, 1.0f);
    EXPECT_EQ (e.selectedColumn, -1);
    EXPECT_EQ ((int) e.velocityStepper.getValue(), window.processor().columns.load());
    EXPECT_EQ ((int) e.roundRobinStepper.getValue(), window.processor().rows.load());
    MainWindowHarness::deliverPostedMessages();
    EXPECT_TRUE (e.hasKeyboardFocus (false));
}

// Catches a stem far above full scale that the review does not tell, or whose word after the build
// stays in the status text that nothing draws: a float room stem with a garbage value of 890,247
// beside a clean lead is named in the review and, once built, in the window's alert.
TEST (ImportFlow, AStemFarAboveFullScaleIsToldInTheReviewAndTheReport)
{
    zorvi::test::ScopedTemporaryFolder folder;
    const auto kick = writeHitStem (folder.get().getChildFile ("kick.wav"), threeLoudnessGroups(), 5200.0, 1, 16);
    auto audio = zorvi::testing::readWithFramework (kick);
    audio.setSample (0, audio.getNumSamples() - 100, 890247.0f);
    zorvi::testing::WavSpec shape;
    shape.formatTag = 3;
    shape.bitsPerSample = 32;
    shape.samples = zorvi::testing::interleavedSamples (audio, 32, true, true);
    const auto room = folder.get().getChildFile ("room.wav");
    zorvi::testing::writeAudioBytes (room, zorvi::testing::makeWav (shape));

    ReviewWindow window;
    auto& e = window.editor();
    FlowSeams seams (e);
    e.beginImportAudioStems ({ kick, room }, false);
    MainWindowHarness::deliverPostedMessages(); // the stems are looked at off the window's thread first
    seams.pick (1);
    ASSERT_TRUE (window.finishJob());
    ASSERT_NE (e.importAnalysis, nullptr);
    const juce::String notice = "room.wav peaks 119.0 dB over full scale";
    EXPECT_EQ (window.overlay().getProperties()["overFullScaleNotice"].toString(), notice);
    EXPECT_TRUE (e.statusText.endsWith ("; " + notice.toUpperCase())) << e.statusText;
    bool shown = false;
    for (const auto& run : zorvi::test::recordDrawnText (window.overlay()))
        shown = shown || run.text == notice.toUpperCase().removeCharacters (" ");
    EXPECT_TRUE (shown) << "the review draws the word";

    ASSERT_TRUE (window.overlay().confirmButton.isEnabled());
    EXPECT_TRUE (window.key (juce::KeyPress (juce::KeyPress::returnKey)));
    ASSERT_TRUE (window.finishJob());
    EXPECT_TRUE (e.statusText.startsWith ("IMPORTED 2 STEMS, SLICED ")) << e.statusText;
    EXPECT_TRUE (e.statusText.endsWith ("; " + notice.toUpperCase())) << e.statusText;
    ASSERT_EQ (seams.alerts.size(), 1u) << "the window does not name the peak after the build";
    EXPECT_EQ (seams.alerts[0].first, "STEMS OVER FULL SCALE");
    EXPECT_TRUE (seams.alerts[0].second.startsWith (notice + ". The samples keep these overs")) << seams.alerts[0].second;
}

// Catches the replace question calling an imported matrix "unexported" right after it was
// exported, the road a new user takes: import, review, build, export, then import again.
TEST (ImportFlow, AnExportedImportIsNotCalledUnexported)
{
    zorvi::test::ScopedTemporaryFolder folder;
    const auto kick = writeHitStem (folder.get().getChildFile ("kick.wav"), threeLoudnessGroups(), 5200.0, 1, 16);
    ReviewWindow window;
    auto& e = window.editor();
    FlowSeams seams (e);
    e.beginImportAudioStems ({ kick }, false);
    MainWindowHarness::deliverPostedMessages(); // the stems are looked at off the window's thread first
    ASSERT_TRUE (window.finishJob());
    ASSERT_NE (e.importAnalysis, nullptr);
    EXPECT_TRUE (window.key (juce::KeyPress (juce::KeyPress::returnKey)));
    ASSERT_TRUE (window.finishJob());
    auto& p = window.processor();
    const int samples = (int) p.samples.size();
    ASSERT_GT (samples, 0);
    EXPECT_TRUE (p.modifiedSinceExport.load());

    e.exportChooserLauncher = [&folder] (const juce::String&, const juce::File&, int, std::function<void (const juce::File&)> onChosen) {
        onChosen (folder.get().getChildFile ("Kit"));
    };
    window.clickButton (e.headerExportButton);
    ASSERT_NE (e.exportSettings, nullptr);
    window.clickButton (e.exportSettings->getExportButton());
    ASSERT_TRUE (window.finishJob());
    ASSERT_NE (e.exportDialog, nullptr);
    EXPECT_EQ (e.exportDialog->getTitle(), "EXPORT COMPLETE");
    window.clickButton (e.exportDialog->getSecondaryButton());
    MainWindowHarness::deliverPostedMessages();
    for (int i = 0; i < 300; ++i)
        window.harness().tick(); // the window's own refreshes after the export
    EXPECT_FALSE (p.modifiedSinceExport.load());

    window.clickButton (e.headerImportButton);
    ASSERT_NE (e.importDialog, nullptr);
    EXPECT_EQ (e.importDialog->getMessage(),
               "The current matrix contains " + juce::String (samples) + " samples.\nLoading new audio will replace the entire matrix.");
}

//==================================================================================================
// Stopping a capture

// Catches an import that touches the audio thread's detector from the message thread instead of
// handing the discard over: IMPORT during a capture on a running callback discards that capture,
// and the detector is idle after the next block.
TEST (ImportFlow, ImportDuringACaptureDiscardsIt)
{
    ReviewWindow window;
    FlowSeams seams (window.editor());
    auto& processor = window.processor();
    window.harness().learnFloors();
    processor.setListening (true);
    ASSERT_TRUE (processor.listening.load());

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&processor, &running, &blocks] {
        auto block = zorvi::test::makeBlock (processor, 480);
        juce::Random random (5);
        while (running.load())
        {
            // Quiet first (the detector arms only after a short silence), then a long loud hit.
            block.clear();
            if (blocks.load() >= 20)
                for (int i = 0; i < block.getNumSamples(); ++i)
                    block.setSample (0, i, 0.5f * (random.nextFloat() * 2.0f - 1.0f));
            zorvi::test::runBlock (processor, block);
            ++blocks;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });
    const bool captured = pumpMessagesUntil ([&processor] { return processor.capturing.load(); });

    if (captured)
    {
        window.clickButton (window.editor().headerImportButton);
        MainWindowHarness::deliverPostedMessages(); // the chooser opens once its start has been looked at
        EXPECT_EQ (seams.chooserCalls, 1);
        const int after = blocks.load();
        pumpMessagesUntil ([&blocks, after] { return blocks.load() >= after + 2; });
    }
    running = false;
    audio.join();
    ASSERT_TRUE (captured);

    EXPECT_FALSE (processor.listening.load());
    EXPECT_FALSE (processor.capturing.load());
    EXPECT_FALSE (processor.detectorArmed.load());
    EXPECT_FALSE (window.editor().listenButton.getToggleState());
    processor.waitForCaptureFilings();
    const std::lock_guard<std::mutex> lock (processor.samplesMutex);
    EXPECT_TRUE (processor.samples.empty()) << "the capture in progress is discarded, not filed";
}

//==================================================================================================
// End to end

// Catches any step of the road from a drop to a built matrix that loses or misplaces the review's
// decisions: the excluded hit, the exchanged hits, the matrix size, the audio of each cell.
TEST (ImportEndToEnd, DropReviewAndBuild)
{
    zorvi::test::ScopedTemporaryFolder folder;
    const auto stems = writeKickAndRoom (folder.get());
    const auto kickAudio = zorvi::testing::readWithFramework (stems[0]);
    ReviewWindow window;
    auto& e = window.editor();
    FlowSeams seams (e);

    juce::ComponentPeer::DragInfo drop;
    drop.files = { stems[0].getFullPathName(), stems[1].getFullPathName() };
    drop.position = { 350, 300 };
    auto* peer = e.getPeer();
    EXPECT_TRUE (peer->handleDragMove (drop));
    EXPECT_EQ (e.dropTitle, "IMPORT 2 STEMS");
    EXPECT_TRUE (peer->handleDragDrop (drop));
    MainWindowHarness::deliverPostedMessages();
    ASSERT_EQ (seams.menuCalls, 1);
    seams.pick (1);
    ASSERT_TRUE (window.finishJob());
    ASSERT_NE (e.importAnalysis, nullptr);
    auto& overlay = window.overlay();
    ASSERT_EQ (overlay.analysis.hits.size(), 12u);

    // Exclude the last hit: click it in the matrix, then x.
    const int excluded = 11;
    {
        const auto& hit = overlay.analysis.hits[(size_t) excluded];
        ASSERT_TRUE (hit.included);
        window.click (window.cellCentre (hit.velocityColumn, hit.roundRobinRow));
        ASSERT_EQ (overlay.selectedHits, std::vector<int> { excluded });
        EXPECT_TRUE (window.key (juce::KeyPress ('x', {}, 'x')));
        ASSERT_TRUE (overlay.analysis.hits[(size_t) excluded].excludedByUser);
    }

    // Drag one included hit onto another filled cell: they exchange.
    int first = -1, second = -1;
    for (int i = 0; i < (int) overlay.analysis.hits.size(); ++i)
    {
        const auto& hit = overlay.analysis.hits[(size_t) i];
        if (! hit.included)
            continue;
        if (first < 0)
            first = i;
        else if (second < 0 && hit.velocityColumn != overlay.analysis.hits[(size_t) first].velocityColumn)
            second = i;
    }
    ASSERT_GE (second, 0);
    const juce::Point<int> firstCell (overlay.analysis.hits[(size_t) first].velocityColumn, overlay.analysis.hits[(size_t) first].roundRobinRow);
    const juce::Point<int> secondCell (overlay.analysis.hits[(size_t) second].velocityColumn, overlay.analysis.hits[(size_t) second].roundRobinRow);
    window.click (window.cellCentre (firstCell.x, firstCell.y));
    window.dragAndRelease (window.cellCentre (firstCell.x, firstCell.y), window.cellCentre (secondCell.x, secondCell.y));
    ASSERT_EQ (overlay.analysis.hits[(size_t) first].velocityColumn, secondCell.x);
    ASSERT_EQ (overlay.analysis.hits[(size_t) second].roundRobinRow, firstCell.y);

    const auto reviewed = overlay.analysis;
    ASSERT_TRUE (overlay.confirmButton.isEnabled());
    EXPECT_TRUE (window.key (juce::KeyPress (juce::KeyPress::returnKey)));
    ASSERT_TRUE (window.finishJob());

    auto& p = window.processor();
    EXPECT_EQ (p.columns.load(), reviewed.velocityColumns);
    EXPECT_EQ (p.rows.load(), reviewed.roundRobinRows);
    const int preRoll = zorvi::testing::framesFor (50.0, 16000.0);
    {
        const std::lock_guard<std::mutex> lock (p.samplesMutex);
        EXPECT_EQ ((int) p.samples.size(), reviewed.velocityColumns * reviewed.roundRobinRows);
        for (int i = 0; i < (int) reviewed.hits.size(); ++i)
        {
            const auto& hit = reviewed.hits[(size_t) i];
            if (! hit.included)
                continue;
            const int index = p.matrixTable[(size_t) (hit.velocityColumn + hit.roundRobinRow * 12)].sampleIndex;
            ASSERT_GE (index, 0) << "hit " << i;
            const auto& raw = p.samples[(size_t) index].raw;
            for (int f = 0; f < raw.getNumSamples(); f += 13)
                ASSERT_EQ (raw.getSample (0, f), kickAudio.getSample (0, (int) hit.sourceSample - preRoll + f)) << "hit " << i << " frame " << f;
        }
        // Past the silent pre-roll, the excluded hit's audio starts no sample.
        const auto excludedAttack = (int) reviewed.hits[(size_t) excluded].sourceSample + 7;
        for (const auto& sample : p.samples)
            EXPECT_NE (sample.raw.getSample (0, preRoll + 7), kickAudio.getSample (0, excludedAttack)) << "the excluded hit is nowhere";
    }
    EXPECT_EQ (p.getCaptureSlotInfo (0).name, "kick");
    EXPECT_EQ (p.getCaptureSlotInfo (1).name, "room");
    EXPECT_TRUE (e.statusText.startsWith ("IMPORTED 2 STEMS, SLICED " + juce::String (reviewed.velocityColumns * reviewed.roundRobinRows)
                                          + " HITS INTO V" + juce::String (reviewed.velocityColumns) + " X RR"))
        << e.statusText;
    EXPECT_EQ (e.statusText, e.statusText.toUpperCase());
}

// Catches an abandoned or failed import that changes a recorded session: every way of ending early
// leaves the library, matrix, slots, stem floors, import state and modified flag as they were.
TEST (ImportEndToEnd, RecordedSessionSurvivesEveryEarlyEnd)
{
    zorvi::test::ScopedTemporaryFolder folder;
    const auto stems = writeKickAndRoom (folder.get());
    const auto fast = writeHitStem (folder.get().getChildFile ("fast.wav"), threeLoudnessGroups(), 5200.0, 1, 16, 22050.0);

    struct Case
    {
        const char* name;
        std::function<void (ReviewWindow&, FlowSeams&)> run;
        juce::String status;
    };
    // From IMPORT through REPLACE to the chosen stems.
    const auto upToTheMenu = [] (ReviewWindow& w, FlowSeams& seams, const juce::Array<juce::File>& files) {
        w.clickButton (w.editor().headerImportButton);
        ASSERT_NE (w.editor().importDialog, nullptr);
        clickDialogButton (w, w.editor().importDialog->getPrimaryButton());
        seams.choose (files);
    };
    const auto upToTheReview = [upToTheMenu, stems] (ReviewWindow& w, FlowSeams& seams) {
        upToTheMenu (w, seams, stems);
        seams.pick (1);
        ASSERT_TRUE (w.finishJob());
        ASSERT_NE (w.editor().importAnalysis, nullptr);
    };
    const std::vector<Case> cases {
        { "CANCEL on the question", [] (ReviewWindow& w, FlowSeams&) {
              w.clickButton (w.editor().headerImportButton);
              clickDialogButton (w, w.editor().importDialog->getSecondaryButton());
              EXPECT_EQ (w.editor().importDialog, nullptr);
          }, "SOURCE STEMS / IMPORT" },
        { "REPLACE, then a cancelled chooser", [upToTheMenu] (ReviewWindow& w, FlowSeams& seams) { upToTheMenu (w, seams, {}); },
          "SOURCE STEMS / IMPORT" },
        { "a dismissed menu", [upToTheMenu, stems] (ReviewWindow& w, FlowSeams& seams) {
              upToTheMenu (w, seams, stems);
              seams.pick (0);
          }, "SOURCE STEMS / IMPORT" },
        { "CANCEL in the review", [upToTheReview] (ReviewWindow& w, FlowSeams& seams) {
              upToTheReview (w, seams);
              w.clickButton (w.overlay().cancelButton);
          }, "" },
        { "Escape in the review", [upToTheReview] (ReviewWindow& w, FlowSeams& seams) {
              upToTheReview (w, seams);
              w.key (juce::KeyPress (juce::KeyPress::escapeKey));
          }, "" },
        { "a failed analysis", [upToTheMenu, stems, fast] (ReviewWindow& w, FlowSeams& seams) {
              upToTheMenu (w, seams, { stems[0], fast });
              seams.pick (1);
              ASSERT_TRUE (w.finishJob());
          }, "ALL STEMS MUST USE THE SAME SAMPLE RATE" },
        { "a failed build", [upToTheReview, stems] (ReviewWindow& w, FlowSeams& seams) {
              upToTheReview (w, seams);
              writeHitStem (stems[0], threeLoudnessGroups(), 6200.0); // the lead rewritten longer
              ASSERT_TRUE (w.overlay().confirmButton.isEnabled());
              w.key (juce::KeyPress (juce::KeyPress::returnKey));
              ASSERT_TRUE (w.finishJob());
          }, "SOURCE FILES CHANGED AFTER ANALYSIS; ANALYZE THEM AGAIN" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        writeKickAndRoom (folder.get());
        ReviewWindow window;
        FlowSeams seams (window.editor());
        auto& p = window.processor();
        window.harness().fill (3, 3, 9, false);
        p.setCaptureSlotName (0, "Close Mic");
        p.offlineNoise[2] = -71.0f;
        p.noiseMask = 4;
        p.modifiedSinceExport = true;
        const auto before = SessionState::of (p);

        c.run (window, seams);
        SessionState::of (p).expectEqual (before);
        EXPECT_EQ (window.editor().importAnalysis, nullptr);
        EXPECT_FALSE (window.editor().processingActive);
        if (c.status.isNotEmpty())
        {
            EXPECT_EQ (window.editor().statusText, c.status);
        }
        EXPECT_EQ (p.sourceMode.load(), Processor::InputSourceMode::AudioStems) << "the source switch remains";
        EXPECT_FALSE (p.listening.load());
    }
}
