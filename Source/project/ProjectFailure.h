#pragma once

#include <exception>
#include <new>
#include <stdexcept>

namespace zorvi::project
{
/** What kind of failure the reading (or writing) of a project file met. It travels with the
    failure from the place that found it to the window, which chooses the words it shows by it:
    the failure's text is the program's own reason, free to change without changing those words. */
enum class ProjectFailureKind
{
    other,              ///< none of those below (a failure of the job itself, a framework's): its text is told
    cannotRead,         ///< the file is missing, or may not be read
    notAFile,           ///< a folder, a named pipe, a device or a socket stands in the project's place
    notAnArchive,       ///< the archive itself: cut short, no archive at all, or one the program did not write
    audioChecksum,      ///< a member's bytes are not the bytes that were saved
    readWrite,          ///< the file could not be read to its end, or the disk could not be read or written
    audioDamaged,       ///< recorded audio the document names is missing or cannot be read
    otherVersion,       ///< the document is of another version of the program, or no project document at all
    stagingUnwritable,  ///< the temporary folder the file is unpacked into cannot be written
    captureRunning,     ///< the program is listening or capturing
    outOfMemory,        ///< too little memory
    changedMeanwhile,   ///< the file changed while it was being read
    documentCheck       ///< one of the saved session's own checks refused a value: its text says which
};

/** A failure of a project file's reading or writing with its kind. Its what() is the reason in
    the program's own words ("Invalid project matrix"), as a std::runtime_error's, so that code
    which only passes the message on (the save's, the other readers') takes it as before. */
class ProjectFailure : public std::runtime_error
{
public:
    ProjectFailure (ProjectFailureKind failureKind, const char* reason) : std::runtime_error (reason), kind (failureKind) {}

    ProjectFailureKind getKind() const noexcept { return kind; }

private:
    ProjectFailureKind kind;
};

/** Throws a ProjectFailure of that kind. */
[[noreturn]] inline void failProject (ProjectFailureKind kind, const char* reason)
{
    throw ProjectFailure (kind, reason);
}

/** The kind a caught failure carries: a ProjectFailure's own, outOfMemory for std::bad_alloc,
    `other` for anything else. */
inline ProjectFailureKind failureKindOf (const std::exception& failure) noexcept
{
    if (const auto* project = dynamic_cast<const ProjectFailure*> (&failure))
        return project->getKind();
    if (dynamic_cast<const std::bad_alloc*> (&failure) != nullptr)
        return ProjectFailureKind::outOfMemory;
    return ProjectFailureKind::other;
}
} // namespace zorvi::project
