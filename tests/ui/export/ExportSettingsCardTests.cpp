/*
 * Drives the export settings card the way a user would, by clicks and keys sent to a real desktop
 * window, and checks what it shows and what it hands to its owner. CardHost owns the card, fills
 * itself with it, and records the settings passed on by EXPORT and the number of cancels. The
 * tests move from the fixed look of the card to the choices each format permits, then to the
 * lifetime of its callbacks, its geometry at several editor sizes, and finally the text as drawn.
 * A host has to be on the desktop and sized before a click can find a control.
 */
#include "ui/PeerInput.h"
#include "ui/export/ExportSettingsComponent.h"

using namespace zorvi::ui;
using namespace zorvi::ui::testing;
using Settings = ZorviQuendalAudioProcessor::ExportSettings;

namespace
{
// The expected accent colour. The tests change only its alpha, for example 0xc2 for a combo box
// outline, 0x57 for a disabled tick and 0xb2 for the plain note.
const juce::Colour gold (0xffd9c186);

// A rate of 0.0 is shown as ORIGINAL. The format is counted from 0 (WAV, AIFF, QLI, QLM), whereas
// the ids in the format box start at 1, so format 3 is item 4.
Settings makeSettings (double rate, int bits, int format, bool slots, bool mix)
{
    Settings s;
    s.sampleRate = rate;
    s.bitDepth = bits;
    s.format = format;
    s.activeSlots = slots;
    s.mix = mix;
    return s;
}

// An editor-sized desktop window with the card over all of it; EXPORT and CANCEL are recorded.
struct CardHost : juce::Component
{
    // The order matters: the card exists before setSize, so the resized call that follows gives it
    // bounds. The window is then put on the desktop to get a peer, and shown. A scale of 2 makes a
    // 1400 by 1146 window.
    CardHost (const Settings& settings, bool unapplied, float scale = 1.0f)
    {
        card = std::make_unique<ExportSettingsComponent> (
            settings, unapplied, [this] (Settings chosen) { exported.push_back (chosen); }, [this] { ++cancels; });
        addAndMakeVisible (*card);
        setSize (juce::roundToInt (700.0f * scale), juce::roundToInt (573.0f * scale));
        addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        setVisible (true);
    }

    void resized() override
    {
        // The card can be gone, because one test destroys it from inside its own callback while
        // the host lives on.
        if (card != nullptr)
            card->setBounds (getLocalBounds());
    }

    // The card is not opaque, so the host paints a solid background for it to be blended onto.
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff1b2630)); }

    // Clicks the centre of the control, converted to host coordinates, so it works at any nesting
    // depth. The control is read only before the click is sent; the click itself may destroy it,
    // as the owner test does. A disabled control is clicked just the same.
    void click (juce::Component& control)
    {
        input.pause();
        input.click (getLocalArea (&control, control.getLocalBounds()).getCentre().toFloat());
    }

    juce::StringArray bitDepthItems() const
    {
        juce::StringArray texts;
        for (int i = 0; i < card->getBitDepthBox().getNumItems(); ++i)
            texts.add (card->getBitDepthBox().getItemText (i));
        return texts;
    }

    // Paints the host and its children into an image of the same size, without needing the screen.
    // The true passed to paintEntireComponent ignores the component's own alpha.
    juce::Image render()
    {
        juce::Image image (juce::Image::RGB, getWidth(), getHeight(), true);
        juce::Graphics g (image);
        paintEntireComponent (g, true);
        return image;
    }

    // Owned here, while the component tree holds only a plain pointer. Members are destroyed
    // before the Component base, so the card can still detach itself from a live parent.
    std::unique_ptr<ExportSettingsComponent> card;
    std::vector<Settings> exported;
    int cancels = 0;
    // Initialised before the constructor body runs, so it receives the host when there is neither
    // a peer nor a card yet.
    PeerInput input { *this };
};

// The open popup menu: the last temporary window on the desktop other than `besides`.
juce::Component* findOpenMenuWindow (const juce::Component& besides)
{
    auto& desktop = juce::Desktop::getInstance();
    // Walks backwards so that the most recent window wins. The result is null while no menu is
    // showing, which lets callers poll with it.
    for (int i = desktop.getNumComponents(); --i >= 0;)
    {
        auto* window = desktop.getComponent (i);
        if (window != &besides && window->isShowing() && window->getPeer() != nullptr
            && (window->getPeer()->getStyleFlags() & juce::ComponentPeer::windowIsTemporary) != 0)
            return window;
    }
    return nullptr;
}
} // namespace

// Catches members created in another order, colours or help texts other than the card's, and row
// labels that do not share their combo box's help.
TEST (ExportCardTree, MembersColoursAndHelp)
{
    CardHost host (Settings(), false);
    auto& card = *host.card;
    const juce::Component* expectedOrder[] = { &card.getNoteLabel(),       &card.getRowLabel (0),   &card.getRowLabel (1),
                                               &card.getRowLabel (2),      &card.getSampleRateBox(), &card.getBitDepthBox(),
                                               &card.getFormatBox(),       &card.getActiveSlotsToggle(), &card.getMixToggle(),
                                               &card.getExportButton(),    &card.getCancelButton() };
    // The count is checked as well as the order, since the loop below would not notice a twelfth
    // child. It is an ASSERT so that a wrong count ends the test before the children are compared.
    ASSERT_EQ (card.getNumChildComponents(), 11);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ (card.getChildComponent (i), expectedOrder[i]) << i;

    EXPECT_FALSE (card.isOpaque());
    // Both flags are needed: the controls must get their clicks, and the card itself must take
    // those that fall between them instead of letting them through to whatever lies underneath.
    bool interceptsSelf = false, interceptsChildren = false;
    card.getInterceptsMouseClicks (interceptsSelf, interceptsChildren);
    EXPECT_TRUE (interceptsSelf && interceptsChildren);
    EXPECT_NE (dynamic_cast<MinimalAudioSettingsLookAndFeel*> (&card.getLookAndFeel()), nullptr);

    const char* captions[] = { "SAMPLE RATE", "BIT DEPTH", "FORMAT" };
    const juce::ComboBox* boxes[] = { &card.getSampleRateBox(), &card.getBitDepthBox(), &card.getFormatBox() };
    for (int row = 0; row < 3; ++row)
    {
        auto& label = card.getRowLabel (row);
        EXPECT_EQ (label.getText(), captions[row]);
        EXPECT_EQ (label.getJustificationType(), juce::Justification::centredRight);
        EXPECT_EQ (label.findColour (juce::Label::textColourId), juce::Colour (0xf0f6f1e2));
        EXPECT_TRUE (label.getFont().isBold());
        EXPECT_FLOAT_EQ (label.getFont().getHeight(), 11.0f);
        // This only shows that label and box agree, and two missing texts would agree too. The
        // table of help texts below pins the box's wording, and through this line the label's.
        EXPECT_EQ (label.getProperties()["helpText"], boxes[row]->getProperties()["helpText"]);
        // The cast picks the overload of withAlpha that takes 0 to 255; a plain int would be
        // ambiguous with the one that takes a float from 0 to 1. Here 0x94 is 148 of 255, about 58
        // percent.
        EXPECT_EQ (boxes[row]->findColour (juce::ComboBox::backgroundColourId), juce::Colours::black.withAlpha ((juce::uint8) 0x94));
        EXPECT_EQ (boxes[row]->findColour (juce::ComboBox::outlineColourId), gold.withAlpha ((juce::uint8) 0xc2));
        EXPECT_EQ (boxes[row]->findColour (juce::ComboBox::textColourId), juce::Colour (0xfff6f1e2));
        EXPECT_EQ (boxes[row]->findColour (juce::ComboBox::arrowColourId), gold);
    }
    for (auto* toggle : { &card.getActiveSlotsToggle(), &card.getMixToggle() })
    {
        EXPECT_EQ (toggle->findColour (juce::ToggleButton::textColourId), juce::Colour (0xf0f6f1e2));
        EXPECT_EQ (toggle->findColour (juce::ToggleButton::tickColourId), gold);
        EXPECT_EQ (toggle->findColour (juce::ToggleButton::tickDisabledColourId), gold.withAlpha ((juce::uint8) 0x57));
    }
    for (auto* button : { &card.getExportButton(), &card.getCancelButton() })
    {
        EXPECT_EQ (button->findColour (juce::TextButton::buttonColourId), juce::Colours::transparentBlack);
        EXPECT_EQ (button->findColour (juce::TextButton::buttonOnColourId), juce::Colours::transparentBlack);
        EXPECT_EQ (button->findColour (juce::TextButton::textColourOffId), gold);
        EXPECT_EQ (button->findColour (juce::TextButton::textColourOnId), gold);
    }

    const std::pair<juce::Component*, const char*> helps[] = {
        { &card.getSampleRateBox(), "Choose the exported sample rate. ORIGINAL keeps the source rate; playback settings do not limit export." },
        { &card.getBitDepthBox(), "Choose file precision. Higher bit depths use more disk space." },
        { &card.getFormatBox(), "WAV/AIFF export audio files. QLI saves one MIX; QLM keeps separate microphones for the Quillo MIC MIXER." },
        { &card.getActiveSlotsToggle(), "Export unmuted slots separately. If Solo is active, export only soloed slots." },
        { &card.getMixToggle(), "Export a combined mix using slot gains, mute and solo, with clipping protection." },
        { &card.getExportButton(), "Choose a destination and write the selected sample files." },
        { &card.getCancelButton(), "Close export settings without exporting any files." },
    };
    for (auto [control, help] : helps)
        EXPECT_EQ (control->getProperties()["helpText"].toString(), help);

    // Text, id and order are compared in one string per box. Ids start at 1 because a JUCE combo
    // box uses 0 for no selection.
    juce::StringArray rates, formats;
    for (int i = 0; i < card.getSampleRateBox().getNumItems(); ++i)
        rates.add (card.getSampleRateBox().getItemText (i) + "=" + juce::String (card.getSampleRateBox().getItemId (i)));
    for (int i = 0; i < card.getFormatBox().getNumItems(); ++i)
        formats.add (card.getFormatBox().getItemText (i) + "=" + juce::String (card.getFormatBox().getItemId (i)));
    EXPECT_EQ (rates.joinIntoString (","), "ORIGINAL=1,44.1 kHz=2,48 kHz=3,88.2 kHz=4,96 kHz=5,176.4 kHz=6,192 kHz=7");
    EXPECT_EQ (formats.joinIntoString (","), "WAV=1,AIFF=2,QLI (QUILLO)=3,QLM (MULTITRACK)=4");
}

// Catches a note in the wrong words or colour for either state.
TEST (ExportCardTree, UnappliedNote)
{
    // The two hosts differ only in the unapplied flag, so a difference in the note can come from
    // nothing else.
    CardHost pending (Settings(), true);
    EXPECT_EQ (pending.card->getNoteLabel().getText(),
               "UNAPPLIED CHANGES:\nExport uses applied audio. APPLY pending edits or Dynamics to include them.");
    EXPECT_EQ (pending.card->getNoteLabel().findColour (juce::Label::textColourId), juce::Colour (0xffedb868));
    EXPECT_EQ (pending.card->getNoteLabel().getJustificationType(), juce::Justification::centredLeft);

    CardHost clean (Settings(), false);
    EXPECT_EQ (clean.card->getNoteLabel().getText(), "Export uses applied audio. Dynamics preview is never exported.");
    EXPECT_EQ (clean.card->getNoteLabel().findColour (juce::Label::textColourId), gold.withAlpha ((juce::uint8) 0xb2));
}

// Catches choices that do not follow the format: depths offered per format, a 32-bit AIFF, a lost
// 16-bit choice after an instrument format, instrument contents not fixed, EXPORT enabled with
// nothing to write, and settings sent that differ from what the card shows.
TEST (ExportCardChoices, EdgeCasesByFormat)
{
    enum Action { chooseFormat, chooseBits, clickSlots, clickMix };
    struct Step
    {
        Action action;
        // An item id for the two choose actions: the format plus 1, or the bit depth itself, so 2
        // is AIFF and 32 is 32 BIT. The click actions ignore it.
        int value;
    };
    struct Case
    {
        const char* what;
        Settings start;
        std::vector<Step> steps;
        juce::String rateText;
        juce::StringArray bitItems;
        int bitSelected;
        bool bitEnabled;
        juce::String slotsText;
        bool slotsOn, slotsEnabled, mixOn, mixEnabled, exportEnabled;
        // What EXPORT must hand over. It is not read when exportEnabled is false, so such a row
        // can leave it at the defaults.
        Settings sent;
    };
    // The rows separate two kinds of depth change. WAV at 32 bits moved to AIFF drops to 24 and
    // stays at 24 on the way back. WAV at 16 bits moved to QLI shows a locked 24, yet returns to
    // 16, and the toggles return to slots on and mix off. QLI fixes slots off and mix on, QLM the
    // reverse, even when the settings arrive with both off.
    const Case cases[] = {
        { "an unlisted rate opens ORIGINAL", makeSettings (50000.0, 24, 0, true, false), {}, "ORIGINAL",
          { "16 BIT", "24 BIT", "32 BIT" }, 24, true, "ACTIVE SLOTS", true, true, false, true, true, makeSettings (0.0, 24, 0, true, false) },
        { "WAV 32 bit to AIFF", makeSettings (48000.0, 32, 0, true, true), { { chooseFormat, 2 } }, "48 kHz",
          { "16 BIT", "24 BIT" }, 24, true, "ACTIVE SLOTS", true, true, true, true, true, makeSettings (48000.0, 24, 1, true, true) },
        { "WAV 32 bit to AIFF and back", makeSettings (0.0, 32, 0, true, false), { { chooseFormat, 2 }, { chooseFormat, 1 } }, "ORIGINAL",
          { "16 BIT", "24 BIT", "32 BIT" }, 24, true, "ACTIVE SLOTS", true, true, false, true, true, makeSettings (0.0, 24, 0, true, false) },
        { "WAV 16 bit to QLI", makeSettings (96000.0, 16, 0, true, false), { { chooseFormat, 3 } }, "96 kHz",
          { "24 BIT" }, 24, false, "ACTIVE SLOTS", false, false, true, false, true, makeSettings (96000.0, 24, 2, false, true) },
        { "WAV 16 bit to QLI and back", makeSettings (96000.0, 16, 0, true, false), { { chooseFormat, 3 }, { chooseFormat, 1 } }, "96 kHz",
          { "16 BIT", "24 BIT", "32 BIT" }, 16, true, "ACTIVE SLOTS", true, true, false, true, true, makeSettings (96000.0, 16, 0, true, false) },
        { "QLM", makeSettings (0.0, 24, 0, false, true), { { chooseFormat, 4 } }, "ORIGINAL",
          { "24 BIT" }, 24, false, "ALL ENABLED MICS", true, false, false, false, true, makeSettings (0.0, 24, 3, true, false) },
        { "QLM opened from the settings", makeSettings (44100.0, 16, 3, false, false), {}, "44.1 kHz",
          { "24 BIT" }, 24, false, "ALL ENABLED MICS", true, false, false, false, true, makeSettings (44100.0, 24, 3, true, false) },
        { "WAV with both toggles off", makeSettings (0.0, 24, 0, true, false), { { clickSlots, 0 } }, "ORIGINAL",
          { "16 BIT", "24 BIT", "32 BIT" }, 24, true, "ACTIVE SLOTS", false, true, false, true, false, Settings() },
        { "WAV with MIX turned on again", makeSettings (0.0, 24, 0, true, false), { { clickSlots, 0 }, { clickMix, 0 } }, "ORIGINAL",
          { "16 BIT", "24 BIT", "32 BIT" }, 24, true, "ACTIVE SLOTS", false, true, true, true, true, makeSettings (0.0, 24, 0, false, true) },
        { "AIFF 44.1 kHz 16 bit", makeSettings (44100.0, 16, 1, true, false), { { chooseBits, 16 } }, "44.1 kHz",
          { "16 BIT", "24 BIT" }, 16, true, "ACTIVE SLOTS", true, true, false, true, true, makeSettings (44100.0, 16, 1, true, false) },
        { "a depth chosen on the card", makeSettings (0.0, 24, 0, true, false), { { chooseBits, 32 } }, "ORIGINAL",
          { "16 BIT", "24 BIT", "32 BIT" }, 32, true, "ACTIVE SLOTS", true, true, false, true, true, makeSettings (0.0, 32, 0, true, false) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh card for each row, because a card remembers earlier choices and the host keeps
        // adding to its list of exports.
        CardHost host (c.start, false);
        auto& card = *host.card;
        for (const auto& step : c.steps)
        {
            switch (step.action)
            {
                // The synchronous notification makes the card react before the next step or check
                // runs. A deferred one would leave the old depths in place here. The route through
                // the real menu has its own test below.
                case chooseFormat: card.getFormatBox().setSelectedId (step.value, juce::sendNotificationSync); break;
                case chooseBits: card.getBitDepthBox().setSelectedId (step.value, juce::sendNotificationSync); break;
                case clickSlots: host.click (card.getActiveSlotsToggle()); break;
                case clickMix: host.click (card.getMixToggle()); break;
            }
        }

        EXPECT_EQ (card.getSampleRateBox().getText(), c.rateText);
        EXPECT_EQ (host.bitDepthItems(), c.bitItems);
        EXPECT_EQ (card.getBitDepthBox().getSelectedId(), c.bitSelected);
        EXPECT_EQ (card.getBitDepthBox().isEnabled(), c.bitEnabled);
        EXPECT_EQ (card.getActiveSlotsToggle().getButtonText(), c.slotsText);
        EXPECT_EQ (card.getActiveSlotsToggle().getToggleState(), c.slotsOn);
        EXPECT_EQ (card.getActiveSlotsToggle().isEnabled(), c.slotsEnabled);
        EXPECT_EQ (card.getMixToggle().getToggleState(), c.mixOn);
        EXPECT_EQ (card.getMixToggle().isEnabled(), c.mixEnabled);
        EXPECT_EQ (card.getExportButton().isEnabled(), c.exportEnabled);

        // EXPORT is clicked even when it should be disabled, which proves that the click sends
        // nothing and not merely that the button looks disabled.
        host.click (card.getExportButton());
        if (! c.exportEnabled)
        {
            EXPECT_TRUE (host.exported.empty());
            continue;
        }
        // Exactly one export also rules out a click that fires twice. The ASSERT guards the index
        // on the next line, and a failure here ends the whole test, leaving the later rows unrun.
        ASSERT_EQ (host.exported.size(), 1u);
        const auto& sent = host.exported[0];
        EXPECT_EQ (sent.sampleRate, c.sent.sampleRate);
        EXPECT_EQ (sent.bitDepth, c.sent.bitDepth);
        EXPECT_EQ (sent.format, c.sent.format);
        EXPECT_EQ (sent.activeSlots, c.sent.activeSlots);
        EXPECT_EQ (sent.mix, c.sent.mix);
        EXPECT_EQ (host.cancels, 0);
    }
}

// Catches a format menu that does not reach the card's change handling when used with the mouse
// and keys, and a CANCEL that exports.
TEST (ExportCardChoices, FormatMenuAndCancel)
{
    CardHost host (makeSettings (0.0, 32, 0, true, false), false);
    auto& card = *host.card;
    host.click (card.getFormatBox());
    // The menu opens through the message loop and not within the click, so messages are pumped
    // until its window shows up or the limit is reached.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return findOpenMenuWindow (host) != nullptr; }, 2000));
    auto* menu = findOpenMenuWindow (host);
    ASSERT_NE (menu, nullptr);
    // The menu is a desktop window of its own, so the keys go to it and not to the host.
    PeerInput menuInput (*menu);
    // The menu starts from WAV, the current item, so one step down and return must choose AIFF, id
    // 2. The choice is also delivered through the message loop, hence the second wait.
    menuInput.key (juce::KeyPress (juce::KeyPress::downKey));
    menuInput.key (juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return card.getFormatBox().getSelectedId() == 2; }, 2000));
    EXPECT_EQ (host.bitDepthItems(), juce::StringArray ({ "16 BIT", "24 BIT" })); // AIFF: the change handler ran
    // The card started at 32 bits, which AIFF does not offer, so the selection has to fall to 24.
    EXPECT_EQ (card.getBitDepthBox().getSelectedId(), 24);

    host.click (card.getCancelButton());
    EXPECT_EQ (host.cancels, 1);
    EXPECT_TRUE (host.exported.empty());
}

// Catches a card that keeps its callbacks' state only in itself: an owner that destroys the card
// from inside EXPORT or CANCEL (as the editor does) must still find its captured values alive. Run
// in the address-sanitizer build, a read of a freed capture is reported.
TEST (ExportCardChoices, OwnerMayDestroyTheCardInsideItsCallbacks)
{
    for (const bool viaExport : { true, false })
    {
        SCOPED_TRACE (viaExport ? "EXPORT" : "CANCEL");
        CardHost host (Settings(), false);
        juce::String seen;
        const juce::String captured ("captured by the owner's callback");
        // Replaces the host's own card with one whose callbacks destroy it. Each callback reads
        // its captured string only after the reset, so the function being run must not be stored
        // solely in the card, or that read would touch freed memory.
        host.card = std::make_unique<ExportSettingsComponent> (
            Settings(), false,
            [&host, &seen, captured] (Settings) { host.card.reset(); seen = captured; },
            [&host, &seen, captured] { host.card.reset(); seen = captured; });
        host.addAndMakeVisible (*host.card);
        // Adding a child does not resize the parent, so the new card would keep empty bounds and
        // the click would miss its buttons. Calling resized directly places it.
        host.resized();

        // This reference dangles once the click has run, because the card and its buttons are gone
        // by then. Only the host and the local strings may be used afterwards.
        auto& button = viaExport ? host.card->getExportButton() : host.card->getCancelButton();
        host.click (button);
        EXPECT_EQ (host.card, nullptr);
        EXPECT_EQ (seen, captured);
    }
}

// Catches a panel that does not scale with the editor, leaves its centre, or lets controls spill
// out of it.
TEST (ExportCardLayout, PanelFollowsTheEditorScale)
{
    struct Case
    {
        int width, height;
        juce::Rectangle<int> panel;
    };
    // The expected panel is 360 by 286 units, scaled by height over 573 and centred. For 1400 by
    // 1146 the scale is 2, giving 720 by 572 at x = (1400 - 720) / 2 = 340 and y = (1146 - 572) /
    // 2 = 287. Width does not affect the scale: 600 by 573 keeps a panel 360 wide and 2000 by 1146
    // keeps 720. Odd remainders round down, as in (573 - 286) / 2 = 143.
    const Case cases[] = {
        { 1400, 1146, { 340, 287, 720, 572 } },
        { 700, 573, { 170, 143, 360, 286 } },
        { 600, 573, { 120, 143, 360, 286 } },
        { 1050, 860, { 255, 215, 540, 429 } },
        { 2000, 1146, { 640, 287, 720, 572 } },
    };
    for (const auto& c : cases)
    {
        const auto g = exportCardGeometry (c.width, c.height);
        EXPECT_EQ (g.panel, c.panel) << c.width;
        for (const auto& r : { g.rowLabels[0], g.rowBoxes[2], g.activeSlotsToggle, g.mixToggle, g.note, g.cancelButton, g.exportButton })
            EXPECT_TRUE (g.panel.contains (r)) << c.width << " " << r.toString();
        EXPECT_LT (g.cancelButton.getRight(), g.exportButton.getX());
        // Margins and gaps are scaled first and then rounded to whole pixels, so at scale 2 the
        // 12, 9 and 4 units become 24, 18 and 8. The geometry has to round the same way for these
        // equalities to hold.
        EXPECT_EQ (g.exportButton.getBottom(), g.panel.getBottom() - juce::roundToInt (12.0f * g.scale));
        EXPECT_EQ (g.rowBoxes[0].getX() - g.rowLabels[0].getRight(), juce::roundToInt (9.0f * g.scale));
        EXPECT_EQ (g.rowLabels[1].getY() - g.rowLabels[0].getBottom(), juce::roundToInt (4.0f * g.scale));
        EXPECT_GE (g.activeSlotsToggle.getY(), g.rowBoxes[2].getBottom());
        EXPECT_LE (g.activeSlotsToggle.getBottom(), g.controlsBox.getBottom());
    }

    // The cases above test only the geometry function. This checks that a live card applies it:
    // the card fills the host from the origin, so its child bounds compare directly, and the
    // note's font must grow with the scale too.
    CardHost host (Settings(), false, 2.0f);
    EXPECT_EQ (host.card->getExportButton().getBounds(), exportCardGeometry (1400, 1146).exportButton);
    EXPECT_FLOAT_EQ (host.card->getNoteLabel().getFont().getHeight(), 20.0f);
}

namespace
{
// The card's texts whole, inside their controls and apart; and the slots toggle's text clear of
// the MIX toggle beside it (whose tick box stands at its left edge) by 4 units at least.
void expectCardTextsLaidOut (CardHost& host, const juce::String& picture, float scale)
{
    // The count must be above zero, otherwise a picture in which no text was recorded would pass.
    EXPECT_GT (expectTextsWholeAndApart (host, picture, scale), 0u) << picture;
    // Spaces are removed to match the recorded runs, so ALL ENABLED MICS is looked for as
    // ALLENABLEDMICS.
    const auto slotsText = host.card->getActiveSlotsToggle().getButtonText().removeCharacters (" ");
    const auto mix = host.getLocalArea (&host.card->getMixToggle(), host.card->getMixToggle().getLocalBounds()).toFloat();
    // Without this flag the loop would pass silently if the slots text were never drawn or were
    // recorded under other words.
    bool found = false;
    for (const auto& run : zorvi::test::recordDrawnText (host))
    {
        if (run.text != slotsText)
            continue;
        found = true;
        // Measures the drawn ink and not the toggle's bounds, since text can run past them. The
        // gap scales with the card: 4 pixels at scale 1, 8 at scale 2.
        EXPECT_LE (run.ink.getRight(), mix.getX() - 4.0f * scale) << picture << ": " << run.text << " runs into MIX";
    }
    EXPECT_TRUE (found) << picture << ": " << slotsText;
}
} // namespace

// Catches a state of the card that shows a text cut short, out of its control, over another or
// against the control beside it (the pictures are written for a look by eye too).
TEST (ExportCardSnapshot, FormatsAndNote)
{
    for (float scale : { 1.0f, 2.0f })
    {
        const auto suffix = scale == 1.0f ? juce::String ("100") : juce::String ("200");
        // Each format needs its own picture because it changes the texts: QLM, for one, replaces
        // ACTIVE SLOTS with the longer ALL ENABLED MICS, which comes closest to the MIX toggle.
        const std::pair<int, const char*> formats[] = { { 0, "wav" }, { 1, "aiff" }, { 2, "qli" }, { 3, "qlm" } };
        for (auto [format, name] : formats)
        {
            CardHost host (makeSettings (48000.0, 24, format, true, true), false, scale);
            const auto picture = juce::String ("card-") + name + "-" + suffix;
            saveScreenshotIfRequested (host.render(), picture);
            expectCardTextsLaidOut (host, picture, scale);
        }
        // The unapplied note has its own picture because it runs to two lines and holds more text
        // than the plain one.
        CardHost pending (makeSettings (0.0, 16, 0, true, false), true, scale);
        saveScreenshotIfRequested (pending.render(), "card-unapplied-" + suffix);
        expectCardTextsLaidOut (pending, "card-unapplied-" + suffix, scale);
    }
}
