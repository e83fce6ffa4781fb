/*
 * Runs a caller's function on an SDL thread that receives the Thread object itself as its
 * argument, and passes the function's status back through join.
 */
#include "Framework/Thread.h"

#include <SDL2/SDL_thread.h>

#include <atomic>

namespace Framework
{
namespace
{
std::atomic<Int32> g_startsBeforeFailure{-1};

bool StartRefusedForTesting()
{
    Int32 remaining = g_startsBeforeFailure.load(std::memory_order_relaxed);
    // With 2 stored, two starts take it to 1 and 0 and go ahead, the third takes it to -1 and is
    // refused, and later ones run freely. A failed exchange reloads remaining, so the loop retries
    // with the current count.
    while (remaining >= 0)
    {
        if (g_startsBeforeFailure.compare_exchange_weak(remaining, remaining - 1, std::memory_order_relaxed))
            return remaining == 0;
    }
    return false;
}
} // namespace

ErrorCode Thread::start(const char* name, Function function, void* userData)
{
    if (m_handle != nullptr)
        return ERROR_CODE_ALREADY_INITIALIZED;
    m_function = function;
    m_userData = userData;
    // The function and its data are stored first because the new thread may read them before this
    // call returns.
    SDL_Thread* handle = StartRefusedForTesting() ? nullptr : SDL_CreateThread(&Thread::EntryPoint, name, this);
    if (handle == nullptr)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Failed to create thread");
    m_handle = handle;
    return ERROR_CODE_NONE;
}

ErrorCode Thread::join()
{
    if (m_handle == nullptr)
        return ERROR_CODE_NOT_INITIALIZED;
    int status = 0;
    SDL_WaitThread(static_cast<SDL_Thread*>(m_handle), &status);
    m_handle = nullptr;
    return status;
}

int Thread::EntryPoint(void* thread)
{
    const Thread* self = static_cast<const Thread*>(thread);
    return self->m_function(self->m_userData);
}

namespace Internal
{
void SetThreadStartFailureAfter(Int32 successfulStarts)
{
    g_startsBeforeFailure.store(successfulStarts, std::memory_order_relaxed);
}
} // namespace Internal
} // namespace Framework
