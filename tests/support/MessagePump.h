#pragma once

#include <functional>

/** Runs the message loop until the condition holds or the time is up. */
class MessagePump
{
public:
    static bool until (const std::function<bool()>& condition, int timeoutMs = 10000);

    /** Runs the message loop for a while, delivering whatever arrives. */
    static void run (int milliseconds);
};
