#pragma once

#include <JuceHeader.h>

namespace zorvi::project
{
/** The temporary file a save packs its archive into: a new file in the target's folder, named
    after the target with "_temp", random hexadecimal digits and the target's extension, created
    exclusively (an existing file of that name is never taken over). `replaceTarget` moves it over
    the target with one rename(2), so at every moment the target is either the complete previous
    file or the complete new one, and then forces the folder entry to disk. The destructor deletes
    the file unless it replaced the target.

    Owned by the save on its job thread; not copyable. Throws std::runtime_error. */
class ReplacementFile
{
public:
    /** Throws "Cannot write project" when no such file can be created. */
    explicit ReplacementFile (const juce::File& target);
    ~ReplacementFile();

    ReplacementFile (const ReplacementFile&) = delete;
    ReplacementFile& operator= (const ReplacementFile&) = delete;

    const juce::File& getFile() const noexcept { return file; }

    /** The caller has written and verified the file, and forced it to disk. Throws "Cannot replace
        project; previous file was preserved" when the rename fails; the target is then untouched.
        The previous file's blocks are freed by the system once a thread of its own lets it go. */
    void replaceTarget();

private:
    juce::File target, file;
    bool replaced = false;
};

/** Writes the element in the framework's default XML text form into a ReplacementFile beside
    `target`, forces it to disk and moves it over the target. False, with the target as it was
    (a folder in its place included), when anything fails. */
bool writeXmlReplacing (const juce::XmlElement& element, const juce::File& target);
} // namespace zorvi::project
