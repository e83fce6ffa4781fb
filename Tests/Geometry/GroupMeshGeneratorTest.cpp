// The group generator's CPU side: the per-instance records and the totals of one frame's merge,
// and a group with nothing to merge.

#include "Framework/Geometry/GroupMeshGenerator.h"
#include "Framework/Scene/Scene.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

using namespace Framework;
using namespace Framework::Geometry;
using Geometry::Internal::GroupInput;
using Geometry::Internal::GroupLayout;
using Geometry::Internal::kNoIndex;

TEST(GroupLayout, RecordsAndTotalsOfEachInstance)
{
    const glm::mat4 moved = glm::translate(glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)), glm::vec3(1.0f, 2.0f, 3.0f));
    // Two instances of one 24-vertex, 36-index mesh; one whose mesh does not resolve; one of a
    // mesh generated this frame (procedural index 3) reusing a larger stream of 70 vertices.
    const GroupInput inputs[] = {
        {true, {100, 500, 36, kNoIndex}, 24, glm::mat4(1.0f)},
        {true, {100, 500, 36, kNoIndex}, 24, moved},
        {false, {}, 0, glm::mat4(1.0f)},
        {true, {900, 800, 60, 3}, 70, glm::mat4(1.0f)},
    };
    GroupLayout layout;
    Geometry::Internal::LayoutGroup(inputs, 2, layout);
    EXPECT_EQ(layout.m_vertexTotal, 48u);
    EXPECT_EQ(layout.m_indexTotal, 72u);
    EXPECT_EQ(layout.m_triangleTotal, 24u);
    EXPECT_FALSE(layout.m_someProcedural);
    EXPECT_EQ(layout.m_vertexOffsets[0], 0u);
    EXPECT_EQ(layout.m_vertexOffsets[1], 24u);
    for (UInt32 i = 0; i < 2; ++i)
    {
        EXPECT_EQ(layout.m_vertexCounts[i], 24u);
        EXPECT_EQ(layout.m_streams[i].m_firstIndex, 100u);
        EXPECT_EQ(layout.m_streams[i].m_proceduralMeshIndex, kNoIndex);
    }
    // Rows (column r, translation r) of the second instance's world matrix.
    EXPECT_EQ(layout.m_matrices[4], glm::vec4(2.0f, 0.0f, 0.0f, 2.0f));
    EXPECT_EQ(layout.m_matrices[5], glm::vec4(0.0f, 2.0f, 0.0f, 4.0f));
    EXPECT_EQ(layout.m_matrices[6], glm::vec4(0.0f, 0.0f, 2.0f, 6.0f));
    EXPECT_EQ(layout.m_matrices[7], glm::vec4(0.0f));

    Geometry::Internal::LayoutGroup(inputs, 4, layout);
    EXPECT_EQ(layout.m_vertexTotal, 118u);
    EXPECT_EQ(layout.m_indexTotal, 132u) << "the streams' index counts, whatever their blocks hold";
    EXPECT_EQ(layout.m_triangleTotal, 44u);
    EXPECT_TRUE(layout.m_someProcedural);
    EXPECT_EQ(layout.m_vertexCounts[2], 0u);
    EXPECT_EQ(layout.m_streams[2].m_indexCount, 0u);
    EXPECT_EQ(layout.m_streams[2].m_proceduralMeshIndex, kNoIndex);
    EXPECT_EQ(layout.m_vertexOffsets[2], 48u);
    EXPECT_EQ(layout.m_vertexOffsets[3], 48u);
    EXPECT_EQ(layout.m_streams[3].m_proceduralMeshIndex, 3u);

    Geometry::Internal::LayoutGroup(inputs, 0, layout);
    EXPECT_EQ(layout.m_vertexTotal, 0u);
    EXPECT_EQ(layout.m_indexTotal, 0u);
    EXPECT_TRUE(layout.m_streams.isEmpty());
}

// Without a live instance there is nothing to draw: the mesh's count goes to 0 before any GPU
// work (none of it could run here, where no renderer is up).
TEST(GroupMeshGenerator, WithoutALiveInstanceTheMeshDrawsNothing)
{
    Scene scene;
    GeometrySystem system;
    const ObjectRef<Mesh> mesh = scene.createObject<Mesh>();
    const ObjectRef<Mesh> input = scene.createObject<Mesh>();
    auto* group = system.createComponent<GroupMeshGenerator>(mesh);
    ASSERT_NE(group, nullptr);
    Instance record;
    record.m_mesh = input;
    const ObjectRef<Instance> gone = scene.createObject<Instance>(&record);
    group->m_instances.pushBack(gone);
    scene.destroyObject(gone);
    mesh->m_indexCount = 1;
    for (int frame = 0; frame < 2; ++frame) // dead, then none at all
    {
        ASSERT_EQ(group->generate(scene), 0);
        EXPECT_EQ(mesh->m_indexCount, 0u);
        EXPECT_EQ(Geometry::Internal::DynamicStreamOf(mesh->m_id).m_indexCount, 0u);
        EXPECT_EQ(Rendering::RenderInterface::s_frameWork.m_dispatches, 0u);
        group->m_instances.clear();
    }
}
