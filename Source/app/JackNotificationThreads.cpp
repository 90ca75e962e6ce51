// libjack's notification threads: found and watched through /proc (see the header).

#include "app/JackNotificationThreads.h"

#include <JuceHeader.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace zorvi::standalone::jack
{
namespace
{
/** A thread's entry in /proc: the number of the system call it sleeps in ("running" while it runs:
    no number) and the call's first argument, as the kernel writes them. */
struct ThreadCall
{
    bool known = false;
    long number = -1;
    long firstArgument = -1;
};

ThreadCall readThreadCall (const std::string& path)
{
    ThreadCall call;
    std::ifstream entry (path);
    std::string number, firstArgument;
    if (! (entry >> number >> firstArgument))
        return call;
    char* end = nullptr;
    call.number = std::strtol (number.c_str(), &end, 10);
    if (end == number.c_str() || *end != 0)
        return call;
    call.firstArgument = std::strtol (firstArgument.c_str(), &end, 16);
    call.known = end != firstArgument.c_str() && *end == 0;
    return call;
}
} // namespace

std::vector<pid_t> listThreadIds()
{
    std::vector<pid_t> ids;
    if (auto* folder = ::opendir ("/proc/self/task"))
    {
        while (auto* entry = ::readdir (folder))
            if (entry->d_name[0] != '.')
                ids.push_back ((pid_t) std::atoi (entry->d_name));
        ::closedir (folder);
    }
    return ids;
}

bool canSeeThreadActivity()
{
    // A thread that reads its own entry is inside that very read: the kernel shows the call it is
    // in, so the entry must name the platform's read call (where /proc shows calls at all).
    static const bool canSee = [] {
        const auto own = readThreadCall ("/proc/thread-self/syscall");
        return own.known && own.number == SYS_read;
    }();
    return canSee;
}

ThreadActivity findThreadActivity (pid_t threadId)
{
    const std::string task = "/proc/self/task/" + std::to_string (threadId);
    if (::access (task.c_str(), F_OK) != 0)
        return ThreadActivity::gone;
    // The call's number is the platform's own: read is 0 on x86-64 and 63 on arm64.
    const auto call = readThreadCall (task + "/syscall");
    if (! call.known || call.number != SYS_read || call.firstArgument < 0)
        return ThreadActivity::busy;
    char target[64] {};
    const auto length = ::readlink (("/proc/self/fd/" + std::to_string (call.firstArgument)).c_str(), target, sizeof (target) - 1);
    return length > 0 && std::strncmp (target, "socket:", 7) == 0 ? ThreadActivity::waitingOnSocket : ThreadActivity::busy;
}

std::atomic<int>& notificationThreadWait()
{
    static std::atomic<int> waitMs { notificationThreadWaitMs };
    return waitMs;
}

pid_t waitForNotificationThread (const std::vector<pid_t>& threadsBefore)
{
    if (threadsBefore.empty() || ! canSeeThreadActivity())
        return 0;
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) notificationThreadWait().load();
    for (;;)
    {
        for (const auto id : listThreadIds())
            if (std::find (threadsBefore.begin(), threadsBefore.end(), id) == threadsBefore.end()
                && findThreadActivity (id) == ThreadActivity::waitingOnSocket)
                return id;
        if (juce::Time::getMillisecondCounter() >= end)
            return 0;
        juce::Thread::sleep (1);
    }
}

void waitUntilNotificationThreadIdle (pid_t threadId)
{
    if (threadId == 0)
        return;
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) notificationThreadWait().load();
    while (findThreadActivity (threadId) == ThreadActivity::busy && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (1);
}
} // namespace zorvi::standalone::jack
