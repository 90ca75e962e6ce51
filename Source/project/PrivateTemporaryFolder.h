#pragma once

#include <JuceHeader.h>

namespace zorvi::project
{
/** Creates a new folder in the temporary folder that only its owner may enter (mode 0700), named
    prefix + 32 hex digits of a random version-4 UUID, as mkdtemp does: a name nobody can predict,
    and never a folder that already existed. The random bytes come from the system's entropy
    source. Returns the folder, or an empty File with the system's reason in `error`. Any thread. */
juce::File createPrivateTemporaryFolder (const juce::String& prefix, juce::String& error);
} // namespace zorvi::project
