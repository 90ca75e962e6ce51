// The INSTRUMENT and OUTPUT ROUTING sections: the instrument list, loading, the instrument's own
// window, rescanning and the ten route boxes. Every asynchronous answer holds a safe pointer.

#include "ui/setup/VirtualInstrumentSetupComponent.h"
#include "ui/toolkit/UiPreferences.h"

#include <utility>

namespace zorvi::ui
{
using namespace setup;
using Panel = VirtualInstrumentSetupComponent;

namespace
{
/** A scan's result with the bundles an earlier scan skipped, which it did not try again: they
    count as scanned and skipped (once, in the earlier scan's order, before its own). */
ScanReport withEarlierSkips (const ScanReport& earlier, ScanReport latest)
{
    juce::StringArray skipped;
    for (const auto& file : earlier.skippedFiles)
        if (! latest.skippedFiles.contains (file))
        {
            skipped.add (file);
            ++latest.scanned;
        }
    skipped.addArray (latest.skippedFiles);
    latest.skippedFiles = skipped;
    return latest;
}
} // namespace

void Panel::refreshInstrumentList()
{
    auto& host = processor.getVirtualInstrumentHost();
    const bool loaded = isInstrumentLoaded();
    const juce::String loadedName = loaded ? host.getInstrumentName (0) : juce::String();
    juce::String remembered;
    readUiPreferences ([&remembered] (juce::PropertySet& file) { remembered = file.getValue ("virtualInstrumentSelectedPlugin"); });
    availableInstruments = host.getAvailableInstruments();

    // A project whose instrument was not restored (missing, or its stored state refused or too
    // large) keeps that state: every save writes it again while no instrument is loaded. Only the
    // user's choice of an instrument replaces it, so nothing is loaded in its place here; the box
    // shows the project's instrument where it is known.
    keptInstrument = loaded ? std::nullopt : zorvi::project::findKeptInstrument (processor.projectEditorStateXml.get());

    const juce::ScopedValueSetter<bool> guard (updatingInstrumentList, true);
    instrumentBox.clear (juce::dontSendNotification);
    int match = 0, keptMatch = 0;
    for (size_t i = 0; i < availableInstruments.size(); ++i)
    {
        const auto& d = availableInstruments[i];
        instrumentBox.addItem (d.manufacturerName.isNotEmpty() ? d.manufacturerName + " - " + d.name : d.name, (int) i + 1);
        const auto identifier = d.createIdentifierString();
        if ((remembered.isNotEmpty() && identifier == remembered) || (loadedName.isNotEmpty() && d.name == loadedName))
            match = (int) i + 1;
        if (keptInstrument.has_value() && keptMatch == 0 && identifier == keptInstrument->identifier)
            keptMatch = (int) i + 1;
    }
    if (keptMatch > 0)
        instrumentBox.setSelectedId (keptMatch, juce::dontSendNotification);
    else if (match > 0)
        instrumentBox.setSelectedId (match, juce::dontSendNotification);
    else if (! availableInstruments.empty())
        instrumentBox.setSelectedId (1, juce::dontSendNotification);

    // Choosing the entry the box already shows changes nothing, so the box reports nothing: each
    // entry also answers its own choice, and loads itself when nothing is loaded.
    const juce::Component::SafePointer<Panel> safeThis (this);
    for (juce::PopupMenu::MenuItemIterator entries (*instrumentBox.getRootMenu(), true); entries.next();)
    {
        auto& entry = entries.getItem();
        entry.action = [safeThis, id = entry.itemID] {
            if (safeThis != nullptr && safeThis->instrumentBox.getSelectedId() == id && ! safeThis->instrumentTaskPending
                && ! safeThis->isInstrumentLoaded())
                safeThis->loadSelectedInstrument (true);
        };
    }

    // The entry the box shows is the one loaded: the remembered instrument, or the first one when
    // none is remembered (or it is gone), is loaded once when nothing is, without its window;
    // never in place of an instrument the project keeps.
    if (! instrumentAutoLoadPosted && ! keptInstrument.has_value() && instrumentBox.getSelectedId() > 0 && ! loaded)
    {
        instrumentAutoLoadPosted = true;
        juce::MessageManager::callAsync ([safeThis] {
            // Not for a panel closed meanwhile (the editor has taken it off already).
            if (safeThis != nullptr && safeThis->getParentComponent() != nullptr && ! safeThis->instrumentTaskPending
                && ! safeThis->isInstrumentLoaded()
                && ! zorvi::project::findKeptInstrument (safeThis->processor.projectEditorStateXml.get()).has_value())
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
    // An automatic load leaves a message being read (a scan's result) where it is; the idle text
    // names the instrument once the message has been read. Its error is shown all the same.
    const bool keepMessage = ! openEditorWhenLoaded && isStatusHeld();
    // An instrument loaded by the panel itself is no work of the user's: a project without unsaved
    // changes stays without them (the user's own choice of an instrument is a change).
    // Also when the panel was closed before the load ended: the callback is the editor's own.
    const bool automatic = ! openEditorWhenLoaded;
    auto keepUnchanged = automatic && isProjectUnchanged && isProjectUnchanged() ? keepProjectUnchanged : std::function<void()>();
    instrumentTaskPending = true;
    if (! keepMessage)
        showProgress ("LOADING " + description.name.toUpperCase());
    updateEnabledState();
    processor.loadVirtualInstrumentAsync (0, description, [safeThis = juce::Component::SafePointer<Panel> (this), openEditorWhenLoaded,
                                                           keepMessage, keepUnchanged] (bool ok, const juce::String& message) {
        if (keepUnchanged)
            keepUnchanged();
        if (safeThis == nullptr)
            return;
        safeThis->instrumentTaskPending = false;
        safeThis->updateEnabledState();
        if (! ok || ! keepMessage)
            safeThis->showStatus (message.toUpperCase(), ! ok);
        if (ok)
        {
            safeThis->keptInstrument.reset();
            safeThis->rememberOutputRoutes();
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

void Panel::startScan (bool retrySkipped)
{
    instrumentTaskPending = true;
    showProgress ("SCANNING INSTALLED VST3 INSTRUMENTS");
    updateEnabledState();
    processor.scanVirtualInstrumentsAsync (
        [safeThis = juce::Component::SafePointer<Panel> (this)] (bool ok, const juce::String& message) {
            if (safeThis == nullptr)
                return;
            auto& panel = *safeThis;
            const auto earlier = std::exchange (panel.skippedBeforeOwnScan, std::nullopt);
            panel.instrumentTaskPending = false;
            panel.updateEnabledState();
            panel.refreshInstrumentList();
            if (! ok)
            {
                panel.showStatus (message.toUpperCase(), true);
                return;
            }
            auto& host = panel.processor.getVirtualInstrumentHost();
            host.takeUntoldScanReport(); // told here
            auto report = host.getLastScanReport();
            if (earlier.has_value())
                report = withEarlierSkips (*earlier, report);
            panel.showScanResult (report);
        },
        retrySkipped);
}

void Panel::showScanResult (const ScanReport& report)
{
    // The skipped bundles by name, as many as the status line holds.
    const juce::Font font (10.5f * uiScale, juce::Font::plain);
    showStatus (scanResultStatus (report.found, report.scanned, report.skippedNames(), [this, &font] (const juce::String& text) {
                    return font.getStringWidthFloat (text) + (float) statusLabel.getBorderSize().getLeftAndRight() <= (float) statusLabel.getWidth();
                }),
                false);
}

void Panel::tellUntoldSkippedBundles()
{
    if (const auto report = processor.getVirtualInstrumentHost().takeUntoldScanReport(); report.has_value() && ! report->skippedFiles.isEmpty())
        showScanResult (*report);
}

void Panel::rememberOutputRoutes()
{
    for (int i = 0; i < 10; ++i)
        savedOutputRoutes[(size_t) i] = processor.virtualInstrumentOutputBus[(size_t) i].load();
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
