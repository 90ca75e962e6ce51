/*
 * Turns user text and per-file values into file and folder names, then into paths. Inserted text
 * may hold anything, so the expanded template is cleaned as a whole by legalNameOf, and the result
 * is joined to a folder only through childInsideFolder. ExportFileNamer then numbers a name until
 * it clashes neither with the disk nor with names it handed out before. That memory lives in the
 * object, so the files of one export have to go through the same instance.
 */
#include "export/ExportNaming.h"

#include <cmath>
#include <cstdio>

namespace zorvi::exporting
{
namespace
{
/** One decimal place, rounded from the exact binary value (the C library's %.1f does that). */
juce::String formatOneDecimal (double value)
{
    char text[64];
    std::snprintf (text, sizeof (text), "%.1f", value);
    return juce::String (text);
}
} // namespace

juce::String withoutControlCharacters (const juce::String& text)
{
    juce::String kept;
    kept.preallocateBytes (text.getNumBytesAsUTF8());
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // Tests whole code points, not bytes, so accented letters survive while the control ranges
        // below 0x20 and from 0x7f to 0x9f are dropped.
        if (c >= 0x20 && c != 0x7f && ! (c >= 0x80 && c < 0xa0))
            kept << juce::String::charToString (c);
    }
    return kept;
}

juce::String legalNameOf (const juce::String& text)
{
    // Trimming comes second, because removing a control character can expose spaces at either end.
    return juce::File::createLegalFileName (withoutControlCharacters (text).trim());
}

juce::String makeExportBaseName (const juce::String& exportName)
{
    const auto legal = legalNameOf (exportName);
    return legal.isEmpty() ? juce::String ("autosample") : legal;
}

juce::String resolveNamingTemplate (const juce::String& namingTemplate)
{
    return namingTemplate.trim().isEmpty() ? juce::String (defaultExportNamingTemplate) : namingTemplate;
}

juce::String padNumber (int value, int digits)
{
    auto text = juce::String (value);
    // Longer numbers are never cut: 1000 padded to 3 digits stays 1000.
    if (text.length() < digits)
        text = juce::String::repeatedString ("0", digits - text.length()) + text;
    return text;
}

int midiVelocityForColumn (int column, int columnCount) noexcept
{
    const int v = juce::jmax (1, columnCount);
    // Integer division rounded to nearest; four columns give 32, 64, 95 and 127. The clamp matters
    // for very many columns, where the first would round to 0.
    const int velocity = ((column + 1) * 127 + v / 2) / v;
    return juce::jlimit (1, 127, velocity);
}

juce::String formatSampleRateToken (double rateHz)
{
    const double k = rateHz / 1000.0;
    const double nearest = std::round (k); // halves away from zero
    // 48000 Hz gives 48kHz and 44100 Hz gives 44.1kHz; 11025 Hz keeps one decimal and becomes
    // 11.0kHz.
    if (std::abs (k - nearest) < 0.0001)
        return juce::String ((juce::int64) nearest) + "kHz";
    return formatOneDecimal (k) + "kHz";
}

juce::String formatPeakToken (float peakDb)
{
    const auto text = formatOneDecimal ((double) peakDb) + "dB";
    // The sign follows the unrounded value, so 0.04 reads +0.0dB.
    return peakDb > 0.0f ? "+" + text : text;
}

juce::String expandNamingTemplate (const NamingContext& context, const FileNamingInputs& file)
{
    auto name = context.namingTemplate;
    // Replacements run in sequence on the growing text, so their order matters: a token spelled
    // out inside the base name is expanded by the later lines.
    name = name.replace ("{instrument}", context.baseName);
    name = name.replace ("{slot_name}", file.slotName);
    name = name.replace ("{slot}", file.slotToken);
    name = name.replace ("{velocity}", "V" + juce::String (file.column + 1));
    // The closing brace is part of each search text, so the plain token above leaves the padded
    // form untouched.
    name = name.replace ("{velocity:02}", "V" + padNumber (file.column + 1, 2));
    name = name.replace ("{midi_velocity}", juce::String (midiVelocityForColumn (file.column, context.columnCount)));
    name = name.replace ("{rr}", "RR" + juce::String (file.row + 1));
    name = name.replace ("{rr:02}", "RR" + padNumber (file.row + 1, 2));
    name = name.replace ("{index}", juce::String (file.index));
    name = name.replace ("{index:03}", padNumber (file.index, 3));
    name = name.replace ("{sample_rate}", formatSampleRateToken (file.targetRate));
    name = name.replace ("{peak}", formatPeakToken (file.peakDb));
    name = name.replace ("{date}", context.dateText);
    name = name.replace ("{channel_format}", file.channelFormat);
    name = name.replace ("{mode}", context.modeText);
    name = name.replace ("{lead}", file.isLead ? "LEAD" : "");

    name = legalNameOf (name);
    // A template of only {lead} expands to nothing for a file that is not the lead; index 7 then
    // yields the base name plus _007.
    if (name.isEmpty())
        name = context.baseName + "_" + padNumber (file.index, 3);
    return name;
}

bool isUnusablePathComponent (const juce::String& name) noexcept
{
    return name.isEmpty() || name.containsOnly (".");
}

std::array<juce::String, 10> makeSlotFolderNames (const std::array<juce::String, 10>& slotNames)
{
    std::array<juce::String, 10> folderNames;
    for (size_t s = 0; s < folderNames.size(); ++s)
    {
        // A name of dots (and spaces) only would make a hidden folder, or none at all.
        auto base = legalNameOf (slotNames[s]);
        if (isUnusablePathComponent (base) || base.containsOnly (". "))
            base = "SLOT" + juce::String ((int) s + 1);

        auto candidate = base;
        for (int n = 2;; ++n)
        {
            bool taken = false;
            // Compared without case, since many file systems treat such names as one folder.
            // Piano, piano, Piano_02 become Piano, piano_02, Piano_02_02.
            for (size_t lower = 0; lower < s; ++lower)
                taken = taken || folderNames[lower].equalsIgnoreCase (candidate);
            if (! taken)
                break;
            candidate = base + "_" + padNumber (n, 2);
        }
        folderNames[s] = candidate;
    }
    return folderNames;
}

juce::File childInsideFolder (const juce::File& folder, const juce::String& name)
{
    if (folder == juce::File() || isUnusablePathComponent (name) || name.containsChar ('/'))
        return {};

    // The folder's path is absolute, so the joined path never starts with "~" and never contains a
    // "." or ".." component that the constructor would resolve.
    const auto child = juce::File (folder.getFullPathName().trimCharactersAtEnd ("/") + "/" + name);
    // Last check that the joined path is a direct child; otherwise the caller gets an empty File.
    return child.getParentDirectory() == folder ? child : juce::File();
}

ExportFileNamer::ExportFileNamer (juce::String extensionToUse)
    : extension (std::move (extensionToUse))
{
}

juce::File ExportFileNamer::makeUniqueExportFile (const juce::File& folder, const juce::String& scope, const juce::String& baseName)
{
    auto name = baseName + extension;
    auto file = childInsideFolder (folder, name);
    if (file == juce::File())
        return {};

    // exists() follows links, so a link whose target is gone is caught only by the second test.
    const auto isOnDisk = [] (const juce::File& candidate) { return candidate.exists() || candidate.isSymbolicLink(); };
    const bool usedInThisExport = isUsed (scope + "/" + name);
    bool taken = usedInThisExport || isOnDisk (file);
    // Counts a file once, and only when the disk alone forced the number.
    if (taken && ! usedInThisExport)
        ++numberedForExistingFiles;
    for (int n = 2; taken; ++n)
    {
        name = baseName + "_" + padNumber (n, 2) + extension;
        file = childInsideFolder (folder, name);
        taken = isUsed (scope + "/" + name) || isOnDisk (file);
    }

    usedExportNames.add (scope + "/" + name);
    // Recorded before the file need exist, so the next call already avoids this name.
    usedLowerCaseKeys.insert ((scope + "/" + name).toLowerCase().toStdString());
    return file;
}

bool ExportFileNamer::isUsed (const juce::String& key) const
{
    return usedLowerCaseKeys.count (key.toLowerCase().toStdString()) > 0;
}
} // namespace zorvi::exporting
