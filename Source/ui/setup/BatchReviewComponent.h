#pragma once
#include <JuceHeader.h>

#include <vector>

class ZorviQuendalAudioProcessorEditor;

namespace zorvi::ui
{
/** The batch review: a card over the dimmed main window with the sampled key, an overview of the
    new instrument's sound, PLAY / STOP for the matrix audition, the instrument's name and SAVE.
    Drawn in the editor's 700 x 573 logical space at the editor's UI scale.

    The editor owns it (batchReview) from a finished key's run until the save starts, the next key
    starts or the batch is cancelled; a pause hides it. It takes every click over the window.
    Return in the name field saves, Escape pauses the batch. Message thread only; the editor must
    outlive it. */
class BatchReviewComponent : public juce::Component
{
public:
    explicit BatchReviewComponent (ZorviQuendalAudioProcessorEditor& owner);
    ~BatchReviewComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Loads the card for one key: its numbers, the name (trimmed), the save button's text, the
        overview of the matrix as it is now, PLAY / STOP; the name field takes the focus once the
        current event has been handled. */
    void prepare (int midiNote, int index, int count, const juce::String& name);
    /** SAVE is enabled only for a name whose legal file-name form can name a folder. */
    void updateSaveState();
    /** Saves under the typed name through the editor; nothing for a blank name. The card may be
        deleted inside this call. */
    void save();
    /** PLAY / STOP from the editor's matrix playback. */
    void updatePlayButtonText();
    /** Once the current event has been handled: the name field takes the keyboard focus with all
        its text selected, when the card is on screen. */
    void focusNameOnceShown();

    ZorviQuendalAudioProcessorEditor& editor;
    juce::TextEditor nameEditor;
    juce::TextButton playButton { "STOP" };
    juce::TextButton saveButton { "SAVE & NEXT" };
    std::vector<float> overviewMin;
    std::vector<float> overviewMax;
    /** An error line under the buttons; empty when none. */
    juce::String message;
    int midiNote = 0;
    int keyIndex = 0;
    int keyCount = 1;

private:
    void toggleAudition();
    float scale() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BatchReviewComponent)
};
} // namespace zorvi::ui
