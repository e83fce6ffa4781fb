/*
 * Turns a distance field into triangles on the GPU with compute passes: one samples the field over
 * the mesh's box into a 3D texture, the next ones list the cells, write the arguments of an
 * indirect dispatch and emit marching cubes triangles into blocks of the vertex data store.
 * generate() drives it, and its order matters: the inputs are checked, the late triangle count is
 * read and grows the capacity, the storage is had, the mesh gets its index, and only then do the
 * kernels run. With caching on, the blocks belong to the generator and an unchanged key skips the
 * passes, so only the kept count is published again. The CPU never waits for the count, so a
 * surface that outgrows its capacity is cut until the read-back arrives.
 */
#include "Framework/Geometry/ProceduralMeshGenerator.h"

#include "Framework/Geometry/Internal/GeometryProgram.h"
#include "Framework/Geometry/Internal/MeshStreams.h"
#include "Framework/Procedurals/Procedurals.h"
#include "Framework/Rendering/GpuPrimitives.h"
#include "Framework/Rendering/GpuScratch.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Shader.h"
#include "Framework/Rendering/Texture.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/ShaderRegistries.h"

#include <glm/common.hpp>

#include <algorithm>
#include <cstring>

namespace Framework::Geometry
{
namespace
{
using namespace Rendering;
using Internal::GeometryProgram;
using Rendering::Internal::ToResourceAccess;

constexpr UInt32 kNoIndex = 0xFFFFFFFFu;
// The cached block fields start from this value and are handed to the store as they are when its
// room is asked for, so both sides must agree on what stands for no block.
static_assert(ProceduralMeshGenerator::kNoBlock == VertexDataStore::kNoBlock);
// The most indices one cell's triangles take: the kernels count indices in 32 bits, so a grid of
// more cells than 2^32 / 15 could wrap the count.
constexpr UInt64 kMaxVerticesPerCell = 15;

// Parameters of the sampling pass. SDFShader is a slot for code and not for data: the field's own
// shader is put there, so the kernel differs from one field to the next.
struct GenerateFieldProgram : GeometryProgram<GenerateFieldProgram>
{
    static constexpr const char* kProgramName = "GenerateField";
    ShaderParameterIndex ConstantBuffer{this, "ConstantBuffer"};
    ShaderParameterIndex RWSDFBuffer{this, "RWSDFBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex SDFShader{this, "SDFShader"};
    ShaderParameterIndex GridBias{this, "GridBias"};
    ShaderParameterIndex GridScale{this, "GridScale"};
    ShaderParameterIndex GridResolutionInverse{this, "GridResolutionInverse"};
};
GenerateFieldProgram s_generateFieldProgram;
FW_DECLARE_KERNEL(EvaluateSDFShader, 4, 4, 4)

struct GenerateMeshProgram : GeometryProgram<GenerateMeshProgram>
{
    static constexpr const char* kProgramName = "GenerateMesh";
    ShaderParameterIndex SDFBuffer{this, "SDFBuffer"};
    // The same texture as SDFBuffer, bound without a sampler, so that texels can be fetched
    // directly while SDFBuffer is filtered.
    ShaderParameterIndex SDFImage{this, "SDFImage"};
    ShaderParameterIndex CellBuffer{this, "CellBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex CellCountBuffer{this, "CellCountBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex IndexBuffer{this, "IndexBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex VertexBuffer{this, "VertexBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex VertexCountBuffer{this, "VertexCountBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex VertexIndexBuffer{this, "VertexIndexBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    // One word per grid sample when vertices are shared, a single unused-size word otherwise; its
    // length therefore depends on the choice made in extractSurface.
    ShaderParameterIndex EdgeVertexBuffer{this, "EdgeVertexBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex NumVerticesBuffer{this, "NumVerticesBuffer"};
    ShaderParameterIndex TriangleTableBuffer{this, "TriangleTableBuffer"};
    ShaderParameterIndex AsyncReadbackBuffer{this, "AsyncReadbackBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex ProceduralMeshBuffer{this, "ProceduralMeshBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    // Written by one kernel and then read as indirect arguments, so it is unbound between the two
    // dispatches.
    ShaderParameterIndex DispatchCommandBuffer{this, "DispatchCommandBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex GridBias{this, "GridBias"};
    ShaderParameterIndex GridScale{this, "GridScale"};
    ShaderParameterIndex GridResolution{this, "GridResolution"};
    ShaderParameterIndex GridResolutionInverse{this, "GridResolutionInverse"};
    ShaderParameterIndex IsoSurfaceThreshold{this, "IsoSurfaceThreshold"};
    ShaderParameterIndex ProceduralMeshIndex{this, "ProceduralMeshIndex"};
    ShaderParameterIndex MaxTriangleCount{this, "MaxTriangleCount"};
    ShaderParameterIndex FieldDerivatives{this, "FieldDerivatives"};
    ShaderParameterIndex FirstIndex{this, "FirstIndex"};
    ShaderParameterIndex BaseVertex{this, "BaseVertex"};
    ShaderParameterIndex GroupSize{this, "GroupSize"};
};
GenerateMeshProgram s_generateMeshProgram;
// Each triangle writes three vertices of its own though its normals are the field's: the grid is
// too large for the table of its edges' vertices.
ContextSwitch s_unsharedVerticesSwitch("UNSHARED_VERTICES");
// In a generation the first three run in this order, each reading what the one before wrote.
// WriteProceduralMesh runs alone when cached triangles are drawn again, and
// WriteProceduralVertexCount only when caching is on, after the triangles.
FW_DECLARE_KERNEL(EvaluateCells, 4, 4, 4)
FW_DECLARE_KERNEL(WriteMarchingCubesArgs, 1, 1, 1)
FW_DECLARE_KERNEL(EmitTriangles, 64, 1, 1)
FW_DECLARE_KERNEL(WriteProceduralMesh, 1, 1, 1)
FW_DECLARE_KERNEL(WriteProceduralVertexCount, 1, 1, 1)


void SetRange(Program& program, UInt32 index, const BufferRange& range)
{
    program.setResource(index, ToResourceAccess(range));
}

void UseKernel(Program& program, Kernel* kernel)
{
    // Only selects the program and pipeline; the next Dispatch picks them up from these statics.
    // It must be called again whenever the kernel changes, while parameters set on the program
    // stay.
    RenderInterface::s_program = &program;
    RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
}

// One thread per sample of the grid.
ErrorCode DispatchOverGrid(Program& program, Kernel* kernel, const glm::uvec3& resolution)
{
    UseKernel(program, kernel);
    const UInt32 numGroupsX = kernel->calculateNumGroupsX(resolution.x);
    const UInt32 numGroupsY = kernel->calculateNumGroupsY(resolution.y);
    const UInt32 localSizeZ = kernel->getLocalWorkSize()[2];
    // Rounds up without adding first, which could wrap: 10 samples with a local size of 4 give 2
    // full groups and 1 for the remainder, so 3.
    const UInt32 numGroupsZ = resolution.z / localSizeZ + (resolution.z % localSizeZ != 0 ? 1u : 0u);
    if (const ErrorCode code = RenderInterface::Dispatch(numGroupsX, numGroupsY, numGroupsZ); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Dispatch(numGroupsX, numGroupsY, numGroupsZ)");
    return ERROR_CODE_NONE;
}

// How far apart the normals' field samples are, in texture coordinates: a tenth of a cell of the
// box's longest side, on each axis.
glm::vec3 FieldDerivatives(const glm::uvec3& resolution, const glm::vec3& size)
{
    // For a box of 2 x 1 x 1 and 64 samples on each axis this gives 0.2 / 128 = 0.0015625 in x and
    // 0.2 / 64 = 0.003125 in y and z. Scaled by the box's sides, all three are the same distance
    // of 0.003125, so normals are not skewed by a stretched box.
    const float longest = std::max(size.x, std::max(size.y, size.z));
    return 0.1f * longest / (glm::vec3(resolution) * size);
}
} // namespace

ProceduralMeshGenerator::ProceduralMeshGenerator(const ObjectRef<Mesh>& mesh, GeometrySystem* system)
    : MeshGeneratorBase(mesh, system, &GetTypeRecord<ProceduralMeshGenerator>())
{
}

ProceduralMeshGenerator::~ProceduralMeshGenerator()
{
    // The blocks are the store's memory and not a member's, so nothing else would return them when
    // the generator goes.
    freeCachedBlocks();
    m_vertexCountBuffer.destroy();
    for (StorageBuffer<UInt32>& buffer : m_asyncReadbackBuffers)
        buffer.destroy();
}

// Grows by half, rounded up, or straight to the need if that is more, but never past maxTriangles.
// A capacity of 1000 becomes 1500 for a need of 1200, 4000 for a need of 4000, and 1300 if there
// is only room for that. The sums are in 64 bits so that they cannot wrap. The result can be below
// the capacity when the room is, which the caller has to handle.
UInt32 ProceduralMeshGenerator::GrowCapacity(UInt32 capacity, UInt32 need, UInt32 maxTriangles)
{
    const UInt64 grown = std::max(UInt64(capacity) + (UInt64(capacity) + 1) / 2, UInt64(need));
    return static_cast<UInt32>(std::min(grown, UInt64(maxTriangles)));
}

// Limits each axis on its own. Zeros pass through and are turned away by generate().
glm::uvec3 ProceduralMeshGenerator::ClampGridResolution(const glm::uvec3& resolution)
{
    return glm::min(resolution, glm::uvec3(kMaxGridResolution));
}

// Sharing needs a table of 4 bytes per sample that fits one storage block: 256 samples a side take
// 64 MiB, 512 a side take 512 MiB. Flat normals never share, whatever the size.
bool ProceduralMeshGenerator::SharesVertices(bool smoothNormals, const glm::uvec3& resolution, UInt64 maxBlockBytes)
{
    const UInt64 samples = UInt64(resolution.x) * resolution.y * resolution.z;
    return smoothNormals && samples * sizeof(UInt32) <= maxBlockBytes;
}

// Can be called at any time, also twice or after the store is gone, since the fields are reset in
// every case. The generation key goes too: without it, a later frame could match the key and draw
// blocks it no longer owns.
void ProceduralMeshGenerator::freeCachedBlocks()
{
    VertexDataStore* store = VertexDataStore::s_instance;
    if (store != nullptr && m_cachedFirstIndex != kNoBlock)
        store->freeIndices(m_cachedFirstIndex);
    if (store != nullptr && m_cachedBaseVertex != kNoBlock)
        store->freeVertices(m_cachedBaseVertex);
    m_cachedFirstIndex = kNoBlock;
    m_cachedBaseVertex = kNoBlock;
    m_cachedElementCount = 0;
    m_hasGenerationKey = false;
}

// Most reasons to draw nothing return no error: an incomplete input, a field that does not
// compile, or storage that could not be had. Errors are returned when the mesh gets no index or a
// pass fails.
ErrorCode ProceduralMeshGenerator::generate(Scene&)
{
    const Mesh* mesh = m_object.get();
    if (mesh == nullptr || mesh->m_id == ObjectBase::INVALID_ID)
        return ERROR_CODE_NONE;
    const glm::vec3 boundsMin = mesh->m_boundsMin;
    const glm::vec3 boundsMax = mesh->m_boundsMax;
    const Procedural* sdf = m_sdf.get();
    const MaterialShaderEntry* entry = sdf != nullptr ? Scene::GetProceduralShaderEntry(sdf->m_id) : nullptr;
    const glm::uvec3 resolution = ClampGridResolution(m_gridResolution);
    // An empty (or NaN) box, a field without a shader or a grid without samples: nothing to mesh.
    if (!(boundsMin.x < boundsMax.x && boundsMin.y < boundsMax.y && boundsMin.z < boundsMax.z) || entry == nullptr ||
        entry->m_shader.isEmpty() || resolution.x == 0 || resolution.y == 0 || resolution.z == 0)
    {
        m_triangleCount = 0;
        return ERROR_CODE_NONE;
    }
    // Limits the grid to 4294967295 / 15 = 286331153 cells: 659 samples a side make 286191179 and
    // pass, 660 make 287496000 and do not. It also makes the later narrowing of cellCount to 32
    // bits lossless.
    const UInt64 cellCount = UInt64(resolution.x) * resolution.y * resolution.z;
    if (cellCount * kMaxVerticesPerCell > 0xFFFFFFFFull)
    {
        if (!m_reportedGridSize)
            FW_WARN("A procedural mesh grid of %ux%ux%u samples is too large to be counted; the mesh is left empty "
                    "(0x%x: %s)",
                    resolution.x, resolution.y, resolution.z, ERROR_CODE_INVALID_ARGUMENT,
                    GetErrorString(ERROR_CODE_INVALID_ARGUMENT));
        m_reportedGridSize = true;
        m_triangleCount = 0;
        return ERROR_CODE_NONE;
    }
    // Without a vertex data store (a runtime that renders nothing) there is nowhere to write.
    if (VertexDataStore::s_instance == nullptr)
        return ERROR_CODE_NONE;
    // Checked before the read-back and the allocations, so a broken field costs no storage and no
    // mesh index.
    if (!fieldCompiles(entry->m_shader))
    {
        m_triangleCount = 0;
        return ERROR_CODE_NONE;
    }

    // What the surface needed five frames ago sizes this generation.
    const UInt32 need = GetAsyncReadbackData(m_asyncReadbackState, m_asyncReadbackBuffers);
    // Until a result has come back the previous count stands, as the returned value says nothing
    // about the surface yet.
    if (m_asyncReadbackState.hasResult())
        m_triangleCount = need;
    if (m_triangleCount > m_maxTriangleCount)
    {
        // No more than the store can give: a capacity beyond that would find no storage in any
        // frame. The cached blocks go back before the larger ones are asked for, so their room
        // counts (they may join a free neighbour); the frame's dynamic stream goes back only once
        // its successor is had.
        const VertexDataStore& store = *VertexDataStore::s_instance;
        // Each triangle may take three indices and three vertices, so the scarcer of the two
        // decides how many fit.
        const UInt32 room =
            std::min(store.getVertexRoom(m_cachedBaseVertex), store.getIndexRoom(m_cachedFirstIndex)) / 3;
        // The capacity never shrinks here: at 1000 triangles with room for 800, GrowCapacity gives
        // 800 and the larger 1000 is kept.
        const UInt32 grown = std::max(m_maxTriangleCount, GrowCapacity(m_maxTriangleCount, m_triangleCount, room));
        if (grown < m_triangleCount && !m_reportedGrowthCap)
        {
            // The need stays above the capacity in the following frames, so without this flag the
            // warning would repeat in each of them.
            m_reportedGrowthCap = true;
            FW_WARN("A procedural mesh needs %u triangles but holds at most %u; the rest are dropped (0x%x: %s)",
                    m_triangleCount, grown, ERROR_CODE_OUT_OF_MEMORY, GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
        }
        m_maxTriangleCount = grown;
    }
    const UInt32 elementCount = 3 * m_maxTriangleCount;

    const GenerationKey key{boundsMin, boundsMax, m_smoothNormals, resolution, m_isoSurfaceThreshold};
    // The last condition forces a new generation after growth even when the key is the same. If
    // the capacity went from 1000 to 1500 triangles, 4500 elements are wanted, blocks of 3000 are
    // too small, and the surface that was cut is meshed again in full.
    if (m_cacheTriangles && m_hasGenerationKey && key == m_generationKey && m_cachedFirstIndex != kNoBlock &&
        m_cachedElementCount >= elementCount)
        return republishCachedTriangles(*mesh);

    // The field and the storage first, the procedural-mesh index last: a mesh with an index draws
    // the count its index's word holds from wherever its stream starts, and only the kernels below
    // write that word this frame. On every way out the mesh draws nothing this frame.
    Texture3D& field = GeometrySystem::AcquireSDFTexture(resolution);
    if (field.m_handle == 0)
        return ERROR_CODE_NONE; // reported by its creation
    UInt32 firstIndex = 0, baseVertex = 0;
    if (!allocateBlocks(*mesh, firstIndex, baseVertex))
        return ERROR_CODE_NONE;
    const UInt32 proceduralMeshIndex = Scene::GetProceduralMeshIndex(mesh->m_id);
    if (proceduralMeshIndex == kNoIndex)
    {
        // The blocks are already tied to the mesh at this point, so its stream has to be emptied
        // when no index is there to give it a count.
        Internal::EmptyDynamicStream(mesh->m_id);
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to register procedural mesh %u for this frame", mesh->m_id);
    }

    const Rendering::Internal::ScopedRenderState renderState;
    // Both programs are statics used by all generators of this kind. The scoped resets cover the
    // error returns as well, so no parameter keeps pointing at this frame's ranges.
    const Rendering::ScopedParameterReset fieldReset(s_generateFieldProgram);
    const Rendering::ScopedParameterReset meshReset(s_generateMeshProgram);
    // Joins the two passes so that a failure in either ends in the one place below that publishes
    // an empty mesh.
    const auto meshField = [&]() -> ErrorCode {
        FW_TRY(sampleField(*sdf, resolution, boundsMin, boundsMax, field));
        FW_TRY(extractSurface(field, resolution, cellCount, boundsMin, boundsMax, proceduralMeshIndex, firstIndex,
                              baseVertex));
        return ERROR_CODE_NONE;
    };
    if (const ErrorCode code = meshField(); code != 0)
    {
        // The mesh has an index by now, but the kernels may have stopped before writing its word,
        // so a count of nothing is published for it.
        Internal::PublishNoTriangles(proceduralMeshIndex);
        return code;
    }
    m_generationKey = key;
    // With caching off no key is kept, so turning it on later starts with a generation.
    m_hasGenerationKey = m_cacheTriangles;
    return ERROR_CODE_NONE;
}

// Gives the starts of index and vertex storage for the full capacity, from this frame's dynamic
// mesh or, with caching, from blocks kept across frames. On failure it warns and returns false,
// and the starts must not be used.
bool ProceduralMeshGenerator::allocateBlocks(const Mesh& mesh, UInt32& firstIndex, UInt32& baseVertex)
{
    const UInt32 elementCount = 3 * m_maxTriangleCount;
    const auto failed = [&] {
        FW_WARN("Failed to allocate procedural mesh with %u triangles (0x%x: %s)", m_maxTriangleCount,
                ERROR_CODE_OUT_OF_MEMORY, GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
        return false;
    };
    if (!m_cacheTriangles)
    {
        // Blocks left from a time when caching was on are returned first, which also makes their
        // room available to the frame's allocation.
        freeCachedBlocks();
        const DynamicMeshRange range = Scene::AllocateDynamicMesh(mesh.m_id, elementCount, elementCount);
        if (range.m_indexCount == 0)
            return failed();
        firstIndex = range.m_indexStart;
        baseVertex = range.m_vertexStart;
        return true;
    }

    // Larger blocks than needed are kept as they are; only missing or too small ones are replaced.
    if (m_cachedFirstIndex == kNoBlock || m_cachedElementCount < elementCount)
    {
        // The old blocks go back before the new ones are asked for, because generate() counted
        // their room when it chose the capacity. If an allocation below fails, nothing is cached
        // and the next frame tries again.
        freeCachedBlocks();
        VertexDataStore& store = *VertexDataStore::s_instance;
        UInt32 indexStart = 0, vertexStart = 0;
        if (!store.allocateIndices(elementCount, indexStart))
            return failed();
        if (!store.allocateVertices(elementCount, vertexStart))
        {
            // The index block is not recorded in a member yet, so freeCachedBlocks would not find
            // it and it has to be returned here.
            store.freeIndices(indexStart);
            return failed();
        }
        // Recorded only once both allocations have succeeded, so the members never describe an
        // index block without its vertices.
        m_cachedFirstIndex = indexStart;
        m_cachedBaseVertex = vertexStart;
        m_cachedElementCount = elementCount;
    }
    const DynamicMeshRange range =
        Scene::BindDynamicMeshBlocks(mesh.m_id, m_cachedElementCount, m_cachedFirstIndex, m_cachedBaseVertex);
    // A failed binding leaves the cached blocks in place; they are still owned and can be bound in
    // the next frame.
    if (range.m_indexCount == 0)
        return failed();
    firstIndex = m_cachedFirstIndex;
    baseVertex = m_cachedBaseVertex;
    return true;
}

// Nothing is recomputed: the mesh draws the kept blocks again, with the kept count. The blocks
// first and the index last, as in a generation.
ErrorCode ProceduralMeshGenerator::republishCachedTriangles(const Mesh& mesh)
{
    // The mesh's tie to its blocks is made for one frame, so it is renewed even though their
    // contents have not changed.
    if (!Scene::BindDynamicMeshBlocks(mesh.m_id, m_cachedElementCount, m_cachedFirstIndex, m_cachedBaseVertex).isValid())
        return ERROR_CODE_NONE;
    const UInt32 proceduralMeshIndex = Scene::GetProceduralMeshIndex(mesh.m_id);
    if (proceduralMeshIndex == kNoIndex)
    {
        Internal::EmptyDynamicStream(mesh.m_id);
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to register procedural mesh %u for this frame", mesh.m_id);
    }
    const Rendering::Internal::ScopedRenderState renderState;
    const Rendering::ScopedParameterReset parameterReset(s_generateMeshProgram);
    GenerateMeshProgram& program = s_generateMeshProgram;
    // The count is still in this buffer from the last generation, as only extractSurface clears
    // it. The kernel carries it to the word of this frame's index without the CPU ever knowing it.
    program.setBuffer(program.VertexCountBuffer, m_vertexCountBuffer);
    program.setBuffer(program.ProceduralMeshBuffer, Scene::s_proceduralMeshBuffer);
    program.set(program.ProceduralMeshIndex, proceduralMeshIndex);
    program.set(program.MaxTriangleCount, m_maxTriangleCount);
    UseKernel(program, GetKernelWriteProceduralMesh());
    if (const ErrorCode code = RenderInterface::Dispatch(1, 1, 1); code != 0)
    {
        Internal::PublishNoTriangles(proceduralMeshIndex);
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Dispatch(1, 1, 1)");
    }
    return ERROR_CODE_NONE;
}

// A field that does not compile (a code component's, or a blend of custom code) leaves the mesh
// empty, told once per text.
bool ProceduralMeshGenerator::fieldCompiles(const Shader& shader)
{
    GenerateFieldProgram& program = s_generateFieldProgram;
    // What the field's text is weighed against: a kernel that fails with it too is the engine's.
    static Shader s_emptyField;
    // One reference shader serves all generators and is created at the first call. If that fails,
    // null is passed to the check and the creation is tried again at the next call.
    if (s_emptyField.isEmpty())
        s_emptyField.create(Procedurals::kEmptyFieldShader, "main"); // reported inside
    program.setShader(program.SDFShader, &shader);
    const bool compiles = m_snippetCheck.passesInSlot(
        program, program.SDFShader, shader, s_emptyField.isEmpty() ? nullptr : &s_emptyField,
        GetKernelEvaluateSDFShader(), true,
        {"Procedural mesh", m_nodeName.c_str(), "is left empty", "its distance field", program.m_name});
    // The shared program would otherwise keep a pointer to this field's shader after the check.
    program.resetParameter(program.SDFShader);
    return compiles;
}

ErrorCode ProceduralMeshGenerator::sampleField(const Procedural& sdf, const glm::uvec3& resolution,
                                               const glm::vec3& boundsMin, const glm::vec3& boundsMax, Texture3D& field)
{
    // Dereferenced without a test because generate() has already returned if the field has no
    // entry.
    const MaterialShaderEntry& entry = *Scene::GetProceduralShaderEntry(sdf.m_id);
    Scene::InstallProceduralShaderCaches(m_sdf);
    // A field without parameters still binds one element.
    const UInt32 constantCount = std::max(entry.m_constants.size(), 1u);
    const BufferRange constants = RenderInterface::AllocateConstantBuffer<Stride16>(constantCount);
    if (constants.getMappedData() == nullptr)
        return ERROR_CODE_OUT_OF_MEMORY; // reported by the ring
    // The copy is skipped for a field without parameters, where the one allocated element is only
    // there to be bound.
    if (!entry.m_constants.isEmpty())
        std::memcpy(constants.getMappedData(), entry.m_constants.data(), sizeof(glm::vec4) * entry.m_constants.size());

    const glm::vec3 size = boundsMax - boundsMin;
    const glm::vec3 resolutionInverse = 1.0f / glm::vec3(resolution);
    GenerateFieldProgram& program = s_generateFieldProgram;
    SetRange(program, program.ConstantBuffer, constants);
    program.setResource(program.RWSDFBuffer, ShaderResourceAccess{&field, nullptr, 0, 0, 0});
    program.setShader(program.SDFShader, &entry.m_shader);
    // For a box from 0 to 1 and 4 samples the bias is 0 + 0.5 * 1 * 0.25 = 0.125. That is the
    // texture coordinate of the first texel's centre, so extractSurface can map texture
    // coordinates to positions from the box's corner alone; its GridBias is boundsMin without the
    // half cell.
    program.set(program.GridBias, boundsMin + 0.5f * size * resolutionInverse); // the first cell's centre
    program.set(program.GridScale, size);
    program.set(program.GridResolutionInverse, resolutionInverse);
    return DispatchOverGrid(program, GetKernelEvaluateSDFShader(), resolution);
}

// Expects the field to be sampled already and the blocks at firstIndex and baseVertex to hold
// three elements per triangle of the capacity. The number of triangles is known only to the GPU,
// hence the indirect dispatch for emitting them.
ErrorCode ProceduralMeshGenerator::extractSurface(Texture3D& field, const glm::uvec3& resolution, UInt64 cellCount,
                                                  const glm::vec3& boundsMin, const glm::vec3& boundsMax,
                                                  UInt32 proceduralMeshIndex, UInt32 firstIndex, UInt32 baseVertex)
{
    const BufferRange dispatchCommandBuffer = RenderInterface::AllocateDispatchCommands(1);
    if (dispatchCommandBuffer.m_count == 0)
        return ERROR_CODE_OUT_OF_MEMORY; // reported by the ring
    // The list holds at most one sample a triangle of the capacity: its slots number the shared
    // vertices three a slot, and, unshared, only cells with triangles that fit are listed.
    const UInt32 listCapacity = static_cast<UInt32>(std::min(cellCount, UInt64(m_maxTriangleCount)));
    // Shared vertices need one word per sample: the slot of its cut edges' vertices.
    const UInt64 blockBytes = GetMaxStorageBlockSize();
    // A limit of zero means the device's own block size; any other value can only lower it.
    bool sharedVertices = SharesVertices(m_smoothNormals, resolution,
                                         m_edgeTableLimit != 0 ? std::min(m_edgeTableLimit, blockBytes) : blockBytes);
    BufferRange cellBuffer, cellCountBuffer, vertexIndexBuffer, edgeVertexBuffer;
    FW_TRY(GpuScratch::Allocate<Stride4>(cellBuffer, listCapacity));
    FW_TRY(GpuScratch::Allocate<Stride4>(cellCountBuffer, 1));
    FW_TRY(GpuScratch::Allocate<Stride4>(vertexIndexBuffer, listCapacity));
    // Without room for the table (reported by the scratch) the triangles take vertices of their own.
    if (sharedVertices && GpuScratch::Allocate<Stride4>(edgeVertexBuffer, static_cast<UInt32>(cellCount)) != 0)
        sharedVertices = false;
    // The parameter is bound in both cases, so a single word stands in when there is no table.
    if (!sharedVertices)
        FW_TRY(GpuScratch::Allocate<Stride4>(edgeVertexBuffer, 1));
    // Owned by the generator and not taken from the scratch, since republishCachedTriangles reads
    // it in later frames.
    if (!m_vertexCountBuffer.isCreated())
        FW_TRY(m_vertexCountBuffer.create(1));
    // These tables are static and shared, so the first generator to get here creates them for the
    // others.
    if (!GeometrySystem::s_numVerticesBuffer.isCreated())
        FW_TRY(GeometrySystem::CreateMarchingCubesBuffers());

    // This generation's need goes to the slot the read-back reads five frames from now.
    BufferRange readbackTarget{&m_asyncReadbackBuffers[m_asyncReadbackState.getWriteIndex()], 0, 1};
    // If the slot's buffer does not exist, the kernel still needs somewhere to write, and the
    // count goes into a scratch word that nobody reads back.
    if (!m_asyncReadbackBuffers[m_asyncReadbackState.getWriteIndex()].isCreated())
        FW_TRY(GpuScratch::Allocate<Stride4>(readbackTarget, 1));

    const glm::vec3 size = boundsMax - boundsMin;
    // Taken from the kernel's declaration, so the group size given to the shaders follows the 64
    // declared above if that is changed.
    const UInt32 groupSize = GetKernelEmitTriangles()->getLocalWorkSize()[0];
    VertexDataStore& store = *VertexDataStore::s_instance;
    GenerateMeshProgram& program = s_generateMeshProgram;
    program.setResource(program.SDFBuffer, ShaderResourceAccess{&field, field.m_samplerState, 0, 0, 0});
    program.setResource(program.SDFImage, ShaderResourceAccess{&field, nullptr, 0, 0, 0});
    SetRange(program, program.CellBuffer, cellBuffer);
    SetRange(program, program.CellCountBuffer, cellCountBuffer);
    // The store's buffers are bound whole; FirstIndex and BaseVertex below place this mesh's
    // triangles inside them.
    program.setBuffer(program.IndexBuffer, *store.m_indexBuffer);
    program.setBuffer(program.VertexBuffer, *store.m_vertexBuffer);
    program.setBuffer(program.VertexCountBuffer, m_vertexCountBuffer);
    SetRange(program, program.VertexIndexBuffer, vertexIndexBuffer);
    SetRange(program, program.EdgeVertexBuffer, edgeVertexBuffer);
    program.setBuffer(program.NumVerticesBuffer, GeometrySystem::s_numVerticesBuffer);
    program.setBuffer(program.TriangleTableBuffer, GeometrySystem::s_triangleTableBuffer);
    SetRange(program, program.AsyncReadbackBuffer, readbackTarget);
    program.setBuffer(program.ProceduralMeshBuffer, Scene::s_proceduralMeshBuffer);
    SetRange(program, program.DispatchCommandBuffer, dispatchCommandBuffer);
    program.set(program.GridBias, boundsMin);
    program.set(program.GridScale, size);
    program.set(program.GridResolution, resolution);
    program.set(program.GridResolutionInverse, 1.0f / glm::vec3(resolution));
    program.set(program.IsoSurfaceThreshold, m_isoSurfaceThreshold);
    program.set(program.ProceduralMeshIndex, proceduralMeshIndex);
    program.set(program.MaxTriangleCount, m_maxTriangleCount);
    program.set(program.FieldDerivatives, FieldDerivatives(resolution, size));
    program.set(program.FirstIndex, firstIndex);
    program.set(program.BaseVertex, baseVertex);
    program.set(program.GroupSize, groupSize);
    // Both counters must be zero before the cells are evaluated: scratch memory may hold anything,
    // and the vertex count is still that of the previous generation.
    if (const ErrorCode code = RenderInterface::Clear(cellCountBuffer); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Clear(cellCountBuffer)");
    if (const ErrorCode code = RenderInterface::Clear(m_vertexCountBuffer, 0, 1); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Clear(m_vertexCountBuffer)");

    FW_TRY(DispatchOverGrid(program, GetKernelEvaluateCells(), resolution));

    // A single thread turns the counts into the arguments of the indirect dispatch, so it has to
    // come after the whole grid has been evaluated and before any triangle is emitted.
    UseKernel(program, GetKernelWriteMarchingCubesArgs());
    if (const ErrorCode code = RenderInterface::Dispatch(1, 1, 1); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Dispatch(1, 1, 1)");
    // The command buffer is read as indirect arguments next, so it must not stay bound for writing
    // during that dispatch.
    program.resetParameter(program.DispatchCommandBuffer);

    {
        // At most one of the two switches is on: flat normals set the first, smooth normals
        // without a table the second, and smooth shared vertices neither. The kernel is fetched
        // and dispatched inside this scope so that it is the variant the switches select.
        const ScopedContextSwitch flatNormals(g_useFlatNormalsSwitch, !m_smoothNormals);
        const ScopedContextSwitch unsharedVertices(s_unsharedVerticesSwitch, m_smoothNormals && !sharedVertices);
        UseKernel(program, GetKernelEmitTriangles());
        if (const ErrorCode code = RenderInterface::DispatchIndirect(dispatchCommandBuffer.m_start); code != 0)
            return FW_CALL_FAILED(code, "Rendering::RenderInterface::DispatchIndirect(dispatchCommandBuffer.m_start)");
    }

    if (m_cacheTriangles)
    {
        // The other slots get this generation's count too, and the cycle starts over: five frames
        // on, whichever slot is read holds it, while the cached frames write none.
        UseKernel(program, GetKernelWriteProceduralVertexCount());
        const UInt32 current = m_asyncReadbackState.getWriteIndex();
        for (UInt32 i = 0; i < Rendering::AsyncReadbackState::kBufferCount; ++i)
        {
            // The current slot was filled by the passes above, and a slot without a buffer has
            // nothing to write to.
            if (i == current || !m_asyncReadbackBuffers[i].isCreated())
                continue;
            // Only the target changes from one dispatch to the next; the vertex count and the
            // other parameters are still bound from above.
            program.setBuffer(program.AsyncReadbackBuffer, m_asyncReadbackBuffers[i]);
            if (const ErrorCode code = RenderInterface::Dispatch(1, 1, 1); code != 0)
                return FW_CALL_FAILED(code, "Rendering::RenderInterface::Dispatch(1, 1, 1)");
        }
        m_asyncReadbackState.restart();
    }
    return ERROR_CODE_NONE;
}
} // namespace Framework::Geometry
