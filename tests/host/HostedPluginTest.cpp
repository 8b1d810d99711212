/*
 * Loads the bundle's VST3 plug-in through JUCE's hosting and checks its description, bus layouts,
 * single Bypass parameter, bit-exact pass-through and state handling. Audio tests fill buffers
 * with random and special float values, run them through processBlock at many block sizes and
 * compare the output byte for byte with a copy of the input. State tests unwrap the host's
 * VST3PluginState XML to the component's bytes, split those into the plug-in's ValueTree and
 * JUCE's trailing private block, and rebuild blobs from edited or hostile trees to feed back
 * through setStateInformation. Each test has a TestHome in place and pumps the message loop after
 * its instance is destroyed.
 */
#include <gtest/gtest.h>

#include "MessagePump.h"
#include "TamoBundle.h"
#include "TestHome.h"

namespace
{
    using Layout = juce::AudioProcessor::BusesLayout;

    //==============================================================================
    // The host wraps a VST3 plug-in's state as XML: <VST3PluginState><IComponent>base64…
    // These take the component's own bytes out of that wrapper and put them back in.

    juce::MemoryBlock hostStateOf (juce::AudioPluginInstance& plugin)
    {
        juce::MemoryBlock block;
        plugin.getStateInformation (block);
        return block;
    }

    // Returns an empty block when the data is not binary XML, when its root is not
    // VST3PluginState, or when that root has no IComponent child; otherwise returns the child's
    // base64 text, decoded.
    juce::MemoryBlock componentBytesOf (const juce::MemoryBlock& hostState)
    {
        const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());

        if (xml == nullptr || ! xml->hasTagName ("VST3PluginState"))
            return {};

        juce::MemoryBlock bytes;

        if (auto* component = xml->getChildByName ("IComponent"))
            bytes.fromBase64Encoding (component->getAllSubText());

        return bytes;
    }

    juce::MemoryBlock wrapXml (const juce::XmlElement& xml)
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (xml, block);
        return block;
    }

    // The inverse of componentBytesOf: wrapping component bytes and then unwrapping them gives the
    // same bytes back, so tests can edit the component's bytes and hand them to
    // setStateInformation as a host would.
    juce::MemoryBlock wrapComponentBytes (const juce::MemoryBlock& componentBytes)
    {
        juce::XmlElement xml ("VST3PluginState");
        xml.createNewChildElement ("IComponent")->addTextElement (componentBytes.toBase64Encoding());
        return wrapXml (xml);
    }

    /** The component's bytes: the plug-in's own tree, then JUCE's private block (the
        Bypass value) ending in its magic text. */
    struct ComponentState
    {
        juce::MemoryBlock treeBytes, trailer;
        juce::ValueTree tree;

        explicit ComponentState (const juce::MemoryBlock& bytes)
        {
            juce::MemoryInputStream in (bytes, false);
            // When the read succeeds, the stream stops just past the tree, so its position is the
            // tree's length in bytes.
            tree = juce::ValueTree::readFromStream (in);

            const auto treeSize = (size_t) in.getPosition();
            treeBytes.replaceAll (bytes.getData(), treeSize);
            // Example: a 60-byte input whose tree takes 40 bytes gives treeBytes of bytes 0 to 39
            // and a 20-byte trailer; an empty input leaves both blocks empty and the tree invalid.
            trailer.replaceAll (static_cast<const char*> (bytes.getData()) + treeSize, bytes.getSize() - treeSize);
        }
    };

    juce::MemoryBlock streamOf (const juce::ValueTree& tree)
    {
        juce::MemoryOutputStream out;
        tree.writeToStream (out);
        return out.getMemoryBlock();
    }

    juce::MemoryBlock joined (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
    {
        auto result = a;
        result.append (b.getData(), b.getSize());
        return result;
    }

    // Builds the tree as the plug-in saves it: type TAMO with four properties in this order, the
    // take going into the property named track.
    juce::ValueTree selection (const juce::String& song, const juce::String& take, double takeStart, bool wav)
    {
        juce::ValueTree tree ("TAMO");
        tree.setProperty ("song", song, nullptr);
        tree.setProperty ("track", take, nullptr);
        tree.setProperty ("takeStart", takeStart, nullptr);
        tree.setProperty ("wav", wav, nullptr);
        return tree;
    }

    //==============================================================================
    /** Fills the buffer with a signal that any arithmetic on the way would alter: random
        values, denormals, negative zero, infinities, NaNs and raw bit patterns. */
    void fillWithSignal (juce::AudioBuffer<float>& buffer, juce::Random& random)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            auto* data = buffer.getWritePointer (ch);

            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                // Eight equal choices: 0 to 3 give special values and 4 to 7 an ordinary one, so
                // about half the samples are ordinary.
                switch (random.nextInt (8))
                {
                    // From 1 to 1000 times the smallest denormal, all still below the smallest
                    // normal float.
                    case 0:  data[i] = std::numeric_limits<float>::denorm_min() * (float) (1 + random.nextInt (1000)); break;
                    case 1:  data[i] = -0.0f; break;
                    case 2:  data[i] = random.nextBool() ? std::numeric_limits<float>::infinity()
                                                         : std::numeric_limits<float>::quiet_NaN(); break;
                    case 3:
                    {
                        // Copying through memcpy stores any 32-bit pattern, NaN payloads included,
                        // with no float conversion that could alter it.
                        const auto bits = (juce::uint32) random.nextInt();
                        std::memcpy (data + i, &bits, sizeof (bits));
                        break;
                    }
                    // Uniform in [-1, 1).
                    default: data[i] = random.nextFloat() * 2.0f - 1.0f; break;
                }
            }
        }
    }

    /** Runs blocks of the given sizes through the plug-in and reports the first block
        whose output differs in any bit from its input. */
    ::testing::AssertionResult passesBitExact (juce::AudioPluginInstance& plugin, int numChannels,
                                               const std::vector<int>& blockSizes, juce::Random& random)
    {
        // One empty MIDI buffer serves every block; the plug-in takes no MIDI.
        juce::MidiBuffer midi;

        for (size_t n = 0; n < blockSizes.size(); ++n)
        {
            const auto size = blockSizes[n];
            juce::AudioBuffer<float> buffer (numChannels, size);
            fillWithSignal (buffer, random);

            juce::AudioBuffer<float> input;
            // processBlock works on buffer in place, so this untouched copy is the reference the
            // output is compared with.
            input.makeCopyOf (buffer);

            plugin.processBlock (buffer, midi);

            // memcmp compares bits: a negative zero turned positive, a changed NaN payload or a
            // flushed denormal all count as changes, where == would let the first pass and fail on
            // every NaN.
            for (int ch = 0; ch < numChannels; ++ch)
                if (std::memcmp (buffer.getReadPointer (ch), input.getReadPointer (ch), sizeof (float) * (size_t) size) != 0)
                    return ::testing::AssertionFailure() << "block " << n << " of " << size
                                                         << " samples changed on channel " << ch;
        }

        return ::testing::AssertionSuccess();
    }

    // 458 blocks: 300 single samples, 50 of 64, 8 of 4096 and 100 random sizes from 1 to 4096,
    // never more than the 4096 the plug-in is prepared for.
    std::vector<int> blockSizePlan (juce::Random& random)
    {
        std::vector<int> sizes;
        sizes.insert (sizes.end(), 300, 1);
        sizes.insert (sizes.end(), 50, 64);
        sizes.insert (sizes.end(), 8, 4096);

        for (int i = 0; i < 100; ++i)
            sizes.push_back (1 + random.nextInt (4096));

        return sizes;
    }

    //==============================================================================
    struct HostedTamo : ::testing::Test
    {
        TestHome home; // the plug-in's client reads ~/.config/TAMO: never the user's own
        std::unique_ptr<juce::AudioPluginInstance> plugin;

        void SetUp() override
        {
            plugin = load (48000.0);
            ASSERT_NE (plugin, nullptr);
        }

        void TearDown() override
        {
            // The instance goes first, so pumping the message loop afterwards lets anything queued
            // by its teardown run within this test.
            plugin.reset();
            MessagePump::run (20);
        }

        static std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate)
        {
            juce::String error;
            auto instance = TamoBundle::load (sampleRate, 4096, error);
            // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions
            // returning void; callers check for nullptr themselves.
            EXPECT_NE (instance, nullptr) << error;
            return instance;
        }

        /** The plug-in's own tree as the host gets it back now. */
        juce::ValueTree savedTree() const
        {
            // Saves the host state, unwraps it and parses the tree, showing what the plug-in would
            // save at this moment.
            return ComponentState (componentBytesOf (hostStateOf (*plugin))).tree;
        }
    };
}

//==============================================================================
TEST_F (HostedTamo, DescriptionAndBuses)
{
    const auto found = TamoBundle::describe();
    ASSERT_EQ (found.size(), 1);

    const auto& description = *found.getFirst();
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_EQ (description.name, "TAMO");
    EXPECT_EQ (description.manufacturerName, "Hollowbrook");
    EXPECT_EQ (description.version, "0.2.0");
    EXPECT_EQ (description.category, "Fx|Tools");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);

    EXPECT_EQ (plugin->getName(), "TAMO");
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_FALSE (plugin->supportsDoublePrecisionProcessing());
    EXPECT_EQ (plugin->getLatencySamples(), 0);
    EXPECT_EQ (plugin->getTailLengthSeconds(), 0.0);

    // One input and one output bus, both enabled and stereo, which the layout test relies on when
    // it checks that refusals leave stereo in place.
    ASSERT_EQ (plugin->getBusCount (true), 1);
    ASSERT_EQ (plugin->getBusCount (false), 1);
    EXPECT_EQ (plugin->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (plugin->getBus (false, 0)->getName(), "Output");
    EXPECT_TRUE (plugin->getBus (true, 0)->isEnabled());
    EXPECT_TRUE (plugin->getBus (false, 0)->isEnabled());
    EXPECT_EQ (plugin->getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (plugin->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
}

TEST_F (HostedTamo, AcceptsMatchingMonoOrStereoLayoutsOnly)
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto surround = juce::AudioChannelSet::create5point1();

    // Only matching mono or stereo pairs are accepted; mismatched channel counts and the 5.1
    // layouts are refused.
    struct Case { juce::AudioChannelSet in, out; bool accepted; };

    const Case cases[] =
    {
        { stereo,   stereo,   true  },
        { mono,     mono,     true  },
        { mono,     stereo,   false },
        { stereo,   mono,     false },
        { surround, surround, false },
        { stereo,   surround, false },
    };

    for (const auto& c : cases)
    {
        // The checks run in a loop, so the trace names the case that failed.
        SCOPED_TRACE ((c.in.getDescription() + " in, " + c.out.getDescription() + " out").toStdString());

        Layout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        // checkBusesLayoutSupported only asks and applies nothing, as the stereo checks after the
        // loop confirm.
        EXPECT_EQ (plugin->checkBusesLayoutSupported (layout), c.accepted);
    }

    // The refusals leave the plug-in as it was.
    EXPECT_EQ (plugin->getBus (true, 0)->getCurrentLayout(), stereo);
    EXPECT_EQ (plugin->getBus (false, 0)->getCurrentLayout(), stereo);

    // Mono in and out is really taken, and passes audio through.
    Layout monoLayout;
    monoLayout.inputBuses.add (mono);
    monoLayout.outputBuses.add (mono);
    // setBusesLayout does apply the layout, after which the instance has one channel each way.
    ASSERT_TRUE (plugin->setBusesLayout (monoLayout));
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 1);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 1);

    // Prepared after the layout change, so processing runs with the mono buses.
    plugin->prepareToPlay (48000.0, 4096);
    juce::Random random (11);
    // Seed 11 makes the run repeatable; the sizes cover one sample, a small block, the prepared
    // maximum and an odd size.
    EXPECT_TRUE (passesBitExact (*plugin, 1, { 1, 64, 4096, 517 }, random));
    plugin->releaseResources();
}

TEST_F (HostedTamo, OnlyParameterIsTheHostBypass)
{
    const auto& parameters = plugin->getParameters();
    ASSERT_EQ (parameters.size(), 1);

    auto* bypass = parameters.getFirst();
    EXPECT_EQ (bypass->getName (100), "Bypass");

    // Its VST3 parameter ID is 'byps'.
    auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (bypass);
    ASSERT_NE (hosted, nullptr);
    // A hosted parameter's ID is the decimal text of its VST3 ID, here the four characters packed
    // big-endian into one integer.
    EXPECT_EQ (hosted->getParameterID(), juce::String (juce::ByteOrder::bigEndianInt ("byps")));
    EXPECT_EQ (plugin->getBypassParameter(), bypass);
    // Two steps make it an on/off switch, and it starts off.
    EXPECT_EQ (bypass->getNumSteps(), 2);
    EXPECT_EQ (bypass->getValue(), 0.0f);

    // Bypassed, the audio still passes unchanged.
    plugin->prepareToPlay (48000.0, 4096);
    bypass->setValueNotifyingHost (1.0f);
    // Pumping the message loop before processing gives the change a chance to be delivered before
    // the first block.
    MessagePump::run (20);

    juce::Random random (7);
    EXPECT_TRUE (passesBitExact (*plugin, 2, { 1, 64, 4096, 1000 }, random));
    // Processing leaves the value as it was set.
    EXPECT_EQ (bypass->getValue(), 1.0f);
    plugin->releaseResources();
}

//==============================================================================
struct PassThrough : ::testing::TestWithParam<double>
{
    // The parameterised suite loads its own instance per sample rate, so it needs its own
    // TestHome.
    TestHome home;
};

TEST_P (PassThrough, BitExactAtEveryBlockSize)
{
    const auto sampleRate = GetParam();

    juce::String error;
    auto plugin = TamoBundle::load (sampleRate, 4096, error);
    ASSERT_NE (plugin, nullptr) << error;

    plugin->prepareToPlay (sampleRate, 4096);
    EXPECT_EQ (plugin->getSampleRate(), sampleRate);

    // Seeding with the sample rate gives each rate its own sequence, the same on every run, for
    // both the block sizes and the samples.
    juce::Random random ((juce::int64) sampleRate);
    EXPECT_TRUE (passesBitExact (*plugin, 2, blockSizePlan (random), random));

    plugin->releaseResources();
    plugin.reset();
    MessagePump::run (20);
}

// The generated names are Hz44100, Hz48000 and Hz96000.
INSTANTIATE_TEST_SUITE_P (SampleRates, PassThrough, ::testing::Values (44100.0, 48000.0, 96000.0),
                          [] (const auto& test) { return "Hz" + std::to_string ((int) test.param); });

//==============================================================================
TEST_F (HostedTamo, StateRoundTripsThroughTheHost)
{
    // A fresh plug-in saves the empty selection, then JUCE's private block.
    const ComponentState fresh (componentBytesOf (hostStateOf (*plugin)));
    ASSERT_TRUE (fresh.tree.isValid());
    // A fresh instance holds empty song and take strings, takeStart 0 and wav true.
    EXPECT_TRUE (fresh.tree.isEquivalentTo (selection ({}, {}, 0.0, true)));
    // Comparing bytes checks the exact stream, types and order included, not only equivalent
    // values.
    EXPECT_EQ (fresh.treeBytes, streamOf (selection ({}, {}, 0.0, true)));
    // More than 31 bytes, so reading the 15-byte magic back from the trailer's end stays inside
    // it.
    ASSERT_GT (fresh.trailer.getSize(), 8u + 8u + 15u);
    const juce::String magic ("JUCEPrivateData");
    EXPECT_EQ (std::memcmp (static_cast<const char*> (fresh.trailer.getData()) + fresh.trailer.getSize() - 15,
                            magic.toRawUTF8(), 15), 0);

    // Restore a selection into the plug-in as a host restores a project.
    const auto chosen = selection ("song-42", juce::String::fromUTF8 ("take \xc3\xbc \xe2\x80\xa6"), 12.75, false);
    // The restored blob is the chosen tree's bytes followed by the fresh trailer, wrapped as the
    // host wraps state; the take name carries non-ASCII UTF-8 to show text comes back intact.
    const auto blob = wrapComponentBytes (joined (streamOf (chosen), fresh.trailer));
    plugin->setStateInformation (blob.getData(), (int) blob.getSize());

    const ComponentState restored (componentBytesOf (hostStateOf (*plugin)));
    EXPECT_TRUE (restored.tree.isEquivalentTo (chosen));
    EXPECT_EQ (restored.treeBytes, streamOf (chosen)); // same properties, order and types
    // The restore leaves JUCE's private block as the fresh instance had it.
    EXPECT_EQ (restored.trailer, fresh.trailer);

    // Checked one by one as well, so a failure names the property that went wrong.
    ASSERT_EQ (restored.tree.getNumProperties(), 4);
    EXPECT_EQ (restored.tree.getPropertyName (0).toString(), "song");
    EXPECT_EQ (restored.tree.getPropertyName (1).toString(), "track");
    EXPECT_EQ (restored.tree.getPropertyName (2).toString(), "takeStart");
    EXPECT_EQ (restored.tree.getPropertyName (3).toString(), "wav");
    EXPECT_TRUE (restored.tree["song"].isString());
    EXPECT_TRUE (restored.tree["track"].isString());
    EXPECT_TRUE (restored.tree["takeStart"].isDouble());
    EXPECT_TRUE (restored.tree["wav"].isBool());
    EXPECT_EQ (restored.tree.getNumChildren(), 0);

    // Bypass on, then the whole host state into a second instance: the selection and
    // the Bypass value come back.
    plugin->prepareToPlay (48000.0, 64);
    // Bypass goes on and one silent block is processed before saving, so the saved state is taken
    // after the plug-in has run with the new value.
    plugin->getBypassParameter()->setValueNotifyingHost (1.0f);
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    plugin->processBlock (buffer, midi);
    plugin->releaseResources();
    MessagePump::run (20);

    const auto saved = hostStateOf (*plugin);

    auto second = load (48000.0);
    ASSERT_NE (second, nullptr);
    // The whole host blob, wrapper and both blocks, goes into a new instance.
    second->setStateInformation (saved.getData(), (int) saved.getSize());
    MessagePump::run (20);

    // The second instance saves exactly the component bytes it was given.
    EXPECT_EQ (componentBytesOf (hostStateOf (*second)), componentBytesOf (saved));
    EXPECT_TRUE (ComponentState (componentBytesOf (saved)).tree.isEquivalentTo (chosen));
    EXPECT_EQ (second->getBypassParameter()->getValue(), 1.0f);

    second.reset();
}

TEST_F (HostedTamo, HostileStateChangesNothing)
{
    // The fresh trailer is reused below to build blobs that end the way a genuine save does.
    const ComponentState fresh (componentBytesOf (hostStateOf (*plugin)));
    const auto& trailer = fresh.trailer;

    // A known selection first, so that any change shows.
    const auto chosen = selection ("song-1", "take-1", 3.5, false);
    const auto chosenBytes = streamOf (chosen);
    const auto good = wrapComponentBytes (joined (chosenBytes, trailer));
    plugin->setStateInformation (good.getData(), (int) good.getSize());
    // From here on, every hostile blob must leave these exact tree bytes in place.
    ASSERT_TRUE (savedTree().isEquivalentTo (chosen));

    // Hostile trees, built byte by byte.
    auto tree = [] (std::function<void (juce::MemoryOutputStream&)> body)
    {
        juce::MemoryOutputStream out;
        // Each hostile tree opens with the genuine type name, so a reader gets past that first
        // check before it meets the bad part.
        out.writeString ("TAMO");
        body (out);
        return out.getMemoryBlock();
    };

    // The largest 32-bit int, used as a count or length that no input here can satisfy.
    constexpr int huge = 0x7fffffff;

    // Each body follows the type name the way a tree stream does: a property count, each
    // property's name and length-prefixed value, then a child count; the counts and lengths here
    // claim far more data than follows, are negative, or leave a value shorter than it needs.
    std::vector<std::pair<std::string, juce::MemoryBlock>> hostile =
    {
        { "huge property count", tree ([] (auto& o) { o.writeCompressedInt (huge); }) },
        { "negative property count", tree ([] (auto& o) { o.writeCompressedInt (-5); o.writeCompressedInt (0); }) },
        { "huge child count", tree ([] (auto& o) { o.writeCompressedInt (0); o.writeCompressedInt (huge); }) },
        { "negative child count", tree ([] (auto& o) { o.writeCompressedInt (0); o.writeCompressedInt (-1); }) },
        { "giant text length", tree ([] (auto& o) { o.writeCompressedInt (1); o.writeString ("song");
                                                     // The value claims the largest length, but only a
                                                     // few bytes follow it.
                                                     o.writeCompressedInt (huge); o.writeByte (5); o.writeString ("x");
                                                     o.writeCompressedInt (0); }) },
        { "giant binary length", tree ([] (auto& o) { o.writeCompressedInt (1); o.writeString ("song");
                                                       o.writeCompressedInt (huge); o.writeByte (8); o.writeByte (1);
                                                       o.writeCompressedInt (0); }) },
        { "huge array count", tree ([] (auto& o) { o.writeCompressedInt (1); o.writeString ("song");
                                                    // The value's own length is small, but the array
                                                    // inside it claims the largest element count.
                                                    o.writeCompressedInt (6); o.writeByte (7); o.writeCompressedInt (huge);
                                                    o.writeCompressedInt (0); }) },
        { "double shorter than its marker", tree ([] (auto& o) { o.writeCompressedInt (1); o.writeString ("takeStart");
                                                                  // The value is two bytes long, too short for the
                                                                  // double its name says it holds.
                                                                  o.writeCompressedInt (2); o.writeByte (4); o.writeByte (0);
                                                                  o.writeCompressedInt (0); }) },
        { "deep nesting", tree ([] (auto& o) { o.writeCompressedInt (0);
                                                // 100000 nested levels: each child is of type T with
                                                // no properties and one child, and the innermost
                                                // closes with no children.
                                                for (int i = 0; i < 100000; ++i) { o.writeCompressedInt (1); o.writeString ("T"); o.writeCompressedInt (0); }
                                                o.writeCompressedInt (0); }) },
        { "other tree type", streamOf (juce::ValueTree ("OTHER").setProperty ("song", "x", nullptr)) },
        { "lower-case tree type", streamOf (juce::ValueTree ("tamo").setProperty ("song", "x", nullptr)) },
    };

    // Every cut of a genuine tree.
    const auto otherSelection = streamOf (selection ("song-2", "take-2", 9.25, true));

    // Every proper prefix of a genuine tree, from empty up to one byte short.
    for (size_t length = 0; length < otherSelection.getSize(); ++length)
    {
        juce::MemoryBlock cut (otherSelection.getData(), length);
        hostile.push_back ({ "cut to " + std::to_string (length) + " bytes", cut });
    }

    // Garbage, some of it starting like a genuine tree.
    juce::Random random (2024);

    for (int i = 0; i < 40; ++i)
    {
        juce::MemoryOutputStream out;

        // Odd-numbered blocks open with the genuine type name, so the reader goes further in
        // before meeting garbage.
        if (i % 2 == 1)
            out.writeString ("TAMO");

        // 1 to 300 random bytes each; seed 2024 keeps them the same on every run.
        for (int n = 1 + random.nextInt (300); --n >= 0;)
            out.writeByte ((char) random.nextInt (256));

        hostile.push_back ({ "garbage " + std::to_string (i), out.getMemoryBlock() });
    }

    for (const auto& [name, bytes] : hostile)
    {
        // Alone, and followed by a genuine private block, which JUCE strips before the
        // plug-in's own bytes reach it.
        for (const auto withTrailer : { false, true })
        {
            SCOPED_TRACE (name + (withTrailer ? ", with JUCE's block" : ""));

            // Each case runs twice: the bytes alone, then with the genuine trailer appended.
            const auto blob = wrapComponentBytes (withTrailer ? joined (bytes, trailer) : bytes);
            plugin->setStateInformation (blob.getData(), (int) blob.getSize());

            // The tree saved afterwards must still be the chosen selection's, byte for byte.
            EXPECT_EQ (ComponentState (componentBytesOf (hostStateOf (*plugin))).treeBytes, chosenBytes);
        }
    }

    // Wrappers that carry no usable component state.
    juce::XmlElement badBase64 ("VST3PluginState");
    // Text that does not decode as base64, inside an otherwise well-formed wrapper.
    badBase64.createNewChildElement ("IComponent")->addTextElement ("%%% not base64 %%%");

    juce::XmlElement noComponent ("VST3PluginState");
    // A well-formed wrapper with no IComponent element, only an IEditController one.
    noComponent.createNewChildElement ("IEditController")->addTextElement ("AAAA");

    // Seven bytes that are not binary XML at all.
    juce::MemoryBlock notXml;
    notXml.append ("garbage", 7);

    // The last case is an empty block, the smallest state a host can hand over.
    for (const auto& blob : { wrapXml (badBase64), wrapXml (noComponent), notXml, juce::MemoryBlock() })
    {
        plugin->setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (ComponentState (componentBytesOf (hostStateOf (*plugin))).treeBytes, chosenBytes);
    }
}
