#include "project/EditorStateShape.h"

#include "engine/PluginProcessor.h"
#include "instrument/MidiSamplingPlan.h"
#include "project/CheckedXml.h"
#include "project/ProjectFieldSets.h"
#include "project/XmlLists.h"

namespace zorvi::project
{
namespace
{
using Processor = ZorviQuendalAudioProcessor;
using Attributes = std::vector<AttributeShape>;

void addNumbers (Attributes& attributes, std::initializer_list<const char*> names)
{
    for (const auto* name : names)
        attributes.push_back (numberAttribute (name));
}

/** name_0 ... name_<count - 1>, as the field binder names an array's elements. */
void addIndexed (Attributes& attributes, const char* name, int count, AttributeShape (*shape) (const juce::String&))
{
    for (int i = 0; i < count; ++i)
        attributes.push_back (shape (juce::String (name) + "_" + juce::String (i)));
}

/** The MIDI sampling settings under the editor's prefix, named as their field list writes them. */
void addEditorMidiSettings (Attributes& attributes)
{
    const auto written = numbersWrittenBy ([] (juce::XmlElement& element) {
        zorvi::MidiSamplingSettings settings;
        projectMidiFields (element, settings, false, editorMidiFieldPrefix);
    });
    attributes.insert (attributes.end(), written.begin(), written.end());
}

/** The settings a sampling plan and each of its keys store (MidiSamplingPlan::writeSettings). */
void addPlanSettings (Attributes& attributes)
{
    addNumbers (attributes, { "channel", "rr", "min", "max", "count", "custom", "length", "interval", "render" });
    for (int i = 0; i < zorvi::MidiSamplingSettings::maxLayers; ++i)
        attributes.push_back (numberAttribute ("v" + juce::String (i)));
}

Attributes editorAttributes()
{
    Attributes attributes;
    addNumbers (attributes, { "selectedColumn", "selectedRow", "selectedSlot", "slotBank", "fromHere", "expanded", "dynamicsTab", "overlay",
                              "view", "viewStart", "viewEnd", "playbackMode", "exportRate", "exportBits", "exportFormat", "exportSlots",
                              "exportMix", "punchPaused", "punchColumn", "punchRow" });
    attributes.push_back (nameAttribute ("preset"));
    addEditorMidiSettings (attributes);
    return attributes;
}

/** A cell's draft: its settings copy and its unapplied edits, per slot. */
Attributes draftAttributes()
{
    Attributes attributes;
    addNumbers (attributes, { "cell", "valid", "offset", "updateOffset", "editOffset" });
    for (int slot = 0; slot < Processor::numCaptureSlots; ++slot)
        for (const auto* part : { "manual", "end", "fade", "curve" })
            attributes.push_back (numberAttribute ("tail_" + juce::String (slot) + part));
    for (const auto* name : { "updateManual", "editManual", "updateEnd", "editEnd", "updateFade", "editFade", "updateCurve", "editCurve" })
        addIndexed (attributes, name, Processor::numCaptureSlots, numberAttribute);
    return attributes;
}

Attributes batchAttributes()
{
    Attributes attributes;
    addNumbers (attributes, { "active", "reviewing", "index", "saved", "retry" });
    attributes.push_back (nameAttribute ("name"));
    addIndexed (attributes, "names", zorvi::MidiSamplingPlan::keyCount, nameAttribute);
    addIndexed (attributes, "floors", zorvi::MidiSamplingPlan::keyCount, numberAttribute);
    attributes.push_back (pathAttribute ("destination"));
    addEditorMidiSettings (attributes);
    return attributes;
}

Attributes samplingPlanAttributes()
{
    Attributes attributes;
    addNumbers (attributes, { "valid", "selection", "current", "mode", "start", "end" });
    addPlanSettings (attributes);
    return attributes;
}

Attributes planKeyAttributes()
{
    Attributes attributes;
    addPlanSettings (attributes);
    addNumbers (attributes, { "pitch", "include", "ownVelocity", "ownChannel", "ownRR" });
    return attributes;
}

Attributes audioSetupAttributes()
{
    Attributes attributes;
    // Device names come from the system and are shown in full up to their own limit.
    for (const auto* name : { "inputDevice", "outputDevice" })
        attributes.push_back ({ name, maxDeviceNameLength, AttributeShape::Longer::cut });
    addNumbers (attributes, { "sampleRate", "bufferSize", "muteInput", "outputMuted" });
    attributes.push_back (nameAttribute ("namingTemplate"));
    attributes.push_back ({ "namingLayoutV1", maxNamingLayoutLength, AttributeShape::Longer::dropped });
    return attributes;
}

Attributes instrumentAttributes()
{
    Attributes attributes;
    attributes.push_back ({ "identifier", maxPlugInIdentifierLength, AttributeShape::Longer::cut });
    attributes.push_back (nameAttribute ("name"));
    // The instrument's own bytes in base64, within what the document holds (the open refuses a
    // count it cannot), and the name of the member that holds a larger state.
    attributes.push_back ({ "state", (int) maxProjectXmlBytes, AttributeShape::Longer::dropped });
    attributes.push_back (pathAttribute ("stateMember"));
    return attributes;
}

/** The description the framework writes of a plug-in (juce::PluginDescription::createXml). */
Attributes pluginAttributes()
{
    Attributes attributes;
    for (const auto* name : { "name", "descriptiveName", "format", "category", "manufacturer", "version" })
        attributes.push_back (nameAttribute (name));
    attributes.push_back (pathAttribute ("file"));
    addNumbers (attributes, { "uniqueId", "isInstrument", "fileTime", "infoUpdateTime", "numInputs", "numOutputs", "isShell",
                              "hasARAExtension", "uid" });
    return attributes;
}
} // namespace

const ElementShape& samplingPlanShape()
{
    // A later NOTE of a key wins (MidiSamplingPlan::fromXml): the last of each is kept.
    static const ElementShape shape { "SAMPLING_PLAN", 1,
                                      { { "NOTE", 0, {}, planKeyAttributes(), "pitch", zorvi::MidiSamplingPlan::keyCount } },
                                      samplingPlanAttributes() };
    return shape;
}

const ElementShape& editorStateShape()
{
    static const ElementShape shape {
        "EDITOR",
        1,
        {
            { "AUDIO_SETUP", 1,
              { { "OUTPUT_CHANNELS", 1, { { "CHANNEL", maxOutputChannels, {}, { numberAttribute ("index") } } }, { numberAttribute ("useDefault") } } },
              audioSetupAttributes() },
            { "DRAFT", Processor::matrixCellCount, {}, draftAttributes() },
            { "BATCH", 1,
              { samplingPlanShape(), { "NOTE", zorvi::MidiSamplingPlan::keyCount, {}, { numberAttribute ("value") } } },
              batchAttributes() },
            { "INSTRUMENT", 1, { { "PLUGIN", 1, {}, pluginAttributes() } }, instrumentAttributes() },
        },
        editorAttributes()
    };
    return shape;
}
} // namespace zorvi::project
