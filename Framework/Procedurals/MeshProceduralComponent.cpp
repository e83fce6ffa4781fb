/*
 * Builds a distance field of a group of mesh instances in a 3D texture on the GPU and offers it to
 * procedural objects through a snippet that samples it. installComponentState drives the work: it
 * settles the grid, gathers the instances, turns them into render records on the thread pool, maps
 * their box to the unit cube, reads back what an earlier build needed, and calls build, which
 * issues the GPU passes. This repeats on each call until the build cycle counts a cached field as
 * complete. The program and the scratch buffers are shared between components, so each build binds
 * all it uses. The GL calls need a current context.
 */
#include "Framework/Procedurals/MeshProceduralComponent.h"

#include "Framework/Procedurals/Internal/MeshFieldProgram.h"

#include "Framework/Cloning/Cloning.h"
#include "Framework/Rendering/ContextSwitch.h"
#include "Framework/Rendering/GpuPrimitives.h"
#include "Framework/Rendering/GpuScratch.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/RenderPass.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/TextureCache.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/RenderInstance.h"
#include "Framework/Scene/Scene.h"
#include "Framework/ThreadPool.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdint>

namespace Framework::Procedurals
{
namespace Internal
{
using Rendering::ShaderParameterIndex;
constexpr UInt32 kRead = Rendering::SHADER_PARAMETER_ACCESS_READ;
constexpr UInt32 kWrite = Rendering::SHADER_PARAMETER_ACCESS_WRITE;
constexpr UInt32 kReadWrite = Rendering::SHADER_PARAMETER_ACCESS_READ_WRITE;

// One program object holds the parameters of all the field kernels. Each member registers itself
// with the program under the given string, which has to match the name the shader uses.
struct GenerateSDFProgram : Rendering::ProgramDeclaration<GenerateSDFProgram>
{
    static constexpr const char* kProgramName = "GenerateSDF";
    ShaderParameterIndex MeshDataBuffer{this, "MeshDataBuffer", kRead};
    ShaderParameterIndex SDFBuffer{this, "SDFBuffer", kReadWrite};
    // JFABuffer and RWJFABuffer are the reading and the writing side of the same seed textures;
    // build decides which texture stands behind each.
    ShaderParameterIndex JFABuffer{this, "JFABuffer", kRead};
    ShaderParameterIndex RWJFABuffer{this, "RWJFABuffer", kReadWrite};
    ShaderParameterIndex VoxelBuffer{this, "VoxelBuffer", kReadWrite};
    ShaderParameterIndex TriangleBuffer{this, "TriangleBuffer", kReadWrite};
    ShaderParameterIndex TriangleDataBuffer{this, "TriangleDataBuffer", kReadWrite};
    ShaderParameterIndex TriangleIndexBuffer{this, "TriangleIndexBuffer", kReadWrite};
    ShaderParameterIndex TriangleCountBuffer{this, "TriangleCountBuffer", kReadWrite};
    ShaderParameterIndex TriangleOffsetBuffer{this, "TriangleOffsetBuffer", kReadWrite};
    ShaderParameterIndex ReferenceBuffer{this, "ReferenceBuffer", kReadWrite};
    ShaderParameterIndex ReferenceCountBuffer{this, "ReferenceCountBuffer", kReadWrite};
    ShaderParameterIndex ClearTileBuffer{this, "ClearTileBuffer", kReadWrite};
    ShaderParameterIndex ClearTileCountBuffer{this, "ClearTileCountBuffer", kReadWrite};
    ShaderParameterIndex OccupiedTileBuffer{this, "OccupiedTileBuffer", kReadWrite};
    ShaderParameterIndex OccupiedTileIndexBuffer{this, "OccupiedTileIndexBuffer", kReadWrite};
    ShaderParameterIndex OccupiedTileCountBuffer{this, "OccupiedTileCountBuffer", kReadWrite};
    ShaderParameterIndex SubtileBuffer{this, "SubtileBuffer", kReadWrite};
    ShaderParameterIndex SubtileCountBuffer{this, "SubtileCountBuffer", kReadWrite};
    ShaderParameterIndex TileCountBuffer{this, "TileCountBuffer", kReadWrite};
    // Filled on the GPU and then used by build as the source of the indirect dispatches.
    ShaderParameterIndex DispatchCommandBuffer{this, "DispatchCommandBuffer", kWrite};
    ShaderParameterIndex AsyncReadbackBuffer{this, "AsyncReadbackBuffer", kWrite};
    ShaderParameterIndex GroupSize{this, "GroupSize"};
    ShaderParameterIndex GridScale{this, "GridScale"};
    ShaderParameterIndex GridBias{this, "GridBias"};
    ShaderParameterIndex GridDimensions{this, "GridDimensions"};
    ShaderParameterIndex MaxSubtileCount{this, "MaxSubtileCount"};
    ShaderParameterIndex MaxTriangleCount{this, "MaxTriangleCount"};
    ShaderParameterIndex MaxReferenceCount{this, "MaxReferenceCount"};
    ShaderParameterIndex MaxTriangleCountPerTile{this, "MaxTriangleCountPerTile"};
    ShaderParameterIndex SweepDirection{this, "SweepDirection"};
    ShaderParameterIndex SweepParity{this, "SweepParity"};
    ShaderParameterIndex JFAPassIndex{this, "JFAPassIndex"};
    ShaderParameterIndex JFAPassCount{this, "JFAPassCount"};
    ShaderParameterIndex JFADirection{this, "JFADirection"};

    // Passes the raw bytes of the value with their size and converts nothing, so T must be exactly
    // the type that the shader declares: a vec4 given for a vec3 would hand over 16 bytes instead
    // of 12.
    template <typename T>
    void set(UInt32 index, const T& value)
    {
        setValue(index, &value, sizeof(T));
    }
};
GenerateSDFProgram g_generateSDFProgram;
Rendering::ContextSwitch g_filterSDFLeaksSwitch("FILTER_SDF_LEAKS");

FW_DECLARE_KERNEL(ClearCounters, 128, 1, 1)
FW_DECLARE_KERNEL(CaptureTriangles, 1, 1, 1)
FW_DECLARE_KERNEL(WriteSDFArgs, 1, 1, 1)
FW_DECLARE_KERNEL(ScatterReferences, 128, 1, 1)
FW_DECLARE_KERNEL(TileSplitting, 128, 1, 1)
FW_DECLARE_KERNEL(SortReferences, 128, 1, 1)
FW_DECLARE_KERNEL(SortTileLists, 128, 1, 1)
FW_DECLARE_KERNEL(GenerateSDF, 64, 1, 1)
FW_DECLARE_KERNEL(ResolveSDF, 64, 1, 1)
FW_DECLARE_KERNEL(WriteClearTileCount, 1, 1, 1)
FW_DECLARE_KERNEL(FastClear, 64, 1, 1)
FW_DECLARE_KERNEL(JumpFlooding, 4, 4, 4)
FW_DECLARE_KERNEL(FastSweeping, 16, 16, 1)

Rendering::Program& GetGenerateSDFProgram() { return g_generateSDFProgram; }

// Lists the compute kernels; the capture kernel is left out because it draws with a graphics
// pipeline and has its own getter below. The order is not the order in which build runs them. The
// array is static, so the returned pointer stays valid.
Rendering::Kernel* const* GetGenerateSDFKernels(UInt32& count)
{
    static Rendering::Kernel* const kernels[] = {
        GetKernelClearCounters(),   GetKernelWriteSDFArgs(), GetKernelScatterReferences(),   GetKernelTileSplitting(),
        GetKernelSortReferences(),  GetKernelGenerateSDF(),  GetKernelResolveSDF(),          GetKernelWriteClearTileCount(),
        GetKernelFastClear(),       GetKernelJumpFlooding(), GetKernelFastSweeping(),     GetKernelSortTileLists(),
    };
    count = UInt32(std::size(kernels));
    return kernels;
}

Rendering::Kernel* GetGenerateSDFCaptureKernel() { return GetKernelCaptureTriangles(); }
Rendering::ContextSwitch& GetFilterSDFLeaksSwitch() { return g_filterSDFLeaksSwitch; }
} // namespace Internal

namespace
{
using namespace Rendering;
using Internal::g_generateSDFProgram;
using Rendering::Internal::ToResourceAccess;

// The snippet reads the field in the box's unit cube, adds the distance to that cube for points
// outside it (the sampler clamps to the edge), and turns unit-cube units back into world units.
constexpr const char kMeshSnippet[] =
    "float main(in vec3 p) { p = GridScale.xyz * (p + GridBias.xyz); "
    "float d = length(max(abs(p - 0.5f) - 0.5f, 0.0f)); d += textureLod(SDFBuffer, p, 0.0f).x; "
    "d = d / max(GridScale.x, max(GridScale.y, GridScale.z)); return d - GridBias.w; }";

// Asks GL once and keeps the answer, so the first call needs a current context. If the query
// leaves the size at zero, 256 is used from then on.
UInt32 GetMax3DTextureSize()
{
    static const UInt32 s_size = [] {
        GLint size = 0;
        glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &size);
        return size > 0 ? UInt32(size) : 256u;
    }();
    return s_size;
}

// Gives ParallelFor a plain function to call, with the component as its context.
void MakeRecordBody(MeshProceduralComponent* component, UInt32 index) { component->makeRecord(index); }

// callText names the call in the error report, since the failing dispatch would otherwise look the
// same for all kernels.
ErrorCode UseAndDispatch(Kernel* kernel, UInt32 x, UInt32 y, UInt32 z, const char* callText)
{
    Rendering::Internal::UseKernel(kernel);
    if (const ErrorCode code = RenderInterface::Dispatch(x, y, z); code != ERROR_CODE_NONE)
        return FW_CALL_FAILED(code, callText);
    return ERROR_CODE_NONE;
}

// Takes the group counts from the command at dispatchIndex. build uses one command for all its
// indirect dispatches, so each runs with what the kernels before it left there; moving a kernel
// can change the counts of the ones after it.
ErrorCode UseAndDispatchIndirect(Kernel* kernel, UInt32 dispatchIndex)
{
    Rendering::Internal::UseKernel(kernel);
    if (const ErrorCode code = RenderInterface::DispatchIndirect(dispatchIndex); code != ERROR_CODE_NONE)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::DispatchIndirect(dispatchCommandBuffer.m_start)");
    return ERROR_CODE_NONE;
}

ShaderResourceAccess WholeTexture(const TextureBase& texture) { return ShaderResourceAccess{&texture, nullptr, 0, 0, 0}; }
} // namespace

// The order of the three bindings is fixed: 0 is the volume, 1 is GridBias and 2 is GridScale.
// installComponentState and keepPreviousField address them by these indices, and the names must
// match those in the snippet.
MeshProceduralComponent::MeshProceduralComponent(const ObjectRef<Procedural>& entity, ProceduralSystem* system)
    : ProceduralComponentBase(entity, system, &GetTypeRecord<MeshProceduralComponent>())
{
    // Without bindings the snippet is not created either; installComponentState sees the short
    // list and does nothing.
    if (!m_shaderBindings.grow(3))
        return;
    m_shaderBindings.m_data[0].reset("SDFBuffer", Internal::BINDING_VOLUME);
    m_shaderBindings.m_data[1].reset("GridBias", Internal::BINDING_VECTOR);
    m_shaderBindings.m_data[2].reset("GridScale", Internal::BINDING_VECTOR);
    // The handle is the address of the texture object, not its GL name, so it stays right when the
    // texture is created again at another size. It also means that the component must stay at its
    // address.
    m_shaderBindings.m_data[0].m_value.m_handle = reinterpret_cast<uintptr_t>(&m_sdfBuffer);
    m_shader.create(kMeshSnippet, "main"); // reported inside
    // Sampling must not wrap around the box: the snippet measures the outside itself.
    m_sdfBuffer.m_samplerState = &SamplerState::s_linearSamplerState;
}

MeshProceduralComponent::~MeshProceduralComponent()
{
    m_sdfBuffer.destroy();
    for (StorageBuffer<UInt32>& buffer : m_asyncReadbackBuffers)
        buffer.destroy();
}

// Runs on several pool threads at once for different indices. It only reads the instance list and
// works on a copy of the instance, so clearing the hidden flag does not touch the scene.
void MeshProceduralComponent::makeRecord(UInt32 index)
{
    const Instance* instance = m_instances[index].get();
    if (instance == nullptr)
        return;
    // A hidden source still gives its shape to the field.
    Instance copy = *instance;
    copy.m_flags &= ~OBJECT_FLAG_HIDDEN;
    const RenderInstance record = Scene::MakeRenderInstance(copy);
    // An instance without a render pass or without indices has nothing to capture and takes no
    // record.
    if (record.m_renderPass == -1 || record.m_indexCount == 0)
        return;
    // The counter hands each thread a different place, so the records are dense but in no fixed
    // order: of three instances where one draws nothing, the other two land in places 0 and 1.
    // Relaxed order is enough, because the records are read only after ParallelFor returns.
    // m_records must already have room for all instances.
    m_records[m_recordCount.fetch_add(1, std::memory_order_relaxed)] = record;
}

// The steps depend on each other: the grid decides the texture, the records decide the box, the
// box decides the mapping, and the readback has to be taken before build writes the next one. The
// early returns without an error leave the component usable with the field it has.
ErrorCode MeshProceduralComponent::installComponentState(Scene& scene)
{
    // The constructor could not allocate the bindings, so there is nothing to fill in.
    if (m_shaderBindings.m_count < 3)
        return ERROR_CODE_NONE;
    Internal::Binding* bindings = m_shaderBindings.m_data;
    // Set before the test for a complete field, so the offset the snippet subtracts follows a
    // change of the smoothing even when a cached field is not built again.
    bindings[1].m_value.m_vector[3] = Internal::MeshFieldSmoothingOffset(m_meshSmoothing);
    if (m_buildCycle.isComplete(m_cacheSignedDistance))
        return ERROR_CODE_NONE;

    // Without a vertex data store (a runtime that renders nothing) there is nothing to capture.
    if (VertexDataStore::s_instance == nullptr)
        return ERROR_CODE_NONE;

    // A resolution that cannot be built is reported once (not again every frame) and leaves the
    // component in its tree with the field it had.
    if (m_resolutionRefused && m_refusedResolution == m_gridResolution)
        return keepPreviousField();
    glm::uvec3 grid;
    // Any result other than zero is a refusal.
    m_resolutionRefused = Internal::ResolveMeshFieldGrid(m_gridResolution, GetMax3DTextureSize(), grid) != 0;
    if (m_resolutionRefused)
    {
        // Remembers which resolution was refused, so that a changed m_gridResolution is tried
        // again.
        m_refusedResolution = m_gridResolution;
        return keepPreviousField();
    }

    Scene::GatherInstanceObjects(static_cast<Cloning::CloningSystem*>(m_system->m_linkedCloningSystem), m_instances);
    FW_TRY(Internal::MeshFieldScratch::Create());

    // Lives until build has returned, so it covers the state changes of the capture and of the
    // dispatches.
    const Rendering::Internal::ScopedRenderState renderState;
    // The texture is kept as long as its size fits the grid. The single voxel that
    // keepPreviousField makes is normally replaced here, once a valid resolution is set.
    if (m_sdfBuffer.m_width != grid.x || m_sdfBuffer.m_height != grid.y || m_sdfBuffer.m_depth != grid.z ||
        m_sdfBuffer.m_handle == 0)
    {
        if (const ErrorCode code = m_sdfBuffer.create(grid.x, grid.y, grid.z, TEXEL_FORMAT_R16F))
            return FW_CALL_FAILED(code, "m_sdfBuffer.create(gridDimensions.x, gridDimensions.y, gridDimensions.z, "
                                        "Rendering::TEXEL_FORMAT_R16F)");
        m_reportedCap = false; // the needs scale with the grid
    }

    // The records of the instances that draw, made on the thread pool.
    const UInt32 instanceCount = m_instances.size();
    // Sized for all instances, since makeRecord does not check for room; one element is the
    // minimum, even without instances.
    if (!m_records.resize(std::max(instanceCount, 1u)))
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the render records of %u instances", instanceCount);
    // Must be zero before the workers start, because they number their records from it.
    m_recordCount.store(0, std::memory_order_relaxed);
    if (instanceCount != 0)
        ThreadPool::ParallelFor(instanceCount, 64, MakeRecordBody, this);
    const UInt32 recordCount = m_recordCount.load();

    Vector<Internal::MeshFieldBox> boxes;
    if (!boxes.resize(std::max(recordCount, 1u)))
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the boxes of %u instances", recordCount);
    for (UInt32 i = 0; i < recordCount; ++i)
        boxes[i] = {m_records[i].m_boundsMin, m_records[i].m_boundsMax};
    // The count is passed separately because boxes holds one unused element when there are no
    // records.
    const Internal::MeshFieldBox box =
        Internal::ChooseMeshFieldBox(m_boundsMinimum, m_boundsMaximum, boxes.data(), recordCount, m_boundingBoxExpand);
    const Internal::MeshFieldMapping mapping = Internal::MapMeshFieldBox(box, m_meshSmoothing);
    // The snippet computes GridScale * (p + GridBias), so these values must belong to the field
    // that is built below. With bias 2 and scale 0.25 on each axis, -2 to 2 becomes 0 to 1, and a
    // distance of 0.1 in the unit cube comes back as 0.1 / 0.25 = 0.4 in the world. The w of the
    // bias is the smoothing offset.
    bindings[1].setVector(mapping.m_gridBias.x, mapping.m_gridBias.y, mapping.m_gridBias.z, mapping.m_gridBias.w);
    bindings[2].setVector(mapping.m_gridScale.x, mapping.m_gridScale.y, mapping.m_gridScale.z, 0.0f);

    // What the build five frame indices ago needed; the buffers it outgrew grow for the next one.
    UInt32 record[4] = {};
    // When nothing is due, record keeps its zeros and must not be used; due guards each step that
    // depends on it.
    const bool due = GetAsyncReadbackData(m_buildCycle.m_readback, m_asyncReadbackBuffers, record, 4);
    bool grown = false, capped = false;
    // Growing comes before build, so the build below already runs with the larger buffers.
    if (due)
        FW_TRY(Internal::MeshFieldScratch::Grow({record[0], record[1], record[2]}, grown, capped));
    // Capped, the needs come back (and the field rebuilds) every frame: said once.
    if (capped && !m_reportedCap)
        FW_WARN("A mesh distance field needs %u subtiles, %u triangles and %u references, more than a storage block "
                "holds: the buffers stop at its size and the field keeps its gaps",
                record[0], record[1], record[2]);
    // Stays set until the texture is created at another size, where the needs may be different.
    m_reportedCap = m_reportedCap || capped;
    // The record's last word says whether that build lost anything; only a build that fitted
    // completes a cached field (one that overflowed may fit the buffers grown since, and the
    // needs it could not count yet would never be read back).
    m_buildCycle.onReadback(due, grown || record[3] != 0);
    // This call still builds, whatever onReadback concluded. A cycle that has just become complete
    // is noticed by the isComplete test of the next call.
    return build(grid, mapping, recordCount);
}

// Used when the resolution is refused. A texture that exists is left alone together with its
// mapping; only a component that never had a field gets the placeholder.
ErrorCode MeshProceduralComponent::keepPreviousField()
{
    if (m_sdfBuffer.m_handle != 0)
        return ERROR_CODE_NONE;
    // One voxel far from any surface over the unit box: the snippet then gives at least that
    // distance everywhere, as a build without triangles would.
    if (const ErrorCode code = m_sdfBuffer.create(1, 1, 1, TEXEL_FORMAT_R16F))
        return FW_CALL_FAILED(code, "m_sdfBuffer.create(1, 1, 1, Rendering::TEXEL_FORMAT_R16F)");
    const float far = Internal::kMeshFieldUnknownDistance;
    glClearTexImage(m_sdfBuffer.m_handle, 0, GL_RED, GL_FLOAT, &far);
    // setVector replaces all four components, so the smoothing offset written earlier is saved and
    // put back.
    const float smoothing = m_shaderBindings.m_data[1].m_value.m_vector[3];
    m_shaderBindings.m_data[1].setVector(0.0f, 0.0f, 0.0f, smoothing);
    // With scale 1 and bias 0 the unit cube is the box itself. A point at (3, 0.5, 0.5) lies 2
    // outside it, so the snippet returns 2 plus the stored distance, minus the smoothing offset.
    m_shaderBindings.m_data[2].setVector(1.0f, 1.0f, 1.0f, 0.0f);
    return ERROR_CODE_NONE;
}

// Issues the passes of one build; nothing here waits for the GPU. The caller must have created
// m_sdfBuffer at the size of the grid and filled the first recordCount records. The kernels hand
// their results on through shared buffers and counters, so their order is part of the algorithm. A
// failing step returns at once, and the passes issued before it are not undone.
ErrorCode MeshProceduralComponent::build(const glm::uvec3& grid, const Internal::MeshFieldMapping& mapping,
                                         UInt32 recordCount)
{
    using Internal::MeshFieldScratch;
    Internal::GenerateSDFProgram& program = g_generateSDFProgram;
    // The program outlives this call but the scratch ranges and textures bound to it do not, so
    // the parameters are reset on each way out, early returns included.
    const ScopedParameterReset parameterReset(program);
    RenderInterface::s_program = &program;
    const Internal::MeshFieldDispatchPlan plan = Internal::PlanMeshFieldDispatches(grid);
    const UInt32 tiles = UInt32(plan.m_tileCount);

    BufferRange tileCountBuffer, clearTileBuffer, occupiedTileBuffer, occupiedTileIndexBuffer;
    BufferRange subtileCountBuffer, triangleCountBuffer, triangleOffsetBuffer, referenceCountBuffer,
        clearTileCountBuffer, occupiedTileCountBuffer;
    // The first four ranges have one 4-byte element per tile; the six after them are single
    // counters.
    FW_TRY(GpuScratch::Allocate<Stride4>(tileCountBuffer, tiles));
    FW_TRY(GpuScratch::Allocate<Stride4>(clearTileBuffer, tiles));
    FW_TRY(GpuScratch::Allocate<Stride4>(occupiedTileBuffer, tiles));
    FW_TRY(GpuScratch::Allocate<Stride4>(occupiedTileIndexBuffer, tiles));
    FW_TRY(GpuScratch::Allocate<Stride4>(subtileCountBuffer, 1));
    FW_TRY(GpuScratch::Allocate<Stride4>(triangleCountBuffer, 1));
    FW_TRY(GpuScratch::Allocate<Stride4>(triangleOffsetBuffer, 1));
    FW_TRY(GpuScratch::Allocate<Stride4>(referenceCountBuffer, 1));
    FW_TRY(GpuScratch::Allocate<Stride4>(clearTileCountBuffer, 1));
    FW_TRY(GpuScratch::Allocate<Stride4>(occupiedTileCountBuffer, 1));
    // A single command is enough, because the indirect dispatches run one after another and share
    // it.
    const BufferRange dispatchCommandBuffer = RenderInterface::AllocateDispatchCommands(1);
    if (dispatchCommandBuffer.m_count == 0)
        return ERROR_CODE_OUT_OF_MEMORY; // reported by the ring

    // The seeds of the spreading passes in texture 0, and texture 1 to ping-pong with for the jump
    // flooding. One the cache cannot give binds no texture, which reads as "no seed".
    ScratchTexture<Texture3D> jfaTextures[2];
    for (UInt32 i = 0; i < (m_jfaPassCount != 0 ? 2u : 1u); ++i)
        jfaTextures[i] = DispenseScratchTexture<Texture3D>(grid.x, grid.y, grid.z, TEXEL_FORMAT_R32UI, 1);

    BufferBase& readbackBuffer = m_asyncReadbackBuffers[m_buildCycle.m_readback.getWriteIndex()];
    // Normally the readback buffer whose turn it is. If that buffer does not exist yet, 16 bytes
    // of scratch, room for the four words of the record, take its place: the shader then still has
    // a target, and the numbers of this build are lost.
    BufferRange readbackTarget = {&readbackBuffer, 0, 0};
    if (!readbackBuffer.isCreated())
        FW_TRY(GpuScratch::Allocate<Stride16>(readbackTarget, 1));

    program.setResource(program.SDFBuffer, WholeTexture(m_sdfBuffer));
    // Points to the texture that holds the latest seeds and moves along during the jump flooding.
    // jfaTextures owns the textures until build returns.
    const Texture3D* seeds = &*jfaTextures[0];
    program.setResource(program.JFABuffer, WholeTexture(*seeds));
    // Both sides start on texture 0: what the kernels before the flooding write there is what its
    // first dispatch reads.
    program.setResource(program.RWJFABuffer, WholeTexture(*seeds));
    program.setResource(program.VoxelBuffer, Whole(MeshFieldScratch::Get(Internal::MESH_FIELD_VOXELS)));
    program.setResource(program.TriangleBuffer, Whole(MeshFieldScratch::Get(Internal::MESH_FIELD_TRIANGLES)));
    program.setResource(program.TriangleDataBuffer, Whole(MeshFieldScratch::Get(Internal::MESH_FIELD_TRIANGLE_DATA)));
    program.setResource(program.TriangleIndexBuffer, Whole(MeshFieldScratch::Get(Internal::MESH_FIELD_TRIANGLE_INDICES)));
    program.setResource(program.ReferenceBuffer, Whole(MeshFieldScratch::Get(Internal::MESH_FIELD_REFERENCES)));
    program.setResource(program.SubtileBuffer, Whole(MeshFieldScratch::Get(Internal::MESH_FIELD_SUBTILES)));
    program.setResource(program.TriangleCountBuffer, ToResourceAccess(triangleCountBuffer));
    program.setResource(program.TriangleOffsetBuffer, ToResourceAccess(triangleOffsetBuffer));
    program.setResource(program.ReferenceCountBuffer, ToResourceAccess(referenceCountBuffer));
    program.setResource(program.ClearTileBuffer, ToResourceAccess(clearTileBuffer));
    program.setResource(program.ClearTileCountBuffer, ToResourceAccess(clearTileCountBuffer));
    program.setResource(program.OccupiedTileBuffer, ToResourceAccess(occupiedTileBuffer));
    program.setResource(program.OccupiedTileIndexBuffer, ToResourceAccess(occupiedTileIndexBuffer));
    program.setResource(program.OccupiedTileCountBuffer, ToResourceAccess(occupiedTileCountBuffer));
    program.setResource(program.SubtileCountBuffer, ToResourceAccess(subtileCountBuffer));
    program.setResource(program.TileCountBuffer, ToResourceAccess(tileCountBuffer));
    program.setResource(program.DispatchCommandBuffer, ToResourceAccess(dispatchCommandBuffer));
    program.setResource(program.AsyncReadbackBuffer, ToResourceAccess(readbackTarget));
    // Cut down to vec3 explicitly, since set passes on as many bytes as its argument has. The w of
    // the bias is left to the snippet.
    program.set(program.GridScale, glm::vec3(mapping.m_gridScale));
    program.set(program.GridBias, glm::vec3(mapping.m_gridBias));
    program.set(program.GridDimensions, grid);
    program.set(program.MaxSubtileCount, MeshFieldScratch::GetCapacity(Internal::MESH_FIELD_SUBTILES));
    // A triangle needs room in both buffers, so the smaller one sets the limit: capacities of 1000
    // and 800 allow 800. The reference limit below follows the same rule.
    program.set(program.MaxTriangleCount,
                std::min(MeshFieldScratch::GetCapacity(Internal::MESH_FIELD_TRIANGLES),
                         MeshFieldScratch::GetCapacity(Internal::MESH_FIELD_TRIANGLE_DATA)));
    program.set(program.MaxReferenceCount,
                std::min(MeshFieldScratch::GetCapacity(Internal::MESH_FIELD_REFERENCES),
                         MeshFieldScratch::GetCapacity(Internal::MESH_FIELD_TRIANGLE_INDICES)));
    program.set(program.MaxTriangleCountPerTile, Internal::kMaxTrianglesPerTile);
    program.set(program.JFAPassCount, m_jfaPassCount);
    program.set(program.GroupSize, Internal::kMeshFieldGroupSize);

    if (const ErrorCode code = UseAndDispatch(Internal::GetKernelClearCounters(), plan.m_clearCountersGroups, 1, 1,
                               "Rendering::RenderInterface::Dispatch(numGroupsX, 1, 1)"))
        return code;

    // The capture: every drawing instance's triangles into the field's frame.
    if (recordCount != 0)
    {
        // One draw command and one 64-byte constant block per record, filled from m_records in the
        // same order.
        const BufferRange drawCommandBuffer = RenderInterface::AllocateDrawCommands(recordCount);
        const BufferRange constantBuffer = RenderInterface::AllocateConstantBuffer<Stride64>(recordCount);
        // A partial allocation counts as a failure: the capture draws all records or none.
        if (drawCommandBuffer.m_count != recordCount || constantBuffer.getMappedData() == nullptr)
            return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY,
                           "Unable to allocate the draw commands and constants of %u instances", recordCount);
        FW_TRY(RenderPass::WriteDrawCommands(drawCommandBuffer, constantBuffer, m_records.data()));
        // Has to be bound before Submit, because the draws read their constants through it.
        program.setResource(program.MeshDataBuffer, ToResourceAccess(constantBuffer));
        // The capture goes through the graphics pipeline, so its state is set directly instead of
        // through UseKernel as for the compute kernels.
        RenderInterface::s_graphicsPipelineState = Internal::GetKernelCaptureTriangles()->m_graphicsPipelineState;
        if (const ErrorCode code = RenderInterface::Submit(drawCommandBuffer))
            return FW_CALL_FAILED(code, "Rendering::RenderInterface::Submit(drawCommandBuffer)");
    }

    // Has to stand between the capture and the first indirect dispatch: how much was captured is
    // known only on the GPU, and the group counts are made there instead of being read back.
    if (const ErrorCode code = UseAndDispatch(Internal::GetKernelWriteSDFArgs(), 1, 1, 1, "Rendering::RenderInterface::Dispatch(1, 1, 1)"))
        return code;
    if (const ErrorCode code = UseAndDispatchIndirect(Internal::GetKernelScatterReferences(), dispatchCommandBuffer.m_start))
        return code;
    // ClearCounters, TileSplitting and SortTileLists share one group count. That holds because all
    // three are declared with groups of 128; if one of them changes, it needs a count of its own.
    if (const ErrorCode code = UseAndDispatch(Internal::GetKernelTileSplitting(), plan.m_clearCountersGroups, 1, 1,
                               "Rendering::RenderInterface::Dispatch(numGroupsX, 1, 1)"))
        return code;
    if (const ErrorCode code = UseAndDispatchIndirect(Internal::GetKernelSortReferences(), dispatchCommandBuffer.m_start))
        return code;
    if (const ErrorCode code = UseAndDispatch(Internal::GetKernelSortTileLists(), plan.m_clearCountersGroups, 1, 1,
                               "Rendering::RenderInterface::Dispatch(numGroupsX, 1, 1)"))
        return code;
    if (const ErrorCode code = UseAndDispatchIndirect(Internal::GetKernelGenerateSDF(), dispatchCommandBuffer.m_start))
        return code;
    if (const ErrorCode code = UseAndDispatchIndirect(Internal::GetKernelResolveSDF(), dispatchCommandBuffer.m_start))
        return code;
    // Comes directly before FastClear, which takes its group count from the same command as the
    // indirect dispatches above.
    if (const ErrorCode code = UseAndDispatch(Internal::GetKernelWriteClearTileCount(), 1, 1, 1,
                               "Rendering::RenderInterface::Dispatch(1, 1, 1)"))
        return code;
    if (const ErrorCode code = UseAndDispatchIndirect(Internal::GetKernelFastClear(), dispatchCommandBuffer.m_start))
        return code;

    // Jump flooding: one axis a dispatch, writing texture 1, 0, 1, ...; each reads the last written.
    UInt32 jfaDispatch = 0;
    // Each pass makes three dispatches, and jfaDispatch counts them across passes so that the
    // textures keep alternating. One pass writes textures 1, 0, 1 and leaves the seeds in texture
    // 1; two passes write 1, 0, 1, 0, 1, 0 and leave them in texture 0. With no passes the seeds
    // stay in texture 0, and the second texture is not requested.
    for (UInt32 pass = 0; pass < m_jfaPassCount; ++pass)
        for (UInt32 axis = 0; axis < 3; ++axis, ++jfaDispatch)
        {
            // A unit step along the axis of this dispatch: (1,0,0), (0,1,0), then (0,0,1).
            glm::ivec3 direction(0);
            direction[axis] = 1;
            program.set(program.JFAPassIndex, pass);
            program.set(program.JFADirection, direction);
            const Texture3D& target = *jfaTextures[Internal::JumpFloodingTarget(jfaDispatch)];
            // The target is the texture that JFABuffer does not show at this point, so a dispatch
            // does not read what it is writing.
            program.setResource(program.RWJFABuffer, WholeTexture(target));
            if (const ErrorCode code = UseAndDispatch(Internal::GetKernelJumpFlooding(), plan.m_jumpFloodingGroups.x,
                                       plan.m_jumpFloodingGroups.y, plan.m_jumpFloodingGroups.z,
                                       "Rendering::RenderInterface::Dispatch(numGroupsX, numGroupsY, numGroupsZ)"))
        return code;
            // Only after the dispatch does its target become the input of the next one.
            program.setResource(program.JFABuffer, WholeTexture(target));
            seeds = &target;
        }

    // The sweeps refine the seeds where the last pass left them.
    program.setResource(program.RWJFABuffer, WholeTexture(*seeds));

    // In force until build returns, so it applies to the sweeps and not to the kernels above.
    const ScopedContextSwitch filterLeaks(Internal::g_filterSDFLeaksSwitch, m_filterSDFLeaks);
    // Three directions with four parities each make 12 dispatches, which all work in place on the
    // same seed texture. The group counts are kept per direction, because the face of the grid
    // that a sweep covers depends on its axis.
    for (UInt32 sweep = 0; sweep < 3; ++sweep)
    {
        program.set(program.SweepDirection, sweep);
        for (UInt32 parity = 0; parity < 4; ++parity)
        {
            // Splits the number into two bits: 0 to 3 become (0,0), (1,0), (0,1) and (1,1).
            program.set(program.SweepParity, glm::uvec2(parity & 1u, parity >> 1));
            if (const ErrorCode code = UseAndDispatch(Internal::GetKernelFastSweeping(), plan.m_sweepGroups[sweep].x,
                                       plan.m_sweepGroups[sweep].y, 1,
                                       "Rendering::RenderInterface::Dispatch(numGroupsX, numGroupsY, 1)"))
                return code;
        }
    }
    // Success means that the passes were issued, not that all triangles fitted: an overflow shows
    // up later, in the record that installComponentState reads back.
    return ERROR_CODE_NONE;
}
} // namespace Framework::Procedurals
