#pragma once

#include "engine/PluginProcessor.h"

#include <functional>
#include <vector>

// Packing a project's archive and the parallel loops of the save and the open. Job thread of a
// save or an open; the helper threads touch only what the job hands them.
namespace zorvi::project
{
/** Runs job (0 .. count-1) on the calling thread and up to seven more; returns when every job has
    ended, rethrowing the first exception on the calling thread (the other jobs stop early). */
void runInParallel (size_t count, const std::function<void (size_t)>& job);

/** Packs the project into `archive` in writeZip's member order: the files staged in
    `stagingFolder` (the documents and the copied sources) as they are, and each sample's media
    (media/<n>.wav, media/<n>-raw.wav when the raw capture has frames) straight from `library`,
    without staging the audio as files. A few members at a time are encoded in parallel, the next
    batch while the calling thread writes the current one; the library's buffers are freed once
    every member is written. Forces the archive to disk, running `whileForcingToDisk` (the save's
    read-back) meanwhile. Throws std::runtime_error with the archive writer's and the media
    encoder's messages, and whatever `whileForcingToDisk` throws. */
void packProjectArchive (const juce::File& archive, const juce::File& stagingFolder,
                         std::vector<ZorviQuendalAudioProcessor::CapturedSample>& library,
                         const std::function<void()>& whileForcingToDisk);
} // namespace zorvi::project
