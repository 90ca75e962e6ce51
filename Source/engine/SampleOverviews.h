#pragma once

#include "engine/SampleAudio.h"

#include <array>
#include <memory>

namespace zorvi::audio
{
/** The waveform overviews of one library sample (per slot, the minimum and the maximum of each of
    512 equal stretches of its trimmed audio), shared rather than copied as its audio is: copying a
    sample (the save's snapshot, an undo entry, a job's working copy, a move inside the library)
    takes one more reference to the same immutable tables instead of copying 40 KB. The tables are
    reachable only as const; `writable` is the one way to change them, and it first makes a private
    copy when anyone else still holds them, so no holder ever sees another's write.

    A holder without tables reads as all zeros, the overviews of a new sample; making, copying and
    destroying such a holder allocates and frees nothing.

    Threads: as SampleAudio. A holder is a value used by one thread at a time (a library sample
    under the samples mutex); holders of the same tables may live on different threads, as the
    tables are never written while shared. Never copied or destroyed on the audio thread (the last
    reference frees the tables). */
class SampleOverviews
{
public:
    static constexpr int slotCount = 10;
    static constexpr int pointsPerSlot = 512;
    using Table = std::array<float, pointsPerSlot>;

    struct Tables
    {
        std::array<Table, slotCount> slotWaveformMinimum {};
        std::array<Table, slotCount> slotWaveformMaximum {};
    };

    SampleOverviews() noexcept = default;
    SampleOverviews (const SampleOverviews&) = default;
    SampleOverviews (SampleOverviews&&) noexcept = default;
    SampleOverviews& operator= (const SampleOverviews&) = default;
    SampleOverviews& operator= (SampleOverviews&&) noexcept = default;

    /** The tables; all zeros when there are none. */
    const Tables& get() const noexcept { return tables != nullptr ? *tables : zeros(); }
    const Tables* operator->() const noexcept { return &get(); }

    /** The one way to change the overviews: tables only this holder holds, copied first when they
        were shared (a holder without tables gets zeroed ones). The reference is valid until this
        holder is assigned, copied from or destroyed. */
    Tables& writable()
    {
        if (tables == nullptr || ! holdsAlone (tables))
            tables = std::make_shared<Tables> (get());
        return *tables;
    }

    /** True when another holder shares these tables. */
    bool isShared() const noexcept { return tables != nullptr && ! holdsAlone (tables); }

private:
    static const Tables& zeros() noexcept
    {
        static const Tables none {};
        return none;
    }

    std::shared_ptr<Tables> tables;
};
} // namespace zorvi::audio
