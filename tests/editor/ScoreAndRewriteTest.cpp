/*
 * Exercises the Lyrics tab's Score and Rewrite actions through LyricsRig against a fake service.
 * Each test stubs a POST reply for the score or rewrite path, often delayed so that the in-flight
 * state can be checked right after the click, then clicks a button and pumps the message loop
 * until the visit's scoring or rewriting flag drops. MenuAnswerer takes over
 * editor.showRewriteMenu, so a rewrite's choices are captured as text and answered by the test;
 * two tests instead let the popup reach the desktop. Together the tests pin when unsaved lyrics
 * are saved first, when answers for an ended visit are dropped, and when a 401 signs the window
 * out.
 */
#include "LyricsRig.h"
#include "Contrast.h"
#include "editor/EditorTexts.h"

namespace
{
    // Busy label that the score button and the status carry while a score runs, built from UTF-8
    // bytes so it compares equal to the editor's text.
    const juce::String scoringText = juce::String::fromUTF8 ("Scoring\xe2\x80\xa6");
    // Both paths belong to song s1, which LyricsRig opens; the tests stub and count requests on
    // them.
    const std::string scorePath = "/api/desktop/songs/s1/score";
    const std::string rewritePath = "/api/desktop/songs/s1/rewrite";
    // Minimal score reply: hitPotential 72 and the band label "Strong" are what produce the status
    // "Hit score 72: Strong" checked below.
    const std::string aScore = R"({"hitPotential": 72, "band": {"label": "Strong"}, "hookLine": "Drive all night",
                                   "strengths": ["A clear hook"], "tips": []})";

    /** The rewrite menu as lines: "# header", "---", or "id: text". */
    juce::StringArray describe (const juce::PopupMenu& menu)
    {
        // Walks the items in menu order, so the resulting array can be compared with an expected
        // layout line by line.
        juce::StringArray lines;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            // For example, a disabled item with id 3 and text "foo" reads "3: foo (disabled)".
            if (item.isSeparator)            lines.add ("---");
            else if (item.isSectionHeader)   lines.add ("# " + item.text);
            else                             lines.add (juce::String (item.itemID) + ": " + item.text
                                                        + (item.isEnabled ? "" : " (disabled)") + (item.isTicked ? " (ticked)" : ""));
        }
        return lines;
    }

    /** Answers the rewrite menu from the test instead of a popup. */
    struct MenuAnswerer
    {
        // The lambda captures this, so the answerer must outlive every menu the editor asks for
        // while the test runs.
        explicit MenuAnswerer (TamoEditor& editor)
        {
            editor.showRewriteMenu = [this] (const juce::PopupMenu& menu, std::function<void (int)> callback)
            {
                // Keeps a text copy of the menu and its callback, and counts the requests; tests
                // wait on count to know that a menu arrived.
                shown = describe (menu);
                answer = std::move (callback);
                ++count;
            };
        }

        // Call only while a menu is pending; an empty std::function throws std::bad_function_call.
        // Id 0 is how a dismissed popup answers.
        void choose (int itemId)
        {
            // The callback is moved out and answer cleared before the call, so a callback that
            // asks for another menu can store its new answer without it being overwritten
            // afterwards.
            auto fn = std::move (answer);
            answer = nullptr;
            fn (itemId);
        }

        juce::StringArray shown;
        std::function<void (int)> answer;
        int count = 0;
    };

    // Returns the position of the first request with this method and path, or log.size() when
    // there is none, so a missing request sorts after every logged one.
    size_t indexOf (const std::vector<FakeService::Request>& log, const std::string& method, const std::string& path)
    {
        for (size_t i = 0; i < log.size(); ++i)
            if (log[i].method == method && log[i].path == path)
                return i;
        return log.size();
    }
}

TEST (ScoreAndRewrite, ScoreShowsTheCardAndAnEditMakesItStale)
{
    LyricsRig rig;
    auto reply = FakeService::json (200, aScore);
    // The 300 ms delay keeps the score in flight long enough to check the busy state straight
    // after the click.
    reply.delayMs = 300;
    rig.service.on ("POST", scorePath, reply);
    auto& editor = rig.openOnLyrics();
    EXPECT_EQ (editor.scoreButton.getButtonText(), "Score");
    // Scrolled down first, so the check further down shows that a new score brings the card back
    // to the top.
    editor.scoreViewport.setViewPosition (0, 40);

    rig.click (editor.scoreButton);
    EXPECT_TRUE (editor.lyricsVisit->scoring);
    EXPECT_TRUE (editor.scorePanel.scoring);
    EXPECT_EQ (editor.scoreButton.getButtonText(), scoringText);
    EXPECT_FALSE (editor.scoreButton.isEnabled());
    EXPECT_EQ (editor.lyricsStatus, scoringText + " this takes about half a minute.");
    EXPECT_FALSE (editor.lyricsEditor.isReadOnly());
    // Called directly while a score runs; the request count of 1 checked below is what proves it
    // was ignored.
    editor.runScore();   // a second click while one runs does nothing

    ASSERT_TRUE (MessagePump::until ([&] { return ! editor.lyricsVisit->scoring; }));
    EXPECT_EQ (rig.service.count ("POST", scorePath), 1u);
    EXPECT_EQ (rig.service.requests().back().body, "{}");
    EXPECT_EQ (editor.lyricsStatus, "Hit score 72: Strong");
    EXPECT_FALSE (editor.lyricsStatusWarning);
    EXPECT_FALSE (editor.scorePanel.scoring);
    EXPECT_EQ (editor.scoreButton.getButtonText(), "Score again");
    EXPECT_TRUE (editor.scorePanel.score.isObject());
    EXPECT_FALSE (editor.scorePanel.stale);
    // The score remembers the exact text it was made from; later edits are compared against this
    // to mark the card stale.
    EXPECT_EQ (editor.scoredLyricsText, editor.lyricsEditor.getText());
    EXPECT_EQ (editor.scoreViewport.getViewPositionY(), 0);
    // The panel is at least as tall as the viewport, and taller when its measured content needs
    // more room.
    EXPECT_EQ (editor.scorePanel.getHeight(), juce::jmax (editor.scoreViewport.getHeight(),
                                                          editor.scorePanel.paintOrMeasure (nullptr, editor.scorePanel.getWidth())));

    rig.type ("\nnew line");
    EXPECT_TRUE (editor.scorePanel.stale);

    // A failure keeps the score it had.
    rig.service.on ("POST", scorePath, FakeService::json (502, R"({"error": "The scorer is busy."})"));
    // Brings the text back to what was saved, so the editor holds no unsaved edit when the score
    // is asked for again.
    rig.retype (editor.savedLyricsText);
    rig.click (editor.scoreButton);
    ASSERT_TRUE (MessagePump::until ([&] { return ! editor.lyricsVisit->scoring; }));
    EXPECT_EQ (editor.lyricsStatus, "The scorer is busy.");
    EXPECT_TRUE (editor.lyricsStatusWarning);
    // The 502 leaves the earlier score in place, and its message (from the reply's error field) is
    // shown as a warning.
    EXPECT_TRUE (editor.score.isObject());
    EXPECT_TRUE (editor.scoreButton.isEnabled());
}

TEST (ScoreAndRewrite, UnsavedLyricsAreSavedBeforeTheyAreScored)
{
    LyricsRig rig;
    rig.service.on ("POST", scorePath, FakeService::json (200, aScore));
    auto& editor = rig.openOnLyrics();

    // Only white space: nothing is saved, nothing scored.
    rig.retype ("  \n\t\n");
    rig.click (editor.scoreButton);
    // White space alone counts as empty: the click sets a warning and asks the service for
    // nothing.
    EXPECT_EQ (editor.lyricsStatus, "Write some lyrics first.");
    EXPECT_TRUE (editor.lyricsStatusWarning);

    rig.retype ("[Verse 1]\nNew words");
    rig.click (editor.scoreButton);
    ASSERT_TRUE (MessagePump::until ([&] { return editor.lyricsStatus == "Hit score 72: Strong"; }));
    const auto log = rig.service.requests();
    // The PUT of the edits must come before the score request; a missing PUT would get index
    // log.size() and fail the check.
    EXPECT_LT (indexOf (log, "PUT", "/api/desktop/songs/s1/lyrics"), indexOf (log, "POST", scorePath));
    EXPECT_EQ (rig.puts(), 1u);
    EXPECT_EQ (rig.lyrics.text(), "[Verse 1]\nNew words");
    EXPECT_EQ (editor.scoredLyricsText, "[Verse 1]\nNew words");

    // A save that meets a conflict scores nothing.
    rig.lyrics.changeElsewhere (R"([{"id": "v1", "name": "Verse 1", "text": "Elsewhere"}])");
    rig.type ("\nmore");
    rig.click (editor.scoreButton);
    // The save meets lyrics changed elsewhere and the conflict dialog opens instead of the score
    // going out.
    ASSERT_TRUE (rig.waitForDialog());
    // Gives a wrongly sent score request 200 ms to arrive, so the unchanged count of 1 means
    // something.
    MessagePump::run (200);
    EXPECT_EQ (rig.service.count ("POST", scorePath), 1u);
    EXPECT_FALSE (editor.lyricsVisit->scoring);
}

TEST (ScoreAndRewrite, TheCaretPicksTheSectionToRewrite)
{
    LyricsRig rig;
    rig.service.on ("POST", rewritePath, FakeService::json (200, R"({"options": [{"label": "A", "text": "x"}]})"));
    auto& editor = rig.openOnLyrics();
    MenuAnswerer menu (editor);
    const auto text = editor.lyricsEditor.getText();   // "[Verse 1]\nCity lights\nfading out\n\n[Chorus]\nDrive all night"
    // The heading "[Chorus]" is 8 characters long, so chorus + 8 is just past its closing bracket
    // and chorus + 4 is inside it.
    const int chorus = text.indexOf ("[Chorus]");

    struct Case { int caret; const char* section; };
    // A caret inside a heading belongs to the section before it; with none before, as at caret 4,
    // the first section is used.
    const Case cases[] = {
        { 0, "v1" },                         // before the first heading
        { 4, "v1" },                         // inside the first heading
        { chorus + 4, "v1" },                // inside a later heading: the section before it
        { chorus + 8, "c1" },                // right after the closing bracket
        { text.length(), "c1" },             // the end
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.caret);
        editor.lyricsEditor.setCaretPosition (c.caret);
        // Each click shows one more menu, so the wait is on the count going up by one from its
        // value before this click.
        const auto before = menu.count;
        rig.click (editor.rewriteButton);
        ASSERT_TRUE (MessagePump::until ([&] { return menu.count == before + 1; }));
        EXPECT_EQ (rig.service.requests().back().body, std::string (R"({"sectionId": ")") + c.section + "\"}");
        // Answering with 0, as a dismissed popup does, clears the status and leaves the text
        // alone.
        menu.choose (0);
        EXPECT_EQ (editor.lyricsStatus, "");
    }
}

TEST (ScoreAndRewrite, AChosenRewriteReplacesItsSectionUnsaved)
{
    LyricsRig rig;
    // The first option has leading spaces, a blank line and trailing spaces, and the second an
    // empty label, to pin how both are shown and inserted.
    auto reply = FakeService::json (200, R"({"options": [{"label": "Darker", "text": "  Night falls\n\n  hard  \n"},
                                                         {"label": "", "text": "One line"}]})");
    reply.delayMs = 200;
    rig.service.on ("POST", rewritePath, reply);
    auto& editor = rig.openOnLyrics();
    MenuAnswerer menu (editor);
    // Copied so that the check after the choice can show that it edits only the text, not the
    // loaded sections.
    const auto sectionsBefore = editor.sections;

    // Caret at the end of the text, which lies in the Chorus section.
    editor.lyricsEditor.moveCaretToEnd();
    rig.click (editor.rewriteButton);
    EXPECT_TRUE (editor.lyricsVisit->rewriting);
    EXPECT_EQ (editor.lyricsStatus, juce::String::fromUTF8 ("Rewriting [Chorus]\xe2\x80\xa6"));
    EXPECT_EQ (editor.rewriteButton.getButtonText(), juce::String::fromUTF8 ("Rewriting\xe2\x80\xa6"));
    EXPECT_FALSE (editor.rewriteButton.isEnabled());
    EXPECT_FALSE (editor.lyricsEditor.isReadOnly());

    // Typed while the rewrite runs: kept by the choice.
    rig.type ("\n\n[Outro]\nHum");

    ASSERT_TRUE (MessagePump::until ([&] { return menu.count == 1; }));
    EXPECT_FALSE (editor.lyricsVisit->rewriting);
    EXPECT_EQ (editor.lyricsStatus, "Pick one of the new takes on [Chorus].");
    // One header, a separator, then per option its label as a header and one item per non-blank
    // line, trimmed, all sharing the option's 1-based id: "  Night falls\n\n  hard  \n" gives "1:
    // Night falls" and "1: hard"; the empty label gives "# ".
    EXPECT_EQ (menu.shown, juce::StringArray ({ "# New takes on [Chorus]: click one to use it",
                                                "---", "# Darker", "1: Night falls", "1: hard",
                                                "---", "# ", "2: One line" }));

    menu.choose (1);
    // The chosen text is trimmed only at its ends, so the blank line and the indent of "  hard"
    // stay, and the Outro typed during the request is kept.
    EXPECT_EQ (editor.lyricsEditor.getText(),
               "[Verse 1]\nCity lights\nfading out\n\n[Chorus]\nNight falls\n\n  hard\n\n[Outro]\nHum");
    EXPECT_EQ (editor.lyricsStatus, "New take in place. Save to keep it.");
    EXPECT_FALSE (editor.lyricsStatusWarning);
    EXPECT_TRUE (editor.isLyricsDirty());
    EXPECT_TRUE (editor.saveButton.isEnabled());
    EXPECT_EQ (editor.lyricsTab.getButtonText(), juce::String::fromUTF8 ("Lyrics \xe2\x80\xa2"));
    EXPECT_TRUE (editor.sections.equalsWithSameType (sectionsBefore));
    // A pause long enough for a save to start; the PUT count of 0 shows that the new take is left
    // unsaved.
    MessagePump::run (100);
    EXPECT_EQ (rig.puts(), 0u);

    // Rewrite again (the edits are saved first), then the section is deleted before
    // the choice: nothing changes but the status.
    editor.lyricsEditor.moveCaretToEnd();
    rig.click (editor.rewriteButton);
    ASSERT_TRUE (MessagePump::until ([&] { return menu.count == 2; }));
    // The Chorus is removed while the menu is up, so choice 2 finds no section to replace.
    rig.retype ("[Verse 1]\nOnly this");
    menu.choose (2);
    EXPECT_EQ (editor.lyricsEditor.getText(), "[Verse 1]\nOnly this");
    EXPECT_EQ (editor.lyricsStatus, "That section isn't in the lyrics any more.");
    EXPECT_TRUE (editor.lyricsStatusWarning);
}

TEST (ScoreAndRewrite, RewriteAnswersWithoutOptionsAndUnsavedEdits)
{
    struct Case { int status; const char* body; const char* shown; };
    // The first three replies lack a usable options array and share one message; the 500 shows the
    // service's own error text.
    const Case cases[] = {
        { 200, R"({"options": []})", "No rewrite came back. Try again." },
        { 200, R"({"options": "many"})", "No rewrite came back. Try again." },
        { 200, R"({})", "No rewrite came back. Try again." },
        { 500, R"({"error": "Rewrites are down."})", "Rewrites are down." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.body);
        LyricsRig rig;
        rig.service.on ("POST", rewritePath, FakeService::json (c.status, c.body));
        auto& editor = rig.openOnLyrics();
        MenuAnswerer menu (editor);

        // Unsaved edits: saved first, then the rewrite is asked for.
        rig.type ("\nunsaved");
        rig.click (editor.rewriteButton);
        // Waits for both the request and the end of the rewrite, since the rewrite flag is also
        // false before the request goes out.
        ASSERT_TRUE (MessagePump::until ([&] { return rig.service.count ("POST", rewritePath) == 1u && ! editor.lyricsVisit->rewriting; }));
        EXPECT_EQ (rig.puts(), 1u);
        EXPECT_EQ (editor.lyricsStatus, c.shown);
        EXPECT_TRUE (editor.lyricsStatusWarning);
        EXPECT_EQ (menu.count, 0);
        EXPECT_TRUE (editor.rewriteButton.isEnabled());
    }

    // No sections at all.
    LyricsRig rig;
    auto& editor = rig.openOnLyrics();
    // Sections are emptied directly, so runRewrite finds nothing to rewrite without any text being
    // typed.
    editor.sections = juce::var (juce::Array<juce::var>());
    editor.runRewrite();
    EXPECT_EQ (editor.lyricsStatus, "Write a section first: a heading like [Verse 1] with lines under it.");
    // Time for a wrongly sent request to arrive before the count of 0 is checked.
    MessagePump::run (100);
    EXPECT_EQ (rig.service.count ("POST", rewritePath), 0u);
}

TEST (ScoreAndRewrite, TheRealMenuOpensOnTheDesktopAndDismissingItClearsTheStatus)
{
    LyricsRig rig;
    rig.service.on ("POST", rewritePath, FakeService::json (200, R"({"options": [{"label": "A", "text": "x"}]})"));
    auto& editor = rig.openOnLyrics();
    // The editor must be on the desktop for the popup to open as a window of its own.
    editor.addToDesktop (0);
    editor.setVisible (true);
    // Desktop components counted before, so the menu's window shows up as one more.
    const auto before = juce::Desktop::getInstance().getNumComponents();

    // An unfocused process loses its menus at once, as the user's does: the window has the
    // focus, as it has when the user clicks in it, before the menu is asked for.
    editor.lyricsEditor.grabKeyboardFocus();
    ASSERT_TRUE (MessagePump::until ([] { return juce::Process::isForegroundProcess(); }));

    rig.click (editor.rewriteButton);
    ASSERT_TRUE (MessagePump::until ([&] { return juce::Desktop::getInstance().getNumComponents() > before; }));
    EXPECT_EQ (editor.lyricsStatus, "Pick one of the new takes on [Verse 1].");

    // Dismissal answers the menu with nothing chosen, which clears the status as choosing 0 does.
    juce::PopupMenu::dismissAllActiveMenus();
    ASSERT_TRUE (MessagePump::until ([&] { return editor.lyricsStatus.isEmpty(); }));
    // The dismissed menu's window leaves the desktop a little later, on the message loop.
    ASSERT_TRUE (MessagePump::until ([&] { return juce::Desktop::getInstance().getNumComponents() == before; }));

    // Closing the window while the menu is up takes the menu with it, also while the
    // window has the keyboard focus (an unfocused process loses its menus anyway).
    editor.lyricsEditor.grabKeyboardFocus();
    rig.click (editor.rewriteButton);
    // Waits until the menu is both on the desktop and modal, so the reset below happens with it
    // fully up.
    ASSERT_TRUE (MessagePump::until ([&] { return juce::Desktop::getInstance().getNumComponents() > before
                                                  && juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }));
    // Destroying the editor must take its own window and the menu away, hence before - 1.
    rig.editor.reset();
    ASSERT_TRUE (MessagePump::until ([&] { return juce::Desktop::getInstance().getNumComponents() == before - 1; }));
}

// The rewrite menu is a window of its own, shown in the window's menu colours as the
// combo boxes' menus are.
TEST (ScoreAndRewrite, TheRealMenuWearsTheWindowsMenuColours)
{
    LyricsRig rig;
    rig.service.on ("POST", rewritePath, FakeService::json (200, R"({"options": [{"label": "A", "text": "x\ny"}]})"));
    auto& editor = rig.openOnLyrics();
    editor.addToDesktop (0);
    editor.setVisible (true);
    auto& desktop = juce::Desktop::getInstance();
    const auto before = desktop.getNumComponents();
    // Every window already on the desktop is noted, so the only new one after the click is taken
    // as the menu.
    juce::Array<juce::Component*> windows;
    for (int i = 0; i < before; ++i)
        windows.add (desktop.getComponent (i));

    // An unfocused process loses its menus at once: the window takes the focus first, and
    // the menu is read as soon as it is on the desktop, with no message handled between.
    editor.lyricsEditor.grabKeyboardFocus();
    ASSERT_TRUE (MessagePump::until ([] { return juce::Process::isForegroundProcess(); }));
    rig.click (editor.rewriteButton);

    juce::Component* menu = nullptr;
    ASSERT_TRUE (MessagePump::until ([&]
    {
        // Rescans on each pump, since the menu's window may appear after several messages.
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (! windows.contains (desktop.getComponent (i)))
                menu = desktop.getComponent (i);

        return menu != nullptr;
    }));
    EXPECT_EQ (menu->findColour (juce::PopupMenu::backgroundColourId).getARGB(), Palette::panel);
    EXPECT_EQ (menu->findColour (juce::PopupMenu::highlightedBackgroundColourId).getARGB(), Palette::selection);

    // The snapshot's commonest colour shows the menu is actually painted in the panel colour, not
    // just set to it.
    const auto image = menu->createComponentSnapshot (menu->getLocalBounds(), true, 1.0f);
    EXPECT_EQ (Contrast::commonest (image, image.getBounds()).getARGB(), Palette::panel);

    juce::PopupMenu::dismissAllActiveMenus();
    ASSERT_TRUE (MessagePump::until ([&] { return desktop.getNumComponents() == before; }));
}

TEST (ScoreAndRewrite, AnswersForAnEarlierVisitAreDropped)
{
    LyricsRig rig;
    auto slow = FakeService::json (200, aScore);
    // Both replies take 800 ms, so they arrive after the song switch below.
    slow.delayMs = 800;
    rig.service.on ("POST", scorePath, slow);
    auto rewrite = FakeService::json (200, R"({"options": [{"label": "A", "text": "x"}]})");
    rewrite.delayMs = 800;
    rig.service.on ("POST", rewritePath, rewrite);
    auto& editor = rig.openOnLyrics();
    MenuAnswerer menu (editor);

    rig.click (editor.scoreButton);
    rig.click (editor.rewriteButton);
    EXPECT_TRUE (editor.lyricsVisit->scoring && editor.lyricsVisit->rewriting);   // both may run at once

    // Leaving the song ends the visit, which clears both flags and the panel's busy state at once.
    rig.selectSongRow (1);
    ASSERT_TRUE (rig.waitLoaded());
    EXPECT_FALSE (editor.lyricsVisit->scoring || editor.lyricsVisit->rewriting || editor.scorePanel.scoring);
    // Coming back starts a new visit of the same song; the old answers must not reach it.
    rig.selectSongRow (0);
    ASSERT_TRUE (rig.waitLoaded());

    // Runs past the 800 ms delay so both answers arrive; the checks show they were dropped.
    MessagePump::run (1200);
    EXPECT_FALSE (editor.score.isObject());
    EXPECT_EQ (editor.lyricsStatus, "");
    EXPECT_EQ (menu.count, 0);
    EXPECT_EQ (editor.scoreButton.getButtonText(), "Score");
}

TEST (ScoreAndRewrite, ClicksDuringASaveDoNothingAndA401SignsOut)
{
    // Runs the same steps once for the score and once for the rewrite.
    for (const auto* action : { "score", "rewrite" })
    {
        SCOPED_TRACE (action);
        LyricsRig rig;
        const auto path = juce::String (action) == "score" ? scorePath : rewritePath;
        rig.service.on ("POST", path, FakeService::json (401, R"({"error": "Sign in again."})"));
        auto& editor = rig.openOnLyrics();
        auto& button = juce::String (action) == "score" ? editor.scoreButton : editor.rewriteButton;

        // A save of the edits runs: the click neither saves again nor asks the service.
        rig.lyrics.setPutDelay (300);
        rig.type ("\nedited");
        rig.pressCtrlS (editor);
        rig.click (button);
        ASSERT_TRUE (rig.waitSaved());
        MessagePump::run (100);
        EXPECT_EQ (rig.puts(), 1u);
        // During a save the click neither starts a second PUT nor asks the service.
        EXPECT_EQ (rig.service.count ("POST", path), 0u);

        // Now saved: the request goes out, and its 401 signs the window out.
        rig.click (button);
        ASSERT_TRUE (rig.waitFor (EditorState::signedOut));
        EXPECT_EQ (editor.message, EditorTexts::disconnected());
        EXPECT_FALSE (editor.lyricsVisit->scoring || editor.lyricsVisit->rewriting);
    }
}

TEST (ScoreAndRewrite, A401WhoseAnswerTheWindowNoLongerWaitsForStillSignsOut)
{
    // The score goes out; the user moves to another song before its 401 comes back, so
    // the answer belongs to a visit that has ended. The token is gone all the same.
    LyricsRig rig;
    auto slow401 = FakeService::json (401, R"({"error": "Sign in again."})");
    slow401.delayMs = 400;
    rig.service.on ("POST", scorePath, slow401);
    auto& editor = rig.openOnLyrics();

    rig.click (editor.scoreButton);
    // Waits until the service has seen the request, so the visit ends with the 401 still on its
    // way.
    ASSERT_TRUE (MessagePump::until ([&] { return rig.service.count ("POST", scorePath) == 1; }, 5000));
    editor.setTab (0);
    editor.selectSong ("s2");
    // The visit is over before the answer arrives, yet the 401 below still clears the token.
    EXPECT_FALSE (editor.lyricsVisit.isLive());

    ASSERT_TRUE (MessagePump::until ([&] { return ! rig.processor->api.hasToken(); }, 5000));
    ASSERT_TRUE (rig.waitFor (EditorState::signedOut, 3000)) << "connected without a token";
    EXPECT_EQ (editor.message, EditorTexts::disconnected());
    EXPECT_FALSE (editor.accountSession.isLive());
}

TEST (ScoreAndRewrite, LoadingTheServicesVersionAfterAConflictFreesScoreAndRewrite)
{
    for (const juce::String action : { "score", "rewrite" })
    {
        SCOPED_TRACE (action);
        LyricsRig rig;
        const bool scoring = action == "score";
        const auto path = scoring ? scorePath : rewritePath;
        auto slow = FakeService::json (200, scoring ? aScore : R"({"options": [{"label": "A", "text": "x"}]})");
        slow.delayMs = 800;
        rig.service.on ("POST", path, slow);
        auto& editor = rig.openOnLyrics();
        MenuAnswerer menu (editor);
        auto& button = scoring ? editor.scoreButton : editor.rewriteButton;
        // Captured so the check after the reload shows the button back to its idle text, whichever
        // action runs.
        const auto idleText = button.getButtonText();

        rig.click (button);
        // The delayed request is in flight, so the button is disabled.
        ASSERT_FALSE (button.isEnabled());

        // While it runs, an edit is saved against lyrics changed elsewhere; the 409 brings
        // no document, and "Load from TAMO" loads the service's version afresh.
        rig.lyrics.changeElsewhere (R"([{"id": "v1", "name": "Verse 1", "text": "From elsewhere"}])");
        // The 409 comes with an empty body, so the dialog has no document of the service's to
        // offer.
        rig.lyrics.setNextPutReply (FakeService::json (409, ""));
        rig.type ("\nmine");
        rig.pressCtrlS (editor);
        ASSERT_TRUE (rig.waitForDialog());
        editor.conflictDialog->triggerButtonClick ("Load from TAMO");
        // Waits for the service's version to be loaded and the editor to be editable again.
        ASSERT_TRUE (MessagePump::until ([&] { return editor.lyricsEditor.getText() == "[Verse 1]\nFrom elsewhere"
                                                      && ! editor.lyricsEditor.isReadOnly(); }));

        // The request belonged to the lyrics before the reload: the button is free at once,
        // and its answer, when it comes, is dropped.
        EXPECT_TRUE (button.isEnabled());
        EXPECT_EQ (button.getButtonText(), idleText);
        EXPECT_FALSE (editor.scorePanel.scoring);
        // Runs past the 800 ms delay; the old answer arrives and changes nothing.
        MessagePump::run (1000);
        EXPECT_TRUE (button.isEnabled());
        EXPECT_FALSE (editor.score.isObject());
        EXPECT_EQ (menu.count, 0);

        // A new click sends a fresh request, the second on this path.
        rig.click (button);
        EXPECT_TRUE (MessagePump::until ([&] { return rig.service.count ("POST", path) == 2u; }));
    }
}
