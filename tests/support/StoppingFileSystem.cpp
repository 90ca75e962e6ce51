/*
 * Serves a small in-memory tree of files and folders through the kernel's FUSE device, and can be
 * told to leave requests unanswered so that callers block in their file calls. The constructor
 * mounts the file system, starts the server thread and forks a watchdog process. The server thread
 * reads one request at a time and passes it to handle(), which answers it from the node table or
 * puts its number on the held list. One mutex guards the table, the held list and the answering
 * flag, and replies are written after it is released. The destructor lets every held request go
 * before it unmounts and joins the thread.
 */
#include "support/StoppingFileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <csignal>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorvi::test
{
namespace
{
// The kernel takes requests of up to this size (writes and names included) from a server that
// reads them whole.
constexpr size_t requestBufferBytes = 1 << 20;
}

StoppingFileSystem::StoppingFileSystem (const juce::File& point)
    : mountPoint (point)
{
    // The root must be in the table before the mount, since the kernel asks for it by this fixed
    // number without looking it up first.
    nodes[FUSE_ROOT_ID] = Node { {}, true, {} };
    if (! mountPoint.createDirectory())
    {
        failure = "cannot make the mount point " + mountPoint.getFullPathName();
        return;
    }
    device = ::open ("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device < 0)
    {
        failure = "/dev/fuse: " + juce::String (std::strerror (errno));
        return;
    }
    // The mount takes the open device by its descriptor number, which ties this file system to the
    // requests read from it. rootmode is octal: 40000 is the folder type bit.
    const auto options = "fd=" + juce::String (device) + ",rootmode=40000,user_id=" + juce::String ((int) ::getuid())
                         + ",group_id=" + juce::String ((int) ::getgid()) + ",allow_other";
    if (::mount ("zqstopping", mountPoint.getFullPathName().toRawUTF8(), "fuse", MS_NOSUID | MS_NODEV, options.toRawUTF8()) != 0)
    {
        failure = "mount: " + juce::String (std::strerror (errno));
        ::close (device);
        device = -1;
        return;
    }
    // Set only once the mount has succeeded. After any earlier return the destructor finds it
    // false and does nothing, so those paths close the device themselves.
    mounted = true;
    server = std::thread ([this] { serve(); });

    // A watchdog of its own process: should this process end without the destructor (a crash, an
    // abort, a kill), its threads that wait on the file system would hold it in the system for
    // ever (the server that would answer them is one of its own threads, and the process keeps its
    // files, the device among them, until every thread has ended). The watchdog learns of the end
    // from the system (the parent's death signal) and forces the file system off, which ends every
    // wait with an error. Signals sent to the whole group leave it alone.
    int ends[2];
    if (::pipe2 (ends, O_CLOEXEC) == 0)
    {
        // Made before the fork: the child has only the forking thread, and another thread may have
        // held the allocator's lock at that moment, so the child must not allocate.
        const auto point = mountPoint.getFullPathName().toStdString();
        const pid_t parent = ::getpid();
        const pid_t child = ::fork();
        if (child == 0)
        {
            ::close (device);
            ::close (ends[1]);
            for (const int ignored : { SIGTERM, SIGHUP, SIGINT, SIGQUIT })
                ::signal (ignored, SIG_IGN);
            // Blocked and routed to a descriptor before the death signal is asked for. By default
            // SIGUSR1 would kill the watchdog before it could unmount anything.
            sigset_t deathSignal;
            ::sigemptyset (&deathSignal);
            ::sigaddset (&deathSignal, SIGUSR1);
            ::sigprocmask (SIG_BLOCK, &deathSignal, nullptr);
            const int deaths = ::signalfd (-1, &deathSignal, SFD_CLOEXEC);
            ::prctl (PR_SET_PDEATHSIG, SIGUSR1);
            bool done = false;
            // A parent that ended before prctl took effect sends no signal. The parent's number
            // has then changed, so the wait is skipped and the file system is forced off at once.
            if (::getppid() == parent && deaths >= 0)
            {
                pollfd watched[2] { { ends[0], POLLIN, 0 }, { deaths, POLLIN, 0 } };
                while (::poll (watched, 2, -1) < 0 && errno == EINTR)
                {
                }
                char said = 0;
                // Only a byte actually read means an orderly end. A closed pipe without one, or
                // the death signal alone, leaves done false and leads to the forced unmount.
                done = (watched[0].revents & POLLIN) != 0 && ::read (ends[0], &said, 1) == 1;
            }
            if (! done)
            {
                ::umount2 (point.c_str(), MNT_FORCE);
                ::umount2 (point.c_str(), MNT_DETACH);
            }
            ::_exit (0);
        }
        ::close (ends[0]);
        if (child > 0)
        {
            watchdog = child;
            watchdogPipe = ends[1];
        }
        else
        {
            ::close (ends[1]);
        }
    }
}

StoppingFileSystem::~StoppingFileSystem()
{
    if (! mounted)
        return;
    // Comes first, so that threads stuck on held requests get their error and later requests are
    // answered normally while the unmount goes on.
    answerAgain();
    // Detached first, so that nothing new reaches it; closing the device then ends the connection:
    // whatever still waits on it gets an error.
    ::umount2 (mountPoint.getFullPathName().toRawUTF8(), MNT_DETACH);
    // The server looks at this flag between polls of 50 ms, so the join is short. The device is
    // closed only after the join, because the thread polls and reads it until then.
    stopping = true;
    server.join();
    ::close (device);
    if (watchdog > 0)
    {
        // This byte tells the watchdog to leave without unmounting; waitpid then collects it, so
        // that no zombie stays behind.
        const char done = 'x';
        [[maybe_unused]] const auto written = ::write (watchdogPipe, &done, 1);
        ::close (watchdogPipe);
        ::waitpid (watchdog, nullptr, 0);
    }
}

// The caller holds the lock. Missing folders on the way are made: on an empty tree "a/b/c.txt"
// makes a as node 2 under the root, b as 3 and c.txt as 4, and a later "a/d" finds node 2 again
// and adds d as 5. The last name always gets a new node. An empty path gives the mount point
// itself.
juce::File StoppingFileSystem::add (const juce::String& path, bool folder, const juce::MemoryBlock& bytes)
{
    auto names = juce::StringArray::fromTokens (path, "/", {});
    names.removeEmptyStrings();
    if (names.isEmpty())
        return mountPoint;
    juce::uint64 parent = FUSE_ROOT_ID;
    for (int i = 0; i + 1 < names.size(); ++i)
    {
        const auto found = std::find_if (nodes.begin(), nodes.end(), [&] (const auto& entry) {
            return entry.first != FUSE_ROOT_ID && entry.second.folder && entry.second.parent == parent && entry.second.name == names[i];
        });
        if (found != nodes.end())
        {
            parent = found->first;
            continue;
        }
        // One more than the highest number in the ordered table. No node is ever removed, so a
        // number the kernel has learnt keeps its meaning.
        const auto made = nodes.rbegin()->first + 1;
        nodes[made] = Node { names[i], true, {}, parent };
        parent = made;
    }
    nodes[nodes.rbegin()->first + 1] = Node { names[names.size() - 1], folder, bytes, parent };
    return mountPoint.getChildFile (names.joinIntoString ("/"));
}

juce::File StoppingFileSystem::addFile (const juce::String& path, const juce::MemoryBlock& bytes)
{
    const std::lock_guard<std::mutex> guard (lock);
    return add (path, false, bytes);
}

juce::File StoppingFileSystem::addFolder (const juce::String& path)
{
    const std::lock_guard<std::mutex> guard (lock);
    return add (path, true, {});
}

void StoppingFileSystem::stopAnswering()
{
    const std::lock_guard<std::mutex> guard (lock);
    answering = false;
}

void StoppingFileSystem::answerAgain()
{
    std::vector<juce::uint64> waiting;
    {
        const std::lock_guard<std::mutex> guard (lock);
        answering = true;
        // Swapped out under the lock and answered outside it. Only the numbers of held requests
        // were kept, not their contents, so an error is the one answer they can still get.
        waiting.swap (held);
    }
    for (const auto unique : waiting)
        reply (unique, -EIO);
}

int StoppingFileSystem::requestsHeld() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return (int) held.size();
}

void StoppingFileSystem::serve()
{
    std::vector<char> buffer (requestBufferBytes);
    while (! stopping)
    {
        // The time limit lets the loop see `stopping` when no request arrives.
        pollfd watched { device, POLLIN, 0 };
        if (::poll (&watched, 1, 50) <= 0)
            continue;
        const auto got = ::read (device, buffer.data(), buffer.size());
        if (got < 0)
        {
            // ENOENT: a request was interrupted before it was read; ENODEV: unmounted.
            if (errno == ENODEV)
                return;
            continue;
        }
        if ((size_t) got < sizeof (fuse_in_header))
            continue;
        handle (std::vector<char> (buffer.begin(), buffer.begin() + got));
    }
}

// `error` is zero or a negative errno value. The payload is sent only on success, and len counts
// the header too. Header and payload go out in a single write, because the kernel takes each write
// as one whole reply.
void StoppingFileSystem::reply (juce::uint64 unique, int error, const void* payload, size_t size)
{
    std::vector<char> message (sizeof (fuse_out_header) + (error == 0 ? size : 0));
    fuse_out_header header {};
    header.len = (uint32_t) message.size();
    header.error = error;
    header.unique = unique;
    std::memcpy (message.data(), &header, sizeof (header));
    if (error == 0 && size > 0)
        std::memcpy (message.data() + sizeof (header), payload, size);
    [[maybe_unused]] const auto written = ::write (device, message.data(), message.size());
}

// The caller holds the lock and must have checked that the node exists, as at() throws otherwise.
void StoppingFileSystem::fillAttributes (juce::uint64 node, void* destination) const
{
    auto& attributes = *static_cast<fuse_attr*> (destination);
    attributes = {};
    const auto& entry = nodes.at (node);
    attributes.ino = node;
    attributes.size = entry.folder ? 0 : entry.bytes.getSize();
    // Counted in units of 512 bytes, rounded up: 1000 bytes give 1511 / 512 = 2.
    attributes.blocks = (attributes.size + 511) / 512;
    attributes.mode = entry.folder ? (S_IFDIR | 0755) : (S_IFREG | 0644);
    attributes.nlink = entry.folder ? 2 : 1;
    attributes.uid = ::getuid();
    attributes.gid = ::getgid();
    attributes.blksize = 4096;
    attributes.mtime = attributes.ctime = attributes.atime = 1700000000;
}

void StoppingFileSystem::handle (const std::vector<char>& request)
{
    fuse_in_header header {};
    std::memcpy (&header, request.data(), sizeof (header));
    const char* body = request.data() + sizeof (header);

    // Requests that take no answer.
    if (header.opcode == FUSE_FORGET || header.opcode == FUSE_BATCH_FORGET || header.opcode == FUSE_INTERRUPT)
        return;

    std::unique_lock<std::mutex> guard (lock);
    // The opening handshake is answered even while stopped, since the kernel holds back all other
    // requests until it is done.
    if (! answering && header.opcode != FUSE_INIT && header.opcode != FUSE_DESTROY)
    {
        held.push_back (header.unique);
        return;
    }

    switch (header.opcode)
    {
        case FUSE_INIT:
        {
            fuse_init_in in {};
            // The kernel's structure may be shorter or longer than the one in these headers; what
            // it did not send stays zero.
            std::memcpy (&in, body, std::min (sizeof (in), request.size() - sizeof (header)));
            fuse_init_out out {};
            out.major = FUSE_KERNEL_VERSION;
            // Both sides then speak the older of the two minor versions: an offer of 38 against
            // headers at 31 settles on 31.
            out.minor = std::min<uint32_t> (in.minor, FUSE_KERNEL_MINOR_VERSION);
            out.max_readahead = in.max_readahead;
            out.max_write = 65536;
            out.max_background = 16;
            out.congestion_threshold = 12;
            out.time_gran = 1;
            guard.unlock();
            reply (header.unique, 0, &out, sizeof (out));
            return;
        }
        case FUSE_LOOKUP:
        {
            const juce::String name = juce::String::fromUTF8 (body);
            for (const auto& [id, node] : nodes)
            {
                if (id == FUSE_ROOT_ID || header.nodeid != node.parent || node.name != name)
                    continue;
                // The validity times stay zero, so the kernel does not rely on a cached name or
                // cached attributes and asks again at the next use. That lets a stop take effect
                // on paths already visited.
                fuse_entry_out out {};
                out.nodeid = id;
                out.generation = 1;
                fillAttributes (id, &out.attr);
                guard.unlock();
                reply (header.unique, 0, &out, sizeof (out));
                return;
            }
            guard.unlock();
            reply (header.unique, -ENOENT);
            return;
        }
        case FUSE_GETATTR:
        {
            if (nodes.count (header.nodeid) == 0)
                break;
            fuse_attr_out out {};
            fillAttributes (header.nodeid, &out.attr);
            guard.unlock();
            reply (header.unique, 0, &out, sizeof (out));
            return;
        }
        case FUSE_OPEN:
        case FUSE_OPENDIR:
        {
            fuse_open_out out {};
            // The handle is filled in but not read back: reads and listings go by the node number
            // in the request header.
            out.fh = header.nodeid;
            guard.unlock();
            reply (header.unique, 0, &out, sizeof (out));
            return;
        }
        case FUSE_READ:
        {
            fuse_read_in in {};
            std::memcpy (&in, body, sizeof (in));
            const auto it = nodes.find (header.nodeid);
            if (it == nodes.end() || it->second.folder)
                break;
            const auto& bytes = it->second.bytes;
            // Clamped to the file: with 10 bytes, a read of 4096 at offset 8 gives 2 bytes, and
            // one at offset 20 gives none, which the reader takes as the end.
            const auto from = std::min<juce::uint64> (in.offset, bytes.getSize());
            const auto count = std::min<juce::uint64> (in.size, bytes.getSize() - from);
            // Copied while the lock is held, because the node table may change once it is
            // released.
            const juce::MemoryBlock part (static_cast<const char*> (bytes.getData()) + from, (size_t) count);
            guard.unlock();
            reply (header.unique, 0, part.getData(), part.getSize());
            return;
        }
        case FUSE_READDIR:
        {
            fuse_read_in in {};
            std::memcpy (&in, body, sizeof (in));
            std::vector<char> out;
            juce::uint64 index = 0;
            for (const auto& [id, node] : nodes)
            {
                // The offset is the number of children already delivered. The earlier conditions
                // short-circuit, so index counts only this folder's children. After a first entry
                // with off 1, the next request skips one child and starts at the second. New nodes
                // get higher numbers and sort last, so positions already given out stay valid.
                if (id == FUSE_ROOT_ID || header.nodeid != node.parent || index++ < in.offset)
                    continue;
                const auto name = node.name.toStdString();
                // Records are padded to 8 bytes: a name of 5 after the fixed 24 makes 29, rounded
                // up to 32.
                const auto size = FUSE_DIRENT_ALIGN (FUSE_NAME_OFFSET + name.size());
                // A record is never split. The kernel asks again from the last off value, and an
                // empty reply ends the listing.
                if (out.size() + size > in.size)
                    break;
                fuse_dirent entry {};
                entry.ino = id;
                entry.off = index;
                entry.namelen = (uint32_t) name.size();
                entry.type = node.folder ? DT_DIR : DT_REG;
                const auto* fixed = reinterpret_cast<const char*> (&entry);
                const auto start = out.size();
                out.insert (out.end(), fixed, fixed + FUSE_NAME_OFFSET);
                out.insert (out.end(), name.begin(), name.end());
                out.resize (start + size, 0);
            }
            guard.unlock();
            reply (header.unique, 0, out.data(), out.size());
            return;
        }
        case FUSE_STATFS:
        {
            fuse_statfs_out out {};
            out.st.bsize = out.st.frsize = 4096;
            out.st.namelen = 255;
            guard.unlock();
            reply (header.unique, 0, &out, sizeof (out));
            return;
        }
        case FUSE_RELEASE:
        case FUSE_RELEASEDIR:
        case FUSE_FLUSH:
        case FUSE_ACCESS:
            guard.unlock();
            reply (header.unique, 0);
            return;
        case FUSE_DESTROY:
            return;
        // Requests that would change the tree, such as a write or a create, end here, so callers
        // can only read it.
        default:
            guard.unlock();
            reply (header.unique, -ENOSYS);
            return;
    }
    // Reached by break with the lock still held: attributes of an unknown node, or a read of a
    // folder or an unknown node.
    guard.unlock();
    reply (header.unique, -ENOENT);
}
} // namespace zorvi::test
