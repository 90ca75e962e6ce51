/*
 * Decides where a hosted instrument's state lives in a project and how much of it may be read
 * back. On a save, a state either goes into the INSTRUMENT element as text or is moved out to be
 * stored as a member. On a restore, the available memory is turned into a byte limit, the stored
 * file is read within it, and a failure becomes the text shown to the user. The only state shared
 * between calls is the atomic memory override, which takes the place of the system's figure while
 * it is zero or more.
 */
#include "project/ProjectInstrumentState.h"
#include "project/CheckedXml.h"
#include "project/ReadLimits.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <limits>
#include <new>

namespace zorvi::project
{
const char* const instrumentStateMemberName = "sources/999999999.state";

std::optional<KeptInstrument> findKeptInstrument (const juce::String& editorStateXml)
{
    if (editorStateXml.isEmpty())
        return std::nullopt;
    const auto held = parseCheckedXml (editorStateXml);
    const auto* instrument = held != nullptr ? findChildIgnoringCase (*held, "INSTRUMENT") : nullptr;
    if (instrument == nullptr || instrument->getStringAttribute ("identifier").isEmpty())
        return std::nullopt;
    // The name is only shown: as long as a name may be.
    return KeptInstrument { instrument->getStringAttribute ("identifier"), limitNameLength (instrument->getStringAttribute ("name")) };
}

// Exactly 4194304 bytes still goes inline; one byte more moves the block into `large`, which must
// then reach the save along with the element, since the element holds only the member's name. The
// inline path leaves `large` untouched.
void setInstrumentState (juce::XmlElement& instrument, juce::MemoryBlock&& state, LargeInstrumentState& large)
{
    if (state.getSize() <= maxInlineInstrumentStateBytes)
    {
        instrument.setAttribute ("state", state.toBase64Encoding());
        return;
    }
    instrument.setAttribute ("stateMember", instrumentStateMemberName);
    large.bytes = std::make_shared<const juce::MemoryBlock> (std::move (state));
}

// With 6000000000 bytes available the limit is 1000000000; with 18000000000 the quotient
// 3000000000 is cut to 2147483647.
juce::int64 instrumentStateReadLimit (juce::int64 availableMemoryBytes) noexcept
{
    constexpr juce::int64 hostLimit = std::numeric_limits<int>::max();
    return std::clamp (availableMemoryBytes / instrumentStateRestorePeakMultiple, (juce::int64) 0, hostLimit);
}

namespace
{
/** The figure a test put in place of the system's, or -1. */
std::atomic<juce::int64> availableMemoryOverride { -1 };
} // namespace

juce::int64 readAvailableMemoryBytes (const juce::File& meminfo)
{
    // Read line by line as it is made: /proc/meminfo gives no size, so a reader that goes by the
    // size (the framework's file stream) sees it empty.
    if (auto* file = std::fopen (meminfo.getFullPathName().toRawUTF8(), "r"))
    {
        char line[256];
        long long kilobytes = 0;
        bool found = false;
        // The blank in the format matches any run of spaces, and the result is 1 only once the
        // label has matched and a number was converted, so other lines are passed over.
        while (! found && std::fgets (line, sizeof (line), file) != nullptr)
            found = std::sscanf (line, "MemAvailable: %lld kB", &kilobytes) == 1;
        std::fclose (file);
        if (found && kilobytes > 0)
            return (juce::int64) kilobytes * 1024;
    }
    return (juce::int64) juce::SystemStats::getMemorySizeInMegabytes() * 1024 * 1024 / 2;
}

juce::int64 availableMemoryBytes()
{
    // What the system can give without swapping, page cache included.
    const auto overridden = availableMemoryOverride.load();
    return overridden >= 0 ? overridden : readAvailableMemoryBytes (juce::File ("/proc/meminfo"));
}

// A negative figure is raised to 0, because below zero means no override. Keeping the exchanged
// value lets overrides nest, provided they end in reverse order.
ScopedAvailableMemoryOverride::ScopedAvailableMemoryOverride (juce::int64 bytes)
    : previous (availableMemoryOverride.exchange (juce::jmax ((juce::int64) 0, bytes)))
{
}

ScopedAvailableMemoryOverride::~ScopedAvailableMemoryOverride()
{
    availableMemoryOverride = previous;
}

juce::String describeUnreadInstrumentState (const juce::String& instrumentName, StoredStateRead outcome, juce::int64 sizeBytes)
{
    // Whole megabytes of 10^6 bytes, at least 1.
    const auto megabytes = juce::jmax ((juce::int64) 1, (sizeBytes + 500000) / 1000000);
    const auto reason = outcome == StoredStateRead::tooLarge
                            ? "Its state of " + juce::String (megabytes) + " MB needs more memory than is available now."
                            : juce::String ("Its state cannot be read.");
    return "Instrument not restored: " + instrumentName + ". " + reason
           + " Recorded audio is available; instrument state is retained in the project.";
}

// Bytes are handed out only with `read`; every other outcome leaves `state` empty. An empty file
// counts as read.
StoredStateRead readStoredInstrumentState (const juce::File& file, juce::int64 limitBytes, juce::MemoryBlock& state,
                                           juce::int64& sizeBytes)
{
    state.reset();
    sizeBytes = -1;
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return StoredStateRead::unreadable;

    // The size of the open file itself, not of its name: what the reading below can meet.
    sizeBytes = in.getTotalLength();
    if (sizeBytes < 0)
        return StoredStateRead::unreadable;
    if (sizeBytes > limitBytes)
        return StoredStateRead::tooLarge;

    try
    {
        // The size is already set here, so a failed allocation can still be reported with its
        // megabytes.
        state.setSize ((size_t) sizeBytes);
    }
    catch (const std::bad_alloc&)
    {
        state.reset();
        return StoredStateRead::tooLarge;
    }

    auto* bytes = static_cast<char*> (state.getData());
    for (juce::int64 done = 0; done < sizeBytes;)
    {
        // The stream takes an int count, so 40000000 bytes are asked for as 16777216, 16777216 and
        // 6445568.
        const auto chunk = (int) std::min<juce::int64> (sizeBytes - done, 1 << 24);
        const auto got = in.read (bytes + done, chunk);
        // A file cut short after its size was taken ends here instead of looping forever.
        if (got <= 0)
        {
            state.reset();
            return StoredStateRead::unreadable;
        }
        done += got;
    }
    return StoredStateRead::read;
}
} // namespace zorvi::project
