#pragma once

#include "Framework/Map.h"
#include "Framework/Runtime/Asset.h"
#include "Framework/Archive.h"
#include "Framework/Runtime/Resources.h"

namespace Framework::Runtime
{
struct NodeProperty;

// What the remapping that ends a load does with a project id.
enum RemapState : UInt32
{
    REMAP_STATE_CLAIM = 0,
    REMAP_STATE_RELEASE = 1,
};

using RemapMap = Map<UInt32, UInt32>;

namespace Internal
{
struct PendingRemaps
{
    RemapMap& m_assets;
    RemapMap& m_layers;
    RemapMap& m_nodes;
};

// The project's tables: assets, layers, and per layer the nodes it holds, each keyed by id.
class Project
{
public:
    using NodeMap = Map<UInt32, Node>;
    using AssetMap = Map<UInt32, Asset>;
    using LayerMap = Map<UInt32, Layer>;
    using LayerNodeMap = Map<UInt32, NodeMap>;

    Project();
    ~Project();
    Project(const Project&) = delete;
    Project& operator=(const Project&) = delete;

    // Merges the archive into the tables; the file is the whole truth. Fails only when
    // remaps are pending (3); every defect of one record is logged and the record skipped
    // or repaired.
    static ErrorCode read(Project& project, const Archive& archive, PendingRemaps pendingRemaps);
    // Tells first, once, of the nodes the last read left out, which the archive will not hold.
    static ErrorCode write(const Project& project, Archive& archive);
    static void readRanges(ResourceBase& record, const Archive::Value& value);
    static void writeRanges(const ResourceBase& record, Archive& archive, Archive::Value& value);
    static void readKeyframes(NodeProperty& property, UInt32 track, const Archive::Value& value);
    static void writeKeyframes(const NodeProperty& property, UInt32 track, Archive& archive, Archive::Value& value);

    static std::pair<Node*, bool> getOrCreateNode(NodeMap& nodeMap, UInt32 id);
    Layer& getOrCreateLayer(UInt32 id);
    Asset& getOrCreateAsset(UInt32 id);

    // Erase one entry and return the position after it; no id is released here.
    static NodeMap::iterator eraseNode(NodeMap& nodeMap, NodeMap::iterator entry);
    LayerNodeMap::iterator eraseLayerNodes(LayerNodeMap::iterator entry);
    LayerMap::iterator eraseLayer(LayerMap::iterator entry);
    AssetMap::iterator eraseAsset(AssetMap::iterator entry);

    // Back to an empty project playing frames 1 to 250; releases no id.
    void clear();

    const TypeRecord* m_typeRecord;
    Int32 m_start = 1;
    Int32 m_end = 250;
    UInt32 m_track = 0xFFFFFFFFu;
    AssetMap m_assets;
    LayerMap m_layers;
    LayerNodeMap m_nodes;
    // The nodes of the file that the last read could not take (of a type this build does not
    // know, or without a layer), counted by the type id the file gives them, and those without.
    Map<UInt64, UInt32> m_leftOutNodes;
    UInt32 m_leftOutUntypedNodes = 0;
};
} // namespace Internal
} // namespace Framework::Runtime

namespace Framework
{
FW_TYPE_RECORD(Runtime::Internal::Project);
} // namespace Framework
