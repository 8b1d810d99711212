/*
 * Builds the song list's display texts and id look-ups from the service's records held as
 * juce::var. hasTake finds the song, then the take inside it, both through lastIndexWithId, so a
 * duplicated id resolves to its last occurrence. studioPath percent-escapes a song id into a page
 * path.
 */
#include "editor/SongListTexts.h"
#include "client/Records.h"
#include "editor/EditorTexts.h"

namespace SongListTexts
{
    juce::String takeItem (const juce::var& take)
    {
        auto text = "Take " + take.getProperty ("number", {}).toString();

        // A missing or zero tempo adds nothing; 119.6 shows as "120 BPM".
        const double bpm = Records::number (take.getProperty ("bpm", {}));
        if (bpm > 0.0)
            text << EditorTexts::separator() << juce::roundToInt (bpm) << " BPM";

        const auto key = take.getProperty ("key", {}).toString();
        if (key.isNotEmpty())
            text << EditorTexts::separator() << key;

        return text;
    }

    int takeCount (const juce::var& song)
    {
        const auto takes = song.getProperty ("takes", {});
        // A song without "takes", or with a non-array value there, counts as 0, so its subtitle
        // reads "0 takes".
        return takes.isArray() ? takes.size() : 0;
    }

    juce::String songSubtitle (const juce::var& song)
    {
        const auto dot = juce::String::fromUTF8 (" \xc2\xb7 ");
        const int n = takeCount (song);

        auto text = song.getProperty ("genre", {}).toString() + dot + juce::String (n) + (n == 1 ? " take" : " takes");
        // Any access other than "owner", empty included, is marked shared.
        if (song.getProperty ("access", {}).toString() != "owner")
            text << dot << "shared";
        return text;
    }

    int lastIndexWithId (const juce::var& list, const juce::String& id)
    {
        int found = -1;
        // The loop never stops at a match, so with ids a, b, a the result for "a" is 2.
        if (const auto* items = list.getArray())
            for (int i = 0; i < items->size(); ++i)
                if (items->getReference (i).getProperty ("id", {}).toString() == id)
                    found = i;
        return found;
    }

    bool hasTake (const juce::var& songs, const juce::String& songId, const juce::String& takeId)
    {
        const int row = lastIndexWithId (songs, songId);
        // songs[row] is read only after row is known to be non-negative.
        return row >= 0 && lastIndexWithId (songs[row].getProperty ("takes", {}), takeId) >= 0;
    }

    juce::String studioPath (const juce::String& songId)
    {
        // Every byte but the unreserved ones is escaped; the launcher keeps escapes
        // as they are, so the id stays one segment of the song's page.
        juce::MemoryOutputStream out;
        out << "/song/";

        for (auto* p = songId.toRawUTF8(); *p != 0; ++p)
        {
            // Unsigned, so bytes above 127 are escaped one by one; a space becomes %20 and "/"
            // becomes %2F.
            const auto c = (unsigned char) *p;
            const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                              || c == '-' || c == '.' || c == '_' || c == '~';
            if (keep)
                out.writeByte ((char) c);
            else
                out << "%" << juce::String::toHexString ((int) c).paddedLeft ('0', 2).toUpperCase();
        }
        return out.toString();
    }
}
