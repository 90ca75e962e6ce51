#pragma once
#include <JuceHeader.h>

#include <functional>
#include <utility>
#include <vector>

namespace zorvi::ui
{
/** The file-name template editor: a palette of ready-made chips above a row of chips that spells
    the template (tokens such as {rr:02}, the separators "_" and "-", and custom text), a custom-text
    field with ADD and RESET, a live example file name and a warning while names may collide.

    Every edit of the chips reports the template and the chip layout XML through the change
    callback at once; the host stores both (saveExportNamingTemplate). The editor itself stores
    nothing. Lengths scale with `uiScale`, which the host sets before laying the editor out.

    Its code is split by role: TokenNamingEditorModel.cpp (chips, palette, template and layout
    text, edits), TokenNamingEditorLayout.cpp (areas, chip flow, animation, painting) and
    TokenNamingEditorInteraction.cpp (pointer, custom text, buttons, hover help).

    Message thread only: component callbacks, the 16 ms animation timer and host calls. */
class TokenNamingEditorComponent : public juce::Component,
                                   public juce::Timer
{
public:
    /** One chip; a plain value. */
    struct Item
    {
        /** What the chip contributes to the template: "{velocity:02}", "_", "-" or custom text. */
        juce::String raw;
        /** What the chip shows. */
        juce::String label;
        bool token = false;
    };

    /** (template, layout XML) after every edit. */
    using ChangeCallback = std::function<void (const juce::String&, const juce::String&)>;

    /** Builds the chips from the layout when it spells the template exactly, otherwise by parsing
        the template (the default template when that gives no chip). Does not report a change. */
    TokenNamingEditorComponent (const juce::String& namingTemplate, const juce::String& layoutXml, ChangeCallback onChange);
    /** Stops the timer before any member goes. */
    ~TokenNamingEditorComponent() override;

    //==============================================================================================
    // Model (TokenNamingEditorModel.cpp)

    /** The 14 palette chips in their fixed order, a new list on each call. */
    static std::vector<Item> getPrototypes();
    /** The palette as offered now: separators always, a token unless the row holds its exact raw. */
    std::vector<Item> getAvailablePrototypes() const;
    /** "velocity_layer" for {velocity} and {velocity:02}, "round_robin" for {rr} and {rr:02}, else
        the raw text itself. */
    static juce::String tokenFamily (const juce::String& raw);
    /** The row chip a velocity or round-robin candidate would replace (same family, other raw), or -1. */
    int findAlternateFormatItemIndex (const Item& candidate) const;
    /** A palette label, else the raw without braces, "_" as space, in capitals; else the raw itself. */
    static juce::String labelForRawToken (const juce::String& raw);
    /** Tokens from "{" to the first "}"; literal text cut at every "_" and "-". */
    static std::vector<Item> parseTemplate (const juce::String& namingTemplate);
    /** The raws joined; the default template when the row is empty. */
    juce::String getTemplate() const;
    /** Whether the row's template may give two files one name (case-sensitive substring rule). */
    bool templateMayCollide() const;
    static bool templateTextMayCollide (const juce::String& namingTemplate);
    /** Reports the template and the single-line layout XML to the change callback, when there is one. */
    void notifyNamingChanged();
    /** Inserts a chip that glides in from `startRect`; keeps an edited chip's index on that chip.
        Does not report. */
    void insertItem (int index, const Item& item, juce::Rectangle<float> startRect);
    /** Removes a chip (ending its editing when it is the edited one). Does not report. */
    void eraseItem (int index);
    /** The field's trimmed text, braces made brackets, replaces the edited chip or is appended as a
        custom chip; empty text does nothing. */
    void commitCustomText();
    /** RESET: ends editing, puts the default template's chips in place at once and reports. */
    void resetToDefaultTemplate();

    /** The hover sentence of a chip (palette sentence, or the custom-text sentence). */
    static juce::String helpSentenceFor (const Item& item);
    /** The example file name of a template: the export's own expansion of a fixed example cell
        (Snare, Top, V3 of 5 columns, RR2, index 7, 48 kHz, -4.2 dB, stereo, live, lead), its
        legal-name rule, then ".wav". */
    static juce::String makePreviewFileName (const juce::String& namingTemplate, const juce::String& dateText);

    //==============================================================================================
    // Layout, animation and painting (TokenNamingEditorLayout.cpp)

    /** Width and height of a chip: label width + 21 s within 30 s .. 108 s, by 18 s. */
    std::pair<float, float> getChipSize (const Item& item) const;
    /** Flows chips left to right into rows within the area's width; rows past its bottom are kept. */
    std::vector<juce::Rectangle<float>> layoutItems (const std::vector<Item>& chips, juce::Rectangle<float> area) const;
    /** Recomputes the palette and row rectangles (a gap where a dragged palette chip would land);
        with snap the chips stand at their places at once. */
    void updateLayouts (bool snap);
    /** The accent a chip is drawn in. */
    static juce::Colour chipAccentColour (const Item& item);
    void drawChip (juce::Graphics&, juce::Rectangle<float> area, const Item& item, bool templateChip, bool ghost) const;

    //==============================================================================================
    // Pointer and hover help (TokenNamingEditorInteraction.cpp)

    /** Where a chip dropped at the point would go, counting the row without chip `leftOut` (-1: none). */
    int findInsertionIndex (juce::Point<float> point, int leftOut) const;
    /** The hover sentence for a point of the editor not over one of its children. */
    juce::String helpAt (juce::Point<float> point) const;

    //==============================================================================================
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    /** One animation step: palette hover emphasis and the row chips gliding to their places. */
    void timerCallback() override;

    //==============================================================================================
    /** Scale of every length; the host sets it (never below 1) before it lays the editor out. */
    float uiScale = 1.0f;

    // Read access for the host, hover help and tests.
    const std::vector<Item>& getItems() const noexcept { return items; }
    const std::vector<juce::Rectangle<float>>& getPaletteRects() const noexcept { return paletteRects; }
    const std::vector<juce::Rectangle<float>>& getTargetRects() const noexcept { return targetRects; }
    const std::vector<juce::Rectangle<float>>& getCurrentRects() const noexcept { return currentRects; }
    juce::Rectangle<int> getPaletteArea() const noexcept { return paletteArea; }
    juce::Rectangle<int> getTemplateArea() const noexcept { return templateArea; }
    juce::Rectangle<int> getPreviewArea() const noexcept { return previewArea; }
    juce::Rectangle<int> getWarningArea() const noexcept { return warningArea; }
    int getEditingIndex() const noexcept { return editingIndex; }
    int getInsertionIndex() const noexcept { return insertionIndex; }
    int getHoveredPaletteIndex() const noexcept { return hoveredPaletteIndex; }
    juce::TextEditor& getCustomTextEditor() noexcept { return customTextEditor; }
    juce::TextButton& getAddButton() noexcept { return addButton; }
    juce::TextButton& getResetButton() noexcept { return resetButton; }

private:
    /** Leaves custom-text editing: index -1, field emptied with its undo history, "ADD", laid out again. */
    void endEditing();
    /** A palette chip's rectangle as drawn: scaled about its centre by its hover emphasis. */
    juce::Rectangle<float> scaledPaletteRect (int index) const;
    /** A chip-sized rectangle centred on a point. */
    juce::Rectangle<float> chipRectAround (const Item& item, juce::Point<float> centre) const;
    bool isInRemoveZone (int index, juce::Point<float> point) const;
    juce::Rectangle<float> dragTarget() const;
    juce::Rectangle<float> dropTarget() const;
    void endPress();

    std::vector<Item> items;
    std::vector<juce::Rectangle<float>> paletteRects;
    std::vector<juce::Rectangle<float>> targetRects;
    std::vector<juce::Rectangle<float>> currentRects;
    std::vector<juce::Point<float>> chipVelocities;
    std::vector<float> paletteHover;
    ChangeCallback onChange;
    juce::TextEditor customTextEditor;
    juce::TextButton addButton { "ADD" };
    juce::TextButton resetButton { "RESET" };
    juce::Rectangle<int> tokensCaptionArea, paletteArea, formatCaptionArea, templateArea;
    juce::Rectangle<int> previewArea, warningArea;
    juce::Point<float> mouseDownPosition, dragPosition;
    int paletteDragIndex = -1;
    int templateDragIndex = -1;
    int insertionIndex = -1;
    int hoveredPaletteIndex = -1;
    int editingIndex = -1;
    bool pointerDown = false;
    bool dragStarted = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TokenNamingEditorComponent)
};
} // namespace zorvi::ui
