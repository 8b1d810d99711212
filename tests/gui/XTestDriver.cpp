/*
 * Drives real input through XTest on a connection of its own: pointer moves, button presses and
 * key presses, in coordinates of a target window. Every public action ends in sync, which waits
 * for the server to process the request and then runs the settle function, so events land one at a
 * time and in order. Typing resolves each character to a key code from the current keyboard map.
 * When a character has no key, it borrows an empty key code and clears that mapping again after
 * the key is released. keyCombo instead looks keys up by keysym name.
 */
#include "XTestDriver.h"
#include "MessagePump.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

XTestDriver::XTestDriver()
{
    display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return;

    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    hasXTest = XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor);

    // Our events must never wait behind another client's grab of the server.
    if (hasXTest)
        XTestGrabControl (display, True);

    target = DefaultRootWindow (display);
    // The lambda reads settleMs on each call, so changing settleMs after construction still takes
    // effect. The root window stays the target until setTarget is called.
    settle = [this] { MessagePump::run (settleMs); };
}

XTestDriver::~XTestDriver()
{
    if (display != nullptr)
        XCloseDisplay (display);
}

juce::Point<int> XTestDriver::toRoot (juce::Point<int> p) const
{
    int rx = 0, ry = 0;
    ::Window child = 0;
    // Root coordinates are needed because moveTo's faked motion places the pointer on the screen,
    // not within a window.
    XTranslateCoordinates (display, (::Window) target, DefaultRootWindow (display), p.x, p.y, &rx, &ry, &child);
    return { rx, ry };
}

juce::Point<int> XTestDriver::pointer() const
{
    ::Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    // wx and wy come back relative to the window passed, the target; the root-relative rx and ry
    // are not used.
    XQueryPointer (display, (::Window) target, &root, &child, &rx, &ry, &wx, &wy, &mask);
    return { wx, wy };
}

void XTestDriver::sync()
{
    // XSync returns only once the server has handled every request sent so far, so the faked event
    // has been delivered before settle gives the application time to read it.
    XSync (display, False);

    if (settle)
        settle();
}

void XTestDriver::moveTo (juce::Point<int> p)
{
    const auto r = toRoot (p);
    XTestFakeMotionEvent (display, DefaultScreen (display), r.x, r.y, CurrentTime);
    sync();
}

void XTestDriver::press (int button)
{
    XTestFakeButtonEvent (display, (unsigned int) button, True, CurrentTime);
    sync();
}

void XTestDriver::release (int button)
{
    XTestFakeButtonEvent (display, (unsigned int) button, False, CurrentTime);
    sync();
}

void XTestDriver::click (juce::Point<int> p, int button)
{
    moveTo (p);
    press (button);
    release (button);
}

void XTestDriver::drag (juce::Point<int> from, juce::Point<int> to, int steps, int button)
{
    moveTo (from);
    press (button);

    // Starts at i = 1 and ends at i = steps, so the last move lands exactly on to. E.g. steps 4
    // from (0,0) to (40,0) moves to x 10, 20, 30 and 40. With steps 0 the loop is skipped and the
    // release happens at from.
    for (int i = 1; i <= steps; ++i)
    {
        const auto t = (float) i / (float) steps;
        moveTo (from + ((to - from).toFloat() * t).roundToInt());
    }

    release (button);
}

unsigned int XTestDriver::keycodeFor (unsigned long keysym, bool& needsShift)
{
    needsShift = false;

    int minCode = 0, maxCode = 0;
    XDisplayKeycodes (display, &minCode, &maxCode);

    int perCode = 0;
    // map holds perCode keysyms for each key code, row by row from minCode; level 0 is plain and
    // level 1 is shifted.
    auto* map = XGetKeyboardMapping (display, (KeyCode) minCode, maxCode - minCode + 1, &perCode);

    unsigned int found = 0;
    int spare = 0;

    // Stops at the first key code carrying the keysym. Meanwhile it remembers the first key code
    // whose every level is NoSymbol, to use as a spare.
    for (int code = minCode; code <= maxCode && found == 0; ++code)
    {
        const auto* syms = map + (code - minCode) * perCode;
        bool empty = true;

        for (int i = 0; i < perCode; ++i)
        {
            if (syms[i] != NoSymbol)
                empty = false;

            // Only the plain and the shifted level: the others need modifiers we don't send.
            if (i < 2 && syms[i] == keysym)
            {
                found = (unsigned int) code;
                needsShift = (i == 1);
                break;
            }
        }

        if (empty && spare == 0)
            spare = code;
    }

    XFree (map);

    if (found == 0 && spare != 0)
    {
        // Borrow a free key code for this character.
        KeySym syms[2] = { keysym, keysym };
        // The keysym goes on both levels of the spare code, so it is typed without Shift and
        // needsShift stays false.
        XChangeKeyboardMapping (display, spare, 2, syms, 1);
        XSync (display, False);
        spareKeycode = spare;
        found = (unsigned int) spare;
    }

    return found;
}

void XTestDriver::keyDownUp (unsigned long keysym)
{
    bool shift = false;
    const auto code = keycodeFor (keysym, shift);

    if (code == 0)
        return;

    const auto shiftCode = XKeysymToKeycode (display, XK_Shift_L);

    if (shift)
        XTestFakeKeyEvent (display, shiftCode, True, CurrentTime);

    XTestFakeKeyEvent (display, code, True, CurrentTime);
    XTestFakeKeyEvent (display, code, False, CurrentTime);

    if (shift)
        XTestFakeKeyEvent (display, shiftCode, False, CurrentTime);

    sync();

    // Undoes the mapping made by keycodeFor once the press is over, so the borrowed code is empty
    // again for the next character.
    if (spareKeycode != 0)
    {
        KeySym none[2] = { NoSymbol, NoSymbol };
        XChangeKeyboardMapping (display, spareKeycode, 2, none, 1);
        XSync (display, False);
        spareKeycode = 0;
    }
}

void XTestDriver::type (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = (unsigned long) p.getAndAdvance();

        unsigned long keysym = 0;

        // E.g. 'é' (U+00E9) becomes keysym 0xE9, and '€' (U+20AC) becomes 0x010020AC.
        if (c == '\n')        keysym = XK_Return;
        else if (c == '\t')   keysym = XK_Tab;
        else if (c < 0x100)   keysym = c;                   // Latin-1 keysyms are the code points
        else                  keysym = 0x01000000 | c;      // the Unicode keysym range

        keyDownUp (keysym);
    }
}

bool XTestDriver::keyCombo (const juce::String& combo)
{
    // E.g. "ctrl+shift+z" splits into ctrl, shift and z. The last token is the key and all tokens
    // before it are modifiers. Empty tokens, from "++" or a trailing "+", are dropped.
    auto parts = juce::StringArray::fromTokens (combo, "+", {});
    parts.removeEmptyStrings();

    if (parts.isEmpty())
        return false;

    const auto keyName = parts[parts.size() - 1];
    parts.remove (parts.size() - 1);

    juce::Array<KeyCode> modifiers;

    for (auto& m : parts)
    {
        const auto name = m.toLowerCase();
        const KeySym sym = name == "ctrl"  ? XK_Control_L
                         : name == "shift" ? XK_Shift_L
                         : name == "alt"   ? XK_Alt_L
                         : name == "super" ? XK_Super_L
                                           : NoSymbol;
        // An unknown modifier name fails the whole combination before any key is sent.
        if (sym == NoSymbol)
            return false;

        modifiers.add (XKeysymToKeycode (display, sym));
    }

    auto sym = XStringToKeysym (keyName.toRawUTF8());

    if (sym == NoSymbol)
        return false;

    // A letter is sent as its unshifted key; Shift comes only from the combination.
    if (keyName.length() == 1)
        sym = (KeySym) juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) sym);

    // A keysym with no key on the current map gives code 0, and nothing is pressed.
    const auto code = XKeysymToKeycode (display, sym);

    if (code == 0)
        return false;

    for (auto m : modifiers)
        XTestFakeKeyEvent (display, m, True, CurrentTime);

    XTestFakeKeyEvent (display, code, True, CurrentTime);
    XTestFakeKeyEvent (display, code, False, CurrentTime);

    for (int i = modifiers.size(); --i >= 0;)
        XTestFakeKeyEvent (display, modifiers[i], False, CurrentTime);

    sync();
    return true;
}
