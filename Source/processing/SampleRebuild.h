#pragma once

#include "engine/PluginProcessor.h"

/** What cell and library re-processing share: rebuilding one sample's processed audio from its raw
    capture, and writing the result back into the sample. */
namespace zorvi::processing
{
using Processor = ZorviQuendalAudioProcessor;

/** The routing of a sample's capture rebuilt from the sample: slot channels and names, the lead
    slot with its channels, and the raw capture's channel count as the total. */
Processor::CaptureRouting routingOf (const Processor::CapturedSample& sample);

/** One sample rebuilt from its raw capture, not yet written back. */
struct RebuiltSample
{
    int sampleIndex = -1;
    /** The settings the trim used; they become the sample's requested values. */
    Processor::SampleProcessingSettings settings;
    int appliedOffset = 0;
    int zeroStart = -1;
    /** The rebuilt audio with the sample's slot layout, the trim's ends and fades, and the levels
        and overviews measured from it (a slot that fell silent already removed): everything that
        replaces the sample's own values. */
    Processor::CapturedSample measured;
};

/** How one raw capture is trimmed again. */
struct RebuildRequest
{
    const juce::AudioBuffer<float>* raw = nullptr;
    Processor::CaptureRouting routing;
    double sampleRate = 0.0;
    int searchStart = 0;
    Processor::SampleProcessingSettings settings;
    /** Per-slot linear floors of a stem import; null: the processor's manual or learned floors. */
    const std::array<float, Processor::numCaptureSlots>* noiseFloors = nullptr;
    bool preserveAutomaticTail = false;
    bool instrumentRender = false;
    /** Used as the hit's zero start when inside the capture; otherwise the start is searched. */
    int zeroStartAnchor = -1;
    /** The sample's layer gain, applied to the trimmed audio before its levels are measured. */
    float layerGain = 1.0f;
};

/** Trims the raw capture with the processor's trim, applies the layer gain and measures the
    result's levels and overviews. Any thread, no lock needed: it reads only the noise floors and
    the source mode, and the request's own copies. False when the trim yields no audio (no zero
    start found). */
bool rebuildFromRaw (const Processor& processor, const RebuildRequest& request, RebuiltSample& out);

/** Moves the rebuilt audio into the sample and copies the trim's results, the measured levels and
    the settings used (as the sample's requested values); nothing is computed here. Everything else
    (raw capture, names, rate, gains, lead slot, search start, Auto Trim anchor) stays. The caller
    holds the samples mutex. */
void writeRebuiltSample (Processor::CapturedSample& sample, RebuiltSample&& rebuilt);
} // namespace zorvi::processing
