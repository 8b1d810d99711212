#pragma once

/** Sees whether a message waits in JUCE's message queue, without delivering it.

    On Linux JUCE's queue is a local socket pair: every message posted from any thread
    puts one byte into it, and the message loop takes the byte out with the message.
    The watch finds the pair's reading end by posting a message of its own (and then
    delivering it), so make it while nothing else is posted. Message thread only. */
class MessageQueueWatch
{
public:
    MessageQueueWatch();

    bool isValid() const { return readEnd >= 0; }

    /** Waits until a message has been posted and not yet delivered; false on a time-out. */
    bool waitForPosted (int timeoutMs) const;

private:
    int readEnd = -1;
};
