// The render-pass registry and the per-instance draw encoding: commands and records written into
// plain memory, as the workers write them into the frame's rings.

#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/InstanceCapture.h"
#include "Framework/Rendering/RenderPass.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Scene/DynamicMeshes.h"
#include "Framework/Scene/RenderInstance.h"
#include "Framework/ThreadPool.h"

#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
constexpr UInt32 kUntouched = 0xABABABABu;

RenderInstance MakeInstance(Int32 meshId, UInt32 flags = 0)
{
    RenderInstance instance{};
    instance.m_flags = flags;
    instance.m_firstIndex = 100;
    instance.m_baseVertex = 200;
    instance.m_indexCount = 36;
    instance.m_opacity = 0.25f;
    instance.m_alphaTexture = 9;
    instance.m_meshId = meshId;
    instance.m_materialId = -1;
    for (UInt32 i = 0; i < 16; ++i)
    {
        instance.m_worldMatrix[i / 4][i % 4] = float(i + 1);
        instance.m_previousWorldMatrix[i / 4][i % 4] = float(i + 101);
    }
    return instance;
}

// Commands, records and a generated-mesh list for `count` instances, all filled with a marker.
struct Encoding
{
    explicit Encoding(const std::vector<RenderInstance>& instances)
        : m_commands(instances.size()), m_records(instances.size()), m_list(instances.size())
    {
        std::memset(static_cast<void*>(m_commands.data()), 0xAB, m_commands.size() * sizeof(DrawCommand));
        std::memset(static_cast<void*>(m_records.data()), 0xAB, m_records.size() * sizeof(MeshData));
        std::memset(static_cast<void*>(m_list.data()), 0xAB, m_list.size() * sizeof(GeneratedMeshDraw));
        m_encoding.m_instances = instances.data();
        m_encoding.m_drawCommands = m_commands.data();
        m_encoding.m_meshData = m_records.data();
        m_encoding.m_generatedMeshes = m_list.data();
        m_encoding.m_count = UInt32(instances.size());
    }

    std::vector<DrawCommand> m_commands;
    std::vector<MeshData> m_records;
    std::vector<GeneratedMeshDraw> m_list;
    Rendering::Internal::DrawEncoding m_encoding;
};

class DrawEncoding : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Mesh 5: dynamic geometry in use; 6: a record not used this frame; 7: used, no indices;
        // 8: generated on the GPU this frame.
        *g_dynamicMeshes.emplace(5) = DynamicMesh{1, 1, {64, 64, 1000, 2000, 48, 0}, {}};
        *g_dynamicMeshes.emplace(6) = DynamicMesh{0, 1, {64, 64, 1000, 2000, 48, 0}, {}};
        *g_dynamicMeshes.emplace(7) = DynamicMesh{1, 1, {64, 64, 1000, 2000, 0, 0}, {}};
        *g_generatedMeshes.emplace(8) = 3;
    }
    void TearDown() override
    {
        g_dynamicMeshes.clear();
        g_generatedMeshes.clear();
    }
};

// Host memory behind a buffer object that was never created on the GPU, as a ring range.
template <typename T>
struct HostRing
{
    explicit HostRing(UInt32 count) : m_records(count), m_buffer(sizeof(T), BUFFER_TARGET_SHADER_STORAGE)
    {
        m_buffer.m_mappedData = m_records.data();
    }
    ~HostRing() { m_buffer.m_mappedData = nullptr; }
    BufferRange range(UInt32 count, UInt32 wordsPerRecord = 1) { return {&m_buffer, 0, count * wordsPerRecord}; }

    std::vector<T> m_records;
    BufferBase m_buffer;
};

UInt32 Bits(float value)
{
    UInt32 bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}
} // namespace

TEST(RenderPassRegistry, DefaultAndWaterPassesRegisterBeforeMainInOrder)
{
    ASSERT_GE(RenderPass::GetRenderPassCount(), 2u);
    EXPECT_EQ(DefaultRenderPass::s_renderPass.m_index, 0u);
    EXPECT_EQ(WaterShaderRenderPass::s_renderPass.m_index, 1u);
    EXPECT_EQ(RenderPass::s_renderPasses[0], &DefaultRenderPass::s_renderPass);
    EXPECT_EQ(RenderPass::s_renderPasses[1], &WaterShaderRenderPass::s_renderPass);
    for (const RenderPass* pass : {static_cast<RenderPass*>(&DefaultRenderPass::s_renderPass),
                                   static_cast<RenderPass*>(&WaterShaderRenderPass::s_renderPass)})
    {
        EXPECT_EQ(pass->m_flags, 7u);
        EXPECT_EQ(pass->m_pipelineState, nullptr);
    }
    EXPECT_STREQ(DefaultRenderPass::s_renderPass.m_typeRecord->m_name, "Rendering::DefaultRenderPass");
    EXPECT_STREQ(WaterShaderRenderPass::s_renderPass.m_typeRecord->m_name, "Rendering::WaterShaderRenderPass");
    EXPECT_EQ(RenderPass::GetDefaultRenderPassIndex(), 0u);
}

// A render-pass index comes from node data: past the registry it still names a pass to draw with.
TEST(RenderPassRegistry, IndicesPastTheRegistryGiveTheDefaultPass)
{
    const UInt32 count = RenderPass::GetRenderPassCount();
    for (const UInt32 index : {count, count + 1, RenderPass::kMaxRenderPassCount, 0xFFFFFFFFu})
        EXPECT_EQ(RenderPass::GetRenderPass(index), &DefaultRenderPass::s_renderPass) << index;
    EXPECT_EQ(RenderPass::GetRenderPass(1), &WaterShaderRenderPass::s_renderPass);
}

TEST_F(DrawEncoding, CommandsComeFromTheInstanceOrItsDynamicMesh)
{
    const std::vector<RenderInstance> instances = {MakeInstance(-1), MakeInstance(5), MakeInstance(6), MakeInstance(7),
                                                   MakeInstance(8)};
    Encoding encoding(instances);
    for (UInt32 i = 0; i < instances.size(); ++i)
        Rendering::Internal::EncodeInstance(&encoding.m_encoding, i);

    struct Expected
    {
        UInt32 indexCount, firstIndex, baseVertex;
    };
    // The generated mesh's count is 0 until the GPU completes it: never another frame's count.
    const Expected expected[] = {{36, 100, 200}, {48, 1000, 2000}, {36, 100, 200}, {36, 100, 200}, {0, 100, 200}};
    for (UInt32 i = 0; i < instances.size(); ++i)
    {
        const DrawCommand& command = encoding.m_commands[i];
        EXPECT_EQ(command.m_indexCount, expected[i].indexCount) << "instance " << i;
        EXPECT_EQ(command.m_firstIndex, expected[i].firstIndex) << "instance " << i;
        EXPECT_EQ(command.m_baseVertex, expected[i].baseVertex) << "instance " << i;
        EXPECT_EQ(command.m_instanceCount, 1u);
        EXPECT_EQ(command.m_baseInstance, i);
    }
    ASSERT_EQ(encoding.m_encoding.m_generatedMeshCount.load(), 1u);
    EXPECT_EQ(encoding.m_list[0].m_position, 4u);
    EXPECT_EQ(encoding.m_list[0].m_generatedMeshIndex, 3u);
    EXPECT_EQ(encoding.m_list[1].m_position, kUntouched);
}

// The record's sixteen words: matrix columns with the translation in w, the ids copied bit for
// bit, the opacity negated for stochastic dissolve (zero too), the ray-traced flag as a float.
TEST_F(DrawEncoding, MeshDataRecordBytes)
{
    RenderInstance dissolving = MakeInstance(-1, RENDER_INSTANCE_FLAG_STOCHASTIC_DISSOLVE);
    RenderInstance transparent = MakeInstance(-1, RENDER_INSTANCE_FLAG_STOCHASTIC_DISSOLVE);
    transparent.m_opacity = 0.0f;
    RenderInstance traced = MakeInstance(-1, RENDER_INSTANCE_FLAG_RAYTRACED | RENDER_INSTANCE_FLAG_DOUBLE_SIDED);
    traced.m_materialId = 0x7FFF;
    traced.m_alphaTexture = -1;

    const float world[3][4] = {{1, 2, 3, 13}, {5, 6, 7, 14}, {9, 10, 11, 15}};
    struct Case
    {
        RenderInstance instance;
        UInt32 materialId, opacityBits, textureId, raytracedBits;
    };
    const Case cases[] = {
        {dissolving, 0xFFFFFFFFu, Bits(-0.25f), 9, Bits(0.0f)},
        {transparent, 0xFFFFFFFFu, 0x80000000u, 9, Bits(0.0f)},
        {traced, 0x7FFFu, Bits(0.25f), 0xFFFFFFFFu, Bits(1.0f)},
    };
    for (const Case& c : cases)
    {
        const MeshData record = Rendering::Internal::MakeMeshData(c.instance);
        UInt32 words[16];
        std::memcpy(words, &record, sizeof(words));
        EXPECT_EQ(std::memcmp(words, world, sizeof(world)), 0);
        EXPECT_EQ(words[12], c.materialId);
        EXPECT_EQ(words[13], c.opacityBits);
        EXPECT_EQ(words[14], c.textureId);
        EXPECT_EQ(words[15], c.raytracedBits);
    }
}

// On the workers every instance is written once and every generated mesh listed once.
TEST_F(DrawEncoding, ParallelEncodingListsEachGeneratedMeshOnce)
{
    ASSERT_EQ(ThreadPool::Create(4), 0);
    const UInt32 n = 1000;
    std::vector<RenderInstance> instances;
    for (UInt32 i = 0; i < n; ++i)
        instances.push_back(MakeInstance(i % 10 == 0 ? 8 : 5));
    Encoding encoding(instances);
    ThreadPool::ParallelFor(n, 64, Rendering::Internal::EncodeInstance, &encoding.m_encoding);
    EXPECT_EQ(ThreadPool::Destroy(), 0);

    const UInt32 listed = encoding.m_encoding.m_generatedMeshCount.load();
    ASSERT_EQ(listed, n / 10);
    std::vector<UInt32> positions;
    for (UInt32 k = 0; k < listed; ++k)
        positions.push_back(encoding.m_list[k].m_position);
    std::sort(positions.begin(), positions.end());
    for (UInt32 k = 0; k < listed; ++k)
        EXPECT_EQ(positions[k], k * 10);
    for (UInt32 i = 0; i < n; ++i)
        ASSERT_EQ(encoding.m_commands[i].m_baseInstance, i);
}

// Last frame's vertices serve the velocity pass only when the mesh kept its element count.
TEST_F(DrawEncoding, PreviousFrameRecordsFollowTheDynamicMeshRules)
{
    const UInt32 none = PreviousMeshData::kNoVertices;
    // Mesh ids 20.. with their dynamic records: {used, previous {first, base, count}, current {base, count}}.
    struct Case
    {
        const char* name;
        bool hasRecord;
        UInt32 used, previousFirst, previousBase, previousCount, currentBase, currentCount;
        UInt32 word48, word52;
    };
    const Case cases[] = {
        {"no record", false, 0, 0, 0, 0, 0, 0, none, 0},
        {"not used this frame", true, 0, 10, 20, 36, 30, 36, none, 0},
        {"no previous indices", true, 1, none, 20, 36, 30, 36, none, 0},
        {"no previous vertices", true, 1, 10, none, 36, 30, 36, none, 0},
        {"count changed", true, 1, 10, 20, 30, 30, 36, none, 0},
        {"no elements", true, 1, 10, 20, 0, 30, 0, none, 0},
        {"usable", true, 1, 10, 20, 36, 30, 36, 20, 30},
    };
    std::vector<RenderInstance> instances;
    instances.push_back(MakeInstance(-1)); // segment start 1: this one is skipped
    for (UInt32 k = 0; k < std::size(cases); ++k)
    {
        const Case& c = cases[k];
        instances.push_back(MakeInstance(Int32(20 + k)));
        if (c.hasRecord)
            *g_dynamicMeshes.emplace(20 + k) = DynamicMesh{c.used, 1, {64, 64, 1000, c.currentBase, c.currentCount, 0},
                                                           {64, 64, c.previousFirst, c.previousBase, c.previousCount, 0}};
    }
    instances.push_back(MakeInstance(-1));
    std::vector<PreviousMeshData> records(instances.size());
    std::memset(static_cast<void*>(records.data()), 0xAB, records.size() * sizeof(PreviousMeshData));
    PreviousMeshDataContext context{instances.data(), 1, records.data(), true};
    for (UInt32 i = 0; i + 1 < instances.size(); ++i)
        GeometryBuffer::WritePreviousMeshData(&context, i);

    const float previousWorld[3][4] = {{101, 102, 103, 113}, {105, 106, 107, 114}, {109, 110, 111, 115}};
    for (UInt32 k = 0; k < std::size(cases); ++k)
    {
        UInt32 words[16];
        std::memcpy(words, &records[k], sizeof(words));
        EXPECT_EQ(std::memcmp(words, previousWorld, sizeof(previousWorld)), 0) << cases[k].name;
        EXPECT_EQ(words[12], cases[k].word48) << cases[k].name;
        EXPECT_EQ(words[13], cases[k].word52) << cases[k].name;
        EXPECT_EQ(words[14], 0u);
        EXPECT_EQ(words[15], 0u);
    }
    // The instance without a mesh id has no previous vertices.
    EXPECT_EQ(records[std::size(cases)].m_previousBaseVertex, none);

    // Without the velocity image nothing is written.
    std::memset(static_cast<void*>(records.data()), 0xAB, records.size() * sizeof(PreviousMeshData));
    context.m_useVelocity = false;
    GeometryBuffer::WritePreviousMeshData(&context, 0);
    EXPECT_EQ(records[0].m_previousBaseVertex, kUntouched);
}

// Whatever a ring slot held before would be drawn again: a write that cannot be made fails, so
// the caller skips the draw; a run of no instances writes nothing.
TEST_F(DrawEncoding, MissingOrShortRangesFailTheWrite)
{
    HostRing<DrawCommand> commands(2);
    HostRing<MeshData> records(2);
    const RenderInstance instances[2] = {MakeInstance(-1), MakeInstance(-1)};
    EXPECT_EQ(RenderPass::WriteDrawCommands(BufferRange(), BufferRange(), nullptr), 0);
    const struct
    {
        const char* what;
        BufferRange draws, records;
        ErrorCode code;
    } cases[] = {
        {"no draw commands", {nullptr, 0, 2}, records.range(2, 16), ERROR_CODE_OUT_OF_MEMORY},
        {"no records", commands.range(2), BufferRange(), ERROR_CODE_OUT_OF_MEMORY},
        {"records for one instance", commands.range(2), records.range(1, 16), ERROR_CODE_INVALID_ARGUMENT},
        // Without the render interface there is no ring to list generated meshes in.
        {"no generated-mesh list", commands.range(2), records.range(2, 16), ERROR_CODE_OUT_OF_MEMORY},
    };
    for (const auto& c : cases)
    {
        ZorvaTest::LogCapture capture;
        EXPECT_EQ(RenderPass::WriteDrawCommands(c.draws, c.records, instances), c.code) << c.what;
        EXPECT_GE(capture.failureCount(), 1u) << c.what;
    }
}
