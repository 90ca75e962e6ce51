/*
 * Holds an export filename pattern as an ordered list of chips and turns it back into text. The
 * constructor fills the list from a stored layout or a template, edits then pass through
 * commitCustomText, insertItem, eraseItem or the reset, and getTemplate joins the raw texts again.
 * items, currentRects and chipVelocities are matched by index and editingIndex points into items,
 * so a change to one has to carry the others along. insertItem and eraseItem don't report the
 * change themselves: commitCustomText calls notifyNamingChanged after inserting.
 */
#include "ui/settings/TokenNamingEditorComponent.h"
#include "export/ExportNaming.h"
#include "ui/settings/NamingTemplateStorage.h"
#include "ui/toolkit/ToolkitColours.h"

#include <algorithm>

namespace zorvi::ui
{
namespace
{
// raw is the text that goes into the template and the key for lookups; label is only what the chip
// shows. With token false, raw is literal text.
struct Prototype
{
    const char* raw;
    const char* label;
    bool token;
    const char* help;
};

// The order here is the order in which getPrototypes offers the chips. A further format of an
// existing number also needs its case in tokenFamily, or it counts as a field of its own.
const Prototype prototypeTable[] = {
    { "{instrument}", "INSTRUMENT", true, "Add the instrument name to each filename." },
    { "{slot_name}", "SLOT NAME", true, "Add the slot name to identify the microphone or output." },
    { "{velocity}", "V1", true, "Add the velocity-layer number, such as V1." },
    { "{velocity:02}", "V01", true, "Add a two-digit velocity-layer number, such as V01." },
    { "{midi_velocity}", "MIDI VELOCITY", true, "Add the MIDI velocity value for this layer." },
    { "{rr}", "RR1", true, "Add the alternate-take number, such as RR1." },
    { "{rr:02}", "RR01", true, "Add a two-digit alternate-take number, such as RR01." },
    { "{index:03}", "INDEX 03", true, "Add a three-digit sample index to keep filenames unique." },
    { "{sample_rate}", "SAMPLE RATE", true, "Add the exported sample rate to the filename." },
    { "{peak}", "PEAK", true, "Add the sample peak level to the filename." },
    { "{date}", "DATE", true, "Add the export date to the filename." },
    { "{channel_format}", "STEREO/MONO", true, "Add Mono or Stereo to identify the channel format." },
    { "_", "UNDERSCORE", false, "Separate filename parts with an underscore." },
    { "-", "HYPHEN", false, "Separate filename parts with a hyphen." },
};

const char* const customTextHelp = "Custom filename text. Double-click to edit it.";

// Literal text: each "_" and "-" its own chip, each run of other characters one chip.
void appendLiteralChips (std::vector<TokenNamingEditorComponent::Item>& chips, const juce::String& text)
{
    juce::String run;
    const auto flushRun = [&]
    {
        // An empty run adds nothing, so neighbouring separators leave no blank chip between them:
        // "A__B-1" gives A, _, _, B, - and 1.
        if (run.isNotEmpty())
            chips.push_back ({ run, run, false });
        run.clear();
    };

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == '_' || c == '-')
        {
            flushRun();
            const auto separator = juce::String::charToString (c);
            chips.push_back ({ separator, separator, false });
        }
        else
        {
            run += juce::String::charToString (c);
        }
    }
    // The last run has no separator after it to push it out.
    flushRun();
}

// The layout holds no labels, so a token's label is looked up again here, while literal text is
// its own label.
std::vector<TokenNamingEditorComponent::Item> chipsFromLayout (const std::vector<NamingLayoutItem>& layout)
{
    std::vector<TokenNamingEditorComponent::Item> chips;
    for (const auto& entry : layout)
        chips.push_back ({ entry.raw, entry.token ? TokenNamingEditorComponent::labelForRawToken (entry.raw) : entry.raw, entry.token });
    return chips;
}
} // namespace

TokenNamingEditorComponent::TokenNamingEditorComponent (const juce::String& namingTemplate, const juce::String& layoutXml,
                                                        ChangeCallback changeCallback)
    : onChange (std::move (changeCallback))
{
    customTextEditor.setName ({});
    customTextEditor.setPasswordCharacter (0);
    customTextEditor.setMultiLine (false, false);
    // The cast picks the withAlpha overload that takes 0 to 255; a plain int would be ambiguous
    // with the float one. 0x61 is 97 of 255, about 38 percent opaque.
    customTextEditor.setTextToShowWhenEmpty ("CUSTOM TEXT", optionsGold.withAlpha ((juce::uint8) 0x61));
    customTextEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::black.withAlpha ((juce::uint8) 0x75));
    customTextEditor.setColour (juce::TextEditor::outlineColourId, optionsGold.withAlpha ((juce::uint8) 0x8a));
    customTextEditor.setColour (juce::TextEditor::focusedOutlineColourId, optionsGold);
    customTextEditor.setColour (juce::TextEditor::textColourId, juce::Colour (0xfff6f1e2));
    customTextEditor.setColour (juce::TextEditor::highlightColourId, optionsGold.withAlpha ((juce::uint8) 0x47));
    customTextEditor.setJustification (juce::Justification::centredLeft);
    customTextEditor.getProperties().set ("helpText", "Enter custom text to include in exported filenames.");

    for (auto* button : { &addButton, &resetButton })
    {
        button->setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        button->setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
        button->setColour (juce::TextButton::textColourOffId, optionsGold);
        button->setColour (juce::TextButton::textColourOnId, optionsGold);
    }
    addButton.getProperties().set ("helpText", "Add this text to the filename, or update the text being edited.");
    resetButton.getProperties().set ("helpText", "Restore the default filename pattern.");

    addAndMakeVisible (customTextEditor);
    addAndMakeVisible (addButton);
    addAndMakeVisible (resetButton);

    // The layout comes first because it keeps chip borders that the template text loses: custom
    // text "A_B" is one chip, but parseTemplate would split it into three.
    if (layoutXml.trim().isNotEmpty())
        items = chipsFromLayout (readNamingLayout (layoutXml, namingTemplate));
    if (items.empty())
        items = parseTemplate (namingTemplate);
    // Reached when the template was empty too, so the editor opens with the default pattern's
    // chips.
    if (items.empty())
        items = parseTemplate (exporting::defaultExportNamingTemplate);

    customTextEditor.onReturnKey = [this] { commitCustomText(); };
    customTextEditor.onEscapeKey = [this] { endEditing(); };
    addButton.onClick = [this] { commitCustomText(); };
    resetButton.onClick = [this] { resetToDefaultTemplate(); };

    // A 16 ms interval is about 60 ticks a second.
    startTimer (16);
}

TokenNamingEditorComponent::~TokenNamingEditorComponent()
{
    stopTimer();
}

std::vector<TokenNamingEditorComponent::Item> TokenNamingEditorComponent::getPrototypes()
{
    std::vector<Item> prototypes;
    for (const auto& p : prototypeTable)
        prototypes.push_back ({ p.raw, p.label, p.token });
    return prototypes;
}

// A token already in items is left out, while separators stay on offer and can be used repeatedly.
// The match is on the exact raw text, so with {rr} in use {rr:02} is still offered.
std::vector<TokenNamingEditorComponent::Item> TokenNamingEditorComponent::getAvailablePrototypes() const
{
    std::vector<Item> available;
    // getPrototypes returns a fresh vector that lives as long as the loop, so its entries can be
    // moved out.
    for (auto& prototype : getPrototypes())
    {
        const bool used = prototype.token
                          && std::any_of (items.begin(), items.end(), [&] (const Item& item) { return item.raw == prototype.raw; });
        if (! used)
            available.push_back (std::move (prototype));
    }
    return available;
}

// Maps the plain and two-digit formats of one number to a shared key. Other text is its own
// family, {midi_velocity} included.
juce::String TokenNamingEditorComponent::tokenFamily (const juce::String& raw)
{
    if (raw == "{velocity}" || raw == "{velocity:02}")
        return "velocity_layer";
    if (raw == "{rr}" || raw == "{rr:02}")
        return "round_robin";
    return raw;
}

// Finds the first token chip that shows the candidate's number in the other format, or returns -1.
// With {rr} at position 3, the candidate {rr:02} gives 3; a chip with the same raw text doesn't
// count.
int TokenNamingEditorComponent::findAlternateFormatItemIndex (const Item& candidate) const
{
    const auto family = tokenFamily (candidate.raw);
    if (! candidate.token || (family != "velocity_layer" && family != "round_robin"))
        return -1;

    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].token && items[i].raw != candidate.raw && tokenFamily (items[i].raw) == family)
            return (int) i;
    return -1;
}

// Takes the label from the table, or derives one for an unknown field: "{my_field}" becomes "MY
// FIELD".
juce::String TokenNamingEditorComponent::labelForRawToken (const juce::String& raw)
{
    for (const auto& p : prototypeTable)
        if (raw == p.raw)
            return p.label;

    const auto derived = raw.removeCharacters ("{}").replaceCharacter ('_', ' ').toUpperCase();
    // "{}" has nothing left once the braces are gone, so the raw text is shown instead of a blank
    // chip.
    return derived.isNotEmpty() ? derived : raw;
}

// Cuts the text at its braces, keeping unknown fields as tokens. No character is dropped, so
// joining the raw texts gives the input back: "{instrument}_{rr}" becomes three chips labelled
// INSTRUMENT, _ and RR1.
std::vector<TokenNamingEditorComponent::Item> TokenNamingEditorComponent::parseTemplate (const juce::String& namingTemplate)
{
    std::vector<Item> chips;
    const int length = namingTemplate.length();
    int i = 0;
    while (i < length)
    {
        const int open = namingTemplate.indexOfChar (i, '{');
        if (open < 0)
        {
            appendLiteralChips (chips, namingTemplate.substring (i));
            break;
        }
        if (open > i)
            appendLiteralChips (chips, namingTemplate.substring (i, open));

        const int close = namingTemplate.indexOfChar (open + 1, '}');
        // Without a closing brace no later field can be complete either, so the rest is literal,
        // brace included.
        if (close < 0)
        {
            appendLiteralChips (chips, namingTemplate.substring (open));
            break;
        }
        const auto raw = namingTemplate.substring (open, close + 1);
        chips.push_back ({ raw, labelForRawToken (raw), true });
        i = close + 1;
    }
    return chips;
}

// With no chips left this returns the default pattern, so the callback gets that pattern although
// items is empty.
juce::String TokenNamingEditorComponent::getTemplate() const
{
    juce::String joined;
    for (const auto& item : items)
        joined += item.raw;
    return joined.isNotEmpty() ? joined : juce::String (exporting::defaultExportNamingTemplate);
}

// True when the pattern has neither an index nor both a velocity and a take field. The searches
// leave out the closing brace so that padded formats match: "{velocity:02}_{rr}" gives false,
// "{instrument}_{velocity}" gives true.
bool TokenNamingEditorComponent::templateTextMayCollide (const juce::String& t)
{
    const bool layerAndTake = (t.contains ("{velocity") || t.contains ("{midi_velocity}")) && t.contains ("{rr");
    return ! (layerAndTake || t.contains ("{index"));
}

bool TokenNamingEditorComponent::templateMayCollide() const
{
    return templateTextMayCollide (getTemplate());
}

// Sends the joined text and the chip list together, because the text alone can't restore the chip
// borders.
void TokenNamingEditorComponent::notifyNamingChanged()
{
    if (! onChange)
        return;

    std::vector<NamingLayoutItem> layout;
    for (const auto& item : items)
        layout.push_back ({ item.raw, item.token });
    onChange (getTemplate(), writeNamingLayout (layout));
}

void TokenNamingEditorComponent::insertItem (int index, const Item& item, juce::Rectangle<float> startRect)
{
    index = juce::jlimit (0, (int) items.size(), index);
    // A chip being edited at or after the insert position moves right by one. With no edit
    // running, -1 is below any clamped index and stays as it is.
    if (editingIndex >= index)
        ++editingIndex;
    items.insert (items.begin() + index, item);

    // Both lists can be shorter than items, for instance after a reset cleared them, so the
    // position is limited to each list's own size.
    const auto at = [index] (auto& list) { return list.begin() + juce::jmin ((size_t) index, list.size()); };
    currentRects.insert (at (currentRects), startRect);
    chipVelocities.insert (at (chipVelocities), juce::Point<float>());
    updateLayouts (false);
}

void TokenNamingEditorComponent::eraseItem (int index)
{
    if (index < 0 || index >= (int) items.size())
        return;

    // Ending the edit first keeps the text field from writing into the chip that moves into this
    // place. When an earlier chip goes, the index follows: editing 4 and erasing 1 leaves 3.
    if (index == editingIndex)
        endEditing();
    else if (index < editingIndex)
        --editingIndex;

    items.erase (items.begin() + index);
    if (index < (int) currentRects.size())
        currentRects.erase (currentRects.begin() + index);
    if (index < (int) chipVelocities.size())
        chipVelocities.erase (chipVelocities.begin() + index);
    updateLayouts (false);
}

// Drops the typed text and leaves the chip as it was, since only commitCustomText writes into it.
void TokenNamingEditorComponent::endEditing()
{
    editingIndex = -1;
    customTextEditor.clear();
    addButton.setButtonText ("ADD");
    resized();
}

void TokenNamingEditorComponent::commitCustomText()
{
    // Braces become square brackets, so typed text can't turn into a field: "{rr}" is stored as
    // "[rr]".
    const auto text = customTextEditor.getText().trim().replaceCharacter ('{', '[').replaceCharacter ('}', ']');
    // Blank text changes nothing, and a running edit stays open.
    if (text.isEmpty())
        return;

    if (editingIndex >= 0 && editingIndex < (int) items.size())
    {
        auto& chip = items[(size_t) editingIndex];
        chip.raw = text;
        chip.label = text;
        editingIndex = -1;
        customTextEditor.clear();
        addButton.setButtonText ("ADD");
        updateLayouts (false);
        notifyNamingChanged();
        resized();
        return;
    }

    const Item chip { text, text, false };
    // New text is appended as a literal chip, and its rectangle starts around the centre of the
    // text field.
    insertItem ((int) items.size(), chip, chipRectAround (chip, customTextEditor.getBounds().toFloat().getCentre()));
    customTextEditor.clear();
    notifyNamingChanged();
    resized();
}

void TokenNamingEditorComponent::resetToDefaultTemplate()
{
    // The edit ends before the list is replaced, because editingIndex refers to the old chips.
    endEditing();
    items = parseTemplate (exporting::defaultExportNamingTemplate);
    currentRects.clear();
    chipVelocities.clear();
    updateLayouts (true);
    notifyNamingChanged();
    resized();
}

juce::String TokenNamingEditorComponent::helpSentenceFor (const Item& item)
{
    // Text and kind both have to match, so text that merely looks like a field doesn't get that
    // field's help.
    for (const auto& p : prototypeTable)
        if (item.raw == p.raw && item.token == p.token)
            return p.help;
    return customTextHelp;
}

// Expands the pattern with fixed example values, so a preview needs no recorded samples. The date
// comes from the caller.
juce::String TokenNamingEditorComponent::makePreviewFileName (const juce::String& namingTemplate, const juce::String& dateText)
{
    exporting::NamingContext context;
    context.namingTemplate = namingTemplate;
    context.baseName = "Snare";
    context.dateText = dateText;
    context.modeText = "LIVE";
    context.columnCount = 5; // the third of five layers has MIDI velocity 76

    exporting::FileNamingInputs file;
    file.column = 2;
    file.row = 1;
    file.slotName = "Top";
    file.slotToken = "SL1";
    file.isLead = true;
    file.channelFormat = "STEREO";
    file.peakDb = -4.2f;
    file.index = 7;
    file.targetRate = 48000.0;
    return exporting::expandNamingTemplate (context, file) + ".wav";
}
} // namespace zorvi::ui
