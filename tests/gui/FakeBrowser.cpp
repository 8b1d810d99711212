/*
 * Puts a fake xdg-open first on PATH while the object lives: the constructor either writes a
 * logging script into fake-bin or keeps only PATH folders without an xdg-open, and the destructor
 * restores the saved PATH. calls() reads back the log the script appends to.
 */
#include "FakeBrowser.h"

#include <cstdlib>

FakeBrowser::FakeBrowser (const juce::File& f, Opener opener)
    : folder (f.getChildFile ("fake-bin")), log (f.getChildFile ("xdg-open.log"))
{
    folder.createDirectory();
    // Cleared so calls() reports only calls made while this object lives.
    log.deleteFile();

    const auto script = folder.getChildFile ("xdg-open");
    // If PATH is unset, this default is what the destructor sets.
    oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin");
    juce::StringArray path { folder.getFullPathName() };

    if (opener == Opener::missing)
    {
        // Removes a script that an earlier object left in the same folder.
        script.deleteFile();

        // The desktop's own opener must not be found in its place.
        for (auto& dir : juce::StringArray::fromTokens (oldPath, ":", {}))
            if (juce::File::isAbsolutePath (dir) && ! juce::File (dir).getChildFile ("xdg-open").exists())
                path.add (dir);
    }
    else
    {
        script.replaceWithText ("#!/bin/sh\n"
                                "line=\n"
                                "for a in \"$@\"; do line=\"$line'$a' \"; done\n"
                                "printf '%s\\n' \"$line\" >> '" + log.getFullPathName() + "'\n"
                                + (opener == Opener::fails ? "exit 4\n" : ""),
                                false, false, "\n");   // a "\r" after the #! line would name no interpreter
        script.setExecutePermission (true);
        path.add (oldPath);
    }

    ::setenv ("PATH", path.joinIntoString (":").toRawUTF8(), 1);
}

FakeBrowser::~FakeBrowser()
{
    ::setenv ("PATH", oldPath.toRawUTF8(), 1);
}

juce::StringArray FakeBrowser::calls() const
{
    juce::StringArray lines;
    lines.addLines (log.loadFileAsString());
    lines.removeEmptyStrings();

    // The script puts a space after each quoted argument, so a call with a and b logs "'a' 'b' "
    // and comes back as "'a' 'b'".
    for (auto& l : lines)
        l = l.trimEnd();

    return lines;
}
