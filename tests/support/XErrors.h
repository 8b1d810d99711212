#pragma once

/** Installs an X error handler that ignores every error.

    With no window manager on the X server (xvfb-run), putting a window on the screen
    makes JUCE ask for properties a window manager would have set (BadAtom on WM_STATE);
    Xlib's default handler would end the process on the first such error. */
void ignoreXErrors();
