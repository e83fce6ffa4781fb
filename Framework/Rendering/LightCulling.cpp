// The tiled light culling: the fixed dispatch sequence of the "GeometryBuffer" program that builds
// the per-tile light lists and the z-bins from the frame's cull records (kernels and layouts in
// Media/Shaders/GeometryBuffer.comp and Library/LightTiles.glsl).

#include "Framework/Rendering/GeometryBuffer.h"

#include "Framework/Rendering/GeometryBufferProgram.h"
#include "Framework/Rendering/GpuPrimitives.h"
#include "Framework/Rendering/GpuScratch.h"
#include "Framework/Rendering/Rendering.h"

#include <glm/vec2.hpp>

#include <initializer_list>

namespace Framework::Rendering
{
namespace
{
using namespace GeometryBufferKernels;
using Internal::ToResourceAccess;

// Work items pair a light with a block of 8 x 8 tiles (128 pixels a side); each tile of a block
// is tested on 2 x 2 sub-tiles of 8 x 8 pixels.
constexpr UInt32 kLoTileBitShift = 3;
constexpr UInt32 kLoTileSize = GeometryBuffer::kTileSize << kLoTileBitShift;
constexpr UInt32 kWorkCount = GeometryBuffer::kTileSize >> kLoTileBitShift;

constexpr const char* kDispatchX = "RenderInterface::Dispatch(numGroupsX, 1, 1)";

ShaderResourceAccess Sampled(const TextureBase& texture)
{
    return ShaderResourceAccess{&texture, &SamplerState::s_nearestSamplerState, 0, 0, 0};
}

UInt32 CeilDivide(UInt32 count, UInt32 size) { return count / size + (count % size != 0 ? 1 : 0); }

// Reports a failure with the dispatch's own text; callers pass the code on.
ErrorCode DispatchKernel(Kernel* kernel, UInt32 numGroupsX, UInt32 numGroupsY, const char* callText)
{
    RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
    if (const ErrorCode code = RenderInterface::Dispatch(numGroupsX, numGroupsY, 1); code != 0)
        return FW_CALL_FAILED(code, callText);
    return 0;
}

// The records a step bound for writing go back to their declared state on every way out; the
// sequence resets each one earlier, where the next kernel must not see it.
class WrittenParameters
{
public:
    WrittenParameters(std::initializer_list<UInt32> parameters)
    {
        for (const UInt32 parameter : parameters)
            m_parameters[m_count++] = parameter;
    }
    ~WrittenParameters()
    {
        for (UInt32 i = 0; i < m_count; ++i)
            g_geometryBufferProgram.resetParameter(m_parameters[i]);
    }
    WrittenParameters(const WrittenParameters&) = delete;
    WrittenParameters& operator=(const WrittenParameters&) = delete;

private:
    UInt32 m_parameters[16] = {};
    UInt32 m_count = 0;
};

// For each of the 8192 slices of view distance, the range of light indices reaching into it.
ErrorCode WriteZBins()
{
    GeometryBufferProgram& program = g_geometryBufferProgram;
    BufferRange zBinStarts, zBinEnds;
    FW_TRY(GpuScratch::Allocate<Stride4>(zBinStarts, GeometryBuffer::kZBinCount));
    FW_TRY(GpuScratch::Allocate<Stride4>(zBinEnds, GeometryBuffer::kZBinCount));
    program.setResource(program.ZBinStarts, ToResourceAccess(zBinStarts));
    program.setResource(program.RWZBinStarts, ToResourceAccess(zBinStarts));
    program.setResource(program.ZBinEnds, ToResourceAccess(zBinEnds));
    program.setResource(program.RWZBinEnds, ToResourceAccess(zBinEnds));
    const UInt32 binGroups = CeilDivide(GeometryBuffer::kZBinCount, 64);
    if (const ErrorCode code = DispatchKernel(GetKernelClearZBins(), binGroups, 1, kDispatchX); code != 0)
        return code;
    const UInt32 lightGroups = CeilDivide(GeometryBuffer::s_lightCount, 64);
    if (const ErrorCode code = DispatchKernel(GetKernelEncodeZBins(), lightGroups, 1, kDispatchX); code != 0)
        return code;

    program.setResource(program.RWZBinBuffer, Whole(GeometryBuffer::s_zBinBuffer));
    program.resetParameter(program.RWZBinStarts);
    program.resetParameter(program.RWZBinEnds);
    if (const ErrorCode code = DispatchKernel(GetKernelWriteZBins(), binGroups, 1, kDispatchX); code != 0)
        return code;
    program.resetParameter(program.RWZBinBuffer);
    return 0;
}

// The work list's capacity for this frame. The kernels count every append, kept or dropped: when
// what the frame five frames ago wanted passed the capacity, the list grows once for it, with a
// report (at the storage-block limit the report says the rest stay dropped).
UInt32 UpdateCullingCapacity()
{
    UInt32& capacity = GeometryBuffer::s_cullingCapacity;
    const UInt32 need = GetAsyncReadbackData(GeometryBuffer::s_cullingReadbackState, GeometryBuffer::s_cullingReadbackBuffers);
    if (need <= capacity)
        return capacity;
    const UInt32 grown = UInt32(GrowCapacityForNeed(need, GetMaxStorageBlockSize() / sizeof(UInt32)));
    if (grown > capacity)
    {
        FW_WARN("The light culling's work list needed %u items but held %u: %u were dropped and their lights left "
                "out of tiles; it grows to %u",
                need, capacity, need - capacity, grown);
        capacity = grown;
    }
    else
    {
        static bool s_reportedAtLimit = false;
        if (!s_reportedAtLimit)
            FW_WARN("The light culling's work list needed %u items but holds at most %u; the rest are dropped", need,
                    capacity);
        s_reportedAtLimit = true;
    }
    return capacity;
}

// Depth bounds, the work list of (light, block of tiles) items, and the indirect WriteTiles.
ErrorCode WriteLightLists(UInt32 tileCount)
{
    GeometryBufferProgram& program = g_geometryBufferProgram;
    const Texture2D& depth = GeometryBuffer::Get(GBUFFER_DEPTH);
    const glm::uvec2 dimensions(GeometryBuffer::GetBufferWidth(), GeometryBuffer::GetBufferHeight());
    const UInt32 loTileBitShift = kLoTileBitShift, loTileSize = kLoTileSize, workCount = kWorkCount;
    const UInt32 maxCullingCount = UpdateCullingCapacity();
    program.setResource(program.DepthBuffer, Sampled(depth));
    program.setResource(program.DepthBoundsBuffer, Whole(GeometryBuffer::s_depthBoundsBuffer));
    program.setResource(program.RWDepthBoundsBuffer, Whole(GeometryBuffer::s_depthBoundsBuffer));
    program.setValue(program.BufferDimensions, &dimensions, sizeof(dimensions));
    program.setValue(program.LoTileBitShift, &loTileBitShift, 4);
    program.setValue(program.LoTileSize, &loTileSize, 4);
    if (GeometryBuffer::s_hasDepthBounds != 0)
    {
        const ErrorCode code = DispatchKernel(GetKernelComputeDepthBounds(), CeilDivide(dimensions.x, 16),
                                              CeilDivide(dimensions.y, 16),
                                              "RenderInterface::Dispatch(numGroupsX, numGroupsY, 1)");
        if (code != 0)
            return code;
    }
    program.resetParameter(program.RWDepthBoundsBuffer);

    program.setValue(program.WorkCount, &workCount, 4);
    const ScopedContextSwitch hasDepthBounds(GeometryBufferSwitches::HAS_DEPTH_BOUNDS, GeometryBuffer::s_hasDepthBounds != 0);
    BufferRange cullingBuffer, cullingCountBuffer;
    FW_TRY(GpuScratch::Allocate<Stride4>(cullingBuffer, maxCullingCount));
    FW_TRY(GpuScratch::Allocate<Stride4>(cullingCountBuffer, 1));
    program.setResource(program.CullingBuffer, ToResourceAccess(cullingBuffer));
    program.setResource(program.RWCullingBuffer, ToResourceAccess(cullingBuffer));
    program.setResource(program.CullingCountBuffer, ToResourceAccess(cullingCountBuffer));
    program.setResource(program.RWCullingCountBuffer, ToResourceAccess(cullingCountBuffer));
    program.setValue(program.MaxCullingCount, &maxCullingCount, 4);
    FW_TRY(RenderInterface::Clear(cullingCountBuffer));
    const UInt32 lightGroups = CeilDivide(GeometryBuffer::s_lightCount, 64);
    if (const ErrorCode code = DispatchKernel(GetKernelWriteCullingWork(), lightGroups, 1, kDispatchX); code != 0)
        return code;
    // The count holds every append, those past the capacity too: the need, read back later.
    BufferBase& readback = GeometryBuffer::s_cullingReadbackBuffers[GeometryBuffer::s_cullingReadbackState.getWriteIndex()];
    if (readback.isCreated())
        FW_TRY(RenderInterface::Copy(readback, 0, *cullingCountBuffer.getBuffer(), cullingCountBuffer.m_start, 1));

    // The number of WriteTiles groups never leaves the GPU.
    const BufferRange indirectArgsBuffer = RenderInterface::AllocateDispatchCommands(1);
    if (indirectArgsBuffer.m_count == 0)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the dispatch command of the light culling");
    program.setResource(program.IndirectArgsBuffer, ToResourceAccess(indirectArgsBuffer));
    program.resetParameter(program.RWCullingBuffer);
    program.resetParameter(program.RWCullingCountBuffer);
    if (const ErrorCode code = DispatchKernel(GetKernelUpdateCullingWork(), 1, 1, "RenderInterface::Dispatch(1, 1, 1)"); code != 0)
        return code;
    program.resetParameter(program.IndirectArgsBuffer);

    program.setResource(program.RWTileBuffer, Whole(GeometryBuffer::s_tileBuffer));
    program.setResource(program.RWLightListBuffer, Whole(GeometryBuffer::s_lightListBuffer));
    RenderInterface::s_computePipelineState = GetKernelWriteTiles()->m_computePipelineState;
    FW_TRY(RenderInterface::DispatchIndirect(indirectArgsBuffer.m_start));

    // Lists that overflowed are written again with their nearest lights, so a crowded tile shows
    // the same lights every frame; the list buffer stays bound for it.
    if (const ErrorCode code = DispatchKernel(GetKernelCleanTiles(), CeilDivide(tileCount, 64), 1, kDispatchX); code != 0)
        return code;
    program.resetParameter(program.RWLightListBuffer);
    program.ResetRWTileBuffer();
    return 0;
}
} // namespace

ErrorCode GeometryBuffer::CullLights()
{
    if (!s_tileBuffer.isCreated())
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The tile buffers were not created");
    const Internal::ScopedRenderState renderState;
    GeometryBufferProgram& program = g_geometryBufferProgram;
    const WrittenParameters written{program.RWTileBuffer,     program.RWZBinStarts,         program.RWZBinEnds,
                                    program.RWZBinBuffer,     program.RWDepthBoundsBuffer,  program.RWCullingBuffer,
                                    program.RWCullingCountBuffer, program.IndirectArgsBuffer, program.RWLightListBuffer};
    RenderInterface::s_program = &program;

    // Even without lights: the shading reads every tile's count.
    const UInt32 tileCount = s_tileCount.x * s_tileCount.y;
    program.setResource(program.RWTileBuffer, Whole(s_tileBuffer));
    if (const ErrorCode code = DispatchKernel(GetKernelClearTiles(), CeilDivide(tileCount, 64), 1, kDispatchX); code != 0)
        return code;
    program.ResetRWTileBuffer();
    if (s_lightCount == 0)
        return 0;

    const UInt32 lightCount = s_lightCount;
    program.setResource(program.LightCullBuffer, Whole(s_lightCullBuffer));
    program.setValue(program.LightCount, &lightCount, 4);
    if (s_hasZBins != 0)
        FW_TRY(WriteZBins());
    return WriteLightLists(tileCount);
}
} // namespace Framework::Rendering
