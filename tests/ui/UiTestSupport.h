#pragma once
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "app/AudioDeviceStartup.h"
#include "support/DrawnText.h"
#include "support/TestHelpers.h"
#include "ui/editor/PluginEditor.h"
#include "ui/toolkit/ScaledDialogs.h"

#include <functional>

namespace juce
{
// JUCE's own message-queue step (Linux): dispatches one pending message, or returns false at once
// when none is waiting and returnIfNoPendingMessages is set.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace zorvi::ui::testing
{
// A standalone plug-in holder of the tests' own that opens no audio device, made on first use and
// deleted when JUCE shuts down (the settings window needs one; the main-window tests have none).
inline juce::StandalonePluginHolder& getDevicelessStandaloneHolder()
{
    struct Holder : private juce::DeletedAtShutdown
    {
        Holder()
        {
            settings.setValue ("audioSetup", zorvi::standalone::makeEmptyAudioSetupXml().get());
            holder = std::make_unique<juce::StandalonePluginHolder> (&settings, false, juce::String(), nullptr,
                                                                     juce::Array<juce::StandalonePluginHolder::PluginInOuts>(), false);
        }
        juce::PropertySet settings;
        std::unique_ptr<juce::StandalonePluginHolder> holder;
    };
    static Holder* instance = new Holder();
    return *instance->holder;
}

// A real settings window in the editor's slot, as SETTINGS leaves it, on the deviceless holder and
// the editor's processor, at the editor's size but not shown. As the editor does, its close posts
// the window's deletion; a test that counts closes sets its own onClose.
inline void fillSettingsWindowSlot (ZorviQuendalAudioProcessorEditor& editor)
{
    juce::Component::SafePointer<ZorviQuendalAudioProcessorEditor> owner (&editor);
    editor.audioSettingsWindow = std::make_unique<MinimalAudioSettingsComponent> (
        getDevicelessStandaloneHolder(), editor.processorRef, editor.selectedSlot, nullptr, nullptr, [owner] (bool)
        {
            juce::MessageManager::callAsync ([owner]
            {
                if (owner != nullptr)
                    owner->closeStandaloneAudioSettings();
            });
        });
    editor.audioSettingsWindow->setBounds (editor.getLocalBounds());
}

// Runs the message loop of the test thread (the message thread) for the given time, then delivers
// what is still pending (a loaded machine may not have let it dispatch anything before the time was up).
inline void pumpMessagesFor (double milliseconds)
{
    zorvi::test::pumpMessages (juce::roundToInt (milliseconds));
}

// Runs the message loop until the condition holds or the time is up; returns the condition.
inline bool pumpMessagesUntil (const std::function<bool()>& condition, double timeoutMs = 5000.0)
{
    return zorvi::test::pumpMessagesUntil (condition, juce::roundToInt (timeoutMs));
}

// A processor built as the given plug-in wrapper (the standalone application's or none), so that
// the editor on it lays out its header as it would there.
inline std::unique_ptr<ZorviQuendalAudioProcessor> makeProcessor (juce::AudioProcessor::WrapperType wrapper)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
    auto processor = std::make_unique<ZorviQuendalAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

// An editor on a real processor (outside the standalone wrapper unless asked).
struct EditorFixture
{
    explicit EditorFixture (juce::AudioProcessor::WrapperType wrapper = juce::AudioProcessor::wrapperType_Undefined)
        : processorHolder (makeProcessor (wrapper)),
          processor (*processorHolder),
          editor (processor)
    {
    }

    std::unique_ptr<ZorviQuendalAudioProcessor> processorHolder;
    ZorviQuendalAudioProcessor& processor;
    ZorviQuendalAudioProcessorEditor editor;
};

// A plain (not smooth, not inertial, not reversed) wheel step through a window's peer, at a point
// in the peer's own coordinates.
inline void sendWheel (juce::ComponentPeer& peer, juce::Point<float> position, juce::int64 time, float deltaX, float deltaY)
{
    juce::MouseWheelDetails details;
    details.deltaX = deltaX;
    details.deltaY = deltaY;
    details.isReversed = false;
    details.isSmooth = false;
    details.isInertial = false;
    peer.handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, position, time, details);
}

// The first text button inside the component (at any depth) with this text, or null.
inline juce::Button* findTextButton (juce::Component& parent, const juce::String& text)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == text)
            return button;
        if (auto* found = findTextButton (*child, text))
            return found;
    }
    return nullptr;
}

// The framework's alert window at a UI scale that is on the desktop, or null.
inline zorvi::ui::ScaledAlertWindow* findAlertWindow()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = dynamic_cast<zorvi::ui::ScaledAlertWindow*> (desktop.getComponent (i)))
            return window;
    return nullptr;
}

// A click (move, press, release) at the centre of a component through the peer of its window, as
// the window system delivers it: in the peer's own coordinates, which for a window at a desktop
// scale (an alert at 200 %) are its units times that scale. `time` is advanced for each event.
inline void clickThroughPeer (juce::Component& target, juce::int64& time)
{
    auto* peer = target.getPeer();
    if (peer == nullptr)
        return;
    const auto at = peer->globalToLocal (target.localPointToGlobal (target.getLocalBounds().getCentre().toFloat()));
    for (const auto mods : { juce::ModifierKeys(), juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), juce::ModifierKeys() })
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, mods, juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, time += 40);
}

inline juce::MouseEvent makeMouseEvent (juce::Component& target, juce::Point<float> position)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, juce::ModifierKeys(),
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &target, &target, now, position, now, 1, false);
}

// Renders a component (and its children) into an ARGB image of its own size.
inline juce::Image renderComponent (juce::Component& component)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, component.getWidth()), juce::jmax (1, component.getHeight()), true);
    juce::Graphics g (image);
    component.paintEntireComponent (g, true);
    return image;
}

// Opens a box's list as a click does and waits for it; the list's window (its children are the
// rows), or null when none opened. The box must be on the desktop.
inline juce::Component* openList (juce::ComboBox& box)
{
    box.showPopup();
    pumpMessagesUntil ([] { return juce::Component::getCurrentlyModalComponent() != nullptr; });
    return juce::Component::getCurrentlyModalComponent();
}

// Closes every open list and waits until it has gone.
inline void closeLists()
{
    juce::PopupMenu::dismissAllActiveMenus();
    pumpMessagesUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; });
}

// When ZQ_SCREENSHOT_DIR is set, writes the image there as a PNG (the screenshot script sets it).
inline void saveScreenshotIfRequested (const juce::Image& image, const juce::String& name)
{
    const auto folder = juce::SystemStats::getEnvironmentVariable ("ZQ_SCREENSHOT_DIR", {});
    if (folder.isEmpty())
        return;
    // Shown over a dark window face, as in the program, rather than over transparency.
    juce::Image opaque (juce::Image::RGB, image.getWidth(), image.getHeight(), false);
    {
        juce::Graphics g (opaque);
        g.fillAll (juce::Colour (0xff1b2630u));
        g.drawImageAt (image, 0, 0);
    }
    const juce::File file (juce::File (folder).getChildFile (name + ".png"));
    file.deleteFile();
    juce::FileOutputStream stream (file);
    if (stream.openedOk())
        juce::PNGImageFormat().writeImageToStream (opaque, stream);
}

// The last alert a window gave ("title/message", as the harnesses record it), drawn as the system's
// alert of that kind draws it at the window's UI scale (preset 2: 200 %), written like a screenshot.
inline void saveAlert (const juce::StringArray& alerts, const juce::String& name, int preset,
                       zorvi::ui::AlertKind kind = zorvi::ui::AlertKind::information)
{
    ASSERT_FALSE (alerts.isEmpty()) << name;
    const auto& recorded = alerts[alerts.size() - 1];
    const float scale = preset == 2 ? 2.0f : 1.0f;
    auto alert = std::make_unique<zorvi::ui::ScaledAlertWindow> (recorded.upToFirstOccurrenceOf ("/", false, false),
                                                                 recorded.fromFirstOccurrenceOf ("/", false, false),
                                                                 zorvi::ui::alertIconFor (kind), nullptr, scale);
    alert->addButton ("OK", 0);
    const auto image = alert->createComponentSnapshot (alert->getLocalBounds(), true, scale);
    EXPECT_EQ (image.getWidth(), juce::roundToInt ((float) alert->getWidth() * scale)) << name;
    saveScreenshotIfRequested (image, name + (preset == 2 ? "-200" : "-100"));
    // The system's alert sizes itself to its text and lays its lines out itself (the recorder's
    // runs of its wrapped lines are not the program's layout): every text it was given is drawn,
    // none cut short, none over the alert's icon.
    juce::String drawn;
    const auto runs = zorvi::test::recordDrawnText (*alert);
    for (const auto& run : runs)
    {
        EXPECT_FALSE (run.cutShort) << name << ": " << run.text;
        drawn << run.text;
    }
    for (const auto& fault : zorvi::test::findTextLayoutFaults (runs))
        EXPECT_FALSE (fault.contains ("lies over an icon")) << name << ": " << fault;
    // The runs hold no spaces; a quoted name stays one part, its own spaces taken out likewise. (A
    // path of thousands of bytes is shown shortened: the parts the alert shows.)
    const auto shown = recorded.upToFirstOccurrenceOf ("/", true, false)
                       + zorvi::ui::ScaledAlertWindow::messageAsShown (recorded.fromFirstOccurrenceOf ("/", false, false));
    for (const auto& part : juce::StringArray::fromTokens (shown.replaceCharacter ('/', ' '), true))
        EXPECT_TRUE (drawn.contains (part.removeCharacters (" "))) << name << ": " << part << " not drawn in " << drawn;
}

// A text a render may show ending in "...", as it was meant to read, and the start it must keep
// before the dots so that it is still told apart from the others (its first word, its leading
// letters and digits, when none is given). The reason goes beside the allowance where a test
// gives it.
struct EllipsisAllowed
{
    juce::String text;
    juce::String kept = {};
};

// Whether a run cut short is an allowed text: the declared one, or (undeclared) one whose drawn
// characters before the dots start it; either way keeping at least the allowance's start. The
// recorder leaves spaces out.
inline bool mayEndInEllipsis (const zorvi::test::DrawnTextRun& run, const std::vector<EllipsisAllowed>& allowed)
{
    auto drawn = run.text;
    for (const auto& dots : { juce::String ("..."), juce::String::fromUTF8 ("\xe2\x80\xa6") })
        if (drawn.endsWith (dots))
            drawn = drawn.dropLastCharacters (dots.length());
    const juce::String letterOrDigit ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    for (const auto& a : allowed)
    {
        const auto text = a.text.removeCharacters (" ");
        const auto kept = (a.kept.isNotEmpty() ? a.kept : a.text.trim().initialSectionContainingOnly (letterOrDigit)).removeCharacters (" ");
        const bool named = run.declared ? run.declaredText.removeCharacters (" ") == text : text.startsWith (drawn);
        if (named && drawn.startsWith (kept))
            return true;
    }
    return false;
}

// What a window shows on top: its frontmost visible child that covers all of it (a question or an
// overlay with its dim, a panel over the window), else the window itself. The texts below a cover
// are hidden by it, so a check of what the user reads looks at the cover alone.
inline juce::Component& frontmostCover (juce::Component& window)
{
    for (int i = window.getNumChildComponents(); --i >= 0;)
        if (auto* c = window.getChildComponent (i); c->isVisible() && c->getBounds().contains (window.getLocalBounds()))
            return *c;
    return window;
}

// Catches a render whose texts are cut short, drawn outside the control or box that draws them, or
// over one another (as the drawn-text recorder sees the pixels of `component` and its children;
// only the texts reaching into `within`, in the component's pixels, when it is given). `scale` is
// the UI scale: the tolerance is half a logical unit. Returns the number of texts seen.
inline size_t expectTextsWholeAndApart (juce::Component& component, const juce::String& state, float scale,
                                        const std::vector<EllipsisAllowed>& allowed = {}, juce::Rectangle<float> within = {})
{
    auto runs = zorvi::test::recordDrawnText (component);
    for (auto& run : runs)
        if (run.cutShort && mayEndInEllipsis (run, allowed))
            run.cutShort = false;
    const auto faults = zorvi::test::findTextLayoutFaults (runs, within, 0.5f * scale);
    EXPECT_TRUE (faults.empty()) << state << ":\n" << juce::StringArray (faults.data(), (int) faults.size()).joinIntoString ("\n");
    size_t drawn = 0;
    for (const auto& run : runs)
        if (! run.ink.isEmpty() && (within.isEmpty() || run.ink.intersects (within)))
            ++drawn;
    return drawn;
}
} // namespace zorvi::ui::testing
