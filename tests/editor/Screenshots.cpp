// Writes a PNG of every screen of the window, at the default size and at both size
// limits, into the folder given as the first argument. Each screen is reached
// through the real flow against a fake service.
#include "EditorRig.h"
#include "editor/EditorTexts.h"

#include <iostream>

namespace
{
    const std::string linkAnswer = R"({"code": "ABCD-1234", "poll": "p-1", "path": "/link/approve?c=ABCD", "expiresIn": 600})";

    bool save (EditorRig& rig, const juce::File& folder, const juce::String& name)
    {
        const juce::Point<int> sizes[] = { { 920, 620 }, { 720, 560 }, { 1600, 1200 } };
        for (auto size : sizes)
        {
            rig.editor->setSize (size.x, size.y);
            MessagePump::run (20);
            const auto file = folder.getChildFile (name + "-" + juce::String (size.x) + "x" + juce::String (size.y) + ".png");
            file.deleteFile();
            juce::FileOutputStream out (file);
            juce::PNGImageFormat png;
            if (! out.openedOk() || ! png.writeImageToStream (rig.snapshot(), out))
            {
                std::cerr << "could not write " << file.getFullPathName() << "\n";
                return false;
            }
            std::cout << file.getFullPathName() << "\n";
        }
        rig.editor->setSize (920, 620);
        return true;
    }
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile (argc > 1 ? argv[1] : "screenshots");
    folder.createDirectory();
    bool ok = true;

    {
        EditorRig rig;
        rig.service.on ("POST", "/api/desktop/link", FakeService::json (200, linkAnswer));
        rig.service.on ("POST", "/api/desktop/poll", FakeService::json (202, "{}"));
        auto& editor = rig.open();
        ok &= save (rig, folder, "signed-out");

        editor.showSignedOut (EditorTexts::disconnected());
        ok &= save (rig, folder, "signed-out-message");

        rig.click (editor.connectButton);
        rig.waitFor (EditorState::awaitingApproval);
        ok &= save (rig, folder, "awaiting-approval");
        rig.click (editor.cancelButton);
    }
    {
        EditorRig rig ("tok");
        auto slow = FakeService::json (503, R"({"error": "TAMO is down for maintenance. Try again in a few minutes."})");
        slow.delayMs = 1500;
        rig.service.on ("GET", "/api/desktop/me", slow);
        rig.open();
        ok &= save (rig, folder, "loading");
        rig.waitFor (EditorState::unreachable);
        ok &= save (rig, folder, "unreachable");
    }
    {
        EditorRig rig ("tok");
        rig.serveAccount();
        rig.serveSongs();
        rig.processor->hostBpm = 121.0;
        rig.processor->hostTimeSeconds = 12.5;
        rig.processor->hostPlaying = true;
        auto& editor = rig.open();
        rig.waitFor (EditorState::connected);
        ok &= save (rig, folder, "connected-takes");

        rig.processor->setStatus ("Couldn't send the take. Your recording is kept at /home/someone/.cache/tmp/a-very-long-folder-name-that-goes-on/TAMO vocal 2026-12-12 18.02.33.wav so you can try again.");
        ok &= save (rig, folder, "connected-takes-long-status");

        editor.setTab (1);
        ok &= save (rig, folder, "connected-lyrics");
    }
    return ok ? 0 : 1;
}
