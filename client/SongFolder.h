#pragma once

#include <juce_core/juce_core.h>

/** A song's folder under Music/TAMO and the take files in it: their local names, the
    record of where each file came from, and which file present is a source's own.

    Two songs may share a title, and two files of one take a name once it is cut to fit:
    such files meet under one name. Each song folder holds a record (sourcesFileName, a
    JSON object) naming, for each file fetched, its source: which song's which file, in
    which format, and the file's size when it was put in place. A file present under a
    name is handed out only to its own source while it keeps that size; another source
    gets the next free name of its own (" (2)" before the extension). */
namespace SongFolder
{
    /** The record, in each song folder, of where its files came from. */
    constexpr const char* sourcesFileName = ".TAMO-sources";

    /** The user's Music folder's "TAMO"; not created here. */
    juce::File musicFolder();

    /** A text made fit for a file or folder name. */
    juce::String safeName (const juce::String& text);

    /** The file's name; a `copy` above 1 puts its number before the extension (" (2)"). */
    juce::String fileNameFor (const juce::var& song, const juce::var& take, const juce::var& file, bool wav, int copy = 1);

    /** Where the file goes when no other file takes its name: the song folder's child
        named by fileNameFor, or an empty File when no such name stays inside it. */
    juce::File localFileFor (const juce::var& song, const juce::var& take, const juce::var& file, bool wav);

    /** The source a file comes from: a SHA-256 of the song's id, the file's reference and
        the format. */
    juce::String sourceKey (const juce::var& song, const juce::var& file, bool wav);

    /** The file in the song folder that holds this source's file, or an empty File. A file
        with no entry in the record goes to the first source that asks, which records it
        then. An empty file under the name holds nothing: none (a download replaces it). A
        file whose size differs from the one recorded when it was put in place was replaced
        by the user: none either (a download goes beside it and leaves it alone).
        Never waits for another instance's lock on the folder. */
    juce::File presentFileFor (const juce::var& song, const juce::var& take, const juce::var& file, bool wav);

    /** Puts a finished part file in place for its source, under the song folder's lock:
        the file that the source already has there (a download of the same file finished
        first; the part goes), else the next free name of its own or the empty file that
        stood under it, recorded as the source's. Returns the file, or an empty File when it could not be put anywhere
        (the part is gone then). */
    juce::File putInPlace (const juce::File& part, const juce::File& folder, const juce::String& key,
                           const juce::var& song, const juce::var& take, const juce::var& file, bool wav);
}
