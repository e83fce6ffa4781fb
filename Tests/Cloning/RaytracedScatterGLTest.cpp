// The raytraced scatter affector on llvmpipe: clones dropped onto a ground quad through the
// lighting system's acceleration structure, placed five uses after their trace.

#include "Raytracing/RaytracingGLFixture.h"

#include "Framework/Cloning/Affectors.h"
#include "Framework/Cloning/RaytracedScatter.h"
#include "Framework/Lighting/LightingSystem.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Scene/Scene.h"

#include <glm/ext/matrix_transform.hpp>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

using namespace Framework;
using namespace ZorvaTest;

namespace
{
class RaytracedScatterGL : public RaytracingGLFixture
{
protected:
    void SetUp() override
    {
        RaytracingGLFixture::SetUp();
        m_cloning.m_linkedLightingSystem = &m_lighting;
        m_entity = m_scene->createObject<Transform>();
        // A quad of 20 x 20 in the xy plane with the fixture's +z normals, turned to lie on y = 0
        // facing up.
        const MeshBlock quad = upload({{-10, -10, 0}, {10, -10, 0}, {10, 10, 0}, {-10, 10, 0}}, {0, 1, 2, 0, 2, 3});
        ObjectRef<Mesh> mesh = m_scene->createObject<Mesh>();
        mesh->m_firstIndex = quad.firstIndex;
        mesh->m_baseVertex = quad.baseVertex;
        mesh->m_indexCount = quad.indexCount;
        mesh->m_boundsMin = glm::vec3(-10, -10, 0);
        mesh->m_boundsMax = glm::vec3(10, 10, 0);
        ObjectRef<Transform> transform = m_scene->createObject<Transform>();
        transform->m_matrix = glm::rotate(glm::mat4(1.0f), -1.5707964f, glm::vec3(1, 0, 0));
        ObjectRef<Instance> instance = m_scene->createObject<Instance>();
        instance->m_mesh = mesh;
        instance->m_transform = transform;
    }

    void TearDown() override
    {
        m_cloning.release();
        m_lighting.release();
        Rendering::GeometryBuffer::FreeScratchArrays();
        RaytracingGLFixture::TearDown();
    }

    // One use in one frame, as the runtime makes it: the structure is built in the frame's
    // pre-draw, after the cloning update.
    std::vector<glm::mat4> use(Cloning::RaytracedScatterAffector& scatter, const std::vector<glm::mat4>& inputs,
                               ErrorCode expectedCode = ERROR_CODE_NONE)
    {
        Cloning::MatrixList in, out;
        for (const glm::mat4& m : inputs)
            in.pushBack(m);
        EXPECT_EQ(scatter.apply(*m_scene, in, out, 1.0f / 24.0f), expectedCode);
        m_lighting.m_requirements = Lighting::LightingSystem::REQUIREMENT_ACCELERATION_STRUCTURE;
        EXPECT_EQ(m_lighting.buildAccelerationStructure(*m_scene), 0);
        glFinish(); // the frame loop's fencing
        NextFrame();
        return std::vector<glm::mat4>(out.begin(), out.end());
    }

    // A box of the fixture's unit cube under `local` (its mesh matrix), hanging from `transform`.
    ObjectRef<Instance> addBox(const glm::mat4& local, const ObjectRef<Transform>& transform)
    {
        if (!m_cube)
            m_cube = upload(CubePositions(), CubeIndices());
        ObjectRef<Mesh> mesh = m_scene->createObject<Mesh>();
        mesh->m_firstIndex = m_cube->firstIndex;
        mesh->m_baseVertex = m_cube->baseVertex;
        mesh->m_indexCount = m_cube->indexCount;
        mesh->m_boundsMin = glm::vec3(-0.5f);
        mesh->m_boundsMax = glm::vec3(0.5f);
        mesh->m_matrix = local;
        mesh->m_previousMatrix = local;
        ObjectRef<Instance> instance = m_scene->createObject<Instance>();
        instance->m_mesh = mesh;
        instance->m_transform = transform;
        return instance;
    }

    // Pebbles of 0.6 on a 7 x 7 grid two apart (x and z from -6 to 6), cloned at y = 3 and
    // dropped by a scatter with its default settings.
    void addPebbleGrid()
    {
        m_entity->m_matrix = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 3.0f, 0.0f));
        addBox(glm::scale(glm::mat4(1.0f), glm::vec3(0.6f)), m_entity);
        auto* grid = m_cloning.createComponent<Cloning::CloneAffector>(m_entity);
        ASSERT_NE(grid, nullptr);
        grid->m_gridCount[0] = 7;
        grid->m_gridCount[1] = 1;
        grid->m_gridCount[2] = 7;
        grid->m_gridSize = glm::vec3(12.0f, 0.0f, 12.0f);
        ASSERT_NE(m_cloning.createComponent<Cloning::RaytracedScatterAffector>(m_entity), nullptr);
    }

    // Frames as the runtime makes them: the cloning update, then the structure built in the
    // pre-draw from the scene as the update left it.
    void runFrames(int count)
    {
        for (int frame = 0; frame < count; ++frame)
        {
            ASSERT_EQ(m_cloning.update(*m_scene, 1.0f / 24.0f), 0);
            m_lighting.m_requirements = Lighting::LightingSystem::REQUIREMENT_ACCELERATION_STRUCTURE;
            ASSERT_EQ(m_lighting.buildAccelerationStructure(*m_scene), 0);
            glFinish();
            NextFrame();
        }
    }

    // Where the pebble grid's clones stand, in clone order.
    std::vector<glm::vec3> pebblePositions()
    {
        std::vector<glm::vec3> positions;
        if (const auto* clones = m_cloning.m_transformClones.find(m_entity->m_id))
            for (const ObjectRef<Transform>& clone : *clones)
                positions.push_back(clone.isValid() ? glm::vec3(clone->m_matrix[3]) : glm::vec3(NAN));
        return positions;
    }

    std::unique_ptr<Scene> m_scene = std::make_unique<Scene>();
    std::optional<MeshBlock> m_cube;
    Lighting::LightingSystem m_lighting;
    Cloning::CloningSystem m_cloning;
    ObjectRef<Transform> m_entity;
};

glm::mat4 Translation(float x, float y, float z)
{
    return glm::translate(glm::mat4(1.0f), glm::vec3(x, y, z));
}
} // namespace

TEST_F(RaytracedScatterGL, ClonesLandOnTheGroundFromTheSixthUseAndMissesCollapse)
{
    auto* scatter = m_cloning.createComponent<Cloning::RaytracedScatterAffector>(m_entity);
    ASSERT_NE(scatter, nullptr);
    scatter->m_temporalBlend = 0.0f; // no smoothing: each use places the clones at their hits
    const std::vector<glm::mat4> clones = {Translation(-4, 3, 2), Translation(5, 0.05f, -7), Translation(50, 3, 0),
                                           Translation(1, 2, 1) * glm::scale(glm::mat4(1.0f), glm::vec3(2.0f))};

    // Before the structure exists: nothing, and the ring starts over.
    EXPECT_TRUE(use(*scatter, clones).empty());
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(use(*scatter, clones).empty()) << "use " << i;
    const std::vector<glm::mat4> placed = use(*scatter, clones);
    ASSERT_EQ(placed.size(), clones.size());
    const glm::vec3 expected[] = {{-4, 0, 2}, {5, 0, -7}, {0, 0, 0}, {1, 0, 1}};
    for (int c : {0, 1, 3})
    {
        SCOPED_TRACE(c);
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_NEAR(placed[c][3][axis], expected[c][axis], 1e-3f);
        // Standing upright on the flat ground (normals quantised to 8 bits), scale kept.
        const float scale = c == 3 ? 2.0f : 1.0f;
        EXPECT_NEAR(placed[c][1].y, scale, 0.01f);
        EXPECT_NEAR(glm::length(glm::vec3(placed[c][0])), scale, 0.01f);
    }
    EXPECT_EQ(placed[2], glm::mat4(0.0f)) << "the ray past the quad misses";

    // More clones than the buffers hold: they are made anew and the ring starts over.
    std::vector<glm::mat4> more = clones;
    more.push_back(Translation(0, 1, 0));
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(use(*scatter, more).empty()) << "grown, use " << i;
    EXPECT_EQ(use(*scatter, more).size(), more.size());
    // A direction of zero length traces nothing.
    scatter->m_scatterDirection = glm::vec4(0.0f, 0.0f, 0.0f, 0.1f);
    EXPECT_TRUE(use(*scatter, more).empty());
    EXPECT_EQ(Rendering::RenderInterface::s_program, nullptr);
}

// The structure a scatter traces holds its own clones where it put them last frame: its rays pass
// through them, or each clone would land on its last self and climb a little every frame.
TEST_F(RaytracedScatterGL, ScatteredClonesStayOnTheGroundUnderTheirOwnLastPlacements)
{
    addPebbleGrid();
    runFrames(150);
    const std::vector<glm::vec3> positions = pebblePositions();
    ASSERT_EQ(positions.size(), 49u);
    for (UInt32 c = 0; c < 49; ++c)
    {
        SCOPED_TRACE(c);
        EXPECT_NEAR(positions[c].y, 0.0f, 1e-3f) << "on the ground";
        EXPECT_NEAR(positions[c].x, -6.0f + 2.0f * float(c % 7), 1e-3f);
        EXPECT_NEAR(positions[c].z, -6.0f + 2.0f * float(c / 7), 1e-3f);
    }
}

// What the rays pass through is the scatter's own clones only: a plain object and another
// cloner's clone under the grid still catch the pebbles above them.
TEST_F(RaytracedScatterGL, ScatteredClonesLandOnOtherObjectsAndOtherClonersClones)
{
    addPebbleGrid();
    // A slab of height 1 under the columns x = -6 and -4.
    ObjectRef<Transform> slab = m_scene->createObject<Transform>();
    slab->m_matrix = glm::translate(glm::mat4(1.0f), glm::vec3(-5.0f, 0.5f, 0.0f));
    addBox(glm::scale(glm::mat4(1.0f), glm::vec3(4.0f, 1.0f, 14.0f)), slab);
    // Another cloner's one clone of a slab of height 2 under x = 4 and 6.
    ObjectRef<Transform> cloner = m_scene->createObject<Transform>();
    cloner->m_matrix = glm::translate(glm::mat4(1.0f), glm::vec3(5.0f, 1.0f, 0.0f));
    addBox(glm::scale(glm::mat4(1.0f), glm::vec3(4.0f, 2.0f, 14.0f)), cloner);
    ASSERT_NE(m_cloning.createComponent<Cloning::TransformAffector>(cloner), nullptr);

    runFrames(40);
    const std::vector<glm::vec3> positions = pebblePositions();
    ASSERT_EQ(positions.size(), 49u);
    const float heights[7] = {1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 2.0f, 2.0f}; // by column, x from -6
    for (UInt32 c = 0; c < 49; ++c)
        EXPECT_NEAR(positions[c].y, heights[c % 7], 1e-3f) << "clone " << c;
}
