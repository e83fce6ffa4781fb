/*
 * Supplies draw commands, dispatch commands and shader constants from buffers that the CPU writes
 * while the GPU still reads those of earlier frames. Initialize creates one buffer of each kind
 * per frame slot, and the slot follows from the application's frame index. Within a frame,
 * BeginFrame waits for the slot's fences and rewinds it, the Allocate functions hand out ranges by
 * moving a write offset, and EndFrame fences the slot again. The frame index has to advance
 * between EndFrame and the next BeginFrame, or the wait falls on the slot just submitted. The
 * read-back functions at the end use the same frame index to copy GPU results several frames late
 * instead of stalling.
 */
#include "Framework/Rendering/Rendering.h"

#include "Framework/Application.h"

#include "Framework/Rendering/FrameProfile.h"
#include "Framework/Rendering/GpuScratch.h"
#include "Framework/Rendering/GraphicsStateCache.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Rendering/Present.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>

namespace Framework::Rendering
{
// One buffer per frame slot. The first value is the element size, so capacities and offsets here
// count commands, while the constant pool counts 4-byte words. The initializers are written out
// one by one, so a larger kFrameRingSize needs more entries in all three pools.
BufferBase RenderInterface::s_drawCommandBufferPool[kFrameRingSize] = {
    {sizeof(DrawCommand), BUFFER_TARGET_DRAW_INDIRECT}, {sizeof(DrawCommand), BUFFER_TARGET_DRAW_INDIRECT},
    {sizeof(DrawCommand), BUFFER_TARGET_DRAW_INDIRECT}, {sizeof(DrawCommand), BUFFER_TARGET_DRAW_INDIRECT},
    {sizeof(DrawCommand), BUFFER_TARGET_DRAW_INDIRECT}};
BufferBase RenderInterface::s_dispatchCommandBufferPool[kFrameRingSize] = {
    {sizeof(DispatchCommand), BUFFER_TARGET_DISPATCH_INDIRECT},
    {sizeof(DispatchCommand), BUFFER_TARGET_DISPATCH_INDIRECT},
    {sizeof(DispatchCommand), BUFFER_TARGET_DISPATCH_INDIRECT},
    {sizeof(DispatchCommand), BUFFER_TARGET_DISPATCH_INDIRECT},
    {sizeof(DispatchCommand), BUFFER_TARGET_DISPATCH_INDIRECT}};
// Constant ranges are bound as storage buffers and (material constants) as uniform blocks; the
// uniform target's offset alignment serves both.
BufferBase RenderInterface::s_constantBufferPool[kFrameRingSize] = {
    {4, BUFFER_TARGET_UNIFORM}, {4, BUFFER_TARGET_UNIFORM}, {4, BUFFER_TARGET_UNIFORM},
    {4, BUFFER_TARGET_UNIFORM}, {4, BUFFER_TARGET_UNIFORM}};

Program* RenderInterface::s_program = nullptr;
ComputePipelineState* RenderInterface::s_computePipelineState = nullptr;
GraphicsPipelineState* RenderInterface::s_graphicsPipelineState = nullptr;
bool RenderInterface::s_doubleSided = false;
bool RenderInterface::s_mirrored = false;
bool RenderInterface::s_wireframe = false;
float RenderInterface::s_jitter[2] = {0.0f, 0.0f};
// Counts for the frame in progress: BeginFrame resets them and EndFrame copies them to
// s_lastFrameWork, which then stays unchanged until the next EndFrame.
RenderInterface::WorkCounts RenderInterface::s_frameWork;
FrameProfile::Observer FrameProfile::s_observer = nullptr;
void* FrameProfile::s_observerData = nullptr;
RenderInterface::WorkCounts RenderInterface::s_lastFrameWork;

namespace
{
// Tells AllocateFromRing which indirect binding point to renew after a ring has grown; constants
// have none to renew.
enum RingKind
{
    RING_DRAW_COMMANDS,
    RING_DISPATCH_COMMANDS,
    RING_CONSTANTS,
};

void BindIndirectBuffers(UInt32 slot)
{
    glBindBuffer(GL_DRAW_INDIRECT_BUFFER, RenderInterface::s_drawCommandBufferPool[slot].m_buffer);
    glBindBuffer(GL_DISPATCH_INDIRECT_BUFFER, RenderInterface::s_dispatchCommandBufferPool[slot].m_buffer);
}

// Bump allocation in one ring slot. The ring never wraps within a frame: a slot that
// overflows grows for good, and the ranges handed out before keep their offsets and contents.
BufferRange AllocateFromRing(BufferBase& ring, UInt64 count, RingKind kind)
{
    if (!ring.isCreated())
    {
        FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The per-frame ring is not created");
        return BufferRange();
    }
    const UInt64 capacity = ring.getCapacity();
    // Rounding up can move start past the end: with a capacity of 100, a write offset of 98 and an
    // alignment of 64, start is 128. The min and max of start and capacity below cover that case.
    const UInt64 start = ring.alignOffset(ring.m_writeOffset);
    // An empty request gets a valid position but neither moves the write offset nor grows the
    // ring, even when the ring is full.
    if (count == 0)
        return {&ring, UInt32(start), 0};
    if (start + count <= capacity)
    {
        ring.m_writeOffset = UInt32(start + count);
        return {&ring, UInt32(start), UInt32(count)};
    }

    // Only the part below the write offset holds this frame's ranges. Copying more would let
    // the GPU copy land after, and overwrite, what the CPU writes into the new range.
    const UInt64 needed = ring.alignOffset(std::max(start, capacity) + count);
    // Grows to about one and a half times the need, so that a rising load does not reallocate on
    // each request. With alignment 1, capacity 100, start 90 and count 20, needed is 120, the new
    // capacity is 181 and the first 90 elements are kept.
    const ErrorCode code = ring.grow(needed + (needed + 2) / 2, UInt32(std::min(start, capacity)));
    if (code != 0)
    {
        FW_CALL_FAILED(code, "ring.grow(newCount, start)");
        return BufferRange();
    }
    ring.m_writeOffset = UInt32(start);
    // The indirect binding made in BeginFrame names the buffer from before the growth, so the
    // current m_buffer is bound again for the draws and dispatches that follow.
    if (kind == RING_DRAW_COMMANDS)
        glBindBuffer(GL_DRAW_INDIRECT_BUFFER, ring.m_buffer);
    else if (kind == RING_DISPATCH_COMMANDS)
        glBindBuffer(GL_DISPATCH_INDIRECT_BUFFER, ring.m_buffer);

    UInt32 rangeStart = 0;
    if (ring.allocateBufferRange(UInt32(count), rangeStart) != 0)
        return BufferRange();
    // The draw ID buffer is grown along with the draw command ring. A failure here is reported,
    // but the caller still receives its command range.
    if (kind == RING_DRAW_COMMANDS && VertexDataStore::s_instance != nullptr)
    {
        const ErrorCode drawIdCode = VertexDataStore::s_instance->growDrawIdBuffer();
        if (drawIdCode != 0)
            FW_CALL_FAILED(drawIdCode, "VertexDataStore::s_instance->growDrawIdBuffer()");
    }
    return {&ring, rangeStart, UInt32(count)};
}
} // namespace

// With five slots, frame 12 uses slot 2, and so does frame 17, so a slot rests for four frames
// before it is reused.
UInt32 RenderInterface::GetSlot() { return Application::GetFrameIndex() % kFrameRingSize; }

BufferRange RenderInterface::AllocateDrawCommands(UInt32 count)
{
    return AllocateFromRing(s_drawCommandBufferPool[GetSlot()], count, RING_DRAW_COMMANDS);
}

BufferRange RenderInterface::AllocateDispatchCommands(UInt32 count)
{
    return AllocateFromRing(s_dispatchCommandBufferPool[GetSlot()], count, RING_DISPATCH_COMMANDS);
}

BufferRange RenderInterface::AllocateConstantWords(UInt64 wordCount)
{
    return AllocateFromRing(s_constantBufferPool[GetSlot()], wordCount, RING_CONSTANTS);
}

void RenderInterface::EndFrame()
{
    // The barrier first: the persistently mapped read-backs see a shader's writes only through a
    // barrier issued before the fence that the frame five frames on waits for.
    Internal::FlushMemoryBarrier();
    const UInt32 slot = GetSlot();
    // The fence covers the whole capacity, not just the part used, which matches the range
    // BeginFrame waits on. It has to follow the frame's last command that reads the rings.
    for (BufferBase* ring : {&s_drawCommandBufferPool[slot], &s_dispatchCommandBufferPool[slot], &s_constantBufferPool[slot]})
        ring->insertFence(0, ring->getCapacity());
    s_lastFrameWork = s_frameWork;
}

void RenderInterface::BeginFrame()
{
    const UInt32 slot = GetSlot();
    BindIndirectBuffers(slot);
    for (BufferBase* ring : {&s_drawCommandBufferPool[slot], &s_dispatchCommandBufferPool[slot], &s_constantBufferPool[slot]})
    {
        // The wait comes before the rewind: once the offset is 0, new allocations overwrite
        // commands and constants that the GPU may otherwise still be reading.
        ring->waitForFences(0, ring->getCapacity());
        ring->m_writeOffset = 0;
    }
    GpuScratch::BeginFrame();
    s_frameWork = WorkCounts();
}

ErrorCode Initialize(UInt32 maxDrawCount, UInt32 maxDispatchCount, UInt32 gpuScratchBufferSize)
{
    Application* application = Application::GetInstancePointer();
    if (application == nullptr)
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "No application is running");
    FW_TRY(application->bindResizeWindowCallback(Internal::PresentResources::Callback));
    FW_TRY(Internal::PresentResources::GetInstance().create(application->getWindowWidth(),
                                                            application->getWindowHeight()));
    for (UInt32 i = 0; i < kFrameRingSize; ++i)
        FW_TRY(RenderInterface::s_drawCommandBufferPool[i].create(maxDrawCount, CPU_ACCESS_MODE_WRITE));
    for (UInt32 i = 0; i < kFrameRingSize; ++i)
        FW_TRY(RenderInterface::s_dispatchCommandBufferPool[i].create(maxDispatchCount, CPU_ACCESS_MODE_WRITE));
    for (UInt32 i = 0; i < kFrameRingSize; ++i)
    {
        // 64 words (256 bytes) of constants per draw, computed wide so a large count cannot wrap.
        const UInt64 constantCount = UInt64(64) * maxDrawCount;
        // The largest count that passes is 67,108,863 draws, giving 4,294,967,232 words; one draw
        // more gives 2^32, which the cast to UInt32 below would turn into 0.
        if (constantCount > 0xFFFFFFFFu)
            return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "The constant ring for %u draws exceeds the buffer size limit",
                           maxDrawCount);
        FW_TRY(RenderInterface::s_constantBufferPool[i].create(UInt32(constantCount), CPU_ACCESS_MODE_WRITE));
    }
    BindIndirectBuffers(0);
    FW_TRY(GpuScratch::Create(gpuScratchBufferSize));
    return 0;
}

ErrorCode Terminate()
{
    FW_TRY(Internal::PresentResources::GetInstance().destroy());
    // Unbinds both indirect targets before the ring buffers they may refer to are destroyed.
    glBindBuffer(GL_DRAW_INDIRECT_BUFFER, 0);
    glBindBuffer(GL_DISPATCH_INDIRECT_BUFFER, 0);
    for (UInt32 i = 0; i < kFrameRingSize; ++i)
        FW_TRY(RenderInterface::s_drawCommandBufferPool[i].destroy());
    for (UInt32 i = 0; i < kFrameRingSize; ++i)
        FW_TRY(RenderInterface::s_dispatchCommandBufferPool[i].destroy());
    for (UInt32 i = 0; i < kFrameRingSize; ++i)
        FW_TRY(RenderInterface::s_constantBufferPool[i].destroy());
    FW_TRY(GpuScratch::Destroy());
    return 0;
}

// ---------------------------------------------------------------------------------------
// Asynchronous read-back

void AsyncReadbackState::advance(UInt32 frameIndex)
{
    // The first call only records the frame. Later calls move one step when the frame index
    // differs from the last one seen, so several calls in one frame share an index, and skipped
    // frames count as a single step.
    if (m_index == kNotStarted)
    {
        m_index = 0;
        m_lastFrameIndex = frameIndex;
        return;
    }
    if (frameIndex != m_lastFrameIndex)
    {
        // Wraps to kBufferCount rather than 0, so an index of at least kBufferCount keeps meaning
        // that a full round is done. With three buffers it runs 0, 1, 2, 3, 4, 5, 3, 4; modulo 3
        // the buffer order continues unbroken across the wrap.
        if (++m_index == 2 * kBufferCount)
            m_index = kBufferCount;
        m_lastFrameIndex = frameIndex;
    }
}

// Returns true only when count 4-byte words were copied; otherwise words is left untouched. Call
// it before issuing the frame's GPU write into the buffer at the write index, since that buffer is
// the one read here.
bool GetAsyncReadbackData(AsyncReadbackState& state, BufferBase* const* buffers, UInt32* words, UInt32 count)
{
    // The first buffer stands for the whole set. New buffers are cleared so that a slot the GPU
    // has not written reads as zero, and the state restarts because progress made on earlier
    // buffers says nothing about these.
    if (!buffers[0]->isCreated())
    {
        for (UInt32 i = 0; i < AsyncReadbackState::kBufferCount; ++i)
            if (buffers[i]->create(count, CPU_ACCESS_MODE_READ) == 0)
                RenderInterface::Clear(*buffers[i], 0, buffers[i]->getCapacity());
        state.restart();
    }
    state.advance(Application::GetFrameIndex());
    if (!state.hasResult())
        return false;
    // The buffer next in line for writing holds the oldest result, the one the GPU has had the
    // longest time to finish.
    const BufferBase* buffer = buffers[state.getWriteIndex()];
    // The buffers keep the size given at creation, so a later call with a larger count gets false
    // instead of reading past the mapping.
    if (buffer->m_mappedData == nullptr || buffer->getByteSize() < UInt64(count) * 4)
        return false;
    std::memcpy(words, buffer->m_mappedData, size_t(count) * 4);
    return true;
}

UInt32 GetAsyncReadbackData(AsyncReadbackState& state, BufferBase* const* buffers)
{
    // Stays 0 when no result is ready, so callers cannot tell that case from a zero written by the
    // GPU.
    UInt32 word = 0;
    GetAsyncReadbackData(state, buffers, &word, 1);
    return word;
}
} // namespace Framework::Rendering
