// The host releasing the plug-in while lyrics are on their way to the service: the
// window closes with unsaved text and the host removes the plug-in right after (a
// project closed, the DAW quit), on its own thread. The text must reach the service,
// and a save's answer that is already being delivered must not touch the dying
// processor. Run these under AddressSanitizer (tools/test.sh does).
#include "LyricsRig.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <dlfcn.h>
#include <pthread.h>

//==============================================================================
// Holding the message thread at one exact point: the moment a lyrics save's answer,
// already delivered, first takes the drafts' lock. The test binary puts its own
// pthread_mutex_lock in front of the C library's; it does nothing until armed.

namespace
{
    using LockFn = int (*) (pthread_mutex_t*);

    /** The C library's own function (or the sanitizer's in front of it). */
    LockFn next (const char* name)
    {
        return reinterpret_cast<LockFn> (::dlsym (RTLD_NEXT, name));
    }

    int realLock (pthread_mutex_t* mutex)
    {
        static const auto fn = next ("pthread_mutex_lock");
        return fn (mutex);
    }

    int realTryLock (pthread_mutex_t* mutex)
    {
        static const auto fn = next ("pthread_mutex_trylock");
        return fn (mutex);
    }

    /** While armed: the message thread, taking a lock inside the watched object, stops
        there until the releasing thread has finished, or is itself waiting for a lock
        (then it waits for the held thread, which must go on). Atomics only: it runs
        inside pthread_mutex_lock. */
    struct LockHold
    {
        std::atomic<bool> armed { false };
        std::atomic<const char*> begin { nullptr }, end { nullptr };
        pthread_t heldThread {};
        std::atomic<bool> hasReleaser { false };
        pthread_t releaser {};

        std::atomic<bool> held { false }, releaserWaiting { false }, released { false };

        void arm (const void* object, size_t size)
        {
            heldThread = pthread_self();
            begin = static_cast<const char*> (object);
            end = static_cast<const char*> (object) + size;
            armed = true;
        }

        void setReleaser()
        {
            releaser = pthread_self();
            hasReleaser = true;
        }

        static bool waitFor (const std::atomic<bool>& a, const std::atomic<bool>& b)
        {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (20);

            while (! a.load() && ! b.load())
            {
                if (std::chrono::steady_clock::now() > until)
                    return false;

                std::this_thread::yield();
            }

            return true;
        }

        /** Called in front of every lock of the process. */
        void beforeLock (pthread_mutex_t* mutex)
        {
            const auto* address = reinterpret_cast<const char*> (mutex);

            if (armed.load() && pthread_equal (pthread_self(), heldThread)
                  && address >= begin.load() && address < end.load())
            {
                armed = false;
                held = true;
                waitFor (released, releaserWaiting);
            }
        }

        bool isReleaser() const
        {
            return hasReleaser.load() && pthread_equal (pthread_self(), releaser);
        }
    };

    LockHold hold;
}

extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex) noexcept
{
    hold.beforeLock (mutex);

    // The releasing thread: a lock that is busy means it waits for another thread.
    if (hold.isReleaser())
    {
        if (realTryLock (mutex) == 0)
            return 0;

        hold.releaserWaiting = true;
    }

    return realLock (mutex);
}

//==============================================================================
TEST (PluginRelease, ASaveAnswerBeingDeliveredWhileTheHostReleasesThePluginTouchesNothingOfIt)
{
    LyricsRig rig;
    rig.openOnLyrics();
    rig.type ("\nheld at the drafts");
    const auto expected = rig.editor->lyricsEditor.getText();

    // The window closes: its unsaved text goes out as a background save. The save's answer
    // will take the drafts' lock on the message thread (nothing else takes it there once
    // the window is gone): right there the message thread stops while the host releases
    // the plug-in on its own thread. Armed before the message loop runs again, so the
    // answer can't slip through first.
    rig.editor.reset();
    auto* processor = rig.processor.release();
    hold.arm (&processor->lyricsDrafts, sizeof (processor->lyricsDrafts));

    std::thread host ([processor]
    {
        LockHold::waitFor (hold.held, hold.held);
        hold.setReleaser();
        delete processor;
        hold.released = true;
    });

    EXPECT_TRUE (MessagePump::until ([] { return hold.released.load(); }, 30000));
    host.join();
    MessagePump::run (50);

    EXPECT_TRUE (hold.held.load()) << "the answer never reached the drafts";
    EXPECT_EQ (rig.service.count ("PUT", "/api/desktop/songs/s1/lyrics"), 1u);
    EXPECT_EQ (rig.lyrics.text(), expected);
}

//==============================================================================
TEST (PluginRelease, TheTextOfAWindowClosedJustBeforeThePluginIsReleasedReachesTheService)
{
    // The host releases the plug-in at once or a moment after the window closed, on the
    // message thread or on a thread of its own.
    struct Case { int gapMs; bool ownThread; };
    const Case cases[] = { { 0, false }, { 0, true }, { 20, false }, { 20, true } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.gapMs) + " ms, " + (c.ownThread ? "own thread" : "message thread"));

        LyricsRig rig;
        rig.lyrics.setPutDelay (200);   // the save is still under way when the release begins
        rig.openOnLyrics();
        const auto typed = "\nclosed line " + juce::String (c.gapMs) + (c.ownThread ? " a" : " b");
        rig.type (typed);
        const auto expected = rig.editor->lyricsEditor.getText();

        rig.editor.reset();

        if (c.gapMs > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (c.gapMs));

        if (c.ownThread)
        {
            auto* processor = rig.processor.release();
            std::atomic<bool> released { false };
            std::thread host ([processor, &released] { delete processor; released = true; });
            EXPECT_TRUE (MessagePump::until ([&] { return released.load(); }, 30000));
            host.join();
        }
        else
        {
            rig.processor.reset();
        }

        EXPECT_EQ (rig.service.count ("PUT", "/api/desktop/songs/s1/lyrics"), 1u);
        EXPECT_EQ (rig.lyrics.text(), expected);
        MessagePump::run (50);
    }
}

// Lyrics never saved are checked for a version saved elsewhere before they are sent:
// both exchanges belong to the save, so neither is cut when the plug-in goes.
TEST (PluginRelease, LyricsNeverSavedAreCheckedAndSavedWhenThePluginGoesAtOnce)
{
    LyricsRig rig;
    FakeLyrics fresh { "[]", 0 };
    fresh.serve (rig.service, "s1");
    fresh.setGetDelay (200);   // the version check is still under way when the release begins
    rig.openOnLyrics();
    rig.type ("[Verse 1]\nfirst words, last moment");
    const auto expected = rig.editor->lyricsEditor.getText();

    rig.editor.reset();
    rig.processor.reset();

    EXPECT_EQ (rig.service.count ("PUT", "/api/desktop/songs/s1/lyrics"), 1u);
    EXPECT_EQ (fresh.text(), expected);
}

TEST (PluginRelease, ReadsUnderWayDoNotHoldTheReleaseWhileASaveEnds)
{
    LyricsRig rig;
    rig.openOnLyrics();
    rig.type ("\nsaved while a read hangs");
    const auto expected = rig.editor->lyricsEditor.getText();

    // A song list that is never answered while the plug-in lives: its read is cut off.
    std::atomic<bool> gone { false };
    rig.service.on ("GET", "/api/desktop/songs", [&gone] (const FakeService::Request&)
    {
        for (int i = 0; i < 3000 && ! gone.load(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));

        return FakeService::json (200, "[]");
    });

    const auto before = rig.service.count ("GET", "/api/desktop/songs");
    rig.editor->refreshButton.triggerClick();
    ASSERT_TRUE (MessagePump::until ([&] { return rig.service.count ("GET", "/api/desktop/songs") > before; }));

    rig.editor.reset();
    rig.processor.reset();
    const bool readStillWaiting = ! gone.exchange (true);

    // The release came back while the read still hung: it waited for the save alone.
    EXPECT_TRUE (readStillWaiting);
    EXPECT_EQ (rig.lyrics.text(), expected);
}

// Saved, then typed on while the save is on its way, then the window closes (straight
// away, or after picking another song) and the host releases the plug-in at once: the
// last line still reaches the service, saved on the version the first save made.
TEST (PluginRelease, TextTypedWhileASaveIsOnItsWayReachesTheServiceWhenThePluginGoes)
{
    for (const bool switchSongFirst : { false, true })
    {
        SCOPED_TRACE (switchSongFirst ? "another song picked first" : "window closed");

        LyricsRig rig;
        auto& editor = rig.openOnLyrics();
        rig.lyrics.setPutDelay (600);

        const auto loaded = rig.lyrics.version();
        rig.type ("\nsaved line");
        rig.pressCtrlS (editor.lyricsEditor);
        ASSERT_TRUE (MessagePump::until ([&] { return rig.puts() == 1u; }));
        rig.type ("\nlast line");
        const auto expected = editor.lyricsEditor.getText();

        if (switchSongFirst)
            rig.selectSongRow (1);

        rig.editor.reset();
        rig.processor.reset();

        EXPECT_EQ (rig.lyrics.text(), expected);
        EXPECT_EQ (rig.puts(), 2u);
        EXPECT_EQ ((juce::int64) rig.lastPut()["baseUpdatedAt"], loaded + 1000);   // the version the first save made
        MessagePump::run (20);
    }
}
