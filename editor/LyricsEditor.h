#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The lyrics text field: a text editor that saves on Ctrl+S. */
class LyricsEditor : public juce::TextEditor
{
public:
    LyricsEditor() = default;
    ~LyricsEditor() override;

    /** Called on Ctrl+S (either case of the letter, no other modifier). */
    std::function<void()> onSave;

    bool keyPressed (const juce::KeyPress& key) override;

    /** Ctrl+S alone, either case of the letter; Shift or Alt with it do not count. */
    static bool isSaveKey (const juce::KeyPress& key);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LyricsEditor)
};
