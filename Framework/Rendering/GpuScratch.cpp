#include "Framework/Rendering/GpuScratch.h"

#include "Framework/Rendering/Rendering.h"

#include <algorithm>

namespace Framework::Rendering
{
StorageBuffer<UInt32> GpuScratch::s_scratchBuffer;

ErrorCode GpuScratch::Create(UInt32 gpuScratchBufferSize)
{
    if (gpuScratchBufferSize == 0)
        return 0;
    const UInt32 count = UInt32((UInt64(gpuScratchBufferSize) + 3) / 4);
    FW_TRY(s_scratchBuffer.create(count));
    return 0;
}

ErrorCode GpuScratch::Destroy()
{
    FW_TRY(s_scratchBuffer.destroy());
    return 0;
}

ErrorCode GpuScratch::AllocateWords(BufferRange& range, UInt64 wordCount)
{
    if (!s_scratchBuffer.isCreated())
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The scratch memory pool was not initialized properly");

    const UInt64 capacity = s_scratchBuffer.getCapacity();
    const UInt64 alignment = s_scratchBuffer.m_offsetAlignment;
    const UInt64 start = (s_scratchBuffer.m_writeOffset + alignment - 1) / alignment * alignment;
    if (start + wordCount <= capacity)
    {
        s_scratchBuffer.m_writeOffset = UInt32(start + wordCount);
        range = {&s_scratchBuffer, UInt32(start), UInt32(wordCount)};
        return 0;
    }

    // Grow within the frame. The new storage is made aside first, so a failed growth keeps
    // the old buffer and every range already taken from it.
    const UInt64 needed = (start + wordCount + alignment - 1) / alignment * alignment;
    const UInt64 newCount = needed + (needed + 2) / 2;
    if (newCount * sizeof(UInt32) > 0x7FFFFFFFu)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to grow the scratch memory pool to %llu words",
                       (unsigned long long)newCount);
    StorageBuffer<UInt32> scratchBuffer;
    FW_TRY(scratchBuffer.create(UInt32(newCount)));
    // Only the part below the write offset holds ranges of this frame.
    FW_TRY(RenderInterface::Copy(scratchBuffer, 0, s_scratchBuffer, 0, UInt32(std::min(start, capacity))));
    s_scratchBuffer.swapStorage(scratchBuffer);
    s_scratchBuffer.m_writeOffset = UInt32(start);
    UInt32 rangeStart = 0;
    FW_TRY(s_scratchBuffer.allocateBufferRange(UInt32(wordCount), rangeStart));
    range = {&s_scratchBuffer, rangeStart, UInt32(wordCount)};
    return 0;
}
} // namespace Framework::Rendering
