#include "Framework/Runtime/Runtime.h"

#include "Framework/Runtime/Node.h"

namespace Framework::Runtime
{
namespace Internal
{
std::atomic<APIBase*> g_runtimeList{nullptr};

void ResetAllRuntimes()
{
    for (APIBase* runtime = g_runtimeList.load(std::memory_order_acquire); runtime; runtime = runtime->m_nextRuntime)
        runtime->reset();
}
} // namespace Internal

APIBase::APIBase(const TypeRecord& typeRecord) : m_typeRecord(&typeRecord)
{
    m_nextRuntime = Internal::g_runtimeList.exchange(this, std::memory_order_acq_rel);
}

APIBase::~APIBase()
{
    APIBase::reset();
    // Runtimes come and go on the main thread only; the list is walked there too.
    APIBase* head = Internal::g_runtimeList.load(std::memory_order_acquire);
    if (head == this)
        Internal::g_runtimeList.store(m_nextRuntime, std::memory_order_release);
    else
        for (APIBase* runtime = head; runtime; runtime = runtime->m_nextRuntime)
            if (runtime->m_nextRuntime == this)
            {
                runtime->m_nextRuntime = m_nextRuntime;
                break;
            }
}

void APIBase::reset()
{
    Internal::Project& project = m_project;
    while (!project.m_assets.empty())
    {
        const auto entry = project.m_assets.begin();
        m_assetIds.release(entry->first & 0xFFFFu);
        project.eraseAsset(entry);
    }
    while (!project.m_layers.empty())
        removeLayer(project.m_layers.begin()->second);
    while (!project.m_nodes.empty())
    {
        const auto layer = project.m_nodes.begin();
        if (layer->second.empty())
            project.eraseLayerNodes(layer);
        else
            removeNode(layer->second.begin()->second);
    }
    project.clear();
    m_pendingAssetRemaps.clear();
    m_pendingLayerRemaps.clear();
    m_pendingNodeRemaps.clear();
}

ErrorCode APIBase::loadFromArchive(const Archive& archive)
{
    return Internal::Project::read(m_project, archive, pendingRemaps());
}

ErrorCode APIBase::saveToArchive(Archive& archive) const
{
    return Internal::Project::write(m_project, archive);
}

Node* APIBase::findNode(UInt32 id) const
{
    for (const auto& [layerId, nodeMap] : m_project.m_nodes)
    {
        const auto entry = nodeMap.find(id);
        if (entry != nodeMap.end())
            return const_cast<Node*>(&entry->second);
    }
    return nullptr;
}

Layer* APIBase::findNodeLayer(const Node* node) const
{
    if (!node)
        return nullptr;
    for (const auto& [layerId, nodeMap] : m_project.m_nodes)
    {
        if (nodeMap.find(node->m_id) == nodeMap.end())
            continue;
        const auto layer = m_project.m_layers.find(layerId);
        return layer == m_project.m_layers.end() ? nullptr : const_cast<Layer*>(&layer->second);
    }
    return nullptr;
}

void APIBase::removeNode(const Node& node)
{
    const UInt32 id = node.m_id;
    for (auto& [layerId, nodeMap] : m_project.m_nodes)
    {
        const auto entry = nodeMap.find(id);
        if (entry == nodeMap.end())
            continue;
        m_nodeIds.release(id & 0xFFFFu);
        Internal::Project::eraseNode(nodeMap, entry);
        return;
    }
}

void APIBase::removeLayer(const Layer& layer)
{
    const UInt32 id = layer.m_id;
    const auto entry = m_project.m_layers.find(id);
    if (entry == m_project.m_layers.end())
        return;
    const auto nodes = m_project.m_nodes.find(id);
    if (nodes != m_project.m_nodes.end())
    {
        while (!nodes->second.empty())
        {
            const size_t before = nodes->second.size();
            removeNode(nodes->second.begin()->second);
            // A record whose id sits in a lower layer's map too would be found there
            // instead; erase this one directly so the loop always ends.
            if (nodes->second.size() == before)
                Internal::Project::eraseNode(nodes->second, nodes->second.begin());
        }
        m_project.eraseLayerNodes(nodes);
    }
    m_layerIds.release(id & 0xFFFFu);
    m_project.eraseLayer(entry);
}

API::API() : APIBase(GetTypeRecord<API>()) {}

ErrorCode API::loadFromArchive(const Archive& archive)
{
    FW_TRY(APIBase::loadFromArchive(archive));
    if (remapResourceIds())
        return ERROR_CODE_NONE;
    reset();
    return ReportFailure(ERROR_CODE_INVALID_DATA, FW_SOURCE_FILE, __LINE__,
                         "Unable to remap resource ids; project file seems corrupted");
}

bool API::remapResourceIds()
{
    bool succeeded = true;
    const auto apply = [&succeeded](RemapMap& pending, ResourceIdTable& table) {
        for (auto entry = pending.begin(); entry != pending.end();)
        {
            if (entry->second != REMAP_STATE_RELEASE)
            {
                ++entry;
                continue;
            }
            table.release(entry->first & 0xFFFFu);
            entry = pending.erase(entry);
        }
        for (const auto& [id, state] : pending)
            succeeded = table.claim(id) && succeeded;
        pending.clear();
    };
    apply(m_pendingAssetRemaps, m_assetIds);
    apply(m_pendingLayerRemaps, m_layerIds);
    apply(m_pendingNodeRemaps, m_nodeIds);
    return succeeded;
}
} // namespace Framework::Runtime
