#include "editor/FileRow.h"

#include "editor/TamoLook.h"
#include "processor/TamoProcessor.h"

namespace
{
    constexpr juce::uint32 cardFill = 0xff1c1713;
    constexpr juce::uint32 localEdge = 0xff4a3b2e;
    constexpr juce::uint32 busyDot = 0xffffd23f;
    constexpr juce::uint32 idleDot = 0xff3a322a;
}

FileRowLook fileRowLook (bool local, bool busy, bool mouseOver, const juce::String& error, bool preferWav)
{
    FileRowLook look;
    look.outline = juce::Colour (local ? (mouseOver ? Palette::accent : localEdge) : Palette::outline);
    look.dot = juce::Colour (local ? Palette::accent : busy ? busyDot : idleDot);
    look.statusColour = juce::Colour (Palette::muted);

    if (error.isNotEmpty())
    {
        look.status = error;
        look.statusColour = juce::Colour (Palette::warning);
    }
    else if (local)
    {
        look.status = "Drag into your DAW";
    }
    else if (busy)
    {
        look.status = juce::String::fromUTF8 ("Getting it\xe2\x80\xa6");
    }
    else
    {
        look.status = juce::String ("Click to get ") + (preferWav ? "WAV" : "MP3");
    }

    return look;
}

juce::String fileDropUri (const juce::String& path)
{
    static const char* const kept = "-._~!$&'()*+,;=:@/";
    juce::MemoryOutputStream uri;
    uri << "file://";

    for (auto* p = path.toRawUTF8(); *p != 0; ++p)
    {
        const auto byte = (unsigned char) *p;

        if (juce::CharacterFunctions::isLetterOrDigit ((char) byte) && byte < 128)
            uri.writeByte ((char) byte);
        else if (byte < 128 && std::strchr (kept, (char) byte) != nullptr)
            uri.writeByte ((char) byte);
        else
            uri << "%" << juce::String::toHexString ((int) byte).paddedLeft ('0', 2).toUpperCase();
    }

    return uri.toString();
}

//==============================================================================
FileRow::FileRow (juce::var songToUse, juce::var takeToUse, juce::var fileToUse, TamoProcessor* processorToUse,
                  std::function<void()> changed)
    : song (std::move (songToUse)),
      take (std::move (takeToUse)),
      file (std::move (fileToUse)),
      processor (processorToUse),
      onChanged (std::move (changed))
{
    checkFile (false);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);

    // A card that asked for this file earlier is gone (a Refresh, the window reopened)
    // while its download runs: this card shows that download and hears its end.
    if (localPath.isEmpty() && processor != nullptr && processor->api.isDownloading (song, file, prefersWav()))
        get();
}

FileRow::~FileRow() = default;

bool FileRow::prefersWav() const
{
    return processor == nullptr || processor->preferWav.get();
}

bool FileRow::checkFile (bool tellOwner)
{
    // Only this source's own file counts, by the song folder's record: another song of the
    // same title, or another channel of the take, may have a file of the same name, and
    // the user may have renamed, deleted, emptied or replaced this one since it was fetched.
    const auto own = TamoApi::presentFileFor (song, take, file, prefersWav());
    const auto path = own.existsAsFile() ? own.getFullPathName() : juce::String();

    if (path != localPath)
    {
        localPath = path;

        if (localPath.isEmpty())
            setMouseCursor (juce::MouseCursor::PointingHandCursor);

        repaint();

        if (tellOwner && onChanged)
            onChanged();
    }

    return localPath.isNotEmpty();
}

bool FileRow::isLocal()
{
    return checkFile (false);
}

bool FileRow::isChannel() const
{
    return file["kind"].toString() != "mix";
}

FileRowLook FileRow::currentLook()
{
    checkFile (false);
    return shownLook();
}

FileRowLook FileRow::shownLook() const
{
    return fileRowLook (localPath.isNotEmpty(), busy, isMouseOver (false), error, prefersWav());
}

void FileRow::get()
{
    if (busy || isLocal() || processor == nullptr)
        return;

    busy = true;
    error.clear();
    repaint();

    // The download goes on when the row is gone (its file still lands on disk);
    // only the answer to the row is dropped.
    processor->api.prepare (song, take, file, prefersWav(),
                            [self = juce::Component::SafePointer<FileRow> (this)] (juce::File delivered, juce::String errorText)
                            {
                                if (auto* row = self.getComponent())
                                    row->finishGet (delivered, errorText);
                            });
}

void FileRow::finishGet (const juce::File& delivered, const juce::String& errorText)
{
    busy = false;
    localPath = delivered.getFullPathName();
    error = errorText;
    setMouseCursor (delivered.existsAsFile() ? juce::MouseCursor::DraggingHandCursor
                                             : juce::MouseCursor::PointingHandCursor);
    repaint();

    if (onChanged)
        onChanged();
}

void FileRow::mouseEnter (const juce::MouseEvent&)
{
    // The user may come back from the file browser to drag the card: what it shows under
    // the mouse is what it finds now. The outline of a local card follows the mouse.
    checkFile (true);
    repaint();
}

void FileRow::mouseExit (const juce::MouseEvent&)
{
    repaint();
}

void FileRow::mouseUp (const juce::MouseEvent& e)
{
    dragging = false;

    if (! e.mouseWasDraggedSinceMouseDown() && ! checkFile (true))
        get();
}

void FileRow::mouseDrag (const juce::MouseEvent& e)
{
    if (dragging || e.getDistanceFromDragStart() < dragThreshold)
        return;

    // One look at the folder per press, right before the DAW is handed the file: a card
    // whose file is no longer its own offers to get it again instead.
    dragging = true;

    if (checkFile (true) && startDrag)
        startDrag (juce::StringArray (localPath), *this);
}

void FileRow::performFileDrag (const juce::StringArray& paths, juce::Component& source)
{
    // On Linux the drag needs the window of the component that was pressed.
    if (paths.isEmpty() || source.getPeer() == nullptr)
        return;

   #if JUCE_LINUX || JUCE_BSD
    // JUCE puts "file://" before the bare path; a drop target reading the URI list
    // would cut a name at "#" or fail on a space. Escaped URIs pass through as they are.
    juce::StringArray uris;
    for (const auto& path : paths)
        uris.add (fileDropUri (path));

    juce::DragAndDropContainer::performExternalDragDropOfFiles (uris, false, &source);
   #else
    juce::DragAndDropContainer::performExternalDragDropOfFiles (paths, false, &source);
   #endif
}

void FileRow::paint (juce::Graphics& g)
{
    const auto look = shownLook();
    const int W = getWidth(), H = getHeight();

    const juce::Rectangle<float> card (1.0f, 1.0f, (float) juce::jmax (W - 2, 0), (float) juce::jmax (H - 2, 0));
    g.setColour (juce::Colour (cardFill));
    g.fillRoundedRectangle (card, 10.0f);
    g.setColour (look.outline);
    g.drawRoundedRectangle (card, 10.0f, 1.0f);

    g.setColour (look.dot);
    g.fillEllipse (14.0f, 1.0f + card.getHeight() / 2.0f - 5.0f, 10.0f, 10.0f);

    const int textWidth = juce::jmax (W - 46, 0);
    const int textHeight = juce::jmax (H - 16, 0);
    const int nameHeight = juce::jmin (textHeight, 18);

    g.setColour (juce::Colour (Palette::text));
    g.setFont (juce::Font (14.0f, juce::Font::bold));
    g.drawText (file["name"].toString(), 40, 8, textWidth, nameHeight, juce::Justification::centredLeft, true);

    g.setColour (look.statusColour);
    g.setFont (juce::Font (12.0f, juce::Font::plain));
    g.drawText (look.status, 40, 8 + nameHeight, textWidth, textHeight - nameHeight, juce::Justification::centredLeft, true);
}
