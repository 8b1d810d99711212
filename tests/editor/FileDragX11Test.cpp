#include <gtest/gtest.h>

#include "editor/FileRow.h"
#include "MessagePump.h"
#include "XErrors.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

// What a drop target sees when a card starts its drag on a real X server: the
// drag's selection owner and the "text/uri-list" it offers. Run under xvfb-run.
namespace
{
    /** Asks the owner of XdndSelection for its text/uri-list, as a drop target would. */
    std::string requestUriList (Display* display, Window requestor)
    {
        const auto selection = XInternAtom (display, "XdndSelection", False);
        const auto uriList = XInternAtom (display, "text/uri-list", False);
        const auto property = XInternAtom (display, "TAMO_TEST_DROP", False);

        XConvertSelection (display, selection, uriList, property, requestor, CurrentTime);
        XFlush (display);

        XEvent event {};
        const bool answered = MessagePump::until ([&]
        {
            return XCheckTypedWindowEvent (display, requestor, SelectionNotify, &event) == True;
        }, 5000);

        if (! answered || event.xselection.property == None)
            return {};

        Atom type = None;
        int format = 0;
        unsigned long items = 0, remaining = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty (display, requestor, property, 0, 1 << 20, True, AnyPropertyType,
                            &type, &format, &items, &remaining, &data);

        std::string text (data != nullptr ? (const char*) data : "", items);
        if (data != nullptr)
            XFree (data);
        return text;
    }
}

TEST (FileDragX11, OffersEscapedFileUris)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs an X display (xvfb-run)";

    ignoreXErrors();   // no window manager under Xvfb

    auto folder = juce::File::createTempFile ("drag");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto file = folder.getChildFile (juce::String::fromUTF8 ("Caf\xc3\xa9 Rain - Take 2 - F# minor.wav"));
    ASSERT_TRUE (file.replaceWithText ("x"));

    juce::Component window;
    FileRow row ({}, {}, {}, nullptr, {});
    window.setBounds (50, 50, 300, 100);
    row.setBounds (10, 10, 220, 56);
    window.addAndMakeVisible (row);
    window.addToDesktop (0);
    window.setVisible (true);
    MessagePump::run (300);
    ASSERT_NE (window.getPeer(), nullptr);

    FileRow::performFileDrag (juce::StringArray (file.getFullPathName()), row);

    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    const auto requestor = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1, 1, 0, 0, 0);

    const auto owner = XGetSelectionOwner (display, XInternAtom (display, "XdndSelection", False));
    EXPECT_EQ (owner, (Window) (juce::pointer_sized_uint) window.getPeer()->getNativeHandle());

    const auto offered = requestUriList (display, requestor);
    EXPECT_EQ (juce::String::fromUTF8 (offered.c_str()), fileDropUri (file.getFullPathName()));
    EXPECT_TRUE (juce::String (offered).contains ("Caf%C3%A9%20Rain%20-%20Take%202%20-%20F%23%20minor.wav")) << offered;

    XDestroyWindow (display, requestor);
    XCloseDisplay (display);

    window.removeFromDesktop();
    folder.deleteRecursively();
}

// The accent outline of a local card follows the mouse: entering and leaving repaint it.
TEST (FileDragX11, HoverRepaintsTheCard)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs an X display (xvfb-run)";

    ignoreXErrors();

    struct CountingRow : FileRow
    {
        CountingRow() : FileRow ({}, {}, {}, nullptr, {}) {}
        void paint (juce::Graphics& g) override { ++paints; FileRow::paint (g); }
        int paints = 0;
    };

    juce::Component window;
    CountingRow row;
    window.setBounds (50, 50, 300, 100);
    row.setBounds (10, 10, 220, 56);
    window.addAndMakeVisible (row);
    window.addToDesktop (0);
    window.setVisible (true);
    MessagePump::until ([&] { return row.paints > 0; }, 3000);
    MessagePump::run (200);

    const auto event = juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 20, 20 }, {}, 1.0f, 0, 0, 0, 0,
                                         &row, &row, juce::Time::getCurrentTime(), { 20, 20 }, juce::Time::getCurrentTime(), 0, false);
    for (auto* step : { "enter", "exit" })
    {
        SCOPED_TRACE (step);
        const int before = row.paints;
        if (juce::String (step) == "enter")
            row.mouseEnter (event);
        else
            row.mouseExit (event);
        EXPECT_TRUE (MessagePump::until ([&] { return row.paints > before; }, 3000));
    }

    window.removeFromDesktop();
}
