// The layout of the main window: every child and every cached logical rectangle.

#include "ui/editor/PluginEditor.h"
#include "ui/toolkit/UiScale.h"

using Editor = ZorviQuendalAudioProcessorEditor;

float Editor::getUiScaleFactor() const noexcept
{
    return zorvi::ui::uiScaleFactor ((int) uiScalePreset);
}

juce::Rectangle<int> Editor::toWindowBounds (juce::Rectangle<float> logical) const
{
    return zorvi::ui::logicalToWindow (logical, getUiScaleFactor());
}

void Editor::repaintLogical (juce::Rectangle<int> area)
{
    if (onRepaintLogical)
        onRepaintLogical (area);
    const auto bounds = zorvi::ui::logicalToWindowClipped (area, getUiScaleFactor(), getLocalBounds());
    if (! bounds.isEmpty())
        repaint (bounds);
}

juce::Point<float> Editor::toLogical (juce::Point<float> windowPosition) const
{
    return windowPosition / getUiScaleFactor();
}

juce::Rectangle<int> Editor::measureCentredLabel (const juce::String& text, int centreX) const
{
    const juce::Font font (11.0f, juce::Font::plain);
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    juce::Rectangle<float> inked;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
    {
        const auto glyph = glyphs.getBoundingBox (i, 1, true);
        if (glyph.getWidth() > 0.0f && glyph.getHeight() > 0.0f && ! glyphs.getGlyph (i).isWhitespace())
            inked = inked.isEmpty() ? glyph : inked.getUnion (glyph);
    }
    const int width = juce::jmax (1, (int) std::ceil (inked.getWidth()));
    const int height = juce::jmax (1, (int) std::ceil (font.getHeight()));
    return { centreX - width / 2, 54 - height / 2, width, height };
}

juce::Rectangle<int> Editor::headerTextButtonBounds (const juce::String& text, int centreX) const
{
    return measureCentredLabel (text, centreX);
}

void Editor::resized()
{
    auto place = [this] (juce::Component& component, juce::Rectangle<int> logical) {
        component.setBounds (toWindowBounds (logical.toFloat()));
    };

    // The fixed header and work areas.
    logoArea = { 24, 10, 130, 50 };
    waveformDisplayArea = { 251, 11, 217, 48 };
    learnButtonArea = { 335, 45, 48, 10 };
    contentArea = { 0, zorvi::ui::contentTop, 700, zorvi::ui::contentHeight };

    // The background for this size is resampled on a worker before the first paint asks for it.
    resampledBackground.request (backgroundImage, getWidth(), getHeight());

    // Overlays cover the window; the processing overlay comes to the front only while it
    // has something to show, so dialogs opened later stay above it.
    aboutOverlay.setBounds (getLocalBounds());
    aboutOverlay.toFront (false);
    processingOverlay.setBounds (getLocalBounds());
    if (processingActive || virtualSamplingOverlayActive)
        processingOverlay.toFront (false);

    // Owned dialogs and pages cover the window.
    for (juce::Component* page : { static_cast<juce::Component*> (clearDialog.get()), static_cast<juce::Component*> (exportSettings.get()),
                                   static_cast<juce::Component*> (exportDialog.get()), static_cast<juce::Component*> (punchDialog.get()),
                                   static_cast<juce::Component*> (importDialog.get()), static_cast<juce::Component*> (virtualInstrumentDialog.get()),
                                   static_cast<juce::Component*> (batchPauseDialog.get()), static_cast<juce::Component*> (batchReview.get()),
                                   static_cast<juce::Component*> (importAnalysis.get()), static_cast<juce::Component*> (virtualInstrumentSetup.get()),
                                   static_cast<juce::Component*> (confirmDialog.get()), static_cast<juce::Component*> (presetFallbackDialog.get()),
                                   static_cast<juce::Component*> (choiceDialog.get()), static_cast<juce::Component*> (textInputDialog.get()),
                                   static_cast<juce::Component*> (replaceProjectDialog.get()) })
        if (page != nullptr)
            page->setBounds (getLocalBounds());

    // Header.
    if (isStandalone())
    {
        place (sourceSelector, { 483, 14, 200, 27 });
        place (sourceLeftButton, headerTextButtonBounds (sourceLeftButton.getButtonText(), 529));
        place (sourceCentreButton, headerTextButtonBounds (sourceCentreButton.getButtonText(), 586));
        place (sourceRightButton, headerTextButtonBounds (sourceRightButton.getButtonText(), 643));
        place (presetButton, { 275, 552, 150, 14 });
    }
    else
    {
        place (headerExportButton, { 608, 20, 68, 28 });
        place (headerImportButton, { 532, 20, 68, 28 });
    }

    // Footer.
    helpToggleArea = { 657, 552, 16, 16 };
    uiScaleButtonArea = { 677, 552, 16, 16 };
    place (helpButton, helpToggleArea);
    place (uiScaleButton, uiScaleButtonArea);
    if (settingsButton.isVisible())
        place (settingsButton, { 637, 552, 16, 16 });

    // Left column.
    const int top = contentArea.getY();
    place (slotBank1Button, { 7, top + 200, 73, 13 });
    place (slotBank2Button, { 84, top + 200, 73, 13 });
    retriggerStepperArea = { 7, top + 215, 73, 29 };
    velocityStepperArea = { 7, top + 248, 73, 29 };
    roundRobinStepperArea = { 7, top + 281, 73, 29 };
    place (listenButton, retriggerStepperArea.translated (77, 0));
    place (randButton, velocityStepperArea.translated (77, 0));
    place (clearButton, roundRobinStepperArea.translated (77, 0));

    // INFO panel and matrix.
    layoutLeavesRoomForAccept = liveReviewAcceptOffered();
    const auto areas = zorvi::ui::infoAndMatrixAreas (expanded, layoutLeavesRoomForAccept);
    infoPanelArea = areas.infoPanel;
    matrixArea = areas.matrix;

    // Hidden value holders under their panels.
    place (velocityStepper, velocityStepperArea);
    place (velocityStepperLabel, velocityStepperArea);
    place (roundRobinStepper, roundRobinStepperArea);
    place (roundRobinStepperLabel, roundRobinStepperArea);
    place (retriggerStepper, retriggerStepperArea);
    place (retriggerStepperLabel, retriggerStepperArea);
    spareHiddenLabel.setBounds ({});

    // The typed-entry editor over the value box of the stepper being typed into.
    if (auto* editor = stepperValueEditor.get(); editor != nullptr && editedStepper != nullptr && ! stepperEditArea.isEmpty())
    {
        editor->setBounds (zorvi::ui::stepperValueEditorBounds (stepperEditArea, getUiScaleFactor()));
        editor->applyFontToAllText (juce::Font (11.0f * getUiScaleFactor(), juce::Font::bold));
        editor->scrollEditorToPositionCaret (0, 0);
    }

    // Slot strip: only the visible bank has rectangles.
    for (auto* areasOfSlots : { &slotCardAreas, &slotNameAreas, &slotLeadStarAreas, &slotPolarityAreas, &slotSoloAreas,
                                &slotMuteAreas, &slotGainAreas, &slotMeterAreas })
        areasOfSlots->fill ({});
    for (int i = 0; i < 5; ++i)
    {
        const int slot = 5 * slotBank + i;
        const auto layout = zorvi::ui::slotCardLayout (i);
        slotCardAreas[(size_t) slot] = layout.card;
        slotNameAreas[(size_t) slot] = layout.name;
        slotLeadStarAreas[(size_t) slot] = layout.leadStar;
        slotPolarityAreas[(size_t) slot] = layout.polarity;
        slotSoloAreas[(size_t) slot] = layout.solo;
        slotMuteAreas[(size_t) slot] = layout.mute;
        slotGainAreas[(size_t) slot] = layout.gain;
        slotMeterAreas[(size_t) slot] = layout.meter;
    }

    // Review buttons, the hint's bubble and the inline editors follow the new rectangles, so they
    // come after them.
    updateLiveReviewControls();
    noiseFloorHintBubble.show (learnButtonArea, getUiScaleFactor(), noiseFloorHintAlpha);
    if (slotNameEditSlot >= 0)
        beginSlotNameEdit (slotNameEditSlot);
    updateSlotGainValueEditor();

    // The settings window stays above every dialog, so it comes to the front last.
    if (audioSettingsWindow != nullptr)
    {
        audioSettingsWindow->setBounds (getLocalBounds());
        audioSettingsWindow->toFront (false);
    }

    // The matrix's rings for this layout are made now, not in the next paint.
    prepareMatrixRings();
}
