// Inline text editors made when an edit opens and deleted after it closes. Message thread.

#include "ui/toolkit/InlineTextEditor.h"

namespace zorvi::ui
{
InlineTextEditor::InlineTextEditor (juce::Component& owner) : parent (owner) {}

InlineTextEditor::~InlineTextEditor()
{
    cancelPendingUpdate();
    closing.clear();
    editor.reset();
}

juce::TextEditor& InlineTextEditor::open()
{
    if (editor == nullptr)
    {
        editor = std::make_unique<juce::TextEditor>();
        if (configure)
            configure (*editor);
        parent.addChildComponent (*editor);
    }
    return *editor;
}

void InlineTextEditor::close()
{
    if (editor == nullptr)
        return;
    // Hidden first, as before: the loss of focus it causes is posted by the editor and served
    // before the deletion, which is posted after it.
    editor->setVisible (false);
    closing.push_back (std::move (editor));
    triggerAsyncUpdate();
}

void InlineTextEditor::handleAsyncUpdate()
{
    closing.clear();
}
} // namespace zorvi::ui
