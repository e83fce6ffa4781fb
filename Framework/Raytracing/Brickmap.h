#pragma once

// The engine's acceleration structure: a two-level uniform grid over the triangle stream's box.
// A coarse grid of bricks, and inside every brick that triangles touch a block of finer voxels,
// each voxel with the list of the triangles that touch it. The build runs entirely on the GPU as
// a fixed sequence of passes that size each other through counters and one indirect dispatch
// command; the CPU sizes the buffers from the stream's capacity, and grows them when what a build
// wanted, read back five frames later, did not fit (its triangles were not all placed, or bricks
// fell back to one voxel). Traversal walks the bricks
// and, inside occupied bricks, the voxels along the ray, testing each voxel's triangles with a
// watertight test (BrickmapTrace.cpp). Main thread only.
//
// The GLSL records (voxel configuration, list entries) are in Media/Shaders/Library/Brickmap.glsl.

#include "Framework/Raytracing/AccelerationStructure.h"
#include "Framework/Rendering/Buffer.h"
#include "Framework/Rendering/Rendering.h"

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstddef>

namespace Framework::Rendering
{
struct BufferRange;
class Kernel;
}

namespace Framework::Raytracing
{
// The grid a build chose, written by the GPU, 32 bytes: brick (x, y, z) covers
// [m_origin + (x, y, z) m_brickSize, m_origin + (x + 1, y + 1, z + 1) m_brickSize].
struct VoxelConfig
{
    glm::vec3 m_origin;
    float m_brickSize;
    UInt32 m_brickCount[3];
    UInt32 m_triangleCount; // the stream's triangles when the build ran
};
static_assert(sizeof(VoxelConfig) == 32);
static_assert(offsetof(VoxelConfig, m_brickSize) == 12 && offsetof(VoxelConfig, m_brickCount) == 16 &&
              offsetof(VoxelConfig, m_triangleCount) == 28);

// The buffer sizes that follow from a stream capacity, before any device limit.
struct BrickmapSizing
{
    UInt32 m_maxBrickCount; // n, bricks per axis at most: even, 2 to 256
    UInt64 m_maxBrickTotal; // n^3
    UInt64 m_maxReferenceCount;
    UInt64 m_maxVoxelCount;
};

// Sizing in 32-bit floating point, as the build does it: s = cbrt(P x brickDensity / 200), per
// axis factors 10, 10 and 2, the largest count rounded up to even within [2, 256].
BrickmapSizing ComputeBrickmapSizing(UInt64 primitiveCount, float brickDensity, float voxelCapacityScale,
                                     float voxelDensity);

class Brickmap : public AccelerationStructure
{
public:
    // Primitives a build accepts.
    static constexpr UInt64 kMaxPrimitiveCount = 0x80000000u;

    Brickmap();
    ~Brickmap() override;

    ErrorCode build(const TriangleStream& triangleStream) override;
    ErrorCode intersectAny(const Rendering::BufferBase& rays, Rendering::BufferBase& hits,
                           const Rendering::BufferBase* count, const Rendering::BufferBase* offset) override;
    ErrorCode intersectClosest(const Rendering::BufferBase& rays, Rendering::BufferBase& hits,
                               const Rendering::BufferBase* count, const Rendering::BufferBase* offset) override;
    ErrorCode intersectClosestIgnoring(const Rendering::BufferBase& rays, Rendering::BufferBase& hits,
                                       const Rendering::BufferBase* count, const Rendering::BufferBase* offset,
                                       const Rendering::BufferRange& ignoredShapes) override;
    UInt64 getMemoryUsage() const override;

    // Destroys every buffer, the read-back ring included, and forgets the grown capacities; the
    // structure cannot be traced again before the next build.
    ErrorCode clear();

    // Voxel cells on: the build adds the cell pass and build and trace compile with IS_IRREGULAR.
    bool m_isIrregular = false;
    float m_brickDensity = 0.12f;       // bricks per triangle, roughly
    float m_voxelCapacityScale = 0.2f;  // only in the voxel capacity estimate
    float m_voxelDensity = 2.4f;        // voxels per triangle that touches a brick, roughly
    const TriangleStream* m_builtTriangleStream = nullptr;

    Rendering::StorageBuffer<UInt32> m_brickBuffer;      // per brick: its voxel block, or empty
    Rendering::StorageBuffer<UInt32> m_brickCountBuffer; // per brick: brick-list entries naming it
    Rendering::StorageBuffer<UInt64> m_brickListBuffer;  // {brick, triangle}; later the triangle lists
    Rendering::StorageBuffer<UInt32> m_brickListCountBuffer;
    Rendering::StorageBuffer<UInt32> m_voxelBuffer;      // per voxel: start of its triangle list
    Rendering::StorageBuffer<UInt32> m_voxelCellBuffer;  // irregular mode: three cell words per voxel
    Rendering::StorageBuffer<UInt32> m_voxelBrickBuffer; // irregular mode: per voxel, its brick
    Rendering::StorageBuffer<UInt32> m_voxelCountBuffer; // per voxel: triangles listed
    // [0] voxels allocated, [1] bricks that fell back to their one reserved voxel
    Rendering::StorageBuffer<UInt32> m_voxelCounterBuffer;
    Rendering::StorageBuffer<glm::uvec4> m_voxelListBuffer; // {voxel, triangle, slot, 0}; before it, the references
    Rendering::StorageBuffer<UInt32> m_voxelListCountBuffer;
    Rendering::StorageBuffer<UInt64>& m_voxelTriangleBuffer = m_brickListBuffer;
    // [0] triangle-list entries allocated, [1] voxels whose list did not fit
    Rendering::StorageBuffer<UInt32> m_voxelTriangleCountBuffer;
    Rendering::StorageBuffer<VoxelConfig> m_voxelConfigBuffer;
    Rendering::StorageBuffer<glm::uvec4>& m_referenceBuffer = m_voxelListBuffer;
    Rendering::StorageBuffer<UInt32> m_referenceCountBuffer;
    // What each build wanted, two words (list entries, voxels), read back five frames later.
    Rendering::StorageBuffer<UInt32> m_asyncReadbackBuffers[Rendering::AsyncReadbackState::kBufferCount];
    Rendering::AsyncReadbackState m_readbackCounter;
    // Capacities grown for needs read back: the buffers are at least this large from then on.
    UInt64 m_grownReferenceCount = 0;
    UInt64 m_grownVoxelCount = 0;

    // The trace: `rays` of 32-byte Ray records, `hits` of RayHit records (closest) or 32-bit
    // any-hit results, with the kind chosen by the caller's OCCLUSION_QUERY setting; the shapes
    // whose bits `ignoredShapes` sets are passed through.
    ErrorCode traceRays(const Rendering::BufferBase& rays, Rendering::BufferBase& hits,
                        const Rendering::BufferBase* count, const Rendering::BufferBase* offset,
                        const Rendering::BufferRange* ignoredShapes = nullptr);

private:
    // Creates the buffers a stream of this capacity needs, those missing or too small only.
    ErrorCode createBuffers(UInt64 primitiveCount);
    // Grows the capacities for what a build five frames ago wanted, with one report for it.
    void growForReadBackNeeds();
    // The build's passes, recorded into its three dispatch commands (see recordBuild).
    ErrorCode recordBuild(const TriangleStream& triangleStream, const Rendering::BufferRange& dispatchCommandBuffer);
    // Rewrite a dispatch command for the next pass, inside their own render-state snapshot (so
    // the pass's program and kernel stay current): one thread per counted item, at most
    // `maxCount` (the capacity the counter fills, or the rays), in groups of `groupSize`, into
    // command `command` of the range.
    static ErrorCode WriteIndirectArgs(const Rendering::BufferBase& countBuffer, const Rendering::BufferBase* offsetBuffer,
                                       UInt32 maxCount, UInt32 groupSize, const Rendering::BufferRange& dispatchCommandBuffer,
                                       UInt32 command = 0);

    // A build pass run from command `m_command` of the build's: rewritten for it from a counter
    // (at most its capacity) first, or as an earlier pass left it when the counter is null. A null
    // kernel skips the dispatch but not the rewrite, which later passes use.
    struct CountedPass
    {
        const Rendering::BufferBase* m_countBuffer;
        UInt32 m_maxCount;
        Rendering::Kernel* m_kernel;
        const char* m_callText; // the rewrite's, for its failure report
        UInt32 m_command;
    };
    ErrorCode runCountedPass(const CountedPass& pass, const Rendering::BufferRange& dispatchCommandBuffer);

    // The capacities of the buffers as created, bound as values.
    UInt32 m_maxBrickCount = 0;
    UInt32 m_maxReferenceCount = 0;
    UInt32 m_maxVoxelCount = 0;
};
} // namespace Framework::Raytracing

namespace Framework
{
FW_TYPE_RECORD(Raytracing::Brickmap);
FW_TYPE_RECORD(Raytracing::VoxelConfig);
} // namespace Framework
