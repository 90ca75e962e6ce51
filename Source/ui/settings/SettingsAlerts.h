#pragma once

#include <JuceHeader.h>

#include <functional>

namespace zorvi::ui
{
/** The system alert windows of the settings window, asynchronous and with the warning icon.
    Replaceable as a whole so that tests can see and answer them; tests put the defaults back.
    Each returns the window it showed (which deletes itself when dismissed; deleting it dismisses
    it), or null when it showed none: the settings window closes those about a project that was
    replaced. Message thread only. */
struct SettingsAlerts
{
    /** A message box with one button (the framework's default text). */
    std::function<juce::Component* (const juce::String& title, const juce::String& message, juce::Component* associatedComponent)> showMessage;
    /** An OK/Cancel box; onResult receives 1 for the first button and 0 for the second or a
        dismissal. */
    std::function<juce::Component* (const juce::String& title, const juce::String& message, const juce::String& okText,
                                    const juce::String& cancelText, juce::Component* associatedComponent,
                                    std::function<void (int)> onResult)> showOkCancel;

    /** JUCE's alert windows. */
    static SettingsAlerts makeDefault();
};

/** The alerts in use (the defaults until replaced). */
SettingsAlerts& getSettingsAlerts();
} // namespace zorvi::ui
