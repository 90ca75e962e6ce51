#include "engine/PluginProcessor.h"
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new ZorviQuendalAudioProcessor(); }
