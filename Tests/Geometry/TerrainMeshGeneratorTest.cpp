// The terrain generator's CPU side: the quadtree refined around the camera, the neighbour levels
// in its flags, its bounds, the mesh bounds, and the height function it builds.

#include "Framework/Geometry/TerrainMeshGenerator.h"
#include "Framework/MatrixComponents.h"
#include "Framework/Rendering/ViewConstants.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/ShaderRegistries.h"

#include "Support/LogCapture.h"
#include "TestGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

using namespace Framework;
using namespace Framework::Geometry;

namespace
{
using Patches = Vector<TerrainPatch>;

Patches Build(UInt32 maxLod, float threshold, glm::dvec3 eye, float yMin = 0.0f, float yMax = 1.0f)
{
    Patches patches;
    TerrainMeshGenerator::BuildPatches(maxLod, threshold, eye, yMin, yMax, patches);
    return patches;
}

UInt32 SideByte(UInt32 flags, UInt32 side) { return (flags >> (24 - 8 * side)) & 0xFFu; }

// The flags a leaf must carry, found from the leaf list alone: across each side, the leaf that
// covers the whole side (the same size or coarser) gives the level difference; a side with finer
// neighbours or on the border gives 0.
UInt32 ExpectedFlags(const Patches& patches, const TerrainPatch& leaf)
{
    UInt32 flags = 0;
    for (UInt32 side = 0; side < 4; ++side)
    {
        for (const TerrainPatch& other : patches)
        {
            const bool across = side == 0   ? other.m_maxZ == leaf.m_minZ
                                : side == 1 ? other.m_maxX == leaf.m_minX
                                : side == 2 ? other.m_minX == leaf.m_maxX
                                            : other.m_minZ == leaf.m_maxZ;
            const bool spans = side == 0 || side == 3 ? other.m_minX <= leaf.m_minX && leaf.m_maxX <= other.m_maxX
                                                      : other.m_minZ <= leaf.m_minZ && leaf.m_maxZ <= other.m_maxZ;
            if (across && spans)
                flags |= (leaf.m_level - other.m_level) << (24 - 8 * side);
        }
    }
    return flags;
}

// The leaves tile the square: their areas add up to it, each is a quadtree cell of its level.
void ExpectTiling(const Patches& patches)
{
    double area = 0.0;
    for (const TerrainPatch& patch : patches)
    {
        const float size = 200.0f / float(1u << patch.m_level);
        EXPECT_EQ(patch.m_maxX - patch.m_minX, size);
        EXPECT_EQ(patch.m_maxZ - patch.m_minZ, size);
        area += double(size) * size;
    }
    EXPECT_EQ(area, 40000.0);
}
} // namespace

TEST(TerrainQuadtree, RefinesByDistanceAndDepth)
{
    struct Case
    {
        const char* name;
        UInt32 maxLod;
        float threshold;
        glm::dvec3 eye;
        UInt32 patches;
        UInt32 deepest;
    };
    // Inside a leaf's box the distance counts as 0.001: the leaf splits while the threshold is
    // at most halfSize x 3125 (312500 for the root, 156250 for its children).
    const Case cases[] = {
        {"no depth", 0, -1.0f, {0.0, 0.5, 0.0}, 1, 0},
        {"threshold 0", 5, 0.0f, {500.0, 500.0, 500.0}, 1024, 5},
        {"negative threshold", 5, -1.0f, {500.0, 500.0, 500.0}, 1024, 5},
        {"inside, just below", 1, 312499.0f, {10.0, 0.5, 10.0}, 4, 1},
        {"inside, just above", 1, 312501.0f, {10.0, 0.5, 10.0}, 1, 0},
        {"child inside, just below", 2, 156249.0f, {10.0, 0.5, 10.0}, 7, 2},
        {"child inside, just above", 2, 156251.0f, {10.0, 0.5, 10.0}, 4, 1},
        {"far away", 8, 1.0f, {1e6, 0.5, 1e6}, 1, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Patches patches = Build(c.maxLod, c.threshold, c.eye);
        EXPECT_EQ(patches.size(), c.patches);
        UInt32 deepest = 0;
        for (const TerrainPatch& patch : patches)
        {
            deepest = std::max(deepest, patch.m_level);
            if (c.patches == 1024)
            {
                EXPECT_EQ(patch.m_flags, 0u) << "all of one level";
            }
        }
        EXPECT_EQ(deepest, c.deepest);
        ExpectTiling(patches);
    }
}

TEST(TerrainQuadtree, FlagsGiveEachSidesCoarserNeighbourAndNeverPassFour)
{
    // A camera just beside the lines where the root's quarters meet, with a threshold that splits
    // little but what contains it: its cells go deep while the quarters across the line stay
    // coarse, until the neighbours four levels up stop them. A moderate threshold refines more
    // evenly.
    struct Case
    {
        UInt32 maxLod;
        float threshold;
        glm::dvec3 eye;
        UInt32 largest;
    };
    const Case cases[] = {{8, 1000.0f, {0.1, 0.5, 0.1}, 4},
                          {8, 3000.0f, {-60.0, 0.5, 0.02}, 4},
                          {8, 2.0f, {37.0, 3.0, -12.0}, 2}};
    for (const Case& c : cases)
    {
        const Patches patches = Build(c.maxLod, c.threshold, c.eye);
        ASSERT_GT(patches.size(), 20u);
        UInt32 largest = 0;
        for (const TerrainPatch& patch : patches)
        {
            EXPECT_EQ(patch.m_flags, ExpectedFlags(patches, patch))
                << "patch at (" << patch.m_minX << ", " << patch.m_minZ << ") level " << patch.m_level;
            for (UInt32 side = 0; side < 4; ++side)
                largest = std::max(largest, SideByte(patch.m_flags, side));
        }
        EXPECT_EQ(largest, c.largest);
        ExpectTiling(patches);
    }
}

TEST(TerrainQuadtree, DepthAndPatchCountAreBounded)
{
    // A project's depth of 20 would ask for 4^20 patches: the depth stops at 8 and the patches
    // at the budget, which keeps the 32-bit counts of the frame's storage far from overflow.
    const Patches patches = Build(20, -1.0f, {0.0, 0.5, 0.0});
    EXPECT_LE(patches.size(), TerrainMeshGenerator::kMaxPatchCount);
    EXPECT_GT(patches.size(), 1024u);
    for (const TerrainPatch& patch : patches)
    {
        EXPECT_LE(patch.m_level, TerrainMeshGenerator::kMaxLodLimit);
        EXPECT_EQ(patch.m_flags, ExpectedFlags(patches, patch));
    }
    ExpectTiling(patches);
    const UInt64 indices = UInt64(patches.size()) * TerrainMeshGenerator::kPatchIndexCount;
    EXPECT_LT(indices, UInt64(1) << 32);
}

TEST(TerrainQuadtree, TheBudgetGoesToTheLeavesNearestTheCamera)
{
    // Every leaf wants to split: 1024 of level 5 fill half the budget, and the other half takes
    // 341 of them, the ones nearest the camera, which hovers over the quarter the depth-first
    // order reaches last. The leaves it leaves at level 5 are all at least as far as the ones it
    // split.
    const glm::dvec3 eye(60.0, 0.5, 70.0);
    Patches patches;
    EXPECT_TRUE(TerrainMeshGenerator::BuildPatches(8, -1.0f, eye, 0.0f, 1.0f, patches));
    EXPECT_EQ(patches.size(), 1024u + 3u * 341u);
    const auto distance = [&eye](double minX, double minZ, double size) {
        const double dx = std::max({minX - eye.x, eye.x - (minX + size), 0.0});
        const double dz = std::max({minZ - eye.z, eye.z - (minZ + size), 0.0});
        return std::sqrt(dx * dx + dz * dz); // the eye is within the boxes' height
    };
    const double cell = 200.0 / 32.0; // a level-5 leaf
    double farthestSplit = 0.0, nearestKept = 1e30;
    UInt32 deeper = 0;
    for (const TerrainPatch& patch : patches)
    {
        ASSERT_GE(patch.m_level, 5u);
        ASSERT_LE(patch.m_level, 6u);
        if (patch.m_level == 5)
        {
            nearestKept = std::min(nearestKept, distance(patch.m_minX, patch.m_minZ, cell));
            continue;
        }
        ++deeper;
        const double parentX = std::floor((patch.m_minX + 100.0) / cell) * cell - 100.0;
        const double parentZ = std::floor((patch.m_minZ + 100.0) / cell) * cell - 100.0;
        farthestSplit = std::max(farthestSplit, distance(parentX, parentZ, cell));
    }
    EXPECT_EQ(deeper, 4u * 341u);
    EXPECT_LE(farthestSplit, nearestKept);

    // Within the budget nothing is turned away.
    EXPECT_FALSE(TerrainMeshGenerator::BuildPatches(5, -1.0f, eye, 0.0f, 1.0f, patches));
    EXPECT_EQ(patches.size(), 1024u);
}

// generate() without the vertex store: everything up to the frame's storage, which it cannot get.
class TerrainGenerateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(Framework::Internal::CreateShaderRegistries(), 0);
        m_scene = std::make_unique<Scene>();
        m_system = std::make_unique<GeometrySystem>();
        m_mesh = m_scene->createObject<Mesh>();
        m_generator = m_system->createComponent<TerrainMeshGenerator>(m_mesh);
        ASSERT_NE(m_generator, nullptr);
        m_savedCamera = Rendering::s_currentCamera;
    }

    void TearDown() override
    {
        Rendering::s_currentCamera = m_savedCamera;
        m_system.reset();
        m_scene.reset();
        Framework::Internal::DestroyShaderRegistries();
    }

    std::unique_ptr<Scene> m_scene;
    std::unique_ptr<GeometrySystem> m_system;
    ObjectRef<Mesh> m_mesh;
    TerrainMeshGenerator* m_generator = nullptr;
    Camera m_savedCamera;
};

TEST_F(TerrainGenerateTest, BoundsFollowTheHeightScaleAndTheLevelOfDetailItsDrawnScale)
{
    // The camera hovers 2 units over (10, 10). Heights up to 100 drawn at a vertical scale of 0.01
    // reach 1 unit: the camera is 1 above the boxes and only the root is near enough to split; at
    // scale 1 the camera is inside the box of the quarter below it, which splits too.
    Rendering::s_currentCamera.m_eye = glm::vec3(10.0f, 2.0f, 10.0f);
    m_generator->m_maxLodCount = 2;
    m_generator->m_lodThreshold = 200.0f;
    m_generator->m_heightScale = 100.0f;
    struct Case
    {
        float scaleY;
        UInt32 patches;
    };
    for (const Case& c : {Case{0.01f, 4}, Case{1.0f, 7}})
    {
        RecomposeMatrixFromComponents(glm::vec3(0.0f), glm::vec3(0.0f), glm::vec3(1.0f, c.scaleY, 1.0f), m_mesh->m_matrix);
        ZorvaTest::LogCapture log;
        ASSERT_EQ(m_generator->generate(*m_scene), 0);
        EXPECT_EQ(m_generator->m_patches.size(), c.patches) << c.scaleY;
        EXPECT_TRUE(log.contains("Failed to allocate dynamic mesh for terrain of "));
        EXPECT_EQ(m_generator->m_triangleCount, 0u);
    }

    m_generator->m_heightScale = -4.0f;
    ASSERT_EQ(m_generator->generate(*m_scene), 0);
    EXPECT_EQ(m_mesh->m_boundsMin, glm::vec3(-100.0f, -4.0f, -100.0f));
    EXPECT_EQ(m_mesh->m_boundsMax, glm::vec3(100.0f, 0.0f, 100.0f));
    EXPECT_EQ(m_mesh->m_indexCount, 1u);
}

// A budget that stops the refinement is said once, not every frame.
TEST_F(TerrainGenerateTest, TheBudgetStoppingTheRefinementIsReportedOnce)
{
    Rendering::s_currentCamera.m_eye = glm::vec3(60.0f, 0.5f, 70.0f);
    m_generator->m_maxLodCount = 8;
    m_generator->m_lodThreshold = -1.0f;
    ZorvaTest::LogCapture log;
    for (int frame = 0; frame < 3; ++frame)
        ASSERT_EQ(m_generator->generate(*m_scene), 0);
    UInt32 reports = 0;
    for (const std::string& message : log.messages())
        reports += message.find("A terrain asks for more than 2048 patches") != std::string::npos ? 1 : 0;
    EXPECT_EQ(reports, 1u);
}

TEST_F(TerrainGenerateTest, TheHeightFunctionStartsFromTheTextureSampleThenRunsTheGenerators)
{
    // Neither texture nor generator: no height function at all.
    ASSERT_EQ(m_generator->compileHeightFunction(*m_mesh.get()), 0);
    EXPECT_EQ(Scene::GetTerrainShader(m_mesh->m_id), nullptr);

    // A texture node whose texture has no place in the cache counts as none; with a generator
    // "Image" reads as the bits of -1, whose sample would give the opaque black the colour starts
    // as, so the sample is not called.
    Texture record;
    record.m_cacheIndex = Texture::NO_CACHE_INDEX;
    m_generator->m_texture = m_scene->createObject<Texture>(&record);
    ZorvaTest::TestGenerator lift("void main(in vec3 uvw, inout vec4 color)\r\n{\r\n    color.rgb += Lift;\r\n}\r\n",
                                  "Lift", Procedurals::Internal::BINDING_NUMBER, glm::vec4(0.25f));
    m_generator->m_generators.pushBack(lift.slot());
    m_generator->m_heightScale = 3.0f;
    ASSERT_EQ(m_generator->compileHeightFunction(*m_mesh.get()), 0);

    const Rendering::Shader* shader = Scene::GetTerrainShader(m_mesh->m_id);
    ASSERT_NE(shader, nullptr);
    ASSERT_NE(shader->m_sourceText, nullptr);
    EXPECT_EQ(std::string(shader->m_sourceText),
              "void _tgen_0(in vec3 uvw, inout vec4 color)\r\n{\r\n    color.rgb += terrainConstantBuffer[0].x;\r\n}\r\n\r\n"
              "float GetHeightScale()\r\n{\r\n    return terrainConstantBuffer[0].z;\r\n}\r\n\r\n"
              "void _tgen_1(inout vec3 uvw, inout vec4 color)\r\n{\r\n"
              "    color = Sample(floatBitsToUint(terrainConstantBuffer[0].y), uvw.xy);\r\n}\r\n\r\n"
              "float main(in vec2 uv)\r\n{\r\n    vec3 uvw = vec3(uv, 0.5f);\r\n    float scale = GetHeightScale();\r\n"
              "    vec4 color = vec4(vec3(0.0f), 1.0f);\r\n    _tgen_0(uvw, color);\r\n"
              "    return scale * dot(color.xyz, vec3(1.0f / 3.0f));\r\n}\r\n");
    const glm::vec4* constants = Scene::GetTerrainShaderConstants(m_mesh->m_id);
    ASSERT_NE(constants, nullptr);
    EXPECT_EQ(constants[0].x, 0.25f);
    EXPECT_EQ(std::bit_cast<UInt32>(constants[0].y), 0xFFFFFFFFu);
    EXPECT_EQ(constants[0].z, 3.0f);

    // A texture in the cache is sampled first, then the generators act on its colour.
    m_generator->m_texture->m_cacheIndex = (1u << 16) | 3u;
    ASSERT_EQ(m_generator->compileHeightFunction(*m_mesh.get()), 0);
    EXPECT_NE(std::string(Scene::GetTerrainShader(m_mesh->m_id)->m_sourceText)
                  .find("    vec4 color = vec4(vec3(0.0f), 1.0f);\r\n    _tgen_1(uvw, color);\r\n    _tgen_0(uvw, color);\r\n"),
              std::string::npos);
    EXPECT_EQ(std::bit_cast<UInt32>(Scene::GetTerrainShaderConstants(m_mesh->m_id)[0].y), 0x10003u);
}
