#pragma once

#include <JuceHeader.h>

namespace zorvi::test
{
/** A folder whose paths stop answering for the window's outside-path work: every piece of that work
    (zorvi::ui::askOutsidePath and the like) on a path inside `folder` waits, on its own thread, until
    release(), as it would in the system for a drive that stopped answering. Work on other paths
    runs as ever. One at a time; the destructor releases what it holds and waits until it has left. */
class HeldOutsidePaths
{
public:
    explicit HeldOutsidePaths (const juce::File& folder);
    ~HeldOutsidePaths();

    /** How many pieces of work wait now. Any thread. */
    int held() const;
    /** Lets the waiting work go on, and all later work on the folder's paths run. */
    void release();

    JUCE_DECLARE_NON_COPYABLE (HeldOutsidePaths)
};
} // namespace zorvi::test
