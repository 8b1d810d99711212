#include "LyricsRig.h"
#include "Contrast.h"
#include "editor/EditorTexts.h"

#include <condition_variable>
#include <memory>

namespace
{
    const juce::String bullet = juce::String::fromUTF8 ("Lyrics \xe2\x80\xa2");
    const juce::String saving = juce::String::fromUTF8 ("Saving\xe2\x80\xa6");
    const juce::String loadedText = "[Verse 1]\nCity lights\nfading out\n\n[Chorus]\nDrive all night";
    const juce::String conflictText = "Changed in TAMO since you opened it.";
    const juce::String draftBack = "Your unsaved edits are back. Save to keep them.";

    /** Every connection of the client (its pool has 4) taken by reads that the fake holds
        until released, as a "Get all channels" on a slow line takes them: a save handed in
        meanwhile waits for a connection. */
    class HeldConnections
    {
    public:
        explicit HeldConnections (LyricsRig& rig) : service (rig.service)
        {
            for (int i = 1; i <= 4; ++i)
            {
                const auto song = "busy" + std::to_string (i);
                rig.service.on ("POST", "/api/desktop/songs/" + song + "/score", [gate = gate] (const FakeService::Request&)
                {
                    std::unique_lock<std::mutex> l (gate->lock);
                    gate->opened.wait_for (l, std::chrono::seconds (20), [&] { return gate->open; });
                    return FakeService::json (200, "{}");
                });
                rig.processor->api.score (song, [] (TamoApi::Result) {});
            }
        }

        ~HeldConnections()   { release(); }

        /** True once all four reads are out at the fake. */
        bool waitHeld() const
        {
            return MessagePump::until ([this]
            {
                size_t out = 0;
                for (int i = 1; i <= 4; ++i)
                    out += service.count ("POST", "/api/desktop/songs/busy" + std::to_string (i) + "/score");
                return out == 4u;
            });
        }

        void release()
        {
            {
                const std::lock_guard<std::mutex> g (gate->lock);
                gate->open = true;
            }
            gate->opened.notify_all();
        }

    private:
        struct Gate
        {
            std::mutex lock;
            std::condition_variable opened;
            bool open = false;
        };

        FakeService& service;
        std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    };
}

TEST (LyricsTab, LoadsTheSongsLyricsAndEditingMarksThemUnsaved)
{
    LyricsRig rig;
    rig.lyrics.setScore (R"({"hitPotential": 71, "band": {"label": "Strong"}, "hookLine": "Drive all night"})");
    auto& editor = rig.openOnLyrics();

    EXPECT_EQ (editor.lyricsVisit->songId, "s1");
    EXPECT_EQ (editor.lyricsEditor.getText(), loadedText);
    EXPECT_FALSE (editor.lyricsEditor.isReadOnly());
    EXPECT_EQ (editor.lyricsUpdatedAt, 5000000000123LL);
    EXPECT_EQ (editor.lyricsStatus, "");
    EXPECT_FALSE (editor.saveButton.isEnabled());
    EXPECT_TRUE (editor.scoreButton.isEnabled());
    EXPECT_EQ (editor.scoreButton.getButtonText(), "Score again");
    EXPECT_TRUE (editor.rewriteButton.isEnabled());
    EXPECT_EQ (editor.lyricsTab.getButtonText(), "Lyrics");
    EXPECT_TRUE (editor.scorePanel.score.isObject());
    EXPECT_FALSE (editor.scorePanel.stale);

    rig.type ("\nand on");
    EXPECT_TRUE (editor.isLyricsDirty());
    EXPECT_EQ (editor.lyricsTab.getButtonText(), bullet);
    EXPECT_TRUE (editor.saveButton.isEnabled());
    EXPECT_TRUE (editor.scorePanel.stale);

    // Typed back to the loaded text: clean again, and the score is current again.
    rig.retype (loadedText);
    EXPECT_FALSE (editor.isLyricsDirty());
    EXPECT_EQ (editor.lyricsTab.getButtonText(), "Lyrics");
    EXPECT_FALSE (editor.saveButton.isEnabled());
    EXPECT_FALSE (editor.scorePanel.stale);

    // Save with nothing changed sends nothing; a continuation runs at once.
    int continued = 0;
    editor.saveLyrics (false, [&] { ++continued; });
    EXPECT_EQ (continued, 1);
    MessagePump::run (100);
    EXPECT_EQ (rig.puts(), 0u);
}

// Lyrics stored with CR LF or lone CR line ends (a browser's form sends CR LF) show as
// they are, unedited: nothing reads as unsaved or stale, no draft of the same lyrics is put
// back, and nothing is sent or kept when the window closes. A real edit goes out with
// line feeds only.
TEST (LyricsTab, LyricsStoredWithOtherLineEndsLoadUneditedAndAnEditSendsLineFeeds)
{
    LyricsRig rig;
    FakeLyrics browser { R"([{"id": "v1", "name": "Verse 1", "text": "City lights\r\nfading out"},
                             {"id": "c1", "name": "Chorus", "text": "Drive all night\rtill dawn"}])" };
    browser.setScore (R"({"hitPotential": 71, "band": {"label": "Strong"}, "hookLine": "Drive all night"})");
    browser.serve (rig.service, "s1");
    rig.service.on ("POST", "/api/desktop/songs/s1/score", FakeService::json (200, R"({"hitPotential": 72, "band": {"label": "Strong"}})"));
    const juce::String asLineFeeds = "[Verse 1]\nCity lights\nfading out\n\n[Chorus]\nDrive all night\ntill dawn";

    const auto expectUnedited = [&] (TamoEditor& editor)
    {
        EXPECT_TRUE (sameLyricsText (editor.lyricsEditor.getText(), asLineFeeds)) << editor.lyricsEditor.getText();
        EXPECT_FALSE (editor.isLyricsDirty());
        EXPECT_EQ (editor.lyricsTab.getButtonText(), "Lyrics");
        EXPECT_FALSE (editor.saveButton.isEnabled());
        EXPECT_EQ (editor.lyricsStatus, "");
        EXPECT_TRUE (editor.scorePanel.score.isObject());
        EXPECT_FALSE (editor.scorePanel.stale);
    };

    {
        SCOPED_TRACE ("loaded, then the window closed");
        auto& editor = rig.openOnLyrics();
        expectUnedited (editor);

        // Save, Score and a switch to another song send no lyrics: the score is asked for
        // the lyrics as they are.
        rig.pressCtrlS (editor.lyricsEditor);
        editor.runScore();
        ASSERT_TRUE (MessagePump::until ([&] { return rig.service.count ("POST", "/api/desktop/songs/s1/score") == 1u
                                                      && ! editor.lyricsVisit->scoring; }));
        EXPECT_FALSE (editor.scorePanel.stale);
        rig.selectSongRow (1);
        ASSERT_TRUE (rig.waitLoaded());
        rig.selectSongRow (0);
        ASSERT_TRUE (rig.waitLoaded());
        expectUnedited (editor);

        rig.editor.reset();
        MessagePump::run (300);
        EXPECT_EQ (rig.puts(), 0u);
        EXPECT_FALSE (rig.processor->lyricsDrafts.contains ("s1"));
    }

    {
        SCOPED_TRACE ("a draft of the same lyrics in line feeds");
        rig.processor->lyricsDrafts.set ("s1", asLineFeeds, browser.version());
        auto& editor = rig.openOnLyrics();
        expectUnedited (editor);

        rig.type ("\nand on");
        EXPECT_TRUE (editor.isLyricsDirty());
        rig.pressCtrlS (editor.lyricsEditor);
        ASSERT_TRUE (rig.waitSaved());
        EXPECT_EQ (rig.puts(), 1u);
        const auto sent = rig.lastPut()["sections"];
        ASSERT_EQ (sent.size(), 2);
        EXPECT_EQ (sent[0]["text"].toString(), "City lights\nfading out");
        EXPECT_EQ (sent[1]["text"].toString(), "Drive all night\ntill dawn\nand on");
        EXPECT_EQ (editor.lyricsStatus, "Saved in TAMO.");
        EXPECT_FALSE (editor.isLyricsDirty());
    }
}

TEST (LyricsTab, LoadFailuresLeaveNothingLoadedAndTheTabRetries)
{
    LyricsRig rig;
    rig.service.on ("GET", "/api/desktop/songs/s1/lyrics", FakeService::json (500, R"({"error": "Lyrics are resting."})"));
    auto& editor = rig.open();
    ASSERT_TRUE (rig.waitFor (EditorState::connected));
    editor.setTab (1);
    MessagePump::until ([&] { return editor.lyricsStatusWarning; });

    EXPECT_EQ (editor.lyricsVisit->songId, "");
    EXPECT_EQ (editor.lyricsStatus, "Lyrics are resting.");
    EXPECT_TRUE (editor.lyricsEditor.isReadOnly());
    EXPECT_EQ (editor.lyricsEditor.getText(), "");
    EXPECT_FALSE (editor.scoreButton.isEnabled());

    rig.lyrics.serve (rig.service, "s1");
    editor.setTab (0);
    editor.setTab (1);
    ASSERT_TRUE (rig.waitLoaded());
    EXPECT_EQ (editor.lyricsEditor.getText(), loadedText);
    EXPECT_EQ (rig.gets(), 2u);

    // A 401 forgets the token: the window signs out.
    rig.service.on ("GET", "/api/desktop/songs/s1/lyrics", FakeService::json (401, R"({"error": "no"})"));
    editor.selectSong ("s2");
    editor.selectSong ("s1");
    ASSERT_TRUE (rig.waitFor (EditorState::signedOut));
    EXPECT_EQ (editor.message, EditorTexts::disconnected());
}

// No empty lyrics are shown (which a save would then write over the service's text).
TEST (LyricsTab, ALoadAnswerThatIsNoDocumentLoadsNothing)
{
    for (const auto& [body, cut] : { std::pair<std::string, int> { R"({"sections": [], "updatedAt": 9})", 12 },
                                     { "<html>Gateway</html>", -1 }, { "", -1 }, { "redirect", -1 } })
    {
        SCOPED_TRACE (body + " cut at " + std::to_string (cut));
        LyricsRig rig;
        auto reply = FakeService::json (200, body);
        reply.cutAfter = cut;

        // Redirected to a sign-in page.
        if (body == "redirect")
        {
            reply = FakeService::json (302, "");
            reply.headers = { { "Location", "/signin" } };
            auto page = FakeService::json (200, "<!DOCTYPE html><html><body>Sign in</body></html>");
            page.contentType = "text/html";
            rig.service.on ("GET", "/signin", page);
        }

        rig.service.on ("GET", "/api/desktop/songs/s1/lyrics", reply);
        auto& editor = rig.open();
        ASSERT_TRUE (rig.waitFor (EditorState::connected));
        editor.setTab (1);
        ASSERT_TRUE (MessagePump::until ([&] { return ! editor.lyricsVisit->loading; }));

        // Cut off, the client may also see no answer at all: either way, nothing loaded.
        EXPECT_TRUE (editor.lyricsStatusWarning);
        EXPECT_EQ (editor.lyricsVisit->songId, "");
        EXPECT_TRUE (editor.lyricsEditor.isReadOnly());
        EXPECT_FALSE (editor.saveButton.isEnabled() || editor.scoreButton.isEnabled());
        if (cut < 0)
        {
            EXPECT_EQ (editor.lyricsStatus, "Couldn't read the lyrics from TAMO. Try again.");
        }
    }
}

TEST (LyricsTab, SaveSendsTheSectionsWithTheLoadedVersion)
{
    // Ctrl+S inside the lyrics editor, Ctrl+S anywhere else in the window, the Save button.
    for (const auto* from : { "lyrics editor", "window", "button" })
    {
        SCOPED_TRACE (from);
        LyricsRig rig;
        auto& editor = rig.openOnLyrics();
        rig.lyrics.setPutDelay (300);

        rig.type ("\n\n[Bridge]\nslow down");
        const auto typed = editor.lyricsEditor.getText();

        if (juce::String (from) == "lyrics editor")  rig.pressCtrlS (editor.lyricsEditor);
        else if (juce::String (from) == "window")    rig.pressCtrlS (editor);
        else                                         rig.click (editor.saveButton);

        // While it runs: "Saving…", Save disabled, a second Ctrl+S sends nothing.
        EXPECT_TRUE (editor.lyricsVisit->saving);
        EXPECT_EQ (editor.saveButton.getButtonText(), saving);
        EXPECT_FALSE (editor.saveButton.isEnabled());
        EXPECT_EQ (editor.lyricsStatus, saving);
        EXPECT_EQ (rig.processor->lyricsDrafts.getDraft ("S1").text, typed);
        EXPECT_EQ (rig.processor->lyricsDrafts.getDraft ("s1").baseUpdatedAt, 5000000000123LL);
        rig.pressCtrlS (editor.lyricsEditor);

        ASSERT_TRUE (rig.waitSaved());
        EXPECT_EQ (rig.puts(), 1u);
        // The base version is above 2^31 and goes out whole; ids are kept, the new section gets one.
        const auto body = rig.lastPutBody();
        EXPECT_EQ (body.rfind (R"({"sections": [{"id": "v1", "name": "Verse 1", "text": "City lights\nfading out"}, )"
                               R"({"id": "c1", "name": "Chorus", "text": "Drive all night"}, {"id": ")", 0), 0u) << body;
        EXPECT_NE (body.find (R"("name": "Bridge", "text": "slow down"}], "baseUpdatedAt": 5000000000123})"), std::string::npos) << body;

        EXPECT_EQ (editor.lyricsStatus, "Saved in TAMO.");
        EXPECT_FALSE (editor.lyricsStatusWarning);
        EXPECT_EQ (editor.savedLyricsText, typed);
        EXPECT_EQ (editor.lyricsUpdatedAt, 5000000001123LL);
        EXPECT_EQ (editor.sections.size(), 3);
        EXPECT_FALSE (rig.processor->lyricsDrafts.contains ("s1"));
        EXPECT_EQ (editor.lyricsTab.getButtonText(), "Lyrics");
        EXPECT_FALSE (editor.saveButton.isEnabled());
        EXPECT_EQ (rig.lyrics.text(), typed);
    }
}

TEST (LyricsTab, TextTypedDuringASaveStaysUnsaved)
{
    LyricsRig rig;
    auto& editor = rig.openOnLyrics();
    rig.lyrics.setPutDelay (300);

    rig.type ("\none");
    const auto sent = editor.lyricsEditor.getText();
    rig.pressCtrlS (editor.lyricsEditor);
    rig.type (" two");
    ASSERT_TRUE (rig.waitSaved());

    EXPECT_EQ (editor.savedLyricsText, sent);
    EXPECT_TRUE (editor.isLyricsDirty());
    EXPECT_TRUE (editor.saveButton.isEnabled());
    // The save took only what it sent; the newer text was never made a draft (no save of it yet).
    EXPECT_FALSE (rig.processor->lyricsDrafts.contains ("s1"));
}

TEST (LyricsTab, ABrokenLimitIsShownAndNothingIsSent)
{
    LyricsRig rig;
    auto& editor = rig.openOnLyrics();

    juce::String tooMany;
    for (int i = 0; i < 31; ++i)
        tooMany << "[Part " << i << "]\nline\n";
    rig.retype (tooMany);
    rig.pressCtrlS (editor);
    MessagePump::run (100);

    EXPECT_EQ (editor.lyricsStatus, "A song can have 30 sections at most.");
    EXPECT_TRUE (editor.lyricsStatusWarning);
    EXPECT_EQ (rig.puts(), 0u);
    EXPECT_FALSE (rig.processor->lyricsDrafts.contains ("s1"));
    EXPECT_EQ (editor.lyricsEditor.getText(), tooMany);
}

TEST (LyricsTab, AFailedSaveKeepsTheTextAndTheDraft)
{
    LyricsRig rig;
    auto& editor = rig.openOnLyrics();
    rig.lyrics.setNextPutReply (FakeService::json (500, R"({"error": "Try again in a minute."})"));

    rig.type ("\nmore");
    rig.pressCtrlS (editor);
    ASSERT_TRUE (rig.waitSaved());

    EXPECT_EQ (editor.lyricsStatus, "Try again in a minute.");
    EXPECT_TRUE (editor.lyricsStatusWarning);
    EXPECT_TRUE (editor.isLyricsDirty());
    EXPECT_TRUE (editor.saveButton.isEnabled());
    EXPECT_EQ (rig.processor->lyricsDrafts.get ("s1"), editor.lyricsEditor.getText());
}

// A save answered by a JSON document of another shape is saved, on the version it knew. One
// answered by a page (a sign-in page from something in between) was not the service's
// answer: the text stays unsaved and kept as a draft.
TEST (LyricsTab, ACutOffOrMalformedSaveAnswerKeepsTheKnownVersion)
{
    FakeService::Reply page = FakeService::json (200, "<!DOCTYPE html><html><body>Sign in</body></html>");
    page.contentType = "text/html";

    struct Case { const char* name; int cutAfter; FakeService::Reply reply; bool saved; };
    const Case cases[] = {
        { "cut off", 20, {}, false },
        { "empty object", -1, FakeService::json (200, "{}"), true },
        { "version as a word", -1, FakeService::json (200, R"({"sections": [], "updatedAt": "soon"})"), true },
        { "a page", -1, page, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LyricsRig rig;
        auto& editor = rig.openOnLyrics();
        const auto sectionsBefore = editor.sections;

        if (c.cutAfter >= 0)
            rig.lyrics.cutNextPutAfter (c.cutAfter);
        else
            rig.lyrics.setNextPutReply (c.reply);

        rig.type ("\nfirst");
        const auto typed = editor.lyricsEditor.getText();
        rig.pressCtrlS (editor);
        ASSERT_TRUE (rig.waitSaved());
        // A body cut off mid-way reads as no answer or as a body that is no JSON, depending
        // on when the client sees the connection drop: either way it is not saved.
        if (c.saved)
        {
            EXPECT_EQ (editor.lyricsStatus, "Saved in TAMO.");
        }
        else
        {
            EXPECT_TRUE (editor.lyricsStatusWarning);
            EXPECT_TRUE (editor.isLyricsDirty());
            EXPECT_EQ (rig.processor->lyricsDrafts.get ("s1"), typed);
            if (c.cutAfter < 0)
            {
                EXPECT_EQ (editor.lyricsStatus, TamoApi::answerUnreadableText);
            }
        }
        EXPECT_EQ (editor.lyricsUpdatedAt, 5000000000123LL);
        EXPECT_TRUE (editor.sections.isArray());
        EXPECT_EQ (editor.sections[0]["id"].toString(), "v1");

        // The next save still carries a base version.
        rig.type ("\nsecond");
        rig.pressCtrlS (editor);
        ASSERT_TRUE (rig.waitSaved());
        EXPECT_EQ ((juce::int64) rig.lastPut()["baseUpdatedAt"], 5000000000123LL);
    }
}

TEST (LyricsTab, AConflictIsAnsweredKeepMineLoadFromTamoOrDismissed)
{
    const std::string elsewhere = R"([{"id": "v1", "name": "Verse 1", "text": "Changed in the browser"}])";
    const juce::String elsewhereText = "[Verse 1]\nChanged in the browser";

    for (const auto* answer : { "keep", "load", "escape" })
    {
        SCOPED_TRACE (answer);
        LyricsRig rig;
        auto& editor = rig.openOnLyrics();
        rig.lyrics.changeElsewhere (elsewhere);
        rig.lyrics.setScore (R"({"hitPotential": 40, "band": {"label": "Rough"}})");

        rig.type ("\nmine");
        const auto mine = editor.lyricsEditor.getText();
        rig.pressCtrlS (editor.lyricsEditor);
        ASSERT_TRUE (rig.waitForDialog());

        EXPECT_EQ (editor.lyricsStatus, conflictText);
        EXPECT_TRUE (editor.lyricsStatusWarning);
        EXPECT_FALSE (editor.lyricsVisit->saving);
        auto* dialog = editor.conflictDialog.get();
        EXPECT_TRUE (dialog->isOnDesktop());
        EXPECT_TRUE (dialog->isCurrentlyModal());
        EXPECT_EQ (dialog->getName(), "These lyrics changed in TAMO");
        EXPECT_EQ (dialog->getNumButtons(), 2);
        EXPECT_EQ (rig.processor->lyricsDrafts.get ("s1"), mine);

        const auto putsBefore = rig.puts();

        if (juce::String (answer) == "keep")
            dialog->triggerButtonClick ("Keep mine");
        else if (juce::String (answer) == "load")
            dialog->triggerButtonClick ("Load from TAMO");
        else
            static_cast<juce::Component*> (dialog)->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));

        ASSERT_TRUE (MessagePump::until ([&] { return editor.conflictDialog == nullptr; }));

        if (juce::String (answer) == "keep")
        {
            // Sent again with no base version: the service takes it.
            ASSERT_TRUE (MessagePump::until ([&] { return rig.puts() == putsBefore + 1 && ! editor.lyricsVisit->saving; }));
            EXPECT_FALSE (rig.lastPut().hasProperty ("baseUpdatedAt"));
            EXPECT_EQ (rig.lyrics.text(), mine);
            EXPECT_EQ (editor.lyricsStatus, "Saved in TAMO.");
            EXPECT_EQ (editor.lyricsUpdatedAt, rig.lyrics.version());
            EXPECT_FALSE (editor.isLyricsDirty());
            EXPECT_FALSE (rig.processor->lyricsDrafts.contains ("s1"));
        }
        else if (juce::String (answer) == "load")
        {
            EXPECT_EQ (editor.lyricsEditor.getText(), elsewhereText);
            EXPECT_EQ (editor.lyricsUpdatedAt, rig.lyrics.version());
            EXPECT_FALSE (editor.isLyricsDirty());
            EXPECT_EQ (editor.lyricsStatus, "");
            EXPECT_TRUE (editor.score.isObject());
            EXPECT_FALSE (rig.processor->lyricsDrafts.contains ("s1"));
            MessagePump::run (100);
            EXPECT_EQ (rig.puts(), putsBefore);
        }
        else
        {
            // Dismissed: the text, its unsaved state and its draft stay; nothing is sent.
            MessagePump::run (100);
            EXPECT_EQ (editor.lyricsEditor.getText(), mine);
            EXPECT_TRUE (editor.isLyricsDirty());
            EXPECT_EQ (editor.lyricsTab.getButtonText(), bullet);
            EXPECT_EQ (rig.processor->lyricsDrafts.get ("s1"), mine);
            EXPECT_EQ (editor.lyricsStatus, conflictText);
            EXPECT_EQ (rig.puts(), putsBefore);

            // Saving again meets the same conflict and asks again.
            rig.pressCtrlS (editor);
            ASSERT_TRUE (rig.waitForDialog());
            editor.conflictDialog->triggerButtonClick ("Load from TAMO");
            ASSERT_TRUE (MessagePump::until ([&] { return editor.lyricsEditor.getText() == elsewhereText; }));
        }
    }
}

TEST (LyricsTab, AConflictWithoutADocumentLoadsTheServicesVersionAfresh)
{
    for (const auto* body : { "", "{\"error\": \"changed\"}", "{\"sections\": \"none\"}" })
    {
        SCOPED_TRACE (body);
        LyricsRig rig;
        auto& editor = rig.openOnLyrics();
        rig.lyrics.changeElsewhere (R"([{"id": "v1", "name": "Verse 1", "text": "From elsewhere"}])");
        rig.lyrics.setNextPutReply (FakeService::json (409, body));

        rig.type ("\nmine");
        rig.pressCtrlS (editor);
        ASSERT_TRUE (rig.waitForDialog());
        editor.conflictDialog->triggerButtonClick ("Load from TAMO");

        ASSERT_TRUE (MessagePump::until ([&] { return rig.gets() == 2u && rig.editor->lyricsVisit->songId == "s1"
                                                       && ! rig.editor->lyricsVisit->loading; }));
        EXPECT_EQ (editor.lyricsEditor.getText(), "[Verse 1]\nFrom elsewhere");
        EXPECT_EQ (editor.lyricsUpdatedAt, rig.lyrics.version());
        EXPECT_FALSE (editor.isLyricsDirty());
    }
}

TEST (LyricsTab, TheDialogDiesWithTheWindowAndItsLateAnswerDoesNothing)
{
    LyricsRig rig;
    auto& editor = rig.openOnLyrics();
    rig.lyrics.changeElsewhere (R"([{"id": "v1", "name": "Verse 1", "text": "Elsewhere"}])");
    rig.type ("\nmine");
    const auto mine = editor.lyricsEditor.getText();
    rig.pressCtrlS (editor);
    ASSERT_TRUE (rig.waitForDialog());

    const auto desktopBefore = juce::Desktop::getInstance().getNumComponents();
    juce::Component::SafePointer<juce::Component> dialog (editor.conflictDialog.get());
    const auto putsBefore = rig.puts();

    // Closing the window: the dialog goes with it; the background save meets the same
    // conflict, so the draft stays, still tied to the version it was edited against.
    rig.editor.reset();
    EXPECT_EQ (dialog.getComponent(), nullptr);
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), desktopBefore - 1);
    ASSERT_TRUE (MessagePump::until ([&] { return rig.puts() == putsBefore + 1; }));
    MessagePump::run (300);

    EXPECT_EQ (rig.processor->lyricsDrafts.get ("s1"), mine);
    EXPECT_EQ (rig.processor->lyricsDrafts.getDraft ("s1").baseUpdatedAt, 5000000000123LL);
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
}

TEST (LyricsTab, ADraftOverANewerVersionMeetsTheConflictInsteadOfOverwritingIt)
{
    LyricsRig rig;
    auto& editor = rig.openOnLyrics();
    rig.lyrics.setNextPutReply (FakeService::json (503, "{}"));   // the background save does not get through
    rig.type ("\nwritten offline");
    const auto draft = editor.lyricsEditor.getText();
    rig.editor.reset();
    ASSERT_TRUE (MessagePump::until ([&] { return rig.puts() == 1u; }));
    MessagePump::run (100);
    ASSERT_EQ (rig.processor->lyricsDrafts.get ("s1"), draft);

    // Meanwhile the lyrics change elsewhere; the window opens again and puts the draft back.
    rig.lyrics.changeElsewhere (R"([{"id": "v1", "name": "Verse 1", "text": "Newer"}])");
    auto& reopened = rig.openOnLyrics();
    EXPECT_EQ (reopened.lyricsEditor.getText(), draft);
    EXPECT_EQ (reopened.lyricsStatus, draftBack);
    EXPECT_EQ (reopened.lyricsTab.getButtonText(), bullet);
    EXPECT_EQ (reopened.savedLyricsText, "[Verse 1]\nNewer");

    // Saving it asks instead of overwriting the newer version.
    rig.pressCtrlS (reopened);
    ASSERT_TRUE (rig.waitForDialog());
    EXPECT_EQ ((juce::int64) rig.lastPut()["baseUpdatedAt"], 5000000000123LL);
    EXPECT_EQ (rig.lyrics.text(), "[Verse 1]\nNewer");
    reopened.conflictDialog->triggerButtonClick ("Keep mine");
    ASSERT_TRUE (MessagePump::until ([&] { return rig.lyrics.text() == draft && ! rig.editor->lyricsVisit->saving; }));
    EXPECT_FALSE (rig.processor->lyricsDrafts.contains ("s1"));
}

TEST (LyricsTab, ASaveFromAnotherBaseLeavesTheDraftOnTheVersionItWasEditedAgainst)
{
    LyricsRig rig;
    auto& editor = rig.openOnLyrics();
    const auto loaded = rig.lyrics.version();

    // A save goes out from the loaded version. Before its answer arrives, the song's draft
    // is one edited against an older version (left by an earlier visit).
    rig.type ("\nsent now");
    rig.pressCtrlS (editor.lyricsEditor);
    ASSERT_TRUE (editor.lyricsVisit->saving);
    const juce::String older = "[Verse 1]\nwritten against an older version";
    const juce::int64 olderVersion = loaded - 1000;
    rig.processor->lyricsDrafts.set ("s1", older, olderVersion);

    ASSERT_TRUE (rig.waitSaved());
    ASSERT_EQ (editor.lyricsStatus, "Saved in TAMO.");
    ASSERT_GT (rig.lyrics.version(), loaded);

    // The answer's version is not the draft's: the draft keeps its own base.
    const auto draft = rig.processor->lyricsDrafts.getDraft ("s1");
    EXPECT_EQ (draft.text, older);
    EXPECT_EQ (draft.baseUpdatedAt, olderVersion);

    // Put back by the next visit, its save meets the conflict instead of overwriting.
    rig.editor.reset();
    auto& reopened = rig.openOnLyrics();
    ASSERT_EQ (reopened.lyricsEditor.getText(), older);
    const auto stored = rig.lyrics.text();
    rig.pressCtrlS (reopened);
    ASSERT_TRUE (rig.waitForDialog());
    EXPECT_EQ ((juce::int64) rig.lastPut()["baseUpdatedAt"], olderVersion);
    EXPECT_EQ (rig.lyrics.text(), stored);
}

TEST (LyricsTab, ClosingTheWindowSavesInTheBackgroundAndTheAnswerClearsTheDraft)
{
    LyricsRig rig;
    auto& editor = rig.openOnLyrics();
    rig.lyrics.setPutDelay (400);
    rig.type ("\nclosing time");
    const auto typed = editor.lyricsEditor.getText();

    rig.editor.reset();
    EXPECT_EQ (rig.processor->lyricsDrafts.get ("s1"), typed);
    ASSERT_TRUE (MessagePump::until ([&] { return ! rig.processor->lyricsDrafts.contains ("s1"); }));
    EXPECT_EQ (rig.lyrics.text(), typed);
    EXPECT_EQ ((juce::int64) rig.lastPut()["baseUpdatedAt"], 5000000000123LL);

    // Reopened: the saved text, no draft message.
    auto& reopened = rig.openOnLyrics();
    EXPECT_EQ (reopened.lyricsEditor.getText(), typed);
    EXPECT_EQ (reopened.lyricsStatus, "");
}

TEST (LyricsTab, TextThatBreaksALimitStaysAsADraftWhenTheWindowCloses)
{
    LyricsRig rig;
    auto& editor = rig.openOnLyrics();
    rig.type ("\n[" + juce::String::repeatedString ("n", 61) + "]\nlong name");
    const auto typed = editor.lyricsEditor.getText();
    rig.editor.reset();
    MessagePump::run (200);
    EXPECT_EQ (rig.puts(), 0u);

    auto& reopened = rig.openOnLyrics();
    EXPECT_EQ (reopened.lyricsEditor.getText(), typed);
    EXPECT_EQ (reopened.lyricsStatus, draftBack);
    rig.pressCtrlS (reopened);
    EXPECT_EQ (reopened.lyricsStatus, "Section names can be 60 characters at most.");
}

TEST (LyricsTab, SwitchingSongsKeepsTheDraftAndAViewSongIsNeverSaved)
{
    LyricsRig rig;
    rig.processor->lyricsDrafts.set ("s2", "[Verse]\nmy take on a shared song", 42);
    auto& editor = rig.openOnLyrics();
    rig.lyrics.setNextPutReply (FakeService::json (503, R"({"error": "busy"})"));
    rig.type ("\nbefore the switch");
    const auto typed = editor.lyricsEditor.getText();

    // To the shared song: the background save of s1 runs (and fails); s2 is read-only.
    rig.selectSongRow (1);
    ASSERT_TRUE (rig.waitLoaded());
    EXPECT_EQ (editor.lyricsVisit->songId, "s2");
    EXPECT_EQ (editor.lyricsEditor.getText(), "[Verse]\nPaper moon");
    EXPECT_TRUE (editor.lyricsEditor.isReadOnly());
    EXPECT_EQ (editor.lyricsStatus, "Shared with you to read only.");
    for (auto* b : { &editor.saveButton, &editor.scoreButton, &editor.rewriteButton })
        EXPECT_FALSE (b->isEnabled()) << b->getButtonText();
    ASSERT_TRUE (MessagePump::until ([&] { return rig.puts() == 1u; }));
    EXPECT_EQ (rig.processor->lyricsDrafts.get ("s1"), typed);

    // Nothing the user does saves the shared song.
    rig.pressCtrlS (editor);
    editor.saveLyrics (true, {});
    editor.runScore();
    editor.runRewrite();

    // Back to s1: the draft comes back over the loaded text.
    rig.selectSongRow (0);
    ASSERT_TRUE (rig.waitLoaded());
    EXPECT_EQ (editor.lyricsEditor.getText(), typed);
    EXPECT_EQ (editor.lyricsStatus, draftBack);
    EXPECT_TRUE (editor.isLyricsDirty());
    MessagePump::run (100);
    EXPECT_EQ (rig.puts ("s2"), 0u);
    EXPECT_EQ (rig.service.count ("POST", "/api/desktop/songs/s2/score"), 0u);
    EXPECT_EQ (rig.service.count ("POST", "/api/desktop/songs/s2/rewrite"), 0u);
    EXPECT_EQ (rig.processor->lyricsDrafts.get ("s2"), "[Verse]\nmy take on a shared song");
}

// A draft kept after a failed background save is what the next visit shows and what its
// Save sends, whether the window stayed open or was closed meanwhile, and an emptied text
// is a draft like any other.
TEST (LyricsTab, ADraftKeptAfterAFailedBackgroundSaveIsShownAndSavedByTheNextVisit)
{
    for (const auto& edited : { juce::String ("[Verse 1]\nrewritten"), juce::String() })
    {
        for (const bool reopened : { false, true })
        {
            SCOPED_TRACE ((edited.isEmpty() ? "emptied, " : "rewritten, ") + juce::String (reopened ? "window reopened" : "song switched"));
            LyricsRig rig;
            auto* editor = &rig.openOnLyrics();
            rig.lyrics.setNextPutReply (FakeService::json (503, R"({"error": "busy"})"));
            rig.retype (edited);

            if (reopened)
            {
                rig.editor.reset();
                ASSERT_TRUE (MessagePump::until ([&] { return rig.puts() == 1u && ! rig.processor->lyricsSaves.isSaving ("s1"); }));
                editor = &rig.openOnLyrics();
            }
            else
            {
                rig.selectSongRow (1);
                ASSERT_TRUE (rig.waitLoaded());
                ASSERT_TRUE (MessagePump::until ([&] { return rig.puts() == 1u && ! rig.processor->lyricsSaves.isSaving ("s1"); }));
                rig.selectSongRow (0);
                ASSERT_TRUE (rig.waitLoaded());
            }

            MessagePump::run (50);
            EXPECT_EQ (editor->lyricsEditor.getText(), edited);
            EXPECT_EQ (editor->lyricsStatus, draftBack);
            EXPECT_TRUE (editor->isLyricsDirty());
            EXPECT_EQ (editor->lyricsTab.getButtonText(), bullet);
            ASSERT_TRUE (editor->saveButton.isEnabled());

            rig.click (editor->saveButton);
            ASSERT_TRUE (rig.waitSaved());
            EXPECT_EQ (rig.puts(), 2u);
            EXPECT_EQ (rig.lyrics.text(), edited);
            EXPECT_EQ ((juce::int64) rig.lastPut()["baseUpdatedAt"], 5000000000123LL);
            EXPECT_EQ (editor->lyricsStatus, "Saved in TAMO.");
            EXPECT_FALSE (rig.processor->lyricsDrafts.contains ("s1"));
        }
    }
}

// Lyrics emptied on one visit and saved on the way out are no save of the next visit,
// which has saved nothing: when that save answers after the next visit loaded newer
// lyrics (changed in the browser meanwhile), the window does not take it for its own
// and show it as saved over them. The emptied draft stays shown and meets the conflict.
TEST (LyricsTab, AnEmptiedTextSavedByAnEarlierVisitIsNotTheNextVisitsOwnSave)
{
    LyricsRig rig;
    auto& editor = rig.openOnLyrics();
    rig.lyrics.setPutDelay (1500);
    rig.retype ("");
    rig.selectSongRow (1);
    ASSERT_TRUE (MessagePump::until ([&] { return rig.puts() == 1u; }));
    rig.lyrics.changeElsewhere (R"([{"id": "v1", "name": "Verse 1", "text": "From the browser"}])");
    const auto browserText = rig.lyrics.text();
    ASSERT_TRUE (rig.waitLoaded());
    rig.selectSongRow (0);
    ASSERT_TRUE (rig.waitLoaded());
    EXPECT_TRUE (editor.lyricsVisit->saving);

    ASSERT_TRUE (MessagePump::until ([&] { return ! editor.lyricsVisit->saving; }));
    MessagePump::run (50);
    EXPECT_EQ (editor.savedLyricsText, browserText);
    EXPECT_EQ (editor.lyricsUpdatedAt, 5000000000123LL);
    EXPECT_EQ (editor.lyricsEditor.getText(), "");
    EXPECT_TRUE (editor.isLyricsDirty());
    EXPECT_NE (editor.lyricsStatus, "Saved in TAMO.");

    rig.lyrics.setPutDelay (0);
    rig.click (editor.saveButton);
    ASSERT_TRUE (rig.waitForDialog());
    EXPECT_EQ (rig.lyrics.text(), browserText);
}

TEST (LyricsTab, LateAnswersFromAnEarlierVisitToTheSameSongAreDropped)
{
    LyricsRig rig;
    auto& editor = rig.openOnLyrics();

    // A save still running from the first visit ...
    rig.lyrics.setPutDelay (1500);
    rig.type ("\nfirst visit");
    const auto typed = editor.lyricsEditor.getText();
    rig.pressCtrlS (editor);
    rig.selectSongRow (1);
    ASSERT_TRUE (rig.waitLoaded());

    // ... and a slow load from the second: A, B, A, B, A.
    rig.lyrics.setGetDelay (1500);
    rig.selectSongRow (0);
    MessagePump::run (50);
    rig.selectSongRow (1);
    ASSERT_TRUE (rig.waitLoaded());
    rig.lyrics.setGetDelay (0);
    rig.lyrics.changeElsewhere (R"([{"id": "v1", "name": "Verse 1", "text": "Latest"}])");
    rig.selectSongRow (0);
    ASSERT_TRUE (rig.waitLoaded());

    // The save has not answered yet: its text is still a draft and comes back.
    EXPECT_EQ (editor.lyricsEditor.getText(), typed);
    EXPECT_EQ (editor.lyricsStatus, draftBack);
    EXPECT_EQ (editor.lyricsUpdatedAt, 5000000000123LL);

    // The first visit's save answer and the second visit's load arrive now: the window
    // ignores both (only the draft rule applies).
    MessagePump::run (2000);
    EXPECT_EQ (rig.gets(), 3u);
    EXPECT_EQ (editor.lyricsEditor.getText(), typed);
    EXPECT_EQ (editor.lyricsStatus, draftBack);
    EXPECT_EQ (editor.lyricsUpdatedAt, 5000000000123LL);
    EXPECT_TRUE (editor.isLyricsDirty());
    EXPECT_FALSE (rig.processor->lyricsDrafts.contains ("s1"));
}

// Typed on during a save, then away to another song and back while it is still on its
// way: the new visit sees the save, and what was typed goes next, on the version the save
// made, whether the user then saves more or leaves the song again.
TEST (LyricsTab, ASaveOnItsWayIsSeenByTheNextVisitAndTheTextTypedMeanwhileFollowsIt)
{
    for (const bool leaveAgain : { true, false })
    {
        SCOPED_TRACE (leaveAgain ? "left again" : "saved more");
        LyricsRig rig;
        auto& editor = rig.openOnLyrics();
        rig.lyrics.setPutDelay (600);

        rig.type ("\nsaved line");
        rig.pressCtrlS (editor.lyricsEditor);
        rig.type ("\ntyped during the save");
        const auto typed = editor.lyricsEditor.getText();

        rig.selectSongRow (1);
        ASSERT_TRUE (rig.waitLoaded());
        rig.selectSongRow (0);
        ASSERT_TRUE (rig.waitLoaded());
        EXPECT_TRUE (editor.lyricsVisit->saving);
        EXPECT_FALSE (editor.saveButton.isEnabled());
        EXPECT_EQ (editor.lyricsEditor.getText(), typed);

        if (leaveAgain)
        {
            rig.selectSongRow (1);
            ASSERT_TRUE (rig.waitLoaded());
            ASSERT_TRUE (MessagePump::until ([&] { return ! rig.processor->lyricsDrafts.contains ("s1"); }, 5000));
            EXPECT_EQ (rig.lyrics.text(), typed);
            EXPECT_EQ (rig.puts(), 2u);
            continue;
        }

        ASSERT_TRUE (MessagePump::until ([&] { return rig.lyrics.text() == typed && ! editor.lyricsVisit->saving; }, 5000));
        EXPECT_EQ (editor.savedLyricsText, typed);
        EXPECT_EQ (editor.lyricsUpdatedAt, rig.lyrics.version());
        EXPECT_FALSE (editor.isLyricsDirty());
        EXPECT_FALSE (rig.processor->lyricsDrafts.contains ("s1"));
        EXPECT_EQ (editor.lyricsStatus, "Saved in TAMO.");

        rig.lyrics.setPutDelay (0);
        rig.type ("\nand one more");
        rig.pressCtrlS (editor);
        ASSERT_TRUE (rig.waitSaved());
        EXPECT_EQ (editor.conflictDialog, nullptr);
        EXPECT_EQ (rig.lyrics.text(), editor.lyricsEditor.getText());
        EXPECT_EQ (rig.puts(), 3u);
    }
}

// A save and the text typed after it, both still on their way when the window closes:
// the next window, opened after they ended or while they run, shows the last text saved
// with the version it made, and its next save goes on that version.
TEST (LyricsTab, SavesThatEndWhileTheWindowIsClosedAreSeenWithTheirVersionByTheNextWindow)
{
    for (const bool waitClosed : { true, false })
    {
        SCOPED_TRACE (waitClosed ? "ended while closed" : "ended after reopening");
        LyricsRig rig;
        auto& editor = rig.openOnLyrics();
        rig.lyrics.setPutDelay (500);
        rig.type ("\nsaved line");
        rig.pressCtrlS (editor.lyricsEditor);
        rig.type ("\ntyped during the save");
        const auto typed = editor.lyricsEditor.getText();
        rig.editor.reset();

        if (waitClosed)
        {
            ASSERT_TRUE (MessagePump::until ([&] { return ! rig.processor->lyricsSaves.isSaving ("s1"); }));
        }

        auto& reopened = rig.openOnLyrics();
        ASSERT_TRUE (MessagePump::until ([&] { return ! rig.processor->lyricsSaves.isSaving ("s1") && ! reopened.lyricsVisit->saving; }));
        MessagePump::run (50);
        EXPECT_EQ (rig.puts(), 2u);
        EXPECT_EQ (rig.lyrics.text(), typed);
        EXPECT_EQ (reopened.lyricsEditor.getText(), typed);
        EXPECT_EQ (reopened.savedLyricsText, typed);
        EXPECT_EQ (reopened.lyricsUpdatedAt, rig.lyrics.version());
        EXPECT_FALSE (reopened.isLyricsDirty());
        EXPECT_FALSE (rig.processor->lyricsDrafts.contains ("s1"));

        rig.lyrics.setPutDelay (0);
        rig.type ("\nand one more");
        rig.pressCtrlS (reopened.lyricsEditor);
        ASSERT_TRUE (rig.waitSaved());
        EXPECT_EQ (reopened.conflictDialog, nullptr);
        EXPECT_EQ (reopened.lyricsStatus, "Saved in TAMO.");
        EXPECT_EQ (rig.lyrics.text(), reopened.lyricsEditor.getText());
    }
}

// The song's save chain on its own, without a window: texts handed in while a PUT is on
// its way wait; only the latest goes, on the version that PUT made. A conflict ends the
// chain, and what waited stays a draft.
TEST (LyricsSaves, OnlyTheLatestTextFollowsThePutOnItsWayAndAConflictEndsTheChain)
{
    for (const bool changedElsewhere : { false, true })
    {
        SCOPED_TRACE (changedElsewhere ? "changed elsewhere" : "saved");
        std::vector<LyricsSaves::Answer> answers;
        LyricsRig rig;
        auto& saves = rig.processor->lyricsSaves;
        auto& drafts = rig.processor->lyricsDrafts;
        const auto loaded = rig.lyrics.version();
        rig.lyrics.setPutDelay (300);

        if (changedElsewhere)
            rig.lyrics.changeElsewhere (R"([{"id": "v1", "name": "Verse 1", "text": "From the browser"}])");

        saves.setListener ([&answers] (const LyricsSaves::Answer& a) { answers.push_back (a); });
        const auto hand = [&] (const juce::String& text)
        {
            juce::String error;
            drafts.set ("s1", text, loaded);
            saves.save ("s1", text, parseLyricsSections (text, {}, error), loaded, false);
        };

        hand ("[Verse 1]\none");
        ASSERT_TRUE (MessagePump::until ([&] { return rig.puts() == 1u; }));
        hand ("[Verse 1]\ntwo");
        hand ("[Verse 1]\nthree");
        EXPECT_TRUE (saves.isSaving ("S1"));
        ASSERT_TRUE (MessagePump::until ([&] { return ! saves.isSaving ("s1") && answers.size() == (changedElsewhere ? 1u : 2u); }));
        MessagePump::run (100);

        if (changedElsewhere)
        {
            EXPECT_EQ (rig.puts(), 1u);
            EXPECT_EQ (answers[0].result.status, 409);
            EXPECT_EQ (rig.lyrics.text(), "[Verse 1]\nFrom the browser");
            EXPECT_EQ (drafts.getDraft ("s1").text, "[Verse 1]\nthree");
            EXPECT_EQ (saves.lastSaved ("s1").version, 0);
            continue;
        }

        EXPECT_EQ (rig.puts(), 2u);
        EXPECT_EQ ((juce::int64) rig.lastPut()["baseUpdatedAt"], loaded + 1000);
        EXPECT_EQ (rig.lyrics.text(), "[Verse 1]\nthree");
        ASSERT_EQ (answers.size(), 2u);
        EXPECT_EQ (answers[0].text, "[Verse 1]\none");
        EXPECT_EQ (answers[1].text, "[Verse 1]\nthree");
        EXPECT_TRUE (answers[1].result.ok());
        EXPECT_FALSE (drafts.contains ("s1"));
        EXPECT_EQ (saves.lastSaved ("s1").version, rig.lyrics.version());
        EXPECT_EQ (saves.lastSaved ("s1").text, "[Verse 1]\nthree");
    }
}

// Texts handed in while the chain's job still waits for a connection: the latest one goes,
// an empty one too. A text is folded into the PUT on its way only when that PUT is really
// out with that very text.
TEST (LyricsSaves, TheLatestTextGoesEvenWhenItIsEmptyAndNoPutIsOutYet)
{
    struct Case
    {
        const char* label;
        std::vector<juce::String> whileWaiting, whileOut;
        std::vector<juce::String> sent;
    };

    const Case cases[] = {
        { "cleared while waiting",            { "[Verse 1]\none", "" },  {},                    { "" } },
        { "cleared, then typed while waiting", { "", "[Verse 1]\none" }, {},                    { "[Verse 1]\none" } },
        { "the empty text on its way again",  { "" },                    { "" },                { "" } },
        { "another text, then the one out",   { "" },                    { "[Verse 1]\nx", "" }, { "" } },
        { "the one out, then another",        { "" },                    { "", "[Verse 1]\nx" }, { "", "[Verse 1]\nx" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        LyricsRig rig;
        auto& saves = rig.processor->lyricsSaves;
        const auto loaded = rig.lyrics.version();
        const auto hand = [&] (const juce::String& text)
        {
            juce::String error;
            rig.processor->lyricsDrafts.set ("s1", text, loaded);
            saves.save ("s1", text, parseLyricsSections (text, {}, error), loaded, false);
        };

        {
            HeldConnections held (rig);
            ASSERT_TRUE (held.waitHeld());
            for (const auto& text : c.whileWaiting)
                hand (text);
            MessagePump::run (100);
            EXPECT_EQ (rig.puts(), 0u);
            EXPECT_TRUE (saves.isSaving ("s1"));
            rig.lyrics.setPutDelay (300);
        }

        ASSERT_TRUE (MessagePump::until ([&] { return rig.puts() == 1u; }));
        for (const auto& text : c.whileOut)
            hand (text);
        ASSERT_TRUE (MessagePump::until ([&] { return ! saves.isSaving ("s1"); }));
        MessagePump::run (100);

        std::vector<juce::String> sent;
        for (const auto& r : rig.service.requests())
            if (r.method == "PUT")
                sent.push_back (sectionsToLyricsText (juce::JSON::parse (juce::String (r.body))["sections"]));
        EXPECT_EQ (sent, c.sent);
        EXPECT_EQ (rig.lyrics.text(), c.sent.back());
        EXPECT_FALSE (rig.processor->lyricsDrafts.contains ("s1"));
    }
}

// The user saves while every connection is busy, then clears the lyrics and goes to
// another song before the save could start: the cleared lyrics are what reaches the
// service, and what the song shows when the user comes back.
TEST (LyricsTab, LyricsClearedWhileASaveWaitsForAConnectionAreSavedEmpty)
{
    LyricsRig rig;
    auto& editor = rig.openOnLyrics();

    {
        HeldConnections held (rig);
        ASSERT_TRUE (held.waitHeld());
        rig.type ("\nsaved first");
        rig.pressCtrlS (editor.lyricsEditor);
        EXPECT_TRUE (editor.lyricsVisit->saving);
        rig.retype ("");
        rig.selectSongRow (1);
        MessagePump::run (100);
        EXPECT_EQ (rig.puts(), 0u);
        EXPECT_EQ (rig.processor->lyricsDrafts.getDraft ("s1").text, "");
        EXPECT_TRUE (rig.processor->lyricsDrafts.contains ("s1"));
    }

    ASSERT_TRUE (rig.waitLoaded());
    ASSERT_TRUE (MessagePump::until ([&] { return ! rig.processor->lyricsSaves.isSaving ("s1"); }));
    MessagePump::run (100);
    EXPECT_EQ (rig.puts(), 1u);
    EXPECT_EQ (rig.lastPut()["sections"].size(), 0);
    EXPECT_EQ (rig.lyrics.text(), "");
    EXPECT_FALSE (rig.processor->lyricsDrafts.contains ("s1"));

    rig.selectSongRow (0);
    ASSERT_TRUE (rig.waitLoaded());
    EXPECT_EQ (editor.lyricsEditor.getText(), "");
    EXPECT_EQ (editor.lyricsStatus, "");
    EXPECT_FALSE (editor.isLyricsDirty());
    EXPECT_EQ (editor.lyricsUpdatedAt, rig.lyrics.version());
}

TEST (LyricsTab, AfterA401AndANewLinkTheSongsLyricsLoadAgainWithTheDraft)
{
    LyricsRig rig;
    auto& editor = rig.openOnLyrics();
    rig.lyrics.setNextPutReply (FakeService::json (503, "{}"));   // the background save on the switch fails
    rig.type ("\nkept through the sign-out");
    const auto typed = editor.lyricsEditor.getText();

    // The next load of s1 answers 401: the token is gone, the window signs out.
    rig.service.on ("GET", "/api/desktop/songs/s1/lyrics", FakeService::json (401, R"({"error": "no"})"));
    editor.selectSong ("s2");
    editor.selectSong ("s1");
    ASSERT_TRUE (rig.waitFor (EditorState::signedOut));
    EXPECT_EQ (rig.processor->lyricsDrafts.get ("s1"), typed);

    // Linked again: the same song comes back on the Lyrics tab and its lyrics load, draft and all.
    rig.lyrics.serve (rig.service, "s1");
    rig.processor->api.setToken ("tok-2");
    editor.start();
    ASSERT_TRUE (rig.waitFor (EditorState::connected));
    EXPECT_TRUE (MessagePump::until ([&] { return editor.lyricsEditor.getText() == typed; }, 5000))
        << editor.lyricsEditor.getText();
    EXPECT_EQ (editor.lyricsStatus, draftBack);
    EXPECT_FALSE (editor.lyricsEditor.isReadOnly());
    EXPECT_TRUE (editor.saveButton.isEnabled());
    EXPECT_TRUE (editor.scoreButton.isEnabled());
}

TEST (LyricsTab, LyricsNeverSavedAskForTheCurrentVersionBeforeTheyAreSaved)
{
    const juce::String browserText = "[Verse]\nFrom the browser";

    for (bool changedElsewhere : { false, true })
    {
        SCOPED_TRACE (changedElsewhere ? "saved elsewhere meanwhile" : "still never saved");
        LyricsRig rig;
        FakeLyrics fresh { "[]", 0 };
        fresh.serve (rig.service, "s1");
        auto& editor = rig.openOnLyrics();
        ASSERT_EQ (editor.lyricsUpdatedAt, 0);

        rig.type ("[Verse 1]\nfirst words");
        const auto typed = editor.lyricsEditor.getText();
        if (changedElsewhere)
            fresh.changeElsewhere (R"([{"id": "b1", "name": "Verse", "text": "From the browser"}])");

        rig.pressCtrlS (editor);

        if (! changedElsewhere)
        {
            ASSERT_TRUE (MessagePump::until ([&] { return editor.lyricsStatus == "Saved in TAMO."; }));
            EXPECT_EQ (rig.gets(), 2u);   // the load, then the version check
            EXPECT_EQ (rig.puts(), 1u);
            EXPECT_TRUE (rig.lastPut()["baseUpdatedAt"].isVoid());
            EXPECT_EQ (fresh.text(), typed);
            continue;
        }

        // A version appeared: the conflict, and nothing overwritten.
        ASSERT_TRUE (rig.waitForDialog());
        EXPECT_EQ (editor.lyricsStatus, conflictText);
        EXPECT_EQ (rig.puts(), 0u);
        EXPECT_EQ (fresh.text(), browserText);
        EXPECT_TRUE (editor.saveButton.isEnabled());

        editor.conflictDialog->triggerButtonClick ("Load from TAMO");
        ASSERT_TRUE (MessagePump::until ([&] { return editor.lyricsEditor.getText() == browserText; }));
        EXPECT_EQ (editor.lyricsUpdatedAt, fresh.version());
        EXPECT_FALSE (rig.processor->lyricsDrafts.contains ("s1"));
    }

    // A draft written before the song had lyrics, put back over a version saved since:
    // its save meets the conflict too.
    LyricsRig rig;
    rig.processor->lyricsDrafts.set ("s1", "[Verse 1]\nwritten before any save", 0);
    auto& editor = rig.openOnLyrics();
    ASSERT_EQ (editor.lyricsStatus, draftBack);
    rig.pressCtrlS (editor);
    ASSERT_TRUE (rig.waitForDialog());
    EXPECT_EQ (rig.puts(), 0u);
    EXPECT_EQ (rig.lyrics.text(), "[Verse 1]\nCity lights\nfading out\n\n[Chorus]\nDrive all night");

    editor.conflictDialog->triggerButtonClick ("Keep mine");
    ASSERT_TRUE (MessagePump::until ([&] { return rig.lyrics.text() == "[Verse 1]\nwritten before any save"; }));
}

// The conflict dialog is a window of its own: it wears the window's look (its surface,
// outline and buttons, its icon drawn whole), and its keys stay as they were.
TEST (LyricsTab, TheConflictDialogWearsTheWindowsLook)
{
    LyricsRig rig;
    auto& editor = rig.openOnLyrics();
    rig.lyrics.changeElsewhere (R"([{"id": "v1", "name": "Verse 1", "text": "Changed in the browser"}])");
    rig.type ("\nmine");
    rig.pressCtrlS (editor.lyricsEditor);
    ASSERT_TRUE (rig.waitForDialog());

    auto& dialog = *editor.conflictDialog;
    const auto image = dialog.createComponentSnapshot (dialog.getLocalBounds(), true, 1.0f);
    const int w = image.getWidth(), h = image.getHeight();

    EXPECT_EQ (Contrast::commonest (image, image.getBounds()).getARGB(), Palette::window);
    EXPECT_EQ (image.getPixelAt (0, h / 2).getARGB(), Palette::outline);
    EXPECT_EQ (image.getPixelAt (w / 2, 0).getARGB(), Palette::outline);

    // The warning icon in the accent colour, whole: clear of every edge.
    juce::Rectangle<int> icon;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (image.getPixelAt (x, y).getARGB() == Palette::accent)
                icon = icon.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : icon.getUnion ({ x, y, 1, 1 });
    EXPECT_GT (icon.getWidth(), 20);
    EXPECT_TRUE (image.getBounds().reduced (8).contains (icon)) << icon.toString();

    // Its buttons are the window's plain buttons, readable, inside the dialog.
    int buttons = 0;
    for (auto* child : dialog.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
        {
            SCOPED_TRACE (button->getButtonText());
            ++buttons;
            EXPECT_TRUE (image.getBounds().reduced (8).contains (button->getBounds()));
            EXPECT_EQ (Contrast::commonest (image, button->getBounds().reduced (4)).getARGB(), Palette::panel);
            EXPECT_GE (Contrast::ofTextIn (image, button->getBounds().reduced (4)), 4.5);

            if (button->getButtonText() == "Keep mine")
            {
                EXPECT_EQ (button->getCommandID(), 1);
                EXPECT_TRUE (button->isRegisteredForShortcut (juce::KeyPress (juce::KeyPress::returnKey)));
                EXPECT_TRUE (button->isRegisteredForShortcut (juce::KeyPress ('k')));
            }
            else
            {
                EXPECT_EQ (button->getCommandID(), 2);
                EXPECT_TRUE (button->isRegisteredForShortcut (juce::KeyPress ('l')));
                EXPECT_FALSE (button->isRegisteredForShortcut (juce::KeyPress (juce::KeyPress::escapeKey)));
            }
        }
    EXPECT_EQ (buttons, 2);

    static_cast<juce::Component&> (dialog).keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_TRUE (MessagePump::until ([&] { return editor.conflictDialog == nullptr; }));
}

// The background save (the window closed, another song chosen) of lyrics never saved
// asks for the current version too: one saved elsewhere meanwhile is not overwritten,
// and the draft stays, to meet the conflict on its next save.
TEST (LyricsTab, ABackgroundSaveOfLyricsNeverSavedOverwritesNoVersionSavedElsewhere)
{
    const juce::String browserText = "[Verse]\nFrom the browser";

    for (bool changedElsewhere : { false, true })
    {
        for (bool closeWindow : { true, false })
        {
            SCOPED_TRACE (juce::String (changedElsewhere ? "saved elsewhere meanwhile" : "still never saved")
                          + (closeWindow ? ", window closed" : ", another song chosen"));
            LyricsRig rig;
            FakeLyrics fresh { "[]", 0 };
            fresh.serve (rig.service, "s1");
            auto& editor = rig.openOnLyrics();
            ASSERT_EQ (editor.lyricsUpdatedAt, 0);

            rig.type ("[Verse 1]\nwritten here first");
            const auto typed = editor.lyricsEditor.getText();
            if (changedElsewhere)
                fresh.changeElsewhere (R"([{"id": "b1", "name": "Verse", "text": "From the browser"}])");

            const auto getsBefore = rig.gets();
            if (closeWindow)
                rig.editor.reset();
            else
                editor.selectSong ("s2");

            // The version check is the second GET of s1; the save, if any, follows it.
            ASSERT_TRUE (MessagePump::until ([&] { return rig.gets() > getsBefore; }));

            if (! changedElsewhere)
            {
                ASSERT_TRUE (MessagePump::until ([&] { return ! rig.processor->lyricsDrafts.contains ("s1"); }));
                EXPECT_EQ (rig.puts(), 1u);
                EXPECT_TRUE (rig.lastPut()["baseUpdatedAt"].isVoid());
                EXPECT_EQ (fresh.text(), typed);
                continue;
            }

            // Nothing is sent: the browser's text stays, and so does the draft, still
            // edited against no version.
            MessagePump::run (300);
            EXPECT_EQ (rig.puts(), 0u);
            EXPECT_EQ (fresh.text(), browserText);
            const auto draft = rig.processor->lyricsDrafts.getDraft ("s1");
            EXPECT_EQ (draft.text, typed);
            EXPECT_EQ (draft.baseUpdatedAt, 0);
        }
    }
}
