// Geometry entity nodes without the vertex store: the object upkeep shared by every geometry node
// (placement, flags, materials, triangle count, the geometry system's queue, failures), seen
// through a node whose meshes carry no vertices, and the empty node.
#include "Framework/Geometry/Geometry.h"
#include "Framework/NodeFactory.h"
#include "Framework/Rendering/RenderPass.h"
#include "Framework/Runtime/GeometryNodes.h"
#include "Framework/Runtime/SceneNodes.h"
#include "Framework/Runtime/ShadingNodes.h"
#include "Framework/Scene/ShaderRegistries.h"
#include "Support/LogCapture.h"
#include "Support/NodeTestKit.h"
#include "GeometryPropertyRows.h"
#include "TransformPropertyRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace GeometryNodesTest
{
using namespace Framework;
using namespace Framework::Runtime;

// A geometry node whose creation step makes meshes without vertices, with the index counts and
// local matrices the test asks for; a count of -1 appends a reference that does not resolve.
class MeshListNode : public GeometryEntityNodeBase
{
public:
    MeshListNode();
    void update(APIBase& runtime) override;

    // One mesh to be made. The list order is kept in m_meshObjects, so with no failures entry i
    // describes mesh(i) in the tests.
    struct MeshSpec
    {
        // Signed so that a negative value can stand for a mesh that failed; zero and above go into
        // the mesh as they are, multiple of three or not.
        Int32 m_indexCount;
        glm::vec3 m_offset{0.0f};
        ObjectRef<Material> m_material;
    };
    // Read when the creation step runs, not on each update. A change made while the node holds its
    // objects takes effect after they are released and made again, which is why the tests switch
    // the node off and on.
    std::vector<MeshSpec> m_specs;
};
} // namespace GeometryNodesTest

namespace Framework
{
// The reports expected further down call the node `MeshListNode', without the prefix given here.
FW_NAMED_TYPE_RECORD(GeometryNodesTest::MeshListNode, "Test::MeshListNode");
FW_REGISTER_NODE_FACTORY(GeometryNodesTest::MeshListNode);
} // namespace Framework

GeometryNodesTest::MeshListNode::MeshListNode() : GeometryEntityNodeBase(Framework::GetTypeRecord<MeshListNode>()) {}

void GeometryNodesTest::MeshListNode::update(APIBase& runtime)
{
    // The callback captures nothing and reaches the specs through the node it is handed. The
    // downcast relies on that node being the MeshListNode whose update is running.
    updateObjects(runtime, [](GeometryEntityNodeBase& base, Scene& scene) {
        for (const MeshSpec& spec : static_cast<MeshListNode&>(base).m_specs)
        {
            if (spec.m_indexCount < 0)
            {
                // The unresolved reference takes a place in the list like a mesh would, leaving it
                // to the shared upkeep to drop it and go on with the others.
                base.m_meshObjects.pushBack(ObjectRef<Mesh>());
                continue;
            }
            const ObjectRef<Mesh> mesh = scene.createObject<Mesh>();
            // If the scene could not make the mesh, there is no record to fill, but the reference
            // is still appended below. The shared upkeep then sees the same thing as for a
            // negative count.
            if (Mesh* record = mesh.get())
            {
                record->m_indexCount = static_cast<UInt32>(spec.m_indexCount);
                // glm matrices are indexed by column, so [3] is the translation; w stays 1 to keep
                // the matrix affine. This is the mesh's own matrix, to which the node's placement
                // is added later.
                record->m_matrix[3] = glm::vec4(spec.m_offset, 1.0f);
                record->m_material = spec.m_material;
            }
            base.m_meshObjects.pushBack(mesh);
        }
    });
}

using namespace Framework;
using namespace Framework::Runtime;
using GeometryNodesTest::MeshListNode;
using ZorvaTest::NodeTestRuntime;
using ZorvaTest::PropertyRow;
using ZorvaTest::PropertyTable;

namespace
{
std::vector<PropertyRow> ShapeRows()
{
    std::vector<PropertyRow> rows = ZorvaTest::GeometryBaseRows();
    // The shape's own rows are numbered 9 to 12 and come after the rows shared by geometry nodes.
    rows.push_back({9, "m_shape", "Runtime::ShapeNode::Shape", "1"});
    rows.push_back({10, "m_sphereRingCount", "uint", "32", 0, "Shape properties"});
    rows.push_back({11, "m_sphereSegmentCount", "uint", "64", 0, "Shape properties"});
    rows.push_back({12, "m_planeTessellationFactor", "uint", "48", 0, "Shape properties"});
    return rows;
}

std::vector<PropertyRow> EmptyGeometryRows()
{
    // Built on the transform rows rather than the shared geometry rows, with the placement link as
    // the one addition.
    std::vector<PropertyRow> rows = ZorvaTest::TransformPropertyRows(4);
    rows.push_back({7, "m_transform", "Runtime::NodeRef<Runtime::NODE_SYSTEM_SCENE>", "single"});
    return rows;
}

const PropertyTable kShapeNode("Runtime::ShapeNode", ShapeRows());
const PropertyTable kEmptyGeometryNode("Runtime::EmptyGeometryNode", EmptyGeometryRows());

// A geometry node of two meshes (3 and 5 indices, the second moved 2 along x), linked into the
// graph through a transform node that is also its placement.
class GeometryUpkeepTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The nodes are made but not connected, so a test starts with a node outside the graph and
        // makes the links it needs.
        m_node = m_kit.create<MeshListNode>();
        m_root = m_kit.create<TransformNode>();
        ASSERT_TRUE(m_node && m_root);
        // Set before any frame has run, in time for the first creation step. The 5 is deliberately
        // not a multiple of three: integer division gives 5 / 3 = 1 triangle.
        m_node->m_specs = {{3}, {5, glm::vec3(2.0f, 0.0f, 0.0f)}};
    }

    // Neither accessor checks the index or the reference, so call them after a frame has made the
    // objects and the list size has been asserted. The result must not be kept across a release.
    Instance& instance(UInt32 i) { return *m_node->m_instanceObjects[i].get(); }
    Mesh& mesh(UInt32 i) { return *m_node->m_meshObjects[i].get(); }

    NodeTestRuntime m_kit;
    // Made and destroyed through m_kit, so these are plain pointers; after m_kit.destroy the
    // pointer to that node must not be used.
    MeshListNode* m_node = nullptr;
    TransformNode* m_root = nullptr;
};
} // namespace

TEST_F(GeometryUpkeepTest, InstancesArePlacedFlaggedAndCountedEveryFrame)
{
    ASSERT_EQ(m_kit.runFrame(1.0), 0);
    ASSERT_EQ(m_node->m_meshObjects.size(), 2u);
    ASSERT_EQ(m_node->m_instanceObjects.size(), 2u);
    EXPECT_EQ(m_node->m_triangleCount, 2u) << "3 / 3 + 5 / 3";
    for (UInt32 i = 0; i < 2; ++i)
    {
        EXPECT_EQ(instance(i).m_mesh, m_node->m_meshObjects[i]);
        // 0xD is 8 + 4 + 1, three separate bits. Linking the node clears one and the two switches
        // set to false below clear the others, which is why the next frame expects 0.
        EXPECT_EQ(instance(i).m_flags, 0xDu) << "not in the graph: hidden, ray traced, casting shadows";
        EXPECT_FALSE(instance(i).m_transform.isValid());
        // Comparing the masked value with 1 works because this flag is the lowest bit.
        EXPECT_EQ(mesh(i).m_flags & Mesh::MESH_FLAG_STOCHASTIC_DISSOLVE, 1u);
        EXPECT_EQ(mesh(i).m_renderPass, Rendering::DefaultRenderPass::s_renderPass.m_index);
    }

    // Linked into the graph, placed by the node and a transform node; the mesh's own matrix
    // applies first, the node's after it.
    m_kit.connect(*m_node, *m_root);
    // The two connections do different work: the one without a property name puts the node into
    // the graph and so unhides its instances, while this one fills m_transform and so gives them a
    // transform object.
    m_kit.connect(*m_node, "m_transform", *m_root);
    m_node->m_translate = glm::vec3(0.0f, 1.0f, 0.0f);
    m_node->m_rotate = glm::vec3(0.0f, 90.0f, 0.0f);
    m_node->m_isShadowCaster = false;
    m_node->m_isRaytraced = false;
    m_node->m_isStochasticDissolve = false;
    ASSERT_EQ(m_kit.runFrame(2.0), 0);
    for (UInt32 i = 0; i < 2; ++i)
    {
        EXPECT_EQ(instance(i).m_flags, 0u);
        // The placement is split: the transform node reaches the instance as a reference, while
        // the node's own translation, rotation and scale are folded into the mesh matrix checked
        // below.
        EXPECT_EQ(instance(i).m_transform, m_root->m_transformObject);
        EXPECT_EQ(mesh(i).m_flags & Mesh::MESH_FLAG_STOCHASTIC_DISSOLVE, 0u);
    }
    // The mesh's origin goes through its own offset to (2, 0, 0), the 90 degree turn about y takes
    // that to (0, 0, -2), and the node's translation lifts it to (0, 1, -2). The tolerance is
    // needed because the cosine of 90 degrees is not exactly zero in floats.
    const glm::vec4 origin = mesh(1).m_matrix * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    EXPECT_NEAR(origin.x, 0.0f, 1e-6f);
    EXPECT_NEAR(origin.y, 1.0f, 1e-6f);
    EXPECT_NEAR(origin.z, -2.0f, 1e-6f) << "+x turned to -z, then moved up";

    // A zero scale becomes 0.001 per axis: the meshes shrink but stay invertible; the matrix
    // is remade from the mesh's own one each frame rather than compounded.
    m_node->m_rotate = glm::vec3(0.0f);
    m_node->m_scale = glm::vec3(0.0f);
    ASSERT_EQ(m_kit.runFrame(3.0), 0);
    // A second frame with unchanged values would expose compounding: the scale would become 0.001
    // * 0.001 and the height 1.001. Remade from the mesh's own matrix, the offset is 2 * 0.001 =
    // 0.002 and the height stays 1, since translation comes after scale.
    ASSERT_EQ(m_kit.runFrame(4.0), 0);
    EXPECT_FLOAT_EQ(mesh(1).m_matrix[0][0], 0.001f);
    EXPECT_FLOAT_EQ(mesh(1).m_matrix[3][0], 0.002f);
    EXPECT_FLOAT_EQ(mesh(1).m_matrix[3][1], 1.0f);
}

TEST_F(GeometryUpkeepTest, TheMeshesAreQueuedForTheGeometrySystemAsTheNodeRuns)
{
    Vector<UInt32>& queue = m_kit.m_runtime.m_geometrySystem.m_meshIds;
    queue.clear();
    // Called directly instead of through runFrame, so the queue is looked at straight after the
    // node has filled it.
    m_node->update(m_kit.m_runtime);
    ASSERT_EQ(queue.size(), 2u);
    // The queue holds mesh ids, not handles, in the order of m_meshObjects.
    EXPECT_EQ(queue[0], mesh(0).m_id);
    EXPECT_EQ(queue[1], mesh(1).m_id);

    // A disabled node queues nothing and has nothing.
    queue.clear();
    m_node->m_isEnabled = false;
    // The release happens within this one update; the counts below are already zero without a
    // further frame.
    m_node->update(m_kit.m_runtime);
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_EQ(m_kit.objectCount<Mesh>(), 0u);
    EXPECT_EQ(m_kit.objectCount<Instance>(), 0u);
    EXPECT_EQ(m_node->m_triangleCount, 0u);
}

TEST_F(GeometryUpkeepTest, TheObjectsLastUntilDisabledAndComeBackWithNewHandles)
{
    ASSERT_EQ(m_kit.runFrame(1.0), 0);
    // The handle tells whether the object is the same one: equal after a second frame, different
    // once the node has been disabled and enabled.
    const UInt32 meshHandle = m_node->m_meshObjects[0].m_handle;
    ASSERT_EQ(m_kit.runFrame(2.0), 0);
    EXPECT_EQ(m_node->m_meshObjects[0].m_handle, meshHandle) << "made once";

    m_node->m_isEnabled = false;
    ASSERT_EQ(m_kit.runFrame(3.0), 0);
    EXPECT_TRUE(m_node->m_meshObjects.isEmpty());
    EXPECT_TRUE(m_node->m_instanceObjects.isEmpty());
    EXPECT_EQ(m_kit.objectCount<Mesh>(), 0u);

    m_node->m_isEnabled = true;
    ASSERT_EQ(m_kit.runFrame(4.0), 0);
    ASSERT_EQ(m_node->m_meshObjects.size(), 2u);
    EXPECT_NE(m_node->m_meshObjects[0].m_handle, meshHandle);

    // m_node dangles from here on, so the checks that follow ask the scene's counts and not the
    // node.
    m_kit.destroy(*m_node);
    EXPECT_EQ(m_kit.objectCount<Mesh>(), 0u) << "destroying the node releases its objects";
    EXPECT_EQ(m_kit.objectCount<Instance>(), 0u);
}

TEST_F(GeometryUpkeepTest, MeshesThatCannotBeMadeAreDroppedAndReportedOncePerRelease)
{
    struct Case
    {
        std::vector<MeshListNode::MeshSpec> specs;
        bool fillInstances;
        const char* report; // null: nothing reported
        // Also the expected number of instances, as each mesh that stays has one.
        UInt32 meshCount;
    };
    // A report is due when failures leave the node with nothing. In the second case two of three
    // meshes remain, so the node carries on silently.
    const Case cases[] = {
        // A creation step that appends nothing: no objects and no report.
        {{}, false, nullptr, 0},
        // A mesh that does not resolve leaves the others.
        {{{3}, {-1}, {6}}, false, nullptr, 2},
        {{{-1}}, false, "Unable to create new mesh object(s) for node `MeshListNode' (0x7: Out of memory)", 0},
        // No instance to be had: the meshes go too.
        {{{3}, {3}}, true, "Unable to create new instance object(s) for node `MeshListNode' (0x7: Out of memory)", 0},
    };
    for (const Case& c : cases)
    {
        // The list lengths 0, 3, 1 and 2 all differ, so the length is enough to identify the
        // failing case.
        SCOPED_TRACE(c.specs.size());
        m_node->m_specs = c.specs;
        // The disabled frame releases what the previous case made and lets the creation step run
        // again; without it the new specs would not be read.
        m_node->m_isEnabled = false;
        ASSERT_EQ(m_kit.runFrame(1.0), 0);
        m_node->m_isEnabled = true;

        std::vector<ObjectRef<Instance>> fillers;
        // Filled after the release above, so that the slots it gave back are taken too and the
        // node finds none.
        if (c.fillInstances)
            while (!m_kit.scene().getPool<Instance>().isFull())
                fillers.push_back(m_kit.scene().createObject<Instance>());
        // Started after the preparation, so that it hears the two frames under test. The second of
        // them would repeat the report if the node tried again.
        ZorvaTest::LogCapture capture;
        ASSERT_EQ(m_kit.runFrame(2.0), 0);
        ASSERT_EQ(m_kit.runFrame(3.0), 0);
        // Given back before the next case, which needs room for its instances.
        for (const ObjectRef<Instance>& filler : fillers)
            m_kit.scene().destroyObject(filler);

        EXPECT_EQ(m_node->m_meshObjects.size(), c.meshCount);
        EXPECT_EQ(m_node->m_instanceObjects.size(), c.meshCount);
        EXPECT_EQ(m_kit.objectCount<Mesh>(), c.meshCount) << "no mesh is left behind without an instance";
        EXPECT_EQ(m_node->m_objectFlags, 1u) << "tried, and not again before a release";
        const std::vector<std::string> messages = capture.messages();
        // Counts whatever is reported about this node, whatever the wording, so an unexpected
        // extra message fails as well. The exact text is compared separately below.
        const auto nodeReports = std::count_if(messages.begin(), messages.end(), [](const std::string& message) {
            return message.find("for node `MeshListNode'") != std::string::npos;
        });
        EXPECT_EQ(nodeReports, c.report ? 1 : 0);
        if (c.report)
        {
            EXPECT_EQ(std::count(messages.begin(), messages.end(), c.report), 1);
        }
    }
}

namespace
{
// The material rules, seen from the geometry node of GeometryUpkeepTest: each mesh made with a
// material of its own (red and green).
class GeometryMaterialTest : public GeometryUpkeepTest
{
protected:
    void SetUp() override
    {
        // The registries are set up before the nodes and materials are made. TearDown destroys
        // them while m_kit, a member of the fixture, still exists.
        ASSERT_EQ(Framework::Internal::CreateShaderRegistries(), 0);
        GeometryUpkeepTest::SetUp();
        Scene& scene = m_kit.scene();
        for (const glm::vec3& albedo : {glm::vec3(1, 0, 0), glm::vec3(0, 1, 0)})
        {
            Material record;
            record.m_albedo = albedo;
            m_sources.push_back(scene.createObject<Material>(&record));
        }
        // Replaces the specs of the base fixture. Mesh i gets m_sources[i], a pairing the tests
        // rely on when they compare materials by index.
        m_node->m_specs = {{3, glm::vec3(0.0f), m_sources[0]}, {3, glm::vec3(0.0f), m_sources[1]}};
    }

    void TearDown() override { Framework::Internal::DestroyShaderRegistries(); }

    void link(const NodeBase& material)
    {
        // Cleared first so that the new link takes the place of the old one instead of joining it.
        m_node->m_material.clear();
        m_kit.connect(*m_node, "m_material", material);
    }

    // Made by the fixture and not by the node, so they survive when the node releases its objects.
    std::vector<ObjectRef<Material>> m_sources;
};
} // namespace

TEST_F(GeometryMaterialTest, TheFirstRuleThatAppliesGivesEachMeshItsMaterialAndRenderPass)
{
    auto* material = m_kit.create<MaterialNode>();
    auto* water = m_kit.create<WaterMaterialNode>();
    auto* transform = m_kit.create<TransformNode>();
    ASSERT_TRUE(material && water && transform);
    const UInt32 defaultPass = Rendering::DefaultRenderPass::s_renderPass.m_index;
    const UInt32 waterPass = Rendering::WaterShaderRenderPass::s_renderPass.m_index;
    // If both passes had the same index, the water case could not be told from the default one.
    ASSERT_NE(defaultPass, waterPass);

    struct Case
    {
        const char* what;
        NodeBase* link; // null: no link
        // Applies to the plain material node alone; the water node stays enabled throughout.
        bool materialEnabled;
        bool ownMaterials; // else the material node's
        UInt32 pass;
    };
    // The cases run on the same node in this order. Ending with the plain material again shows
    // that neither a disabled node nor a link to another system leaves anything behind.
    const Case cases[] = {
        {"no link", nullptr, true, true, defaultPass},
        {"a plain material node", material, true, false, defaultPass},
        {"a water material node", water, true, false, waterPass},
        {"a disabled material node", material, false, true, defaultPass},
        {"a node of another system", transform, true, true, defaultPass},
        {"a plain material node again", material, true, false, defaultPass},
    };
    double frame = 1.0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_node->m_material.clear();
        if (c.link)
            m_kit.connect(*m_node, "m_material", *c.link);
        material->m_isEnabled = c.materialEnabled;
        ASSERT_EQ(m_kit.runFrame(frame++), 0);
        for (UInt32 i = 0; i < 2; ++i)
        {
            // The cast is evaluated just for the cases whose link is an enabled material node, so
            // neither the null link nor the transform node reaches it. m_materialObject is read
            // after the frame because a node that was disabled in between has a new one.
            EXPECT_EQ(mesh(i).m_material, c.ownMaterials ? m_sources[i]
                                                         : static_cast<const ShadingEntityNodeBase*>(c.link)->m_materialObject);
            EXPECT_EQ(mesh(i).m_renderPass, c.pass);
        }
    }
    EXPECT_TRUE(m_node->m_materialObjects.isEmpty()) << "copies are made for empty material nodes only";
}

TEST_F(GeometryMaterialTest, AnEmptyMaterialNodeDrawsCopiesOfTheOwnMaterialsWithItsShader)
{
    auto* empty = m_kit.create<EmptyMaterialNode>();
    auto* material = m_kit.create<MaterialNode>();
    ASSERT_TRUE(empty && material);
    link(*empty);
    ASSERT_EQ(m_kit.runFrame(1.0), 0);
    const Material* emptyMaterial = empty->m_materialObject.get();
    ASSERT_NE(emptyMaterial, nullptr);
    // Attached before the comparison below, which means something only if the empty node's
    // material has a shader.
    ASSERT_TRUE(Scene::AttachMaterialShader(emptyMaterial->m_id));

    ASSERT_EQ(m_node->m_materialObjects.size(), 2u);
    std::vector<UInt32> copyHandles;
    for (UInt32 i = 0; i < 2; ++i)
    {
        const Material* copy = m_node->m_materialObjects[i].get();
        ASSERT_NE(copy, nullptr);
        // Kept to show later that the copies outlast a spell with another material instead of
        // being made anew.
        copyHandles.push_back(m_node->m_materialObjects[i].m_handle);
        EXPECT_EQ(mesh(i).m_material, m_node->m_materialObjects[i]);
        EXPECT_EQ(copy->m_albedo, m_sources[i]->m_albedo) << "the model's colours stay";
        // A copy needs an id of its own because shaders are looked up by material id: it can
        // borrow the empty node's shader without changing what the source material draws with.
        EXPECT_NE(copy->m_id, m_sources[i]->m_id);
        EXPECT_EQ(Scene::GetMaterialShader(copy->m_id), Scene::GetMaterialShader(emptyMaterial->m_id))
            << "drawn with the empty node's shader";
    }

    // A plain material node in between, then the empty one again: the same copies.
    link(*material);
    ASSERT_EQ(m_kit.runFrame(2.0), 0);
    EXPECT_EQ(mesh(0).m_material, material->m_materialObject);
    link(*empty);
    // The copies were out of use during the previous frame, yet the handles match, so changing the
    // link does not release them.
    ASSERT_EQ(m_kit.runFrame(3.0), 0);
    for (UInt32 i = 0; i < 2; ++i)
        EXPECT_EQ(m_node->m_materialObjects[i].m_handle, copyHandles[i]);

    // A disabled empty node counts as none; enabled again, its new Material lends its shader.
    const UInt32 copyId = m_node->m_materialObjects[0]->m_id;
    empty->m_isEnabled = false;
    ASSERT_EQ(m_kit.runFrame(4.0), 0);
    EXPECT_EQ(mesh(0).m_material, m_sources[0]);
    empty->m_isEnabled = true;
    ASSERT_EQ(m_kit.runFrame(5.0), 0);
    // Disabling gave up the node's earlier Material, so the shader has to be attached for the new
    // one. The copy keeps its id and must now follow the new shader.
    ASSERT_TRUE(Scene::AttachMaterialShader(empty->m_materialObject->m_id));
    EXPECT_EQ(mesh(0).m_material, m_node->m_materialObjects[0]);
    EXPECT_EQ(Scene::GetMaterialShader(copyId), Scene::GetMaterialShader(empty->m_materialObject->m_id));

    // Released with the node's objects, their borrowed shaders detached.
    const UInt32 materialsBefore = m_kit.objectCount<Material>();
    m_node->m_isEnabled = false;
    ASSERT_EQ(m_kit.runFrame(6.0), 0);
    EXPECT_EQ(m_kit.objectCount<Material>(), materialsBefore - 2);
    EXPECT_FALSE(Scene::HasMaterialShader(copyId));
}

TEST(EmptyGeometryNode, HoldsOneMeshWithoutTrianglesWhoseInstanceMarksAPlace)
{
    NodeTestRuntime kit;
    auto* node = kit.create<EmptyGeometryNode>();
    auto* root = kit.create<TransformNode>();
    ASSERT_TRUE(node && root);
    node->m_translate = glm::vec3(1.0f, 2.0f, 3.0f);
    node->m_scale = glm::vec3(2.0f);
    ASSERT_EQ(kit.runFrame(1.0), 0);
    ASSERT_EQ(node->m_instanceObjects.size(), 1u);
    // Both references are taken once, and the instance is read again after the second frame. That
    // holds because an enabled node keeps its objects from frame to frame.
    const Instance& instance = *node->m_instanceObjects[0].get();
    const Mesh& mesh = *instance.m_mesh.get();
    EXPECT_EQ(mesh.m_indexCount, 0u);
    EXPECT_EQ(node->m_triangleCount, 0u);
    // The bounds stay at -1 to 1 although the node is scaled by 2: they are in the mesh's own
    // space, and the scale is found in the matrix.
    EXPECT_EQ(mesh.m_boundsMin, glm::vec3(-1.0f));
    EXPECT_EQ(mesh.m_boundsMax, glm::vec3(1.0f));
    // The mesh has no offset of its own, so the node's translation arrives unscaled.
    EXPECT_EQ(mesh.m_matrix[3], glm::vec4(1.0f, 2.0f, 3.0f, 1.0f));
    EXPECT_EQ(mesh.m_matrix[0][0], 2.0f);
    EXPECT_EQ(instance.m_flags & OBJECT_FLAG_HIDDEN, OBJECT_FLAG_HIDDEN) << "not linked";

    // Being linked is enough to unhide the instance; no m_transform connection is needed.
    kit.connect(*node, *root);
    ASSERT_EQ(kit.runFrame(2.0), 0);
    EXPECT_EQ(instance.m_flags & OBJECT_FLAG_HIDDEN, 0u);
}
