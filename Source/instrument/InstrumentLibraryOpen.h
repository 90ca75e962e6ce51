#pragma once

#include <JuceHeader.h>

#include <atomic>

// The framework's VST3 hosting opens an instrument's library (dlopen) on the window's thread when it
// creates the instance. The library lies in the user's plug-in folder, on any drive: one that stops
// answering would hold the window in the system for as long as it pleased. So the library is opened
// first on the load's own thread, with the path the framework will open: the system's loader then
// finds it already loaded by that name, and the framework's open on the window's thread touches no
// drive. Every page of it is read there too, so that running its code later reads nothing from the
// drive either. The hosting is then told the bundle was opened ahead
// (juce::setVST3BundleOpenedAhead), and makes none of its own looks at the bundle on the window's
// thread: no check that it exists, no change into its folder.
namespace zorvi
{
/** The library the framework's VST3 hosting opens for a plug-in bundle on this system:
    <bundle>/Contents/<machine>-linux/<bundle name>.so, with the path exactly as the framework
    makes it. */
juce::File getVst3LibraryOfBundle (const juce::String& bundlePath);

/** Looks at the library the framework will open for the description and opens it, on the calling
    thread (never the window's: a drive that does not answer holds the call). Empty when the library
    is open, every page of it read and the hosting told; otherwise what keeps the instrument from
    loading, in the program's words. A library opened here stays open until the program ends, as
    the framework keeps every library it opened. Any thread but the window's. */
juce::String openInstrumentLibraryAhead (const juce::PluginDescription& description);

/** Tests only (the program never sets it): called on the thread that opened the library, with its
    path, once openInstrumentLibraryAhead has opened it and read its pages. */
extern std::atomic<void (*) (const juce::File&)> instrumentLibraryOpenedForTests;
} // namespace zorvi
