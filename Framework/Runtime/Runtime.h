#pragma once

#include "Framework/Runtime/Internal/Project.h"
#include "Framework/Runtime/Resources.h"

#include <atomic>

namespace Framework::Runtime
{
// The object that plays one project. This holds the project tables, the id tables and the
// pending remaps that a load fills; the scene, the engine systems, the timeline and the
// frame update join it as they are built.
class APIBase
{
public:
    using RemapState = Runtime::RemapState;

    explicit APIBase(const TypeRecord& typeRecord);
    virtual ~APIBase();
    APIBase(const APIBase&) = delete;
    APIBase& operator=(const APIBase&) = delete;

    // Empties the project and returns its ids to the tables.
    virtual void reset();
    virtual ErrorCode loadFromArchive(const Archive& archive);
    virtual ErrorCode saveToArchive(Archive& archive) const;

    Node* findNode(UInt32 id) const;
    // Null for a null node.
    Layer* findNodeLayer(const Node* node) const;
    void removeNode(const Node& node);
    void removeLayer(const Layer& layer);

    const TypeRecord* m_typeRecord;
    double m_currentFrame = 0.0; // timeline position in frames
    UInt32 m_playbackState = 1;  // 0 playing, 1 paused
    Internal::Project m_project;
    RemapMap m_pendingAssetRemaps;
    RemapMap m_pendingLayerRemaps;
    RemapMap m_pendingNodeRemaps;
    ResourceIdTable m_nodeIds{32768};
    ResourceIdTable m_assetIds{8192};
    ResourceIdTable m_layerIds{512};
    APIBase* m_nextRuntime = nullptr; // the global runtime list

protected:
    Internal::PendingRemaps pendingRemaps()
    {
        return {m_pendingAssetRemaps, m_pendingLayerRemaps, m_pendingNodeRemaps};
    }
};

namespace Internal
{
// Newest runtime first; every runtime links itself in when constructed.
extern std::atomic<APIBase*> g_runtimeList;
// Shut-down: reset() on every runtime of the list.
void ResetAllRuntimes();
} // namespace Internal

class API : public APIBase
{
public:
    API();

    // Reads the project, then claims and releases the ids the read recorded; a failed
    // claim empties the project and fails with 4.
    ErrorCode loadFromArchive(const Archive& archive) override;
    bool remapResourceIds();
};
} // namespace Framework::Runtime

namespace Framework
{
FW_TYPE_RECORD(Runtime::APIBase);
FW_TYPE_RECORD(Runtime::API);
} // namespace Framework
