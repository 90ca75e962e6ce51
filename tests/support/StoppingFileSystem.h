#pragma once

#include <JuceHeader.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace zorvi::test
{
/** A drive that stops answering, made for a test: a file system of the test's own, served over the
    kernel's FUSE protocol (/dev/fuse itself, no library), mounted on a folder. It holds regular files
    and folders the test puts in it, read-only, and answers every request until
    stopAnswering(): from then on it takes each request and leaves it without an answer, as a
    network share that went away leaves a call in the system (a process's thread waits there, and a
    signal does not end the wait). answerAgain() answers what it held with an input/output error and
    goes on answering; the destructor does the same, then unmounts it.

    Mounting needs the right to mount and /dev/fuse (root in a container that allows it): where
    either is missing, isMounted() is false and whyNotMounted() says why; tests skip then. Nothing
    is cached by the system (every look at a path asks the file system). */
class StoppingFileSystem
{
public:
    /** Mounts the file system on `mountPoint` (made when missing). */
    explicit StoppingFileSystem (const juce::File& mountPoint);
    ~StoppingFileSystem();

    bool isMounted() const noexcept { return mounted; }
    juce::String whyNotMounted() const { return failure; }
    const juce::File& getMountPoint() const noexcept { return mountPoint; }

    /** A regular file (or a folder) at that path under the top folder: a name, or names joined by
        "/" (the folders on the way are made when missing). Any thread. */
    juce::File addFile (const juce::String& path, const juce::MemoryBlock& bytes);
    juce::File addFolder (const juce::String& path);

    void stopAnswering();
    void answerAgain();
    /** How many requests it holds without an answer now. Any thread. */
    int requestsHeld() const;

private:
    struct Node
    {
        juce::String name;
        bool folder = false;
        juce::MemoryBlock bytes;
        juce::uint64 parent = 1; // the top folder
    };

    /** Adds the node at `path`, making the folders on the way. Called under `lock`. */
    juce::File add (const juce::String& path, bool folder, const juce::MemoryBlock& bytes);

    void serve();
    void handle (const std::vector<char>& request);
    void reply (juce::uint64 unique, int error, const void* payload = nullptr, size_t size = 0);
    void fillAttributes (juce::uint64 node, void* attributes) const;

    juce::File mountPoint;
    juce::String failure;
    bool mounted = false;
    int device = -1;
    pid_t watchdog = -1;
    int watchdogPipe = -1;
    std::atomic<bool> stopping { false };
    std::thread server;

    mutable std::mutex lock;
    std::map<juce::uint64, Node> nodes;      // 1 is the top folder
    bool answering = true;
    std::vector<juce::uint64> held;          // the requests left without an answer
};
} // namespace zorvi::test
