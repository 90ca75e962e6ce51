/*
 * Switches the editor between its three size presets and keeps the chosen size usable on the
 * current display. A pick in the menu goes to applyUiScalePreset, which reduces it to what fits,
 * stores it, restyles the header controls, resizes the editor and then pulls the window back on
 * screen. canUseUiScalePreset is the one test of fit behind the menu's enabled items, the
 * reduction and applyUiScaleFit. The shared state is uiScalePreset, which holds the reduced preset
 * and not the requested one.
 */
#include "ui/editor/PluginEditor.h"
#include "ui/toolkit/HeaderStyling.h"
#include "ui/toolkit/UiPreferences.h"
#include "ui/toolkit/UiScale.h"

using Editor = ZorviQuendalAudioProcessorEditor;

// Adds the window decoration measured now to the candidate's size. With the minimum decoration of
// 24 x 72, preset 2 needs 1424 x 1218, so a 1920 x 1080 user area refuses it, while preset 1 needs
// 1074 x 932 and passes. Without a known display every preset is allowed.
bool Editor::canUseUiScalePreset (UiScalePreset preset) const
{
    // An editor embedded in a host window is not on the desktop itself but still has a peer, so
    // both are asked.
    const auto userArea = zorvi::ui::getDisplayUserArea (getScreenBounds(), isOnDesktop() || getPeer() != nullptr);
    if (! userArea.has_value())
        return true;

    const auto* topLevel = getTopLevelComponent();
    const auto decoration = zorvi::ui::uiScaleWindowDecoration (topLevel == this, getScreenBounds(),
                                                                topLevel != nullptr ? topLevel->getScreenBounds() : getScreenBounds());
    return zorvi::ui::uiScalePresetFits ((int) preset, *userArea, decoration.x, decoration.y);
}

void Editor::applyUiScalePreset (UiScalePreset preset, bool persist)
{
    const int chosen = zorvi::ui::largestFittingUiScalePreset ((int) preset, [this] (int candidate)
                                                               { return canUseUiScalePreset ((UiScalePreset) candidate); });
    uiScalePreset = (UiScalePreset) chosen;

    // What is stored is the reduced preset, so a request for 2 that ends as 1 is remembered as 1.
    if (persist)
    {
        processorRef.uiScalePreset = chosen;
        zorvi::ui::saveUiScalePresetIndex (chosen);
    }

    if (uiScaleButton.getButtonText().isNotEmpty())
    {
        uiScaleButton.setButtonText ({});
        uiScaleButton.repaint();
    }

    // Every header control draws its corners and text at the scale.
    const double factor = zorvi::ui::uiScaleFactor (chosen);
    for (juce::Component* control : { static_cast<juce::Component*> (&listenButton), static_cast<juce::Component*> (&clearButton),
                                      static_cast<juce::Component*> (&randButton), static_cast<juce::Component*> (&slotBank1Button),
                                      static_cast<juce::Component*> (&slotBank2Button), static_cast<juce::Component*> (&headerImportButton),
                                      static_cast<juce::Component*> (&headerExportButton), static_cast<juce::Component*> (&sourceLeftButton),
                                      static_cast<juce::Component*> (&sourceCentreButton), static_cast<juce::Component*> (&sourceRightButton),
                                      static_cast<juce::Component*> (&helpButton), static_cast<juce::Component*> (&uiScaleButton),
                                      static_cast<juce::Component*> (&settingsButton), static_cast<juce::Component*> (&presetButton),
                                      static_cast<juce::Component*> (&liveReviewButtons[0]), static_cast<juce::Component*> (&liveReviewButtons[1]),
                                      static_cast<juce::Component*> (&liveReviewButtons[2]), static_cast<juce::Component*> (&liveReviewButtons[3]),
                                      static_cast<juce::Component*> (&liveReviewButtons[4]), static_cast<juce::Component*> (&liveReviewButtons[5]) })
    {
        control->getProperties().set (zorvi::ui::headerProperty::uiScale, factor);
        control->repaint();
    }

    // The controls carry the new factor before this, because setBounds calls resized() at once
    // when the size changes.
    const auto size = zorvi::ui::uiScaleEditorSize (chosen);
    setBounds (getX(), getY(), size.x, size.y);

    // The window grows from its top-left corner and can reach past the screen, taking SETTINGS
    // and the scale button with it: it is moved back inside the screen's user area.
    auto* window = getTopLevelComponent();
    if (window == nullptr || ! window->isOnDesktop())
        return;
    auto frame = juce::BorderSize<int>();
    if (auto* peer = window->getPeer())
        if (const auto frameSize = peer->getFrameSizeIfPresent())
            frame = *frameSize;
    // getScreenBounds leaves out the native title bar and borders; a frame the peer can't report
    // counts as zero.
    const auto bounds = frame.addedTo (window->getScreenBounds());
    if (const auto userArea = zorvi::ui::getDisplayUserArea (bounds, true))
    {
        // The result is the frame's corner, so the window is shifted by the difference. With a
        // 4-pixel left border, a window at x 100 has its frame at 96; moving the frame to 0 puts
        // the window at 4.
        const auto position = zorvi::ui::windowPositionInsideUserArea (bounds, *userArea);
        if (position != bounds.getPosition())
            window->setTopLeftPosition (window->getPosition() + (position - bounds.getPosition()));
    }
}

// Only ever shrinks: a preset that still fits is left alone, even when a larger one would fit too.
// A reduction replaces the stored choice.
void Editor::applyUiScaleFit()
{
    if (! canUseUiScalePreset (uiScalePreset))
        applyUiScalePreset ((UiScalePreset) zorvi::ui::largestFittingUiScalePreset ((int) uiScalePreset, [this] (int candidate)
                                                                                   { return canUseUiScalePreset ((UiScalePreset) candidate); }),
                            true);
}

void Editor::showUiScaleMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&headerLookAndFeel);
    const char* labels[] = { "100%", "150%", "200%" };
    // Item ids start at 1 because PopupMenu reports 0 when it is dismissed without a choice.
    for (int preset = 0; preset < 3; ++preset)
        menu.addItem (preset + 1, labels[preset], canUseUiScalePreset ((UiScalePreset) preset), (int) uiScalePreset == preset);

    const int step = (int) uiScalePreset;
    // The menu grows with the current preset: rows of 22, 33 or 44 pixels and a minimum width of
    // 72, 108 or 144.
    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent (&uiScaleButton)
                             .withStandardItemHeight (22 + 11 * step)
                             .withMinimumWidth (72 + 36 * step);
    // The menu answers asynchronously, and the editor may be deleted while it is open.
    auto onResult = [safeThis = juce::Component::SafePointer<Editor> (this)] (int result)
    {
        if (safeThis == nullptr || result < 1 || result > 3)
            return;
        safeThis->applyUiScalePreset ((UiScalePreset) (result - 1), true);
    };
    if (uiScaleMenuLauncher)
        uiScaleMenuLauncher (menu, options, std::move (onResult));
    else
        menu.showMenuAsync (options, std::move (onResult));
}
