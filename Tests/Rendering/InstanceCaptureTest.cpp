// Frustum planes, the box and sphere tests on their boundaries, and the parallel capture.

#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/InstanceCapture.h"
#include "Framework/Rendering/RenderPass.h"
#include "Framework/Rendering/RenderSegment.h"
#include "Framework/Scene/DynamicMeshes.h"
#include "Framework/Scene/RenderInstance.h"
#include "Framework/Scene/Scene.h"
#include "Framework/ThreadPool.h"

#include "Support/LogCapture.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
// One plane that keeps x < 0; the other five keep everything.
void HalfSpace(FrustumPlanes& planes)
{
    planes[0] = glm::vec4(-1.0f, 0.0f, 0.0f, 0.0f);
    for (int i = 1; i < 6; ++i)
        planes[i] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
}

Camera MakeCamera(Camera::Type type)
{
    Camera camera;
    camera.m_type = type;
    camera.m_eye = glm::vec3(0.0f);
    camera.m_target = glm::vec3(0.0f, 0.0f, -10.0f);
    camera.m_aspectRatio = 1.0f;
    camera.m_fieldOfView = 0.6981317f;
    camera.m_near = 0.1f;
    camera.m_far = 100.0f;
    return camera;
}

// A scene of unit cubes (boxes of half size 0.25) placed by their transforms.
class Capture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_scene = std::make_unique<Scene>();
        m_mesh = makeMesh(0);
        GeometryBuffer::RewindScratchArrays();
    }
    void TearDown() override
    {
        Rendering::Internal::SetScratchAllocator(nullptr);
        g_dynamicMeshes.clear();
        GeometryBuffer::FreeScratchArrays();
    }

    ObjectRef<Mesh> makeMesh(UInt32 renderPass)
    {
        ObjectRef<Mesh> mesh = m_scene->createObject<Mesh>();
        mesh->m_indexCount = 36;
        mesh->m_boundsMin = glm::vec3(-0.25f);
        mesh->m_boundsMax = glm::vec3(0.25f);
        mesh->m_renderPass = renderPass;
        return mesh;
    }
    UInt32 add(const glm::vec3& position, ObjectRef<Mesh> mesh = {}, UInt32 flags = 0)
    {
        ObjectRef<Transform> transform = m_scene->createObject<Transform>();
        transform->m_matrix = glm::translate(glm::mat4(1.0f), position);
        ObjectRef<Instance> instance = m_scene->createObject<Instance>();
        instance->m_mesh = mesh.isValid() ? mesh : m_mesh;
        instance->m_transform = transform;
        instance->m_flags |= flags;
        return instance->m_id;
    }
    // The instance ids captured against the camera's frustum, with their render-pass indices.
    std::set<std::pair<UInt32, Int32>> capture(const Camera& camera)
    {
        RenderInstance* instances = nullptr;
        UInt32 count = 0;
        EXPECT_EQ(CaptureVisibleInstances(*m_scene, camera, instances, count), 0);
        std::set<std::pair<UInt32, Int32>> captured;
        for (UInt32 i = 0; i < count; ++i)
            captured.insert({UInt32(instances[i].m_instanceId), instances[i].m_renderPass});
        EXPECT_EQ(captured.size(), count);
        return captured;
    }

    std::unique_ptr<Scene> m_scene;
    ObjectRef<Mesh> m_mesh;
};
} // namespace

// The box test is strict (a box lying on the plane stays), the sphere test is not (a sphere
// touching the plane from outside goes).
TEST(FrustumTests, BoundariesOfTheBoxAndSphereTests)
{
    FrustumPlanes planes;
    HalfSpace(planes);
    struct BoxCase
    {
        const char* name;
        glm::vec3 min, max;
        bool inside;
    };
    const BoxCase boxes[] = {
        {"flat box on the plane", {0.0f, -1.0f, -1.0f}, {0.0f, 1.0f, 1.0f}, true},
        {"box touching from outside", {0.0f, -1.0f, -1.0f}, {1.0f, 1.0f, 1.0f}, true},
        {"box just outside", {1e-6f, -1.0f, -1.0f}, {1.0f, 1.0f, 1.0f}, false},
        {"box across", {-1.0f, -1.0f, -1.0f}, {1.0f, 1.0f, 1.0f}, true},
        {"box inside", {-3.0f, -1.0f, -1.0f}, {-2.0f, 1.0f, 1.0f}, true},
    };
    for (const BoxCase& c : boxes)
        EXPECT_EQ(BoxInFrustum(planes, c.min, c.max), c.inside) << c.name;

    struct SphereCase
    {
        const char* name;
        glm::vec3 centre;
        float radius;
        bool inside;
    };
    const SphereCase spheres[] = {
        {"touching from outside", {2.0f, 0.0f, 0.0f}, 2.0f, false},
        {"point on the plane", {0.0f, 0.0f, 0.0f}, 0.0f, false},
        {"reaching just across", {1.9999f, 0.0f, 0.0f}, 2.0f, true},
        {"centre outside, radius across", {1.0f, 5.0f, 0.0f}, 2.0f, true},
        {"far outside", {10.0f, 0.0f, 0.0f}, 2.0f, false},
    };
    for (const SphereCase& c : spheres)
        EXPECT_EQ(SphereInFrustum(c.centre, c.radius, planes), c.inside) << c.name;
}

TEST(FrustumTests, PlanesByProjectionKind)
{
    Camera camera = MakeCamera(Camera::CAMERA_TYPE_PERSPECTIVE);
    camera.m_aspectRatio = 2.0f;
    camera.m_near = 0.5f;
    FrustumPlanes planes;
    BuildFrustumPlanes(planes, camera);
    const float c = std::cos(0.6981317f), s = std::sin(0.6981317f);
    const glm::vec4 perspective[6] = {{-c, 0, -2 * s, 0}, {c, 0, -2 * s, 0}, {0, -c, -s, 0},
                                      {0, c, -s, 0},      {0, 0, -1, -0.5f}, {0, 0, 1, 100}};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(planes[i], perspective[i]) << "plane " << i;

    camera.m_type = Camera::CAMERA_TYPE_ORTHOGRAPHIC; // eye to target: 10
    BuildFrustumPlanes(planes, camera);
    const glm::vec4 orthographic[6] = {{-1, 0, 0, 20}, {1, 0, 0, 20}, {0, -1, 0, 10},
                                       {0, 1, 0, 10},  {0, 0, -1, -0.5f}, {0, 0, 1, 100}};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(planes[i], orthographic[i]) << "plane " << i;

    camera.m_type = static_cast<Camera::Type>(5);
    BuildFrustumPlanes(planes, camera);
    const glm::vec4 other[6] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, -1, 0}, {0, 0, 1, 0}};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(planes[i], other[i]) << "plane " << i;
}

TEST_F(Capture, KeepsWhatTouchesTheFrustum)
{
    const UInt32 inFront = add({0.0f, 0.0f, -10.0f});
    add({0.0f, 0.0f, 10.0f});    // behind the camera: the near plane
    add({0.0f, 0.0f, -200.0f});  // beyond the far plane
    add({100.0f, 0.0f, -10.0f}); // far to the side
    add({0.0f, 0.0f, -10.0f}, {}, OBJECT_FLAG_HIDDEN);
    // Deformed on the GPU this frame: its box is unknown, so it is never culled.
    ObjectRef<Mesh> deformed = makeMesh(0);
    *g_dynamicMeshes.emplace(deformed->m_id) = DynamicMesh{1, 1, {64, 64, 0, 0, 36, 0}, {}};
    const UInt32 behindButDeformed = add({0.0f, 0.0f, 10.0f}, deformed);
    // A field meshed on the GPU inside its box is culled by that box.
    ObjectRef<Mesh> generated = makeMesh(0);
    generated->m_flags = Mesh::MESH_FLAG_GENERATED_IN_BOUNDS;
    *g_dynamicMeshes.emplace(generated->m_id) = DynamicMesh{1, 1, {64, 64, 0, 0, 36, 0}, {}};
    add({0.0f, 0.0f, 10.0f}, generated);
    const UInt32 generatedInFront = add({0.0f, 0.0f, -10.0f}, generated);
    // A render-pass index from node data past the registry draws with the default pass.
    const UInt32 unknownPass = add({0.0f, 1.0f, -10.0f}, makeMesh(200));
    const UInt32 water = add({0.0f, -1.0f, -10.0f}, makeMesh(1));

    const std::set<std::pair<UInt32, Int32>> expected = {
        {inFront, 0}, {behindButDeformed, 0}, {generatedInFront, 0}, {unknownPass, 0}, {water, 1}};
    EXPECT_EQ(capture(MakeCamera(Camera::CAMERA_TYPE_PERSPECTIVE)), expected);
}

// An orthographic camera sees a box beside it near the view plane, which the perspective cone of
// its field of view would cut away.
TEST_F(Capture, AnOrthographicCameraCullsWithItsOwnFrustum)
{
    const UInt32 beside = add({8.0f, 0.0f, -0.5f});
    const UInt32 outside = add({12.0f, 0.0f, -5.0f});
    const std::set<std::pair<UInt32, Int32>> orthographic = {{beside, 0}};
    EXPECT_EQ(capture(MakeCamera(Camera::CAMERA_TYPE_ORTHOGRAPHIC)), orthographic);
    EXPECT_TRUE(capture(MakeCamera(Camera::CAMERA_TYPE_PERSPECTIVE)).empty());
    (void)outside;
}

// Spread over the workers, the capture keeps the same instances as a serial reference.
TEST_F(Capture, ParallelCaptureMatchesTheSerialTest)
{
    const Camera camera = MakeCamera(Camera::CAMERA_TYPE_PERSPECTIVE);
    FrustumPlanes planes;
    BuildFrustumPlanes(planes, camera);
    const glm::mat4 view = glm::lookAt(camera.m_eye, camera.m_target, camera.m_up);
    std::set<std::pair<UInt32, Int32>> expected;
    for (UInt32 i = 0; i < 1000; ++i)
    {
        const glm::vec3 position(float(i % 40) - 20.0f, float((i / 40) % 5) - 2.0f, -float(i / 5) * 0.6f + 5.0f);
        const UInt32 id = add(position);
        glm::vec3 min, max;
        TransformBounds(glm::vec3(-0.25f) + position, glm::vec3(0.25f) + position, view, min, max);
        if (BoxInFrustum(planes, min, max))
            expected.insert({id, 0});
    }
    ASSERT_GT(expected.size(), 100u);
    ASSERT_LT(expected.size(), 900u);
    ASSERT_EQ(ThreadPool::Create(4), 0);
    const std::set<std::pair<UInt32, Int32>> captured = capture(camera);
    EXPECT_EQ(ThreadPool::Destroy(), 0);
    EXPECT_EQ(captured, expected);
}

TEST_F(Capture, EmptyScenesAndRefusedArrays)
{
    auto empty = std::make_unique<Scene>();
    RenderInstance* instances = nullptr;
    UInt32 count = 99;
    EXPECT_EQ(CaptureVisibleInstances(*empty, MakeCamera(Camera::CAMERA_TYPE_PERSPECTIVE), instances, count), 0);
    EXPECT_NE(instances, nullptr);
    EXPECT_EQ(count, 0u);

    // No array: code 7, reported, and nothing written through a null pointer.
    add({0.0f, 0.0f, -10.0f});
    GeometryBuffer::FreeScratchArrays();
    Rendering::Internal::SetScratchAllocator([](size_t) -> void* { return nullptr; });
    ZorvaTest::LogCapture log;
    count = 99;
    EXPECT_EQ(CaptureVisibleInstances(*m_scene, MakeCamera(Camera::CAMERA_TYPE_PERSPECTIVE), instances, count),
              ERROR_CODE_OUT_OF_MEMORY);
    EXPECT_EQ(instances, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(log.failureCount(), 1u);
}
