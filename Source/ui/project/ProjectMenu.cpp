// The project and preset menu under the project button: built from the lists as they are at the
// click (the recent entries as their checks off the window's thread answered), shown
// asynchronously, its result dispatched to the project commands and the presets against the lists
// as they are when it arrives. Message thread only.

#include "ui/editor/PluginEditor.h"
#include "project/OwnFileWrites.h"
#include "ui/project/ProjectRules.h"
#include "ui/toolkit/OutsidePathWork.h"
#include "ui/toolkit/WaitBounds.h"

using Editor = ZorviQuendalAudioProcessorEditor;

// Every user preset the program keeps has an id of its own, below the recent projects' ids.
static_assert (zorvi::ui::firstUserPresetId + zorvi::project::maxUserPresets <= zorvi::ui::firstRecentProjectId);

void Editor::showPresetMenu()
{
    // A click while the menu waits for its checks opens no second menu.
    if (presetMenuWaiting)
        return;

    // What the files hold now: another copy of the program may have added to them.
    refreshRecentProjectsFromFile();
    refreshUserPresetsFromFile();

    // Nothing to wait for (no recent entries, or every check has answered): the menu opens within
    // the click itself, as a popup opened from the button's own event always does.
    if (recentProjectChecks.settled (recentProjects))
    {
        showCheckedPresetMenu();
        return;
    }

    // The recent projects lie on the user's drives, any of which may stop answering: their paths
    // are looked at off this thread (the refresh above asked again), and the menu opens once each
    // has answered or its bound has passed (at once for a path whose earlier check still has not
    // answered), showing what is known.
    presetMenuWaiting = true;
    const juce::Component::SafePointer<Editor> safeThis (this);
    zorvi::ui::whenOutsideWorkReady (
        [safeThis, paths = recentProjects] { return safeThis == nullptr || safeThis->recentProjectChecks.settled (paths); },
        zorvi::ui::recentProjectsAnswerWait().load(), [safeThis] (bool) {
            if (safeThis == nullptr)
                return;
            safeThis->presetMenuWaiting = false;
            safeThis->showCheckedPresetMenu();
        });
}

void Editor::showCheckedPresetMenu()
{
    zorvi::ui::ProjectMenuModel model;
    model.recentProjects = recentProjects;
    model.recentStates = recentProjectChecks.statesOf (recentProjects);
    for (const auto& preset : userPresets)
        model.userPresetNames.add (preset.name);
    model.currentPresetName = currentPresetName;
    model.presetModified = presetDirty;
    model.batchPausedForResume = isBatchPausedForResume();

    auto menu = zorvi::ui::makeProjectMenu (model);
    menu.setLookAndFeel (&headerLookAndFeel);
    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent (&presetButton)
                             .withStandardItemHeight (zorvi::ui::projectMenuItemHeight ((int) uiScalePreset))
                             .withMinimumWidth (zorvi::ui::projectMenuMinimumWidth ((int) uiScalePreset));

    const juce::Component::SafePointer<Editor> safeThis (this);
    auto onResult = [safeThis] (int menuId) {
        if (safeThis != nullptr && menuId != 0)
            safeThis->handlePresetMenuResult (menuId);
    };
    if (presetMenuLauncher)
        presetMenuLauncher (menu, options, std::move (onResult));
    else
        menu.showMenuAsync (options, std::move (onResult));
}

void Editor::handlePresetMenuResult (int menuId)
{
    using namespace zorvi::ui;
    const juce::Component::SafePointer<Editor> safeThis (this);
    switch (menuId)
    {
        case resumeBatchId: resumeBatchFromMenu(); return;
        case openProjectId: openProject ({}); return;
        case newProjectId: newProject(); return;
        case saveProjectId: saveProject (false, nullptr); return;
        case saveProjectAsId: saveProject (true, nullptr); return;
        case savePresetAsId: showSavePresetAsDialog(); return;
        default: break;
    }

    if (menuId < firstRecentProjectId)
    {
        whenProjectIdle ([safeThis, menuId] {
            if (safeThis != nullptr)
                safeThis->applySettingsPresetFromMenu (menuId);
        });
        return;
    }
    // A stored entry that is no path (a hand-edited list) would ask for a file instead: nothing.
    if (const int index = menuId - firstRecentProjectId; index < recentProjects.size())
        if (const auto file = fileFromStoredPath (recentProjects[index]); file != juce::File())
            openProject (file);
}

void Editor::refreshRecentProjectsFromFile()
{
    zorvi::project::refreshRecentProjects (recentProjects, zorvi::project::getRecentProjectsFile(), recentProjectsSync);
    // What the entries are is asked for now, off this thread (from the window's start on, so that
    // the first menu finds the answers, or an entry that does not answer past its bound).
    recentProjectChecks.start (recentProjects);
}

void Editor::rememberProject (const juce::File& file)
{
    // Another copy holds the list's lock for the moment it writes, or the list could not be written
    // (told once): the change waits, and is tried again until it is written.
    if (const auto failure = zorvi::project::rememberProject (recentProjects, file, zorvi::project::getRecentProjectsFile(), recentProjectsSync))
        keepWaitingRecentProjects (*failure);
}

juce::String Editor::ownFileChangeKey (const char* what) const
{
    return juce::String (what) + " of the window " + juce::String::toHexString ((juce::pointer_sized_int) this);
}

void Editor::keepWaitingRecentProjects (zorvi::project::OwnFileWriteFailure why)
{
    const juce::Component::SafePointer<Editor> safeThis (this);
    zorvi::project::keepOwnFileChange (
        ownFileChangeKey ("recent projects"), zorvi::project::getRecentProjectsFile(), "the projects added to the recent list",
        [safeThis] (zorvi::ui::SettingsLockWait wait) -> std::optional<zorvi::project::OwnFileWriteFailure> {
            if (safeThis == nullptr)
                return std::nullopt; // handed over under the same key when the window went
            return zorvi::project::flushRecentProjects (safeThis->recentProjects, zorvi::project::getRecentProjectsFile(),
                                                        safeThis->recentProjectsSync, wait);
        },
        why);
}

void Editor::handOverWaitingOwnFileChanges()
{
    // The window goes; what it could not write yet is held by writes of their own, for the tries
    // that follow and the quit's last one. The list and stores go with them as they are now.
    if (! recentProjectsSync.unwritten.isEmpty())
        zorvi::project::keepOwnFileChange (ownFileChangeKey ("recent projects"), zorvi::project::getRecentProjectsFile(),
                                           "the projects added to the recent list",
                                           [list = recentProjects, sync = recentProjectsSync] (zorvi::ui::SettingsLockWait wait) mutable {
                                               return zorvi::project::flushRecentProjects (list, zorvi::project::getRecentProjectsFile(), sync, wait);
                                           });
    else
        zorvi::project::forgetOwnFileChange (ownFileChangeKey ("recent projects"));

    if (! unwrittenPresetStores.empty())
        zorvi::project::keepOwnFileChange (ownFileChangeKey ("presets"), zorvi::project::getUserPresetsFile(), "the presets stored",
                                           [stores = unwrittenPresetStores] (zorvi::ui::SettingsLockWait wait) mutable {
                                               std::vector<zorvi::project::UserPreset> none;
                                               zorvi::project::UserPresetsFileReading fresh;
                                               return zorvi::project::writeUserPresetStores (none, fresh, stores,
                                                                                             zorvi::project::getUserPresetsFile(), wait);
                                           });
    else
        zorvi::project::forgetOwnFileChange (ownFileChangeKey ("presets"));
}
