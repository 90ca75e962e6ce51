#pragma once

#include "project/ReadLimits.h"

// What the open reads of a project's document (ZORVI_PROJECT), as the shape its read builds
// (XmlReadLimits::documentShape): the root's attributes it reads, and of the root's children those
// it reads, each cut to what its reader takes (the processor's settings with their sampling plan
// and slots, the Dynamics settings, the samples, the matrix table, the stem import, the MIDI
// settings, the punch target and the editor's state). Nothing else of a document is built, however
// much it holds. Everything the save writes is within it, so a saved project reads back whole.
// Any thread.
namespace zorvi::project
{
/** The most imported sources a project holds. */
constexpr int maxProjectSources = 10;

const ElementShape& projectDocumentShape();
} // namespace zorvi::project
