#pragma once

// How much live MIDI one audio block carries into the processor. The standalone's road from the
// device (app/ProcessorAudioPath.h) lets at most liveMidiBufferBytes through in one block, and the
// processor reserves the hosted instrument's MIDI buffer for as much beside what its own sampling
// sequence adds, so that no MIDI buffer grows on the audio thread.
namespace zorvi
{
/** The bytes of live MIDI the standalone's ring holds between two blocks; messages beyond are
    dropped. */
constexpr int liveMidiRingBytes = 16384;
/** What one message takes in the ring beyond its own bytes (its arrival time and its size). */
constexpr int liveMidiRecordHeaderBytes = 16;
/** The longest message the ring carries (a SysEx of 16,367 bytes, its F0 and F7 included): the ring
    keeps one byte free. A longer one is dropped, as is one that finds the ring without room for it;
    each is counted and told (app/ProcessorAudioPath.h). */
constexpr int liveMidiLongestMessageBytes = liveMidiRingBytes - 1 - liveMidiRecordHeaderBytes;
/** What one event takes in a juce::MidiBuffer beyond its own bytes (its position and its size). */
constexpr int midiBufferEventOverheadBytes = 6;
/** The bytes of one block's live MIDI buffer, the most the road lets through in one block: twice
    a full ring (a message takes less room in the buffer than in the ring, whose record header is
    longer than the buffer's overhead). */
constexpr int liveMidiBufferBytes = liveMidiRingBytes * 2;
} // namespace zorvi
