/*
 * Checks the thread wrapper and the pool behind ParallelFor. The ParallelFor tests mostly pass a
 * Counts block as the context, which records how often an item ran and on which threads, so one
 * run shows both lost or repeated items and whether the caller or the workers did the work. The
 * pool is shared by the whole process: a second Create is refused until Destroy, and the fixture's
 * TearDown destroys what a test leaves behind.
 */
#include "Framework/ThreadPool.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

using namespace Framework;

namespace
{
// The pointer itself carries the number, so 42 passed as user data comes back as status 42 and
// nothing is dereferenced.
int ReturnUserData(void* userData) { return static_cast<int>(reinterpret_cast<intptr_t>(userData)); }
} // namespace

TEST(Thread, StartJoinAndRestart)
{
    Thread thread;
    EXPECT_EQ(thread.join(), ERROR_CODE_NOT_INITIALIZED);
    ASSERT_EQ(thread.start("Tester", &ReturnUserData, reinterpret_cast<void*>(42)), 0);
    // A started thread counts as running until it is joined, even if its function has already
    // returned, so this refusal does not depend on timing.
    EXPECT_EQ(thread.start("Tester", &ReturnUserData, nullptr), ERROR_CODE_ALREADY_INITIALIZED);
    EXPECT_EQ(thread.join(), 42) << "join returns the thread's own status";
    EXPECT_EQ(thread.join(), ERROR_CODE_NOT_INITIALIZED);
    ASSERT_EQ(thread.start("Tester", &ReturnUserData, nullptr), 0);
    EXPECT_EQ(thread.join(), 0);
}

namespace
{
struct Counts
{
    // The empty parentheses zero the counters; without them the atomics could start with
    // indeterminate values.
    explicit Counts(UInt32 n) : m_hits(new std::atomic<UInt32>[n]()), m_count(n) {}
    std::unique_ptr<std::atomic<UInt32>[]> m_hits;
    UInt32 m_count;
    std::mutex m_mutex;
    std::set<std::thread::id> m_threads;
};

void CountItem(Counts* counts, UInt32 index)
{
    // Relaxed order is enough for a plain tally, as the counts are read after ParallelFor returns.
    // The set of thread ids is no atomic and needs the lock.
    counts->m_hits[index].fetch_add(1, std::memory_order_relaxed);
    const std::lock_guard<std::mutex> lock(counts->m_mutex);
    counts->m_threads.insert(std::this_thread::get_id());
}

void ExpectEachItemOnce(const Counts& counts, const char* what)
{
    // A failed ASSERT leaves this helper only; the calling test goes on.
    for (UInt32 i = 0; i < counts.m_count; ++i)
        ASSERT_EQ(counts.m_hits[i].load(), 1u) << what << ": item " << i;
}

class ThreadPoolTest : public ::testing::Test
{
protected:
    // Destroy also returns 0 when there is no pool, so tests that have already destroyed theirs
    // pass here too.
    void TearDown() override { EXPECT_EQ(ThreadPool::Destroy(), 0); }
};
} // namespace

TEST_F(ThreadPoolTest, WorkerCountIsEvenAndAtLeastTwo)
{
    // Odd requests go up to the next even number, 3 to 4 and 5 to 6, and 0 is raised to 2.
    const struct
    {
        UInt32 asked;
        UInt32 made;
    } cases[] = {{0, 2}, {1, 2}, {3, 4}, {5, 6}, {8, 8}};
    for (const auto& c : cases)
    {
        ASSERT_EQ(ThreadPool::Create(c.asked), 0);
        EXPECT_EQ(ThreadPool::GetThreadCount(), c.made) << c.asked;
        EXPECT_EQ(ThreadPool::Destroy(), 0);
        EXPECT_EQ(ThreadPool::GetThreadCount(), 0u);
    }
    ASSERT_EQ(ThreadPool::Create(2), 0);
    ZorvaTest::LogCapture capture;
    EXPECT_EQ(ThreadPool::Create(2), ERROR_CODE_ALREADY_INITIALIZED);
    EXPECT_TRUE(capture.contains("Thread pool was already created"));
    EXPECT_EQ(ThreadPool::GetThreadCount(), 2u);
}

TEST_F(ThreadPoolTest, EveryItemRunsExactlyOnce)
{
    ASSERT_EQ(ThreadPool::Create(8), 0);
    // 64 items in groups of 64 make one group, which runs on the caller; 65 make two, of 64 and 1,
    // and go to the workers. A group size of 0 must be accepted and still run all 7 items.
    const struct
    {
        UInt32 items;
        UInt32 groupSize;
        bool inlineOnly;
    } cases[] = {{0, 64, true},     {1, 1, true},      {64, 64, true},   {65, 64, false},
                 {1000, 1, false},  {1000, 64, false}, {100003, 64, false}, {7, 0, false}};
    for (const auto& c : cases)
    {
        Counts counts(c.items);
        ThreadPool::ParallelFor(c.items, c.groupSize, &CountItem, &counts);
        ExpectEachItemOnce(counts, "pooled");
        if (c.items == 0)
            continue;
        if (c.inlineOnly)
        {
            EXPECT_EQ(counts.m_threads, std::set<std::thread::id>{std::this_thread::get_id()}) << c.items;
        }
        else
        {
            EXPECT_EQ(counts.m_threads.count(std::this_thread::get_id()), 0u) << "the caller takes no group";
        }
    }
    // Bodies may be lambdas; the context is passed through untouched.
    std::atomic<UInt64> sum{0};
    ThreadPool::ParallelFor(
        1000u, 16u, [](std::atomic<UInt64>* total, UInt32 i) { total->fetch_add(i); }, &sum);
    EXPECT_EQ(sum.load(), 999u * 1000u / 2u);
}

TEST_F(ThreadPoolTest, AJobWakesNoMoreWorkersThanItHasGroups)
{
    ASSERT_EQ(ThreadPool::Create(8), 0);
    // The wakes are the smaller of the group count and the 8 workers: 2 for 65 items by 64, 7 for
    // 7 by 1, 8 for 1000 by 1. The single group of the last case runs inline and wakes none, so
    // the sum is 17.
    const struct
    {
        UInt32 items;
        UInt32 groupSize;
        UInt32 woken;
    } cases[] = {{65, 64, 2}, {7, 1, 7}, {1000, 1, 8}, {64, 64, 0}};
    UInt32 woken = 0;
    for (const auto& c : cases)
    {
        Counts counts(c.items);
        ThreadPool::ParallelFor(c.items, c.groupSize, &CountItem, &counts);
        ExpectEachItemOnce(counts, "after the earlier calls");
        woken += c.woken;
    }
    // Joining the workers makes every wake counted, a late one too.
    ASSERT_EQ(ThreadPool::Destroy(), 0);
    EXPECT_EQ(ThreadPool::GetJobWakeCount(), woken);
}

TEST_F(ThreadPoolTest, WithoutAPoolTheItemsRunInline)
{
    Counts counts(1000);
    ThreadPool::ParallelFor(1000u, 1u, &CountItem, &counts);
    ExpectEachItemOnce(counts, "no pool");
    EXPECT_EQ(counts.m_threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST_F(ThreadPoolTest, ARefusedThreadStopsTheOnesAlreadyStarted)
{
    ZorvaTest::LogCapture capture;
    // Three threads start and the fourth, index 3, is refused, which is the number in the log
    // message below.
    Internal::SetThreadStartFailureAfter(3);
    EXPECT_EQ(ThreadPool::Create(8), ERROR_CODE_OUT_OF_MEMORY);
    // The setting outlives the call, so it is turned off before the second Create, which needs all
    // eight threads.
    Internal::SetThreadStartFailureAfter(-1);
    EXPECT_EQ(ThreadPool::GetThreadCount(), 0u);
    EXPECT_TRUE(capture.contains("Failed to create thread"));
    EXPECT_TRUE(capture.contains("Failed to spawn thread 3"));

    // Exactly three exit signals were used up: a new pool's workers stay and run every item.
    ASSERT_EQ(ThreadPool::Create(8), 0);
    Counts counts(5000);
    ThreadPool::ParallelFor(5000u, 1u, &CountItem, &counts);
    ExpectEachItemOnce(counts, "after a failed create");
    // One quick worker may take every group, so no higher number of threads can be demanded.
    EXPECT_GE(counts.m_threads.size(), 1u);
}

TEST_F(ThreadPoolTest, DestroyWithoutAPoolDoesNothing)
{
    EXPECT_STREQ(GetTypeRecord<ThreadPool>().m_name, "ThreadPool");
    EXPECT_EQ(GetTypeRecord<ThreadPool>().m_size, 1u);
    EXPECT_EQ(ThreadPool::Destroy(), 0);
    EXPECT_EQ(ThreadPool::Destroy(), 0);
    EXPECT_EQ(ThreadPool::GetThreadCount(), 0u);
}
