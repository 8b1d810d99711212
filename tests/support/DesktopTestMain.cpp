#include "XErrors.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

/** The main of test binaries that put windows on the desktop (dialogs, menus, hosted views). */
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    ignoreXErrors();
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
