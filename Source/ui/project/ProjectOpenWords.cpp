#include "ui/project/ProjectOpenWords.h"

#include <initializer_list>

namespace zorvi::ui
{
const juce::StringArray& projectDocumentCheckReasons()
{
    static const juce::StringArray reasons {
        "Missing Dynamics settings", "Invalid project matrix", "Too many project samples", "Invalid sample metadata",
        "Auto Trim anchor outside raw audio", "Invalid sample routing", "Project exceeds matrix capacity",
        "Invalid recording counter", "Missing project matrix", "Invalid matrix reference", "Invalid matrix assignment",
        "Invalid saved retake range", "Missing source metadata", "Too many source files", "Too many source hits",
        "Invalid Punch bounds", "Invalid Punch checkpoint", "Invalid Punch position", "Invalid Punch corridor",
        "Invalid dynamics settings", "Invalid applied dynamics settings", "Invalid project number",
        "Invalid Auto Trim anchor", "Invalid instrument state", "Invalid source metadata", "Invalid source bit depth",
        "Invalid dynamics gain"
    };
    return reasons;
}

juce::String projectOpenFailureText (const juce::File& file, const juce::String& reason)
{
    const auto name = file.getFileName();
    const auto isOneOf = [&reason] (std::initializer_list<const char*> reasons) {
        for (const auto* known : reasons)
            if (reason == known)
                return true;
        return false;
    };

    if (isOneOf ({ "Cannot open project" }))
        return name + " cannot be read: it is missing, or you are not allowed to read it.";
    // A folder, a named pipe, a device or a socket in a project's place.
    if (isOneOf ({ "Not a project file" }))
        return name + " is not a Zorvi Quendal project file.";
    // The archive itself: cut short, not an archive at all, or one this program did not write.
    if (isOneOf ({ "Truncated project", "Missing project commit record", "Invalid project member header", "Empty project",
                   "Unsupported project archive profile", "Truncated member name", "Unsafe or duplicate project path",
                   "Invalid project extra field", "Missing ZIP64 size", "Invalid media size", "Too many project members" }))
        return name + " is not a Zorvi Quendal project, or it is damaged or incomplete.";
    if (isOneOf ({ "Project checksum mismatch" }))
        return name + " is damaged: its recorded audio is not what was saved.";
    if (isOneOf ({ "Project media read/write failed" }))
        return name + " could not be read to its end: the file is damaged, or the disk could not be read or written.";
    if (isOneOf ({ "Missing project media", "Cannot decode project audio", "Invalid project audio", "Audio object too large",
                   "Unsupported waveform encoding", "Invalid waveform value", "Invalid waveform block" }))
        return name + " is damaged: recorded audio it names is missing or cannot be read.";
    if (isOneOf ({ "Unsupported project format or version", "Unsupported project settings version" }))
        return name + " was saved by another version of Zorvi Quendal, or it is not a Zorvi Quendal project.";
    if (isOneOf ({ "Cannot create project staging directory", "Cannot collect project media", "Cannot restore project media",
                   "Cannot stage audio", "Cannot stage instrument state" }))
        return name + " could not be unpacked: the temporary folder cannot be written (is the disk full?).";
    if (isOneOf ({ "Pause capture before opening a project" }))
        return "Pause capture before opening " + name + ".";
    if (isOneOf ({ "Not enough memory to open project" }))
        return "There is not enough memory to open " + name + ".";
    // The document's own checks: the file is damaged; the check says where.
    if (projectDocumentCheckReasons().contains (reason))
        return name + " is damaged: its saved session cannot be read back (" + reason.substring (0, 1).toLowerCase()
               + reason.substring (1) + ").";
    // No reason, or one not known here (a failure of the job itself, say): the file and the reason.
    if (reason.isEmpty())
        return name + " could not be opened.";
    return name + " could not be opened: " + reason + ".";
}
} // namespace zorvi::ui
