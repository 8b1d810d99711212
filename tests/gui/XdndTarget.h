#pragma once

#include <juce_graphics/juce_graphics.h>

typedef struct _XDisplay Display;

/** A drop target in the manner of another program (a DAW's track area, a file manager):
    a top-level X11 window on a connection of its own that speaks XDND version 5. It
    answers every position with "copy accepted", fetches the dropped data as
    text/uri-list on the drop, confirms with XdndFinished and records everything.

    It has no thread: pump() handles the events waiting on its connection, so tests
    call it from their message-loop condition. */
class XdndTarget
{
public:
    explicit XdndTarget (juce::Rectangle<int> screenBounds);
    ~XdndTarget();

    bool isReady() const noexcept                   { return display != nullptr && window != 0; }
    unsigned long getWindow() const noexcept        { return window; }

    /** Handles every event waiting on the target's connection. */
    void pump();

    /** Turn off to answer positions with a refusal (the source should then not drop). */
    bool accept = true;

    // What the target saw of the last drag over it.
    int enters = 0, positions = 0, leaves = 0, drops = 0;
    unsigned long source = 0;                   // the source's window from XdndEnter
    int version = 0;                            // the source's XDND version
    juce::StringArray offeredTypes;             // the types the source offered
    juce::Point<int> lastPosition;              // root coordinates of the last XdndPosition
    juce::String droppedType;                   // the type the data came as
    juce::String droppedData;                   // the data as it came
    juce::StringArray droppedPaths;             // file paths in the data
    bool finished = false;                      // XdndFinished sent

    /** Paths from a text/uri-list: one URI a line, "#" lines skipped, file:// URIs only,
        with their percent escapes decoded. */
    static juce::StringArray pathsFromUriList (const juce::String& uriList);

    //==============================================================================
    // A drag seen from outside, without a drop.

    /** The window owning XdndSelection now (0: no drag offers data). */
    unsigned long selectionOwner() const;

    /** The type names on a window's XdndTypeList property. */
    juce::StringArray typeListOf (unsigned long window) const;

    /** Asks the selection's owner for its data in a type, pumping until the answer
        arrives; empty when it refuses or the time is up. */
    juce::String fetchSelection (const juce::String& type, int timeoutMs = 3000);

private:
    unsigned long atom (const char* name) const;
    juce::String atomName (unsigned long a) const;
    void handle (void* event);
    void sendToSource (unsigned long type, long l1, long l2, long l3, long l4);

    Display* display = nullptr;
    unsigned long window = 0;
    bool fetching = false;
    juce::String fetched;
    bool fetchDone = false;
    long dropTime = 0;
};
