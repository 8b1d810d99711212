#include "client/WorkerPool.h"

#include <algorithm>
#include <system_error>

#if defined (__linux__)
 #include <pthread.h>
#endif

WorkerPool::WorkerPool (int n)
    : maxThreads ((size_t) std::max (1, n))
{
}

WorkerPool::~WorkerPool()
{
    stop();
}

void WorkerPool::add (std::function<void()> job)
{
    std::lock_guard<std::mutex> sl (lock);

    if (stopping)
        return;

    queue.push_back (std::move (job));

    if (queue.size() > idle && threads.size() < maxThreads)
    {
        try
        {
            threads.emplace_back ([this] { work(); });
            return;
        }
        catch (const std::system_error&)
        {
            // No new thread now: a running one takes the job when it is free.
        }
    }

    wake.notify_one();
}

void WorkerPool::stop()
{
    std::deque<std::function<void()>> dropped;
    std::vector<std::thread> ending;

    {
        std::lock_guard<std::mutex> sl (lock);
        stopping = true;
        dropped.swap (queue);
        ending.swap (threads);
    }

    // Every thread hears it first; then the waits overlap.
    wake.notify_all();

    for (auto& t : ending)
        t.join();

    // The dropped jobs (and what they captured) go outside the lock.
    dropped.clear();
}

int WorkerPool::getNumThreadsStarted() const
{
    std::lock_guard<std::mutex> sl (lock);
    return (int) threads.size();
}

void WorkerPool::work()
{
   #if defined (__linux__)
    pthread_setname_np (pthread_self(), "TAMO client");
   #endif

    std::unique_lock<std::mutex> sl (lock);

    for (;;)
    {
        ++idle;
        wake.wait (sl, [this] { return stopping || ! queue.empty(); });
        --idle;

        if (stopping)
            return;

        auto job = std::move (queue.front());
        queue.pop_front();

        sl.unlock();
        job();
        job = nullptr;   // what the job captured goes before the next one starts
        sl.lock();
    }
}
