/*
 * Runs a file card on a real X server and plays the drop target from a second X connection. Each
 * test first puts the card in a desktop window of its own, so the window gets a native X handle.
 * It then asks the server which window owns XdndSelection and asks that owner for its
 * text/uri-list. The tests check that the owner is the card's window, that the list matches
 * fileDropUri for the card's file, and that entering and leaving the card repaint it. Each test
 * skips when DISPLAY is unset.
 */
#include <gtest/gtest.h>

#include "editor/FileRow.h"
#include "processor/TamoProcessor.h"
#include "FakeService.h"
#include "JsonObject.h"
#include "MessagePump.h"
#include "TestHome.h"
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
        // The property atom is only a name the test picks for where the owner should write its
        // answer on the requestor window.
        const auto selection = XInternAtom (display, "XdndSelection", False);
        const auto uriList = XInternAtom (display, "text/uri-list", False);
        const auto property = XInternAtom (display, "TAMO_TEST_DROP", False);

        // The owner answers with a SelectionNotify event on the requestor, not with a return
        // value.
        XConvertSelection (display, selection, uriList, property, requestor, CurrentTime);
        XFlush (display);

        XEvent event {};
        // The owner is this process's own card window, so messages must be pumped for it to
        // answer; the wait ends on the first SelectionNotify or after 5000 ms.
        const bool answered = MessagePump::until ([&]
        {
            return XCheckTypedWindowEvent (display, requestor, SelectionNotify, &event) == True;
        }, 5000);

        // A None property in the notify means the owner refused the conversion; an empty string
        // stands for both that and a timeout.
        if (! answered || event.xselection.property == None)
            return {};

        Atom type = None;
        int format = 0;
        unsigned long items = 0, remaining = 0;
        unsigned char* data = nullptr;
        // Length is counted in 32-bit units, so 1 << 20 asks for up to 4 MiB, and passing True
        // deletes the property once it has been read.
        XGetWindowProperty (display, requestor, property, 0, 1 << 20, True, AnyPropertyType,
                            &type, &format, &items, &remaining, &data);

        // The item count is the length because the returned data need not end in a terminator.
        std::string text (data != nullptr ? (const char*) data : "", items);
        if (data != nullptr)
            XFree (data);
        return text;
    }

    /** A desktop window of its own holding the card, as the plug-in's window holds it. */
    void showOnDesktop (juce::Component& window, juce::Component& card)
    {
        window.setBounds (50, 50, 300, 100);
        card.setBounds (10, 10, 220, 56);
        window.addAndMakeVisible (card);
        // A flags value of 0 asks for no title bar or other native decorations.
        window.addToDesktop (0);
        window.setVisible (true);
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
    showOnDesktop (window, row);
    MessagePump::run (300);
    ASSERT_NE (window.getPeer(), nullptr);

    // The drag starts directly from the path list, with no mouse events, so this test covers only
    // the X side of the handover.
    FileRow::performFileDrag (juce::StringArray (file.getFullPathName()), row);

    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    // A 1 x 1 window on the test's own connection receives the owner's answer; it is never mapped.
    const auto requestor = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1, 1, 0, 0, 0);

    const auto owner = XGetSelectionOwner (display, XInternAtom (display, "XdndSelection", False));
    // The native handle is a pointer-sized integer that must be cast through
    // juce::pointer_sized_uint to compare it with an X Window id.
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

    // The subclass counts every paint call, so a repaint can be observed without reading pixels.
    struct CountingRow : FileRow
    {
        CountingRow() : FileRow ({}, {}, {}, nullptr, {}) {}
        void paint (juce::Graphics& g) override { ++paints; FileRow::paint (g); }
        int paints = 0;
    };

    juce::Component window;
    CountingRow row;
    showOnDesktop (window, row);
    // The window first waits for its first paint, then for a further 200 ms, so that paints from
    // showing it cannot be counted as hover repaints.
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
        // Each step passes only if at least one new paint arrives within 3 s of the enter or exit
        // call.
        EXPECT_TRUE (MessagePump::until ([&] { return row.paints > before; }, 3000));
    }

    window.removeFromDesktop();
}

// The card pressed and moved on a real X server, after its file was renamed and another
// channel's file fetched into the freed name: no drag is offered to a drop target (the
// other channel's file least of all) until the card has its own file again, and then
// that file is what the target is offered.
TEST (FileDragX11, ACardOffersOnlyItsOwnFile)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs an X display (xvfb-run)";

    ignoreXErrors();

    TestHome home;
    FakeService service;
    home.useService (service.origin());
    home.storeToken ("tok");
    // The body echoes the file parameter, so "audio of f-a" and "audio of f-b" tell the two
    // channels' files apart on disk.
    service.on ("GET", "/api/desktop/file", [] (const FakeService::Request& r)
    {
        FakeService::Reply reply;
        reply.contentType = "audio/wav";
        reply.body = "audio of " + r.param ("file");
        return reply;
    });
    TamoProcessor processor;

    const auto song = object ({ { "id", "s1" }, { "title", "Summer Rain" } });
    const auto take = object ({ { "id", "t1" }, { "number", 1 } });
    const auto lead = object ({ { "kind", "vocal" }, { "name", "Lead Vocal" }, { "file", "f-a" } });
    const auto other = object ({ { "kind", "vocal" }, { "name", "Lead: Vocal" }, { "file", "f-b" } });

    int changes = 0;
    juce::Component window;
    FileRow row (song, take, lead, &processor, [&changes] { ++changes; });
    FileRow otherRow (song, take, other, &processor, [&changes] { ++changes; });
    showOnDesktop (window, row);
    MessagePump::run (300);
    ASSERT_NE (window.getPeer(), nullptr);
    const auto windowId = (Window) (juce::pointer_sized_uint) window.getPeer()->getNativeHandle();

    // The press moves from (20, 20) to the given point with the left button down, then releases,
    // which is what starts a drag from a local card.
    const auto press = [&row] (juce::Point<float> to)
    {
        const auto now = juce::Time::getCurrentTime();
        const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), to, juce::ModifierKeys::leftButtonModifier,
                                  1.0f, 0, 0, 0, 0, &row, &row, now, { 20, 20 }, now, 1, true);
        row.mouseDrag (e);
        row.mouseUp (e);
    };
    // A release with no movement counts as a click, and on a card that is not local a click starts
    // a get.
    const auto clickOn = [] (FileRow& card)
    {
        const auto now = juce::Time::getCurrentTime();
        card.mouseUp (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 20, 20 }, {}, 1.0f, 0, 0, 0, 0,
                                        &card, &card, now, { 20, 20 }, now, 1, false));
    };

    clickOn (row);
    ASSERT_TRUE (MessagePump::until ([&] { return changes == 1 && ! row.isBusy(); }));
    const juce::File shared (row.getLocalPath());
    ASSERT_TRUE (shared.existsAsFile());
    // Renaming frees the card's path, so otherRow's get can land there next.
    ASSERT_TRUE (shared.moveFileTo (shared.getSiblingFile ("my take.wav")));
    clickOn (otherRow);
    ASSERT_TRUE (MessagePump::until ([&] { return changes == 2 && ! otherRow.isBusy(); }));
    ASSERT_EQ (otherRow.getLocalPath(), shared.getFullPathName());

    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    const auto requestor = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1, 1, 0, 0, 0);
    const auto dragOwner = [&] { return XGetSelectionOwner (display, XInternAtom (display, "XdndSelection", False)); };

    // Here the card's path holds the other channel's file, so the card must not take the
    // selection; on failure the message shows what it offered.
    press ({ 60, 20 });
    MessagePump::run (200);
    EXPECT_NE (dragOwner(), windowId) << "offered: " << requestUriList (display, requestor);
    EXPECT_EQ (row.currentLook().status, "Click to get WAV");

    const auto before = changes;
    clickOn (row);
    // The second click must fetch again rather than reuse the path, because the bytes now stored
    // there are f-b's.
    ASSERT_TRUE (MessagePump::until ([&] { return changes > before && ! row.isBusy(); }));
    const juce::File own (row.getLocalPath());
    EXPECT_NE (own, shared);
    EXPECT_EQ (own.loadFileAsString(), "audio of f-a");
    EXPECT_EQ (shared.loadFileAsString(), "audio of f-b");

    press ({ 60, 20 });
    // Ownership is checked straight after the press, with no message pumping in between.
    EXPECT_EQ (dragOwner(), windowId);
    EXPECT_EQ (juce::String::fromUTF8 (requestUriList (display, requestor).c_str()), fileDropUri (own.getFullPathName()));

    XDestroyWindow (display, requestor);
    XCloseDisplay (display);
    window.removeFromDesktop();
}
