/*
 * Finds the reading end of JUCE's Linux message-queue socket by comparing this process's readable
 * local sockets before and after posting one message. Then it polls that descriptor to see whether
 * a message is waiting, without taking its byte out.
 */
#include "MessageQueueWatch.h"
#include "MessagePump.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include <poll.h>
#include <sys/socket.h>

namespace
{
    bool isReadable (int fd, int timeoutMs)
    {
        // A timeout of 0 makes this an immediate check.
        pollfd p { fd, POLLIN, 0 };
        return ::poll (&p, 1, timeoutMs) == 1 && (p.revents & POLLIN) != 0;
    }

    /** This process's local sockets with bytes waiting to be read. */
    std::vector<int> readableLocalSockets()
    {
        std::vector<int> found;

        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/fd"), false, "*",
                                                                 juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
        {
            const int fd = entry.getFile().getFileName().getIntValue();
            int domain = 0;
            socklen_t length = sizeof (domain);

            // getsockopt fails on descriptors that are not sockets, so files and pipes are
            // skipped.
            if (::getsockopt (fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 && domain == AF_UNIX && isReadable (fd, 0))
                found.push_back (fd);
        }

        return found;
    }
}

MessageQueueWatch::MessageQueueWatch()
{
    const auto before = readableLocalSockets();

    auto delivered = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([delivered] { delivered->store (true); });

    // If no new readable socket appears, readEnd stays -1 and isValid is false.
    for (auto fd : readableLocalSockets())
        if (std::find (before.begin(), before.end(), fd) == before.end())
            readEnd = fd;

    // Delivering the watch's own message takes its byte out again, leaving the queue as it was
    // found.
    MessagePump::until ([&] { return delivered->load(); });
}

bool MessageQueueWatch::waitForPosted (int timeoutMs) const
{
    // poll does not read, so the posted message stays queued for the loop.
    return readEnd >= 0 && isReadable (readEnd, timeoutMs);
}
