#pragma once

#include "Framework/Runtime/NodeProperty.h"
#include "Framework/Runtime/NodePropertyEditing.h"
#include "Framework/Runtime/NodePropertySerialization.h"

#include <type_traits>

namespace Framework::Runtime
{
// What registration stores in a record for a value type.
struct NodePropertyOperations
{
    const TypeRecord* m_type;
    bool m_isNodeRef;      // entered in the connector map; no value pointer, no functions
    bool m_isAssetRef;     // also entered in the asset-reference map
    NodeProperty::EditFunction m_editFunction;
    NodeProperty::SerializeFunction m_serializeFunction;
    NodeProperty::DeserializeFunction m_deserializeFunction;
};

template <class T>
NodePropertyOperations GetNodePropertyOperations()
{
    if constexpr (std::is_base_of_v<NodeRefBase, T>)
        return {&GetTypeRecord<T>(), true, false, nullptr, nullptr, nullptr};
    else if constexpr (std::is_enum_v<T>)
        return {&GetTypeRecord<T>(), false, false, &EditNodeProperty<T>, &SerializeEnumerationProperty,
                &DeserializeEnumerationProperty};
    else
        return {&GetTypeRecord<T>(), false, std::is_base_of_v<AssetRefBase, T>, &EditNodeProperty<T>,
                &SerializeNodeProperty<T>, &DeserializeNodeProperty<T>};
}

namespace Internal
{
// The body of NodeBase::registerProperty: gets or inserts the record of the text's name (the
// text up to its first comma) and fills it for the member.
NodeProperty& RegisterProperty(NodeBase& node, const char* text, void* member,
                               const NodePropertyOperations& operations);

// The connector-map entry of a property's modifier input, under its name hash. With
// `overwrite` clear an existing entry is kept.
void SetModifierConnectorEntry(NodeBase* node, NodeProperty* record, bool overwrite);
void EraseModifierConnectorEntry(NodeBase* node, NodeProperty* record);
} // namespace Internal

// Float and uint members return the stored name (node classes look the record up by it to set
// the range); node references return their connector-map slot.
template <typename T>
auto NodeBase::registerProperty(const char* text, T* member)
{
    NodeProperty& record = Internal::RegisterProperty(*this, text, member, GetNodePropertyOperations<T>());
    if constexpr (std::is_base_of_v<NodeRefBase, T>)
        return &getConnector(record.m_nameHash);
    else
        return static_cast<const char*>(record.m_name);
}
} // namespace Framework::Runtime
