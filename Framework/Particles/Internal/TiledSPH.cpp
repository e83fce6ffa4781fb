/*
 * Computes fluid accelerations for one particle system on the GPU and leaves them in a buffer for
 * the owner to apply. solveForFluid rebuilds the hash grid, fits the buffers, sets the limited
 * parameters and runs the partition, density and force passes, in that order because each needs
 * the one before. A single dispatch command, filled by one-thread kernels, sizes all three. debug
 * draws what the last solve left behind, either the grid or the saved positions with their
 * densities, so it has to follow a solve.
 */
#include "Framework/Particles/Internal/TiledSPH.h"

#include "Framework/Logger.h"
#include "Framework/Particles/ParticleBuffers.h"
#include "Framework/Particles/ParticlePrograms.h"
#include "Framework/Rendering/GpuPrimitives.h"
#include "Framework/Rendering/RenderStateSnapshot.h"

#include <cmath>

namespace Framework::Particles::Internal
{
namespace
{
using Rendering::RenderInterface;
} // namespace

TiledSPH::TiledSPH() : m_typeRecord(&GetTypeRecord<TiledSPH>()) {}

TiledSPH::~TiledSPH() { destroy(); }

// Stops at the first buffer that fails and returns its code; the buffers after it are then not
// reached by this call.
ErrorCode TiledSPH::destroy()
{
    FW_TRY(m_particleHashTileBuffer.destroy());
    FW_TRY(m_particleHash.destroy());
    FW_TRY(m_positionBuffer.destroy());
    FW_TRY(m_densityBuffer.destroy());
    FW_TRY(m_forceBuffer.destroy());
    return 0;
}

UInt64 TiledSPH::getDataSize() const
{
    const ParticleHash& grid = m_particleHash;
    // Kept by hand: a buffer added to the solver or the grid has to be listed here too, or the
    // total comes out short.
    const Rendering::BufferBase* buffers[] = {&m_forceBuffer,
                                              &m_densityBuffer,
                                              &m_positionBuffer,
                                              &m_particleHashTileBuffer,
                                              &grid.m_particleHashBuffer,
                                              &grid.m_particleHashListBuffer,
                                              &grid.m_particleHashCountBuffer,
                                              &grid.m_particleHashIndexBuffer,
                                              &grid.m_particleHashDebugBuffer,
                                              &grid.m_particleHashOverflowBuffer,
                                              &grid.m_asyncReadbackBuffers[0],
                                              &grid.m_asyncReadbackBuffers[1],
                                              &grid.m_asyncReadbackBuffers[2],
                                              &grid.m_asyncReadbackBuffers[3],
                                              &grid.m_asyncReadbackBuffers[4]};
    UInt64 total = 0;
    // Buffers not created count as 0, so the position copy adds to the total only while the
    // density view keeps it.
    for (const Rendering::BufferBase* buffer : buffers)
        total += buffer->isCreated() ? buffer->getByteSize() : 0;
    return total;
}

ErrorCode TiledSPH::solveForFluid(Scene&, ParticleBuffers& particleBuffers, UInt32 emitterMask)
{
    const float h = TiledSPHSettings::SmoothingRadius(m_smoothingRadius);
    // Must be set before buildGrid. Cell edge and smoothing radius have to be the same h, or the
    // 27 cells searched would not cover the radius: with h = 0.2, a particle at x = 0.39 lies in
    // cell 1 and reaches from 0.19 to 0.59, which is cells 0 to 2.
    m_particleHash.m_cellSize = h;
    if (const ErrorCode code = m_particleHash.buildGrid(particleBuffers, emitterMask); code != 0)
        return FW_CALL_FAILED(code, "m_particleHash.buildGrid(scene, particleBuffers, emitterMask)");

    const UInt32 maxParticleCount = particleBuffers.getMaxParticleCount();
    FW_TRY(FitBuffer(m_forceBuffer, maxParticleCount, "m_forceBuffer.create(maxParticleCount)"));
    FW_TRY(FitBuffer(m_densityBuffer, maxParticleCount, "m_densityBuffer.create(maxParticleCount)"));
    // The first element holds the block count and the ids follow. In the worst case each particle
    // occupies a block of its own, so 1000 particles need 1001 elements. The sum is made in 64
    // bits so that it cannot wrap to 0.
    FW_TRY(FitBuffer(m_particleHashTileBuffer, UInt64(maxParticleCount) + 1, "m_particleHashTileBuffer.create(maxParticleCount + 1)"));
    // The force pass writes only the particles the grid listed: one it left out (its tile budget
    // ran short this frame) gets no force, never what the buffer kept from an earlier frame.
    if (const ErrorCode code = RenderInterface::Clear(m_forceBuffer); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Clear(m_forceBuffer)");
    // Only the density view needs a second set of positions; in the other modes the copy is
    // released, and debug takes its absence as a sign that there is nothing to draw.
    if (m_debugMode == DEBUG_MODE_DENSITY_FIELD)
    {
        FW_TRY(FitBuffer(m_positionBuffer, maxParticleCount, "m_positionBuffer.create(maxParticleCount)"));
        // The view draws every slot, while the density pass writes only particles the grid listed;
        // the others show 0 and not an older density.
        if (const ErrorCode code = RenderInterface::Clear(m_densityBuffer); code != 0)
            return FW_CALL_FAILED(code, "Rendering::RenderInterface::Clear(m_densityBuffer)");
        // Saves the positions the densities belong to, so the view still matches if the particles
        // have moved by the time debug runs.
        if (const ErrorCode code = RenderInterface::Copy(m_positionBuffer, particleBuffers.m_positionBuffer); code != 0)
            return FW_CALL_FAILED(code, "Rendering::RenderInterface::Copy(m_positionBuffer, particleBuffers.getPositionBuffer())");
    }
    else if (const ErrorCode code = m_positionBuffer.destroy(); code != 0)
        return FW_CALL_FAILED(code, "m_positionBuffer.destroy()");

    // One command serves both stages: it first sizes the partition and is then overwritten for the
    // density and force passes.
    const Rendering::BufferRange dispatchCommandBuffer = RenderInterface::AllocateDispatchCommands(1);
    if (dispatchCommandBuffer.getBuffer() == nullptr)
        return FW_CALL_FAILED(ERROR_CODE_OUT_OF_MEMORY, "Rendering::RenderInterface::AllocateDispatchCommands(1)");
    const SPHKernelCoefficients coefficients = TiledSPHSettings::Coefficients(h);

    // The pass resets the parameters and puts the render state back on every way out.
    TiledSPHProgram& program = g_tiledSPHProgram;
    const Rendering::ScopedProgramPass pass(program);
    const UInt32 maxTileCount = m_particleHash.getMaxTileCount();
    // Despite its name, the member m_maxParticleCount is a limit per cell; the local of the same
    // name is the system's capacity. The program's MaxParticleCount receives the per-cell value.
    const UInt32 perCell = TiledSPHSettings::CellParticleCount(m_maxParticleCount, maxParticleCount);
    // fmax returns the other operand when one is NaN, so a negative setting and a NaN both become
    // 0.
    const float surfaceTension = std::fmax(m_surfaceTension, 0.0f), pressureScale = std::fmax(m_pressureScale, 0.0f);
    const float restDensity = TiledSPHSettings::RestDensity(m_restDensity);
    const float forceClamp = std::fmax(m_forceClamp, 0.0f), viscosity = std::fmax(m_viscosity, 0.0f);
    program.setResource(program.PositionBuffer, Rendering::Whole(particleBuffers.m_positionBuffer));
    program.setResource(program.VelocityBuffer, Rendering::Whole(particleBuffers.m_velocityBuffer));
    program.setResource(program.ParticleHashBuffer, Rendering::Whole(m_particleHash.m_particleHashBuffer));
    program.setResource(program.ParticleHashTileBuffer, Rendering::Whole(m_particleHashTileBuffer));
    program.setValue(program.ParticleHashCellSize, &m_particleHash.m_cellSize, 4);
    program.setValue(program.ParticleHashMaxTileCount, &maxTileCount, 4);
    program.setValue(program.MaxParticleCount, &perCell, 4);
    program.setValue(program.SmoothingRadius, &h, 4);
    program.setValue(program.SurfaceTension, &surfaceTension, 4);
    program.setValue(program.PressureScale, &pressureScale, 4);
    program.setValue(program.RestDensity, &restDensity, 4);
    program.setValue(program.ForceClamp, &forceClamp, 4);
    program.setValue(program.Viscosity, &viscosity, 4);
    // Twelve bytes are the three floats of the vector; no fourth component is passed.
    program.setValue(program.Gravity, &m_gravity, 12);
    program.setValue(program.Poly6Kernel, &coefficients.poly6, 4);
    program.setValue(program.SpikyGradient, &coefficients.spikyGradient, 4);
    program.setValue(program.SpikyLaplacian, &coefficients.spikyLaplacian, 4);

    // The command is bound only while a one-thread kernel writes it, never while it drives a
    // dispatch.
    const auto writeArguments = [&](Rendering::Kernel* kernel) -> ErrorCode {
        // Bound again on every call, because the reset at the end of the previous call removed it.
        program.setResource(program.DispatchCommandBuffer, Rendering::Internal::ToResourceAccess(dispatchCommandBuffer));
        RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
        if (const ErrorCode code = RenderInterface::Dispatch(1, 1, 1); code != 0)
            return FW_CALL_FAILED(code, "Rendering::RenderInterface::Dispatch(1, 1, 1)");
        program.resetParameter(program.DispatchCommandBuffer);
        return 0;
    };
    // Takes its group count from whatever writeArguments stored last, so one such call has to come
    // before it.
    const auto dispatch = [&](Rendering::Kernel* kernel) -> ErrorCode {
        RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
        if (const ErrorCode code = RenderInterface::DispatchIndirect(dispatchCommandBuffer.m_start); code != 0)
            return FW_CALL_FAILED(code, "Rendering::RenderInterface::DispatchIndirect(dispatchIndex)");
        return 0;
    };
    // The partition has to finish its block list before the solver arguments are written, since
    // the later passes run one group per listed block.
    FW_TRY(writeArguments(GetKernelWritePartitionArgsTiled()));
    FW_TRY(dispatch(GetKernelComputePartitionTiled()));
    FW_TRY(writeArguments(GetKernelWriteSolverArgsTiled()));
    // Both remaining passes use the same arguments. They are separate dispatches because the force
    // on a particle needs the finished densities of its neighbours, including those in other
    // blocks.
    program.setResource(program.DensityBuffer, Rendering::Whole(m_densityBuffer));
    FW_TRY(dispatch(GetKernelComputeDensityTiled()));
    program.setResource(program.ForceBuffer, Rendering::Whole(m_forceBuffer));
    FW_TRY(dispatch(GetKernelComputeForceTiled()));
    return 0;
}

ErrorCode TiledSPH::debug(Scene&)
{
    if (m_debugMode == DEBUG_MODE_HASH_CELLS)
    {
        if (const ErrorCode code = m_particleHash.debugGrid(); code != 0)
            return FW_CALL_FAILED(code, "m_particleHash.debugGrid(scene)");
        return 0;
    }
    // The position copy exists only after a solve in this mode, so switching to the view draws
    // nothing until the next solve.
    if (m_debugMode != DEBUG_MODE_DENSITY_FIELD || !m_positionBuffer.isCreated())
        return 0;
    TiledSPHProgram& program = g_tiledSPHProgram;
    const Rendering::ScopedProgramPass pass(program);
    // Put through the same functions as in solveForFluid, so the view uses the limited values and
    // not the raw settings.
    const float h = TiledSPHSettings::SmoothingRadius(m_smoothingRadius), restDensity = TiledSPHSettings::RestDensity(m_restDensity);
    program.setValue(program.SmoothingRadius, &h, 4);
    program.setValue(program.RestDensity, &restDensity, 4);
    program.setResource(program.PositionBuffer, Rendering::Whole(m_positionBuffer));
    program.setResource(program.DensityBuffer, Rendering::Whole(m_densityBuffer));
    // One instance per element of the copy, with no filter here for slots that hold no live
    // particle.
    return DrawDebugInstances(GetKernelDebugDensityTiled(), false, m_positionBuffer.getCapacity(),
                              "Rendering::RenderInterface::Submit(drawCommandBuffer)");
}
} // namespace Framework::Particles::Internal
