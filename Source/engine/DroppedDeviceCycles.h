#pragma once

namespace zorvi
{
/** The most dropped device cycles a take counts (CapturedSample::droppedDeviceCycles): the count
    stops there, and a project holding more is refused as damaged. */
constexpr int maxCountedDroppedDeviceCycles = 1 << 30;

/** A processor that is told when the audio device dropped cycles: periods the device ran without
    calling it (an xrun under load), whose input it never received. Whatever plays the processor
    and can tell (the standalone's road from the device, app/ProcessorAudioPath.h) calls it on the
    audio thread, just before the block that follows the gap. */
class DroppedDeviceCyclesListener
{
public:
    virtual ~DroppedDeviceCyclesListener() = default;

    /** Audio thread: the device dropped `cycles` cycles just before the coming block. Must
        neither wait nor allocate. */
    virtual void noteDroppedDeviceCycles (int cycles) noexcept = 0;
};
} // namespace zorvi
