#pragma once

#include <atomic>

namespace zorvi
{
/** InstrumentRenderWatch::stoppedAnsweringMs as InstrumentRenderWatch::findLimitMs takes it: the
    program's value unless a test shortens it (the program never does). Any thread. */
std::atomic<int>& renderStoppedAnsweringWait();
} // namespace zorvi
