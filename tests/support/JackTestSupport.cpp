#include "support/JackTestSupport.h"

#include "app/JackServerCalls.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <iostream>
#include <random>
#include <unistd.h>

namespace zorvi::test::jack
{
namespace
{
/** JACK keeps at most eight running servers in a registry in shared memory and frees an entry whose
    server died only when a server of the same name starts again. Every test server has a name of its
    own, so one that was killed (a test run interrupted, a sanitizer run past its grace time) would hold
    its entry until the machine restarts, and after eight of them no server could start at all. This
    frees the entries of earlier test servers whose process is gone; every other entry is left alone. */
void freeEntriesOfDeadTestServers()
{
    const int file = ::open ("/dev/shm/jack-shm-registry", O_RDWR);
    if (file < 0)
        return;

    // Header: magic "JACK" (little-endian), protocol, shm type, segment size, header length, entry
    // length; then the server table, each entry a pid and a name of 257 bytes, padded to 264.
    constexpr off_t serverTableOffset = 24;
    constexpr size_t serverEntrySize = 264, maximumServers = 8;
    std::int32_t header[6] {};
    if (::pread (file, header, sizeof (header), 0) == (ssize_t) sizeof (header)
        && header[0] == 0x4a41434b
        && header[4] == (std::int32_t) (serverTableOffset + (off_t) (serverEntrySize * maximumServers)))
    {
        const auto ownPrefix = "jack-" + juce::String ((int) ::getuid()) + ":zq-test-";
        for (size_t i = 0; i < maximumServers; ++i)
        {
            char entry[serverEntrySize] {};
            const auto offset = serverTableOffset + (off_t) (i * serverEntrySize);
            if (::pread (file, entry, sizeof (entry), offset) != (ssize_t) sizeof (entry))
                break;
            std::int32_t serverPid = 0;
            std::memcpy (&serverPid, entry, sizeof (serverPid));
            entry[serverEntrySize - 1] = 0;
            const juce::String name (entry + sizeof (serverPid));
            if (serverPid > 0 && name.startsWith (ownPrefix) && ::kill (serverPid, 0) != 0 && errno == ESRCH)
            {
                const char cleared[serverEntrySize] {};
                [[maybe_unused]] const auto written = ::pwrite (file, cleared, sizeof (cleared), offset);
            }
        }
    }
    ::close (file);
}

/** The names of the JACK servers running on the machine ("-n" of every jackd process). */
juce::StringArray namesOfRunningServers()
{
    juce::StringArray names;
    for (const auto& process : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        juce::MemoryBlock commandLine;
        if (! process.getFileName().containsOnly ("0123456789") || ! process.getChildFile ("cmdline").loadFileAsData (commandLine))
            continue;
        juce::StringArray arguments;
        for (auto* argument = static_cast<const char*> (commandLine.getData()); argument < static_cast<const char*> (commandLine.getData()) + commandLine.getSize();
             argument += std::strlen (argument) + 1)
            arguments.add (argument);
        if (arguments.isEmpty() || ! arguments[0].endsWith ("jackd"))
            continue;
        if (const int index = arguments.indexOf ("-n"); index >= 0)
            names.add (arguments[index + 1]);
    }
    return names;
}

/** A test server that ended without its own shutdown (killed outright, or before this program's
    servers ended with it) leaves its socket and its clients' semaphores in the shared-memory folder,
    as does one stopped while clients were still connected. This removes those of test servers whose
    test program is gone and which no process runs; every other file is left alone. */
void removeFilesOfDeadTestServers()
{
    const juce::String uid ((int) ::getuid());
    const auto socketPrefix = juce::String ("jack_zq-test-"), semaphorePrefix = "jack_sem." + uid + "_zq-test-";
    const auto running = namesOfRunningServers();
    for (const auto& entry : juce::File ("/dev/shm").findChildFiles (juce::File::findFilesAndDirectories, false))
    {
        // "jack_<server>_<uid>_0" is a server's socket, "jack_sem.<uid>_<server>_<client>" a semaphore.
        const auto fileName = entry.getFileName();
        juce::String server;
        if (fileName.startsWith (semaphorePrefix))
            server = fileName.substring (semaphorePrefix.length() - juce::String ("zq-test-").length()).upToFirstOccurrenceOf ("_", false, false);
        else if (fileName.startsWith (socketPrefix) && fileName.endsWith ("_" + uid + "_0"))
            server = fileName.substring (5).upToFirstOccurrenceOf ("_", false, false);
        else
            continue;
        const int testProgram = server.fromFirstOccurrenceOf ("zq-test-", false, false).upToFirstOccurrenceOf ("-", false, false).getIntValue();
        if (testProgram <= 0 || ::kill (testProgram, 0) == 0 || errno != ESRCH || running.contains (server))
            continue;
        // unlink, not juce::File's delete: the framework takes a socket for a folder (its mode shares
        // the folder bit) and tries rmdir, which leaves every socket behind.
        ::unlink (entry.getFullPathName().toRawUTF8());
    }
}
} // namespace

juce::File buildFolder()
{
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("ZQ_BINARY_DIR", {});
    if (fromEnvironment.isNotEmpty())
        return juce::File (fromEnvironment);
    // Run by hand from build/tests: the build folder is the program's grandparent.
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getParentDirectory();
}

juce::String clientSuffix()
{
    return juce::SystemStats::getEnvironmentVariable ("ZQ_JACK_CLIENT_SUFFIX", {});
}

juce::String testClientName (const juce::String& baseName)
{
    return baseName + clientSuffix();
}

juce::String programClient()
{
    return testClientName ("Zorvi Quendal");
}

juce::String programPort (const juce::String& port)
{
    return programClient() + ":" + port;
}

juce::String playerPort()
{
    return testClientName ("zq_test_player") + ":out";
}

namespace
{
juce::File portTool()
{
    return buildFolder().getChildFile ("tests/zq_jack_ports");
}
} // namespace

/** The JACK ports and their connections as jack_lsp -c lists them; empty when it cannot list them.
    A loaded server can refuse the listing's client now and then ("Cannot create new client"):
    a listing that failed at once is not an answer and is asked again, a few times. One that waited
    out its time (a server that does not answer) is not. */
juce::StringArray listPortsWithConnections()
{
    for (int attempt = 0;; ++attempt)
    {
        int exitCode = -1;
        const auto started = juce::Time::getMillisecondCounter();
        const auto output = zorvi::test::runAndCapture ({ portTool().getFullPathName(), "list" }, exitCode, 5000);
        if (exitCode == 0)
            return juce::StringArray::fromLines (output);
        if (attempt >= 3 || juce::Time::getMillisecondCounter() - started >= 2000)
            return {};
    }
}

bool runPortTool (bool connect, const juce::String& source, const juce::String& destination)
{
    int exitCode = -1;
    zorvi::test::runAndCapture ({ portTool().getFullPathName(), connect ? "connect" : "disconnect", source, destination }, exitCode, 10000);
    return exitCode == 0;
}

/** Inputs of a client and the ports connected to them, "in_1<-system:capture_1". */
juce::StringArray connectionsInto (const juce::String& clientName)
{
    juce::StringArray connections;
    juce::String currentPort;
    for (const auto& line : listPortsWithConnections())
    {
        if (line.isEmpty())
            continue;
        if (! line.startsWithChar (' '))
        {
            currentPort = line.trim();
            continue;
        }
        if (currentPort.startsWith (clientName + ":in_"))
            connections.add (currentPort.fromFirstOccurrenceOf (":", false, false) + "<-" + line.trim());
    }
    return connections;
}


/** A 48 kHz mono 16-bit WAV: hits of rising level, each a decaying 180 Hz burst, spaced widely
    enough for every capture to end before the next hit, over a faint noise bed. */
juce::File writeHitsFile (const juce::File& file, int hitCount)
{
    std::vector<float> levels;
    for (int hit = 0; hit < hitCount; ++hit)
        levels.push_back (hitCount == 1 ? 0.5f : 0.1f + 0.8f * (float) hit / (float) (hitCount - 1));
    return writeHitsFile (file, levels);
}

juce::File writeHitsFile (const juce::File& file, const std::vector<float>& levels)
{
    const int hitCount = (int) levels.size();
    const double spacingSeconds = 1.8, leadSeconds = 0.5;
    const int length = (int) ((leadSeconds + spacingSeconds * hitCount + 0.5) * serverRate);
    juce::AudioBuffer<float> audio (1, length);
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-1.0e-4f, 1.0e-4f);
    for (int i = 0; i < length; ++i)
        audio.setSample (0, i, noise (random));

    for (int hit = 0; hit < hitCount; ++hit)
    {
        const float level = levels[(size_t) hit];
        const int start = (int) ((leadSeconds + spacingSeconds * hit) * serverRate);
        for (int i = 0; i < (int) (0.6 * serverRate) && start + i < length; ++i)
        {
            const double t = i / serverRate;
            audio.addSample (0, start + i, (float) (level * std::exp (-t / 0.05) * std::sin (2.0 * juce::MathConstants<double>::pi * 180.0 * t)));
        }
    }

    return writeMonoWav (file, audio);
}

juce::File writeMonoWav (const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), serverRate, 1, 16, {}, 0));
    if (writer != nullptr)
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}

/** Plays a WAV file into the given port with the test-only player and waits for it to end. */
juce::StringArray makePlayerCommand (const juce::File& wav, const juce::String& port)
{
    return { buildFolder().getChildFile ("tests/zq_jack_player").getFullPathName(), wav.getFullPathName(), port };
}

int play (const juce::File& wav, const juce::String& port, int timeoutMilliseconds)
{
    int exitCode = -1;
    zorvi::test::runAndCapture (makePlayerCommand (wav, port), exitCode, timeoutMilliseconds);
    return exitCode;
}

SuspendedServer::SuspendedServer (pid_t serverPid, int watchdogMs)
    : pid (serverPid),
      // A quarter of the program's values: a wait still lasts long enough to be a wait (a call left
      // running, a question out over several of the window's looks).
      callLimit (std::make_unique<ScopedBound> (zorvi::standalone::jack::serverCallLimit(), zorvi::standalone::jack::serverCallLimitMs / 4)),
      stoppedLimit (std::make_unique<ScopedBound> (zorvi::standalone::jack::stoppedServerLimit(), zorvi::standalone::jack::stoppedServerLimitMs / 4))
{
    ::kill (pid, SIGSTOP);
    watchdog = std::thread ([this, watchdogMs] {
        std::unique_lock<std::mutex> guard (lock);
        if (! resumed.wait_for (guard, std::chrono::milliseconds (watchdogMs), [this] { return resumeAsked; }))
        {
            fired = true;
            ::kill (pid, SIGCONT);
        }
    });
}

SuspendedServer::~SuspendedServer()
{
    resume();
    watchdog.join();
}

void SuspendedServer::resume()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        resumeAsked = true;
    }
    resumed.notify_all();
    ::kill (pid, SIGCONT);
    stoppedLimit.reset();
    callLimit.reset();
}

JackServerLock::JackServerLock (int timeoutMilliseconds)
{
    const juce::File folder (juce::File ("/dev/shm").isDirectory() ? "/dev/shm" : "/tmp");
    std::vector<int> slots;
    for (int slot = 0; slot < testServerSlots; ++slot)
    {
        const auto path = folder.getChildFile ("zq-test-jack-" + juce::String ((int) ::getuid()) + "-" + juce::String (slot) + ".lock");
        if (const int opened = ::open (path.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); opened >= 0)
            slots.push_back (opened);
    }
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;
    while (! slots.empty())
    {
        for (auto& slot : slots)
            if (::flock (slot, LOCK_EX | LOCK_NB) == 0)
            {
                file = slot;
                slot = -1;
                held = true;
                break;
            }
        if (held || juce::Time::getMillisecondCounter() >= end)
            break;
        juce::Thread::sleep (50);
    }
    for (const int slot : slots)
        if (slot >= 0)
            ::close (slot);
}

JackServerLock::~JackServerLock()
{
    if (file >= 0)
        ::close (file);
}

void JackServerFixture::SetUp()
{
    if (findProgram ("jackd") == juce::File())
        GTEST_SKIP() << "jackd is not installed (Debian package jackd2)";

    // The JACK tests of the other test programs may hold the machine's test server for minutes. A
    // test that starts this program as its child to watch it die holds the lock for it.
    if (juce::SystemStats::getEnvironmentVariable (lockHeldByParentVariable, {}) != juce::String ((int) ::getppid()))
    {
        serverLock = std::make_unique<JackServerLock> (600000);
        ASSERT_TRUE (serverLock->isHeld()) << "every test JACK server slot of the machine stayed taken for ten minutes";
    }

    serverName = "zq-test-" + juce::String ((int) ::getpid()) + "-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt());
    serverVariable = std::make_unique<ScopedEnvironmentVariable> ("JACK_DEFAULT_SERVER", serverName);
    noAutostart = std::make_unique<ScopedEnvironmentVariable> ("JACK_NO_START_SERVER", "1");
    // The server's own part of its name ("-<pid>-<number>") makes its clients' names the machine's own.
    clientSuffixVariable = std::make_unique<ScopedEnvironmentVariable> ("ZQ_JACK_CLIENT_SUFFIX", serverName.fromFirstOccurrenceOf ("zq-test", false, false));
    ampleServerCalls = std::make_unique<ScopedBound> (zorvi::standalone::jack::serverCallLimit(), 10 * zorvi::standalone::jack::serverCallLimitMs);
    freeEntriesOfDeadTestServers();
    removeFilesOfDeadTestServers();

    ASSERT_TRUE (startServer (serverRate)) << describeServer();
}

bool JackServerFixture::startServer (double rate)
{
    // Room for the tests' ports (32 capture, the program's 32 inputs, players, scans) at a fraction of
    // the shared memory of JACK's default of 2048 ports.
    ServerOptions options;
    options.rate = rate;
    options.capturePorts = 32;
    options.portMax = 256;
    options.syncTimeoutMs = lossless ? losslessTimeoutMs : 0;
    const auto command = serverCommand (findProgram ("jackd"), serverName, options);
    // Should this program die without its teardown, the server is told to end (SIGTERM: it removes
    // its socket, semaphores and shared memory on the way out).
    if (! server.start (command, sandbox.root().getChildFile ("jackd.log"), SIGTERM))
        return false;
    // A loaded machine can take many seconds to start the server and each port listing: the wait is for
    // the ports, generously bounded.
    return zorvi::test::pumpMessagesUntil ([] { return listPortsWithConnections().contains ("system:capture_32"); }, 60000);
}

juce::String JackServerFixture::describeServer()
{
    juce::String text;
    text << "JACK server " << serverName << (server.isRunning() ? " running" : " not running");
    const auto socket = juce::File ("/dev/shm").getChildFile ("jack_" + serverName + "_" + juce::String ((int) ::getuid()) + "_0");
    text << ", socket " << (socket.exists() ? "present" : "absent");
    struct statvfs shm {};
    if (::statvfs ("/dev/shm", &shm) == 0)
        text << ", /dev/shm free " << (juce::int64) (shm.f_bavail * shm.f_frsize / (1024 * 1024)) << " of "
             << (juce::int64) (shm.f_blocks * shm.f_frsize / (1024 * 1024)) << " MB";
    text << "\n" << sandbox.root().getChildFile ("jackd.log").loadFileAsString();
    return text;
}

void JackServerFixture::TearDown()
{
    if (HasFailure())
        std::cout << describeServer() << std::endl;
    // A synchronous server may be inside its time-outs: it is given the time to end by itself and
    // remove what it keeps in shared memory.
    server.stop (lossless ? 4 * losslessTimeoutMs : 3000);
    ampleServerCalls.reset();
    serverLock.reset();
}

} // namespace zorvi::test::jack
