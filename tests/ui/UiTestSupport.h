#pragma once
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "ui/editor/PluginEditor.h"
#include "ui/editor/ProcessorLink.h"

#include <functional>

namespace juce
{
// JUCE's own message-queue step (Linux): dispatches one pending message, or returns false at once
// when none is waiting and returnIfNoPendingMessages is set.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace zorvi::ui::testing
{
// Runs the message loop of the test thread (the message thread) for the given time.
inline void pumpMessagesFor (double milliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
    while (juce::Time::getMillisecondCounterHiRes() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

// Runs the message loop until the condition holds or the time is up; returns the condition.
inline bool pumpMessagesUntil (const std::function<bool()>& condition, double timeoutMs = 5000.0)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    return true;
}

// Records what the toolkit asks of the processor.
struct FakeProcessorState
{
    int uiScalePreset = 0;
    int setListeningFalseCalls = 0;
    int stopPreviewCalls = 0;
    bool listening = true;
    VirtualSamplingStatus samplingStatus;
};

class FakeProcessorLink final : public ProcessorLink
{
public:
    explicit FakeProcessorLink (FakeProcessorState& s) : state (s) {}
    int getUiScalePreset() const override { return state.uiScalePreset; }
    void setUiScalePreset (int preset) override { state.uiScalePreset = preset; }
    void setListening (bool shouldListen) override
    {
        state.listening = shouldListen;
        if (! shouldListen)
            ++state.setListeningFalseCalls;
    }
    void stopPreview() override { ++state.stopPreviewCalls; }
    VirtualSamplingStatus getVirtualInstrumentState() const override { return state.samplingStatus; }

private:
    FakeProcessorState& state;
};

// An editor on a placeholder processor, with the processor seam recorded in `state`.
struct EditorFixture
{
    EditorFixture()
        : editor (processor, std::make_unique<FakeProcessorLink> (state))
    {
    }

    ZorviQuendalAudioProcessor processor;
    FakeProcessorState state;
    ZorviQuendalAudioProcessorEditor editor;
};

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
} // namespace zorvi::ui::testing
