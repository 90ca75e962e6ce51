// The audio thread never allocates, frees, takes a blocking lock, waits, sleeps or touches a file:
// one check through every state of the engine. Every block runs on a thread marked as the audio
// thread (support/RealtimeCheck.h), where each such call is a failure reported with its stack. The
// message thread's work runs between blocks, as the editor's timer would do it, and a second thread
// polls the processor as the editor does, so the audio thread's try-locks meet held locks.

#include "processing/ProcessingTestSupport.h"
#include "support/AllocationCounter.h"
#include "support/InstrumentTestSupport.h"
#include "support/ProcessorDriver.h"
#include "support/ProcessorFixture.h"
#include "support/RealtimeCheck.h"
#include "support/SyntheticHits.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <semaphore.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <dlfcn.h>
#include <linux/futex.h>
#include <thread>
#include <unistd.h>

using Processor = ZorviQuendalAudioProcessor;
using zorvi::test::ScopedAudioThread;
using zorvi::testing::framesFor;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 128;

/** Blocks run on the marked audio thread: a state that ran none checked nothing. */
std::atomic<long> markedBlocks { 0 };

/** Fails the test with every forbidden call the audio thread made since the last look, each with
    the stack it was made from.

    One is the hosted instrument's own: the plug-in's processing lock, which the framework's
    plug-in client takes around the plug-in's processBlock (isTheHostedPlugInsOwn). The
    program cannot change it, and only the plug-in's own threads wait for it. Everything else inside
    the instrument's processing (the hosting's locks, an allocation, a free, a wait, a sleep, a file)
    still fails. */
void expectNothingForbidden (const char* state)
{
    for (const auto& violation : zorvi::test::takeRealtimeViolations())
        if (! violation.isTheHostedPlugInsOwn())
            ADD_FAILURE() << "while " << state << ": " << violation.describe();
}

/** Plays audio through processBlock as the device does, one block at a time, each on the marked
    audio thread. Between blocks, unmarked, it leaves the capture workers the time a device leaves
    them (unless told not to) and runs what the message thread would do meanwhile. */
class AudioThread
{
public:
    AudioThread (Processor& p, int inputs, bool leaveTheWorkersTime = true)
        : processor (p), numInputs (inputs), paced (leaveTheWorkersTime)
    {
        block.setSize (juce::jmax (numInputs, processor.getTotalNumOutputChannels(), 2), blockSize);
        midi.ensureSize (1024);
    }

    /** `input` has one channel per device input. */
    void play (const juce::AudioBuffer<float>& input, const std::function<void()>& betweenBlocks = {})
    {
        const int frames = input.getNumSamples();
        for (int start = 0; start < frames; start += blockSize)
        {
            const int count = juce::jmin (blockSize, frames - start);
            block.setSize (block.getNumChannels(), count, false, false, true);
            block.clear();
            for (int c = 0; c < juce::jmin (numInputs, input.getNumChannels()); ++c)
                block.copyFrom (c, 0, input, c, start, count);
            runBlock();
            if (betweenBlocks)
                betweenBlocks();
        }
    }

    void playSilence (int frames, const std::function<void()>& betweenBlocks = {})
    {
        play (zorvi::testing::makeSilence (juce::jmax (1, numInputs), frames), betweenBlocks);
    }

    /** LEARN on the slot, over room noise on every input, until the run has ended. */
    void learnNoiseFloor (int slot)
    {
        auto noise = zorvi::testing::makeSilence (numInputs, framesFor (100.0, rate));
        for (int c = 0; c < numInputs; ++c)
            zorvi::testing::addSteadyNoise (noise, c, 0.0005f, (juce::uint32) c + 11);
        processor.startNoiseFloorLearn (slot);
        play (noise); // the run starts with the first block after the request
        for (int i = 0; i < 80 && processor.noiseFloorLearnRemaining.load() > 0; ++i)
            play (noise);
        EXPECT_EQ (processor.noiseFloorLearnRemaining.load(), 0) << "LEARN did not end";
    }

    /** Runs silent blocks until the condition holds (checked between blocks) or the limit passes. */
    bool runUntil (const std::function<bool()>& condition, int maximumBlocks)
    {
        for (int b = 0; b < maximumBlocks; ++b)
        {
            if (condition())
                return true;
            block.setSize (block.getNumChannels(), blockSize, false, false, true);
            block.clear();
            runBlock();
        }
        return condition();
    }

    void runBlock()
    {
        {
            const ScopedAudioThread audioThread;
            processor.processBlock (block, midi);
        }
        ++markedBlocks;
        if (paced)
            zorvi::test::letTheCaptureWorkersRun (processor);
    }

    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;

private:
    Processor& processor;
    int numInputs;
    bool paced;
};

/** What the editor asks of the processor while it runs, on a thread of its own: the capture
    statistics, the live waveform, the meters and cell information, and the library under the
    samples mutex as a paint holds it. */
class EditorPolling
{
public:
    explicit EditorPolling (Processor& p) : processor (p), thread ([this] { run(); }) {}
    ~EditorPolling()
    {
        stop = true;
        thread.join();
    }

private:
    void run()
    {
        while (! stop.load())
        {
            juce::ignoreUnused (processor.getCaptureStats(), processor.getWaveformDisplaySnapshot(), processor.getCellInfo (0, 0));
            for (int s = 0; s < Processor::numCaptureSlots; ++s)
                processor.takeSlotPeak (s);
            {
                const std::lock_guard<std::mutex> paint (processor.samplesMutex);
                std::this_thread::sleep_for (std::chrono::microseconds (100));
            }
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    }

    Processor& processor;
    std::atomic<bool> stop { false };
    std::thread thread;
};

/** `count` hits on input 0 (and on every other input, quieter), `spacingMs` apart from 100 ms
    in, then `tailMs` of silence. */
juce::AudioBuffer<float> makeHits (int inputs, int count, double spacingMs, float level, double tailMs = 800.0)
{
    auto input = zorvi::testing::makeSilence (inputs, framesFor (100.0 + spacingMs * count + tailMs, rate));
    for (int c = 0; c < inputs; ++c)
    {
        std::vector<zorvi::testing::SyntheticHit> hits;
        for (int i = 0; i < count; ++i)
            hits.push_back ({ framesFor (100.0 + spacingMs * i, rate), c == 0 ? level : level * 0.5f, 3.0 });
        zorvi::testing::addDecayingNoiseHits (input, c, rate, hits, (juce::uint32) (c + 1));
    }
    return input;
}

/** Ten stereo slots on twenty inputs, floors learned: the widest capture there is. */
void routeTenStereoSlots (Processor& processor)
{
    for (int s = 0; s < Processor::numCaptureSlots; ++s)
    {
        processor.captureSlots[(size_t) s].enabled = true;
        processor.setCaptureSlotInput (s, 2 * s, true);
    }
    zorvi::testing::ProcessorDriver::markFloorsLearned (processor);
}

/** Holds a lock of the processor on a thread of its own, as another thread would (the message
    thread holds the samples mutex through a library reload; a worker that gets no time holds up
    what waits behind it), until it is released, or, so that an audio thread that waits for it
    cannot hang the test, until the audio thread has done something forbidden. */
class HeldLock
{
public:
    explicit HeldLock (std::mutex& m)
        : HeldLock ([&m] { m.lock(); }, [&m] { m.unlock(); })
    {
    }

    explicit HeldLock (juce::SpinLock& lock)
        : HeldLock ([&lock] { lock.enter(); }, [&lock] { lock.exit(); })
    {
    }

    HeldLock (std::function<void()> take, std::function<void()> give)
    {
        thread = std::thread ([this, take, give] {
            take();
            held = true;
            while (! released.load() && zorvi::test::countRealtimeViolations() == 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            give();
        });
        while (! held.load())
            std::this_thread::yield();
    }

    ~HeldLock() { release(); }

    void release()
    {
        released = true;
        if (thread.joinable())
            thread.join();
    }

private:
    std::atomic<bool> held { false }, released { false };
    std::thread thread;
};
} // namespace

//==============================================================================
// Catches a check that misses a kind of forbidden call (the states below would then pass over it)
// or fails calls that never wait; and, where the build switches the check's interposers off (a
// sanitizer owns those calls), a self-test that fails for that instead of saying so.
TEST (AudioThreadCheck, SeesEveryKindOfForbiddenCallAndNothingElse)
{
    if (! zorvi::test::areCLibraryCallsChecked())
        GTEST_SKIP() << "this build does not interpose the C library's calls (a sanitizer intercepts them itself): the real-time "
                        "check sees only the C++ allocation operators and the waits seen as context switches here";
    zorvi::test::takeRealtimeViolations();
    std::mutex mutex;
    std::condition_variable condition;
    sem_t semaphore;
    sem_init (&semaphore, 0, 1);
    std::atomic<int> counter { 0 };
    {
        const ScopedAudioThread audioThread;
        const bool locked = mutex.try_lock(); // a try-lock never waits
        if (locked)
            mutex.unlock();
        counter.fetch_add (1);
        sem_post (&semaphore);
    }
    EXPECT_TRUE (zorvi::test::takeRealtimeViolations().empty());

    // Each is looked for by its call; the first also by the stack it names (finding the names
    // takes a moment, so only once).
    bool withStack = true;
    const auto expectSeen = [&withStack] (const char* what, const std::function<void()>& call) {
        {
            const ScopedAudioThread audioThread;
            call();
        }
        bool seen = false;
        for (const auto& violation : zorvi::test::takeRealtimeViolations (withStack))
        {
            if (violation.call.find (what) == std::string::npos)
                continue;
            seen = true;
            if (withStack)
            {
                EXPECT_TRUE (violation.passesThrough ("AudioThreadCheck_SeesEveryKind")) << "no stack: " << violation.describe();
            }
        }
        EXPECT_TRUE (seen) << what << " was not seen";
        withStack = false;
    };
    juce::AudioBuffer<float> buffer;
    expectSeen ("an allocation", [&buffer] { buffer.setSize (2, 64); });
    expectSeen ("a free", [&buffer] { buffer.setSize (0, 0); });
    expectSeen ("a blocking lock", [&mutex] { const std::lock_guard<std::mutex> lock (mutex); });
    expectSeen ("a blocking lock", [] { const juce::CriticalSection section; const juce::ScopedLock lock (section); });
    expectSeen ("a wait", [&] {
        std::unique_lock<std::mutex> lock (mutex, std::try_to_lock);
        condition.wait_for (lock, std::chrono::microseconds (10));
    });
    expectSeen ("a wait", [&semaphore] { sem_wait (&semaphore); });
    expectSeen ("a wait", [] { juce::WaitableEvent event; event.wait (1); });
    expectSeen ("a spin wait", [] { std::this_thread::yield(); });
    expectSeen ("a sleep", [] { std::this_thread::sleep_for (std::chrono::microseconds (10)); });
    expectSeen ("a sleep", [] { juce::Thread::sleep (1); });
    expectSeen ("a file", [] {
        const int descriptor = ::open ("/dev/null", O_RDONLY);
        if (descriptor >= 0)
            ::close (descriptor);
    });
    expectSeen ("a file", [] { juce::ignoreUnused (juce::File ("/dev/null").loadFileAsString()); });
    expectSeen ("a socket", [] {
        const int descriptor = ::socket (AF_INET, SOCK_DGRAM, 0);
        if (descriptor >= 0)
            ::close (descriptor);
    });
    // The kinds the check once missed, each planted in a branch it drove.
    FILE* nowhere = std::fopen ("/dev/null", "w");
    ASSERT_NE (nowhere, nullptr);
    expectSeen ("fputs (a file call)", [nowhere] {
        const char* volatile text = "zq"; // a text the compiler cannot turn into another call
        std::fputs (text, nowhere);
    });
    std::fclose (nowhere);
    expectSeen ("stat (a file call)", [] {
        struct stat status {};
        ::stat ("/", &status);
    });
    expectSeen ("a condition's wake-up", [&condition] { condition.notify_one(); });
    expectSeen ("mmap (a memory mapping)", [] {
        void* page = ::mmap (nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page != MAP_FAILED)
            ::munmap (page, 4096);
    });
    expectSeen ("munmap (a memory mapping)", [] {
        void* page = ::mmap (nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page != MAP_FAILED)
            ::munmap (page, 4096);
    });
    expectSeen ("flock (a blocking lock)", [] { ::flock (-1, LOCK_EX); });
    expectSeen ("writev (a file or socket call)", [] {
        const struct iovec nothing {};
        ::writev (-1, &nothing, 1);
    });
    expectSeen ("an allocation", [] { std::free (::reallocarray (nullptr, 4, 4)); });
    expectSeen ("a wait", [] { ::waitpid (-1, nullptr, WNOHANG); });
    // More of the C library's file, memory and loader calls, each by its name.
    expectSeen ("readlink (a file call)", [] {
        char target[64];
        juce::ignoreUnused (::readlink ("/proc/self/exe", target, sizeof (target)));
    });
    expectSeen ("lseek (a file call)", [] { juce::ignoreUnused (::lseek (-1, 0, SEEK_SET)); });
    expectSeen ("ftruncate (a file call)", [] { juce::ignoreUnused (::ftruncate (-1, 0)); });
    expectSeen ("madvise (a memory mapping)", [] { juce::ignoreUnused (::madvise (nullptr, 0, MADV_NORMAL)); });
    expectSeen ("dlsym (a library lookup", [] { juce::ignoreUnused (::dlsym (RTLD_DEFAULT, "printf")); });
    // A system call by number through the C library's syscall(), named by its number.
    expectSeen ("write (a file or socket call, by syscall())", [] { juce::ignoreUnused (::syscall (SYS_write, -1, nullptr, 0)); });
    expectSeen ("futex wait (a wait, by syscall())", [] {
        int word = 1;
        struct timespec none { 0, 0 };
        juce::ignoreUnused (::syscall (SYS_futex, &word, FUTEX_WAIT_PRIVATE, 1, &none, nullptr, 0));
    });
    // A sleep whose call nothing interposes also shows as the thread's giving up of the processor
    // (where the system calls are not dispatched, that is all that shows it). Run once unmarked
    // first, so that its code is in place.
    const auto sleepInline = [] {
        struct timespec duration { 0, 2000000 };
#if defined(__x86_64__)
        long result = 0;
        asm volatile ("syscall" : "=a"(result) : "a"((long) SYS_nanosleep), "D"(&duration), "S"((long) 0) : "rcx", "r11", "memory");
        juce::ignoreUnused (result);
#else
        ::syscall (SYS_nanosleep, &duration, nullptr);
#endif
    };
    sleepInline();
    expectSeen ("a voluntary context switch", sleepInline);
    sem_destroy (&semaphore);
}

namespace
{
#if defined(__x86_64__)
/** A system call made inline, as no C library function: only the kernel sees it. */
long systemCallInline (long number, long a1 = 0, long a2 = 0, long a3 = 0) noexcept
{
    long result = 0;
    asm volatile ("syscall" : "=a"(result) : "a"(number), "D"(a1), "S"(a2), "d"(a3) : "rcx", "r11", "memory");
    return result;
}
#endif
} // namespace

// Catches a check that misses a system call the C library never sees (written inline), one whose
// scope also touched a new page (which once excused the scope's wait), or a wake-up of a waiting
// thread, made by any of them.
TEST (AudioThreadCheck, SeesEverySystemCallHoweverItIsMade)
{
    if (! zorvi::test::areSystemCallsChecked())
        GTEST_SKIP() << "this build or system does not dispatch the marked threads' system calls (a sanitizer build, or a kernel "
                        "before 5.11): an inline call shows only as the thread's giving up of the processor";
#if defined(__x86_64__)
    zorvi::test::takeRealtimeViolations();
    const auto expectSeen = [] (const char* what, const std::function<void()>& call) {
        {
            const ScopedAudioThread audioThread;
            call();
        }
        bool seen = false;
        for (const auto& violation : zorvi::test::takeRealtimeViolations())
        {
            if (violation.call.find (what) == std::string::npos)
                continue;
            seen = true;
            EXPECT_TRUE (violation.passesThrough ("AudioThreadCheck_SeesEverySystemCall")) << "no stack: " << violation.describe();
        }
        EXPECT_TRUE (seen) << what << " was not seen";
    };
    expectSeen ("write (a file or socket call, made directly)", [] { systemCallInline (SYS_write, -1, 0, 0); });
    expectSeen ("openat (a file call, made directly)", [] {
        const long descriptor = systemCallInline (SYS_openat, AT_FDCWD, (long) "/dev/null", O_RDONLY);
        if (descriptor >= 0)
            systemCallInline (SYS_close, descriptor);
    });
    expectSeen ("close (a file or socket call, made directly)", [] {
        const long descriptor = systemCallInline (SYS_openat, AT_FDCWD, (long) "/dev/null", O_RDONLY);
        if (descriptor >= 0)
            systemCallInline (SYS_close, descriptor);
    });
    expectSeen ("readlink (a file call, made directly)", [] {
        char target[64];
        systemCallInline (SYS_readlink, (long) "/proc/self/exe", (long) target, sizeof (target));
    });
    expectSeen ("madvise (a memory mapping, made directly)", [] { systemCallInline (SYS_madvise, 0, 0, MADV_NORMAL); });
    // What an inline call gives back is the kernel's: the call was made for the thread.
    {
        long pid = 0;
        int pipeEnds[2] { -1, -1 };
        ASSERT_EQ (::pipe (pipeEnds), 0);
        long written = 0;
        {
            const ScopedAudioThread audioThread;
            pid = systemCallInline (SYS_getppid);
            written = systemCallInline (SYS_write, pipeEnds[1], (long) "zq", 2);
        }
        EXPECT_EQ (pid, (long) ::getppid());
        EXPECT_EQ (written, 2);
        char read[2] {};
        EXPECT_EQ (::read (pipeEnds[0], read, 2), 2);
        EXPECT_EQ (std::memcmp (read, "zq", 2), 0);
        ::close (pipeEnds[0]);
        ::close (pipeEnds[1]);
        zorvi::test::takeRealtimeViolations();
    }

    // An inline sleep in a scope that also touches pages for the first time (as a cycle that meets
    // new code or a deeper stack does): the scope's page faults once excused its context switches.
    expectSeen ("nanosleep (a sleep, made directly)", [] {
        const std::size_t bytes = 64 * 4096;
        auto* pages = static_cast<volatile char*> (::mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (pages != MAP_FAILED)
            for (std::size_t i = 0; i < bytes; i += 4096)
                pages[i] = 1;
        struct timespec duration { 0, 2000000 };
        systemCallInline (SYS_nanosleep, (long) &duration, 0);
        if (pages != MAP_FAILED)
            ::munmap ((void*) pages, bytes);
    });

    // The wakes: a semaphore's post and a lock's release, each to a thread that waits, are wakes and
    // not forbidden calls; a post nobody waits for makes no system call at all; a futex wake made
    // inline is a wake that no name allows.
    sem_t semaphore;
    sem_init (&semaphore, 0, 0);
    std::atomic<int> waiterId { 0 };
    std::thread waiter ([&] {
        waiterId = zorvi::test::currentThreadId();
        sem_wait (&semaphore);
    });
    while (waiterId.load() == 0)
        std::this_thread::yield();
    EXPECT_TRUE (zorvi::test::threadWaitsInTheKernel (waiterId.load(), SYS_futex, 20000)) << "the waiter never reached the kernel's wait";
    const auto before = zorvi::test::countRealtimeViolations();
    {
        const ScopedAudioThread audioThread;
        sem_post (&semaphore);
    }
    waiter.join();
    EXPECT_EQ (zorvi::test::countRealtimeViolations(), before) << "a wake-up counted as a forbidden call";
    const auto wakes = zorvi::test::takeRealtimeWakes();
    ASSERT_EQ (wakes.size(), 1u);
    EXPECT_NE (wakes[0].call.find ("sem_post (a wake-up of a waiting thread"), std::string::npos) << wakes[0].describe();
    EXPECT_FALSE (wakes[0].isAnAllowedWake()) << "a post from anywhere but the capture workers' wake is not the one allowed";
    {
        const ScopedAudioThread audioThread;
        sem_post (&semaphore); // nobody waits
    }
    EXPECT_TRUE (zorvi::test::takeRealtimeWakes().empty()) << "a post nobody waited for made a system call";
    sem_destroy (&semaphore);

    std::mutex mutex;
    mutex.lock();
    std::atomic<int> lockerId { 0 };
    std::thread locker ([&mutex, &lockerId] {
        lockerId = zorvi::test::currentThreadId();
        const std::lock_guard<std::mutex> lock (mutex);
    });
    while (lockerId.load() == 0)
        std::this_thread::yield();
    EXPECT_TRUE (zorvi::test::threadWaitsInTheKernel (lockerId.load(), SYS_futex, 20000)) << "the locker never reached the kernel's wait";
    {
        const ScopedAudioThread audioThread;
        mutex.unlock();
    }
    locker.join();
    for (const auto& wake : zorvi::test::takeRealtimeWakes())
        EXPECT_TRUE (wake.isAnAllowedWake()) << wake.describe();
    EXPECT_TRUE (zorvi::test::takeRealtimeViolations().empty());

    int word = 0;
    {
        const ScopedAudioThread audioThread;
        systemCallInline (SYS_futex, (long) &word, FUTEX_WAKE_PRIVATE, 1);
    }
    const auto unnamed = zorvi::test::takeRealtimeViolations();
    ASSERT_EQ (unnamed.size(), 1u) << "a wake that no name allows is given with the forbidden calls";
    EXPECT_TRUE (unnamed[0].isAWake());
#endif
}

namespace
{
//==============================================================================
// Catches a wait in the live path before any hit: metering, the live waveform, LEARN while idle and
// while listening, with the editor polling.
void listeningAndLearning()
{
    auto processor = zorvi::test::makePreparedProcessor (20, 2, rate, blockSize);
    routeTenStereoSlots (*processor);
    AudioThread audio (*processor, 20);
    EditorPolling editor (*processor);
    zorvi::test::takeRealtimeViolations();

    auto noise = zorvi::testing::makeSilence (20, framesFor (500.0, rate));
    for (int c = 0; c < 20; ++c)
        zorvi::testing::addSteadyNoise (noise, c, 0.0005f, (juce::uint32) c + 11);

    audio.play (noise);
    audio.learnNoiseFloor (0);
    expectNothingForbidden ("learning while idle");

    processor->setListening (true);
    ASSERT_TRUE (processor->listening.load());
    audio.play (noise);
    audio.learnNoiseFloor (3);
    EXPECT_TRUE (processor->listening.load());
    processor->clearLiveWaveformHistory();
    processor->waveformDisplaySlot = 4;
    audio.play (noise);
    processor->setListening (false);
    audio.play (noise);
    expectNothingForbidden ("listening and learning");
}

//==============================================================================
// The case that made the check: hits back to back while the message thread holds the library (a
// reload holds it for most of a second) keep the filing worker from filing, and the audio thread
// must neither wait for it nor file a take itself. Catches both, and a take lost on the way.
void hitsBackToBackWithTheFilingHeld()
{
    auto processor = zorvi::test::makePreparedProcessor (20, 2, rate, blockSize);
    routeTenStereoSlots (*processor);
    processor->setMatrixDimensions (12, 12);
    AudioThread audio (*processor, 20);
    processor->setListening (true);
    zorvi::test::takeRealtimeViolations();

    constexpr int hits = 8;
    {
        const HeldLock hold (processor->samplesMutex);
        audio.play (makeHits (20, hits, 600.0, 0.5f));
        EXPECT_EQ (processor->filledCellCount.load(), 0) << "a take was filed while the library was held";
    }
    expectNothingForbidden ("recording hits back to back with the filing held");

    ASSERT_TRUE (processor->waitForCaptureFilings (60000));
    const auto stats = processor->getCaptureStats();
    EXPECT_EQ (stats.sampleCount, hits) << "every hit is filed once the library is let go";
    EXPECT_EQ (stats.droppedCaptures, 0);
    EXPECT_EQ (processor->lostCaptures.load(), 0);
    const std::lock_guard<std::mutex> lock (processor->samplesMutex);
    for (int order = 0; order < (int) processor->samples.size(); ++order)
        EXPECT_EQ (processor->samples[(size_t) order].sourceOrder, order) << "the takes are filed in the order they were played";
}

// The last resort: when the worker that takes finished takes off the audio thread gets no time
// for whole takes, a take that finds no free place is lost, counted and left for the window to
// tell; the audio thread neither waits nor files it. Catches a wait, a take lost without a count,
// and the takes handed over before it lost or filed out of order.
void aTakeWithNoPlaceInTheHandOver()
{
    auto processor = zorvi::test::makePreparedProcessor (2, 2, rate, blockSize);
    zorvi::testing::ProcessorDriver::markFloorsLearned (*processor);
    processor->setMatrixDimensions (12, 12);
    AudioThread audio (*processor, 2, false);
    processor->setListening (true);
    zorvi::test::takeRealtimeViolations();

    {
        // The hand-over worker stops at its first take: two takes fill the spare buffers, the
        // next two find no place.
        HeldLock heldWorker (processor->captureQueueMutex);
        audio.play (makeHits (2, 4, 600.0, 0.5f));
        EXPECT_EQ (processor->lostCaptures.load(), 2);
        EXPECT_EQ (processor->droppedCaptures.load(), 2);
        heldWorker.release();
        expectNothingForbidden ("recording with the hand-over full");
    }
    ASSERT_TRUE (processor->waitForCaptureFilings());
    const std::lock_guard<std::mutex> lock (processor->samplesMutex);
    ASSERT_EQ (processor->samples.size(), 2u) << "the two takes handed over are filed";
    EXPECT_NEAR (processor->samples[0].peak, 0.5f, 0.01f);
    EXPECT_EQ (processor->samples[0].sourceOrder, 0);
    EXPECT_EQ (processor->samples[1].sourceOrder, 1);
}

//==============================================================================
// Catches a wait in the live review: recording from an empty library, PLAYBACK ALL through the
// previews while the editor polls, a retake, a deleted cell recorded again, and recording into the
// new cells of a reviewed library whose assignments are kept.
void reviewAndPlaybackAll()
{
    auto processor = zorvi::test::makePreparedProcessor (2, 2, rate, blockSize);
    zorvi::testing::ProcessorDriver::markFloorsLearned (*processor);
    processor->setMatrixDimensions (2, 2);
    AudioThread audio (*processor, 2);
    EditorPolling editor (*processor);
    const auto letTheWorkerFile = [&processor] { processor->waitForCaptureFilings(); };
    zorvi::test::takeRealtimeViolations();

    processor->setListening (true);
    ASSERT_TRUE (processor->review.load());
    audio.play (makeHits (2, 4, 600.0, 0.3f), letTheWorkerFile);
    ASSERT_TRUE (processor->waitForCaptureFilings());
    EXPECT_TRUE (processor->matrixComplete.load());
    expectNothingForbidden ("recording into a live review");

    // PLAYBACK ALL: each cell in turn, every 30 blocks, over the one before.
    int step = 0, blocks = 0;
    audio.playSilence (framesFor (2000.0, rate), [&] {
        if (blocks++ % 30 == 0)
        {
            const int cell = step++ % 4;
            processor->requestPreviewCell (cell / 2, cell % 2, 0);
        }
    });
    processor->stopPreview();
    audio.playSilence (framesFor (50.0, rate));
    expectNothingForbidden ("PLAYBACK ALL");

    ASSERT_TRUE (processor->retakeLiveReviewCell (1, 0, false));
    audio.play (makeHits (2, 1, 600.0, 0.4f), letTheWorkerFile);
    ASSERT_TRUE (processor->deleteLiveReviewCell (0, 1));
    processor->setListening (true);
    audio.play (makeHits (2, 1, 600.0, 0.2f), letTheWorkerFile);
    ASSERT_TRUE (processor->waitForCaptureFilings());
    expectNothingForbidden ("a retake and a deleted cell recorded again");

    ASSERT_TRUE (processor->acceptLiveReview());
    ASSERT_TRUE (processor->resizeMatrixPreservingSamples (3, 2));
    processor->setListening (true);
    audio.play (makeHits (2, 2, 600.0, 0.5f), letTheWorkerFile);
    ASSERT_TRUE (processor->waitForCaptureFilings());
    EXPECT_EQ (processor->filledCellCount.load(), 6);
    expectNothingForbidden ("recording into the empty cells of a library whose assignments are kept");

    // The same with the library held as each take begins: the filing worker chooses the cell.
    ASSERT_TRUE (processor->deleteLiveReviewCell (2, 0));
    ASSERT_TRUE (processor->deleteLiveReviewCell (2, 1));
    processor->setListening (true);
    {
        const HeldLock hold (processor->samplesMutex);
        audio.play (makeHits (2, 2, 600.0, 0.6f));
    }
    ASSERT_TRUE (processor->waitForCaptureFilings());
    EXPECT_EQ (processor->filledCellCount.load(), 6) << "both takes found their empty cells";
    EXPECT_GT (processor->getCellInfo (2, 1).peakLinear, 0.55f);
    expectNothingForbidden ("recording into empty cells while the library is held");
}

//==============================================================================
// Catches a wait in the preview: a cell auditioned while idle and while listening, with the output
// muted and unmuted, while the editor polls and the message thread installs new previews.
void preview()
{
    auto processor = zorvi::test::makePreparedProcessor (2, 2, rate, blockSize);
    zorvi::processingtest::fillLiveLibrary (*processor, 2, 2, 1);
    zorvi::testing::ProcessorDriver::markFloorsLearned (*processor);
    AudioThread audio (*processor, 2);
    EditorPolling editor (*processor);
    zorvi::test::takeRealtimeViolations();

    int blocks = 0;
    const auto auditionNow = [&] {
        if (blocks++ % 7 == 0)
            processor->requestPreviewCell (blocks % 2, (blocks / 2) % 2, 0);
    };
    bool voiceRan = false;
    audio.playSilence (framesFor (400.0, rate), [&] {
        auditionNow();
        voiceRan = voiceRan || processor->getPreviewVoicesSnapshot().mainPosition > 0;
    });
    EXPECT_TRUE (voiceRan) << "no preview played";
    processor->outputMuted = true;
    audio.playSilence (framesFor (100.0, rate), auditionNow);
    processor->outputMuted = false;
    processor->liveMonitorEnabled = true;
    processor->listening = true;
    audio.playSilence (framesFor (400.0, rate), auditionNow);
    processor->stopPreview();
    audio.playSilence (framesFor (50.0, rate));
    expectNothingForbidden ("the preview");
}

//==============================================================================
// Catches a wait while a punch-in records: the observer and takes judged against their corridors.
void punchIn()
{
    auto processor = zorvi::test::makePreparedProcessor (2, 2, rate, blockSize);
    zorvi::testing::ProcessorDriver::markFloorsLearned (*processor);
    zorvi::processingtest::fillLevelLibrary (*processor, { { -20.0f, -19.5f }, { -14.0f, -13.5f }, { -8.0f, -7.5f } }, 1);
    processor->matrixComplete = true;
    AudioThread audio (*processor, 2);
    EditorPolling editor (*processor);
    const auto letTheWorkerFile = [&processor] { processor->waitForCaptureFilings(); };
    zorvi::test::takeRealtimeViolations();

    processor->preparePunchTarget (0, 0);
    ASSERT_TRUE (processor->beginPunchCapture (0, 0));
    processor->setListening (true);
    ASSERT_TRUE (processor->listening.load());
    // Takes at the levels the corridors ask for, one too loud among them.
    for (const float levelDb : { -19.8f, -19.6f, 0.0f, -13.8f })
        audio.play (makeHits (2, 1, 600.0, std::pow (10.0f, levelDb / 20.0f)), letTheWorkerFile);
    ASSERT_TRUE (processor->waitForCaptureFilings());
    EXPECT_GE (processor->punchAcceptedTakes.load(), 1);
    EXPECT_GE (processor->punchRejectedTakes.load(), 1);
    processor->setListening (false);
    audio.playSilence (framesFor (50.0, rate));
    expectNothingForbidden ("a punch-in");
}

//==============================================================================
// Catches a wait while the hosted instrument plays and is sampled in real time: monitoring with
// live MIDI, a test note, the calibration pre-run, the recording of every trigger and a cancel.
void instrumentSamplingInRealTime()
{
    auto processor = zorvi::test::makeStandaloneProcessor (2, 2, rate, blockSize);
    zorvi::test::loadTestInstrument (*processor, "drum");
    ASSERT_FALSE (::testing::Test::HasFatalFailure());
    AudioThread audio (*processor, 2);
    const auto letTheWorkerFile = [&processor] { processor->waitForCaptureFilings(); };
    zorvi::test::takeRealtimeViolations();

    ASSERT_TRUE (processor->setInputSourceMode (Processor::InputSourceMode::VirtualInstrument));
    processor->virtualInstrumentMonitor = true;
    audio.midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    audio.runBlock();
    audio.midi.clear();
    EXPECT_TRUE (processor->isMidiNoteHeld (60)) << "the live note did not reach the instrument";
    audio.runUntil ([] { return false; }, 40);
    audio.midi.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
    audio.runBlock();
    audio.midi.clear();
    expectNothingForbidden ("monitoring the instrument with live MIDI");

    juce::String error;
    ASSERT_TRUE (processor->testVirtualInstrument (zorvi::test::makeRun (2, 1, 60, 30, 2), error)) << error;
    audio.runUntil ([&processor] { return processor->samplingSequence.getProgress().finished; }, 400);
    expectNothingForbidden ("a test note");

    ASSERT_TRUE (processor->startVirtualInstrumentSampling (zorvi::test::makeRun (2, 2, 60, 30, 2), error)) << error;
    int blocks = 0;
    const bool complete = audio.runUntil (
        [&] {
            if (++blocks % 8 == 0)
                letTheWorkerFile();
            return processor->getVirtualInstrumentState().complete;
        },
        20000);
    EXPECT_TRUE (complete) << processor->getVirtualInstrumentState().renderError;
    ASSERT_TRUE (processor->waitForCaptureFilings());
    expectNothingForbidden ("sampling the instrument in real time");

    ASSERT_TRUE (processor->startVirtualInstrumentSampling (zorvi::test::makeRun (2, 2, 60, 30, 2), error)) << error;
    audio.runUntil ([] { return false; }, 60);
    processor->cancelVirtualInstrumentSampling();
    audio.runUntil ([] { return false; }, 60);
    expectNothingForbidden ("a cancelled run");
}

//==============================================================================
// Catches a wait when the device goes away in the middle of a take and comes back, at the same
// rate and at another, with fewer inputs, and the take that was cut off.
void deviceLostAndBack()
{
    auto processor = zorvi::test::makePreparedProcessor (20, 2, rate, blockSize);
    routeTenStereoSlots (*processor);
    AudioThread audio (*processor, 20);
    EditorPolling editor (*processor);
    const auto letTheWorkerFile = [&processor] { processor->waitForCaptureFilings(); };
    zorvi::test::takeRealtimeViolations();

    const auto hits = makeHits (20, 2, 600.0, 0.5f);
    juce::AudioBuffer<float> half (20, framesFor (200.0, rate));
    for (int c = 0; c < 20; ++c)
        half.copyFrom (c, 0, hits, c, 0, half.getNumSamples());

    for (const double newRate : { rate, 44100.0 })
    {
        processor->setListening (true);
        ASSERT_TRUE (processor->listening.load());
        audio.play (half);
        ASSERT_TRUE (processor->capturing.load()) << "the device should go in the middle of a take";
        processor->releaseResources();
        processor->setPlayConfigDetails (20, 2, newRate, 256);
        processor->prepareToPlay (newRate, 256);
        processor->setListening (true);
        audio.play (hits, letTheWorkerFile);
    }

    // Back with only the first four inputs: the slots on the others read silence.
    processor->releaseResources();
    processor->setPlayConfigDetails (4, 2, rate, blockSize);
    processor->prepareToPlay (rate, blockSize);
    juce::BigInteger four;
    four.setRange (0, 4, true);
    processor->setStandaloneInputChannelMap (four);
    processor->setListening (true);
    AudioThread fewer (*processor, 4);
    fewer.play (makeHits (4, 2, 600.0, 0.5f), letTheWorkerFile);
    ASSERT_TRUE (processor->waitForCaptureFilings());
    EXPECT_GE (processor->getCaptureStats().sampleCount, 2);
    expectNothingForbidden ("the device lost and back");
}

//==============================================================================
// Catches a wait in the plug-in form's processBlock: the track passed through, learning and
// recording on an instance a host made, the host's bypass and the output mute.
void plugInForm()
{
    auto processor = zorvi::test::makeBareProcessor();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (processor->setBusesLayout (layout));
    processor->setRateAndBufferSizeDetails (rate, blockSize);
    processor->prepareToPlay (rate, blockSize);
    AudioThread audio (*processor, 2);
    const auto letTheWorkerFile = [&processor] { processor->waitForCaptureFilings(); };
    zorvi::test::takeRealtimeViolations();

    audio.learnNoiseFloor (0);
    ASSERT_TRUE (processor->noiseFloorLearned[0].load());
    processor->setListening (true);
    ASSERT_TRUE (processor->listening.load());
    audio.play (makeHits (2, 2, 600.0, 0.5f), letTheWorkerFile);
    ASSERT_TRUE (processor->waitForCaptureFilings());
    EXPECT_GE (processor->getCaptureStats().sampleCount, 1);

    auto* bypass = processor->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    bypass->setValueNotifyingHost (1.0f);
    audio.play (makeHits (2, 1, 300.0, 0.5f));
    bypass->setValueNotifyingHost (0.0f);
    processor->outputMuted = true;
    audio.play (makeHits (2, 1, 600.0, 0.5f), letTheWorkerFile);
    processor->outputMuted = false;
    audio.playSilence (framesFor (100.0, rate));
    ASSERT_TRUE (processor->waitForCaptureFilings());
    expectNothingForbidden ("the plug-in form's processBlock");
}

//==============================================================================
// Catches a wait in the live path's stops and discards: PAUSE between takes (the stop step), STOP
// in the middle of a long take with a free place in the hand-over (the worker clears it) and with
// none (both spare buffers out: the frames are left, never cleared on the audio thread), and the
// live path meeting a capture that listening no longer owns (the idle path abandons it).
void pauseStopAndDiscards()
{
    auto processor = zorvi::test::makePreparedProcessor (2, 2, rate, blockSize);
    zorvi::testing::ProcessorDriver::markFloorsLearned (*processor);
    processor->setMatrixDimensions (12, 12);
    AudioThread audio (*processor, 2);
    AudioThread unpaced (*processor, 2, false);
    const auto letTheWorkerFile = [&processor] { processor->waitForCaptureFilings(); };
    // Quiet first (the detector arms), then loud noise that keeps a take running.
    auto loud = zorvi::testing::makeSilence (2, framesFor (750.0, rate));
    {
        auto noise = zorvi::testing::makeSilence (2, framesFor (600.0, rate));
        zorvi::testing::addSteadyNoise (noise, 0, 0.5f, 3);
        loud.copyFrom (0, framesFor (150.0, rate), noise, 0, 0, noise.getNumSamples());
    }
    zorvi::test::takeRealtimeViolations();

    processor->setListening (true);
    audio.play (makeHits (2, 1, 600.0, 0.5f), letTheWorkerFile);
    processor->pauseRequested = true; // PAUSE: the next frame outside a take stops
    audio.playSilence (framesFor (20.0, rate));
    EXPECT_FALSE (processor->listening.load()) << "the stop step did not run";

    processor->setListening (true);
    audio.play (loud);
    ASSERT_TRUE (processor->capturing.load());
    processor->requestDetectorReset(); // what STOP posts
    audio.playSilence (framesFor (20.0, rate));
    EXPECT_FALSE (processor->capturing.load());
    ASSERT_TRUE (processor->waitForCaptureFilings());

    processor->setListening (true);
    {
        // Both spare buffers out: the long take's frames have no place to be cleared.
        HeldLock heldWorker (processor->captureQueueMutex);
        unpaced.play (makeHits (2, 2, 600.0, 0.5f));
        unpaced.play (loud);
        ASSERT_TRUE (processor->capturing.load());
        processor->requestDetectorReset();
        unpaced.playSilence (framesFor (20.0, rate));
        EXPECT_GT (processor->getCaptureBufferDirtyFrames(), 0) << "the long take's frames were cleared on the audio thread";
        heldWorker.release();
    }
    ASSERT_TRUE (processor->waitForCaptureFilings());

    processor->setListening (true);
    audio.play (loud);
    ASSERT_TRUE (processor->capturing.load());
    processor->listening = false; // as the end of an instrument run clears it under a capture
    audio.playSilence (framesFor (20.0, rate));
    EXPECT_FALSE (processor->capturing.load()) << "the idle path kept a capture nobody listens for";
    ASSERT_TRUE (processor->waitForCaptureFilings());
    expectNothingForbidden ("pausing, stopping and discarding takes");
}

// Catches a wait in the monitor mix of real input: every slot mixed, one soloed, muted, inverted,
// at another output gain, the ramp in and out, and a device with a single output channel.
void monitorMixWithRealInput()
{
    auto processor = zorvi::test::makePreparedProcessor (4, 2, rate, blockSize);
    for (int s = 0; s < 3; ++s)
    {
        processor->captureSlots[(size_t) s].enabled = true;
        processor->setCaptureSlotInput (s, s, s == 2);
    }
    AudioThread audio (*processor, 4);
    auto noise = zorvi::testing::makeSilence (4, framesFor (100.0, rate));
    for (int c = 0; c < 4; ++c)
        zorvi::testing::addSteadyNoise (noise, c, 0.1f, (juce::uint32) c + 1);
    zorvi::test::takeRealtimeViolations();

    processor->liveMonitorEnabled = true;
    audio.play (noise);
    EXPECT_GT (audio.block.getMagnitude (0, 0, audio.block.getNumSamples()), 0.0f) << "the monitor mix did not run";
    processor->captureSlots[1].solo = true;
    processor->captureSlots[1].polarityInverted = true;
    processor->captureSlots[1].outputGainDb = -6.0f;
    audio.play (noise);
    processor->captureSlots[1].muted = true;
    audio.play (noise);
    processor->liveMonitorEnabled = false;
    audio.play (noise);

    processor->releaseResources();
    processor->setPlayConfigDetails (4, 1, rate, blockSize);
    processor->prepareToPlay (rate, blockSize);
    processor->captureSlots[1].muted = false;
    processor->liveMonitorEnabled = true;
    AudioThread mono (*processor, 4);
    mono.play (noise);
    expectNothingForbidden ("the monitor mix of real input");
}

// Catches a wait in the preview when the message thread holds its lock (the block skips the voices)
// and when voices end inside a block, the main voice and the overlap voices.
void previewLockHeldAndVoicesEnding()
{
    auto processor = zorvi::test::makePreparedProcessor (2, 2, rate, blockSize);
    zorvi::processingtest::fillLiveLibrary (*processor, 2, 2, 1);
    AudioThread audio (*processor, 2);
    zorvi::test::takeRealtimeViolations();

    ASSERT_TRUE (processor->requestPreviewCell (0, 0, 0));
    audio.playSilence (framesFor (30.0, rate));
    {
        HeldLock heldPreview (processor->previewMutex);
        audio.playSilence (framesFor (30.0, rate));
    }
    // Several cells one after the other: the earlier ones go on as overlap voices and end.
    for (int cell = 0; cell < 4; ++cell)
    {
        processor->requestPreviewCell (cell / 2, cell % 2, 0);
        audio.playSilence (framesFor (7.0, rate));
    }
    const bool ended = audio.runUntil ([&processor] { return processor->getPreviewVoicesSnapshot().mainPosition < 0; }, 20000);
    EXPECT_TRUE (ended) << "the preview never ended";
    audio.playSilence (framesFor (30.0, rate));
    expectNothingForbidden ("the preview with its lock held and voices ending");
}

// Catches a wait when the hosted instrument is absent (instrument mode with none loaded), busy (its
// lock held elsewhere), throwing while it renders, and when the calibration ends while the message
// thread holds the run's settings or the sequence.
void instrumentAbsentBusyThrowingAndCalibrationHeld()
{
    auto processor = zorvi::test::makeStandaloneProcessor (2, 2, rate, blockSize);
    AudioThread audio (*processor, 2);
    zorvi::test::takeRealtimeViolations();

    processor->sourceMode = Processor::InputSourceMode::VirtualInstrument;
    audio.runUntil ([] { return false; }, 20);
    expectNothingForbidden ("instrument mode with no instrument");

    zorvi::test::loadTestInstrument (*processor, "drum");
    ASSERT_FALSE (::testing::Test::HasFatalFailure());
    ASSERT_TRUE (processor->setInputSourceMode (Processor::InputSourceMode::VirtualInstrument));
    {
        HeldLock heldInstrument (processor->virtualInstrumentMutex);
        audio.runUntil ([] { return false; }, 20);
    }
    expectNothingForbidden ("the instrument busy");

    // The sequence held by the message thread (the block schedules nothing), then the calibration
    // run with the run's settings held (its end, which reads them, waits for the next block).
    juce::String error;
    ASSERT_TRUE (processor->startVirtualInstrumentSampling (zorvi::test::makeRun (2, 1, 60, 30, 2), error)) << error;
    {
        HeldLock heldSequence (processor->samplingSequence.busy);
        audio.runUntil ([] { return false; }, 10);
    }
    {
        HeldLock heldSettings (processor->virtualInstrumentRunSettingsLock);
        audio.runUntil ([] { return false; }, 3000);
    }
    const bool calibrated = audio.runUntil ([&processor] { return ! processor->virtualInstrumentCalibrating.load(); }, 20000);
    EXPECT_TRUE (calibrated) << "the calibration did not end once its locks were let go";
    processor->cancelVirtualInstrumentSampling();
    audio.runUntil ([] { return false; }, 20);
    expectNothingForbidden ("the calibration with its locks held");

    auto throwing = zorvi::test::makeStandaloneProcessor (2, 2, rate, blockSize);
    zorvi::test::loadTestInstrument (*throwing, "throwprocess");
    ASSERT_FALSE (::testing::Test::HasFatalFailure());
    ASSERT_TRUE (throwing->setInputSourceMode (Processor::InputSourceMode::VirtualInstrument));
    AudioThread throwingAudio (*throwing, 2);
    zorvi::test::takeRealtimeViolations();
    throwingAudio.runUntil ([] { return false; }, 10);
    EXPECT_TRUE (throwing->getVirtualInstrumentHost().hasUnhandledFailure()) << "the instrument did not throw";
    // The exception's own heap calls are the plug-in's; a lock or a write (a message posted) is not.
    for (const auto& violation : zorvi::test::takeRealtimeViolations())
        if (! violation.isAPlugInsOwnThrow())
            ADD_FAILURE() << "while the instrument throws: " << violation.describe();
}

//==============================================================================
// The states the audio thread goes through, each driven to its end by its function above. A state
// of the engine that is not in this table is not checked.
//
// Every branch reachable from the callback, and the state that drives it:
//   the held-note table, the input meters                 every state
//   live path, learning while idle and while listening    ListeningAndLearn
//   detection, capture, hand-over, filing (library held)   HitsBackToBackWithTheFilingHeld
//   a take with no place in the hand-over (lost, counted)  ATakeWithNoPlaceInTheHandOver
//   the stop step (PAUSE), STOP in a take, the discards    PauseStopAndDiscards
//   the idle path meeting an active capture                PauseStopAndDiscards
//   the live review, retakes, kept assignments, deferred   ReviewAndPlaybackAll
//   the monitor mix of real input, solo, mute, one output  MonitorMixWithRealInput
//   the preview voices, the output muted                   Preview
//   the preview's lock held, voices ending in a block      PreviewLockHeldAndVoicesEnding
//   the punch observer and corridors                       PunchIn
//   the instrument: monitoring, test note, calibration,
//     recording, cancel                                    InstrumentSamplingInRealTime
//   the instrument absent, busy, throwing; calibration
//     ending with the run's settings or sequence held      InstrumentAbsentBusyThrowingAndCalibrationHeld
//   prepareToPlay under a take, another rate, fewer inputs DeviceLostAndBack
//   the plug-in form, the host's bypass                    PlugInForm
// The road from the device to processBlock (the JACK device and the path) is checked in
// tests/app/AudioThreadRealPathTest.cpp.
struct EngineState
{
    const char* name;
    void (*drive)();
};

const EngineState everyState[] = {
    { "ListeningAndLearn", listeningAndLearning },
    { "HitsBackToBackWithTheFilingHeld", hitsBackToBackWithTheFilingHeld },
    { "ATakeWithNoPlaceInTheHandOver", aTakeWithNoPlaceInTheHandOver },
    { "ReviewAndPlaybackAll", reviewAndPlaybackAll },
    { "Preview", preview },
    { "PunchIn", punchIn },
    { "InstrumentSamplingInRealTime", instrumentSamplingInRealTime },
    { "DeviceLostAndBack", deviceLostAndBack },
    { "PlugInForm", plugInForm },
    { "PauseStopAndDiscards", pauseStopAndDiscards },
    { "MonitorMixWithRealInput", monitorMixWithRealInput },
    { "PreviewLockHeldAndVoicesEnding", previewLockHeldAndVoicesEnding },
    { "InstrumentAbsentBusyThrowingAndCalibrationHeld", instrumentAbsentBusyThrowingAndCalibrationHeld },
};

void PrintTo (const EngineState& state, std::ostream* stream) { *stream << state.name; }
} // namespace

class AudioThreadCheckInState : public ::testing::TestWithParam<EngineState>
{
};

// Catches a lock exempted by name (a hosted plug-in's own processing lock) that the audio thread
// waited for: the record told a lock taken at once from one held by another thread not apart, so an
// exemption by name covered a wait too. A lock taken at once, and one another thread held until
// after the marked thread came to it, are each recorded for what they were.
TEST (AudioThreadCheck, ALockTheThreadWaitedForIsToldFromOneTakenAtOnce)
{
    if (! zorvi::test::areCLibraryCallsChecked())
        GTEST_SKIP() << "this build does not interpose the C library's locks (a sanitizer build)";
    zorvi::test::takeRealtimeViolations();
    std::mutex mutex;
    const auto takenLocks = [] {
        std::vector<std::string> locks;
        for (const auto& violation : zorvi::test::takeRealtimeViolations (false))
            if (violation.isBlockingLock())
                locks.push_back (violation.isContendedLock() ? "contended" : "at once");
        return locks;
    };
    {
        const ScopedAudioThread audioThread;
        const std::lock_guard<std::mutex> lock (mutex);
    }
    EXPECT_EQ (takenLocks(), (std::vector<std::string> { "at once" }));

    // Held until the marked thread waits for it (glibc marks a lock with a waiter by 2), ten
    // seconds at the most.
    std::atomic<bool> held { false };
    std::thread holder ([&] {
        const std::lock_guard<std::mutex> lock (mutex);
        held = true;
        auto* native = mutex.native_handle();
        for (int i = 0; i < 10000 && __atomic_load_n (&native->__data.__lock, __ATOMIC_ACQUIRE) != 2; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    });
    while (! held.load())
        std::this_thread::yield();
    {
        const ScopedAudioThread audioThread;
        const std::lock_guard<std::mutex> lock (mutex);
    }
    holder.join();
    EXPECT_EQ (takenLocks(), (std::vector<std::string> { "contended" }));
}

// The test programs' reallocarray is realloc's: a block placed against a guard page grows into an
// ordinary block with its bytes (the C library cannot take it back), and a size that overflows is
// refused as the C library refuses it.
TEST (AudioThreadCheck, ReallocarrayMovesAGuardedBlockAsReallocDoes)
{
    volatile std::size_t tooMany = SIZE_MAX; // not known to the compiler, which would refuse the call
    errno = 0;
    EXPECT_EQ (::reallocarray (nullptr, tooMany, 2), nullptr);
    EXPECT_EQ (errno, ENOMEM);

    if (! zorvi::test::ScopedGuardedAllocation::isAvailable())
        GTEST_SKIP() << "allocations are not placed in this program";
    constexpr std::size_t bytes = 4001;
    void* block = nullptr;
    {
        zorvi::test::ScopedGuardedAllocation guard (bytes);
        block = std::malloc (bytes);
        ASSERT_TRUE (guard.wasPlaced());
    }
    ASSERT_NE (block, nullptr);
    std::memset (block, 0x5a, bytes);
    auto* grown = static_cast<unsigned char*> (::reallocarray (block, 2, bytes));
    ASSERT_NE (grown, nullptr);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < bytes; ++i)
        kept += grown[i] == 0x5a ? 1 : 0;
    EXPECT_EQ (kept, bytes);
    std::free (grown);
}

// One check through every state: the audio thread's blocks run marked, and any allocation, free,
// blocking lock, wait, yield, sleep, file or socket call made in them fails with its stack.
TEST_P (AudioThreadCheckInState, NothingForbiddenOnTheAudioThread)
{
    zorvi::test::takeRealtimeViolations();
    const auto blocksBefore = markedBlocks.load();
    GetParam().drive();
    EXPECT_GT (markedBlocks.load(), blocksBefore) << "no block ran on the marked audio thread";
    expectNothingForbidden (GetParam().name);
}

INSTANTIATE_TEST_SUITE_P (EveryState, AudioThreadCheckInState, ::testing::ValuesIn (everyState),
                          [] (const ::testing::TestParamInfo<EngineState>& info) { return std::string (info.param.name); });
