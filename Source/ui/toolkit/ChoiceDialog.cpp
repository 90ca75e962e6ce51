#include "ui/editor/PluginEditor.h"
#include "ui/toolkit/DialogLayout.h"
#include "ui/toolkit/HeaderStyling.h"

#include <vector>

using Editor = ZorviQuendalAudioProcessorEditor;
using ChoiceDialog = Editor::ChoiceDialogComponent;

namespace
{
const juce::Colour orangeAccent { 0xffc44b08u };

juce::Colour dialogAccent (bool orange)
{
    return orange ? orangeAccent : zorvi::ui::optionsGold;
}

// The card's message, laid out for its size and to draw (two widths that may differ by rounding),
// kept on the card so that it is broken and laid out again only when the card's width changes.
struct MessageLayouts : juce::ReferenceCountedObject
{
    zorvi::ui::DialogMessageLayoutCache forSize, toDraw;
};

const juce::Identifier messageLayoutsProperty ("messageLayouts");

MessageLayouts& messageLayoutsOf (juce::Component& card)
{
    auto& properties = card.getProperties();
    if (auto* kept = dynamic_cast<MessageLayouts*> (properties[messageLayoutsProperty].getObject()))
        return *kept;
    auto* made = new MessageLayouts();
    properties.set (messageLayoutsProperty, juce::var (made));
    return *made;
}

void styleDialogButton (juce::TextButton& button, juce::Colour textColour, juce::LookAndFeel& lookAndFeel)
{
    button.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    button.setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
    button.setColour (juce::TextButton::textColourOffId, textColour);
    button.setColour (juce::TextButton::textColourOnId, textColour);
    button.setLookAndFeel (&lookAndFeel);
}
} // namespace

namespace zorvi::ui::detail
{
// The drawing shared by the choice and text-input dialog buttons.
void drawDialogButtonBackground (juce::Graphics& g, juce::Button& button, juce::Colour accent, bool highlighted, bool down)
{
    const juce::Rectangle<float> r (0.5f, 0.5f, (float) juce::jmax (0, button.getWidth() - 1), (float) juce::jmax (0, button.getHeight() - 1));
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x6b));
    g.fillRoundedRectangle (r, 4.0f);
    if (highlighted || down)
    {
        g.setColour (accent.withAlpha ((juce::uint8) (down ? 0x38 : 0x1f)));
        g.fillRoundedRectangle (r, 4.0f);
    }
    g.setColour (accent.withAlpha ((juce::uint8) (button.isEnabled() ? 0xeb : 0x47)));
    g.drawRoundedRectangle (r, 4.0f, 1.0f);
}

juce::Font dialogButtonFont (int buttonHeight)
{
    return juce::Font ((float) buttonHeight * 11.0f / 22.0f, juce::Font::bold);
}

void drawDialogButtonText (juce::Graphics& g, juce::TextButton& button, juce::Colour accent)
{
    g.setFont (dialogButtonFont (button.getHeight()));
    g.setColour (accent.withAlpha ((juce::uint8) (button.isEnabled() ? 0xff : 0x57)));
    const auto area = juce::Rectangle<int> (4, 1, juce::jmax (0, button.getWidth() - 8), juce::jmax (0, button.getHeight() - 2));
    g.drawFittedText (button.getButtonText(), area, juce::Justification::centred, 1, 0.72f);
}

// Card backdrop, card fill and frame, shared by both dialogs.
void paintDialogCard (juce::Graphics& g, juce::Rectangle<int> card, float s, juce::Colour innerFill, juce::Colour accent)
{
    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0x9e));
    const auto cardArea = card.toFloat();
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xdb));
    g.fillRoundedRectangle (cardArea, 7.0f * s);
    const auto innerArea = juce::Rectangle<float> (cardArea.getX() + s, cardArea.getY() + s,
                                                   juce::jmax (0.0f, cardArea.getWidth() - 2.0f * s),
                                                   juce::jmax (0.0f, cardArea.getHeight() - 2.0f * s));
    g.setColour (innerFill);
    g.fillRoundedRectangle (innerArea, 6.0f * s);
    g.setColour (accent.withAlpha ((juce::uint8) 0xf5));
    g.drawRoundedRectangle (cardArea, 7.0f * s, juce::jmax (1.0f, s));
}
} // namespace zorvi::ui::detail

ChoiceDialog::ChoiceDialogComponent (juce::String titleText, juce::String messageText, juce::String primaryText,
                                     juce::String secondaryText, std::function<void()> primary,
                                     std::function<void()> secondary, juce::String tertiaryText,
                                     std::function<void()> tertiary)
    : title (std::move (titleText)),
      message (std::move (messageText)),
      onPrimary (std::move (primary)),
      onSecondary (std::move (secondary)),
      onTertiary (std::move (tertiary)),
      primaryButton (std::move (primaryText)),
      secondaryButton (std::move (secondaryText)),
      tertiaryButton (std::move (tertiaryText))
{
    setOpaque (false);
    setInterceptsMouseClicks (true, true);

    styleDialogButton (primaryButton, zorvi::ui::optionsGold, buttonLookAndFeel);
    addAndMakeVisible (primaryButton);
    if (secondaryButton.getButtonText().isNotEmpty())
    {
        styleDialogButton (secondaryButton, zorvi::ui::optionsGold, buttonLookAndFeel);
        addAndMakeVisible (secondaryButton);
    }
    if (tertiaryButton.getButtonText().isNotEmpty())
    {
        styleDialogButton (tertiaryButton, zorvi::ui::optionsGold, buttonLookAndFeel);
        addAndMakeVisible (tertiaryButton);
    }

    for (auto* button : { &primaryButton, &secondaryButton, &tertiaryButton })
        button->getProperties().set (zorvi::ui::headerProperty::helpText,
                                     zorvi::ui::choiceDialogButtonHelpText (title, button->getButtonText()));

    primaryButton.onClick = [this] { postCallback (onPrimary); };
    secondaryButton.onClick = [this] { postCallback (onSecondary); };
    tertiaryButton.onClick = [this] { postCallback (onTertiary); };
}

ChoiceDialog::~ChoiceDialogComponent()
{
    primaryButton.setLookAndFeel (nullptr);
    secondaryButton.setLookAndFeel (nullptr);
    tertiaryButton.setLookAndFeel (nullptr);
}

void ChoiceDialog::postCallback (const std::function<void()>& callback)
{
    // The click only posts: the callback usually destroys this dialog, which must never happen
    // inside the button's own click handler. The copy keeps the callback alive while it runs; the
    // safe pointer drops a call whose dialog was closed by an earlier click in the meantime.
    juce::MessageManager::callAsync ([dialog = juce::Component::SafePointer<ChoiceDialog> (this), callback]
    {
        if (dialog != nullptr && callback)
            callback();
    });
}

void ChoiceDialog::setOrangeTheme (bool shouldUseOrange)
{
    if (! shouldUseOrange)
        return;
    orangeTheme = true;
    buttonLookAndFeel.orangeTheme = true;
    for (auto* button : { &primaryButton, &secondaryButton, &tertiaryButton })
    {
        button->setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        button->setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
        button->setColour (juce::TextButton::textColourOffId, orangeAccent);
        button->setColour (juce::TextButton::textColourOnId, orangeAccent);
    }
    repaint();
}

void ChoiceDialog::resized()
{
    const auto geometry = zorvi::ui::choiceDialogGeometry (getWidth(), getHeight(), message, messageLayoutsOf (*this).forSize);
    const bool threeButtons = tertiaryButton.getButtonText().isNotEmpty();
    const auto bounds = zorvi::ui::choiceDialogButtonBounds (geometry.inner, geometry.scale, threeButtons);
    primaryButton.setBounds (bounds.primary);
    secondaryButton.setBounds (bounds.secondary);
    // A dialog that only reports has its one button in the middle.
    if (secondaryButton.getButtonText().isEmpty() && ! threeButtons)
        primaryButton.setBounds (bounds.primary.withX (geometry.inner.getCentreX() - bounds.primary.getWidth() / 2));
    if (threeButtons)
        tertiaryButton.setBounds (bounds.tertiary);
}

void ChoiceDialog::paint (juce::Graphics& g)
{
    auto& layouts = messageLayoutsOf (*this);
    const auto geometry = zorvi::ui::choiceDialogGeometry (getWidth(), getHeight(), message, layouts.forSize);
    const float s = geometry.scale;
    const auto accent = dialogAccent (orangeTheme);
    zorvi::ui::detail::paintDialogCard (g, geometry.card, s, juce::Colour (orangeTheme ? 0x1ac44b08u : 0x1af2e8d1u), accent);

    auto inner = geometry.inner;
    g.setColour (accent.withAlpha ((juce::uint8) 0xf5));
    g.setFont (juce::Font (12.0f * s, juce::Font::bold));
    g.drawFittedText (title, inner.removeFromTop (juce::roundToInt (18.0f * s)), juce::Justification::centred, 1, 0.78f);

    inner.removeFromTop (juce::roundToInt (4.0f * s));
    inner.removeFromBottom (juce::roundToInt (30.0f * s));
    g.setColour (juce::Colour (0xe6f6f1e2u));
    g.setFont (juce::Font (11.0f * s, juce::Font::bold));
    const auto& layout = layouts.toDraw.get (message, (float) geometry.inner.getWidth(), 11.0f * s);
    const float top = (float) inner.getY() + ((float) inner.getHeight() - layout.getHeight()) / 2.0f;
    layout.draw (g, { (float) inner.getX(), top, (float) inner.getWidth(), layout.getHeight() });
}

//==================================================================================================
void ChoiceDialog::ButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                            bool highlighted, bool down)
{
    zorvi::ui::detail::drawDialogButtonBackground (g, button, dialogAccent (orangeTheme), highlighted, down);
}

juce::Font ChoiceDialog::ButtonLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    return zorvi::ui::detail::dialogButtonFont (buttonHeight);
}

void ChoiceDialog::ButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    zorvi::ui::detail::drawDialogButtonText (g, button, dialogAccent (orangeTheme));
}

//==================================================================================================
void Editor::showChoiceDialog (std::unique_ptr<ChoiceDialogComponent>& slot, const juce::String& title,
                               const juce::String& message, const juce::String& primaryText,
                               const juce::String& secondaryText, std::function<void()> primaryAction,
                               std::function<void()> secondaryAction, const juce::String& tertiaryText,
                               std::function<void()> tertiaryAction, bool orangeTheme)
{
    // Identity of the dialog this call opens, filled in once it exists. A posted action acts only
    // while the slot still holds that same dialog, so a second quick click (or a click on a dialog
    // that has been replaced) does nothing. A safe pointer rather than the address: a dialog opened
    // after this one is gone may take the same memory.
    auto opened = std::make_shared<juce::Component::SafePointer<ChoiceDialogComponent>>();
    auto wrap = [safeThis = juce::Component::SafePointer<Editor> (this), slotPointer = &slot, opened] (std::function<void()> action)
    {
        return [safeThis, slotPointer, opened, action = std::move (action)]
        {
            auto* dialog = opened->getComponent();
            if (safeThis == nullptr || dialog == nullptr || slotPointer->get() != dialog)
                return;
            slotPointer->reset();
            safeThis->showOnlyFrontCard();
            safeThis->repaint();
            if (action)
                action();
        };
    };

    slot = std::make_unique<ChoiceDialogComponent> (title, message, primaryText, secondaryText, wrap (std::move (primaryAction)),
                                                    wrap (std::move (secondaryAction)), tertiaryText,
                                                    tertiaryText.isNotEmpty() ? wrap (std::move (tertiaryAction)) : std::function<void()>());
    *opened = slot.get();
    if (orangeTheme)
        slot->setOrangeTheme (true);
    addAndMakeVisible (*slot);
    slot->setBounds (0, 0, getWidth(), getHeight());
    slot->toFront (true);
    showOnlyFrontCard();
    repaint();
}

void Editor::showRefusalNotice (const juce::String& statusWords, const juce::String& title, const juce::String& message)
{
    statusText = statusWords;
    noticeDialog.reset();
    showChoiceDialog (noticeDialog, title, message, "OK", {}, [] {}, {});
    updateControlState();
}

namespace
{
// Set on a card while a card in front of it keeps it hidden.
const juce::Identifier hiddenBehindCard ("hiddenBehindCard");

// The layers that cover the whole window and are opened and closed as a whole: the choice
// dialogs, the text prompt, the export settings card, the batch review card, the import review,
// the settings window and the instrument setup panel. Each is opaque only in part (a translucent
// backdrop, a card that lets a little through), so one is never drawn over another.
bool isCardType (juce::Component& child)
{
    return dynamic_cast<Editor::ChoiceDialogComponent*> (&child) != nullptr || dynamic_cast<Editor::TextInputDialogComponent*> (&child) != nullptr
           || dynamic_cast<zorvi::ui::ExportSettingsComponent*> (&child) != nullptr
           || dynamic_cast<zorvi::ui::BatchReviewComponent*> (&child) != nullptr
           || dynamic_cast<zorvi::ui::ImportAnalysisComponent*> (&child) != nullptr
           || dynamic_cast<MinimalAudioSettingsComponent*> (&child) != nullptr
           || dynamic_cast<zorvi::ui::VirtualInstrumentSetupComponent*> (&child) != nullptr;
}

// Whether the window's child at an index is a card, the answer kept per index while the same child
// lives there: the UI tick asks it of every child of the window 60 times a second, and a cast that
// fails through a deep class hierarchy costs more than the rest of the tick. A child's class never
// changes; a child deleted leaves its entry (its weak reference goes empty), so a new child at the
// same address, or another child at the index, is asked afresh. Message thread only.
bool isCard (juce::Component& child, int index)
{
    struct Known
    {
        juce::Component::SafePointer<juce::Component> child;
        bool card = false;
    };
    static std::vector<Known> known;
    if ((size_t) index >= known.size())
        known.resize ((size_t) index + 1);
    auto& entry = known[(size_t) index];
    if (entry.child.getComponent() != &child)
        entry = { &child, isCardType (child) };
    return entry.card;
}
} // namespace

void Editor::hideCardForItsFlow (juce::Component& card)
{
    card.getProperties().remove (hiddenBehindCard);
    card.setVisible (false);
}

void Editor::showOnlyFrontCard()
{
    // From the front: the first card open shows, every card behind it is hidden.
    juce::Component* front = nullptr;
    for (int i = getNumChildComponents(); --i >= 0;)
    {
        auto* child = getChildComponent (i);
        if (child == nullptr || ! isCard (*child, i))
            continue;
        auto& properties = child->getProperties();
        const bool hiddenHere = properties.contains (hiddenBehindCard);
        if (! child->isVisible() && ! hiddenHere)
            continue; // hidden by its own flow: not open as far as showing goes
        if (front == nullptr)
        {
            front = child;
            if (hiddenHere)
            {
                properties.remove (hiddenBehindCard);
                child->setVisible (true);
                // The keys go back to the card that is in front again (the review's and the
                // settings window's own keys too).
                if (auto* prompt = dynamic_cast<TextInputDialogComponent*> (child))
                    prompt->getTextEditor().grabKeyboardFocus();
                else if (child->getWantsKeyboardFocus())
                    child->grabKeyboardFocus();
            }
        }
        else if (child->isVisible())
        {
            properties.set (hiddenBehindCard, true);
            child->setVisible (false);
        }
    }

    // The two covers whose showing their own flows decide: the About panel closes under a card
    // (it would be brought over it, and closes at any click anyway); the progress card of a job
    // that runs on is not drawn while a card is in front of it, and is again once none is.
    if (front != nullptr && (aboutOpen || aboutOverlay.isVisible()))
        hideAboutOverlayAtOnce();
    const bool progressBehindCard = front != nullptr && getIndexOfChildComponent (&processingOverlay) < getIndexOfChildComponent (front);
    const float progressAlpha = progressBehindCard ? 0.0f : 1.0f;
    if (processingOverlay.getAlpha() != progressAlpha)
        processingOverlay.setAlpha (progressAlpha);
    keepKeyboardFocusInFront();
}
