// Per-instance draw commands and constants, written into plain memory standing for the rings.

#include "Framework/Rendering/RenderPass.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Scene/DynamicMeshes.h"
#include "Framework/Scene/RenderInstance.h"
#include "Framework/ThreadPool.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
constexpr UInt32 kUntouched = 0xABABABABu;

// Host memory behind a buffer object that was never created on the GPU.
template <typename T>
struct HostRing
{
    explicit HostRing(UInt32 count) : m_records(count), m_buffer(sizeof(T), BUFFER_TARGET_SHADER_STORAGE)
    {
        std::memset(static_cast<void*>(m_records.data()), 0xAB, count * sizeof(T));
        m_buffer.m_mappedData = m_records.data();
    }
    ~HostRing() { m_buffer.m_mappedData = nullptr; }
    BufferRange range(UInt32 count, UInt32 wordsPerRecord = 1) { return {&m_buffer, 0, count * wordsPerRecord}; }

    std::vector<T> m_records;
    BufferBase m_buffer;
};

RenderInstance MakeInstance(Int32 meshId, UInt32 flags)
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
        instance.m_worldMatrix[i / 4][i % 4] = float(i + 1);
    return instance;
}

class DrawCommands : public ::testing::Test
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
        for (const UInt32 id : {5u, 6u, 7u})
            g_dynamicMeshes.remove(id);
        g_generatedMeshes.remove(8);
    }
};
} // namespace

TEST_F(DrawCommands, CommandsComeFromTheInstanceOrItsDynamicMesh)
{
    const RenderInstance instances[] = {MakeInstance(-1, 0), MakeInstance(5, 0), MakeInstance(6, 0),
                                        MakeInstance(7, 0), MakeInstance(8, 0)};
    const UInt32 n = 5;
    HostRing<DrawCommand> commands(n);
    HostRing<InstanceConstants> constants(n);
    std::vector<ProceduralInstance> list(n, ProceduralInstance{kUntouched, kUntouched});
    EXPECT_EQ(Rendering::Internal::WriteDrawCommandRecords(commands.range(n), constants.range(n, 16), instances, list.data()), 1u);

    struct Expected
    {
        UInt32 indexCount, firstIndex, baseVertex;
    };
    const Expected expected[] = {{36, 100, 200}, {48, 1000, 2000}, {36, 100, 200}, {36, 100, 200}, {kUntouched, 100, 200}};
    for (UInt32 i = 0; i < n; ++i)
    {
        const DrawCommand& command = commands.m_records[i];
        EXPECT_EQ(command.m_indexCount, expected[i].indexCount) << "instance " << i;
        EXPECT_EQ(command.m_firstIndex, expected[i].firstIndex) << "instance " << i;
        EXPECT_EQ(command.m_baseVertex, expected[i].baseVertex) << "instance " << i;
        EXPECT_EQ(command.m_instanceCount, 1u);
        EXPECT_EQ(command.m_baseInstance, i);
    }
    EXPECT_EQ(list[0].m_instanceIndex, 4u);
    EXPECT_EQ(list[0].m_proceduralIndex, 3u);
    EXPECT_EQ(list[1].m_instanceIndex, kUntouched);
}

TEST_F(DrawCommands, ConstantsHoldTheMatrixColumnsAndMaterialWords)
{
    const RenderInstance instances[] = {MakeInstance(-1, RENDER_INSTANCE_FLAG_STOCHASTIC_DISSOLVE),
                                        MakeInstance(-1, RENDER_INSTANCE_FLAG_RAYTRACED | RENDER_INSTANCE_FLAG_DOUBLE_SIDED)};
    HostRing<DrawCommand> commands(2);
    HostRing<InstanceConstants> constants(2);
    ProceduralInstance list[2];
    Rendering::Internal::WriteDrawCommandRecords(commands.range(2), constants.range(2, 16), instances, list);

    // Column-major 1..16: columns (1 2 3 4), (5 6 7 8), (9 10 11 12), translation (13 14 15).
    const float world[3][4] = {{1, 2, 3, 13}, {5, 6, 7, 14}, {9, 10, 11, 15}};
    for (const InstanceConstants& record : constants.m_records)
    {
        EXPECT_EQ(std::memcmp(record.m_world, world, sizeof(world)), 0);
        EXPECT_EQ(record.m_materialId, -1);
        EXPECT_EQ(record.m_alphaTexture, 9);
    }
    EXPECT_EQ(constants.m_records[0].m_opacity, -0.25f);
    EXPECT_EQ(constants.m_records[0].m_raytraced, 0.0f);
    EXPECT_EQ(constants.m_records[1].m_opacity, 0.25f);
    EXPECT_EQ(constants.m_records[1].m_raytraced, 1.0f);
}

// On the workers every instance is written once and every procedural instance listed once.
TEST_F(DrawCommands, ParallelRunListsEachProceduralInstanceOnce)
{
    ASSERT_EQ(ThreadPool::Create(4), 0);
    const UInt32 n = 1000;
    std::vector<RenderInstance> instances;
    for (UInt32 i = 0; i < n; ++i)
        instances.push_back(MakeInstance(i % 10 == 0 ? 8 : 5, 0));
    HostRing<DrawCommand> commands(n);
    HostRing<InstanceConstants> constants(n);
    std::vector<ProceduralInstance> list(n);
    const UInt32 listed = Rendering::Internal::WriteDrawCommandRecords(commands.range(n), constants.range(n, 16), instances.data(), list.data());
    EXPECT_EQ(ThreadPool::Destroy(), 0);

    ASSERT_EQ(listed, n / 10);
    std::vector<UInt32> listedInstances;
    for (UInt32 k = 0; k < listed; ++k)
        listedInstances.push_back(list[k].m_instanceIndex);
    std::sort(listedInstances.begin(), listedInstances.end());
    for (UInt32 k = 0; k < listed; ++k)
        EXPECT_EQ(listedInstances[k], k * 10);
    for (UInt32 i = 0; i < n; ++i)
        ASSERT_EQ(commands.m_records[i].m_baseInstance, i);
}

TEST_F(DrawCommands, AnEmptyRunWritesNothing)
{
    HostRing<DrawCommand> commands(1);
    HostRing<InstanceConstants> constants(1);
    ProceduralInstance list[1] = {{kUntouched, kUntouched}};
    EXPECT_EQ(Rendering::Internal::WriteDrawCommandRecords(commands.range(0), constants.range(1, 16), nullptr, list), 0u);
    EXPECT_EQ(commands.m_records[0].m_baseInstance, kUntouched);
    EXPECT_EQ(RenderPass::WriteDrawCommands(BufferRange(), BufferRange(), nullptr), 0);
}

// Whatever a ring slot held before would be drawn again: the caller is told to skip the draw.
TEST_F(DrawCommands, MissingOrShortRangesFailTheWrite)
{
    HostRing<DrawCommand> commands(2);
    HostRing<InstanceConstants> constants(2);
    const RenderInstance instances[2] = {MakeInstance(-1, 0), MakeInstance(-1, 0)};
    const struct
    {
        const char* what;
        BufferRange draws, constants;
        ErrorCode code;
    } cases[] = {
        {"no draw commands", {nullptr, 0, 2}, constants.range(2, 16), ERROR_CODE_OUT_OF_MEMORY},
        {"no constants", commands.range(2), BufferRange(), ERROR_CODE_OUT_OF_MEMORY},
        {"constants for one instance", commands.range(2), constants.range(1, 16), ERROR_CODE_INVALID_ARGUMENT},
        // Without the render interface there is no ring to list procedural instances in.
        {"no procedural list", commands.range(2), constants.range(2, 16), ERROR_CODE_OUT_OF_MEMORY},
    };
    for (const auto& c : cases)
    {
        ZorvaTest::LogCapture capture;
        EXPECT_EQ(RenderPass::WriteDrawCommands(c.draws, c.constants, instances), c.code) << c.what;
        EXPECT_GE(capture.failureCount(), 1u) << c.what;
    }
}
