// The draw order, segment cutting and the per-frame scratch arrays.

#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/RenderPass.h"
#include "Framework/Rendering/RenderSegment.h"
#include "Framework/Scene/RenderInstance.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/ShaderRegistries.h"

#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
class TestPass final : public RenderPass
{
public:
    explicit TestPass(UInt32 flags) : RenderPass(&GetTypeRecord<RenderPass>(), flags) {}
    ErrorCode draw(const RenderInstance*, UInt32) override { return 0; }
};

// Two passes past the registered ones, registered on first use: one drawn after the alpha
// resolve (no GBUFFER flag) and a GBUFFER pass with a larger index than it.
TestPass& SecondLoopPass()
{
    static TestPass s_pass(0);
    return s_pass;
}
TestPass& LateGBufferPass()
{
    SecondLoopPass();
    static TestPass s_pass(RENDER_PASS_FLAG_GBUFFER);
    return s_pass;
}

RenderInstance Make(UInt32 pass, Int32 meshId = -1, Int32 materialId = -1, UInt32 flags = 0)
{
    RenderInstance instance{};
    instance.m_renderPass = Int32(pass);
    instance.m_meshId = meshId;
    instance.m_materialId = materialId;
    instance.m_flags = flags;
    return instance;
}

RenderInstance WithId(RenderInstance instance, Int32 id)
{
    instance.m_instanceId = id;
    return instance;
}

// Mesh ids 2 and 4 have dissolve shaders, 6 a terrain shader; materials 3 and 4 have shaders,
// 7 borrows material 3's, and 5 has an entry whose snippet was never made.
class RenderSegments : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(Framework::Internal::CreateShaderRegistries(), 0);
        for (const UInt32 mesh : {2u, 4u})
        {
            ASSERT_TRUE(Scene::AttachDissolveShader(mesh));
            ASSERT_EQ(Scene::GetDissolveShader(mesh)->create("void main(in Surface s, inout float o) {}\r\n"), 0);
        }
        ASSERT_TRUE(Scene::AttachTerrainShader(6));
        ASSERT_EQ(Scene::GetTerrainShader(6)->create("float main(in vec2 uv) { return 1.0f; }\r\n"), 0);
        for (const UInt32 material : {3u, 4u})
        {
            ASSERT_TRUE(Scene::AttachMaterialShader(material));
            ASSERT_EQ(Scene::GetMaterialShader(material)->create("void main(in Surface s, inout Material m) {}\r\n"), 0);
        }
        ASSERT_TRUE(Scene::AssignMaterialShader(7, 3));
        ASSERT_TRUE(Scene::AttachMaterialShader(5));
        GeometryBuffer::RewindScratchArrays();
    }
    void TearDown() override
    {
        Rendering::Internal::SetScratchAllocator(nullptr);
        Framework::Internal::DestroyShaderRegistries();
    }

    struct Expected
    {
        UInt32 start, count;
        RenderPass* pass;
    };
    static void ExpectSegments(std::vector<RenderInstance>& instances, const std::vector<Expected>& expected)
    {
        UInt32 count = 99;
        const RenderSegment* segments = BuildRenderSegments(instances.data(), UInt32(instances.size()), count);
        ASSERT_EQ(count, expected.size());
        ASSERT_NE(segments, nullptr);
        for (UInt32 i = 0; i < count; ++i)
        {
            EXPECT_EQ(segments[i].getStart(), expected[i].start) << "segment " << i;
            EXPECT_EQ(segments[i].getCount(), expected[i].count) << "segment " << i;
            EXPECT_EQ(segments[i].getRenderPass(), expected[i].pass) << "segment " << i;
            EXPECT_EQ(segments[i].m_typeRecord, &GetTypeRecord<RenderSegment>());
        }
        for (UInt32 i = 1; i < instances.size(); ++i)
            EXPECT_FALSE(Rendering::Internal::IsDrawnBefore(instances[i], instances[i - 1])) << "instance " << i;
    }
};

// Counts the scratch storage asked of the heap; refuses once `m_refuseFrom` calls were served.
struct CountingAllocator
{
    static inline UInt32 s_calls = 0;
    static inline UInt32 s_refuseFrom = ~0u;
    static inline size_t s_lastBytes = 0;
    static void* Allocate(size_t bytes)
    {
        s_lastBytes = bytes;
        return s_calls++ >= s_refuseFrom ? nullptr : std::malloc(bytes);
    }
    static void Install(UInt32 refuseFrom = ~0u)
    {
        s_calls = 0;
        s_refuseFrom = refuseFrom;
        s_lastBytes = 0;
        Rendering::Internal::SetScratchAllocator(&Allocate);
    }
};
} // namespace

// Each key decides only when all the keys before it are equal; entries compare by identity, so a
// borrowed shader equals its owner's and a snippet never made equals no shader at all.
TEST_F(RenderSegments, SixKeyDrawOrder)
{
    const UInt32 late = LateGBufferPass().m_index, second = SecondLoopPass().m_index;
    const UInt32 doubleSided = RENDER_INSTANCE_FLAG_DOUBLE_SIDED;
    struct Case
    {
        const char* name;
        RenderInstance a, b;
        bool aBeforeB, bBeforeA;
    };
    const Case cases[] = {
        {"GBUFFER pass before one without, whatever the index", Make(late), Make(second), true, false},
        {"smaller pass index", Make(0), Make(1), true, false},
        {"no dissolve shader first", Make(0, 1), Make(0, 2), true, false},
        {"dissolve entries by address", Make(0, 2), Make(0, 4), true, false},
        {"no material shader first", Make(0, -1, 1), Make(0, -1, 3), true, false},
        {"material entries by address", Make(0, -1, 3), Make(0, -1, 4), true, false},
        {"a borrowed shader is its owner's", Make(0, -1, 3), Make(0, -1, 7), false, false},
        {"a snippet never made is no shader", Make(0, -1, 5), Make(0, -1, -1), false, false},
        {"no terrain shader first", Make(0, 1), Make(0, 6), true, false},
        {"single-sided first", Make(0), Make(0, -1, -1, doubleSided), true, false},
        {"pass decides before the rest", Make(0, 4, 4, doubleSided), Make(1), true, false},
        {"dissolve decides before material", Make(0, 2, 4, doubleSided), Make(0, 4, 3), true, false},
        {"equal on all six keys", Make(1, 2, 3, doubleSided), Make(1, 2, 7, doubleSided), false, false},
        {"then by instance id", WithId(Make(1, 2, 3, doubleSided), 5), WithId(Make(1, 2, 7, doubleSided), 9), true, false},
        {"the keys before the id", WithId(Make(0, -1, -1, doubleSided), 1), WithId(Make(0), 9), false, true},
        {"no id (-1) last", WithId(Make(0), -1), WithId(Make(0), 9), false, true},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Rendering::Internal::IsDrawnBefore(c.a, c.b), c.aBeforeB) << c.name;
        EXPECT_EQ(Rendering::Internal::IsDrawnBefore(c.b, c.a), c.bBeforeA) << c.name;
    }
}

TEST_F(RenderSegments, SegmentCases)
{
    RenderPass* defaultPass = &DefaultRenderPass::s_renderPass;
    RenderPass* water = &WaterShaderRenderPass::s_renderPass;
    RenderPass* second = &SecondLoopPass();
    const UInt32 doubleSided = RENDER_INSTANCE_FLAG_DOUBLE_SIDED;

    UInt32 count = 99;
    EXPECT_EQ(BuildRenderSegments(nullptr, 0, count), nullptr);
    EXPECT_EQ(count, 0u);

    std::vector<RenderInstance> one = {Make(1)};
    ExpectSegments(one, {{0, 1, water}});

    // Alternating materials come together, one run per shader; without shaders they are one run.
    std::vector<RenderInstance> shaded = {Make(0, -1, 4), Make(0, -1, 3), Make(0, -1, 4), Make(0, -1, 3)};
    ExpectSegments(shaded, {{0, 2, defaultPass}, {2, 2, defaultPass}});
    std::vector<RenderInstance> plain = {Make(0, -1, 1), Make(0, -1, 2), Make(0, -1, 1), Make(0, -1, 5)};
    ExpectSegments(plain, {{0, 4, defaultPass}});

    // A run's records come out in one order whatever order the capture's workers left them in.
    for (const std::vector<Int32>& ids : {std::vector<Int32>{7, 3, 9, 1}, std::vector<Int32>{1, 9, 3, 7}})
    {
        std::vector<RenderInstance> run;
        for (const Int32 id : ids)
            run.push_back(WithId(Make(0, -1, 2), id));
        ExpectSegments(run, {{0, 4, defaultPass}});
        const Int32 sorted[4] = {1, 3, 7, 9};
        for (UInt32 i = 0; i < run.size(); ++i)
            EXPECT_EQ(run[i].m_instanceId, sorted[i]) << "place " << i;
    }

    std::vector<RenderInstance> sided = {Make(0, -1, -1, doubleSided), Make(0)};
    ExpectSegments(sided, {{0, 1, defaultPass}, {1, 1, defaultPass}});
    EXPECT_EQ(sided[0].m_flags, 0u);

    // The pass without GBUFFER goes last; an index past the registry draws with the default pass.
    std::vector<RenderInstance> passes = {Make(second->m_index), Make(1), Make(200), Make(0), Make(1)};
    ExpectSegments(passes, {{0, 2, defaultPass}, {2, 2, water}, {4, 1, second}});
}

namespace
{
// `count` instances with pairwise different keys (dissolve, material and sidedness vary).
std::vector<RenderInstance> DistinctRuns(UInt32 count)
{
    const Int32 meshes[3] = {1, 2, 4};
    const Int32 materials[3] = {-1, 3, 4};
    std::vector<RenderInstance> instances;
    for (UInt32 i = 0; i < count; ++i)
        instances.push_back(Make(0, meshes[i % 3], materials[(i / 3) % 3], (i / 9) & 1u));
    return instances;
}
} // namespace

// Segment storage starts at one per registered pass and grows by half as often as needed.
TEST_F(RenderSegments, ManyRunsGrowTheStorage)
{
    std::vector<RenderInstance> instances = DistinctRuns(18);
    std::vector<RenderInstance> doubled = instances;
    doubled.insert(doubled.end(), instances.begin(), instances.end());
    UInt32 count = 0;
    const RenderSegment* segments = BuildRenderSegments(doubled.data(), UInt32(doubled.size()), count);
    ASSERT_NE(segments, nullptr);
    ASSERT_EQ(count, 18u);
    for (UInt32 i = 0; i < count; ++i)
    {
        EXPECT_EQ(segments[i].getStart(), 2 * i);
        EXPECT_EQ(segments[i].getCount(), 2u);
        EXPECT_FALSE(Rendering::Internal::IsDrawnBefore(doubled[2 * i], doubled[2 * i + 1]));
        if (i > 0)
        {
            EXPECT_TRUE(Rendering::Internal::IsDrawnBefore(doubled[2 * i - 1], doubled[2 * i]));
        }
    }
}

// When the storage cannot grow, the segments built so far come back and the rest is reported.
TEST_F(RenderSegments, InstancesThatFitNoSegmentAreReported)
{
    GeometryBuffer::FreeScratchArrays();
    CountingAllocator::Install(1); // the first storage, then nothing
    const UInt32 passCount = RenderPass::GetRenderPassCount();
    std::vector<RenderInstance> instances = DistinctRuns(passCount + 2);
    ZorvaTest::LogCapture log;
    UInt32 count = 0;
    const RenderSegment* segments = BuildRenderSegments(instances.data(), UInt32(instances.size()), count);
    ASSERT_NE(segments, nullptr);
    ASSERT_EQ(count, passCount);
    EXPECT_EQ(segments[count - 1].getStart(), passCount - 1);
    ASSERT_EQ(log.failureCount(), 1u);
    EXPECT_EQ(log.reports()[0].code, ERROR_CODE_OUT_OF_MEMORY);
    EXPECT_TRUE(log.contains("are not drawn")) << ::testing::PrintToString(log.messages());
}

TEST_F(RenderSegments, NoStorageGivesNoSegments)
{
    GeometryBuffer::FreeScratchArrays();
    CountingAllocator::Install(0);
    std::vector<RenderInstance> instances = {Make(0)};
    UInt32 count = 99;
    EXPECT_EQ(BuildRenderSegments(instances.data(), 1, count), nullptr);
    EXPECT_EQ(count, 0u);
}

// Arrays handed out in a frame come back in the next, newest first, with their storage.
TEST_F(RenderSegments, ScratchArraysComeBackNewestFirst)
{
    GeometryBuffer::FreeScratchArrays();
    CountingAllocator::Install();
    RenderInstance* first[3];
    for (RenderInstance*& array : first)
        array = AllocateRenderInstances(4);
    EXPECT_NE(first[0], first[1]);
    EXPECT_NE(first[1], first[2]);
    EXPECT_NE(first[0], first[2]);
    EXPECT_EQ(CountingAllocator::s_calls, 3u);

    GeometryBuffer::RewindScratchArrays();
    EXPECT_EQ(AllocateRenderInstances(4), first[2]);
    EXPECT_EQ(AllocateRenderInstances(1), first[1]);
    EXPECT_EQ(AllocateRenderInstances(0), first[0]);
    EXPECT_EQ(CountingAllocator::s_calls, 3u);

    // A fourth array in that frame is a new block; room for one record when asked for none.
    EXPECT_NE(AllocateRenderInstances(0), nullptr);
    EXPECT_EQ(CountingAllocator::s_lastBytes, sizeof(RenderInstance));
    GeometryBuffer::FreeScratchArrays();
}

// The scene's array grows with half as much again and keeps its storage while it fits; a refused
// growth gives null and keeps the old storage for the next frame.
TEST_F(RenderSegments, SceneArraysGrowByHalf)
{
    GeometryBuffer::FreeScratchArrays();
    CountingAllocator::Install();
    auto scene = std::make_unique<Scene>();
    for (UInt32 i = 0; i < 100; ++i)
        ASSERT_TRUE(scene->createObject<Instance>().isValid());
    RenderInstance* array = scene->allocateRenderInstances();
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(CountingAllocator::s_lastBytes, 150 * sizeof(RenderInstance));

    for (UInt32 i = 100; i < 150; ++i)
        ASSERT_TRUE(scene->createObject<Instance>().isValid());
    GeometryBuffer::RewindScratchArrays();
    EXPECT_EQ(scene->allocateRenderInstances(), array);
    EXPECT_EQ(CountingAllocator::s_calls, 1u);

    ASSERT_TRUE(scene->createObject<Instance>().isValid());
    CountingAllocator::s_refuseFrom = 1;
    GeometryBuffer::RewindScratchArrays();
    EXPECT_EQ(scene->allocateRenderInstances(), nullptr);
    GeometryBuffer::RewindScratchArrays();
    EXPECT_EQ(AllocateRenderInstances(150), array);

    CountingAllocator::s_refuseFrom = ~0u;
    GeometryBuffer::RewindScratchArrays();
    ASSERT_NE(scene->allocateRenderInstances(), nullptr);
    EXPECT_EQ(CountingAllocator::s_lastBytes, (151 + 76) * sizeof(RenderInstance));
    GeometryBuffer::FreeScratchArrays();
}
