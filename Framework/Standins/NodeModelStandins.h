/*
 * Models nodes as tables keyed by 64-bit name hashes, with one table each for connectors, asset
 * references and properties. A connector is a growable set of node ids, and an asset reference is
 * one id with a type fixed at construction. NodeBase owns its property records, but it only
 * borrows the connectors and asset references, so those must outlive their use through the node.
 * Playback state and layer lookup sit apart in APIBase, which hands out one shared layer.
 */
#pragma once
// STAND-IN for the node model (Framework/Runtime/Node.h, Resources.h) and the runtime's frame
// and layer lookup, until they land. Same names and signatures as the real ones; delete this
// file and include the real headers when they exist.
#include "Framework/Archive.h"
#include "Framework/BlockPool.h"
#include "Framework/Map.h"
#include "Framework/TypeRecord.h"
#include "Framework/ValueTypeRecords.h"

namespace Framework::Runtime
{
class APIBase;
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
    NODE_SYSTEM_COUNT = 11,
};

enum ConnectorMode : UInt32
{
    CONNECTOR_MODE_SINGLE = 0,
    CONNECTOR_MODE_MULTIPLE = 1,
    CONNECTOR_MODE_ROOT = 2,
};

enum AssetType : UInt32
{
    ASSET_TYPE_3D_MODEL = 0,
    ASSET_TYPE_AUDIO = 1,
    ASSET_TYPE_LUT = 2,
    ASSET_TYPE_SCRIPT = 3,
    ASSET_TYPE_SHADER = 4,
    ASSET_TYPE_TEXTURE = 5,
    ASSET_TYPE_VIDEO = 6,
    ASSET_TYPE_COUNT = 7,
};

// Marks an empty reference; NodeRefBase::add refuses it, so it never counts as a stored id.
constexpr UInt32 INVALID_ID = 0xFFFFFFFFu;

// Keeps the first id inline and allocates only from the second on. m_firstId is valid exactly when
// m_idCount is above zero, as long as changes go through add and clear.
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
    // Copying is disabled because two objects would otherwise free the same m_otherIds block.
    NodeRefBase(const NodeRefBase&) = delete;
    NodeRefBase& operator=(const NodeRefBase&) = delete;

    bool add(UInt32 id);
    void clear();
};

struct NodeConnector : NodeRefBase
{
    using NodeRefBase::NodeRefBase;
    // The connector comes from a BlockPool, so it must go back through Destroy and not through
    // delete.
    static NodeConnector* Create(NodeSystem system, ConnectorMode mode);
    static void Destroy(NodeConnector* connector);
};

// The node system is part of the type, so only the connector mode is chosen at construction.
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
// Holds with 8-byte pointers: 8 for the record pointer, 4 for the frame, 4 for the value and 16
// for the tangents.
static_assert(sizeof(Keyframe) == 32, "keyframes are 32-byte records");

extern const TypeRecord g_keyframeTypeRecord;

class NodeBase
{
public:
    NodeBase(const TypeRecord& typeRecord, NodeType nodeType, NodeSystem nodeSystem);
    ~NodeBase();
    NodeBase(const NodeBase&) = delete;
    NodeBase& operator=(const NodeBase&) = delete;

    template <typename T>
    auto registerProperty(const char* text, T* member);
    NodeProperty& getProperty(UInt64 hash);
    // Returns the table's slot by reference, so a caller can install or replace the pointer
    // through it.
    NodeRefBase*& getConnector(UInt64 hash) { return m_nodeRefs[hash]; }
    AssetRefBase*& getAssetRef(UInt64 hash) { return m_assetRefs[hash]; }
    void setPropertyFlags(const char* name, UInt32 flags);
    void clearPropertyFlags(const char* name, UInt32 flags);
    bool removeProperty(const char* name);

    const TypeRecord* m_typeRecord;
    NodeType m_nodeType;
    NodeSystem m_nodeSystem;
    Node* m_ownerNode = nullptr;
    // The node's destructor does not delete what these pointers refer to; a property's modifier
    // connector, for example, belongs to the property.
    Map<UInt64, NodeRefBase*> m_nodeRefs;
    Map<UInt64, AssetRefBase*> m_assetRefs;
    Map<UInt64, NodeProperty> m_nodeProperties;
};

struct ResourceRange
{
    UInt32 m_flags = 0;
    Int32 m_start = 0;
    Int32 m_end = 119;
};

struct Layer
{
    // The index is ignored, in line with m_rangeCount being 1.
    ResourceRange& getRange(UInt32 index) { return m_firstRange; }
    ResourceRange m_firstRange;
    UInt32 m_rangeCount = 1;
};

class APIBase
{
public:
    Layer* findNodeLayer(const Node* node) const;

    double m_currentFrame = 0.0;
    UInt32 m_playbackState = 1; // 0 playing, 1 paused
    Layer* m_standinLayer = nullptr;
};
} // namespace Framework::Runtime
