/*
 * Shows a prompt with one text field over the whole editor and gives the caller the entered text
 * or the news of a cancel. The dialog only reports: keys, buttons and clicks outside the card end
 * in accept() or cancel(), which call the callbacks it was built with. Editor::showTextInputDialog
 * makes those callbacks, keeps the dialog in its one slot, and closes it in a posted call before
 * the caller's action runs. Painting, layout and the outside-click test each take their geometry
 * from the component's current size, so they agree on where the card lies.
 */
#include "ui/editor/PluginEditor.h"
#include "ui/toolkit/DialogLayout.h"
#include "ui/toolkit/HeaderStyling.h"

using Editor = ZorviQuendalAudioProcessorEditor;
using TextInputDialog = Editor::TextInputDialogComponent;

namespace zorvi::ui::detail
{
void drawDialogButtonBackground (juce::Graphics&, juce::Button&, juce::Colour accent, bool highlighted, bool down);
juce::Font dialogButtonFont (int buttonHeight);
void drawDialogButtonText (juce::Graphics&, juce::TextButton&, juce::Colour accent);
void paintDialogCard (juce::Graphics&, juce::Rectangle<int> card, float s, juce::Colour innerFill, juce::Colour accent);
} // namespace zorvi::ui::detail

TextInputDialog::TextInputDialogComponent (ZorviQuendalAudioProcessorEditor& ownerEditor, juce::String titleText,
                                           juce::String subtitleText, juce::String initialText,
                                           std::function<void (juce::String)> acceptCallback,
                                           std::function<void()> cancelCallback)
    : owner (ownerEditor),
      title (std::move (titleText)),
      subtitle (std::move (subtitleText)),
      onAccept (std::move (acceptCallback)),
      onCancel (std::move (cancelCallback))
{
    setOpaque (false);
    // The dialog takes clicks itself as well as through its children, so one beside the card
    // reaches mouseDown and not the editor beneath.
    setInterceptsMouseClicks (true, true);

    textEditor.setJustification (juce::Justification::centredLeft);
    textEditor.setSelectAllWhenFocused (true);
    textEditor.setIndents (6, 1);
    textEditor.setReturnKeyStartsNewLine (false);
    // Return and Escape end here once their callbacks have run, rather than travelling on to
    // parent components as well.
    textEditor.setEscapeAndReturnKeysConsumed (true);
    textEditor.setText (initialText, false);

    const auto gold = zorvi::ui::optionsGold;
    textEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::black.withAlpha ((juce::uint8) 0xb8));
    textEditor.setColour (juce::TextEditor::outlineColourId, gold.withAlpha ((juce::uint8) 0x9e));
    textEditor.setColour (juce::TextEditor::focusedOutlineColourId, gold);
    textEditor.setColour (juce::TextEditor::textColourId, juce::Colour (0xfff6f1e2u));
    textEditor.setColour (juce::TextEditor::highlightColourId, gold.withAlpha ((juce::uint8) 0x4c));
    textEditor.setColour (juce::TextEditor::highlightedTextColourId, juce::Colour (0xfff6f1e2u));

    textEditor.onReturnKey = [this] { accept(); };
    textEditor.onEscapeKey = [this] { cancel(); };
    addAndMakeVisible (textEditor);

    textEditor.getProperties().set (zorvi::ui::headerProperty::helpText, "Enter the name to use for this settings preset.");
    okButton.getProperties().set (zorvi::ui::headerProperty::helpText, "Save the entered preset name and close this dialog.");
    cancelButton.getProperties().set (zorvi::ui::headerProperty::helpText, "Close without changing the preset name.");

    for (auto* button : { &cancelButton, &okButton })
    {
        button->setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        button->setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
        button->setColour (juce::TextButton::textColourOffId, gold);
        button->setColour (juce::TextButton::textColourOnId, gold);
        // A button refers to the look-and-feel without owning it, hence the detaching in the
        // destructor.
        button->setLookAndFeel (&buttonLookAndFeel);
    }

    cancelButton.onClick = [this] { cancel(); };
    okButton.onClick = [this] { accept(); };
    addAndMakeVisible (cancelButton);
    addAndMakeVisible (okButton);
}

TextInputDialog::~TextInputDialogComponent()
{
    // JUCE asserts when a LookAndFeel is destroyed while a component still refers to it, so the
    // buttons let go first.
    cancelButton.setLookAndFeel (nullptr);
    okButton.setLookAndFeel (nullptr);
}

// Passes the text on as typed, untrimmed and possibly empty, and leaves closing to the callback.
void TextInputDialog::accept()
{
    if (onAccept)
        onAccept (textEditor.getText());
}

void TextInputDialog::cancel()
{
    if (onCancel)
        onCancel();
}

void TextInputDialog::mouseDown (const juce::MouseEvent& event)
{
    // Clicks on the field and the buttons go to those children; what arrives here hit the card's
    // bare surface, which does nothing, or the area around it, which cancels.
    const auto geometry = zorvi::ui::textInputDialogGeometry (getWidth(), getHeight());
    if (! geometry.card.contains (event.getPosition()))
        cancel();
}

void TextInputDialog::paint (juce::Graphics& g)
{
    const auto geometry = zorvi::ui::textInputDialogGeometry (getWidth(), getHeight());
    const float s = geometry.scale;
    zorvi::ui::detail::paintDialogCard (g, geometry.card, s, juce::Colour (0x1af2e8d1u), zorvi::ui::optionsGold);

    // A copy that each removeFromTop shortens, so the order of the calls is the order down the
    // card. At scale 2 the title takes 36 pixels, the gap 6 and the subtitle 48. Text too wide for
    // its strip is squeezed to no less than 78% of its width before it is shortened.
    auto inner = geometry.inner;
    g.setColour (zorvi::ui::optionsGold.withAlpha ((juce::uint8) 0xf5));
    g.setFont (juce::Font (12.0f * s, juce::Font::bold));
    g.drawFittedText (title, inner.removeFromTop (juce::roundToInt (18.0f * s)), juce::Justification::centred, 1, 0.78f);

    inner.removeFromTop (juce::roundToInt (3.0f * s));
    g.setColour (juce::Colour (0xdbf6f1e2u));
    g.setFont (juce::Font (11.0f * s, juce::Font::bold));
    g.drawFittedText (subtitle, inner.removeFromTop (juce::roundToInt (24.0f * s)), juce::Justification::centred, 2, 0.78f);
}

void TextInputDialog::resized()
{
    const auto geometry = zorvi::ui::textInputDialogGeometry (getWidth(), getHeight());
    textEditor.setBounds (geometry.textField);
    cancelButton.setBounds (geometry.cancelButton);
    okButton.setBounds (geometry.okButton);
    // setFont applies to text typed from now on; the text already in the field (the initial name)
    // takes the font too, or it would keep the size it was inserted with at every UI scale.
    const juce::Font font (11.0f * geometry.scale, juce::Font::bold);
    textEditor.setFont (font);
    textEditor.applyFontToAllText (font);
}

//==================================================================================================
void Editor::showTextInputDialog (const juce::String& title, const juce::String& subtitle, const juce::String& initialText,
                                  std::function<void (juce::String)> acceptAction, std::function<void()> cancelAction)
{
    // Only one prompt exists at a time. A second request raises the open one, and its own texts
    // and actions are dropped without being called.
    if (textInputDialog != nullptr)
    {
        textInputDialog->toFront (true);
        return;
    }

    // Both callbacks post their work; the posted call acts once, and only while the slot still holds
    // the dialog opened here (Return pressed twice, or Return then Escape, acts once). The dialog is
    // tracked by a safe pointer, not its address: a prompt opened after this one is closed usually
    // takes the same memory, and must not receive this one's answer.
    auto opened = std::make_shared<juce::Component::SafePointer<TextInputDialogComponent>>();
    // The callbacks are needed to construct the dialog, so they share a pointer that is still
    // empty here and is filled once the dialog exists.
    auto closeIfStillOpen = [safeThis = juce::Component::SafePointer<Editor> (this), opened]
    {
        auto* dialog = opened->getComponent();
        if (safeThis == nullptr || dialog == nullptr || safeThis->textInputDialog.get() != dialog)
            return false;
        // This destroys the dialog and the callbacks it holds; the posted call goes on with its
        // own copies of the action and the text.
        safeThis->textInputDialog.reset();
        safeThis->showOnlyFrontCard();
        safeThis->repaint();
        return true;
    };

    auto onAccept = [closeIfStillOpen, acceptAction = std::move (acceptAction)] (juce::String text)
    {
        // Posted because accept() runs inside a key or button handler of the dialog, which must
        // not be destroyed while that handler is still on the stack.
        juce::MessageManager::callAsync ([closeIfStillOpen, acceptAction, text]
        {
            // Closing comes first, so the slot is already empty when the action runs and the
            // action may open another prompt. If the editor is gone, the action is not run.
            if (closeIfStillOpen() && acceptAction)
                acceptAction (text);
        });
    };
    auto onCancel = [closeIfStillOpen, cancelAction = std::move (cancelAction)]
    {
        juce::MessageManager::callAsync ([closeIfStillOpen, cancelAction]
        {
            if (closeIfStillOpen() && cancelAction)
                cancelAction();
        });
    };

    textInputDialog = std::make_unique<TextInputDialogComponent> (*this, title, subtitle, initialText, std::move (onAccept), std::move (onCancel));
    *opened = textInputDialog.get();
    addAndMakeVisible (*textInputDialog);
    // Giving the dialog its size triggers resized(), which places the field and buttons.
    textInputDialog->setBounds (0, 0, getWidth(), getHeight());
    textInputDialog->toFront (true);
    showOnlyFrontCard();
    // A component can take keyboard focus only while it is showing, so this follows
    // addAndMakeVisible. With the text selected, the first key typed replaces the initial name.
    textInputDialog->getTextEditor().grabKeyboardFocus();
    textInputDialog->getTextEditor().selectAll();
    repaint();
}
