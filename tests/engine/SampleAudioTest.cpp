// A library sample's audio, shared instead of copied: copies share one buffer, the one way to
// change it gives the changing holder a buffer of its own first, and every change of content gives
// a new identity (what lets a save take unchanged audio from the previous file).

#include "engine/SampleAudio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <set>
#include <thread>
#include <vector>

using zorvi::audio::SampleAudio;

namespace
{
juce::AudioBuffer<float> ramp (int channels, int frames, float start)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, start + (float) (c * frames + i));
    return buffer;
}

bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}
} // namespace

// Catches a copy of a sample that duplicates its audio (the save's snapshot would again copy the
// library under the lock), or a buffer taken in that copies it.
TEST (SampleAudio, CopiesShareOneBufferAndATakenBufferIsNotCopied)
{
    auto buffer = ramp (2, 64, 0.0f);
    const auto* memory = buffer.getReadPointer (0);
    SampleAudio audio (std::move (buffer));
    EXPECT_EQ (audio.getReadPointer (0), memory);

    const SampleAudio copy = audio;
    EXPECT_EQ (copy.getReadPointer (0), memory);
    EXPECT_EQ (copy.getIdentity(), audio.getIdentity());
    EXPECT_TRUE (audio.isShared());
    EXPECT_TRUE (copy.isShared());
}

// Catches a write that reaches another holder of the buffer (a save writing audio changed after
// its snapshot, an undo entry changed with the sample), for every way a holder comes to share.
TEST (SampleAudio, AWriteNeverReachesAnotherHolder)
{
    struct Case
    {
        const char* how;
        std::function<SampleAudio (const SampleAudio&)> share;
    };
    const std::vector<Case> cases {
        { "copy constructed", [] (const SampleAudio& a) { return SampleAudio (a); } },
        { "copy assigned", [] (const SampleAudio& a) { SampleAudio b; b = a; return b; } },
        { "moved after a copy", [] (const SampleAudio& a) { SampleAudio b (a); return SampleAudio (std::move (b)); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.how);
        SampleAudio audio (ramp (2, 32, 1.0f));
        const auto held = c.share (audio);
        const auto before = held.get();
        const auto identity = audio.getIdentity();

        audio.writable().applyGain (0.5f);

        EXPECT_TRUE (sameSamples (held.get(), before));
        EXPECT_EQ (held.getIdentity(), identity);
        EXPECT_NE (audio.getIdentity(), identity);
        EXPECT_NE (audio.getReadPointer (0), held.getReadPointer (0));
        EXPECT_FLOAT_EQ (audio.getSample (1, 3), 0.5f * held.getSample (1, 3));
        EXPECT_FALSE (held.isShared());
    }
}

// Catches a sole holder that copies its buffer for every write (a rebuild would double its
// memory), or one that keeps its identity after the write (a save would take stale audio).
TEST (SampleAudio, ASoleHolderWritesInPlaceUnderANewIdentity)
{
    SampleAudio audio (ramp (1, 16, 0.0f));
    const auto* memory = audio.getReadPointer (0);
    const auto identity = audio.getIdentity();
    {
        const SampleAudio gone = audio; // shared for a moment, then released
    }
    auto& buffer = audio.writable();
    EXPECT_EQ (buffer.getReadPointer (0), memory);
    EXPECT_NE (audio.getIdentity(), identity);
}

// Catches identities that repeat (two different contents taken for one), and an empty holder that
// claims content or cannot be written.
TEST (SampleAudio, IdentitiesNeverRepeatAndEmptyHoldsNone)
{
    SampleAudio empty;
    EXPECT_EQ (empty.getIdentity(), 0u);
    EXPECT_EQ (empty.getNumChannels(), 0);
    EXPECT_EQ (empty.getNumSamples(), 0);
    EXPECT_FALSE (empty.isShared());

    std::set<std::uint64_t> seen;
    std::vector<std::thread> threads;
    std::vector<std::vector<std::uint64_t>> made (4);
    for (size_t t = 0; t < made.size(); ++t)
        threads.emplace_back ([&made, t] {
            for (int i = 0; i < 200; ++i)
            {
                SampleAudio audio (juce::AudioBuffer<float> (1, 1));
                made[t].push_back (audio.getIdentity());
                audio.writable();
                made[t].push_back (audio.getIdentity());
            }
        });
    for (auto& thread : threads)
        thread.join();
    for (const auto& list : made)
        for (const auto identity : list)
            EXPECT_TRUE (seen.insert (identity).second) << identity;

    auto& written = empty.writable();
    EXPECT_EQ (written.getNumSamples(), 0);
    EXPECT_NE (empty.getIdentity(), 0u);
}

// Catches holders on several threads that disturb each other: every thread writes its own copy of
// one shared buffer while others read theirs; nobody sees another's write.
TEST (SampleAudio, HoldersOnSeveralThreadsStayApart)
{
    const SampleAudio original (ramp (2, 4096, 0.0f));
    const auto expected = original.get();
    std::vector<std::thread> threads;
    std::atomic<int> wrong { 0 };
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&, t] {
            for (int round = 0; round < 50; ++round)
            {
                SampleAudio mine = original;
                mine.writable().applyGain ((float) (t + 2));
                if (! sameSamples (original.get(), expected) || mine.getSample (1, 7) != (float) (t + 2) * expected.getSample (1, 7))
                    ++wrong;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ (wrong.load(), 0);
}
