#pragma once

#include <JuceHeader.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace zorvi::audio
{
/** True when `shared` is the only reference to its object, so its holder may write it. The count
    is read relaxed; the fence orders this thread's coming writes after every read made through a
    reference whose release brought the count down to one. */
template <typename Shared>
bool holdsAlone (const std::shared_ptr<Shared>& shared) noexcept
{
    if (shared.use_count() != 1)
        return false;
    std::atomic_thread_fence (std::memory_order_acquire);
    return true;
}

/** The audio of one library sample (its processed or its raw buffer), shared rather than copied:
    copying a sample (the save's snapshot, an undo entry, a job's working copy) takes one more
    reference to the same immutable buffer, which costs the same whatever the audio's length. The
    buffer is reachable only as const; `writable` is the one way to change it, and it first makes
    a private copy when anyone else still holds the buffer, so no holder ever sees another's write.

    Every content has an identity, a number no other content in this run of the program has had:
    a new buffer gets a new one, and so does every call of `writable`, so an unchanged identity
    proves unchanged audio (the project save uses it to take unchanged members from the previous
    file).

    Threads: a holder is a value; one holder is used by one thread at a time (a library sample
    under the samples mutex). Different holders of the same buffer may live on different threads:
    the buffer is never written while shared. Never created, copied or destroyed on the audio
    thread (the last reference frees the buffer). */
class SampleAudio
{
public:
    SampleAudio() noexcept = default;
    /** Takes the buffer's memory; nothing is copied. */
    SampleAudio (juce::AudioBuffer<float>&& buffer) : block (std::make_shared<Block> (std::move (buffer))) {}
    /** A copy of `buffer` (its cleared flag included). */
    SampleAudio (const juce::AudioBuffer<float>& buffer) : block (std::make_shared<Block> (juce::AudioBuffer<float> (buffer))) {}

    SampleAudio (const SampleAudio&) = default;
    SampleAudio (SampleAudio&&) noexcept = default;
    SampleAudio& operator= (const SampleAudio&) = default;
    SampleAudio& operator= (SampleAudio&&) noexcept = default;
    // A buffer assigned goes through the constructors above: taken when moved in, copied otherwise.

    /** The audio; an empty buffer when there is none. */
    const juce::AudioBuffer<float>& get() const noexcept { return block != nullptr ? block->buffer : emptyBuffer(); }
    operator const juce::AudioBuffer<float>&() const noexcept { return get(); }

    int getNumChannels() const noexcept { return get().getNumChannels(); }
    int getNumSamples() const noexcept { return get().getNumSamples(); }
    const float* getReadPointer (int channel) const noexcept { return get().getReadPointer (channel); }
    const float* getReadPointer (int channel, int sample) const noexcept { return get().getReadPointer (channel, sample); }
    const float* const* getArrayOfReadPointers() const noexcept { return get().getArrayOfReadPointers(); }
    float getSample (int channel, int sample) const noexcept { return get().getSample (channel, sample); }
    bool hasBeenCleared() const noexcept { return get().hasBeenCleared(); }
    float getMagnitude (int channel, int start, int count) const noexcept { return get().getMagnitude (channel, start, count); }
    float getMagnitude (int start, int count) const noexcept { return get().getMagnitude (start, count); }

    /** The one way to change the audio: a buffer only this holder holds, copied first when it was
        shared (an empty holder gets a new empty buffer). The content takes a new identity. The
        reference is valid until this holder is assigned, copied from or destroyed. */
    juce::AudioBuffer<float>& writable()
    {
        if (block == nullptr || ! isSoleHolder())
            block = std::make_shared<Block> (juce::AudioBuffer<float> (get()));
        else
            block->identity = nextIdentity();
        return block->buffer;
    }

    /** The identity of the content (see the class); 0 when there is no buffer. */
    std::uint64_t getIdentity() const noexcept { return block != nullptr ? block->identity : 0; }

    /** True when another holder shares this buffer. */
    bool isShared() const noexcept { return block != nullptr && ! isSoleHolder(); }

private:
    struct Block
    {
        explicit Block (juce::AudioBuffer<float>&& b) : buffer (std::move (b)) {}
        juce::AudioBuffer<float> buffer;
        std::uint64_t identity = nextIdentity();
    };

    static std::uint64_t nextIdentity() noexcept
    {
        static std::atomic<std::uint64_t> counter { 0 };
        return ++counter;
    }

    static const juce::AudioBuffer<float>& emptyBuffer() noexcept
    {
        static const juce::AudioBuffer<float> empty;
        return empty;
    }

    bool isSoleHolder() const noexcept { return holdsAlone (block); }

    std::shared_ptr<Block> block;
};
} // namespace zorvi::audio
