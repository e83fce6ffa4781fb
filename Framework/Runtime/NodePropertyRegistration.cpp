/*
 * Fills and maintains the property records a node keeps in m_nodeProperties, keyed by the hash of
 * the property name. RegisterProperty writes a record from the registration text, the member and
 * the operations of its type; the NodeBase methods later find that record again by name, and do
 * nothing when there is none. Connector and asset-reference entries sit in separate maps under the
 * same hash, so adding or dropping a property has to keep all of them in step.
 */
#include "Framework/Runtime/NodePropertyRegistration.h"

#include <algorithm>
#include <cstring>

namespace Framework::Runtime
{
namespace
{
// Member name of a registration text: the text up to its first comma, at most 63 characters.
void CopyPropertyName(char (&name)[64], const char* text)
{
    size_t length = 0;
    if (text)
        while (length < sizeof(name) - 1 && text[length] != '\0' && text[length] != ',')
            ++length;
    std::memcpy(name, text, length);
    name[length] = '\0';
}

NodeProperty* FindProperty(NodeBase& node, const char* name)
{
    const auto entry = node.m_nodeProperties.find(name ? HashName(name) : 0);
    return entry == node.m_nodeProperties.end() ? nullptr : &entry->second;
}
} // namespace

namespace Internal
{
NodeProperty& RegisterProperty(NodeBase& node, const char* text, void* member, const NodePropertyOperations& operations)
{
    char name[64];
    CopyPropertyName(name, text);
    const UInt64 hash = HashName(name);

    NodeProperty& record = node.getProperty(hash);
    record.m_nameHash = hash;
    record.m_type = operations.m_type;
    // Counted after getProperty has inserted the record, so the first property of a node gets
    // index 0.
    record.m_index = static_cast<UInt32>(node.m_nodeProperties.size()) - 1;
    std::memcpy(record.m_name, name, sizeof(name));
    // "Edit %s", cut at 63 characters.
    constexpr char kPrefix[] = "Edit ";
    // sizeof(kPrefix) is 6 with its terminator, which reserves the label's own: 5 prefix
    // characters and at most 58 of the name make 63.
    const size_t length = std::min(std::strlen(name), sizeof(record.m_undoLabel) - sizeof(kPrefix));
    std::memcpy(record.m_undoLabel, kPrefix, sizeof(kPrefix) - 1);
    std::memcpy(record.m_undoLabel + sizeof(kPrefix) - 1, name, length);
    record.m_undoLabel[sizeof(kPrefix) - 1 + length] = '\0';

    if (operations.m_isNodeRef)
    {
        node.getConnector(hash) = static_cast<NodeRefBase*>(member);
        return record;
    }
    record.m_data = member;
    NodeProperty::keepCurrentValue(&record);
    record.m_editFunction = operations.m_editFunction;
    record.m_serializeFunction = operations.m_serializeFunction;
    record.m_deserializeFunction = operations.m_deserializeFunction;
    if (operations.m_isAssetRef)
        node.getAssetRef(hash) = static_cast<AssetRefBase*>(member);
    return record;
}

void SetModifierConnectorEntry(NodeBase* node, NodeProperty* record, bool overwrite)
{
    // try_emplace leaves an existing entry alone, such as the one RegisterProperty made for a node
    // reference; only `overwrite` replaces it.
    const auto [entry, inserted] = node->m_nodeRefs.try_emplace(record->m_nameHash, record->m_modifierConnector);
    if (!inserted && overwrite)
        entry->second = record->m_modifierConnector;
}

void EraseModifierConnectorEntry(NodeBase* node, NodeProperty* record)
{
    node->m_nodeRefs.erase(record->m_nameHash);
}
} // namespace Internal

void NodeBase::setPropertyFlags(const char* name, UInt32 flags)
{
    NodeProperty* record = FindProperty(*this, name);
    if (!record)
        return;
    record->m_flags |= flags;
    if (flags & NODE_PROPERTY_FLAG_MODIFIER_INPUT)
        Internal::SetModifierConnectorEntry(this, record, false);
}

void NodeBase::clearPropertyFlags(const char* name, UInt32 flags)
{
    NodeProperty* record = FindProperty(*this, name);
    if (!record)
        return;
    record->m_flags &= ~flags;
    if (flags & NODE_PROPERTY_FLAG_KEYFRAMED)
        NodeProperty::clearKeyframes(record);
    if (flags & NODE_PROPERTY_FLAG_MODIFIER_INPUT)
    {
        // The map entry goes first, so the map never refers to an emptied connector.
        Internal::EraseModifierConnectorEntry(this, record);
        NodeProperty::emptyModifierConnector(record);
    }
}

bool NodeBase::removeProperty(const char* name)
{
    const UInt64 hash = name ? HashName(name) : 0;
    const auto entry = m_nodeProperties.find(hash);
    if (entry == m_nodeProperties.end())
        return false;
    // Erasing a hash that a map does not hold does nothing, so no check of the property's kind is
    // needed.
    m_assetRefs.erase(hash);
    m_nodeRefs.erase(hash);
    m_nodeProperties.erase(entry); // the record's destructor clears its tracks and connector
    return true;
}
} // namespace Framework::Runtime
