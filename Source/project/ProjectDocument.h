#pragma once

#include "project/CheckedXml.h"

// What the save and the open share of the project file's format: the manifest, the
// member names of the media and the imported sources, and the resolution of a member name that the
// document gives. The XML members are read with CheckedXml.h. Pure functions of their inputs; any
// thread. Failures are std::runtime_error with the user message.
namespace zorvi::project
{
/** The manifest member's whole text: the same 91 bytes for every project, no line break. */
extern const char* const projectManifestText;

/** "media/<n>.wav", or "media/<n>-raw.wav" for the raw capture of sample n. */
juce::String mediaMemberName (int sampleIndex, bool raw);

/** "sources/<k>" followed by the source file's extension, case kept ("Kick In.WAV" at 2 gives
    "sources/2.WAV"). An extension that a project member name cannot hold (more than eight
    characters, or anything but ASCII letters and digits after the full stop) is left off: the
    copy is then read by its content alone. */
juce::String sourceMemberName (int sourceIndex, const juce::File& source);

/** The same for a bare file name ("Kick In.WAV"). */
juce::String sourceMemberName (int sourceIndex, const juce::String& fileName);

/** Where the open gives an extracted source a second name, its own file name (the SOURCE "name"), so that
    the stems show their names and a later save writes the same names again: "names/<k>/<name>" in
    the staging folder, when the name is a plain file name (not empty, at most 255 bytes, no folder
    separator, not "." or "..") whose extension gives the same member name. Otherwise the empty
    file, and the source stays under its member name. */
juce::File namedSourceFile (const juce::File& stagingFolder, int sourceIndex, const juce::String& memberName,
                            const juce::String& fileName);

/** What a member name given by the document may name. */
enum class MemberKind
{
    media,
    source,
    /** The hosted instrument's state stored on its own (ProjectInstrumentState.h). */
    instrumentState
};

/** The staged file of a member named by the document ("audio", "raw", a SOURCE's "path", an
    INSTRUMENT's "stateMember"). The name must be one the project writes for that kind (tested
    before any path is built, so nothing can climb out of the staging folder or name the document
    itself) and the file must exist there as a plain file; otherwise "Missing project media". */
juce::File resolveProjectMember (const juce::File& stagingFolder, const juce::String& name, MemberKind kind);

/** The largest hosted-instrument state a project document holds itself ("state"): 48 MiB, the most
    a document within maxProjectXmlBytes (64 MiB of text) can carry as base64. An open refuses a
    project whose INSTRUMENT state declares more. The program writes larger states as members of
    their own (ProjectInstrumentState.h). */
constexpr size_t maxInstrumentStateBytes = (size_t) maxProjectXmlBytes / 4 * 3;

/** Whether an open may take the file: an existing regular file (not a folder, a named pipe, a
    device or a socket; a link counts as what it leads to) with the extension "zorvi" in any letter
    case. Looks at the path without opening it, so it never waits. */
bool isProjectFile (const juce::File& file);

} // namespace zorvi::project
