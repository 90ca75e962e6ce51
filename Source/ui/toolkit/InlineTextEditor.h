#pragma once
#include <JuceHeader.h>

#include <functional>
#include <memory>

namespace zorvi::ui
{
// A text editor that exists only while an edit is open. A juce::TextEditor watches the mouse over
// the whole desktop for as long as it exists, and JUCE polls the pointer's position (a round trip
// to the window system) ten times a second while anything watches: a window that keeps its inline
// editors only while they are in use polls nothing while it stands idle.
//
// open() makes the editor (configured, a hidden child of its parent) when none exists; close()
// hides it at once, as hiding it did, and deletes it once the messages it posted on its way out
// (the loss of focus, a Return or Escape still queued) are served, so that none of them is lost
// and none runs on a deleted editor. Message thread only.
class InlineTextEditor : private juce::AsyncUpdater
{
public:
    explicit InlineTextEditor (juce::Component& parent);
    ~InlineTextEditor() override;

    // How each new editor is set up (its callbacks, colours and input rules) before it is added.
    void setConfiguration (std::function<void (juce::TextEditor&)> configureEachEditor) { configure = std::move (configureEachEditor); }

    // The editor, made when none exists (hidden: the caller places, fills and shows it).
    juce::TextEditor& open();
    // Hides the editor; it is deleted once the messages already posted are served.
    void close();

    // The editor that was opened last, while it has not been closed; otherwise null.
    juce::TextEditor* get() const noexcept { return editor.get(); }
    juce::TextEditor* operator->() const noexcept { return editor.get(); }
    juce::TextEditor& operator*() const noexcept { return *editor; }
    // Whether an editor is open and shown.
    bool isOpen() const noexcept { return editor != nullptr && editor->isVisible(); }
    // What the open editor holds; empty when none is open.
    juce::String getText() const { return editor != nullptr ? editor->getText() : juce::String(); }
    // Whether any editor of this one exists: open, or closed and not yet deleted.
    bool exists() const noexcept { return editor != nullptr || ! closing.empty(); }

private:
    void handleAsyncUpdate() override;

    juce::Component& parent;
    std::function<void (juce::TextEditor&)> configure;
    std::unique_ptr<juce::TextEditor> editor;
    std::vector<std::unique_ptr<juce::TextEditor>> closing;

    JUCE_DECLARE_NON_COPYABLE (InlineTextEditor)
};
} // namespace zorvi::ui
