#pragma once

// What the surface cache's GL tests share: the engine at 64 x 64, a scene of boxes with their own
// materials and of lights, a lighting system whose acceleration structure is built from it every
// frame, and callers' ray batches run through the cache frame after frame, as the components run
// it (lights gathered, update, build, resolve).

#include "Framework/Lighting/Internal/SurfaceCache.h"
#include "Framework/Lighting/LightingSystem.h"
#include "Framework/Raytracing/Ray.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Scene/Scene.h"

#include "Rendering/LightsFixture.h"
#include "Support/ReadBack.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/packing.hpp>

#include <algorithm>
#include <cmath>
#include <list>
#include <vector>

namespace ZorvaTest
{
// The GLSL side's encodings (Library/SurfaceCache.glsl).
inline glm::vec4 UnpackRadiance(const Framework::Lighting::Internal::RayRadiance& radiance)
{
    return glm::vec4(glm::unpackHalf2x16(radiance.m_redGreen),
                     glm::unpackHalf2x16(radiance.m_blueW));
}

inline glm::vec3 UnpackRayNormal(Framework::UInt32 packed)
{
    const glm::vec2 e = glm::unpackSnorm2x16(packed);
    glm::vec3 n(e, 1.0f - std::abs(e.x) - std::abs(e.y));
    const float t = std::max(-n.z, 0.0f);
    n.x += n.x >= 0.0f ? -t : t;
    n.y += n.y >= 0.0f ? -t : t;
    return glm::normalize(n);
}

inline Framework::UInt32 PackRayNormal(glm::vec3 n)
{
    n /= std::abs(n.x) + std::abs(n.y) + std::abs(n.z);
    glm::vec2 e(n.x, n.y);
    if (n.z < 0.0f)
        e = (1.0f - glm::abs(glm::vec2(n.y, n.x))) * glm::vec2(n.x >= 0.0f ? 1.0f : -1.0f, n.y >= 0.0f ? 1.0f : -1.0f);
    const Framework::UInt32 packed = glm::packSnorm2x16(e);
    return packed == 0 ? 1u : packed;
}

// The engine's light falloff (Library/Light.glsl) for a light whose inner radius is 0.
inline double WindowFalloff(double distance, double radius)
{
    const double window = std::clamp(1.0 - distance * distance / (radius * radius), 0.0, 1.0);
    return window * window;
}

// One caller: its rays with room for as many again behind them, its count, its radiance and,
// when asked for, its own normal buffer.
struct RayBatch
{
    Framework::Rendering::StorageBuffer<Framework::Raytracing::Ray> m_rays;
    Framework::Rendering::StorageBuffer<Framework::UInt32> m_count;
    Framework::Rendering::StorageBuffer<Framework::Lighting::Internal::RayRadiance> m_radiance;
    Framework::Rendering::StorageBuffer<Framework::UInt32> m_normals;
    Framework::UInt32 m_size = 0;

    void create(const std::vector<Framework::Raytracing::Ray>& rays, Framework::UInt32 capacity, bool ownNormals = false)
    {
        using namespace Framework::Rendering;
        std::vector<Framework::Raytracing::Ray> storage(capacity, Framework::Raytracing::Ray{});
        std::copy(rays.begin(), rays.end(), storage.begin());
        m_size = Framework::UInt32(rays.size());
        ASSERT_EQ(m_rays.create(capacity, CPU_ACCESS_MODE_NONE, storage.data()), 0);
        ASSERT_EQ(m_count.create(1, CPU_ACCESS_MODE_NONE, &m_size), 0);
        ASSERT_EQ(m_radiance.create(capacity), 0);
        if (ownNormals)
        {
            ASSERT_EQ(m_normals.create(capacity), 0);
        }
    }
    void destroy()
    {
        m_rays.destroy();
        m_count.destroy();
        m_radiance.destroy();
        m_normals.destroy();
    }
    Framework::Lighting::Internal::SurfaceCache::Descriptor descriptor()
    {
        using Framework::Lighting::Internal::SurfaceCache;
        return {m_rays, m_count, m_normals.isCreated() ? static_cast<Framework::Rendering::BufferBase&>(m_normals)
                                                       : SurfaceCache::s_emptyBuffer,
                m_radiance};
    }
    // Radiance (rgb) and hit distance (w) of the caller's rays.
    std::vector<glm::vec4> radiance() const
    {
        const auto packed = ReadBackBuffer<Framework::Lighting::Internal::RayRadiance>(m_radiance);
        std::vector<glm::vec4> values;
        for (Framework::UInt32 i = 0; i < m_size && i < packed.size(); ++i)
            values.push_back(UnpackRadiance(packed[i]));
        return values;
    }
};

// Straight rays from `from` along `direction`.
inline Framework::Raytracing::Ray MakeRay(const glm::vec3& from, const glm::vec3& direction)
{
    return {from, 0.0f, glm::normalize(direction), 1000.0f};
}

class SurfaceCacheFixture : public LightsFixture
{
protected:
    void SetUp() override
    {
        startEngine(64, 64);
        setCamera({0.0f, 3.0f, 6.0f}, {0.0f, 0.0f, 0.0f}, 1.0f);
        cache().m_cellSize = 2.0f; // cells a few centimetres wide here, where 50 pixels of 64 would span metres
    }

    void TearDown() override
    {
        m_system.release();
        for (RayBatch& batch : m_batches)
            batch.destroy();
        Framework::Rendering::GeometryBuffer::FreeScratchArrays();
        EXPECT_EQ(Framework::Rendering::GraphicsPipelineState::ClearCachedPipelineStateObjects(), 0);
        LightsFixture::TearDown();
    }

    Framework::Lighting::Internal::SurfaceCache& cache() { return m_system.m_surfaceCache; }

    // A box of the given centre and half size, with a material of its own.
    Framework::ObjectRef<Framework::Material> addBox(const glm::vec3& centre, const glm::vec3& halfSize, const glm::vec3& albedo,
                                                     const glm::vec3& emission = glm::vec3(0.0f))
    {
        using namespace Framework;
        const ObjectRef<Mesh> mesh = m_scene->createCubeMesh();
        const ObjectRef<Material> material = m_scene->createObject<Material>();
        material->m_albedo = albedo;
        material->m_emissivity = emission;
        mesh->m_material = material;
        addInstance(mesh, glm::scale(glm::translate(glm::mat4(1.0f), centre), halfSize));
        return material;
    }

    // The application's frame boundary and the new frame's tables.
    static void nextFrame()
    {
        using namespace Framework::Rendering;
        RenderInterface::EndFrame();
        ++GetTestApplication().m_frameIndex;
        RenderInterface::BeginFrame();
        newFrame();
        GeometryBuffer::RewindScratchArrays();
    }

    // The component's update: the scene's lights, then the cache's bookkeeping.
    Framework::ErrorCode update()
    {
        Framework::Vector<Framework::ObjectRef<Framework::Light>> excluded;
        Framework::Scene::GatherVisibleLights(*m_scene, &m_system, excluded, cache().m_lightSampling.m_lights);
        return cache().update(*m_scene);
    }

    // The lighting system's pre-draw build.
    void build()
    {
        ASSERT_EQ(Framework::Scene::FlushDataUpdates(), 0);
        ASSERT_EQ(m_system.buildAccelerationStructure(*m_scene), 0);
    }

    // A frame of one component with these callers.
    void frame(const std::vector<RayBatch*>& batches)
    {
        nextFrame();
        ASSERT_EQ(update(), 0);
        build();
        for (RayBatch* batch : batches)
            ASSERT_EQ(cache().resolveRadiance(*m_scene, batch->descriptor()), 0);
    }

    RayBatch& addBatch(const std::vector<Framework::Raytracing::Ray>& rays, Framework::UInt32 capacity = 0, bool ownNormals = false)
    {
        m_batches.emplace_back();
        m_batches.back().create(rays, capacity != 0 ? capacity : Framework::UInt32(2 * rays.size()), ownNormals);
        return m_batches.back();
    }

    Framework::Lighting::LightingSystem m_system;
    std::list<RayBatch> m_batches;
};
} // namespace ZorvaTest
