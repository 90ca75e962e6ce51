/*
 * Turns the setup panel's state into a batch and answers the questions that come up while it runs.
 * makeRequest gathers settings, plan, velocity floors and key list into a request. keySettings
 * derives one key's settings from that request, a higher retry number giving a higher minimum
 * velocity, and shouldRetryKey judges from a run's outcome whether another try can help. The
 * naming functions lead from typed text to a folder inside the destination. The rest supplies
 * status texts and the geometry and waveform that the range strip and review card draw. No state
 * is kept between calls.
 */
#include "ui/setup/BatchRules.h"
#include "export/ExportNaming.h"
#include "ui/setup/SetupRules.h"
#include "ui/toolkit/CountText.h"

namespace zorvi::ui::batch
{
VirtualInstrumentBatchRequest makeRequest (const RequestInputs& inputs)
{
    VirtualInstrumentBatchRequest request;
    request.settings = inputs.settings;
    request.plan = inputs.plan;
    request.destinationFolder = inputs.destinationFolder;
    request.noteNames = inputs.noteNames;
    request.velocityFloors = inputs.detection.velocityFloors;

    // Keys are visited in ascending order, which is what sorts includedKeys. The floors are
    // filtered for all 128 keys, also those outside the range.
    for (int note = 0; note < 128; ++note)
    {
        // A floor found on another channel says nothing about this one.
        if (setup::effectiveSettings (inputs.plan, note).midiChannel != inputs.detection.channel)
            request.velocityFloors[(size_t) note] = 0;

        const bool inRange = ! inputs.batchMode || (note >= inputs.rangeStart && note <= inputs.rangeEnd);
        if (inRange && setup::isNoteIncluded (inputs.plan, inputs.detection, note))
            request.includedKeys.push_back (note);
    }
    return request;
}

MidiSamplingSettings keySettings (const VirtualInstrumentBatchRequest& request, int key, int retry)
{
    const int k = juce::jlimit (0, 127, key);
    auto settings = request.plan.valid ? setup::effectiveSettings (request.plan, k) : request.settings;

    const int floor = request.velocityFloors[(size_t) k];
    if (! settings.customVelocityMap && floor > 0)
    {
        // With a floor of 20 the lift is 22 on the first try, then 26, 30 and 34, and it stays at
        // 34 for higher retry numbers. A negative retry counts like the first try.
        const int lift = retry < 0 ? floor + 2 : floor + 2 + 4 * juce::jmin (retry, 3);
        // The lift can raise the minimum but not lower it: a minimum of 64 stays 64 against a lift
        // of 22. The maximum follows if it would end up below, so the range is not inverted.
        settings.minimumVelocity = juce::jmax (settings.minimumVelocity, juce::jmin (lift, 127));
        settings.maximumVelocity = juce::jmax (settings.maximumVelocity, settings.minimumVelocity);
    }

    settings.midiNote = k;
    // The settings may bring a list of several notes with them. It is emptied first, so that this
    // run samples the one key.
    settings.midiNotes = {};
    settings.midiNotes[0] = k;
    settings.midiNoteCount = 1;
    // Sanitising comes last so that it sees the lifted velocities and the single note.
    return MidiSamplingSequence::sanitise (settings);
}

bool shouldRetryKey (bool batchRunning, bool sampling, int silentSlotMask, const juce::String& renderError,
                     bool customVelocityMap, int retry)
{
    // A custom map is excluded because keySettings does not lift it, so a retry would sample the
    // same velocities again. Retry numbers 0, 1 and 2 may go on and 3 stops, which is also where
    // the lift stops growing.
    if (! batchRunning || sampling || silentSlotMask != 0 || customVelocityMap || retry > 2)
        return false;
    // The offline build's failures all name the matrix build; the other two name what a higher
    // velocity floor can mend.
    return renderError.containsIgnoreCase ("ATTACK") || renderError.containsIgnoreCase ("USABLE AUDIO")
           || renderError.containsIgnoreCase ("BUILD THE MATRIX");
}

BatchOverlayPosition overlayPosition (const VirtualInstrumentBatchSession& session)
{
    BatchOverlayPosition position;
    position.active = session.active && ! session.paused;
    if (position.active)
    {
        position.currentKeyIndex = session.index;
        position.keys = session.request.includedKeys;
    }
    return position;
}

//==================================================================================================
juce::String instrumentName (const juce::String& typed)
{
    // The argument is a set of characters, not a prefix: leading dots and spaces go in any mix, so
    // a legal name of ". .Pad" becomes "Pad".
    const auto legal = zorvi::exporting::legalNameOf (typed).trimCharactersAtStart (". ");
    // Tested after the trimming, since the trimming itself can leave nothing usable.
    return zorvi::exporting::isUnusablePathComponent (legal) ? juce::String() : legal;
}

juce::String folderExistsMessage (const juce::String& name) { return "A FOLDER NAMED " + name + " EXISTS"; }

juce::File instrumentFolder (const juce::String& destinationFolder, const juce::String& name)
{
    // JUCE accepts a leading "~" as absolute on some platforms and expands it to the home folder,
    // so it is refused separately. Both tests come before the File is built, because File expects
    // an absolute path.
    if (! juce::File::isAbsolutePath (destinationFolder) || destinationFolder.startsWithChar ('~'))
        return {};
    const juce::File destination (destinationFolder);
    // Built without any path parsing of the name, so "~" or dots cannot move it; checked again.
    const auto folder = zorvi::exporting::childInsideFolder (destination, name);
    return folder != juce::File() && folder.isAChildOf (destination) ? folder : juce::File();
}

juce::String namingTemplate (const juce::String& storedTemplate)
{
    // A stored "take" becomes "{instrument}_take", while "{Instrument}-take" is returned unchanged
    // because case is ignored.
    return storedTemplate.containsIgnoreCase ("{instrument}") ? storedTemplate : "{instrument}_" + storedTemplate;
}

//==================================================================================================
juce::String startStatus (int index, int count, int key, int minimumVelocity)
{
    return "BATCH " + juce::String (index + 1) + " / " + juce::String (count) + "  /  MIDI " + juce::String (key) + "  /  MIN VEL "
           + juce::String (minimumVelocity);
}

juce::String retryStatus (int key) { return "RETRYING MIDI " + juce::String (key) + " WITH A HIGHER VELOCITY FLOOR"; }

juce::String completeStatus (int saved) { return "BATCH PROCESSING COMPLETE  /  " + countText (saved, "INSTRUMENT", "INSTRUMENTS") + " SAVED"; }

juce::String cancelledStatus (int saved) { return "BATCH CANCELLED  /  " + countText (saved, "INSTRUMENT", "INSTRUMENTS") + " SAVED"; }

juce::String endMessage (int saved, const juce::String& destinationFolder)
{
    juce::StringArray lines;
    lines.add (countText (saved, "instrument", "instruments") + " saved in:");
    lines.add (destinationFolder);
    return lines.joinIntoString ("\n");
}

juce::String pauseMessage (int saved, int resumeKey)
{
    return countText (saved, "instrument", "instruments") + " saved.\nResume from MIDI " + juce::String (resumeKey)
           + " or cancel the remaining queue.";
}

juce::String reviewKeyLine (int midiNote) { return "MIDI " + juce::String (midiNote) + "  /  " + setup::noteName (midiNote); }

// With three keys, index 1 gives 2 < 3 and so another key follows; index 2 gives 3 < 3, which is
// false, and finishes.
juce::String saveButtonText (int index, int count) { return index + 1 < count ? "SAVE & NEXT" : "SAVE & FINISH"; }

juce::String folderButtonText (const juce::File& folder)
{
    // A default File has an empty path, which is how "no folder chosen" is recognised.
    return folder.getFullPathName().isNotEmpty() ? "FOLDER  /  " + folder.getFileName().toUpperCase() : juce::String ("CHOOSE FOLDER");
}

//==================================================================================================
int nearestKey (const std::function<float (int)>& keyCentre, float x)
{
    int best = 0;
    float bestDistance = std::abs (keyCentre (0) - x);
    for (int note = 1; note < 128; ++note)
    {
        const float distance = std::abs (keyCentre (note) - x);
        // Key 0 seeds the search, so some key is returned even for an x far outside the strip. The
        // strict comparison keeps the earlier key when two are equally near.
        if (distance < bestDistance)
        {
            best = note;
            bestDistance = distance;
        }
    }
    return best;
}

juce::Range<float> bracketSpan (float rangeLeft, float rangeRight, int stripWidth, float scale) noexcept
{
    const float s = juce::jmax (scale, 1.0f);
    // w is the rightmost place for the bracket's right end. The lower bound of 2 * s leaves room
    // for a bracket from s to 2 * s even on a strip with no width yet.
    const float w = juce::jmax ((float) stripWidth - s, 2.0f * s);
    // On a strip 300 px wide at scale 1, w is 299. A range at 500 to 520 gives 298 to 299, and one
    // at -50 to -20 gives 1 to 2. Holding left at w - s or less is what guarantees the minimum
    // width at the right edge.
    const float left = rangeLeft < s ? s : juce::jmin (rangeLeft, w - s);
    const float right = rangeRight < left + s ? left + s : juce::jmin (rangeRight, w);
    return { left, right };
}

//==================================================================================================
Overview reviewOverview (const std::function<std::vector<ZorviQuendalAudioProcessor::MatrixCellWaveform> (int slot)>& snapshotOf,
                         int columns, int rows)
{
    constexpr int points = ZorviQuendalAudioProcessor::waveformPointsPerSlot;
    constexpr int stride = ZorviQuendalAudioProcessor::maxMatrixSize;
    Overview overview;
    if (columns > 0 && rows > 0)
    {
        const int c = juce::jmin (columns, stride), r = juce::jmin (rows, stride);
        // A filled minimum doubles as the "found" flag: the break below leaves just the row loop,
        // and this test ends the column and slot loops. Later slots are then not fetched.
        for (int slot = 0; slot < ZorviQuendalAudioProcessor::numCaptureSlots && overview.minimum.empty(); ++slot)
        {
            const auto cells = snapshotOf (slot);
            for (int column = c - 1; column >= 0 && overview.minimum.empty(); --column)
                for (int row = 0; row < r; ++row)
                {
                    // With 4 columns and 2 rows the cells are tried in the order 3, 15, 2, 14, 1,
                    // 13, 0, 12. The size test covers a snapshot shorter than the full grid.
                    const auto cell = (size_t) (column + stride * row);
                    if (cell < cells.size() && cells[cell].valid)
                    {
                        overview.minimum.assign (cells[cell].minimum.begin(), cells[cell].minimum.end());
                        overview.maximum.assign (cells[cell].maximum.begin(), cells[cell].maximum.end());
                        break;
                    }
                }
        }
    }
    // Fills with zeros when no cell was valid, and gives both vectors the same length, which the
    // review card requires before it draws.
    overview.minimum.resize ((size_t) points, 0.0f);
    overview.maximum.resize ((size_t) points, 0.0f);
    return overview;
}
} // namespace zorvi::ui::batch
