// A library sample's waveform overviews, shared instead of copied as its audio is: copies share one
// set of tables, and the one way to change them gives the changing holder tables of its own first.

#include "engine/SampleOverviews.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

using zorvi::audio::SampleOverviews;

namespace
{
void fill (SampleOverviews::Tables& tables, float start)
{
    for (int s = 0; s < SampleOverviews::slotCount; ++s)
        for (int i = 0; i < SampleOverviews::pointsPerSlot; ++i)
        {
            tables.slotWaveformMinimum[(size_t) s][(size_t) i] = -start - (float) (s * 1000 + i);
            tables.slotWaveformMaximum[(size_t) s][(size_t) i] = start + (float) (s * 1000 + i);
        }
}

bool same (const SampleOverviews::Tables& a, const SampleOverviews::Tables& b)
{
    return std::memcmp (&a, &b, sizeof (SampleOverviews::Tables)) == 0;
}
} // namespace

// Catches a copy of a sample that duplicates its overviews (the save's snapshot would again copy
// 40 KB a sample under the lock), a holder without tables that reads other than zeros, or a write
// by the only holder that copies the tables it could change in place.
TEST (SampleOverviews, CopiesShareOneSetOfTablesAndTheOnlyHolderWritesInPlace)
{
    SampleOverviews none;
    EXPECT_FALSE (none.isShared());
    EXPECT_TRUE (same (none.get(), SampleOverviews::Tables {}));

    SampleOverviews overviews;
    fill (overviews.writable(), 1.0f);
    const auto* tables = &overviews.get();
    EXPECT_FALSE (overviews.isShared());
    EXPECT_EQ (&overviews.writable(), tables) << "the only holder writes in place";

    const SampleOverviews copy = overviews;
    EXPECT_EQ (&copy.get(), tables);
    EXPECT_TRUE (overviews.isShared());
    EXPECT_TRUE (copy.isShared());
}

// Catches a write that reaches another holder of the tables (a save writing overviews changed after
// its snapshot, an Auto Trim undo entry changed with the sample), for every way a holder comes to
// share, whichever of the two writes.
TEST (SampleOverviews, AWriteNeverReachesAnotherHolder)
{
    struct Case
    {
        const char* how;
        std::function<SampleOverviews (const SampleOverviews&)> share;
    };
    const std::vector<Case> cases {
        { "copy constructed", [] (const SampleOverviews& a) { return SampleOverviews (a); } },
        { "copy assigned", [] (const SampleOverviews& a) { SampleOverviews b; b = a; return b; } },
        { "moved after a copy", [] (const SampleOverviews& a) { SampleOverviews b (a); return SampleOverviews (std::move (b)); } },
    };
    for (const auto& c : cases)
    {
        for (const bool heldWrites : { false, true })
        {
            SCOPED_TRACE (juce::String (c.how) + (heldWrites ? ", the copy writes" : ", the original writes"));
            SampleOverviews overviews;
            fill (overviews.writable(), 2.0f);
            auto held = c.share (overviews);
            SampleOverviews::Tables before = overviews.get();

            auto& writer = heldWrites ? held : overviews;
            const auto& other = heldWrites ? overviews : held;
            writer.writable().slotWaveformMaximum[9][511] = 0.25f;
            writer.writable().slotWaveformMinimum[0][0] = -0.25f;

            EXPECT_TRUE (same (other.get(), before)) << "the other holder's overviews changed";
            EXPECT_EQ (writer->slotWaveformMaximum[9][511], 0.25f);
            EXPECT_EQ (writer->slotWaveformMinimum[0][0], -0.25f);
            EXPECT_FALSE (writer.isShared());
            EXPECT_FALSE (other.isShared());
        }
    }
}
