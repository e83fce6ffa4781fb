// The raytraced scatter affector on llvmpipe: clones dropped onto a ground quad through the
// lighting system's acceleration structure, placed five uses after their trace.

#include "Raytracing/RaytracingGLFixture.h"

#include "Framework/Cloning/RaytracedScatter.h"
#include "Framework/Lighting/LightingSystem.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Scene/Scene.h"

#include <glm/ext/matrix_transform.hpp>

#include <memory>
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

    std::unique_ptr<Scene> m_scene = std::make_unique<Scene>();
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
