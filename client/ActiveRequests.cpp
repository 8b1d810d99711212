#include "client/ActiveRequests.h"

// WebInputStream::cancel is safe against a connect or read running on another thread.
ActiveRequests::Scope::Scope (ActiveRequests& o, juce::WebInputStream& stream)
    : Scope (o, [&stream] { stream.cancel(); })
{
}

ActiveRequests::Scope::Scope (ActiveRequests& o, std::function<void()> c)
    : owner (o), cancel (std::move (c))
{
    const juce::ScopedLock sl (owner.lock);
    owner.scopes.add (this);

    if (owner.cancelled)
        cancel();
}

ActiveRequests::Scope::~Scope()
{
    const juce::ScopedLock sl (owner.lock);
    owner.scopes.removeFirstMatchingValue (this);
}

void ActiveRequests::cancelAll()
{
    const juce::ScopedLock sl (lock);
    cancelled = true;

    // Under the lock: no scope can go, and so no exchange end, while it is being cut off.
    for (auto* s : scopes)
        s->cancel();
}
