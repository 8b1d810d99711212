#include "editor/TamoEditor.h"
#include "editor/EditorTexts.h"
#include "processor/TamoProcessor.h"

namespace
{
    void fillItems (juce::ComboBox& box, const juce::String& prefix, std::initializer_list<const char*> items)
    {
        int id = 1;
        for (auto* item : items)
            box.addItem (prefix + item, id++);
    }

    void styleTextField (juce::TextEditor& field, const juce::String& placeholder, float fontHeight)
    {
        field.setTextToShowWhenEmpty (placeholder, juce::Colour (Palette::muted));
        field.setFont (juce::Font (fontHeight));
        field.setColour (juce::TextEditor::outlineColourId, juce::Colour (Palette::outline));
        field.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (Palette::accent));
    }
}

TamoEditor::TamoEditor (TamoProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p), seenStateRestores (p.stateRestores.load())
{
    setLookAndFeel (&look);
    setResizable (true, true);
    setResizeLimits (720, 560, 1600, 1200);
    setSize (920, 620);

    // Account screens
    makePrimary (connectButton);
    connectButton.onClick = [this] { connect (false); };
    createAccountButton.onClick = [this] { connect (true); };
    cancelButton.onClick = [this]
    {
        processor.api.cancelLink();
        showSignedOut ({});
    };

    linkAddress.setMultiLine (true, true);   // a long address wraps onto a second line
    linkAddress.setReadOnly (true);
    linkAddress.setCaretVisible (false);
    linkAddress.setScrollbarsShown (false);
    linkAddress.setFont (juce::Font (14.0f));
    linkAddress.setIndents (8, 6);
    linkAddress.setColour (juce::TextEditor::backgroundColourId, juce::Colour (Palette::panel));
    linkAddress.setColour (juce::TextEditor::textColourId, juce::Colour (Palette::text));
    linkAddress.setColour (juce::TextEditor::outlineColourId, juce::Colour (Palette::outline));
    linkAddress.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (Palette::accent));

    // Header and song list
    songList.setRowHeight (52);
    songList.setColour (juce::ListBox::outlineColourId, juce::Colour (0x00000000));
    refreshButton.onClick = [this] { refreshClicked(); };
    disconnectButton.onClick = [this]
    {
        processor.disarm();
        processor.api.disconnect();
        showSignedOut ({});
    };

    // Takes tab
    const bool wav = processor.preferWav.get();
    wavButton.setToggleState (wav, juce::dontSendNotification);
    mp3Button.setToggleState (! wav, juce::dontSendNotification);

    dragAllLabel.setJustificationType (juce::Justification::centred);
    makePrimary (dragAllLabel);
    dragAllLabel.setFont (juce::Font (14.0f, juce::Font::bold));
    dragAllLabel.setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    dragAllLabel.setTooltip ("Drag every channel at once: each lands on its own track");
    dragAllLabel.addMouseListener (this, false);

    makePrimary (newTakeButton);

    sourceLink.setFont (juce::Font (11.0f), false, juce::Justification::centredLeft);
    sourceLink.setColour (juce::HyperlinkButton::textColourId, juce::Colour (Palette::muted));

    styleTextField (notesEditor, "Production notes, optional", 13.0f);
    notesEditor.setJustification (juce::Justification::centredLeft);   // centred in its height, as the combos beside it
    notesEditor.setIndents (4, 0);

    fillItems (energyBox, "Energy: ", { "Laid-back", "Relaxed", "Steady", "Driving", "Explosive" });
    energyBox.setSelectedId (3, juce::dontSendNotification);
    tempoBox.addItem ("Tempo: auto", 1);
    tempoBox.addItem ("Tempo: match my DAW", 2);
    tempoBox.setSelectedId (1, juce::dontSendNotification);
    voiceBox.addItem ("Voice: as it suits", 1);
    int voiceId = 2;
    for (auto* voice : { "Warm", "Raspy", "Breathy", "Powerful", "Soulful", "Bright", "Deep", "Young" })
        voiceBox.addItem (juce::String ("Voice: ") + voice, voiceId++);
    voiceBox.setSelectedId (1, juce::dontSendNotification);

    filesViewport.setViewedComponent (&filesContainer, false);
    filesViewport.setScrollBarsShown (true, false);

    // Record card
    makePrimary (recordButton);
    offsetCaption.setColour (juce::Label::textColourId, juce::Colour (Palette::muted));
    offsetCaption.setFont (juce::Font (12.0f));
    offsetLabel.setEditable (true, false, false);
    offsetLabel.setColour (juce::Label::backgroundColourId, juce::Colour (Palette::panel));
    offsetLabel.setColour (juce::Label::outlineColourId, juce::Colour (Palette::outline));

    // Tabs and the lyrics tab
    takesTab.setToggleState (true, juce::dontSendNotification);
    takesTab.onClick = [this] { setTab (0); };
    lyricsTab.onClick = [this] { setTab (1); };
    makePrimary (scoreButton);
    saveButton.onClick = [this] { saveLyrics (false, {}); };
    scoreButton.onClick = [this] { runScore(); };
    rewriteButton.onClick = [this] { runRewrite(); };

    lyricsEditor.setMultiLine (true, true);
    lyricsEditor.setReturnKeyStartsNewLine (true);
    lyricsEditor.setTabKeyUsedAsCharacter (false);
    lyricsEditor.setScrollbarsShown (true);
    lyricsEditor.setIndents (14, 12);
    styleTextField (lyricsEditor,
                    "[Verse 1]  then your lines underneath; a new [Chorus] starts the next section", 15.0f);
    lyricsEditor.onSave = [this] { saveLyrics (false, {}); };
    lyricsEditor.onTextChange = [this] { refreshLyricsControls(); };

    scoreViewport.setViewedComponent (&scorePanel, false);
    scoreViewport.setScrollBarsShown (true, false);

    refreshLyricsControls();
    setUpSongList();
    setUpFileGrid();
    setUpRecordCard();
    setUpNewTake();

    for (juce::Component* child : std::initializer_list<juce::Component*> {
                         &connectButton, &createAccountButton, &cancelButton, &linkAddress, &songList, &takeBox, &wavButton, &mp3Button, &studioButton,
                         &refreshButton, &disconnectButton, &folderButton, &getAllButton, &dragAllLabel,
                         &filesViewport, &recordButton, &offsetCaption, &offsetLabel, &newTakeButton, &notesEditor,
                         &energyBox, &tempoBox, &voiceBox, &takesTab, &lyricsTab, &saveButton, &scoreButton,
                         &rewriteButton, &lyricsEditor, &scoreViewport })
        addChildComponent (child);

    addAndMakeVisible (sourceLink);

    startTimer (100);
    start();
}

TamoEditor::~TamoEditor()
{
    flushLyrics();

    // Its answer finds no window and is dropped; the menu then deletes itself.
    if (auto* menu = rewriteMenuWindow.getComponent())
        menu->exitModalState (0);

    dragAllLabel.removeMouseListener (this);
    setLookAndFeel (nullptr);
}

//==============================================================================
void TamoEditor::start()
{
    accountCheck.begin();

    if (! processor.api.hasToken())
    {
        showSignedOut ({});
        followLink();   // a link still running (the window was closed on its way) shows its code
        return;
    }

    // The earlier screen's text (the link instructions, an error) does not follow into
    // the connected screen, whose record card would show it instead of its own.
    state = EditorState::loading;
    setMessage ({});
    resized();
    repaint();

    processor.api.me (whileCurrent (&TamoEditor::accountCheck, [] (TamoEditor& editor, TamoApi::Result result)
    {
        if (result.ok())
        {
            // A retry of the check goes on with the session it found.
            if (! editor.accountSession.isLive())
                editor.accountSession.begin();

            editor.accountName = result.json.getProperty ("name", {}).toString();
            editor.quotaText = EditorTexts::quota (result.json);
            editor.loadSongs();
        }
        else
        {
            editor.showCheckFailed (result.error);
        }
    }));
}

void TamoEditor::showCheckFailed (const juce::String& error)
{
    // Without a token the service signed the window out; with one, it was not reached.
    if (! processor.api.hasToken())
    {
        showSignedOut (EditorTexts::disconnected());
        return;
    }

    state = EditorState::unreachable;
    setMessage (error);
    messageIsCheckError = true;
    resized();
    repaint();
}

void TamoEditor::showSignedOut (const juce::String& text)
{
    // Whatever the check and the session still have on their way is dropped.
    accountCheck.end();
    endAccountSession();

    state = EditorState::signedOut;
    setMessage (text);
    deviceCode = {};
    linkAddress.clear();
    linkPageOpened = true;
    resized();
    repaint();
}

void TamoEditor::endAccountSession()
{
    accountSession.end();

    newTakeRequest.end();
    newTakeButton.setEnabled (true);

    flushLyrics();   // without a token this keeps the unsaved text as a draft only
    endLyricsVisit();
}

void TamoEditor::followSignOut()
{
    // Within a session the client always holds a token: Disconnect ends the session
    // before it comes here, so only the service can have taken it.
    if (accountSession.isLive() && ! processor.api.hasToken())
        showSignedOut (EditorTexts::disconnected());
}

void TamoEditor::followLink()
{
    // The client's token and link are what count, whoever asked for the link: a window
    // opened after its request (closed on the way to the browser) heard none of its answers.
    const bool linkScreen = state == EditorState::signedOut || state == EditorState::awaitingApproval;

    if (! linkScreen)
        return;

    if (processor.api.hasToken())
    {
        start();
        return;
    }

    const auto link = processor.api.linkState();

    if (state == EditorState::signedOut && link.running && link.code.isNotEmpty())
        showLinkCode (link.code, link.createAccount, link.page);
    else if (state == EditorState::awaitingApproval && ! link.running)
        showSignedOut (link.endText);   // expired or failed: the text its answer carried
}

void TamoEditor::showLinkCode (const juce::String& code, bool createAccount, const TamoApi::BrowserPage& page)
{
    deviceCode = code;
    linkPageOpened = page.opened;
    linkAddress.setText (page.opened ? juce::String() : page.url, false);
    setMessage (EditorTexts::linkInstructions (createAccount, page.opened, page.url.isNotEmpty()));
    state = EditorState::awaitingApproval;
    resized();
    repaint();
}

void TamoEditor::connect (bool createAccount)
{
    setMessage ({});
    accountCheck.begin();

    processor.api.connect (createAccount,
        whileCurrent (&TamoEditor::accountCheck, [createAccount] (TamoEditor& editor, juce::String code, juce::String error,
                                                                  TamoApi::BrowserPage page)
        {
            if (error.isNotEmpty())
            {
                editor.showSignedOut (error);
                return;
            }
            editor.showLinkCode (code, createAccount, page);
        }),
        whileCurrent (&TamoEditor::accountCheck, [] (TamoEditor& editor, juce::String error)
        {
            if (error.isNotEmpty())
                editor.showSignedOut (error);
            else
                editor.start();
        }));
}

void TamoEditor::refreshClicked()
{
    // On the unreachable screen Refresh is the retry of the whole account check; on
    // the connected screen it reloads the songs. The screen shown decides, so leaving
    // the unreachable screen any way at all leaves the retry behind. One handler
    // serves both, so nothing replaces the closure that is running right now.
    if (state == EditorState::unreachable)
    {
        start();
        return;
    }
    loadSongs();
}

void TamoEditor::setTab (int newTab)
{
    tab = newTab;
    takesTab.setToggleState (newTab == 0, juce::dontSendNotification);
    lyricsTab.setToggleState (newTab == 1, juce::dontSendNotification);

    if (newTab == 1)
    {
        const auto song = currentSong();
        if (song.isObject() && song.getProperty ("id", {}).toString() != lyricsVisit->songId)
            loadLyrics();
    }

    resized();
    repaint();

    if (newTab == 1 && lyricsEditor.isShowing() && access != "view")
        lyricsEditor.grabKeyboardFocus();
}

bool TamoEditor::keyPressed (const juce::KeyPress& key)
{
    if (LyricsEditor::isSaveKey (key) && state == EditorState::connected && tab == 1)
    {
        saveLyrics (false, {});
        return true;
    }
    return false;
}
