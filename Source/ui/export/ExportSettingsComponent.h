#pragma once
#include <JuceHeader.h>
#include "engine/PluginProcessor.h"
#include "ui/settings/MinimalAudioSettingsLookAndFeel.h"

#include <functional>

namespace zorvi::ui
{
/** Where the export settings card draws and places things, for an editor of the given size:
    s = width / 700 within 1..2, every length k s rounded half to even. */
struct ExportCardGeometry
{
    float scale = 1.0f;
    juce::Rectangle<int> panel;        // 360 s x 286 s, centred
    juce::Rectangle<int> inner;        // panel less 15 s left and right, 12 s top and bottom
    juce::Rectangle<int> title;        // top 20 s of the inner area
    juce::Rectangle<int> controlsBox;  // 132 s below a 5 s gap
    juce::Rectangle<int> formatText;   // 30 s below a 6 s gap
    juce::Rectangle<int> rowLabels[3]; // sample rate, bit depth, format
    juce::Rectangle<int> rowBoxes[3];
    juce::Rectangle<int> activeSlotsToggle, mixToggle;
    juce::Rectangle<int> note;
    juce::Rectangle<int> cancelButton, exportButton;
};
ExportCardGeometry exportCardGeometry (int width, int height);

/** The in-window card on which the user chooses how to export the matrix: sample rate, bit depth,
    format (WAV, AIFF or an instrument file) and, for WAV and AIFF, per-slot files, a MIX or both.
    It covers the whole editor and takes every click; it has no key or mouse handling of its own.

    EXPORT hands the complete settings to onExport, CANCEL calls onCancel; the owner may destroy the
    card inside either callback (the card calls a copy of the callback and touches nothing after
    it). The card never calls the processor. Message thread only. */
class ExportSettingsComponent : public juce::Component
{
public:
    using Settings = ZorviQuendalAudioProcessor::ExportSettings;

    ExportSettingsComponent (Settings initialSettings, bool hasUnappliedChanges, std::function<void (Settings)> onExport,
                             std::function<void()> onCancel);
    /** Removes the look-and-feel from the card before the controls go. */
    ~ExportSettingsComponent() override;

    /** Rebuilds the bit-depth list for the chosen format and selects what the working copy allows. */
    void updateBitDepthChoices();
    /** The toggles' text, states and enablement and EXPORT's enablement for the chosen format. */
    void updateExportButtonState();

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The format combo's id as the settings' format value (4 -> 3, 3 -> 2, 2 -> 1, else 0). */
    static int formatForItemId (int itemId) noexcept;
    /** The rate of a sample-rate item id (1 ORIGINAL = 0). */
    static double sampleRateForItemId (int itemId) noexcept;
    /** The text under the controls box that explains the chosen format. */
    juce::String getFormatDescription() const;

    // The controls, for the owner's hover help and for tests.
    const Settings& getWorkingSettings() const noexcept { return settings; }
    juce::Label& getNoteLabel() noexcept { return noteLabel; }
    juce::ComboBox& getSampleRateBox() noexcept { return sampleRateBox; }
    juce::ComboBox& getBitDepthBox() noexcept { return bitDepthBox; }
    juce::ComboBox& getFormatBox() noexcept { return formatBox; }
    juce::ToggleButton& getActiveSlotsToggle() noexcept { return activeSlotsToggle; }
    juce::ToggleButton& getMixToggle() noexcept { return mixToggle; }
    juce::TextButton& getExportButton() noexcept { return exportButton; }
    juce::TextButton& getCancelButton() noexcept { return cancelButton; }
    juce::Label& getRowLabel (int row) noexcept { return *rowLabels[juce::jlimit (0, 2, row)]; }

private:
    void exportClicked();

    MinimalAudioSettingsLookAndFeel lookAndFeel { 11.0f };
    Settings settings;
    juce::Label noteLabel;
    std::function<void (Settings)> onExport;
    std::function<void()> onCancel;
    juce::Label sampleRateLabel { {}, "SAMPLE RATE" };
    juce::Label bitDepthLabel { {}, "BIT DEPTH" };
    juce::Label formatLabel { {}, "FORMAT" };
    juce::Label* rowLabels[3] { &sampleRateLabel, &bitDepthLabel, &formatLabel };
    juce::ComboBox sampleRateBox;
    juce::ComboBox bitDepthBox;
    juce::ComboBox formatBox;
    juce::ToggleButton activeSlotsToggle { "ACTIVE SLOTS" };
    juce::ToggleButton mixToggle { "MIX" };
    juce::TextButton exportButton { "EXPORT" };
    juce::TextButton cancelButton { "CANCEL" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ExportSettingsComponent)
};
} // namespace zorvi::ui
