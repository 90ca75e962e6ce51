#include "project/KeptProjects.h"
#include "project/ProjectDocument.h"
#include "project/ReadLimits.h"
#include "project/SettingsPresets.h"

#include <algorithm>
#include <sys/stat.h>

namespace zorvi::project
{
const char* const keptProjectsTitle = "TAKES KEPT";

namespace
{
/** The record of the kept projects the next start tells. */
juce::File getKeptProjectsRecord()
{
    return getProgramDataFolder().getChildFile ("KeptProjects.untold");
}

/** The largest record read: a full path of the longest kind for every project one start tells, a
    few times over. */
constexpr juce::int64 maxRecordBytes = (juce::int64) (maxPathBytes + 2) * maxToldKeptProjects * 4;
} // namespace

juce::File getProgramDataFolder()
{
    return getUserPresetsFile().getParentDirectory();
}

juce::File makeKeptProjectFile (juce::Time when)
{
    const auto folder = getProgramDataFolder();
    const auto stem = "Untitled takes " + when.formatted ("%Y-%m-%d %H-%M-%S");
    auto candidate = folder.getChildFile (stem + ".zorvi");
    for (int n = 2; candidate.exists() && n < 1000; ++n)
        candidate = folder.getChildFile (stem + " " + juce::String (n) + ".zorvi");
    return candidate;
}

bool recordKeptProject (const juce::File& keptProject)
{
    const auto record = getKeptProjectsRecord();
    if (! record.getParentDirectory().createDirectory())
        return false;
    juce::FileOutputStream out (record); // appends
    if (! out.openedOk())
        return false;
    out.writeText (keptProject.getFullPathName() + "\n", false, false, nullptr);
    out.flush();
    return ! out.getStatus().failed();
}

std::vector<juce::File> takeRecordedKeptProjects()
{
    const auto record = getKeptProjectsRecord();
    struct stat entry {};
    if (::lstat (record.getFullPathName().toRawUTF8(), &entry) != 0 || ! S_ISREG (entry.st_mode) || entry.st_size > maxRecordBytes)
        return {};

    juce::StringArray lines;
    lines.addLines (record.loadFileAsString());
    record.deleteFile();

    std::vector<juce::File> kept;
    for (const auto& line : lines)
    {
        const auto path = line.trim();
        if (path.isEmpty() || ! fitsPathLength (path) || ! juce::File::isAbsolutePath (path))
            continue;
        const juce::File file (path);
        if (isProjectFile (file) && std::find (kept.begin(), kept.end(), file) == kept.end())
            kept.push_back (file);
    }
    if (kept.size() > (size_t) maxToldKeptProjects)
        kept.erase (kept.begin(), kept.end() - maxToldKeptProjects);
    return kept;
}

juce::String describeKeptProjects (const std::vector<juce::File>& keptProjects)
{
    if (keptProjects.empty())
        return {};
    // The file's name on a line of its own: a whole path is one word no dialog line can hold.
    auto text = juce::String ("When the system ended Zorvi Quendal, the recorded takes of an untitled project were kept as a project in the "
                              "program's data folder:\n")
                + keptProjects.back().getFileName();
    if (keptProjects.size() > 1)
        text << "\n" << juce::String ((int) keptProjects.size() - 1) << " more " << (keptProjects.size() == 2 ? "is" : "are")
             << " in the same folder.";
    return text + "\nOpen it now?";
}
} // namespace zorvi::project
