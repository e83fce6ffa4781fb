/*
 * Finishes the set-up of properties that a node already holds. A lookup by key yields a
 * declaration bound to the node and its record, and the chained setters write through to that
 * record, each returning the same declaration. A null record turns them into no-ops, so a chain
 * needs no check of its own.
 */
#include "Framework/Runtime/NodeClass.h"

namespace Framework::Runtime
{
PropertyDeclaration DeclaredProperty(NodeBase& node, const char* key)
{
    const auto entry = node.m_nodeProperties.find(key ? HashName(key) : 0);
    return {node, entry == node.m_nodeProperties.end() ? nullptr : &entry->second};
}

PropertyDeclaration& PropertyDeclaration::help(const char* text)
{
    if (m_record)
        m_record->m_description = text;
    return *this;
}

PropertyDeclaration& PropertyDeclaration::group(const char* label)
{
    if (m_record)
        m_record->m_category = label;
    return *this;
}

PropertyDeclaration& PropertyDeclaration::flags(UInt32 flags)
{
    // Goes through the node by name, since a flag can also change the node's connector map.
    if (m_record)
        m_node.setPropertyFlags(m_record->m_name, flags);
    return *this;
}

PropertyDeclaration& PropertyDeclaration::editor(NodeProperty::EditCallback edit, void* userData)
{
    if (m_record)
    {
        m_record->m_editCallback = edit;
        m_record->m_editUserData = userData;
    }
    return *this;
}

PropertyDeclaration& PropertyDeclaration::combo(const Enumeration& items)
{
    // Only the address of items is kept, so the enumeration must outlive the property; the cast
    // merely fits it to the untyped user data.
    return editor(&EditEnumeration, const_cast<Enumeration*>(&items));
}

PropertyDeclaration& PropertyDeclaration::fileForm(NodeProperty::SerializeCallback serialize,
                                                   NodeProperty::DeserializeCallback deserialize, void* userData)
{
    if (m_record)
    {
        m_record->m_serializeCallback = serialize;
        // Both callbacks receive the same userData.
        m_record->m_serializeUserData = userData;
        m_record->m_deserializeCallback = deserialize;
        m_record->m_deserializeUserData = userData;
    }
    return *this;
}

PropertyDeclaration& PropertyDeclaration::displayName(const char* name)
{
    if (m_record)
        m_record->m_displayName = name;
    return *this;
}
} // namespace Framework::Runtime
