/*
 * Keeps a node's lists of other nodes' ids and the set-up and teardown of its common state. A list
 * holds its first id inline and the rest in a malloc block of m_idCount - 1 entries, so m_idCount
 * decides which storage is valid and every change must keep the three in step. Adding and bulk
 * filling follow the connector mode, while sorting looks the ids up in the runtime and rewrites
 * them in place. Each constructor settles whether the node owns its connector, and the destructor
 * acts on that.
 */
#include "Framework/Runtime/Node.h"

#include "Framework/Runtime/NodeProperty.h"
#include "Framework/Runtime/Runtime.h"

#include "Framework/BlockPool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace Framework::Runtime
{
NodeConnector* NodeConnector::Create(NodeSystem system, ConnectorMode mode)
{
    return BlockPool<NodeConnector>::New(system, mode);
}

void NodeConnector::Destroy(NodeConnector* connector)
{
    if (!connector)
        return;
    BlockPool<NodeConnector>::Delete(connector);
}

bool NodeRefBase::contains(UInt32 id) const
{
    if (m_idCount == 0)
        return false;
    if (m_firstId == id)
        return true;
    // With one id held the range is empty and m_otherIds may be null, so the search ends at once
    // and gives false.
    return std::find(m_otherIds, m_otherIds + (m_idCount - 1), id) != m_otherIds + (m_idCount - 1);
}

bool NodeRefBase::add(UInt32 id)
{
    if (id == INVALID_ID)
        return false;
    if (m_idCount == 0)
    {
        m_firstId = id;
        m_idCount = 1;
        return true;
    }
    // This comes before the single-node case so that adding the id already held there reports no
    // change.
    if (contains(id))
        return false;
    if (m_connectorMode == CONNECTOR_MODE_SINGLE)
    {
        m_firstId = id;
        return true;
    }
    // realloc keeps the list unchanged on failure and usually grows in place, so filling a
    // long list from a file stays linear in copying.
    auto* ids = static_cast<UInt32*>(std::realloc(m_otherIds, sizeof(UInt32) * m_idCount));
    if (!ids)
        return false;
    ids[m_idCount - 1] = id;
    m_otherIds = ids;
    ++m_idCount;
    return true;
}

bool NodeRefBase::assignDistinct(const UInt32* ids, UInt32 count)
{
    // The old block is freed here, before ids is read, so ids must not point into this list's own
    // storage.
    clear();
    if (count == 0)
        return true;
    if (m_connectorMode == CONNECTOR_MODE_SINGLE)
    {
        // The last id wins, as it would if each add had replaced the one before.
        m_firstId = ids[count - 1];
        m_idCount = 1;
        return true;
    }
    if (count > 1)
    {
        m_otherIds = static_cast<UInt32*>(std::malloc(sizeof(UInt32) * (count - 1)));
        if (!m_otherIds)
            return false;
        std::memcpy(m_otherIds, ids + 1, sizeof(UInt32) * (count - 1));
    }
    // Set only once the block exists, so a failed allocation leaves the list empty as clear() made
    // it.
    m_firstId = ids[0];
    m_idCount = count;
    return true;
}

void NodeRefBase::clear()
{
    std::free(m_otherIds);
    m_otherIds = nullptr;
    m_firstId = INVALID_ID;
    m_idCount = 0;
}

void NodeRefBase::sortByPriority(const APIBase& runtime)
{
    if (m_idCount < 2)
        return;

    struct Entry
    {
        UInt32 m_id;
        float m_priority;
    };
    // Sorting works on a copy with each priority looked up once; if there is no memory for it the
    // list keeps its present order.
    Entry* entries = static_cast<Entry*>(std::malloc(sizeof(Entry) * m_idCount));
    if (!entries)
        return;
    for (UInt32 i = 0; i < m_idCount; ++i)
    {
        const UInt32 id = getId(i);
        const Node* node = runtime.findNode(id);
        float priority = node && node->m_instance ? node->m_instance->m_priority : 0.0f;
        // A NaN read from a file would break the ordering the sort relies on.
        if (std::isnan(priority))
            priority = 0.0f;
        entries[i] = {id, priority};
    }

    const auto less = [](const Entry& a, const Entry& b) { return a.m_priority < b.m_priority; };
    if (m_idCount <= 32)
    {
        // Insertion sort: equal priorities keep their order.
        for (UInt32 i = 1; i < m_idCount; ++i)
        {
            const Entry entry = entries[i];
            UInt32 j = i;
            for (; j > 0 && less(entry, entries[j - 1]); --j)
                entries[j] = entries[j - 1];
            entries[j] = entry;
        }
    }
    else
    {
        // Unlike the insertion sort, std::sort promises no order among equal priorities.
        std::sort(entries, entries + m_idCount, less);
    }

    m_firstId = entries[0].m_id;
    for (UInt32 i = 1; i < m_idCount; ++i)
        m_otherIds[i - 1] = entries[i].m_id;
    std::free(entries);
}

const char* GetNodeTitle(const TypeRecord& typeRecord)
{
    // The result points into the record's name, so it lives as long as that string.
    const char* colon = std::strrchr(typeRecord.m_name, ':');
    return colon ? colon + 1 : typeRecord.m_name;
}

namespace
{
struct ConnectorSetup
{
    NodeSystem m_system;
    ConnectorMode m_mode;
};

ConnectorSetup GetConnectorSetup(NodeType nodeType, NodeSystem nodeSystem)
{
    switch (nodeType)
    {
    case NODE_TYPE_ENTITY: return {NODE_SYSTEM_COUNT, CONNECTOR_MODE_SINGLE};
    case NODE_TYPE_COMPONENT: return {nodeSystem, CONNECTOR_MODE_MULTIPLE};
    case NODE_TYPE_LOGIC: return {NODE_SYSTEM_COUNT, CONNECTOR_MODE_MULTIPLE};
    default: return {NODE_SYSTEM_COUNT, CONNECTOR_MODE_ROOT};
    }
}
} // namespace

NodeBase::NodeBase(const TypeRecord& typeRecord, NodeType nodeType, NodeSystem nodeSystem)
    : m_typeRecord(&typeRecord), m_title(GetNodeTitle(typeRecord)), m_nodeType(nodeType), m_nodeSystem(nodeSystem)
{
    const ConnectorSetup setup = GetConnectorSetup(nodeType, nodeSystem);
    // Without a block the node has no connector; everything that reads m_nodeRef checks it.
    m_nodeRef = NodeConnector::Create(setup.m_system, setup.m_mode);
    m_ownsNodeRef = m_nodeRef != nullptr;
}

// A connector that is a member of the derived class is not yet constructed here and is already
// gone when ~NodeBase runs, so only its address may be used.
NodeBase::NodeBase(const TypeRecord& typeRecord, NodeType nodeType, NodeSystem nodeSystem, NodeConnector& connector)
    : m_typeRecord(&typeRecord), m_ownsNodeRef(false), m_title(GetNodeTitle(typeRecord)), m_nodeType(nodeType),
      m_nodeSystem(nodeSystem), m_nodeRef(&connector)
{
}

NodeBase::~NodeBase()
{
    if (m_ownsNodeRef)
        NodeConnector::Destroy(m_nodeRef);
    m_nodeRef = nullptr;
    m_nodeProperties.clear();
    m_assetRefs.clear();
    m_nodeRefs.clear();
}

void NodeBase::update(APIBase&) {}

NodeProperty& NodeBase::getProperty(UInt64 hash)
{
    // try_emplace leaves a record that already exists untouched.
    return m_nodeProperties.try_emplace(hash).first->second;
}
} // namespace Framework::Runtime
