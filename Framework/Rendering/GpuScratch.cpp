#include "Framework/Rendering/GpuScratch.h"

#include "Framework/Rendering/Rendering.h"

#include <algorithm>
#include <iterator>

namespace Framework::Rendering
{
StorageBuffer<UInt32> GpuScratch::s_scratchBuffer;

namespace
{
UInt32 g_createdWords = 0;
UInt32 g_frameUses[GpuScratch::kKeepFrames] = {}; // words, a ring of the last frames
UInt32 g_frameCount = 0;
} // namespace

ErrorCode GpuScratch::Create(UInt32 gpuScratchBufferSize)
{
    std::fill(std::begin(g_frameUses), std::end(g_frameUses), 0u);
    if (gpuScratchBufferSize == 0)
        return 0;
    const UInt32 count = UInt32((UInt64(gpuScratchBufferSize) + 3) / 4);
    FW_TRY(s_scratchBuffer.create(count));
    g_createdWords = count;
    return 0;
}

void GpuScratch::BeginFrame()
{
    g_frameUses[g_frameCount++ % kKeepFrames] = s_scratchBuffer.m_writeOffset;
    s_scratchBuffer.m_writeOffset = 0;
    if (!s_scratchBuffer.isCreated())
        return;
    const UInt64 capacity = s_scratchBuffer.getCapacity();
    const UInt64 used = *std::max_element(std::begin(g_frameUses), std::end(g_frameUses));
    // Half or more in use keeps the room; what is left after a shrink is half again, so a steady
    // use never shrinks the buffer twice.
    if (capacity <= g_createdWords || used * 2 > capacity)
        return;
    const UInt64 words = std::max<UInt64>(g_createdWords, used + (used + 2) / 2);
    if (words < capacity)
        s_scratchBuffer.create(UInt32(words)); // a failure (reported) keeps the larger buffer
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
    const UInt64 start = s_scratchBuffer.alignOffset(s_scratchBuffer.m_writeOffset);
    if (start + wordCount <= capacity)
    {
        s_scratchBuffer.m_writeOffset = UInt32(start + wordCount);
        range = {&s_scratchBuffer, UInt32(start), UInt32(wordCount)};
        return 0;
    }

    // Grow within the frame; only the part below the write offset holds this frame's ranges.
    const UInt64 needed = s_scratchBuffer.alignOffset(start + wordCount);
    FW_TRY(s_scratchBuffer.grow(needed + (needed + 2) / 2, UInt32(std::min(start, capacity))));
    s_scratchBuffer.m_writeOffset = UInt32(start);
    UInt32 rangeStart = 0;
    FW_TRY(s_scratchBuffer.allocateBufferRange(UInt32(wordCount), rangeStart));
    range = {&s_scratchBuffer, rangeStart, UInt32(wordCount)};
    return 0;
}
} // namespace Framework::Rendering
