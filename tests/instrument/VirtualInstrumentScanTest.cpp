// The isolated scan: the host hands plug-in files one by one to the built application in its
// scan-worker mode, kills workers that hang, blacklists files whose worker failed, and keeps the
// plug-in cache in the user-preferences file.

#include "support/HostileXml.h"
#include "support/InstrumentTestSupport.h"
#include "support/TestHelpers.h"
#include "project/UnreadableFiles.h"
#include "project/XmlLists.h"
#include "ui/toolkit/SettingsFile.h"
#include "ui/toolkit/UiPreferences.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/file.h>
#include <unistd.h>

using zorvi::VirtualInstrumentHost;
using namespace zorvi::test;

namespace
{
struct ScanResult
{
    bool done = false;
    bool ok = false;
    juce::String text;
};

class ScanFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! getApplicationExecutable().existsAsFile())
            GTEST_SKIP() << "the application is not built: " << getApplicationExecutable().getFullPathName();
    }

    std::unique_ptr<VirtualInstrumentHost> makeHost (int timeLimitMs = 60000)
    {
        auto host = std::make_unique<VirtualInstrumentHost>();
        host->setScanWorkerExecutable (getApplicationExecutable());
        host->setScanWorkerTimeLimitMs (timeLimitMs);
        return host;
    }

    static ScanResult scan (VirtualInstrumentHost& host, const juce::StringArray* files, int timeoutMs = 60000)
    {
        ScanResult result;
        host.startScanAsync (files, [&result] (bool ok, const juce::String& text) {
            result.done = true;
            result.ok = ok;
            result.text = text;
        });
        pumpMessagesUntil ([&result] { return result.done; }, timeoutMs);
        return result;
    }

    static juce::StringArray pathsOf (std::initializer_list<const char*> names)
    {
        juce::StringArray paths;
        for (auto* name : names)
            paths.add (installTestInstrument (name).getFullPathName());
        return paths;
    }

    /** The plug-in cache as the preferences file holds it. */
    struct CachedList
    {
        juce::Array<juce::PluginDescription> types;
        juce::StringArray blacklist;

        const juce::StringArray& getBlacklistedFiles() const { return blacklist; }
    };

    static CachedList cachedList()
    {
        zorvi::KnownPlugins list;
        zorvi::loadKnownPluginList (list);
        juce::StringArray blacklist;
        for (const auto& file : list.getBlacklistedFiles())
            blacklist.add (file);
        return { juce::Array<juce::PluginDescription> (list.getTypes().data(), (int) list.getTypes().size()), blacklist };
    }

    static bool listsTypeFor (const CachedList& list, const juce::String& path)
    {
        for (const auto& type : list.types)
            if (type.fileOrIdentifier == path)
                return true;
        return false;
    }

    ScopedSettingsSandbox sandbox;
};

/** A file of /proc, read to its end (they report a size of 0, so JUCE's readers see nothing). */
std::string readProcFile (const juce::File& file)
{
    std::ifstream stream (file.getFullPathName().toStdString(), std::ios::binary);
    return std::string (std::istreambuf_iterator<char> (stream), std::istreambuf_iterator<char>());
}

/** Children of this process started with the scan-worker switch, as /proc lists them. */
juce::Array<int> findWorkerChildren()
{
    juce::Array<int> found;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const int pid = entry.getFile().getFileName().getIntValue();
        if (pid <= 0)
            continue;
        const juce::String status (readProcFile (entry.getFile().getChildFile ("status")));
        const auto parent = status.fromFirstOccurrenceOf ("PPid:", false, false).trim().getIntValue();
        auto commandLine = readProcFile (entry.getFile().getChildFile ("cmdline"));
        std::replace (commandLine.begin(), commandLine.end(), '\0', ' ');
        if (parent == (int) ::getpid() && juce::String (commandLine).contains ("--zorvi-vst3-scan-worker"))
            found.add (pid);
    }
    return found;
}
} // namespace

// Catches a crash or hang that takes the host down or gets listed, a crashing or killed worker left
// unnamed or out of the scanned count, or a dead plug-in that is not skipped by later scans.
TEST_F (ScanFixture, CrashingAndHangingPluginsAreSkippedByName)
{
    auto host = makeHost (3000);
    const auto files = pathsOf ({ "crash", "hang", "drum" });
    const auto result = scan (*host, &files);
    ASSERT_TRUE (result.done);
    EXPECT_TRUE (result.ok) << result.text;
    EXPECT_EQ (result.text, "Found 1 VST3 instrument  /  Scanned 3 VST3 files  /  Skipped 2: crash.vst3, hang.vst3");
    EXPECT_EQ (host->getLastScanReport().found, 1);
    EXPECT_EQ (host->getLastScanReport().scanned, 3) << "a skipped file was scanned too";
    EXPECT_EQ (host->getLastScanReport().skippedFiles, juce::StringArray (files[0], files[1]));

    const auto list = cachedList();
    EXPECT_TRUE (listsTypeFor (list, files[2]));
    EXPECT_FALSE (listsTypeFor (list, files[0]));
    EXPECT_FALSE (listsTypeFor (list, files[1]));
    EXPECT_TRUE (list.getBlacklistedFiles().contains (files[0])) << "the crash was not blacklisted";
    EXPECT_TRUE (list.getBlacklistedFiles().contains (files[1])) << "the hang was not blacklisted";

    const auto instruments = host->getAvailableInstruments();
    ASSERT_EQ (instruments.size(), 1u);
    EXPECT_EQ (instruments[0].fileOrIdentifier, files[2]);
    EXPECT_FALSE (zorvi::getScanRequestFile().exists()) << "the request file stayed behind";

    // A later scan hands neither the skipped files nor the known, unchanged one to a worker: a
    // worker that fails every file must not be started for them.
    host->setScanWorkerExecutable (juce::File ("/bin/false"));
    const auto again = scan (*host, &files);
    EXPECT_EQ (again.text, "Found 1 VST3 instrument  /  Scanned 0 VST3 files");
}

// Catches a broken bundle (no library at all) that is not skipped, and a skipped bundle skipped for
// good: once its library is replaced by a working one, the next scan finds it, without the crash
// marker or the blacklist holding it back.
TEST_F (ScanFixture, ASkippedBundleIsScannedAgainWhenItsLibraryChanges)
{
    auto host = makeHost();
    const auto broken = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3/Broken.vst3");
    ASSERT_TRUE (broken.createDirectory());
    const auto crasher = installTestInstrument ("Crasher");
    replaceTestInstrumentLibrary (crasher, "crash");
    const auto drum = installTestInstrument ("drum");
    const juce::StringArray files { broken.getFullPathName(), crasher.getFullPathName(), drum.getFullPathName() };

    const auto first = scan (*host, &files);
    EXPECT_EQ (first.text, "Found 1 VST3 instrument  /  Scanned 3 VST3 files  /  Skipped 2: Broken.vst3, Crasher.vst3");
    EXPECT_TRUE (cachedList().getBlacklistedFiles().contains (files[0]));
    EXPECT_TRUE (cachedList().getBlacklistedFiles().contains (files[1]));

    // Unchanged: neither is tried again (a worker that fails every file would name them).
    host->setScanWorkerExecutable (juce::File ("/bin/false"));
    EXPECT_EQ (scan (*host, &files).text, "Found 1 VST3 instrument  /  Scanned 0 VST3 files");

    // The crashing library replaced by a working one (its bundle folder's time kept).
    replaceTestInstrumentLibrary (crasher, "drum");
    host->setScanWorkerExecutable (getApplicationExecutable());
    const auto fixed = scan (*host, &files);
    EXPECT_EQ (fixed.text, "Found 2 VST3 instruments  /  Scanned 1 VST3 file");
    const auto list = cachedList();
    EXPECT_TRUE (listsTypeFor (list, files[1]));
    EXPECT_FALSE (list.getBlacklistedFiles().contains (files[1]));
    EXPECT_TRUE (list.getBlacklistedFiles().contains (files[0])) << "the unchanged broken bundle";
    juce::StringArray crashed;
    zorvi::getDeadMansPedalFile().readLines (crashed);
    EXPECT_FALSE (crashed.contains (files[1])) << "the crash marker still names the mended bundle";
}

// Catches RESCAN leaving skipped bundles alone: asked to, a scan hands every skipped bundle to a
// worker again, even one the crash marker names, and a bundle that failed only once is found.
TEST_F (ScanFixture, ARescanTriesEverySkippedBundleAgain)
{
    auto host = makeHost();
    const auto files = pathsOf ({ "drum" });
    host->setScanWorkerExecutable (juce::File ("/bin/false")); // a failure that does not come back
    EXPECT_EQ (scan (*host, &files).text, "Found 0 VST3 instruments  /  Scanned 1 VST3 file  /  Skipped 1: drum.vst3");
    // As a worker that died on it would have left it.
    ASSERT_TRUE (zorvi::getDeadMansPedalFile().replaceWithText (files[0]));

    host->setScanWorkerExecutable (getApplicationExecutable());
    EXPECT_EQ (scan (*host, &files).text, "Found 0 VST3 instruments  /  Scanned 0 VST3 files") << "a plain scan tried it again";

    ScanResult rescan;
    host->startScanAsync (&files, [&rescan] (bool ok, const juce::String& text) { rescan = { true, ok, text }; }, true);
    pumpMessagesUntil ([&rescan] { return rescan.done; }, 60000);
    EXPECT_EQ (rescan.text, "Found 1 VST3 instrument  /  Scanned 1 VST3 file");
    EXPECT_TRUE (host->getLastScanReport().skippedFiles.isEmpty());
    EXPECT_FALSE (cachedList().getBlacklistedFiles().contains (files[0]));
}

// Catches the protocol's counting: a worker's non-zero exit blacklists the file at once (skipped,
// and saved), the same path listed twice is scanned once, blank entries are ignored, and a second
// start while one runs is refused without disturbing it.
// Catches the up-to-date check reading only the bundle folder's time: a plug-in whose library was
// replaced in place would never be scanned again and its old description loaded.
TEST_F (ScanFixture, ALibraryReplacedInPlaceIsScannedAgain)
{
    auto host = makeHost();
    const auto files = pathsOf ({ "drum" });
    ASSERT_TRUE (scan (*host, &files).ok);
    const auto outputsOf = [&files] {
        for (const auto& type : cachedList().types)
            if (type.fileOrIdentifier == files[0])
                return type.numOutputChannels;
        return -1;
    };
    EXPECT_EQ (outputsOf(), 3); // stereo MAIN and mono ROOM

    // Unchanged: no worker (one that fails every file would blacklist it).
    host->setScanWorkerExecutable (juce::File ("/bin/false"));
    EXPECT_EQ (scan (*host, &files).text, "Found 1 VST3 instrument  /  Scanned 0 VST3 files");

    // The library inside the bundle replaced by the multibus instrument's, the bundle's own time kept.
    const auto bundleTime = juce::File (files[0]).getLastModificationTime();
    replaceTestInstrumentLibrary (juce::File (files[0]), "multibus");
    ASSERT_EQ (juce::File (files[0]).getLastModificationTime(), bundleTime);
    host->setScanWorkerExecutable (getApplicationExecutable());
    const auto again = scan (*host, &files);
    EXPECT_EQ (again.text, "Found 1 VST3 instrument  /  Scanned 1 VST3 file");
    EXPECT_NE (outputsOf(), 3) << "the old description is still listed";
    EXPECT_FALSE (cachedList().getBlacklistedFiles().contains (files[0]));
}

TEST_F (ScanFixture, WorkerExitsDuplicatesAndARunningScan)
{
    auto host = makeHost();
    host->setScanWorkerExecutable (juce::File ("/bin/false"));
    auto files = pathsOf ({ "drum", "silent" });
    files.insert (1, files[0]);
    files.add ("   ");

    ScanResult first, second;
    host->startScanAsync (&files, [&first] (bool ok, const juce::String& text) { first = { true, ok, text }; });
    host->startScanAsync (&files, [&second] (bool ok, const juce::String& text) { second = { true, ok, text }; });
    EXPECT_TRUE (second.done);
    EXPECT_FALSE (second.ok);
    EXPECT_EQ (second.text, "A VST3 scan is already running");
    EXPECT_TRUE (host->isScanRunning());

    pumpMessagesUntil ([&first] { return first.done; }, 30000);
    ASSERT_TRUE (first.done);
    EXPECT_TRUE (first.ok);
    EXPECT_EQ (first.text, "Found 0 VST3 instruments  /  Scanned 2 VST3 files  /  Skipped 2: drum.vst3, silent.vst3");
    EXPECT_FALSE (host->isScanRunning());
    const auto blacklist = cachedList().getBlacklistedFiles();
    EXPECT_TRUE (blacklist.contains (files[0]));
    EXPECT_TRUE (blacklist.contains (files[2]));
}

// Catches a worker that accepts a request it cannot serve, or writes the cache after refusing it.
TEST_F (ScanFixture, TheWorkerRefusesAnythingButOneRequestedFile)
{
    const auto request = zorvi::getScanRequestFile();
    request.getParentDirectory().createDirectory();
    const auto drum = installTestInstrument ("drum").getFullPathName();

    struct Case { const char* name; juce::String text; int exitCode; bool listed; };
    const Case cases[] = {
        { "two paths", drum + "\n" + drum, 3, false },
        { "blank", "  \n\n", 3, false },
        { "the path and a blank line", drum + "\n\n", 0, true },
    };
    for (const auto& c : cases)
    {
        zorvi::ui::updateUiPreferences ([] (juce::PropertySet& p) { p.removeValue ("virtualInstrumentVST3CacheV1"); });
        ASSERT_TRUE (request.replaceWithText (c.text, true, true, nullptr));
        int exitCode = -1;
        runAndCapture ({ getApplicationExecutable().getFullPathName(), "--zorvi-vst3-scan-worker" }, exitCode, 30000);
        EXPECT_EQ (exitCode, c.exitCode) << c.name;
        EXPECT_EQ (listsTypeFor (cachedList(), drum), c.listed) << c.name;
        EXPECT_EQ (request.exists(), c.exitCode != 0) << c.name << ": the request file";
        request.deleteFile();
    }
    int exitCode = -1;
    runAndCapture ({ getApplicationExecutable().getFullPathName(), "--zorvi-vst3-scan-worker" }, exitCode, 30000);
    EXPECT_EQ (exitCode, 3) << "a missing request";
}

// Catches a scan worker, which has no window to tell the user in, that writes over a preferences
// file it cannot read (every value in it lost) or moves it aside without anyone being told: the
// worker leaves the file as it is, and the window's process, when it stores what the scan found,
// keeps the file aside with its bytes and tells the user once.
TEST_F (ScanFixture, AnUnreadablePreferencesFileIsKeptByTheWindowNotByTheWorker)
{
    ASSERT_TRUE (zorvi::ui::updateUiPreferences ([] (juce::PropertySet& p) { p.setValue ("uiScalePreset", 1); }));
    const auto preferences = zorvi::ui::getUiPreferencesFile();
    juce::MemoryBlock written;
    ASSERT_TRUE (preferences.loadFileAsData (written));
    const juce::MemoryBlock refused (written.getData(), written.getSize() / 2);
    ASSERT_TRUE (preferences.replaceWithData (refused.getData(), refused.getSize()));
    const auto kept = preferences.getSiblingFile (preferences.getFileName() + ".unreadable");
    const auto drum = installTestInstrument ("drum").getFullPathName();

    const auto request = zorvi::getScanRequestFile();
    request.getParentDirectory().createDirectory();
    ASSERT_TRUE (request.replaceWithText (drum, true, true, nullptr));
    int exitCode = -1;
    runAndCapture ({ getApplicationExecutable().getFullPathName(), "--zorvi-vst3-scan-worker" }, exitCode, 30000);
    EXPECT_EQ (exitCode, 0);
    juce::MemoryBlock afterWorker;
    preferences.loadFileAsData (afterWorker);
    EXPECT_TRUE (afterWorker == refused) << "the worker wrote the file";
    EXPECT_FALSE (kept.exists()) << "the worker moved the file aside, and nobody was told";
    request.deleteFile();

    zorvi::project::takeUnreadableFileNotices();
    auto host = makeHost();
    const juce::StringArray files (drum);
    const auto result = scan (*host, &files);
    ASSERT_TRUE (result.done);
    juce::MemoryBlock keptBytes;
    EXPECT_TRUE (kept.loadFileAsData (keptBytes));
    EXPECT_TRUE (keptBytes == refused) << "the original bytes";
    const auto notices = zorvi::project::takeUnreadableFileNotices();
    ASSERT_EQ (notices.size(), 1u);
    EXPECT_EQ (notices[0].original, preferences);
    EXPECT_EQ (notices[0].kept, kept);
    EXPECT_TRUE (zorvi::ui::SettingsFile (preferences, zorvi::ui::getUiPreferencesOptions()).isValidFile());
    EXPECT_FALSE (preferences.getSiblingFile (preferences.getFileName() + ".unreadable-2").exists());
}

// Catches a request that could not be written being handed to a worker anyway (the good plug-in
// would then be blacklisted for the worker's refusal).
TEST_F (ScanFixture, AnUnwritableRequestEndsTheScanAndBlacklistsNothing)
{
    auto host = makeHost();
    const auto files = pathsOf ({ "drum" });
    const auto request = zorvi::getScanRequestFile();
    ASSERT_TRUE (request.getChildFile ("occupied").create()); // a folder, not empty, where the file would go
    const auto result = scan (*host, &files);
    request.deleteRecursively();
    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.text, "Could not write the VST3 scan request");
    EXPECT_TRUE (cachedList().getBlacklistedFiles().isEmpty());
}

// Catches a worker left running (or unreaped) when its host goes, or one that inherits this
// process's files and output.
TEST_F (ScanFixture, DestroyingTheHostKillsAndReapsAHangingWorker)
{
    const auto marker = sandbox.root().getChildFile ("inherited-marker");
    const int markerDescriptor = ::open (marker.getFullPathName().toRawUTF8(), O_CREAT | O_WRONLY, 0600); // not close-on-exec
    ASSERT_GE (markerDescriptor, 0);

    auto host = makeHost();
    const auto files = pathsOf ({ "hang" });
    bool called = false;
    host->startScanAsync (&files, [&called] (bool, const juce::String&) { called = true; });
    ASSERT_TRUE (pumpMessagesUntil ([] { return findWorkerChildren().size() == 1; }, 10000));
    const int worker = findWorkerChildren()[0];
    pumpMessagesUntil ([&host] { return host->getScanStatus() == "hang"; }, 5000);
    EXPECT_EQ (host->getScanStatus(), "hang");
    EXPECT_TRUE (host->isScanRunning());

    const auto descriptors = juce::File ("/proc/" + juce::String (worker) + "/fd");
    EXPECT_EQ (descriptors.getChildFile ("1").getLinkedTarget().getFullPathName(), "/dev/null");
    EXPECT_EQ (descriptors.getChildFile ("2").getLinkedTarget().getFullPathName(), "/dev/null");
    for (const auto& entry : juce::RangedDirectoryIterator (descriptors, false, "*", juce::File::findFilesAndDirectories))
        EXPECT_NE (entry.getFile().getLinkedTarget(), marker) << "the worker inherited descriptor " << entry.getFile().getFileName();
    ::close (markerDescriptor);

    const auto started = juce::Time::getMillisecondCounterHiRes();
    host = nullptr;
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 5000.0) << "the host waited for the hang";
    EXPECT_FALSE (juce::File ("/proc/" + juce::String (worker)).exists()) << "the worker still exists (running or unreaped)";
    pumpMessages (50);
    EXPECT_FALSE (called) << "a scan whose host is gone reported back";
}

// Catches two copies of the program mixing their requests: while another holds the request file's
// lock, no worker is started; once it lets go, the scan goes on.
TEST_F (ScanFixture, AScanWaitsWhileAnotherProgramHoldsTheRequest)
{
    const auto request = zorvi::getScanRequestFile();
    request.getParentDirectory().createDirectory();
    const int lock = ::open ((request.getFullPathName() + ".lock").toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE (lock, 0);
    ASSERT_EQ (::flock (lock, LOCK_EX), 0);

    auto host = makeHost();
    host->setScanWorkerExecutable (juce::File ("/bin/false"));
    const auto files = pathsOf ({ "drum" });
    ScanResult result;
    host->startScanAsync (&files, [&result] (bool ok, const juce::String& text) { result = { true, ok, text }; });
    pumpMessages (600);
    EXPECT_FALSE (result.done) << "the scan did not wait for the request";
    EXPECT_FALSE (request.existsAsFile()) << "the request was written while another program held it";

    ::close (lock);
    pumpMessagesUntil ([&result] { return result.done; }, 10000);
    EXPECT_EQ (result.text, "Found 0 VST3 instruments  /  Scanned 1 VST3 file  /  Skipped 1: drum.vst3");
}

// Catches a hostile plug-in cache in the preferences file (where every scan worker writes its
// result) that ends the program when the host loads it, or changes the known list: every
// malformed-tag family at 100,000 levels inside a cache the program wrote.
TEST (PluginCache, EveryMalformedFamilyLeavesTheKnownListAsItWas)
{
    const ScopedSettingsSandbox sandbox;
    juce::KnownPluginList known;
    juce::PluginDescription drum;
    drum.name = "Drum";
    drum.pluginFormatName = "VST3";
    drum.fileOrIdentifier = "/plugins/Drum.vst3";
    drum.isInstrument = true;
    known.addType (drum);
    known.addToBlacklist ("/plugins/Broken.vst3");
    zorvi::saveKnownPluginList (known);

    juce::String cache;
    zorvi::ui::readUiPreferences ([&cache] (juce::PropertySet& p) { cache = p.getValue ("virtualInstrumentVST3CacheV1"); });
    ASSERT_TRUE (cache.contains ("KNOWNPLUGINS")) << cache;
    zorvi::KnownPlugins read;
    ASSERT_TRUE (zorvi::loadKnownPluginList (read));
    ASSERT_EQ (read.getNumTypes(), 1);

    for (const auto& family : hostileXmlFamilies())
    {
        zorvi::ui::updateUiPreferences ([&] (juce::PropertySet& p) { p.setValue ("virtualInstrumentVST3CacheV1", withHostileMarkup (cache, family)); });
        EXPECT_FALSE (zorvi::loadKnownPluginList (read)) << family.name;
        EXPECT_EQ (read.getNumTypes(), 1) << family.name;
        EXPECT_EQ (read.getBlacklistedFiles(), std::vector<juce::String> { "/plugins/Broken.vst3" }) << family.name;
    }
}

namespace
{
juce::PluginDescription typeOf (const juce::String& file, int uniqueId, const juce::String& name, bool instrument = true)
{
    juce::PluginDescription type;
    type.name = name;
    type.descriptiveName = name;
    type.pluginFormatName = "VST3";
    type.manufacturerName = "Maker";
    type.fileOrIdentifier = file;
    type.uniqueId = uniqueId;
    type.deprecatedUid = uniqueId;
    type.isInstrument = instrument;
    return type;
}

/** The types as "file|uid|name" lines, in a fixed order, and the blacklist as a set. */
juce::StringArray typeLines (const juce::Array<juce::PluginDescription>& types)
{
    juce::StringArray lines;
    for (const auto& type : types)
        lines.add (type.fileOrIdentifier + "|" + juce::String (type.uniqueId) + "|" + type.name);
    lines.sort (false);
    return lines;
}
} // namespace

// Catches a plug-in list that the program reads otherwise than the framework's list would (a type
// of the same file and ids as an earlier one kept twice or not replacing it, a blacklisted file
// kept twice, a LIBRARY entry or another element taken for a type), for the table of caches a scan
// and its workers write. The program no longer reads the cache with the framework's list, which
// compared each type with every one before it (16,000 types took 37 s on the window's thread).
TEST (PluginCache, TheListReadsAsTheFrameworksListReadsIt)
{
    struct Case
    {
        const char* name;
        std::vector<juce::PluginDescription> types;
        juce::StringArray blacklist;
    };
    const Case cases[] = {
        { "empty", {}, {} },
        { "distinct types and files", { typeOf ("/a.vst3", 1, "A"), typeOf ("/b.vst3", 2, "B"), typeOf ("/b.vst3", 3, "B2") }, { "/x.vst3", "/y.vst3" } },
        { "the same type twice, renamed", { typeOf ("/a.vst3", 1, "Old"), typeOf ("/b.vst3", 2, "B"), typeOf ("/a.vst3", 1, "New") }, {} },
        { "the same file blacklisted twice", { typeOf ("/a.vst3", 1, "A", false) }, { "/x.vst3", "/x.vst3", "/z.vst3" } },
    };
    for (const auto& c : cases)
    {
        juce::XmlElement cache ("KNOWNPLUGINS");
        for (const auto& type : c.types)
            cache.addChildElement (type.createXml().release());
        for (const auto& file : c.blacklist)
            cache.createNewChildElement ("BLACKLISTED")->setAttribute ("id", file);
        cache.createNewChildElement ("LIBRARY")->setAttribute ("file", "/a.vst3");

        juce::KnownPluginList framework;
        framework.recreateFromXml (cache);
        zorvi::KnownPlugins read;
        ASSERT_TRUE (read.readFrom (cache)) << c.name;
        EXPECT_EQ (typeLines (juce::Array<juce::PluginDescription> (read.getTypes().data(), (int) read.getTypes().size())), typeLines (framework.getTypes()))
            << c.name;
        juce::StringArray frameworkBlacklist (framework.getBlacklistedFiles());
        frameworkBlacklist.removeDuplicates (false);
        EXPECT_EQ (juce::StringArray (read.getBlacklistedFiles().data(), (int) read.getBlacklistedFiles().size()), frameworkBlacklist) << c.name;

        // Written and read again, it is the same list.
        zorvi::KnownPlugins again;
        ASSERT_TRUE (again.readFrom (*read.createXml())) << c.name;
        EXPECT_EQ (again.createXml()->toString(), read.createXml()->toString()) << c.name;
    }

    zorvi::KnownPlugins untouched;
    untouched.addType (typeOf ("/kept.vst3", 9, "Kept"));
    EXPECT_FALSE (untouched.readFrom (juce::XmlElement ("SOMETHING_ELSE")));
    EXPECT_EQ (untouched.getNumTypes(), 1) << "a value that is no list leaves the list as it was";
}

// Catches a plug-in list that takes whatever a cache holds: one of more types or blacklisted files
// than a scan can give keeps the first ones up to the bounds, through the host's own read too, and
// the host lists the kept instruments in its order (by maker, then name).
TEST (PluginCache, ACacheBeyondTheBoundsKeepsItsFirstEntries)
{
    const ScopedSettingsSandbox sandbox;
    zorvi::KnownPlugins written;
    juce::XmlElement cache ("KNOWNPLUGINS");
    {
        zorvi::project::ChildAppender appender (cache);
        for (int i = 0; i < zorvi::KnownPlugins::maxTypes + 10; ++i)
            appender.append (typeOf ("/p" + juce::String (i) + ".vst3", i + 1, "P" + juce::String (i), i % 2 == 0).createXml().release());
        for (int i = 0; i < zorvi::KnownPlugins::maxBlacklistedFiles + 10; ++i)
            appender.createNew ("BLACKLISTED")->setAttribute ("id", "/broken" + juce::String (i) + ".vst3");
    }
    zorvi::ui::updateUiPreferences ([&cache] (juce::PropertySet& p) { p.setValue ("virtualInstrumentVST3CacheV1", cache.toString()); });

    zorvi::KnownPlugins read;
    ASSERT_TRUE (zorvi::loadKnownPluginList (read));
    ASSERT_EQ (read.getNumTypes(), zorvi::KnownPlugins::maxTypes);
    EXPECT_EQ (read.getTypes().back().name, "P" + juce::String (zorvi::KnownPlugins::maxTypes - 1));
    ASSERT_EQ ((int) read.getBlacklistedFiles().size(), zorvi::KnownPlugins::maxBlacklistedFiles);
    EXPECT_TRUE (read.isBlacklisted ("/broken0.vst3"));
    EXPECT_FALSE (read.isBlacklisted ("/broken" + juce::String (zorvi::KnownPlugins::maxBlacklistedFiles) + ".vst3"));
    EXPECT_FALSE (read.addType (typeOf ("/new.vst3", 99999, "New"))) << "nothing is added beyond the bound";
    EXPECT_TRUE (read.addType (typeOf ("/p0.vst3", 1, "P0 renamed"))) << "a known type is still replaced";

    VirtualInstrumentHost host;
    const auto instruments = host.getAvailableInstruments();
    EXPECT_EQ ((int) instruments.size(), zorvi::KnownPlugins::maxTypes / 2);
    EXPECT_TRUE (std::is_sorted (instruments.begin(), instruments.end(), [] (const juce::PluginDescription& a, const juce::PluginDescription& b) {
        return a.name.compareIgnoreCase (b.name) < 0;
    }));
}
