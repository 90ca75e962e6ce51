#pragma once
#include "UiTestSupport.h"
#include "support/ProcessorFixture.h"
#include "support/TestHelpers.h"
#include "ui/toolkit/OutsidePathWork.h"
#include "ui/toolkit/UiPreferences.h"
#include "ui/toolkit/UiScale.h"

#include <cmath>
#include <future>

// The main window on a prepared processor, shown in a window of its own under Xvfb. Mouse and key
// events go through the window's peer, as the window system delivers them; the editor's timer is
// stopped and stepped by hand on its frozen clock, so nothing depends on the machine's speed.
namespace zorvi::ui::testing
{
using Editor = ZorviQuendalAudioProcessorEditor;
using Processor = ZorviQuendalAudioProcessor;

// A one-slot take of slot 0 whose peak identifies it: a decaying 200 Hz tone (so it can be
// auditioned) with its waveform overview.
inline Processor::CapturedSample makeTestSample (float peak, int sourceOrder)
{
    Processor::CapturedSample sample;
    constexpr int length = 2400;
    sample.audio.writable().setSize (1, length);
    for (int i = 0; i < length; ++i)
        sample.audio.writable().setSample (0, i, peak * std::exp (-(float) i / 600.0f) * std::sin (2.0f * juce::MathConstants<float>::pi * 200.0f * (float) i / 48000.0f));
    sample.raw = sample.audio;
    sample.sampleRate = 48000.0;
    sample.slotChannelStarts[0] = 0;
    sample.slotChannelCounts[0] = 1;
    sample.slotPeaks[0] = peak;
    sample.slotRms[0] = peak * 0.3f;
    auto& overviews = sample.slotWaveforms.writable();
    for (int i = 0; i < Processor::waveformPointsPerSlot; ++i)
    {
        const float envelope = peak * std::exp (-(float) i / 128.0f);
        overviews.slotWaveformMinimum[0][(size_t) i] = -envelope;
        overviews.slotWaveformMaximum[0][(size_t) i] = envelope;
    }
    sample.peak = peak;
    sample.rms = peak * 0.3f;
    sample.sourceOrder = sourceOrder;
    return sample;
}

class MainWindowHarness
{
public:
    // The standalone wrapper's header unless asked otherwise; preset 1 or 2 on a large screen.
    // beforeWindow, when given, sets the processor up before the window exists (the scan worker of
    // the window's first scan, say).
    explicit MainWindowHarness (bool standalone = true, int preset = 0, const std::function<void (Processor&)>& beforeWindow = {})
        : previousDisplay (displayUserAreaSource())
    {
        if (preset > 0)
            displayUserAreaSource() = [] (juce::Rectangle<int>) -> std::optional<juce::Rectangle<int>> { return juce::Rectangle<int> (0, 0, 2560, 1440); };
        updateUiPreferences ([preset] (juce::PropertySet& file) { file.setValue ("uiScalePreset", preset); });

        juce::AudioProcessor::setTypeOfNextNewPlugin (standalone ? juce::AudioProcessor::wrapperType_Standalone
                                                                 : juce::AudioProcessor::wrapperType_Undefined);
        processorHolder = zorvi::test::makePreparedProcessor (2, 2, 48000.0, 480);
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        if (beforeWindow)
            beforeWindow (*processorHolder);

        editorHolder = std::make_unique<Editor> (*processorHolder);
        editorHolder->stopTimer();
        editorHolder->clock.freezeAt (10000.0);
        editorHolder->inputState.isKeyDown = [this] (int keyCode) { return keyCode == juce::KeyPress::spaceKey && spaceDown; };
        editorHolder->inputState.isLeftButtonDown = [this] { return leftButtonDown; };
        editorHolder->inputState.pointerScreenPosition = [this] { return editor().localPointToGlobal (toWindow (pointer)); };
        editorHolder->webPageLauncher = [this] (const juce::URL& url) { openedPages.add (url.toString (false)); };
        // A real alert window would stay open over the tests that follow.
        editorHolder->importAlertLauncher = [this] (zorvi::ui::AlertKind kind, const juce::String& title, const juce::String& message) {
            alerts.add (title + "/" + message);
            alertKinds.push_back (kind);
        };
        editorHolder->addToDesktop (0);
        editorHolder->setVisible (true);
    }

    ~MainWindowHarness()
    {
        closeEditor();
        processorHolder.reset();
        displayUserAreaSource() = previousDisplay;
    }

    Processor& processor() { return *processorHolder; }
    Editor& editor() { return *editorHolder; }

    // The window goes, as when the user closes it; the processor stays.
    void closeEditor()
    {
        if (editorHolder == nullptr)
            return;
        editorHolder->removeFromDesktop();
        editorHolder.reset();
    }

    //----------------------------------------------------------------------------------------------
    // Library

    // count takes in capture order into a columns x rows matrix (later takes louder); review opens a
    // live review as listening leaves it.
    void fill (int columns, int rows, int count, bool review)
    {
        auto& p = processor();
        p.setMatrixDimensions (columns, rows);
        p.review = review;
        p.reviewOpened = review;
        {
            const std::lock_guard<std::mutex> lock (p.samplesMutex);
            for (int n = 0; n < count; ++n)
            {
                p.samples.push_back (makeTestSample (0.1f + 0.8f * (float) n / (float) juce::jmax (1, count), n));
                if (review)
                    p.liveReviewUndo.push_back ({ n, nullptr });
            }
            p.nextSourceOrder = count;
            p.lastRecording = count;
            p.rebuildMatrixLocked();
        }
        p.filledCellCount = count;
        p.matrixComplete = count >= columns * rows;
        editor().velocityStepper.setValue (columns, juce::dontSendNotification);
        editor().roundRobinStepper.setValue (rows, juce::dontSendNotification);
        editor().updateControlState();
        editor().resized();
    }

    // Gives every take audio on a slot of its own: slot 0's waveform with its minima (or its
    // maxima) scaled, so that the slot's rings differ from slot 0's; the edit generation moves.
    void giveSlotItsOwnWaveforms (int slot, float scale, bool scaleMaxima)
    {
        auto& p = processor();
        const std::lock_guard<std::mutex> lock (p.samplesMutex);
        for (auto& sample : p.samples)
        {
            sample.slotChannelCounts[(size_t) slot] = 1;
            auto& overviews = sample.slotWaveforms.writable();
            overviews.slotWaveformMinimum[(size_t) slot] = overviews.slotWaveformMinimum[0];
            overviews.slotWaveformMaximum[(size_t) slot] = overviews.slotWaveformMaximum[0];
            for (auto& value : scaleMaxima ? overviews.slotWaveformMaximum[(size_t) slot] : overviews.slotWaveformMinimum[(size_t) slot])
                value *= scale;
        }
        ++p.sampleEditGeneration;
    }

    // One more take of slot 0 filed after the ones in the library, as the last one of a capture run
    // that fills the matrix: the library, the matrix table, the counts and the edit generation move.
    void fileTheLastTake (float peak = 0.5f)
    {
        auto& p = processor();
        const std::lock_guard<std::mutex> lock (p.samplesMutex);
        const int order = p.nextSourceOrder.load();
        p.samples.push_back (makeTestSample (peak, order));
        p.nextSourceOrder = order + 1;
        p.rebuildMatrixLocked();
        p.filledCellCount = (int) p.samples.size();
        p.matrixComplete = true;
        ++p.sampleEditGeneration;
    }

    void learnFloors()
    {
        processor().noiseFloorDb[0] = -80.0f;
        processor().noiseFloorLearned[0] = true;
    }

    //----------------------------------------------------------------------------------------------
    // Time

    // Timer ticks of 4 ms each on the frozen clock.
    void tick (int ticks = 1)
    {
        for (int i = 0; i < ticks; ++i)
        {
            editor().clock.advance (4.0);
            editor().timerCallback();
        }
    }
    void uiTick() { tick (4); }

    //----------------------------------------------------------------------------------------------
    // Mouse and keys, in logical units of the 700 x 573 layout

    juce::Point<float> toWindow (juce::Point<float> logical) { return logical * editor().getUiScaleFactor(); }

    // The centre of a component anywhere in the window (a dialog's button too), in logical units.
    juce::Point<float> centreOf (juce::Component& component)
    {
        return editor().getLocalArea (&component, component.getLocalBounds()).toFloat().getCentre() / editor().getUiScaleFactor();
    }

    // A click on a component, then the messages it posts (a dialog button's action) are delivered.
    void clickOn (juce::Component& component)
    {
        click (centreOf (component));
        deliverPostedMessages();
    }

    void move (juce::Point<float> logical) { send (logical, {}); }

    // A press far in time from the previous one (never part of a double click).
    void press (juce::Point<float> logical, juce::ModifierKeys extra = {})
    {
        eventTime += 1000;
        pressAgain (logical, extra);
    }

    // A press right after the previous one (the second half of a double click).
    void pressAgain (juce::Point<float> logical, juce::ModifierKeys extra = {})
    {
        send (logical, extra);
        leftButtonDown = true;
        send (logical, extra.withFlags (juce::ModifierKeys::leftButtonModifier));
    }

    void drag (juce::Point<float> logical) { send (logical, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)); }

    void release (juce::Point<float> logical, juce::ModifierKeys extra = {})
    {
        leftButtonDown = false;
        send (logical, extra);
    }

    void click (juce::Point<float> logical, juce::ModifierKeys extra = {})
    {
        press (logical, extra);
        release (logical, extra);
    }

    void doubleClick (juce::Point<float> logical)
    {
        click (logical);
        eventTime += 50;
        pressAgain (logical);
        release (logical);
    }

    // A key press; the messages it posts (a text editor's Return and Escape arrive that way) are
    // delivered before this returns.
    bool pressKey (const juce::KeyPress& key)
    {
        const bool used = editor().getPeer()->handleKeyPress (key);
        deliverPostedMessages();
        return used;
    }

    // What was posted, once the window's looks at outside paths (each on a thread of its own) have
    // answered or passed their bound, and what those answers posted in turn: a drop reaches the
    // window as a posted message, whose look at the files then starts.
    static void deliverPostedMessages()
    {
        for (int round = 0; round < 20; ++round)
        {
            pumpMessagesUntil ([] { return zorvi::ui::countOutsideWorkWaiting() == 0; }, 20000.0);
            bool delivered = false;
            for (int i = 0; i < 100 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
                delivered = true;
            if (! delivered && zorvi::ui::countOutsideWorkWaiting() == 0)
                return;
        }
    }

    //----------------------------------------------------------------------------------------------
    // Pictures

    juce::Image render() { return editor().createComponentSnapshot (editor().getLocalBounds(), true, 1.0f); }

    juce::Colour pixelAt (const juce::Image& image, juce::Point<float> logical)
    {
        const auto p = toWindow (logical);
        return image.getPixelAt ((int) p.x, (int) p.y);
    }

    //----------------------------------------------------------------------------------------------
    // Background jobs

    // From now on a job's worker waits for runJobs: the job's title stays on show meanwhile.
    void holdJobs()
    {
        editor().processingWorkerLauncher = [this] (std::function<void()> work) {
            heldJobs.push_back (std::move (work));
            std::promise<void> started;
            started.set_value();
            return started.get_future();
        };
    }

    // Runs the held jobs on this thread, then steps the timer until the editor has taken the result
    // (the overlay stays at least 320 ms). True when no job is left active.
    bool runJobs()
    {
        for (int round = 0; round < 8 && ! heldJobs.empty(); ++round)
        {
            auto jobs = std::move (heldJobs);
            heldJobs.clear();
            for (auto& job : jobs)
                job();
            deliverPostedMessages();
            for (int i = 0; i < 400 && editor().processingActive; ++i)
            {
                tick();
                deliverPostedMessages();
            }
        }
        return ! editor().processingActive;
    }

    // The window's first plug-in scan (started when no instrument is known) counts as instrument work
    // that Auto Trim waits for: this lets it end. True when it has.
    bool settleInstrumentScan()
    {
        for (int i = 0; i < 2000 && processor().getVirtualInstrumentState().scanning; ++i)
        {
            deliverPostedMessages();
            juce::Thread::sleep (5);
        }
        return ! processor().getVirtualInstrumentState().scanning;
    }

    // The title or phase the processing overlay shows.
    juce::String jobText()
    {
        const std::lock_guard<std::mutex> lock (editor().processingJob->textLock);
        return editor().processingJob->phaseText;
    }

    std::vector<std::function<void()>> heldJobs;
    bool leftButtonDown = false;
    bool spaceDown = false;
    juce::StringArray openedPages;           // web pages the window asked the browser to open
    juce::StringArray alerts;                // "title/message" of the window's alerts
    std::vector<zorvi::ui::AlertKind> alertKinds; // and what each told: information or a failure
    juce::Point<float> pointer;              // where the last mouse event was, logical

private:
    // JUCE reads the keyboard modifiers of a mouse event from its current modifier state, as the
    // window system leaves it: the event's keys are held there for the event.
    void send (juce::Point<float> logical, juce::ModifierKeys mods)
    {
        eventTime += 4;
        pointer = logical;
        const auto previous = juce::ModifierKeys::currentModifiers;
        juce::ModifierKeys::currentModifiers = mods.withoutMouseButtons();
        editor().getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, toWindow (logical), mods,
                                              juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, eventTime);
        juce::ModifierKeys::currentModifiers = previous;
    }

    std::function<std::optional<juce::Rectangle<int>> (juce::Rectangle<int>)> previousDisplay;
    std::unique_ptr<Processor> processorHolder;
    std::unique_ptr<Editor> editorHolder;
    juce::int64 eventTime = juce::Time::currentTimeMillis();
};
} // namespace zorvi::ui::testing
