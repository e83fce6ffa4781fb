/*
 * Turns the frame's queued alpha samples into colour with three compute passes, and keeps the
 * queue large enough for later frames. FlushQueue takes a dispatch command and two scratch
 * textures, fetches an older sample count from the read-back ring, hands over to Resolve, then
 * grows the queue if needed and zeroes the counter. Resolve binds the shared program's parameters
 * and runs clear, build and resolve in that order, each pass using what the one before it wrote.
 * The queue, counter and ring are static, so Initialize has to run before the first flush.
 */
#include "Framework/Rendering/AlphaResolve.h"

#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/GeometryBufferProgram.h"
#include "Framework/Rendering/GpuPrimitives.h"
#include "Framework/Rendering/GpuScratch.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/TextureCache.h"

#include <algorithm>

namespace Framework::Rendering
{
namespace Internal
{
StorageBuffer<AlphaSample> AlphaResolve::s_alphaSampleBuffer;
StorageBuffer<UInt32> AlphaResolve::s_alphaSampleCountBuffer;
StorageBuffer<UInt32> AlphaResolve::s_asyncReadbackBuffers[AsyncReadbackState::kBufferCount];
AsyncReadbackState AlphaResolve::s_asyncReadbackState;

// Comparing the capacity also catches a queue that had grown: it is replaced by one of 1920 x 1080
// = 2,073,600 samples, 16,588,800 bytes at 8 bytes each. The counter is made anew on every call,
// with 0 as its initial data.
ErrorCode AlphaResolve::Initialize()
{
    // The queue starts over at its first size. One already there is kept: the count below empties
    // it, and making its 16 MiB anew at every resize costs a fresh zero-filled allocation.
    if (!s_alphaSampleBuffer.isCreated() || s_alphaSampleBuffer.getCapacity() != kInitialSampleCount)
        FW_TRY(s_alphaSampleBuffer.create(kInitialSampleCount));
    const UInt32 clearValue = 0;
    FW_TRY(s_alphaSampleCountBuffer.create(1, CPU_ACCESS_MODE_NONE, &clearValue));
    return 0;
}

ErrorCode AlphaResolve::Terminate()
{
    FW_TRY(s_alphaSampleBuffer.destroy());
    FW_TRY(s_alphaSampleCountBuffer.destroy());
    for (UInt32 i = 0; i < AsyncReadbackState::kBufferCount; ++i)
        FW_TRY(s_asyncReadbackBuffers[i].destroy());
    return 0;
}

// The half is rounded up: with a capacity of 2,073,600 and a count of 3,000,001 the result is
// 3,000,001 + 1,500,001 = 4,500,002, provided the block limit allows it.
UInt64 AlphaResolve::GetGrownCapacity(UInt64 capacity, UInt64 readback, UInt64 maxBlockBytes)
{
    if (readback <= capacity)
        return capacity;
    const UInt64 grown = readback + ((readback + 1) >> 1);
    // The outer max keeps the result from falling below the present capacity when the block limit
    // allows less than that.
    return std::max(capacity, std::min(grown, maxBlockBytes / sizeof(AlphaSample)));
}
} // namespace Internal

namespace
{
using Queue = Internal::AlphaResolve;
using namespace GeometryBufferKernels;

// Both flags are set at the first warning and not cleared here, so a condition that lasts for many
// frames is logged once.
bool g_capReported = false;
bool g_scratchReported = false;

// The result holds the texture's address, not a copy, so the texture must outlive the binding.
ShaderResourceAccess Sampled(const TextureBase& texture)
{
    return ShaderResourceAccess{&texture, &SamplerState::s_nearestSamplerState, 0, 0, 0};
}


// Width and height are in pixels; the kernel converts them to work groups. The program's
// parameters must be set before the call, since only the pipeline state is chosen here.
ErrorCode DispatchOverImage(Kernel* kernel, UInt32 width, UInt32 height)
{
    RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
    const UInt32 numGroupsX = kernel->calculateNumGroupsX(width);
    const UInt32 numGroupsY = kernel->calculateNumGroupsY(height);
    if (const ErrorCode code = RenderInterface::Dispatch(numGroupsX, numGroupsY, 1); code != 0)
        return FW_CALL_FAILED(code, "RenderInterface::Dispatch(numGroupsX, numGroupsY, 1)");
    return 0;
}

// The three kernels: mask cleared and colour copied (with the read-back count and the indirect
// arguments), the mask built from the samples, the colour resolved back into the image.
ErrorCode Resolve(Texture2D& mask, Texture2D& output, const BufferRange& dispatchCommandBuffer, UInt32 capacity)
{
    AlphaResolveProgram& program = g_alphaResolveProgram;
    Texture2D& depth = GeometryBuffer::Get(GBUFFER_DEPTH);
    Texture2D& color = GeometryBuffer::Get(GBUFFER_COLOR);
    const UInt32 width = color.m_width;
    const UInt32 height = color.m_height;

    // This frame's count goes where GetAsyncReadbackData read five flushes ago (a scratch word
    // when the ring could not be made).
    BufferRange readbackTarget{&Queue::s_asyncReadbackBuffers[Queue::s_asyncReadbackState.getWriteIndex()], 0, 0};
    if (!readbackTarget.getBuffer()->isCreated())
        FW_TRY(GpuScratch::Allocate<Stride4>(readbackTarget, 1));

    // The group size comes from the build kernel although the clear kernel runs first: the clear
    // pass writes the indirect arguments with which the build pass is dispatched.
    const UInt32 groupSize = GetKernelBuildAlphaMask()->getLocalWorkSize()[0];
    const UInt32 dimensions[2] = {width, height};
    program.setResource(program.DepthBuffer, Sampled(depth));
    program.setResource(program.InputBuffer, Sampled(color));
    program.setResource(program.AlphaSampleBuffer, Whole(Queue::s_alphaSampleBuffer));
    program.setResource(program.AlphaSampleCountBuffer, Whole(Queue::s_alphaSampleCountBuffer));
    program.setResource(program.AsyncReadbackBuffer, Internal::ToResourceAccess(readbackTarget));
    program.setResource(program.DispatchCommandBuffer, Internal::ToResourceAccess(dispatchCommandBuffer));
    program.setResource(program.AlphaMaskBuffer, Whole(mask));
    program.setResource(program.OutputBuffer, Whole(output));
    program.setValue(program.GroupSize, &groupSize, 4);
    program.setValue(program.BufferDimensions, dimensions, sizeof(dimensions));
    // The counter can run past the end of the queue, so the kernels get the capacity as well as
    // the count.
    program.setValue(program.MaxAlphaSampleCount, &capacity, 4);
    FW_TRY(DispatchOverImage(GetKernelClearAlphaMask(), width, height));

    // Both buffers were outputs of the clear pass only. The command buffer is next read as the
    // source of the indirect arguments, so it should no longer be bound as a shader resource.
    program.resetParameter(program.AsyncReadbackBuffer);
    program.resetParameter(program.DispatchCommandBuffer);
    RenderInterface::s_computePipelineState = GetKernelBuildAlphaMask()->m_computePipelineState;
    const UInt32 dispatchIndex = dispatchCommandBuffer.m_start;
    if (const ErrorCode code = RenderInterface::DispatchIndirect(dispatchIndex); code != 0)
        return FW_CALL_FAILED(code, "RenderInterface::DispatchIndirect(dispatchIndex)");

    GeometryBuffer::Get(GBUFFER_COLOR);
    // The roles swap here: the clear pass copied the colour into the scratch output, so the last
    // pass reads that copy and writes the real colour image, never sampling the image it is
    // writing.
    program.setResource(program.InputBuffer, Sampled(output));
    program.setResource(program.OutputBuffer, Whole(color));
    return DispatchOverImage(GetKernelResolveAlphaMask(), width, height);
}
} // namespace

// Locals go in reverse order on return: first the two scratch textures, then the parameter reset,
// then the render state. A failed resolve returns before the growth and the counter clear.
ErrorCode AlphaResolve::FlushQueue()
{
    const Internal::ScopedRenderState renderState;
    AlphaResolveProgram& program = g_alphaResolveProgram;
    // Every record goes back to its declared state on every way out: none keeps pointing at a
    // scratch texture that went back to the cache.
    struct ParameterReset
    {
        ~ParameterReset() { g_alphaResolveProgram.reflect(); }
    } parameterReset;
    RenderInterface::s_program = &program;

    const BufferRange dispatchCommandBuffer = RenderInterface::AllocateDispatchCommands(1);
    const Texture2D& color = GeometryBuffer::Get(GBUFFER_COLOR);
    GeometryBuffer::Get(GBUFFER_DEPTH);
    const ScratchTexture<Texture2D> mask =
        DispenseScratchTexture<Texture2D>(color.m_width, color.m_height, TEXEL_FORMAT_R32UI);
    const ScratchTexture<Texture2D> output =
        DispenseScratchTexture<Texture2D>(color.m_width, color.m_height, TEXEL_FORMAT_RGBA16F);

    // Taken before any growth, because this frame's samples were appended to a queue of this size.
    const UInt32 capacity = Queue::s_alphaSampleBuffer.getCapacity();
    // This has to come before Resolve, which writes the new count into the ring slot just read.
    const UInt32 readback = GetAsyncReadbackData(Queue::s_asyncReadbackState, Queue::s_asyncReadbackBuffers);
    // Equals the capacity whenever the older count fitted, which makes the growth block below a
    // no-op.
    const UInt64 maxSampleCount = std::max<UInt64>(capacity, readback);

    if (dispatchCommandBuffer.m_count != 1)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the dispatch command of the alpha resolve");
    if (mask.isValid() && output.isValid())
        FW_TRY(Resolve(*mask, *output, dispatchCommandBuffer, capacity));
    else if (!g_scratchReported)
    {
        // Resolving through the empty texture would blacken the image: it is left as drawn.
        g_scratchReported = true;
        FW_WARN("The alpha resolve is skipped while its %ux%u scratch textures cannot be had", color.m_width,
                color.m_height);
    }

    // Growth waits until the passes have been issued, because create() replaces the storage that
    // holds this frame's samples.
    if (capacity < maxSampleCount)
    {
        // A buffer also holds less than 2 GiB, whatever a block may.
        const UInt64 maxBytes = std::min<UInt64>(GetMaxStorageBlockSize(), 0x7FFFFFFFu);
        const UInt64 grown = Queue::GetGrownCapacity(capacity, maxSampleCount, maxBytes);
        // A result below one and a half times the count means the byte limit cut it. For example,
        // 200,000,000 samples ask for 300,000,000, but 0x7FFFFFFF bytes hold only 268,435,455.
        if (grown < maxSampleCount + ((maxSampleCount + 1) >> 1) && !g_capReported)
        {
            g_capReported = true;
            FW_WARN("The alpha-resolve queue was asked for %llu samples and holds at most %llu; the rest are left out",
                    static_cast<unsigned long long>(maxSampleCount), static_cast<unsigned long long>(grown));
        }
        // At the limit the result equals the capacity, and the buffer is not remade on every
        // flush.
        if (grown > capacity)
        {
            // Empty at this point: nothing is lost.
            if (const ErrorCode code = Queue::s_alphaSampleBuffer.create(UInt32(grown)); code != 0)
                return FW_CALL_FAILED(code, "s_alphaSampleBuffer.create(maxSampleCount + ((maxSampleCount + 1) >> 1))");
        }
    }
    // Cleared even when the resolve was skipped, so that this frame's samples do not carry over
    // into the next one.
    if (const ErrorCode code = RenderInterface::Clear(Queue::s_alphaSampleCountBuffer); code != 0)
        return FW_CALL_FAILED(code, "RenderInterface::Clear(s_alphaSampleCountBuffer)");
    return 0;
}
} // namespace Framework::Rendering
