#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

/** A few worker threads for the client's jobs, started only when there is work for
    them: a plug-in instance that never calls the service starts none.

    Stopping drops the jobs still queued, tells every thread to finish at once and only
    then waits for them, so the threads end side by side instead of one after another.
    Jobs already running are never interrupted: they are waited for. */
class WorkerPool
{
public:
    explicit WorkerPool (int maxThreads);

    /** Stops the pool (see stop). */
    ~WorkerPool();

    /** Queues a job, starting another thread when every running one is busy and the
        pool is not yet at its size. Ignored once the pool has been stopped. */
    void add (std::function<void()> job);

    /** Drops the queued jobs and ends every thread, waiting for jobs that are running.
        Never call it from one of the pool's own jobs. */
    void stop();

    /** How many threads have been started so far. */
    int getNumThreadsStarted() const;

private:
    void work();

    const size_t maxThreads;

    mutable std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    std::vector<std::thread> threads;
    size_t idle = 0;
    bool stopping = false;
};
