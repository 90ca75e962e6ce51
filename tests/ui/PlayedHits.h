#pragma once

// Hits played into the main window's processor as the device gives them: the alerts about takes
// (lost, damaged) are tested over them.

#include "engine/PluginProcessor.h"
#include "support/SyntheticHits.h"

#include <functional>
#include <vector>

namespace zorvi::ui::testing
{
/** Plays `hits` hits of decaying noise on input 0, 600 ms apart after 100 ms of silence and with
    800 ms after the last, through processBlock in blocks of 480 frames at 48 kHz. `beforeBlock`
    gets each block's first frame before the block (what the device does then); `afterBlock` runs
    after each. */
inline void playSpacedHits (ZorviQuendalAudioProcessor& processor, int hits, const std::function<void (int firstFrame)>& beforeBlock = {},
                            const std::function<void()>& afterBlock = {})
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 480;
    auto input = zorvi::testing::makeSilence (2, zorvi::testing::framesFor (100.0 + 600.0 * hits + 800.0, rate));
    std::vector<zorvi::testing::SyntheticHit> list;
    for (int i = 0; i < hits; ++i)
        list.push_back ({ zorvi::testing::framesFor (100.0 + 600.0 * i, rate), 0.5f, 3.0 });
    zorvi::testing::addDecayingNoiseHits (input, 0, rate, list);

    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start + blockSize <= input.getNumSamples(); start += blockSize)
    {
        if (beforeBlock)
            beforeBlock (start);
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, input, c, start, blockSize);
        processor.processBlock (block, midi);
        if (afterBlock)
            afterBlock();
    }
}
} // namespace zorvi::ui::testing
