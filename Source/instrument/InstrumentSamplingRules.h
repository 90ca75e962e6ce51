#pragma once

#include "engine/PluginProcessor.h"

#include <array>
#include <functional>
#include <optional>
#include <vector>

/** The arithmetic of hosted-instrument sampling, as plain functions of plain inputs: the interval
    a calibration settles for, the output routes, the offline render's timing, the schedule that
    decides the offline hits, and the key-detection trials. Any thread; no state, no locks. */
namespace zorvi::instrument
{
using Processor = ZorviQuendalAudioProcessor;

/** Whether the caller runs on the message thread (false when there is none). */
bool isOnMessageThread() noexcept;

//==============================================================================
// Levels

/** For each of channelCount channels of numSamples samples: rms = exactly what
    juce::AudioBuffer::getRMSLevel gives (a float square added to a double sum, sample by sample),
    peak = the largest absolute sample. Every sum is one chain of dependent additions, so the
    channels run side by side, which costs little more than one of them. */
void measureChannelLevels (const float* const* channels, int channelCount, int numSamples, float* rms, float* peak) noexcept;

//==============================================================================
// Real-time sampling

/** The recording's trigger interval after calibration: the longest sounding length plus 100 ms,
    at least the user's interval, within noteLengthMs + 10 .. 10000. */
int calibratedIntervalMs (int longestSoundSamples, double sampleRate, int userIntervalMs, int noteLengthMs) noexcept;

/** The render channels a capture slot takes from one output bus: the bus's first channel and at
    most two channels inside the 64-channel render buffer; none (-1, 0, bus -1) when the bus is not
    listed, not enabled or has no channels. */
struct OutputRoute
{
    int firstChannel = -1;
    int channelCount = 0;
    int bus = -1;
};
OutputRoute routeForBus (const std::vector<VirtualInstrumentHost::OutputBusInfo>& buses, int bus) noexcept;

/** "SL2 OUTPUT 2, SL5": the slots of the mask in slot order, each followed by the name of the
    output bus routed to it when the instrument lists that bus. */
juce::String describeSilentSlots (int mask, const std::array<int, Processor::numCaptureSlots>& slotBuses,
                                  const std::vector<VirtualInstrumentHost::OutputBusInfo>& buses);

//==============================================================================
// Offline render

struct OfflineRenderTiming
{
    /** Silence written before the first recorded block. */
    int leadingSilenceSamples = 1;
    /** Quiet samples after the schedule that end the render. */
    juce::int64 silenceHoldSamples = 1;
    /** Samples after the schedule that end the render in any case. */
    juce::int64 tailLimitSamples = 1;
};
OfflineRenderTiming offlineRenderTiming (double sampleRate, int blockSamples, int calibratedSoundLengthSamples) noexcept;

using zorvi::RenderedTrigger;

/** How far from its expected place a detected hit may lie to be a trigger's: 20 % of the trigger
    interval, kept within 30 .. 250 ms, in samples (at least 1). */
juce::int64 scheduleMatchWindowSamples (int triggerIntervalMs, double sampleRate) noexcept;

/** Replaces the analysis's detected hits with one hit per trigger, in played order: a trigger takes
    the nearest unclaimed detected hit within the window around its position plus the latency
    (position and measured levels), or else stands at that place with levels from its velocity.
    Hits no trigger claims are dropped. Also sets the layout to the schedule's (layers x round
    robins, confidence 1, schedule authoritative) and, when a calibration measured one, the
    retrigger time. */
void applyScheduleToAnalysis (Processor::OfflineImportAnalysis& analysis, const std::vector<RenderedTrigger>& triggers,
                              int velocityLayers, int roundRobins, int triggerIntervalMs, int latencySamples,
                              int calibratedIntervalMs, double sampleRate);

/** The message of a failed build pass, with the hint to raise the minimum velocity when the
    instrument stayed silent for some triggers. */
juce::String describeBuildFailure (const juce::String& pipelineMessage, int minimumVelocity);

//==============================================================================
// Key detection

/** Levels of rendered blocks: the largest absolute sample and the energy over all channels. */
struct SignalMeasurement
{
    float peak = 0.0f;
    double sumOfSquares = 0.0;
    juce::int64 sampleCount = 0;

    /** Adds the first numSamples of every channel (grows the count by numSamples per channel). */
    void add (const juce::AudioBuffer<float>& block, int numSamples) noexcept;
    double getRms() const noexcept;
};

/** Whether a trial sounded against the silenced instrument: its peak above both references times
    peakFactor (and the floor), and its RMS above theirs times rmsFactor (or its peak above three
    times the peak threshold). */
bool isTrialAudible (const SignalMeasurement& baseline, const SignalMeasurement& settle, const SignalMeasurement& trial,
                     float peakFactor, float rmsFactor, float floorDb) noexcept;

/** A trial's length (at least one block) and where its MIDI lies: note-off at 25 %, the re-hit at
    45 % and its note-off at 70 %. */
struct TrialSchedule
{
    int lengthSamples = 0;
    int firstNoteOff = 0;
    int rehit = 0;
    int secondNoteOff = 0;
};
TrialSchedule makeTrialSchedule (int durationMs, double sampleRate, int blockSamples) noexcept;

/** The probe velocities of the floor search, ascending. */
constexpr std::array<int, 11> velocityProbes { 1, 2, 4, 8, 16, 24, 32, 48, 64, 96, 127 };

/** The lowest velocity that sounds: the probes in ascending order up to the first audible one,
    then a bisection between the last silent probe and it; 127 when no probe sounds. audibleAt
    answers a trial, or nothing when the detection was stopped, which ends the search without a
    result. */
std::optional<int> findVelocityFloor (const std::function<std::optional<bool> (int velocity)>& audibleAt);
} // namespace zorvi::instrument
