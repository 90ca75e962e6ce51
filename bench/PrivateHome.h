#pragma once

// A private folder for a benchmark program's settings, data and temporary files: HOME,
// XDG_CONFIG_HOME, XDG_DATA_HOME and TMPDIR point into it from its construction on (before JUCE
// starts, so that nothing of the user's is read or written), and it is deleted with the object.

#include <JuceHeader.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace zorvi::bench
{
class PrivateHome
{
public:
    /** Makes the folder under $TMPDIR (/tmp when unset) with a name starting with `prefix`. */
    explicit PrivateHome (const char* prefix)
    {
        const char* base = std::getenv ("TMPDIR");
        const juce::String pattern = juce::String (base != nullptr && *base != 0 ? base : "/tmp") + "/" + prefix + "-XXXXXX";
        std::vector<char> name (pattern.toRawUTF8(), pattern.toRawUTF8() + pattern.getNumBytesAsUTF8() + 1);
        if (::mkdtemp (name.data()) == nullptr)
            return;
        root = juce::File (juce::String (name.data()));
        for (const char* child : { "home", "config", "data", "tmp" })
            root.getChildFile (child).createDirectory();
        ::setenv ("HOME", home().getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", root.getChildFile ("config").getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_DATA_HOME", root.getChildFile ("data").getFullPathName().toRawUTF8(), 1);
        ::setenv ("TMPDIR", root.getChildFile ("tmp").getFullPathName().toRawUTF8(), 1);
    }

    ~PrivateHome()
    {
        if (root != juce::File())
            root.deleteRecursively();
    }

    PrivateHome (const PrivateHome&) = delete;
    PrivateHome& operator= (const PrivateHome&) = delete;

    /** False when the folder could not be made (nothing was pointed at it). */
    bool exists() const { return root != juce::File(); }
    const juce::File& folder() const noexcept { return root; }
    juce::File home() const { return root.getChildFile ("home"); }

private:
    juce::File root;
};

/** Installs the test instrument's library in `home` as the VST3 bundle ".vst3/<name>.vst3" (the
    bundle's name picks how the instrument behaves) and gives its description; nullptr when the
    framework finds no instrument in it. Message thread. */
inline std::unique_ptr<juce::PluginDescription> installTestInstrument (const juce::File& home, const juce::String& name,
                                                                       const juce::File& library)
{
    const auto bundle = home.getChildFile (".vst3/" + name + ".vst3");
    const auto installed = bundle.getChildFile ("Contents/x86_64-linux/" + name + ".so");
    installed.getParentDirectory().createDirectory();
    library.copyFileTo (installed);

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());
    if (found.isEmpty())
        return nullptr;
    return std::make_unique<juce::PluginDescription> (*found[0]);
}
} // namespace zorvi::bench
