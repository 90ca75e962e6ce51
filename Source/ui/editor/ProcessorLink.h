#pragma once
#include <JuceHeader.h>
#include "ui/toolkit/ProcessingOverlayText.h"
#include <memory>

class ZorviQuendalAudioProcessor;

namespace zorvi::ui
{
// SEAM: the few processor members the interface toolkit uses, reached through this interface until
// the editor is wired to the full processor. makeProcessorLink is the one place that knows how each
// maps onto the processor. All calls come from the message thread.
class ProcessorLink
{
public:
    virtual ~ProcessorLink() = default;

    // The processor's stored UI scale preset index (0..2), kept with its state.
    virtual int getUiScalePreset() const = 0;
    virtual void setUiScalePreset (int preset) = 0;

    // Stops (false) live listening: clears pending captures and retake targets and resets the detector.
    virtual void setListening (bool shouldListen) = 0;

    // Stops the preview voices (matrix playback stops through this).
    virtual void stopPreview() = 0;

    // The hosted-instrument sampling snapshot shown by the processing overlay.
    virtual VirtualSamplingStatus getVirtualInstrumentState() const = 0;
};

std::unique_ptr<ProcessorLink> makeProcessorLink (ZorviQuendalAudioProcessor& processor);
} // namespace zorvi::ui
