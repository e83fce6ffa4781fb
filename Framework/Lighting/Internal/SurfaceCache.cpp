#include "Framework/Lighting/Internal/SurfaceCache.h"

#include "Framework/Application.h"
#include "Framework/Lighting/Internal/SurfaceCachePrograms.h"
#include "Framework/Lighting/LightingSystem.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/GpuPrimitives.h"
#include "Framework/Rendering/GpuScratch.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Rendering/ViewConstants.h"
#include "Framework/Scene/Scene.h"

#include <GL/glew.h>
#include <glm/common.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <type_traits>

namespace Framework::Lighting::Internal
{
namespace
{
using Rendering::BufferBase;
using Rendering::BufferRange;
using Rendering::Kernel;
using Rendering::Internal::ToResourceAccess;
using Rendering::Internal::UseKernel;
using Rendering::Whole;

void SetValue(UInt32 index, UInt32 value) { g_surfaceCacheProgram.setValue(index, &value, 4); }
void SetValue(UInt32 index, float value) { g_surfaceCacheProgram.setValue(index, &value, 4); }

// `kernel` over `threadCount` threads in direct dispatches of at most 65535 groups, each with the
// first thread of its chunk as "DispatchIndex".
ErrorCode DispatchChunked(Kernel* kernel, UInt64 threadCount)
{
    return Rendering::Internal::DispatchInChunks(kernel, threadCount,
                                                 [](UInt32 first) { SetValue(g_surfaceCacheProgram.DispatchIndex, first); });
}

// One indirect pass: the argument kernel writes the command for `kernel` (its local size as
// "GroupSize"), then `kernel` runs from it.
ErrorCode DispatchIndirectPass(Kernel* argumentKernel, Kernel* kernel, const BufferRange& dispatchCommandBuffer)
{
    SurfaceCacheProgram& program = g_surfaceCacheProgram;
    SetValue(program.GroupSize, kernel->getLocalWorkSize()[0]);
    program.setResource(program.DispatchCommandBuffer, ToResourceAccess(dispatchCommandBuffer));
    UseKernel(argumentKernel);
    FW_TRY(Rendering::RenderInterface::Dispatch(1, 1, 1));
    program.resetParameter(program.DispatchCommandBuffer);
    UseKernel(kernel);
    const UInt32 dispatchIndex = dispatchCommandBuffer.m_start;
    FW_TRY(Rendering::RenderInterface::DispatchIndirect(dispatchIndex));
    return 0;
}

// The commands of a resolve, in the order SurfaceCache.comp numbers them.
constexpr UInt32 kCommandCallerRays = 0, kCommandTouched = 1, kCommandCacheRays = 2, kCommandCacheEntries = 3,
                 kCommandCount = 4;

// Where a batch's hit normals go: the caller's buffer, or the cache's own for a caller without.
const BufferBase& RayNormals(const SurfaceCache& cache, const SurfaceCache::Descriptor& descriptor)
{
    if (&descriptor.m_rayNormalBuffer != &SurfaceCache::s_emptyBuffer)
        return descriptor.m_rayNormalBuffer;
    return cache.m_rayNormalBuffer;
}

// The 14 buffers the cache itself owns (its light sampling's and the read-back ring aside), for
// clear() and the footprint.
template <typename Cache>
auto OwnBuffers(Cache& cache)
{
    using Buffer = std::conditional_t<std::is_const_v<Cache>, const BufferBase, BufferBase>;
    return std::array<Buffer*, 14>{&cache.m_hashBuffer,       &cache.m_hashCountBuffer,      &cache.m_hashIndexBuffer,
                                   &cache.m_rayHitBuffer,     &cache.m_rayCountBuffer,       &cache.m_rayEntryBuffer,
                                   &cache.m_rayIndexBuffer,   &cache.m_rayNormalBuffer,      &cache.m_rayMaterialBuffer,
                                   &cache.m_shadowRayBuffer,  &cache.m_shadowRayCountBuffer, &cache.m_shadowRayIndexBuffer,
                                   &cache.m_shadowRayRadianceBuffer, &cache.m_liveEntryBuffer};
}
} // namespace

Rendering::StorageBuffer<UInt32> SurfaceCache::s_emptyBuffer;

SurfaceCache::SurfaceCache(LightingSystem* lightingSystem)
    : m_typeRecord(&GetTypeRecord<SurfaceCache>()), m_lightingSystem(lightingSystem), m_lightSampling(lightingSystem)
{
}

SurfaceCache::~SurfaceCache() { clear(); }

UInt64 SurfaceCache::GetHashCount(UInt64 maxRayCount, UInt64 entryCount, bool debug)
{
    return kRayWords * maxRayCount + (kEntryWords + (debug ? kDebugWords : 0)) * entryCount + kHeaderWords;
}

UInt64 SurfaceCache::GetMaxCellCount(UInt64 maxRayCount, UInt32 entriesPerCell, bool debug, UInt64 maxBlockBytes)
{
    const UInt64 blockWords = maxBlockBytes / 4;
    const UInt64 fixedWords = kRayWords * maxRayCount + kHeaderWords;
    if (entriesPerCell == 0 || fixedWords >= blockWords)
        return 0;
    const UInt64 wordsPerCell = (kEntryWords + (debug ? kDebugWords : 0)) * entriesPerCell;
    // An entry is named in 24 bits on the GPU (a source word: Library/SurfaceCacheTable.glsl).
    return std::min((blockWords - fixedWords) / wordsPerCell, UInt64(SURFACE_CACHE_MAX_ENTRIES) / entriesPerCell);
}

float SurfaceCache::GetCellSize(UInt32 width, UInt32 height, float cellSize, float fovY)
{
    if (width == 0 || height == 0)
        return std::tan(kMaxCellAngle);
    const float w = float(width), h = float(height);
    const float angle = std::max(1.0f / h, h / (w * w)) * cellSize * fovY;
    // NaN (a NaN setting) compares false and takes the cap as well.
    return std::tan(angle >= 0.0f && angle < kMaxCellAngle ? angle : kMaxCellAngle);
}

bool SurfaceCache::ShouldGrow(const SurfaceCacheCounters& counters)
{
    return counters.m_noRoom > UInt64(std::llround(double(counters.m_lookups) * 0.1));
}

ErrorCode SurfaceCache::update(Scene& scene)
{
    const UInt32 frame = Application::GetFrameIndex();
    // The counters written five frames ago, or none while the cycle restarts (first frames,
    // after a growth or a clear). Buffers that cannot be made are tried again next time.
    SurfaceCacheCounters counters = {0, 0, 0};
    static_assert(sizeof(SurfaceCacheCounters) == 3 * sizeof(UInt32));
    UInt32 words[3] = {};
    if (Rendering::GetAsyncReadbackData(m_readbackCounter, m_asyncReadbackBuffers, words, 3))
        std::memcpy(&counters, words, sizeof(counters));

    if (ShouldGrow(counters))
    {
        const UInt64 grown = GetGrownCellCount(m_cellCount);
        if (grown <= GetMaxCellCount(m_maxRayCount, m_entriesPerCell, m_debugEnabled, Rendering::GetMaxStorageBlockSize()))
        {
            m_readbackCounter.restart();
            m_cellCount = UInt32(grown);
            FW_TRY(m_hashBuffer.destroy());
        }
        else if (!m_sizeLimitReported)
        {
            m_sizeLimitReported = true;
            FW_WARN("The surface cache holds %u cells, the most one storage block takes; lookups that find no room go "
                    "without cached light",
                    m_cellCount);
        }
    }

    m_pathCount = UInt32(std::llround(double(counters.m_paths) * 0.125 + double(m_pathCount) * 0.875));
    m_pathRatio = m_pathCount != 0 ? float(counters.m_lookups) / float(m_pathCount) : 0.0f;

    // Directional shadow casters are traced instead.
    for (const ObjectRef<Light>& reference : m_lightSampling.m_lights)
        if (const Light* light = reference.get();
            light != nullptr && (light->m_flags & Light::LIGHT_FLAG_SHADOW_CASTER) != 0 && !LightSampling::IsRaytraced(*light))
            Scene::RequestShadowMap(light->m_id);

    if (frame != UInt32(m_lastUpdateFrame))
        updateOutputs(scene);
    if (!m_hashBuffer.isCreated() || frame == UInt32(m_lastUpdateFrame))
        return 0;
    m_lastUpdateFrame = Int32(frame);

    const Rendering::Internal::ScopedRenderState renderState;
    SurfaceCacheProgram& program = g_surfaceCacheProgram;
    const Rendering::ScopedParameterReset parameterReset(program);
    Rendering::RenderInterface::s_program = &program;
    bindTable();
    // The slot just read takes this frame's counters. It stays bound for every chunk: only the
    // first thread writes it, but no chunk runs with the block unbound.
    BufferBase& readbackBuffer = m_asyncReadbackBuffers[m_readbackCounter.getWriteIndex()];
    BufferRange readbackTarget = {&readbackBuffer, 0, 0};
    if (!readbackBuffer.isCreated())
        FW_TRY(Rendering::GpuScratch::Allocate<Rendering::Stride16>(readbackTarget, 1));
    program.setResource(program.AsyncReadbackBuffer, ToResourceAccess(readbackTarget));
    const BufferRange dispatchCommandBuffer = Rendering::RenderInterface::AllocateDispatchCommands(1);
    if (dispatchCommandBuffer.m_count != 1)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the dispatch command of the surface cache");
    // The ageing follows the last frame's changes with the last frame's outputs; then this frame's.
    FW_TRY(DispatchIndirectPass(GetKernelWriteUpdateArgs(), GetKernelUpdateRadiance(), dispatchCommandBuffer));
    writeOutputChanges();
    // The entries that stay are in the other list now.
    m_liveList = 1 - m_liveList;
    m_frameIndex = GetNextFrameIndex(m_frameIndex);
    return 0;
}

ErrorCode SurfaceCache::fitCellCount()
{
    const UInt64 maxCellCount =
        GetMaxCellCount(m_maxRayCount, m_entriesPerCell, m_debugEnabled, Rendering::GetMaxStorageBlockSize());
    if (maxCellCount == 0)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "The surface cache cannot hold the words of %u rays in one storage block",
                       m_maxRayCount);
    if (m_cellCount <= maxCellCount)
        return 0;
    if (!m_sizeLimitReported)
    {
        m_sizeLimitReported = true;
        FW_WARN("The surface cache holds %u cells, the most one storage block takes; lookups that find no room go "
                "without cached light",
                UInt32(maxCellCount));
    }
    m_cellCount = UInt32(maxCellCount);
    return 0;
}

ErrorCode SurfaceCache::createBuffers(const Descriptor& descriptor, UInt32 hashCount, UInt32 numEntries, bool& clearTable)
{
    if (!m_hashBuffer.isCreated() || m_hashBuffer.getCapacity() != hashCount)
    {
        clearTable = true;
        FW_TRY(m_hashBuffer.create(hashCount));
    }
    // A mark bit per entry, then a count per mark word; the counts' scan.
    const UInt32 markWords = GetMarkWordCount(numEntries);
    if (!m_hashCountBuffer.isCreated() || m_hashCountBuffer.getCapacity() != 2 * markWords)
    {
        FW_TRY(m_hashCountBuffer.create(2 * markWords));
        FW_TRY(m_hashIndexBuffer.create(markWords));
    }
    if (!m_rayHitBuffer.isCreated() || m_rayHitBuffer.getCapacity() != m_maxRayCount)
    {
        FW_TRY(m_rayHitBuffer.create(m_maxRayCount));
        // At most half the batch is the cache's (a batch of one ray leaves it none); an entry
        // and its caller ray per slot.
        FW_TRY(m_rayEntryBuffer.create(2 * std::max(m_maxRayCount >> 1, 1u)));
        FW_TRY(m_rayMaterialBuffer.create(m_maxRayCount));
    }
    if (!m_rayCountBuffer.isCreated())
        FW_TRY(m_rayCountBuffer.create(1));
    // Made with the table, whose clear empties the lists.
    if (!m_liveEntryBuffer.isCreated() || m_liveEntryBuffer.getCapacity() != 2 + 2 * UInt64(numEntries))
    {
        clearTable = true;
        FW_TRY(m_liveEntryBuffer.create(2 + 2 * numEntries));
    }
    if (!m_rayIndexBuffer.isCreated() || m_rayIndexBuffer.getCapacity() != numEntries)
    {
        FW_TRY(m_rayIndexBuffer.create(numEntries));
        m_entryRaysClear = false;
    }
    // The caller's normal buffer takes the normals when it has one; the cache's own serves those
    // without and is kept when a caller with one comes: the path tracer and the ray-traced GI in
    // one frame would otherwise make it anew twice a frame.
    if (&descriptor.m_rayNormalBuffer == &s_emptyBuffer &&
        (!m_rayNormalBuffer.isCreated() || m_rayNormalBuffer.getCapacity() != m_maxRayCount))
        FW_TRY(m_rayNormalBuffer.create(m_maxRayCount));
    if (!m_shadowRayBuffer.isCreated() || m_shadowRayBuffer.getCapacity() != m_maxRayCount)
    {
        FW_TRY(m_shadowRayBuffer.create(m_maxRayCount));
        FW_TRY(m_shadowRayRadianceBuffer.create(m_maxRayCount));
    }
    if (!m_shadowRayCountBuffer.isCreated())
        FW_TRY(m_shadowRayCountBuffer.create(1));
    if (!m_shadowRayIndexBuffer.isCreated() || m_shadowRayIndexBuffer.getCapacity() != numEntries)
        FW_TRY(m_shadowRayIndexBuffer.create(numEntries));
    return 0;
}

void SurfaceCache::bindTable()
{
    SurfaceCacheProgram& program = g_surfaceCacheProgram;
    program.setResource(program.HashBuffer, Whole(m_hashBuffer));
    SetValue(program.CellCount, m_cellCount);
    SetValue(program.FrameIndex, m_frameIndex);
    SetValue(program.NumEntries, m_entriesPerCell);
    SetValue(program.MaxRayCount, m_maxRayCount);
    program.setResource(program.LiveEntryBuffer, Whole(m_liveEntryBuffer));
    SetValue(program.LiveList, m_liveList);
}

void SurfaceCache::bindParameters(const Descriptor& descriptor, float cellSize)
{
    SurfaceCacheProgram& program = g_surfaceCacheProgram;
    const Raytracing::TriangleStream& stream = m_lightingSystem->m_triangleStream;
    const BufferBase& normals = RayNormals(*this, descriptor);
    bindTable();
    program.setResource(program.HashCountBuffer, Whole(m_hashCountBuffer));
    program.setResource(program.HashIndexBuffer, Whole(m_hashIndexBuffer));
    program.setResource(program.RayBuffer, Whole(descriptor.m_rayBuffer));
    program.setResource(program.RayTexelBuffer, Whole(descriptor.m_rayBuffer));
    program.setResource(program.HashTexelBuffer, Whole(m_hashBuffer));
    program.setResource(program.RayHitBuffer, Whole(m_rayHitBuffer));
    program.setResource(program.RayCountBuffer, Whole(m_rayCountBuffer));
    program.setResource(program.RayEntryBuffer, Whole(m_rayEntryBuffer));
    program.setResource(program.RayIndexBuffer, Whole(m_rayIndexBuffer));
    program.setResource(program.RayOffsetBuffer, Whole(descriptor.m_rayCountBuffer));
    program.setResource(program.RayNormalBuffer, Whole(normals));
    program.setResource(program.RayMaterialBuffer, Whole(m_rayMaterialBuffer));
    program.setResource(program.RayRadianceBuffer, Whole(descriptor.m_rayRadianceBuffer));
    program.setResource(program.ShadowRayBuffer, Whole(m_shadowRayBuffer));
    program.setResource(program.ShadowRayCountBuffer, Whole(m_shadowRayCountBuffer));
    program.setResource(program.ShadowRayIndexBuffer, Whole(m_shadowRayIndexBuffer));
    program.setResource(program.ShadowRayRadianceBuffer, Whole(m_shadowRayRadianceBuffer));
    program.setResource(program.CountBuffer, Whole(descriptor.m_rayCountBuffer));
    program.setResource(program.IndexBuffer, Whole(*Rendering::VertexDataStore::s_instance->m_indexBuffer));
    program.setResource(program.VertexBuffer, Whole(*Rendering::VertexDataStore::s_instance->m_vertexBuffer));
    program.setResource(program.ShapeBuffer, Whole(stream.getShapeBuffer()));
    program.setResource(program.MeshDataBuffer, Whole(stream.getMeshDataBuffer()));
    SetValue(program.RayPushoff, m_rayPushoff);
    SetValue(program.CellSize, cellSize);
    SetValue(program.DispatchIndex, 0u);
}

namespace
{
// Two factors of change alike to within this share count as one.
constexpr float kOutputFactorTolerance = 0.01f;

// RGB9E5 as Library/SurfaceCache.glsl packs it (PackRGB9E5).
UInt32 PackRGB9E5(glm::vec3 c)
{
    constexpr float kMax = 65408.0f;
    c = glm::clamp(c, glm::vec3(0.0f), glm::vec3(kMax));
    const float m = std::max(c.r, std::max(c.g, c.b));
    int e = std::max(-16, int(std::floor(std::log2(std::max(m, 1e-30f))))) + 16;
    float scale = std::exp2(float(e - 24));
    if (std::floor(m / scale + 0.5f) >= 512.0f)
    {
        ++e;
        scale *= 2.0f;
    }
    const glm::uvec3 q(glm::min(glm::floor(c / scale + 0.5f), glm::vec3(511.0f)));
    return q.r | (q.g << 9) | (q.b << 18) | (UInt32(e) << 27);
}
} // namespace

void SurfaceCache::updateOutputs(const Scene& scene)
{
    Vector<Output> outputs;
    for (const ObjectRef<Light>& reference : m_lightSampling.m_lights)
        if (const Light* light = reference.get())
            outputs.pushBack({light->m_id, glm::max(light->m_color, glm::vec3(0.0f))});
    const SlotMap<Material>& materials = scene.getPool<Material>();
    for (UInt32 i = 0; i < materials.m_count; ++i)
        outputs.pushBack({materials.m_objects[i].m_id | 0x80000000u, glm::max(materials.m_objects[i].m_emissivity, glm::vec3(0.0f))});
    // Each output against its last frame's (a light that came is one from none, one that left one
    // to none), each distinct factor once.
    Vector<glm::vec3> factors;
    bool many = false;
    const auto add = [&](const glm::vec3& before, const glm::vec3& now) {
        if (before == now)
            return;
        glm::vec3 factor;
        for (int c = 0; c < 3; ++c)
            factor[c] = before[c] > 0.0f ? std::min(now[c] / before[c], float(SURFACE_CACHE_OUTPUT_FROM_NONE))
                                         : now[c] > 0.0f ? float(SURFACE_CACHE_OUTPUT_FROM_NONE) : 1.0f;
        for (const glm::vec3& known : factors)
            if (glm::all(glm::lessThanEqual(glm::abs(known - factor), kOutputFactorTolerance * glm::max(known, factor))))
                return;
        if (factors.size() < SURFACE_CACHE_MAX_OUTPUTS)
            factors.pushBack(factor);
        else
            many = true;
    };
    const auto find = [](const Vector<Output>& list, UInt32 id) -> const Output* {
        for (const Output& output : list)
            if (output.m_id == id)
                return &output;
        return nullptr;
    };
    for (const Output& output : outputs)
    {
        const Output* last = find(m_outputs, output.m_id);
        add(last ? last->m_color : glm::vec3(0.0f), output.m_color);
    }
    for (const Output& output : m_outputs)
        if (!find(outputs, output.m_id))
            add(output.m_color, glm::vec3(0.0f));
    m_outputs = std::move(outputs);
    m_outputChanges.clear();
    m_outputChanges.pushBack(many ? SURFACE_CACHE_MANY_OUTPUTS : UInt32(factors.size()));
    for (const glm::vec3& factor : factors)
        m_outputChanges.pushBack(PackRGB9E5(factor));
}

void SurfaceCache::writeOutputChanges()
{
    if (!m_hashBuffer.isCreated() || m_outputChanges.size() == 0)
        return;
    glNamedBufferSubData(m_hashBuffer.m_buffer, GLintptr(SURFACE_CACHE_OUTPUT_COUNT * 4), GLsizeiptr(m_outputChanges.size() * 4),
                         m_outputChanges.data());
}

ErrorCode SurfaceCache::resolveRadiance(Scene& scene, const Descriptor& descriptor)
{
    const Rendering::ScopedContextSwitch debugCache(g_debugCacheSwitch, m_debugEnabled);
    const Rendering::ScopedContextSwitch hasSky(g_hasSkySwitch, scene.getPool<Sky>().m_count != 0);
    if (m_lightingSystem == nullptr)
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The surface cache has no lighting system to trace with");
    if (Rendering::VertexDataStore::s_instance == nullptr)
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The vertex data store was not created properly");
    if (!descriptor.m_rayBuffer.isCreated() || !descriptor.m_rayCountBuffer.isCreated() ||
        !descriptor.m_rayRadianceBuffer.isCreated())
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "The ray, count or radiance buffer of the batch was not created properly");

    // The table keeps the largest capacity seen, so that callers of different capacities in
    // one frame share it; each caller's rays stay within its own buffer.
    const UInt32 maxRayCount = descriptor.m_rayBuffer.getCapacity();
    bool clearTable = m_cellSize != m_lastCellSize;
    if (maxRayCount > m_maxRayCount)
    {
        m_maxRayCount = maxRayCount;
        clearTable = true;
    }
    FW_TRY(fitCellCount());
    // Within one storage block, so within 32 bits.
    const UInt32 numEntries = m_cellCount * m_entriesPerCell;
    const UInt32 hashCount = UInt32(GetHashCount(m_maxRayCount, numEntries, m_debugEnabled));
    FW_TRY(createBuffers(descriptor, hashCount, numEntries, clearTable));
    m_rayWordOffset = UInt32(kHeaderWords + UInt64(numEntries) * (kEntryWords + (m_debugEnabled ? kDebugWords : 0)));
    if (clearTable)
    {
        FW_TRY(Rendering::RenderInterface::Clear(m_hashBuffer));
        writeOutputChanges();
        FW_TRY(Rendering::RenderInterface::Clear(m_liveEntryBuffer, 0, 2));
        m_liveList = 0;
        m_frameIndex = 1;
    }
    m_lastCellSize = m_cellSize;
    FW_TRY(resolveBatch(scene, descriptor));
    return 0;
}

ErrorCode SurfaceCache::resolveBatch(Scene& scene, const Descriptor& descriptor)
{
    const Camera& camera = Rendering::s_currentCamera;
    const float cellSize = GetCellSize(Rendering::GeometryBuffer::GetBufferWidth(),
                                       Rendering::GeometryBuffer::GetBufferHeight(), m_cellSize, camera.m_fieldOfView);

    const Rendering::Internal::ScopedRenderState renderState;
    SurfaceCacheProgram& program = g_surfaceCacheProgram;
    const Rendering::ScopedParameterReset parameterReset(program);
    Rendering::RenderInterface::s_program = &program;
    // Per caller ray, per touched entry, per cache ray, per entry with cache rays (kCommand*).
    const BufferRange commands = Rendering::RenderInterface::AllocateDispatchCommands(kCommandCount);
    if (commands.m_count != kCommandCount)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the dispatch commands of the surface cache");
    bindParameters(descriptor, cellSize);

    Raytracing::AccelerationStructure& accelerationStructure = m_lightingSystem->m_accelerationStructure;
    FW_TRY(accelerationStructure.intersectClosest(descriptor.m_rayBuffer, m_rayHitBuffer, &descriptor.m_rayCountBuffer,
                                                  nullptr));
    Rendering::RenderInterface::s_program = &program;
    // The entries' rays are reset by the compaction of the resolve that set them; after a new
    // buffer or a resolve that stopped before its compaction, by a clear of them all.
    if (!m_entryRaysClear)
        FW_TRY(Rendering::RenderInterface::Clear(m_rayIndexBuffer));
    m_entryRaysClear = false;
    // PrepareRadiance writes the commands, and ResolveRadiance's last group those that follow
    // from the entries it touched: no argument pass between the kernels.
    SetValue(program.GroupSize, GetKernelResolveRadiance()->getLocalWorkSize()[0]);
    program.setResource(program.DispatchCommandBuffer, ToResourceAccess(commands));
    // Sixteen mark words an invocation (kPrepareWords in the kernel).
    FW_TRY(DispatchChunked(GetKernelPrepareRadiance(), (UInt64(m_hashCountBuffer.getCapacity()) + 15) / 16));
    FW_TRY(DispatchFromCommand(GetKernelResolveRadiance(), commands, kCommandCallerRays));
    program.resetParameter(program.DispatchCommandBuffer);

    // The touched entries in the order of their index: the scan of the mark counts numbers them.
    const UInt32 markWords = m_hashIndexBuffer.getCapacity();
    FW_TRY(Rendering::RenderInterface::ScanExclusiveSum(Rendering::RenderInterface::DATA_TYPE_UINT,
                                                         BufferRange{&m_hashIndexBuffer, 0, markWords},
                                                         BufferRange{&m_hashCountBuffer, markWords, markWords}));
    Rendering::RenderInterface::s_program = &program;
    FW_TRY(DispatchFromCommand(GetKernelCompactRadiance(), commands, kCommandTouched));
    m_entryRaysClear = true;

    FW_TRY(DispatchFromCommand(GetKernelProcessRadiance(), commands, kCommandCacheRays));
    FW_TRY(accelerationStructure.intersectClosest(descriptor.m_rayBuffer, m_rayHitBuffer, &m_rayCountBuffer,
                                                  &descriptor.m_rayCountBuffer));
    Rendering::RenderInterface::s_program = &program;
    FW_TRY(DispatchFromCommand(GetKernelConnectRadiance(), commands, kCommandCacheRays));

    const BufferBase& normals = RayNormals(*this, descriptor);
    const LightSampling::Descriptor lightDescriptor = {descriptor.m_rayBuffer,  descriptor.m_rayCountBuffer,
                                                       normals,                 m_rayMaterialBuffer,
                                                       m_shadowRayBuffer,       m_shadowRayCountBuffer,
                                                       m_shadowRayRadianceBuffer};
    FW_TRY(m_lightSampling.sampleLights(scene, lightDescriptor));
    Rendering::RenderInterface::s_program = &program;
    // The change of light is measured, and the frame's votes are all in, before any entry takes
    // its ray's light.
    FW_TRY(DispatchFromCommand(GetKernelMeasureRadiance(), commands, kCommandCacheEntries));
    FW_TRY(DispatchFromCommand(GetKernelTransferRadiance(), commands, kCommandCacheEntries));
    // An entry filling after a change takes one more bounce from its rays' hits, with no new ray.
    // One only: a further pass would take the same ray twice on one path (there, back and there),
    // whose light the mean over frames then overstates (a closed glowing box read 9% over after a
    // cut).
    FW_TRY(DispatchFromCommand(GetKernelGatherBounced(), commands, kCommandCacheRays));
    FW_TRY(DispatchFromCommand(GetKernelRefillBounced(), commands, kCommandCacheEntries));
    FW_TRY(DispatchFromCommand(GetKernelFinalizeRadiance(), commands, kCommandCallerRays));
    return 0;
}

ErrorCode SurfaceCache::debugRadiance(Scene&)
{
    if (!m_debugEnabled)
        return FW_FAIL(ERROR_CODE_INVALID_OPERATION, "Cannot visualize the surface cache if debug is not enabled");
    // Nothing resolved yet (or cleared since): no entry to draw.
    if (!m_hashBuffer.isCreated())
        return 0;
    const Mesh& quad = Scene::s_defaultQuadMesh;
    const BufferRange drawCommandBuffer = Rendering::RenderInterface::AllocateDrawCommands(1);
    auto* command = static_cast<Rendering::DrawCommand*>(drawCommandBuffer.getMappedData());
    if (command == nullptr)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the draw command of the surface cache's view");
    *command = {quad.m_indexCount, m_cellCount * m_entriesPerCell, quad.m_firstIndex, quad.m_baseVertex, 0};

    const Rendering::Internal::ScopedRenderState renderState;
    SurfaceCacheProgram& program = g_surfaceCacheProgram;
    const Rendering::ScopedParameterReset parameterReset(program);
    Rendering::RenderInterface::s_program = &program;
    bindTable();

    const UInt32 width = Rendering::GeometryBuffer::GetBufferWidth(), height = Rendering::GeometryBuffer::GetBufferHeight();
    if (m_depthBuffer.m_handle == 0 || m_depthBuffer.m_width != width || m_depthBuffer.m_height != height)
        FW_TRY(m_depthBuffer.create(Rendering::GeometryBuffer::GetBufferWidth(),
                                    Rendering::GeometryBuffer::GetBufferHeight(), Rendering::TEXEL_FORMAT_DEPTH32F));
    Rendering::GraphicsPipelineStateDesc desc(GetKernelDebugRadiance());
    desc.m_colorTargets[0] = Rendering::RenderTarget(&Rendering::GeometryBuffer::Get(Rendering::GBUFFER_COLOR));
    desc.m_depthTarget = Rendering::RenderTarget(&m_depthBuffer);
    Rendering::RenderInterface::s_graphicsPipelineState = Rendering::GraphicsPipelineState::GetCached(desc);
    if (Rendering::RenderInterface::s_graphicsPipelineState == nullptr)
        return FW_FAIL(ERROR_CODE_INVALID_OPERATION, "Unable to make the pipeline state of the surface cache's view");
    FW_TRY(Rendering::RenderInterface::InstallGraphicsPipelineState());
    FW_TRY(Rendering::RenderInterface::Clear(Rendering::RenderInterface::CLEAR_MASK_COLOR_BUFFER_BIT |
                                             Rendering::RenderInterface::CLEAR_MASK_DEPTH_BUFFER_BIT));
    FW_TRY(Rendering::RenderInterface::Submit(drawCommandBuffer));
    return 0;
}

ErrorCode SurfaceCache::clear()
{
    for (BufferBase* buffer : OwnBuffers(*this))
        FW_TRY(buffer->destroy());
    for (UInt32 i = 0; i < Rendering::AsyncReadbackState::kBufferCount; ++i)
        FW_TRY(m_asyncReadbackBuffers[i].destroy());
    m_readbackCounter.restart();
    FW_TRY(m_depthBuffer.destroy());
    m_maxRayCount = 0;
    m_lightSampling.m_lights.clear();
    FW_TRY(m_lightSampling.clear());
    return 0;
}

UInt64 SurfaceCache::getMemoryFootprint() const
{
    UInt64 bytes = m_lightSampling.getMemoryFootprint();
    for (const BufferBase* buffer : OwnBuffers(*this))
        bytes += buffer->getByteSize();
    return bytes;
}
} // namespace Framework::Lighting::Internal
