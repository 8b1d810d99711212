#include "client/ActiveRequests.h"

ActiveRequests::Scope::Scope (ActiveRequests& o, juce::WebInputStream& s)
    : owner (o), stream (s)
{
    const juce::ScopedLock sl (owner.lock);
    owner.streams.add (&stream);

    if (owner.cancelled.load())
        stream.cancel();
}

ActiveRequests::Scope::~Scope()
{
    const juce::ScopedLock sl (owner.lock);
    owner.streams.removeFirstMatchingValue (&stream);
}

void ActiveRequests::cancelAll()
{
    const juce::ScopedLock sl (lock);
    cancelled.store (true);

    // WebInputStream::cancel is safe against a connect or read running on another thread.
    for (auto* s : streams)
        s->cancel();
}
