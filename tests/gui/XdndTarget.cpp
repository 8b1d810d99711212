/*
 * Plays the receiving side of an XDND drag on a top-level window with a connection of its own. The
 * constructor creates and maps the window and marks it as XDND-aware. pump drains the connection
 * and hands each event to handle. handle answers XdndPosition with XdndStatus and asks for the
 * data on XdndDrop; on the resulting SelectionNotify it records what arrived and sends
 * XdndFinished. fetchSelection uses the same SelectionNotify path while its fetching flag is set,
 * storing the data for its caller instead of finishing a drop. Nothing is answered between calls
 * to pump.
 */
#include "XdndTarget.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

XdndTarget::XdndTarget (juce::Rectangle<int> bounds)
{
    display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return;

    const auto screen = DefaultScreen (display);
    XSetWindowAttributes attributes {};
    attributes.background_pixel = 0x2e7d32;  // a plain green square
    attributes.override_redirect = False;
    attributes.event_mask = StructureNotifyMask | PropertyChangeMask;

    window = XCreateWindow (display, RootWindow (display, screen), bounds.getX(), bounds.getY(),
                            (unsigned int) bounds.getWidth(), (unsigned int) bounds.getHeight(), 0,
                            CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);

    XStoreName (display, window, "XDND drop target");

    const long dndVersion = 5;
    // The property holds the XDND version as one 32-bit item. Xlib takes format-32 data as an
    // array of long, which is why dndVersion is a long.
    XChangeProperty (display, window, atom ("XdndAware"), XA_ATOM, 32, PropModeReplace,
                     reinterpret_cast<const unsigned char*> (&dndVersion), 1);

    XMapRaised (display, window);
    XSync (display, False);

    // Mapped once the server says so.
    for (int i = 0; i < 200; ++i)
    {
        // Polls for up to 200 × 5 ms, about one second. If the window is still not viewable after
        // that, the constructor returns anyway.
        XWindowAttributes a {};
        XGetWindowAttributes (display, window, &a);

        if (a.map_state == IsViewable)
            break;

        juce::Thread::sleep (5);
    }
}

XdndTarget::~XdndTarget()
{
    if (display != nullptr)
    {
        if (window != 0)
            XDestroyWindow (display, window);

        XCloseDisplay (display);
    }
}

unsigned long XdndTarget::atom (const char* name) const
{
    // False lets the server create the atom when the name is new, instead of returning None.
    return XInternAtom (display, name, False);
}

juce::String XdndTarget::atomName (unsigned long a) const
{
    if (a == None)
        return {};

    auto* name = XGetAtomName (display, a);
    juce::String result (name);
    XFree (name);
    return result;
}

void XdndTarget::pump()
{
    if (display == nullptr)
        return;

    // Handles only what is already queued; it does not wait for more events.
    while (XPending (display) > 0)
    {
        XEvent event;
        XNextEvent (display, &event);
        handle (&event);
    }
}

void XdndTarget::sendToSource (unsigned long type, long l1, long l2, long l3, long l4)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.display = display;
    event.xclient.window = source;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    // Every XDND message from the target carries the target's window in l[0]. XFlush sends the
    // message at once rather than at the next pump.
    event.xclient.data.l[0] = (long) window;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent (display, source, False, NoEventMask, &event);
    XFlush (display);
}

void XdndTarget::handle (void* e)
{
    auto& event = *static_cast<XEvent*> (e);

    if (event.type == SelectionNotify)
    {
        juce::String data;

        // A property of None is how the owner refuses the conversion; data then stays empty.
        if (event.xselection.property != None)
        {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, left = 0;
            unsigned char* bytes = nullptr;

            // Reads up to 1 << 24 longs and deletes the property (True) after reading. The byte
            // length is count items of format bits each; e.g. 40 items of format 8 are 40 bytes.
            if (XGetWindowProperty (display, window, event.xselection.property, 0, 1 << 24, True, AnyPropertyType,
                                    &type, &format, &count, &left, &bytes) == Success && bytes != nullptr)
            {
                data = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes), (int) (count * (unsigned long) format / 8));
                XFree (bytes);
            }
        }

        // An answer to fetchSelection goes only to fetched. No XdndFinished is sent, because no
        // drop is in progress.
        if (fetching)
        {
            fetched = data;
            fetchDone = true;
            return;
        }

        droppedType = atomName (event.xselection.target);
        droppedData = data;
        droppedPaths = pathsFromUriList (data);

        // Done: tell the source whether the data was taken, and with which action.
        const bool taken = event.xselection.property != None;
        sendToSource (atom ("XdndFinished"), taken ? 1 : 0, taken ? (long) atom ("XdndActionCopy") : 0, 0, 0);
        finished = true;
        return;
    }

    if (event.type != ClientMessage)
        return;

    const auto& m = event.xclient;
    const auto type = m.message_type;

    if (type == atom ("XdndEnter"))
    {
        ++enters;
        source = (unsigned long) m.data.l[0];
        // The source's version sits in the top byte of l[1]. Bit 0 of l[1] says the source offers
        // more than three types; the types are then read from its XdndTypeList property instead of
        // from l[2..4].
        version = (int) (((unsigned long) m.data.l[1] >> 24) & 0xff);
        offeredTypes.clear();

        if ((m.data.l[1] & 1) != 0)
            offeredTypes = typeListOf (source);
        else
            for (int i = 2; i < 5; ++i)
                if (m.data.l[i] != None)
                    offeredTypes.add (atomName ((unsigned long) m.data.l[i]));
    }
    else if (type == atom ("XdndPosition"))
    {
        ++positions;
        source = (unsigned long) m.data.l[0];
        // l[2] packs the root x in its high 16 bits and the y in its low 16; e.g. x 300 and y 200
        // arrive as (300 << 16) | 200.
        lastPosition = { (int) ((m.data.l[2] >> 16) & 0xffff), (int) (m.data.l[2] & 0xffff) };

        // Accepted (bit 0), and keep sending positions (bit 1): no silent rectangle.
        const bool ok = accept && offeredTypes.contains ("text/uri-list");
        // l[2] and l[3], the rectangle, stay 0. l[4] names the accepted action, or 0 with a
        // refusal. Acceptance also needs text/uri-list among the offered types, since the drop
        // asks only for that type.
        sendToSource (atom ("XdndStatus"), (ok ? 1 : 0) | 2, 0, 0, ok ? (long) atom ("XdndActionCopy") : 0);
    }
    else if (type == atom ("XdndLeave"))
    {
        ++leaves;
    }
    else if (type == atom ("XdndDrop"))
    {
        ++drops;
        source = (unsigned long) m.data.l[0];
        // The drop's timestamp from l[2] is passed on to XConvertSelection. The data arrives later
        // as a SelectionNotify, handled through pump.
        dropTime = m.data.l[2];

        XConvertSelection (display, atom ("XdndSelection"), atom ("text/uri-list"), atom ("TAMO_DROP"),
                           window, (Time) dropTime);
        XFlush (display);
    }
}

juce::StringArray XdndTarget::pathsFromUriList (const juce::String& uriList)
{
    juce::StringArray paths;

    for (auto line : juce::StringArray::fromLines (uriList))
    {
        line = line.trim();

        if (line.isEmpty() || line.startsWithChar ('#') || ! line.startsWithIgnoreCase ("file://"))
            continue;

        auto rest = line.substring (7);

        // file://host/path: only the path is a file name here.
        if (! rest.startsWithChar ('/'))
            rest = rest.fromFirstOccurrenceOf ("/", true, false);

        // Percent escapes are bytes of UTF-8.
        juce::MemoryOutputStream bytes;
        const auto raw = rest.toStdString();

        for (size_t i = 0; i < raw.size(); ++i)
        {
            // A '%' followed by two hex digits becomes one byte; e.g. "my%20file" gives "my file",
            // and "%C3%A9" gives the two UTF-8 bytes of é. A '%' without two hex digits after it
            // is kept as it is.
            if (raw[i] == '%' && i + 2 < raw.size() && juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) raw[i + 1]) >= 0
                && juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) raw[i + 2]) >= 0)
            {
                bytes.writeByte ((char) (juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) raw[i + 1]) * 16
                                         + juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) raw[i + 2])));
                i += 2;
            }
            else
            {
                bytes.writeByte (raw[i]);
            }
        }

        paths.add (bytes.toUTF8());
    }

    return paths;
}

unsigned long XdndTarget::selectionOwner() const
{
    // With no display there is nothing to ask, so the result is 0.
    return display != nullptr ? (unsigned long) XGetSelectionOwner (display, atom ("XdndSelection")) : 0;
}

juce::StringArray XdndTarget::typeListOf (unsigned long w) const
{
    juce::StringArray names;

    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* bytes = nullptr;

    // Reads up to 1024 items. Xlib returns format-32 items as an array of long-sized values, which
    // is why the bytes are cast to Atom.
    if (XGetWindowProperty (display, w, atom ("XdndTypeList"), 0, 1024, False, XA_ATOM,
                            &type, &format, &count, &left, &bytes) == Success && bytes != nullptr)
    {
        const auto* atoms = reinterpret_cast<const Atom*> (bytes);

        for (unsigned long i = 0; i < count; ++i)
            names.add (atomName (atoms[i]));

        XFree (bytes);
    }

    return names;
}

juce::String XdndTarget::fetchSelection (const juce::String& type, int timeoutMs)
{
    if (display == nullptr)
        return {};

    fetching = true;
    fetchDone = false;
    fetched = {};

    // Uses CurrentTime, as no drop timestamp exists here. The answer arrives as a SelectionNotify
    // into the property named in the call and is picked up by pump below.
    XConvertSelection (display, atom ("XdndSelection"), atom (type.toRawUTF8()), atom ("TAMO_PEEK"), window, CurrentTime);
    XFlush (display);

    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    // Each turn drains the target's connection, then runs the JUCE message loop for 5 ms so that a
    // source in this process can answer. On timeout, fetched is still empty.
    while (! fetchDone && juce::Time::getMillisecondCounterHiRes() < end)
    {
        pump();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    // Cleared before returning, so a later SelectionNotify is treated as a drop again.
    fetching = false;
    return fetched;
}
