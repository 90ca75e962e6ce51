#pragma once

// Libraries for the cell-processing tests: live takes filed as the capture path files them (raw
// capture, trim, filing), libraries of bare levels for the Dynamics and punch models, and a
// fingerprint of everything a failed operation must leave alone.

#include "engine/PluginProcessor.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace zorvi::processingtest
{
using Processor = ZorviQuendalAudioProcessor;
constexpr double rate = 48000.0;
/** Where the hit begins in every raw capture: 50 ms of pre-roll. */
constexpr int hitFrame = 2400;
/** A raw capture: pre-roll, the hit and its tail, 400 ms in all. */
constexpr int rawFrames = 19200;

/** A prepared processor (48 kHz, two device inputs) with its floors learned at -80 dB. */
std::unique_ptr<Processor> makeProcessor();

/** A routing of `slots` mono slots on channels 0.., slot 0 the lead, with names "SLOT 1".. */
Processor::CaptureRouting monoRouting (int slots);

/** A raw capture of `slots` mono channels: silence with one decaying hit at `hitFrame` on every
    channel, slot s at level x (1 - 0.1 s). */
juce::AudioBuffer<float> makeRawCapture (int slots, float level, juce::uint32 seed = 1);

/** Trims the raw capture with the pending settings and files it as a live take does. */
bool fileTake (Processor& processor, const juce::AudioBuffer<float>& raw, int slots);

/** A full columns x rows live library of `slots` slots; levels rise with the capture number, so
    the level-sorted matrix holds take k at column k / rows, row k % rows. */
void fillLiveLibrary (Processor& processor, int columns, int rows, int slots = 2);

/** A library of bare samples whose slot peaks give the given levels in dB (slot s 1 dB below
    slot 0), one list per column (rows = the longest list; shorter columns leave cells empty).
    Each slot's audio is 512 frames of its peak level (DC). */
void fillLevelLibrary (Processor& processor, const std::vector<std::vector<float>>& columnLevelsDb, int slots = 1);

/** Peak and RMS of one slot of a sample's processed audio over the slot's applied end, summed in
    double precision: what the sample's own `peak` and `rms` must say when that slot is its lead. */
std::pair<float, float> levelsOfSlot (const Processor::CapturedSample& sample, int slot);

/** Every field and the audio (processed and raw) of one sample, as one short text. */
juce::String fingerprint (const Processor::CapturedSample& sample);
/** Every sample's fingerprint and the matrix, as one text. */
juce::String fingerprint (const Processor& processor);

/** A prepared processor (makeProcessor) with what its background operations report: the message
    and every progress report, in order, through `record`. */
struct OperationFixture : ::testing::Test
{
    std::unique_ptr<Processor> processor = makeProcessor();
    juce::String message;
    std::vector<std::pair<float, juce::String>> progress;
    Processor::ProgressCallback record = [this] (float fraction, const juce::String& text) { progress.push_back ({ fraction, text }); };
};

/** What a refused or failed operation must leave as it was. */
struct ProcessorState
{
    juce::String library;
    int generation = 0;
    bool canUndoAutoTrim = false;
    bool dynamicsUndoAvailable = false;

    static ProcessorState of (const Processor& processor);
    bool operator== (const ProcessorState& other) const;
};
} // namespace zorvi::processingtest
