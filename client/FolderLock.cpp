/*
 * Opens the folder read-only and takes an exclusive flock on that descriptor, retrying when a
 * signal interrupts it; the destructor closes the descriptor, which releases the lock. Elsewhere
 * nothing is held.
 */
#include "client/FolderLock.h"

#include <cerrno>

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
 #include <fcntl.h>
 #include <sys/file.h>
 #include <unistd.h>
#endif

FolderLock::FolderLock (const juce::File& folder, Wait wait)
{
   #if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (fd < 0)
        return;

    int result;

    do
        result = ::flock (fd, LOCK_EX | (wait == Wait::no ? LOCK_NB : 0));
    while (result != 0 && errno == EINTR);

    held = (result == 0);
    // Only a non-waiting attempt can fail with EWOULDBLOCK; any other failure leaves both flags
    // false.
    busy = (result != 0 && errno == EWOULDBLOCK);
   #else
    juce::ignoreUnused (folder, wait);
   #endif
}

FolderLock::~FolderLock()
{
   #if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    // Closing the folder lets go of the lock.
    if (fd >= 0)
        ::close (fd);
   #endif
}
