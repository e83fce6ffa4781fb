// The lighting system's acceleration build end to end: scene instances captured, streamed and
// built, then traced; only the instances that take part in ray tracing block rays.

#include "Raytracing/RaytracingGLFixture.h"

#include "Framework/Lighting/LightingSystem.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Scene/Scene.h"

#include <glm/gtc/matrix_transform.hpp>

#include <memory>

using namespace Framework;
using namespace ZorvaTest;

namespace
{
// Pairs a scene with a lighting system: addCube fills the scene, the test builds the acceleration
// structure from it, and traceDown reads back which rays that structure blocks.
class AccelerationBuildGL : public RaytracingGLFixture
{
protected:
    void TearDown() override
    {
        // The system and the scratch arrays are released while the base fixture is still up.
        m_system.release();
        Rendering::GeometryBuffer::FreeScratchArrays();
        RaytracingGLFixture::TearDown();
    }

    // The mesh stores only the block's index range and base vertex, so several instances can share
    // one upload.
    void addCube(const MeshBlock& cube, const glm::vec3& position, UInt32 flags)
    {
        ObjectRef<Mesh> mesh = m_scene->createObject<Mesh>();
        mesh->m_firstIndex = cube.firstIndex;
        mesh->m_baseVertex = cube.baseVertex;
        mesh->m_indexCount = cube.indexCount;
        mesh->m_boundsMin = glm::vec3(-0.5f);
        mesh->m_boundsMax = glm::vec3(0.5f);
        ObjectRef<Transform> transform = m_scene->createObject<Transform>();
        transform->m_matrix = glm::translate(glm::mat4(1.0f), position);
        ObjectRef<Instance> instance = m_scene->createObject<Instance>();
        instance->m_mesh = mesh;
        instance->m_transform = transform;
        instance->m_flags = flags;
    }

    // Any-hit results of rays down -z from (x, 0, 10).
    std::vector<UInt32> traceDown(const std::vector<float>& xs)
    {
        std::vector<Raytracing::Ray> rays;
        // A ray starts at z = 10 and meets a cube centred on z = 0 at its front face, z = 0.5,
        // after 9.5 units, well within its reach of 100.
        for (float x : xs)
            rays.push_back({{x, 0.0f, 10.0f}, 0.0f, {0.0f, 0.0f, -1.0f}, 100.0f});
        Rendering::StorageBuffer<Raytracing::Ray> rayBuffer;
        Rendering::StorageBuffer<UInt32> hitBuffer;
        CreateBuffer(rayBuffer, rays);
        EXPECT_EQ(hitBuffer.create(UInt32(rays.size())), 0);
        EXPECT_EQ(static_cast<Raytracing::AccelerationStructure&>(m_system.m_accelerationStructure)
                      .intersectAny(rayBuffer, hitBuffer, nullptr, nullptr),
                  0);
        std::vector<UInt32> hits = ReadBackBuffer<UInt32>(hitBuffer);
        EXPECT_EQ(rayBuffer.destroy(), 0);
        EXPECT_EQ(hitBuffer.destroy(), 0);
        return hits;
    }

    std::unique_ptr<Scene> m_scene = std::make_unique<Scene>();
    Lighting::LightingSystem m_system;
};
} // namespace

TEST_F(AccelerationBuildGL, OnlyRayTracedInstancesBlockRaysAndEachFrameStartsAfresh)
{
    const MeshBlock cube = upload(CubePositions(), CubeIndices());
    // The flags of a default-constructed instance include taking part in ray tracing; the shadow
    // caster flag alone does not.
    const UInt32 raytraced = Instance().m_flags;
    addCube(cube, {-2.0f, 0.0f, 0.0f}, raytraced);
    addCube(cube, {0.0f, 0.0f, 0.0f}, Instance::INSTANCE_FLAG_SHADOW_CASTER);
    addCube(cube, {2.0f, 0.0f, 0.0f}, raytraced);

    ASSERT_EQ(m_system.buildAccelerationStructure(*m_scene), 0);
    EXPECT_EQ(m_system.m_capturedInstanceCount.load(), 2u);
    using Raytracing::RAY_NOT_OCCLUDED, Raytracing::RAY_OCCLUDED;
    // A cube reaches half a unit either side of its centre: x = 0 runs through the middle cube,
    // which was left out, and x = 4 passes the right one, which ends at 2.5.
    EXPECT_EQ(traceDown({-2.0f, 0.0f, 2.0f, 4.0f}),
              (std::vector<UInt32>{RAY_OCCLUDED, RAY_NOT_OCCLUDED, RAY_OCCLUDED, RAY_NOT_OCCLUDED}));

    // The next frame's build holds what the scene holds then, nothing of the last.
    NextFrame();
    Rendering::GeometryBuffer::RewindScratchArrays();
    // The left cube leaves ray tracing and the middle one joins, so the number taken stays 2 and
    // only the traced pattern can reveal records kept from the first build.
    m_scene->m_instances.m_objects[0].m_flags = Instance::INSTANCE_FLAG_SHADOW_CASTER;
    m_scene->m_instances.m_objects[1].m_flags = raytraced;
    ASSERT_EQ(m_system.buildAccelerationStructure(*m_scene), 0);
    EXPECT_EQ(traceDown({-2.0f, 0.0f, 2.0f, 4.0f}),
              (std::vector<UInt32>{RAY_NOT_OCCLUDED, RAY_OCCLUDED, RAY_OCCLUDED, RAY_NOT_OCCLUDED}));
}
