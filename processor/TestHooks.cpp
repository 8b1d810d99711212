#include "processor/TestHooks.h"
#include "processor/TamoProcessor.h"

#include <thread>

namespace
{
    juce::CriticalSection& registryLock()
    {
        static juce::CriticalSection lock;
        return lock;
    }

    juce::Array<TamoProcessor*>& live()
    {
        static juce::Array<TamoProcessor*> processors;
        return processors;
    }
}

void TestHooks::added (TamoProcessor& processor)
{
    const juce::ScopedLock sl (registryLock());
    live().add (&processor);
}

void TestHooks::removed (TamoProcessor& processor)
{
    const juce::ScopedLock sl (registryLock());
    live().removeFirstMatchingValue (&processor);
}

/** Arms the newest live processor on its message thread and waits for that to happen.
    0 when it is armed, -1 when no processor lives or the arming failed. */
extern "C" __attribute__ ((visibility ("default")))
int tamoTestArm (const char* songId, const char* takeId, int takeNumber, double takeStart)
{
    TamoProcessor* processor = nullptr;

    {
        const juce::ScopedLock sl (registryLock());
        processor = live().getLast();
    }

    if (processor == nullptr)
        return -1;

    struct Arming { TamoProcessor* processor; const char* song; const char* take; int number; double start; };
    Arming arming { processor, songId, takeId, takeNumber, takeStart };

    juce::MessageManager::getInstance()->callFunctionOnMessageThread ([] (void* data) -> void*
    {
        auto& a = *static_cast<Arming*> (data);
        a.processor->arm (juce::String::fromUTF8 (a.song), juce::String::fromUTF8 (a.take), a.number, a.start);
        return nullptr;
    }, &arming);

    return processor->recordState.load() == TamoProcessor::armed ? 0 : -1;
}

/** The newest live processor's recorder state, read as the window reads it; -1 when none lives. */
extern "C" __attribute__ ((visibility ("default")))
int tamoTestRecordState()
{
    const juce::ScopedLock sl (registryLock());
    auto* processor = live().getLast();
    return processor != nullptr ? processor->recordState.load() : -1;
}

struct TestHookAccess
{
    static juce::CriticalSection& writerLock (TamoProcessor& p) { return p.writerLock; }
    static int armedChannels (const TamoProcessor& p) { return p.armedChannels.load(); }
};

/** The channels of the newest live processor's recording file (the take armed or running);
    -1 when none lives. A host that changed the track's channels while a take is armed waits
    on it for the take armed anew. */
extern "C" __attribute__ ((visibility ("default")))
int tamoTestArmedChannels()
{
    const juce::ScopedLock sl (registryLock());
    auto* processor = live().getLast();
    return processor != nullptr ? TestHookAccess::armedChannels (*processor) : -1;
}

namespace
{
    /** A thread that holds the newest processor's writer lock, as a disk that doesn't answer
        holds the recorder thread: it drains nothing while held. */
    struct WriterHold
    {
        std::thread thread;
        juce::WaitableEvent held, release;
    };

    std::unique_ptr<WriterHold>& writerHold()
    {
        static std::unique_ptr<WriterHold> hold;
        return hold;
    }
}

/** Holds (1) or lets go (0) the newest live processor's recorder thread. 0 on success, -1
    when no processor lives or the hold is already in that state. The processor must live
    until it is let go. */
extern "C" __attribute__ ((visibility ("default")))
int tamoTestHoldWriter (int hold)
{
    const juce::ScopedLock sl (registryLock());
    auto& current = writerHold();

    if (hold == 0)
    {
        if (current == nullptr)
            return -1;

        current->release.signal();
        current->thread.join();
        current.reset();
        return 0;
    }

    auto* processor = live().getLast();

    if (processor == nullptr || current != nullptr)
        return -1;

    current = std::make_unique<WriterHold>();
    auto* h = current.get();
    h->thread = std::thread ([h, processor]
    {
        const juce::ScopedLock writerLocked (TestHookAccess::writerLock (*processor));
        h->held.signal();
        h->release.wait (-1);
    });

    h->held.wait (-1);
    return 0;
}
