/*
 * Turns the live particles of one set of particle buffers into a sparse density volume on the GPU,
 * and can draw that volume for inspection. A build first makes sure the particles' bounds are
 * known, sizes its buffers from counts that earlier builds read back, then records its passes in a
 * fixed order: resolve the bounds, allocate tiles, resolve tiles, splat densities, blur three
 * times. The buffers, the cell size they were made for and the readback ring live on between
 * builds. The debug draw reads what the last build left, so it does nothing until one has made the
 * buffers.
 */
#include "Framework/Particles/ParticleVolume.h"

#include "Framework/Logger.h"
#include "Framework/Particles/ParticleBuffers.h"
#include "Framework/Particles/ParticlePrograms.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/GpuScratch.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/ViewConstants.h"
#include "Framework/Rendering/RenderStateSnapshot.h"

#include <algorithm>
#include <cmath>

namespace Framework::Particles
{
namespace
{
using Rendering::RenderInterface;

// Binds just the elements of the range, from its start, because a scratch allocation may begin
// anywhere inside a larger buffer.
Rendering::ShaderResourceAccess Range(const Rendering::BufferRange& range)
{
    return Rendering::ShaderResourceAccess{range.m_texture, nullptr, 0, range.m_start, range.m_count};
}

// Half as much again, with the half rounded up: 5 gives 8 and 8192 gives 12288. The 64-bit type
// keeps a large 32-bit count from wrapping.
UInt64 Grown(UInt64 count) { return count + (count + 1) / 2; }
} // namespace

// The NaN stands for "never built": it compares unequal to any cell size, so the first build takes
// the path of a changed size.
ParticleVolume::ParticleVolume()
    : m_typeRecord(&GetTypeRecord<ParticleVolume>()), m_builtCellSize(std::nanf(""))
{
}

ParticleVolume::~ParticleVolume() { destroy(); }

ErrorCode ParticleVolume::destroy()
{
    // The readback ring is listed too, since its counts describe the volume that goes away here.
    Rendering::BufferBase* buffers[] = {&m_volumeAABBBuffer,         &m_volumeTileBuffer,         &m_volumeDensityBuffers[0],
                                        &m_volumeDensityBuffers[1],  &m_asyncReadbackBuffers[0], &m_asyncReadbackBuffers[1],
                                        &m_asyncReadbackBuffers[2],  &m_asyncReadbackBuffers[3], &m_asyncReadbackBuffers[4]};
    // The first failure returns at once, before the state below is reset; the buffers after it in
    // the list are then left as they are.
    for (Rendering::BufferBase* buffer : buffers)
        FW_TRY(buffer->destroy());
    // Back to the state of a new object: the next build sees a changed cell size, needs bounds
    // again and ignores counts still under way.
    m_builtCellSize = std::nanf("");
    m_boundsValid = false;
    m_readbackState.restart();
    return 0;
}

UInt64 ParticleVolume::getByteSize() const
{
    // The readback ring is not part of the sum.
    return m_volumeTileBuffer.getByteSize() + m_volumeAABBBuffer.getByteSize() + m_volumeDensityBuffers[0].getByteSize() +
           m_volumeDensityBuffers[1].getByteSize();
}

ParticleVolumeCapacities ParticleVolume::GetCapacities(bool hasReadback, UInt32 tilesReadBack, UInt32 occupiedReadBack)
{
    // The starting counts are also the floor for a readback, so a nearly empty system that reports
    // 10 tiles still gets room for 32768.
    UInt64 tiles = kStartTileCount, occupied = kStartOccupiedTileCount;
    if (hasReadback)
    {
        tiles = std::max<UInt64>(tilesReadBack, kStartTileCount);
        occupied = std::max<UInt64>(occupiedReadBack, kStartOccupiedTileCount);
    }
    ParticleVolumeCapacities capacities{};
    // The test is on the grown count because that is what the buffer is created with. From 1398101
    // tiles on, half as much again reaches 2097152, and the request jumps straight to the cap.
    if (Grown(tiles) >= kMaxTileCount)
    {
        capacities.m_tileCapReached = true;
        tiles = kMaxTileCount;
        occupied = std::min<UInt64>(occupied, 0x80000);
    }
    // Grown by half, 349525 becomes 524288 tiles; times 64 cells of 4 bytes that is exactly 128
    // MiB, so one tile more would pass the limit.
    if (occupied > kMaxOccupiedTileCount)
    {
        capacities.m_occupiedCapReached = true;
        occupied = kMaxOccupiedTileCount;
    }
    capacities.m_tiles = UInt32(tiles);
    capacities.m_occupiedTiles = UInt32(occupied);
    return capacities;
}

ErrorCode ParticleVolume::buildVolume(ParticleBuffers& particleBuffers, UInt32 emitterMask)
{
    // Cleared before the first return, so a build that fails or stops early leaves no arguments
    // that a later pass could mistake for this frame's.
    m_particleArgsGroupSize = 0;
    if (!particleBuffers.isCreated())
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The particle buffers were not created");
    // A NaN never equals itself, so the first build counts as a change.
    if (!(m_cellSize == m_builtCellSize))
    {
        // With the tile map and density buffer 0 gone, isBuilt() is false until this build or a
        // later one makes them again, so tiles of the old cell size are not drawn with the new
        // one.
        FW_TRY(m_volumeTileBuffer.destroy());
        if (const ErrorCode code = m_volumeDensityBuffers[0].destroy(); code != 0)
            return FW_CALL_FAILED(code, "m_volumeDensityBuffers->destroy()");
        m_builtCellSize = m_cellSize;
        // Counts still in the ring were measured with the old cell size and say nothing about how
        // many tiles the new one needs.
        m_readbackState.restart();
    }
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
    // It stands after the destruction above, so a size refused here leaves no volume of the former
    // size behind.
    if (!(m_cellSize > 0.0f))
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "A particle volume needs a positive cell size, not %g", double(m_cellSize));

    Rendering::BufferRange dispatchCommandBuffer = RenderInterface::AllocateDispatchCommands(1);
    if (dispatchCommandBuffer.getBuffer() == nullptr)
        return FW_CALL_FAILED(ERROR_CODE_OUT_OF_MEMORY, "Rendering::RenderInterface::AllocateDispatchCommands(1)");
    // The filter's arguments have their own command, so the per-particle ones outlast the build.
    Rendering::BufferRange filterCommandBuffer = RenderInterface::AllocateDispatchCommands(1);
    if (filterCommandBuffer.getBuffer() == nullptr)
        return FW_CALL_FAILED(ERROR_CODE_OUT_OF_MEMORY, "Rendering::RenderInterface::AllocateDispatchCommands(1)");

    // Slots not in use hold no particles: a mask covering every slot in use bounds them all, so
    // masks that differ only in unused slots share one computation.
    const UInt32 allocated = particleBuffers.m_emitterIndexDispenser.getAllocatedMask();
    // With slots 0 and 2 in use (binary 101), a mask of 111 covers both and becomes all ones,
    // while 001 misses slot 2 and stays as it is.
    const UInt32 aabbMask = (allocated & emitterMask) == allocated ? 0xFFFFFFFFu : emitterMask;
    // The bounds and the mask they were computed for are kept in the particle buffers, so a second
    // volume over the same particles can take them without another computation.
    if (!particleBuffers.m_aabbValid || particleBuffers.m_aabbEmitterMask != aabbMask)
    {
        // On failure neither the valid flag nor the stored mask changes, so the next build tries
        // again. This build goes on if bounds were found at some earlier time.
        if (const ErrorCode code = particleBuffers.computeAABB(aabbMask); code == 0)
        {
            particleBuffers.m_aabbValid = true;
            particleBuffers.m_aabbEmitterMask = aabbMask;
            m_boundsValid = true;
        }
        else
        {
            // Static, so the warning comes once for the whole process and not once a frame or once
            // a volume.
            static bool s_warned = false;
            if (!s_warned)
                FW_WARN("Failed to compute particles AABB (0x%x: %s)", code, GetErrorString(code));
            s_warned = true;
        }
    }
    else
        m_boundsValid = true;
    // Bounds never computed would size the tiles from whatever the buffer holds.
    if (!m_boundsValid)
        return 0;

    // The counts stay zero while no readback has arrived; GetCapacities then ignores them and
    // takes the starting sizes.
    UInt32 counters[2] = {0, 0};
    const bool hasReadback = Rendering::GetAsyncReadbackData(m_readbackState, m_asyncReadbackBuffers, counters, 2);
    const ParticleVolumeCapacities capacities = GetCapacities(hasReadback, counters[0], counters[1]);
    // A capped request creates the buffer with 3145728 elements, which is kMaxTileBufferCount. The
    // capacity test therefore silences the warning once the buffer has that size, where it would
    // otherwise repeat in each capped build.
    if (capacities.m_tileCapReached && m_volumeTileBuffer.getCapacity() < kMaxTileBufferCount)
        FW_WARN("Exceeded maximum tile capacity of %u, rendering will be corrupted (0x%x: %s)", kMaxTileCount,
                ERROR_CODE_INVALID_OPERATION, GetErrorString(ERROR_CODE_INVALID_OPERATION));
    if (capacities.m_occupiedCapReached)
        FW_WARN("Exceeded maximum occupied tile capacity of %u, rendering will be corrupted (0x%x: %s)",
                kMaxOccupiedTileCount, ERROR_CODE_OUT_OF_MEMORY, GetErrorString(ERROR_CODE_OUT_OF_MEMORY));

    if (!m_volumeAABBBuffer.isCreated())
        FW_TRY(m_volumeAABBBuffer.create(1));
    // The need is compared with the capacity, but the new buffer gets half as much again: 32768
    // tiles create 49152 elements, and the buffer stays until a readback asks for more than that.
    if (m_volumeTileBuffer.getCapacity() < capacities.m_tiles)
        if (const ErrorCode code = m_volumeTileBuffer.create(UInt32(Grown(capacities.m_tiles))); code != 0)
            return FW_CALL_FAILED(code, "m_volumeTileBuffer.create(asyncCounters.x + ((asyncCounters.x + 1) >> 1))");
    // Both density buffers are judged: kernels index them alike.
    const UInt64 densityCount = UInt64(capacities.m_occupiedTiles) * kCellsPerTile;
    if (m_volumeDensityBuffers[0].getCapacity() < densityCount || m_volumeDensityBuffers[1].getCapacity() < densityCount)
    {
        // Growing the tile count before multiplying keeps whole blocks of 64 cells: 8192 tiles
        // give 12288 blocks, or 786432 cells. At the cap it is 33554432 cells, which still fits 32
        // bits.
        const UInt32 count = UInt32(Grown(capacities.m_occupiedTiles) * kCellsPerTile);
        const Rendering::BufferCreation creations[] = {
            {&m_volumeDensityBuffers[0], count,
             "m_volumeDensityBuffers[i].create((asyncCounters.y + ((asyncCounters.y + 1) >> 1)) * TILE_SIZE * TILE_SIZE * TILE_SIZE)"},
            {&m_volumeDensityBuffers[1], count,
             "m_volumeDensityBuffers[i].create((asyncCounters.y + ((asyncCounters.y + 1) >> 1)) * TILE_SIZE * TILE_SIZE * TILE_SIZE)"}};
        FW_TRY(Rendering::CreateBufferGroup(creations, 2));
    }

    // The limits handed to the kernels come from the buffers' real capacities, not from the
    // request, so the spare half can be used before the next readback asks for growth.
    const UInt32 maxTileCount = m_volumeTileBuffer.getCapacity();
    const UInt32 maxOccupiedTileCount = m_volumeDensityBuffers[0].getCapacity() / kCellsPerTile;
    Rendering::BufferRange occupiedTiles, occupiedTileCount;
    FW_TRY(Rendering::GpuScratch::Allocate<Rendering::Stride4>(occupiedTiles, maxOccupiedTileCount));
    FW_TRY(Rendering::GpuScratch::Allocate<Rendering::Stride4>(occupiedTileCount, 1));
    // A ring slot that could not be made takes this frame's counts in scratch instead.
    Rendering::BufferRange readbackTarget{&m_asyncReadbackBuffers[m_readbackState.getWriteIndex()], 0, 0};
    if (!readbackTarget.getBuffer()->isCreated())
        FW_TRY(Rendering::GpuScratch::Allocate<Rendering::Stride4>(readbackTarget, 2));

    // The pass resets the parameters and puts the render state back on every way out.
    ParticleVolumeProgram& program = g_particleVolumeProgram;
    const Rendering::ScopedProgramPass pass(program);
    const UInt32 tileSize = TILE_SIZE;
    BindParticleBuffers(program, particleBuffers);
    program.setResource(program.AABBBuffer, Rendering::Whole(particleBuffers.m_aabbBuffer));
    program.setResource(program.OccupiedTileBuffer, Range(occupiedTiles));
    program.setResource(program.OccupiedTileCountBuffer, Range(occupiedTileCount));
    program.setResource(program.VolumeAABBBuffer, Rendering::Whole(m_volumeAABBBuffer));
    program.setResource(program.VolumeTileBuffer, Rendering::Whole(m_volumeTileBuffer));
    program.setResource(program.AsyncReadbackBuffer, Range(readbackTarget));
    program.setValue(program.EmitterMask, &emitterMask, 4);
    program.setValue(program.BlurFalloff, &m_blurFalloff, 4);
    program.setValue(program.CellSize, &m_cellSize, 4);
    program.setValue(program.TileSize, &tileSize, 4);
    program.setValue(program.MaxTileCount, &maxTileCount, 4);
    program.setValue(program.MaxOccupiedTileCount, &maxOccupiedTileCount, 4);

    ParticleDispatcher dispatcher(program, program.DispatchIndex);
    Rendering::Kernel* resolveAABB = GetKernelResolveParticleAABB();
    RenderInterface::s_computePipelineState = resolveAABB->m_computePipelineState;
    FW_TRY(dispatcher.dispatch(maxTileCount, resolveAABB->getLocalWorkSize()[0]));
    // Buffer 1 still holds the result of the last build's second blur pass, and the splat below
    // would mix with it.
    if (const ErrorCode code = RenderInterface::Clear(m_volumeDensityBuffers[1]); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Clear(m_volumeDensityBuffers[1])");

    // The per-particle arguments depend only on the alive counts, which no kernel here changes:
    // a kernel of the group size the arguments were last written for takes them as they are.
    const auto dispatchPerParticle = [&](Rendering::Kernel* kernel) -> ErrorCode {
        if (kernel->getLocalWorkSize()[0] != m_particleArgsGroupSize)
        {
            // Set to none before the write, so that a failed write is not remembered as valid
            // arguments for either group size.
            m_particleArgsGroupSize = 0;
            FW_TRY(particleBuffers.writeDispatchArgs(dispatchCommandBuffer, kernel->getLocalWorkSize()[0], emitterMask));
            m_particleArgs = dispatchCommandBuffer;
            m_particleArgsGroupSize = kernel->getLocalWorkSize()[0];
        }
        RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
        if (const ErrorCode code = RenderInterface::DispatchIndirect(dispatchCommandBuffer.m_start); code != 0)
            return FW_CALL_FAILED(code, "Rendering::RenderInterface::DispatchIndirect(dispatchIndex)");
        return 0;
    };
    FW_TRY(dispatchPerParticle(GetKernelAllocateParticleTiles()));

    Rendering::Kernel* resolveTiles = GetKernelResolveParticleTiles();
    RenderInterface::s_computePipelineState = resolveTiles->m_computePipelineState;
    FW_TRY(dispatcher.dispatch(maxTileCount, resolveTiles->getLocalWorkSize()[0]));
    program.resetParameter(program.AsyncReadbackBuffer);

    // The splat goes to buffer 1 so that an odd number of blur passes, each swapping the buffers,
    // ends in buffer 0, the one debugVolume() reads.
    program.setResource(program.RWVolumeDensityBuffer, Rendering::Whole(m_volumeDensityBuffers[1]));
    FW_TRY(dispatchPerParticle(GetKernelPopulateParticleTiles()));

    program.setResource(program.DispatchCommandBuffer, Range(filterCommandBuffer));
    RenderInterface::s_computePipelineState = GetKernelWriteParticleArgs()->m_computePipelineState;
    if (const ErrorCode code = RenderInterface::Dispatch(1, 1, 1); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Dispatch(1, 1, 1)");
    // Unbound before the indirect dispatches below take their arguments from the same command.
    program.resetParameter(program.DispatchCommandBuffer);

    RenderInterface::s_computePipelineState = GetKernelFilterParticleTiles()->m_computePipelineState;
    // The passes run 1 to 0 along x, 0 to 1 along y and 1 to 0 along z. Source and target always
    // differ, so no pass reads cells it has already overwritten.
    for (UInt32 i = 0; i < 3; ++i)
    {
        const UInt32 source = i == 1 ? 0 : 1;
        const UInt32 direction[3] = {i == 0, i == 1, i == 2};
        program.setResource(program.VolumeDensityBuffer, Rendering::Whole(m_volumeDensityBuffers[source]));
        program.setResource(program.RWVolumeDensityBuffer, Rendering::Whole(m_volumeDensityBuffers[1 - source]));
        program.setValue(program.BlurDirection, direction, 12);
        if (const ErrorCode code = RenderInterface::DispatchIndirect(filterCommandBuffer.m_start); code != 0)
            return FW_CALL_FAILED(code, "Rendering::RenderInterface::DispatchIndirect(dispatchIndex)");
    }
    return 0;
}

ErrorCode ParticleVolume::debugVolume()
{
    // Not an error: before the first successful build there is simply nothing to draw.
    if (!isBuilt())
        return 0;
    // The pass resets the parameters and puts the render state, the camera's included, back on
    // every way out.
    ParticleVolumeProgram& program = g_particleVolumeProgram;
    const Rendering::ScopedProgramPass pass(program);
    Rendering::Kernel* kernel = GetKernelDebugParticleTiles();
    Rendering::GraphicsPipelineStateDesc desc(kernel);
    Rendering::Texture2D& color = Rendering::GeometryBuffer::Get(Rendering::GBUFFER_COLOR);
    desc.m_colorTargets[0] = Rendering::RenderTarget(&color, 0, 0);
    desc.m_depthWrite = 0;
    // The whole image: the kernel turns its pixels into view rays by this size.
    desc.m_viewport.m_width = color.m_width;
    desc.m_viewport.m_height = color.m_height;
    Rendering::GraphicsPipelineState* state = Rendering::GraphicsPipelineState::GetCached(desc);
    if (state == nullptr)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to create the pipeline state of the particle volume's debug view");
    RenderInterface::s_graphicsPipelineState = state;
    // Must come after the pass object above is made, since that object puts the camera flags back
    // when it goes out of scope.
    Rendering::s_currentCamera.m_flags &= ~UInt32(Rendering::CAMERA_FLAG_JITTER);
    const UInt32 tileSize = TILE_SIZE;
    // The same capacity the build gave its kernels, so both sides work with one limit for the tile
    // map.
    const UInt32 maxTileCount = m_volumeTileBuffer.getCapacity();
    program.setResource(program.VolumeAABBBuffer, Rendering::Whole(m_volumeAABBBuffer));
    program.setResource(program.VolumeTileBuffer, Rendering::Whole(m_volumeTileBuffer));
    program.setResource(program.VolumeDensityBuffer, Rendering::Whole(m_volumeDensityBuffers[0]));
    program.setValue(program.CellSize, &m_cellSize, 4);
    program.setValue(program.TileSize, &tileSize, 4);
    program.setValue(program.MaxTileCount, &maxTileCount, 4);
    if (const ErrorCode code = RenderInterface::DrawFullscreenQuad(); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::DrawFullscreenQuad()");
    return 0;
}
} // namespace Framework::Particles
