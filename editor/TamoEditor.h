#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

#include "client/BrowserLauncher.h"
#include "client/TamoApi.h"
#include "editor/EditorState.h"
#include "editor/FileRow.h"
#include "editor/Lifetime.h"
#include "editor/LyricsEditor.h"
#include "editor/LyricsVisit.h"
#include "editor/ScorePanel.h"
#include "editor/SourceLink.h"
#include "editor/TamoLook.h"

class TamoProcessor;

/** The plug-in window: account screens, songs and takes with their files, the record
    card, new takes and the lyrics tab.

    All of it runs on the message thread. Components are built once, in the
    constructor; screens and tabs switch only by visibility, recomputed by every
    layout. The implementation is spread over one source file per area.

    Members are public so that the window's tests can read them; only the window
    itself writes them. */
class TamoEditor : public juce::AudioProcessorEditor,
                   private juce::Timer,
                   public juce::ListBoxModel
{
public:
    explicit TamoEditor (TamoProcessor& processor);
    ~TamoEditor() override;

    //==============================================================================
    // juce::Component
    void mouseDrag (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

    // juce::ListBoxModel (the song list)
    int getNumRows() override;
    void paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected) override;
    void selectedRowsChanged (int lastRowSelected) override;

    //==============================================================================
    // Account flow and tabs
    void start();
    void connect (bool createAccount);
    void showSignedOut (const juce::String& text);
    void setTab (int newTab);

    // Songs and takes
    void loadSongs();
    void applySongs (const TamoApi::Result& result);   // the answer of loadSongs
    void selectSong (const juce::String& id);
    void selectTake (int index);
    juce::var currentSong() const;
    juce::var currentTake() const;
    void setUpSongList();
    void openInStudio();

    /** The song whose studio page the browser last could not open; the tab row says so
        while that song is shown. Empty once it opened or after another click. */
    juce::String studioFailedFor;

    // File rows
    void rebuildFiles();
    void layoutFiles();
    void setUpFileGrid();
    void getAllChannels();
    void chooseFormat (bool wav);
    void openMusicFolder();

    // Layout
    void layoutScorePanel();

    // Record card
    void setUpRecordCard();
    void recordClicked();
    void offsetChanged();

    /** Shows in the offset field the take start in use for this recorder state, and
        locks the field while the take's start is fixed (called by the timer). */
    void followTakeStart (int recordState);
    void updateRecordButton (int recordState);

    /** Sets `message`, the window's own text: the explanation of the account screens,
        and in the record card a text over the recorder's status, until the recorder
        reports something newer (see cardMessage). */
    void setMessage (const juce::String& text);

    /** The message while it is the newest outcome the record card has: empty once the
        recorder has reported since it was set (a status: armed, sending, sent, failed,
        cancelled; or a take that began to record). */
    juce::String cardMessage() const;

    /** The record card's text: the message while it is the newest outcome; the take that
        records or is being finished, named with its song; else the recorder's status. */
    juce::String recordCardBody() const;

    // New take
    void setUpNewTake();
    void newTakeClicked();

    // Lyrics
    void loadLyrics();
    void applyLyrics (const juce::var& document);
    void saveLyrics (bool force, std::function<void()> then);
    void flushLyrics();
    void refreshLyricsControls();
    void setLyricsStatus (const juce::String& text, bool warning);
    /** A failed lyrics answer: its text on the status line while the client still
        holds a token, else the signed-out screen. */
    void showLyricsFailure (const TamoApi::Result& result);
    bool isLyricsDirty() const;

    // Score and rewrite
    void runScore();
    void runRewrite();

    /** Before another song is selected: keeps the unsaved lyrics of the one loaded
        (flushLyrics) and clears the lyrics state. Nothing happens for the same id or
        while no lyrics are loaded. */
    void leaveLyricsFor (const juce::String& newSongId);

    /** Ends the lyrics visit and clears the lyrics state: the answers still on their
        way for it are dropped, its busy flags and the conflict dialog go with it. */
    void endLyricsVisit();

    /** Repaints the DAW status line, the take line and the record card, each only when
        what it shows has changed since the last call (the timer calls it every 100 ms). */
    void repaintChangedAreas();

    //==============================================================================
    /** Wraps a callback that may outlive the window: it runs only while the window
        exists, and receives the window first. */
    template <typename Fn>
    auto whileOpen (Fn fn)
    {
        return [safe = juce::Component::SafePointer<TamoEditor> (this), fn = std::move (fn)] (auto&&... args) mutable
        {
            if (auto* editor = safe.getComponent())
                fn (*editor, std::forward<decltype (args)> (args)...);
        };
    }

    /** Like whileOpen, for an answer that belongs to one of the window's owners
        (accountCheck, accountSession, newTakeRequest, lyricsVisit): it runs only while
        the life of that owner it was asked in is still the current one. */
    template <typename State, typename Fn>
    auto whileCurrent (Lifetime<State> TamoEditor::* owner, Fn fn)
    {
        return whileOpen ([owner, stamp = (this->*owner).stamp(), fn = std::move (fn)] (TamoEditor& editor, auto&&... args) mutable
        {
            if ((editor.*owner).isCurrent (stamp))
                fn (editor, std::forward<decltype (args)> (args)...);
        });
    }

    //==============================================================================
    TamoProcessor& processor;
    TamoLook look;

    EditorState state = EditorState::loading;
    juce::String accountName;
    juce::String quotaText;
    juce::String deviceCode;
    juce::String message;
    juce::var songs;
    int selectedSong = -1;
    int selectedTake = 0;

    juce::TextButton connectButton { "Connect to TAMO" };
    juce::TextButton createAccountButton { "New to TAMO? Create an account" };
    juce::TextButton cancelButton { "Cancel" };

    /** The link screen's approval address, shown when the browser could not open it:
        read-only text the user can select and copy. */
    juce::TextEditor linkAddress;
    juce::ListBox songList { "Songs", this };
    juce::ComboBox takeBox;
    juce::TextButton wavButton { "WAV" };
    juce::TextButton mp3Button { "MP3" };
    juce::TextButton studioButton { "Open in studio" };
    juce::TextButton refreshButton { "Refresh" };
    juce::TextButton disconnectButton { "Disconnect" };
    juce::TextButton folderButton { "Open TAMO folder" };
    juce::TextButton getAllButton { "Get all channels" };
    juce::Label dragAllLabel { {}, "Drag all channels" };
    juce::TextButton newTakeButton { "REC new take" };
    SourceLink sourceLink;
    juce::TextEditor notesEditor;
    juce::ComboBox energyBox;
    juce::ComboBox tempoBox;
    juce::ComboBox voiceBox;

    /** One "REC new take" request, from the click to its answer or the end of the
        account session; live while it runs (its button is then disabled). */
    Lifetime<> newTakeRequest;

    juce::Viewport filesViewport;
    juce::Component filesContainer;
    juce::OwnedArray<FileRow> fileRows;

    /** Hands the channel files to the system's drag ("Drag all channels"); tests replace it. */
    FileRow::FileDragStarter dragAllStarter = FileRow::performFileDrag;
    juce::Time dragAllPress;   // the press that last started a drag of all channels

    /** Starts the desktop's opener for "Open TAMO folder"; tests replace it. */
    BrowserLauncher::Runner folderOpener = BrowserLauncher::startProgram;

    juce::TextButton recordButton { "Record my vocal onto this take" };
    juce::Label offsetCaption { {}, "Take starts in my DAW at (seconds)" };
    juce::Label offsetLabel;

    int tab = 0;
    juce::TextButton takesTab { "Takes" };
    juce::TextButton lyricsTab { "Lyrics" };
    juce::TextButton saveButton { "Save" };
    juce::TextButton scoreButton { "Score" };
    juce::TextButton rewriteButton { "Rewrite section" };
    LyricsEditor lyricsEditor;
    ScorePanel scorePanel;
    juce::Viewport scoreViewport;

    /** The lyrics loaded or loading: the song, and the requests running for them. */
    Lifetime<LyricsVisit> lyricsVisit;

    juce::String access;
    juce::String savedLyricsText;
    juce::String scoredLyricsText;
    juce::String lyricsStatus;
    juce::var sections;
    juce::var score;
    juce::int64 lyricsUpdatedAt = 0;
    bool lyricsStatusWarning = false;

    /** The conflict dialog while it is up; the window owns it, so it never outlives the window. */
    std::unique_ptr<juce::AlertWindow> conflictDialog;

    /** Shows the rewrite menu and hands the chosen item id (0: dismissed) to the
        callback. Empty: a popup menu under the Rewrite button. Tests answer it here. */
    std::function<void (const juce::PopupMenu&, std::function<void (int)>)> showRewriteMenu;

    /** The rewrite menu's window while it is up. JUCE leaves a menu on the desktop when
        the component it was shown for goes: the window closes it as it closes. */
    juce::Component::SafePointer<juce::Component> rewriteMenuWindow;

    // Recorded by resized for paint and for the repaints of single areas.
    juce::Rectangle<int> headerArea;
    juce::Rectangle<int> dawStatusArea;
    juce::Rectangle<int> titleArea;
    juce::Rectangle<int> lyricsStatusArea;
    juce::Rectangle<int> takeInfoArea;
    juce::Rectangle<int> recordCardArea;

    /** One check of the account (start, a retry) or one device link (connect): until
        the next one begins or the window signs out. Owns the account and link answers. */
    Lifetime<> accountCheck;

    /** The account session: from the first successful account check to the sign-out
        (Disconnect, a 401: any way back to the signed-out screen). A retry of the check
        keeps it. Owns the song-list answers; the new-take request and the lyrics visit
        end with it. */
    Lifetime<> accountSession;

private:
    void timerCallback() override;

    void paintConnected (juce::Graphics& g, double dawBpm);

    /** Everything the record card shows from outside the window, as one text. */
    juce::String recordCardKey() const;

    /** The line under the takes for this DAW tempo; empty while no take is selected. */
    juce::String takeLine (double dawBpm) const;

    /** A failed account or song-list check: the signed-out screen when the token is
        gone, else the unreachable screen with the error. */
    void showCheckFailed (const juce::String& error);

    /** Refresh's one click handler: the retry on the unreachable screen, else loadSongs. */
    void refreshClicked();

    /** The sign-out's end of the session: the new-take request and the lyrics visit
        end with it (unsaved lyrics stay as a draft). */
    void endAccountSession();

    /** Ends the account session once the client holds no token (a 401 made it forget
        it) whatever call met the 401: also one whose answer no longer reaches the window,
        such as a save that outlived its lyrics visit (called by the timer). */
    void followSignOut();

    /** The account screens follow the client: on the signed-out or link screen, a token
        the client holds starts the account check, a link that runs shows its code, and a
        link that ended without a token goes back to the signed-out screen with its text
        (called by start and the timer). */
    void followLink();

    /** The link screen with this code and the instructions for it: where the browser
        could not open the approval page, that says so and shows the page's address. */
    void showLinkCode (const juce::String& code, bool createAccount, const TamoApi::BrowserPage& page);

    /** Whether the link screen's page opened in the browser (its instructions then say
        to check the browser; otherwise they read as a warning). */
    bool linkPageOpened = true;

    /** The host may restore a project's state while the window is open: the offset
        field and the format buttons follow the processor (called by the timer, with the
        recorder's state it read). */
    void followProcessorState (int recordState);

    /** After the host restored a state: the song list, the takes and the cards move to
        the restored song and take (called by followProcessorState). */
    void followRestoredSelection();
    int seenStateRestores = 0;

    /** How far the recorder had got when the message was set: the statuses it had
        reported, and whether a take was recording. */
    int messageStatusReports = 0;
    bool messageWhileRecording = false;

    /** The message is the failed check's error that the unreachable screen shows: it goes
        with that screen when a song list arrives. */
    bool messageIsCheckError = false;

    /** What the DAW status line, the take line and the record card showed at the last
        timer tick. */
    juce::String shownDawStatus, shownTakeLine, shownCard;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TamoEditor)
};
