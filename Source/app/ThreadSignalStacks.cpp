// Every thread of the standalone program starts with a signal stack of its own (FatalSignals.h).
//
// The program makes threads in many ways (juce::Thread, std::thread, std::async, the job runner,
// the scan worker, the export's workers), and so do the framework and the libraries it loads:
// libjack's process thread runs the program's audio callback, and a hosted plug-in makes threads of
// its own. Each of them ends in the C library's pthread_create, so the program's own definition of
// it, which the dynamic linker finds before the C library's for every library of the process, is
// the one place where all of them start. It makes the thread as the C library does, with a start
// that gives the thread its signal stack first.
//
// This file is linked into the standalone program and the programs that test it, never into the
// shared code the plug-in form is built from: a plug-in has no business replacing its host's
// thread creation.

#include "app/FatalSignals.h"

#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <pthread.h>

namespace
{
/** What a thread was started with, handed to its start through the C library's creation. */
struct ThreadStart
{
    void* (*start) (void*);
    void* argument;
};

extern "C" void* startWithSignalStack (void* value)
{
    const auto begun = *static_cast<ThreadStart*> (value);
    std::free (value);
    zorvi::standalone::giveThreadASignalStack();
    return begun.start (begun.argument);
}

using ThreadCreation = int (*) (pthread_t*, const pthread_attr_t*, void* (*) (void*), void*);

/** The C library's thread creation, the next definition after this program's. */
ThreadCreation systemThreadCreation() noexcept
{
    static const auto found = reinterpret_cast<ThreadCreation> (::dlsym (RTLD_NEXT, "pthread_create"));
    return found;
}
} // namespace

/** The C library's pthread_create with a signal stack for the new thread. Should the record of the
    start not be had (no memory), the thread is made as the C library makes it, without one. */
extern "C" __attribute__ ((visibility ("default"))) int pthread_create (pthread_t* thread, const pthread_attr_t* attributes,
                                                                        void* (*start) (void*), void* argument) noexcept
{
    const auto create = systemThreadCreation();
    if (create == nullptr)
        return EAGAIN;
    auto* begun = static_cast<ThreadStart*> (std::malloc (sizeof (ThreadStart)));
    if (begun == nullptr)
        return create (thread, attributes, start, argument);
    *begun = { start, argument };
    const int result = create (thread, attributes, startWithSignalStack, begun);
    if (result != 0)
        std::free (begun);
    return result;
}
