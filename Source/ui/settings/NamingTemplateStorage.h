#pragma once
#include <JuceHeader.h>

#include <vector>

// The file-name template of sample-folder exports and the chip layout the naming editor cuts it
// into, kept in the UI-preferences file under "exportNamingTemplate" and "exportNamingLayoutV1".
//
// The template is always the authority: the layout only says where chip boundaries lie (a custom
// chip may hold "_" or "-"), and a layout that does not spell the template exactly is ignored.
// Nothing is cached: every call opens the preferences file afresh through the locked
// readUiPreferences / updateUiPreferences, so another writer's keys survive a save.
// Message thread (any thread is safe, but every caller is an interface flow).
namespace zorvi::ui
{
// An older default, read as the current default (compared exactly, after trimming).
inline constexpr const char* legacyExportNamingTemplate = "{instrument}_{slot_name}_V{velocity:02}_RR{rr:02}";

// The stored template, cut to maxNameLength characters (ReadLimits.h) and trimmed; the default
// when missing, blank or the legacy default. Reading never rewrites the stored value.
juce::String loadSavedExportNamingTemplate();

// The stored layout text trimmed (empty when missing). Not validated here: see readNamingLayout.
juce::String loadSavedExportNamingLayout();

// Stores the template as handed over (untrimmed) but cut to maxNameLength characters, or the
// default when that is blank; stores the layout as handed over, or removes its key when it is blank
// or longer than any layout of such a template. The file keeps a value that is XML as
// an element, so a layout reads back in the same single-line form without its declaration. A text
// nested deeper than the preferences file can safely parse (a layout deeper than its format) counts
// as blank.
void saveExportNamingTemplate (const juce::String& namingTemplate, const juce::String& layoutXml);

// One chip of a stored layout: its raw text and whether it is a token.
struct NamingLayoutItem
{
    juce::String raw;
    bool token = false;
};

// The chips of a stored layout, or an empty list when the text is no layout for this template:
// blank, longer than any layout of a template of maxNameLength characters, not XML, a root other than NAMING_LAYOUT (any case) or a version other than 1, no chip,
// or raws that do not concatenate exactly to the template. ITEM children (any case) with an empty
// raw are skipped; other children are ignored.
// A text that nests elements deeper than the format's two levels, or holds a document type
// declaration, is rejected by a linear scan before the XML parser sees it: the parser recurses once
// per level and expands declared entities recursively, so such a text could exhaust the stack.
std::vector<NamingLayoutItem> readNamingLayout (const juce::String& layoutXml, const juce::String& namingTemplate);

// The layout text of the chips: the XML declaration, one space, then NAMING_LAYOUT version "1" with
// one ITEM (raw, token 1 or 0) per chip, on one line.
juce::String writeNamingLayout (const std::vector<NamingLayoutItem>& items);
} // namespace zorvi::ui
