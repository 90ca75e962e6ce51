#pragma once

#include "project/PrivateTemporaryFolder.h"

#include <JuceHeader.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace zorvi::test
{
/** While alive, the temporary folder takes no new entry, as a full one does ("No space left on
    device"): the program's own makes of folders and files there fail (the staging folders, the kept
    instrument states); everything else is made as ever. */
class FullTemporaryFolder
{
public:
    FullTemporaryFolder()
    {
        const auto temporary = juce::File::getSpecialLocation (juce::File::tempDirectory);
        const auto full = [temporary] (const char* path) {
            return juce::File (juce::String::fromUTF8 (path)).getParentDirectory() == temporary;
        };
        zorvi::project::NoReplaceCalls calls;
        calls.makeFolder = [full] (const char* path, unsigned int mode) {
            if (full (path))
            {
                errno = ENOSPC;
                return -1;
            }
            return ::mkdir (path, (mode_t) mode);
        };
        calls.createFile = [full] (const char* path, int flags, unsigned int mode) {
            if (full (path))
            {
                errno = ENOSPC;
                return -1;
            }
            return ::open (path, flags, (mode_t) mode);
        };
        override = std::make_unique<zorvi::project::ScopedNoReplaceCallsOverride> (calls);
    }

private:
    std::unique_ptr<zorvi::project::ScopedNoReplaceCallsOverride> override;
};
} // namespace zorvi::test
