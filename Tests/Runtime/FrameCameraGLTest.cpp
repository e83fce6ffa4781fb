// The frame's camera as the systems see it: on a cut between two cameras, the first frame after
// it refines the terrain and sorts the particles for the new camera, not for the old shot.

#include "Framework/Application.h"
#include "Framework/Geometry/TerrainMeshGenerator.h"
#include "Framework/Particles/ParticleBuffers.h"
#include "Framework/Particles/ParticleRecords.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/ViewConstants.h"
#include "Framework/Runtime/CompositingNodes.h"
#include "Framework/Runtime/GeneratedGeometryNodes.h"
#include "Framework/Runtime/ParticleNodes.h"
#include "Framework/Runtime/SceneNodes.h"

#include "Support/LogCapture.h"
#include "Support/NodeTestKit.h"
#include "Support/ReadBack.h"
#include "../Scene/VertexStoreGLFixture.h"

#include <GL/glew.h>
#include <glm/ext/matrix_transform.hpp>
#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

using namespace Framework;
using namespace Framework::Runtime;

namespace
{
// The vertex store holds the terrain's patches.
class FrameCameraGL : public ZorvaTest::VertexStoreGLFixture
{
protected:
    void SetUp() override
    {
        VertexStoreGLFixture::SetUp();
        m_savedCamera = Rendering::s_currentCamera;
        m_kit = std::make_unique<ZorvaTest::NodeTestRuntime>();
    }

    void TearDown() override
    {
        m_kit.reset();
        glFinish();
        Rendering::RenderInterface::EndFrame();
        Rendering::s_currentCamera = m_savedCamera;
        VertexStoreGLFixture::TearDown();
    }

    // One frame of the runtime at `frame`, then the frame boundary as the main loop makes it.
    void run(double frame)
    {
        ZorvaTest::LogCapture log;
        ASSERT_EQ(m_kit->runFrame(frame), 0);
        EXPECT_EQ(log.failureCount(), 0u) << ::testing::PrintToString(log.messages());
        glFinish();
        Rendering::RenderInterface::EndFrame();
        ++Application::GetInstance().m_frameIndex;
        Rendering::RenderInterface::BeginFrame();
    }

    // A camera node active over the timeline frames [first, last], at `eye` and turned `yaw`
    // degrees about Y from looking down -Z.
    CameraNode* addCamera(const NodeBase& linkTarget, Int32 first, Int32 last, glm::vec3 eye, float yaw)
    {
        auto* camera = m_kit->create<CameraNode>();
        EXPECT_NE(camera, nullptr);
        if (camera == nullptr)
            return nullptr;
        m_kit->connect(*camera, linkTarget);
        m_kit->recordOf(*camera).m_firstRange = {0, first, last};
        camera->m_translate = eye;
        camera->m_rotate = glm::vec3(0.0f, yaw, 0.0f);
        return camera;
    }

    std::unique_ptr<ZorvaTest::NodeTestRuntime> m_kit;
    Camera m_savedCamera;
};

// The level of the terrain patch over the point (x, z), or -1 when none covers it.
int PatchLevelAt(const Vector<Geometry::TerrainPatch>& patches, float x, float z)
{
    for (const Geometry::TerrainPatch& patch : patches)
        if (patch.m_minX <= x && x <= patch.m_maxX && patch.m_minZ <= z && z <= patch.m_maxZ)
            return int(patch.m_level);
    return -1;
}
} // namespace

// Camera A looks at the origin from (60, 4, 60) until frame 9; from frame 10 on, camera B looks
// at it from the opposite corner. The terrain splits down to level 3 only under the camera (a
// threshold of 4 leaves the far quarters at level 1); the particles, a cloud round the origin,
// run back to front in opposite orders for the two.
TEST_F(FrameCameraGL, TheFirstFrameAfterACutRefinesTheTerrainAndSortsTheParticlesForTheNewCamera)
{
    const glm::vec3 eyeA(60.0f, 4.0f, 60.0f), eyeB(-60.0f, 4.0f, -60.0f);
    auto* root = m_kit->create<TransformNode>();
    ASSERT_NE(root, nullptr);
    ASSERT_NE(addCamera(*root, 0, 9, eyeA, 45.0f), nullptr);
    ASSERT_NE(addCamera(*root, 10, INT32_MAX, eyeB, -135.0f), nullptr);

    auto* terrain = m_kit->create<TerrainNode>();
    ASSERT_NE(terrain, nullptr);
    m_kit->connect(*terrain, *root);
    terrain->m_maxLodCount = 3;
    terrain->m_lodThreshold = 4.0f;

    auto* system = m_kit->create<ParticleSystemNode>();
    ASSERT_NE(system, nullptr);
    m_kit->connect(*system, *root);
    system->m_maxParticleCount = 512;
    system->m_sortParticles = true;
    auto* emitter = m_kit->create<ShapeParticleEmitter>();
    ASSERT_NE(emitter, nullptr);
    m_kit->connect(*emitter, *system);
    emitter->m_emissionRate = 2400.0f; // 100 a frame at 24 frames a second
    emitter->m_life = 100.0f;
    emitter->m_lifeVariance = 0.0f;
    emitter->m_scale = glm::vec3(10.0f);

    for (int frame = 1; frame <= 10; ++frame)
        ASSERT_NO_FATAL_FAILURE(run(double(frame)));

    const Camera& current = Rendering::s_currentCamera;
    ASSERT_LT(glm::length(current.m_eye - eyeB), 1e-3f) << "the new camera is the frame's";

    const Geometry::TerrainMeshGenerator* generator = terrain->m_generator.m_component.m_component;
    ASSERT_NE(generator, nullptr);
    EXPECT_EQ(PatchLevelAt(generator->m_patches, eyeB.x, eyeB.z), 3) << "finest under the new camera";
    EXPECT_EQ(PatchLevelAt(generator->m_patches, eyeA.x, eyeA.z), 1) << "coarse under the old one";

    Particles::ParticleBuffers& buffers = *system->m_emitter.get()->getParticleBuffers();
    const UInt32 count = ZorvaTest::ReadBackBuffer<UInt32>(buffers.m_aliveListCountBuffer).at(0);
    ASSERT_GE(count, 100u);
    std::vector<UInt32> sorted = ZorvaTest::ReadBackBuffer<UInt32>(buffers.m_sortedAliveListBuffer);
    ASSERT_GE(sorted.size(), count);
    sorted.resize(count);
    const std::vector<Particles::ParticlePosition> positions =
        ZorvaTest::ReadBackBuffer<Particles::ParticlePosition>(buffers.m_positionBuffer);
    const glm::mat4 view = glm::lookAt(current.m_eye, current.m_target, current.m_up);
    std::vector<float> viewZ;
    for (const UInt32 particle : sorted)
    {
        ASSERT_LT(particle, positions.size());
        viewZ.push_back((view * glm::vec4(positions[particle].m_position, 1.0f)).z);
    }
    EXPECT_LT(viewZ.front(), viewZ.back()) << "the farthest first, the nearest last";
    for (UInt32 k = 1; k < count; ++k)
        ASSERT_LE(viewZ[k - 1], viewZ[k] + 1e-4f) << "farthest from the new camera first, at " << k;
}
