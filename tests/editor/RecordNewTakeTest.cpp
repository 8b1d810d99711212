#include "EditorRig.h"
#include "AllocationCounter.h"
#include "MovingPlayHead.h"
#include "PaintedText.h"
#include "RecorderProbe.h"
#include "editor/EditorTexts.h"
#include "editor/NewTakeHints.h"
#include "editor/RecordCardTexts.h"

#include <atomic>
#include <mutex>
#include <thread>

// The record card and "REC new take" driven through the window, against the fake service.

namespace
{
    const std::string songsBefore = R"([
        {"id": "s1", "title": "Night Drive", "genre": "Pop", "access": "owner",
         "takes": [{"id": "t1", "number": 1, "bpm": 120, "key": "A minor",
                    "files": [{"kind": "mix", "name": "Mix", "file": "f1"},
                              {"kind": "vocal", "name": "Lead", "file": "f1v"}]}]},
        {"id": "s2", "title": "Paper Moon", "genre": "Folk", "access": "view",
         "takes": [{"id": "t5", "number": 4, "files": [{"kind": "mix", "name": "Mix", "file": "f5"}]}]},
        {"id": "s3", "title": "Harbour", "genre": "Rock", "access": "owner",
         "takes": [{"id": "t7", "number": 3, "files": [{"kind": "mix", "name": "Mix", "file": "f7"}]}]},
        {"id": "s4", "title": "Empty", "genre": "Jazz", "access": "owner", "takes": []}])";

    // The same list once the service has made take 2 of Night Drive.
    const std::string songsAfter = R"([
        {"id": "s1", "title": "Night Drive", "genre": "Pop", "access": "owner",
         "takes": [{"id": "t1", "number": 1, "bpm": 120, "key": "A minor",
                    "files": [{"kind": "mix", "name": "Mix", "file": "f1"},
                              {"kind": "vocal", "name": "Lead", "file": "f1v"}]},
                   {"id": "t2", "number": 2, "bpm": 96,
                    "files": [{"kind": "mix", "name": "Mix", "file": "f2"},
                              {"kind": "drums", "name": "Drums", "file": "f2d"}]}]},
        {"id": "s2", "title": "Paper Moon", "genre": "Folk", "access": "view",
         "takes": [{"id": "t5", "number": 4, "files": [{"kind": "mix", "name": "Mix", "file": "f5"}]}]},
        {"id": "s3", "title": "Harbour", "genre": "Rock", "access": "owner",
         "takes": [{"id": "t7", "number": 3, "files": [{"kind": "mix", "name": "Mix", "file": "f7"}]}]},
        {"id": "s4", "title": "Empty", "genre": "Jazz", "access": "owner", "takes": []}])";

    /** A connected window whose song list the test can change between loads, with a
        host transport and the vocal upload and file download answered. */
    struct Rig : EditorRig
    {
        std::mutex lock;
        std::string songsBody;
        int songsDelayMs = 0;
        bool songsDown = false;
        MovingPlayHead playHead;
        juce::AudioBuffer<float> block { 2, 512 };
        juce::MidiBuffer midi;

        explicit Rig (const std::string& firstSongs = songsBefore) : EditorRig ("tok"), songsBody (firstSongs)
        {
            serveAccount();
            service.on ("GET", "/api/desktop/songs", [this] (const FakeService::Request&)
            {
                std::lock_guard<std::mutex> l (lock);
                if (songsDown)
                    return FakeService::json (503, R"({"error": "TAMO is down for maintenance."})");
                auto reply = FakeService::json (200, songsBody);
                reply.delayMs = songsDelayMs;
                return reply;
            });
            service.on ("POST", "/api/desktop/vocal", FakeService::json (200, R"({"ok": true})"));

            FakeService::Reply audio;
            audio.contentType = "audio/wav";
            audio.body = std::string (2000, 'x');
            service.on ("GET", "/api/desktop/file", audio);

            processor->setPlayHead (&playHead);
            processor->prepareToPlay (48000.0, 1 << 16);
            playHead.playing = false;

            open();
            EXPECT_TRUE (waitFor (EditorState::connected));
        }

        ~Rig() { processor->setPlayHead (nullptr); }

        void nextSongs (const std::string& body, int delayMs = 0)
        {
            std::lock_guard<std::mutex> l (lock);
            songsBody = body;
            songsDelayMs = delayMs;
        }

        /** From now on the song list answers 503 (true), or again as before (false). */
        void setSongsDown (bool down)
        {
            std::lock_guard<std::mutex> l (lock);
            songsDown = down;
        }

        void select (const juce::String& songId)
        {
            editor->selectSong (songId);
        }

        /** Blocks of the host's audio thread; the transport moves while it plays. */
        void play (double seconds, bool playing = true)
        {
            playHead.playing = playing;
            block.clear();
            for (int n = (int) (seconds * 48000.0 / 512.0); n > 0; --n)
            {
                processor->processBlock (block, midi);
                if (playing)
                    playHead.time += 512.0 / 48000.0;
            }
        }

        void stopTransport()
        {
            playHead.playing = false;
            processor->processBlock (block, midi);
        }

        int recordState() const { return processor->recordState.load(); }

        /** Whether the card's body, as the window paints it now, reads `expected` (the
            text under the card's title, above its button; whitespace is never drawn). */
        ::testing::AssertionResult cardShows (const juce::String& expected) const
        {
            const auto card = editor->recordCardArea;
            const auto body = card.withTrimmedTop (36).withTrimmedBottom (52).reduced (14, 0);
            const auto painted = PaintedText::in (*editor, body);

            if (painted == PaintedText::withoutWhitespace (expected))
                return ::testing::AssertionSuccess();

            return ::testing::AssertionFailure() << "the card reads \"" << painted << "\", expected \"" << expected << "\"";
        }

        bool buttonShows (int state, int timeoutMs = 1000)
        {
            const auto look = RecordCardTexts::recordButton (state);
            return MessagePump::until ([&]
            {
                return editor->recordButton.getButtonText() == look.text && editor->recordButton.isEnabled() == look.enabled;
            }, timeoutMs);
        }

        std::vector<FakeService::Request> requestsTo (const std::string& method, const std::string& path) const
        {
            std::vector<FakeService::Request> found;
            for (auto& r : service.requests())
                if (r.method == method && r.path == path)
                    found.push_back (r);
            return found;
        }
    };

    juce::String ellipsis() { return juce::String::fromUTF8 ("\xe2\x80\xa6"); }

    /** The card while a take records: the take that runs, with its song's title. */
    juce::String recordingOnto (int take, const juce::String& title)
    {
        return "Recording onto take " + juce::String (take) + " of " + juce::String::fromUTF8 ("\xe2\x80\x9c") + title
               + juce::String::fromUTF8 ("\xe2\x80\x9d") + ". Stop your DAW to finish.";
    }
}

//==============================================================================
// Record card

TEST (RecordCard, TheTimerKeepsTheButtonOnTheRecordersState)
{
    Rig rig;
    auto& editor = *rig.editor;
    EXPECT_EQ (editor.recordButton.getButtonText(), "Record my vocal onto this take");
    EXPECT_TRUE (editor.recordButton.isEnabled());

    // The recorder's state as the audio thread and the processor set it; the window
    // only reads it, once per tick.
    for (int state : { TamoProcessor::armed, TamoProcessor::recording, TamoProcessor::sending, TamoProcessor::failed,
                       TamoProcessor::idle, TamoProcessor::recording })
    {
        SCOPED_TRACE (state);
        rig.processor->recordState.store (state);
        EXPECT_TRUE (rig.buttonShows (state, 500)) << editor.recordButton.getButtonText();
    }

    // A click on the disabled button during a recording changes nothing.
    rig.click (editor.recordButton);
    EXPECT_EQ (rig.recordState(), TamoProcessor::recording);
    rig.processor->recordState.store (TamoProcessor::idle);
    EXPECT_TRUE (rig.buttonShows (TamoProcessor::idle, 500));
}

TEST (RecordCard, ArmRecordAndSendWithTheOffsetTypedIntoTheField)
{
    Rig rig;
    auto& editor = *rig.editor;

    struct Typed { const char* text; double stored; const char* shown; };
    for (const auto& t : { Typed { "-3", 0.0, "0.00" }, Typed { "1e400", 0.0, "0.00" }, Typed { "nan", 0.0, "0.00" },
                           Typed { "7 s", 7.0, "7.00" }, Typed { "1.234", 1.234, "1.23" } })
    {
        SCOPED_TRACE (t.text);
        editor.offsetLabel.setText (t.text, juce::sendNotificationSync);
        EXPECT_EQ (rig.processor->takeStart.get(), t.stored);
        EXPECT_EQ (editor.offsetLabel.getText(), t.shown);
    }

    rig.click (editor.recordButton);
    ASSERT_EQ (rig.recordState(), TamoProcessor::armed);
    EXPECT_TRUE (rig.buttonShows (TamoProcessor::armed));
    EXPECT_TRUE (rig.cardShows ("Armed on take 1. Press play in your DAW and sing; stop the DAW to finish."));
    const auto file = RecorderProbe::recordingFile (*rig.processor);
    EXPECT_TRUE (file.existsAsFile());

    // The host plays from 5 s for 1.5 s, then stops.
    rig.playHead.time = 5.0;
    rig.play (1.5);
    EXPECT_TRUE (rig.buttonShows (TamoProcessor::recording));
    rig.stopTransport();

    ASSERT_TRUE (MessagePump::until ([&] { return rig.recordState() == TamoProcessor::idle; }, 10000));
    const auto uploads = rig.requestsTo ("POST", "/api/desktop/vocal");
    ASSERT_EQ (uploads.size(), 1u);
    ASSERT_NE (uploads[0].part ("offsetMs"), nullptr);
    EXPECT_EQ (uploads[0].part ("offsetMs")->content, "3766");   // (5 - 1.234) s: the full value, not the two decimals
    EXPECT_EQ (uploads[0].part ("song")->content + "/" + uploads[0].part ("track")->content, "s1/t1");
    EXPECT_FALSE (file.exists());

    EXPECT_TRUE (rig.buttonShows (TamoProcessor::idle));
    EXPECT_TRUE (rig.cardShows ("Your vocal is on take 1 in TAMO, starting at 3.77 s. Open the studio to mix it."));
}

TEST (RecordCard, ASecondClickCancelsWhateverSongIsSelectedNow)
{
    Rig rig;
    auto& editor = *rig.editor;

    rig.click (editor.recordButton);
    ASSERT_EQ (rig.recordState(), TamoProcessor::armed);
    const auto file = RecorderProbe::recordingFile (*rig.processor);

    rig.select ("s3");   // the armed take goes with the window, onto take 3 of Harbour
    ASSERT_EQ (rig.recordState(), TamoProcessor::armed);
    rig.click (editor.recordButton);
    EXPECT_EQ (rig.recordState(), TamoProcessor::idle);
    EXPECT_FALSE (file.exists());

    rig.select ("s4");   // a song without takes

    // With no take to record onto, the button is disabled, and a click does nothing and says nothing.
    EXPECT_TRUE (MessagePump::until ([&]
    {
        return editor.recordButton.getButtonText() == RecordCardTexts::recordButton (TamoProcessor::idle).text
            && ! editor.recordButton.isEnabled();
    }));
    rig.click (editor.recordButton);
    EXPECT_EQ (rig.recordState(), TamoProcessor::idle);
    EXPECT_EQ (editor.message, "");
}

TEST (RecordCard, AClickWhileTheTakeIsBeingFinishedLeavesItToBeSent)
{
    Rig rig;
    auto& editor = *rig.editor;

    rig.click (editor.recordButton);
    rig.play (1.5);
    rig.stopTransport();
    ASSERT_EQ (rig.recordState(), TamoProcessor::stopping);
    const auto file = RecorderProbe::recordingFile (*rig.processor);

    // The handler runs before the processor's timer had its turn: the click must not
    // cancel the stopped take (that would leave its file behind and send nothing).
    editor.recordClicked();
    EXPECT_EQ (rig.recordState(), TamoProcessor::stopping);
    EXPECT_TRUE (file.existsAsFile());

    // Shown as finishing, and disabled, until the processor hands the take over.
    editor.updateRecordButton (rig.recordState());
    EXPECT_EQ (editor.recordButton.getButtonText(), "Finishing the recording" + ellipsis());
    EXPECT_FALSE (editor.recordButton.isEnabled());

    ASSERT_TRUE (MessagePump::until ([&] { return rig.recordState() == TamoProcessor::idle; }, 10000));
    EXPECT_EQ (rig.requestsTo ("POST", "/api/desktop/vocal").size(), 1u);
    EXPECT_FALSE (file.exists());
    EXPECT_TRUE (rig.buttonShows (TamoProcessor::idle));
}

TEST (RecordCard, AViewOnlySongIsRefusedUntilAnotherSongIsArmed)
{
    Rig rig;
    auto& editor = *rig.editor;
    const auto refusal = "This song is shared with you to listen only, so you can't add a vocal.";

    rig.select ("s2");
    rig.click (editor.recordButton);
    EXPECT_EQ (rig.recordState(), TamoProcessor::idle);
    EXPECT_EQ (editor.message, refusal);
    EXPECT_TRUE (rig.cardShows (refusal));

    // Another song keeps the refusal in the card; arming it gives the card to the recorder.
    rig.select ("s3");
    EXPECT_TRUE (rig.cardShows (refusal));
    rig.click (editor.recordButton);
    EXPECT_EQ (rig.recordState(), TamoProcessor::armed);
    EXPECT_TRUE (rig.buttonShows (TamoProcessor::armed));
    EXPECT_TRUE (rig.cardShows ("Armed on take 3. Press play in your DAW and sing; stop the DAW to finish."));

    rig.click (editor.recordButton);
    EXPECT_EQ (rig.recordState(), TamoProcessor::idle);
}

TEST (RecordCard, AFailedUploadShowsInTheCardAfterANewTakesMessage)
{
    Rig rig;
    auto& editor = *rig.editor;
    rig.service.on ("POST", "/api/audio", FakeService::json (200, R"({"id": "t2"})"));
    rig.service.on ("POST", "/api/desktop/vocal", FakeService::json (500, "{}"));
    rig.nextSongs (songsAfter);

    rig.click (editor.newTakeButton);
    ASSERT_TRUE (MessagePump::until ([&] { return editor.message == NewTakeHints::ready(); }, 10000));

    // Recorded onto the new take once the window shows it.
    ASSERT_TRUE (MessagePump::until ([&] { return editor.currentTake().getProperty ("id", {}).toString() == "t2"; }, 5000));
    rig.click (editor.recordButton);
    ASSERT_EQ (rig.recordState(), TamoProcessor::armed);
    const auto file = RecorderProbe::recordingFile (*rig.processor);
    rig.play (1.5);
    rig.stopTransport();

    ASSERT_TRUE (MessagePump::until ([&] { return rig.recordState() == TamoProcessor::failed; }, 10000));
    EXPECT_TRUE (rig.cardShows ("Upload failed. Your recording was kept at " + file.getFullPathName()));
    EXPECT_TRUE (rig.buttonShows (TamoProcessor::failed));

    // The new take's delayed fetch has its turn before the window goes.
    EXPECT_TRUE (MessagePump::until ([&] { return rig.service.count ("GET", "/api/desktop/file") >= 1; }, 5000));
}

// The card shows the newest outcome: a new take's answer over the take that records or is
// sent, and then that take's outcome over the new take's text. A song change, a Refresh or
// the window closed and opened again meanwhile change none of it.
namespace
{
    enum class Meanwhile { nothing, songChanged, refreshed, reopened };
    enum class When { recording, sending, makingANewTake };

    struct Row
    {
        const char* what;
        bool newTakeReady;   // else refused
        bool vocalSent;      // else the upload failed
        Meanwhile meanwhile;
    };

    const juce::String noTracksLeft = "No tracks left this month.";

    /** Holds a service's answer until the test lets it go (or the gate goes). */
    struct Gate
    {
        std::atomic<bool> open { false };

        void wait() const
        {
            for (int waited = 0; ! open.load() && waited < 20000; waited += 5)
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        FakeService::Handler holding (FakeService::Reply reply)
        {
            return [this, reply] (const FakeService::Request&)
            {
                wait();
                return reply;
            };
        }

        ~Gate() { open = true; }
    };

    /** One row: the new take's answer and the take's upload, in the order `when` puts
        them; what the card reads after each, with `meanwhile` done once the first of them
        has shown. */
    void runNewestOutcome (When when, const Row& row)
    {
        SCOPED_TRACE (row.what);

        // Each answer is held until its turn: the second until the first has shown.
        Gate newTakeGate, vocalGate;
        Rig rig;
        rig.nextSongs (songsAfter);
        const bool newTakeFirst = when != When::makingANewTake;
        newTakeGate.open = newTakeFirst;

        // Opened before the rig goes, whatever ends the row: the service waits for its answers.
        struct OpenOnExit { Gate& a; Gate& b; ~OpenOnExit() { a.open = true; b.open = true; } } openOnExit { newTakeGate, vocalGate };

        rig.service.on ("POST", "/api/audio",
                        newTakeGate.holding (row.newTakeReady ? FakeService::json (200, R"({"id": "t2"})")
                                                              : FakeService::json (402, R"({"error": "No tracks left this month."})")));
        rig.service.on ("POST", "/api/desktop/vocal",
                        vocalGate.holding (row.vocalSent ? FakeService::json (200, R"({"ok": true})") : FakeService::json (500, "{}")));

        const auto newTakeText = row.newTakeReady ? NewTakeHints::ready() : noTracksLeft;
        const auto newTakeAnswered = [&] { return ! rig.editor->newTakeRequest.isLive(); };
        const auto uploadEnded = [&] { return rig.recordState() == TamoProcessor::idle || rig.recordState() == TamoProcessor::failed; };

        rig.click (rig.editor->recordButton);
        ASSERT_EQ (rig.recordState(), TamoProcessor::armed);

        if (when == When::recording)
        {
            // Asked while armed; the take that then begins is newer than "Making a new take…".
            rig.click (rig.editor->newTakeButton);
            ASSERT_TRUE (rig.cardShows (NewTakeHints::progress()));
            rig.play (1.5);
            ASSERT_EQ (rig.recordState(), TamoProcessor::recording);
            EXPECT_TRUE (rig.cardShows (recordingOnto (1, "Night Drive")));
        }
        else
        {
            rig.play (1.5);
            rig.stopTransport();
            ASSERT_TRUE (MessagePump::until ([&] { return rig.recordState() == TamoProcessor::sending; }));
            rig.click (rig.editor->newTakeButton);
            EXPECT_TRUE (rig.cardShows (NewTakeHints::progress()));
            vocalGate.open = ! newTakeFirst;
        }

        // The first outcome, and what happens meanwhile.
        ASSERT_TRUE (MessagePump::until (newTakeFirst ? std::function<bool()> (newTakeAnswered) : uploadEnded));
        ASSERT_EQ (uploadEnded(), ! newTakeFirst);
        const auto firstText = newTakeFirst ? newTakeText : rig.processor->getStatus();
        EXPECT_TRUE (rig.cardShows (firstText));

        switch (row.meanwhile)
        {
            case Meanwhile::nothing:
                break;
            case Meanwhile::songChanged:
                rig.select ("s3");
                break;
            case Meanwhile::refreshed:
            {
                const auto loads = rig.service.count ("GET", "/api/desktop/songs");
                rig.click (rig.editor->refreshButton);
                ASSERT_TRUE (MessagePump::until ([&] { return rig.service.count ("GET", "/api/desktop/songs") > loads; }));
                MessagePump::run (200);
                break;
            }
            case Meanwhile::reopened:
                rig.editor.reset();
                MessagePump::run (300);
                rig.open();
                ASSERT_TRUE (rig.waitFor (EditorState::connected));
                break;
        }

        // A window opened anew shows the recorder: the message was the old window's.
        const bool reopened = row.meanwhile == Meanwhile::reopened;
        const auto recorderNow = when == When::recording ? recordingOnto (1, "Night Drive") : rig.processor->getStatus();
        EXPECT_TRUE (rig.cardShows (reopened ? recorderNow : firstText));

        // The second outcome is the newest.
        if (when == When::recording)
        {
            rig.play (0.5);
            rig.stopTransport();
        }

        (newTakeFirst ? vocalGate : newTakeGate).open = true;

        ASSERT_TRUE (MessagePump::until (newTakeFirst ? uploadEnded : std::function<bool()> (newTakeAnswered), 10000));
        MessagePump::run (150);   // the new take's reload of the list arrives

        if (newTakeFirst)
        {
            const auto status = rig.processor->getStatus();
            EXPECT_TRUE (status.startsWith (row.vocalSent ? "Your vocal is on take 1 in TAMO" : "Upload failed. Your recording was kept at "))
                << status;
            EXPECT_TRUE (rig.cardShows (status));
        }
        else
        {
            EXPECT_TRUE (rig.cardShows (newTakeText));
        }

        // The button follows the recorder whatever the card says.
        EXPECT_TRUE (rig.buttonShows (row.vocalSent ? TamoProcessor::idle : TamoProcessor::failed));
    }
}

TEST (RecordCard, ANewTakeAnsweredWhileATakeRecordsGivesWayToTheTakesOutcome)
{
    const Row rows[] = {
        { "ready, then the upload fails", true, false, Meanwhile::nothing },
        { "ready, then the vocal is sent", true, true, Meanwhile::nothing },
        { "refused, a song change, then the upload fails", false, false, Meanwhile::songChanged },
        { "ready, a Refresh, then the upload fails", true, false, Meanwhile::refreshed },
        { "refused, the window reopened, then the vocal is sent", false, true, Meanwhile::reopened },
    };

    for (const auto& row : rows)
        runNewestOutcome (When::recording, row);
}

TEST (RecordCard, ANewTakeAnsweredWhileATakeIsSentGivesWayToTheTakesOutcome)
{
    const Row rows[] = {
        { "ready, then the upload fails", true, false, Meanwhile::nothing },
        { "refused, a song change, then the vocal is sent", false, true, Meanwhile::songChanged },
        { "ready, a Refresh, then the vocal is sent", true, true, Meanwhile::refreshed },
        { "refused, the window reopened, then the upload fails", false, false, Meanwhile::reopened },
    };

    for (const auto& row : rows)
        runNewestOutcome (When::sending, row);
}

TEST (RecordCard, AnUploadThatEndsWhileANewTakeIsMadeShowsUntilItsAnswer)
{
    const Row rows[] = {
        { "the upload fails, then the new take is ready", true, false, Meanwhile::nothing },
        { "the vocal is sent, a song change, then the new take is refused", false, true, Meanwhile::songChanged },
        { "the upload fails, a Refresh, then the new take is refused", false, false, Meanwhile::refreshed },
    };

    for (const auto& row : rows)
        runNewestOutcome (When::makingANewTake, row);
}

// The recorder's news is counted, not looked for at the window's ticks: a status set again
// with the same text, two statuses within one tick that end where they began, and a take
// that began to record (the audio thread sets no status) each take the card from the
// message at once, and on screen within a tick.
TEST (RecordCard, TheRecordersNewsTakesTheCardWhateverTheTicksSaw)
{
    Rig rig;
    auto& editor = *rig.editor;
    rig.service.on ("POST", "/api/audio", FakeService::json (402, R"({"error": "No tracks left this month."})"));

    // Drawn as on screen: the window redraws only the areas it asks to repaint.
    juce::Component screen;
    screen.setBounds (editor.getLocalBounds());
    screen.addAndMakeVisible (editor);
    editor.setBufferedToImage (true);
    const auto screenIsCurrent = [&]
    {
        const auto kept = screen.createComponentSnapshot (screen.getLocalBounds(), true, 1.0f);
        const auto fresh = rig.snapshot();
        // The card's text (its rounded outline, drawn again over itself, blends at the edge).
        const auto area = editor.recordCardArea.reduced (8);
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (kept.getPixelAt (x, y) != fresh.getPixelAt (x, y))
                    return false;
        return true;
    };

    const juce::String noFile = "Couldn't start a recording file.";
    const juce::String armed = "Armed on take 1. Press play in your DAW and sing; stop the DAW to finish.";
    const auto armingFailed = [&]
    {
        rig.processor->recordState.store (TamoProcessor::failed);
        rig.processor->setStatus (noFile);
    };

    struct Case { const char* what; std::function<void()> before, news; juce::String shown; };
    const Case cases[] = {
        { "the same text again", armingFailed, [&] { rig.processor->setStatus (noFile); }, noFile },
        { "two statuses within a tick, ending where they began", armingFailed,
          [&] { rig.processor->setStatus (armed); rig.processor->setStatus (noFile); }, noFile },
        { "a take began to record", [&] { rig.click (editor.recordButton); }, [&] { rig.play (0.5); },
          recordingOnto (1, "Night Drive") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.before();
        MessagePump::run (250);

        rig.click (editor.newTakeButton);
        ASSERT_TRUE (MessagePump::until ([&] { return ! editor.newTakeRequest.isLive(); }));
        MessagePump::run (250);
        ASSERT_TRUE (rig.cardShows (noTracksLeft));
        ASSERT_TRUE (screenIsCurrent());

        c.news();
        EXPECT_TRUE (rig.cardShows (c.shown));
        MessagePump::run (250);
        EXPECT_TRUE (screenIsCurrent());
    }

    rig.stopTransport();
    EXPECT_TRUE (MessagePump::until ([&] { return rig.recordState() == TamoProcessor::idle; }));
    screen.removeChildComponent (&editor);
    editor.setBufferedToImage (false);
}

// Two Refreshes on their way: the first fails and shows the unreachable screen, the second
// brings the list back. The failed list's text goes with its screen: the card does not
// show it over the recorder's status, while a new take's answer that came meanwhile stays.
TEST (RecordCard, AListThatArrivesAfterAFailedOneLeavesNoErrorInTheCard)
{
    for (const bool newTakeMeanwhile : { false, true })
    {
        SCOPED_TRACE (newTakeMeanwhile ? "a new take answered on the unreachable screen" : "nothing else");
        Gate newTakeGate, secondList;
        Rig rig;
        auto& editor = *rig.editor;
        struct OpenOnExit { Gate& a; Gate& b; ~OpenOnExit() { a.open = true; b.open = true; } } openOnExit { newTakeGate, secondList };
        const auto loads = rig.service.count ("GET", "/api/desktop/songs");

        std::atomic<int> asked { 0 };
        rig.service.on ("GET", "/api/desktop/songs", [&] (const FakeService::Request&)
        {
            if (asked++ == 0)
                return FakeService::json (503, R"({"error": "TAMO is down for maintenance."})");
            secondList.wait();
            return FakeService::json (200, songsBefore);
        });
        rig.service.on ("POST", "/api/audio", newTakeGate.holding (FakeService::json (402, R"({"error": "No tracks left this month."})")));

        if (newTakeMeanwhile)
            rig.click (editor.newTakeButton);

        rig.click (editor.refreshButton);
        rig.click (editor.refreshButton);
        ASSERT_TRUE (rig.waitFor (EditorState::unreachable));
        ASSERT_TRUE (MessagePump::until ([&] { return rig.service.count ("GET", "/api/desktop/songs") == loads + 2; }));

        if (newTakeMeanwhile)
        {
            newTakeGate.open = true;
            ASSERT_TRUE (MessagePump::until ([&] { return ! editor.newTakeRequest.isLive(); }));
        }

        secondList.open = true;
        ASSERT_TRUE (rig.waitFor (EditorState::connected));
        EXPECT_TRUE (rig.cardShows (newTakeMeanwhile ? noTracksLeft : EditorTexts::recordCardBody ({}, rig.processor->getStatus())));
    }
}

TEST (RecordCard, AStateRestoredWhileTheWindowIsOpenShowsInTheOffsetAndTheFormat)
{
    Rig rig;
    auto& editor = *rig.editor;
    ASSERT_TRUE (editor.wavButton.getToggleState());
    ASSERT_EQ (editor.offsetLabel.getText(), "0.00");

    // A project saved with the take at 12.5 s and MP3 files.
    juce::MemoryBlock project;
    rig.processor->takeStart.set (12.5);
    rig.processor->preferWav.set (false);
    rig.processor->getStateInformation (project);
    rig.processor->takeStart.set (0.0);
    rig.processor->preferWav.set (true);

    // The host restores it while the window is open.
    rig.processor->setStateInformation (project.getData(), (int) project.getSize());
    EXPECT_TRUE (MessagePump::until ([&] { return editor.offsetLabel.getText() == "12.50"; }, 1000));
    EXPECT_TRUE (editor.mp3Button.getToggleState());
    EXPECT_FALSE (editor.wavButton.getToggleState());
    ASSERT_FALSE (editor.fileRows.isEmpty());
    EXPECT_EQ (editor.fileRows.getFirst()->currentLook().status, "Click to get MP3");
}

// Armed, the take start the field shows is the one the take is sent with, however it
// came: typed, or restored by the host. Once the take runs the field is locked on that
// start, in a window opened meanwhile too, and takes typing again once the take is sent.
TEST (RecordCard, TheTakeStartShownWhileArmedIsTheOneSent)
{
    struct Case { const char* label; bool restored; };

    for (const auto& c : { Case { "typed", false }, Case { "restored by the host", true } })
    {
        SCOPED_TRACE (c.label);
        Rig rig;
        rig.click (rig.editor->recordButton);
        ASSERT_EQ (rig.recordState(), TamoProcessor::armed);
        ASSERT_EQ (rig.editor->offsetLabel.getText(), "0.00");

        if (c.restored)
        {
            juce::ValueTree project ("TAMO");
            project.setProperty ("song", "s1", nullptr);
            project.setProperty ("track", "t1", nullptr);
            project.setProperty ("takeStart", 12.5, nullptr);
            project.setProperty ("wav", true, nullptr);
            juce::MemoryOutputStream blob;
            project.writeToStream (blob);
            rig.processor->setStateInformation (blob.getData(), (int) blob.getDataSize());
        }
        else
        {
            rig.editor->offsetLabel.setText ("12.5", juce::sendNotificationSync);
        }

        ASSERT_TRUE (MessagePump::until ([&] { return rig.editor->offsetLabel.getText() == "12.50"; }, 1000));
        EXPECT_EQ (rig.recordState(), TamoProcessor::armed);
        EXPECT_TRUE (rig.editor->offsetLabel.isEnabled());

        // The user starts another edit and the host plays before it is finished.
        rig.editor->offsetLabel.showEditor();
        ASSERT_NE (rig.editor->offsetLabel.getCurrentTextEditor(), nullptr);
        rig.editor->offsetLabel.getCurrentTextEditor()->setText ("3");

        // The host plays from 20 s.
        rig.playHead.time = 20.0;
        rig.play (1.5);
        ASSERT_EQ (rig.recordState(), TamoProcessor::recording);
        ASSERT_TRUE (MessagePump::until ([&] { return ! rig.editor->offsetLabel.isEnabled(); }, 1000));
        EXPECT_FALSE (rig.editor->offsetLabel.isBeingEdited());
        EXPECT_EQ (rig.editor->offsetLabel.getText(), "12.50");
        EXPECT_EQ (rig.processor->takeStart.get(), 12.5);

        // An edit that ends after the take began changes nothing: the field shows the start in use.
        rig.editor->offsetLabel.setText ("3", juce::sendNotificationSync);
        EXPECT_EQ (rig.editor->offsetLabel.getText(), "12.50");
        EXPECT_EQ (rig.processor->takeStart.get(), 12.5);

        // A window opened while the take runs shows the same.
        rig.editor.reset();
        auto& editor = rig.open();
        EXPECT_EQ (editor.offsetLabel.getText(), "12.50");
        EXPECT_FALSE (editor.offsetLabel.isEnabled());
        ASSERT_TRUE (rig.waitFor (EditorState::connected));

        rig.stopTransport();
        ASSERT_TRUE (MessagePump::until ([&] { return rig.recordState() == TamoProcessor::idle; }, 10000));
        const auto uploads = rig.requestsTo ("POST", "/api/desktop/vocal");
        ASSERT_EQ (uploads.size(), 1u);
        EXPECT_EQ (uploads[0].part ("offsetMs")->content, "7500");   // (20 - 12.5) s

        EXPECT_TRUE (MessagePump::until ([&] { return editor.offsetLabel.isEnabled(); }, 1000));
        EXPECT_EQ (editor.offsetLabel.getText(), "12.50");
        editor.offsetLabel.setText ("4", juce::sendNotificationSync);
        EXPECT_EQ (rig.processor->takeStart.get(), 4.0);
    }
}

// A state the host restores while a take is armed moves the window to the restored take:
// naming another take, it cancels the armed one, so the window never shows one take while
// another would be sent. Armed again, the restored take records with its restored start.
TEST (RecordCard, ARestoreNamingAnotherTakeCancelsTheArmedOneAndTheWindowSaysSo)
{
    Rig rig;
    auto& editor = *rig.editor;
    rig.click (editor.recordButton);
    ASSERT_EQ (rig.recordState(), TamoProcessor::armed);
    ASSERT_TRUE (rig.buttonShows (TamoProcessor::armed));

    juce::ValueTree project ("TAMO");
    project.setProperty ("song", "s3", nullptr);
    project.setProperty ("track", "t7", nullptr);
    project.setProperty ("takeStart", 4.5, nullptr);
    project.setProperty ("wav", true, nullptr);
    juce::MemoryOutputStream blob;
    project.writeToStream (blob);
    rig.processor->setStateInformation (blob.getData(), (int) blob.getDataSize());

    EXPECT_TRUE (rig.buttonShows (TamoProcessor::idle));
    ASSERT_TRUE (MessagePump::until ([&] { return editor.currentTake().getProperty ("id", {}).toString() == "t7"; }, 1000));
    EXPECT_TRUE (MessagePump::until ([&] { return editor.offsetLabel.getText() == "4.50"; }, 1000));
    EXPECT_TRUE (rig.cardShows ("Your DAW loaded another take, so the armed take was cancelled. "
                                "Press Record again to record onto this one."));

    // The DAW plays: nothing records.
    rig.playHead.time = 10.0;
    rig.play (1.5);
    rig.stopTransport();
    EXPECT_EQ (rig.recordState(), TamoProcessor::idle);

    rig.click (editor.recordButton);
    ASSERT_EQ (rig.recordState(), TamoProcessor::armed);
    rig.play (1.5);
    rig.stopTransport();
    ASSERT_TRUE (MessagePump::until ([&] { return rig.recordState() == TamoProcessor::idle; }, 10000));

    const auto uploads = rig.requestsTo ("POST", "/api/desktop/vocal");
    ASSERT_EQ (uploads.size(), 1u);
    EXPECT_EQ (uploads[0].part ("song")->content, "s3");
    EXPECT_EQ (uploads[0].part ("track")->content, "t7");
    EXPECT_EQ (uploads[0].part ("offsetMs")->content, "6993");   // (10 s + 140 blocks of 512) - 4.5 s
}

namespace
{
    /** The host restores a project's state naming this song and take, on its own thread's
        behalf (here the test's), while the window is open. */
    void restoreState (Rig& rig, const juce::String& song, const juce::String& take, double start)
    {
        juce::ValueTree project ("TAMO");
        project.setProperty ("song", song, nullptr);
        project.setProperty ("track", take, nullptr);
        project.setProperty ("takeStart", start, nullptr);
        project.setProperty ("wav", true, nullptr);
        juce::MemoryOutputStream blob;
        project.writeToStream (blob);
        rig.processor->setStateInformation (blob.getData(), (int) blob.getDataSize());
    }

    juce::String shownTake (const TamoEditor& editor)
    {
        return editor.currentSong().getProperty ("id", {}).toString() + "/" + editor.currentTake().getProperty ("id", {}).toString();
    }

    /** The DAW plays 1.5 s from `from` and stops; then the window's ticks finish what was
        recorded. */
    void singAt (Rig& rig, double from)
    {
        rig.playHead.time = from;
        rig.play (1.5);
        rig.stopTransport();
        MessagePump::until ([&] { return rig.recordState() == TamoProcessor::idle || rig.recordState() == TamoProcessor::failed; }, 10000);
        MessagePump::run (200);
    }

    /** The vocals the service received, each as song/track@offsetMs. */
    juce::StringArray vocalsSent (const Rig& rig)
    {
        juce::StringArray sent;
        for (auto& r : rig.requestsTo ("POST", "/api/desktop/vocal"))
            sent.add (juce::String (r.part ("song")->content) + "/" + r.part ("track")->content + "@" + r.part ("offsetMs")->content);
        return sent;
    }

    // The list with take 2 of Night Drive, and the lists a Refresh may bring without the
    // armed song, or without its take.
    const std::string songsWithoutNightDrive = R"([
        {"id": "s3", "title": "Harbour", "genre": "Rock", "access": "owner",
         "takes": [{"id": "t7", "number": 3, "files": [{"kind": "mix", "name": "Mix", "file": "f7"}]}]},
        {"id": "s4", "title": "Empty", "genre": "Jazz", "access": "owner", "takes": []}])";

    const std::string songsWithoutTake1 = R"([
        {"id": "s1", "title": "Night Drive", "genre": "Pop", "access": "owner",
         "takes": [{"id": "t2", "number": 2, "bpm": 96, "files": [{"kind": "mix", "name": "Mix", "file": "f2"}]}]},
        {"id": "s3", "title": "Harbour", "genre": "Rock", "access": "owner",
         "takes": [{"id": "t7", "number": 3, "files": [{"kind": "mix", "name": "Mix", "file": "f7"}]}]}])";
}

// The user clicks Record just after the host restored a state (an undo, a preset) naming
// another take at another start, before the window has followed it: before its next tick, or
// while it fetches the list again for a take it doesn't have yet. The click arms nothing and
// the card says so; the window moves to the restored take, and the next click records onto
// that take, placed by its own start.
TEST (RecordCard, AClickJustAfterARestoreArmsNothingUntilTheWindowShowsTheRestoredTake)
{
    struct Case { const char* what; const char* song; const char* take; int number; bool listFetchedAgain; };
    const Case cases[] = {
        { "before the window's next tick", "s3", "t7", 3, false },
        { "while the window fetches the list again", "s1", "t2", 2, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Rig rig;
        auto& editor = *rig.editor;
        ASSERT_EQ (shownTake (editor), "s1/t1");
        ASSERT_EQ (editor.offsetLabel.getText(), "0.00");

        if (c.listFetchedAgain)
        {
            const auto loads = rig.service.count ("GET", "/api/desktop/songs");
            rig.nextSongs (songsAfter, 1500);   // a slow service
            restoreState (rig, c.song, c.take, 4.5);
            ASSERT_TRUE (MessagePump::until ([&] { return rig.service.count ("GET", "/api/desktop/songs") > loads; }));
            ASSERT_EQ (shownTake (editor), "s1/t1");
            rig.click (editor.recordButton);
        }
        else
        {
            restoreState (rig, c.song, c.take, 4.5);
            editor.recordClicked();   // handled before the window's next tick
        }

        EXPECT_EQ (rig.recordState(), TamoProcessor::idle);
        EXPECT_TRUE (rig.cardShows ("The take changed just as you pressed Record, so nothing was armed. "
                                    "Press Record again to record onto the take shown."));

        // The DAW plays: nothing records, nothing is sent.
        singAt (rig, 10.0);
        EXPECT_TRUE (vocalsSent (rig).isEmpty()) << vocalsSent (rig).joinIntoString (", ");

        // The window shows the restored take with its start; Record now records onto it.
        ASSERT_TRUE (MessagePump::until ([&] { return shownTake (editor) == juce::String (c.song) + "/" + c.take; }, 5000));
        ASSERT_TRUE (MessagePump::until ([&] { return editor.offsetLabel.getText() == "4.50"; }, 1000));
        rig.click (editor.recordButton);
        ASSERT_EQ (rig.recordState(), TamoProcessor::armed);
        EXPECT_TRUE (rig.cardShows ("Armed on take " + juce::String (c.number) + ". Press play in your DAW and sing; stop the DAW to finish."));

        singAt (rig, 10.0);
        EXPECT_EQ (vocalsSent (rig).joinIntoString (", "), juce::String (c.song) + "/" + c.take + "@5500");
    }
}

// While a take is armed, whatever moves the window to another song or take moves the armed
// take with it, onto the take shown, with the selection's start: the card names it, and the
// vocal goes there. A song that can't take a vocal, or a list that no longer has the armed
// take, cancels it instead, and the card says why. Clicking while armed still cancels.
TEST (RecordCard, TheArmedTakeIsTheTakeTheWindowShows)
{
    const auto armedOn = [] (int n) { return "Armed on take " + juce::String (n) + ". Press play in your DAW and sing; stop the DAW to finish."; };

    const auto refreshWith = [] (Rig& rig, const std::string& list)
    {
        const auto loads = rig.service.count ("GET", "/api/desktop/songs");
        rig.nextSongs (list);
        rig.click (rig.editor->refreshButton);
        ASSERT_TRUE (MessagePump::until ([&] { return rig.service.count ("GET", "/api/desktop/songs") > loads; }));
        MessagePump::run (200);
    };

    struct Case
    {
        const char* what;
        std::function<void (Rig&)> change;
        juce::String shown;   // what the window shows after the change
        juce::String card;    // what the card says then
        juce::String sent;    // song/track@offsetMs; empty: nothing is sent
        bool firstSongs = false;   // the list without take 2 at first
    };

    const Case cases[] = {
        { "a take picked in the take box", [] (Rig& r) { r.editor->takeBox.setSelectedItemIndex (1, juce::sendNotificationSync); },
          "s1/t2", armedOn (2), "s1/t2@3000" },
        { "another song picked", [] (Rig& r) { r.editor->songList.selectRow (2); },
          "s3/t7", armedOn (3), "s3/t7@3000" },
        { "a new take's answer", [] (Rig& r)
          {
              r.service.on ("POST", "/api/audio", FakeService::json (200, R"({"id": "t2"})"));
              r.nextSongs (songsAfter);
              r.click (r.editor->newTakeButton);
              ASSERT_TRUE (MessagePump::until ([&] { return shownTake (*r.editor) == "s1/t2"; }, 5000));
          },
          "s1/t2", armedOn (2), "s1/t2@3000", true },
        { "the list loaded again with the armed take", [&] (Rig& r) { refreshWith (r, songsAfter); },
          "s1/t1", armedOn (1), "s1/t1@3000" },
        { "a song shared to listen only", [] (Rig& r) { r.editor->songList.selectRow (1); },
          "s2/t5", "This song is shared with you to listen only, so the armed take was cancelled.", {} },
        { "a song without takes", [] (Rig& r) { r.editor->songList.selectRow (3); },
          "s4/", "This song has no take to record onto, so the armed take was cancelled.", {} },
        { "a Refresh without the armed song", [&] (Rig& r) { refreshWith (r, songsWithoutNightDrive); },
          "s3/t7", "The armed take is no longer in your song list, so it was cancelled.", {} },
        { "a Refresh without the armed take", [&] (Rig& r) { refreshWith (r, songsWithoutTake1); },
          "s1/t2", "The armed take is no longer in your song list, so it was cancelled.", {} },
        { "a restore naming another take", [] (Rig& r)
          {
              restoreState (r, "s3", "t7", 2.0);
              ASSERT_TRUE (MessagePump::until ([&] { return shownTake (*r.editor) == "s3/t7"; }, 5000));
          },
          "s3/t7", "Your DAW loaded another take, so the armed take was cancelled. Press Record again to record onto this one.", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Rig rig (c.firstSongs ? songsBefore : songsAfter);
        auto& editor = *rig.editor;
        editor.offsetLabel.setText ("2", juce::sendNotificationSync);
        rig.click (editor.recordButton);
        ASSERT_EQ (rig.recordState(), TamoProcessor::armed);
        EXPECT_TRUE (rig.cardShows (armedOn (1)));
        const auto armedFile = RecorderProbe::recordingFile (*rig.processor);

        c.change (rig);
        EXPECT_EQ (shownTake (editor), c.shown);
        EXPECT_EQ (rig.recordState(), c.sent.isEmpty() ? TamoProcessor::idle : TamoProcessor::armed);
        EXPECT_TRUE (MessagePump::until ([&]
        {
            return editor.recordButton.getButtonText() == RecordCardTexts::recordButton (rig.recordState()).text;
        }));
        EXPECT_TRUE (rig.cardShows (c.card));

        if (c.sent.isEmpty())
        {
            EXPECT_TRUE (MessagePump::until ([&] { return ! armedFile.exists(); }, 1000));
        }

        singAt (rig, 5.0);
        EXPECT_EQ (vocalsSent (rig).joinIntoString (", "), c.sent);
    }

    // Armed, then another song picked: the click cancels the armed take.
    Rig rig (songsAfter);
    rig.click (rig.editor->recordButton);
    rig.editor->songList.selectRow (2);
    ASSERT_EQ (rig.recordState(), TamoProcessor::armed);
    rig.click (rig.editor->recordButton);
    EXPECT_EQ (rig.recordState(), TamoProcessor::idle);
    singAt (rig, 5.0);
    EXPECT_TRUE (vocalsSent (rig).isEmpty());
}

// Once the take records, is finished or sent, the window may move to any song or take: the
// take keeps its song, take and start, and the card names the take that runs, not the one
// shown.
TEST (RecordCard, ATakeThatRunsKeepsItsTakeAndTheCardNamesIt)
{
    Rig rig (songsAfter);
    auto& editor = *rig.editor;
    editor.offsetLabel.setText ("2", juce::sendNotificationSync);
    rig.click (editor.recordButton);
    ASSERT_EQ (rig.recordState(), TamoProcessor::armed);

    rig.playHead.time = 5.0;
    rig.play (1.0);
    ASSERT_EQ (rig.recordState(), TamoProcessor::recording);
    const auto recordingNightDrive = recordingOnto (1, "Night Drive");
    EXPECT_TRUE (rig.cardShows (recordingNightDrive));

    editor.takeBox.setSelectedItemIndex (1, juce::sendNotificationSync);
    EXPECT_EQ (shownTake (editor), "s1/t2");
    EXPECT_TRUE (rig.cardShows (recordingNightDrive));
    editor.songList.selectRow (2);
    EXPECT_EQ (shownTake (editor), "s3/t7");
    EXPECT_TRUE (rig.cardShows (recordingNightDrive));
    EXPECT_TRUE (rig.buttonShows (TamoProcessor::recording));

    rig.play (0.5);
    rig.stopTransport();
    EXPECT_TRUE (rig.cardShows ("Finishing the recording of take 1 of " + juce::String::fromUTF8 ("\xe2\x80\x9c") + "Night Drive"
                                + juce::String::fromUTF8 ("\xe2\x80\x9d") + ellipsis()));
    ASSERT_TRUE (MessagePump::until ([&] { return rig.recordState() == TamoProcessor::idle; }, 10000));
    EXPECT_EQ (vocalsSent (rig).joinIntoString (", "), "s1/t1@3000");
    EXPECT_TRUE (rig.cardShows ("Your vocal is on take 1 in TAMO, starting at 3.00 s. Open the studio to mix it."));
    EXPECT_EQ (shownTake (editor), "s3/t7");
}

TEST (RecordCard, ATakeStartRestoredFromAProjectIsArmedOnlyWhenFinite)
{
    Rig rig;
    rig.processor->takeStart.set (std::numeric_limits<double>::infinity());

    rig.editor.reset();
    rig.open();   // a window opened on that project
    EXPECT_EQ (rig.editor->offsetLabel.getText(), "0.00");
    ASSERT_TRUE (rig.waitFor (EditorState::connected));

    rig.click (rig.editor->recordButton);
    ASSERT_EQ (rig.recordState(), TamoProcessor::armed);
    rig.playHead.time = 2.0;
    rig.play (1.2);
    rig.stopTransport();

    ASSERT_TRUE (MessagePump::until ([&] { return rig.recordState() == TamoProcessor::idle; }, 10000));
    const auto uploads = rig.requestsTo ("POST", "/api/desktop/vocal");
    ASSERT_EQ (uploads.size(), 1u);
    EXPECT_EQ (uploads[0].part ("offsetMs")->content, "2000");
}

TEST (RecordCard, TheAudioThreadAllocatesNothingWhileTheWindowFollowsTheRecording)
{
    Rig rig;
    auto& editor = *rig.editor;
    rig.click (editor.recordButton);
    ASSERT_EQ (rig.recordState(), TamoProcessor::armed);

    // A host's audio thread plays 1.5 s in blocks paced like a sound card while this
    // (the message) thread runs the window's timer, its repaints and the processor's.
    std::atomic<size_t> allocations { 0 };
    std::atomic<bool> done { false };
    rig.playHead.playing = true;
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        block.clear();
        AllocationCounter::Scope scope;

        for (int i = 0; i < 140; ++i)
        {
            rig.processor->processBlock (block, midi);
            std::this_thread::sleep_for (std::chrono::microseconds (10667));
        }
        allocations = scope.count();
        done = true;
    });

    bool sawSeconds = false;
    MessagePump::until ([&]
    {
        sawSeconds |= editor.recordButton.getButtonText() == RecordCardTexts::recordButton (TamoProcessor::recording).text
                      && rig.processor->getRecordedSeconds() > 0.5;
        return done.load();
    }, 10000);
    audio.join();

    EXPECT_EQ (allocations.load(), 0u);
    EXPECT_TRUE (sawSeconds);
    rig.stopTransport();
    EXPECT_TRUE (MessagePump::until ([&] { return rig.recordState() == TamoProcessor::idle; }, 10000));
}

//==============================================================================
// New take

TEST (NewTake, ReadySelectsTheNewTakeAndFetchesItsFirstFileOnce)
{
    Rig rig;
    auto& editor = *rig.editor;

    editor.notesEditor.setText (" Acoustic intro, no drums ");
    editor.energyBox.setSelectedId (4);
    editor.tempoBox.setSelectedId (2);
    editor.voiceBox.setSelectedId (3);
    rig.processor->hostBpm = 127.6;

    auto answer = FakeService::json (200, R"({"id": "t2"})");
    answer.delayMs = 600;
    rig.service.on ("POST", "/api/audio", answer);
    rig.nextSongs (songsAfter);

    // A double click: the second click finds the request running.
    editor.newTakeButton.triggerClick();
    editor.newTakeButton.triggerClick();
    MessagePump::run (50);
    editor.newTakeClicked();

    EXPECT_TRUE (editor.newTakeRequest.isLive());
    EXPECT_FALSE (editor.newTakeButton.isEnabled());
    EXPECT_EQ (editor.message, NewTakeHints::progress());
    EXPECT_TRUE (rig.cardShows (NewTakeHints::progress()));

    // The user moves on to another song while the service works.
    rig.select ("s3");

    ASSERT_TRUE (MessagePump::until ([&] { return editor.message == NewTakeHints::ready(); }, 10000));
    EXPECT_TRUE (rig.cardShows (NewTakeHints::ready()));
    EXPECT_FALSE (editor.newTakeRequest.isLive());
    EXPECT_TRUE (editor.newTakeButton.isEnabled());
    EXPECT_EQ (editor.notesEditor.getText(), "");
    editor.notesEditor.undo();   // the cleared notes leave nothing to undo
    EXPECT_EQ (editor.notesEditor.getText(), "");
    EXPECT_EQ (rig.processor->takeId.get(), "t2");
    EXPECT_EQ (rig.processor->songId.get(), "s1");

    const auto requests = rig.requestsTo ("POST", "/api/audio");
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].body,
               R"({"songId": "s1", "style": "Acoustic intro, no drums, driving energy, exactly 128 BPM", "voiceStyle": ["Raspy"]})");

    // The reloaded list shows the song the request was made for, with the new take.
    ASSERT_TRUE (MessagePump::until ([&] { return editor.currentTake()["id"].toString() == "t2"; }, 5000));
    EXPECT_EQ (editor.currentSong()["id"].toString(), "s1");
    EXPECT_EQ (editor.takeBox.getSelectedId(), 2);

    // A moment later its first card is fetched, once.
    EXPECT_TRUE (MessagePump::until ([&] { return rig.service.count ("GET", "/api/desktop/file") >= 1; }, 5000));
    MessagePump::run (1800);
    const auto fetched = rig.requestsTo ("GET", "/api/desktop/file");
    ASSERT_EQ (fetched.size(), 1u);
    EXPECT_EQ (fetched[0].param ("file"), "f2");
    EXPECT_EQ (fetched[0].param ("song"), "s1");
}

TEST (NewTake, RefusalsAreShownAndChangeNothingElse)
{
    struct Case { int status; std::string body; juce::String shown; };

    const Case cases[] =
    {
        { 402, R"({"error": "No tracks left this month."})", "No tracks left this month." },
        { 403, R"({"error": "This song is shared with you to listen only."})", "This song is shared with you to listen only." },
        { 500, "", "TAMO answered 500" },
        // A page from something in between is no new take: nothing is counted as made.
        { 200, "<!DOCTYPE html><html><body>Sign in</body></html>", TamoApi::answerUnreadableText },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.status);
        Rig rig;
        auto& editor = *rig.editor;
        rig.service.on ("POST", "/api/audio", FakeService::json (c.status, c.body));
        rig.nextSongs (songsAfter);
        const auto songLoads = rig.service.count ("GET", "/api/desktop/songs");

        editor.notesEditor.setText ("keep me");
        rig.click (editor.newTakeButton);
        ASSERT_TRUE (MessagePump::until ([&] { return ! editor.newTakeRequest.isLive(); }, 10000));

        EXPECT_EQ (editor.message, c.shown);
        EXPECT_TRUE (rig.cardShows (c.shown));
        EXPECT_EQ (editor.state, EditorState::connected);
        EXPECT_TRUE (editor.newTakeButton.isEnabled());
        EXPECT_EQ (editor.notesEditor.getText(), "keep me");
        EXPECT_EQ (rig.processor->takeId.get(), "t1");
        EXPECT_EQ (rig.service.count ("POST", "/api/audio"), 1u);

        MessagePump::run (1700);
        EXPECT_EQ (rig.service.count ("GET", "/api/desktop/songs"), songLoads);
        EXPECT_EQ (rig.service.count ("GET", "/api/desktop/file"), 0u);
    }
}

TEST (NewTake, A401ThatEndsTheTokenSignsTheWindowOut)
{
    Rig rig;
    auto& editor = *rig.editor;
    rig.service.on ("POST", "/api/audio", FakeService::json (401, R"({"error": "Sign in again."})"));

    editor.notesEditor.setText ("keep me");
    rig.click (editor.newTakeButton);
    ASSERT_TRUE (rig.waitFor (EditorState::signedOut)) << "the window still shows: " << editor.message;

    EXPECT_FALSE (rig.processor->api.hasToken());
    EXPECT_FALSE (rig.home.appFolder().getChildFile ("plugin.token").exists());
    EXPECT_EQ (editor.message, EditorTexts::disconnected());
    EXPECT_FALSE (editor.accountSession.isLive());
    EXPECT_FALSE (editor.newTakeRequest.isLive());
    EXPECT_TRUE (editor.newTakeButton.isEnabled());
    EXPECT_EQ (rig.visible(), juce::StringArray ({ "connect", "createAccount", "link", "grip" }));

    // Nothing of the session goes on: no reload, no fetch.
    MessagePump::run (1700);
    EXPECT_EQ (rig.service.count ("GET", "/api/desktop/songs"), 1u);
    EXPECT_EQ (rig.service.count ("GET", "/api/desktop/file"), 0u);
}

TEST (NewTake, AViewOnlySongIsRefusedWithoutARequest)
{
    Rig rig;
    rig.select ("s2");
    rig.click (rig.editor->newTakeButton);
    EXPECT_EQ (rig.editor->message, "This song is shared with you to listen only.");
    EXPECT_TRUE (rig.cardShows ("This song is shared with you to listen only."));
    EXPECT_FALSE (rig.editor->newTakeRequest.isLive());
    MessagePump::run (100);
    EXPECT_EQ (rig.service.count ("POST", "/api/audio"), 0u);
}

TEST (NewTake, TheDelayedFetchTakesNothingButTheNewTakesFirstFile)
{
    struct Case { const char* what; int songsDelayMs; bool moveOn, signOut; };

    const Case cases[] =
    {
        { "the list is still on its way", 2600, false, false },
        { "the user chose another take's song", 0, true, false },
        { "the user disconnected", 0, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Rig rig;
        auto& editor = *rig.editor;
        rig.service.on ("POST", "/api/audio", FakeService::json (200, R"({"id": "t2"})"));
        rig.nextSongs (songsAfter, c.songsDelayMs);

        rig.click (editor.newTakeButton);
        ASSERT_TRUE (MessagePump::until ([&] { return editor.message == NewTakeHints::ready(); }, 10000));

        if (c.moveOn || c.signOut)
        {
            ASSERT_TRUE (MessagePump::until ([&] { return editor.currentTake()["id"].toString() == "t2"; }, 5000));
            if (c.moveOn)
                rig.select ("s3");
            else
                rig.click (editor.disconnectButton);
        }
        else
        {
            // The old take's cards are the grid when the delay ends.
            EXPECT_EQ (editor.currentTake()["id"].toString(), "t1");
            EXPECT_FALSE (editor.fileRows.isEmpty());
        }

        MessagePump::run (3200);
        EXPECT_EQ (rig.service.count ("GET", "/api/desktop/file"), 0u);
    }
}

TEST (NewTake, AClosedWindowDropsTheAnswerAndANewOneStartsIdle)
{
    Rig rig;
    auto answer = FakeService::json (200, R"({"id": "t2"})");
    answer.delayMs = 400;
    rig.service.on ("POST", "/api/audio", answer);

    rig.click (rig.editor->newTakeButton);
    ASSERT_TRUE (rig.editor->newTakeRequest.isLive());
    rig.editor.reset();
    MessagePump::run (900);

    EXPECT_EQ (rig.processor->takeId.get(), "t1");
    EXPECT_EQ (rig.service.count ("POST", "/api/audio"), 1u);

    auto& editor = rig.open();
    EXPECT_FALSE (editor.newTakeRequest.isLive());
    EXPECT_TRUE (editor.newTakeButton.isEnabled());
}

TEST (NewTake, AnAnswerAfterDisconnectLeavesTheSignedOutWindowAlone)
{
    Rig rig;
    auto& editor = *rig.editor;
    auto answer = FakeService::json (200, R"({"id": "t2"})");
    answer.delayMs = 400;
    rig.service.on ("POST", "/api/audio", answer);

    rig.click (editor.newTakeButton);
    ASSERT_TRUE (editor.newTakeRequest.isLive());
    rig.click (editor.disconnectButton);
    ASSERT_EQ (editor.state, EditorState::signedOut);

    const auto songRequests = rig.service.count ("GET", "/api/desktop/songs");
    ASSERT_TRUE (MessagePump::until ([&] { return ! editor.newTakeRequest.isLive(); }));
    MessagePump::run (300);

    EXPECT_EQ (editor.state, EditorState::signedOut);
    EXPECT_EQ (editor.message, "");
    EXPECT_EQ (rig.processor->takeId.get(), "t1");
    EXPECT_EQ (rig.service.count ("GET", "/api/desktop/songs"), songRequests);
    EXPECT_TRUE (editor.newTakeButton.isEnabled());
}

TEST (NewTake, AReloadThatLeavesTheUnreachableScreenKeepsRefreshForTheSongs)
{
    Rig rig;
    auto& editor = *rig.editor;
    auto answer = FakeService::json (200, R"({"id": "t2"})");
    answer.delayMs = 1000;
    rig.service.on ("POST", "/api/audio", answer);
    rig.click (editor.newTakeButton);

    // Refresh fails while the take is made: the unreachable screen ...
    rig.setSongsDown (true);
    rig.click (editor.refreshButton);
    ASSERT_TRUE (rig.waitFor (EditorState::unreachable));

    // ... which the new take's reload of the list leaves.
    rig.setSongsDown (false);
    rig.nextSongs (songsAfter);
    ASSERT_TRUE (MessagePump::until ([&] { return editor.state == EditorState::connected
                                                  && editor.currentTake()["id"].toString() == "t2"; }, 10000));
    const auto accountChecks = rig.service.count ("GET", "/api/desktop/me");
    const auto songLoads = rig.service.count ("GET", "/api/desktop/songs");

    // On the connected screen Refresh reloads the songs only.
    rig.click (editor.refreshButton);
    EXPECT_EQ (editor.state, EditorState::connected);
    ASSERT_TRUE (MessagePump::until ([&] { return rig.service.count ("GET", "/api/desktop/songs") == songLoads + 1; }));
    MessagePump::run (200);
    EXPECT_EQ (rig.service.count ("GET", "/api/desktop/me"), accountChecks);
    EXPECT_EQ (editor.state, EditorState::connected);
    EXPECT_EQ (editor.message, NewTakeHints::ready());
    EXPECT_TRUE (MessagePump::until ([&] { return rig.service.count ("GET", "/api/desktop/file") >= 1; }, 5000));
}

TEST (NewTake, TheAnswerIsTakenAfterARetryOfTheUnreachableScreen)
{
    Rig rig;
    auto& editor = *rig.editor;
    auto answer = FakeService::json (200, R"({"id": "t2"})");
    answer.delayMs = 1500;
    rig.service.on ("POST", "/api/audio", answer);
    editor.notesEditor.setText ("through the retry");
    rig.click (editor.newTakeButton);

    // Unreachable, then the retry checks the account again, all while the take is made.
    rig.setSongsDown (true);
    rig.click (editor.refreshButton);
    ASSERT_TRUE (rig.waitFor (EditorState::unreachable));
    rig.setSongsDown (false);
    rig.click (editor.refreshButton);
    ASSERT_TRUE (rig.waitFor (EditorState::connected));
    ASSERT_EQ (rig.service.count ("GET", "/api/desktop/me"), 2u);
    rig.nextSongs (songsAfter);

    // The user never signed out: the answer is the window's.
    ASSERT_TRUE (MessagePump::until ([&] { return editor.message == NewTakeHints::ready(); }, 10000)) << editor.message;
    EXPECT_EQ (editor.notesEditor.getText(), "");
    EXPECT_EQ (rig.processor->takeId.get(), "t2");
    EXPECT_TRUE (editor.newTakeButton.isEnabled());
    ASSERT_TRUE (MessagePump::until ([&] { return editor.currentTake()["id"].toString() == "t2"; }, 5000));
    EXPECT_TRUE (MessagePump::until ([&] { return rig.service.count ("GET", "/api/desktop/file") >= 1; }, 5000));
}
