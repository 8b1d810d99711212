// The lyrics tab. For now: the controls' captions and enablement, the status line and
// the dirty test; loading and saving are still to come.
#include "editor/TamoEditor.h"

void TamoEditor::loadLyrics() {}

void TamoEditor::saveLyrics (bool, std::function<void()>) {}

void TamoEditor::flushLyrics() {}

bool TamoEditor::isLyricsDirty() const
{
    const bool editable = lyricsSongId.isNotEmpty() && ! loadingLyrics && access != "view";
    return editable && lyricsEditor.getText() != savedLyricsText;
}

void TamoEditor::refreshLyricsControls()
{
    const bool editable = lyricsSongId.isNotEmpty() && ! loadingLyrics && access != "view";
    const bool dirty = isLyricsDirty();
    const auto ellipsis = juce::String::fromUTF8 ("\xe2\x80\xa6");

    saveButton.setEnabled (editable && dirty && ! savingLyrics);
    saveButton.setButtonText (savingLyrics ? "Saving" + ellipsis : juce::String ("Save"));
    scoreButton.setEnabled (editable && ! scoring);
    scoreButton.setButtonText (scoring ? "Scoring" + ellipsis : score.isObject() ? "Score again" : "Score");
    rewriteButton.setEnabled (editable && ! rewriting);
    rewriteButton.setButtonText (rewriting ? "Rewriting" + ellipsis : juce::String ("Rewrite section"));
    lyricsTab.setButtonText (dirty ? juce::String::fromUTF8 ("Lyrics \xe2\x80\xa2") : juce::String ("Lyrics"));

    scorePanel.setScore (score, score.isObject() && scoredLyricsText.isNotEmpty()
                                    && lyricsEditor.getText() != scoredLyricsText);
    layoutScorePanel();
    repaint (lyricsStatusArea);
}

void TamoEditor::setLyricsStatus (const juce::String& text, bool warning)
{
    lyricsStatus = text;
    lyricsStatusWarning = warning;
    repaint (lyricsStatusArea);
}
