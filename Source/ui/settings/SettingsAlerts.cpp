// The settings window's system alert windows.

#include "ui/settings/SettingsAlerts.h"
#include "ui/settings/MinimalAudioSettingsComponent.h"
#include "ui/toolkit/ScaledDialogs.h"

namespace zorvi::ui
{
namespace
{
// The UI scale of the settings window the alert belongs to (1 outside one).
float uiScaleOf (juce::Component* associated)
{
    // The search starts at the component itself, so passing the settings window directly works
    // too; a null pointer skips the loop and gives 1.
    for (auto* component = associated; component != nullptr; component = component->getParentComponent())
        if (auto* window = dynamic_cast<MinimalAudioSettingsComponent*> (component))
            return window->getUiScale();
    return 1.0f;
}
} // namespace

SettingsAlerts SettingsAlerts::makeDefault()
{
    SettingsAlerts alerts;
    // The scale is looked up each time an alert is shown, so a later change of the window's scale
    // is picked up.
    alerts.showMessage = [] (const juce::String& title, const juce::String& message, juce::Component* associated) -> juce::Component*
    {
        return showScaledMessageBox (juce::MessageBoxIconType::WarningIcon, title, message, {}, uiScaleOf (associated), associated);
    };
    alerts.showOkCancel = [] (const juce::String& title, const juce::String& message, const juce::String& okText,
                              const juce::String& cancelText, juce::Component* associated, std::function<void (int)> onResult) -> juce::Component*
    {
        // The lambda owns its by-value copy of onResult, so it can be moved on without another
        // copy.
        return showScaledOkCancelBox (juce::MessageBoxIconType::WarningIcon, title, message, okText, cancelText, uiScaleOf (associated),
                                      associated, std::move (onResult));
    };
    return alerts;
}

SettingsAlerts& getSettingsAlerts()
{
    // Built on the first call and shared from then on. Callers get a reference, so assigning to it
    // replaces the alerts for everyone who asks afterwards.
    static SettingsAlerts alerts = SettingsAlerts::makeDefault();
    return alerts;
}
} // namespace zorvi::ui
