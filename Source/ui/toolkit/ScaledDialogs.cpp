// The framework's file chooser and alert windows at the UI scale.

#include "ui/toolkit/ScaledDialogs.h"
#include "ui/chooser/FileChooserPanel.h"
#include "ui/toolkit/OutsidePathWork.h"
#include "ui/toolkit/WaitBounds.h"
#include "ui/toolkit/DialogLayout.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace zorvi::ui
{
namespace
{
float limitedScale (float uiScale)
{
    return juce::jlimit (0.5f, 4.0f, uiScale);
}

float desktopScaleFor (float uiScale)
{
    return limitedScale (uiScale) * juce::Desktop::getInstance().getGlobalScaleFactor();
}

/** Where a dialog goes, in the desktop's logical coordinates: the point it is centred on and the
    user area of the display it must lie in. */
struct Placement
{
    juce::Point<int> centre;
    juce::Rectangle<int> userArea;
};

/** The display a shown component is on, with its centre; nothing for one that is not shown. */
std::optional<Placement> placementOn (const juce::Component& component)
{
    if (! component.isShowing())
        return std::nullopt;
    const auto bounds = component.getScreenBounds();
    if (bounds.isEmpty())
        return std::nullopt;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (bounds))
        return Placement { bounds.getCentre(), display->userArea };
    return std::nullopt;
}

/** What a dialog is centred on: the component it belongs to; else the program's active window, as
    the framework does; else (no window of the program is active: at start-up, or while another
    program has the focus) the middle of the display the program's windows are on; else the middle
    of the main display. */
Placement findPlacement (const juce::Component& dialog, const juce::Component* associated)
{
    if (associated != nullptr)
        if (const auto placement = placementOn (*associated))
            return *placement;
    if (const auto* active = juce::TopLevelWindow::getActiveTopLevelWindow(); active != nullptr && active != &dialog)
        if (const auto placement = placementOn (*active))
            return *placement;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (const auto* window = desktop.getComponent (i); window != &dialog && dynamic_cast<const juce::AlertWindow*> (window) == nullptr)
            if (const auto placement = placementOn (*window))
                return { placement->userArea.getCentre(), placement->userArea };
    const auto* main = desktop.getDisplays().getPrimaryDisplay();
    const auto area = main != nullptr ? main->userArea : juce::Rectangle<int> (0, 0, 1024, 768);
    return { area.getCentre(), area };
}

/** Where a dialog that is not shown yet goes to show wholly on its display: centred as
    findPlacement says, moved inside the display's user area, and, when it is larger than that area
    at its scale, made smaller: a resizable dialog in its own units (it keeps its scale, and its
    content lays itself out again), any other at a smaller scale. The bounds are in the dialog's own
    units, which its desktop scale makes `scale` times as large on the desktop; the caller sets the
    scale before the bounds, which the desktop turns into the window's by it. */
struct DialogPlace
{
    float scale;
    juce::Rectangle<int> bounds;
};

DialogPlace placeDialogWhollyOnScreen (const juce::Component& dialog, const juce::Component* associated, float scale, bool resizable)
{
    // The framework keeps this margin between a dialog and the edge of the display.
    constexpr int margin = 12;
    const auto placement = findPlacement (dialog, associated);
    const auto area = placement.userArea.reduced (juce::jmin (margin, placement.userArea.getWidth() / 8),
                                                  juce::jmin (margin, placement.userArea.getHeight() / 8)).toFloat();
    auto size = dialog.getLocalBounds().toFloat();
    if (size.isEmpty() || area.isEmpty())
        return { scale, dialog.getBounds() };

    float s = limitedScale (scale);
    if (resizable)
        size = size.withSize (juce::jmin (size.getWidth(), std::floor (area.getWidth() / s)),
                              juce::jmin (size.getHeight(), std::floor (area.getHeight() / s)));
    else
        s = juce::jmin (s, area.getWidth() / size.getWidth(), area.getHeight() / size.getHeight());

    const auto onDesktop = (size * s).withCentre (placement.centre.toFloat()).constrainedWithin (area);
    return { s, juce::Rectangle<float> (onDesktop.getX() / s, onDesktop.getY() / s, size.getWidth(), size.getHeight()).toNearestInt() };
}
} // namespace

void findChooserStart (const juce::Array<ChooserStart>& candidates, std::function<void (const juce::File& start)> then)
{
    using Check = OutsidePathAnswer<bool>;
    std::vector<std::shared_ptr<Check>> checks;
    for (const auto& candidate : candidates)
        checks.push_back (candidate.folder.getFullPathName().isNotEmpty()
                              ? Check::start (candidate.folder, [] (const juce::File& folder) { return folder.isDirectory(); })
                              : nullptr);

    whenOutsideWorkReady (
        [checks] { return std::all_of (checks.begin(), checks.end(), [] (const auto& check) { return check == nullptr || check->answered(); }); },
        zorvi::ui::chooserStartAnswerWait().load(), [checks, candidates, then = std::move (then)] (bool) {
            for (size_t i = 0; i < checks.size(); ++i)
                if (checks[i] != nullptr && checks[i]->answered() && checks[i]->get())
                {
                    then (candidates.getReference ((int) i).start);
                    return;
                }
            then (juce::File::getSpecialLocation (juce::File::userHomeDirectory));
        });
}

//==================================================================================================
/** The chooser's window, scaled as a whole: a title bar with a close button, resizable. Closing
    it, or Escape, cancels. */
class ScaledFileChooser::DialogBox : public juce::DocumentWindow
{
public:
    DialogBox (const juce::String& title, chooser::FileChooserPanel& content, float uiScale)
        : juce::DocumentWindow (title, content.findColour (juce::AlertWindow::backgroundColourId), juce::DocumentWindow::closeButton),
          panel (content), scale (uiScale)
    {
        setUsingNativeTitleBar (false);
        setResizable (true, true);
        setResizeLimits (300, 260, 4000, 4000);
        setContentNonOwned (&panel, false);
    }

    float getDesktopScaleFactor() const override { return desktopScaleFor (scale); }
    void closeButtonPressed() override { panel.cancel(); }

    bool keyPressed (const juce::KeyPress& key) override
    {
        if (key == juce::KeyPress::escapeKey)
        {
            panel.cancel();
            return true;
        }
        return juce::DocumentWindow::keyPressed (key);
    }

private:
    chooser::FileChooserPanel& panel;
    float scale;
};

ScaledFileChooser::ScaledFileChooser (const juce::String& title, const juce::File& start, const juce::String& filePatterns,
                                      int browserFlags, float uiScale)
    : panel (std::make_unique<chooser::FileChooserPanel> (start, filePatterns, browserFlags)),
      scale (uiScale)
{
    panel->setQuestionScale (uiScale);
    panel->onFinished = [this, alive = std::weak_ptr<bool> (alive)] (const juce::Array<juce::File>& chosen) {
        if (const auto stillAlive = alive.lock(); stillAlive != nullptr && *stillAlive)
            finished (chosen);
    };
    dialog = std::make_unique<DialogBox> (title, *panel, uiScale);
}

ScaledFileChooser::~ScaledFileChooser()
{
    *alive = false;
    if (dialog != nullptr && dialog->isCurrentlyModal (false))
        dialog->exitModalState (0);
    dialog.reset();
}

void ScaledFileChooser::launchAsync (std::function<void (const juce::Array<juce::File>&)> callback)
{
    if (dialog == nullptr || dialog->isCurrentlyModal (false) || launched)
        return;
    launched = true;
    onChosen = std::move (callback);
    // 600 x 500 logical pixels, centred on the active window (the display the program is on
    // without one) and wholly on its display; the desktop scale sizes the window.
    dialog->setSize (600, 500);
    dialog->setBounds (placeDialogWhollyOnScreen (*dialog, nullptr, scale, true).bounds);
    dialog->setVisible (true);
    // Left by anything else (the modal components all cancelled): answered as cancelled.
    auto* modalCallback = juce::ModalCallbackFunction::create ([this, alive = std::weak_ptr<bool> (alive)] (int) {
        if (const auto stillAlive = alive.lock(); stillAlive != nullptr && *stillAlive)
            panel->cancel();
    });
    dialog->enterModalState (true, modalCallback, false);
    panel->getNameBox().grabKeyboardFocus();
}

void ScaledFileChooser::finished (const juce::Array<juce::File>& chosen)
{
    if (dialog != nullptr)
    {
        if (dialog->isCurrentlyModal (false))
            dialog->exitModalState (0);
        dialog->setVisible (false);
    }
    // The answer goes once; the callback may destroy this object.
    if (auto callback = std::move (onChosen))
        callback (chosen);
}

juce::ResizableWindow* ScaledFileChooser::getDialogBox() const noexcept
{
    return dialog != nullptr && dialog->isVisible() ? dialog.get() : nullptr;
}

chooser::FileChooserPanel& ScaledFileChooser::getBrowser() noexcept
{
    return *panel;
}

//==================================================================================================
void drawAlertBoxWithIconBeside (juce::Graphics& g, juce::AlertWindow& alert, juce::TextLayout& textLayout, int buttonHeight)
{
    // The frame and the face, as the framework draws them.
    constexpr float cornerSize = 4.0f;
    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    g.drawRoundedRectangle (alert.getLocalBounds().toFloat(), cornerSize, 2.0f);
    const auto bounds = alert.getLocalBounds().reduced (1);
    g.reduceClipRegion (bounds);
    g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds.toFloat(), cornerSize);

    // The framework's layout keeps this column free left of the text of an alert with an icon, and
    // starts the text this far down.
    constexpr int iconColumnWidth = 80;
    constexpr int textTop = 30;
    const auto type = alert.getAlertType();
    const bool hasIcon = type != juce::MessageBoxIconType::NoIcon;
    if (hasIcon)
    {
        // The framework's shapes and colours, at a size that leaves a margin on both sides of the
        // column; its top at the text's first line.
        const float size = juce::jlimit (0.0f, 48.0f, (float) (bounds.getHeight() - textTop));
        const juce::Rectangle<float> box ((float) bounds.getX() + ((float) iconColumnWidth - size) / 2.0f, (float) textTop - 2.0f, size, size);
        juce::Path icon;
        juce::Colour colour;
        char character = '!';
        if (type == juce::MessageBoxIconType::WarningIcon)
        {
            icon.addTriangle (box.getCentreX(), box.getY(), box.getRight(), box.getBottom(), box.getX(), box.getBottom());
            icon = icon.createPathWithRoundedCorners (3.0f);
            colour = juce::Colour (0x66ff2a00);
        }
        else
        {
            icon.addEllipse (box);
            colour = juce::Colour (0xff00b0b9).withAlpha (0.4f);
            character = type == juce::MessageBoxIconType::InfoIcon ? 'i' : '?';
        }
        // The mark is cut out of the shape.
        juce::GlyphArrangement mark;
        mark.addFittedText (juce::Font (size * 0.6f, juce::Font::bold), juce::String::charToString ((juce::juce_wchar) character), box.getX(),
                            box.getY() + (type == juce::MessageBoxIconType::WarningIcon ? size * 0.15f : 0.0f), box.getWidth(),
                            box.getHeight() * (type == juce::MessageBoxIconType::WarningIcon ? 0.85f : 1.0f), juce::Justification::centred, 1);
        mark.createPath (icon);
        icon.setUsingNonZeroWinding (false);
        g.setColour (colour);
        g.fillPath (icon);
    }

    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    const juce::Rectangle<int> textArea (bounds.getX() + (hasIcon ? iconColumnWidth : 0), textTop, bounds.getWidth(),
                                         bounds.getHeight() - buttonHeight - 20);
    textLayout.draw (g, textArea.toFloat());
}

//==================================================================================================
namespace
{
// The framework lays an alert's message out at least this wide (300 units, less its own margins)
// and breaks lines only between words: a longer word (a path) is broken to fit.
constexpr float widestAlertWord = 280.0f;
} // namespace

juce::String ScaledAlertWindow::messageAsShown (const juce::String& message)
{
    return breakLongWords (message, juce::LookAndFeel::getDefaultLookAndFeel().getAlertWindowMessageFont(), widestAlertWord);
}

ScaledAlertWindow::ScaledAlertWindow (const juce::String& title, const juce::String& message, juce::MessageBoxIconType icon,
                                      juce::Component* associatedComponent, float uiScale)
    : juce::AlertWindow (title, messageAsShown (message), icon, associatedComponent),
      scale (uiScale),
      associated (associatedComponent)
{
}

void ScaledAlertWindow::placeWhollyOnScreen()
{
    // The window is on the desktop from its construction, hidden; its bounds are set again (at a
    // smaller scale, should it need one) before it shows.
    if (isVisible())
        return;
    const auto place = placeDialogWhollyOnScreen (*this, associated.getComponent(), scale, false);
    scale = place.scale;
    setBounds (place.bounds);
}

float ScaledAlertWindow::getDesktopScaleFactor() const
{
    return desktopScaleFor (scale);
}

namespace
{
ScaledAlertWindow* showAlert (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                              const juce::StringArray& buttons, float uiScale, juce::Component* associatedComponent,
                              std::function<void (int)> onResult)
{
    auto* window = new ScaledAlertWindow (title, message, icon, associatedComponent, uiScale);
    // The framework's keys: one button answers Escape and Return; of two, the first answers Return
    // (result 1) and the second Escape (result 0).
    if (buttons.size() == 1)
    {
        window->addButton (buttons[0], 0, juce::KeyPress (juce::KeyPress::escapeKey), juce::KeyPress (juce::KeyPress::returnKey));
    }
    else
    {
        window->addButton (buttons[0], 1, juce::KeyPress (juce::KeyPress::returnKey));
        window->addButton (buttons[1], 0, juce::KeyPress (juce::KeyPress::escapeKey));
    }
    window->placeWhollyOnScreen();
    window->enterModalState (true, juce::ModalCallbackFunction::create ([onResult = std::move (onResult)] (int result) {
                                 if (onResult)
                                     onResult (result);
                             }),
                             true);
    return window;
}
} // namespace

ScaledAlertWindow* showScaledMessageBox (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                                         const juce::String& buttonText, float uiScale, juce::Component* associatedComponent,
                                         std::function<void()> onClosed)
{
    const auto text = buttonText.isEmpty() ? TRANS ("OK") : buttonText;
    return showAlert (icon, title, message, { text }, uiScale, associatedComponent, [onClosed = std::move (onClosed)] (int) {
        if (onClosed)
            onClosed();
    });
}

juce::MessageBoxIconType alertIconFor (AlertKind kind) noexcept
{
    return kind == AlertKind::failure ? juce::MessageBoxIconType::WarningIcon : juce::MessageBoxIconType::InfoIcon;
}

ScaledAlertWindow* showScaledAlert (AlertKind kind, const juce::String& title, const juce::String& message, const juce::String& buttonText,
                                    float uiScale, juce::Component* associatedComponent, std::function<void()> onClosed)
{
    return showScaledMessageBox (alertIconFor (kind), title, message, buttonText, uiScale, associatedComponent, std::move (onClosed));
}

ScaledAlertWindow* showScaledOkCancelBox (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                                          const juce::String& okText, const juce::String& cancelText, float uiScale,
                                          juce::Component* associatedComponent, std::function<void (int)> onResult)
{
    return showAlert (icon, title, message, { okText.isEmpty() ? TRANS ("OK") : okText, cancelText.isEmpty() ? TRANS ("Cancel") : cancelText },
                      uiScale, associatedComponent, std::move (onResult));
}
} // namespace zorvi::ui
