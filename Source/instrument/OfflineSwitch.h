#pragma once

#include <JuceHeader.h>

class ZorviQuendalAudioProcessor;

namespace zorvi::instrument
{
/** The texts a switch to offline processing fails with, in the words of the run that asks it. */
struct OfflineSwitchTexts
{
    /** The instrument refused the switch, or threw something that is no std::exception. */
    juce::String rejected;
    /** Put before a std::exception's text; empty: such an exception is told as `rejected`. */
    juce::String exceptionPrefix;
    /** No thread could be started for the switch. */
    juce::String notStarted;
};

/** Switches the hosted instrument (slot 0) to offline processing for an offline run, on the run's
    task, never on the window's thread: the error that ends the run, or nothing once it is switched
    (the caller then owns the return to real time, offlineLifecyclePending). The switch runs on a
    thread of its own, waited for while it makes progress: an instrument whose release or prepare
    never returns is told "The instrument stopped answering" after the call limit (the host counts
    the switch as a call into it), and the switch is then left to end by itself among the
    processor's left work, which returns the instrument to real time should it switch after all.
    Takes virtualInstrumentWorkerMutex for a moment; the caller holds no lock of the instrument. */
juce::String switchToOfflineProcessing (ZorviQuendalAudioProcessor& processor, const OfflineSwitchTexts& texts);
} // namespace zorvi::instrument
