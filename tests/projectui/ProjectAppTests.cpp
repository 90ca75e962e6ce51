// The project commands in the running application, whose standalone holder has a fake device of
// four inputs: the saved slot inputs an open checks against that device, and the audio setup a
// project brings.

#include "ProjectUiTestSupport.h"

using namespace zorvi::projectui;

namespace
{
const juce::String unavailable = ": saved input is unavailable. Review input routing before recording.";

// Opens through the editor and waits for the job and its completion (the editor's timer runs).
void openInApplication (ProjectAppHarness& app, const juce::File& project)
{
    app.editor().openProject (project);
    // The file is looked at off the window's thread first.
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&app] { return app.editor().processingActive; }, 20000)) << app.editor().statusText;
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&app] { return ! app.editor().processingActive; }, 20000)) << app.editor().statusText;
}

// A project with slot 1 on input 3 (stereo or mono) and its floor learned (an open that finds the
// input missing forgets it).
void writeSlotOnInputThree (const juce::File& target, bool stereo, const juce::XmlElement* editorState = nullptr)
{
    writeProject (target, 2, 2, 2, editorState, [stereo] (Processor& p) {
        p.setCaptureSlotInput (0, 3, stereo);
        p.noiseFloorDb[0] = -70.0f;
        p.noiseFloorLearned[0] = true;
    });
}
} // namespace

// Catches saved inputs checked against the wrong count (a stereo slot on input 3 needs a fifth
// input on a four-input device; a mono one does not), floors kept for inputs that are not there,
// and the slots' inputs pushed onto a device that lacks them.
TEST (ProjectInApplication, SavedInputsAreCheckedAgainstTheOpenDevice)
{
    ProjectAppHarness app (4);
    if (! app.hasWindow())
        GTEST_SKIP() << "no display";
    zorvi::test::ScopedTemporaryFolder folder;

    const auto mono = folder.get().getChildFile ("Mono.zorvi");
    writeSlotOnInputThree (mono, false);
    openInApplication (app, mono);
    EXPECT_EQ (app.editor().statusText, "PROJECT OPENED");
    EXPECT_EQ (app.editor().presetFallbackDialog, nullptr);
    EXPECT_EQ (app.processor().getCaptureSlotInfo (0).inputChannel, 3);

    const auto stereo = folder.get().getChildFile ("Stereo.zorvi");
    writeSlotOnInputThree (stereo, true);
    app.editor().openProject (stereo);
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&app] { return app.editor().confirmDialog != nullptr; }, 20000));
    app.editor().confirmDialog->getPrimaryButton().triggerClick();
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&app] { return app.editor().processingActive; }, 2000));
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&app] { return ! app.editor().processingActive; }, 20000));
    EXPECT_EQ (app.editor().statusText, "SLOT1" + unavailable);
    for (auto& learned : app.processor().noiseFloorLearned)
        EXPECT_FALSE (learned.load());
    ASSERT_NE (app.editor().presetFallbackDialog, nullptr);
    EXPECT_EQ (app.editor().presetFallbackDialog->getMessage(), "SLOT1" + unavailable);
}

// Catches a project's audio setup that names a device the machine lacks applied silently, or not
// remembered as wanted for the next save.
TEST (ProjectInApplication, AMissingOutputDeviceIsReportedAndStillWanted)
{
    ProjectAppHarness app (4);
    if (! app.hasWindow())
        GTEST_SKIP() << "no display";
    zorvi::test::ScopedTemporaryFolder folder;
    juce::XmlElement state ("EDITOR");
    auto* setup = state.createNewChildElement ("AUDIO_SETUP");
    setup->setAttribute ("outputDevice", "Ghost DAC");
    setup->setAttribute ("namingTemplate", "{instrument}_{rr:02}");
    const auto project = folder.get().getChildFile ("Ghost.zorvi");
    writeSlotOnInputThree (project, false, &state);

    openInApplication (app, project);
    EXPECT_EQ (app.editor().statusText, "Output device unavailable: Ghost DAC");
    ASSERT_NE (app.editor().presetFallbackDialog, nullptr);
    EXPECT_EQ (app.editor().presetFallbackDialog->getMessage(), "Output device unavailable: Ghost DAC");
    const auto written = app.editor().createCurrentAudioSetupXml();
    EXPECT_EQ (written->getStringAttribute ("outputDevice"), "Ghost DAC");
}
