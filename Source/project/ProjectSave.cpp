// Saving a project file: consistent copies of the open work under the processor's locks (the
// samples' audio shared, not copied), the documents and the imported sources staged as plain files
// in a private folder, everything packed into a new file beside the target (the audio of unchanged
// samples copied from the file last saved or opened, the rest encoded from the shared buffers),
// read back completely, and only then moved over the target. Runs on the editor's job thread.

#include "engine/PluginProcessor.h"
#include "project/FileWriter.h"
#include "project/ProjectArchive.h"
#include "project/ProjectDocument.h"
#include "project/ProjectEngineRecords.h"
#include "project/ProjectFieldSets.h"
#include "project/ProjectFileReplace.h"
#include "project/ProjectPacking.h"
#include "project/StoredMedia.h"
#include "project/XmlLists.h"

#include <algorithm>
#include <stdexcept>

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
// stored before, when its file is still there. Null when there is neither.
std::shared_ptr<const zp::StoredInstrumentState> storeInstrumentState (zp::LargeInstrumentState& largeState)
{
    if (largeState.bytes != nullptr)
    {
        auto stored = std::make_shared<zp::StoredInstrumentState>();
        stored->folder = std::make_shared<zp::Directory>();
        stored->file = stored->folder->getFolder().getChildFile ("instrument.state");
        zp::FileWriter out (stored->file);
        if (! out.write (largeState.bytes->getData(), largeState.bytes->getSize()) || ! out.finish (false))
            fail ("Cannot stage instrument state");
        largeState.bytes.reset();
        return stored;
    }
    if (largeState.stored != nullptr && largeState.stored->file.existsAsFile())
        return largeState.stored;
    return nullptr;
}

// Puts the stored state into the staging folder under its member name: a second name for the same
// file (both live in the temporary folder), or a copy where that cannot be.
void stageInstrumentState (const zp::StoredInstrumentState& stored, const juce::File& stagingFolder)
{
    const auto member = stagingFolder.getChildFile (zp::instrumentStateMemberName);
    if (::link (stored.file.getFullPathName().toRawUTF8(), member.getFullPathName().toRawUTF8()) != 0
        && ! stored.file.copyFileTo (member))
        fail ("Cannot stage instrument state");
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
                                                  juce::String& error, zp::PackedArchive* figures)
{
    try
    {
        if (listening.load() || capturing.load())
            fail ("Pause capture before saving");
        // A folder whose path leaves no room for the temporary file beside the target is told
        // before anything is written.
        if (const auto problem = zp::replacementFileProblem (target); problem.isNotEmpty())
            throw std::runtime_error (problem.toStdString());

        const auto staging = std::make_shared<zp::Directory>();
        const auto& folder = staging->getFolder();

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

        const auto sourcesFolder = folder.getChildFile ("sources");
        if (! sourcesFolder.createDirectory())
            fail ("Cannot collect sources");

        for (int k = 0; k < sources.size(); ++k)
        {
            const auto& source = sources.getReference (k);
            const auto memberName = zp::sourceMemberName (k, source);
            if (source.getFullPathName().isEmpty() || ! zp::copyRegularFile (source, folder.getChildFile (memberName)))
                fail ("An imported source is missing or unreadable; project was not saved");

            auto* element = importChildren.createNew ("SOURCE");
            element->setAttribute ("path", memberName);
            element->setAttribute ("name", source.getFileName());
        }

        // The document names the instrument's own member exactly when the archive holds it.
        std::shared_ptr<const zp::StoredInstrumentState> storedState;
        bool leftOut = false;
        auto* instrument = zp::findChildIgnoringCase (*editorElement, "INSTRUMENT");
        if (instrument != nullptr && instrument->hasAttribute ("stateMember"))
        {
            storedState = storeInstrumentState (largeState);
            if (storedState != nullptr)
            {
                stageInstrumentState (*storedState, folder);
                instrument->setAttribute ("stateMember", zp::instrumentStateMemberName);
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

        const auto document = folder.getChildFile ("project.xml");
        if (! root.writeTo (document, juce::XmlElement::TextFormat()))
            fail ("Cannot write project state");
        // An open refuses a larger document: such a file would never open again.
        if (document.getSize() > zp::maxProjectXmlBytes)
            fail ("Project document is too large to be opened again; project was not saved");
        if (! folder.getChildFile ("manifest.json").replaceWithText (zp::projectManifestText, false, false, "\r\n"))
            fail ("Cannot write project manifest");

        zp::ReplacementFile archive (target);
        // The members of unchanged samples come from the file last saved or opened, as they lie
        // there. The read-back of the finished archive runs while it is forced to disk.
        const zp::StoredMediaSource previous (projectStoredMedia.get());
        zp::PackedArchive packed;
        const auto pack = [&] (const zp::StoredMediaSource* from) {
            zp::packProjectArchive (archive.getFile(), folder, library, from, [&archive, &folder] {
                zp::readZip (archive.getFile(), folder, true, {});
            }, packed);
        };
        try
        {
            pack (&previous);
        }
        catch (const std::exception&)
        {
            // The read-back checks copied members against their checksums like any other. Should
            // the previous file have changed in a way its identity did not show, or a copy fail,
            // the archive is written once more with every member encoded from the library.
            if (packed.reusedMembers == 0)
                throw;
            pack (nullptr);
        }
        // The new file's identity as it stands under the target's name (the rename moves its change
        // time), taken from the file itself, not from whatever the name leads to by then.
        zp::ReadOnlyFile written (archive.getFile());
        archive.replaceTarget (rule);
        const auto identity = zp::identifyOpenFile (written.getDescriptor());
        written.close();

        std::shared_ptr<zp::StoredMedia> stored;
        if (identity.has_value())
        {
            stored = std::make_shared<zp::StoredMedia>();
            stored->archive = target;
            stored->identity = *identity;
            stored->members = std::move (packed.media);
        }
        projectStoredMedia.set (std::move (stored));
        if (figures != nullptr)
            *figures = std::move (packed);

        largeState.stored = storedState;
        largeState.leftOut = leftOut;
        error.clear();
        return true;
    }
    catch (const std::exception& failure)
    {
        error = juce::String::fromUTF8 (failure.what());
        return false;
    }
}
