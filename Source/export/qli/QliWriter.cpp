#include "export/qli/QliWriter.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#if defined (__linux__)
 #include <linux/falloc.h>
#endif
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#if defined (__x86_64__) || defined (__i386__)
 #include <immintrin.h>
#endif

namespace tovrin::qli
{
namespace
{
constexpr std::size_t additionalDataSize = headerSize + 8 + 4;
constexpr std::size_t nonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t contentKeySize = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;

static_assert (nonceSize == 24 && contentKeySize == 32 && crypto_aead_xchacha20poly1305_ietf_ABYTES == tagSize);

SystemCalls makeDefaultSystemCalls()
{
    SystemCalls calls;
    calls.getEntropy = [] (void* buffer, std::size_t length) { return ::getentropy (buffer, length); };
    calls.syncDescriptor = [] (int descriptor) { return ::fsync (descriptor); };
    calls.linkPath = [] (const char* existingPath, const char* newPath) { return ::link (existingPath, newPath); };
    calls.unlinkPath = [] (const char* path) { return ::unlink (path); };
    return calls;
}

SystemCalls& activeSystemCalls()
{
    static SystemCalls calls = makeDefaultSystemCalls();
    return calls;
}

void ensureSodium()
{
    static const int status = sodium_init();
    if (status < 0)
        fail (ErrorCode::IoFailure, "System random generator failed");
}

void randomBytes (std::uint8_t* destination, std::size_t length)
{
    const auto& getEntropy = getSystemCalls().getEntropy;
    while (length > 0)
    {
        const std::size_t chunk = length < 256 ? length : 256; // getentropy's per-call limit
        if (getEntropy (destination, chunk) != 0)
            fail (ErrorCode::IoFailure, "System random generator failed");
        destination += chunk;
        length -= chunk;
    }
}

void putUint16 (std::uint8_t* out, std::uint16_t value) noexcept
{
    out[0] = static_cast<std::uint8_t> (value & 0xff);
    out[1] = static_cast<std::uint8_t> (value >> 8);
}

void putUint32 (std::uint8_t* out, std::uint32_t value) noexcept
{
    for (int k = 0; k < 4; ++k)
        out[k] = static_cast<std::uint8_t> ((value >> (8 * k)) & 0xff);
}

void putUint64 (std::uint8_t* out, std::uint64_t value) noexcept
{
    for (int k = 0; k < 8; ++k)
        out[k] = static_cast<std::uint8_t> ((value >> (8 * k)) & 0xff);
}

void writeAll (std::FILE* stream, const std::uint8_t* data, std::size_t length)
{
    if (std::fwrite (data, 1, length, stream) != length)
        fail (ErrorCode::IoFailure, "Cannot write QLI file");
}

// The chunk encryption with the per-file work done once: XChaCha20-Poly1305 (IETF) is HChaCha20 of
// the content key and the first 16 nonce bytes (here the file's constant chunk nonce prefix, so the
// subkey is derived once per file), then
// ChaCha20 (IETF) with the nonce 0000 + counter: block 0 gives the Poly1305 key, blocks 1.. encrypt;
// the tag is Poly1305 over the additional data, the ciphertext, their zero padding to 16 bytes and
// both lengths as uint64. The bytes equal those of crypto_aead_xchacha20poly1305_ietf_encrypt_detached.
struct ChunkCipher
{
    using PolyKey = std::array<std::uint8_t, crypto_onetimeauth_poly1305_KEYBYTES>;

    std::array<std::uint8_t, crypto_core_hchacha20_OUTPUTBYTES> subkey {};
    const std::uint8_t* header = nullptr;

    ChunkCipher() = default;
    ChunkCipher (const ChunkCipher&) = delete;
    ChunkCipher& operator= (const ChunkCipher&) = delete;
    ~ChunkCipher() { sodium_memzero (subkey.data(), subkey.size()); }

    void start (const std::uint8_t* fileHeader, const std::uint8_t* contentKey)
    {
        header = fileHeader;
        crypto_core_hchacha20 (subkey.data(), fileHeader + 72, contentKey, nullptr);
    }

    // Encrypts length bytes in place and returns the chunk's one-time Poly1305 key.
    void encrypt (std::uint8_t* data, std::uint32_t length, std::uint64_t counter, PolyKey& polyKey) const
    {
        std::uint8_t nonce[crypto_stream_chacha20_ietf_NONCEBYTES] = {};
        putUint64 (nonce + 4, counter);
        std::uint8_t block0[64];
        crypto_stream_chacha20_ietf (block0, sizeof (block0), nonce, subkey.data());
        std::memcpy (polyKey.data(), block0, polyKey.size());
        sodium_memzero (block0, sizeof (block0));
        crypto_stream_chacha20_ietf_xor_ic (data, data, length, nonce, 1u, subkey.data());
    }

    // Writes the 16-byte tag of the encrypted chunk at data + length and wipes the one-time key.
    void tag (std::uint8_t* data, std::uint32_t length, std::uint64_t counter, PolyKey& polyKey) const
    {
        static const std::uint8_t zeros[16] = {};
        std::uint8_t additionalData[additionalDataSize];
        std::memcpy (additionalData, header, headerSize);
        putUint64 (additionalData + headerSize, counter);
        putUint32 (additionalData + headerSize + 8, length);
        std::uint8_t lengths[16];
        putUint64 (lengths, additionalDataSize);
        putUint64 (lengths + 8, length);

        crypto_onetimeauth_poly1305_state state;
        crypto_onetimeauth_poly1305_init (&state, polyKey.data());
        crypto_onetimeauth_poly1305_update (&state, additionalData, additionalDataSize);
        crypto_onetimeauth_poly1305_update (&state, zeros, (0x10 - additionalDataSize) & 0xf);
        crypto_onetimeauth_poly1305_update (&state, data, length);
        crypto_onetimeauth_poly1305_update (&state, zeros, (0x10 - length) & 0xf);
        crypto_onetimeauth_poly1305_update (&state, lengths, sizeof (lengths));
        crypto_onetimeauth_poly1305_final (&state, data + length);
        sodium_memzero (&state, sizeof (state));
        sodium_memzero (polyKey.data(), polyKey.size());
    }
};

// The value every sample of a block buffer holds before the source is called: out of the 24-bit
// range, so an entry the source leaves unwritten is refused when the block is packed.
constexpr std::int32_t unwrittenSample = std::numeric_limits<std::int32_t>::min();

void markUnwritten (std::int32_t* samples, std::size_t count) noexcept
{
    std::fill (samples, samples + count, unwrittenSample);
}

// Encrypts, authenticates and writes the audio chunks while the caller's thread fills and packs the
// next blocks. Every chunk has its own nonce, its own tag and a file offset known when it is
// submitted, so chunks are independent: a few sealing threads each take a whole chunk, seal it
// (ChaCha20, then Poly1305) and write it at its offset, side by side. The block buffers circulate:
// the caller acquires a free one, fills it and submits it; a sealing thread seals and writes it and
// frees it. A submitted buffer belongs to the pipeline until it is free again. The writeback of the
// part of the file written without gaps is started every few megabytes, and a syncing thread makes
// the file durable every few tens of megabytes while the rest is still being sealed: a sync waits
// until the disk has stored what it was given (on a disk with a write cache, such as a virtual
// machine's, that is a wait of its own, as long as the writing itself), so syncing only at the end
// would add that wait to the whole write. The final sync then has only the last stretch left.
// When the threads cannot be started, chunks are sealed and written inline by submit and only the
// final sync is made.
class ChunkPipeline
{
public:
    ChunkPipeline (int fileDescriptor, std::uint64_t firstChunkOffset, const ChunkCipher& chunkCipher,
                   std::vector<std::vector<std::int32_t>>& blockBuffers, std::size_t samplesPerBuffer, int sealingThreadCount)
        : descriptor (fileDescriptor), cipher (chunkCipher), bufferSamples (samplesPerBuffer), nextOffset (firstChunkOffset),
          writtenWithoutGaps (firstChunkOffset), writebackStart (firstChunkOffset)
    {
        for (auto& buffer : blockBuffers)
            slots.push_back ({ buffer.data(), SlotState::free, 0, 0, 0 });
        try
        {
            for (int t = 0; t < sealingThreadCount; ++t)
                threads.emplace_back ([this] { runSealer(); });
        }
        catch (const std::system_error&)
        {
            stopThreads(); // whatever started is stopped again: everything runs inline
        }
        if (! threads.empty())
        {
            try
            {
                syncer = std::thread ([this] { runSyncer(); });
            }
            catch (const std::system_error&)
            {
                // No syncing thread: the final sync makes the whole file durable.
            }
        }
    }

    // Abandons chunks not yet written (the write has failed on the caller's side) and joins. The
    // buffers themselves are wiped by their owner.
    ~ChunkPipeline() { stopThreads(); }

    ChunkPipeline (const ChunkPipeline&) = delete;
    ChunkPipeline& operator= (const ChunkPipeline&) = delete;

    // A free buffer for the caller to fill, every sample of it holding the unwritten marker; waits
    // for one. Throws when a write has failed.
    std::int32_t* acquire()
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait (lock, [this] { return failed || firstFreeSlot() >= 0; });
        if (failed)
            fail (ErrorCode::IoFailure, failure);
        auto& slot = slots[(std::size_t) firstFreeSlot()];
        slot.state = SlotState::filling;
        return slot.data;
    }

    // Hands over an acquired buffer holding length plain bytes, with room for the tag after them;
    // the chunk goes to the file right after the chunk submitted before it.
    void submit (std::int32_t* buffer, std::uint32_t length, std::uint64_t counter)
    {
        std::unique_lock<std::mutex> lock (mutex);
        auto& slot = slotOf (buffer);
        slot = { buffer, SlotState::queued, length, counter, nextOffset };
        nextOffset += length + tagSize;
        pendingOffsets.push_back ({ slot.offset, false });
        ++unwritten;
        if (threads.empty())
        {
            lock.unlock();
            sealAndWrite (slot);
            return;
        }
        queue.push_back (static_cast<int> (&slot - slots.data()));
        lock.unlock();
        changed.notify_all();
    }

    // Blocks until every submitted chunk is in the file and every sync asked for is made, so that
    // the outcome of each is known. Throws when a write or a sync has failed.
    void finish()
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait (lock, [this] { return failed || (unwritten == 0 && ! syncDue && ! syncing); });
        if (failed)
            fail (ErrorCode::IoFailure, failure);
    }

private:
    enum class SlotState
    {
        free,
        filling,
        queued,
        sealing
    };

    struct Slot
    {
        std::int32_t* data;
        SlotState state;
        std::uint32_t length;
        std::uint64_t counter;
        std::uint64_t offset;
    };

    int firstFreeSlot() const noexcept
    {
        for (std::size_t k = 0; k < slots.size(); ++k)
            if (slots[k].state == SlotState::free)
                return static_cast<int> (k);
        return -1;
    }

    Slot& slotOf (const std::int32_t* buffer)
    {
        for (auto& slot : slots)
            if (slot.data == buffer)
                return slot;
        fail (ErrorCode::IoFailure, "Cannot write QLI file");
    }

    // Seals the slot's chunk, writes it at its offset, marks every sample of the buffer unwritten
    // again and frees the slot. Runs without the lock. The marking is done here, on a sealing
    // thread where the buffer is still in the cache, rather than by the caller's thread, which
    // fills and packs every block and so sets the pace of the whole write.
    void sealAndWrite (Slot& slot)
    {
        auto* bytes = reinterpret_cast<std::uint8_t*> (slot.data);
        ChunkCipher::PolyKey polyKey {};
        cipher.encrypt (bytes, slot.length, slot.counter, polyKey);
        cipher.tag (bytes, slot.length, slot.counter, polyKey);
        const bool ok = writeAllAt (bytes, slot.length + tagSize, slot.offset);
        markUnwritten (slot.data, bufferSamples);

        std::uint64_t hintFrom = 0, hintTo = 0;
        bool syncNow = false;
        {
            std::lock_guard<std::mutex> lock (mutex);
            slot.state = SlotState::free;
            --unwritten;
            if (! ok && ! failed)
            {
                failed = true;
                failure = "Cannot write QLI file";
            }
            for (auto& pending : pendingOffsets)
                if (pending.offset == slot.offset)
                    pending.written = true;
            while (! pendingOffsets.empty() && pendingOffsets.front().written)
            {
                pendingOffsets.pop_front();
                writtenWithoutGaps = pendingOffsets.empty() ? nextOffset : pendingOffsets.front().offset;
            }
            constexpr std::uint64_t writebackStep = 8u << 20;
            if (ok && writtenWithoutGaps - writebackStart >= writebackStep)
            {
                hintFrom = writebackStart;
                hintTo = writtenWithoutGaps;
                writebackStart = writtenWithoutGaps;
            }
            constexpr std::uint64_t syncStep = 32u << 20;
            if (ok && syncer.joinable() && writtenWithoutGaps - syncRequestedUpTo >= syncStep)
            {
                syncRequestedUpTo = writtenWithoutGaps;
                syncDue = syncNow = true;
            }
        }
        changed.notify_all();
        if (syncNow)
            syncWanted.notify_one();
        startWriteback (hintFrom, hintTo);
    }

    bool writeAllAt (const std::uint8_t* data, std::size_t size, std::uint64_t offset) const
    {
        while (size > 0)
        {
            const auto done = ::pwrite (descriptor, data, size, static_cast<off_t> (offset));
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0)
                return false;
            data += done;
            size -= static_cast<std::size_t> (done);
            offset += static_cast<std::uint64_t> (done);
        }
        return true;
    }

    // Only a hint: its failures surface in the final sync.
    void startWriteback (std::uint64_t from, std::uint64_t to) const
    {
#if defined (__linux__)
        if (to > from)
            ::sync_file_range (descriptor, static_cast<off_t> (from), static_cast<off_t> (to - from), SYNC_FILE_RANGE_WRITE);
#else
        (void) from;
        (void) to;
#endif
    }

    void runSealer()
    {
        for (;;)
        {
            Slot* slot = nullptr;
            {
                std::unique_lock<std::mutex> lock (mutex);
                changed.wait (lock, [this] { return stopping || ! queue.empty(); });
                if (stopping)
                    return;
                slot = &slots[(std::size_t) queue.front()];
                queue.pop_front();
                slot->state = SlotState::sealing;
            }
            sealAndWrite (*slot);
        }
    }

    // Syncs the file whenever the sealing threads ask, one sync at a time; a sync asked for while
    // one runs is made after it. A failed sync fails the write: the system may report a lost
    // write to one sync only, so the final sync could not be trusted after it.
    void runSyncer()
    {
        std::unique_lock<std::mutex> lock (mutex);
        for (;;)
        {
            syncWanted.wait (lock, [this] { return stopping || syncDue; });
            if (stopping)
                return;
            syncDue = false;
            syncing = true;
            lock.unlock();
            const bool ok = getSystemCalls().syncDescriptor (descriptor) == 0;
            lock.lock();
            syncing = false;
            if (! ok && ! failed)
            {
                failed = true;
                failure = "Cannot flush QLI file";
            }
            changed.notify_all();
        }
    }

    void stopThreads()
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            stopping = true;
        }
        changed.notify_all();
        syncWanted.notify_all();
        for (auto& thread : threads)
            thread.join();
        threads.clear();
        if (syncer.joinable())
            syncer.join();
        stopping = false;
    }

    struct PendingWrite
    {
        std::uint64_t offset;
        bool written;
    };

    int descriptor;
    const ChunkCipher& cipher;
    std::size_t bufferSamples;        // samples of each block buffer, the tag's room not counted
    std::uint64_t nextOffset;         // where the next submitted chunk goes
    std::uint64_t writtenWithoutGaps; // every byte before this offset is written
    std::uint64_t writebackStart;     // the writeback has been started for everything before this
    std::uint64_t syncRequestedUpTo = 0; // a sync has been asked for after everything before this was written
    std::vector<Slot> slots;
    std::mutex mutex;
    std::condition_variable changed;
    std::condition_variable syncWanted;
    std::deque<int> queue;                    // submitted slots not yet taken by a sealing thread
    std::deque<PendingWrite> pendingOffsets; // submitted chunks from the first one not yet written
    std::uint64_t unwritten = 0;
    bool stopping = false;
    bool failed = false;
    const char* failure = "Cannot write QLI file"; // the message of the first failure
    bool syncDue = false;  // a sync is asked for and not yet begun
    bool syncing = false;  // the syncing thread is in a sync
    // Last: started once everything they use exists.
    std::vector<std::thread> threads;
    std::thread syncer;
};

// Everything one write owns once the temporary file exists. The destructor is the clean-up of a
// failed write: it stops the chunk writer, closes the stream, removes the temporary name and wipes
// the audio buffers and the content key; after a successful publication it only wipes. A failing
// unlink here cannot be reported (the original failure is already on its way), so it is checked
// only on success.
struct WriteSession
{
    std::array<std::uint8_t, contentKeySize> contentKey {};
    std::string temporaryPath;
    std::FILE* stream = nullptr;
    bool temporaryExists = false;
    // The block buffers of the pipeline, so that blocks are filled, sealed and written at the same
    // time. Each holds channels x 16384 samples from the source, packed in place to 24 bits,
    // encrypted in place, then the tag.
    std::vector<std::vector<std::int32_t>> blockBuffers;
    ChunkCipher cipher;
    std::optional<ChunkPipeline> pipeline;

    WriteSession() = default;
    WriteSession (const WriteSession&) = delete;
    WriteSession& operator= (const WriteSession&) = delete;

    ~WriteSession()
    {
        pipeline.reset();
        if (stream != nullptr)
            std::fclose (stream);
        if (temporaryExists)
            getSystemCalls().unlinkPath (temporaryPath.c_str());
        for (auto& buffer : blockBuffers)
            if (! buffer.empty())
                sodium_memzero (buffer.data(), buffer.size() * sizeof (std::int32_t));
        sodium_memzero (contentKey.data(), contentKey.size());
    }
};

// Encrypts one chunk in place and appends its tag at data + length (the caller leaves room).
void encryptChunk (std::uint8_t* data, std::uint32_t length, std::uint64_t counter,
                   const std::uint8_t* header, const std::uint8_t* contentKey)
{
    std::uint8_t nonce[nonceSize];
    std::memcpy (nonce, header + 72, 16);
    putUint64 (nonce + 16, counter);

    std::uint8_t additionalData[additionalDataSize];
    std::memcpy (additionalData, header, headerSize);
    putUint64 (additionalData + headerSize, counter);
    putUint32 (additionalData + headerSize + 8, length);

    crypto_aead_xchacha20poly1305_ietf_encrypt_detached (data, data + length, nullptr, data, length,
                                                         additionalData, sizeof (additionalData), nullptr,
                                                         nonce, contentKey);
}

// Range-checks count signed 24-bit values and packs them in place as 3 little-endian bytes each,
// from the front of the same buffer (byte 3k is never ahead of value k, so no value is overwritten
// before it is read). Throws InvalidInput for a value outside -8,388,608..8,388,607.
void packScalar (std::int32_t* samples, std::size_t begin, std::size_t count)
{
    auto* out = reinterpret_cast<std::uint8_t*> (samples) + 3 * begin;
    for (std::size_t k = begin; k < count; ++k, out += 3)
    {
        std::uint32_t value;
        std::memcpy (&value, samples + k, sizeof (value));
        if (value + 8388608u >= 16777216u)
            fail (ErrorCode::InvalidInput, "Audio exceeds signed PCM24 range");
        out[0] = static_cast<std::uint8_t> (value & 0xff);
        out[1] = static_cast<std::uint8_t> ((value >> 8) & 0xff);
        out[2] = static_cast<std::uint8_t> ((value >> 16) & 0xff);
    }
}

#if defined (__x86_64__) || defined (__i386__)
// The same with SSSE3, four values at a time: a 16-byte load at byte 16g and a 16-byte store at
// byte 12g (its last 4 bytes are overwritten by the next group), so the store never reaches a value
// that is still unread.
__attribute__ ((target ("ssse3"))) std::size_t packSsse3 (std::int32_t* samples, std::size_t count)
{
    const __m128i bias = _mm_set1_epi32 (8388608);
    const __m128i order = _mm_setr_epi8 (0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    auto* bytes = reinterpret_cast<std::uint8_t*> (samples);
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4)
    {
        const __m128i values = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (bytes + 4 * k));
        const __m128i high = _mm_srli_epi32 (_mm_add_epi32 (values, bias), 24);
        if (_mm_movemask_epi8 (_mm_cmpeq_epi32 (high, _mm_setzero_si128())) != 0xffff)
            fail (ErrorCode::InvalidInput, "Audio exceeds signed PCM24 range");
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (bytes + 3 * k), _mm_shuffle_epi8 (values, order));
    }
    return k;
}

// The same with AVX2, eight values at a time: each 128-bit half is packed as above, the two 12-byte
// results are moved side by side, and the 32-byte store at byte 24g (its last 8 bytes overwritten
// by the next group) still never reaches the next group's load at byte 32g + 32.
__attribute__ ((target ("avx2"))) std::size_t packAvx2 (std::int32_t* samples, std::size_t count)
{
    const __m256i bias = _mm256_set1_epi32 (8388608);
    const __m256i order = _mm256_setr_epi8 (0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                            0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i together = _mm256_setr_epi32 (0, 1, 2, 4, 5, 6, 3, 7);
    auto* bytes = reinterpret_cast<std::uint8_t*> (samples);
    std::size_t k = 0;
    for (; k + 8 <= count; k += 8)
    {
        const __m256i values = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (bytes + 4 * k));
        const __m256i high = _mm256_srli_epi32 (_mm256_add_epi32 (values, bias), 24);
        if (! _mm256_testz_si256 (high, high))
            fail (ErrorCode::InvalidInput, "Audio exceeds signed PCM24 range");
        const __m256i packed = _mm256_permutevar8x32_epi32 (_mm256_shuffle_epi8 (values, order), together);
        _mm256_storeu_si256 (reinterpret_cast<__m256i*> (bytes + 3 * k), packed);
    }
    return k;
}
#endif

void packPcm24InPlace (std::int32_t* samples, std::size_t count)
{
    std::size_t done = 0;
#if defined (__x86_64__) || defined (__i386__)
    static const bool hasAvx2 = __builtin_cpu_supports ("avx2");
    static const bool hasSsse3 = __builtin_cpu_supports ("ssse3");
    if (hasAvx2)
        done = packAvx2 (samples, count);
    else if (hasSsse3)
        done = packSsse3 (samples, count);
#endif
    packScalar (samples, done, count);
}

// Threads that seal and write chunks side by side, leaving one core to the caller's thread, which
// fills and packs the blocks.
int sealingThreadCount()
{
    const auto cores = static_cast<int> (std::thread::hardware_concurrency());
    return std::clamp (cores - 1, 1, 4);
}

// Asks the file system for the whole file's blocks at once, before anything is written: the
// writes then only fill blocks that exist, and the final sync finds them in one stretch, instead of
// the blocks being found piece by piece while the writeback runs. The file's size is left as it is
// (it grows with the writes). Only a hint: where the file system cannot, the writes find their
// blocks as before, and a full disk is reported by the write that meets it.
void reserveSpace (int descriptor, std::uint64_t bytes) noexcept
{
#if defined (__linux__)
    if (bytes > 0 && bytes <= static_cast<std::uint64_t> (std::numeric_limits<off_t>::max()))
        (void) ::fallocate (descriptor, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t> (bytes));
#else
    (void) descriptor;
    (void) bytes;
#endif
}

void syncFolderOf (const std::string& temporaryPath)
{
    const auto slash = temporaryPath.find_last_of ('/');
    const std::string folder = slash == std::string::npos ? std::string (".") : temporaryPath.substr (0, slash + 1);
    const int descriptor = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        fail (ErrorCode::IoFailure, "Cannot publish QLI file");
    const int status = getSystemCalls().syncDescriptor (descriptor);
    ::close (descriptor);
    if (status != 0)
        fail (ErrorCode::IoFailure, "Cannot publish QLI file");
}

// After a failed final step the published name is taken back, but only while it still names the
// file this call wrote: another process may have replaced it in the meantime.
void removePublishedTarget (const std::string& path, const struct stat& written)
{
    struct stat current {};
    if (::lstat (path.c_str(), &current) == 0 && current.st_dev == written.st_dev && current.st_ino == written.st_ino)
        ::unlink (path.c_str());
}
} // namespace

const SystemCalls& getSystemCalls()
{
    return activeSystemCalls();
}

ScopedSystemCallsOverride::ScopedSystemCallsOverride (const SystemCalls& replacements)
    : previous (activeSystemCalls())
{
    auto& calls = activeSystemCalls();
    if (replacements.getEntropy) calls.getEntropy = replacements.getEntropy;
    if (replacements.syncDescriptor) calls.syncDescriptor = replacements.syncDescriptor;
    if (replacements.linkPath) calls.linkPath = replacements.linkPath;
    if (replacements.unlinkPath) calls.unlinkPath = replacements.unlinkPath;
}

ScopedSystemCallsOverride::~ScopedSystemCallsOverride()
{
    activeSystemCalls() = previous;
}

Identity randomId()
{
    Identity identity {};
    randomBytes (identity.data(), identity.size());
    return identity;
}

void writeFile (const std::string& path,
                const Instrument& instrument,
                const AudioSource& source,
                std::uint32_t keyId,
                const Key& wrappingKey,
                bool /*formatOption*/,
                const Limits& limits,
                const CancelCheck& cancel)
{
    const auto throwIfCancelled = [&cancel]
    {
        if (cancel && cancel())
            fail (ErrorCode::Cancelled, "QLI operation cancelled");
    };

    if (path.empty() || path.find ('\0') != std::string::npos)
        fail (ErrorCode::InvalidInput, "Invalid QLI path");
    throwIfCancelled();
    validateInstrument (instrument, limits);
    if (! source || keyId == 0)
        fail (ErrorCode::InvalidInput, "Missing QLI key ID or audio source");
    if (! wrappingKey.isInitialised())
        fail (ErrorCode::KeyUninitialized, "QLI wrapping key is uninitialized");

    ensureSodium();
    auto metadata = serialiseMetadata (instrument);
    const auto metadataLength = static_cast<std::uint32_t> (metadata.size());
    const std::uint64_t totalSize = computeFileSize (instrument, metadataLength, limits);

    std::uint8_t header[headerSize] = {};
    std::memcpy (header, "TVRNQLI\x1a", 8);
    if (instrument.isMultiMicrophone())
        header[6] = 'M';
    putUint16 (header + 8, 1);
    putUint16 (header + 10, static_cast<std::uint16_t> (headerSize));
    putUint32 (header + 12, 0);
    putUint32 (header + 16, 1);
    putUint32 (header + 20, 1);
    putUint64 (header + 24, totalSize);
    putUint32 (header + 32, metadataLength);
    putUint32 (header + 36, framesPerBlock);
    std::memcpy (header + 40, instrument.primaryId.data(), 16);
    std::memcpy (header + 56, instrument.secondaryId.data(), 16);

    WriteSession session;
    randomBytes (header + 72, 16);   // chunk nonce prefix
    randomBytes (header + 88, 24);   // key-wrap nonce
    randomBytes (session.contentKey.data(), session.contentKey.size());

    // Key wrap: the additional data is everything before the wrapped key.
    crypto_aead_xchacha20poly1305_ietf_encrypt_detached (header + 112, header + 144, nullptr,
                                                         session.contentKey.data(), contentKeySize,
                                                         header, 112, nullptr, header + 88,
                                                         wrappingKey.bytes.data());

    std::uint8_t nameBytes[16];
    randomBytes (nameBytes, sizeof (nameBytes));
    static const char* const hexDigits = "0123456789abcdef";
    const auto slash = path.find_last_of ('/');
    session.temporaryPath = (slash == std::string::npos ? std::string() : path.substr (0, slash + 1)) + ".qli-";
    for (auto byte : nameBytes)
    {
        session.temporaryPath += hexDigits[byte >> 4];
        session.temporaryPath += hexDigits[byte & 0x0f];
    }
    session.temporaryPath += ".tmp";

    const int descriptor = ::open (session.temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0)
        fail (ErrorCode::IoFailure, "Cannot create QLI temporary file");
    session.temporaryExists = true;
    session.stream = ::fdopen (descriptor, "wb");
    if (session.stream == nullptr)
    {
        ::close (descriptor);
        fail (ErrorCode::IoFailure, "Cannot open QLI temporary stream");
    }

    reserveSpace (descriptor, totalSize);
    writeAll (session.stream, header, headerSize);

    std::uint64_t counter = 0;
    metadata.resize (metadata.size() + tagSize);
    encryptChunk (metadata.data(), metadataLength, counter++, header, session.contentKey.data());
    writeAll (session.stream, metadata.data(), metadata.size());
    std::vector<std::uint8_t>().swap (metadata);

    const std::size_t channels = instrument.channels;
    const std::size_t bufferSamples = channels * framesPerBlock;
    const int sealingThreads = sealingThreadCount();
    if (channels > 0)
        session.blockBuffers.assign (static_cast<std::size_t> (sealingThreads) + 2, std::vector<std::int32_t> (bufferSamples + tagSize / sizeof (std::int32_t), unwrittenSample));
    session.cipher.start (header, session.contentKey.data());
    // The audio chunks are written at their offsets on the descriptor, after what the stream holds.
    if (std::fflush (session.stream) != 0)
        fail (ErrorCode::IoFailure, "Cannot write QLI file");
    session.pipeline.emplace (::fileno (session.stream), headerSize + metadataLength + tagSize, session.cipher, session.blockBuffers, bufferSamples, sealingThreads);

    for (std::size_t cellIndex = 0; cellIndex < instrument.cells.size(); ++cellIndex)
    {
        const std::uint64_t frameCount = instrument.cells[cellIndex].frameCount;
        for (std::uint64_t start = 0; start < frameCount;)
        {
            throwIfCancelled();
            const auto frames = static_cast<std::uint32_t> (frameCount - start < framesPerBlock ? frameCount - start : framesPerBlock);
            // Every entry of the buffer holds the out-of-range marker: one the source leaves
            // unwritten is refused when the block is packed.
            std::int32_t* buffer = session.pipeline->acquire();
            source (cellIndex, start, frames, buffer);

            const std::size_t sampleCount = static_cast<std::size_t> (frames) * channels;
            packPcm24InPlace (buffer, sampleCount);
            session.pipeline->submit (buffer, static_cast<std::uint32_t> (sampleCount * 3), counter++);
            start += frames;
        }
    }
    session.pipeline->finish();
    session.pipeline.reset();

    // The data must be on disk before the name appears: a crash after publication must not leave
    // a complete-looking name over missing blocks.
    if (std::fflush (session.stream) != 0 || getSystemCalls().syncDescriptor (::fileno (session.stream)) != 0)
        fail (ErrorCode::IoFailure, "Cannot flush QLI file");
    struct stat written {};
    if (::fstat (::fileno (session.stream), &written) != 0)
        fail (ErrorCode::IoFailure, "Cannot flush QLI file");
    auto* stream = session.stream;
    session.stream = nullptr;
    if (std::fclose (stream) != 0)
        fail (ErrorCode::IoFailure, "Cannot close QLI output");

    throwIfCancelled();

    if (getSystemCalls().linkPath (session.temporaryPath.c_str(), path.c_str()) != 0)
        fail (errno == EEXIST ? ErrorCode::TargetExists : ErrorCode::IoFailure, "Cannot publish QLI file");

    try
    {
        if (getSystemCalls().unlinkPath (session.temporaryPath.c_str()) != 0 && errno != ENOENT)
            fail (ErrorCode::IoFailure, "Cannot remove QLI temporary file");
        session.temporaryExists = false;
        // Makes both the new name and the removal of the temporary one durable.
        syncFolderOf (session.temporaryPath);
    }
    catch (...)
    {
        removePublishedTarget (path, written);
        throw;
    }
}
} // namespace tovrin::qli
