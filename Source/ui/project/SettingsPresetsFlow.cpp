// Settings presets in the editor (the built-in DEFAULT and the user presets of "UserPresets.xml"):
// the snapshot the periodic comparison uses, the full reset, applying one from the menu, and
// storing the current settings under a typed name; and the audio setup that projects and presets
// carry, with the "PRESET FALLBACK" dialog for what could not be restored. Message thread only.

#include "ui/editor/PluginEditor.h"
#include "app/StandaloneApp.h"
#include "project/OwnFileWrites.h"
#include "ui/project/ProjectRules.h"

using Editor = ZorviQuendalAudioProcessorEditor;

namespace
{
// A preset stored while another copy keeps the presets file's lock: in the menu now, written as soon
// as the lock is free (no failure, so no alert).
const char* const presetSaveWaitingText = "PRESET SAVE WAITING: USER PRESETS FILE IN USE";

// The running application's device, or none (outside the standalone application, in tests).
template <typename Work>
auto withDeviceContext (Work&& work)
{
    const auto context = zorvi::standalone::getCurrentDeviceContext();
    return work (context.has_value() ? &*context : nullptr);
}
} // namespace

//==================================================================================================
// The audio setup

std::unique_ptr<juce::XmlElement> Editor::createCurrentAudioSetupXml() const
{
    // While the settings window is open the device has every input open for its meters; the
    // project's and preset's inputs are the ones its OK keeps, so opening the window alone
    // changes neither the unsaved mark nor what a save writes.
    if (audioSettingsWindow != nullptr && ! audioSettingsWindow->isClosing())
    {
        juce::AudioDeviceManager::AudioDeviceSetup kept;
        audioSettingsWindow->assignSelectedInputChannelsToSetup (kept);
        return deviceSync.createCurrentAudioSetupXml (kept.inputChannels);
    }
    return deviceSync.createCurrentAudioSetupXml();
}

void Editor::applyAudioSetupXml (const juce::XmlElement* setup, juce::StringArray& messages)
{
    deviceSync.applyAudioSetupXml (setup, messages);
}

void Editor::showPresetFallbackDialog (const juce::StringArray& messages)
{
    if (presetFallbackDialog != nullptr)
    {
        presetFallbackDialog->toFront (true);
        return;
    }
    const juce::Component::SafePointer<Editor> safeThis (this);
    showChoiceDialog (
        presetFallbackDialog, "PRESET FALLBACK", zorvi::ui::presetFallbackMessage (messages), "SETTINGS", "OK",
        [safeThis] {
            if (safeThis != nullptr)
                safeThis->showStandaloneAudioSettings();
        },
        [] {});
}

//==================================================================================================
// Presets

void Editor::takePresetSnapshot()
{
    presetSnapshotXml = createCurrentPresetSnapshotXml();
    presetDirty = false;
    refreshPresetButtonText();
}

juce::String Editor::createCurrentPresetSnapshotXml() const
{
    const auto state = processorRef.createStateXml();
    const auto setup = createCurrentAudioSetupXml();
    return zorvi::project::createPresetSnapshotText (*state, setup.get());
}

void Editor::checkPresetAndProjectChanges()
{
    // The processor's settings state and the audio setup are made once and serve both comparisons;
    // neither comparison makes its text. The fingerprint is taken only when the label can show the
    // mark, as refreshPresetButtonText takes it.
    const auto state = processorRef.createStateXml();
    auto setup = createCurrentAudioSetupXml();
    presetDirty = ! zorvi::project::presetSnapshotTextMatches (presetSnapshotXml, *state, setup.get());

    const auto& baseline = processorRef.savedProjectFingerprint;
    const bool unsaved = ! projectSaving && baseline.isNotEmpty() && projectFingerprint (*state, std::move (setup)) != baseline;
    showProjectButtonLabel (unsaved);
}

void Editor::applyDefaultPreset()
{
    const auto error = withDeviceContext ([this] (const zorvi::standalone::StandaloneDeviceContext* context) {
        return zorvi::project::resetEngineToDefaultPreset (processorRef, deviceSync, context);
    });
    currentPresetName = zorvi::project::builtInPresetName;
    syncEditorControlsFromProcessor();
    takePresetSnapshot();
    statusText = error.isNotEmpty() ? "AUDIO FALLBACK" : "DEFAULT";
    updateControlState();
    repaint();
    // What the device could not take is told, as when a preset asks for it.
    if (error.isNotEmpty())
        showPresetFallbackDialog (juce::StringArray (error));
}

void Editor::applySettingsPresetFromMenu (int menuId)
{
    if (menuId == zorvi::ui::defaultPresetId)
    {
        zorvi::project::applyBuiltInSettingsPreset (processorRef);
        currentPresetName = zorvi::project::builtInPresetName;
        syncEditorControlsFromProcessor();
    }
    else if (const int index = menuId - zorvi::ui::firstUserPresetId;
             index >= 0 && index < (int) userPresets.size() && userPresets[(size_t) index].state != nullptr)
    {
        const auto& preset = userPresets[(size_t) index];
        const auto messages = withDeviceContext ([this, &preset] (const zorvi::standalone::StandaloneDeviceContext* context) {
            return zorvi::project::applyUserPresetToEngine (processorRef, deviceSync, context, preset);
        });
        currentPresetName = preset.name;
        syncEditorControlsFromProcessor();
        statusText = "PRESET LOADED";
        updateControlState();
        repaint();
        if (! messages.isEmpty())
            showPresetFallbackDialog (messages);
    }
    finishPresetApplication();
}

void Editor::finishPresetApplication()
{
    // The preset's processing values become pending edits of the recorded cells.
    reseedInfoCellDraftsFromPendingSettings();
    loadSelectedCellProcessingSettings (false);
    refreshInfoWaveformSnapshot (true);
    takePresetSnapshot();
    updateControlState();
    repaint();
}

void Editor::showSavePresetAsDialog()
{
    const auto initial = zorvi::project::isBuiltInPresetName (currentPresetName) ? juce::String() : currentPresetName;
    const juce::Component::SafePointer<Editor> safeThis (this);
    showTextInputDialog ("SAVE PRESET", "Save current parameters, routing, and audio setup.", initial,
                         [safeThis] (juce::String typed) {
                             if (safeThis != nullptr)
                                 safeThis->storeUserPresetNamed (typed);
                         },
                         {});
}

void Editor::takeReadUserPresets (std::vector<UserPreset> presets, const zorvi::project::UserPresetsFileReading& reading)
{
    // What the file holds, with what this window stored that it does not hold yet.
    userPresets = std::move (presets);
    zorvi::project::applyUserPresetStores (userPresets, unwrittenPresetStores);
    userPresetsReading = reading;
    if (auto store = std::exchange (presetStoreAfterRead, nullptr))
        store();
}

void Editor::storeUserPresetNamed (const juce::String& typedName)
{
    storeUserPreset (typedName, processorRef.createStateXml(), createCurrentAudioSetupXml());
}

void Editor::storeUserPreset (const juce::String& typedName, std::unique_ptr<juce::XmlElement> state, std::unique_ptr<juce::XmlElement> audioSetup)
{
    // The presets of a large file still being read: the settings as they are now are stored once
    // they are (a store now would write the file over without them), after any stored before.
    if (userPresetsLoader != nullptr && ! userPresetsLoader->isDone())
    {
        std::shared_ptr<juce::XmlElement> keptState (state.release()), keptSetup (audioSetup.release());
        presetStoreAfterRead = [this, earlier = std::move (presetStoreAfterRead), typedName, keptState, keptSetup] {
            if (earlier != nullptr)
                earlier();
            storeUserPreset (typedName, std::make_unique<juce::XmlElement> (*keptState),
                             keptSetup != nullptr ? std::make_unique<juce::XmlElement> (*keptSetup) : nullptr);
        };
        return;
    }

    // Merged into the file as it is now: another copy's presets stay. The menu tells a thousand
    // presets apart, and no more: a new name then replaces nothing.
    const auto result = zorvi::project::storeUserPresetMerged (userPresets, userPresetsReading, unwrittenPresetStores,
                                                               { typedName, std::move (state), std::move (audioSetup) },
                                                               zorvi::project::getUserPresetsFile());
    if (result.full)
    {
        const auto most = juce::String (zorvi::project::maxUserPresets);
        statusText = "PRESET SAVE FAILED: The preset menu holds " + most + " presets";
        repaint();
        showFailureAlert (programAlert(), "PRESET SAVE FAILED", "The preset menu holds " + most
                                                    + " presets. Save under the name of one you no longer need to replace it.");
        return;
    }
    if (result.name.isEmpty())
        return;

    currentPresetName = result.name;
    takePresetSnapshot();
    // The preset stays in the menu for this session either way, and waits to be written (tried
    // again until it is, and at the quit). A lock another copy holds is no failure: the user hears
    // only when the file cannot be written.
    if (result.failure.has_value())
        keepWaitingPresetStores (*result.failure);
    else
        zorvi::project::forgetOwnFileChange (ownFileChangeKey ("presets"));
    const bool busy = result.failure == zorvi::project::OwnFileWriteFailure::locked;
    statusText = ! result.failure.has_value() ? juce::String ("PRESET SAVED")
               : busy                         ? juce::String (presetSaveWaitingText)
                                              : juce::String ("PRESET SAVE FAILED: Cannot write user presets file");
    repaint();
    if (result.failure.has_value() && ! busy)
        showFailureAlert (programAlert(), "PRESET SAVE FAILED", "Cannot write user presets file");
}

void Editor::keepWaitingPresetStores (zorvi::project::OwnFileWriteFailure why)
{
    const juce::Component::SafePointer<Editor> safeThis (this);
    zorvi::project::keepOwnFileChange (
        ownFileChangeKey ("presets"), zorvi::project::getUserPresetsFile(), "the presets stored",
        [safeThis] (zorvi::ui::SettingsLockWait wait) -> std::optional<zorvi::project::OwnFileWriteFailure> {
            if (safeThis == nullptr)
                return std::nullopt;
            // A large file still being read: its presets are not in the list yet, and the stores wait
            // for them (a write now would write the file over without them).
            if (safeThis->userPresetsLoader != nullptr && ! safeThis->userPresetsLoader->isDone())
                return zorvi::project::OwnFileWriteFailure::locked;
            const auto failure = zorvi::project::writeUserPresetStores (safeThis->userPresets, safeThis->userPresetsReading,
                                                                        safeThis->unwrittenPresetStores, zorvi::project::getUserPresetsFile(), wait);
            if (! failure.has_value() && safeThis->statusText == presetSaveWaitingText)
            {
                safeThis->statusText = "PRESET SAVED";
                safeThis->repaint();
            }
            return failure;
        },
        why);
}

void Editor::refreshUserPresetsFromFile()
{
    // A large file still being read, or one that is still what the window read or wrote: nothing.
    const auto file = zorvi::project::getUserPresetsFile();
    if ((userPresetsLoader != nullptr && ! userPresetsLoader->isDone()) || ! zorvi::project::userPresetsFileMayHaveChanged (file, userPresetsReading))
        return;
    userPresetsLoader = zorvi::project::startReadingUserPresets (
        file, [this] (std::vector<UserPreset> presets, const zorvi::project::UserPresetsFileReading& reading) {
            takeReadUserPresets (std::move (presets), reading);
        });
}
