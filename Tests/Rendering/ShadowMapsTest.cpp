// The shadow maps' CPU side: face cameras by light type, the cascade splits, cameras and split
// depths of directional lights, and which instances a face captures.

#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/ShadowMaps.h"
#include "Framework/Rendering/ViewConstants.h"
#include "Framework/Scene/RenderInstance.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/ShaderRegistries.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <utility>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
Camera ViewCamera()
{
    Camera camera;
    camera.m_eye = glm::vec3(0.0f, 2.0f, 0.0f);
    camera.m_target = glm::vec3(0.0f, 2.0f, -1.0f);
    camera.m_aspectRatio = 16.0f / 9.0f;
    camera.m_fieldOfView = 0.8f;
    camera.m_near = 0.1f;
    camera.m_far = 100.0f;
    return camera;
}

// A light at (1, 2, 3) turned so that its -z points along `direction`.
Light MakeLight(Light::Type type, const glm::vec3& direction)
{
    Light light;
    light.m_type = type;
    light.m_outerRadius = 30.0f;
    light.m_spotOuterAngle = 1.2f;
    const glm::vec3 up = std::fabs(direction.y) > 0.5f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
    light.m_matrix = glm::inverse(glm::lookAt(glm::vec3(1, 2, 3), glm::vec3(1, 2, 3) + direction, up));
    return light;
}

glm::mat4 ViewProjection(const Camera& camera)
{
    const glm::mat4 projection =
        camera.m_type == Camera::CAMERA_TYPE_ORTHOGRAPHIC
            ? Rendering::Internal::MakeOrthographicProjection(camera.m_aspectRatio, glm::distance(camera.m_eye, camera.m_target),
                                                   camera.m_near, camera.m_far)
            : Rendering::Internal::MakePerspectiveProjection(camera.m_fieldOfView, camera.m_aspectRatio, camera.m_near, camera.m_far);
    return projection * glm::lookAt(camera.m_eye, camera.m_target, camera.m_up);
}
// What a face with `camera` captures of the scene: the instance ids, and the records in capture
// order.
std::pair<std::set<UInt32>, std::vector<RenderInstance>> CaptureCasters(const Scene& scene, const Camera& camera)
{
    std::vector<RenderInstance> instances(scene.m_instances.m_count);
    ShadowCaptureContext context;
    context.m_scene = &scene;
    context.m_view = glm::lookAt(camera.m_eye, camera.m_target, camera.m_up);
    BuildFrustumPlanes(context.m_planes, camera);
    context.m_cullByFrustum = camera.m_type == Camera::CAMERA_TYPE_PERSPECTIVE;
    context.m_instances = instances.data();
    context.m_capacity = scene.m_instances.m_count;
    for (UInt32 i = 0; i < scene.m_instances.m_count; ++i)
        CaptureShadowCaster(&context, i);
    instances.resize(std::min(context.m_count.load(), context.m_capacity));
    std::set<UInt32> ids;
    for (const RenderInstance& instance : instances)
        ids.insert(UInt32(instance.m_instanceId));
    return {ids, instances};
}
} // namespace

// Cube faces in the slice order +X, -X, +Y, -Y, -Z, +Z, each a right angle wide and reaching the
// nearer of the view's far plane and the light's range.
TEST(ShadowFacesTest, CubeFacesOfPointAndAreaLights)
{
    const glm::vec3 axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, -1}, {0, 0, 1}};
    const glm::vec3 ups[6] = {{0, 1, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, -1}, {0, 1, 0}, {0, 1, 0}};
    for (const Light::Type type : {Light::LIGHT_TYPE_POINT, Light::LIGHT_TYPE_AREA})
    {
        const ShadowFaces faces = BuildShadowFaces(MakeLight(type, {0, 0, -1}), ViewCamera());
        ASSERT_EQ(faces.m_count, 6u);
        for (UInt32 f = 0; f < 6; ++f)
        {
            const Camera& camera = faces.m_cameras[f];
            EXPECT_EQ(camera.m_type, Camera::CAMERA_TYPE_PERSPECTIVE);
            EXPECT_EQ(camera.m_eye, glm::vec3(1, 2, 3)) << f;
            EXPECT_EQ(camera.m_target - camera.m_eye, axes[f]) << f;
            EXPECT_EQ(camera.m_up, ups[f]) << f;
            EXPECT_EQ(glm::vec4(camera.m_fieldOfView, camera.m_aspectRatio, camera.m_near, camera.m_far),
                      glm::vec4(1.5707964f, 1.0f, 0.1f, 30.0f));
            EXPECT_EQ(camera.m_id, ObjectBase::INVALID_ID);
        }
    }
    Camera nearFar = ViewCamera();
    nearFar.m_far = 12.0f;
    EXPECT_EQ(BuildShadowFaces(MakeLight(Light::LIGHT_TYPE_POINT, {0, 0, -1}), nearFar).m_cameras[3].m_far, 12.0f);
    EXPECT_EQ(BuildShadowFaces(MakeLight(static_cast<Light::Type>(7), {0, 0, -1}), ViewCamera()).m_count, 0u);
}

// A spot light looks along its direction through its outer cone; the up vector turns away from
// a vertical direction, and so does a directional cascade's.
TEST(ShadowFacesTest, UpVectorsOfSpotAndDirectionalLights)
{
    struct Case
    {
        const char* name;
        Light::Type type;
        glm::vec3 direction;
        glm::vec3 up;
    };
    const Case cases[] = {
        {"spot pointing down", Light::LIGHT_TYPE_SPOT, {0, -1, 0}, {0, 0, -1}},
        {"spot pointing up", Light::LIGHT_TYPE_SPOT, {0, 1, 0}, {0, 0, 1}},
        {"spot pointing sideways", Light::LIGHT_TYPE_SPOT, {1, 0, 0}, {0, 1, 0}},
        {"spot pointing steeply down", Light::LIGHT_TYPE_SPOT, glm::normalize(glm::vec3(0.1f, -1, 0)), {0, 1, 0}},
        {"sun straight down", Light::LIGHT_TYPE_DIRECTIONAL, {0, -1, 0}, {0, 0, 1}},
        {"sun straight up", Light::LIGHT_TYPE_DIRECTIONAL, {0, 1, 0}, {0, 0, 1}},
        {"sun at an angle", Light::LIGHT_TYPE_DIRECTIONAL, glm::normalize(glm::vec3(1, -1, 0)), {0, 1, 0}},
    };
    for (const Case& c : cases)
    {
        const ShadowFaces faces = BuildShadowFaces(MakeLight(c.type, c.direction), ViewCamera());
        ASSERT_EQ(faces.m_count, c.type == Light::LIGHT_TYPE_SPOT ? 1u : 4u) << c.name;
        for (UInt32 f = 0; f < faces.m_count; ++f)
        {
            const Camera& camera = faces.m_cameras[f];
            EXPECT_EQ(camera.m_up, c.up) << c.name;
            const glm::vec3 forward = glm::normalize(camera.m_target - camera.m_eye);
            EXPECT_NEAR(glm::distance(forward, c.direction), 0.0f, 1e-5f) << c.name;
        }
        if (c.type == Light::LIGHT_TYPE_SPOT)
        {
            const Camera& spot = faces.m_cameras[0];
            EXPECT_EQ(glm::vec4(spot.m_fieldOfView, spot.m_aspectRatio, spot.m_near, spot.m_far),
                      glm::vec4(1.2f, 1.0f, 0.1f, 30.0f))
                << c.name;
        }
    }
}

TEST(CascadeTest, SplitFractions)
{
    const glm::vec4 even = ComputeCascadeSplits(0.0f, 0.1f, 100.0f);
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(even[k], 0.2f * float(k + 1), 1e-6f) << k;

    // A split near 1 pulls every cascade towards the camera, and they still grow in order.
    const glm::vec4 near = ComputeCascadeSplits(0.999f, 0.1f, 100.0f);
    EXPECT_LT(near[0], 0.001f);
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_LT(near[k], even[k]) << k;
        EXPECT_GT(near[k], k == 0 ? 0.0f : near[k - 1]) << k;
    }
    // lambda is the cube root of the setting: 0.125 weighs the logarithmic spread by one half.
    const double b = 0.2, logarithmic = 0.1 * std::pow(1000.0, b * b * b);
    EXPECT_NEAR(ComputeCascadeSplits(0.125f, 0.1f, 100.0f)[0], (0.5 * logarithmic + 0.5 * (0.1 + b * 99.9) - 0.1) / 99.9,
                1e-6);
}

// The split value is the depth buffer's value at the split's view depth.
TEST(CascadeTest, SplitDepthsAreDepthBufferValues)
{
    const float n = 0.5f, f = 200.0f;
    const glm::mat4 projection = Rendering::Internal::MakePerspectiveProjection(0.8f, 1.0f, n, f);
    for (const float s : {0.0f, 0.01f, 0.2f, 0.55f, 1.0f})
    {
        const float depth = (1.0f - s) * n + s * f;
        const glm::vec4 clip = projection * glm::vec4(0.0f, 0.0f, -depth, 1.0f);
        EXPECT_NEAR(GetCascadeSplitDepth(s, n, f), clip.z / clip.w * 0.5f + 0.5f, 1e-5f) << s;
    }
}

// A cascade's camera holds the whole slice of the view frustum, its half extent is a multiple of
// 1/16 and its centre lies on the half-extent grid, so a small move of the view changes nothing.
TEST(CascadeTest, CamerasHoldTheirSliceAndStayPut)
{
    const glm::vec3 direction = glm::normalize(glm::vec3(0.3f, -1.0f, -0.4f));
    Camera view = ViewCamera();
    const glm::mat4 inverse = glm::inverse(ViewProjection(view));
    const Camera cascade = MakeCascadeCamera(inverse, 0.2f, 0.4f, direction);
    const float radius = cascade.m_far * 0.5f;
    EXPECT_EQ(cascade.m_type, Camera::CAMERA_TYPE_ORTHOGRAPHIC);
    EXPECT_EQ(cascade.m_near, 0.0f);
    EXPECT_EQ(std::fmod(radius * 16.0f, 1.0f), 0.0f);
    EXPECT_NEAR(glm::distance(cascade.m_eye, cascade.m_target), radius, 1e-4f);
    for (int i = 0; i < 3; ++i)
    {
        const float steps = cascade.m_target[i] / (0.5f * radius);
        EXPECT_NEAR(steps, std::round(steps), 1e-3f) << i;
    }

    const glm::mat4 lightViewProjection = ViewProjection(cascade);
    for (int corner = 0; corner < 8; ++corner)
    {
        const float z = (corner & 4) != 0 ? 1.0f : -1.0f;
        glm::vec4 a = inverse * glm::vec4((corner & 1) ? 1 : -1, (corner & 2) ? 1 : -1, -1, 1);
        glm::vec4 b = inverse * glm::vec4((corner & 1) ? 1 : -1, (corner & 2) ? 1 : -1, 1, 1);
        const glm::vec3 point = glm::mix(glm::vec3(a) / a.w, glm::vec3(b) / b.w, z < 0.0f ? 0.2f : 0.4f);
        const glm::vec4 clip = lightViewProjection * glm::vec4(point, 1.0f);
        EXPECT_LE(glm::max(std::fabs(clip.x), glm::max(std::fabs(clip.y), std::fabs(clip.z))), 1.0001f) << corner;
    }

    view.m_eye += glm::vec3(0.01f, 0.0f, -0.01f);
    view.m_target += glm::vec3(0.01f, 0.0f, -0.01f);
    const Camera moved = MakeCascadeCamera(glm::inverse(ViewProjection(view)), 0.2f, 0.4f, direction);
    EXPECT_EQ(moved.m_target, cascade.m_target);
    EXPECT_EQ(moved.m_far, cascade.m_far);
}

// A face captures the instances that cast shadows and that its frustum touches; cascades take
// every caster. Instances without a dissolve shader come first in the draw order.
TEST(ShadowCaptureTest, CastersOfAFace)
{
    Scene scene;
    ObjectRef<Mesh> mesh = scene.createObject<Mesh>();
    mesh->m_indexCount = 36;
    mesh->m_boundsMin = glm::vec3(-0.25f);
    mesh->m_boundsMax = glm::vec3(0.25f);
    const auto add = [&](const glm::vec3& position, UInt32 flags) {
        ObjectRef<Transform> transform = scene.createObject<Transform>();
        transform->m_matrix = glm::translate(glm::mat4(1.0f), position);
        ObjectRef<Instance> instance = scene.createObject<Instance>();
        instance->m_mesh = mesh;
        instance->m_transform = transform;
        instance->m_flags = flags;
        return UInt32(instance->m_id);
    };
    const UInt32 caster = Instance::INSTANCE_FLAG_SHADOW_CASTER;
    const UInt32 inFront = add({0, 0, -5}, caster);
    add({0, 0, -5}, Instance::INSTANCE_FLAG_RAYTRACED); // casts no shadow
    add({0, 0, -5}, caster | OBJECT_FLAG_HIDDEN);
    const UInt32 behind = add({0, 0, 5}, caster);

    const auto capture = [&](const Camera& camera) { return CaptureCasters(scene, camera).first; };
    const ShadowFaces cube = BuildShadowFaces(MakeLight(Light::LIGHT_TYPE_POINT, {0, 0, -1}), ViewCamera());
    Camera towards = cube.m_cameras[4]; // -Z from (1, 2, 3)
    EXPECT_EQ(capture(towards), std::set<UInt32>({inFront}));
    Camera cascade = towards;
    cascade.m_type = Camera::CAMERA_TYPE_ORTHOGRAPHIC;
    EXPECT_EQ(capture(cascade), std::set<UInt32>({inFront, behind}));

}

// A mesh the GPU writes this frame has an unbounded render instance; one written inside its own
// box (a meshed field) is culled by that box all the same, any other is drawn into every face.
TEST(ShadowCaptureTest, GeneratedMeshesInTheirBoxAreCulledByIt)
{
    Scene scene;
    const auto add = [&](const glm::vec3& position, bool inBounds) {
        ObjectRef<Mesh> mesh = scene.createObject<Mesh>();
        mesh->m_indexCount = 36;
        mesh->m_boundsMin = glm::vec3(-0.25f);
        mesh->m_boundsMax = glm::vec3(0.25f);
        mesh->m_flags = inBounds ? UInt32(Mesh::MESH_FLAG_GENERATED_IN_BOUNDS) : 0u;
        Scene::BindDynamicMeshBlocks(mesh->m_id, 36, 0, 0);
        ObjectRef<Transform> transform = scene.createObject<Transform>();
        transform->m_matrix = glm::translate(glm::mat4(1.0f), position);
        ObjectRef<Instance> instance = scene.createObject<Instance>();
        instance->m_mesh = mesh;
        instance->m_transform = transform;
        instance->m_flags = Instance::INSTANCE_FLAG_SHADOW_CASTER;
        return UInt32(instance->m_id);
    };
    const UInt32 boxedInFront = add({1, 2, -5}, true);
    add({1, 2, 9}, true); // behind the face
    const UInt32 unboxedBehind = add({1, 2, 9}, false);

    const ShadowFaces spot = BuildShadowFaces(MakeLight(Light::LIGHT_TYPE_SPOT, {0, 0, -1}), ViewCamera());
    const auto [ids, instances] = CaptureCasters(scene, spot.m_cameras[0]);
    EXPECT_EQ(ids, std::set<UInt32>({boxedInFront, unboxedBehind}));
    for (const RenderInstance& instance : instances)
        EXPECT_EQ(instance.m_boundsMax, glm::vec3(std::numeric_limits<float>::max()));
    Scene::FlushDynamicMeshes();
    Scene::FlushDynamicMeshes();
}

// Sorted by dissolve shader: none first, then each shader's instances together, in the order of
// the registry's entries.
TEST(ShadowCaptureTest, DissolveShadersFormRuns)
{
    ASSERT_EQ(Framework::Internal::CreateShaderRegistries(), 0);
    for (const UInt32 mesh : {2u, 4u})
    {
        ASSERT_TRUE(Scene::AttachDissolveShader(mesh));
        ASSERT_EQ(Scene::GetDissolveShader(mesh)->create("void main(in Surface s, inout float o) {}\r\n"), 0);
    }
    ASSERT_TRUE(Scene::AttachDissolveShader(6)); // an entry whose snippet was never made counts as none
    std::vector<RenderInstance> instances;
    for (const Int32 mesh : {4, -1, 2, 6, 4, 2, -1})
    {
        RenderInstance instance{};
        instance.m_meshId = mesh;
        instances.push_back(instance);
    }
    std::sort(instances.begin(), instances.end(), CompareDissolveShaders);
    std::vector<Int32> order;
    for (const RenderInstance& instance : instances)
        order.push_back(instance.m_meshId);
    const std::vector<Int32> none(order.begin(), order.begin() + 3);
    EXPECT_EQ(std::multiset<Int32>(none.begin(), none.end()), std::multiset<Int32>({-1, -1, 6}));
    EXPECT_EQ(std::vector<Int32>(order.begin() + 3, order.end()), std::vector<Int32>({2, 2, 4, 4}));
    Framework::Internal::DestroyShaderRegistries();
}

// Without a dissolve shader, the casters drawn whole (plain, or stochastic at full opacity) come
// before the stochastic ones below it, and each kind ends where the other starts.
TEST(ShadowCaptureTest, WholeCastersRunBeforeCutOutOnes)
{
    ASSERT_EQ(Framework::Internal::CreateShaderRegistries(), 0);
    struct Case
    {
        bool m_stochastic;
        float m_opacity;
        bool m_cutOut;
    };
    const Case cases[] = {{true, 0.5f, true}, {false, 0.5f, false}, {true, 1.0f, false},
                          {true, 0.0f, true}, {false, 1.0f, false}, {true, 0.999f, true}};
    std::vector<RenderInstance> instances;
    for (const Case& c : cases)
    {
        RenderInstance instance{};
        instance.m_meshId = -1;
        instance.m_flags = c.m_stochastic ? RENDER_INSTANCE_FLAG_STOCHASTIC_DISSOLVE : 0u;
        instance.m_opacity = c.m_opacity;
        EXPECT_EQ(IsDepthCutout(instance), c.m_cutOut) << c.m_stochastic << " " << c.m_opacity;
        instances.push_back(instance);
    }
    std::sort(instances.begin(), instances.end(), CompareDissolveShaders);
    std::vector<bool> kinds;
    for (const RenderInstance& instance : instances)
        kinds.push_back(IsDepthCutout(instance));
    EXPECT_EQ(kinds, std::vector<bool>({false, false, false, true, true, true}));
    // The run loop's test: a run ends only where the kind changes.
    EXPECT_FALSE(CompareDissolveShaders(instances[0], instances[2]));
    EXPECT_TRUE(CompareDissolveShaders(instances[2], instances[3]));
    EXPECT_FALSE(CompareDissolveShaders(instances[3], instances[5]));
    Framework::Internal::DestroyShaderRegistries();
}
