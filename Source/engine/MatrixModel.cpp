// The matrix model: the table rebuilt from the library, the matrix size, the record range and
// clearing the library. Message thread unless the name ends in Locked (samples mutex held).

#include "engine/PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <numeric>

// Places library samples in a fixed 12 x 12 table of indices and keeps the matrix size, record
// range and counters in step with it. A cell sits at column + 12 x row whatever the current size,
// so a resize moves no entry. Changes of size or content alter the table under samplesMutex and
// then raise sampleEditGeneration, which marks results prepared earlier as stale. The snapshot
// getters follow a cell's index into the library under the same mutex. That mutex is not
// recursive: code that holds it may call only the Locked helpers and others that do not lock it.
void ZorviQuendalAudioProcessor::normaliseClampValues (int& start, int& end, int size) noexcept
{
    start = start < 0 ? 0 : juce::jmin (start, size - 1);
    // `end` is exclusive and is compared with the corrected start, so the range holds at least one
    // cell. With size 5, (7, 9) becomes (4, 5) and (3, 2) becomes (3, 4).
    end = end <= start ? start + 1 : juce::jmin (end, size);
}

int ZorviQuendalAudioProcessor::countFilledCellsLocked() const noexcept
{
    int count = 0;
    // Walks all 144 entries, not just the active columns and rows.
    for (const auto& cell : matrixTable)
        count += cell.sampleIndex >= 0 ? 1 : 0;
    return count;
}

int ZorviQuendalAudioProcessor::getFilledCellCount() const
{
    const std::lock_guard<std::mutex> lock (samplesMutex);
    return countFilledCellsLocked();
}

bool ZorviQuendalAudioProcessor::libraryHoldsSampleLocked() const noexcept
{
    return ! samples.empty() || countFilledCellsLocked() > 0;
}

// Chooses between two placements. A review with kept assignments puts samples back into their own
// cells; otherwise the sorted order fills the active cells from the first one. The caller stores
// `columns` and `rows` beforehand, because both are read here.
void ZorviQuendalAudioProcessor::rebuildMatrixLocked()
{
    // The placements below write only cells that receive a sample, so a stale index would survive
    // without this reset.
    for (auto& cell : matrixTable)
        cell.sampleIndex = -1;

    const int n = (int) samples.size();
    if (n == 0)
    {
        filledCellCount = 0;
        return;
    }

    // Sort indices, never the samples themselves. Fixed storage: the library never exceeds 144.
    std::array<int, matrixCellCount> order {};
    const int count = juce::jmin (n, matrixCellCount);
    std::iota (order.begin(), order.begin() + count, 0);
    if (review.load())
    {
        // A review shows takes in recording order; equal source orders keep their library order.
        std::stable_sort (order.begin(), order.begin() + count, [this] (int a, int b) {
            return samples[(size_t) a].sourceOrder < samples[(size_t) b].sourceOrder;
        });
    }
    else
    {
        std::stable_sort (order.begin(), order.begin() + count, [this] (int a, int b) {
            const float la = samples[(size_t) a].getSortLevel();
            const float lb = samples[(size_t) b].getSortLevel();
            // Exact comparison is enough here: equal levels fall through to the source order, so
            // the earlier take comes first.
            if (la != lb)
                return la < lb;
            return samples[(size_t) a].sourceOrder < samples[(size_t) b].sourceOrder;
        });
    }

    const int cols = columns.load();
    const int rowCount = rows.load();
    if (review.load() && preserveAssignments.load())
    {
        int placed = 0;
        // Samples that already own a cell go first, so that the search in the second pass sees
        // those cells as taken.
        for (int i = 0; i < count; ++i)
        {
            const int cell = samples[(size_t) i].assignedCell;
            if (cell >= 0 && cell < matrixCellCount)
            {
                matrixTable[(size_t) cell].sampleIndex = i;
                ++placed;
            }
        }
        for (int k = 0; k < count; ++k)
        {
            auto& sample = samples[(size_t) order[(size_t) k]];
            if (sample.assignedCell >= 0)
                continue;
            // The search returns -1 when the active area is full. Later samples would find no room
            // either, so the loop ends and they stay unassigned in the library.
            int column = -1, row = -1;
            findFirstEmptyActiveCellLocked (column, row);
            if (column < 0)
                break;
            // Column 2, row 3 gives 2 + 3 x 12 = 38. Storing it in the sample makes the next
            // rebuild in this mode return the sample to the same cell.
            const int cell = column + row * maxMatrixSize;
            matrixTable[(size_t) cell].sampleIndex = order[(size_t) k];
            sample.assignedCell = cell;
            ++placed;
        }
        filledCellCount = placed;
        return;
    }

    // With 5 x 4 cells and 23 samples, 20 are placed and the last three in the order get no cell.
    const int placed = juce::jmin (cols * rowCount, count);
    // Fills each column from top to bottom before the next. With 4 rows, i = 6 lands in column 1,
    // row 2, entry 25. Sorted by level, column 0 therefore gets the softest samples. The division
    // needs at least one row, which both resize methods ensure.
    for (int i = 0; i < placed; ++i)
        matrixTable[(size_t) ((i / rowCount) + (i % rowCount) * maxMatrixSize)].sampleIndex = order[(size_t) i];
    filledCellCount = placed;
}

// Searches column by column, the same order in which the rebuild fills, and only within the
// current size.
void ZorviQuendalAudioProcessor::findFirstEmptyActiveCellLocked (int& column, int& row) const
{
    const int cols = columns.load();
    const int rowCount = rows.load();
    for (int c = 0; c < cols; ++c)
    {
        for (int r = 0; r < rowCount; ++r)
        {
            if (matrixTable[(size_t) (c + r * maxMatrixSize)].sampleIndex < 0)
            {
                column = c;
                row = r;
                return;
            }
        }
    }
    column = -1;
    row = -1;
}

// Outside a review the samples are laid out again by level, so they may change cells. In a review
// the preserving resize decides, and its refusal is not passed on to the caller.
void ZorviQuendalAudioProcessor::setMatrixDimensions (int newColumns, int newRows)
{
    waitForCaptureFilings(); // a take finished before this call is filed before it
    newColumns = juce::jlimit (1, maxMatrixSize, newColumns);
    newRows = juce::jlimit (1, maxMatrixSize, newRows);
    if (review.load())
    {
        resizeMatrixPreservingSamples (newColumns, newRows);
        return;
    }

    preserveAssignments = false;

    const int oldColumns = columns.load();
    const int oldRows = rows.load();
    int vs = clampVelocityStart.load(), ve = clampVelocityEnd.load();
    int rs = clampRoundRobinStart.load(), re = clampRoundRobinEnd.load();
    // The stored range is made valid for the old size first, so that the test for a full range in
    // `carry` compares true limits.
    normaliseClampValues (vs, ve, oldColumns);
    normaliseClampValues (rs, re, oldRows);

    // A range that covered the whole axis goes on covering it; another is only trimmed. From 5 to
    // 8, 0..5 becomes 0..8 but 1..3 stays; from 8 to 3, 5..7 becomes 2..3.
    const auto carry = [] (int& start, int& end, int oldSize, int newSize) {
        if (start == 0 && end == oldSize)
        {
            end = newSize;
            return;
        }
        start = juce::jmin (start, newSize - 1);
        end = juce::jmin (end, newSize);
    };
    carry (vs, ve, oldColumns, newColumns);
    carry (rs, re, oldRows, newRows);

    // The new size must be stored before setMatrixClamp, which limits against it; with the old
    // size, a range grown from 5 to 8 would be cut back to 5.
    columns = newColumns;
    rows = newRows;
    setMatrixClamp (vs, ve, rs, re);

    bool complete = false;
    {
        const std::lock_guard<std::mutex> lock (samplesMutex);
        rebuildMatrixLocked();
        complete = countFilledCellsLocked() >= newColumns * newRows;
    }
    matrixComplete = complete;
    // A full matrix ends listening, but one that gained free cells does not start it.
    if (complete)
        listening = false;
    ++sampleEditGeneration;
}

// In a review the table is rebuilt for the new size; outside one, every entry stays where it is. A
// size that would lose a sample's place is refused with false before size or table changes.
bool ZorviQuendalAudioProcessor::resizeMatrixPreservingSamples (int newColumns, int newRows)
{
    waitForCaptureFilings(); // a take finished before this call is filed before it
    newColumns = juce::jlimit (1, maxMatrixSize, newColumns);
    newRows = juce::jlimit (1, maxMatrixSize, newRows);

    if (review.load())
    {
        if (listening.load() || capturing.load() || retakeNext.load() >= 0)
            return false;
        bool complete = false;
        {
            const std::lock_guard<std::mutex> lock (samplesMutex);
            // Every sample needs a cell: 4 x 3 is refused for 13 samples.
            if (newColumns * newRows < (int) samples.size())
                return false;
            // Kept cells must also lie inside the new size. Cell 38 is column 2, row 3, so it
            // needs at least 3 columns and 4 rows.
            if (preserveAssignments.load())
                for (const auto& sample : samples)
                    if (sample.assignedCell >= 0 && (sample.assignedCell % maxMatrixSize >= newColumns || sample.assignedCell / maxMatrixSize >= newRows))
                        return false;
            // Size and table change under one lock, so another holder of the mutex finds them in
            // agreement.
            columns = newColumns;
            rows = newRows;
            rebuildMatrixLocked();
            complete = countFilledCellsLocked() >= newColumns * newRows;
        }
        matrixComplete = complete;
        ++sampleEditGeneration;
        return true;
    }

    // An unchanged size counts as success and leaves punch state, range and generation alone.
    if (newColumns == columns.load() && newRows == rows.load())
        return true;

    bool holdsSamples = false;
    int filled = 0;
    {
        const std::lock_guard<std::mutex> lock (samplesMutex);
        for (int cell = 0; cell < matrixCellCount; ++cell)
            if (matrixTable[(size_t) cell].sampleIndex >= 0 && (cell % maxMatrixSize >= newColumns || cell / maxMatrixSize >= newRows))
                return false;
        columns = newColumns;
        rows = newRows;
        filled = countFilledCellsLocked();
        holdsSamples = libraryHoldsSampleLocked();
    }
    filledCellCount = filled;
    matrixComplete = filled >= newColumns * newRows;

    // Needed besides the range change: setMatrixClamp drops the punch targets only when the stored
    // range differs, and a resize can leave it equal.
    cancelPunchAndRangeCaptureInternal();
    setMatrixClamp (0, newColumns, 0, newRows);

    // With samples present, their present cells are to be kept; an empty library has none to keep,
    // so the flag is cleared.
    preserveAssignments = holdsSamples;
    if (holdsSamples)
        modifiedSinceExport = true;
    if (matrixComplete.load())
        listening = false;
    ++sampleEditGeneration;
    return true;
}

// Corrects a copy for the current size and leaves the stored limits as they are.
ZorviQuendalAudioProcessor::MatrixClamp ZorviQuendalAudioProcessor::getMatrixClamp() const
{
    MatrixClamp clamp { clampVelocityStart.load(), clampVelocityEnd.load(), clampRoundRobinStart.load(), clampRoundRobinEnd.load() };
    normaliseClampValues (clamp.velocityStart, clamp.velocityEnd, columns.load());
    normaliseClampValues (clamp.roundRobinStart, clamp.roundRobinEnd, rows.load());
    return clamp;
}

void ZorviQuendalAudioProcessor::setMatrixClamp (int velocityStart, int velocityEnd, int roundRobinStart, int roundRobinEnd)
{
    normaliseClampValues (velocityStart, velocityEnd, columns.load());
    normaliseClampValues (roundRobinStart, roundRobinEnd, rows.load());
    // Compared after correction and before the stores. With 5 columns, a request for 0..9 means
    // 0..5 and keeps the punch targets if that was already the range.
    if (velocityStart != clampVelocityStart.load() || velocityEnd != clampVelocityEnd.load()
        || roundRobinStart != clampRoundRobinStart.load() || roundRobinEnd != clampRoundRobinEnd.load())
        punchTargetsValid = false;
    clampVelocityStart = velocityStart;
    clampVelocityEnd = velocityEnd;
    clampRoundRobinStart = roundRobinStart;
    clampRoundRobinEnd = roundRobinEnd;
}

bool ZorviQuendalAudioProcessor::hasRecordedSamples() const
{
    const std::lock_guard<std::mutex> lock (samplesMutex);
    return libraryHoldsSampleLocked();
}

// Takes no lock itself, so it can run with samplesMutex held, as in clearSamples, or without it.
// The counts of accepted and rejected takes stay.
void ZorviQuendalAudioProcessor::cancelPunchAndRangeCaptureInternal()
{
    punchTargetsValid = false;
    activeCorridorValid = false;
    targetedCaptureMode = 0;
    punchIndex = 0;
    punchTargetColumn = -1;
    punchTargetRow = -1;
    lastTakeVerdict = 0;
}

// Empties the library with its undo records, review and punch state, but keeps the matrix size.
// The wait comes first, so that a finished take cannot be filed into the emptied library.
void ZorviQuendalAudioProcessor::clearSamples()
{
    waitForCaptureFilings(); // a take finished before this call is filed before it

    stopped = false;
    reviewStopRequested = false;
    review = false;
    reviewOpened = false;
    retakeSourceOrder = -1;
    retakeStart = -1;
    retakeNext = -1;
    retakeEnd = -1;
    lastRecording = 0;
    preserveAssignments = false;
    noiseMask = 0;
    offlineNoise.fill (-80.0f);

    {
        const std::lock_guard<std::mutex> lock (samplesMutex);
        // The undo records and table indices refer to these samples, so they are cleared under the
        // same lock; nobody holding it sees one without the other.
        samples.clear();
        cancelPunchAndRangeCaptureInternal();
        autoTrimUndoEntries.clear();
        autoTrimGeneration = 0;
        pendingDynamicsSettings = DynamicsSettings();
        appliedDynamicsSettings = DynamicsSettings();
        dynamicsPending = false;
        dynamicsPreviewActive = false;
        dynamicsGainUndoStack.clear();
        dynamicsSettingsUndoStack.clear();
        liveReviewUndo.clear();
        for (auto& cell : matrixTable)
            cell.sampleIndex = -1;
        filledCellCount = 0;
        nextSourceOrder = 0;
    }

    // Runs after samplesMutex is released, because it takes the preview mutex.
    stopPreview();

    droppedCaptures = 0;
    matrixComplete = false;
    modifiedSinceExport = false;
    setMatrixClamp (0, columns.load(), 0, rows.load());

    requestAudioReset (clearWaveformRequest | resetDetectorRequest);
    ++sampleEditGeneration;
}

void ZorviQuendalAudioProcessor::resetSamplesToReadyState()
{
    listening = false;
    captureMode = 0;
    importedSlotMask = 0;
    offlineRetrigger = 0;
    clearSamples();
    // Locked only after clearSamples has released samplesMutex, so the two are not held together.
    const std::lock_guard<std::mutex> lock (importMutex);
    clearImportState();
}

//==============================================================================
// Snapshots for the interface and the input source

ZorviQuendalAudioProcessor::CellInfo ZorviQuendalAudioProcessor::getCellInfo (int column, int row) const
{
    CellInfo info;
    if (column < 0 || row < 0 || column >= columns.load())
        return info;
    // `valid` means the cell lies inside the matrix; an empty cell is valid with hasSample false.
    info.valid = row < rows.load();
    if (! info.valid || column >= maxMatrixSize || row >= maxMatrixSize)
        return info;

    const std::lock_guard<std::mutex> lock (samplesMutex);
    const int index = matrixTable[(size_t) (column + row * maxMatrixSize)].sampleIndex;
    if (index < 0 || index >= (int) samples.size())
        return info;
    const auto& sample = samples[(size_t) index];
    const float gain = dbToGain (sample.dynamicsGainDb);
    info.hasSample = true;
    info.captureNumber = sample.sourceOrder + 1;
    info.droppedDeviceCycles = sample.droppedDeviceCycles;
    info.dynamicsGainDb = sample.dynamicsGainDb;
    info.punchRecorded = sample.punchRecorded;
    // The stored levels exclude the Dynamics gain, so it is applied here: a peak of 0.5 at -20 dB
    // reads 0.05.
    info.peakLinear = sample.peak * gain;
    info.rmsLinear = sample.rms * gain;
    info.sampleRate = sample.sampleRate;
    info.lengthSamples = sample.audio.getNumSamples();
    info.lengthSeconds = sample.sampleRate > 0.0 ? info.lengthSamples / sample.sampleRate : 0.0;
    return info;
}

ZorviQuendalAudioProcessor::CellInfo ZorviQuendalAudioProcessor::getCellInfoForSlot (int slot, int column, int row) const
{
    CellInfo info;
    if (column < 0 || row < 0 || column >= columns.load())
        return info;
    info.valid = row < rows.load();
    if (! info.valid || column >= maxMatrixSize || row >= maxMatrixSize || slot < 0 || slot >= numCaptureSlots)
        return info;

    const auto s = (size_t) slot;
    const float outputGainDb = captureSlots[s].outputGainDb.load();
    const float outputGain = dbToGain (outputGainDb);

    const std::lock_guard<std::mutex> lock (samplesMutex);
    const int index = matrixTable[(size_t) (column + row * maxMatrixSize)].sampleIndex;
    if (index < 0 || index >= (int) samples.size())
        return info;
    const auto& sample = samples[(size_t) index];
    // A take without channels for this slot reads as an empty cell here, though getCellInfo
    // reports it.
    if (sample.slotChannelCounts[s] <= 0)
        return info;
    const float gain = dbToGain (sample.dynamicsGainDb);
    info.hasSample = true;
    info.captureNumber = sample.sourceOrder + 1;
    info.droppedDeviceCycles = sample.droppedDeviceCycles;
    info.dynamicsGainDb = sample.dynamicsGainDb;
    info.punchRecorded = sample.punchRecorded;
    info.peakLinear = sample.slotPeaks[s] * outputGain * gain;
    info.rmsLinear = sample.slotRms[s] * outputGain * gain;
    info.sampleRate = sample.sampleRate;
    const int length = sample.audio.getNumSamples();
    const int appliedEnd = sample.slotAppliedEndSamples[s];
    // A slot's own end counts only inside the audio. For 48000 frames, an end of 30000 gives
    // 30000, while 0 or 50000 gives 48000.
    info.lengthSamples = (appliedEnd >= 1 && appliedEnd <= length) ? appliedEnd : length;
    info.lengthSeconds = sample.sampleRate > 0.0 ? info.lengthSamples / sample.sampleRate : 0.0;
    return info;
}

std::vector<ZorviQuendalAudioProcessor::MatrixCellWaveform> ZorviQuendalAudioProcessor::getMatrixWaveformSnapshot (int slot) const
{
    std::vector<MatrixCellWaveform> snapshot;
    copyMatrixWaveformSnapshot (slot, snapshot);
    return snapshot;
}

void ZorviQuendalAudioProcessor::copyMatrixWaveformSnapshot (int slot, std::vector<MatrixCellWaveform>& snapshot) const
{
    snapshot.resize ((size_t) matrixCellCount);
    // A cell without a waveform reads as a new record does (cleared only when it held one).
    const auto clear = [&snapshot] (int cell) {
        auto& record = snapshot[(size_t) cell];
        if (record.valid)
            record = MatrixCellWaveform {};
    };
    if (slot < 0 || slot >= numCaptureSlots)
    {
        for (int cell = 0; cell < matrixCellCount; ++cell)
            clear (cell);
        return;
    }

    // Held for the whole walk, so that all cells show the same state of the library.
    const std::lock_guard<std::mutex> lock (samplesMutex);
    for (int cell = 0; cell < matrixCellCount; ++cell)
    {
        const int index = matrixTable[(size_t) cell].sampleIndex;
        if (index < 0 || index >= (int) samples.size() || samples[(size_t) index].slotChannelCounts[(size_t) slot] <= 0)
        {
            clear (cell);
            continue;
        }
        const auto& sample = samples[(size_t) index];
        auto& record = snapshot[(size_t) cell];
        const auto& overviews = sample.slotWaveforms.get();
        record.minimum = overviews.slotWaveformMinimum[(size_t) slot];
        record.maximum = overviews.slotWaveformMaximum[(size_t) slot];
        record.valid = true;
    }
}

// Refusals come before any change, and choosing the current mode returns true without touching the
// punch state.
bool ZorviQuendalAudioProcessor::setInputSourceMode (InputSourceMode mode)
{
    if (mode == InputSourceMode::VirtualInstrument && wrapperType != wrapperType_Standalone)
        return false;

    waitForCaptureFilings(); // a take finished before the switch is filed under the old source

    bool holdsSamples = false;
    {
        const std::lock_guard<std::mutex> lock (samplesMutex);
        holdsSamples = libraryHoldsSampleLocked();
    }
    if (review.load() && mode != InputSourceMode::LiveInputs && holdsSamples)
        return false;

    const auto current = sourceMode.load();
    if (mode == current)
        return true;

    // A punch target belongs to the live source it was set for.
    cancelPunchAndRangeCaptureInternal();

    if (current == InputSourceMode::VirtualInstrument)
    {
        // The cancel request must precede the wait, which only waits for the background job and
        // does not ask it to stop.
        virtualInstrumentCancelRequested = true;
        cancelVirtualInstrumentSampling();
        waitForVirtualInstrumentOfflineRender();
        virtualInstrumentHost.hideInstrumentEditor (0);
    }

    if (mode == InputSourceMode::LiveInputs)
    {
        if (holdsSamples)
            preserveAssignments = true;
        sourceMode = mode;
        return true;
    }

    listening = false;
    // The audio thread owns the capture buffers, so an unfinished capture is abandoned through a
    // posted reset.
    if (capturing.load())
        requestAudioReset (resetDetectorRequest);
    sourceMode = mode;
    return true;
}

void ZorviQuendalAudioProcessor::clearImportState()
{
    importedSourceFiles.clear();
    importLeadFileIndex = -1;
    importProcessingValid = false;
    offlineImportAnalysis = OfflineImportAnalysis();
    importAnalysisValid = false;
}
