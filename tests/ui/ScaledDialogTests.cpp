// The file choosers and alert windows at the UI scale: at 200 % a dialog is its 100 % picture
// twice as large (window and text), and it still answers as the framework's own does.

#include "MainWindowHarness.h"
#include "ScreenScaleRender.h"
#include "support/DrawnText.h"
#include "support/TestHelpers.h"
#include "ui/chooser/FileChooserPanel.h"
#include "ui/toolkit/ScaledDialogs.h"

#include <algorithm>

using zorvi::test::pumpMessagesUntil;
using namespace zorvi::ui::testing;

namespace
{
// The size of the window's peer: the window as the screen shows it.
juce::Rectangle<int> screenSize (juce::Component& window)
{
    auto* peer = window.getPeer();
    return peer != nullptr ? peer->getBounds().withZeroOrigin() : juce::Rectangle<int>();
}

float largestScreenText (juce::Component& window)
{
    const auto heights = zorvi::test::drawnGlyphScreenHeights (window);
    return heights.empty() ? 0.0f : *std::max_element (heights.begin(), heights.end());
}

struct Shown
{
    juce::Rectangle<int> size;
    float text = 0.0f;
};
} // namespace

// Catches a chooser that keeps its 100 % window and text at 200 % (small over a doubled main
// window), or one whose answer is lost: OK hands back the folder shown, Cancel nothing.
TEST (ScaledDialogs, ChooserAt200IsTheChooserAt100TwiceAsLarge)
{
    zorvi::test::ScopedTemporaryFolder folder;
    ASSERT_TRUE (folder.get().getChildFile ("Kicks").createDirectory());
    const int flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;

    Shown shown[2];
    const float scales[2] = { 1.0f, 2.0f };
    for (int i = 0; i < 2; ++i)
    {
        zorvi::ui::ScaledFileChooser chooser ("Choose batch destination", folder.get(), {}, flags, scales[i]);
        int answers = 0;
        juce::Array<juce::File> answer;
        chooser.launchAsync ([&] (const juce::Array<juce::File>& chosen) {
            ++answers;
            answer = chosen;
        });
        auto* dialog = chooser.getDialogBox();
        ASSERT_NE (dialog, nullptr);
        ASSERT_TRUE (dialog->isOnDesktop());
        // The framework keeps a dialog inside the screen; the test screen is smaller than one that
        // holds the main window at 200 %, so the dialog gets its full size back here.
        dialog->setSize (600, 500);
        shown[i] = { screenSize (*dialog), largestScreenText (*dialog) };

        auto* ok = findTextButton (*dialog, chooser.getBrowser().getActionVerb());
        ASSERT_NE (ok, nullptr);
        ok->triggerClick();
        ASSERT_TRUE (pumpMessagesUntil ([&answers] { return answers > 0; }, 5000));
        EXPECT_EQ (answers, 1);
        EXPECT_EQ (answer, juce::Array<juce::File> { folder.get() });
        EXPECT_EQ (chooser.getDialogBox(), nullptr) << "the dialog stays up after its answer";
    }
    ASSERT_FALSE (shown[0].size.isEmpty());
    EXPECT_EQ (shown[1].size.getWidth(), 2 * shown[0].size.getWidth());
    EXPECT_EQ (shown[1].size.getHeight(), 2 * shown[0].size.getHeight());
    ASSERT_GT (shown[0].text, 0.0f);
    EXPECT_NEAR (shown[1].text, 2.0f * shown[0].text, 0.01f);

    // Cancel answers with no file; so does a chooser destroyed while it is shown (no answer at all).
    {
        zorvi::ui::ScaledFileChooser chooser ("Open Zorvi project", folder.get(), "*.zorvi",
                                              juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles, 2.0f);
        int answers = 0;
        juce::Array<juce::File> answer { juce::File ("/x") };
        chooser.launchAsync ([&] (const juce::Array<juce::File>& chosen) {
            ++answers;
            answer = chosen;
        });
        ASSERT_NE (chooser.getDialogBox(), nullptr);
        auto* cancel = findTextButton (*chooser.getDialogBox(), TRANS ("Cancel"));
        ASSERT_NE (cancel, nullptr);
        cancel->triggerClick();
        ASSERT_TRUE (pumpMessagesUntil ([&answers] { return answers > 0; }, 5000));
        EXPECT_TRUE (answer.isEmpty());
    }
    {
        int answers = 0;
        auto chooser = std::make_unique<zorvi::ui::ScaledFileChooser> ("Open Zorvi project", folder.get(), "*.zorvi",
                                                                       juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles, 1.0f);
        chooser->launchAsync ([&answers] (const juce::Array<juce::File>&) { ++answers; });
        chooser.reset();
        zorvi::test::pumpMessages (50);
        EXPECT_EQ (answers, 0);
    }
}

// Catches alert windows that keep their 100 % size and text at 200 %, and a box whose button does
// not answer.
TEST (ScaledDialogs, AlertAt200IsTheAlertAt100TwiceAsLarge)
{
    Shown shown[2];
    const float scales[2] = { 1.0f, 2.0f };
    for (int i = 0; i < 2; ++i)
    {
        int closed = 0;
        auto* alert = zorvi::ui::showScaledMessageBox (juce::MessageBoxIconType::InfoIcon, "OPEN FAILED",
                                                       "The project file could not be read.", "OK", scales[i], nullptr, [&closed] { ++closed; });
        ASSERT_NE (alert, nullptr);
        ASSERT_TRUE (alert->isOnDesktop());
        shown[i] = { screenSize (*alert), largestScreenText (*alert) };
        auto* ok = findTextButton (*alert, "OK");
        ASSERT_NE (ok, nullptr);
        ok->triggerClick();
        ASSERT_TRUE (pumpMessagesUntil ([&closed] { return closed > 0; }, 5000));
        EXPECT_EQ (closed, 1);
    }
    ASSERT_FALSE (shown[0].size.isEmpty());
    EXPECT_NEAR (shown[1].size.getWidth(), 2 * shown[0].size.getWidth(), 1);
    EXPECT_NEAR (shown[1].size.getHeight(), 2 * shown[0].size.getHeight(), 1);
    ASSERT_GT (shown[0].text, 0.0f);
    EXPECT_NEAR (shown[1].text, 2.0f * shown[0].text, 0.01f);

    // OK/Cancel: the first button answers 1, the second 0.
    for (const auto& [button, expected] : { std::pair<const char*, int> { "APPLY", 1 }, { "CANCEL", 0 } })
    {
        int result = -1;
        auto* box = zorvi::ui::showScaledOkCancelBox (juce::MessageBoxIconType::WarningIcon, "RELOAD AND APPLY", "Rebuild the library?",
                                                      "APPLY", "CANCEL", 2.0f, nullptr, [&result] (int r) { result = r; });
        ASSERT_NE (box, nullptr);
        findTextButton (*box, button)->triggerClick();
        ASSERT_TRUE (pumpMessagesUntil ([&result] { return result >= 0; }, 5000));
        EXPECT_EQ (result, expected) << button;
    }
}

namespace
{
// The display the tests run on, in the desktop's coordinates (those of a window's peer).
juce::Rectangle<int> displayArea()
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    return display != nullptr ? display->userArea : juce::Rectangle<int>();
}

} // namespace

// Catches an alert shown without a window to centre on (as at start-up, before any window is
// active) placed by its own units at the display's middle, which its scale doubles away from the
// middle: at 200 % its lower right lies off the display and OK cannot be clicked. At every scale,
// and for a text too wide for the display at 200 %, the alert lies wholly on the display, centred,
// at the scale (smaller only where it would not fit), and OK answers a click.
TEST (ScaledDialogs, AnAlertWithoutAWindowLiesWhollyOnTheDisplay)
{
    const auto display = displayArea();
    ASSERT_FALSE (display.isEmpty());
    juce::String wide ("A path that cannot be opened: /");
    for (int i = 0; i < 40; ++i)
        wide << "a folder with a long name " << i << " / ";
    const struct
    {
        float scale;
        juce::String message;
        bool fits;
    } rows[] = {
        { 1.0f, "No audio input or output device is available.\nOpen Settings to select an audio device.", true },
        { 1.5f, "No audio input or output device is available.\nOpen Settings to select an audio device.", true },
        { 2.0f, "No audio input or output device is available.\nOpen Settings to select an audio device.", true },
        { 2.0f, wide, false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.scale) + (row.fits ? "" : ", too wide"));
        ASSERT_EQ (juce::TopLevelWindow::getActiveTopLevelWindow(), nullptr) << "a window to centre on";
        int closed = 0;
        auto* alert = zorvi::ui::showScaledAlert (zorvi::ui::AlertKind::failure, "Audio interface unavailable", row.message, {}, row.scale,
                                                  nullptr, [&closed] { ++closed; });
        ASSERT_NE (alert, nullptr);
        auto* peer = alert->getPeer();
        ASSERT_NE (peer, nullptr);
        const auto shown = peer->getBounds();
        EXPECT_TRUE (display.contains (shown)) << shown.toString() << " on " << display.toString();
        EXPECT_LE (std::abs (shown.getCentreX() - display.getCentreX()), 2) << shown.toString();
        if (row.fits)
        {
            EXPECT_FLOAT_EQ (alert->getDesktopScaleFactor(), row.scale * juce::Desktop::getInstance().getGlobalScaleFactor());
            EXPECT_LE (std::abs (shown.getCentreY() - display.getCentreY()), 2) << shown.toString();
        }
        auto* ok = findTextButton (*alert, "OK");
        ASSERT_NE (ok, nullptr);
        EXPECT_TRUE (display.contains (ok->getScreenBounds())) << ok->getScreenBounds().toString();
        ASSERT_NE (alert->getPeer(), nullptr);
        auto time = juce::Time::currentTimeMillis();
        clickThroughPeer (*ok, time);
        ASSERT_TRUE (pumpMessagesUntil ([&closed] { return closed > 0; }, 5000)) << "OK did not answer a click";
    }
}

// Catches a chooser at 200 % larger than the display (its 600 x 500 default doubled on a display
// of 1280 x 800): it is made smaller in its own units, so that it lies wholly on the display at its
// scale, and stays centred.
TEST (ScaledDialogs, AChooserAt200LiesWhollyOnTheDisplay)
{
    const auto display = displayArea();
    ASSERT_FALSE (display.isEmpty());
    zorvi::test::ScopedTemporaryFolder folder;
    zorvi::ui::ScaledFileChooser chooser ("Choose batch destination", folder.get(), {},
                                          juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories, 2.0f);
    chooser.launchAsync ([] (const juce::Array<juce::File>&) {});
    auto* dialog = chooser.getDialogBox();
    ASSERT_NE (dialog, nullptr);
    auto* peer = dialog->getPeer();
    ASSERT_NE (peer, nullptr);
    EXPECT_FLOAT_EQ (dialog->getDesktopScaleFactor(), 2.0f * juce::Desktop::getInstance().getGlobalScaleFactor());
    EXPECT_TRUE (display.contains (peer->getBounds())) << peer->getBounds().toString() << " on " << display.toString();
    auto* cancel = findTextButton (*dialog, TRANS ("Cancel"));
    ASSERT_NE (cancel, nullptr);
    EXPECT_TRUE (display.contains (cancel->getScreenBounds())) << cancel->getScreenBounds().toString();
}

// Catches the main window's own alert and import chooser opened at 100 % while the window is at
// 200 %.
TEST (ScaledDialogs, TheMainWindowsAlertAndChooserFollowItsScale)
{
    MainWindowHarness window (true, Editor::uiScale200);
    auto& e = window.editor();
    ASSERT_EQ (e.uiScalePreset, Editor::uiScale200);

    e.importAlertLauncher = nullptr;
    e.showFailureAlert (e.projectAlert(), "UNSUPPORTED AUDIO STEM", "notes.txt is not an audio file.");
    auto* alert = findAlertWindow();
    ASSERT_NE (alert, nullptr);
    EXPECT_FLOAT_EQ (alert->getDesktopScaleFactor(), 2.0f * juce::Desktop::getInstance().getGlobalScaleFactor());
    alert->exitModalState (0);
    zorvi::test::pumpMessages (50);

    e.importChooserLauncher = nullptr;
    e.beginImportAudioStems ({}, false);
    MainWindowHarness::deliverPostedMessages(); // the chooser opens once its start folder has been looked at
    ASSERT_NE (e.importChooser, nullptr);
    auto* dialog = e.importChooser->getDialogBox();
    ASSERT_NE (dialog, nullptr);
    EXPECT_FLOAT_EQ (dialog->getDesktopScaleFactor(), 2.0f * juce::Desktop::getInstance().getGlobalScaleFactor());
    e.importChooser.reset();
}

// Catches a failure told with the blue information icon: through the main window's one alert path
// into the framework's alert window, a file that cannot be imported and a project that cannot be
// opened show the warning icon, too many stems (a refused choice) and a summary the information icon.
TEST (ScaledDialogs, FailuresShowTheWarningIcon)
{
    zorvi::test::ScopedTemporaryFolder folder;
    const auto notes = folder.get().getChildFile ("notes.txt");
    const auto broken = folder.get().getChildFile ("broken.zorvi");
    ASSERT_TRUE (notes.replaceWithText ("x") && broken.replaceWithText ("not a project"));
    juce::Array<juce::File> tooMany;
    for (int i = 0; i < 11; ++i)
        tooMany.add (folder.get().getChildFile ("stem" + juce::String (i) + ".wav"));

    struct Row
    {
        const char* title;
        std::function<void (Editor&)> run;
        juce::MessageBoxIconType icon;
    };
    const Row rows[] = {
        { "UNSUPPORTED AUDIO STEM", [notes] (Editor& e) { e.beginImportAudioStems ({ notes }, true); }, juce::MessageBoxIconType::WarningIcon },
        { "OPEN FAILED", [broken] (Editor& e) { e.openProject (broken); }, juce::MessageBoxIconType::WarningIcon },
        { "TOO MANY AUDIO FILES", [tooMany] (Editor& e) { e.beginImportAudioStems (tooMany, true); }, juce::MessageBoxIconType::InfoIcon },
        { "BATCH COMPLETE", [] (Editor& e) { e.showInformationAlert (e.projectAlert(), "BATCH COMPLETE", "2 instruments saved."); }, juce::MessageBoxIconType::InfoIcon },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.title);
        MainWindowHarness window;
        window.editor().importAlertLauncher = nullptr;
        row.run (window.editor());
        zorvi::ui::ScaledAlertWindow* alert = nullptr;
        ASSERT_TRUE (pumpMessagesUntil ([&] {
            window.tick(); // an open runs as a job, which the window's timer ends
            return (alert = findAlertWindow()) != nullptr;
        }, 30000));
        EXPECT_EQ (alert->getName(), row.title);
        EXPECT_EQ (alert->getAlertType(), row.icon);
        alert->exitModalState (0);
        zorvi::test::pumpMessages (50);
    }
}


// Catches an alert whose icon lies under the first letters of its text (the framework's large
// translucent triangle or disc reaches into the text's column), or an alert without its icon: at
// 100 % and 200 % the warning, information and question icons stand left of the text, in their
// colours, and the render check finds no text over them.
TEST (ScaledDialogs, AlertIconsStandBesideTheText)
{
    const struct
    {
        juce::MessageBoxIconType icon;
        const char* name;
    } kinds[] = { { juce::MessageBoxIconType::WarningIcon, "warning" },
                  { juce::MessageBoxIconType::InfoIcon, "information" },
                  { juce::MessageBoxIconType::QuestionIcon, "question" } };
    for (const auto& kind : kinds)
    {
        for (const float scale : { 1.0f, 2.0f })
        {
            SCOPED_TRACE (juce::String (kind.name) + " at " + juce::String (scale));
            auto* alert = zorvi::ui::showScaledMessageBox (kind.icon, "OPEN FAILED",
                                                           "The project file could not be read: it is not a Zorvi Quendal project, "
                                                           "or a newer version wrote it.",
                                                           "OK", scale);
            ASSERT_NE (alert, nullptr);
            const auto faults = zorvi::test::textLayoutFaults (*alert);
            for (const auto& fault : faults)
                EXPECT_FALSE (fault.contains ("lies over an icon")) << fault;

            // The icon's lower left part, well left of the text (which starts 80 units in).
            const auto image = renderAtScreenScale (*alert);
            const auto probe = image.getPixelAt (juce::roundToInt (28.0f * scale), juce::roundToInt (66.0f * scale));
            if (kind.icon == juce::MessageBoxIconType::WarningIcon)
                EXPECT_GT ((int) probe.getRed(), (int) probe.getBlue() + 40) << "no red warning triangle: " << probe.toDisplayString (true);
            else
                EXPECT_GT ((int) probe.getBlue(), (int) probe.getRed() + 20) << "no teal disc: " << probe.toDisplayString (true);
            alert->exitModalState (0);
            zorvi::test::pumpMessages (30);
        }
    }
}

// Catches choosers and alerts whose 200 % picture is not their 100 % one doubled (pictures of the
// open, export-folder and stem choosers and of both alert boxes, written for a look by eye).
TEST (ScaledDialogsSnapshot, ChoosersAndAlertsAtBothScales)
{
    zorvi::test::ScopedTemporaryFolder folder;
    for (const char* name : { "Snare Kit.zorvi", "Toms.zorvi", "kick.wav", "snare.wav" })
        ASSERT_TRUE (folder.get().getChildFile (name).replaceWithText ("x"));
    ASSERT_TRUE (folder.get().getChildFile ("Sessions").createDirectory());

    struct Chooser
    {
        const char* picture;
        const char* title;
        juce::String patterns;
        int flags;
    };
    const Chooser choosers[] = {
        { "chooser-open-project", "Open Zorvi project", "*.zorvi", juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles },
        { "chooser-export-folder", "Export library as", {}, juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectDirectories },
        { "chooser-stems", "Load audio stems", "*.wav;*.aif", juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                                                               | juce::FileBrowserComponent::canSelectMultipleItems },
    };
    for (const auto& c : choosers)
    {
        juce::Rectangle<int> sizeAt100;
        for (const int percent : { 100, 200 })
        {
            zorvi::ui::ScaledFileChooser chooser (c.title, folder.get(), c.patterns, c.flags, (float) percent / 100.0f);
            chooser.launchAsync ([] (const juce::Array<juce::File>&) {});
            auto* dialog = chooser.getDialogBox();
            ASSERT_NE (dialog, nullptr) << c.picture;
            dialog->setSize (600, 500); // its full size on the small test screen (see above)
            // The chooser lists the folder on the outside-path worker.
            ASSERT_TRUE (pumpMessagesUntil ([&chooser] { return ! chooser.getBrowser().isWaiting(); }, 20000)) << c.picture;
            const auto image = renderAtScreenScale (*dialog);
            saveScreenshotIfRequested (image, juce::String (c.picture) + "-" + juce::String (percent) + "pct");
            if (percent == 100)
                sizeAt100 = image.getBounds();
            else
                EXPECT_EQ (image.getBounds(), sizeAt100 * 2) << c.picture;
        }
    }

    for (const bool question : { false, true })
    {
        juce::Rectangle<int> sizeAt100;
        for (const int percent : { 100, 200 })
        {
            const float scale = (float) percent / 100.0f;
            auto* alert = question ? zorvi::ui::showScaledOkCancelBox (juce::MessageBoxIconType::WarningIcon, "RELOAD AND APPLY",
                                                                       "Rebuild every sample with the new settings?", "APPLY", "CANCEL", scale,
                                                                       nullptr, {})
                                   : zorvi::ui::showScaledMessageBox (juce::MessageBoxIconType::InfoIcon, "OPEN FAILED",
                                                                      "The project file could not be read.", "OK", scale);
            ASSERT_NE (alert, nullptr);
            const auto image = renderAtScreenScale (*alert);
            saveScreenshotIfRequested (image, juce::String (question ? "alert-ok-cancel-" : "alert-message-") + juce::String (percent) + "pct");
            if (percent == 100)
                sizeAt100 = image.getBounds();
            else
            {
                EXPECT_NEAR (image.getWidth(), 2 * sizeAt100.getWidth(), 2);
                EXPECT_NEAR (image.getHeight(), 2 * sizeAt100.getHeight(), 2);
            }
            alert->exitModalState (0);
            zorvi::test::pumpMessages (30);
        }
    }

    // The start-up's alert with no window to centre on, where it lies on the display: the whole
    // display drawn, the alert at its place.
    const auto display = displayArea();
    ASSERT_FALSE (display.isEmpty());
    for (const int percent : { 100, 200 })
    {
        auto* alert = zorvi::ui::showScaledAlert (zorvi::ui::AlertKind::failure, "Audio interface unavailable",
                                                  "No audio input or output device is available.\nOpen Settings to select an audio device.", {},
                                                  (float) percent / 100.0f);
        ASSERT_NE (alert, nullptr);
        ASSERT_NE (alert->getPeer(), nullptr);
        const auto shown = alert->getPeer()->getBounds();
        EXPECT_TRUE (display.contains (shown)) << percent << " %: " << shown.toString();
        juce::Image screen (juce::Image::ARGB, display.getWidth(), display.getHeight(), true);
        {
            juce::Graphics g (screen);
            g.fillAll (juce::Colour (0xff3a3f44));
            g.setColour (juce::Colours::white.withAlpha (0.5f));
            g.drawRect (screen.getBounds(), 2);
            g.drawImageAt (renderAtScreenScale (*alert), shown.getX() - display.getX(), shown.getY() - display.getY());
        }
        saveScreenshotIfRequested (screen, "alert-without-window-on-display-" + juce::String (percent) + "pct");
        alert->exitModalState (0);
        zorvi::test::pumpMessages (30);
    }
}
