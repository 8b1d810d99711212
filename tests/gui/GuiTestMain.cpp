#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <X11/Xlib.h>

namespace
{
    // With no window manager on the test's X server, JUCE's window code asks for
    // properties a window manager would have set (WM_STATE) and gets errors back;
    // Xlib's default handler would end the process on the first one.
    int ignoreXErrors (Display*, XErrorEvent*) { return 0; }
}

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    XSetErrorHandler (ignoreXErrors);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
