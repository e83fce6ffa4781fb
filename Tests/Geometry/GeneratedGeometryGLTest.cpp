// The mesh displacers, the group generator and the terrain generator on llvmpipe: what their
// kernels write into the vertex data store, read back and checked against what the CPU expects.

#include "Framework/Cloning/Cloning.h"
#include "Framework/Geometry/Geometry.h"
#include "Framework/Geometry/GroupMeshGenerator.h"
#include "Framework/Geometry/Internal/MeshStreams.h"
#include "Framework/Geometry/MeshDisplacers.h"
#include "Framework/Geometry/TerrainMeshGenerator.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/ViewConstants.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/ShaderRegistries.h"

#include "GeometryTestKit.h"
#include "Support/LogCapture.h"
#include "TestGenerator.h"
#include "../Scene/VertexStoreGLFixture.h"

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

using namespace Framework;
using namespace Framework::Geometry;
using namespace Framework::Rendering;
namespace GeometryStreams = Framework::Geometry::Internal;
using ZorvaTest::Normal;
using ZorvaTest::Position;
using ZorvaTest::ReadIndices;
using ZorvaTest::ReadVertices;
using ZorvaTest::TestGenerator;

namespace
{
constexpr const char* kConstantSource = "void main(in vec3 uvw, inout vec4 color)\r\n{\r\n    color.rgb = vec3(Value);\r\n}\r\n";

// The vertex store with what start-up makes beside it, a geometry system and a cloning system.
class GeneratedGeometryGLTest : public ZorvaTest::VertexStoreGLFixture
{
protected:
    void SetUp() override
    {
        VertexStoreGLFixture::SetUp();
        ASSERT_EQ(Scene::CreateDefaultMeshes(), 0);
        m_system.m_linkedCloningSystem = &m_cloning;
        m_savedCamera = s_currentCamera;
    }

    void TearDown() override
    {
        s_currentCamera = m_savedCamera;
        m_system.release();
        EXPECT_EQ(Scene::DestroyDefaultMeshes(), 0);
        VertexStoreGLFixture::TearDown();
    }

    // One update of the system over these meshes, which must report nothing.
    void run(std::initializer_list<ObjectRef<Mesh>> meshes)
    {
        for (const ObjectRef<Mesh>& mesh : meshes)
            m_system.m_meshIds.pushBack(mesh->m_id);
        ZorvaTest::LogCapture log;
        ASSERT_EQ(m_system.update(m_scene, 0.0f), 0);
        EXPECT_TRUE(log.messages().empty()) << log.messages()[0];
    }

    template <typename T>
    T* add(const ObjectRef<Mesh>& mesh, float priority = 0.0f)
    {
        T* component = m_system.createComponent<T>(mesh);
        EXPECT_NE(component, nullptr);
        component->m_priority = priority;
        return component;
    }

    ObjectRef<Instance> instance(const ObjectRef<Mesh>& mesh, const glm::mat4& matrix)
    {
        Instance record;
        record.m_mesh = mesh;
        const ObjectRef<Transform> transform = m_scene.createObject<Transform>();
        transform->m_matrix = matrix;
        record.m_transform = transform;
        return m_scene.createObject<Instance>(&record);
    }

    Cloning::CloningSystem m_cloning;
    GeometrySystem m_system;
    Camera m_savedCamera;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Noise displacer

TEST_F(GeneratedGeometryGLTest, TheNoiseDisplacerMovesEveryVertexAlongItsNormalByTheGeneratorsMean)
{
    // A grey of 0.5 at an amount of 2 moves the cube's faces out by one; without a generator the
    // value is 0 and the copy keeps the positions. Either way the mesh's own blocks stay.
    struct Case
    {
        const char* name;
        bool withGenerator;
        float offset;
    };
    for (const Case c : {Case{"grey", true, 1.0f}, Case{"no generator", false, 0.0f}})
    {
        SCOPED_TRACE(c.name);
        const ObjectRef<Mesh> mesh = m_scene.createCubeMesh();
        ASSERT_TRUE(mesh.isValid());
        const std::vector<Vertex> original = ReadVertices(mesh->m_baseVertex, 24);
        TestGenerator grey(kConstantSource, "Value", Procedurals::Internal::BINDING_NUMBER, glm::vec4(0.5f));
        auto* displacer = add<NoiseMeshDisplacer>(mesh);
        displacer->m_displaceAmount = 2.0f;
        if (c.withGenerator)
            displacer->m_generators.pushBack(grey.slot());
        run({mesh});
        if (!c.withGenerator)
        {
            EXPECT_EQ(displacer->m_shaderSource, "float main(in vec3 uvw)\r\n{\r\n    vec4 color = vec4(vec3(0.0f), 1.0f);\r\n"
                                                 "    return dot(color.xyz, vec3(1.0f / 3.0f));\r\n}\r\n");
        }

        const DynamicMeshRange stream = GeometryStreams::DynamicStreamOf(mesh->m_id);
        ASSERT_EQ(stream.m_indexCount, 36u);
        ASSERT_NE(stream.m_vertexStart, mesh->m_baseVertex);
        const std::vector<Vertex> moved = ReadVertices(stream.m_vertexStart, 24);
        for (UInt32 i = 0; i < 24; ++i)
        {
            const glm::vec3 expected = Position(original[i]) + c.offset * Normal(original[i]);
            EXPECT_NEAR(glm::distance(Position(moved[i]), expected), 0.0f, 1e-5f) << "vertex " << i;
            EXPECT_NEAR(glm::length(Normal(moved[i])), 1.0f, 1e-5f) << "rebuilt unit normal";
            EXPECT_NEAR(glm::dot(Normal(moved[i]), Normal(original[i])), 1.0f, 1e-5f) << "a face keeps its normal";
        }
        EXPECT_EQ(ReadIndices(stream.m_indexStart, 36), ReadIndices(mesh->m_firstIndex, 36));
        const std::vector<Vertex> own = ReadVertices(mesh->m_baseVertex, 24);
        for (UInt32 i = 0; i < 24; ++i)
            EXPECT_EQ(Position(own[i]), Position(original[i])) << "the imported block is untouched";
        m_scene.destroyObject(mesh);
        Scene::FlushDynamicMeshes();
        Scene::FlushDynamicMeshes();
    }
}

TEST_F(GeneratedGeometryGLTest, TwoNoiseDisplacersWorkInPlaceInPriorityOrder)
{
    // First every face moves out by 1 (+X to x = 2); then what lies at x >= 1.5 moves by 1 more. In
    // the other order the +X face, still at x = 1, would not qualify and end at 2.
    const ObjectRef<Mesh> mesh = m_scene.createCubeMesh();
    ASSERT_TRUE(mesh.isValid());
    const std::vector<Vertex> original = ReadVertices(mesh->m_baseVertex, 24);
    TestGenerator grey(kConstantSource, "Value", Procedurals::Internal::BINDING_NUMBER, glm::vec4(0.5f));
    TestGenerator step("void main(in vec3 uvw, inout vec4 color)\r\n{\r\n    color.rgb = vec3(step(Edge, uvw.x));\r\n}\r\n",
                       "Edge", Procedurals::Internal::BINDING_NUMBER, glm::vec4(1.5f));
    auto* second = add<NoiseMeshDisplacer>(mesh, 1.0f);
    second->m_generators.pushBack(step.slot());
    auto* first = add<NoiseMeshDisplacer>(mesh, 0.0f);
    first->m_generators.pushBack(grey.slot());
    first->m_displaceAmount = 2.0f;
    run({mesh});

    const DynamicMeshRange stream = GeometryStreams::DynamicStreamOf(mesh->m_id);
    ASSERT_EQ(stream.m_indexCount, 36u);
    const std::vector<Vertex> moved = ReadVertices(stream.m_vertexStart, 24);
    for (UInt32 i = 0; i < 24; ++i)
    {
        const glm::vec3 normal = Normal(original[i]);
        const float extra = normal.x > 0.5f ? 1.0f : 0.0f;
        EXPECT_NEAR(glm::distance(Position(moved[i]), Position(original[i]) + (1.0f + extra) * normal), 0.0f, 1e-5f)
            << "vertex " << i;
    }
}

// ---------------------------------------------------------------------------------------------
// Group

TEST_F(GeneratedGeometryGLTest, AGroupMergesItsInstancesTransformedIntoOneMesh)
{
    const ObjectRef<Mesh> cube = m_scene.createCubeMesh();
    const ObjectRef<Mesh> group = m_scene.createObject<Mesh>();
    ASSERT_TRUE(cube.isValid() && group.isValid());
    const glm::mat4 left = glm::translate(glm::mat4(1.0f), glm::vec3(-3.0f, 0.0f, 0.0f));
    const glm::mat4 right = glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(3.0f, 1.0f, 0.0f)), 0.5f,
                                        glm::vec3(0.0f, 1.0f, 0.0f)) *
                            glm::scale(glm::mat4(1.0f), glm::vec3(2.0f, 1.0f, 1.0f));
    auto* generator = add<GroupMeshGenerator>(group);
    generator->m_instances.pushBack(instance(cube, left));
    generator->m_instances.pushBack(instance(cube, right));
    // A dead reference is dropped; an instance drawn through its clones stands for its clones.
    const ObjectRef<Instance> gone = instance(cube, left);
    generator->m_instances.pushBack(gone);
    m_scene.destroyObject(gone);
    const ObjectRef<Instance> cloned = instance(cube, glm::mat4(1.0f));
    cloned->m_flags |= OBJECT_FLAG_CLONED;
    const glm::mat4 above = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 5.0f, 0.0f));
    m_cloning.m_instanceClones.emplace(cloned->m_id)->m_clones.pushBack(instance(cube, above));
    generator->m_instances.pushBack(cloned);
    run({group});

    EXPECT_EQ(generator->m_triangleCount, 36u);
    EXPECT_EQ(group->m_indexCount, 1u);
    const DynamicMeshRange stream = GeometryStreams::DynamicStreamOf(group->m_id);
    ASSERT_EQ(stream.m_indexCount, 108u);
    ASSERT_GE(GeometryStreams::VertexBlockLength(stream.m_vertexStart), 72u);
    const std::vector<Vertex> merged = ReadVertices(stream.m_vertexStart, 72);
    const std::vector<Vertex> source = ReadVertices(cube->m_baseVertex, 24);
    const glm::mat4 matrices[] = {left, right, above};
    for (UInt32 k = 0; k < 3; ++k)
        for (UInt32 v = 0; v < 24; ++v)
        {
            const Vertex& out = merged[24 * k + v];
            const glm::vec3 expected = glm::vec3(matrices[k] * glm::vec4(Position(source[v]), 1.0f));
            EXPECT_NEAR(glm::distance(Position(out), expected), 0.0f, 1e-5f) << k << ", " << v;
            const glm::vec3 normal = glm::normalize(glm::transpose(glm::inverse(glm::mat3(matrices[k]))) * Normal(source[v]));
            EXPECT_NEAR(glm::distance(Normal(out), normal), 0.0f, 1e-5f) << k << ", " << v;
        }
    // Each instance's indices, rebased onto its vertices.
    const std::vector<UInt32> sourceIndices = ReadIndices(cube->m_firstIndex, 36);
    const std::vector<UInt32> mergedIndices = ReadIndices(stream.m_indexStart, 108);
    for (UInt32 k = 0; k < 3; ++k)
        for (UInt32 i = 0; i < 36; ++i)
            ASSERT_EQ(mergedIndices[36 * k + i], sourceIndices[i] + 24 * k) << k << ", " << i;
}

TEST_F(GeneratedGeometryGLTest, AGroupMergesTheCountsItsInputsDrawNotTheBlocksTheyHold)
{
    // The input draws 36 indices from a reused stream that holds 120; a generated input has only
    // 18 of its 36 written this frame, which its generator's count in the procedural-mesh buffer
    // tells. The merge holds what they draw, and its own count goes where the draw reads it.
    const ObjectRef<Mesh> cube = m_scene.createCubeMesh();
    const ObjectRef<Mesh> generated = m_scene.createCubeMesh();
    const ObjectRef<Mesh> group = m_scene.createObject<Mesh>();
    for (const ObjectRef<Mesh>& mesh : {cube, generated})
    {
        ASSERT_TRUE(Scene::AllocateDynamicMesh(mesh->m_id, 120, 40).isValid());
        const DynamicMeshRange stream = Scene::AllocateDynamicMesh(mesh->m_id, 36, 24);
        ASSERT_EQ(stream.m_indexCount, 36u);
        ASSERT_EQ(RenderInterface::Copy(*m_store->m_indexBuffer, stream.m_indexStart, *m_store->m_indexBuffer,
                                        mesh->m_firstIndex, 36),
                  0);
        ASSERT_EQ(RenderInterface::Copy(*m_store->m_vertexBuffer, stream.m_vertexStart, *m_store->m_vertexBuffer,
                                        mesh->m_baseVertex, 24),
                  0);
    }
    const UInt32 generatedIndex = Scene::GetProceduralMeshIndex(generated->m_id);
    const UInt32 eighteen = 18;
    glNamedBufferSubData(Scene::s_proceduralMeshBuffer.m_buffer, GLintptr(generatedIndex) * 4, 4, &eighteen);

    auto* generator = add<GroupMeshGenerator>(group);
    generator->m_instances.pushBack(instance(cube, glm::mat4(1.0f)));
    generator->m_instances.pushBack(instance(generated, glm::mat4(1.0f)));
    run({group});

    const DynamicMeshRange stream = GeometryStreams::DynamicStreamOf(group->m_id);
    ASSERT_EQ(stream.m_indexCount, 72u) << "36 + 36 (what the streams hold room for), not 120 + 120";
    const UInt32 groupIndex = GeometryStreams::FindProceduralMeshIndex(group->m_id);
    ASSERT_NE(groupIndex, GeometryStreams::kNoIndex) << "an input is generated: the counts live on the GPU";
    UInt32 drawn = 0;
    Program::FlushMemoryBarrier();
    glFinish();
    glGetNamedBufferSubData(Scene::s_proceduralMeshBuffer.m_buffer, GLintptr(groupIndex) * 4, 4, &drawn);
    EXPECT_EQ(drawn, 54u);
    const std::vector<UInt32> indices = ReadIndices(stream.m_indexStart, drawn);
    for (UInt32 index : indices)
        ASSERT_LT(index, 80u) << "every merged index names a merged vertex";
}

// ---------------------------------------------------------------------------------------------
// Terrain

namespace
{
struct TerrainRead
{
    std::vector<Vertex> m_vertices;
    std::vector<UInt32> m_indices;
};

TerrainRead ReadTerrain(const Mesh& mesh, UInt32 patchCount)
{
    const DynamicMeshRange stream = GeometryStreams::DynamicStreamOf(mesh.m_id);
    EXPECT_EQ(stream.m_indexCount, patchCount * TerrainMeshGenerator::kPatchIndexCount);
    if (stream.m_indexCount == 0)
        return {};
    return {ReadVertices(stream.m_vertexStart, patchCount * TerrainMeshGenerator::kPatchVertexCount),
            ReadIndices(stream.m_indexStart, patchCount * TerrainMeshGenerator::kPatchIndexCount)};
}
} // namespace

TEST_F(GeneratedGeometryGLTest, TerrainHeightsAreTheHeightScaleTimesTheGeneratorsMean)
{
    // One patch of 33 x 33 vertices: a ramp along x gives the height scale times (x + 100) / 200;
    // an even colour gives a flat plane at its mean.
    struct Case
    {
        const char* name;
        const char* source;
        glm::vec4 value;
        float (*height)(float x);
    };
    const Case cases[] = {
        {"ramp", "void main(in vec3 uvw, inout vec4 color)\r\n{\r\n    color.rgb = vec3(uvw.x) * Value.x;\r\n}\r\n",
         glm::vec4(1.0f), [](float x) { return 3.0f * (x + 100.0f) / 200.0f; }},
        {"flat", "void main(in vec3 uvw, inout vec4 color)\r\n{\r\n    color.rgb = Value.rgb;\r\n}\r\n",
         glm::vec4(0.2f, 0.4f, 0.6f, 1.0f), [](float) { return 3.0f * 0.4f; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ObjectRef<Mesh> mesh = m_scene.createObject<Mesh>();
        TestGenerator generator(c.source, "Value", Procedurals::Internal::BINDING_VECTOR, c.value);
        auto* terrain = add<TerrainMeshGenerator>(mesh);
        terrain->m_maxLodCount = 0;
        terrain->m_heightScale = 3.0f;
        terrain->m_generators.pushBack(generator.slot());
        run({mesh});
        EXPECT_EQ(terrain->m_triangleCount, 2048u);
        ASSERT_EQ(terrain->m_patches.size(), 1u);
        EXPECT_EQ(terrain->m_patches[0].m_flags, 0u);
        const DynamicMeshRange stream = GeometryStreams::DynamicStreamOf(mesh->m_id);
        EXPECT_EQ(stream.m_indexCount, 6144u);
        EXPECT_GE(GeometryStreams::VertexBlockLength(stream.m_vertexStart), 1089u);
        EXPECT_NE(Scene::GetTerrainShader(mesh->m_id), nullptr) << "drawn with its detailed normals";

        // With detailed normals the vertices face up and the shading pass bends them per pixel;
        // without, they carry the slope themselves.
        const auto check = [&](const glm::vec3& normal) {
            const TerrainRead read = ReadTerrain(*mesh.get(), 1);
            ASSERT_EQ(read.m_vertices.size(), 1089u);
            for (UInt32 v = 0; v < 1089; ++v)
            {
                const Vertex& vertex = read.m_vertices[v];
                const float x = -100.0f + 200.0f * float(v % 33) / 32.0f, z = -100.0f + 200.0f * float(v / 33) / 32.0f;
                ASSERT_EQ(vertex.m_position[0], x) << v;
                ASSERT_EQ(vertex.m_position[2], z) << v;
                ASSERT_NEAR(vertex.m_position[1], c.height(x), 1e-4f) << v;
                ASSERT_NEAR(vertex.m_uv0[0], (x + 100.0f) / 200.0f, 1e-6f) << v;
                ASSERT_NEAR(vertex.m_uv0[1], (z + 100.0f) / 200.0f, 1e-6f) << v;
                ASSERT_NEAR(glm::distance(Normal(vertex), normal), 0.0f, 1e-3f) << v;
            }
        };
        check(glm::vec3(0.0f, 1.0f, 0.0f));
        const UInt32 proceduralIndex = GeometryStreams::FindProceduralMeshIndex(mesh->m_id);
        ASSERT_NE(proceduralIndex, GeometryStreams::kNoIndex);
        UInt32 count = 0;
        glGetNamedBufferSubData(Scene::s_proceduralMeshBuffer.m_buffer, GLintptr(proceduralIndex) * 4, 4, &count);
        EXPECT_EQ(count, 6144u);

        // Without detailed normals the height function served the vertices only.
        terrain->m_useDetailedNormals = false;
        run({mesh});
        EXPECT_EQ(Scene::GetTerrainShader(mesh->m_id), nullptr);
        check(glm::normalize(glm::vec3(-(c.height(1.0f) - c.height(0.0f)), 1.0f, 0.0f)));
        m_scene.destroyObject(mesh);
        Scene::FlushDynamicMeshes();
        Scene::FlushDynamicMeshes();
        g_generatedMeshes.clear();
    }
}

TEST_F(GeneratedGeometryGLTest, PatchesOfDifferentLevelsMeetWithoutCracks)
{
    // Cells round a camera beside the centre lines go four levels deeper than the quarters across
    // them; the heights vary everywhere, so a vertex off a coarse edge would open a gap.
    s_currentCamera.m_eye = glm::vec3(0.1f, 0.5f, 0.1f);
    const ObjectRef<Mesh> mesh = m_scene.createObject<Mesh>();
    TestGenerator hills("void main(in vec3 uvw, inout vec4 color)\r\n{\r\n"
                        "    color.rgb = vec3(0.5f + 0.5f * sin(Value.x * uvw.x) * cos(Value.y * uvw.y));\r\n}\r\n",
                        "Value", Procedurals::Internal::BINDING_VECTOR, glm::vec4(37.0f, 23.0f, 0.0f, 0.0f));
    auto* terrain = add<TerrainMeshGenerator>(mesh);
    terrain->m_maxLodCount = 6;
    terrain->m_lodThreshold = 1000.0f;
    terrain->m_heightScale = 10.0f;
    terrain->m_generators.pushBack(hills.slot());
    run({mesh});
    const Vector<TerrainPatch>& patches = terrain->m_patches;
    UInt32 coarsest = 0;
    for (const TerrainPatch& patch : patches)
        for (UInt32 side = 0; side < 4; ++side)
            coarsest = std::max(coarsest, (patch.m_flags >> (8 * side)) & 0xFFu);
    ASSERT_GE(coarsest, 3u) << "the case joins patches several levels apart";
    const TerrainRead read = ReadTerrain(*mesh.get(), patches.size());
    ASSERT_FALSE(read.m_indices.empty());

    // Every triangle faces up or folds to nothing, and together they cover the square once.
    using Key = std::tuple<float, float, float>;
    const auto key = [](const glm::vec3& p) { return Key{p.x, p.y, p.z}; };
    std::map<std::pair<Key, Key>, int> edges;
    double area = 0.0;
    for (UInt32 patch = 0; patch < patches.size(); ++patch)
        for (UInt32 t = 0; t < TerrainMeshGenerator::kPatchIndexCount; t += 3)
        {
            glm::vec3 p[3];
            for (int k = 0; k < 3; ++k)
            {
                const UInt32 index = read.m_indices[patch * TerrainMeshGenerator::kPatchIndexCount + t + k];
                ASSERT_GE(index, patch * TerrainMeshGenerator::kPatchVertexCount);
                ASSERT_LT(index, (patch + 1) * TerrainMeshGenerator::kPatchVertexCount) << "a patch uses its own vertices";
                p[k] = Position(read.m_vertices[index]);
            }
            // The Y component of (p1 - p0) x (p2 - p0): the front faces up.
            const double signedArea = 0.5 * (double(p[1].z - p[0].z) * (p[2].x - p[0].x) -
                                             double(p[1].x - p[0].x) * (p[2].z - p[0].z));
            ASSERT_GE(signedArea, -1e-9) << "patch " << patch << " triangle " << t / 3;
            area += signedArea;
            if (signedArea == 0.0)
                continue;
            for (int k = 0; k < 3; ++k)
                ++edges[{key(p[k]), key(p[(k + 1) % 3])}];
        }
    EXPECT_NEAR(area, 40000.0, 1e-3);
    // Each inner edge is met once each way: no gap, no overlap.
    for (const auto& [edge, count] : edges)
    {
        const auto& [a, b] = edge;
        EXPECT_EQ(count, 1);
        const bool border = (std::get<0>(a) == std::get<0>(b) && std::fabs(std::get<0>(a)) == 100.0f) ||
                            (std::get<2>(a) == std::get<2>(b) && std::fabs(std::get<2>(a)) == 100.0f);
        if (!border)
        {
            EXPECT_EQ(edges.count({b, a}), 1u) << "edge (" << std::get<0>(a) << ", " << std::get<2>(a) << ") to ("
                                               << std::get<0>(b) << ", " << std::get<2>(b) << ") has no twin";
        }
    }

    // Along each side that meets a coarser patch, the vertices the fine patch's triangles use lie
    // on the coarse patch's edge: between its two grid vertices there, on the line through them.
    UInt32 checked = 0;
    for (UInt32 fine = 0; fine < patches.size(); ++fine)
    {
        const TerrainPatch& f = patches[fine];
        for (UInt32 coarse = 0; coarse < patches.size(); ++coarse)
        {
            const TerrainPatch& c = patches[coarse];
            if (c.m_level >= f.m_level)
                continue;
            const bool alongX = (c.m_maxZ == f.m_minZ || c.m_minZ == f.m_maxZ) && c.m_minX <= f.m_minX && f.m_maxX <= c.m_maxX;
            const bool alongZ = (c.m_maxX == f.m_minX || c.m_minX == f.m_maxX) && c.m_minZ <= f.m_minZ && f.m_maxZ <= c.m_maxZ;
            if (!alongX && !alongZ)
                continue;
            const float line = alongX ? (c.m_maxZ == f.m_minZ ? f.m_minZ : f.m_maxZ) : (c.m_maxX == f.m_minX ? f.m_minX : f.m_maxX);
            const float low = alongX ? c.m_minX : c.m_minZ;
            const float spacing = ((alongX ? c.m_maxX : c.m_maxZ) - low) / 32.0f;
            for (UInt32 t = 0; t < TerrainMeshGenerator::kPatchIndexCount; ++t)
            {
                const glm::vec3 p = Position(read.m_vertices[read.m_indices[fine * TerrainMeshGenerator::kPatchIndexCount + t]]);
                if ((alongX ? p.z : p.x) != line)
                    continue;
                const float along = alongX ? p.x : p.z;
                const UInt32 k = std::min(UInt32((along - low) / spacing), 31u);
                const auto coarseVertex = [&](UInt32 step) {
                    const UInt32 i = alongX ? step : (c.m_maxX == f.m_minX ? 32 : 0);
                    const UInt32 j = alongX ? (c.m_maxZ == f.m_minZ ? 32 : 0) : step;
                    return Position(read.m_vertices[coarse * TerrainMeshGenerator::kPatchVertexCount + j * 33 + i]);
                };
                const glm::vec3 a = coarseVertex(k), b = coarseVertex(k + 1);
                const float s = (along - (alongX ? a.x : a.z)) / spacing;
                EXPECT_NEAR(p.y, a.y + s * (b.y - a.y), 1e-4f) << "patch " << fine << " at " << along;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 0u);
}

// A height from a code generator that reads a name only a compute stage has: with detailed normals
// the shading pass refuses it, and the terrain is drawn flat, told once. With the switch turned off
// the text is weighed again where it now runs, and the terrain has its heights, as it would have
// had with the switch off from the start.
TEST_F(GeneratedGeometryGLTest, ATerrainRefusedOnlyForItsDetailedNormalsHasItsHeightsWithThemOff)
{
    ASSERT_EQ(SamplerState::CreateDefaultSamplerStates(), 0);
    // With the passes made, as user code is weighed only where something draws.
    ASSERT_EQ(GeometryBuffer::CreateBuffers(16, 16), 0);
    const ObjectRef<Mesh> mesh = m_scene.createObject<Mesh>();
    TestGenerator ramp("void main(in vec3 uvw, inout vec4 color)\r\n{\r\n"
                       "    color.rgb = vec3(uvw.x) * Value.x + float(gl_LocalInvocationIndex & 0u);\r\n}\r\n",
                       "Value", Procedurals::Internal::BINDING_VECTOR, glm::vec4(1.0f));
    Procedurals::Internal::GeneratorSlot slot = ramp.slot();
    slot.m_codeName = "Compute only";
    auto* terrain = add<TerrainMeshGenerator>(mesh);
    terrain->m_maxLodCount = 0;
    terrain->m_heightScale = 3.0f;
    terrain->m_nodeName = "Hills";
    terrain->m_generators.pushBack(slot);
    ZorvaTest::LogCapture log;
    // The patch's last vertex of its first row stands at x = 100, where the ramp is 1.
    const auto edgeHeight = [&]() {
        m_system.m_meshIds.pushBack(mesh->m_id);
        EXPECT_EQ(m_system.update(m_scene, 0.0f), 0);
        const TerrainRead read = ReadTerrain(*mesh.get(), 1);
        return read.m_vertices.size() > 32 ? read.m_vertices[32].m_position[1] : -1.0f;
    };
    for (int frame = 0; frame < 2; ++frame)
        EXPECT_EQ(edgeHeight(), 0.0f) << "flat, frame " << frame;
    ASSERT_EQ(log.failureCount(), 1u);
    EXPECT_TRUE(log.contains("Terrain `Hills' is drawn flat: program `Default' does not compile with code generator "
                             "`Compute only':"));

    terrain->m_useDetailedNormals = false;
    for (int frame = 0; frame < 2; ++frame)
        EXPECT_NEAR(edgeHeight(), 3.0f, 1e-4f) << "its heights, frame " << frame;
    EXPECT_EQ(log.failureCount(), 1u) << "nothing more to tell";

    EXPECT_EQ(GeometryBuffer::DestroyBuffers(), 0);
    EXPECT_EQ(SamplerState::DestroyDefaultSamplerStates(), 0);
}
