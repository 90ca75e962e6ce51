#include "export/qli/QliWriter.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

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
        const std::size_t piece = length < 256 ? length : 256; // getentropy's per-call limit
        if (getEntropy (destination, piece) != 0)
            fail (ErrorCode::IoFailure, "System random generator failed");
        destination += piece;
        length -= piece;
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

// Everything one write owns once the temporary file exists. The destructor is the clean-up of a
// failed write: it closes the stream, removes the temporary name and wipes the audio buffers and the
// content key; after a successful publication it only wipes. A failing unlink here cannot be
// reported (the original failure is already on its way), so it is checked only on success.
struct WriteSession
{
    std::array<std::uint8_t, contentKeySize> contentKey {};
    std::string temporaryPath;
    std::FILE* stream = nullptr;
    bool temporaryExists = false;
    std::vector<std::int32_t> sampleBuffer;
    std::vector<std::uint8_t> blockBuffer;

    WriteSession() = default;
    WriteSession (const WriteSession&) = delete;
    WriteSession& operator= (const WriteSession&) = delete;

    ~WriteSession()
    {
        if (stream != nullptr)
            std::fclose (stream);
        if (temporaryExists)
            getSystemCalls().unlinkPath (temporaryPath.c_str());
        if (! sampleBuffer.empty())
            sodium_memzero (sampleBuffer.data(), sampleBuffer.size() * sizeof (std::int32_t));
        if (! blockBuffer.empty())
            sodium_memzero (blockBuffer.data(), blockBuffer.size());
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

void writeAll (std::FILE* stream, const std::uint8_t* data, std::size_t length)
{
    if (std::fwrite (data, 1, length, stream) != length)
        fail (ErrorCode::IoFailure, "Cannot write QLI file");
}

// Range-checks count signed 24-bit values and packs them as 3 little-endian bytes each. The check
// runs first over the whole block so both loops stay branch-free in their bodies.
void packPcm24 (const std::int32_t* samples, std::size_t count, std::uint8_t* out)
{
    std::uint32_t outOfRange = 0;
    for (std::size_t k = 0; k < count; ++k)
        outOfRange |= (static_cast<std::uint32_t> (samples[k]) + 8388608u) >> 24;
    if (outOfRange != 0)
        fail (ErrorCode::InvalidInput, "Audio exceeds signed PCM24 range");

    std::size_t k = 0;
    for (; k + 4 <= count; k += 4, out += 12)
    {
        const auto a = static_cast<std::uint32_t> (samples[k]) & 0xffffffu;
        const auto b = static_cast<std::uint32_t> (samples[k + 1]) & 0xffffffu;
        const auto c = static_cast<std::uint32_t> (samples[k + 2]) & 0xffffffu;
        const auto d = static_cast<std::uint32_t> (samples[k + 3]) & 0xffffffu;
        const std::uint64_t low = static_cast<std::uint64_t> (a) | (static_cast<std::uint64_t> (b) << 24)
                                | (static_cast<std::uint64_t> (c) << 48);
        const std::uint32_t high = (c >> 16) | (d << 8);
        putUint64 (out, low);
        putUint32 (out + 8, high);
    }
    for (; k < count; ++k, out += 3)
    {
        const auto value = static_cast<std::uint32_t> (samples[k]);
        out[0] = static_cast<std::uint8_t> (value & 0xff);
        out[1] = static_cast<std::uint8_t> ((value >> 8) & 0xff);
        out[2] = static_cast<std::uint8_t> ((value >> 16) & 0xff);
    }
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

    writeAll (session.stream, header, headerSize);

    std::uint64_t counter = 0;
    metadata.resize (metadata.size() + tagSize);
    encryptChunk (metadata.data(), metadataLength, counter++, header, session.contentKey.data());
    writeAll (session.stream, metadata.data(), metadata.size());
    std::vector<std::uint8_t>().swap (metadata);

    const std::size_t channels = instrument.channels;
    if (channels > 0)
    {
        session.sampleBuffer.assign (channels * framesPerBlock, 0);
        session.blockBuffer.assign (channels * framesPerBlock * 3 + tagSize, 0);
    }

    for (std::size_t cellIndex = 0; cellIndex < instrument.cells.size(); ++cellIndex)
    {
        const std::uint64_t frameCount = instrument.cells[cellIndex].frameCount;
        for (std::uint64_t start = 0; start < frameCount;)
        {
            throwIfCancelled();
            const auto frames = static_cast<std::uint32_t> (frameCount - start < framesPerBlock ? frameCount - start : framesPerBlock);
            // An entry the source leaves unwritten keeps this out-of-range value and is refused.
            std::fill (session.sampleBuffer.begin(), session.sampleBuffer.end(), std::numeric_limits<std::int32_t>::min());
            source (cellIndex, start, frames, session.sampleBuffer.data());

            const std::size_t sampleCount = static_cast<std::size_t> (frames) * channels;
            packPcm24 (session.sampleBuffer.data(), sampleCount, session.blockBuffer.data());
            const auto plainLength = static_cast<std::uint32_t> (sampleCount * 3);
            encryptChunk (session.blockBuffer.data(), plainLength, counter++, header, session.contentKey.data());
            writeAll (session.stream, session.blockBuffer.data(), plainLength + tagSize);
            start += frames;
        }
    }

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
