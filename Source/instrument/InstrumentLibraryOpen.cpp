#include "instrument/InstrumentLibraryOpen.h"

#include "instrument/HostedVst3State.h"

#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace zorvi
{
std::atomic<void (*) (const juce::File&)> instrumentLibraryOpenedForTests { nullptr };

namespace
{
/** The libraries opened here, by path: each once, then left open. */
std::mutex openedLock;
std::set<std::string> opened;

using LoadedObjects = std::set<ElfW (Addr)>;

/** Where each object the system's loader holds now is placed. */
LoadedObjects listLoadedObjects()
{
    LoadedObjects objects;
    ::dl_iterate_phdr ([] (dl_phdr_info* info, size_t, void* list) {
        static_cast<LoadedObjects*> (list)->insert (info->dlpi_addr);
        return 0;
    },
                       &objects);
    return objects;
}

/** Reads one byte of every page of every readable part of each object not in `before` (the library
    just opened and whatever it brought with it): their pages come from the drive now, on this
    thread, and not when the window's thread first runs their code. */
void readPagesOfObjectsAddedSince (const LoadedObjects& before)
{
    struct Reading
    {
        const LoadedObjects* before;
        uintptr_t pageSize;
    } reading { &before, (uintptr_t) ::sysconf (_SC_PAGESIZE) };
    ::dl_iterate_phdr ([] (dl_phdr_info* info, size_t, void* context) {
        const auto& r = *static_cast<const Reading*> (context);
        if (r.before->count (info->dlpi_addr) > 0)
            return 0;
        for (ElfW (Half) i = 0; i < info->dlpi_phnum; ++i)
        {
            const auto& segment = info->dlpi_phdr[i];
            if (segment.p_type != PT_LOAD || (segment.p_flags & PF_R) == 0 || segment.p_memsz == 0)
                continue;
            const auto start = (uintptr_t) (info->dlpi_addr + segment.p_vaddr);
            const auto end = start + (uintptr_t) segment.p_memsz;
            for (auto page = start & ~(r.pageSize - 1); page < end; page += r.pageSize)
                (void) *reinterpret_cast<const volatile unsigned char*> (page < start ? start : page);
        }
        return 0;
    },
                       &reading);
}
/** Reads the file to its end (into nothing), so that its pages come from the drive now. */
bool readWhole (const std::string& path)
{
    // Without waiting for a writer, should a named pipe have been put there since the look.
    const int descriptor = ::open (path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0)
        return false;
    struct stat status {};
    if (::fstat (descriptor, &status) != 0 || ! S_ISREG (status.st_mode))
    {
        ::close (descriptor);
        return false;
    }
    std::vector<char> piece (1 << 20);
    ssize_t got = 0;
    while ((got = ::read (descriptor, piece.data(), piece.size())) > 0 || (got < 0 && errno == EINTR))
    {
    }
    ::close (descriptor);
    return got == 0;
}
} // namespace

juce::File getVst3LibraryOfBundle (const juce::String& bundlePath)
{
    struct utsname machine {};
    if (::uname (&machine) != 0)
        return {};
    // As the framework's hosting makes it: the bundle's path made a File twice, then its children.
    const juce::File bundle (juce::File (bundlePath).getFullPathName());
    return bundle.getChildFile ("Contents")
        .getChildFile (juce::String (machine.machine) + "-linux")
        .getChildFile (bundle.getFileNameWithoutExtension() + ".so");
}

juce::String openInstrumentLibraryAhead (const juce::PluginDescription& description)
{
    // Anything else is left to the framework as it was: it refuses a path without the extension
    // before it looks at the drive.
    if (description.pluginFormatName != "VST3" || ! juce::File::isAbsolutePath (description.fileOrIdentifier)
        || ! juce::File::createFileWithoutCheckingPath (description.fileOrIdentifier).hasFileExtension (".vst3"))
        return {};

    // What the framework says itself when the bundle is gone, and when it cannot open its library.
    const juce::String bundleGone = "No compatible plug-in format exists for this plug-in";
    const juce::String notOpened = "Unable to load VST-3 plug-in file";

    struct stat status {};
    if (::stat (description.fileOrIdentifier.toRawUTF8(), &status) != 0)
        return bundleGone;
    const auto library = getVst3LibraryOfBundle (description.fileOrIdentifier);
    if (library == juce::File())
        return notOpened;
    const auto path = library.getFullPathName().toStdString();
    if (::stat (path.c_str(), &status) != 0)
        return notOpened;
    // A named pipe or a device put where the library was would hold the open until something wrote
    // to it.
    if (! S_ISREG (status.st_mode))
        return "Failed to instantiate VST3";

    {
        const std::lock_guard<std::mutex> lock (openedLock);
        if (opened.count (path) > 0)
        {
            juce::setVST3BundleOpenedAhead (description.fileOrIdentifier);
            return {};
        }
    }
    // Read once whole before the open: the system's loader holds a lock of the whole process while
    // it opens a library (every other thread's open, and its look-up of a function in any library,
    // waits for it), so a drive that stops answering had better hold this read than the open.
    if (! readWhole (path))
        return notOpened;
    const auto before = listLoadedObjects();
    // The framework's own flags, so that its open finds this one and changes nothing of it.
    if (::dlopen (path.c_str(), RTLD_LOCAL | RTLD_NOW) == nullptr)
        return notOpened;
    readPagesOfObjectsAddedSince (before);
    {
        const std::lock_guard<std::mutex> lock (openedLock);
        opened.insert (path);
    }
    // The hosting then neither looks at the bundle again nor changes into its folder on the
    // window's thread when it creates the instance.
    juce::setVST3BundleOpenedAhead (description.fileOrIdentifier);
    if (auto* hook = instrumentLibraryOpenedForTests.load())
        hook (library);
    return {};
}
} // namespace zorvi
