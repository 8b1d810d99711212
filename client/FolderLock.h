#pragma once

#include <juce_core/juce_core.h>

/** An advisory lock on a folder, shared by every instance of the plug-in in this
    process and in others (flock on the folder itself, so no file is left behind). What
    several instances rewrite in one folder (the token in the app folder, the record of
    a song folder's sources) is read, checked and written while it is held.

    Where the folder can't be opened or the file system takes no such lock, the lock is
    not held (isHeld() is false) and the caller goes on without it. */
class FolderLock
{
public:
    enum class Wait { yes, no };

    FolderLock (const juce::File& folder, Wait wait);
    ~FolderLock();

    bool isHeld() const noexcept { return held; }

    /** True when, asked not to wait, the lock was not taken because someone holds it. */
    bool isBusy() const noexcept { return busy; }

private:
    int fd = -1;
    bool held = false;
    bool busy = false;

    JUCE_DECLARE_NON_COPYABLE (FolderLock)
};
