#include <gtest/gtest.h>

#include "processor/TamoProcessor.h"
#include "TestHome.h"

#include <atomic>
#include <thread>

// The host saves and restores the state from its own thread while the window writes
// the selection and the drafts on the message thread. Run under ThreadSanitizer
// (tools/sanitize-thread.sh) this fails on any unguarded access.
TEST (SelectionLock, StateSaveAndRestoreRaceTheWindowsWrites)
{
    TestHome home;
    TamoProcessor processor;

    juce::MemoryBlock restorable;
    {
        TamoProcessor other;
        other.songId.set ("restored-song");
        other.takeId.set ("restored-take");
        other.takeStart.set (7.5);
        other.preferWav.set (false);
        other.getStateInformation (restorable);
    }

    std::atomic<bool> stop { false };
    std::atomic<int> incoherent { 0 };

    std::thread host ([&]
    {
        while (! stop.load())
        {
            juce::MemoryBlock block;
            processor.getStateInformation (block);

            juce::MemoryInputStream in (block, false);
            const auto tree = juce::ValueTree::readFromStream (in);
            const auto song = tree["song"].toString();
            const auto take = tree["track"].toString();

            // A saved state is always one whole selection: the window's writes below
            // keep song n with take n, and a restore brings the restored pair.
            const bool restored = song == "restored-song" && take == "restored-take";
            const bool written = song.startsWith ("s") && take == "t" + song.substring (1)
                                 && (double) tree["takeStart"] == song.substring (1).getDoubleValue();
            if (! restored && ! written && song.isNotEmpty())
                ++incoherent;

            processor.setStateInformation (restorable.getData(), (int) restorable.getSize());
        }
    });

    for (int i = 0; i < 20000; ++i)
    {
        {
            const juce::ScopedLock sl (processor.selectionLock);
            processor.songId.set ("s" + juce::String (i));
            processor.takeId.set ("t" + juce::String (i));
            processor.takeStart.set ((double) i);
            processor.preferWav.set (i % 2 == 0);
        }
        processor.lyricsDrafts.set ("Song-" + juce::String (i % 7), "draft " + juce::String (i), i);
        processor.lyricsDrafts.removeIfText ("song-" + juce::String ((i + 3) % 7), "draft " + juce::String (i - 4));
        (void) processor.songId.get();
        (void) processor.lyricsDrafts.get ("SONG-1");
    }

    stop = true;
    host.join();
    EXPECT_EQ (incoherent.load(), 0);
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
