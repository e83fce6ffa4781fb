// STAND-IN for the node model until it lands (see NodeModelStandins.h).
#include "Framework/Standins/NodeModelStandins.h"

#include "Framework/Runtime/NodeProperty.h"

#include <cstdlib>

namespace Framework::Runtime
{
const TypeRecord g_keyframeTypeRecord{"Runtime::Keyframe", HashName("Runtime::Keyframe"), sizeof(Keyframe)};

// Returns true only when the id was stored; the invalid id, a duplicate and a failed allocation
// all give false.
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
    if (m_firstId == id)
        return false;
    // The first id is held inline, so m_otherIds has one entry fewer than m_idCount.
    for (UInt32 i = 0; i + 1 < m_idCount; ++i)
        if (m_otherIds[i] == id)
            return false;
    // A single connector replaces its id and keeps a count of one.
    if (m_connectorMode == CONNECTOR_MODE_SINGLE)
    {
        m_firstId = id;
        return true;
    }
    // With three ids the array holds two; it grows to three and the new id goes to index 2. On
    // failure the old block stays in place and still owned.
    auto* ids = static_cast<UInt32*>(std::realloc(m_otherIds, sizeof(UInt32) * m_idCount));
    if (!ids)
        return false;
    ids[m_idCount - 1] = id;
    m_otherIds = ids;
    ++m_idCount;
    return true;
}

void NodeRefBase::clear()
{
    std::free(m_otherIds);
    m_otherIds = nullptr;
    m_firstId = INVALID_ID;
    m_idCount = 0;
}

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

NodeBase::NodeBase(const TypeRecord& typeRecord, NodeType nodeType, NodeSystem nodeSystem)
    : m_typeRecord(&typeRecord), m_nodeType(nodeType), m_nodeSystem(nodeSystem)
{
}
NodeBase::~NodeBase() = default;

NodeProperty& NodeBase::getProperty(UInt64 hash)
{
    return m_nodeProperties.try_emplace(hash).first->second;
}

Layer* APIBase::findNodeLayer(const Node*) const
{
    // The node is ignored: every lookup gives the same layer, null until m_standinLayer is set.
    return m_standinLayer;
}
} // namespace Framework::Runtime
