/*
 * Shows a plug-in's editor inside a bare top-level component and finds the plug-in's own X window
 * through the X server. The constructor stops early if the plug-in gives no editor. Otherwise it
 * sizes the frame to the editor and listens to the editor so the frame follows its size.
 * `findPluginWindow` walks two levels down from the frame's native window, and `waitUntilShown`
 * polls that inside the message loop. `close`, which the destructor also runs, deletes the editor
 * and then takes the frame off the desktop.
 */
#include "HostedEditorWindow.h"
#include "MessagePump.h"

#include <X11/Xlib.h>

namespace
{
    // Returning 0 swallows X errors such as a window that vanished between calls.
    int ignoreErrors (Display*, XErrorEvent*) { return 0; }

    /** The children of a window, bottom to top; empty when the window has gone. */
    std::vector<::Window> childrenOf (Display* display, ::Window window)
    {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        std::vector<::Window> result;

        auto* old = XSetErrorHandler (ignoreErrors);

        // A failed query or an empty child list leaves the result empty.
        if (XQueryTree (display, window, &root, &parent, &children, &count) != 0 && children != nullptr)
        {
            result.assign (children, children + count);
            XFree (children);
        }

        // Syncing before the old handler comes back makes any error from the query arrive while
        // errors are still ignored.
        XSync (display, False);
        XSetErrorHandler (old);
        return result;
    }
}

HostedEditorWindow::HostedEditorWindow (juce::AudioPluginInstance& p, juce::Point<int> topLeft)
    : plugin (p)
{
    editor.reset (plugin.createEditorIfNeeded());

    if (editor == nullptr)
        return;

    frame.setName ("TAMO test host");
    frame.addAndMakeVisible (*editor);
    // For example, a 920 x 620 editor at {30, 30} puts the frame at 30, 30 with the same size.
    frame.setBounds (editor->getLocalBounds() + topLeft);
    editor->addComponentListener (this);

    frame.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
    frame.setVisible (true);
}

HostedEditorWindow::~HostedEditorWindow()
{
    close();
}

void HostedEditorWindow::close()
{
    if (editor != nullptr)
    {
        editor->removeComponentListener (this);
        frame.removeChildComponent (editor.get());
        editor.reset();
    }

    if (frame.isOnDesktop())
        frame.removeFromDesktop();
}

juce::Rectangle<int> HostedEditorWindow::getBounds() const
{
    return editor != nullptr ? editor->getBounds() : juce::Rectangle<int>();
}

void HostedEditorWindow::resizeTo (int width, int height)
{
    if (editor == nullptr)
        return;

    editor->setSize (width, height);
    // Runs the message loop for 50 ms so the plug-in sees the new size.
    MessagePump::run (50);
}

void HostedEditorWindow::componentMovedOrResized (juce::Component& c, bool, bool wasResized)
{
    // Moves are ignored; only a size change is copied to the frame.
    if (wasResized)
        frame.setSize (c.getWidth(), c.getHeight());
}

unsigned long HostedEditorWindow::getHostWindow() const
{
    if (auto* peer = frame.getPeer())
        return (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle();

    return 0;
}

unsigned long HostedEditorWindow::findPluginWindow (Display* display) const
{
    // The top-level holds the host's embedding window; the plug-in's window is its child.
    const auto top = (::Window) getHostWindow();

    if (top == 0 || display == nullptr)
        return 0;

    // Returns the first grandchild found, skipping embedding windows that have no children.
    for (auto embedding : childrenOf (display, top))
        for (auto view : childrenOf (display, embedding))
            return (unsigned long) view;

    return 0;
}

bool HostedEditorWindow::waitUntilShown (Display* display, int timeoutMs) const
{
    return MessagePump::until ([&]
    {
        const auto view = (::Window) findPluginWindow (display);

        // The editor may already be gone after `close`.
        if (view == 0 || editor == nullptr)
            return false;

        auto* old = XSetErrorHandler (ignoreErrors);
        XWindowAttributes a {};
        const auto ok = XGetWindowAttributes (display, view, &a);
        XSync (display, False);
        XSetErrorHandler (old);

        return ok && a.map_state == IsViewable && a.width == editor->getWidth() && a.height == editor->getHeight();
    }, timeoutMs);
}
