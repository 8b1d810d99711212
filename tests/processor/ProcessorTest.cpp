/*
 * Unit tests for TamoProcessor. They check how each processBlock copies the play head's position
 * into the processor's atomics and that the audio passes through unchanged. They cover state,
 * saved as a "TAMO" ValueTree and restored, and show that malformed, truncated or non-finite blobs
 * leave every field as it was. They also cover the processor's fixed identity and the bus layouts
 * it accepts. Each test gets a fresh fixture with its own TestHome, processor, play head and a
 * 2-channel, 64-sample buffer.
 */
#include <gtest/gtest.h>

#include "processor/TamoProcessor.h"
#include "TestHome.h"

namespace
{
    // Returns whatever position the test stored last, so one test can switch between a full
    // position, a partial one and none between blocks.
    struct ScriptedPlayHead : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> position;

        juce::Optional<PositionInfo> getPosition() const override { return position; }
    };

    juce::MemoryBlock stateOf (TamoProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    struct Processor : ::testing::Test
    {
        // Declared before the processor, so it is built before it and destroyed after it; members
        // are constructed in declaration order.
        TestHome home;
        TamoProcessor processor;
        ScriptedPlayHead playHead;
        // AudioPassesThroughUntouched compares exactly 64 samples per channel, so the two sizes
        // must stay in step.
        juce::AudioBuffer<float> buffer { 2, 64 };
        juce::MidiBuffer midi;

        void runBlock() { processor.processBlock (buffer, midi); }
    };
}

TEST_F (Processor, TransportSnapshotFollowsThePlayHead)
{
    processor.prepareToPlay (48000.0, 64);

    // No play head at all.
    runBlock();
    EXPECT_FALSE (processor.hostPlaying.load());
    // The expected values show that -1.0 means no host time and 0.0 means no tempo.
    EXPECT_EQ (processor.hostTimeSeconds.load(), -1.0);
    EXPECT_EQ (processor.hostBpm.load(), 0.0);

    processor.setPlayHead (&playHead);

    juce::AudioPlayHead::PositionInfo info;
    info.setIsPlaying (true);
    info.setTimeInSeconds (12.5);
    info.setBpm (128.0);
    playHead.position = info;
    runBlock();
    EXPECT_TRUE (processor.hostPlaying.load());
    EXPECT_EQ (processor.hostTimeSeconds.load(), 12.5);
    EXPECT_EQ (processor.hostBpm.load(), 128.0);

    // A play head that gives no position keeps the tempo and clears the rest.
    playHead.position = {};
    // An empty Optional from the play head keeps the 128 BPM from the previous block, while the
    // playing flag and the time reset.
    runBlock();
    EXPECT_FALSE (processor.hostPlaying.load());
    EXPECT_EQ (processor.hostTimeSeconds.load(), -1.0);
    EXPECT_EQ (processor.hostBpm.load(), 128.0);

    // Recording without playing counts as playing; a position without time or tempo clears both.
    juce::AudioPlayHead::PositionInfo recordingOnly;
    recordingOnly.setIsRecording (true);
    playHead.position = recordingOnly;
    runBlock();
    EXPECT_TRUE (processor.hostPlaying.load());
    EXPECT_EQ (processor.hostTimeSeconds.load(), -1.0);
    // Unlike an absent position, a position without a tempo sets the BPM to 0.0, and the 128 from
    // before is lost.
    EXPECT_EQ (processor.hostBpm.load(), 0.0);

    // A time that is not finite is no time.
    juce::AudioPlayHead::PositionInfo broken;
    broken.setTimeInSeconds (std::numeric_limits<double>::quiet_NaN());
    playHead.position = broken;
    runBlock();
    EXPECT_EQ (processor.hostTimeSeconds.load(), -1.0);

    // The play head is a later member, so it is destroyed before the processor; clearing the
    // pointer here leaves the processor holding no pointer to it.
    processor.setPlayHead (nullptr);
}

TEST_F (Processor, AudioPassesThroughUntouched)
{
    // A fixed seed gives the same samples on every run, each in [-1, 1) because nextFloat lies in
    // [0, 1).
    juce::Random rng (7);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, rng.nextFloat() * 2.0f - 1.0f);

    juce::AudioBuffer<float> copy (buffer);
    runBlock();

    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (std::memcmp (buffer.getReadPointer (ch), copy.getReadPointer (ch), sizeof (float) * 64), 0);
}

TEST_F (Processor, StateRoundTripsAndReplacesTheHostBlock)
{
    // An empty song id must survive the round trip and overwrite the "was" set on the other
    // processor below.
    processor.songId.set ("");
    processor.takeId.set (juce::String::fromUTF8 ("take-\xc3\xa9"));
    processor.takeStart.set (12.345);
    processor.preferWav.set (false);

    // The block starts with 29 unrelated bytes; the check that no bytes remain after the tree
    // shows they were replaced, not appended to.
    juce::MemoryBlock block ("garbage that was there before", 29);
    processor.getStateInformation (block);

    juce::MemoryInputStream in (block, false);
    const auto tree = juce::ValueTree::readFromStream (in);
    EXPECT_EQ (tree.getType().toString(), "TAMO");
    // The properties are expected in this exact order; takeId is stored under the name "track".
    EXPECT_EQ (tree.getNumProperties(), 4);
    EXPECT_EQ (tree.getPropertyName (0).toString(), "song");
    EXPECT_EQ (tree.getPropertyName (1).toString(), "track");
    EXPECT_EQ (tree.getPropertyName (2).toString(), "takeStart");
    EXPECT_EQ (tree.getPropertyName (3).toString(), "wav");
    EXPECT_EQ (in.getNumBytesRemaining(), 0);   // the block holds the tree alone

    TamoProcessor other;
    other.songId.set ("was");
    other.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (other.songId.get(), "");
    EXPECT_EQ (other.takeId.get(), juce::String::fromUTF8 ("take-\xc3\xa9"));
    EXPECT_EQ (other.takeStart.get(), 12.345);
    EXPECT_FALSE (other.preferWav.get());

    // Absent properties take their defaults; "wav" defaults to true.
    juce::ValueTree partial ("TAMO");
    partial.setProperty ("song", "s9", nullptr);
    juce::MemoryOutputStream partialBytes;
    partial.writeToStream (partialBytes);
    other.setStateInformation (partialBytes.getData(), (int) partialBytes.getDataSize());
    EXPECT_EQ (other.songId.get(), "s9");
    EXPECT_EQ (other.takeId.get(), "");
    EXPECT_EQ (other.takeStart.get(), 0.0);
    EXPECT_TRUE (other.preferWav.get());
}

TEST_F (Processor, HostileStateChangesNothing)
{
    processor.songId.set ("keep");
    processor.takeId.set ("keep-take");
    processor.takeStart.set (3.0);
    processor.preferWav.set (false);

    // The valid serialized state, also used below as the source of every truncated prefix.
    const auto good = stateOf (processor);

    // It differs from "TAMO" only in case, and a rejected load shows the type match is case
    // sensitive.
    juce::ValueTree otherType ("Tamo");
    otherType.setProperty ("song", "x", nullptr);
    juce::MemoryOutputStream otherTypeBytes;
    otherType.writeToStream (otherTypeBytes);

    // Crafted blobs: "TAMO\0", then a compressed count or a value length that lies.
    const juce::uint8 hugeProps[]    = { 'T','A','M','O',0, 0x04, 0xff,0xff,0xff,0x7f };
    const juce::uint8 hugeChildren[] = { 'T','A','M','O',0, 0x00, 0x04, 0xff,0xff,0xff,0x7f };
    const juce::uint8 hugeValue[]    = { 'T','A','M','O',0, 0x01, 's','o','n','g',0, 0x04, 0xff,0xff,0xff,0x7f, 0x05, 'x' };
    const juce::uint8 shortInt[]     = { 'T','A','M','O',0, 0x01, 's','o','n','g',0, 0x01, 0x01, 0x01, 0x00, 0x00 };
    const juce::uint8 negative[]     = { 'T','A','M','O',0, 0x81, 0x01 };
    const juce::uint8 badSizeByte[]  = { 'T','A','M','O',0, 0x09 };

    // Texts whose last character is cut short: JUCE steps over a character by its lead byte,
    // past the end of the text (a heap read out of bounds when "wav" is read).
    const juce::uint8 cutText[] = { 'T','A','M','O',0, 0x01, 0x03, 'r',0, 0x00, 'w','a','v',0, 0x01, 0x03, 0x05, 0xfd, 0xff,
                                    'p',0, 0x00, 0x00 };
    const juce::uint8 cutName[] = { 'T','A','M','O',0, 0x01, 's','o','n','g',0xf0,0x80,0xa0,0, 0x01, 0x01, 0x02, 0x00 };

    // A property named twice, as JUCE's writer never does: JUCE compares the two values, and
    // two empty binary values reach memcmp with null pointers (undefined behaviour).
    const juce::uint8 twice[] = { 'T','A','M','O',0, 0x01, 0x02, 'k',0, 0x01, 0x01, 0x08, 'k',0, 0x01, 0x01, 0x08, 0x00 };

    // Doubles that are no numbers: JUCE's text conversion of a NaN song id is undefined behaviour.
    auto withDouble = [] (const char* property, double value)
    {
        juce::ValueTree tree ("TAMO");
        tree.setProperty (property, value, nullptr);
        juce::MemoryOutputStream out;
        tree.writeToStream (out);
        return juce::MemoryBlock (out.getData(), out.getDataSize());
    };

    std::vector<std::pair<std::string, juce::MemoryBlock>> blobs = {
        { "empty", {} },
        { "one byte", juce::MemoryBlock ("T", 1) },
        { "other type", juce::MemoryBlock (otherTypeBytes.getData(), otherTypeBytes.getDataSize()) },
        { "huge property count", juce::MemoryBlock (hugeProps, sizeof (hugeProps)) },
        { "huge child count", juce::MemoryBlock (hugeChildren, sizeof (hugeChildren)) },
        { "huge value length", juce::MemoryBlock (hugeValue, sizeof (hugeValue)) },
        { "int shorter than its marker", juce::MemoryBlock (shortInt, sizeof (shortInt)) },
        { "negative count", juce::MemoryBlock (negative, sizeof (negative)) },
        { "bad size byte", juce::MemoryBlock (badSizeByte, sizeof (badSizeByte)) },
        { "NaN song", withDouble ("song", std::numeric_limits<double>::quiet_NaN()) },
        { "NaN take start", withDouble ("takeStart", -std::numeric_limits<double>::quiet_NaN()) },
        { "infinite take start", withDouble ("takeStart", std::numeric_limits<double>::infinity()) },
        { "text ending in a cut-off character", juce::MemoryBlock (cutText, sizeof (cutText)) },
        { "name ending in a cut-off character", juce::MemoryBlock (cutName, sizeof (cutName)) },
        { "a property twice", juce::MemoryBlock (twice, sizeof (twice)) },
    };

    // Adds every proper prefix of a valid blob, from 1 byte up to one byte short of the full size.
    for (size_t cut = 1; cut < good.getSize(); ++cut)
        blobs.push_back ({ "truncated at " + std::to_string (cut), juce::MemoryBlock (good.getData(), cut) });

    // A fixed seed makes the 200 noise blobs the same on every run; nextInt (64) + 1 gives sizes
    // from 1 to 64 bytes.
    juce::Random rng (42);
    for (int i = 0; i < 200; ++i)
    {
        juce::MemoryBlock noise ((size_t) rng.nextInt (64) + 1);
        rng.fillBitsRandomly (noise.getData(), noise.getSize());
        blobs.push_back ({ "noise " + std::to_string (i), noise });
    }

    for (auto& [name, blob] : blobs)
    {
        // ASSERT stops at the first blob that changes any field, and the streamed name identifies
        // that blob.
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        ASSERT_EQ (processor.songId.get(), "keep") << name;
        ASSERT_EQ (processor.takeId.get(), "keep-take") << name;
        ASSERT_EQ (processor.takeStart.get(), 3.0) << name;
        ASSERT_FALSE (processor.preferWav.get()) << name;
    }

    // A null pointer with zero size must also be ignored.
    processor.setStateInformation (nullptr, 0);
    EXPECT_EQ (processor.songId.get(), "keep");
}

TEST_F (Processor, ATakeStartStoredAsTextIsReadAsAFiniteNumber)
{
    // JUCE reads "inf" as infinity and sums a long exponent in an unchecked int; either way
    // the take start that was restored must survive the next save and reload.
    struct Case { const char* text; double takeStart; };
    // Only "12.5" is kept; each other text restores as 0.0.
    const Case cases[] = { { "12.5", 12.5 }, { "inf", 0.0 }, { "-nan", 0.0 }, { "1e99999999999", 0.0 }, { "soon", 0.0 } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        juce::ValueTree tree ("TAMO");
        tree.setProperty ("song", "s", nullptr);
        // Stored as a text property, not a double, so the restore has to convert it.
        tree.setProperty ("takeStart", c.text, nullptr);
        juce::MemoryOutputStream out;
        tree.writeToStream (out);

        processor.setStateInformation (out.getData(), (int) out.getDataSize());
        EXPECT_EQ (processor.takeStart.get(), c.takeStart);

        // Saving into a fresh processor and loading again checks that the restored value reads
        // back the same, so a non-finite value never reaches a later save.
        const auto saved = stateOf (processor);
        TamoProcessor other;
        other.setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_EQ (other.songId.get(), "s");
        EXPECT_EQ (other.takeStart.get(), c.takeStart);
    }
}

TEST_F (Processor, IdentityAndLayouts)
{
    EXPECT_EQ (processor.getName(), "TAMO");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    // No parameters are exposed, so the state blob alone carries the processor's settings.
    EXPECT_TRUE (processor.getParameters().isEmpty());
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());

    using CS = juce::AudioChannelSet;
    struct Case { CS in, out; bool accepted; };
    // Of these cases, only matching mono or stereo input and output are accepted; a disabled input
    // or 5.1 is rejected.
    const Case cases[] = {
        { CS::stereo(),   CS::stereo(), true  },
        { CS::mono(),     CS::mono(),   true  },
        { CS::mono(),     CS::stereo(), false },
        { CS::stereo(),   CS::mono(),   false },
        { CS::disabled(), CS::stereo(), false },
        { CS::create5point1(), CS::create5point1(), false },
    };

    for (auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        // The streamed descriptions name the failing layout pair.
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }

    // Asked about afterwards, mono in and out is taken as it is.
    juce::AudioProcessor::BusesLayout monoLayout;
    monoLayout.inputBuses.add (CS::mono());
    monoLayout.outputBuses.add (CS::mono());
    // Setting the layout, and not just checking it, must work and leave one input and one output
    // channel.
    EXPECT_TRUE (processor.setBusesLayout (monoLayout));
    EXPECT_EQ (processor.getTotalNumInputChannels(), 1);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 1);
}
