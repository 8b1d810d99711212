/*
 * Installs a process-wide Xlib error handler that ignores every error.
 */
#include "XErrors.h"

#include <X11/Xlib.h>

void ignoreXErrors()
{
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
}
