// What a card's or an alert's message costs the message thread when it names a path: the card's
// geometry and message layout as a card's first paint makes them (twice: once for its size and
// once to draw) and as its later paints find them kept, at 100 % and 200 %, and the alert's shown
// message, for a short message (the anchor: a name of a few words), a path of 200 bytes, one of
// 4,000 bytes without spaces and one of 4,000 bytes whose folder names hold spaces. A long word or
// path is measured in the font once, and each of its lines once more; the 4,000-byte path is
// shortened to six lines.

#include "JuceBenchmarkMain.h"

#include "ui/toolkit/DialogLayout.h"
#include "ui/toolkit/ScaledDialogs.h"

namespace
{
juce::String pathOf (int bytes, const juce::String& folderName)
{
    juce::String path = "/home/someone/Sessions";
    for (int k = 0; path.getNumBytesAsUTF8() < (size_t) bytes; ++k)
        path << "/" << folderName << k;
    return path + "/Kit.zorvi";
}

juce::String messageOf (int kind)
{
    switch (kind)
    {
        case 0: return "Cannot write /home/someone/Kit.zorvi: No space left on device";
        case 1: return "Cannot write " + pathOf (200, "take") + ": No space left on device";
        case 2: return "Cannot write " + pathOf (4000, "take") + ": File name too long";
        default: return "Cannot write " + pathOf (4000, "Drum Recordings ") + ": File name too long";
    }
}

const char* const kinds[] { "short", "path 200 B", "path 4000 B", "path 4000 B with spaces" };

// One paint's layout work of a card (its geometry, then the message laid out to draw).
void cardLayout (benchmark::State& state)
{
    const auto message = messageOf ((int) state.range (0));
    const int scale = (int) state.range (1);
    const int width = 700 * scale, height = 520 * scale;
    for (auto _ : state)
    {
        const auto geometry = zorvi::ui::choiceDialogGeometry (width, height, message);
        const auto layout = zorvi::ui::dialogMessageLayout (message, (float) geometry.inner.getWidth(), 11.0f * geometry.scale);
        benchmark::DoNotOptimize (layout.getHeight());
    }
    state.SetLabel (juce::String (kinds[state.range (0)]).toStdString() + ", " + std::to_string (100 * scale) + " %");
}

// A later paint's layout work of an unchanged card: its layouts kept from the first paint.
void cardLayoutKept (benchmark::State& state)
{
    const auto message = messageOf ((int) state.range (0));
    const int scale = (int) state.range (1);
    const int width = 700 * scale, height = 520 * scale;
    zorvi::ui::DialogMessageLayoutCache forSize, toDraw;
    for (auto _ : state)
    {
        const auto geometry = zorvi::ui::choiceDialogGeometry (width, height, message, forSize);
        const auto& layout = toDraw.get (message, (float) geometry.inner.getWidth(), 11.0f * geometry.scale);
        benchmark::DoNotOptimize (layout.getHeight());
    }
    state.SetLabel (juce::String (kinds[state.range (0)]).toStdString() + ", " + std::to_string (100 * scale) + " %");
}

// The alert's message as it shows it (made once, when the alert opens).
void alertMessage (benchmark::State& state)
{
    const auto message = messageOf ((int) state.range (0));
    for (auto _ : state)
        benchmark::DoNotOptimize (zorvi::ui::ScaledAlertWindow::messageAsShown (message));
    state.SetLabel (kinds[state.range (0)]);
}
} // namespace

BENCHMARK (cardLayout)->ArgsProduct ({ { 0, 1, 2, 3 }, { 1, 2 } })->Unit (benchmark::kMillisecond);
BENCHMARK (cardLayoutKept)->ArgsProduct ({ { 0, 1, 2, 3 }, { 1, 2 } })->Unit (benchmark::kMillisecond);
BENCHMARK (alertMessage)->DenseRange (0, 3)->Unit (benchmark::kMillisecond);
ZQ_BENCHMARK_MAIN_WITH_JUCE()
