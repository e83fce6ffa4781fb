/*
 * Wraps a GoogleTest case in a complete start and stop of the renderer, and gives it the means to
 * build a scene and draw its depth. A test calls startEngine first, fills m_scene through
 * addInstance and addLight, and points the camera with setCamera. drawDepth then captures the
 * instances that s_currentCamera sees, groups them into segments and submits one batch of draws
 * per segment. The camera, the light tables and the render state are process-wide, so TearDown
 * puts them back for the next test.
 */
#pragma once

// What the light culling and shadow-map tests share: the engine started at a small render size,
// a scene of shapes and lights, the frame's light tables emptied per frame, a camera, and a depth
// pre-pass of the scene's instances into the geometry buffer's depth image.

#include "Framework/Application.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/GeometryBufferProgram.h"
#include "Framework/Rendering/InstanceCapture.h"
#include "Framework/Rendering/RenderPass.h"
#include "Framework/Rendering/RenderSegment.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Rendering/ViewConstants.h"
#include "Framework/Scene/RenderInstance.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/ShadowSlots.h"

#include "Rendering/ProgramTestSupport.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace ZorvaTest
{
// Where a segment first enters an axis-aligned box, as a fraction of it; -1 when it misses.
inline double EnterBox(const glm::dvec3& from, const glm::dvec3& to, const glm::dvec3& low, const glm::dvec3& high)
{
    // Slab test: [t0, t1] is the part of the segment inside the slabs handled so far. From z = 0
    // to z = -10 against a box spanning z -6 to -4, the z axis gives 0.6 and 0.4, swapped to 0.4
    // and 0.6, so the result is 0.4 if x and y also overlap. A segment that starts inside the box
    // returns 0, because t0 starts there.
    double t0 = 0.0, t1 = 1.0;
    for (int i = 0; i < 3; ++i)
    {
        const double d = to[i] - from[i];
        // Along an axis the segment hardly moves on, the division is meaningless: the segment is
        // within that slab for its whole length or misses the box. Lying exactly on a face counts
        // as within.
        if (std::fabs(d) < 1e-12)
        {
            if (from[i] < low[i] || from[i] > high[i])
                return -1.0;
            continue;
        }
        double a = (low[i] - from[i]) / d, b = (high[i] - from[i]) / d;
        // A segment running towards negative coordinates meets the high face first.
        if (a > b)
            std::swap(a, b);
        t0 = std::max(t0, a);
        t1 = std::min(t1, b);
    }
    // Equality counts as a hit, so grazing an edge or a corner returns that point.
    return t0 <= t1 ? t0 : -1.0;
}

// There is no SetUp: each test picks its own render size by calling startEngine, and TearDown does
// nothing when m_started is still false.
class LightsFixture : public ::testing::Test
{
protected:
    // A failing ASSERT returns from this function only, not from the calling test. m_started is
    // set last, so it stands for a complete start.
    void startEngine(Framework::UInt32 width, Framework::UInt32 height)
    {
        using namespace Framework;
        using namespace Framework::Rendering;
        Application& application = GetTestApplication();
        m_savedWidth = application.m_windowWidth;
        m_savedHeight = application.m_windowHeight;
        application.m_windowWidth = width;
        application.m_windowHeight = height;
        application.m_frameIndex = 0;
        ASSERT_EQ(Initialize(64, 16, 1 << 22), 0);
        ASSERT_EQ(VertexDataStore::Create(1 << 14, 1 << 14, 16, 64), 0);
        ASSERT_EQ(SamplerState::CreateDefaultSamplerStates(), 0);
        ASSERT_EQ(GeometryBuffer::CreateBuffers(width, height), 0);
        ASSERT_EQ(Scene::CreateDefaultMeshes(), 0);
        RenderInterface::BeginFrame();
        ASSERT_EQ(GeometryBuffer::FlushAllocFlags(), 0);
        GeometryBuffer::RewindScratchArrays();
        m_savedCamera = s_currentCamera;
        m_scene = std::make_unique<Scene>();
        newFrame();
        m_started = true;
    }

    // Releases in the reverse order of startEngine, since later steps may rest on earlier ones.
    // The checks are EXPECT rather than ASSERT, so one failed release does not skip the rest.
    void TearDown() override
    {
        using namespace Framework;
        using namespace Framework::Rendering;
        if (!m_started)
            return;
        s_currentCamera = m_savedCamera;
        // An ASSERT that fails inside drawDepth's loop returns with this flag still on.
        RenderInterface::s_doubleSided = false;
        GeometryBuffer::FreeScratchArrays();
        // Slots are process-wide: the next test starts with all 16 free.
        for (UInt32 i = 0; i < m_scene->m_lights.m_count; ++i)
            Scene::ReleaseShadowMap(m_scene->m_lights.m_objects[i].m_id);
        // Only after the loop above, which reads the light ids out of the scene.
        m_scene.reset();
        newFrame();
        EXPECT_EQ(Scene::DestroyDefaultMeshes(), 0);
        EXPECT_EQ(GeometryBuffer::DestroyBuffers(), 0);
        EXPECT_EQ(SamplerState::DestroyDefaultSamplerStates(), 0);
        EXPECT_EQ(VertexDataStore::Destroy(), 0);
        EXPECT_EQ(Terminate(), 0);
        // These settings get fixed values instead of saved ones, so whatever a test set them to
        // does not carry over.
        GeometryBuffer::s_allocFlags = 0xF;
        GeometryBuffer::s_maxLightCountPerTile = 256;
        GeometryBuffer::s_hasZBins = 1;
        GeometryBuffer::s_hasDepthBounds = 1;
        Application& application = GetTestApplication();
        application.m_windowWidth = m_savedWidth;
        application.m_windowHeight = m_savedHeight;
    }

    // The frame's light tables start empty, as the application's new-frame step leaves them.
    static void newFrame()
    {
        Framework::g_frameShadowLights.clear();
        Framework::g_frameDirectionalLights.clear();
        Framework::g_frameAreaLights.clear();
    }

    // Up is fixed at +y, so the line from eye to target must not be vertical. update() comes last,
    // when every camera field holds its new value.
    static void setCamera(const glm::vec3& eye, const glm::vec3& target, float aspect)
    {
        using namespace Framework;
        Rendering::s_currentCamera.m_type = Camera::CAMERA_TYPE_PERSPECTIVE;
        Rendering::s_currentCamera.m_flags = 0;
        Rendering::s_currentCamera.m_eye = eye;
        Rendering::s_currentCamera.m_target = target;
        Rendering::s_currentCamera.m_up = glm::vec3(0.0f, 1.0f, 0.0f);
        Rendering::s_currentCamera.m_aspectRatio = aspect;
        Rendering::s_currentCamera.m_fieldOfView = 0.9f;
        Rendering::s_currentCamera.m_near = 0.1f;
        Rendering::s_currentCamera.m_far = 50.0f;
        Rendering::Internal::ViewConstants::GetInstance().update();
    }

    // Each instance gets a transform of its own, so one mesh can be placed many times with
    // different matrices.
    Framework::ObjectRef<Framework::Instance> addInstance(Framework::ObjectRef<Framework::Mesh> mesh, const glm::mat4& matrix)
    {
        using namespace Framework;
        ObjectRef<Transform> transform = m_scene->createObject<Transform>();
        transform->m_matrix = matrix;
        ObjectRef<Instance> instance = m_scene->createObject<Instance>();
        instance->m_mesh = mesh;
        instance->m_transform = transform;
        return instance;
    }

    // The inverse of a view matrix places the light at position with its local -z axis along
    // direction.
    Framework::Light& addLight(Framework::Light::Type type, const glm::vec3& position, float radius,
                               const glm::vec3& direction = glm::vec3(0.0f, 0.0f, -1.0f))
    {
        using namespace Framework;
        ObjectRef<Light> light = m_scene->createObject<Light>();
        light->m_type = type;
        // lookAt breaks down when up is parallel to the direction: for (0, -1, 0) |y| is 1, so x
        // serves as up. The 0.5 is compared with y as passed in, so direction should have unit
        // length; (0, 0.3, 0) would keep y as up and give an unusable matrix.
        const glm::vec3 up = std::abs(direction.y) > 0.5f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
        light->m_matrix = glm::inverse(glm::lookAt(position, position + direction, up));
        light->m_innerRadius = 0.0f;
        light->m_outerRadius = radius;
        light->m_color = glm::vec3(1.0f);
        return *light.get();
    }

    // The depth pre-pass of every visible instance into GBUFFER_DEPTH, drawn from both sides.
    void drawDepth()
    {
        using namespace Framework;
        using namespace Framework::Rendering;
        // Visibility is judged with s_currentCamera, so setCamera has to come before this call.
        RenderInstance* instances = nullptr;
        UInt32 count = 0;
        ASSERT_EQ(CaptureVisibleInstances(*m_scene, s_currentCamera, instances, count), 0);
        UInt32 segmentCount = 0;
        RenderSegment* segments = BuildRenderSegments(instances, count, segmentCount);
        // Taken before any state below changes, so that restore() at the end brings back what the
        // caller had.
        const RenderStateSnapshot snapshot;
        glClearDepth(1.0);
        // Set ahead of Clear so that the clear runs under the depth pass's state, not the
        // caller's.
        RenderInterface::s_graphicsPipelineState = GeometryBuffer::s_depthNormalPipelineState;
        ASSERT_EQ(RenderInterface::Clear(RenderInterface::CLEAR_MASK_COLOR_BUFFER_BIT |
                                         RenderInterface::CLEAR_MASK_DEPTH_BUFFER_BIT),
                  0);
        GeometryBufferProgram& program = g_geometryBufferProgram;
        RenderInterface::s_doubleSided = true;
        for (UInt32 s = 0; s < segmentCount; ++s)
        {
            const RenderSegment& segment = segments[s];
            // One draw command and one MeshData per instance of the segment: a segment of 3
            // instances starting at 5 takes 3 of each, and the context below carries the 5 as its
            // offset into instances.
            const BufferRange drawCommands = RenderInterface::AllocateDrawCommands(segment.getCount());
            const BufferRange meshData = RenderInterface::AllocateConstantBuffer<MeshData>(segment.getCount());
            PreviousMeshDataContext previous{instances, segment.getStart(), nullptr, false};
            ASSERT_EQ(GeometryBuffer::WriteDepthPassCommands(drawCommands, meshData, previous), 0);
            RenderInterface::s_graphicsPipelineState = GeometryBuffer::s_depthNormalPipelineState;
            RenderInterface::s_program = &program;
            // Binds just the range allocated for this segment, so it has to be repeated before
            // each Submit.
            program.setResource(program.MeshDataBuffer,
                                ShaderResourceAccess{meshData.m_texture, nullptr, 0, meshData.m_start, meshData.m_count});
            ASSERT_EQ(RenderInterface::Submit(drawCommands), 0);
        }
        RenderInterface::s_doubleSided = false;
        program.reflect();
        snapshot.restore();
    }

    std::unique_ptr<Framework::Scene> m_scene;
    Framework::Camera m_savedCamera;
    Framework::UInt32 m_savedWidth = 0;
    Framework::UInt32 m_savedHeight = 0;
    bool m_started = false;
};
} // namespace ZorvaTest
