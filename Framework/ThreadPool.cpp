/*
 * Keeps a fixed set of workers asleep on a start semaphore and wakes as many as a job can use. Run
 * publishes the job in shared statics, releases the start semaphore and waits for one done signal
 * per release. A null callback on waking is the order to leave, which both Destroy and a failed
 * Create rely on.
 */
#include "Framework/ThreadPool.h"

#include <algorithm>
#include <cstdio>
#include <new>

namespace Framework
{
Thread* ThreadPool::s_threads = nullptr;
UInt32 ThreadPool::s_threadCount = 0;
ThreadPool::JobCallback ThreadPool::s_jobCallback = nullptr;
void* ThreadPool::s_jobContext = nullptr;
UInt32 ThreadPool::s_itemCount = 0;
UInt32 ThreadPool::s_groupSize = 0;
UInt32 ThreadPool::s_groupCount = 0;
std::atomic<UInt32> ThreadPool::s_nextGroup{0};
std::atomic<UInt32> ThreadPool::s_jobWakeCount{0};
OS::Semaphore ThreadPool::s_startSemaphore;
OS::Semaphore ThreadPool::s_doneSemaphore;

ErrorCode ThreadPool::Create(UInt32 threadCount)
{
    if (s_threads != nullptr)
        return FW_FAIL(ERROR_CODE_ALREADY_INITIALIZED, "Thread pool was already created");
    // A request for 0 gives 2 and one for 5 gives 6. 4294967295 rounds to 4294967296, which the
    // cast turns into 0, so that request ends in the failure below without allocating.
    const UInt32 count = static_cast<UInt32>((static_cast<UInt64>(std::max(threadCount, 1u)) + 1) & ~1ull);
    Thread* threads = count ? new (std::nothrow) Thread[count] : nullptr;
    if (threads == nullptr)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Failed to allocate %u threads", count);
    for (UInt32 i = 0; i < count; ++i)
    {
        char name[64];
        std::snprintf(name, sizeof(name), "WorkerThread%u", i);
        const ErrorCode code = threads[i].start(name, &ThreadPool::WorkerThread, nullptr);
        if (code != ERROR_CODE_NONE)
        {
            // The workers already running see no job and leave.
            s_startSemaphore.release(i);
            for (UInt32 j = 0; j < i; ++j)
                threads[j].join();
            delete[] threads;
            return FW_FAIL(code, "Failed to spawn thread %u", i);
        }
    }
    s_threads = threads;
    s_threadCount = count;
    s_jobWakeCount.store(0, std::memory_order_relaxed);
    return ERROR_CODE_NONE;
}

ErrorCode ThreadPool::Destroy()
{
    // Run has cleared the callback by now, so one release per worker lets each take one, find no
    // job and return.
    if (s_threadCount > 0)
        s_startSemaphore.release(s_threadCount);
    if (s_threads != nullptr)
    {
        for (UInt32 i = 0; i < s_threadCount; ++i)
            if (s_threads[i].m_handle != nullptr)
                s_threads[i].join();
        delete[] s_threads;
    }
    s_threads = nullptr;
    s_threadCount = 0;
    s_itemCount = 0;
    s_groupSize = 0;
    s_groupCount = 0;
    s_nextGroup.store(0, std::memory_order_relaxed);
    return ERROR_CODE_NONE;
}

int ThreadPool::WorkerThread(void*)
{
    for (;;)
    {
        s_startSemaphore.wait();
        const JobCallback callback = s_jobCallback;
        if (callback == nullptr)
            return 0;
        s_jobWakeCount.fetch_add(1, std::memory_order_relaxed);
        callback(s_jobContext);
        s_doneSemaphore.release();
    }
}

void ThreadPool::Run(JobCallback callback, void* job)
{
    s_jobContext = job;
    s_nextGroup.store(0, std::memory_order_relaxed);
    s_jobCallback = callback;
    const UInt32 wake = std::min(s_groupCount, s_threadCount);
    s_startSemaphore.release(wake);
    // Signals are counted per release, not per worker: a quick worker may take two releases and
    // then signals twice. Waiting for all of them keeps the job, which lives on the caller's
    // stack, valid for as long as a worker uses it.
    for (UInt32 i = 0; i < wake; ++i)
        s_doneSemaphore.wait();
    s_jobCallback = nullptr;
    s_jobContext = nullptr;
}
} // namespace Framework
