/*
 * Measures GPU and CPU spans and keeps a smoothed millisecond figure per timer. GPU timers borrow
 * a block of query objects from one shared array, so CreateQueries has to run before the first
 * begin, and each begin needs a matching end to move the rotation on. A begin first reads the old
 * pair in its slot and then overwrites it, while the CPU timer has its result as soon as end
 * returns.
 */
#include "Framework/Rendering/GpuTimer.h"

#include "Framework/OS.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace Framework::Rendering
{
namespace Internal
{
GpuTimerBlock g_gpuTimerBlocks[GpuTimer::kBlockCount];

// A fall from 10 to 4 gives 6 / 4 = 1.5, so 4 is taken at once; a rise from 4 to 10 gives 6 / 10,
// so the result is 0.05 * 10 + 0.95 * 4 = 4.3. The 0.001 floor keeps a zero reading from dividing
// by zero.
float SmoothMilliseconds(float old, float milliseconds)
{
    milliseconds = std::max(milliseconds, 0.0f);
    const float weight = std::fabs(milliseconds - old) / std::max(milliseconds, 0.001f) > 1.0f ? 0.0f : 0.95f;
    return (1.0f - weight) * milliseconds + weight * old;
}
} // namespace Internal

GpuTimer::~GpuTimer() { release(); }

void GpuTimer::release()
{
    if (m_blockIndex != kNoBlock)
        Internal::g_gpuTimerBlocks[m_blockIndex].m_isUsed = false;
    m_blockIndex = kNoBlock;
    // Back to the first rotation, so a block taken later is not read before this timer has written
    // its pairs.
    m_queryIndex = 0;
}

ErrorCode GpuTimer::begin()
{
    if (m_blockIndex == kNoBlock)
    {
        for (UInt32 i = 0; i < kBlockCount && m_blockIndex == kNoBlock; ++i)
            if (!Internal::g_gpuTimerBlocks[i].m_isUsed)
            {
                Internal::g_gpuTimerBlocks[i].m_isUsed = true;
                m_blockIndex = i;
            }
        if (m_blockIndex == kNoBlock)
            return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Failed to allocate a GPU timer block");
    }
    const UInt32* queries = Internal::g_gpuTimerBlocks[m_blockIndex].m_queries;
    if (queries[0] == 0)
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The GPU timer queries were not created");

    const UInt32 k = m_queryIndex % kQueriesPerBlock;
    // Below 10 the slot has not been written by this timer yet, so there is nothing to read.
    if (m_queryIndex >= kQueriesPerBlock)
    {
        // The pair was written five frames ago and is normally done; if the GPU lags further
        // behind, this reading is skipped instead of stalling the frame.
        GLint beginReady = 0, endReady = 0;
        glGetQueryObjectiv(queries[k], GL_QUERY_RESULT_AVAILABLE, &beginReady);
        glGetQueryObjectiv(queries[k + 1], GL_QUERY_RESULT_AVAILABLE, &endReady);
        // Asking for GL_QUERY_RESULT before it is available would make the CPU wait for the GPU.
        if (beginReady && endReady)
        {
            GLuint64 beginTime = 0, endTime = 0;
            glGetQueryObjectui64v(queries[k], GL_QUERY_RESULT, &beginTime);
            glGetQueryObjectui64v(queries[k + 1], GL_QUERY_RESULT, &endTime);
            const double milliseconds = (double(endTime) - double(beginTime)) / 1000000.0;
            m_milliseconds = Internal::SmoothMilliseconds(m_milliseconds, float(milliseconds));
        }
    }
    glQueryCounter(queries[k], GL_TIMESTAMP);
    return 0;
}

void GpuTimer::end()
{
    if (m_blockIndex == kNoBlock)
        return;
    const UInt32* queries = Internal::g_gpuTimerBlocks[m_blockIndex].m_queries;
    if (queries[0] == 0)
        return;
    glQueryCounter(queries[m_queryIndex % kQueriesPerBlock + 1], GL_TIMESTAMP);
    m_queryIndex += 2;
    // The index runs 0, 2, ... 18 and then returns to 10, not 0: the slot is the same modulo 10,
    // but the value still says that all pairs have been written.
    if (m_queryIndex == 2 * kQueriesPerBlock)
        m_queryIndex = kQueriesPerBlock;
}

void GpuTimer::CreateQueries()
{
    for (Internal::GpuTimerBlock& block : Internal::g_gpuTimerBlocks)
        glGenQueries(GLsizei(kQueriesPerBlock), block.m_queries);
}

void GpuTimer::DestroyQueries()
{
    for (Internal::GpuTimerBlock& block : Internal::g_gpuTimerBlocks)
    {
        glDeleteQueries(GLsizei(kQueriesPerBlock), block.m_queries);
        // Zeroed names make later begin and end calls stop at their queries[0] test.
        std::fill(std::begin(block.m_queries), std::end(block.m_queries), 0u);
    }
}

void CpuTimer::begin() { m_startTime = OS::GetMonotonicNanoseconds(); }

void CpuTimer::end()
{
    const float milliseconds = float(OS::GetMonotonicNanoseconds() - m_startTime) / 1000000.0f;
    m_milliseconds = Internal::SmoothMilliseconds(m_milliseconds, milliseconds);
}
} // namespace Framework::Rendering
