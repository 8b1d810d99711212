// The lyrics tab: loading and applying the service's lyrics, saving them with the
// conflict dialog, drafts that outlive a song switch or a closed window, the
// background save, the controls' states and the status line.
#include "editor/TamoEditor.h"
#include "editor/EditorTexts.h"
#include "editor/LyricsAnswers.h"
#include "editor/LyricsSections.h"
#include "processor/TamoProcessor.h"

#include <utility>

namespace
{
    const juce::String ellipsis = juce::String::fromUTF8 ("\xe2\x80\xa6");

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

    /** Shows what a save left at the service: when `mine` (the visit's own save), or when
        it is at least as new as what this visit has seen there (with `orSame`), or newer.
        The editor's text changes only when it held the saved text, unedited. True when
        it showed it. */
    bool showSaved (TamoEditor& e, const LyricsSaves::Saved& saved, bool mine, bool orSame)
    {
        auto& visit = *e.lyricsVisit;
        const bool newer = saved.version > visit.knownVersion || (orSame && saved.version == visit.knownVersion);

        if (! mine && (saved.version == 0 || ! newer))
            return false;

        const bool edited = ! sameLyricsText (e.lyricsEditor.getText(), e.savedLyricsText);
        visit.knownVersion = juce::jmax (visit.knownVersion, saved.version);
        e.sections = saved.sections;
        e.lyricsUpdatedAt = saved.version;
        e.savedLyricsText = saved.text;

        if (! edited)
            e.lyricsEditor.setText (saved.text, false);

        return true;
    }

    /** A PUT of the song's save chain has answered: the visit showing that song (once
        loaded) shows it, whichever visit handed the text in. */
    void saveAnswered (TamoEditor& e, const LyricsSaves::Answer& answer)
    {
        auto& visit = *e.lyricsVisit;

        if (visit.loading || visit.songId.isEmpty() || ! visit.songId.equalsIgnoreCase (answer.songId))
            return;

        visit.saving = e.processor.lyricsSaves.isSaving (visit.songId);
        const bool own = visit.sentText.has_value() && answer.text == *visit.sentText;
        auto then = own ? std::exchange (visit.afterSave, {}) : std::function<void()>();
        const auto& result = answer.result;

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

        if (showSaved (e, answer.saved, own, true))
            e.setLyricsStatus (visit.saving ? "Saving" + ellipsis : juce::String ("Saved in TAMO."), false);

        e.refreshLyricsControls();

        if (then)
            then();
    }

    /** The window hears the song's save chain while it is open. */
    void listenToSaves (TamoEditor& editor)
    {
        editor.processor.lyricsSaves.setListener (editor.whileOpen ([] (TamoEditor& e, const LyricsSaves::Answer& answer)
        {
            saveAnswered (e, answer);
        }));
    }
}

//==============================================================================
void TamoEditor::loadLyrics()
{
    const auto song = currentSong();
    if (! song.isObject())
        return;

    // A new visit: the answers of the one before (a load, a score, a rewrite) are
    // dropped, and its busy flags go with it. The song's saves belong to the processor:
    // their answers reach whichever visit shows the song.
    auto& visit = lyricsVisit.begin();
    visit.songId = song.getProperty ("id", {}).toString();
    visit.loading = true;

    lyricsEditor.clear();
    lyricsEditor.setReadOnly (true);
    setLyricsStatus ("Loading lyrics" + ellipsis, false);
    refreshLyricsControls();

    listenToSaves (*this);

    processor.api.getLyrics (visit.songId, whileCurrent (&TamoEditor::lyricsVisit, [] (TamoEditor& e, TamoApi::Result result)
    {
        e.lyricsVisit->loading = false;

        // A 2xx whose body is no JSON object (cut off, or a page from something in between)
        // would show empty lyrics with no version: saving those would then overwrite the
        // song's lyrics unasked. It fails like any other load instead.
        if (result.status >= 200 && result.status <= 299 && ! result.json.isObject())
            result.error = "Couldn't read the lyrics from TAMO. Try again.";

        if (! result.ok())
        {
            // Nothing loaded: the next opening of the tab or selection of the song loads again.
            e.lyricsVisit.end();
            e.showLyricsFailure (result);
            return;
        }

        e.applyLyrics (result.json);

        // A save of this song that ended after the service answered this load.
        showSaved (e, e.processor.lyricsSaves.lastSaved (e.lyricsVisit->songId), false, false);

        // A draft goes back whenever it differs from what loaded: an emptied text too.
        const auto& drafts = e.processor.lyricsDrafts;
        const auto draft = drafts.getDraft (e.lyricsVisit->songId);
        if (drafts.contains (e.lyricsVisit->songId) && ! sameLyricsText (draft.text, e.savedLyricsText) && e.access != "view")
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

        // A save of this song still on its way (from an earlier visit): this visit shows
        // its answer, and saves again only after it.
        if (e.processor.lyricsSaves.isSaving (e.lyricsVisit->songId))
        {
            e.lyricsVisit->saving = true;
            e.refreshLyricsControls();
        }
    }));
}

void TamoEditor::applyLyrics (const juce::var& document)
{
    const auto shown = LyricsAnswers::fromDocument (document);
    sections = shown.sections;
    lyricsUpdatedAt = shown.version;
    lyricsVisit->knownVersion = shown.version;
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
    lyricsVisit->sentText = text;
    lyricsVisit->afterSave = std::move (then);
    setLyricsStatus ("Saving" + ellipsis, false);
    refreshLyricsControls();

    // Lyrics never saved have no version to send: the chain asks for the current ones
    // first, and a version that appeared meanwhile comes back as a conflict.
    processor.lyricsSaves.save (songId, text, parsed, base, force);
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

    // Signed out, the draft waits for the next visit. A save on its way goes first; this
    // text follows it, on the version it makes.
    if (error.isNotEmpty() || ! processor.api.hasToken())
        return;

    processor.lyricsSaves.save (songId, text, parsed, lyricsUpdatedAt, false);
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
    return lyricsVisit->isEditable (access) && ! sameLyricsText (lyricsEditor.getText(), savedLyricsText);
}

void TamoEditor::refreshLyricsControls()
{
    const auto& visit = *lyricsVisit;
    const bool editable = visit.isEditable (access);
    const auto text = lyricsEditor.getText();
    const bool dirty = editable && ! sameLyricsText (text, savedLyricsText);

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
    const bool stale = score.isObject() && scoredLyricsText.isNotEmpty() && ! sameLyricsText (text, scoredLyricsText);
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
