// Particle collider nodes: their property tables (the base's rows, each class's own, the
// transform rows three classes drop), titles, categories and description. What the nodes write
// into their components runs the particle system for real: ParticleNodesGLTest.cpp.
#include "Framework/Runtime/NodePropertyEnumerations.h"
#include "Framework/Runtime/ParticleColliderNodes.h"
#include "ParticleComponentNodeChecks.h"
#include "Support/NodeTestKit.h"
#include "TransformPropertyRows.h"

#include <gtest/gtest.h>

using namespace Framework;
using namespace Framework::Runtime;
using ZorvaTest::PropertyRow;
using ZorvaTest::PropertyTable;

// Its own namespace: this file shares a translation unit with others of its folder.
namespace ParticleColliderNodesTest
{
namespace
{
// "m_emitters", the dampening and the spread, the transform rows unless `withTransform` is false,
// then the class's own rows (numbered after the transform rows either way: they are removed at
// the end of construction).
std::vector<PropertyRow> ColliderRows(std::vector<PropertyRow> own, bool withTransform = true)
{
    std::vector<PropertyRow> rows = {
        {0, "m_emitters", "Runtime::NodeRef<Runtime::NODE_SYSTEM_PARTICLES>", "multiple"},
        {1, "m_dampeningFactor", "float", "0.1", 0, nullptr, 0.0, 1.0},
        {2, "m_colliderSpread", "float", "0", 0, nullptr, 0.0, 180.0},
    };
    if (withTransform)
        for (const PropertyRow& row : ZorvaTest::TransformPropertyRows(3))
            rows.push_back(row);
    rows.insert(rows.end(), own.begin(), own.end());
    return rows;
}

const PropertyTable kShapeParticleCollider("Runtime::ShapeParticleCollider",
                                           ColliderRows({
                                               {6, "m_shape", "Particles::ShapeParticleCollider::Shape", "0"},
                                               {7, "m_invertShape", "bool", "false"},
                                           }));
const PropertyTable kDepthParticleCollider("Runtime::DepthParticleCollider",
                                           ColliderRows({{6, "m_depthThickness", "float", "1"}}, false));
const PropertyTable kRaytracedParticleCollider("Runtime::RaytracedParticleCollider",
                                               ColliderRows({{6, "m_rayPushoff", "float", "1"}}, false));
const PropertyTable kProceduralParticleCollider(
    "Runtime::ProceduralParticleCollider",
    ColliderRows({{6, "m_sdf", "Runtime::NodeRef<Runtime::NODE_SYSTEM_PROCEDURALS>", "single"}}, false));
} // namespace

TEST(ParticleColliderNodes, CategoriesTitlesAndTheRaytracedDescription)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Runtime::ShapeParticleCollider", "3D shape collider"},
        {"Runtime::DepthParticleCollider", "Depth collider"},
        {"Runtime::RaytracedParticleCollider", "Raytraced collider"},
        {"Runtime::ProceduralParticleCollider", "Procedural collider"},
    };
    ZorvaTest::ExpectParticleComponentNodes(cases, ParticleComponentNodeBase::CATEGORY_COLLIDER);

    ZorvaTest::NodeTestRuntime kit;
    EXPECT_STREQ(kit.create<RaytracedParticleCollider>()->m_description,
                 "The raytraced collider node allows to have particles collide\r\n"
                 "against the scene's geometry using raytracing.\r\n\r\n"
                 "Note that this only works against static geometry for now.");
    EXPECT_EQ(kit.create<ShapeParticleCollider>()->m_description, nullptr);
}

TEST(ParticleColliderNodes, AStoredShapeBeyondTheComboIsABox)
{
    EXPECT_EQ(CheckEnumerationValue(2, Enumerations::ShapeParticleColliderShape), 0);
    EXPECT_STREQ(Enumerations::ShapeParticleColliderShape.m_items[1], "Sphere");
}
} // namespace ParticleColliderNodesTest
