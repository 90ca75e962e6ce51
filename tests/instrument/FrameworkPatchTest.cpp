// The build's patches of the framework's VST3 files (cmake/PatchFile.cmake): each applies only to
// the very file it was made for.

#include "support/TestHelpers.h"

#include <gtest/gtest.h>

namespace
{
juce::File sourceFolder()
{
    return juce::File (juce::SystemStats::getEnvironmentVariable ("ZQ_SOURCE_DIR", {}));
}

/** The SHA-256 the build names for a framework file, read from the CMake file that names it. */
juce::String recordedHash (const juce::String& cmakeFile, const juce::String& variable)
{
    const auto text = sourceFolder().getChildFile ("cmake").getChildFile (cmakeFile).loadFileAsString();
    return text.fromFirstOccurrenceOf ("set(" + variable + " \"", false, false).upToFirstOccurrenceOf ("\"", false, false);
}

struct PatchRun
{
    int exitCode = -1;
    juce::String output;
};

PatchRun runPatchFile (const juce::File& source, const juce::String& hash, const juce::File& patch, const juce::File& output)
{
    juce::StringArray command { "cmake" };
    command.add ("-DSOURCE=" + source.getFullPathName());
    if (hash.isNotEmpty())
        command.add ("-DSOURCE_SHA256=" + hash);
    command.add ("-DPATCH=" + patch.getFullPathName());
    command.add ("-DOUTPUT=" + output.getFullPathName());
    command.add ("-P");
    command.add (sourceFolder().getChildFile ("cmake/PatchFile.cmake").getFullPathName());
    juce::ChildProcess process;
    PatchRun run;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;
    run.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (-1);
    run.exitCode = (int) process.getExitCode();
    return run;
}
} // namespace

// Catches a framework file that changed away from what a patch was made for still being patched:
// GNU patch applies a hunk at an offset, so a step added to the wrapper's setStateInformation
// outside the three lines of context around the patched ones was built without a word, and the
// program's copy no longer did what the framework does. The build now checks the file's hash
// first and stops, naming the file; the file it was made for is patched as before.
TEST (FrameworkPatch, OnlyTheFileAPatchWasMadeForIsPatched)
{
    if (! sourceFolder().getChildFile ("cmake/PatchFile.cmake").existsAsFile())
        GTEST_SKIP() << "ZQ_SOURCE_DIR does not name the source folder";
    const juce::File wrapper ("/usr/share/juce/modules/juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp");
    const auto patch = sourceFolder().getChildFile ("cmake/JuceVst3WrapperStateSize.patch");
    const auto hash = recordedHash ("JuceVst3Wrapper.cmake", "zq_wrapper_sha256");
    ASSERT_EQ (hash.length(), 64) << "the build names the wrapper's hash";

    zorvi::test::ScopedTemporaryFolder folder;
    const auto output = folder.get().getChildFile ("patched.cpp");
    const auto original = runPatchFile (wrapper, hash, patch, output);
    ASSERT_EQ (original.exitCode, 0) << original.output;
    EXPECT_TRUE (output.loadFileAsString().contains ("Zorvi Quendal")) << "the file it was made for is patched";

    // A step added where the patch does not look, line ends kept: the patch alone still applies, at
    // an offset.
    auto changedText = wrapper.loadFileAsString();
    const juce::String lineEnd (changedText.contains ("\r\n") ? "\r\n" : "\n");
    const auto step = "        auto size = (uint64) sizeAsInt;" + lineEnd;
    ASSERT_TRUE (changedText.contains (step));
    changedText = changedText.replace (step, step + "        jassert (sizeAsInt >= 0);" + lineEnd);
    const auto changed = folder.get().getChildFile ("juce_VST3_Wrapper.cpp");
    ASSERT_TRUE (changed.replaceWithText (changedText, false, false, nullptr));
    {
        const auto unixCopy = folder.get().getChildFile ("unix-copy.cpp");
        ASSERT_TRUE (unixCopy.replaceWithText (changedText.removeCharacters ("\r"), false, false, nullptr));
        juce::ChildProcess patchAlone;
        ASSERT_TRUE (patchAlone.start (juce::StringArray { "patch", "--dry-run", "--forward", "--fuzz=0", unixCopy.getFullPathName(),
                                                           patch.getFullPathName() }));
        const auto told = patchAlone.readAllProcessOutput();
        patchAlone.waitForProcessToFinish (-1);
        EXPECT_EQ (patchAlone.getExitCode(), 0u) << "the patch alone takes the changed file: " << told;
    }

    struct Case
    {
        const char* name;
        juce::File source;
        juce::String hash;
        const char* told;
    };
    for (const auto& c : { Case { "a changed file", changed, hash, "is not the file" }, Case { "no hash named", wrapper, {}, "No SHA-256" } })
    {
        const auto refusedOutput = folder.get().getChildFile (juce::String ("refused-") + c.name + ".cpp");
        const auto run = runPatchFile (c.source, c.hash, patch, refusedOutput);
        EXPECT_NE (run.exitCode, 0) << c.name;
        EXPECT_TRUE (run.output.contains (c.told)) << c.name << ": " << run.output;
        EXPECT_FALSE (refusedOutput.exists()) << c.name << ": nothing is written";
    }
}
