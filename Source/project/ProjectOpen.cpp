// Opening a project file. The reading phase checks the whole archive and extracts its documents
// and sources into a new staging folder (the audio is read where it lies in the checked file),
// reads every member and builds every record it will install, checking each value; a refusal
// leaves the processor untouched. The commit ("RESTORING MATRIX") resets the processor and installs the
// prepared records with moves, swaps and stores only, so it cannot fail half way.
//
// Runs on the editor's job thread while the editor counts as busy. Locks, each taken alone: the
// samples mutex (three times in the commit), the import mutex (once), the sampling-plan mutex.
// Reading the document holds none of them, nor anything the window waits on but the framework's
// pool of names, a moment for each name new to it; the document builds no more than the open reads
// of it (ProjectDocumentShape.h), so its memory stays near the document's own size whatever the
// document holds, and the window's thread later reads only the EDITOR element as its shape keeps it.

#include "engine/JobCommitGate.h"
#include "engine/PluginProcessor.h"
#include "import/StemAnalysis.h"
#include "project/Fields.h"
#include "project/FileWriter.h"
#include "project/ProcessorStateValues.h"
#include "project/ProjectArchive.h"
#include "project/ProjectDocument.h"
#include "project/ProjectDocumentShape.h"
#include "project/ProjectEngineRecords.h"
#include "project/ProjectFailure.h"
#include "project/ProjectFieldSets.h"
#include "project/ProjectMedia.h"
#include "project/ProjectPacking.h"
#include "project/ReadLimits.h"
#include "project/StoredMedia.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>

#include <unistd.h>

namespace
{
namespace zp = zorvi::project;
using Processor = ZorviQuendalAudioProcessor;

constexpr int maxSources = zp::maxProjectSources;
// The most analysed hits any analysis keeps: the stem import refuses a source with more, and a
// sampling run plays one note per matrix cell.
constexpr int maxHits = zorvi::stemImport::maxImportedHits;
static_assert (maxHits >= ZorviQuendalAudioProcessor::matrixCellCount);
constexpr long long maxRecordingCounter = 999999999;
constexpr double minSampleRate = 8000.0;
constexpr double maxSampleRate = 768000.0;
constexpr float maxLayerNormalizationGain = 1.0e6f;

// A refusal of one of the saved session's own checks (a value out of its range, a record that
// does not fit the others); failures of any other kind are thrown with zp::failProject.
[[noreturn]] void fail (const char* message)
{
    zp::failProject (zp::ProjectFailureKind::documentCheck, message);
}

// The longest state text the save keeps in the document: the base64 of the largest state it keeps
// there, and its count.
constexpr size_t maxInlineStateTextBytes = (zp::maxInlineInstrumentStateBytes + 2) / 3 * 4 + 16;

// An instrument state the document holds itself beyond what the save keeps there (earlier versions
// kept up to maxInstrumentStateBytes in the document) leaves the element for a file of its own in
// the project's extracted folder, named as the save names a state it stores on its own: the text
// the window reads after the open, and holds until the next save, stays the size of the editor's
// model, and the restore and the next save take the state from the file. A state text that long
// that does not decode comes from no save and is refused like one too large.
std::shared_ptr<const zp::StoredInstrumentState> storeLongInlineState (juce::XmlElement& instrument, const std::shared_ptr<zp::Directory>& staging)
{
    juce::MemoryBlock bytes;
    if (! zp::readBase64Block (instrument.getStringAttribute ("state"), zp::maxInstrumentStateBytes, bytes))
        fail ("Invalid instrument state");
    // Beside the members, under a name no member has.
    const auto file = staging->getFolder().getChildFile ("inline-instrument.state");
    zp::FileWriter out (file);
    if (! out.write (bytes.getData(), bytes.getSize()) || ! out.finish (false))
        zp::failProject (zp::ProjectFailureKind::stagingUnwritable, "Cannot stage instrument state");
    instrument.removeAttribute ("state");
    instrument.setAttribute ("stateMember", zp::instrumentStateMemberName);
    return std::make_shared<const zp::StoredInstrumentState> (zp::StoredInstrumentState { staging, file });
}

// An integer attribute read as the C library's atoi reads it (a number beyond 64 bits is refused
// as "Invalid project number"), or the fallback when it is missing.
long long readWhole (const juce::XmlElement& element, const char* name, long long fallback)
{
    return element.hasAttribute (name) ? zp::readInteger64 (element.getStringAttribute (name)) : fallback;
}

// The same for a value stored as an int as read: one beyond the int range is limited to it.
int readInt (const juce::XmlElement& element, const char* name, int fallback)
{
    const auto wide = readWhole (element, name, fallback);
    return (int) juce::jlimit ((long long) std::numeric_limits<int>::min(), (long long) std::numeric_limits<int>::max(), wide);
}

float readFloat (const juce::XmlElement& element, const juce::String& name, float fallback)
{
    return element.hasAttribute (name) ? (float) zp::readDouble (element.getStringAttribute (name)) : fallback;
}

// What the open builds of the document: what its readers read (projectDocumentShape), and nothing
// more. Everything else (an element of another version, say, a text, a value no reader takes) is
// read and counted against the reader's bounds but takes no memory, nor its freeing any time.
const zp::XmlReadLimits& documentLimits()
{
    static const auto limits = [] {
        zp::XmlReadLimits made;
        made.documentShape = &zp::projectDocumentShape();
        return made;
    }();
    return limits;
}

//==============================================================================
// Samples

void checkSampleRaw (const Processor::CapturedSample& sample)
{
    const auto rawFrames = sample.raw.getNumSamples();
    if (sample.autoTrimZeroStartSample >= rawFrames)
        fail ("Auto Trim anchor outside raw audio");

    const auto audioChannels = sample.audio.getNumChannels();
    const auto rawChannels = sample.raw.getNumChannels();
    for (int s = 0; s < Processor::numCaptureSlots; ++s)
    {
        const int count = sample.slotChannelCounts[(size_t) s];
        const int start = sample.slotChannelStarts[(size_t) s];
        if (count < 0 || count > 2)
            fail ("Invalid sample routing");
        if (count == 0)
            continue;
        // Re-processing reads the same channels of the raw capture.
        if (start < 0 || start + count > audioChannels || (rawFrames > 0 && start + count > rawChannels))
            fail ("Invalid sample routing");
    }

    // The positions re-processing reads the raw capture at. Without a raw capture there is nothing
    // they could index.
    if (rawFrames > 0)
    {
        const auto inRaw = [rawFrames] (long long frame) { return frame >= 0 && frame < rawFrames; };
        const long long zero = sample.sourceZeroStartSample;
        if (! inRaw (sample.liveSourceStartSearchSample)
            || (zero >= 0 && (! inRaw (zero) || ! inRaw (zero + sample.appliedOffsetSamples))))
            fail ("Invalid sample metadata");
    }
}

//==============================================================================
// Dynamics and punch

void readDynamics (const juce::XmlElement& element, zp::DynamicsSettings& settings, const char* refusal)
{
    settings.curve = readInt (element, "curve", settings.curve);
    settings.low = readFloat (element, "low", settings.low);
    settings.high = readFloat (element, "high", settings.high);
    settings.amount = readFloat (element, "amount", settings.amount);
    settings.tightness = readFloat (element, "tightness", settings.tightness);
    settings.adaptiveRr = element.getBoolAttribute ("adaptiveRr", settings.adaptiveRr);
    settings.initialised = element.getBoolAttribute ("initialised", settings.initialised);

    if (settings.curve < 0 || settings.curve > 2 || settings.low < -100.0f || settings.high > 24.0f
        || ! (settings.high > settings.low) || settings.amount < 0.0f || settings.amount > 1.0f
        || settings.tightness < 0.0f || settings.tightness > 1.0f)
        fail (refusal);
}

// What the open learns of the matrix while it reads.
struct MatrixFacts
{
    int columns = 0;
    int rows = 0;
    int capacity = 0;
    int filledCells = 0;
    bool review = false;
};

void readPunch (juce::XmlElement& element, zp::ProjectPunch& punch)
{
    punch.targetModel = element.hasAttribute ("targetModel") ? readInt (element, "targetModel", 0) : 0;
    zp::projectPunchArrays (element, punch.targets, punch.targetModel >= 2, true);
    punch.active = element.getBoolAttribute ("active");
    punch.column = readInt (element, "column", -1);
    punch.row = readInt (element, "row", -1);
    punch.index = readInt (element, "index", -1);
}

// For each member of `unsummed` (in archive order), the sum of its bytes as the samples read them:
// empty where no sample read it, or read it by another way; a sum that differs from the header's
// is kept over one that does not.
std::vector<std::optional<std::uint32_t>> memberSums (const std::vector<zp::ArchiveMember>& unsummed,
                                                      const std::vector<std::pair<const zp::ArchiveMember*, const zp::ArchiveMember*>>& media,
                                                      const std::vector<std::array<std::optional<std::uint32_t>, 2>>& readSums)
{
    std::vector<std::optional<std::uint32_t>> sums (unsummed.size());
    const auto note = [&] (const zp::ArchiveMember* member, const std::optional<std::uint32_t>& sum) {
        if (member == nullptr || ! sum.has_value())
            return;
        const auto found = std::lower_bound (unsummed.begin(), unsummed.end(), member->offset,
                                             [] (const zp::ArchiveMember& m, std::int64_t offset) { return m.offset < offset; });
        if (found == unsummed.end() || found->offset != member->offset)
            return;
        auto& kept = sums[(size_t) (found - unsummed.begin())];
        if (! kept.has_value() || *kept == found->checksum)
            kept = sum;
    };
    for (size_t n = 0; n < media.size(); ++n)
    {
        note (media[n].first, readSums[n][0]);
        note (media[n].second, readSums[n][1]);
    }
    return sums;
}

// The failure in flight, told in `error` and `failureKind`; false.
bool failedOpen (juce::String& error, zp::ProjectFailureKind* failureKind)
{
    try
    {
        throw;
    }
    catch (const std::bad_alloc&)
    {
        error = "Not enough memory to open project";
        if (failureKind != nullptr)
            *failureKind = zp::ProjectFailureKind::outOfMemory;
        return false;
    }
    catch (const std::exception& failure)
    {
        error = juce::String::fromUTF8 (failure.what());
        if (failureKind != nullptr)
            *failureKind = zp::failureKindOf (failure);
        return false;
    }
}
} // namespace

//==============================================================================
bool ZorviQuendalAudioProcessor::openProjectFile (const juce::File& file, juce::String& error,
                                                  const std::function<void (float, const juce::String&)>& progress,
                                                  zp::ProjectFailureKind* failureKind)
{
    const auto report = [&progress] (float fraction, const juce::String& phase) {
        if (progress)
            progress (fraction, phase);
    };

    // The media members' sums, made while their audio is read.
    zp::UnsummedMembers unsummed;
    try
    {
        if (listening.load() || capturing.load())
            zp::failProject (zp::ProjectFailureKind::captureRunning, "Pause capture before opening a project");

        //======================================================================
        // Reading phase: nothing of the processor changes here.
        report (0.0f, "READING PROJECT");
        auto staging = std::make_shared<zp::Directory>();
        const auto& folder = staging->getFolder();
        // The media members are checked with the rest but not unpacked: the samples are read from
        // the file where the check found them, which must then still be the file checked. Their
        // bytes are summed as the samples are read, and every one the samples leave unread after
        // that: no sample is kept before all of them passed.
        const auto identityChecked = zp::identifyOwnFile (file);
        std::vector<zp::ArchiveMember> archiveMembers;
        zp::readZip (file, folder, false, [&report] (float fraction) { report (0.2f * fraction, "READING PROJECT"); }, &archiveMembers,
                     false, &unsummed);
        const zp::ReadOnlyFile archive (file);

        report (0.2f, "READING SETTINGS");
        auto refusal = zp::XmlRefusal::none;
        auto document = zp::readCheckedXmlFile (folder.getChildFile ("project.xml"), zp::maxProjectXmlBytes, documentLimits(), &refusal);
        if (refusal == zp::XmlRefusal::outOfMemory)
            throw std::bad_alloc();
        if (document == nullptr || ! document->getTagName().equalsIgnoreCase ("ZORVI_PROJECT"))
            zp::failProject (zp::ProjectFailureKind::otherVersion, "Unsupported project format or version");
        auto& root = *document;
        const auto version = readWhole (root, "version", 0);
        if (! root.hasAttribute ("version") || version < 1 || version > 3
            || ! root.hasAttribute ("product") || root.getStringAttribute ("product") != "zorvi-quendal")
            zp::failProject (zp::ProjectFailureKind::otherVersion, "Unsupported project format or version");

        auto* dynamicsElement = zp::findChildIgnoringCase (root, "DYNAMICS");
        if (version >= 3 && dynamicsElement == nullptr)
            fail ("Missing Dynamics settings");

        auto* state = zp::findChildIgnoringCase (root, "ZORVI_QUENDAL_STATE");
        if (state == nullptr || (state->hasAttribute ("schemaVersion") && readWhole (*state, "schemaVersion", 0) > 5))
            zp::failProject (zp::ProjectFailureKind::otherVersion, "Unsupported project settings version");

        MatrixFacts matrix;
        {
            const auto columnCount = readWhole (*state, "columns", 0);
            const auto rowCount = readWhole (*state, "rows", 0);
            if (columnCount < 1 || columnCount > maxMatrixSize || ! state->hasAttribute ("rows") || rowCount < 1 || rowCount > maxMatrixSize)
                fail ("Invalid project matrix");
            matrix.columns = (int) columnCount;
            matrix.rows = (int) rowCount;
            matrix.capacity = matrix.columns * matrix.rows;
        }
        StateXmlValues stateValues;
        readStateXml (*state, stateValues);

        // Samples, in document order.
        int total = 0;
        for (auto* child : root.getChildIterator())
            total += child->getTagName().equalsIgnoreCase ("SAMPLE") ? 1 : 0;
        report (0.3f, "RESTORING SAMPLES");

        // Every sample's fields first, in document order; then the audio of all of them, read in
        // parallel; then the checks that need the audio, again in document order.
        std::vector<CapturedSample> library;
        std::vector<std::pair<const zp::ArchiveMember*, const zp::ArchiveMember*>> media;
        library.reserve ((size_t) juce::jmin (total, matrixCellCount));
        for (auto* child : root.getChildIterator())
        {
            if (! child->getTagName().equalsIgnoreCase ("SAMPLE"))
                continue;
            if ((int) library.size() >= matrixCellCount)
                fail ("Too many project samples");

            CapturedSample sample;
            zp::projectSampleFields (*child, sample, true);
            if (! (sample.sampleRate >= minSampleRate && sample.sampleRate <= maxSampleRate)
                || sample.sourceOrder < 0 || sample.sourceOrder > maxRecordingCounter
                || sample.sourceLeadSlot < 0 || sample.sourceLeadSlot >= numCaptureSlots
                || ! (sample.layerNormalizationGain >= 0.0f && sample.layerNormalizationGain <= maxLayerNormalizationGain))
                fail ("Invalid sample metadata");

            const auto* audioMember = &zp::findMediaMember (archiveMembers, child->getStringAttribute ("audio"));
            const auto* rawMember = child->hasAttribute ("raw") ? &zp::findMediaMember (archiveMembers, child->getStringAttribute ("raw")) : nullptr;
            media.emplace_back (audioMember, rawMember);
            library.push_back (std::move (sample));
        }

        const auto caller = std::this_thread::get_id();
        std::atomic<int> loaded { 0 };
        int reported = 0;
        const auto reportLoaded = [&] (int upTo) {
            for (; reported < upTo; ++reported)
                report (0.3f + 0.6f * (float) (reported + 1) / (float) juce::jmax (total, 1),
                        "RESTORING SAMPLES " + juce::String (reported + 1) + "/" + juce::String (total));
        };
        // Whether each member holds exactly what the save writes for the audio read from it, and
        // the sum of its bytes as read.
        std::vector<std::array<bool, 2>> asWritten (library.size(), std::array<bool, 2> {});
        std::vector<std::array<std::optional<std::uint32_t>, 2>> readSums (library.size());
        zp::runInParallel (library.size(), [&] (size_t n) {
            library[n].audio = zp::readAudioMember (archive.getDescriptor(), *media[n].first, folder, library[n].sampleRate, &asWritten[n][0],
                                                    &readSums[n][0]);
            if (media[n].second != nullptr)
                library[n].raw = zp::readAudioMember (archive.getDescriptor(), *media[n].second, folder, library[n].sampleRate,
                                                      &asWritten[n][1], &readSums[n][1]);
            const int done = ++loaded;
            if (std::this_thread::get_id() == caller)
                reportLoaded (done);
        });
        {
            const auto sums = memberSums (unsummed.getMembers(), media, readSums);
            unsummed.check (&sums);
        }
        reportLoaded ((int) library.size());

        // The bytes read are the bytes checked only while the file is the one checked: the same
        // file, unchanged since (a write changes its times).
        const auto identityRead = zp::identifyOpenFile (archive.getDescriptor());
        if (! identityChecked.has_value() || ! identityRead.has_value() || *identityRead != *identityChecked)
            zp::failProject (zp::ProjectFailureKind::changedMeanwhile, "Project checksum mismatch");

        // Where each sample's audio lies in this file, for the next save to copy it from there
        // while it stays unchanged: only members that hold exactly what the save writes.
        auto storedMedia = std::make_shared<zp::StoredMedia>();
        storedMedia->archive = file;
        storedMedia->identity = zp::withArchiveIndexDigest (*identityRead, archive.getDescriptor());
        const auto note = [&storedMedia] (const zorvi::audio::SampleAudio& audio, const zp::ArchiveMember& member, double rate) {
            storedMedia->members[audio.getIdentity()] = { member.offset, member.size, member.checksum, zp::mediaSampleRate (rate) };
        };
        for (size_t n = 0; n < library.size(); ++n)
        {
            if (asWritten[n][0])
                note (library[n].audio, *media[n].first, library[n].sampleRate);
            if (asWritten[n][1])
                note (library[n].raw, *media[n].second, library[n].sampleRate);
        }

        long long maxSourceOrder = 0;
        for (const auto& sample : library)
        {
            checkSampleRaw (sample);
            maxSourceOrder = juce::jmax (maxSourceOrder, (long long) sample.sourceOrder + 1);
        }

        if ((int) library.size() > matrix.capacity)
            fail ("Project exceeds matrix capacity");

        const auto recordingCounter = juce::jmax (readWhole (root, "nextSourceOrder", 0), maxSourceOrder);
        if (recordingCounter < 0 || recordingCounter > maxRecordingCounter)
            fail ("Invalid recording counter");

        // The matrix table, installed as read.
        const auto* matrixElement = zp::findChildIgnoringCase (root, "MATRIX");
        if (matrixElement == nullptr)
            fail ("Missing project matrix");
        std::array<MatrixCell, matrixCellCount> cells;
        std::vector<bool> placed (library.size(), false);
        for (int j = 0; j < matrixCellCount; ++j)
        {
            const auto value = readWhole (*matrixElement, ("cell_" + juce::String (j)).toRawUTF8(), -1);
            if (value < -1 || value >= (long long) library.size())
                fail ("Invalid matrix reference");
            if (value >= 0)
            {
                if (j % maxMatrixSize >= matrix.columns || j / maxMatrixSize >= matrix.rows || placed[(size_t) value])
                    fail ("Invalid matrix assignment");
                placed[(size_t) value] = true;
                ++matrix.filledCells;
            }
            cells[(size_t) j].sampleIndex = (int) value;
        }

        matrix.review = root.getBoolAttribute ("review");
        const bool preserve = root.getBoolAttribute ("preserveAssignments");
        if (matrix.review && preserve)
            for (int j = 0; j < matrixCellCount; ++j)
                if (const int index = cells[(size_t) j].sampleIndex; index >= 0)
                    library[(size_t) index].assignedCell = j;

        auto savedRetakeStart = readWhole (root, "retakeStart", -1);
        const auto savedRetakeNext = readWhole (root, "retakeNext", -1);
        auto savedRetakeEnd = readWhole (root, "retakeEnd", -1);
        if (savedRetakeNext != -1)
        {
            if (savedRetakeStart < 0 || savedRetakeNext < savedRetakeStart || savedRetakeNext >= savedRetakeEnd
                || savedRetakeEnd > matrix.capacity || ! matrix.review)
                fail ("Invalid saved retake range");
        }
        else
        {
            // Without a next position no retake is armed; the other two would only dangle.
            savedRetakeStart = -1;
            savedRetakeEnd = -1;
        }

        // Stem import: the analysis, its sources (the extracted copies) and its hits.
        auto* importElement = zp::findChildIgnoringCase (root, "IMPORT");
        if (importElement == nullptr)
            fail ("Missing source metadata");
        OfflineImportAnalysis analysis;
        zp::projectAnalysisFields (*importElement, analysis, true);
        juce::Array<juce::File> sources;
        juce::StringArray sourceMembers;
        for (auto* child : importElement->getChildIterator())
        {
            if (child->getTagName().equalsIgnoreCase ("SOURCE"))
            {
                if (sources.size() >= maxSources)
                    fail ("Too many source files");
                const auto path = child->getStringAttribute ("path");
                sourceMembers.add (path);
                auto source = zp::resolveProjectMember (folder, path, zp::MemberKind::source);
                const auto named = zp::namedSourceFile (folder, sources.size(), path, child->getStringAttribute ("name"));
                // A second name for the same extracted file; the member keeps its own.
                if (named != juce::File() && named.getParentDirectory().createDirectory()
                    && ::link (source.getFullPathName().toRawUTF8(), named.getFullPathName().toRawUTF8()) == 0)
                    source = named;
                sources.add (source);
            }
            else if (child->getTagName().equalsIgnoreCase ("HIT"))
            {
                if ((int) analysis.hits.size() >= maxHits)
                    fail ("Too many source hits");
                OfflineImportHit hit;
                zp::projectHitFields (*child, hit, true);
                analysis.hits.push_back (hit);
            }
        }
        analysis.sourceFiles = sources;
        // Where each source lies in this file, for a save that no longer finds the extracted copy.
        for (int k = 0; k < sources.size(); ++k)
            zp::noteSourceMember (*storedMedia, archiveMembers, sourceMembers[k], sources[k]);
        for (const auto& source : sources)
        {
            analysis.sourceSizes.push_back (juce::jmax ((juce::int64) 0, source.getSize()));
            analysis.sourceModificationTimes.push_back (source.getLastModificationTime().toMilliseconds());
        }

        // What later indexes the source list, the matrix columns or the cells.
        const auto importLead = readWhole (*importElement, "lead", -1);
        const bool leadFits = sources.isEmpty() ? analysis.leadFileIndex == 0
                                                : analysis.leadFileIndex >= 0 && analysis.leadFileIndex < sources.size();
        if (! leadFits || importLead < -1 || importLead >= sources.size()
            || analysis.velocityColumns < 1 || analysis.velocityColumns > maxMatrixSize
            || analysis.roundRobinRows < 1 || analysis.roundRobinRows > maxMatrixSize)
            fail ("Invalid source metadata");
        for (const auto& hit : analysis.hits)
            if (hit.velocityColumn < 0 || hit.velocityColumn >= maxMatrixSize || hit.roundRobinRow < 0
                || (hit.included && hit.roundRobinRow >= maxMatrixSize))
                fail ("Invalid source metadata");

        const auto importProcessing = ImportProcessingSnapshot {
            readInt (*importElement, "offset", 0), readInt (*importElement, "fade", 0), readInt (*importElement, "curve", 0),
            importElement->getBoolAttribute ("noiseEnabled"), readFloat (*importElement, "noise", -80.0f)
        };

        // The MIDI sampling settings: the processor's current ones, with what the file holds read
        // over them; made valid here, stored in the commit.
        zorvi::MidiSamplingSettings samplingSettingsRead;
        {
            const std::lock_guard<std::mutex> lock (samplingPlanMutex);
            samplingSettingsRead = samplingSettings;
        }
        if (auto* midi = zp::findChildIgnoringCase (root, "MIDI"))
            zp::projectMidiFields (*midi, samplingSettingsRead, true);
        samplingSettingsRead = zorvi::MidiSamplingSequence::sanitise (samplingSettingsRead);

        juce::String editorText;
        std::shared_ptr<const zp::StoredInstrumentState> storedInstrumentState;
        if (auto* editor = zp::findChildIgnoringCase (root, "EDITOR"))
        {
            if (auto* instrument = zp::findChildIgnoringCase (*editor, "INSTRUMENT"))
            {
                // The instrument restore after the open decodes this state: a count beyond any state
                // a project document can hold is refused here, while nothing has changed yet.
                if (zp::declaresMoreThan (instrument->getStringAttribute ("state"), zp::maxInstrumentStateBytes))
                    fail ("Invalid instrument state");
                // A state stored on its own stays in the extracted folder for the restore; like
                // every member the document names, it must be there.
                if (instrument->hasAttribute ("stateMember"))
                {
                    storedInstrumentState = std::make_shared<const zp::StoredInstrumentState> (zp::StoredInstrumentState {
                        staging, zp::resolveProjectMember (folder, instrument->getStringAttribute ("stateMember"), zp::MemberKind::instrumentState) });
                    zp::noteInstrumentStateMember (*storedMedia, archiveMembers, instrument->getStringAttribute ("stateMember"));
                    // The restore and the save take the member; a state beside it is read by nothing.
                    instrument->removeAttribute ("state");
                }
                else if (instrument->getStringAttribute ("state").getNumBytesAsUTF8() > maxInlineStateTextBytes)
                    storedInstrumentState = storeLongInlineState (*instrument, staging);
            }
            editorText = editor->toString();
        }

        zp::ProjectPunch punch;
        auto* punchElement = zp::findChildIgnoringCase (root, "PUNCH");
        if (punchElement != nullptr)
        {
            readPunch (*punchElement, punch);
            zp::PunchContext context;
            context.columns = matrix.columns;
            context.rows = matrix.rows;
            context.filledCells = matrix.filledCells;
            context.review = matrix.review;
            context.velocityStart = readWhole (*state, "clampVelocityStart", 0);
            context.velocityEnd = readWhole (*state, "clampVelocityEnd", matrix.columns);
            context.roundRobinStart = readWhole (*state, "clampRoundRobinStart", 0);
            context.roundRobinEnd = readWhole (*state, "clampRoundRobinEnd", matrix.rows);
            if (const auto* problem = zp::findPunchProblem (punch, context))
                fail (problem);
        }

        auto currentDynamics = zp::projectDynamicsDefaults();
        if (dynamicsElement != nullptr)
            readDynamics (*dynamicsElement, currentDynamics, "Invalid dynamics settings");
        auto appliedDynamics = currentDynamics;
        bool dynamicsEdited = false;
        if (const auto* appliedElement = dynamicsElement != nullptr ? zp::findChildIgnoringCase (*dynamicsElement, "APPLIED") : nullptr)
        {
            appliedDynamics = zp::projectDynamicsDefaults();
            appliedDynamics.low = 0.0f;
            appliedDynamics.high = 0.0f;
            readDynamics (*appliedElement, appliedDynamics, "Invalid applied dynamics settings");
            dynamicsEdited = dynamicsElement->getBoolAttribute ("pending");
        }

        std::array<int, numCaptureSlots> routes {};
        for (int s = 0; s < numCaptureSlots; ++s)
            routes[(size_t) s] = readInt (root, ("route_" + juce::String (s)).toRawUTF8(), -1);

        const bool stoppedFlag = root.getBoolAttribute ("stopped");
        const int lastRecordingNumber = readInt (root, "lastRecording", 0);
        const auto mode = (InputSourceMode) juce::jlimit (0, 2, readInt (root, "sourceMode", 0));
        const int capture = readInt (root, "captureMode", 0);
        const int slotMask = readInt (root, "importedSlotMask", 0);
        const int retrigger = readInt (root, "offlineRetrigger", 0);
        const int measuredMask = readInt (root, "noiseMask", 0);
        std::array<float, numCaptureSlots> noise {};
        for (int s = 0; s < numCaptureSlots; ++s)
            noise[(size_t) s] = readFloat (root, "offlineNoise_" + juce::String (s), -80.0f);

        const bool analysisValid = importElement->getBoolAttribute ("valid");
        const bool processingValid = importElement->getBoolAttribute ("processingValid");
        const juce::String loadedPhase ("PROJECT LOADED");

        //======================================================================
        // Commit: nothing is tested and nothing is allocated from here on. An open that a quit
        // left behind (its read stuck in the system) changes nothing: the project that was there
        // is the one the quit saves.
        report (0.95f, "RESTORING MATRIX");
        std::unique_lock<std::mutex> commitHold;
        if (! zorvi::JobCommitGate::enterForCallingThread (commitHold))
            zp::failProject (zp::ProjectFailureKind::other, "The open was cancelled");

        resetSamplesToReadyState();
        installStateXmlValues (stateValues);

        {
            const std::lock_guard<std::mutex> lock (samplesMutex);
            samples.swap (library);
            matrixTable = cells;
            nextSourceOrder = (int) recordingCounter;
            liveReviewUndo.clear();
            zp::installDynamicsLocked (*this, currentDynamics, appliedDynamics, dynamicsEdited);
        }

        review = matrix.review;
        reviewOpened = matrix.review;
        stopped = stoppedFlag;
        retakeStart = (int) savedRetakeStart;
        retakeNext = (int) savedRetakeNext;
        retakeEnd = (int) savedRetakeEnd;

        if (savedRetakeNext >= 0)
        {
            const std::lock_guard<std::mutex> lock (samplesMutex);
            const int rowCount = rows.load();
            const int cell = (int) (savedRetakeNext / rowCount) + (int) (savedRetakeNext % rowCount) * maxMatrixSize;
            retakeCell = cell;
            const int index = matrixTable[(size_t) cell].sampleIndex;
            retakeSourceOrder = index >= 0 ? samples[(size_t) index].sourceOrder : -1;
        }

        lastRecording = lastRecordingNumber;
        preserveAssignments = preserve;
        sourceMode = mode;
        captureMode = capture;
        filledCellCount = matrix.filledCells;
        matrixComplete = matrix.filledCells == matrix.capacity;
        modifiedSinceExport = matrix.filledCells >= 1;
        importedSlotMask = slotMask;
        offlineRetrigger = retrigger;
        noiseMask = measuredMask;
        offlineNoise = noise;

        {
            const std::lock_guard<std::mutex> lock (importMutex);
            importedSourceFiles.swapWith (sources);
            offlineImportAnalysis = std::move (analysis);
            importAnalysisValid = analysisValid;
            importProcessingValid = processingValid;
            importLeadFileIndex = (int) importLead;
            importProcessingSnapshot = importProcessing;
        }

        zp::installSamplingSettings (*this, samplingSettingsRead);
        zp::installInstrumentOutputRoutes (*this, routes);

        if (punchElement != nullptr)
        {
            const std::lock_guard<std::mutex> lock (samplesMutex);
            zp::installPunchLocked (*this, punch);
        }

        // The previous project's folders are deleted only after the commit, by `previous...`.
        const auto previous = projectStagingDirectory.get();
        const auto previousInstrumentState = projectInstrumentState.get();
        projectStagingDirectory.set (std::move (staging));
        projectInstrumentState.set (std::move (storedInstrumentState));
        projectStoredMedia.set (std::shared_ptr<const zp::StoredMedia> (std::move (storedMedia)));
        projectEditorStateXml.set (editorText);
        currentProjectFile.set (file);
        ++sampleEditGeneration;
        if (commitHold.owns_lock())
            commitHold.unlock();

        error.clear();
        // The open is complete: a report that fails cannot undo it.
        try
        {
            report (1.0f, loadedPhase);
        }
        catch (...)
        {
        }
        return true;
    }
    catch (...)
    {
        // A media member not summed yet lies in the archive before anything the open met later:
        // its own fault is the one the archive meets first.
        try
        {
            unsummed.check();
        }
        catch (...)
        {
            return failedOpen (error, failureKind);
        }
        return failedOpen (error, failureKind);
    }
}
