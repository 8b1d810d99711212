#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

typedef struct _XDisplay Display;

/** A hosted plug-in's editor in a top-level window on the desktop, as a DAW shows it:
    the host's editor (JUCE's VST3 plug-in window, which attaches the plug-in's
    IPlugView to an embedded X11 window) is the only child of a bare top-level
    component, whose size follows the editor's. Closing deletes the host's editor,
    which detaches and releases the plug-in's view. */
class HostedEditorWindow : private juce::ComponentListener
{
public:
    explicit HostedEditorWindow (juce::AudioPluginInstance& plugin, juce::Point<int> topLeft = { 30, 30 });
    ~HostedEditorWindow() override;

    bool isOpen() const noexcept                         { return editor != nullptr; }
    juce::AudioProcessorEditor* getEditor() const        { return editor.get(); }

    /** The editor's size in the host. */
    juce::Rectangle<int> getBounds() const;

    /** Asks for a new size the way a host resizes a view: the host's editor takes the
        size, asks the view to check it (checkSizeConstraint) and then tells it the
        outcome (onSize). Runs the message loop a little so that the plug-in sees it. */
    void resizeTo (int width, int height);

    /** The top-level X window (this host's own). */
    unsigned long getHostWindow() const;

    /** The X window the plug-in made for its view inside the host's embedding window,
        found through the server, or 0 while there is none. */
    unsigned long findPluginWindow (Display* display) const;

    /** Runs the message loop until the plug-in's window is mapped and has the editor's
        size, or the time is up. */
    bool waitUntilShown (Display* display, int timeoutMs = 10000) const;

    /** Deletes the host's editor and takes the window off the desktop. */
    void close();

private:
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;

    juce::AudioPluginInstance& plugin;
    juce::Component frame;
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    JUCE_DECLARE_NON_COPYABLE (HostedEditorWindow)
};
