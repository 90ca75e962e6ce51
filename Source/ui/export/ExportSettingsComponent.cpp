/*
 * Shows the export settings as a card over the dimmed editor and hands the chosen settings to its
 * owner through a callback. A single geometry function turns the component's size into rectangles,
 * and both painting and child layout use it, so frames and controls stay aligned. A working copy
 * of the settings remembers the user's bit depth and toggles while an instrument format shows
 * fixed values in their place. Changing the format rebuilds the bit depths first, then the toggles
 * and the export button. Format and sample rate are read from their boxes only when export is
 * clicked.
 */
#include "ui/export/ExportSettingsComponent.h"
#include "ui/toolkit/ToolkitColours.h"

namespace zorvi::ui
{
namespace
{
const juce::Colour labelText (0xf0f6f1e2);

// The id is the combo box item ID and must not be 0, which JUCE uses for "nothing selected". A
// rate of 0.0 stands for keeping the source rate.
struct RateItem
{
    const char* text;
    int id;
    double rate;
};

const RateItem rateItems[] = {
    { "ORIGINAL", 1, 0.0 },      { "44.1 kHz", 2, 44100.0 },   { "48 kHz", 3, 48000.0 }, { "88.2 kHz", 4, 88200.0 },
    { "96 kHz", 5, 96000.0 },    { "176.4 kHz", 6, 176400.0 }, { "192 kHz", 7, 192000.0 },
};

const char* const sampleRateHelp = "Choose the exported sample rate. ORIGINAL keeps the source rate; playback settings do not limit export.";
const char* const bitDepthHelp = "Choose file precision. Higher bit depths use more disk space.";
const char* const formatHelp = "WAV/AIFF export audio files. QLI saves one MIX; QLM keeps separate microphones for the Quillo MIC MIXER.";

// The order matters: tests of the form "formatId < qliItem" separate the audio file formats from
// the instrument formats, so WAV and AIFF must stay below the other two. Each ID is one higher
// than the matching settings value, for example format 2 is item 3.
constexpr int wavItem = 1, aiffItem = 2, qliItem = 3, qlmItem = 4;

// The counterpart of formatForItemId; a format value outside 1 to 3 selects WAV, so the box is
// never left without a choice.
int itemIdForFormat (int format) noexcept
{
    switch (format)
    {
        case 1: return aiffItem;
        case 2: return qliItem;
        case 3: return qlmItem;
        default: return wavItem;
    }
}

// Takes up to `wanted` pixels from the top of `area` (never more than it has).
juce::Rectangle<int> takeTop (juce::Rectangle<int>& area, int wanted)
{
    return area.removeFromTop (juce::jlimit (0, area.getHeight(), wanted));
}
} // namespace

// Works in the component's own pixels and depends on nothing but the size passed in. The worked
// numbers below are for a component of 700 by 400, where the scale is 1.
ExportCardGeometry exportCardGeometry (int width, int height)
{
    ExportCardGeometry g;
    // Width alone sets the scale: 700 or less gives 1, 1050 gives 1.5, and 1400 or more gives 2.
    const float s = juce::jlimit (1.0f, 2.0f, (float) width / 700.0f);
    const auto r = [s] (float k) { return juce::roundToInt (k * s); };
    g.scale = s;

    // The panel is centred: 360 by 286 at x 170, y 57. The inner area is then 330 by 262 at 185,
    // 69. A component smaller than the panel gives a negative origin, so the panel is cut off
    // evenly on both sides.
    const int panelWidth = r (360), panelHeight = r (286);
    g.panel = { (width - panelWidth) / 2, (height - panelHeight) / 2, panelWidth, panelHeight };
    g.inner = g.panel.withTrimmedLeft (r (15)).withTrimmedRight (r (15)).withTrimmedTop (r (12)).withTrimmedBottom (r (12));

    // Cut from the top down, each call shortening what is left: title at y 69, controls box from
    // 94 to 226, format text from 232. The calls whose result is dropped are the gaps.
    auto rest = g.inner;
    g.title = takeTop (rest, r (20));
    takeTop (rest, r (5));
    g.controlsBox = takeTop (rest, r (132));
    takeTop (rest, r (6));
    g.formatText = takeTop (rest, r (30));

    const int x0 = g.panel.getX() + r (15) + r (12);
    const int usableWidth = g.inner.getWidth() - 2 * r (12);
    // The rows are placed by their own sums, not cut from controlsBox, so a change to the title or
    // box heights above has to be repeated here. The first row is at 69 + 25 + 8 = 102, the next
    // ones at 131 and 160.
    int y = g.panel.getY() + r (12) + juce::jmin (r (25), g.inner.getHeight()) + r (8);
    const int labelWidth = juce::jmin (r (92), usableWidth);
    for (int row = 0; row < 3; ++row)
    {
        g.rowLabels[row] = { x0, y, labelWidth, r (25) };
        const int boxX = x0 + labelWidth + r (9);
        // The box takes what the label leaves: from x 298 to the right edge at 503, so 205 wide,
        // and never a negative width.
        g.rowBoxes[row] = { boxX, y, juce::jmax (0, x0 + usableWidth - boxX), r (25) };
        y += r (25) + r (4);
    }

    // After the loop y already points at a fourth row, 189 here, which the two toggles share. They
    // start at the same x as the boxes above.
    const int toggleX = x0 + r (92) + r (9);
    const int toggleRoom = juce::jmax (0, x0 + usableWidth - toggleX);
    // The slots toggle takes five eighths: its longer text ("ALL ENABLED MICS") ends clear of
    // MIX's tick box.
    const int slotsWidth = toggleRoom * 5 / 8;
    g.activeSlotsToggle = { toggleX, y, slotsWidth, r (22) };
    // MIX gets the remainder instead of its own three eighths, so integer division loses no pixel:
    // of 205, the slots toggle takes 128 and MIX 77.
    g.mixToggle = { toggleX + slotsWidth, y, toggleRoom - slotsWidth, r (22) };

    g.note = { g.panel.getX() + r (15), g.panel.getY() + r (12) + r (190), g.inner.getWidth(), r (32) };

    const int buttonWidth = r (92), buttonHeight = r (24), gap = r (10);
    const int pairX = g.inner.getX() + (g.inner.getWidth() - (2 * buttonWidth + gap)) / 2;
    // The buttons hang from the bottom of the panel, independent of the rows above: 343 - 12 - 24
    // = 307. As a pair of 194 pixels they are centred in the inner area, with cancel on the left.
    const int buttonY = g.panel.getBottom() - r (12) - buttonHeight;
    g.cancelButton = { pairX, buttonY, buttonWidth, buttonHeight };
    g.exportButton = { pairX + buttonWidth + gap, buttonY, buttonWidth, buttonHeight };
    return g;
}

// The lists are filled and the initial choices made without notifications, so building the card
// does not run the change handlers. The format must be selected before updateBitDepthChoices runs,
// because that reads the format box.
ExportSettingsComponent::ExportSettingsComponent (Settings initialSettings, bool hasUnappliedChanges,
                                                  std::function<void (Settings)> exportCallback, std::function<void()> cancelCallback)
    : settings (initialSettings), onExport (std::move (exportCallback)), onCancel (std::move (cancelCallback))
{
    // Children in declaration order: note, row labels, combo boxes, toggles, buttons.
    for (juce::Component* child : std::initializer_list<juce::Component*> { &noteLabel, &sampleRateLabel, &bitDepthLabel, &formatLabel,
                                                                           &sampleRateBox, &bitDepthBox, &formatBox, &activeSlotsToggle,
                                                                           &mixToggle, &exportButton, &cancelButton })
        addAndMakeVisible (child);

    // The card lets the editor show through its dimming layer, so JUCE has to paint what lies
    // behind it. Taking mouse clicks itself keeps clicks beside the panel from reaching the
    // controls underneath.
    setOpaque (false);
    setInterceptsMouseClicks (true, true);
    setLookAndFeel (&lookAndFeel);

    for (auto* label : rowLabels)
    {
        label->setJustificationType (juce::Justification::centredRight);
        label->setColour (juce::Label::textColourId, labelText);
        label->setFont (juce::Font (11.0f, juce::Font::bold));
    }

    for (auto* box : { &sampleRateBox, &bitDepthBox, &formatBox })
    {
        // The cast selects the overload that takes alpha as 0 to 255; the other one takes a float
        // from 0 to 1.
        box->setColour (juce::ComboBox::backgroundColourId, juce::Colours::black.withAlpha ((juce::uint8) 0x94));
        box->setColour (juce::ComboBox::outlineColourId, optionsGold.withAlpha ((juce::uint8) 0xc2));
        box->setColour (juce::ComboBox::textColourId, juce::Colour (0xfff6f1e2));
        box->setColour (juce::ComboBox::arrowColourId, optionsGold);
    }

    sampleRateBox.getProperties().set ("helpText", sampleRateHelp);
    bitDepthBox.getProperties().set ("helpText", bitDepthHelp);
    formatBox.getProperties().set ("helpText", formatHelp);
    activeSlotsToggle.getProperties().set ("helpText", "Export unmuted slots separately. If Solo is active, export only soloed slots.");
    mixToggle.getProperties().set ("helpText", "Export a combined mix using slot gains, mute and solo, with clipping protection.");
    exportButton.getProperties().set ("helpText", "Choose a destination and write the selected sample files.");
    cancelButton.getProperties().set ("helpText", "Close export settings without exporting any files.");
    sampleRateLabel.getProperties().set ("helpText", sampleRateHelp);
    bitDepthLabel.getProperties().set ("helpText", bitDepthHelp);
    formatLabel.getProperties().set ("helpText", formatHelp);

    // A stored rate that equals none of the table's values falls back to ORIGINAL. The exact
    // comparison works for rates chosen on this card, since they come from the same table.
    int rateId = 1;
    for (const auto& item : rateItems)
    {
        sampleRateBox.addItem (item.text, item.id);
        if (item.rate == settings.sampleRate)
            rateId = item.id;
    }
    sampleRateBox.setSelectedId (rateId, juce::dontSendNotification);

    formatBox.addItem ("WAV", wavItem);
    formatBox.addItem ("AIFF", aiffItem);
    formatBox.addItem ("QLI (QUILLO)", qliItem);
    formatBox.addItem ("QLM (MULTITRACK)", qlmItem);
    formatBox.setSelectedId (itemIdForFormat (settings.format), juce::dontSendNotification);

    // The repaint is needed because the format description is drawn by paint, not held in a label.
    formatBox.onChange = [this]
    {
        updateBitDepthChoices();
        updateExportButtonState();
        repaint();
    };
    // The item IDs are the bit depths themselves; 0 means that nothing is selected and must not
    // reach the settings.
    bitDepthBox.onChange = [this]
    {
        if (bitDepthBox.getSelectedId() > 0)
            settings.bitDepth = bitDepthBox.getSelectedId();
    };
    updateBitDepthChoices();

    for (auto* toggle : { &activeSlotsToggle, &mixToggle })
    {
        toggle->setColour (juce::ToggleButton::textColourId, labelText);
        toggle->setColour (juce::ToggleButton::tickColourId, optionsGold);
        toggle->setColour (juce::ToggleButton::tickDisabledColourId, optionsGold.withAlpha ((juce::uint8) 0x57));
        // Either toggle stores both states. This cannot pick up the fixed ticks of an instrument
        // format, because the toggles are disabled then and those ticks are set without
        // notification.
        toggle->onClick = [this]
        {
            settings.activeSlots = activeSlotsToggle.getToggleState();
            settings.mix = mixToggle.getToggleState();
            updateExportButtonState();
        };
    }
    activeSlotsToggle.setToggleState (settings.activeSlots, juce::dontSendNotification);
    mixToggle.setToggleState (settings.mix, juce::dontSendNotification);

    for (auto* button : { &exportButton, &cancelButton })
    {
        button->setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        button->setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
        button->setColour (juce::TextButton::textColourOffId, optionsGold);
        button->setColour (juce::TextButton::textColourOnId, optionsGold);
    }
    exportButton.onClick = [this] { exportClicked(); };
    cancelButton.onClick = [this]
    {
        // The owner may destroy the card from inside the callback: call a copy.
        if (auto callback = onCancel)
            callback();
    };

    // The note is decided once, when the card is built, and does not follow edits made while it is
    // open.
    if (hasUnappliedChanges)
    {
        noteLabel.setText ("UNAPPLIED CHANGES:\nExport uses applied audio. APPLY pending edits or Dynamics to include them.",
                           juce::dontSendNotification);
        noteLabel.setColour (juce::Label::textColourId, juce::Colour (0xffedb868));
    }
    else
    {
        noteLabel.setText ("Export uses applied audio. Dynamics preview is never exported.", juce::dontSendNotification);
        noteLabel.setColour (juce::Label::textColourId, optionsGold.withAlpha ((juce::uint8) 0xb2));
    }
    noteLabel.setFont (juce::Font (10.0f));
    noteLabel.setJustificationType (juce::Justification::centredLeft);
    noteLabel.setBorderSize ({}); // its text lines up with the format text above it

    updateExportButtonState();
}

ExportSettingsComponent::~ExportSettingsComponent()
{
    // The look and feel is a member of the card, and JUCE requires that no component still uses it
    // when it is destroyed.
    setLookAndFeel (nullptr);
}

int ExportSettingsComponent::formatForItemId (int itemId) noexcept
{
    switch (itemId)
    {
        case qlmItem: return 3;
        case qliItem: return 2;
        case aiffItem: return 1;
        default: return 0;
    }
}

// An unknown ID, including 0 for no selection, gives the same 0.0 as ORIGINAL.
double ExportSettingsComponent::sampleRateForItemId (int itemId) noexcept
{
    for (const auto& item : rateItems)
        if (item.id == itemId)
            return item.rate;
    return 0.0;
}

// Rebuilds the list for the selected format: 16, 24 and 32 for WAV, 16 and 24 for AIFF, and only
// 24, disabled, for the instrument formats. The earlier choice is kept if the new list still has
// it.
void ExportSettingsComponent::updateBitDepthChoices()
{
    const int previous = settings.bitDepth;
    const int formatId = formatBox.getSelectedId();
    const bool audioFiles = formatId < qliItem;

    bitDepthBox.setEnabled (audioFiles);
    bitDepthBox.clear (juce::dontSendNotification);
    if (audioFiles)
        bitDepthBox.addItem ("16 BIT", 16);
    bitDepthBox.addItem ("24 BIT", 24);

    if (! audioFiles)
    {
        // The working copy keeps its depth, so a return to WAV or AIFF restores it.
        bitDepthBox.setSelectedId (24, juce::dontSendNotification);
        return;
    }

    if (formatId != aiffItem)
        bitDepthBox.addItem ("32 BIT", 32);

    // Going from WAV at 32 to AIFF selects 24 and stores it, so going back to WAV stays at 24. A
    // detour through QLI or QLM stores nothing, so 32 is still there afterwards. A depth other
    // than 16 or 32 also ends at 24.
    const bool keep = previous == 16 || (previous == 32 && formatId != aiffItem);
    const int selection = keep ? previous : 24;
    bitDepthBox.setSelectedId (selection, juce::dontSendNotification);
    settings.bitDepth = selection;
}

// For audio files the toggles show the working copy; for instrument formats they show what the
// file will hold and cannot be changed.
void ExportSettingsComponent::updateExportButtonState()
{
    const int formatId = formatBox.getSelectedId();
    const juce::String slotsText (formatId == qlmItem ? "ALL ENABLED MICS" : "ACTIVE SLOTS");
    if (activeSlotsToggle.getButtonText() != slotsText)
        activeSlotsToggle.setButtonText (slotsText);

    const bool audioFiles = formatId < qliItem;
    activeSlotsToggle.setEnabled (audioFiles);
    mixToggle.setEnabled (audioFiles);

    if (! audioFiles)
    {
        // What an instrument file holds is fixed; the working copy keeps the user's own choice.
        activeSlotsToggle.setToggleState (formatId == qlmItem, juce::dontSendNotification);
        mixToggle.setToggleState (formatId == qliItem, juce::dontSendNotification);
        exportButton.setEnabled (true);
        return;
    }

    activeSlotsToggle.setToggleState (settings.activeSlots, juce::dontSendNotification);
    mixToggle.setToggleState (settings.mix, juce::dontSendNotification);
    // An audio export needs at least one kind of output, so with both toggles off the button is
    // disabled.
    exportButton.setEnabled (settings.activeSlots || settings.mix);
}

// Builds the result from what the controls show now and stores it before the callback, since the
// card may no longer exist afterwards.
void ExportSettingsComponent::exportClicked()
{
    const int formatId = formatBox.getSelectedId();
    Settings chosen;
    chosen.sampleRate = sampleRateForItemId (sampleRateBox.getSelectedId());
    chosen.bitDepth = bitDepthBox.getSelectedId();
    chosen.format = formatForItemId (formatId);
    // Instrument formats set both flags outright: QLM means separate slots without a mix, QLI a
    // mix without slots. Audio files take the toggles as they stand.
    chosen.activeSlots = formatId == qlmItem ? true : formatId == qliItem ? false : activeSlotsToggle.getToggleState();
    chosen.mix = formatId == qliItem ? true : formatId == qlmItem ? false : mixToggle.getToggleState();
    settings = chosen;

    // Last thing the click does: the owner destroys the card from inside the callback, so the card
    // calls a copy and touches nothing afterwards.
    if (auto callback = onExport)
        callback (chosen);
}

juce::String ExportSettingsComponent::getFormatDescription() const
{
    switch (formatBox.getSelectedId())
    {
        case qlmItem:
            return "QLM keeps every enabled microphone separately, including muted slots. Gain, polarity and Mute are "
                   "defaults; Solo is ignored. Applied edits only. PCM 24 bit.";
        case qliItem:
            return "QLI saves one MIX articulation for a Quillo slot. Includes applied edits and slot gains; Mute and "
                   "Solo select microphones. PCM 24 bit.";
        default:
            return "Active Slots exports each unmuted slot; SOLO overrides the selection. MIX combines the same matrix "
                   "cells using the current slot gains.";
    }
}

// Draws only the backdrop, the frames and two texts; the labels, boxes, toggles and buttons are
// child components and draw themselves on top.
void ExportSettingsComponent::paint (juce::Graphics& g)
{
    const auto geometry = exportCardGeometry (getWidth(), getHeight());
    const float s = geometry.scale;
    const auto r = [s] (float k) { return (float) juce::roundToInt (k * s); };
    const float lineThickness = juce::jmax (s, 1.0f);
    // Moves the outline in by half a pixel so that a line one pixel wide covers whole pixels
    // instead of blurring over two. A panel at x 170 and 360 wide gives 170.5 and 359.
    const auto frameOf = [] (juce::Rectangle<int> area)
    {
        return juce::Rectangle<float> ((float) area.getX() + 0.5f, (float) area.getY() + 0.5f,
                                       (float) juce::jmax (0, area.getWidth() - 1), (float) juce::jmax (0, area.getHeight() - 1));
    };

    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0xa3));

    g.setColour (juce::Colour (0xfa151714));
    g.fillRoundedRectangle (geometry.panel.toFloat(), r (7));
    g.setColour (optionsGold.withAlpha ((juce::uint8) 0xe0));
    g.drawRoundedRectangle (frameOf (geometry.panel), r (7), lineThickness);

    g.setColour (optionsGold.withAlpha ((juce::uint8) 0xf5));
    g.setFont (juce::Font (r (11), juce::Font::bold));
    g.drawFittedText ("EXPORT SETTINGS", geometry.title, juce::Justification::centredLeft, 1, 0.78f);

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x6b));
    g.fillRoundedRectangle (geometry.controlsBox.toFloat(), r (4));
    g.setColour (optionsGold.withAlpha ((juce::uint8) 0x70));
    g.drawRoundedRectangle (frameOf (geometry.controlsBox), r (4), lineThickness);

    g.setColour (juce::Colour (0xb2f6f1e2));
    g.setFont (juce::Font (r (10)));
    // Up to two lines, with the letters squeezed to no less than 72 percent of their width before
    // the text is cut short.
    g.drawFittedText (getFormatDescription(), geometry.formatText, juce::Justification::centredLeft, 2, 0.72f);
}

// The fonts follow the scale as well as the bounds, replacing the unscaled sizes set in the
// constructor.
void ExportSettingsComponent::resized()
{
    const auto geometry = exportCardGeometry (getWidth(), getHeight());
    for (int row = 0; row < 3; ++row)
        rowLabels[row]->setBounds (geometry.rowLabels[row]);
    // The card's texts are 11 logical pixels: 11 times the card's scale in its own pixels.
    lookAndFeel.setUiScale (geometry.scale, 11.0f * geometry.scale);
    for (auto* label : rowLabels)
        label->setFont (juce::Font (11.0f * geometry.scale, juce::Font::bold));
    sampleRateBox.setBounds (geometry.rowBoxes[0]);
    bitDepthBox.setBounds (geometry.rowBoxes[1]);
    formatBox.setBounds (geometry.rowBoxes[2]);
    activeSlotsToggle.setBounds (geometry.activeSlotsToggle);
    mixToggle.setBounds (geometry.mixToggle);
    noteLabel.setBounds (geometry.note);
    // Rounded to whole pixels just as paint rounds the format description, so both texts have the
    // same height at every scale.
    noteLabel.setFont (juce::Font ((float) juce::roundToInt (10.0f * geometry.scale)));
    cancelButton.setBounds (geometry.cancelButton);
    exportButton.setBounds (geometry.exportButton);
}
} // namespace zorvi::ui
