/*
 * Holds the decisions and wording behind project commands, drops and the project menu, each worked
 * out from its arguments, with no state kept between calls. Paths are judged by their text alone,
 * and nothing here looks at the disk. Stored paths go through fileFromStoredPath, whose empty File
 * marks an unusable entry. Dropped names are decoded by nameShownIfNotUtf8, and
 * refuseDroppedNamesNotUtf8 turns the first bad one into an alert. The menu puts each list index
 * into its item id, so whoever handles a click must subtract the same base.
 */
#include "ui/project/ProjectRules.h"

namespace zorvi::ui
{
ProjectGateDecision decideProjectGate (const ProjectActivity& activity)
{
    // Must come before the next test, which a running job also meets: the other way round, the
    // batch would never be asked to pause.
    if (activity.jobRunning && activity.batchActive)
        return ProjectGateDecision::parkAndPauseBatch;
    if (activity.jobRunning || activity.listening || activity.capturing || activity.instrumentSampling || activity.questionOpen)
        return ProjectGateDecision::park;
    return ProjectGateDecision::runNow;
}

ProjectQuestion decideProjectQuestion (bool changed, bool opening, bool hasProjectFile, bool hasRecordedSamples)
{
    // With nothing changed, no project file and recorded samples, an open gives unsaved, while any
    // other command gives none. An open over an unchanged titled project passes this test and ends
    // as replacing.
    const bool unsaved = changed || (opening && ! hasProjectFile && hasRecordedSamples);
    if (unsaved)
        return ProjectQuestion::unsaved;
    const bool replacing = opening && (hasProjectFile || hasRecordedSamples);
    return replacing ? ProjectQuestion::replacing : ProjectQuestion::none;
}

juce::String projectActionPendingText()
{
    // juce::String takes a plain char literal as ASCII, so the dash's UTF-8 bytes need fromUTF8.
    // The space after them also ends the last hex escape; a letter from A to F there would be read
    // as part of it.
    return juce::String::fromUTF8 ("PROJECT ACTION PENDING \xe2\x80\x94 FINISHING CURRENT OPERATION");
}

juce::String savedWithoutInstrumentStateText()
{
    return "The instrument state was no longer at hand: the project was saved without it.";
}

juce::String instrumentStoppedAnsweringText (const juce::String& instrumentName)
{
    // The name brings its own trailing space, so an unnamed instrument leaves no double space.
    return "The instrument " + (instrumentName.isNotEmpty() ? instrumentName + " " : juce::String())
           + "stopped answering: its audio did not return, so the program no longer waits for it and leaves it as it is. A save "
             "keeps the state the instrument last gave. Nothing plays or records, on this device or another, until the program is "
             "started again.";
}

juce::String savedWithLastInstrumentStateText (std::optional<juce::Time> givenAt, const juce::String& why)
{
    if (! givenAt.has_value())
        return why + ": the project holds the instrument state it held before, as it was opened or last saved.";
    const auto now = juce::Time::getCurrentTime();
    // The year is compared too, as the day of the year alone would match the same day of another
    // year. A state given at 23:58:00 and saved after midnight is no longer today's, so its date
    // is added.
    const bool today = givenAt->getYear() == now.getYear() && givenAt->getDayOfYear() == now.getDayOfYear();
    return why + ": the project holds the state it last gave, at " + givenAt->formatted ("%H:%M:%S")
           + (today ? juce::String() : givenAt->formatted (" on %Y-%m-%d")) + ".";
}

juce::String projectSaveBlockedReason (bool actionWaiting, bool saveRunning)
{
    if (actionWaiting)
        return "another project action is waiting";
    return saveRunning ? "another save is running" : juce::String();
}

//==================================================================================================
juce::File fileFromStoredPath (const juce::String& path)
{
    // juce::File expects an absolute path, so relative or empty text is turned away before one is
    // built from it.
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

juce::File projectSaveTarget (const juce::File& chosen)
{
    // Only the part after the last dot is replaced: "take.1.wav" becomes "take.1.zorvi", but
    // "take.1" becomes "take.zorvi".
    return chosen.withFileExtension ("zorvi");
}

juce::File projectSaveChooserStart (const juce::File& currentProject, const juce::File& untitledFolder)
{
    return currentProject != juce::File() ? currentProject : untitledFolder.getChildFile ("Untitled.zorvi");
}

juce::String droppedProjectPath (const juce::StringArray& files)
{
    if (files.size() != 1 || files[0].isEmpty() || ! juce::File::isAbsolutePath (files[0]))
        return {};
    const juce::File file (files[0]);
    return file.hasFileExtension ("zorvi") ? file.getFullPathName() : juce::String();
}

std::optional<juce::String> nameShownIfNotUtf8 (const char* bytes)
{
    if (bytes == nullptr)
        return std::nullopt;
    // Read as unsigned, since where char is signed the bytes from 0x80 up would be negative and
    // fail the range tests below.
    const auto* text = reinterpret_cast<const unsigned char*> (bytes);
    juce::String shown;
    bool allWhole = true;
    for (size_t k = 0; text[k] != 0;)
    {
        const auto lead = text[k];
        // The lead byte gives the length of the sequence. Zero marks a byte that can start none: a
        // continuation (0x80 to 0xbf), 0xc0 and 0xc1, which could only begin overlong forms, and
        // anything above 0xf4.
        const int length = lead < 0x80 ? 1 : (lead >= 0xc2 && lead <= 0xdf) ? 2 : (lead >= 0xe0 && lead <= 0xef) ? 3
                                                              : (lead >= 0xf0 && lead <= 0xf4) ? 4 : 0;
        bool whole = length > 0;
        // The shift leaves the lead's payload bits: 0x1f for two bytes, 0x0f for three, 0x07 for
        // four.
        auto c = (juce::juce_wchar) (length == 1 ? lead : (lead & (0x7f >> length)));
        // Stops at the first byte that is no continuation. The closing zero is such a byte, so a
        // sequence cut off by the end of the text is never read past it.
        for (int j = 1; whole && j < length; ++j)
        {
            const auto next = text[k + (size_t) j];
            whole = (next & 0xc0) == 0x80;
            c = (c << 6) | (juce::juce_wchar) (next & 0x3f);
        }
        static constexpr juce::juce_wchar shortest[] = { 0, 0, 0x80, 0x800, 0x10000 };
        // The bytes e0 81 81 decode to 0x41, below the 0x800 that three bytes must reach, so they
        // are refused as overlong; ed a0 80 gives 0xd800, a surrogate. For length 0, whole is
        // already false.
        whole = whole && c >= shortest[length] && c <= 0x10ffff && ! (c >= 0xd800 && c <= 0xdfff);
        allWhole = allWhole && whole;
        shown << juce::String::charToString (whole ? c : (juce::juce_wchar) '?');
        k += whole ? (size_t) length : 1;
    }
    if (allWhole)
        return std::nullopt;
    return shown;
}

juce::String projectNameNotUtf8Text (const juce::String& shownName)
{
    return "Project file name is not UTF-8 text: " + shownName + " (rename the file to open it)";
}

juce::String stemNameNotUtf8Text (const juce::String& shownName)
{
    return "Stem file name is not UTF-8 text: " + shownName + " (rename the file to import it)";
}

std::optional<DroppedNameRefusal> refuseDroppedNamesNotUtf8 (const juce::StringArray& files)
{
    for (const auto& path : files)
    {
        // The framework keeps a dropped name's bytes as the drag source gave them.
        const auto shown = nameShownIfNotUtf8 (path.toRawUTF8());
        // The first bad name ends the search, but the whole drop decides the title: a bad name
        // ending in ".zorvi" gives OPEN FAILED when dropped alone and IMPORT FAILED among other
        // files.
        if (! shown.has_value())
            continue;
        // Told apart by the name as it reads, as a drop of a UTF-8 name is (droppedProjectPath).
        if (files.size() == 1 && shown->endsWithIgnoreCase (".zorvi"))
            return DroppedNameRefusal { "OPEN FAILED", projectNameNotUtf8Text (*shown), true };
        return DroppedNameRefusal { "IMPORT FAILED", stemNameNotUtf8Text (*shown), false };
    }
    return std::nullopt;
}

juce::String projectNotAnsweringText (const juce::File& file)
{
    return "Project file did not answer: " + file.getFullPathName();
}

juce::String saveTargetNotAnsweringText (const juce::File& target)
{
    return "Cannot write " + target.getFullPathName() + ": its drive did not answer";
}

juce::String recentEntryNotCheckedNote()
{
    return "COULD NOT BE CHECKED";
}

//==================================================================================================
juce::PopupMenu makeProjectMenu (const ProjectMenuModel& model)
{
    juce::PopupMenu menu;
    menu.addItem (newProjectId, "NEW PROJECT");
    menu.addItem (openProjectId, juce::String::fromUTF8 ("OPEN PROJECT\xe2\x80\xa6"));

    juce::PopupMenu recent;
    for (int i = 0; i < model.recentProjects.size(); ++i)
    {
        const auto file = fileFromStoredPath (model.recentProjects[i]);
        const auto state = (size_t) i < model.recentStates.size() ? model.recentStates[(size_t) i] : RecentEntryState::checking;
        juce::PopupMenu::Item item (file != juce::File() ? file.getFileName() : model.recentProjects[i]);
        // The id carries the index in recentProjects, so an unusable entry is shown disabled, not
        // left out; skipping it before numbering would make later ids point at the wrong path.
        item.itemID = firstRecentProjectId + i;
        item.isEnabled = file != juce::File() && state == RecentEntryState::projectFile;
        if (file != juce::File() && (state == RecentEntryState::checking || state == RecentEntryState::notAnswering))
            item.shortcutKeyDescription = recentEntryNotCheckedNote();
        recent.addItem (std::move (item));
    }
    menu.addSubMenu ("RECENT PROJECTS", recent, ! model.recentProjects.isEmpty());

    if (model.batchPausedForResume)
        menu.addItem (resumeBatchId, juce::String::fromUTF8 ("RESUME BATCH\xe2\x80\xa6"));
    menu.addSeparator();
    menu.addItem (saveProjectId, "SAVE");
    menu.addItem (saveProjectAsId, juce::String::fromUTF8 ("SAVE AS\xe2\x80\xa6"));
    menu.addSeparator();

    juce::PopupMenu presets;
    presets.addItem (defaultPresetId, "DEFAULT", true, model.currentPresetName == "DEFAULT" && ! model.presetModified);
    presets.addSeparator();
    for (int i = 0; i < model.userPresetNames.size(); ++i)
    {
        const auto& name = model.userPresetNames[i];
        // Index 999 gets id 1999, and index 1000 would get 2000, the first recent project's id, so
        // the list must not pass a thousand names. Presets of equal name are ticked together.
        presets.addItem (firstUserPresetId + i, name, true, name == model.currentPresetName && ! model.presetModified);
    }
    menu.addSubMenu (juce::String::fromUTF8 ("APPLY PRESET \xe2\x80\x94 settings only"), presets, true);
    menu.addItem (savePresetAsId, juce::String::fromUTF8 ("SAVE SETTINGS AS PRESET\xe2\x80\xa6"));
    return menu;
}

int projectMenuItemHeight (int uiScalePreset)
{
    return uiScalePreset == 1 ? 33 : uiScalePreset == 2 ? 44 : 22;
}

int projectMenuMinimumWidth (int uiScalePreset)
{
    return uiScalePreset == 1 ? 315 : uiScalePreset == 2 ? 420 : 210;
}

//==================================================================================================
juce::String presetFallbackMessage (const juce::StringArray& lines)
{
    if (lines.size() > 2)
        return "Some preset audio routes are unavailable. Missing routes were set to None.";
    return lines.joinIntoString ("\n");
}

juce::StringArray listUnavailableSavedInputs (const std::vector<SavedSlotInput>& slots, int deviceInputCount)
{
    juce::StringArray lines;
    // Channels count from 0. On a device with 4 inputs, a mono slot at channel 3 passes (3 + 1 =
    // 4), while a stereo one is listed (3 + 2 = 5).
    for (const auto& slot : slots)
        if (slot.inputChannel >= 0 && slot.inputChannel + (slot.stereo ? 2 : 1) > deviceInputCount)
            lines.add (slot.name + ": saved input is unavailable. Review input routing before recording.");
    return lines;
}

int limitPlaybackMode (int stored)
{
    // A value out of range goes back to 0, not to the nearest limit: 3 gives 0, not 2.
    return stored >= 0 && stored <= 2 ? stored : 0;
}
} // namespace zorvi::ui
