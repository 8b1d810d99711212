/*
 * Lays out the editor window each time its size or screen changes. resized() gets a layout from
 * layoutWindow for the current size, state, tab and whether a link address is set, hides every
 * child except the source link and the resize grip, then sizes and shows the components the layout
 * marks, taking them in the order componentsOf gives. It keeps the header, status, title, lyrics
 * status, take info and record card areas for painting, then runs the files pass on tab 0 or the
 * score panel pass on tab 1 when connected.
 */
#include "editor/TamoEditor.h"
#include "editor/WindowLayout.h"

namespace
{
    // The layout's placed, bounds and shown arrays are read by index into this array, so a
    // component's position here must be its slot in WindowLayout.
    std::array<juce::Component*, WindowLayout::numSlots> componentsOf (TamoEditor& e)
    {
        return { &e.connectButton, &e.createAccountButton, &e.cancelButton, &e.linkAddress, &e.songList, &e.takeBox,
                 &e.wavButton, &e.mp3Button, &e.studioButton, &e.refreshButton, &e.disconnectButton,
                 &e.folderButton, &e.getAllButton, &e.dragAllLabel, &e.filesViewport, &e.recordButton,
                 &e.offsetCaption, &e.offsetLabel, &e.newTakeButton, &e.notesEditor, &e.energyBox,
                 &e.tempoBox, &e.voiceBox, &e.takesTab, &e.lyricsTab, &e.saveButton, &e.scoreButton,
                 &e.rewriteButton, &e.lyricsEditor, &e.scoreViewport, &e.sourceLink };
    }
}

void TamoEditor::resized()
{
    const auto layout = layoutWindow (getWidth(), getHeight(), state, tab, linkAddress.getText().isNotEmpty());

    headerArea = layout.header;
    dawStatusArea = layout.dawStatus;

    // Read before the children are hidden, because hiding the lyrics editor can take its focus
    // away; it is handed back once the score panel is laid out.
    const bool lyricsHadFocus = lyricsEditor.hasKeyboardFocus (true);

    // Every screen starts from nothing but the source link and the resize grip.
    for (auto* child : getChildren())
        if (child != &sourceLink && child != resizableCorner.get())
            child->setVisible (false);

    const auto components = componentsOf (*this);
    for (size_t i = 0; i < components.size(); ++i)
    {
        // A slot that isn't placed keeps its old bounds and stays hidden; one that is placed but
        // not shown gets its bounds and still stays hidden.
        if (! layout.placed[i])
            continue;
        components[i]->setBounds (layout.bounds[i]);
        if (layout.shown[i])
            components[i]->setVisible (true);
    }

    if (layout.title)        titleArea = *layout.title;
    if (layout.lyricsStatus) lyricsStatusArea = *layout.lyricsStatus;
    if (layout.takeInfo)     takeInfoArea = *layout.takeInfo;
    if (layout.recordCard)   recordCardArea = *layout.recordCard;

    // The grip is a child of the window too: it stays visible and above everything.
    if (resizableCorner != nullptr)
    {
        auto* peer = getPeer();
        // Hidden in full screen or kiosk mode; with no peer yet, it stays visible.
        resizableCorner->setVisible (peer == nullptr || ! (peer->isFullScreen() || peer->isKioskMode()));
        resizableCorner->toFront (false);
    }

    if (state == EditorState::connected && tab == 0)
        layoutFiles();

    if (state == EditorState::connected && tab == 1)
    {
        layoutScorePanel();
        if (lyricsHadFocus)
            lyricsEditor.grabKeyboardFocus();
    }
}

void TamoEditor::layoutScorePanel()
{
    const int width = scorePanelWidth (scoreViewport.getWidth(), scoreViewport.getScrollBarThickness());
    // The panel is at least as tall as the viewport, so it never ends short of the visible area.
    const int height = juce::jmax (scorePanel.paintOrMeasure (nullptr, width), scoreViewport.getHeight());
    scorePanel.setSize (width, height);
}
