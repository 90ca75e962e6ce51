#pragma once

// Libraries made by the processor's own operations, saving and repacking projects, and a digest of
// everything an open may change, for the project save and open tests.

#include "engine/PluginProcessor.h"

#include <functional>
#include <memory>

namespace zorvi::projecttest
{
using Processor = ZorviQuendalAudioProcessor;

juce::MemoryBlock readBytes (const juce::File& file);

/** An EDITOR element with a few attributes, an AUDIO_SETUP and a DRAFT, as the editor writes. */
std::unique_ptr<juce::XmlElement> makeEditorState();

/** saveProjectFile with makeEditorState(); returns the error text ("" on success). */
juce::String save (Processor& processor, const juce::File& target);

/** Saves again with the editor text the processor holds from an open. */
juce::String saveWithHeldEditorState (Processor& processor, const juce::File& target);

/** openProjectFile without progress; returns the error text ("" on success). */
juce::String open (Processor& processor, const juce::File& file);

/** Appends `count` stereo samples of `frames` frames whose audio depends on `seed` (two seeds give
    two projects); no cell is filled. */
void fillLibrary (Processor& processor, int count, int frames, int seed);

/** A processor fed by a two-input device at 48 kHz with slots 1 and 2 on inputs 0 and 1. */
std::unique_ptr<Processor> makeLiveProcessor();

/** Records `count` live takes (rising levels) through processBlock; they keep their raw captures.
    The processor comes from makeLiveProcessor. */
void recordLiveTakes (Processor& processor, int count);

/** Writes three 16 kHz stems into `folder` (kick.wav, snare.aiff, and "room" without an
    extension) and imports them with the direct build; returns the import's message. */
juce::String importThreeStems (Processor& processor, const juce::File& folder);

/** Unpacks `project`, lets `edit` change the parsed project.xml (and `editFiles` the unpacked
    folder), writes the document back and packs everything into `result` with writeZip. */
void repack (const juce::File& project, const juce::File& result,
             const std::function<void (juce::XmlElement& root)>& edit,
             const std::function<void (const juce::File& folder)>& editFiles = {});

/** Repacks with project.xml replaced by `text`. */
void repackWithText (const juce::File& project, const juce::File& result, const juce::String& text);

/** Everything an open may change, as text: settings, library (with a checksum of every audio
    bit), matrix, review and retake state, import state, counters and the project members. */
juce::String describe (Processor& processor);

/** A checksum of every bit of a buffer's samples, its size included. */
juce::uint64 audioChecksum (const juce::AudioBuffer<float>& audio);
} // namespace zorvi::projecttest
