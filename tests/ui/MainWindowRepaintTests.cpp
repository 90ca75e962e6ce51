// The main window's repaint policy: an idle window asks for no repaint at all, what changes is
// repainted where it shows (never the whole window on every tick), and nothing the window shows
// goes stale. Each test watches the window through a ScreenMirror: the picture the screen would
// show when only the areas the window asked for are painted, compared with a whole new paint.

#include "MainWindowHarness.h"
#include "ScreenMirror.h"
#include "support/AllocationCounter.h"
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

// A take of one slot (the first unless told) as a capture files it, after the ones already in the
// library.
void fileOneMoreTake (Processor& p, float peak, int slot = 0)
{
    const std::lock_guard<std::mutex> lock (p.samplesMutex);
    const int order = p.nextSourceOrder.load();
    auto take = makeTestSample (peak, order);
    if (slot != 0)
    {
        std::swap (take.slotChannelStarts[0], take.slotChannelStarts[(size_t) slot]);
        std::swap (take.slotChannelCounts[0], take.slotChannelCounts[(size_t) slot]);
        std::swap (take.slotPeaks[0], take.slotPeaks[(size_t) slot]);
        std::swap (take.slotRms[0], take.slotRms[(size_t) slot]);
        auto& overviews = take.slotWaveforms.writable();
        std::swap (overviews.slotWaveformMinimum[0], overviews.slotWaveformMinimum[(size_t) slot]);
        std::swap (overviews.slotWaveformMaximum[0], overviews.slotWaveformMaximum[(size_t) slot]);
    }
    p.samples.push_back (std::move (take));
    p.liveReviewUndo.push_back ({ order, nullptr });
    p.nextSourceOrder = order + 1;
    p.lastRecording = order + 1;
    p.rebuildMatrixLocked();
    p.filledCellCount = (int) p.samples.size();
    p.matrixComplete = (int) p.samples.size() >= p.columns.load() * p.rows.load();
    ++p.sampleEditGeneration;
}

void disconnectAllSlots (Processor& processor)
{
    for (int slot = 0; slot < Processor::numCaptureSlots; ++slot)
        processor.setCaptureSlotInput (slot, -1, false);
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
// the cost of a full repaint 60 times a second on an idle machine; at 100 % and at 200 %, where a
// needless repaint costs four times the pixels.
TEST (MainWindowRepaints, AnIdleWindowAsksForNoRepaint)
{
    struct Row
    {
        const char* name;
        std::function<void (MainWindowHarness&)> arrange;
        // The UI tick allocates nothing (the hover help looks the pointer's sentence up on every
        // UI tick, and the punch statistics the tuner reads are worked out afresh each time).
        bool allocationFree = true;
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
          },
          false },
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
          },
          false },
    };
    for (const int preset : { 0, 2 })
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.name) + (preset == 0 ? " at 100 %" : " at 200 %"));
        MainWindowHarness window (true, preset);
        ASSERT_EQ (window.editor().getUiScaleFactor(), preset == 0 ? 1.0f : 2.0f);
        row.arrange (window);
        // Everything that fades in or settles comes to rest (the help box shows after 1.8 s, the
        // project button takes its first label after 3.8 s).
        ScreenMirror mirror (window.editor());
        runShown (window, mirror, 260);
        auto& e = window.editor();
        const int reading = e.matrixCellsRevision;
        for (int i = 0; i < 250; ++i)
            window.uiTick();
        EXPECT_TRUE (mirror.pending().isEmpty()) << "asked to repaint " << describe (mirror.pending());
        EXPECT_EQ (e.matrixCellsRevision, reading) << "the matrix's cells read from the library again while it stood still";

        // Nor does its tick allocate, apart from the slow checks (scale fit, device sync, preset
        // comparison), which run every 60, 30 and 240 UI ticks.
        for (int i = 0; i < 60; ++i)
        {
            std::size_t allocations = 0;
            {
                const zorvi::test::ScopedAllocationCounter counter;
                window.uiTick();
                allocations = counter.getCount();
            }
            const bool slowCheck = e.scaleFitCounter == 0 || e.deviceSyncCounter == 0 || (e.presetButton.isVisible() && e.presetCheckCounter == 0);
            if (row.allocationFree && ! slowCheck)
            {
                EXPECT_EQ (allocations, 0u) << "allocations in an idle UI tick";
            }
        }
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
        if (ticksUntilStill % 5 == 0) // each segment the falling level and its hold leave goes dark
        {
            EXPECT_EQ (mirror.staleAgainstWholePaint (0, windowPixels (e, e.slotMeterAreas[0])).pixels, 0) << "tick " << ticksUntilStill;
        }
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

    for (int i = 0; i < 30; ++i)
    {
        // The live waveform and the meter's lit segments are repainted where they were and where
        // they are now.
        juce::RectangleList<int> moving;
        for (const auto view : { View::listenFace, View::slotMeter, View::liveWaveform })
            moving.add (windowPixels (e, e.viewArea (view)).expanded (1));
        feedInput (window.processor(), 2, 0.005f + 0.005f * (float) (i % 3));
        window.uiTick();
        for (const auto view : { View::slotMeter, View::liveWaveform })
            moving.add (windowPixels (e, e.viewArea (view)).expanded (1));
        const auto region = mirror.present();
        EXPECT_FALSE (region.isEmpty()) << "LISTEN pulses while listening";
        for (const auto& area : region)
            EXPECT_TRUE (moving.containsRectangle (area)) << area.toString() << " is not LISTEN, the meter or the live waveform";
        auto inDisplay = region;
        inDisplay.clipTo (windowPixels (e, e.waveformDisplayArea));
        EXPECT_LT (inDisplay.getBounds().getHeight(), windowPixels (e, e.waveformDisplayArea).getHeight() * 2 / 3)
            << "a quiet envelope repaints its own band of the recording view, not the read-out and LEARN below it";
        auto inMeter = region;
        inMeter.clipTo (windowPixels (e, e.slotMeterAreas[0]));
        EXPECT_LT (inMeter.getBounds().getHeight(), windowPixels (e, e.slotMeterAreas[0]).getHeight() / 2)
            << "a quiet level repaints the meter's lower segments, not the unlit ones above it";
    }
    EXPECT_EQ (mirror.staleAgainstWholePaint().pixels, 0);
    EXPECT_EQ (window.processor().nextSourceOrder.load(), 0) << "nothing was captured";
}

// Catches a view's repaint that draws the header's logo again (the costliest drawing in the header)
// although the logo lies outside every area being repainted: at 200 %, the scaled context answers
// for the whole span of the region, so listening drew the logo 60 times a second.
TEST (MainWindowRepaints, ListeningAt200PercentLeavesTheLogoUndrawn)
{
    // The logo as a plain shape that counts its paints.
    struct CountingLogo : juce::DrawablePath
    {
        CountingLogo()
        {
            juce::Path shape;
            shape.addRectangle (0.0f, 0.0f, 130.0f, 50.0f);
            setPath (shape);
            setFill (juce::Colours::orange);
        }
        void paint (juce::Graphics& g) override
        {
            ++paints;
            juce::DrawablePath::paint (g);
        }
        int paints = 0;
    };

    MainWindowHarness window (true, 2);
    auto& e = window.editor();
    ASSERT_EQ (e.getUiScaleFactor(), 2.0f);
    auto logo = std::make_unique<CountingLogo>();
    auto* counter = logo.get();
    e.logoDrawable = std::move (logo);
    window.learnFloors();
    window.processor().noiseFloorDb[0] = -30.0f;
    window.processor().setListening (true);
    ScreenMirror mirror (e);
    runShown (window, mirror, 20);

    counter->paints = 0;
    int repainted = 0;
    for (int i = 0; i < 20; ++i)
    {
        feedInput (window.processor(), 2, 0.005f + 0.005f * (float) (i % 3));
        window.uiTick();
        repainted += mirror.present().isEmpty() ? 0 : 1;
    }
    EXPECT_EQ (repainted, 20) << "the waveform, the meter and LISTEN move";
    EXPECT_EQ (counter->paints, 0) << "the logo lies outside what moves";
    EXPECT_EQ (mirror.staleAgainstWholePaint().pixels, 0);
    EXPECT_GT (counter->paints, 0) << "a whole paint draws the logo";
}

// Catches a pulsing glow that leaves a ring of its wider self behind when it shrinks (its repaint
// area follows the glow's radius) or a kept glow drawn at an old radius: at 200 %, as the clock
// moves LISTEN's bars through their whole pulse, the screen equals a whole new paint every tenth
// tick and at the end.
TEST (MainWindowRepaints, LISTENsPulsingGlowLeavesNothingBehindAt200Percent)
{
    MainWindowHarness window (true, 2);
    auto& e = window.editor();
    window.learnFloors();
    window.processor().noiseFloorDb[0] = -30.0f;
    window.processor().setListening (true);
    window.processor().review = false; // LISTEN's face stands in the header, not the review's buttons
    ScreenMirror mirror (e);
    runShown (window, mirror, 5);
    ASSERT_FALSE (e.viewArea (View::listenPulse).isEmpty()) << "LISTEN shows its pulsing bars";

    juce::Rectangle<int> smallest, largest;
    for (int i = 0; i < 70; ++i)
    {
        e.clock.advance (9.0); // a pulse lasts 628 ms: seventy ticks of 9 ms cover it
        feedInput (window.processor(), 1, 0.005f);
        window.uiTick();
        mirror.present();
        const auto pulse = windowPixels (e, e.viewArea (View::listenPulse));
        if (smallest.isEmpty() || pulse.getWidth() < smallest.getWidth())
            smallest = pulse;
        largest = pulse.getWidth() > largest.getWidth() ? pulse : largest;
        if (i % 10 == 0)
        {
            EXPECT_EQ (mirror.staleAgainstWholePaint().pixels, 0) << "tick " << i;
        }
    }
    EXPECT_LT (smallest.getWidth(), largest.getWidth()) << "the area follows the glow";
    EXPECT_EQ (mirror.staleAgainstWholePaint().pixels, 0);

    // Every pixel a glow draws lies in the area of its radius: against the smallest glow (the
    // pulse at its lowest), a wider one differs nowhere outside its own area.
    e.clock.freezeAt (471.24);
    const auto smallestGlow = window.render();
    for (const double ms : { 560.0, 640.0, 720.0, 800.0, 900.0, 1000.0 })
    {
        e.clock.freezeAt (ms);
        const auto area = windowPixels (e, e.makeListenPulseShown().area);
        const auto picture = window.render();
        const juce::Image::BitmapData a (smallestGlow, juce::Image::BitmapData::readOnly), b (picture, juce::Image::BitmapData::readOnly);
        int outside = 0, inside = 0;
        for (int y = 0; y < picture.getHeight(); ++y)
            for (int x = 0; x < picture.getWidth(); ++x)
                if (a.getPixelColour (x, y) != b.getPixelColour (x, y))
                    ++(area.contains (x, y) ? inside : outside);
        EXPECT_EQ (outside, 0) << ms << " ms, area " << area.toString();
        EXPECT_GT (inside, 0) << ms << " ms";
    }
    EXPECT_LE (e.listenBarsShadow.masksMade(), 16) << "one mask per radius, kept";
}

// Catches the noise-floor hint bubble coming out of a partial repaint other than it comes out of a
// whole paint: the window's own views repaint areas that cut across it (the recording view while
// LEARN's flash decays, the live waveform while listening), and a shadow whose mask is cropped to
// such a clip leaves a row of pixels a unit off. At 100 % and 200 %, quiet and listening, through
// the fade in, the hold and the fade out, the bubble's box and shadow equal a whole new paint to
// the unit at every tick, and the whole window does within the usual tolerance.
TEST (MainWindowRepaints, TheNoiseFloorHintLeavesNothingBehindAsItFades)
{
    for (const bool listening : { false, true })
    {
        for (const int preset : { 0, 2 })
        {
            SCOPED_TRACE (juce::String (listening ? "listening" : "quiet") + (preset == 0 ? " at 100 %" : " at 200 %"));
            MainWindowHarness window (true, preset);
            auto& e = window.editor();
            if (listening)
            {
                window.learnFloors();
                window.processor().setListening (true);
            }
            ScreenMirror mirror (e);
            runShown (window, mirror, 10);
            e.showNoiseFloorRequiredHint();
            // The box at its lowest (fully shown) and highest (faded) with the shadow's reach.
            const auto bubble = windowPixels (e, zorvi::ui::noiseFloorHintBox (e.learnButtonArea, 1.0f)
                                                     .getUnion (zorvi::ui::noiseFloorHintBox (e.learnButtonArea, 0.0f))
                                                     .getSmallestIntegerContainer()
                                                     .expanded (8));
            int staleTicks = 0;
            for (int i = 0; i < 340; ++i) // the hint holds 4.5 s, then fades: 340 ticks of 16 ms
            {
                if (listening)
                    feedInput (window.processor(), 1, 0.2f + 0.15f * (float) (i % 5));
                window.uiTick();
                mirror.present();
                const auto exact = mirror.staleAgainstWholePaint (0, bubble), near = mirror.staleAgainstWholePaint();
                if ((exact.pixels > 0 || near.pixels > 0) && staleTicks++ == 0)
                    ADD_FAILURE() << "after " << (i + 1) << " UI ticks (hint opacity " << e.noiseFloorHintAlpha << "), the bubble stale at "
                                  << exact.bounds.toString() << ", the window at " << near.bounds.toString();
            }
            EXPECT_EQ (staleTicks, 0);
            EXPECT_EQ (e.noiseFloorHintAlpha, 0.0f) << "the hint is gone";
            EXPECT_FALSE (e.noiseFloorHintBubble.isVisible());
        }
    }
}

// Catches a live waveform whose repaint band is narrower than what its envelope and shadow draw
// (a loud passage followed by a quiet one would leave the loud envelope's edges behind), or a band
// that does not follow the envelope: at 200 %, as input rises and falls, the screen equals a whole
// new paint after each level, to the last unit of every channel, and a picture of one envelope
// differs from another only within their two areas.
TEST (MainWindowRepaints, TheLiveWaveformLeavesNothingOfAnEarlierEnvelopeAt200Percent)
{
    MainWindowHarness window (true, 2);
    auto& e = window.editor();
    ScreenMirror mirror (e);
    runShown (window, mirror, 3);

    juce::Rectangle<int> quiet, loud;
    const float levels[] = { 0.9f, 0.6f, 0.3f, 0.1f, 0.03f, 0.01f, 0.003f, 0.0f, 0.5f, 0.0f };
    for (const float level : levels)
    {
        for (int i = 0; i < 12; ++i) // the ring holds about a second of input: 12 ticks of 4 blocks
        {
            feedInput (window.processor(), 4, level);
            window.uiTick();
            mirror.present();
        }
        const auto area = e.viewArea (View::liveWaveform);
        if (level == 0.9f)
            loud = area;
        if (level == 0.003f)
            quiet = area;
        const auto stale = mirror.staleAgainstWholePaint (0, windowPixels (e, e.waveformDisplayArea));
        EXPECT_EQ (stale.pixels, 0) << "after input at " << level << ": " << stale.bounds.toString();
    }
    EXPECT_LT (quiet.getHeight(), loud.getHeight()) << "the band follows the envelope";
    EXPECT_LT (quiet.getHeight(), e.waveformDisplayArea.getHeight() * 2 / 3) << "a quiet envelope repaints a narrow band";

    // Every pixel an envelope draws lies in its area: two envelopes differ only within theirs.
    const auto pictureAt = [&] (float level, juce::Rectangle<int>& area) {
        feedInput (window.processor(), 40, level); // the whole ring at the one level
        area = windowPixels (e, e.viewArea (View::liveWaveform));
        return window.render();
    };
    juce::Rectangle<int> quietArea, loudArea;
    const auto quietPicture = pictureAt (0.004f, quietArea);
    const auto loudPicture = pictureAt (0.8f, loudArea);
    const juce::Image::BitmapData a (quietPicture, juce::Image::BitmapData::readOnly), b (loudPicture, juce::Image::BitmapData::readOnly);
    int outside = 0, inside = 0;
    for (int y = 0; y < loudPicture.getHeight(); ++y)
        for (int x = 0; x < loudPicture.getWidth(); ++x)
            if (a.getPixelColour (x, y) != b.getPixelColour (x, y))
                ++(quietArea.getUnion (loudArea).contains (x, y) ? inside : outside);
    EXPECT_EQ (outside, 0) << "quiet " << quietArea.toString() << ", loud " << loudArea.toString();
    EXPECT_GT (inside, 0);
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

// Catches a view whose change check misses one of its inputs, or sees it a tick late: each row
// changes one thing a view shows, as the audio thread, the program or a user would, and the very
// next UI tick asks for the view's whole area (where it lies after the change) and leaves nothing
// stale; at 100 % and at 200 %.
TEST (MainWindowRepaints, EachInputOfAViewRepaintsItOnTheNextTick)
{
    struct Row
    {
        const char* name;
        View view;
        std::function<void (MainWindowHarness&)> arrange;
        std::function<void (MainWindowHarness&)> change;
    };
    const auto recorded = [] (MainWindowHarness& w) {
        w.learnFloors();
        w.processor().setCaptureSlotInput (1, 1, false);
        w.fill (5, 5, 25, false);
    };
    const auto listening = [recorded] (MainWindowHarness& w) {
        recorded (w);
        w.processor().review = true;
        w.processor().reviewOpened = true;
        w.processor().setListening (true);
    };
    const Row rows[] = {
        // The slot cards.
        { "a slot is soloed", View::slotCards, recorded, [] (auto& w) { w.processor().captureSlots[1].solo = true; } },
        { "a slot is muted", View::slotCards, recorded, [] (auto& w) { w.processor().captureSlots[0].muted = true; } },
        { "a slot's polarity flips", View::slotCards, recorded, [] (auto& w) { w.processor().toggleCaptureSlotPolarity (0); } },
        { "the lead moves to another slot", View::slotCards,
          [] (auto& w) {
              w.learnFloors();
              w.processor().setCaptureSlotInput (1, 1, false);
          },
          [] (auto& w) { w.processor().setLeadCaptureSlot (1); } },
        { "a slot turns stereo", View::slotCards, recorded, [] (auto& w) { w.processor().captureSlots[0].stereo = true; } },
        { "a slot is renamed", View::slotCards, recorded, [] (auto& w) { w.processor().setCaptureSlotName (0, "KICK IN"); } },
        { "a slot's output gain moves", View::slotCards, recorded, [] (auto& w) { w.processor().captureSlots[1].outputGainDb = -3.0f; } },
        { "a slot is switched off", View::slotCards, recorded, [] (auto& w) { w.processor().toggleCaptureSlotEnabled (1); } },
        { "a slot is given an input", View::slotCards, [] (auto&) {}, [] (auto& w) { w.processor().setCaptureSlotInput (2, 0, false); } },
        { "the first take is filed", View::slotCards,
          [] (auto& w) {
              w.learnFloors();
              w.fill (5, 5, 0, false);
          },
          [] (auto& w) { fileOneMoreTake (w.processor(), 0.6f); } },
        { "a take of a slot without an input is filed", View::slotCards, recorded, [] (auto& w) { fileOneMoreTake (w.processor(), 0.6f, 3); } },
        { "a slot's stems are imported", View::slotCards, recorded, [] (auto& w) { w.processor().importedSlotMask = 1 << 4; } },
        // The slot cards while listening in a live review (the meter and the live waveform repaint
        // on their own ticks; the cards only when one of their inputs moves).
        { "a slot is soloed while listening", View::slotCards, listening, [] (auto& w) { w.processor().captureSlots[1].solo = true; } },
        { "a slot's output gain moves while listening", View::slotCards, listening,
          [] (auto& w) { w.processor().captureSlots[0].outputGainDb = -6.5f; } },
        { "a slot is renamed while listening", View::slotCards, listening, [] (auto& w) { w.processor().setCaptureSlotName (1, "SNARE TOP"); } },
        { "a slot is switched off while listening", View::slotCards, listening, [] (auto& w) { w.processor().toggleCaptureSlotEnabled (1); } },
        { "a take of a slot without an input is filed while listening", View::slotCards, listening,
          [] (auto& w) { fileOneMoreTake (w.processor(), 0.6f, 3); } },
        // LISTEN's face, dimmed while the active slots' floors are missing.
        { "the floors are learned", View::listenFace, [] (auto& w) { w.processor().setCaptureSlotInput (0, 0, false); },
          [] (auto& w) { w.learnFloors(); } },
        { "a floor is forgotten", View::listenFace,
          [] (auto& w) {
              w.processor().setCaptureSlotInput (0, 0, false);
              w.learnFloors();
          },
          [] (auto& w) { w.processor().noiseFloorLearned[0] = false; } },
        // The live waveform: the first levels in an empty ring.
        { "the first levels arrive", View::liveWaveform, [] (auto&) {}, [] (auto& w) { feedInput (w.processor(), 12, 0.5f); } },
        // LISTEN's pulse, which shows only while listening.
        { "listening starts", View::listenPulse,
          [] (auto& w) {
              w.learnFloors();
              w.processor().noiseFloorDb[0] = -30.0f;
          },
          [] (auto& w) {
              w.processor().setListening (true);
              w.processor().review = false; // LISTEN's face stands in the header, not the review's buttons
          } },
        // The INFO panel's recording lines: the filled cells, listening and a capture.
        { "a take fills one more cell", View::infoPanel,
          [] (auto& w) {
              w.learnFloors();
              w.fill (5, 5, 7, false);
          },
          [] (auto& w) { fileOneMoreTake (w.processor(), 0.6f); } },
        { "listening starts, in INFO", View::infoPanel,
          [] (auto& w) {
              w.learnFloors();
              w.fill (5, 5, 7, false);
          },
          [] (auto& w) { w.processor().listening = true; } },
        { "a capture starts, in INFO", View::infoPanel,
          [] (auto& w) {
              w.learnFloors();
              w.fill (5, 5, 7, false);
              w.processor().listening = true;
          },
          [] (auto& w) { w.processor().capturing = true; } },
        { "the matrix grows", View::infoPanel, recorded, [] (auto& w) { w.processor().setMatrixDimensions (6, 5); } },
        // The matrix of the shown slot, outside a cross-fade.
        { "the shown slot's output gain moves", View::matrix, recorded, [] (auto& w) { w.processor().captureSlots[0].outputGainDb = 4.0f; } },
        { "the shown slot is switched off", View::matrix, recorded, [] (auto& w) { w.processor().toggleCaptureSlotEnabled (0); } },
        // The plain grid gives way to the slots' matrix when the first slot becomes available, by
        // any of the ways a slot does.
        { "a slot is given an input, in the matrix", View::matrix, [] (auto& w) { disconnectAllSlots (w.processor()); },
          [] (auto& w) { w.processor().setCaptureSlotInput (6, 0, false); } },
        { "a take of a slot without an input is filed, in the matrix", View::matrix,
          [] (auto& w) {
              disconnectAllSlots (w.processor());
              w.fill (5, 5, 0, false);
          },
          [] (auto& w) { fileOneMoreTake (w.processor(), 0.6f, 7); } },
        { "a slot's stems are imported, in the matrix", View::matrix, [] (auto& w) { disconnectAllSlots (w.processor()); },
          [] (auto& w) { w.processor().importedSlotMask = 1 << 8; } },
    };
    for (const int preset : { 0, 2 })
    {
        for (const auto& row : rows)
        {
            SCOPED_TRACE (juce::String (row.name) + (preset == 0 ? " at 100 %" : " at 200 %"));
            MainWindowHarness window (true, preset);
            auto& e = window.editor();
            row.arrange (window);
            ScreenMirror mirror (e);
            runShown (window, mirror, 40);
            ASSERT_TRUE (mirror.present().isEmpty()) << "the row's window comes to rest before the change";
            row.change (window);
            window.uiTick();
            const auto area = e.viewArea (row.view);
            ASSERT_FALSE (area.isEmpty());
            const auto region = mirror.present();
            EXPECT_TRUE (region.containsRectangle (windowPixels (e, area))) << "asked for " << describe (region) << " only";
            const auto stale = mirror.staleAgainstWholePaint();
            EXPECT_EQ (stale.pixels, 0) << "stale at " << stale.bounds.toString();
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

// Catches a part of the Dynamics graph (its handles, points and bands) left on the screen where it
// stood before a drag of the CURVE slider moved it, at 200 %: seven drags back and forth, each step,
// the release and the UI ticks after it compared with a whole new paint.
TEST (MainWindowRepaints, ACurveDragInTheDynamicsViewLeavesNothingBehindAt200Percent)
{
    LevelWindow info (2, { { -30.0f, -29.0f }, { -24.0f, -23.0f }, { -10.0f, -9.0f } });
    auto& e = info.editor();
    info.showDynamics();
    ScreenMirror mirror (e);
    runShown (info.window, mirror, 10);
    const auto amount = e.infoRegions.dynamicsAmount.toFloat();
    ASSERT_FALSE (amount.isEmpty());
    const auto at = [&amount] (float fraction) { return juce::Point<float> (amount.getX() + fraction * amount.getWidth(), amount.getCentreY()); };
    const float ends[] = { 0.05f, 0.95f, 0.3f, 0.8f, 0.1f, 0.6f, 0.4f };
    float from = 0.5f;
    for (const float to : ends)
    {
        SCOPED_TRACE ("the CURVE slider dragged from " + juce::String (from) + " to " + juce::String (to));
        info.window.press (at (from));
        info.window.tick();
        mirror.present();
        for (int step = 1; step <= 6; ++step)
        {
            info.window.drag (at (from + (to - from) * (float) step / 6.0f));
            info.window.tick();
            mirror.present();
        }
        info.window.release (at (to));
        for (int i = 0; i < 80; ++i) // the matrix's Dynamics preview fades in 200 ms
        {
            info.window.tick();
            mirror.present();
        }
        const auto stale = mirror.staleAgainstWholePaint();
        EXPECT_EQ (stale.pixels, 0) << "stale at " << stale.bounds.toString();
        from = to;
    }
    EXPECT_TRUE (info.processor().dynamicsPending.load());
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

//==================================================================================================
// What was painted is what is on record

namespace
{
// The pixels of a logical rectangle where the picture differs from a whole new paint.
int stalePixelsIn (ScreenMirror& mirror, Editor& e, juce::Rectangle<int> logical)
{
    return mirror.staleAgainstWholePaint (3, windowPixels (e, logical)).pixels;
}

// The top-level windows of the program other than the main window that are on show.
std::vector<juce::Component*> otherWindowsOnShow (Editor& e)
{
    std::vector<juce::Component*> windows;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = desktop.getComponent (i); window != nullptr && window != &e && window->isVisible())
            windows.push_back (window);
    return windows;
}

// A press and release on a top-level window through its own peer (whose pixels follow the window's
// own desktop scale), as the window system delivers it.
void clickOnWindow (juce::Component& window, juce::Component& target)
{
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto at = window.getLocalArea (&target, target.getLocalBounds()).toFloat().getCentre() * window.getDesktopScaleFactor();
    const auto time = juce::Time::currentTimeMillis();
    const auto send = [peer, at] (juce::ModifierKeys mods, juce::int64 when) {
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, mods, juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, when);
    };
    send ({}, time);
    send (juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), time + 4);
    send ({}, time + 8);
}
} // namespace

// Catches an INFO button that stays lit after the pointer has left it, when the pointer reached it
// in a drag that began on a child control (RESET above the panel): the painter took the pointer from
// the window system while the comparison took it from the window's own mouse events.
TEST (MainWindowRepaints, AnInfoButtonReachedInADragFromAChildControlGoesDarkWhenThePointerLeaves)
{
    struct Row
    {
        const char* name;
        int preset;
        juce::Rectangle<int> Editor::InfoPanelRegions::*control;
    };
    const Row rows[] = {
        { "RESET onto FIT at 100 %", 0, &Editor::InfoPanelRegions::fitView },
        { "RESET onto FIT at 200 %", 2, &Editor::InfoPanelRegions::fitView },
        { "RESET onto AUTO at 200 %", 2, &Editor::InfoPanelRegions::endMode },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        InfoWindow info (row.preset);
        auto& e = info.editor();
        info.selectCell (1, 1);
        const auto control = e.infoRegions.*(row.control);
        ASSERT_FALSE (control.isEmpty());
        ScreenMirror mirror (e);
        runShown (info.window, mirror, 10);

        const auto reset = info.window.centreOf (e.clearButton);
        const auto target = control.toFloat().getCentre();
        info.window.press (reset);
        for (int step = 1; step <= 4; ++step)
            info.window.drag (reset + (target - reset) * ((float) step / 4.0f));
        info.window.release (target);
        info.window.deliverPostedMessages();
        EXPECT_TRUE (e.clearDialog == nullptr) << "a release off RESET asks nothing";
        runShown (info.window, mirror, 3);
        EXPECT_EQ (mirror.staleAgainstWholePaint().pixels, 0) << "with the pointer on the control";

        // Away, onto the waveform (no hover look there), inside the window.
        info.window.move (e.infoRegions.waveformArea.toFloat().getCentre());
        runShown (info.window, mirror, 3);
        EXPECT_EQ (stalePixelsIn (mirror, e, control), 0) << "the control stays lit";
        EXPECT_EQ (mirror.staleAgainstWholePaint().pixels, 0);
    }
}

// Catches AUTO TRIM lit after its job's alert is answered with the pointer over it and the pointer
// then moves away, and the alert's picture left on the window once it has closed: the pointer
// comes back from another window without a move the window sees, and the window system may leave
// the uncovered area as it was (the second pass puts the alert's picture on the screen).
TEST (MainWindowRepaints, AfterAnAlertOverTheWindowIsAnsweredNothingOfItAndNoStaleHoverStays)
{
    for (const bool alertOnScreen : { false, true })
    {
        SCOPED_TRACE (alertOnScreen ? "the alert's picture on the screen" : "the hover alone");
        InfoWindow info (2);
        auto& e = info.editor();
        info.window.holdJobs();
        ASSERT_TRUE (info.window.settleInstrumentScan());
        info.selectCell (0, 0);
        e.importAlertLauncher = nullptr; // the program's own alert window
        const auto autoTrim = e.infoRegions.autoTrim;
        ASSERT_FALSE (autoTrim.isEmpty());
        ScreenMirror mirror (e);
        runShown (info.window, mirror, 10);

        info.window.click (autoTrim.toFloat().getCentre());
        ASSERT_TRUE (info.window.runJobs());
        info.window.deliverPostedMessages();
        const auto windows = otherWindowsOnShow (e);
        ASSERT_EQ (windows.size(), 1u) << "the job's report";
        auto* alert = dynamic_cast<juce::AlertWindow*> (windows.front());
        ASSERT_NE (alert, nullptr);
        juce::Button* ok = nullptr;
        for (auto* child : alert->getChildren())
            if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && ok == nullptr)
                ok = button;
        ASSERT_NE (ok, nullptr);
        runShown (info.window, mirror, 3);
        if (alertOnScreen)
            mirror.showCovering (*alert);

        // The pointer goes to the alert's OK (off the main window), answers it, and the alert goes
        // with the pointer over AUTO TRIM, which the main window has not been told of.
        info.window.move ({ -20.0f, -20.0f });
        clickOnWindow (*alert, *ok);
        for (int i = 0; i < 20 && ! otherWindowsOnShow (e).empty(); ++i)
            info.window.deliverPostedMessages();
        if (! otherWindowsOnShow (e).empty())
        {
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
            info.window.deliverPostedMessages();
            FAIL() << "the alert's OK did not close it";
        }
        info.window.pointer = autoTrim.toFloat().getCentre();
        runShown (info.window, mirror, 3);

        info.window.move (e.infoRegions.waveformArea.toFloat().getCentre());
        runShown (info.window, mirror, 3);
        EXPECT_EQ (stalePixelsIn (mirror, e, autoTrim), 0) << "AUTO TRIM stays lit";
        const auto stale = mirror.staleAgainstWholePaint();
        EXPECT_EQ (stale.pixels, 0) << "stale at " << stale.bounds.toString();
    }
}

// Catches the live waveform left dim by a paint that came between a review action (which stops the
// preview and marks the waveform inactive) and the next audio block (which marks it active again):
// the next comparison found the same state as before the action and repainted nothing.
TEST (MainWindowRepaints, APaintBetweenAReviewActionAndTheNextAudioBlockIsRepaintedAfterIt)
{
    struct Row
    {
        const char* name;
        int button; // CONTINUE, RETAKE, ONE CELL, DELETE, UNDO, STOP
    };
    const Row rows[] = {
        { "ONE CELL", 2 },
        { "FROM HERE", 2 },
        { "DELETE", 3 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        MainWindowHarness window;
        auto& e = window.editor();
        window.learnFloors();
        window.fill (3, 3, 9, true);
        e.refreshLiveReviewSelection();
        e.updateControlState();
        if (juce::String (row.name) == "FROM HERE")
            e.retakeFromHere = true;
        feedInput (window.processor(), 6, 0.0f); // silence: the live waveform is active and flat
        ASSERT_TRUE (window.processor().getWaveformDisplaySnapshot().active);
        auto& button = e.liveReviewButtons[(size_t) row.button];
        ASSERT_TRUE (button.isShowing() && button.isEnabled());
        ScreenMirror mirror (e);
        runShown (window, mirror, 10);

        window.clickOn (button);
        ASSERT_FALSE (window.processor().getWaveformDisplaySnapshot().active) << "the action stopped the preview";
        mirror.present(); // the paint the action asked for, before the next block
        feedInput (window.processor(), 1, 0.0f);
        ASSERT_TRUE (window.processor().getWaveformDisplaySnapshot().active);
        runShown (window, mirror, 3);
        EXPECT_EQ (stalePixelsIn (mirror, e, e.waveformDisplayArea), 0) << "the live waveform stays dim";
        const auto stale = mirror.staleAgainstWholePaint();
        EXPECT_EQ (stale.pixels, 0) << "stale at " << stale.bounds.toString();
    }
}

// Catches a closed menu left on the window: the window system need not ask for the area a menu
// covered, so the window repaints it itself once the menu has gone.
TEST (MainWindowRepaints, AClosedMenuLeavesNothingOfItselfOnTheWindow)
{
    for (const int preset : { 0, 2 })
    {
        SCOPED_TRACE (preset);
        MainWindowHarness window (true, preset);
        auto& e = window.editor();
        window.fill (5, 5, 25, false);
        ScreenMirror mirror (e);
        runShown (window, mirror, 10);

        juce::PopupMenu menu;
        for (const auto* text : { "100%", "150%", "200%", "A LONGER ITEM THAT WIDENS THE MENU" })
            menu.addItem (juce::String (text), [] {});
        menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&e.uiScaleButton));
        for (int i = 0; i < 50 && otherWindowsOnShow (e).empty(); ++i)
            window.deliverPostedMessages();
        const auto windows = otherWindowsOnShow (e);
        ASSERT_EQ (windows.size(), 1u);
        ASSERT_TRUE (windows.front()->getScreenBounds().intersects (e.getScreenBounds())) << "the menu lies over the window";
        runShown (window, mirror, 3);
        mirror.showCovering (*windows.front());

        juce::PopupMenu::dismissAllActiveMenus();
        for (int i = 0; i < 50 && ! otherWindowsOnShow (e).empty(); ++i)
            window.deliverPostedMessages();
        ASSERT_TRUE (otherWindowsOnShow (e).empty());
        runShown (window, mirror, 3);
        const auto stale = mirror.staleAgainstWholePaint();
        EXPECT_EQ (stale.pixels, 0) << "stale at " << stale.bounds.toString();
    }
}
