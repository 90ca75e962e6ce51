#include "instrument/BounceWriter.h"

namespace zorvi
{
BounceWriter::BounceWriter (std::vector<File> filesToWrite, int maximumBlockSamples, int queueBlocks)
    : juce::Thread ("Offline bounce writer"), files (std::move (filesToWrite))
{
    for (const auto& file : files)
        totalChannels += file.channels;
    queue.resize ((size_t) juce::jmax (2, queueBlocks));
    lengths.resize (queue.size(), 0);
    for (auto& block : queue)
        block.setSize (juce::jmax (1, totalChannels), juce::jmax (1, maximumBlockSamples));
    startThread();
}

BounceWriter::~BounceWriter()
{
    finish();
}

bool BounceWriter::add (const float* const* sources, int numSamples)
{
    if (numSamples <= 0)
        return ! failed.load();

    const auto size = (juce::int64) queue.size();
    while (added.load() - written.load() >= size)
    {
        if (failed.load())
            return false;
        renderWaiting = true;
        if (added.load() - written.load() >= size)
            blockWritten.wait (1);
        renderWaiting = false;
    }
    if (failed.load())
        return false;

    const auto place = (size_t) (added.load() % size);
    auto& block = queue[place];
    const int samples = juce::jmin (numSamples, block.getNumSamples());
    for (int c = 0; c < totalChannels; ++c)
    {
        if (sources[c] != nullptr)
            block.copyFrom (c, 0, sources[c], samples);
        else
            block.clear (c, 0, samples);
    }
    lengths[place] = samples;
    // Waking the writer for every block would cost more than writing it: it wakes by itself every
    // few milliseconds, and is woken early only once half the queue is waiting.
    if (added.fetch_add (1, std::memory_order_release) + 1 - written.load() >= size / 2)
        blockAdded.signal();
    return true;
}

bool BounceWriter::finish()
{
    if (! finished)
    {
        finished = true;
        signalThreadShouldExit();
        blockAdded.signal();
        stopThread (-1);
    }
    return ! failed.load();
}

void BounceWriter::run()
{
    const auto size = (juce::int64) queue.size();
    std::vector<const float*> channels ((size_t) juce::jmax (1, totalChannels) + 1, nullptr);
    for (;;)
    {
        while (written.load() < added.load (std::memory_order_acquire))
        {
            const auto place = (size_t) (written.load() % size);
            const auto& block = queue[place];
            int first = 0;
            for (const auto& file : files)
            {
                for (int c = 0; c < file.channels; ++c)
                    channels[(size_t) c] = block.getReadPointer (first + c);
                if (! failed.load() && ! file.writer->writeFromFloatArrays (channels.data(), file.channels, lengths[place]))
                    failed = true;
                first += file.channels;
            }
            written.fetch_add (1, std::memory_order_release);
            if (renderWaiting.load())
                blockWritten.signal();
        }
        if (threadShouldExit() && written.load() >= added.load())
            return;
        blockAdded.wait (2);
    }
}
} // namespace zorvi
