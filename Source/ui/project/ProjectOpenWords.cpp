/*
 * Turns the kind of a failed open into one sentence for the user. Most kinds have a fixed sentence
 * around the file's name; the reason text is used in just two places, in brackets after a failed
 * document check and at the end for a failure with no sentence of its own. The result depends on
 * the arguments alone.
 */
#include "ui/project/ProjectOpenWords.h"

namespace zorvi::ui
{
juce::String projectOpenFailureText (const juce::File& file, zorvi::project::ProjectFailureKind kind, const juce::String& reason)
{
    using Kind = zorvi::project::ProjectFailureKind;
    const auto name = file.getFileName();
    // There is no default case, so a kind without a case here leaves the switch as Kind::other
    // does and gets the general wording below, never an empty text.
    switch (kind)
    {
        case Kind::cannotRead:
            return name + " cannot be read: it is missing, or you are not allowed to read it.";
        case Kind::notAFile:
            return name + " is not a Zorvi Quendal project file.";
        case Kind::notAnArchive:
            return name + " is not a Zorvi Quendal project, or it is damaged or incomplete.";
        case Kind::audioChecksum:
            return name + " is damaged: its recorded audio is not what was saved.";
        case Kind::readWrite:
            return name + " could not be read to its end: the file is damaged, or the disk could not be read or written.";
        case Kind::audioDamaged:
            return name + " is damaged: recorded audio it names is missing or cannot be read.";
        case Kind::otherVersion:
            return name + " was saved by another version of Zorvi Quendal, or it is not a Zorvi Quendal project.";
        case Kind::stagingUnwritable:
            return name + " could not be unpacked: the temporary folder cannot be written (is the disk full?).";
        case Kind::captureRunning:
            return "Pause capture before opening " + name + ".";
        case Kind::outOfMemory:
            return "There is not enough memory to open " + name + ".";
        case Kind::changedMeanwhile:
            return name + " changed while it was being opened (another program wrote to it). Open it again.";
        // The reason lands in the middle of a sentence, so its first letter is lowered: "Cell 3 is
        // empty" reads "(cell 3 is empty)". A reason of one letter works too, as substring (1) is
        // then empty.
        case Kind::documentCheck:
            // The file is damaged; the check says where.
            if (reason.isNotEmpty())
                return name + " is damaged: its saved session cannot be read back (" + reason.substring (0, 1).toLowerCase()
                       + reason.substring (1) + ").";
            return name + " is damaged: its saved session cannot be read back.";
        case Kind::other:
            break;
    }
    // No reason, or one of no kind known here (a failure of the job itself, say): the file and the reason.
    if (reason.isEmpty())
        return name + " could not be opened.";
    // The full stop is added here, so a reason that brings its own would show two.
    return name + " could not be opened: " + reason + ".";
}
} // namespace zorvi::ui
