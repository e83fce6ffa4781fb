#include "Framework/Raytracing/TriangleStream.h"

#include "Framework/Raytracing/RaytracingPrograms.h"
#include "Framework/Rendering/GpuPrimitives.h"
#include "Framework/Rendering/GpuScratch.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/RenderInstance.h"

#include <algorithm>

namespace Framework::Raytracing
{
namespace
{
using namespace Rendering;
using Internal::g_triangleCaptureProgram;
using Internal::Whole;
using Rendering::Internal::ResetParameter;
using Rendering::Internal::ToResourceAccess;

// ReduceBounds' groups of 128: enough to keep llvmpipe's threads busy on a large capture, few
// enough that a small one does not pay for hundreds of empty groups.
constexpr UInt32 kBoundsGroupCount = 32;

void SetValue(UInt32 index, UInt32 value) { g_triangleCaptureProgram.setValue(index, &value, 4); }

void Unbind(std::initializer_list<UInt32> indices)
{
    for (const UInt32 index : indices)
        ResetParameter(g_triangleCaptureProgram, index);
}
} // namespace

TriangleStream::TriangleStream() : m_typeRecord(&GetTypeRecord<TriangleStream>()) {}

TriangleStream::~TriangleStream() { destroy(); }

ErrorCode TriangleStream::create()
{
    FW_TRY(m_aabbBuffer.create(1));
    FW_TRY(m_shapeBuffer.create(maxShapeCount));
    FW_TRY(m_meshDataBuffer.create(maxShapeCount));
    FW_TRY(createTriangleBuffers(maxTriangleCount));
    FW_TRY(m_triangleCountBuffer.create(1));
    FW_TRY(clear());
    return 0;
}

ErrorCode TriangleStream::destroy()
{
    m_shapeCount = 0;
    m_shapeInstanceIds.clear();
    FW_TRY(m_aabbBuffer.destroy());
    FW_TRY(m_shapeBuffer.destroy());
    FW_TRY(m_meshDataBuffer.destroy());
    FW_TRY(m_minBoundsXBuffer.destroy());
    FW_TRY(m_minBoundsYBuffer.destroy());
    FW_TRY(m_minBoundsZBuffer.destroy());
    FW_TRY(m_maxBoundsXBuffer.destroy());
    FW_TRY(m_maxBoundsYBuffer.destroy());
    FW_TRY(m_maxBoundsZBuffer.destroy());
    FW_TRY(m_triangleBuffer.destroy());
    FW_TRY(m_triangleCountBuffer.destroy());
    for (UInt32 i = 0; i < AsyncReadbackState::kBufferCount; ++i)
        FW_TRY(m_asyncReadbackBuffers[i].destroy());
    return 0;
}

ErrorCode TriangleStream::clear()
{
    if (!m_triangleCountBuffer.isCreated())
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The triangle stream was not created properly");
    m_shapeCount = 0;
    m_shapeInstanceIds.clear();
    FW_TRY(RenderInterface::Clear(m_aabbBuffer));
    FW_TRY(RenderInterface::Clear(m_triangleCountBuffer));
    return 0;
}

UInt64 TriangleStream::GrowCapacity(UInt64 need, UInt64 maxBlockBytes)
{
    return GrowCapacityForNeed(need, maxBlockBytes / sizeof(TriangleRecord));
}

// The six bounds buffers and the triangles, at the capacity `maxTriangleCount`.
ErrorCode TriangleStream::createTriangleBuffers(UInt32 maxTriangleCount)
{
    FW_TRY(m_minBoundsXBuffer.create(maxTriangleCount));
    FW_TRY(m_minBoundsYBuffer.create(maxTriangleCount));
    FW_TRY(m_minBoundsZBuffer.create(maxTriangleCount));
    FW_TRY(m_maxBoundsXBuffer.create(maxTriangleCount));
    FW_TRY(m_maxBoundsYBuffer.create(maxTriangleCount));
    FW_TRY(m_maxBoundsZBuffer.create(maxTriangleCount));
    FW_TRY(m_triangleBuffer.create(maxTriangleCount));
    return 0;
}

ErrorCode TriangleStream::capture(const RenderInstance* instanceBuffer, UInt32 instanceCount)
{
    if (!m_triangleCountBuffer.isCreated())
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The triangle stream was not created properly");
    if (instanceCount == 0)
        return 0;
    if (instanceBuffer == nullptr)
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "No render instances were supplied for %u instances", instanceCount);
    // The draw reads its vertices and draw ids through the store's vertex array.
    if (VertexDataStore::s_instance == nullptr)
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The vertex data store was not created properly");

    // Shapes past the records' capacity could not be traced back to their instances: they are
    // left out, so the shape count never names a record that does not exist.
    const UInt32 room = maxShapeCount > m_shapeCount ? maxShapeCount - m_shapeCount : 0;
    if (instanceCount > room)
    {
        FW_WARN("The triangle stream holds at most %u shapes; %u of %u instances are left out", maxShapeCount,
                instanceCount - room, instanceCount);
        instanceCount = room;
        if (instanceCount == 0)
            return 0;
    }

    // A failed capture leaves the shapes as they were: traces must not see shapes whose records
    // were never written.
    const UInt32 shapeCount = m_shapeCount;
    const UInt32 recorded = std::min(m_shapeInstanceIds.size(), shapeCount);
    if (!m_shapeInstanceIds.resize(shapeCount + instanceCount))
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to record the instances of %u shapes", shapeCount + instanceCount);
    for (UInt32 i = recorded; i < shapeCount; ++i)
        m_shapeInstanceIds[i] = -1; // shapes counted without a capture
    for (UInt32 i = 0; i < instanceCount; ++i)
        m_shapeInstanceIds[shapeCount + i] = instanceBuffer[i].m_instanceId;
    const ErrorCode code = recordCapture(instanceBuffer, instanceCount);
    if (code != 0)
    {
        m_shapeCount = shapeCount;
        m_shapeInstanceIds.resize(shapeCount);
    }
    return code;
}

ErrorCode TriangleStream::recordCapture(const RenderInstance* instanceBuffer, UInt32 instanceCount)
{
    const Rendering::Internal::ScopedRenderState renderState;
    Internal::TriangleCaptureProgram& program = g_triangleCaptureProgram;
    const Internal::ScopedParameterReset parameterReset(program);
    RenderInterface::s_program = &program;

    const BufferRange drawCommandBuffer = RenderInterface::AllocateDrawCommands(instanceCount);
    const BufferRange constantBuffer = RenderInterface::AllocateConstantBuffer<Stride64>(instanceCount);
    if (drawCommandBuffer.m_count != instanceCount || constantBuffer.getMappedData() == nullptr)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the draw commands and constants of %u instances",
                       instanceCount);
    FW_TRY(RenderPass::WriteDrawCommands(drawCommandBuffer, constantBuffer, instanceBuffer));

    // The need the kernels reported five frames ago; the buffers are made anew when it does not
    // fit. The capacity is capped where the triangle buffer would outgrow a storage block.
    const UInt32 need = GetAsyncReadbackData(m_readbackCounter, m_asyncReadbackBuffers);
    if (need > getCapacity())
    {
        const UInt64 capacity = GrowCapacity(need, GetMaxStorageBlockSize());
        if (capacity < UInt64(need) + (UInt64(need) + 1) / 2)
            FW_WARN("The triangle stream needs %u triangles but holds at most %llu; the rest are dropped", need,
                    static_cast<unsigned long long>(capacity));
        if (capacity > getCapacity())
            FW_TRY(createTriangleBuffers(UInt32(capacity)));
    }

    BufferRange triangleBlockBuffer, triangleOffsetBuffer;
    FW_TRY(GpuScratch::Allocate<Stride4>(triangleBlockBuffer, instanceCount));
    FW_TRY(GpuScratch::Allocate<Stride4>(triangleOffsetBuffer, 1));

    program.setResource(program.DrawCommandBuffer, ToResourceAccess(drawCommandBuffer));
    program.setResource(program.MeshDataBuffer, ToResourceAccess(constantBuffer));
    program.setResource(program.RWShapeBuffer, Whole(m_shapeBuffer));
    program.setResource(program.RWMeshDataBuffer, Whole(m_meshDataBuffer));
    program.setResource(program.RWTriangleBlockBuffer, ToResourceAccess(triangleBlockBuffer));
    program.setResource(program.RWTriangleCountBuffer, Whole(m_triangleCountBuffer));
    program.setResource(program.TriangleOffsetBuffer, ToResourceAccess(triangleOffsetBuffer));
    SetValue(program.MaxTriangleCount, getCapacity());
    SetValue(program.ShapeCount, m_shapeCount);
    SetValue(program.Count, instanceCount);
    m_shapeCount += instanceCount;

    // From here the count buffer counts this capture's triangles only.
    FW_TRY(RenderInterface::Copy(*triangleOffsetBuffer.getBuffer(), triangleOffsetBuffer.m_start, m_triangleCountBuffer, 0, 1));
    FW_TRY(RenderInterface::Clear(m_triangleCountBuffer));

    // One group walks all instances, so that the blocks follow the instances' order.
    Internal::UseKernel(Internal::GetKernelAllocateTriangleBlocks());
    FW_TRY(RenderInterface::Dispatch(1, 1, 1));
    Unbind({program.RWShapeBuffer, program.RWMeshDataBuffer, program.RWTriangleBlockBuffer});

    // The need goes to this frame's read-back buffer (a scratch word when the ring could not be
    // made, since the same kernel also cuts the count to what fits).
    BufferBase& readbackBuffer = m_asyncReadbackBuffers[m_readbackCounter.getWriteIndex()];
    BufferRange readbackTarget = {&readbackBuffer, 0, 0};
    if (!readbackBuffer.isCreated())
        FW_TRY(GpuScratch::Allocate<Stride4>(readbackTarget, 1));
    program.setResource(program.RWAsyncReadbackBuffer, ToResourceAccess(readbackTarget));
    Internal::UseKernel(Internal::GetKernelCheckForTriangleStreamOverflow());
    FW_TRY(RenderInterface::Dispatch(1, 1, 1));
    Unbind({program.RWAsyncReadbackBuffer, program.RWTriangleCountBuffer});

    program.setResource(program.RWTriangleBuffer, Whole(m_triangleBuffer));
    program.setResource(program.TriangleBlockBuffer, ToResourceAccess(triangleBlockBuffer));
    program.setResource(program.TriangleCountBuffer, Whole(m_triangleCountBuffer));
    program.setResource(program.RWMinBoundsXBuffer, Whole(m_minBoundsXBuffer));
    program.setResource(program.RWMinBoundsYBuffer, Whole(m_minBoundsYBuffer));
    program.setResource(program.RWMinBoundsZBuffer, Whole(m_minBoundsZBuffer));
    program.setResource(program.RWMaxBoundsXBuffer, Whole(m_maxBoundsXBuffer));
    program.setResource(program.RWMaxBoundsYBuffer, Whole(m_maxBoundsYBuffer));
    program.setResource(program.RWMaxBoundsZBuffer, Whole(m_maxBoundsZBuffer));
    RenderInterface::s_graphicsPipelineState = Internal::GetKernelCaptureTriangles()->m_graphicsPipelineState;
    FW_TRY(RenderInterface::Submit(drawCommandBuffer));
    Unbind({program.RWTriangleBuffer, program.RWMinBoundsXBuffer, program.RWMinBoundsYBuffer, program.RWMinBoundsZBuffer,
            program.RWMaxBoundsXBuffer, program.RWMaxBoundsYBuffer, program.RWMaxBoundsZBuffer});

    // The capture's box: ReduceBounds' groups each reduce their share of the six buffers, the
    // resolve reduces the groups.
    BufferRange boundsPartialBuffer;
    FW_TRY(GpuScratch::Allocate<Stride4>(boundsPartialBuffer, 6 * kBoundsGroupCount));
    program.setResource(program.MinBoundsXBuffer, Whole(m_minBoundsXBuffer));
    program.setResource(program.MinBoundsYBuffer, Whole(m_minBoundsYBuffer));
    program.setResource(program.MinBoundsZBuffer, Whole(m_minBoundsZBuffer));
    program.setResource(program.MaxBoundsXBuffer, Whole(m_maxBoundsXBuffer));
    program.setResource(program.MaxBoundsYBuffer, Whole(m_maxBoundsYBuffer));
    program.setResource(program.MaxBoundsZBuffer, Whole(m_maxBoundsZBuffer));
    program.setResource(program.RWTriangleCountBuffer, Whole(m_triangleCountBuffer));
    program.setResource(program.BoundsPartialBuffer, ToResourceAccess(boundsPartialBuffer));
    SetValue(program.BoundsGroupCount, kBoundsGroupCount);
    Internal::UseKernel(Internal::GetKernelReduceBounds());
    FW_TRY(RenderInterface::Dispatch(kBoundsGroupCount, 1, 1));

    program.setResource(program.RWAABBBuffer, Whole(m_aabbBuffer));
    Internal::UseKernel(Internal::GetKernelResolveTriangleStream());
    FW_TRY(RenderInterface::Dispatch(1, 1, 1));
    return 0;
}
} // namespace Framework::Raytracing
