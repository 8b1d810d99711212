// A project file's state blob: setStateInformation, then getStateInformation, on a
// real processor that holds a known selection. Whatever the blob holds, nothing
// crashes, no allocation grows with the counts inside it (tools/fuzz.sh sets a malloc
// limit), a blob that is refused (not a whole tree, or not TAMO's) leaves the known
// selection exactly as it was, and the selection the processor ends up with survives
// its own save and restore unchanged.
#include "FuzzSupport.h"
#include "processor/PluginState.h"
#include "processor/TamoProcessor.h"

#include <cstring>

namespace
{
    TamoProcessor* processor = nullptr;   // one for the whole run, never destroyed

    struct Selection
    {
        juce::String song, take;
        double start = 0.0;
        bool wav = true;

        bool operator== (const Selection& o) const
        {
            // Bitwise for the double: a NaN read from a blob must come back as that same NaN.
            return song == o.song && take == o.take && wav == o.wav
                && std::memcmp (&start, &o.start, sizeof (double)) == 0;
        }
    };

    Selection selectionOf (const TamoProcessor& p)
    {
        return { p.songId.get(), p.takeId.get(), p.takeStart.get(), p.preferWav.get() };
    }

    void setSelection (TamoProcessor& p, const Selection& s)
    {
        p.songId.set (s.song);
        p.takeId.set (s.take);
        p.takeStart.set (s.start);
        p.preferWav.set (s.wav);
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    FuzzSupport::initialise();
    processor = new TamoProcessor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Every input meets a selection the user made before.
    const Selection known { juce::String::fromUTF8 ("Song \xc3\xa9"), "take-7", 3.25, false };
    setSelection (*processor, known);

    // A copy of exactly `size` bytes, so that any read past the blob is caught.
    juce::HeapBlock<uint8_t> blob (size == 0 ? 1 : size);
    std::memcpy (blob.get(), data, size);
    processor->setStateInformation (size == 0 ? nullptr : blob.get(), (int) size);

    const auto restored = selectionOf (*processor);

    // Only a whole tree of TAMO's own type is taken; anything else changes nothing.
    bool accepted = size > 0 && PluginState::isCompleteTree (blob.get(), size);

    if (accepted)
    {
        juce::MemoryInputStream in (blob.get(), size, false);
        accepted = juce::ValueTree::readFromStream (in).hasType ("TAMO");
    }

    if (! accepted && ! (restored == known))
        FuzzSupport::fail ("a refused blob changed the selection");

    juce::MemoryBlock saved;
    saved.append ("junk", 4);   // the host's block is replaced, never appended to
    processor->getStateInformation (saved);

    // Text read from a blob is at most its own bytes or a number's or base64's spelling of them.
    if (saved.getSize() > 2 * size + 256)
        FuzzSupport::fail ("saved state is far larger than the blob it came from");

    // Saved and restored again into another selection, the same selection comes back.
    setSelection (*processor, { "other song", "other take", 12.5, false });
    processor->setStateInformation (saved.getData(), (int) saved.getSize());

    if (! (selectionOf (*processor) == restored))
        FuzzSupport::fail ("the selection did not survive save and restore");

    juce::MemoryBlock savedAgain;
    processor->getStateInformation (savedAgain);

    if (savedAgain != saved)
        FuzzSupport::fail ("saving the restored selection gave other bytes");

    return 0;
}
