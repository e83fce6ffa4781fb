// Triangle-stream capture on llvmpipe: records, bounds and counts read back, appends, the
// five-frame growth and the failure paths.

#include "RaytracingGLFixture.h"

#include "Framework/Raytracing/RaytracingPrograms.h"
#include "Framework/Rendering/ContextSwitch.h"
#include "Support/LogCapture.h"

#include <glm/gtc/matrix_transform.hpp>

using namespace Framework;
using namespace Framework::Raytracing;
using namespace Framework::Rendering;
using namespace ZorvaTest;
namespace Programs = Framework::Raytracing::Internal;

namespace
{
// Two quads side by side: 12 indices, 4 triangles.
const std::vector<glm::vec3> kQuadPositions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}};
const std::vector<UInt32> kQuadIndices = {0, 1, 2, 0, 2, 3, 1, 4, 5, 1, 5, 2};

class TriangleStreamGL : public RaytracingGLFixture
{
protected:
    // What the stream holds, as the GPU wrote it.
    UInt32 triangleCount() const { return ReadBackBuffer<UInt32>(m_stream.getTriangleCountBuffer())[0]; }

    void expectTriangles(const std::vector<CpuTriangle>& expected, UInt32 first)
    {
        const std::vector<TriangleRecord> records = ReadBackBuffer<TriangleRecord>(m_stream.getTriangleBuffer());
        for (size_t i = 0; i < expected.size(); ++i)
        {
            SCOPED_TRACE(i);
            const TriangleRecord& record = records[first + i];
            const CpuTriangle& t = expected[i];
            EXPECT_EQ(record.m_shapeIndex, t.shapeIndex);
            EXPECT_EQ(record.m_triangleIndex, t.triangleIndex);
            for (int k = 0; k < 3; ++k)
            {
                EXPECT_NEAR(record.m_v0[k], t.v0[k], 1e-5);
                EXPECT_NEAR(record.m_v1[k], t.v1[k], 1e-5);
                EXPECT_NEAR(record.m_v2[k], t.v2[k], 1e-5);
            }
        }
    }
};
} // namespace

TEST_F(TriangleStreamGL, CapturesWorldTrianglesWithTheirShapesAndAppendsBehindThem)
{
    ASSERT_EQ(m_stream.create(), 0);
    EXPECT_EQ(m_stream.getCapacity(), TriangleStream::maxTriangleCount);
    const MeshBlock quads = upload(kQuadPositions, kQuadIndices);
    const glm::mat4 first = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)) *
                            glm::rotate(glm::mat4(1.0f), 0.5f, glm::vec3(0, 0, 1));
    const glm::mat4 second = glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(-4, 0, 0)), glm::vec3(2, 1, 0.5f));
    const glm::mat4 third = glm::translate(glm::mat4(1.0f), glm::vec3(0, -3, 1));

    // One instance of a 12-index mesh: 4 triangles at 0 to 3, one shape record.
    RenderInstance one = MakeInstance(quads, first);
    one.m_instanceId = 7;
    ASSERT_EQ(m_stream.capture(&one, 1), 0);
    EXPECT_EQ(m_stream.getShapeCount(), 1u);
    EXPECT_EQ(triangleCount(), 4u);
    expectTriangles(WorldTriangles({quads}, {first}), 0);

    // A second capture without a clear goes behind: shapes 1 and 2, triangles 4 to 11.
    RenderInstance two[] = {MakeInstance(quads, second), MakeInstance(quads, third)};
    two[0].m_instanceId = 9;
    two[1].m_instanceId = -1;
    ASSERT_EQ(m_stream.capture(two, 2), 0);
    EXPECT_EQ(m_stream.getShapeCount(), 3u);
    const Vector<Int32>& ids = m_stream.getShapeInstanceIds();
    EXPECT_EQ(std::vector<Int32>(ids.begin(), ids.end()), (std::vector<Int32>{7, 9, -1})) << "the instance of each shape";
    EXPECT_EQ(triangleCount(), 12u);
    const std::vector<CpuTriangle> all = WorldTriangles({quads, quads, quads}, {first, second, third});
    expectTriangles(all, 0);

    const std::vector<ShapeRecord> shapes = ReadBackBuffer<ShapeRecord>(m_stream.getShapeBuffer());
    const std::vector<MeshData> meshData = ReadBackBuffer<MeshData>(m_stream.getMeshDataBuffer());
    const glm::mat4 worlds[] = {first, second, third};
    for (UInt32 s = 0; s < 3; ++s)
    {
        EXPECT_EQ(shapes[s].m_firstIndex, quads.firstIndex);
        EXPECT_EQ(shapes[s].m_baseVertex, quads.baseVertex);
        for (int column = 0; column < 3; ++column)
        {
            for (int row = 0; row < 3; ++row)
                EXPECT_FLOAT_EQ(meshData[s].m_world[column][row], worlds[s][column][row]);
            EXPECT_FLOAT_EQ(meshData[s].m_world[column][3], worlds[s][3][column]); // translation
        }
    }

    // The box covers all three captures.
    glm::dvec3 minimum(1e30), maximum(-1e30);
    for (const CpuTriangle& t : all)
        for (const glm::dvec3& v : {t.v0, t.v1, t.v2})
        {
            minimum = glm::min(minimum, v);
            maximum = glm::max(maximum, v);
        }
    const BoundingBoxRecord box = ReadBackBuffer<BoundingBoxRecord>(m_stream.getAABBBuffer())[0];
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_NEAR(box.m_minimum[k], minimum[k], 1e-5);
        EXPECT_NEAR(box.m_maximum[k], maximum[k], 1e-5);
    }

    // Nothing stays bound to the stream's buffers once the capture is over.
    for (UInt32 i = 0; i < Programs::g_triangleCaptureProgram.m_parameterCount; ++i)
        EXPECT_EQ(Programs::g_triangleCaptureProgram.m_parameters[i].m_type, SHADER_PARAMETER_TYPE_UNSET) << i;

    // No instances: nothing changes. A clear empties everything, the box included.
    ASSERT_EQ(m_stream.capture(nullptr, 0), 0);
    EXPECT_EQ(m_stream.getShapeCount(), 3u);
    EXPECT_EQ(triangleCount(), 12u);
    ASSERT_EQ(m_stream.clear(), 0);
    EXPECT_EQ(m_stream.getShapeCount(), 0u);
    EXPECT_EQ(m_stream.getShapeInstanceIds().size(), 0u);
    EXPECT_EQ(triangleCount(), 0u);
    const BoundingBoxRecord cleared = ReadBackBuffer<BoundingBoxRecord>(m_stream.getAABBBuffer())[0];
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ(cleared.m_minimum[k], 0.0f);
        EXPECT_EQ(cleared.m_maximum[k], 0.0f);
    }
}

// 4000 instances, the work of many groups of threads: the stream holds them in their order, so
// a triangle's place does not depend on which thread reached the count first. A mesh of 4
// triangles alternates with one of 2, so blocks of a wrong order would not line up.
TEST_F(TriangleStreamGL, HoldsTheInstancesInTheirOrder)
{
    ASSERT_EQ(m_stream.create(), 0);
    const MeshBlock quads = upload(kQuadPositions, kQuadIndices);
    const MeshBlock quad = upload(kQuadPositions, {0, 1, 2, 0, 2, 3});
    constexpr UInt32 kInstances = 4000;
    std::vector<RenderInstance> instances;
    std::vector<UInt32> firstTriangles;
    UInt32 total = 0;
    for (UInt32 i = 0; i < kInstances; ++i)
    {
        const bool four = i % 2 == 0;
        instances.push_back(MakeInstance(four ? quads : quad, glm::translate(glm::mat4(1.0f), glm::vec3(float(i), 0, 0))));
        firstTriangles.push_back(total);
        total += four ? 4 : 2;
    }
    ASSERT_EQ(m_stream.capture(instances.data(), kInstances), 0);
    ASSERT_EQ(triangleCount(), total);
    const std::vector<TriangleRecord> records = ReadBackBuffer<TriangleRecord>(m_stream.getTriangleBuffer());
    UInt32 misplaced = 0;
    for (UInt32 i = 0; i < kInstances; ++i)
        for (UInt32 t = 0; t < (i % 2 == 0 ? 4u : 2u); ++t)
        {
            const TriangleRecord& record = records[firstTriangles[i] + t];
            misplaced += record.m_shapeIndex != i || record.m_triangleIndex != t || record.m_v0[0] < float(i) ? 1 : 0;
        }
    EXPECT_EQ(misplaced, 0u) << "of " << total;
}

// 600000 triangles against 524288: five frames keep the capacity and drop the rest, the sixth
// reads the need back and grows to 900000. The brickmap follows the stream's capacity.
// The box is reduced by groups that each take a share of the places: a capture of 2500 triangles
// along x has its ends in different groups' shares; a smaller capture after a clear leaves the
// first's stale bounds beyond its count out of its box.
TEST_F(TriangleStreamGL, BoxCoversEveryReductionGroupAndNoPlaceBeyondTheCount)
{
    ASSERT_EQ(m_stream.create(), 0);
    const auto row = [&](UInt32 count, float step) {
        std::vector<glm::vec3> positions;
        std::vector<UInt32> indices;
        for (UInt32 t = 0; t < count; ++t)
        {
            const float x = step * float(t);
            for (const glm::vec3& p : {glm::vec3(x, 0, 0), glm::vec3(x + 0.5f, 1, 0), glm::vec3(x, 1, float(t % 3))})
            {
                indices.push_back(UInt32(positions.size()));
                positions.push_back(p);
            }
        }
        return upload(positions, indices);
    };
    struct Case
    {
        UInt32 count;
        float step;
        glm::vec3 minimum, maximum;
    };
    const Case cases[] = {{2500, 1.0f, {0, 0, 0}, {2499.5f, 1, 2}}, {1100, -0.5f, {-549.5f, 0, 0}, {0.5f, 1, 2}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.count);
        const RenderInstance instance = MakeInstance(row(c.count, c.step), glm::mat4(1.0f));
        ASSERT_EQ(m_stream.clear(), 0);
        ASSERT_EQ(m_stream.capture(&instance, 1), 0);
        ASSERT_EQ(triangleCount(), c.count);
        const BoundingBoxRecord box = ReadBackBuffer<BoundingBoxRecord>(m_stream.getAABBBuffer())[0];
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_EQ(box.m_minimum[k], c.minimum[k]) << k;
            EXPECT_EQ(box.m_maximum[k], c.maximum[k]) << k;
        }
    }
}

TEST_F(TriangleStreamGL, GrowsToOneAndAHalfTimesTheNeedFiveFramesLater)
{
    constexpr UInt32 kTrianglesPerMesh = 60000;
    std::vector<glm::vec3> positions;
    std::vector<UInt32> indices;
    for (UInt32 v = 0; v < kTrianglesPerMesh + 2; ++v)
        positions.emplace_back(float(v % 300) * 0.01f, float(v / 300) * 0.01f, float(v % 7) * 0.01f);
    for (UInt32 t = 0; t < kTrianglesPerMesh; ++t)
        indices.insert(indices.end(), {t, t + 1, t + 2});
    const MeshBlock mesh = upload(positions, indices);
    std::vector<RenderInstance> instances;
    for (int i = 0; i < 10; ++i)
        instances.push_back(MakeInstance(mesh, glm::translate(glm::mat4(1.0f), glm::vec3(float(i) * 4.0f, 0, 0))));

    ASSERT_EQ(m_stream.create(), 0);
    UInt32 brickBufferName = 0;
    for (UInt32 frame = 0; frame < 7; ++frame)
    {
        SCOPED_TRACE(frame);
        ASSERT_EQ(m_stream.clear(), 0);
        ASSERT_EQ(m_stream.capture(instances.data(), UInt32(instances.size())), 0);
        const bool grown = frame >= 5;
        EXPECT_EQ(m_stream.getCapacity(), grown ? 900000u : TriangleStream::maxTriangleCount);
        EXPECT_EQ(triangleCount(), grown ? 600000u : TriangleStream::maxTriangleCount);
        if (frame >= 4)
        {
            // Before the growth n = 68; after it n = 82 and the grid buffers are made anew once.
            ASSERT_EQ(m_brickmap.build(m_stream), 0);
            EXPECT_EQ(m_brickmap.m_brickBuffer.getCapacity(), grown ? 551368u : 314432u);
            EXPECT_EQ(m_brickmap.m_voxelListBuffer.getCapacity(), grown ? 7200000u : 4194304u);
            if (frame == 6)
            {
                EXPECT_EQ(m_brickmap.m_brickBuffer.m_buffer, brickBufferName);
            }
            brickBufferName = m_brickmap.m_brickBuffer.m_buffer;
        }
        NextFrame();
    }

    // A destroyed stream starts over at the initial capacity, and its need waits five frames again.
    ASSERT_EQ(m_stream.destroy(), 0);
    EXPECT_EQ(m_stream.getCapacity(), 0u);
    ASSERT_EQ(m_stream.create(), 0);
    ASSERT_EQ(m_stream.capture(instances.data(), UInt32(instances.size())), 0);
    EXPECT_EQ(m_stream.getCapacity(), TriangleStream::maxTriangleCount);
    EXPECT_EQ(triangleCount(), TriangleStream::maxTriangleCount);
}

// Shapes beyond the records' capacity are left out with a warning: the count never passes it.
TEST_F(TriangleStreamGL, LeavesOutInstancesBeyondTheShapeCapacity)
{
    ASSERT_EQ(m_stream.create(), 0);
    const MeshBlock quads = upload(kQuadPositions, kQuadIndices);
    const RenderInstance instances[] = {MakeInstance(quads, glm::mat4(1.0f)), MakeInstance(quads, glm::mat4(1.0f)),
                                        MakeInstance(quads, glm::mat4(1.0f))};
    m_stream.m_shapeCount = TriangleStream::maxShapeCount - 1;
    LogCapture log;
    ASSERT_EQ(m_stream.capture(instances, 3), 0);
    EXPECT_TRUE(log.contains("The triangle stream holds at most 32768 shapes; 2 of 3 instances are left out"));
    EXPECT_EQ(m_stream.getShapeCount(), TriangleStream::maxShapeCount);
    EXPECT_EQ(triangleCount(), 4u);
    EXPECT_EQ(ReadBackBuffer<TriangleRecord>(m_stream.getTriangleBuffer())[0].m_shapeIndex, TriangleStream::maxShapeCount - 1);
    ASSERT_EQ(m_stream.capture(instances, 1), 0);
    EXPECT_EQ(m_stream.getShapeCount(), TriangleStream::maxShapeCount);
    EXPECT_EQ(triangleCount(), 4u);
}

TEST_F(TriangleStreamGL, RefusesToWorkBeforeCreateAndKeepsItsShapesWhenACaptureFails)
{
    const MeshBlock quads = upload(kQuadPositions, kQuadIndices);
    const RenderInstance instance = MakeInstance(quads, glm::mat4(1.0f));
    {
        LogCapture log;
        EXPECT_EQ(m_stream.clear(), ERROR_CODE_NOT_INITIALIZED);
        EXPECT_EQ(m_stream.capture(&instance, 1), ERROR_CODE_NOT_INITIALIZED);
        EXPECT_EQ(m_brickmap.build(m_stream), ERROR_CODE_NOT_INITIALIZED);
        EXPECT_TRUE(log.contains("The triangle stream was not created properly"));
    }
    EXPECT_EQ(m_stream.destroy(), 0);

    ASSERT_EQ(m_stream.create(), 0);
    ASSERT_EQ(m_stream.capture(&instance, 1), 0);
    ASSERT_EQ(m_stream.getShapeCount(), 1u);
    {
        // The capture fails after it has counted its shapes: the count goes back.
        LogCapture log;
        const ScopedContextSwitch broken(g_breakEntrySwitch, true);
        EXPECT_NE(m_stream.capture(&instance, 1), 0);
        EXPECT_GT(log.failureCount(), 0u);
    }
    EXPECT_EQ(m_stream.getShapeCount(), 1u);
    EXPECT_EQ(m_stream.getShapeInstanceIds().size(), 1u);
    EXPECT_EQ(triangleCount(), 4u);
    ASSERT_EQ(m_stream.capture(&instance, 1), 0);
    EXPECT_EQ(m_stream.getShapeCount(), 2u);
    EXPECT_EQ(triangleCount(), 8u);
}
