#include "project/ProjectFingerprint.h"
#include "project/ProjectEngineRecords.h"

namespace zorvi::project
{
const char* const projectButtonTooltip = "Project: New, Open, Save and settings presets";

juce::String hashProjectText (const juce::String& text)
{
    juce::uint64 h = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        h = 101u * h + (juce::uint64) p.getAndAdvance();

    const char* digits = "0123456789abcdef";
    char buffer[17] {};
    int start = 16;
    do
    {
        buffer[--start] = digits[h & 15u];
        h >>= 4;
    } while (h != 0);
    return juce::String (buffer + start);
}

juce::String projectFingerprint (const juce::XmlElement& editorState, const ZorviQuendalAudioProcessor& processor,
                                 const std::function<bool (int)>& draftHasPendingEdit)
{
    juce::XmlElement element (editorState);

    // What only changes the view of the work.
    for (const auto* name : { "selectedColumn", "selectedRow", "selectedSlot", "slotBank", "expanded", "overlay", "view",
                              "viewStart", "viewEnd" })
        element.removeAttribute (name);

    // A draft that only copies its cell's current settings is no change.
    for (auto* child = element.getFirstChildElement(); child != nullptr;)
    {
        auto* next = child->getNextElement();
        if (child->getTagName().equalsIgnoreCase ("DRAFT") && child->hasAttribute ("cell"))
        {
            const int cell = child->getIntAttribute ("cell");
            if (cell >= 0 && cell < ZorviQuendalAudioProcessor::matrixCellCount && ! (draftHasPendingEdit && draftHasPendingEdit (cell)))
                element.removeChildElement (child, true);
        }
        child = next;
    }

    element.addChildElement (processor.createStateXml().release());
    element.setAttribute ("samplesRevision", processor.sampleEditGeneration.load());
    element.setAttribute ("review", processor.review.load() ? 1 : 0);
    element.setAttribute ("stopped", processor.stopped.load() ? 1 : 0);
    element.setAttribute ("retake", processor.retakeNext.load());
    element.setAttribute ("source", (int) processor.sourceMode.load());
    for (int s = 0; s < ZorviQuendalAudioProcessor::numCaptureSlots; ++s)
        element.setAttribute ("route_" + juce::String (s), getInstrumentOutputRoute (processor, s));
    element.setAttribute ("instrumentRevision", juce::String (getInstrumentChangeCount (processor)));

    return hashProjectText (element.toString());
}

juce::String makeProjectButtonLabel (const juce::File& projectFile, bool saving, bool unsaved)
{
    auto label = projectFile == juce::File() ? juce::String ("Untitled") : projectFile.getFileNameWithoutExtension();
    if (saving)
        label << juce::String::fromUTF8 (" \xe2\x80\x94 Saving\xe2\x80\xa6");
    else if (unsaved)
        label << " *";
    return label + juce::String::fromUTF8 (" \xe2\x96\xbe");
}
} // namespace zorvi::project
