// Saving a project file: consistent copies of the open work under the processor's locks (the
// samples' audio shared, not copied), the documents made in memory, everything packed into a new
// file beside the target (the audio of unchanged samples copied from the file last saved or opened,
// the rest encoded from the shared buffers; the imported sources and the instrument's stored state
// read where they lie or, no longer at hand there, copied from that file), each member checked
// against its checksum as it is written and the archive's layout walked as the open walks it, and
// only then moved over the target. Nothing is written in the temporary folder but a large
// instrument state kept for later saves, so a full temporary folder stops no save. Runs on the
// editor's job thread.

#include "audiofile/RegularFileStream.h"
#include "engine/PluginProcessor.h"
#include "project/FileWriter.h"
#include "project/ProjectArchive.h"
#include "project/ProjectDocument.h"
#include "project/ProjectEngineRecords.h"
#include "project/ProjectFieldSets.h"
#include "project/ProjectFileReplace.h"
#include "project/ProjectPacking.h"
#include "project/SaveParts.h"
#include "project/StoredMedia.h"
#include "project/XmlLists.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
[[noreturn]] void fail (const char* message)
{
    throw std::runtime_error (message);
}

const char* flagText (bool value) { return value ? "1" : "0"; }

namespace zp = zorvi::project;

// The instrument state the save stores as a member of its own, as a file that outlives the save:
// the bytes the host handed over, written into a new private folder (and let go of), or the state
// stored before, when its file is still there. Null when there is neither, and when the temporary
// folder takes no new file (full, or not writable): the bytes then stay in `largeState` for the
// save to write from memory.
std::shared_ptr<const zp::StoredInstrumentState> storeInstrumentState (zp::LargeInstrumentState& largeState)
{
    if (largeState.bytes != nullptr)
    {
        try
        {
            auto stored = std::make_shared<zp::StoredInstrumentState>();
            stored->folder = std::make_shared<zp::Directory>();
            stored->file = stored->folder->getFolder().getChildFile ("instrument.state");
            zp::FileWriter out (stored->file);
            if (! out.write (largeState.bytes->getData(), largeState.bytes->getSize()) || ! out.finish (false))
                return nullptr;
            largeState.bytes.reset();
            return stored;
        }
        catch (const std::runtime_error&)
        {
            return nullptr;
        }
    }
    if (largeState.stored != nullptr && largeState.stored->file.existsAsFile())
        return largeState.stored;
    return nullptr;
}

// Why a file the save needs cannot be read where the work names it: " was moved or deleted",
// " is no longer a file", or " cannot be read (<the system's reason>)".
juce::String describeUnreadable (const juce::File& file)
{
    const auto path = file.getFullPathName().toRawUTF8();
    struct stat status {};
    if (::stat (path, &status) != 0)
        return errno == ENOENT || errno == ENOTDIR ? " was moved or deleted" : " cannot be read (" + juce::String::fromUTF8 (std::strerror (errno)) + ")";
    if (! S_ISREG (status.st_mode))
        return " is no longer a file";
    const int descriptor = ::open (path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return " cannot be read (" + juce::String::fromUTF8 (std::strerror (errno)) + ")";
    ::close (descriptor);
    return " cannot be read";
}

// The true cause of a source or state the save has neither where the work names it nor in the
// previous file: what became of the file (the open project's temporary folder removed, as a
// clean-up of temporary files does; the file alone gone from it; a stem moved, deleted or not
// readable) and, when the previous file held a copy, that it changed or went since.
juce::String describeUnavailableCause (const juce::String& what, const juce::File& file, const juce::File& stagingFolder,
                                       const juce::File& previousFile, bool previousHeldACopy)
{
    const auto capitalised = what.substring (0, 1).toUpperCase() + what.substring (1);
    juce::String cause;
    if (file == juce::File())
        cause = capitalised + " is no longer at hand";
    else if (stagingFolder != juce::File() && file.isAChildOf (stagingFolder) && ! stagingFolder.isDirectory())
        cause = "The open project's temporary folder " + stagingFolder.getFullPathName()
                + " was removed (a clean-up of temporary files does that), and with it " + what + " " + file.getFileName();
    else if (stagingFolder != juce::File() && file.isAChildOf (stagingFolder))
        cause = capitalised + " " + file.getFileName() + describeUnreadable (file) + " in the open project's temporary folder "
                + stagingFolder.getFullPathName();
    else
        cause = capitalised + " " + file.getFullPathName() + describeUnreadable (file);
    if (previousHeldACopy)
        cause << "; " << previousFile.getFileName() << ", which held a copy, "
              << (previousFile.existsAsFile() ? "changed since it was opened or saved here" : "was moved or deleted");
    return cause;
}

// The same for a part without which nothing is saved.
juce::String describeUnavailable (const juce::String& what, const juce::File& file, const juce::File& stagingFolder,
                                  const juce::File& previousFile, bool previousHeldACopy)
{
    return describeUnavailableCause (what, file, stagingFolder, previousFile, previousHeldACopy) + "; the project was not saved";
}

// A file the save takes as a member: where it lies, its identity as taken just before it was
// opened (to note which file the new member is a copy of), and the copy the previous file holds.
struct FileToPack
{
    juce::String memberName;
    juce::File file;
    const zp::StoredMedia::FileMember* previousCopy = nullptr;
};

// Where the save takes an imported source from: the copy in the previous file while the file is
// the one it was copied from (the system copies it between the files, this program reads none of
// it); the file itself when it changed since or the previous file holds no copy; the copy when the
// file is gone, moved or unreadable. Nothing when neither is at hand: `cause` then gets the true
// cause, and the save goes on without it. `noted` gets the identity of the file the member is a copy
// of.
std::optional<zp::OtherMember> takeSource (const FileToPack& source, const zp::StoredMediaSource* previous,
                                           const zp::StoredMediaSource& described, const juce::File& stagingFolder,
                                           std::optional<zp::FileIdentity>& noted, juce::String& cause)
{
    zp::OtherMember member;
    member.name = source.memberName;
    if (source.file.getFullPathName().isEmpty())
    {
        cause = "An imported source is no longer at hand";
        return std::nullopt;
    }

    const auto* copy = previous != nullptr ? source.previousCopy : nullptr;
    const auto identity = zp::identifyOwnFile (source.file);
    if (copy != nullptr && identity.has_value() && copy->fileIdentity.has_value() && *identity == *copy->fileIdentity)
    {
        member.from = zp::OtherMember::From::previousFile;
        member.stored = copy->location;
        noted = copy->fileIdentity;
        return member;
    }

    auto problem = zorvi::audio::RegularFileStream::Problem::none;
    if (auto stream = zorvi::audio::RegularFileStream::open (source.file, problem))
    {
        member.from = zp::OtherMember::From::stream;
        member.stream = std::move (stream);
        noted = identity;
        return member;
    }
    if (copy != nullptr)
    {
        member.from = zp::OtherMember::From::previousFile;
        member.stored = copy->location;
        noted = copy->fileIdentity;
        return member;
    }
    cause = describeUnavailableCause (stagingFolder != juce::File() && source.file.isAChildOf (stagingFolder) ? "the imported source"
                                                                                                               : "the imported stem",
                                      source.file, stagingFolder, described.getArchive(), described.holdsSource (source.file));
    return std::nullopt;
}

// The import's sources as the archive holds them: one SOURCE for each source taken (the members
// numbered in their new order). When one was left out the analysis no longer matches its stems:
// it is marked so (nothing applies it again) and its lead stem, gone or moved in the list, is
// pointed at again within it, as the open requires.
void writeSourceElements (juce::XmlElement& import, const std::vector<FileToPack>& sources, const std::vector<size_t>& taken,
                          int leadFileIndex, int importLead)
{
    import.deleteAllChildElementsWithTagName ("SOURCE");
    for (size_t n = 0; n < taken.size(); ++n)
    {
        auto* element = import.createNewChildElement ("SOURCE");
        element->setAttribute ("path", zp::sourceMemberName ((int) n, sources[taken[n]].file));
        element->setAttribute ("name", sources[taken[n]].file.getFileName());
    }
    if (taken.size() == sources.size())
        return;
    const auto newIndex = [&taken] (int index) {
        const auto found = std::find (taken.begin(), taken.end(), (size_t) index);
        return index >= 0 && found != taken.end() ? (int) (found - taken.begin()) : -1;
    };
    import.setAttribute ("valid", "0");
    import.setAttribute ("processingValid", "0");
    import.setAttribute ("lead", newIndex (importLead));
    import.setAttribute ("leadFileIndex", std::max (0, newIndex (leadFileIndex)));
}
} // namespace

bool ZorviQuendalAudioProcessor::saveProjectFile (const juce::File& target, const juce::XmlElement& editorState, juce::String& error)
{
    zp::LargeInstrumentState none;
    return saveProjectFile (target, editorState, none, error);
}

bool ZorviQuendalAudioProcessor::saveProjectFile (const juce::File& target, const juce::XmlElement& editorState,
                                                  zp::LargeInstrumentState& largeState, juce::String& error,
                                                  zp::PackedArchive* figures)
{
    return saveProjectFile (target, editorState, largeState, zp::SaveTargetRule::anyFile(), error, figures);
}

bool ZorviQuendalAudioProcessor::saveProjectFile (const juce::File& target, const juce::XmlElement& editorState,
                                                  zp::LargeInstrumentState& largeState, const zp::SaveTargetRule& rule,
                                                  juce::String& error, zp::PackedArchive* figures, zp::ChangedSaveTarget* changed,
                                                  zp::SaveParts* parts)
{
    try
    {
        if (listening.load() || capturing.load())
            fail ("Pause capture before saving");
        // A folder whose path leaves no room for the temporary file beside the target is told
        // before anything is written.
        if (const auto problem = zp::replacementFileProblem (target); problem.isNotEmpty())
            throw std::runtime_error (problem.toStdString());

        // A save over the open project's file that another copy or another program changed since
        // this copy opened or saved it stops here, before anything is made; replaceTarget looks
        // again at the end.
        if (rule.kind == zp::SaveTargetRule::Kind::unchangedFile)
        {
            const auto now = zp::identifySavedFile (target);
            if (! rule.allowsReplacing (now))
            {
                if (changed != nullptr)
                    changed->found = now;
                throw std::runtime_error (zp::targetChangedSinceMessage (target).toStdString());
            }
        }

        // The file last saved or opened: the members of unchanged samples come from there, as they
        // lie, and so do the sources and the instrument's state no longer at hand where the work
        // names them. Open only while that file is unchanged, and not at all when its drive stopped
        // answering.
        const bool withoutPreviousFile = parts != nullptr && parts->withoutPreviousFile;
        std::optional<zp::StoredMediaSource> previousFile (std::in_place, withoutPreviousFile ? nullptr : projectStoredMedia.get());
        const auto& previous = *previousFile;
        const auto openStaging = projectStagingDirectory.get();
        const auto stagingFolder = openStaging != nullptr ? openStaging->getFolder() : juce::File();

        juce::XmlElement root ("ZORVI_PROJECT");
        root.setAttribute ("version", "3");
        root.setAttribute ("product", "zorvi-quendal");
        if (auto state = createStateXml())
            root.addChildElement (state.release());
        auto* editorElement = new juce::XmlElement (editorState);
        root.addChildElement (editorElement);

        root.setAttribute ("sourceMode", (int) sourceMode.load());
        root.setAttribute ("captureMode", captureMode.load());
        root.setAttribute ("review", flagText (review.load()));
        root.setAttribute ("stopped", flagText (stopped.load()));
        root.setAttribute ("retakeStart", retakeStart.load());
        root.setAttribute ("retakeNext", retakeNext.load());
        root.setAttribute ("retakeEnd", retakeEnd.load());
        root.setAttribute ("lastRecording", lastRecording.load());
        root.setAttribute ("preserveAssignments", flagText (preserveAssignments.load()));
        root.setAttribute ("importedSlotMask", importedSlotMask.load());
        root.setAttribute ("offlineRetrigger", offlineRetrigger.load());
        root.setAttribute ("noiseMask", noiseMask);
        for (int s = 0; s < numCaptureSlots; ++s)
            root.setAttribute ("offlineNoise_" + juce::String (s), (double) offlineNoise[(size_t) s]);

        // One hold for everything the document says about samples and cells. The samples' audio
        // is shared, not copied (a sample changed later gets audio of its own), and the records are
        // made before the lock is taken: the hold lasts as long as copying the small fields and
        // taking a reference to each buffer, whatever the library's length.
        std::vector<CapturedSample> library (matrixCellCount);
        std::array<MatrixCell, matrixCellCount> table;
        const juce::String nextSourceOrderName ("nextSourceOrder");
        int nextOrder = 0;
        {
            const std::lock_guard<std::mutex> lock (samplesMutex);
            library.resize (samples.size());
            std::copy (samples.begin(), samples.end(), library.begin());
            table = matrixTable;
            nextOrder = nextSourceOrder.load();
        }
        root.setAttribute (nextSourceOrderName, nextOrder);

        zp::writePunchElement (*this, root);
        zp::writeDynamicsElement (*this, root);

        // The children that follow, a hit or a sample at a time, are appended after the last one
        // rather than after a walk through all of them.
        zp::ChildAppender rootChildren (root);
        auto* matrix = rootChildren.createNew ("MATRIX");
        for (int cell = 0; cell < matrixCellCount; ++cell)
            matrix->setAttribute ("cell_" + juce::String (cell), table[(size_t) cell].sampleIndex);

        // The media members are not staged: the packing writes them from these copies.
        for (size_t n = 0; n < library.size(); ++n)
        {
            auto& sample = library[n];
            auto* element = rootChildren.createNew ("SAMPLE");
            zp::projectSampleFields (*element, sample, false);
            element->setAttribute ("audio", zp::mediaMemberName ((int) n, false));
            if (sample.raw.getNumSamples() > 0)
                element->setAttribute ("raw", zp::mediaMemberName ((int) n, true));
        }

        auto* import = rootChildren.createNew ("IMPORT");
        juce::Array<juce::File> sources;
        OfflineImportAnalysis analysis;
        {
            const std::lock_guard<std::mutex> lock (importMutex);
            sources = importedSourceFiles;
            analysis = offlineImportAnalysis;
            import->setAttribute ("valid", flagText (importAnalysisValid));
            import->setAttribute ("processingValid", flagText (importProcessingValid));
            import->setAttribute ("lead", importLeadFileIndex);
            import->setAttribute ("offset", importProcessingSnapshot.startOffsetMs);
            import->setAttribute ("fade", importProcessingSnapshot.fadeOutMs);
            import->setAttribute ("curve", importProcessingSnapshot.fadeCurve);
            import->setAttribute ("noiseEnabled", flagText (importProcessingSnapshot.manualNoiseFloor));
            import->setAttribute ("noise", (double) importProcessingSnapshot.manualNoiseFloorDb);
        }
        zp::projectAnalysisFields (*import, analysis, false);
        zp::ChildAppender importChildren (*import);
        for (auto& hit : analysis.hits)
            zp::projectHitFields (*importChildren.createNew ("HIT"), hit, false);

        // The sources are read where they lie when the archive is packed, never copied first; the
        // document names those the packing takes (writeSourceElements).
        std::vector<FileToPack> sourcesToPack;
        for (int k = 0; k < sources.size(); ++k)
        {
            const auto& source = sources.getReference (k);
            sourcesToPack.push_back ({ zp::sourceMemberName (k, source), source, previous.findSource (source) });
        }
        const int importLeadIndex = import->getIntAttribute ("lead", -1);

        // The document names the instrument's own member exactly when the archive holds it: the
        // host's bytes (kept as a file for later saves where the temporary folder takes one, else
        // written from memory), the state stored before from its file, or, that file gone, from
        // the previous file.
        std::shared_ptr<const zp::StoredInstrumentState> storedState;
        std::shared_ptr<const juce::MemoryBlock> stateBytes;
        const zp::StoredMedia::Location* previousState = nullptr;
        bool leftOut = false, storesState = false;
        auto* instrument = zp::findChildIgnoringCase (*editorElement, "INSTRUMENT");
        if (instrument != nullptr && instrument->hasAttribute ("stateMember"))
        {
            storedState = storeInstrumentState (largeState);
            if (storedState == nullptr)
                stateBytes = largeState.bytes;
            // The state stored before is the one the previous file holds: the fallback should its
            // file be gone by the time it is read. A state the host just handed over has none.
            if (stateBytes == nullptr && (storedState == nullptr || storedState == largeState.stored))
                previousState = previous.findInstrumentState();
            if (storedState != nullptr || stateBytes != nullptr || previousState != nullptr)
            {
                instrument->setAttribute ("stateMember", zp::instrumentStateMemberName);
                storesState = true;
            }
            else
            {
                instrument->removeAttribute ("stateMember");
                leftOut = true;
            }
        }

        zp::writeMidiElement (*this, root);

        for (int s = 0; s < numCaptureSlots; ++s)
            root.setAttribute ("route_" + juce::String (s), zp::getInstrumentOutputRoute (*this, s));

        const juce::MemoryBlock manifestBytes (zp::projectManifestText, std::strlen (zp::projectManifestText));

        zp::ReplacementFile archive (target);
        // The members as each attempt takes them: `from` null takes nothing from the previous file.
        std::vector<zp::OtherMember> others;
        std::vector<std::optional<zp::FileIdentity>> notedSources (sourcesToPack.size());
        // The sources the attempt took (their places in sourcesToPack), and the causes of those it
        // went without.
        std::vector<size_t> takenSources;
        juce::StringArray sourcesLeftOut;
        const auto collect = [&] (const zp::StoredMediaSource* from) {
            others.clear();
            others.resize (2);
            others[0].name = "manifest.json";
            others[0].bytes = manifestBytes;
            others[1].name = "project.xml";
            takenSources.clear();
            sourcesLeftOut.clear();
            for (size_t k = 0; k < sourcesToPack.size(); ++k)
            {
                juce::String cause;
                if (auto member = takeSource (sourcesToPack[k], from, previous, stagingFolder, notedSources[k], cause))
                {
                    member->name = zp::sourceMemberName ((int) takenSources.size(), sourcesToPack[k].file);
                    others.push_back (std::move (*member));
                    takenSources.push_back (k);
                }
                else
                {
                    sourcesLeftOut.add (cause);
                }
            }
            // The document, in memory: the same bytes the framework writes into a file, naming the
            // sources taken.
            writeSourceElements (*import, sourcesToPack, takenSources, analysis.leadFileIndex, importLeadIndex);
            juce::MemoryBlock documentBytes;
            {
                juce::MemoryOutputStream out (documentBytes, false);
                root.writeTo (out, juce::XmlElement::TextFormat());
            }
            // An open refuses a larger document: such a file would never open again.
            if ((juce::int64) documentBytes.getSize() > zp::maxProjectXmlBytes)
                fail ("Project document is too large to be opened again; project was not saved");
            others[1].bytes = std::move (documentBytes);
            if (! storesState)
                return;
            zp::OtherMember state;
            state.name = zp::instrumentStateMemberName;
            auto problem = zorvi::audio::RegularFileStream::Problem::none;
            if (storedState != nullptr && (state.stream = zorvi::audio::RegularFileStream::open (storedState->file, problem)) != nullptr)
            {
                state.from = zp::OtherMember::From::stream;
            }
            else if (stateBytes != nullptr)
            {
                state.bytes = *stateBytes;
            }
            else if (previousState != nullptr && from != nullptr)
            {
                state.from = zp::OtherMember::From::previousFile;
                state.stored = *previousState;
            }
            else
            {
                throw std::runtime_error (describeUnavailable ("the instrument's stored state",
                                                               largeState.stored != nullptr ? largeState.stored->file : juce::File(),
                                                               stagingFolder, previous.getArchive(), previous.holdsInstrumentState())
                                              .toStdString());
            }
            others.push_back (std::move (state));
        };
        // Each member's bytes are checked against its checksum as they are written; the walk of
        // the finished archive's headers, as the open makes it, runs while it is forced to disk
        // and finds in them what was written: the open takes the archive member by member.
        zp::PackedArchive packed;
        const auto pack = [&] (const zp::StoredMediaSource* from) {
            collect (from);
            zp::packProjectArchive (archive.getFile(), others, library, from, [&archive, &packed] {
                zp::checkZipLayout (archive.getFile(), &packed.members);
            }, packed);
        };
        try
        {
            pack (&previous);
        }
        catch (const std::exception&)
        {
            // Members copied from the previous file are read again from the new archive and
            // checked against their checksums. Should the previous file have changed in a way its
            // identity did not show, or a copy fail, the archive is written once more with every
            // member encoded from the library.
            if (packed.reusedMembers == 0)
                throw;
            pack (nullptr);
        }
        // Nothing more is copied from the previous file. Let go now, it leaves the replace below
        // the last hold on it, whose release frees its blocks and pages off this thread, instead
        // of this one freeing them (about half a second for a project of 1 GiB) when the save
        // returns.
        previousFile.reset();
        // The new file's identity as it stands under the target's name (the rename moves its change
        // time), taken from the file itself, not from whatever the name leads to by then.
        zp::ReadOnlyFile written (archive.getFile());
        archive.replaceTarget (rule, changed);
        auto identity = zp::identifyOpenFile (written.getDescriptor());
        if (identity.has_value())
            identity = zp::withArchiveIndexDigest (*identity, written.getDescriptor());
        written.close();
        if (identity.has_value())
            zp::waitUntilLaterWritesShow (*identity);

        std::shared_ptr<zp::StoredMedia> stored;
        if (identity.has_value())
        {
            stored = std::make_shared<zp::StoredMedia>();
            stored->archive = target;
            stored->identity = *identity;
            stored->members = std::move (packed.media);
            // others: the two documents, the sources taken in order, then the instrument's state.
            for (size_t n = 0; n < takenSources.size(); ++n)
                stored->sources.push_back ({ sourcesToPack[takenSources[n]].file, notedSources[takenSources[n]], others[2 + n].written });
            if (others.size() > 2 + takenSources.size())
                stored->instrumentState = others.back().written;
        }
        projectStoredMedia.set (std::move (stored));
        if (figures != nullptr)
            *figures = std::move (packed);

        // Written from memory or copied from the previous file, the state is kept by the file
        // just written (noted above) for the next save.
        largeState.stored = storedState;
        largeState.bytes.reset();
        largeState.leftOut = leftOut;
        if (parts != nullptr)
            parts->sourcesLeftOut = sourcesLeftOut;
        error.clear();
        return true;
    }
    catch (const std::exception& failure)
    {
        error = juce::String::fromUTF8 (failure.what());
        // A drive with no room left is named, by the folder the save writes into.
        if (error == zp::noRoomForArchiveMessage)
            error = zp::noRoomToSaveMessage (target);
        return false;
    }
}

namespace zorvi::project
{
juce::String describeSourcesLeftOut (const SaveParts& parts)
{
    juce::StringArray told;
    for (const auto& cause : parts.sourcesLeftOut)
        told.add (cause + ": the project was saved without it (every cell built from it is in the project)");
    return told.joinIntoString ("; ");
}
} // namespace zorvi::project
