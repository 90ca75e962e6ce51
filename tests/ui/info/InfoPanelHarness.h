#pragma once
#include "ui/MainWindowHarness.h"
#include "processing/ProcessingTestSupport.h"
#include "support/DrawnText.h"
#include "support/ProcessorDriver.h"

// The main window with a live library of real captures (raw audio, trimmed and filed as a live take
// is), for the INFO panel: cells chosen by clicks on the matrix, the panel painted into an image so
// that its hit rectangles are cached, and every line of text it writes collected.
namespace zorvi::ui::testing
{
class InfoWindow
{
public:
    // A columns x rows library of two-slot takes (slot 0 the lead), at UI scale preset 0 or 2.
    explicit InfoWindow (int preset = 0, int columns = 3, int rows = 3, int slots = 2) : window (true, preset)
    {
        zorvi::testing::ProcessorDriver::markFloorsLearned (processor(), -80.0f);
        if (columns > 0)
            zorvi::processingtest::fillLiveLibrary (processor(), columns, rows, slots);
        syncMatrix();
        editor().onInfoPanelText = [this] (const juce::String& text, juce::Rectangle<int> box) {
            texts.add (text);
            boxes.push_back (box);
            zorvi::test::declareDrawnText (text, box.toFloat());
        };
        render();
    }

    Editor& editor() { return window.editor(); }
    Processor& processor() { return window.processor(); }

    // The steppers and the layout follow the processor's matrix.
    void syncMatrix()
    {
        editor().velocityStepper.setValue (processor().columns.load(), juce::dontSendNotification);
        editor().roundRobinStepper.setValue (processor().rows.load(), juce::dontSendNotification);
        editor().updateControlState();
        editor().resized();
    }

    // Paints the whole window (the panel caches its rectangles); the texts are those of this paint.
    juce::Image render()
    {
        texts.clear();
        boxes.clear();
        image = window.render();
        return image;
    }

    bool shows (const juce::String& text) const { return texts.contains (text); }
    bool showsStartingWith (const juce::String& start) const
    {
        for (const auto& text : texts)
            if (text.startsWith (start))
                return true;
        return false;
    }
    // The box a text was written into (empty when it was not).
    juce::Rectangle<int> boxOf (const juce::String& text) const
    {
        const int index = texts.indexOf (text);
        return index >= 0 ? boxes[(size_t) index] : juce::Rectangle<int>();
    }

    static juce::Point<float> centre (juce::Rectangle<int> area) { return area.toFloat().getCentre(); }
    static juce::Point<float> centre (juce::Rectangle<float> area) { return area.getCentre(); }

    // A click on a cell of the matrix (selects and auditions it), then a paint.
    void selectCell (int column, int row)
    {
        window.click (editor().getCellBounds (editor().matrixArea, column, row).getCentre());
        render();
    }

    // A click at a logical point, then a paint.
    void click (juce::Point<float> p)
    {
        window.click (p);
        render();
    }
    void click (juce::Rectangle<int> area) { click (centre (area)); }

    void doubleClick (juce::Point<float> p)
    {
        window.doubleClick (p);
        render();
    }

    // A press at `from`, drag steps to `to` and the release there, then a paint.
    void drag (juce::Point<float> from, juce::Point<float> to, int steps = 4)
    {
        window.press (from);
        for (int i = 1; i <= steps; ++i)
            window.drag (from + (to - from) * ((float) i / (float) steps));
        window.release (to);
        render();
    }

    // A complete live review waiting for ACCEPT ("CHECK, THEN ACCEPT") with its newest take
    // selected, laid out as the window lays it out then (the panel gives room to the review buttons).
    void openAcceptReadyReview()
    {
        processor().review = true;
        processor().reviewOpened = true;
        editor().refreshLiveReviewSelection();
        editor().updateControlState();
        editor().resized();
        render();
    }

    // The layout grip: expanded or compact.
    void setExpanded (bool expanded)
    {
        if (editor().expanded != expanded)
            click (editor().infoRegions.expandToggle);
    }

    // Types into the open value entry and presses Return (through the peer when it has the focus).
    void typeValue (const juce::String& text)
    {
        auto& entry = *editor().infoValueEditor;
        entry.setText (text, false);
        if (entry.hasKeyboardFocus (false))
            window.pressKey (juce::KeyPress (juce::KeyPress::returnKey));
        else
            entry.onReturnKey();
        render();
    }

    // The sample of a cell, under the lock (for setting up odd samples).
    template <typename Change>
    void changeSample (int column, int row, Change&& change)
    {
        {
            const std::lock_guard<std::mutex> lock (processor().samplesMutex);
            const int index = processor().matrixTable[(size_t) (column + row * Processor::maxMatrixSize)].sampleIndex;
            change (processor().samples[(size_t) index]);
        }
        ++processor().sampleEditGeneration;
    }

    // What is wrong with the texts that reach into the panel, one line each (none when every text
    // is whole, inside its box and clear of the others); tolerances of half a logical unit.
    std::vector<juce::String> panelTextFaults()
    {
        const float scale = editor().getUiScaleFactor();
        return zorvi::test::textLayoutFaults (editor(), editor().infoPanelArea.toFloat() * scale, 0.5f * scale);
    }

    // The pixel at a logical point of the last paint.
    juce::Colour pixel (juce::Point<float> logical) { return window.pixelAt (image, logical); }

    MainWindowHarness window;
    juce::Image image;
    juce::StringArray texts;
    std::vector<juce::Rectangle<int>> boxes;
};

// The main window with a library of bare levels (per column the peak levels of its takes in dB; a
// slot after the first lies 1 dB lower), for the Dynamics views and the punch tuner.
class LevelWindow : public InfoWindow
{
public:
    LevelWindow (int preset, const std::vector<std::vector<float>>& levels, int slots = 1) : InfoWindow (preset, 0, 0)
    {
        zorvi::processingtest::fillLevelLibrary (processor(), levels, slots);
        ++processor().sampleEditGeneration;
        syncMatrix();
        render();
    }

    Processor::DynamicsSettings pending()
    {
        const std::lock_guard<std::mutex> lock (processor().samplesMutex);
        return processor().pendingDynamicsSettings;
    }

    // The DYNAMICS tab, through a click on it.
    void showDynamics() { click (editor().infoRegions.dynamicsTab); }

    // Pending Dynamics edits: the range and the curve amount.
    void setPendingDynamics (float low, float high, float amount)
    {
        auto settings = processor().getDynamicsSnapshot().settings;
        settings.initialised = true;
        settings.low = low;
        settings.high = high;
        settings.amount = amount;
        processor().setDynamicsSettings (settings);
        render();
    }

    // A record range over the columns first..end-1 (all rows) and the punch target at first, row 0,
    // as REC START sets it.
    void prepareTarget (int first, int end)
    {
        processor().setMatrixClamp (first, end, 0, processor().rows.load());
        processor().preparePunchTarget (first, 0);
        editor().recordStartColumn = first;
        editor().recordStartRow = 0;
        editor().recordStartSet = true;
        editor().updateControlState();
        render();
    }
};
} // namespace zorvi::ui::testing
