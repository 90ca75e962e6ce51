// The settings window's system alert windows.

#include "ui/settings/SettingsAlerts.h"

namespace zorvi::ui
{
SettingsAlerts SettingsAlerts::makeDefault()
{
    SettingsAlerts alerts;
    alerts.showMessage = [] (const juce::String& title, const juce::String& message, juce::Component* associated)
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message, {}, associated);
    };
    alerts.showOkCancel = [] (const juce::String& title, const juce::String& message, const juce::String& okText,
                              const juce::String& cancelText, juce::Component* associated, std::function<void (int)> onResult)
    {
        juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::WarningIcon, title, message, okText, cancelText, associated,
                                            juce::ModalCallbackFunction::create ([onResult] (int result)
                                            {
                                                if (onResult)
                                                    onResult (result);
                                            }));
    };
    return alerts;
}

SettingsAlerts& getSettingsAlerts()
{
    static SettingsAlerts alerts = SettingsAlerts::makeDefault();
    return alerts;
}
} // namespace zorvi::ui
