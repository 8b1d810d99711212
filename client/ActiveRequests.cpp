#include "client/ActiveRequests.h"

// WebInputStream::cancel is safe against a connect or read running on another thread.
ActiveRequests::Scope::Scope (ActiveRequests& o, juce::WebInputStream& stream, Kind k)
    : Scope (o, [&stream] { stream.cancel(); }, k)
{
}

ActiveRequests::Scope::Scope (ActiveRequests& o, std::function<void()> c, Kind k)
    : owner (o), cancel (std::move (c)), kind (k)
{
    const juce::ScopedLock sl (owner.lock);
    owner.scopes.add (this);

    if (owner.allCancelled || (owner.readsCancelled && kind == Kind::read))
        cancel();
}

ActiveRequests::Scope::~Scope()
{
    const juce::ScopedLock sl (owner.lock);
    owner.scopes.removeFirstMatchingValue (this);
}

void ActiveRequests::cancelReads()
{
    const juce::ScopedLock sl (lock);
    readsCancelled = true;

    // Under the lock: no scope can go, and so no exchange end, while it is being cut off.
    for (auto* s : scopes)
        if (s->kind == Kind::read)
            s->cancel();
}

void ActiveRequests::cancelAll()
{
    const juce::ScopedLock sl (lock);

    // Each exchange is cut off once: reads already cut are left alone.
    for (auto* s : scopes)
        if (s->kind == Kind::write || ! readsCancelled)
            s->cancel();

    readsCancelled = allCancelled = true;
}
