// The fluid solver (Framework/Particles/Internal/TiledSPH.cpp, solveForFluid) over a hash grid
// of cell edge h (Library/ParticleHash.glsl). The partition lists the occupied blocks of 4x4x4
// cells (a tile's eight corners) in ParticleHashTileBuffer = {count, block ids}; the density and
// force passes run one 4x4x4 group per listed block, one invocation per cell, and each of the
// cell's particles sums over the 27 cells around its own, taking at most MaxParticleCount
// particles from each of them.
//
// Every particle weighs 1. Density: rho_i = sum_j W_poly6(r_ij), itself included. Acceleration
// (the usual SPH formulation, with pressure p = PressureScale (rho - RestDensity)):
//   pressure   -sum_j (p_i + p_j) / (2 rho_j) grad W_spiky(r_ij)
//   viscosity   Viscosity sum_j (v_j - v_i) / rho_j lap W_viscosity(r_ij)
//   tension    -SurfaceTension lap c n / |n| near the surface, with the colour field's gradient
//              n = sum_j grad W_poly6 / rho_j and its Laplacian lap c
// divided by rho_i, plus Gravity, its length clamped to ForceClamp. The poly6 gradient and
// Laplacian constants are 6 Poly6Kernel (945 / (32 pi h^9)).

#if defined(FW_KERNEL_ComputeDensityTiled) || defined(FW_KERNEL_ComputeForceTiled)
#define PARTICLES_USE_POSITION_BUFFER
#endif
#if defined(FW_KERNEL_ComputeForceTiled)
#define PARTICLES_USE_VELOCITY_BUFFER
#endif
#include "Library/Particles.glsl"
#define PARTICLE_HASH_USE_BUFFER
#include "Library/ParticleHash.glsl"

uniform uint ParticleHashMaxTileCount;
uniform float ParticleHashCellSize;
uniform uint MaxParticleCount;
uniform float SmoothingRadius;
uniform float SurfaceTension;
uniform float PressureScale;
uniform float RestDensity;
uniform float ForceClamp;
uniform float Viscosity;
uniform vec3 Gravity;
uniform float Poly6Kernel;
uniform float SpikyGradient;
uniform float SpikyLaplacian;

layout(std430) buffer ParticleHashTileBuffer { uint blocks[]; };
#if defined(FW_KERNEL_WritePartitionArgsTiled) || defined(FW_KERNEL_WriteSolverArgsTiled)
layout(std430) writeonly buffer DispatchCommandBuffer { uint dispatchCommand[]; };
#endif
#if defined(FW_KERNEL_ComputeDensityTiled)
layout(std430) writeonly buffer DensityBuffer { float densities[]; };
#elif defined(FW_KERNEL_ComputeForceTiled)
layout(std430) readonly buffer DensityBuffer { float densities[]; };
layout(std430) writeonly buffer ForceBuffer { vec4 forces[]; };
#endif

// Blocks the grid's tiles make: this build's tiles, at most the budget, eight corners each.
uint CandidateBlocks() { return min(ParticleHashWord(0u), ParticleHashMaxTileCount) * 8u; }
uint ListedBlocks() { return min(blocks[0], uint(blocks.length()) - 1u); }

// The first cell of corner `block % 8` of tile `block / 8`, in the tile's own cells.
ivec3 BlockCorner(in uint block) { return ivec3(int(block & 1u), int((block >> 1) & 1u), int((block >> 2) & 1u)) * 4; }

void WriteCommand(in uvec3 command)
{
#if defined(FW_KERNEL_WritePartitionArgsTiled) || defined(FW_KERNEL_WriteSolverArgsTiled)
    dispatchCommand[0] = command.x;
    dispatchCommand[1] = command.y;
    dispatchCommand[2] = command.z;
#endif
}

#if defined(FW_KERNEL_WritePartitionArgsTiled)
_kernel void WritePartitionArgsTiled()
{
    blocks[0] = 0u;
    WriteCommand(ParticleDispatchCommand(CandidateBlocks(), 64u));
}
#endif

#if defined(FW_KERNEL_ComputePartitionTiled)
// One invocation per corner of every tile: lists it when one of its 64 cells holds a particle.
// There are never more occupied blocks than particles, so the list has room for them all.
_kernel void ComputePartitionTiled()
{
    uint block = ParticleWorkIndex();
    if (block >= CandidateBlocks())
        return;
    uint maxTileCount = ParticleHashMaxTileCount;
    uint tile = block / 8u;
    ivec3 corner = BlockCorner(block);
    for (int i = 0; i < 64; ++i)
    {
        ivec3 local = corner + ivec3(i & 3, (i >> 2) & 3, i >> 4);
        uint cell = tile * PARTICLE_HASH_TILE_CELLS + uint(local.x + 8 * local.y + 64 * local.z);
        if (ParticleHashWord(ParticleHashCellOffset(maxTileCount, cell) + 1u) != 0u)
        {
            uint slot = atomicAdd(blocks[0], 1u);
            if (slot + 1u < uint(blocks.length()))
                blocks[slot + 1u] = block;
            return;
        }
    }
}
#endif

#if defined(FW_KERNEL_WriteSolverArgsTiled)
_kernel void WriteSolverArgsTiled() { WriteCommand(ParticleDispatchCommand(ListedBlocks(), 1u)); }
#endif

#if defined(FW_KERNEL_ComputeDensityTiled) || defined(FW_KERNEL_ComputeForceTiled)
// This invocation's cell in world cells and its sorted entries; false past the listed blocks or
// for an empty cell.
bool FetchCell(out ivec3 cell, out uint first, out uint count)
{
    cell = ivec3(0);
    first = 0u;
    count = 0u;
    uint group = gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x;
    if (group >= ListedBlocks())
        return false;
    uint maxTileCount = ParticleHashMaxTileCount;
    uint block = blocks[group + 1u];
    uint tile = block / 8u;
    if (tile >= maxTileCount)
        return false;
    uint record = ParticleHashTileOffset(maxTileCount, tile);
    ivec3 origin = ivec3(ParticleHashWord(record), ParticleHashWord(record + 1u), ParticleHashWord(record + 2u));
    ivec3 local = BlockCorner(block) + ivec3(gl_LocalInvocationID);
    uint offset = ParticleHashCellOffset(maxTileCount, tile * PARTICLE_HASH_TILE_CELLS + uint(local.x + 8 * local.y + 64 * local.z));
    cell = origin + local;
    first = ParticleHashSortedOffset(maxTileCount) + ParticleHashWord(offset);
    count = ParticleHashWord(offset + 1u);
    uint length = uint(particleHash.length());
    count = first >= length ? 0u : min(count, length - first);
    return count != 0u;
}

// The particle of sorted entry `entry`, or PARTICLE_NONE.
uint SortedParticle(in uint entry)
{
    uint particle = ParticleHashWord(entry);
    return particle < uint(particlePositions.length()) ? particle : PARTICLE_NONE;
}

// The sorted entries of the 27 cells around `cell`, at most MaxParticleCount of each, looked up
// once for all of the cell's particles; returns how many cells hold any.
uint GatherNeighbourCells(in ivec3 cell, out uvec2 ranges[27])
{
    uint cells = 0u;
    for (int n = 0; n < 27; ++n)
    {
        uint first, count;
        if (ParticleHashCellRange(cell + ivec3(n % 3, (n / 3) % 3, n / 9) - 1, ParticleHashMaxTileCount, first, count))
            ranges[cells++] = uvec2(first, min(count, MaxParticleCount));
    }
    return cells;
}
#endif

#if defined(FW_KERNEL_ComputeDensityTiled)
_kernel void ComputeDensityTiled()
{
    ivec3 cell;
    uint first, count;
    if (!FetchCell(cell, first, count))
        return;
    float h = SmoothingRadius, h2 = h * h;
    uvec2 ranges[27];
    uint cells = GatherNeighbourCells(cell, ranges);
    for (uint k = 0u; k < count; ++k)
    {
        uint i = SortedParticle(first + k);
        if (i == PARTICLE_NONE || i >= uint(densities.length()))
            continue;
        vec3 position = particlePositions[i].m_position;
        float density = Poly6Kernel * h2 * h2 * h2; // itself, whether or not its cell's cap takes it
        for (uint n = 0u; n < cells; ++n)
        {
            for (uint m = 0u; m < ranges[n].y; ++m)
            {
                uint j = SortedParticle(ranges[n].x + m);
                if (j == PARTICLE_NONE || j == i)
                    continue;
                vec3 d = position - particlePositions[j].m_position;
                float r2 = dot(d, d);
                if (r2 < h2)
                {
                    float w = h2 - r2;
                    density += Poly6Kernel * w * w * w;
                }
            }
        }
        densities[i] = density;
    }
}
#endif

#if defined(FW_KERNEL_ComputeForceTiled)
float DensityOf(in uint particle)
{
    float density = particle < uint(densities.length()) ? densities[particle] : 0.0f;
    return density > 0.0f ? density : 1.0f; // never divides by a density the pass did not write
}

_kernel void ComputeForceTiled()
{
    ivec3 cell;
    uint first, count;
    if (!FetchCell(cell, first, count))
        return;
    float h = SmoothingRadius, h2 = h * h;
    uvec2 ranges[27];
    uint cells = GatherNeighbourCells(cell, ranges);
    float poly6Gradient = -6.0f * Poly6Kernel;
    for (uint k = 0u; k < count; ++k)
    {
        uint i = SortedParticle(first + k);
        if (i == PARTICLE_NONE || i >= uint(forces.length()))
            continue;
        vec3 position = particlePositions[i].m_position;
        vec3 velocity = i < uint(particleVelocities.length()) ? particleVelocities[i].m_velocity : vec3(0.0f);
        float density = DensityOf(i);
        float pressure = PressureScale * (density - RestDensity);
        vec3 pressureForce = vec3(0.0f), viscosityForce = vec3(0.0f), normal = vec3(0.0f);
        float colourLaplacian = poly6Gradient * h2 * 3.0f * h2 / density; // its own share
        for (uint n = 0u; n < cells; ++n)
        {
            for (uint m = 0u; m < ranges[n].y; ++m)
            {
                uint j = SortedParticle(ranges[n].x + m);
                if (j == PARTICLE_NONE || j == i)
                    continue;
                vec3 d = position - particlePositions[j].m_position;
                float r2 = dot(d, d);
                if (!(r2 < h2))
                    continue;
                float r = sqrt(r2);
                float neighbourDensity = DensityOf(j);
                float neighbourPressure = PressureScale * (neighbourDensity - RestDensity);
                // Two particles at one point push along no direction.
                vec3 direction = r > 1e-6f * h ? d / r : vec3(0.0f);
                float reach = h - r;
                pressureForce -= (pressure + neighbourPressure) / (2.0f * neighbourDensity) * SpikyGradient * reach * reach * direction;
                vec3 neighbourVelocity = j < uint(particleVelocities.length()) ? particleVelocities[j].m_velocity : vec3(0.0f);
                viscosityForce += (neighbourVelocity - velocity) / neighbourDensity * SpikyLaplacian * reach;
                float w = h2 - r2;
                normal += poly6Gradient * w * w * d / neighbourDensity;
                colourLaplacian += poly6Gradient * w * (3.0f * h2 - 7.0f * r2) / neighbourDensity;
            }
        }
        vec3 force = pressureForce + Viscosity * viscosityForce;
        // Only near the surface does the colour field have a gradient worth a direction.
        float normalLength = length(normal);
        if (normalLength > 0.1f / h)
            force -= SurfaceTension * colourLaplacian * normal / normalLength;
        vec3 acceleration = force / density + Gravity;
        float magnitude = length(acceleration);
        if (any(isnan(acceleration)) || any(isinf(acceleration)))
            acceleration = vec3(0.0f);
        else if (magnitude > ForceClamp)
            acceleration *= ForceClamp / magnitude;
        forces[i] = vec4(acceleration, 0.0f);
    }
}
#endif
