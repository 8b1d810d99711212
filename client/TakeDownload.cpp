#include "client/TamoApi.h"
#include "client/AnswerBody.h"
#include "client/AnswerContent.h"
#include "client/SongFolder.h"

#include <atomic>
#include <cerrno>
#include <random>

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

//==============================================================================
// Take-file download

namespace
{
    const char* const noAnswerText       = "Can't reach TAMO.";
    const char* const saveFailedText     = "Couldn't save the file in Music/TAMO.";

    // The answer is copied to disk in blocks of this size, whatever the file's size.
    // JUCE's curl stream shifts its internal buffer on every read, so small reads cost
    // far more than the copy itself: on loopback 8 KB reads manage about a third of the
    // rate of 1 MB reads (see bench/DownloadBench.cpp).
    constexpr int downloadBlockBytes = 1 << 20;
    constexpr size_t partFileBufferBytes = 16384;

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

    /** True when the finished part file may be kept as a take file of that format, judged
        by the answer's Content-Type and the file's first bytes (AnswerContent::isTakeFile). */
    bool holdsTakeFile (const juce::File& part, const juce::String& contentType, bool wav)
    {
        char head[512] {};
        juce::FileInputStream in (part);

        if (! in.openedOk())
            return false;

        const auto n = in.read (head, (int) sizeof (head));
        return AnswerContent::isTakeFile (contentType, head, (size_t) juce::jmax (0, n), wav);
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
            if (! TamoApi::isPartFileName (part.getFileName()))
                continue;

           #if JUCE_LINUX || JUCE_MAC || JUCE_BSD
            // Looked at without following a link: a link, a named pipe or a socket of this
            // name is no part file of ours, however old.
            struct stat entry {};

            if (::lstat (part.getFullPathName().toRawUTF8(), &entry) != 0 || ! S_ISREG (entry.st_mode))
                continue;

            if (juce::Time ((juce::int64) entry.st_mtime * 1000) < oldest)
                part.deleteFile();
           #else
            if (! part.isSymbolicLink() && part.getLastModificationTime() < oldest)
                part.deleteFile();
           #endif
        }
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
    return SongFolder::musicFolder();
}

juce::String TamoApi::safeName (const juce::String& text)
{
    return SongFolder::safeName (text);
}

juce::String TamoApi::fileNameFor (const juce::var& song, const juce::var& take, const juce::var& file, bool wav, int copy)
{
    return SongFolder::fileNameFor (song, take, file, wav, copy);
}

juce::File TamoApi::localFileFor (const juce::var& song, const juce::var& take, const juce::var& file, bool wav)
{
    return SongFolder::localFileFor (song, take, file, wav);
}

juce::File TamoApi::presentFileFor (const juce::var& song, const juce::var& take, const juce::var& file, bool wav)
{
    return SongFolder::presentFileFor (song, take, file, wav);
}

void TamoApi::prepare (const juce::var& song, const juce::var& take, const juce::var& file, bool wav, FileCallback callback)
{
    const auto target = localFileFor (song, take, file, wav);

    if (target == juce::File())
    {
        deliver (alive, [callback = std::move (callback)] { callback ({}, saveFailedText); });
        return;
    }

    if (const auto present = presentFileFor (song, take, file, wav); present != juce::File())
    {
        callback (present, {});
        return;
    }

    // One download a source at a time: whoever asks while it runs waits for its end. The
    // source, not the name, is what counts: another song's file may share the name.
    const auto source = SongFolder::sourceKey (song, file, wav);

    if (! downloads->join (source, std::move (callback)))
        return;

    // The records go to the pool thread as copies of their own, shared with nobody.
    run ([this, aliveFlag = alive, inFlight = downloads, source, target, wav,
          song = song.clone(), take = take.clone(), file = file.clone(),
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
        juce::File placed;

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

                // A sign-in page, or any document, after a redirect or in the file's place is
                // no take file: the DAW would be handed a page under an audio file's name.
                if (text.isEmpty() && ! holdsTakeFile (part, stream.getResponseHeaders()["Content-Type"], wav))
                {
                    part.deleteFile();
                    text = downloadFailedText;
                }

                if (text.isEmpty())
                {
                    placed = SongFolder::putInPlace (part, target.getParentDirectory(), source, song, take, file, wav);

                    if (placed == juce::File())
                        text = saveFailedText;
                }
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
        deliver (std::move (aliveFlag), [inFlight = std::move (inFlight), source, placed, text]
        {
            for (auto& waiter : inFlight->finish (source))
            {
                if (text.isNotEmpty())
                    waiter ({}, text);
                else
                    waiter (placed, {});
            }
        });
    });
}

bool TamoApi::isDownloading (const juce::var& song, const juce::var& file, bool wav) const
{
    return downloads->contains (SongFolder::sourceKey (song, file, wav));
}
