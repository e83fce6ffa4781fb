#pragma once

#include "Framework/Map.h"
#include "Framework/Runtime/Asset.h"
#include "Framework/TypeRecord.h"

namespace Framework::Runtime
{
class APIBase;
class NodeBase;
struct Node;
struct NodeProperty;

enum NodeType : UInt32
{
    NODE_TYPE_ROOT = 0,
    NODE_TYPE_ENTITY = 1,
    NODE_TYPE_COMPONENT = 2,
    NODE_TYPE_LOGIC = 3,
};

enum NodeSystem : UInt32
{
    NODE_SYSTEM_COMPOSITING = 0,
    NODE_SYSTEM_GENERATORS = 1,
    NODE_SYSTEM_GEOMETRY = 2,
    NODE_SYSTEM_LIGHTING = 3,
    NODE_SYSTEM_MODIFIERS = 4,
    NODE_SYSTEM_PARTICLES = 5,
    NODE_SYSTEM_PROCEDURALS = 6,
    NODE_SYSTEM_SCENE = 7,
    NODE_SYSTEM_SHADING = 8,
    NODE_SYSTEM_SPLINE = 9,
    NODE_SYSTEM_TEXTURING = 10,
    NODE_SYSTEM_COUNT = 11, // no family: root and logic nodes, connectors that accept any node
};

enum ConnectorMode : UInt32
{
    CONNECTOR_MODE_SINGLE = 0,
    CONNECTOR_MODE_MULTIPLE = 1,
    CONNECTOR_MODE_ROOT = 2, // behaves as CONNECTOR_MODE_MULTIPLE everywhere
};

constexpr UInt32 INVALID_ID = 0xFFFFFFFFu;

// A list of distinct node ids; the first one lives inline so the common one-node list
// needs no heap block.
struct NodeRefBase
{
    NodeSystem m_system;
    ConnectorMode m_connectorMode;
    UInt32 m_firstId = INVALID_ID;
    UInt32* m_otherIds = nullptr;
    UInt32 m_idCount = 0;

    explicit NodeRefBase(NodeSystem system = NODE_SYSTEM_COUNT, ConnectorMode mode = CONNECTOR_MODE_MULTIPLE)
        : m_system(system), m_connectorMode(mode)
    {
    }
    ~NodeRefBase() { clear(); }
    NodeRefBase(const NodeRefBase&) = delete;
    NodeRefBase& operator=(const NodeRefBase&) = delete;

    UInt32 getId(UInt32 index) const { return index == 0 ? m_firstId : m_otherIds[index - 1]; }
    bool contains(UInt32 id) const;

    // Returns whether the list changed: 0xFFFFFFFF and ids already held are refused, a
    // single-node list replaces its node.
    bool add(UInt32 id);
    // Replaces the list with ids that the caller has made distinct and free of 0xFFFFFFFF, in
    // one allocation: what adding them one by one gives, without its quadratic cost on lists
    // read from files. False (list empty) when memory cannot be had.
    bool assignDistinct(const UInt32* ids, UInt32 count);
    void clear();
    // Lower priority first; nodes without a record or instance count as priority 0.
    void sortByPriority(const APIBase& runtime);
};

// Same layout as NodeRefBase; used for a node's own connector and the modifier inputs of
// its properties. Connectors come from their own block pool.
struct NodeConnector : NodeRefBase
{
    using NodeRefBase::NodeRefBase;

    // Null when the pool cannot grow.
    static NodeConnector* Create(NodeSystem system, ConnectorMode mode);
    static void Destroy(NodeConnector* connector);
};

template <NodeSystem S>
struct NodeRef : NodeRefBase
{
    explicit NodeRef(ConnectorMode mode = CONNECTOR_MODE_MULTIPLE) : NodeRefBase(S, mode) {}
};

struct AssetRefBase
{
    UInt32 m_assetId = INVALID_ID;
    AssetType m_assetType;

    explicit AssetRefBase(AssetType type) : m_assetType(type) {}
};

template <AssetType A>
struct AssetRef : AssetRefBase
{
    AssetRef() : AssetRefBase(A) {}
};

struct Keyframe
{
    const TypeRecord* m_typeRecord;
    Int32 m_frameIndex;
    float m_value;
    float m_tangent[4];
};
static_assert(sizeof(Keyframe) == 32, "keyframes are 32-byte records");

// Base of every node class. Instances are made and destroyed only through the node-factory
// map, whose destroy function runs the class's destructor directly: hence no virtual
// destructor.
class NodeBase
{
public:
    NodeBase(const TypeRecord& typeRecord, NodeType nodeType, NodeSystem nodeSystem);
    // For classes that keep their own connector as a member (modifier nodes).
    NodeBase(const TypeRecord& typeRecord, NodeType nodeType, NodeSystem nodeSystem, NodeConnector& connector);
    ~NodeBase();
    NodeBase(const NodeBase&) = delete;
    NodeBase& operator=(const NodeBase&) = delete;

    virtual void update(APIBase& runtime);

    // registerProperty and the flag operations are the node property machinery's.
    template <typename T>
    auto registerProperty(const char* text, T* member);
    void setPropertyFlags(const char* name, UInt32 flags);
    void clearPropertyFlags(const char* name, UInt32 flags);
    bool removeProperty(const char* name);
    // The record of a name hash, inserted with its defaults when absent.
    NodeProperty& getProperty(UInt64 hash);
    NodeRefBase*& getConnector(UInt64 hash) { return m_nodeRefs[hash]; }
    AssetRefBase*& getAssetRef(UInt64 hash) { return m_assetRefs[hash]; }

    const TypeRecord* m_typeRecord;
    bool m_isEnabled = true;
    bool m_isExclusive = false;
    bool m_ownsNodeRef;
    float m_priority = 0.0f;
    const char* m_title;
    const char* m_description = nullptr;
    const char* m_usageNotes = nullptr;
    Node* m_ownerNode = nullptr;
    NodeType m_nodeType;
    NodeSystem m_nodeSystem;
    NodeConnector* m_nodeRef;
    Map<UInt64, NodeRefBase*> m_nodeRefs;
    Map<UInt64, AssetRefBase*> m_assetRefs;
    Map<UInt64, NodeProperty> m_nodeProperties;
};

// The class's registered name after its last ':' ("Runtime::RootNode" gives "RootNode").
const char* GetNodeTitle(const TypeRecord& typeRecord);
} // namespace Framework::Runtime

namespace Framework
{
FW_TYPE_RECORD(Runtime::NodeBase);
FW_TYPE_RECORD(Runtime::NodeRefBase);
FW_TYPE_RECORD(Runtime::NodeConnector);
FW_TYPE_RECORD(Runtime::AssetRefBase);
FW_TYPE_RECORD(Runtime::Keyframe);
FW_TYPE_RECORD(Runtime::NodeRef<Runtime::NODE_SYSTEM_COMPOSITING>);
FW_TYPE_RECORD(Runtime::NodeRef<Runtime::NODE_SYSTEM_GENERATORS>);
FW_TYPE_RECORD(Runtime::NodeRef<Runtime::NODE_SYSTEM_GEOMETRY>);
FW_TYPE_RECORD(Runtime::NodeRef<Runtime::NODE_SYSTEM_LIGHTING>);
FW_TYPE_RECORD(Runtime::NodeRef<Runtime::NODE_SYSTEM_MODIFIERS>);
FW_TYPE_RECORD(Runtime::NodeRef<Runtime::NODE_SYSTEM_PARTICLES>);
FW_TYPE_RECORD(Runtime::NodeRef<Runtime::NODE_SYSTEM_PROCEDURALS>);
FW_TYPE_RECORD(Runtime::NodeRef<Runtime::NODE_SYSTEM_SCENE>);
FW_TYPE_RECORD(Runtime::NodeRef<Runtime::NODE_SYSTEM_SHADING>);
FW_TYPE_RECORD(Runtime::NodeRef<Runtime::NODE_SYSTEM_SPLINE>);
FW_TYPE_RECORD(Runtime::NodeRef<Runtime::NODE_SYSTEM_TEXTURING>);
FW_TYPE_RECORD(Runtime::AssetRef<Runtime::ASSET_TYPE_3D_MODEL>);
FW_TYPE_RECORD(Runtime::AssetRef<Runtime::ASSET_TYPE_AUDIO>);
FW_TYPE_RECORD(Runtime::AssetRef<Runtime::ASSET_TYPE_LUT>);
FW_TYPE_RECORD(Runtime::AssetRef<Runtime::ASSET_TYPE_SCRIPT>);
FW_TYPE_RECORD(Runtime::AssetRef<Runtime::ASSET_TYPE_SHADER>);
FW_TYPE_RECORD(Runtime::AssetRef<Runtime::ASSET_TYPE_TEXTURE>);
FW_TYPE_RECORD(Runtime::AssetRef<Runtime::ASSET_TYPE_VIDEO>);
} // namespace Framework
