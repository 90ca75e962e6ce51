#pragma once

#include <JuceHeader.h>

#include "engine/DetectorArmHold.h"
#include "engine/DroppedDeviceCycles.h"
#include "engine/LiveMidiLimits.h"
#include "engine/SampleAudio.h"
#include "engine/SampleOverviews.h"
#include "export/qli/QliRecords.h"
#include "instrument/InstrumentRecords.h"
#include "instrument/MidiSamplingPlan.h"
#include "instrument/MidiSamplingSequence.h"
#include "instrument/VirtualInstrumentHost.h"
#include "processing/AutoTrimAnalysis.h"
#include "processing/DynamicsModel.h"
#include "processing/PunchCorridorModel.h"
#include "processing/PunchInputObserver.h"
#include "project/ProjectFileReplace.h"
#include "project/ProjectInstrumentState.h"
#include "project/ProjectMembers.h"
#include "project/StoredMedia.h"

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

/** The one audio processor of the application: it holds the whole session (slots, matrix, library,
    settings, preview voices, the hosted instrument) and does all real-time work in processBlock.

    Threads, in short:
    - message thread: every setter and getter, lifecycle calls from JUCE;
    - audio thread: processBlock only;
    - background jobs: re-processing, import, render, project save and open.

    Hand-over rules: run flags, meters, slot routes and settings the audio thread reads are atomics;
    one-shot requests from the interface are ints the audio thread takes by exchanging them with -1;
    state that only the audio thread writes (detector, learning accumulators, waveform ring, capture
    buffers) is never reset by the message thread while a callback may run: it posts a reset request
    (see AudioResetRequest) that the audio thread applies at the start of its next block.
*/
namespace zorvi::project
{
struct PackedArchive;
struct ChangedSaveTarget;
struct SaveParts;
enum class ProjectFailureKind;
}
namespace zorvi::stemImport
{
struct RebuildNotes;
}

class ZorviQuendalAudioProcessor : public juce::AudioProcessor,
                                   public zorvi::DroppedDeviceCyclesListener
{
public:
    static constexpr int numCaptureSlots = 10;
    static constexpr int maxMatrixSize = 12;
    static constexpr int matrixCellCount = maxMatrixSize * maxMatrixSize;
    static constexpr int maxCaptureChannels = 20;
    static constexpr int numLogicalInputs = 32;
    static constexpr int waveformRingSize = 192;
    static constexpr int waveformPointsPerSlot = 512;
    static constexpr int numOverlapVoices = 24;
    static constexpr int renderBufferChannels = 64;
    static constexpr int midiNoteCount = 128;

    //==============================================================================
    // Records

    enum class InputSourceMode : int
    {
        LiveInputs = 0,
        AudioStems = 1,
        VirtualInstrument = 2
    };

    enum class SampleFadeCurve : int
    {
        Linear = 0,
        Smooth = 1,
        Exponential = 2
    };

    /** Any stored value other than 1 or 2 counts as Linear. */
    static SampleFadeCurve fadeCurveFromInt (int value) noexcept;
    static const char* getFadeCurveLabel (SampleFadeCurve curve) noexcept;

    /** One capture slot. The audio thread reads the routing fields in every block while the
        message thread may write them, so every field it reads is atomic. The audio thread never
        reads the name: the message thread writes it under samplesMutex, and other threads (the
        export, the filing of a take) read it under that mutex. */
    struct CaptureSlotState
    {
        std::atomic<bool> enabled { true };
        std::atomic<bool> solo { false };
        std::atomic<bool> muted { false };
        std::atomic<bool> stereo { false };
        std::atomic<int> input { -1 };
        std::atomic<float> gainDb { 0.0f };
        std::atomic<float> outputGainDb { 0.0f };
        std::atomic<bool> polarityInverted { false };
        juce::String name;
    };

    /** One entry of the matrix table: the library index shown in the cell, or -1. */
    struct MatrixCell
    {
        int sampleIndex = -1;
    };

    struct SlotTailSettings
    {
        bool tailManual = false;
        int tailEndMs = 1000;
        int fadeOutMs = 150;
        SampleFadeCurve fadeCurve = SampleFadeCurve::Linear;
    };

    struct SampleProcessingSettings
    {
        int startOffsetMs = -5;
        bool manualNoiseFloor = false;
        float manualNoiseFloorDb = -60.0f;
        int autoEndThresholdDb = 6;
        int autoEndPadMs = 180;
        std::array<SlotTailSettings, numCaptureSlots> slots {};
    };

    /** One sample of the library: processed and raw audio of all slots of one hit. */
    struct CapturedSample
    {
        std::array<int, numCaptureSlots> sourceFormat {};
        /** Shared with every copy of the sample; changed only through `writable`. */
        zorvi::audio::SampleAudio audio;
        std::array<juce::String, numCaptureSlots> slotNames;
        std::array<int, numCaptureSlots> slotChannelStarts { -1, -1, -1, -1, -1, -1, -1, -1, -1, -1 };
        std::array<int, numCaptureSlots> slotChannelCounts {};
        std::array<float, numCaptureSlots> slotPeaks {};
        std::array<float, numCaptureSlots> slotRms {};
        /** `slotWaveformMinimum` and `slotWaveformMaximum`, shared like `audio`: read through
            `->`, changed only through `writable`. */
        zorvi::audio::SampleOverviews slotWaveforms;
        static_assert (zorvi::audio::SampleOverviews::slotCount == numCaptureSlots
                       && zorvi::audio::SampleOverviews::pointsPerSlot == waveformPointsPerSlot);
        float peak = 0.0f;
        float rms = 0.0f;
        double sampleRate = 0.0;
        int sourceOrder = 0;
        int assignedCell = -1;
        bool punchRecorded = false;
        /** Device cycles dropped while the take was recorded (its pre-roll included): that much
            of its audio is missing, and it should be taken again. 0 for a whole take and for every
            sample not recorded live; stored with the project (a file without it marks nothing). */
        int droppedDeviceCycles = 0;
        int appliedOffsetSamples = 0;
        int appliedFadeOutSamples = 0;
        std::array<int, numCaptureSlots> slotAppliedEndSamples {};
        std::array<int, numCaptureSlots> slotDetectedEndSamples {};
        std::array<int, numCaptureSlots> slotAppliedFadeOutSamples {};
        int requestedOffsetMs = -5;
        std::array<bool, numCaptureSlots> requestedManualEnd {};
        std::array<int, numCaptureSlots> requestedEndMs {};
        int requestedFadeOutMs = 150;
        std::array<int, numCaptureSlots> requestedSlotFadeOutMs {};
        SampleFadeCurve requestedFadeCurve = SampleFadeCurve::Linear;
        std::array<SampleFadeCurve, numCaptureSlots> requestedSlotFadeCurve {};
        int requestedAutoEndThresholdDb = 6;
        int requestedAutoEndPadMs = 180;
        /** The raw capture, shared like `audio`. */
        zorvi::audio::SampleAudio raw;
        int liveSourceStartSearchSample = 0;
        int sourceZeroStartSample = -1;
        int autoTrimZeroStartSample = -1;
        int sourceLeadSlot = 0;
        float layerNormalizationGain = 1.0f;
        float dynamicsGainDb = 0.0f;
        bool preserveAutomaticTailToBoundary = false;

        /** (0.72 x peak + 0.28 x rms) x the Dynamics gain; a gain of -100 dB or less counts as 0. */
        float getSortLevel() const noexcept;
        /** The lead slot: `sourceLeadSlot` clamped to 0..9, or, when that slot has no channels,
            the first slot that has; the clamped slot when none has. */
        int getLeadSlot() const noexcept;
    };

    struct LiveReviewUndoEntry
    {
        int sourceOrder = 0;
        std::unique_ptr<CapturedSample> sample;
    };

    struct CaptureRouting
    {
        std::array<int, numCaptureSlots> sourceFormat {};
        std::array<int, numCaptureSlots> channelStart { -1, -1, -1, -1, -1, -1, -1, -1, -1, -1 };
        std::array<int, numCaptureSlots> channelCount {};
        std::array<juce::String, numCaptureSlots> slotName;
        int totalChannels = 0;
        int leadChannelStart = 0;
        int leadChannelCount = 1;
        int leadSlot = 0;

        /** One source of `channels` channels, all of it slot 0 and the lead: how a single stem or
            an import hit is trimmed on its own. */
        static CaptureRouting singleSlot (int channels) noexcept
        {
            CaptureRouting routing;
            routing.channelStart[0] = 0;
            routing.channelCount[0] = channels;
            routing.totalChannels = channels;
            routing.leadChannelStart = 0;
            routing.leadChannelCount = channels;
            routing.leadSlot = 0;
            return routing;
        }
    };

    struct PreviewOverlapVoice
    {
        int playPosition = -1;
        juce::AudioBuffer<float> audio;
    };

    struct CaptureSlotInfo
    {
        bool available = false;
        bool enabled = false;
        bool active = false;
        bool stereo = false;
        bool lead = false;
        bool solo = false;
        bool muted = false;
        bool hasSamples = false; // the library holds audio of the slot (hasSamplesForSlot)
        int inputChannel = -1;
        float gainDb = 0.0f;
        float outputGainDb = 0.0f;
        float meterDb = -100.0f;
        juce::String name;
    };

    struct CellInfo
    {
        bool valid = false;
        bool hasSample = false;
        bool punchRecorded = false;
        int captureNumber = 0;
        /** Device cycles dropped while its take was recorded: audio is missing (0: none). */
        int droppedDeviceCycles = 0;
        float dynamicsGainDb = 0.0f;
        float peakLinear = 0.0f;
        float rmsLinear = 0.0f;
        double sampleRate = 0.0;
        int lengthSamples = 0;
        double lengthSeconds = 0.0;
    };

    struct CaptureStats
    {
        bool listening = false;
        bool matrixComplete = false;
        bool capturing = false;
        bool readyToTrigger = false;
        bool noiseFloorsLearned = false;
        int columns = 5;
        int rows = 5;
        int sampleCount = 0;
        int filledCellCount = 0;
        int capacity = 144;
        int droppedCaptures = 0;
        int nextColumn = -1;
        int nextRow = -1;
        int captureColumn = -1;
        int captureRow = -1;
        float peakHoldDb = -100.0f;
    };

    struct WaveformDisplaySnapshot
    {
        std::array<float, waveformRingSize> points {};
        int lastIndex = -1;
        int count = 0;
        int slot = 0;
        bool active = false;
        bool fromPreview = false;
    };

    struct MatrixCellWaveform
    {
        std::array<float, waveformPointsPerSlot> minimum {};
        std::array<float, waveformPointsPerSlot> maximum {};
        bool valid = false;
    };

    struct MatrixClamp
    {
        int velocityStart = 0;
        int velocityEnd = 1;
        int roundRobinStart = 0;
        int roundRobinEnd = 1;
    };

    //==============================================================================
    // Cell processing, Dynamics, punch and Auto Trim records (Source/processing/). Plain values.

    /** The processing one cell's sample was built with, copied from the sample without clamping. */
    struct CellProcessingSettings
    {
        int offset = -5;
        std::array<SlotTailSettings, numCaptureSlots> tail {};
    };

    /** One cell's unapplied edits; a value counts only while its flag is set. */
    struct CellProcessingEdits
    {
        bool updateOffset = false;
        int editOffset = -5;
        std::array<bool, numCaptureSlots> updateManual {};
        std::array<bool, numCaptureSlots> editManual {};
        std::array<bool, numCaptureSlots> updateEnd {};
        std::array<int, numCaptureSlots> editEnd {};
        std::array<bool, numCaptureSlots> updateFade {};
        std::array<int, numCaptureSlots> editFade {};
        std::array<bool, numCaptureSlots> updateCurve {};
        std::array<SampleFadeCurve, numCaptureSlots> editCurve {};

        /** Any of the 41 flags set. */
        bool hasChanges() const noexcept;
    };

    /** One slot of one cell as the INFO waveform editor draws it: an independent copy of the raw
        capture (or of the processed audio when there is none) with the layer and Dynamics gains
        applied, and the sample's start, end and fade positions. */
    struct InfoWaveformSnapshot
    {
        std::array<int, numCaptureSlots> sourceFormat {};
        juce::AudioBuffer<float> audio;
        bool showsRawAudio = false;
        std::array<int, numCaptureSlots> slotChannelStarts {};
        std::array<int, numCaptureSlots> slotChannelCounts {};
        bool valid = false;
        int column = -1;
        int row = -1;
        double sampleRate = 0.0;
        /** Position of the first frame of `audio` relative to the hit's zero start. */
        int displayStartSamples = 0;
        int appliedOffsetSamples = 0;
        int fadeOutSamples = 0;
        int endSamples = 0;
        int detectedEndSamples = 0;
        std::array<int, numCaptureSlots> slotAppliedEndSamples {};
        std::array<int, numCaptureSlots> slotDetectedEndSamples {};
        std::array<int, numCaptureSlots> slotAppliedFadeOutSamples {};
        std::array<SampleFadeCurve, numCaptureSlots> requestedSlotFadeCurve {};
        int requestedOffsetMs = -5;
        bool requestedManualEnd = false;
        int requestedEndMs = 1000;
        int requestedFadeOutMs = 150;
        SampleFadeCurve requestedFadeCurve = SampleFadeCurve::Linear;
        int requestedAutoEndThresholdDb = 6;
        int requestedAutoEndPadMs = 180;
    };

    using DynamicsSettings = zorvi::dynamics::DynamicsSettings;
    using DynamicsSnapshot = zorvi::dynamics::DynamicsSnapshot;
    using DynamicsUndoGain = zorvi::dynamics::DynamicsUndoGain;
    using PunchTargetSnapshot = zorvi::punch::PunchTargetSnapshot;
    using PunchStats = zorvi::punch::PunchStats;
    using PunchHitEvent = zorvi::punch::PunchHitEvent;
    using AutoTrimPlan = zorvi::autoTrim::AutoTrimPlan;
    using AutoTrimUndoEntry = zorvi::autoTrim::AutoTrimUndoEntry;
    /** Progress of a background operation: a fraction 0..1 and an upper-case phase text. */
    using ProgressCallback = std::function<void (float, const juce::String&)>;

    //==============================================================================
    ZorviQuendalAudioProcessor();
    ~ZorviQuendalAudioProcessor() override;

    // juce::AudioProcessor (message thread unless stated)
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    /** Audio thread. Allocates nothing; see AudioCallback.cpp for the order of one block. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    /** The plug-in's own bypass, which hosts show as the plug-in's bypass switch. Having one, the
        framework's VST3 wrapper neither adds a bypass of its own nor writes or reads its private
        data block behind the plug-in state (a block a session file could nest deep enough to end
        the host before setStateInformation runs). The processor owns it; it is not one of the
        processor's parameters, so the parameter list the wrapper gives hosts is unchanged: this
        bypass alone. The host writes it from any thread; the audio thread reads it at the start of
        every block; only the plug-in form honours it. */
    juce::AudioProcessorParameter* getBypassParameter() const override;

    /** Any thread; fixed for the processor's life. True when a plug-in host's wrapper (VST3)
        created the processor: the host owns the track's monitoring, so the audio passes through,
        and the processor starts in its factory state. False for the standalone application (its
        shell applies the factory state once the device is open) and for a processor constructed
        directly by the program's own tools. */
    bool isPluginForm() const noexcept;

    /** Message thread. Stops sampling and rendering, unloads instruments (once) and removes the
        offline-bounce folder. Called by the shell before the window goes, and by the destructor. */
    void prepareForStandaloneShutdown();

    /** Any thread, allocates nothing: true while the host has switched the plug-in form's bypass
        on (always false in the standalone application, which has no host bypass). */
    bool isHostBypassed() const noexcept;

    //==============================================================================
    // State XML and the factory state (message thread, or the project job thread)

    std::unique_ptr<juce::XmlElement> createStateXml() const;
    bool applyStateXml (const juce::XmlElement& state);
    void resetToDefaultPresetState();
    /** Applies a settings preset; with a recorded library it keeps what the samples depend on. */
    void applySettingsPreset (const juce::XmlElement& presetState);

    /** A state element read and limited into plain values (ProcessorStateValues.h), so that a
        caller can do everything that allocates first and install the values later with stores
        alone. applyStateXml is the two steps in a row. */
    struct StateXmlValues;
    /** False, with `values` untouched, for a root of another name. Changes nothing of the
        processor; a value the element leaves out (the UI scale index) is left to the install. */
    bool readStateXml (const juce::XmlElement& state, StateXmlValues& values) const;
    /** Stores the values as applyStateXml does, allocating nothing; the sampling plan is swapped
        in, so `values` loses it. */
    void installStateXmlValues (StateXmlValues& values);

    //==============================================================================
    // Project files (Source/project/)

    /** Editor job thread; refuses while listening or capturing. Writes the whole open work with
        `editorState` (the editor's EDITOR element, copied) into `target`, which is replaced only by
        a complete archive that has been read back; whatever fails, the file that was there stays as
        it was and the processor is not changed. Takes the samples, import and sampling-plan mutexes
        one at a time, only to copy; all file work runs outside any lock. Empty `error` and true on
        success, else false and the message. */
    bool saveProjectFile (const juce::File& target, const juce::XmlElement& editorState, juce::String& error);
    /** The same with the instrument state that the INSTRUMENT element of `editorState` names as a
        member of its own ("stateMember"): written from `largeState.bytes`, or copied from
        `largeState.stored`; with neither, the project is written without that member and the
        element without the name (`largeState.leftOut`). After success `largeState.stored` is where
        the state stored now is kept (null when none was stored). `figures`, when given, receives
        what the packing wrote (for measurements). */
    bool saveProjectFile (const juce::File& target, const juce::XmlElement& editorState,
                          zorvi::project::LargeInstrumentState& largeState, juce::String& error,
                          zorvi::project::PackedArchive* figures = nullptr);
    /** The same, moving the archive to `target` only as `rule` allows (a new file never replaces
        one made there meanwhile; a confirmed file is replaced only while it is still there; the
        open project's file only while it is the one this copy opened or last saved, checked before
        anything is made and again just before the move: else targetChangedSinceMessage, and
        `changed`, when given, receives what is there). The imported sources and the instrument's
        stored state are read where the work names them, or, no longer at hand there (a clean-up
        of temporary files took the open project's folder), copied from the file last saved or
        opened while it is unchanged; a source that has neither is left out, the rest saved, and
        `parts` (when given) names it (SaveParts.h), which also says whether that file is read at
        all. Nothing is written in the temporary folder but a large instrument state kept for later
        saves. */
    bool saveProjectFile (const juce::File& target, const juce::XmlElement& editorState,
                          zorvi::project::LargeInstrumentState& largeState, const zorvi::project::SaveTargetRule& rule,
                          juce::String& error, zorvi::project::PackedArchive* figures = nullptr,
                          zorvi::project::ChangedSaveTarget* changed = nullptr, zorvi::project::SaveParts* parts = nullptr);

    /** Editor job thread, while the editor counts as busy. Extracts and reads the whole project and
        checks every value before it changes anything; only then resets the processor and installs
        the prepared records in one commit that does not allocate. `progress` (may be empty) gets
        fractions 0..1 with upper-case phase texts. On any refusal the processor, its project
        members and the previous staging folder stay as they were; `failureKind`, when given,
        receives the refusal's kind (zorvi::project::ProjectFailure), by which the window words it. */
    bool openProjectFile (const juce::File& file, juce::String& error,
                          const std::function<void (float, const juce::String&)>& progress,
                          zorvi::project::ProjectFailureKind* failureKind = nullptr);

    /** Message thread. Brings back the hosted instrument a project's INSTRUMENT element names: the
        first known instrument that matches is loaded into host slot 0 asynchronously, then its
        saved state and the ten saved output routes are applied. `onDone` is called exactly once
        with the outcome text (empty when there is nothing to report): at once when the element
        names no instrument (the hosted one is unloaded), when none matches or its stored state
        (the element's own, or the one stored on its own in projectInstrumentState) cannot be read,
        is refused (HostableInstrumentState) or does not fit in the memory available now (the
        hosted one is unloaded, the routes stay, the project keeps the state as it was, and saves
        it again until an instrument is loaded) or when the host refuses; otherwise from the load's
        completion. */
    void restoreProjectInstrumentState (const juce::XmlElement& instrument, std::function<void (juce::String)> onDone);

    /** Any thread (the editor's open job, after a successful open): reads the opened project's
        instrument state (the element's own or the one stored on its own), within the same limits,
        and makes what the instrument is handed of it (HostableInstrumentState), so that the restore
        after the open has only to hand it over on the message thread. Nothing is made for an
        element that names no known instrument. The restore takes what was made when it was made
        for the element it restores, and otherwise reads the state itself as before. */
    void prepareProjectInstrumentRestore();

    // The open project. The open publishes the file, the editor text and the staging folder from
    // its job thread; every other access is the message thread's. They live here so that a newly
    // created editor finds them.
    /** The open project's file; empty while untitled. */
    zorvi::project::PublishedValue<juce::File> currentProjectFile;
    /** The open project's EDITOR element as XML text (with its INSTRUMENT child); empty while
        untitled. */
    zorvi::project::PublishedValue<juce::String> projectEditorStateXml;
    /** The unsaved-change baseline (a project fingerprint); empty: nothing counts as unsaved.
        Message thread only. */
    juce::String savedProjectFingerprint;
    /** The open project's extracted folder; the imported stems of the analysis point into it, so
        it lives until another project is opened, the project is closed or the processor goes. */
    zorvi::project::PublishedValue<std::shared_ptr<zorvi::project::Directory>> projectStagingDirectory;
    /** The instrument state that the INSTRUMENT element of projectEditorStateXml names as a member
        of its own: in the extracted folder after an open, where the save kept it after a save;
        null when the element holds its state itself or has none. Published by the open from its
        job thread, set by the save's completion, read by the instrument's restore and the next
        save. */
    zorvi::project::PublishedValue<std::shared_ptr<const zorvi::project::StoredInstrumentState>> projectInstrumentState;
    /** The project file last saved or opened, with its identity then, and where the library's
        audio, the imported sources and the instrument's stored state lie in it: the next save
        copies the members of unchanged samples from there instead of encoding them again, takes
        a source or the state from there when its file is no longer at hand (a file changed since
        is never copied from), and a plain Save replaces that file only while it is unchanged
        (ruleForSavingOver). Published by the save and the open from their job thread. */
    zorvi::project::PublishedValue<std::shared_ptr<const zorvi::project::StoredMedia>> projectStoredMedia;
    /** What prepareProjectInstrumentRestore made, until the restore takes it; under its mutex. */
    std::shared_ptr<const zorvi::project::PreparedInstrumentRestore> preparedInstrumentRestore;
    std::mutex preparedInstrumentRestoreMutex;

    //==============================================================================
    // Capture slots, routing and input map (message thread)

    /** True when the trimmed name is "SL" and the 1-based slot number in any case: the default
        name older versions gave a slot. */
    static bool isLegacyDefaultCaptureSlotName (const juce::String& name, int slotIndex);
    /** "SLOT" followed by the 1-based slot number. */
    static juce::String getDefaultCaptureSlotName (int slotIndex);
    /** The name a slot takes when it is given `name` while the other slots are named `names` (the
        slot's own entry is not looked at; an empty entry matches nothing): trimmed and cut to
        maxNameLength characters; an empty or legacy default name becomes the default one; one equal
        to another slot's name, ignoring case, gets "_" and the slot number, the name cut so that the
        whole stays within maxNameLength, and is compared again (project::makeNameUnique), so that
        no two slots end with one name. The one rule for a name a user types and a name read from a
        state or project. */
    static juce::String makeCaptureSlotName (int slot, const juce::String& name, const std::array<juce::String, numCaptureSlots>& names);

    int resolveEffectiveLeadSlot (int requestedSlot) const;
    CaptureRouting getCaptureRoutingSnapshot() const;
    void setLeadCaptureSlot (int slot);
    CaptureSlotInfo getCaptureSlotInfo (int slot) const;
    /** Every slot's getCaptureSlotInfo, made under one lock with one walk of the library: the
        window's views read the whole bank on every UI tick. */
    std::array<CaptureSlotInfo, numCaptureSlots> getCaptureSlotInfos() const;
    /** What the slots' infos read of the library, under one lock: the slots it holds audio of (a
        bit per slot, each one's `hasSamples`) and whether it holds any sample (hasRecordedSamples).
        Both change only with sampleEditGeneration, so a reader may keep them for a generation. */
    struct LibrarySlots
    {
        int withAudio = 0;
        bool recorded = false;
    };
    LibrarySlots getLibrarySlots() const;
    /** getCaptureSlotInfo and getCaptureSlotInfos with the library's part given (getLibrarySlots'
        `withAudio`): the library is not locked. */
    CaptureSlotInfo getCaptureSlotInfo (int slot, int slotsWithAudio) const;
    std::array<CaptureSlotInfo, numCaptureSlots> getCaptureSlotInfos (int slotsWithAudio) const;
    /** Whether any slot is available (active too, when asked): the `available` (`active`) of
        getCaptureSlotInfo, the library looked at only for the slots nothing else makes available. */
    bool isAnyCaptureSlotAvailable (bool activeOnly) const;
    bool hasSamplesForSlot (int slot) const;
    void setCaptureSlotName (int slot, const juce::String& name);
    void toggleCaptureSlotPolarity (int slot);
    void setCaptureSlotInput (int slot, int input, bool stereo);
    void setStandaloneInputChannelMap (const juce::BigInteger& activeInputs);
    /** Message thread: what a change of the audio device, its rate or its type voids: learning is
        cancelled, every slot's floor forgotten, listening stopped and the detector reset (the
        audio thread's own state at the start of its next block). */
    void resetForAudioDeviceChange();
    /** Message thread: what a restart of the same device at the same rate voids (another buffer
        size, other active inputs): a learning run in progress is cancelled, listening stopped and
        the detector reset; the learned floors stay, since the room and the inputs they measured
        are the same. */
    void stopForAudioDeviceRestart();
    void toggleCaptureSlotEnabled (int slot);

    //==============================================================================
    // Matrix and library (message thread unless the name ends in Locked: then the caller holds
    // samplesMutex, on whichever thread)

    void rebuildMatrixLocked();
    void setMatrixDimensions (int newColumns, int newRows);
    bool resizeMatrixPreservingSamples (int newColumns, int newRows);
    MatrixClamp getMatrixClamp() const;
    void setMatrixClamp (int velocityStart, int velocityEnd, int roundRobinStart, int roundRobinEnd);
    void findFirstEmptyActiveCellLocked (int& column, int& row) const;
    bool hasRecordedSamples() const;
    /** The matrix cells that show a take (getCaptureStats().filledCellCount), read alone. */
    int getFilledCellCount() const;
    void clearSamples();
    void resetSamplesToReadyState();

    //==============================================================================
    // Processing settings

    SampleProcessingSettings getProcessingSettings (bool applied) const;
    SlotTailSettings getSlotTailSettings (int slot, bool applied) const;
    void promotePendingProcessingSettings();

    //==============================================================================
    // Noise floors and detection hooks

    /** Message thread: the learnable-slot mask (enabled slots with an input, live source only). */
    int getNoiseFloorLearnSlotMask() const;
    /** Both threads: whether detection may run as far as the noise floors go. */
    bool areActiveNoiseFloorsLearned() const;
    /** Audio thread: takes a learning request and runs learning for a block that is not listened
        to. */
    void processNoiseFloorLearnFromInputBuffer (const juce::AudioBuffer<float>& buffer, int numInputChannels) noexcept;
    /** Audio thread (or message thread while no callback runs). */
    void resetNoiseFloorLearnAccumulators() noexcept;
    /** Audio thread: turns the accumulators into floors and ends the run. */
    void finishNoiseFloorLearn() noexcept;
    /** Message thread: asks the audio thread to learn the floors of the learnable slots. */
    void startNoiseFloorLearn (int slot);

    /** Audio thread, or the message thread while no callback can run: clears the detector and
        abandons a capture in progress. Does not change `listening`. */
    void resetDetectorState() noexcept;
    /** Message thread, at any time: the same reset, handed to the audio thread for the start of its
        next block (done at once while no callback can run). */
    void requestDetectorReset();

    //==============================================================================
    // Live hit detection and capture (LiveCapture.cpp)

    /** Message thread. Starts listening for hits on the lead slot (refused without a message when
        the matrix, the routing, the noise floors or a pending Dynamics edit do not allow it; read
        `listening` to learn the outcome), or stops listening and discards a capture in progress.
        A stop never touches the audio thread's buffers: the discard is handed to the audio thread. */
    void setListening (bool shouldListen);

    /** Message thread: the status the editor polls, with the input's peak hold since the last such
        call taken (read and reset). That is the input meter's read, made in one place: every other
        reader uses getCaptureStatsKeepingPeakHold, so the meter sees every peak. Takes the samples
        mutex while it counts. */
    CaptureStats getCaptureStats() const;

    /** Message thread: the same status, with the input's peak hold read as it stands and left for
        the input meter's read. */
    CaptureStats getCaptureStatsKeepingPeakHold() const;

    /** Message thread: a pause or a live-review stop asked of the audio thread ends here at once
        when no audio callback is prepared (no device runs, or the host stopped processing), since
        no block would end it: listening stops and a requested review stop takes effect, as the
        audio thread does at its next block. Nothing while a callback is prepared, and nothing for
        listening that no pause or stop was asked of. */
    void finishStopsWithoutAudioCallback();

    /** Message thread (tests, shutdown, prepareToPlay): waits until every finished capture handed
        to the filing worker has been filed or dropped. False when the timeout passed first. */
    bool waitForCaptureFilings (int timeoutMs = 10000);
    /** Any thread: the finished takes still on their way to the library (handed over by the audio
        thread and not yet filed or lost). A quit waits for them before it decides what to save. */
    int countCaptureFilings() const noexcept { return pendingCaptureFilings.load(); }
    /** Message thread (tests and benchmarks, which run blocks far faster than a device): waits
        until the hand-over holds no finished capture, each taken by the hand-over worker (which
        never waits for the library) to be filed later. False when the timeout passed first. */
    bool waitForCaptureHandOver (int timeoutMs = 10000);

    //==============================================================================
    // Capture trimming and sample building (CaptureTrim.cpp). trimCapture, findCaptureZeroStart and
    // updateCapturedSampleLevels read only the noise floors and the source mode, so any thread
    // may call them; appendCapturedSample takes the samples mutex for the placement only.

    juce::AudioBuffer<float> trimCapture (const juce::AudioBuffer<float>& source, int length, int searchStart,
                                          const CaptureRouting& routing, double sampleRate, float& peak, float& rms,
                                          const SampleProcessingSettings& settings,
                                          const std::array<float, numCaptureSlots>* noiseFloorOverride,
                                          int* appliedOffset, std::array<int, numCaptureSlots>* appliedEnds,
                                          std::array<int, numCaptureSlots>* appliedFades, bool keepFullLength,
                                          int* onset, std::array<int, numCaptureSlots>* detectedEnds,
                                          bool lowOnsetFloor, int givenOnset) const;
    int findCaptureZeroStart (const juce::AudioBuffer<float>& buffer, int length, int searchStart,
                              const CaptureRouting& routing, double sampleRate, float noiseFloorLinear,
                              bool lowOnsetFloor) const;
    bool appendCapturedSample (juce::AudioBuffer<float> trimmed, float peak, float rms, double sampleRate,
                               const CaptureRouting& routing, int appliedOffset,
                               const std::array<int, numCaptureSlots>& appliedEnds,
                               const std::array<int, numCaptureSlots>& detectedEnds,
                               const std::array<int, numCaptureSlots>& appliedFades,
                               const SampleProcessingSettings& settings, const juce::AudioBuffer<float>* rawCapture,
                               int searchStart, int onset);
    /** Any thread; the caller holds the samples mutex when the sample is in the library. Measures
        the sample from its processed audio: `peak` and `rms` (the lead slot over its applied end),
        the per-slot levels and overviews; a slot that fell silent loses its channels. Every change
        of a sample's processed audio ends with it, so the stored levels never go stale. */
    void updateCapturedSampleLevels (CapturedSample& sample) const;
    /** Any thread: a captured sample of the trimmed audio with its levels, routing and trim results;
        no source order, no raw capture and nothing filed. appendCapturedSample and the stem import
        both build their samples with it. */
    CapturedSample makeCapturedSample (juce::AudioBuffer<float> trimmed, float peak, float rms, double sampleRate,
                                       const CaptureRouting& routing, int appliedOffset,
                                       const std::array<int, numCaptureSlots>& appliedEnds,
                                       const std::array<int, numCaptureSlots>& detectedEnds,
                                       const std::array<int, numCaptureSlots>& appliedFades,
                                       const SampleProcessingSettings& settings, int searchStart, int onset) const;

    //==============================================================================
    // Matrix snapshots and the input source (MatrixModel.cpp, message thread)

    CellInfo getCellInfo (int column, int row) const;
    CellInfo getCellInfoForSlot (int slot, int column, int row) const;
    /** 144 records indexed by cell index (column + 12 x row). */
    std::vector<MatrixCellWaveform> getMatrixWaveformSnapshot (int slot) const;
    /** The same records written into `snapshot`, whose storage is kept: a paint that reads them
        each time (600 kB a slot) allocates and clears nothing once it has them. Message thread;
        takes the samples mutex. */
    void copyMatrixWaveformSnapshot (int slot, std::vector<MatrixCellWaveform>& snapshot) const;
    bool setInputSourceMode (InputSourceMode mode);

    /** Message thread. Stops the main preview and every overlap voice. Holds the preview mutex
        only to take their buffers out; they are freed once it is let go. */
    void stopPreview();

    //==============================================================================
    // Live review (LiveReview.cpp). Message thread; each operation takes the samples mutex where it
    // touches the library. Refusals return false and change nothing. The audio thread stores the
    // takes and may finish a requested stop; the review flags and retake positions are atomics
    // both sides exchange.

    /** Stops listening after the current hit; `stopped` is set at once when nothing is being
        listened to or captured, otherwise when the hit ends. Nothing without an open review. */
    void stopLiveReview();
    /** Closes the review once the library holds exactly columns x rows samples: the matrix is
        re-sorted by level and the record range covers the whole matrix. */
    bool acceptLiveReview();
    /** Removes the sample of a cell, keeping it on the undo stack. */
    bool deleteLiveReviewCell (int column, int row);
    /** Undoes the last delete, retake take or added take. */
    bool undoLiveReviewDelete();
    /** Records the cell again (toEnd: every cell from it to the end of the matrix, in capture
        order) and starts listening. Returns whether the processor listens afterwards. */
    bool retakeLiveReviewCell (int column, int row, bool toEnd);

    //==============================================================================
    // Cell processing, Dynamics, punch and Auto Trim (Source/processing/). Background operations
    // take a message and a progress callback (which may be empty) and return whether they
    // succeeded; a refusal writes the reason and leaves every state as it was. Every change of the
    // library, its processing or its Dynamics state increments the sample-edit generation, which
    // makes results prepared without the samples mutex stale.

    /** Message thread. The settings the cell's sample was built with; false, with `out` untouched,
        for a cell outside the matrix size or without a sample. Takes the samples mutex. */
    bool getCellProcessingSettings (int column, int row, CellProcessingSettings& out) const;
    /** Message thread, no lock (the settings are written by the message thread only): whether the
        pending library-wide settings differ from the applied ones as re-processing would notice. */
    bool haveCurrentProcessingSettingsChanged() const;
    /** Message thread, never the audio thread: one slot (clamped to 0..9) of a cell; with a cell
        outside the matrix the last column's first cell that has the slot. Holds the samples mutex
        while it copies the audio (and may search the zero start under it). */
    InfoWaveformSnapshot getInfoWaveformSnapshot (int slot, int column, int row) const;

    /** Background job: rebuilds one cell's sample (allCells false) or every sample from its raw
        capture with the sample's own processing changed by `edits`. Trims without the lock on
        private copies and writes back only when the generation did not move meanwhile. */
    bool reapplyCellProcessingSettingsInternal (int column, int row, bool allCells, const CellProcessingEdits& edits,
                                                juce::String& message, const ProgressCallback& progress);
    /** Background job: rebuilds the whole library with the pending settings (a stem library by
        importing its stems again, a live one from the raw captures) and makes them the applied
        ones. Takes the samples mutex (the live path for the whole rebuild) and the import mutex,
        never both at once. A failed stem import leaves everything as it was; an exception from
        the import is passed on after the re-processing flag is cleared. `notes` (may be null)
        receives what a rebuild from the stems has to tell (stems over full scale, the Dynamics work
        reset), empty unless the rebuild went through. */
    bool reapplyCurrentProcessingSettings (juce::String& message, const ProgressCallback& progress,
                                           zorvi::stemImport::RebuildNotes* notes = nullptr);

    /** The Dynamics model for `settings` (null: the pending ones). The caller holds samplesMutex;
        never the audio thread. */
    DynamicsSnapshot getDynamicsSnapshotLocked (const DynamicsSettings* settings) const;
    /** Message thread: the model for the pending settings, under the samples mutex. */
    DynamicsSnapshot getDynamicsSnapshot() const;
    /** Any thread (atomics only): whether recording, a live review or a library re-process keeps
        the Dynamics settings from being edited; the model's `locked` flag is this. */
    bool isDynamicsEditLocked() const noexcept;
    /** Message thread. Each takes the samples mutex for its whole work and silently does nothing
        when its preconditions fail (the snapshot's flags and status carry the reasons). */
    void setDynamicsSettings (DynamicsSettings settings);
    void cancelDynamics();
    void applyDynamics();
    void undoDynamics();
    void resetDynamics();

    /** Any thread (atomics only): the record range made effective for the current matrix size. */
    zorvi::punch::PunchRange getPunchRange() const noexcept;
    /** Message thread: sets the punch target cell without starting a punch (live source only, not
        while a punch runs, only inside the record range) and computes the corridors. */
    void preparePunchTarget (int column, int row);
    /** Message thread: starts a punch at the cell (its range's first cell when outside); false when
        Dynamics edits are pending, a live review is open, the source is not live, the matrix is not
        complete, or a column from the start to the range's end has no usable corridor. The caller
        starts listening afterwards. */
    bool beginPunchCapture (int column, int row);
    /** Recomputes `punchTargets` and sets `punchTargetsValid`; the caller holds samplesMutex and
        reloads the active corridor afterwards. */
    void capturePunchDynamicTargetSnapshotLocked();
    /** Copies the target column's corridor into the active fields (invalid for a column outside the
        matrix). The caller holds samplesMutex. */
    void reloadActivePunchCorridorLocked();
    /** Message thread: the tuner's snapshot, under the samples mutex. */
    PunchStats getPunchStats() const;
    /** Message thread: moves the target of an editable target column (display-space level),
        clamped into its inner corridor; false while listening or capturing, for a level that is
        not finite, without valid targets or for a column that is not editable. */
    bool setPunchTargetDb (float levelDb);
    /** Message thread: setPunchTargetDb with the suggestion, false without one. */
    bool suggestPunchTarget();
    /** Message thread (the editor's timer): hands the input observer's hits to `take`, oldest
        first, at most 257 per call. Returns how many were taken. */
    int drainPunchHitEvents (const std::function<void (const PunchHitEvent&)>& take);

    /** Background job: plans a new start for every sample from its lead slot's raw capture;
        changes nothing. Holds the samples mutex for the whole run. */
    bool analyseAutoTrim (AutoTrimPlan& plan, juce::String& message, const ProgressCallback& progress);
    /** Background job: applies a plan made at the current generation completely or not at all;
        every new buffer is built before the first sample changes. */
    bool applyAutoTrim (const AutoTrimPlan& plan, juce::String& message, const ProgressCallback& progress);
    /** Background job: restores the samples of the last application while nothing else changed. */
    bool undoAutoTrim (juce::String& message);
    /** Message thread: whether undoAutoTrim would act now. Takes the samples mutex. */
    bool canUndoAutoTrim() const;

    //==============================================================================
    // Library export (Source/export/)
    //
    // Runs on the editor's background job thread, never on the audio thread. It takes the samples
    // mutex only while it copies the slot states and the filled cells; mixing, resampling and
    // writing run on that private copy without any lock, so recording and editing may go on.

    /** What one export writes. A plain record. */
    struct ExportSettings
    {
        /** Target rate in Hz; 0 or less keeps every cell at its own rate. */
        double sampleRate = 0.0;
        /** 16, 24 or 32; WAV 32 is float, AIFF never has 32 bits (24 is written), others give 24. */
        int bitDepth = 24;
        /** 0 WAV, 1 AIFF, 2 single-mix instrument file, 3 multi-microphone instrument file. */
        int format = 0;
        /** WAV/AIFF: one file per cell and included slot, in the slot's folder. */
        bool activeSlots = true;
        /** WAV/AIFF: one mixed file per cell in the "MIX" folder. */
        bool mix = false;
    };

    /** The counts of one export; zeroed on entry. A plain record. */
    struct ExportSummary
    {
        int filesWritten = 0;
        int filesAttempted = 0;
        int cellsExported = 0;
        int activeSlotFiles = 0;
        int mixFiles = 0;
        /** The shared MIX attenuation in dB: 0 when none was needed, else negative, at least -100. */
        float mixReductionDb = 0.0f;
        /** Files named with a number because the folder already held a file of their name. */
        int numberedForExistingFiles = 0;
        /** WAV or AIFF integer files in which samples beyond full scale were written clipped to it. */
        int clippedFiles = 0;
        /** The system's reason for the first file (or the export folder) that could not be written
            (for example "Permission denied"); empty when every file was written or no system call
            failed. */
        juce::String failureReason;

        /** A take missing audio (CapturedSample::droppedDeviceCycles) that the export took: its
            number (#), its cell and the files written from it, as paths below the export's folder
            (none for an instrument file, which holds the take). */
        struct DamagedTakeExport
        {
            int takeNumber = 0;
            int column = 0;
            int row = 0;
            juce::StringArray files;
        };
        /** In the matrix's order (column by column); empty when no take of the export is damaged. */
        std::vector<DamagedTakeExport> damagedTakes;
    };

    /** Writes the filled cells into `folder` (created with its parents when missing): WAV or AIFF
        files named from `namingTemplate` (blank: the default template) per included slot and/or one
        clipping-protected MIX per cell, or, for formats 2 and 3, one instrument file.
        `message` is always written: the refusal or error on failure, "Exported W / A WAV files" (or
        AIFF) otherwise, also after a partial failure. A folder the system refuses leaves its reason
        in the summary's `failureReason`. Returns true only when at least one file was
        attempted and every attempted file was written; then the modified-since-export flag is
        cleared. Files are only ever added: nothing on disk is replaced, appended to or deleted
        except a partial file of this export whose write failed. `summary` may be null.
        `shouldCancel` is polled only for the instrument formats. Memory exhaustion while copying or
        resampling leaves with std::bad_alloc; the samples mutex is released on every path. */
    bool exportSamplesToFolder (const juce::File& folder, const juce::String& name, const ExportSettings& settings,
                                juce::String& message, ExportSummary* summary, const juce::String& namingTemplate,
                                const std::function<bool()>& shouldCancel);

    //==============================================================================
    // Preview playback (Preview.cpp)

    //==============================================================================
    // Stem-import analysis records: the result of an analysis, carried to the review and back to
    // the build. Plain value records; every holder owns its own copy.

    /** One detected hit of the lead stem (a trivially copyable value). */
    struct OfflineImportHit
    {
        /** Refined attack position in the lead stem, in samples from its start. */
        juce::int64 sourceSample = 0;
        /** sourceSample / sampleRate. */
        double timeSeconds = 0.0;
        /** Absolute peak of the lead stem in the 80 ms from the attack; -100 when silent. */
        float peakDb = -100.0f;
        /** Blended loudness of the attack; -100 floor. */
        float dynamicsDb = -100.0f;
        /** Highest trimmed peak of this hit over all stems; -100 floor. */
        float linkedPeakDb = -100.0f;
        /** Lead stem's excess over its noise floor over the 80 ms from the attack, in dB; -100 floor. */
        float attackMass80Db = -100.0f;
        /** Loudness score from classification, 0..100; 0 until classified. */
        float impactScore = 0.0f;
        /** Assigned velocity column, 0 = softest. */
        int velocityColumn = 0;
        /** Assigned round-robin row within its column. */
        int roundRobinRow = 0;
        bool included = false;
        bool excludedByUser = false;
        bool automaticExtra = false;
        bool manualAssignment = false;
    };

    /** An overview of a stem for display: per bucket the lowest and highest channel-averaged value,
        scaled so that the stem's largest absolute channel average is 1. */
    struct OfflineImportWaveform
    {
        juce::String name;
        std::vector<float> minimum;
        std::vector<float> maximum;
        double durationSeconds = 0.0;
        int channelCount = 1;
        bool hasData = false;
    };

    /** The whole result of a stem analysis. Held by the processor under importMutex. */
    struct OfflineImportAnalysis
    {
        juce::Array<juce::File> sourceFiles;
        std::vector<juce::int64> sourceSizes;
        std::vector<juce::int64> sourceModificationTimes;
        std::vector<OfflineImportWaveform> waveforms;
        /** Every detected hit, in ascending sourceSample order. */
        std::vector<OfflineImportHit> hits;
        /** Index in sourceFiles of the lead stem, the stem the hits were found in. */
        int leadFileIndex = 0;
        int velocityColumns = 1;
        int roundRobinRows = 1;
        int rawCandidateCount = 0;
        int automaticRetriggerMs = 70;
        float layoutConfidence = 0.0f;
        std::array<float, maxMatrixSize> velocityImpactMinimum {};
        std::array<float, maxMatrixSize> velocityImpactMaximum {};
        /** Per velocity column, the gain the build applies when normalizeVelocityLayers is set. */
        std::array<float, maxMatrixSize> velocityNormalizationGainDb {};
        bool normalizeVelocityLayers = false;
        bool midiScheduleAuthoritative = false;
        float normalizationTargetDb = -1.0f;
        float normalizationAmount = 1.0f;
        /** RMS noise floor of the lead stem, linear. */
        float leadNoiseFloorGain = 0.0001f;
        double sampleRate = 0.0;
        juce::int64 leadLengthSamples = 0;
    };

    //==============================================================================
    // Stem import: classification and fit (import/ImportClassification.cpp).
    // The three operations touch only the analysis they are given, hold no lock and run on the
    // caller's thread: the analysis job for its local analysis, the message thread for the review
    // overlay's copy. A hit is usable when excludedByUser is clear; after a fit or an AUTO
    // classification every usable hit is either included (it owns one cell) or an automaticExtra,
    // and manualAssignment is clear everywhere.

    /** Places the usable hits into a velocityColumns x roundRobinRows grid (each clamped to 1..12):
        ranks them by a robust loudness score (impactScore 0..100), fills every cell with the hit
        that best matches its column, numbers each column's round robins in recording order, rates
        the result (layoutConfidence) and updates the impact ranges and normalisation gains.
        Returns false and changes nothing when the analysis has no hits or fewer usable hits than
        cells. At most 144 usable hits are expected; the cost grows with their count cubed. */
    bool fitOfflineImportAnalysisMatrix (OfflineImportAnalysis& analysis, int velocityColumns, int roundRobinRows) const;

    /** The AUTO classification: fits every plausible grid, keeps the best-scoring one, and when the
        hit count fills that grid exactly and the recording order rises (or falls) coherently from
        block to block, assigns the hits in recording order instead. Changes nothing when no hit is
        usable or no grid could be fitted. */
    void reclassifyOfflineImportAnalysis (OfflineImportAnalysis& analysis) const;

    /** Clamps normalizationTargetDb to -12..0 and normalizationAmount to 0..1 (a value that is not
        finite becomes the record's default) and recomputes velocityNormalizationGainDb: per column,
        (target - loudest included hit) x amount, 0 for a column without an audible hit. The gains are
        computed whatever normalizeVelocityLayers says; the build applies them only when it is set. */
    void updateOfflineImportNormalization (OfflineImportAnalysis& analysis) const;
    // Stem import: analysis and build (Source/import/)

    /** Background job or the offline-render thread; never the audio thread. Analyses 1 to 10
        synchronised stems (`stems` in the user's order, `leadIndex` the stem hits are found in)
        and, by mode, fills `analysisOut` (analysis), builds from the included hits of `reviewed`
        (reviewed build) or builds from the detected hits (direct build, both null). `progress`
        (optional) receives fractions 0..1 that never decrease and upper-case phase texts on the
        calling thread. `message` gets the error text or the run's summary line, once, at the end.
        Takes the samples mutex and the import mutex each on its own, never both. A failed call
        leaves the library, the matrix and the import state as they were (only listening and the
        live detector are stopped). The slot names and stem noise floors of a build are applied on
        the message thread: at once when the call runs there, else posted to it. Readers stay open
        for the whole call, so compressed stems are never reopened per hit. A build whose
        `abandoned` flag (optional) is raised before its library is swapped in files nothing and
        fails: the flag is read under the samples mutex, so a caller that raises it and then empties
        the library never finds this build's samples there afterwards. `overFullScaleNotice`
        (optional) gets, beside a successful run's summary, the words naming the stems far above
        full scale with their peaks (overFullScaleNotice), empty when none is; the summary ends with
        the same words after "; " for the status line. */
    bool processAudioStems (const juce::Array<juce::File>& stems, int leadIndex, juce::String& message,
                            const std::function<void (float, const juce::String&)>& progress,
                            OfflineImportAnalysis* analysisOut, const OfflineImportAnalysis* reviewed,
                            const std::atomic<bool>* abandoned = nullptr, juce::String* overFullScaleNotice = nullptr);

    /** Any thread; touches no processor state. Trims one slice of all stems (`onset` the hit's
        place in it, its start searched down to 1e-6) and, when its lead peak is at least 1e-6,
        builds the captured sample and appends it to `staging`, keeping the slice as its raw
        capture. Both builds store by this one floor: a hit the analysis detected is stored by the
        direct build exactly as by the build of its unchanged review. The caller files the staging
        list into the library. */
    bool storeImportedCapture (juce::AudioBuffer<float> slice, int length, int onset, double sampleRate,
                               const CaptureRouting& routing, const std::array<float, numCaptureSlots>& noiseFloors,
                               const SampleProcessingSettings& settings, std::vector<CapturedSample>& staging) const;

    /** Message thread: applies the slot names, stem noise floors and noise mask that the last
        successful build left pending; nothing when none is pending. */
    void applyPendingStemImportSlotSetup();

    /** The processing snapshot taken by the last build, guarded by importMutex. */
    struct ImportProcessingSnapshot
    {
        int startOffsetMs = -5;
        int fadeOutMs = 150;
        int fadeCurve = 0;
        bool manualNoiseFloor = false;
        float manualNoiseFloorDb = -60.0f;
    };
    ImportProcessingSnapshot importProcessingSnapshot;

    /** Slot setup of a finished build that is not atomic (names, stem floors), handed to the
        message thread. Guarded by importMutex. */
    struct PendingStemImportSlotSetup
    {
        bool pending = false;
        int stemCount = 0;
        std::array<juce::String, numCaptureSlots> names;
        std::array<float, numCaptureSlots> offlineNoiseDb {};
        int noiseMask = 0;
    };
    PendingStemImportSlotSetup pendingStemImportSlotSetup;
    /** Lets a posted slot setup find out that the processor is gone. */
    std::shared_ptr<char> stemImportLifetime = std::make_shared<char> (0);

    /** What the preview voices are doing, copied under the preview mutex. Positions are the next
        frame to play, -1 when idle. */
    struct PreviewVoicesSnapshot
    {
        int mainPosition = -1;
        int mainLength = 0;
        int previewSlot = -1;
        std::array<int, numOverlapVoices> overlapPositions {};
        std::array<int, numOverlapVoices> overlapLengths {};
    };

    /** Message thread. Plays one matrix cell (column and row 0..11) at the device rate. slot is the
        slot whose meter and waveform the preview feeds (outside 0..9: the waveform display slot).
        A preview still sounding moves into an overlap voice and rings out. Returns false, and plays
        nothing, for a cell outside the table, an empty cell or sample, no audible slot (then every
        preview stops), a failed rate conversion, or a device rate change during the call.
        Takes the samples mutex to copy the sample and the preview mutex only to install it. */
    bool requestPreviewCell (int column, int row, int slot);

    /** Plays one analysed hit of an import analysis, read from the lead stem, trimmed with the
        current processing settings and converted to the device rate: readOfflineImportHitSlice,
        then playOfflineImportHitSlice. Silently does nothing for a bad index, a missing or
        unreadable file, an empty slice or an empty trim. The stem is the user's, on any drive: the
        window never calls this (it reads the slice off its own thread and plays what was read,
        ImportFlow.cpp). */
    void requestOfflineImportHitPreview (const OfflineImportAnalysis& analysis, int hitIndex);

    /** The lead stem's audio around one hit, as the import preview plays it. */
    struct ImportHitSlice
    {
        juce::AudioBuffer<float> audio;  ///< 1 or 2 channels; empty when nothing can be played
        double fileRate = 0.0;
        int searchStart = 0;             ///< the onset's position in `audio`
    };
    /** Reads the slice of the stem around the hit at sourceSample: from 50 ms before it to 5 s after,
        ending at the next of hitSamples; an empty slice for a missing, unreadable or non-regular
        file. Reads the file without any lock held and touches nothing of the processor. The file is
        the user's: never on the message thread. Any other thread. */
    static ImportHitSlice readOfflineImportHitSlice (const juce::File& leadFile, juce::int64 sourceSample,
                                                     const std::vector<juce::int64>& hitSamples);
    /** Where every hit of the analysis lies in its lead stem, in the hits' order. */
    static std::vector<juce::int64> offlineImportHitSamples (const OfflineImportAnalysis& analysis);
    /** Message thread. Plays a slice read for the hit (see readOfflineImportHitSlice): trimmed with
        the current processing settings and converted to the device rate; cuts off every preview,
        overlap voices included. Nothing for a bad index or an empty slice or trim. */
    void playOfflineImportHitSlice (const OfflineImportAnalysis& analysis, int hitIndex, ImportHitSlice slice);

    /** Message thread. */
    PreviewVoicesSnapshot getPreviewVoicesSnapshot() const;

    //==============================================================================
    // Instrument files (QliInstrumentWrite.cpp)

    /** Export job thread (any thread; touches no processor state). Writes one encrypted instrument
        file at target: reads the wrapping key and its identifier from the configured key file into a
        Key on this call's stack, hands everything else unchanged to tovrin::qli::writeFile and wipes
        the key on every path. Throws tovrin::qli::Error (no key configured: KeyUninitialized
        "QLI wrapping key is uninitialized") and passes on whatever the source throws. */
    void writeQliInstrument (const juce::File& target,
                             const tovrin::qli::Instrument& instrument,
                             const tovrin::qli::AudioSource& source,
                             bool formatOption,
                             const tovrin::qli::Limits& limits,
                             const tovrin::qli::CancelCheck& cancel) const;

    //==============================================================================
    // Audio-thread snapshots for the interface

    /** The live waveform ring and its state; withPoints false leaves the points at 0 (a reader that
        draws them only once lastIndex names one need not copy the ring before). */
    WaveformDisplaySnapshot getWaveformDisplaySnapshot (bool withPoints = true) const;
    /** Message thread: empties the live waveform history unconditionally (every entry 0, no last
        entry, no preview hold, running peak 0, countdown restarted). The audio thread owns the ring:
        while a callback may run the clear is posted for the start of its next block, otherwise it
        happens at once. */
    void clearLiveWaveformHistory();
    /** Audio thread: feeds the live waveform ring from the input buffer when not listening. */
    void pushLiveWaveformFromInputBuffer (const juce::AudioBuffer<float>& buffer, int numInputChannels) noexcept;

    /** Message thread: the 32 per-input levels in dB (floor -100), as the settings window shows. */
    float getInputLevelDb (int logicalInput) const noexcept;
    /** Editor timer: takes a slot's peak (linear) and resets it. */
    float takeSlotPeak (int slot) noexcept;
    /** Instrument setup panel timer: takes the second set of slot peaks and resets it. */
    float takeSetupPanelSlotPeak (int slot) noexcept;
    /** Message thread: takes the overall input peak hold (linear) and resets it. */
    float takeInputPeakHold() noexcept;
    /** Any thread: whether a MIDI note is held on the device's MIDI input. */
    bool isMidiNoteHeld (int note) const noexcept;

    /** Message thread: whether the processor is between prepareToPlay and releaseResources, so
        that the audio callback may run at any moment. */
    bool isAudioCallbackPrepared() const noexcept { return prepared.load(); }

    //==============================================================================
    // Derived lengths set by prepareToPlay (audio thread reads them)

    double getCurrentSampleRate() const noexcept { return currentSampleRate.load(); }
    int getCaptureLengthSamples() const noexcept { return captureLengthSamples; }
    int getPreRollSamples() const noexcept { return preRollSamples; }
    int getDetectorArmHoldSamples() const noexcept { return detectorArmHold.getHoldFrames(); }
    int getShortestCaptureSamples() const noexcept { return shortestCaptureSamples; }
    int getWaveformStepSamples() const noexcept { return waveformSamplesPerPoint; }
    int getOverlapFadeInSamples() const noexcept { return overlapFadeInSamples; }
    int getPreviewHoldSamples() const noexcept { return previewHoldSamples; }
    int getNoiseFloorLearnLength() const noexcept { return noiseFloorLearnLength; }
    int getNoiseFloorLearnWindow() const noexcept { return noiseFloorLearnWindow; }
    int getMonitorRampSteps() const noexcept { return monitorRampSteps; }
    float getDetectorFastCoefficient() const noexcept { return detectorFastCoefficient; }
    float getDetectorSlowCoefficient() const noexcept { return detectorSlowCoefficient; }
    int getCaptureBufferChannels() const noexcept { return captureBuffer.getNumChannels(); }
    int getCaptureBufferSamples() const noexcept { return captureBuffer.getNumSamples(); }
    /** Frames of the capture buffer written since it was last cleared (0 when it is clean). Audio
        thread, or any thread while no callback runs. */
    int getCaptureBufferDirtyFrames() const noexcept { return captureBuffer.hasBeenCleared() ? 0 : captureDirtyFrames; }
    int getPreRollBufferSamples() const noexcept { return preRollBuffer.getNumSamples(); }

    /** Rounds to the nearest integer with halves to even, as every millisecond-to-samples
        conversion on the capture path does. */
    static int roundHalfToEven (double value) noexcept;
    /** 20 x log10 of a linear magnitude, -100 for 1e-9 or less and never below -100. */
    static float linearToDb (float magnitude) noexcept;
    /** 10^(dB / 20), and silence (0) at -100 dB or below: the rule of every gain in dB here
        (output gains, Dynamics gains, normalisation gains). */
    static float dbToGain (float gainDb) noexcept;

    //==============================================================================
    // Run flags
    std::atomic<bool> listening { false };
    std::atomic<bool> matrixComplete { false };
    std::atomic<bool> capturing { false };
    std::atomic<bool> detectorArmed { false };
    std::atomic<bool> pauseRequested { false };
    /** Listening (or a take) was stopped by a change of the audio device (its active inputs, its
        buffer size, its rate, or another device), not by the user: the window says so while it is
        paused. Cleared when listening is started or stopped by a call of setListening. */
    std::atomic<bool> listeningStoppedByDeviceChange { false };
    /** Written by the settings window and the audio-setup restore; read by the callback. */
    std::atomic<bool> outputMuted { false };
    std::atomic<bool> liveMonitorEnabled { false };

    // Matrix size and record range (message thread writes; audio thread reads)
    std::atomic<int> columns { 5 };
    std::atomic<int> rows { 5 };
    std::atomic<int> clampVelocityStart { 0 };
    std::atomic<int> clampVelocityEnd { 5 };
    std::atomic<int> clampRoundRobinStart { 0 };
    std::atomic<int> clampRoundRobinEnd { 5 };
    /** Guarded by samplesMutex. */
    std::array<MatrixCell, matrixCellCount> matrixTable {};
    std::atomic<int> filledCellCount { 0 };

    // Capture kind, targets and counters
    std::atomic<int> captureMode { 0 };
    /** The range capture mode: 0 normal, 1 punch, 3 instrument sampling. */
    std::atomic<int> targetedCaptureMode { 0 };
    std::atomic<int> captureTargetColumn { -1 };
    std::atomic<int> captureTargetRow { -1 };
    std::atomic<int> nextSourceOrder { 0 };
    std::atomic<int> lastRecording { 0 };
    std::atomic<int> droppedCaptures { 0 };
    /** Takes lost because no place of the filing hand-over was free when they ended (the workers
        that take them off the audio thread got no time for far longer than a take lasts), or
        because the hand-over worker found no memory for a take's copy: each is counted here and
        in droppedCaptures, and the window tells the user. Only grows; the audio thread and the
        hand-over worker increment it, the editor compares it with lostCapturesTold. */
    std::atomic<int> lostCaptures { 0 };
    /** The lost takes a window has told: a window that opens tells those lost since (in the
        plug-in form while its window was closed). Message thread. */
    std::atomic<int> lostCapturesTold { 0 };
    /** Device cycles dropped: periods the audio device ran without this processor (an xrun), whose
        input never reached it. Counted on the audio thread by whatever plays the processor
        (noteDroppedDeviceCycles); a live take reads it when it begins and when it ends, and one
        that lost cycles is filed as any other and marked (CapturedSample::droppedDeviceCycles). */
    std::atomic<std::uint32_t> droppedDeviceCycles { 0 };
    /** Audio thread, before the block that follows the gap: the device dropped `cycles` cycles
        just before this block. Never waits, never allocates. */
    void noteDroppedDeviceCycles (int cycles) noexcept override;
    /** Live takes filed with dropped device cycles in them (only grows), and the capture numbers
        of the last damagedTakeNumbersKept of them: the one counted as the n-th (from 0) at n modulo
        that size. Written by the filing worker alone (noteDamagedTakeFiled), read by the window. */
    std::atomic<int> damagedTakesFiled { 0 };
    static constexpr int damagedTakeNumbersKept = 64;
    std::array<std::atomic<int>, damagedTakeNumbersKept> damagedTakeNumbers {};
    /** Filing worker: a take missing audio was filed under that capture number. The number is
        stored before it is counted, so a window that sees the count grow reads the take it names. */
    void noteDamagedTakeFiled (int captureNumber) noexcept
    {
        const int filed = damagedTakesFiled.load (std::memory_order_relaxed);
        damagedTakeNumbers[(size_t) (filed % damagedTakeNumbersKept)].store (captureNumber, std::memory_order_relaxed);
        damagedTakesFiled.store (filed + 1, std::memory_order_release);
    }
    /** The damaged takes a window has told, as lostCapturesTold. Message thread. */
    std::atomic<int> damagedTakesTold { 0 };
    /** Live takes that the audio callback's stop ended under way and handed over to be filed,
        marked as missing audio (keepTakeCutByDeviceStop); only grows. A window that tells of a
        device that went away says whether the take under way was kept. Message thread. */
    std::atomic<int> takesCutByDeviceStop { 0 };
    /** The cut takes a window has told of, or passed over (those of a restart, told as any
        damaged take), as lostCapturesTold. Message thread. */
    std::atomic<int> takesCutByDeviceStopTold { 0 };
    /** Hand-over worker: the bytes of memory the system has available for the capture queue;
        tests replace it. */
    std::atomic<std::size_t (*)()> readAvailableMemoryBytes { &readSystemAvailableMemoryBytes };
    /** Filing worker: called with each take before it is filed; tests hold a take there (one being
        filed). Null: nothing. */
    std::atomic<void (*)()> beforeFilingCapture { nullptr };
    /** What /proc/meminfo reports as available, or the free pages where it says nothing. */
    static std::size_t readSystemAvailableMemoryBytes() noexcept;
    /** Whether the hand-over may queue a take of `bytes` next to the `queuedBytes` the queue holds
        with `availableBytes` of memory available: the queue holds at most a quarter of what is
        available to it (what the system has and what it holds), and always one take. */
    static bool isRoomInCaptureQueue (std::size_t queuedBytes, std::size_t bytes, std::size_t availableBytes) noexcept;
    std::atomic<int> retriggerMs { 70 };

    // Capture slots and inputs
    std::array<CaptureSlotState, numCaptureSlots> captureSlots;
    /** Logical input -> buffer channel of the callback; -1 when the device does not deliver it. */
    std::array<std::atomic<int>, numLogicalInputs> inputChannelMap;
    std::atomic<int> leadSlot { 0 };
    std::atomic<int> effectiveLeadSlot { 0 };
    std::atomic<int> importedSlotMask { 0 };
    std::atomic<int> offlineRetrigger { 0 };
    /** Written directly by the editor's slot selection. */
    std::atomic<int> waveformDisplaySlot { 0 };

    // Noise floors and learning
    std::array<std::atomic<float>, numCaptureSlots> noiseFloorDb;
    std::array<std::atomic<bool>, numCaptureSlots> noiseFloorLearned;
    std::atomic<int> noiseFloorLearnRequest { -1 };
    /** The request taken for the run in progress; -1 after a cancellation. Audio thread writes. */
    std::atomic<int> noiseFloorLearnSlot { -1 };
    /** Slots measured by the run in progress; 0 when idle. Audio thread writes. */
    std::atomic<int> noiseFloorLearnMask { 0 };
    std::atomic<int> noiseFloorLearnRemaining { 0 };
    int noiseFloorLearnLength = 1;
    int noiseFloorLearnWindow = 1;
    /** Stem-import floors, kept beside the learned ones and cleared with the library. */
    std::array<float, numCaptureSlots> offlineNoise {};
    int noiseMask = 0;

    // Processing settings: pending (what the settings window edits) and applied (what the
    // library was processed with). Message thread writes; the capture path reads at capture start.
    std::atomic<int> sampleStartOffsetMs { -5 };
    std::atomic<bool> manualNoiseFloorEnabled { false };
    std::atomic<float> manualNoiseFloorDb { -60.0f };
    std::atomic<int> autoEndThresholdDb { 6 };
    std::atomic<int> autoEndPadMs { 180 };
    std::array<std::atomic<bool>, numCaptureSlots> tailManual;
    std::array<std::atomic<int>, numCaptureSlots> tailEndMs;
    std::array<std::atomic<int>, numCaptureSlots> fadeOutMs;
    std::array<std::atomic<int>, numCaptureSlots> fadeCurve;
    std::atomic<int> appliedSampleStartOffsetMs { -5 };
    std::atomic<bool> appliedManualNoiseFloorEnabled { false };
    std::atomic<float> appliedManualNoiseFloorDb { -60.0f };
    std::atomic<int> appliedAutoEndThresholdDb { 6 };
    std::atomic<int> appliedAutoEndPadMs { 180 };
    std::array<std::atomic<bool>, numCaptureSlots> appliedTailManual;
    std::array<std::atomic<int>, numCaptureSlots> appliedTailEndMs;
    std::array<std::atomic<int>, numCaptureSlots> appliedFadeOutMs;
    std::array<std::atomic<int>, numCaptureSlots> appliedFadeCurve;
    std::atomic<int> sampleFadeOutMs { 150 };
    std::atomic<int> sampleFadeCurve { 0 };

    // Library (guarded by samplesMutex)
    std::vector<CapturedSample> samples;
    std::vector<LiveReviewUndoEntry> liveReviewUndo;
    std::atomic<int> sampleEditGeneration { 1 };
    std::atomic<bool> modifiedSinceExport { false };
    std::atomic<bool> reprocessBusy { false };

    // Mode and live review
    std::atomic<InputSourceMode> sourceMode { InputSourceMode::LiveInputs };
    std::atomic<bool> review { false };
    std::atomic<bool> stopped { false };
    std::atomic<bool> reviewStopRequested { false };
    std::atomic<bool> reviewOpened { false };
    std::atomic<bool> preserveAssignments { false };
    std::atomic<int> retakeStart { -1 };
    std::atomic<int> retakeNext { -1 };
    std::atomic<int> retakeEnd { -1 };
    std::atomic<int> retakeCell { -1 };
    std::atomic<int> retakeSourceOrder { -1 };

    // Owned by other features and only held here
    /** Written by the editor, stored with the state. */
    std::atomic<int> uiScalePreset { 0 };

    // Dynamics (guarded by samplesMutex; the two flags are also read without it and are
    // written by exchange).
    DynamicsSettings pendingDynamicsSettings;
    DynamicsSettings appliedDynamicsSettings;
    std::atomic<bool> dynamicsPending { false };
    std::atomic<bool> dynamicsPreviewActive { false };
    /** One record per apply or reset that changed a gain, newest last; no limit. */
    std::vector<std::vector<DynamicsUndoGain>> dynamicsGainUndoStack;
    std::vector<DynamicsSettings> dynamicsSettingsUndoStack;

    // Punch (guarded by samplesMutex; the atomics are also read without it). The range capture
    // mode is `targetedCaptureMode`. The take filing reads and writes the active corridor, the
    // counters and the target cell under the samples mutex.
    std::atomic<int> punchIndex { 0 };
    std::atomic<int> punchAcceptedTakes { 0 };
    std::atomic<int> punchRejectedTakes { 0 };
    std::atomic<int> punchTakeCount { 0 };
    std::atomic<int> punchPassesCompleted { 0 };
    std::atomic<int> punchTargetColumn { -1 };
    std::atomic<int> punchTargetRow { -1 };
    std::atomic<bool> activeCorridorValid { false };
    float activeTargetDb = -24.0f;
    float activeMinimumDb = -30.0f;
    float activeMaximumDb = -18.0f;
    /** Level of the last take in corridor space; -100 after a new target. */
    std::atomic<float> lastTakeLevelDb { -100.0f };
    /** 0 none, 1 accepted, 2 refused as too soft, 3 refused as too loud. */
    std::atomic<int> lastTakeVerdict { 0 };
    /** `punchTargets` hold a result for the current target cell; the audio thread reads it to arm
        the input observer. */
    std::atomic<bool> punchTargetsValid { false };
    PunchTargetSnapshot punchTargets;
    /** Audio thread writes, the message thread drains (see PunchInputObserver). */
    zorvi::punch::PunchInputObserver punchInputObserver;

    // Auto Trim undo (guarded by samplesMutex): the last application's entries and the
    // generation right after it (0 after an undo).
    std::vector<AutoTrimUndoEntry> autoTrimUndoEntries;
    int autoTrimGeneration = 0;

    // Preview tempo
    std::atomic<int> previewBpm { 120 };
    std::atomic<int> previewDivision { 16 };

    //==============================================================================
    // Locks (see the overview of the class for who takes which)
    mutable std::mutex samplesMutex;
    mutable std::mutex importMutex;

    // The stem import's state, guarded by importMutex: the reviewed analysis the library was built
    // from, the stems it came from, and whether the analysis and its processing settings are valid.
    OfflineImportAnalysis offlineImportAnalysis;
    juce::Array<juce::File> importedSourceFiles;
    int importLeadFileIndex = -1;
    bool importProcessingValid = false;
    bool importAnalysisValid = false;
    /** Empties the stem import's state; the caller holds importMutex. */
    void clearImportState();
    /** Guards the preview voices (below). The audio thread only tries it; every other holder keeps
        it for a few buffer moves, never for an allocation or a free. */
    mutable std::mutex previewMutex;
    /** Guards the queue of finished takes between the two capture workers (LiveCapture.cpp); only
        they take it, each for a push or a pop, never the audio thread. (A test holds it to stand
        for a hand-over worker that gets no time.) */
    std::mutex captureQueueMutex;

    //==============================================================================
    // The hosted virtual instrument (definitions in Source/instrument/). Every operation runs on the
    // message thread unless it says otherwise. Locks held together are taken in this order:
    // virtualInstrumentMutex (the audio thread only tries it), the sequence's busy lock (processBlock
    // only tries it), then the host's slot locks. samplingPlanMutex, keyDetectionMutex,
    // virtualInstrumentRunSettingsLock, virtualInstrumentWorkerMutex, virtualInstrumentRenderTextMutex
    // and offlineBounceFolderMutex are taken alone. Run flags are atomics written without a lock; a
    // run's completion is taken by exchange so that it is reported once.

    using VirtualInstrumentState = zorvi::VirtualInstrumentState;
    using KeyDetectionState = zorvi::KeyDetectionState;

    /** Starts a scan of the default VST3 folders in worker processes (standalone only); with
        retrySkipped, the files earlier scans skipped are tried again. */
    void scanVirtualInstrumentsAsync (std::function<void (bool, const juce::String&)> onDone, bool retrySkipped = false);
    /** Stops sampling, waits for background instrument work, then loads; on success the first
        usable output bus is routed to SL1 and every other route cleared. onDone runs once on the
        message thread. */
    void loadVirtualInstrumentAsync (int slot, const juce::PluginDescription& description,
                                     std::function<void (bool, const juce::String&)> onDone);
    /** Routes output bus `bus` (-1 none) of the instrument to capture slot `slot` (0..9). */
    void setVirtualInstrumentOutputRoute (int slot, int bus);
    /** Stops sampling, waits for background instrument work and unloads the host's slot 0. */
    void unloadVirtualInstrument (int slot);

    /** Empties the library, sizes the matrix to the run and starts real-time sampling (calibration
        first) or, for the automatic and offline render modes, the offline render. */
    bool startVirtualInstrumentSampling (const zorvi::MidiSamplingSettings& settings, juce::String& error);
    /** Plays the root note once at the highest layer; nothing is captured. */
    bool testVirtualInstrument (const zorvi::MidiSamplingSettings& settings, juce::String& error);
    /** Stops sampling and tests; a running offline job sees the cancel request (callers that must
        wait for it call waitForVirtualInstrumentOfflineRender). The argument changes nothing. */
    void cancelVirtualInstrumentSampling (bool unused = false);
    /** Audio thread (real time) or render thread (offline): measures the calibration pre-run and,
        at its end, starts the recording or stops on silent outputs. Allocates nothing. The end
        needs the run's settings and the sequence, which the message thread locks for a moment:
        the audio thread (mayWait false) only tries those locks, and an end that finds one held is
        finished by the next block; the render thread (mayWait true) waits for them. */
    void processVirtualInstrumentCalibration (const juce::AudioBuffer<float>& rendered, int numSamples,
                                              const zorvi::MidiSamplingSequence::BlockEvents& events, bool mayWait) noexcept;
    /** Audio thread: feeds the routed instrument outputs to the capture path, one capture per
        trigger into the trigger's own cell. Allocates nothing. */
    void processVirtualInstrumentRecording (const juce::AudioBuffer<float>& rendered, int numSamples,
                                            const zorvi::MidiSamplingSequence::BlockEvents& events) noexcept;
    /** Any thread, no lock: the capture routing of the routed instrument outputs. */
    CaptureRouting getVirtualInstrumentRoutingSnapshot() const;
    VirtualInstrumentState getVirtualInstrumentState() const;
    /** Any thread, no lock: getVirtualInstrumentState().sampling alone, without the texts and the
        routing the whole state reads. */
    bool isVirtualInstrumentSampling() const noexcept;
    /** Any thread: whether the hosted instrument stopped answering: a render of it has not returned
        for the host's limit (VirtualInstrumentHost::hasInstrumentStoppedAnswering), or work left
        for it (an offline render or key detection that waitForVirtualInstrumentOfflineRender
        stopped waiting for) has not ended. Nothing waits for it then, and the instrument's
        operations refuse with "The instrument stopped answering"; a quit leaves the processor
        behind (never destroys it) after its saves, as it leaves one a stuck job may touch.
        In the plug-in form the host owns the audio thread and the processor never renders a hosted
        instrument (hosting is the standalone program's), so this stays false there; a host's cycle
        that stops is the host's to watch. */
    bool hasInstrumentStoppedAnswering() const;

    /** Starts key detection on a background task on the given channel (1..16). */
    bool startVirtualInstrumentKeyScan (int channel, juce::String& error);
    /** Any thread: a copy of the key-detection state taken under keyDetectionMutex. */
    KeyDetectionState getKeyDetectionState() const;

    /** Starts the offline render task, which switches the instrument to offline mode first. */
    bool launchVirtualInstrumentOfflineRender (const zorvi::MidiSamplingSettings& settings, bool automatic, juce::String& error);
    /** The render task's body (render thread); publishes its outcome through the members below. */
    void runVirtualInstrumentOfflineRender (zorvi::MidiSamplingSettings settings, bool automatic);
    /** Any thread: waits for the running offline render or key detection, until it ends or the
        instrument stopped answering, and on the message thread for the real-time limit at most
        (then it is left in leftInstrumentWork); on the message thread it then finishes the
        lifecycle. Does not request a stop. */
    void waitForVirtualInstrumentOfflineRender();
    /** Message thread only (does nothing elsewhere): returns the instrument to real time, restores
        a state key detection saved and publishes a finished offline build. */
    void finishVirtualInstrumentOfflineLifecycle();
    void setVirtualInstrumentRenderError (const juce::String& text);
    void setVirtualInstrumentRenderNotice (const juce::String& text);

    zorvi::VirtualInstrumentHost& getVirtualInstrumentHost() noexcept { return virtualInstrumentHost; }

    /** Declared before everything it renders into, so that it goes last. */
    zorvi::VirtualInstrumentHost virtualInstrumentHost;
    zorvi::MidiSamplingSequence samplingSequence;
    /** The setup's plan and the settings of the last start or test; message thread only. */
    mutable std::mutex samplingPlanMutex;
    zorvi::MidiSamplingPlan samplingPlan;
    /** Normalised from the start, as every stored settings record is, so that a project keeps
        them as they were saved. */
    zorvi::MidiSamplingSettings samplingSettings = zorvi::MidiSamplingSequence::sanitise ({});

    mutable std::mutex virtualInstrumentMutex;
    std::atomic<bool> virtualInstrumentCancelRequested { false };
    /** Tests only: called on the offline-render thread after each rendered block, with whether the
        render is recording the tail after the schedule's last note. Set before a render starts. */
    std::function<void (bool recordingTail)> offlineRenderBlockObserver;
    /** Tests only: called on the offline-render thread when the render has been analysed and the
        matrix is about to be built from it. Set before a render starts. */
    std::function<void()> offlineBuildObserver;
    std::atomic<bool> virtualInstrumentCalibrating { false };
    std::atomic<bool> virtualInstrumentRecordingActive { false };
    std::atomic<bool> virtualInstrumentSamplingComplete { false };
    /** A background job drives the instrument; the audio thread then does no instrument work. */
    std::atomic<bool> virtualInstrumentOfflineMode { false };
    std::atomic<bool> keyDetectionActive { false };
    std::atomic<bool> virtualInstrumentMonitor { false };
    /** The running real-time run's settings as the start received them. */
    zorvi::MidiSamplingSettings virtualInstrumentRunSettings;
    juce::SpinLock virtualInstrumentRunSettingsLock;
    /** Per capture slot: first channel of its instrument output in the render buffer (-1 none), the
        channel count (0..2) and the bus (-1 none). The audio thread reads them every block. */
    std::array<std::atomic<int>, numCaptureSlots> virtualInstrumentOutputRoute;
    std::array<std::atomic<int>, numCaptureSlots> virtualInstrumentOutputChannels;
    std::array<std::atomic<int>, numCaptureSlots> virtualInstrumentOutputBus;
    /** One block of all instrument outputs and its MIDI; sized by prepareToPlay. */
    juce::AudioBuffer<float> virtualInstrumentRenderBuffer;
    juce::MidiBuffer virtualInstrumentMidiBuffer;
    /** The bytes reserved in virtualInstrumentMidiBuffer: the sequence's block and the most live
        MIDI one block carries (what the standalone's road lets through, engine/LiveMidiLimits.h).
        Live MIDI beyond it is dropped, never made room for on the audio thread. */
    static constexpr int virtualInstrumentMidiBufferBytes = zorvi::MidiSamplingSequence::maximumBytesPerBlock + zorvi::liveMidiBufferBytes;
    /** Per slot, the linear noise level of its instrument output (-96 dB until measured); the
        capture trim uses it as a routed slot's floor in the instrument source. */
    std::array<std::atomic<float>, numCaptureSlots> instrumentNoiseGain;
    std::atomic<int> instrumentNoiseMask { 0 };
    std::atomic<int> silentOutputMask { 0 };
    std::atomic<int> calibratedOnsetLatencySamples { 0 };
    std::atomic<int> calibratedSoundLengthSamples { 0 };
    std::atomic<int> virtualInstrumentIntervalMs { 0 };

    /** Calibration accumulators: reset by the start, used only by the calibration step (one thread
        at a time: the audio thread, or the render thread while it holds virtualInstrumentMutex). */
    bool calibrationHitActive = false;
    int calibrationHitPosition = 0;
    int calibrationFirstAudible = -1;
    int calibrationLastAudible = -1;
    int calibrationMinOnset = 0;
    int calibrationMaxLength = 0;
    std::array<float, numCaptureSlots> calibrationMinRms {};
    std::array<float, numCaptureSlots> calibrationPeak {};
    /** The pre-run has ended and its measurements are taken, but the end has not been finished
        yet (a lock it needs was held when the audio thread tried it). */
    bool calibrationEndPending = false;

    /** The one background job of the instrument: offline render or key detection. */
    mutable std::mutex virtualInstrumentWorkerMutex;
    std::future<void> virtualInstrumentWorkerFuture;
    /** Jobs left running because their instrument stopped answering; never waited for (their
        futures would wait when destroyed, so the processor is never destroyed while one runs).
        Under virtualInstrumentWorkerMutex. */
    std::vector<std::future<void>> leftInstrumentWork;
    mutable std::mutex virtualInstrumentRenderTextMutex;
    juce::String virtualInstrumentRenderError;
    juce::String virtualInstrumentRenderNotice;
    std::mutex offlineBounceFolderMutex;
    /** The bounce folder of the latest render; deleted by the next render and at shutdown. While it
        exists it is held under an exclusive lock (offlineBounceFolderLock, the descriptor; -1 for
        none), so that the start-up clean-up of another copy of the program leaves it alone. */
    juce::File offlineBounceFolder;
    int offlineBounceFolderLock = -1;
    /** Deletes the latest bounce folder and lets go of its lock, then keeps `folder`, held by the
        descriptor `lock` (or nothing). Takes offlineBounceFolderMutex; any thread. */
    void replaceOfflineBounceFolder (const juce::File& folder, int lock);
    /** The start-up clean-up of bounce folders: deletes those of this user that no running program
        holds (left by a program that ended while it rendered) and that were left unchanged for a
        few seconds. Returns how many went. */
    static int removeAbandonedOfflineBounceFolders();
    std::atomic<bool> offlineLifecyclePending { false };
    std::atomic<bool> offlineWorkFinished { false };
    std::atomic<bool> instrumentStateRestorePending { false };
    /** The instrument's state saved by key detection; message thread and the detection task. */
    juce::MemoryBlock savedInstrumentState;
    bool savedInstrumentStateValid = false;

    mutable std::mutex keyDetectionMutex;
    KeyDetectionState keyDetectionState;

    /** What a successful offline build leaves for the message thread to publish (slot names after
        the routed outputs, their noise levels, the interval). Guarded by
        virtualInstrumentRenderTextMutex. */
    struct OfflineBuildPublication
    {
        bool pending = false;
        bool complete = false;
        int routedCount = 0;
        std::array<int, numCaptureSlots> routedSlots {};
        std::array<juce::String, numCaptureSlots> names;
        int intervalMs = 0;
    };
    OfflineBuildPublication offlineBuildPublication;
    /** The refusal of an instrument operation that needs the standalone application, a running
        device and a loaded instrument; empty when all are there. */
    juce::String checkVirtualInstrumentReady() const;
    /** Render thread: the analysis and build of a finished bounce; an empty text on success. */
    juce::String buildMatrixFromOfflineRender (const juce::Array<juce::File>& files, int leadIndex,
                                               const std::vector<std::pair<int, juce::String>>& routedSlots,
                                               const std::vector<zorvi::RenderedTrigger>& triggers,
                                               const zorvi::MidiSamplingSettings& settings);

    /** Audio thread, once per block of the live path: feeds the punch input observer while a punch
        target is set and the source is live inputs (resets it otherwise). Reads atomics only: the
        routing without names, the input map, the noise floors. */
    void observePunchInput (const juce::AudioBuffer<float>& buffer, int numInputChannels) noexcept;

    /** The retrigger time as a sample count at the current rate (written with retriggerMs). */
    std::atomic<int> retriggerSamples { 3087 };

private:
    /** Whether an instrument run is under way, from the sequence's progress and the run's flags as
        read by the caller. */
    bool samplingFrom (const zorvi::MidiSamplingSequence::Progress&, bool recordingFlag, bool calibratingFlag,
                       bool offlineRendering) const noexcept;

    //==============================================================================
    // Audio-thread resets posted by the message thread

    enum AudioResetRequest : int
    {
        resetDetectorRequest = 1 << 0,
        /** Cancel learning: request and slot -1, mask and remaining 0, accumulators cleared,
            every slot's floor forgotten. */
        cancelLearningRequest = 1 << 1,
        clearWaveformRequest = 1 << 2,
        /** Cancel a learning run in progress as above, but keep the floors already learned. */
        stopLearningRunRequest = 1 << 3
    };

    /** Message thread: runs the resets now when no callback can run, else posts them for the
        start of the next audio block. */
    void requestAudioReset (int requestMask);
    /** Audio thread (start of a block), or the message thread while no callback runs. */
    void applyAudioResets (int requestMask) noexcept;
    void forgetAllNoiseFloors() noexcept;
    void clearWaveformRing (bool evenWhilePreviewShown) noexcept;
    /** Audio thread: write index, tail, end flag, hit start, quiet count and smoothed ratio back to
        their idle values (a capture starting, finishing or abandoned). */
    void resetCaptureProgress() noexcept;
    void cancelPunchAndRangeCaptureInternal();
    static void normaliseClampValues (int& start, int& end, int size) noexcept;
    int countFilledCellsLocked() const noexcept;
    bool libraryHoldsSampleLocked() const noexcept;
    void fillRoutingSnapshot (CaptureRouting& routing, bool withNames) const noexcept;
    bool slotHasAudioLocked (int slot) const noexcept;
    /** Of the slots asked (bit n for slot n), those the library holds audio of; with anyIsEnough,
        the walk ends at the first slot found (enough to tell whether any has audio). */
    int slotsWithAudioLocked (int slotsAsked, bool anyIsEnough) const noexcept;
    /** Whether the slot takes the hosted instrument's output (and over how many channels). */
    bool isCaptureSlotRoutedToInstrument (int slot, int& routeCount) const;
    /** A slot's info, given whether the library holds audio of it. */
    CaptureSlotInfo makeCaptureSlotInfo (int slot, bool hasAudio) const;
    void setSlotDefaults (int slot);

    // Live review helpers (LiveReview.cpp)
    /** Sets retakeSourceOrder, retakeStart, retakeNext and retakeEnd to -1. */
    void clearRetakePositions() noexcept;
    /** Finishes a requested stop when neither listening nor capturing: takes the request and sets
        `stopped`. Whichever thread sees both flags clear first finishes it, once. */
    void finishLiveReviewStopIfIdle() noexcept;

    // Audio callback steps (AudioCallback.cpp)
    void updateHeldNotes (const juce::MidiBuffer& midi) noexcept;
    void updateInputMeters (const juce::AudioBuffer<float>& buffer, int numIns, int numSamples) noexcept;
    void processListeningBlock (juce::AudioBuffer<float>& buffer, int numIns, int numSamples) noexcept;
    void processIdleInputBlock (const juce::AudioBuffer<float>& buffer, int numIns, int numSamples) noexcept;
    bool processInstrumentBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int numSamples, bool calibrationAtStart) noexcept;
    void processOutputStage (juce::AudioBuffer<float>& buffer, int numIns, int numOuts, int numSamples) noexcept;
    /** The plug-in form's output: the host's audio unchanged (the host monitors the track), or
        silence while the output is muted. */
    void passHostAudioThrough (juce::AudioBuffer<float>& buffer, int numIns, int numOuts, int numSamples) noexcept;
    /** The track's audio on the outputs, as the plug-in form passes it through: the input channels
        stay where they are, and a mono input feeds every output. */
    static void copyTrackAudioToOutputs (juce::AudioBuffer<float>& buffer, int numIns, int numOuts, int numSamples) noexcept;
    void addInstrumentOutput (juce::AudioBuffer<float>& buffer, int numOuts, int numSamples) noexcept;
    /** Audio thread. Adds the preview voices to the outputs. Only tries the preview mutex: while
        the message thread holds it, the block plays no preview, and the voices go on from where
        they were in the next block. Neither allocates nor frees: a voice that ends keeps its
        buffer until the message thread releases it. */
    void mixPreviewVoices (juce::AudioBuffer<float>& buffer, int numOuts, int numSamples) noexcept;
    void pushWaveformPoint (float level, int slot, bool fromPreview) noexcept;
    static void raisePeak (std::atomic<float>& accumulator, float value) noexcept;
    void raiseSlotPeaks (int slot, float value) noexcept;

    // Seams for the live capture steps (detection, capture, learning per sample)
    void startNoiseFloorLearnRun (int requestedSlot, int mask) noexcept;
    void processNoiseFloorLearnSample (const juce::AudioBuffer<float>& buffer, int numInputChannels, int sampleIndex) noexcept;
    void runCaptureStopStep() noexcept;
    bool isCaptureActive() const noexcept { return captureActive; }
    /** leadQuietForHold: the lead has stayed below the arm level for the arm hold, this frame
        included (DetectorArmHold); floorsLearned: areActiveNoiseFloorsLearned as the caller keeps
        it (once a block, and again when a learning run ends). */
    void runDetectionStep (const std::array<float, maxCaptureChannels>& frame, const CaptureRouting& routing, float leadLevel,
                           float maximumLevel, bool leadQuietForHold, bool floorsLearned) noexcept;
    /** Audio thread, when a capture finishes: the pre-roll ring takes the capture's last frames, so
        that it always holds the input just before the next trigger. */
    void refreshPreRollFromCapture (int recordedLength) noexcept;
    /** Audio thread: one frame into the pre-roll ring (channels beyond channelCount silent). */
    void writePreRollFrame (const std::array<float, maxCaptureChannels>& frame, int channelCount) noexcept;
    /** The routing of the routed instrument outputs; names only when asked for (never on the
        audio thread, where a name released last would be freed). */
    void fillVirtualInstrumentRouting (CaptureRouting& routing, bool withNames) const noexcept;

    // Live capture (LiveCapture.cpp). Audio thread unless stated.

    /** Starts a capture; a negative hit start means the frame right after the copied pre-roll, a
        null routing a fresh live routing snapshot. The hosted-instrument engine passes its own. */
    void beginCapture (int hitStartFrame, const CaptureRouting* routing) noexcept;
    /** Appends one frame (capture channels in routing order) and finishes the capture when the
        hit has ended. */
    void appendCaptureSample (const std::array<float, maxCaptureChannels>& frame, int channelCount, float leadPeak, float allSlotsPeak) noexcept;
    void finishCapture() noexcept;
    /** Message thread, at the callback's stop (a device that restarts or went away, a host that
        stops processing), while no callback runs and before the capture state is reset: a live take
        under way ends where its audio stopped and is handed to the filing workers as any take that
        ended, marked as missing audio (the rest of its hit and tail never came). A take that a stop
        or a slot change asked to discard is discarded, and a hosted instrument's take is left to
        its run, which the stop cancels. Counts takesCutByDeviceStop. */
    void keepTakeCutByDeviceStop() noexcept;
    /** Set while keepTakeCutByDeviceStop finishes the capture: the take is marked. */
    bool captureCutShort = false;
    /** What the choice of a take's cell depends on, read when the take begins: a take whose cell
        is looked for later (the library was busy) is filed by the rules it was played under, not
        by those of the moment it is filed. */
    struct CaptureTargetRules
    {
        bool review = false;
        bool preserveAssignments = false;
        int targetedMode = 0;
        int retakeSourceOrder = -1;
        int retakeCell = -1;
        int retakeNext = -1;
        int punchIndex = -1;
        int columns = 0;
        int rows = 0;
        int filled = 0;
    };
    /** The rules as the state names them now (atomics only; any thread). */
    CaptureTargetRules readCaptureTargetRules() const noexcept;
    /** The target cell the rules name (-1, -1 for none). Where it must search the library for an
        empty cell it takes the samples mutex: blocking when `mayWait` (the filing worker), only
        trying it otherwise (the audio thread), and then returns false, the cell undecided, when
        another thread holds it. */
    bool chooseCaptureTarget (const CaptureTargetRules& rules, int& column, int& row, bool mayWait) const;
    /** The cell of position `index` within the record range, or (-1, -1). */
    void chooseTargetedCell (int index, int& column, int& row) const noexcept;
    /** The detector's readiness apart from the routing and the noise floors. */
    bool isCaptureTargetAvailable() const noexcept;
    /** Trims a finished recording and files it (or drops it), by the rules the take was played
        under (the review and the kept assignments of `rules`), with the device cycles dropped
        while it was recorded. Filing worker only. */
    void buildAndFileCapture (const juce::AudioBuffer<float>& recording, int length, int recordedHitStart,
                              const CaptureRouting& routing, const SampleProcessingSettings& settings,
                              double sampleRate, int targetedMode, int targetColumn, int targetRow,
                              const CaptureTargetRules& rules, int droppedCycles);
    /** After an abandoned capture: hands a long recording to the hand-over worker to clear when
        it has a place for it. Never clears on the audio thread: a capture reads only frames it
        wrote itself, so frames left from an earlier one are overwritten before anything reads
        them, and the worker clears them when the buffer is next handed over. */
    void releaseUsedCaptureBuffer() noexcept;
    /** Finishes a stop of the live review once neither listening nor capturing is set. */
    void finishReviewStopIfIdle() noexcept;
    void stopListeningInternal();
    void prepareCaptureFiling();
    /** Destructor: stops both capture workers (each wakes the other, so neither goes before both
        have stopped), filing what they still hold, and deletes them. */
    void stopCaptureWorkers() noexcept;
    /** Hand-over worker: takes every finished capture off the hand-over in order, copying its
        recording out and giving the big buffer back clean, and queues it for filing. Never takes
        the samples mutex. A take whose copy finds no memory is lost, counted in lostCaptures and
        droppedCaptures, and told by the window, as one the audio thread had no place for. */
    void takeCaptureHandOvers();
    /** Filing worker: files every queued capture in order, waiting for the samples mutex as long
        as another thread holds it. */
    void fileQueuedCaptures();
    void writeAppliedProcessingSettings (const SampleProcessingSettings& settings);
    float getSlotNoiseFloorLinear (int slot, const SampleProcessingSettings& settings,
                                   const std::array<float, numCaptureSlots>* noiseFloorOverride) const noexcept;
    int countFilledCellsLockedForStats() const noexcept { return countFilledCellsLocked(); }

    //==============================================================================
    std::atomic<bool> prepared { false };
    std::atomic<int> pendingAudioResets { 0 };
    std::atomic<double> currentSampleRate { 44100.0 };
    /** The device rate preview audio is converted to; written by prepareToPlay, read by the preview
        requests before and after their conversion. */
    std::atomic<double> previewSampleRate { 44100.0 };
    int captureChannelCount = 2;

    // Lengths from prepareToPlay
    int captureLengthSamples = 220500;
    int preRollSamples = 2205;
    int shortestCaptureSamples = 1323;
    int waveformSamplesPerPoint = 220;
    int overlapFadeInSamples = 220;
    int previewHoldSamples = 7938;
    int monitorRampSteps = 220;
    float detectorFastCoefficient = 0.0f;
    float detectorSlowCoefficient = 0.0f;

    // Capture working state (audio thread)
    juce::AudioBuffer<float> captureBuffer;
    juce::AudioBuffer<float> preRollBuffer;
    CaptureRouting activeCaptureRouting;
    SampleProcessingSettings activeCaptureSettings;
    bool captureActive = false;
    int captureWriteIndex = 0;
    int preRollWriteIndex = 0;
    int tailRemaining = 0;
    bool endDetected = false;
    int hitStart = 0;
    int quietCount = 0;
    float smoothedRatio = 0.0f;
    /** Watches the lead in every listening frame, during a capture too, so that a take ending in
        quiet lets the detector arm at once, and one ending on a ringing tail does not. */
    DetectorArmHold detectorArmHold;
    /** Highest frame written since the capture buffer was last cleared, so that the worker that
        clears it clears only what was used. */
    int captureDirtyFrames = 0;
    /** The rules the running capture's cell was chosen by. */
    CaptureTargetRules activeCaptureTargetRules;
    /** Input frames handed to processBlock so far, and before the current block; where the last
        dropped device cycles fell among them, and how many they were; the dropped-cycle count a
        running capture began with (less a drop its pre-roll reaches back over). Audio thread. */
    juce::int64 inputFramesSeen = 0;
    juce::int64 currentBlockStartFrame = 0;
    juce::int64 lastDroppedCycleFrame = -(juce::int64 { 1 } << 40);
    std::uint32_t lastDroppedCycles = 0;
    std::uint32_t captureDroppedCyclesAtStart = 0;
    /** The capture began while an earlier one was still being filed: its readiness and target
        cell are decided again by the filing worker once the earlier one is filed. */
    bool captureProvisional = false;
    /** The library was busy when the capture began, so its empty cell was not looked for: the
        filing worker chooses it. */
    bool captureTargetDeferred = false;

    // Hand-off of finished captures. The audio thread swaps the filled capture buffer into a free
    // job and takes a clean spare in its place (no allocation, no copy, no lock). The hand-over
    // worker copies the recording out at once, clears the big buffer and returns it as a spare,
    // and queues the take; the filing worker trims and files the queued takes in the order they
    // were handed over, under the samples mutex. Only the filing worker ever waits for the
    // library, so a thread that holds it for seconds (a library reload, an export) holds up the
    // filing, never the hand-over: the audio thread finds a free job and a spare at the end of
    // every take as long as the hand-over worker gets a few milliseconds per take. When it does
    // not, the take is lost, counted in lostCaptures and told; the audio thread never files.
    // Memory: three capture buffers of 20 channels x 5 s (19.2 MB at 48 kHz, 76.8 MB at 192 kHz)
    // and, in the queue, each waiting take's own recording (its channels x its length).
    /** What the filing needs to know of a finished take besides its audio. */
    struct FinishedTake
    {
        int length = 0;
        int hitStart = 0;
        int targetColumn = -1;
        int targetRow = -1;
        bool provisional = false;
        /** The audio thread found the library busy when it looked for the take's empty cell:
            the filing worker looks for it, by the take's rules. */
        bool targetDeferred = false;
        /** Device cycles dropped while the take was recorded (live takes only). */
        int droppedDeviceCycles = 0;
        /** The rules read when the take began, its capture mode among them: the take is filed
            by them whatever the mode is when it ends or is filed (a cancelled instrument run
            sets it to live while its last take may still be recording). */
        CaptureTargetRules targetRules;
        double sampleRate = 44100.0;
        CaptureRouting routing;
        SampleProcessingSettings settings;
    };
    struct CaptureFilingJob
    {
        /** 0 free (the audio thread may fill it), 1 queued (the hand-over worker may take it). */
        std::atomic<int> state { 0 };
        juce::uint32 sequence = 0;
        juce::AudioBuffer<float> recording;
        /** Frames of the recording written since the buffer was clean: what must be cleared. */
        int dirtyFrames = 0;
        /** Capture channels of the recording; 0 (with a take length of 0) for a recording handed
            over only to be cleared. */
        int channels = 0;
        FinishedTake take;
    };
    static constexpr int numFilingJobs = 4;
    static constexpr int numSpareCaptureBuffers = 2;
    std::array<CaptureFilingJob, numFilingJobs> filingJobs;
    std::array<juce::AudioBuffer<float>, numSpareCaptureBuffers> spareCaptureBuffers;
    /** Audio thread: a free filing job and a clean spare buffer of the capture's length, or -1. */
    void findFreeFilingSlots (int& job, int& spare) const noexcept;
    /** Audio thread: moves the capture buffer into the job, takes the spare in its place and gives
        the job its sequence number. The caller fills in the rest and publishes the job. */
    CaptureFilingJob& handCaptureBufferToJob (int job, int spare) noexcept;
    /** True while the spare holds a clean (all zero) buffer; only the audio thread clears it,
        only the hand-over worker (or prepareToPlay) sets it. */
    std::array<std::atomic<bool>, numSpareCaptureBuffers> spareCaptureBufferReady {};
    juce::uint32 nextFilingSequence = 0;
    /** Captures handed over and not yet filed or dropped. */
    std::atomic<int> pendingCaptureFilings { 0 };
    /** Abandoned recordings handed over only to be cleared. */
    std::atomic<int> pendingCaptureDiscards { 0 };
    /** A take taken off the hand-over, waiting to be filed: its own recording and what the job
        said of it. */
    struct QueuedCapture
    {
        juce::AudioBuffer<float> recording;
        FinishedTake take;
    };
    /** Takes waiting for the filing worker, oldest first, and the bytes of their recordings;
        guarded by captureQueueMutex, which only the two workers take. The queue holds at most a
        quarter of the memory available (what the system has available and what the queue holds),
        and always room for one take: past that the hand-over worker leaves takes in the hand-over
        until the filing worker catches up (the filing worker waits for the library, which another
        thread may hold for seconds while hits go on). */
    std::deque<QueuedCapture> queuedCaptures;
    std::size_t queuedCaptureBytes = 0;
    /** The cell the take being filed on the calling thread was captured for; the store step
        reads it instead of `captureTargetColumn`, which already belongs to the next capture.
        Per thread, so another caller of the store step never sees it. */
    struct FilingTarget
    {
        const ZorviQuendalAudioProcessor* processor = nullptr;
        int column = -1;
        int row = -1;
        /** The capture mode the take was recorded in (the run may have ended since). */
        int mode = 0;
        /** Whether a live review ran, and the library's assignments were kept, when the take
            began: the store step files it by those rules, not by those of the moment it is filed. */
        bool review = false;
        bool preserveAssignments = false;
        /** Device cycles dropped while the take was recorded. */
        int droppedDeviceCycles = 0;
        /** Written by the store step: the capture number the take was given. */
        int captureNumber = 0;
    };
    static FilingTarget& currentFilingTarget() noexcept;
    /** Per slot: the last noise floor in dB the capture step used and its linear value. */
    std::array<std::pair<float, float>, numCaptureSlots> noiseFloorLinearCache {};
    /** Set by the store step when it stops listening, cleared by the filing worker before a take
        that began with nothing waiting: a capture that began before such a filing would not have
        begun at all. */
    std::atomic<bool> filingStoppedListening { false };
    /** Per-block routing of the live path; names are not copied on the audio thread. */
    CaptureRouting blockRouting;

    // Noise-floor learning accumulators (audio thread)
    struct LearnAccumulator
    {
        double windowSum = 0.0;
        int windowCount = 0;
        std::array<float, 128> levels {};
        int levelCount = 0;
    };
    std::array<LearnAccumulator, numCaptureSlots> learnAccumulators {};
    /** Raised by every cancellation of learning (message thread). A run remembers the value it
        started under and writes its floors only while it is unchanged, inside the commit flag
        below, so a cancelled run never leaves stale floors marked learned. */
    std::atomic<int> noiseFloorLearnCancelGeneration { 0 };
    int noiseFloorLearnRunGeneration = 0;
    /** Set by the audio thread while it writes the floors of a finished run; a cancellation waits
        for it to drop before it forgets the floors. */
    std::atomic<bool> noiseFloorCommitBusy { false };

    // Meters
    /** Per logical input, the largest magnitude of the last block (linear; 0 for an input with no
        channel): the audio thread stores it as it is, the reader turns it into dB. */
    std::array<std::atomic<float>, numLogicalInputs> inputLevel;
    std::array<std::atomic<float>, numCaptureSlots> slotPeak;
    std::array<std::atomic<float>, numCaptureSlots> setupPanelSlotPeak;
    /** Mutable: the stats getter takes it by exchange. */
    mutable std::atomic<float> inputPeakHold { 0.0f };
    std::array<std::atomic<bool>, midiNoteCount> heldNotes;

    // Live waveform ring (audio thread writes; snapshots read without a lock)
    std::array<std::atomic<float>, waveformRingSize> waveformPoints;
    std::atomic<int> waveformWriteIndex { 0 };
    std::atomic<int> waveformLastIndex { -1 };
    std::atomic<int> waveformCount { 0 };
    std::atomic<int> waveformSlot { 0 };
    std::atomic<bool> waveformActive { false };
    std::atomic<bool> waveformFromPreview { false };
    std::atomic<int> previewHold { 0 };
    int waveformCountdown = 220;
    float waveformRunningMax = 0.0f;

    /** What getBypassParameter returns; off at construction. Its value travels in the plug-in
        state block alone (setStateInformation, getStateInformation), never in presets or projects. */
    const std::unique_ptr<juce::AudioParameterBool> hostBypassParameter;

    /** Audio thread: set by every block the host bypasses (its input is not listened to), taken
        by the next block that is not bypassed. */
    bool inputSkippedByBypass = false;

    // Monitor gain (audio thread)
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> monitorGain;

    // Preview voices, guarded by previewMutex. The message thread holds it only to move buffers in
    // and out, and frees what it took out after letting it go; the audio thread only tries it. A
    // voice that has ended (position -1) keeps its buffer until the message thread takes it out
    // (the next request or stop).
    juce::AudioBuffer<float> previewStereo;
    juce::AudioBuffer<float> previewLevel;
    int previewPosition = -1;
    int previewSlot = -1;
    std::array<PreviewOverlapVoice, numOverlapVoices> overlapVoices;

    /** The two capture workers; the destructor stops them (stopCaptureWorkers) before anything
        they file into goes. */
    class CaptureWorker;
    struct CaptureWorkerDeleter
    {
        void operator() (CaptureWorker*) const noexcept;
    };
    std::unique_ptr<CaptureWorker, CaptureWorkerDeleter> captureFilingWorker;
    std::unique_ptr<CaptureWorker, CaptureWorkerDeleter> captureHandOverWorker;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZorviQuendalAudioProcessor)
};
