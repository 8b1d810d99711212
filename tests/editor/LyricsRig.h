#pragma once

#include "EditorRig.h"
#include "editor/LyricsSections.h"

#include <mutex>

/** The service's side of one song's lyrics: GET answers the stored document; PUT
    stores the sections and moves the version on, or answers 409 with the stored
    document when it carries a base version other than the stored one. */
class FakeLyrics
{
public:
    explicit FakeLyrics (std::string sectionsJson, long long version = 5000000000123LL, std::string access = "owner")
        : sections (std::move (sectionsJson)), updatedAt (version), accessText (std::move (access)) {}

    /** A change made elsewhere (in the browser): new sections and a new version. */
    void changeElsewhere (const std::string& sectionsJson)
    {
        std::lock_guard<std::mutex> g (lock);
        sections = sectionsJson;
        updatedAt += 1000;
    }

    void setScore (const std::string& json)        { std::lock_guard<std::mutex> g (lock); scoreJson = json; }
    void setPutDelay (int ms)                       { std::lock_guard<std::mutex> g (lock); putDelayMs = ms; }
    void setGetDelay (int ms)                       { std::lock_guard<std::mutex> g (lock); getDelayMs = ms; }

    /** Answers the next PUT with this reply; nothing is stored. */
    void setNextPutReply (FakeService::Reply reply) { std::lock_guard<std::mutex> g (lock); nextPut = std::move (reply); hasNextPut = true; }

    /** Stores the next PUT but cuts its answer off after this many bytes. */
    void cutNextPutAfter (long long bytes)          { std::lock_guard<std::mutex> g (lock); cutAfter = bytes; }

    long long version() const                       { std::lock_guard<std::mutex> g (lock); return updatedAt; }
    std::string sectionsJson() const                { std::lock_guard<std::mutex> g (lock); return sections; }

    /** The stored sections as the editor shows them. */
    juce::String text() const                       { return sectionsToLyricsText (juce::JSON::parse (juce::String (sectionsJson()))); }

    std::string document() const
    {
        std::lock_guard<std::mutex> g (lock);
        return documentLocked();
    }

    void serve (FakeService& service, const std::string& songId)
    {
        const auto path = "/api/desktop/songs/" + songId + "/lyrics";

        service.on ("GET", path, [this] (const FakeService::Request&)
        {
            std::lock_guard<std::mutex> g (lock);
            auto reply = FakeService::json (200, documentLocked());
            reply.delayMs = getDelayMs;
            return reply;
        });

        service.on ("PUT", path, [this] (const FakeService::Request& request)
        {
            std::lock_guard<std::mutex> g (lock);
            const auto body = juce::JSON::parse (juce::String (request.body));
            const auto base = body.getProperty ("baseUpdatedAt", {});
            FakeService::Reply reply;

            if (hasNextPut)
            {
                hasNextPut = false;
                reply = nextPut;
                reply.delayMs = putDelayMs;
                return reply;
            }

            if (! base.isVoid() && (long long) (juce::int64) base != updatedAt)
            {
                reply = FakeService::json (409, documentLocked());
            }
            else
            {
                sections = juce::JSON::toString (body.getProperty ("sections", {}), true).toStdString();
                updatedAt += 1000;
                reply = FakeService::json (200, documentLocked());
            }

            reply.cutAfter = cutAfter;
            cutAfter = -1;
            reply.delayMs = putDelayMs;
            return reply;
        });
    }

private:
    std::string documentLocked() const
    {
        return R"({"sections": )" + sections + R"(, "updatedAt": )" + std::to_string (updatedAt)
             + R"(, "access": ")" + accessText + "\"" + (scoreJson.empty() ? "" : R"(, "score": )" + scoreJson) + "}";
    }

    mutable std::mutex lock;
    std::string sections;
    long long updatedAt;
    std::string accessText;
    std::string scoreJson;
    int putDelayMs = 0, getDelayMs = 0;
    FakeService::Reply nextPut;
    bool hasNextPut = false;
    long long cutAfter = -1;
};

/** A connected window whose first song ("s1", owner) has lyrics at the fake; the
    second ("s2") is shared to view only. */
struct LyricsRig : EditorRig
{
    static constexpr const char* twoSections =
        R"([{"id": "v1", "name": "Verse 1", "text": "City lights\nfading out"},
            {"id": "c1", "name": "Chorus", "text": "Drive all night"}])";

    FakeLyrics lyrics { twoSections };
    FakeLyrics shared { R"([{"id": "p1", "name": "Verse", "text": "Paper moon"}])", 42, "view" };

    LyricsRig() : EditorRig ("tok-1")
    {
        serveAccount();
        serveSongs();
        lyrics.serve (service, "s1");
        shared.serve (service, "s2");
    }

    // The window and the plug-in go while the fake lyrics still answer: closing the
    // window saves unsaved text, and the plug-in lets that save end before it goes.
    ~LyricsRig()
    {
        editor.reset();
        processor.reset();
    }

    /** Opens the window on the Lyrics tab of s1 and waits for its lyrics. */
    TamoEditor& openOnLyrics()
    {
        open();
        EXPECT_TRUE (waitFor (EditorState::connected));
        editor->setTab (1);
        EXPECT_TRUE (waitLoaded());
        return *editor;
    }

    bool waitLoaded (int timeoutMs = 10000)
    {
        return MessagePump::until ([this] { return editor->lyricsVisit->songId.isNotEmpty() && ! editor->lyricsVisit->loading; }, timeoutMs);
    }

    bool waitSaved (int timeoutMs = 10000)
    {
        return MessagePump::until ([this] { return ! editor->lyricsVisit->saving; }, timeoutMs);
    }

    /** Types at the end of the lyrics, as keystrokes do: the change handler runs. */
    void type (const juce::String& text)
    {
        editor->lyricsEditor.moveCaretToEnd();
        editor->lyricsEditor.insertTextAtCaret (text);
        MessagePump::run (20);
    }

    /** Replaces the whole text as the user would (select all, type). */
    void retype (const juce::String& text)
    {
        editor->lyricsEditor.selectAll();
        editor->lyricsEditor.insertTextAtCaret (text);
        MessagePump::run (20);
    }

    void pressCtrlS (juce::Component& target)
    {
        target.keyPressed (juce::KeyPress ('s', juce::ModifierKeys::ctrlModifier, 0));
    }

    void selectSongRow (int row)
    {
        editor->songList.selectRow (row);
        MessagePump::run (20);
    }

    size_t puts (const std::string& song = "s1") const { return service.count ("PUT", "/api/desktop/songs/" + song + "/lyrics"); }
    size_t gets (const std::string& song = "s1") const { return service.count ("GET", "/api/desktop/songs/" + song + "/lyrics"); }

    /** The body of the last PUT of the song, parsed. */
    juce::var lastPut (const std::string& song = "s1") const
    {
        const auto all = service.requests();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->method == "PUT" && it->path == "/api/desktop/songs/" + song + "/lyrics")
                return juce::JSON::parse (juce::String (it->body));
        return {};
    }

    std::string lastPutBody() const
    {
        const auto all = service.requests();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->method == "PUT")
                return it->body;
        return {};
    }

    bool waitForDialog (int timeoutMs = 10000)
    {
        return MessagePump::until ([this] { return editor->conflictDialog != nullptr; }, timeoutMs);
    }
};
