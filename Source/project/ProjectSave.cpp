// Saving a project file: consistent copies of the open work under the processor's locks, every
// member staged as a plain file in a private folder, packed into a new file beside the target, read
// back completely, and only then moved over the target. Runs on the editor's job thread.

#include "engine/PluginProcessor.h"
#include "project/ProjectArchive.h"
#include "project/ProjectDocument.h"
#include "project/ProjectEngineRecords.h"
#include "project/ProjectFieldSets.h"
#include "project/ProjectFileReplace.h"
#include "project/ProjectMedia.h"

#include <stdexcept>

namespace
{
[[noreturn]] void fail (const char* message)
{
    throw std::runtime_error (message);
}

const char* flagText (bool value) { return value ? "1" : "0"; }
} // namespace

bool ZorviQuendalAudioProcessor::saveProjectFile (const juce::File& target, const juce::XmlElement& editorState, juce::String& error)
{
    namespace zp = zorvi::project;

    try
    {
        if (listening.load() || capturing.load())
            fail ("Pause capture before saving");

        const auto staging = std::make_shared<zp::Directory>();
        const auto& folder = staging->getFolder();

        juce::XmlElement root ("ZORVI_PROJECT");
        root.setAttribute ("version", "3");
        root.setAttribute ("product", "zorvi-quendal");
        if (auto state = createStateXml())
            root.addChildElement (state.release());
        root.addChildElement (new juce::XmlElement (editorState));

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

        // One hold for everything the document says about samples and cells.
        std::vector<CapturedSample> library;
        std::array<MatrixCell, matrixCellCount> table;
        {
            const std::lock_guard<std::mutex> lock (samplesMutex);
            library = samples;
            table = matrixTable;
            root.setAttribute ("nextSourceOrder", nextSourceOrder.load());
        }

        zp::writePunchElement (*this, root);
        zp::writeDynamicsElement (*this, root);

        auto* matrix = root.createNewChildElement ("MATRIX");
        for (int cell = 0; cell < matrixCellCount; ++cell)
            matrix->setAttribute ("cell_" + juce::String (cell), table[(size_t) cell].sampleIndex);

        const auto mediaFolder = folder.getChildFile ("media");
        if (! mediaFolder.createDirectory())
            fail ("Cannot stage project media");

        for (size_t n = 0; n < library.size(); ++n)
        {
            auto& sample = library[n];
            auto* element = root.createNewChildElement ("SAMPLE");
            zp::projectSampleFields (*element, sample, false);

            const auto audioName = zp::mediaMemberName ((int) n, false);
            element->setAttribute ("audio", audioName);
            zp::writeAudio (folder.getChildFile (audioName), sample.audio, sample.sampleRate);
            sample.audio = {};

            if (sample.raw.getNumSamples() > 0)
            {
                const auto rawName = zp::mediaMemberName ((int) n, true);
                element->setAttribute ("raw", rawName);
                zp::writeAudio (folder.getChildFile (rawName), sample.raw, sample.sampleRate);
            }
            sample.raw = {};
        }
        library.clear();

        auto* import = root.createNewChildElement ("IMPORT");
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
        for (auto& hit : analysis.hits)
            zp::projectHitFields (*import->createNewChildElement ("HIT"), hit, false);

        const auto sourcesFolder = folder.getChildFile ("sources");
        if (! sourcesFolder.createDirectory())
            fail ("Cannot collect sources");

        for (int k = 0; k < sources.size(); ++k)
        {
            const auto& source = sources.getReference (k);
            const auto memberName = zp::sourceMemberName (k, source);
            if (source.getFullPathName().isEmpty() || ! source.existsAsFile()
                || ! source.copyFileTo (folder.getChildFile (memberName)))
                fail ("An imported source is missing or unreadable; project was not saved");

            auto* element = import->createNewChildElement ("SOURCE");
            element->setAttribute ("path", memberName);
            element->setAttribute ("name", source.getFileName());
        }

        zp::writeMidiElement (*this, root);

        for (int s = 0; s < numCaptureSlots; ++s)
            root.setAttribute ("route_" + juce::String (s), zp::getInstrumentOutputRoute (*this, s));

        if (! root.writeTo (folder.getChildFile ("project.xml"), juce::XmlElement::TextFormat()))
            fail ("Cannot write project state");
        if (! folder.getChildFile ("manifest.json").replaceWithText (zp::projectManifestText, false, false, "\r\n"))
            fail ("Cannot write project manifest");

        zp::ReplacementFile archive (target);
        zp::writeZip (folder, archive.getFile());
        zp::readZip (archive.getFile(), folder, true, {});
        archive.replaceTarget();

        error.clear();
        return true;
    }
    catch (const std::exception& failure)
    {
        error = juce::String::fromUTF8 (failure.what());
        return false;
    }
}
