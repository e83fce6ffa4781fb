/*
 * Lights the scene with traced rays whose samples are kept in reservoirs, held in images and in a
 * hashed table of cells, and reused across frames and neighbouring pixels. update sets up the
 * surface cache and flips m_bufferIndex; from there on that slot is this frame's and the other is
 * the last frame's. preDraw sizes the resources and runs the diffuse path, and drawDeferred runs
 * the specular path over the same ray buffers and table, so it depends on what preDraw left. Each
 * path samples rays, has the surface cache resolve their radiance, reuses reservoirs over time,
 * updates the table, reuses them in space, resolves and denoises. postProcess draws the debug
 * views and gathers the figures.
 */
#include "Framework/Lighting/Pathtracer.h"

#include "Framework/Application.h"
#include "Framework/Lighting/Internal/PathtracerPrograms.h"
#include "Framework/Lighting/Internal/ScreenSpacePasses.h"
#include "Framework/Lighting/Internal/SurfaceCache.h"
#include "Framework/Rendering/Buffer.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/GpuPrimitives.h"
#include "Framework/Rendering/GpuScratch.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/TextureCache.h"
#include "Framework/Rendering/ViewConstants.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Runtime/NodePropertyEnumerations.h"

#include <algorithm>
#include <cmath>

namespace Framework::Lighting
{
namespace
{
using Rendering::GeometryBuffer;
using Rendering::RenderInterface;
using Rendering::Whole;

// Words of one hash buffer: a part that grows with the entries and a fixed part set by the
// reservoir count. Worked out in 64 bits so that a size too large for a storage block can be
// compared with the limit before anything is narrowed. GetMaxCellCount passes zero entries to get
// the fixed part alone.
UInt64 GetHashCount(UInt64 numEntries, UInt64 maxReservoirCount)
{
    return numEntries + Pathtracer::kHashWordsPerReservoir * maxReservoirCount + 3;
}

// Sets a four-byte parameter. The value is taken as UInt32, so a caller's argument is converted
// before its bytes are handed on; floats must not go through here, since they would be turned into
// whole numbers.
template <typename Program>
void SetValue(Program& program, UInt32 index, UInt32 value)
{
    program.setValue(index, &value, 4);
}
} // namespace

Pathtracer::Pathtracer(LightingSystem* system) : LightingComponentBase(&GetTypeRecord<Pathtracer>(), system)
{
    // Statistics::update reads its figures through this pointer, so it is set before any phase can
    // run.
    m_statistics.m_pathtracer = this;
}

// The surface cache's settings and light list are written before its own update runs, so that it
// works with this frame's values. A failure there returns before the buffer index flips, which
// leaves the two slots in their old roles.
ErrorCode Pathtracer::update(Scene& scene)
{
    // The bits have to be raised again each frame, since the runtime zeroes them before the nodes
    // run and the system's preDraw builds or frees the shared resources by them.
    m_lightingSystem->m_requirements |=
        LightingSystem::REQUIREMENT_ACCELERATION_STRUCTURE | LightingSystem::REQUIREMENT_SURFACE_CACHE;
    // The setting is an exponent: 0 gives an offset of 0.0001, 1 gives 0.001 and 4 gives 1.
    // BindPath reads the result back from the surface cache, so the path kernels and the cache
    // work with one value.
    const float pushoff = std::pow(10.0f, m_rayPushoff - 4.0f);
    Internal::SurfaceCache& surfaceCache = m_lightingSystem->m_surfaceCache;
    Scene::GatherVisibleLights(scene, m_lightingSystem, m_ignoredLights, surfaceCache.m_lightSampling.m_lights);
    surfaceCache.m_debugEnabled = m_debugMode == DEBUG_MODE_SURFACE_CACHE;
    surfaceCache.m_rayPushoff = pushoff;
    surfaceCache.m_cellSize = m_cellSize;
    FW_TRY(surfaceCache.update(scene));
    Rendering::GeometryBuffer::s_useDiffuseIBL = 0;
    Rendering::GeometryBuffer::s_useSpecularIBL = 0;
    // Swaps the roles of the paired resources; the index has to be 0 or 1 for this to work. It
    // happens once a frame and here only: a second flip before drawDeferred would make the
    // specular path take the last frame's slot for the current one.
    m_bufferIndex = 1 - m_bufferIndex;
    return 0;
}

// Shows at most one debug view, then refreshes the figures. A view that fails returns its code
// first, and the figures then keep their old values. The surface cache's view relies on
// m_debugEnabled, which update set from the same mode.
ErrorCode Pathtracer::postProcess(Scene& scene)
{
    Internal::SurfaceCache& surfaceCache = m_lightingSystem->m_surfaceCache;
    if (m_debugMode == DEBUG_MODE_OCCLUSION_MASK)
        FW_TRY(drawOcclusionMask());
    else if (m_debugMode == DEBUG_MODE_SURFACE_CACHE)
        FW_TRY(surfaceCache.debugRadiance(scene));
    return m_statistics.update();
}

ErrorCode Pathtracer::Statistics::update()
{
    const Internal::SurfaceCache& surfaceCache = m_pathtracer->m_lightingSystem->m_surfaceCache;
    m_pathCount = surfaceCache.m_pathCount;
    m_pathRatio = surfaceCache.m_pathRatio;
    m_surfaceCacheBytes = surfaceCache.getMemoryFootprint();
    // The denoisers are counted apart because getMemoryFootprint covers only the buffers and
    // images this class holds itself. The three byte figures can therefore be added up without
    // counting anything twice.
    m_denoiserBytes = m_pathtracer->m_specularDenoiser.getMemoryUsage() + m_pathtracer->m_diffuseDenoiser.getMemoryUsage();
    m_pathtracerBytes = m_pathtracer->getMemoryFootprint();
    return 0;
}

// Makes only what is absent or has the wrong size, so a frame with unchanged sizes creates
// nothing. For a group of like resources the first one is tested on behalf of the rest. clear is
// an in-out flag: it is set to true when the hash buffers are new and is otherwise left as the
// caller passed it.
ErrorCode Pathtracer::createResources(const Sizing& sizing, UInt32 width, UInt32 height, bool& clear)
{
    using Rendering::TEXEL_FORMAT_R16F;
    using Rendering::TEXEL_FORMAT_R32F;
    // Every count fits 32 bits: GetSizing keeps the buffers within one storage block.
    const UInt32 maxRayCount = UInt32(sizing.m_maxRayCount);
    const UInt32 maxReservoirCount = UInt32(sizing.m_maxReservoirCount);
    const UInt32 hashCount = UInt32(sizing.m_hashCount);
    const UInt32 numEntries = UInt32(sizing.m_numEntries);
    const glm::uvec2 targetDims = sizing.m_targetDimensions;
    const auto differs = [](const Rendering::Texture2D& texture, UInt32 w, UInt32 h) {
        return texture.m_handle == 0 || texture.getWidth() != w || texture.getHeight() != h;
    };

    // Two records per target pixel: a target of 480x540 has 259200 pixels and gets 518400. The
    // normals and the radiance are sized with the rays, so the one test stands for the three
    // buffers.
    if (!m_rayBuffer.isCreated() || m_rayBuffer.getCapacity() != 2 * maxRayCount)
    {
        FW_TRY(m_rayBuffer.create(2 * maxRayCount));
        FW_TRY(m_rayNormalBuffer.create(2 * maxRayCount));
        FW_TRY(m_rayRadianceBuffer.create(2 * maxRayCount));
    }
    if (!m_rayCountBuffer.isCreated())
        FW_TRY(m_rayCountBuffer.create(1));
    // One bit per reservoir, rounded up to whole words: 100 reservoirs take (100 + 31) >> 5 = 4
    // words. The rounding has to match m_correlationCount in GetSizing, or the capacity test would
    // fail each frame and the buffer would be made anew.
    if (!m_correlationBuffer.isCreated() || m_correlationBuffer.getCapacity() != sizing.m_correlationCount)
        FW_TRY(m_correlationBuffer.create((maxReservoirCount + 31) >> 5));
    if (differs(m_diffuseReservoirBuffers[0], targetDims.x, targetDims.y))
        for (Rendering::Texture2D& texture : m_diffuseReservoirBuffers)
            FW_TRY(texture.create(targetDims.x, targetDims.y, TEXEL_FORMAT_R32F));
    if (differs(m_specularReservoirBuffers[0], targetDims.x, targetDims.y))
        for (Rendering::Texture2D& texture : m_specularReservoirBuffers)
            FW_TRY(texture.create(targetDims.x, targetDims.y, TEXEL_FORMAT_R32F));
    if (differs(m_targetSurfaceBuffer, targetDims.x, targetDims.y))
        FW_TRY(m_targetSurfaceBuffer.create(targetDims.x, targetDims.y, Rendering::TEXEL_FORMAT_RGBA32F));
    if (differs(m_roughnessBuffers[0], width, height))
        for (Rendering::Texture2D& texture : m_roughnessBuffers)
            FW_TRY(texture.create(width, height, TEXEL_FORMAT_R16F));
    for (Rendering::Texture2D* texture : {&m_motion.m_motion, &m_motion.m_surfaces})
        if (differs(*texture, width, height))
            FW_TRY(texture->create(width, height, Rendering::TEXEL_FORMAT_RG32UI));
    if (differs(m_aoBuffers[0], width, height))
    {
        // New images hold no earlier mask. The flag tells the occlusion kernels so through
        // HasOcclusion, until resolveOcclusionMask has run to its end once.
        m_hasOcclusion = false;
        for (Rendering::Texture2D& texture : m_aoBuffers)
            FW_TRY(texture.create(width, height, TEXEL_FORMAT_R16F));
    }
    if (!m_hashBuffers[0].isCreated() || m_hashBuffers[0].getCapacity() != hashCount)
    {
        // The new buffer in the last frame's slot would otherwise be read by this frame's kernels
        // with contents nobody wrote. The caller clears it once the rest of the resources exist.
        clear = true;
        for (Rendering::StorageBuffer<UInt32>& buffer : m_hashBuffers)
            FW_TRY(buffer.create(hashCount));
    }
    // The created size and m_hashListCount from GetSizing have to stay equal. If only one of them
    // were changed, the test would fail each frame and the list would be made again each time.
    if (!m_hashListBuffer.isCreated() || m_hashListBuffer.getCapacity() != sizing.m_hashListCount)
        FW_TRY(m_hashListBuffer.create(3 * maxReservoirCount + 1));
    // The count and index buffers hold one word per entry of the table, in both slots, and so
    // follow the cell count as it grows.
    if (!m_hashCountBuffers[0].isCreated() || m_hashCountBuffers[0].getCapacity() != numEntries)
        for (Rendering::StorageBuffer<UInt32>& buffer : m_hashCountBuffers)
            FW_TRY(buffer.create(numEntries));
    if (!m_hashIndexBuffers[0].isCreated() || m_hashIndexBuffers[0].getCapacity() != numEntries)
        for (Rendering::StorageBuffer<UInt32>& buffer : m_hashIndexBuffers)
            FW_TRY(buffer.create(numEntries));
    return 0;
}

// Covers the buffers and images kept from frame to frame. The scratch images that the paths
// borrow, the denoisers and the surface cache are left out.
UInt64 Pathtracer::getMemoryFootprint() const
{
    // A resource not made counts 0.
    UInt64 bytes = m_rayBuffer.getByteSize() + m_rayCountBuffer.getByteSize() + m_rayNormalBuffer.getByteSize() +
                   m_rayRadianceBuffer.getByteSize() + m_correlationBuffer.getByteSize() + m_hashListBuffer.getByteSize();
    for (const auto* group : {&m_hashBuffers, &m_hashCountBuffers, &m_hashIndexBuffers})
        for (const Rendering::StorageBuffer<UInt32>& buffer : *group)
            bytes += buffer.getByteSize();
    for (const Rendering::StorageBuffer<UInt32>& buffer : m_asyncReadbackBuffers)
        bytes += buffer.getByteSize();
    for (const auto* group : {&m_diffuseReservoirBuffers, &m_specularReservoirBuffers, &m_roughnessBuffers})
        for (const Rendering::Texture2D& texture : *group)
            bytes += texture.getByteSize();
    // A loop of its own, because the arrays listed together above must have one type, length
    // included, and this one is longer: it holds three pairs of images.
    for (const Rendering::Texture2D& texture : m_aoBuffers)
        bytes += texture.getByteSize();
    return bytes + m_targetSurfaceBuffer.getByteSize() + m_motion.m_motion.getByteSize() + m_motion.m_surfaces.getByteSize();
}

// The ray buffers take two rays per target pixel, so the target's size sets the rays per screen
// pixel: full size gives 2, half the width 1, half of both sides 0.5, and a quarter of the width
// by half the height 0.25. A mode not listed gets the full size.
glm::uvec2 Pathtracer::GetTargetDimensions(UInt32 samplingMode, UInt32 width, UInt32 height)
{
    // Computed wide: the halves of an odd size round up, even at the top of the range.
    const UInt64 w = width, h = height;
    switch (samplingMode)
    {
    case SAMPLING_MODE_1_SPP:
        // An odd width keeps its last column: 1921 becomes 961. Adding 1 in 32 bits would wrap to
        // 0 at the largest width.
        return {UInt32((w + 1) / 2), height};
    case SAMPLING_MODE_HALF_SPP:
        return {UInt32((w + 1) / 2), UInt32((h + 1) / 2)};
    case SAMPLING_MODE_QUARTER_SPP:
        // Rounded up to whole blocks of four by two pixels: 1921x1080 becomes 481x540.
        return {UInt32((w + 3) / 4), UInt32((h + 1) / 2)};
    default:
        return {width, height};
    }
}

// The most cells with which the hash buffer still fits one storage block and the entry count still
// fits 32 bits. With a block of 256 words, 56 of them fixed, and 16 entries per cell, it is (256 -
// 56) / 16 = 12. Zero means that not even one cell has room.
UInt64 Pathtracer::GetMaxCellCount(UInt64 maxReservoirCount, UInt32 entriesPerCell, UInt64 maxBlockBytes)
{
    const UInt64 blockWords = maxBlockBytes / 4;
    const UInt64 fixedWords = GetHashCount(0, maxReservoirCount);
    // Keeps out both a division by zero and an unsigned subtraction that would wrap to a huge cell
    // count when the fixed part alone fills the block.
    if (entriesPerCell == 0 || fixedWords >= blockWords)
        return 0;
    // Entry counts are 32-bit on the GPU.
    return std::min((blockWords - fixedWords) / entriesPerCell, UInt64(0xFFFFFFFFu) / entriesPerCell);
}

// Finds the finest sampling mode, starting at the one asked for, whose buffers fit the block
// limit, and derives the counts from it. It reads no member and reports nothing, so
// getMaxReservoirCount can ask for the sizes without side effects. A cell count of 0 in the result
// means that even the coarsest mode left no room, which ensureMemoryIsAllocated turns into an
// error.
Pathtracer::Sizing Pathtracer::GetSizing(UInt32 samplingMode, UInt32 width, UInt32 height, UInt32 cellCount,
                                         UInt32 entriesPerCell, UInt64 maxBlockBytes)
{
    Sizing sizing{};
    // A value outside the enumeration starts from the finest mode. Stepping with ++mode relies on
    // the modes being numbered without gaps, from fine to coarse, with the quarter mode last.
    UInt32 mode = samplingMode <= SAMPLING_MODE_QUARTER_SPP ? samplingMode : SAMPLING_MODE_2_SPP;
    for (;; ++mode)
    {
        sizing.m_samplingMode = SamplingMode(mode);
        sizing.m_targetDimensions = GetTargetDimensions(mode, width, height);
        // One factor is widened first, so that the product of two large 32-bit sides cannot wrap.
        // The reservoir count is twice this, one reservoir for each of the two rays.
        sizing.m_maxRayCount = UInt64(sizing.m_targetDimensions.x) * sizing.m_targetDimensions.y;
        sizing.m_maxReservoirCount = 2 * sizing.m_maxRayCount;
        // A mode fits when its ray buffer and its hash with the initial cells fit one block;
        // a grown cell count is cut rather than the sampling made coarser.
        const UInt64 maxCellCount = GetMaxCellCount(sizing.m_maxReservoirCount, entriesPerCell, maxBlockBytes);
        // Only the smaller of the wanted and the initial cell count has to fit here. A table that
        // has grown past the initial count therefore never pushes the sampling into a coarser
        // mode.
        const bool fits = 2 * sizing.m_maxRayCount * kRayRecordBytes <= maxBlockBytes &&
                          maxCellCount >= std::min<UInt64>(cellCount, kInitialCellCount);
        // The quarter mode ends the search whether it fits or not, since there is none coarser;
        // this is also what ends the loop.
        if (fits || mode == SAMPLING_MODE_QUARTER_SPP)
        {
            // If 4000 cells are wanted and the block takes 3000, the table gets 3000.
            sizing.m_cellCount = UInt32(std::min<UInt64>(cellCount, maxCellCount));
            break;
        }
    }
    sizing.m_numEntries = UInt64(sizing.m_cellCount) * entriesPerCell;
    sizing.m_hashCount = GetHashCount(sizing.m_numEntries, sizing.m_maxReservoirCount);
    sizing.m_hashListCount = kListWordsPerReservoir * sizing.m_maxReservoirCount + 1;
    sizing.m_correlationCount = (sizing.m_maxReservoirCount + 31) / 32;
    return sizing;
}

// Widens the cells as the sampling gets coarser: the factor is 1 for mode 0, 1.5 for mode 1, 2 for
// mode 2 and 2.5 for mode 3. Fewer samples per pixel are thus gathered over larger cells.
float Pathtracer::GetCellSize(UInt32 width, UInt32 height, UInt32 samplingMode, float reservoirCellSize, float fovY)
{
    return Internal::SurfaceCache::GetCellSize(width, height, (1.0f + 0.5f * float(samplingMode)) * reservoirCellSize, fovY);
}

// The sizing and the cell size take the mode from here rather than from the member, so that both
// start from the same value after the enumeration check.
Pathtracer::SamplingMode Pathtracer::getSamplingMode() const
{
    return SamplingMode(Runtime::CheckEnumerationValue(Int32(m_samplingMode), Runtime::Enumerations::PathtracerSamplingMode));
}

// GetSizing with the members' values, plus two effects: a warning when the request was cut, and
// the cut cell count stored in m_cellCount. m_samplingMode is left alone, so a smaller window gets
// the wanted mode back. A result of 0 cells is not stored, as growth and later sizes need a count
// to start from.
Pathtracer::Sizing Pathtracer::getSizing(UInt32 width, UInt32 height, UInt64 maxBlockBytes)
{
    const SamplingMode mode = getSamplingMode();
    const Sizing sizing = GetSizing(mode, width, height, m_cellCount, m_entriesPerCell, maxBlockBytes);
    // A mode that does not fit differs from the wanted one each frame, so without the flag the
    // warning would repeat each frame. growCellCount shares the flag: whichever limit is met first
    // is the one reported.
    if ((sizing.m_samplingMode != mode || sizing.m_cellCount != m_cellCount) && !m_sizeLimitReported)
    {
        m_sizeLimitReported = true;
        if (sizing.m_samplingMode != mode)
            FW_WARN("Path tracing at %ux%u with sampling mode %u needs more than one storage block; sampling with mode %u",
                    width, height, UInt32(mode), UInt32(sizing.m_samplingMode));
        if (sizing.m_cellCount != m_cellCount)
            FW_WARN("The reservoir cache holds %u cells, the most one storage block takes", sizing.m_cellCount);
    }
    // Kept cut, so that growth starts from what was made.
    if (sizing.m_cellCount != 0)
        m_cellCount = sizing.m_cellCount;
    return sizing;
}

// preDraw needs this count before ensureMemoryIsAllocated has refreshed m_sizing, so it is worked
// out afresh. It goes through the static GetSizing rather than getSizing, which would store a cut
// cell count and might warn.
UInt32 Pathtracer::getMaxReservoirCount() const
{
    // As the resources are sized: a mode too large for a storage block counts as the one sized.
    const Sizing sizing = GetSizing(getSamplingMode(), Rendering::GeometryBuffer::GetBufferWidth(),
                                    Rendering::GeometryBuffer::GetBufferHeight(), m_cellCount, m_entriesPerCell,
                                    Rendering::GetMaxStorageBlockSize());
    // Clamped before narrowing, as a plain cast of a larger count would wrap to a small number.
    return UInt32(std::min<UInt64>(sizing.m_maxReservoirCount, 0xFFFFFFFFu));
}

// Reads the flag that updateReservoirCache had the GPU write some frames earlier, so the table
// grows a few frames after it overflowed. Returns whether it grew.
bool Pathtracer::growFromOverflowFlag(UInt64 maxReservoirCount, UInt64 maxBlockBytes)
{
    return growCellCount(Rendering::GetAsyncReadbackData(m_readbackState, m_asyncReadbackBuffers), maxReservoirCount,
                         maxBlockBytes);
}

// Takes the flag as a plain number, which keeps the decision apart from the readback. False means
// that nothing overflowed or that the next size would pass the limit; m_cellCount is then
// unchanged. Only the count changes here: the buffers follow in ensureMemoryIsAllocated, which has
// to run before the table is used again.
bool Pathtracer::growCellCount(UInt32 overflowFlag, UInt64 maxReservoirCount, UInt64 maxBlockBytes)
{
    if (overflowFlag == 0)
        return false;
    // Kept in 64 bits for the comparison with the limit. The narrowing further down loses nothing,
    // because that limit never passes 32 bits.
    const UInt64 grown = GetGrownCellCount(m_cellCount);
    if (grown > GetMaxCellCount(maxReservoirCount, m_entriesPerCell, maxBlockBytes))
    {
        if (!m_sizeLimitReported)
        {
            m_sizeLimitReported = true;
            FW_WARN("The reservoir cache holds %u cells, the most one storage block takes", m_cellCount);
        }
        return false;
    }
    m_cellCount = UInt32(grown);
    // Flags still waiting in the ring were raised by the smaller table. Starting the readback over
    // keeps one overflow from growing the table again for each of them.
    m_readbackState.restart();
    return true;
}

// Brings m_sizing and the resources in line with the current buffer size, mode and cell count;
// both paths of the frame then work from m_sizing. The last frame's reservoirs are dropped when
// the cell size setting changed or the hash buffers are new.
ErrorCode Pathtracer::ensureMemoryIsAllocated()
{
    // NaN compares unequal, so a NaN on either side clears as well.
    bool clear = !(m_reservoirCellSize == m_lastReservoirCellSize);
    m_lastReservoirCellSize = m_reservoirCellSize;
    const UInt32 width = GeometryBuffer::GetBufferWidth(), height = GeometryBuffer::GetBufferHeight();
    m_sizing = getSizing(width, height, Rendering::GetMaxStorageBlockSize());
    // Stops before anything is made, since the table cannot work without cells. The resources of
    // an earlier frame stay as they are.
    if (m_sizing.m_cellCount == 0)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "The reservoirs of %ux%u path-traced pixels pass one storage block",
                       m_sizing.m_targetDimensions.x, m_sizing.m_targetDimensions.y);
    // Comes before the clear, which writes images and a buffer that may only be made here, and
    // which may be needed because of what is made here.
    FW_TRY(createResources(m_sizing, width, height, clear));
    if (clear)
        FW_TRY(clearReservoirCache());
    return 0;
}

namespace
{
// What init and update of the reservoir cache both bind.
void BindReservoirTable(Pathtracer& pathtracer)
{
    Internal::ReservoirCacheProgram& program = Internal::g_reservoirCacheProgram;
    // The member equals the sized count at this point: getSizing stored any cut, and growth
    // happens only at the start of preDraw, before the sizing.
    SetValue(program, program.CellCount, pathtracer.m_cellCount);
    SetValue(program, program.NumEntries, pathtracer.m_entriesPerCell);
    SetValue(program, program.MaxReservoirCount, UInt32(pathtracer.m_sizing.m_maxReservoirCount));
    program.setResource(program.HashBuffer, Whole(pathtracer.m_hashBuffers[pathtracer.m_bufferIndex]));
    program.setResource(program.HashListBuffer, Whole(pathtracer.m_hashListBuffer));
    program.setResource(program.HashListTexelBuffer, Whole(pathtracer.m_hashListBuffer));
}
} // namespace

// Prepares this frame's slot of the table for new entries. It runs once a frame, in the diffuse
// path ahead of the first updateReservoirCache; the specular path does not repeat it.
ErrorCode Pathtracer::initReservoirCache()
{
    const Rendering::Internal::ScopedRenderState renderState;
    Internal::ReservoirCacheProgram& program = Internal::g_reservoirCacheProgram;
    RenderInterface::s_program = &program;
    BindReservoirTable(*this);
    program.setResource(program.HashCountBuffer, Whole(m_hashCountBuffers[m_bufferIndex]));
    // Widened first, as the product of cells and entries is taken before it is known to be small.
    // A group covers 1024 entries, 64 invocations of sixteen, and the count rounds up: 3000
    // entries take (3000 + 1023) / 1024 = 3 groups.
    const UInt64 numEntries = UInt64(m_cellCount) * m_entriesPerCell;
    // Sixteen entries an invocation (kInitEntries in the kernel).
    FW_TRY(Rendering::Internal::DispatchKernel(Internal::GetKernelInitReservoirCache(), UInt32((numEntries + 1023) / 1024),
                                               "Rendering::RenderInterface::Dispatch(numGroupsX, 1, 1)"));
    program.reflect();
    return 0;
}

// Puts the reservoirs of the path that is running into this frame's slot of the table, and lets
// the kernels raise the overflow flag that growFromOverflowFlag reads later. It runs twice a
// frame, after the temporal pass of each path and before its spatial passes.
ErrorCode Pathtracer::updateReservoirCache()
{
    const Rendering::Internal::ScopedRenderState renderState;
    Internal::ReservoirCacheProgram& program = Internal::g_reservoirCacheProgram;
    RenderInterface::s_program = &program;
    BindReservoirTable(*this);
    program.setResource(program.HashIndexBuffer, Whole(m_hashIndexBuffers[m_bufferIndex]));
    program.setResource(program.HashIndexTexelBuffer, Whole(m_hashIndexBuffers[m_bufferIndex]));
    // Both updates of a frame bind the slot that the start of the frame five frames on reads.
    m_readbackState.advance(Application::GetFrameIndex());
    // Without the ring (made by the start of preDraw) the flag goes to a scratch word.
    Rendering::BufferBase& readbackBuffer = m_asyncReadbackBuffers[m_readbackState.getWriteIndex()];
    // A range of one word. The parameter is bound to something writable either way, but a flag
    // written to the scratch word is never read back, so the table does not grow from it.
    Rendering::BufferRange readbackTarget = {&readbackBuffer, 0, 1};
    if (!readbackBuffer.isCreated())
        FW_TRY(Rendering::GpuScratch::Allocate<Rendering::Stride4>(readbackTarget, 1));
    program.setResource(program.AsyncReadbackBuffer, Rendering::Internal::ToResourceAccess(readbackTarget));
    program.setResource(program.HashCountBuffer, Whole(m_hashCountBuffers[m_bufferIndex]));
    program.setResource(program.HashCountTexelBuffer, Whole(m_hashCountBuffers[m_bufferIndex]));
    // Gives the kernel the index of the first reservoir of each chunk, since an invocation's own
    // index starts from zero in each dispatch.
    const auto setFirst = [&](UInt32 first) { SetValue(program, program.DispatchIndex, first); };
    // Placing goes over the whole range of reservoirs before the update kernel starts on the first
    // of them. The two kernels must stay two dispatches in this order, not one merged chunk loop.
    FW_TRY(Rendering::Internal::DispatchInChunks(Internal::GetKernelPlaceReservoirEntries(), m_sizing.m_maxReservoirCount,
                                                 setFirst));
    FW_TRY(Rendering::Internal::DispatchInChunks(Internal::GetKernelUpdateReservoirCache(), m_sizing.m_maxReservoirCount,
                                                 setFirst));
    program.reflect();
    return 0;
}

// Empties only the slot that this frame reads as the last frame's: its hash buffer and both
// reservoir images. The current slot is left to this frame's own passes, and next frame it takes
// over as the previous one. update must have flipped the index already, or the wrong slot would be
// cleared.
ErrorCode Pathtracer::clearReservoirCache()
{
    const Rendering::Internal::ScopedRenderState renderState;
    Internal::ReservoirCacheProgram& program = Internal::g_reservoirCacheProgram;
    RenderInterface::s_program = &program;
    const glm::uvec2 targetDims = m_sizing.m_targetDimensions;
    program.setValue(program.TargetDimensions, &targetDims, sizeof(targetDims));
    const UInt32 previous = 1 - m_bufferIndex;
    FW_TRY(RenderInterface::Clear(m_hashBuffers[previous]));
    for (Rendering::Texture2D* reservoirs : {&m_diffuseReservoirBuffers[previous], &m_specularReservoirBuffers[previous]})
    {
        program.setResource(program.ReservoirBuffer, Whole(*reservoirs));
        FW_TRY(Internal::DispatchOver(Internal::GetKernelClearReservoirCache(), targetDims.x, targetDims.y));
    }
    program.reflect();
    return 0;
}

// Makes the occlusion mask from the diffuse rays in three passes: an upscale from target pixels to
// screen pixels, a reprojection that brings in the last frame, and a filter. It reads the ray
// radiance, so it has to come after the surface cache's resolve and before the specular path
// samples new rays into the same buffers.
ErrorCode Pathtracer::resolveOcclusionMask()
{
    const Rendering::Internal::ScopedRenderState renderState;
    Internal::OcclusionMaskProgram& program = Internal::g_occlusionMaskProgram;
    RenderInterface::s_program = &program;
    const UInt32 width = GeometryBuffer::GetBufferWidth(), height = GeometryBuffer::GetBufferHeight();
    const float cellSize =
        GetCellSize(width, height, getSamplingMode(), m_reservoirCellSize, Rendering::s_currentCamera.m_fieldOfView);
    // The six images are three pairs: the final mask at 0 and 1, the upscaled one at 2 and 3, the
    // reprojected one at 4 and 5. With i = 1 the passes write 3, 5 and then 1, and take their
    // history from 2 and 4.
    const UInt32 i = m_bufferIndex, previous = 1 - m_bufferIndex;
    const Rendering::SamplerState* nearest = &Rendering::SamplerState::s_nearestSamplerState;
    for (const auto& [parameter, image] : {std::pair{program.DepthBuffer.m_index, Rendering::GBUFFER_DEPTH},
                                          std::pair{program.NormalBuffer.m_index, Rendering::GBUFFER_NORMAL},
                                          std::pair{program.VelocityBuffer.m_index, Rendering::GBUFFER_VELOCITY},
                                          std::pair{program.PreviousDepthBuffer.m_index, Rendering::GBUFFER_PREVIOUS_DEPTH},
                                          std::pair{program.PreviousNormalBuffer.m_index, Rendering::GBUFFER_PREVIOUS_NORMAL}})
    {
        program.setResource(parameter, Internal::View(GeometryBuffer::Get(image), nearest));
        GeometryBuffer::s_bufferUsage[image] = 2;
    }
    program.setResource(program.RayBuffer, Whole(m_rayBuffer));
    program.setResource(program.RayRadianceBuffer, Whole(m_rayRadianceBuffer));
    program.setResource(program.TargetSurfaceBuffer, Whole(m_targetSurfaceBuffer));
    program.setResource(program.ReservoirBuffer, Internal::View(m_diffuseReservoirBuffers[i], nearest));
    program.setValue(program.CellSize, &cellSize, sizeof(cellSize));
    SetValue(program, program.SamplingMode, UInt32(getSamplingMode()));
    // With 0 the kernels know that the history images bound below were never filled.
    SetValue(program, program.HasOcclusion, m_hasOcclusion ? 1u : 0u);
    const glm::uvec2 bufferDimensions(width, height);
    program.setValue(program.BufferDimensions, &bufferDimensions, sizeof(bufferDimensions));

    // A scratch that cannot be had binds as the empty texture (the later passes then see no
    // surface).
    const Rendering::ScratchTexture<Rendering::Texture2D> surfaces =
        Rendering::DispenseScratchTexture<Rendering::Texture2D>(width, height, Rendering::TEXEL_FORMAT_RGBA32UI);
    // One image under two parameters: the upscale writes the surfaces through the first, and the
    // later passes read them through the second instead of loading each surface again.
    program.setResource(program.RWSurfaceBuffer, Whole(*surfaces));
    program.setResource(program.SurfaceBuffer, Whole(*surfaces));
    program.setResource(program.OutputBuffer, Whole(m_aoBuffers[2 + i]));
    program.setResource(program.HistoryAoBuffer, Internal::View(m_aoBuffers[2 + previous], nearest));
    // An upscale invocation takes the pixels between four target pixels' sample pixels, as the
    // resolves' do.
    const glm::uvec2 target = m_sizing.m_targetDimensions;
    // A row of n sample pixels has n + 1 gaps once the two borders are counted, so a target 480
    // wide takes 481 invocations. Without the extra one the last columns and rows would stay
    // unwritten.
    FW_TRY(Internal::DispatchOver(Internal::GetKernelOcclusionUpscale(), target.x + 1, target.y + 1));
    program.setResource(program.OutputBuffer, Whole(m_aoBuffers[4 + i]));
    program.setResource(program.HistoryAoBuffer, Internal::View(m_aoBuffers[4 + previous], nearest));
    program.setResource(program.PreviousAoBuffer, Internal::View(m_aoBuffers[2 + i], nearest));
    FW_TRY(Internal::DispatchOver(Internal::GetKernelOcclusionReproject(), width, height));
    program.setResource(program.OutputBuffer, Whole(m_aoBuffers[i]));
    program.setResource(program.PreviousAoBuffer, Internal::View(m_aoBuffers[4 + i], nearest));
    // The path-tracing kernels read the final mask at the sample pixels only: a filter invocation
    // takes one and writes its value over the target pixel's block, unless the debug view shows
    // the mask.
    const bool everyPixel = m_debugMode == DEBUG_MODE_OCCLUSION_MASK;
    const Rendering::ScopedContextSwitch filterEveryPixel(Internal::g_filterEveryPixelSwitch, everyPixel);
    // In the debug view the filter runs at full size, because drawOcclusionMask shows each pixel;
    // otherwise one invocation per target pixel is enough. The switch and the dispatch size must
    // change together.
    FW_TRY(Internal::DispatchOver(Internal::GetKernelOcclusionFilter(), everyPixel ? width : target.x, everyPixel ? height : target.y));
    program.reflect();
    // Set only after the last dispatch succeeded; an earlier return leaves the flag as it was.
    m_hasOcclusion = true;
    return 0;
}

// Draws this frame's final mask over the colour image. It relies on resolveOcclusionMask having
// filtered at every pixel, which the same debug mode turns on.
ErrorCode Pathtracer::drawOcclusionMask()
{
    const Rendering::Internal::ScopedRenderState renderState;
    Internal::OcclusionMaskProgram& program = Internal::g_occlusionMaskProgram;
    RenderInterface::s_program = &program;
    const Rendering::SamplerState* nearest = &Rendering::SamplerState::s_nearestSamplerState;
    program.setResource(program.DepthBuffer, Internal::View(GeometryBuffer::Get(Rendering::GBUFFER_DEPTH), nearest));
    program.setResource(program.OutputBuffer, Internal::View(m_aoBuffers[m_bufferIndex], nearest));
    GeometryBuffer::s_bufferUsage[Rendering::GBUFFER_DEPTH] = 2;
    GeometryBuffer::s_bufferUsage[Rendering::GBUFFER_COLOR] = 2;
    Rendering::GraphicsPipelineStateDesc desc(Internal::GetKernelOcclusionDebug());
    desc.m_colorTargets[0] = Rendering::RenderTarget(&GeometryBuffer::Get(Rendering::GBUFFER_COLOR));
    RenderInterface::s_graphicsPipelineState = Rendering::GraphicsPipelineState::GetCached(desc);
    if (RenderInterface::s_graphicsPipelineState == nullptr)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to make the pipeline state of the occlusion mask's view");
    if (const ErrorCode code = RenderInterface::DrawFullscreenQuad())
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::DrawFullscreenQuad()");
    program.reflect();
    return 0;
}

namespace
{
using Rendering::ScratchTexture;
using Rendering::Texture2D;

// The scratch images of one path, taken in this order and given back in the reverse one.
struct PathScratch
{
    ScratchTexture<Texture2D> m_color;
    ScratchTexture<Texture2D> m_hitDistance; // specular path only
    ScratchTexture<Texture2D> m_mask;
    // Two of each, because a spatial pass cannot read the image it is writing: the passes write
    // the pairs in turn. Sampling and the temporal pass use pair 0.
    ScratchTexture<Texture2D> m_radiance[2];
    ScratchTexture<Texture2D> m_direction[2];
    ScratchTexture<Texture2D> m_lightFactor; // per target pixel, for the denoiser
};

// Takes full-size images for what the resolve writes and target-size ones for the passes before
// it. The diffuse path skips the hit distance, whose handle then stays empty.
void DispenseScratch(PathScratch& scratch, bool specular, UInt32 width, UInt32 height, glm::uvec2 target)
{
    using Rendering::DispenseScratchTexture;
    scratch.m_color = DispenseScratchTexture<Texture2D>(width, height, Rendering::TEXEL_FORMAT_RGBA16F);
    if (specular)
        scratch.m_hitDistance = DispenseScratchTexture<Texture2D>(width, height, Rendering::TEXEL_FORMAT_R16F);
    scratch.m_mask = DispenseScratchTexture<Texture2D>(target.x, target.y, Rendering::TEXEL_FORMAT_R32UI);
    for (ScratchTexture<Texture2D>& radiance : scratch.m_radiance)
        radiance = DispenseScratchTexture<Texture2D>(target.x, target.y, Rendering::TEXEL_FORMAT_RGBA16F);
    for (ScratchTexture<Texture2D>& direction : scratch.m_direction)
        direction = DispenseScratchTexture<Texture2D>(target.x, target.y, Rendering::TEXEL_FORMAT_RGBA32F);
    scratch.m_lightFactor = DispenseScratchTexture<Texture2D>(target.x, target.y, Rendering::TEXEL_FORMAT_RGBA16F);
    // The factor has one texel per target pixel and is used by a denoiser working on a larger
    // image, so it is read with interpolation. The sampler is set at each take, as a scratch image
    // may come back from another use.
    scratch.m_lightFactor->m_samplerState = &Rendering::SamplerState::s_linearSamplerState;
}

// Gives the scratch images back, last taken first.
void ReleaseScratch(PathScratch& scratch)
{
    // Assigning an empty handle gives up the image the old one held. It is written out step by
    // step so that the order mirrors DispenseScratch.
    scratch.m_lightFactor = ScratchTexture<Texture2D>();
    // Counts 1, then 0: k is tested before it is lowered, so the unsigned counter ends the loop
    // without a pass at a wrapped index.
    for (UInt32 k = 2; k-- > 0;)
        scratch.m_direction[k] = ScratchTexture<Texture2D>();
    for (UInt32 k = 2; k-- > 0;)
        scratch.m_radiance[k] = ScratchTexture<Texture2D>();
    scratch.m_mask = ScratchTexture<Texture2D>();
    scratch.m_hitDistance = ScratchTexture<Texture2D>();
    scratch.m_color = ScratchTexture<Texture2D>();
}

// Every parameter of one path's column, the geometry-buffer images marked as used.
void BindPath(Pathtracer& pathtracer, bool specular, const PathScratch& scratch, float cellSize)
{
    Internal::PathtracingProgram& program = Internal::g_pathtracingProgram;
    const UInt32 i = pathtracer.m_bufferIndex, previous = 1 - i;
    const Rendering::SamplerState* nearest = &Rendering::SamplerState::s_nearestSamplerState;
    const auto bindImage = [&](UInt32 parameter, Rendering::GBuffer image) {
        program.setResource(parameter, Internal::View(GeometryBuffer::Get(image), nearest));
        GeometryBuffer::s_bufferUsage[image] = 2;
    };
    bindImage(program.DepthBuffer, Rendering::GBUFFER_DEPTH);
    bindImage(program.NormalBuffer, Rendering::GBUFFER_NORMAL);
    bindImage(program.DetailsBuffer, Rendering::GBUFFER_DETAILS);
    if (specular)
        bindImage(program.SpecularBuffer, Rendering::GBUFFER_SPECULAR);
    bindImage(program.VelocityBuffer, Rendering::GBUFFER_VELOCITY);
    bindImage(program.PreviousDepthBuffer, Rendering::GBUFFER_PREVIOUS_DEPTH);
    bindImage(program.PreviousNormalBuffer, Rendering::GBUFFER_PREVIOUS_NORMAL);
    bindImage(program.PreviousDetailsBuffer, Rendering::GBUFFER_PREVIOUS_DETAILS);
    // The diffuse path binds this before resolveOcclusionMask fills the image, which works because
    // the binding names the image and not its contents; the kernels that follow the resolve see
    // the new mask.
    program.setResource(program.AoBuffer, Internal::View(pathtracer.m_aoBuffers[i], nearest));
    program.setResource(program.PreviousAoBuffer, Internal::View(pathtracer.m_aoBuffers[previous], nearest));
    program.setResource(program.RayBuffer, Whole(pathtracer.m_rayBuffer));
    program.setResource(program.RayTexelBuffer, Whole(pathtracer.m_rayBuffer));
    program.setResource(program.RayCountBuffer, Whole(pathtracer.m_rayCountBuffer));
    program.setResource(program.RayNormalBuffer, Whole(pathtracer.m_rayNormalBuffer));
    program.setResource(program.RayRadianceBuffer, Whole(pathtracer.m_rayRadianceBuffer));
    program.setResource(program.CorrelationBuffer, Whole(pathtracer.m_correlationBuffer));
    program.setResource(program.CorrelationTexelBuffer, Whole(pathtracer.m_correlationBuffer));
    program.setResource(program.HashBuffer, Whole(pathtracer.m_hashBuffers[i]));
    program.setResource(program.HashTexelBuffer, Whole(pathtracer.m_hashBuffers[i]));
    program.setResource(program.HashListBuffer, Whole(pathtracer.m_hashListBuffer));
    program.setResource(program.HashCountBuffer, Whole(pathtracer.m_hashCountBuffers[i]));
    program.setResource(program.HashIndexBuffer, Whole(pathtracer.m_hashIndexBuffers[i]));
    program.setResource(program.PreviousHashBuffer, Whole(pathtracer.m_hashBuffers[previous]));
    program.setResource(program.PreviousHashCountBuffer, Whole(pathtracer.m_hashCountBuffers[previous]));
    program.setResource(program.PreviousHashIndexBuffer, Whole(pathtracer.m_hashIndexBuffers[previous]));
    program.setResource(program.ColorBuffer, Whole(scratch.m_color.get()));
    program.setResource(program.RadianceBuffer, Whole(scratch.m_radiance[0].get()));
    program.setResource(program.DirectionBuffer, Whole(scratch.m_direction[0].get()));
    // Each path keeps reservoir images of its own, while the rays, the correlation bits and the
    // hashed table are shared by both.
    Texture2D* reservoirs = specular ? pathtracer.m_specularReservoirBuffers : pathtracer.m_diffuseReservoirBuffers;
    program.setResource(program.ReservoirBuffer, Whole(reservoirs[i]));
    program.setResource(program.PreviousReservoirBuffer, Internal::View(reservoirs[previous], nearest));
    if (specular)
    {
        // Only the specular path has roughness history and a hit distance. Its resolve writes this
        // frame's roughness, which serves the denoiser now and the next frame as the previous
        // image.
        program.setResource(program.RoughnessBuffer, Whole(pathtracer.m_roughnessBuffers[i]));
        program.setResource(program.PreviousRoughnessBuffer, Internal::View(pathtracer.m_roughnessBuffers[previous], nearest));
        program.setResource(program.HitDistanceBuffer, Whole(scratch.m_hitDistance.get()));
    }
    program.setResource(program.ReprojectionMask, Whole(scratch.m_mask.get()));
    program.setResource(program.LightFactorBuffer, Whole(scratch.m_lightFactor.get()));
    program.setResource(program.TargetSurfaceBuffer, Whole(pathtracer.m_targetSurfaceBuffer));
    // Pair 0 is bound for reading as well as writing, so that a kernel can read what an earlier
    // one wrote there. RunSpatialPasses replaces both bindings before its first pass.
    program.setResource(program.PreviousRadianceBuffer, Internal::View(scratch.m_radiance[0].get(), nearest));
    program.setResource(program.PreviousDirectionBuffer, Internal::View(scratch.m_direction[0].get(), nearest));
    const float pushoff = pathtracer.m_lightingSystem->m_surfaceCache.m_rayPushoff;
    program.setValue(program.RayPushoff, &pushoff, sizeof(pushoff));
    program.setValue(program.CellSize, &cellSize, sizeof(cellSize));
    SetValue(program, program.CellCount, pathtracer.m_cellCount);
    SetValue(program, program.NumEntries, pathtracer.m_entriesPerCell);
    SetValue(program, program.SamplingMode, UInt32(pathtracer.m_sizing.m_samplingMode));
    const glm::uvec2 bufferDimensions(GeometryBuffer::GetBufferWidth(), GeometryBuffer::GetBufferHeight());
    program.setValue(program.BufferDimensions, &bufferDimensions, sizeof(bufferDimensions));
    program.setValue(program.TargetDimensions, &pathtracer.m_sizing.m_targetDimensions, sizeof(glm::uvec2));
    SetValue(program, program.MaxReservoirCount, UInt32(pathtracer.m_sizing.m_maxReservoirCount));
}

// The surface cache's table as this frame's resolve left it (it may have made it anew), for the
// temporal kernels' factors.
void BindSurfaceCache(const Internal::SurfaceCache& surfaceCache)
{
    Internal::PathtracingProgram& program = Internal::g_pathtracingProgram;
    program.setResource(program.SurfaceCacheBuffer, Whole(surfaceCache.m_hashBuffer));
    SetValue(program, program.SurfaceCacheRays, surfaceCache.m_rayWordOffset);
    SetValue(program, program.SurfaceCacheFrame, surfaceCache.m_frameIndex);
}

// The spatial passes of a path: pass k writes scratch pair k mod 2 and the next reads it. The first
// pass runs as pass 0 and reads the other pair, never the images it writes.
ErrorCode RunSpatialPasses(Pathtracer& pathtracer, Rendering::Kernel* kernel, const PathScratch& scratch, bool checkVisibility)
{
    Internal::PathtracingProgram& program = Internal::g_pathtracingProgram;
    const Rendering::SamplerState* nearest = &Rendering::SamplerState::s_nearestSamplerState;
    const glm::uvec2 target = pathtracer.m_sizing.m_targetDimensions;
    SetValue(program, program.PassIndex, 0u);
    program.setResource(program.PreviousRadianceBuffer, Internal::View(scratch.m_radiance[1].get(), nearest));
    program.setResource(program.PreviousDirectionBuffer, Internal::View(scratch.m_direction[1].get(), nearest));
    // With three passes: pass 0 reads pair 1 and writes pair 0, pass 1 reads 0 and writes 1, pass
    // 2 reads 1 and writes 0. The result is in pair (m_passCount - 1) & 1, which preDraw relies
    // on. With no passes the loop is skipped and the resolve is told through a switch of its own.
    for (UInt32 k = 0; k < pathtracer.m_passCount; ++k)
    {
        // Visibility is tested for the final choice only, so the switch is on in the last pass
        // alone. The trace in preDraw that follows depends on this.
        const Rendering::ScopedContextSwitch visibility(Internal::g_checkVisibilitySwitch,
                                                        checkVisibility && k + 1 == pathtracer.m_passCount);
        const Rendering::ScopedContextSwitch first(Internal::g_firstSpatialPassSwitch, k == 0);
        Texture2D& radiance = scratch.m_radiance[k & 1].get();
        Texture2D& direction = scratch.m_direction[k & 1].get();
        program.setResource(program.RadianceBuffer, Whole(radiance));
        program.setResource(program.DirectionBuffer, Whole(direction));
        FW_TRY(Internal::DispatchOver(kernel, target.x, target.y));
        // The pair just written becomes the input of the next pass. After the last pass it stays
        // bound, and that is where the resolve finds its input.
        program.setResource(program.PreviousRadianceBuffer, Internal::View(radiance, nearest));
        program.setResource(program.PreviousDirectionBuffer, Internal::View(direction, nearest));
        SetValue(program, program.PassIndex, k + 1);
    }
    return 0;
}

// A resolve's invocation covers the pixels between four target pixels' sample pixels, the first
// ones before the first sample pixel.
ErrorCode DispatchResolve(const Pathtracer& pathtracer, Rendering::Kernel* kernel)
{
    // Without spatial passes the previous pair bound by RunSpatialPasses was written by nobody, so
    // the resolve has to take its input elsewhere. The switch lasts until this function returns,
    // which covers the dispatch.
    const Rendering::ScopedContextSwitch noSpatialPass(Internal::g_noSpatialPassSwitch, pathtracer.m_passCount == 0);
    const glm::uvec2 target = pathtracer.m_sizing.m_targetDimensions;
    return Internal::DispatchOver(kernel, target.x + 1, target.y + 1);
}

float GetFrameCellSize(const Pathtracer& pathtracer)
{
    // Takes the same arguments as the cell size in resolveOcclusionMask; the two have to stay
    // alike, or the mask and the path kernels would disagree on the size of a cell.
    return Pathtracer::GetCellSize(GeometryBuffer::GetBufferWidth(), GeometryBuffer::GetBufferHeight(),
                                   pathtracer.getSamplingMode(), pathtracer.m_reservoirCellSize,
                                   Rendering::s_currentCamera.m_fieldOfView);
}
} // namespace

// Runs the diffuse path. Its order matters: the rays must be sampled before the surface cache
// resolves them, the occlusion mask needs their radiance, the temporal pass follows both, and the
// table is updated before the spatial passes.
ErrorCode Pathtracer::preDraw(Scene& scene)
{
    const Rendering::Internal::ScopedRenderState renderState;
    Internal::PathtracingProgram& program = Internal::g_pathtracingProgram;
    RenderInterface::s_program = &program;
    // Before the allocation, so that a grown cell count is in the buffers of this same frame.
    // Whether it grew is of no interest here, as createResources compares the sizes itself.
    growFromOverflowFlag(getMaxReservoirCount(), Rendering::GetMaxStorageBlockSize());
    // Cleared ahead of any early return, so that drawDeferred does not hand the denoiser a motion
    // image left from an earlier frame.
    m_hasMotion = false;
    FW_TRY(ensureMemoryIsAllocated());
    const UInt32 width = GeometryBuffer::GetBufferWidth(), height = GeometryBuffer::GetBufferHeight();
    const glm::uvec2 target = m_sizing.m_targetDimensions;
    if (m_sizing.m_maxReservoirCount == 0)
        return 0; // no geometry buffer: nothing to light

    PathScratch scratch;
    DispenseScratch(scratch, false, width, height, target);
    // A failing step returns from the lambda only, so the scratch images are given back in order
    // on failure and success alike.
    const ErrorCode code = [&]() -> ErrorCode {
        const float cellSize = GetFrameCellSize(*this);
        BindPath(*this, false, scratch, cellSize);
        // The sample kernel sets the ray count and empties the correlation bits.
        FW_TRY(Internal::DispatchOver(Internal::GetKernelDiffuseSample(), target.x, target.y));
        FW_TRY(initReservoirCache());
        Internal::SurfaceCache& surfaceCache = m_lightingSystem->m_surfaceCache;
        const Internal::SurfaceCache::Descriptor descriptor = {m_rayBuffer, m_rayCountBuffer, m_rayNormalBuffer,
                                                               m_rayRadianceBuffer};
        FW_TRY(surfaceCache.resolveRadiance(scene, descriptor));
        FW_TRY(resolveOcclusionMask());
        // The occlusion passes selected their own program, so this one is selected again; its
        // parameters were set by BindPath. The same happens after updateReservoirCache and after
        // the visibility trace.
        RenderInterface::s_program = &program;
        BindSurfaceCache(surfaceCache);
        FW_TRY(Internal::DispatchOver(Internal::GetKernelDiffuseTemporal(), target.x, target.y));
        FW_TRY(updateReservoirCache());
        RenderInterface::s_program = &program;
        SetValue(program, program.PassCount, m_passCount);
        FW_TRY(RunSpatialPasses(*this, Internal::GetKernelDiffuseSpatial(), scratch, m_checkVisibility));
        // With no spatial pass there is no last pass to write visibility rays, so there is nothing
        // to trace.
        if (m_checkVisibility && m_passCount != 0)
        {
            Raytracing::Brickmap& accelerationStructure = m_lightingSystem->m_accelerationStructure;
            if (const ErrorCode traced = accelerationStructure.intersectAny(m_rayBuffer, m_rayNormalBuffer, &m_rayCountBuffer, nullptr))
                return FW_CALL_FAILED(traced, "accelerationStructure.intersectAny(m_rayBuffer, m_rayNormalBuffer, &m_rayCountBuffer)");
            RenderInterface::s_program = &program;
            // The loop's last output: pair 0 after one or three passes, pair 1 after two. The
            // occlusion kernel works on that image in place, before the resolve reads it.
            program.setResource(program.RadianceBuffer, Whole(scratch.m_radiance[(m_passCount - 1) & 1].get()));
            FW_TRY(Internal::DispatchOver(Internal::GetKernelDiffuseOcclude(), target.x, target.y));
        }
        FW_TRY(DispatchResolve(*this, Internal::GetKernelDiffuseResolve()));
        program.reflect();
        m_diffuseDenoiser.m_blendAmount = m_blendAmount;
        m_diffuseDenoiser.m_isPassthru = m_debugMode == DEBUG_MODE_RAW_SIGNAL;
        GeometryBuffer::s_bufferUsage[Rendering::GBUFFER_DIFFUSE] = 2;
        Rendering::Texture2D& diffuse = Framework::Rendering::GeometryBuffer::Get(Framework::Rendering::GBUFFER_DIFFUSE);
        const Denoising::DiffuseDenoiser::Input denoise = {scratch.m_color.get(), &m_motion, &scratch.m_lightFactor.get()};
        // The denoiser is given m_motion along with the colour; the specular denoiser uses the
        // same images later in the frame, so this has to run first.
        FW_TRY(m_diffuseDenoiser.filter(denoise, diffuse));
        // Written where the denoiser's target has the motion image's size (the full size).
        m_hasMotion = diffuse.m_width == m_motion.m_motion.m_width && diffuse.m_height == m_motion.m_motion.m_height;
        return 0;
    }();
    ReleaseScratch(scratch);
    return code;
}

// Runs the specular path with the sizes and resources that preDraw settled. It samples over the
// diffuse rays, which have been used up by now, and it needs neither the occlusion passes nor a
// new start of the table.
ErrorCode Pathtracer::drawDeferred(Scene& scene)
{
    const Rendering::Internal::ScopedRenderState renderState;
    const UInt32 width = GeometryBuffer::GetBufferWidth(), height = GeometryBuffer::GetBufferHeight();
    const glm::uvec2 target = m_sizing.m_targetDimensions;
    // Nothing made this frame (no geometry buffer, or a preDraw that could not allocate).
    if (m_sizing.m_maxReservoirCount == 0 || !m_hashBuffers[m_bufferIndex].isCreated() ||
        m_roughnessBuffers[0].getWidth() != width || m_roughnessBuffers[0].getHeight() != height)
        return 0;
    Internal::PathtracingProgram& program = Internal::g_pathtracingProgram;
    PathScratch scratch;
    DispenseScratch(scratch, true, width, height, target);
    const ErrorCode code = [&]() -> ErrorCode {
        RenderInterface::s_program = &program;
        BindPath(*this, true, scratch, GetFrameCellSize(*this));
        FW_TRY(Internal::DispatchOver(Internal::GetKernelSpecularSample(), target.x, target.y));
        Internal::SurfaceCache& surfaceCache = m_lightingSystem->m_surfaceCache;
        const Internal::SurfaceCache::Descriptor descriptor = {m_rayBuffer, m_rayCountBuffer, m_rayNormalBuffer,
                                                               m_rayRadianceBuffer};
        FW_TRY(surfaceCache.resolveRadiance(scene, descriptor));
        RenderInterface::s_program = &program;
        BindSurfaceCache(surfaceCache);
        FW_TRY(Internal::DispatchOver(Internal::GetKernelSpecularTemporal(), target.x, target.y));
        FW_TRY(updateReservoirCache());
        RenderInterface::s_program = &program;
        SetValue(program, program.PassCount, m_passCount);
        // No visibility is checked for reflections, so no trace follows the passes here.
        FW_TRY(RunSpatialPasses(*this, Internal::GetKernelSpecularSpatial(), scratch, false));
        // The resolve writes this frame's roughness image for the denoiser as well: a full-size
        // pass of its own would load every pixel's surface again.
        FW_TRY(DispatchResolve(*this, Internal::GetKernelSpecularResolve()));
        program.reflect();
        m_specularDenoiser.m_blendAmount = m_blendAmount;
        m_specularDenoiser.m_isPassthru = m_debugMode == DEBUG_MODE_RAW_SIGNAL;
        GeometryBuffer::s_bufferUsage[Rendering::GBUFFER_REFLECTIONS] = 2;
        const Denoising::SpecularDenoiser::Input denoise = {scratch.m_color.get(), m_roughnessBuffers[m_bufferIndex],
                                                            scratch.m_hitDistance.get(),
                                                            m_hasMotion ? &m_motion : nullptr, &scratch.m_lightFactor.get()};
        FW_TRY(m_specularDenoiser.filter(denoise, Framework::Rendering::GeometryBuffer::Get(Framework::Rendering::GBUFFER_REFLECTIONS)));
        return 0;
    }();
    ReleaseScratch(scratch);
    return code;
}
} // namespace Framework::Lighting
