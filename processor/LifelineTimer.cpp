#include "processor/LifelineTimer.h"

LifelineTimer::LifelineTimer (std::shared_ptr<Lifeline> lifelineToUse, std::function<void()> tick)
    : lifeline (std::move (lifelineToUse)), onTick (std::move (tick))
{
}

LifelineTimer::~LifelineTimer()
{
    stopTimer();
}

void LifelineTimer::start (int intervalMs)
{
    if (! isTimerRunning())
        startTimer (intervalMs);
}

void LifelineTimer::timerCallback()
{
    lifeline->call (onTick);
}

void LifelineTimer::dispose (std::unique_ptr<LifelineTimer> timer)
{
    if (timer == nullptr)
        return;

    timer->stopTimer();

    auto* mm = juce::MessageManager::getInstanceWithoutCreating();

    if (mm == nullptr || mm->isThisTheMessageThread())
        return;   // deleted here: no tick can be under way on another thread

    // A tick that JUCE's timer loop picked just before stopTimer may still be about to be
    // called on the message thread: the object lives until that loop has moved on. When no
    // message can be posted any more, no loop runs either, and it is deleted here.
    std::shared_ptr<LifelineTimer> last (std::move (timer));
    juce::MessageManager::callAsync ([last] {});
}
