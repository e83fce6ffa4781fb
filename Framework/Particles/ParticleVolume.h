#pragma once

#include "Framework/Particles/ParticleRecords.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/TypeRecord.h"

namespace Framework::Particles
{
class ParticleBuffers;

// The 32-byte bounds record of a volume (GLSL: ParticleVolumeBounds in
// Media/Shaders/Library/ParticleVolume.glsl): the corner of its first tile, its cell edge, its
// tiles per axis and their product.
struct ParticleVolumeBounds
{
    glm::vec3 m_min;
    float m_cellSize;
    glm::uvec3 m_tileCount;
    UInt32 m_totalTileCount;
};
static_assert(sizeof(ParticleVolumeBounds) == 32);
static_assert(offsetof(ParticleVolumeBounds, m_tileCount) == 16);

// The tile and occupied-tile capacities a build sizes its buffers for.
struct ParticleVolumeCapacities
{
    UInt32 m_tiles;
    UInt32 m_occupiedTiles;
    bool m_tileCapReached;     // the tiles read back did not fit: the volume misses some
    bool m_occupiedCapReached; // the occupied tiles read back did not fit 128 MiB of density
};

// The live particles of one system as a sparse density volume: the particles' bounds snapped to
// tiles of 4x4x4 cells, a tile map pointing occupied tiles at 64-cell blocks of a dense store,
// the particles splatted into density buffer 1 and blurred along x, y and z over the occupied
// tiles into density buffer 0. How many tiles and occupied tiles the GPU found comes back five
// frames late and sizes the buffers, which grow by half again and never shrink.
class ParticleVolume
{
public:
    static constexpr UInt32 TILE_SIZE = 4;
    static constexpr UInt32 kCellsPerTile = TILE_SIZE * TILE_SIZE * TILE_SIZE;
    static constexpr UInt32 kStartTileCount = 0x8000;
    static constexpr UInt32 kStartOccupiedTileCount = 8192;
    static constexpr UInt32 kMaxTileCount = 0x200000;
    static constexpr UInt32 kMaxTileBufferCount = kMaxTileCount + kMaxTileCount / 2;
    // Grown by half, this many occupied tiles of 64 four-byte cells fill 128 MiB, the most one
    // storage block binds.
    static constexpr UInt32 kMaxOccupiedTileCount = 349525;
    static constexpr UInt32 kEmptyTile = 0xFFFFFFFFu;

    ParticleVolume();
    ~ParticleVolume();
    ParticleVolume(const ParticleVolume&) = delete;
    ParticleVolume& operator=(const ParticleVolume&) = delete;

    // Rebuilds the volume from the alive particles of the slots in `emitterMask`. Nothing is
    // built until the particles' bounds could be computed once.
    ErrorCode buildVolume(ParticleBuffers& particleBuffers, UInt32 emitterMask);
    // Draws the occupied tiles over the geometry buffer's colour image; nothing before a build.
    ErrorCode debugVolume();
    ErrorCode destroy();
    // Whether a build made the buffers a pass reads the volume through (bounds, tile map and the
    // filtered densities); a build that could not find the particles' bounds yet made none.
    bool isBuilt() const
    {
        return m_volumeAABBBuffer.isCreated() && m_volumeTileBuffer.isCreated() && m_volumeDensityBuffers[0].isCreated();
    }

    // Bytes of the tile map, the bounds and both density buffers.
    UInt64 getByteSize() const;
    // The capacities for a read-back {x = tiles, y = occupied tiles}, or the starting ones
    // without one; computed in 64 bits before any cap.
    static ParticleVolumeCapacities GetCapacities(bool hasReadback, UInt32 tiles, UInt32 occupiedTiles);

    const TypeRecord* m_typeRecord;
    float m_cellSize = 0.1f;
    float m_builtCellSize;
    float m_blurFalloff = 9.0f;
    bool m_boundsValid = false; // the particles' bounds were computed at least once

    Rendering::StorageBuffer<ParticleVolumeBounds> m_volumeAABBBuffer;
    Rendering::StorageBuffer<UInt32> m_volumeTileBuffer;
    Rendering::StorageBuffer<UInt32> m_volumeDensityBuffers[2];
    // {x = tiles needed, y = occupied tiles needed}, two words a slot
    Rendering::StorageBuffer<UInt32> m_asyncReadbackBuffers[Rendering::AsyncReadbackState::kBufferCount];
    Rendering::AsyncReadbackState m_readbackState;
    // The per-particle dispatch arguments the last build left, in groups of
    // `m_particleArgsGroupSize` (0: none). They stand for the frame of the build while no pass
    // changes the alive counts, so a pass of that group size right after the build can take them.
    Rendering::BufferRange m_particleArgs{};
    UInt32 m_particleArgsGroupSize = 0;
};
} // namespace Framework::Particles

namespace Framework
{
FW_TYPE_RECORD(Particles::ParticleVolume);
}
