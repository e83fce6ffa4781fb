/*
 * Merges the meshes of many instances into one mesh's dynamic stream, with the CPU deciding the
 * layout and the GPU moving the data. Each frame generate turns the instances into GroupInput
 * records, LayoutGroup turns those into parallel per-instance arrays and 64-bit totals, and the
 * totals size the stream that dispatch fills. Vertex offsets are summed on the CPU because block
 * lengths are known there, while index starts come from a GPU scan. The kernels therefore run in a
 * fixed order: vertices, index counts, scan, indices and, with a procedural input, the merged
 * mesh's record.
 */
#include "Framework/Geometry/GroupMeshGenerator.h"

#include "Framework/Cloning/Cloning.h"
#include "Framework/Geometry/Internal/GeometryProgram.h"
#include "Framework/Rendering/GpuPrimitives.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/RenderInstance.h"
#include "Framework/Scene/Scene.h"

#include <algorithm>
#include <cstring>

namespace Framework::Geometry
{
namespace
{
using namespace Rendering;
using Rendering::Internal::ToResourceAccess;

// One parameter set serves the four kernels below. The index and vertex buffers are read-write
// because the inputs' blocks and the merged mesh's blocks lie in the same two store buffers.
struct GenerateGroupProgram : Internal::GeometryProgram<GenerateGroupProgram>
{
    static constexpr const char* kProgramName = "GenerateGroup";
    ShaderParameterIndex IndexBuffer{this, "IndexBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex VertexBuffer{this, "VertexBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex MeshDataBuffer{this, "MeshDataBuffer"};
    ShaderParameterIndex InstanceBuffer{this, "InstanceBuffer"};
    ShaderParameterIndex IndexCountBuffer{this, "IndexCountBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex IndexIndexBuffer{this, "IndexIndexBuffer"};
    ShaderParameterIndex VertexCountBuffer{this, "VertexCountBuffer"};
    ShaderParameterIndex VertexIndexBuffer{this, "VertexIndexBuffer"};
    ShaderParameterIndex AsyncReadbackBuffer{this, "AsyncReadbackBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex ProceduralMeshBuffer{this, "ProceduralMeshBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex InstanceCount{this, "InstanceCount"};
    ShaderParameterIndex FirstIndex{this, "FirstIndex"};
    ShaderParameterIndex BaseVertex{this, "BaseVertex"};
    ShaderParameterIndex ProceduralMeshIndex{this, "ProceduralMeshIndex"};
};
GenerateGroupProgram s_generateGroupProgram;
FW_DECLARE_KERNEL(ScatterGroupVertices, 64, 1, 1)
FW_DECLARE_KERNEL(WriteGroupIndices, 64, 1, 1)
FW_DECLARE_KERNEL(ScatterGroupIndices, 64, 1, 1)
FW_DECLARE_KERNEL(WriteGroupMesh, 1, 1, 1)

// A per-frame range of `count` records of T holding `source`; an empty range (reported by the
// ring) when the ring cannot grow.
template <typename Stride, typename T>
BufferRange UploadRecords(const Vector<T>& source, UInt32 recordsPerInstance, UInt32 count)
{
    // Stride sizes the range while sizeof(T) sizes the copy, so the two must agree: Stride4 goes
    // with UInt32, Stride16 with vec4 and the 16-byte MeshStream. Three instances of four vec4
    // rows need 12 records, or 192 bytes.
    const BufferRange range = RenderInterface::AllocateConstantBuffer<Stride>(count * recordsPerInstance);
    if (void* destination = range.getMappedData())
        std::memcpy(destination, source.data(), sizeof(T) * recordsPerInstance * count);
    return range;
}
} // namespace

// Keeps running sums in one pass and gives every input a slot, so that index i means the same
// instance in all the arrays. Inputs of 24 vertices, an unresolved one and 8 vertices get the
// offsets 0, 24 and 24 and a total of 32.
void Internal::LayoutGroup(const GroupInput* inputs, UInt32 count, GroupLayout& layout)
{
    layout.m_vertexCounts.resize(count);
    layout.m_vertexOffsets.resize(count);
    layout.m_matrices.resize(4 * count);
    layout.m_streams.resize(count);
    // The caller reuses one layout from frame to frame, so the sums and the flag must start over.
    layout.m_vertexTotal = layout.m_indexTotal = layout.m_triangleTotal = 0;
    layout.m_someProcedural = false;
    for (UInt32 i = 0; i < count; ++i)
    {
        const GroupInput& input = inputs[i];
        // Offsets past 32 bits belong to a merge that is never allocated (the totals say so).
        layout.m_vertexOffsets[i] = static_cast<UInt32>(std::min<UInt64>(layout.m_vertexTotal, 0xFFFFFFFFu));
        glm::vec4* rows = &layout.m_matrices[4 * i];
        if (!input.m_resolved)
        {
            // An empty slot instead of a removed one: its zero count makes its vertex range empty,
            // and kNoIndex keeps it from looking procedural.
            layout.m_vertexCounts[i] = 0;
            layout.m_streams[i] = {0, 0, 0, kNoIndex};
            rows[0] = rows[1] = rows[2] = rows[3] = glm::vec4(0.0f);
            continue;
        }
        layout.m_vertexTotal += input.m_vertexCount;
        layout.m_indexTotal += input.m_stream.m_indexCount;
        // Rounds down per stream: 7 indices count as 2 triangles here, while the index total keeps
        // all 7.
        layout.m_triangleTotal += input.m_stream.m_indexCount / 3;
        const glm::mat4& m = input.m_worldMatrix;
        // glm indexes by column first, so each of these holds a basis column in xyz and one
        // component of the translation in w; they are not the matrix's mathematical rows. A
        // uniform scale of 2 moved by (5, 6, 7) gives (2, 0, 0, 5), (0, 2, 0, 6) and (0, 0, 2, 7).
        rows[0] = glm::vec4(m[0][0], m[0][1], m[0][2], m[3][0]);
        rows[1] = glm::vec4(m[1][0], m[1][1], m[1][2], m[3][1]);
        rows[2] = glm::vec4(m[2][0], m[2][1], m[2][2], m[3][2]);
        rows[3] = glm::vec4(0.0f);
        // One procedural input is enough: from then on the index total is an upper bound and no
        // longer the exact count.
        layout.m_someProcedural = layout.m_someProcedural || input.m_stream.m_proceduralMeshIndex != kNoIndex;
        layout.m_vertexCounts[i] = input.m_vertexCount;
        layout.m_streams[i] = input.m_stream;
    }
}

GroupMeshGenerator::GroupMeshGenerator(const ObjectRef<Mesh>& mesh, GeometrySystem* system)
    : MeshGeneratorBase(mesh, system, &GetTypeRecord<GroupMeshGenerator>())
{
}

GroupMeshGenerator::~GroupMeshGenerator()
{
    m_indexCountBuffer.destroy();
    m_indexIndexBuffer.destroy();
    for (StorageBuffer<UInt32>& buffer : m_readbackBuffers)
        buffer.destroy();
}

// Collects the inputs, lays them out, allocates the stream and hands over to dispatch. A lost
// target mesh, an empty merge and a failed stream allocation all return ERROR_CODE_NONE; only
// buffer creation and dispatch pass errors on.
ErrorCode GroupMeshGenerator::generate(Scene&)
{
    Scene::GatherInstanceObjects(static_cast<Cloning::CloningSystem*>(m_system->m_linkedCloningSystem), m_instances);
    // Read after the gather, which is handed the list and may change it.
    const UInt32 instanceRefCount = m_instances.size();
    m_inputs.resize(instanceRefCount);
    for (UInt32 i = 0; i < instanceRefCount; ++i)
    {
        Internal::GroupInput& input = m_inputs[i];
        const Instance* instance = m_instances[i].get();
        const Mesh* mesh = instance != nullptr ? instance->m_mesh.get() : nullptr;
        input.m_resolved = mesh != nullptr;
        // The other fields may still hold an earlier frame's values, which LayoutGroup does not
        // read when m_resolved is false.
        if (mesh == nullptr)
            continue;
        input.m_stream = Internal::CurrentStreamOf(*mesh);
        // A MeshStream carries no vertex count, so the whole block at its base vertex is merged,
        // including vertices that no index uses.
        input.m_vertexCount = Internal::VertexBlockLength(input.m_stream.m_baseVertex);
        input.m_worldMatrix = Scene::MakeRenderInstance(*instance).m_worldMatrix;
    }
    Internal::LayoutGroup(m_inputs.data(), instanceRefCount, m_layout);

    Mesh* mesh = m_object.get();
    if (mesh == nullptr)
        return ERROR_CODE_NONE;
    if (m_layout.m_indexTotal == 0 || m_layout.m_vertexTotal == 0)
    {
        mesh->m_indexCount = 0; // nothing to draw
        return ERROR_CODE_NONE;
    }
    // Nonzero again after a frame that had nothing to draw. The real count belongs to the dynamic
    // stream, which CurrentStreamOf prefers to this field.
    mesh->m_indexCount = 1;
    // Polled on every frame that gets this far, although the value is used only when an input is
    // procedural.
    const UInt32 readback = GetAsyncReadbackData(m_readbackState, m_readbackBuffers);
    // Totals past 32 bits cannot be allocated; the request of 0 fails like a store that is full.
    const bool fits = m_layout.m_indexTotal <= 0xFFFFFFFFu && m_layout.m_vertexTotal <= 0xFFFFFFFFu;
    const DynamicMeshRange stream =
        fits ? Scene::AllocateDynamicMesh(mesh->m_id, UInt32(m_layout.m_indexTotal), UInt32(m_layout.m_vertexTotal))
             : DynamicMeshRange{};
    // With a procedural input the CPU total only says how much was allocated, so the GPU's figure
    // is taken. The exact sum is clamped because a merge too large for 32 bits still reaches the
    // warning below.
    m_triangleCount = m_layout.m_someProcedural ? readback : UInt32(std::min<UInt64>(m_layout.m_triangleTotal, 0xFFFFFFFFu));
    if (stream.m_indexCount == 0)
    {
        FW_WARN("Failed to allocate dynamic mesh with %u triangles (0x%x: %s)", m_triangleCount, ERROR_CODE_OUT_OF_MEMORY,
                GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
        // Cleared after the warning, which prints the count.
        m_triangleCount = 0;
        return ERROR_CODE_NONE;
    }

    // Both scratch buffers are replaced only when too small, so 100 instances followed by 40 keep
    // the larger one. Their old contents do not matter: the passes write them anew in each
    // dispatch.
    if (!m_indexCountBuffer.isCreated() || m_indexCountBuffer.getCapacity() < instanceRefCount)
        if (const ErrorCode code = m_indexCountBuffer.create(instanceRefCount); code != 0)
            return FW_CALL_FAILED(code, "m_indexCountBuffer.create(instanceRefCount)");
    if (!m_indexIndexBuffer.isCreated() || m_indexIndexBuffer.getCapacity() < instanceRefCount)
        if (const ErrorCode code = m_indexIndexBuffer.create(instanceRefCount); code != 0)
            return FW_CALL_FAILED(code, "m_indexIndexBuffer.create(instanceRefCount)");
    return dispatch(*mesh, stream, m_layout);
}

// Expects nonzero totals that fit 32 bits, a stream allocated for them and scratch buffers with
// room for every instance; generate ensures all of these before calling.
ErrorCode GroupMeshGenerator::dispatch(const Mesh& mesh, const DynamicMeshRange& stream, const Internal::GroupLayout& layout)
{
    VertexDataStore* store = VertexDataStore::s_instance;
    if (store == nullptr)
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The vertex data store was not created");
    const UInt32 n = layout.m_streams.size();
    const Rendering::Internal::ScopedRenderState renderState;
    const BufferRange vertexCounts = UploadRecords<Stride4>(layout.m_vertexCounts, 1, n);
    const BufferRange vertexOffsets = UploadRecords<Stride4>(layout.m_vertexOffsets, 1, n);
    const BufferRange matrices = UploadRecords<Stride16>(layout.m_matrices, 4, n);
    const BufferRange streams = UploadRecords<Stride16>(layout.m_streams, 1, n);
    // The rings reported what they could not give.
    if (vertexCounts.getMappedData() == nullptr || vertexOffsets.getMappedData() == nullptr ||
        matrices.getMappedData() == nullptr || streams.getMappedData() == nullptr)
        return ERROR_CODE_OUT_OF_MEMORY;

    GenerateGroupProgram& program = s_generateGroupProgram;
    const Rendering::ScopedParameterReset reset(program);
    RenderInterface::s_program = &program;
    program.setBuffer(program.IndexBuffer, *store->m_indexBuffer);
    program.setBuffer(program.VertexBuffer, *store->m_vertexBuffer);
    program.setResource(program.MeshDataBuffer, ToResourceAccess(matrices));
    program.setResource(program.InstanceBuffer, ToResourceAccess(streams));
    program.setBuffer(program.IndexCountBuffer, m_indexCountBuffer);
    program.setBuffer(program.IndexIndexBuffer, m_indexIndexBuffer);
    program.setResource(program.VertexCountBuffer, ToResourceAccess(vertexCounts));
    program.setResource(program.VertexIndexBuffer, ToResourceAccess(vertexOffsets));
    // Indexed by procedural mesh index, this holds the counts that only the GPU knows, which the
    // inputs' streams refer to.
    program.setBuffer(program.ProceduralMeshBuffer, Scene::s_proceduralMeshBuffer);
    program.set(program.InstanceCount, n);
    // Where the merged mesh's own blocks start in the store buffers, as opposed to the inputs'
    // starts in the uploaded streams.
    program.set(program.FirstIndex, stream.m_indexStart);
    program.set(program.BaseVertex, stream.m_vertexStart);

    // One thread per merged vertex, then per merged index, each finding its instance among the
    // ranges' starts: a fixed number of dispatches however many instances there are.
    const auto run = [](Kernel* kernel, UInt64 threads) {
        // The cast loses nothing, since generate stops before dispatch when a total exceeds 32
        // bits. The scatter kernels have 64 threads per group, so covering 100 elements takes 2
        // groups and leaves 28 threads past the end.
        return Rendering::Internal::DispatchKernel(kernel, kernel->calculateNumGroupsX(UInt32(threads)),
                                                   "Rendering::RenderInterface::Dispatch(numGroupsX, 1, 1)");
    };
    FW_TRY(run(GetKernelScatterGroupVertices(), layout.m_vertexTotal));
    // One thread per instance; it has to precede the scan, which sums the per-instance index
    // counts.
    FW_TRY(run(GetKernelWriteGroupIndices(), n));
    if (const ErrorCode code = RenderInterface::ScanExclusiveSum(m_indexIndexBuffer, m_indexCountBuffer); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::ScanExclusiveSum(m_indexIndexBuffer, m_indexCountBuffer)");
    RenderInterface::s_program = &program; // the scan installed its own
    // Needs the starts from the scan. With a procedural input the thread count is the allocated
    // total, so there may be more threads than indices to copy.
    FW_TRY(run(GetKernelScatterGroupIndices(), layout.m_indexTotal));

    if (!layout.m_someProcedural)
    {
        // The read-back starts over the next time an input is procedural.
        m_readbackState.restart();
        return ERROR_CODE_NONE;
    }
    program.setBuffer(program.AsyncReadbackBuffer, m_readbackBuffers[m_readbackState.getWriteIndex()]);
    // Done only for procedural merges: a mesh that has such an index counts as procedural to any
    // group merging it in turn, and an exact merge has no need of that.
    program.set(program.ProceduralMeshIndex, Scene::GetProceduralMeshIndex(mesh.m_id));
    return Rendering::Internal::DispatchKernel(GetKernelWriteGroupMesh(), 1, "Rendering::RenderInterface::Dispatch(1, 1, 1)");
}
} // namespace Framework::Geometry
