#pragma once

#include <JuceHeader.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zorvi
{

/** Writes the frames of an offline bounce on a thread of its own, so that the render loop only
    copies each block into a ring and goes on rendering while the conversion to the file format and
    the disk writes happen meanwhile. Every file receives the same frames, in the order they were
    added; what reaches the files is exactly what AudioFormatWriter::writeFromFloatArrays would
    write for the same samples.

    The render thread never makes a system call while there is room in the ring: the writer polls
    it every millisecond and is woken early only when it sleeps while the ring fills. The ring holds
    a few seconds of audio, so the render waits only when the disk cannot keep up at all.

    Threads: the render thread constructs it, adds frames and finishes it; the writing thread does
    the rest. Allocates only when constructed. */
class BounceWriter final
{
public:
    /** One file of the bounce: its writer (owned by the caller, alive until finish returns) and
        the number of channels written to it. */
    struct File
    {
        juce::AudioFormatWriter* writer = nullptr;
        int channels = 1;
    };

    /** The files and the largest block that will be added; starts the writing thread. */
    BounceWriter (std::vector<File> files, int maximumBlockSamples);
    /** Finishes (writes what is queued) when finish was not called. */
    ~BounceWriter();

    /** Render thread: queues numSamples frames (at most the maximum block) for every file.
        sources holds, file after file, one pointer per channel to numSamples samples, or null for
        a silent channel. When peaks is not null it receives, in the same order, each channel's
        largest absolute sample value (0 for a silent channel), measured while copying. Waits only
        while the ring is full. False once a write has failed (nothing is queued then). */
    bool add (const float* const* sources, int numSamples, float* peaks = nullptr);

    /** Render thread: writes everything queued and stops the thread. False when a write failed. */
    bool finish();

private:
    void run();
    /** Writing thread: hands count frames from ring position first to every file. */
    bool writeFrames (int first, int count);

    std::vector<File> files;
    int totalChannels = 0;
    int maximumBlock = 1;
    /** The ring, one row of `capacity` frames per channel in file order. */
    juce::AudioBuffer<float> ring;
    int capacity = 1;
    /** The writer's integer samples for one file and one chunk of frames. */
    std::vector<int> integers;
    std::vector<const int*> integerChannels;

    /** Frames added and frames written, counting up; a frame's place in the ring is its count
        modulo the capacity. On cache lines of their own: each is written by one thread and read by
        the other for every block. */
    alignas (64) std::atomic<juce::int64> added { 0 };
    alignas (64) std::atomic<juce::int64> written { 0 };
    alignas (64) std::atomic<bool> failed { false };
    /** The render thread waits for room in the ring; the writer waits for frames. */
    alignas (64) std::atomic<bool> renderWaiting { false };
    alignas (64) std::atomic<bool> writerSleeping { false };
    std::atomic<bool> stopRequested { false };
    /** Render thread only: `written` as last read, so that the render reads the writer's counter
        only when the ring may be full or the writer may need waking. */
    juce::int64 knownWritten = 0;
    bool finished = false;
    juce::WaitableEvent framesAdded, framesWritten;
    /** Joined by finish: a plain thread, since waiting for a juce::Thread to end polls every 2 ms. */
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (BounceWriter)
};

} // namespace zorvi
