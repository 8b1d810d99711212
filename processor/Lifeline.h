#pragma once

#include <memory>
#include <mutex>

/** Lets work on other threads reach an object only while it lives.

    The owner holds a Lifeline in a shared_ptr and hands copies to whatever calls it back
    later (a timer, a service answer). Its destructor calls end() first: that waits for a
    call under way to return, and no call runs after it. A call runs with the lifeline
    held, so it must not wait for the thread that is ending it. */
class Lifeline
{
public:
    /** Runs fn and returns true while the owner lives; false, running nothing, once it has ended. */
    template <typename Fn>
    bool call (Fn&& fn)
    {
        const std::lock_guard<std::recursive_mutex> sl (lock);

        if (ended)
            return false;

        fn();
        return true;
    }

    /** The owner is going: waits for a running call, and no call runs from now on. */
    void end()
    {
        const std::lock_guard<std::recursive_mutex> sl (lock);
        ended = true;
    }

    bool hasEnded()
    {
        const std::lock_guard<std::recursive_mutex> sl (lock);
        return ended;
    }

private:
    std::recursive_mutex lock;
    bool ended = false;
};
