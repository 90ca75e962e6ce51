/*
 * Moves Dynamics, punch and MIDI settings between the running processor and the project's XML. The
 * write functions copy shared values under a mutex and build the XML from the copies after
 * releasing it. The install functions take plain records and store them into the processor.
 * findPunchProblem is the gate for punch targets, and the save runs it on its own snapshot before
 * writing PUNCH.
 */
#include "project/ProjectEngineRecords.h"
#include "project/Fields.h"
#include "project/ProjectFieldSets.h"

#include <cmath>

namespace zorvi::project
{
namespace
{
using Processor = ZorviQuendalAudioProcessor;

// Used for both DYNAMICS and its APPLIED child, so the two carry the same attribute names. The
// pending flag belongs to DYNAMICS alone and is added by the caller.
void writeDynamicsAttributes (juce::XmlElement& element, const DynamicsSettings& settings)
{
    element.setAttribute ("adaptiveRr", settings.adaptiveRr ? "1" : "0");
    element.setAttribute ("initialised", settings.initialised ? "1" : "0");
    element.setAttribute ("curve", settings.curve);
    element.setAttribute ("low", (double) settings.low);
    element.setAttribute ("high", (double) settings.high);
    element.setAttribute ("amount", (double) settings.amount);
    element.setAttribute ("tightness", (double) settings.tightness);
}

// writePunchElement stamps this number into the file and installPunchLocked compares against it: a
// saved 3 has its bounds derived again, a saved 4 is installed as it stands.
constexpr int currentPunchTargetModel = 4;
} // namespace

// Sets the same seven fields that writeDynamicsAttributes writes, so the result does not depend on
// the initial values of the struct.
DynamicsSettings projectDynamicsDefaults()
{
    DynamicsSettings settings;
    settings.initialised = false;
    settings.adaptiveRr = false;
    settings.curve = 0;
    settings.low = -40.0f;
    settings.high = -6.0f;
    settings.amount = 0.0f;
    settings.tightness = 0.0f;
    return settings;
}

void projectPunchArrays (juce::XmlElement& element, Processor::PunchTargetSnapshot& t, bool withBounds, bool reading)
{
    Fields fields (element, reading);
    fields.field ("current", t.current);
    fields.field ("target", t.target);
    fields.field ("minimum", t.minimum);
    fields.field ("maximum", t.maximum);
    fields.field ("suggestion", t.suggestion);
    fields.field ("valid", t.valid);
    fields.field ("editable", t.editable);
    fields.field ("suggested", t.suggested);
    fields.field ("uncertain", t.uncertain);
    // Without bounds, lowerBound, upperBound and halfWidth in t keep whatever the caller put
    // there.
    if (! withBounds)
        return;
    fields.field ("lowerBound", t.lowerBound);
    fields.field ("upperBound", t.upperBound);
    fields.field ("halfWidth", t.halfWidth);
}

// Returns the text of the first check that fails, in the order bounds, checkpoint, position,
// corridor. The per-column loops index the arrays directly, so context.columns must not exceed
// their length.
const char* findPunchProblem (const ProjectPunch& punch, const PunchContext& context)
{
    const auto& t = punch.targets;
    if (punch.targetModel >= 2)
    {
        for (int k = 0; k < context.columns; ++k)
        {
            const auto i = (size_t) k;
            if (! t.valid[i])
                continue;
            // The comparisons are written as negated passes, so a NaN fails them too. The corridor
            // must lie within the bounds, with 0.0001 of slack, and be centred on the target to
            // within 0.01: target -20 with half width 3 needs a minimum near -23 and a maximum
            // near -17.
            if (! (t.halfWidth[i] >= 0.0f) || ! (t.minimum[i] + 0.0001f >= t.lowerBound[i])
                || ! (t.maximum[i] <= t.upperBound[i] + 0.0001f)
                || ! (std::abs (t.target[i] - t.minimum[i] - t.halfWidth[i]) < 0.01f)
                || ! (std::abs (t.maximum[i] - t.target[i] - t.halfWidth[i]) < 0.01f))
                return "Invalid Punch bounds";
        }
    }

    // Widened to long long so that the range arithmetic below cannot overflow an int.
    const long long column = punch.column, row = punch.row, index = punch.index;
    const int capacity = context.columns * context.rows;
    // The unsigned cast turns a negative index into a huge number, so one comparison refuses both
    // ends. The matrix must also be complete: 4 columns by 3 rows need exactly 12 filled cells.
    if (column < 0 || column >= context.columns || row < 0 || row >= context.rows
        || (unsigned long long) index >= (unsigned long long) capacity || context.filledCells != capacity || context.review)
        return "Invalid Punch checkpoint";

    const auto vStart = context.velocityStart, vEnd = context.velocityEnd;
    const auto rStart = context.roundRobinStart, rEnd = context.roundRobinEnd;
    // The end values are exclusive. The index must agree with the cell, counted down the rows of
    // one column before the next: with columns 2 to 5 and rows 1 to 4, column 3 and row 2 give (2
    // - 1) + 3 * (3 - 2) = 4.
    if (vStart < 0 || rStart < 0 || vEnd > context.columns || rEnd > context.rows || vStart >= vEnd || rStart >= rEnd
        || column < vStart || column >= vEnd || row < rStart || row >= rEnd
        || index != (row - rStart) + (rEnd - rStart) * (column - vStart))
        return "Invalid Punch position";

    for (int k = 0; k < context.columns; ++k)
    {
        const auto i = (size_t) k;
        // Runs for every target model, so it is the only check on the arrays for a model below 2.
        // Columns not marked valid are skipped.
        if (t.valid[i] && ! (t.minimum[i] <= t.target[i] && t.target[i] <= t.maximum[i]))
            return "Invalid Punch corridor";
    }
    return nullptr;
}

void writePunchElement (Processor& processor, juce::XmlElement& root)
{
    ProjectPunch punch;
    PunchContext context;
    {
        // Held only while the targets are copied and the filled cells counted, so both describe
        // the same moment. Without a valid target no PUNCH element is written.
        const std::lock_guard<std::mutex> lock (processor.samplesMutex);
        if (! processor.punchTargetsValid.load())
            return;
        punch.targets = processor.punchTargets;
        for (const auto& cell : processor.matrixTable)
            context.filledCells += cell.sampleIndex >= 0 ? 1 : 0;
    }
    punch.active = processor.targetedCaptureMode.load() == 1;
    punch.column = processor.punchTargetColumn.load();
    punch.row = processor.punchTargetRow.load();
    punch.index = processor.punchIndex.load();
    // The snapshot carries the current model, so findPunchProblem also applies its bounds checks
    // to it.
    punch.targetModel = currentPunchTargetModel;

    const auto clamp = processor.getMatrixClamp();
    context.columns = processor.columns.load();
    context.rows = processor.rows.load();
    context.review = processor.review.load();
    context.velocityStart = clamp.velocityStart;
    context.velocityEnd = clamp.velocityEnd;
    context.roundRobinStart = clamp.roundRobinStart;
    context.roundRobinEnd = clamp.roundRobinEnd;

    // A target the open would refuse (one chosen on an unfinished matrix or during a review) is
    // not written: the punch target is worked out again when it is next chosen, while a file
    // holding it could never be opened.
    if (findPunchProblem (punch, context) != nullptr)
        return;

    auto* element = root.createNewChildElement ("PUNCH");
    element->setAttribute ("targetModel", juce::String (currentPunchTargetModel));
    element->setAttribute ("active", punch.active ? "1" : "0");
    element->setAttribute ("column", punch.column);
    element->setAttribute ("row", punch.row);
    element->setAttribute ("index", punch.index);
    projectPunchArrays (*element, punch.targets, true, false);
}

void writeDynamicsElement (Processor& processor, juce::XmlElement& root)
{
    DynamicsSettings current, applied;
    bool pending = false;
    {
        // Both copies and the flag are taken under one lock, so the saved pending state matches
        // the settings beside it.
        const std::lock_guard<std::mutex> lock (processor.samplesMutex);
        current = processor.pendingDynamicsSettings;
        applied = processor.appliedDynamicsSettings;
        pending = processor.dynamicsPending.load();
    }
    auto* dynamics = root.createNewChildElement ("DYNAMICS");
    writeDynamicsAttributes (*dynamics, current);
    dynamics->setAttribute ("pending", pending ? "1" : "0");
    writeDynamicsAttributes (*dynamics->createNewChildElement ("APPLIED"), applied);
}

void writeMidiElement (Processor& processor, juce::XmlElement& root)
{
    zorvi::MidiSamplingSettings settings;
    {
        // The copy lets the XML be built without holding up other users of the sampling plan.
        const std::lock_guard<std::mutex> lock (processor.samplingPlanMutex);
        settings = processor.samplingSettings;
    }
    projectMidiFields (*root.createNewChildElement ("MIDI"), settings, false);
}

// Returns the bus number that installInstrumentOutputRoutes stores. The slot is not range-checked
// here, so the caller must pass a valid one.
int getInstrumentOutputRoute (const Processor& processor, int slot)
{
    return processor.virtualInstrumentOutputBus[(size_t) slot].load();
}

juce::int64 getInstrumentChangeCount (const Processor& processor)
{
    const auto& host = processor.virtualInstrumentHost;
    return host.getNumSlots() > 0 ? (juce::int64) host.getInstrumentRevision (0) : 0;
}

void installDynamicsLocked (Processor& processor, const DynamicsSettings& current, const DynamicsSettings& applied, bool pending)
{
    processor.pendingDynamicsSettings = current;
    processor.appliedDynamicsSettings = applied;
    processor.dynamicsPending.exchange (pending);
    // Undo entries from before the install would bring back values that do not belong to the
    // installed settings.
    processor.dynamicsGainUndoStack.clear();
    processor.dynamicsSettingsUndoStack.clear();
    processor.dynamicsPreviewActive.exchange (false);
}

// Being noexcept, it must let no exception out, as that would end the program; hence the catch-all
// around the allocating derivation. The cell position is stored before the corridor is reloaded at
// the end.
void installPunchLocked (Processor& processor, const ProjectPunch& punch) noexcept
{
    processor.punchTargets = punch.targets;
    processor.punchTargetColumn = punch.column;
    processor.punchTargetRow = punch.row;
    processor.punchIndex = punch.index;
    processor.targetedCaptureMode = punch.active ? 1 : 0;

    if (punch.targetModel < currentPunchTargetModel)
    {
        // An older model's bounds are not kept: they are derived again from the library as it
        // now is, and each saved target is kept, clamped into its column's new bounds. The
        // derivation allocates; for want of memory the project opens without a punch target.
        try
        {
            processor.capturePunchDynamicTargetSnapshotLocked();
        }
        catch (...)
        {
            // With the flag cleared, the values stored above count as no target, and a later save
            // leaves PUNCH out.
            processor.punchTargetsValid.exchange (false);
            processor.activeCorridorValid = false;
            processor.targetedCaptureMode = 0;
            return;
        }
        auto& t = processor.punchTargets;
        const int columns = juce::jmin (processor.columns.load(), ZorviQuendalAudioProcessor::maxMatrixSize);
        for (int k = 0; k < columns; ++k)
        {
            const auto i = (size_t) k;
            if (! t.valid[i])
                continue;
            // Read from the record, because the derivation has replaced the processor's own
            // targets by now.
            const float saved = punch.targets.target[i];
            const float low = t.lowerBound[i] + t.halfWidth[i];
            // Keeps the whole corridor inside the bounds, not just its centre. With bounds -30 to
            // -10 and half width 3, a saved -35 becomes -27 (corridor -30 to -24) and a saved -8
            // becomes -13 (corridor -16 to -10).
            const float target = saved < low ? low : juce::jmin (saved, t.upperBound[i] - t.halfWidth[i]);
            t.target[i] = target;
            t.minimum[i] = target - t.halfWidth[i];
            t.maximum[i] = target + t.halfWidth[i];
        }
    }

    // Reached by both paths: for a current model straight after the copy, for an older one only
    // once the targets have been clamped.
    processor.punchTargetsValid.exchange (true);
    processor.reloadActivePunchCorridorLocked();
}

void installInstrumentOutputRoutes (Processor& processor, const std::array<int, 10>& routes)
{
    for (size_t s = 0; s < routes.size(); ++s)
    {
        // Clears the resolved route and its channel count, so nothing from the previously loaded
        // instrument stays paired with the new bus number.
        processor.virtualInstrumentOutputRoute[s] = -1;
        processor.virtualInstrumentOutputChannels[s] = 0;
        processor.virtualInstrumentOutputBus[s] = routes[s];
    }
}

void installSamplingSettings (Processor& processor, const zorvi::MidiSamplingSettings& settings)
{
    {
        const std::lock_guard<std::mutex> lock (processor.samplingPlanMutex);
        processor.samplingSettings = settings;
    }
    // Taken from the argument, not from the shared settings, so it needs no lock.
    processor.virtualInstrumentMonitor = settings.monitor;
}
} // namespace zorvi::project
