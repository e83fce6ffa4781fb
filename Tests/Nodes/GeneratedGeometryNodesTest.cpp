// Generated-geometry and mesh displacer nodes without the vertex store: their property tables,
// the generator and displacers they keep, what they write into them, the group's box and the
// terrain's vertical scale.
#include "Framework/Cloning/Cloning.h"
#include "Framework/Geometry/Geometry.h"
#include "Framework/NodeFactory.h"
#include "Framework/Runtime/GeneratedGeometryNodes.h"
#include "Framework/Runtime/GeometryComponentNodes.h"
#include "Framework/Runtime/GeneratorNodes.h"
#include "Framework/Scene/DynamicMeshes.h"
#include "Support/LogCapture.h"
#include "Support/NodeTestKit.h"
#include "GeometryPropertyRows.h"
#include "TransformPropertyRows.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <cmath>
#include <limits>
#include <vector>

namespace GeneratedGeometryNodesTest
{
using namespace Framework;
using namespace Framework::Runtime;

// A geometry node of meshes without vertices, each a unit box moved along x by its offset.
class BoxesNode : public GeometryEntityNodeBase
{
public:
    // Hands the base the record of the concrete type, the one registered below under the name
    // "Test::BoxesNode".
    BoxesNode();
    // Fills m_meshObjects through the base's updateObjects, one mesh per entry of m_offsets. The
    // tests call it by hand before they update a group or displacer that is linked to this node.
    void update(APIBase& runtime) override;

    // The x position of each box, in the order in which the meshes are made. One box at the origin
    // is the default; an empty list gives a node without meshes, which the group test uses as its
    // "nothing to merge" case.
    std::vector<float> m_offsets{0.0f};
};
} // namespace GeneratedGeometryNodesTest

namespace Framework
{
// Gives the type its record, which the constructor below fetches with GetTypeRecord, and registers
// a factory for it, so that a test kit can create the node like the engine's own.
FW_NAMED_TYPE_RECORD(GeneratedGeometryNodesTest::BoxesNode, "Test::BoxesNode");
FW_REGISTER_NODE_FACTORY(GeneratedGeometryNodesTest::BoxesNode);
} // namespace Framework

GeneratedGeometryNodesTest::BoxesNode::BoxesNode() : GeometryEntityNodeBase(Framework::GetTypeRecord<BoxesNode>()) {}

void GeneratedGeometryNodesTest::BoxesNode::update(APIBase& runtime)
{
    // The callback captures nothing and receives the node as its base type, hence the cast back to
    // BoxesNode to reach the offsets.
    updateObjects(runtime, [](GeometryEntityNodeBase& base, Scene& scene) {
        for (float offset : static_cast<BoxesNode&>(base).m_offsets)
        {
            const ObjectRef<Mesh> mesh = scene.createObject<Mesh>();
            // The handle may resolve to null, in which case the record is left unwritten, but the
            // handle is still appended below, so that mesh indices stay equal to offset indices.
            if (Mesh* record = mesh.get())
            {
                // 36 indices are the 12 triangles of a box. No vertices stand behind them; the
                // count only makes the mesh look drawable.
                record->m_indexCount = 36;
                record->m_boundsMin = glm::vec3(-1.0f);
                record->m_boundsMax = glm::vec3(1.0f);
                // glm matrices are column-major, so column 3 is the translation. The bounds stay
                // local: offset 5 with bounds -1 to 1 covers x from 4 to 6 once the matrix is
                // applied.
                record->m_matrix[3] = glm::vec4(offset, 0.0f, 0.0f, 1.0f);
            }
            base.m_meshObjects.pushBack(mesh);
        }
    });
}

using namespace Framework;
using namespace Framework::Runtime;
using GeneratedGeometryNodesTest::BoxesNode;
using ZorvaTest::NodeTestRuntime;
using ZorvaTest::PropertyRow;
using ZorvaTest::PropertyTable;

namespace
{
// Expected table of the group node: the shared geometry rows followed by its list of linked
// geometry nodes.
std::vector<PropertyRow> GroupRows()
{
    std::vector<PropertyRow> rows = ZorvaTest::GeometryBaseRows();
    rows.push_back({9, "m_meshes", "Runtime::NodeRef<Runtime::NODE_SYSTEM_GEOMETRY>", "multiple"});
    return rows;
}

// Expected table of the terrain node. It does not simply extend the shared geometry rows but
// replaces their tail, so a change to the end of GeometryBaseRows also changes what is dropped
// here.
std::vector<PropertyRow> TerrainRows()
{
    std::vector<PropertyRow> rows = ZorvaTest::GeometryBaseRows();
    // Drops the last two shared rows, which the terrain's table does not have. The shared list
    // must hold at least two rows, as pop_back on an empty vector is undefined.
    rows.pop_back();
    rows.pop_back();
    // The leading number need not be unique within a table: m_material and m_maxLodCount both
    // carry 8.
    rows.push_back({8, "m_material", "Runtime::NodeRef<Runtime::NODE_SYSTEM_SHADING>", "single"});
    rows.push_back({8, "m_maxLodCount", "uint", "5"});
    rows.push_back({9, "m_lodThreshold", "float", "1"});
    rows.push_back({10, "m_heightScale", "float", "1"});
    rows.push_back({11, "m_useDetailedNormals", "bool", "true"});
    rows.push_back({12, "m_texture", "Runtime::NodeRef<Runtime::NODE_SYSTEM_TEXTURING>", "single"});
    rows.push_back({13, "m_generators", "Runtime::NodeRef<Runtime::NODE_SYSTEM_GENERATORS>", "multiple"});
    return rows;
}

// The base's rows as the noise displacer keeps them (no blend mode), then its generator list.
std::vector<PropertyRow> NoiseDisplacerRows()
{
    // Number 1, the blend mode's place in the dissolve table, is left out rather than closed up,
    // so the rows go from 0 to 2. The last two values of a row are its range, here 0 to 1 for the
    // blend amount.
    std::vector<PropertyRow> rows = {
        {0, "m_mode", "Geometry::MeshDisplacerBase::Mode", "0"},
        {2, "m_blendAmount", "float", "1", 0, nullptr, 0.0, 1.0},
        {3, "m_displaceAmount", "float", "1"},
    };
    // The transform rows are numbered from the argument, here 4, directly after the displace
    // amount's 3.
    for (const PropertyRow& row : ZorvaTest::TransformPropertyRows(4))
        rows.push_back(row);
    rows.push_back({6, "m_generators", "Runtime::NodeRef<Runtime::NODE_SYSTEM_GENERATORS>", "multiple"});
    return rows;
}

// The counterpart of the noise table: blend mode and blend amount are shown, while the mode (0)
// and the displace amount (3) are absent. The displacer test checks that the absent amount keeps
// its default in the component.
std::vector<PropertyRow> DissolveDisplacerRows()
{
    std::vector<PropertyRow> rows = {
        {1, "m_blendMode", "Compositing::Internal::BlendMode", "0"},
        {2, "m_blendAmount", "float", "1", 0, nullptr, 0.0, 1.0},
    };
    for (const PropertyRow& row : ZorvaTest::TransformPropertyRows(4))
        rows.push_back(row);
    rows.push_back({7, "m_dissolveMode", "Geometry::DissolveMeshDisplacer::DissolveMode", "0"});
    rows.push_back({8, "m_dissolveWrapMode", "Geometry::DissolveMeshDisplacer::DissolveWrapMode", "0"});
    rows.push_back({9, "m_generators", "Runtime::NodeRef<Runtime::NODE_SYSTEM_GENERATORS>", "multiple"});
    return rows;
}

// Constructed during static initialisation, as are the tables below. The row builders therefore
// must not rely on globals that another translation unit initialises at run time, since that order
// is unspecified.
const PropertyTable kGroupGeometryNode("Runtime::GroupGeometryNode", GroupRows());
// Expected table of the metaballs node: its own rows, numbered 9 to 14, continue after the shared
// geometry rows, none of which is dropped.
std::vector<PropertyRow> MetaballsRows()
{
    std::vector<PropertyRow> rows = ZorvaTest::GeometryBaseRows();
    const std::vector<PropertyRow> own = {
        {9, "m_emitter", "Runtime::NodeRef<Runtime::NODE_SYSTEM_PARTICLES>", "single"},
        {10, "m_smoothNormals", "bool", "true"},
        {11, "m_cellSize", "float", "0.1"},
        {12, "m_smoothingMode", "Geometry::MetaballsMeshGenerator::SmoothingMode", "0"},
        {13, "m_smoothingAmount", "float", "0"},
        {14, "m_isoSurfaceThreshold", "float", "2.5"},
    };
    rows.insert(rows.end(), own.begin(), own.end());
    return rows;
}
const PropertyTable kMetaballsNode("Runtime::MetaballsNode", MetaballsRows());
const PropertyTable kTerrainNode("Runtime::TerrainNode", TerrainRows());
const PropertyTable kNoiseMeshDisplacer("Runtime::NoiseMeshDisplacer", NoiseDisplacerRows());
const PropertyTable kDissolveMeshDisplacer("Runtime::DissolveMeshDisplacer", DissolveDisplacerRows());

// Collects the components of a map that are still alive, skipping entries whose component is gone.
// The pointers do not own anything and hold only while the components live. Their order is the
// map's, so callers should not match them to meshes by index.
template <typename T>
std::vector<T*> LiveComponents(const ComponentMap<T>& map)
{
    std::vector<T*> live;
    for (const auto& [handle, bound] : map)
        if (bound.isAlive())
            live.push_back(bound.m_component);
    return live;
}
} // namespace

TEST(TerrainNode, BuildsWithAVerticalScaleOfAtLeastZeroAndKeepsTheStoredOne)
{
    // The test calls the node's update directly instead of running whole frames, so each
    // expectation follows from that one call.
    NodeTestRuntime kit;
    auto* terrain = kit.create<TerrainNode>();
    ASSERT_NE(terrain, nullptr);
    // Only the y scale is negative. The mesh must get a tiny positive vertical scale in its place,
    // while the node's stored value stays at -2.
    terrain->m_scale = glm::vec3(1.0f, -2.0f, 1.0f);
    terrain->m_maxLodCount = 7;
    terrain->m_lodThreshold = 2.5f;
    // The height scale is a separate value and is not limited: -3 must arrive in the generator as
    // it is.
    terrain->m_heightScale = -3.0f;
    terrain->m_useDetailedNormals = false;
    terrain->update(kit.m_runtime);

    // Fatal, because the next line dereferences element 0.
    ASSERT_EQ(terrain->m_meshObjects.size(), 1u);
    const Mesh& mesh = *terrain->m_meshObjects[0].get();
    // Column 1 is where the matrix sends the y axis, so its length is the vertical scale whatever
    // the rotation. A length carries no sign; the expected 0.001 shows that the size was replaced
    // too, as a scale of -2 would give 2.
    EXPECT_FLOAT_EQ(glm::length(glm::vec3(mesh.m_matrix[1])), 0.001f);
    EXPECT_EQ(terrain->m_scale.y, -2.0f);

    Geometry::TerrainMeshGenerator* generator = terrain->m_generator.m_component.m_component;
    ASSERT_NE(generator, nullptr);
    EXPECT_EQ(generator->m_maxLodCount, 7u);
    EXPECT_EQ(generator->m_lodThreshold, 2.5f);
    EXPECT_EQ(generator->m_heightScale, -3.0f);
    EXPECT_FALSE(generator->m_useDetailedNormals);
    EXPECT_FALSE(generator->m_texture.isValid());

    // The node shows the generator's count, not the mesh's.
    generator->m_triangleCount = 2048;
    terrain->update(kit.m_runtime);
    EXPECT_EQ(terrain->m_triangleCount, 2048u);
    EXPECT_EQ(terrain->m_generator.m_component.m_component, generator) << "one generator while the mesh lasts";

    // Disabled, the node lets its mesh and generator go; enabled again, a new pair.
    terrain->m_isEnabled = false;
    // From here on the old mesh and generator are not to be read through the references taken
    // above, since this update releases them.
    terrain->update(kit.m_runtime);
    EXPECT_EQ(terrain->m_generator.m_system, nullptr);
    EXPECT_FALSE(terrain->m_generator.m_component.isAlive());
    // The geometry system runs once between release and re-creation, so that the node is enabled
    // again only after the system has had an update with the generator released.
    ASSERT_EQ(kit.m_runtime.m_geometrySystem.update(kit.m_runtime.m_scene, 0.0f), 0);
    terrain->m_isEnabled = true;
    terrain->update(kit.m_runtime);
    // Only liveness is checked. A new component could occupy the old one's address, so comparing
    // pointers would prove nothing.
    EXPECT_TRUE(terrain->m_generator.m_component.isAlive());
}

// Negative (and NaN) cell sizes and thresholds reach the generator as 0, the rest as stored; no
// emitter link gives the empty emitter reference; the node shows the generator's count.
TEST(MetaballsNode, WritesItsGeneratorWithinRange)
{
    NodeTestRuntime kit;
    auto* metaballs = kit.create<MetaballsNode>();
    ASSERT_NE(metaballs, nullptr);
    metaballs->m_cellSize = -1.0f;
    // NaN compares false with everything, so a plain "less than zero" test would let it through.
    // The limit has to be written so that NaN ends up as 0 as well.
    metaballs->m_isoSurfaceThreshold = std::nanf("");
    // The smoothing amount has no lower limit, so -3 is expected back unchanged, unlike the two
    // values above.
    metaballs->m_smoothingAmount = -3.0f;
    metaballs->m_smoothingMode = Geometry::MetaballsMeshGenerator::SMOOTHING_MODE_4X;
    metaballs->m_smoothNormals = false;
    metaballs->update(kit.m_runtime);
    Geometry::MetaballsMeshGenerator* generator = metaballs->m_generator.m_component.m_component;
    ASSERT_NE(generator, nullptr);
    EXPECT_EQ(generator->m_cellSize, 0.0f);
    EXPECT_EQ(generator->m_isoSurfaceThreshold, 0.0f);
    EXPECT_EQ(generator->m_smoothingAmount, -3.0f);
    EXPECT_EQ(generator->m_smoothingMode, Geometry::MetaballsMeshGenerator::SMOOTHING_MODE_4X);
    EXPECT_FALSE(generator->m_smoothNormals);
    // Nothing is linked to m_emitter, so both parts of the reference must be empty: an invalid
    // handle and a mask of 0.
    EXPECT_FALSE(generator->m_particleEmitter.m_emitterRef.isValid());
    EXPECT_EQ(generator->m_particleEmitter.m_emitterMask, 0u);

    // Second round with values in range, which must pass through unchanged. 0.25 and 1.5 are exact
    // in binary, so plain equality is enough.
    metaballs->m_cellSize = 0.25f;
    metaballs->m_isoSurfaceThreshold = 1.5f;
    // Set before the update, because the node copies the generator's count while it updates.
    generator->m_triangleCount = 777;
    metaballs->update(kit.m_runtime);
    EXPECT_EQ(generator->m_cellSize, 0.25f);
    EXPECT_EQ(generator->m_isoSurfaceThreshold, 1.5f);
    EXPECT_EQ(metaballs->m_triangleCount, 777u);
    EXPECT_EQ(metaballs->m_generator.m_component.m_component, generator) << "one generator while the mesh lasts";
}

TEST(GroupGeometryNode, HandsOverItsInstancesAndBoundsThemFinitely)
{
    NodeTestRuntime kit;
    auto* group = kit.create<GroupGeometryNode>();
    auto* boxes = kit.create<BoxesNode>();
    auto* empty = kit.create<BoxesNode>();
    ASSERT_TRUE(group && boxes && empty);
    // Unit boxes centred at x = -3 and x = 5 cover -4 to -2 and 4 to 6, so their union runs from
    // -4 to 6.
    boxes->m_offsets = {-3.0f, 5.0f};
    empty->m_offsets = {};
    kit.connect(*group, "m_meshes", *empty);

    // Nothing to merge: no instances and the zero box.
    empty->update(kit.m_runtime);
    // Linked nodes are updated first, because the group reads the objects they hold at that
    // moment.
    group->update(kit.m_runtime);
    Geometry::GroupMeshGenerator* generator = group->m_generator.m_component.m_component;
    ASSERT_NE(generator, nullptr);
    EXPECT_TRUE(generator->m_instances.isEmpty());
    // This reference is read again after each later update, so the test also relies on the group
    // keeping the same mesh.
    const Mesh& mesh = *group->m_meshObjects[0].get();
    EXPECT_EQ(mesh.m_boundsMin, glm::vec3(0.0f));
    EXPECT_EQ(mesh.m_boundsMax, glm::vec3(0.0f));

    // Two boxes, one of them drawn from a dynamic stream this frame: its record spans every
    // float, and its own bounds stand in for it.
    kit.connect(*group, "m_meshes", *boxes);
    boxes->update(kit.m_runtime);
    // Entries are keyed by mesh id. This marks the second box, the one at x = 5, as dynamic.
    DynamicMesh* dynamic = g_dynamicMeshes.emplace(boxes->m_meshObjects[1]->m_id);
    ASSERT_NE(dynamic, nullptr);
    dynamic->m_used = 1;
    dynamic->m_current.m_indexCount = 36;
    // Two boxes of 12 triangles each. The number is written by hand and only has to show up in the
    // node.
    generator->m_triangleCount = 24;
    group->update(kit.m_runtime);
    // The map is global and a failing ASSERT leaves the test at once, so the entry is removed
    // before the checks to keep it from reaching other tests.
    g_dynamicMeshes.remove(boxes->m_meshObjects[1]->m_id);
    ASSERT_EQ(generator->m_instances.size(), 2u);
    EXPECT_EQ(generator->m_instances[0], boxes->m_instanceObjects[0]);
    EXPECT_EQ(generator->m_instances[1], boxes->m_instanceObjects[1]);
    // x runs from -3 - 1 = -4 to 5 + 1 = 6. An unbounded dynamic record taken at face value would
    // have stretched this box without limit.
    EXPECT_EQ(mesh.m_boundsMin, glm::vec3(-4.0f, -1.0f, -1.0f));
    EXPECT_EQ(mesh.m_boundsMax, glm::vec3(6.0f, 1.0f, 1.0f));
    EXPECT_EQ(group->m_triangleCount, 24u);

    // An instance drawn through its clones: the clones span the box, the source is handed over.
    Instance& source = *boxes->m_instanceObjects[0].get();
    // The clone shares the first box's mesh but has a transform of its own, 20 units up.
    Instance record;
    record.m_mesh = boxes->m_meshObjects[0];
    const ObjectRef<Transform> far = kit.scene().createObject<Transform>();
    far->m_matrix[3] = glm::vec4(0.0f, 20.0f, 0.0f, 1.0f);
    record.m_transform = far;
    const ObjectRef<Instance> clone = kit.scene().createObject<Instance>(&record);
    // Clone groups are found by the id of their source instance. The group is filled and the
    // source flagged before the update that has to see them.
    Cloning::CloneGroup<Instance>* clones = kit.m_runtime.m_cloningSystem.m_instanceClones.emplace(source.m_id);
    ASSERT_NE(clones, nullptr);
    clones->m_clones.pushBack(clone);
    source.m_flags |= OBJECT_FLAG_CLONED;
    group->update(kit.m_runtime);
    EXPECT_EQ(generator->m_instances[0], boxes->m_instanceObjects[0]);
    EXPECT_EQ(mesh.m_boundsMin, glm::vec3(-4.0f, -1.0f, -1.0f));
    // The clone keeps its mesh's shift of -3 in x and gains 20 in y, covering x -4 to -2 and y 19
    // to 21. The second box still supplies x up to 6 and y down to -1, which gives a top of 21.
    EXPECT_EQ(mesh.m_boundsMax, glm::vec3(6.0f, 21.0f, 1.0f));
    kit.m_runtime.m_cloningSystem.m_instanceClones.remove(source.m_id);
}

TEST(MeshDisplacerNodes, KeepOneDisplacerPerMeshAndWriteTheirOwnValues)
{
    NodeTestRuntime kit;
    auto* boxes = kit.create<BoxesNode>();
    auto* noise = kit.create<NoiseMeshDisplacer>();
    auto* dissolve = kit.create<DissolveMeshDisplacer>();
    auto* generator = kit.create("Runtime::ColorGeneratorNode");
    ASSERT_TRUE(boxes && noise && dissolve && generator);
    // Three offsets make three meshes, hence three displacers for each of the two displacer nodes.
    boxes->m_offsets = {0.0f, 1.0f, 2.0f};
    kit.connect(*noise, *boxes);
    kit.connect(*dissolve, *boxes);
    kit.connect(*noise, "m_generators", *generator);
    kit.connect(*dissolve, "m_generators", *generator);
    noise->m_displaceAmount = 2.0f;
    // Above the property's range of 0 to 1, so the component must receive 1.
    dissolve->m_blendAmount = 1.5f;
    dissolve->m_blendMode = Compositing::Internal::BLEND_MODE_SCREEN;
    dissolve->m_dissolveMode = Geometry::DissolveMeshDisplacer::DISSOLVE_MODE_WORLD_POSITION;
    dissolve->m_dissolveWrapMode = Geometry::DissolveMeshDisplacer::DISSOLVE_WRAP_MODE_MIRROR;
    dissolve->m_rotate = glm::vec3(90.0f, 0.0f, 0.0f);
    // The order matters: the generator and the meshes must be up to date before the displacer
    // nodes walk the meshes and gather the generators.
    generator->update(kit.m_runtime);
    boxes->update(kit.m_runtime);
    noise->update(kit.m_runtime);
    dissolve->update(kit.m_runtime);

    const auto& colorGenerator = static_cast<GeneratorNodeBase&>(*generator);
    const std::vector<Geometry::NoiseMeshDisplacer*> noiseDisplacers = LiveComponents(noise->m_components);
    ASSERT_EQ(noiseDisplacers.size(), 3u) << "one per mesh of the linked node";
    for (const Geometry::NoiseMeshDisplacer* displacer : noiseDisplacers)
    {
        EXPECT_EQ(displacer->m_displaceAmount, 2.0f);
        ASSERT_EQ(displacer->m_generators.size(), 1u);
        // Compared by address: the displacer points at the shader held inside the generator node
        // and has no copy, so that node must outlive the use.
        EXPECT_EQ(displacer->m_generators[0].m_shader, &colorGenerator.m_generatorShader);
    }
    const std::vector<Geometry::DissolveMeshDisplacer*> dissolveDisplacers = LiveComponents(dissolve->m_components);
    ASSERT_EQ(dissolveDisplacers.size(), 3u);
    for (const Geometry::DissolveMeshDisplacer* displacer : dissolveDisplacers)
    {
        EXPECT_EQ(displacer->m_blendAmount, 1.0f) << "clamped";
        EXPECT_EQ(displacer->m_blendMode, UInt32(Compositing::Internal::BLEND_MODE_SCREEN));
        EXPECT_EQ(displacer->m_dissolveMode, Geometry::DissolveMeshDisplacer::DISSOLVE_MODE_WORLD_POSITION);
        EXPECT_EQ(displacer->m_dissolveWrapMode, Geometry::DissolveMeshDisplacer::DISSOLVE_WRAP_MODE_MIRROR);
        EXPECT_EQ(displacer->m_nodeId, kit.idOf(*dissolve));
        EXPECT_EQ(displacer->m_rotate, glm::vec3(90.0f, 0.0f, 0.0f));
        // The noise node was given 2 for the same field. The dissolve node has no such property,
        // so its displacers stay at 1.
        EXPECT_EQ(displacer->m_displaceAmount, 1.0f) << "the hidden amount keeps its construction value";
        EXPECT_EQ(displacer->m_generators.size(), 1u);
    }

    // A disabled generator node is not passed on.
    generator->m_isEnabled = false;
    // Only the noise node is updated again. The pointers collected earlier are reused, which
    // relies on the displacers surviving while their meshes do.
    noise->update(kit.m_runtime);
    EXPECT_TRUE(noiseDisplacers[0]->m_generators.isEmpty());
}
