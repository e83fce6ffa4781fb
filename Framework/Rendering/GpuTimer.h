#pragma once

#include "Framework/Logger.h"

namespace Framework::Rendering
{
// GPU time between begin and end, read from timestamp queries five frames later (when the
// ring pacing has let the GPU finish them) and smoothed.
class GpuTimer
{
public:
    static constexpr UInt32 kBlockCount = 128;
    static constexpr UInt32 kQueriesPerBlock = 10; // five begin/end pairs in rotation
    static constexpr UInt32 kNoBlock = 0xFFFFFFFFu;

    GpuTimer() = default;
    ~GpuTimer();
    GpuTimer(const GpuTimer&) = delete;
    GpuTimer& operator=(const GpuTimer&) = delete;

    // Takes a block on first use (code 7 when all are used). A reading that is not ready yet is
    // skipped rather than waited for.
    ErrorCode begin();
    void end();
    // Gives the block back; the next begin takes one again and starts a new rotation.
    void release();

    // The query objects of every block, made at start-up and deleted at shut-down.
    static void CreateQueries();
    static void DestroyQueries();

    float m_milliseconds = 0.0f;
    UInt32 m_queryIndex = 0;
    UInt32 m_blockIndex = kNoBlock;
};

// CPU time between begin and end on the monotonic clock, smoothed like the GPU timer.
class CpuTimer
{
public:
    void begin();
    void end();

    float m_milliseconds = 0.0f;
    UInt64 m_startTime = 0; // nanoseconds
};

namespace Internal
{
struct GpuTimerBlock
{
    UInt8 m_isUsed;
    UInt32 m_queries[GpuTimer::kQueriesPerBlock];
};

constexpr UInt32 kGpuTimerBlockCount = GpuTimer::kBlockCount;
extern GpuTimerBlock g_gpuTimerBlocks[kGpuTimerBlockCount];

// A reading that differs from the running value by more than itself replaces it; otherwise
// it weighs 5 %.
float SmoothMilliseconds(float old, float milliseconds);
} // namespace Internal
} // namespace Framework::Rendering
