/*
 * Lights a scene with photons cast from lights' reflective shadow maps (RSM). For each light,
 * update adds to the lighting system's photon budget, then preDraw renders the map, spawns one
 * round of rays from its texels and traces them bounce by bounce, depositing photons in a buffer
 * the lighting system owns. Resolve later sorts those photons into screen tiles, gathers them on
 * quarter-size slices of the frame and denoises the result. The working buffers are static and
 * shared by the lights, so their passes must run one after another; Clear releases them.
 */
#include "Framework/Lighting/PhotonMapping.h"

#include "Framework/Lighting/GpuLight.h"
#include "Framework/Lighting/Internal/DeinterleavedGeometryBuffer.h"
#include "Framework/Rendering/ContextSwitch.h"
#include "Framework/Rendering/CompiledProgram.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/GpuPrimitives.h"
#include "Framework/Rendering/InstanceCapture.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/RenderPass.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/ShadowMaps.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Rendering/ViewConstants.h"
#include "Framework/Scene/RenderInstance.h"
#include "Framework/Scene/Scene.h"
#include "Framework/ThreadPool.h"

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Framework::Lighting
{
namespace
{
using namespace Rendering;
using Internal::g_deinterleavedGeometryBuffer;
using Rendering::Internal::ToResourceAccess;
using Rendering::Internal::WholeRange;
using Slices = Internal::DeinterleavedGeometryBuffer;

// One declaration serves the trace kernels and the resolve kernels, so a parameter left bound by
// one phase is still bound when the next one dispatches. That is why both phases reset parameters
// when they are done with them. Parameters without an access flag are declared for reading only.
struct PhotonMappingProgram : ProgramDeclaration<PhotonMappingProgram>
{
    static constexpr const char* kProgramName = "PhotonMapping";
    ShaderParameterIndex AlbedoBuffer{this, "AlbedoBuffer"};
    ShaderParameterIndex NormalBuffer{this, "NormalBuffer"};
    ShaderParameterIndex DepthBuffer{this, "DepthBuffer"};
    // The plural names are the deinterleaved buffers, bound as whole textures with their slices;
    // AlbedoBuffer, NormalBuffer and DepthBuffer are the light's own map.
    ShaderParameterIndex RWColorBuffers{this, "RWColorBuffers", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex NormalBuffers{this, "NormalBuffers"};
    ShaderParameterIndex DepthBuffers{this, "DepthBuffers"};
    // The plain and RW ray parameters are two roles, not two fixed buffers: preDraw swaps which
    // buffer of each pair plays which role after each bounce.
    ShaderParameterIndex RayBuffer{this, "RayBuffer"};
    ShaderParameterIndex RWRayBuffer{this, "RWRayBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex RayHitBuffer{this, "RayHitBuffer"};
    ShaderParameterIndex RayCountBuffer{this, "RayCountBuffer"};
    // Rays are appended by an atomic on the count, which reads it.
    ShaderParameterIndex RWRayCountBuffer{this, "RWRayCountBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex RayThroughputBuffer{this, "RayThroughputBuffer"};
    ShaderParameterIndex RWRayThroughputBuffer{this, "RWRayThroughputBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex PhotonBuffer{this, "PhotonBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex PhotonCountBuffer{this, "PhotonCountBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex PhotonTileBuffer{this, "PhotonTileBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex PhotonTileCountBuffer{this, "PhotonTileCountBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex PhotonCullingBuffer{this, "PhotonCullingBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex PhotonCullingCountBuffer{this, "PhotonCullingCountBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    // Takes the group counts for the next indirect dispatch. It is bound only while a kernel
    // writes the command and reset before the command is consumed.
    ShaderParameterIndex DispatchCommandBuffer{this, "DispatchCommandBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex AsyncReadbackBuffer{this, "AsyncReadbackBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex DepthBoundsBuffer{this, "DepthBoundsBuffer"};
    // The gather's texel views of PhotonBuffer and PhotonTileBuffer.
    ShaderParameterIndex PhotonTexelBuffer{this, "PhotonTexelBuffer"};
    ShaderParameterIndex PhotonTileTexelBuffer{this, "PhotonTileTexelBuffer"};
    ShaderParameterIndex IndexBuffer{this, "IndexBuffer"};
    ShaderParameterIndex ShapeBuffer{this, "ShapeBuffer"};
    ShaderParameterIndex VertexBuffer{this, "VertexBuffer"};
    ShaderParameterIndex MeshDataBuffer{this, "MeshDataBuffer"};
    ShaderParameterIndex LightDataBuffer{this, "LightDataBuffer"};
    // Holds width, height and their reciprocals, but of different things: the edge of one map face
    // during the spawn, the quarter-size slice during the resolve.
    ShaderParameterIndex BufferDimensions{this, "BufferDimensions"};
    ShaderParameterIndex FrameDimensions{this, "FrameDimensions"}; // the gather's full-size pixel positions
    ShaderParameterIndex ShadowViewport{this, "ShadowViewport"};
    // A limit on what a pixel gathers, set from s_maxPhotonCountPerPixel; it is not the capacity
    // of the photon buffer.
    ShaderParameterIndex MaxPhotonCount{this, "MaxPhotonCount"};
    ShaderParameterIndex MaxPhotonPerTile{this, "MaxPhotonPerTile"};
    ShaderParameterIndex MaxPhotonCullingCount{this, "MaxPhotonCullingCount"};
    ShaderParameterIndex PhotonTileSize{this, "PhotonTileSize"};
    ShaderParameterIndex PhotonIntensity{this, "PhotonIntensity"};
    ShaderParameterIndex BounceMultiplier{this, "BounceMultiplier"};
    ShaderParameterIndex PhotonSize{this, "PhotonSize"};
    // The local size of the kernel that the indirect command will launch, not of the kernel that
    // reads this value.
    ShaderParameterIndex GroupSize{this, "GroupSize"};
};
PhotonMappingProgram s_program;
// On for each bounce but the last, which has no later trace to feed.
ContextSwitch s_multiBounce("MULTI_BOUNCE");
// On for SpawnPhotons and ResolvePhotons: their storage blocks and the gather's would not fit
// one stage together.
ContextSwitch s_photonTrace("PHOTON_TRACE");
// The local sizes are repeated as divisors where group counts are worked out: 16 for the spawn,
// 128 for the ray and tile passes, 8 for the gather. Change both together, or part of the work is
// skipped or dispatched needlessly.
FW_DECLARE_KERNEL(SpawnPhotons, 16, 16, 1)
FW_DECLARE_KERNEL(ResolvePhotons, 128, 1, 1)
FW_DECLARE_KERNEL(ClearPhotonTiles, 128, 1, 1)
FW_DECLARE_KERNEL(PopulatePhotonTiles, 128, 1, 1)
FW_DECLARE_KERNEL(PreparePhotonTiles, 1, 1, 1)
FW_DECLARE_KERNEL(WritePhotonTiles, 128, 1, 1)
FW_DECLARE_KERNEL(DensityEstimation, 8, 8, 1)

constexpr UInt32 kRayRecordBytes = sizeof(Raytracing::Ray);
// Must match the Stride8 element of s_photonCullingBuffer, since the capacity limit in
// GrowPhotonCullingCapacity is worked out from it.
constexpr UInt32 kCullingEntryBytes = 8;

// Rounds up, so a partly filled last group is still dispatched: 1000 items in groups of 128 give
// 1127 / 128 = 8 groups, which cover 1024. The sum is taken in 64 bits because value + divisor - 1
// could wrap for values near the 32-bit limit. The divisor must not be zero.
UInt32 CeilDiv(UInt32 value, UInt32 divisor) { return UInt32((UInt64(value) + divisor - 1) / divisor); }

// The template takes typed storage buffers and the overload below takes the untyped base that
// Resolve is handed; both bind the full buffer.
template <typename T>
ShaderResourceAccess Whole(StorageBuffer<T>& buffer)
{
    return ToResourceAccess(WholeRange(buffer));
}
ShaderResourceAccess Whole(BufferBase& buffer) { return ToResourceAccess(WholeRange(buffer)); }

// Nearest filtering keeps a texel's albedo, normal and depth its own; blending with a neighbour
// across an edge would give a surface point that doesn't exist.
ShaderResourceAccess Sampled(TextureBase& texture)
{
    return ShaderResourceAccess{&texture, &SamplerState::s_nearestSamplerState, 0, 0, 0};
}

// Callers must have made s_program current, bound its parameters and set the context switches
// before the call. callText is only the wording of the failure report.
ErrorCode DispatchGroups(Kernel* kernel, UInt32 x, UInt32 y, UInt32 z, const char* callText)
{
    RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
    if (const ErrorCode code = RenderInterface::Dispatch(x, y, z))
        return FW_CALL_FAILED(code, callText);
    return ERROR_CODE_NONE;
}

// The group counts come from a command that an earlier kernel wrote on the GPU, so that kernel has
// to be dispatched first. dispatchIndex is the start of the allocated command range.
ErrorCode DispatchIndirectCommand(Kernel* kernel, UInt32 dispatchIndex)
{
    RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
    if (const ErrorCode code = RenderInterface::DispatchIndirect(dispatchIndex))
        return FW_CALL_FAILED(code, "RenderInterface::DispatchIndirect(dispatchCommandBuffer.m_start)");
    return ERROR_CODE_NONE;
}

// Everything the spawn and the bounce loop bind goes back to its declared state on every way
// out: besides the six ray parameters, the map's textures and the lighting system's and vertex
// store's buffers belong to objects that may be gone by the next dispatch of a trace kernel,
// which declares them all (a stale pointer there was read after its light or system was freed).
struct ScopedTraceBindings
{
    ~ScopedTraceBindings()
    {
        // Works on the parameters of s_program, not on the buffers, so it is harmless for those
        // that were never bound because preDraw returned early or had no bounces.
        for (const ShaderParameterIndex* parameter :
             {&s_program.RayBuffer, &s_program.RWRayBuffer, &s_program.RayCountBuffer, &s_program.RWRayCountBuffer,
              &s_program.RayThroughputBuffer, &s_program.RWRayThroughputBuffer, &s_program.RayHitBuffer,
              &s_program.PhotonBuffer, &s_program.PhotonCountBuffer, &s_program.MeshDataBuffer, &s_program.ShapeBuffer,
              &s_program.IndexBuffer, &s_program.VertexBuffer, &s_program.LightDataBuffer, &s_program.AlbedoBuffer,
              &s_program.NormalBuffer, &s_program.DepthBuffer})
            s_program.resetParameter(*parameter);
    }
};

// Each warning is given once per run, whatever the number of lights or frames, since its cause
// would otherwise repeat it each frame.
bool s_directionalWarned = false;
bool s_cullingCapWarned = false;
bool s_tileCapWarned = false;
} // namespace

// Can be changed at run time; ResolveSlices reads it on each resolve and raises 0 to 1.
UInt32 PhotonMapping::s_maxPhotonCountPerPixel = 256;
Denoising::GIDenoiser PhotonMapping::s_giDenoiser;
Texture2D PhotonMapping::s_diffuseBuffer;
// Rays, their counts and their throughputs come in pairs: one of each is read by a bounce while
// the other collects the rays that go on. The hit buffer needs no twin, as each trace refills it
// before the resolve kernel reads it.
StorageBuffer<Raytracing::Ray> PhotonMapping::s_rayBuffers[2];
StorageBuffer<Raytracing::RayHit> PhotonMapping::s_rayHitBuffer;
StorageBuffer<UInt32> PhotonMapping::s_rayCountBuffers[2];
StorageBuffer<Stride16> PhotonMapping::s_rayThroughputBuffers[2];
// One flat array holding a list of equal length for each tile. The length isn't stored:
// ResolveSlices gets it back by dividing this capacity by the tile count.
StorageBuffer<UInt32> PhotonMapping::s_photonTileBuffer;
StorageBuffer<UInt32> PhotonMapping::s_photonTileCountBuffer;
// Sized by demand rather than by frame size: ResolveSlices enlarges it when an earlier resolve
// asked for more entries than it holds.
StorageBuffer<Stride8> PhotonMapping::s_photonCullingBuffer;
StorageBuffer<UInt32> PhotonMapping::s_photonCullingCountBuffer;
StorageBuffer<UInt32> PhotonMapping::s_asyncReadbackBuffers[AsyncReadbackState::kBufferCount];
AsyncReadbackState PhotonMapping::s_asyncReadbackState;

// The single source of sizes for the buffers and the group counts. It touches no GPU state, so it
// can be called with any frame size, as getEffectivePhotonCount does with 0 by 0.
PhotonPassSizes ComputePhotonPassSizes(Light::Type type, UInt32 photonCount, UInt32 width, UInt32 height,
                                       UInt64 maxStorageBlockSize)
{
    PhotonPassSizes sizes{};
    sizes.m_faceCount = Internal::GetRSMFaceCount(type);
    // The ray buffer is bound as one storage block, so no more rays are allowed than one block
    // holds.
    const UInt64 maxRays = maxStorageBlockSize / kRayRecordBytes;
    // At least one photon per face, then cut to the block limit. The limit is applied last and so
    // wins over the minimum.
    sizes.m_photonCount = UInt32(std::min<UInt64>(std::max(photonCount, sizes.m_faceCount), maxRays));
    sizes.m_faceSize = Internal::GetRSMFaceSize(type, sizes.m_photonCount);
    // One ray per map texel. This follows from the face size, not from the requested count, so the
    // two can differ. With six faces of 100 x 100 texels it is 60000 rays, giving 7 x 7 spawn
    // groups per face and 469 resolve groups.
    sizes.m_maxRayCount = sizes.m_faceCount * sizes.m_faceSize * sizes.m_faceSize;
    sizes.m_spawnGroups[0] = sizes.m_spawnGroups[1] = CeilDiv(sizes.m_faceSize, 16);
    sizes.m_resolveGroups = CeilDiv(sizes.m_maxRayCount, 128);
    sizes.m_quarterSize[0] = Slices::GetQuarterSize(width);
    sizes.m_quarterSize[1] = Slices::GetQuarterSize(height);
    sizes.m_photonTileCount =
        Slices::GetTileCount(sizes.m_quarterSize[0], sizes.m_quarterSize[1], PhotonMapping::PHOTON_TILE_SIZE);
    bool capped = false;
    // The flag is dropped here; ensureResourcesAreAllocated finds out whether the lists were cut
    // by comparing the result with kMaxPhotonsPerTile.
    sizes.m_maxPhotonsPerTile = GetMaxPhotonsPerTile(sizes.m_photonTileCount, maxStorageBlockSize, capped);
    sizes.m_clearTileGroups = CeilDiv(sizes.m_photonTileCount, 128);
    sizes.m_densityGroups[0] = CeilDiv(sizes.m_quarterSize[0], 8);
    sizes.m_densityGroups[1] = CeilDiv(sizes.m_quarterSize[1], 8);
    // The gather kernel is one deep in z, so one layer of groups handles each slice.
    sizes.m_densityGroups[2] = Slices::SLICE_COUNT;
    return sizes;
}

// Tells how long each tile's list may be if the lists of tileCount tiles are to share one storage
// block. capped is written on each call.
UInt32 GetMaxPhotonsPerTile(UInt32 tileCount, UInt64 maxStorageBlockSize, bool& capped)
{
    const UInt64 most = PhotonMapping::kMaxPhotonsPerTile;
    // A block of 128 MiB holds 33554432 indices: 1000 tiles could have 33554 each and get the full
    // 512, while 100000 tiles get 335 and set capped. No tiles means nothing to share, and the
    // test also avoids dividing by zero.
    const UInt64 fitting = tileCount != 0 ? maxStorageBlockSize / sizeof(UInt32) / tileCount : most;
    capped = fitting < most;
    // Never 0, so each tile's list has room for at least one photon.
    return UInt32(std::max<UInt64>(std::min(fitting, most), 1));
}

// Returns the new capacity without allocating; the caller recreates the buffer if the value
// changed. The result is never below the present capacity, so the list doesn't shrink here.
UInt32 GrowPhotonCullingCapacity(UInt32 capacity, UInt32 wanted, UInt64 maxStorageBlockSize, bool& capped)
{
    capped = false;
    if (wanted <= capacity)
        return capacity;
    // Half as much again is added, rounded up, so that a slowly rising demand doesn't reallocate
    // on each resolve: 1001 wanted over a capacity of 1000 gives 1001 + 501 = 1502. The 64-bit sum
    // can't wrap.
    const UInt64 grown = UInt64(wanted) + (UInt64(wanted) + 1) / 2;
    const UInt64 limit = maxStorageBlockSize / kCullingEntryBytes;
    // Set as soon as the headroom has to be cut, even if the wanted count itself still fits.
    capped = grown > limit;
    return UInt32(std::max<UInt64>(capacity, std::min(grown, limit)));
}

// Builds the variants that preDraw and Resolve dispatch and returns how many failed, 0 meaning
// success. The order matters: the switches stay on until the end of the function, so the resolve
// kernels have to come before the trace switch is set.
UInt32 PhotonMapping::CompileKernels()
{
    UInt32 failed = 0;
    for (Kernel* kernel : {GetKernelClearPhotonTiles(), GetKernelPopulatePhotonTiles(), GetKernelPreparePhotonTiles(),
                           GetKernelWritePhotonTiles(), GetKernelDensityEstimation()})
        failed += s_program.getCompiledComputeProgram(kernel).m_program == 0;
    const ScopedContextSwitch trace(s_photonTrace, true);
    for (Kernel* kernel : {GetKernelSpawnPhotons(), GetKernelResolvePhotons()})
        failed += s_program.getCompiledComputeProgram(kernel).m_program == 0;
    // ResolvePhotons is built a second time because MULTI_BOUNCE selects another variant: the one
    // used by all bounces but the last. The trace switch is still on here, as it is in the bounce
    // loop.
    const ScopedContextSwitch multiBounce(s_multiBounce, true);
    failed += s_program.getCompiledComputeProgram(GetKernelResolvePhotons()).m_program == 0;
    return failed;
}

PhotonMapping::PhotonMapping(const ObjectRef<Light>& light, LightingSystem* system)
    : LightComponentBase(&GetTypeRecord<PhotonMapping>(), light, system)
{
}

// Frees only the map that belongs to this light. The static buffers may still serve other lights
// and stay until Clear.
PhotonMapping::~PhotonMapping() { m_rsmRenderer.destroy(); }

// The photon count after the per-face minimum and the storage block limit, or 0 once the light is
// gone. Neither limit depends on the frame, hence the zero width and height.
UInt32 PhotonMapping::getEffectivePhotonCount() const
{
    const Light* light = m_object.get();
    if (light == nullptr)
        return 0;
    return ComputePhotonPassSizes(light->m_type, m_photonCount, 0, 0, GetMaxStorageBlockSize()).m_photonCount;
}

// Only announces what this light needs. The sum in m_maxPhotonCount and the requirement flag are
// shared with other components, so they are added to and never overwritten.
ErrorCode PhotonMapping::update(Scene&)
{
    const Light* light = m_object.get();
    if (light->m_type == Light::LIGHT_TYPE_DIRECTIONAL)
    {
        // A directional light leaves before adding to the budget or asking for the acceleration
        // structure, and reports success so that the frame goes on.
        if (!s_directionalWarned)
            FW_WARN("Photon mapping isn't supported for directional lights (0x%x: %s)", light->m_id,
                    m_typeRecord->m_name);
        s_directionalWarned = true;
        return ERROR_CODE_NONE;
    }
    // Every bounce deposits up to a photon per ray: a light of several bounces takes room for
    // each, or its photons crowd out those of the lights after it.
    const UInt64 budget = UInt64(std::max(m_photonCount, 1u)) * std::max(m_bounceCount, 1u);
    // 64-bit arithmetic and the clamp below keep a huge setting from wrapping to a tiny budget. As
    // an example, 100000 photons with 3 bounces add 300000 to the sum.
    const UInt64 sum = UInt64(m_lightingSystem->m_maxPhotonCount) + budget;
    m_lightingSystem->m_maxPhotonCount = UInt32(std::min<UInt64>(sum, 0xFFFFFFFFu));
    m_lightingSystem->m_requirements |= LightingSystem::REQUIREMENT_ACCELERATION_STRUCTURE;
    return ERROR_CODE_NONE;
}

// Brings the light's map and the shared buffers to the size this frame needs, and does little when
// they already fit. preDraw calls it before touching any of them.
ErrorCode PhotonMapping::ensureResourcesAreAllocated()
{
    if (m_object.get() == nullptr)
        return m_rsmRenderer.destroy();
    const UInt32 width = GeometryBuffer::GetBufferWidth(), height = GeometryBuffer::GetBufferHeight();
    // A zero handle means first use or a call after Clear; otherwise a change in frame size
    // triggers the rebuild. The denoiser is remade in the same step.
    if (s_diffuseBuffer.m_handle == 0 || s_diffuseBuffer.m_width != width || s_diffuseBuffer.m_height != height)
    {
        FW_TRY(s_giDenoiser.create());
        FW_TRY(s_diffuseBuffer.create(width, height, TEXEL_FORMAT_RGBA16F));
    }
    const PhotonPassSizes sizes =
        ComputePhotonPassSizes(m_object.get()->m_type, m_photonCount, width, height, GetMaxStorageBlockSize());
    if (const ErrorCode code = m_rsmRenderer.create(m_object, sizes.m_photonCount))
        return FW_CALL_FAILED(code, "m_rsmRenderer.create(m_lightRef, m_photonCount)");

    const UInt32 maxRayCount = sizes.m_maxRayCount;
    // The shared ray buffers only grow, so the light with the most rays sets their size and
    // alternating between lights doesn't reallocate. Testing the first buffer is enough, as the
    // ray, hit and throughput buffers are created together with one capacity.
    if (!s_rayBuffers[0].isCreated() || s_rayBuffers[0].getCapacity() < maxRayCount)
    {
        for (auto& buffer : s_rayBuffers)
            FW_TRY(buffer.create(maxRayCount));
        FW_TRY(s_rayHitBuffer.create(maxRayCount));
        for (auto& buffer : s_rayCountBuffers)
            FW_TRY(buffer.create(1));
        for (auto& buffer : s_rayThroughputBuffers)
            FW_TRY(buffer.create(maxRayCount));
    }
    const UInt32 photonTileCount = sizes.m_photonTileCount;
    // Unlike the ray buffers, this one has to match exactly: ResolveSlices takes its capacity as
    // the number of tiles, so a larger leftover buffer would give the wrong tile count and list
    // length.
    if (!s_photonTileCountBuffer.isCreated() || s_photonTileCountBuffer.getCapacity() != photonTileCount)
    {
        // From about 2560 x 1600 on, 512 photons a tile would pass one storage block.
        if (sizes.m_maxPhotonsPerTile < kMaxPhotonsPerTile && !s_tileCapWarned)
        {
            FW_WARN("The photon tiles of a %ux%u frame list at most %u photons each, not %u: their lists fill one "
                    "storage block",
                    width, height, sizes.m_maxPhotonsPerTile, kMaxPhotonsPerTile);
            s_tileCapWarned = true;
        }
        // The product fits one storage block because the per-tile length was worked out by
        // dividing that block among the tiles; only the minimum of one photon per tile could
        // exceed it.
        const UInt32 maxPhotonCount = photonTileCount * sizes.m_maxPhotonsPerTile;
        FW_TRY(s_photonTileBuffer.create(maxPhotonCount));
        FW_TRY(s_photonTileCountBuffer.create(photonTileCount));
        // The culling list goes back to its first capacity. One already there is kept: its
        // entries and count are written before they are read, and making its 64 MiB anew costs a
        // fresh zero-filled allocation (the first shown frame's resize met it).
        if (!s_photonCullingBuffer.isCreated() || s_photonCullingBuffer.getCapacity() != kInitialCullingCount)
            FW_TRY(s_photonCullingBuffer.create(kInitialCullingCount));
        if (!s_photonCullingCountBuffer.isCreated())
            FW_TRY(s_photonCullingCountBuffer.create(1));
    }
    // The same format as s_diffuseBuffer, into which the slices are put back together.
    g_deinterleavedGeometryBuffer.m_texelFormat = TEXEL_FORMAT_RGBA16F;
    return ERROR_CODE_NONE;
}

// Fills the photon buffer for one light: draw the map from the light, spawn rays from its texels,
// then trace and deposit for each bounce. It must run before Resolve, and its error returns leave
// the ray parameters reset through ScopedTraceBindings.
ErrorCode PhotonMapping::preDraw(Scene& scene)
{
    const Light* light = m_object.get();
    // Light types without map faces have nothing to draw or spawn from, and a zero face size would
    // later be a divisor.
    if (light == nullptr || Internal::GetRSMFaceCount(light->m_type) == 0)
        return ERROR_CODE_NONE;
    FW_TRY(ensureResourcesAreAllocated());
    FW_TRY(m_rsmRenderer.clear());

    // Capture.
    const UInt32 instanceCount = scene.m_instances.m_count;
    RenderInstance* instanceBuffer = nullptr;
    UInt32 captured = 0;
    if (instanceCount != 0)
    {
        instanceBuffer = scene.allocateRenderInstances();
        if (instanceBuffer == nullptr)
            return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the photon casters of %u instances", instanceCount);
        // The photon casters are the shadow casters whose render pass casts photons, every one of
        // them: each face of the map culls for itself.
        ShadowCaptureContext context;
        context.m_scene = &scene;
        context.m_instances = instanceBuffer;
        context.m_capacity = instanceCount;
        context.m_cullByFrustum = false;
        ThreadPool::ParallelFor(instanceCount, 64, CaptureShadowCaster, &context);
        // The counter is filled by several threads. Clamping it to the allocation keeps the draw
        // inside instanceBuffer whatever value it reached. Relaxed loading is enough if
        // ParallelFor has returned with its work finished, as this code relies on.
        captured = std::min(context.m_count.load(std::memory_order_relaxed), instanceCount);
    }
    // Runs even with no casters captured, so that the map's state is the same for the spawn below.
    if (const ErrorCode code = m_rsmRenderer.draw(instanceBuffer, captured))
        return FW_CALL_FAILED(code, "m_rsmRenderer.draw(instanceBuffer, instanceCounter.get())");

    // Spawn.
    const Rendering::Internal::ScopedRenderState renderState;
    // Declared after renderState, so it is destroyed first: the parameters are reset before the
    // saved render state comes back.
    const ScopedTraceBindings traceBindings;
    RenderInterface::s_program = &s_program;
    const UInt32 faceSize = m_rsmRenderer.m_faceSize, faceCount = m_rsmRenderer.m_faceCount;
    // Divided by the texels of a face, so a finer map gives more but weaker photons instead of a
    // brighter light. At an intensity of 1, a 100 x 100 face gives 1.0 per photon and a 200 x 200
    // face 0.25.
    const float photonIntensity = m_photonIntensity * 10000.0f / float(faceSize * faceSize);
    const BufferRange lightRecord = RenderInterface::AllocateConstantBuffer<Stride64>(1);
    if (void* destination = lightRecord.getMappedData())
    {
        const Internal::GpuLight record = Internal::PackLight(*light);
        std::memcpy(destination, &record, sizeof(record));
    }
    else
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the light record of the photon spawn");
    const float edge = float(faceSize);
    const glm::vec4 dimensions(edge, edge, 1.0f / edge, 1.0f / edge);
    s_program.setValue(s_program.PhotonIntensity, &photonIntensity, sizeof(photonIntensity));
    s_program.setResource(s_program.LightDataBuffer, ToResourceAccess(lightRecord));
    s_program.setResource(s_program.AlbedoBuffer, Sampled(m_rsmRenderer.m_albedoBuffer));
    s_program.setResource(s_program.NormalBuffer, Sampled(m_rsmRenderer.m_normalBuffer));
    s_program.setResource(s_program.DepthBuffer, Sampled(m_rsmRenderer.m_depthBuffer));
    s_program.setResource(s_program.RWRayBuffer, Whole(s_rayBuffers[0]));
    s_program.setResource(s_program.RWRayCountBuffer, Whole(s_rayCountBuffers[0]));
    s_program.setResource(s_program.RWRayThroughputBuffer, Whole(s_rayThroughputBuffers[0]));
    s_program.setValue(s_program.BufferDimensions, &dimensions, sizeof(dimensions));
    // Cleared once, before the face loop and not inside it: the faces append to the same ray
    // buffer, each going on where the previous one stopped.
    if (const ErrorCode code = RenderInterface::Clear(s_rayCountBuffers[0]))
        return FW_CALL_FAILED(code, "RenderInterface::Clear(s_rayCountBuffers[bufferIndex])");
    Program::FlushMemoryBarrier();
    Rendering::Internal::ViewConstants& viewConstants = Rendering::Internal::ViewConstants::GetInstance();
    // A copy, since the loop overwrites the global camera with each face's camera so that the view
    // constants describe the face being spawned.
    const Camera viewCamera = s_currentCamera;
    for (UInt32 face = 0; face < faceCount; ++face)
    {
        // The viewport is worked out from the texels really present, faces times edge squared, and
        // not from the requested photon count, which might lead to another face size than the one
        // drawn.
        const Viewport viewport = Internal::GetRSMFaceViewport(light->m_type, faceSize * faceSize * faceCount, face);
        const glm::ivec4 shadowViewport(viewport.m_x, viewport.m_y, Int32(viewport.m_width), Int32(viewport.m_height));
        s_program.setValue(s_program.ShadowViewport, &shadowViewport, sizeof(shadowViewport));
        s_currentCamera = m_rsmRenderer.m_faceCameras[face];
        viewConstants.update();
        const UInt32 numGroupsX = CeilDiv(faceSize, 16), numGroupsY = numGroupsX;
        const ScopedContextSwitch trace(s_photonTrace, true);
        if (const ErrorCode code = DispatchGroups(GetKernelSpawnPhotons(), numGroupsX, numGroupsY, 1,
                                                  "RenderInterface::Dispatch(numGroupsX, numGroupsY, 1)"))
            return code;
    }
    // The constants have to be updated again after the camera is put back, or later passes would
    // still see the last face's view.
    s_currentCamera = viewCamera;
    viewConstants.update();

    // Bounces: trace, deposit, continue.
    const UInt32 maxRayCount = faceCount * faceSize * faceSize;
    const Raytracing::TriangleStream& stream = m_lightingSystem->m_triangleStream;
    VertexDataStore* store = VertexDataStore::s_instance;
    // Vertex data is needed only to resolve hits, so a light with no bounces gets by without the
    // store. It then deposits nothing.
    if (m_bounceCount != 0 && (store == nullptr || store->m_indexBuffer == nullptr || store->m_vertexBuffer == nullptr))
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The vertex data store was not created properly");
    Raytracing::AccelerationStructure& accelerationStructure = m_lightingSystem->m_accelerationStructure;
    UInt32 bufferIndex = 0;
    // Bounce 0 reads the rays of buffer 0 and writes those of buffer 1, bounce 1 goes the other
    // way, and so on. Each pass needs the hits of the trace just before it, so the two steps can't
    // be reordered.
    for (UInt32 bounce = 0; bounce < m_bounceCount; ++bounce)
    {
        if (const ErrorCode code = accelerationStructure.intersectClosest(s_rayBuffers[bufferIndex], s_rayHitBuffer,
                                                                          &s_rayCountBuffers[bufferIndex], nullptr))
            return FW_CALL_FAILED(code, "accelerationStructure.intersectClosest(s_rayBuffers[bufferIndex], s_rayHitBuffer, "
                                        "&s_rayCountBuffers[bufferIndex])");
        RenderInterface::s_program = &s_program; // the trace ran programs of its own
        const UInt32 other = 1 - bufferIndex;
        s_program.setValue(s_program.PhotonSize, &m_photonSize, sizeof(m_photonSize));
        s_program.setResource(s_program.RayBuffer, Whole(s_rayBuffers[bufferIndex]));
        s_program.setResource(s_program.RayCountBuffer, Whole(s_rayCountBuffers[bufferIndex]));
        s_program.setResource(s_program.RayThroughputBuffer, Whole(s_rayThroughputBuffers[bufferIndex]));
        s_program.setResource(s_program.RWRayBuffer, Whole(s_rayBuffers[other]));
        s_program.setResource(s_program.RWRayCountBuffer, Whole(s_rayCountBuffers[other]));
        s_program.setResource(s_program.RWRayThroughputBuffer, Whole(s_rayThroughputBuffers[other]));
        s_program.setResource(s_program.RayHitBuffer, Whole(s_rayHitBuffer));
        s_program.setResource(s_program.PhotonBuffer, Whole(m_lightingSystem->m_photonBuffer));
        s_program.setResource(s_program.PhotonCountBuffer, Whole(m_lightingSystem->m_photonCountBuffer));
        // The casts are there only because Whole takes a non-const buffer; MeshDataBuffer and
        // ShapeBuffer are declared without write access.
        s_program.setResource(s_program.MeshDataBuffer, Whole(const_cast<StorageBuffer<MeshData>&>(stream.getMeshDataBuffer())));
        s_program.setResource(s_program.ShapeBuffer,
                              Whole(const_cast<StorageBuffer<Raytracing::ShapeRecord>&>(stream.getShapeBuffer())));
        s_program.setResource(s_program.IndexBuffer, Whole(*store->m_indexBuffer));
        s_program.setResource(s_program.VertexBuffer, Whole(*store->m_vertexBuffer));
        s_program.setValue(s_program.BounceMultiplier, &m_bounceMultiplier, sizeof(m_bounceMultiplier));
        // With 3 bounces the switch is on, on, off. It has to be set before the dispatch because
        // it selects the variant that is run.
        const ScopedContextSwitch multiBounce(s_multiBounce, bounce + 1 < m_bounceCount);
        // The buffer still holds the count of the rays just traced one bounce earlier; appending
        // has to start from zero.
        if (const ErrorCode code = RenderInterface::Clear(s_rayCountBuffers[other]))
            return FW_CALL_FAILED(code, "RenderInterface::Clear(s_rayCountBuffers[1 - bufferIndex])");
        const UInt32 numGroupsX = CeilDiv(maxRayCount, 128);
        const ScopedContextSwitch trace(s_photonTrace, true);
        if (const ErrorCode code =
                DispatchGroups(GetKernelResolvePhotons(), numGroupsX, 1, 1, "RenderInterface::Dispatch(numGroupsX, 1, 1)"))
            return code;
        bufferIndex = other;
    }
    return ERROR_CODE_NONE;
}

// Steps of the resolve up to the reinterleaved s_diffuseBuffer, within one render-state scope.
ErrorCode ResolveSlices(BufferBase& photonBuffer, BufferBase& photonCountBuffer);

// Turns the photons deposited so far into diffuse light for the frame. The gather runs in a
// function of its own so that its render state scope has ended before the denoiser starts.
ErrorCode PhotonMapping::Resolve(BufferBase& photonBuffer, BufferBase& photonCountBuffer)
{
    // A budget with no photon-casting light's pass run yet (none has made the shared resources)
    // deposited nothing to gather.
    if (!s_photonTileCountBuffer.isCreated() || s_diffuseBuffer.m_handle == 0)
        return ERROR_CODE_NONE;
    if (const ErrorCode code = ResolveSlices(photonBuffer, photonCountBuffer))
        return code;
    if (const ErrorCode code = s_giDenoiser.apply(s_diffuseBuffer, GeometryBuffer::Get(GBUFFER_DIFFUSE)))
        return FW_CALL_FAILED(code, "s_giDenoiser.apply(s_diffuseBuffer, Framework::Rendering::GeometryBuffer::Get("
                                    "Framework::Rendering::GBUFFER_DIFFUSE))");
    return ERROR_CODE_NONE;
}

// Runs the resolve kernels in a fixed chain: clear the tiles, cull photons against them, prepare
// the next command, write the tile lists, gather. Each step reads what the one before it wrote.
ErrorCode ResolveSlices(BufferBase& photonBuffer, BufferBase& photonCountBuffer)
{
    using P = PhotonMapping;
    const Rendering::Internal::ScopedRenderState renderState;
    RenderInterface::s_program = &s_program;
    const UInt32 width = GeometryBuffer::GetBufferWidth(), height = GeometryBuffer::GetBufferHeight();
    // The slices are rendered at quarter size, so the camera takes its aspect ratio from them,
    // which rounding can make differ from the frame's. The test guards the division for an empty
    // frame.
    const UInt32 qw = Slices::GetQuarterSize(width), qh = Slices::GetQuarterSize(height);
    if (qh != 0)
        s_currentCamera.m_aspectRatio = float(qw) / float(qh);
    Rendering::Internal::ViewConstants::GetInstance().update();

    // The culling list follows what was wanted five resolves ago.
    const UInt32 wanted = GetAsyncReadbackData(P::s_asyncReadbackState, P::s_asyncReadbackBuffers);
    bool capped = false;
    const UInt32 maxPhotonCullingCount =
        GrowPhotonCullingCapacity(P::s_photonCullingBuffer.getCapacity(), wanted, GetMaxStorageBlockSize(), capped);
    if (capped && !s_cullingCapWarned)
    {
        FW_WARN("The photon culling list wants %u entries; it holds at most %u", wanted, maxPhotonCullingCount);
        s_cullingCapWarned = true;
    }
    // Replacing the buffer loses nothing, as the list is built anew in each resolve. Until a
    // higher demand has been read back, the old capacity limits the list.
    if (maxPhotonCullingCount != P::s_photonCullingBuffer.getCapacity())
        FW_TRY(P::s_photonCullingBuffer.create(maxPhotonCullingCount));

    if (const ErrorCode code = g_deinterleavedGeometryBuffer.deinterleave(GeometryBuffer::Get(GBUFFER_NORMAL),
                                                                          GeometryBuffer::Get(GBUFFER_DEPTH)))
        return FW_CALL_FAILED(code, "g_deinterleavedGeometryBuffer.deinterleave(Framework::Rendering::GeometryBuffer::Get("
                                    "Framework::Rendering::GBUFFER_NORMAL), Framework::Rendering::GeometryBuffer::Get("
                                    "Framework::Rendering::GBUFFER_DEPTH))");
    if (const ErrorCode code = g_deinterleavedGeometryBuffer.calculateDepthBounds(P::PHOTON_TILE_SIZE))
        return FW_CALL_FAILED(code, "g_deinterleavedGeometryBuffer.calculateDepthBounds(PHOTON_TILE_SIZE)");
    // Made current again in case the deinterleave steps left a program of their own.
    RenderInterface::s_program = &s_program;

    // One command is used twice: the clear pass fills it for PopulatePhotonTiles, then the prepare
    // pass overwrites it for WritePhotonTiles. This works only because the first indirect dispatch
    // is issued before the prepare pass.
    const BufferRange dispatchCommandBuffer = RenderInterface::AllocateDispatchCommands(1);
    if (dispatchCommandBuffer.m_count != 1)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the dispatch command of the photon resolve");
    // Taken from the populate kernel although the clear kernel reads it: the clear pass turns the
    // photon count into that kernel's group count.
    const UInt32 groupSize = GetKernelPopulatePhotonTiles()->m_localWorkSize[0];
    const UInt32 photonTileCount = P::s_photonTileCountBuffer.getCapacity();
    s_program.setResource(s_program.PhotonCountBuffer, Whole(photonCountBuffer));
    s_program.setResource(s_program.PhotonTileCountBuffer, Whole(P::s_photonTileCountBuffer));
    s_program.setResource(s_program.PhotonCullingCountBuffer, Whole(P::s_photonCullingCountBuffer));
    s_program.setResource(s_program.DispatchCommandBuffer, ToResourceAccess(dispatchCommandBuffer));
    s_program.setValue(s_program.GroupSize, &groupSize, sizeof(groupSize));
    s_program.setResource(s_program.PhotonBuffer, Whole(photonBuffer));
    if (const ErrorCode code = DispatchGroups(GetKernelClearPhotonTiles(), CeilDiv(photonTileCount, 128), 1, 1,
                                              "RenderInterface::Dispatch(numGroupsX, 1, 1)"))
        return code;
    // Unbound before the indirect dispatch, so that the command isn't still bound for writing
    // while it is read as arguments.
    s_program.resetParameter(s_program.DispatchCommandBuffer);

    const glm::vec4 dimensions(float(qw), float(qh), 1.0f / float(std::max(qw, 1u)), 1.0f / float(std::max(qh, 1u)));
    // The lists were made for the tile count: 512 photons each, or what one storage block holds.
    const UInt32 tileSize = P::PHOTON_TILE_SIZE;
    // Undoes the multiplication made at allocation: 1000 tiles with 512000 entries give back 512.
    // The shaders so get the length the buffer was really made with.
    const UInt32 maxPerTile = P::s_photonTileBuffer.getCapacity() / std::max(photonTileCount, 1u);
    // The tiles count the photons that reach them as they are listed, and the lists keep a share
    // sized by what a pixel gathers: both passes need the depth bounds and both caps.
    const UInt32 maxPhotonCount = std::max(P::s_maxPhotonCountPerPixel, 1u);
    s_program.setValue(s_program.MaxPhotonCount, &maxPhotonCount, sizeof(maxPhotonCount));
    s_program.setValue(s_program.MaxPhotonPerTile, &maxPerTile, sizeof(maxPerTile));
    s_program.setResource(s_program.DepthBoundsBuffer, Whole(g_deinterleavedGeometryBuffer.m_depthBoundsBuffer));
    s_program.setResource(s_program.PhotonCullingBuffer, Whole(P::s_photonCullingBuffer));
    s_program.setValue(s_program.MaxPhotonCullingCount, &maxPhotonCullingCount, sizeof(maxPhotonCullingCount));
    s_program.setValue(s_program.BufferDimensions, &dimensions, sizeof(dimensions));
    s_program.setValue(s_program.PhotonTileSize, &tileSize, sizeof(tileSize));
    if (const ErrorCode code = DispatchIndirectCommand(GetKernelPopulatePhotonTiles(), dispatchCommandBuffer.m_start))
        return code;
    // The photon count was needed for the command and the culling; no later kernel here is given
    // it.
    s_program.resetParameter(s_program.PhotonCountBuffer);

    const UInt32 writeGroupSize = GetKernelWritePhotonTiles()->m_localWorkSize[0];
    s_program.setResource(s_program.DispatchCommandBuffer, ToResourceAccess(dispatchCommandBuffer));
    s_program.setValue(s_program.GroupSize, &writeGroupSize, sizeof(writeGroupSize));
    // The prepare pass also leaves the wanted culling count in this frame's readback slot, which
    // GetAsyncReadbackData hands to a later resolve for sizing the list.
    s_program.setResource(s_program.AsyncReadbackBuffer, Whole(P::s_asyncReadbackBuffers[P::s_asyncReadbackState.getWriteIndex()]));
    if (const ErrorCode code = DispatchGroups(GetKernelPreparePhotonTiles(), 1, 1, 1, "RenderInterface::Dispatch(1, 1, 1)"))
        return code;
    s_program.resetParameter(s_program.AsyncReadbackBuffer);
    s_program.resetParameter(s_program.DispatchCommandBuffer);

    // Bound only now, because the lists can be written only after the earlier passes have counted
    // the photons per tile.
    s_program.setResource(s_program.PhotonTileBuffer, Whole(P::s_photonTileBuffer));
    if (const ErrorCode code = DispatchIndirectCommand(GetKernelWritePhotonTiles(), dispatchCommandBuffer.m_start))
        return code;
    s_program.resetParameter(s_program.PhotonCullingCountBuffer);
    s_program.resetParameter(s_program.PhotonCullingBuffer);

    const glm::uvec2 frameDimensions(width, height);
    s_program.setValue(s_program.FrameDimensions, &frameDimensions, sizeof(frameDimensions));
    s_program.setResource(s_program.RWColorBuffers, ShaderResourceAccess{&g_deinterleavedGeometryBuffer.m_colorBuffer, nullptr, 0, 0, 0});
    s_program.setResource(s_program.NormalBuffers, ShaderResourceAccess{&g_deinterleavedGeometryBuffer.m_normalBuffer, nullptr, 0, 0, 0});
    s_program.setResource(s_program.DepthBuffers, ShaderResourceAccess{&g_deinterleavedGeometryBuffer.m_depthBuffer, nullptr, 0, 0, 0});
    // The same two buffers are bound a second time as texel views, which is how the gather reads
    // them.
    s_program.setResource(s_program.PhotonTexelBuffer, Whole(photonBuffer));
    s_program.setResource(s_program.PhotonTileTexelBuffer, Whole(P::s_photonTileBuffer));
    const UInt32 numGroupsX = CeilDiv(qw, 8), numGroupsY = CeilDiv(qh, 8), numGroupsZ = Slices::SLICE_COUNT;
    // The result is kept instead of returned at once, so the parameters below are reset whether
    // the gather succeeded or not.
    const ErrorCode densityCode = DispatchGroups(GetKernelDensityEstimation(), numGroupsX, numGroupsY, numGroupsZ,
                                                 "RenderInterface::Dispatch(numGroupsX, numGroupsY, numGroupsZ)");
    // photonBuffer belongs to the caller and the shared buffers can be recreated by the next
    // preDraw, so no pointer to them may stay in the program.
    for (const ShaderParameterIndex* parameter :
         {&s_program.RWColorBuffers, &s_program.NormalBuffers, &s_program.DepthBuffers, &s_program.PhotonTileCountBuffer,
          &s_program.PhotonTileBuffer, &s_program.PhotonBuffer, &s_program.PhotonTexelBuffer, &s_program.PhotonTileTexelBuffer})
        s_program.resetParameter(*parameter);
    if (densityCode != ERROR_CODE_NONE)
        return densityCode;

    if (const ErrorCode code = g_deinterleavedGeometryBuffer.reinterleave(P::s_diffuseBuffer))
        return FW_CALL_FAILED(code, "g_deinterleavedGeometryBuffer.reinterleave(s_diffuseBuffer)");
    return ERROR_CODE_NONE;
}

// Releases the resources shared by the lights, while each light keeps its own map. Afterwards
// Resolve finds no tile buffer and returns early until a preDraw has allocated them again.
ErrorCode PhotonMapping::Clear()
{
    FW_TRY(s_giDenoiser.destroy());
    s_diffuseBuffer.destroy();
    for (auto& buffer : s_rayBuffers)
        FW_TRY(buffer.destroy());
    FW_TRY(s_rayHitBuffer.destroy());
    for (auto& buffer : s_rayCountBuffers)
        FW_TRY(buffer.destroy());
    for (auto& buffer : s_rayThroughputBuffers)
        FW_TRY(buffer.destroy());
    FW_TRY(s_photonTileBuffer.destroy());
    FW_TRY(s_photonTileCountBuffer.destroy());
    FW_TRY(s_photonCullingBuffer.destroy());
    FW_TRY(s_photonCullingCountBuffer.destroy());
    FW_TRY(g_deinterleavedGeometryBuffer.destroy());
    for (auto& buffer : s_asyncReadbackBuffers)
        FW_TRY(buffer.destroy());
    // Readbacks still pending refer to the buffers just destroyed, so the state has to start over
    // with them.
    s_asyncReadbackState.restart();
    return ERROR_CODE_NONE;
}

// Draws a debug view over the colour buffer: mode 0 shows this light's own map, mode 1 the
// deinterleaved buffers shared by the lights. Any other value draws nothing.
ErrorCode PhotonMapping::postProcess(Scene&)
{
    if (m_debugMode == 0)
    {
        if (const ErrorCode code = m_rsmRenderer.debugDrawRSM(GeometryBuffer::Get(GBUFFER_COLOR)))
            return FW_CALL_FAILED(code, "m_rsmRenderer.debugDrawRSM(Framework::Rendering::GeometryBuffer::Get(Framework::"
                                        "Rendering::GBUFFER_COLOR))");
    }
    else if (m_debugMode == 1)
    {
        Texture2D& colorBuffer = GeometryBuffer::Get(GBUFFER_COLOR);
        if (const ErrorCode code = g_deinterleavedGeometryBuffer.debugDeinterleavedBuffers(colorBuffer))
            return FW_CALL_FAILED(code, "g_deinterleavedGeometryBuffer.debugDeinterleavedBuffers(colorBuffer)");
    }
    return ERROR_CODE_NONE;
}
} // namespace Framework::Lighting
