#pragma once
#include "ui/MainWindowHarness.h"
#include "support/AudioFiles.h"
#include "support/SyntheticHits.h"
#include "ui/importreview/ImportReviewRules.h"

#include <cmath>

// The stem-import review on a real editor in a window of its own: synthetic analyses, stems written
// by the tests, input through the window's peer in window pixels (the overlay's own coordinates),
// and the background jobs run to their end on the editor's frozen clock.
namespace zorvi::ui::testing
{
using Analysis = Processor::OfflineImportAnalysis;
using Overlay = zorvi::ui::ImportAnalysisComponent;
namespace rules = zorvi::ui::importReview;

// An analysis of `hitCount` hits 0.5 s apart from 0.25 s (rising loudness, -30 dB upwards), assigned
// column by column to a columns x rows matrix in onset order; hits beyond the matrix are extras. The
// lead overview has `points` buckets with a decaying burst at every onset, within full scale.
inline Analysis makeSyntheticAnalysis (int columns, int rows, int hitCount, int points = 4096)
{
    Analysis analysis;
    analysis.sourceFiles.add (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zq-missing-lead.wav"));
    analysis.sourceSizes = { 1000 };
    analysis.sourceModificationTimes = { 0 };
    analysis.velocityColumns = columns;
    analysis.roundRobinRows = rows;
    analysis.layoutConfidence = 0.8f;
    analysis.sampleRate = 48000.0;
    const double duration = 0.25 + 0.5 * hitCount + 0.25;
    analysis.leadLengthSamples = (juce::int64) (duration * analysis.sampleRate);

    for (int k = 0; k < hitCount; ++k)
    {
        Processor::OfflineImportHit hit;
        hit.timeSeconds = 0.25 + 0.5 * k;
        hit.sourceSample = (juce::int64) (hit.timeSeconds * analysis.sampleRate);
        hit.peakDb = -30.0f + 28.0f * (float) k / (float) juce::jmax (14, hitCount - 1); // 2 dB apart up to 15 hits, below 0 dB
        hit.dynamicsDb = hit.peakDb - 3.0f;
        hit.impactScore = 100.0f * (float) k / (float) juce::jmax (1, hitCount - 1);
        hit.included = k < columns * rows;
        hit.automaticExtra = ! hit.included;
        hit.velocityColumn = hit.included ? k / rows : 0;
        hit.roundRobinRow = hit.included ? k % rows : 0;
        analysis.hits.push_back (hit);
    }

    Processor::OfflineImportWaveform wave;
    wave.name = "kick";
    wave.channelCount = 1;
    wave.durationSeconds = duration;
    wave.hasData = true;
    wave.minimum.assign ((size_t) points, 0.0f);
    wave.maximum.assign ((size_t) points, 0.0f);
    for (int b = 0; b < points; ++b)
    {
        const double t = duration * (b + 0.5) / points;
        double level = 0.0;
        for (const auto& hit : analysis.hits)
            if (t >= hit.timeSeconds)
                level = std::max (level, std::pow (10.0, hit.peakDb / 40.0) * std::exp (-(t - hit.timeSeconds) / 0.08));
        wave.minimum[(size_t) b] = (float) -level;
        wave.maximum[(size_t) b] = (float) level;
    }
    analysis.waveforms.push_back (std::move (wave));
    return analysis;
}

// A mono stem of decaying-noise hits at the given times (ms) and levels, `lengthMs` long, at 16 kHz.
inline juce::File writeHitStem (const juce::File& file, const std::vector<std::pair<double, float>>& hits, double lengthMs,
                                int channels = 1, int bits = 16, double rate = 16000.0)
{
    using namespace zorvi::testing;
    auto audio = makeSilence (channels, framesFor (lengthMs, rate));
    std::vector<SyntheticHit> synthetic;
    for (const auto& [ms, level] : hits)
        synthetic.push_back ({ framesFor (ms, rate), level, 30.0 });
    for (int c = 0; c < channels; ++c)
        addDecayingNoiseHits (audio, c, rate, synthetic, 3u + (juce::uint32) c);
    writeAudioFile (file, audio, rate, bits);
    return file;
}

// Twelve hits in three loudness groups of four, 400 ms apart from 200 ms.
inline std::vector<std::pair<double, float>> threeLoudnessGroups (float gain = 1.0f)
{
    std::vector<std::pair<double, float>> hits;
    const float levels[] = { 0.08f, 0.3f, 0.85f };
    const float spread[] = { 1.0f, 0.96f, 1.03f, 0.98f };
    for (int k = 0; k < 12; ++k)
        hits.push_back ({ 200.0 + 400.0 * k, gain * levels[k / 4] * spread[k % 4] });
    return hits;
}

// The main window with input in window pixels through its peer.
class ReviewWindow
{
public:
    explicit ReviewWindow (bool standalone = false, int preset = 0) : window (standalone, preset) {}
    // A press never released goes with its window.
    ~ReviewWindow() { juce::ModifierKeys::currentModifiers = juce::ModifierKeys::currentModifiers.withoutMouseButtons(); }

    Editor& editor() { return window.editor(); }
    Processor& processor() { return window.processor(); }
    MainWindowHarness& harness() { return window; }
    Overlay& overlay()
    {
        jassert (editor().importAnalysis != nullptr);
        return *editor().importAnalysis;
    }

    Overlay& open (Analysis analysis)
    {
        editor().showImportAnalysis (std::move (analysis));
        return overlay();
    }

    // The centre of a mini-matrix cell and of a hit on the waveform plot, in overlay pixels.
    juce::Point<float> cellCentre (int column, int row)
    {
        auto& o = overlay();
        const float s = o.getScale();
        return rules::miniMatrixGrid (o.matrixArea, s, o.analysis.velocityColumns, o.analysis.roundRobinRows).cellBounds (column, row, s).getCentre();
    }
    juce::Point<float> waveformPoint (double seconds)
    {
        auto& o = overlay();
        const auto plot = rules::waveformPlot (o.waveformArea, o.getScale());
        const double span = o.viewEndSeconds - o.viewStartSeconds;
        return { plot.getX() + (float) ((seconds - o.viewStartSeconds) / span) * plot.getWidth(), plot.getCentreY() };
    }

    //----------------------------------------------------------------------------------------------
    // Pointer and keys, in window pixels

    void move (juce::Point<float> p, juce::ModifierKeys mods = {}) { send (p, mods); }
    void press (juce::Point<float> p, juce::ModifierKeys mods = {})
    {
        time += 1000; // never part of a double click
        send (p, mods);
        send (p, mods.withFlags (juce::ModifierKeys::leftButtonModifier));
    }
    void drag (juce::Point<float> p, juce::ModifierKeys mods = {}) { send (p, mods.withFlags (juce::ModifierKeys::leftButtonModifier)); }
    void release (juce::Point<float> p, juce::ModifierKeys mods = {}) { send (p, mods); }
    void click (juce::Point<float> p, juce::ModifierKeys mods = {})
    {
        press (p, mods);
        release (p, mods);
    }
    // Press, move in steps with the button held, release.
    void dragAndRelease (juce::Point<float> from, juce::Point<float> to, juce::ModifierKeys mods = {}, int steps = 6)
    {
        press (from, mods);
        for (int i = 1; i <= steps; ++i)
            drag (from + (to - from) * ((float) i / (float) steps), mods);
        release (to, mods);
    }
    void clickButton (juce::Button& button) { click (editor().getLocalPoint (&button, button.getLocalBounds().getCentre()).toFloat()); }

    void wheel (juce::Point<float> p, float deltaX, float deltaY, juce::ModifierKeys mods = {})
    {
        time += 40;
        const auto previous = juce::ModifierKeys::currentModifiers;
        juce::ModifierKeys::currentModifiers = mods;
        sendWheel (*editor().getPeer(), p, time, deltaX, deltaY);
        juce::ModifierKeys::currentModifiers = previous;
    }

    // The window system's focus-in for a new test window can arrive late on slow runs (sanitizer
    // builds); the framework then hands the focus to the window's top component, the editor, as when
    // a window is activated with nothing focused in it. A user types into the review they are looking
    // at, so an open review gets the focus back first; any other focus stays as the program set it.
    bool key (const juce::KeyPress& k)
    {
        MainWindowHarness::deliverPostedMessages();
        if (editor().importAnalysis != nullptr && juce::Component::getCurrentlyFocusedComponent() == &editor())
            editor().importAnalysis->grabKeyboardFocus();
        return window.pressKey (k);
    }

    //----------------------------------------------------------------------------------------------
    // Jobs

    // Runs the editor's job to its completion: the worker's result, then the timer ticks that show
    // the overlay for its minimum time and call the completion.
    bool finishJob()
    {
        auto& e = editor();
        // A job on outside paths starts once they have been looked at off the window's thread.
        MainWindowHarness::deliverPostedMessages();
        if (! pumpMessagesUntil ([&e] { return e.processingResultReady || ! e.processingActive; }, 30000.0))
            return false;
        for (int i = 0; i < 3000 && e.processingActive; ++i)
            window.tick();
        MainWindowHarness::deliverPostedMessages();
        return ! e.processingActive;
    }

private:
    void send (juce::Point<float> p, juce::ModifierKeys mods)
    {
        time += 40;
        const auto previous = juce::ModifierKeys::currentModifiers;
        juce::ModifierKeys::currentModifiers = mods.withoutMouseButtons();
        editor().getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, mods, juce::MouseInputSource::defaultPressure,
                                              juce::MouseInputSource::defaultOrientation, time);
        // The keys go back as they were; the buttons stay as this event left them, as the window
        // system's would: an enter or leave event the display sends meanwhile (a new window mapped
        // under the pointer, late on a loaded machine) then finds the button held and does not end
        // the drag under way.
        juce::ModifierKeys::currentModifiers = previous.withoutMouseButtons().withFlags (mods.getRawFlags()
                                                                                       & juce::ModifierKeys::allMouseButtonModifiers);
    }

    MainWindowHarness window;
    juce::int64 time = juce::Time::currentTimeMillis();
};

inline const juce::ModifierKeys shiftKey { juce::ModifierKeys::shiftModifier };
inline const juce::ModifierKeys commandKey { juce::ModifierKeys::commandModifier };
} // namespace zorvi::ui::testing
