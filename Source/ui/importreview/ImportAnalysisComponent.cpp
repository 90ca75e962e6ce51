// The review overlay's model: construction, controls and their states, the actions on the analysis
// copy, the undo stack, the keyboard and the animation timer.

#include "ui/importreview/ImportAnalysisComponent.h"
#include "ui/importreview/ImportReviewRules.h"
#include "ui/editor/PluginEditor.h"
#include "ui/toolkit/HeaderStyling.h"

#include <algorithm>
#include <cmath>

namespace zorvi::ui
{
namespace rules = importReview;
namespace property = headerProperty;

namespace
{
// The outline of the knobs and the idle audition text repeat these RGB digits with a lower alpha
// (0x47 and 0x9e), so a new accent has to be carried into those two literals as well.
const juce::Colour accent (0xffa83902u);

// The review's keys belong to the overlay: a clicked control does not take the focus (a focused
// button would answer Return itself).
void keepFocusOnTheOverlay (juce::Component& control)
{
    // The first call stops the control from holding focus at all; the second stops a click on it
    // from moving focus anywhere, so keyPressed keeps receiving the keys.
    control.setWantsKeyboardFocus (false);
    control.setMouseClickGrabsKeyboardFocus (false);
}

// Gives background and text the same colour in both toggle states. A button that should differ
// when on must set its own colours afterwards, as the audition button does.
void setAllButtonColours (juce::TextButton& button, juce::Colour colour)
{
    for (auto id : { juce::TextButton::buttonColourId, juce::TextButton::buttonOnColourId, juce::TextButton::textColourOffId,
                     juce::TextButton::textColourOnId })
        button.setColour (id, colour);
}
} // namespace

// Takes the analysis by value, so the review edits its own copy. The set-up order matters:
// controls are styled first, then given values, then callbacks, and the final updateButtons needs
// the view range and selection already in place.
ImportAnalysisComponent::ImportAnalysisComponent (ZorviQuendalAudioProcessorEditor& owner, Analysis analysisToReview)
    : editor (owner),
      analysis (std::move (analysisToReview))
{
    setOpaque (false);
    setInterceptsMouseClicks (true, true);
    // Without this the overlay could not hold the focus, and keyPressed would not get its
    // shortcuts.
    setWantsKeyboardFocus (true);

    // The controls in their order, styled as review buttons on the editor's header look.
    struct ButtonEntry
    {
        juce::TextButton* button;
        const char* help;
        const char* icon;
    };
    const ButtonEntry buttons[] = {
        { &excludeButton, "Exclude selected hits from the import, or restore previously excluded hits. Source files stay unchanged.", nullptr },
        { &autoButton, "Choose velocity layers and round robins automatically from the available hits.", nullptr },
        { &velocityFewerButton, "Use fewer velocity layers in the imported matrix.", nullptr },
        { &velocityMoreButton, "Use more velocity layers if enough hits are available.", nullptr },
        { &roundRobinFewerButton, "Use fewer alternate takes per velocity layer.", nullptr },
        { &roundRobinMoreButton, "Use more alternate takes per layer if enough hits are available.", nullptr },
        { &zoomOutButton, "Zoom out to see more of the recording.", "zoomOut" },
        { &zoomInButton, "Zoom in to inspect hit starts and tails.", "zoomIn" },
        { &fitButton, "Show the full recording in the waveform view.", "fit" },
        { &auditionButton, "Turn audition on or off to hear selected hits.", "audition" },
    };
    // configureButton runs first, so the look, colours and focus flags set after it have the last
    // word. The help text and icon name travel as component properties.
    const auto styleButton = [this] (const ButtonEntry& entry) {
        auto& button = *entry.button;
        editor.configureButton (button);
        button.setLookAndFeel (&editor.headerLookAndFeel);
        button.getProperties().set (property::borderUsesButtonColour, true);
        button.getProperties().set (property::helpText, juce::String (entry.help));
        setAllButtonColours (button, accent);
        keepFocusOnTheOverlay (button);
        if (entry.icon != nullptr)
        {
            // An icon button carries no text, only the name of its icon.
            button.setButtonText ({});
            button.getProperties().set (property::importAnalysisIcon, juce::String (entry.icon));
        }
        addAndMakeVisible (button);
    };
    for (const auto& entry : buttons)
        styleButton (entry);
    // The click flips the toggle state before onClick runs, so the handler below reads the new
    // state rather than inverting the old one.
    auditionButton.setClickingTogglesState (true);
    // These three colours must come after styleButton, which has just written the accent into the
    // same ids.
    auditionButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffb55728u));
    auditionButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0x9ea83902u));
    auditionButton.setColour (juce::TextButton::textColourOnId, juce::Colour (0xfff6f1e2u));

    const auto styleKnob = [this] (juce::Slider& knob, const char* id, double minimum, double maximum, const char* help) {
        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        knob.setNumDecimalPlacesToDisplay (1);
        knob.setLookAndFeel (&knobLookAndFeel);
        knob.setColour (juce::Slider::rotarySliderFillColourId, accent);
        knob.setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colour (0x47a83902u));
        knob.setComponentID (id);
        // An interval of 0 makes the knob continuous. The range has to be set before a value: a
        // new slider spans 0 to 10 and would cut an amount of 50 down to 10.
        knob.setRange (minimum, maximum, 0.0);
        knob.getProperties().set (property::helpText, juce::String (help));
        keepFocusOnTheOverlay (knob);
        addAndMakeVisible (knob);
    };
    styleKnob (normalizeAmountKnob, "importNormalizeAmount", 0.0, 100.0,
               "Blend in velocity-level normalization. At 0%, keep the original levels.");
    styleKnob (normalizeTargetKnob, "importNormalizeTarget", -12.0, 0.0, "Set the target level for velocity normalization.");

    styleButton ({ &cancelButton, "Cancel this import and keep the current matrix.", nullptr });
    styleButton ({ &confirmButton, "Create the matrix from the reviewed hits. Resolve cell conflicts first.", nullptr });

    // Normalisation off shows an amount of 0. The knobs take their values without notification, so
    // opening the review sends nothing to the processor; then their callbacks.
    if (! analysis.normalizeVelocityLayers)
        analysis.normalizationAmount = 0.0f;
    // The analysis holds the amount as 0 to 1 while the knob shows percent, so 0.35 appears as 35.
    normalizeAmountKnob.setValue (analysis.normalizationAmount * 100.0, juce::dontSendNotification);
    normalizeTargetKnob.setValue (analysis.normalizationTargetDb, juce::dontSendNotification);
    normalizeAmountKnob.onValueChange = [this] {
        const float amount = juce::jlimit (0.0f, 1.0f, (float) (normalizeAmountKnob.getValue() / 100.0));
        analysis.normalizationAmount = amount;
        // The flag follows the amount: a knob at 35 gives 0.35 and on, one at 0 gives off. This
        // matches the rule above that off means an amount of 0.
        analysis.normalizeVelocityLayers = amount > 0.0001f;
        editor.processorRef.updateOfflineImportNormalization (analysis);
        updateButtons();
        repaint();
    };
    normalizeTargetKnob.onValueChange = [this] {
        analysis.normalizationTargetDb = juce::jlimit (-12.0f, 0.0f, (float) normalizeTargetKnob.getValue());
        editor.processorRef.updateOfflineImportNormalization (analysis);
        updateButtons();
        repaint();
    };

    excludeButton.onClick = [this] { toggleSelectedHits(); };
    autoButton.onClick = [this] { reclassify(); };
    velocityFewerButton.onClick = [this] { adjustMatrixSize (-1, 0); };
    velocityMoreButton.onClick = [this] { adjustMatrixSize (1, 0); };
    roundRobinFewerButton.onClick = [this] { adjustMatrixSize (0, -1); };
    roundRobinMoreButton.onClick = [this] { adjustMatrixSize (0, 1); };
    // A factor above 1 widens the visible span and one below 1 narrows it, so the two buttons undo
    // each other's factor.
    zoomOutButton.onClick = [this] { zoomWaveform (2.0, zoomCentreSeconds()); };
    zoomInButton.onClick = [this] { zoomWaveform (0.5, zoomCentreSeconds()); };
    fitButton.onClick = [this] { showWholeRecording(); };
    auditionButton.onClick = [this] {
        auditionEnabled = auditionButton.getToggleState();
        if (! auditionEnabled)
            editor.processorRef.stopPreview();
        updateButtons();
        repaint();
    };
    // closeOverlay destroys the overlay and this button with it, so nothing that uses either may
    // follow the call. The same holds for confirmImport below.
    cancelButton.onClick = [this] { closeOverlay(); };
    confirmButton.onClick = [this] { confirmImport(); };

    // The whole recording, the first hit selected, the tiles in place.
    viewStartSeconds = 0.0;
    viewEndSeconds = rules::recordingLengthSeconds (analysis);
    if (! analysis.hits.empty())
    {
        primaryHit = 0;
        selectedHits = { 0 };
    }
    // Places the hits directly in their cells, so opening the review starts no timer.
    resetMatrixAnimation (true);
    updateButtons();
}

ImportAnalysisComponent::~ImportAnalysisComponent()
{
    // The timer stops first, so no tick can reach the overlay while it is being taken apart.
    stopTimer();
    editor.processorRef.stopPreview(); // closing the review silences an audition
    // The children still point at look-and-feel objects; JUCE requires those pointers to be
    // cleared before a look-and-feel is destroyed, and the knobs' one goes with this overlay.
    for (auto* child : getChildren())
        child->setLookAndFeel (nullptr);
}

float ImportAnalysisComponent::getScale() const noexcept
{
    return rules::overlayScale (getWidth());
}

bool ImportAnalysisComponent::isSelected (int index) const
{
    // A linear search, because selectedHits keeps the order of selection, which toggleHitSelection
    // relies on.
    return std::find (selectedHits.begin(), selectedHits.end(), index) != selectedHits.end();
}

juce::Point<float> ImportAnalysisComponent::assignedCellOf (int hit) const
{
    // The index must be valid; there is no check here. A hit in column 3, row 1 gives (3, 1), in
    // cell units rather than pixels, and as floats so that displayed positions can lie between
    // cells.
    const auto& h = analysis.hits[(size_t) hit];
    return { (float) h.velocityColumn, (float) h.roundRobinRow };
}

//==================================================================================================
void ImportAnalysisComponent::updateButtons()
{
    // Indices that no longer name a hit go first, so the states are computed from a valid
    // selection. The selection helpers below do not call this method; that is left to their
    // callers.
    selectedHits.erase (std::remove_if (selectedHits.begin(), selectedHits.end(), [this] (int i) { return ! isValidHit (i); }),
                        selectedHits.end());

    const auto states = rules::computeReviewControlStates (analysis, selectedHits, primaryHit, viewStartSeconds, viewEndSeconds);
    if (excludeButton.getButtonText() != states.excludeText)
    {
        excludeButton.setButtonText (states.excludeText);
        excludeButton.repaint();
    }

    excludeButton.setEnabled (states.exclude);
    velocityFewerButton.setEnabled (states.velocityFewer);
    velocityMoreButton.setEnabled (states.velocityMore);
    roundRobinFewerButton.setEnabled (states.roundRobinFewer);
    roundRobinMoreButton.setEnabled (states.roundRobinMore);
    zoomInButton.setEnabled (states.zoomIn);
    zoomOutButton.setEnabled (states.zoomOutAndFit);
    fitButton.setEnabled (states.zoomOutAndFit);
    auditionButton.setEnabled (states.audition);
    normalizeTargetKnob.setEnabled (states.targetKnob);
    confirmButton.setEnabled (states.confirm);

    // Values are written back without notification. Otherwise the knob callbacks would call the
    // processor and then this method again.
    auditionButton.setToggleState (auditionEnabled, juce::dontSendNotification);
    normalizeAmountKnob.setValue (analysis.normalizationAmount * 100.0, juce::dontSendNotification);
    normalizeTargetKnob.setValue (analysis.normalizationTargetDb, juce::dontSendNotification);
}

// Sets each hit's target to its assigned cell. Immediate also moves the shown position there;
// otherwise a hit shown at (2, 0) with target (4, 1) stays put and the timer glides it over, even
// if it was already in mid-glide.
void ImportAnalysisComponent::resetMatrixAnimation (bool immediate)
{
    if (immediate)
        matrixAnimating = false;
    const size_t count = analysis.hits.size();
    // With a different number of hits the old positions cannot be matched to hits by index, so
    // they jump instead of gliding.
    if (displayedHitCells.size() != count)
        immediate = true;
    targetHitCells.resize (count);
    displayedHitCells.resize (count);
    for (size_t i = 0; i < count; ++i)
    {
        targetHitCells[i] = assignedCellOf ((int) i);
        if (immediate)
            displayedHitCells[i] = targetHitCells[i];
    }
    if (! immediate)
    {
        matrixAnimating = true;
        startAnimationTimer();
    }
}

void ImportAnalysisComponent::startAnimationTimer()
{
    // A running timer keeps its last tick time, so time already elapsed still counts in the next
    // blend.
    if (isTimerRunning())
        return;
    // Starts measuring from now. A time left over from an earlier animation would make the first
    // blend nearly 1, and the hits would jump.
    lastAnimationTickMs = editor.clock.nowMs();
    startTimer (16);
}

double ImportAnalysisComponent::zoomCentreSeconds() const
{
    // Zooming keeps to the primary hit if there is one, held within the recording. Otherwise it
    // uses the middle of the view: 2 s to 6 s gives 4 s.
    if (isValidHit (primaryHit))
        return juce::jlimit (0.0, rules::recordingLengthSeconds (analysis), analysis.hits[(size_t) primaryHit].timeSeconds);
    return (viewStartSeconds + viewEndSeconds) / 2.0;
}

void ImportAnalysisComponent::zoomWaveform (double factor, double centreSeconds)
{
    const auto view = rules::zoomViewRange ({ viewStartSeconds, viewEndSeconds }, factor, centreSeconds, isValidHit (primaryHit),
                                            rules::recordingLengthSeconds (analysis), rules::minimumViewSpanSeconds (analysis));
    viewStartSeconds = view.start;
    viewEndSeconds = view.end;
    updateButtons();
    repaint();
}

void ImportAnalysisComponent::showWholeRecording()
{
    viewStartSeconds = 0.0;
    viewEndSeconds = rules::recordingLengthSeconds (analysis);
    updateButtons();
    repaint();
}

void ImportAnalysisComponent::reclassify()
{
    // The processor reworks the analysis in place. Undo snapshots describe the previous
    // arrangement by hit index, so they are dropped, and the hits jump to their new cells.
    editor.processorRef.reclassifyOfflineImportAnalysis (analysis);
    undoSnapshots.clear();
    resetMatrixAnimation (true);
    updateButtons();
    repaint();
}

void ImportAnalysisComponent::adjustMatrixSize (int velocityDelta, int roundRobinDelta)
{
    // Both sizes stay within 1 to 12: 12 columns plus one remains 12, and one row less one remains
    // 1.
    const int columns = juce::jmax (1, juce::jmin (analysis.velocityColumns + velocityDelta, 12));
    const int rows = juce::jmax (1, juce::jmin (analysis.roundRobinRows + roundRobinDelta, 12));
    editor.processorRef.fitOfflineImportAnalysisMatrix (analysis, columns, rows);
    undoSnapshots.clear();
    resetMatrixAnimation (true);
    updateButtons();
    repaint();
}

void ImportAnalysisComponent::toggleSelectedHits()
{
    if (selectedHits.empty())
        return;

    // Restores only if every selected hit is already excluded by the user; a mixed selection is
    // excluded as a whole. With three selected and one of them excluded, all three end up
    // excluded.
    const bool restore = std::all_of (selectedHits.begin(), selectedHits.end(),
                                      [this] (int i) { return isValidHit (i) && analysis.hits[(size_t) i].excludedByUser; });
    for (const int i : selectedHits)
    {
        if (! isValidHit (i))
            continue;
        auto& hit = analysis.hits[(size_t) i];
        if (restore)
        {
            // included and automaticExtra are the reclassification's to decide.
            hit.excludedByUser = false;
            hit.manualAssignment = false;
        }
        else
        {
            hit.included = false;
            hit.excludedByUser = true;
            hit.automaticExtra = false;
            hit.manualAssignment = false;
        }
    }
    // Exclusion changes which hits are available, so the matrix is worked out again. This also
    // empties the undo stack.
    reclassify();
}

void ImportAnalysisComponent::auditionSelectedHit()
{
    // Does nothing while audition is off or no valid hit is primary. The working copy is passed,
    // so the editor gets the analysis as it stands in the review.
    if (auditionEnabled && isValidHit (primaryHit))
        editor.auditionImportHit (analysis, primaryHit);
}

void ImportAnalysisComponent::addSelectedHit (int hit)
{
    // Keeps the selection free of duplicates and invalid indices.
    if (isValidHit (hit) && ! isSelected (hit))
        selectedHits.push_back (hit);
}

// An added hit becomes both primary and anchor. Removing one leaves the anchor alone and makes the
// most recently added remaining hit primary: taking 7 out of 2, 5, 7 leaves 5, and an empty
// selection gives -1.
void ImportAnalysisComponent::toggleHitSelection (int hit)
{
    if (! isSelected (hit))
    {
        addSelectedHit (hit);
        primaryHit = selectionAnchorHit = hit;
        return;
    }
    selectedHits.erase (std::remove (selectedHits.begin(), selectedHits.end(), hit), selectedHits.end());
    primaryHit = selectedHits.empty() ? -1 : selectedHits.back();
}

juce::String ImportAnalysisComponent::helpAt (juce::Point<int> p) const
{
    return rules::reviewHelpText (waveformArea, matrixArea, p);
}

//==================================================================================================
void ImportAnalysisComponent::undoMatrixMove()
{
    if (undoSnapshots.empty())
        return;
    // Moved out before the pop, which destroys the stack's element.
    const auto snapshot = std::move (undoSnapshots.back());
    undoSnapshots.pop_back();
    // The smallest of the three sizes bounds the loop, so no index runs past any of the arrays.
    const size_t count = juce::jmin (snapshot.cells.size(), snapshot.manualAssignments.size(), analysis.hits.size());
    for (size_t i = 0; i < count; ++i)
    {
        auto& hit = analysis.hits[i];
        hit.velocityColumn = snapshot.cells[i].x;
        hit.roundRobinRow = snapshot.cells[i].y;
        hit.manualAssignment = snapshot.manualAssignments[i];
    }
    // Hits may have changed velocity column, so normalization is updated after all cells are
    // restored.
    editor.processorRef.updateOfflineImportNormalization (analysis);
    resetMatrixAnimation (false); // the hits glide back
    updateButtons();
    repaint();
}

void ImportAnalysisComponent::cancelMatrixDrag()
{
    // The flags are cleared before the animation restarts, because timerCallback skips selected
    // hits while matrixDragging is set. The analysis is not changed here, so the hits glide from
    // where they were dropped back to their assigned cells.
    matrixPressOnSelection = matrixDragging = matrixDragPreviewValid = false;
    matrixDragPreviewCells.clear();
    resetMatrixAnimation (false);
    setMouseCursor (juce::MouseCursor::NormalCursor);
    repaint();
}

void ImportAnalysisComponent::closeOverlay()
{
    // A local reference to the editor, since the member is gone once the overlay is destroyed.
    auto& owner = editor;
    // Acts only while the editor still holds this very overlay.
    if (owner.importAnalysis.get() != this)
        return;
    owner.importAnalysis.reset(); // destroys this overlay
    owner.repaint();
}

void ImportAnalysisComponent::confirmImport()
{
    auto& owner = editor;
    owner.confirmImportAnalysis(); // copies the analysis, then destroys this overlay
}

// Returning true consumes the key; false lets JUCE offer it to the parent components.
bool ImportAnalysisComponent::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const bool noModifier = ! (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown());
    const int code = key.getKeyCode();
    const auto character = key.getTextCharacter();

    // Key code and character are both tested, since a held command key can alter the character.
    // JUCE's command key is Ctrl on Windows and Linux. The key is consumed even when there is
    // nothing to undo.
    if (mods.isCommandDown() && (code == 'z' || code == 'Z' || character == 'z' || character == 'Z'))
    {
        undoMatrixMove();
        return true;
    }
    if (code == juce::KeyPress::escapeKey && noModifier)
    {
        // During a drag, Escape only abandons the drag; a second press closes the review.
        if (matrixDragging)
            cancelMatrixDrag();
        else
            closeOverlay();
        // After closeOverlay this object no longer exists, so only a constant may be returned.
        return true;
    }
    if (code == juce::KeyPress::returnKey)
    {
        // While the import cannot be confirmed, Return is left unconsumed.
        if (! confirmButton.isEnabled())
            return false;
        if (noModifier)
        {
            confirmImport();
            return true;
        }
    }
    if ((code == juce::KeyPress::backspaceKey || code == juce::KeyPress::deleteKey) && noModifier)
    {
        toggleSelectedHits();
        return true;
    }
    if (character == 'x' || character == 'X' || code == 'x' || code == 'X')
    {
        toggleSelectedHits();
        return true;
    }
    // Space is taken only while audition is on; otherwise it passes on.
    if (code == juce::KeyPress::spaceKey && noModifier && auditionEnabled)
    {
        auditionSelectedHit();
        return true;
    }
    return false;
}

//==================================================================================================
juce::Rectangle<int> ImportAnalysisComponent::repaintAreaOfMatrix() const
{
    // Adds a margin of 4 pixels times the scale, so 6 at a scale of 1.5, clipped to the overlay.
    return matrixArea.expanded (juce::roundToInt (4.0f * getScale())).getIntersection (getLocalBounds());
}

void ImportAnalysisComponent::timerCallback()
{
    const double now = editor.clock.nowMs();
    // A clock that steps back counts as no time passed, which keeps the blend from going negative.
    const double elapsed = juce::jmax (now - lastAnimationTickMs, 0.0);
    lastAnimationTickMs = now;
    // The share of the remaining distance covered in this tick: 16 ms gives about 0.33 and 40 ms
    // about 0.63. Two ticks of 16 ms cover the same 0.55 as one of 32 ms.
    const float blend = 1.0f - (float) std::exp (-elapsed / 40.0); // follows time, not the number of ticks

    bool hoverMoving = false;
    for (int k = 0; k < (int) cellHoverAmounts.size(); ++k)
    {
        // The hovered cell fades towards 1 and the others towards 0, so a cell just left fades out
        // while the next fades in.
        const float target = k == hoveredCell ? 1.0f : 0.0f;
        auto& amount = cellHoverAmounts[(size_t) k];
        amount += (target - amount) * blend;
        // An exponential approach does not arrive by itself; snapping lets the timer stop. A full
        // fade from 0 to 1 takes about 250 ms.
        if (std::abs (target - amount) < 0.002f)
            amount = target;
        else
            hoverMoving = true;
    }

    // Brings both position arrays to the current hit count before they are indexed below.
    if (displayedHitCells.size() != analysis.hits.size())
        resetMatrixAnimation (true);

    bool hitsMoving = false;
    for (size_t j = 0; j < displayedHitCells.size(); ++j)
    {
        // Dragged hits do not count as moving either, so the timer may stop during a drag;
        // cancelMatrixDrag starts it again.
        if (matrixDragging && isSelected ((int) j))
            continue; // the dragged hits follow the pointer
        auto& shown = displayedHitCells[j];
        const auto target = targetHitCells[j];
        shown += (target - shown) * blend;
        // The distance is in cells, so the final snap is too small to see.
        if (shown.getDistanceFrom (target) < 0.002f)
            shown = target;
        else
            hitsMoving = true;
    }
    if (! hitsMoving)
        matrixAnimating = false;

    repaint (repaintAreaOfMatrix());
    // Stops once everything is at rest; startAnimationTimer sets it going again.
    if (! hoverMoving && ! hitsMoving)
        stopTimer();
}
} // namespace zorvi::ui
