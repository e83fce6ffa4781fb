// The acceleration build's capture: which instances it takes, how it spreads over the thread
// pool, and a refused scratch array. The GPU side of the build is in AccelerationStructureBuildGLTest.cpp.

#include "Framework/Lighting/LightingSystem.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/RenderPass.h"
#include "Framework/Rendering/RenderSegment.h"
#include "Framework/Scene/RenderInstance.h"
#include "Framework/Scene/Scene.h"
#include "Framework/ThreadPool.h"

#include "Support/LogCapture.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

using namespace Framework;
using namespace Framework::Lighting;

namespace
{
// A minimal pass: draw does nothing and reports success, and the G-buffer flag is the only one
// set, which leaves its instances out of the capture.
class PlainPass final : public Rendering::RenderPass
{
public:
    PlainPass() : RenderPass(&GetTypeRecord<RenderPass>(), Rendering::RENDER_PASS_FLAG_GBUFFER) {}
    ErrorCode draw(const Rendering::RenderInstance*, UInt32) override { return 0; }
};

// A pass whose instances are drawn but never ray traced, registered on first use.
UInt32 NotRaytracedPassIndex()
{
    // Constructed once and kept until the program exits, so the index stays valid for later tests.
    static PlainPass s_pass;
    return s_pass.m_index;
}

// Exercises captureInstances on the CPU: makeMesh and add fill a scene, the test runs the capture,
// and captured reads the resulting records back as instance ids.
class AccelerationCapture : public ::testing::Test
{
protected:
    void SetUp() override { Rendering::GeometryBuffer::RewindScratchArrays(); }
    void TearDown() override
    {
        // The allocator outlives the fixture, so one installed by a test is removed here before
        // the next test can allocate through it.
        Rendering::Internal::SetScratchAllocator(nullptr);
        Rendering::GeometryBuffer::FreeScratchArrays();
        // Expected to return 0 even when the test never created a pool.
        EXPECT_EQ(ThreadPool::Destroy(), 0);
    }

    ObjectRef<Mesh> makeMesh(UInt32 renderPass, UInt32 indexCount = 36)
    {
        ObjectRef<Mesh> mesh = m_scene->createObject<Mesh>();
        mesh->m_indexCount = indexCount;
        mesh->m_renderPass = renderPass;
        return mesh;
    }
    // Returns the id that the capture writes into the instance's record. The flags given replace
    // the defaults rather than add to them.
    UInt32 add(ObjectRef<Mesh> mesh, UInt32 flags = Instance().m_flags)
    {
        ObjectRef<Instance> instance = m_scene->createObject<Instance>();
        instance->m_mesh = mesh;
        instance->m_flags = flags;
        return instance->m_id;
    }
    std::multiset<Int32> captured() const
    {
        // A multiset ignores order but keeps repeats, so an instance captured twice makes the
        // comparison fail.
        std::multiset<Int32> ids;
        for (UInt32 i = 0; i < m_system.m_capturedInstanceCount.load(); ++i)
            ids.insert(m_system.m_capturedInstances[i].m_instanceId);
        return ids;
    }

    std::unique_ptr<Scene> m_scene = std::make_unique<Scene>();
    LightingSystem m_system;
};
} // namespace

TEST_F(AccelerationCapture, TakesOnlyDrawnInstancesOfRayTracedPasses)
{
    const ObjectRef<Mesh> mesh = makeMesh(0);
    const UInt32 taken = add(mesh);
    const UInt32 water = add(makeMesh(1));
    add(mesh, Instance::INSTANCE_FLAG_SHADOW_CASTER); // not part of ray tracing
    add(makeMesh(NotRaytracedPassIndex()));
    add(makeMesh(0, 0));                              // nothing to draw: no render pass
    add(mesh, Instance().m_flags | OBJECT_FLAG_HIDDEN);
    add({});                                          // no mesh

    ASSERT_EQ(m_system.captureInstances(*m_scene), 0);
    // Of the seven instances two remain, those with default flags, a mesh with indices, and pass 0
    // or 1.
    EXPECT_EQ(captured(), (std::multiset<Int32>{Int32(taken), Int32(water)}));
    for (UInt32 i = 0; i < m_system.m_capturedInstanceCount.load(); ++i)
        EXPECT_EQ(m_system.m_capturedInstances[i].m_indexCount, 36u);
}

TEST_F(AccelerationCapture, SixtyFourInstancesRunInlineAndSixtyFiveOnTwoGroups)
{
    ASSERT_EQ(ThreadPool::Create(4), 0);
    const ObjectRef<Mesh> mesh = makeMesh(0);
    std::multiset<Int32> all;
    for (int i = 0; i < 64; ++i)
        all.insert(Int32(add(mesh)));

    // Read after the scene is filled, so the difference counts only the jobs that the capture
    // wakes.
    UInt32 woken = ThreadPool::GetJobWakeCount();
    ASSERT_EQ(m_system.captureInstances(*m_scene), 0);
    EXPECT_EQ(ThreadPool::GetJobWakeCount(), woken) << "one group runs on the calling thread";
    EXPECT_EQ(captured(), all);

    // One more instance makes 65, which splits into a group of 64 and a group of 1.
    all.insert(Int32(add(mesh)));
    Rendering::GeometryBuffer::RewindScratchArrays();
    woken = ThreadPool::GetJobWakeCount();
    ASSERT_EQ(m_system.captureInstances(*m_scene), 0);
    EXPECT_EQ(ThreadPool::GetJobWakeCount(), woken + 2) << "two groups go to two workers";
    EXPECT_EQ(captured(), all) << "every instance exactly once";
}

// Over many groups, with dropped instances between the taken ones, the records come in the scene's
// order: the triangle stream (and every hit's triangle index) must not follow the workers' order.
TEST_F(AccelerationCapture, KeepsTheScenesOrderOverManyGroups)
{
    ASSERT_EQ(ThreadPool::Create(4), 0);
    const ObjectRef<Mesh> mesh = makeMesh(0);
    std::vector<Int32> taken;
    // At 64 instances a group, 3000 make 47 groups. The first drops 21 and keeps 43, so the second
    // group's records must start at index 43, which depends on the count before it.
    for (int i = 0; i < 3000; ++i)
    {
        if (i % 3 == 1)
            add(mesh, Instance::INSTANCE_FLAG_SHADOW_CASTER); // not part of ray tracing
        else
            taken.push_back(Int32(add(mesh)));
    }
    ASSERT_EQ(m_system.captureInstances(*m_scene), 0);
    std::vector<Int32> ids;
    for (UInt32 i = 0; i < m_system.m_capturedInstanceCount.load(); ++i)
        ids.push_back(m_system.m_capturedInstances[i].m_instanceId);
    EXPECT_EQ(ids, taken);
}

TEST_F(AccelerationCapture, AnEmptySceneCapturesNothingAndARefusedArrayFailsWithCode7)
{
    ASSERT_EQ(m_system.captureInstances(*m_scene), 0);
    // An empty scene still gets an array, which tells it apart from a refused allocation, where
    // the pointer is null.
    EXPECT_NE(m_system.m_capturedInstances, nullptr);
    EXPECT_EQ(m_system.m_capturedInstanceCount.load(), 0u);

    add(makeMesh(0));
    // Frees what the first capture allocated; otherwise the second could reuse it and never ask
    // the failing allocator.
    Rendering::GeometryBuffer::FreeScratchArrays();
    Rendering::Internal::SetScratchAllocator([](size_t) -> void* { return nullptr; });
    ZorvaTest::LogCapture log;
    EXPECT_EQ(m_system.captureInstances(*m_scene), ERROR_CODE_OUT_OF_MEMORY);
    EXPECT_EQ(m_system.m_capturedInstances, nullptr);
    EXPECT_EQ(m_system.m_capturedInstanceCount.load(), 0u);
    EXPECT_TRUE(log.contains("Unable to allocate the ray-traced instances of 1 instances"));
}
