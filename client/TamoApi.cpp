#include "client/TamoApi.h"
#include "client/JsonWriter.h"

#include <cerrno>

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace
{
    const char* const unreachableText = "Can't reach TAMO. Check your internet connection.";
}

//==============================================================================
TamoApi::TamoApi()
{
    const auto serverFile = appFolder().getChildFile ("server.txt");

    if (serverFile.existsAsFile())
        baseUrl = serverFile.loadFileAsString().trim();
    else
        baseUrl = builtInOrigin;

    while (baseUrl.endsWithChar ('/'))
        baseUrl = baseUrl.dropLastCharacters (1);

    const auto tokenFile = appFolder().getChildFile ("plugin.token");

    if (tokenFile.existsAsFile())
        token = tokenFile.loadFileAsString().trim();
}

TamoApi::~TamoApi()
{
    alive->exchange (false);
    linking.exchange (false);

    // Cut off running exchanges and wake sleeping link polls, so removing the plug-in
    // never holds the host on the network. Queued jobs are removed and never run.
    stopping.signal();
    exchanges.cancelAll();
    pool.removeAllJobs (true, 20000);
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

    writeTokenFile (newToken);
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

    writeTokenFile ({});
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
    pool.addJob (std::move (job));
}

void TamoApi::deliver (std::shared_ptr<std::atomic<bool>> aliveFlag, std::function<void()> fn)
{
    juce::MessageManager::callAsync ([aliveFlag = std::move (aliveFlag), fn = std::move (fn)]
    {
        if (aliveFlag->load())
            fn();
    });
}

bool TamoApi::open (juce::WebInputStream& stream, int& status)
{
    const bool connected = stream.connect (nullptr);
    status = juce::jmax (0, stream.getStatusCode());
    return connected && ! stream.isError();
}

TamoApi::Result TamoApi::request (const juce::String& path, const juce::String& method,
                                  const juce::String& body, int timeoutMs)
{
    Result result;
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

    ActiveRequests::Scope scope (exchanges, stream);

    if (! open (stream, result.status))
    {
        result.error = unreachableText;
        return result;
    }

    result.json = juce::JSON::parse (stream.readEntireStreamAsString());

    if (result.status == 401)
        forgetTokenAfter401 (tokenSent);

    if (result.status >= 400)
        result.error = result.json.getProperty ("error", "TAMO answered " + juce::String (result.status)).toString();

    return result;
}

void TamoApi::async (const juce::String& path, const juce::String& method, const juce::String& body,
                     int timeoutMs, Callback callback)
{
    runForResult ([this, path, method, body, timeoutMs] { return request (path, method, body, timeoutMs); },
                  std::move (callback));
}

void TamoApi::runForResult (std::function<Result()> work, Callback callback)
{
    run ([aliveFlag = alive, work = std::move (work), callback = std::move (callback)]() mutable
    {
        auto result = work();
        deliver (std::move (aliveFlag), [callback = std::move (callback), result]
        {
            callback (result);
        });
    });
}

//==============================================================================
// Service calls: account, songs, lyrics, score, rewrite, new take

void TamoApi::me (Callback callback)
{
    async ("/api/desktop/me", "GET", {}, 20000, std::move (callback));
}

void TamoApi::songs (Callback callback)
{
    async ("/api/desktop/songs", "GET", {}, 20000, std::move (callback));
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
    juce::DynamicObject::Ptr body = new juce::DynamicObject();
    body->setProperty ("sections", sections);

    if (baseUpdatedAt > 0)
        body->setProperty ("baseUpdatedAt", baseUpdatedAt);

    async (songPath (songId, "lyrics"), "PUT", JsonWriter::toOneLine (juce::var (body.get())), 20000, std::move (callback));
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

//==============================================================================
// Device link

juce::String TamoApi::machineId()
{
    return machineIdFor (juce::SystemStats::getComputerName());
}

juce::String TamoApi::machineIdFor (const juce::String& hostName)
{
    auto name = hostName.toLowerCase();

    if (name.endsWith (".local"))
        name = name.dropLastCharacters (6);

    return juce::SHA256 (name.toUTF8()).toHexString().substring (0, 32);
}

juce::String TamoApi::deviceNameFor (const juce::String& hostName)
{
    return "TAMO plug-in on " + hostName.upToFirstOccurrenceOf (".local", false, true);
}

void TamoApi::setBrowserRunner (BrowserLauncher::Runner runner)
{
    browser = BrowserLauncher (std::move (runner));
}

void TamoApi::openInBrowser (const juce::String& path)
{
    browser.open (baseUrl, path);
}

void TamoApi::connect (bool createAccount, CodeCallback onCode, DoneCallback onDone)
{
    juce::uint64 generation = 0;

    {
        const juce::ScopedLock sl (linkLock);
        generation = linkGeneration->fetch_add (1) + 1;
        linking.exchange (true);
    }

    run ([this, generation, createAccount, onCode = std::move (onCode), onDone = std::move (onDone),
          launcher = browser]() mutable
    {
        runLink (generation, createAccount, std::move (onCode), std::move (onDone), std::move (launcher));
    });
}

void TamoApi::cancelLink()
{
    linking.exchange (false);
}

void TamoApi::disconnect()
{
    linking.exchange (false);
    setToken ({});
}

bool TamoApi::linkRunning (juce::uint64 generation) const
{
    return linking.load() && linkGeneration->load() == generation;
}

bool TamoApi::finishLink (juce::uint64 generation, bool onlyWhileRunning)
{
    const juce::ScopedLock sl (linkLock);

    if (linkGeneration->load() != generation)
        return false;

    if (onlyWhileRunning && ! linkRunning (generation))
        return false;

    linking.exchange (false);
    return true;
}

void TamoApi::runLink (juce::uint64 generation, bool createAccount, CodeCallback onCode, DoneCallback onDone,
                       BrowserLauncher launcher)
{
    static constexpr const char* expiredText = "The code expired. Try again.";
    static constexpr int pauseMs = 2500;

    const auto aliveFlag = alive;
    auto running = [&] { return aliveFlag->load() && linkRunning (generation); };

    // Every delivery of this link is dropped once the client is gone or a newer link has started.
    auto post = [aliveFlag, generations = linkGeneration, generation] (std::function<void()> fn)
    {
        deliver (aliveFlag, [generations, generation, fn = std::move (fn)]
        {
            if (generations->load() == generation)
                fn();
        });
    };

    const auto hostName = juce::SystemStats::getComputerName();

    juce::DynamicObject::Ptr linkRequest = new juce::DynamicObject();
    linkRequest->setProperty ("name", deviceNameFor (hostName));
    linkRequest->setProperty ("machine", machineIdFor (hostName));
    linkRequest->setProperty ("kind", "plugin");

    const auto start = request ("/api/desktop/link", "POST", JsonWriter::toOneLine (juce::var (linkRequest.get())), 20000);

    if (! start.ok())
    {
        finishLink (generation, false);
        post ([onCode = std::move (onCode), error = start.error] { onCode ({}, error); });
        return;
    }

    const auto code = start.json.getProperty ("code", {}).toString();
    const auto pollHandle = start.json.getProperty ("poll", {}).toString();
    const auto path = start.json.getProperty ("path", {}).toString();
    const auto expiresIn = static_cast<juce::int64> (start.json.getProperty ("expiresIn", {}));
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + (double) expiresIn * 1000.0;

    const auto browserPath = createAccount ? "/register?next=" + juce::URL::addEscapeChars (path, true)
                                           : path;

    // Delivered even when the link was cancelled while it started: the user still sees the
    // code and the page. A path that is not a plain path on our origin is not opened.
    post ([onCode = std::move (onCode), code, launcher = std::move (launcher), origin = baseUrl, browserPath]
    {
        onCode (code, {});
        launcher.open (origin, browserPath);
    });

    juce::DynamicObject::Ptr pollRequest = new juce::DynamicObject();
    pollRequest->setProperty ("poll", pollHandle);
    const auto pollBody = JsonWriter::toOneLine (juce::var (pollRequest.get()));

    while (running() && deadline > juce::Time::getMillisecondCounterHiRes())
    {
        // Woken at once when the client goes away.
        if (stopping.wait (pauseMs) || ! running())
            return;

        const auto answer = request ("/api/desktop/poll", "POST", pollBody, 20000);

        if (answer.status == 202)
            continue;

        // A poll that was under way when the link was cancelled is still handled, unless
        // a newer link has started meanwhile.
        if (! finishLink (generation, false))
            return;

        const auto newToken = answer.status == 200 ? answer.json.getProperty ("token", {}).toString()
                                                   : juce::String();

        if (newToken.isNotEmpty())
        {
            setToken (newToken);
            post ([onDone = std::move (onDone)] { onDone ({}); });
            return;
        }

        post ([onDone = std::move (onDone), error = answer.error.isNotEmpty() ? answer.error : juce::String (expiredText)]
        {
            onDone (error);
        });
        return;
    }

    // Still running: the code's lifetime is over. Otherwise the link was cancelled, replaced
    // or the client is going away, and it ends silently.
    if (aliveFlag->load() && finishLink (generation, true))
        post ([onDone = std::move (onDone)] { onDone (expiredText); });
}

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

    /** Copies a 200 answer into `part`. Returns the text for the user, empty when every
        announced byte arrived and is on disk. */
    juce::String copyAnswerTo (juce::WebInputStream& stream, const juce::File& part)
    {
        // A part file left by an earlier attempt is replaced, never appended to.
        if (! part.deleteFile())
            return saveFailedText;

        juce::int64 received = 0;
        bool writeFailed = false;

        {
            juce::FileOutputStream out (part, partFileBufferBytes);

            if (! out.openedOk())
                return saveFailedText;

            juce::HeapBlock<char> block (downloadBlockBytes);

            while (! stream.isError())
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
        else if (stream.isError() || (stream.getTotalLength() >= 0 && received != stream.getTotalLength()))
            text = downloadFailedText;

        if (text.isNotEmpty())
            part.deleteFile();

        return text;
    }
}

juce::File TamoApi::musicFolder()
{
    return juce::File::getSpecialLocation (juce::File::userMusicDirectory).getChildFile ("TAMO");
}

juce::String TamoApi::safeName (const juce::String& text)
{
    auto name = text.removeCharacters ("\\/:*?\"<>|")
                    .replaceCharacters ("\r\n\t", "   ")
                    .trim();

    while (name.contains ("  "))
        name = name.replace ("  ", " ");

    // "." and ".." name no folder of their own.
    if (name.isEmpty() || name == "." || name == "..")
        return "Untitled";

    return name.substring (0, 80);
}

juce::String TamoApi::fileNameFor (const juce::var& song, const juce::var& take, const juce::var& file, bool wav)
{
    juce::StringArray parts;
    parts.add (safeName (song.getProperty ("title", {}).toString()));
    parts.add ("Take " + take.getProperty ("number", {}).toString());
    parts.add (safeName (file.getProperty ("name", {}).toString()));

    const double bpm = take.getProperty ("bpm", {});

    if (bpm > 0)
        parts.add (juce::String (juce::roundToInt (bpm)) + " BPM");

    const auto key = take.getProperty ("key", {}).toString();

    if (key.isNotEmpty())
        parts.add (safeName (key));

    return parts.joinIntoString (" - ") + (wav ? ".wav" : ".mp3");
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

    run ([this, aliveFlag = alive, callback = std::move (callback), target, wav,
          songId = song.getProperty ("id", {}).toString(),
          fileRef = file.getProperty ("file", {}).toString()]() mutable
    {
        target.getParentDirectory().createDirectory();

        const auto part = target.withFileExtension (target.getFileExtension().substring (1) + ".part");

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
            if (! open (stream, status) && status == 0)
            {
                text = noAnswerText;
            }
            else if (status == 200)
            {
                text = copyAnswerTo (stream, part);

                if (text.isEmpty() && ! part.moveFileTo (target))
                    text = saveFailedText;
            }
            else
            {
                // A refusal: its "error" when it gives one, never an empty text that would read as success.
                text = juce::JSON::parse (stream.readEntireStreamAsString()).getProperty ("error", {}).toString();

                if (text.isEmpty())
                    text = downloadFailedText;
            }
        }

        deliver (std::move (aliveFlag), [callback = std::move (callback), target, text]
        {
            if (text.isNotEmpty())
                callback ({}, text);
            else
                callback (target, {});
        });
    });
}


//==============================================================================
// Vocal upload

TamoApi::Result TamoApi::sendVocal (const juce::String& songId, const juce::String& takeId,
                                    const juce::File& wavFile, juce::int64 offsetMs)
{
    Result result;

    // JUCE's multipart writer sends an empty file part when it can't read the file,
    // which the service would take for a silent vocal: refuse before sending anything.
    if (! wavFile.existsAsFile() || ! juce::FileInputStream (wavFile).openedOk())
    {
        result.error = "Couldn't read the recording file.";
        return result;
    }

    const auto url = juce::URL (baseUrl + "/api/desktop/vocal")
                         .withParameter ("song", songId)
                         .withParameter ("track", takeId)
                         .withParameter ("rights", "yes")
                         .withParameter ("offsetMs", juce::String (offsetMs))
                         .withFileToUpload ("file", wavFile, "audio/wav");

    const auto headers = "Authorization: Bearer " + getToken() + "\r\n";

    juce::WebInputStream stream (url, true);
    stream.withExtraHeaders (headers)
          .withConnectionTimeout (120000)
          .withNumRedirectsToFollow (5);

    ActiveRequests::Scope scope (exchanges, stream);

    if (! open (stream, result.status))
    {
        result.error = "Can't reach TAMO.";
        return result;
    }

    result.json = juce::JSON::parse (stream.readEntireStreamAsString());

    // A 401 is an ordinary failure here: the token stays.
    if (result.status >= 400)
        result.error = result.json.getProperty ("error", "Upload failed.").toString();

    return result;
}

void TamoApi::uploadVocal (const juce::String& songId, const juce::String& takeId, const juce::File& wavFile,
                           juce::int64 offsetMs, Callback callback)
{
    runForResult ([this, songId, takeId, wavFile, offsetMs] { return sendVocal (songId, takeId, wavFile, offsetMs); },
                  std::move (callback));
}
