// The INSTRUMENT and OUTPUT ROUTING sections: the instrument list, loading, the instrument's own
// window, rescanning and the ten route boxes. Every asynchronous answer holds a safe pointer.

#include "ui/setup/VirtualInstrumentSetupComponent.h"
#include "ui/toolkit/UiPreferences.h"

namespace zorvi::ui
{
using namespace setup;
using Panel = VirtualInstrumentSetupComponent;

void Panel::refreshInstrumentList()
{
    auto& host = processor.getVirtualInstrumentHost();
    const juce::String loadedName = isInstrumentLoaded() ? host.getInstrumentName (0) : juce::String();
    juce::String remembered;
    readUiPreferences ([&remembered] (juce::PropertiesFile& file) { remembered = file.getValue ("virtualInstrumentSelectedPlugin"); });
    availableInstruments = host.getAvailableInstruments();

    const juce::ScopedValueSetter<bool> guard (updatingInstrumentList, true);
    instrumentBox.clear (juce::dontSendNotification);
    int match = 0;
    for (size_t i = 0; i < availableInstruments.size(); ++i)
    {
        const auto& d = availableInstruments[i];
        instrumentBox.addItem (d.manufacturerName.isNotEmpty() ? d.manufacturerName + " - " + d.name : d.name, (int) i + 1);
        if ((remembered.isNotEmpty() && d.createIdentifierString() == remembered) || (loadedName.isNotEmpty() && d.name == loadedName))
            match = (int) i + 1;
    }
    if (match > 0)
        instrumentBox.setSelectedId (match, juce::dontSendNotification);
    else if (! availableInstruments.empty())
        instrumentBox.setSelectedId (1, juce::dontSendNotification);

    if (! instrumentAutoLoadPosted && match > 0 && ! isInstrumentLoaded() && remembered.isNotEmpty())
    {
        instrumentAutoLoadPosted = true;
        juce::MessageManager::callAsync ([safeThis = juce::Component::SafePointer<Panel> (this)] {
            if (safeThis != nullptr)
                safeThis->loadSelectedInstrument (false);
        });
    }
}

void Panel::loadSelectedInstrument (bool openEditorWhenLoaded)
{
    const int index = instrumentBox.getSelectedId() - 1;
    if (index < 0 || index >= (int) availableInstruments.size())
    {
        showStatus ("SELECT A VST3 INSTRUMENT", true);
        return;
    }
    const auto description = availableInstruments[(size_t) index];
    instrumentTaskPending = true;
    showStatus ("LOADING " + description.name.toUpperCase(), false);
    updateEnabledState();
    processor.loadVirtualInstrumentAsync (0, description, [safeThis = juce::Component::SafePointer<Panel> (this), openEditorWhenLoaded] (bool ok, const juce::String& message) {
        if (safeThis == nullptr)
            return;
        safeThis->instrumentTaskPending = false;
        safeThis->updateEnabledState();
        safeThis->showStatus (message.toUpperCase(), ! ok);
        if (ok)
        {
            safeThis->refreshOutputRouting();
            safeThis->refreshMidiNoteMap();
            if (openEditorWhenLoaded)
                safeThis->openInstrumentEditor();
        }
        safeThis->updateEnabledState();
    });
}

void Panel::openInstrumentEditor()
{
    juce::String error;
    if (! processor.getVirtualInstrumentHost().showInstrumentEditor (0, error))
        showStatus (error.toUpperCase(), true);
}

void Panel::startScan()
{
    instrumentTaskPending = true;
    showStatus ("SCANNING INSTALLED VST3 INSTRUMENTS", false);
    updateEnabledState();
    processor.scanVirtualInstrumentsAsync ([safeThis = juce::Component::SafePointer<Panel> (this)] (bool ok, const juce::String& message) {
        if (safeThis == nullptr)
            return;
        safeThis->instrumentTaskPending = false;
        safeThis->updateEnabledState();
        safeThis->refreshInstrumentList();
        safeThis->showStatus (message.toUpperCase(), ! ok);
    });
}

void Panel::refreshOutputRouting()
{
    outputBuses.clear();
    auto& host = processor.getVirtualInstrumentHost();
    if (host.getNumSlots() > 0)
        for (const auto& bus : host.getOutputBuses (0))
            if (bus.firstChannel <= 63)
                outputBuses.push_back (bus);
    for (int slot = 0; slot < 10; ++slot)
    {
        auto& box = routeBoxes[(size_t) slot];
        box.clear (juce::dontSendNotification);
        box.addItem ("NONE", 1);
        int selected = 1;
        const int routed = processor.virtualInstrumentOutputBus[(size_t) slot].load();
        for (size_t j = 0; j < outputBuses.size(); ++j)
        {
            const auto& bus = outputBuses[j];
            box.addItem (bus.name.toUpperCase() + "  /  " + (bus.channelCount == 1 ? "MONO" : "STEREO"), (int) j + 2);
            if (bus.busIndex == routed)
                selected = (int) j + 2;
        }
        box.setSelectedId (selected, juce::dontSendNotification);
    }
}
} // namespace zorvi::ui
