// Per-frame dynamic streams of meshes: reuse across frames, release of unused and generated
// streams, bound blocks left to their owner, and blocks shared by several meshes.
#include "Framework/BlockPool.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/DynamicMeshes.h"
#include "Framework/Scene/Scene.h"
#include "VertexStoreGLFixture.h"

#include <gtest/gtest.h>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
// Looks for the block that begins exactly at start. False means either that the block is free or
// that no block begins there, as after a freed block merges with its neighbour.
bool IsAllocated(const VertexDataStore::BlockList& list, UInt32 start)
{
    for (const VertexDataStore::FreeBlock* block = &list.m_first; block != nullptr; block = block->m_nextBlock)
        if (block->m_blockStart == start)
            return (block->m_blockSize & VertexDataStore::kAllocatedBit) != 0;
    return false;
}

// Adds a check on whole streams to the store fixture; the tests act as frames, each ended by
// FlushDynamicMeshes.
class DynamicMeshes : public ZorvaTest::VertexStoreGLFixture
{
protected:
    // True only while both the index and the vertex block are allocated. A stream without blocks
    // gives false, as no block starts at its marker value.
    bool holds(const DynamicMeshStream& stream) const
    {
        return IsAllocated(m_store->m_indexBlocks, stream.m_indexStart) &&
               IsAllocated(m_store->m_vertexBlocks, stream.m_vertexStart);
    }
};

// Compares only where the blocks start. Counts are left out because a range may use less than its
// blocks can hold.
bool SameBlocks(const DynamicMeshRange& range, const DynamicMeshStream& stream)
{
    return range.m_indexStart == stream.m_indexStart && range.m_vertexStart == stream.m_vertexStart;
}
} // namespace

TEST_F(DynamicMeshes, StreamsAlternateBetweenTwoBlockPairsFromTheThirdFrame)
{
    const DynamicMeshRange frame1 = Scene::AllocateDynamicMesh(7, 300, 100);
    ASSERT_TRUE(frame1.isValid());
    EXPECT_EQ(frame1.m_indexCount, 300u);
    // The flush ends the frame: the current stream becomes the previous one, so the next request
    // cannot overwrite what this frame wrote.
    Scene::FlushDynamicMeshes();

    const DynamicMeshRange frame2 = Scene::AllocateDynamicMesh(7, 300, 100);
    ASSERT_TRUE(frame2.isValid());
    EXPECT_TRUE(SameBlocks(frame2, g_dynamicMeshes.find(7)->m_current));
    EXPECT_TRUE(SameBlocks(frame1, g_dynamicMeshes.find(7)->m_previous));
    // Frame 1's blocks are still held as the previous stream, so frame 2 has to get a second pair.
    EXPECT_NE(frame2.m_indexStart, frame1.m_indexStart);
    Scene::FlushDynamicMeshes();

    // Frame 3 takes frame 1's blocks again; a smaller request fits them too.
    const DynamicMeshRange frame3 = Scene::AllocateDynamicMesh(7, 200, 90);
    EXPECT_TRUE(SameBlocks(frame3, g_dynamicMeshes.find(7)->m_current));
    EXPECT_EQ(frame3.m_indexStart, frame1.m_indexStart);
    EXPECT_EQ(frame3.m_vertexStart, frame1.m_vertexStart);
    // The range reports the 200 indices asked for, not the 300 the reused block was made for.
    EXPECT_EQ(frame3.m_indexCount, 200u);
    EXPECT_TRUE(SameBlocks(frame2, g_dynamicMeshes.find(7)->m_previous));

    // More than the capacity: new blocks, the current ones are freed, the previous stay.
    const DynamicMeshStream old = g_dynamicMeshes.find(7)->m_current;
    // Only the index count grows, by one, yet both blocks are replaced: a stream's index and
    // vertex blocks are renewed as a pair.
    const DynamicMeshRange bigger = Scene::AllocateDynamicMesh(7, 301, 100);
    ASSERT_TRUE(bigger.isValid());
    EXPECT_NE(bigger.m_indexStart, old.m_indexStart);
    EXPECT_FALSE(IsAllocated(m_store->m_indexBlocks, old.m_indexStart));
    EXPECT_FALSE(IsAllocated(m_store->m_vertexBlocks, old.m_vertexStart));
    EXPECT_TRUE(holds(g_dynamicMeshes.find(7)->m_previous));
}

TEST_F(DynamicMeshes, InvalidRequestsGiveTheZeroRangeAndNoRecord)
{
    // In turn: the invalid id, no indices, no vertices. Each must be refused before a record is
    // made.
    const UInt32 requests[][3] = {{0xFFFFFFFFu, 3, 3}, {4, 0, 3}, {4, 3, 0}};
    for (const auto& request : requests)
    {
        const DynamicMeshRange range = Scene::AllocateDynamicMesh(request[0], request[1], request[2]);
        EXPECT_FALSE(range.isValid());
    }
    EXPECT_FALSE(Scene::BindDynamicMeshBlocks(0xFFFFFFFFu, 3, 0, 0).isValid());
    EXPECT_EQ(g_dynamicMeshes.size(), 0u);
    // The invalid id gets the same value back as its index and is not registered.
    EXPECT_EQ(Scene::GetProceduralMeshIndex(0xFFFFFFFFu), 0xFFFFFFFFu);
}

TEST_F(DynamicMeshes, FlushFreesUnusedStreamsAndTheHistoryOfGeneratedMeshes)
{
    // Four records; two go unused, among them the last, which the removal moves forward.
    for (UInt32 id : {1u, 2u, 3u, 4u})
        ASSERT_TRUE(Scene::AllocateDynamicMesh(id, 30, 10).isValid());
    Scene::FlushDynamicMeshes();
    // Requests for 1 and 3 only, which leaves 2 and 4 unused in this second frame. Their blocks
    // from the first frame now sit in the previous stream.
    ASSERT_TRUE(Scene::AllocateDynamicMesh(1, 30, 10).isValid());
    ASSERT_TRUE(Scene::AllocateDynamicMesh(3, 30, 10).isValid());
    // Copies, not pointers: the flush removes these records and moves others into their places,
    // but the block starts are needed afterwards.
    const DynamicMesh unused2 = *g_dynamicMeshes.find(2);
    const DynamicMesh unused4 = *g_dynamicMeshes.find(4);
    // Indices are handed out in order of first request, and asking again returns the same one:
    // mesh 3 gets 0, mesh 9 gets 1, mesh 3 gets 0 again. Mesh 9 needs no dynamic record for this.
    EXPECT_EQ(Scene::GetProceduralMeshIndex(3), 0u);
    EXPECT_EQ(Scene::GetProceduralMeshIndex(9), 1u);
    EXPECT_EQ(Scene::GetProceduralMeshIndex(3), 0u);
    const DynamicMesh generated = *g_dynamicMeshes.find(3);
    ASSERT_TRUE(holds(generated.m_previous));

    Scene::FlushDynamicMeshes();
    EXPECT_EQ(g_dynamicMeshes.size(), 2u);
    EXPECT_EQ(g_dynamicMeshes.find(2), nullptr);
    EXPECT_EQ(g_dynamicMeshes.find(4), nullptr);
    EXPECT_FALSE(holds(unused2.m_previous));
    EXPECT_FALSE(holds(unused4.m_previous));
    // Generated meshes keep no history and are not swapped.
    const DynamicMesh* kept = g_dynamicMeshes.find(3);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->m_previous.m_indexStart, DynamicMeshStream::kNoBlock);
    // The history from the first frame goes back to the store, while the current blocks, which
    // hold the generated shape, stay in place.
    EXPECT_FALSE(holds(generated.m_previous));
    EXPECT_TRUE(holds(kept->m_current));
    // The use mark lasts for one frame; without a new request the next flush treats the record as
    // unused.
    EXPECT_EQ(kept->m_used, 0u);
    EXPECT_EQ(g_generatedMeshes.size(), 0u);
    // The flush emptied the list of generated meshes, so numbering restarts and mesh 9 now gets 0
    // where it had 1.
    EXPECT_EQ(Scene::GetProceduralMeshIndex(9), 0u);

    // A mesh nobody asks for in a frame loses its blocks; the next request starts over.
    Scene::FlushDynamicMeshes();
    Scene::FlushDynamicMeshes();
    EXPECT_EQ(g_dynamicMeshes.size(), 0u);
}

TEST_F(DynamicMeshes, BoundBlocksStayWithTheirOwner)
{
    UInt32 indexStart = 0, vertexStart = 0;
    // These blocks belong to the test. They are larger than the later requests of 30 and 10, so
    // size alone would not keep the record from reusing them.
    ASSERT_TRUE(m_store->allocateIndices(60, indexStart));
    ASSERT_TRUE(m_store->allocateVertices(20, vertexStart));

    // An owned stream bound elsewhere gives its own blocks back first.
    ASSERT_TRUE(Scene::AllocateDynamicMesh(5, 30, 10).isValid());
    const DynamicMeshStream owned = g_dynamicMeshes.find(5)->m_current;
    const DynamicMeshRange bound = Scene::BindDynamicMeshBlocks(5, 45, indexStart, vertexStart);
    EXPECT_EQ(bound.m_indexStart, indexStart);
    EXPECT_EQ(bound.m_vertexStart, vertexStart);
    EXPECT_EQ(bound.m_indexCount, 45u);
    // Binding frees the stream's own blocks, as the record no longer refers to them and could not
    // free them later.
    EXPECT_FALSE(holds(owned));
    const DynamicMesh& record = *g_dynamicMeshes.find(5);
    EXPECT_EQ(record.m_owned, 0u);
    // The capacities come from the store's blocks, at least 60 and 20, and not from the 45 indices
    // bound.
    EXPECT_GE(record.m_current.m_indexCapacity, 60u);
    EXPECT_GE(record.m_current.m_vertexCapacity, 20u);
    // The range is returned as given even for a start the store does not know; only the capacity
    // shows it.
    EXPECT_EQ(Scene::BindDynamicMeshBlocks(6, 3, 0x12345u, 0x12345u).m_indexCount, 3u);
    EXPECT_EQ(g_dynamicMeshes.find(6)->m_current.m_indexCapacity, 0u); // no block starts there

    // Swapped into last frame's stream, then replaced by an allocation of its own: the
    // foreign blocks are neither reused as the record's nor freed by it.
    Scene::FlushDynamicMeshes();
    ASSERT_TRUE(Scene::AllocateDynamicMesh(5, 30, 10).isValid());
    Scene::FlushDynamicMeshes();
    // Two flushes have swapped the streams twice, so the bound blocks are the current stream
    // again. A request for 30 and 10 would fit in them, but the record does not own them and must
    // take other blocks.
    const DynamicMeshRange next = Scene::AllocateDynamicMesh(5, 30, 10);
    EXPECT_NE(next.m_indexStart, indexStart);
    // With no requests in between, these flushes drop the records. The blocks the test allocated
    // must outlive them.
    Scene::FlushDynamicMeshes();
    Scene::FlushDynamicMeshes();
    Scene::FlushDynamicMeshes();
    EXPECT_EQ(g_dynamicMeshes.size(), 0u);
    EXPECT_TRUE(IsAllocated(m_store->m_indexBlocks, indexStart));
    EXPECT_TRUE(IsAllocated(m_store->m_vertexBlocks, vertexStart));
}

TEST_F(DynamicMeshes, SharedBlocksAreFreedWithTheirLastMesh)
{
    UInt32 indexStart = 0, vertexStart = 0;
    ASSERT_TRUE(m_store->allocateIndices(6, indexStart));
    ASSERT_TRUE(m_store->allocateVertices(4, vertexStart));
    // One counter shared by three meshes, starting at the number of users. Each destroyed mesh
    // lowers it through the release callback, and the one that brings it to 0 frees the blocks.
    UInt32* users = BlockPool<UInt32>::New(3u);
    ObjectRef<Mesh> meshes[3];
    for (ObjectRef<Mesh>& mesh : meshes)
    {
        mesh = m_scene.createObject<Mesh>(nullptr, &Scene::ReleaseMeshStorage, users);
        ASSERT_TRUE(mesh.isValid());
        // All three meshes name the same block starts, which is how the callback knows what to
        // free.
        mesh->m_firstIndex = indexStart;
        mesh->m_baseVertex = vertexStart;
    }
    // Destroyed out of creation order, to show that the count decides and not which mesh was made
    // last.
    m_scene.destroyObject(meshes[0]);
    m_scene.destroyObject(meshes[2]);
    EXPECT_EQ(*users, 1u);
    EXPECT_TRUE(IsAllocated(m_store->m_indexBlocks, indexStart));
    EXPECT_TRUE(IsAllocated(m_store->m_vertexBlocks, vertexStart));
    m_scene.destroyObject(meshes[1]);
    EXPECT_FALSE(IsAllocated(m_store->m_indexBlocks, indexStart));
    EXPECT_FALSE(IsAllocated(m_store->m_vertexBlocks, vertexStart));
}
