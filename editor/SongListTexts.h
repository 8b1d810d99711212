#pragma once

#include <juce_core/juce_core.h>

/** The song list's texts and look-ups, as pure functions of the service's records.
    Every key is read through the record's property lookup, so a missing key or a
    record that is not an object reads as empty text, 0 or no array. */
namespace SongListTexts
{
    /** The takes combo box item: "Take " and the number, then the rounded tempo with
        " BPM" when above 0 and the key when not empty, each after "  ·  ". */
    juce::String takeItem (const juce::var& take);

    /** A song row's second line: genre, " · ", the number of takes with " take" or
        " takes", and " · shared" unless the song's access is "owner". */
    juce::String songSubtitle (const juce::var& song);

    /** The number of elements of the song's "takes", 0 when it is not an array. */
    int takeCount (const juce::var& song);

    /** The index of the LAST element of `list` whose "id" as text equals `id`, or -1
        when none does or `list` is not an array. */
    int lastIndexWithId (const juce::var& list, const juce::String& id);

    /** Whether the list holds this take in this song, as the window finds them (the last
        song with the id, the last take with the id in it). */
    bool hasTake (const juce::var& songs, const juce::String& songId, const juce::String& takeId);

    /** The service's page of a song: "/song/" and the id as one escaped path segment,
        so an id's own "/", "?", "#" or blanks cannot change which page opens. */
    juce::String studioPath (const juce::String& songId);
}
