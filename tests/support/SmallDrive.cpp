/*
 * Runs the unshare tool as a child process to give a test a size-limited memory file system in a
 * namespace of its own. The probe tries the bare namespace with a command that does nothing; the
 * real run mounts a tmpfs there and starts the current executable again with a test filter. Both
 * judge the child by its exit status.
 */
#include "support/SmallDrive.h"

#include "support/ChildProcess.h"
#include "support/TestHelpers.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zorvi::test
{
namespace
{
const juce::File unshare ("/usr/bin/unshare");

bool passed (int status)
{
    return status != -1 && WIFEXITED (status) && WEXITSTATUS (status) == 0;
}
} // namespace

std::optional<juce::String> findWhyNoSmallDrive (const juce::File& log)
{
    ScopedChildProcess probe;
    if (! unshare.existsAsFile() || ! probe.start ({ unshare.getFullPathName(), "-rm", "true" }, log))
        return juce::String ("no unshare here to mount a small drive");
    if (! passed (probe.waitForExit (30000)))
        return "this system lets no user mount a small drive of their own: " + log.loadFileAsString();
    return std::nullopt;
}

bool runOnSmallDrive (const juce::File& drive, const juce::String& size, const char* variable, const juce::String& filter,
                      const juce::File& log)
{
    const ScopedEnvironmentVariable named (variable, drive.getFullPathName());
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    ScopedChildProcess run;
    // The shell takes the first argument after the script as $0, so the quoted paths may hold
    // spaces. A failed mount stops at the && and no test runs; exec makes the test's exit status
    // the one that passed() sees.
    if (! run.start ({ unshare.getFullPathName(), "-rm", "sh", "-c",
                       "mount -t tmpfs -o size=" + size + " zq-small \"$0\" && exec \"$1\" --gtest_also_run_disabled_tests --gtest_filter=" + filter,
                       drive.getFullPathName(), self.getFullPathName() },
                     log))
        return false;
    return passed (run.waitForExit (120000));
}

bool fillDrive (const juce::File& folder)
{
    const int descriptor = ::open (folder.getChildFile ("filler").getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return false;
    std::vector<char> block (4096, 'x');
    bool full = true;
    // Each refusal for want of room halves the block: 4096, 2048, down to 1. When even 1 byte is
    // refused, size becomes 0 and the loop ends.
    for (size_t size = block.size(); size > 0;)
    {
        if (::write (descriptor, block.data(), size) < 0)
        {
            if (errno != ENOSPC)
            {
                full = false;
                break;
            }
            size /= 2; // the last blocks, to the last byte
        }
    }
    ::close (descriptor);
    return full;
}
} // namespace zorvi::test
