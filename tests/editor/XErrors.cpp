// Without a window manager, putting a window on the screen makes JUCE ask X for
// atoms that do not exist (BadAtom on WM_STATE), which kills the process by default.
#include <X11/Xlib.h>

void ignoreXErrors()
{
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
}
