/*
 * Drives the editor window through each of its screens with EditorRig. Each test scripts the fake
 * service's answers per route, opens a window on the rig's processor, then pumps the message loop
 * until the editor's state or the service's request log shows the expected step. Screens are
 * checked by comparing the rig's visible() names against the fixed sets below, and by texts,
 * bounds and the grip staying topmost. The tests cover the account check, the device link
 * (including failed browser launches and windows reopened mid-link), stale answers being dropped,
 * and keyboard and focus handling. Routes are served before open(), because a window opened with a
 * stored token is already loading before any pump runs.
 */
#include "Contrast.h"
#include "EditorRig.h"
#include "PaintedText.h"
#include "editor/EditorTexts.h"
#include "XErrors.h"

namespace
{
    // StringArray equality is element by element, so each set must list names in the same order
    // visible() walks its table, with "grip" last.
    const juce::StringArray signedOutSet { "connect", "createAccount", "link", "grip" };
    const juce::StringArray awaitingSet { "cancel", "link", "grip" };
    const juce::StringArray unreachableSet { "refresh", "link", "grip" };
    const juce::StringArray loadingSet { "link", "grip" };
    // The Takes tab of the connected screen; the Lyrics set below keeps the song list and account
    // controls but swaps the take, recording and option controls for the lyrics ones.
    const juce::StringArray takesSet { "songList", "takeBox", "wav", "mp3", "studio", "refresh", "disconnect", "folder",
                                       "files", "record", "offsetCaption", "offset", "newTake", "notes", "energy",
                                       "tempo", "voice", "takesTab", "lyricsTab", "link", "grip" };
    const juce::StringArray lyricsSet { "songList", "studio", "refresh", "disconnect", "folder", "takesTab", "lyricsTab",
                                        "save", "score", "rewrite", "lyrics", "scoreView", "link", "grip" };

    // A successful link start: the code shown to the user, the poll id, and a path that the client
    // joins to the service origin to form the page address (origin plus path, as the
    // browser-failure test builds it).
    const std::string linkAnswer = R"({"code": "ABCD-1234", "poll": "p-1", "path": "/link/approve?c=ABCD", "expiresIn": 60})";

    // Checks the whole signed-out screen, so every route back to it (cancel, disconnect, 401,
    // refusal, failed start) must also clear the device code and leave the grip topmost.
    void expectSignedOut (EditorRig& rig, const juce::String& message)
    {
        EXPECT_EQ (rig.editor->state, EditorState::signedOut);
        EXPECT_EQ (rig.editor->message, message);
        EXPECT_EQ (rig.editor->deviceCode, "");
        EXPECT_EQ (rig.visible(), signedOutSet);
        EXPECT_TRUE (rig.gripOnTop());
    }
}

// A rig built with no token: the window opens at its default 920 by 620 on the signed-out screen.
TEST (EditorScreens, WithoutATokenTheWindowIsSignedOutAndAsksNothing)
{
    EditorRig rig;
    auto& editor = rig.open();

    EXPECT_EQ (editor.getWidth(), 920);
    EXPECT_EQ (editor.getHeight(), 620);
    expectSignedOut (rig, "");
    // Pumps 200 ms so that any asynchronous start would have reached the fake service before its
    // log is checked empty.
    MessagePump::run (200);
    EXPECT_TRUE (rig.service.requests().empty());

    // The window's own texts and settings, as built.
    EXPECT_EQ (editor.sourceLink.getButtonText(), juce::String::fromUTF8 ("Free software (AGPLv3) \xc2\xb7 source code"));
    EXPECT_EQ (editor.connectButton.getButtonText(), "Connect to TAMO");
    EXPECT_EQ (editor.createAccountButton.getButtonText(), "New to TAMO? Create an account");
    EXPECT_EQ (editor.energyBox.getText(), "Energy: Steady");
    EXPECT_EQ (editor.tempoBox.getText(), "Tempo: auto");
    EXPECT_EQ (editor.voiceBox.getText(), "Voice: as it suits");
    EXPECT_EQ (editor.voiceBox.getItemText (8), "Voice: Young");
    EXPECT_EQ (editor.offsetLabel.getText(), "0.00");
    EXPECT_TRUE (editor.wavButton.getToggleState());
    EXPECT_FALSE (editor.mp3Button.getToggleState());
    EXPECT_TRUE (editor.takesTab.getToggleState());
    EXPECT_FALSE (editor.saveButton.isEnabled());
    EXPECT_FALSE (editor.scoreButton.isEnabled());
    EXPECT_FALSE (editor.rewriteButton.isEnabled());
    // A button without the "primary" property reads as a void var, which converts to false, so the
    // createAccount check also holds when the property was never set.
    for (auto* primary : { &editor.connectButton, &editor.recordButton, &editor.newTakeButton, &editor.scoreButton })
        EXPECT_TRUE ((bool) primary->getProperties()["primary"]) << primary->getButtonText();
    EXPECT_FALSE ((bool) editor.createAccountButton.getProperties()["primary"]);
    EXPECT_EQ (&editor.getLookAndFeel(), &editor.look);
}

// With a stored token and both routes served, open() starts the account check at once; songs
// answer only after 300 ms.
TEST (EditorScreens, ATokenWithAWorkingAccountReachesTheSongs)
{
    EditorRig rig ("tok-1");
    rig.serveAccount();
    rig.serveSongs (300);
    auto& editor = rig.open();

    EXPECT_EQ (editor.state, EditorState::loading);
    EXPECT_EQ (rig.visible(), loadingSet);

    ASSERT_TRUE (rig.waitFor (EditorState::connected));
    EXPECT_EQ (editor.accountName, "Mara");
    // The quota text takes the form "<tracksLeft> of <tracksPerMonth> tracks left": 7 and 10 give
    // "7 of 10 tracks left".
    EXPECT_EQ (editor.quotaText, "7 of 10 tracks left");
    EXPECT_EQ (rig.visible(), takesSet);
    EXPECT_TRUE (rig.gripOnTop());
    // Two songs load; the first is selected and its first take is handed to the processor as the
    // current song and take.
    EXPECT_EQ (editor.getNumRows(), 2);
    EXPECT_EQ (editor.currentSong()["id"].toString(), "s1");
    EXPECT_EQ (rig.processor->songId.get(), "s1");
    EXPECT_EQ (rig.processor->takeId.get(), "t1");
    // The first logged request is the account check, carrying the stored token as a bearer header.
    EXPECT_EQ (rig.service.requests().front().header ("authorization"), "Bearer tok-1");

    editor.setTab (1);
    EXPECT_EQ (rig.visible(), lyricsSet);
    EXPECT_TRUE (editor.lyricsTab.getToggleState());
    EXPECT_FALSE (editor.takesTab.getToggleState());
    EXPECT_TRUE (rig.gripOnTop());

    // Refresh on the connected screen reloads the songs only.
    const auto accountCalls = rig.service.count ("GET", "/api/desktop/me");
    // Waits for one request beyond the current count, then pumps 500 ms more so that a second
    // request, if one were sent, would also be logged before the counts are compared; songs show
    // 2, the initial load plus the refresh.
    rig.click (editor.refreshButton);
    ASSERT_TRUE (rig.service.waitForRequests (rig.service.requests().size() + 1, 5000));
    MessagePump::run (500);
    EXPECT_EQ (rig.service.count ("GET", "/api/desktop/me"), accountCalls);
    EXPECT_EQ (rig.service.count ("GET", "/api/desktop/songs"), 2u);
    EXPECT_EQ (editor.state, EditorState::connected);
}

TEST (EditorScreens, AccountFieldsAreShownAsSent)
{
    EditorRig rig ("tok-1");
    rig.serveAccount (200, R"({"name": "Mara", "tracksPerMonth": 10})");
    rig.serveSongs();
    auto& editor = rig.open();
    ASSERT_TRUE (rig.waitFor (EditorState::connected));
    // With tracksLeft absent, its slot stays empty rather than becoming 0, which leaves the
    // leading space.
    EXPECT_EQ (editor.quotaText, " of 10 tracks left");
}

// A 401 uses the client's own disconnected text, not the error body. It drops the token both in
// memory and as the plugin.token file, and the song list is never asked for.
TEST (EditorScreens, A401SignsOutWithTheDisconnectedText)
{
    EditorRig rig ("tok-old");
    rig.serveAccount (401, R"({"error": "Token revoked."})");
    auto& editor = rig.open();
    ASSERT_TRUE (rig.waitFor (EditorState::signedOut));
    expectSignedOut (rig, "You were disconnected. Connect again to continue.");
    EXPECT_FALSE (rig.processor->api.hasToken());
    EXPECT_FALSE (rig.home.appFolder().getChildFile ("plugin.token").exists());
    EXPECT_EQ (rig.service.count ("GET", "/api/desktop/songs"), 0u);
    (void) editor;
}

TEST (EditorScreens, UnreachableThenTheRetryChecksTheAccountAgain)
{
    EditorRig rig ("tok-1");
    auto calls = std::make_shared<std::atomic<int>> (0);
    // The counter is held by a shared_ptr so the handler's copy and the test read the same count:
    // the first call answers 503 with the service's text, every later call succeeds.
    rig.service.on ("GET", "/api/desktop/me", [calls] (const FakeService::Request&)
    {
        return ++*calls == 1 ? FakeService::json (503, R"({"error": "TAMO is down for maintenance."})")
                             : FakeService::json (200, R"({"name": "Mara", "tracksLeft": 7, "tracksPerMonth": 10})");
    });
    rig.serveSongs();
    auto& editor = rig.open();

    ASSERT_TRUE (rig.waitFor (EditorState::unreachable));
    EXPECT_EQ (editor.message, "TAMO is down for maintenance.");
    EXPECT_EQ (rig.visible(), unreachableSet);
    EXPECT_EQ (editor.refreshButton.getButtonText(), "Refresh");
    // At the default 920 by 620 size, the unreachable screen places Refresh at this fixed
    // rectangle.
    EXPECT_EQ (editor.refreshButton.getBounds(), juce::Rectangle<int> (200, 310, 120, 40));
    EXPECT_TRUE (rig.gripOnTop());

    // The retry runs from Refresh's own click handler (under AddressSanitizer a
    // destroyed running closure would show here).
    rig.click (editor.refreshButton);
    // Clicking Refresh on the unreachable screen reruns the account check, so the window is
    // loading again after the click's 30 ms pump.
    EXPECT_EQ (editor.state, EditorState::loading);
    ASSERT_TRUE (rig.waitFor (EditorState::connected));
    EXPECT_EQ (calls->load(), 2);
    EXPECT_EQ (editor.message, "");

    // Back on the connected screen, Refresh is Refresh again.
    rig.click (editor.refreshButton);
    // On the connected screen Refresh asks only for songs: the songs count reaches 2 while the
    // account handler stays at 2 calls.
    ASSERT_TRUE (MessagePump::until ([&] { return rig.service.count ("GET", "/api/desktop/songs") == 2; }));
    MessagePump::run (300);
    EXPECT_EQ (calls->load(), 2);
}

TEST (EditorScreens, NoServiceAtAllShowsTheClientsText)
{
    EditorRig rig ("tok-1");
    // The home is pointed at an origin with nothing listening, and a new processor is built so
    // that its client takes that origin; the message is then the client's own text.
    rig.home.useService (FakeService::deadOrigin());
    rig.processor = std::make_unique<TamoProcessor>();
    auto& editor = rig.open();
    ASSERT_TRUE (rig.waitFor (EditorState::unreachable));
    EXPECT_EQ (editor.message, "Can't reach TAMO. Check your internet connection.");
}

TEST (EditorScreens, ConnectShowsTheCodeAndCancelReturnsWithoutAMessage)
{
    // Both entry buttons run the same link flow, each with a fresh rig; a poll answering 202 keeps
    // the link pending.
    for (bool createAccount : { false, true })
    {
        SCOPED_TRACE (createAccount ? "create account" : "connect");
        EditorRig rig;
        rig.service.on ("POST", "/api/desktop/link", FakeService::json (200, linkAnswer));
        rig.service.on ("POST", "/api/desktop/poll", FakeService::json (202, "{}"));
        auto& editor = rig.open();

        rig.click (createAccount ? editor.createAccountButton : editor.connectButton);
        ASSERT_TRUE (rig.waitFor (EditorState::awaitingApproval));
        EXPECT_EQ (editor.deviceCode, "ABCD-1234");
        EXPECT_EQ (editor.message, EditorTexts::linkInstructions (createAccount, true, true));
        // The browser runner returned true here, so the instructions begin with the sentence
        // saying the browser opened.
        EXPECT_TRUE (editor.message.startsWith ("Your browser opened TAMO. "));
        EXPECT_EQ (rig.visible(), awaitingSet);
        EXPECT_EQ (editor.cancelButton.getBounds(), juce::Rectangle<int> (200, 380, 110, 40));
        EXPECT_TRUE (rig.gripOnTop());
        // The browser runner is called on the client's pool, so this waits for exactly one
        // recorded launch.
        ASSERT_EQ (rig.openedOnce (1).size(), 1u);

        rig.click (editor.cancelButton);
        expectSignedOut (rig, "");

        // The cancelled link never calls back, whatever its poll still brings.
        rig.service.on ("POST", "/api/desktop/poll", FakeService::json (200, R"({"token": "late"})"));
        MessagePump::run (3000);
        expectSignedOut (rig, "");
        EXPECT_FALSE (rig.processor->api.hasToken());
    }
}

// No browser could be opened (no opener, or it failed): the link screen says so and shows
// the approval page's address beside the code, as text to select and copy, at every size;
// a window opened again while the link runs shows the same.
TEST (EditorScreens, ALinkWhoseBrowserCannotOpenShowsTheAddressToOpenByHand)
{
    // The create-account path wraps the approval path as a percent-encoded next parameter:
    // "/link/approve?c=ABCD" becomes "%2Flink%2Fapprove%3Fc%3DABCD".
    struct Case { bool createAccount; juce::String path; juce::String message; };
    const Case cases[] = {
        { false, "/link/approve?c=ABCD",
          "Your browser could not be opened. Open the address below in it, check that it shows this code, then click Connect the app." },
        { true, "/register?next=%2Flink%2Fapprove%3Fc%3DABCD",
          "Your browser could not be opened. Open the address below in it to make your account and choose a plan; then check that it shows this code and click Connect the app." },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.createAccount ? "create account" : "connect");
        EditorRig rig;
        // The runner still records each launch but reports failure, so the window has to show the
        // address for the user to open by hand.
        rig.browserOpens = false;
        rig.service.on ("POST", "/api/desktop/link", FakeService::json (200, linkAnswer));
        rig.service.on ("POST", "/api/desktop/poll", FakeService::json (202, "{}"));
        rig.open();

        // Only the first window clicks; the second is opened on the same processor after the first
        // is destroyed, and must pick up the running link without a new click.
        for (int window = 0; window < 2; ++window)
        {
            SCOPED_TRACE (window == 0 ? "the window that asked" : "a window opened again");
            auto& editor = *rig.editor;

            if (window == 0)
                rig.click (c.createAccount ? editor.createAccountButton : editor.connectButton);

            ASSERT_TRUE (rig.waitFor (EditorState::awaitingApproval));
            const auto address = juce::String (rig.service.origin()) + c.path;
            EXPECT_EQ (editor.deviceCode, "ABCD-1234");
            EXPECT_EQ (editor.message, c.message);
            EXPECT_EQ (editor.linkAddress.getText(), address);
            EXPECT_TRUE (editor.linkAddress.isReadOnly());
            EXPECT_EQ (rig.visible(), (juce::StringArray { "cancel", "linkAddress", "link", "grip" }));

            // Checks a size below the default, the default itself, and a much larger one.
            for (auto size : { juce::Point<int> (720, 560), juce::Point<int> (920, 620), juce::Point<int> (1600, 1200) })
            {
                SCOPED_TRACE (size.toString());
                editor.setSize (size.x, size.y);
                MessagePump::run (20);

                // Code, instructions and address are painted whole, one under the other.
                const auto painted = PaintedText::withoutWhitespace (PaintedText::in (editor, editor.getLocalBounds()));
                EXPECT_TRUE (painted.contains ("ABCD-1234"));
                EXPECT_TRUE (painted.contains (PaintedText::withoutWhitespace (c.message))) << painted;
                EXPECT_TRUE (painted.contains (address)) << painted;

                const auto field = editor.linkAddress.getBounds();
                const auto cancel = editor.cancelButton.getBounds();
                // Layout rules at every size: the field lies inside the window, its text fits its
                // height, it sits above Cancel, and Cancel ends at least 24 px above the bottom
                // edge.
                EXPECT_TRUE (editor.getLocalBounds().contains (field));
                EXPECT_LE (editor.linkAddress.getTextHeight(), field.getHeight());
                EXPECT_LE (field.getBottom(), cancel.getY());
                EXPECT_LE (cancel.getBottom(), editor.getHeight() - 24);

                const auto shown = rig.snapshot();
                // 4.5 is the WCAG minimum contrast for normal text; the second region is the 52 px
                // band ending 2 px above the field, where the instructions sit.
                EXPECT_GE (Contrast::ofTextIn (shown, field.reduced (2)), 4.5);
                EXPECT_GE (Contrast::ofTextIn (shown, { field.getX(), field.getY() - 54, field.getWidth(), 52 }), 4.5);
            }

            editor.setSize (920, 620);
            MessagePump::run (20);

            if (window == 0)
            {
                // Destroying the window does not end the link, which keeps polling while a new
                // window opens.
                rig.editor.reset();
                rig.open();
            }
        }

        // Cancel in the reopened window ends the link and clears the address field.
        rig.click (rig.editor->cancelButton);
        expectSignedOut (rig, "");
        EXPECT_EQ (rig.editor->linkAddress.getText(), "");
    }

    // A start whose path is no page on the service opens nothing and names no address.
    EditorRig rig;
    // A path beginning with two slashes names another host rather than a page on the service, so
    // the client opens no browser, fills no address, and leaves linkAddress hidden.
    rig.service.on ("POST", "/api/desktop/link",
                    FakeService::json (200, R"({"code": "ABCD-1234", "poll": "p-1", "path": "//evil.example/x", "expiresIn": 60})"));
    rig.service.on ("POST", "/api/desktop/poll", FakeService::json (202, "{}"));
    auto& editor = rig.open();
    rig.click (editor.connectButton);
    ASSERT_TRUE (rig.waitFor (EditorState::awaitingApproval));
    EXPECT_EQ (editor.message, "TAMO named no page to approve this code on, so your browser was not opened. Cancel and try again.");
    EXPECT_EQ (editor.linkAddress.getText(), "");
    EXPECT_EQ (rig.visible(), awaitingSet);
    // With a count of 0 the wait is met at once, so this just reads the launches recorded so far.
    EXPECT_TRUE (rig.openedOnce (0).empty());
}

TEST (EditorScreens, ALinkThatCannotStartStaysSignedOutWithItsError)
{
    EditorRig rig;
    rig.service.on ("POST", "/api/desktop/link", FakeService::json (500, R"({"error": "Too many links."})"));
    auto& editor = rig.open();
    rig.click (editor.connectButton);
    // A failed start never leaves signed-out, so the wait is on the message rather than on a state
    // change.
    ASSERT_TRUE (MessagePump::until ([&] { return editor.message.isNotEmpty(); }));
    expectSignedOut (rig, "Too many links.");
}

TEST (EditorScreens, AnApprovedLinkConnectsAndDisconnectSignsOut)
{
    EditorRig rig;
    rig.service.on ("POST", "/api/desktop/link", FakeService::json (200, linkAnswer));
    rig.service.on ("POST", "/api/desktop/poll", FakeService::json (200, R"({"token": "tok-new"})"));
    rig.serveAccount();
    rig.serveSongs();
    auto& editor = rig.open();

    rig.click (editor.connectButton);
    // The longer timeout covers the whole chain: link start, an approving poll, the account check
    // and the song list.
    ASSERT_TRUE (rig.waitFor (EditorState::connected, 15000));
    EXPECT_EQ (rig.processor->api.getToken(), "tok-new");
    EXPECT_EQ (editor.message, "");   // the link instructions stay behind with their screen
    EXPECT_EQ (rig.visible(), takesSet);

    // Arms a recording so that Disconnect can be seen returning the processor to idle as well as
    // removing the token and its file.
    rig.processor->arm ("s1", "t1", 1, 0.0);
    ASSERT_EQ (rig.processor->recordState.load(), TamoProcessor::armed);

    rig.click (editor.disconnectButton);
    expectSignedOut (rig, "");
    EXPECT_EQ (rig.processor->recordState.load(), TamoProcessor::idle);
    EXPECT_FALSE (rig.processor->api.hasToken());
    EXPECT_FALSE (rig.home.appFolder().getChildFile ("plugin.token").exists());
}

// The window is closed on the way to the browser and opened again while the link runs:
// the new window shows the link's code and follows it to its end, whichever window
// asked for it; its Cancel works as the first window's would have.
TEST (EditorScreens, AWindowOpenedWhileALinkRunsFollowsIt)
{
    enum class Then { approve, refuse, cancel };
    struct Case { const char* label; bool closedBeforeTheCode; bool createAccount; Then then; };

    // closedBeforeTheCode delays the start by 500 ms and closes the window only 100 ms after the
    // click, so the new window opens before the code exists and has to take it up when the start
    // answers.
    const Case cases[] {
        { "approved",                        false, false, Then::approve },
        { "approved, closed before its code", true, true,  Then::approve },
        { "refused",                         false, true,  Then::refuse },
        { "cancelled in the new window",     false, false, Then::cancel },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // The poll handler captures this by reference and maps it to an answer (200 a token, 410 a
        // refusal, anything else 202 pending). Being declared before the rig, it is destroyed
        // after the rig and its service.
        std::atomic<int> poll { 202 };
        EditorRig rig;
        rig.serveAccount();
        rig.serveSongs();
        auto start = FakeService::json (200, linkAnswer);
        start.delayMs = c.closedBeforeTheCode ? 500 : 0;
        rig.service.on ("POST", "/api/desktop/link", start);
        rig.service.on ("POST", "/api/desktop/poll", [&] (const FakeService::Request&)
        {
            const int status = poll.load();
            return status == 200 ? FakeService::json (200, R"({"token": "tok-linked"})")
                 : status == 410 ? FakeService::json (410, R"({"error": "That code was declined."})")
                                 : FakeService::json (202, "{}");
        });

        rig.open();
        rig.click (c.createAccount ? rig.editor->createAccountButton : rig.editor->connectButton);
        if (! c.closedBeforeTheCode)
        {
            ASSERT_TRUE (rig.waitFor (EditorState::awaitingApproval));
        }

        rig.editor.reset();
        // In the delayed case the click pump of 30 ms plus 100 ms here stays well below the
        // start's 500 ms delay, so the code is still on its way when the new window opens.
        MessagePump::run (c.closedBeforeTheCode ? 100 : 300);
        auto& editor = rig.open();

        // The new window shows the link's code, at once or as soon as the start has it.
        ASSERT_TRUE (rig.waitFor (EditorState::awaitingApproval, 5000));
        EXPECT_EQ (editor.deviceCode, "ABCD-1234");
        EXPECT_EQ (editor.message, EditorTexts::linkInstructions (c.createAccount, true, true));
        EXPECT_EQ (rig.visible(), awaitingSet);
        // Two windows, one launch: reopening must not start the browser again.
        EXPECT_EQ (rig.openedOnce (1, 2000).size(), 1u);   // the browser opened once

        if (c.then == Then::cancel)
        {
            rig.click (editor.cancelButton);
            expectSignedOut (rig, "");
            poll = 200;   // a poll already on its way is dropped with the link
            MessagePump::run (3000);
            expectSignedOut (rig, "");
            EXPECT_FALSE (rig.processor->api.hasToken());
        }
        else if (c.then == Then::refuse)
        {
            // A 410 ends the link, and the service's error text becomes the signed-out message.
            poll = 410;
            ASSERT_TRUE (MessagePump::until ([&] { return editor.state != EditorState::awaitingApproval; }, 8000));
            expectSignedOut (rig, "That code was declined.");
        }
        else
        {
            poll = 200;
            ASSERT_TRUE (rig.waitFor (EditorState::connected, 8000)) << "the window shows " << editor.message;
            EXPECT_EQ (rig.processor->api.getToken(), "tok-linked");
            EXPECT_EQ (editor.accountName, "Mara");
            EXPECT_EQ (editor.message, "");
        }

        // Every case, including a window closed before the code arrived, uses the single link
        // started by the first window.
        EXPECT_EQ (rig.service.count ("POST", "/api/desktop/link"), 1u);   // no second link was asked for
    }
}

// A token the client gains while the window shows the signed-out screen (a link that no
// window heard the end of) starts the account check on the next tick.
TEST (EditorScreens, ASignedOutWindowWhoseClientGainsATokenConnects)
{
    EditorRig rig;
    rig.serveAccount();
    rig.serveSongs();
    rig.open();
    expectSignedOut (rig, "");

    // The token is set on the client directly; the signed-out window notices it and runs exactly
    // one account check with it.
    rig.processor->api.setToken ("tok-elsewhere");
    ASSERT_TRUE (rig.waitFor (EditorState::connected, 5000));
    EXPECT_EQ (rig.service.count ("GET", "/api/desktop/me"), 1u);
    EXPECT_EQ (rig.service.requests().front().header ("authorization"), "Bearer tok-elsewhere");
}

TEST (EditorScreens, AnswersOfAnEarlierAccountCheckAreDropped)
{
    // A song list and an account answer that arrive after Disconnect must not bring
    // the signed-out window back.
    EditorRig rig ("tok-1");
    rig.serveAccount();
    rig.serveSongs();
    auto& editor = rig.open();
    ASSERT_TRUE (rig.waitFor (EditorState::connected));

    // Songs now answer after 800 ms; waiting for the third request (account, first songs, refresh
    // songs) makes sure the refresh is in flight before Disconnect, and the 1500 ms pump lets its
    // answer arrive.
    rig.serveSongs (800);
    rig.click (editor.refreshButton);
    ASSERT_TRUE (rig.service.waitForRequests (3, 5000));
    rig.click (editor.disconnectButton);
    MessagePump::run (1500);
    expectSignedOut (rig, "");

    // The same for an account answer: a new token arrives, the check starts, and
    // the user disconnects before it answers.
    auto slow = FakeService::json (200, R"({"name": "Mara", "tracksLeft": 7, "tracksPerMonth": 10})");
    slow.delayMs = 800;
    rig.service.on ("GET", "/api/desktop/me", slow);
    // start() is called directly to begin a check with the new token, so the slow account answer
    // is in flight when Disconnect runs.
    rig.processor->api.setToken ("tok-2");
    editor.start();
    EXPECT_EQ (editor.state, EditorState::loading);
    rig.click (editor.disconnectButton);   // hidden, but its handler is what runs
    MessagePump::run (1500);
    expectSignedOut (rig, "");
}

TEST (EditorScreens, ClosingWhileACallRunsLeavesEverythingAsItWas)
{
    EditorRig rig ("tok-1");
    auto slow = FakeService::json (200, R"({"name": "Mara", "tracksLeft": 7, "tracksPerMonth": 10})");
    // The account answer takes 600 ms; the window is destroyed as soon as the request reaches the
    // service, and the 1200 ms pump lets that answer arrive with no window to take it.
    slow.delayMs = 600;
    rig.service.on ("GET", "/api/desktop/me", slow);
    rig.serveSongs();
    rig.open();
    ASSERT_TRUE (rig.service.waitForRequests (1, 5000));

    rig.editor.reset();
    MessagePump::run (1200);
    // With no window, nothing follows the late answer: no song list is requested, no song is set
    // on the processor, and the token is kept.
    EXPECT_EQ (rig.service.count ("GET", "/api/desktop/songs"), 0u);   // the answer found no window
    EXPECT_EQ (rig.processor->songId.get(), "");
    EXPECT_TRUE (rig.processor->api.hasToken());

    // A new window starts over.
    rig.open();
    // The new window runs its own check against the same slow route, within waitFor's default 10
    // s.
    ASSERT_TRUE (rig.waitFor (EditorState::connected));
}

TEST (EditorScreens, CtrlSSavesOnlyOnTheConnectedLyricsTab)
{
    EditorRig rig;
    auto& editor = rig.open();
    const juce::KeyPress ctrlS ('s', juce::ModifierKeys::ctrlModifier, 0);
    const juce::KeyPress ctrlShiftS ('s', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier, 0);
    const juce::KeyPress ctrlUpperS ('S', juce::ModifierKeys::ctrlModifier, 0);

    // keyPressed is called directly without putting the window on screen, and the state is set by
    // hand to reach the connected screen.
    EXPECT_FALSE (editor.keyPressed (ctrlS));            // signed out
    editor.state = EditorState::connected;
    EXPECT_FALSE (editor.keyPressed (ctrlS));            // Takes tab
    editor.setTab (1);
    // Ctrl with s or S saves on the lyrics tab; adding Shift or Alt makes it a different shortcut
    // that is passed on.
    EXPECT_TRUE (editor.keyPressed (ctrlS));
    EXPECT_TRUE (editor.keyPressed (ctrlUpperS));
    EXPECT_FALSE (editor.keyPressed (ctrlShiftS));
    EXPECT_FALSE (editor.keyPressed (juce::KeyPress ('s', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::altModifier, 0)));

    // Inside the lyrics editor Ctrl+S is taken even before anything handles it.
    int saves = 0;
    // The lyrics editor consumes Ctrl+S even before onSave is set; once it is set, one key press
    // gives exactly one save.
    EXPECT_TRUE (editor.lyricsEditor.keyPressed (ctrlS));
    editor.lyricsEditor.onSave = [&] { ++saves; };
    EXPECT_TRUE (editor.lyricsEditor.keyPressed (ctrlUpperS));
    EXPECT_EQ (saves, 1);
}

TEST (EditorScreens, TheSourceLinkOpensItsPageWithoutAShell)
{
    EditorRig rig;
    auto& editor = rig.open();
    // open() gave sourceLink a runner that records its arguments, so the click's launch is read
    // from the rig's list.
    rig.click (editor.sourceLink);
    ASSERT_EQ (rig.opened.size(), 1u);
    // The launch is the argument list from BrowserLauncher::commandFor for the source page, not a
    // shell command line.
    EXPECT_EQ (rig.opened[0], BrowserLauncher::commandFor ("https://tamo.hollowbrook.audio/source"));
}

TEST (EditorScreens, LyricsKeepTheFocusThroughALayout)
{
    EditorRig rig;
    auto& editor = rig.open();
    juce::Desktop::getInstance().getDisplays();   // JUCE opens the display and sets its handlers first
    ignoreXErrors();
    // Focus needs a real peer, so the window is put on the desktop and shown before the tab
    // switch.
    editor.addToDesktop (0);
    editor.setVisible (true);
    MessagePump::run (100);

    editor.state = EditorState::connected;
    editor.setTab (1);
    ASSERT_TRUE (MessagePump::until ([&] { return editor.lyricsEditor.hasKeyboardFocus (true); }, 2000));

    editor.setSize (1000, 700);   // hides and shows the lyrics editor again
    EXPECT_TRUE (editor.lyricsEditor.hasKeyboardFocus (true));

    // A view-only song's lyrics never take the focus.
    editor.setTab (0);
    // Marks the song as view-only, so switching back to the lyrics tab leaves the lyrics editor
    // without focus.
    editor.access = "view";
    editor.setTab (1);
    EXPECT_FALSE (editor.lyricsEditor.hasKeyboardFocus (true));
    // Taken off the desktop before the rig destroys the editor.
    editor.removeFromDesktop();
}
