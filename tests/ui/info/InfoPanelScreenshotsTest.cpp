// Renders the INFO panel's states at 100 % and 200 %: the WAVEFORM editor (compact, with PENDING in
// its header; expanded at FIT, in the start and tail views, zoomed, with OVERLAY, with pending
// edits, with an open entry), NO SAMPLE, a finished take waiting for ACCEPT (compact and expanded,
// with an edit pending, DYNAMICS) and the panel after ACCEPT, the DYNAMICS view wide and narrow
// (incomplete, pending, overlap, clipping), the TUNER (compact, split, pending Dynamics, no
// corridor, a hit, the notice of a refused TARGET press), the Auto Trim question and a lit stepper.
// With ZQ_SCREENSHOT_DIR set (scripts/screenshots-info) the pictures are written for a look by eye;
// in every run each render is checked for its size and for the texts of what it shows (the panel's
// band, or what is on top of the window): whole, inside their boxes and apart.

#include "InfoPanelHarness.h"

using namespace zorvi::ui::testing;

namespace
{
juce::String suffixFor (int preset)
{
    return preset == 2 ? "-200" : "-100";
}

// The panel's band of the window (or the whole window), saved under its name.
void save (InfoWindow& w, const juce::String& name, int preset, bool wholeWindow = false)
{
    const auto image = w.render();
    const float scale = w.editor().getUiScaleFactor();
    EXPECT_EQ (image.getWidth(), juce::roundToInt (700.0f * scale)) << name;
    const auto band = wholeWindow ? image.getBounds()
                                  : (w.editor().infoPanelArea.expanded (6).toFloat() * scale).toNearestInt().getIntersection (image.getBounds());
    saveScreenshotIfRequested (image.getClippedImage (band), "info-" + name + suffixFor (preset));
    auto& shown = wholeWindow ? frontmostCover (w.editor()) : w.editor();
    EXPECT_GT (expectTextsWholeAndApart (shown, name + suffixFor (preset), scale, {}, wholeWindow ? juce::Rectangle<float>() : band.toFloat()), 0u)
        << name;
}

const std::vector<std::vector<float>> columns5 { { -36.0f, -35.0f, -34.5f }, { -30.0f, -28.5f, -29.0f }, { -22.0f, -21.0f, -23.0f },
                                                 { -15.0f, -14.0f, -16.5f }, { -8.0f, -7.0f, -9.0f } };
} // namespace

// Catches a state that fails to render at either scale, or shows a text cut short, out of its box
// or over another.
TEST (InfoPanelScreenshots, States)
{
    for (const int preset : { 0, 2 })
    {
        SCOPED_TRACE (preset);
        {
            InfoWindow w (preset);
            auto& e = w.editor();
            w.selectCell (1, 1);
            save (w, "waveform-compact", preset);
            w.setExpanded (true);
            save (w, "waveform-expanded-fit", preset);
            w.click (e.infoRegions.preView);
            save (w, "waveform-expanded-start", preset);
            w.click (e.infoRegions.fadeView);
            save (w, "waveform-expanded-tail", preset);
            e.zoomInfoWaveformAt (w.centre (e.infoRegions.waveformArea), 0.25);
            save (w, "waveform-expanded-zoom", preset);
            w.click (e.infoRegions.fitView);
            w.click (e.infoRegions.overlayButton);
            save (w, "waveform-expanded-overlay", preset);
            w.click (e.infoRegions.offsetValue);
            w.typeValue ("2");
            w.click (e.infoRegions.fadeCurve);
            w.click (e.infoRegions.endValue);
            w.typeValue ("240");
            save (w, "waveform-expanded-pending", preset);
            w.click (e.infoRegions.fadeValue);
            save (w, "waveform-expanded-entry", preset);
            e.closeInfoValueEditorWithoutCommit();
            e.selectCaptureSlot (2, true);
            save (w, "no-sample", preset);
        }
        {
            LevelWindow w (preset, columns5, 2);
            w.setExpanded (true);
            w.showDynamics();
            save (w, "dynamics-wide", preset);
        }
        {
            LevelWindow w (preset, { { -30.0f, -29.0f }, { -20.0f }, { -10.0f, -9.0f } });
            w.showDynamics();
            save (w, "dynamics-narrow-incomplete", preset);
        }
        {
            LevelWindow w (preset, columns5);
            w.showDynamics();
            w.setPendingDynamics (-40.0f, -6.0f, 0.8f);
            save (w, "dynamics-narrow-pending", preset);
        }
        {
            LevelWindow w (preset, { { -30.0f, -20.0f }, { -25.0f, -15.0f }, { -10.0f, -9.0f } });
            w.showDynamics();
            save (w, "dynamics-narrow-overlap", preset);
            w.setExpanded (true);
            save (w, "dynamics-wide-overlap", preset);
        }
        {
            LevelWindow w (preset, { { -12.0f, -11.0f }, { -3.0f, -2.0f } });
            w.processor().captureSlots[0].outputGainDb = 6.0f;
            ++w.processor().sampleEditGeneration;
            w.showDynamics();
            save (w, "dynamics-narrow-clipping", preset);
        }
        {
            LevelWindow w (preset, columns5);
            w.prepareTarget (2, 5);
            save (w, "tuner-compact", preset);
            w.editor().punchHitDb = -21.5f;
            w.editor().punchHitAlpha = 1.0f;
            w.editor().tunerNeedle.displayDb = -24.0f;
            save (w, "tuner-hit", preset);
            w.setExpanded (true);
            save (w, "tuner-split", preset);
            w.setPendingDynamics (-40.0f, -4.0f, 1.0f);
            save (w, "tuner-pending", preset);
            // A TARGET press while the input is listened to: refused in a notice.
            w.processor().listening = true;
            w.click (w.editor().infoRegions.tunerTargetHandle);
            w.processor().listening = false;
            EXPECT_NE (w.editor().noticeDialog, nullptr);
            save (w, "tuner-notice-pause", preset, true);
        }
        {
            LevelWindow w (preset, { { -30.0f, -30.0f }, { -20.0f, -20.0f }, { -29.85f, -29.85f } });
            w.prepareTarget (1, 3);
            save (w, "tuner-no-corridor", preset);
        }
        {
            InfoWindow w (preset, 7, 3);
            auto& e = w.editor();
            w.window.holdJobs();
            w.window.settleInstrumentScan();
            w.selectCell (5, 0);
            w.setExpanded (true);
            w.click (e.infoRegions.offsetValue);
            w.typeValue ("4");
            w.click (e.infoRegions.autoTrim);
            EXPECT_NE (e.choiceDialog, nullptr);
            save (w, "autotrim-dialog", preset, true);
        }
        {
            // A finished take waiting for ACCEPT, with an END edit pending, then accepted.
            InfoWindow w (preset);
            auto& e = w.editor();
            w.window.holdJobs();
            w.window.settleInstrumentScan();
            w.openAcceptReadyReview();
            EXPECT_TRUE (e.liveReviewAcceptReady());
            save (w, "accept-compact", preset);
            const auto end = e.infoRegions.endHandle;
            w.drag (end.getCentre(), end.getCentre().translated (-12.0f, 0.0f));
            EXPECT_TRUE (e.infoEditsPending());
            save (w, "accept-compact-pending", preset);
            w.setExpanded (true);
            save (w, "accept-expanded-pending", preset);
            e.cancelInfoCellEdits();
            save (w, "accept-expanded", preset);
            w.click (e.infoRegions.dynamicsTab);
            save (w, "accept-expanded-dynamics", preset);
            w.click (e.infoRegions.waveformTab);
            w.window.clickOn (e.liveReviewButtons[0]);
            EXPECT_TRUE (w.window.runJobs());
            save (w, "after-accept-expanded", preset);
            w.setExpanded (false);
            save (w, "after-accept-compact", preset);
        }
        {
            // The compact header with its PAD and PENDING.
            InfoWindow w (preset);
            w.selectCell (1, 1);
            w.click (w.editor().infoRegions.fadeCurve);
            save (w, "waveform-compact-pending", preset);
        }
        {
            InfoWindow w (preset);
            w.window.move (w.editor().roundRobinStepperArea.toFloat().getCentre());
            save (w, "stepper-hover", preset, true);
        }
    }
}
