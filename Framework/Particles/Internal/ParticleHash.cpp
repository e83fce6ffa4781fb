/*
 * Builds a tiled hash grid of a system's particles on the GPU and draws it for debugging.
 * buildGrid first turns the overflow report from the read-back ring into a tile budget and fits
 * the buffers to that budget and the particle limit. It then runs its passes in a fixed order:
 * clear the previous build's blocks, count particles per cell, sum the counts into start offsets,
 * and sort the particles in. The hash, count and overflow buffers carry state from one build to
 * the next, so a new size or a grown budget has to reset them. debugGrid draws from what a build
 * with m_debugEnabled left behind.
 */
#include "Framework/Particles/Internal/ParticleHash.h"

#include "Framework/Logger.h"
#include "Framework/Particles/ParticleBuffers.h"
#include "Framework/Particles/ParticlePrograms.h"
#include "Framework/Rendering/GpuPrimitives.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/GpuScratch.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/ViewConstants.h"
#include "Framework/Scene/Scene.h"

#include <algorithm>

namespace Framework::Particles::Internal
{
namespace
{
using Rendering::RenderInterface;
} // namespace

// A larger buffer is remade too, not just a smaller one, and a matching buffer keeps its contents.
// That lets buildGrid call this every frame at the cost of a comparison while the particle limit
// and tile budget stand still.
ErrorCode FitBuffer(Rendering::BufferBase& buffer, UInt64 count, const char* callText)
{
    if (buffer.isCreated() && buffer.getCapacity() == count)
        return 0;
    if (const ErrorCode code = buffer.create(UInt32(count)); code != 0)
        return FW_CALL_FAILED(code, callText);
    return 0;
}

// Replaces the global graphics pipeline state and changes the current camera without restoring
// either, so it has to run inside a scope that does, as debugGrid's ScopedProgramPass.
ErrorCode DrawDebugInstances(Rendering::Kernel* kernel, bool lines, UInt32 instances, const char* drawText)
{
    const Rendering::BufferRange drawCommandBuffer = RenderInterface::AllocateDrawCommands(1);
    auto* command = static_cast<Rendering::DrawCommand*>(drawCommandBuffer.getMappedData());
    if (command == nullptr)
        return FW_CALL_FAILED(ERROR_CODE_OUT_OF_MEMORY, "Rendering::RenderInterface::AllocateDrawCommands(1)");
    // The mesh supplies only offsets, so the index count below must agree with it: 2 for a line, 6
    // for the two triangles of a quad. For 2097152 lines the command is {2, 2097152, m_firstIndex,
    // m_baseVertex, 0}.
    const Mesh& mesh = lines ? Scene::s_defaultLineMesh : Scene::s_defaultQuadMesh;
    *command = Rendering::DrawCommand{lines ? 2u : 6u, instances, mesh.m_firstIndex, mesh.m_baseVertex, 0};
    Rendering::GraphicsPipelineStateDesc desc(kernel);
    desc.m_colorTargets[0] = Rendering::RenderTarget(&Rendering::GeometryBuffer::Get(Rendering::GBUFFER_COLOR), 0);
    desc.m_depthTarget = Rendering::RenderTarget(&Rendering::GeometryBuffer::Get(Rendering::GBUFFER_DEPTH), 0);
    RenderInterface::s_graphicsPipelineState = Rendering::GraphicsPipelineState::GetCached(desc);
    if (RenderInterface::s_graphicsPipelineState == nullptr)
        return FW_CALL_FAILED(ERROR_CODE_INVALID_OPERATION, "Rendering::GraphicsPipelineState::GetCached(desc)");
    // The view stays on the pixel grid; the caller's saved state puts the jitter back.
    Rendering::s_currentCamera.m_flags &= ~UInt32(Rendering::CAMERA_FLAG_JITTER);
    const ErrorCode code = lines ? RenderInterface::DrawLines(drawCommandBuffer.m_start, drawCommandBuffer.m_count)
                                 : RenderInterface::Submit(drawCommandBuffer);
    return code != 0 ? FW_CALL_FAILED(code, drawText) : 0;
}

ParticleHash::ParticleHash() : m_typeRecord(&GetTypeRecord<ParticleHash>()) {}

ParticleHash::~ParticleHash() { destroy(); }

// The read-back ring restarts with its buffers gone, so no report from the old grid is waited for.
// m_maxTileCount is kept: a later buildGrid starts from the budget already reached, not from 4096.
ErrorCode ParticleHash::destroy()
{
    Rendering::BufferBase* buffers[] = {&m_asyncReadbackBuffers[0],    &m_asyncReadbackBuffers[1], &m_asyncReadbackBuffers[2],
                                        &m_asyncReadbackBuffers[3],    &m_asyncReadbackBuffers[4], &m_particleHashOverflowBuffer,
                                        &m_particleHashDebugBuffer,    &m_particleHashIndexBuffer, &m_particleHashCountBuffer,
                                        &m_particleHashListBuffer,     &m_particleHashBuffer};
    for (Rendering::BufferBase* buffer : buffers)
        FW_TRY(buffer->destroy());
    m_readbackState.restart();
    return 0;
}

// The storage block limit is applied last and wins over kMinTileCount. With 1000000 particles,
// (33554431 - 1000000) / 1040 leaves 31302 tiles, so a request for 46656 is first clamped to 32768
// and then cut to 31302 with `capped` set. Above 29294591 particles the result drops below 4096,
// down to 0 at the extreme.
UInt32 ParticleHash::ClampTileCount(UInt32 tiles, UInt32 maxParticleCount, bool* capped)
{
    // The inner min keeps the unsigned subtraction below from wrapping when the particle limit
    // alone exceeds the block.
    const UInt32 clamped = std::clamp(tiles, kMinTileCount, kMaxTileCount);
    // 32768 tiles take 136 MB of hash words, more than one storage block binds.
    const UInt64 fitting = (kMaxHashWords - std::min<UInt64>(maxParticleCount, kMaxHashWords)) / ParticleHashLayout::kWordsPerTile;
    const UInt32 result = UInt32(std::min<UInt64>(clamped, fitting));
    if (capped != nullptr)
        *capped = result < clamped;
    return result;
}

ErrorCode ParticleHash::debugGrid()
{
    // The debug records are created by buildGrid, so after m_debugEnabled is switched on this
    // draws nothing until the next build.
    if (!m_debugEnabled || !m_particleHashDebugBuffer.isCreated())
        return 0;
    ParticleHashProgram& program = g_particleHashProgram;
    const Rendering::ScopedProgramPass pass(program);
    program.setResource(program.ParticleHashCountBuffer, Rendering::Whole(m_particleHashCountBuffer));
    program.setResource(program.ParticleHashDebugBuffer, Rendering::Whole(m_particleHashDebugBuffer));
    // The count buffer holds one element per cell, so its capacity is the instance count: 4096
    // tiles of 512 cells give 2097152 lines, whether or not the cells are occupied.
    return DrawDebugInstances(GetKernelDebugParticleHash(), true, m_particleHashCountBuffer.getCapacity(),
                              "Rendering::RenderInterface::DrawLines(drawCommandBuffer.m_start, drawCommandBuffer.m_count)");
}

// With 1000 particles and 4096 tiles this gives 2097152 cells, 1000 + 1 + 1040 * 4096 = 4260841
// hash words and 3001 list entries. The hash count must match ParticleHashLayout, where the sorted
// indices follow the counter and the tile data.
ParticleHashSizes ParticleHash::GetSizes(UInt32 maxParticleCount, UInt32 maxTileCount)
{
    const UInt64 n = maxParticleCount, tiles = maxTileCount;
    return {tiles * ParticleHashLayout::kTileCells, n + 1 + ParticleHashLayout::kWordsPerTile * tiles, 3 * n + 1};
}

// Call it once a frame, after setting m_cellSize. Users bind m_cellSize and m_maxTileCount in
// their own kernels, so changing either between the build and their queries makes them look up
// cells that do not match the grid.
ErrorCode ParticleHash::buildGrid(ParticleBuffers& particleBuffers, UInt32 emitterMask)
{
    if (!particleBuffers.isCreated())
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The particle buffers were not created");
    if (!m_particleHashOverflowBuffer.isCreated())
    {
        // The counter lives across builds and is read by the GPU before anything else has written
        // it, so it must start at zero.
        const UInt32 initialData = 0;
        if (const ErrorCode code = m_particleHashOverflowBuffer.create(1, Rendering::CPU_ACCESS_MODE_NONE, &initialData); code != 0)
            return FW_CALL_FAILED(code, "m_particleHashOverflowBuffer.create(1, Rendering::CPU_ACCESS_MODE_NONE, &initialData)");
    }

    const UInt32 maxParticleCount = particleBuffers.getMaxParticleCount();
    // Any nonzero report grows the budget by half, whatever its size: 4096 becomes 6144, then
    // 9216. A large shortage therefore takes several reports to settle.
    if (Rendering::GetAsyncReadbackData(m_readbackState, m_asyncReadbackBuffers) != 0)
    {
        m_maxTileCount = GrowTileCount(m_maxTileCount);
        // The next decision waits for a report written with the grown budget: the ring starts
        // over and last frame's report, made with the old budget, is dropped.
        m_readbackState.restart();
        m_readbackState.advance(m_readbackState.m_lastFrameIndex);
        // The read-back buffer is bound only for the clear passes, ahead of this frame's counting.
        // An overflow count left from the old budget would therefore be reported again and grow
        // the budget a second time.
        if (const ErrorCode code = RenderInterface::Clear(m_particleHashOverflowBuffer); code != 0)
            return FW_CALL_FAILED(code, "Rendering::RenderInterface::Clear(m_particleHashOverflowBuffer)");
    }
    bool capped = false;
    // m_maxTileCount starts at 0, and this clamp lifts it to 4096 on the first build.
    const UInt32 tiles = ClampTileCount(m_maxTileCount, maxParticleCount, &capped);
    // The second test keeps the warning from repeating every frame when the particle limit holds
    // the budget below 4096: there `capped` stays true although the stored budget has already been
    // cut.
    if (capped && tiles != m_maxTileCount)
        FW_WARN("The particle hash grid needs more than %u tiles of %u cells, the most that fit one storage block beside "
                "%u particles; particles past them are left out (0x%x: %s)",
                tiles, ParticleHashLayout::kTileCells, maxParticleCount, ERROR_CODE_OUT_OF_MEMORY,
                GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
    m_maxTileCount = tiles;
    const ParticleHashSizes sizes = GetSizes(maxParticleCount, m_maxTileCount);

    // The offsets of tiles, cells and sorted indices depend on the budget, so contents written for
    // another size cannot be reused. The count buffer is fitted and cleared along with the hash
    // buffer because both start a build from zeroes.
    if (!m_particleHashBuffer.isCreated() || m_particleHashBuffer.getCapacity() != sizes.hashCount)
    {
        FW_TRY(FitBuffer(m_particleHashBuffer, sizes.hashCount, "m_particleHashBuffer.create(hashCount)"));
        FW_TRY(FitBuffer(m_particleHashCountBuffer, sizes.maxCellCount, "m_particleHashCountBuffer.create(maxCellCount)"));
        // The kernels leave both ready for the next build, clearing only the blocks a build gave
        // out, so they are cleared whole only here.
        if (const ErrorCode code = RenderInterface::Clear(m_particleHashBuffer); code != 0)
            return FW_CALL_FAILED(code, "Rendering::RenderInterface::Clear(m_particleHashBuffer)");
        if (const ErrorCode code = RenderInterface::Clear(m_particleHashCountBuffer); code != 0)
            return FW_CALL_FAILED(code, "Rendering::RenderInterface::Clear(m_particleHashCountBuffer)");
    }
    FW_TRY(FitBuffer(m_particleHashListBuffer, sizes.maxListCount, "m_particleHashListBuffer.create(maxListCount)"));
    FW_TRY(FitBuffer(m_particleHashIndexBuffer, sizes.maxCellCount, "m_particleHashIndexBuffer.create(maxCellCount)"));
    // The records cost 16 bytes per cell, 32 MiB at 4096 tiles, so they are freed as soon as
    // debugging is off.
    if (m_debugEnabled)
        FW_TRY(FitBuffer(m_particleHashDebugBuffer, sizes.maxCellCount, "m_particleHashDebugBuffer.create(maxCellCount)"));
    else if (const ErrorCode code = m_particleHashDebugBuffer.destroy(); code != 0)
        return FW_CALL_FAILED(code, "m_particleHashDebugBuffer.destroy()");

    // The clear and the particle passes need separate commands, since each is filled on the GPU
    // and DispatchCommandBuffer is pointed at one after the other.
    Rendering::BufferRange dispatchCommandBuffer = RenderInterface::AllocateDispatchCommands(1);
    const Rendering::BufferRange clearCommandBuffer = RenderInterface::AllocateDispatchCommands(1);
    if (dispatchCommandBuffer.getBuffer() == nullptr || clearCommandBuffer.getBuffer() == nullptr)
        return FW_CALL_FAILED(ERROR_CODE_OUT_OF_MEMORY, "Rendering::RenderInterface::AllocateDispatchCommands(1)");

    // A ring slot that could not be made takes this frame's report in scratch instead.
    Rendering::BufferRange readbackTarget{&m_asyncReadbackBuffers[m_readbackState.getWriteIndex()], 0, 1};
    if (!readbackTarget.getBuffer()->isCreated())
        FW_TRY(Rendering::GpuScratch::Allocate<Rendering::Stride4>(readbackTarget, 1));

    // The pass resets the parameters and puts the render state back on every way out.
    ParticleHashProgram& program = g_particleHashProgram;
    const Rendering::ScopedProgramPass pass(program);
    BindParticleBuffers(program, particleBuffers);
    program.setResource(program.ParticleHashBuffer, Rendering::Whole(m_particleHashBuffer));
    program.setResource(program.ParticleHashListBuffer, Rendering::Whole(m_particleHashListBuffer));
    program.setResource(program.ParticleHashCountBuffer, Rendering::Whole(m_particleHashCountBuffer));
    program.setResource(program.ParticleHashIndexBuffer, Rendering::Whole(m_particleHashIndexBuffer));
    if (m_debugEnabled)
        program.setResource(program.ParticleHashDebugBuffer, Rendering::Whole(m_particleHashDebugBuffer));
    program.setResource(program.ParticleHashOverflowBuffer, Rendering::Whole(m_particleHashOverflowBuffer));
    program.setResource(program.AsyncReadbackBuffer, Rendering::Internal::ToResourceAccess(readbackTarget));
    program.setResource(program.DispatchCommandBuffer, Rendering::Internal::ToResourceAccess(clearCommandBuffer));
    const UInt32 groupSize = GetKernelBuildParticleHash()->getLocalWorkSize()[0];
    // Set after the clamp above, so that the kernels compute offsets with the same budget the
    // buffers were sized for.
    program.setValue(program.ParticleHashMaxTileCount, &m_maxTileCount, 4);
    program.setValue(program.ParticleHashCellSize, &m_cellSize, 4);
    program.setValue(program.EmitterMask, &emitterMask, 4);
    program.setValue(program.GroupSize, &groupSize, 4);

    // The clear covers the blocks the last build gave out, one group each (the budget stays
    // below 65536 tiles).
    static_assert(kMaxTileCount <= 65535);
    // This must come before counting: the blocks to clear are known only from what the last build
    // left in the buffers, which the count pass overwrites.
    RenderInterface::s_computePipelineState = GetKernelWriteParticleHashClearArgs()->m_computePipelineState;
    if (const ErrorCode code = RenderInterface::Dispatch(1, 1, 1); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Dispatch(1, 1, 1)");
    RenderInterface::s_computePipelineState = GetKernelClearParticleHash()->m_computePipelineState;
    if (const ErrorCode code = RenderInterface::DispatchIndirect(clearCommandBuffer.m_start); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::DispatchIndirect(clearCommandBuffer.m_start)");
    program.resetParameter(program.AsyncReadbackBuffer);
    program.setResource(program.DispatchCommandBuffer, Rendering::Internal::ToResourceAccess(dispatchCommandBuffer));

    Rendering::Kernel* count = GetKernelCountParticleHash();
    // The group count is derived from the count kernel's own local size; the build kernel's size
    // went in separately as GroupSize, so the two may differ.
    if (const ErrorCode code = particleBuffers.writeDispatchArgs(dispatchCommandBuffer, count->getLocalWorkSize()[0], emitterMask); code != 0)
        return FW_CALL_FAILED(code, "particleBuffers.writeDispatchArgs(dispatchCommandBuffer, countParticleHashKernel.getLocalWorkSize().x, emitterMask)");
    {
        // The switch has to agree with whether ParticleHashDebugBuffer was bound above, and it
        // covers only the count dispatch.
        const Rendering::ScopedContextSwitch debug(ParticleSwitches::HASH_DEBUG, m_debugEnabled);
        RenderInterface::s_computePipelineState = count->m_computePipelineState;
        if (const ErrorCode code = RenderInterface::DispatchIndirect(dispatchCommandBuffer.m_start); code != 0)
            return FW_CALL_FAILED(code, "Rendering::RenderInterface::DispatchIndirect(dispatchIndex)");
    }
    // The args pass also counts the cells of the blocks given out, and the scan covers only them.
    Rendering::BufferRange scanCount;
    FW_TRY(Rendering::GpuScratch::Allocate<Rendering::Stride4>(scanCount, 1));
    program.setResource(program.ParticleHashScanCountBuffer, Rendering::Internal::ToResourceAccess(scanCount));
    RenderInterface::s_computePipelineState = GetKernelWriteParticleHashArgs()->m_computePipelineState;
    if (const ErrorCode code = RenderInterface::Dispatch(1, 1, 1); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Dispatch(1, 1, 1)");
    const Rendering::BufferRange indices = Rendering::Internal::WholeRange(m_particleHashIndexBuffer);
    const Rendering::BufferRange counts = Rendering::Internal::WholeRange(m_particleHashCountBuffer);
    // Each cell's index becomes the sum of the counts before it, which is where its particles
    // start in the sorted list: counts 2, 0, 3 give 0, 2, 2.
    if (const ErrorCode code = RenderInterface::ScanExclusiveSum(RenderInterface::DATA_TYPE_UINT, indices, counts, &scanCount); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::ScanExclusiveSum(DATA_TYPE_UINT, indices, counts, &scanCount)");
    RenderInterface::s_program = &program; // the scan installed its own

    // Runs last because it needs the start offsets from the scan. It reuses the command range of
    // the count pass, which stayed bound as DispatchCommandBuffer during the args pass.
    RenderInterface::s_computePipelineState = GetKernelBuildParticleHash()->m_computePipelineState;
    if (const ErrorCode code = RenderInterface::DispatchIndirect(dispatchCommandBuffer.m_start); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::DispatchIndirect(dispatchIndex)");
    return 0;
}
} // namespace Framework::Particles::Internal
