// The batch review card: the key, the overview, the audition toggle, the name and SAVE.

#include "ui/setup/BatchReviewComponent.h"
#include "ui/editor/PluginEditor.h"
#include "ui/setup/BatchRules.h"
#include "ui/toolkit/HeaderStyling.h"

namespace zorvi::ui
{
namespace property = headerProperty;

namespace
{
const juce::Colour accent { 0xffc44b08 };
} // namespace

// The constructor wires the children and leaves the card blank. The key, name and waveform arrive
// with prepare, and positions and fonts with resized.
BatchReviewComponent::BatchReviewComponent (ZorviQuendalAudioProcessorEditor& owner) : editor (owner)
{
    // Not opaque; takes every click over the window.
    setOpaque (false);
    setInterceptsMouseClicks (true, true);
    setWantsKeyboardFocus (true);

    // The buttons.
    for (auto* button : { &playButton, &saveButton })
    {
        editor.configureButton (*button);
        button->setLookAndFeel (&editor.headerLookAndFeel);
        button->getProperties().set (property::borderUsesButtonColour, true);
        // Off and on states share their colours, so the words PLAY and STOP carry the audition's
        // state, not the button's toggle state.
        button->setColour (juce::TextButton::buttonColourId, accent);
        button->setColour (juce::TextButton::buttonOnColourId, accent);
        button->setColour (juce::TextButton::textColourOffId, juce::Colour (0xffcd662d));
        button->setColour (juce::TextButton::textColourOnId, juce::Colour (0xffcd662d));
        addAndMakeVisible (*button);
    }

    // The name field.
    nameEditor.setMultiLine (false);
    // Return must not insert a line break here, because onReturnKey below is what saves.
    nameEditor.setReturnKeyStartsNewLine (false);
    nameEditor.setSelectAllWhenFocused (true);
    nameEditor.setTextToShowWhenEmpty ("ENTER INSTRUMENT NAME", juce::Colour (0x61c44b08));
    nameEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::black.withAlpha ((juce::uint8) 0xd1));
    nameEditor.setColour (juce::TextEditor::outlineColourId, juce::Colour (0xadc44b08));
    nameEditor.setColour (juce::TextEditor::focusedOutlineColourId, accent);
    nameEditor.setColour (juce::TextEditor::textColourId, juce::Colour (0xfff6f1e2));
    nameEditor.setColour (juce::TextEditor::highlightColourId, juce::Colour (0x57c44b08));
    nameEditor.setColour (juce::TextEditor::highlightedTextColourId, juce::Colour (0xfff6f1e2));

    // Hover help.
    nameEditor.getProperties().set (property::helpText, "Name this instrument for its exported files and folder.");
    playButton.getProperties().set (property::helpText, "Start or stop auditioning this instrument before saving it.");
    saveButton.getProperties().set (property::helpText, "Save this instrument and continue to the next one, or finish the batch.");

    // Handlers. Escape pauses the batch, which hides this card.
    nameEditor.onTextChange = [this] { updateSaveState(); };
    nameEditor.onReturnKey = [this] { save(); };
    nameEditor.onEscapeKey = [this] { editor.pauseBatchProcessing(); };
    playButton.onClick = [this] { toggleAudition(); };
    saveButton.onClick = [this] { save(); };

    addAndMakeVisible (nameEditor);
}

BatchReviewComponent::~BatchReviewComponent()
{
    // The buttons borrow the look-and-feel from the editor, so they let go of it before they are
    // destroyed.
    playButton.setLookAndFeel (nullptr);
    saveButton.setLookAndFeel (nullptr);
}

float BatchReviewComponent::scale() const { return editor.getUiScaleFactor(); }

// Reloads the card in place, so it can be used again for the next key. An error line left from the
// previous key is cleared first.
void BatchReviewComponent::prepare (int note, int index, int count, const juce::String& name)
{
    midiNote = note;
    keyIndex = index;
    keyCount = count;
    message.clear();
    // The false suppresses the change notification, so onTextChange does not run here and
    // updateSaveState has to be called explicitly below.
    nameEditor.setText (name.trim(), false);

    const auto saveText = batch::saveButtonText (index, count);
    if (saveButton.getButtonText() != saveText)
    {
        saveButton.setButtonText (saveText);
        saveButton.repaint();
    }

    auto& processor = editor.processorRef;
    // The waveform is fetched once here and kept; paint draws the two stored vectors. A later
    // change in the matrix does not show on the card until prepare runs again.
    auto overview = batch::reviewOverview ([&processor] (int slot) { return processor.getMatrixWaveformSnapshot (slot); },
                                           processor.columns.load(), processor.rows.load());
    overviewMin = std::move (overview.minimum);
    overviewMax = std::move (overview.maximum);

    updateSaveState();
    updatePlayButtonText();
    focusNameOnceShown();
}

// prepare can run before the card is visible, and a component that is not showing cannot take the
// keyboard focus. The work is therefore posted to the message queue.
void BatchReviewComponent::focusNameOnceShown()
{
    // The name is selected for typing once the card is on screen.
    juce::MessageManager::callAsync ([self = juce::Component::SafePointer<BatchReviewComponent> (this)] {
        // The card may have been deleted between posting and running, in which case the safe
        // pointer is null. A card that is hidden by then leaves the focus where it is.
        if (self != nullptr && self->isShowing())
        {
            self->nameEditor.grabKeyboardFocus();
            self->nameEditor.selectAll();
        }
    });
}

void BatchReviewComponent::updateSaveState()
{
    // A name whose legal form is only dots would leave the destination: it counts as blank.
    saveButton.setEnabled (batch::instrumentName (nameEditor.getText()).isNotEmpty());
}

void BatchReviewComponent::save()
{
    const auto name = nameEditor.getText().trim();
    // Return in the name field comes here without passing the button, so disabling SAVE does not
    // stop a blank name. The same test as in updateSaveState is repeated.
    if (batch::instrumentName (name).isEmpty())
        return;
    // The name handed over is the trimmed typed text, not its legal form. It is a local copy, so
    // it stays valid if the card is deleted during the call; touch no member after this line.
    editor.saveCurrentBatchInstrument (name);
}

void BatchReviewComponent::toggleAudition()
{
    if (editor.playbackRunning)
        editor.stopMatrixPlayback();
    else
        editor.startMatrixPlayback();
    // The label is read back from the editor after the call instead of being flipped, so it still
    // says PLAY if playback did not start.
    updatePlayButtonText();
}

void BatchReviewComponent::updatePlayButtonText()
{
    const juce::String text = editor.playbackRunning ? "STOP" : "PLAY";
    if (playButton.getButtonText() != text)
    {
        playButton.setButtonText (text);
        playButton.repaint();
    }
}

void BatchReviewComponent::resized()
{
    const float s = scale();
    // The three controls share one row with 7 unit gaps: 147 to 231, 238 to 430 and 437 to 553.
    // That is the same 406 unit column the title and waveform use in paint.
    playButton.setBounds (editor.toWindowBounds ({ 147.0f, 321.0f, 84.0f, 24.0f }));
    nameEditor.setBounds (editor.toWindowBounds ({ 238.0f, 321.0f, 192.0f, 24.0f }));
    saveButton.setBounds (editor.toWindowBounds ({ 437.0f, 321.0f, 116.0f, 24.0f }));
    // The transform set in paint does not reach child components, so the buttons get the scale as
    // a property and the name field gets a scaled font.
    for (auto* button : { &playButton, &saveButton })
        button->getProperties().set (property::uiScale, (double) s);
    const juce::Font font (11.0f * s, juce::Font::bold);
    nameEditor.applyFontToAllText (font, true);
    // The top indent centres the line of text. In a field 24 px high with an 11 px font it is (24
    // - 11) / 2 = 6 in whole pixels, and it stays at 0 if the font is taller than the field.
    nameEditor.setIndents (juce::roundToInt (4.0f * s), juce::jmax (0, (nameEditor.getHeight() - juce::roundToInt (font.getHeight())) / 2));
}

void BatchReviewComponent::paint (juce::Graphics& g)
{
    // From here on coordinates are logical units; resized works in window pixels instead.
    g.addTransform (juce::AffineTransform::scale (scale()));

    // The dimmed window and the card.
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x9e));
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, 700.0f, 573.0f));
    g.setColour (juce::Colour (0xf7000000));
    g.fillRoundedRectangle ({ 131.0f, 188.0f, 438.0f, 196.0f }, 5.0f);
    g.setColour (juce::Colour (0x14c44b08));
    g.fillRoundedRectangle ({ 132.0f, 189.0f, 436.0f, 194.0f }, 4.0f);
    g.setColour (juce::Colour (0xf0c44b08));
    g.drawRoundedRectangle ({ 131.0f, 188.0f, 438.0f, 196.0f }, 5.0f, 1.0f);

    // Title and position.
    g.setFont (juce::Font (12.0f, juce::Font::bold));
    const juce::Rectangle<int> titleRow (147, 200, 406, 18);
    g.setColour (juce::Colour (0xf0f6f1e2));
    g.drawFittedText ("BATCH REVIEW", titleRow, juce::Justification::centredLeft, 1, 0.72f);
    g.setColour (juce::Colour (0xffcd662d));
    // keyIndex counts from 0, so the first of three keys reads 1 / 3.
    g.drawFittedText (juce::String (keyIndex + 1) + " / " + juce::String (keyCount), titleRow, juce::Justification::centredRight, 1, 0.72f);

    // The key.
    g.setFont (juce::Font (11.0f, juce::Font::plain));
    g.setColour (juce::Colour (0xebc44b08));
    g.drawFittedText (batch::reviewKeyLine (midiNote), { 147, 221, 406, 15 }, juce::Justification::centredLeft, 1, 0.72f);

    // The overview: the upper points forward, the lower points back.
    const juce::Rectangle<float> box (147.0f, 241.0f, 406.0f, 72.0f);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xb8));
    g.fillRoundedRectangle (box, 3.0f);
    g.setColour (juce::Colour (0x6bc44b08));
    g.drawRoundedRectangle (box, 3.0f, 0.8f);
    const size_t n = overviewMax.size();
    // Both loops below index with the same n, so nothing is drawn unless the two vectors match in
    // length. Before the first prepare both are empty.
    if (n > 0 && overviewMin.size() == n)
    {
        // n points have n - 1 gaps between them, which puts the first at x = 147 and the last at
        // 553. A single point would divide by zero, hence the 1.
        const float divisor = n > 1 ? (float) (n - 1) : 1.0f;
        const auto x = [divisor] (size_t i) { return 147.0f + (float) i * 406.0f / divisor; };
        juce::Path shape;
        // 277 is the middle of the box (241 + 72 / 2) and 31.68 is 88 % of its half height. A
        // value of 1 lands at 245.32 and -1 at 308.68, a little inside the border.
        shape.startNewSubPath (x (0), 277.0f - 31.68f * overviewMax[0]);
        for (size_t i = 1; i < n; ++i)
            shape.lineTo (x (i), 277.0f - 31.68f * overviewMax[i]);
        // The index is unsigned, so it is tested before it is decremented: the loop visits n - 1
        // down to 0 and ends without wrapping round.
        for (size_t i = n; i-- > 0;)
            shape.lineTo (x (i), 277.0f - 31.68f * overviewMin[i]);
        shape.closeSubPath();
        g.setColour (juce::Colour (0xa8ca5e22));
        g.fillPath (shape);
    }

    // The error line.
    if (message.isNotEmpty())
    {
        g.setFont (juce::Font (10.0f, juce::Font::plain));
        g.setColour (juce::Colour (0xebd27643));
        g.drawFittedText (message, { 147, 357, 406, 17 }, juce::Justification::centredLeft, 1, 0.68f);
    }
}
} // namespace zorvi::ui
