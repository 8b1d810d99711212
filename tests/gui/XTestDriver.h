#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>

typedef struct _XDisplay Display;

/** Real input through the X server: the XTest extension moves the pointer, presses
    buttons and keys as if a user did, and the server delivers the events to whatever
    window lies under the pointer or holds the focus, in whichever process owns it.

    Coordinates are relative to a target X window (set with setTarget). After every
    event the driver syncs with the server, then lets the caller's settle function run
    (by default a short spin of the JUCE message loop), so that the event has really
    been read by the time the next one is sent. */
class XTestDriver
{
public:
    XTestDriver();
    ~XTestDriver();

    /** False when there is no display or the server lacks XTest. */
    bool isReady() const noexcept               { return display != nullptr && hasXTest; }

    /** The driver's own connection, e.g. for XQueryTree or screenshots. */
    Display* getDisplay() const noexcept        { return display; }

    void setTarget (unsigned long window)       { target = window; }
    unsigned long getTarget() const noexcept    { return target; }

    /** Runs after every event; the default spins the message loop for settleMs. */
    void setSettle (std::function<void()> fn)   { settle = std::move (fn); }
    int settleMs = 30;

    /** The target window's point p in root-window coordinates. */
    juce::Point<int> toRoot (juce::Point<int> p) const;

    /** Where the pointer is now, relative to the target. */
    juce::Point<int> pointer() const;

    void moveTo (juce::Point<int> p);
    void press (int button = 1);
    void release (int button = 1);
    void click (juce::Point<int> p, int button = 1);

    /** Presses at from, moves to to in steps with the button held, releases there. */
    void drag (juce::Point<int> from, juce::Point<int> to, int steps = 12, int button = 1);

    /** Types the text key by key; characters the keyboard map lacks are put on a spare
        key code for the moment they are typed. */
    void type (const juce::String& text);

    /** Presses a combination such as "ctrl+s", "shift+Tab", "Return", "ctrl+shift+z":
        modifiers down in order, the key down and up, modifiers up in reverse. Names
        are X keysym names; modifiers are ctrl, shift, alt and super. */
    bool keyCombo (const juce::String& combo);

    /** XSync, then the settle function. */
    void sync();

private:
    void keyDownUp (unsigned long keysym);
    unsigned int keycodeFor (unsigned long keysym, bool& needsShift);

    Display* display = nullptr;
    bool hasXTest = false;
    unsigned long target = 0;
    int spareKeycode = 0;
    std::function<void()> settle;
};
