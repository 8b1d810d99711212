// Score and rewrite: the hit score of the saved lyrics, and new takes on the section
// at the caret offered in a menu, one of which replaces that section's text. Both act
// on saved lyrics only: with unsaved edits they save first and run again afterwards.
#include "editor/TamoEditor.h"
#include "editor/EditorTexts.h"
#include "editor/LyricsAnswers.h"
#include "editor/LyricsSections.h"
#include "processor/TamoProcessor.h"

namespace
{
    // Built once when the program starts and shared by the status texts of both score and rewrite.
    const juce::String ellipsis = juce::String::fromUTF8 ("\xe2\x80\xa6");

    /** Puts the chosen option in place of the section's text, in the editor only. */
    void useRewrite (TamoEditor& e, int itemId, const juce::String& sectionId, const juce::var& options)
    {
        // The option at index itemId - 1 is used, so ids start at 1; 0 or an id past the options
        // changes nothing but clears the status.
        if (itemId <= 0 || ! options.isArray() || itemId > options.size())
        {
            e.setLyricsStatus ({}, false);
            return;
        }

        // The current text, not the one the rewrite was asked for: edits made while it
        // ran are kept.
        const auto newText = LyricsAnswers::withRewrite (e.lyricsEditor.getText(), e.sections, sectionId, options[itemId - 1]);

        // An empty result means the section id no longer matches the current text, which the
        // status reports as a section gone from the lyrics.
        if (! newText.has_value())
        {
            e.setLyricsStatus ("That section isn't in the lyrics any more.", true);
            return;
        }

        // Passing false sends no text-change message, which is why refreshLyricsControls is called
        // by hand; the text stays unsaved until the user saves.
        e.lyricsEditor.setText (*newText, false);
        e.setLyricsStatus ("New take in place. Save to keep it.", false);
        e.refreshLyricsControls();
    }

    juce::PopupMenu rewriteMenu (const juce::String& name, const juce::var& options)
    {
        using Kind = LyricsAnswers::MenuEntry::Kind;
        juce::PopupMenu menu;

        for (const auto& entry : LyricsAnswers::rewriteMenu (name, options))
        {
            if (entry.kind == Kind::header)
                menu.addSectionHeader (entry.text);
            else if (entry.kind == Kind::separator)
                menu.addSeparator();
            else
                menu.addItem (entry.id, entry.text);
        }

        return menu;
    }
}

void TamoEditor::runScore()
{
    if (! lyricsVisit->mayScore (access))
        return;

    // Text of whitespace only counts as empty, and this check comes before the save, so empty
    // lyrics are refused without being saved.
    if (lyricsEditor.getText().trim().isEmpty())
    {
        setLyricsStatus ("Write some lyrics first.", true);
        return;
    }

    if (isLyricsDirty())
    {
        // The rerun goes through runScore again, so access and emptiness are checked afresh
        // against the saved text.
        saveLyrics (false, whileOpen ([] (TamoEditor& e) { e.runScore(); }));
        return;
    }

    // The visit's flag drives the lyrics controls; the panel's flag fades a shown score and swaps
    // its texts for waiting ones.
    lyricsVisit->scoring = true;
    scorePanel.scoring = true;
    scorePanel.repaint();
    setLyricsStatus ("Scoring" + ellipsis + " this takes about half a minute.", false);
    refreshLyricsControls();

    // The text is captured at the request, so scoredLyricsText holds what was scored even if the
    // user types while it runs.
    processor.api.score (lyricsVisit->songId, whileCurrent (&TamoEditor::lyricsVisit,
                                                             [text = lyricsEditor.getText()] (TamoEditor& e, TamoApi::Result result)
    {
        // Both flags are cleared before the result is checked, so a failed score never leaves the
        // panel faded.
        e.lyricsVisit->scoring = false;
        e.scorePanel.scoring = false;
        e.scorePanel.repaint();

        if (! result.ok())
        {
            e.showLyricsFailure (result);
            return;
        }

        e.score = result.json;
        e.scoredLyricsText = text;
        e.setLyricsStatus (LyricsAnswers::scoreStatus (result.json), false);
        e.refreshLyricsControls();
        e.scoreViewport.setViewPosition (0, 0);
    }));
}

void TamoEditor::runRewrite()
{
    if (! lyricsVisit->mayRewrite (access))
        return;

    if (isLyricsDirty())
    {
        saveLyrics (false, whileOpen ([] (TamoEditor& e) { e.runRewrite(); }));
        return;
    }

    if (! sections.isArray() || sections.size() == 0)
    {
        setLyricsStatus ("Write a section first: a heading like [Verse 1] with lines under it.", true);
        return;
    }

    // The caret picks the section whose heading it follows.
    juce::String ignored;
    // Counting headings before the caret picks the section: two headings before it give index 1; a
    // caret above every heading gives -1, clamped to the first section, and extra headings clamp
    // to the last.
    const auto before = lyricsEditor.getText().substring (0, lyricsEditor.getCaretPosition());
    const int headingsBefore = parseLyricsSections (before, {}, ignored).size();
    const auto chosen = sections[juce::jlimit (0, sections.size() - 1, headingsBefore - 1)];
    const auto sectionId = chosen.getProperty ("id", {}).toString();
    const auto name = chosen.getProperty ("name", {}).toString();

    lyricsVisit->rewriting = true;
    setLyricsStatus ("Rewriting [" + name + "]" + ellipsis, false);
    refreshLyricsControls();

    // sectionId and name are captured at the click, so the answer applies to that section wherever
    // the caret has moved since.
    processor.api.rewrite (lyricsVisit->songId, sectionId, {},
        whileCurrent (&TamoEditor::lyricsVisit, [sectionId, name] (TamoEditor& e, TamoApi::Result result)
    {
        e.lyricsVisit->rewriting = false;
        e.refreshLyricsControls();

        const auto options = result.json.getProperty ("options", {});

        if (result.ok() && options.isArray() && options.size() > 0)
        {
            e.setLyricsStatus ("Pick one of the new takes on [" + name + "].", false);

            // The options are captured by value with the choice, so the menu ids index the same
            // list useRewrite reads.
            auto onChoice = e.whileCurrent (&TamoEditor::lyricsVisit, [sectionId, options] (TamoEditor& editor, int itemId)
            {
                useRewrite (editor, itemId, sectionId, options);
            });

            auto menu = rewriteMenu (name, options);
            menu.setLookAndFeel (&e.look);   // a menu is a window of its own

            // When showRewriteMenu is set, it is given the menu and the choice callback in place
            // of JUCE's own popup.
            if (e.showRewriteMenu)
            {
                e.showRewriteMenu (menu, std::move (onChoice));
            }
            else
            {
                // withDeletionCheck ties the open menu to the editor, so the choice callback does
                // not run on an editor that has been deleted.
                menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&e.rewriteButton)
                                                              .withDeletionCheck (e),
                                    std::move (onChoice));
                // Right after showMenuAsync the menu is taken as the currently modal component and
                // kept in rewriteMenuWindow.
                e.rewriteMenuWindow = juce::Component::getCurrentlyModalComponent();
            }
            return;
        }

        // With no token left the window shows the signed-out screen; otherwise an OK answer
        // without options says nothing came back and a failure shows its error.
        if (! e.processor.api.hasToken())
            e.showSignedOut (EditorTexts::disconnected());
        else
            e.setLyricsStatus (result.ok() ? juce::String ("No rewrite came back. Try again.") : result.error, true);
    }));
}
