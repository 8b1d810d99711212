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
    Jobs already running are never interrupted: they are waited for. A job queued with
    AtStop::finish is the exception to the dropping: finish() lets it run first. */
class WorkerPool
{
public:
    /** What becomes of a job that is still queued when the pool stops. */
    enum class AtStop
    {
        drop,     // never runs
        finish    // still runs, when finish() is given the time
    };

    explicit WorkerPool (int maxThreads);

    /** Stops the pool (see stop). */
    ~WorkerPool();

    /** Queues a job, starting another thread when every running one is busy and the
        pool is not yet at its size. Ignored once the pool is finishing or stopped. */
    void add (std::function<void()> job, AtStop atStop = AtStop::drop);

    /** The first step of stopping: takes no more jobs, drops the queued ones that may be
        dropped, and waits until the running jobs and the queued AtStop::finish ones are
        done, for at most `timeoutMs`. Returns at once when there are none. True when
        everything is done; false when time ran out first (call stop() next either way).
        Never call it from one of the pool's own jobs. */
    bool finish (int timeoutMs);

    /** Drops the queued jobs and ends every thread, waiting for jobs that are running.
        Never call it from one of the pool's own jobs. */
    void stop();

    /** How many threads have been started so far. */
    int getNumThreadsStarted() const;

private:
    struct Job
    {
        std::function<void()> run;
        AtStop atStop;
    };

    void work();

    const size_t maxThreads;

    mutable std::mutex lock;
    std::condition_variable wake, settled;
    std::deque<Job> queue;
    std::vector<std::thread> threads;
    size_t idle = 0, running = 0;
    bool finishing = false, stopping = false;
};
