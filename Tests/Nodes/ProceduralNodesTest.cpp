// Procedural nodes played by the kit without the vertex store: the Procedural every node owns,
// the components generators and displacers keep on the Procedurals of the nodes they are linked
// to (and the links they refuse), what they copy into them, and the procedural mesh node's
// generator.
#include "Framework/Geometry/ProceduralMeshGenerator.h"
#include "Framework/Procedurals/ProceduralComponents.h"
#include "Framework/NodeFactory.h"
#include "Framework/Runtime/GeometryNodes.h"
#include "Framework/Runtime/ProceduralMeshNode.h"
#include "Framework/Runtime/ProceduralNodes.h"
#include "Framework/Runtime/SceneNodes.h"
#include "Framework/Runtime/ShadingNodes.h"
#include "Framework/Runtime/SplineNodes.h"
#include "Framework/Scene/ShaderRegistries.h"
#include "Support/LogCapture.h"
#include "Support/NodeTestKit.h"
#include "../Runtime/NodePropertyGui.h"
#include "GeometryPropertyRows.h"
#include "TransformPropertyRows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace ProceduralNodesTestNodes
{
// A geometry entity with one instance per offset.
class InstancesNode : public Framework::Runtime::GeometryEntityNodeBase
{
public:
    InstancesNode();
    void update(Framework::Runtime::APIBase& runtime) override;

    // Offsets along x, one mesh for each. Tests set the list before the first frame, and its
    // length decides how many instances a linked generator should find.
    std::vector<float> m_offsets{0.0f};
};
} // namespace ProceduralNodesTestNodes

namespace Framework
{
// The constructor below passes this record to the base class. Its name carries a "Test::" prefix,
// which keeps it apart from the "Runtime::" names of the real nodes.
FW_NAMED_TYPE_RECORD(ProceduralNodesTestNodes::InstancesNode, "Test::MeshFieldInstancesNode");
FW_REGISTER_NODE_FACTORY(ProceduralNodesTestNodes::InstancesNode);
} // namespace Framework

ProceduralNodesTestNodes::InstancesNode::InstancesNode()
    : GeometryEntityNodeBase(Framework::GetTypeRecord<InstancesNode>())
{
}

void ProceduralNodesTestNodes::InstancesNode::update(Framework::Runtime::APIBase& runtime)
{
    using namespace Framework;
    // The creation of meshes is handed to the base as a callback. The callback receives the node
    // as its base type, so it casts back to reach m_offsets; that is valid because updateObjects
    // is called on this very node.
    updateObjects(runtime, [](GeometryEntityNodeBase& base, Scene& scene) {
        for (float offset : static_cast<InstancesNode&>(base).m_offsets)
        {
            const ObjectRef<Mesh> mesh = scene.createObject<Mesh>();
            // The record is checked before use because a created reference may not resolve. Column
            // 3 of the matrix is the translation, so an offset of 2 puts the mesh at (2, 0, 0).
            if (Mesh* record = mesh.get())
                record->m_matrix[3] = glm::vec4(offset, 0.0f, 0.0f, 1.0f);
            base.m_meshObjects.pushBack(mesh);
        }
    });
}

using namespace Framework;
using namespace Framework::Runtime;
using ProceduralNodesTestNodes::InstancesNode;
using Framework::Procedurals::ProceduralComponentBase;
using ZorvaTest::FindComponent;
using ZorvaTest::NodeTestRuntime;
using ZorvaTest::PropertyRow;
using ZorvaTest::PropertyTable;

namespace
{
constexpr const char* kCSG = "CSG properties";
constexpr const char* kShape = "Shape properties";

// The base's eight rows, then the class's own.
std::vector<PropertyRow> ComponentRows(std::vector<PropertyRow> own)
{
    // These five rows and the three transform rows take the numbers 0 to 7, which is why the own
    // rows in the tables below start at 8. Unlike the particle shader tables, those numbers are
    // written by hand and not reassigned here.
    std::vector<PropertyRow> rows = {
        {0, "m_csg", "Procedurals::ProceduralComponentBase::CSG", "0", 0, kCSG},
        {1, "m_csgCustomCode", "std::string", "return min(d1, d2);", 0, kCSG},
        {2, "m_smoothingAmount", "float", "1", 0, kCSG},
        {3, "m_morphAmount", "float", "0.5", 0, kCSG, 0.0, 1.0},
        {4, "m_invertSignedDistance", "bool", "false"},
    };
    for (const PropertyRow& row : ZorvaTest::TransformPropertyRows(5))
        rows.push_back(row);
    rows.insert(rows.end(), own.begin(), own.end());
    return rows;
}

// The mesh node builds on the geometry base's rows instead, so its own begin at 9. A row added to
// that base means renumbering this list.
std::vector<PropertyRow> ProceduralMeshRows()
{
    std::vector<PropertyRow> rows = ZorvaTest::GeometryBaseRows();
    const std::vector<PropertyRow> own = {
        {9, "m_smoothNormals", "bool", "true"},
        {10, "m_cacheTriangles", "bool", "false"},
        {11, "m_isoSurfaceThreshold", "float", "0"},
        {12, "m_gridResolution", "glm::uvec3", "(128, 128, 128)"},
        {13, "m_boundingBox", "Runtime::NodeRef<Runtime::NODE_SYSTEM_SCENE>", "single"},
        {14, "m_sdf", "Runtime::NodeRef<Runtime::NODE_SYSTEM_PROCEDURALS>", "single"},
    };
    rows.insert(rows.end(), own.begin(), own.end());
    return rows;
}

// The SDF node has no properties at all: it is a root for others to link to, and its Procedural is
// managed without settings.
const PropertyTable kSDFNode("Runtime::SDFNode", {});
// The default shape 2 is the sphere, as the test of copied values below confirms. Sizes of all
// shapes are stored side by side, whichever shape is chosen.
const PropertyTable kShapeSDFGenerator("Runtime::ShapeSDFGenerator",
                                       ComponentRows({
                                           {8, "m_shape", "Procedurals::ShapeProceduralComponent::Shape", "2"},
                                           {9, "m_boxSize", "float", "1", 0, kShape},
                                           {10, "m_plane", "glm::vec4", "(0, 1, 0, 0)", 0, kShape},
                                           {11, "m_sphereSize", "float", "1", 0, kShape},
                                           {12, "m_cylinderSize", "glm::vec2", "(1, 1)", 0, kShape},
                                           {13, "m_octahedronSize", "float", "1", 0, kShape},
                                           {14, "m_torusSize", "glm::vec2", "(0.25, 1)", 0, kShape},
                                       }));
// The default source is a complete distance function of a sphere with radius 0.7, and it reaches
// the component word for word. m_readSource is a row too, but a hidden one.
const PropertyTable kCodeSDFGenerator(
    "Runtime::CodeSDFGenerator",
    ComponentRows({
        {8, "m_shader", "Runtime::AssetRef<Runtime::ASSET_TYPE_SHADER>", "none"},
        {9, "m_source", "std::string", "float main(vec3 p)\n{\n\treturn length(p) - 0.7;\n}\n"},
        {10, "m_readSource", "std::string", "", Framework::Runtime::NODE_PROPERTY_FLAG_HIDDEN},
        {11, "m_bindings", "Runtime::Internal::Bindings", "{m_bindings: {}, m_bindingIdDispenser: 0}", 0,
         "Code bindings"},
    }));
// Nothing but the shared rows, which makes this generator a plain group: others can link to it,
// and it blends into its own parent with the shared settings.
const PropertyTable kEmptySDFGenerator("Runtime::EmptySDFGenerator", ComponentRows({}));
// The range 1 to 16 is the same one the node applies again when it copies the value, since a
// stored number need not come from the editor.
const PropertyTable kSplineSDFGenerator("Runtime::SplineSDFGenerator",
                                        ComponentRows({
                                            {8, "m_maxIterations", "uint", "8", 0, nullptr, 1, 16},
                                            {9, "m_curveThickness", "float", "0.1"},
                                            {10, "m_spline", "Runtime::NodeRef<Runtime::NODE_SYSTEM_SPLINE>", "single"},
                                        }));
const PropertyTable kParticlesSDFGenerator("Runtime::ParticlesSDFGenerator",
                                           ComponentRows({
                                               {8, "m_emitters", "Runtime::NodeRef<Runtime::NODE_SYSTEM_PARTICLES>", "multiple"},
                                               {9, "m_metaballRadius", "float", "0.1"},
                                               {10, "m_metaballSmoothness", "float", "1"},
                                           }));
// The ranges of m_boundingBoxExpand and m_jfaPassCount are the limits the node also applies on
// copying: a stored 150 arrives as 100 and a stored 9 as 5.
const PropertyTable kMeshSDFGenerator(
    "Runtime::MeshSDFGenerator",
    ComponentRows({
        {8, "m_meshes", "Runtime::NodeRef<Runtime::NODE_SYSTEM_GEOMETRY>", "multiple"},
        {9, "m_boundingBox", "Runtime::NodeRef<Runtime::NODE_SYSTEM_SCENE>", "single"},
        {10, "m_cacheSignedDistance", "bool", "false"},
        {11, "m_filterSDFLeaks", "bool", "false"},
        {12, "m_boundingBoxExpand", "float", "5", 0, nullptr, 0.0, 100.0},
        {13, "m_gridResolution", "glm::uvec3", "(128, 128, 128)"},
        {14, "m_jfaPassCount", "uint", "0", 0, nullptr, 0, 5},
        {15, "m_meshSmoothing", "float", "0"},
    }));
const PropertyTable kCurlSDFDisplacer("Runtime::CurlSDFDisplacer", ComponentRows({
                                                                         {8, "m_curlAmount", "float", "1"},
                                                                         {9, "m_curlMotion", "glm::vec3", "(0, 0, 0)"},
                                                                         {10, "m_curlScale", "glm::vec3", "(1, 1, 1)"},
                                                                         {11, "m_curlSize", "glm::vec3", "(1, 1, 1)"},
                                                                     }));
const PropertyTable kTwistSDFDisplacer("Runtime::TwistSDFDisplacer",
                                       ComponentRows({{8, "m_twistAmount", "float", "10"}}));
const PropertyTable kProceduralMeshNode("Runtime::ProceduralMeshNode", ProceduralMeshRows());

// Looks up the shader registered under the object's id. An invalid object, a missing entry and a
// missing text all give an empty string, so a caller can compare the result without checks of its
// own.
std::string ShaderTextOf(const ObjectRef<Procedural>& object)
{
    const MaterialShaderEntry* entry = object.isValid() ? Scene::GetProceduralShaderEntry(object->m_id) : nullptr;
    return entry != nullptr && entry->m_shader.m_sourceText != nullptr ? entry->m_shader.m_sourceText : "";
}

// Fixture for tests that play nodes frame by frame. The shader registries are created once for the
// suite, while each test gets its own kit and so starts with an empty scene.
class ProceduralNodesTest : public ::testing::Test
{
protected:
    // The registries have to exist before any node makes a Procedural, because ShaderTextOf reads
    // the shader back from them.
    static void SetUpTestSuite() { ASSERT_EQ(Framework::Internal::CreateShaderRegistries(), 0); }
    static void TearDownTestSuite() { Framework::Internal::DestroyShaderRegistries(); }

    SDFNode* sdf()
    {
        auto* node = m_kit.create<SDFNode>();
        EXPECT_NE(node, nullptr);
        return node;
    }

    // A generator linked to `parents`.
    template <class T>
    T* generator(std::initializer_list<NodeBase*> parents)
    {
        auto* node = m_kit.create<T>();
        EXPECT_NE(node, nullptr);
        // Links are made in the order of the list. An empty list is allowed and gives a generator
        // without a parent.
        for (NodeBase* parent : parents)
            m_kit.connect(*node, *parent);
        return node;
    }

    template <class T>
    static auto* componentOn(T& node, const ProceduralNodeBase& parent)
    {
        // A component is found by the handle of the parent's Procedural, not by the parent node.
        // The parent therefore needs a valid Procedural first, so call this after a frame has run,
        // and again after the parent was disabled and enabled.
        return FindComponent(node.m_components, parent.m_proceduralObject.m_handle);
    }

    NodeTestRuntime m_kit;
};
} // namespace

TEST_F(ProceduralNodesTest, AnSDFNodeOwnsAProceduralWithoutSurfaceWhileEnabled)
{
    SDFNode* root = sdf();
    // Creating the node is not enough; its Procedural appears with the first frame that is run.
    ASSERT_EQ(m_kit.runFrame(1.0), 0);
    ASSERT_TRUE(root->m_proceduralObject.isValid());
    EXPECT_EQ(ShaderTextOf(root->m_proceduralObject), Procedurals::kEmptyFieldShader) << "1e9 everywhere";
    EXPECT_EQ(m_kit.objectCount<Procedural>(), 1u);

    // Kept to show below that enabling the node makes a new object. Whoever stores the handle
    // across a disabled phase holds a stale one.
    const UInt32 handle = root->m_proceduralObject.m_handle;
    root->m_isEnabled = false;
    ASSERT_EQ(m_kit.runFrame(2.0), 0);
    EXPECT_FALSE(root->m_proceduralObject.isValid());
    EXPECT_EQ(m_kit.objectCount<Procedural>(), 0u) << "destroyed in the frame that disabled it";

    root->m_isEnabled = true;
    ASSERT_EQ(m_kit.runFrame(3.0), 0);
    ASSERT_TRUE(root->m_proceduralObject.isValid());
    EXPECT_NE(root->m_proceduralObject.m_handle, handle);

    // A generator no node links to still owns one.
    auto* lone = generator<ShapeSDFGenerator>({});
    ASSERT_EQ(m_kit.runFrame(4.0), 0);
    EXPECT_TRUE(lone->m_proceduralObject.isValid());
    // It has a Procedural of its own but no components, since those belong to links and this node
    // has none.
    EXPECT_TRUE(lone->m_components.empty());
    m_kit.destroy(*lone);
    // The count was two with the lone generator's object. Destroying the node takes its Procedural
    // along at once, without another frame, and the root's remains.
    EXPECT_EQ(m_kit.objectCount<Procedural>(), 1u);
}

TEST_F(ProceduralNodesTest, AFullProceduralPoolIsReportedOnceAndNotTriedAgain)
{
    std::vector<ObjectRef<Procedural>> taken;
    // Takes every slot directly from the scene, so the node created afterwards finds the pool
    // full.
    for (UInt32 i = 0; i < SceneConfig::MAX_PROCEDURAL_COUNT; ++i)
        taken.push_back(m_kit.scene().createObject<Procedural>());
    // If the last object is valid, all the ones before it fitted as well and the pool was filled
    // exactly to its limit.
    ASSERT_TRUE(taken.back().isValid());
    SDFNode* root = sdf();
    // Capturing starts after the pool has been filled, so the messages counted below come from the
    // three frames alone.
    const ZorvaTest::LogCapture log;
    for (double frame : {1.0, 2.0, 3.0})
        ASSERT_EQ(m_kit.runFrame(frame), 0);
    EXPECT_FALSE(root->m_proceduralObject.isValid());
    const std::vector<std::string> messages = log.messages();
    // One failed attempt logs two lines, first from the object creation, then from the node. A new
    // attempt in each of the three frames would give six.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Unable to create object of type `Procedural' (0x7: Out of memory)");
    EXPECT_EQ(messages[1], "Unable to create new procedural object for node `SDF' (0x7: Out of memory)");
}

// The shared settings as components take them: smoothing at least 0, morph within [0, 1], a NaN
// giving 0 and 1; the operation passes as it is, even one beyond the eight.
TEST_F(ProceduralNodesTest, SharedSettingsAreClampedAsComponentsTakeThem)
{
    struct Case
    {
        float smoothing, morph;
        Int32 csg;
        float expectedSmoothing, expectedMorph;
    };
    const float nan = std::nanf("");
    // The first case cuts smoothing from -2 to 0 and morph from 1.2 to 1, the second raises morph
    // from -0.1 to 0. In the last, NaN ends at opposite limits: 0 for smoothing, 1 for morph.
    // Operation 12 has to come through unchanged.
    const Case cases[] = {
        {-2.0f, 1.2f, 12, 0.0f, 1.0f},
        {3.0f, -0.1f, 3, 3.0f, 0.0f},
        {nan, nan, 7, 0.0f, 1.0f},
    };
    SDFNode* root = sdf();
    auto* shape = generator<ShapeSDFGenerator>({root});
    shape->m_translate = glm::vec3(1.0f, 2.0f, 3.0f);
    shape->m_rotate = glm::vec3(90.0f, 0.0f, 0.0f);
    shape->m_invertSignedDistance = true;
    shape->m_csgCustomCode = "return max(d1, d2);";
    double frame = 1.0;
    // The same node goes through all cases with later frame times, so this also covers changed
    // settings reaching an existing link and not just a new one.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.csg);
        shape->m_smoothingAmount = c.smoothing;
        shape->m_morphAmount = c.morph;
        shape->m_csg = static_cast<ProceduralComponentBase::CSG>(c.csg);
        ASSERT_EQ(m_kit.runFrame(frame++), 0);
        const auto* component = componentOn(*shape, *root);
        ASSERT_NE(component, nullptr);
        EXPECT_EQ(component->m_smoothingAmount, c.expectedSmoothing);
        EXPECT_EQ(component->m_morphAmount, c.expectedMorph);
        EXPECT_EQ(component->m_csg, c.csg);
        EXPECT_EQ(component->m_csgCustomCode, "return max(d1, d2);");
        EXPECT_TRUE(component->m_invertSignedDistance);
        EXPECT_EQ(component->m_translate, glm::vec3(1.0f, 2.0f, 3.0f));
        // The rotation is handed over as stored, with no conversion to radians on the way.
        EXPECT_EQ(component->m_rotate, glm::vec3(90.0f, 0.0f, 0.0f)) << "degrees";
    }
}

// Linked to the SDF node and to another generator, a generator keeps one component on each of
// their Procedurals, both naming its own as the child; linked to a material node, none there.
TEST_F(ProceduralNodesTest, AGeneratorKeepsAComponentOnEveryProceduralNodeItIsLinkedTo)
{
    SDFNode* root = sdf();
    auto* group = generator<EmptySDFGenerator>({root});
    auto* material = m_kit.create<MaterialNode>();
    auto* sphere = generator<ShapeSDFGenerator>({root, group, material});
    ASSERT_EQ(m_kit.runFrame(1.0), 0);
    ASSERT_EQ(m_kit.runFrame(2.0), 0); // the group's own Procedural exists from the first frame on
    // Three links but two components: the material node is accepted as a link target yet gets no
    // component.
    EXPECT_EQ(sphere->m_components.size(), 2u);
    // The casts give both list entries one common type; without them the braced list could not be
    // deduced from an SDF node and a generator.
    for (const ProceduralNodeBase* parent : {static_cast<ProceduralNodeBase*>(root), static_cast<ProceduralNodeBase*>(group)})
    {
        const auto* component = componentOn(*sphere, *parent);
        ASSERT_NE(component, nullptr);
        // The two references give the direction: m_object is the parent's Procedural that is built
        // up, m_child the one the generator itself owns.
        EXPECT_TRUE(component->m_object == parent->m_proceduralObject);
        EXPECT_TRUE(component->m_child == sphere->m_proceduralObject);
    }
    ASSERT_NE(componentOn(*group, *root), nullptr);
    EXPECT_TRUE(componentOn(*group, *root)->m_child == group->m_proceduralObject);

    // Disabled, its components go in that frame; enabled again, new ones take the settings then.
    sphere->m_isEnabled = false;
    ASSERT_EQ(m_kit.runFrame(3.0), 0);
    EXPECT_TRUE(sphere->m_components.empty());
    EXPECT_FALSE(sphere->m_proceduralObject.isValid());
    sphere->m_isEnabled = true;
    sphere->m_sphereSize = 0.25f;
    ASSERT_EQ(m_kit.runFrame(4.0), 0);
    ASSERT_NE(componentOn(*sphere, *root), nullptr);
    EXPECT_EQ(componentOn(*sphere, *root)->m_sphereSize, 0.25f);
    // Enabling gave the sphere a new Procedural, so the new component has to name that one and not
    // the object destroyed in the frame before.
    EXPECT_TRUE(componentOn(*sphere, *root)->m_child == sphere->m_proceduralObject);
}

// A node linked to itself or to a node below it would be its own ancestor: such links are
// refused, every link of a loop alike, and each node that tried is reported once; links off the
// loop stand.
TEST_F(ProceduralNodesTest, LinksThatCloseALoopAreRefused)
{
    // Builds the chain root, top, middle, bottom, each linked to the one before, with a second
    // branch from the root for the node that is later linked to itself.
    SDFNode* root = sdf();
    auto* top = generator<TwistSDFDisplacer>({root});
    auto* middle = generator<EmptySDFGenerator>({top});
    auto* bottom = generator<ShapeSDFGenerator>({middle});
    auto* self = generator<CurlSDFDisplacer>({root});
    ASSERT_EQ(m_kit.runFrame(1.0), 0);
    // The second frame lets each generator find the Procedural of its parent, whatever order the
    // nodes were updated in during the first.
    ASSERT_EQ(m_kit.runFrame(2.0), 0);
    ASSERT_NE(componentOn(*bottom, *middle), nullptr) << "a chain is no loop";

    m_kit.connect(*top, *bottom); // top below bottom: a loop through middle
    m_kit.connect(*self, *self);
    const ZorvaTest::LogCapture log;
    for (double frame : {3.0, 4.0, 5.0})
        ASSERT_EQ(m_kit.runFrame(frame), 0);
    // The link from top to the root is not part of the loop and keeps its component; the new link
    // to bottom adds none.
    EXPECT_EQ(top->m_components.size(), 1u);
    EXPECT_NE(componentOn(*top, *root), nullptr);
    // Middle and bottom had working components until the loop was closed. Those are taken away as
    // well, so the result does not depend on which link was made last.
    EXPECT_TRUE(middle->m_components.empty());
    EXPECT_TRUE(bottom->m_components.empty());
    EXPECT_EQ(self->m_components.size(), 1u);
    EXPECT_NE(componentOn(*self, *root), nullptr);
    const std::vector<std::string> messages = log.messages();
    // The nodes are top, middle, bottom and the self-linked one. Three frames pass, so a report in
    // every frame would give twelve messages.
    EXPECT_EQ(messages.size(), 4u) << "once for each node that tried";
    EXPECT_TRUE(log.contains("Procedural node `Curl' cannot be attached to `Curl', which is the node itself or hangs "
                             "below it (0x2: Invalid argument)"));
}

TEST_F(ProceduralNodesTest, ClassesCopyTheirOwnValues)
{
    SDFNode* root = sdf();
    auto* shape = generator<ShapeSDFGenerator>({root});
    auto* spline = generator<SplineSDFGenerator>({root});
    auto* curl = generator<CurlSDFDisplacer>({root});
    auto* twist = generator<TwistSDFDisplacer>({root});
    auto* code = generator<CodeSDFGenerator>({root});
    // Two values are changed from their defaults; the other nodes keep theirs, so the expectations
    // below for them are the defaults from the property tables.
    curl->m_curlMotion = glm::vec3(0.5f, 0.0f, 0.0f);
    twist->m_twistAmount = 2.5f;
    ASSERT_EQ(m_kit.runFrame(1.0), 0);

    const auto* solid = componentOn(*shape, *root);
    ASSERT_NE(solid, nullptr);
    EXPECT_EQ(solid->m_shape, Procedurals::ShapeProceduralComponent::SHAPE_SPHERE);
    EXPECT_EQ(solid->m_sphereSize, 1.0f);
    EXPECT_EQ(solid->m_boxSize, 1.0f);
    EXPECT_EQ(solid->m_plane, glm::vec4(0.0f, 1.0f, 0.0f, 0.0f));
    EXPECT_EQ(solid->m_cylinderSize, glm::vec2(1.0f, 1.0f));
    EXPECT_EQ(solid->m_octahedronSize, 1.0f);
    EXPECT_EQ(solid->m_torusSize, glm::vec2(0.25f, 1.0f));
    ASSERT_NE(componentOn(*curl, *root), nullptr);
    EXPECT_EQ(componentOn(*curl, *root)->m_curlMotion, glm::vec3(0.5f, 0.0f, 0.0f));
    ASSERT_NE(componentOn(*twist, *root), nullptr);
    EXPECT_EQ(componentOn(*twist, *root)->m_twistAmount, 2.5f);
    ASSERT_NE(componentOn(*code, *root), nullptr);
    EXPECT_EQ(componentOn(*code, *root)->m_shaderSource, "float main(vec3 p)\n{\n\treturn length(p) - 0.7;\n}\n");

    // Spline iterations within [1, 16]; the curve of the linked spline node, none without one.
    const auto* tube = componentOn(*spline, *root);
    ASSERT_NE(tube, nullptr);
    // Without a linked spline node the curve reference is entirely empty: it is invalid and has no
    // slot map either.
    EXPECT_FALSE(tube->m_curve.isValid());
    EXPECT_EQ(tube->m_curve.m_slotMap, nullptr);
    auto* path = m_kit.create<SplineNode>();
    m_kit.connect(*spline, "m_spline", *path);
    // Stored iterations are unsigned and the component's are signed, hence the mixed pairs. 0 is
    // raised to 1, 20 is cut to 16, and 5 passes.
    for (const auto& [stored, expected] : {std::pair{0u, 1}, std::pair{20u, 16}, std::pair{5u, 5}})
    {
        spline->m_maxIterations = stored;
        // Each pass uses the same frame time, so the settings are copied even when no time has
        // gone by.
        ASSERT_EQ(m_kit.runFrame(2.0), 0);
        EXPECT_EQ(componentOn(*spline, *root)->m_maxIterations, expected) << stored;
    }
    // The component refers to the very curve object the spline node owns, not to a copy of it.
    EXPECT_TRUE(componentOn(*spline, *root)->m_curve == path->m_curveObject);
}

// Radius and smoothness as stored (the component clamps them); the emitter list rebuilt from the
// links every frame, empty without emitters that have particle storage.
TEST_F(ProceduralNodesTest, AParticlesNodeHandsOverItsValuesAndEmitters)
{
    SDFNode* root = sdf();
    auto* particles = generator<ParticlesSDFGenerator>({root});
    // A negative radius goes in to show that the node does not clamp it; a later step in the
    // component has to deal with it.
    particles->m_metaballRadius = -1.0f;
    particles->m_metaballSmoothness = 2.0f;
    ASSERT_EQ(m_kit.runFrame(1.0), 0);
    const auto* component = componentOn(*particles, *root);
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(component->m_metaballRadius, -1.0f);
    EXPECT_EQ(component->m_metaballSmoothness, 2.0f);
    EXPECT_TRUE(component->m_emitters.isEmpty());
    // These functions are where raw values become usable ones: a radius of -1 becomes 0, a
    // smoothness of 2 becomes 0.2, and NaN becomes 0.
    EXPECT_EQ(Procedurals::ParticlesProceduralComponent::RadiusValue(-1.0f), 0.0f);
    EXPECT_FLOAT_EQ(Procedurals::ParticlesProceduralComponent::SmoothnessValue(2.0f), 0.2f);
    EXPECT_EQ(Procedurals::ParticlesProceduralComponent::SmoothnessValue(std::nanf("")), 0.0f);
}

// Without an SDF link (or with one to a generator, which is no root) the node drops its
// generator and keeps its mesh, empty; grid sides reach the generator within [1, 512].
TEST_F(ProceduralNodesTest, AProceduralMeshNodeKeepsAGeneratorOnlyWithAnSDFLink)
{
    auto* mesh = m_kit.create<ProceduralMeshNode>();
    SDFNode* root = sdf();
    auto* shape = generator<ShapeSDFGenerator>({root});
    m_kit.connect(*mesh, "m_sdf", *root);
    // One side is below the range, one far above and one inside, so (0, 100000, 64) should reach
    // the generator as (1, 512, 64).
    mesh->m_gridResolution = glm::uvec3(0, 100000, 64);
    ASSERT_EQ(m_kit.runFrame(1.0), 0);
    ASSERT_TRUE(mesh->m_component.isAlive());
    // This reference lasts as long as the node keeps this generator. The loop further down drops
    // it, so nothing may use the reference from there on.
    Geometry::ProceduralMeshGenerator& generator = *mesh->m_component.m_component;
    EXPECT_TRUE(generator.m_sdf == root->m_proceduralObject);
    EXPECT_EQ(generator.m_gridResolution, glm::uvec3(1, 512, 64));
    EXPECT_EQ(mesh->m_gridResolution, glm::uvec3(0, 100000, 64)) << "the property keeps its value";
    // Unlike the generator, the mesh record survives the loss of the SDF link, so this pointer
    // serves through the whole test.
    const Mesh* made = mesh->m_meshObjects[0].get();
    ASSERT_NE(made, nullptr);
    // With no bounding-box link the mesh gets the cube from -1 to 1 on each axis.
    EXPECT_EQ(made->m_boundsMin, glm::vec3(-1.0f));
    EXPECT_EQ(made->m_boundsMax, glm::vec3(1.0f));

    // A bounding-box node without a transform gives the same cube; a moved one its own box.
    auto* box = m_kit.create<TransformNode>();
    // Moving the box by 2 along x shifts that cube, so x runs from 1 to 3 and the other axes stay
    // at -1 to 1.
    box->m_translate = glm::vec3(2.0f, 0.0f, 0.0f);
    m_kit.connect(*mesh, "m_boundingBox", *box);
    ASSERT_EQ(m_kit.runFrame(2.0), 0);
    EXPECT_EQ(made->m_boundsMin, glm::vec3(1.0f, -1.0f, -1.0f));
    EXPECT_EQ(made->m_boundsMax, glm::vec3(3.0f, 1.0f, 1.0f));

    // The node shows what the generator read back, not the mesh's index count.
    generator.m_triangleCount = 1234;
    ASSERT_EQ(m_kit.runFrame(3.0), 0);
    EXPECT_EQ(mesh->m_triangleCount, 1234u);

    // Two passes through the same steps: first with no link left, then with a generator linked in
    // place of the SDF node. Both have to leave the mesh node in the same state.
    for (NodeBase* link : {static_cast<NodeBase*>(nullptr), static_cast<NodeBase*>(shape)})
    {
        SCOPED_TRACE(link ? "linked to a generator, which is no SDF root" : "unlinked");
        m_kit.disconnect(*mesh, "m_sdf", *root);
        if (link != nullptr)
            m_kit.connect(*mesh, "m_sdf", *link);
        ASSERT_EQ(m_kit.runFrame(4.0), 0);
        EXPECT_EQ(mesh->m_component.m_component, nullptr);
        // A count of one together with the valid reference shows that the mesh was kept, neither
        // freed nor made a second time.
        EXPECT_EQ(m_kit.scene().getPool<Mesh>().m_count, 1u);
        EXPECT_TRUE(mesh->m_meshObjects[0].isValid());
        // The triangle count was 1234 before; it has to fall back to 0 when there is no generator
        // to read it from.
        EXPECT_EQ(mesh->m_triangleCount, 0u);
        // Looks at the geometry system's own list for this mesh. A node that merely forgot its
        // pointer would pass the check above but leave the generator in here.
        const auto* generators = m_kit.m_runtime.m_geometrySystem.m_meshGenerators.find(made->m_id);
        EXPECT_TRUE(generators == nullptr || generators->isEmpty()) << "freed by the system's update";
        // Linking the root again proves that the node recovers, and it also restores the start
        // condition for the second pass, which begins by removing this link.
        m_kit.connect(*mesh, "m_sdf", *root);
        ASSERT_EQ(m_kit.runFrame(5.0), 0);
        ASSERT_TRUE(mesh->m_component.isAlive()) << "linked again, a new generator";
        if (link != nullptr)
            m_kit.disconnect(*mesh, "m_sdf", *link);
    }
}

// The custom blend's text box takes typing only while the blend is the custom one; otherwise it
// shows the text and leaves it alone.
class ProceduralEditorTest : public PropertyGuiTest
{
protected:
    // Plays one typed character into the text box: a click to activate it, a frame with the
    // character queued, then a frame after the box lost its active state. Returns whether the
    // editor reported a change in any of them.
    bool type(ProceduralComponentNodeBase& node, char c)
    {
        bool changed = false;
        const auto body = [&] {
            ImGui::PushID("Property");
            // The result is gathered with |= because the body runs for several frames and the
            // change may be reported in just one.
            changed |= ProceduralComponentNodeBase::EditCustomCode(nullptr, &node.m_csgCustomCode, &node);
            ImGui::PopID();
        };
        click(ImVec2(60.0f, 20.0f), body);
        ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(c));
        frame(body);
        // Ends the editing before the next call, so that a second use of this helper starts with a
        // new click and not inside an active box.
        ImGui::ClearActiveID();
        frame(body);
        return changed;
    }
};

TEST_F(ProceduralEditorTest, TheCustomCodeIsEditableOnlyForTheCustomBlend)
{
    // The node comes straight from its factory, without a kit or a scene, since the editor
    // function needs no more than the node's fields. It therefore has to be destroyed by hand at
    // the end.
    ZorvaTest::EnsureNodeFactoryMap();
    const NodeFactoryFunctions* functions = FindNodeFactory(GetTypeRecord<ShapeSDFGenerator>().m_hash);
    ASSERT_NE(functions, nullptr);
    auto* node = static_cast<ShapeSDFGenerator*>(functions->m_create());
    ASSERT_NE(node, nullptr);
    node->m_csg = ProceduralComponentBase::CSG_SMOOTH_UNION;
    EXPECT_FALSE(type(*node, 'x'));
    EXPECT_EQ(node->m_csgCustomCode, "return min(d1, d2);");
    node->m_csg = ProceduralComponentBase::CSG_CUSTOM_CODE;
    EXPECT_TRUE(type(*node, 'x'));
    // Searches for the character instead of comparing the full text, because the place of the
    // click decides where in the code it is inserted.
    EXPECT_NE(node->m_csgCustomCode.find('x'), std::string::npos);
    functions->m_destroy(node);
}

// Choosing a side sets all three; choosing the largest side as it stands changes nothing.
TEST_F(ProceduralEditorTest, AGridResolutionChoiceSetsEverySide)
{
    // Three different sides, so that "sets every side" can be told apart from changing a single
    // one. The combo stands for the largest, 64.
    glm::uvec3 resolution(64, 32, 16);
    bool changed = false;
    const auto body = [&] {
        ImGui::PushID("Property");
        changed |= EditGridResolution(nullptr, &resolution, nullptr);
        ImGui::PopID();
    };
    frame(body);
    // Picking the size already shown must not even out the sides: (64, 32, 16) stays as it is and
    // no change is reported, so a project is not altered by opening the combo.
    pickComboItem(ImVec2(40.0f, 20.0f), 3, body); // 64: the largest side already
    EXPECT_FALSE(changed);
    EXPECT_EQ(resolution, glm::uvec3(64, 32, 16));
    pickComboItem(ImVec2(40.0f, 20.0f), 1, body); // 32
    EXPECT_TRUE(changed);
    // From here on the sides are equal. The 64 and the 16 are both replaced by the chosen 32.
    EXPECT_EQ(resolution, glm::uvec3(32));
}

// The instances of the linked geometry nodes in link order (nothing from a scene node); the box of
// a bounding-box node or the "estimate it" box; clamps; the cache dropped once per change.
TEST_F(ProceduralNodesTest, AMeshGeneratorHandsOverInstancesBoxAndSettings)
{
    SDFNode* root = sdf();
    auto* field = generator<MeshSDFGenerator>({root});
    auto* first = m_kit.create<InstancesNode>();
    auto* second = m_kit.create<InstancesNode>();
    auto* transform = m_kit.create<TransformNode>();
    ASSERT_TRUE(first && second && transform);
    // Two instances in the first node and one in the second make the link order visible in the
    // expected list of three.
    first->m_offsets = {1.0f, 2.0f};
    second->m_offsets = {3.0f};
    m_kit.connect(*field, "m_meshes", *first);
    m_kit.connect(*field, "m_meshes", *second);
    // The id is added to the link list directly, not through the kit's connect, to get a link to a
    // node that has no geometry.
    ASSERT_TRUE(field->m_meshes.add(m_kit.idOf(*transform))); // a project may link any node
    field->m_jfaPassCount = 9;
    field->m_boundingBoxExpand = 150.0f;
    ASSERT_EQ(m_kit.runFrame(1.0), 0);

    auto* mesh = componentOn(*field, *root);
    ASSERT_NE(mesh, nullptr);
    // The linked scene node is passed over and leaves no empty entry, so there are three
    // instances, not four.
    ASSERT_EQ(mesh->m_instances.size(), 3u);
    EXPECT_EQ(mesh->m_instances[0], first->m_instanceObjects[0]);
    EXPECT_EQ(mesh->m_instances[1], first->m_instanceObjects[1]);
    EXPECT_EQ(mesh->m_instances[2], second->m_instanceObjects[0]);
    // A minimum of 1 above a maximum of 0 is an inverted box that no real bounds could give. It is
    // the mark for estimating the box, so code that reads these bounds has to test for it first.
    EXPECT_EQ(mesh->m_boundsMinimum, glm::vec4(1.0f, 1.0f, 1.0f, 1.0f));
    EXPECT_EQ(mesh->m_boundsMaximum, glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_EQ(mesh->m_jfaPassCount, 5u);
    EXPECT_EQ(mesh->m_boundingBoxExpand, 100.0f);
    EXPECT_EQ(mesh->m_gridResolution, glm::uvec3(128u));

    // A bounding-box node's box, w = 1.
    auto* bounds = m_kit.create<BoundingBoxNode>();
    ASSERT_NE(bounds, nullptr);
    bounds->m_scale = glm::vec3(2.0f);
    m_kit.connect(*field, "m_boundingBox", *bounds);
    ASSERT_EQ(m_kit.runFrame(2.0), 0);
    // A scale of 2 makes the box reach from -2 to 2, so the scale is the half size and not the
    // full edge length.
    EXPECT_EQ(mesh->m_boundsMinimum, glm::vec4(-2.0f, -2.0f, -2.0f, 1.0f));
    EXPECT_EQ(mesh->m_boundsMaximum, glm::vec4(2.0f, 2.0f, 2.0f, 1.0f));

    // Cached: 128 to 256 drops the field once; uncached the cache state is never touched.
    const auto completeCache = [&] {
        mesh->m_buildCycle.m_generated = true;
        mesh->m_buildCycle.m_readback.m_index = 7;
    };
    field->m_cacheSignedDistance = true;
    // Caching is switched on and one frame is run before the state is faked, so that this change
    // of setting cannot be mistaken for the one tested next.
    ASSERT_EQ(m_kit.runFrame(3.0), 0);
    completeCache();
    ASSERT_EQ(m_kit.runFrame(4.0), 0);
    EXPECT_TRUE(mesh->m_buildCycle.m_generated) << "nothing changed";
    field->m_gridResolution = glm::uvec3(256u);
    // The change from 128 to 256 makes the cached field outdated: the generated mark is cleared
    // and the readback goes back to its not-started state, so that a new field can be built.
    ASSERT_EQ(m_kit.runFrame(5.0), 0);
    EXPECT_FALSE(mesh->m_buildCycle.m_generated);
    EXPECT_EQ(mesh->m_buildCycle.m_readback.m_index, Rendering::AsyncReadbackState::kNotStarted);
    completeCache();
    // The state is faked as complete again and the settings stay the same. It has to survive this
    // frame, or the field would be rebuilt without end.
    ASSERT_EQ(m_kit.runFrame(6.0), 0);
    EXPECT_TRUE(mesh->m_buildCycle.m_generated) << "dropped once";
    field->m_cacheSignedDistance = false;
    field->m_gridResolution = glm::uvec3(64u);
    // Caching is off and the grid changes from 256 to 64 in the same frame. The cache state stays
    // untouched, but the new resolution still reaches the component.
    ASSERT_EQ(m_kit.runFrame(7.0), 0);
    EXPECT_TRUE(mesh->m_buildCycle.m_generated);
    EXPECT_EQ(mesh->m_gridResolution, glm::uvec3(64u));
}
