#pragma once
#include <JuceHeader.h>

namespace zorvi::ui
{
/** A number with its noun, singular for exactly one: "1 INSTRUMENT", "3 INSTRUMENTS". Any thread. */
inline juce::String countText (int count, const juce::String& singular, const juce::String& plural)
{
    return juce::String (count) + " " + (count == 1 ? singular : plural);
}
} // namespace zorvi::ui
