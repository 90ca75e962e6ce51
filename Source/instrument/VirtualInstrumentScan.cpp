// The isolated VST3 scan: the plug-in cache, the host's scan task that hands one plug-in file at a
// time to a worker process, and the worker mode itself. A plug-in that crashes or hangs while it is
// examined takes only its worker down.

#include "instrument/VirtualInstrumentHost.h"
#include "project/CheckedXml.h"
#include "project/OwnFileRead.h"
#include "project/UnreadableFiles.h"
#include "project/XmlLists.h"
#include "ui/toolkit/CountText.h"
#include "ui/toolkit/UiPreferences.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unordered_set>
#include <unistd.h>

extern char** environ;

namespace zorvi
{
namespace
{
const char* const cacheKey = "virtualInstrumentVST3CacheV1";
const char* const workerFlag = "--zorvi-vst3-scan-worker";
constexpr int pollIntervalMs = 2;
constexpr int waitSliceMs = 100;

juce::File getScanFolder()
{
    return ui::getUserLibraryFolder().getChildFile ("TOVRIN Sound/Zorvi Quendal");
}

/** The non-blank entries of a file list, each path once (the first occurrence stays). */
juce::StringArray cleanFileList (const juce::StringArray& files)
{
    juce::StringArray cleaned;
    std::unordered_set<juce::String> seen;
    for (const auto& file : files)
        if (file.trim().isNotEmpty() && seen.insert (file).second)
            cleaned.add (file);
    return cleaned;
}

/** Holds an exclusive lock on the sibling ".lock" file of the scan request while one worker runs,
    so that two copies of the program never hand each other's workers their requests. */
class ScanRequestLock
{
public:
    /** Waits for the lock, polling, until it is free or shouldStop says so. */
    ScanRequestLock (const juce::File& requestFile, const std::function<bool()>& shouldStop)
    {
        const auto path = requestFile.getFullPathName() + ".lock";
        descriptor = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (descriptor < 0)
            return;
        while (::flock (descriptor, LOCK_EX | LOCK_NB) != 0)
        {
            if (errno != EWOULDBLOCK && errno != EINTR)
                return;
            if (shouldStop())
                return;
            std::this_thread::sleep_for (std::chrono::milliseconds (waitSliceMs));
        }
        locked = true;
    }

    ~ScanRequestLock()
    {
        if (descriptor >= 0)
            ::close (descriptor); // releases the lock
    }

    bool isLocked() const noexcept { return locked; }

private:
    int descriptor = -1;
    bool locked = false;
};

/** One worker process: started with exactly two arguments, its output and errors going to
    /dev/null, and no descriptor of this process beyond the standard ones. */
class WorkerProcess
{
public:
    bool start (const juce::File& executable)
    {
        posix_spawn_file_actions_t actions;
        if (::posix_spawn_file_actions_init (&actions) != 0)
            return false;
        ::posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_adddup2 (&actions, 1, 2);
        ::posix_spawn_file_actions_addclosefrom_np (&actions, 3);

        const auto path = executable.getFullPathName();
        std::string program (path.toRawUTF8());
        std::string flag (workerFlag);
        char* arguments[] = { program.data(), flag.data(), nullptr };
        const int result = ::posix_spawn (&pid, program.c_str(), &actions, nullptr, arguments, environ);
        ::posix_spawn_file_actions_destroy (&actions);
        if (result != 0)
            pid = -1;
        return pid > 0;
    }

    /** True once it has ended; status then holds its wait status. */
    bool poll()
    {
        if (pid <= 0)
            return true;
        const pid_t done = ::waitpid (pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD))
        {
            pid = -1;
            return true;
        }
        return false;
    }

    /** SIGKILL, then reaped, so that no zombie stays behind. */
    void kill()
    {
        if (pid <= 0)
            return;
        ::kill (pid, SIGKILL);
        while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
        {
        }
        pid = -1;
    }

    ~WorkerProcess() { kill(); }

    /** Whether it ended with exit code 0; not after a non-zero code, a signal or the kill. */
    bool succeeded() const noexcept { return WIFEXITED (status) && WEXITSTATUS (status) == 0; }

private:
    pid_t pid = -1;
    int status = 0;
};
} // namespace

//==============================================================================
juce::PropertiesFile::Options getHostPreferencesOptions()
{
    return ui::getUiPreferencesOptions();
}

juce::File getDeadMansPedalFile()
{
    return getScanFolder().getChildFile ("VST3ScanDeadMansPedal.txt");
}

juce::File getScanRequestFile()
{
    return getDeadMansPedalFile().getSiblingFile ("VST3ScanRequest.txt");
}

namespace
{
const char* const libraryTag = "LIBRARY";

/** The library files a plug-in path stands for: every shared library inside a bundle folder, or the
    file itself. A plug-in updated in place changes these, not the bundle folder's own time. */
juce::String makeLibraryFingerprint (const juce::String& path)
{
    const auto file = juce::File::createFileWithoutCheckingPath (path);
    juce::Array<juce::File> libraries;
    if (file.isDirectory())
        libraries = file.findChildFiles (juce::File::findFiles, true, "*.so");
    else if (file.existsAsFile())
        libraries.add (file);
    libraries.sort();
    juce::StringArray parts;
    for (const auto& library : libraries)
        parts.add (library.getRelativePathFrom (file) + ":" + juce::String (library.getLastModificationTime().toMilliseconds()) + ":"
                   + juce::String (library.getSize()));
    return parts.joinIntoString ("|");
}

/** The LIBRARY entries of a stored cache text, which the known-plug-in list itself does not keep. */
std::vector<std::unique_ptr<juce::XmlElement>> storedLibraryEntries (const juce::String& cacheText)
{
    std::vector<std::unique_ptr<juce::XmlElement>> entries;
    if (const auto xml = project::parseCheckedXml (cacheText))
        for (auto* child : xml->getChildWithTagNameIterator (libraryTag))
            entries.push_back (std::make_unique<juce::XmlElement> (*child));
    return entries;
}

/** The most LIBRARY entries kept: one per plug-in file a worker was handed, listed or skipped. */
constexpr size_t maxLibraryEntries = (size_t) KnownPlugins::maxLibraryEntries;

/** Writes the list with the stored LIBRARY entries; `scannedFile` (when not empty) gets the
    fingerprint its libraries have now. Linear in the list and the entries: each element goes after
    the last, found once. */
void saveKnownPluginList (const KnownPlugins& list, const juce::String& scannedFile)
{
    auto xml = list.createXml();
    ui::updateUiPreferences ([&xml, &scannedFile] (juce::PropertySet& properties) {
        project::ChildAppender appender (*xml);
        auto stored = storedLibraryEntries (properties.getValue (cacheKey));
        // The entries of files no longer installed stay until the most are kept; the oldest go first.
        const size_t room = maxLibraryEntries - (scannedFile.isNotEmpty() ? 1 : 0);
        size_t keptEntries = 0;
        for (auto& entry : stored)
            keptEntries += entry->getStringAttribute ("file") != scannedFile ? 1 : 0;
        size_t toSkip = keptEntries > room ? keptEntries - room : 0;
        for (auto& entry : stored)
        {
            if (entry->getStringAttribute ("file") == scannedFile)
                continue;
            if (toSkip > 0)
            {
                --toSkip;
                continue;
            }
            appender.append (entry.release());
        }
        if (scannedFile.isNotEmpty())
        {
            auto* entry = appender.createNew (libraryTag);
            entry->setAttribute ("file", scannedFile);
            entry->setAttribute ("fingerprint", makeLibraryFingerprint (scannedFile));
        }
        properties.setValue (cacheKey, xml->toString());
    });
}

/** The cache's library fingerprints by plug-in file. Read once per scan: a worker only rewrites the
    entry of the file it was handed, which has been looked up by then. */
std::map<juce::String, juce::String> storedLibraryFingerprints()
{
    juce::String text;
    ui::readUiPreferences ([&text] (juce::PropertySet& properties) { text = properties.getValue (cacheKey); });
    std::map<juce::String, juce::String> fingerprints;
    for (const auto& entry : storedLibraryEntries (text))
        fingerprints.emplace (entry->getStringAttribute ("file"), entry->getStringAttribute ("fingerprint"));
    return fingerprints;
}

/** Whether the stored fingerprint of the file's libraries is the one they have now. */
bool isLibraryUnchanged (const std::map<juce::String, juce::String>& storedFingerprints, const juce::String& file)
{
    const auto stored = storedFingerprints.find (file);
    return stored != storedFingerprints.end() && stored->second == makeLibraryFingerprint (file);
}
} // namespace

void saveKnownPluginList (const KnownPlugins& list)
{
    saveKnownPluginList (list, {});
}

void saveKnownPluginList (const juce::KnownPluginList& list)
{
    saveKnownPluginList (KnownPlugins::from (list), {});
}

bool loadKnownPluginList (KnownPlugins& list)
{
    juce::String text;
    ui::readUiPreferences ([&text] (juce::PropertySet& properties) { text = properties.getValue (cacheKey); });
    const auto xml = project::parseCheckedXml (text);
    return xml != nullptr && list.readFrom (*xml);
}

juce::String makeScanCountsText (int found, int scanned)
{
    return "Found " + ui::countText (found, "VST3 instrument", "VST3 instruments") + "  /  Scanned "
           + ui::countText (scanned, "VST3 file", "VST3 files");
}

juce::StringArray ScanReport::skippedNames() const
{
    juce::StringArray names;
    for (const auto& file : skippedFiles)
        names.add (juce::File::createFileWithoutCheckingPath (file).getFileName());
    return names;
}

juce::String makeScanCompletionText (const ScanReport& report)
{
    auto text = makeScanCountsText (report.found, report.scanned);
    if (! report.skippedFiles.isEmpty())
        text << "  /  Skipped " << report.skippedFiles.size() << ": " << report.skippedNames().joinIntoString (", ");
    return text;
}

//==============================================================================
int runVst3ScanWorker()
{
    // The worker has no window to tell the user in: a preferences file it cannot read is left for
    // the window's process, which keeps it aside when it next writes the file.
    project::leaveUnreadableFilesInPlace();
    // Nor a window to freeze: its one write of the list may wait for the preferences' lock.
    ui::letMessageThreadWaitForSettingsLocks();

    juce::VST3PluginFormat format;
    KnownPlugins list;
    loadKnownPluginList (list);

    const auto pedal = getDeadMansPedalFile();
    pedal.getParentDirectory().createDirectory();

    // Only a regular file is read: a named pipe in its place would hold the worker until it is killed
    // (and the file it was handed taken for a hang).
    const auto request = getScanRequestFile();
    juce::MemoryBlock requestBytes;
    project::readOwnFile (request, 64 * 1024, requestBytes);
    // As the host writes it: UTF-16 after its byte-order mark.
    const auto text = juce::String::createStringFromData (requestBytes.getData(), (int) requestBytes.getSize());
    juce::StringArray lines;
    for (const auto& line : juce::StringArray::fromLines (text))
        if (line.trim().isNotEmpty())
            lines.add (line);
    if (lines.size() != 1)
        return 3;

    // A file handed to a worker is examined afresh: what the list holds for it may describe an
    // older library, and a file skipped before is only handed over again to be tried again (its
    // library changed, or the user asked), so neither the blacklist nor the crash marker keeps it.
    list.removeTypesFor (lines[0]);
    list.removeFromBlacklist (lines[0]);
    if (pedal.existsAsFile())
    {
        juce::StringArray crashed;
        pedal.readLines (crashed);
        crashed.removeEmptyStrings();
        if (crashed.contains (lines[0]))
        {
            crashed.removeString (lines[0]);
            pedal.replaceWithText (crashed.joinIntoString ("\n"), true, true, "\n");
        }
    }
    {
        // The framework's scanner works on a list of its own kind, which takes time in the square of
        // its length: it is given one that holds only what this scan adds (the file's types, and the
        // files an earlier worker died on, which creating the scanner blacklists), and that is added
        // to the cached list afterwards. It finds no type of the file either way, nor the file
        // blacklisted, as the cached list holds neither any more.
        juce::KnownPluginList scanned;
        {
            juce::PluginDirectoryScanner scanner (scanned, format, format.getDefaultLocationsToSearch(), true, pedal, false);
            scanner.setFilesOrIdentifiersToScan (lines);
            juce::String name;
            while (scanner.scanNextFile (true, name))
            {
            }
        }
        for (const auto& type : scanned.getTypes())
            list.addType (type);
        for (const auto& file : scanned.getBlacklistedFiles())
            list.addToBlacklist (file);
    }

    saveKnownPluginList (list, lines[0]);
    request.deleteFile();
    return 0;
}

//==============================================================================
juce::String VirtualInstrumentHost::getScanStatus() const
{
    const std::lock_guard<std::mutex> lock (scanStatusMutex);
    return scanStatus;
}

std::optional<ScanReport> VirtualInstrumentHost::takeUntoldScanReport()
{
    if (lastScanReportTold)
        return std::nullopt;
    lastScanReportTold = true;
    return lastScanReport;
}

void VirtualInstrumentHost::setScanStatus (const juce::String& text)
{
    const std::lock_guard<std::mutex> lock (scanStatusMutex);
    scanStatus = text;
}

void VirtualInstrumentHost::startScanAsync (const juce::StringArray* files, std::function<void (bool, const juce::String&)> onDone,
                                            bool retrySkipped)
{
    if (scanRunning.exchange (true))
    {
        if (onDone)
            onDone (false, "A VST3 scan is already running");
        return;
    }

    bool hasVst3 = false;
    for (auto* format : formatManager.getFormats())
        hasVst3 = hasVst3 || format->getName() == "VST3";
    if (! hasVst3)
    {
        scanRunning = false;
        if (onDone)
            onDone (false, "VST3 hosting is not available in this build");
        return;
    }

    if (scanFuture.valid())
        scanFuture.wait();
    setScanStatus ({});

    scanFuture = std::async (std::launch::async, &VirtualInstrumentHost::runScan, lifetime,
                             files != nullptr ? *files : juce::StringArray(), scanWorkerExecutable,
                             scanWorkerTimeLimitMs, retrySkipped, std::move (onDone));
}

void VirtualInstrumentHost::runScan (std::shared_ptr<AsyncLifetime> token, juce::StringArray files, juce::File executable,
                                     int timeLimitMs, bool retrySkipped, std::function<void (bool, const juce::String&)> onDone)
{
    const auto cancelled = [&token] {
        auto* host = token->host.load();
        return host == nullptr || host->shuttingDown.load();
    };
    const auto setStatus = [&token] (const juce::String& text) {
        if (auto* host = token->host.load())
            host->setScanStatus (text);
    };

    juce::VST3PluginFormat format;
    if (files.isEmpty())
        files = format.searchPathsForPlugins (format.getDefaultLocationsToSearch(), true, false);
    files = cleanFileList (files);

    bool ok = true;
    juce::String text;
    ScanReport report;
    const auto request = getScanRequestFile();

    if (cancelled())
    {
        ok = false;
        text = "VST3 scan cancelled";
    }
    else
    {
        KnownPlugins list;
        loadKnownPluginList (list);
        getDeadMansPedalFile().getParentDirectory().createDirectory();
        // The crash marker is read by every worker's scanner, which would wait on a named pipe (or
        // anything else that is no regular file) in its place until it is killed: kept aside, told.
        if (const auto pedal = project::identifyOwnFile (getDeadMansPedalFile()); pedal.has_value() && ! pedal->regularFile)
            project::setAsideUnreadableFile (getDeadMansPedalFile());

        const auto libraryFingerprints = storedLibraryFingerprints();
        juce::String error;
        for (const auto& file : files)
        {
            if (cancelled())
            {
                error = "VST3 scan cancelled";
                break;
            }
            // Up to date only when the bundle and the libraries inside it are as scanned: a plug-in
            // updated in place keeps its bundle folder's time. A file skipped before waits for a
            // new library, or for the user to ask again.
            const bool libraryUnchanged = isLibraryUnchanged (libraryFingerprints, file);
            if (list.isBlacklisted (file) ? ! retrySkipped && libraryUnchanged : list.isListingUpToDate (file, format) && libraryUnchanged)
                continue;

            setStatus (juce::File::createFileWithoutCheckingPath (file).getFileNameWithoutExtension());

            const ScanRequestLock requestLock (request, cancelled);
            if (! requestLock.isLocked())
            {
                error = cancelled() ? "VST3 scan cancelled" : "Could not write the VST3 scan request";
                break;
            }
            // A request that did not reach the disk would make the worker refuse it and this file
            // be blacklisted for nothing.
            if (! request.replaceWithText (file, true, true, nullptr))
            {
                error = "Could not write the VST3 scan request";
                break;
            }

            WorkerProcess worker;
            if (! worker.start (executable))
            {
                error = "Could not launch the isolated VST3 scanner";
                break;
            }

            const int slices = juce::jmax (1, timeLimitMs / waitSliceMs);
            bool ended = false;
            for (int slice = 0; ! ended; ++slice)
            {
                for (int waited = 0; waited < waitSliceMs && ! ended; waited += pollIntervalMs)
                {
                    ended = worker.poll();
                    if (! ended)
                        std::this_thread::sleep_for (std::chrono::milliseconds (pollIntervalMs));
                }
                if (ended)
                    break;
                if (cancelled())
                {
                    worker.kill();
                    error = "VST3 scan cancelled";
                    break;
                }
                if (slice + 1 >= slices)
                {
                    worker.kill(); // a hang: skipped like a crash
                    ended = true;
                }
            }
            if (error.isNotEmpty())
                break;

            // A worker that failed, died (a crash or the kill of a hang) or found nothing in the
            // file: the file is skipped, with its libraries' fingerprint, so that it is tried
            // again once they change. What an earlier scan listed for it goes: its library is no
            // longer the one described, and loading it in this process might crash it.
            // Every file handed to a worker was scanned, whatever the worker made of it.
            ++report.scanned;
            bool listed = false;
            if (worker.succeeded())
            {
                loadKnownPluginList (list);
                listed = list.hasTypeFor (file);
            }
            if (! listed)
            {
                list.removeTypesFor (file);
                list.addToBlacklist (file);
                saveKnownPluginList (list, file);
                report.skippedFiles.add (file);
            }
        }

        {
            const ScanRequestLock requestLock (request, [] { return true; });
            if (requestLock.isLocked())
                request.deleteFile();
        }

        if (error.isNotEmpty())
        {
            ok = false;
            text = error;
        }
    }

    // What the workers left in the cache is read here, off the window's thread; the completion
    // only installs it.
    std::shared_ptr<KnownList> known;
    if (ok)
        if (auto read = KnownList::readCache())
            known = std::make_shared<KnownList> (std::move (*read));

    juce::MessageManager::callAsync ([token, ok, text, report, onDone, known]() mutable {
        auto* host = token->host.load();
        if (host == nullptr)
            return;
        auto message = text;
        if (ok)
        {
            if (known != nullptr)
                host->installKnownList (std::move (*known));
            report.found = (int) host->getAvailableInstruments().size();
            host->lastScanReport = report;
            host->lastScanReportTold = false;
            message = makeScanCompletionText (report);
        }
        host->setScanStatus ({});
        host->scanRunning = false;
        if (onDone)
            onDone (ok, message);
    });
}

} // namespace zorvi
