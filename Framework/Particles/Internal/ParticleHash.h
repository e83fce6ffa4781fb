#pragma once

#include "Framework/Rendering/Rendering.h"
#include "Framework/TypeRecord.h"

#include <glm/glm.hpp>

namespace Framework::Particles
{
class ParticleBuffers;
}

namespace Framework::Particles::Internal
{
// The layout of the hash buffer (GLSL: Media/Shaders/Library/ParticleHash.glsl), in 4-byte words,
// for T tiles and n particles: a tile counter, 2T slots of 4 words, T tile records of 8 words,
// 512 T cells of 2 words {first sorted entry, count}, then n sorted particle indices. Users of the
// grid (the fluid solver, the metaballs generator) read it through the GLSL helpers.
struct ParticleHashLayout
{
    static constexpr UInt32 kTileEdge = 8;
    static constexpr UInt32 kTileCells = kTileEdge * kTileEdge * kTileEdge;
    static constexpr UInt32 kSlotWords = 4;
    static constexpr UInt32 kTileWords = 8;
    static constexpr UInt32 kCellWords = 2;
    static constexpr UInt32 kWordsPerTile = 2 * kSlotWords + kTileWords + kCellWords * kTileCells;
    static_assert(kWordsPerTile == 2 * (512 + 8));

    static constexpr UInt64 SlotOffset(UInt64 slot) { return 1 + kSlotWords * slot; }
    static constexpr UInt64 TileOffset(UInt64 maxTileCount, UInt64 tile) { return 1 + 2 * kSlotWords * maxTileCount + kTileWords * tile; }
    static constexpr UInt64 CellOffset(UInt64 maxTileCount, UInt64 cell)
    {
        return 1 + (2 * kSlotWords + kTileWords) * maxTileCount + kCellWords * cell;
    }
    static constexpr UInt64 SortedOffset(UInt64 maxTileCount) { return 1 + UInt64(kWordsPerTile) * maxTileCount; }
};

// Creates `buffer` with `count` elements unless it holds exactly that many already; a failure is
// reported with `callText`.
ErrorCode FitBuffer(Rendering::BufferBase& buffer, UInt64 count, const char* callText);

// A debug view's draw into the geometry buffer's colour and depth (blending off, depth written
// and tested LESS): `instances` instances of the default line mesh (`lines`) or quad, with the
// camera's jitter off. The caller made its program current and bound what the kernel reads.
ErrorCode DrawDebugInstances(Rendering::Kernel* kernel, bool lines, UInt32 instances, const char* drawText);

// The counts a grid of `maxTileCount` tiles over `maxParticleCount` particles sizes its buffers
// with, in 64 bits.
struct ParticleHashSizes
{
    UInt64 maxCellCount;
    UInt64 hashCount;
    UInt64 maxListCount;
};

// The live particles of one system sorted into a uniform grid of cubic cells on the GPU, so that
// neighbour queries look only at nearby cells. Cells come in tiles of 512 from a budget that
// starts at 4096 tiles and grows by half whenever the GPU reports it too small; that report comes
// back through a five-frame read-back ring, so the grid never stalls the frame. Users set the cell
// size, call buildGrid once a frame, and bind m_particleHashBuffer, getMaxTileCount() and
// m_cellSize in their own kernels.
class ParticleHash
{
public:
    static constexpr UInt32 kMinTileCount = 4096;
    static constexpr UInt32 kMaxTileCount = 32768;
    // Words one storage block binds (128 MiB) less one: the hash buffer stays within them.
    static constexpr UInt64 kMaxHashWords = 33554431;

    ParticleHash();
    ~ParticleHash();
    ParticleHash(const ParticleHash&) = delete;
    ParticleHash& operator=(const ParticleHash&) = delete;

    // Rebuilds the grid from the live particles of the slots in `emitterMask`.
    ErrorCode buildGrid(ParticleBuffers& particleBuffers, UInt32 emitterMask);
    // One line per cell of the budget, across each occupied cell; nothing (and 0) unless
    // m_debugEnabled and the debug records exist.
    ErrorCode debugGrid();
    ErrorCode destroy();
    UInt32 getMaxTileCount() const { return m_maxTileCount; }

    // The budget after one overflow report.
    static UInt32 GrowTileCount(UInt32 tiles) { return tiles + (tiles + 1) / 2; }
    // The budget clamped to [4096, 32768] and to what keeps the hash buffer of `maxParticleCount`
    // particles within one storage block; `capped` tells whether the last limit cut it.
    static UInt32 ClampTileCount(UInt32 tiles, UInt32 maxParticleCount, bool* capped = nullptr);
    static ParticleHashSizes GetSizes(UInt32 maxParticleCount, UInt32 maxTileCount);

    const TypeRecord* m_typeRecord;
    float m_cellSize = 0.1f;
    bool m_debugEnabled = false;
    UInt32 m_maxTileCount = 0;

    Rendering::StorageBuffer<UInt32> m_particleHashBuffer;
    Rendering::StorageBuffer<UInt32> m_particleHashListBuffer;
    Rendering::StorageBuffer<UInt32> m_particleHashCountBuffer;
    Rendering::StorageBuffer<UInt32> m_particleHashIndexBuffer;
    Rendering::StorageBuffer<glm::vec4> m_particleHashDebugBuffer; // per cell {centre, edge}, while debugging
    Rendering::StorageBuffer<UInt32> m_particleHashOverflowBuffer;
    Rendering::StorageBuffer<UInt32> m_asyncReadbackBuffers[Rendering::AsyncReadbackState::kBufferCount];
    Rendering::AsyncReadbackState m_readbackState;
};
} // namespace Framework::Particles::Internal

namespace Framework
{
FW_TYPE_RECORD(Particles::Internal::ParticleHash);
}
