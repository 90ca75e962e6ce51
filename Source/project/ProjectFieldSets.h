#pragma once

#include "engine/PluginProcessor.h"
#include "project/ReadLimits.h"

// The field-list functions of the records a project stores as the attributes of one element each:
// a captured sample (SAMPLE), the analysis part of the stem import (IMPORT), one analysed hit (HIT)
// and the MIDI sampling settings (MIDI).
// Each names every member once, in a fixed order, through one zorvi::project::Fields binder: with
// `reading` false it writes the record into a fresh element, with `reading` true the very same calls
// read the element back over the record. Members the functions do not name (the audio buffers, the
// cell assignment, the analysis's sources, hits and overviews) keep what the record held.
//
// Threading: they touch only the element and the record given to them and take no lock; the save
// and the open hand them private copies on the job thread. A refused value throws
// std::runtime_error with the user message; members bound before it keep their new values.
namespace zorvi::project
{
/** Besides binding, stores the twenty overviews as one "float32le-v1" block in a WAVEFORMS child
    and checks what it reads: the waveform block and its values, the source bit depths, the Auto
    Trim anchor and the Dynamics gain. */
void projectSampleFields (juce::XmlElement& element, ZorviQuendalAudioProcessor::CapturedSample& sample, bool reading);

/** What projectSampleFields reads of a SAMPLE (the open reads its "audio" and "raw" as well): every
    attribute it writes, those of the overviews that earlier files stored one by one, and the
    WAVEFORMS child's encoding and text, one character more than a block takes. */
const ElementShape& projectSampleShape();

void projectAnalysisFields (juce::XmlElement& element, ZorviQuendalAudioProcessor::OfflineImportAnalysis& analysis, bool reading);

void projectHitFields (juce::XmlElement& element, ZorviQuendalAudioProcessor::OfflineImportHit& hit, bool reading);

/** The prefix of the MIDI settings' attributes in the editor's state and in its batch run. */
inline constexpr const char* editorMidiFieldPrefix = "midi_";

/** Binds without limits: the caller makes what it reads valid with MidiSamplingSequence::sanitise.
    Each attribute name is `prefix` followed by the member's name (the editor's state uses
    editorMidiFieldPrefix). */
void projectMidiFields (juce::XmlElement& element, zorvi::MidiSamplingSettings& settings, bool reading,
                        const juce::String& prefix = {});
} // namespace zorvi::project
