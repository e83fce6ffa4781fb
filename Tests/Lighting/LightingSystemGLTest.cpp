// The lighting system's shared GPU resources: photon storage that only grows, and the resources
// each requirement bit builds in its frame and frees in the first frame without it.

#include "Framework/Lighting/LightingSystem.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/Scene.h"

#include "Rendering/ProgramTestSupport.h"
#include "Support/LogCapture.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <memory>

using namespace Framework;
using namespace Framework::Lighting;

namespace
{
// A photon-casting light's share of the frame's budget, as photon mapping's update adds it.
UInt32 g_photonBudget = 0;

// The constructor is only declared here because its body needs the type record, and the record,
// which sits in namespace Framework below, needs this type declared first.
struct PhotonCaster : LightingComponentBase
{
    explicit PhotonCaster(LightingSystem* system);
    ErrorCode update(Scene&) override
    {
        // Adds to the count instead of setting it, so several casters would sum. The test expects
        // exactly this frame's budget afterwards, 400 and not 1400 in the second frame, so the
        // system has to start the count anew before components update.
        m_lightingSystem->m_maxPhotonCount += g_photonBudget;
        return ERROR_CODE_NONE;
    }
};
} // namespace

namespace Framework
{
FW_NAMED_TYPE_RECORD(PhotonCaster, "ZorvaTest::PhotonCaster");
} // namespace Framework

namespace
{
PhotonCaster::PhotonCaster(LightingSystem* system) : LightingComponentBase(&GetTypeRecord<PhotonCaster>(), system) {}

class LightingResources : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZorvaTest::GetTestApplication();
        ASSERT_EQ(Rendering::Initialize(64, 64, 1u << 20), 0);
        ASSERT_EQ(Rendering::VertexDataStore::Create(1u << 12, 1u << 12, 16, 16), 0);
        ASSERT_EQ(Rendering::GeometryBuffer::CreateBuffers(32, 32), 0);
        Rendering::RenderInterface::BeginFrame();
    }
    void TearDown() override
    {
        // The system is a member and is destroyed only after TearDown, so its GPU resources are
        // released by hand here, while the rendering layer still exists. The shutdown below then
        // undoes SetUp in reverse order.
        m_system.release();
        EXPECT_EQ(Rendering::GeometryBuffer::DestroyBuffers(), 0);
        EXPECT_EQ(Rendering::VertexDataStore::Destroy(), 0);
        EXPECT_EQ(Rendering::Terminate(), 0);
    }

    // A frame of the system: the runtime zeroes the bits, the nodes raise theirs, then the
    // update and pre-draw phases.
    void runFrame(UInt32 requirements)
    {
        // Assigns the bits rather than adding to them, so a bit from the previous call never
        // carries over into this frame.
        m_system.m_requirements = requirements;
        ASSERT_EQ(m_system.update(*m_scene, 0.0f), 0);
        ASSERT_EQ(m_system.preDraw(*m_scene), 0);
        glFinish();
    }

    UInt32 photonCounter()
    {
        UInt32 value = 0;
        glGetNamedBufferSubData(m_system.m_photonCountBuffer.m_buffer, 0, sizeof(value), &value);
        return value;
    }
    void setPhotonCounter(UInt32 value)
    {
        glNamedBufferSubData(m_system.m_photonCountBuffer.m_buffer, 0, sizeof(value), &value);
    }

    // Declared before the system so that it is destroyed after it: members go in reverse order.
    std::unique_ptr<Scene> m_scene = std::make_unique<Scene>();
    LightingSystem m_system;
};
} // namespace

// The frames run in one system and build on each other: the expected capacity is the largest
// budget so far, 1000, 1000, 1000, 2500, 2500, and the buffer is replaced just in the two frames
// that raise it.
TEST_F(LightingResources, ThePhotonBufferGrowsToTheBudgetAndNeverShrinks)
{
    ASSERT_NE(m_system.createComponent<PhotonCaster>(), nullptr);
    struct Frame
    {
        UInt32 budget;
        UInt32 capacity;
        bool recreated;
        bool counterCleared;
    };
    const Frame frames[] = {
        {1000, 1000, true, true}, {400, 1000, false, true}, {1000, 1000, false, true},
        {2500, 2500, true, true}, {0, 2500, false, false},
    };
    // Zero is never the name of a GL buffer object, so the first frame's buffer counts as
    // recreated.
    UInt32 buffer = 0;
    for (const Frame& frame : frames)
    {
        SCOPED_TRACE(frame.budget);
        g_photonBudget = frame.budget;
        // Plants 77 so that a cleared counter can be told from an untouched one. Only the budget
        // of 0 leaves it at 77; the first frame has no buffer to write to yet.
        if (m_system.m_photonCountBuffer.isCreated())
            setPhotonCounter(77);
        runFrame(0);
        EXPECT_EQ(m_system.m_maxPhotonCount, frame.budget);
        EXPECT_EQ(m_system.m_photonBuffer.getCapacity(), frame.capacity);
        EXPECT_EQ(m_system.m_photonBuffer.m_buffer != buffer, frame.recreated);
        buffer = m_system.m_photonBuffer.m_buffer;
        ASSERT_TRUE(m_system.m_photonCountBuffer.isCreated());
        EXPECT_EQ(m_system.m_photonCountBuffer.getCapacity(), 1u);
        EXPECT_EQ(photonCounter(), frame.counterCleared ? 0u : 77u);
    }
}

TEST_F(LightingResources, EachRequirementBuildsItsResourceOnlyInTheFramesThatAskForIt)
{
    using Rendering::Texture2D;
    runFrame(LightingSystem::REQUIREMENT_ACCELERATION_STRUCTURE);
    EXPECT_GT(m_system.m_triangleStream.getCapacity(), 0u) << "the stream is made for the build";
    EXPECT_EQ(m_system.m_accelerationStructure.m_builtTriangleStream, &m_system.m_triangleStream);
    EXPECT_GT(m_system.m_accelerationStructure.getMemoryUsage(), 0u);
    runFrame(LightingSystem::REQUIREMENT_ACCELERATION_STRUCTURE);
    EXPECT_EQ(m_system.m_accelerationStructure.m_builtTriangleStream, &m_system.m_triangleStream);

    // The depth hierarchy's texture goes with its bit, and nothing else of the frame's needs.
    Texture2D& chain = m_system.m_hzb.m_depthBuffer;
    // Made by hand so that the frames below have a handle to watch: it must outlast a frame with
    // the depth bit and be gone after one without.
    ASSERT_EQ(chain.create(32, 32, Rendering::TEXEL_FORMAT_R32F, 6), 0);
    runFrame(LightingSystem::REQUIREMENT_DEPTH_HIERARCHY);
    EXPECT_NE(chain.m_handle, 0u);
    EXPECT_EQ(m_system.m_triangleStream.getCapacity(), 0u) << "no request: the stream is destroyed";
    EXPECT_EQ(m_system.m_accelerationStructure.m_builtTriangleStream, nullptr);
    EXPECT_EQ(m_system.m_accelerationStructure.getMemoryUsage(), 0u);

    runFrame(0);
    EXPECT_EQ(chain.m_handle, 0u);

    // A raytraced collider node raises the bit with no lighting component at all.
    runFrame(LightingSystem::REQUIREMENT_ACCELERATION_STRUCTURE);
    EXPECT_GT(m_system.m_triangleStream.getCapacity(), 0u);
    EXPECT_EQ(m_system.m_accelerationStructure.m_builtTriangleStream, &m_system.m_triangleStream);
}
