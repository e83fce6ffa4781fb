#pragma once

// GL tests of the particles: the render interface up, a scene with one emitter object and a
// particle system, buffers seeded from the CPU and read back, frames stepped as the main loop
// steps them.

#include "Framework/Application.h"
#include "Framework/Particles/ParticleBuffers.h"
#include "Framework/Particles/Particles.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/Scene.h"

#include "Support/GLTestContext.h"
#include "Support/ReadBack.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

namespace ZorvaTest
{
// One particle as a test lists it alive.
struct SeedParticle
{
    Framework::UInt32 slot;
    float age;
    float life;
    glm::vec3 position{0.0f};
    glm::vec3 velocity{0.0f};
};

// Writes `values` into a buffer from element `first` on.
template <typename T>
void Upload(Framework::Rendering::BufferBase& buffer, const std::vector<T>& values, Framework::UInt32 first = 0)
{
    ASSERT_LE((first + values.size()) * sizeof(T), buffer.getByteSize());
    glNamedBufferSubData(buffer.m_buffer, GLintptr(first * sizeof(T)), GLsizeiptr(values.size() * sizeof(T)), values.data());
}

template <typename T>
T ReadFirst(const Framework::Rendering::BufferBase& buffer)
{
    return ReadBackBuffer<T>(buffer).at(0);
}

class ParticleGLFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        using namespace Framework;
        ASSERT_EQ(ZorvaTest::InitializeRendering(64, 64, 1u << 20), 0);
        Rendering::RenderInterface::BeginFrame();
    }

    void TearDown() override
    {
        using namespace Framework;
        m_system.release();
        m_scene.reset(); // the emitter objects take their buffers' storage along
        EXPECT_EQ(Rendering::RenderInterface::s_program, nullptr);
        EXPECT_EQ(Rendering::RenderInterface::s_computePipelineState, nullptr);
        EXPECT_EQ(Rendering::Terminate(), 0);
    }

    // The geometry buffer as a frame fill starts it for the particles' draws: the colour image
    // black, the depth image at the far plane.
    static void ClearGeometryBuffer()
    {
        using namespace Framework::Rendering;
        const float black[4] = {};
        const float far = 1.0f;
        glClearTexImage(GeometryBuffer::Get(GBUFFER_COLOR).m_handle, 0, GL_RGBA, GL_FLOAT, black);
        glClearTexImage(GeometryBuffer::Get(GBUFFER_DEPTH).m_handle, 0, GL_DEPTH_COMPONENT, GL_FLOAT, &far);
    }

    // The frame boundary as the main loop makes it.
    static void NextFrame()
    {
        using namespace Framework;
        glFinish();
        Rendering::RenderInterface::EndFrame();
        ++Application::GetInstance().m_frameIndex;
        Rendering::RenderInterface::BeginFrame();
    }

    Framework::Particles::ParticleBuffers& buffers(const Framework::ObjectRef<Framework::Emitter>& emitter)
    {
        return *emitter->getParticleBuffers();
    }
    Framework::Particles::ParticleBuffers& buffers() { return buffers(m_emitter); }

    // Creates `target` for `points` and 16 more, and puts the points alive in slot 0.
    static void SeedPoints(Framework::Particles::ParticleBuffers& target, const std::vector<glm::vec3>& points)
    {
        ASSERT_EQ(target.create(Framework::UInt32(points.size()) + 16), 0);
        target.m_emitterIndexDispenser.allocate();
        std::vector<SeedParticle> particles;
        std::vector<Framework::UInt32> indices;
        for (const glm::vec3& p : points)
        {
            indices.push_back(Framework::UInt32(particles.size()));
            particles.push_back({0, 0.0f, 100.0f, p});
        }
        Seed(target, particles, indices);
        ASSERT_EQ(target.compactBuffers(0.0f), 0);
    }

    // Lists `particles` alive in order, particle i under index `indices[i]`, and frees every
    // other index; slots are as given, per-slot tables untouched. They are what a frame found
    // alive before its emission.
    static void Seed(Framework::Particles::ParticleBuffers& target, const std::vector<SeedParticle>& particles,
                     const std::vector<Framework::UInt32>& indices)
    {
        using namespace Framework;
        using namespace Framework::Particles;
        const UInt32 n = target.getMaxParticleCount();
        std::vector<float> ages(n, 0.0f), lives(n, 0.0f);
        std::vector<UInt32> slots(n, 0), alive, dead;
        std::vector<ParticlePosition> positions(n, ParticlePosition{glm::vec3(0.0f), 0});
        std::vector<ParticleVelocity> velocities(n, ParticleVelocity{glm::vec3(0.0f), 0.0f});
        std::vector<bool> used(n, false);
        for (size_t i = 0; i < particles.size(); ++i)
        {
            const UInt32 p = indices[i];
            used[p] = true;
            alive.push_back(p);
            ages[p] = particles[i].age;
            lives[p] = particles[i].life;
            slots[p] = particles[i].slot;
            positions[p].m_position = particles[i].position;
            velocities[p].m_velocity = particles[i].velocity;
        }
        for (UInt32 p = 0; p < n; ++p)
            if (!used[p])
                dead.push_back(p);
        Upload(target.m_ageBuffer, ages);
        Upload(target.m_lifeBuffer, lives);
        Upload(target.m_emitterBuffer, slots);
        Upload(target.m_positionBuffer, positions);
        Upload(target.m_velocityBuffer, velocities);
        if (!alive.empty())
            Upload(target.m_aliveListBuffer, alive);
        if (!dead.empty())
            Upload(target.m_deadListBuffer, dead);
        Upload(target.m_aliveListCountBuffer, std::vector<UInt32>{UInt32(alive.size())});
        Upload(target.m_nextAliveListCountBuffer, std::vector<UInt32>{UInt32(alive.size())});
        Upload(target.m_deadListCountBuffer, std::vector<UInt32>{UInt32(dead.size())});
    }

    std::unique_ptr<Framework::Scene> m_scene = std::make_unique<Framework::Scene>();
    Framework::Particles::ParticleSystem m_system;
    Framework::ObjectRef<Framework::Emitter> m_emitter = m_scene->createObject<Framework::Emitter>();
};

// A mesh put into the vertex data store (which must exist), every normal +y.
struct StoredMesh
{
    Framework::UInt32 firstIndex = 0;
    Framework::UInt32 baseVertex = 0;
    Framework::UInt32 indexCount = 0;
    Framework::UInt32 vertexCount = 0;
};

inline StoredMesh StoreMesh(const std::vector<glm::vec3>& positions, const std::vector<Framework::UInt32>& indices)
{
    using namespace Framework::Rendering;
    VertexDataStore& store = *VertexDataStore::s_instance;
    StoredMesh mesh{0, 0, Framework::UInt32(indices.size()), Framework::UInt32(positions.size())};
    std::vector<Vertex> vertices;
    for (const glm::vec3& p : positions)
        vertices.push_back({{p.x, p.y, p.z, 1.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}});
    EXPECT_TRUE(store.allocateVertices(mesh.vertexCount, mesh.baseVertex));
    EXPECT_TRUE(store.allocateIndices(mesh.indexCount, mesh.firstIndex));
    glNamedBufferSubData(store.m_vertexBuffer->m_buffer, GLintptr(mesh.baseVertex) * sizeof(Vertex),
                         GLsizeiptr(vertices.size() * sizeof(Vertex)), vertices.data());
    glNamedBufferSubData(store.m_indexBuffer->m_buffer, GLintptr(mesh.firstIndex) * 4, GLsizeiptr(indices.size() * 4),
                         indices.data());
    return mesh;
}

inline std::vector<Framework::UInt32> Iota(Framework::UInt32 n, Framework::UInt32 first = 0)
{
    std::vector<Framework::UInt32> values(n);
    std::iota(values.begin(), values.end(), first);
    return values;
}
} // namespace ZorvaTest
