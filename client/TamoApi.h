#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

#include "client/ActiveRequests.h"
#include "client/AnswerBody.h"
#include "client/BrowserLauncher.h"
#include "client/DownloadsInFlight.h"
#include "client/SongFolder.h"
#include "client/WorkerPool.h"

/** The plug-in's only client of the TAMO web service.

    Every call runs on a pool of up to four worker threads, started on the first
    call, and answers on the message thread. Errors travel as values: nothing here throws, and once the client has
    been destroyed no callback is ever called. Destroying it cuts off every read at once
    but lets the writes (lyrics saves, a vocal upload) end, for up to teardownWaitMs. */
class TamoApi
{
public:
    /** The outcome of one service call. */
    struct Result
    {
        int status = 0;       // HTTP status; 0 when no answer, or only part of one, arrived
        juce::var json;       // the parsed body; void when empty, not JSON or absent
        juce::String error;   // a sentence for the user; empty when the call did not fail

        bool ok() const noexcept { return status >= 200 && status <= 299 && error.isEmpty(); }
    };

    using Callback = std::function<void (Result)>;
    using FileCallback = std::function<void (juce::File, juce::String)>;
    /** A page of the service handed to the desktop's browser: its address (empty when
        the path was no plain path on the origin, so nothing was opened) and whether the
        browser opener started and did not fail. */
    struct BrowserPage
    {
        juce::String url;
        bool opened = false;
    };

    /** A link's start: the code (empty when it failed), the error, and the approval page. */
    using CodeCallback = std::function<void (juce::String, juce::String, BrowserPage)>;
    using DoneCallback = std::function<void (juce::String)>;

    TamoApi();
    ~TamoApi();

    //==============================================================================
    // App folder and token
    static juce::File appFolder();
    void setToken (const juce::String& newToken);
    juce::String getToken() const;
    bool hasToken() const;

    /** The service origin, without a trailing "/". */
    const juce::String& getBaseUrl() const noexcept { return baseUrl; }

    /** The origin used when the app folder holds no server.txt. */
    static constexpr const char* builtInOrigin = "https://tamo.hollowbrook.audio";

    /** The origin that the text of server.txt names: the text (as well-formed UTF-8,
        AnswerBody::wellFormed) without the blanks, line ends and "/" at its end and the
        blanks and line ends at its start. */
    static juce::String originFrom (const juce::String& serverFileText);

    /** The token that a text holds (plugin.token's, or a link's answer): the text
        trimmed at both ends (a byte-order mark at its start counts as a blank); none
        when what is left holds a control character, which would end the header line
        it is sent in, or bytes that are no UTF-8, which would be stored as others. */
    static juce::String tokenFrom (const juce::String& text);

    //==============================================================================
    // Account, songs, lyrics, score, rewrite, new take
    void me (Callback callback);
    void songs (Callback callback);

    /** The largest songs answer read. A large catalogue (5 000 songs of six takes with six
        files each) is about 24 MB; the other calls' answers stay within AnswerBody::maxBytes. */
    static constexpr size_t songsAnswerBytes = 64 * 1024 * 1024;
    void getLyrics (const juce::String& songId, Callback callback);
    void putLyrics (const juce::String& songId, const juce::var& sections, juce::int64 baseUpdatedAt, Callback callback);

    /** Saves lyrics that have no version to send (never saved from here): asks for the
        current lyrics first, within the same write, and saves only while `stillUnsaved`
        finds no version in them. Otherwise the answer is that of the lyrics GET: its
        failure as it came, or, when a version appeared meanwhile, a 409 holding the
        current document, as the service answers a save against an older version. */
    void putUnversionedLyrics (const juce::String& songId, const juce::var& sections,
                               std::function<bool (const juce::var& current)> stillUnsaved, Callback callback);

    /** The two saves above as one blocking call, for a job already queued as a write
        (runWrite) on the pool: with `stillUnsaved`, the unversioned save; without, the
        PUT against `baseUpdatedAt` (none sent when it is 0). Pool threads only. */
    Result saveLyricsNow (const juce::String& songId, const juce::var& sections, juce::int64 baseUpdatedAt,
                          const std::function<bool (const juce::var& current)>& stillUnsaved);
    void score (const juce::String& songId, Callback callback);
    void rewrite (const juce::String& songId, const juce::String& sectionId, const juce::String& instruction, Callback callback);
    void newTake (const juce::String& songId, const juce::String& style, const juce::StringArray& voiceStyles, Callback callback);
    static juce::String songPath (const juce::String& songId, const char* name);

    //==============================================================================
    // Device link
    void connect (bool createAccount, CodeCallback onCode, DoneCallback onDone);
    void cancelLink();
    void disconnect();

    /** The device link as a window opened while it runs finds it: the callbacks of
        connect belong to whoever asked, this to anyone. */
    struct LinkState
    {
        bool running = false;         // started and not yet ended, cancelled or replaced
        bool createAccount = false;   // begun through the sign-up
        juce::String code;            // the code its start gave; empty until then
        BrowserPage page;             // where the code is approved, once the code is known
        juce::String endText;         // how it ended without a token (an error, the expiry); else empty
    };

    /** The newest link: running, or how it ended. */
    LinkState linkState() const;

    /** Opens origin + path in the browser, on the pool: the opener is watched for a
        moment (BrowserLauncher::runOpener). `onOpened`, when set, hears on the message
        thread where the page is and whether it opened, only while the client lives. */
    void openInBrowser (const juce::String& path, std::function<void (BrowserPage)> onOpened = {});
    static juce::String machineId();

    /** "TAMO plug-in on " and the host name up to its first ".local". */
    static juce::String deviceNameFor (const juce::String& hostName);

    /** The machine id for a host name: SHA-256 of the lower-cased name without a final
        ".local", as its first 32 hex digits. */
    static juce::String machineIdFor (const juce::String& hostName);

    /** Replaces the program runner that opens the browser (tests record the argument
        vector instead). It runs on a pool thread. Call this on the message thread
        before connecting. */
    void setBrowserRunner (BrowserLauncher::Runner runner);

    //==============================================================================
    // Take-file download; the names and the song folder's record are SongFolder's.
    static juce::File musicFolder();
    static juce::String safeName (const juce::String& text);
    /** The file's name; a `copy` above 1 puts its number before the extension (" (2)"):
        the name of another source's file whose name would otherwise be the same. */
    static juce::String fileNameFor (const juce::var& song, const juce::var& take, const juce::var& file, bool wav,
                                     int copy = 1);

    /** Where the file goes when no other file takes its name: the song folder's child
        named by fileNameFor. */
    static juce::File localFileFor (const juce::var& song, const juce::var& take, const juce::var& file, bool wav);

    /** The file in the song folder that holds this song's file in this format, or an
        empty File. A file present under the name counts only when the folder's record says
        it came from this source, or says nothing of it (fetched before sources were
        recorded: it is recorded as this source's now); an empty file never counts, nor one
        whose size is no longer the one recorded when it was put in place. Called
        on the message thread: it never waits for another instance. */
    static juce::File presentFileFor (const juce::var& song, const juce::var& take, const juce::var& file, bool wav);

    /** The record, in each song folder, of where its files came from. */
    static constexpr const char* sourcesFileName = SongFolder::sourcesFileName;

    /** True for the name of a download's part file (".TAMO-", hex digits, "-", a
        number, ".part"): a download removes such files in its folder once they are a
        day old, left by downloads that never ended. */
    static bool isPartFileName (const juce::String& name);

    /** Hands the local file to `callback`: at once when it is on disk, else when its
        download ends. A file whose download runs already is not fetched again: the
        callback waits for that download's end with the others that asked for it. */
    void prepare (const juce::var& song, const juce::var& take, const juce::var& file, bool wav, FileCallback callback);

    /** True while this client downloads that song's file in that format. */
    bool isDownloading (const juce::var& song, const juce::var& file, bool wav) const;

    //==============================================================================
    // Vocal upload
    /** Sends a recorded WAV to a take as a multipart form, with the offset of the
        recording's start from the take's start in milliseconds. The file is left as it is. */
    void uploadVocal (const juce::String& songId, const juce::String& takeId, const juce::File& wavFile,
                      juce::int64 offsetMs, Callback callback);

    //==============================================================================
    // Request core, used by the calls above; public so that tests can drive it directly.

    /** Queues a job that is dropped, or its exchange cut off, when the client goes. */
    void run (std::function<void()> job);

    /** Queues a job that carries the user's work to the service (a lyrics save, a vocal):
        when the client goes, it still runs to its end, for up to teardownWaitMs, before it
        is cut off. Its exchange must be registered as ActiveRequests::Kind::write. */
    void runWrite (std::function<void()> job);

    /** One JSON call's exchange. An answer body over `maxAnswerBytes` is not read on: for a
        2xx that is a failure (answerUnreadableText), as for a 2xx whose body is no JSON. */
    Result request (const juce::String& path, const juce::String& method, const juce::String& body, int timeoutMs,
                    ActiveRequests::Kind kind = ActiveRequests::Kind::read, size_t maxAnswerBytes = AnswerBody::maxBytes);

    /** The error of a 2xx answer that can't be read: a body that is not JSON (a web page
        something in between answered with, a body cut short) or over the call's cap. */
    static constexpr const char* answerUnreadableText = "Couldn't read the answer from TAMO. Try again.";

    /** A download that ended without a take file and with no text of the service's own. */
    static constexpr const char* downloadFailedText = "Download failed.";

    /** How long the destructor lets pending writes run, in all. */
    static constexpr int teardownWaitMs = 20000;

    //==============================================================================
    // What each route makes of an answer (status and body bytes as they arrived, and how
    // reading them ended), the same functions the calls use (client/AnswerReading.cpp).
    // A body over the cap or nested too deeply counts as a body that is not JSON; an
    // answer that broke off (`ending` broken) is no answer: status 0, the route's
    // "Can't reach TAMO." text.

    /** A JSON call's answer (the account, songs, lyrics, score, rewrite, new take, link and
        poll calls). The 401 sign-out is not part of it: request() does that. Only a 2xx
        whose body is JSON (or empty) is a success: a 2xx with any other body, or one over
        `maxBytes` (read no further: `ending` tooLarge), fails with answerUnreadableText. */
    static Result resultFromAnswer (int status, const juce::MemoryBlock& body, size_t maxBytes = AnswerBody::maxBytes,
                                    AnswerBody::Ending ending = AnswerBody::Ending::whole);

    /** The text for a download that was answered with anything but 200. */
    static juce::String refusalText (const juce::MemoryBlock& body);

    /** What a device link's start answer gives: the code to show, the poll handle, the
        page's path and the code's lifetime (whole seconds, 0 to a day). */
    struct LinkStart
    {
        juce::String code, poll, path;
        double expiresInSeconds = 0;
    };

    static LinkStart linkStartFrom (const Result& answer);

    /** The token a poll's answer carries; empty when it carries none. */
    static juce::String tokenFromPoll (const Result& answer);

    /** The vocal upload's answer: any 2xx is a success unless its body is a web page
        (AnswerContent::isWebPage, by the bytes alone, whatever the answer's label). */
    static Result uploadResultFromAnswer (int status, const juce::MemoryBlock& body,
                                          AnswerBody::Ending ending = AnswerBody::Ending::whole);

    /** Copies a download's 200 answer into `part`, a new empty file. Returns the text for
        the user, empty when every announced byte arrived and is on disk; otherwise the
        part file is gone. `transportFailed` tells whether the transfer itself broke. */
    static juce::String saveDownload (juce::InputStream& body, const std::function<bool()>& transportFailed,
                                      const juce::File& part);

private:
    /** The answer's status and parsed body; for any status outside 2xx, its "error" as the
        error text, or `fallbackError` when it gives none. */
    static Result resultWithError (int status, const juce::MemoryBlock& body, const juce::String& fallbackError);

    /** The error of an answer outside 2xx: its "error", or `fallbackError` when it gives none. */
    static juce::String refusalError (const juce::var& json, const juce::String& fallbackError);

    Result sendVocal (const juce::String& songId, const juce::String& takeId, const juce::File& wavFile, juce::int64 offsetMs);

    void async (const juce::String& path, const juce::String& method, const juce::String& body, int timeoutMs, Callback callback,
                ActiveRequests::Kind kind = ActiveRequests::Kind::read);

    /** Runs work on the pool and hands its Result to the callback on the message thread. */
    void runForResult (std::function<Result()> work, Callback callback, ActiveRequests::Kind kind = ActiveRequests::Kind::read);

    /** Posts fn to the message thread; it runs only while the client that made `alive` lives. */
    static void deliver (std::shared_ptr<std::atomic<bool>> aliveFlag, std::function<void()> fn);

    /** Performs the exchange of a stream set up by the caller (who registers it with
        `exchanges` first, so the destructor can cut it off). Writes the answer's status
        to `status` (0 when no answer came); false when no usable answer came. */
    static bool startExchange (juce::WebInputStream& stream, int& status);

    /** Forgets the token after a 401, but only while it is still the one the
        refused request sent: a late answer to an old request never signs out a newer link.
        plugin.token goes only while it holds that token (removeTokenFileIf). */
    void forgetTokenAfter401 (const juce::String& tokenSent);

    /** Deletes plugin.token while it holds `refused`: a newer token that another
        instance stored stays. */
    void removeTokenFileIf (const juce::String& refused);

    /** Writes the token held now to plugin.token (or deletes it). Called after every
        change, so the file always ends up matching memory. */
    void storeToken();

    static void writeTokenFile (const juce::String& newToken);

    void runLink (juce::uint64 generation, bool createAccount, CodeCallback onCode, DoneCallback onDone,
                  BrowserLauncher launcher);

    /** True while the link of this generation runs: neither cancelled nor replaced by a newer link. */
    bool linkRunning (juce::uint64 generation) const;

    /** Ends the link of this generation with a result of its own. False when a newer
        link has started meanwhile: the old one then must not act any more. */
    bool finishLink (juce::uint64 generation, bool onlyWhileRunning, const juce::String& endText);

    juce::String baseUrl;
    mutable juce::CriticalSection tokenLock;
    juce::String token;
    juce::CriticalSection tokenFileLock;   // taken without tokenLock held; serialises the file's writes

    // Declared before the pool: the pool's jobs use them until the pool is gone.
    ActiveRequests exchanges;
    juce::WaitableEvent stopping { true };

    BrowserLauncher browser;

    // Each connect starts a new link generation; a link job acts only while its own
    // generation is the current one, so a cancelled link can never come back to life
    // and end a newer one. Deliveries hold the counter too, to drop an old link's
    // callbacks once a newer link has started.
    mutable juce::CriticalSection linkLock;
    std::shared_ptr<std::atomic<juce::uint64>> linkGeneration = std::make_shared<std::atomic<juce::uint64>> (0);
    LinkState newestLink;   // under linkLock; its `running` is `linking`'s

    // Shared with the downloads' answers, which may reach the message thread after the client went.
    std::shared_ptr<DownloadsInFlight> downloads = std::make_shared<DownloadsInFlight>();

    WorkerPool pool { 4 };
    std::atomic<bool> linking { false };
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TamoApi)
};
