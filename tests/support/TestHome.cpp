/*
 * Makes a unique temporary home with a tmp subfolder. While the object lives, HOME and TMPDIR
 * point there and loopback addresses skip proxies. On destruction HOME and TMPDIR are restored, or
 * unset if they did not exist, and the folder is deleted.
 */
#include "TestHome.h"

#include <cstdlib>
#include <unistd.h>

TestHome::TestHome()
{
    // Whether the variables existed is kept so the destructor can unset them instead of setting
    // them empty.
    if (auto* h = std::getenv ("HOME"))  { hadHome = true; oldHome = h; }
    if (auto* t = std::getenv ("TMPDIR")) { hadTmp = true; oldTmp = t; }

    // mkdtemp picks and creates the folder in one step, so tests running side by side
    // in other processes can never end up sharing one home.
    char pattern[] = "/tmp/tamo-test-home-XXXXXX";
    // Aborting keeps a test from running against the real home.
    if (::mkdtemp (pattern) == nullptr)
        std::abort();

    root = juce::File (pattern);
    // tmp must exist before TMPDIR points at it.
    root.getChildFile ("tmp").createDirectory();

    ::setenv ("HOME", root.getFullPathName().toRawUTF8(), 1);
    ::setenv ("TMPDIR", tempFolder().getFullPathName().toRawUTF8(), 1);
    ::setenv ("NO_PROXY", "127.0.0.1,localhost", 1);
    ::setenv ("no_proxy", "127.0.0.1,localhost", 1);
}

TestHome::~TestHome()
{
    if (hadHome) ::setenv ("HOME", oldHome.toRawUTF8(), 1); else ::unsetenv ("HOME");
    if (hadTmp)  ::setenv ("TMPDIR", oldTmp.toRawUTF8(), 1); else ::unsetenv ("TMPDIR");

    root.deleteRecursively();
}

juce::File TestHome::appFolder() const   { return root.getChildFile (".config/TAMO"); }
juce::File TestHome::tempFolder() const  { return root.getChildFile ("tmp"); }

void TestHome::useService (const juce::String& origin) const
{
    appFolder().createDirectory();
    // Overwrites any earlier origin; the origin is followed by a newline.
    appFolder().getChildFile ("server.txt").replaceWithText (origin + "\n");
}

void TestHome::storeToken (const juce::String& token) const
{
    appFolder().createDirectory();
    appFolder().getChildFile ("plugin.token").replaceWithText (token);
}
