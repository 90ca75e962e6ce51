#pragma once

#include <JuceHeader.h>

namespace zorvi::test
{
/** What a test's own audio processor (or plug-in instance) does not care about: no tail, no MIDI
    out, no editor, one program, no state. A test's processor derives from it, gives its buses to
    the constructor, and writes its processBlock and whatever else it looks at. */
template <typename Base = juce::AudioProcessor>
class PlainTestProcessor : public Base
{
public:
    using Base::Base;

    const juce::String getName() const override { return "Test processor"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    bool isBusesLayoutSupported (const typename Base::BusesLayout&) const override { return true; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};
} // namespace zorvi::test
