/*
 * Builds a triangle mesh around an emitter's particles on the GPU, by sampling a field in sparse
 * tiles and running marching cubes over it. generate() sizes the mesh from counts read back from
 * an earlier frame, meshParticles() builds the particle hash and fits the buffers, and
 * dispatchKernels() runs six kernels, each relying on the results of those before it. As the sizes
 * follow the surface with a delay, one that grows quickly can lose triangles or tiles until the
 * counts arrive. Once the mesh has its procedural index, a failure has to publish zero triangles.
 */
#include "Framework/Geometry/MetaballsMeshGenerator.h"

#include "Framework/Geometry/Internal/GeometryProgram.h"
#include "Framework/Geometry/Internal/MeshStreams.h"
#include "Framework/Logger.h"
#include "Framework/Rendering/GpuPrimitives.h"
#include "Framework/Rendering/GpuScratch.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/DynamicMeshes.h"
#include "Framework/Scene/Scene.h"

#include <algorithm>

namespace Framework::Geometry
{
namespace
{
using namespace Rendering;
using Internal::GeometryProgram;
using Rendering::Internal::ToResourceAccess;

// One set of parameters serves all six kernels. Most are set once before the first dispatch; the
// command buffer and the readback buffer are bound just around the kernels that write them.
struct GenerateIsosurfaceProgram : GeometryProgram<GenerateIsosurfaceProgram>
{
    static constexpr const char* kProgramName = "GenerateIsosurface";
    ShaderParameterIndex IndexBuffer{this, "IndexBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex VertexBuffer{this, "VertexBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex PositionBuffer{this, "PositionBuffer"};
    ShaderParameterIndex ParticleHashBuffer{this, "ParticleHashBuffer"};
    ShaderParameterIndex ParticleHashTileBuffer{this, "ParticleHashTileBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex ParticleHashTileTableBuffer{this, "ParticleHashTileTableBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex ParticleHashCountBuffer{this, "ParticleHashCountBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex ParticleHashFieldBuffer{this, "ParticleHashFieldBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    // A second, read-only view of the buffer bound as ParticleHashFieldBuffer, so the two have to
    // be set together.
    ShaderParameterIndex FieldTexelBuffer{this, "FieldTexelBuffer"};
    ShaderParameterIndex NumVerticesBuffer{this, "NumVerticesBuffer"};
    ShaderParameterIndex TriangleTableBuffer{this, "TriangleTableBuffer"};
    ShaderParameterIndex AsyncReadbackBuffer{this, "AsyncReadbackBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex ProceduralMeshBuffer{this, "ProceduralMeshBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex DispatchCommandBuffer{this, "DispatchCommandBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex ParticleHashMaxTileCount{this, "ParticleHashMaxTileCount"};
    ShaderParameterIndex ParticleHashCellSize{this, "ParticleHashCellSize"};
    ShaderParameterIndex IsoSurfaceThreshold{this, "IsoSurfaceThreshold"};
    ShaderParameterIndex ProceduralMeshIndex{this, "ProceduralMeshIndex"};
    ShaderParameterIndex MaxTriangleCount{this, "MaxTriangleCount"};
    ShaderParameterIndex SmoothingAmount{this, "SmoothingAmount"};
    ShaderParameterIndex SmoothingMode{this, "SmoothingMode"};
    ShaderParameterIndex FirstIndex{this, "FirstIndex"};
    ShaderParameterIndex BaseVertex{this, "BaseVertex"};
    ShaderParameterIndex CellSize{this, "CellSize"};
    ShaderParameterIndex Poly6Kernel{this, "Poly6Kernel"};
};
GenerateIsosurfaceProgram s_generateIsosurfaceProgram;
// The samples are blended with their neighbours' mean (a smoothing amount above 0).
ContextSwitch s_smoothFieldSwitch("SMOOTH_FIELD");

// The kernels are declared in the order they run. Those with a single thread are dispatched
// directly as one group, and the 4x4x4 ones indirectly, with group counts produced on the GPU.
FW_DECLARE_KERNEL(GenerateDilationIsosurface, 1, 1, 1)
FW_DECLARE_KERNEL(DilateTilesIsosurface, 4, 4, 4)
FW_DECLARE_KERNEL(GenerateComputationIsosurface, 1, 1, 1)
FW_DECLARE_KERNEL(ComputeTilesIsosurface, 4, 4, 4)
FW_DECLARE_KERNEL(GenerateTilesIsosurface, 4, 4, 4)
FW_DECLARE_KERNEL(GenerateProceduralIsosurface, 1, 1, 1)

// Every tile the dilation can list: each occupied tile with its 26 neighbours, within the eight
// per hash tile the tile buffer holds.
constexpr UInt32 kListedTilesPerHashTile = 8;

// Dispatches a single group. The program and its parameters must already be set, as this selects
// just the kernel; callText names the call in the error report.
ErrorCode Run(Kernel* kernel, const char* callText)
{
    RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
    if (const ErrorCode code = RenderInterface::Dispatch(1, 1, 1); code != 0)
        return FW_CALL_FAILED(code, callText);
    return ERROR_CODE_NONE;
}

// Takes the group count from the command at dispatchIndex, so a kernel that writes that command
// has to have run before.
ErrorCode RunIndirect(Kernel* kernel, UInt32 dispatchIndex)
{
    RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
    if (const ErrorCode code = RenderInterface::DispatchIndirect(dispatchIndex); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::DispatchIndirect(dispatchIndex)");
    return ERROR_CODE_NONE;
}

} // namespace

MetaballsMeshGenerator::MetaballsMeshGenerator(const ObjectRef<Mesh>& mesh, GeometrySystem* system)
    : MeshGeneratorBase(mesh, system, &GetTypeRecord<MetaballsMeshGenerator>())
{
}

MetaballsMeshGenerator::~MetaballsMeshGenerator()
{
    // The test comes before the decrement, so the unsigned index runs from kBufferCount - 1 down
    // to 0 and the loop ends without using a wrapped value.
    for (UInt32 i = Rendering::AsyncReadbackState::kBufferCount; i-- > 0;)
        m_asyncReadbackBuffers[i].destroy();
    m_particleHashFieldBuffer.destroy();
    m_particleHashCountBuffer.destroy();
    m_particleHashTileBuffer.destroy();
}

// Computed in double and narrowed at the end, because the ninth power of a small h gets extremely
// small. For h = 0.5 the power is 0.001953125 and the result about 802. h must be above 0.
float MetaballsMeshGenerator::Poly6Kernel(float h)
{
    const double hd = h;
    return float(315.0 / (201.0619354248047 * hd * hd * hd * hd * hd * hd * hd * hd * hd));
}

// A need that fits leaves the capacity alone, so a surface that shrinks does not give up its room
// and take it again when it grows back.
UInt32 MetaballsMeshGenerator::GrowCapacity(UInt32 capacity, UInt32 need)
{
    if (need <= capacity)
        return capacity;
    return UInt32(GrowCapacityForNeed(need, kMaxTriangleCount));
}

// The smallest of three limits: what the need asks for, but at least kMinBlockTriangles; the
// capacity; and what one storage block holds at three vertices a triangle. The capacity and the
// block limit win over the minimum. The sizes stay in 64 bits until the smallest is known.
UInt32 MetaballsMeshGenerator::BlockTriangles(UInt32 capacity, UInt32 need, UInt64 maxBlockBytes)
{
    const UInt64 wanted = std::max<UInt64>(GrowCapacityForNeed(need, kMaxTriangleCount), kMinBlockTriangles);
    return UInt32(std::min({wanted, UInt64(capacity), maxBlockBytes / (3 * sizeof(Vertex))}));
}

UInt32 MetaballsMeshGenerator::FieldTileCapacity(UInt32 maxTileCount, UInt32 mode, UInt64 maxBlockBytes)
{
    // One byte short of the block: a buffer of exactly 128 MiB is what the limit names, and the
    // hash keeps the same margin.
    const UInt64 tileBytes = UInt64(FieldSamplesPerTile(mode)) * sizeof(glm::vec2);
    // The division rounds down. If a tile had 64 samples of 8 bytes each, a block of 128 MiB would
    // give 262143 tiles, not 262144.
    return UInt32(std::min<UInt64>(maxTileCount, (maxBlockBytes - 1) / tileBytes));
}

// Takes the largest of the hash's tiles, the present capacity and the grown need, then cuts it to
// one storage block. Since the present capacity takes part, the field does not shrink while the
// mode and the block limit stay the same.
UInt32 MetaballsMeshGenerator::FieldTiles(UInt32 hashTiles, UInt32 capacity, UInt32 need, UInt32 mode,
                                          UInt64 maxBlockBytes)
{
    const UInt64 wanted = std::max({UInt64(hashTiles), UInt64(capacity), GrowCapacityForNeed(need, 0xFFFFFFFFu)});
    return FieldTileCapacity(UInt32(wanted), mode, maxBlockBytes);
}

// Restarts the readback, so that counts of a surface from before the pause are not taken for the
// next one. The capacities and the listed tile count are kept.
void MetaballsMeshGenerator::skip()
{
    m_asyncReadbackState.restart();
    m_triangleCount = 0;
}

// Settles sizes and storage on the CPU, then leaves the rest to meshParticles(). Missing
// particles, mesh or vertex store are not errors: the frame is skipped.
ErrorCode MetaballsMeshGenerator::generate(Scene&)
{
    const Emitter* emitter = m_particleEmitter.m_emitterRef.get();
    Particles::ParticleBuffers* particleBuffers = emitter != nullptr ? emitter->getParticleBuffers() : nullptr;
    const Mesh* mesh = m_object.get();
    // The mode is checked against its range here because the sizes computed further on depend on
    // it.
    if (particleBuffers == nullptr || !particleBuffers->isCreated() || m_smoothingMode >= SMOOTHING_MODE_COUNT ||
        mesh == nullptr || mesh->m_id == ObjectBase::INVALID_ID || VertexDataStore::s_instance == nullptr)
    {
        skip();
        return ERROR_CODE_NONE;
    }

    // What the surface and its tiles needed five frames ago size this generation.
    UInt32 needs[2] = {0, 0};
    // When no counts are ready, the earlier ones stay in force. The order is that of the readback
    // buffer: triangles first, then listed tiles.
    if (GetAsyncReadbackData(m_asyncReadbackState, m_asyncReadbackBuffers, needs, 2))
    {
        m_triangleCount = needs[0];
        m_listedTileCount = needs[1];
    }
    m_maxTriangleCount = GrowCapacity(m_maxTriangleCount, m_triangleCount);
    // The capacity has just grown towards the need, so this cuts the count just where the capacity
    // stopped short of it.
    m_triangleCount = std::min(m_triangleCount, m_maxTriangleCount);

    const UInt64 maxBlockBytes = GetMaxStorageBlockSize();
    const UInt32 blockTriangles = BlockTriangles(m_maxTriangleCount, m_triangleCount, maxBlockBytes);
    // The warning is given once per generator; later frames drop the surplus triangles silently.
    if (m_triangleCount > blockTriangles && !m_reportedCapacity)
    {
        m_reportedCapacity = true;
        FW_WARN("A metaballs mesh needs %u triangles but holds at most %u; the rest are dropped (0x%x: %s)",
                m_triangleCount, blockTriangles, ERROR_CODE_OUT_OF_MEMORY, GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
    }
    m_blockTriangles = blockTriangles;
    // Triangles share no vertices, so each takes three indices and three vertices: 100 triangles
    // ask for 300 of both.
    const DynamicMeshRange range = Scene::AllocateDynamicMesh(mesh->m_id, 3 * blockTriangles, 3 * blockTriangles);
    if (range.m_indexCount == 0)
    {
        FW_WARN("Failed to allocate metaballs mesh with %u triangles (0x%x: %s)", m_maxTriangleCount,
                ERROR_CODE_OUT_OF_MEMORY, GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
        return ERROR_CODE_NONE;
    }
    const UInt32 proceduralMeshIndex = Scene::GetProceduralMeshIndex(mesh->m_id);
    if (proceduralMeshIndex == kNoIndex)
    {
        Internal::EmptyDynamicStream(mesh->m_id); // without an index it would draw its whole block
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to register procedural mesh %u for this frame", mesh->m_id);
    }
    // Only the last kernel writes the index's word this frame: on any way out before it the
    // word would keep an earlier frame's count, which the mesh would draw.
    if (const ErrorCode code = meshParticles(*particleBuffers, proceduralMeshIndex, range); code != 0)
    {
        // Covers every failure inside meshParticles(), wherever it stopped, so its own error paths
        // need no cleanup of the count.
        Internal::PublishNoTriangles(proceduralMeshIndex);
        return code;
    }
    return ERROR_CODE_NONE;
}

// Does the work that needs the particles: builds the hash, then fits the tile list, the counter
// and the field to it, and makes the shared tables if needed. The hash comes first because its
// tile count sizes the others.
ErrorCode MetaballsMeshGenerator::meshParticles(Particles::ParticleBuffers& particleBuffers, UInt32 proceduralMeshIndex,
                                                const DynamicMeshRange& range)
{
    const UInt64 maxBlockBytes = GetMaxStorageBlockSize();
    // Has to be set before the grid is built; dispatchKernels() derives the same value again for
    // the shader.
    m_particleHash.m_cellSize = HashCellSize(m_cellSize, m_smoothingMode);
    if (const ErrorCode code = m_particleHash.buildGrid(particleBuffers, m_particleEmitter.m_emitterMask); code != 0)
        return FW_CALL_FAILED(code, "m_particleHash.buildGrid(scene, particleBuffers, m_particleEmitter.m_emitterMask)");

    // The dilation may list more tiles than the hash holds: the field grows to what it listed,
    // up to one storage block. Tiles past that are left out, which is said once.
    const UInt32 hashTiles = m_particleHash.getMaxTileCount();
    // Asking for the largest possible count leaves the storage block as the sole limit.
    const UInt32 blockTiles = FieldTileCapacity(0xFFFFFFFFu, m_smoothingMode, maxBlockBytes);
    if (m_listedTileCount > blockTiles && !m_reportedTiles)
    {
        m_reportedTiles = true;
        FW_WARN("A metaballs mesh lists %u tiles but its field holds at most %u in one storage block; the surface in "
                "the rest is left out (0x%x: %s)",
                m_listedTileCount, blockTiles, ERROR_CODE_OUT_OF_MEMORY, GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
    }
    // The result is stored and passed in again as the capacity next time, which is how the field
    // keeps its size between frames.
    m_fieldTiles = FieldTiles(hashTiles, m_fieldTiles, m_listedTileCount, m_smoothingMode, maxBlockBytes);
    const UInt32 fieldTiles = m_fieldTiles;
    // Room for eight tiles per hash tile, or for the whole field if that is larger. With 1000 hash
    // tiles and 9000 field tiles the list holds 9000 entries of three values, 27000 in all. The
    // product is formed in 64 bits.
    const UInt64 listedTiles = std::max<UInt64>(UInt64(kListedTilesPerHashTile) * hashTiles, fieldTiles);
    FW_TRY(Particles::Internal::FitBuffer(m_particleHashTileBuffer, 3 * listedTiles,
               "m_particleHashTileBuffer.create(24 * m_particleHash.getMaxTileCount())"));
    if (!m_particleHashCountBuffer.isCreated())
        if (const ErrorCode code = m_particleHashCountBuffer.create(1); code != 0)
            return FW_CALL_FAILED(code, "m_particleHashCountBuffer.create(1)");
    FW_TRY(Particles::Internal::FitBuffer(m_particleHashFieldBuffer, UInt64(fieldTiles) * FieldSamplesPerTile(m_smoothingMode),
               "m_particleHashFieldBuffer.create(maxFieldCount)"));
    // The marching-cubes tables are static and shared by the generators; the first one to get here
    // creates them.
    if (!GeometrySystem::s_numVerticesBuffer.isCreated())
        FW_TRY(GeometrySystem::CreateMarchingCubesBuffers());
    return dispatchKernels(particleBuffers, proceduralMeshIndex, range.m_indexStart, range.m_vertexStart, fieldTiles);
}

// Binds the parameters and runs the kernels in their fixed order. One indirect command is used
// twice: it is written for the dilation, then overwritten for the two passes over the listed
// tiles.
ErrorCode MetaballsMeshGenerator::dispatchKernels(Particles::ParticleBuffers& particleBuffers, UInt32 proceduralMeshIndex,
                                                  UInt32 firstIndex, UInt32 baseVertex, UInt32 fieldTiles)
{
    const BufferRange dispatchCommandBuffer = RenderInterface::AllocateDispatchCommands(1);
    if (dispatchCommandBuffer.m_count == 0)
        return ERROR_CODE_OUT_OF_MEMORY; // reported by the ring
    // The listed tiles by key, after their count: two slots a tile the list can hold, or the
    // dilation last listed if more, so that it counts the tiles the list leaves out as well.
    const UInt32 listCapacity = UInt32(std::min<UInt64>(m_particleHashTileBuffer.getCapacity() / 3, fieldTiles));
    // The 1 keeps the table from being empty. For 1000 tiles it takes 4001 words: the count, then
    // two slots of two words for each tile.
    const UInt64 tableTiles = std::max<UInt64>({listCapacity, GrowCapacityForNeed(m_listedTileCount, 0xFFFFFFFFu), 1});
    BufferRange tileTable;
    FW_TRY(GpuScratch::Allocate<Stride4>(tileTable, UInt32(std::min<UInt64>(1 + 4 * tableTiles, 0xFFFFFFFFu))));
    // A ring slot that could not be made takes this frame's counts in scratch instead.
    BufferRange readbackTarget{&m_asyncReadbackBuffers[m_asyncReadbackState.getWriteIndex()], 0, 2};
    if (!readbackTarget.getBuffer()->isCreated())
        FW_TRY(GpuScratch::Allocate<Stride4>(readbackTarget, 2));

    GenerateIsosurfaceProgram& program = s_generateIsosurfaceProgram;
    const ScopedProgramPass pass(program);
    VertexDataStore& store = *VertexDataStore::s_instance;
    const UInt32 mode = m_smoothingMode;
    // The same cell size the grid was built with. If the two differed, the kernels would look for
    // particles in the wrong cells.
    const float h = HashCellSize(m_cellSize, mode);
    program.setBuffer(program.IndexBuffer, *store.m_indexBuffer);
    program.setBuffer(program.VertexBuffer, *store.m_vertexBuffer);
    program.setBuffer(program.PositionBuffer, particleBuffers.m_positionBuffer);
    program.setBuffer(program.ParticleHashBuffer, m_particleHash.m_particleHashBuffer);
    program.setResource(program.ParticleHashTileTableBuffer, ToResourceAccess(tileTable));
    // The dilation already lists only as many tiles as the field holds.
    program.setBuffer(program.ParticleHashTileBuffer, m_particleHashTileBuffer);
    // The field buffer is bound here for writing and on the next line for reading, so passes that
    // fill it and passes that sample it find it under their own parameter.
    program.setBuffer(program.ParticleHashFieldBuffer, m_particleHashFieldBuffer);
    program.setBuffer(program.FieldTexelBuffer, m_particleHashFieldBuffer);
    program.setBuffer(program.ParticleHashCountBuffer, m_particleHashCountBuffer);
    program.setBuffer(program.NumVerticesBuffer, GeometrySystem::s_numVerticesBuffer);
    program.setBuffer(program.TriangleTableBuffer, GeometrySystem::s_triangleTableBuffer);
    program.setBuffer(program.ProceduralMeshBuffer, Scene::s_proceduralMeshBuffer);
    program.setResource(program.DispatchCommandBuffer, ToResourceAccess(dispatchCommandBuffer));
    program.set(program.ParticleHashMaxTileCount, m_particleHash.getMaxTileCount());
    program.set(program.ParticleHashCellSize, h);
    program.set(program.IsoSurfaceThreshold, IsoSurfaceDensity(m_isoSurfaceThreshold));
    program.set(program.ProceduralMeshIndex, proceduralMeshIndex);
    program.set(program.MaxTriangleCount, m_blockTriangles);
    // The kernel's blend weight; at 0 the blend's variant is left out.
    const float smoothing = m_smoothingAmount / 10.0f;
    program.set(program.SmoothingAmount, smoothing);
    // The shader counts its modes from 1, so mode 0 is passed as 1.
    program.set(program.SmoothingMode, mode + 1);
    program.set(program.FirstIndex, firstIndex);
    program.set(program.BaseVertex, baseVertex);
    // The spacing of the field samples, which is a separate value from the hash cell size h.
    program.set(program.CellSize, FieldCellSize(m_cellSize));
    program.set(program.Poly6Kernel, Poly6Kernel(h));

    // Scratch memory may still hold data from another use, and stale keys would look like tiles
    // already listed.
    if (const ErrorCode code = RenderInterface::Clear(tileTable); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Clear(tileTable)");
    FW_TRY(Run(GetKernelGenerateDilationIsosurface(), "Rendering::RenderInterface::Dispatch(1, 1, 1)"));
    // Unbound once written, because the next dispatch reads its group count from this buffer; it
    // should not be bound for writing at that moment.
    program.resetParameter(program.DispatchCommandBuffer);
    // Zeroed every frame, so that the kernels that follow do not count on from the last frame's
    // value.
    if (const ErrorCode code = RenderInterface::Clear(m_particleHashCountBuffer); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Clear(m_particleHashCountBuffer)");

    FW_TRY(RunIndirect(GetKernelDilateTilesIsosurface(), dispatchCommandBuffer.m_start));

    // Bound again so that the next kernel can replace the dilation's group count with the one for
    // the listed tiles.
    program.setResource(program.DispatchCommandBuffer, ToResourceAccess(dispatchCommandBuffer));
    FW_TRY(Run(GetKernelGenerateComputationIsosurface(), "Rendering::RenderInterface::Dispatch(1, 1, 1)"));
    program.resetParameter(program.DispatchCommandBuffer);

    // Computes the field samples, which must all be there before triangles are generated, since a
    // cell at a tile's edge may need samples of its neighbours.
    FW_TRY(RunIndirect(GetKernelComputeTilesIsosurface(), dispatchCommandBuffer.m_start));

    {
        // The switches pick the variant of the one kernel fetched in this scope, and are put back
        // after it because other code shares them.
        const ScopedContextSwitch flatNormals(g_useFlatNormalsSwitch, !m_smoothNormals);
        const ScopedContextSwitch smoothField(s_smoothFieldSwitch, smoothing > 0.0f);
        FW_TRY(RunIndirect(GetKernelGenerateTilesIsosurface(), dispatchCommandBuffer.m_start));
    }

    // Bound just for the last kernel, which records this frame's counts for a later generate()
    // along with the count the mesh is drawn with.
    program.setResource(program.AsyncReadbackBuffer, ToResourceAccess(readbackTarget));
    return Run(GetKernelGenerateProceduralIsosurface(), "Rendering::RenderInterface::Dispatch(1, 1, 1)");
}
} // namespace Framework::Geometry
