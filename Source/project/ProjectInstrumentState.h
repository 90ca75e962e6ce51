#pragma once

#include <JuceHeader.h>

#include <memory>
#include <optional>

// The hosted instrument's state in a project. A state of up to maxInlineInstrumentStateBytes is
// held by the INSTRUMENT element itself ("state", base64), as projects always held it; a larger one
// (a sampler that keeps its samples in its state reaches hundreds of megabytes) is stored as an
// archive member of its own, named by the element's "stateMember", where the project document's
// size limit does not apply. An open keeps that member in the project's extracted folder; the
// instrument's restore reads it from there, within a limit that the memory available allows.
namespace zorvi::project
{
class Directory;

/** The largest state the INSTRUMENT element holds itself. Instruments' states are kilobytes to a
    few megabytes; a larger one would bring the document towards its own size limit. */
constexpr size_t maxInlineInstrumentStateBytes = 4 * 1024 * 1024;

/** The archive member of a state stored on its own: a name in the sources folder, numbered beyond
    any source a project holds. Earlier versions of the program accept the member there and ignore
    it (an open reads only the sources the document lists), so they still open such a project, only
    without the instrument's state. */
extern const char* const instrumentStateMemberName;

/** An opened project's instrument state read and made ready to hand over ahead of its restore
    (ProjectInstrument.cpp). */
struct PreparedInstrumentRestore;

/** A state stored on its own, as a file: the member of an opened project's extracted folder, or
    the file a save wrote it to. `folder` keeps the file for as long as the holder lives. */
struct StoredInstrumentState
{
    std::shared_ptr<Directory> folder;
    juce::File file;
};

/** The instrument state a save stores as a member of its own. Made by the save command on the
    message thread, used by the save on its job thread, read by the command's completion after the
    job has ended; never by two threads at once. */
struct LargeInstrumentState
{
    /** The state as the host handed it over, for the save to write; or null. */
    std::shared_ptr<const juce::MemoryBlock> bytes;
    /** With no bytes: the state stored before (the open project's), for the save to copy. After a
        successful save: where the state stored now is kept. */
    std::shared_ptr<const StoredInstrumentState> stored;
    /** After a save: the element named a state stored on its own that was no longer at hand, so
        the project was saved without it (and the element without the name). */
    bool leftOut = false;
    /** Set by the save command when the instrument gave no state (it stopped answering, or it
        threw), so that the state saved is the one it last gave
        (VirtualInstrumentHost::getKeptInstrumentState): when it gave it. */
    std::optional<juce::Time> lastGivenStateTime;
    /** Set by the save command when the instrument gave no state and none since the project's was
        restored into it: the save writes the state the project held for that instrument, as it was
        opened or last saved (its INSTRUMENT element's, also where the element named the same
        plug-in under another file). */
    bool projectHeldState = false;

    /** Set by the save command on the window's thread while the loaded instrument's state is still
        to be asked of it: the save's job asks it (off the window's thread, within a bound) and
        completes the INSTRUMENT element before it writes anything. */
    bool stateToAsk = false;
    /** For that ask: the state the project holds for the loaded instrument, to store should it
        give none (its element's "state" or "stateMember", and the state stored on its own). */
    std::shared_ptr<const juce::XmlElement> heldElement;
    std::shared_ptr<const StoredInstrumentState> heldStored;
    /** After the ask: why the instrument gave no state ("" when it gave one). */
    juce::String noStateReason;
    /** After the ask: the instrument gave no state and none was at hand for it (neither one it gave
        before nor the project's): the project names the instrument without a state. */
    bool savedWithoutState = false;
};

/** The instrument an open project names and keeps (its "identifier" and "name"). */
struct KeptInstrument
{
    juce::String identifier, name;
};

/** The instrument the project's editor state (`projectEditorStateXml`) names, when it names one
    (an INSTRUMENT element with an identifier). While no instrument is loaded, a save writes that
    element again as it was: the instrument whose restore found it missing, or whose stored state
    was refused or too large, keeps its state through every save until the user chooses another
    instrument. Nothing for an empty or unreadable text. Any thread. */
std::optional<KeptInstrument> findKeptInstrument (const juce::String& editorStateXml);

/** Puts a state the host handed over into the INSTRUMENT element: as "state" when it is small
    enough, else the element names the member ("stateMember") and the bytes move to `large`. */
void setInstrumentState (juce::XmlElement& instrument, juce::MemoryBlock&& state, LargeInstrumentState& large);

/** How many times its own size a stored state may take in memory at the restore's peak, every copy
    counted, while the instrument is handed it (the state's bytes decoded from base64 are 3/4 of its
    size). While the open's job makes what the instrument is handed: the stored state, its checked
    tree (its text, the same size again) and the instrument's bytes decoded from it (3/4): 2.75.
    While the window hands them over: the decoded bytes (3/4; the hosting reads them in place), the
    copy the framework's VST3 wrapper in the instrument reads them into (3/4, and as much again
    while that copy grows), the instrument's own copy (3/4) and the state it held before, which a
    sampler's default state makes about as large (3/4): 3.75. A hand-over through the hosting's own
    path from a block (the block and the hosting's tree of it, then the decoded bytes and their
    copy in its stream) reaches 5. One more leaves room for what else the instrument makes while it
    takes the state. Measured through the real open with the test instrument (bench/
    InstrumentStateRestore, open/state), above what making the instance takes. */
constexpr int instrumentStateRestorePeakMultiple = 6;

/** The most bytes a stored state may have for a restore to take it into memory now: the memory
    available divided by instrumentStateRestorePeakMultiple, and never more than the host's
    interface carries (2^31 - 1 bytes). Never negative. Its tree is bounded by the state's own size
    (HostableInstrumentState), so no state grows past that. */
juce::int64 instrumentStateReadLimit (juce::int64 availableMemoryBytes) noexcept;

/** The memory the system can hand out now without swapping (Linux: MemAvailable); failing that,
    half the physical memory. Any thread. */
juce::int64 availableMemoryBytes();

/** The same figure read from a file in the form of /proc/meminfo ("MemAvailable:   5578528 kB");
    failing that, half the physical memory. Any thread. */
juce::int64 readAvailableMemoryBytes (const juce::File& meminfo);

/** Test seam: availableMemoryBytes answers `bytes` for the object's life (so that a test of the
    restore's limit does not depend on what the rest of the system takes meanwhile); the previous
    answer comes back afterwards. Install it only while no restore runs. */
class ScopedAvailableMemoryOverride
{
public:
    explicit ScopedAvailableMemoryOverride (juce::int64 bytes);
    ~ScopedAvailableMemoryOverride();
    ScopedAvailableMemoryOverride (const ScopedAvailableMemoryOverride&) = delete;
    ScopedAvailableMemoryOverride& operator= (const ScopedAvailableMemoryOverride&) = delete;

private:
    juce::int64 previous;
};

/** What became of readStoredInstrumentState. */
enum class StoredStateRead
{
    read,
    tooLarge,
    unreadable
};

/** The restore's outcome text when a stored state was not read (`outcome` tooLarge or unreadable):
    "Instrument not restored: Big Sampler. Its state of 312 MB needs more memory than is available
    now. Recorded audio is available; instrument state is retained in the project." or, for one
    that cannot be read, "... Its state cannot be read. ...". */
juce::String describeUnreadInstrumentState (const juce::String& instrumentName, StoredStateRead outcome, juce::int64 sizeBytes);

/** Reads a stored state into `state`. Its size is the file's own, as it stands on disk (the archive
    reader wrote exactly the member's checked bytes there); nothing is allocated for a file above
    `limitBytes`. `sizeBytes` receives that size (-1 when the file cannot be opened). Any thread. */
StoredStateRead readStoredInstrumentState (const juce::File& file, juce::int64 limitBytes, juce::MemoryBlock& state,
                                           juce::int64& sizeBytes);
} // namespace zorvi::project
