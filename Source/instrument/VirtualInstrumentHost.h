#pragma once

#include <JuceHeader.h>

#include "instrument/InstrumentRenderWatch.h"
#include "instrument/KnownPlugins.h"

#include <array>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace zorvi
{

//==============================================================================
// The plug-in cache and the files of the isolated scan, shared by the host and the scan worker.

/** The options of the user-preferences file, which holds the plug-in cache. */
juce::PropertiesFile::Options getHostPreferencesOptions();
/** The crash-marker file the worker's directory scanner keeps: "VST3ScanDeadMansPedal.txt" in
    "TOVRIN Sound/Zorvi Quendal" of the user's library folder. */
juce::File getDeadMansPedalFile();
/** The request file beside it, "VST3ScanRequest.txt": the one plug-in file a worker scans. */
juce::File getScanRequestFile();
/** Writes the list (types, then blacklist) as the cache value "virtualInstrumentVST3CacheV1".
    Any thread; the preferences file is locked for the whole read-change-write. Linear in the list. */
void saveKnownPluginList (const KnownPlugins& list);
/** The same for the framework's list (its types and blacklist as they are). */
void saveKnownPluginList (const juce::KnownPluginList& list);
/** Replaces the list with the cached one, read once in time linear in its length and within the
    list's bounds (KnownPlugins); false, leaving it unchanged, when the value is missing or does not
    parse. Any thread. */
bool loadKnownPluginList (KnownPlugins& list);
/** The scan-worker mode: scans the one plug-in file of the request file, saves the cache and
    returns the process exit code (0 done, 3 bad request). A preferences file it cannot read is left
    as it is, without the cache (leaveUnreadableFilesInPlace). Message thread of a worker process. */
int runVst3ScanWorker();

/** What a finished scan found: the instruments known afterwards, the files examined (every file
    handed to a worker, the skipped ones included), and the files it skipped (full paths, in scan
    order): a worker that failed, died or hung on them, or found nothing in them. */
struct ScanReport
{
    int found = 0;
    int scanned = 0;
    juce::StringArray skippedFiles;

    /** The skipped files' names ("Broken.vst3"), in scan order. */
    juce::StringArray skippedNames() const;
};

/** "Found 1 VST3 instrument  /  Scanned 3 VST3 files". */
juce::String makeScanCountsText (int found, int scanned);
/** The counts, then "  /  Skipped 2: Broken.vst3, Crasher.vst3" when files were skipped (those
    two among the three scanned). */
juce::String makeScanCompletionText (const ScanReport& report);

//==============================================================================
/** A hosted instrument's state as the framework's VST3 hosting is handed it: only what that
    hosting reads of a state, the component's and the controller's bytes, decoded (see make), so
    that the hosting hands them to the instrument as they are. Any thread; a value. */
class HostableInstrumentState
{
public:
    /** What the hosting reads of `state`, or nothing when the program refuses the state. The
        hosting (JUCE 7's VST3PluginInstance::setStateInformation) reads a state in the framework's
        binary XML form and takes from the first child of its root named "IComponent" (letter case
        ignored) and from the first named "IEditController" the whole text, which it decodes with
        MemoryBlock::fromBase64Encoding: a byte count before the first ".", then one 6-bit value for
        each character from "+" to "z". It reads nothing else: not the root's name, attributes or
        other children. So the state is read by the program's checked reader (a tree the framework's
        recursive code could not take is refused there), and those two texts are decoded here as
        the hosting's decoder decodes them, so the instrument is handed the same bytes, and nothing
        of the state's XML reaches the hosting's parser (which takes time in the square of a value's
        references) or its decoder on the message thread. A part the hosting would hand the
        instrument nothing for (no such child, or no "." in its text) is absent, as it is there.
        Refused, besides what the reader refuses: a tree larger than the block and a megabyte (the
        hosting writes the bytes as text, so its tree takes no more than its block; a text of small
        elements grows more than tenfold); a negative count, or one larger than the text's
        characters carry, which the hosting would allocate whole (a few bytes could ask for
        gigabytes, and a negative one ends the program); a count whose bits pass the hosting's int
        bit position (2^28 bytes and more), whose end it would hand over as zeros; a block that is
        not in the binary XML form (the hosting would ignore it and leave the instrument at its
        defaults, which a later save would store in its place). The empty block, which holds
        nothing, becomes the state with neither part, which the hosting ignores alike. */
    static std::optional<HostableInstrumentState> make (const juce::MemoryBlock& state);

    /** The component's bytes; null when the state holds none for it. */
    const juce::MemoryBlock* getComponentBytes() const noexcept { return component.has_value() ? &*component : nullptr; }
    /** The controller's bytes; null when the state holds none for it. */
    const juce::MemoryBlock* getControllerBytes() const noexcept { return controller.has_value() ? &*controller : nullptr; }

    /** The state in the block form the hosting writes (its getStateInformation), holding the two
        parts as they are here; the empty block when it holds neither. For an instance that takes
        a state only as a block. */
    juce::MemoryBlock makeBlock() const;

private:
    std::optional<juce::MemoryBlock> component, controller;
};

//==============================================================================
/** The processor's embedded host for VST3 instruments: the known-plug-in list and its isolated
    scan, one instrument slot (index 0) into which an instrument is loaded asynchronously, prepared
    for the device's rate and block size, rendered block by block (on the audio thread in real time
    or on a background task offline), saved and restored, and shown in an editor window.

    Threads: message thread for everything but rendering (renderSlot: audio thread in real time, a
    background task offline) and the prepare and release calls (whichever thread prepares the
    processor). Lock order: a slot's processMutex before its infoMutex; audioSettingsMutex and
    listMutex are taken alone. The processor takes its own instrument mutex around render calls;
    the host never does.

    An exception thrown by an instance while it is prepared or while it renders leaves its slot
    silent; the slot is then unloaded on the message thread and the failure reported through
    onInstrumentFailure (a real-time render only flags it: the window's timer has it unloaded).

    An instance whose render does not return (its process() never ends) holds its slot's lock for
    ever. Each render is counted (the slot's renderWatch), and one under way for the limit makes the
    instrument count as stopped answering (hasInstrumentStoppedAnswering). No call waits for it:
    every call that takes a slot's lock outside a render takes it with that limit, and not at all
    once the instrument stopped answering, and then does nothing of its work and says "The
    instrument stopped answering" (getStoppedAnsweringMessage). Such an instance is left as it is,
    never released, unloaded or destroyed, since its render may still return into it: an unload
    leaves it loaded, and the host's destructor leaves its slot to the end of the program. A save
    takes the state the instance last gave instead (getKeptInstrumentState). A render that returns
    after all ends the spell, and the slot is usable again. Calls on the message thread into the
    instance itself (its state, its editor, the block run when it is prepared) are not bounded:
    they run on the caller's thread, and an instance that never returns from them holds that
    thread. */
class VirtualInstrumentHost : private juce::AsyncUpdater
{
public:
    /** Shared with every asynchronous completion; `host` becomes null when destruction begins, and a
        completion that finds it null does nothing (not even call its callback). */
    struct AsyncLifetime
    {
        std::atomic<VirtualInstrumentHost*> host { nullptr };
    };

    /** One usable output bus of the loaded instrument. */
    struct OutputBusInfo
    {
        int busIndex = 0;
        /** First channel of the bus in the rendered output: the channels of the usable buses
            before it. */
        int firstChannel = 0;
        int channelCount = 1;
        juce::String name;
        bool enabled = true;
    };

    /** Handed to the instrument in offline mode: the position of the offline render. */
    class OfflinePlayHead : public juce::AudioPlayHead
    {
    public:
        juce::Optional<PositionInfo> getPosition() const override;

        double sampleRate = 44100.0;
        std::atomic<juce::int64> samplePosition { 0 };
    };

    /** One instrument slot. Its processMutex guards the instance, the editor window, the render
        buffer, the play head and the flags; infoMutex the description and bus list. */
    class Slot : public juce::AudioProcessorListener
    {
    public:
        ~Slot() override;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override;
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override;

        /** The instrument revision (parameter and processor changes, loads, unloads). */
        std::atomic<juce::uint64> changeCounter { 0 };
        /** Held by a render; every other taker takes it with the limit (lockSlot). */
        std::mutex processMutex;
        /** Counts the instance's renders, on the thread that renders, and the other calls into it
            under the lock (its state, its reset), on the thread that calls (see
            InstrumentRenderWatch). */
        InstrumentRenderWatch renderWatch;
        /** The asks for the instance's state running on threads of their own
            (askInstrumentState); a slot with one is left to the end of the program rather than
            destroyed, since the ask may still return into it. */
        std::atomic<int> stateAsks { 0 };
        std::mutex infoMutex;
        std::unique_ptr<juce::AudioPluginInstance> instance;
        std::unique_ptr<juce::DocumentWindow> editorWindow;
        juce::PluginDescription description;
        std::vector<OutputBusInfo> outputBuses;
        juce::AudioBuffer<float> renderBuffer;
        /** The block the render buffer has room for (its length as prepared); a block is rendered
            into it laid out for that block's length, within that room. */
        int renderBlockSize = 0;
        OfflinePlayHead playHead;
        /** Read without a lock by the snapshots. */
        std::atomic<bool> loaded { false };
        bool prepared = false;
        bool offline = false;
        /** Set by the thread on which the instance threw (any thread): the message to report, and
            the unload the message thread still owes. */
        std::atomic<int> failure { 0 };
        /** The state the instance last gave (at its load, and every getInstrumentState that
            succeeded; a state handed back to it from such a copy counts too) and when; null before
            any, and after a project's state was restored (the project holds that one). Under
            keptStateMutex, which is taken alone. Costs a copy of the state in memory. */
        std::shared_ptr<const juce::MemoryBlock> keptState;
        juce::Time keptStateTime;
        mutable std::mutex keptStateMutex;
    };

    /** The failures that make the host unload an instance: 1 while preparing, 2 while rendering. */
    enum Failure : int
    {
        noFailure = 0,
        failedWhilePreparing = 1,
        failedWhileRendering = 2
    };
    static juce::String getFailureMessage (int failure);
    /** "The instrument stopped answering": the error of a call refused because a render of the
        instance, or another call into it, has not returned for its limit. */
    static juce::String getStoppedAnsweringMessage();
    /** "The instrument is busy: try again when it has finished": the error of a call refused
        because a call into the instance that makes progress (an offline render, a reset) held it
        for longer than the caller waits (the window's thread waits no longer than the real-time
        limit). */
    static juce::String getBusyMessage();

    VirtualInstrumentHost();
    ~VirtualInstrumentHost() override;

    //==============================================================================
    // Known plug-ins (message thread)

    /** Replaces the known list with the cached one; leaves it as it is when there is none. Reads
        the cache on the calling thread, in time linear in its length. The host's own first read,
        at its construction, runs on a thread of its own instead; the first call that needs the list
        takes its result (waiting for it if it has not ended). */
    void loadPluginCache();
    /** The known VST3 instruments, by maker then name, both ignoring case: a copy of the list made
        when the known list was read, so its cost is that of the copy. Any thread. */
    std::vector<juce::PluginDescription> getAvailableInstruments() const;

    //==============================================================================
    // Loading (message thread)

    /** Creates an instance asynchronously; onDone runs once on the message thread with the outcome,
        unless the host is destroyed first. A failed load keeps the instrument already loaded. */
    void loadInstrumentAsync (int slot, const juce::PluginDescription& description,
                              std::function<void (bool, const juce::String&)> onDone);
    void unloadInstrument (int slot);

    //==============================================================================
    // Slot information (any thread unless stated)

    std::vector<OutputBusInfo> getOutputBuses (int slot) const;
    bool isInstrumentLoaded (int slot) const;
    juce::String getInstrumentName (int slot) const;
    juce::PluginDescription getInstrumentDescription (int slot) const;
    juce::uint64 getInstrumentRevision (int slot) const;
    /** Whether a real-time render of the slot's instance has been under way for the limit (half a
        second, or ten blocks of the prepared size where they take longer), or an offline render's
        block or another call into it (its state, its reset) for InstrumentRenderWatch::callLimitMs:
        it did not return, and nothing waits for it any more. Any thread, no lock. */
    bool hasInstrumentStoppedAnswering (int slot) const noexcept;
    /** The limit after which a render counts as not answering, for the prepared rate and block. */
    int getStoppedAnsweringLimitMs() const noexcept { return stoppedAnsweringLimitMs.load (std::memory_order_relaxed); }
    /** Takes `lock`, made with std::defer_lock over a mutex that a render of the slot's instance
        holds while it runs (the processor's own instrument lock), as the host takes its slots'
        locks: false, the lock not taken, once the instrument stopped answering, or when it stays
        busy for longer than the thread waits (the window's thread: the real-time limit; any
        other: InstrumentRenderWatch::callLimitMs). Any thread but the rendering one. */
    bool lockUnlessStoppedAnswering (std::unique_lock<std::mutex>& lock, int slot) const;
    /** The error of a call whose lock was refused: getStoppedAnsweringMessage() when the
        instrument stopped answering, else getBusyMessage(). Any thread. */
    juce::String describeRefusedLock (int slot) const;
    int getNumSlots() const noexcept { return (int) slots.size(); }
    /** A slot itself, for inspection; whoever touches its fields takes its locks as documented. */
    Slot& getSlot (int index) noexcept { return *slots[(size_t) index]; }

    //==============================================================================
    // State and processing mode (message thread)

    /** The instance's state, asked of it now; a copy is kept as the slot's last given state. False
        with an error when none is loaded, the instance threw, or it stopped answering (the error
        is then getStoppedAnsweringMessage()). */
    bool getInstrumentState (int slot, juce::MemoryBlock& state, juce::String& error) const;
    /** getInstrumentState asked on a thread of its own, so that an instance that never returns from
        it holds no caller: waited for until it returns, or until the instrument stopped answering
        (the ask itself counts as a call into it, judged by InstrumentRenderWatch::callLimitMs), or
        for waitLimitMs at most. False with getStoppedAnsweringMessage() when it did not return in
        that time: the ask is left to return whenever it does (keeping the state it gives, as
        getInstrumentState does), and its slot is never destroyed meanwhile. Any thread. */
    bool askInstrumentState (int slot, juce::MemoryBlock& state, juce::String& error, int waitLimitMs) const;
    /** The state the instance last gave (getInstrumentState, its load, or a state handed back to it
        that it gave before) and the time it gave it: what a save stores while it does not answer.
        False, leaving both as they are, when it gave none, or when an opened project's state was
        restored since (the project holds that one). Any thread. */
    bool getKeptInstrumentState (int slot, juce::MemoryBlock& state, juce::Time& givenAt) const;
    /** What a state is restored for; an instance that throws is reported in its terms. */
    enum class StateRestore
    {
        /** The state saved before key detection or an offline render: "The instrument state could
            not be restored after key detection". */
        afterKeyDetection,
        /** The state an opened project holds: "The instrument state could not be restored from the
            project". */
        fromProject
    };
    /** Hands the instance what the hosting reads of the state (HostableInstrumentState::make);
        "Invalid instrument state" when the program refuses it, and the instance is not touched. */
    bool setInstrumentState (int slot, const juce::MemoryBlock& state, juce::String& error,
                             StateRestore occasion = StateRestore::afterKeyDetection);
    /** The same for a state made hostable before (a restore checks and decodes the state on the
        open's job thread before it loads the instrument, and lets the stored bytes go before the
        instance is made). The framework's VST3 instances are handed the decoded bytes themselves
        (juce::setVST3StateFromDecodedBytes), so only the instance's own restore runs here; the
        streams they read share the ownership of `state`, so an instance that keeps one beyond the
        call reads the same bytes for as long as it holds it, whatever the caller lets go. */
    bool setInstrumentState (int slot, std::shared_ptr<const HostableInstrumentState> state, juce::String& error, StateRestore occasion);
    /** Switches the instance to non-realtime processing with the offline play head. */
    bool beginOfflineRender (int slot, juce::String& error);
    /** Returns the instance to real-time processing; an exception from the instance propagates
        (the slot is left unprepared, so it renders silence). */
    void endOfflineRender (int slot);
    /** Background task: resets the instance's processing state. */
    bool resetInstrument (int slot, juce::String& error);
    /** Leaves names the instrument reports none for unchanged. */
    void getMidiNoteNames (int slot, int channel, std::array<juce::String, 128>& names);

    //==============================================================================
    // Rendering

    /** Renders one block into the first numSamples of output (cleared first): the usable buses'
        channels one after another, in bus order. True when at least one channel was delivered.
        offline = false (audio thread): only tries the slot's lock and returns false at once when it
        is busy; allocates nothing while the buffers hold fewer than 32 channels. offline = true
        (background task): waits for the lock and advances the play head by the rendered count. */
    bool renderSlot (int slot, juce::AudioBuffer<float>& output, int numSamples, juce::MidiBuffer& midi, bool offline) noexcept;

    /** Where the processor is prepared: stores the rate and block size and prepares every instance
        for real-time processing. */
    void prepareAllSlots (double sampleRate, int blockSize) noexcept;
    /** Where the processor is released. */
    void releaseAllSlots() noexcept;

    //==============================================================================
    // Editor window (message thread)

    bool showInstrumentEditor (int slot, juce::String& error);
    void hideInstrumentEditor (int slot);
    /** Whether the slot's editor window exists and is showing. */
    bool isInstrumentEditorVisible (int slot) const;

    //==============================================================================
    // Isolated scanning (message thread)

    /** Scans the given plug-in files (null or empty: the default VST3 folders) one by one in worker
        processes. A file skipped before is tried again when its libraries changed (time or size),
        or always with retrySkipped. onDone runs once on the message thread with the outcome and a
        summary, unless the host is destroyed first (a running worker is then killed). */
    void startScanAsync (const juce::StringArray* files, std::function<void (bool, const juce::String&)> onDone,
                         bool retrySkipped = false);
    bool isScanRunning() const noexcept { return scanRunning.load(); }
    juce::String getScanStatus() const;
    /** Message thread: what the last successful scan found (empty before the first one); written
        just before its onDone runs. */
    const ScanReport& getLastScanReport() const noexcept { return lastScanReport; }
    /** Message thread: the last successful scan's report the first time it is asked for after that
        scan, else nothing. Whoever tells the user a scan's result takes it here, so that a result
        nobody has told (the first scan, which the window starts by itself) is told once. */
    std::optional<ScanReport> takeUntoldScanReport();

    /** The program started as a worker (default: this program) and the time after which a worker
        that has not ended is killed (default 60 s). Message thread, before a scan starts. */
    void setScanWorkerExecutable (const juce::File& executable) { scanWorkerExecutable = executable; }
    void setScanWorkerTimeLimitMs (int milliseconds) { scanWorkerTimeLimitMs = juce::jmax (100, milliseconds); }

    /** Message thread: told after the host unloaded an instance that threw, with the message to
        show. Set by the owner after construction. */
    std::function<void (int slot, const juce::String& message)> onInstrumentFailure;

    /** Message thread: unloads the instances that threw and reports them (what the pending
        asynchronous update does; the window's timer calls it when hasUnhandledFailure). */
    void handleInstrumentFailures();
    /** Whether an instance threw and is not unloaded yet: an instance that throws while it renders
        in real time is only flagged (the audio thread posts no message), and the window's timer,
        which reads this, has it unloaded. Any thread. */
    bool hasUnhandledFailure() const noexcept;

private:
    bool isValidSlot (int slot) const noexcept { return slot >= 0 && slot < (int) slots.size(); }
    /** Takes the slot's lock outside a render: false, the lock not taken, when a call holding it
        has stopped answering, or it stays busy for longer than this thread waits
        (lockUnlessStoppedAnswering). */
    bool lockSlot (Slot& slot, std::unique_lock<std::mutex>& lock) const;
    /** How long this thread waits for a busy slot: the window's thread the real-time limit, any
        other InstrumentRenderWatch::callLimitMs. */
    int findLockWaitMs() const noexcept;
    /** Keeps a state the slot's instance gave (Slot::keptState); null forgets it. */
    static void keepState (Slot& slot, std::shared_ptr<const juce::MemoryBlock> given);
    /** setInstrumentState without the kept state's update. */
    bool restoreState (int slot, std::shared_ptr<const HostableInstrumentState> state, juce::String& error, StateRestore occasion);
    /** Runs an operation on a slot's instance under its lock; the messages for a missing (or, when
        asked, unprepared) instance, for an instance that stopped answering and for an exception go
        to error. */
    template <typename Operation>
    bool withInstance (int slot, bool needsPreparedInstance, const char* missingMessage, const char* failureMessage,
                       juce::String& error, Operation&& operation) const;
    void readAudioSettings (double& rate, int& block) const;
    /** Caller holds the slot's processMutex and the slot has an instance: releases it when prepared
        and takes the play head away, whatever the instance throws. */
    static void releaseInstance (Slot& slot) noexcept;
    /** Caller holds the slot's processMutex. Sizes the render buffer for the instance. */
    static void sizeRenderBuffer (Slot& slot, int blockSize);
    /** Caller holds the slot's processMutex: releases, removes the play head, switches to real
        time and prepares the instance again. May throw what the instance throws. */
    static void prepareForRealtime (Slot& slot, double rate, int blockSize);
    /** Any thread: marks the slot failed (true when it was not marked already); nothing else. */
    static bool flagFailure (Slot& slot, int failure) noexcept;
    /** Any thread but the audio thread: marks the slot failed and posts its unload to the message
        thread. */
    void reportFailure (Slot& slot, int failure) noexcept;
    void handleAsyncUpdate() override;
    void completeLoad (int slotIndex, const juce::PluginDescription& description,
                       std::unique_ptr<juce::AudioPluginInstance> instance, juce::String error,
                       double rate, int block, const std::function<void (bool, const juce::String&)>& onDone);

    static void runScan (std::shared_ptr<AsyncLifetime> lifetime, juce::StringArray files, juce::File executable,
                         int timeLimitMs, bool retrySkipped, std::function<void (bool, const juce::String&)> onDone);
    void setScanStatus (const juce::String& text);

    /** The known list and its VST3 instruments, sorted as getAvailableInstruments gives them: made
        together, off the message thread where they can be (the first read, a scan's end). */
    struct KnownList
    {
        KnownPlugins plugins;
        std::vector<juce::PluginDescription> instruments;

        /** What the cache holds now; nothing when it holds no list. Any thread. */
        static std::optional<KnownList> readCache();
    };
    /** Takes the first read's result if it has not been taken (waiting for it). Holding listMutex. */
    void takeFirstReadLocked() const;
    /** Installs a list read elsewhere. Message thread. */
    void installKnownList (KnownList list);

    juce::AudioPluginFormatManager formatManager;
    mutable std::mutex listMutex;
    mutable KnownList knownPlugins;
    mutable std::future<std::optional<KnownList>> firstRead;
    std::vector<std::unique_ptr<Slot>> slots;
    std::shared_ptr<AsyncLifetime> lifetime;
    std::future<void> scanFuture;
    std::atomic<bool> scanRunning { false };
    std::atomic<bool> shuttingDown { false };
    mutable std::mutex scanStatusMutex;
    juce::String scanStatus;
    ScanReport lastScanReport;
    bool lastScanReportTold = true;
    mutable std::mutex audioSettingsMutex;
    double sampleRate = 44100.0;
    int blockSize = 512;
    /** InstrumentRenderWatch::findLimitMs of the prepared rate and block. */
    std::atomic<int> stoppedAnsweringLimitMs { InstrumentRenderWatch::findLimitMs (512, 44100.0) };
    juce::File scanWorkerExecutable;
    int scanWorkerTimeLimitMs = 60000;

    JUCE_DECLARE_NON_COPYABLE (VirtualInstrumentHost)
};

} // namespace zorvi
