#include "processor/TestHooks.h"
#include "processor/TamoProcessor.h"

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
