#pragma once

// The node test kit: node classes tested the way the player runs them.
//
//   ZorvaTest::NodeTestRuntime kit;                        // real scene and engine systems
//   auto* transform = kit.create<Runtime::TransformNode>(); // by class name, through the factory map
//   auto* glare = kit.create("Runtime::GlareNode");
//   kit.connect(*glare, *camera);                          // camera's id into the glare's own connector
//   kit.connect(*model, "m_transform", *transform);        // into a node-reference property
//   ASSERT_EQ(kit.runFrame(10.0), 0);                       // one frame: generators, entities, components, systems
//   EXPECT_EQ(kit.objectCount<Transform>(), 1u);
//   EXPECT_NE(ZorvaTest::FindComponent(glare->m_components, camera->m_camera.m_handle), nullptr);
//
// Each node class also has a golden property table (PropertyTable, below) in a CPU test file of
// Tests/Nodes; the registry test checks every registered class against its table.

#include "Framework/MediaPaths.h"
#include "Framework/NodeFactory.h"
#include "Framework/Runtime/ComponentBinding.h"
#include "Framework/Runtime/Node.h"
#include "Framework/Runtime/NodeProperty.h"
#include "Framework/Runtime/Runtime.h"
#include "Framework/Scene/Scene.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace ZorvaTest
{
// Builds the node-factory map once per test program, as the application does at start-up.
void EnsureNodeFactoryMap();

// Engine node classes are named "Runtime::..."; test programs give their own classes other names,
// so the registry checks can tell the two apart.
bool IsEngineNodeClass(const Framework::TypeRecord& type);
// The engine's registered node classes, in ascending type hash.
std::vector<const Framework::NodeFactoryFunctions*> GetEngineNodeClasses();

// A runtime with the real scene and engine systems and one layer (id 0) that is active from
// frame 0 on. Nodes made by the kit live in that layer, or in another one asked for, and are
// active at every frame of it.
class NodeTestRuntime
{
public:
    static constexpr Framework::UInt32 kLayerId = 0;

    NodeTestRuntime();
    ~NodeTestRuntime();
    NodeTestRuntime(const NodeTestRuntime&) = delete;
    NodeTestRuntime& operator=(const NodeTestRuntime&) = delete;

    // A node of the class registered under `typeName`, made through the node-factory map as a
    // project load makes it, with a fresh node id, in layer `layerId` (made like layer 0 when
    // absent). Null, with a test failure, when no class has that name or its pool gives no block.
    Framework::Runtime::NodeBase* create(const char* typeName, Framework::UInt32 layerId = kLayerId);
    template <class T>
    T* create(Framework::UInt32 layerId = kLayerId)
    {
        return static_cast<T*>(create(Framework::GetTypeRecord<T>().m_name, layerId));
    }

    Framework::Runtime::Node& recordOf(const Framework::Runtime::NodeBase& node) const { return *node.m_ownerNode; }
    Framework::UInt32 idOf(const Framework::Runtime::NodeBase& node) const { return node.m_ownerNode->m_id; }

    // Adds `target` to the node's own connector: how a component node is attached to an entity
    // node, or a node to a root.
    void connect(Framework::Runtime::NodeBase& node, const Framework::Runtime::NodeBase& target);
    // Adds `target` to the node-reference property `key` of the node.
    void connect(Framework::Runtime::NodeBase& node, const char* key, const Framework::Runtime::NodeBase& target);
    void disconnect(Framework::Runtime::NodeBase& node, const Framework::Runtime::NodeBase& target);
    void disconnect(Framework::Runtime::NodeBase& node, const char* key, const Framework::Runtime::NodeBase& target);

    // Removes the node from the project: its class's destroy function runs.
    void destroy(Framework::Runtime::NodeBase& node);

    // One update of the runtime at timeline frame `frame`, playback paused so the time stays:
    // generator nodes, entity nodes (the nodes they refer to first), component nodes, then the
    // engine systems and the active camera.
    Framework::ErrorCode runFrame(double frame);

    // Loads a project file as the player does; its folder stays the search folder while the kit
    // lives. Playback is paused afterwards.
    Framework::ErrorCode load(const char* path);

    Framework::Scene& scene() { return m_runtime.m_scene; }
    // Live objects of one kind in the runtime's scene.
    template <class T>
    Framework::UInt32 objectCount() const
    {
        return m_runtime.m_scene.getPool<T>().m_count;
    }

    Framework::Runtime::API m_runtime;

private:
    Framework::Runtime::NodeRefBase* findReference(Framework::Runtime::NodeBase& node, const char* key) const;

    Framework::UInt32 m_nextId = 1;
    char m_savedSearchFolder[Framework::MediaPaths::kCapacity];
};

// The live component that a component node's map holds for the object of that handle, or null.
template <class T>
T* FindComponent(const Framework::Runtime::ComponentMap<T>& components, Framework::UInt32 objectHandle)
{
    const auto entry = components.find(objectHandle);
    return entry != components.end() && entry->second.isAlive() ? entry->second.m_component : nullptr;
}

// The live component a component node keeps for any object, or null.
template <class T>
T* AnyComponent(const Framework::Runtime::ComponentMap<T>& components)
{
    for (const auto& [handle, bound] : components)
        if (bound.isAlive())
            return bound.m_component;
    return nullptr;
}

// The instance of the node named `name` in the kit's project (a loaded project's nodes by their
// names), or null with a test failure.
template <class T = Framework::Runtime::NodeBase>
T* FindNamedNode(NodeTestRuntime& kit, const char* name)
{
    for (auto& [layerId, nodes] : kit.m_runtime.m_project.m_nodes)
        for (auto& [id, node] : nodes)
            if (node.m_instance != nullptr && std::strcmp(node.m_name, name) == 0)
                return static_cast<T*>(node.m_instance);
    ADD_FAILURE() << "no node `" << name << "'";
    return nullptr;
}

// One row of a class's golden property table: a property as the class registers it.
struct PropertyRow
{
    // The property count when it was registered, minus one: the registration order, where a
    // property registered after a removal takes the removed one's place.
    Framework::UInt32 m_index;
    const char* m_key;
    // The full type name: "float", "uint", "glm::vec3", "std::string", "Runtime::CameraNode::Mode"
    // (an enumeration, whose record reads "enum" and holds the hash of this name),
    // "Runtime::NodeRef<Runtime::NODE_SYSTEM_GEOMETRY>", "Runtime::AssetRef<Runtime::ASSET_TYPE_SCRIPT>".
    const char* m_type;
    // The value after construction, written as DescribePropertyValue writes it: floats in their
    // shortest exact form ("0.1", "1"), vectors "(0, 0, 1)", enumerations by number, asset
    // references "none", node references by mode ("single", "multiple", "member") and their ids.
    const char* m_default;
    Framework::UInt32 m_flags = 0;
    const char* m_group = nullptr;
    double m_min = 0.0; // the float range of float properties, the integer range of unsigned ones
    double m_max = 0.0;
};

// A class's golden property table; defined as a static object in a CPU test file of Tests/Nodes,
// it registers itself for the registry test. Rows of a family base can be shared by joining
// vectors (see the modifier tables).
class PropertyTable
{
public:
    PropertyTable(const char* typeName, std::vector<PropertyRow> rows);
    PropertyTable(const PropertyTable&) = delete;
    PropertyTable& operator=(const PropertyTable&) = delete;

    const char* m_typeName;
    std::vector<PropertyRow> m_rows;
    const PropertyTable* m_next;
};

const PropertyTable* FindPropertyTable(Framework::UInt64 typeHash);

// The property's current value in the table's form.
std::string DescribePropertyValue(const Framework::Runtime::NodeBase& node, const Framework::Runtime::NodeProperty& record);

// Every row against the node's property records, and no record without a row; the failure
// lists each difference by key and column.
::testing::AssertionResult MatchesPropertyTable(const Framework::Runtime::NodeBase& node,
                                                const std::vector<PropertyRow>& rows);
} // namespace ZorvaTest
