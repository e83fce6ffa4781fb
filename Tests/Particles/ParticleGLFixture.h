#pragma once

// GL tests of the particles: the render interface up, a scene with one emitter object and a
// particle system, buffers seeded from the CPU and read back, frames stepped as the main loop
// steps them.

#include "Framework/Application.h"
#include "Framework/Particles/ParticleBuffers.h"
#include "Framework/Particles/Particles.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Scene/Scene.h"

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
        if (Application::GetInstancePointer() == nullptr)
            new Application(); // the render interface reads the frame index from it
        ASSERT_EQ(Rendering::Initialize(64, 64, 1u << 20), 0);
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

    // Lists `particles` alive in order, particle i under index `indices[i]`, and frees every
    // other index; slots are as given, per-slot tables untouched.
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
        Upload(target.m_deadListCountBuffer, std::vector<UInt32>{UInt32(dead.size())});
    }

    std::unique_ptr<Framework::Scene> m_scene = std::make_unique<Framework::Scene>();
    Framework::Particles::ParticleSystem m_system;
    Framework::ObjectRef<Framework::Emitter> m_emitter = m_scene->createObject<Framework::Emitter>();
};

inline std::vector<Framework::UInt32> Iota(Framework::UInt32 n, Framework::UInt32 first = 0)
{
    std::vector<Framework::UInt32> values(n);
    std::iota(values.begin(), values.end(), first);
    return values;
}
} // namespace ZorvaTest
