// Particle nodes: their property tables and the count combos' grouping. What the nodes keep and
// write into their components runs the particle system for real: ParticleNodesGLTest.cpp.
#include "Framework/Runtime/ParticleNodes.h"
#include "Support/NodeTestKit.h"
#include "TransformPropertyRows.h"

#include <gtest/gtest.h>

using namespace Framework;
using namespace Framework::Runtime;
using ZorvaTest::PropertyRow;
using ZorvaTest::PropertyTable;
using ZorvaTest::TransformPropertyRows;

namespace
{
// Takes `rows` by value so the caller's list stays untouched while this copy grows. The result is
// every row of `rows` followed by every row of `more`, each in its old order. Indexes are not
// renumbered: the caller must already have given the second list numbers that continue the first.
std::vector<PropertyRow> Join(std::vector<PropertyRow> rows, const std::vector<PropertyRow>& more)
{
    rows.insert(rows.end(), more.begin(), more.end());
    // Returning the by-value parameter moves it out, so the joined rows are not copied a second
    // time.
    return rows;
}

// Shared first row, at index 0, of the five tables that keep "m_emitters". It must stay above
// them, because namespace-scope objects in one source file are initialised in the order they are
// defined and the tables copy this row while being built. For node references the default column
// holds "multiple" or "single" instead of a value.
const PropertyRow kEmittersRow{0, "m_emitters", "Runtime::NodeRef<Runtime::NODE_SYSTEM_PARTICLES>", "multiple"};

// The emitter base's rows from index `first` (after "m_emitters", or in its place).
std::vector<PropertyRow> EmitterRows(UInt32 first)
{
    // Nine rows are numbered from `first`, and the transform rows carry on at `first + 9`. With
    // `first` = 1 the emitter's own rows take 1 to 9 and the transform starts at 10. A row added
    // here therefore has to shift that 9 as well as the literal indexes of derived tables that
    // append rows of their own.
    return Join(
        {
            {first, "m_allowRespawn", "bool", "true"},
            {first + 1, "m_emissionRate", "float", "1", 0, "Emitter properties"},
            {first + 2, "m_maxParticleCount", "uint", "0", 0, "Emitter properties"},
            {first + 3, "m_life", "float", "2", 0, "Emitter properties"},
            {first + 4, "m_lifeVariance", "float", "1", 0, "Emitter properties"},
            {first + 5, "m_color", "glm::vec4", "(1, 1, 1, 1)", 0, "Emitter properties"},
            {first + 6, "m_colorVariance", "glm::vec4", "(0, 0, 0, 0)", 0, "Emitter properties"},
            {first + 7, "m_velocity", "float", "0", 0, "Emitter properties"},
            {first + 8, "m_velocitySpread", "float", "0", 0, "Emitter properties", 0.0, 180.0},
        },
        TransformPropertyRows(first + 9));
}

// The system has no "m_emitters" row, so its own properties start at 0 and fill 0 to 6, which is
// why the transform rows are asked to start at 7. The nullptr in "m_temporalBlend" only holds the
// place of the group text, so that the bounds 0.0 and 1.0 can follow it.
const PropertyTable kParticleSystemNode(
    "Runtime::ParticleSystemNode",
    Join(
        {
            {0, "m_sortParticles", "bool", "true"},
            {1, "m_resetSystem", "bool", "false", 0x2},
            {2, "m_particleCount", "uint", "0", 0x2},
            {3, "m_timeStep", "Emitter::Timestep", "0"},
            {4, "m_timeScale", "float", "1"},
            {5, "m_temporalBlend", "float", "0.9", 0, nullptr, 0.0, 1.0},
            {6, "m_maxParticleCount", "uint", "100000"},
        },
        TransformPropertyRows(7)));
// Adds no property of its own: index 0 is the emitters reference and everything from 1 on comes
// from the emitter base.
const PropertyTable kDeathParticleEmitter("Runtime::DeathParticleEmitter", Join({kEmittersRow}, EmitterRows(1)));
const PropertyTable kScreenParticleEmitter("Runtime::ScreenParticleEmitter", Join({kEmittersRow}, EmitterRows(1)));
// "m_emitters" removed: the shape's own properties come after the base's twelve.
const PropertyTable kShapeParticleEmitter("Runtime::ShapeParticleEmitter",
                                          Join(EmitterRows(1),
                                               {
                                                   {12, "m_emitOnSurface", "bool", "false"},
                                                   {13, "m_shape", "Particles::ShapeParticleEmitter::Shape", "2"},
                                               }));
// "m_emitters" removed, as for the shape emitter.
const PropertyTable kMeshParticleEmitter(
    "Runtime::MeshParticleEmitter",
    Join(EmitterRows(1),
         {
             {12, "m_normalizeByArea", "bool", "true"},
             {13, "m_useShadingLayerAsWeightMask", "bool", "false"},
             {14, "m_emitMode", "Particles::MeshParticleEmitter::EmitMode", "0"},
             {15, "m_meshes", "Runtime::NodeRef<Runtime::NODE_SYSTEM_GEOMETRY>", "multiple"},
         }));
// The inner Join builds the same list as the death and screen emitters, and the outer one appends
// the trail's single extra row. Its index 13 follows from 0 for "m_emitters", 1 to 9 for the
// emitter values and 10 to 12 for the transform.
const PropertyTable kTrailParticleEmitter("Runtime::TrailParticleEmitter",
                                          Join(Join({kEmittersRow}, EmitterRows(1)),
                                               {{13, "m_inheritInitialPosition", "bool", "true"}}));
// Renderers take neither the emitter rows nor the transform rows, so after the shared row 0 every
// index is written out by hand and must stay consecutive.
const PropertyTable kLineParticleRenderer("Runtime::LineParticleRenderer",
                                          {
                                              kEmittersRow,
                                              {1, "m_blendMode", "Particles::ParticleRendererBase::BlendMode", "0"},
                                              {2, "m_cellSize", "float", "0.1"},
                                              {3, "m_useDepthOfField", "bool", "false"},
                                              {4, "m_linesPerParticle", "uint", "8"},
                                              {5, "m_lineConnectionAlpha", "float", "0.05", 0, nullptr, 0.0, 1.0},
                                              {6, "m_lineConnectionAlphaVariance", "float", "0", 0, nullptr, 0.0, 1.0},
                                              {7, "m_lineConnectionLife", "float", "1"},
                                              {8, "m_lineConnectionLifeVariance", "float", "0"},
                                          });
// Enum properties are listed with their number as text, so reordering such an enum can break a
// row: the three wrap modes expect "1", while the blend and input modes expect "0".
const PropertyTable kPointParticleRenderer(
    "Runtime::PointParticleRenderer",
    {
        kEmittersRow,
        {1, "m_blendMode", "Particles::ParticleRendererBase::BlendMode", "0"},
        {2, "m_alignToMotion", "bool", "false"},
        {3, "m_useDepthOfField", "bool", "false"},
        {4, "m_blobSmoothness", "float", "5"},
        {5, "m_particleSize", "float", "2"},
        {6, "m_particleSizeVariance", "float", "0"},
        {7, "m_inputMode", "Particles::PointParticleRenderer::InputMode", "0", 0, "Size properties"},
        {8, "m_inputScale", "float", "1", 0, "Size properties"},
        {9, "m_wrapModeX", "Particles::PointParticleRenderer::WrapMode", "1", 0, "Size properties"},
        {10, "m_wrapModeY", "Particles::PointParticleRenderer::WrapMode", "1", 0, "Size properties"},
        {11, "m_wrapModeZ", "Particles::PointParticleRenderer::WrapMode", "1", 0, "Size properties"},
        {12, "m_pointScaling", "glm::vec2", "(1, 1)", 0, "Sprite properties"},
        {13, "m_spriteSheetDims", "glm::vec2", "(1, 1)", 0, "Sprite properties"},
        {14, "m_texture", "Runtime::NodeRef<Runtime::NODE_SYSTEM_TEXTURING>", "single"},
        {15, "m_sizeShader", "Runtime::NodeRef<Runtime::NODE_SYSTEM_GENERATORS>", "multiple"},
    });
} // namespace

TEST(ParticleNodes, CategoriesAndTitles)
{
    // Declared first so that it outlives the node pointers obtained from it, which the test never
    // deletes.
    ZorvaTest::NodeTestRuntime kit;
    struct Case
    {
        const char* type;
        const char* title;
        Int32 category;
    };
    // Each type string is what the node is created from, so these rows also check that the names
    // are registered. List only types derived from ParticleComponentNodeBase, because the loop
    // casts to it without a runtime check.
    const Case cases[] = {
        {"Runtime::DeathParticleEmitter", "Death emitter", ParticleComponentNodeBase::CATEGORY_EMITTER},
        {"Runtime::ShapeParticleEmitter", "3D shape emitter", ParticleComponentNodeBase::CATEGORY_EMITTER},
        {"Runtime::ScreenParticleEmitter", "Screen emitter", ParticleComponentNodeBase::CATEGORY_EMITTER},
        {"Runtime::TrailParticleEmitter", "Trail emitter", ParticleComponentNodeBase::CATEGORY_EMITTER},
        {"Runtime::MeshParticleEmitter", "Mesh emitter", ParticleComponentNodeBase::CATEGORY_EMITTER},
        {"Runtime::PointParticleRenderer", "Point renderer", ParticleComponentNodeBase::CATEGORY_RENDERER},
        {"Runtime::LineParticleRenderer", "Line renderer", ParticleComponentNodeBase::CATEGORY_RENDERER},
    };
    for (const Case& c : cases)
    {
        NodeBase* node = kit.create(c.type);
        // A fatal assertion, since the lines below dereference the node. It ends the whole test,
        // so later rows are not tried; the streamed type name tells which row stopped it.
        ASSERT_NE(node, nullptr) << c.type;
        // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(node->m_title, c.title);
        EXPECT_EQ(node->m_nodeType, NODE_TYPE_COMPONENT);
        EXPECT_EQ(node->m_nodeSystem, NODE_SYSTEM_PARTICLES);
        EXPECT_EQ(static_cast<ParticleComponentNodeBase*>(node)->m_category, c.category) << c.type;
    }
    // Kept out of the table because the system is an entity, not a component, and has no category
    // to compare. The typed create call returns the concrete class, so no cast is needed.
    auto* system = kit.create<ParticleSystemNode>();
    ASSERT_NE(system, nullptr);
    EXPECT_STREQ(system->m_title, "Particle system");
    EXPECT_EQ(system->m_nodeType, NODE_TYPE_ENTITY);
    EXPECT_EQ(system->m_nodeSystem, NODE_SYSTEM_PARTICLES);
}
