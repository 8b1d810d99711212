#include "client/TamoApi.h"
#include "client/AnswerBody.h"
#include "client/FolderLock.h"
#include "client/JsonWriter.h"

#include <cerrno>

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace
{
    /** The body of a lyrics PUT: the sections, and the version they were edited against
        when there is one. */
    juce::String lyricsPutBody (const juce::var& sections, juce::int64 baseUpdatedAt)
    {
        juce::DynamicObject::Ptr body = new juce::DynamicObject();
        body->setProperty ("sections", sections);

        if (baseUpdatedAt > 0)
            body->setProperty ("baseUpdatedAt", baseUpdatedAt);

        return JsonWriter::toOneLine (juce::var (body.get()));
    }
}

//==============================================================================
TamoApi::TamoApi()
{
    const auto serverFile = appFolder().getChildFile ("server.txt");

    baseUrl = serverFile.existsAsFile() ? originFrom (serverFile.loadFileAsString()) : juce::String (builtInOrigin);

    const auto tokenFile = appFolder().getChildFile ("plugin.token");

    if (tokenFile.existsAsFile())
        token = tokenFrom (tokenFile.loadFileAsString());

    // Opened on the pool, watched for a moment; a client that goes stops watching at once.
    browser = BrowserLauncher ([aliveFlag = alive] (const juce::StringArray& arguments)
    {
        return BrowserLauncher::runOpener (arguments, BrowserLauncher::openerWatchMs,
                                           [&aliveFlag] { return ! aliveFlag->load(); });
    });
}

juce::String TamoApi::originFrom (const juce::String& serverFileText)
{
    // Trimmed again after the last "/" went, and its bytes made UTF-8 first, so that
    // the origin written back into the file reads as the same origin.
    auto origin = AnswerBody::wellFormed (serverFileText).trim();

    while (origin.endsWithChar ('/'))
        origin = origin.dropLastCharacters (1).trimEnd();

    return origin;
}

juce::String TamoApi::tokenFrom (const juce::String& text)
{
    // A byte-order mark is no part of a token: the file's reading drops only the first
    // one, and the token is written without one, so a token that began with one would
    // come back without it.
    auto trimmed = text.trim();

    while (trimmed.startsWithChar (0xfeff))
        trimmed = trimmed.substring (1).trimStart();

    // Bytes that are no UTF-8 would be written back as other bytes.
    if (! AnswerBody::isWellFormed (trimmed))
        return {};

    for (auto p = trimmed.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7f)
            return {};

    return trimmed;
}

TamoApi::~TamoApi()
{
    alive->exchange (false);
    linking.exchange (false);

    // Reads are cut off and queued ones dropped at once, and sleeping link polls woken:
    // nobody waits for their answers any more. Writes carry the user's own work (a
    // lyrics save from the window that just closed, a vocal): queued ones still start
    // and running ones run to their end, for up to teardownWaitMs in all, and only then
    // are cut off. With no write pending nothing waits, so removing the plug-in holds
    // the host on the network only for what the user would otherwise lose. The pool's
    // threads are all told to end before any of them is waited for.
    stopping.signal();
    exchanges.cancelReads();

    if (! pool.finish (teardownWaitMs))
        exchanges.cancelAll();

    pool.stop();
}

//==============================================================================
juce::File TamoApi::appFolder()
{
    auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("TAMO");

    if (! folder.isDirectory())
    {
        folder.createDirectory();
       #if JUCE_LINUX || JUCE_MAC || JUCE_BSD
        ::chmod (folder.getFullPathName().toRawUTF8(), 0700);   // it holds the token
       #endif
    }

    return folder;
}

void TamoApi::setToken (const juce::String& newToken)
{
    {
        const juce::ScopedLock sl (tokenLock);
        token = newToken;
    }

    storeToken();
}

void TamoApi::storeToken()
{
    // Each change is followed by a store, and each store writes the token as it is by
    // then: whatever order the threads get here in, the last store writes the last change.
    // Other instances write the file too: the app folder's lock keeps each write whole
    // against a removal after a 401 that checks what the file holds.
    const juce::ScopedLock sl (tokenFileLock);
    const FolderLock folderLock (appFolder(), FolderLock::Wait::yes);
    writeTokenFile (getToken());
}

void TamoApi::removeTokenFileIf (const juce::String& refused)
{
    // Another instance may have linked again and stored a newer token meanwhile: the file
    // goes only while it still holds the refused one, checked and removed under the app
    // folder's lock, which every writer of the file takes.
    const juce::ScopedLock sl (tokenFileLock);
    const auto folder = appFolder();
    const FolderLock folderLock (folder, FolderLock::Wait::yes);
    const auto file = folder.getChildFile ("plugin.token");

    if (file.existsAsFile() && tokenFrom (file.loadFileAsString()) == refused)
        file.deleteFile();
}

juce::String TamoApi::getToken() const
{
    const juce::ScopedLock sl (tokenLock);
    return token;
}

bool TamoApi::hasToken() const
{
    const juce::ScopedLock sl (tokenLock);
    return token.isNotEmpty();
}

void TamoApi::forgetTokenAfter401 (const juce::String& tokenSent)
{
    {
        const juce::ScopedLock sl (tokenLock);

        if (token.isEmpty() || token != tokenSent)
            return;

        token = {};
    }

    removeTokenFileIf (tokenSent);
}

void TamoApi::writeTokenFile (const juce::String& newToken)
{
    const auto target = appFolder().getChildFile ("plugin.token");

    if (newToken.isEmpty())
    {
        target.deleteFile();
        return;
    }

    // Same line ends as File::replaceWithText: every lone "\n" becomes "\r\n".
    const auto text = newToken.replace ("\r\n", "\n").replace ("\n", "\r\n");

   #if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    // The token is a secret: write it owner-only into a hidden file beside the
    // target, then rename it over plugin.token, so no reader ever sees a partial file.
    const auto temp = target.getSiblingFile ("." + target.getFileName() + "."
                                             + juce::String::toHexString (juce::Random().nextInt64()) + ".tmp");
    const auto tempPath = temp.getFullPathName();

    const int fd = ::open (tempPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);

    if (fd < 0)
        return;

    const auto* bytes = text.toRawUTF8();
    auto remaining = text.getNumBytesAsUTF8();
    bool written = true;

    while (remaining > 0)
    {
        const auto n = ::write (fd, bytes, remaining);

        if (n <= 0)
        {
            if (n < 0 && errno == EINTR)
                continue;

            written = false;
            break;
        }

        bytes += n;
        remaining -= (size_t) n;
    }

    written = (::fsync (fd) == 0) && written;
    written = (::close (fd) == 0) && written;

    if (! written || ::rename (tempPath.toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        ::unlink (tempPath.toRawUTF8());
   #else
    target.replaceWithText (text);
   #endif
}

//==============================================================================
void TamoApi::run (std::function<void()> job)
{
    pool.add (std::move (job));
}

void TamoApi::runWrite (std::function<void()> job)
{
    pool.add (std::move (job), WorkerPool::AtStop::finish);
}

void TamoApi::deliver (std::shared_ptr<std::atomic<bool>> aliveFlag, std::function<void()> fn)
{
    juce::MessageManager::callAsync ([aliveFlag = std::move (aliveFlag), fn = std::move (fn)]
    {
        if (aliveFlag->load())
            fn();
    });
}

bool TamoApi::startExchange (juce::WebInputStream& stream, int& status)
{
    const bool connected = stream.connect (nullptr);
    status = juce::jmax (0, stream.getStatusCode());
    return connected && ! stream.isError();
}

TamoApi::Result TamoApi::request (const juce::String& path, const juce::String& method,
                                  const juce::String& body, int timeoutMs, ActiveRequests::Kind kind,
                                  size_t maxAnswerBytes)
{
    juce::URL url (baseUrl + path);

    const auto tokenSent = getToken();
    juce::String headers;

    if (tokenSent.isNotEmpty())
        headers << "Authorization: Bearer " << tokenSent << "\r\n";

    if (body.isNotEmpty())
    {
        headers << "Content-Type: application/json\r\n";
        url = url.withPOSTData (juce::MemoryBlock (body.toRawUTF8(), body.getNumBytesAsUTF8()));
    }

    juce::WebInputStream stream (url, false);
    stream.withExtraHeaders (headers)
          .withConnectionTimeout (timeoutMs)
          .withCustomRequestCommand (method)
          .withNumRedirectsToFollow (5);

    ActiveRequests::Scope scope (exchanges, stream, kind);

    int status = 0;
    juce::MemoryBlock answer;

    // No answer reads as one that broke off: the service can't be reached.
    const auto ending = startExchange (stream, status) ? AnswerBody::read (stream, answer, maxAnswerBytes)
                                                       : AnswerBody::Ending::broken;
    const auto result = resultFromAnswer (status, answer, maxAnswerBytes, ending);

    if (result.status == 401)
        forgetTokenAfter401 (tokenSent);

    return result;
}

void TamoApi::async (const juce::String& path, const juce::String& method, const juce::String& body,
                     int timeoutMs, Callback callback, ActiveRequests::Kind kind)
{
    runForResult ([this, path, method, body, timeoutMs, kind] { return request (path, method, body, timeoutMs, kind); },
                  std::move (callback), kind);
}

void TamoApi::runForResult (std::function<Result()> work, Callback callback, ActiveRequests::Kind kind)
{
    auto job = [aliveFlag = alive, work = std::move (work), callback = std::move (callback)]() mutable
    {
        auto result = work();
        deliver (std::move (aliveFlag), [callback = std::move (callback), result]
        {
            callback (result);
        });
    };

    if (kind == ActiveRequests::Kind::write)
        runWrite (std::move (job));
    else
        run (std::move (job));
}

//==============================================================================
// Service calls: account, songs, lyrics, score, rewrite, new take

void TamoApi::me (Callback callback)
{
    async ("/api/desktop/me", "GET", {}, 20000, std::move (callback));
}

void TamoApi::songs (Callback callback)
{
    // A large catalogue is read whole, and parsed here on the pool.
    runForResult ([this] { return request ("/api/desktop/songs", "GET", {}, 20000, ActiveRequests::Kind::read, songsAnswerBytes); },
                  std::move (callback));
}

juce::String TamoApi::songPath (const juce::String& songId, const char* name)
{
    // The id is escaped whole, so it can never add a segment or a query to the path.
    return "/api/desktop/songs/" + juce::URL::addEscapeChars (songId, false) + "/" + name;
}

void TamoApi::getLyrics (const juce::String& songId, Callback callback)
{
    async (songPath (songId, "lyrics"), "GET", {}, 20000, std::move (callback));
}

void TamoApi::putLyrics (const juce::String& songId, const juce::var& sections, juce::int64 baseUpdatedAt,
                         Callback callback)
{
    async (songPath (songId, "lyrics"), "PUT", lyricsPutBody (sections, baseUpdatedAt), 20000, std::move (callback),
           ActiveRequests::Kind::write);
}

void TamoApi::putUnversionedLyrics (const juce::String& songId, const juce::var& sections,
                                    std::function<bool (const juce::var&)> stillUnsaved, Callback callback)
{
    runForResult ([this, songId, sections, stillUnsaved = std::move (stillUnsaved)]
                  {
                      return saveLyricsNow (songId, sections, 0, stillUnsaved);
                  },
                  std::move (callback), ActiveRequests::Kind::write);
}

TamoApi::Result TamoApi::saveLyricsNow (const juce::String& songId, const juce::var& sections, juce::int64 baseUpdatedAt,
                                        const std::function<bool (const juce::var&)>& stillUnsaved)
{
    const auto path = songPath (songId, "lyrics");

    if (stillUnsaved == nullptr)
        return request (path, "PUT", lyricsPutBody (sections, baseUpdatedAt), 20000, ActiveRequests::Kind::write);

    // Both exchanges belong to the write: a window closed as the plug-in goes still has
    // its lyrics checked and saved.
    auto current = request (path, "GET", {}, 20000, ActiveRequests::Kind::write);

    if (! current.ok())
        return current;

    if (! stillUnsaved (current.json))
    {
        current.status = 409;
        current.error = "TAMO answered 409";
        return current;
    }

    return request (path, "PUT", lyricsPutBody (sections, 0), 20000, ActiveRequests::Kind::write);
}

void TamoApi::score (const juce::String& songId, Callback callback)
{
    async (songPath (songId, "score"), "POST", "{}", 180000, std::move (callback));
}

void TamoApi::rewrite (const juce::String& songId, const juce::String& sectionId, const juce::String& instruction,
                       Callback callback)
{
    juce::DynamicObject::Ptr body = new juce::DynamicObject();
    body->setProperty ("sectionId", sectionId);

    if (instruction.isNotEmpty())
        body->setProperty ("instruction", instruction.substring (0, 300));

    async (songPath (songId, "rewrite"), "POST", JsonWriter::toOneLine (juce::var (body.get())), 180000, std::move (callback));
}

void TamoApi::newTake (const juce::String& songId, const juce::String& style, const juce::StringArray& voiceStyles,
                       Callback callback)
{
    runForResult ([this, songId, style, voiceStyles]
    {
        juce::Array<juce::var> voices;

        for (auto& v : voiceStyles)
            voices.add (v);

        juce::DynamicObject::Ptr body = new juce::DynamicObject();
        body->setProperty ("songId", songId);
        body->setProperty ("style", style.substring (0, 400));
        body->setProperty ("voiceStyle", voices);

        return request ("/api/audio", "POST", JsonWriter::toOneLine (juce::var (body.get())), 300000);
    },
    std::move (callback));
}
