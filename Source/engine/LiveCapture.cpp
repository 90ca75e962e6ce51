// Live hit detection and capture: starting and stopping listening, beginning a capture with its
// pre-roll, following the hit until its tail has decayed, and handing the finished recording to
// the capture workers, which file it. The detector's arm-and-trigger test itself runs in
// AudioCallback.cpp.

#include "engine/PluginProcessor.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include <unistd.h>

#if JUCE_LINUX || JUCE_BSD
 #include <semaphore.h>
#endif

namespace
{
/** Exchanges the contents of two buffers without allocating or freeing: JUCE's move assignment
    swaps the heap blocks, so moving through an empty temporary leaves nothing to free. */
void swapAudioBuffers (juce::AudioBuffer<float>& a, juce::AudioBuffer<float>& b) noexcept
{
    juce::AudioBuffer<float> temporary (std::move (a));
    a = std::move (b);
    b = std::move (temporary);
}

/** Writes zeros over the whole buffer even when it is flagged clear: fresh allocations are
    zero pages that the system maps in only on the first write, which must not happen on the
    audio thread in the middle of a capture. */
void clearAndTouch (juce::AudioBuffer<float>& buffer) noexcept
{
    if (buffer.getNumChannels() > 0 && buffer.getNumSamples() > 0)
        buffer.setSample (0, 0, 0.0f);
    buffer.clear();
}
} // namespace

//==============================================================================
/** A capture worker's wake-up. post() may be called on the audio thread: it is a semaphore post,
    which never waits for another thread and never allocates, and makes a system call (a futex
    wake) only while the worker waits for it. It is the one wake the audio thread makes, and kept
    out of line so that the real-time check knows it by this name. wait() returns once per post, or
    at once for a post that came first, so no hand-over is missed. */
class CaptureWorkerWake
{
public:
#if JUCE_LINUX || JUCE_BSD
    CaptureWorkerWake() noexcept { ::sem_init (&semaphore, 0, 0); }
    ~CaptureWorkerWake() { ::sem_destroy (&semaphore); }

    __attribute__ ((noinline)) void post() noexcept
    {
        ::sem_post (&semaphore);
        asm volatile ("" ::: "memory"); // a frame of its own in a stack: no tail call
    }

    void wait() noexcept
    {
        while (::sem_wait (&semaphore) != 0 && errno == EINTR)
        {
        }
    }

private:
    sem_t semaphore;
#else
    // Elsewhere the worker looks every 5 ms: a waitable event's signal takes a lock.
    void post() noexcept {}
    void wait() noexcept { juce::Thread::sleep (5); }
#endif

    JUCE_DECLARE_NON_COPYABLE (CaptureWorkerWake)
};

/** One of the two capture workers: the hand-over worker, woken by the audio thread when it hands a
    take over, and the filing worker, woken by the hand-over worker when it queues one. Each sleeps
    while it has nothing to do and then does all there is. */
class ZorviQuendalAudioProcessor::CaptureWorker : public juce::Thread
{
public:
    CaptureWorker (const juce::String& name, ZorviQuendalAudioProcessor& owner, void (ZorviQuendalAudioProcessor::*workToDo)())
        : juce::Thread (name), processor (owner), work (workToDo)
    {
    }

    ~CaptureWorker() override
    {
        signalThreadShouldExit();
        wake.post();
        stopThread (10000);
    }

    void run() override
    {
        while (! threadShouldExit())
        {
            (processor.*work)();
            wake.wait();
        }
    }

    CaptureWorkerWake wake;

private:
    ZorviQuendalAudioProcessor& processor;
    void (ZorviQuendalAudioProcessor::*work)();
};

void ZorviQuendalAudioProcessor::CaptureWorkerDeleter::operator() (CaptureWorker* worker) const noexcept
{
    delete worker;
}

void ZorviQuendalAudioProcessor::prepareCaptureFiling()
{
    // No callback runs during prepareToPlay; the workers must let go of every buffer they hold
    // before the buffers are sized for the new rate.
    waitForCaptureFilings();

    if (captureFilingWorker == nullptr)
    {
        captureFilingWorker.reset (new CaptureWorker ("Take filing", *this, &ZorviQuendalAudioProcessor::fileQueuedCaptures));
        captureFilingWorker->startThread();
    }
    if (captureHandOverWorker == nullptr)
    {
        captureHandOverWorker.reset (new CaptureWorker ("Take hand-over", *this, &ZorviQuendalAudioProcessor::takeCaptureHandOvers));
        captureHandOverWorker->startThread();
    }

    const int capacity = captureBuffer.getNumSamples();
    for (int j = 0; j < numSpareCaptureBuffers; ++j)
    {
        auto& spare = spareCaptureBuffers[(size_t) j];
        spare.setSize (maxCaptureChannels, capacity, false, true, true);
        clearAndTouch (spare);
        spareCaptureBufferReady[(size_t) j] = true;
    }
    clearAndTouch (captureBuffer);
    captureDirtyFrames = 0;
}

void ZorviQuendalAudioProcessor::stopCaptureWorkers() noexcept
{
    const std::array<CaptureWorker*, 2> workers { captureHandOverWorker.get(), captureFilingWorker.get() };
    for (auto* worker : workers)
    {
        if (worker != nullptr)
        {
            worker->signalThreadShouldExit();
            worker->wake.post();
        }
    }
    for (auto* worker : workers)
        if (worker != nullptr)
            worker->stopThread (10000);
    captureHandOverWorker.reset();
    captureFilingWorker.reset();
}

bool ZorviQuendalAudioProcessor::waitForCaptureFilings (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (pendingCaptureFilings.load() > 0 || pendingCaptureDiscards.load() > 0)
    {
        // Every hand-over posts the worker's wake-up itself, and none is lost: only watch.
        if (captureHandOverWorker == nullptr || juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;
        juce::Thread::sleep (1);
    }
    return true;
}

bool ZorviQuendalAudioProcessor::waitForCaptureHandOver (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    for (;;)
    {
        bool empty = true;
        for (const auto& job : filingJobs)
            empty = empty && job.state.load (std::memory_order_acquire) == 0;
        if (empty)
            return true;
        if (captureHandOverWorker == nullptr || juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;
        juce::Thread::sleep (1);
    }
}

bool ZorviQuendalAudioProcessor::isRoomInCaptureQueue (std::size_t queuedBytes, std::size_t bytes, std::size_t availableBytes) noexcept
{
    return queuedBytes == 0 || queuedBytes + bytes <= (availableBytes + queuedBytes) / 4;
}

std::size_t ZorviQuendalAudioProcessor::readSystemAvailableMemoryBytes() noexcept
{
    if (FILE* file = std::fopen ("/proc/meminfo", "r"))
    {
        char line[256];
        unsigned long long kilobytes = 0;
        bool found = false;
        while (! found && std::fgets (line, sizeof (line), file) != nullptr)
            found = std::sscanf (line, "MemAvailable: %llu kB", &kilobytes) == 1;
        std::fclose (file);
        if (found)
            return (std::size_t) kilobytes * 1024;
    }
    const long pages = ::sysconf (_SC_AVPHYS_PAGES);
    const long pageSize = ::sysconf (_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? (std::size_t) pages * (std::size_t) pageSize : 0;
}

void ZorviQuendalAudioProcessor::takeCaptureHandOvers()
{
    for (;;)
    {
        int next = -1;
        for (int k = 0; k < numFilingJobs; ++k)
        {
            const auto& job = filingJobs[(size_t) k];
            if (job.state.load (std::memory_order_acquire) != 1)
                continue;
            if (next < 0 || (juce::int32) (job.sequence - filingJobs[(size_t) next].sequence) < 0)
                next = k;
        }
        if (next < 0)
            return;

        auto& job = filingJobs[(size_t) next];
        const int length = job.take.length;
        const int channels = length > 0 ? juce::jmax (1, job.channels) : 0;
        const auto bytes = (std::size_t) channels * (std::size_t) length * sizeof (float);
        if (length > 0)
        {
            // A full queue waits for the filing worker, which wakes this one when it takes a take.
            const auto available = readAvailableMemoryBytes.load()();
            const std::lock_guard<std::mutex> lock (captureQueueMutex);
            if (! isRoomInCaptureQueue (queuedCaptureBytes, bytes, available))
                return;
        }

        // The recording the trimming works on, as the capture path defines it: the first length
        // frames of the capture channels. No memory for it loses the take, never the program.
        QueuedCapture queued;
        bool copied = true;
        try
        {
            queued.recording.setSize (channels, length);
        }
        catch (const std::bad_alloc&)
        {
            copied = false;
        }
        for (int c = 0; copied && c < queued.recording.getNumChannels(); ++c)
        {
            if (job.recording.hasBeenCleared() || c >= job.recording.getNumChannels())
                queued.recording.clear (c, 0, length);
            else
                queued.recording.copyFrom (c, 0, job.recording, c, 0, length);
        }

        // Give the big buffer back, clean, so the audio thread can hand over the next capture:
        // only what the captures wrote is cleared, a few milliseconds at most.
        if (job.dirtyFrames >= job.recording.getNumSamples())
            job.recording.clear();
        else if (! job.recording.hasBeenCleared())
            for (int c = 0; c < job.recording.getNumChannels(); ++c)
                job.recording.clear (c, 0, job.dirtyFrames);
        for (int j = 0; j < numSpareCaptureBuffers; ++j)
        {
            if (! spareCaptureBufferReady[(size_t) j].load (std::memory_order_acquire))
            {
                swapAudioBuffers (spareCaptureBuffers[(size_t) j], job.recording);
                spareCaptureBufferReady[(size_t) j].store (true, std::memory_order_release);
                break;
            }
        }

        queued.take = job.take;
        job.take.routing = CaptureRouting(); // the slot names are released here, not on the audio thread
        job.state.store (0, std::memory_order_release);

        if (length <= 0)
        {
            // A discarded recording: its buffer is back as a spare, nothing else to do.
            pendingCaptureDiscards.fetch_sub (1);
            continue;
        }

        if (copied)
        {
            try
            {
                const std::lock_guard<std::mutex> lock (captureQueueMutex);
                queuedCaptures.push_back (std::move (queued));
                queuedCaptureBytes += bytes;
            }
            catch (const std::bad_alloc&)
            {
                copied = false;
            }
        }
        if (! copied)
        {
            // Lost as a take the audio thread found no place for: counted, and told by the window.
            ++droppedCaptures;
            ++lostCaptures;
            pendingCaptureFilings.fetch_sub (1);
            finishReviewStopIfIdle();
            continue;
        }
        captureFilingWorker->wake.post();
    }
}

void ZorviQuendalAudioProcessor::fileQueuedCaptures()
{
    for (;;)
    {
        QueuedCapture queued;
        {
            const std::lock_guard<std::mutex> lock (captureQueueMutex);
            if (queuedCaptures.empty())
                return;
            queued = std::move (queuedCaptures.front());
            queuedCaptures.pop_front();
            const auto bytes = (std::size_t) queued.recording.getNumChannels() * (std::size_t) queued.recording.getNumSamples() * sizeof (float);
            queuedCaptureBytes -= juce::jmin (queuedCaptureBytes, bytes);
        }
        const auto& take = queued.take;
        // The hand-over worker may have left takes for want of room in the queue.
        captureHandOverWorker->wake.post();

        int targetColumn = take.targetColumn;
        int targetRow = take.targetRow;
        bool file = true;
        if (take.provisional)
        {
            // The capture began while an earlier one was waiting to be filed. Decide what the
            // detector would have decided had the earlier take already been filed then: by the
            // take's own rules, at the positions the earlier filings moved on to.
            file = ! filingStoppedListening && isCaptureTargetAvailable();
            if (file)
            {
                // An instrument trigger keeps the cell it was played for.
                if (take.targetRules.targetedMode != 3)
                {
                    auto rules = readCaptureTargetRules();
                    rules.review = take.targetRules.review;
                    rules.preserveAssignments = take.targetRules.preserveAssignments;
                    rules.targetedMode = take.targetRules.targetedMode;
                    chooseCaptureTarget (rules, targetColumn, targetRow, true);
                }
                if (filledCellCount.load() == 0)
                    writeAppliedProcessingSettings (take.settings);
            }
        }
        else
        {
            filingStoppedListening = false;
            if (take.targetDeferred && take.targetRules.targetedMode != 3)
                chooseCaptureTarget (take.targetRules, targetColumn, targetRow, true);
        }

        if (auto* hold = beforeFilingCapture.load())
            hold();
        if (file)
            buildAndFileCapture (queued.recording, take.length, take.hitStart, take.routing, take.settings, take.sampleRate,
                                 take.targetRules.targetedMode, targetColumn, targetRow, take.targetRules, take.droppedDeviceCycles);

        pendingCaptureFilings.fetch_sub (1);
        finishReviewStopIfIdle();
    }
}

void ZorviQuendalAudioProcessor::releaseUsedCaptureBuffer() noexcept
{
    // A long abandoned recording is cleared by the hand-over worker when it has a place for it;
    // otherwise the frames stay until the next capture overwrites them (it reads only frames it
    // wrote) and the worker clears them with that capture's. The audio thread clears nothing.
    if (captureHandOverWorker == nullptr || captureBuffer.hasBeenCleared() || captureDirtyFrames <= captureBuffer.getNumSamples() / 16)
        return;
    int job = -1, spare = -1;
    findFreeFilingSlots (job, spare);
    if (job < 0 || spare < 0)
        return;
    auto& handOff = handCaptureBufferToJob (job, spare);
    handOff.take.length = 0;
    handOff.channels = 0;
    pendingCaptureDiscards.fetch_add (1);
    handOff.state.store (1, std::memory_order_release);
    captureHandOverWorker->wake.post();
}

//==============================================================================
bool ZorviQuendalAudioProcessor::isCaptureTargetAvailable() const noexcept
{
    const int cells = columns.load (std::memory_order_relaxed) * rows.load (std::memory_order_relaxed);
    return retakeSourceOrder.load (std::memory_order_relaxed) >= 0
           || targetedCaptureMode.load (std::memory_order_relaxed) == 1
           || (! matrixComplete.load (std::memory_order_relaxed) && filledCellCount.load (std::memory_order_relaxed) < cells);
}

void ZorviQuendalAudioProcessor::chooseTargetedCell (int index, int& column, int& row) const noexcept
{
    // The record range clamped to the matrix, walked column by column with rows fastest.
    column = -1;
    row = -1;
    const auto range = getPunchRange();
    if (index < 0 || index >= range.cellCount())
        return;
    range.cellAt (index, column, row);
}

ZorviQuendalAudioProcessor::CaptureTargetRules ZorviQuendalAudioProcessor::readCaptureTargetRules() const noexcept
{
    CaptureTargetRules rules;
    rules.review = review.load();
    rules.preserveAssignments = preserveAssignments.load();
    rules.targetedMode = targetedCaptureMode.load();
    rules.retakeSourceOrder = retakeSourceOrder.load();
    rules.retakeCell = retakeCell.load();
    rules.retakeNext = retakeNext.load();
    rules.punchIndex = punchIndex.load();
    rules.columns = columns.load();
    rules.rows = rows.load();
    rules.filled = filledCellCount.load();
    return rules;
}

bool ZorviQuendalAudioProcessor::chooseCaptureTarget (const CaptureTargetRules& rules, int& column, int& row, bool mayWait) const
{
    column = -1;
    row = -1;
    const int cols = rules.columns;
    const int rowCount = rules.rows;
    const int filled = rules.filled;

    const auto firstEmptyCell = [&] {
        std::unique_lock<std::mutex> lock (samplesMutex, std::defer_lock);
        if (mayWait)
            lock.lock();
        else if (! lock.try_lock())
        {
            column = -1;
            row = -1;
            return false;
        }
        findFirstEmptyActiveCellLocked (column, row);
        return true;
    };

    if (rules.review)
    {
        if (rules.retakeSourceOrder >= 0)
        {
            const int cell = rules.retakeCell;
            if (cell >= 0 && cell < matrixCellCount)
            {
                column = cell % maxMatrixSize;
                row = cell / maxMatrixSize;
            }
            return true;
        }
        if (rowCount > 0)
        {
            column = filled / rowCount;
            row = filled % rowCount;
        }
        if (rules.preserveAssignments)
        {
            const int cell = rules.retakeCell;
            if (rules.retakeNext >= 0 && cell >= 0 && cell < matrixCellCount)
            {
                column = cell % maxMatrixSize;
                row = cell / maxMatrixSize;
            }
            else
            {
                return firstEmptyCell();
            }
        }
        return true;
    }

    if (rules.targetedMode != 0)
    {
        chooseTargetedCell (rules.punchIndex, column, row);
        return true;
    }

    if (rules.preserveAssignments)
        return firstEmptyCell();

    if (rowCount <= 0 || filled >= cols * rowCount)
        return true;
    column = filled / rowCount;
    row = filled % rowCount;
    return true;
}

void ZorviQuendalAudioProcessor::beginCapture (int hitStartFrame, const CaptureRouting* routing) noexcept
{
    if (routing != nullptr)
        activeCaptureRouting = *routing;
    else
        fillRoutingSnapshot (activeCaptureRouting, false); // names are taken when the take is filed

    captureProvisional = pendingCaptureFilings.load() > 0;
    activeCaptureSettings = getProcessingSettings (false);
    if (! captureProvisional && filledCellCount.load() == 0)
        writeAppliedProcessingSettings (activeCaptureSettings);

    captureChannelCount = juce::jmax (1, activeCaptureRouting.totalChannels);

    // The library is only tried here: a capture that finds it busy leaves its cell to the filing
    // worker, which chooses it as this would have.
    int column = -1, row = -1;
    activeCaptureTargetRules = readCaptureTargetRules();
    // A take the instrument engine begins (with its own routing) is its trigger's, whatever a
    // cancel on the message thread has just written to the mode: its cell is the trigger's.
    if (routing != nullptr)
        activeCaptureTargetRules.targetedMode = 3;
    captureTargetDeferred = ! chooseCaptureTarget (activeCaptureTargetRules, column, row, false);
    captureTargetColumn = column;
    captureTargetRow = row;

    // Cycles the device drops from now on are missing from this take, and so is a drop its
    // pre-roll reaches back over (counted when it may: the hit lies somewhere in this block).
    captureDroppedCyclesAtStart = droppedDeviceCycles.load();
    if (lastDroppedCycleFrame > currentBlockStartFrame - preRollSamples)
        captureDroppedCyclesAtStart -= lastDroppedCycles;

    captureActive = true;
    capturing = true;
    detectorArmed = false;
    resetCaptureProgress();

    clearWaveformRing (true);

    // Frames an earlier capture left (one that was lost or abandoned) are not cleared here: this
    // capture writes every frame it reads, and the worker clears what is dirty when it takes the
    // buffer.
    const int capacity = juce::jmax (1, captureLengthSamples);
    if (captureBuffer.getNumChannels() < captureChannelCount || captureBuffer.getNumSamples() != capacity)
    {
        captureBuffer.setSize (maxCaptureChannels, capacity, false, true, true);
        captureBuffer.clear();
        captureDirtyFrames = 0;
    }

    const int ringLength = juce::jmin (preRollSamples, preRollBuffer.getNumSamples());
    const int copied = juce::jmin (ringLength, captureBuffer.getNumSamples());
    const int channels = juce::jmin (captureChannelCount, preRollBuffer.getNumChannels(), captureBuffer.getNumChannels());
    if (copied > 0)
    {
        const bool ringClear = preRollBuffer.hasBeenCleared();
        for (int c = 0; c < channels; ++c)
        {
            auto* destination = captureBuffer.getWritePointer (c, captureWriteIndex);
            if (ringClear)
            {
                juce::FloatVectorOperations::clear (destination, copied);
                continue;
            }
            // Oldest frame first: from the write position to the end of the ring, then the start.
            const auto* ring = preRollBuffer.getReadPointer (c);
            const int first = juce::jlimit (0, ringLength, ringLength - preRollWriteIndex % ringLength);
            const int firstCount = juce::jmin (first, copied);
            juce::FloatVectorOperations::copy (destination, ring + (preRollWriteIndex % ringLength), firstCount);
            if (copied > firstCount)
                juce::FloatVectorOperations::copy (destination + firstCount, ring, copied - firstCount);
        }
        captureWriteIndex += copied;
        captureDirtyFrames = juce::jmax (captureDirtyFrames, captureWriteIndex);
    }

    hitStart = hitStartFrame >= 0 ? hitStartFrame : captureWriteIndex;
    hitStart = juce::jmin (hitStart, captureBuffer.getNumSamples() - 1);
}

void ZorviQuendalAudioProcessor::appendCaptureSample (const std::array<float, maxCaptureChannels>& frame, int channelCount,
                                                      float leadPeak, float allSlotsPeak) noexcept
{
    juce::ignoreUnused (leadPeak);
    const int capacity = juce::jmax (1, captureLengthSamples);
    if (captureWriteIndex >= capacity)
    {
        finishCapture();
        return;
    }
    if (captureBuffer.getNumSamples() <= captureWriteIndex)
    {
        // Only after the rate changed under a running capture: the buffer grows where it stands.
        captureBuffer.setSize (maxCaptureChannels, capacity, true, true, false);
        if (captureBuffer.getNumSamples() <= captureWriteIndex)
        {
            finishCapture();
            return;
        }
    }

    const int channels = juce::jmin (captureChannelCount, captureBuffer.getNumChannels());
    for (int c = 0; c < channels; ++c)
        captureBuffer.setSample (c, captureWriteIndex, c < channelCount ? frame[(size_t) c] : 0.0f);
    ++captureWriteIndex;
    captureDirtyFrames = juce::jmax (captureDirtyFrames, captureWriteIndex);

    const auto& routing = activeCaptureRouting;
    const auto frameValue = [&frame, channelCount] (int channel) {
        return channel >= 0 && channel < channelCount && channel < maxCaptureChannels ? frame[(size_t) channel] : 0.0f;
    };

    if (previewHold.load (std::memory_order_relaxed) <= 0)
    {
        int shown = juce::jlimit (0, numCaptureSlots - 1, waveformDisplaySlot.load (std::memory_order_relaxed));
        if (routing.channelCount[(size_t) shown] <= 0)
            shown = juce::jlimit (0, numCaptureSlots - 1, routing.leadSlot);
        float level = 0.0f;
        for (int c = 0; c < routing.channelCount[(size_t) shown]; ++c)
            level = juce::jmax (level, std::abs (frameValue (routing.channelStart[(size_t) shown] + c)));
        pushWaveformPoint (level, shown, false);
    }

    // Level against the noise floor, the loudest slot deciding.
    const auto& settings = activeCaptureSettings;
    const bool pendingManual = manualNoiseFloorEnabled.load (std::memory_order_relaxed);
    const float pendingManualDb = manualNoiseFloorDb.load (std::memory_order_relaxed);
    float ratio = 0.0f;
    for (int s = 0; s < numCaptureSlots; ++s)
    {
        const int start = routing.channelStart[(size_t) s];
        const int count = routing.channelCount[(size_t) s];
        if (start < 0 || count <= 0)
            continue;
        double sum = 0.0;
        int used = 0;
        for (int c = start; c < start + count; ++c)
        {
            if (c >= channelCount || c >= maxCaptureChannels)
                continue;
            const double v = frame[(size_t) c];
            sum += v * v;
            ++used;
        }
        if (used == 0)
            continue;
        float floorDb;
        if (settings.manualNoiseFloor)
            floorDb = juce::jlimit (-96.0f, -10.0f, settings.manualNoiseFloorDb);
        else if (pendingManual)
            floorDb = juce::jlimit (-96.0f, -30.0f, pendingManualDb);
        else
            floorDb = juce::jlimit (-96.0f, -30.0f, noiseFloorDb[(size_t) s].load (std::memory_order_relaxed));
        auto& cache = noiseFloorLinearCache[(size_t) s];
        if (cache.first != floorDb)
            cache = { floorDb, juce::jmax (std::pow (10.0f, floorDb / 20.0f), 1.0e-6f) };
        ratio = juce::jmax (ratio, (float) std::sqrt (sum / used) / cache.second);
    }
    if (ratio <= 0.0f && allSlotsPeak > 0.0f)
        ratio = allSlotsPeak / 1.0e-4f;

    const float k = detectorSlowCoefficient;
    smoothedRatio = std::sqrt (smoothedRatio * smoothedRatio * k + (1.0f - k) * ratio * ratio);

    const int thresholdDb = juce::jlimit (0, 36, settings.autoEndThresholdDb);
    const float threshold = std::pow (10.0f, (float) thresholdDb / 20.0f);
    quietCount = (captureWriteIndex > shortestCaptureSamples && smoothedRatio < threshold) ? quietCount + 1 : 0;

    const double rate = getCurrentSampleRate();
    int longestFadeMs = 10;
    int manualTailMs = 0;
    for (int s = 0; s < numCaptureSlots; ++s)
    {
        if (routing.channelStart[(size_t) s] < 0 || routing.channelCount[(size_t) s] <= 0)
            continue;
        const auto& tail = settings.slots[(size_t) s];
        longestFadeMs = juce::jmax (longestFadeMs, tail.fadeOutMs);
        if (tail.tailManual)
            manualTailMs = juce::jmax (manualTailMs, tail.tailEndMs);
    }

    if (! endDetected && quietCount >= juce::jmax (1, roundHalfToEven (0.05 * rate)))
    {
        const int padMs = juce::jmin (settings.autoEndPadMs, 1000);
        const int tailFrames = juce::jmax (1, roundHalfToEven (juce::jmax (padMs, longestFadeMs) * rate / 1000.0));
        tailRemaining = juce::jmin (juce::jmax (0, capacity - captureWriteIndex), tailFrames);
        endDetected = true;
    }
    if (endDetected && tailRemaining > 0)
        --tailRemaining;

    const int manualTailFrames = roundHalfToEven (manualTailMs * rate / 1000.0);
    const bool keepGoing = captureWriteIndex < capacity
                           && (! endDetected || tailRemaining != 0
                               || (manualTailMs != 0 && captureWriteIndex < hitStart + manualTailFrames));
    if (! keepGoing)
        finishCapture();
}

void ZorviQuendalAudioProcessor::finishCapture() noexcept
{
    if (! captureActive)
        return;

    const int recordedLength = captureWriteIndex;
    const int recordedHitStart = hitStart;
    const bool provisional = captureProvisional;
    const bool targetDeferred = captureTargetDeferred;
    refreshPreRollFromCapture (recordedLength);
    captureActive = false;
    resetCaptureProgress();
    captureProvisional = false;
    captureTargetDeferred = false;

    // A stop or a slot change posted during this block discards the take, as if the reset had
    // already been applied: the message thread never clears these buffers itself.
    const bool discarded = (pendingAudioResets.load() & resetDetectorRequest) != 0;

    if (! discarded && recordedLength > shortestCaptureSamples)
    {
        int job = -1, spare = -1;
        if (captureHandOverWorker != nullptr)
            findFreeFilingSlots (job, spare);

        if (job >= 0 && spare >= 0)
        {
            auto& handOff = handCaptureBufferToJob (job, spare);
            handOff.channels = captureChannelCount;
            auto& take = handOff.take;
            take.length = recordedLength;
            take.hitStart = recordedHitStart;
            take.targetColumn = captureTargetColumn.load();
            take.targetRow = captureTargetRow.load();
            take.provisional = provisional;
            take.targetDeferred = targetDeferred;
            take.targetRules = activeCaptureTargetRules;
            // An instrument's take is rendered, not played in: the device's drops take nothing from it.
            // A take the device's stop cut short misses what it never played in, as a drop at its end.
            take.droppedDeviceCycles = activeCaptureTargetRules.targetedMode == 3
                                           ? 0
                                           : (int) juce::jmin<std::uint32_t> (droppedDeviceCycles.load() - captureDroppedCyclesAtStart
                                                                                  + (captureCutShort ? 1u : 0u),
                                                                              (std::uint32_t) zorvi::maxCountedDroppedDeviceCycles);
            take.sampleRate = getCurrentSampleRate();
            take.routing = activeCaptureRouting;
            take.settings = activeCaptureSettings;
            pendingCaptureFilings.fetch_add (1);
            handOff.state.store (1, std::memory_order_release);
            captureHandOverWorker->wake.post();
        }
        else
        {
            // Every place of the hand-over is still taken (the hand-over worker has had no time
            // for far longer than a take lasts), or no worker runs yet. The audio thread neither
            // waits nor files: the take is lost, counted and told by the window.
            ++droppedCaptures;
            ++lostCaptures;
        }
    }

    captureTargetColumn = -1;
    captureTargetRow = -1;
    capturing = false;
    if (pauseRequested.exchange (false))
    {
        listening = false;
        detectorArmed = false;
    }
    finishReviewStopIfIdle();
}

void ZorviQuendalAudioProcessor::keepTakeCutByDeviceStop() noexcept
{
    if (! captureActive || activeCaptureTargetRules.targetedMode == 3)
        return;
    // Whether the end hands the take over is read before it: the filing workers may have filed
    // it, and lowered the count of pending filings again, before the end returns.
    const bool kept = (pendingAudioResets.load() & resetDetectorRequest) == 0 && captureWriteIndex > shortestCaptureSamples;
    const int lostBefore = droppedCaptures.load();
    // The audio thread's own end of a take, run here: no callback runs until the next prepare.
    captureCutShort = true;
    finishCapture();
    captureCutShort = false;
    if (kept && droppedCaptures.load() == lostBefore)
        ++takesCutByDeviceStop;
}

void ZorviQuendalAudioProcessor::buildAndFileCapture (const juce::AudioBuffer<float>& recording, int length, int recordedHitStart,
                                                      const CaptureRouting& routing, const SampleProcessingSettings& settings,
                                                      double sampleRate, int targetedMode, int targetColumn, int targetRow,
                                                      const CaptureTargetRules& rules, int droppedCycles)
{
    float peak = 0.0f, rms = 0.0f;
    int appliedOffset = 0, onset = -1;
    std::array<int, numCaptureSlots> appliedEnds {}, appliedFades {}, detectedEnds {};
    auto trimmed = trimCapture (recording, length, recordedHitStart, routing, sampleRate, peak, rms, settings, nullptr,
                                &appliedOffset, &appliedEnds, &appliedFades, false, &onset, &detectedEnds, false, -1);

    const float minimumLeadPeak = targetedMode == 3 ? 1.0e-5f : 0.006f;
    if (trimmed.getNumSamples() <= 0 || peak < minimumLeadPeak)
        return; // a hit too quiet to keep is dropped without a message

    auto& target = currentFilingTarget();
    target = { this, targetColumn, targetRow, targetedMode, rules.review, rules.preserveAssignments, droppedCycles, 0 };
    const bool filed = appendCapturedSample (std::move (trimmed), peak, rms, sampleRate, routing, appliedOffset, appliedEnds, detectedEnds,
                                             appliedFades, settings, &recording, recordedHitStart, onset);
    if (filed && droppedCycles > 0)
        noteDamagedTakeFiled (target.captureNumber);
    target = {};
}

void ZorviQuendalAudioProcessor::refreshPreRollFromCapture (int recordedLength) noexcept
{
    // The ring is not written while a capture runs; without this a hit soon after the take would
    // get frames from before the take as its pre-roll. The capture began with the ring's content,
    // so its last frames are exactly the input the ring would have seen. One copy of the ring's
    // length per take costs far less than writing every captured frame a second time.
    const int ringLength = juce::jmin (preRollSamples, preRollBuffer.getNumSamples());
    const int frames = juce::jmin (ringLength, recordedLength, captureBuffer.getNumSamples());
    if (frames <= 0)
        return;

    const int first = recordedLength - frames;
    const int start = preRollWriteIndex % ringLength;
    const int beforeWrap = juce::jmin (frames, ringLength - start);
    const int channels = juce::jmin (captureChannelCount, preRollBuffer.getNumChannels(), captureBuffer.getNumChannels());
    const bool captureClear = captureBuffer.hasBeenCleared();
    for (int c = 0; c < channels; ++c)
    {
        auto* ring = preRollBuffer.getWritePointer (c);
        if (captureClear)
        {
            juce::FloatVectorOperations::clear (ring + start, beforeWrap);
            juce::FloatVectorOperations::clear (ring, frames - beforeWrap);
            continue;
        }
        const auto* recorded = captureBuffer.getReadPointer (c, first);
        juce::FloatVectorOperations::copy (ring + start, recorded, beforeWrap);
        juce::FloatVectorOperations::copy (ring, recorded + beforeWrap, frames - beforeWrap);
    }
    preRollWriteIndex = (start + frames) % ringLength;
}

ZorviQuendalAudioProcessor::FilingTarget& ZorviQuendalAudioProcessor::currentFilingTarget() noexcept
{
    static thread_local FilingTarget target;
    return target;
}

void ZorviQuendalAudioProcessor::finishReviewStopIfIdle() noexcept
{
    if (listening.load() || capturing.load())
        return;
    if (reviewStopRequested.exchange (false))
    {
        retakeSourceOrder = -1;
        retakeStart = -1;
        retakeNext = -1;
        retakeEnd = -1;
        stopped = true;
    }
}

//==============================================================================
void ZorviQuendalAudioProcessor::stopListeningInternal()
{
    pauseRequested = false;
    listening = false;
    detectorArmed = false;
    retakeSourceOrder.exchange (-1);
    retakeStart.exchange (-1);
    retakeNext.exchange (-1);
    retakeEnd.exchange (-1);
    // The audio thread discards a capture in progress at the start of its next block (and a
    // capture that ends before then is not filed); nothing here touches its buffers.
    requestAudioReset (resetDetectorRequest);
}

void ZorviQuendalAudioProcessor::finishStopsWithoutAudioCallback()
{
    // With no callback prepared none runs until the next prepareToPlay: the audio thread's own
    // step may run here.
    if (prepared.load())
        return;
    if (pauseRequested.load() || reviewStopRequested.load())
    {
        pauseRequested = false;
        listening = false;
        detectorArmed = false;
    }
    finishLiveReviewStopIfIdle();
}

void ZorviQuendalAudioProcessor::setListening (bool shouldListen)
{
    // A take the audio thread finished before this call is filed first, as if the audio thread
    // had filed it itself.
    waitForCaptureFilings();
    listeningStoppedByDeviceChange = false;

    if (! shouldListen)
    {
        stopListeningInternal();
        return;
    }

    if (dynamicsPending.load())
        return;
    pauseRequested = false;
    if (targetedCaptureMode.load() == 1 && ! activeCorridorValid.load())
        return;

    sourceMode = InputSourceMode::LiveInputs;
    captureMode = 0;
    effectiveLeadSlot = resolveEffectiveLeadSlot (leadSlot.load());

    {
        const std::lock_guard<std::mutex> lock (samplesMutex);
        if (samples.empty() && countFilledCellsLocked() == 0)
        {
            review = true;
            reviewOpened = true;
            preserveAssignments = false;
        }
    }

    if (retakeSourceOrder.load() < 0 && matrixComplete.load() && targetedCaptureMode.load() != 1)
    {
        stopListeningInternal();
        return;
    }

    CaptureRouting routing;
    fillRoutingSnapshot (routing, false);
    if (routing.totalChannels == 0 || ! areActiveNoiseFloorsLearned())
    {
        stopListeningInternal();
        return;
    }

    if (! review.load() && ! matrixComplete.load() && targetedCaptureMode.load() == 0 && preserveAssignments.load())
    {
        const std::lock_guard<std::mutex> lock (samplesMutex);
        if (libraryHoldsSampleLocked())
        {
            for (int cell = 0; cell < matrixCellCount; ++cell)
            {
                const int index = matrixTable[(size_t) cell].sampleIndex;
                if (index >= 0 && index < (int) samples.size())
                    samples[(size_t) index].assignedCell = cell;
            }
            review = true;
            reviewOpened = true;
            liveReviewUndo.clear();
        }
    }

    stopped = false;
    listening = true;
    detectorArmed = false;
    capturing = false;
}

//==============================================================================
ZorviQuendalAudioProcessor::CaptureStats ZorviQuendalAudioProcessor::getCaptureStats() const
{
    auto stats = getCaptureStatsKeepingPeakHold();
    stats.peakHoldDb = linearToDb (inputPeakHold.exchange (0.0f));
    return stats;
}

ZorviQuendalAudioProcessor::CaptureStats ZorviQuendalAudioProcessor::getCaptureStatsKeepingPeakHold() const
{
    CaptureStats stats;
    stats.listening = listening.load();
    stats.matrixComplete = matrixComplete.load();
    stats.capturing = capturing.load();
    const int cols = columns.load();
    const int rowCount = rows.load();
    stats.columns = cols;
    stats.rows = rowCount;
    stats.capacity = cols * rowCount;
    stats.droppedCaptures = droppedCaptures.load();
    stats.captureColumn = captureTargetColumn.load();
    stats.captureRow = captureTargetRow.load();
    stats.peakHoldDb = linearToDb (inputPeakHold.load());

    CaptureRouting routing;
    fillRoutingSnapshot (routing, false);

    const std::lock_guard<std::mutex> lock (samplesMutex);
    stats.sampleCount = (int) samples.size();
    const int filled = countFilledCellsLocked();
    stats.filledCellCount = filled;
    stats.noiseFloorsLearned = areActiveNoiseFloorsLearned();

    const int retakeOrder = retakeSourceOrder.load();
    stats.readyToTrigger = stats.listening && ! stats.capturing
                           && (retakeOrder >= 0 || targetedCaptureMode.load() == 1 || (! stats.matrixComplete && filledCellCount.load() < cols * rowCount))
                           && routing.totalChannels > 0 && stats.noiseFloorsLearned;
    if (! stats.readyToTrigger || rowCount <= 0)
        return stats;

    int column = -1, row = -1;
    if (review.load())
    {
        if (retakeOrder >= 0)
        {
            int position = filled;
            for (int c = 0; c < cols; ++c)
                for (int r = 0; r < rowCount; ++r)
                    if (const int index = matrixTable[(size_t) (c + r * maxMatrixSize)].sampleIndex;
                        index >= 0 && index < (int) samples.size() && samples[(size_t) index].sourceOrder == retakeOrder)
                        position = c * rowCount + r;
            column = position / rowCount;
            row = position % rowCount;
        }
        else
        {
            column = filled / rowCount;
            row = filled % rowCount;
            if (preserveAssignments.load())
            {
                if (const int position = retakeNext.load(); position >= 0)
                {
                    column = position / rowCount;
                    row = position % rowCount;
                }
                else
                {
                    findFirstEmptyActiveCellLocked (column, row);
                }
            }
        }
    }
    else if (targetedCaptureMode.load() == 1)
    {
        column = punchTargetColumn.load();
        row = punchTargetRow.load();
    }
    else if (preserveAssignments.load())
    {
        findFirstEmptyActiveCellLocked (column, row);
        if (column < 0)
            stats.readyToTrigger = false;
    }
    else
    {
        column = filled / rowCount;
        row = filled % rowCount;
        if (column >= cols)
        {
            column = -1;
            row = -1;
            stats.readyToTrigger = false;
        }
    }
    stats.nextColumn = column;
    stats.nextRow = row;
    return stats;
}

void ZorviQuendalAudioProcessor::findFreeFilingSlots (int& job, int& spare) const noexcept
{
    job = -1;
    spare = -1;
    for (int k = 0; k < numFilingJobs && job < 0; ++k)
        if (filingJobs[(size_t) k].state.load (std::memory_order_acquire) == 0)
            job = k;
    for (int j = 0; j < numSpareCaptureBuffers && spare < 0; ++j)
        if (spareCaptureBufferReady[(size_t) j].load (std::memory_order_acquire)
            && spareCaptureBuffers[(size_t) j].getNumSamples() == captureBuffer.getNumSamples())
            spare = j;
}

ZorviQuendalAudioProcessor::CaptureFilingJob& ZorviQuendalAudioProcessor::handCaptureBufferToJob (int job, int spare) noexcept
{
    auto& handOff = filingJobs[(size_t) job];
    handOff.dirtyFrames = captureBuffer.hasBeenCleared() ? 0 : juce::jmin (captureDirtyFrames, captureBuffer.getNumSamples());
    swapAudioBuffers (handOff.recording, captureBuffer);
    swapAudioBuffers (captureBuffer, spareCaptureBuffers[(size_t) spare]);
    spareCaptureBufferReady[(size_t) spare].store (false, std::memory_order_release);
    captureDirtyFrames = 0; // a ready spare is all zero
    handOff.sequence = nextFilingSequence++;
    return handOff;
}
