#pragma once

#include <JuceHeader.h>

#include <atomic>
#include <vector>

namespace zorvi
{

/** Writes the blocks of an offline bounce on a thread of its own, so that the render loop only
    copies each block into a bounded queue and goes on rendering while the conversion to the file
    format and the disk writes happen meanwhile. The files are written in the order the blocks were
    added, each block to every file at once.

    Threads: the render thread constructs it, adds blocks and finishes it; the writing thread does
    the rest. Allocates only when constructed. */
class BounceWriter final : private juce::Thread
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
    BounceWriter (std::vector<File> files, int maximumBlockSamples, int queueBlocks = 32);
    /** Finishes (writes what is queued) when finish was not called. */
    ~BounceWriter() override;

    /** Render thread: queues one block of numSamples for every file. sources holds, file after file,
        one pointer per channel to numSamples samples, or null for a silent channel. Waits only
        while the queue is full. False once a write has failed (nothing is queued then). */
    bool add (const float* const* sources, int numSamples);

    /** Render thread: writes everything queued and stops the thread. False when a write failed. */
    bool finish();

private:
    void run() override;

    std::vector<File> files;
    int totalChannels = 0;
    std::vector<juce::AudioBuffer<float>> queue;
    std::vector<int> lengths;
    /** Blocks added and blocks written, counting up; a block's place is its count modulo the
        queue's size. */
    std::atomic<juce::int64> added { 0 }, written { 0 };
    std::atomic<bool> failed { false };
    /** The render thread waits for room in the queue. */
    std::atomic<bool> renderWaiting { false };
    bool finished = false;
    juce::WaitableEvent blockAdded, blockWritten;

    JUCE_DECLARE_NON_COPYABLE (BounceWriter)
};

} // namespace zorvi
