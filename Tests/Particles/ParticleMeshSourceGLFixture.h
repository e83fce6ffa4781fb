#pragma once

// GL tests of the mesh emitter and affector: the particle fixture with a vertex data store and
// scene instances of meshes put into it.

#include "Particles/ParticleGLFixture.h"

namespace ZorvaTest
{
class ParticleMeshSourceGLFixture : public ParticleGLFixture
{
protected:
    void SetUp() override
    {
        ParticleGLFixture::SetUp();
        ASSERT_EQ(Framework::Rendering::VertexDataStore::Create(1u << 12, 1u << 12, 16, 64), 0);
    }

    void TearDown() override
    {
        EXPECT_EQ(Framework::Rendering::VertexDataStore::Destroy(), 0);
        ParticleGLFixture::TearDown();
    }

    // An instance of a new mesh of the scene (the emitter and affector ignore its placement).
    Framework::ObjectRef<Framework::Instance> instance(const std::vector<glm::vec3>& positions,
                                                       const std::vector<Framework::UInt32>& indices)
    {
        const StoredMesh stored = StoreMesh(positions, indices);
        Framework::ObjectRef<Framework::Mesh> mesh = m_scene->createObject<Framework::Mesh>();
        mesh->m_firstIndex = stored.firstIndex;
        mesh->m_baseVertex = stored.baseVertex;
        mesh->m_indexCount = stored.indexCount;
        mesh->m_vertexCount = stored.vertexCount;
        Framework::ObjectRef<Framework::Instance> result = m_scene->createObject<Framework::Instance>();
        result->m_mesh = mesh;
        result->m_flags = 0;
        return result;
    }
};
} // namespace ZorvaTest
