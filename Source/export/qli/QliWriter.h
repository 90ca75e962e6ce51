#pragma once

#include "export/qli/QliRecords.h"

#include <cstddef>
#include <functional>

// The instrument-file writer: validates a record, streams its audio block by block through
// XChaCha20-Poly1305 into a private temporary file beside the target, makes it durable and publishes
// it under the target name with a hard link, so an existing file is never replaced and a failed or
// cancelled write leaves no file behind.
namespace tovrin::qli
{
/** Writes one instrument file at path (UTF-8, the final name). Throws Error on every failure, and
    passes on any exception the source throws; in every failure the target is not created (or is
    removed again when publication could not be completed) and no temporary file remains.

    Runs on the calling thread and calls source and cancel synchronously on it; calls for different
    targets share nothing and may run at the same time. cancel may be empty; it is polled before
    anything else, before each audio block and once more after the file is closed. While the audio
    is streamed, a few helper threads of the call (one fewer than the cores, at most four) encrypt,
    authenticate and write the filled blocks side by side, and one more syncs the file every few
    tens of megabytes; they have ended before the call returns or throws. Every sync goes through
    getSystemCalls().syncDescriptor, and any that fails fails the write.

    keyId identifies the caller's wrapping key and must be non-zero; the file format carries no key
    identifier, so it only guards against an unconfigured key. formatOption is reserved for a
    player-side option: the files written now hold the same bytes whatever its value.

    Memory: the metadata plus up to six block buffers of 4 x channels x 16384 bytes (two more than
    the helper threads: blocks are filled while others are sealed and written), whatever the length
    of the audio; keys and audio buffers are wiped before they are released. */
void writeFile (const std::string& path,
                const Instrument& instrument,
                const AudioSource& source,
                std::uint32_t keyId,
                const Key& wrappingKey,
                bool formatOption,
                const Limits& limits,
                const CancelCheck& cancel);

/** 16 bytes from the system random source; throws IoFailure "System random generator failed". */
Identity randomId();

/** The operating-system calls the writer depends on. Production uses getentropy, fsync, link and
    unlink; tests replace single entries through ScopedSystemCallsOverride to make a file
    reproducible or to inject a failure. Each entry has the contract of the POSIX call it stands
    for (return 0 or -1 with errno set). */
struct SystemCalls
{
    std::function<int (void* buffer, std::size_t length)> getEntropy;
    std::function<int (int descriptor)> syncDescriptor;
    std::function<int (const char* existingPath, const char* newPath)> linkPath;
    std::function<int (const char* path)> unlinkPath;
};

/** The calls in use. */
const SystemCalls& getSystemCalls();

/** Test seam: replaces the non-empty entries of the given calls for the lifetime of the object and
    restores the previous ones afterwards. Not thread-safe: install it only while no write runs. */
class ScopedSystemCallsOverride
{
public:
    explicit ScopedSystemCallsOverride (const SystemCalls& replacements);
    ~ScopedSystemCallsOverride();
    ScopedSystemCallsOverride (const ScopedSystemCallsOverride&) = delete;
    ScopedSystemCallsOverride& operator= (const ScopedSystemCallsOverride&) = delete;

private:
    SystemCalls previous;
};
} // namespace tovrin::qli
