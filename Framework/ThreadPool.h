#pragma once

#include "Framework/Logger.h"
#include "Framework/OS.h"
#include "Framework/Thread.h"
#include "Framework/TypeRecord.h"

#include <atomic>

namespace Framework
{
// One pool of worker threads per process running one parallel-for at a time. The caller (always
// the main thread) hands a job out, sleeps until every woken worker is done and takes no group
// itself; a job of one group runs inline. No queue, no futures, no stealing.
class ThreadPool
{
public:
    using JobCallback = int (*)(void* context);

    // The worker count is threadCount raised to at least 2 and to the next even number.
    static ErrorCode Create(UInt32 threadCount);
    static ErrorCode Destroy();

    // Calls body(context, i) once for every i below itemCount, in groups of groupSize items.
    // Bodies of different items run concurrently; they must not start a parallel-for themselves.
    template <typename Body, typename Context>
    static void ParallelFor(UInt32 itemCount, UInt32 groupSize, Body body, Context* context);

    template <typename Body, typename Context>
    static int ParallelForWorker(void* job);

    static int WorkerThread(void* userData);

    static UInt32 GetThreadCount() { return s_threadCount; }
    // Workers woken with a job since the pool was created: one per group at most, for a woken
    // worker without a group would leave a done signal behind for the next call to miscount.
    static UInt32 GetJobWakeCount() { return s_jobWakeCount.load(std::memory_order_relaxed); }

private:
    template <typename Body, typename Context>
    struct Job
    {
        Body* m_body;
        Context* m_context;
    };

    static void Run(JobCallback callback, void* job);

    static Thread* s_threads;
    static UInt32 s_threadCount;
    // Written before the start semaphore is released and read by workers after their wait
    // returns: the semaphore orders them. Only s_nextGroup is written concurrently.
    static JobCallback s_jobCallback;
    static void* s_jobContext;
    static UInt32 s_itemCount;
    static UInt32 s_groupSize;
    static UInt32 s_groupCount;
    static std::atomic<UInt32> s_nextGroup;
    static std::atomic<UInt32> s_jobWakeCount;
    static OS::Semaphore s_startSemaphore;
    static OS::Semaphore s_doneSemaphore;
};

template <typename Body, typename Context>
void ThreadPool::ParallelFor(UInt32 itemCount, UInt32 groupSize, Body body, Context* context)
{
    if (groupSize == 0)
        groupSize = 1;
    const UInt32 groupCount = static_cast<UInt32>((static_cast<UInt64>(itemCount) + groupSize - 1) / groupSize);
    // One group, or no pool to hand it to: the items run here, so nothing is ever skipped.
    if (groupCount <= 1 || s_threadCount == 0)
    {
        for (UInt32 i = 0; i < itemCount; ++i)
            body(context, i);
        return;
    }
    Job<Body, Context> job{&body, context};
    s_itemCount = itemCount;
    s_groupSize = groupSize;
    s_groupCount = groupCount;
    Run(&ParallelForWorker<Body, Context>, &job);
}

template <typename Body, typename Context>
int ThreadPool::ParallelForWorker(void* job)
{
    const auto& self = *static_cast<const Job<Body, Context>*>(job);
    const UInt32 itemCount = s_itemCount;
    const UInt32 groupSize = s_groupSize;
    const UInt32 groupCount = s_groupCount;
    for (;;)
    {
        const UInt32 group = s_nextGroup.fetch_add(1, std::memory_order_relaxed);
        if (group >= groupCount)
            return 0;
        const UInt32 first = group * groupSize;
        const UInt32 last = itemCount - first < groupSize ? itemCount : first + groupSize;
        for (UInt32 i = first; i < last; ++i)
            (*self.m_body)(self.m_context, i);
    }
}

FW_TYPE_RECORD(ThreadPool);
} // namespace Framework
