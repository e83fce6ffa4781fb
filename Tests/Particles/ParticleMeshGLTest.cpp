// The particle mesh on llvmpipe: instance and triangle tables of meshes put into the vertex
// data store by hand, their areas from the draw summed into the CDF and the total, no instance
// clearing the count, and the triangle count coming back through the ring five frames later.

#include "Particles/ParticleGLFixture.h"

#include "Framework/Particles/Internal/ParticleMesh.h"
#include "Framework/Rendering/RenderPass.h"
#include "Framework/Scene/RenderInstance.h"

#include <glm/gtc/matrix_transform.hpp>

using namespace Framework;
using namespace Framework::Particles;
using namespace ZorvaTest;

namespace
{
class ParticleMeshGL : public ParticleGLFixture
{
protected:
    void SetUp() override
    {
        ParticleGLFixture::SetUp();
        ASSERT_EQ(Rendering::VertexDataStore::Create(1u << 12, 1u << 12, 16, 64), 0);
    }

    void TearDown() override
    {
        EXPECT_EQ(m_mesh.destroy(), 0);
        EXPECT_EQ(Rendering::VertexDataStore::Destroy(), 0);
        ParticleGLFixture::TearDown();
    }

    // A mesh in the store, drawn by one instance placed by `world`.
    Rendering::RenderInstance instance(const std::vector<glm::vec3>& positions, const std::vector<UInt32>& indices,
                                       const glm::mat4& world)
    {
        using namespace Framework::Rendering;
        const StoredMesh mesh = StoreMesh(positions, indices);
        RenderInstance record{};
        record.m_firstIndex = mesh.firstIndex;
        record.m_baseVertex = mesh.baseVertex;
        record.m_indexCount = mesh.indexCount;
        record.m_opacity = 1.0f;
        record.m_alphaTexture = -1;
        record.m_meshId = -1;
        record.m_materialId = -1;
        record.m_worldMatrix = world;
        record.m_previousWorldMatrix = world;
        return record;
    }

    // This frame's draw commands and records of the instances, then the scan.
    ErrorCode scan(const std::vector<Rendering::RenderInstance>& instances, bool triangles)
    {
        using Rendering::RenderInterface;
        const UInt32 n = UInt32(instances.size());
        Rendering::BufferRange drawCommands = RenderInterface::AllocateDrawCommands(n);
        Rendering::BufferRange meshData = RenderInterface::AllocateConstantBuffer<Rendering::Stride64>(std::max(n, 1u));
        if (n > 0)
        {
            EXPECT_EQ(Rendering::RenderPass::WriteDrawCommands(drawCommands, meshData, instances.data()), 0);
        }
        drawCommands.m_count = n;
        return triangles ? m_mesh.scanTriangles(instances.data(), drawCommands, meshData) : m_mesh.scanInstances(drawCommands);
    }

    Particles::Internal::ParticleMesh m_mesh;
};

// The unit right triangle at the origin in the xz plane: area 1/2.
const std::vector<glm::vec3> kTriangle = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
} // namespace

TEST_F(ParticleMeshGL, TrianglesOfArea1And3GiveTheirRunningSumsAndTheTotal)
{
    // Areas 1 and 3 by scaling the half-unit triangle (by 2 in x; by 2 and 3), the second mesh
    // also holding a degenerate triangle, which weighs nothing.
    const std::vector<Rendering::RenderInstance> instances = {
        instance(kTriangle, {0, 1, 2}, glm::scale(glm::mat4(1.0f), glm::vec3(2, 1, 1))),
        instance({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {2, 0, 0}}, {0, 1, 2, 0, 1, 3},
                 glm::translate(glm::mat4(1.0f), glm::vec3(5, 0, 0)) * glm::scale(glm::mat4(1.0f), glm::vec3(2, 1, 3))),
    };
    ASSERT_EQ(scan(instances, true), 0);
    EXPECT_EQ(ReadFirst<UInt32>(m_mesh.m_triangleCountBuffer), 3u);
    const std::vector<UInt32> firsts = ReadBackBuffer<UInt32>(m_mesh.m_instanceIndexBuffer);
    EXPECT_EQ(firsts[0], 0u);
    EXPECT_EQ(firsts[1], 1u);
    const std::vector<float> sums = ReadBackBuffer<float>(m_mesh.m_triangleIndexBuffer);
    ASSERT_GE(sums.size(), 4u);
    EXPECT_FLOAT_EQ(sums[0], 0.0f);
    EXPECT_FLOAT_EQ(sums[1], 1.0f);
    EXPECT_FLOAT_EQ(sums[2], 4.0f);
    EXPECT_FLOAT_EQ(ReadFirst<float>(m_mesh.m_triangleAreaBuffer), 4.0f);

    // By instance only: the same firsts and count, the triangle table as it was.
    NextFrame();
    ASSERT_EQ(scan({instances[1]}, false), 0);
    EXPECT_EQ(ReadFirst<UInt32>(m_mesh.m_triangleCountBuffer), 2u);
    EXPECT_FLOAT_EQ(ReadBackBuffer<float>(m_mesh.m_triangleIndexBuffer)[2], 4.0f);
}

TEST_F(ParticleMeshGL, NoInstanceClearsTheCountAndTheArea)
{
    ASSERT_EQ(scan({instance(kTriangle, {0, 1, 2}, glm::mat4(1.0f))}, true), 0);
    ASSERT_EQ(ReadFirst<UInt32>(m_mesh.m_triangleCountBuffer), 1u);
    NextFrame();
    ASSERT_EQ(scan({}, false), 0);
    EXPECT_EQ(ReadFirst<UInt32>(m_mesh.m_triangleCountBuffer), 0u);
    NextFrame();
    ASSERT_EQ(scan({}, true), 0);
    EXPECT_EQ(ReadFirst<UInt32>(m_mesh.m_triangleCountBuffer), 0u);
    EXPECT_EQ(ReadFirst<float>(m_mesh.m_triangleAreaBuffer), 0.0f);
}

TEST_F(ParticleMeshGL, TheTriangleCountComesBackAfterFiveFrames)
{
    const std::vector<Rendering::RenderInstance> instances = {instance(kTriangle, {0, 1, 2, 0, 2, 1}, glm::mat4(1.0f))};
    std::vector<UInt32> indices;
    for (UInt32 frame = 0; frame < 7; ++frame)
    {
        ASSERT_EQ(scan(instances, true), 0);
        indices.push_back(m_mesh.m_asyncReadbackState.m_index);
        // What the ring gives within this frame (a second read of the frame does not move it).
        Rendering::AsyncReadbackState peek = m_mesh.m_asyncReadbackState;
        const UInt32 value = Rendering::GetAsyncReadbackData(peek, m_mesh.m_asyncReadbackBuffers);
        EXPECT_EQ(value, frame >= 5 ? 2u : 0u) << "frame " << frame;
        NextFrame();
    }
    EXPECT_EQ(indices, (std::vector<UInt32>{0, 1, 2, 3, 4, 5, 6}));
}
