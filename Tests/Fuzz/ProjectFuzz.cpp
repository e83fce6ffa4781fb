// Feeds arbitrary bytes to the project loader: the archive reader, then the project reader into
// the runtime's tables, a second read of the same file over them (the merging path), the writer
// and a read of what it wrote. Any crash, hang, sanitizer report or inconsistent table is a
// finding.
#include "Framework/Archive.h"
#include "FuzzSupport.h"
#include "Framework/MediaPaths.h"
#include "Framework/NodeFactory.h"
#include "Framework/OS.h"
#include "Framework/Runtime/NodePropertyRegistration.h"
#include "Framework/Runtime/Runtime.h"

#include <glm/vec3.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace Framework;
using namespace Framework::Runtime;

namespace FuzzNodes
{
// Properties are registered without their edit rows, so the target needs no GUI.
template <typename T>
void Register(NodeBase& node, const char* name, T* member)
{
    // The three null pointers are function slots. Two are filled below for value types; the
    // remaining one stays null.
    NodePropertyOperations operations{&GetTypeRecord<T>(), std::is_base_of_v<NodeRefBase, T>,
                                      std::is_base_of_v<AssetRefBase, T>, nullptr, nullptr, nullptr};
    // A node reference gets no value serializer; it is reached through the node's connector table
    // instead.
    if constexpr (!std::is_base_of_v<NodeRefBase, T>)
    {
        operations.m_serializeFunction = &SerializeNodeProperty<T>;
        operations.m_deserializeFunction = &DeserializeNodeProperty<T>;
    }
    NodeProperty& record = Runtime::Internal::RegisterProperty(node, name, member, operations);
    // The table keeps the member's address under the hash of its name, so the node must stay where
    // it was constructed.
    if constexpr (std::is_base_of_v<NodeRefBase, T>)
        node.getConnector(record.m_nameHash) = member;
}

// Offers the loader a property of several kinds: numbers, a vector, a flag, text, an asset
// reference, and two node references, one in the default mode and one in single mode.
struct Entity : NodeBase
{
    Entity();
    float m_intensity = 1.0f;
    glm::vec3 m_color{0.5f};
    bool m_visible = true;
    std::string m_label;
    UInt32 m_count = 3;
    AssetRef<ASSET_TYPE_TEXTURE> m_texture;
    NodeRef<NODE_SYSTEM_GEOMETRY> m_meshes;
    NodeRef<NODE_SYSTEM_SPLINE> m_spline{CONNECTOR_MODE_SINGLE};
};

struct Component : NodeBase
{
    Component();
    float m_amount = 0.0f;
};

struct Root : NodeBase
{
    Root();
};
} // namespace FuzzNodes

namespace Framework
{
// Each record carries the quoted name, not the C++ type's name. The constructors below look these
// records up through GetTypeRecord, so they are defined after them.
FW_NAMED_TYPE_RECORD(FuzzNodes::Entity, "Runtime::TestEntityNode");
FW_NAMED_TYPE_RECORD(FuzzNodes::Component, "Runtime::TestComponentNode");
FW_NAMED_TYPE_RECORD(FuzzNodes::Root, "Runtime::TestRootNode");
FW_REGISTER_NODE_FACTORY(FuzzNodes::Entity);
FW_REGISTER_NODE_FACTORY(FuzzNodes::Component);
FW_REGISTER_NODE_FACTORY(FuzzNodes::Root);
} // namespace Framework

FuzzNodes::Entity::Entity() : NodeBase(GetTypeRecord<Entity>(), NODE_TYPE_ENTITY, NODE_SYSTEM_SCENE)
{
    Register(*this, "m_intensity", &m_intensity);
    Register(*this, "m_color", &m_color);
    Register(*this, "m_visible", &m_visible);
    Register(*this, "m_label", &m_label);
    Register(*this, "m_count", &m_count);
    Register(*this, "m_texture", &m_texture);
    Register(*this, "m_meshes", &m_meshes);
    Register(*this, "m_spline", &m_spline);
}

FuzzNodes::Component::Component() : NodeBase(GetTypeRecord<Component>(), NODE_TYPE_COMPONENT, NODE_SYSTEM_GEOMETRY)
{
    Register(*this, "m_amount", &m_amount);
}

FuzzNodes::Root::Root() : NodeBase(GetTypeRecord<Root>(), NODE_TYPE_ROOT, NODE_SYSTEM_COUNT) {}

namespace
{
std::string g_path;


// Unlike assert, this stays active when NDEBUG is defined, and abort makes the fuzzer report the
// input. The do-while makes it one statement, usable after an unbraced if or for.
#define Check(condition)                                                   \
    do                                                                     \
    {                                                                      \
        if (!(condition))                                                  \
        {                                                                  \
            std::fprintf(stderr, "check failed: %s\n", #condition);        \
            std::abort();                                                  \
        }                                                                  \
    } while (0)

// States what must hold between loads; it runs after the first read, after the merging read and on
// the copy read back.
void CheckTables(const API& runtime)
{
    // The remaps serve a load in progress, so an entry left here means that the load ended without
    // finishing its work.
    Check(runtime.m_pendingAssetRemaps.empty() && runtime.m_pendingLayerRemaps.empty() &&
          runtime.m_pendingNodeRemaps.empty());
    const auto& project = runtime.m_project;
    Check(project.m_end >= project.m_start);
    // The track may be unset, but a set one must name an asset that the project holds.
    Check(project.m_track == INVALID_ID || project.m_assets.count(project.m_track) == 1);
    for (const auto& [layerId, nodes] : project.m_nodes)
    {
        // A layer without nodes must have no entry in the node map, and an entry must belong to a
        // known layer.
        Check(!nodes.empty() && project.m_layers.count(layerId) == 1);
        for (const auto& [id, node] : nodes)
        {
            // The map key, the id inside the node and the lookup by id must all lead to the same
            // object.
            Check(node.m_id == id && runtime.findNode(id) == &node);
            // The low 16 bits of an id pick the table entry: id 0x00030005 uses entry 5. The low
            // half of that entry must be marked as in use.
            Check((runtime.m_nodeIds.m_entries[id & 0xFFFFu] & 0xFFFFu) == ResourceIdTable::IN_USE);
            // Ranges are sorted and may not even touch: after one that ends at 10, the next must
            // start above 10. Nodes with no range or one pass without a check.
            for (UInt32 i = 1; i < node.m_rangeCount; ++i)
                Check(node.getRange(i).m_start > node.getRange(i - 1).m_end);
            if (node.m_instance)
                Check(node.m_instance->m_ownerNode == &node);
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_path = ZorvaFuzz::PrepareFuzzFile("project");
    // Runs once, before the first input, so that the loader can create the node types registered
    // above.
    BuildNodeFactoryMap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    ZorvaFuzz::WriteFuzzFile(g_path, data, size);

    // Declared before the archive that works in it, so the storage is destroyed last.
    Byte storage[4096];
    Archive archive(storage, sizeof(storage));
    if (archive.createFromJSONFile("fuzz.zorva") != ERROR_CODE_NONE)
        return 0;

    // A new runtime for each input keeps one input's tables from affecting the next, so a finding
    // can be repeated from its file alone.
    API runtime;
    if (runtime.loadFromArchive(archive) != ERROR_CODE_NONE)
    {
        // A refused project must leave no nodes or assets behind, not a half-filled table.
        Check(runtime.m_project.m_nodes.empty() && runtime.m_project.m_assets.empty());
        return 0;
    }
    CheckTables(runtime);
    // The same file again merges into what the first read made: nothing new to claim.
    Check(runtime.loadFromArchive(archive) == ERROR_CODE_NONE);
    CheckTables(runtime);

    Archive written;
    Check(runtime.saveToArchive(written) == ERROR_CODE_NONE);
    API copy;
    // Whatever the input was, a project that loaded must be written in a form the loader accepts.
    Check(copy.loadFromArchive(written) == ERROR_CODE_NONE);
    CheckTables(copy);
    Check(copy.m_project.m_assets.size() == runtime.m_project.m_assets.size());
    Check(copy.m_project.m_layers.size() == runtime.m_project.m_layers.size());
    // Every node's own connector comes back whole, whatever layer holds the nodes it names.
    for (const auto& [layerId, nodes] : runtime.m_project.m_nodes)
        for (const auto& [id, node] : nodes)
        {
            // Saving keeps node ids, so the same id finds the counterpart in the copy.
            const Node* read = copy.findNode(id);
            // A node without an instance must come back without one. This check also makes the
            // dereference of the copy's instance below valid.
            Check(read != nullptr && (read->m_instance != nullptr) == (node.m_instance != nullptr));
            if (!node.m_instance)
                continue;
            const NodeConnector& written = *node.m_instance->m_nodeRef;
            const NodeConnector& readBack = *read->m_instance->m_nodeRef;
            // Counts are compared first, so the loop reads no id beyond the copy's list; the order
            // of the ids must match too.
            Check(readBack.m_idCount == written.m_idCount);
            for (UInt32 i = 0; i < written.m_idCount; ++i)
                Check(readBack.getId(i) == written.getId(i));
        }
    return 0;
}
