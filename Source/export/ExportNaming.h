#pragma once

#include <JuceHeader.h>

#include <array>
#include <string>
#include <unordered_set>

/** Names of exported sample files and folders: the token template, the per-slot folder names and
    the unique-name registry of one export. Pure logic with no processor: any thread, no locks.
    The only file-system access is the existence check of makeUniqueExportFile. */
namespace zorvi::exporting
{
/** The template used wherever a naming template is empty or missing. */
inline constexpr const char* defaultExportNamingTemplate = "{instrument}_{slot_name}_{velocity:02}_{rr:02}";

/** The text without control characters (tab, line feed, the other C0 and C1 codes and DEL): they
    have no place in a file or folder name. */
juce::String withoutControlCharacters (const juce::String& text);

/** The text without control characters, trimmed and made a legal file name: the one form every
    name written to disk or into an instrument file takes, so that a pasted tab cannot pass one
    check and fail another. May be empty. */
juce::String legalNameOf (const juce::String& text);

/** Base of the {instrument} token: the legal form of the trimmed export name without control
    characters, "autosample" when that comes out empty. */
juce::String makeExportBaseName (const juce::String& exportName);

/** The template an export uses: the given one untrimmed, or the default when it is blank. */
juce::String resolveNamingTemplate (const juce::String& namingTemplate);

/** Decimal text padded on the left with zeros to at least `digits` characters; never cut. */
juce::String padNumber (int value, int digits);

/** MIDI velocity of a velocity column: ((column + 1) x 127 + V / 2) / V in integers, V = the column
    count taken as at least 1, kept within 1..127. */
int midiVelocityForColumn (int column, int columnCount) noexcept;

/** {sample_rate}: the rate in kHz with "kHz": a whole number when within 0.0001 of one (48kHz),
    otherwise one decimal rounded from the exact double (44.1kHz, 22.1kHz for 22050 Hz). */
juce::String formatSampleRateToken (double rateHz);

/** {peak}: one decimal with "dB", a "+" in front of values above 0 (-4.2dB, 0.0dB, +0.3dB). */
juce::String formatPeakToken (float peakDb);

/** What one export binds once: the template (already resolved), the {instrument} base, the date and
    mode texts and the number of velocity columns. */
struct NamingContext
{
    juce::String namingTemplate = defaultExportNamingTemplate;
    juce::String baseName = "autosample";
    juce::String dateText;
    juce::String modeText = "LIVE";
    int columnCount = 1;
};

/** What differs from file to file. */
struct FileNamingInputs
{
    int column = 0;
    int row = 0;
    juce::String slotName;
    juce::String slotToken;
    bool isLead = false;
    juce::String channelFormat = "MONO";
    float peakDb = -100.0f;
    /** Files attempted so far in this export, this one included (1-based). */
    int index = 1;
    double targetRate = 48000.0;
};

/** The file's base name without extension: every token replaced in table order, its control
    characters dropped, trimmed, made a legal file name; an empty result falls back to base name + "_" + the index padded to 3 digits.
    Never empty and never holds a path separator; the caller adds the extension, so a name of dots
    only still names a file inside its folder. */
juce::String expandNamingTemplate (const NamingContext& context, const FileNamingInputs& file);

/** True for a name that must never be used as one path component: empty, or only dots ("." and
    ".." would leave the folder they are meant to be inside). */
bool isUnusablePathComponent (const juce::String& name) noexcept;

/** Folder names for the ten slots, in slot order: the legal form of each name without control
    characters, trimmed; the default slot name ("SLOT" + number) when that is empty or only dots
    and spaces; made unique against lower slots ignoring case with "_02", "_03", ... */
std::array<juce::String, 10> makeSlotFolderNames (const std::array<juce::String, 10>& slotNames);

/** The entry `name` directly inside `folder`, built without any path parsing of `name` (so a
    leading "~" or dots cannot move it). Returns a default-constructed File when `name` is unusable
    as a path component or contains a separator. */
juce::File childInsideFolder (const juce::File& folder, const juce::String& name);

/** Hands out file names for one export: never a name already given in this export (per scope,
    ignoring case) and never a path that exists on disk (files, folders and dangling links). */
class ExportFileNamer
{
public:
    /** extension with its dot, ".wav" or ".aiff". */
    explicit ExportFileNamer (juce::String extension);

    /** base name + extension, or base name + "_NN" + extension with NN = 02, 03, ... for the first
        free one; records scope + "/" + the chosen name. Returns a default File when the base name
        cannot be used inside the folder. */
    juce::File makeUniqueExportFile (const juce::File& folder, const juce::String& scope, const juce::String& baseName);

    const juce::StringArray& getUsedExportNames() const noexcept { return usedExportNames; }

    /** How many names took a number because the folder already held a file (or folder or link) of
        the base name; a number taken only against this export's own names does not count. */
    int getNamesNumberedForExistingFiles() const noexcept { return numberedForExistingFiles; }

private:
    bool isUsed (const juce::String& key) const;

    juce::String extension;
    juce::StringArray usedExportNames;
    int numberedForExistingFiles = 0;
    /** The same keys in lower case: a whole-library export hands out thousands of names, and a
        linear case-insensitive search per name would grow with their square. */
    std::unordered_set<std::string> usedLowerCaseKeys;
};
} // namespace zorvi::exporting
