#include "client/TamoApi.h"
#include "client/AnswerBody.h"
#include "client/Records.h"

#include <atomic>
#include <cerrno>
#include <random>

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
 #include <fcntl.h>
 #include <unistd.h>
#endif

//==============================================================================
// Take-file download

namespace
{
    const char* const noAnswerText       = "Can't reach TAMO.";
    const char* const saveFailedText     = "Couldn't save the file in Music/TAMO.";
    const char* const downloadFailedText = "Download failed.";

    // The answer is copied to disk in blocks of this size, whatever the file's size.
    // JUCE's curl stream shifts its internal buffer on every read, so small reads cost
    // far more than the copy itself: on loopback 8 KB reads manage about a third of the
    // rate of 1 MB reads (see bench/DownloadBench.cpp).
    constexpr int downloadBlockBytes = 1 << 20;
    constexpr size_t partFileBufferBytes = 16384;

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

    /** A new, empty part file beside `target` that belongs to this download alone: another
        download of the same file, in this plug-in instance or another, gets another name.
        Hidden, and short enough to fit wherever the target's name fits. An empty File
        when none could be created. */
    juce::File createPartFileFor (const juce::File& target)
    {
        static std::atomic<juce::uint32> counter { 0 };
        std::random_device entropy;

        for (int attempt = 0; attempt < 8; ++attempt)
        {
            const auto part = target.getSiblingFile (".TAMO-" + juce::String::toHexString ((juce::int64) entropy() << 32 | entropy())
                                                     + "-" + juce::String (++counter) + ".part");
           #if JUCE_LINUX || JUCE_MAC || JUCE_BSD
            const int fd = ::open (part.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

            if (fd >= 0)
            {
                ::close (fd);
                return part;
            }

            if (errno != EEXIST)
                return {};
           #else
            if (! part.exists() && part.create().wasOk())
                return part;
           #endif
        }

        return {};
    }

    /** Deletes the part files that downloads which never ended (the host crashed or was
        killed meanwhile) left in `folder`: only names of exactly the pattern that
        createPartFileFor makes, only plain files, and only those last written more than a
        day ago. A younger one may belong to a download running right now, in this
        instance or another. Whatever else the folder holds is never touched. */
    void removeStalePartFiles (const juce::File& folder)
    {
        const auto oldest = juce::Time::getCurrentTime() - juce::RelativeTime::days (1);

        for (const auto& part : folder.findChildFiles (juce::File::findFiles, false, ".TAMO-*.part"))
        {
            if (TamoApi::isPartFileName (part.getFileName()) && ! part.isSymbolicLink()
                && part.getLastModificationTime() < oldest)
                part.deleteFile();
        }
    }

    /** Puts a finished part file in place as `target`. A target file that appeared
        meanwhile came from another download of the same file, which only ever puts a
        complete file there: it is kept, and this download has succeeded too. */
    bool putInPlace (const juce::File& part, const juce::File& target)
    {
        if (target.existsAsFile())
            return part.deleteFile();

       #if JUCE_LINUX || JUCE_MAC || JUCE_BSD
        // One atomic step: the target is never missing or partial, even for a moment.
        if (::rename (part.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
            return true;
       #else
        if (part.moveFileTo (target))
            return true;
       #endif

        part.deleteFile();
        return false;
    }
}

juce::String TamoApi::saveDownload (juce::InputStream& stream, const std::function<bool()>& transportFailed,
                                   const juce::File& part)
{
    juce::int64 received = 0;
    bool writeFailed = false;

    {
        juce::FileOutputStream out (part, partFileBufferBytes);

        if (! out.openedOk())
        {
            part.deleteFile();
            return saveFailedText;
        }

        juce::HeapBlock<char> block (downloadBlockBytes);

        while (! transportFailed())
        {
            const auto n = stream.read (block.get(), downloadBlockBytes);

            if (n <= 0)
                break;

            if (! out.write (block.get(), (size_t) n))
            {
                writeFailed = true;
                break;
            }

            received += n;
        }

        out.flush();
        writeFailed = writeFailed || out.getStatus().failed();
    }

    // What is on disk must be exactly what arrived, and what arrived exactly what
    // was announced: a cut-short file would otherwise be served as finished forever.
    juce::String text;

    if (writeFailed || part.getSize() != received)
        text = saveFailedText;
    else if (transportFailed() || (stream.getTotalLength() >= 0 && received != stream.getTotalLength()))
        text = downloadFailedText;

    if (text.isNotEmpty())
        part.deleteFile();

    return text;
}

juce::String TamoApi::refusalText (const juce::MemoryBlock& body)
{
    // Its "error" when it gives one, never an empty text that would read as success.
    const auto text = AnswerBody::parseJson (body).getProperty ("error", {}).toString();
    return text.isNotEmpty() ? text : juce::String (downloadFailedText);
}

bool TamoApi::isPartFileName (const juce::String& name)
{
    // ".TAMO-", up to 16 lower-case hex digits, "-", up to 10 decimal digits, ".part".
    if (! name.startsWith (".TAMO-") || ! name.endsWith (".part"))
        return false;

    const auto middle = name.substring (6, name.length() - 5);
    const auto dash = middle.indexOfChar ('-');

    if (dash < 0)
        return false;

    const auto hex = middle.substring (0, dash);
    const auto count = middle.substring (dash + 1);

    return hex.length() >= 1 && hex.length() <= 16 && hex.containsOnly ("0123456789abcdef")
        && count.length() >= 1 && count.length() <= 10 && count.containsOnly ("0123456789");
}

juce::File TamoApi::musicFolder()
{
    return juce::File::getSpecialLocation (juce::File::userMusicDirectory).getChildFile ("TAMO");
}

juce::String TamoApi::safeName (const juce::String& text)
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

juce::String TamoApi::fileNameFor (const juce::var& song, const juce::var& take, const juce::var& file, bool wav)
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
    const juce::String extension (wav ? ".wav" : ".mp3");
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

juce::File TamoApi::localFileFor (const juce::var& song, const juce::var& take, const juce::var& file, bool wav)
{
    const auto folder = entryIn (musicFolder(), safeName (song.getProperty ("title", {}).toString()));

    if (folder == juce::File())
        return {};

    // The take number goes into the name unchanged, so it may hold separators: such a
    // name has no place in the song's folder and yields no file at all.
    return entryIn (folder, fileNameFor (song, take, file, wav));
}

void TamoApi::prepare (const juce::var& song, const juce::var& take, const juce::var& file, bool wav, FileCallback callback)
{
    const auto target = localFileFor (song, take, file, wav);

    if (target == juce::File())
    {
        deliver (alive, [callback = std::move (callback)] { callback ({}, saveFailedText); });
        return;
    }

    if (target.existsAsFile())
    {
        callback (target, {});
        return;
    }

    if (! downloads->join (target, std::move (callback)))
        return;   // its download runs: the callback waits for that one's end

    run ([this, aliveFlag = alive, inFlight = downloads, target, wav,
          songId = song.getProperty ("id", {}).toString(),
          fileRef = file.getProperty ("file", {}).toString()]() mutable
    {
        target.getParentDirectory().createDirectory();
        removeStalePartFiles (target.getParentDirectory());

        const auto url = juce::URL (baseUrl + "/api/desktop/file")
                             .withParameter ("song", songId)
                             .withParameter ("file", fileRef)
                             .withParameter ("format", wav ? "wav" : "mp3");

        // Sent on every download, even without a token. A 401 here leaves the token alone.
        const auto headers = "Authorization: Bearer " + getToken() + "\r\n";

        juce::String text;

        {
            juce::WebInputStream stream (url, false);
            stream.withExtraHeaders (headers)
                  .withConnectionTimeout (60000)
                  .withNumRedirectsToFollow (5);

            ActiveRequests::Scope scope (exchanges, stream);
            int status = 0;

            // A status means the service answered, even if the answer then broke off:
            // that is judged by the copy below, not reported as no connection.
            if (! startExchange (stream, status) && status == 0)
            {
                text = noAnswerText;
            }
            else if (status == 200)
            {
                const auto part = createPartFileFor (target);

                if (part == juce::File())
                    text = saveFailedText;
                else
                    text = saveDownload (stream, [&stream] { return stream.isError(); }, part);

                if (text.isEmpty() && ! putInPlace (part, target))
                    text = saveFailedText;
            }
            else
            {
                // A body that is cut off or too large is left empty: then "Download failed.".
                juce::MemoryBlock body;
                AnswerBody::read (stream, body);
                text = refusalText (body);
            }
        }

        // Everyone who asked for the file meanwhile hears the end; each answer checks its own owner.
        deliver (std::move (aliveFlag), [inFlight = std::move (inFlight), target, text]
        {
            for (auto& waiter : inFlight->finish (target))
            {
                if (text.isNotEmpty())
                    waiter ({}, text);
                else
                    waiter (target, {});
            }
        });
    });
}

bool TamoApi::isDownloading (const juce::File& target) const
{
    return target != juce::File() && downloads->contains (target);
}
