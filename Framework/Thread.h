#pragma once

#include "Framework/Logger.h"

namespace Framework
{
// A platform thread running one function. Not started -> started (handle set) -> joined (handle
// null again, so it can be started anew). Belongs to the thread that starts and joins it.
class Thread
{
public:
    using Function = int (*)(void* userData);

    // 6 when already running (no report of its own: the caller reports the call); 7 with
    // "Failed to create thread" when the platform refuses.
    ErrorCode start(const char* name, Function function, void* userData);
    // 5 when not started; otherwise waits and returns the thread's own status.
    ErrorCode join();

    static int EntryPoint(void* thread);

    Function m_function = nullptr;
    void* m_userData = nullptr;
    void* m_handle = nullptr;
};

namespace Internal
{
// Makes the start after `successfulStarts` more successful ones fail as if the platform refused
// it (-1: never). Lets the thread pool's recovery from a refused thread be exercised.
void SetThreadStartFailureAfter(Int32 successfulStarts);
} // namespace Internal
} // namespace Framework
