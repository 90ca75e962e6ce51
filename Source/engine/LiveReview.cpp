// Live review: delete, undo, retake, stop and accept while a matrix is recorded hit by hit. During
// a review the matrix shows the samples in capture order (position p = column x rows + row), so a
// sample's cell follows from its capture number. Message thread; the capture path on the audio
// thread stores the takes under the same samples mutex and may finish a requested stop.

#include "engine/PluginProcessor.h"

#include <memory>

namespace
{
/** Starts listening for a retake and reports whether the processor listens afterwards. When
    listening cannot start, setListening has already cleared the retake positions if the cause was
    the routing or the noise floors; a refusal before that (pending Dynamics edits, a punch-in that
    is not ready) leaves them set until the next stop, delete, undo or retake. */
bool startListeningForRetake (ZorviQuendalAudioProcessor& processor)
{
    processor.setListening (true);
    return processor.listening.load();
}

/** Library index of the sample with this capture number, or -1. Samples mutex held. */
int findSampleByCaptureNumberLocked (const std::vector<ZorviQuendalAudioProcessor::CapturedSample>& samples, int sourceOrder) noexcept
{
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i].sourceOrder == sourceOrder)
            return (int) i;
    return -1;
}
} // namespace

void ZorviQuendalAudioProcessor::clearRetakePositions() noexcept
{
    retakeSourceOrder = -1;
    retakeStart = -1;
    retakeNext = -1;
    retakeEnd = -1;
}

void ZorviQuendalAudioProcessor::finishLiveReviewStopIfIdle() noexcept
{
    if (listening.load() || capturing.load())
        return;
    if (reviewStopRequested.exchange (false))
    {
        clearRetakePositions();
        stopped = true;
    }
}

void ZorviQuendalAudioProcessor::stopLiveReview()
{
    if (! review.load())
        return;

    reviewStopRequested = true;
    if (listening.load())
        pauseRequested = true;

    // While a hit is listened for or recorded, the capture path finishes the stop when it ends;
    // with no audio callback there is none, and the stop ends here.
    finishStopsWithoutAudioCallback();
    if (listening.load() || capturing.load())
        return;
    finishLiveReviewStopIfIdle();
}

bool ZorviQuendalAudioProcessor::acceptLiveReview()
{
    waitForCaptureFilings(); // a take that ended before this call is in the library first
    if (! review.load() || listening.load() || capturing.load() || retakeNext.load() >= 0)
        return false;

    std::vector<LiveReviewUndoEntry> discardedUndo; // freed after the mutex is released
    {
        const std::lock_guard<std::mutex> lock (samplesMutex);
        if ((int) samples.size() != columns.load() * rows.load())
            return false;

        stopped = false;
        reviewStopRequested = false;
        review = false;
        reviewOpened = false;
        discardedUndo.swap (liveReviewUndo);
        for (auto& sample : samples)
            sample.assignedCell = -1;
        clearRetakePositions();

        // With the review closed the rebuild sorts by level, quietest first.
        rebuildMatrixLocked();
    }

    setMatrixClamp (0, columns.load(), 0, rows.load());
    preserveAssignments = true;
    modifiedSinceExport = true;
    ++sampleEditGeneration;
    return true;
}

bool ZorviQuendalAudioProcessor::deleteLiveReviewCell (int column, int row)
{
    waitForCaptureFilings(); // a take that ended before this call is in the library first
    if (! review.load() || listening.load() || capturing.load())
        return false;
    if (column < 0 || column >= columns.load() || row < 0 || row >= rows.load())
        return false;

    {
        const std::lock_guard<std::mutex> lock (samplesMutex);
        const int index = matrixTable[(size_t) (column + row * maxMatrixSize)].sampleIndex;
        if (index < 0 || index >= (int) samples.size())
            return false;

        clearRetakePositions();
        auto& sample = samples[(size_t) index];
        liveReviewUndo.push_back ({ sample.sourceOrder, std::make_unique<CapturedSample> (sample) });
        samples.erase (samples.begin() + index);

        rebuildMatrixLocked();
    }

    matrixComplete = false;
    modifiedSinceExport = true;
    ++sampleEditGeneration;
    return true;
}

bool ZorviQuendalAudioProcessor::undoLiveReviewDelete()
{
    waitForCaptureFilings(); // a take that ended before this call is in the library first
    LiveReviewUndoEntry undone; // freed after the mutex is released
    bool complete = false;
    {
        const std::lock_guard<std::mutex> lock (samplesMutex);
        if (! review.load() || listening.load() || capturing.load() || liveReviewUndo.empty())
            return false;

        const int cells = columns.load() * rows.load();
        const int sourceOrder = liveReviewUndo.back().sourceOrder;
        const int existing = findSampleByCaptureNumberLocked (samples, sourceOrder);
        const bool restoresSample = liveReviewUndo.back().sample != nullptr;
        // A saved sample needs a place: its own capture number's, or a free cell.
        if (restoresSample && (int) samples.size() >= cells && existing < 0)
            return false;

        clearRetakePositions();
        undone = std::move (liveReviewUndo.back());
        liveReviewUndo.pop_back();

        if (restoresSample)
        {
            if (existing >= 0)
                std::swap (samples[(size_t) existing], *undone.sample);
            else
                samples.push_back (std::move (*undone.sample));
            lastRecording = sourceOrder + 1;
        }
        else if (existing >= 0)
        {
            samples.erase (samples.begin() + existing);
        }

        rebuildMatrixLocked();
        complete = countFilledCellsLocked() >= cells;
    }

    matrixComplete = complete;
    modifiedSinceExport = true;
    ++sampleEditGeneration;
    return true;
}

bool ZorviQuendalAudioProcessor::retakeLiveReviewCell (int column, int row, bool toEnd)
{
    waitForCaptureFilings(); // a take that ended before this call is in the library first
    if (! review.load() || listening.load() || capturing.load())
        return false;
    const int columnCount = columns.load();
    const int rowCount = rows.load();
    if (column < 0 || column >= columnCount || column > maxMatrixSize - 1 || row < 0 || row > maxMatrixSize - 1 || row >= rowCount)
        return false;

    {
        const std::lock_guard<std::mutex> lock (samplesMutex);
        const int cell = column + row * maxMatrixSize;
        const int index = matrixTable[(size_t) cell].sampleIndex;
        if (index < 0 || index >= (int) samples.size())
            return false;

        const int position = column * rowCount + row;
        retakeStart = position;
        retakeNext = position;
        retakeEnd = toEnd ? columnCount * rowCount : position + 1;
        // The first take replaces the sample shown at the start position, which is this cell.
        retakeCell = cell;
        retakeSourceOrder = samples[(size_t) index].sourceOrder;
    }

    return startListeningForRetake (*this);
}
