// The lyrics tab: loading and applying the service's lyrics, saving them with the
// conflict dialog, drafts that outlive a song switch or a closed window, the
// background save, the controls' states and the status line.
#include "editor/TamoEditor.h"
#include "editor/EditorTexts.h"
#include "editor/LyricsAnswers.h"
#include "editor/LyricsSections.h"
#include "processor/TamoProcessor.h"

namespace
{
    const juce::String ellipsis = juce::String::fromUTF8 ("\xe2\x80\xa6");

    /** A save's success as the processor sees it, with or without a window: the draft
        goes when it is what was sent; a draft typed on top of the sent text (same base
        version) now builds on the version the save made. */
    void keepDraftAfterSave (LyricsDrafts& drafts, const juce::String& songId, const juce::String& sentText,
                             juce::int64 sentBase, const juce::var& answer)
    {
        if (drafts.removeIfText (songId, sentText))
            return;

        const auto newVersion = lyricsVersion (answer);
        const auto draft = drafts.getDraft (songId);

        if (newVersion > 0 && drafts.contains (songId) && draft.baseUpdatedAt == sentBase)
            drafts.set (songId, draft.text, newVersion);
    }

    /** Lyrics that were never saved have no version to send, and a save without one
        would overwrite whatever was saved elsewhere meanwhile: such a save goes only while
        the service's lyrics still have no version. */
    bool stillUnsaved (const juce::var& current)
    {
        return current.isObject() && lyricsVersion (current) == 0;
    }

    /** A save's PUT: against `base`, or, with no version to send and no "keep mine",
        after the client found that none appeared meanwhile (a 409 when one did). */
    void putLyrics (TamoApi& api, const juce::String& songId, const juce::var& parsed, juce::int64 base,
                    bool keepMine, TamoApi::Callback callback)
    {
        if (base > 0 || keepMine)
            api.putLyrics (songId, parsed, base, std::move (callback));
        else
            api.putUnversionedLyrics (songId, parsed, stillUnsaved, std::move (callback));
    }

    void openConflictDialog (TamoEditor& editor, const juce::var& document);

    /** The user's answer to the conflict dialog: 1 keeps their version, 2 loads the
        service's, anything else (Escape, the window closed) leaves everything as it is. */
    void answerConflict (TamoEditor& e, int choice, const juce::var& document)
    {
        if (choice == 1)
        {
            e.saveLyrics (true, {});
            return;
        }

        if (choice != 2)
            return;

        e.processor.lyricsDrafts.remove (e.lyricsVisit->songId);

        // A 409 without a lyrics document has nothing to show: fetch the service's version.
        if (isLyricsDocument (document))
            e.applyLyrics (document);
        else
            e.loadLyrics();
    }

    void openConflictDialog (TamoEditor& editor, const juce::var& document)
    {
        std::unique_ptr<juce::AlertWindow> dialog (editor.look.createAlertWindow (
            "These lyrics changed in TAMO",
            "They were edited somewhere else (maybe in your browser) after you opened them here. "
            "Keep your version here, or load the one in TAMO?",
            "Keep mine", "Load from TAMO", {}, juce::MessageBoxIconType::WarningIcon, 2, &editor));

        // The look's two-button box answers 1 for its first button and 0 for its second
        // and for Escape alike, and dismissing must not load: the second button answers 2
        // (its letter key stays), so that Escape alone gives 0.
        for (auto* child : dialog->getChildren())
        {
            if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getName() == "Load from TAMO")
            {
                button->setCommandToTrigger (nullptr, 2, false);
                button->clearShortcuts();
                button->addShortcut (juce::KeyPress ('l'));
            }
        }

        dialog->setEscapeKeyCancels (true);

        auto* shown = dialog.get();
        editor.conflictDialog = std::move (dialog);   // an earlier one is closed, as if dismissed

        shown->enterModalState (true, juce::ModalCallbackFunction::create (editor.whileOpen (
            [shown, visit = editor.lyricsVisit.stamp(), document] (TamoEditor& e, int choice)
            {
                if (e.conflictDialog.get() == shown)
                    e.conflictDialog.reset();

                if (! e.lyricsVisit.isCurrent (visit))
                    return;

                answerConflict (e, choice, document);

                // The box took the keys: give them back to the text the user was typing in.
                if (e.conflictDialog == nullptr && e.lyricsEditor.isShowing())
                    e.lyricsEditor.grabKeyboardFocus();
            })), false);
    }

    /** A save that found the lyrics changed in TAMO: the warning, then the dialog. */
    void meetConflict (TamoEditor& e, const juce::var& document)
    {
        e.setLyricsStatus ("Changed in TAMO since you opened it.", true);
        e.refreshLyricsControls();
        openConflictDialog (e, document);
    }

    /** The PUT of a save started by saveLyrics, and its answer. `base` is the version
        the text was edited against (0: none), sent unless the user chose to keep theirs. */
    void sendLyrics (TamoEditor& editor, const juce::String& songId, const juce::String& text, const juce::var& parsed,
                     juce::int64 base, bool keepMine, std::function<void()> then)
    {
        auto onWindow = editor.whileCurrent (&TamoEditor::lyricsVisit,
                                             [text, parsed, then = std::move (then)] (TamoEditor& e, TamoApi::Result result)
        {
            e.lyricsVisit->saving = false;

            if (result.status == 409)
            {
                meetConflict (e, result.json);
                return;
            }

            if (! result.ok())
            {
                e.showLyricsFailure (result);
                return;
            }

            // An answer cut off or without its fields still saved the text, but it is no
            // document to go by: the sections are the ones sent, and the known version
            // stays, so the next save still carries a base version and a change made
            // elsewhere is still caught.
            const auto saved = LyricsAnswers::afterSave (result.json, parsed, e.lyricsUpdatedAt);
            e.sections = saved.sections;
            e.lyricsUpdatedAt = saved.version;

            e.savedLyricsText = text;
            e.setLyricsStatus ("Saved in TAMO.", false);
            e.refreshLyricsControls();

            if (then)
                then();
        });

        // The host may be releasing the plug-in on its own thread when the answer comes:
        // the drafts are reached only while the processor lives.
        putLyrics (editor.processor.api, songId, parsed, keepMine ? 0 : base, keepMine,
            [life = editor.processor.getLifeline(), drafts = &editor.processor.lyricsDrafts, songId, text, draftBase = base,
             onWindow = std::move (onWindow)] (TamoApi::Result result) mutable
            {
                life->call ([&]
                {
                    if (result.ok())
                        keepDraftAfterSave (*drafts, songId, text, draftBase, result.json);

                    onWindow (std::move (result));
                });
            });
    }
}

//==============================================================================
void TamoEditor::loadLyrics()
{
    const auto song = currentSong();
    if (! song.isObject())
        return;

    // A new visit: the answers of the one before (a score, a rewrite, a save) are
    // dropped, and its busy flags go with it.
    auto& visit = lyricsVisit.begin();
    visit.songId = song.getProperty ("id", {}).toString();
    visit.loading = true;

    lyricsEditor.clear();
    lyricsEditor.setReadOnly (true);
    setLyricsStatus ("Loading lyrics" + ellipsis, false);
    refreshLyricsControls();

    processor.api.getLyrics (visit.songId, whileCurrent (&TamoEditor::lyricsVisit, [] (TamoEditor& e, TamoApi::Result result)
    {
        e.lyricsVisit->loading = false;

        // A success whose body is no JSON object at all (cut off, or a page from something
        // in between) would show empty lyrics with no version: saving those would then
        // overwrite the song's lyrics unasked. It fails like any other load instead.
        if (result.ok() && ! result.json.isObject())
            result.error = "Couldn't read the lyrics from TAMO. Try again.";

        if (! result.ok())
        {
            // Nothing loaded: the next opening of the tab or selection of the song loads again.
            e.lyricsVisit.end();
            e.showLyricsFailure (result);
            return;
        }

        e.applyLyrics (result.json);

        const auto draft = e.processor.lyricsDrafts.getDraft (e.lyricsVisit->songId);
        if (draft.text.isNotEmpty() && draft.text != e.savedLyricsText && e.access != "view")
        {
            e.lyricsEditor.setText (draft.text, false);

            // The draft is saved against the version it was edited on: when the service
            // has moved on since, that save meets a conflict instead of overwriting it.
            // A draft written before the lyrics were ever saved (version 0) has its save
            // ask for the current version first.
            e.lyricsUpdatedAt = draft.baseUpdatedAt;

            e.setLyricsStatus ("Your unsaved edits are back. Save to keep them.", false);
            e.refreshLyricsControls();
        }
    }));
}

void TamoEditor::applyLyrics (const juce::var& document)
{
    const auto shown = LyricsAnswers::fromDocument (document);
    sections = shown.sections;
    lyricsUpdatedAt = shown.version;
    access = shown.access;
    savedLyricsText = shown.text;

    lyricsEditor.setReadOnly (access == "view");
    lyricsEditor.setText (savedLyricsText, false);

    score = shown.score;
    scoredLyricsText = score.isObject() ? savedLyricsText : juce::String();

    setLyricsStatus (access == "view" ? "Shared with you to read only." : "", false);
    refreshLyricsControls();
}

void TamoEditor::saveLyrics (bool force, std::function<void()> then)
{
    if (! lyricsVisit->isEditable (access) || lyricsVisit->saving)
        return;

    if (! isLyricsDirty())
    {
        if (then)
            then();
        return;
    }

    const auto text = lyricsEditor.getText();
    juce::String error;
    const auto parsed = parseLyricsSections (text, sections, error);

    if (error.isNotEmpty())
    {
        setLyricsStatus (error, true);
        return;
    }

    const auto songId = lyricsVisit->songId;
    const auto base = lyricsUpdatedAt;

    processor.lyricsDrafts.set (songId, text, base);
    lyricsVisit->saving = true;
    setLyricsStatus ("Saving" + ellipsis, false);
    refreshLyricsControls();

    // Lyrics never saved have no version to send: the client asks for the current ones
    // first, and a version that appeared meanwhile comes back as a conflict.
    sendLyrics (*this, songId, text, parsed, base, force, std::move (then));
}

void TamoEditor::flushLyrics()
{
    if (! isLyricsDirty())
        return;

    const auto text = lyricsEditor.getText();
    juce::String error;
    const auto parsed = parseLyricsSections (text, sections, error);

    const auto songId = lyricsVisit->songId;
    processor.lyricsDrafts.set (songId, text, lyricsUpdatedAt);

    // Signed out, the draft waits for the next visit.
    if (error.isNotEmpty() || lyricsVisit->saving || ! processor.api.hasToken())
        return;

    // The answer may come after the window is gone, or while the host releases the
    // plug-in: it touches only the draft, and that only while the processor lives.
    putLyrics (processor.api, songId, parsed, lyricsUpdatedAt, false,
        [life = processor.getLifeline(), drafts = &processor.lyricsDrafts, songId, text,
         base = lyricsUpdatedAt] (TamoApi::Result result)
        {
            if (result.ok())
                life->call ([&] { keepDraftAfterSave (*drafts, songId, text, base, result.json); });
        });
}

void TamoEditor::leaveLyricsFor (const juce::String& newSongId)
{
    if (lyricsVisit->songId.isEmpty() || lyricsVisit->songId == newSongId)
        return;

    flushLyrics();
    endLyricsVisit();
}

void TamoEditor::endLyricsVisit()
{
    lyricsVisit.end();

    savedLyricsText = {};
    scoredLyricsText = {};
    lyricsStatus = {};
    sections = juce::var();
    score = juce::var();
    lyricsUpdatedAt = 0;
    lyricsStatusWarning = false;
    conflictDialog.reset();

    lyricsEditor.clear();
    scorePanel.scoring = false;
    scorePanel.repaint();
    repaint (lyricsStatusArea);
}

bool TamoEditor::isLyricsDirty() const
{
    return lyricsVisit->isEditable (access) && lyricsEditor.getText() != savedLyricsText;
}

void TamoEditor::refreshLyricsControls()
{
    const auto& visit = *lyricsVisit;
    const bool editable = visit.isEditable (access);
    const auto text = lyricsEditor.getText();
    const bool dirty = editable && text != savedLyricsText;

    saveButton.setEnabled (editable && dirty && ! visit.saving);
    saveButton.setButtonText (visit.saving ? "Saving" + ellipsis : juce::String ("Save"));
    scoreButton.setEnabled (visit.mayScore (access));
    scoreButton.setButtonText (visit.scoring ? "Scoring" + ellipsis : score.isObject() ? "Score again" : "Score");
    rewriteButton.setEnabled (visit.mayRewrite (access));
    rewriteButton.setButtonText (visit.rewriting ? "Rewriting" + ellipsis : juce::String ("Rewrite section"));
    lyricsTab.setButtonText (dirty ? juce::String::fromUTF8 ("Lyrics \xe2\x80\xa2") : juce::String ("Lyrics"));

    // The panel fades while a score of this visit runs, and only then.
    if (scorePanel.scoring != visit.scoring)
    {
        scorePanel.scoring = visit.scoring;
        scorePanel.repaint();
    }

    // Every keystroke comes here: the card is drawn again only when what it shows changed.
    const bool stale = score.isObject() && scoredLyricsText.isNotEmpty() && text != scoredLyricsText;
    if (stale != scorePanel.stale || ! score.equalsWithSameType (scorePanel.score))
        scorePanel.setScore (score, stale);

    layoutScorePanel();
    repaint (lyricsStatusArea);
}

void TamoEditor::showLyricsFailure (const TamoApi::Result& result)
{
    if (processor.api.hasToken())
    {
        setLyricsStatus (result.error, true);
        refreshLyricsControls();
    }
    else
    {
        showSignedOut (EditorTexts::disconnected());
    }
}

void TamoEditor::setLyricsStatus (const juce::String& text, bool warning)
{
    lyricsStatus = text;
    lyricsStatusWarning = warning;
    repaint (lyricsStatusArea);
}
