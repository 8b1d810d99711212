#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "MessagePump.h"
#include "XScreenshot.h"
#include "XTestDriver.h"
#include "XdndTarget.h"

// The drop target checked against a JUCE drag source in this process, dragged with real
// X input: what a DAW's window receives when a JUCE window drags files out to it.

namespace juce
{
    inline void PrintTo (const StringArray& a, std::ostream* os) { *os << "[" << a.joinIntoString ("|") << "]"; }
}

namespace
{
    /** Starts an external file drag as soon as the mouse is dragged inside it. */
    struct DragSource : juce::Component
    {
        juce::StringArray files;
        bool started = false, ended = false;

        explicit DragSource (juce::StringArray f) : files (std::move (f))
        {
            setBounds (100, 100, 300, 200);
            addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
            setVisible (true);
        }

        ~DragSource() override { removeFromDesktop(); }

        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::orange); }

        void mouseDrag (const juce::MouseEvent&) override
        {
            if (! started)
                started = juce::DragAndDropContainer::performExternalDragDropOfFiles (files, false, this, [this] { ended = true; });
        }

        unsigned long window() const
        {
            return getPeer() != nullptr ? (unsigned long) (juce::pointer_sized_uint) getPeer()->getNativeHandle() : 0;
        }
    };

    struct ExternalDrag : ::testing::Test
    {
        XTestDriver x;
        const juce::StringArray files { "/tmp/TAMO/Song One/take 2 vocals.wav",
                                        juce::String::fromUTF8 ("/tmp/TAMO/Caf\xc3\xa9/drums.wav") };
        std::unique_ptr<DragSource> source;
        std::unique_ptr<XdndTarget> target;

        void SetUp() override
        {
            ASSERT_TRUE (x.isReady());
            source = std::make_unique<DragSource> (files);
            target = std::make_unique<XdndTarget> (juce::Rectangle<int> (600, 100, 300, 200));
            ASSERT_TRUE (target->isReady());
            ASSERT_TRUE (MessagePump::until ([&] { return XScreenshot::geometry (x.getDisplay(), source->window()).getWidth() == 300; }, 5000));

            // The driver's points are root coordinates; the target's events are read while we wait.
            x.setSettle ([this] { target->pump(); MessagePump::run (x.settleMs); target->pump(); });
        }

        void TearDown() override
        {
            target.reset();
            source.reset();
            MessagePump::run (20);
        }

        /** Presses in the source, moves into the target's middle and stays there holding the button. */
        void dragIntoTarget()
        {
            x.moveTo ({ 200, 200 });
            x.press();

            for (int i = 1; i <= 6; ++i)
                x.moveTo ({ 200 + i * 10, 200 });

            ASSERT_TRUE (source->started);

            for (int i = 1; i <= 10; ++i)
                x.moveTo ({ 260 + i * 49, 200 });

            // A loaded machine delivers the moves late: wait for the last one to arrive. JUCE's
            // source sends no position while the target's answer to the one before is still on
            // its way, and a move made meanwhile is not sent later: a move off and back sends it.
            const auto arrived = [&] { target->pump(); return target->lastPosition == juce::Point<int> (750, 200); };

            for (int attempt = 0; attempt < 5 && ! MessagePump::until (arrived, 1500); ++attempt)
            {
                x.moveTo ({ 749, 200 });
                x.moveTo ({ 750, 200 });
            }
        }
    };
}

TEST_F (ExternalDrag, FilesDroppedOnAnotherProgramsWindowArriveAsAUriList)
{
    dragIntoTarget();

    // Seen from outside before the drop: the source owns the drag's selection and offers a URI list.
    EXPECT_EQ (target->enters, 1);
    EXPECT_GE (target->positions, 1);
    EXPECT_EQ (target->lastPosition, juce::Point<int> (750, 200));
    EXPECT_EQ (target->source, source->window());
    EXPECT_EQ (target->version, 3);   // JUCE 7 speaks XDND 3 to a target that knows 5
    EXPECT_EQ (target->offeredTypes, juce::StringArray ({ "text/uri-list" }));
    EXPECT_EQ (target->selectionOwner(), source->window());
    EXPECT_EQ (target->typeListOf (source->window()), juce::StringArray ({ "text/uri-list" }));

    // JUCE puts "file://" before each path as it stands, with no escapes, one a line.
    const auto expectedList = "file://" + files[0] + "\r\nfile://" + files[1];
    EXPECT_EQ (target->fetchSelection ("text/uri-list"), expectedList);
    EXPECT_EQ (target->fetchSelection ("text/plain"), juce::String());   // other types are refused

    x.release();
    ASSERT_TRUE (MessagePump::until ([&] { target->pump(); return target->finished; }, 5000));

    EXPECT_EQ (target->drops, 1);
    EXPECT_EQ (target->droppedType, "text/uri-list");
    EXPECT_EQ (target->droppedData, expectedList);
    EXPECT_EQ (target->droppedPaths, files);

    EXPECT_TRUE (MessagePump::until ([&] { return source->ended; }, 3000));
}

TEST_F (ExternalDrag, RefusedDragEndsWithoutADrop)
{
    target->accept = false;
    dragIntoTarget();

    x.release();
    MessagePump::until ([&] { target->pump(); return target->leaves > 0; }, 3000);

    EXPECT_EQ (target->leaves, 1);
    EXPECT_EQ (target->drops, 0);
    EXPECT_TRUE (target->droppedPaths.isEmpty());
    EXPECT_TRUE (MessagePump::until ([&] { return source->ended; }, 3000));
}

TEST (UriList, PathsAreDecodedFromFileUris)
{
    const auto paths = XdndTarget::pathsFromUriList ("# comment\r\n"
                                                     "file:///home/me/Music/TAMO/a%20b.wav\r\n"
                                                     "file://localhost/tmp/x.wav\r\n"
                                                     "http://example.com/not-a-file\r\n"
                                                     "file:///tmp/caf%C3%A9%2Fslash.wav\r\n"
                                                     "file:///tmp/100%.wav\n");

    juce::StringArray expected;
    expected.add ("/home/me/Music/TAMO/a b.wav");
    expected.add ("/tmp/x.wav");
    expected.add (juce::String::fromUTF8 ("/tmp/caf\xc3\xa9/slash.wav"));
    expected.add ("/tmp/100%.wav");
    EXPECT_EQ (paths, expected);
}
