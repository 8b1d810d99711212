#include <gtest/gtest.h>

#include "../editor/EditorRig.h"

#include <atomic>
#include <thread>

// The host saves and restores the state from its own thread while the window writes
// the selection and the drafts on the message thread. Run under ThreadSanitizer
// (tools/sanitize-thread.sh) this fails on any unguarded access; in any build, a saved
// state that pairs a song with another song's take fails it.
TEST (SelectionLock, StateSaveAndRestoreRaceTheWindowsWrites)
{
    EditorRig rig ("tok");
    rig.serveAccount();
    rig.service.on ("GET", "/api/desktop/songs", FakeService::json (200, R"([
        {"id": "a", "title": "A", "access": "owner", "takes": [{"id": "a-1", "number": 1}, {"id": "a-2", "number": 2}]},
        {"id": "b", "title": "B", "access": "owner", "takes": [{"id": "b-1", "number": 1}]},
        {"id": "c", "title": "C", "access": "owner", "takes": [{"id": "c-1", "number": 1}, {"id": "c-2", "number": 2}]}])"));
    auto& editor = rig.open();
    ASSERT_TRUE (rig.waitFor (EditorState::connected));

    juce::MemoryBlock restorable;
    {
        TamoProcessor other;
        other.setSelection ("c", "c-2");
        other.takeStart.set (7.5);
        other.preferWav.set (false);
        other.getStateInformation (restorable);
    }

    std::atomic<bool> stop { false };
    std::atomic<int> saves { 0 };
    std::atomic<int> incoherent { 0 };
    std::atomic<int> armedElsewhere { 0 };
    juce::String firstIncoherent;

    std::thread host ([&]
    {
        while (! stop.load())
        {
            juce::MemoryBlock block;
            rig.processor->getStateInformation (block);
            ++saves;

            juce::MemoryInputStream in (block, false);
            const auto tree = juce::ValueTree::readFromStream (in);
            const auto song = tree["song"].toString();
            const auto take = tree["track"].toString();

            // A saved state is always one whole selection: a take of the song saved with it.
            if (song.isNotEmpty() && ! take.startsWith (song + "-") && incoherent++ == 0)
                firstIncoherent = song + " with " + take;

            if (saves.load() % 8 == 0)
                rig.processor->setStateInformation (restorable.getData(), (int) restorable.getSize());

            // A take armed is always the one selected, which the window shows.
            const juce::ScopedLock sl (rig.processor->selectionLock);
            const auto armed = rig.processor->armedTake();

            if (rig.processor->recordState.load() == TamoProcessor::armed
                && (armed.songId != rig.processor->songId.get() || armed.takeId != rig.processor->takeId.get()))
                ++armedElsewhere;
        }
    });

    // The window's own writes: songs chosen in the list, takes in the take box, the take's
    // start typed into its field, the file format, Record clicked (arming or cancelling the
    // take shown); drafts kept and saved away.
    const juce::StringArray songs { "a", "b", "c" };
    int armings = 0;

    for (int i = 0; i < 3000; ++i)
    {
        editor.selectSong (songs[i % 3]);

        if (i % 5 == 0 && editor.takeBox.getNumItems() > 1)
            editor.takeBox.setSelectedItemIndex (1, juce::sendNotificationSync);

        if (i % 7 == 0)
            editor.offsetLabel.setText (juce::String (i % 60) + ".5", juce::sendNotificationSync);

        if (i % 11 == 0)
            editor.chooseFormat (i % 2 == 0);

        if (i % 13 == 0)
        {
            editor.recordClicked();
            armings += rig.processor->recordState.load() == TamoProcessor::armed ? 1 : 0;
        }

        rig.processor->lyricsDrafts.set ("Song-" + juce::String (i % 7), "draft " + juce::String (i), i);
        rig.processor->lyricsDrafts.removeIfText ("song-" + juce::String ((i + 3) % 7), "draft " + juce::String (i - 4));
        (void) rig.processor->lyricsDrafts.get ("SONG-1");
    }

    stop = true;
    host.join();
    EXPECT_GT (saves.load(), 0);
    EXPECT_EQ (incoherent.load(), 0) << "first seen: " << firstIncoherent;
    EXPECT_GT (armings, 0);
    EXPECT_EQ (armedElsewhere.load(), 0);
    rig.processor->disarm();
}

TEST (SelectionLock, DraftsByCaseInsensitiveSongWithTheirVersion)
{
    LyricsDrafts drafts;
    EXPECT_EQ (drafts.get ("nope"), "");
    drafts.remove ("nope");   // absent: nothing happens

    drafts.set ("Song-A", "first", 1700000000123);
    EXPECT_EQ (drafts.get ("song-a"), "first");
    EXPECT_EQ (drafts.getDraft ("SONG-A").baseUpdatedAt, 1700000000123);

    drafts.set ("song-a", "second");   // replaces, whatever the case
    EXPECT_EQ (drafts.size(), 1);
    EXPECT_EQ (drafts.getDraft ("Song-A").text, "second");
    EXPECT_EQ (drafts.getDraft ("Song-A").baseUpdatedAt, 0);

    // A save removes only what it saved: newer edits stay.
    EXPECT_FALSE (drafts.removeIfText ("song-a", "first"));
    EXPECT_TRUE (drafts.contains ("song-a"));
    EXPECT_TRUE (drafts.removeIfText ("SONG-A", "second"));
    EXPECT_FALSE (drafts.contains ("song-a"));
}
