// Writes a PNG of every screen of the window, at the default size and at both size
// limits, into the folder given as the first argument. Each screen is reached
// through the real flow against a fake service.
#include "EditorRig.h"
#include "editor/EditorTexts.h"
#include "editor/NewTakeHints.h"
#include "editor/ScorePanel.h"
#include "editor/TamoLook.h"
#include "XErrors.h"

#include <iostream>
#include <vector>

namespace
{
    // Fixed reply to the link request, so Connect leads to the awaiting-approval screen.
    const std::string linkAnswer = R"({"code": "ABCD-1234", "poll": "p-1", "path": "/link/approve?c=ABCD", "expiresIn": 600})";

    bool write (const juce::Image& image, const juce::File& folder, const juce::String& name)
    {
        // The old file is deleted first because juce::FileOutputStream writes onto the end of an
        // existing file.
        const auto file = folder.getChildFile (name + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        // Fails on a stream that did not open, a null image or a PNG that could not be encoded,
        // reporting the path on stderr; on success the path goes to stdout.
        if (! out.openedOk() || image.isNull() || ! juce::PNGImageFormat().writeImageToStream (image, out))
        {
            std::cerr << "could not write " << file.getFullPathName() << "\n";
            return false;
        }
        std::cout << file.getFullPathName() << "\n";
        return true;
    }

    bool save (EditorRig& rig, const juce::File& folder, const juce::String& name)
    {
        // The default size first, then the two size limits; the window returns to the default
        // afterwards so the next screen starts from it.
        const juce::Point<int> sizes[] = { { 920, 620 }, { 720, 560 }, { 1600, 1200 } };
        for (auto size : sizes)
        {
            rig.editor->setSize (size.x, size.y);
            // A short pump lets the resize lay out and repaint before the snapshot is taken.
            MessagePump::run (20);
            // Each size gets its own file, named like "signed-out-920x620.png".
            const auto file = folder.getChildFile (name + "-" + juce::String (size.x) + "x" + juce::String (size.y) + ".png");
            file.deleteFile();
            juce::FileOutputStream out (file);
            juce::PNGImageFormat png;
            if (! out.openedOk() || ! png.writeImageToStream (rig.snapshot(), out))
            {
                std::cerr << "could not write " << file.getFullPathName() << "\n";
                return false;
            }
            std::cout << file.getFullPathName() << "\n";
        }
        rig.editor->setSize (920, 620);
        return true;
    }
}

int main (int argc, char** argv)
{
    ignoreXErrors();   // the conflict dialog is a window of its own
    // Starts JUCE's GUI and message loop for the life of main; the components and the pumping
    // below need it.
    juce::ScopedJuceInitialiser_GUI juce;
    // The first argument names the folder, relative to the working directory; without one,
    // "screenshots" is used.
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile (argc > 1 ? argv[1] : "screenshots");
    folder.createDirectory();
    // Each write is folded in, so any failed file makes the exit code 1.
    bool ok = true;

    {
        // No token: the window opens signed out.
        EditorRig rig;
        rig.service.on ("POST", "/api/desktop/link", FakeService::json (200, linkAnswer));
        // A 202 to each poll keeps the window waiting for approval, so the screen stays put for
        // the snapshot.
        rig.service.on ("POST", "/api/desktop/poll", FakeService::json (202, "{}"));
        auto& editor = rig.open();
        ok &= save (rig, folder, "signed-out");

        editor.showSignedOut (EditorTexts::disconnected());
        ok &= save (rig, folder, "signed-out-message");

        rig.click (editor.connectButton);
        rig.waitFor (EditorState::awaitingApproval);
        ok &= save (rig, folder, "awaiting-approval");
        // Cancelling returns to the signed-out screen, so the next Connect starts afresh.
        rig.click (editor.cancelButton);

        // No browser could be opened: the approval page's address to open by hand.
        rig.browserOpens = false;
        rig.click (editor.connectButton);
        rig.waitFor (EditorState::awaitingApproval);
        ok &= save (rig, folder, "awaiting-approval-no-browser");
        rig.click (editor.cancelButton);

        // browserOpens is still false here, hence the file's name.
        rig.click (editor.createAccountButton);
        rig.waitFor (EditorState::awaitingApproval);
        ok &= save (rig, folder, "awaiting-approval-no-browser-new-account");
        rig.click (editor.cancelButton);
    }
    {
        // With a token the window fetches the account first; the 503 arrives after 1.5 s, so the
        // loading screen is caught before it and the unreachable screen after.
        EditorRig rig ("tok");
        auto slow = FakeService::json (503, R"({"error": "TAMO is down for maintenance. Try again in a few minutes."})");
        slow.delayMs = 1500;
        rig.service.on ("GET", "/api/desktop/me", slow);
        rig.open();
        ok &= save (rig, folder, "loading");
        rig.waitFor (EditorState::unreachable);
        ok &= save (rig, folder, "unreachable");
    }
    {
        EditorRig rig ("tok");
        rig.serveAccount();
        rig.serveSongs();
        // Host tempo, position and transport state shown in the take line; 121 differs from the
        // take's 120 until the tempo-match shot below.
        rig.processor->hostBpm = 121.0;
        rig.processor->hostTimeSeconds = 12.5;
        rig.processor->hostPlaying = true;
        auto& editor = rig.open();
        rig.waitFor (EditorState::connected);
        ok &= save (rig, folder, "connected-takes");

        // A song without takes: nothing to record onto, the Record button disabled.
        editor.songList.selectRow (1);
        MessagePump::run (150);
        ok &= save (rig, folder, "connected-takes-no-takes");
        editor.songList.selectRow (0);
        MessagePump::run (150);

        // The take line follows the DAW: now at the take's tempo.
        rig.processor->hostBpm = 120.0;
        MessagePump::run (150);
        ok &= save (rig, folder, "connected-takes-tempo-matches");
        rig.processor->hostBpm = 121.0;
        MessagePump::run (150);

        // Open in studio with no browser to open the page.
        rig.browserOpens = false;
        // With no browser the studio page cannot open, and the window says so.
        rig.click (editor.studioButton);
        MessagePump::run (400);
        ok &= save (rig, folder, "connected-takes-studio-not-opened");
        rig.browserOpens = true;
        rig.click (editor.studioButton);
        MessagePump::run (400);

        // A long status with a long path, to show how the card wraps it.
        rig.processor->setStatus ("Couldn't send the take. Your recording is kept at /home/someone/.cache/tmp/a-very-long-folder-name-that-goes-on/TAMO vocal 2026-12-12 18.02.33.wav so you can try again.");
        ok &= save (rig, folder, "connected-takes-long-status");

        editor.setTab (1);
        ok &= save (rig, folder, "connected-lyrics");
    }
    {
        // The Lyrics tab with a score and an unsaved edit (the score then reads as stale).
        EditorRig rig ("tok");
        rig.serveAccount();
        rig.serveSongs();
        // The lyrics come with a stored score, so the Lyrics tab opens with the card filled.
        rig.service.on ("GET", "/api/desktop/songs/s1/lyrics", FakeService::json (200, R"({
            "sections": [
                { "id": "v1", "name": "Verse 1", "text": "City lights are fading out behind us\nThe river holds the last of the sun\nEvery empty line we drove along\nLeads back to where we begun" },
                { "id": "c1", "name": "Chorus", "text": "We run again tonight, we never fall\nNight drive, night drive\nWe run again tonight, we never fall" },
                { "id": "b1", "name": "Bridge", "text": "Slow down, slow down\nLet the engine hum" } ],
            "updatedAt": 5000000000123, "access": "owner",
            "score": { "hitPotential": 87, "band": { "label": "Strong contender" },
                       "hookLine": "We run again tonight, we never fall",
                       "hookStrength": 82, "replayValue": 64, "virality": 45, "humanFeel": 91, "originality": 30,
                       "strengths": [ "The chorus lands on the title every time.",
                                      "Concrete images in the first verse: the river, the city lights, the empty line." ],
                       "tips": [
                           { "label": "Sharpen the bridge", "message": "m", "instruction": "Cut the second line so the lift into the chorus is quicker.", "section": "Bridge", "severity": "HIGH" },
                           { "label": "", "message": "Vary the verse rhythm", "instruction": "Three lines in a row start on the same word.", "section": "Verse 1", "severity": "MEDIUM" } ] } })"));
        auto& editor = rig.open();
        rig.waitFor (EditorState::connected);
        editor.setTab (1);
        // Waits until the lyrics of a song are loaded.
        MessagePump::until ([&] { return editor.lyricsVisit->songId.isNotEmpty() && ! editor.lyricsVisit->loading; });
        ok &= save (rig, folder, "connected-lyrics-scored");

        editor.lyricsEditor.moveCaretToEnd();
        // An edit after the score marks the card stale.
        editor.lyricsEditor.insertTextAtCaret ("\nAnd let it run");
        MessagePump::run (50);
        ok &= save (rig, folder, "connected-lyrics-unsaved");

        // Saving meets a change made elsewhere: the conflict dialog, on its own.
        rig.service.on ("PUT", "/api/desktop/songs/s1/lyrics", FakeService::json (409, R"({"sections": [], "updatedAt": 1})"));
        editor.saveLyrics (false, {});
        MessagePump::until ([&] { return editor.conflictDialog != nullptr; });
        // The dialog is its own window, so it is captured on its own as well as with the window
        // behind it.
        if (auto* dialog = editor.conflictDialog.get())
            ok &= write (dialog->createComponentSnapshot (dialog->getLocalBounds(), true, 1.0f), folder, "conflict-dialog");
        ok &= save (rig, folder, "connected-lyrics-conflict");
    }

    {
        // A take whose channels are all here: "Drag all channels"; a new take being asked
        // for, its button busy.
        EditorRig rig ("tok");
        rig.serveAccount();
        // One take with mix, vocal and drums files.
        rig.service.on ("GET", "/api/desktop/songs", FakeService::json (200, R"([{"id": "s1", "title": "Night Drive", "genre": "Pop", "access": "owner",
            "takes": [{"id": "t1", "number": 1, "bpm": 120, "key": "A minor", "files": [
                {"kind": "mix", "name": "Mix", "file": "f1"}, {"kind": "vocal", "name": "Lead", "file": "f2"},
                {"kind": "drums", "name": "Drums", "file": "f3"}]}]}])"));
        // The audio request answers only after 3 s, so the New take button is caught busy.
        auto slow = FakeService::json (200, R"({"ok": true})");
        slow.delayMs = 3000;
        rig.service.on ("POST", "/api/audio", slow);

        // Lead and Drums files, in two formats each, in the song's folder under the rig's home,
        // named as the take's channels are.
        const auto songFolder = rig.home.home().getChildFile ("Music/TAMO/Night Drive");
        songFolder.createDirectory();
        for (auto* name : { "Lead", "Drums" })
            for (auto* extension : { ".wav", ".mp3" })
                songFolder.getChildFile (juce::String ("Night Drive - Take 1 - ") + name + " - 120 BPM - A minor" + extension)
                          .replaceWithText ("x");

        auto& editor = rig.open();
        rig.waitFor (EditorState::connected);
        // Rescans the folder so the window sees the files just made.
        editor.rebuildFiles();
        MessagePump::run (100);
        ok &= save (rig, folder, "connected-takes-channels-here");

        editor.notesEditor.setText ("lofi, tape hiss");
        rig.click (editor.newTakeButton);
        ok &= save (rig, folder, "connected-takes-new-take-busy");
    }
    {
        // Lyrics while a score runs (its button busy), and the rewrite menu.
        EditorRig rig ("tok");
        rig.serveAccount();
        rig.serveSongs();
        rig.service.on ("GET", "/api/desktop/songs/s1/lyrics", FakeService::json (200, R"({
            "sections": [ { "id": "v1", "name": "Verse 1", "text": "City lights are fading out behind us\nThe river holds the last of the sun" },
                          { "id": "c1", "name": "Chorus", "text": "We run again tonight, we never fall" } ],
            "updatedAt": 5000000000123, "access": "owner" })"));
        // The score answers only after 3 s, so the busy score button is caught.
        auto slowScore = FakeService::json (200, R"({"hitPotential": 70, "band": {"label": "Promising"}})");
        slowScore.delayMs = 3000;
        rig.service.on ("POST", "/api/desktop/songs/s1/score", slowScore);
        rig.service.on ("POST", "/api/desktop/songs/s1/rewrite", FakeService::json (200, R"({"options": [
            { "label": "Tighter", "text": "City lights go dark behind us\nThe river keeps the sun" },
            { "label": "More images", "text": "Neon bleeding out behind us\nThe river swallows the sun" } ]})"));

        auto& editor = rig.open();
        rig.waitFor (EditorState::connected);
        editor.setTab (1);
        MessagePump::until ([&] { return editor.lyricsVisit.isLive() && ! editor.lyricsVisit->loading; });
        // On the desktop so the rewrite menu opens as a window of its own.
        editor.addToDesktop (0);
        editor.setVisible (true);

        rig.click (editor.scoreButton);
        ok &= save (rig, folder, "connected-lyrics-scoring");

        auto& desktop = juce::Desktop::getInstance();
        // Windows already present are noted; any new one after the rewrite click is the menu.
        juce::Array<juce::Component*> windows;
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            windows.add (desktop.getComponent (i));
        rig.click (editor.rewriteButton);
        MessagePump::until ([&] { return desktop.getNumComponents() > windows.size(); });
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* menu = desktop.getComponent (i); ! windows.contains (menu))
                ok &= write (menu->createComponentSnapshot (menu->getLocalBounds(), true, 1.0f), folder, "rewrite-menu");
        // The menu is dismissed and the editor taken off the desktop before the rig is destroyed.
        juce::PopupMenu::dismissAllActiveMenus();
        MessagePump::run (100);
        editor.removeFromDesktop();
    }

    {
        // The Takes tab with the record card in each recorder state, and with a message.
        EditorRig rig ("tok");
        rig.serveAccount();
        rig.serveSongs();
        auto& editor = rig.open();
        rig.waitFor (EditorState::connected);

        // Armed for real, so that the card names the take that records.
        editor.recordClicked();

        // Each recorder state paired with the status text the card shows in it.
        const std::pair<int, const char*> states[] = {
            { TamoProcessor::armed, "Armed on take 1. Press play in your DAW and sing; stop the DAW to finish." },
            { TamoProcessor::recording, "Armed on take 1. Press play in your DAW and sing; stop the DAW to finish." },
            { TamoProcessor::sending, "Sending 12.4 s of vocal to take 1\xe2\x80\xa6" },
            { TamoProcessor::idle, "Your vocal is on take 1 in TAMO, starting at 3.77 s. Open the studio to mix it." },
            { TamoProcessor::failed, "Upload failed. Your recording was kept at /tmp/TAMO vocal 2026-12-12 18.02.33.wav" } };

        for (auto& [recordState, status] : states)
        {
            // The state is stored into the processor directly, without the audio thread, and the
            // pump lets the window show it.
            rig.processor->recordState.store (recordState);
            rig.processor->setStatus (juce::String::fromUTF8 (status));
            MessagePump::run (250);
            // Named by the state's numeric value.
            ok &= save (rig, folder, "record-card-" + juce::String (recordState));
        }

        // A take whose file could not be written in full: the longest status the card shows.
        rig.processor->setStatus ("Couldn't write the whole recording (No space left on device), so it was not sent. "
                                  "What was written is kept at /tmp/TAMO vocal 2026-12-12 18.02.33.wav");
        MessagePump::run (250);
        ok &= save (rig, folder, "record-card-write-failed");

        // A stopped take lasts one processor tick: its button is drawn straight away.
        {
            // The stopping state is drawn straight onto the button and written once, at the
            // default size only, without going through save.
            editor.updateRecordButton (TamoProcessor::stopping);
            const auto file = folder.getChildFile ("record-card-4-920x620.png");
            file.deleteFile();
            juce::FileOutputStream out (file);
            ok &= out.openedOk() && juce::PNGImageFormat().writeImageToStream (rig.snapshot(), out);
        }

        // A take that the DAW's jump ended, sent with what came before the jump.
        rig.processor->recordState.store (TamoProcessor::idle);
        rig.processor->setStatus ("Your DAW jumped to another place on its timeline, so the take ended there. "
                                  "Your vocal is on take 1 in TAMO, starting at 3.77 s. Open the studio to mix it.");
        MessagePump::run (250);
        ok &= save (rig, folder, "record-card-jumped");

        // A jump during the pre-roll: nothing sent, the take kept.
        rig.processor->recordState.store (TamoProcessor::failed);
        rig.processor->setStatus ("Your DAW jumped during its pre-roll or count-in, before the take had a place on its "
                                  "timeline, so nothing was sent. Your recording was kept at /tmp/TAMO vocal 2026-12-12 18.02.33.wav");
        MessagePump::run (250);
        ok &= save (rig, folder, "record-card-pre-roll-jump");

        // A restored state that named another take cancelled the armed one.
        rig.processor->recordState.store (TamoProcessor::idle);
        rig.processor->setStatus ("Your DAW loaded another take, so the armed take was cancelled. Press Record again to "
                                  "record onto this one.");
        MessagePump::run (250);
        ok &= save (rig, folder, "record-card-cancelled-by-restore");

        // The window's own message, shown on the record card.
        editor.setMessage ("This song is shared with you to listen only, so you can't add a vocal.");
        MessagePump::run (250);
        ok &= save (rig, folder, "record-card-refusal");

        // A new take ready while a take records: the window's message over the recorder's status.
        rig.processor->recordState.store (TamoProcessor::recording);
        rig.processor->setStatus ("Armed on take 1. Press play in your DAW and sing; stop the DAW to finish.");
        // The window's message is set over a recording status, to show which one the card shows.
        editor.setMessage (NewTakeHints::ready());
        MessagePump::run (250);
        ok &= save (rig, folder, "record-card-new-take-while-recording");

        // That take's upload then fails: the newest outcome takes the card from the message.
        rig.processor->recordState.store (TamoProcessor::failed);
        rig.processor->setStatus ("Upload failed. Your recording was kept at /tmp/TAMO vocal 2026-12-12 18.02.33.wav");
        MessagePump::run (250);
        ok &= save (rig, folder, "record-card-failed-after-new-take");
        rig.processor->disarm();   // the armed take's file goes
    }
    {
        // The armed take goes with the take the window shows: armed on take 1, the user picks
        // take 2, then a song shared to listen only, which cancels it. A take that records
        // keeps its take while the window moves on, and the card names it.
        EditorRig rig ("tok");
        rig.serveAccount();
        // Two takes on an owned song, and a second song shared to listen only.
        rig.service.on ("GET", "/api/desktop/songs", FakeService::json (200, R"([
            {"id": "s1", "title": "Night Drive", "genre": "Pop", "access": "owner",
             "takes": [{"id": "t1", "number": 1, "bpm": 120, "key": "A minor",
                        "files": [{"kind": "mix", "name": "Mix", "file": "f1"}]},
                       {"id": "t2", "number": 2, "bpm": 96,
                        "files": [{"kind": "mix", "name": "Mix", "file": "f2"}]}]},
            {"id": "s2", "title": "Paper Moon", "genre": "Folk", "access": "view",
             "takes": [{"id": "t5", "number": 4, "files": [{"kind": "mix", "name": "Mix", "file": "f5"}]}]}])"));
        auto& editor = rig.open();
        rig.waitFor (EditorState::connected);

        editor.recordClicked();
        // Picks take 2 with a synchronous notification, so the change is handled before the pump.
        editor.takeBox.setSelectedItemIndex (1, juce::sendNotificationSync);
        MessagePump::run (250);
        ok &= save (rig, folder, "record-card-armed-after-take-change");

        // Selecting the listen-only song cancels the armed take.
        editor.songList.selectRow (1);
        MessagePump::run (250);
        ok &= save (rig, folder, "record-card-cancelled-listen-only");

        editor.songList.selectRow (0);
        editor.takeBox.setSelectedItemIndex (1, juce::sendNotificationSync);
        editor.recordClicked();
        // Marks the take as recording while take 1 is then shown, so the card still names the
        // recording take.
        rig.processor->recordState.store (TamoProcessor::recording);   // as the audio thread starts it
        editor.takeBox.setSelectedItemIndex (0, juce::sendNotificationSync);
        MessagePump::run (250);
        ok &= save (rig, folder, "record-card-recording-another-take-shown");

        // The recorder is set back to armed before disarm.
        rig.processor->recordState.store (TamoProcessor::armed);
        rig.processor->disarm();
    }
    {
        // The score card on its own in four states: no score, a score, a stale score being
        // scored again, and a stale score in a narrow panel.
        const auto score = juce::JSON::parse (R"({
            "hitPotential": 87, "band": { "label": "Strong contender" },
            "hookLine": "We run again tonight, we never fall",
            "hookStrength": 82, "replayValue": 64, "virality": 45, "humanFeel": 91, "originality": 30,
            "strengths": [ "The chorus lands on the title every time.",
                           "Concrete images in the first verse: the river, the city lights, the empty line." ],
            "tips": [
                { "label": "Sharpen the pre-chorus", "instruction": "Cut the second line so the lift into the chorus is quicker.", "section": "Pre-Chorus", "severity": "HIGH" },
                { "label": "", "message": "Vary the verse rhythm", "instruction": "Three lines in a row start on the same word.", "section": "Verse 2", "severity": "MEDIUM" },
                { "label": "Name the place", "instruction": "A real street name makes the bridge feel lived in.", "section": "", "severity": "LOW" } ] })");

        // Each card has its own width; 200 shows a stale score in a narrow panel.
        struct State { juce::var score; bool stale, scoring; int width; };
        const State states[] { { {}, false, false, 240 }, { score, false, false, 340 },
                               { score, true, true, 340 }, { score, true, false, 200 } };

        std::vector<juce::Image> cards;
        // Left margin 16, then each card's width plus a 16 px gap: 16 + 256 + 356 + 356 + 216 =
        // 1200.
        int total = 16, tallest = 0;

        for (const auto& s : states)
        {
            ScorePanel panel;
            panel.setScore (s.score, s.stale);
            panel.scoring = s.scoring;
            const int height = panel.paintOrMeasure (nullptr, s.width);
            panel.setBounds (0, 0, s.width, height);
            // At least one pixel tall, since an image needs a positive height.
            juce::Image card (juce::Image::ARGB, s.width, juce::jmax (1, height), true);
            juce::Graphics g (card);
            panel.paintOrMeasure (&g, s.width);
            cards.push_back (card);
            total += s.width + 16;
            tallest = juce::jmax (tallest, height);
        }

        // 16 px of margin above and below the tallest card.
        juce::Image sheet (juce::Image::ARGB, total, tallest + 32, true);
        {
            juce::Graphics g (sheet);
            g.fillAll (juce::Colour (Palette::window));
            int x = 16;

            for (const auto& card : cards)
            {
                g.drawImageAt (card, x, 16);
                x += card.getWidth() + 16;
            }
        }

        const auto file = folder.getChildFile ("score-panel.png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        ok &= out.openedOk() && juce::PNGImageFormat().writeImageToStream (sheet, out);
        std::cout << file.getFullPathName() << "\n";
    }

    return ok ? 0 : 1;
}
