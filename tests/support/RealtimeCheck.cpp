#undef _FORTIFY_SOURCE

#include "support/RealtimeCheck.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <memory>
#include <sstream>

#include <cxxabi.h>
#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <jack/jack.h>
#include <linux/futex.h>
#include <vector>

// The real-time check. A marked thread (the test's audio thread) must never allocate, free, take
// a blocking lock, wait, yield, sleep, or touch a file or a socket. The C library's entry points for
// all of these are defined here, so the dynamic linker binds the program's calls (the program's own,
// JUCE's, which is linked in statically, and those of the standard library and other shared
// libraries through their PLT) to these definitions first; each records the call when the calling
// thread is marked and forwards to the next definition, the C library's, found with
// dlsym (RTLD_NEXT). glibc's calls to its own internals never pass through here, which is what keeps
// the forwarding sound. Allocations are seen by support/AllocationCounter.cpp, which owns malloc.
//
// Under the address or thread sanitizer, which intercept the same functions themselves, only the
// allocation counter's C++ operators report to the check.
//
// Below the C library, every system call a marked thread makes is seen too, however it is made (a
// system call written inline, one the C library makes inside a call it was not asked through the
// program's entry points): the kernel's syscall user dispatch is armed for each marked thread, so
// each of its system calls is held back and reported to this module's SIGSYS handler, which records
// it by its number and then makes it on the thread's behalf. The calls forwarded by the
// interposers above are already recorded by their names, and run with the dispatch let through.
// Waking a thread that waits (a futex wake: a semaphore's post, the release of a lock another
// thread waits for) never waits itself; such wakes are recorded apart, and the forbidden calls
// include only those not named as allowed (RealtimeViolation).

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define ZQ_INTERPOSE_SYSTEM_CALLS 0
#else
 #define ZQ_INTERPOSE_SYSTEM_CALLS 1
#endif

namespace
{
// Constant-initialised thread locals: reading them needs no initialisation code, so the
// interposers may run at any moment of the program's life, before main and after exit included.
thread_local bool marked = false;
thread_local bool recording = false;

// The syscall user dispatch (Linux 5.11 and later, x86-64 here): while a thread's selector is
// `blockCalls`, each of its system calls from outside the trampoline page is stopped before it is
// made and reported with SIGSYS.
#if ZQ_INTERPOSE_SYSTEM_CALLS && defined(__x86_64__)
 #define ZQ_DISPATCH_SYSTEM_CALLS 1
#else
 #define ZQ_DISPATCH_SYSTEM_CALLS 0
#endif
constexpr char letCallsThrough = 0; // SYSCALL_DISPATCH_FILTER_ALLOW
constexpr char blockCalls = 1;      // SYSCALL_DISPATCH_FILTER_BLOCK
thread_local char dispatchSelector = letCallsThrough;
/** The dispatch is armed for this thread (its prctl made); 0 not yet tried, 1 armed, -1 refused. */
[[maybe_unused]] thread_local int dispatchArmed = 0;

constexpr int maximumFrames = 48;
constexpr std::size_t capacity = 512;

/** One call from one place: the first time it is made claims an entry, later ones count on it. */
struct Violation
{
    std::atomic<bool> complete { false };
    const char* call = nullptr;
    int depth = 0;
    void* frames[maximumFrames] {};
    std::atomic<int> times { 0 };
};

/** The calls of one kind, each from one place. */
struct Record
{
    Violation entries[capacity];
    std::atomic<std::size_t> claimedEntries { 0 };
    std::atomic<std::size_t> totalCalls { 0 };
    std::atomic<std::size_t> callsNotKept { 0 };
};

/** The forbidden calls, and the wake-ups of waiting threads (allowed only where named). */
Record violations, wakes;

/** While alive, the calling thread's system calls are let through the dispatch: those of a call
    already recorded by its name, and the check's own. */
struct LetCallsThrough
{
    LetCallsThrough() noexcept : saved (dispatchSelector) { dispatchSelector = letCallsThrough; }
    ~LetCallsThrough() { dispatchSelector = saved; }
    LetCallsThrough (const LetCallsThrough&) = delete;
    LetCallsThrough& operator= (const LetCallsThrough&) = delete;
    const char saved;
};

/** backtrace() loads the unwinder the first time it runs, which allocates and opens files: that
    happens here, at start-up, never on a marked thread. */
__attribute__ ((constructor)) void loadTheUnwinder()
{
    void* frames[4];
    backtrace (frames, 4);
}

void recordIn (Record& into, const char* call) noexcept
{
    if (! marked || recording)
        return;
    recording = true; // what the recording itself calls is not the audio thread's doing
    const LetCallsThrough itsOwnCalls;
    const int savedErrno = errno;
    into.totalCalls.fetch_add (1);

    void* frames[maximumFrames];
    const int depth = backtrace (frames, maximumFrames);
    const std::size_t entries = std::min (into.claimedEntries.load (std::memory_order_acquire), capacity);
    bool counted = false;
    for (std::size_t i = 0; i < entries && ! counted; ++i)
    {
        auto& violation = into.entries[i];
        if (violation.complete.load (std::memory_order_acquire) && violation.call == call && violation.depth == depth
            && std::memcmp (violation.frames, frames, sizeof (void*) * (std::size_t) depth) == 0)
        {
            violation.times.fetch_add (1);
            counted = true;
        }
    }
    if (! counted)
    {
        const std::size_t index = into.claimedEntries.fetch_add (1);
        if (index < capacity)
        {
            auto& violation = into.entries[index];
            violation.call = call;
            violation.depth = depth;
            std::memcpy (violation.frames, frames, sizeof (void*) * (std::size_t) depth);
            violation.times.store (1);
            violation.complete.store (true, std::memory_order_release);
        }
        else
        {
            into.callsNotKept.fetch_add (1);
        }
    }
    errno = savedErrno;
    recording = false;
}

void record (const char* call) noexcept { recordIn (violations, call); }

/** The function of each frame, demangled: from the dynamic symbol table where the frame's object
    exports it, otherwise (the program's own functions, which it does not all export) from its full
    symbol table through addr2line, with the source line where the build kept one. */
std::vector<std::string> describeFrames (const std::vector<void*>& frames)
{
    std::vector<std::string> names (frames.size());
    std::map<std::string, std::vector<std::pair<std::size_t, std::uintptr_t>>> unresolved; // object -> frame, offset
    for (std::size_t i = 0; i < frames.size(); ++i)
    {
        Dl_info info {};
        std::ostringstream text;
        const bool found = dladdr (frames[i], &info) != 0;
        if (found && info.dli_sname != nullptr)
        {
            int status = -1;
            std::unique_ptr<char, decltype (&std::free)> demangled (abi::__cxa_demangle (info.dli_sname, nullptr, nullptr, &status), &std::free);
            text << (status == 0 && demangled != nullptr ? demangled.get() : info.dli_sname) << " + 0x" << std::hex
                 << ((std::uintptr_t) frames[i] - (std::uintptr_t) info.dli_saddr);
        }
        else
        {
            text << frames[i];
            if (found && info.dli_fname != nullptr)
            {
                text << " in " << info.dli_fname;
                // A return address: the call is the byte before it.
                unresolved[info.dli_fname].emplace_back (i, (std::uintptr_t) frames[i] - (std::uintptr_t) info.dli_fbase - 1);
            }
        }
        names[i] = text.str();
    }

    for (const auto& [object, offsets] : unresolved)
    {
        std::string path = object;
        if (path.empty() || path.front() != '/')
        {
            // The program itself, named as it was started: its own file, by its full path.
            char self[4096] {};
            if (::readlink ("/proc/self/exe", self, sizeof (self) - 1) <= 0)
                continue;
            path = self;
        }
        std::ostringstream command;
        command << "addr2line -f -C -e '" << path << "'";
        for (const auto& [index, offset] : offsets)
            command << " 0x" << std::hex << offset;
        if (FILE* pipe = ::popen (command.str().c_str(), "r"))
        {
            char function[4096], where[4096];
            for (const auto& [index, offset] : offsets)
            {
                if (std::fgets (function, sizeof (function), pipe) == nullptr || std::fgets (where, sizeof (where), pipe) == nullptr)
                    break;
                function[std::strcspn (function, "\n")] = 0;
                where[std::strcspn (where, "\n")] = 0;
                if (std::strcmp (function, "??") != 0)
                    names[index] = std::string (function) + (where[0] != '?' && where[0] != ':' ? std::string ("  (") + where + ")" : std::string());
            }
            ::pclose (pipe);
        }
    }
    return names;
}

/** The C library's dlsym, which this module interposes as well: looked up by its version, never
    through the interposer. */
using DlsymFunction = void* (*) (void*, const char*);
DlsymFunction findRealDlsym() noexcept
{
    static std::atomic<void*> real { nullptr };
    void* function = real.load (std::memory_order_acquire);
    if (function == nullptr)
    {
        for (const char* version : { "GLIBC_2.34", "GLIBC_2.2.5" })
            if ((function = dlvsym (RTLD_NEXT, "dlsym", version)) != nullptr)
                break;
        if (function == nullptr)
            std::abort();
        real.store (function, std::memory_order_release);
    }
    return reinterpret_cast<DlsymFunction> (function);
}

/** The address of the next definition of a function after this program's, looked up once. */
[[maybe_unused]] void* next (std::atomic<void*>& slot, const char* name) noexcept
{
    void* function = slot.load (std::memory_order_acquire);
    if (function == nullptr)
    {
        const LetCallsThrough lookUp;
        function = findRealDlsym() (RTLD_NEXT, name);
        if (function == nullptr)
            std::abort(); // the C library always defines these
        slot.store (function, std::memory_order_release);
    }
    return function;
}
} // namespace

#define ZQ_NEXT(name) reinterpret_cast<decltype (&::name)> (next (next_##name, #name))
#define ZQ_SLOT(name) std::atomic<void*> next_##name { nullptr };
// One entry point that records the call, as `what`, when the calling thread is marked and forwards it
// to the C library: the return type, the name, the parameter list, the arguments that forward it and
// whether it may throw (empty, or noexcept).
// The call's own system calls are let through the dispatch: it is recorded by its name.
#define ZQ_PASS_ON_WITH(result, name, parameters, arguments, what, throwing) \
    result name parameters throwing                                             \
    {                                                                                \
        record (#name " (" what ")");                                                \
        const LetCallsThrough recordedByName;                                        \
        return ZQ_NEXT (name) arguments;                                             \
    }
#define ZQ_PASS_ON(result, name, parameters, arguments, what) ZQ_PASS_ON_WITH (result, name, parameters, arguments, what, )
// The same for an entry point the C library declares as throwing nothing.
#define ZQ_PASS_ON_NOEXCEPT(result, name, parameters, arguments, what) ZQ_PASS_ON_WITH (result, name, parameters, arguments, what, noexcept)

namespace
{
/** The calling thread's voluntary context switches and page faults so far. */
void readSwitches (long& switches, long& faults) noexcept
{
    const LetCallsThrough itsOwnCall;
    struct rusage usage {};
    if (::getrusage (RUSAGE_THREAD, &usage) != 0)
        return;
    switches = usage.ru_nvcsw;
    faults = usage.ru_majflt + usage.ru_minflt;
}

//==============================================================================
// System calls by number: what each is, as the record names it.

/** How a system call was made: through the C library's syscall(), or directly (seen by the
    dispatch: inline, or inside a C library call that is not interposed). */
enum class MadeThrough
{
    syscallFunction,
    directly
};

constexpr int namedNumbers = 512;
/** "system call N (...)" for the numbers the table below does not name; written once at start-up. */
char unnamedCallTexts[2][namedNumbers][64] {};

__attribute__ ((constructor)) void writeUnnamedCallTexts()
{
    for (int n = 0; n < namedNumbers; ++n)
    {
        std::snprintf (unnamedCallTexts[0][n], sizeof (unnamedCallTexts[0][n]), "system call %d (a system call, by syscall())", n);
        std::snprintf (unnamedCallTexts[1][n], sizeof (unnamedCallTexts[1][n]), "system call %d (a system call, made directly)", n);
    }
}

/** A text for each kind, one for each way of making it (the record tells entries apart by the
    text's address). */
#define ZQ_CALL_TEXT(name, what) (how == MadeThrough::directly ? name " (" what ", made directly)" : name " (" what ", by syscall())")

/** Whether a system call is the wake-up of threads that wait (a futex wake): it never waits. */
bool isAWake (long number, long secondArgument) noexcept
{
    if (number != SYS_futex)
        return false;
    const int operation = (int) secondArgument & FUTEX_CMD_MASK;
    return operation == FUTEX_WAKE || operation == FUTEX_WAKE_BITSET || operation == FUTEX_WAKE_OP || operation == FUTEX_UNLOCK_PI;
}

/** The record's text for a system call (the second argument tells a futex's operation), or null for the few that neither wait nor touch anything
    outside the thread (the clock, the thread's and the process's ids, the processor it runs on). */
const char* describeSystemCall (long number, long secondArgument, MadeThrough how) noexcept
{
    switch (number)
    {
        case SYS_clock_gettime: case SYS_clock_getres: case SYS_gettimeofday: case SYS_time:
        case SYS_getcpu: case SYS_gettid: case SYS_getpid:
            return nullptr;
        case SYS_futex:
            return isAWake (number, secondArgument) ? ZQ_CALL_TEXT ("futex wake", "a wake-up of a waiting thread")
                                                   : ZQ_CALL_TEXT ("futex wait", "a wait");
        case SYS_futex_waitv: return ZQ_CALL_TEXT ("futex_waitv", "a wait");
        case SYS_nanosleep: return ZQ_CALL_TEXT ("nanosleep", "a sleep");
        case SYS_clock_nanosleep: return ZQ_CALL_TEXT ("clock_nanosleep", "a sleep");
        case SYS_sched_yield: return ZQ_CALL_TEXT ("sched_yield", "a spin wait");
        case SYS_read: return ZQ_CALL_TEXT ("read", "a file or socket call");
        case SYS_write: return ZQ_CALL_TEXT ("write", "a file or socket call");
        case SYS_readv: return ZQ_CALL_TEXT ("readv", "a file or socket call");
        case SYS_writev: return ZQ_CALL_TEXT ("writev", "a file or socket call");
        case SYS_pread64: return ZQ_CALL_TEXT ("pread64", "a file call");
        case SYS_pwrite64: return ZQ_CALL_TEXT ("pwrite64", "a file call");
        case SYS_open: return ZQ_CALL_TEXT ("open", "a file call");
        case SYS_openat: return ZQ_CALL_TEXT ("openat", "a file call");
        case SYS_openat2: return ZQ_CALL_TEXT ("openat2", "a file call");
        case SYS_close: return ZQ_CALL_TEXT ("close", "a file or socket call");
        case SYS_lseek: return ZQ_CALL_TEXT ("lseek", "a file call");
        case SYS_ftruncate: return ZQ_CALL_TEXT ("ftruncate", "a file call");
        case SYS_truncate: return ZQ_CALL_TEXT ("truncate", "a file call");
        case SYS_fallocate: return ZQ_CALL_TEXT ("fallocate", "a file call");
        case SYS_fsync: return ZQ_CALL_TEXT ("fsync", "a file call");
        case SYS_fdatasync: return ZQ_CALL_TEXT ("fdatasync", "a file call");
        case SYS_readlink: return ZQ_CALL_TEXT ("readlink", "a file call");
        case SYS_readlinkat: return ZQ_CALL_TEXT ("readlinkat", "a file call");
        case SYS_stat: return ZQ_CALL_TEXT ("stat", "a file call");
        case SYS_fstat: return ZQ_CALL_TEXT ("fstat", "a file call");
        case SYS_lstat: return ZQ_CALL_TEXT ("lstat", "a file call");
        case SYS_newfstatat: return ZQ_CALL_TEXT ("newfstatat", "a file call");
        case SYS_statx: return ZQ_CALL_TEXT ("statx", "a file call");
        case SYS_access: return ZQ_CALL_TEXT ("access", "a file call");
        case SYS_faccessat: return ZQ_CALL_TEXT ("faccessat", "a file call");
        case SYS_getdents64: return ZQ_CALL_TEXT ("getdents64", "a file call");
        case SYS_ioctl: return ZQ_CALL_TEXT ("ioctl", "a file call");
        case SYS_fcntl: return ZQ_CALL_TEXT ("fcntl", "a file call");
        case SYS_flock: return ZQ_CALL_TEXT ("flock", "a file call");
        case SYS_dup: case SYS_dup2: case SYS_dup3: return ZQ_CALL_TEXT ("dup", "a file call");
        case SYS_pipe: case SYS_pipe2: return ZQ_CALL_TEXT ("pipe", "a file call");
        case SYS_sendfile: return ZQ_CALL_TEXT ("sendfile", "a file call");
        case SYS_mmap: return ZQ_CALL_TEXT ("mmap", "a memory mapping");
        case SYS_munmap: return ZQ_CALL_TEXT ("munmap", "a memory mapping");
        case SYS_mremap: return ZQ_CALL_TEXT ("mremap", "a memory mapping");
        case SYS_mprotect: return ZQ_CALL_TEXT ("mprotect", "a memory mapping");
        case SYS_madvise: return ZQ_CALL_TEXT ("madvise", "a memory mapping");
        case SYS_msync: return ZQ_CALL_TEXT ("msync", "a memory mapping");
        case SYS_brk: return ZQ_CALL_TEXT ("brk", "a memory mapping");
        case SYS_socket: return ZQ_CALL_TEXT ("socket", "a socket call");
        case SYS_connect: return ZQ_CALL_TEXT ("connect", "a socket call");
        case SYS_sendto: return ZQ_CALL_TEXT ("sendto", "a socket call");
        case SYS_recvfrom: return ZQ_CALL_TEXT ("recvfrom", "a socket call");
        case SYS_sendmsg: return ZQ_CALL_TEXT ("sendmsg", "a socket call");
        case SYS_recvmsg: return ZQ_CALL_TEXT ("recvmsg", "a socket call");
        case SYS_poll: return ZQ_CALL_TEXT ("poll", "a wait on descriptors");
        case SYS_ppoll: return ZQ_CALL_TEXT ("ppoll", "a wait on descriptors");
        case SYS_select: return ZQ_CALL_TEXT ("select", "a wait on descriptors");
        case SYS_pselect6: return ZQ_CALL_TEXT ("pselect6", "a wait on descriptors");
        case SYS_epoll_wait: return ZQ_CALL_TEXT ("epoll_wait", "a wait on descriptors");
        case SYS_epoll_pwait: return ZQ_CALL_TEXT ("epoll_pwait", "a wait on descriptors");
        case SYS_wait4: return ZQ_CALL_TEXT ("wait4", "a wait");
        case SYS_waitid: return ZQ_CALL_TEXT ("waitid", "a wait");
        case SYS_kill: case SYS_tgkill: case SYS_tkill: return ZQ_CALL_TEXT ("kill", "a signal sent");
        case SYS_getrusage: return ZQ_CALL_TEXT ("getrusage", "a system call");
        default:
            break;
    }
    if (number >= 0 && number < namedNumbers)
        return unnamedCallTexts[how == MadeThrough::directly ? 1 : 0][number];
    return ZQ_CALL_TEXT ("a system call numbered 512 or above", "a system call");
}
#undef ZQ_CALL_TEXT

/** Records a system call of a marked thread: a wake among the wakes, any other (but the harmless
    few) among the forbidden calls. */
/** What the calling thread is in that may wake a waiting thread (the interposers of sem_post and
    pthread_mutex_unlock set it around their forwarding): the name its wake is recorded by. */
thread_local const char* wakeMadeBy = nullptr;

struct ScopedWakeMadeBy
{
    explicit ScopedWakeMadeBy (const char* name) noexcept : saved (wakeMadeBy) { wakeMadeBy = name; }
    ~ScopedWakeMadeBy() { wakeMadeBy = saved; }
    ScopedWakeMadeBy (const ScopedWakeMadeBy&) = delete;
    ScopedWakeMadeBy& operator= (const ScopedWakeMadeBy&) = delete;
    const char* const saved;
};

constexpr const char* uncontendedLock = "pthread_mutex_lock (a blocking lock, taken at once: no other thread held it)";
constexpr const char* contendedLock = "pthread_mutex_lock (a blocking lock, contended: the thread waited for another that held it)";
constexpr const char* semaphorePostWake = "sem_post (a wake-up of a waiting thread: a semaphore's post)";
constexpr const char* lockReleaseWake = "pthread_mutex_unlock (a wake-up of a waiting thread: a lock's release)";

[[maybe_unused]] void noteSystemCall (long number, long secondArgument, MadeThrough how) noexcept
{
    const char* text = describeSystemCall (number, secondArgument, how);
    if (text == nullptr)
        return;
    if (! isAWake (number, secondArgument))
        recordIn (violations, text);
    else
        recordIn (wakes, wakeMadeBy != nullptr ? wakeMadeBy : text);
}

//==============================================================================
// The dispatch: the trampoline page, the SIGSYS handler, and arming it per thread.

#if ZQ_DISPATCH_SYSTEM_CALLS
 #ifndef PR_SET_SYSCALL_USER_DISPATCH
  #define PR_SET_SYSCALL_USER_DISPATCH 59
  #define PR_SYS_DISPATCH_OFF 0
  #define PR_SYS_DISPATCH_ON 1
 #endif

/** The one page from which the dispatch lets every call through: it holds the handler's return
    to the kernel (rt_sigreturn). Its bytes are those of the C library's own, which the unwinder
    recognises as a signal frame, so a stack taken in the handler reaches through to the call. */
std::atomic<unsigned char*> trampolinePage { nullptr };
constexpr std::size_t trampolineBytes = 4096;
std::atomic<bool> dispatchAvailable { false };

/** Makes a system call with the kernel's own return convention (a negative error number). */
long makeSystemCall (long number, long a1, long a2, long a3, long a4, long a5, long a6) noexcept
{
    long result;
    register long r10 asm ("r10") = a4;
    register long r8 asm ("r8") = a5;
    register long r9 asm ("r9") = a6;
    asm volatile ("syscall" : "=a"(result) : "a"(number), "D"(a1), "S"(a2), "d"(a3), "r"(r10), "r"(r8), "r"(r9) : "rcx", "r11", "memory");
    return result;
}

/** Calls that cannot be made from inside a signal handler on the thread's behalf (they change the
    signal state, the thread, or the process image): the thread makes them itself, let through. */
bool mustBeMadeByTheThread (long number) noexcept
{
    switch (number)
    {
        case SYS_rt_sigreturn: case SYS_rt_sigprocmask: case SYS_rt_sigsuspend: case SYS_sigaltstack:
        case SYS_clone: case SYS_clone3: case SYS_fork: case SYS_vfork: case SYS_execve: case SYS_execveat:
        case SYS_exit: case SYS_exit_group: case SYS_restart_syscall: case SYS_prctl: case SYS_arch_prctl:
            return true;
        default:
            return false;
    }
}

void onDispatchedSystemCall (int, siginfo_t*, void* context) noexcept
{
    auto& registers = static_cast<ucontext_t*> (context)->uc_mcontext.gregs;
    const int savedErrno = errno;
    dispatchSelector = letCallsThrough;
    const long number = registers[REG_RAX];
    const long a1 = registers[REG_RDI], a2 = registers[REG_RSI], a3 = registers[REG_RDX];
    const long a4 = registers[REG_R10], a5 = registers[REG_R8], a6 = registers[REG_R9];
    noteSystemCall (number, a2, MadeThrough::directly);
    if (mustBeMadeByTheThread (number))
    {
        // Back onto the two bytes of the syscall instruction, which runs again let through; the
        // dispatch stays let through for the rest of the marked scope (the call is recorded).
        registers[REG_RIP] -= 2;
        errno = savedErrno;
        return;
    }
    registers[REG_RAX] = makeSystemCall (number, a1, a2, a3, a4, a5, a6);
    errno = savedErrno;
    dispatchSelector = blockCalls;
}

struct KernelSignalAction
{
    void (*handler) (int, siginfo_t*, void*);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};

/** At start-up: the trampoline page and the SIGSYS handler, which returns through it. */
__attribute__ ((constructor)) void setUpTheDispatch()
{
    void* page = ::mmap (nullptr, trampolineBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        return;
    // mov $15, %rax; syscall (rt_sigreturn)
    const unsigned char returnToTheKernel[] = { 0x48, 0xc7, 0xc0, 0x0f, 0x00, 0x00, 0x00, 0x0f, 0x05 };
    std::memcpy (page, returnToTheKernel, sizeof (returnToTheKernel));
    if (::mprotect (page, trampolineBytes, PROT_READ | PROT_EXEC) != 0)
        return;
    constexpr unsigned long restorerFlag = 0x04000000; // SA_RESTORER
    KernelSignalAction action { onDispatchedSystemCall, SA_SIGINFO | restorerFlag, reinterpret_cast<void (*)()> (page), 0 };
    if (makeSystemCall (SYS_rt_sigaction, SIGSYS, (long) &action, 0, sizeof (action.mask), 0, 0) != 0)
        return;
    trampolinePage = static_cast<unsigned char*> (page);
    dispatchAvailable = true;
}

/** Arms the dispatch for the calling thread once (its selector then decides); false when the
    kernel refuses it. Called unmarked. */
bool armDispatchForThisThread() noexcept
{
    if (dispatchArmed == 0)
    {
        auto* page = trampolinePage.load();
        dispatchArmed = dispatchAvailable.load() && page != nullptr
                                && ::prctl (PR_SET_SYSCALL_USER_DISPATCH, PR_SYS_DISPATCH_ON, (unsigned long) page, trampolineBytes, &dispatchSelector) == 0
                            ? 1
                            : -1;
    }
    return dispatchArmed > 0;
}
#else
bool armDispatchForThisThread() noexcept { return false; }
#endif
} // namespace

namespace zorvi::test
{
ScopedAudioThread::ScopedAudioThread() noexcept : wasMarked (marked)
{
    if (wasMarked)
        return;
    readSwitches (switchesAtMark, faultsAtMark);
    const bool dispatched = armDispatchForThisThread();
    marked = true;
    if (dispatched)
        dispatchSelector = blockCalls;
}

ScopedAudioThread::~ScopedAudioThread()
{
    if (! wasMarked)
    {
        dispatchSelector = letCallsThrough;
        long switches = switchesAtMark, faults = faultsAtMark;
        readSwitches (switches, faults);
        // A page touched for the first time (code run once, a deeper stack) may make the thread
        // wait in the kernel too, which is the system's doing and not a call: a scope with a page
        // fault is not judged by its switches. That hides no call where the dispatch is armed: it
        // saw every system call of the scope, faults or not.
        if (switches != switchesAtMark && faults == faultsAtMark)
            record ("a voluntary context switch (a wait: the thread slept or blocked in the kernel, by whatever call)");
    }
    marked = wasMarked;
}

bool isMarkedAudioThread() noexcept { return marked; }

bool areCLibraryCallsChecked() noexcept { return ZQ_INTERPOSE_SYSTEM_CALLS != 0; }

bool areSystemCallsChecked() noexcept { return armDispatchForThisThread(); }

ScopedRecordedCall::ScopedRecordedCall() noexcept : saved (dispatchSelector) { dispatchSelector = letCallsThrough; }
ScopedRecordedCall::~ScopedRecordedCall() { dispatchSelector = saved; }

void noteRealtimeHeapCall (const char* call) noexcept { record (call); }

std::size_t countRealtimeViolations() noexcept { return violations.totalCalls.load(); }

bool RealtimeViolation::isBlockingLock() const { return call.find ("(a blocking lock") != std::string::npos; }

bool RealtimeViolation::isContendedLock() const { return call == contendedLock; }

bool RealtimeViolation::isAWake() const { return call.find ("(a wake-up of a waiting thread") != std::string::npos; }

bool RealtimeViolation::isAnAllowedWake() const
{
    // The capture workers' wake-up at the end of a take (and after an abandoned one): a semaphore's
    // post, which makes its system call only while the worker waits for it.
    if (call == semaphorePostWake)
        return passesThrough ("CaptureWorkerWake::post");
    // The release of a lock the thread holds (taken with a try-lock: a blocking lock is forbidden
    // itself) while another thread waits for it.
    return call == lockReleaseWake;
}

bool RealtimeViolation::isAPlugInsOwnThrow() const
{
    // The exception's allocations and frees show up wherever the unwinding and the catch leave
    // their frames (often none of their own, after tail calls): any heap call counts here.
    if (call.find ("(an allocation)") != std::string::npos || call.find ("(a free)") != std::string::npos)
        return true;
    return isBlockingLock() && ! isContendedLock() && passesThrough ("juce::VST3PluginInstance::process");
}

bool RealtimeViolation::isTheHostedPlugInsOwn() const
{
    if (isBlockingLock())
        return ! isContendedLock() && passesThrough ("juce::JuceVST3Component::processAudio");
    const bool heapCall = call.find ("(an allocation)") != std::string::npos || call.find ("(a free)") != std::string::npos;
    return heapCall && passesThrough ("juce::JuceVST3Component::process(");
}

bool RealtimeViolation::passesThrough (const std::string& functionPrefix) const
{
    for (const auto& frame : stack)
        if (frame.rfind (functionPrefix, 0) == 0 || frame.find (" " + functionPrefix) != std::string::npos)
            return true;
    return false;
}

std::string RealtimeViolation::describe() const
{
    std::ostringstream text;
    text << call << " on the audio thread" << (times > 1 ? " (" + std::to_string (times) + " times)" : std::string());
    if (! stack.empty())
        text << ", from:";
    for (const auto& frame : stack)
        text << "\n    " << frame;
    return text.str();
}

namespace
{
/** Whether a frame lies in the dispatch's trampoline page: the signal frame of a call the
    dispatch reported, below which the stack is the thread's own. */
bool isInTheTrampoline (void* frame) noexcept
{
#if ZQ_DISPATCH_SYSTEM_CALLS
    const auto* page = trampolinePage.load();
    const auto* address = static_cast<unsigned char*> (frame);
    return page != nullptr && address >= page && address < page + trampolineBytes;
#else
    (void) frame;
    return false;
#endif
}

/** The entries of a record, cleared from it; symbolised on request. */
std::vector<RealtimeViolation> takeRecord (Record& from, bool symbolise, const char* whatMore)
{
    const std::size_t entries = std::min (from.claimedEntries.load(), capacity);
    std::vector<RealtimeViolation> result;
    std::vector<void*> allFrames;
    std::vector<std::pair<std::size_t, std::size_t>> ranges; // each entry's frames in allFrames
    for (std::size_t i = 0; i < entries; ++i)
    {
        auto& violation = from.entries[i];
        if (! violation.complete.exchange (false, std::memory_order_acquire))
            continue;
        RealtimeViolation entry;
        entry.call = violation.call;
        entry.times = violation.times.load();
        result.push_back (std::move (entry));
        // The first frame is the recording's own; a call the dispatch reported has the handler's
        // frames above its signal frame.
        int first = violation.depth > 1 ? 1 : 0;
        for (int f = 0; f < violation.depth; ++f)
            if (isInTheTrampoline (violation.frames[f]))
                first = f + 1;
        first = std::min (first, violation.depth);
        ranges.emplace_back (allFrames.size(), (std::size_t) (violation.depth - first));
        allFrames.insert (allFrames.end(), violation.frames + first, violation.frames + violation.depth);
    }
    if (const std::size_t notKept = from.callsNotKept.exchange (0); notKept > 0)
        result.push_back ({ std::to_string (notKept) + whatMore, (int) notKept, {} });
    from.claimedEntries = 0;
    from.totalCalls = 0;

    if (! symbolise)
        return result;

    // One symbol lookup for every stack.
    const auto names = describeFrames (allFrames);
    for (std::size_t k = 0; k < ranges.size(); ++k)
    {
        for (std::size_t j = 0; j < ranges[k].second; ++j)
        {
            const auto& frame = names[ranges[k].first + j];
            if (j == 0 && frame.find ("noteRealtimeHeapCall") != std::string::npos)
                continue;
            if (frame.rfind ("testing::", 0) == 0 || frame.rfind ("void testing::", 0) == 0)
                break; // the test framework's own frames below the test say nothing
            result[k].stack.push_back (frame);
        }
    }
    return result;
}
} // namespace

std::vector<RealtimeViolation> takeRealtimeViolations (bool symbolise)
{
    auto result = takeRecord (violations, symbolise, " more forbidden calls from other places, not kept,");
    // The wakes: without their stacks none can be told allowed, so all are given then.
    for (auto& wake : takeRecord (wakes, symbolise, " more wake-ups from other places, not kept,"))
        if (! symbolise || ! wake.isAnAllowedWake())
            result.push_back (std::move (wake));
    return result;
}

std::vector<RealtimeViolation> takeRealtimeWakes()
{
    return takeRecord (wakes, true, " more wake-ups from other places, not kept,");
}
} // namespace zorvi::test

//==============================================================================
// The program's JACK process cycles, marked from the program's callback entry to its return.
namespace
{
std::atomic<int> jackCycleChecks { 0 };
std::atomic<long> checkedJackCycles { 0 };
std::atomic<void*> next_jack_set_process_callback { nullptr };

/** What the program gave libjack for one client; libjack gets the trampoline and this. Kept for
    the program's life (a client's callback may run until libjack has closed it). */
struct ProcessCallback
{
    JackProcessCallback callback;
    void* argument;
};

std::mutex& processCallbacksLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<std::unique_ptr<ProcessCallback>>& processCallbacks()
{
    static std::vector<std::unique_ptr<ProcessCallback>> callbacks;
    return callbacks;
}

int runProcessCallback (jack_nframes_t frames, void* argument)
{
    const auto* entry = static_cast<const ProcessCallback*> (argument);
    if (jackCycleChecks.load (std::memory_order_acquire) <= 0)
        return entry->callback (frames, entry->argument);
    int result = 0;
    {
        const zorvi::test::ScopedAudioThread audioThread;
        result = entry->callback (frames, entry->argument);
    }
    checkedJackCycles.fetch_add (1);
    return result;
}
} // namespace

extern "C" int jack_set_process_callback (jack_client_t* client, JackProcessCallback callback, void* argument)
{
    using Function = int (*) (jack_client_t*, JackProcessCallback, void*);
    const auto real = reinterpret_cast<Function> (next (next_jack_set_process_callback, "jack_set_process_callback"));
    if (callback == nullptr)
        return real (client, callback, argument);
    ProcessCallback* entry = nullptr;
    {
        const std::lock_guard<std::mutex> lock (processCallbacksLock());
        processCallbacks().push_back (std::make_unique<ProcessCallback> (ProcessCallback { callback, argument }));
        entry = processCallbacks().back().get();
    }
    return real (client, runProcessCallback, entry);
}

namespace zorvi::test
{
ScopedJackCycleCheck::ScopedJackCycleCheck() noexcept { jackCycleChecks.fetch_add (1, std::memory_order_release); }
ScopedJackCycleCheck::~ScopedJackCycleCheck() { jackCycleChecks.fetch_sub (1, std::memory_order_release); }
long ScopedJackCycleCheck::countCheckedCycles() noexcept { return checkedJackCycles.load(); }
} // namespace zorvi::test

#if ZQ_INTERPOSE_SYSTEM_CALLS
namespace
{
ZQ_SLOT (pthread_mutex_lock)
ZQ_SLOT (pthread_mutex_trylock)
ZQ_SLOT (pthread_mutex_timedlock)
ZQ_SLOT (pthread_mutex_clocklock)
ZQ_SLOT (pthread_rwlock_rdlock)
ZQ_SLOT (pthread_rwlock_wrlock)
ZQ_SLOT (pthread_spin_lock)
ZQ_SLOT (pthread_cond_wait)
ZQ_SLOT (pthread_cond_timedwait)
ZQ_SLOT (pthread_cond_clockwait)
ZQ_SLOT (pthread_join)
ZQ_SLOT (sem_wait)
ZQ_SLOT (sem_timedwait)
ZQ_SLOT (sem_clockwait)
ZQ_SLOT (sched_yield)
ZQ_SLOT (sem_post)
ZQ_SLOT (pthread_mutex_unlock)
ZQ_SLOT (nanosleep)
ZQ_SLOT (clock_nanosleep)
ZQ_SLOT (usleep)
ZQ_SLOT (sleep)
ZQ_SLOT (open)
ZQ_SLOT (open64)
ZQ_SLOT (openat)
ZQ_SLOT (openat64)
ZQ_SLOT (creat)
ZQ_SLOT (read)
ZQ_SLOT (write)
ZQ_SLOT (pread)
ZQ_SLOT (pwrite)
ZQ_SLOT (pread64)
ZQ_SLOT (pwrite64)
ZQ_SLOT (close)
ZQ_SLOT (fsync)
ZQ_SLOT (fdatasync)
ZQ_SLOT (fopen)
ZQ_SLOT (fopen64)
ZQ_SLOT (socket)
ZQ_SLOT (connect)
ZQ_SLOT (accept)
ZQ_SLOT (accept4)
ZQ_SLOT (send)
ZQ_SLOT (sendto)
ZQ_SLOT (sendmsg)
ZQ_SLOT (recv)
ZQ_SLOT (recvfrom)
ZQ_SLOT (recvmsg)
ZQ_SLOT (poll)
ZQ_SLOT (ppoll)
ZQ_SLOT (select)
ZQ_SLOT (pselect)
ZQ_SLOT (epoll_wait)
ZQ_SLOT (epoll_pwait)
ZQ_SLOT (dlopen)
ZQ_SLOT (syscall)
ZQ_SLOT (pthread_rwlock_timedrdlock)
ZQ_SLOT (pthread_rwlock_timedwrlock)
ZQ_SLOT (pthread_rwlock_clockrdlock)
ZQ_SLOT (pthread_rwlock_clockwrlock)
ZQ_SLOT (pthread_cond_signal)
ZQ_SLOT (pthread_cond_broadcast)
ZQ_SLOT (pthread_barrier_wait)
ZQ_SLOT (sigwait)
ZQ_SLOT (sigwaitinfo)
ZQ_SLOT (sigtimedwait)
ZQ_SLOT (sigsuspend)
ZQ_SLOT (pause)
ZQ_SLOT (wait)
ZQ_SLOT (waitpid)
ZQ_SLOT (waitid)
ZQ_SLOT (wait3)
ZQ_SLOT (wait4)
ZQ_SLOT (fputs)
ZQ_SLOT (fputc)
ZQ_SLOT (putc)
ZQ_SLOT (puts)
ZQ_SLOT (fwrite)
ZQ_SLOT (fflush)
ZQ_SLOT (vfprintf)
ZQ_SLOT (vprintf)
ZQ_SLOT (vdprintf)
ZQ_SLOT (perror)
ZQ_SLOT (__vfprintf_chk)
ZQ_SLOT (__vprintf_chk)
ZQ_SLOT (stat)
ZQ_SLOT (stat64)
ZQ_SLOT (lstat)
ZQ_SLOT (lstat64)
ZQ_SLOT (fstat)
ZQ_SLOT (fstat64)
ZQ_SLOT (fstatat)
ZQ_SLOT (fstatat64)
ZQ_SLOT (statx)
ZQ_SLOT (access)
ZQ_SLOT (faccessat)
ZQ_SLOT (mkdir)
ZQ_SLOT (mkdirat)
ZQ_SLOT (rmdir)
ZQ_SLOT (unlink)
ZQ_SLOT (unlinkat)
ZQ_SLOT (rename)
ZQ_SLOT (renameat)
ZQ_SLOT (renameat2)
ZQ_SLOT (ioctl)
ZQ_SLOT (readv)
ZQ_SLOT (writev)
ZQ_SLOT (preadv)
ZQ_SLOT (pwritev)
ZQ_SLOT (preadv64)
ZQ_SLOT (pwritev64)
ZQ_SLOT (mmap)
ZQ_SLOT (mmap64)
ZQ_SLOT (munmap)
ZQ_SLOT (mremap)
ZQ_SLOT (brk)
ZQ_SLOT (sbrk)
ZQ_SLOT (flock)
ZQ_SLOT (fcntl)
ZQ_SLOT (fcntl64)
ZQ_SLOT (lockf)
ZQ_SLOT (lockf64)
ZQ_SLOT (readlink)
ZQ_SLOT (readlinkat)
ZQ_SLOT (lseek)
ZQ_SLOT (lseek64)
ZQ_SLOT (ftruncate)
ZQ_SLOT (ftruncate64)
ZQ_SLOT (truncate)
ZQ_SLOT (truncate64)
ZQ_SLOT (posix_fallocate)
ZQ_SLOT (fallocate)
ZQ_SLOT (sendfile)
ZQ_SLOT (dup)
ZQ_SLOT (dup2)
ZQ_SLOT (dup3)
ZQ_SLOT (pipe)
ZQ_SLOT (pipe2)
ZQ_SLOT (opendir)
ZQ_SLOT (fdopendir)
ZQ_SLOT (readdir)
ZQ_SLOT (readdir64)
ZQ_SLOT (closedir)
ZQ_SLOT (realpath)
ZQ_SLOT (getcwd)
ZQ_SLOT (madvise)
ZQ_SLOT (posix_madvise)
ZQ_SLOT (mprotect)
ZQ_SLOT (msync)
ZQ_SLOT (mlock)
ZQ_SLOT (munlock)
ZQ_SLOT (dladdr)
ZQ_SLOT (dlclose)

/** The fortified printing functions, declared only where _FORTIFY_SOURCE is on. */
extern "C" int __vfprintf_chk (FILE*, int, const char*, va_list);
extern "C" int __vprintf_chk (int, const char*, va_list);

/** The mode argument of open and its kin, present only when a file may be created. */
mode_t modeArgument (int flags, va_list arguments) noexcept
{
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE)
        return (mode_t) va_arg (arguments, int);
    return 0;
}
} // namespace

extern "C"
{
// Blocking locks (the try-locks are not interposed: they never wait). A marked thread's lock is
// tried first, so that the record tells a lock taken at once from one another thread held, for
// which the thread waited: a lock exempted by name (a hosted plug-in's own) is exempted only
// while no other thread holds it.
int pthread_mutex_lock (pthread_mutex_t* mutex) noexcept
{
    if (marked && ! recording)
    {
        int tried = 0;
        {
            const LetCallsThrough itsOwnCall;
            tried = ZQ_NEXT (pthread_mutex_trylock) (mutex);
        }
        if (tried != EBUSY)
        {
            record (uncontendedLock);
            return tried;
        }
        record (contendedLock);
    }
    const LetCallsThrough recordedByName;
    return ZQ_NEXT (pthread_mutex_lock) (mutex);
}
ZQ_PASS_ON_NOEXCEPT (int, pthread_mutex_timedlock, (pthread_mutex_t* mutex, const struct timespec* timeout), (mutex, timeout), "a blocking lock")
ZQ_PASS_ON_NOEXCEPT (int, pthread_mutex_clocklock, (pthread_mutex_t* mutex, clockid_t clock, const struct timespec* timeout), (mutex, clock, timeout), "a blocking lock")
ZQ_PASS_ON_NOEXCEPT (int, pthread_rwlock_rdlock, (pthread_rwlock_t* lock), (lock), "a blocking lock")
ZQ_PASS_ON_NOEXCEPT (int, pthread_rwlock_wrlock, (pthread_rwlock_t* lock), (lock), "a blocking lock")
ZQ_PASS_ON_NOEXCEPT (int, pthread_spin_lock, (pthread_spinlock_t* lock), (lock), "a blocking lock")

// Waits
ZQ_PASS_ON (int, pthread_cond_wait, (pthread_cond_t* condition, pthread_mutex_t* mutex), (condition, mutex), "a wait")
ZQ_PASS_ON (int, pthread_cond_timedwait, (pthread_cond_t* condition, pthread_mutex_t* mutex, const struct timespec* timeout), (condition, mutex, timeout), "a wait")
ZQ_PASS_ON (int, pthread_cond_clockwait, (pthread_cond_t* condition, pthread_mutex_t* mutex, clockid_t clock, const struct timespec* timeout), (condition, mutex, clock, timeout), "a wait")
ZQ_PASS_ON (int, pthread_join, (pthread_t thread, void** result), (thread, result), "a wait")
ZQ_PASS_ON (int, sem_wait, (sem_t* semaphore), (semaphore), "a wait")
ZQ_PASS_ON (int, sem_timedwait, (sem_t* semaphore, const struct timespec* timeout), (semaphore, timeout), "a wait")
ZQ_PASS_ON (int, sem_clockwait, (sem_t* semaphore, clockid_t clock, const struct timespec* timeout), (semaphore, clock, timeout), "a wait")

// Wake-ups: neither is recorded by its name (neither waits, and neither makes a system call unless
// a thread waits); the futex wake each makes for a waiting thread is recorded among the wakes.
int sem_post (sem_t* semaphore) noexcept
{
    const ScopedWakeMadeBy post (semaphorePostWake);
    return ZQ_NEXT (sem_post) (semaphore);
}

int pthread_mutex_unlock (pthread_mutex_t* mutex) noexcept
{
    const ScopedWakeMadeBy release (lockReleaseWake);
    return ZQ_NEXT (pthread_mutex_unlock) (mutex);
}

int sched_yield() noexcept
{
    record ("sched_yield (a spin wait)");
    const LetCallsThrough recordedByName;
    return ZQ_NEXT (sched_yield)();
}

long syscall (long number, ...) noexcept
{
    va_list arguments;
    va_start (arguments, number);
    long a[6];
    for (auto& argument : a)
        argument = va_arg (arguments, long);
    va_end (arguments);
    noteSystemCall (number, a[1], MadeThrough::syscallFunction);
    const LetCallsThrough recordedByNumber;
    return ZQ_NEXT (syscall) (number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

// Sleeps
ZQ_PASS_ON (int, nanosleep, (const struct timespec* duration, struct timespec* remaining), (duration, remaining), "a sleep")
ZQ_PASS_ON (int, clock_nanosleep, (clockid_t clock, int flags, const struct timespec* duration, struct timespec* remaining), (clock, flags, duration, remaining), "a sleep")
ZQ_PASS_ON (int, usleep, (useconds_t microseconds), (microseconds), "a sleep")
ZQ_PASS_ON (unsigned int, sleep, (unsigned int seconds), (seconds), "a sleep")

// Files
int open (const char* path, int flags, ...)
{
    va_list arguments;
    va_start (arguments, flags);
    const mode_t mode = modeArgument (flags, arguments);
    va_end (arguments);
    record ("open (a file call)");
    const LetCallsThrough recordedByName;
    return ZQ_NEXT (open) (path, flags, mode);
}

int open64 (const char* path, int flags, ...)
{
    va_list arguments;
    va_start (arguments, flags);
    const mode_t mode = modeArgument (flags, arguments);
    va_end (arguments);
    record ("open64 (a file call)");
    const LetCallsThrough recordedByName;
    return ZQ_NEXT (open64) (path, flags, mode);
}

int openat (int directory, const char* path, int flags, ...)
{
    va_list arguments;
    va_start (arguments, flags);
    const mode_t mode = modeArgument (flags, arguments);
    va_end (arguments);
    record ("openat (a file call)");
    const LetCallsThrough recordedByName;
    return ZQ_NEXT (openat) (directory, path, flags, mode);
}

int openat64 (int directory, const char* path, int flags, ...)
{
    va_list arguments;
    va_start (arguments, flags);
    const mode_t mode = modeArgument (flags, arguments);
    va_end (arguments);
    record ("openat64 (a file call)");
    const LetCallsThrough recordedByName;
    return ZQ_NEXT (openat64) (directory, path, flags, mode);
}

ZQ_PASS_ON (int, creat, (const char* path, mode_t mode), (path, mode), "a file call")
ZQ_PASS_ON (ssize_t, read, (int descriptor, void* data, size_t size), (descriptor, data, size), "a file or socket call")
ZQ_PASS_ON (ssize_t, write, (int descriptor, const void* data, size_t size), (descriptor, data, size), "a file or socket call")
ZQ_PASS_ON (ssize_t, pread, (int descriptor, void* data, size_t size, off_t offset), (descriptor, data, size, offset), "a file call")
ZQ_PASS_ON (ssize_t, pwrite, (int descriptor, const void* data, size_t size, off_t offset), (descriptor, data, size, offset), "a file call")
ZQ_PASS_ON (ssize_t, pread64, (int descriptor, void* data, size_t size, off64_t offset), (descriptor, data, size, offset), "a file call")
ZQ_PASS_ON (ssize_t, pwrite64, (int descriptor, const void* data, size_t size, off64_t offset), (descriptor, data, size, offset), "a file call")
ZQ_PASS_ON (int, close, (int descriptor), (descriptor), "a file or socket call")
ZQ_PASS_ON (int, fsync, (int descriptor), (descriptor), "a file call")
ZQ_PASS_ON (int, fdatasync, (int descriptor), (descriptor), "a file call")
ZQ_PASS_ON (FILE*, fopen, (const char* path, const char* mode), (path, mode), "a file call")
ZQ_PASS_ON (FILE*, fopen64, (const char* path, const char* mode), (path, mode), "a file call")
ZQ_PASS_ON_NOEXCEPT (void*, dlopen, (const char* path, int flags), (path, flags), "a file call")

// Sockets
ZQ_PASS_ON_NOEXCEPT (int, socket, (int domain, int type, int protocol), (domain, type, protocol), "a socket call")
ZQ_PASS_ON (int, connect, (int descriptor, const struct sockaddr* address, socklen_t length), (descriptor, address, length), "a socket call")
ZQ_PASS_ON (int, accept, (int descriptor, struct sockaddr* address, socklen_t* length), (descriptor, address, length), "a socket call")
ZQ_PASS_ON (int, accept4, (int descriptor, struct sockaddr* address, socklen_t* length, int flags), (descriptor, address, length, flags), "a socket call")
ZQ_PASS_ON (ssize_t, send, (int descriptor, const void* data, size_t size, int flags), (descriptor, data, size, flags), "a socket call")
ZQ_PASS_ON (ssize_t, sendto, (int descriptor, const void* data, size_t size, int flags, const struct sockaddr* address, socklen_t length), (descriptor, data, size, flags, address, length), "a socket call")
ZQ_PASS_ON (ssize_t, sendmsg, (int descriptor, const struct msghdr* message, int flags), (descriptor, message, flags), "a socket call")
ZQ_PASS_ON (ssize_t, recv, (int descriptor, void* data, size_t size, int flags), (descriptor, data, size, flags), "a socket call")
ZQ_PASS_ON (ssize_t, recvfrom, (int descriptor, void* data, size_t size, int flags, struct sockaddr* address, socklen_t* length), (descriptor, data, size, flags, address, length), "a socket call")
ZQ_PASS_ON (ssize_t, recvmsg, (int descriptor, struct msghdr* message, int flags), (descriptor, message, flags), "a socket call")
ZQ_PASS_ON (int, poll, (struct pollfd* descriptors, nfds_t count, int timeout), (descriptors, count, timeout), "a wait on descriptors")
ZQ_PASS_ON (int, ppoll, (struct pollfd* descriptors, nfds_t count, const struct timespec* timeout, const sigset_t* mask), (descriptors, count, timeout, mask), "a wait on descriptors")
ZQ_PASS_ON (int, select, (int count, fd_set* reads, fd_set* writes, fd_set* errors, struct timeval* timeout), (count, reads, writes, errors, timeout), "a wait on descriptors")
ZQ_PASS_ON (int, pselect, (int count, fd_set* reads, fd_set* writes, fd_set* errors, const struct timespec* timeout, const sigset_t* mask), (count, reads, writes, errors, timeout, mask), "a wait on descriptors")
ZQ_PASS_ON (int, epoll_wait, (int descriptor, struct epoll_event* events, int count, int timeout), (descriptor, events, count, timeout), "a wait on descriptors")
ZQ_PASS_ON (int, epoll_pwait, (int descriptor, struct epoll_event* events, int count, int timeout, const sigset_t* mask), (descriptor, events, count, timeout, mask), "a wait on descriptors")

// Timed read-write locks and barriers
ZQ_PASS_ON_NOEXCEPT (int, pthread_rwlock_timedrdlock, (pthread_rwlock_t* lock, const struct timespec* timeout), (lock, timeout), "a blocking lock")
ZQ_PASS_ON_NOEXCEPT (int, pthread_rwlock_timedwrlock, (pthread_rwlock_t* lock, const struct timespec* timeout), (lock, timeout), "a blocking lock")
ZQ_PASS_ON_NOEXCEPT (int, pthread_rwlock_clockrdlock, (pthread_rwlock_t* lock, clockid_t clock, const struct timespec* timeout), (lock, clock, timeout), "a blocking lock")
ZQ_PASS_ON_NOEXCEPT (int, pthread_rwlock_clockwrlock, (pthread_rwlock_t* lock, clockid_t clock, const struct timespec* timeout), (lock, clock, timeout), "a blocking lock")
ZQ_PASS_ON_NOEXCEPT (int, pthread_barrier_wait, (pthread_barrier_t* barrier), (barrier), "a wait")

// Wake-ups of threads that wait on a condition (a condition variable's notify): the waker goes
// through the condition's internal lock and the kernel.
ZQ_PASS_ON_NOEXCEPT (int, pthread_cond_signal, (pthread_cond_t* condition), (condition), "a condition's wake-up")
ZQ_PASS_ON_NOEXCEPT (int, pthread_cond_broadcast, (pthread_cond_t* condition), (condition), "a condition's wake-up")

// Waits for signals and for other processes
ZQ_PASS_ON (int, sigwait, (const sigset_t* set, int* signal), (set, signal), "a wait")
ZQ_PASS_ON (int, sigwaitinfo, (const sigset_t* set, siginfo_t* info), (set, info), "a wait")
ZQ_PASS_ON (int, sigtimedwait, (const sigset_t* set, siginfo_t* info, const struct timespec* timeout), (set, info, timeout), "a wait")
ZQ_PASS_ON (int, sigsuspend, (const sigset_t* set), (set), "a wait")

int pause()
{
    record ("pause (a wait)");
    const LetCallsThrough recordedByName;
    return ZQ_NEXT (pause)();
}

ZQ_PASS_ON (pid_t, wait, (int* status), (status), "a wait")
ZQ_PASS_ON (pid_t, waitpid, (pid_t pid, int* status, int options), (pid, status, options), "a wait")
ZQ_PASS_ON (int, waitid, (idtype_t type, id_t id, siginfo_t* info, int options), (type, id, info, options), "a wait")
ZQ_PASS_ON_NOEXCEPT (pid_t, wait3, (int* status, int options, struct rusage* usage), (status, options, usage), "a wait")
ZQ_PASS_ON_NOEXCEPT (pid_t, wait4, (pid_t pid, int* status, int options, struct rusage* usage), (pid, status, options, usage), "a wait")

// Standard output (it writes to a file, and takes the stream's lock). putchar and vprintf are
// inline calls of putc and vfprintf here.
ZQ_PASS_ON (int, fputs, (const char* text, FILE* stream), (text, stream), "a file call")
ZQ_PASS_ON (int, fputc, (int character, FILE* stream), (character, stream), "a file call")
ZQ_PASS_ON (int, putc, (int character, FILE* stream), (character, stream), "a file call")
ZQ_PASS_ON (int, puts, (const char* text), (text), "a file call")
ZQ_PASS_ON (size_t, fwrite, (const void* data, size_t size, size_t count, FILE* stream), (data, size, count, stream), "a file call")
ZQ_PASS_ON (int, fflush, (FILE* stream), (stream), "a file call")
ZQ_PASS_ON (int, vfprintf, (FILE* stream, const char* format, va_list arguments), (stream, format, arguments), "a file call")

int fprintf (FILE* stream, const char* format, ...)
{
    record ("fprintf (a file call)");
    const LetCallsThrough recordedByName;
    va_list arguments;
    va_start (arguments, format);
    const int result = ZQ_NEXT (vfprintf) (stream, format, arguments);
    va_end (arguments);
    return result;
}

int printf (const char* format, ...)
{
    record ("printf (a file call)");
    const LetCallsThrough recordedByName;
    va_list arguments;
    va_start (arguments, format);
    const int result = ZQ_NEXT (vprintf) (format, arguments);
    va_end (arguments);
    return result;
}

ZQ_PASS_ON (int, vdprintf, (int descriptor, const char* format, va_list arguments), (descriptor, format, arguments), "a file call")

int dprintf (int descriptor, const char* format, ...)
{
    record ("dprintf (a file call)");
    const LetCallsThrough recordedByName;
    va_list arguments;
    va_start (arguments, format);
    const int result = ZQ_NEXT (vdprintf) (descriptor, format, arguments);
    va_end (arguments);
    return result;
}

void perror (const char* text)
{
    record ("perror (a file call)");
    const LetCallsThrough recordedByName;
    ZQ_NEXT (perror) (text);
}

// The fortified forms a program built with _FORTIFY_SOURCE calls instead.
ZQ_PASS_ON (int, __vfprintf_chk, (FILE* stream, int flag, const char* format, va_list arguments), (stream, flag, format, arguments), "a file call")
ZQ_PASS_ON (int, __vprintf_chk, (int flag, const char* format, va_list arguments), (flag, format, arguments), "a file call")

int __fprintf_chk (FILE* stream, int flag, const char* format, ...)
{
    record ("__fprintf_chk (a file call)");
    const LetCallsThrough recordedByName;
    va_list arguments;
    va_start (arguments, format);
    const int result = ZQ_NEXT (__vfprintf_chk) (stream, flag, format, arguments);
    va_end (arguments);
    return result;
}

int __printf_chk (int flag, const char* format, ...)
{
    record ("__printf_chk (a file call)");
    const LetCallsThrough recordedByName;
    va_list arguments;
    va_start (arguments, format);
    const int result = ZQ_NEXT (__vprintf_chk) (flag, format, arguments);
    va_end (arguments);
    return result;
}

// The file system's metadata: status, access, folders, names
ZQ_PASS_ON_NOEXCEPT (int, stat, (const char* path, struct stat* status), (path, status), "a file call")
ZQ_PASS_ON_NOEXCEPT (int, stat64, (const char* path, struct stat64* status), (path, status), "a file call")
ZQ_PASS_ON_NOEXCEPT (int, lstat, (const char* path, struct stat* status), (path, status), "a file call")
ZQ_PASS_ON_NOEXCEPT (int, lstat64, (const char* path, struct stat64* status), (path, status), "a file call")
ZQ_PASS_ON_NOEXCEPT (int, fstat, (int descriptor, struct stat* status), (descriptor, status), "a file call")
ZQ_PASS_ON_NOEXCEPT (int, fstat64, (int descriptor, struct stat64* status), (descriptor, status), "a file call")
ZQ_PASS_ON_NOEXCEPT (int, fstatat, (int directory, const char* path, struct stat* status, int flags), (directory, path, status, flags), "a file call")
ZQ_PASS_ON_NOEXCEPT (int, fstatat64, (int directory, const char* path, struct stat64* status, int flags), (directory, path, status, flags), "a file call")
ZQ_PASS_ON_NOEXCEPT (int, statx, (int directory, const char* path, int flags, unsigned int mask, struct statx* status), (directory, path, flags, mask, status), "a file call")
ZQ_PASS_ON_NOEXCEPT (int, access, (const char* path, int mode), (path, mode), "a file call")
ZQ_PASS_ON_NOEXCEPT (int, faccessat, (int directory, const char* path, int mode, int flags), (directory, path, mode, flags), "a file call")
ZQ_PASS_ON_NOEXCEPT (int, mkdir, (const char* path, mode_t mode), (path, mode), "a file call")
ZQ_PASS_ON_NOEXCEPT (int, mkdirat, (int directory, const char* path, mode_t mode), (directory, path, mode), "a file call")
ZQ_PASS_ON_NOEXCEPT (int, rmdir, (const char* path), (path), "a file call")
ZQ_PASS_ON_NOEXCEPT (int, unlink, (const char* path), (path), "a file call")
ZQ_PASS_ON_NOEXCEPT (int, unlinkat, (int directory, const char* path, int flags), (directory, path, flags), "a file call")
ZQ_PASS_ON_NOEXCEPT (int, rename, (const char* from, const char* to), (from, to), "a file call")
ZQ_PASS_ON_NOEXCEPT (int, renameat, (int fromDirectory, const char* from, int toDirectory, const char* to), (fromDirectory, from, toDirectory, to), "a file call")
ZQ_PASS_ON_NOEXCEPT (int, renameat2, (int fromDirectory, const char* from, int toDirectory, const char* to, unsigned int flags), (fromDirectory, from, toDirectory, to, flags), "a file call")

// Device control and gathered reads and writes
int ioctl (int descriptor, unsigned long request, ...) noexcept
{
    va_list arguments;
    va_start (arguments, request);
    void* argument = va_arg (arguments, void*);
    va_end (arguments);
    record ("ioctl (a file call)");
    const LetCallsThrough recordedByName;
    return ZQ_NEXT (ioctl) (descriptor, request, argument);
}

ZQ_PASS_ON (ssize_t, readv, (int descriptor, const struct iovec* vectors, int count), (descriptor, vectors, count), "a file or socket call")
ZQ_PASS_ON (ssize_t, writev, (int descriptor, const struct iovec* vectors, int count), (descriptor, vectors, count), "a file or socket call")
ZQ_PASS_ON (ssize_t, preadv, (int descriptor, const struct iovec* vectors, int count, off_t offset), (descriptor, vectors, count, offset), "a file call")
ZQ_PASS_ON (ssize_t, pwritev, (int descriptor, const struct iovec* vectors, int count, off_t offset), (descriptor, vectors, count, offset), "a file call")
ZQ_PASS_ON (ssize_t, preadv64, (int descriptor, const struct iovec* vectors, int count, off64_t offset), (descriptor, vectors, count, offset), "a file call")
ZQ_PASS_ON (ssize_t, pwritev64, (int descriptor, const struct iovec* vectors, int count, off64_t offset), (descriptor, vectors, count, offset), "a file call")

// Memory mappings and the program break: the kernel maps and zeroes pages, and takes the
// process's memory lock, which every page fault of every thread also takes.
ZQ_PASS_ON_NOEXCEPT (void*, mmap, (void* address, size_t length, int protection, int flags, int descriptor, off_t offset), (address, length, protection, flags, descriptor, offset), "a memory mapping")
ZQ_PASS_ON_NOEXCEPT (void*, mmap64, (void* address, size_t length, int protection, int flags, int descriptor, off64_t offset), (address, length, protection, flags, descriptor, offset), "a memory mapping")
ZQ_PASS_ON_NOEXCEPT (int, munmap, (void* address, size_t length), (address, length), "a memory mapping")

void* mremap (void* address, size_t oldLength, size_t newLength, int flags, ...) noexcept
{
    va_list arguments;
    va_start (arguments, flags);
    void* newAddress = (flags & MREMAP_FIXED) != 0 ? va_arg (arguments, void*) : nullptr;
    va_end (arguments);
    record ("mremap (a memory mapping)");
    const LetCallsThrough recordedByName;
    return ZQ_NEXT (mremap) (address, oldLength, newLength, flags, newAddress);
}

ZQ_PASS_ON_NOEXCEPT (int, brk, (void* end), (end), "a memory mapping")
ZQ_PASS_ON_NOEXCEPT (void*, sbrk, (intptr_t increment), (increment), "a memory mapping")

// More file and memory calls: positions, sizes, links, folders, descriptors, names, advice.
ZQ_PASS_ON_NOEXCEPT (ssize_t, readlink, (const char* path, char* buffer, size_t size), (path, buffer, size), "a file call")
ZQ_PASS_ON_NOEXCEPT (ssize_t, readlinkat, (int directory, const char* path, char* buffer, size_t size), (directory, path, buffer, size), "a file call")
ZQ_PASS_ON_NOEXCEPT (off_t, lseek, (int descriptor, off_t offset, int whence), (descriptor, offset, whence), "a file call")
ZQ_PASS_ON_NOEXCEPT (off64_t, lseek64, (int descriptor, off64_t offset, int whence), (descriptor, offset, whence), "a file call")
ZQ_PASS_ON_NOEXCEPT (int, ftruncate, (int descriptor, off_t length), (descriptor, length), "a file call")
ZQ_PASS_ON_NOEXCEPT (int, ftruncate64, (int descriptor, off64_t length), (descriptor, length), "a file call")
ZQ_PASS_ON_NOEXCEPT (int, truncate, (const char* path, off_t length), (path, length), "a file call")
ZQ_PASS_ON_NOEXCEPT (int, truncate64, (const char* path, off64_t length), (path, length), "a file call")
ZQ_PASS_ON (int, posix_fallocate, (int descriptor, off_t offset, off_t length), (descriptor, offset, length), "a file call")
ZQ_PASS_ON (int, fallocate, (int descriptor, int mode, off_t offset, off_t length), (descriptor, mode, offset, length), "a file call")
ZQ_PASS_ON_NOEXCEPT (ssize_t, sendfile, (int to, int from, off_t* offset, size_t count), (to, from, offset, count), "a file call")
ZQ_PASS_ON_NOEXCEPT (int, dup, (int descriptor), (descriptor), "a file call")
ZQ_PASS_ON_NOEXCEPT (int, dup2, (int descriptor, int to), (descriptor, to), "a file call")
ZQ_PASS_ON_NOEXCEPT (int, dup3, (int descriptor, int to, int flags), (descriptor, to, flags), "a file call")
ZQ_PASS_ON_NOEXCEPT (int, pipe, (int descriptors[2]), (descriptors), "a file call")
ZQ_PASS_ON_NOEXCEPT (int, pipe2, (int descriptors[2], int flags), (descriptors, flags), "a file call")
ZQ_PASS_ON (DIR*, opendir, (const char* path), (path), "a file call")
ZQ_PASS_ON (DIR*, fdopendir, (int descriptor), (descriptor), "a file call")
ZQ_PASS_ON (struct dirent*, readdir, (DIR* folder), (folder), "a file call")
ZQ_PASS_ON (struct dirent64*, readdir64, (DIR* folder), (folder), "a file call")
ZQ_PASS_ON (int, closedir, (DIR* folder), (folder), "a file call")
ZQ_PASS_ON_NOEXCEPT (char*, realpath, (const char* path, char* resolved), (path, resolved), "a file call")
ZQ_PASS_ON_NOEXCEPT (char*, getcwd, (char* buffer, size_t size), (buffer, size), "a file call")
ZQ_PASS_ON_NOEXCEPT (int, madvise, (void* address, size_t length, int advice), (address, length, advice), "a memory mapping")
ZQ_PASS_ON_NOEXCEPT (int, posix_madvise, (void* address, size_t length, int advice), (address, length, advice), "a memory mapping")
ZQ_PASS_ON_NOEXCEPT (int, mprotect, (void* address, size_t length, int protection), (address, length, protection), "a memory mapping")
ZQ_PASS_ON (int, msync, (void* address, size_t length, int flags), (address, length, flags), "a memory mapping")
ZQ_PASS_ON_NOEXCEPT (int, mlock, (const void* address, size_t length), (address, length), "a memory mapping")
ZQ_PASS_ON_NOEXCEPT (int, munlock, (const void* address, size_t length), (address, length), "a memory mapping")

// The dynamic loader's lookups: each takes the loader's lock (which a library being loaded on
// another thread holds), and a failed one keeps its error text on the heap. (dlvsym is left to the C
// library: the check looks its own functions up with it.)
void* dlsym (void* handle, const char* name) noexcept
{
    record ("dlsym (a library lookup under the loader's lock)");
    const LetCallsThrough recordedByName;
    return findRealDlsym() (handle, name);
}

ZQ_PASS_ON_NOEXCEPT (int, dladdr, (const void* address, Dl_info* information), (address, information), "a library lookup under the loader's lock")
ZQ_PASS_ON_NOEXCEPT (int, dlclose, (void* handle), (handle), "a file call")

// File locks (a lock another process may hold) and other descriptor controls
int flock (int descriptor, int operation) noexcept
{
    record ((operation & LOCK_NB) != 0 ? "flock (a file call)" : "flock (a blocking lock)");
    const LetCallsThrough recordedByName;
    return ZQ_NEXT (flock) (descriptor, operation);
}

int fcntl (int descriptor, int command, ...)
{
    va_list arguments;
    va_start (arguments, command);
    void* argument = va_arg (arguments, void*);
    va_end (arguments);
    record (command == F_SETLKW || command == F_OFD_SETLKW ? "fcntl (a blocking lock)" : "fcntl (a file call)");
    const LetCallsThrough recordedByName;
    return ZQ_NEXT (fcntl) (descriptor, command, argument);
}

int fcntl64 (int descriptor, int command, ...)
{
    va_list arguments;
    va_start (arguments, command);
    void* argument = va_arg (arguments, void*);
    va_end (arguments);
    record (command == F_SETLKW || command == F_OFD_SETLKW ? "fcntl64 (a blocking lock)" : "fcntl64 (a file call)");
    const LetCallsThrough recordedByName;
    return ZQ_NEXT (fcntl64) (descriptor, command, argument);
}

int lockf (int descriptor, int command, off_t length)
{
    record (command == F_LOCK ? "lockf (a blocking lock)" : "lockf (a file call)");
    const LetCallsThrough recordedByName;
    return ZQ_NEXT (lockf) (descriptor, command, length);
}

int lockf64 (int descriptor, int command, off64_t length)
{
    record (command == F_LOCK ? "lockf64 (a blocking lock)" : "lockf64 (a file call)");
    const LetCallsThrough recordedByName;
    return ZQ_NEXT (lockf64) (descriptor, command, length);
}
}
#endif
