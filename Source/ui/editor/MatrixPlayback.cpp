// Timed audition of the recorded matrix: a list of filled cells played at a musical rate.

#include "ui/editor/PluginEditor.h"

using Editor = ZorviQuendalAudioProcessorEditor;

// Tempo and division are loaded on each call, so a change takes effect with the next step that is
// timed here.
double Editor::getPlaybackStepMs() const
{
    return zorvi::ui::playbackStepMs (processorRef.previewBpm.load(), processorRef.previewDivision.load());
}

// Stopping clears the list, so the rebuild has to come after it. The sounding preview is cut as
// well.
void Editor::startMatrixPlayback()
{
    // A running playback stops first ("PLAYBACK STOPPED" until the first cell plays).
    stopMatrixPlayback();

    rebuildMatrixPlaybackSequence();
    if (playbackSequence.empty())
    {
        showRefusalNotice ("NO CELLS TO PLAY", "NO CELLS TO PLAY", "The selected slot has no recorded cells to play. Record or import samples first.");
    }
    else
    {
        playbackIndex = 0;
        playbackRunning = true;
        // The advance below plays the first cell at once, so this is the time of the second.
        nextPlaybackStepMs = clock.nowMs() + getPlaybackStepMs();
        auditionColumn = auditionRow = -1;
        advanceMatrixPlayback();
    }
    updateControlState();
    repaint();
}

void Editor::rebuildMatrixPlaybackSequence()
{
    const int columns = processorRef.columns.load(), rows = processorRef.rows.load();
    const auto clamp = processorRef.getMatrixClamp();
    const auto range = zorvi::ui::normaliseRecordRange (clamp.velocityStart, clamp.velocityEnd, clamp.roundRobinStart,
                                                        clamp.roundRobinEnd, columns, rows);
    // Seeded once per rebuild, so a running RAND playback repeats its cells until the next rebuild.
    juce::Random random ((juce::int64) ((juce::uint32) juce::Time::getHighResolutionTicks()
                                        ^ (juce::uint32) juce::Time::currentTimeMillis()));
    playbackSequence = zorvi::ui::buildPlaybackSequence (playbackMode, columns, rows, range, processorRef.review.load(),
                                                         [this] (int column, int row) { return processorRef.getCellInfo (column, row).hasSample; },
                                                         random);
}

// Plays the next cell the processor accepts. Refused cells are passed over within the same call,
// so they cost no step of silence.
void Editor::advanceMatrixPlayback()
{
    const int count = (int) playbackSequence.size();
    // A finished list starts over: with 4 cells, index 4 becomes 0 and the first cell plays in
    // this same step.
    if (playbackRunning && count > 0 && playbackIndex >= count)
        playbackIndex = 0;

    while (playbackRunning)
    {
        // The rest of the list was refused. Returning here, instead of going round again, ends the
        // loop when no cell can play.
        if (playbackIndex >= count)
        {
            if (count > 0)
                playbackIndex = 0;
            return;
        }
        // The index moves on before the request, so a refused cell is not tried twice.
        const auto cell = playbackSequence[(size_t) playbackIndex++];
        if (! processorRef.requestPreviewCell (cell.x, cell.y, selectedSlot))
            continue;
        auditionColumn = cell.x;
        auditionRow = cell.y;
        // The row stride is maxMatrixSize whatever the current column count.
        cellFlash[(size_t) (cell.y * maxMatrixSize + cell.x)] = 1.0f;
        statusText = "PLAY V" + zorvi::ui::twoDigits (cell.x + 1) + " RR" + zorvi::ui::twoDigits (cell.y + 1);
        return;
    }
}

// Resets the playback state but lets a sounding preview ring out.
void Editor::stopMatrixPlaybackKeepingPreview()
{
    const bool wasRunning = playbackRunning;
    playbackRunning = false;
    nextPlaybackStepMs = 0.0;
    playbackIndex = 0;
    playbackSequence.clear();
    auditionColumn = auditionRow = -1;
    if (wasRunning)
        statusText = "PLAYBACK STOPPED";
    updateControlState();
    repaint();
}

void Editor::stopMatrixPlayback()
{
    processorRef.stopPreview();
    stopMatrixPlaybackKeepingPreview();
}
