#pragma once

// The host-side arithmetic of a mesh distance field build: the grid and its limits, the box the
// grid spans, the dispatch sizes of every kernel of GenerateSDF, the jump-flooding ping-pong, the
// rebuild cycle of a cached field, and the shared scratch buffers' capacities and their growth.
// Kept apart from the GL work so each rule can be checked on the CPU.

#include "Framework/Logger.h"
#include "Framework/Rendering/Rendering.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace Framework::Procedurals::Internal
{
constexpr UInt32 kMeshFieldTileEdge = 4;        // a tile is 4 x 4 x 4 voxels
constexpr UInt32 kMeshFieldVoxelsPerSubtile = 64; // one subtile owns a tile's 64 voxel slots
constexpr UInt32 kMaxTrianglesPerTile = 128;    // beyond this a tile's triangles split into subtiles
// The field is R16F, so 512^3 is 256 MiB of texture plus two R32UI jump-flooding copies.
constexpr UInt64 kMeshFieldVoxelBudget = 512ull * 512ull * 512ull;
constexpr UInt32 kMeshFieldGroupSize = 128; // ClearCounters, ScatterReferences, TileSplitting, SortReferences, SortTileLists
// What a voxel far from every triangle holds (kUnknownDistance of Library/MeshField.glsl).
constexpr float kMeshFieldUnknownDistance = 1024.0f;

// The grid of `resolution`, a 0 side counting as 1. A side above `maxTextureSize` (the device's
// 3D texture limit) or more voxels than the budget fail with code 2, reported. The device's limit
// does not change, so the mesh component asks once per resolution it is given.
ErrorCode ResolveMeshFieldGrid(const glm::uvec3& resolution, UInt32 maxTextureSize, glm::uvec3& grid);

struct MeshFieldBox
{
    glm::vec3 m_minimum{0.0f};
    glm::vec3 m_maximum{0.0f};
};

// The explicit box when its maximum is at least its minimum in all four components; otherwise
// the union of the instances' world boxes (in double precision) grown about its centre by
// `expandPercent`; no instance gives the origin.
MeshFieldBox ChooseMeshFieldBox(const glm::vec4& boundsMinimum, const glm::vec4& boundsMaximum,
                                const MeshFieldBox* instanceBoxes, UInt32 instanceCount, float expandPercent);

// What the snippet and the kernels map world points with: p' = GridScale * (p + GridBias) lies
// in the unit cube inside the box. GridBias.w is the smoothing offset in world units.
struct MeshFieldMapping
{
    glm::vec4 m_gridBias{0.0f};
    glm::vec4 m_gridScale{0.0f};
};
MeshFieldMapping MapMeshFieldBox(const MeshFieldBox& box, float meshSmoothing);
// Hundredths of a world unit, never negative.
float MeshFieldSmoothingOffset(float meshSmoothing);

struct MeshFieldDispatchPlan
{
    glm::uvec3 m_tileGrid{0u};
    UInt64 m_tileCount = 0;
    UInt32 m_clearCountersGroups = 0; // also TileSplitting's and SortTileLists'
    glm::uvec3 m_jumpFloodingGroups{0u};
    glm::uvec2 m_sweepGroups[3]; // sweep along x, y, z: every other line of the two other axes, 16 a group
};
MeshFieldDispatchPlan PlanMeshFieldDispatches(const glm::uvec3& grid);

// Jump-flooding dispatch `i` (three per pass, one axis each) writes texture 1, 0, 1, 0, ...; the
// next reads what it wrote.
constexpr UInt32 JumpFloodingTarget(UInt32 dispatchIndex) { return (dispatchIndex + 1u) & 1u; }

// The rebuild cycle: a field is rebuilt every frame until the read-back, five frame indices after
// its first build, confirms a build that fitted the scratch buffers; a cached field then stops.
struct MeshFieldBuildCycle
{
    Rendering::AsyncReadbackState m_readback;
    bool m_generated = false;

    bool isComplete(bool cached) const { return cached && m_generated; }
    // What this frame's read-back said: a due record of a build that fitted marks the field
    // generated; one that made the scratch buffers grow clears that again.
    void onReadback(bool due, bool overflowed)
    {
        if (due)
            m_generated = !overflowed;
    }
    void restart()
    {
        m_generated = false;
        m_readback.restart();
    }
};

// The six scratch buffers shared by every mesh field, in creation order.
enum MeshFieldScratchBuffer : UInt32
{
    MESH_FIELD_VOXELS = 0,
    MESH_FIELD_SUBTILES,
    MESH_FIELD_TRIANGLES,
    MESH_FIELD_TRIANGLE_DATA,
    MESH_FIELD_TRIANGLE_INDICES,
    MESH_FIELD_REFERENCES,
    MESH_FIELD_SCRATCH_COUNT,
};
constexpr UInt32 kMeshFieldScratchStride[MESH_FIELD_SCRATCH_COUNT] = {4, 16, 48, 16, 4, 16};
constexpr UInt32 kMeshFieldScratchFirstCapacity[MESH_FIELD_SCRATCH_COUNT] = {0x400000, 0x10000, 0x80000,
                                                                            0x80000,  0x400000, 0x400000};

// What a build reported it needed: the read-back record's first three words; the fourth is 1 when
// the build could not hold them.
struct MeshFieldNeed
{
    UInt32 m_subtileCount = 0;
    UInt32 m_triangleCount = 0;
    UInt32 m_referenceCount = 0;
};

struct MeshFieldScratchGrowth
{
    UInt32 m_capacity[MESH_FIELD_SCRATCH_COUNT]{};
    bool m_grown = false;  // some buffer must be made larger
    bool m_capped = false; // some need does not fit even the largest buffer a storage block binds
};

// The capacities after a read-back: each need above its buffer's capacity grows the buffers it
// sizes to 1.5 times it (voxels 64 per subtile), computed in 64 bits and kept within
// `maxBlockBytes` per buffer.
MeshFieldScratchGrowth GrowMeshFieldScratch(const UInt32 (&capacity)[MESH_FIELD_SCRATCH_COUNT], const MeshFieldNeed& need,
                                            UInt64 maxBlockBytes);
} // namespace Framework::Procedurals::Internal

namespace Framework::Procedurals::Internal
{
// The six scratch buffers themselves, made together on the first build of any mesh field and
// kept until ReleaseScratchResources. Main thread only.
class MeshFieldScratch
{
public:
    static bool IsCreated();
    // Creates every buffer at its first capacity when none exists; each failure is reported with
    // its buffer's call text.
    static ErrorCode Create();
    // Grows the buffers a read-back need outgrew; `grown` tells whether any did, `capped` whether
    // some need is beyond what a storage block binds and was met only up to that size.
    static ErrorCode Grow(const MeshFieldNeed& need, bool& grown, bool& capped);
    // Destroys the buffers in creation order; the first failure stops and is returned.
    static ErrorCode Release();

    static Rendering::BufferBase& Get(MeshFieldScratchBuffer buffer);
    static UInt32 GetCapacity(MeshFieldScratchBuffer buffer) { return Get(buffer).getCapacity(); }
};
} // namespace Framework::Procedurals::Internal
