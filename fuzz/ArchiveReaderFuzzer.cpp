// libFuzzer target for the project archive reader, built by scripts/fuzz-archive (never by the
// normal build). Every input is read twice, verify-only and extracting into a fresh staging folder;
// the run aborts when the two disagree, when a progress fraction leaves [0, 1), when anything but a
// plain project member appears in the staging folder, or when anything is left outside it.
//
// Built with -DZQ_FUZZ_SEED_MAKER it is instead a small program that writes the seed corpus: real
// archives of our own writer into the folder given as its argument.

#include "project/ProjectArchive.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <sys/stat.h>

namespace
{
std::string messageOf (const juce::File& archive, const juce::File& destination, bool verifyOnly)
{
    try
    {
        zorvi::project::readZip (archive, destination, verifyOnly, [] (float fraction)
        {
            if (! (fraction >= 0.0f && fraction < 1.0f))
                std::abort();
        });
        return "accepted";
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
}

void checkOnlyProjectFilesBelow (const juce::File& root)
{
    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFilesAndDirectories, juce::File::FollowSymlinks::no))
    {
        const auto relative = entry.getFile().getRelativePathFrom (root).toStdString();
        struct stat info {};
        if (::lstat (entry.getFile().getFullPathName().toRawUTF8(), &info) != 0)
            std::abort();

        if (S_ISDIR (info.st_mode))
        {
            if (relative != "media" && relative != "sources")
                std::abort();
        }
        else if (! S_ISREG (info.st_mode) || ! zorvi::project::isProjectMemberName (relative.data(), relative.size()))
        {
            std::abort();
        }
    }
}

// A private working folder; TMPDIR points into it, so staging folders are made there too.
const juce::File& workFolder()
{
    static const juce::File folder = []
    {
        const char* base = std::getenv ("TMPDIR");
        std::string pattern = std::string (base != nullptr ? base : "/tmp") + "/zq-fuzz-XXXXXX";
        if (::mkdtemp (pattern.data()) == nullptr)
            std::abort();
        ::setenv ("TMPDIR", pattern.c_str(), 1);
        std::atexit ([] { juce::File (juce::String (std::getenv ("TMPDIR"))).deleteRecursively(); });
        return juce::File (pattern);
    }();
    return folder;
}
} // namespace

#ifndef ZQ_FUZZ_SEED_MAKER

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto& work = workFolder();
    const auto input = work.getChildFile ("input.zorvi");
    input.deleteFile();
    {
        juce::FileOutputStream out (input);
        out.write (data, size);
    }

    const auto verified = messageOf (input, {}, true);
    std::string extracted;
    {
        zorvi::project::Directory staging;
        extracted = messageOf (input, staging.getFolder(), false);
        checkOnlyProjectFilesBelow (staging.getFolder());
    }

    if (verified != extracted)
        std::abort();

    // Only the input may remain: the staging folder is gone and nothing else was created.
    if (work.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*") != 1)
        std::abort();
    return 0;
}

#else

int main (int argc, char** argv)
{
    if (argc != 2)
        return 2;

    const juce::File seeds { juce::String (juce::CharPointer_UTF8 (argv[1])) };
    seeds.createDirectory();
    const auto& work = workFolder();

    auto stage = [&] (const juce::String& name, const juce::StringPairArray& members)
    {
        const auto folder = work.getChildFile ("staging");
        folder.deleteRecursively();
        for (const auto& key : members.getAllKeys())
        {
            const auto file = folder.getChildFile (key);
            file.getParentDirectory().createDirectory();
            file.replaceWithText (members[key]);
            if (members[key].isEmpty())
                file.create();
        }
        zorvi::project::writeZip (folder, seeds.getChildFile (name));
    };

    juce::StringPairArray one;
    one.set ("manifest.json", "{\"format\":\"zorvi\",\"version\":3}");
    stage ("one-member.zorvi", one);

    juce::StringPairArray full;
    full.set ("manifest.json", "{\"format\":\"zorvi\",\"version\":3,\"product\":\"zorvi-quendal\",\"state\":\"project.xml\",\"undo\":false}");
    full.set ("project.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<ZORVI_PROJECT version=\"3\"/>\r\n");
    full.set ("media/0.wav", juce::String::repeatedString ("RIFF", 40));
    full.set ("media/0-raw.wav", "");
    full.set ("media/1.wav", "x");
    full.set ("sources/0.WAV", "source bytes");
    full.set ("sources/1", "no extension");
    stage ("full.zorvi", full);

    stage ("empty.zorvi", {});
    return 0;
}

#endif
