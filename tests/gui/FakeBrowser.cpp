#include "FakeBrowser.h"

#include <cstdlib>

FakeBrowser::FakeBrowser (const juce::File& f)
    : folder (f.getChildFile ("fake-bin")), log (f.getChildFile ("xdg-open.log"))
{
    folder.createDirectory();
    log.deleteFile();

    const auto script = folder.getChildFile ("xdg-open");
    script.replaceWithText ("#!/bin/sh\n"
                            "line=\n"
                            "for a in \"$@\"; do line=\"$line'$a' \"; done\n"
                            "printf '%s\\n' \"$line\" >> '" + log.getFullPathName() + "'\n");
    script.setExecutePermission (true);

    oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin");
    ::setenv ("PATH", (folder.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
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

    for (auto& l : lines)
        l = l.trimEnd();

    return lines;
}
