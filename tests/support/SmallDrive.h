#pragma once

#include <JuceHeader.h>

#include <optional>

// A small drive of a test's own: a memory file system mounted in a user and mount namespace of the
// test program's own (unshare -rm), for the part of a test that meets a full drive. The part runs
// as a disabled test of the same program in a child, which finds the drive's folder in an
// environment variable.
namespace zorvi::test
{
/** Why no small drive can be made here (no unshare, or the system lets no user make one), or
    nothing when one can. `log` receives what the probe printed. */
std::optional<juce::String> findWhyNoSmallDrive (const juce::File& log);

/** Runs this program's disabled test `filter` in a child with a memory file system of `size` (as
    mount takes it, "256k") mounted at `drive` (an existing folder), named to the child in the
    environment variable `variable`; true when the child passed. Its output goes to `log`. */
bool runOnSmallDrive (const juce::File& drive, const juce::String& size, const char* variable, const juce::String& filter,
                      const juce::File& log);

/** Fills the drive of `folder` to its last byte with a file of its own, "filler"; false when a
    write failed otherwise than for want of room. */
bool fillDrive (const juce::File& folder);
} // namespace zorvi::test
