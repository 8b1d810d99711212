#include "client/WorkerPool.h"

#include <algorithm>
#include <chrono>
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

void WorkerPool::add (std::function<void()> job, AtStop atStop)
{
    std::lock_guard<std::mutex> sl (lock);

    if (finishing || stopping)
        return;

    queue.push_back ({ std::move (job), atStop });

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

bool WorkerPool::finish (int timeoutMs)
{
    std::deque<Job> dropped;
    bool done = false;

    {
        std::unique_lock<std::mutex> sl (lock);
        finishing = true;

        // The jobs that may be dropped go at once; the rest keep their order.
        std::deque<Job> kept;

        for (auto& job : queue)
            (job.atStop == AtStop::finish ? kept : dropped).push_back (std::move (job));

        queue.swap (kept);
        wake.notify_all();

        done = settled.wait_for (sl, std::chrono::milliseconds (std::max (0, timeoutMs)),
                                 [this] { return queue.empty() && running == 0; });
    }

    // What the dropped jobs captured goes outside the lock.
    dropped.clear();
    return done;
}

void WorkerPool::stop()
{
    std::deque<Job> dropped;
    std::vector<std::thread> ending;

    {
        std::lock_guard<std::mutex> sl (lock);
        finishing = true;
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

        auto job = std::move (queue.front().run);
        queue.pop_front();
        ++running;

        sl.unlock();
        job();
        job = nullptr;   // what the job captured goes before the next one starts
        sl.lock();

        --running;

        if (finishing && running == 0 && queue.empty())
            settled.notify_all();
    }
}
