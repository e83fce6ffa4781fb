#pragma once

#include "Framework/Geometry/Geometry.h"
#include "Framework/Particles/Internal/ParticleHash.h"
#include "Framework/Particles/ParticleBuffers.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Scene/DynamicMeshes.h"

#include <cmath>

namespace Framework::Geometry
{
// The live particles of one emitter as a smooth metaballs surface, every frame on the GPU: the
// particles go into the particle hash grid, the occupied tiles and their 26 neighbours are
// listed, a Poly6 density (unit mass, support one hash cell) is sampled on a grid 2 or 4 times
// finer than the hash's inside the listed tiles, and marching cubes writes the surface where the
// density reaches 10^m_isoSurfaceThreshold into the mesh's blocks. As with the procedural mesh
// generator the triangle count comes back five frames late and grows the capacity; so does the
// number of tiles listed, which grows the field up to one storage block.
class MetaballsMeshGenerator : public MeshGeneratorBase
{
public:
    enum SmoothingMode : UInt32
    {
        SMOOTHING_MODE_2X = 0,
        SMOOTHING_MODE_4X = 1,
        SMOOTHING_MODE_COUNT = 2, // from here on the generator does nothing
    };

    static constexpr UInt32 kDefaultMaxTriangleCount = 1000000;
    static constexpr UInt32 kMaxTriangleCount = 10000000;
    static constexpr float kMinCellSize = 0.005f;
    static constexpr UInt32 kNoIndex = 0xFFFFFFFFu;
    static constexpr UInt32 kMinBlockTriangles = 0x10000;

    MetaballsMeshGenerator(const ObjectRef<Mesh>& mesh, GeometrySystem* system);
    ~MetaballsMeshGenerator() override;

    ErrorCode generate(Scene& scene) override;

    // The values the kernels are given, as functions of the members.
    static float FieldCellSize(float cellSize) { return std::fmax(cellSize, kMinCellSize); } // NaN too
    static UInt32 FieldCellsPerHashCell(UInt32 mode) { return 2u << mode; }
    // The hash's cell size, which is also the density's support h.
    static float HashCellSize(float cellSize, UInt32 mode) { return float(2u << mode) * FieldCellSize(cellSize); }
    // 315 / (64 pi h^9), in double precision.
    static float Poly6Kernel(float h);
    static float IsoSurfaceDensity(float threshold) { return float(std::pow(10.0, double(threshold))); }
    // The capacity after the GPU asked for `need` triangles: half again as much as the need, at
    // most kMaxTriangleCount; the same when the need fits.
    static UInt32 GrowCapacity(UInt32 capacity, UInt32 need);
    // The triangles the frame's blocks are made for: what the surface last needed and half as
    // much again (kMinBlockTriangles before any need came back), within the capacity, and with
    // 3 vertices a triangle within one storage block of `maxBlockBytes`, which the kernels bind
    // whole. The capacity is the ceiling, not what every frame allocates: a million triangles
    // are 137 MiB of vertices.
    static UInt32 BlockTriangles(UInt32 capacity, UInt32 need, UInt64 maxBlockBytes);
    // The field's tiles: `maxTileCount`, cut so the field buffer of `mode` fits one storage block.
    static UInt32 FieldTileCapacity(UInt32 maxTileCount, UInt32 mode, UInt64 maxBlockBytes);
    // The tiles the field is made for: the larger of the hash's T, the field's `capacity` so far
    // and half again as many as the dilation last listed (`need`), within one storage block. It
    // only grows while the mode stays, so a need that comes and goes does not remake it.
    static UInt32 FieldTiles(UInt32 hashTiles, UInt32 capacity, UInt32 need, UInt32 mode, UInt64 maxBlockBytes);
    // Samples of one tile's field: 512 hash cells of 8^(mode + 1) samples each.
    static UInt32 FieldSamplesPerTile(UInt32 mode) { return Particles::Internal::ParticleHashLayout::kTileCells << (3 * (mode + 1)); }

    float m_cellSize = 0.1f;
    bool m_smoothNormals = true; // false: USE_FLAT_NORMALS for the tile-meshing kernel
    SmoothingMode m_smoothingMode = SMOOTHING_MODE_2X;
    float m_smoothingAmount = 0.0f;
    Particles::ParticleEmitter m_particleEmitter;
    float m_isoSurfaceThreshold = 2.5f;
    UInt32 m_triangleCount = 0; // as read back, cut to the capacity
    UInt32 m_listedTileCount = 0; // the tiles the dilation listed, as read back, counted in full
    UInt32 m_maxTriangleCount = kDefaultMaxTriangleCount;
    Particles::Internal::ParticleHash m_particleHash;
    // Three words (the tile's coordinates) per listed tile, 8 T tiles at most.
    Rendering::StorageBuffer<UInt32> m_particleHashTileBuffer;
    // The vertices the surface needs, counted in full.
    Rendering::StorageBuffer<UInt32> m_particleHashCountBuffer;
    // Per listed tile, its samples {density, 0}.
    Rendering::StorageBuffer<glm::vec2> m_particleHashFieldBuffer;
    // Two words: the triangles the surface needed and the tiles the dilation listed.
    Rendering::StorageBuffer<UInt32> m_asyncReadbackBuffers[Rendering::AsyncReadbackState::kBufferCount];
    Rendering::AsyncReadbackState m_asyncReadbackState;

private:
    // The hash grid, the field's buffers and the kernels, into the mesh's blocks at `range` and its
    // procedural-mesh word.
    ErrorCode meshParticles(Particles::ParticleBuffers& particleBuffers, UInt32 proceduralMeshIndex,
                            const DynamicMeshRange& range);
    ErrorCode dispatchKernels(Particles::ParticleBuffers& particleBuffers, UInt32 proceduralMeshIndex, UInt32 firstIndex,
                              UInt32 baseVertex, UInt32 fieldTiles);
    void skip();

    bool m_reportedCapacity = false;
    bool m_reportedTiles = false;
    UInt32 m_blockTriangles = 0; // this frame's
    UInt32 m_fieldTiles = 0;     // what the field buffer holds
};
} // namespace Framework::Geometry

namespace Framework
{
FW_TYPE_RECORD(Geometry::MetaballsMeshGenerator);
FW_ENUM_TYPE_RECORD(Geometry::MetaballsMeshGenerator::SmoothingMode);
} // namespace Framework
