/*
 * Hands out blocks of the vertex data store for geometry that changes from frame to frame and
 * takes them back when a mesh goes unused. During a frame, allocating or binding fills a record's
 * m_current and marks it used; FlushDynamicMeshes then turns that stream into history and drops
 * the unmarked records. Ownership decides what is freed: blocks allocated here return to the
 * store, bound ones are only forgotten. Static mesh blocks are released here too, once their last
 * user is gone.
 */
#include "Framework/Scene/DynamicMeshes.h"

#include "Framework/BlockPool.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/SceneConfig.h"
#include "Framework/Scene/Skinning.h"

#include <utility>

namespace Framework
{
SparseSet<DynamicMesh> g_dynamicMeshes(SceneConfig::MAX_MESH_COUNT_COMBINED);
SparseSet<UInt32> g_generatedMeshes(SceneConfig::MAX_MESH_COUNT_COMBINED);

namespace
{
using Rendering::VertexDataStore;
constexpr UInt32 kNoId = 0xFFFFFFFFu;
constexpr UInt32 kNoBlock = DynamicMeshStream::kNoBlock;

DynamicMeshRange RangeOf(const DynamicMeshStream& stream)
{
    return {stream.m_indexStart, stream.m_vertexStart, stream.m_indexCount, stream.m_reserved};
}

// A null store resets the stream without freeing, which is how borrowed blocks are let go. The
// reset puts kNoBlock in both starts, so a second call frees nothing.
void FreeStream(VertexDataStore* store, DynamicMeshStream& stream)
{
    if (store != nullptr)
    {
        if (stream.m_indexStart != kNoBlock)
            store->freeIndices(stream.m_indexStart);
        if (stream.m_vertexStart != kNoBlock)
            store->freeVertices(stream.m_vertexStart);
    }
    stream = DynamicMeshStream{};
}
} // namespace

void DynamicMesh::release()
{
    // Blocks bound from elsewhere belong to their owner: only forget them.
    VertexDataStore* store = m_owned != 0 ? VertexDataStore::s_instance : nullptr;
    FreeStream(store, m_current);
    FreeStream(store, m_previous);
}

// Across flushes the two streams alternate: frame 1 takes blocks A, frame 2 finds an empty
// m_current and takes B, frame 3 gets A back if it is large enough. An all-zero range reports
// failure.
DynamicMeshRange Scene::AllocateDynamicMesh(UInt32 meshId, UInt32 indexCount, UInt32 vertexCount)
{
    if (meshId == kNoId || indexCount == 0 || vertexCount == 0)
        return {};
    DynamicMesh* record = g_dynamicMeshes.find(meshId);
    // Capacities count here, not the last counts: a block allocated for 500 indices serves a
    // request for 300 with only m_indexCount changed. Bound blocks are excluded because they are
    // not this record's to reuse.
    if (record != nullptr && record->m_owned != 0 && record->m_current.m_indexCapacity >= indexCount &&
        record->m_current.m_vertexCapacity >= vertexCount)
    {
        record->m_current.m_indexCount = indexCount;
        record->m_used = 1;
        return RangeOf(record->m_current);
    }

    VertexDataStore* store = VertexDataStore::s_instance;
    UInt32 indexStart = 0, vertexStart = 0;
    // Both new blocks are secured before the old ones are touched, so a failure returns what was
    // taken and leaves an existing record unchanged.
    if (store == nullptr || !store->allocateIndices(indexCount, indexStart))
        return {};
    if (!store->allocateVertices(vertexCount, vertexStart))
    {
        store->freeIndices(indexStart);
        return {};
    }
    if (record == nullptr && (record = g_dynamicMeshes.emplace(meshId)) == nullptr)
    {
        store->freeIndices(indexStart);
        store->freeVertices(vertexStart);
        return {};
    }
    // Only m_current is replaced; m_previous still holds last frame's geometry.
    if (record->m_owned != 0)
        FreeStream(store, record->m_current);
    else
    {
        // The streams held someone else's blocks; once this record owns its blocks, a stream
        // swapped back from m_previous would be reused and freed as if it were ours.
        record->m_current = DynamicMeshStream{};
        record->m_previous = DynamicMeshStream{};
    }
    record->m_current = {indexCount, vertexCount, indexStart, vertexStart, indexCount, 0};
    record->m_used = 1;
    record->m_owned = 1;
    return RangeOf(record->m_current);
}

DynamicMeshRange Scene::BindDynamicMeshBlocks(UInt32 meshId, UInt32 indexCount, UInt32 indexStart, UInt32 vertexStart)
{
    if (meshId == kNoId)
        return {};
    DynamicMesh* record = g_dynamicMeshes.find(meshId);
    const bool isNew = record == nullptr;
    if (isNew && (record = g_dynamicMeshes.emplace(meshId)) == nullptr)
        return {};
    // Must run before m_owned is cleared, since release() reads it to decide whether the blocks go
    // back to the store.
    if (record->m_owned != 0)
        record->release();
    record->m_used = 1;
    record->m_owned = 0;

    DynamicMeshStream& stream = record->m_current;
    VertexDataStore* store = VertexDataStore::s_instance;
    // The store is asked for a block's size only when the start differs from the one this stream
    // already holds.
    if (isNew || stream.m_indexStart != indexStart)
    {
        stream.m_indexStart = indexStart;
        stream.m_indexCapacity = store != nullptr ? store->m_indexBlocks.sizeAt(indexStart) : 0;
    }
    if (isNew || stream.m_vertexStart != vertexStart)
    {
        stream.m_vertexStart = vertexStart;
        stream.m_vertexCapacity = store != nullptr ? store->m_vertexBlocks.sizeAt(vertexStart) : 0;
    }
    stream.m_indexCount = indexCount;
    stream.m_reserved = 0;
    return RangeOf(stream);
}

void Scene::FlushDynamicMeshes()
{
    VertexDataStore* store = VertexDataStore::s_instance;
    for (UInt32 i = 0; i < g_dynamicMeshes.size();)
    {
        DynamicMesh& record = g_dynamicMeshes.m_values[i];
        const UInt32 meshId = g_dynamicMeshes.keyAt(i);
        if (record.m_used != 0)
        {
            // After the swap m_previous is the frame just finished, and the next allocation may
            // overwrite the older blocks now in m_current.
            if (g_generatedMeshes.find(meshId) == nullptr)
                std::swap(record.m_current, record.m_previous);
            else if (record.m_owned != 0)
                FreeStream(store, record.m_previous); // generated meshes keep no history
            record.m_used = 0;
            ++i;
            continue;
        }
        record.release();
        // Swap-and-pop moves the last record here: examine it next.
        g_dynamicMeshes.remove(meshId);
    }
    // Cleared only after the loop, which needs the entries to recognise generated meshes.
    // Numbering then restarts at 0.
    g_generatedMeshes.clear();
}

// Numbers meshes densely in order of first request: ids 7, 9, 7 yield 0, 1, 0 until the next
// flush.
UInt32 Scene::GetProceduralMeshIndex(UInt32 meshId)
{
    if (meshId == kNoId)
        return kNoId;
    if (const UInt32* index = g_generatedMeshes.find(meshId))
        return *index;
    const UInt32 index = g_generatedMeshes.size();
    UInt32* slot = g_generatedMeshes.emplace(meshId);
    if (slot == nullptr)
        return kNoId;
    *slot = index;
    return index;
}

void Scene::ReleaseMeshStorage(void* object, ObjectMetadata*, void* userData)
{
    const Mesh& mesh = *static_cast<const Mesh*>(object);
    UInt32* users = static_cast<UInt32*>(userData);
    // The old count is compared: with 2 users, 2 > 1 holds and 1 remains; the next mesh sees 1 > 1
    // fail and frees the blocks. A null counter means the mesh is the sole user.
    if (users != nullptr && (*users)-- > 1)
    {
        // Other meshes still draw from the blocks: only this mesh's skin bindings go.
        Internal::ReleaseMeshSkins(mesh, users, false);
        return;
    }
    Internal::ReleaseMeshSkins(mesh, users, true);
    if (VertexDataStore* store = VertexDataStore::s_instance)
    {
        store->freeIndices(mesh.m_firstIndex);
        store->freeVertices(mesh.m_baseVertex);
    }
    if (users != nullptr)
        BlockPool<UInt32>::Delete(users);
}
} // namespace Framework
