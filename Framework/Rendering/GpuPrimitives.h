#pragma once

// What the GPU primitives (scan, reduce, radix sort) share inside the rendering module.

#include "Framework/Rendering/ContextSwitch.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/Rendering.h"

#include <algorithm>

namespace Framework::Rendering::Internal
{
// "HAS_COUNT" of the reduction and the radix sort: the element count comes from a count buffer.
extern ContextSwitch g_hasCountSwitch;

inline ShaderResourceAccess ToResourceAccess(const BufferRange& range)
{
    return ShaderResourceAccess{range.m_texture, nullptr, 0, range.m_start, range.m_count};
}

inline BufferRange WholeRange(BufferBase& buffer) { return BufferRange{&buffer, 0, buffer.getCapacity()}; }

// Makes `kernel` current for the next dispatch of the current program.
inline void UseKernel(Kernel* kernel) { RenderInterface::s_computePipelineState = kernel->m_computePipelineState; }

// Makes `kernel` current and runs it over `threadCount` threads in dispatches of at most 65535
// groups, calling `setFirstThread(UInt32)` before each with the first thread it covers.
template <typename SetFirstThread>
ErrorCode DispatchInChunks(Kernel* kernel, UInt64 threadCount, SetFirstThread&& setFirstThread)
{
    constexpr UInt64 kMaxGroupsPerDispatch = 65535;
    UseKernel(kernel);
    const UInt64 localSize = kernel->getLocalWorkSize()[0];
    const UInt64 chunk = localSize * kMaxGroupsPerDispatch;
    for (UInt64 offset = 0; offset < threadCount; offset += chunk)
    {
        setFirstThread(UInt32(offset));
        const UInt32 numGroupsX = UInt32((std::min(threadCount - offset, chunk) + localSize - 1) / localSize);
        FW_TRY(RenderInterface::Dispatch(numGroupsX, 1, 1));
    }
    return 0;
}

// Returns one parameter to its declared state: unset, no value.
void ResetParameter(Program& program, UInt32 index);

// Makes `kernel` current and dispatches `numGroupsX` groups; a failure is reported with `callText`.
ErrorCode DispatchKernel(Kernel* kernel, UInt32 numGroupsX, const char* callText);
} // namespace Framework::Rendering::Internal
