// Stand-ins for the cell-processing and export-naming services the settings window uses.

#include "ui/settings/SettingsSeams.h"

#include "engine/PluginProcessor.h"
#include "export/ExportNaming.h"
#include "ui/toolkit/UiPreferences.h"

namespace zorvi::ui::seam
{
namespace
{
using Processor = ZorviQuendalAudioProcessor;

bool sampleCarriesSlot (const Processor& processor, int sampleIndex, int slot)
{
    return sampleIndex >= 0 && (size_t) sampleIndex < processor.samples.size()
           && processor.samples[(size_t) sampleIndex].slotChannelCounts[(size_t) slot] > 0;
}
} // namespace

InfoWaveformSnapshot getInfoWaveformSnapshot (const Processor& processor, int slot, int column, int row)
{
    InfoWaveformSnapshot snapshot;
    const int s = juce::jlimit (0, Processor::numCaptureSlots - 1, slot);
    const int columns = processor.columns.load(), rows = processor.rows.load();
    const auto indexOf = [&processor] (int c, int r) { return processor.matrixTable[(size_t) (c + r * Processor::maxMatrixSize)].sampleIndex; };

    const std::lock_guard<std::mutex> lock (processor.samplesMutex);
    int chosen = -1;
    if ((unsigned) column < (unsigned) columns && (unsigned) row < (unsigned) rows)
    {
        if (sampleCarriesSlot (processor, indexOf (column, row), s))
            chosen = indexOf (column, row);
    }
    else
    {
        for (int c = columns - 1; c >= 0 && chosen < 0; --c)
            for (int r = 0; r < rows && chosen < 0; ++r)
                if (sampleCarriesSlot (processor, indexOf (c, r), s))
                    chosen = indexOf (c, r);
    }
    if (chosen < 0)
        return snapshot;

    const auto& sample = processor.samples[(size_t) chosen];
    const int length = sample.raw.getNumSamples() > 0 ? sample.raw.getNumSamples() : sample.audio.getNumSamples();
    snapshot.valid = length > 0;
    snapshot.sampleRate = sample.sampleRate;
    snapshot.appliedOffsetSamples = sample.appliedOffsetSamples;
    snapshot.endSamples = sample.slotAppliedEndSamples[(size_t) s] > 0 ? sample.slotAppliedEndSamples[(size_t) s] : length;
    return snapshot;
}

bool haveCurrentProcessingSettingsChanged (const Processor& p)
{
    if (p.sampleStartOffsetMs.load() != p.appliedSampleStartOffsetMs.load()
        || p.manualNoiseFloorEnabled.load() != p.appliedManualNoiseFloorEnabled.load()
        || std::abs (p.manualNoiseFloorDb.load() - p.appliedManualNoiseFloorDb.load()) > 0.001f
        || p.autoEndThresholdDb.load() != p.appliedAutoEndThresholdDb.load()
        || p.autoEndPadMs.load() != p.appliedAutoEndPadMs.load())
        return true;

    for (int s = 0; s < Processor::numCaptureSlots; ++s)
    {
        const auto pending = p.getSlotTailSettings (s, false), applied = p.getSlotTailSettings (s, true);
        if (pending.tailManual != applied.tailManual
            || (pending.tailManual && pending.tailEndMs != applied.tailEndMs)
            || pending.fadeOutMs != applied.fadeOutMs
            || pending.fadeCurve != applied.fadeCurve)
            return true;
    }
    return false;
}

juce::String loadSavedExportNamingTemplate()
{
    juce::String stored;
    readUiPreferences ([&stored] (juce::PropertiesFile& properties) { stored = properties.getValue ("exportNamingTemplate").trim(); });
    return stored.isNotEmpty() ? stored : juce::String (zorvi::exporting::defaultExportNamingTemplate);
}

juce::String loadSavedExportNamingLayout()
{
    juce::String stored;
    readUiPreferences ([&stored] (juce::PropertiesFile& properties) { stored = properties.getValue ("exportNamingLayoutV1").trim(); });
    return stored;
}

void saveExportNamingTemplate (const juce::String& namingTemplate, const juce::String& layoutXml)
{
    updateUiPreferences ([&] (juce::PropertiesFile& properties)
    {
        const auto trimmed = namingTemplate.trim();
        properties.setValue ("exportNamingTemplate", trimmed.isNotEmpty() ? namingTemplate
                                                                           : juce::String (zorvi::exporting::defaultExportNamingTemplate));
        if (layoutXml.trim().isEmpty())
            properties.removeValue ("exportNamingLayoutV1");
        else
            properties.setValue ("exportNamingLayoutV1", layoutXml);
    });
}

//==============================================================================
TokenNamingEditorComponent::TokenNamingEditorComponent (juce::String namingTemplate, juce::String,
                                                        std::function<void (const juce::String&, const juce::String&)> changed)
    : onChange (std::move (changed))
{
    editor.setText (namingTemplate.trim().isNotEmpty() ? namingTemplate : juce::String (zorvi::exporting::defaultExportNamingTemplate), false);
    editor.onTextChange = [this]
    {
        if (onChange)
            onChange (editor.getText(), {});
    };
    addAndMakeVisible (editor);
}

TokenNamingEditorComponent::~TokenNamingEditorComponent() = default;

void TokenNamingEditorComponent::setUiScale (float scale)
{
    uiScale = juce::jmax (scale, 1.0f);
    editor.applyFontToAllText (juce::Font (11.0f * uiScale));
    resized();
}

void TokenNamingEditorComponent::resized()
{
    editor.setBounds (getLocalBounds().withHeight (juce::jmin (getHeight(), juce::roundToInt (24.0f * uiScale))));
}
} // namespace zorvi::ui::seam
