// Keys, file drops and the keyboard focus for matrix audition.

#include "ui/editor/PluginEditor.h"
#include "ui/importreview/ImportReviewRules.h"
#include "ui/project/ProjectRules.h"

#include <algorithm>

using Editor = ZorviQuendalAudioProcessorEditor;

bool Editor::keyPressed (const juce::KeyPress& key)
{
    // Project commands work whatever is open; they wait for an idle editor themselves.
    if (key.getModifiers().isCommandDown())
    {
        const auto letter = juce::CharacterFunctions::toLowerCase (key.getTextCharacter());
        const auto code = juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) key.getKeyCode());
        const auto is = [&] (juce::juce_wchar c) { return letter == c || code == c; };
        if (is ('n'))
        {
            newProject();
            return true;
        }
        if (is ('o'))
        {
            openProject ({});
            return true;
        }
        if (is ('s'))
        {
            saveProject (key.getModifiers().isShiftDown(), nullptr);
            return true;
        }
    }

    const bool escape = key.getKeyCode() == juce::KeyPress::escapeKey;
    if (batchPauseDialog != nullptr)
        return true;
    if (batchReview != nullptr || (batchSession.active && ! batchSession.paused && processingActive))
    {
        if (escape)
            pauseBatchProcessing();
        return true;
    }
    if (virtualSamplingOverlayActive)
    {
        if (escape)
            cancelVirtualInstrumentSamplingOverlay();
        return true;
    }
    if (virtualInstrumentDialog != nullptr)
        return true;
    if (virtualInstrumentSetup != nullptr)
    {
        virtualInstrumentSetup->keyPressed (key);
        return true;
    }

    const int code = key.getKeyCode();
    const bool isReturn = key.getTextCharacter() == '\r' || code == 13 || code == juce::KeyPress::returnKey;
    const bool isSpace = code == juce::KeyPress::spaceKey;
    const bool isArrow = code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey || code == juce::KeyPress::upKey
                         || code == juce::KeyPress::downKey;
    if (! (escape || isReturn || isSpace || isArrow) || ! isMatrixKeyboardControlAvailable())
        return false;

    const bool listening = processorRef.listening.load();
    const bool review = processorRef.review.load();

    if (escape)
    {
        if (! recordStartSet && ! recordingPaused && processorRef.targetedCaptureMode.load() != 1)
            return false;
        if (listening)
        {
            leaveRetakeAfterPause = true;
            requestRecordingPause();
        }
        else
        {
            exitRecordingRetakeMode();
        }
        return true;
    }

    if (isReturn)
    {
        if (review)
            return true;
        if (recordingPaused)
            exitRecordingRetakeMode();
        else
            setRecordingStartFromSelection();
        return true;
    }

    if (isSpace)
    {
        if (spaceHeld)
            return true;
        spaceHeld = true;
        if (listening)
            requestRecordingPause();
        else if (recordingPaused && ! review)
            resumePausedRecording();
        else if (isMatrixKeyboardAuditionAvailable())
            selectAndPreviewMatrixCell (selectedColumn, selectedRow, true);
        return true;
    }

    if (isMatrixKeyboardAuditionAvailable())
    {
        if (code == juce::KeyPress::leftKey)
            navigateSelectedMatrixCell (-1, 0);
        else if (code == juce::KeyPress::rightKey)
            navigateSelectedMatrixCell (1, 0);
        else if (code == juce::KeyPress::upKey)
            navigateSelectedMatrixCell (0, -1);
        else
            navigateSelectedMatrixCell (0, 1);
    }
    return true;
}

juce::Component* Editor::frontCover() const
{
    const auto whole = getLocalBounds();
    for (int i = getNumChildComponents(); --i >= 0;)
    {
        auto* child = getChildComponent (i);
        if (child == nullptr || ! child->isVisible() || ! child->getBounds().contains (whole))
            continue;
        bool clicksOnItself = false, clicksOnChildren = false;
        child->getInterceptsMouseClicks (clicksOnItself, clicksOnChildren);
        if (clicksOnItself)
            return child;
    }
    return nullptr;
}

bool Editor::isBehindFrontCover (const juce::Component& component) const
{
    if (&component == this || ! isParentOf (&component))
        return false;
    const auto* own = &component;
    while (own->getParentComponent() != this)
        own = own->getParentComponent();
    auto* cover = frontCover();
    return cover != nullptr && own != cover && getIndexOfChildComponent (own) < getIndexOfChildComponent (cover);
}

bool Editor::isOnShowInItsWindow() const
{
    const juce::Component* component = this;
    for (; component->getParentComponent() != nullptr; component = component->getParentComponent())
        if (! component->isVisible())
            return false;
    return component->isVisible() && component->isOnDesktop();
}

juce::Component* Editor::keyboardFocusInCover (juce::Component& cover)
{
    if (cover.getWantsKeyboardFocus() && cover.isEnabled())
        return &cover;
    if (auto traverser = cover.createKeyboardFocusTraverser())
        if (auto* first = traverser->getDefaultComponent (&cover); first != nullptr && cover.isParentOf (first))
            return first;
    return nullptr;
}

void Editor::keepKeyboardFocusInFront()
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused == nullptr || (focused != this && ! isBehindFrontCover (*focused)) || ! isOnShowInItsWindow())
        return;
    auto* cover = frontCover();
    auto* inCover = cover != nullptr ? keyboardFocusInCover (*cover) : nullptr;
    if (focused == this)
    {
        if (inCover != nullptr)
            inCover->grabKeyboardFocus();
        return;
    }
    // On a minimised window the framework's grab does nothing (it asks the window system once):
    // the hidden control then gives the focus away below, and the window takes it when it is
    // activated again.
    if (inCover != nullptr)
        inCover->grabKeyboardFocus();
    else
        grabKeyboardFocus();
    // The framework moves the focus only while the window system has given the window the keyboard;
    // at other moments (another window, or none, holds it, while the framework hands the focus back
    // to the control it had before) the hidden control is left without it, so that no key reaches it.
    if (auto* still = juce::Component::getCurrentlyFocusedComponent(); still != nullptr && still != this && isBehindFrontCover (*still))
        still->giveAwayKeyboardFocus();
}

void Editor::keepKeyboardFocusInFrontWhenChanged()
{
    FocusInFrontState now;
    now.focused = juce::Component::getCurrentlyFocusedComponent();
    if (now.focused != nullptr && (now.focused == this || isParentOf (now.focused)))
    {
        if (now.focused != this)
        {
            const auto* own = now.focused;
            while (own->getParentComponent() != this)
                own = own->getParentComponent();
            now.focusedPlace = getIndexOfChildComponent (own);
        }
        now.cover = frontCover();
        now.coverPlace = now.cover != nullptr ? getIndexOfChildComponent (now.cover) : -1;
        now.onShow = isOnShowInItsWindow();
    }
    if (now == focusInFrontChecked)
        return;
    focusInFrontChecked = now;
    keepKeyboardFocusInFront();
}

void Editor::focusOfChildComponentChanged (FocusChangeType)
{
    keepKeyboardFocusInFront();
}

void Editor::focusGained (FocusChangeType)
{
    // The framework calls focusOfChildComponentChanged only when the focus enters or leaves the
    // window's components as a whole: a focus that moves from a card's control to the window
    // itself (the window system's focus-in when the framework remembers no control of the window,
    // the window's own request at its activation) is told only here, and the card takes it back.
    keepKeyboardFocusInFront();
}

namespace
{
// The framework's order of the components that take the keyboard focus, without those behind the
// window's front cover.
class FrontKeyboardFocusTraverser final : public juce::KeyboardFocusTraverser
{
public:
    explicit FrontKeyboardFocusTraverser (const Editor& editorToUse) : editor (editorToUse) {}

    juce::Component* getDefaultComponent (juce::Component* parent) override
    {
        const auto all = getAllComponents (parent);
        return all.empty() ? nullptr : all.front();
    }

    juce::Component* getNextComponent (juce::Component* current) override { return step (current, true); }
    juce::Component* getPreviousComponent (juce::Component* current) override { return step (current, false); }

    std::vector<juce::Component*> getAllComponents (juce::Component* parent) override
    {
        auto all = juce::KeyboardFocusTraverser::getAllComponents (parent);
        all.erase (std::remove_if (all.begin(), all.end(), [this] (juce::Component* c) { return editor.isBehindFrontCover (*c); }), all.end());
        return all;
    }

private:
    juce::Component* step (juce::Component* current, bool forward)
    {
        // Bounded: the framework's order ends (null) or comes round; the count is a guard only.
        auto* candidate = current;
        for (int i = 0; i < 4096; ++i)
        {
            candidate = forward ? juce::KeyboardFocusTraverser::getNextComponent (candidate)
                                : juce::KeyboardFocusTraverser::getPreviousComponent (candidate);
            if (candidate == nullptr || candidate == current)
                return nullptr;
            if (! editor.isBehindFrontCover (*candidate))
                return candidate;
        }
        return nullptr;
    }

    const Editor& editor;
};
} // namespace

std::unique_ptr<juce::ComponentTraverser> Editor::createKeyboardFocusTraverser()
{
    return std::make_unique<FrontKeyboardFocusTraverser> (*this);
}

void Editor::focusMatrixKeyboardAudition()
{
    grabKeyboardFocus();
    // A second grab after the click or dialog that is still being handled has moved the focus.
    juce::MessageManager::callAsync ([safeThis = juce::Component::SafePointer<Editor> (this)] {
        if (safeThis != nullptr && safeThis->isShowing())
            safeThis->grabKeyboardFocus();
    });
}

//==================================================================================================
// A drop is told apart by its names alone: the window's thread never looks at a dropped path (its
// drive may not answer, and the system asks about a drag many times a second). A name that is not
// UTF-8 text is refused at once; the open and the import look at the files off that thread and tell
// what they refuse, in the words the command line and the import chooser use.

juce::Array<juce::File> Editor::droppedAudioStemFiles (const juce::StringArray& files)
{
    juce::Array<juce::File> stems;
    if (files.size() < 1 || files.size() > 10)
        return stems;
    for (int i = 0; i < files.size(); ++i)
    {
        // A path given twice is the same stem twice: the set is not one recording.
        const auto& path = files[i];
        if (path.isEmpty() || files.indexOf (path) < i || ! juce::File::isAbsolutePath (path))
            return {};
        const juce::File file (path);
        if (! zorvi::ui::importReview::isImportableAudioStemName (file))
            return {};
        stems.add (file);
    }
    return stems;
}

juce::Array<juce::File> Editor::droppedFiles (const juce::StringArray& files)
{
    juce::Array<juce::File> dropped;
    for (int i = 0; i < files.size(); ++i)
    {
        // A path given twice is no set of files (no drag source gives one).
        const auto& path = files[i];
        if (path.isEmpty() || files.indexOf (path) < i || ! juce::File::isAbsolutePath (path))
            return {};
        dropped.add (juce::File (path));
    }
    return dropped;
}

bool Editor::isInterestedInFileDrag (const juce::StringArray& files)
{
    return ! droppedFiles (files).isEmpty();
}

void Editor::fileDragEnter (const juce::StringArray& files, int, int)
{
    dropHover = false;
    dropTitle.clear();
    dropDetail.clear();
    if (const auto project = zorvi::ui::droppedProjectPath (files); project.isNotEmpty())
    {
        dropHover = true;
        dropTitle = "OPEN PROJECT";
        dropDetail = juce::File (project).getFileName();
    }
    else if (const auto stems = droppedAudioStemFiles (files); ! stems.isEmpty())
    {
        const int count = stems.size();
        dropHover = true;
        dropTitle = count == 1 ? juce::String ("IMPORT STEM") : "IMPORT " + juce::String (count) + " STEMS";
        dropDetail = stems[0].getFileName();
        if (count > 1)
            dropDetail << "  + " << (count - 1) << " MORE";
    }
    repaint();
}

void Editor::fileDragExit (const juce::StringArray&)
{
    dropHover = false;
    dropTitle.clear();
    dropDetail.clear();
    repaint();
}

void Editor::filesDropped (const juce::StringArray& files, int, int)
{
    dropHover = false;
    dropTitle.clear();
    dropDetail.clear();
    repaint();

    // A name that is not UTF-8 text would name another file: told as the command line tells it,
    // before anything looks at the files or changes.
    if (const auto refusal = zorvi::ui::refuseDroppedNamesNotUtf8 (files))
    {
        statusText = refusal->opensProject ? "OPEN FAILED: " + refusal->words : refusal->words.toUpperCase();
        updateControlState();
        repaint();
        showFailureAlert (refusal->opensProject ? programAlert() : projectAlert(), refusal->title, refusal->words);
        return;
    }

    if (const auto project = zorvi::ui::droppedProjectPath (files); project.isNotEmpty())
    {
        openProject (juce::File (project));
        return;
    }
    // Anything else is a stem import, which tells what it cannot take (another kind of file, a
    // folder, more than ten files).
    const auto stems = droppedFiles (files);
    if (stems.isEmpty())
        return;
    if (processingActive || virtualSamplingOverlayActive || importAnalysis != nullptr || importDialog != nullptr)
    {
        showRefusalNotice ("FINISH CURRENT OPERATION BEFORE IMPORT", "FINISH CURRENT OPERATION BEFORE IMPORT",
                           "The dropped stems were not imported. Drop them again once the current operation has ended.");
        repaint();
        return;
    }
    beginImportAudioStems (stems, false);
}
