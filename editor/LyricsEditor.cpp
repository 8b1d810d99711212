/*
 * Intercepts Ctrl+S in a text editor: keyPressed consumes the key and runs onSave when one is set,
 * and every other key goes on to the base TextEditor.
 */
#include "editor/LyricsEditor.h"

LyricsEditor::~LyricsEditor()
{
    onSave = nullptr;
}

bool LyricsEditor::isSaveKey (const juce::KeyPress& key)
{
    const auto code = key.getKeyCode();
    return (code == 's' || code == 'S')
        && key.getModifiers().withoutMouseButtons() == juce::ModifierKeys (juce::ModifierKeys::ctrlModifier);
}

bool LyricsEditor::keyPressed (const juce::KeyPress& key)
{
    if (isSaveKey (key))
    {
        if (onSave)
            onSave();
        return true;
    }
    return juce::TextEditor::keyPressed (key);
}
