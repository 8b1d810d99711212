#include "client/SongFolder.h"
#include "client/AnswerBody.h"
#include "client/FolderLock.h"
#include "client/JsonWriter.h"
#include "client/Records.h"

#include <juce_cryptography/juce_cryptography.h>

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace
{
    // The longest file or folder name, in bytes of UTF-8, that file systems take.
    constexpr size_t maxNameBytes = 255;

    /** `text` without as many characters at its end as it takes to fit in `maxBytes` of
        UTF-8. One pass, whatever the text's length. */
    juce::String withinBytes (const juce::String& text, size_t maxBytes)
    {
        size_t bytes = 0;
        int chars = 0;

        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p, ++chars)
        {
            bytes += juce::CharPointer_UTF8::getBytesRequiredFor (*p);

            if (bytes > maxBytes)
                return text.substring (0, chars);
        }

        return text;
    }

    /** `text` as valid UTF-8. JUCE's JSON parser reads an escaped character beyond U+FFFF
        (a surrogate pair of escapes) as two UTF-16 halves, a body sent as UTF-16 may hold
        a half alone, and JUCE keeps the bytes of an overlong UTF-8 form as they came.
        Written again character by character: a pair becomes its character, a lone half
        U+FFFD, and every character its shortest form. */
    juce::String withWholeCharacters (const juce::String& text)
    {
        auto isHigh = [] (juce::juce_wchar c) { return c >= 0xd800 && c <= 0xdbff; };
        auto isLow  = [] (juce::juce_wchar c) { return c >= 0xdc00 && c <= 0xdfff; };

        juce::String out;
        out.preallocateBytes (text.getNumBytesAsUTF8());

        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();

            if (isHigh (c) && isLow (*p))
                out += (juce::juce_wchar) (0x10000 + ((c - 0xd800) << 10) + (p.getAndAdvance() - 0xdc00));
            else if (isHigh (c) || isLow (c) || c > 0x10ffff)
                out += (juce::juce_wchar) 0xfffd;
            else
                out += c;
        }

        return out;
    }

    /** `dir`'s child called `name`, or an empty File when `name` would not stay one
        entry directly inside `dir`. Names here come from the service, so "..", ".",
        separators and a leading "~" (which File::getChildFile reads as a home folder)
        must never move the path anywhere else. */
    juce::File entryIn (const juce::File& dir, const juce::String& name)
    {
        if (name.isEmpty() || name == "." || name == ".." || name.containsAnyOf ("/\\"))
            return {};

        const juce::File child (juce::File::addTrailingSeparator (dir.getFullPathName()) + name);

        if (child.getParentDirectory() != dir || child.getFileName() != name)
            return {};

        return child;
    }

    //==============================================================================
    // Where a song folder's files came from. Two songs may share a title, and two files
    // of one take a name once it is cut to fit: such files meet under one name. Each song
    // folder holds a record (SongFolder::sourcesFileName, a JSON object) naming, for each file
    // fetched, its source: which song's which file, in which format, as a SHA-256 of those
    // three. A file present under a name is handed out only to its own source; another
    // source gets the next free name of its own (" (2)", " (3)" before the extension).
    // A file with no entry (fetched before sources were recorded, or where the record could
    // not be written) goes to the first source that asks for it, which records it as its own.
    // The record is rewritten whole through a rename, while the folder's lock is held.
    //
    // The record also keeps each recorded file's size as it was put in place, under an entry
    // whose name no file can have (bytesEntry: file name to size). A file recorded as a
    // source's whose size has changed since was replaced or edited by the user: it is no
    // longer that source's file, and stays untouched as the user's. An entry with no size
    // (recorded by an earlier build) is trusted as it stands. Earlier builds read the names
    // as they always did and drop the sizes when they rewrite the record.

    constexpr int maxCopies = 100;
    constexpr const char* bytesEntry = "/bytes";
    constexpr juce::int64 maxSourcesBytes = 1 << 20;

    /** True for a plain file (a link is followed): nothing else is ever read as a record,
        so a named pipe under its name can't hold anyone up. */
    bool isPlainFile (const juce::File& f)
    {
       #if JUCE_LINUX || JUCE_MAC || JUCE_BSD
        struct stat entry {};
        return ::stat (f.getFullPathName().toRawUTF8(), &entry) == 0 && S_ISREG (entry.st_mode);
       #else
        return f.existsAsFile();
       #endif
    }

    /** The folder's record as an object (file name to source); an empty object when there
        is none or it can't be read as one. */
    juce::var readSources (const juce::File& folder)
    {
        const auto record = folder.getChildFile (SongFolder::sourcesFileName);
        juce::MemoryBlock bytes;

        if (isPlainFile (record) && record.getSize() <= maxSourcesBytes && record.loadFileAsData (bytes))
            if (auto parsed = AnswerBody::parseJson (bytes); parsed.isObject())
                return parsed;

        return juce::var (new juce::DynamicObject());
    }

    /** Writes the record whole: a new file renamed over the old one, so a reader sees
        either. Entries of files that are gone are left out. False when it can't be written. */
    bool writeSources (const juce::File& folder, const juce::var& sources)
    {
        juce::DynamicObject::Ptr kept = new juce::DynamicObject();
        juce::DynamicObject::Ptr keptBytes = new juce::DynamicObject();
        const auto bytes = sources.getProperty (bytesEntry, {});

        if (auto* object = sources.getDynamicObject())
        {
            for (const auto& entry : object->getProperties())
            {
                if (const auto f = entryIn (folder, entry.name.toString()); f != juce::File() && f.existsAsFile())
                {
                    kept->setProperty (entry.name, entry.value);

                    if (const auto size = bytes.getProperty (entry.name, {}); size.isInt() || size.isInt64())
                        keptBytes->setProperty (entry.name, size);
                }
            }
        }

        if (! keptBytes->getProperties().isEmpty())
            kept->setProperty (bytesEntry, juce::var (keptBytes.get()));

        const auto record = folder.getChildFile (SongFolder::sourcesFileName);
        const auto temp = folder.getChildFile (juce::String (SongFolder::sourcesFileName) + "."
                                               + juce::String::toHexString (juce::Random().nextInt64()) + ".tmp");
        bool written = false;

        {
            juce::FileOutputStream out (temp);
            written = out.openedOk() && out.writeText (JsonWriter::toOneLine (juce::var (kept.get())), false, false, nullptr);
            out.flush();
            written = written && out.getStatus().wasOk();
        }

       #if JUCE_LINUX || JUCE_MAC || JUCE_BSD
        if (written && ::rename (temp.getFullPathName().toRawUTF8(), record.getFullPathName().toRawUTF8()) == 0)
            return true;
       #else
        if (written && temp.moveFileTo (record))
            return true;
       #endif

        temp.deleteFile();
        return false;
    }

    /** Where one source's file is, or goes, in its song folder. */
    struct Place
    {
        enum class Kind
        {
            present,      // a file recorded as this source's
            unrecorded,   // a file with no source recorded: the first to ask gets it
            empty,        // an empty file, this source's or of none recorded: no take file, a download replaces it
            free,         // no file yet: a download goes here
            none          // no name fits (a folder took it, or every copy's name is taken)
        };

        Kind kind = Kind::none;
        juce::File file;
    };

    /** False for an empty file: an earlier build kept an answer with no bytes under a take
        file's name. It is no take file; the DAW is never handed it. */
    bool holdsBytes (const juce::File& f)
    {
        return f.getSize() > 0;
    }

    /** False when the record keeps a size for `f` and `f` has another size now: the user
        replaced or edited the file after it was put in place. */
    bool keepsRecordedSize (const juce::var& sources, const juce::File& f)
    {
        const auto size = sources.getProperty (bytesEntry, {}).getProperty (f.getFileName(), {});

        if (! size.isInt() && ! size.isInt64())
            return true;

        return (juce::int64) size == f.getSize();
    }

    Place findPlace (const juce::File& folder, const juce::var& sources, const juce::String& key,
                     const juce::var& song, const juce::var& take, const juce::var& file, bool wav)
    {
        const auto nameOf = [&] (int copy) { return SongFolder::fileNameFor (song, take, file, wav, copy); };

        // The record names this source's file, perhaps beyond a name freed meanwhile: it
        // counts while it is one of the names this source's file can have.
        if (auto* object = sources.getDynamicObject())
        {
            const auto extension = juce::String (wav ? ".wav" : ".mp3");

            for (const auto& entry : object->getProperties())
            {
                if (entry.value.toString() != key)
                    continue;

                const auto name = entry.name.toString();
                int copy = 1;

                if (name.endsWith (")" + extension))
                {
                    const auto digits = name.dropLastCharacters (extension.length() + 1).fromLastOccurrenceOf (" (", false, false);
                    copy = digits.length() <= 3 && digits.containsOnly ("0123456789") ? digits.getIntValue() : 1;
                }

                if (copy >= 1 && copy <= maxCopies && (nameOf (copy) == name || nameOf (1) == name))
                    if (const auto f = entryIn (folder, name); f != juce::File() && f.existsAsFile())
                        if (! holdsBytes (f) || keepsRecordedSize (sources, f))
                            return { holdsBytes (f) ? Place::Kind::present : Place::Kind::empty, f };
            }
        }

        for (int copy = 1; copy <= maxCopies; ++copy)
        {
            const auto f = entryIn (folder, nameOf (copy));

            if (f == juce::File())
                return {};

            if (! f.exists())
                return { Place::Kind::free, f };

            if (! f.existsAsFile())
            {
                if (copy == 1)
                    return {};   // something else took the name: nothing is written over it
                continue;
            }

            const auto recorded = sources.getProperty (f.getFileName(), {}).toString();

            if (recorded == key || recorded.isEmpty())
            {
                if (! holdsBytes (f))
                    return { Place::Kind::empty, f };

                // Replaced since it was recorded: the user's file now, left where it is.
                if (recorded == key && ! keepsRecordedSize (sources, f))
                    continue;

                return { recorded == key ? Place::Kind::present : Place::Kind::unrecorded, f };
            }
        }

        return {};
    }

    /** Records `file` as the source's. The record may be beyond reach (a folder without
        write access, a file system that refuses it): the file is used all the same. */
    void recordSource (const juce::File& folder, juce::var sources, const juce::File& file, const juce::String& key)
    {
        if (auto* object = sources.getDynamicObject())
        {
            object->setProperty (file.getFileName(), key);

            auto bytes = object->getProperty (bytesEntry);

            if (bytes.getDynamicObject() == nullptr)
            {
                bytes = juce::var (new juce::DynamicObject());
                object->setProperty (bytesEntry, bytes);
            }

            bytes.getDynamicObject()->setProperty (file.getFileName(), file.getSize());
            writeSources (folder, sources);
        }
    }
}

juce::File SongFolder::musicFolder()
{
    return juce::File::getSpecialLocation (juce::File::userMusicDirectory).getChildFile ("TAMO");
}

juce::String SongFolder::safeName (const juce::String& text)
{
    auto name = withWholeCharacters (text).removeCharacters ("\\/:*?\"<>|")
                    .replaceCharacters ("\r\n\t", "   ")
                    .trim();

    while (name.contains ("  "))
        name = name.replace ("  ", " ");

    // "." and ".." name no folder of their own.
    if (name.isEmpty() || name == "." || name == "..")
        return "Untitled";

    return withinBytes (name.substring (0, 80), maxNameBytes);
}

juce::String SongFolder::fileNameFor (const juce::var& song, const juce::var& take, const juce::var& file, bool wav, int copy)
{
    juce::StringArray parts;
    parts.add (safeName (song.getProperty ("title", {}).toString()));
    // The number is no safe name, but it still becomes valid UTF-8, and a part longer than
    // a whole name is cut here in one pass (the loop below would end with the same part,
    // one character per round).
    parts.add (withinBytes (withWholeCharacters ("Take " + take.getProperty ("number", {}).toString()), maxNameBytes));
    parts.add (safeName (file.getProperty ("name", {}).toString()));

    const auto bpm = Records::number (take.getProperty ("bpm", {}));

    if (bpm > 0)
        parts.add (juce::String (juce::roundToInt (bpm)) + " BPM");

    const auto key = take.getProperty ("key", {}).toString();

    if (key.isNotEmpty())
        parts.add (safeName (key));

    // File systems take names of up to 255 bytes: while the whole name is longer, the
    // longest part (the first of equals) loses its last character. Whole characters
    // only, and the same parts always give the same name, so a fetched file is found again.
    const auto extension = (copy > 1 ? " (" + juce::String (copy) + ")" : juce::String()) + (wav ? ".wav" : ".mp3");
    const auto separatorBytes = (size_t) (parts.size() - 1) * 3;

    for (;;)
    {
        size_t total = extension.getNumBytesAsUTF8() + separatorBytes;
        int longest = 0;

        for (int i = 0; i < parts.size(); ++i)
        {
            total += parts[i].getNumBytesAsUTF8();

            if (parts[i].getNumBytesAsUTF8() > parts[longest].getNumBytesAsUTF8())
                longest = i;
        }

        if (total <= maxNameBytes)
            break;

        parts.set (longest, parts[longest].dropLastCharacters (1));
    }

    return parts.joinIntoString (" - ") + extension;
}

juce::File SongFolder::localFileFor (const juce::var& song, const juce::var& take, const juce::var& file, bool wav)
{
    const auto folder = entryIn (musicFolder(), safeName (song.getProperty ("title", {}).toString()));

    if (folder == juce::File())
        return {};

    // The take number goes into the name unchanged, so it may hold separators: such a
    // name has no place in the song's folder and yields no file at all.
    return entryIn (folder, fileNameFor (song, take, file, wav));
}

//==============================================================================
juce::String SongFolder::sourceKey (const juce::var& song, const juce::var& file, bool wav)
{
    juce::DynamicObject::Ptr source = new juce::DynamicObject();
    source->setProperty ("song", song.getProperty ("id", {}).toString());
    source->setProperty ("file", file.getProperty ("file", {}).toString());
    source->setProperty ("format", wav ? "wav" : "mp3");
    return juce::SHA256 (JsonWriter::toOneLine (juce::var (source.get())).toUTF8()).toHexString();
}

juce::File SongFolder::putInPlace (const juce::File& part, const juce::File& folder, const juce::String& key,
                                   const juce::var& song, const juce::var& take, const juce::var& file, bool wav)
{
    const FolderLock lock (folder, FolderLock::Wait::yes);
    const auto sources = readSources (folder);
    const auto place = findPlace (folder, sources, key, song, take, file, wav);

    switch (place.kind)
    {
        case Place::Kind::present:
            part.deleteFile();
            return place.file;

        case Place::Kind::unrecorded:
            // It landed meanwhile with no source recorded, as from an older build
            // fetching this same file: the first to ask for it keeps it.
            part.deleteFile();
            recordSource (folder, sources, place.file, key);
            return place.file;

        case Place::Kind::empty:
        case Place::Kind::free:
           #if JUCE_LINUX || JUCE_MAC || JUCE_BSD
            // One atomic step: the file (an empty one that stood under the name replaced)
            // is never missing or partial, even for a moment.
            if (::rename (part.getFullPathName().toRawUTF8(), place.file.getFullPathName().toRawUTF8()) == 0)
           #else
            if (part.moveFileTo (place.file))
           #endif
            {
                recordSource (folder, sources, place.file, key);
                return place.file;
            }
            break;

        case Place::Kind::none:
            break;
    }

    part.deleteFile();
    return {};
}

juce::File SongFolder::presentFileFor (const juce::var& song, const juce::var& take, const juce::var& file, bool wav)
{
    const auto target = localFileFor (song, take, file, wav);

    if (target == juce::File())
        return {};

    const auto folder = target.getParentDirectory();
    const auto key = sourceKey (song, file, wav);
    const auto place = findPlace (folder, readSources (folder), key, song, take, file, wav);

    if (place.kind == Place::Kind::present)
        return place.file;

    if (place.kind != Place::Kind::unrecorded)
        return {};

    // A file with no source recorded becomes this source's, checked again under the
    // folder's lock. Called on the message thread: when another instance holds the lock
    // right now, nothing waits; the file counts as absent, and a download sorts it out.
    const FolderLock lock (folder, FolderLock::Wait::no);

    if (lock.isBusy())
        return {};

    const auto sources = readSources (folder);
    const auto claimed = findPlace (folder, sources, key, song, take, file, wav);

    if (claimed.kind == Place::Kind::unrecorded)
        recordSource (folder, sources, claimed.file, key);

    return claimed.kind == Place::Kind::present || claimed.kind == Place::Kind::unrecorded ? claimed.file : juce::File();
}
