#pragma once

#include "engine/PluginProcessor.h"

#include <functional>

// Whether the open project has unsaved changes: a 64-bit hash of the editor's project state without
// its view-only parts, the processor's settings state and the counters that change with the
// recorded audio and the hosted instrument, compared with the hash taken when the project was last
// saved, opened or started. Message thread (the counters are atomics read without a lock).
namespace zorvi::project
{
/** h = 101 x h + c over the text's code points, modulo 2^64, printed in lowercase hexadecimal
    without leading zeros ("" gives "0", "ab" gives "26a7"). */
juce::String hashProjectText (const juce::String& text);

/** hashProjectText of the element's text (XmlElement::toString in the default format), taken as
    the text is written: the text itself is never made. */
juce::String hashProjectElement (const juce::XmlElement& element);

/** The fingerprint of the work, from the editor's EDITOR element (copied, not changed): the
    view-only attributes go, so does every DRAFT of a cell 0..143 for which `draftHasPendingEdit`
    says false; the processor's settings state and counters are added, and the text is hashed. */
juce::String projectFingerprint (const juce::XmlElement& editorState, const ZorviQuendalAudioProcessor& processor,
                                 const std::function<bool (int cellIndex)>& draftHasPendingEdit);

/** The same fingerprint from an EDITOR element made for it, which it changes (its view-only
    attributes and unchanged drafts go, the counters are added), and the processor's settings state
    as createStateXml made it, lent to the element for the hash and given back as it was.
    `withInstrument` false leaves out what only the hosted instrument changes (the instrument's
    change count and its output routes): what a load of an instrument alone leaves as it was. */
juce::String projectFingerprintInPlace (juce::XmlElement& editorState, juce::XmlElement& processorState,
                                        const ZorviQuendalAudioProcessor& processor,
                                        const std::function<bool (int cellIndex)>& draftHasPendingEdit,
                                        bool withInstrument = true);

/** The project button's label: the project file's name without its extension ("Untitled" for
    none), then " — Saving…" while a save runs, else " *" for unsaved work, then " ▾". */
juce::String makeProjectButtonLabel (const juce::File& projectFile, bool saving, bool unsaved);

/** The project button's tooltip. */
extern const char* const projectButtonTooltip;
} // namespace zorvi::project
