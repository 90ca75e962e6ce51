#pragma once

#include <JuceHeader.h>

// The forms in which the program writes a tree that its reader of outside XML accepted, each read
// back: the fuzz target's property and the replay of the inputs it kept. Needs only juce_core and
// the reader (the fuzz build compiles nothing else).
namespace zorvi::test
{
/** Writes the tree in every form the program writes such a tree: the framework's default layout
    (project documents, presets, the recent list), the same without its header, the one-line
    layout where the settings file uses it (when canBeWrittenOnOneLine allows it), and the binary
    form of the plug-in and instrument states; and reads each back with the checked reader within
    `depthLimit` levels. Each must read back as the tree the default layout reads back as (what no
    writer keeps, such as blank text or two texts side by side, is gone from both), and, written
    again, give the same text. Returns nullptr when all do, otherwise what failed. */
const char* firstWrittenFormNotReadBack (const juce::XmlElement& tree, int depthLimit);
} // namespace zorvi::test
