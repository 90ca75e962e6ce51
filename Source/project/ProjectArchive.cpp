#include "project/ProjectArchive.h"

#include "audiofile/RegularFileStream.h"
#include "project/PrivateTemporaryFolder.h"
#include "project/FileWriter.h"
#include "project/ParallelJobs.h"
#include "project/ProjectFailure.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__x86_64__)
 #include <immintrin.h>
#endif

namespace zorvi::project
{
const char* const noRoomForArchiveMessage = "No room left on the drive for the project file";

namespace
{
constexpr std::uint32_t localHeaderSignature = 0x04034b50;
constexpr std::uint32_t centralHeaderSignature = 0x02014b50;
constexpr std::uint32_t zip64EndSignature = 0x06064b50;
constexpr std::uint32_t zip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t endRecordSignature = 0x06054b50;

constexpr int versionZip64 = 45;
constexpr int flagUtf8Name = 0x0800;
constexpr int dosDateFirstJanuary1980 = 0x0021;
constexpr std::uint32_t sizeInZip64Record = 0xFFFFFFFFu;
constexpr int zip64ExtraId = 0x0001;

constexpr std::size_t maxNameBytes = 4095;
constexpr int maxMembers = 4096;
// The reader reports progress after every chunk of 64 KiB. The writer reports nothing, so it copies
// in chunks of 1 MiB: the same bytes with a sixteenth of the system calls.
constexpr std::size_t chunkBytes = 65536;
constexpr std::size_t writerChunkBytes = 1 << 20;
constexpr std::int64_t writebackChunkBytes = 32 << 20;
// The writer checks a member's bytes a quarter of a mebibyte at a time, as it hands them to the
// system: the piece is still in the core's cache when it is written or summed.
constexpr std::size_t checkChunkBytes = 256 * 1024;
constexpr int streamBufferBytes = 16384;
constexpr juce::int64 localHeaderFixedBytes = 30;
constexpr juce::int64 endRecordBytes = 22;
constexpr juce::int64 emptyArchiveBytes = 98;
constexpr float belowOne = 0.99999994f; // the largest float below 1

[[noreturn]] void fail (ProjectFailureKind kind, const char* message)
{
    failProject (kind, message);
}

// A write into the archive that failed: for want of room on its drive, or of the user's quota,
// the failure says so; otherwise (or when the writer did not fail: a read did) `message`.
[[noreturn]] void failWriting (const FileWriter& out, const char* message)
{
    const auto reason = out.getFailureReason();
    fail (ProjectFailureKind::readWrite, reason == ENOSPC || reason == EDQUOT ? noRoomForArchiveMessage : message);
}

//==============================================================================
// CRC-32, sliced by eight: the first table is the standard byte-at-a-time table of the polynomial;
// the others let eight bytes be folded in per step, with the same result as the byte-wise loop.
struct CrcTables
{
    std::array<std::array<std::uint32_t, 256>, 8> table {};

    CrcTables() noexcept
    {
        for (std::uint32_t i = 0; i < 256; ++i)
        {
            auto c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[0][i] = c;
        }

        for (std::size_t slice = 1; slice < 8; ++slice)
            for (std::size_t i = 0; i < 256; ++i)
                table[slice][i] = (table[slice - 1][i] >> 8) ^ table[0][table[slice - 1][i] & 0xFFu];
    }
};

const CrcTables& crcTables() noexcept
{
    static const CrcTables tables;
    return tables;
}

//==============================================================================
// Member names. Only the names the project writes are accepted; the grammar is checked on the raw
// bytes, which are pure ASCII when accepted, so the path built from them is exactly what was tested.
struct MemberPath
{
    std::string folder; // empty, "media" or "sources"
    std::string leaf;   // a single path component without "/"
};

bool isAsciiDigit (char c) noexcept { return c >= '0' && c <= '9'; }

bool isAsciiAlphanumeric (char c) noexcept
{
    return isAsciiDigit (c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A decimal number at `text`, at most nine digits, no leading zero unless it is "0". Returns the
// number of characters taken, or 0 when there is none.
std::size_t matchNumber (const std::string& text, std::size_t start) noexcept
{
    std::size_t end = start;
    while (end < text.size() && isAsciiDigit (text[end]))
        ++end;

    const auto digits = end - start;
    if (digits == 0 || digits > 9 || (digits > 1 && text[start] == '0'))
        return 0;
    return digits;
}

bool parseMemberName (const char* bytes, std::size_t length, MemberPath& path)
{
    if (bytes == nullptr || length == 0 || length > maxNameBytes)
        return false;

    const std::string name (bytes, length);

    if (name == "manifest.json" || name == "project.xml")
    {
        path = { {}, name };
        return true;
    }

    static const std::string mediaPrefix = "media/";
    static const std::string sourcesPrefix = "sources/";

    if (name.compare (0, mediaPrefix.size(), mediaPrefix) == 0)
    {
        const auto start = mediaPrefix.size();
        const auto digits = matchNumber (name, start);
        if (digits == 0)
            return false;

        const auto rest = name.substr (start + digits);
        if (rest != ".wav" && rest != "-raw.wav")
            return false;

        path = { "media", name.substr (start) };
        return true;
    }

    if (name.compare (0, sourcesPrefix.size(), sourcesPrefix) == 0)
    {
        const auto start = sourcesPrefix.size();
        const auto digits = matchNumber (name, start);
        if (digits == 0)
            return false;

        const auto extensionStart = start + digits;
        if (extensionStart != name.size())
        {
            const auto extensionLength = name.size() - extensionStart - 1;
            if (name[extensionStart] != '.' || extensionLength < 1 || extensionLength > 8)
                return false;

            for (auto i = extensionStart + 1; i < name.size(); ++i)
                if (! isAsciiAlphanumeric (name[i]))
                    return false;
        }

        path = { "sources", name.substr (start) };
        return true;
    }

    return false;
}

//==============================================================================
// Little-endian field access on a byte buffer.
std::uint16_t readLe16 (const std::uint8_t* p) noexcept
{
    return (std::uint16_t) (p[0] | (p[1] << 8));
}

std::uint32_t readLe32 (const std::uint8_t* p) noexcept
{
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
}

std::uint64_t readLe64 (const std::uint8_t* p) noexcept
{
    return (std::uint64_t) readLe32 (p) | ((std::uint64_t) readLe32 (p + 4) << 32);
}

// Reads up to `size` bytes; bytes past the end of the archive are left as zero, which is how a
// field that cannot be read is treated. Returns the number of bytes that did arrive.
std::size_t readPadded (juce::InputStream& stream, void* destination, std::size_t size)
{
    auto* bytes = static_cast<char*> (destination);
    std::memset (bytes, 0, size);

    std::size_t done = 0;
    while (done < size)
    {
        const auto got = stream.read (bytes + done, (int) std::min<std::size_t> (size - done, chunkBytes));
        if (got <= 0)
            break;
        done += (std::size_t) got;
    }
    return done;
}

//==============================================================================
// An output straight to a file descriptor that this object owns. Used for extracted members, which
// are created with open flags that JUCE's file streams do not offer.
class DescriptorOutputStream final : public juce::OutputStream
{
public:
    explicit DescriptorOutputStream (int descriptorToOwn) noexcept : descriptor (descriptorToOwn) {}

    ~DescriptorOutputStream() override
    {
        if (descriptor >= 0)
            ::close (descriptor);
    }

    void flush() override {}
    bool setPosition (juce::int64) override { return false; }
    juce::int64 getPosition() override { return position; }

    bool write (const void* data, size_t numBytes) override
    {
        auto* bytes = static_cast<const char*> (data);
        while (numBytes > 0)
        {
            const auto written = ::write (descriptor, bytes, numBytes);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            bytes += written;
            numBytes -= (size_t) written;
            position += written;
        }
        return true;
    }

    /** Closes the file; false when the system reports that the data could not be stored. */
    bool close() noexcept
    {
        const auto result = ::close (descriptor);
        descriptor = -1;
        return result == 0;
    }

private:
    int descriptor = -1;
    juce::int64 position = 0;
};

// Owns an open folder descriptor.
struct FolderDescriptor
{
    int descriptor = -1;

    FolderDescriptor() = default;
    explicit FolderDescriptor (int d) noexcept : descriptor (d) {}
    FolderDescriptor (FolderDescriptor&& other) noexcept : descriptor (std::exchange (other.descriptor, -1)) {}
    FolderDescriptor& operator= (FolderDescriptor&&) = delete;
    FolderDescriptor (const FolderDescriptor&) = delete;

    ~FolderDescriptor()
    {
        if (descriptor >= 0)
            ::close (descriptor);
    }
};

// The extraction side of readZip: every file is created relative to descriptors of the destination
// and of its own sub-folders, never through a path text, and nothing named by the archive is
// followed if it turns out to be a link.
class Extractor
{
public:
    // The destination is the caller's own folder (normally a fresh Directory); it is created with
    // its parents when it does not exist yet.
    explicit Extractor (const juce::File& destination)
        : root (openDestination (destination))
    {
        if (root.descriptor < 0)
            fail (ProjectFailureKind::stagingUnwritable, "Cannot collect project media");
    }

    std::unique_ptr<DescriptorOutputStream> create (const MemberPath& path)
    {
        auto folder = root.descriptor;

        if (! path.folder.empty())
            folder = subFolder (path.folder);

        const auto file = ::openat (folder, path.leaf.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (file < 0)
            fail (ProjectFailureKind::stagingUnwritable, "Cannot restore project media");

        return std::make_unique<DescriptorOutputStream> (file);
    }

private:
    static int openDestination (const juce::File& destination)
    {
        if (! destination.isDirectory() && ! destination.createDirectory())
            return -1;
        return ::open (destination.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }

    int subFolder (const std::string& name)
    {
        if (auto found = folders.find (name); found != folders.end())
            return found->second.descriptor;

        if (::mkdirat (root.descriptor, name.c_str(), 0700) != 0 && errno != EEXIST)
            fail (ProjectFailureKind::stagingUnwritable, "Cannot collect project media");

        FolderDescriptor opened (::openat (root.descriptor, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (opened.descriptor < 0)
            fail (ProjectFailureKind::stagingUnwritable, "Cannot collect project media");

        const auto descriptor = opened.descriptor;
        folders.emplace (name, std::move (opened));
        return descriptor;
    }

    FolderDescriptor root;
    std::map<std::string, FolderDescriptor> folders;
};

//==============================================================================
struct Entry
{
    juce::String name;
    juce::int64 size = 0;
    juce::int64 localHeaderOffset = 0;
    std::uint32_t crc32 = 0;
    juce::int64 dataOffset = 0;
};

void writeLocalHeader (FileWriter& out, const std::string& name, juce::int64 size, std::uint32_t checksum)
{
    out.writeLe32 (localHeaderSignature);
    out.writeLe16 (versionZip64);
    out.writeLe16 (flagUtf8Name);
    out.writeLe16 (0); // stored
    out.writeLe16 (0); // time
    out.writeLe16 (dosDateFirstJanuary1980);
    out.writeLe32 (checksum); // 0 when the bytes follow first, then patched
    out.writeLe32 (sizeInZip64Record);
    out.writeLe32 (sizeInZip64Record);
    out.writeLe16 ((std::uint32_t) name.size());
    out.writeLe16 (20);
    out.write (name.data(), name.size());
    out.writeLe16 (zip64ExtraId);
    out.writeLe16 (16);
    out.writeLe64 ((std::uint64_t) size);
    out.writeLe64 ((std::uint64_t) size);
}

void writeCentralHeader (FileWriter& out, const Entry& entry)
{
    const auto name = entry.name.toStdString();
    out.writeLe32 (centralHeaderSignature);
    out.writeLe16 (versionZip64);
    out.writeLe16 (versionZip64);
    out.writeLe16 (flagUtf8Name);
    out.writeLe16 (0);
    out.writeLe16 (0);
    out.writeLe16 (dosDateFirstJanuary1980);
    out.writeLe32 (entry.crc32);
    out.writeLe32 (sizeInZip64Record);
    out.writeLe32 (sizeInZip64Record);
    out.writeLe16 ((std::uint32_t) name.size());
    out.writeLe16 (28);
    out.writeLe16 (0); // comment length
    out.writeLe16 (0); // disk number start
    out.writeLe16 (0); // internal attributes
    out.writeLe32 (0); // external attributes
    out.writeLe32 (sizeInZip64Record);
    out.write (name.data(), name.size());
    out.writeLe16 (zip64ExtraId);
    out.writeLe16 (24);
    out.writeLe64 ((std::uint64_t) entry.size);
    out.writeLe64 ((std::uint64_t) entry.size);
    out.writeLe64 ((std::uint64_t) entry.localHeaderOffset);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Carry-less multiplication folding (Intel, "Fast CRC Computation for Generic Polynomials Using
// PCLMULQDQ"), with the bit-reflected constants of the ZIP polynomial. Works on the inverted
// register like the table loop; `size` is at least 64 and a multiple of 16. The table loop stays
// the reference: the tests compare both paths with zlib.
__attribute__ ((target ("pclmul,sse4.1")))
inline __m128i foldStep (__m128i value, __m128i next, __m128i constants) noexcept
{
    const auto low = _mm_clmulepi64_si128 (value, constants, 0x00);
    return _mm_xor_si128 (_mm_xor_si128 (_mm_clmulepi64_si128 (value, constants, 0x11), next), low);
}

__attribute__ ((target ("pclmul,sse4.1")))
std::uint32_t foldCrc (std::uint32_t inverted, const std::uint8_t* p, std::size_t size) noexcept
{
    alignas (16) static const std::uint64_t k1k2[] = { 0x0154442bd4ull, 0x01c6e41596ull };
    alignas (16) static const std::uint64_t k3k4[] = { 0x01751997d0ull, 0x00ccaa009eull };
    alignas (16) static const std::uint64_t k5k0[] = { 0x0163cd6124ull, 0x0000000000ull };
    alignas (16) static const std::uint64_t poly[] = { 0x01db710641ull, 0x01f7011641ull };

    auto load = [] (const std::uint8_t* at) { return _mm_loadu_si128 (reinterpret_cast<const __m128i*> (at)); };

    auto x1 = _mm_xor_si128 (load (p), _mm_cvtsi32_si128 ((int) inverted));
    auto x2 = load (p + 16);
    auto x3 = load (p + 32);
    auto x4 = load (p + 48);
    auto x0 = _mm_load_si128 (reinterpret_cast<const __m128i*> (k1k2));
    p += 64;
    size -= 64;

    while (size >= 64)
    {
        const auto x5 = _mm_clmulepi64_si128 (x1, x0, 0x00);
        const auto x6 = _mm_clmulepi64_si128 (x2, x0, 0x00);
        const auto x7 = _mm_clmulepi64_si128 (x3, x0, 0x00);
        const auto x8 = _mm_clmulepi64_si128 (x4, x0, 0x00);
        x1 = _mm_xor_si128 (_mm_xor_si128 (_mm_clmulepi64_si128 (x1, x0, 0x11), x5), load (p));
        x2 = _mm_xor_si128 (_mm_xor_si128 (_mm_clmulepi64_si128 (x2, x0, 0x11), x6), load (p + 16));
        x3 = _mm_xor_si128 (_mm_xor_si128 (_mm_clmulepi64_si128 (x3, x0, 0x11), x7), load (p + 32));
        x4 = _mm_xor_si128 (_mm_xor_si128 (_mm_clmulepi64_si128 (x4, x0, 0x11), x8), load (p + 48));
        p += 64;
        size -= 64;
    }

    x0 = _mm_load_si128 (reinterpret_cast<const __m128i*> (k3k4));
    x1 = foldStep (x1, x2, x0);
    x1 = foldStep (x1, x3, x0);
    x1 = foldStep (x1, x4, x0);

    while (size >= 16)
    {
        x1 = foldStep (x1, load (p), x0);
        p += 16;
        size -= 16;
    }

    // Folds the 128 bits to 64, then Barrett reduction to 32.
    x2 = _mm_clmulepi64_si128 (x1, x0, 0x10);
    const auto mask32 = _mm_setr_epi32 (~0, 0, ~0, 0);
    x1 = _mm_xor_si128 (_mm_srli_si128 (x1, 8), x2);

    x0 = _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (k5k0));
    x2 = _mm_srli_si128 (x1, 4);
    x1 = _mm_xor_si128 (_mm_clmulepi64_si128 (_mm_and_si128 (x1, mask32), x0, 0x00), x2);

    x0 = _mm_load_si128 (reinterpret_cast<const __m128i*> (poly));
    x2 = _mm_and_si128 (_mm_clmulepi64_si128 (_mm_and_si128 (x1, mask32), x0, 0x10), mask32);
    x2 = _mm_clmulepi64_si128 (x2, x0, 0x00);
    x1 = _mm_xor_si128 (x1, x2);

    return (std::uint32_t) _mm_extract_epi32 (x1, 1);
}

bool canFoldCrc() noexcept
{
    static const bool supported = __builtin_cpu_supports ("pclmul") && __builtin_cpu_supports ("sse4.1");
    return supported;
}
#endif

std::uint32_t tableCrc (std::uint32_t inverted, const std::uint8_t* p, std::size_t size) noexcept
{
    const auto& t = crcTables().table;
    auto c = inverted;

    while (size >= 8)
    {
        const auto low = c ^ readLe32 (p);
        const auto high = readLe32 (p + 4);
        c = t[7][low & 0xFFu] ^ t[6][(low >> 8) & 0xFFu] ^ t[5][(low >> 16) & 0xFFu] ^ t[4][low >> 24]
          ^ t[3][high & 0xFFu] ^ t[2][(high >> 8) & 0xFFu] ^ t[1][(high >> 16) & 0xFFu] ^ t[0][high >> 24];
        p += 8;
        size -= 8;
    }

    while (size-- > 0)
        c = t[0][(c ^ *p++) & 0xFFu] ^ (c >> 8);

    return c;
}
} // namespace

//==============================================================================
std::uint32_t crc (std::uint32_t previous, const void* data, std::size_t size) noexcept
{
    auto* p = static_cast<const std::uint8_t*> (data);
    auto c = ~previous;

   #if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (size >= 64 && canFoldCrc())
    {
        const auto folded = size & ~(std::size_t) 15;
        c = foldCrc (c, p, folded);
        p += folded;
        size -= folded;
    }
   #endif

    return ~tableCrc (c, p, size);
}

bool isProjectMemberName (const char* bytes, std::size_t length) noexcept
{
    try
    {
        MemberPath path;
        return parseMemberName (bytes, length, path);
    }
    catch (...)
    {
        return false;
    }
}

//==============================================================================
bool memberComesBefore (const juce::String& first, const juce::String& second)
{
    const auto rank = [] (const juce::String& name) { return name == "manifest.json" ? 0 : name == "project.xml" ? 1 : 2; };
    const auto a = rank (first), b = rank (second);
    if (a != b)
        return a < b;
    // std::string compares as unsigned bytes, which for UTF-8 is code point order.
    return first.toStdString() < second.toStdString();
}

struct ArchiveWriter::Output
{
    // Readable as well: the members the system copies are read again from the archive itself.
    explicit Output (const juce::File& archive) : out (archive, streamBufferBytes, true) {}

    char* getBuffer()
    {
        if (buffer == nullptr)
            buffer.malloc (writerChunkBytes);
        return buffer.get();
    }

    // Waits for the check of the member copied last; its failure is thrown here.
    void waitForCheck()
    {
        if (check.valid())
            check.get();
    }

    FileWriter out;
    std::vector<Entry> entries;
    juce::HeapBlock<char> buffer;
    juce::HeapBlock<char> checkBuffer;
    // Declared last, so it is waited for before what it reads is let go.
    std::future<void> check;
};

ArchiveWriter::ArchiveWriter (const juce::File& archive)
    : output (std::make_unique<Output> (archive))
{
    // Created or emptied; the finished archive is forced to disk once, before the caller checks
    // it and lets it replace a saved project. Its writing to disk starts as it grows, so the disk
    // works while the rest is packed.
    if (! output->out.openedOk())
        fail (ProjectFailureKind::readWrite, "Cannot write project");
    output->out.startWritingToDiskEvery (writebackChunkBytes);
}

ArchiveWriter::~ArchiveWriter() = default;

namespace
{
std::string checkedMemberName (const juce::String& name)
{
    auto bytes = name.toStdString();
    if (bytes.empty() || bytes.size() > maxNameBytes)
        fail (ProjectFailureKind::other, "Invalid project member name");
    return bytes;
}

[[noreturn]] void failChecksum()
{
    fail (ProjectFailureKind::audioChecksum, "Project checksum mismatch");
}
} // namespace

std::int64_t ArchiveWriter::addMember (const juce::String& name, const void* data, size_t size, std::uint32_t checksum)
{
    const auto nameBytes = checkedMemberName (name);
    auto& out = output->out;
    const auto headerOffset = out.getPosition();
    writeLocalHeader (out, nameBytes, (juce::int64) size, checksum);
    const auto dataOffset = out.getPosition();

    // The checksum is summed again over exactly the bytes handed to the system, piece by piece as
    // they go: a member that is not what the header states is never kept.
    auto* bytes = static_cast<const char*> (data);
    std::uint32_t written = 0;
    for (size_t done = 0; done < size;)
    {
        const auto piece = std::min (size - done, checkChunkBytes);
        written = crc (written, bytes + done, piece);
        if (! out.write (bytes + done, piece))
            failWriting (out, "Project media read/write failed");
        done += piece;
    }
    if (written != checksum)
        failChecksum();

    output->entries.push_back ({ name, (juce::int64) size, headerOffset, checksum, dataOffset });
    return dataOffset;
}

std::int64_t ArchiveWriter::copyMember (const juce::String& name, int source, std::int64_t offset, std::int64_t size, std::uint32_t checksum)
{
    const auto nameBytes = checkedMemberName (name);
    auto& out = output->out;
    const auto headerOffset = out.getPosition();
    writeLocalHeader (out, nameBytes, (juce::int64) size, checksum);
    const auto dataOffset = out.getPosition();
    if (size > 0 && ! out.copyFrom (source, offset, size))
        failWriting (out, "Project media read/write failed");

    // The system copied the bytes without this program seeing them: they are read again from the
    // archive as it now holds them, while the system still has them at hand, and must give the
    // checksum the header states. A source that no longer holds what was noted there (changed in
    // place, or noted at the wrong place) is caught here, member by member. The check runs on a
    // thread of its own while the next members are written, one member at a time; its failure
    // is thrown by the next copy or by finish, before the archive gets its end records.
    output->waitForCheck();
    if (output->checkBuffer == nullptr)
        output->checkBuffer.malloc (checkChunkBytes);
    output->check = std::async (std::launch::async, [&out, buffer = output->checkBuffer.get(), dataOffset, size, checksum] {
        std::uint32_t written = 0;
        for (std::int64_t done = 0; done < size;)
        {
            const auto piece = (size_t) std::min<std::int64_t> (size - done, (std::int64_t) checkChunkBytes);
            if (! out.readHandedOver (dataOffset + done, buffer, piece))
                fail (ProjectFailureKind::readWrite, "Project media read/write failed");
            written = crc (written, buffer, piece);
            done += (std::int64_t) piece;
        }
        if (written != checksum)
            failChecksum();
    });

    output->entries.push_back ({ name, (juce::int64) size, headerOffset, checksum, dataOffset });
    return dataOffset;
}

std::vector<ArchiveMember> ArchiveWriter::getMembers() const
{
    std::vector<ArchiveMember> members;
    members.reserve (output->entries.size());
    for (const auto& entry : output->entries)
        members.push_back ({ entry.name, entry.dataOffset, entry.size, entry.crc32 });
    return members;
}

std::int64_t ArchiveWriter::getKernelCopiedBytes() const noexcept
{
    return output->out.getKernelCopiedBytes();
}

void ArchiveWriter::addFile (const juce::String& name, const juce::File& file)
{
    // The staged files are the save's own, but like every file the program reads, only a regular
    // file is read, opened without blocking: nothing put in one's place can hold the save. Its size
    // is the one the descriptor had when it was opened.
    auto problem = zorvi::audio::RegularFileStream::Problem::none;
    const auto stream = zorvi::audio::RegularFileStream::open (file, problem);
    if (stream == nullptr)
        fail (ProjectFailureKind::stagingUnwritable, "Missing collected media");
    addStream (name, *stream);
}

ArchiveMember ArchiveWriter::addStream (const juce::String& name, juce::InputStream& in)
{
    const auto nameBytes = checkedMemberName (name);
    auto& out = output->out;

    const auto size = std::max<juce::int64> (0, in.getTotalLength());
    const auto headerOffset = out.getPosition();

    writeLocalHeader (out, nameBytes, size, 0);
    const auto dataOffset = out.getPosition();

    auto* buffer = output->getBuffer();

    std::uint32_t checksum = 0;
    for (auto remaining = size; remaining > 0;)
    {
        const auto want = (int) std::min<juce::int64> (remaining, (juce::int64) writerChunkBytes);
        const auto got = in.read (buffer, want);
        if (got <= 0 || ! out.write (buffer, (size_t) got))
            failWriting (out, "Project media read/write failed");

        checksum = crc (checksum, buffer, (size_t) got);
        remaining -= got;
    }

    // The checksum is known only now: it is patched into the header, so there is no descriptor.
    const std::uint8_t checksumBytes[] = { (std::uint8_t) checksum, (std::uint8_t) (checksum >> 8),
                                           (std::uint8_t) (checksum >> 16), (std::uint8_t) (checksum >> 24) };
    out.patch (headerOffset + 14, checksumBytes, sizeof (checksumBytes));

    output->entries.push_back ({ name, size, headerOffset, checksum, dataOffset });
    return { name, dataOffset, size, checksum };
}

void ArchiveWriter::finish (const std::function<void()>& whileForcingToDisk)
{
    output->waitForCheck();
    auto& out = output->out;
    const auto& entries = output->entries;

    const auto centralStart = out.getPosition();
    for (const auto& entry : entries)
        writeCentralHeader (out, entry);
    const auto centralEnd = out.getPosition();

    out.writeLe32 (zip64EndSignature);
    out.writeLe64 (44);
    out.writeLe16 (versionZip64);
    out.writeLe16 (versionZip64);
    out.writeLe32 (0);
    out.writeLe32 (0);
    out.writeLe64 (entries.size());
    out.writeLe64 (entries.size());
    out.writeLe64 ((std::uint64_t) (centralEnd - centralStart));
    out.writeLe64 ((std::uint64_t) centralStart);

    out.writeLe32 (zip64LocatorSignature);
    out.writeLe32 (0);
    out.writeLe64 ((std::uint64_t) centralEnd);
    out.writeLe32 (1);

    out.writeLe32 (endRecordSignature);
    out.writeLe16 (0);
    out.writeLe16 (0);
    out.writeLe16 (0xFFFF);
    out.writeLe16 (0xFFFF);
    out.writeLe32 (0xFFFFFFFFu);
    out.writeLe32 (0xFFFFFFFFu);
    out.writeLe16 (0);

    if (whileForcingToDisk)
    {
        if (! out.pushToSystem())
            failWriting (out, "Project write failed; previous file was preserved");
        auto forced = std::async (std::launch::async, [&out] { return out.finish (true); });
        try
        {
            whileForcingToDisk();
        }
        catch (...)
        {
            forced.wait();
            throw;
        }
        if (! forced.get())
            failWriting (out, "Project write failed; previous file was preserved");
        return;
    }

    if (! out.finish (true))
        failWriting (out, "Project write failed; previous file was preserved");
}

void writeZip (const juce::File& folder, const juce::File& archive)
{
    ArchiveWriter writer (archive);

    // Links are not followed: the staging folder only ever holds plain files of the save.
    struct Collected
    {
        juce::File file;
        juce::String name;
    };
    std::vector<Collected> collected;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
        collected.push_back ({ file, file.getRelativePathFrom (folder).replaceCharacter ('\\', '/') });
    std::sort (collected.begin(), collected.end(), [] (const Collected& a, const Collected& b) { return memberComesBefore (a.name, b.name); });

    for (const auto& member : collected)
        writer.addFile (member.name, member.file);
    writer.finish();
}

//==============================================================================
namespace
{
// The members whose bytes a walk only had to sum (written nowhere): stepped over on the way, so
// that the walk reads the headers and the members it extracts, and summed afterwards, several at a
// time, from the file the walk opened (`file`, kept open for that). Each member's `checksum` is
// the one its header states.
struct SteppedOverMembers
{
    std::unique_ptr<zorvi::audio::RegularFileStream> file;
    std::vector<ArchiveMember> members;
    juce::int64 bytes = 0;
};

// readZip's walk; with `readMemberBytes` false every header is read and checked as readZip checks
// it, but the members' bytes are stepped over, neither read nor summed. With `steppedOver`, the
// members whose bytes are only summed go there instead of being read (see SteppedOverMembers).
void walkZip (const juce::File& archive,
              const juce::File& destination,
              bool verifyOnly,
              const std::function<void (float)>& progress,
              std::vector<ArchiveMember>* members,
              bool extractMedia,
              bool readMemberBytes,
              SteppedOverMembers* steppedOver = nullptr)
{
    // The archive is a path from outside (the command line, a drop, the chooser, the recent list):
    // only a regular file is read, opened without blocking, so a named pipe or a device in its
    // place is refused at once instead of holding the open (and the quit, which waits for it). Its
    // size is the one the opened descriptor has, so the file checked is the file read.
    auto problem = zorvi::audio::RegularFileStream::Problem::none;
    auto stream = zorvi::audio::RegularFileStream::open (archive, problem);
    if (stream == nullptr)
    {
        if (problem == zorvi::audio::RegularFileStream::Problem::notARegularFile)
            fail (ProjectFailureKind::notAFile, "Not a project file");
        fail (ProjectFailureKind::cannotRead, "Cannot open project");
    }
    auto& in = *stream;
    if (steppedOver != nullptr)
        steppedOver->file = std::move (stream);

    const auto archiveSize = in.getTotalLength();
    if (archiveSize < emptyArchiveBytes)
        fail (ProjectFailureKind::notAnArchive, "Truncated project");

    // Every member must end before the end record, which is the commit mark of a finished write.
    const auto membersEnd = archiveSize - endRecordBytes;

    std::uint8_t field[localHeaderFixedBytes] {};
    in.setPosition (membersEnd);
    readPadded (in, field, 4);
    if (readLe32 (field) != endRecordSignature)
        fail (ProjectFailureKind::notAnArchive, "Missing project commit record");
    in.setPosition (0);

    // Opened at the first member, so that an archive refused before any member is written leaves
    // the destination untouched and reports its own fault.
    std::unique_ptr<Extractor> extractor;

    std::unordered_set<std::string> names;
    std::vector<std::uint8_t> nameBytes (maxNameBytes);
    std::vector<std::uint8_t> extra (65535);
    juce::HeapBlock<char> buffer (chunkBytes);
    std::vector<ArchiveMember> passed;

    for (int count = 0;;)
    {
        const auto headerOffset = in.getPosition();
        readPadded (in, field, 4);
        const auto signature = readLe32 (field);

        if (signature == centralHeaderSignature)
        {
            if (count > 0)
            {
                if (members != nullptr)
                    members->swap (passed);
                return;
            }
            fail (ProjectFailureKind::notAnArchive, "Empty project");
        }

        if (signature != localHeaderSignature)
            fail (ProjectFailureKind::notAnArchive, "Invalid project member header");

        // version, flags, method, time, date, CRC-32, compressed size, uncompressed size, name
        // length, extra length
        readPadded (in, field, 26);
        const auto flags = readLe16 (field + 2);
        const auto method = readLe16 (field + 4);
        const auto expectedCrc = readLe32 (field + 10);
        std::uint64_t compressedSize = readLe32 (field + 14);
        std::uint64_t uncompressedSize = readLe32 (field + 18);
        const auto nameLength = (std::size_t) readLe16 (field + 22);
        const auto extraLength = (std::size_t) readLe16 (field + 24);

        if ((flags & ~flagUtf8Name) != 0 || method != 0 || nameLength == 0 || nameLength > maxNameBytes)
            fail (ProjectFailureKind::notAnArchive, "Unsupported project archive profile");

        if (readPadded (in, nameBytes.data(), nameLength) != nameLength)
            fail (ProjectFailureKind::notAnArchive, "Truncated member name");

        // The whole name, zero bytes included, must be one of the project's own names; a zero byte
        // is refused rather than cutting the name short.
        MemberPath path;
        const std::string name (reinterpret_cast<const char*> (nameBytes.data()), nameLength);
        if (! parseMemberName (name.data(), name.size(), path) || ! names.insert (name).second)
            fail (ProjectFailureKind::notAnArchive, "Unsafe or duplicate project path");

        readPadded (in, extra.data(), extraLength);

        const bool compressedInZip64 = compressedSize == sizeInZip64Record;
        const bool uncompressedInZip64 = uncompressedSize == sizeInZip64Record;

        std::size_t walk = 0;
        while (extraLength - walk >= 4)
        {
            const auto id = readLe16 (extra.data() + walk);
            const std::size_t dataSize = readLe16 (extra.data() + walk + 2);
            const auto dataStart = walk + 4;
            if (dataSize > extraLength - dataStart)
                fail (ProjectFailureKind::notAnArchive, "Invalid project extra field");

            if (id == zip64ExtraId)
            {
                std::size_t used = 0;
                if (uncompressedInZip64)
                {
                    if (dataSize < 8)
                        fail (ProjectFailureKind::notAnArchive, "Missing ZIP64 size");
                    uncompressedSize = readLe64 (extra.data() + dataStart);
                    used = 8;
                }
                if (compressedInZip64)
                {
                    if (dataSize - used < 8)
                        fail (ProjectFailureKind::notAnArchive, "Missing ZIP64 size");
                    compressedSize = readLe64 (extra.data() + dataStart + used);
                }
            }

            walk = dataStart + dataSize;
        }

        // Every bound is a difference against the members' end, never a sum, so no hostile size
        // or offset can overflow.
        const auto dataStart = headerOffset + localHeaderFixedBytes + (juce::int64) nameLength + (juce::int64) extraLength;
        if (walk != extraLength
            || uncompressedSize > (std::uint64_t) std::numeric_limits<juce::int64>::max()
            || uncompressedSize != compressedSize
            || dataStart > membersEnd
            || (juce::int64) uncompressedSize > membersEnd - dataStart)
            fail (ProjectFailureKind::notAnArchive, "Invalid media size");

        const auto size = (juce::int64) uncompressedSize;

        if (! readMemberBytes)
        {
            in.setPosition (dataStart + size);
            if (members != nullptr)
                passed.push_back ({ juce::String::fromUTF8 (name.data(), (int) name.size()), dataStart, size, expectedCrc });
            if (++count >= maxMembers)
                fail (ProjectFailureKind::notAnArchive, "Too many project members");
            continue;
        }

        if (steppedOver != nullptr && (verifyOnly || ! (extractMedia || path.folder != "media")))
        {
            in.setPosition (dataStart + size);
            steppedOver->members.push_back ({ juce::String::fromUTF8 (name.data(), (int) name.size()), dataStart, size, expectedCrc });
            steppedOver->bytes += size;
            if (members != nullptr)
                passed.push_back (steppedOver->members.back());
            if (++count >= maxMembers)
                fail (ProjectFailureKind::notAnArchive, "Too many project members");
            continue;
        }

        VerifyStream verifier;
        std::unique_ptr<DescriptorOutputStream> file;
        juce::OutputStream* out = &verifier;
        if (! verifyOnly && (extractMedia || path.folder != "media"))
        {
            if (extractor == nullptr)
                extractor = std::make_unique<Extractor> (destination);
            file = extractor->create (path);
            out = file.get();
        }

        std::uint32_t checksum = 0;
        for (auto remaining = size; remaining > 0;)
        {
            const auto want = (int) std::min<juce::int64> (remaining, (juce::int64) chunkBytes);
            const auto got = in.read (buffer.get(), want);
            if (got <= 0)
                fail (ProjectFailureKind::readWrite, "Project media read/write failed");
            // A write that fails goes to the temporary folder (full, or over the user's quota or
            // file size limit), never to the project file.
            if (! out->write (buffer.get(), (size_t) got))
                fail (ProjectFailureKind::stagingUnwritable, "Cannot restore project media");

            checksum = crc (checksum, buffer.get(), (size_t) got);
            remaining -= got;

            // The end records always follow, so the fraction stays below 1 even where a large
            // archive's offsets round to the same float.
            if (progress)
                progress (std::min ((float) ((double) in.getPosition() / (double) archiveSize), belowOne));
        }

        if (checksum != expectedCrc)
            fail (ProjectFailureKind::audioChecksum, "Project checksum mismatch");

        if (file != nullptr && ! file->close())
            fail (ProjectFailureKind::stagingUnwritable, "Cannot restore project media");

        if (members != nullptr)
            passed.push_back ({ juce::String::fromUTF8 (name.data(), (int) name.size()), dataStart, size, checksum });

        if (++count >= maxMembers)
            fail (ProjectFailureKind::notAnArchive, "Too many project members");
    }
}

// Sums `members` of the archive open as `file`, several at a time, each a chunk at a time, and
// fails as the walk would have failed at the first of them (in the archive's order) whose bytes
// cannot be read or do not give the checksum its header states. A member whose entry in `sums` is
// that checksum is taken as summed. Progress goes on from `walkedBytes` (what the walk read) as the
// members are summed, reported on the calling thread.
void checkSums (zorvi::audio::RegularFileStream& file, const std::vector<ArchiveMember>& members,
                const std::vector<std::optional<std::uint32_t>>* sums, const std::function<void (float)>& progress, juce::int64 walkedBytes)
{
    if (members.empty())
        return;
    enum Outcome : char
    {
        matching,
        unreadable,
        mismatching
    };
    std::vector<Outcome> outcomes (members.size(), matching);
    const auto descriptor = file.getDescriptor();
    const auto archiveSize = (double) file.getTotalLength();
    const auto caller = std::this_thread::get_id();
    std::atomic<juce::int64> summed { 0 };
    runInParallel (members.size(), [&] (size_t k) {
        const auto& member = members[k];
        if (sums != nullptr && k < sums->size() && (*sums)[k] == member.checksum)
            return;
        const std::unique_ptr<char[]> buffer (new char[chunkBytes]);
        std::uint32_t checksum = 0;
        for (juce::int64 done = 0; done < member.size;)
        {
            const auto piece = (size_t) std::min<juce::int64> (member.size - done, (juce::int64) chunkBytes);
            if (! zorvi::audio::readAllAt (descriptor, buffer.get(), piece, member.offset + done))
            {
                outcomes[k] = unreadable;
                return;
            }
            checksum = crc (checksum, buffer.get(), piece);
            done += (juce::int64) piece;
            const auto total = summed += (juce::int64) piece;
            if (progress && std::this_thread::get_id() == caller)
                progress (std::min ((float) ((double) (walkedBytes + total) / archiveSize), belowOne));
        }
        if (checksum != member.checksum)
            outcomes[k] = mismatching;
    });
    for (const auto outcome : outcomes)
    {
        if (outcome == unreadable)
            fail (ProjectFailureKind::readWrite, "Project media read/write failed");
        if (outcome == mismatching)
            fail (ProjectFailureKind::audioChecksum, "Project checksum mismatch");
    }
}

void checkSteppedOver (const SteppedOverMembers& steppedOver, const std::function<void (float)>& progress, juce::int64 walkedBytes)
{
    if (! steppedOver.members.empty())
        checkSums (*steppedOver.file, steppedOver.members, nullptr, progress, walkedBytes);
}
} // namespace

struct UnsummedMembers::Walked
{
    SteppedOverMembers steppedOver;
};

UnsummedMembers::UnsummedMembers() = default;
UnsummedMembers::~UnsummedMembers() = default;

const std::vector<ArchiveMember>& UnsummedMembers::getMembers() const noexcept
{
    static const std::vector<ArchiveMember> none;
    return walked != nullptr ? walked->steppedOver.members : none;
}

void UnsummedMembers::check (const std::vector<std::optional<std::uint32_t>>* sums)
{
    if (walked == nullptr)
        return;
    checkSums (*walked->steppedOver.file, walked->steppedOver.members, sums, {}, 0);
    walked.reset();
}

void readZip (const juce::File& archive,
              const juce::File& destination,
              bool verifyOnly,
              const std::function<void (float)>& progress,
              std::vector<ArchiveMember>* members,
              bool extractMedia,
              UnsummedMembers* unsummed)
{
    // The members only summed are summed after the walk, on several threads; the walk's progress
    // counts the bytes it read, not those it stepped over. The list of members goes to the caller
    // only once every member passed.
    SteppedOverMembers steppedOver;
    std::vector<ArchiveMember> walkedMembers;
    std::function<void (float)> walkProgress;
    juce::int64 walked = 0;
    if (progress)
        walkProgress = [&] (float fraction) {
            const auto total = (double) steppedOver.file->getTotalLength();
            walked = std::max<juce::int64> (0, (juce::int64) ((double) fraction * total) - steppedOver.bytes);
            progress (std::min ((float) ((double) walked / total), belowOne));
        };
    try
    {
        walkZip (archive, destination, verifyOnly, walkProgress, members != nullptr ? &walkedMembers : nullptr, extractMedia, true,
                 &steppedOver);
    }
    catch (...)
    {
        // A member stepped over lies before the walk's fault: its own fault is the one the
        // archive meets first.
        if (steppedOver.file != nullptr)
            checkSteppedOver (steppedOver, {}, 0);
        throw;
    }
    if (unsummed != nullptr && ! extractMedia && ! verifyOnly)
    {
        // Only media members are stepped over then: their reader sums them.
        unsummed->walked = std::make_unique<UnsummedMembers::Walked>();
        unsummed->walked->steppedOver = std::move (steppedOver);
    }
    else
    {
        checkSteppedOver (steppedOver, progress, walked);
    }
    if (members != nullptr)
        members->swap (walkedMembers);
}

void checkZipLayout (const juce::File& archive, const std::vector<ArchiveMember>* written)
{
    std::vector<ArchiveMember> found;
    walkZip (archive, {}, true, {}, written != nullptr ? &found : nullptr, true, false);
    if (written == nullptr)
        return;

    // Every header must state what the writer wrote: a checksum field that is not the member's
    // (a patch gone astray) is what the open would refuse; any other difference is a write that
    // went wrong.
    if (found.size() != written->size())
        fail (ProjectFailureKind::readWrite, "Project write failed; previous file was preserved");
    for (size_t k = 0; k < found.size(); ++k)
    {
        const auto& a = found[k];
        const auto& b = (*written)[k];
        if (a.name != b.name || a.offset != b.offset || a.size != b.size)
            fail (ProjectFailureKind::readWrite, "Project write failed; previous file was preserved");
        if (a.checksum != b.checksum)
            failChecksum();
    }
}

//==============================================================================
namespace
{
const char* const stagingFolderPrefix = "zorvi-project-";
} // namespace

Directory::Directory()
{
    juce::String error;
    const auto made = createPrivateTemporaryFolder (stagingFolderPrefix, error);
    if (made.descriptor < 0)
        fail (ProjectFailureKind::stagingUnwritable, "Cannot create project staging directory");
    folder = made.entry;
    lockDescriptor = made.descriptor;
}

Directory::~Directory()
{
    // A destructor must not throw; a folder that cannot be listed for want of memory stays behind
    // in the temporary folder rather than end the program.
    try
    {
        folder.deleteRecursively();
    }
    catch (...)
    {
    }
    if (lockDescriptor >= 0)
        ::close (lockDescriptor);
}

int removeAbandonedStagingFolders (int minimumAgeSeconds)
{
    return removeAbandonedPrivateFolders (stagingFolderPrefix, minimumAgeSeconds);
}

//==============================================================================
bool VerifyStream::setPosition (juce::int64 newPosition)
{
    position = newPosition;
    return true;
}

bool VerifyStream::write (const void*, size_t numBytes)
{
    position += (juce::int64) numBytes;
    return true;
}
} // namespace zorvi::project
