// The recording view in the header: the scrolling live waveform of one slot, the noise-floor read-out,
// the slot label and the LEARN control with its learning band; and the check made before recording.

#include "ui/editor/ClipRegion.h"
#include "ui/editor/LiveTraces.h"
#include "ui/editor/PaintCache.h"
#include "ui/editor/PluginEditor.h"

#include <cmath>

using Editor = ZorviQuendalAudioProcessorEditor;

namespace
{
juce::Colour alpha (juce::Colour colour, float value)
{
    return colour.withAlpha (juce::jlimit (0.0f, 1.0f, value));
}

// The noise-floor read-out of the selected slot for the current source.
// What the noise-floor read-out says, before it is written out: the kind of read-out and its level.
struct FloorReading
{
    enum Kind
    {
        manual,       // "NF MANUAL -40.0dB"
        automatic,    // "NF AUTO -40.0dB" (stems, instrument)
        automaticNone, // "NF AUTO --"
        learned,      // "NF -40dB"
        none          // "NF --"
    };
    Kind kind = none;
    double level = 0.0;
};

FloorReading readNoiseFloor (const ZorviQuendalAudioProcessor& processor, int slot)
{
    using Mode = ZorviQuendalAudioProcessor::InputSourceMode;
    const auto mode = processor.sourceMode.load();
    const bool manual = processor.manualNoiseFloorEnabled.load();
    const auto index = (size_t) slot;
    if (manual && mode == Mode::LiveInputs)
        return { FloorReading::manual, (double) processor.manualNoiseFloorDb.load() };
    if (mode == Mode::AudioStems)
    {
        if ((processor.noiseMask & (1 << slot)) == 0)
            return { FloorReading::automaticNone, 0.0 };
        return { FloorReading::automatic, (double) (manual ? processor.manualNoiseFloorDb.load() : processor.offlineNoise[index]) };
    }
    if (mode == Mode::VirtualInstrument)
    {
        const float level = processor.instrumentNoiseGain[index].load();
        if (level <= 0.0f)
            return { FloorReading::automaticNone, 0.0 };
        return { FloorReading::automatic, juce::jlimit (-96.0, 0.0, 20.0 * std::log10 (juce::jmax ((double) level, 1.0e-6))) };
    }
    if (! processor.noiseFloorLearned[index].load())
        return { FloorReading::none, 0.0 };
    return { FloorReading::learned, (double) juce::roundToInt (processor.noiseFloorDb[index].load()) };
}

juce::String noiseFloorText (const FloorReading& reading)
{
    switch (reading.kind)
    {
        case FloorReading::manual: return "NF MANUAL " + juce::String ((float) reading.level, 1) + "dB";
        case FloorReading::automatic: return "NF AUTO " + juce::String (reading.level, 1) + "dB";
        case FloorReading::automaticNone: return "NF AUTO --";
        case FloorReading::learned: return "NF " + juce::String ((int) reading.level) + "dB";
        case FloorReading::none: break;
    }
    return "NF --";
}

// The blur radius of the envelope's shadow, in units.
constexpr int liveWaveformShadowRadius = 8;

// Where the envelope lies in the display: it runs 9 units in from either side, and 7 units in from
// the top and bottom, about its centre line.
struct EnvelopeGeometry
{
    explicit EnvelopeGeometry (juce::Rectangle<int> view)
        : width (juce::jmax (0.0f, (float) view.getWidth() - 18.0f)),
          height (juce::jmax (0.0f, (float) view.getHeight() - 14.0f)),
          left ((float) view.getX() + 9.0f),
          centre ((float) view.getY() + 7.0f + height / 2.0f)
    {
    }

    // A level's height above the centre line, lowered by a gain (the learning band's); the lower
    // trace reaches 0.72 of it below the line.
    float amplitude (float level, float gain = 1.0f) const noexcept
    {
        return juce::jmin (1.0f, std::sqrt (juce::jmax (0.0f, level))) * gain * 0.48f * height;
    }

    float width, height, left, centre;
};

// What the live waveform may touch: its traces at their full height (the learning band only
// lowers them), their strokes (0.6 units either side), and the shadow round the strokes, whose mask
// reaches its radius and one unit more, and half a unit more where a scaled window resamples it.
// Without levels, the centre line.
juce::Rectangle<int> liveWaveformReach (juce::Rectangle<int> view, const zorvi::ui::LiveWaveformShown& wave)
{
    if (view.isEmpty())
        return {};
    const EnvelopeGeometry envelope (view);
    float highest = 0.0f;
    if (wave.hasLevels)
        for (const float level : wave.levels)
            highest = juce::jmax (highest, envelope.amplitude (level));
    const float reach = wave.hasLevels ? (float) liveWaveformShadowRadius + 2.5f : 2.0f;
    const auto traces = juce::Rectangle<float>::leftTopRightBottom (envelope.left, envelope.centre - highest, envelope.left + envelope.width,
                                                                   envelope.centre + 0.72f * highest);
    return traces.expanded (reach).getSmallestIntegerContainer().getIntersection (view);
}

// The display's plate, a rectangle on whole units with corners of 2 units, filled to the pixels
// fillRoundedRectangle gives. Between its corners every row is covered wholly from side to side:
// where the context draws whole units on whole pixels (100 % and 200 %) those rows are blended
// straight, and only the rows of the corners go through the plate's path, clipped to them (a row's
// coverage is the same whatever other rows the clip leaves).
void fillDisplayPlate (juce::Graphics& g, juce::Rectangle<float> plate, juce::Colour colour)
{
    constexpr float corner = 2.0f;
    g.setColour (colour);
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto whole = plate.toNearestInt();
    if ((scale != 1.0f && scale != 2.0f) || whole.toFloat() != plate || whole.getHeight() <= 2 * (int) corner
        || whole.getWidth() <= 2 * (int) corner)
    {
        g.fillRoundedRectangle (plate, corner);
        return;
    }
    auto middle = whole;
    const auto upper = middle.removeFromTop ((int) corner), lower = middle.removeFromBottom ((int) corner);
    for (const auto band : { upper, lower })
    {
        const juce::Graphics::ScopedSaveState saved (g);
        if (g.reduceClipRegion (band))
            zorvi::ui::fillRoundedRectangleKept (g, plate, corner);
    }
    if (! zorvi::ui::fillRectBlendedStraight (g, middle.toFloat(), colour))
        g.fillRect (middle);
}

// The traces stroked as paths, with curved joints and rounded ends, and the shadow cast by both
// stroked as the upper one is: where the program's own rasteriser cannot draw them (a scale other
// than 1 or 2). The paths are kept between frames for their storage. Message thread only.
void strokeLiveTracesAsPaths (juce::Graphics& g, const zorvi::ui::LiveTracePoints& points, const zorvi::ui::LiveTraceLook& look)
{
    static juce::Path upper, lower, upperOutline, lowerOutline, lowerShadowOutline, outline;
    upper.clear();
    lower.clear();
    size_t nextStart = 0;
    for (size_t i = 0; i < points.x.size(); ++i)
    {
        const bool starts = nextStart < points.starts.size() && points.starts[nextStart] == (int) i;
        if (starts)
        {
            ++nextStart;
            upper.startNewSubPath (points.x[i], points.upperY[i]);
            lower.startNewSubPath (points.x[i], points.lowerY[i]);
        }
        else
        {
            upper.lineTo (points.x[i], points.upperY[i]);
            lower.lineTo (points.x[i], points.lowerY[i]);
        }
    }
    const float accuracy = g.getInternalContext().getPhysicalPixelScaleFactor();
    const juce::PathStrokeType lowerStroke (look.lowerWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    const juce::PathStrokeType upperStroke (look.upperWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    upperStroke.createStrokedPath (upperOutline, upper, {}, accuracy);
    upperStroke.createStrokedPath (lowerShadowOutline, lower, {}, accuracy);
    outline = upperOutline;
    outline.addPath (lowerShadowOutline);
    zorvi::ui::drawDropShadowForPath (g, juce::DropShadow (look.shadow, look.shadowRadius, {}), outline);
    lowerStroke.createStrokedPath (lowerOutline, lower, {}, accuracy);
    g.setColour (look.lower);
    g.fillPath (lowerOutline);
    g.setColour (look.upper);
    g.fillPath (upperOutline);
}
} // namespace

zorvi::ui::RecordingViewShown Editor::makeRecordingViewShown() const
{
    zorvi::ui::RecordingViewShown shown;
    shown.area = waveformDisplayArea;
    shown.learnArea = learnButtonArea;
    const int slot = juce::jlimit (0, 9, selectedSlot);
    shown.slot = slot;

    shown.reveal = learningRevealLevel;
    shown.message = learningMessageLevel;
    shown.floorFlash = noiseFloorFlashLevel;
    shown.learnFlash = learnFlashLevel;

    // Learning state of the selected slot.
    const int remaining = processorRef.noiseFloorLearnRemaining.load();
    const bool requested = processorRef.noiseFloorLearnRequest.load() == slot;
    shown.learning = requested || (remaining > 0 && (processorRef.noiseFloorLearnSlot.load() == slot
                                                     || (processorRef.noiseFloorLearnMask.load() & (1 << slot)) != 0));
    const double rate = processorRef.getCurrentSampleRate();
    if (! requested && shown.learning && rate > 0.0)
    {
        shown.secondsDigit = juce::jlimit (1, 5, (int) std::ceil ((double) remaining / rate));
        shown.progress = juce::jlimit (0.0f, 1.0f, 1.0f - (float) remaining / (float) juce::jmax (processorRef.getNoiseFloorLearnLength(), 1));
    }
    shown.learnAvailable = processorRef.sourceMode.load() == Processor::InputSourceMode::LiveInputs && ! processorRef.manualNoiseFloorEnabled.load()
                           && processorRef.getNoiseFloorLearnSlotMask() != 0;
    // Written out only when the reading changes: the UI tick makes this value 60 times a second.
    const auto reading = readNoiseFloor (processorRef, slot);
    if (keptFloorText.isEmpty() || keptFloorKind != (int) reading.kind || keptFloorLevel != reading.level)
    {
        keptFloorText = noiseFloorText (reading);
        keptFloorKind = (int) reading.kind;
        keptFloorLevel = reading.level;
    }
    shown.floorText = keptFloorText;
    return shown;
}

zorvi::ui::LiveWaveformShown Editor::makeLiveWaveformShown() const
{
    zorvi::ui::LiveWaveformShown shown;
    // The live levels in the order they are drawn, oldest first. The ring is copied only when it
    // holds a level: an empty one (nothing heard since the session began or the ring was cleared)
    // shows no levels, whatever its points hold.
    auto snapshot = processorRef.getWaveformDisplaySnapshot (false);
    if (snapshot.lastIndex >= 0)
        snapshot = processorRef.getWaveformDisplaySnapshot();
    shown.hasLevels = snapshot.lastIndex >= 0;
    if (shown.hasLevels)
        for (int i = 0; i < Processor::waveformRingSize; ++i)
            shown.levels[(size_t) i] = snapshot.points[(size_t) ((snapshot.lastIndex + 1 + i) % Processor::waveformRingSize)];
    shown.levelsSlot = shown.hasLevels ? juce::jlimit (0, 9, snapshot.slot) : juce::jlimit (0, 9, selectedSlot);
    shown.levelsActive = snapshot.active;
    shown.levelsFromPreview = snapshot.fromPreview;
    shown.area = liveWaveformReach (waveformDisplayArea, shown);
    return shown;
}

void Editor::drawWaveformDisplay (juce::Graphics& g, const zorvi::ui::RecordingViewShown& shown, const zorvi::ui::LiveWaveformShown& wave)
{
    const auto view = shown.area;
    if (view.isEmpty())
        return;

    const int slot = shown.slot;
    const auto slotColour = zorvi::ui::getCaptureSlotPaletteColour (slot);
    const auto waveColour = zorvi::ui::getCaptureSlotPaletteColour (wave.levelsSlot);

    const float x = (float) view.getX(), y = (float) view.getY(), w = (float) view.getWidth(), h = (float) view.getHeight();
    const EnvelopeGeometry envelope (view);
    const float aw = envelope.width;
    const float left = envelope.left, yc = envelope.centre;
    const auto learnArea = shown.learnArea;
    const auto learn = learnArea.toFloat();
    const float lw = learn.getWidth();
    const float cx = (float) (learnArea.getX() + learnArea.getWidth() / 2);
    const float bandStart = cx - 0.55f * lw, bandEnd = bandStart + 1.1f * lw;
    const float reveal = shown.reveal;
    const bool learning = shown.learning;
    const int secondsDigit = shown.secondsDigit;
    const float progress = shown.progress;
    const bool learnAvailable = shown.learnAvailable;

    // Everything stays inside the display's inset, over a faint dark plate.
    const juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (juce::Rectangle<float> (x + 3.0f, y + 3.0f, juce::jmax (w - 6.0f, 0.0f), juce::jmax (h - 6.0f, 0.0f)).toNearestInt());
    fillDisplayPlate (g, { x + 4.0f, y + 3.0f, juce::jmax (w - 8.0f, 0.0f), juce::jmax (h - 6.0f, 0.0f) }, juce::Colours::black.withAlpha ((juce::uint8) 0x2e));

    // The envelope, split where the learning band hides it.
    juce::Colour centreLineColour = alpha (zorvi::ui::optionsGold, (float) 0x33 / 255.0f);
    float centreLineWidth = 0.8f;
    if (wave.hasLevels)
    {
        const float activity = wave.levelsActive ? 0.96f : 0.54f;
        // The traces' points, made again on every frame (the waveform scrolls) into storage kept
        // from the last frame.
        static zorvi::ui::LiveTracePoints points;
        points.clear();
        bool open = false;
        for (int i = 0; i < Processor::waveformRingSize; ++i)
        {
            const float level = wave.levels[(size_t) i];
            const float px = left + (float) i * aw / 191.0f;
            float gain = 1.0f;
            if (reveal > 0.01f)
            {
                float mask = 1.0f;
                if (px >= bandStart && px <= bandEnd)
                {
                    if (px < bandStart + 7.0f)
                        mask = 1.0f - zorvi::ui::smoothstep ((px - bandStart) / 7.0f);
                    else if (px > bandEnd - 7.0f)
                        mask = zorvi::ui::smoothstep ((px - (bandEnd - 7.0f)) / 7.0f);
                    else
                        mask = 0.0f;
                }
                gain = 1.0f - reveal * (1.0f - mask);
                if (gain <= 0.015f)
                {
                    open = false;
                    continue;
                }
            }
            const float amplitude = envelope.amplitude (level, gain);
            points.add (px, yc - amplitude, yc + 0.72f * amplitude, ! open);
            open = true;
        }
        zorvi::ui::LiveTraceLook look;
        look.shadow = alpha (waveColour, 0.34f * activity);
        look.shadowRadius = liveWaveformShadowRadius;
        look.lower = alpha (waveColour, 0.28f * activity);
        look.upper = alpha (waveColour.interpolatedWith (juce::Colours::white, wave.levelsFromPreview ? 0.24f : 0.12f), activity);
        // At 100 % and 200 % the program's own rasteriser draws the traces and their shadow; at
        // other scales they are stroked as paths.
        if (! zorvi::ui::drawLiveTraces (g, points, look))
            strokeLiveTracesAsPaths (g, points, look);
        centreLineColour = alpha (waveColour, 0.24f * activity);
        centreLineWidth = 0.6f;
    }

    // Centre line and the dark learning band, over the envelope. The line's fill is kept: the
    // traces' band repaints it on every frame.
    g.setColour (centreLineColour);
    if (reveal > 0.01f)
    {
        const float right = left + aw;
        zorvi::ui::drawLineKept (g, { left, yc, juce::jmax (bandStart, left), yc }, 0.6f);
        zorvi::ui::drawLineKept (g, { juce::jmin (bandEnd, right), yc, right, yc }, 0.6f);
        const float r = juce::jmin (0.55f * lw, 7.0f);
        const float bandTop = y + 2.0f, bandHeight = juce::jmax (0.0f, learn.getY() - 2.0f - bandTop);
        const auto dark = alpha (juce::Colours::black, 0.94f * reveal);
        g.setColour (dark);
        g.fillRect (bandStart + r, bandTop, juce::jmax (1.1f * lw - 2.0f * r, 0.0f), bandHeight);
        g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, bandStart, 0.0f, dark, bandStart + r, 0.0f, false));
        g.fillRect (bandStart, bandTop, r, bandHeight);
        g.setGradientFill (juce::ColourGradient (dark, bandEnd - r, 0.0f, juce::Colours::transparentBlack, bandEnd, 0.0f, false));
        g.fillRect (bandEnd - r, bandTop, r, bandHeight);
    }
    else if (wave.hasLevels)
    {
        zorvi::ui::drawLineKept (g, { left, yc, left + aw, yc }, 0.6f);
    }
    else
    {
        zorvi::ui::drawLineKept (g, { left, yc, left + aw, yc }, centreLineWidth);
    }

    // The quiet-please message, on the band.
    const float message = juce::jlimit (0.0f, 1.0f, shown.message);
    if (message > 0.01f)
    {
        const float bandHeight = juce::jmax (0.0f, learn.getY() - 2.0f - (y + 2.0f));
        // The face beside the text, never over its first letter.
        const auto layout = zorvi::ui::quietMessageLayout (bandStart, bandEnd, y, bandHeight);
        if (smileyDrawable != nullptr)
        {
            auto face = smileyDrawable->createCopy();
            face->replaceColour (juce::Colours::black, slotColour);
            const auto box = layout.face;
            const juce::Graphics::ScopedSaveState clipped (g); // the fade's layer stays as small as the face
            g.reduceClipRegion (box.getSmallestIntegerContainer().expanded (1));
            face->drawWithin (g, box, juce::RectanglePlacement::centred, message);
        }
        int dots = 3;
        if (learning)
        {
            const double cycles = 5.0 * progress;
            dots = juce::jlimit (0, 3, (int) std::floor ((cycles - std::floor (cycles)) * 4.0));
        }
        g.setColour (alpha (slotColour, 0.96f * message));
        g.setFont (juce::Font (11.0f, juce::Font::bold));
        recordingViewTexts.quietMessage.draw (g, "Shhh" + juce::String::repeatedString (".", dots), layout.text.toNearestInt(),
                                              juce::Justification::centredLeft, 1, 0.72f);
    }

    // Noise-floor read-out and slot label.
    const float flash = juce::jlimit (0.0f, 1.0f, shown.floorFlash);
    g.setFont (juce::Font (11.0f, juce::Font::bold));
    g.setColour (alpha (slotColour.interpolatedWith (juce::Colours::white, 0.58f * flash), 0.96f + 0.04f * flash));
    // The read-out ends 6 units before LEARN, so its longest texts ("NF MANUAL -96.0dB") stand
    // clear of the button.
    const int readoutX = (int) x + 10;
    auto& texts = recordingViewTexts;
    texts.floorReadout.draw (g, shown.floorText, { readoutX, (int) (y + h) - 12, juce::jlimit (0, 72, learnArea.getX() - 6 - readoutX), 8 },
                       juce::Justification::centredLeft, 1, 0.6f);
    g.setColour (slotColour.withAlpha ((juce::uint8) 0xf5));
    // Its text is written out only when the region reaches it: a frame of the live waveform
    // repaints a band across the view.
    if (const juce::Rectangle<int> slotLabelBox ((int) (x + w) - 40, (int) (y + h) - 12, 30, 8); zorvi::ui::clipRegionIntersects (g, slotLabelBox))
        texts.slotLabel.draw (g, "SL" + juce::String (slot + 1), slotLabelBox, juce::Justification::centredRight, 1, 0.72f);

    // LEARN, with its glow, where the region reaches it.
    if (! zorvi::ui::clipRegionIntersects (g, learnArea.expanded (12)))
        return;
    const float pulse = learnAvailable ? juce::jlimit (0.0f, 1.0f, shown.learnFlash) : 0.0f;
    const juce::Rectangle<float> inner (learn.getX() + 0.5f, learn.getY() + 0.5f, juce::jmax (learn.getWidth() - 1.0f, 0.0f),
                                        juce::jmax (learn.getHeight() - 1.0f, 0.0f));
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x1a));
    zorvi::ui::fillRoundedRectangleKept (g, inner, 2.0f);
    if (pulse > 0.0f)
    {
        juce::Path glow;
        glow.addRoundedRectangle (inner.expanded (1.0f), 2.5f);
        zorvi::ui::drawDropShadowForPath (g, juce::DropShadow (alpha (slotColour.interpolatedWith (juce::Colours::white, 0.45f), 0.58f * pulse), 8, {}), glow);
        g.setColour (alpha (slotColour, 0.18f * pulse));
        g.fillRoundedRectangle (inner, 2.0f);
    }
    juce::Rectangle<float> bar;
    const bool showBar = learning && learnAvailable;
    if (showBar)
    {
        bar = inner.withWidth ((1.0f - progress) * inner.getWidth());
        if (bar.getWidth() > 0.5f)
        {
            g.setColour (alpha (slotColour, juce::jmin (1.0f, progress / 0.08f) * 0.78f));
            g.fillRect (bar);
        }
    }
    const auto edge = slotColour.interpolatedWith (juce::Colours::white, 0.42f * pulse);
    g.setColour (edge);
    zorvi::ui::drawRoundedRectangleKept (g, inner, 2.0f, 1.0f + 0.6f * pulse);
    const float labelAlpha = learning && learnAvailable ? 0.96f : (learnAvailable ? 0.66f + 0.3f * pulse : 0.25f);
    const auto labelText = learning ? juce::String (secondsDigit) + " sec" : juce::String ("LEARN");
    const juce::Rectangle<int> labelBox (learnArea.getX() + 2, learnArea.getY(), juce::jmax (learnArea.getWidth() - 4, 0), learnArea.getHeight());
    g.setColour (alpha (edge, labelAlpha));
    texts.learnLabel.draw (g, labelText, labelBox, juce::Justification::centred, 1, 0.72f);
    if (showBar && bar.getWidth() > 0.5f)
    {
        const juce::Graphics::ScopedSaveState clipped (g);
        g.reduceClipRegion (bar.getSmallestIntegerContainer());
        g.setColour (alpha (juce::Colours::black, juce::jmin (1.0f, progress / 0.08f) * 0.88f));
        texts.learnLabelOverBar.draw (g, labelText, labelBox, juce::Justification::centred, 1, 0.72f);
    }
}

bool Editor::ensureNoiseFloorReadyForRecording()
{
    syncStandaloneAudioDeviceState (true);
    // Without a device no block would ever come: listening would wait for hits, and a pause or a
    // stop for the audio thread, for good.
    if (isAudioDeviceMissing())
    {
        refuseWithoutAudioDevice();
        return false;
    }
    if (processorRef.areActiveNoiseFloorsLearned())
        return true;
    showNoiseFloorRequiredHint();
    statusText = "LEARN NOISE FLOOR FIRST";
    updateControlState();
    return false;
}

void Editor::refuseWithoutAudioDevice()
{
    statusText = zorvi::ui::noAudioDeviceText();
    updateControlState();
    // The INFO panel's recording line says it.
    repaintLogical (infoPanelArea);
}

void Editor::showNoiseFloorRequiredHint()
{
    noiseFloorHintVisible = true;
    noiseFloorHintUntilMs = clock.nowMs() + 4500.0;
    learnFlashLevel = 1.0f;
    repaintLogical (waveformDisplayArea);
    repaintLogical (zorvi::ui::noiseFloorHintArea (learnButtonArea).expanded (10));
}
