// The tracing half of the brickmap: one batch of rays through the grid of the last build, by one
// program whose switches choose the query (any or closest) and where the batch's range comes from.

#include "Framework/Raytracing/Brickmap.h"

#include "Framework/Raytracing/Ray.h"
#include "Framework/Raytracing/RaytracingPrograms.h"
#include "Framework/Raytracing/TriangleStream.h"
#include "Framework/Rendering/GpuPrimitives.h"

#include <algorithm>

namespace Framework::Raytracing
{
namespace
{
using namespace Rendering;
using Internal::UseKernel;
using Internal::Whole;

} // namespace

// Occlusion queries and closest-hit queries share traceRays; only this switch tells them apart, so
// it must be set before traceRays picks its kernel. The scoped object lives until the return,
// including the early one inside FW_TRY. The results are 4-byte RAY_OCCLUDED or RAY_NOT_OCCLUDED
// words, not RayHit records.
ErrorCode Brickmap::intersectAny(const BufferBase& rays, BufferBase& hits, const BufferBase* count, const BufferBase* offset)
{
    const ScopedContextSwitch occlusionQuery(Internal::g_occlusionQuerySwitch, true);
    FW_TRY(traceRays(rays, hits, count, offset));
    return 0;
}

ErrorCode Brickmap::intersectClosest(const BufferBase& rays, BufferBase& hits, const BufferBase* count,
                                     const BufferBase* offset)
{
    // Set to false explicitly, so that a value left on by an enclosing scope cannot turn this into
    // an occlusion query.
    const ScopedContextSwitch occlusionQuery(Internal::g_occlusionQuerySwitch, false);
    FW_TRY(traceRays(rays, hits, count, offset));
    return 0;
}

// Takes the ignored shapes by reference, so the range itself must exist; traceRays still refuses
// one whose buffer is null. The plain closest query passes no range and leaves HAS_IGNORED_SHAPES
// off.
ErrorCode Brickmap::intersectClosestIgnoring(const BufferBase& rays, BufferBase& hits, const BufferBase* count,
                                             const BufferBase* offset, const BufferRange& ignoredShapes)
{
    const ScopedContextSwitch occlusionQuery(Internal::g_occlusionQuerySwitch, false);
    FW_TRY(traceRays(rays, hits, count, offset, &ignoredShapes));
    return 0;
}

// Checks the inputs, sets the switches, binds the buffers and then takes one of two routes: an
// indirect dispatch when the number of rays lives in a GPU buffer, or direct chunks over the whole
// ray buffer. A null count, offset or ignoredShapes means that the option is not used.
ErrorCode Brickmap::traceRays(const BufferBase& rays, BufferBase& hits, const BufferBase* count, const BufferBase* offset,
                              const BufferRange* ignoredShapes)
{
    // A stream destroyed since the build leaves nothing to trace against either.
    if (m_builtTriangleStream == nullptr || !m_builtTriangleStream->getTriangleBuffer().isCreated())
        return FW_FAIL(ERROR_CODE_INVALID_OPERATION, "The brickmap was not built properly, cannot trace the rays!");
    // Only whole 32-byte records count: a 100-byte buffer holds 3 rays and its last 4 bytes are
    // ignored. The clamp comes before the cast, so a huge buffer cannot wrap to a small count.
    const UInt32 rayCount = static_cast<UInt32>(std::min<UInt64>(rays.getByteSize() / sizeof(Ray), 0xFFFFFFFFu));
    // An empty ray buffer is accepted without a hit buffer, since nothing would be written to it.
    if ((rayCount != 0 && !hits.isCreated()) || (count != nullptr && !count->isCreated()) ||
        (offset != nullptr && !offset->isCreated()) || (ignoredShapes != nullptr && ignoredShapes->getBuffer() == nullptr))
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT,
                       "The result, count, offset or ignored-shape buffer of the rays was not created properly");

    // Each switch mirrors whether its optional pointer was given, so the chosen kernel variant
    // matches the buffers bound below. The scopes must outlast the dispatch at the end of the
    // method.
    const ScopedContextSwitch hasCount(Internal::g_hasCountSwitch, count != nullptr);
    const ScopedContextSwitch hasOffset(Internal::g_hasOffsetSwitch, offset != nullptr);
    const ScopedContextSwitch isIrregular(Internal::g_isIrregularSwitch, m_isIrregular);
    const ScopedContextSwitch hasIgnoredShapes(Internal::g_hasIgnoredShapesSwitch, ignoredShapes != nullptr);
    const Rendering::Internal::ScopedRenderState renderState;
    Internal::BrickmapTraceProgram& program = Internal::g_brickmapTraceProgram;
    // The program is one global object shared by every trace. Without the reset, an optional
    // buffer bound here could still be bound in a later trace that does not pass one.
    const Internal::ScopedParameterReset parameterReset(program);
    RenderInterface::s_program = &program;

    program.setResource(program.BrickBuffer, Whole(m_brickBuffer));
    program.setResource(program.VoxelBuffer, Whole(m_voxelBuffer));
    // The cell and voxel-brick buffers do not exist after every build, so each is bound only if it
    // was created.
    if (m_voxelCellBuffer.isCreated())
        program.setResource(program.VoxelCellBuffer, Whole(m_voxelCellBuffer));
    if (m_voxelBrickBuffer.isCreated())
        program.setResource(program.VoxelBrickBuffer, Whole(m_voxelBrickBuffer));
    program.setResource(program.VoxelCountBuffer, Whole(m_voxelCountBuffer));
    program.setResource(program.VoxelTriangleBuffer, Whole(m_voxelTriangleBuffer));
    program.setResource(program.VoxelConfigBuffer, Whole(m_voxelConfigBuffer));
    // The triangles are read from the stream itself, not from a copy in the brickmap, which is why
    // the stream must still exist at this point.
    program.setResource(program.TriangleBuffer, Whole(m_builtTriangleStream->getTriangleBuffer()));
    program.setResource(program.RayBuffer, Whole(rays));
    if (count != nullptr)
        program.setResource(program.RayCountBuffer, Whole(*count));
    if (offset != nullptr)
        program.setResource(program.RayOffsetBuffer, Whole(*offset));
    program.setResource(program.RayHitBuffer, Whole(hits));
    if (ignoredShapes != nullptr)
        program.setResource(program.IgnoredShapeBuffer, Rendering::Internal::ToResourceAccess(*ignoredShapes));
    // This is the capacity of the ray buffer. When a count buffer is given, the real number is
    // known only on the GPU and this value serves as its upper limit.
    program.setValue(program.RayCount, &rayCount, 4);
    const UInt32 firstThread = 0;
    program.setValue(program.DispatchIndex, &firstThread, 4);

    // The last capture found no instance: every ray in range misses, whatever the buffers hold.
    Kernel* kernel = m_builtTriangleStream->getShapeCount() != 0 ? Internal::GetKernelTraceRays()
                                                                  : Internal::GetKernelFillWithMisses();
    if (count != nullptr)
    {
        const BufferRange dispatchCommandBuffer = RenderInterface::AllocateDispatchCommands(1);
        if (dispatchCommandBuffer.m_count != 1)
            return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the dispatch command of the trace");
        const UInt32 dispatchIndex = dispatchCommandBuffer.m_start;
        // The group size is needed to turn rays into groups: at 64 threads per group, 130 rays
        // take 3 groups. The trace kernel is made current only afterwards, directly before the
        // dispatch that relies on it.
        FW_TRY(WriteIndirectArgs(*count, offset, rayCount, kernel->getLocalWorkSize()[0], dispatchCommandBuffer));
        UseKernel(kernel);
        FW_TRY(RenderInterface::DispatchIndirect(dispatchIndex));
        return 0;
    }

    // Without a count every ray is traced, in chunks.
    return Rendering::Internal::DispatchInChunks(kernel, rayCount, [&](UInt32 firstThread) {
        // Thread ids start at zero again in each chunk, so the kernel needs the chunk's first
        // thread to find its rays. At 64 threads per group, 65535 groups cover 4194240 rays; a
        // larger batch needs more than one chunk.
        program.setValue(program.DispatchIndex, &firstThread, 4);
    });
}
} // namespace Framework::Raytracing
