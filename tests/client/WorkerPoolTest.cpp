#include <gtest/gtest.h>

#include "client/WorkerPool.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{
    void waitFor (const std::function<bool()>& condition)
    {
        for (int i = 0; i < 2000 && ! condition(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
}

TEST (WorkerPool, ThreadsStartOnlyForWorkAndNeverBeyondTheSize)
{
    WorkerPool pool (3);
    EXPECT_EQ (pool.getNumThreadsStarted(), 0);

    // One job needs one thread.
    juce::WaitableEvent done;
    pool.add ([&done] { done.signal(); });
    ASSERT_TRUE (done.wait (5000));

    EXPECT_EQ (pool.getNumThreadsStarted(), 1);

    // Jobs that block each other take a thread each, up to the size.
    std::atomic<int> running { 0 };
    juce::WaitableEvent release { true };

    for (int i = 0; i < 6; ++i)
        pool.add ([&] { ++running; release.wait (10000); --running; });

    waitFor ([&] { return running.load() == 3; });
    EXPECT_EQ (running.load(), 3);
    EXPECT_EQ (pool.getNumThreadsStarted(), 3);

    release.signal();
    waitFor ([&] { return running.load() == 0; });
}

TEST (WorkerPool, StopDropsQueuedJobsWaitsForRunningOnesAndTakesNoMore)
{
    auto ran = std::make_shared<std::atomic<int>> (0);
    std::atomic<bool> runningFinished { false };
    std::atomic<int> started { 0 };

    WorkerPool pool (2);

    // Two jobs that are running when the pool stops, and four that wait behind them.
    for (int i = 0; i < 2; ++i)
        pool.add ([&, ran]
        {
            ++started;
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
            ++*ran;
            runningFinished = true;
        });

    auto captured = std::make_shared<int> (7);
    std::weak_ptr<int> watch = captured;

    for (int i = 0; i < 4; ++i)
        pool.add ([ran, captured] { ++*ran; });

    captured.reset();
    waitFor ([&] { return started.load() == 2; });
    ASSERT_EQ (started.load(), 2);
    pool.stop();

    EXPECT_TRUE (runningFinished.load());
    EXPECT_EQ (ran->load(), 2);           // the queued jobs never ran
    EXPECT_TRUE (watch.expired());        // and what they held is gone
    EXPECT_EQ (pool.getNumThreadsStarted(), 0);

    pool.add ([ran] { ++*ran; });
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    EXPECT_EQ (ran->load(), 2);
    EXPECT_EQ (pool.getNumThreadsStarted(), 0);
}

TEST (WorkerPool, FinishLetsTheJobsThatMustEndRunDropsTheOthersAndIsBounded)
{
    using AtStop = WorkerPool::AtStop;

    WorkerPool pool (1);
    std::mutex orderLock;
    std::vector<std::string> order;
    auto note = [&] (const char* name) { std::lock_guard<std::mutex> g (orderLock); order.push_back (name); };

    // One job running when finishing begins, two of each kind queued behind it.
    juce::WaitableEvent started, release;
    pool.add ([&] { started.signal(); release.wait (10000); note ("running"); });
    ASSERT_TRUE (started.wait (5000));

    pool.add ([&] { note ("read 1"); });
    pool.add ([&] { note ("write 1"); }, AtStop::finish);
    pool.add ([&] { note ("read 2"); });
    pool.add ([&] { note ("write 2"); }, AtStop::finish);

    // Time runs out while the running job holds on: nothing is done yet.
    EXPECT_FALSE (pool.finish (100));

    // Nothing new is taken once finishing has begun.
    pool.add ([&] { note ("late"); }, AtStop::finish);

    release.signal();
    EXPECT_TRUE (pool.finish (10000));
    pool.stop();

    EXPECT_EQ (order, (std::vector<std::string> { "running", "write 1", "write 2" }));
}

TEST (WorkerPool, FinishWithNothingToDoReturnsAtOnce)
{
    WorkerPool pool (2);
    juce::WaitableEvent done;
    pool.add ([&done] { done.signal(); });
    ASSERT_TRUE (done.wait (5000));

    // Threads wait idle: nothing runs or is queued, so there is nothing to wait for (a
    // finish that waited out its time-out would hold the test well past its own).
    EXPECT_TRUE (pool.finish (24 * 3600 * 1000));
    pool.stop();
    EXPECT_EQ (pool.getNumThreadsStarted(), 0);
}
