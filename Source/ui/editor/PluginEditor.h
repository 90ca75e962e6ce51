#pragma once
#include <JuceHeader.h>
#include "engine/PluginProcessor.h"
#include "ui/editor/ProcessorLink.h"
#include "ui/toolkit/ProcessingOverlayText.h"
#include "ui/toolkit/ToolkitColours.h"

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

// The whole interface of the program, drawn in a 700 x 573 logical space at one of three scales.
// Its code is split by role: this unit holds construction, layout and the timer; the interface
// toolkit (look-and-feel, dialogs, job runner, overlay, UI scale) lives in Source/ui/toolkit.
// Everything runs on the message thread unless a declaration says otherwise.
class ZorviQuendalAudioProcessorEditor : public juce::AudioProcessorEditor,
                                         private juce::Timer
{
public:
    // The UI scale presets: 100 %, 150 % and 200 % of the logical window.
    enum UiScalePreset : int
    {
        uiScale100 = 0,
        uiScale150 = 1,
        uiScale200 = 2
    };

    //==============================================================================================
    // Draws every header button, label and popup menu. Stateless: each control says how it looks
    // through its component properties (see zorvi::ui::headerProperty), colours and component ID,
    // read on every paint. Constructed before and destroyed after every control that uses it.
    class HeaderControlLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                                   bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
        void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                             bool shouldDrawButtonAsDown) override;
        void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                                bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                                const juce::String& shortcutKeyText, const juce::Drawable* icon,
                                const juce::Colour* textColour) override;
        void drawLabel (juce::Graphics&, juce::Label&) override;
        juce::Font getLabelFont (juce::Label&) override;

    private:
        void drawHeaderTextItem (juce::Graphics&, juce::TextButton&, bool highlighted, bool active);
        void drawIconArtwork (juce::Graphics&, juce::TextButton&, const juce::String& iconName, bool highlighted,
                              bool down, bool active);
        void drawUiScaleMagnifier (juce::Graphics&, juce::TextButton&, juce::Colour colour);
    };

    //==============================================================================================
    // Header button with an icon at its left and its label text beside it ("IMPORT", "EXPORT").
    class HeaderIconTextButton : public juce::DrawableButton
    {
    public:
        // The name is also the label text.
        explicit HeaderIconTextButton (const juce::String& buttonName);

        void resized() override;
        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    private:
        juce::String labelText;
    };

    //==============================================================================================
    // The in-window confirmation: backdrop, card with title, message and two or three buttons.
    // A click posts the button's callback to the message loop; the dialog never closes itself.
    // The posted call runs only while this dialog still exists, so two quick clicks on a button whose
    // action closes the dialog run that action once.
    class ChoiceDialogComponent : public juce::Component
    {
    public:
        ChoiceDialogComponent (juce::String title, juce::String message, juce::String primaryText,
                               juce::String secondaryText, std::function<void()> onPrimary,
                               std::function<void()> onSecondary, juce::String tertiaryText,
                               std::function<void()> onTertiary);
        ~ChoiceDialogComponent() override;

        // Switches the dialog and its buttons to the orange accent (only ever switched on).
        void setOrangeTheme (bool shouldUseOrange);

        void paint (juce::Graphics&) override;
        void resized() override;

        // Draws the dialog buttons: dark fill, accent hover fill and frame, bold accent text.
        class ButtonLookAndFeel : public juce::LookAndFeel_V4
        {
        public:
            void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                                       bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
            juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
            void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                                 bool shouldDrawButtonAsDown) override;

            bool orangeTheme = false;
        };

        juce::TextButton& getPrimaryButton() noexcept { return primaryButton; }
        juce::TextButton& getSecondaryButton() noexcept { return secondaryButton; }
        juce::TextButton& getTertiaryButton() noexcept { return tertiaryButton; }

    private:
        void postCallback (const std::function<void()>& callback);

        juce::String title;
        juce::String message;
        std::function<void()> onPrimary;
        std::function<void()> onSecondary;
        std::function<void()> onTertiary;
        bool orangeTheme = false;
        ButtonLookAndFeel buttonLookAndFeel;
        juce::TextButton primaryButton;
        juce::TextButton secondaryButton;
        juce::TextButton tertiaryButton;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChoiceDialogComponent)
    };

    //==============================================================================================
    // The in-window one-line text prompt: title, subtitle, text field, CANCEL and OK. Return and OK
    // accept, Escape, CANCEL and a click outside the card cancel; both callbacks run directly.
    class TextInputDialogComponent : public juce::Component
    {
    public:
        TextInputDialogComponent (ZorviQuendalAudioProcessorEditor& owner, juce::String title, juce::String subtitle,
                                  juce::String initialText, std::function<void (juce::String)> onAccept,
                                  std::function<void()> onCancel);
        ~TextInputDialogComponent() override;

        void mouseDown (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;
        void resized() override;

        juce::TextEditor& getTextEditor() noexcept { return textEditor; }
        juce::TextButton& getCancelButton() noexcept { return cancelButton; }
        juce::TextButton& getOkButton() noexcept { return okButton; }

    private:
        void accept();
        void cancel();

        [[maybe_unused]] ZorviQuendalAudioProcessorEditor& owner;
        juce::String title;
        juce::String subtitle;
        std::function<void (juce::String)> onAccept;
        std::function<void()> onCancel;
        ChoiceDialogComponent::ButtonLookAndFeel buttonLookAndFeel; // the choice dialog's buttons, in gold
        juce::TextEditor textEditor;
        juce::TextButton cancelButton { "CANCEL" };
        juce::TextButton okButton { "OK" };

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TextInputDialogComponent)
    };

    //==============================================================================================
    // The progress card over the whole editor while a background job or an instrument sampling run
    // is active. Drawn in logical units; reads the editor's job state (the phase text under
    // processingTextLock) and takes every click while visible.
    class ProcessingOverlayComponent : public juce::Component
    {
    public:
        explicit ProcessingOverlayComponent (ZorviQuendalAudioProcessorEditor& owner);

        void mouseUp (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;

    private:
        ZorviQuendalAudioProcessorEditor& owner;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProcessingOverlayComponent)
    };

    //==============================================================================================
    using ProcessingProgress = std::function<void (float, const juce::String&)>;
    using ProcessingJob = std::function<bool (const ProcessingProgress& progress, juce::String& error)>;
    using ProcessingDone = std::function<void (bool ok, const juce::String& message)>;
    // Starts the worker of a job; returns its future. Throws what std::async throws when no thread
    // can be created. Replaceable so that tests can make the start fail.
    using ProcessingWorkerLauncher = std::function<std::future<void> (std::function<void()>)>;

    explicit ZorviQuendalAudioProcessorEditor (ZorviQuendalAudioProcessor&);
    ZorviQuendalAudioProcessorEditor (ZorviQuendalAudioProcessor&, std::unique_ptr<zorvi::ui::ProcessorLink>);
    ~ZorviQuendalAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    //==============================================================================================
    // Header styling.
    // The standard look of a header or review button; callers set further properties afterwards.
    void configureButton (juce::TextButton&);
    // The framed gold icon-button preset; sets the image when one is given.
    void configureIconButton (juce::DrawableButton&, const juce::Drawable* image);

    //==============================================================================================
    // UI scale.
    // Whether the editor at the preset, plus the window decoration, fits on the display it is on.
    bool canUseUiScalePreset (UiScalePreset) const;
    // Applies the preset (or the largest that fits); with persist, stores it in the processor and
    // in the UI-preferences file.
    void applyUiScalePreset (UiScalePreset, bool persist);
    // The scale fit rule: when the current preset no longer fits, apply the largest that does.
    void applyUiScaleFit();
    // Shows the UI-scale menu at the UI-scale button (asynchronous).
    void showUiScaleMenu();

    UiScalePreset uiScalePreset = uiScale100;

    //==============================================================================================
    // Background jobs. At most one job runs; a start while one runs is refused silently and its
    // onDone never runs. onDone always runs on the message thread, on a timer tick after the start.
    void startProcessingOperation (const juce::String& title, ProcessingJob job, ProcessingDone onDone,
                                   bool keepCapture, std::shared_ptr<std::atomic<bool>> cancel);

    // The job runner's step of the editor timer; true when the tick must end here (a job is active).
    bool updateProcessingOperation();

    std::future<void> processingFuture;
    std::shared_ptr<std::atomic<bool>> processingCancelFlag;
    std::atomic<float> processingProgress { 0.0f };  // written by the worker, read by the timer
    std::mutex processingTextLock;                   // guards processingPhaseText
    juce::String processingPhaseText;
    ProcessingDone processingOnDone;
    juce::String processingResultMessage;
    float processingDisplayedProgress = 0.0f;
    double processingStartMs = 0.0;
    bool processingActive = false;
    bool processingResultReady = false;
    bool processingSucceeded = false;
    ProcessingWorkerLauncher processingWorkerLauncher;

    // Declared after the job state it reads.
    ProcessingOverlayComponent processingOverlay { *this };

    //==============================================================================================
    // In-window dialogs. Each slot owns the dialog shown in it; storing a new one destroys the old.
    // showChoiceDialog wraps each action so that it runs once, only while the slot still holds that
    // dialog: it then empties the slot (destroying the dialog), repaints and runs the action.
    void showChoiceDialog (std::unique_ptr<ChoiceDialogComponent>& slot, const juce::String& title,
                           const juce::String& message, const juce::String& primaryText,
                           const juce::String& secondaryText, std::function<void()> primaryAction,
                           std::function<void()> secondaryAction, const juce::String& tertiaryText = {},
                           std::function<void()> tertiaryAction = {}, bool orangeTheme = false);
    // Opens the text prompt unless one is shown (then it only comes to the front); its callbacks are
    // posted, and run once while the slot still holds that dialog.
    void showTextInputDialog (const juce::String& title, const juce::String& subtitle, const juce::String& initialText,
                              std::function<void (juce::String)> acceptAction, std::function<void()> cancelAction);

    std::unique_ptr<ChoiceDialogComponent> choiceDialog;
    std::unique_ptr<TextInputDialogComponent> textInputDialog;

    //==============================================================================================
    // Outcome text of the last action; nothing displays it.
    juce::String statusMessage { "READY" };

    // SEAM (hosted-instrument sampling): set while the overlay shows an instrument sampling run, and
    // the batch position it reports; owned by the instrument setup and batch flow.
    bool virtualSamplingOverlayActive = false;
    zorvi::ui::BatchOverlayPosition virtualInstrumentBatch;
    // SEAM: pauses a batch or cancels single sampling; here it only closes the sampling overlay.
    void cancelVirtualInstrumentSamplingOverlay();

    // SEAM (matrix playback): the playback state the job runner stops at every job start.
    bool playbackRunning = false;
    double nextPlaybackStepMs = -1.0;
    int playbackIndex = 0;
    std::vector<std::pair<int, int>> playbackList;
    int auditionColumn = -1;
    int auditionRow = -1;
    void stopMatrixPlayback (bool);
    // SEAM (control state): refreshes every control from the processor; nothing to refresh yet.
    void updateControlState();
    // SEAM (INFO panel): closes an open value editor without committing; none exists yet.
    void closeInfoValueEditorWithoutCommit();

    zorvi::ui::ProcessorLink& getProcessorLink() noexcept { return *processorLink; }

    // Declared before every control that uses it, so it outlives them.
    HeaderControlLookAndFeel headerLookAndFeel;
    juce::TextButton listenButton { "LISTEN" };
    juce::TextButton uiScaleButton;

private:
    void timerCallback() override;
    void finishProcessingOperation();

    ZorviQuendalAudioProcessor& audioProcessor;
    std::unique_ptr<zorvi::ui::ProcessorLink> processorLink;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZorviQuendalAudioProcessorEditor)
};
