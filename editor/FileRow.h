#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class TamoProcessor;

/** What a file card shows for its state: outline, status dot and status line. */
struct FileRowLook
{
    juce::Colour outline, dot;
    juce::String status;
    juce::Colour statusColour;
};

/** The look of a card: `local` (its file is on disk), `busy` (a get runs), whether
    the mouse is over it, the error of its last get and the chosen format. */
FileRowLook fileRowLook (bool local, bool busy, bool mouseOver, const juce::String& error, bool preferWav);

/** A local path as a file URI for an X11 drop ("text/uri-list"): UTF-8 bytes other
    than letters, digits and -._~!$&'()*+,;=:@/ are percent-escaped, so names with
    spaces, "#" (F# minor) or non-ASCII letters reach the drop target intact. */
juce::String fileDropUri (const juce::String& path);

/** One file of a take as a card: a click fetches it into the Music folder, and
    once it is on disk the card drags it out of the window as a file drop.

    The card keeps no file of its own: the song folder's record says which file there is
    its source's. A file renamed, deleted, emptied or taken over by another source (another
    song of the same title, another channel whose name cleans to the same) stops being the
    card's; the card asks again when it is built, asked (the grid asks each card whenever it
    is laid out: shown, resized, a download ended), hovered, clicked and before any drag,
    and otherwise paints what it found last. */
class FileRow : public juce::Component
{
public:
    /** Hands files to the system's drag and drop, as a copy, from the given component. */
    using FileDragStarter = std::function<void (const juce::StringArray& paths, juce::Component& source)>;

    FileRow (juce::var song, juce::var take, juce::var file, TamoProcessor* processor, std::function<void()> onChanged);
    ~FileRow() override;

    /** Starts fetching the file unless a get runs already or the file is on disk. */
    void get();

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    /** True when the song folder holds this card's own file now (asked again on every
        call; the card repaints when that changed). */
    bool isLocal();

    /** True for every file but the full mix. */
    bool isChannel() const;

    const juce::var& getFile() const noexcept        { return file; }
    /** The card's own file as last found (by isLocal, or when the card was built, hovered,
        clicked, dragged or fetched its file); empty when there was none. */
    const juce::String& getLocalPath() const noexcept { return localPath; }
    const juce::String& getError() const noexcept     { return error; }
    bool isBusy() const noexcept                      { return busy; }

    /** The card's look for its state right now (asks the song folder, as isLocal does). */
    FileRowLook currentLook();

    /** Starts the external drag; tests replace it to see the drags without a display. */
    FileDragStarter startDrag = performFileDrag;

    /** The system's external file drag with canMoveFiles off: the host gets a copy. */
    static void performFileDrag (const juce::StringArray& paths, juce::Component& source);

    /** The distance in pixels a press must move before a drag starts. */
    static constexpr int dragThreshold = 4;

private:
    void finishGet (const juce::File& delivered, const juce::String& errorText);
    bool prefersWav() const;

    /** Asks the song folder for the card's own file and keeps the answer; a change
        repaints the card and, with `tellOwner`, tells the owner (whose controls count
        the local cards). True when there is one. */
    bool checkFile (bool tellOwner);

    /** The look for what the card found last: painting never touches the disk. */
    FileRowLook shownLook() const;

    juce::var song, take, file;
    TamoProcessor* processor = nullptr;
    std::function<void()> onChanged;
    juce::String localPath;
    bool busy = false;
    bool dragging = false;
    juce::String error;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FileRow)
};
