// The file-name chip editor against the 16 ms frame of its animation timer:
// - one reorder step of a dragged row chip, with the preferences save its change report triggers
//   (the stored template follows every step of a drag);
// - one animation tick of a 24-chip row whose chips are all gliding, alone and with the repaint of
//   the whole editor at 200 % that follows it.
// Target: each within 4 ms. The preferences file lives in a private folder under $TMPDIR (or /tmp)
// that is removed afterwards.

#include "ui/settings/NamingTemplateStorage.h"
#include "ui/settings/TokenNamingEditorComponent.h"
#include "ui/toolkit/EmbeddedTypefaces.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace
{
using zorvi::ui::TokenNamingEditorComponent;

juce::File& benchFolder()
{
    static juce::File folder = [] {
        const char* tmp = std::getenv ("TMPDIR");
        std::string pattern = std::string (tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/zq-bench-chips-XXXXXX";
        return juce::File (juce::String (mkdtemp (pattern.data())));
    }();
    return folder;
}

// A row of 24 chips: tokens, separators and custom text.
const char* const longTemplate = "{instrument}_{slot_name}_{velocity:02}_{rr:02}-Kick_Top-{midi_velocity}_{index:03}"
                                 "_{sample_rate}_{peak}_{date}-{channel_format}Room";

juce::MouseEvent makeEvent (juce::Component& target, juce::Point<float> position)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, juce::ModifierKeys::leftButtonModifier,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &target, &target, now, position, now, 1, false);
}

void reorderStepWithSave (benchmark::State& state)
{
    TokenNamingEditorComponent editor ("{instrument}_{slot_name}_{velocity:02}_{rr:02}", {},
                                       [] (const juce::String& t, const juce::String& layout) { zorvi::ui::saveExportNamingTemplate (t, layout); });
    editor.setBounds (0, 0, 366, 227);
    editor.stopTimer();

    // Hold the first chip; each step moves the pointer to the other side of its neighbour, so the
    // chip changes places with it every time.
    const auto start = editor.getTargetRects()[0].getCentre();
    editor.mouseDown (makeEvent (editor, start));
    for (auto _ : state)
    {
        const auto& rects = editor.getTargetRects();
        const bool heldIsFirst = editor.getItems()[0].raw == "{instrument}";
        const auto to = heldIsFirst ? juce::Point<float> (rects[1].getRight() - 1.0f, rects[1].getCentreY())
                                    : juce::Point<float> (rects[0].getX() + 1.0f, rects[0].getCentreY());
        editor.mouseDrag (makeEvent (editor, to));
    }
    if (zorvi::ui::loadSavedExportNamingTemplate() != editor.getTemplate())
        state.SkipWithError ("the reorder was not saved");
    editor.mouseUp (makeEvent (editor, start));
    state.SetLabel ("target 4 ms");
}

void animationTick (benchmark::State& state, bool withPaint)
{
    TokenNamingEditorComponent editor (longTemplate, {}, {});
    editor.uiScale = 2.0f;
    editor.setBounds (0, 0, 732, 454);
    editor.stopTimer();
    if (editor.getItems().size() != 24)
        state.SkipWithError ("the row does not hold 24 chips");

    juce::Image frame (juce::Image::ARGB, 732, 454, true);
    bool narrow = false;
    for (auto _ : state)
    {
        state.PauseTiming();
        // A width change reflows the rows: every chip glides to a new place.
        narrow = ! narrow;
        editor.setSize (narrow ? 600 : 732, 454);
        state.ResumeTiming();

        editor.timerCallback();
        if (withPaint)
        {
            juce::Graphics g (frame);
            editor.paintEntireComponent (g, false);
        }
    }
    state.SetLabel ("target 4 ms");
}
} // namespace

// The step writes the preferences file: disk traffic of a shared machine shows, so it is repeated and
// reported as mean and median.
BENCHMARK (reorderStepWithSave)->Unit (benchmark::kMillisecond)->UseRealTime()->Repetitions (3)->ReportAggregatesOnly (true);
BENCHMARK_CAPTURE (animationTick, tick_24_chips, false)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (animationTick, tick_and_paint_24_chips_200_percent, true)->Unit (benchmark::kMillisecond)->UseRealTime();

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto config = benchFolder().getChildFile ("config");
    config.createDirectory();
    ::setenv ("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8(), 1);
    ::setenv ("HOME", benchFolder().getFullPathName().toRawUTF8(), 1);
    zorvi::ui::installEmbeddedInterTypefaces();

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    benchFolder().deleteRecursively();
    return 0;
}
