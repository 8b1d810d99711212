#pragma once

#include <gtest/gtest.h>

#include "editor/TamoEditor.h"
#include "processor/TamoProcessor.h"
#include "FakeService.h"
#include "MessagePump.h"
#include "TestHome.h"

#include <atomic>
#include <memory>

/** A window on a processor whose client talks to a fake service in a fresh home.
    Browser launches are recorded, never run. */
struct EditorRig
{
    TestHome home;
    FakeService service;
    std::unique_ptr<TamoProcessor> processor;
    std::unique_ptr<TamoEditor> editor;
    std::vector<juce::StringArray> opened;   // under openedLock: the client opens pages on its pool
    juce::CriticalSection openedLock;
    std::atomic<bool> browserOpens { true };  // false: the opener fails, as with no browser at all

    static constexpr const char* songsJson =
        R"([{"id": "s1", "title": "Night Drive", "genre": "Pop", "access": "owner",
             "takes": [{"id": "t1", "number": 1, "bpm": 120, "key": "A minor",
                        "files": [{"kind": "mix", "name": "Mix", "file": "f1"}]}]},
            {"id": "s2", "title": "Paper Moon", "genre": "Folk", "access": "view", "takes": []}])";

    explicit EditorRig (const juce::String& token = {})
    {
        home.useService (service.origin());
        if (token.isNotEmpty())
            home.storeToken (token);
        processor = std::make_unique<TamoProcessor>();
        processor->api.setBrowserRunner ([this] (const juce::StringArray& a)
        {
            const juce::ScopedLock sl (openedLock);
            opened.push_back (a);
            return browserOpens.load();
        });
    }

    ~EditorRig()
    {
        editor.reset();
        processor.reset();
    }

    void serveAccount (int status = 200,
                       const std::string& body = R"({"name": "Mara", "tracksLeft": 7, "tracksPerMonth": 10})")
    {
        service.on ("GET", "/api/desktop/me", FakeService::json (status, body));
    }

    void serveSongs (int delayMs = 0)
    {
        auto reply = FakeService::json (200, songsJson);
        reply.delayMs = delayMs;
        service.on ("GET", "/api/desktop/songs", reply);
    }

    TamoEditor& open()
    {
        editor = std::make_unique<TamoEditor> (*processor);
        editor->sourceLink.setRunner ([this] (const juce::StringArray& a)
        {
            const juce::ScopedLock sl (openedLock);
            opened.push_back (a);
            return true;
        });
        return *editor;
    }

    /** The pages opened so far, once `count` of them have been (or the wait gave up). */
    std::vector<juce::StringArray> openedOnce (size_t count, int timeoutMs = 5000)
    {
        MessagePump::until ([&] { const juce::ScopedLock sl (openedLock); return opened.size() >= count; }, timeoutMs);
        const juce::ScopedLock sl (openedLock);
        return opened;
    }

    bool waitFor (EditorState s, int timeoutMs = 10000)
    {
        return MessagePump::until ([&] { return editor->state == s; }, timeoutMs);
    }

    /** Clicks a button as the user would: through the message queue. */
    void click (juce::Button& b)
    {
        b.triggerClick();
        MessagePump::run (30);
    }

    /** The names of the window's visible children, in the order they were added;
        "grip" is the resize corner. */
    juce::StringArray visible() const
    {
        juce::StringArray names;
        auto& e = *editor;
        const std::pair<juce::Component*, const char*> all[] = {
            { &e.connectButton, "connect" }, { &e.createAccountButton, "createAccount" }, { &e.cancelButton, "cancel" },
            { &e.linkAddress, "linkAddress" },
            { &e.songList, "songList" }, { &e.takeBox, "takeBox" }, { &e.wavButton, "wav" }, { &e.mp3Button, "mp3" },
            { &e.studioButton, "studio" }, { &e.refreshButton, "refresh" }, { &e.disconnectButton, "disconnect" },
            { &e.folderButton, "folder" }, { &e.getAllButton, "getAll" }, { &e.dragAllLabel, "dragAll" },
            { &e.filesViewport, "files" }, { &e.recordButton, "record" }, { &e.offsetCaption, "offsetCaption" },
            { &e.offsetLabel, "offset" }, { &e.newTakeButton, "newTake" }, { &e.notesEditor, "notes" },
            { &e.energyBox, "energy" }, { &e.tempoBox, "tempo" }, { &e.voiceBox, "voice" },
            { &e.takesTab, "takesTab" }, { &e.lyricsTab, "lyricsTab" }, { &e.saveButton, "save" },
            { &e.scoreButton, "score" }, { &e.rewriteButton, "rewrite" }, { &e.lyricsEditor, "lyrics" },
            { &e.scoreViewport, "scoreView" }, { &e.sourceLink, "link" }, { e.resizableCorner.get(), "grip" } };

        for (auto& [component, name] : all)
            if (component != nullptr && component->isVisible())
                names.add (name);

        // Nothing else may be visible: every child is one of the above.
        for (auto* child : e.getChildren())
            if (child->isVisible() && std::none_of (std::begin (all), std::end (all), [child] (auto& p) { return p.first == child; }))
                names.add ("unknown");
        return names;
    }

    /** True when the resize grip is visible and the topmost child. */
    bool gripOnTop() const
    {
        auto* grip = editor->resizableCorner.get();
        return grip != nullptr && grip->isVisible() && editor->getChildren().getLast() == grip;
    }

    juce::Image snapshot() const
    {
        return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    }
};

inline void PrintTo (EditorState s, std::ostream* os)
{
    const char* names[] = { "loading", "signedOut", "awaitingApproval", "connected", "unreachable" };
    *os << names[(int) s];
}

namespace juce
{
    inline void PrintTo (const StringArray& a, std::ostream* os) { *os << "[" << a.joinIntoString (" ") << "]"; }
    inline void PrintTo (const String& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
}
