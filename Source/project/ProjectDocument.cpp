/*
 * Maps sample and source numbers to archive member names, and names given by a document back to
 * files in a staging folder. Both directions go through isProjectMemberName, so the naming side
 * leaves off an extension that the resolving side would refuse. The functions keep no state; only
 * the two checks for existing files touch the disk.
 */
#include "project/ProjectDocument.h"
#include "project/ProjectArchive.h"
#include "project/ProjectFailure.h"
#include "project/ProjectInstrumentState.h"
#include "project/OwnFileRead.h"

#include <stdexcept>

namespace zorvi::project
{
const char* const projectManifestText =
    "{\"format\":\"zorvi\",\"version\":3,\"product\":\"zorvi-quendal\",\"state\":\"project.xml\",\"undo\":false}";

juce::String mediaMemberName (int sampleIndex, bool raw)
{
    return "media/" + juce::String (sampleIndex) + (raw ? "-raw.wav" : ".wav");
}

juce::String sourceMemberName (int sourceIndex, const juce::File& source)
{
    return sourceMemberName (sourceIndex, source.getFileName());
}

juce::String sourceMemberName (int sourceIndex, const juce::String& fileName)
{
    const auto plain = "sources/" + juce::String (sourceIndex);
    // The last full stop counts: "Kick.old.wav" at 3 gives "sources/3.wav", and "Kick" without one
    // gives "sources/3".
    const auto dot = fileName.lastIndexOfChar ('.');
    const auto withExtension = plain + (dot >= 0 ? fileName.substring (dot) : juce::String());
    const auto bytes = withExtension.toStdString();
    return isProjectMemberName (bytes.data(), bytes.size()) ? withExtension : plain;
}

juce::File namedSourceFile (const juce::File& stagingFolder, int sourceIndex, const juce::String& memberName,
                            const juce::String& fileName)
{
    // Recomputing the member name ties the two together: "Kick.wav" at 2 passes only with
    // "sources/2.wav", so the second name cannot carry a different extension from the extracted
    // member.
    if (fileName.isEmpty() || fileName.getNumBytesAsUTF8() > 255 || fileName.containsAnyOf ("/\\")
        || fileName == "." || fileName == ".." || sourceMemberName (sourceIndex, fileName) != memberName)
        return {};
    return stagingFolder.getChildFile ("names").getChildFile (juce::String (sourceIndex)).getChildFile (fileName);
}

juce::File resolveProjectMember (const juce::File& stagingFolder, const juce::String& name, MemberKind kind)
{
    const auto bytes = name.toStdString();
    const bool isStateMember = name == instrumentStateMemberName;
    // The instrument state is excluded from the source kind, so a SOURCE path cannot name it even
    // if its name starts with "sources/".
    const bool ofKind = kind == MemberKind::media    ? name.startsWith ("media/")
                        : kind == MemberKind::source ? name.startsWith ("sources/") && ! isStateMember
                                                     : isStateMember;

    if (! ofKind || ! isProjectMemberName (bytes.data(), bytes.size()))
        failProject (ProjectFailureKind::audioDamaged, "Missing project media");

    // The name is one of the project's own, so the path stays inside the staging folder.
    const auto file = stagingFolder.getChildFile (name);
    if (! file.existsAsFile())
        failProject (ProjectFailureKind::audioDamaged, "Missing project media");
    return file;
}

bool isProjectFile (const juce::File& file)
{
    // What the path leads to now, without opening it: a named pipe or a device answers existsAsFile
    // as well, and opening one could wait for as long as nothing writes to it.
    if (! file.hasFileExtension ("zorvi"))
        return false;
    // No identity for the path counts as a refusal, not an error.
    const auto identity = identifyOwnFile (file);
    return identity.has_value() && identity->regularFile;
}
} // namespace zorvi::project
