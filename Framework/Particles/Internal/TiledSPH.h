#pragma once

#include "Framework/Particles/Internal/ParticleHash.h"
#include "Framework/Particles/Internal/TiledSPHSettings.h"

namespace Framework
{
class Scene;
}

namespace Framework::Particles::Internal
{
// Smoothed-particle hydrodynamics for the live particles of one system, once a frame: the
// particles are sorted into a hash grid whose cell edge is the smoothing radius, a partition pass
// lists the occupied 4x4x4 blocks of cells, and a density pass and a force pass run one 4x4x4
// group per listed block, each cell's particles looking at the 27 cells around them. All three
// are sized on the GPU. The result is an acceleration per particle slot in m_forceBuffer (0 for
// a particle the grid did not list), which the owning SPH affector applies; nothing is
// integrated here.
class TiledSPH
{
public:
    enum DebugMode : UInt32
    {
        DEBUG_MODE_HASH_CELLS = 0,
        DEBUG_MODE_DENSITY_FIELD = 1,
        DEBUG_MODE_NONE = 2,
    };

    TiledSPH();
    ~TiledSPH();
    TiledSPH(const TiledSPH&) = delete;
    TiledSPH& operator=(const TiledSPH&) = delete;

    ErrorCode solveForFluid(Scene& scene, ParticleBuffers& particleBuffers, UInt32 emitterMask);
    // The view of m_debugMode: the grid's cells or the density field.
    ErrorCode debug(Scene& scene);
    ErrorCode destroy();
    // The byte sizes of the solver's and its grid's fifteen buffers, summed.
    UInt64 getDataSize() const;

    const TypeRecord* m_typeRecord;
    UInt32 m_maxParticleCount = 16;
    float m_smoothingRadius = 0.2f;
    float m_surfaceTension = 0.5f;
    float m_pressureScale = 50.0f;
    float m_restDensity = 1500.0f;
    float m_forceClamp = 100.0f;
    float m_viscosity = 0.05f;
    glm::vec3 m_gravity{0.0f, -9.8f, 0.0f};
    DebugMode m_debugMode = DEBUG_MODE_NONE;

    Rendering::StorageBuffer<glm::vec4> m_forceBuffer;   // per slot {acceleration, 0}
    Rendering::StorageBuffer<float> m_densityBuffer;     // per slot
    Rendering::StorageBuffer<glm::vec4> m_positionBuffer; // the positions' copy, in the density view only
    ParticleHash m_particleHash;
    // {occupied blocks, block ids...}: a block is one of a tile's eight 4x4x4 corners of cells.
    Rendering::StorageBuffer<UInt32> m_particleHashTileBuffer;
};
} // namespace Framework::Particles::Internal

namespace Framework
{
FW_TYPE_RECORD(Particles::Internal::TiledSPH);
FW_ENUM_TYPE_RECORD(Particles::Internal::TiledSPH::DebugMode);
}
