#pragma once
// A test's processor whose processBlock, once asked, does not return until released: a hosted
// instrument's render that never returns, as the program's road from the device sees it.

#include "support/HeldCall.h"
#include "support/PlainTestProcessor.h"

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include <atomic>

namespace zorvi::test
{
/** Stereo in and out. Counts what is done to it; a release while a cycle is held inside it fails
    the test. */
class HoldingProcessor final : public PlainTestProcessor<>
{
public:
    HoldingProcessor()
        : PlainTestProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo()).withOutput ("Output", juce::AudioChannelSet::stereo()))
    {
    }

    void prepareToPlay (double, int) override { ++prepares; }
    void releaseResources() override
    {
        EXPECT_FALSE (hold.isHeld()) << "released while a cycle was held inside it";
        ++releases;
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        ++blocks;
        hold.enter();
        buffer.clear();
    }

    HeldCall hold;
    std::atomic<int> prepares { 0 }, releases { 0 }, blocks { 0 };
};
} // namespace zorvi::test
