#pragma once

#include "Framework/SparseSet.h"
#include "Framework/Types.h"

namespace Framework
{
// A pair of blocks in the vertex data store that a mesh's GPU-written geometry goes to.
struct DynamicMeshStream
{
    static constexpr UInt32 kNoBlock = 0xFFFFFFFFu;

    UInt32 m_indexCapacity = 0;
    UInt32 m_vertexCapacity = 0;
    UInt32 m_indexStart = kNoBlock;
    UInt32 m_vertexStart = kNoBlock;
    UInt32 m_indexCount = 0;
    UInt32 m_reserved = 0;
};
static_assert(sizeof(DynamicMeshStream) == 24);

// What writers and draws need of a stream; all zero when the stream could not be had.
struct DynamicMeshRange
{
    UInt32 m_indexStart = 0;
    UInt32 m_vertexStart = 0;
    UInt32 m_indexCount = 0;
    UInt32 m_reserved = 0;

    bool isValid() const { return m_indexStart != 0 || m_vertexStart != 0 || m_indexCount != 0; }
};

// Double-buffered: this frame's geometry is written to (and drawn from) m_current while last
// frame's stays readable in m_previous.
struct DynamicMesh
{
    UInt32 m_used = 0;  // allocated or bound since the last end-of-frame flush
    UInt32 m_owned = 0; // the blocks were allocated here, not bound to someone else's
    DynamicMeshStream m_current;
    DynamicMeshStream m_previous;

    // Frees the blocks of both streams (owned records only) and resets them.
    void release();
};

// Keyed by Mesh object id. Read by thread-pool jobs while the main thread waits; changed only
// on the main thread.
extern SparseSet<DynamicMesh> g_dynamicMeshes;
// Keyed by Mesh object id: the mesh's position among this frame's generated meshes.
extern SparseSet<UInt32> g_generatedMeshes;
} // namespace Framework
