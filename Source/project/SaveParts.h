#pragma once

#include <JuceHeader.h>

namespace zorvi::project
{
/** What a save may take its parts from, and the parts it had to go without. A save never fails
    whole because one part cannot be had: an imported source that is neither where the work names it
    nor in the file last saved or opened is left out, and the project is written with everything
    else (every cell built from it included: a cell's audio is a member of its own), its import no
    longer pointing at the source it lost. Filled by the save's thread, read after it returned. */
struct SaveParts
{
    /** In: the file last saved or opened is not read at all (its drive stopped answering: a look at
        it could hold the save for as long as the drive pleases). Every cell is encoded from the open
        work, and a source or instrument state only that file held is gone with it. */
    bool withoutPreviousFile = false;

    /** Out: each imported source the save went without, its cause in the save's words
        ("The imported stem /path/kick.wav was moved or deleted"), in the import's order. */
    juce::StringArray sourcesLeftOut;
};

/** What a finished save tells of the sources it went without: "" when none, else "Saved without
    the imported stem kick.wav (the cells built from it are in the project): <the cause>", one
    sentence for each, joined by "; ". */
juce::String describeSourcesLeftOut (const SaveParts& parts);
} // namespace zorvi::project
