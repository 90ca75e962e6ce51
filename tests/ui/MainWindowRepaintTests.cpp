// The main window's repaint policy: an idle window asks for no repaint at all, what changes is
// repainted where it shows (never the whole window on every tick), and nothing the window shows
// goes stale. Each test watches the window through a ScreenMirror: the picture the screen would
// show when only the areas the window asked for are painted, compared with a whole new paint.

#include "MainWindowHarness.h"
#include "ScreenMirror.h"
#include "info/InfoPanelHarness.h"

using namespace zorvi::ui::testing;

namespace
{
using View = Editor::View;

// The window pixels of a logical rectangle.
juce::Rectangle<int> windowPixels (Editor& e, juce::Rectangle<int> logical)
{
    return zorvi::ui::logicalToWindow (logical.toFloat(), e.getUiScaleFactor());
}

juce::String describe (const juce::RectangleList<int>& region)
{
    juce::StringArray parts;
    for (const auto& r : region)
        parts.add (r.toString());
    return parts.joinIntoString ("; ");
}

// A take of slot 0 as a capture files it, after the ones already in the library.
void fileOneMoreTake (Processor& p, float peak)
{
    const std::lock_guard<std::mutex> lock (p.samplesMutex);
    const int order = p.nextSourceOrder.load();
    p.samples.push_back (makeTestSample (peak, order));
    p.liveReviewUndo.push_back ({ order, nullptr });
    p.nextSourceOrder = order + 1;
    p.lastRecording = order + 1;
    p.rebuildMatrixLocked();
    p.filledCellCount = (int) p.samples.size();
    p.matrixComplete = (int) p.samples.size() >= p.columns.load() * p.rows.load();
    ++p.sampleEditGeneration;
}

// UI ticks, each followed by the paint the window asked for, as the screen would have it.
void runShown (MainWindowHarness& window, ScreenMirror& mirror, int uiTicks)
{
    for (int i = 0; i < uiTicks; ++i)
    {
        window.uiTick();
        mirror.present();
    }
}

// Blocks of a decaying tone into the processor's first input: the live waveform and its ring fill.
void feedInput (Processor& p, int blocks, float level)
{
    juce::AudioBuffer<float> block (2, 480);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        block.clear();
        for (int i = 0; i < 480; ++i)
            block.setSample (0, i, level * std::sin (0.05f * (float) (b * 480 + i)) * std::exp (-(float) ((b % 8) * 480 + i) / 1500.0f));
        p.processBlock (block, midi);
    }
}
} // namespace

//==================================================================================================
// Idle

// Catches a window that repaints itself (or any part) on every tick while nothing it shows changes:
// the cost of a full repaint 60 times a second on an idle machine.
TEST (MainWindowRepaints, AnIdleWindowAsksForNoRepaint)
{
    struct Row
    {
        const char* name;
        std::function<void (MainWindowHarness&)> arrange;
    };
    const Row rows[] = {
        { "empty session", [] (auto&) {} },
        { "full matrix", [] (auto& w) { w.learnFloors(); w.fill (5, 5, 25, false); } },
        { "full matrix waiting for ACCEPT", [] (auto& w) { w.learnFloors(); w.fill (12, 12, 144, true); } },
        { "a cell selected",
          [] (auto& w) {
              w.fill (5, 5, 25, false);
              w.editor().selectAndPreviewMatrixCell (2, 3, true);
          } },
        { "narrowed record range with REC START and the tuner",
          [] (auto& w) {
              w.learnFloors();
              w.fill (5, 5, 25, false);
              w.processor().setMatrixClamp (1, 3, 0, 5);
              w.processor().preparePunchTarget (1, 0);
              w.editor().recordStartColumn = 1;
              w.editor().recordStartRow = 0;
              w.editor().recordStartSet = true;
          } },
        { "recording paused",
          [] (auto& w) {
              w.learnFloors();
              w.fill (5, 5, 7, false);
              w.editor().recordingPaused = true;
          } },
        { "help box on show",
          [] (auto& w) {
              w.editor().helpButton.setToggleState (true, juce::dontSendNotification);
              w.editor().toggleHelpMode();
              w.move (w.centreOf (w.editor().clearButton));
          } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        MainWindowHarness window;
        row.arrange (window);
        // Everything that fades in or settles comes to rest (the help box shows after 1.8 s, the
        // project button takes its first label after 3.8 s).
        ScreenMirror mirror (window.editor());
        runShown (window, mirror, 260);
        for (int i = 0; i < 250; ++i)
            window.uiTick();
        EXPECT_TRUE (mirror.pending().isEmpty()) << "asked to repaint " << describe (mirror.pending());
        if (juce::String (row.name) == "help box on show")
        {
            EXPECT_TRUE (window.editor().hoverHelpText.isNotEmpty()) << "the row shows what it says";
        }
        if (juce::String (row.name).contains ("tuner"))
        {
            EXPECT_TRUE (window.editor().isRetakeTunerVisible()) << "the row shows what it says";
            EXPECT_EQ (window.editor().shownMarkerCells().size(), 1u) << "REC START";
        }
    }
}

// Catches a level meter that repaints more than its own strip (and the live waveform the same
// input moves), or goes on repainting once the input is silent and the meter has fallen back.
TEST (MainWindowRepaints, AMovingMeterRepaintsItsStripUntilItRests)
{
    MainWindowHarness window;
    auto& e = window.editor();
    ScreenMirror mirror (e);
    runShown (window, mirror, 20);

    // A loud hit on the selected slot.
    feedInput (window.processor(), 1, 0.8f);
    window.uiTick();
    juce::RectangleList<int> input;
    input.add (windowPixels (e, e.slotMeterAreas[0]).expanded (1));
    input.add (windowPixels (e, e.waveformDisplayArea).expanded (1));
    const auto hit = mirror.present();
    ASSERT_TRUE (hit.intersects (windowPixels (e, e.slotMeterAreas[0]))) << "the hit shows on the meter";
    for (const auto& area : hit)
        EXPECT_TRUE (input.containsRectangle (area)) << area.toString() << " is neither the meter nor the live waveform";
    EXPECT_EQ (mirror.staleAgainstWholePaint().pixels, 0);

    // The meter falls back to silence over a second or two, then stops asking.
    int ticksUntilStill = 0;
    for (; ticksUntilStill < 400; ++ticksUntilStill)
    {
        window.uiTick();
        const auto region = mirror.present();
        if (region.isEmpty())
            break;
        for (const auto& area : region)
            EXPECT_TRUE (input.containsRectangle (area)) << area.toString() << " is neither the meter nor the live waveform";
        if (ticksUntilStill % 25 == 0)
        {
            EXPECT_EQ (mirror.staleAgainstWholePaint().pixels, 0) << "tick " << ticksUntilStill;
        }
    }
    EXPECT_LT (ticksUntilStill, 400) << "the meter never comes to rest";
    EXPECT_EQ (mirror.staleAgainstWholePaint().pixels, 0);
    for (int i = 0; i < 50; ++i)
        window.uiTick();
    EXPECT_TRUE (mirror.present().isEmpty());
}

// Catches listening that repaints the whole window: the pulsing LISTEN, the meter and the live
// waveform are what moves, and only they are repainted.
TEST (MainWindowRepaints, ListeningRepaintsOnlyWhatMoves)
{
    MainWindowHarness window;
    auto& e = window.editor();
    // Floors above the input: the level moves, nothing is captured.
    window.learnFloors();
    window.processor().noiseFloorDb[0] = -30.0f;
    window.processor().setListening (true);
    ASSERT_TRUE (window.processor().listening.load());
    ScreenMirror mirror (e);
    runShown (window, mirror, 20);

    juce::RectangleList<int> moving;
    for (const auto view : { View::listenFace, View::slotMeter, View::recordingView })
        moving.add (windowPixels (e, e.viewArea (view)).expanded (1));
    for (int i = 0; i < 30; ++i)
    {
        feedInput (window.processor(), 2, 0.005f + 0.005f * (float) (i % 3));
        window.uiTick();
        const auto region = mirror.present();
        EXPECT_FALSE (region.isEmpty()) << "LISTEN pulses while listening";
        for (const auto& area : region)
            EXPECT_TRUE (moving.containsRectangle (area)) << area.toString() << " is not LISTEN, the meter or the live waveform";
    }
    EXPECT_EQ (mirror.staleAgainstWholePaint().pixels, 0);
    EXPECT_EQ (window.processor().nextSourceOrder.load(), 0) << "nothing was captured";
}

//==================================================================================================
// Nothing goes stale

// Catches a change the window shows only once something else repaints it: after each change and
// the ticks that follow, the picture painted from the window's own repaint requests equals a whole
// new paint, at 100 % and 150 % (where logical areas round to whole pixels).
TEST (MainWindowRepaints, EveryChangeIsRepaintedWhereItShows)
{
    struct Row
    {
        const char* name;
        std::function<void (MainWindowHarness&)> arrange;
        std::function<void (MainWindowHarness&)> change;
        int uiTicks = 3;
        std::function<bool (MainWindowHarness&)> shown = nullptr; // the row's change is really on show at its end
    };
    const Row rows[] = {
        { "a capture arrives while listening",
          [] (auto& w) {
              w.learnFloors();
              w.fill (5, 5, 3, true);
              w.processor().setListening (true);
          },
          [] (auto& w) { fileOneMoreTake (w.processor(), 0.7f); }, 3,
          [] (auto& w) { return w.processor().getCellInfo (0, 3).hasSample; } },
        { "a cell is selected by the program",
          [] (auto& w) { w.fill (5, 5, 25, false); },
          [] (auto& w) { w.editor().selectAndPreviewMatrixCell (2, 3, true); }, 40 },
        { "a cell is clicked",
          [] (auto& w) { w.fill (5, 5, 25, false); },
          [] (auto& w) {
              const auto cell = w.editor().getCellBounds (w.editor().matrixArea, 1, 2).getCentre();
              w.click (cell);
          }, 40 },
        { "PAUSE while listening, then the processor stops",
          [] (auto& w) {
              w.learnFloors();
              w.fill (5, 5, 7, false);
              w.processor().setListening (true);
          },
          [] (auto& w) {
              w.editor().requestRecordingPause();
              w.uiTick();
              w.processor().listening = false;
          }, 3,
          [] (auto& w) { return w.editor().recordingPaused; } },
        { "a capture runs with its live ring",
          [] (auto& w) {
              w.learnFloors();
              w.fill (5, 5, 7, false);
              w.processor().setListening (true);
          },
          [] (auto& w) {
              feedInput (w.processor(), 60, 0.4f);
              w.processor().capturing = true;
              w.processor().captureTargetColumn = 1;
              w.processor().captureTargetRow = 2;
          }, 10,
          [] (auto& w) { return w.editor().capturing && w.processor().getWaveformDisplaySnapshot().count >= 2; } },
        { "the record range narrows",
          [] (auto& w) {
              w.learnFloors();
              w.fill (5, 5, 25, false);
          },
          [] (auto& w) { w.processor().setMatrixClamp (1, 3, 1, 4); }, 20 },
        { "the source becomes audio files",
          [] (auto&) {},
          [] (auto& w) { w.processor().sourceMode = Processor::InputSourceMode::AudioStems; } },
        { "learning the noise floor starts",
          [] (auto&) {},
          [] (auto& w) { w.processor().startNoiseFloorLearn (0); }, 10,
          [] (auto& w) { return w.editor().learningRevealLevel > 0.0f; } },
        { "the noise-floor hint shows",
          [] (auto&) {},
          [] (auto& w) { w.editor().showNoiseFloorRequiredHint(); }, 10 },
        { "matrix playback runs",
          [] (auto& w) { w.fill (2, 2, 4, false); },
          [] (auto& w) { w.editor().startMatrixPlayback(); }, 30,
          [] (auto& w) { return w.editor().playbackRunning; } },
        { "another slot is selected",
          [] (auto& w) { w.fill (5, 5, 25, false); },
          [] (auto& w) { w.editor().selectCaptureSlot (1, true); }, 12 },
        { "the RESET question closes",
          [] (auto& w) {
              w.fill (5, 5, 25, false);
              w.editor().showClearDialog();
          },
          [] (auto& w) { w.editor().clearDialog.reset(); } },
        { "the RESET question is answered CLEAR MATRIX",
          [] (auto& w) {
              w.fill (5, 5, 25, false);
              w.editor().showClearDialog();
          },
          [] (auto& w) { w.clickOn (w.editor().clearDialog->getSecondaryButton()); } },
        { "the pointer rests on an INFO control",
          [] (auto& w) {
              w.fill (5, 5, 25, false);
              w.editor().selectAndPreviewMatrixCell (2, 3, true);
              w.uiTick();
              w.render();
          },
          [] (auto& w) { w.move (w.editor().infoRegions.fitView.toFloat().getCentre()); }, 3,
          [] (auto& w) { return w.editor().isPointerOverInfoControl (w.editor().infoRegions.fitView); } },
        { "help follows the pointer",
          [] (auto& w) {
              w.editor().helpButton.setToggleState (true, juce::dontSendNotification);
              w.editor().toggleHelpMode();
          },
          [] (auto& w) { w.move (w.centreOf (w.editor().clearButton)); }, 130,
          [] (auto& w) { return w.editor().hoverHelpText.isNotEmpty(); } },
        { "files are dragged over the window and away",
          [] (auto&) {},
          [] (auto& w) {
              w.editor().fileDragEnter ({ "/nowhere/kit.zorvi" }, 10, 10);
              w.uiTick();
              w.editor().fileDragExit ({ "/nowhere/kit.zorvi" });
          } },
        { "a live review waits for ACCEPT after the last take",
          [] (auto& w) {
              w.learnFloors();
              w.fill (3, 3, 8, true);
              w.processor().setListening (true);
          },
          [] (auto& w) {
              fileOneMoreTake (w.processor(), 0.9f);
              w.processor().listening = false;
          }, 10 },
        { "About fades in",
          [] (auto&) {},
          [] (auto& w) { w.editor().openAboutOverlay(); }, 30,
          [] (auto& w) { return w.editor().aboutAlpha > 0.99f; } },
        { "About fades out",
          [] (auto& w) {
              w.editor().openAboutOverlay();
              for (int i = 0; i < 40; ++i)
                  w.uiTick();
          },
          [] (auto& w) { w.editor().aboutOpen = false; }, 30,
          [] (auto& w) { return ! w.editor().aboutOverlay.isVisible(); } },
        { "the INFO panel grows",
          [] (auto& w) { w.fill (5, 5, 25, false); },
          [] (auto& w) {
              w.editor().expanded = true;
              w.editor().resized();
          } },
    };
    for (const int preset : { 0, 1 })
    {
        for (const auto& row : rows)
        {
            SCOPED_TRACE (juce::String (row.name) + (preset == 0 ? " at 100 %" : " at 150 %"));
            MainWindowHarness window (true, preset);
            row.arrange (window);
            ScreenMirror mirror (window.editor());
            runShown (window, mirror, 10);
            row.change (window);
            for (int i = 0; i < row.uiTicks; ++i)
            {
                window.uiTick();
                mirror.present();
                // Animations are looked at along the way, not only at their end.
                if (i % 4 == 3)
                {
                    const auto stale = mirror.staleAgainstWholePaint();
                    EXPECT_EQ (stale.pixels, 0) << "after " << (i + 1) << " UI ticks, stale at " << stale.bounds.toString();
                }
            }
            const auto stale = mirror.staleAgainstWholePaint();
            EXPECT_EQ (stale.pixels, 0) << "stale at " << stale.bounds.toString();
            if (row.shown != nullptr)
            {
                EXPECT_TRUE (row.shown (window));
            }
        }
    }
}

// Catches changes of the INFO panel, the tuner and the Dynamics preview that the program makes
// without input and that show only once something else repaints: on a library of three columns of
// levels, each change followed by the ticks after it, compared with a whole new paint.
TEST (MainWindowRepaints, InfoTunerAndDynamicsChangesAreRepainted)
{
    struct Row
    {
        const char* name;
        std::function<void (LevelWindow&)> arrange;
        std::function<void (LevelWindow&)> change;
        std::function<bool (LevelWindow&)> shown; // the row's change is really on show at its end
        int uiTicks = 20;
    };
    const Row rows[] = {
        { "pending Dynamics fade their preview into the matrix",
          [] (auto&) {},
          [] (auto& w) {
              auto settings = w.processor().getDynamicsSnapshot().settings;
              settings.initialised = true;
              settings.low = -30.0f;
              settings.high = -3.0f;
              settings.amount = 1.0f;
              w.processor().setDynamicsSettings (settings);
          },
          [] (auto& w) { return w.editor().dynamicsPreviewFade == 1.0f; } },
        { "the Dynamics are cancelled and the preview fades out",
          [] (auto& w) { w.setPendingDynamics (-30.0f, -3.0f, 1.0f); },
          [] (auto& w) { w.processor().cancelDynamics(); },
          [] (auto& w) { return w.editor().dynamicsPreviewFade == 0.0f; } },
        { "a punch target is prepared and the tuner shows",
          [] (auto&) {},
          [] (auto& w) { w.prepareTarget (1, 2); },
          [] (auto& w) { return w.editor().isRetakeTunerVisible(); } },
        { "the tuner's live level moves",
          [] (auto& w) { w.prepareTarget (1, 2); },
          [] (auto& w) { feedInput (w.processor(), 4, 0.3f); },
          [] (auto& w) { return w.editor().tunerNeedle.displayDb > -60.0f; } },
        { "a selected cell's take is trimmed anew",
          [] (auto& w) { w.selectCell (1, 1); },
          [] (auto& w) { w.changeSample (1, 1, [] (Processor::CapturedSample& sample) { sample.peak *= 0.5f; }); },
          [] (auto& w) { return w.editor().selectedColumn == 1 && w.editor().infoWaveformSnapshot.valid; } },
    };
    for (const int preset : { 0, 2 })
    {
        for (const auto& row : rows)
        {
            SCOPED_TRACE (juce::String (row.name) + (preset == 0 ? " at 100 %" : " at 200 %"));
            // Unevenly spaced columns, so that any curve proposes gains.
            LevelWindow info (preset, { { -30.0f, -29.0f }, { -24.0f, -23.0f }, { -10.0f, -9.0f } });
            row.arrange (info);
            ScreenMirror mirror (info.editor());
            runShown (info.window, mirror, 10);
            row.change (info);
            for (int i = 0; i < row.uiTicks; ++i)
            {
                info.window.uiTick();
                mirror.present();
                if (i % 5 == 4)
                {
                    const auto stale = mirror.staleAgainstWholePaint();
                    EXPECT_EQ (stale.pixels, 0) << "after " << (i + 1) << " UI ticks, stale at " << stale.bounds.toString();
                }
            }
            EXPECT_TRUE (row.shown (info));
        }
    }
}

// Catches a window that stops redrawing at a new scale: a new UI scale repaints it whole, at its
// new size.
TEST (MainWindowRepaints, ANewUiScaleRepaintsTheWholeWindow)
{
    MainWindowHarness window (true, 1);
    auto& e = window.editor();
    window.fill (5, 5, 25, false);
    window.uiTick();
    ScreenMirror mirror (e);
    e.applyUiScalePreset (Editor::uiScale200, false);
    window.uiTick();
    ASSERT_EQ (e.getWidth(), 1400);
    const auto region = mirror.present();
    EXPECT_TRUE (region.containsRectangle (e.getLocalBounds())) << describe (region);
    EXPECT_EQ (mirror.staleAgainstWholePaint().pixels, 0);
    e.applyUiScalePreset (Editor::uiScale100, false);
    window.uiTick();
    mirror.present();
    EXPECT_EQ (mirror.staleAgainstWholePaint().pixels, 0);
}

// Catches input the window handles without showing it: a press on a child control (RESET) or on
// the painted window, and a key, repaint the window whole.
TEST (MainWindowRepaints, InputRepaintsTheWholeWindow)
{
    MainWindowHarness window;
    auto& e = window.editor();
    window.fill (5, 5, 25, false);
    window.uiTick();
    ScreenMirror mirror (e);

    window.press (window.centreOf (e.clearButton));
    EXPECT_TRUE (mirror.pending().containsRectangle (e.getLocalBounds()));
    window.release (window.centreOf (e.clearButton));
    window.deliverPostedMessages();
    mirror.present();
    EXPECT_EQ (mirror.staleAgainstWholePaint().pixels, 0);

    e.clearDialog.reset();
    mirror.present();
    window.click (e.getCellBounds (e.matrixArea, 3, 3).getCentre());
    EXPECT_TRUE (mirror.pending().containsRectangle (e.getLocalBounds()));
    mirror.present();

    e.grabKeyboardFocus();
    window.pressKey (juce::KeyPress (juce::KeyPress::leftKey));
    EXPECT_TRUE (mirror.pending().containsRectangle (e.getLocalBounds()));
    mirror.present();
    EXPECT_EQ (mirror.staleAgainstWholePaint().pixels, 0);
}
