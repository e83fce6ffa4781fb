#pragma once
// The thread pool for the length of a benchmark: `workers` threads, or none (0), in which case
// every parallel-for runs on the main thread.

#include "Framework/ThreadPool.h"

struct PoolScope
{
    explicit PoolScope(Framework::UInt32 workers) : m_active(workers > 0)
    {
        if (m_active)
            Framework::ThreadPool::Create(workers);
    }
    ~PoolScope()
    {
        if (m_active)
            Framework::ThreadPool::Destroy();
    }
    PoolScope(const PoolScope&) = delete;
    PoolScope& operator=(const PoolScope&) = delete;

    bool m_active;
};
