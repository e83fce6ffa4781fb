// Vertex normals of a mesh's dynamic stream recomputed on the GPU after its vertices moved: every
// triangle adds its normal into accumulators of its three vertices, then every vertex takes the
// normalised sum.

#include "Framework/Geometry/Geometry.h"
#include "Framework/Geometry/Internal/GeometryProgram.h"
#include "Framework/Geometry/Internal/MeshStreams.h"

#include "Framework/Rendering/GpuPrimitives.h"
#include "Framework/Rendering/GpuScratch.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/RenderPass.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/DynamicMeshes.h"
#include "Framework/Scene/RenderInstance.h"
#include "Framework/Scene/Scene.h"
#include "Framework/ThreadPool.h"

#include <algorithm>
#include <atomic>

namespace Framework::Geometry
{
namespace
{
using namespace Rendering;
using Rendering::Internal::ToResourceAccess;
using Geometry::Internal::DynamicStreamOf;

constexpr UInt32 kNoId = 0xFFFFFFFFu;

struct GenerateNormalsProgram : Geometry::Internal::GeometryProgram<GenerateNormalsProgram>
{
    static constexpr const char* kProgramName = "GenerateNormals";
    ShaderParameterIndex ShapeBuffer{this, "ShapeBuffer"};
    ShaderParameterIndex IndexBuffer{this, "IndexBuffer"};
    ShaderParameterIndex VertexBuffer{this, "VertexBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex VertexNormalBuffer{this, "VertexNormalBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex ProceduralMeshBuffer{this, "ProceduralMeshBuffer"};
    ShaderParameterIndex ProceduralMeshIndex{this, "ProceduralMeshIndex"};
    ShaderParameterIndex VertexCount{this, "VertexCount"};
    ShaderParameterIndex IndexCount{this, "IndexCount"};
};
GenerateNormalsProgram s_generateNormalsProgram;
FW_DECLARE_KERNEL(AccumulateNormals, 128, 1, 1)
FW_DECLARE_KERNEL(ResolveNormals, 128, 1, 1)

// The per-draw-record CPU part: a shape record {first index, base vertex, index count, 0} and a
// dispatch command each, or, for meshes whose counts only the GPU knows, an entry of the list the
// dispatch encoder completes from the procedural-mesh buffer.
struct NormalRecordFill
{
    const RenderInstance* m_records;
    DispatchCommand* m_commands;
    UInt32* m_shapes;
    GeneratedMeshDraw* m_proceduralList;
    UInt32 m_localSize;
    std::atomic<UInt32> m_proceduralCount{0};
};

// Runs on the workers: writes only record i's shape and command and takes a list entry with one
// atomic increment; the scene tables are only read.
void FillNormalRecord(NormalRecordFill* fill, UInt32 i)
{
    const RenderInstance& record = fill->m_records[i];
    const UInt32 meshId = static_cast<UInt32>(record.m_meshId);
    const DynamicMeshRange stream = meshId != kNoId ? DynamicStreamOf(meshId) : DynamicMeshRange{};
    const UInt32* proceduralIndex = meshId != kNoId ? g_generatedMeshes.find(meshId) : nullptr;
    const bool fromStream = stream.m_indexCount != 0;

    UInt32* shape = fill->m_shapes + 4 * i;
    DispatchCommand& command = fill->m_commands[i];
    shape[0] = fromStream ? stream.m_indexStart : record.m_firstIndex;
    shape[1] = fromStream ? stream.m_vertexStart : record.m_baseVertex;
    shape[3] = 0;
    if (proceduralIndex != nullptr && *proceduralIndex != kNoId)
    {
        // The encoder writes the command and the shape's index count from the GPU's counts.
        const UInt32 n = fill->m_proceduralCount.fetch_add(1, std::memory_order_relaxed);
        fill->m_proceduralList[n] = {i, *proceduralIndex};
        return;
    }
    const UInt32 count = fromStream ? stream.m_indexCount : record.m_indexCount;
    shape[2] = count;
    command = {(count / 3 + fill->m_localSize - 1) / fill->m_localSize, 1, 1};
}
} // namespace

ErrorCode GeometrySystem::regenerateNormals(const Mesh& mesh)
{
    // Only geometry written this frame is rewritten. Without a stream (its displacer could get no
    // storage) the base vertex 0 of the empty stream names another mesh's block, and the mesh's
    // own vertices are its source geometry, which keeps its normals.
    const DynamicMeshRange stream = DynamicStreamOf(mesh.m_id);
    if (stream.m_indexCount == 0)
        return ERROR_CODE_NONE;
    VertexDataStore* store = VertexDataStore::s_instance;
    if (store == nullptr)
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The vertex data store was not created");

    const RenderInstance record = Scene::MakeRenderInstance(mesh);
    const Rendering::Internal::ScopedRenderState renderState;
    const BufferRange dispatchCommandBuffer = RenderInterface::AllocateDispatchCommands(1);
    const BufferRange shapes = RenderInterface::AllocateConstantBuffer<Stride16>(1);

    const UInt32 vertexCount = store->m_vertexBlocks.sizeAt(stream.m_vertexStart);
    const BufferRange vertexNormalBuffer = GpuScratch::Allocate<Stride4>(2 * vertexCount);
    if (vertexNormalBuffer.getBuffer() == nullptr)
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "The supplied range is not a buffer object");
    if (const ErrorCode code = RenderInterface::Clear(vertexNormalBuffer); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Clear(vertexNormalBuffer)");

    Kernel* accumulate = GetKernelAccumulateNormals();
    Kernel* resolve = GetKernelResolveNormals();
    NormalRecordFill fill;
    fill.m_records = &record;
    fill.m_localSize = std::max(1u, accumulate->getLocalWorkSize()[0]);
    const BufferRange proceduralList = RenderInterface::AllocateConstantBuffer<Stride8>(dispatchCommandBuffer.m_count);
    fill.m_commands = static_cast<DispatchCommand*>(dispatchCommandBuffer.getMappedData());
    fill.m_shapes = static_cast<UInt32*>(shapes.getMappedData());
    fill.m_proceduralList = static_cast<GeneratedMeshDraw*>(proceduralList.getMappedData());
    // The rings reported what they could not give.
    if (fill.m_commands == nullptr || fill.m_shapes == nullptr || fill.m_proceduralList == nullptr)
        return ERROR_CODE_OUT_OF_MEMORY;
    ThreadPool::ParallelFor(dispatchCommandBuffer.m_count, 64, FillNormalRecord, &fill);
    const UInt32 counter = fill.m_proceduralCount.load(std::memory_order_relaxed);
    if (const ErrorCode code = EncodeDispatchCommands(dispatchCommandBuffer, shapes, proceduralList, counter, fill.m_localSize);
        code != 0)
        return FW_CALL_FAILED(code, "Rendering::EncodeDispatchCommands(dispatchCommandBuffer, shapes, proceduralList, "
                                    "counter, localSize)");

    const UInt32* proceduralIndex = g_generatedMeshes.find(mesh.m_id);
    GenerateNormalsProgram& program = s_generateNormalsProgram;
    RenderInterface::s_program = &program;
    RenderInterface::s_computePipelineState = accumulate->m_computePipelineState;
    program.setResource(program.ShapeBuffer, ToResourceAccess(shapes));
    program.setBuffer(program.IndexBuffer, *store->m_indexBuffer);
    program.setBuffer(program.VertexBuffer, *store->m_vertexBuffer);
    program.setResource(program.VertexNormalBuffer, ToResourceAccess(vertexNormalBuffer));
    program.setBuffer(program.ProceduralMeshBuffer, Scene::s_proceduralMeshBuffer);
    program.set(program.ProceduralMeshIndex, proceduralIndex != nullptr ? *proceduralIndex : kNoId);
    program.set(program.VertexCount, vertexCount);
    program.set(program.IndexCount, stream.m_indexCount);
    if (const ErrorCode code = RenderInterface::DispatchIndirect(dispatchCommandBuffer.m_start); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::DispatchIndirect(dispatchCommandBuffer.m_start)");

    RenderInterface::s_computePipelineState = resolve->m_computePipelineState;
    const UInt32 numGroupsX = resolve->calculateNumGroupsX(vertexCount);
    if (const ErrorCode code = RenderInterface::Dispatch(numGroupsX, 1, 1); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Dispatch(numGroupsX, 1, 1)");
    program.reflect();
    return ERROR_CODE_NONE;
}
} // namespace Framework::Geometry
